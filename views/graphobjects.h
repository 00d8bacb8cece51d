// Graph objects read from db.object: commits (GraphCommit, header parsed
// lazily), annotated tags (GraphTag) and tree nodes (DmTree), whose entries
// are linked to the nodes of the objects they name so that a directory
// hierarchy can be walked. The raw rows are fetched and kept by the graph
// cache (graphcache.h); the objects here borrow them.
//
// Commit data: LF-separated lines "tree <40 hex>", any number of
// "parent <40 hex>", "author <person>", "committer <person>", then the
// message from the first other line to the end. A person is
// "Name <mail> seconds zone". Tag data: "object <40 hex>", "type <word>",
// "tag <name>", "tagger <person>", then the message. A header value is cut
// within its line: a line that ends where its value begins gives an empty
// value.
//
// Tree data: entries of an octal mode, a blank, a name, a NUL byte and 20
// raw id bytes. Mode 040000 is a subtree, 0160000 a gitlink (a submodule
// commit), any other a blob.
//
// Ownership: objects borrow their raw rows; a tree node owns its entries but
// not the nodes they are linked to (the cache owns every node). Thread
// rules: one thread, the cache's.
#ifndef QF_VIEWS_GRAPHOBJECTS_H_
#define QF_VIEWS_GRAPHOBJECTS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class GraphCache;

using GraphId = std::array<char, 20>;

// One db.object row held in memory.
struct GraphRawObject {
  enum Type : int32_t { kCommit = 0, kTree = 1, kTag = 2 };

  GraphId id{};
  int32_t type = 0;
  std::string data;
};

// Where the parts of a person text lie: [start, end) offsets.
struct PersonSpans {
  uint32_t name_start = 0, name_end = 0;
  uint32_t mail_start = 0, mail_end = 0;
  uint32_t time_start = 0, time_end = 0;
};

// The parts of a person text, checked as a commit's: false with the
// message in *e when "<", ">" or the blank after ">" is missing.
bool ParsePersonLine(const StrPtr &text, PersonSpans *spans, Error *e);

struct GraphPerson {
  StrBuf line;
  StrBuf name;
  StrBuf mail;
  int64_t time = 0;
};

class GraphCommit {
 public:
  // Keeps raw (borrowed) and its id; nothing is parsed yet.
  explicit GraphCommit(const GraphRawObject *raw);
  GraphCommit(const GraphCommit &) = delete;
  GraphCommit &operator=(const GraphCommit &) = delete;
  ~GraphCommit() = default;

  // The parent ids, parsing the parents when they were not yet; null on
  // error.
  const std::vector<GraphId> *GetParents(Error *e);
  // Parent index (a full parse when the parents were not yet parsed); null
  // out of range or on error.
  const char *GetParent(int index, Error *e);
  // The tree id into out (20 bytes).
  void GetTree(char *out, Error *e);
  // parents_only stops at the first line after the parents. A full parse
  // that left no error is not repeated.
  void Parse(int parents_only, Error *e);
  void ParseAuthor(const StrPtr &text, Error *e);
  void ParseCommitter(const StrPtr &text, Error *e);

  const char *Id() const { return id_.data(); }
  const StrBuf &HexId() const { return hex_id_; }
  const StrBuf &TreeText() const { return tree_text_; }
  StrPtr Message() const;
  const GraphPerson &Author() const { return author_; }
  const GraphPerson &Committer() const { return committer_; }
  bool Parsed() const { return parsed_; }

 private:
  const GraphRawObject *raw_;
  GraphId id_;
  StrBuf hex_id_;
  StrBuf tree_text_;
  uint32_t message_start_ = 0;
  uint32_t message_length_ = 0;
  GraphPerson author_;
  GraphPerson committer_;
  bool parsed_ = false;
  std::unique_ptr<std::vector<GraphId>> parents_;
};

class GraphTag {
 public:
  explicit GraphTag(const GraphRawObject *raw) : raw_(raw) {}

  // The target id into out (20 bytes), parsing the tag on first use.
  void GetTarget(char *out, Error *e);

  const StrBuf &TypeText() const { return type_; }
  const StrBuf &Name() const { return name_; }
  const GraphPerson &Tagger() const { return tagger_; }
  StrPtr Message() const;

 private:
  void Parse(Error *e);

  const GraphRawObject *raw_;
  bool parsed_ = false;
  GraphId target_{};
  StrBuf type_;
  StrBuf name_;
  GraphPerson tagger_;
  uint32_t message_start_ = 0;
  uint32_t message_length_ = 0;
};

class DmTree;

// One entry of a tree: its mode, name, id and the node it is linked to.
struct TreeEntry {
  int32_t mode = 0;
  StrBuf name;
  GraphId id{};
  DmTree *node = nullptr;  // owned by the cache; null until linked
};

// The entries of a tree node, in their stored order.
class TreeItems {
 public:
  // Orders two entries by their names, a subtree's followed by "/", as
  // plain texts ("a" before "a/").
  static int Compare(const TreeEntry &a, const TreeEntry &b);

  std::vector<std::unique_ptr<TreeEntry>> entries;
};

class DmTree {
 public:
  static constexpr int32_t kTreeMode = 0x4000;
  static constexpr int32_t kGitlinkMode = 0xE000;

  // Parses raw's entries; with a cache, links them through it (the
  // cache's LinkTree). Nothing is parsed when *e has failed.
  DmTree(GraphCache *cache, const GraphRawObject *raw, Error *e, int recurse);
  DmTree(const DmTree &) = delete;
  DmTree &operator=(const DmTree &) = delete;
  ~DmTree() = default;

  // A leaf node (no entries) for a blob or gitlink entry.
  static DmTree *MakeLeaf(const char *id, const TreeEntry &entry);

  int Count() const {
    return items_ ? static_cast<int>(items_->entries.size()) : 0;
  }
  TreeEntry *Entry(int index) const;
  DmTree *GetEntryNode(int index) const;
  const char *GetId() const { return id_.data(); }
  int32_t Mode() const { return mode_; }
  int32_t Recurse() const { return recurse_; }
  const GraphRawObject *Raw() const { return raw_; }
  void SetMode(int32_t mode) { mode_ = mode; }

 private:
  DmTree() = default;
  void ParseEntries(Error *e);

  const GraphRawObject *raw_ = nullptr;
  std::unique_ptr<TreeItems> items_;
  GraphId id_{};
  int32_t mode_ = 0;
  int32_t recurse_ = 1;
};

#endif  // QF_VIEWS_GRAPHOBJECTS_H_
