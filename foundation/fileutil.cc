// The file utilities shared by every kind of file object: disk space, lock
// files, temporary names, the byte-range lock on a raw handle, digests of the
// contents, whole-file copies and loads.
#include "foundation/fileutil.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "foundation/digest.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "foundation/md5.h"
#include "foundation/msgfileutil.h"
#include "foundation/pathsys.h"
#include "foundation/settingsstore.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "foundation/volumespace.h"
#include "platform/filelock.h"
#include "platform/nativefile.h"
#include "platform/volume.h"

namespace {

// The lock-file object's type word: binary, exclusive create.
constexpr FileTypeCode kLockFileType = kFileTypeBinary | kFileTypeExclusive;
// Names tried in the temporary directory.
constexpr int kTempDirTries = 10;
// The chunk of the digest reads.
constexpr int kDigestChunk = 4096;

thread_local uint32_t t_temp_counter = 0;

void SleepSeconds(int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void AppendLowerHex(const unsigned char *bytes, int n, StrBuf *out) {
  static const char kDigits[] = "0123456789abcdef";
  char *to = out->Alloc(static_cast<uint32_t>(2 * n));
  for (int i = 0; i < n; ++i) {
    to[2 * i] = kDigits[bytes[i] >> 4];
    to[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  out->NulTerminate();
}

// The header of a content digest: "blob ", the decimal length, a NUL.
void AddBlobHeader(Sha1Hash *sha, int64_t length) {
  StrBuf header("blob ");
  header.AppendInt64(length);
  header.AppendChar('\0');
  sha->Add(header);
}

// Reads file (open) to its end in digest chunks, handing each chunk to
// consume; stops at the end or at a failure.
template <typename Consume>
void ReadChunks(FileSys *file, Error *e, Consume consume) {
  char chunk[kDigestChunk];
  for (;;) {
    const int64_t n = file->Read(chunk, sizeof(chunk), e);
    if (n <= 0 || e->Failed()) return;
    consume(chunk, n);
  }
}

// The path made absolute against the current directory, with its "." and
// ".." components resolved by text, as the system's full-path function does.
bool FullPath(const StrPtr &path, int charset, StrBuf *out) {
  StrBuf joined;
  if (path.Length() > 0 && path[0] == '/') {
    joined = path;
  } else {
    StrBuf cwd;
    HostInfo::CurrentDir(&cwd);
    if (cwd.IsEmpty()) return false;
    std::unique_ptr<PathSys> p(PathSys::New());
    p->SetCharacterSet(charset);
    p->JoinLocal(cwd, path);
    joined = *p;
  }

  // Components between separators; ".." drops the last kept one.
  StrBuf result("/");
  const char *s = joined.Text();
  const uint32_t n = joined.Length();
  uint32_t i = 0;
  while (i < n) {
    while (i < n && s[i] == '/') ++i;
    uint32_t j = i;
    while (j < n && s[j] != '/') ++j;
    const StrPtr part(s + i, j - i);
    if (part.Length() == 0 || (part.Length() == 1 && part[0] == '.')) {
      // nothing
    } else if (part.Length() == 2 && part[0] == '.' && part[1] == '.') {
      uint32_t len = result.Length();
      if (len > 1) {
        --len;  // the separator after the last component
        while (len > 1 && result[len - 1] != '/') --len;
        result.SetLength(len);
        result.NulTerminate();
      }
    } else {
      result.AppendStr(part);
      result.AppendText("/");
    }
    i = j;
  }
  // A path that named a directory by its final separator keeps it; any
  // other loses the separator added after its last component.
  if (result.Length() > 1 && !(n > 0 && s[n - 1] == '/')) {
    result.SetLength(result.Length() - 1);
    result.NulTerminate();
  }
  *out = result;
  return true;
}

}  // namespace

// --- Free helpers ---

int RandomInRange(int low, int high) {
  const int64_t span = static_cast<int64_t>(high) - low + 1;
  if (span <= 0) return low;
  uint32_t value = 0;
  ssize_t got;
  do {
    got = ::getrandom(&value, sizeof(value), 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof(value))) {
    std::random_device device;
    value = device();
  }
  return static_cast<int>(low + static_cast<int64_t>(value / 4) % span);
}

// The step is drawn from the whole range of names, not a short one: a name
// that others can foresee is one they can take first.
void FormatTempFileName(char *buffer, size_t size) {
  int64_t max = TunableTable::Value(kTunFilesysMaxtmp);
  if (max < 1) max = 1;
  if (max > INT32_MAX) max = INT32_MAX;
  const int64_t n =
      (RandomInRange(1, static_cast<int>(max)) + int64_t{t_temp_counter}) %
      max;
  t_temp_counter = static_cast<uint32_t>(n);
  std::snprintf(buffer, size, "t%dt%dt%d.tmp", CurrentProcessId(),
                CurrentThreadId(), static_cast<int>(n));
}

int LockFileWithWait(int handle, int mode, LockWaitCallback callback,
                     void *context) {
  return platform::LockFileByte(handle, mode,
                                TunableTable::Value(kTunFilesysLocktimeout),
                                callback, context);
}

int32_t CurrentThreadId() { return static_cast<int32_t>(::gettid()); }

int32_t CurrentProcessId() { return static_cast<int32_t>(::getpid()); }

// --- Disk space ---

void FileSys::QueryDiskSpace(VolumeSpace *space, Error *e) {
  space->fs_type = "unknown";
  space->mount_point = "unknown";

  StrBuf full;
  if (!FullPath(path_, path_charset_, &full)) {
    AddSystemError(e, "GetFullPathName", path_.Text());
    return;
  }
  // Cut after the directory part (a path that ends in a separator is all
  // directory).
  uint32_t cut = full.Length();
  while (cut > 0 && full[cut - 1] != '/') --cut;
  full.SetLength(cut > 0 ? cut : full.Length());
  full.NulTerminate();
  SetPath(full);

  std::unique_ptr<PathSys> dir(PathSys::New());
  dir->SetCharacterSet(path_charset_);
  dir->AssignStr(full);
  while (!(QueryStatus() & kFileExists)) {
    if (!dir->StepToParent()) break;
    SetPath(*dir);
  }

  std::string final_path;
  if (platform::VolumeFinalPath(path_.Text(), &final_path) != 0) {
    AddSystemError(e, "CreateFile", path_.Text());
    return;
  }
  SetPath(StrPtr(final_path.c_str(), static_cast<uint32_t>(final_path.size())));

  int64_t free_bytes = 0;
  int64_t total_bytes = 0;
  if (platform::VolumeFreeSpace(path_.Text(), &free_bytes, &total_bytes) != 0) {
    AddSystemError(e, "GetDiskFreeSpaceEx", path_.Text());
    return;
  }
  space->free_bytes = free_bytes;
  space->total_bytes = total_bytes;
  space->block_size = -1;

  std::string mount_point;
  std::string fs_type;
  if (platform::VolumeMountEntry(final_path, &mount_point, &fs_type) != 0) {
    AddSystemError(e, "GetVolumeInformation", path_.Text());
    return;
  }
  space->fs_type = fs_type.c_str();
  // Mount points are kept as the system spells them: names on this system
  // differ by case.
  space->mount_point = mount_point.c_str();

  space->used_bytes = total_bytes - free_bytes;
  if (total_bytes < 1) {
    space->percent_used = 100;
  } else {
    space->percent_used = static_cast<int32_t>(
        static_cast<__int128>(100) * (total_bytes - free_bytes) / total_bytes);
  }
}

// --- Lock files ---

FileSys *FileSys::AcquireLockFile(Error *e) {
  Error local;
  if (!e) e = &local;
  StrBuf lock_path(path_);
  lock_path.AppendText(".lck");
  std::unique_ptr<FileSys> lock(NewByType(kLockFileType));
  lock->SetPathCharSet(path_charset_);
  lock->SetPath(lock_path);

  const int tries = TunableTable::Value(kTunFilesysLocktry);
  const int delay = TunableTable::Value(kTunFilesysLockdelay);
  for (int attempt = 0; attempt < tries - 1; ++attempt) {
    const int64_t modified = lock->ModTime();
    if (modified > 0) {
      if (Timestamp::CurrentSeconds() - modified <= delay) {
        SleepSeconds(1);
        continue;
      }
      // Stale: its owner is gone. Removed here, taken on the next attempt.
      Error removal;
      lock->Remove(&removal);
      if (removal.Severity() > kSeverityInfo) {
        e->AppendFrom(removal, false);
        return nullptr;
      }
      continue;
    }

    Error opened;
    {
      // Made and marked in one step: an interrupt never leaves a lock file
      // behind that it did not know of.
      InterruptHooks::Guard guard;
      lock->Open(kFileWrite, &opened);
      if (!opened.Failed()) lock->MarkTemporary();
    }
    if (!opened.Failed()) return lock.release();
    if (lock->OpenFailedOnExisting()) {
      SleepSeconds(1);
      continue;
    }
    StrBuf text;
    opened.Format(&text, 0);
    e->AddMessage(MsgFileUtil::kLockUnrecoverable)
        .AddArg(lock_path)
        .AddArg(text);
    return nullptr;
  }
  e->AddMessage(MsgFileUtil::kTooManyLockTries).AddArg(lock_path);
  return nullptr;
}

// --- Temporary names ---

// A name is free when nothing is there, not even a link to nothing. The file
// is not made here: the object's first open for writing creates it
// exclusively (fileiont.cc), so a name taken after this look fails that open
// instead of lending someone else's file.
void FileSys::PickTempName(const StrPtr &dir, int tries) {
  std::unique_ptr<PathSys> path(PathSys::New());
  path->SetCharacterSet(path_charset_);
  for (int i = 0; i < tries; ++i) {
    char name[kTempFileNameSize];
    FormatTempFileName(name, sizeof(name));
    path->JoinLocal(dir, StrPtr(name));
    {
      // Not this object's file until its open creates it: an interrupt in
      // between must not take it for one.
      InterruptHooks::Guard guard;
      SetPath(*path);
      temp_name_pending_.store(true);
      UpdateInterruptName();
    }
    if ((QueryStatus() & (kFileExists | kFileSymlink)) == 0) return;
  }
}

void FileSys::TempNameInTempDir() {
  SettingsStore store;
  store.SetCharSet(path_charset_);
  const char *dir = store.Value(StrPtr("TEMP"));
  if (!dir) dir = store.Value(StrPtr("TMP"));
  const StrBuf directory(dir ? dir : ".");
  PickTempName(directory, kTempDirTries);
}

void FileSys::TempNameBeside(const StrPtr &path) {
  std::unique_ptr<PathSys> dir(PathSys::New());
  dir->SetCharacterSet(path_charset_);
  dir->AssignStr(path);
  dir->StepToParent();
  PickTempName(*dir, TunableTable::Value(kTunFilesysMaketmp));
}

// --- Digests ---

int64_t FileSys::ReadAllMD5(StrBuf *out, Error *e) {
  Error local;
  if (!e) e = &local;
  Open(kFileRead, e);
  if (e->Failed()) return 0;
  MD5 md5;
  int64_t total = 0;
  const int size = ConfiguredFileBufferSize();
  std::unique_ptr<char[]> chunk(new char[size]);
  for (;;) {
    const int64_t n = Read(chunk.get(), size, e);
    if (n <= 0 || e->Failed()) break;
    if (out) md5.AddBytes(chunk.get(), static_cast<uint64_t>(n));
    total += n;
  }
  Close(e);
  if (out) md5.FinishHex(out);
  return total;
}

void FileSys::ComputeDigest(int kind, StrBuf *out, Error *e) {
  Error local;
  if (!e) e = &local;
  switch (kind) {
    case 1:
      ReadAllMD5(out, e);
      return;
    case 2:
    case 3: {
      Sha1Hash sha;
      if (kind == 3) {
        AddBlobHeader(&sha, Size());
      } else {
        // The length comes first, so the file is read once to count it.
        const bool link = (type_ & kFileTypeKindMask) == kFileTypeSymlink;
        StrBuf text;
        int64_t length = 0;
        Open(kFileRead, e);
        if (e->Failed()) return;
        ReadChunks(this, e, [&](const char *bytes, int64_t n) {
          length += n;
          if (link) text.AppendBytes(bytes, static_cast<uint32_t>(n));
        });
        Close(e);
        if (e->Failed()) return;
        if (link) {
          // Reading a link adds a newline after its text.
          if (text.Length() > 0 && text[text.Length() - 1] == '\n') {
            text.SetLength(text.Length() - 1);
            text.NulTerminate();
          }
          AddBlobHeader(&sha, text.Length());
          sha.Add(text);
          unsigned char digest[Sha1Hash::kBytes];
          sha.FinishBytes(digest);
          out->Clear();
          AppendLowerHex(digest, Sha1Hash::kBytes, out);
          return;
        }
        AddBlobHeader(&sha, length);
      }
      Open(kFileRead, e);
      if (e->Failed()) return;
      ReadChunks(this, e, [&](const char *bytes, int64_t n) {
        sha.Add(StrPtr(bytes, static_cast<uint32_t>(n)));
      });
      Close(e);
      if (e->Failed()) return;
      unsigned char digest[Sha1Hash::kBytes];
      sha.FinishBytes(digest);
      out->Clear();
      AppendLowerHex(digest, Sha1Hash::kBytes, out);
      return;
    }
    case 4: {
      Sha256Hash sha;
      Open(kFileRead, e);
      if (e->Failed()) return;
      ReadChunks(this, e, [&](const char *bytes, int64_t n) {
        sha.Add(StrPtr(bytes, static_cast<uint32_t>(n)));
      });
      Close(e);
      if (e->Failed()) return;
      unsigned char digest[Sha256Hash::kBytes];
      sha.FinishBytes(digest);
      out->Clear();
      AppendLowerHex(digest, Sha256Hash::kBytes, out);
      return;
    }
    default:
      return;
  }
}

// --- Copies and loads ---

void FileSys::CopyTo(FileSys *target, int code, Error *e) {
  Open(kFileRead, e);
  if (e->Failed()) return;
  target->SetClosePermissions(code);
  target->Open(kFileWrite, e);
  if (e->Failed()) {
    Close(e);
    return;
  }
  const int size = ConfiguredFileBufferSize();
  std::unique_ptr<char[]> chunk(new char[size]);
  for (;;) {
    const int64_t n = Read(chunk.get(), size, e);
    if (n <= 0 || e->Failed()) break;
    target->Write(chunk.get(), n, e);
    if (e->Failed()) break;
  }
  Close(e);
  target->Close(e);
  target->SetPermissions(code, e);
}

void FileSys::LoadFile(StrBuf *buffer, Error *e) {
  Open(kFileRead, e);
  if (e->Failed()) return;
  ReadRest(buffer, e);
  if (!e->Failed()) Close(e);
}

void FileSys::ReadRest(StrBuf *buffer, Error *e) {
  buffer->Clear();
  const uint32_t chunk = static_cast<uint32_t>(ConfiguredFileBufferSize());
  for (;;) {
    const uint32_t length = buffer->Length();
    // A text holds at most 4 GiB less one byte for its NUL.
    if (length > UINT32_MAX - 1 - chunk) {
      errno = EFBIG;
      AddSystemError(e, "read", path_.Text());
      break;
    }
    char *room = buffer->Alloc(chunk);
    const int64_t n = Read(room, chunk, e);
    buffer->SetLength(length + static_cast<uint32_t>(n > 0 ? n : 0));
    if (n <= 0 || e->Failed()) break;
  }
  buffer->NulTerminate();
}
