/*
 * Caches the graph objects read from the object table. A RawObjectCache holds the raw rows of one
 * object type, keyed by full id, and resolves abbreviated ids by reading the table at the prefix.
 * TreeCache turns raw trees into DmTree nodes keyed by id and mode, linking each subtree with an
 * explicit stack. GraphCache owns the commit, tree and tag raw caches, the tree cache and the
 * commit objects, and DataManager keeps a single GraphCache registered under "GraphCache". Each
 * cache frees the values it holds when destroyed.
 */
#include "views/graphcache.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "db/datamanager.h"
#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dbvtype.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/debug.h"
#include "foundation/tunabletable.h"
#include "schema/tablelist.h"
#include "views/columnrow.h"
#include "views/msggraph.h"

namespace {

bool Tracing(int level) { return DebugLevel(kDebugGraph) >= level; }

const DbRecord &ObjectLayout() {
  return *GetDbTableList()[kTableObject].recordIo;
}

// The byte offset of a column within an object row.
int OffsetOf(const char *column) {
  const DbRecord &l = ObjectLayout();
  return l.Attr(l.IndexOf(column)).offset;
}

struct Kind {
  const char *word;
  const MessageId *not_unique;
};

// Any type that is neither commit nor tree is treated as a tag.
const Kind &KindOf(int32_t type) {
  static const Kind kCommit = {"commit", &MsgGraph::kCommitPrefixNotUnique};
  static const Kind kTree = {"tree", &MsgGraph::kTreePrefixNotUnique};
  static const Kind kTag = {"tag", &MsgGraph::kTagPrefixNotUnique};
  return type == GraphRawObject::kCommit ? kCommit
         : type == GraphRawObject::kTree ? kTree
                                         : kTag;
}

StrBuf Hex(const char *id) {
  StrBuf hex;
  DmvTypeSHA1::FormatHex(id, &hex);
  return hex;
}

void TraceUnknown(const char *word, const char *id) {
  if (Tracing(1)) {
    TunableTable::DebugPrint("Unknown %s sha %s\n", word, Hex(id).Text());
  }
}

void FreeValues(ObjectHashMap *map, void (*free_one)(void *)) {
  ObjectHashIterator it(map);
  while (const ObjectHashTableEntry *e = it.Next()) free_one(e->value);
}

}  // namespace

// --- Raw rows ---

RawObjectCache::~RawObjectCache() {
  FreeValues(&map_, [](void *v) { delete static_cast<GraphRawObject *>(v); });
}

GraphRawObject *RawObjectCache::Get(const char *id, Error *e) {
  if (void *held = map_.Find(id)) return static_cast<GraphRawObject *>(held);
  return Load(id, e);
}

// Positions a peek pipe at the id and reads one row. The row is accepted when its sha matches the
// id over the abbreviation length and its type is this cache's. For an abbreviated id a second
// matching row is an ambiguity error. No row found returns null with no error.
GraphRawObject *RawObjectCache::Load(const char *id, Error *e) {
  const Kind &kind = KindOf(type_);
  const int abbrev = DmvTypeSHA1::AbbrevLength(id);
  const int sha = OffsetOf("OBsha");
  const int data = OffsetOf("OBdata");
  std::unique_ptr<GraphRawObject> found;
  {
    DbTableLocker locker(dm_->TableSet());
    DbPipeDb pipe(&locker, kTableObject, DbTable::kPeek, 0);
    if (!locker.LockAll(e)) return nullptr;
    ColumnRow key(&ObjectLayout());
    // The key row carries every one of the id's kSize bytes in OBsha.
    memcpy(key.Row() + sha, id, DmvTypeSHA1::kSize);
    pipe.Position(key.Row());
    ColumnRow row(&ObjectLayout());
    const int got = pipe.Get(row.Row(), e);
    if (e->Failed()) return nullptr;
    if (got && !DmvTypeSHA1::PrefixDiffers(row.Row() + sha, id, abbrev) &&
        row.Num("OBtype") == type_) {
      found = std::make_unique<GraphRawObject>();
      memcpy(found->id.data(), row.Row() + sha, DmvTypeSHA1::kSize);
      found->type = type_;
      const StrBuf *bytes = DbvTypeOctets::Buf(row.Row() + data);
      found->data.assign(bytes->Text(), bytes->Length());
      if (abbrev != 0) {
        const int more = pipe.Get(row.Row(), e);
        if (e->Failed()) return nullptr;
        if (more && !DmvTypeSHA1::PrefixDiffers(row.Row() + sha, id, abbrev)) {
          e->AddMessage(*kind.not_unique).AddArg(Hex(id));
          return nullptr;
        }
      }
    }
  }
  if (!found) {
    TraceUnknown(kind.word, id);
    return nullptr;
  }
  // An object already held under the full id, for example one first loaded by full id before this
  // abbreviated look-up, is returned instead, and found is freed.
  if (void *held = map_.Find(found->id.data())) {
    return static_cast<GraphRawObject *>(held);
  }
  // A failed insert returns null, and the unique_ptr frees the object.
  if (!map_.Insert(found->id.data(), found.get())) return nullptr;
  return found.release();
}

