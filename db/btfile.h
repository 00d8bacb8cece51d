// One open B-tree table file: records keyed by bytes, kept in fixed-size
// pages through a page cache, shared between processes by the file lock and
// the meta header.
//
// The file opens or creates the operating-system file, checks or writes the
// meta header in page 0 (layout in btpagecache.h), owns the main context of
// its tree (btcontext.h), one main cursor for Get, Put and Delete, and a list
// of further cursors for scans (BTFileCursor). Records are opaque key and
// data byte strings here; tables turn rows into them.
//
// File layout: page n occupies bytes n * P to (n + 1) * P - 1 (P the page
// size). Page 0 is the meta header; page 1 is the root of the main tree;
// every other page is a node, overflow or free page (btnode.h,
// btoverflow.h, bttreefreemgr.h, btlistfreemgr.h). A new file gets the
// caller's page size; an existing one keeps its own, up to 65536.
//
// A file created here holds, in the byte order of this machine:
//   page 0  magic 0xEDFF, level 1, the page size, case stamp 0, last page
//           0, free-tree root 0, generation 1, flags 1 (the file keeps a
//           checksum of its main tree), toggled bits 0, owner 0 (0xFFFFFFFF
//           with kNoOwner), bad-release count 0; the rest zero
//   page 1  an empty leaf of tree 1 with generation 1
//
// Results of the operations (0 is success, 1 a failure described in the
// Error):
//   5   no record with that key          6   the key is too long for a page
//   7   the file is open read-only       8   no write lock / a no-wait lock
//                                            is held elsewhere
//   11  Put replaced a record            15  a page is newer than the meta
//                                            page (Reread and retry)
//
// Once the main context's status word is set (a refused header, damage
// found in a page), every later operation fails with 1 and adds that
// status's message again ("BTree is corrupt!" and the others of MsgBt).
//
// A file in the other byte order (magic 0xFFED0000) is read with every page
// converted, but is treated as read-only: Put and Delete answer 7, a write
// lock claims nothing, and the case stamp is never written. The page
// conversion leaves the header's 64-bit words as they are, so a write would
// corrupt them.
//
// Ownership: the file owns its handle, page cache, main context and
// cursors; cursor entries handed out by OpenCursor stay the file's until
// CloseCursor or the destructor. A shared-memory block given through the
// region slot belongs to the region: a block made here is allocated with
// new char[] and stored in the slot, and whoever owns the slot frees it
// with delete[] after every file over it is gone.
//
// Thread rules: a BTFile belongs to one thread. Other processes are kept
// out by the one-byte file lock (shared for read locks, exclusive for write
// locks, none for peeks); the generation and owner words of the meta header
// tell a locker whether its cached pages are still those in the file.
#ifndef QF_DB_BTFILE_H_
#define QF_DB_BTFILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btpagefile.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"

class BTCursor;
class BTData;
class BTFile;
class BTKey;
class BTMainContext;
class BTPageCache;
class Error;
struct BTReorgSettings;

// An entry of a file's cursor list: one scan position. Its cursor is made
// on demand and deleted by every Unlock of the file, so that a scan must
// position again (Seek) after the file was unlocked; IsUnpositioned tells.
// A change made through the file (Put, Delete) marks the entry as needing a
// reseek, except an entry that stood on a deleted record, which is placed
// again at its key.
class BTFileCursor {
 public:
  BTFileCursor(const BTFileCursor &) = delete;
  BTFileCursor &operator=(const BTFileCursor &) = delete;

  // Positions at key: the next Next delivers the record with that key or
  // the first after it. Clears the reseek mark. 0, 1, 10 or 15 (find).
  int Seek(const BTKey &key, Error *e);
  // Positions before the first record; clears the reseek mark.
  int positionAtBeginning(Error *e);
  // Moves to the next record and delivers its key and data (referring into
  // the pinned page: copy what must outlive the next change). An entry
  // that needs a reseek, or has no cursor, fails with "Internal BTree usage
  // is not supported!". Test AtEnd first: moving past the last record
  // fails too.
  // Inline, as a scan calls it (and AtEnd) once per record: the step inside
  // a leaf is taken in the caller's loop, everything else out of line. Key
  // and Data are BTKey and BTData or holders derived from them (DbThang):
  // with the holder's own type the delivery is a direct call.
  template <class Key, class Data>
  int Next(Key *key, Data *data, Error *e);
  // Whether the cursor stands on no page.
  bool IsUnpositioned() const { return !cursor_ || !cursor_->Leaf(); }
  // Whether no record follows the position (true without a cursor).
  bool AtEnd();

