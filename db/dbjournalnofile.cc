/*
 * Open, Write and Read each add the no-file-kind message with this object's type number to e when
 * e is given; Open still records the mode, and Read returns -1.
 */
#include "db/dbjournalnofile.h"

#include "db/msgjournal.h"
#include "foundation/error.h"

void DbJournalNoFile::Refuse(Error *e) {
  if (e) e->AddMessage(MsgJournal::kNoFileKind).AddArgInt(Type());
}

void DbJournalNoFile::Open(int mode, Error *e) {
  open_mode_ = mode;
  Refuse(e);
}

void DbJournalNoFile::Write(const char *data, int64_t length, Error *e) {
  (void)data, (void)length;
  Refuse(e);
}

int64_t DbJournalNoFile::Read(char *buffer, int64_t count, Error *e) {
  (void)buffer, (void)count;
  Refuse(e);
  return -1;
}
