// The lowest layer of a B-tree table file: the open file seen as an array of
// fixed-size pages, with the file's byte-range lock.
//
// Page n lies at byte offset n * page size. Every read and write moves
// exactly one page, straight into or out of the caller's buffer (one system
// call in the normal case; short transfers are repeated); WritePages moves a
// run of consecutive pages in one call. Each page read
// passes through the owner's read hook, which may verify or convert it, and
// each page write through the write hook, which returns the bytes to write.
// The hooks a B-tree file installs are CheckPageIn and ConvertPageOut below.
//
// Page read statuses (ReadPage):
//   0   the whole page was read and the read hook accepted it
//   1   nothing was read: the page lies at or beyond the end of the file, or
//       the read failed before transferring a byte
//   12  a short read: some bytes, but fewer than a page
//   14  the read hook still reported a torn page after the last retry
//   15  the read hook reported a page newer than the file's meta page
//   16  the read hook found another page's own number in the page: the
//       file is damaged (pages swapped, or a header with the wrong page
//       size); ReadPage names the file and both pages in the Error
//
// A torn page is read again, "dbopen.retry" more times at most, sleeping
// "dbopen.mismatch.delay" milliseconds after every torn result (the last one
// too). Both tunables are read when the object is made.
//
// The lock is one byte at the highest offset (platform/pagefile.h): shared
// for readers, exclusive for writers. Waiting requests are counted in the
// monitor counter "rtv.db.lockwait" while they wait.
//
// System failures go to the caller's Error as system errors with the
// operation "ReadFile", "WriteFile", "FlushFileBuffers", "lock" or "unlock"
// and an empty argument; the object keeps no error state.
//
// Ownership: the descriptor is the owner's (the B-tree file opens and closes
// it); the page file never closes it.
//
// Thread rules: one thread at a time (the thread that owns the table).
#ifndef QF_DB_BTPAGEFILE_H_
#define QF_DB_BTPAGEFILE_H_

#include <cstdint>
#include <string>

class Error;

// What Stat reports of the file.
struct BTFileStat {
  int64_t size = 0;
  // The file type bits: 0x8000 for a regular file.
  uint32_t mode = 0;
};

class BTPageFile {
 public:
  // Verifies or converts a page just read; 0 accepts it, 14 torn, 15 stale.
  using ReadHook = int (*)(void *owner, int64_t page, char *buffer);
  // Returns the bytes to write for the page (the buffer or a converted copy).
  using WriteHook = char *(*)(void *owner, int64_t page, char *buffer);
  // Asked while a waiting lock is not granted: non-zero to keep waiting.
  using KeepWaiting = int (*)(void *context);

  enum ReadStatus : int {
    kReadOk = 0,
    kReadNothing = 1,
    kReadShort = 12,
    kReadTorn = 14,
    kReadNewer = 15,
    kReadMisplaced = 16,
  };

  // Result of Lock when a no-wait request meets a lock held elsewhere.
  static constexpr int kLockHeld = 8;

  BTPageFile(int fd, int page_size, ReadHook read_hook, WriteHook write_hook,
             void *owner);
  BTPageFile(const BTPageFile &) = delete;
  BTPageFile &operator=(const BTPageFile &) = delete;

  // Fills the size and file type; when the system cannot tell, the size is
  // left alone and the type is 0x8000. 0, or -1 when the query failed.
  int Stat(BTFileStat *out) const;

  // Takes the lock byte, shared or exclusive, waiting or not (the waiting
  // request asks keep_waiting(context) at the end of every
  // "filesys.locktimeout" slice). 0 on success; 8 when a no-wait request
  // meets a lock held elsewhere (nothing is added to *e); 1 with the system
  // error for "lock" otherwise.
  int Lock(int exclusive, int no_wait, Error *e, KeepWaiting keep_waiting,
           void *context);
  // Releases the lock byte. An unlocked file is reported on standard error
  // and released all the same. 0, or 1 with the system error for "unlock".
  int Unlock(Error *e);

