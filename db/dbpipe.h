// Query pipes: pull pipelines of rows over the tables of a database.
//
// A DbPipe hands out one row per call of Get, filling a row buffer that the
// caller made with the pipe's record (Record()->NewRow()). The bottom of
// every pipeline is a DbPipeDb, which scans one table through a table
// locker; stages stacked on it (each a DbPipeThru with one source) filter
// rows by key conditions (DbPipeRestrict, DbPipeRestrictKey), by a selector
// object (DbPipeSelect), drop repeated keys (DbPipeUniq) or look up the rows
// that match a key (DbPipeProbe). Joins of two pipes and the view-map stages
// build on the same base.
//
//   DbTableLocker locker(&set);
//   DbPipe *pipe = new DbPipeUniq(new DbPipeDb(&locker, table, 2, 0),
//                                 "COname");
//   if (locker.LockAll(e)) {
//     char *row = pipe->Record()->NewRow();
//     while (pipe->Get(row, e)) ...
//     pipe->Record()->FreeRow(row);
//   }
//   delete pipe;  // deletes the whole pipeline
//
// Key texts of the comparing stages (DbKeyPairs::Parse): comma-separated
// items "left[/right][=modifiers]". Without "/" both sides name the same
// column. Modifiers: 'g' at least, 'G' above, 'l' at most, 'L' below, '!'
// different (the last of these wins; none: equal), 'd' descending; other
// characters are ignored. "REdfile=d,RErev" gives two equality pairs, the
// first descending; "CHchange=g" keeps rows whose change is at least the
// compare row's.
//
// Errors of the table layer and of the keep-alive watcher arrive in the
// Error passed to Get, which then returns 0 (the row buffer's content is
// undefined). A stage never clears an error. Misuse (positioning a stage
// that cannot be positioned, probing a non-probing stage, releasing a table
// pipe twice, more than five key pairs, pairing columns of different storage
// types, a column the record lacks) is fatal: the message goes onto the
// process-wide Error and the process ends with status -1.
//
// Ownership: a stage owns its source (deleting the top of a pipeline deletes
// the whole pipeline), its selector and the rows it makes. Records are
// borrowed and must outlive the pipe. A table pipe borrows its locker and
// the table (which stay with the locker's set); it releases the table early
// only through Release.
//
// Traces: with a trace label set (SetTrace) a stage prints its traces
// through the debug output. Key parsing traces at level 3 of the "db" area.
//
// Thread rules: a pipeline belongs to the thread that built it.
#ifndef QF_DB_DBPIPE_H_
#define QF_DB_DBPIPE_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"

class DbArray;
class DbCursor;
class DbQueryKeepAlive;
class DbTable;
class DbTableLocker;

// A key record of a DbKeyPairs: attributes copied from the records the pairs
// were parsed against, so that they address those records' rows.
class DbPipeKeyRecord : public DbRecord {
 public:
  // Appends a copy of attr (room for it is reserved first).
  DbAttr *AddAttr(const DbAttr &attr) {
    Reserve(1);
    return AppendAttr(attr);
  }
  // Drops every attribute (the vector is kept).
  void ClearAttrs() {
    count_ = 0;
    size_ = 0;
  }
};

// Up to five pairs of key columns: pair i compares left attribute i (of the
// left record's rows) with right attribute i (of the right record's rows)
// under condition code i (DbRecord::Compare), so that
//   left.Compare(left_row, right_row, &right, codes, 0) == 0
// means "every pair satisfied". A plain structure: its owner reads the
// fields directly.
struct DbKeyPairs {
  static constexpr int kMaxPairs = 5;

  // Condition codes and the modifiers that set them (the left value must
  // be ... the right value).
  enum Condition : int32_t {
    kEqual = 0,      // no modifier
    kAtLeast = 1,    // g
    kAbove = 2,      // G
    kAtMost = 3,     // l
    kBelow = 4,      // L
    kDifferent = 5,  // !
  };

  // Parses text (see the file comment) into pairs of columns of left (on the
  // left) and of right (null: left again); replaces any pairs held. A null
  // or empty text gives no pairs. Faults are fatal.
  void Parse(const DbRecord *left_record, const DbRecord *right_record,
             const char *text);
  // Adds one pair: left_name looked up in left_record, right_name in
  // right_record (fatal when missing); descending gives both copies
  // direction -1, otherwise each keeps its record's. Fatal beyond five
  // pairs and when the two columns' storage types differ.
  void AddPair(const DbRecord &left_record, const char *left_name,
               const DbRecord &right_record, const char *right_name,
               int32_t code, bool descending);
  // True when the first pair's condition gives a lower bound for the first
  // column (equal, at least, above): only then can a source be positioned
  // at a key.
  bool CanPosition() const {
    return count > 0 && codes[0] >= kEqual && codes[0] <= kAbove;
  }

