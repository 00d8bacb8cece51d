// Record layouts: the in-memory form of a table row, and the key order of a
// stored table.
//
// A DbRecord is an ordered list of attributes (columns), each with a name, a
// column type (DbvType), a sort direction and a byte offset inside a row
// buffer. Every row the engine handles is a raw buffer laid out by some
// DbRecord, which allocates, initialises, copies, compares and frees it
// through the column types. Offsets are fixed, so a field is one addition
// away; the row size is the end of the last value rounded up by the largest
// alignment mask of the columns.
//
// A DbRecordDb is the key of a stored table: attributes chosen by a key text
// such as "REdfile,RErev" out of a base record (the table's current layout),
// with the compare of packed keys that the B-tree files use. Its attributes
// are copies of base attributes and keep the base offsets, so a key compares
// fields of base rows directly.
//
// Faults of the static schema and misuse (more than 96 attributes, a column
// name the record lacks, a row size other than the declared one, a key whose
// columns do not lead its base) are fatal: the message goes onto the
// process-wide Error and the error reporter ends the process with status -1.
//
// Ownership: a record owns its attribute vector once it has reserved one
// (capacity 96); until then it borrows a static column array of the schema
// (capacity 0). Names and column types are never owned. Rows belong to whoever
// asked NewRow for them and are freed with FreeRow of the same record.
//
// Thread rules: records are built before the entry point and are immutable
// afterwards; compares and row operations may run on any thread (the key
// compares read the process case mode).
//
// Traces go to the debug output under the area "db": level 3 layouts and key
// parsing, 4 row copies, 6 every comparison.
#ifndef QF_DB_DBRECORD_H_
#define QF_DB_DBRECORD_H_

#include <cstdint>
#include <vector>

#include "db/dbvtype.h"
#include "foundation/debug.h"
#include "foundation/strbuf.h"

// One attribute. The schema's static column arrays fill name, type and
// direction; the layout that places them sets the two offsets.
struct DbAttr {
  // NUL-terminated column name ("REdfile"); not owned. Null is allowed and
  // never matches a look-up.
  const char *name;
  // The shared column type instance; not owned.
  const DbvType *type;
  // +1 ascending, -1 descending.
  int32_t direction;
  // Offset of the value inside a row of the record that holds this attribute.
  int16_t offset;
  // In a journalled older version: the offset of the same-named attribute in
  // the current layout's row, -1 when the current layout lacks it. Elsewhere
  // equal to offset.
  int16_t protoOffset;

  // Sets this attribute's text value in row (a text column) to text, unless
  // the value already is that very buffer.
  void StoreText(char *row, const StrPtr &text) const;
};

static_assert(sizeof(DbAttr) == 24, "attributes are kept in 24-byte slots");

class DbRecord {
 public:
  // The most attributes a record holds.
  static constexpr int kMaxAttributes = 96;

  DbRecord() = default;
  DbRecord(const DbRecord &) = delete;
  DbRecord &operator=(const DbRecord &) = delete;
  virtual ~DbRecord();

  int Count() const { return count_; }
  const DbAttr &Attr(int i) const { return attrs_[i]; }
  // The end of the last placed value, not rounded.
  uint32_t Size() const { return size_; }
  // The largest alignment mask of the columns placed so far.
  int AlignMask() const { return align_mask_; }
  // Index of the attribute named name (exact bytes; unnamed attributes never
  // match), -1 when none.
  int IndexOf(const char *name) const;
  // The size of a row buffer: Size() rounded up by AlignMask().
  uint32_t RowSize() const {
    uint32_t mask = static_cast<uint32_t>(align_mask_);
    return (size_ + mask) & ~mask;
  }

  // --- Layout building ---

  // Ensures room for n more attributes: the first request of a record
  // allocates a vector of 96 (keeping attributes it borrowed); more than 96
  // in all is fatal ("Too many fields!").
  void Reserve(int n);
  // Places attr (one of this record's attributes) after the values placed so
  // far, aligned by its type's mask; sets its offset and protoOffset.
  void PlaceAttribute(DbAttr *attr);
  // Appends copies of other's attributes unchanged (their offsets still point
  // into other's rows) and adds other's size: a copy of a layout.
  void Append(const DbRecord &other);
  // Appends other's row behind this record's row, for a record that holds
  // both: other's attributes are rebased from the offset of its first one.
  void AppendAligned(const DbRecord &other);
  // Fatal unless this record's row size equals expected (trace: the key text
  // that names the record in the message).
  void CheckSize(int expected, const char *trace) const;

  // --- Rows ---

  // A row buffer of RowSize() bytes with every value constructed (numbers and
  // raw bytes 0, texts empty). Owned by the caller; free with FreeRow.
  char *NewRow() const;
  void FreeRow(char *row) const;
  // Copies every value from src to dst (both rows of this record); returns
  // dst.
  char *CopyRecord(char *dst, const char *src) const;
  // Copies value i of this record (in dst) from value i of src_record (in
  // src), for the attributes both records have: key values between rows of
  // layouts whose key records list corresponding columns.
  void CopyRecordFrom(char *dst, const char *src,
                      const DbRecord &src_record) const;
  // Every value to the first of its order: the maximum for a descending
  // column, zero (or empty) otherwise.
  void SetRowToStart(char *row) const;

