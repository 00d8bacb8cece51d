// The file object of a journal whose type word names no kind this build
// makes: opening, writing and reading fail with "No journal file can be made
// of file type %type% in this build!", so that a journal never drops what it
// writes without saying so.
//
// Thread rules: one thread at a time, like every file object.
#ifndef QF_DB_DBJOURNALNOFILE_H_
#define QF_DB_DBJOURNALNOFILE_H_

#include <cstdint>

#include "foundation/filesys.h"

class DbJournalNoFile : public FileSys {
 public:
  explicit DbJournalNoFile(FileTypeCode type) { SetType(type); }

  void Open(int mode, Error *e) override;
  void Write(const char *data, int64_t length, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  void Close(Error *e) override { (void)e; }
  int64_t Size() override { return -1; }
  int64_t AppendSize() override { return -1; }

 private:
  void Refuse(Error *e);
};

#endif  // QF_DB_DBJOURNALNOFILE_H_
