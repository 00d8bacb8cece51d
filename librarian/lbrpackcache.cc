/*
 * Keeps pack entries and names in the order they are added and gives them, and the repository
 * lock, back only when the cache is destroyed; no member removes an entry earlier.
 */
#include "librarian/lbrpackcache.h"

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/tunabletable.h"
#include "server/serverlocks.h"

LbrPackFileHolder::LbrPackFileHolder(std::unique_ptr<FileSys> file)
    : file_(std::move(file)) {}

// A holder built from a null file has nothing to close.
LbrPackFileHolder::~LbrPackFileHolder() {
  if (!file_) return;
  Error dropped;
  file_->Close(&dropped);
}

LbrPackCache::LbrPackCache(const StrPtr &repo, ServerLocks *locks,
                           bool allow_relock, bool exclusive)
    : names_(std::make_unique<std::vector<StrBuf>>()),
      repo_(repo),
      allow_relock_(allow_relock),
      exclusive_(exclusive),
      locks_(locks) {}

LbrPackCache::~LbrPackCache() {
  // Popping from the back frees entries in the reverse of AddEntry order, and resetting the holder
  // before the index closes the pack file while its index still exists.
  while (!entries_.empty()) {
    std::unique_ptr<LbrPackEntry> &entry = entries_.back();
    entry->holder.reset();
    entry->index.reset();
    entries_.pop_back();
  }
  names_.reset();
  // A shared lock that may be taken again is not released here and outlives the cache.
  if (exclusive_ || !allow_relock_) {
    if (DebugLevel(kDebugGraph) >= 5) {
      TunableTable::DebugPrint(
          "LbrPackCache::Destructor unlock %s allowRelock %d exclusive=%d\n",
          repo_.Text(), allow_relock_ ? 1 : 0, exclusive_ ? 1 : 0);
    }
    if (locks_) {
      Error dropped;
      // The mode argument is exclusive_ as 1 or 0, the same flag the cache was built with.
      locks_->Unlock(StrPtr("repo"), repo_, exclusive_ ? 1 : 0, &dropped);
    }
  }
}

void LbrPackCache::AddEntry(std::unique_ptr<LbrPackEntry> entry) {
  entries_.push_back(std::move(entry));
}

void LbrPackCache::AddName(const StrPtr &name) { names_->emplace_back(name); }