  bool NeedsReseek() const { return needs_reseek_ != 0; }
  bool ForwardOnly() const { return forward_only_; }
  BTCursor *Cursor() const { return cursor_; }

 private:
  friend class BTFile;
  BTFileCursor(BTFile *file, bool forward_only)
      : file_(file), forward_only_(forward_only) {}
  ~BTFileCursor();
  // Makes the cursor when there is none; false with *e set when the file
  // cannot be used.
  bool Ready(Error *e);
  void DropCursor();
  // Next with every check, as one that cannot take the inline step needs.
  int NextChecked(BTKey *key, BTData *data, Error *e);
  // Next for a usable file and cursor whose next record is not inside the
  // leaf (or not inline): the step through the tree and the delivery.
  int NextOutOfLeaf(BTKey *key, BTData *data, Error *e);

  BTFile *file_;
  BTFileCursor *next_ = nullptr;
  BTCursor *cursor_ = nullptr;
  int deleted_here_ = 0;
  int needs_reseek_ = 0;
  bool forward_only_;
};

class BTFile {
 public:
  enum Result : int {
    kOk = 0,
    kFailed = 1,
    kOtherPageSize = 3,
    kNotFound = 5,
    kKeyTooLong = 6,
    kReadOnly = 7,
    kNoWriteLock = 8,
    kBadMagic = 10,
    kReplaced = 11,
    kLevelTooNew = 13,
    kNewer = 15,
    kNewerFormat = 16,
    kOlderFormat = 17,
  };

  // File flags of Open.
  enum FileFlags : int {
    kAccessRead = 0,
    kAccessReadWrite = 2,
    kAccessMask = 3,
    kCreate = 0x100,
  };

  // B-tree flags of Open: kRequired must be set; kNoOwner makes a new file
  // keep no owner word (0xFFFFFFFF).
  enum BTreeFlags : uint32_t {
    kRequired = 1,
    kNoOwner = 4,
  };

  // Lock kinds (as the page cache's).
  enum LockKind : int {
    kLockRead = 1,
    kLockPeek = 2,
    kLockWrite = 3,
  };

  // Page sizes a file may have.
  static constexpr uint32_t kMinPageSize = 512;
  static constexpr uint32_t kMaxPageSize = 0x10000;

  BTFile();
  BTFile(const BTFile &) = delete;
  BTFile &operator=(const BTFile &) = delete;
  // Closes the file: ends a write still under way (a failure prints "Error
  // during dirty btree destructor!"), flushes the cache (with sync unless
  // "dbopen.nofsync" is 1) and closes the handle, which lets go of the lock.
  ~BTFile();
  // Ends the file as the destructor does, for an owner that must know its
  // data reached the disk: flushes the cache (with sync unless
  // "dbopen.nofsync" is 1) and closes the handle. 0, or 1 with the system's
  // reason in *e ("FlushFileBuffers" or "close" with the path); after a
  // failure the handle stays open. The file must not be locked (else 1
  // with "Internal BTree usage is not supported!"). Either way the owner
  // only deletes the file afterwards.
  int Close(Error *e);

  // Opens (file_flags kCreate: or creates) path. cache_bytes / page size is
  // the cache's budget in pages. shared is null, or the slot of a table kept
  // in shared memory: the block found there (or made here and stored there)
  // holds every page and nothing is read from or written to the file; the
  // file only carries the lock. Returns 0, or 1 with the reason in *e (the
  // system error for "open", or the status message, or the newer/older
  // format messages). Anything but a regular file (a FIFO, a directory, a
  // device) is refused at once with "BTree %file% is not a regular file"; the
  // open never waits for a FIFO's other end. A failed open leaves the file
  // unusable; the owner deletes it.
  int Open(const StrPtr &path, int file_flags, int mode, int64_t cache_bytes,
           uint32_t page_size, uint32_t btree_flags, uint32_t free_percent,
           BTReorgSettings *reorg, Error *e, char **shared = nullptr);

