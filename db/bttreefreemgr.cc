/*
 * Implements the 8-byte value of the free-page tree's entries and the extent walk that Alloc, Free
 * and Histogram share. Each operation makes its own cursor on the alternate context with a scratch
 * Error, positions it with seekNear, steps with nextExtent, and changes the tree through putExtent
 * or dropExtent, which find the key again before writing and release the cursor after a found key
 * is changed. seekNear and nextExtent zero the position before reading, so any failed read
 * surfaces as an empty extent, which callers read as the end of the tree.
 */
#include "db/bttreefreemgr.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btpagecache.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"

namespace {

bool Traced(int above) { return DebugLevel(kDebugDb) > above; }

}  // namespace

// --- BTFreeData ---

int BTFreeData::Set(int, uint32_t length, const char *bytes) {
  // The copy flag is ignored; the 8 bytes are always copied.
  if (length != 8) {
    if (Traced(0)) TunableTable::DebugPrint("fd init len %d\n", length);
    return 1;
  }
  std::memcpy(&value_, bytes, 8);
  return 0;
}

int BTFreeData::Reserve(uint32_t length) {
  if (length != 8) {
    if (Traced(0)) TunableTable::DebugPrint("fd init sz err %d\n", length);
    return 1;
  }
  return 0;
}

int BTFreeData::WriteAt(uint32_t, uint32_t, const char *) {
  if (Traced(0)) TunableTable::DebugPrint("fd adddata err\n");
  return 1;
}

int BTFreeData::ReadAt(uint32_t, uint32_t length, char *out) const {
  if (length != 8) {
    if (Traced(0)) TunableTable::DebugPrint("fd dump len %d\n", length);
    return 1;
  }
  std::memcpy(out, &value_, 8);
  return 0;
}

// A mis-sized operand makes this value compare greater; signed order puts values with the top bit
// set first.
int BTFreeData::Compare(const char *bytes, uint32_t length) const {
  if (length != 8) {
    if (Traced(0)) TunableTable::DebugPrint("fd comp rhs size %d\n", length);
    return 1;
  }
  int64_t other;
  std::memcpy(&other, bytes, 8);
  int64_t mine = static_cast<int64_t>(value_);
  return mine < other ? -1 : mine > other ? 1 : 0;
}

// --- BTTreeFreeMgr: extent operations ---

void BTTreeFreeMgr::ReadExtent(Extent *pos, const char *what, Error *e) {
  BTFreeData key, data;
  // On failure pos stays {0, 0} as the caller set it, reading as no extent.
  int s = pos->cursor->retrieveKeyData(0, &key, &data, e);
  if (s) {
    if (Traced(0)) TunableTable::DebugPrint("%s failed! s = %d\n", what, s);
    pos->cursor->find(nullptr, 1, e);
    return;
  }
  pos->last = key.Value();
  pos->count = data.Value();
  // Relation 1 marks the entry consumed, so nextExtent moves past it.
  pos->cursor->setRelation(1);
}

void BTTreeFreeMgr::seekNear(Extent *pos, uint64_t near, Error *e) {
  pos->last = pos->count = 0;
  BTFreeData key(near);
  int s = pos->cursor->find(&key, 0, e);
  // A find that did not position (a page newer than the meta page) leaves
  // nothing to read either.
  if (e->Failed() || s) {
    if (Traced(0)) {
      TunableTable::DebugPrint("free tree find for find failed! s = %d\n", s);
    }
    return;
  }
  const BTPathEntry *at = pos->cursor->LeafPosition();
  if (!at) return;
  // Without an exact hit the cursor is stepped before reading; relation 1 at the tree's start
  // means no key lies at or below near.
  if (at->relation_ != 0) {
    if (at->relation_ == 1 && pos->cursor->atStart()) return;
    s = pos->cursor->movetoNextEntry(0, e);
    if (s) {
      if (Traced(0)) {
        std::printf("move to next entry on free list failed s = %d\n", s);
        std::fflush(stdout);
      }
      return;
    }
  }
  ReadExtent(pos, "free tree retrieve", e);
}

