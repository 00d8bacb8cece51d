/*
 * Parses the raw rows held by the graph cache into commits, tags and tree nodes. Commit and tag
 * data are read line by line through LineReader: the leading word of each line picks its field,
 * and the first line with no known word starts a message that runs to the end of the data.
 * GraphCommit parses lazily. GetParents and GetTree run a parents-only pass that stops after the
 * parent lines, while GetParent runs a full one. A DmTree splits its binary entries when built and
 * then hands itself to the cache's LinkTree, and MakeLeaf builds entry-less nodes for blobs and
 * gitlinks.
 */
#include "views/graphobjects.h"

#include <cstring>

#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/debug.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "views/graphcache.h"
#include "views/msggraph.h"

namespace {

// The lines of an object's data: each up to LF or the end (a last line
// without LF counts).
class LineReader {
 public:
  explicit LineReader(const std::string &data) : data_(data) {}

  // The next line and its offset; false at the end.
  bool Next(StrPtr *line, uint32_t *start) {
    // Empty data yields no line, and data ending in LF yields no empty last line, because pos_
    // then reaches the size.
    if (pos_ >= data_.size()) return false;
    const size_t end = data_.find('\n', pos_);
    const size_t stop = end == std::string::npos ? data_.size() : end;
    *start = static_cast<uint32_t>(pos_);
    *line = StrPtr(data_.data() + pos_, static_cast<uint32_t>(stop - pos_));
    pos_ = end == std::string::npos ? data_.size() : end + 1;
    return true;
  }

 private:
  // Held by reference: the raw row's data must outlive the reader.
  const std::string &data_;
  size_t pos_ = 0;
};

// A prefix test only, so a word also matches any longer word it begins; the tag parser therefore
// tests "tag " with its blank.
bool StartsWith(const StrPtr &line, const char *word) {
  const uint32_t n = static_cast<uint32_t>(strlen(word));
  return line.Length() >= n && memcmp(line.Text(), word, n) == 0;
}

// The line from offset on; empty when the line ends before it.
StrPtr From(const StrPtr &line, uint32_t offset) {
  // Values start past "word " (offset 5 for "tree "), so a bare "tree" line gives an empty value
  // instead of reading past the line.
  if (offset >= line.Length()) return StrPtr("", 0);
  return StrPtr(line.Text() + offset, line.Length() - offset);
}

void ParsePerson(const StrPtr &text, GraphPerson *person, Error *e) {
  // The whole text is kept even when the spans are not found; name, mail and time are then left as
  // they were.
  person->line.Set(text);
  PersonSpans s;
  if (!ParsePersonLine(text, &s, e)) return;
  person->name.Set(StrPtr(text.Text() + s.name_start, s.name_end - s.name_start));
  person->mail.Set(StrPtr(text.Text() + s.mail_start, s.mail_end - s.mail_start));
  // Copied into a StrBuf so the time text ends with a NUL for ParseEpochZone.
  const StrBuf time(
      StrPtr(text.Text() + s.time_start, s.time_end - s.time_start));
  Timestamp::ParseEpochZone(&person->time, time.Text(), e);
}

StrPtr Slice(const GraphRawObject *raw, uint32_t start, uint32_t length) {
  // A zero length, as when no message line was seen, gives an empty text without touching the
  // data.
  if (!raw || length == 0) return StrPtr("", 0);
  return StrPtr(raw->data.data() + start, length);
}

}  // namespace

bool ParsePersonLine(const StrPtr &text, PersonSpans *spans, Error *e) {
  const char *t = text.Text();
  const uint32_t n = text.Length();
  const void *lt = memchr(t, '<', n);
  if (!lt) {
    e->AddMessage(MsgGraph::kEmailStartNotFound).AddArg(text);
    return false;
  }
  // Example: "Ann <a@b> 1700000000 +0100" gives open 4, close 8 and a blank at 9, so name spans
  // [0,3), mail [5,8) and time [10,26).
  const uint32_t open = static_cast<uint32_t>(static_cast<const char *>(lt) - t);
  const void *gt = memchr(t + open + 1, '>', n - open - 1);
  if (!gt) {
    e->AddMessage(MsgGraph::kEmailEndNotFound).AddArg(text);
    return false;
  }
  const uint32_t close =
      static_cast<uint32_t>(static_cast<const char *>(gt) - t);
  // A '>' at the very end, or one followed by anything but a blank, means no date.
  if (close + 1 >= n || t[close + 1] != ' ') {
    e->AddMessage(MsgGraph::kDateNotFound).AddArg(text);
    return false;
  }
  spans->name_start = 0;
  // The name stops one byte before '<', leaving out the separating blank; a '<' at offset 0 gives
  // an empty name.
  spans->name_end = open > 0 ? open - 1 : 0;
  spans->mail_start = open + 1;
  spans->mail_end = close;
  spans->time_start = close + 2;
  spans->time_end = n;
  return true;
}

