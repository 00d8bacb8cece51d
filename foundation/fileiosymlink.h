// The symbolic-link kind: a link presented as a file whose contents are the
// link's target followed by a newline. Opening for reading reads the target;
// the bytes written after an open for writing become, at Close, the target
// of a new link at the path (up to their first newline).
//
// The object keeps no handle: the target text is read at Open and the link
// is made at Close. Times are those of the path, never negative; sizes,
// positions, truncation, permissions and seeking mean nothing for a link.
//
// Ownership and thread rules: as FileSys. Deleting the object removes the
// link when it is marked delete-on-close.
#ifndef QF_FOUNDATION_FILEIOSYMLINK_H_
#define QF_FOUNDATION_FILEIOSYMLINK_H_

#include <cstdint>

#include "foundation/fileio.h"

class FileIOSymlink : public FileIO {
 public:
  FileIOSymlink() = default;
  ~FileIOSymlink() override;

  // Mode kFileRead reads the target ("readlink" with the path on failure);
  // every mode starts with an empty text at position 0.
  void Open(int mode, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  // Appends to the text.
  void Write(const char *data, int64_t length, Error *e) override;
  // After an open for writing, with a text and no error yet: makes the link
  // ("symlink" with the path on failure). A target holding a NUL byte is
  // refused, since the link would name a shorter target. The text is
  // emptied in every case.
  void Close(Error *e) override;

  int64_t ModTime() override;
  int64_t AccessTime() override;

  void TruncateTo(int64_t size, Error *e) override { (void)size, (void)e; }
  void TruncateEmpty(Error *e) override { (void)e; }
  void SetPermissions(int code, Error *e) override { (void)code, (void)e; }
  void Seek(int64_t position, Error *e) override { (void)position, (void)e; }
  int64_t Size() override { return 0; }
  int64_t Tell() override { return 0; }
  void SizeInto(int64_t *out) override { (void)out; }

 private:
  StrBuf text_;
  uint32_t position_ = 0;
};

#endif  // QF_FOUNDATION_FILEIOSYMLINK_H_
