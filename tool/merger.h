// Merger: the merge engine over the three roots. It holds the roots, the
// renumbering maps, the options, the pipes of the table being merged and
// the force-log state; Run drives the whole merge:
//
//   1. with -f, conflicting users and configuration default to the left
//   2. "Running pre-merge sanity checks..."          PreMergeChecks
//   3. "Pre-loading merge data..." "Loading counters..."   LoadCounters
//   4. "Loading and resequencing changelists..."      LoadChanges
//   5. "Loading and resequencing traits (attributes)..."  LoadTraits
//   6. "Loading and resequencing jobs..."             LoadJobs
//      then the counters raised over the numbers loaded, and their limit
//      checked                                        SettleOutputNumbers
//   7. "Merging..."                                   MergeTables
//   8. "Re-running required upgrades ..."  the steps "BuildHaveMaps" and
//      then "BuildStorage191" on the output root
//   9. unless -S none: "Saving merge details to changelist..."
//      WriteSummaryChange, whose closing line ("Merge details saved to
//      change N") the launcher prints once the output root is whole
// Each step tests the run's Error and the run stops at the first failure.
//
// Step 8 goes through a MergeUpgradeRunner (the server's upgrade runner
// unless a caller replaces it).
//
// Progress goes through Report: a line is printed when its level is at
// most the verbosity, indented by two blanks per level above 1.
//
// Ownership: the merger owns its roots, its maps and dictionaries; the
// rejects journal and the upgrade runner are borrowed.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_MERGER_H_
#define QF_TOOL_MERGER_H_

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "tool/changemap.h"
#include "tool/closingline.h"
#include "tool/commandline.h"
#include "tool/identityclashes.h"
#include "tool/jobmap.h"
#include "tool/keptchanges.h"
#include "tool/leftoutrows.h"
#include "tool/mergeroot.h"
#include "tool/msgquillfuse.h"
#include "tool/outputnumbers.h"
#include "tool/ownership.h"
#include "tool/rejectedentities.h"
#include "tool/shareddepotfiles.h"
#include "tool/traitlotuses.h"
#include "tool/traitmap.h"
#include "tool/viewcomments.h"

struct DbAttr;
class DbJournalFile;
class DbPipe;
class DbRecord;
class DbRecordIo;
class DbTable;
class FileSys;
class Lbr;
class Merger;
class ReviewHooks;
struct DivertedEntity;
struct DivertedRows;

// The column suffixes a table rule's mask selects for renumbering: entry i
// is selected by mask bit 1 << i and maps columns whose name, without the
// table's two-letter prefix, equals the suffix.
struct RenumberColumn {
  uint32_t mask;
  int32_t kind;  // the entry number: 1 trait map, 3 to 7 job map, else change
  const char *suffix;
  bool by_name;  // a text mapped by name (job map); else a 64-bit number
};
inline constexpr int32_t kRenumberTraitLotKind = 1;
// The code-review product's record of a user: this prefix and her name.
inline constexpr char kUserRecordPrefix[] = "vetra-user-";
inline constexpr uint32_t kUserRecordPrefixLength =
    sizeof(kUserRecordPrefix) - 1;
inline constexpr int kRenumberColumnCount = 19;
static_assert(kRenumberColumnCount == std::size(MsgQuillfuse::kNoRenumberField));
extern const RenumberColumn kRenumberColumnTable[kRenumberColumnCount];

// Runs the upgrade steps over the merged output root.
class MergeUpgradeRunner {
 public:
  virtual ~MergeUpgradeRunner() = default;
  // Sets up what the steps share (the server environment and its locks over
  // the output root, with the merger's unicode mode).
  virtual void Begin(Merger *merger, Error *e) = 0;
  // Runs one named step on the output root's database.
  virtual void RunStep(Merger *merger, const char *step, Error *e) = 0;
  // Releases what Begin set up; called whether or not a step failed.
  virtual void End(Merger *merger) = 0;
};

// The runner of the program: each step through the server's upgrade runner
// on the output root's database root, with a server environment of default
// settings (the merger's unicode mode, every free-space limit 40) and the
// server locks over it, both made by Begin and destroyed by End.
MergeUpgradeRunner &ServerUpgradeRunner();

class Merger {
 public:
  // The roots of the array.
  enum RootIndex : int {
    kLeftRoot = 0,
    kRightRoot = 1,
    kOutputRoot = 2,
  };
  using Roots = std::array<std::unique_ptr<MergeRoot>, 3>;

  Merger(const Merger &) = delete;
  Merger &operator=(const Merger &) = delete;
  // Deletes the roots (unlocking every table), then the maps and the rest.
  virtual ~Merger();

