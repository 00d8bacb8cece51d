// BodReader: the reader over one of the five spec body tables, handing out
// rows in the db.bodtext layout (key, attr, bulk, text) whichever table
// they come from.
//
//   table           probe columns            bulk
//   db.bodtext      BTkey                    BTbulk
//   db.bodtextcx    BCtype,BCkey,BCchange    0
//   db.bodtexthx    BHtype,BHkey             BHbulk
//   db.bodtextsx    BStype,BSshelf,BSkey     0
//   db.bodtextwx    BWtype,BWclient,BWkey    0
//
// The caller writes the fixed probe columns (client, change, shelf) into
// ProbeRow() before Start; the type letter is already there. Rows of one
// body come in ascending attr order.
//
// Ownership: the reader owns its rows and its pipe; the locker is borrowed,
// and must hold the table locked from Start to the last Next.
// Thread rules: the thread of the locker.
#ifndef QF_VIEWS_BODREADER_H_
#define QF_VIEWS_BODREADER_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class DataManager;
class DbArray;
class DbPipe;
class DbRecord;
class DbTableLocker;
struct StreamRow;

class BodReader {
 public:
  // The overlay reader on table (100 to 103) for spec type letter type.
  BodReader(DbTableLocker *locker, char type, int table, int level);
  // The base reader: letter 'j' reads db.bodtext, any other db.bodtexthx.
  BodReader(DbTableLocker *locker, char type, int level);
  BodReader(const BodReader &) = delete;
  BodReader &operator=(const BodReader &) = delete;
  ~BodReader();

  // Makes the pipe over the rows whose probe columns equal the probe row's,
  // with key as the form's name.
  void Start(DbTableLocker *locker, const StrPtr &key, Error *e);
  // The next matching row into body_row (a db.bodtext row): 1, or 0 at the
  // end or on error.
  int Next(char *body_row, Error *e);

  // Null for a table index outside the body tables.
  char *ProbeRow() const { return probe_; }
  const DbRecord *Layout() const { return layout_; }
  int Table() const { return table_; }

 private:
  void Init(DbTableLocker *locker, char type, int table, int level);

  int32_t table_;
  int32_t level_ = 2;
  const DbRecord *layout_ = nullptr;
  DbPipe *pipe_ = nullptr;
  DbTableLocker *locker_;
  char *probe_ = nullptr;
  char *current_ = nullptr;
};

// Copies the stream fields of body rows (a stream spec's body) into *row:
// Parent, Name, Type and ParentView. With openable_only, rows of fields
// that a client cannot open (Stream, Update, View, ...) are passed over.
void ApplyStreamSpecFields(DataManager *dm, StreamRow *row,
                           const DbArray &rows, int openable_only, Error *e);

#endif  // QF_VIEWS_BODREADER_H_
