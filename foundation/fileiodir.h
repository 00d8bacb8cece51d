// FileIODir: a file object that stands for a directory. It has no contents:
// Open, Write, Close and Seek do nothing and Read, Size and Tell return 0.
// Its path operations (listing, making and removing directory trees,
// removing emptied parents) are those of FileIO, whose bodies live in
// fileiodir.cc with the nested-rename steps they serve.
//
// Ownership: a directory marked delete-on-close is removed with everything
// below it when the object is discarded or deleted (a symbolic link inside
// it is removed as a link; nothing outside the tree is touched).
//
// Thread rules: as FileSys (one thread at a time per object).
#ifndef QF_FOUNDATION_FILEIODIR_H_
#define QF_FOUNDATION_FILEIODIR_H_

#include <cstdint>

#include "foundation/fileio.h"

class FileIODir : public FileIOBinary {
 public:
  FileIODir() { interrupt_tree_ = true; }
  ~FileIODir() override;

  void Open(int mode, Error *e) override;
  void Write(const char *data, int64_t length, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  void Close(Error *e) override;
  void Seek(int64_t position, Error *e) override;
  int64_t Size() override { return 0; }
  int64_t Tell() override { return 0; }
  NtFileHandle *OsHandle() override { return nullptr; }
  // Removes the whole tree when marked delete-on-close and the path is set.
  void DiscardIfTemporary() override;
};

#endif  // QF_FOUNDATION_FILEIODIR_H_
