#include "db/btfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btkey.h"
#include "db/btlistfreemgr.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/msgbt.h"
#include "db/msgdb.h"
#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/interrupthooks.h"
#include "foundation/memoryend.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"

namespace {

constexpr uint32_t Code(int number) {
  return MessageCode(kSeverityFatal, 1, 33, MsgDb::kSubsystem, number);
}

// Header words read from a shared-memory block before any cache exists.
constexpr int kPageSizeAt = 8;
constexpr int kLastPageAt = 16;
constexpr uint32_t kGenerationAt = 8;
// CreateFile's failure: the new file's first pages could not be written or
// locked (the system's error is in the Error).
constexpr int kNotCreated = -2;

}  // namespace

const MessageId MsgBtFile::kNewerVersion{
    Code(88), "BTree %file% from a newer server version"};
const MessageId MsgBtFile::kOlderVersion{
    Code(89), "BTree %file% from an older server version - 2013.2 or earlier"};
const MessageId MsgBtFile::kNotRegular{Code(90),
                                       "BTree %file% is not a regular file"};

// --- BTFileCursor ---

BTFileCursor::~BTFileCursor() { DropCursor(); }

void BTFileCursor::DropCursor() {
  delete cursor_;
  cursor_ = nullptr;
}

bool BTFileCursor::Ready(Error *e) {
  if (!file_->Usable(e)) return false;
  if (!cursor_) {
    if (forward_only_) {
      cursor_ = new BTSeqCursor(file_->ctx_, e);
    } else {
      cursor_ = new BTCursor(file_->ctx_, e);
    }
  }
  return true;
}

int BTFileCursor::Seek(const BTKey &key, Error *e) {
  if (!Ready(e)) return BTFile::kFailed;
  needs_reseek_ = 0;
  return cursor_->find(&key, 0, e);
}

int BTFileCursor::positionAtBeginning(Error *e) {
  if (!Ready(e)) return BTFile::kFailed;
  needs_reseek_ = 0;
  return cursor_->find(nullptr, 1, e);
}

int BTFileCursor::NextChecked(BTKey *key, BTData *data, Error *e) {
  if (!file_->Usable(e)) return BTFile::kFailed;
  if (needs_reseek_ || !cursor_) {
    e->AddMessage(MsgBt::kInternalUsage);
    return BTFile::kFailed;
  }
  const int s = cursor_->nextInLeaf(key, data, e);
  if (s < 0) return NextOutOfLeaf(key, data, e);
  if (s > 0) return s;
  return e->Failed() ? BTFile::kFailed : BTFile::kOk;
}

int BTFileCursor::NextOutOfLeaf(BTKey *key, BTData *data, Error *e) {
  int s = cursor_->movetoNextEntry(1, e);
  if (s) return s;
  s = cursor_->retrieveKeyData(0, key, data, e);
  if (s) return s;
  cursor_->setRelation(1);
  return e->Failed() ? BTFile::kFailed : BTFile::kOk;
}

// --- BTFile: page hooks ---

int BTFile::ReadHook(void *owner, int64_t page, char *buffer) {
  BTFile *f = static_cast<BTFile *>(owner);
  // The generation is only compared for node pages of a native file.
  int64_t meta_generation =
      (page != 0 && !f->swapped_) ? f->MetaGeneration() : 0;
  return BTPageFile::CheckPageIn(page, buffer, f->page_size_, f->swapped_ != 0,
                                 meta_generation);
}

char *BTFile::WriteHook(void *owner, int64_t page, char *buffer) {
  BTFile *f = static_cast<BTFile *>(owner);
  if (!f->swapped_) return buffer;
  if (!f->out_scratch_) {
    f->out_scratch_.reset(NewArrayOrNull<char>(f->page_size_));
  }
  return BTPageFile::ConvertPageOut(page, buffer, f->out_scratch_.get(),
                                    f->page_size_, true);
}

// --- BTFile: open and close ---

BTFile::BTFile() = default;

