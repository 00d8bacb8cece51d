// The rules of the tables whose rows are named entities of a server: keys,
// LDAP configurations, server specs, remotes, depots, domains, repos and
// properties. Rows are copied, not renumbered, except a label's changelist.
//
// Without -f the pre-merge checks have refused the clashes they see, and a
// right row replaces a left row of the same key. With -f the rules settle a
// clash in favour of the left source: the left row stays and the right one
// is blasted (not written), each with one line through LogForced. Names are
// compared under the case mode, as the tables' keys and the pre-merge checks
// compare them: under a folding mode "ws" and "WS" are one client, and a
// byte comparison would let the right one's rows land on the left one.
// What an entity taken out owns leaves with it (tool/divertedrows.h).
//
// The seen-name sets are hashed on CaseModeKey: a domain table may hold
// millions of clients, and every right row asks about its name.
#include <charconv>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/divertedrows.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/ownership.h"
#include "tool/reviewhooks.h"
#include "tool/rowvalues.h"
#include "tool/sourcedepots.h"

namespace {

// A name as the seen-name sets hold it.
std::string Key(const StrPtr &text) { return CaseModeKey(text); }

bool StartsWith(const StrPtr &text, const char *prefix) {
  const size_t length = std::strlen(prefix);
  return text.Length() >= length &&
         std::memcmp(text.Text(), prefix, length) == 0;
}

const DbAttr &Column(const DbTable *table, const char *name) {
  const DbRecordIo *io = table->RecordIo();
  return io->Attr(io->IndexOf(name));
}

// "<kind> '<name>': kept the left-side <kind>, blasted the conflicting
// right-side one"
StrBuf ClashLine(const char *kind, const StrPtr &name) {
  StrBuf line;
  line.AppendText(kind);
  line.AppendText(" '");
  line.AppendStr(name);
  line.AppendText("': kept the left-side ");
  line.AppendText(kind);
  line.AppendText(", blasted the conflicting right-side one");
  return line;
}

std::string DepotTypeWord(int64_t code) {
  const int32_t value = static_cast<int32_t>(code);
  const StrPtr &word = DmvTypeDepotType::Format(&value);
  return std::string(word.Text(), word.Length());
}

// The changelist a label's extra text names ("@" and decimal digits
// only), or -1. "@rel-1" names none, though a number parser would read
// 0 out of it.
int64_t LabelChange(const StrPtr &extra) {
  const char *text = extra.Text();
  const size_t length = extra.Length();
  if (length < 2 || text[0] != '@') return -1;
  for (size_t i = 1; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
  }
  int64_t number = -1;
  const auto [end, ec] = std::from_chars(text + 1, text + length, number);
  if (ec != std::errc() || end != text + length) return -1;
  return number;
}

// What a left domain of a name is, for judging a right one of that name.
enum DomainClass : int { kOtherDomain = 0, kDepotDomain = 1, kTypemap = 2 };

DomainClass ClassOf(char type) {
  if (type == 'd') return kDepotDomain;
  if (type == 't') return kTypemap;
  return kOtherDomain;
}

// Each row of the left pipe, then of the right one, each read from its
// start, through each(side, row) until *e fails; begin(side) comes before
// a side's first row is read, whether the side has rows or not.
template <typename Begin, typename Each>
void WalkSides(DbPipe *left, DbPipe *right, int32_t *current_side, Error *e,
               Begin begin, Each each) {
  for (int32_t side : {kRowLeft, kRowRight}) {
    if (e->Failed()) return;
    *current_side = side;
    begin(side);
    DbPipe *pipe = side == kRowLeft ? left : right;
    if (!pipe->Record()) continue;  // no table, no rows
    pipe->Position(nullptr);
    RowBuffer row(pipe->Record());
    while (!e->Failed() && pipe->Get(row.Data(), e)) each(side, row.Data());
  }
}

auto NoBegin() {
  return [](int32_t) {};
}

}  // namespace

