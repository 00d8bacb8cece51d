/*
 * Implements the row converters by looking columns up by name in the table layouts' DbRecord
 * descriptions. Each column is then copied or read at its looked-up offset through the column's
 * type. ColumnCopier holds the looked-up attribute pairs for one conversion. Each converter, and
 * the trigger check, keeps its look-up in a function-local static, so the name look-ups run once,
 * on the first call, and later calls do only pointer arithmetic.
 */
#include "server/rowconverters.h"

#include <array>
#include <cstring>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "schema/layouts.h"
#include "schema/rowholders.h"

namespace {

// The lengths are compared first, so memcmp never reads past the shorter text. Two empty texts
// compare equal.
bool SameBytes(const StrPtr &a, const StrPtr &b) {
  return a.Length() == b.Length() &&
         std::memcmp(a.Text(), b.Text(), a.Length()) == 0;
}

// Pairs of columns copied from one layout's rows into another's, their
// attributes looked up once.
template <size_t N>
class ColumnCopier {
 public:
  using Names = std::array<const char *, N>;
  // to_names[i] is paired with from_names[i] by position. The look-ups happen here so that Copy
  // does none.
  ColumnCopier(const DbRecord &to, const Names &to_names, const DbRecord &from,
               const Names &from_names) {
    for (size_t i = 0; i < N; ++i) {
      to_[i] = &to.Attr(to.IndexOf(to_names[i]));
      from_[i] = &from.Attr(from.IndexOf(from_names[i]));
    }
  }
  // The destination column's type does each copy, reading from the source column's offset. Paired
  // columns therefore have to share one representation.
  void Copy(char *dst, const char *src) const {
    for (size_t i = 0; i < N; ++i) {
      to_[i]->type->Copy(dst + to_[i]->offset, src + from_[i]->offset);
    }
  }

 private:
  std::array<const DbAttr *, N> to_;
  std::array<const DbAttr *, N> from_;
};

}  // namespace

// Returns 1 as soon as one compared column differs. The map flag is compared by value; the three
// texts are compared by length and bytes through SameBytes.
int ViewRowDiffers(const ViewRow *a, const ViewRow *b) {
  return a->VImapflag != b->VImapflag || !SameBytes(a->VIdfile, b->VIdfile) ||
                 !SameBytes(a->VIvfile, b->VIvfile) ||
                 !SameBytes(a->VIcomment, b->VIcomment)
             ? 1
             : 0;
}

int TriggerRowHasTfile(const char *trigger_row) {
  // The attribute reference is bound once, on the first call. GetText takes a non-const row
  // pointer, hence the const_cast; the row is only read.
  static const DbAttr &tfile =
      DbTriggerRecordIo.Attr(DbTriggerRecordIo.IndexOf("TRtfile"));
  return tfile.type->GetText(const_cast<char *>(trigger_row) + tfile.offset)
                     ->Length() != 0
             ? 1
             : 0;
}

void WorkingRowToLockRow(char *lock_row, const char *working_row) {
  // The two name lists pair up by position. For example, LOislocked is filled from WOislocked and
  // LOchange from WOchange.
  static const ColumnCopier<6> copier(
      DbLocksRecordIo,
      {"LOdfile", "LOclient", "LOuser", "LOaction", "LOislocked", "LOchange"},
      DbWorkingRecordIo,
      {"WOdfile", "WOclient", "WOuser", "WOaction", "WOislocked", "WOchange"});
  copier.Copy(lock_row, working_row);
}

void RevRowToRevcxRow(char *revcx_row, const char *rev_row) {
  // Pairs RXchange with REchange, RXdfile with REdfile, RXrev with RErev and RXaction with
  // REaction.
  static const ColumnCopier<4> copier(
      DbRevcxRecordIo, {"RXchange", "RXdfile", "RXrev", "RXaction"},
      DbRevRecordIo, {"REchange", "REdfile", "RErev", "REaction"});
  copier.Copy(revcx_row, rev_row);
}

void StorageRowToIndexRow(char *index_row, const char *storage_row) {
  // Here the destination layout is DbStoragesxRecordIo with SH names, and the source is
  // DbStorageshRecordIo with SR names.
  static const ColumnCopier<5> copier(
      DbStoragesxRecordIo, {"SHdigest", "SHsize", "SHfile", "SHrev", "SHtype"},
      DbStorageshRecordIo, {"SRdigest", "SRsize", "SRfile", "SRrev", "SRtype"});
  copier.Copy(index_row, storage_row);
}
