#include "librarian/lbrfile.h"

#include <memory>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/md5.h"
#include "foundation/pathsys.h"
#include "foundation/tunabletable.h"
#include "librarian/msglbr.h"

namespace {

// Writing retries the open this many times: another process may be
// removing the directory the revision goes into just then.
constexpr int kWriteOpenAttempts = 6;

constexpr FileTypeCode kGzipBinary = kFileTypeGzipOnDisk | kFileTypeBinary;

StrBuf WithSuffix(const StrPtr &path, const char *suffix) {
  StrBuf out(path);
  out.AppendText(suffix);
  return out;
}

}  // namespace

StrBuf LbrFile::RevisionPath(const StrPtr &lbr_file, const StrPtr &lbr_rev,
                             const char *suffix) {
  std::unique_ptr<PathSys> path(PathSys::New());
  path->JoinLocal(WithSuffix(lbr_file, ",d"), lbr_rev);
  StrBuf out(*path);
  out.AppendText(suffix);
  return out;
}

LbrFile::LbrFile(FileTypeCode type, const StrPtr &path, const StrPtr &lbr_file,
                 const StrPtr &lbr_rev)
    : Lbr(lbr_file, lbr_rev), file_(FileSys::NewByType(type)) {
  file_->SetPath(path);
}

LbrFile::~LbrFile() = default;