GraphCommit::GraphCommit(const GraphRawObject *raw) : raw_(raw), id_(raw->id) {
  DmvTypeSHA1::FormatHex(id_.data(), &hex_id_);
}

StrPtr GraphCommit::Message() const {
  return Slice(raw_, message_start_, message_length_);
}

void GraphCommit::Parse(int parents_only, Error *e) {
  // Only a completed full parse is skipped; every other call rebuilds the parent list from
  // scratch.
  if (parsed_) return;
  parents_ = std::make_unique<std::vector<GraphId>>();
  LineReader lines(raw_->data);
  StrPtr line;
  uint32_t start = 0;
  while (lines.Next(&line, &start)) {
    if (StartsWith(line, "tree")) {
      tree_text_.Set(From(line, 5));
      continue;
    }
    if (StartsWith(line, "parent")) {
      GraphId parent{};
      DmvTypeSHA1::Scan(parent.data(), From(line, 7), e);
      // A bad parent id stops the parse, keeping the ids before it, with parsed_ still false.
      if (e->Failed()) return;
      parents_->push_back(parent);
      continue;
    }
    // A parents-only pass returns at the first line that is neither tree nor parent, before author
    // and committer, so parsed_ stays false and a later full parse reads the data again.
    if (parents_only) return;
    if (StartsWith(line, "author")) {
      ParseAuthor(From(line, 7), e);
    } else if (StartsWith(line, "committer")) {
      ParseCommitter(From(line, 10), e);
    } else {
      message_start_ = start;
      message_length_ = static_cast<uint32_t>(raw_->data.size()) - start;
      break;
    }
    if (e->Failed()) return;
  }
  if (!e->Failed()) parsed_ = true;
}

void GraphCommit::ParseAuthor(const StrPtr &text, Error *e) {
  ParsePerson(text, &author_, e);
}

void GraphCommit::ParseCommitter(const StrPtr &text, Error *e) {
  ParsePerson(text, &committer_, e);
}

const std::vector<GraphId> *GraphCommit::GetParents(Error *e) {
  if (!parents_) Parse(1, e);
  return e->Failed() ? nullptr : parents_.get();
}

const char *GraphCommit::GetParent(int index, Error *e) {
  if (!parents_) Parse(0, e);
  if (e->Failed() || !parents_ || index < 0 ||
      index >= static_cast<int>(parents_->size())) {
    return nullptr;
  }
  return (*parents_)[index].data();
}

void GraphCommit::GetTree(char *out, Error *e) {
  // An empty tree text, as before any parse, triggers a parents-only pass, which also rebuilds the
  // parent list.
  if (tree_text_.Length() == 0) Parse(1, e);
  if (e->Failed()) return;
  DmvTypeSHA1::Scan(out, tree_text_, e);
}

StrPtr GraphTag::Message() const {
  return Slice(raw_, message_start_, message_length_);
}

void GraphTag::Parse(Error *e) {
  LineReader lines(raw_->data);
  StrPtr line;
  uint32_t start = 0;
  // Stops at the first error, keeping the fields parsed so far.
  while (lines.Next(&line, &start) && !e->Failed()) {
    if (StartsWith(line, "object")) {
      DmvTypeSHA1::Scan(target_.data(), From(line, 7), e);
    } else if (StartsWith(line, "type")) {
      type_.Set(From(line, 5));
    } else if (StartsWith(line, "tag ")) {
      name_.Set(From(line, 4));
    } else if (StartsWith(line, "tagger")) {
      ParsePerson(From(line, 7), &tagger_, e);
    } else {
      message_start_ = start;
      message_length_ = static_cast<uint32_t>(raw_->data.size()) - start;
      break;
    }
  }
  if (!e->Failed()) parsed_ = true;
}