  const DbRecord &Left() const { return left; }
  const DbRecord &Right() const { return right; }
  int Count() const { return count; }
  const int32_t *Codes() const { return codes; }

  DbPipeKeyRecord left;
  DbPipeKeyRecord right;
  int32_t count = 0;
  int32_t codes[kMaxPairs] = {};
};

// A stage of a pull pipeline (abstract).
class DbPipe {
 public:
  DbPipe(const DbPipe &) = delete;
  DbPipe &operator=(const DbPipe &) = delete;

  // Frees what the stage owns, including its source.
  virtual ~DbPipe();
  // Fills row (a row of Record()) with the next row and returns 1; 0 at the
  // end or when *e is set.
  virtual int Get(char *row, Error *e) = 0;
  // Makes the next Get start at the first row whose key is at or after
  // row's key (for a table pipe a null row starts from the beginning
  // again). Fatal in stages that cannot be positioned.
  virtual void Position(const char *row);
  // Restarts a probing stage with a new key row. Fatal in other stages.
  virtual void Probe(const char *key_row);
  // Releases the table locks held by the pipeline early.
  virtual void Release() = 0;
  // 1 when the pipeline would read more than one table's worth of rows
  // through a join; nothing in this system asks.
  virtual int CountQuery() = 0;
  // The message that explains why fewer than wanted rows came, or null;
  // traced when a label is set.
  virtual const MessageId *Why(int wanted);
  // Fatal in every stage ("GetIndex() call without an array!").
  virtual int GetIndex();

  // Adds rows to array (a DbArray of Record()'s layout) until the pipe ends
  // or adding fails (*e says why). Returns array.
  DbArray *FillArray(DbArray *array, Error *e);
  // FillArray into a new array over Record() without keep-alive hook; the
  // caller owns the array.
  DbArray *ReadAll(Error *e);

  // The layout of the rows this pipe returns; borrowed.
  const DbRecord *Record() const { return record_; }
  // Rows returned so far.
  int Count() const { return count_; }
  // Why the pipe returned fewer rows than wanted, or null.
  const MessageId *Reason() const { return reason_; }

  // The label of this stage's traces; an empty label turns them off.
  void SetTrace(const StrPtr &label) { trace_.Set(label); }
  const StrBuf &TraceLabel() const { return trace_; }
  bool Tracing() const { return trace_.Length() != 0; }

 protected:
  explicit DbPipe(const DbRecord *record) : record_(record) {}

  const DbRecord *record_;
  const MessageId *reason_ = nullptr;
  int32_t count_ = 0;
  StrBuf trace_;
};

// A stage with one source, which it owns. Forwards Get, Position, Probe,
// Release and CountQuery to the source unless a stage overrides them. The
// record is the source's unless the stage sets another.
class DbPipeThru : public DbPipe {
 public:
  explicit DbPipeThru(DbPipe *source);
  ~DbPipeThru() override;

  int Get(char *row, Error *e) override;
  void Position(const char *row) override;
  void Probe(const char *key_row) override;
  void Release() override;
  int CountQuery() override;
  // Null when wanted is below the count; otherwise the source's answer, or
  // this stage's reason when the source has none.
  const MessageId *Why(int wanted) override;

  DbPipe *Source() const { return source_; }

 protected:
  DbPipe *source_;
};

// The scan of one table: the bottom of a pipeline.
class DbPipeDb : public DbPipe {
 public:
  // Requests table (its list row) at level (1 peek, 2 read, 3 write;
  // DbTableLocker::GetDb) with the partition file partition_path (null: the
  // set's) and takes the table's current layout as the record. The caller
  // locks the locker's tables before the first Get. keep_alive: the row
  // reports go out as DbKeepAlive::kPipeRowsKept instead of kPipeRows. When
  // the locker gives no table object, the pipe has no record and returns no
  // rows.
  DbPipeDb(DbTableLocker *locker, int table, int level, int keep_alive,
           const StrPtr *partition_path = nullptr);
  // Deletes the cursor; the table stays with the locker.
  ~DbPipeDb() override;

  int Get(char *row, Error *e) override;
  // Get in two steps, for a caller that copies stored rows
  // (DbTable::ScanStored): the next row as the file holds it, then, once
  // the caller has it (unpacked with DbTable::UnpackScanned where needed),
  // Delivered counts it as Get does. Both answer as Get.
  int GetStored(StrPtr *key, StrPtr *data, Error *e);
  int Delivered(Error *e);
  // A null row starts from the beginning of the table again.
  void Position(const char *row) override;
  // Gives the table back to the locker (DbTableLocker::UnlockOne); a second
  // Release is fatal.
  void Release() override;
  int CountQuery() override { return 0; }
  // The reason when wanted is at least the count, else null.
  const MessageId *Why(int wanted) override;

