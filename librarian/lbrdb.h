// LbrDb: storage type 2, each revision one row of the small table file
// "tiny.db" in the current directory, keyed by the archive name, "/" and
// the revision. The whole contents are held in memory: read from the row
// at Open, written back as one row at Checkin. The table is opened, locked,
// used and closed again inside each operation, so the last check-in of a
// key wins.
//
// "tiny.db" layout (DbKeyValueRecordDb, version 0, no journal):
//   column     type              role
//   "DBkey"    key text          the key and the key order
//   "DBvalue"  octets            the whole contents of the revision
//
// Fold case: the lower-cased key is tried first, then the key as given.
//
// Thread rules: as Lbr.
#ifndef QF_LIBRARIAN_LBRDB_H_
#define QF_LIBRARIAN_LBRDB_H_

#include "librarian/lbr.h"

struct DbTableDesc;

class LbrDb : public Lbr {
 public:
  LbrDb(const StrPtr &lbr_file, const StrPtr &lbr_rev);

  void Open(int mode, Error *e) override;
  void Write(const char *data, int length, Error *e) override;
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  // Always true: whether the row is there shows only when it is read.
  bool Exists() override;
  void Checkin(Error *e) override;
  void Delete(Error *e) override;

  // The description of "tiny.db".
  static const DbTableDesc *TinyDesc();

 private:
  void BuildKey();

  StrBuf key_;
  StrBuf value_;
  uint32_t read_offset_ = 0;
};

#endif  // QF_LIBRARIAN_LBRDB_H_