  // The run driver; returns whether *e failed.
  virtual bool Run(Error *e);
  // Runs the checks in their fixed order, printing each title and "OK" or
  // "FAIL"; every failed check is reported at once and counted, and any
  // failure leaves the count's summary in *e.
  virtual void PreMergeChecks(Error *e);
  // The data and compatibility checks. Each leaves its refusal in *e; the
  // ones returning a flag answer whether the left side holds data that only
  // some merge types can take.
  void CheckUpgradeLevels(Error *e);
  // Warns, per source, of each table file a database at the upgrade level
  // both sources are at holds and the source lacks: such a table is read
  // as empty, which may be no more than the source's age, or a file lost.
  void WarnOfMissingTableFiles();
  void CheckStreams(Error *e);
  void CheckLindry(Error *e);
  // Warns of code-review data the mode leaves behind; refuses, ending the
  // checks at once, when the mode names data a side lacks, when attachments
  // lack archives, or when a "merge" would take right review data.
  // Whether review data is taken.
  bool CheckVetra(Error *e);
  bool CheckPelleth(Error *e);
  // Sets unicode from the left side's configuration.
  void CheckUnicode(Error *e);
  // May choose the left configuration (config_side).
  void CheckConfig(Error *e);
  bool CheckUnloadDepots(Error *e);
  // Refuses jobs of both sides under different job specifications; jobs
  // of one side only choose that side (job_side).
  void CheckJobSpecs(Error *e);
  // Warns (204) when a side whose jobs are loaded holds names outside the
  // "job" and digits scheme; the driver never counts it.
  void CheckJobNaming(Error *e);
  // The name collision checks: each joins one table of both sources and
  // reports every conflicting row on its own line, then one summary.
  void CheckDomainsQuery(Error *e);
  void CheckUsersQuery(Error *e);
  // Also sets repo_side from the graph-index rows when no repo conflicts.
  void CheckReposQuery(Error *e);
  void CheckDepotsQuery(Error *e);
  void CheckRemotesQuery(Error *e);
  void CheckServersQuery(Error *e);
  void CheckChangeIdentitiesQuery(Error *e);
  void CheckLdapsQuery(Error *e);
  void CheckKeysQuery(Error *e);
  void CheckPropertiesQuery(Error *e);
  // Refuses a source whose change numbers or "change" counter leave no
  // number below the maps' "none" value for what follows them.
  void CheckChangeNumbers(Error *e);
  // Refuses a run whose summary changelist would store its map file's
  // archive outside the output root (through the depot "depot" that the
  // output will hold); without a summary there is nothing to refuse.
  void CheckSummaryArchive(Error *e);
  // Refuses depot files both sources hold that the revision rule cannot
  // merge, naming the first few and the count; notes a map file of an
  // earlier merge on both sides, whose right rows go to the rejects
  // journal (shared_files_).
  void CheckSharedFiles(Error *e);
  // After the changes are numbered: the summary changelist's number (the
  // output's "change" counter) is raised above every change the output
  // will hold, so that the summary overwrites none of them.
  void RaiseSummaryChange(Error *e);
  // After the changes are numbered: the numbers that stream and template
  // rows keep where their side's map lacks the change they name (see
  // KeptChanges) are numbers the output uses, which the counter and the
  // summary changelist must pass and none of which may pass the server's
  // limit. Noted for every source row, wherever the row goes later.
  void NoteKeptChangeNumbers(Error *e);
  virtual void LoadCounters(Error *e);
  virtual void LoadChanges(Error *e);
  virtual void LoadTraits(Error *e);
  virtual void LoadJobs(Error *e);
  // After the loaders: raises the counters that hand out changes, jobs and
  // traitlots to the highest the output holds, and refuses the run when a
  // number or counter of the output would pass the largest a server takes.
  void SettleOutputNumbers(Error *e);
  // After the loaders, before the first row: what the code-review merger
  // needs to know of the renumbering, or a refusal when its records cannot
  // follow it. The base type needs nothing.
  virtual void SettleReviewShift(Error *) {}
  // After the loaders: finds the right entities whose rows cannot be
  // written, as their numbers or names in the merge are the other side's
  // (changelists under -o 0) or another job's (jobs). A job name that two
  // left jobs would share refuses the merge.
  void FindRejectedEntities(Error *e);
  const RejectedEntities &Rejected() const { return rejected_; }
  // Prints a progress line when level is at most the verbosity.
  virtual void Report(int level, const char *format, ...)
      __attribute__((format(printf, 3, 4)));
  // The next "change" and "job" counters of the merged database.
  virtual int64_t NextChangeCounter(int64_t left, int64_t right) = 0;
  virtual int64_t NextJobCounter(int64_t left, int64_t right) = 0;
  // How far the right side's numbers move: what a right-side stream
  // change with no mapping is moved by.
  virtual int64_t RightShift() const { return 0; }