template <typename Begin, typename Prepare>
void Merger::MergeByName(const char *kind, Begin begin, Prepare prepare,
                         Error *e, OwnerRealm realm) {
  const DbAttr &name_column = output_table_->RecordIo()->Attr(0);
  std::unordered_set<std::string> left_names;
  WalkSides(left_pipe_, right_pipe_, &current_side_, e, begin,
            [&](int32_t side, char *row) {
              if (!prepare(side, row, e) || e->Failed()) return;
              if (force) {
                const StrBuf &name = TextValue(name_column, row);
                if (side == kRowLeft) {
                  left_names.insert(Key(name));
                } else if (left_names.count(Key(name))) {
                  StrBuf line = ClashLine(kind, name);
                  if (realm != OwnerRealm::kNone) {
                    AppendDivertedCounts(kRowRight, realm, name, &line);
                  }
                  LogForced(line, e);
                  return;
                }
              }
              output_table_->Put(row, e);
            });
}

namespace {

auto KeepEveryRow() {
  return [](int32_t, char *, Error *) { return true; };
}

}  // namespace

void Merger::MergeLdaps(Error *e) {
  MergeByName("LDAP spec", NoBegin(), KeepEveryRow(), e);
}

void Merger::MergeRemotes(Error *e) {
  MergeByName("remote spec", NoBegin(), KeepEveryRow(), e, OwnerRealm::kRemote);
}

void Merger::MergeServers(Error *e) {
  const DbAttr &services = Column(output_table_, "SVservices");
  // The source whose configuration is not taken keeps no server of the
  // set that the bit names: it arrives as a standard server.
  const int32_t other = config_side == kSideRight ? kRowLeft : kRowRight;
  constexpr int64_t kDemotedBit = 0x2000;
  const int64_t standard = DmvTypeServerServices::ValueOf(0);
  MergeByName(
      "server spec", NoBegin(),
      [&](int32_t side, char *row, Error *) {
        if (side == other && (NumberValue(services, row) & kDemotedBit)) {
          SetNumberValue(services, row, standard);
        }
        return true;
      },
      e, OwnerRealm::kServer);
}

void Merger::MergeRepos(Error *e) {
  const DbAttr &id = Column(output_table_, "RPid");
  // Graph ids are the graph index's, which is kept only from one side.
  const bool both_indexes = repo_side == 3;
  MergeByName(
      "repo spec", NoBegin(),
      [&](int32_t, char *row, Error *) {
        if (both_indexes) SetNumberValue(id, row, 0);
        return true;
      },
      e, OwnerRealm::kRepo);
}

void Merger::MergeProperties(Error *e) {
  const DbAttr &name = Column(output_table_, "PXname");
  const bool drop_review = review_mode != kReviewNotGiven;
  MergeByName(
      "property", NoBegin(),
      [&](int32_t, char *row, Error *e) {
        if (!drop_review || !StartsWith(TextValue(name, row), "ZQ.Vetra")) {
          return true;
        }
        // The code-review product's own settings: left out with its data,
        // but kept where the user can find them, and counted.
        left_out_.ReviewPropertyRow();
        RejectRow(output_table_->RecordIo(), row, e);
        return false;
      },
      e);
}

namespace {

// Hands review the depot and archive paths of every revision of root under
// the attachments depot, and of the right root's the changelist as well.
// The tables are keyed by depot file, so only that range is read.
void NoteAttachmentRevisions(MergeRoot *root, bool right, ReviewHooks *review,
                             Error *e) {
  static const StrPtr kDepot("//.vetra/attachments/");
  for (int table :
       {kTableRev, kTableRevsh, kTableRevdx, kTableRevhx, kTableRevbx}) {
    std::unique_ptr<DbPipe> pipe(root->OpenPipe(table));
    if (!pipe->Record()) continue;
    const DbRecordIo *io = GetDbTableList()[table].recordIo;
    const DbAttr &dfile = io->Attr(io->IndexOf("REdfile"));
    const DbAttr &afile = io->Attr(io->IndexOf("REafile"));
    const DbAttr &change = io->Attr(io->IndexOf("REchange"));
    RowBuffer row(pipe->Record());
    TextValue(dfile, row.Data()).Set(kDepot);
    pipe->Position(row.Data());
    while (!e->Failed() && pipe->Get(row.Data(), e)) {
      const StrBuf &file = TextValue(dfile, row.Data());
      const int order = StrPtr(file.Text(), file.Length() < kDepot.Length()
                                                ? file.Length()
                                                : kDepot.Length())
                            .CompareByCaseModeN(kDepot);
      if (order > 0) break;
      if (order < 0) continue;
      review->noteAttachmentPath(file);
      review->noteAttachmentPath(TextValue(afile, row.Data()));
      if (right) {
        review->noteAttachmentChange(file, NumberValue(change, row.Data()));
      }
    }
  }
}

}  // namespace