BTFile::~BTFile() {
  while (cursors_) {
    BTFileCursor *entry = cursors_;
    cursors_ = entry->next_;
    delete entry;
  }
  delete main_cursor_;
  main_cursor_ = nullptr;
  // A write on a damaged file is never finished: as Unlock drops it.
  if (ctx_ && cache_ && ctx_->Status() != 0) {
    write_locked_ = 0;
    DropCaches(0);
  }
  if (write_locked_ && ctx_ && cache_) {
    Error local;
    EndOfWrite(&local);
    write_locked_ = 0;
    if (local.Severity() >= kSeverityWarning) {
      TunableTable::DebugPrint("Error during dirty btree destructor!\n");
    }
  }
  delete ctx_;
  ctx_ = nullptr;
  if (cache_) {
    Error local;
    cache_->Flush(TunableTable::Value(kTunDbopenNofsync) == 1 ? 0 : 1, &local);
    delete cache_;
    cache_ = nullptr;
  }
  CloseHandle();
}

int BTFile::Close(Error *e) {
  if (write_locked_ ||
      (cache_ && cache_->PageFile() && cache_->PageFile()->Locked())) {
    e->AddMessage(MsgBt::kInternalUsage);
    return kFailed;
  }
  if (cache_ &&
      cache_->Flush(TunableTable::Value(kTunDbopenNofsync) == 1 ? 0 : 1, e)) {
    return kFailed;
  }
  if (fd_ < 0) return kOk;
  // A file system that writes back only on close reports its failure here.
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    AddSystemError(e, "close", full_path_.c_str());
    return kFailed;
  }
  return kOk;
}

int BTFile::Stat(struct stat *st) const { return ::fstat(fd_, st); }

void BTFile::CloseHandle() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void BTFile::Fail(uint32_t status, Error *e) {
  ctx_->SetStatus(status);
  ctx_->checkStatus(e);
}

bool BTFile::MakeCache(uint32_t page_size, int64_t cache_bytes, Error *e) {
  if (cache_) {
    ctx_->reset();
    delete cache_;
    cache_ = nullptr;
    ctx_->SetCache(nullptr);
  }
  page_size_ = page_size;
  int64_t budget = cache_bytes > 0 ? cache_bytes / page_size : 0;
  cache_ = new BTPageCache(fd_, page_size, budget, &BTFile::ReadHook,
                           &BTFile::WriteHook, this, e);
  if (!cache_->Usable()) {
    delete cache_;
    cache_ = nullptr;
    return false;
  }
  cache_->PageFile()->SetName(full_path_);
  ctx_->SetCache(cache_);
  ctx_->SetPageSize(page_size);
  return true;
}

