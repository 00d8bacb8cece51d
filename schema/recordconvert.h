// What the record converters of the older layouts share: the conversions of
// values whose encoding changed between row versions, and RowColumn, the way
// a converter reaches a column of the row it is handed.
//
// The conversions are pure functions of their arguments (the lazy-copy flag
// also reads the process case mode). Converters run once for every stored
// row of an older version that is read, so nothing here allocates.
//
// Thread rules: all functions may run on any thread; RowColumn objects are
// built once and only read afterwards.
#ifndef QF_SCHEMA_RECORDCONVERT_H_
#define QF_SCHEMA_RECORDCONVERT_H_

#include <cstdint>
#include <cstring>

#include "db/dbvtype.h"
#include "db/rownumber.h"
#include "foundation/strbuf.h"

class DbRecordIo;
struct DbAttr;

// The 16-bit file-type word of old rows as the 32-bit word of the current
// format: the low byte stays, the old high byte moves to bits 16 to 23 and
// bits 8 to 15 become 0 (the old "unset" 0xFFFF gives 0x00FF00FF).
int32_t FileTypeFromOld(int32_t t);
// The reverse: a current word as the old 16-bit word. A word of the one
// modifier combination the old format wrote differently (bits 0x010D0000
// equal to 0x01080000) is first rewritten to the old spelling.
int32_t FileTypeToOld(int32_t t);
// The oldest rows wrote one file kind as 0x21 in the low bits; it reads as
// bit 4 of the old word. Applied to the 16-bit word before FileTypeFromOld.
int32_t AdjustOldFileType(int32_t t);

// Old group types (0 user, 1 subgroup, anything else owner) as the current
// ones (1, 2, 5).
int32_t GroupTypeFromOld(int32_t g);
// A current group type as the old encoding: 1 for a subgroup (bit 1), 2 for
// an owner (bit 2), else 0.
int32_t GroupTypeToOld(int32_t g);

// The lazy-copy flag of a revision row: 1 when the revision's archive file
// differs from its depot file, or its archive revision is not "1." and the
// revision number; else 0. Both compare under the process case mode.
int32_t LazyCopyFlag(const StrPtr &dfile, int64_t rev, const StrPtr &afile,
                     const StrPtr &arev);

// One column of a layout, found by name when the object is built: a
// converter's handle on a value of the current row (a column of the
// current layout) or of the scratch row (a column of an older layout that
// the current one lacks). A name the layout lacks ends the process through
// the engine's fatal path, so a misspelt column cannot go unnoticed.
//
// Build RowColumn objects as unranked statics (after every layout) or later.
class RowColumn {
 public:
  RowColumn(const DbRecordIo &layout, const char *name);

  // Inline: a converter calls these several times for every row it reads.
  // The text of a text column.
  StrBuf *Text(char *row) const { return DbvTypeOctets::Buf(row + offset_); }
  // A number column of any width (one byte unsigned, four or eight signed).
  int64_t Number(const char *row) const {
    return RowNumberAt(row + offset_, width_);
  }
  void SetNumber(char *row, int64_t v) const {
    SetRowNumberAt(row + offset_, width_, v);
  }
  // Zero bytes over a fixed-width column (a digest or an object id).
  void Clear(char *row) const {
    std::memset(row + offset_, 0, static_cast<size_t>(width_));
  }

 private:
  int offset_ = 0;
  int width_ = 0;
};

#endif  // QF_SCHEMA_RECORDCONVERT_H_