void Merger::MergeKeys(Error *e) {
  const DbAttr &name = Column(output_table_, "COname");
  const DbAttr &value = Column(output_table_, "COvalue");
  ReviewHooks *review = ReviewMerger();
  RowBuffer probe(output_table_->RecordIo());
  MergeByName(
      "key",
      [&](int32_t side) {
        if (!review) return;
        const bool leaving = rejected_.NamesLeaving(kRowLeft) ||
                             rejected_.NamesLeaving(kRowRight);
        review->SetRejected(leaving ? &rejected_ : nullptr);
        if (side != kRowRight) return;
        for (int root : {kLeftRoot, kRightRoot}) {
          NoteAttachmentRevisions(Root(root), root == kRightRoot, review, e);
        }
        review->computeOffsets();
      },
      [&](int32_t side, char *row, Error *e) {
        StrBuf &key = TextValue(name, row);
        if (review_mode == kReviewNotGiven || !StartsWith(key, "vetra-")) {
          return true;
        }
        // Code-review keys are the code-review merger's, never a clash.
        if (review_mode == kReviewRemove) return false;
        // A record that leaves is still shown to the code-review merger, on
        // a copy, so that its side's report counts it; the row goes to the
        // rejects journal as the source holds it.
        auto show_leaving = [&] {
          StrBuf read_key(key), read_value(TextValue(value, row));
          if (review) {
            review->handleKey(&read_key, &read_value, side == kRowRight, e);
          }
          if (e->Failed()) {
            ProcessErrorReporter().ReportError(*e, ErrorReporter::kReportHook);
            e->Reset();
          }
        };
        if (LeavesReviewDataOf(side)) {
          show_leaving();
          RejectUntakenReviewRow(output_table_->RecordIo(), row, e);
          return false;
        }
        if (IsTakenOutUserRecord(side, key)) {
          // A user's code-review record follows the user record the run
          // keeps: beside the other side's user it would be read as hers.
          show_leaving();
          RejectUserRow(side, key.Text() + kUserRecordPrefixLength,
                        output_table_->RecordIo(), row, e);
          return false;
        }
        // The record as it came, in case it goes with a rejected changelist.
        StrBuf read_key, read_value;
        const bool owners = review && rejected_.NamesLeaving(side);
        if (owners) {
          read_key.Set(key);
          read_value.Set(TextValue(value, row));
        }
        if (review) {
          review->handleKey(&key, &TextValue(value, row), side == kRowRight, e);
          if (e->Failed()) {
            ProcessErrorReporter().ReportError(*e, ErrorReporter::kReportHook);
            e->Reset();
          }
        }
        RejectedReference owner;
        if (owners && review->rejectedOwner(&owner)) {
          key.Set(read_key);
          TextValue(value, row).Set(read_value);
          RejectReviewOwnedRow(kTableNameval, side, output_table_->RecordIo(),
                               row, owner, e);
          return false;
        }
        // A right record never silently takes the place of one already
        // merged: the code-review merger says which may (its counters,
        // which hold both sides' counts), the others are rejected.
        if (review && side == kRowRight) {
          TextValue(name, probe.Data()).Set(key);
          const bool met = output_table_->Get(probe.Data(), e) != 0;
          if (e->Failed()) return false;
          // Under -o 0 as well, a counter holds both sides' counts and takes
          // the left one's place: kept, the left count would fall below the
          // right records' numbers and hand them out again.
          Error refused;
          if (met && reject_collisions_ &&
              !review->keyMeets(key, RightPath(), &refused)) {
            RejectCollision(output_table_->RecordIo(), row,
                            RejectedReference(), e);
            return false;
          }
          if (met && !review->keyMeets(key, RightPath(), e)) {
            RejectRow(output_table_->RecordIo(), row, e);
            return false;
          }
        }
        output_table_->Put(row, e);
        return false;
      },
      e);
}