  DbTable *Table() const { return table_; }
  // The table's list row; -1 once released.
  int TableIndex() const { return index_; }

 private:
  // False without a cursor; else the scan is positioned (at the start when
  // nothing placed it).
  bool Started();

  DbTable *table_;
  DbCursor *cursor_ = nullptr;
  int32_t positioned_ = 0;
  DbQueryKeepAlive *keep_alive_;
  DbTableLocker *locker_;
  int32_t index_;
  int32_t keep_alive_flag_;
};

// Keeps the rows that satisfy the key conditions against a compare row; the
// stage never ends early.
class DbPipeRestrict : public DbPipeThru {
 public:
  // compare_row: a row of the source's record; freed by the destructor when
  // owns is 1. key_text: pairs of the source's record on both sides.
  DbPipeRestrict(DbPipe *source, char *compare_row, const char *key_text,
                 int owns);
  ~DbPipeRestrict() override;

  int Get(char *row, Error *e) override;

  const DbKeyPairs &Pairs() const { return pairs_; }
  char *CompareRow() const { return compare_row_; }

 protected:
  // Whether row satisfies every pair against the compare row.
  bool Satisfies(const char *row) const;

  DbKeyPairs pairs_;
  char *compare_row_;
  int32_t owns_;
};

// A key range: after Position at a row, the rows from that position on for
// as long as they satisfy the key conditions against that row.
class DbPipeRestrictKey : public DbPipeRestrict {
 public:
  DbPipeRestrictKey(DbPipe *source, const char *key_text);

  // Ends at the first row that fails the conditions.
  int Get(char *row, Error *e) override;
  // Copies row into the compare row and positions the source at it (a null
  // row keeps the compare row and restarts the source).
  void Position(const char *row) override;
};

// Chooses rows for a DbPipeSelect. The concrete selectors belong to the
// server operations that use them.
class DbPipeSelector {
 public:
  DbPipeSelector() = default;
  DbPipeSelector(const DbPipeSelector &) = delete;
  DbPipeSelector &operator=(const DbPipeSelector &) = delete;

  virtual ~DbPipeSelector() = default;
  // The reason the select stage gives for returning fewer rows, or null.
  virtual const MessageId *Start() { return nullptr; }
  // 1 keeps the row, 0 skips it.
  virtual int Accept(const char *row) = 0;
};

// Keeps the rows a selector accepts.
class DbPipeSelect : public DbPipeThru {
 public:
  // Owns selector; the reason is what selector->Start() answers.
  DbPipeSelect(DbPipe *source, DbPipeSelector *selector);
  ~DbPipeSelect() override;

  int Get(char *row, Error *e) override;

  DbPipeSelector *Selector() const { return selector_; }

 private:
  DbPipeSelector *selector_;
};

// Drops each row whose key columns equal those of the row returned before
// it.
class DbPipeUniq : public DbPipeThru {
 public:
  // key_text: columns of the source's record as for DbRecordDb::SetOrder.
  DbPipeUniq(DbPipe *source, const char *key_text);
  ~DbPipeUniq() override;

  int Get(char *row, Error *e) override;
  // Forgets the last key and positions the source.
  void Position(const char *row) override;

 private:
  DbRecordDb key_;
  char *last_key_;
  // Set once the last-key row holds a returned row's key: until then no row
  // is taken for a repeat, even one whose key equals the start values.
  int32_t have_last_ = 0;
};

// Returns, for each key row given, the source's rows that match it.
class DbPipeProbe : public DbPipeThru {
 public:
  // key_record: the layout of the key rows (copied, so it need not outlive
  // the stage). key_text: pairs of key_record's columns (left) with the
  // source's (right). initial_key: the first key row, or null.
  DbPipeProbe(const DbRecord *key_record, DbPipe *source, const char *key_text,
              const char *initial_key);
  ~DbPipeProbe() override;

  // Skips the rows before the key; ends at the first row after it.
  int Get(char *row, Error *e) override;
  // Positions the source at row, or at the key when that lies after row (a
  // null row stands for the start of the source).
  void Position(const char *row) override;
  // Takes key_row's key columns as the key; positions the source at the key
  // when the pairs allow it, else leaves it where it is.
  void Probe(const char *key_row) override;

  const DbKeyPairs &Pairs() const { return pairs_; }

 private:
  // Sets the position row to start values with the key's values and
  // positions the source there.
  void PositionAtKey();

  DbRecord key_layout_;
  char *key_row_;
  char *position_row_;
  DbKeyPairs pairs_;
};

#endif  // QF_DB_DBPIPE_H_