void LbrFile::Open(int mode, Error *e) {
  AddStat(kStatOpens, 1);
  if (e->Failed()) return;
  if (DebugLevel(kDebugLbr) >= 1) {
    TunableTable::DebugPrint("LbrFile Open: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  if (UsesCompressedIO()) file_->SetDigestSink(raw_digest_);
  raw_start_ = raw_digest_ ? raw_digest_->ByteCount() : 0;
  raw_drained_ = false;

  StrBuf kept;
  if (fold_case_) {
    kept = *file_->PathText();
    file_->FoldPathToLowerCase();
  }

  if (mode == kFileRead) {
    file_->SetMarker();
  } else if (!pending_) {
    pending_ = std::move(file_);
    file_.reset(FileSys::NewByType(pending_->Type()));
    file_->MarkTemporary();
    file_->TempNameBeside(*pending_->PathText());
    if (MD5 *sink = pending_->DigestSink()) {
      file_->SetDigestSink(sink);
      pending_->SetDigestSink(nullptr);
    }
  } else {
    // Writing again before Checkin rewrites the same temporary: a new one
    // would take the revision file's place in pending_ and be lost.
    file_->MarkTemporary();
  }
  file_->SetClosePermissions(kPermReadWrite);

  bool directory_failed = false;
  if (mode == kFileRead) {
    file_->MakeDirectories(*file_->PathText(), e);
    directory_failed = e->Failed();
    if (!directory_failed) file_->Open(kFileRead, e);
  } else {
    for (int attempt = 0; attempt < kWriteOpenAttempts; ++attempt) {
      e->Reset();
      file_->MakeDirectories(*file_->PathText(), e);
      directory_failed = e->Failed();
      if (directory_failed) continue;
      file_->Open(kFileWrite, e);
      if (!e->Failed()) break;
    }
  }
  if (directory_failed) return;

  if (mode == kFileRead && fold_case_ && e->Failed()) {
    // Both spellings may exist here: the lower-cased one wins, and when it
    // is there but unreadable that is the failure to report.
    if (file_->QueryStatus() & kFileExists) return;
    e->Reset();
    file_->SetPath(kept);
    file_->Open(kFileRead, e);
  }
  if (e->Failed()) {
    e->AddMessage(MsgLbr::kOpenFailed).AddArg(lbr_file_).AddArg(lbr_rev_);
  }
  is_open_ = e->Failed() ? 0 : 1;
}

void LbrFile::Write(const char *data, int length, Error *e) {
  AddStat(kStatWrites, 1);
  file_->Write(data, length, e);
  if (!e->Failed() && length > 0) {
    AddStat(kStatWriteBytes, static_cast<uint64_t>(length));
  }
}

int LbrFile::Read(char *buffer, int size, Error *e) {
  AddStat(kStatReads, 1);
  const int64_t n = file_->Read(buffer, size, e);
  if (e->Failed()) return -1;
  if (n > 0) AddStat(kStatReadBytes, static_cast<uint64_t>(n));
  if (n == 0) DigestUnreadBytes(e);
  return e->Failed() ? -1 : static_cast<int>(n);
}

void LbrFile::DigestUnreadBytes(Error *e) {
  // The inflater stops at the end of the deflate data, so the trailer (or
  // all of it that lies past the last block read) never reaches the sink.
  if (!raw_digest_ || raw_drained_ ||
      (file_->Type() & kFileTypeCompressMask) != kFileTypeGzipOnDisk) {
    return;
  }
  raw_drained_ = true;
  std::unique_ptr<FileSys> rest(FileSys::NewByType(kFileTypeBinary));
  rest->SetPath(*file_->PathText());
  rest->Open(kFileRead, e);
  if (e->Failed()) return;
  rest->Seek(static_cast<int64_t>(raw_digest_->ByteCount() - raw_start_), e);
  const int size = LbrBufferSize();
  std::unique_ptr<char[]> block(new char[size]);
  while (!e->Failed()) {
    const int64_t got = rest->Read(block.get(), size, e);
    if (got <= 0) break;
    raw_digest_->AddBytes(block.get(), static_cast<uint64_t>(got));
  }
  rest->Close(e);
}

void LbrFile::Close(Error *e) {
  AddStat(kStatCloses, 1);
  if (pending_) file_->UnmarkTemporary();
  file_->Close(e);
  // A temporary whose bytes did not all reach it (a write or the close
  // itself failed) is no revision: it goes with the librarian, as one never
  // closed does, instead of staying beside the archive.
  if (pending_ && e->Failed()) file_->MarkTemporary();
  is_open_ = 0;
}

bool LbrFile::Exists() {
  AddStat(kStatExists, 1);
  if (fold_case_) {
    const StrBuf kept(*file_->PathText());
    file_->FoldPathToLowerCase();
    const bool lower_exists = file_->QueryStatus() & kFileExists;
    file_->SetPath(kept);
    if (lower_exists) return true;
  }
  return file_->QueryStatus() & kFileExists;
}

int64_t LbrFile::GetModTime(Error *e) {
  (void)e;
  AddStat(kStatModTimes, 1);
  return file_->ModTime();
}

void LbrFile::SetModTime(int64_t seconds) { file_->SetPendingModTime(seconds); }

void LbrFile::Checkin(Error *e) {
  AddStat(kStatCheckins, 1);
  if (is_open_) {
    e->AddMessage(MsgLbr::kAlreadyOpen).AddArg(lbr_file_);
    return;
  }
  if (!pending_) return;
  file_->Rename(pending_.get(), e);
  if (e->Failed()) {
    // Never to become the revision: the temporary goes with the librarian.
    file_->MarkTemporary();
    return;
  }
  // The temporary's name is gone: from here on the librarian is the
  // revision, so reading, sizing or deleting it through this object reaches
  // what was committed, and another write starts a new temporary.
  file_ = std::move(pending_);
}

void LbrFile::Delete(Error *e) {
  AddStat(kStatDeletes, 1);
  std::unique_ptr<FileSys> map;
  if (CanChunk()) {
    std::unique_ptr<StrBuf> name(MapFileName());
    map.reset(FileSys::NewByType(kFileTypeBinary));
    map->SetPath(*name);
  }
  if (fold_case_ && !(file_->QueryStatus() & kFileExists)) {
    file_->FoldPathToLowerCase();
    if (map) map->FoldPathToLowerCase();
  }
  file_->Remove(e);
  // The map object's own status, so that a lower-cased map is seen too.
  if (map && (map->QueryStatus() & kFileExists)) map->Remove(e);
  file_->RemoveEmptyParents(*file_->PathText(), e);

  if (pending_) {
    Error separate;
    pending_->Remove(&separate);
    pending_->RemoveEmptyParents(*pending_->PathText(), &separate);
    if (!separate.Failed()) {
      e->Reset();
    } else {
      *e = separate;
    }
  }
}

const StrPtr *LbrFile::GetFilePath() {
  return pending_ ? pending_->PathText() : file_->PathText();
}

int64_t LbrFile::GetSize(Error *e) {
  (void)e;
  return pending_ ? pending_->Size() : file_->Size();
}

void LbrFile::SetRawDigest(MD5 *digest) {
  if (UsesCompressedIO()) raw_digest_ = digest;
}

// --- The kinds ---

LbrBinary::LbrBinary(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : LbrFile(kFileTypeBinary, RevisionPath(lbr_file, lbr_rev, ""), lbr_file,
              lbr_rev) {}

void LbrBinary::Seek(int64_t offset, Error *e) { file_->Seek(offset, e); }

LbrCompress::LbrCompress(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : LbrFile(kGzipBinary, RevisionPath(lbr_file, lbr_rev, ".gz"), lbr_file,
              lbr_rev) {}

LbrUncompress::LbrUncompress(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : LbrFile(kFileTypeBinary, RevisionPath(lbr_file, lbr_rev, ".gz"),
              lbr_file, lbr_rev) {}

LbrTempobj::LbrTempobj(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : LbrFile(kFileTypeBinary, WithSuffix(lbr_file, ",t"), lbr_file,
              lbr_rev) {
  // A missing object is the usual case here; the error says nothing.
  Error ignored;
  file_->SetPermissions(kPermReadWrite, &ignored);
}

LbrCompTempobj::LbrCompTempobj(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : LbrFile(kGzipBinary, WithSuffix(lbr_file, ".gz"), lbr_file, lbr_rev) {}

LbrGraphPackRaw::LbrGraphPackRaw(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : LbrFile(kFileTypeBinary, lbr_file, lbr_file, lbr_rev) {}

// --- Purged revisions ---

LbrPurged::LbrPurged(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : Lbr(lbr_file, lbr_rev) {}

void LbrPurged::Open(int mode, Error *e) {
  (void)mode;
  AddStat(kStatOpens, 1);
  e->AddMessage(MsgLbr::kRevisionPurged).AddArg(lbr_rev_).AddArg(lbr_file_);
}

void LbrPurged::Write(const char *data, int length, Error *e) {
  (void)data, (void)length, (void)e;
  AddStat(kStatWrites, 1);
}

int LbrPurged::Read(char *buffer, int size, Error *e) {
  (void)buffer, (void)size, (void)e;
  AddStat(kStatReads, 1);
  return 0;
}

void LbrPurged::Close(Error *e) {
  (void)e;
  AddStat(kStatCloses, 1);
  is_open_ = 0;
}

bool LbrPurged::Exists() {
  AddStat(kStatExists, 1);
  return false;
}

void LbrPurged::Checkin(Error *e) {
  (void)e;
  AddStat(kStatCheckins, 1);
}

void LbrPurged::Delete(Error *e) {
  (void)e;
  AddStat(kStatDeletes, 1);
}
