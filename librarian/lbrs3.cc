/*
 * Wraps a local librarian so that its archive lives in an object store. Each LbrS3 works out its
 * object key once in the constructor, takes a client from the process-wide factory and owns a lock
 * guard for that key. It also keeps the headers from the last successful status query. A read runs
 * Open(0), then MaybeDownload, then the inner Open and Read, then Close, which removes the fetched
 * copy unless it is kept. A write runs Open(1), then the inner Write, then Checkin, which uploads
 * the new archive and removes the local file. Fetching and removing the local copy happen under
 * the key lock held exclusive, and reading it happens under the lock held shared.
 */
#include "librarian/lbrs3.h"

#include <memory>
#include <string_view>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/md5.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "librarian/msgs3.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"

namespace {

// MaybeDownload gives up after this many rounds of losing the local copy
// between its exclusive and its shared lock.
constexpr int kDownloadAttempts = 10;

// Every key lock is taken under this one entity; the lock's own name comes from the key's digest.
const StrPtr kS3Lock("s3lk");

// The build's client: it reaches no service.
class NoS3Client : public S3Client {
 public:
  // Each transfer fails through Fail, so with this client any download, upload, status query or
  // object delete reports an error.
  bool Upload(const StrPtr &, FileSys *, Error *e) override { return Fail(e); }
  bool Download(const StrPtr &, FileSys *, Error *e) override {
    return Fail(e);
  }
  bool Stat(const StrPtr &, StrBufDict *, Error *e) override { return Fail(e); }
  bool Delete(const StrPtr &, Error *e) override { return Fail(e); }

 private:
  // Adds the no-client message to e and returns false, which is the failure result of every
  // S3Client call.
  static bool Fail(Error *e) {
    e->AddMessage(MsgS3::kNoClient);
    return false;
  }
};

// Null selects NoS3Client. A wrapper asks for its client only in its constructor, so the factory
// must be set before wrappers are built.
S3ClientFactory client_factory = nullptr;

// Returns a new file object of the given type pointing at path; the caller owns it, and nothing is
// opened.
std::unique_ptr<FileSys> FileAt(const StrPtr &path, FileTypeCode type) {
  std::unique_ptr<FileSys> f(FileSys::NewByType(type));
  f->SetPath(path);
  return f;
}

// A null path gives false, so callers can pass inner_->GetFilePath() unchecked.
bool FileExistsAt(const StrPtr *path) {
  return path && (FileAt(*path, kFileTypeBinary)->QueryStatus() & kFileExists);
}

}  // namespace

void SetS3ClientFactory(S3ClientFactory factory) { client_factory = factory; }

// The caller owns the returned client; LbrS3 keeps it in client_.
S3Client *NewS3Client(const S3Settings &settings) {
  if (client_factory) return client_factory(settings);
  return new NoS3Client;
}

// --- ArchiveLockGuard ---

ArchiveLockGuard::ArchiveLockGuard(const ServerEnvironment *env,
                                   const StrPtr &key)
    : key_(key) {
  // With no environment, locks_ stays null and Lock and Release do nothing.
  if (env) locks_ = std::make_unique<ServerLocks>(env);
  // The lock name is the hex MD5 of the key, so two wrappers on the same key share one lock
  // whatever characters the key holds.
  MD5 md5;
  md5.AddText(key);
  md5.FinishHex(&name_);
}

// Drops any held lock and discards the unlock error, so a wrapper never leaves its key locked
// behind it.
ArchiveLockGuard::~ArchiveLockGuard() {
  Error ignored;
  Release(&ignored);
}

void ArchiveLockGuard::Lock(bool exclusive, Error *e) {
  if (!locks_) return;
  // Mode 1 asks for the lock exclusive and 0 asks for it shared; the key is passed along as the
  // lock's content.
  locks_->LockEntity(kS3Lock, name_, exclusive ? 1 : 0, &key_, e);
  // held_ records the mode only after a successful lock, so a failed lock is never unlocked later.
  if (!e->Failed()) held_ = exclusive ? 2 : 1;
}

void ArchiveLockGuard::Release(Error *e) {
  // Only a held lock is released, so a second Release does nothing.
  if (!locks_ || !held_) return;
  // held_ is cleared before the unlock, so a failed unlock is not tried again by the destructor.
  held_ = 0;
  locks_->Unlock(kS3Lock, name_, 0, e);
}