// --- Tree nodes ---

TreeCache::~TreeCache() {
  FreeValues(&nodes_, [](void *v) { delete static_cast<DmTree *>(v); });
}

// Nodes are keyed by id and mode, so one blob under two modes gets two nodes.
DmTree *TreeCache::Leaf(const char *id, const TreeEntry &entry,
                        int32_t mode) {
  if (void *held = nodes_.FindMode(id, mode)) {
    return static_cast<DmTree *>(held);
  }
  std::unique_ptr<DmTree> leaf(DmTree::MakeLeaf(id, entry));
  leaf->SetMode(mode);
  if (!nodes_.InsertMode(id, mode, leaf.get())) return nullptr;
  return leaf.release();
}

DmTree *TreeCache::CreateBlobNode(const char *id, const TreeEntry &entry) {
  // fresh is taken before Leaf so that only a newly made node is traced.
  const bool fresh = !nodes_.FindMode(id, entry.mode);
  DmTree *leaf = Leaf(id, entry, entry.mode);
  if (fresh && leaf && Tracing(6)) {
    TunableTable::DebugPrint(
        "TreeCache:CreateBlobNode: adding DmTree for sha=%.7s mode=%s \n",
        Hex(id).Text(), StrBuf(FormatOctal(entry.mode)).Text());
  }
  return leaf;
}

DmTree *TreeCache::CreateSubmoduleNode(const char *id,
                                       const TreeEntry &entry) {
  if (Tracing(6)) {
    TunableTable::DebugPrint("TreeCache:CreateSubmoduleNode: sha=%.7s mode=%s\n",
                             Hex(id).Text(),
                             StrBuf(FormatOctal(kGitlinkMode)).Text());
  }
  const bool fresh = !nodes_.FindMode(id, kGitlinkMode);
  DmTree *leaf = Leaf(id, entry, kGitlinkMode);
  if (fresh && leaf && Tracing(6)) {
    TunableTable::DebugPrint(
        "TreeCache:CreateSubmoduleNode: adding DmTree for sha=%.7s mode=%s\n",
        Hex(id).Text(), StrBuf(FormatOctal(kGitlinkMode)).Text());
  }
  return leaf;
}

// Returns a node already held under id and mode. Otherwise it loads the raw tree and checks again
// under the full id in tree mode before parsing a new node.
DmTree *TreeCache::GetTree(const char *id, int32_t mode, Error *e,
                           int recurse) {
  if (void *held = nodes_.FindMode(id, mode)) {
    return static_cast<DmTree *>(held);
  }
  GraphRawObject *raw = trees_->Get(id, e);
  if (!raw || e->Failed()) return nullptr;
  if (void *held = nodes_.FindMode(raw->id.data(), kTreeMode)) {
    return static_cast<DmTree *>(held);
  }
  // The node files itself (LinkTree) once its whole subtree is linked; a
  // node that was not filed belongs to nobody else.
  auto *node = new DmTree(owner_, raw, e, recurse);
  // The node is deleted if it was not filed; e may still have been set by its construction.
  if (nodes_.FindMode(raw->id.data(), kTreeMode) != node) {
    delete node;
    return nullptr;
  }
  return e->Failed() ? nullptr : node;
}