void BTTreeFreeMgr::nextExtent(Extent *pos, Error *e) {
  pos->last = pos->count = 0;
  // The end of the tree gives {0, 0}, not an error.
  if (pos->cursor->atEnd()) return;
  int s = pos->cursor->movetoNextEntry(1, e);
  if (s) {
    if (Traced(0)) TunableTable::DebugPrint("move next failed! s = %d\n", s);
    pos->cursor->find(nullptr, 1, e);
    return;
  }
  if (pos->cursor->atEnd()) return;
  ReadExtent(pos, "retrieve next", e);
}

void BTTreeFreeMgr::putExtent(Extent *pos, Error *e) {
  BTFreeData key(pos->last), data(pos->count);
  int s = pos->cursor->find(&key, 0, e);
  if (s || e->Failed()) {
    if (Traced(0)) {
      TunableTable::DebugPrint("find for insert failed! s = %d\n", s);
    }
    return;
  }
  pos->cursor->insert(key, data, e);
  if (e->Failed() && Traced(0)) TunableTable::DebugPrint("insert failed!\n");
  pos->cursor->release();
}

void BTTreeFreeMgr::dropExtent(Extent *pos, Error *e) {
  BTFreeData key(pos->last);
  int s = pos->cursor->find(&key, 0, e);
  if (s || e->Failed()) {
    if (Traced(0)) {
      TunableTable::DebugPrint("find for remove failed! s = %d\n", s);
    }
    return;
  }
  pos->cursor->remove(e);
  if (e->Failed() && Traced(0)) TunableTable::DebugPrint("delete failed!\n");
  pos->cursor->release();
}

uint64_t BTTreeFreeMgr::LastPage() const {
  Error scratch;
  BTPage *meta = alt_->getMeta(&scratch);
  // A missing meta page or a non-positive last page gives 0, so Sound then rejects every extent.
  int64_t last = meta ? meta->LastPage() : 0;
  return last > 0 ? static_cast<uint64_t>(last) : 0;
}

// Page 0 is the meta page and page 1 the main tree's root: neither is ever
// free.
bool BTTreeFreeMgr::Sound(const Extent &pos, uint64_t last_page) const {
  // count < last keeps the first page at 2 or above: {5, 4} covers 2 to 5, while count 5 would
  // reach page 1.
  return pos.count >= 1 && pos.count < pos.last && pos.last <= last_page;
}

// --- BTTreeFreeMgr: the manager ---

uint64_t BTTreeFreeMgr::Alloc(int count, uint64_t near, Error *) {
  // e is unused; failures stay on scratch and answer 0.
  if (count < 1) return 0;
  uint64_t n = static_cast<uint64_t>(count);
  Error scratch;
  BTCursor cursor(alt_, &scratch);
  Extent pos;
  pos.cursor = &cursor;
  seekNear(&pos, near, &scratch);
  if (scratch.Failed()) return 0;
  if (pos.Empty()) nextExtent(&pos, &scratch);
  if (pos.Empty()) return 0;

  uint64_t last_page = LastPage();
  // Meeting start's last page again after wrapping ends the search.
  uint64_t start = pos.last;
  // Each extent is met at most once before the search is back at start;
  // the bound only matters for a damaged tree whose order is not that of
  // its keys.
  uint64_t steps = last_page + 2;
  while (!scratch.Failed() && steps-- > 0) {
    if (pos.count >= n && Sound(pos, last_page)) {
      // The low end is taken and the key kept: {20, 5} covers 16 to 20, and a count of 2 returns
      // 16 leaving {20, 3}.
      uint64_t first = pos.last - pos.count + 1;
      if (pos.count == n) {
        dropExtent(&pos, &scratch);
      } else {
        pos.count -= n;
        putExtent(&pos, &scratch);
      }
      if (Traced(4)) {
        TunableTable::DebugPrint("alloc ret %lld cnt %d near %lld\n",
                                 static_cast<long long>(first), count,
                                 static_cast<long long>(near));
      }
      return first;
    }
    nextExtent(&pos, &scratch);
    // At the tree's end the search wraps to the first extent.
    if (pos.Empty()) {
      seekNear(&pos, 0, &scratch);
      nextExtent(&pos, &scratch);
      if (pos.Empty()) return 0;
    }
    if (pos.last == start) return 0;
  }
  return 0;
}

