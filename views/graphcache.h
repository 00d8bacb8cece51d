// GraphCache: every graph object a data manager has read from db.object —
// raw commit, tree and tag rows, parsed commits and the nodes of parsed
// trees — so that walks over commit and tree graphs fetch and parse each
// object once. Made by the first DataManager::GetGraphCache and registered
// there as "GraphCache"; it lives until the registry deletes it and is
// never invalidated.
//
// Ids may be abbreviated: zero-padded to 20 bytes (DmvTypeSHA1::
// AbbrevLength gives the digit count). An abbreviated id is always
// resolved through db.object; a prefix that two rows share is refused.
// A missing object is a null result without error (traced at "graph"
// level 1).
//
// Tree nodes are filed under (id, mode): trees under (id, 0x4000), blob and
// gitlink leaves under their entry's mode, so that identical blobs share one
// leaf. A gitlink followed with recursion is linked to its commit's tree
// node, the same node as that tree reached as a subtree. Trees are linked
// with an explicit stack, never by recursion, and a tree met again while it
// is being linked is refused (MsgGraph::kTreeContainsItself).
//
// Ownership: the cache owns every raw row, commit and node. Thread rules:
// the data manager's thread; each load takes and releases a peek lock on
// db.object.
#ifndef QF_VIEWS_GRAPHCACHE_H_
#define QF_VIEWS_GRAPHCACHE_H_

#include <cstdint>
#include <vector>

#include "foundation/error.h"
#include "foundation/handleregistry.h"
#include "views/graphobjects.h"
#include "views/objecthashmap.h"

class DataManager;

// The raw rows of one object type.
class RawObjectCache {
 public:
  RawObjectCache(DataManager *dm, int32_t type) : dm_(dm), type_(type) {}
  RawObjectCache(const RawObjectCache &) = delete;
  RawObjectCache &operator=(const RawObjectCache &) = delete;
  ~RawObjectCache();

  // The row of id (full or abbreviated), loading it on a miss; null when
  // missing, of another type, ambiguous (*e) or past the map's limit.
  GraphRawObject *Get(const char *id, Error *e);

 private:
  GraphRawObject *Load(const char *id, Error *e);

  DataManager *dm_;
  int32_t type_;
  ObjectHashMap map_{ObjectHashMap::kDefaultBuckets};
};

class GraphCache;

// The tree nodes, by (id, mode).
class TreeCache {
 public:
  TreeCache(GraphCache *owner, RawObjectCache *trees)
      : owner_(owner), trees_(trees) {}
  TreeCache(const TreeCache &) = delete;
  TreeCache &operator=(const TreeCache &) = delete;
  ~TreeCache();

  DmTree *GetTree(const char *id, int32_t mode, Error *e, int recurse);
  // The shared leaf of a blob (the entry's mode) or a gitlink (0xE000).
  DmTree *CreateBlobNode(const char *id, const TreeEntry &entry);
  DmTree *CreateSubmoduleNode(const char *id, const TreeEntry &entry);
  // Links every entry of root (parsed, not yet filed) and, below it, of
  // every tree it reaches; files the trees as they are done.
  void LinkTree(DmTree *root, Error *e);

 private:
  DmTree *Leaf(const char *id, const TreeEntry &entry, int32_t mode);

  GraphCache *owner_;
  RawObjectCache *trees_;
  ObjectHashShaModeMap nodes_{ObjectHashMap::kDefaultBuckets};
};

class GraphCache : public LastChance {
 public:
  explicit GraphCache(DataManager *dm);
  ~GraphCache() override;

  virtual GraphCommit *GetCommit(const char *id, Error *e);
  virtual DmTree *GetTree(const char *id, int32_t mode, Error *e, int recurse);
  // kind 1 a raw commit, 2 a raw tree, any other a raw tag.
  virtual GraphRawObject *GetObject(const char *id, int kind, Error *e);
  virtual GraphRawObject *GetTreeObject(const char *id, Error *e);
  // Follows annotated tags from id into out (20 bytes); the tags passed go
  // to *tags when given. A tag met twice ends the walk as a missing target
  // does.
  virtual void PeelToCommit(const char *id, char *out,
                            std::vector<GraphId> *tags, Error *e);
  // The raw object of any type: commit, tree, then tag.
  virtual GraphRawObject *Lookup(const char *id, Error *e);

  TreeCache *Trees() { return &tree_cache_; }
  void LinkTree(DmTree *root, Error *e) { tree_cache_.LinkTree(root, e); }

 private:
  RawObjectCache commit_objects_;
  ObjectHashMap commits_{ObjectHashMap::kDefaultBuckets};
  RawObjectCache tree_objects_;
  TreeCache tree_cache_;
  RawObjectCache tag_objects_;
};

#endif  // QF_VIEWS_GRAPHCACHE_H_
