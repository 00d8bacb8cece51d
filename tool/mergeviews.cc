// The view rule of the merger: the lines of clients, labels and branches of
// both sources, a view of both sides interleaved line by line and numbered
// anew, and the changes that "@" lines name renumbered; the comments the
// have-map step drops from a client's lines put back after it.
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "schema/rowholders.h"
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
        dfile(record->Attr(record->IndexOf("VIdfile"))),
        comment(record->Attr(record->IndexOf("VIcomment"))) {}
  const DbAttr &name;
  const DbAttr &seq;
  const DbAttr &kind;
  const DbAttr &vfile;
  const DbAttr &dfile;
  const DbAttr &comment;
};

std::string Text(const StrPtr &s) { return std::string(s.Text(), s.Length()); }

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

  // Writes a line, noting its comment for RestoreViewComments.
  auto put = [&](char *row) {
    const StrBuf &comment = TextValue(columns.comment, row);
    if (comment.Length()) {
      view_comments_.Note(Text(TextValue(columns.name, row)),
                          {static_cast<int32_t>(NumberValue(columns.kind, row)),
                           Text(TextValue(columns.dfile, row)),
                           Text(TextValue(columns.vfile, row)), Text(comment)});
    }
    output_table_->Put(row, e);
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
      if (put_left && !e->Failed()) put(left);
      if (put_right && !e->Failed()) put(right);
      continue;
    }
    char *row = left ? left : right;
    if (!renumber_at_line(row, left ? kRowLeft : kRowRight)) continue;
    // The lines one side adds to a view of both follow the interleaved ones.
    if (SameView(TextValue(columns.name, row), view)) {
      SetNumberValue(columns.seq, row, count++);
    }
    put(row);
  }
}

void Merger::RestoreViewComments(Error *e) {
  DataManager *dm = Root(kOutputRoot)->Database();
  // Named references rather than a structured binding: the lambdas below
  // use them, which clang 14 does not allow of a binding.
  for (const auto &entry : view_comments_.ByView()) {
    const auto &name = entry.first;
    const auto &comments = entry.second;
    if (e->Failed()) return;
    DbArray rows(&ViewRow::Layout(), nullptr);
    dm->LoadViewRows(StrPtr(name.data(), static_cast<uint32_t>(name.size())),
                     &rows, nullptr, nullptr, e);
    if (e->Failed() || !rows.Count()) continue;
    auto row_at = [&](int i) {
      return reinterpret_cast<ViewRow *>(rows.Row(i));
    };
    // The notes by kind and paths, so that a view of many commented lines
    // is matched in one look-up per line.
    using LineKey = std::tuple<int32_t, std::string, std::string>;
    std::map<LineKey, std::vector<size_t>> by_line;
    for (size_t i = 0; i < comments.size(); ++i) {
      const ViewComments::Line &c = comments[i];
      by_line[{c.flag, c.dfile, c.vfile}].push_back(i);
    }
    // The note of a line's kind and paths, the first not yet taken; null
    // when none is left. any_comment false: only a note whose comment the
    // line holds already.
    std::vector<bool> taken(comments.size());
    auto take = [&](const ViewRow &row,
                    bool any_comment) -> const ViewComments::Line * {
      auto it =
          by_line.find({row.VImapflag, Text(row.VIdfile), Text(row.VIvfile)});
      if (it == by_line.end()) return nullptr;
      for (size_t i : it->second) {
        if (taken[i] ||
            (!any_comment && Text(row.VIcomment) != comments[i].comment)) {
          continue;
        }
        taken[i] = true;
        return &comments[i];
      }
      return nullptr;
    };
    // Lines the step left alone (views of labels, branches and unloaded
    // clients) keep their comments and take their own notes first.
    for (int i = 0; i < rows.Count(); ++i) {
      if (row_at(i)->VIcomment.Length()) take(*row_at(i), false);
    }
    bool restored = false;
    for (int i = 0; i < rows.Count(); ++i) {
      ViewRow *row = row_at(i);
      if (row->VIcomment.Length()) continue;
      if (const ViewComments::Line *c = take(*row, true)) {
        row->VIcomment.Set(StrPtr(c->comment.data(),
                                  static_cast<uint32_t>(c->comment.size())));
        restored = true;
      }
    }
    if (!restored) continue;
    // Rewritten in the order the step left, under the name it gave them.
    const StrBuf owner(row_at(0)->VIname);
    dm->PutViewRows(owner, &rows, nullptr, nullptr, e);
  }
}
