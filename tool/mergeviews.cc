// The view rule of the merger: the lines of clients, labels and branches of
// both sources, a view of both sides interleaved line by line and numbered
// anew, and the changes that "@" lines name renumbered.
#include <cstring>

#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "schema/tablelist.h"
#include "tool/keypairs.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

namespace {

// The line kind of an "@" line, whose file begins with a change number.
constexpr int64_t kAtLine = 4;

struct ViewColumns {
  explicit ViewColumns(const DbRecordIo *record)
      : name(record->Attr(record->IndexOf("VIname"))),
        seq(record->Attr(record->IndexOf("VIseq"))),
        kind(record->Attr(record->IndexOf("VImapflag"))),
        vfile(record->Attr(record->IndexOf("VIvfile"))),
        dfile(record->Attr(record->IndexOf("VIdfile"))) {}
  const DbAttr &name;
  const DbAttr &seq;
  const DbAttr &kind;
  const DbAttr &vfile;
  const DbAttr &dfile;
};

// Whether two view names are one view: names compare under the case mode,
// as the table's key does, so that a view whose name the sides spell in
// other cases is interleaved as one.
bool SameView(const StrPtr &a, const StrPtr &b) {
  return a.Length() == b.Length() && a.CompareByCaseModeN(b) == 0;
}

}  // namespace

void Merger::MergeDbViewQ(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const ViewColumns columns(record);
  // Renumbers the change of an "@" line; false when the line was rejected.
  auto renumber_at_line = [&](char *row, int32_t side) {
    current_side_ = side;
    if (NumberValue(columns.kind, row) != kAtLine) return true;
    StrBuf &vfile = TextValue(columns.vfile, row);
    const char *slash = static_cast<const char *>(
        std::memchr(vfile.Text(), '/', vfile.Length()));
    // Without a "/" the number would have no end: the line is left alone.
    if (!slash) return true;
    int64_t change = 0;
    DmvTypeChange::Scan(
        &change,
        StrPtr(vfile.Text(), static_cast<uint32_t>(slash - vfile.Text())), e);
    if (e->Failed()) {
      e->Reset();
      return true;
    }
    if (RejectsForChange(record, row, side, change, e)) return false;
    const int64_t mapped = change_map_->MapNumber(side, change, e);
    if (e->Failed()) {
      RejectRow(record, row, e);
      return false;
    }
    vfile.Set(NumText(mapped));
    vfile.AppendStr(TextValue(columns.dfile, row));
    return true;
  };

  KeyPairs pairs(left_pipe_, right_pipe_, record,
                 GetDbTableList()[kTableView].recordDb);
  // The view of both sides being interleaved, and its next line number.
  StrBuf view;
  int64_t count = 0;
  while (!e->Failed() && pairs.Next(e)) {
    char *left = pairs.Left();
    char *right = pairs.Right();
    if (left && right) {
      const StrBuf &name = TextValue(columns.name, left);
      if (!SameView(name, view)) {
        view.Set(name);
        count = 0;
      }
      const bool put_left = renumber_at_line(left, kRowLeft);
      const bool put_right = !e->Failed() && renumber_at_line(right, kRowRight);
      SetNumberValue(columns.seq, left, count);
      SetNumberValue(columns.seq, right, count + 1);
      count += 2;
      if (put_left && !e->Failed()) output_table_->Put(left, e);
      if (put_right && !e->Failed()) output_table_->Put(right, e);
      continue;
    }
    char *row = left ? left : right;
    if (!renumber_at_line(row, left ? kRowLeft : kRowRight)) continue;
    // The lines one side adds to a view of both follow the interleaved ones.
    if (SameView(TextValue(columns.name, row), view)) {
      SetNumberValue(columns.seq, row, count++);
    }
    output_table_->Put(row, e);
  }
}