  // Visits every table of the list in order and applies its rule.
  virtual void MergeTables(Error *e);
  // The summary changelist: the map file "//depot/quillfuse/map.txt"
  // (the change and job maps' listings) stored through the output root's
  // librarian and checked in, then its revision, the changelist and its
  // description put into the output tables.
  virtual void WriteSummaryChange(Error *e);
  // Puts the depot "depot" and its domain into the output root when it
  // holds no depot of that name.
  void EnsureDefaultDepot(Error *e);
  // The line the run ends with once its output root is whole; set by
  // WriteSummaryChange.
  ClosingLine &Closing() { return closing_line_; }
  // A new librarian (the caller's) for the revision of the map file that
  // rev_row (a "db.rev" row) describes, through the output root's depot
  // "depot", at the path its map spells below the output root; null after
  // a failure, and for an archive that would lie outside the root.
  Lbr *MapFileLbr(const char *rev_row, Error *e);

  // The table rules. Each works on the current table: the left and right
  // pipes, the output table and the table name that MergeTables set.
  //
  // Both sides' rows unchanged, in key order; a key on both sides ends
  // with the right side's row, and a left row of other values goes to the
  // rejects journal with a warning (RejectReplaced).
  void CopyTable(Error *e);
  // Both tables read together in key order (left first on equal keys) from
  // the sides given (kSideLeft, kSideRight or kSideNotGiven for both), each
  // row's columns that mask selects renumbered for its side.
  void MergeSorted(int32_t sides, uint32_t mask, int table, Error *e);
  // Maps the selected columns of row (a row of record) for side and puts
  // it, or rejects it when a value has no mapping.
  void RenumberRow(const int32_t *columns, const DbRecordIo *record,
                   char *row, int32_t side, Error *e);
  // Reports and clears the missing-mapping warning in *e and appends the
  // row to the rejects journal under the table's name.
  void RejectRow(const DbRecordIo *record, char *row, Error *e);
  // "db.config" and "db.configh": the chosen side's rows as they are, the
  // other side's under a server name prefixed "left-" or "right-".
  void MergeConfig(Error *e);
  void MergeConfigHistory(Error *e);
  // "db.counters": ordinary counters of both sides, then the ones the merge
  // governs, from the counters loaded before the table merge.
  void MergeCounters(Error *e);
  // "db.user" with -ul or -ur: a user of both sides comes from the chosen
  // side only; the other side's record goes to the rejects journal, as the
  // rows that user owns there do (FindUsersTakenOut).
  void MergeUsers(Error *e);
  // "db.view": the lines of a view of both sides interleaved and numbered
  // anew; the changes of "@" lines renumbered.
  void MergeDbViewQ(Error *e);
  // "db.rev" and "db.revsh": both sides in depot-file order, renumbered; a
  // depot file of both sides ends the merge, except extension files, whose
  // left revisions are kept.
  void MergeRevs(Error *e);
  // The tables that hold changes or jobs where the generic renumbering
  // cannot reach them: in several change columns, inside texts, or in rows
  // sorted out by job side first. Each reads the left source, then the
  // right one.
  void MergeTemplates(Error *e);
  void MergeTemplatesX(Error *e);
  void MergeTemplateWX(Error *e);
  void MergeResolveX(Error *e);
  void MergeWorkingX(Error *e);
  void MergeBodResolve(Error *e);
  void MergeBodText(Error *e);
  void MergeIxText(Error *e);

  // Fills columns (kRenumberColumnCount entries) with the index of the
  // record's column each entry of mask maps, -1 for none; every selected
  // entry without a column adds "No '<suffix>' field in <table> records.".
  static void FindRenumberColumns(uint32_t mask, const DbRecord &record,
                                  const StrPtr &table_name, int32_t *columns,
                                  Error *e);
  // The tables of named entities (name clashes: see nameclash.cc). With
  // -f a right row whose name a left row holds is blasted with a force
  // line, the left one kept; without it every row is copied, a right row
  // replacing a left row of the same key.
  void MergeKeys(Error *e);
  void MergeLdaps(Error *e);
  void MergeServers(Error *e);
  void MergeRemotes(Error *e);
  void MergeDepots(Error *e);
  void MergeDomains(Error *e);
  void MergeRepos(Error *e);
  void MergeProperties(Error *e);

  // Counts one action -f forced, prints it at level 2 and appends it to
  // "quillfuse-force.log" in the output root, opened on the first action.
  // A log that cannot be opened or written is reported and cleared from *e:
  // the merge goes on, and the next action tries to open it again.
  void LogForced(const StrPtr &action, Error *e);
  // Closes the force log and prints the summary when anything was forced.
  virtual void CloseForceLog();