void Merger::MergeDepots(Error *e) {
  const DbAttr &name_column = Column(output_table_, "DPname");
  const DbAttr &type_column = Column(output_table_, "DPtype");
  std::unordered_map<std::string, int64_t> left_types;
  // The first left depot of each singleton type.
  std::unordered_map<int64_t, std::string> singletons;
  WalkSides(
      left_pipe_, right_pipe_, &current_side_, e, NoBegin(),
      [&](int32_t side, char *row) {
        const StrBuf &name = TextValue(name_column, row);
        const int64_t type = NumberValue(type_column, row);
        if (side == kRowLeft) {
          output_table_->Put(row, e);
          left_types.emplace(Key(name), type);
          if (IsSingletonDepotType(type)) {
            singletons.emplace(type, std::string(name.Text(), name.Length()));
          }
          return;
        }
        StrBuf line;
        if (auto left = left_types.find(Key(name)); left != left_types.end()) {
          line.AppendText("depot '");
          line.AppendStr(name);
          line.AppendText("': kept left-side depot (type ");
          line.AppendText(DepotTypeWord(left->second).c_str());
          line.AppendText("), blasted conflicting right-side depot (type ");
          line.AppendText(DepotTypeWord(type).c_str());
          line.AppendText(")");
          AppendDivertedCounts(kRowRight, OwnerRealm::kDepot, name, &line);
          LogForced(line, e);
          return;
        }
        auto kept = singletons.find(type);
        if (kept == singletons.end()) {
          output_table_->Put(row, e);
          return;
        }
        const std::string word = DepotTypeWord(type);
        line.AppendText("depot '");
        line.AppendStr(name);
        line.AppendText("' (type ");
        line.AppendText(word.c_str());
        line.AppendText(
            "): blasted right-side depot; a server allows only one"
            " - kept the left-side '");
        line.AppendText(kept->second.c_str());
        line.AppendText("'");
        AppendDivertedCounts(kRowRight, OwnerRealm::kDepot, name, &line);
        LogForced(line, e);
      });
}