  // Takes the lock of kind (peek takes no file lock) and drops the cached
  // pages when another process changed the file; a write lock starts a
  // write (not on a file opened read-only or in the other byte order, which
  // is never written). 0, 1, or 8 (no_wait and the lock is held elsewhere).
  // A file opened read-only (a table only read, as a merge reads its
  // sources) has its header judged against the file under every lock that
  // is not a peek, before anything else is read: its size a whole number of
  // pages, at least two of them, the last page handed out and the free-page
  // tree's root inside it, and page 1 the root of the main tree. Damage
  // found fails the lock with 1 (the lock is let go), "BTree is corrupt!"
  // and the message of MsgBt that says what is wrong; the file is then
  // unusable. A file in the other byte order is not judged.
  int Lock(int kind, int no_wait, Error *e,
           BTPageFile::KeepWaiting keep = nullptr, void *context = nullptr);
  // Deletes every cursor (entries stay), ends a write (the owner word is
  // cleared and the generation stored; page 0 reaches the file last) and
  // lets go of the lock. 0, or 1: when the end of the write failed the lock
  // stays held until the next Unlock or the destructor. On a file found
  // damaged while locked (the operation that met the damage reported it)
  // the changes not yet written are dropped, as a writer that died would
  // leave them, and the lock is let go all the same: 0 unless letting go
  // fails.
  int Unlock(Error *e);
  // Drops every cached page and position and reads the meta page again;
  // with wait_for_writer, first waits until no writer holds the file. 0 when
  // the generation moved, 15 when it did not, 1 on failure.
  int Reread(int wait_for_writer, Error *e);

  // Looks key up: 0 with the data (and, when the case mode is 1 or the key
  // folds case, the stored key) delivered as copies; 5 when there is no such
  // record; 1 or 15.
  int Get(BTKey *key, BTData *data, Error *e);
  // Inserts or replaces: 0 (new record), 11 (replaced), 6, 7, 8, 1 or 15.
  int Put(const BTKey &key, const BTData &data, Error *e);
  // Deletes the record with key: 0, 5, 7, 8, 1 or 15. With old_data the
  // record is delivered first (its stored key into old_key too when the
  // case mode is 1 or the key folds case).
  int Delete(const BTKey &key, BTKey *old_key, BTData *old_data, Error *e);

  // A new entry of the cursor list (forward_only: a cursor that visits the
  // leaves in page order). Null when the file cannot be used.
  BTFileCursor *OpenCursor(Error *e, int forward_only);
  // Removes and deletes the entry; an entry not in the list adds "Internal
  // BTree usage is not supported!" and returns 1.
  int CloseCursor(BTFileCursor *entry, Error *e);

  uint32_t CaseStamp() const { return case_stamp_; }
  // Writes the header's case stamp (under a write lock); nothing on a file
  // in the other byte order.
  void SetCaseStamp(uint32_t value);
  // The current generation of the meta-page handle; 0 without one.
  int64_t MetaGeneration();
  // Whether a read of every entry of the main tree can be judged by the
  // checksum the header keeps, which goes into *kept: the file is opened
  // read-only (so nothing of this process changes it), is held under a
  // file lock (so no other process does), is in this machine's byte order
  // and its header keeps a checksum (flags bit 0).
  bool KeptChecksum(uint32_t *kept);
  // Judges read, the checksum of a read of every entry of the main tree
  // made while KeptChecksum held, against the header's: 0 when they agree
  // (or the file no longer keeps one); 1 when they differ, with "BTree is
  // corrupt!" and MsgBt::kChecksumMismatch in *e, the file then unusable.
  int JudgeWholeRead(uint32_t read, Error *e);
  void ResetStatistics();

  bool IsOpen() const { return fd_ >= 0; }
  // fstat of the open handle: 0, or -1 with errno set.
  int Stat(struct stat *st) const;
  bool ReadOnly() const { return read_only_ != 0; }
  bool Swapped() const { return swapped_ != 0; }
  bool Created() const { return created_ != 0; }
  bool WriteLocked() const { return write_locked_ != 0; }
  uint32_t PageSize() const { return page_size_; }
  uint32_t BTreeFlagsOf() const { return btree_flags_; }
  const StrBuf &Path() const { return path_; }
  // The path under the directory the file was opened in.
  const std::string &FullPath() const { return full_path_; }
  BTMainContext *Context() const { return ctx_; }
  BTPageCache *Cache() const { return cache_; }