// Links the tree depth-first. Blobs and non-recursive gitlinks become leaf nodes, recursive
// gitlinks are replaced by their commit's tree, and filed trees are reused. Any other tree is
// parsed as a child frame. A finished frame sets tree mode, files its node and stores it in the
// parent's entry.
void TreeCache::LinkTree(DmTree *root, Error *e) {
  // One frame per tree being linked; the tree ids on the stack tell a tree
  // that lies within itself.
  struct Frame {
    DmTree *node;
    int next = 0;
    TreeEntry *link = nullptr;  // the entry of the frame below to link
  };
  std::vector<Frame> stack;
  std::set<std::string> linking;
  auto key = [](const char *id) { return std::string(id, DmvTypeSHA1::kSize); };
  stack.push_back({root});
  linking.insert(key(root->GetId()));
  // Trees parsed here but not filed yet, freed when linking fails.
  auto abandon = [&]() {
    // stack[0] is the root, which the caller frees, so only the frames above it are deleted.
    for (size_t i = 1; i < stack.size(); ++i) delete stack[i].node;
  };

  while (!stack.empty()) {
    Frame &top = stack.back();
    DmTree *node = top.node;
    if (top.next >= node->Count()) {
      node->SetMode(kTreeMode);
      if (!nodes_.InsertMode(node->GetId(), kTreeMode, node)) {
        abandon();
        return;  // the root is freed by its caller
      }
      linking.erase(key(node->GetId()));
      TreeEntry *link = top.link;
      stack.pop_back();
      if (link) link->node = node;
      continue;
    }
    TreeEntry *entry = node->Entry(top.next++);
    const int recurse = node->Recurse();
    // A copy is taken because a recursive gitlink overwrites it with the tree of the linked
    // commit.
    GraphId tree_id = entry->id;
    if (IsBlobMode(entry->mode)) {
      entry->node = CreateBlobNode(entry->id.data(), *entry);
      continue;
    }
    if (IsGitlinkMode(entry->mode)) {
      if (!recurse) {
        entry->node = CreateSubmoduleNode(entry->id.data(), *entry);
        continue;
      }
      GraphCommit *commit = owner_->GetCommit(entry->id.data(), e);
      if (e->Failed()) break;
      // A missing commit leaves the entry without a node and moves on.
      if (!commit) continue;
      commit->GetTree(tree_id.data(), e);
      if (e->Failed()) break;
    }
    if (void *held = nodes_.FindMode(tree_id.data(), kTreeMode)) {
      entry->node = static_cast<DmTree *>(held);
      continue;
    }
    // A tree id still on the stack means the tree lies within itself.
    if (linking.count(key(tree_id.data()))) {
      e->AddMessage(MsgGraph::kTreeContainsItself).AddArg(Hex(tree_id.data()));
      break;
    }
    GraphRawObject *raw = trees_->Get(tree_id.data(), e);
    if (e->Failed()) break;
    // A missing raw tree leaves the entry without a node.
    if (!raw) continue;
    auto *child = new DmTree(nullptr, raw, e,
                             IsGitlinkMode(entry->mode) ? 1 : recurse);
    if (e->Failed()) {
      delete child;
      break;
    }
    linking.insert(key(child->GetId()));
    stack.push_back({child, 0, entry});
  }
  if (e->Failed()) abandon();
}

// --- The cache ---

GraphCache::GraphCache(DataManager *dm)
    : commit_objects_(dm, GraphRawObject::kCommit),
      tree_objects_(dm, GraphRawObject::kTree),
      tree_cache_(this, &tree_objects_),
      tag_objects_(dm, GraphRawObject::kTag) {}