  // Rows that must not reach the output although their table's rule would
  // write them (see divertedrows.cc): the rows of an entity either side
  // loses (-f blasting it, a label rejected), every row naming a revision,
  // opened file or shelf that leaves with one or with a change -o 0
  // rejects or as a dropped extension revision, the traits only such rows
  // name, and the rows of a right job both sides name alike. Found once
  // before the first table is merged.
  void FindDivertedRows(Error *e);
  // The pipe of side (kRowLeft, kRowRight) of table as the table's rule
  // reads it: pipe itself, or a stage over it (taking it) that sends the
  // diverted rows to the rejects journal and hands on the others. On the
  // right side that includes the rows of revisions the revision rule has
  // dropped, in every later table whose rows describe revisions.
  DbPipe *FilterPipe(int table, int32_t side, DbPipe *pipe);
  // Under -f, one force line for each right row of table that stays and
  // names (a kNamesKept column) a right entity -f blasted for a left one
  // of its name, and for each row of either side that relies (a kReliesOn
  // column) on a stream of its side that left while the other side's
  // namesake stays: the row now names the other side's. Once the table is
  // merged, so that its own lines come first.
  void LogRowsNamingKeptEntities(int table, Error *e);
  // The entities each side loses, as the name-clash rules will decide them
  // (MergeDepots, MergeRemotes, MergeServers, MergeDomains), found before
  // any table is merged.
  void FindTakenOutEntities(Error *e);
  // Whether a changelist or job of side went to the rejects journal whole
  // (rejected under -o 0, a pending changelist of a client taken out, a
  // job whose name met another's), so that the map file lists no number
  // or name for it. Known once the tables are merged.
  bool ChangeWentToRejects(int32_t side, int64_t old) const;
  bool JobWentToRejects(int32_t side, const StrPtr &old) const;
  // With a user side (-ul, -ur, or -f's default): the users both sides
  // hold, as entities the side not chosen loses, so that every row it holds
  // of them goes to the rejects journal.
  void FindUsersTakenOut(Error *e);
  // The revisions that leave other than with their depot: the right
  // revisions of extension files both sides hold (which the revision rule
  // drops), and those of the changes -o 0 rejects.
  void FindLeavingRevisions(Error *e);
  // What a depot either side loses holds besides revisions, each leaving
  // with it and counted on its line: the streams and graph repos whose
  // names it is the first component of (and the forks of those repos
  // wherever they live).
  void FindDepotContents(Error *e);
  // The data files of the unloaded clients, labels and streams that leave,
  // each with its entity; once nothing more leaves.
  void FindUnloadedData(Error *e);
  // The closure over what leaves, each step giving how many it added: the
  // streams whose record names a pending changelist that leaves; the
  // entities whose records only name a domain entity that leaves with no
  // namesake staying (kReliesOn), whole; the pending changelists of the
  // clients lost and of the streams lost that they were made in.
  size_t FindStreamsOfLeavingChanges(Error *e);
  size_t FindLeavingDependents(Error *e);
  size_t AddPendingOfLostClients(Error *e);
  // Adds the domain entity name to those side loses, leaving as with does
  // (rejected with its change, or counted on its line); false when it
  // leaves already.
  bool AddLeavingEntity(int32_t side, std::string name, DivertedEntity *with);
  int32_t ForcedActions() const { return forced_actions_; }

  MergeRoot *Root(int index) const { return roots_[index].get(); }
  ChangeMap *Changes() const { return change_map_.get(); }
  TraitMap *Traits() const { return trait_map_.get(); }
  JobMap *Jobs() const { return job_map_.get(); }
  StrBufDict *Counters() const { return counters_.get(); }

  // Settings the entry point copies in before Run.
  void SetRejects(DbJournalFile *rejects) { rejects_ = rejects; }
  DbJournalFile *Rejects() const { return rejects_; }
  int32_t job_side = 1;
  int32_t config_side = 1;
  int32_t user_side = kSideNotGiven;
  int32_t review_mode = kReviewNotGiven;
  int32_t repo_side = 2;
  int32_t verbosity = 2;
  int32_t merge_type = kMergeTypeMerge;
  int32_t summary_mode = kSummaryOffset;
  int32_t unicode = 0;
  bool force = false;

  void SetUpgradeRunner(MergeUpgradeRunner *runner) { upgrades_ = runner; }
  void SetReviewHooks(ReviewHooks *hooks) { review_hooks_ = hooks; }
  ReviewHooks *Hooks() const { return review_hooks_; }
  // Right rows rejected because they met a left row of the same key.
  int64_t CollidedRows() const { return collided_rows_; }
  // Writes a row of the code-review data the run leaves out (a row of
  // table_name_) to the rejects journal and counts it.
  void RejectUntakenReviewRow(const DbRecordIo *record, char *row, Error *e);
  // The table being merged.
  const StrBuf &TableName() const { return table_name_; }
  // Whether the run went on to write rows into the output root: a failure
  // from there on leaves it incomplete. Set under an InterruptHooks::Guard,
  // since an interrupt hook reads it.
  bool OutputBegun() const { return output_begun_; }
  // Adds to a failed *e the root and table whose database operation
  // failed, when one did: the engine's messages name only the table. The
  // table's failure is then told, so that a later failure of another step
  // is not put on it.
  void NameFailedTable(Error *e) const;

