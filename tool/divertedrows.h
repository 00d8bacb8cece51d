// The rows that a merge sends to the rejects journal before any table rule
// sees them, because writing them would graft them onto another entity of
// the output:
//   - the rows of an entity taken out on either side (tool/ownership.h says
//     which rows are whose): a domain entity (client, label, stream ...),
//     remote, server or repo spec -f blasts (a repo's forks with it), a
//     depot -f blasts (its revisions, streams and graph repos, and the
//     forks of those repos), the data file of an unloaded entity that
//     leaves, a label rejected because the change it names is rejected or
//     its side has none, a stream whose record names a rejected change; a
//     blasted client's pending changes go with it, as do those made in a
//     stream that leaves, and a stream whose record names one of those;
//   - the rows naming what leaves with such an entity or is rejected: a
//     revision (of a blasted depot, of a change -o 0 rejects, of an
//     extension file whose right revisions are dropped, a lazy copy whose
//     archive is a blasted depot's), an opened or shelved file leaving
//     with one of those or with its change, and the other half of a moved
//     one, a blasted client's pending shelf; a lock of an opened file that
//     leaves; and the traits of a traitlot that only rows which left name;
//   - the rows that only name a domain entity that leaves with no entity
//     of its name staying (kReliesOn): relations and integrations naming a
//     stream, and the child streams and clients of a stream, whole, with
//     what they name in turn;
//   - the rows of a right job that keeps its name (one that is not "job"
//     and six digits) when a left job has that name in the merge: the left
//     job stays whole.
// And, under -jl or -jr, the names of the jobs of the side not taken whose
// texts have no digit in their key, so that those texts stay out too.
//
// Names are compared under the process case mode, as the tables' keys are
// (CaseModeKey).
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_DIVERTEDROWS_H_
#define QF_TOOL_DIVERTEDROWS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/dbpipe.h"
#include "foundation/strbuf.h"
#include "tool/ownership.h"
#include "tool/rowvalues.h"

class MergeRoot;
class RejectedEntities;

struct CaseModeLess {
  bool operator()(const std::string &a, const std::string &b) const {
    return CompareByCaseMode(a.c_str(), b.c_str()) < 0;
  }
};

// An entity taken out, with the rows (table number, count) that go to the
// rejects journal with it, in table order.
struct DivertedEntity {
  std::vector<std::pair<int, int64_t>> counts;
  // A right label or stream that names a change rejected under -o 0 (the
  // label's "@N", a change column of the stream's record): its rows are
  // rejected as rows of that change, with a word each.
  int64_t rejected_change = 0;
  // A label whose "@N" its side has no changelist for: its rows are
  // counted for the run's closing line.
  bool names_no_change = false;
  // The right revisions of extension files both sides hold: each row goes
  // with a word naming the revision.
  bool dropped_revision = false;
  // A right depot blasted for meeting a left depot of another type: its
  // domain row keeps a force line of its own.
  bool own_domain_line = false;
  // What the entity leaves with, whose line counts its rows: a stream whose
  // record names a pending change of a client that leaves, a stream or repo
  // of a depot that leaves (or a fork of such a repo).
  DivertedEntity *leaves_with = nullptr;
  // A right domain entity -f takes out for a left entity of its name: it
  // stays after all when that left one leaves too.
  bool meets_left = false;
  // Such an entity whose own record names a change rejected under -o 0 (a
  // stream's change columns): should it stay after all, it leaves with
  // that change instead, as it would have had nothing met it.
  int64_t rejected_if_kept = 0;
  // A domain entity that leaves with no entity of its name staying in the
  // output: the rows that only name it (kReliesOn) leave with it.
  bool takes_dependents = false;
  // A right repo -f takes out for a left repo of its name: its own record
  // is left to its table's rule, which blasts it with the line that counts
  // the rest.
  bool record_by_rule = false;
};

// The entity dropped extension revisions leave with, its flag set by name:
// the struct grows fields, and a positional initialiser would set another.
inline DivertedEntity DroppedRevisions() {
  DivertedEntity entity;
  entity.dropped_revision = true;
  return entity;
}