// Commits are freed here; the member caches free their own values when destroyed.
GraphCache::~GraphCache() {
  FreeValues(&commits_, [](void *v) { delete static_cast<GraphCommit *>(v); });
}

// An abbreviated id is first resolved to the full id, so commits_ is keyed only by full ids.
GraphCommit *GraphCache::GetCommit(const char *id, Error *e) {
  GraphRawObject *raw = nullptr;
  if (DmvTypeSHA1::AbbrevLength(id) != 0) {
    raw = commit_objects_.Get(id, e);
    if (!raw) return nullptr;
    id = raw->id.data();
  }
  if (void *held = commits_.Find(id)) return static_cast<GraphCommit *>(held);
  if (!raw) raw = commit_objects_.Get(id, e);
  if (!raw) return nullptr;
  auto commit = std::make_unique<GraphCommit>(raw);
  if (!commits_.Insert(raw->id.data(), commit.get())) return nullptr;
  return commit.release();
}

DmTree *GraphCache::GetTree(const char *id, int32_t mode, Error *e,
                            int recurse) {
  return tree_cache_.GetTree(id, mode, e, recurse);
}

// Kind 1 reads commits, 2 reads trees, and any other value reads tags.
GraphRawObject *GraphCache::GetObject(const char *id, int kind, Error *e) {
  switch (kind) {
    case 1:
      return commit_objects_.Get(id, e);
    case 2:
      return tree_objects_.Get(id, e);
    default:
      return tag_objects_.Get(id, e);
  }
}

GraphRawObject *GraphCache::GetTreeObject(const char *id, Error *e) {
  return GetObject(id, 2, e);
}

// Tries commits, then trees, then tags, clearing the error in between, so only the tag look-up's
// error can survive.
GraphRawObject *GraphCache::Lookup(const char *id, Error *e) {
  if (GraphRawObject *raw = commit_objects_.Get(id, e)) return raw;
  e->Reset();
  if (GraphRawObject *raw = tree_objects_.Get(id, e)) return raw;
  e->Reset();
  return tag_objects_.Get(id, e);
}

// Copies id into out and then follows tags, writing each target into out and collecting tag ids
// when tags is given. The walk stops at a non-tag, an error, or a tag met twice; a repeated tag
// ends it with no trace. A final object that is not a commit is traced as an unknown commit.
void GraphCache::PeelToCommit(const char *id, char *out,
                              std::vector<GraphId> *tags, Error *e) {
  memcpy(out, id, DmvTypeSHA1::kSize);
  std::set<std::string> passed;
  GraphRawObject *raw = Lookup(out, e);
  while (raw && raw->type == GraphRawObject::kTag && !e->Failed()) {
    if (!passed.insert(std::string(raw->id.data(), raw->id.size())).second) {
      raw = nullptr;
      break;
    }
    if (tags) tags->push_back(raw->id);
    GraphTag tag(raw);
    tag.GetTarget(out, e);
    if (e->Failed()) return;
    raw = Lookup(out, e);
  }
  if (raw && raw->type != GraphRawObject::kCommit) TraceUnknown("commit", id);
}

// --- The data manager's entries ---

GraphCache *DataManager::GetGraphCache(Error *e) {
  const StrPtr name("GraphCache");
  // A failed look-up is cleared, and a new cache is made and registered; on success it is handed
  // over to the registry.
  if (LastChance *held = Handles()->Lookup(name, e)) {
    return static_cast<GraphCache *>(held);
  }
  e->Reset();
  auto cache = std::make_unique<GraphCache>(this);
  Handles()->Register(name, cache.get(), e);
  if (e->Failed()) return nullptr;
  return cache.release();
}

DmTree *DataManager::GetGraphTree(const char *id, Error *e) {
  GraphCache *cache = GetGraphCache(e);
  // Graph trees are always read in tree mode with recurse set to 1.
  return cache ? cache->GetTree(id, kTreeMode, e, 1) : nullptr;
}