// --- The wrapper ---

void LbrS3::NormalisePath(const StrPtr &inner_path, const StrPtr &unmapped,
                          bool fold_case, bool unicode, StrBuf *key) {
  // Works on a copy of the path. Backslashes become '/', so Windows-style inner paths can match
  // the unmapped name and every key uses one separator.
  StrBuf path(inner_path);
  char *p = path.Data();
  for (uint32_t i = 0; i < path.Length(); ++i) {
    if (p[i] == '\\') p[i] = '/';
  }
  if (!unmapped.IsEmpty()) {
    // The unmapped name goes through a file object so that it can be case-folded like other paths
    // when fold_case is set.
    std::unique_ptr<FileSys> folded = FileAt(unmapped, kFileTypeBinary);
    if (fold_case) folded->FoldPathToLowerCase();
    StrPtr name(*folded->PathText());
    if (DebugLevel(kDebugS3) >= 1) {
      TunableTable::DebugPrint("NormalisePath case %d new unmap %s\n",
                               fold_case ? 1 : 0, name.Text());
    }
    // Leading slashes of the unmapped name are skipped, so for "//depot/x" the search is for
    // "depot/x".
    uint32_t skip = 0;
    while (skip < name.Length() && name[skip] == '/') ++skip;
    const StrPtr tail(name.Text() + skip, name.Length() - skip);
    const std::string_view haystack(path.Text(), path.Length());
    const size_t at =
        tail.IsEmpty()
            ? std::string_view::npos
            : haystack.find(std::string_view(tail.Text(), tail.Length()));
    // The prefix is cut only when the name is found after position 0. No match, a match at the
    // start or an empty name keeps the whole path as the key. Example: "C:\r\depot\x,v" with
    // unmapped "//depot/x" becomes "C:/r/depot/x,v", the match is at 5, and the key is
    // "depot/x,v".
    if (at != std::string_view::npos && at > 0) {
      const StrBuf cut(
          StrPtr(path.Text() + at, path.Length() - static_cast<uint32_t>(at)));
      path.Set(cut);
    }
  }
  // In unicode mode the bytes are taken as UTF-8 already and are used unchanged.
  if (unicode) {
    key->Set(path);
    return;
  }
  // Without unicode the path's bytes are ISO-8859-1 characters.
  key->Clear();
  for (uint32_t i = 0; i < path.Length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // ASCII bytes are kept as they are. Each byte from 0x80 up becomes two bytes: 0xC0 plus its
    // top two bits, then 0x80 plus its low six bits. Example: 0xE9 gives 0xC3 0xA9.
    if (c < 0x80) {
      key->AppendChar(static_cast<char>(c));
    } else {
      key->AppendChar(static_cast<char>(0xC0 | (c >> 6)));
      key->AppendChar(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  key->NulTerminate();
}

LbrS3::LbrS3(Lbr *inner, const S3Settings &settings,
             const ServerEnvironment *env)
    : Lbr(inner->GetLbrFile(), inner->GetLbrRev()),
      inner_(inner),
      settings_(settings),
      client_(NewS3Client(settings)),
      debug_level_(DebugLevel(kDebugS3)) {
  // The inner librarian's type and unmapped name are copied so that IsRcs and NormalisePath need
  // not ask inner_ again.
  lbr_type_ = inner->GetLbrType();
  unmapped_file_ = inner->GetUnmappedFile();
  fold_case_ = CaseMode::Get() == 1 ? 1 : 0;
  // Fallback mode keeps local copies for good. Otherwise keep_local_ can still become true in
  // MaybeDownload when a copy was already there.
  keep_local_ = settings.mode == S3Settings::kFallback;
  const StrPtr *inner_path = inner_->GetFilePath();
  // An inner librarian without a path gives an empty raw path, and so an empty key.
  const StrBuf raw(inner_path ? *inner_path : StrPtr(""));
  if (debug_level_ >= 1) {
    TunableTable::DebugPrint("S3 NormalisePath %s unmap %s\n", raw.Text(),
                             unmapped_file_.Text());
  }
  NormalisePath(raw, unmapped_file_, fold_case_ != 0,
                env ? env->unicode != 0 : false, &object_key_);
  if (debug_level_ >= 1) {
    TunableTable::DebugPrint("LbrS3: %s rawpath %s\n", object_key_.Text(),
                             raw.Text());
  }
  // The guard is built after the key because its lock name is derived from object_key_.
  key_lock_ = std::make_unique<ArchiveLockGuard>(env, object_key_);
}

// Only traces here; inner_, client_ and the guard go with their unique_ptrs, and the guard's
// destructor releases any held lock.
LbrS3::~LbrS3() { Trace("Deconstruct S3 %s\n", object_key_); }

void LbrS3::Trace(const char *format, const StrPtr &arg) {
  if (debug_level_ >= 1) TunableTable::DebugPrint(format, arg.Text());
}

// For RCS archives the file is checked on disk directly; other types ask the inner librarian.
bool LbrS3::LocalExists() {
  if (IsRcs()) return FileExistsAt(inner_->GetFilePath());
  return inner_->Exists();
}

bool LbrS3::StatObject(Error *e) {
  AddStat(kStatS3Stats, 1);
  // Each query starts from empty headers, and they are dropped on failure. A non-null headers_
  // therefore always holds a successful stat, which Exists, GetModTime and GetSize reuse until
  // Open, Checkin, Delete or CopyFrom reset it.
  headers_ = std::make_unique<StrBufDict>();
  if (client_->Stat(object_key_, headers_.get(), e)) return true;
  headers_.reset();
  return false;
}

void LbrS3::Download(Error *e) {
  Trace("S3 Download %s\n", object_key_);
  const StrPtr *path = inner_->GetFilePath();
  // Without an inner path there is nowhere to write, and nothing is reported.
  if (!path) return;
  const StrBuf target_path(*path);
  std::unique_ptr<FileSys> target = FileAt(target_path, kFileTypeBinary);
  // Missing parent directories are made first so that the temporary file can be created beside the
  // target.
  target->MakeDirectories(target_path, e);
  if (e->Failed()) return;
  // The object goes into a temporary file beside the target and is renamed over it only after a
  // complete, closed download, so the archive path never holds part of an object.
  std::unique_ptr<FileSys> temp = FileAt(target_path, kFileTypeBinary);
  temp->MarkTemporary();
  temp->TempNameBeside(target_path);
  temp->Open(kFileWrite, e);
  if (e->Failed()) return;
  AddStat(kStatS3Downloads, 1);
  if (!client_->Download(object_key_, temp.get(), e)) {
    // The key is added after the client's own message to name the object.
    e->AddMessage(MsgS3::kDownloadFailed).AddArg(object_key_);
    return;
  }
  temp->Close(e);
  if (!e->Failed()) temp->Rename(target.get(), e);
}

bool LbrS3::UploadFile(const StrPtr *path, const MessageId &failed, Error *e) {
  AddStat(kStatS3Uploads, 1);
  // A null path becomes an empty one; its open then fails and is reported with the failed message.
  std::unique_ptr<FileSys> local =
      FileAt(path ? *path : StrPtr(""), kFileTypeBinary);
  local->Open(kFileRead, e);
  bool done = false;
  if (!e->Failed()) done = client_->Upload(object_key_, local.get(), e);
  // The file is closed whether or not the open or the upload succeeded. Any earlier failure,
  // including a failed open, gets the caller's failed message with the key.
  local->Close(e);
  if (!done) e->AddMessage(failed).AddArg(object_key_);
  return done;
}

void LbrS3::Upload(Error *e) {
  Trace("S3 Upload: %s\n", object_key_);
  UploadFile(inner_->GetFilePath(), MsgS3::kUploadFailed, e);
  // The retries the client needed for this upload are added to the statistics.
  const int retries = client_->UploadRetries();
  if (retries > 0) AddStat(kStatS3Retries, static_cast<uint64_t>(retries));
}

void LbrS3::MaybeDownload(Error *e) {
  Trace("S3 MaybeDownload: %s\n", object_key_);
  // Each round takes the exclusive lock, fetches the file if it is missing, then drops to shared
  // and checks the file still exists. The switch is a release followed by a lock, so another
  // process may remove the copy in that gap. On success it returns holding the shared lock; after
  // kDownloadAttempts lost rounds it fails with the lock-loop message.
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    key_lock_->Lock(true, e);
    if (e->Failed()) {
      if (debug_level_ >= 1) {
        TunableTable::DebugPrint(
            "S3 MaybeDownload failed to get exclusive lock\n");
      }
      return;
    }
    // A copy that was already there is marked keep_local_, so Close and Checkin leave it alone.
    // Lock errors in this branch go into a separate Error and only lead to another round.
    if (LocalExists()) {
      Error local;
      key_lock_->Release(&local);
      if (!local.Failed()) key_lock_->Lock(false, &local);
      if (!local.Failed() && FileExistsAt(inner_->GetFilePath())) {
        keep_local_ = true;
        return;
      }
    } else {
      // A failed download ends the loop with the exclusive lock still held; Close or the guard's
      // destructor releases it.
      Download(e);
      if (e->Failed()) return;
      key_lock_->Release(e);
      if (!e->Failed()) key_lock_->Lock(false, e);
      if (!e->Failed() && FileExistsAt(inner_->GetFilePath())) return;
    }
    // The file vanished during the switch, so the shared lock is released and the next round
    // starts.
    if (!e->Failed()) key_lock_->Release(e);
    if (e->Failed()) return;
  }
  e->AddMessage(MsgS3::kLockLoop);
}

void LbrS3::DeleteLocal() {
  Trace("S3 DeleteLocal %s\n", object_key_);
  // Removes the local copy under the exclusive lock, reached by releasing and locking again. All
  // errors stay in separate, so this cleanup never fails the caller. It returns still holding the
  // exclusive lock, which Close or the guard's destructor drops.
  Error separate;
  key_lock_->Release(&separate);
  if (!separate.Failed()) key_lock_->Lock(true, &separate);
  if (separate.Failed()) return;
  AddStat(kStatDeletes, 1);
  const StrPtr *path = inner_->GetFilePath();
  if (FileExistsAt(path)) FileAt(*path, kFileTypeBinary)->Remove(&separate);
}

void LbrS3::Open(int mode, Error *e) {
  Trace("S3 Open %s mode", object_key_);
  if (debug_level_ >= 1) TunableTable::DebugPrint(" %d\n", mode);
  headers_.reset();
  open_mode_ = mode;
  // Mode 0 reads, and a local copy is made sure of first. Mode 1 writes a new local file for
  // Checkin to upload, with no download. Any other mode is refused before the inner librarian is
  // touched.
  if (mode == 0) {
    MaybeDownload(e);
  } else if (mode != 1) {
    e->AddMessage(MsgS3::kOpenMode);
    return;
  }
  // This is reached even when MaybeDownload failed. e then stays failed, is_open_ becomes 0, and
  // the copy is removed unless it is kept.
  inner_->Open(mode, e);
  is_open_ = e->Failed() ? 0 : 1;
  if (e->Failed() && !keep_local_) DeleteLocal();
}

void LbrS3::Write(const char *data, int length, Error *e) {
  inner_->Write(data, length, e);
}

int LbrS3::Read(char *buffer, int size, Error *e) {
  return inner_->Read(buffer, size, e);
}

void LbrS3::Close(Error *e) {
  Trace("S3 Close: %s\n", object_key_);
  inner_->Close(e);
  is_open_ = 0;
  // Only a copy opened for reading is removed; a written file stays for Checkin. The key lock is
  // released either way.
  if (open_mode_ == 0 && !keep_local_) DeleteLocal();
  Error ignored;
  key_lock_->Release(&ignored);
}

bool LbrS3::Exists() {
  Trace("S3 Exists: %s\n", object_key_);
  // A local copy or cached headers answer without a request. Otherwise a fresh stat decides, and
  // its errors are not passed on, since a missing object is an ordinary false.
  if (inner_->Exists() || headers_) return true;
  Error separate;
  return StatObject(&separate);
}

int64_t LbrS3::GetModTime(Error *e) {
  // A local copy takes priority over the object's headers.
  if (inner_->Exists()) return inner_->GetModTime(e);
  if (!headers_ && !StatObject(e)) {
    e->AddMessage(MsgS3::kStatFailed).AddArg(object_key_);
    return 0;
  }
  const StrPtr *when = headers_->Lookup(StrPtr("last-modified"));
  if (!when) return 0;
  // last-modified may be plain seconds or a mail-format date; a missing header gives 0.
  if (IsNumericText(*when, false)) return ParseInt64(when->Text());
  int64_t seconds = 0;
  Timestamp::ParseMailDate(&seconds, when->Text(), e);
  return seconds;
}

int64_t LbrS3::GetSize(Error *e) {
  if (inner_->Exists()) return inner_->GetSize(e);
  if (!headers_ && !StatObject(e)) {
    e->AddMessage(MsgS3::kStatFailed).AddArg(object_key_);
    return 0;
  }
  const StrPtr *length = headers_->Lookup(StrPtr("content-length"));
  // A missing content-length gives -1, unlike a failed stat, which gives 0 with an error.
  return length ? ParseInt64(length->Text()) : -1;
}

void LbrS3::SetModTime(int64_t seconds) {
  // Only a local copy can take the new time; the object in the bucket is not touched.
  if (inner_->Exists()) inner_->SetModTime(seconds);
}

const StrPtr *LbrS3::GetFilePath() { return inner_->GetFilePath(); }

void LbrS3::FoldCase() {
  inner_->FoldCase();
  fold_case_ = 1;
}

void LbrS3::Checkin(Error *e) {
  Trace("S3 Checkin: %s\n", object_key_);
  headers_.reset();
  // For RCS the whole check-in runs under the exclusive lock. A failed stat means there is no
  // object yet and nothing to fetch.
  if (IsRcs()) {
    key_lock_->Lock(true, e);
    Error separate;
    // The archive must be current before a revision goes into it.
    if (!e->Failed() && StatObject(&separate)) Download(e);
  }
  // uploaded stays false on any failure, so a local file that did not reach the bucket is never
  // deleted.
  bool uploaded = false;
  if (!e->Failed()) {
    inner_->Checkin(e);
    if (!e->Failed()) {
      Upload(e);
      uploaded = !e->Failed();
    }
  }
  // Only RCS took the lock in this method, so only RCS releases it here.
  if (IsRcs()) {
    Error ignored;
    key_lock_->Release(&ignored);
  }
  if (!keep_local_ && uploaded) DeleteLocal();
}

void LbrS3::Delete(Error *e) {
  Trace("S3 Delete: %s\n", object_key_);
  headers_.reset();
  Error local;
  // For RCS, deleting a revision rewrites the archive. The archive is fetched and the inner delete
  // runs; if the file survives with other revisions, it is uploaded back instead of the object
  // being deleted.
  if (IsRcs()) {
    MaybeDownload(&local);
    if (local.Failed()) return;
    // Inner delete errors stay in local; whether the file remains decides the next step.
    inner_->Delete(&local);
    if (FileExistsAt(inner_->GetFilePath())) {
      Upload(e);
      if (!e->Failed() && !keep_local_) DeleteLocal();
      return;
    }
  } else {
    inner_->Delete(&local);
  }
  // Reached when an RCS archive is gone locally, or for any other type: the object itself is
  // deleted.
  AddStat(kStatS3Deletes, 1);
  if (!client_->Delete(object_key_, e)) {
    e->AddMessage(MsgS3::kDeleteFailed).AddArg(object_key_);
  }
}

void LbrS3::CopyFrom(Lbr *source, Error *e) {
  Trace("S3 Copy: %s\n", object_key_);
  headers_.reset();
  const int type = source->GetLbrType();
  // Only a source of the same type, and one of the four whole-file types, is copied as a file to
  // the new key; everything else goes through the base class.
  if (type != lbr_type_ || (type != kBinary && type != kCompress &&
                            type != kUncompress && type != kGraphPackRaw)) {
    Lbr::CopyFrom(source, e);
    return;
  }
  // The cast rests on the site check. A source in the object store may have no local copy, so it
  // is fetched first.
  LbrS3 *s3 = source->GetArchiveSite() == kSiteObjectStore
                  ? static_cast<LbrS3 *>(source)
                  : nullptr;
  if (s3) {
    s3->MaybeDownload(e);
    if (e->Failed()) return;
  }
  // The source's local file is uploaded to this wrapper's key; in fallback mode the inner
  // librarian also gets a local copy.
  UploadFile(source->GetFilePath(), MsgS3::kCopyFailed, e);
  if (settings_.mode == S3Settings::kFallback && !e->Failed()) {
    inner_->CopyFrom(source, e);
  }
  // The source's fetched copy is removed unless it is kept, even after a failed upload.
  if (s3 && !s3->keep_local_) s3->DeleteLocal();
}
