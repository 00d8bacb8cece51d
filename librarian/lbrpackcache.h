// LbrPackCache: the pack files of one graph repository that a depot map
// keeps open, with the "repo" entity lock taken on the repository's name
// while they are in use.
//
// Each entry holds a pack's name, its index and the holder of its open
// file. Destroying the cache lets the entries go from the last to the first
// (file, then index, then name), then, when the lock was exclusive or may
// not be taken again, releases the "repo" lock (an exclusive one leaves no
// lock file). Failures while tearing down are dropped: nothing is left to
// report them to.
//
// Ownership: the cache owns its entries and names; the lock object is
// borrowed and must outlive the cache. Thread rules: one thread at a time.
#ifndef QF_LIBRARIAN_LBRPACKCACHE_H_
#define QF_LIBRARIAN_LBRPACKCACHE_H_

#include <memory>
#include <vector>

#include "foundation/strbuf.h"

class FileSys;
class ServerLocks;

// The index of one pack file (what the graph archives read it into).
class LbrPackIndex {
 public:
  LbrPackIndex() = default;
  LbrPackIndex(const LbrPackIndex &) = delete;
  LbrPackIndex &operator=(const LbrPackIndex &) = delete;
  virtual ~LbrPackIndex() = default;
};

// Holds a pack's open file; closes it when destroyed.
class LbrPackFileHolder {
 public:
  explicit LbrPackFileHolder(std::unique_ptr<FileSys> file);
  LbrPackFileHolder(const LbrPackFileHolder &) = delete;
  LbrPackFileHolder &operator=(const LbrPackFileHolder &) = delete;
  ~LbrPackFileHolder();

  FileSys *File() const { return file_.get(); }

 private:
  std::unique_ptr<FileSys> file_;
};

struct LbrPackEntry {
  StrBuf name;
  std::unique_ptr<LbrPackIndex> index;
  std::unique_ptr<LbrPackFileHolder> holder;
};

class LbrPackCache {
 public:
  // locks: the object through which the repository was locked (borrowed).
  LbrPackCache(const StrPtr &repo, ServerLocks *locks, bool allow_relock,
               bool exclusive);
  LbrPackCache(const LbrPackCache &) = delete;
  LbrPackCache &operator=(const LbrPackCache &) = delete;
  ~LbrPackCache();

  void AddEntry(std::unique_ptr<LbrPackEntry> entry);
  void AddName(const StrPtr &name);

  const StrPtr &Repo() const { return repo_; }
  size_t EntryCount() const { return entries_.size(); }

 private:
  std::vector<std::unique_ptr<LbrPackEntry>> entries_;
  std::unique_ptr<std::vector<StrBuf>> names_;
  StrBuf repo_;
  bool allow_relock_;
  bool exclusive_;
  ServerLocks *locks_;  // borrowed
};

#endif  // QF_LIBRARIAN_LBRPACKCACHE_H_