 protected:
  // Takes the roots; makes the trait map and the dictionaries. The type's
  // constructor makes the change and job maps.
  explicit Merger(Roots roots);

  const StrPtr &LeftPath() const { return roots_[kLeftRoot]->Path(); }
  const StrPtr &RightPath() const { return roots_[kRightRoot]->Path(); }
  const StrPtr &OutputPath() const { return roots_[kOutputRoot]->Path(); }

  Roots roots_;
  std::unique_ptr<ChangeMap> change_map_;
  std::unique_ptr<TraitMap> trait_map_;
  std::unique_ptr<JobMap> job_map_;
  DbJournalFile *rejects_ = nullptr;
  std::unique_ptr<StrBufDict> counters_;
  // The table being merged.
  DbPipe *left_pipe_ = nullptr;
  DbPipe *right_pipe_ = nullptr;
  DbTable *output_table_ = nullptr;
  StrBuf table_name_;
  int32_t current_side_ = 0;
  int32_t forced_actions_ = 0;
  bool output_begun_ = false;
  // Set by a check whose refusal ends the pre-merge checks at once.
  bool checks_ended_ = false;
  std::unique_ptr<FileSys> force_log_;
  ReviewHooks *review_hooks_ = nullptr;
  std::unique_ptr<DivertedRows> diverted_;
  // Set where right-side numbers are kept as they are and may meet left
  // ones (-o 0): a right row whose key the output already holds is
  // rejected instead of replacing the left row.
  bool reject_collisions_ = false;
  int64_t collided_rows_ = 0;
  // Set once CountLeavingIndexEntries counted them.
  bool index_entries_counted_ = false;
  // Set while MergeSorted writes the right row of a key the left side holds
  // too: the output may hold the left row under the right row's key.
  bool over_left_row_ = false;
  // The rules of our own, each with the state it decides by.
  LeftOutRows left_out_;
  TraitLotUses traitlot_uses_;
  ViewComments view_comments_;
  IdentityClashes identity_clashes_;
  // The change numbers the stream, template and stored view rows keep
  // without a mapping, for the row being written.
  KeptChanges kept_changes_;
  RejectedEntities rejected_;
  OutputNumbers output_numbers_;
  SharedDepotFiles shared_files_;
  ClosingLine closing_line_;
  // The table-list index of the table being merged.
  int table_index_ = -1;

