/*
 * Presents a symbolic link through the file interface by keeping its target as text in memory.
 * Open in read mode loads the target plus a newline, Read hands that text out from a running
 * position, Write only collects bytes, and Close turns the collected bytes into a new link. No
 * handle is held between calls.
 */
#include "foundation/fileiosymlink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/ntfilehandle.h"

namespace {

void ReportSystemError(Error *e, const char *operation, const StrPtr &path) {
  if (e) AddSystemError(e, operation, path.Text());
}

}  // namespace

FileIOSymlink::~FileIOSymlink() {
  EndInterruptRegistration();
  DiscardIfTemporary();
}

void FileIOSymlink::Open(int mode, Error *e) {
  open_mode_ = mode;
  position_ = 0;
  text_.Clear();
  // Modes other than reading only reset the text and position; nothing touches the disk until
  // Close.
  if (mode != kFileRead) return;
  if (NtReadLink(path_, &text_, UnicodePath(), path_flags_) < 0) {
    text_.Clear();
    ReportSystemError(e, "readlink", path_);
    return;
  }
  // The newline makes reading target "a/b" yield the four bytes "a/b\n", like a one-line file.
  text_.AppendChar('\n');
}

int64_t FileIOSymlink::Read(char *buffer, int64_t count, Error *e) {
  (void)e;
  if (count <= 0 || position_ >= text_.Length()) return 0;
  // The copy is the smaller of count and the bytes left: with 5 left and count 100, n is 5 and the
  // next call returns 0.
  const uint32_t n = static_cast<uint32_t>(
      std::min<int64_t>(count, text_.Length() - position_));
  std::memcpy(buffer, text_.Text() + position_, n);
  position_ += n;
  return n;
}

void FileIOSymlink::Write(const char *data, int64_t length, Error *e) {
  if (length <= 0) return;
  // The text lives in one buffer with a 32-bit length.
  if (static_cast<uint64_t>(length) >= UINT32_MAX - text_.Length()) {
    errno = ENAMETOOLONG;
    ReportSystemError(e, "write", path_);
    return;
  }
  text_.AppendBytes(data, static_cast<uint32_t>(length));
}

void FileIOSymlink::Close(Error *e) {
  const bool make =
      open_mode_ == kFileWrite && text_.Length() > 0 && !(e && e->Failed());
  if (make) {
    const char *end = static_cast<const char *>(
        std::memchr(text_.Text(), '\n', text_.Length()));
    // Text "dir/x\nmore" yields the target "dir/x"; text without a newline is used whole.
    const uint32_t length =
        end ? static_cast<uint32_t>(end - text_.Text()) : text_.Length();
    const StrBuf target(StrPtr(text_.Text(), length));
    if (std::memchr(target.Text(), '\0', length) != nullptr) {
      errno = EINVAL;
      ReportSystemError(e, "symlink", path_);
    } else if (NtCreateSymlink(target, path_, UnicodePath(), path_flags_) !=
               0) {
      ReportSystemError(e, "symlink", path_);
    }
  }
  text_.Clear();
}

int64_t FileIOSymlink::ModTime() {
  return std::max<int64_t>(FileIO::ModTime(), 0);
}

int64_t FileIOSymlink::AccessTime() {
  return std::max<int64_t>(FileIO::AccessTime(), 0);
}