// The revisions of one side that leave other than with their depot: every
// revision of a file whose right revisions the revision rule drops (an
// extension file both sides hold), the revisions of the changes -o 0
// rejects, and the lazy copies whose archive is a file of a depot that
// leaves. The last two are never gathered: a row naming a revision is judged
// by the revision's own rows, looked up by file and revision in the side's
// tables of revisions, so what a run holds does not grow with the revisions
// that leave (every revision of a side may).
class LeavingRevisions {
 public:
  // One reader's look-ups: a pipe on each table of revisions, opened at the
  // first look-up and positioned anew for each. Each reader of rows keeps
  // its own, and lets it go before the roots close.
  class Cursors {
   private:
    friend class LeavingRevisions;
    struct Table {
      std::unique_ptr<DbPipe> pipe;
      std::unique_ptr<RowBuffer> row;
      const DbAttr *file;
      const DbAttr *rev;
      const DbAttr *change;
      const DbAttr *archive;  // null for a table holding none
      bool descending;  // the revision's order in the key
    };
    std::vector<Table> tables_;
    bool opened_ = false;
  };

  // Every revision of file leaves with entity.
  void AddWholeFile(const StrPtr &file, DivertedEntity *entity);
  // The revisions in root's tables of revisions whose change rejected
  // holds leave, each with its change's entity in *entities (made at the
  // first look-up that finds the change). Reads only whether each table
  // holds a row.
  void AddRejectedChanges(MergeRoot *root, const RejectedEntities *rejected,
                          std::unordered_map<int64_t, DivertedEntity> *entities,
                          Error *e);
  // The revisions in root's tables of revisions whose archive (the
  // librarian file their content is stored in) lies in one of depots,
  // which leave, leave each with its archive's depot: lazy copies of that
  // depot's files elsewhere, whose content the output no longer holds.
  // Reads the tables until one such copy shows; with none, nothing leaves
  // so and no look-up is made.
  void AddLeavingArchives(
      MergeRoot *root, std::unordered_map<std::string, DivertedEntity> *depots,
      Error *e);
  bool Empty() const { return whole_.empty() && tables_.empty(); }
  // Whether revisions leave with their archive's depot.
  bool ByArchive() const { return depots_ != nullptr; }

  // The entity the first of file's leaving revisions from low to high
  // (their numbers) leaves with; null for none, and on a failed look-up
  // (*e says why). With archives_only, only those leaving with their
  // archive's depot count.
  DivertedEntity *Between(const StrPtr &file, int64_t low, int64_t high,
                          Cursors *cursors, Error *e,
                          bool archives_only = false);
  // The entity every revision of file leaves with; null for none.
  DivertedEntity *Whole(const StrPtr &file);

  // The tables a look-up reads, in table order: those keyed by depot file
  // that hold revisions with their change, and are merged (not the shelved
  // revisions, which their shelf's change takes, nor the change index,
  // keyed by change, which only repeats the revisions). Each is keyed by
  // its file and then its revision alone, as a look-up positions by both.
  static const std::vector<int> &Tables();

 private:
  void Open(Cursors *cursors) const;
  // Fills tables_ once, from root.
  void FindTables(MergeRoot *root, Error *e);

  std::unordered_map<std::string, DivertedEntity *> whole_;
  std::string key_;  // Whole's and Between's key, its storage reused
  MergeRoot *root_ = nullptr;
  const RejectedEntities *rejected_ = nullptr;
  std::unordered_map<int64_t, DivertedEntity> *entities_ = nullptr;
  std::unordered_map<std::string, DivertedEntity> *depots_ = nullptr;
  std::vector<int> tables_;  // those of Tables() that hold rows
  bool tables_found_ = false;
};

// An opened or shelved file that leaves, with what it leaves with. For a
// dropped revision, the revision its own row names: the rows naming the
// file are worded by it, as the file's row is.
struct LeavingFile {
  DivertedEntity *entity = nullptr;
  std::string depot_file;
  int64_t rev = 0;
};

