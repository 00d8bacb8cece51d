// Change identities both sides hold, under -f. An identity names one
// changelist of the merged server, and "db.changeidx" holds one row per
// identity: the left side's changelist keeps it (-f favours the left), the
// right side's is written without it, and what the right side held of it
// goes to the rejects journal, each identity with a force line.
#include <map>
#include <memory>
#include <string>

#include "db/dbrecordio.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/ownership.h"
#include "tool/rowvalues.h"
#include "tool/sourcejoin.h"

namespace {

const DbAttr &Column(const DbRecord *record, const char *name) {
  return record->Attr(record->IndexOf(name));
}

}  // namespace

void Merger::FindIdentityClashes(Error *e) {
  identity_clashes_.SetSought();
  // The lines are written once every clash is known, in identity order.
  struct Clash {
    std::string identity;
    int64_t left_change;
    int64_t right_change;
  };
  std::map<std::string, Clash> clashes;
  {
    SourceJoin join(Root(kLeftRoot), Root(kRightRoot), kTableChangeidx,
                    "CDidentity/CDidentity");
    const DbRecordIo *io = join.Layout();
    const DbAttr &identity = Column(io, "CDidentity");
    const DbAttr &change = Column(io, "CDchange");
    while (join.Next(e)) {
      if (!join.HasBoth()) continue;
      const int64_t left_change = NumberValue(change, join.Left());
      const int64_t right_change = NumberValue(change, join.Right());
      // A pending changelist that leaves with its client takes its index
      // row along: the other side's identity meets nothing.
      if (rejected_.HasLeavingChange(kRowLeft, left_change) ||
          rejected_.HasLeavingChange(kRowRight, right_change)) {
        continue;
      }
      const StrBuf &name = TextValue(identity, join.Right());
      std::string key = CaseModeKey(name);
      clashes.try_emplace(key, Clash{std::string(name.Text(), name.Length()),
                                     left_change, right_change});
    }
  }
  if (e->Failed()) return;
  for (auto &[key, clash] : clashes) {
    identity_clashes_.Add(key);
    StrBuf line;
    line.AppendText("change identity '");
    line.AppendText(clash.identity.c_str());
    line.AppendText("': kept the left-side change identity (change ");
    line.AppendInt64(clash.left_change);
    line.AppendText("), blasted the conflicting right-side one: ");
    if (rejected_.HasChange(clash.right_change)) {
      // Under -o 0 the right changelist may go whole, identity and all.
      line.AppendText("right change ");
      line.AppendInt64(clash.right_change);
      line.AppendText(
          " went to rejects.jnl whole, its db.changeidx row with it");
    } else {
      Error miss;
      const int64_t now =
          change_map_->MapNumber(kRowRight, clash.right_change, &miss);
      line.AppendText("right change ");
      line.AppendInt64(clash.right_change);
      if (!miss.Failed()) {
        line.AppendText(" (now ");
        line.AppendInt64(now);
        line.AppendText(")");
      }
      line.AppendText(
          " is written without it; its db.changeidx row and its change row "
          "as it stood went to rejects.jnl");
    }
    LogForced(line, e);
    if (e->Failed()) return;
  }
}

bool Merger::SettlesIdentityClash(int table, const DbRecordIo *record,
                                  char *row, Error *e) {
  if (!identity_clashes_.Sought()) {
    FindIdentityClashes(e);
    if (e->Failed()) return true;
  }
  if (identity_clashes_.Empty()) return false;
  const bool index = table == kTableChangeidx;
  const StrBuf &identity =
      TextValue(Column(record, index ? "CDidentity" : "CHidentity"), row);
  if (!identity.Length() || !identity_clashes_.Has(CaseModeKey(identity))) {
    return false;
  }
  if (index) {
    // The force line says why; the left side's row stays.
    RejectRow(record, row, e);
    return true;
  }
  // A changelist the merge rejects goes whole, its identity with it.
  if (rejected_.HasChange(NumberValue(Column(record, "CHchange"), row))) {
    return false;
  }
  RowBuffer stood(record);
  CopyRow(record, row, stood.Data());
  RejectRow(record, stood.Data(), e);
  if (e->Failed()) return true;
  TextValue(Column(record, "CHidentity"), row).Clear();
  return false;
}