 private:
  // One collision check of the family: the rows of table on both sides
  // under key; conflicts(left, right) decides a shared key's rows.
  template <typename Conflicts>
  void CheckCollisions(int table, const char *key, const char *name_column,
                       const MessageId &row_message,
                       const MessageId &summary, Conflicts conflicts,
                       Error *e);
  // Whether the output table already holds row's key.
  bool OutputHasKey(const DbRecordIo *record, const char *row, Error *e);
  // A row about to be written over replaced, the row of its key from
  // replaced_side (kRowLeft, kRowRight): when their values differ, replaced
  // goes to the rejects journal with a warning, counted for its side.
  void RejectReplaced(const DbRecordIo *record, char *replaced, const char *row,
                      Error *e, int32_t replaced_side = kRowLeft);
  // The same for the row the output table holds under row's key, if any;
  // with traitlot, a replaced left row's traitlot is noted as one it no
  // longer names.
  void RejectReplacedInOutput(const DbRecordIo *record, const char *row,
                              Error *e, int32_t replaced_side = kRowLeft,
                              const DbAttr *traitlot = nullptr);
  // Whether key is the code-review record of a user both sides hold whose
  // record side loses to the user side the run chose ("vetra-user-" and
  // the user's name).
  bool IsTakenOutUserRecord(int32_t side, const StrBuf &key) const;
  // Rejects a row of the current table that belongs to user, one side
  // loses, counting it with that user's rows.
  void RejectUserRow(int32_t side, const char *user, const DbRecordIo *record,
                     char *row, Error *e);
  // The closing lines of the rows that shared keys and users sent to the
  // rejects journal.
  void ReportReplacedRows() const;
  // "db.bodtext": for a right "globalMaxFieldCode" row over a left one of
  // a larger code, rejects the right row (the left one stays, so that no
  // field code the left side handed out is handed out again) and answers
  // true.
  bool KeepsLargerFieldCode(const DbRecordIo *record, char *row, Error *e);
  // A table the merge does not take and no re-run upgrade step rebuilds:
  // both sides' rows go to the rejects journal, counted by table; why is
  // the line that closes the run.
  void RejectUntakenTable(
      Error *e, const MessageId &why = MsgQuillfuse::kUntakenTableRowsRejected);
  // With -f: the change identities both sides index. The left side keeps
  // each; the right change that carries it is written without it, and the
  // right index row and that change's row as it stood go to the rejects
  // journal, each identity with a force line. Found on the first change
  // table merged.
  void FindIdentityClashes(Error *e);
  // For a right row of "db.change", "db.changex" or "db.changeidx": does
  // what a clash of its identity calls for; true when the row went to the
  // rejects journal and is not to be written.
  bool SettlesIdentityClash(int table, const DbRecordIo *record, char *row,
                            Error *e);
  // The new number of a change column of side for old; without a mapping,
  // the number kept_changes_ keeps for it (noted for the row). 0 and the
  // none marker stay.
  int64_t MapOrKeepChange(int64_t old, int32_t side, Error *e);
  // Once row (of record) is written: names it with a warning for each
  // change number it kept without a mapping that a change of the output
  // has.
  void ReportKeptChanges(const DbRecordIo *record, const char *row, Error *e);
  // "db.streamviewx": the change a stored view line was made at, written
  // as text, mapped as a template's is; false when the row went to the
  // rejects journal with a rejected change it names.
  bool MapsViewLineChange(char *row, int32_t side, Error *e);
  // Rejects a right row that met a left one under -o 0, or that belongs to
  // a rejected entity (reference).
  void RejectCollision(const DbRecordIo *record, char *row,
                       const RejectedReference &reference, Error *e);
  // Rejects a row of table of side that the code-review merger says
  // belongs to owner: a pending changelist of a client taken out is
  // counted on that client's force line, anything else rejected as
  // RejectCollision rejects it.
  void RejectOwnedRow(int table, int32_t side, const DbRecordIo *record,
                      char *row, const RejectedReference &owner, Error *e);
  // One more row of table on the force line of the client whose pending
  // changelist change of side leaves with it.
  void CountOnForceLine(int32_t side, int table, int64_t change);
  // Before the first force line: counts the code-review index entries that
  // will leave with a blasted client's pending changelist, as the index
  // table is merged only after the force lines are written.
  void CountLeavingIndexEntries(Error *e);
  // Whether MergeIxText asks the code-review merger whose an index entry
  // of field code id of side is: a code-review entry of a side the run
  // takes.
  bool AsksReviewEntryOwner(int64_t id, int32_t side) const;
  // The changelists under -o 0 that meet a left one (by either number).
  void FindCollidingChanges(Error *e);
  // The jobs whose names in the merge are equal under the case mode.
  void FindCollidingJobs(Error *e);
  // RenumberActive's mapping of the active columns of row in place; a
  // miss leaves its warning in *e and the later columns unmapped.
  void MapActive(const int32_t *columns, const uint8_t *active,
                 int active_count, const DbRecordIo *record, char *row,
                 int32_t side, Error *e);
  // Rejects a right row, as it is, when it names a rejected entity, and
  // answers whether it did; *traitlot gets the row's old traitlot.
  bool RejectsNamingRejected(const int32_t *columns, const uint8_t *active,
                             int active_count, const DbRecordIo *record,
                             char *row, int64_t *traitlot, Error *e);
  static void CopyRow(const DbRecordIo *record, const char *from, char *to);
  // The first rejected entity that the active columns of a right row name
  // into *reference, and the row's old traitlot (0 for none).
  void FindRejectedReference(const int32_t *columns, const uint8_t *active,
                             int active_count, const DbRecordIo *record,
                             const char *row, RejectedReference *reference,
                             int64_t *traitlot) const;
  // For the rules that map changes and jobs themselves: rejects a right
  // row that names a rejected change or job, and answers whether it did.
  bool RejectsForChange(const DbRecordIo *record, char *row, int32_t side,
                        int64_t change, Error *e);
  bool RejectsForJob(const DbRecordIo *record, char *row, int32_t side,
                     const StrPtr &job, Error *e);
  // The same for a template row: its change columns (numbers,
  // null-terminated) and the change written in text_column.
  bool RejectsForTemplate(const DbRecordIo *record, const char *const *numbers,
                          const DbAttr &text_column, char *row, int32_t side,
                          Error *e);
  // Whether a right row (of a table whose rows describe revisions, at
  // columns) is of a revision that the revision rule dropped, or, for a
  // table keyed by the file alone, of a file whose right revisions it
  // dropped. The second rejects such a row and answers whether it did.
  bool IsRowOfDroppedRevision(const RevisionColumns &columns,
                              const DbRecordIo *record, const char *row) const;
  bool RejectsRowOfDroppedRevision(const RevisionColumns &columns,
                                   const DbRecordIo *record, char *row,
                                   Error *e);
  // Appends to a force line of an entity side lost how many of its rows
  // went to the rejects journal, by table.
  void AppendDivertedCounts(int32_t side, OwnerRealm realm, const StrPtr &name,
                            StrBuf *line) const;
  // Sets repo_side from the graph-index rows of both sources.
  void FindGraphSides(Error *e);
  // Step 8 through the upgrade runner.
  void RerunUpgrades(Error *e);
  // Puts back the comments of the view lines the have-map step rewrote
  // without them (view_comments_).
  void RestoreViewComments(Error *e);
  // The rule of one table of the list.
  void ApplyTableRule(int table, Error *e);
  // Writes a row of side of table through RenumberActive (MergeSorted's
  // writer), after the code-review merger has had its say on it.
  void WriteSortedRow(int table, const int32_t *columns,
                      const uint8_t *active, int active_count, char *row,
                      int32_t side, Error *e);
  // MergeRevs' copy of a revision as its source file holds it (key, data
  // with the version byte), the renumbered number columns (active entries
  // of columns, at offsets in the data after the version byte) rewritten in
  // place, into the output table. False, with nothing put and e as it was,
  // when the row must be unpacked and renumbered the usual way instead (a
  // value without mapping, a new value that packs in another size).
  bool PutStoredRow(const StrPtr &key, const StrPtr &data,
                    const int32_t *columns, const uint8_t *active,
                    int active_count, const uint32_t *offsets, int32_t side,
                    Error *e);
  // The code-review merger, in the modes that make one (-sl, -sr, -sb).
  ReviewHooks *ReviewMerger() const {
    return review_mode >= kReviewLeft ? review_hooks_ : nullptr;
  }
  // Whether the run leaves out the code-review data of side: the right
  // side's under -sl, the left side's under -sr (reviewrows.cc).
  bool LeavesReviewDataOf(int32_t side) const;
  // The pipe of side of table as its rule reads it: pipe itself, or, when
  // side's code-review data is left out and the table has file columns, a
  // stage over it (taking it) that rejects the rows naming an attachment
  // file of the code-review product and hands on the others.
  // The same stage over the attribute table rejects the traits of the
  // traitlots that only such rows name (FindUntakenReviewTraitLots).
  DbPipe *LeaveUntakenReviewFiles(int table, int32_t side, DbPipe *pipe);
  // Before the first table: whether a side's attachment files leave with
  // its attachments depot (-f), and the traitlots of the side whose
  // code-review data the run leaves out that only its rows naming an
  // attachment file name.
  void FindLeavingReviewData(Error *e);
  // RejectOwnedRow for a code-review record or index entry; one whose
  // attachment file left with its depot is counted for the closing line.
  void RejectReviewOwnedRow(int table, int32_t side, const DbRecordIo *record,
                            char *row, const RejectedReference &owner,
                            Error *e);
  // The pipe of side of table as its rule reads it: pipe itself, or, when
  // side's jobs are not taken and table holds job data, a stage over it
  // (taking it) that rejects the rows of job data and hands on the others.
  DbPipe *LeaveUntakenJobRows(int table, int32_t side, DbPipe *pipe);
  // The rule the named tables share: begin(side) before each side's rows,
  // then each row of both sides, left first, through prepare(side, row, e),
  // which may change it and answers whether it goes on; then with -f the
  // clash test on the first column's name, kind naming it in force lines.
  // A blasted right entity of realm has its rows' counts on its line.
  template <typename Begin, typename Prepare>
  void MergeByName(const char *kind, Begin begin, Prepare prepare, Error *e,
                   OwnerRealm realm = OwnerRealm::kNone);
  // The entries of columns that name a column (at most
  // kRenumberColumnCount), in entry order; their count.
  static int ActiveColumns(const int32_t *columns, uint8_t *active);
  // RenumberRow over the active entries alone (MergeSorted's writer works
  // them out once per table).
  void RenumberActive(const int32_t *columns, const uint8_t *active,
                      int active_count, const DbRecordIo *record, char *row,
                      int32_t side, Error *e);
  // The new value of a number column of kind (traitlot or change) through
  // side's map into *mapped; false, with nothing looked up, for 0 and the
  // none markers, which stay. A miss sets e.
  bool MapNumberColumn(int32_t kind, int32_t side, int64_t old_value,
                       int64_t *mapped, Error *e) {
    if (kind == kRenumberTraitLotKind) {
      if (old_value == 0 || old_value == TraitMap::kNoTraitLot) return false;
      *mapped = trait_map_->MapTraitLot(side, old_value, e);
      return true;
    }
    if (old_value == 0 || old_value == BaseChangeMap::kNoChange) return false;
    *mapped = change_map_->MapNumber(current_side_, old_value, e);
    return true;
  }
  // Whether either source holds a row of the current table.
  bool HoldsRows(Error *e);
  // "db.trigger": numbered 0, 1, ... left rows first.
  void ResequenceTriggers(Error *e);
  // "db.protect": numbered from 0, the lines without super first.
  void ResequenceProtections(Error *e);
  // The other root's rows of a configuration table under a prefixed server
  // name.
  void MergeConfigTable(int table, Error *e);
  // The current table's rows of the left source, then of the right one,
  // each handed to each(row, side) with the current side set; between()
  // runs before the right source is read. Stops when *e fails.
  template <typename Each, typename Between>
  void ForEachSourceRow(Error *e, Each each, Between between);
  // A template table: each change column of numbers (null-terminated) and
  // the change written as text in text_column mapped, with the old number
  // kept where there is no mapping.
  void MergeTemplateTable(const char *const *numbers, const char *text_column,
                          Error *e);
  // Whether the jobs of a side (kRowLeft, kRowRight) are merged.
  bool TakesJobs(int32_t side) const;
  // Whether name is a job of the side -jl or -jr leaves out (names without
  // a digit only: the others are told apart by their digit).
  bool IsUntakenJob(const StrPtr &name) const;

