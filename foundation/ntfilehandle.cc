/*
 * Implements Windows-style file calls on a POSIX platform. A path call takes a wide route when the
 * Unicode flag or any path flag is given: it checks that the path converts to UTF-16 and, for
 * opens and status, that it fits the wide limit. Most calls then retry by the narrow route under
 * its own byte limit, unless the long-path flag is set. NtFileHandle records keep the path, flags
 * and permission given to Open so that Reopen can repeat the open. Text handles own a buffer,
 * through which NtRead turns CR LF into LF and NtWrite turns LF into CR LF.
 */
#include "foundation/ntfilehandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/charsetcvt.h"
#include "foundation/filesys.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "foundation/pathnt.h"
#include "foundation/pathsys.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"

namespace {

using platform::kErrorBadArguments;
using platform::kErrorBufferOverflow;
using platform::kErrorInvalidHandle;
using platform::kErrorSharingViolation;

// Trimmed from the end of text files opened to both read and write. A translated write that writes
// nothing but whose data start with this byte returns 0 instead of -1.
constexpr char kCtrlZ = 26;

// True when the Unicode flag or any path flag is given; the path calls then try the wide checks
// first.
bool WideRoute(bool unicode, uint32_t path_flags) {
  return unicode || path_flags != 0;
}

// The checks of the wide route: the path converts and, without the
// long-path flag when limit is asked for, stays within the wide limit.
bool WideFormOk(const StrPtr &path, uint32_t path_flags, bool limit) {
  int length = 0;
  std::unique_ptr<char16_t[]> wide = ToWidePath(path, path_flags, &length);
  if (!wide) {
    errno = EILSEQ;
    return false;
  }
  // Only calls that ask for the limit refuse a path by length, and only when the long-path flag is
  // clear, so long paths are never refused here.
  if (limit && !(path_flags & kPathLong) && length > kNtWidePathMax) {
    errno = kErrorBufferOverflow;
    return false;
  }
  return true;
}

// The narrow route's limit.
bool NarrowFormOk(const StrPtr &path) {
  // Counts the bytes of the path text, not its characters.
  if (path.Length() > kNtNarrowPathMax) {
    errno = kErrorBufferOverflow;
    return false;
  }
  return true;
}

// Times are kept in whole seconds, and the mode is cut to its low 16 bits.
void FillStatus(const struct stat &in, NtStatRecord *out) {
  out->device = static_cast<uint64_t>(in.st_dev);
  out->inode = static_cast<uint64_t>(in.st_ino);
  out->mode = static_cast<uint16_t>(in.st_mode & 0xFFFF);
  out->links = static_cast<uint32_t>(in.st_nlink);
  out->user = static_cast<uint32_t>(in.st_uid);
  out->group = static_cast<uint32_t>(in.st_gid);
  out->size = static_cast<int64_t>(in.st_size);
  out->access_time = static_cast<int64_t>(in.st_atim.tv_sec);
  out->mod_time = static_cast<int64_t>(in.st_mtim.tv_sec);
  out->create_time = static_cast<int64_t>(in.st_ctim.tv_sec);
}

int StatInto(const StrPtr &path, NtStatRecord *st) {
  struct stat raw;
  if (platform::NativeStat(path.Text(), &raw) != 0) return -1;
  FillStatus(raw, st);
  return 0;
}

// Both strings must end together, so ".ex" does not match ".exe".
bool EqualsFolded(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldChar(static_cast<unsigned char>(*a)) !=
        FoldChar(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// The executable extensions of the long status: the whole remainder from
// the last '.'.
bool HasExecutableExtension(const StrPtr &path) {
  // Searches the whole text. "a.tar.EXE" matches by its last part, while "dir.exe/file" yields
  // ".exe/file" and does not match.
  const char *dot = std::strrchr(path.Text(), '.');
  if (!dot) return false;
  static const char *const kExtensions[] = {".exe", ".cmd", ".bat", ".com"};
  for (const char *extension : kExtensions) {
    if (EqualsFolded(dot, extension)) return true;
  }
  return false;
}

// The status of a long path, described from the directory entry the way the
// system's directory search reports it: no inode or owner, the read-only
// attribute for the write bit, and execute permission by extension.
int LongStat(const StrPtr &path, NtStatRecord *st) {
  struct stat entry;
  // Any lstat failure is reported as ENOENT, whatever the system said.
  if (platform::NativeLstat(path.Text(), &entry) != 0) {
    errno = ENOENT;
    return -1;
  }
  // A link is described by the full status of what it points to, not by the link entry itself.
  if (S_ISLNK(entry.st_mode)) return StatInto(path, st);

  *st = NtStatRecord();
  st->mod_time = static_cast<int64_t>(entry.st_mtim.tv_sec);
  st->access_time = static_cast<int64_t>(entry.st_atim.tv_sec);
  st->create_time = static_cast<int64_t>(entry.st_ctim.tv_sec);

  // The letter before the first ':' is folded and counted from 0, so "D:/x" gives device 3. Paths
  // without a letter keep device 0.
  const char *colon = std::strchr(path.Text(), ':');
  if (colon && colon > path.Text()) {
    unsigned char letter = FoldChar(static_cast<unsigned char>(colon[-1]));
    if (letter >= 'a' && letter <= 'z') st->device = letter - 'a';
  }

  uint32_t mode = 0;
  // Directories are always executable. Other entries are always readable, writable only when the
  // owner write bit is set, and executable only by their extension.
  if (S_ISDIR(entry.st_mode)) {
    mode = kNtModeDirectory | kNtModeExecute;
  } else {
    if (S_ISREG(entry.st_mode)) mode |= kNtModeRegular;
    if (entry.st_mode & S_IWUSR) mode |= kNtModeWrite;
    mode |= kNtModeRead;
    if (HasExecutableExtension(path)) mode |= kNtModeExecute;
  }
  // Copies the owner's three bits (0x1C0 is octal 0700) to the group and other positions: owner
  // rwx 0700 becomes 0777, and owner r-- 0400 becomes 0444.
  const uint32_t owner = mode & 0x1C0;
  mode |= (owner >> 3) | (owner >> 6);
  st->mode = static_cast<uint16_t>(mode);
  st->links = 1;
  st->size = static_cast<int64_t>(entry.st_size);
  return 0;
}

// One open by the flags, as the wide open does it. *bad_arguments is set
// when the access value itself was refused.
int OpenOnce(const StrPtr &path, uint32_t flags, uint32_t permission,
             uint32_t path_flags, bool *bad_arguments) {
  *bad_arguments = false;
  if (!WideFormOk(path, path_flags, true)) return -1;

  int oflags = 0;
  // An access value outside the three known ones is refused before the system is called.
  // *bad_arguments then keeps OpenWithRetry from trying again.
  switch (flags & kNtAccessMask) {
    case kNtReadOnly:
      oflags = O_RDONLY;
      break;
    case kNtWriteOnly:
      // Appending needs to read the end.
      oflags = (flags & kNtAppend) ? O_RDWR : O_WRONLY;
      break;
    case kNtReadWrite:
      oflags = O_RDWR;
      break;
    default:
      *bad_arguments = true;
      errno = kErrorBadArguments;
      return -1;
  }

  const bool create = flags & kNtCreate;
  const bool truncate = flags & kNtTruncate;
  const bool exclusive = flags & kNtExclusive;
  // Exclusive counts only together with create, and it also refuses a link in the path's place.
  // Truncate is ignored when create and exclusive are both set.
  if (create && exclusive) {
    oflags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  } else if (create && truncate) {
    oflags |= O_CREAT | O_TRUNC;
  } else if (truncate) {
    oflags |= O_TRUNC;
  } else if (create) {
    oflags |= O_CREAT;
  }

  // A file is made read-only when its permission lacks the owner write bit;
  // every file is readable by its owner. The process file-creation mask
  // then applies as it does to every creation.
  const unsigned mode = 0400 | (permission & 0200);

  // The mode always grants owner read and takes owner write only from the permission: 0644 gives
  // 0600, and 0444 gives 0400.
  int fd = platform::NativeOpen(path.Text(), oflags, mode);
  if (fd < 0 && errno == kErrorSharingViolation) {
    // Asked again with delete sharing, which this platform's opens always
    // have.
    fd = platform::NativeOpen(path.Text(), oflags, mode);
  }
  if (fd < 0) return -1;

  // Sequential wins over random when both flags are set.
  if (flags & kNtSequential) {
    platform::NativeAdvise(fd, 1);
  } else if (flags & kNtRandom) {
    platform::NativeAdvise(fd, 2);
  }

  // A text file opened for reading and writing loses a final Ctrl-Z, the
  // old end-of-file mark, so that what is appended follows the text.
  const uint32_t access = flags & kNtAccessMask;
  // Write-only append opens were given O_RDWR above, so the last byte can be read here.
  const bool reads_and_writes =
      access == kNtReadWrite || (access == kNtWriteOnly && (flags & kNtAppend));
  if (!(flags & kNtBinary) && reads_and_writes) {
    // A seek to one byte before the end of an empty file fails with the negative-seek error, which
    // is accepted. For example, a 4-byte file ending in byte 26 is cut to 3 bytes, and the offset
    // goes back to 0.
    int64_t last = platform::NativeSeek(fd, -1, SEEK_END);
    if (last >= 0) {
      char byte = 0;
      bool ok = platform::NativeRead(fd, &byte, 1) == 1;
      if (ok && byte == kCtrlZ) ok = platform::NativeTruncate(fd, last) == 0;
      if (ok) ok = platform::NativeSeek(fd, 0, SEEK_SET) == 0;
      // errno is kept across the close, so the caller sees why the trim failed.
      if (!ok) {
        int saved = errno;
        platform::NativeClose(fd);
        errno = saved;
        return -1;
      }
    } else if (errno != platform::kErrorNegativeSeek) {
      int saved = errno;
      platform::NativeClose(fd);
      errno = saved;
      return -1;
    }
  }
  return fd;
}

// The wide open with its retry: a failure other than a refused access value
// is tried once more with the narrow code page in place of UTF-8.
int OpenWithRetry(const StrPtr &path, uint32_t flags, uint32_t permission,
                  uint32_t path_flags) {
  bool bad_arguments = false;
  int fd = OpenOnce(path, flags, permission, path_flags, &bad_arguments);
  // Retries only paths flagged UTF-8, and only when the access value was not refused. The second
  // try clears the UTF-8 flag, so ToWidePath widens each byte instead of converting the text.
  if (fd < 0 && !bad_arguments && (path_flags & kPathUtf8)) {
    fd = OpenOnce(path, flags, permission, path_flags & ~kPathUtf8,
                  &bad_arguments);
  }
  return fd;
}

void SleepMilliseconds(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The write of a path-flag-8 handle first makes sure the file at the path
// is still the one it holds. A file replaced by an atomic rename is gone
// from its path (no links left); the replacement is waited for and then
// opened.
int FollowReplacement(const StrPtr &path, NtFileHandle *record) {
  struct stat held;
  // A link count of zero means the held file no longer has any name.
  if (platform::NativeFstat(record->handle, &held) != 0) return -1;
  if (held.st_nlink == 0) {
    const int tries = TunableTable::Value(kTunSysRenameMax);
    const int wait = TunableTable::Value(kTunSysRenameWait);
    bool pending = true;
    // Checks the path up to kTunSysRenameMax times, waiting kTunSysRenameWait milliseconds before
    // each check, until something exists there again. If nothing ever appears, the write fails
    // with access denied.
    for (int i = 0; i < tries && pending; ++i) {
      SleepMilliseconds(wait);
      struct stat now;
      pending = platform::NativeStat(path.Text(), &now) != 0;
    }
    if (pending) {
      errno = platform::kErrorAccessDenied;
      return -1;
    }
    // Reopen reports failure as 1, which is turned into the -1 that NtWrite tests for.
    return NtFileHandle::Reopen(record) == 0 ? 0 : -1;
  }
  // A held file whose owner write bit is clear is also reopened from its path before the write.
  if (!(held.st_mode & S_IWUSR)) {
    return NtFileHandle::Reopen(record) == 0 ? 0 : -1;
  }
  return 0;
}

// Writes data with a CR before every LF, a buffer at a time. Returns the
// source bytes whose translation was written completely, or the -1/0 of a
// write that wrote nothing.
int64_t WriteTranslated(NtFileHandle *record, const char *data,
                        int64_t length) {
  char *buffer = record->buffer;
  const uint32_t size = record->buf_size;
  const char *src = data;
  int64_t left = length;
  int64_t total_written = 0;
  int64_t taken = 0;
  bool failed = false;

  while (left > 0) {
    const char *chunk_src = src;
    uint32_t n = 0;
    // Fills one buffer. An LF is taken only when both its CR and the LF fit, so a pair never
    // splits across two writes.
    while (left > 0 && n < size) {
      if (*src == '\n') {
        if (n + 2 > size) break;
        buffer[n++] = '\r';
      }
      buffer[n++] = *src++;
      --left;
    }
    int64_t put = platform::NativeWrite(record->handle, buffer, n);
    if (put < 0) {
      failed = true;
      break;
    }
    total_written += put;
    // A complete write uses up every source byte of the chunk, and the loop goes on to the next
    // chunk.
    if (put == static_cast<int64_t>(n)) {
      taken += src - chunk_src;
      continue;
    }
    // A short write: count the source bytes that made it whole.
    int64_t pos = 0;
    // For example, "ab\n" translates to 4 bytes. With put at 3, a and b fit in 2 bytes, but the LF
    // needs 2 more, so taken grows by 2.
    for (const char *s = chunk_src; s < src; ++s) {
      int64_t width = (*s == '\n') ? 2 : 1;
      if (pos + width > put) break;
      pos += width;
      ++taken;
    }
    break;
  }

  // A failed first write gives -1, and a write of zero bytes gives 0 or -1 by the first data byte.
  // Once anything has been written, a later failure only shortens the returned count.
  if (total_written == 0) {
    if (failed) return -1;
    return data[0] == kCtrlZ ? 0 : -1;
  }
  return taken;
}

// Refills the text buffer with one read of at most want bytes.
int64_t Refill(NtFileHandle *record, int64_t want) {
  // Never asks for more than the buffer holds, and a broken pipe reads as the end of data.
  if (want > record->buf_size) want = record->buf_size;
  int64_t got = platform::NativeRead(record->handle, record->buffer, want);
  if (got < 0 && errno == platform::kErrorBrokenPipe) got = 0;
  // At the end of data or on an error the buffer counts as empty, but read_ptr is left where it
  // was.
  if (got <= 0) {
    record->avail = 0;
    return got;
  }
  record->read_ptr = record->buffer;
  record->avail = static_cast<uint32_t>(got);
  return got;
}

bool ParentAndJoin(const StrPtr &link_path, const StrPtr &target, StrBuf *out) {
  // Link "a/b/l" with target "t" gives "a/b/t". A link with no parent, such as "l", leaves the
  // target unchanged and returns false.
  std::unique_ptr<PathSys> path(PathSys::New());
  path->AssignStr(link_path);
  if (!path->StepToParent() || path->IsEmpty()) {
    out->AssignStr(target);
    return false;
  }
  path->JoinLocal(*path, target);
  out->AssignStr(*path);
  return true;
}

}  // namespace

// --- Wide paths ---

std::unique_ptr<char16_t[]> ToWidePath(const StrPtr &path, uint32_t path_flags,
                                       int *out_length) {
  StrBuf text;
  // "C:/a" becomes "\\?\C:\a". A UNC path "//srv/s" loses its first character after "\\?\UNC",
  // giving "\\?\UNC\srv\s". A relative path is first joined to the current directory.
  if (path_flags & kPathLong) {
    text.AppendText((path_flags & kPathUnc) ? "\\\\?\\UNC" : "\\\\?\\");
    if (PathIsRelative(path)) {
      StrBuf cwd;
      HostInfo::CurrentDir(&cwd);
      PathNT joined;
      joined.JoinLocal(cwd, path);
      text.AppendStr(joined);
    } else if (path_flags & kPathUnc) {
      text.AppendBytes(path.Text() + 1, path.Length() - 1);
    } else {
      text.AppendStr(path);
    }
    // Only the long form has its slashes turned; short paths keep them as given.
    for (uint32_t i = 0; i < text.Length(); ++i) {
      if (text.Data()[i] == '/') text.Data()[i] = '\\';
    }
  } else {
    text.AppendStr(path);
  }

  // The converter's output is read as little-endian 16-bit pairs. *out_length receives its byte
  // count, without the terminator.
  if (path_flags & kPathUtf8) {
    CharSetCvtUTF816 cvt(1, 0);
    int bytes = 0;
    char *converted =
        cvt.ConvertAlloc(text.Text(), static_cast<int>(text.Length()), &bytes);
    if (!converted) return nullptr;
    const int units = bytes / 2;
    std::unique_ptr<char16_t[]> wide(new char16_t[units + 1]);
    for (int i = 0; i < units; ++i) {
      wide[i] = static_cast<char16_t>(
          static_cast<unsigned char>(converted[2 * i]) |
          (static_cast<unsigned char>(converted[2 * i + 1]) << 8));
    }
    wide[units] = 0;
    delete[] converted;
    if (out_length) *out_length = bytes;
    return wide;
  }

  // Without UTF-8 each byte becomes one unit, and *out_length counts the terminator, so "ab" gives
  // 3.
  const uint32_t units = text.Length();
  std::unique_ptr<char16_t[]> wide(new char16_t[units + 1]);
  for (uint32_t i = 0; i < units; ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  wide[units] = 0;
  if (out_length) *out_length = static_cast<int>(units + 1);
  return wide;
}

// --- Handle records ---

NtFileHandle *NtFileHandle::Open(const StrPtr &path, uint32_t open_flags,
                                 uint32_t permission, bool unicode,
                                 uint32_t path_flags) {
  // The record is made only after the open succeeds, so a failed open leaves nothing to free.
  int fd = OpenWithRetry(path, open_flags, permission, path_flags);
  if (fd < 0) return nullptr;

  NtFileHandle *record = new NtFileHandle;
  record->handle = fd;
  record->open_flags = open_flags;
  record->permission = permission;
  record->unicode_set = unicode ? 1 : 0;
  record->path_flags = path_flags;
  // The path, flags and permission are kept so that Reopen can repeat this open.
  record->path.AssignStr(path);
  // Only text handles get a buffer, sized at twice the configured file buffer size.
  if (record->IsText()) {
    record->buf_size = 2u * static_cast<uint32_t>(ConfiguredFileBufferSize());
    record->buffer = new char[record->buf_size];
    record->read_ptr = record->buffer;
  }
  return record;
}

// The stream number itself serves as the handle. kBorrowed keeps Free and Reopen from closing it.
NtFileHandle *NtFileHandle::FromStdStream(int number, uint32_t open_flags) {
  if (!platform::NativeStdStreamOpen(number)) {
    errno = kErrorInvalidHandle;
    return nullptr;
  }
  NtFileHandle *record = new NtFileHandle;
  record->handle = number;
  record->open_flags = open_flags;
  record->state = kBorrowed;
  if (record->IsText()) {
    record->buf_size = 2u * static_cast<uint32_t>(ConfiguredFileBufferSize());
    record->buffer = new char[record->buf_size];
    record->read_ptr = record->buffer;
  }
  return record;
}

// A null record is accepted and returns 0.
int NtFileHandle::Free(NtFileHandle *record) {
  if (!record) return 0;
  int rc = 0;
  int error = 0;
  // The close's errno is saved before the delete-on-close unlink can change it, and it is restored
  // once the record is freed.
  if (!(record->state & kBorrowed) && record->handle >= 0) {
    rc = platform::NativeClose(record->handle);
    error = errno;
    if (record->open_flags & kNtDeleteOnClose) {
      platform::NativeUnlink(record->path.Text());
    }
  }
  delete[] record->buffer;
  delete record;
  if (rc != 0) errno = error;
  return rc == 0 ? 0 : -1;
}

int NtFileHandle::Reopen(NtFileHandle *record) {
  if (!record) {
    errno = kErrorInvalidHandle;
    return 1;
  }
  // A locked handle is unlocked with mode 0 before its descriptor is closed. If that unlock fails,
  // nothing is closed and 1 is returned.
  const bool locked = record->state & kLocked;
  if (locked && record->handle >= 0 &&
      platform::NativeLockByte(record->handle, 0) != 0) {
    return 1;
  }
  if (!(record->state & kBorrowed) && record->handle >= 0) {
    platform::NativeClose(record->handle);
  }
  // The read state is reset because buffered bytes belong to the old descriptor. The new
  // descriptor is owned even when the old one was borrowed.
  record->handle = -1;
  record->state &= ~(kBorrowed | kLocked);
  record->avail = 0;
  record->read_ptr = record->buffer;

  // Repeats the original flags, so a create or truncate flag given to Open applies again here.
  int fd = OpenWithRetry(record->path, record->open_flags, record->permission,
                         record->path_flags);
  if (fd < 0) return 1;
  record->handle = fd;
  // Takes the lock again in the recorded mode. If that fails, the new descriptor stays open, the
  // handle is no longer marked locked, and 1 is returned.
  if (locked) {
    if (platform::NativeLockByte(fd, static_cast<int>(record->lock_mode)) !=
        0) {
      return 1;
    }
    record->state |= kLocked;
  }
  return 0;
}

int NtFileHandle::Lock(int mode) {
  // Modes run from 0 to 4, and mode 0 releases the lock, as Reopen uses it.
  if (mode < 0 || mode > 4) {
    errno = kErrorBadArguments;
    return -1;
  }
  if (handle < 0) {
    errno = kErrorInvalidHandle;
    return -1;
  }
  if (platform::NativeLockByte(handle, mode) != 0) return -1;
  // Only append handles record the mode and the locked state, so only they are locked again by
  // Reopen.
  if (open_flags & kNtAppend) {
    lock_mode = static_cast<uint32_t>(mode);
    if (mode == 0) {
      state &= ~kLocked;
    } else {
      state |= kLocked;
    }
  }
  return 0;
}

// --- Reading and writing ---

int64_t NtRead(NtFileHandle *record, char *buffer, int64_t count) {
  if (!record || record->handle < 0) {
    errno = kErrorInvalidHandle;
    return -1;
  }
  if (count <= 0) return 0;
  // Binary reads go straight to the system, and a broken pipe counts as the end of data.
  if (!record->IsText()) {
    int64_t got = platform::NativeRead(record->handle, buffer,
                                       static_cast<uint64_t>(count));
    if (got < 0 && errno == platform::kErrorBrokenPipe) return 0;
    return got;
  }

  int64_t delivered = 0;
  // With "a\r\nb" in the file and count 10, the loop yields 'a', '\n' and 'b', then returns 3 when
  // the next fill reads nothing. A CR that is not followed by LF is delivered unchanged.
  while (delivered < count) {
    if (record->avail == 0) {
      int64_t got = Refill(record, count - delivered);
      // An error after some bytes were delivered returns those bytes; the error shows on the next
      // call.
      if (got < 0) return delivered > 0 ? delivered : -1;
      if (got == 0) break;
    }
    char c = *record->read_ptr++;
    --record->avail;
    if (c == '\r') {
      if (record->avail == 0) {
        // The pair may be split across two fills.
        int64_t got = Refill(record, count - delivered);
        if (got < 0 && delivered == 0) {
          // The CR stays delivered; the failure shows on the next read.
          buffer[delivered++] = c;
          break;
        }
      }
      if (record->avail > 0 && *record->read_ptr == '\n') {
        ++record->read_ptr;
        --record->avail;
        c = '\n';
      }
    }
    buffer[delivered++] = c;
  }
  return delivered;
}

int64_t NtWrite(const StrPtr &path, NtFileHandle *record, const char *data,
                int64_t length) {
  if (!record) {
    errno = kErrorInvalidHandle;
    return -1;
  }
  if (length <= 0) return 0;
  // Borrowed handles skip the check, because Reopen would open a path they were never given.
  if (!(record->state & NtFileHandle::kBorrowed) &&
      (record->path_flags & kPathAtomicRename)) {
    if (FollowReplacement(path, record) != 0) return -1;
  }
  // Tested after the replacement step, because that step may have reopened the file onto a new
  // descriptor.
  if (record->handle < 0) {
    errno = kErrorInvalidHandle;
    return -1;
  }
  // Append handles are opened without O_APPEND, so every write first moves to the current end.
  if (record->open_flags & kNtAppend) {
    if (platform::NativeSeek(record->handle, 0, SEEK_END) < 0) return -1;
  }
  if (!record->IsText()) {
    return platform::NativeWrite(record->handle, data,
                                 static_cast<uint64_t>(length));
  }
  // Text writes return the source bytes used, which can be fewer than length after a short write.
  return WriteTranslated(record, data, length);
}

int64_t NtFileSize(NtFileHandle *record) {
  if (!record || record->handle < 0) {
    errno = kErrorInvalidHandle;
    return -1;
  }
  struct stat st;
  if (platform::NativeFstat(record->handle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t NtSeek(NtFileHandle *record, int64_t position) {
  if (!record || record->handle < 0) {
    errno = kErrorInvalidHandle;
    return -1;
  }
  // Buffered text belongs to the old position, so it is dropped before the move.
  record->avail = 0;
  record->read_ptr = record->buffer;
  return platform::NativeSeek(record->handle, position, SEEK_SET);
}

// --- Status, removal, renaming, times ---

int NtStat(const StrPtr &path, NtStatRecord *st, bool unicode,
           uint32_t path_flags) {
  if (WideRoute(unicode, path_flags)) {
    // Long paths are answered by LongStat alone. Other wide failures fall through to the narrow
    // route, so the path is tried twice.
    if (path_flags & kPathLong) return LongStat(path, st);
    if (WideFormOk(path, path_flags, true) && StatInto(path, st) == 0) {
      return 0;
    }
  }
  if (!NarrowFormOk(path)) return -1;
  return StatInto(path, st);
}

int NtUnlink(const StrPtr &path, bool unicode, uint32_t path_flags) {
  struct stat entry;
  // The wide route gives up at once if the path will not convert or cannot be examined. Only a
  // failed removal goes on to the narrow route, and never for long paths.
  if (WideRoute(unicode, path_flags)) {
    // A link to a directory is removed as the link it is here, so the
    // examination only decides whether the path can be removed at all.
    if (!WideFormOk(path, path_flags, false) ||
        platform::NativeLstat(path.Text(), &entry) != 0) {
      return -1;
    }
    if (platform::NativeUnlink(path.Text()) == 0) return 0;
    if (path_flags & kPathLong) return -1;
  }
  if (!NarrowFormOk(path)) return -1;
  return platform::NativeUnlink(path.Text());
}

int NtRename(const StrPtr &from, const StrPtr &to, bool unicode,
             uint32_t path_flags) {
  bool moved_ok;
  if (WideRoute(unicode, path_flags)) {
    moved_ok = WideFormOk(from, path_flags, false) &&
               WideFormOk(to, path_flags, false);
  } else {
    moved_ok = NarrowFormOk(from) && NarrowFormOk(to);
  }
  // Returns 0 or 1 rather than -1. Without the long flag, a failed first attempt is tried once
  // more under the narrow limits.
  if (moved_ok && platform::NativeRename(from.Text(), to.Text()) == 0) {
    return 0;
  }
  if (path_flags & kPathLong) return 1;
  if (!NarrowFormOk(from) || !NarrowFormOk(to)) return 1;
  return platform::NativeRename(from.Text(), to.Text()) == 0 ? 0 : 1;
}

int NtAtomicRename(const StrPtr &from, const StrPtr &to, bool unicode,
                   uint32_t path_flags) {
  // The source must be there to be opened: it is never created here (a
  // created empty source would replace the target), and it is opened in
  // binary so that nothing of it is cut.
  NtFileHandle *source = NtFileHandle::Open(
      from, kNtReadWrite | kNtAppend | kNtBinary, 0600, unicode, path_flags);
  // A missing or unopenable source ends here with 1 and the errno of the open.
  if (!source) return 1;
  int rc = 1;
  int length = 0;
  // Converting the target only tests that it converts; the converted text is dropped at once.
  if (ToWidePath(to, path_flags, &length)) {
    rc = platform::NativeRename(from.Text(), to.Text()) == 0 ? 0 : 1;
  } else {
    errno = EILSEQ;
  }
  // The rename's errno is kept across freeing the source.
  int saved = errno;
  NtFileHandle::Free(source);
  errno = saved;
  return rc;
}

int NtSetModTime(const StrPtr &path, int64_t seconds, int milliseconds,
                 bool unicode, uint32_t path_flags) {
  // A value of -1 seconds is refused. Milliseconds become nanoseconds, so 250 gives 250000000.
  if (seconds == -1 || milliseconds < 0 || milliseconds > 999) {
    errno = kErrorBadArguments;
    return -1;
  }
  const int64_t nanoseconds = static_cast<int64_t>(milliseconds) * 1000000;
  if (WideRoute(unicode, path_flags)) {
    if (WideFormOk(path, path_flags, false) &&
        platform::NativeSetModTime(path.Text(), seconds, nanoseconds) == 0) {
      return 0;
    }
    if (path_flags & kPathLong) return -1;
  }
  if (!NarrowFormOk(path)) return -1;
  return platform::NativeSetModTime(path.Text(), seconds, nanoseconds);
}

int NtGetFileTimes(const StrPtr &path, NtFileTimes *times, bool unicode,
                   uint32_t path_flags) {
  struct stat st;
  bool ok = false;
  if (WideRoute(unicode, path_flags)) {
    ok = WideFormOk(path, path_flags, false) &&
         platform::NativeStat(path.Text(), &st) == 0;
    // When any path flag is set, a wide failure returns -2 without a narrow retry. Only a Unicode
    // call with no flags tries the narrow route.
    if (!ok && path_flags != 0) return -2;
  }
  if (!ok) {
    if (!NarrowFormOk(path) || platform::NativeStat(path.Text(), &st) != 0) {
      return -1;
    }
  }
  times->mod_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  // Milliseconds are cut, not rounded, so 123987654 ns gives 123.
  times->mod_milliseconds = static_cast<int32_t>(st.st_mtim.tv_nsec / 1000000);
  times->access_seconds = static_cast<int64_t>(st.st_atim.tv_sec);
  return 0;
}

int NtTruncatePath(const StrPtr &path, int64_t size, bool unicode,
                   uint32_t path_flags) {
  if (size < 0) {
    errno = kErrorBadArguments;
    return -1;
  }
  if (WideRoute(unicode, path_flags)) {
    if (!WideFormOk(path, path_flags, false)) return -1;
  } else if (!NarrowFormOk(path)) {
    return -1;
  }
  // Opened without create, so a missing file fails. The truncate's errno survives the close.
  int fd = platform::NativeOpen(path.Text(), O_WRONLY, 0);
  if (fd < 0) return -1;
  int rc = platform::NativeTruncate(fd, size);
  int saved = errno;
  platform::NativeClose(fd);
  errno = saved;
  return rc;
}

int NtSetHidden(const StrPtr &path, bool hidden, bool unicode,
                uint32_t path_flags) {
  (void)hidden;
  struct stat st;
  // Succeeds exactly when the path can be examined with lstat, by the wide route and then, unless
  // the path is long, by the narrow one.
  if (WideRoute(unicode, path_flags)) {
    if (WideFormOk(path, path_flags, false) &&
        platform::NativeLstat(path.Text(), &st) == 0) {
      return 0;
    }
    if (path_flags & kPathLong) return -1;
  }
  if (!NarrowFormOk(path)) return -1;
  return platform::NativeLstat(path.Text(), &st);
}

// --- Links ---

int NtIsLink(const StrPtr &path, int *is_directory, bool unicode,
             uint32_t path_flags) {
  struct stat entry;
  struct stat target;
  // Returns 1 for a link, 0 for anything else and -1 on error. *is_directory is only ever set to
  // 1, so the caller must clear it beforehand.
  if (WideRoute(unicode, path_flags)) {
    if (WideFormOk(path, path_flags, false) &&
        platform::NativeLstat(path.Text(), &entry) == 0) {
      if (!S_ISLNK(entry.st_mode)) return 0;
      if (is_directory && platform::NativeStat(path.Text(), &target) == 0 &&
          S_ISDIR(target.st_mode)) {
        *is_directory = 1;
      }
      return 1;
    }
    if (path_flags & kPathLong) return -1;
  }
  if (!NarrowFormOk(path) || platform::NativeLstat(path.Text(), &entry) != 0) {
    return -1;
  }
  // By the narrow route a plain directory also sets *is_directory, while the wide route sets it
  // only for a link to a directory.
  if (is_directory) {
    bool dir = S_ISDIR(entry.st_mode) ||
               (S_ISLNK(entry.st_mode) &&
                platform::NativeStat(path.Text(), &target) == 0 &&
                S_ISDIR(target.st_mode));
    if (dir) *is_directory = 1;
  }
  return S_ISLNK(entry.st_mode) ? 1 : 0;
}

int NtReadLink(const StrPtr &path, StrBuf *out, bool unicode,
               uint32_t path_flags) {
  std::string text;
  bool ok = false;
  if (WideRoute(unicode, path_flags)) {
    ok = WideFormOk(path, path_flags, false) &&
         platform::NativeReadLink(path.Text(), &text) == 0;
    if (!ok && (path_flags & kPathLong)) return -1;
  }
  if (!ok) {
    if (!NarrowFormOk(path) ||
        platform::NativeReadLink(path.Text(), &text) != 0) {
      return -1;
    }
  }
  // The length must fit the int that is returned, so link texts of 2^31 bytes or more are refused.
  if (text.size() > 0x7FFFFFFF) {
    errno = kErrorBufferOverflow;
    return -1;
  }
  out->Clear();
  out->AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
  return static_cast<int>(text.size());
}

int NtSymlinkFlags(const StrPtr &target, const StrPtr &link_path, bool unicode,
                   uint32_t path_flags) {
  StrBuf resolved;
  // A relative target is looked up from the link's parent directory, where the link will resolve
  // it.
  if (PathIsRelative(target)) {
    ParentAndJoin(link_path, target, &resolved);
  } else {
    resolved.AssignStr(target);
  }
  NtStatRecord st;
  const bool directory = NtStat(resolved, &st, unicode, path_flags) == 0 &&
                         (st.mode & kNtModeTypeMask) == kNtModeDirectory;
  // Bit 1 marks a directory target. Bit 2 comes from IsWindows10OrLater, which is always true
  // here, so the result is 2 or 3.
  return (IsWindows10OrLater() ? 2 : 0) | (directory ? 1 : 0);
}

int NtCreateSymlink(const StrPtr &target, const StrPtr &link_path, bool unicode,
                    uint32_t path_flags) {
  // The one-time probe decides; without support, errno is ENOSYS.
  if (!SymlinksSupported()) {
    errno = ENOSYS;
    return -1;
  }
  // The flags matter to the other system only; the target text keeps its
  // '/' here, where '\' would be part of a name.
  (void)NtSymlinkFlags(target, link_path, unicode, path_flags);
  if (WideRoute(unicode, path_flags)) {
    if (WideFormOk(link_path, path_flags, false) &&
        platform::NativeSymlink(target.Text(), link_path.Text()) == 0) {
      return 0;
    }
    if (path_flags & kPathLong) return -1;
  }
  // The narrow route also limits the target text, which the wide route does not check.
  if (!NarrowFormOk(link_path) || !NarrowFormOk(target)) return -1;
  return platform::NativeSymlink(target.Text(), link_path.Text());
}

namespace {

// The probe's folder and link, by name, for an interrupt to take away while
// the probe is under way.
struct SymlinkProbe {
  // Set once the folder exists. link is only a name until the symlink is made.
  std::string dir;
  std::string link;

  // Removes the link first, because a folder that still holds an entry cannot be removed.
  static void OnInterrupt(void *object) {
    const auto *probe = static_cast<const SymlinkProbe *>(object);
    platform::NativeUnlink(probe->link.c_str());
    platform::NativeRemoveDirectory(probe->dir.c_str());
  }
};

}  // namespace

bool ProbeSymlinks(const StrPtr &dir) {
  // The test link lives in a directory of its own, so that no other user's
  // entry of the same name is ever removed or followed.
  std::string prefix(dir.Text(), dir.Length());
  // A '/' is added when missing, so that the prefix names an entry inside dir.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  prefix += "zq_symlink_probe.";
  SymlinkProbe probe;
  // Each entry is made and removed under a Guard, and the hook is in place
  // while the folder is, so an interrupt never ends the process between the
  // two with the folder left behind.
  {
    InterruptHooks::Guard guard;
    if (platform::NativeMakeTempDirectory(prefix.c_str(), &probe.dir) != 0) {
      return false;
    }
    probe.link = probe.dir + "/zq_test_symlink";
    // The hook is added in the same guarded block that made the folder, and it is removed only
    // after the folder is gone.
    InterruptHooks::Add(&SymlinkProbe::OnInterrupt, &probe);
  }
  const std::string target = probe.dir + "/zq_test_target";
  bool ok;
  {
    InterruptHooks::Guard guard;
    ok = platform::NativeSymlink(target.c_str(), probe.link.c_str()) == 0;
  }
  InterruptHooks::Guard guard;
  // The link is removed only if it was made. Its target is never created, so the link is dangling
  // and nothing else needs removing.
  if (ok) platform::NativeUnlink(probe.link.c_str());
  platform::NativeRemoveDirectory(probe.dir.c_str());
  InterruptHooks::Remove(&probe);
  return ok;
}

bool SymlinksSupported() {
  // Probed on the first call only, and the answer is kept for the life of the process. C++ makes
  // the static's initialisation thread-safe.
  static const bool supported = [] {
    const char *temp = std::getenv("TEMP");
    // This platform's temporary directory needs no variable to be found.
    return ProbeSymlinks(StrPtr(temp && *temp ? temp : "/tmp"));
  }();
  return supported;
}

// --- Attributes, drives, versions ---

int SetWritableOnPath(const StrPtr &path, uint32_t permission,
                      uint32_t path_flags) {
  // Only the conversion is checked; no length limit applies here.
  if (!WideFormOk(path, path_flags, false)) return -1;
  struct stat st;
  if (platform::NativeLstat(path.Text(), &st) != 0) return -1;
  // Links are left unchanged.
  if (S_ISLNK(st.st_mode)) return 0;
  const unsigned old_mode = st.st_mode & 07777;
  // An owner write bit in permission adds 0200; otherwise every write bit is cleared. For example,
  // 0644 with 0444 gives 0444, and 0444 with 0600 gives 0644.
  const unsigned new_mode =
      (permission & 0200) ? (old_mode | 0200) : (old_mode & ~0222u);
  // No call is made when the mode would not change.
  if (new_mode == old_mode) return 0;
  return platform::NativeChmod(path.Text(), new_mode);
}

bool SameDrive(const StrPtr &a, const StrPtr &b) {
  auto unc = [](const StrPtr &p) {
    // Two equal leading slashes mark a UNC path, which never counts as the same drive as anything.
    return p.Length() >= 2 && (p[0] == '/' || p[0] == '\\') && p[0] == p[1];
  };
  auto drive = [](const StrPtr &p) -> char {
    return (p.Length() >= 2 && p[1] == ':') ? p[0] : 0;
  };
  if (unc(a) || unc(b)) return false;
  const char da = drive(a);
  const char db = drive(b);
  // Letters are compared exactly, so "C:" and "c:" differ.
  if (da && db) return da == db;
  if (!da && !db) return true;
  // When only one path has a letter, it must match the current directory's letter. A current
  // directory without a letter gives false.
  StrBuf cwd;
  HostInfo::CurrentDir(&cwd);
  const char dc = drive(cwd);
  return dc != 0 && dc == (da ? da : db);
}

bool AtomicRenameSupportedOn(const NtVersionInfo *version) {
  // Majors up to 6 give false, and other majors give true except 10.0, which depends on product
  // type and build. For example, type 1 with build 10586 gives true, while type 3 with build 10586
  // gives false.
  if (!version || version->major <= 6) return false;
  if (version->major == 10 && version->minor == 0) {
    return version->product_type == 1 ? version->build >= 10240
                                      : version->build >= 14393;
  }
  return true;
}

bool IsWindows10OrLaterOn(const NtVersionInfo *version) {
  // A null version counts as older.
  return version && version->major >= 10;
}

// This platform's rename replaces a file atomically, and its links need no
// elevation, so both questions answer yes.
bool AtomicRenameSupported() { return true; }

bool IsWindows10OrLater() { return true; }