void GraphTag::GetTarget(char *out, Error *e) {
  if (!parsed_) Parse(e);
  if (!e->Failed()) memcpy(out, target_.data(), target_.size());
}

int TreeItems::Compare(const TreeEntry &a, const TreeEntry &b) {
  StrBuf left(a.name);
  // Example: a file "a.c" and a subtree "a" compare as "a.c" and "a/". Because '.' sorts before
  // '/', the file comes first. A file "a" comes before a subtree "a" because "a" is a prefix of
  // "a/".
  if (IsTreeMode(a.mode)) left.AppendText("/");
  StrBuf right(b.name);
  if (IsTreeMode(b.mode)) right.AppendText("/");
  const uint32_t n = std::min(left.Length(), right.Length());
  const int c = memcmp(left.Text(), right.Text(), n);
  if (c != 0) return c;
  return left.Length() < right.Length() ? -1
         : left.Length() > right.Length() ? 1
                                          : 0;
}

DmTree::DmTree(GraphCache *cache, const GraphRawObject *raw, Error *e,
               int recurse)
    : raw_(raw), id_(raw->id), recurse_(recurse) {
  // With *e already failed, the node has no entries and mode 0, and it is not linked.
  if (e->Failed()) return;
  ParseEntries(e);
  // Linking runs only after a clean parse, once every entry is in place.
  if (!e->Failed() && cache) cache->LinkTree(this, e);
}

DmTree *DmTree::MakeLeaf(const char *id, const TreeEntry &entry) {
  DmTree *leaf = new DmTree();
  memcpy(leaf->id_.data(), id, leaf->id_.size());
  leaf->mode_ = entry.mode;
  leaf->recurse_ = 1;
  return leaf;
}

TreeEntry *DmTree::Entry(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_->entries[index].get();
}

DmTree *DmTree::GetEntryNode(int index) const {
  const TreeEntry *entry = Entry(index);
  return entry ? entry->node : nullptr;
}

void DmTree::ParseEntries(Error *e) {
  const std::string &data = raw_->data;
  const size_t n = data.size();
  size_t pos = 0;
  // Each format error names the tree's hex id, with the data size as the offset.
  auto fail = [&](const MessageId &id, size_t offset) {
    StrBuf hex;
    DmvTypeSHA1::FormatHex(id_.data(), &hex);
    e->AddMessage(id).AddArg(hex).AddArgInt64(static_cast<int64_t>(offset));
  };
  while (pos < n) {
    // The item list is made only when there is data, so an empty tree has none and Count is 0.
    if (!items_) items_ = std::make_unique<TreeItems>();
    auto entry = std::make_unique<TreeEntry>();
    const size_t blank = data.find(' ', pos);
    if (blank == std::string::npos) {
      // The incomplete entry is stored before the error, so Count includes it; its fields past the
      // failure stay unset and its node stays null.
      items_->entries.push_back(std::move(entry));
      fail(MsgGraph::kTreeEofMode, n);
      return;
    }
    ScanOctal(&entry->mode,
              StrPtr(data.data() + pos, static_cast<uint32_t>(blank - pos)));
    const size_t nul = data.find('\0', blank + 1);
    if (nul == std::string::npos) {
      items_->entries.push_back(std::move(entry));
      fail(MsgGraph::kTreeEofName, n);
      return;
    }
    entry->name.Set(StrPtr(data.data() + blank + 1,
                           static_cast<uint32_t>(nul - blank - 1)));
    // Fewer than 20 bytes after the NUL is a truncated id.
    if (n - (nul + 1) < entry->id.size()) {
      items_->entries.push_back(std::move(entry));
      fail(MsgGraph::kTreeEofSha, n);
      return;
    }
    memcpy(entry->id.data(), data.data() + nul + 1, entry->id.size());
    pos = nul + 1 + entry->id.size();
    items_->entries.push_back(std::move(entry));
  }
  // The tree mode is set only after every entry has parsed, so a failed parse leaves mode 0.
  mode_ = kTreeMode;
  if (DebugLevel(kDebugGraph) >= 5) {
    StrBuf hex;
    DmvTypeSHA1::FormatHex(id_.data(), &hex);
    TunableTable::DebugPrint("DmTree::DmTree sha %s mode %s\n", hex.Text(),
                             StrBuf(FormatOctal(mode_)).Text());
  }
}