 private:
  friend class BTFileCursor;

  // The page hooks, with this file as owner.
  static int ReadHook(void *owner, int64_t page, char *buffer);
  static char *WriteHook(void *owner, int64_t page, char *buffer);

  // Lock's judgement of the header against the file; false with *e set
  // and the file's status set when it is damaged.
  bool HeaderFitsFile(Error *e);
  // Judges (or creates) the header: 0, 1, 3 with *stored the file's page
  // size, or 10, 13, 16, 17.
  int ReadHeader(uint32_t page_size, uint32_t *stored, Error *e);
  // Writes a fresh header and an empty root leaf into a write-locked file
  // whose page 0 holds no header; 0, or -2 when the file could not be made
  // that far (3 when another process made it with another page size).
  int CreateFile(uint32_t page_size, Error *e);
  // (Re)makes the cache over the handle for page_size; false when it cannot
  // be made.
  bool MakeCache(uint32_t page_size, int64_t cache_bytes, Error *e);
  // Ends a write under way: commit, and when pages changed the end of the
  // write, a flush and the generation's commit. Returns the commit's result.
  int EndOfWrite(Error *e);
  // Drops the context's caches and the cached pages (keeping page 0 when
  // keep_meta).
  void DropCaches(int keep_meta);
  // Deletes the main cursor and the cursor of every entry.
  void DropCursors();
  // The file can be used: no status (else its message), a context.
  bool Usable(Error *e);
  // Write checks of Put and Delete: 0, or 1, 7 or 8.
  int WriteCheck(Error *e);
  // Usable's good case, for the inline step of a scan.
  bool Sound() const { return ctx_ && ctx_->Status() == 0 && cache_; }
  BTCursor *MainCursor(Error *e);
  // Marks the other cursors after a change through the main cursor.
  void TellCursors();
  // Whether the key reads back in its stored form.
  static bool WantsStoredKey(const BTKey &key);
  void Fail(uint32_t status, Error *e);
  void CloseHandle();

  int fd_ = -1;
  uint32_t page_size_ = 0;
  int read_only_ = 0;
  int opened_ = 0;
  BTMainContext *ctx_ = nullptr;
  BTPageCache *cache_ = nullptr;
  BTCursor *main_cursor_ = nullptr;
  BTFileCursor *cursors_ = nullptr;
  int swapped_ = 0;
  int created_ = 0;
  int write_locked_ = 0;
  uint32_t case_stamp_ = 0;
  uint32_t btree_flags_ = 0;
  StrBuf path_;
  // path_ under the directory it was opened in, for the page file's system
  // errors: a relative table name alone does not say which root failed.
  std::string full_path_;
  char *shared_block_ = nullptr;
  char **shared_ = nullptr;
  int64_t shared_pages_ = 0;
  std::unique_ptr<char[]> out_scratch_;  // converted page for the write hook
};

template <class Key, class Data>
inline int BTFileCursor::Next(Key *key, Data *data, Error *e) {
  if (!cursor_ || needs_reseek_ || !file_->Sound()) {
    return NextChecked(key, data, e);
  }
  const int s = cursor_->nextInLeaf(key, data, e);
  if (s < 0) return NextOutOfLeaf(key, data, e);
  if (s > 0) return s;
  return e->Failed() ? BTFile::kFailed : BTFile::kOk;
}

inline bool BTFileCursor::AtEnd() {
  if (!cursor_) return true;
  // The kind is known here: no virtual call for the ordered cursor.
  return forward_only_ ? cursor_->atEnd() != 0
                       : cursor_->BTCursor::atEnd() != 0;
}

// Messages of B-tree file headers from other server versions.
class MsgBtFile {
 public:
  static const MessageId kNewerVersion;  // %file%
  static const MessageId kOlderVersion;  // %file%
  static const MessageId kNotRegular;    // %file%
};

#endif  // QF_DB_BTFILE_H_