  MergeUpgradeRunner *upgrades_;
};

// "merge": changelists of both sides interleaved by date and numbered from
// 1, standard job names of both sides renumbered from job000001.
class SimpleMerger : public Merger {
 public:
  explicit SimpleMerger(Roots roots);
  int64_t NextChangeCounter(int64_t left, int64_t right) override;
  int64_t NextJobCounter(int64_t left, int64_t right) override;
};

// "append": the left side keeps its numbers; the right side's changelists
// and standard job names follow the highest left ones.
class AppendMerger : public Merger {
 public:
  explicit AppendMerger(Roots roots);
  // With -sr or -sb, hands the code-review merger the amounts by which
  // the right side's changelists and jobs moved, or refuses when they did
  // not all move alike.
  void SettleReviewShift(Error *e) override;
  int64_t NextChangeCounter(int64_t left, int64_t right) override;
  int64_t NextJobCounter(int64_t left, int64_t right) override;
};

// "offset": the left side keeps its numbers; the right side's changelists
// and standard job numbers move up by one offset, given with -o or raised
// by the offset check to clear both sides' counters.
class OffsetMerger : public Merger {
 public:
  // The largest offset: changelist and job numbers are 32-bit.
  static constexpr int64_t kMaxOffset = 2147483647;

  OffsetMerger(Roots roots, int64_t offset, bool offset_given);
  // The base checks, then the offset check.
  void PreMergeChecks(Error *e) override;
  void MergeTables(Error *e) override;
  int64_t NextChangeCounter(int64_t left, int64_t right) override;
  int64_t NextJobCounter(int64_t left, int64_t right) override;
  // The "change" and "job" counters of both sources ([side][0 change, 1
  // job], 0 for none), and whether either holds a "job" one.
  struct SourceCounters {
    int64_t values[2][2] = {{0, 0}, {0, 0}};
    bool job = false;
  };
  // The offset the "change" and "job" counters of both sources call for:
  // the offset itself when it clears them all, else the next multiple of
  // 1000 at least 9001 above the largest. 0 when a read failed. With read,
  // the counters found go there.
  int64_t ReadCounters(Error *e, SourceCounters *read = nullptr);
  int64_t Offset() const { return offset_; }
  int64_t RightShift() const override { return offset_; }