// The entities one side loses, by realm, each keyed by CaseModeKey.
struct DivertedSide {
  static constexpr int kRealms = static_cast<int>(OwnerRealm::kNone);
  std::unordered_map<std::string, DivertedEntity> realms[kRealms];
  // The pending changelists (both numbers) of the side's taken-out
  // clients and streams, each with its client's or stream's key.
  std::unordered_map<int64_t, std::string> pending;
  // The revisions that leave other than with their depot.
  LeavingRevisions revisions;
  // The opened files that leave, by client path's CaseModeKey.
  std::unordered_map<std::string, LeavingFile> opened;
  // The same files by depot file and client (FileClientKey), as locks
  // name them.
  std::unordered_map<std::string, LeavingFile> opened_by_depot_file;
  // The halves of moved files that leave, by MovedHalfKey: the other half,
  // which names the depot file, leaves with each.
  std::unordered_map<std::string, LeavingFile> moved_halves;
  // The shelved files that leave, by shelf path's CaseModeKey.
  std::unordered_map<std::string, LeavingFile> shelved;
  // The shelved files whose shelved revision leaves with its archive's
  // depot (a lazy copy), by shelf path's CaseModeKey: each leaves with it.
  std::unordered_map<std::string, DivertedEntity *> shelved_archives;
  // The depot files whose every row leaves, by depot file's CaseModeKey,
  // each with what it leaves with: the data files of unloaded entities that
  // leave, and the right side's map file of an earlier merge when the left
  // side holds one too (the summary continues the left's).
  std::unordered_map<std::string, DivertedEntity *> whole_files;
  // What rows leave with that no force line names: a change -o 0 rejected
  // (by its number), the dropped extension revisions.
  std::unordered_map<int64_t, DivertedEntity> rejected_changes;
  DivertedEntity dropped = DroppedRevisions();
  // The traitlots rows that leave name: true once a row that stays names
  // one too. The traits of the others leave.
  std::unordered_map<int64_t, bool> traitlots;
  // What the leaving rows naming each of those traitlots leave with (a
  // change -o 0 rejects before any other), so that its traits are counted
  // where those rows are.
  std::unordered_map<int64_t, DivertedEntity *> traitlot_owners;

  std::unordered_map<std::string, DivertedEntity> &Of(OwnerRealm realm) {
    return realms[static_cast<int>(realm)];
  }
  const std::unordered_map<std::string, DivertedEntity> &Of(
      OwnerRealm realm) const {
    return realms[static_cast<int>(realm)];
  }
  bool Empty() const {
    for (const auto &names : realms) {
      if (!names.empty()) return false;
    }
    return revisions.Empty() && opened.empty() && shelved.empty() &&
           whole_files.empty();
  }
};

// The key of an opened file by its depot file and client: their
// CaseModeKeys joined by a newline, which neither holds.
std::string FileClientKey(const StrPtr &depot_file, const StrPtr &client);

struct DivertedRows {
  DivertedSide sides[2];  // kRowLeft, kRowRight
  // The streams each side holds, by CaseModeKey, with their type letters
  // folded (an unloaded stream is of its loaded kind): whether a namesake of
  // a leaving one stays. Read once a side loses one.
  std::unordered_map<std::string, char> domain_types[2];
  bool domain_types_read = false;
  // Jobs of the side -jl or -jr leaves out whose names hold no digit.
  std::set<std::string, CaseModeLess> untaken_jobs;
};

// A stage that takes the rows divert() claims out of the stream. Rows read
// again after the rule positions the pipe anew were taken out once already:
// divert() is told, so that it does not reject them twice.
class DivertingPipe : public DbPipeThru {
 public:
  // divert(row, again, e): whether the row stays out of the output.
  using Divert = std::function<bool(char *, bool, Error *)>;

  DivertingPipe(DbPipe *source, Divert divert)
      : DbPipeThru(source), divert_(std::move(divert)) {}

  int Get(char *row, Error *e) override {
    read_ = true;
    while (source_->Get(row, e)) {
      if (!divert_(row, again_, e)) return 1;
      if (e->Failed()) return 0;
    }
    return 0;
  }
  void Position(const char *row) override {
    if (read_) again_ = true;
    source_->Position(row);
  }

 private:
  Divert divert_;
  bool read_ = false;
  bool again_ = false;
};

#endif  // QF_TOOL_DIVERTEDROWS_H_
