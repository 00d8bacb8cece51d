// DbTree: rows of one layout held in memory in the order of a key text.
//
// The tree is a balanced VVarTree whose items are rows, and itself a
// DbRecord: a copy of the layout it was made for. SetOrder picks the key
// columns from that layout by a key text such as "CHchange=d,CHuser"
// (columns separated by ",", each optionally followed by "=a" ascending or
// "=d" descending) and a compare mode: 0 each column's own order, 1 natural
// order of text columns, 2 or more case-folded order of text columns.
//
// Put (VVarTree) stores a copy of the row it is given; putting a row whose
// key is already stored copies the new values into the stored row in place,
// so a pointer to a stored row stays valid. With a keep-alive hook set, every
// Put made while the tree holds a multiple of 100 rows (0, 100, 200, ...)
// first reports that count (DbKeepAlive::kRowsHeld); a failure the hook
// leaves in the error makes Put store nothing and return null.
//
// Ownership: the tree owns every stored row until it is destroyed (there is
// no removal of single rows). The keep-alive hook is borrowed.
//
// Name note: Count() is the number of rows; the layout's attribute count is
// DbRecord::Count().
//
// Thread rules: not locked; a tree belongs to one thread at a time.
#ifndef QF_DB_DBTREE_H_
#define QF_DB_DBTREE_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "foundation/vvartree.h"

class DbKeepAlive;
class Error;

class DbTree : public DbRecord, public VVarTree {
 public:
  // Copies layout's attributes when layout is given. The key starts empty
  // (every row compares equal) until SetOrder. keep_alive may be null.
  DbTree(const DbRecord *layout, DbKeepAlive *keep_alive);
  ~DbTree() override;

  // Orders the rows by the columns of key_text (names of this tree's layout;
  // a name it lacks is fatal, as for every key text) under compare mode.
  // Set the order before the first Put: rows already stored are not
  // reordered.
  void SetOrder(const char *key_text, int mode);

  using VVarTree::Count;

  // --- VVarTree items are rows of this layout ---

  int Compare(const void *a, const void *b) const override;
  void *Copy(const void *row) const override;
  void Delete(void *row) const override;
  // Prints the row in the journal's field format to the debug output.
  void Dump(void *row) const override;
  // Rows have no short form: *out becomes "<some DbRecord>".
  void Format(const void *row, StrBuf *out) const override;
  bool MayInsert(Error *e) override;
  void *ReplaceItem(void *stored, const void *row) override;

 private:
  // Every 100 rows the keep-alive hook hears of the tree's size.
  static constexpr int kReportEvery = 100;

  DbRecordDb key_;
  DbKeepAlive *keep_alive_;
  int32_t compare_mode_ = 0;
};

#endif  // QF_DB_DBTREE_H_