void Merger::MergeDomains(Error *e) {
  // A client's force line counts the index entries that leave with it.
  CountLeavingIndexEntries(e);
  if (e->Failed()) return;
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &name_column = Column(output_table_, "DOname");
  const DbAttr &type_column = Column(output_table_, "DOtype");
  const DbAttr &extra_column = Column(output_table_, "DOextra");
  std::unordered_map<std::string, DomainClass> left_classes;
  // Whether -f drops the row of side, writing its force line.
  auto blast = [&](int32_t side, char *row, Error *e) {
    const StrBuf &name = TextValue(name_column, row);
    const char type = static_cast<char>(NumberValue(type_column, row));
    // The surplus depots MergeDepots blasted, as the pre-pass found them.
    if (side == kRowRight && diverted_) {
      const auto &depots = diverted_->sides[kRowRight].Of(OwnerRealm::kDepot);
      auto depot = depots.find(Key(name));
      if (depot != depots.end() && !depot->second.own_domain_line) {
        return true;  // its depot's line says it all
      }
    }
    if ((type == 'C' || type == 'S') &&
        (side == kRowRight || merge_type != kMergeTypeOffset)) {
      StrBuf line;
      line.AppendText(type == 'C' ? "unloaded client '" : "unloaded stream '");
      line.AppendStr(name);
      line.AppendText(side == kRowLeft
                          ? "': blasted from the left-side server"
                          : "': blasted from the right-side server");
      AppendDivertedCounts(side, OwnerRealm::kDomain, name, &line);
      LogForced(line, e);
      return true;
    }
    if (side == kRowLeft) return false;
    auto left = left_classes.find(Key(name));
    if (left == left_classes.end()) return false;
    if (type == 't' && left->second == kTypemap) return false;
    StrBuf line;
    line.AppendText("domain '");
    line.AppendStr(name);
    if (type == 'd' && left->second == kDepotDomain) {
      line.AppendText(
          "': kept left-side depot, blasted conflicting right-side"
          " depot domain of the same name");
    } else if (type == 'd') {
      line.AppendText(
          "': kept right-side depot, blasted conflicting left-side"
          " domain of the same name");
      AppendDivertedCounts(kRowLeft, OwnerRealm::kDomain, name, &line);
      LogForced(line, e);
      return false;
    } else {
      line.AppendText(
          "': kept left-side entity, blasted conflicting"
          " right-side domain of the same name");
    }
    AppendDivertedCounts(kRowRight, OwnerRealm::kDomain, name, &line);
    LogForced(line, e);
    return true;
  };
  // The rejected change a right label or stream leaves with, as the
  // pre-pass found it; 0 for none.
  auto rejected_change_of = [&](int32_t side, const char *row) -> int64_t {
    if (side != kRowRight || !diverted_) return 0;
    const auto &lost = diverted_->sides[kRowRight].Of(OwnerRealm::kDomain);
    auto entity = lost.find(Key(TextValue(name_column, row)));
    return entity == lost.end() ? 0 : entity->second.rejected_change;
  };
  // Whether the row is of a stream leaving with what its force line is on
  // (a client whose pending change its record names, its depot), which
  // counts it.
  auto leaves_with_client = [&](int32_t side, const char *row) {
    if (!diverted_) return false;
    const auto &lost = diverted_->sides[side].Of(OwnerRealm::kDomain);
    auto entity = lost.find(Key(TextValue(name_column, row)));
    return entity != lost.end() && entity->second.leaves_with;
  };
  WalkSides(left_pipe_, right_pipe_, &current_side_, e, NoBegin(),
            [&](int32_t side, char *row) {
              if (leaves_with_client(side, row)) {
                RejectRow(record, row, e);
                return;
              }
              if (force && (blast(side, row, e) || e->Failed())) return;
              if (const int64_t change = rejected_change_of(side, row);
                  change != 0) {
                RejectsForChange(record, row, side, change, e);
                return;
              }
              const char type =
                  static_cast<char>(NumberValue(type_column, row));
              StrBuf &extra = TextValue(extra_column, row);
              if (type == 'l') {
                if (const int64_t change = LabelChange(extra); change >= 0) {
                  if (RejectsForChange(record, row, side, change, e)) return;
                  const int64_t mapped =
                      change_map_->MapNumberNearest(side, change, e);
                  if (e->Failed() || mapped == BaseChangeMap::kNoChange) {
                    // A side without changelists: the label names nothing the
                    // merged server holds.
                    if (!e->Failed()) {
                      e->AddMessage(MsgQuillfuse::kLabelNamesNoChange)
                          .AddArg(TextValue(name_column, row))
                          .AddArg(side == kRowLeft ? LeftPath() : RightPath())
                          .AddArgInt64(change);
                    }
                    left_out_.UnmappedLabelRow();
                    RejectRow(record, row, e);
                    return;
                  }
                  extra.Clear();
                  extra.AppendChar('@');
                  extra.AppendText(std::to_string(mapped).c_str());
                }
              }
              // Depot domains and typemaps of one name pass the checks on
              // both sides: the right row is written over the left one.
              if (side == kRowRight) {
                RejectReplacedInOutput(record, row, e);
                if (e->Failed()) return;
              }
              output_table_->Put(row, e);
              if (force && side == kRowLeft && !e->Failed()) {
                left_classes.emplace(Key(TextValue(name_column, row)),
                                     ClassOf(type));
              }
            });
}