  // Reads page n into buffer (page size bytes); a status above. e may be
  // null (nothing is recorded then). A failed read leaves the buffer's
  // contents undefined.
  int ReadPage(int64_t n, char *buffer, Error *e);
  // ReadPage of page n into buffers[0] that also reads the count - 1 pages
  // after it into buffers[1], ... with the same system call. The result is
  // page n's status, as ReadPage gives it; *ahead is the number of the
  // following pages that came in whole and passed the read hook (they are
  // consecutive from n + 1; the others are undefined).
  int ReadPages(int64_t n, char *const *buffers, int count, int *ahead,
                Error *e);
  // Writes page n from buffer: 1 on success, 0 on failure (e may be null).
  int WritePage(int64_t n, char *buffer, Error *e);
  // Writes count pages first, first + 1, ... from buffers[0], buffers[1],
  // ..., in as few system calls as the write hook allows (a page it converts
  // into a copy goes out alone): 1 on success, 0 on failure, when any number
  // of the pages may have reached the file.
  int WritePages(int64_t first, char *const *buffers, int count, Error *e);
  // Makes written pages durable: 1 on success, 0 on failure.
  int Sync(Error *e);

  int Handle() const { return fd_; }
  // The file's name in the system errors of its reads, writes, syncs and
  // locks (the opener's, with the directory it lies in); empty until set.
  void SetName(const std::string &name) { name_ = name; }
  const std::string &Name() const { return name_; }
  int PageSize() const { return page_size_; }
  bool Locked() const { return locked_ != 0; }
  bool Exclusive() const { return exclusive_ != 0; }
  int RetryLimit() const { return retry_limit_; }
  uint32_t RetryDelay() const { return retry_delay_; }

  // --- The page hooks of a B-tree file ---
  //
  // Node page header words read here (all little-endian in a native file):
  //   offset  size  field
  //        2     2  kind: low five bits 1 internal, 2 leaf, 4 overflow
  //        4     2  end of the slot array (24 + 2 * entries)
  //        6     2  third header word
  //        8     8  page generation
  //       16     8  the page's own number (0: never written as a node)
  //       24  2*n   slot array: offsets of the entries
  //      P-8     8  trailer: a copy of the page generation
  // Leaf entry: key length (4), data length (4), flags (1), key bytes, and,
  // with flags bit 0, an overflow tag whose words at 0 and 8 are 32-bit.
  // Internal entry: two 32-bit words first.

  // Read hook. Native order: page 0 and pages whose own number is 0 pass;
  // an own number other than page is damage (16), judged first, as no
  // retry mends it; otherwise a trailer that differs from the generation is
  // a torn page (14) and a generation above meta_generation a stale cache
  // (15). Other
  // order (swapped): converts the page to native order in place (page 0:
  // its first eight 32-bit words) and returns 0. Offsets read from the page
  // are bounds-checked; entries outside the page are left alone.
  static int CheckPageIn(int64_t page, char *buffer, uint32_t page_size,
                         bool swapped, int64_t meta_generation);
  // Write hook. Native order: returns buffer. Swapped: copies the page into
  // scratch (page size bytes), converts the copy to the file's order and
  // returns it, so the cached page stays native; with a null scratch the
  // page is converted in place.
  static char *ConvertPageOut(int64_t page, char *buffer, char *scratch,
                              uint32_t page_size, bool swapped);

 private:
  // The byte offset of page n, or -1 when the page cannot lie in a file
  // (negative, or reaching the lock byte).
  int64_t Offset(int64_t n) const;
  // The read hook's verdict on page n just read into buffer; a page that
  // holds another page is named in *e (when given).
  int Judge(int64_t n, char *buffer, Error *e);

  int fd_;
  std::string name_;
  int page_size_;
  uint32_t locked_ = 0;
  uint32_t exclusive_ = 0;
  ReadHook read_hook_;
  WriteHook write_hook_;
  void *owner_;
  int retry_limit_;
  uint32_t retry_delay_;
};

#endif  // QF_DB_BTPAGEFILE_H_
