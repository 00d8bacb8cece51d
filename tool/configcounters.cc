// The rules of the merger for the first tables of the list: the servers'
// configuration ("db.config", "db.configh") and the counters.
#include <cstring>
#include <memory>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "schema/tablelist.h"
#include "tool/keypairs.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

namespace {

// Counters the merge governs itself; the sources' values are not copied.
constexpr const char *kGovernedCounters[] = {
    "change",   "maxCommitChange", "journal", "job",
    "security", "monitor",         "traits",  "review",
    "logger",   "sequence",        "lastCheckpointAction", "tangent"};

bool IsGoverned(const StrPtr &name) {
  for (const char *governed : kGovernedCounters) {
    if (CompareByCaseMode(name.Text(), governed) == 0) return true;
  }
  return false;
}

}  // namespace

void Merger::MergeConfig(Error *e) { MergeConfigTable(kTableConfig, e); }

void Merger::MergeConfigHistory(Error *e) {
  MergeConfigTable(kTableConfigh, e);
}

void Merger::MergeConfigTable(int table, Error *e) {
  const bool left_chosen = config_side == kSideLeft;
  DbPipe *chosen = left_chosen ? left_pipe_ : right_pipe_;
  if (chosen->Record()) {
    RowBuffer row(chosen->Record());
    while (chosen->Get(row.Data(), e)) output_table_->Put(row.Data(), e);
  }
  if (e->Failed()) return;

  MergeRoot *other = Root(left_chosen ? kRightRoot : kLeftRoot);
  std::unique_ptr<DbPipe> pipe(other->OpenPipe(table));
  if (!pipe->Record()) return;
  const DbRecord *record = pipe->Record();
  // The first column names the server a setting belongs to; the prefix
  // tells which source the other side's settings came from.
  const DbAttr &server = record->Attr(0);
  const int name_column = record->IndexOf("CFname");
  const char *prefix = left_chosen ? "right-" : "left-";
  RowBuffer row(record);
  while (!e->Failed() && pipe->Get(row.Data(), e)) {
    if (table == kTableConfig && name_column >= 0) {
      const StrBuf &name = TextValue(record->Attr(name_column), row.Data());
      if (CompareByCaseMode(name.Text(), "configurationVersion") == 0 ||
          CompareByCaseMode(name.Text(), "unicode") == 0) {
        continue;
      }
    }
    StrBuf &server_name = TextValue(server, row.Data());
    StrBuf prefixed(prefix);
    prefixed.AppendStr(server_name);
    server_name = prefixed;
    // The chosen side may hold rows under the prefixed name already (an
    // earlier merge's output): the other side's row replaces such a row,
    // which must not vanish unseen.
    RejectReplacedInOutput(output_table_->RecordIo(), row.Data(), e,
                           left_chosen ? kRowLeft : kRowRight);
    if (e->Failed()) return;
    output_table_->Put(row.Data(), e);
  }
}

void Merger::MergeCounters(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &name_attr = record->Attr(record->IndexOf("COname"));
  const DbAttr &value_attr = record->Attr(record->IndexOf("COvalue"));
  int64_t graph_index_id[2] = {0, 0};
  // Both sides by name, so that a counter both hold meets as a pair: the
  // right value stays, and the left one must not vanish unseen.
  KeyPairs pairs(left_pipe_, right_pipe_, record,
                 GetDbTableList()[kTableCounters].recordDb);
  while (pairs.Next(e)) {
    char *left = pairs.Left();
    char *right = pairs.Right();
    const StrBuf &name = TextValue(name_attr, right ? right : left);
    if (IsGoverned(name)) continue;
    if (CompareByCaseMode(name.Text(), "maxRepoGraphIndexID") == 0) {
      if (left) {
        graph_index_id[kRowLeft] =
            ParseInt64(TextValue(value_attr, left).Text());
      }
      if (right) {
        graph_index_id[kRowRight] =
            ParseInt64(TextValue(value_attr, right).Text());
      }
      continue;
    }
    if (left && right) {
      RejectReplaced(record, left, right, e);
      if (e->Failed()) return;
    }
    output_table_->Put(right ? right : left, e);
  }
  if (e->Failed()) return;

  RowBuffer row(record);
  auto put = [&](const char *name, int64_t value) {
    if (e->Failed()) return;
    TextValue(name_attr, row.Data()).AssignText(name);
    TextValue(value_attr, row.Data()).AssignInt64(value);
    output_table_->Put(row.Data(), e);
  };
  // The dictionary's value of a counter, when the load stored one.
  auto loaded = [&](const char *name, int64_t *value) {
    const StrPtr *text = counters_->LookupText(name);
    if (text) *value = ParseInt64(text->Text());
    return text != nullptr;
  };

  int64_t change = 0;
  loaded("change", &change);
  put("change", change);
  put("maxCommitChange", change);
  if (repo_side == 0 || repo_side == 1) {
    put("maxRepoGraphIndexID", graph_index_id[repo_side]);
  }
  for (const char *name :
       {"journal", "job", "security", "monitor", "traits", "review",
        "tangent"}) {
    int64_t value = 0;
    if (!loaded(name, &value)) continue;
    // The summary changelist's number is the newest a review can name.
    put(name, std::strcmp(name, "review") == 0 ? change : value);
  }
}