void BTTreeFreeMgr::Free(uint64_t first, int count) {
  if (first == 0 || count < 1) return;
  uint64_t n = static_cast<uint64_t>(count);
  // Keys compare signed, so the run's last page must stay within INT64_MAX.
  if (first > static_cast<uint64_t>(INT64_MAX) - n) return;
  uint64_t a = first + n - 1;
  Error scratch;
  BTCursor cursor(alt_, &scratch);
  Extent pos;
  pos.cursor = &cursor;
  seekNear(&pos, a, &scratch);
  if (scratch.Failed()) {
    if (Traced(4)) {
      TunableTable::DebugPrint("treefree return page %lld cnt %d error\n",
                               static_cast<long long>(first), count);
    }
    return;
  }
  // With nothing ending at or below a, the run is stored alone.
  if (pos.Empty()) {
    pos.last = a;
    pos.count = n;
    putExtent(&pos, &scratch);
    return;
  }
  uint64_t run = n;
  // A touching predecessor is removed into run; seekNear is repeated because dropExtent released
  // the cursor.
  if (first == pos.last + 1) {
    dropExtent(&pos, &scratch);
    run += pos.count;
    seekNear(&pos, a, &scratch);
  }
  nextExtent(&pos, &scratch);
  // A successor starting at first + n absorbs the run under its own key: freeing 10 to 15 between
  // {9, 4} and {20, 5} leaves {20, 15}.
  if (!pos.Empty() && pos.count <= pos.last &&
      pos.last - pos.count + 1 == first + n) {
    pos.count += run;
  } else {
    pos.last = a;
    pos.count = run;
  }
  putExtent(&pos, &scratch);
}

void BTTreeFreeMgr::Histogram(uint64_t *values, Error *) {
  // values needs 11 entries: the last tenth counts into values[10].
  uint64_t total = values[0];
  if (total == 0) return;
  Error scratch;
  BTCursor cursor(alt_, &scratch);
  Extent pos;
  pos.cursor = &cursor;
  seekNear(&pos, 0, &scratch);
  if (pos.Empty()) nextExtent(&pos, &scratch);
  while (!pos.Empty() && !scratch.Failed()) {
    uint64_t b = pos.count;
    uint64_t c = pos.last - b + 1;
    if (b == 0 || b > pos.last) break;  // damage: no pages to count
    auto tenth = [total](uint64_t page) {
      double t = static_cast<double>(page) / static_cast<double>(total) * 10;
      return t >= 9 ? 9 : static_cast<int>(t);
    };
    int t = tenth(c);
    if (b == 1 || t > 8) {
      values[t + 1] += b;
    } else {
      while (b > 0) {
        if (t > 8) {
          values[t + 1] += b;
          break;
        }
        // g is the first page of the next tenth; the extent is counted piecewise up to each
        // boundary: with total 100, pages 25 to 44 add 6, 10 and 4 to values[3], values[4] and
        // values[5].
        uint64_t g = static_cast<uint64_t>(t + 1) * total / 10 + 1;
        if (g <= c) {
          ++t;
          continue;
        }
        if (c + b - 1 < g) {
          values[t + 1] += b;
          break;
        }
        values[t + 1] += g - c;
        b -= g - c;
        c = g;
        ++t;
      }
    }
    uint64_t at = pos.last;
    nextExtent(&pos, &scratch);
    if (!pos.Empty() && pos.last <= at) break;  // keys out of order: damage
  }
}