 private:
  // Makes offset the one in force, in the maps and the code-review hooks.
  void SetOffset(int64_t offset);

  int64_t offset_;
  bool offset_given_;
};

// The renumbering mask of the rule of table (an index of the table list):
// the columns it maps through Merger::FindRenumberColumns, 0 for none.
uint32_t TableRenumberMask(int table);
// Whether the dispatcher merges table at all (some rules of their own merge
// only under some options); false for the tables it always skips.
bool TableIsMerged(int table);

// Sets *result to "1." followed by change: the archive revision of a
// summary changelist's map file.
void MakeArchiveRevision(StrBuf *result, int64_t change);

// The folder below the output root that the summary changelist's map file
// goes in ("depot/quillfuse/map.txt,d" by default), as the depot "depot"
// the output will hold maps it (force: the run's -f); empty when the map
// puts it outside the output root (the pre-merge checks refuse that) or
// gives it no archive.
void SummaryArchiveFolder(MergeRoot *left, MergeRoot *right,
                          const StrPtr &output, bool force,
                          std::string *folder, Error *e);

// What the options make the run write in the output root besides its
// tables and rejects journal.
struct OutputPlan {
  bool summary = false;  // the summary changelist's archive
  bool review = false;   // code-review attachments' archives
  bool force = false;    // -f, which settles whose depot rows stay
};

// Opens the left, right and output roots in that order and makes the merger
// of merge_type over them. Null after a failure (*e says why); a root that
// fails stops the opening before any later root is touched, and sources
// that are one directory are refused before the output root is. The output
// root is refused before anything is written in it when an entry stands
// where the run, as plan says, must make a folder or file of its own.
Merger *CreateMerger(const StrPtr &left, const StrPtr &right,
                     const StrPtr &output, int32_t merge_type, int64_t offset,
                     bool offset_given, Error *e, const OutputPlan &plan = {});

#endif  // QF_TOOL_MERGER_H_