int BTFile::Open(const StrPtr &path, int file_flags, int mode,
                 int64_t cache_bytes, uint32_t page_size, uint32_t btree_flags,
                 uint32_t free_percent, BTReorgSettings *reorg, Error *e,
                 char **shared) {
  if (opened_) {
    e->AddMessage(MsgBt::kInternalUsage);
    return kFailed;
  }
  opened_ = 1;
  path_ = path;
  ctx_ = new BTMainContext(shared ? 1 : 0);
  ctx_->SetReorgSettings(reorg);
  btree_flags_ = btree_flags;
  shared_ = shared;

  if (!(btree_flags & kRequired)) {
    TunableTable::DebugPrint("btree_flags bad value 0x%x\n", btree_flags);
    Fail(3, e);
    return kFailed;
  }
  int access = file_flags & kAccessMask;
  if (access == 1 || access == 3) {
    TunableTable::DebugPrint("file_flags bad value 0x%x\n",
                             static_cast<unsigned>(file_flags));
    Fail(3, e);
    return kFailed;
  }
  read_only_ = access == kAccessRead;
  ctx_->SetFreePercent(free_percent);
  // The caller's page size is a setting; one this code cannot lay out is a
  // variation it does not support.
  if (page_size < kMinPageSize || page_size > kMaxPageSize) {
    Fail(5, e);
    return kFailed;
  }

  // Without O_NONBLOCK a read-only open of a FIFO waits for a writer that
  // may never come; the type test below then refuses it.
  int oflags = (read_only_ ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
  if (file_flags & kCreate) oflags |= O_CREAT;
  // Through the native file layer: in a confined tree (a merge's output
  // root) a link placed at the name, or on the way to it, fails the open
  // instead of leading the table outside.
  auto open_file = [&] {
    return platform::NativeOpen(path_.Text(), oflags,
                                static_cast<unsigned>(mode));
  };
  if (oflags & O_CREAT) {
    // No table file is made once an interrupt's hooks have begun: they may
    // be taking away what this run made.
    InterruptHooks::Guard guard;
    fd_ = open_file();
  } else {
    fd_ = open_file();
  }
  full_path_.assign(path_.Text(), path_.Length());
  if (path_.Length() > 0 && path_[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) {
      full_path_.insert(0, "/");
      full_path_.insert(0, cwd);
    }
  }
  if (fd_ < 0) {
    AddSystemError(e, "open", path_.Text());
    // Later calls report that the file could not be opened.
    ctx_->SetStatus(2);
    return kFailed;
  }
  struct stat st;
  const bool stated = fstat(fd_, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    if (!stated) {
      AddSystemError(e, "open", path_.Text());
    } else {
      e->AddMessage(MsgBtFile::kNotRegular).AddArg(path_);
    }
    ctx_->SetStatus(2);
    CloseHandle();
    return kFailed;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);

  int64_t budget_bytes = cache_bytes;
  uint32_t size = page_size;
  int64_t pages = 0;
  if (shared && *shared) {
    // Another open made the block: its header says how it is laid out.
    uint32_t stored;
    std::memcpy(&stored, *shared + kPageSizeAt, sizeof(stored));
    std::memcpy(&pages, *shared + kLastPageAt, sizeof(pages));
    if (stored < kMinPageSize || stored > kMaxPageSize || pages < 2 ||
        pages > INT64_MAX / stored) {
      Fail(1, e);
      CloseHandle();
      return kFailed;
    }
    size = stored;
    budget_bytes = pages * stored;
  }
  if (!MakeCache(size, budget_bytes, e)) {
    Fail(4, e);
    CloseHandle();
    return kFailed;
  }
  if (shared) {
    char *block = *shared;
    if (!block) {
      pages = budget_bytes / size;
      if (pages < 2) {
        Fail(4, e);
        CloseHandle();
        return kFailed;
      }
      block = NewZeroedArrayOrNull<char>(pages * size);
      if (!block) {
        Fail(4, e);
        CloseHandle();
        return kFailed;
      }
      *shared = block;
    }
    shared_block_ = block;
    shared_pages_ = pages;
    cache_->SetMemoryDisk(block, pages);
  }

  uint32_t stored = 0;
  int rc = ReadHeader(size, &stored, e);
  if (rc == kOtherPageSize) {
    if (stored > kMaxPageSize) {
      rc = -5;
    } else if (stored < kMinPageSize || shared_block_) {
      rc = kFailed;
    } else if (!MakeCache(stored, budget_bytes, e)) {
      rc = -4;
    } else {
      size = stored;
      rc = ReadHeader(size, &stored, e);
    }
  }
  if (rc != kOk) {
    switch (rc) {
      case -5:
        Fail(5, e);
        break;
      case -4:
        Fail(4, e);
        break;
      case kLevelTooNew:
        Fail(6, e);
        break;
      case kNewerFormat:
      case kOlderFormat:
        e->AddMessage(rc == kNewerFormat ? MsgBtFile::kNewerVersion
                                         : MsgBtFile::kOlderVersion)
            .AddArg(path_);
        ctx_->SetStatus(1);
        break;
      case kNotCreated:
        // The system refused the new file's first pages: its reason is
        // told, and the file is one that could not be made, not a damaged
        // one.
        if (e->Failed()) {
          ctx_->SetStatus(2);
        } else {
          Fail(2, e);
        }
        break;
      default:
        Fail(rc == kOtherPageSize && stored > 0x8000 ? 5 : 1, e);
        break;
    }
    // Nothing may reach the handle once it is closed.
    if (cache_) {
      ctx_->reset();
      delete cache_;
      cache_ = nullptr;
      ctx_->SetCache(nullptr);
    }
    CloseHandle();
    return kFailed;
  }
  page_size_ = size;

  if (!read_only_) {
    BTPage *meta = ctx_->getMeta(e);
    if (!meta) {
      Fail(1, e);
      return kFailed;
    }
    // An older level gets a generation and owner cycle, nothing else; a
    // file in the other byte order is never written.
    if (meta->Level() == 0 && !swapped_ && !shared_block_) {
      if (Lock(kLockWrite, 0, e) == kOk) Unlock(e);
    }
  }
  DropCaches(0);
  return e->Failed() ? kFailed : kOk;
}

int BTFile::ReadHeader(uint32_t page_size, uint32_t *stored, Error *e) {
  Error local;
  int status;
  BTPageDesc *d = cache_->GetPage(0, &status, 0, &local);
  if (d) {
    if (status != 0) {
      // Fewer bytes than a page: no header to judge.
      cache_->Release(d);
      return kBadMagic;
    }
    BTPage header(cache_, d);
    int rc;
    if (!header.Usable()) {
      rc = header.HeaderStatus();
    } else if (header.Valid()) {
      if (header.PageSize() == page_size) {
        swapped_ = header.Swapped();
        case_stamp_ = header.CaseStamp();
        rc = kOk;
      } else {
        *stored = header.PageSize();
        rc = kOtherPageSize;
      }
    } else if (!shared_block_) {
      rc = header.LevelStatus();
      if (rc == 0) {
        // An empty page 0: its creator may still be at work. Its write
        // lock ends when the header is there.
        header.Release();
        if (cache_->Lock(kLockWrite, 0, e, nullptr, nullptr)) return kFailed;
        cache_->Invalidate(0);
        d = cache_->GetPage(0, &status, 0, e);
        cache_->Unlock(e);
        if (!d) return kFailed;
        BTPage again(cache_, d);
        rc = kFailed;
        if (status == 0 && again.Usable() && again.Valid()) {
          if (again.PageSize() == page_size) {
            swapped_ = again.Swapped();
            case_stamp_ = again.CaseStamp();
            rc = kOk;
          } else {
            *stored = again.PageSize();
            rc = kOtherPageSize;
          }
        }
        again.Release();
        return rc;
      }
    } else {
      // A shared-memory table not yet laid out.
      header.Release();
      return CreateFile(page_size, e);
    }
    header.Release();
    return rc;
  }
  if (status != BTPageCache::kPageMissing || read_only_) {
    if (local.Failed()) *e = local;
    return kFailed;
  }
  return CreateFile(page_size, e);
}

int BTFile::CreateFile(uint32_t page_size, Error *e) {
  if (cache_->PageFile()->Locked()) cache_->Unlock(e);
  if (cache_->Lock(kLockWrite, 0, e, nullptr, nullptr)) return kNotCreated;
  // The page count is read again under the lock.
  cache_->Invalidate(0);

  int status;
  Error local;
  BTPageDesc *d0 = cache_->GetPage(0, &status, 0, &local);
  if (!d0 && status == BTPageCache::kPageMissing) d0 = cache_->getNewPage(e);
  if (!d0 || d0->PageNumber() != 0) {
    if (d0) cache_->Release(d0);
    if (local.Failed() && !e->Failed()) *e = local;
    cache_->Unlock(e);
    return kNotCreated;
  }
  BTPage header(cache_, d0);
  if (header.Valid()) {
    // Another process made the file meanwhile.
    int rc = kOtherPageSize;
    if (header.PageSize() == page_size) {
      swapped_ = header.Swapped();
      case_stamp_ = header.CaseStamp();
      rc = kOk;
    }
    header.Release();
    if (cache_->Unlock(e)) return kNotCreated;
    return rc;
  }
  if (header.InitHeader(page_size, btree_flags_ & kNoOwner ? 1 : 0)) {
    header.Release();
    cache_->Unlock(e);
    return kNotCreated;
  }
  created_ = 1;

  BTPageDesc *d1 = cache_->GetPage(1, &status, 0, &local);
  if (!d1 && status == BTPageCache::kPageMissing) d1 = cache_->getNewPage(e);
  if (!d1 || d1->PageNumber() != 1) {
    if (d1) cache_->Release(d1);
    header.Release();
    cache_->Unlock(e);
    return kNotCreated;
  }
  {
    // The root leaf carries the header's first generation; the one handle
    // over page 0 hands it out.
    BTLeafNode leaf(nullptr, d1);
    leaf.init(BTNode::kLeaf);
    leaf.SetTreeIdByte(BTContext::kMainTree);
    int64_t generation = header.NextGeneration();
    std::memcpy(d1->Buffer() + kGenerationAt, &generation, sizeof(generation));
    std::memcpy(d1->Buffer() + page_size - BTNode::kTrailerBytes, &generation,
                sizeof(generation));
    header.MarkDirty(d1);
  }
  if (shared_block_) {
    header.SetLastPage(shared_pages_);
    BTListFreeMgr list(ctx_);
    list.Free(2, static_cast<int>(shared_pages_ - 2));
  }
  header.EndWrite();
  int rc = cache_->Unlock(e) ? kNotCreated : kOk;
  header.CommitGeneration();
  header.Release();
  swapped_ = 0;
  case_stamp_ = 0;
  return rc;
}

// --- BTFile: locks ---

bool BTFile::Usable(Error *e) {
  // Every record operation asks: the good case takes no call.
  if (ctx_ && ctx_->Status() == 0 && cache_) return true;
  if (!ctx_) {
    e->AddMessage(MsgBt::kAllocation);
    return false;
  }
  if (ctx_->checkStatus(e)) return false;
  if (!cache_) {
    Fail(2, e);
    return false;
  }
  return true;
}

void BTFile::DropCursors() {
  delete main_cursor_;
  main_cursor_ = nullptr;
  for (BTFileCursor *entry = cursors_; entry; entry = entry->next_) {
    entry->DropCursor();
  }
}

void BTFile::DropCaches(int keep_meta) {
  DropCursors();
  ctx_->reset();
  cache_->Invalidate(keep_meta);
}

int BTFile::Lock(int kind, int no_wait, Error *e, BTPageFile::KeepWaiting keep,
                 void *context) {
  if (!Usable(e)) return kFailed;
  int rc = cache_->Lock(kind, no_wait, e, keep, context);
  if (kind == kLockPeek && DebugLevel(kDebugPeek) > 2) {
    TunableTable::DebugPrint("Peeking at '%s'\n", path_.Text());
  }
  if (rc) return rc;
  write_locked_ = kind == kLockWrite;

  BTPage *meta = ctx_->peekMeta();
  if (!meta) {
    DropCaches(1);
  } else if (shared_block_ || meta->HasChanged(e)) {
    case_stamp_ = meta->CaseStamp();
    uint32_t owner = meta->Owner();
    if (owner != 0 && owner != BTPage::kNoOwner && DebugLevel(kDebugDb) >= 1) {
      TunableTable::DebugPrint(">>> Locked Pid %d - invalidating cache\n",
                               static_cast<int>(owner));
    }
    DropCaches(1);
  }
  // Nothing of a file only read is taken before its header has been held
  // against it.
  if (kind != kLockPeek && read_only_ && !swapped_ && !shared_block_ &&
      !HeaderFitsFile(e)) {
    write_locked_ = 0;
    DropCaches(0);
    cache_->Unlock(e);
    return kFailed;
  }
  // A file that is never written claims nothing.
  if (write_locked_ && !read_only_ && !swapped_) {
    if (BTPage *m = ctx_->getMeta(e)) m->BeginWrite(e);
  }
  return kOk;
}

bool BTFile::HeaderFitsFile(Error *e) {
  BTPage *meta = ctx_->getMeta(e);
  if (!meta) {
    if (!e->Failed()) Fail(1, e);
    return false;
  }
  BTFileStat st;
  // A size the system cannot tell is not judged.
  if (cache_->PageFile()->Stat(&st) != 0) return true;
  const StrPtr file(full_path_.c_str());
  const int64_t size = st.size;
  const int64_t pages = size / page_size_;
  const int64_t last_word = meta->LastPageWord();
  const int64_t free_root = meta->FreeRoot();
  if (size % page_size_ != 0) {
    e->AddMessage(MsgBt::kPageSizeMismatch)
        .AddArg(file)
        .AddArgInt64(size)
        .AddArgInt64(page_size_);
  } else if (pages < 2) {
    e->AddMessage(MsgBt::kTooFewPages).AddArg(file).AddArgInt64(pages);
  } else if (last_word < 0 || last_word >= pages) {
    // Every page handed out was written before the header that counts it.
    e->AddMessage(MsgBt::kLastPageBeyond)
        .AddArg(file)
        .AddArgInt64(last_word)
        .AddArgInt64(pages - 1);
  } else if (free_root != 0 && (free_root < 2 || free_root >= pages)) {
    e->AddMessage(MsgBt::kFreeRootBeyond)
        .AddArg(file)
        .AddArgInt64(free_root)
        .AddArgInt64(pages - 1);
  } else {
    // The root never moves from page 1: a header whose page size is not the
    // file's finds something else there.
    int status;
    Error read;
    BTPageDesc *d = cache_->GetPage(1, &status, 0, &read);
    bool root = false;
    if (d && status == 0) {
      uint16_t kind;
      int64_t own;
      std::memcpy(&kind, d->Buffer() + 2, sizeof(kind));
      std::memcpy(&own, d->Buffer() + 16, sizeof(own));
      root = own == 1 && (kind == BTNode::kLeaf || kind == BTNode::kInternal);
    }
    if (d) cache_->Release(d);
    if (root) return true;
    if (status == BTPageCache::kPageNewer || status == BTPageCache::kPageTorn) {
      // Not damage the header shows: the read that needs the page says.
      return true;
    }
    e->AddMessage(MsgBt::kNoRoot).AddArg(file).AddArgInt64(page_size_);
  }
  Fail(1, e);
  return false;
}

int BTFile::EndOfWrite(Error *e) {
  int rc = ctx_->commit(e);
  if (cache_->HasDirtyPages()) {
    BTPage *meta = ctx_->getMeta(e);
    if (meta) meta->EndWrite();
    cache_->Flush(0, e);
    if (meta) meta->CommitGeneration();
  }
  return rc;
}

int BTFile::Unlock(Error *e) {
  if (!ctx_ || !cache_) return Usable(e) ? kOk : kFailed;
  if (ctx_->Status() != 0) {
    // The damage went back with the operation that met it. Whatever this
    // lock changed may be half a tree operation: it is dropped unwritten
    // (the owner word the first change wrote tells the next writer, as
    // after a writer that died), and the lock is let go so that no process
    // waits on it.
    write_locked_ = 0;
    DropCaches(0);
    return cache_->Unlock(e) ? kFailed : kOk;
  }
  DropCursors();
  if (write_locked_) {
    int rc = EndOfWrite(e);
    write_locked_ = 0;
    if (rc) return kFailed;
  }
  return cache_->Unlock(e) ? kFailed : kOk;
}

int BTFile::Reread(int wait_for_writer, Error *e) {
  if (!Usable(e)) return kFailed;
  int64_t before = MetaGeneration();
  DropCaches(0);
  for (BTFileCursor *entry = cursors_; entry; entry = entry->next_) {
    entry->needs_reseek_ = 1;
  }
  if (wait_for_writer && cache_->WaitForWriter(e)) return kFailed;
  BTPage *meta = ctx_->getMeta(e);
  if (!meta) return kFailed;
  if (meta->Generation() != before) return kOk;
  if (DebugLevel(kDebugDb) >= 1) {
    TunableTable::DebugPrint("reread fails to advance generation %lld\n",
                             static_cast<long long>(before));
  }
  return kNewer;
}

// --- BTFile: records ---

BTCursor *BTFile::MainCursor(Error *e) {
  if (!main_cursor_) main_cursor_ = new BTCursor(ctx_, e);
  return main_cursor_;
}

bool BTFile::WantsStoredKey(const BTKey &key) {
  return CaseMode::Get() == 1 || key.Folds();
}

int BTFile::Get(BTKey *key, BTData *data, Error *e) {
  if (e->Failed()) return kFailed;
  if (!Usable(e)) return kFailed;
  BTCursor *c = MainCursor(e);
  int s = c->find(key, 0, e);
  if (s) return s;
  if (e->Failed()) return kFailed;
  const BTPathEntry *at = c->LeafPosition();
  if (!at || at->relation_ != 0) return kNotFound;
  s = WantsStoredKey(*key) ? c->retrieveKeyData(1, key, data, e)
                           : c->retrieveData(1, data, e);
  return e->Failed() ? kFailed : s;
}

int BTFile::WriteCheck(Error *e) {
  if (!Usable(e)) return kFailed;
  if (read_only_ || swapped_) return kReadOnly;
  if (!write_locked_ || !cache_->PageFile()->Exclusive()) return kNoWriteLock;
  return kOk;
}

void BTFile::TellCursors() {
  for (BTFileCursor *entry = cursors_; entry; entry = entry->next_) {
    if (entry->cursor_) entry->cursor_->invalidate(main_cursor_);
    entry->needs_reseek_ = 1;
  }
}

int BTFile::Put(const BTKey &key, const BTData &data, Error *e) {
  if (e->Failed()) return kFailed;
  int rc = WriteCheck(e);
  if (rc) return rc;
  if (key.Size() > BTNode::InlineLimit(page_size_) - 12) return kKeyTooLong;
  BTCursor *c = MainCursor(e);
  int s = c->find(&key, 0, e);
  if (s) return s;
  if (e->Failed()) return kFailed;
  const BTPathEntry *at = c->LeafPosition();
  bool exists = at && at->relation_ == 0;
  c->insert(key, data, e);
  c->release();
  TellCursors();
  if (e->Failed()) return kFailed;
  return exists ? kReplaced : kOk;
}

int BTFile::Delete(const BTKey &key, BTKey *old_key, BTData *old_data,
                   Error *e) {
  if (e->Failed()) return kFailed;
  int rc = WriteCheck(e);
  if (rc) return rc;
  BTCursor *c = MainCursor(e);
  int s = c->find(&key, 0, e);
  if (s) return s;
  if (e->Failed()) return kFailed;
  const BTPathEntry *at = c->LeafPosition();
  if (!at || at->relation_ != 0) return kNotFound;
  if (old_data) {
    s = (old_key && WantsStoredKey(key))
            ? c->retrieveKeyData(1, old_key, old_data, e)
            : c->retrieveData(1, old_data, e);
    if (s || e->Failed()) return s ? s : kFailed;
  }
  for (BTFileCursor *entry = cursors_; entry; entry = entry->next_) {
    entry->deleted_here_ = entry->cursor_ && entry->cursor_->samePosition(c);
  }
  c->remove(e);
  c->release();
  for (BTFileCursor *entry = cursors_; entry; entry = entry->next_) {
    if (entry->cursor_) entry->cursor_->invalidate(c);
    if (entry->deleted_here_ && !e->Failed()) {
      entry->cursor_->find(&key, 0, e);
      entry->needs_reseek_ = 0;
    } else {
      entry->needs_reseek_ = 1;
    }
    entry->deleted_here_ = 0;
  }
  return e->Failed() ? kFailed : kOk;
}

// --- BTFile: cursor list and header words ---

BTFileCursor *BTFile::OpenCursor(Error *e, int forward_only) {
  if (!Usable(e)) return nullptr;
  BTFileCursor *entry = new BTFileCursor(this, forward_only != 0);
  if (!entry->Ready(e)) {
    delete entry;
    return nullptr;
  }
  BTFileCursor **tail = &cursors_;
  while (*tail) tail = &(*tail)->next_;
  *tail = entry;
  return entry;
}

int BTFile::CloseCursor(BTFileCursor *entry, Error *e) {
  for (BTFileCursor **at = &cursors_; *at; at = &(*at)->next_) {
    if (*at == entry) {
      *at = entry->next_;
      delete entry;
      return kOk;
    }
  }
  e->AddMessage(MsgBt::kInternalUsage);
  return kFailed;
}

void BTFile::SetCaseStamp(uint32_t value) {
  if (swapped_ || !ctx_ || !cache_) return;
  Error scratch;
  if (BTPage *meta = ctx_->getMeta(&scratch)) meta->SetCaseStamp(value);
  case_stamp_ = value;
}

bool BTFile::KeptChecksum(uint32_t *kept) {
  if (!read_only_ || swapped_ || shared_block_ || !ctx_ || !cache_ ||
      ctx_->Status() != 0 || !cache_->PageFile()->Locked()) {
    return false;
  }
  BTPage *meta = ctx_->peekMeta();
  if (!meta || !meta->ChecksumFlag()) return false;
  *kept = meta->ToggledBits();
  return true;
}

int BTFile::JudgeWholeRead(uint32_t read, Error *e) {
  uint32_t kept;
  if (!KeptChecksum(&kept) || read == kept) return kOk;
  char read_text[16], kept_text[16];
  std::snprintf(read_text, sizeof read_text, "0x%08X", read);
  std::snprintf(kept_text, sizeof kept_text, "0x%08X", kept);
  e->AddMessage(MsgBt::kChecksumMismatch)
      .AddArgText(full_path_.c_str())
      .AddArgText(read_text)
      .AddArgText(kept_text);
  Fail(1, e);
  return kFailed;
}

int64_t BTFile::MetaGeneration() {
  if (!ctx_ || !cache_) return 0;
  BTPage *meta = ctx_->peekMeta();
  return meta ? meta->Generation() : 0;
}

void BTFile::ResetStatistics() {
  if (cache_) cache_->ResetStatistics();
  if (ctx_) ctx_->clearStats();
}
