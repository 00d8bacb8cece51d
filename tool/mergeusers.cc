// The user rule of the merger: with a user side chosen (-ul, -ur, or -f's
// default to the left), a user of both sources is taken from that side
// only. The other side's record of that user goes to the rejects journal
// here; the rows it owns there (tool/ownership.h) leave with it through the
// diverted rows, found before the first table is merged.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/keypairs.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

namespace {

bool ChoosesUsers(int32_t user_side) {
  return user_side == kSideLeft || user_side == kSideRight;
}

const DbAttr &UserColumn() {
  const DbRecordIo *io = GetDbTableList()[kTableUser].recordIo;
  return io->Attr(io->IndexOf("USuser"));
}

}  // namespace

void Merger::MergeUsers(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const bool keep_left = user_side == kSideLeft;
  KeyPairs pairs(left_pipe_, right_pipe_, record,
                 GetDbTableList()[kTableUser].recordDb);
  while (pairs.Next(e)) {
    char *left = pairs.Left();
    char *right = pairs.Right();
    if (left && right) {
      // Counted with the rows that user owns on that side, at the end.
      RejectRow(record, keep_left ? right : left, e);
      if (e->Failed()) return;
      output_table_->Put(keep_left ? left : right, e);
    } else {
      output_table_->Put(left ? left : right, e);
    }
  }
}

void Merger::FindUsersTakenOut(Error *e) {
  if (!ChoosesUsers(user_side)) return;
  const int32_t kept = user_side == kSideLeft ? kRowLeft : kRowRight;
  const int32_t other = kept == kRowLeft ? kRowRight : kRowLeft;
  const DbAttr &user = UserColumn();
  // Names as the user table's key tells them apart, as the rule's pairing
  // does.
  std::unordered_set<std::string> kept_users;
  Root(kept)->ForEachRow(kTableUser, e, [&](const DbRecord *, const char *row) {
    kept_users.insert(CaseModeKey(TextValue(user, row)));
    return true;
  });
  if (e->Failed()) return;
  auto &lost = diverted_->sides[other].Of(OwnerRealm::kUser);
  Root(other)->ForEachRow(kTableUser, e, [&](const DbRecord *, const char *row) {
    std::string key = CaseModeKey(TextValue(user, row));
    if (kept_users.count(key)) lost.try_emplace(std::move(key));
    return true;
  });
}

bool Merger::IsTakenOutUserRecord(int32_t side, const StrBuf &key) const {
  if (!diverted_ || !ChoosesUsers(user_side) ||
      key.Length() <= kUserRecordPrefixLength ||
      std::memcmp(key.Text(), kUserRecordPrefix, kUserRecordPrefixLength) !=
          0) {
    return false;
  }
  const auto &users = diverted_->sides[side].Of(OwnerRealm::kUser);
  return !users.empty() && users.count(CaseModeKey(StrPtr(
                               key.Text() + kUserRecordPrefixLength,
                               key.Length() - kUserRecordPrefixLength))) != 0;
}

void Merger::RejectUserRow(int32_t side, const char *user,
                           const DbRecordIo *record, char *row, Error *e) {
  auto &users = diverted_->sides[side].Of(OwnerRealm::kUser);
  auto entity = users.find(CaseModeKey(StrPtr(user)));
  if (entity != users.end()) {
    // Counted with the user's other rows, in table order.
    auto &counts = entity->second.counts;
    auto at = std::lower_bound(
        counts.begin(), counts.end(), table_index_,
        [](const std::pair<int, int64_t> &c, int t) { return c.first < t; });
    if (at == counts.end() || at->first != table_index_) {
      at = counts.insert(at, {table_index_, 0});
    }
    ++at->second;
  }
  RejectRow(record, row, e);
}

void Merger::ReportReplacedRows() const {
  auto report = [](const Error &count) {
    ProcessErrorReporter().ReportError(
        count, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  };
  if (diverted_ && ChoosesUsers(user_side)) {
    const int32_t other = user_side == kSideLeft ? kRowRight : kRowLeft;
    const auto &users = diverted_->sides[other].Of(OwnerRealm::kUser);
    if (!users.empty()) {
      // Each user's record, and what it owns in the other tables.
      int64_t rows = static_cast<int64_t>(users.size());
      for (const auto &[name, entity] : users) {
        for (const auto &[table, n] : entity.counts) rows += n;
      }
      Error count;
      count.AddMessage(MsgQuillfuse::kUserRowsRejected)
          .AddArgInt64(rows)
          .AddArgInt64(static_cast<int64_t>(users.size()))
          .AddArgText(user_side == kSideLeft ? "left" : "right");
      report(count);
    }
  }
  left_out_.ReportReplacedRows();
}