void Merger::FindTakenOutEntities(Error *e) {
  // MergeUsers: a user both sides hold that the run takes from the other
  // side.
  FindUsersTakenOut(e);
  if (e->Failed()) return;
  // The rules' verdicts, taken before any table is merged: the tables
  // keyed by an entity's name come on both sides of its own table.
  DivertedSide &left_side = diverted_->sides[kRowLeft];
  DivertedSide &right_side = diverted_->sides[kRowRight];
  auto column = [](int table, const char *name) -> const DbAttr & {
    const DbRecordIo *io = GetDbTableList()[table].recordIo;
    return io->Attr(io->IndexOf(name));
  };
  auto each_row = [&](int32_t side, int table, auto each) {
    Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
      each(row);
      return true;
    });
  };
  if (force) {
    // MergeDepots: a right depot of a singleton type the left holds under
    // another name is blasted, and its revisions with it; so is one of a
    // left depot's name but another type, whose revisions would be read
    // as the left depot's.
    const DbAttr &depot_name = column(kTableDepot, "DPname");
    const DbAttr &depot_type = column(kTableDepot, "DPtype");
    std::unordered_map<std::string, int64_t> left_depots;
    std::unordered_set<int64_t> singletons;
    each_row(kRowLeft, kTableDepot, [&](const char *row) {
      const int64_t type = NumberValue(depot_type, row);
      left_depots.emplace(Key(TextValue(depot_name, row)), type);
      if (IsSingletonDepotType(type)) singletons.insert(type);
    });
    each_row(kRowRight, kTableDepot, [&](const char *row) {
      const std::string name = Key(TextValue(depot_name, row));
      const int64_t type = NumberValue(depot_type, row);
      auto left = left_depots.find(name);
      if (left == left_depots.end()) {
        if (singletons.count(type)) {
          right_side.Of(OwnerRealm::kDepot).try_emplace(name);
        }
      } else if (left->second != type) {
        right_side.Of(OwnerRealm::kDepot)[name].own_domain_line = true;
      }
    });
    // MergeLdaps, MergeRemotes, MergeServers and MergeRepos: a right spec
    // of a left one's name. An LDAP spec owns no rows: the rows naming it
    // are named in the force log.
    // A named array, not a braced list of tuples bound by a structured
    // binding: the sanitizer build of g++ read the realm as garbage there.
    struct SpecTable {
      int table;
      const char *id;
      OwnerRealm realm;
    };
    static constexpr SpecTable kSpecTables[] = {
        {kTableLdap, "LDname", OwnerRealm::kLdap},
        {kTableRemote, "RMid", OwnerRealm::kRemote},
        {kTableServer, "SVid", OwnerRealm::kServer},
        {kTableRepo, "RPrepo", OwnerRealm::kRepo}};
    for (const SpecTable &spec : kSpecTables) {
      const DbAttr &name = column(spec.table, spec.id);
      std::unordered_set<std::string> left_names;
      each_row(kRowLeft, spec.table, [&](const char *row) {
        left_names.insert(Key(TextValue(name, row)));
      });
      auto &lost = right_side.Of(spec.realm);
      each_row(kRowRight, spec.table, [&](const char *row) {
        std::string key = Key(TextValue(name, row));
        if (!left_names.count(key)) return;
        // A repo's record names it, as its refs do: the rule blasts it.
        lost[std::move(key)].record_by_rule = spec.realm == OwnerRealm::kRepo;
      });
    }
    if (e->Failed()) return;
  }

  // MergeDomains, in its order: -f's tests, then the label's change.
  const DbAttr &name_column = column(kTableDomain, "DOname");
  const DbAttr &type_column = column(kTableDomain, "DOtype");
  const DbAttr &extra_column = column(kTableDomain, "DOextra");
  // Whether a label's change leaves it out: the change is rejected, or
  // its side has none. *rejected gets a rejected change.
  auto label_rejected = [&](int32_t side, const char *row, int64_t *rejected) {
    *rejected = 0;
    if (static_cast<char>(NumberValue(type_column, row)) != 'l') return false;
    const int64_t change = LabelChange(TextValue(extra_column, row));
    if (change < 0) return false;
    if (side == kRowRight && rejected_.HasChange(change)) {
      *rejected = change;
      return true;
    }
    Error lookup;
    return change_map_->MapNumberNearest(side, change, &lookup) ==
               BaseChangeMap::kNoChange ||
           lookup.Failed();
  };
  auto &left_lost = left_side.Of(OwnerRealm::kDomain);
  auto &right_lost = right_side.Of(OwnerRealm::kDomain);
  const auto &right_depots = right_side.Of(OwnerRealm::kDepot);
  std::unordered_map<std::string, DomainClass> left_classes;
  each_row(kRowLeft, kTableDomain, [&](const char *row) {
    std::string name = Key(TextValue(name_column, row));
    const char type = static_cast<char>(NumberValue(type_column, row));
    int64_t rejected;
    if (force && (type == 'C' || type == 'S') &&
        merge_type != kMergeTypeOffset) {
      left_lost.try_emplace(std::move(name));
      return;
    }
    if (label_rejected(kRowLeft, row, &rejected)) {
      left_lost[std::move(name)].names_no_change = true;
      return;
    }
    left_classes.emplace(std::move(name), ClassOf(type));
  });
  each_row(kRowRight, kTableDomain, [&](const char *row) {
    std::string name = Key(TextValue(name_column, row));
    const char type = static_cast<char>(NumberValue(type_column, row));
    if (force) {
      // A blasted surplus depot's domain goes without a line of its own.
      if (auto depot = right_depots.find(name);
          depot != right_depots.end() && !depot->second.own_domain_line) {
        return;
      }
      if (type == 'C' || type == 'S') {
        right_lost.try_emplace(std::move(name));
        return;
      }
      auto left = left_classes.find(name);
      if (left != left_classes.end() &&
          !(type == 't' && left->second == kTypemap)) {
        if (type == 'd' && left->second != kDepotDomain) {
          // The right depot replaces the left entity.
          left_lost.try_emplace(name);
        } else {
          right_lost[std::move(name)].meets_left = true;
          return;
        }
      }
    }
    int64_t rejected;
    if (label_rejected(kRowRight, row, &rejected)) {
      DivertedEntity &label = right_lost[name];
      label.rejected_change = rejected;
      label.names_no_change = rejected == 0;
    }
  });
  if (e->Failed()) return;

  // A right stream whose record names a rejected change leaves whole, as a
  // label of one does: its record alone would go with the change, leaving
  // its domain row, views and the rest to describe a stream the output
  // lacks. One -f took out already has its line.
  if (!rejected_.Empty()) {
    const DbAttr &stream = column(kTableStream, "STstream");
    const DbAttr *changes[] = {&column(kTableStream, "STchange"),
                               &column(kTableStream, "STcopychg"),
                               &column(kTableStream, "STmergechg"),
                               &column(kTableStream, "SThighchg")};
    each_row(kRowRight, kTableStream, [&](const char *row) {
      for (const DbAttr *change : changes) {
        const int64_t number = NumberValue(*change, row);
        if (!rejected_.HasChange(number)) continue;
        auto [entity, added] =
            right_lost.try_emplace(Key(TextValue(stream, row)));
        if (added) {
          entity->second.rejected_change = number;
        } else if (entity->second.meets_left) {
          entity->second.rejected_if_kept = number;
        }
        return;
      }
    });
    if (e->Failed()) return;
  }

  AddPendingOfLostClients(e);
}