  // Compares left (a row of this record) with right (a row of right_record,
  // which lists corresponding columns; null means this record) column by
  // column. mode 0 uses each type's Compare; 1 CompareNatural for text
  // columns; 2 or more CompareNoCase for text columns. conditions, when
  // given, holds one code per column that maps each column's result, so that
  // 0 means "satisfies": 1 at least, 2 above, 3 at most, 4 below, 5 not
  // equal, 0 (or other) equal. The first non-zero result is returned times
  // the direction of right_record's column.
  int Compare(const char *left, const char *right, const DbRecord *right_record,
              const int32_t *conditions, int mode) const;
  // Each column's PrefixCompare (for text: left as a prefix of right) at this
  // record's offsets in both rows; the first non-zero result times the
  // column's direction.
  int LeftCompare(const char *left, const char *right) const;

  // --- Printing (debug output, in the journal's field format) ---

  // Prints a row of any record.
  static void Dump(const DbRecord &record, const char *row);
  // Prints the values of row (a row of record) at key's prototype offsets,
  // from key's last attribute to its first.
  static void DumpKeys(const DbRecord &record, const char *row,
                       const DbRecord &key);

  // The attribute trace line: "\t<name> <offset> + <width> <'>' or '<'>\n".
  static void TraceAttr(const DbAttr &attr);

 protected:
  // Appends a copy of attr; room must have been reserved.
  DbAttr *AppendAttr(const DbAttr &attr);
  // Called after the layout building above placed or added attributes, so
  // that a derived record can refresh what it derives from them.
  virtual void LayoutChanged() {}
  int32_t capacity_ = 0;  // 0 while the attribute array is borrowed
  int32_t count_ = 0;
  DbAttr *attrs_ = nullptr;
  uint32_t size_ = 0;
  int32_t align_mask_ = 0;
};

// The key of a stored table. A packed key holds the leading columns of the
// base layout in base order, each in its type's packed form.
class DbRecordDb : public DbRecord {
 public:
  // Builds the key named by key_text over base (the table's current layout):
  // parses the text (SetOrder), checks base's row size against
  // expected_size, and with check or short_key set checks that the first
  // key-count columns of base are exactly the key columns (in key order when
  // short_key is set, in any order otherwise). Every fault is fatal.
  DbRecordDb(const DbRecord *base, int expected_size, const char *key_text,
             int check, int short_key);

  // The attribute of record named name (exact bytes; unnamed attributes are
  // skipped). A missing name is fatal ("Bad type attr %attr%!").
  static const DbAttr *FindAttr(const DbRecord &record, const char *name);
  const DbAttr *FindAttr(const char *name) const {
    return FindAttr(*this, name);
  }

  // Replaces the key's columns by those of key_text: names separated by ",",
  // each optionally followed by "=" and a modifier whose first character
  // 'd' makes the column descending and 'a' ascending. An empty text gives
  // an empty key.
  void SetOrder(const char *key_text);

  const DbRecord *Base() const { return base_; }
  bool ShortKey() const { return short_key_ != 0; }

  using DbRecord::Compare;
  // Compares two packed keys: the key order of the table's B-tree file. Only
  // the given lengths are read. A key that ends before a key column (or
  // whose value there is cut short) compares equal from there on with the
  // short-key flag; without it, its missing value counts as the lesser one
  // in that column (times the column's direction).
  // Inline: the tree compares keys dozens of times per look-up, and the
  // usual key (leading its base, untraced) goes straight to its walk.
  int Compare(const char *left, uint32_t left_length, const char *right,
              uint32_t right_length) const {
    if (count_ == leads_base_count_ && DebugLevel(kDebugDb) < 6) {
      return CompareLead(left, left_length, right, right_length);
    }
    return CompareWalk(left, left_length, right, right_length);
  }

 private:
  // Compare for any key, traced at debug level 6.
  int CompareWalk(const char *left, uint32_t left_length, const char *right,
                  uint32_t right_length) const;
  // Compare for a key that leads its base, untraced: a leading text column
  // decides most compares by itself; the rest go on in CompareLeading.
  int CompareLead(const char *left, uint32_t left_length, const char *right,
                  uint32_t right_length) const;
  // Compare for a key that leads its base (leads_base_count_), untraced.
  // lead_end 0: from the first column; else the leading text column compared
  // equal and both keys go on at lead_end. (Few arguments: the inline
  // Compare ends in this call, which then needs no frame of its own.)
  int CompareLeading(const char *left, uint32_t left_length, const char *right,
                     uint32_t right_length, uint32_t lead_end) const;

  const DbRecord *base_;
  uint8_t short_key_ = 0;
  // The column count at which key column i was found to be base column i
  // for every i (same offset and type) with rising base offsets, -1 when it
  // is not: each packed value then follows the previous one, and Compare
  // walks the keys without looking at the base. A record grown since (by
  // Append) no longer matches the count.
  int32_t leads_base_count_ = -1;
  // For a key that leads its base: per key column, the bytes a well-formed
  // packed key holds after that column's value when every later column has
  // a fixed packed size, else DbvType::kNoTail.
  std::vector<uint32_t> tails_;
  // Key column 0 is a text with a known tail.
  bool lead_text_ = false;
};

#endif  // QF_DB_DBRECORD_H_
