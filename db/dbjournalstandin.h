// File objects that a journal file uses while the file layer cannot make the
// kind its type word names.
//
// DbJournalAppendFile stands in for the append-only file (type 17) until the
// file layer makes it, on the same native layer (ntfilehandle.h) with the
// append column of the open-mode table: opening for writing creates the file
// when it is missing and keeps its contents, every write goes to the end of
// the file at once, unbuffered, under the exclusive byte-range lock, in text
// mode (LF written as CR LF) except for the untranslated mode 3, and closing
// never applies the close permission code. Reading is untranslated. The path
// "-" is standard input for reading and standard output otherwise; closing
// never closes a standard stream. The platform's fault injection
// (platform/nativefile.h) reaches it as it reaches every file.
//
// DbJournalNoFile is the file object of a type word that names no kind this
// build makes: opening, writing and reading fail with "No journal file can be
// made of file type %type% in this build!", so that a journal never drops
// what it writes without saying so.
//
// Failures are reported as the file layer reports them: "%operation%: %arg%:
// %errmsg%" with the operation ("open for write", "write", "lock", ...), the
// path and the system's text.
//
// Thread rules: one thread at a time, like every file object.
#ifndef QF_DB_DBJOURNALSTANDIN_H_
#define QF_DB_DBJOURNALSTANDIN_H_

#include <cstdint>

#include "foundation/filesys.h"
#include "foundation/ntfilehandle.h"

class DbJournalAppendFile : public FileSys {
 public:
  DbJournalAppendFile() { SetType(kFileTypeAppend); }
  ~DbJournalAppendFile() override;

  void Open(int mode, Error *e) override;
  void Write(const char *data, int64_t length, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  void Close(Error *e) override;
  // The size of the open file, read under the shared lock; -1 when closed.
  int64_t Size() override;
  int64_t AppendSize() override { return Size(); }
  void SizeInto(int64_t *out) override { *out = Size(); }

 private:
  NtFileHandle *handle_ = nullptr;  // owned while open
};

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

#endif  // QF_DB_DBJOURNALSTANDIN_H_