size_t Merger::AddPendingOfLostClients(Error *e) {
  // A lost client's pending changelists go with it, and so do those made in
  // a lost stream: those of db.change and those db.changex holds apart (a
  // root where the two disagree keeps no pending changelist of a client it
  // lacks either way). The columns naming them are the declaration's.
  const DbRecordIo *io = GetDbTableList()[kTableChange].recordIo;
  const DbAttr &change = io->Attr(io->IndexOf("CHchange"));
  const DbAttr &key = io->Attr(io->IndexOf("CHkey"));
  const DbAttr &status = io->Attr(io->IndexOf("CHstatus"));
  std::vector<const DbAttr *> owners;
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table == kTableChange && c.kind == OwnerKind::kPendingChanges) {
      owners.push_back(&io->Attr(io->IndexOf(c.column)));
    }
  }
  size_t added = 0;
  std::string name;
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    const auto &lost = taken.Of(OwnerRealm::kDomain);
    if (lost.empty()) continue;
    for (const int table : {kTableChange, kTableChangex}) {
      Root(side)->ForEachRow(
          table, e, [&](const DbRecord *, const char *row) {
            // Submitted: the history stays.
            if (NumberValue(status, row) & 1) return true;
            auto owner = lost.end();
            for (const DbAttr *column : owners) {
              const StrBuf &text = TextValue(*column, row);
              if (!text.Length()) continue;
              AssignCaseModeKey(text.Text(), text.Length(), &name);
              owner = lost.find(name);
              if (owner != lost.end()) break;
            }
            if (owner == lost.end()) return true;
            for (const DbAttr *number : {&change, &key}) {
              const int64_t n = NumberValue(*number, row);
              if (n == 0) continue;
              added += taken.pending.emplace(n, owner->first).second;
              rejected_.AddLeavingChange(side, n);
            }
            return true;
          });
      if (e->Failed()) return added;
    }
  }
  return added;
}
