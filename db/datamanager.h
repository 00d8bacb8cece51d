// DataManager: the database root of one server root.
//
// It owns the database's table set and the little state that every database
// operation of the server layer shares: scratch row arrays over the logger
// and revision layouts, the event sink, option bits and texts, the default
// client-view tables, a view map and a registry of named per-database
// objects. The server layer's many operations and the upgrade steps work on
// the same object through lockers over its table set; this layer gives it
// only construction, destruction, its settings and emptying a table. The
// server layer's operations are declared here too, so that every caller
// reaches them on the root, and defined where they belong: the server-table
// look-ups in server/, the stream spec, stream view and graph reference
// operations in views/, the upgrade runner in upgrade/ (a program
// that calls one links that library).
//
// Table files are opened relative to the current directory, so the owner
// makes a root while the current directory is the server root.
//
// Ownership: the root owns the table set, the arrays, the event sink, the
// view map, the text list and the handle registry. The table list, the lock
// order and the server locks are borrowed and must outlive the root. Every
// locker over TableSet() must be gone before the root.
//
// Thread rules: a root and its lockers are used by one thread.
#ifndef QF_DB_DATAMANAGER_H_
#define QF_DB_DATAMANAGER_H_

#include <cstdint>
#include <memory>

#include "foundation/strbuf.h"

class DbArray;
class DmTree;
class DbTree;
class DbEventSink;
class DbTableSet;
class EntityLocks;
class Error;
class GraphCache;
class HandleRegistry;
class ServerEnvironment;
class ServerLocks;
class StrBufList;
class StrDict;
class StreamDepots;
class ViewMap;
struct DbTableDesc;
struct DomainRow;
struct ServerRow;
struct StreamRow;

class DataManager {
 public:
  // List rows whose layouts the scratch arrays are made over, and the tables
  // the server layer's client-view and queue operations address by default.
  static constexpr int kLoggerTable = 6;   // "db.logger"
  static constexpr int kRevTable = 59;     // "db.rev"
  static constexpr int kViewTable = 32;    // "db.view"
  static constexpr int kHaveTable = 44;    // "db.have"
  static constexpr int kSendqTable = 111;  // "db.sendq"

  // list: the table list, ending with a row whose name is null. lock_order:
  // one table number per list row. value1, value2: kept for the server
  // layer (0 from the merge tool). locks: the server's entity locks, or
  // null. A list too short to hold the logger or revision row leaves that
  // scratch array without columns.
  DataManager(DbTableDesc *list, const int32_t *lock_order, int value1,
              int value2, EntityLocks *locks);
  DataManager(const DataManager &) = delete;
  DataManager &operator=(const DataManager &) = delete;
  // Deletes the event sink, the arrays, the table set (closing every table
  // file), the view map, the registry and the text list, in that order.
  ~DataManager();

  // ORs bits (when non-zero) into the option bits and replaces both texts.
  void SetOptions(uint32_t bits, const StrPtr &text1, const StrPtr &text2);
  uint32_t Options() const { return options_; }
  const StrPtr &OptionText1() const { return texts_[0]; }
  const StrPtr &OptionText2() const { return texts_[1]; }

  int HaveTableIndex() const { return have_table_; }
  int ViewTableIndex() const { return view_table_; }
  int SendqTableIndex() const { return sendq_table_; }

  // Deletes every row of table (its list row), under a write lock, each
  // deletion journalled when the table has a journal. An error stops it
  // with the table partly emptied; the error names the failing operation.
  void EmptyTable(int table, Error *e);

  // Reads the db.bodtext row (spec, attr) and stores its "name:value;"
  // pairs in *dict, stopping at an empty name: 1. Without the row: for attr
  // 2 the non-zero codes of the definition's fields go to *dict; 0. Defined
  // by the server layer, beside its spec field maps.
  int ReadSpecPairs(const StrPtr &spec, const StrPtr &definition,
                    StrDict *dict, Error *e, int attr);

  DbTableSet *TableSet() const { return tables_.get(); }
  DbArray *LoggerRows() const { return logger_rows_.get(); }
  DbArray *RevRows() const { return rev_rows_.get(); }
  HandleRegistry *Handles() const { return handles_.get(); }
  StrBufList *TextList() const { return text_list_.get(); }
  const int32_t *LockOrder() const { return lock_order_; }
  int PeekingLevel() const { return peeking_; }
  int Value1() const { return value1_; }
  int Value2() const { return value2_; }

  // Takes ownership of sink (replacing and deleting any earlier one).
  void SetEventSink(std::unique_ptr<DbEventSink> sink);
  DbEventSink *EventSink() const { return event_sink_.get(); }
  // Takes ownership of map (replacing and deleting any earlier one).
  void SetViewMap(std::unique_ptr<ViewMap> map);
  ViewMap *GetViewMap() const { return view_map_.get(); }

  // --- Server-layer state kept on the root (empty or 0 at construction) ---

  // The base name of the server state files ("state" on most servers).
  const StrPtr &StateFileName() const { return texts_[2]; }
  void SetStateFileName(const StrPtr &name) { texts_[2].Set(name); }
  // This server's id: the section of its own configurables.
  const StrPtr &ServerId() const { return texts_[3]; }
  void SetServerId(const StrPtr &id) { texts_[3].Set(id); }
  // Set once a journal position came from the counters for want of a state
  // file.
  bool PositionFromCounters() const { return words_[0] != 0; }
  void SetPositionFromCounters(bool from) { words_[0] = from ? 1 : 0; }

  // --- Counters and the server state file (server/counters.cc) ---

  // The value of counter name ("0" when it has none), from "db.counters",
  // or "db.nameval" when nameval is set. The five configurable counters are
  // read from "db.config".
  void GetCounter(const StrPtr &name, StrBuf *value, int nameval, Error *e);
  // Sets counter name to value. Protected counters need a number in range,
  // plain digits and force; with compare the row must hold *old; without
  // it *old (when given) receives the value before.
  void SetCounter(const StrPtr &name, const StrPtr &value,
                  const StrPtr &server_id, const StrPtr &user, StrBuf *old,
                  int compare, int force, int nameval, Error *e);
  // The counter "maxCommitChange", made from "change" when it has none.
  void GetMaxCommitChange(int64_t *change, Error *e);
  // Reads the journal position of the state file StateFileName() with the
  // suffix of index (0 none, 1 "jcopy", 2 "LEOF", 3 "failover", 4 "pullL",
  // 5 "SEEDING", 6 "failback"); see ReadStateFileAt.
  void ReadStateFilePosition(int32_t *journal, int64_t *offset, int *form,
                             int64_t *mod_time, StrBuf *name, int index,
                             Error *e);
  // Reads the journal position in the state file at path. form, mod_time
  // and name may be null. For index 0 and 1 a missing, unreadable or empty
  // file gives the counters' position ("journal", "sequence").
  void ReadStateFileAt(int32_t *journal, int64_t *offset, int *form,
                       int64_t *mod_time, StrBuf *name, int index,
                       const StrPtr &path, Error *e);

  // --- Configurables (server/configurables.cc) ---

  // The value of configurable name for section: 1 found there, 2 found
  // under "any" (with fallback), 0 missing (then with fallback *value is
  // "0").
  int GetConfigValue(const StrPtr &section, const StrPtr &name, StrBuf *value,
                     int fallback, Error *e);
  // Validates and sets configurable name of section to value, records the
  // change in "db.configh" and advances the section's
  // "configurationVersion" (unless *keep_version is set). old and compare
  // as for SetCounter. comment may be null.
  void SetConfigurable(const StrPtr &section, const StrPtr &name,
                       const StrPtr &value, const StrPtr &server_id,
                       const StrPtr &user, StrBuf *old, int compare, Error *e,
                       int *keep_version = nullptr,
                       const StrPtr *comment = nullptr);

  // --- Server-table look-ups (server/dmserver.cc) ---

  // The first "db.server" row whose services hold distributed-master into
  // *row: 1, or 0 when there is none or the table cannot be read.
  int FindCommitServer(ServerRow *row, Error *e);
  // Follows the "db.server" chain from server_id through SVrplFrom to the
  // first server with local-opens: 1 with that row in *row, else 0 (a
  // server with distributed-master, an empty SVrplFrom, a missing row, an
  // id seen before on the chain, or a bad id).
  int FindEdgeServer(const StrPtr &server_id, ServerRow *row, Error *e);

  // --- Client views, have maps and domains (server/clientviews.cc,
  // server/domains.cc) ---
  //
  // A view owner's rows in a view table (ViewTableIndex() unless a table is
  // named) carry three maps by VImapflag: 4 the changeMap, 14 and 17 the
  // client type map (17 an exclusion), any other flag the view proper.

  // The owner's view as a new map (the caller's), its flag-4 rows into
  // *change_map and its flag-14/17 rows into *type_map when those are
  // given. Rows with both paths empty are skipped. Null after an error or
  // when the table does not lock.
  ViewMap *LoadViewMap(const StrPtr &owner, int table, Error *e,
                       ViewMap *change_map, ViewMap *type_map);
  ViewMap *LoadViewMap(const StrPtr &owner, Error *e, ViewMap *change_map,
                       ViewMap *type_map);
  // Appends copies of the owner's rows in VIseq order: flag-4 rows to
  // *change_rows (to *rows when that is null), flag-14/17 rows to
  // *type_rows when given (else they stay with the rest), then the rest to
  // *rows. Any output may be null.
  void LoadViewRows(const StrPtr &owner, int table, DbArray *rows,
                    DbArray *change_rows, DbArray *type_rows, Error *e);
  void LoadViewRows(const StrPtr &owner, DbArray *rows, DbArray *change_rows,
                    DbArray *type_rows, Error *e);
  // 1 when the stored rows differ from *rows (and the given side rows),
  // else 0 (also after an error). Stored rows past the end of *rows make no
  // difference when the first of them is a have-map line (flag 3); those
  // flag-3 rows are then appended to *have_rows when given.
  int ViewRowsDiffer(const StrPtr &owner, DbArray *rows, int table,
                     DbArray *have_rows, DbArray *change_rows,
                     DbArray *type_rows, Error *e);
  int ViewRowsDiffer(const StrPtr &owner, DbArray *rows, DbArray *have_rows,
                     DbArray *change_rows, DbArray *type_rows, Error *e);
  // Replaces the owner's rows: *change_rows, *type_rows and *rows (each may
  // be null) are put in that order with VIname = owner and VIseq = 0, 1, ...
  // (the given rows are changed in place), then every stored row of the
  // owner at or past the new count is deleted. A failed put stops the
  // writing and deletes nothing.
  void PutViewRows(const StrPtr &owner, DbArray *rows, int table,
                   DbArray *change_rows, DbArray *type_rows, Error *e);
  void PutViewRows(const StrPtr &owner, DbArray *rows, DbArray *change_rows,
                   DbArray *type_rows, Error *e);
  // Adds to *have one have-map line (kind 3) generalised from each have
  // row, then each working row, whose client path lies under the client
  // side of *view. With a client name and server locks, the client's entity
  // lock is held shared meanwhile and the tables are only peeked at.
  void BuildHaveMap(ViewMap *view, const StrPtr *client, ViewMap *have,
                    Error *e);
  // Reads the domain called name of spec type letter type into *row: 1
  // found, else 0. mode 0 reports nothing of a missing domain, 1 reports it
  // as not existing, 2 as to be created; mode 2 also stamps the access time
  // of a found domain that was not accessed for "dm.domain.accessupdate"
  // seconds. A domain of another type is always reported.
  int GetDomain(int type, const StrPtr &name, DomainRow *row, int mode,
                Error *e);
  // Stamps the update time of the domain called name and, when contents is
  // given, sets its contents flags. A missing domain is left missing.
  void TouchDomain(const StrPtr &name, const int32_t *contents, Error *e);

  // --- Depots and storage records (depot/depotmap.cc,
  // upgrade/storagerefs.cc) ---

  // Every "db.depot" row, in key order, as a new array (the caller's); null
  // with the reason in *e when the table cannot be read.
  DbArray *LoadDepots(Error *e);
  // Counts one more revision referring to the archive of rev_row (a
  // "db.rev"-layout row) in "db.storage", or with flag 1 in "db.storagesh"
  // and its digest index "db.storagesx" (not with flag 8). Flag 2 leaves a
  // count of 1 alone; flag 4 measures nothing on disk. Deleted, purged,
  // moved-away and archived revisions own no archive and count nothing.
  void AddStorageRef(const char *rev_row, int flags, Error *e);
  // Empties "db.revstg" and sets "storage_top" to "maxCommitChange" (made
  // from "change" when missing) unless that is 0.
  void InitCounterStorage(Error *e);

  // --- Stream spec bodies, templates, stored stream views and graph
  // references (views/) ---
  //
  // Body rows are rows of the db.bodtext layout; template rows of the
  // db.template layout; view rows of the db.view layout; path rows of the
  // db.streamviewx layout. Texts handed in are borrowed.

  // Appends the body rows of spec key (type letter type: 'j' reads
  // db.bodtext, any other db.bodtexthx). With client (may be null) the
  // base copy's fields that cannot be opened come first, then every row of
  // the client's open copy; else a non-zero change does the same with the
  // copy recorded at exactly that change.
  void ReadSpecBody(char type, const StrPtr &key, DbArray *rows, Error *e,
                    const StrPtr *client = nullptr, int64_t change = 0);
  // Appends the rows of the copy shelved in shelf; their number.
  int ReadShelvedSpecBody(char type, int64_t shelf, const StrPtr &key,
                          DbArray *rows, Error *e);
  // Reads the db.stream row of name. mode 0: a deleted stream counts as
  // missing; mode 1: true only for a deleted stream. A missing stream is
  // reported by kind (1 not existing, 2 to be created, else silently).
  // With client the open copy's openable fields are applied to *row.
  bool GetStreamRecord(const StrPtr &name, StreamRow *row, int kind, Error *e,
                       const StrPtr *client = nullptr, int mode = 0);
  // Appends the template rows of the stream's version in effect at change
  // (0 or "now": the newest, deleted or not).
  void LoadStreamTemplate(const StrPtr &stream, DbArray *rows, int64_t change,
                          int must_exist, Error *e, int allow_deleted = 0);
  // Appends the client's open copy; the number of rows, or -1.
  int LoadOpenStreamTemplate(const StrPtr *client, const StrPtr &stream,
                             DbArray *rows, Error *e);
  // Appends the shelved copy (rows may be null); with *stream set from the
  // first row when given, a second stream on the shelf gives 0.
  int LoadShelvedStreamTemplate(int64_t shelf, DbArray *rows, Error *e,
                                StreamRow *stream);
  // A change number or a label name (whose revision is "@change") into
  // *change; unset (DmvTypeChange::kUnset) otherwise.
  void ResolveChangeSpecifier(const StrPtr &text, int64_t *change, Error *e);
  // Queues stream for a stored-view update (db.streamq); false when the
  // table did not lock.
  bool QueueStreamViewUpdate(const StrPtr &stream, Error *e);
  // Stores the view and changeMap rows under the stream and, with a
  // non-zero change, under the change-prefixed name too.
  void PutStreamViewRows(const StrPtr &stream, DbArray *view_rows,
                         DbArray *change_rows, int64_t change, Error *e);
  // Writes (or with remove deletes) the db.streamviewx row of one line.
  void PutStreamViewPath(const StrPtr &view_name, const char *view_row,
                         const StrPtr &change_text, int remove,
                         const StrPtr &source, int32_t path_type,
                         const StrPtr &prefix, int32_t effective_type,
                         Error *e);
  // Deletes the path rows in *remove (may be null), then writes one path
  // row per view row from the path tree (StreamPathRecord rows by vfile).
  void PutStreamViewPaths(const StrPtr &stream, DbArray *view_rows,
                          DbArray *change_rows, DbArray *remove,
                          DbTree *paths, int64_t change, Error *e);
  // The stored view of view_name: the lines that have path rows, the
  // changeMap lines and the path rows. 1, or 0 on failure.
  int LoadStreamViewWithPaths(const StrPtr &view_name, DbArray *view_rows,
                              DbArray *change_rows, DbArray *path_rows,
                              Error *e);
  // Appends the workspace's "have" references (db.ref rows); their number.
  int LoadHaveRefs(const StrPtr &workspace, DbArray *rows, Error *e);
  // Keeps in db.haveview (or in *have_rows when given) the old view lines
  // of each graph repository whose view the new rows change.
  void KeepRepoHaveViews(const StrPtr &workspace, DbArray *new_rows,
                         DbArray *have_rows, Error *e);

  // --- Stream branch and client views and the client-view cache (views/) ---
  //
  // Views map depot paths (left) to the parent's paths (branch views) or to
  // workspace paths "//client/..." (client views). A change of 0 means the
  // newest; cache_time, when given, is the caller's time of the client's
  // last generated view. Returned maps belong to the caller.

  // The stream's branch view; parent_override (may be null) stands in for
  // its recorded parent; keep_all goes to the generator. Null after a
  // failure.
  ViewMap *GetStreamBranchView(const StrPtr &stream,
                               const StrPtr *parent_override,
                               const StrPtr *open_client, int keep_all,
                               Error *e);
  // The client view of client on stream ("//depot/s" or "//depot/s@change"),
  // generated from the chain, or taken from a stored stream view or the
  // client's cached view. shelf: 0 for none. differs, change_map, type_map,
  // contents and path_tree may be null. Null after a failure.
  ViewMap *GetStreamClient(StreamDepots *depots, const StrPtr &client,
                           const StrPtr &stream, int64_t *cache_time,
                           int64_t change, int64_t shelf, int *differs,
                           int check_unloaded, const StrPtr *open_client,
                           Error *e, ViewMap *change_map, ViewMap *type_map,
                           int32_t *contents, DbTree *path_tree,
                           int import_plus_as_import, int use_stored_views,
                           int unlock_early);
  // The client's stored view (with its changeMap and client type map) while
  // it is newer than every stream of the chain and the counter
  // "lastStreamConfigUpdate"; else null.
  ViewMap *CachedStreamClientView(StreamDepots *depots, const StrPtr &client,
                                  const StrPtr &stream, int64_t *cache_time,
                                  int check_unloaded, Error *e,
                                  ViewMap *change_map, ViewMap *type_map);
  // Whether this server may keep the client's view: an empty or missing
  // client, or one whose DOserverid is empty or this server's id.
  bool ClientOwnedHere(StreamDepots *depots, const StrPtr &client, Error *e);
  // 1 (the start) lets GetStreamClient use and save cached client views.
  int ViewCacheMode() const { return static_cast<int>(words_[2]); }
  void SetViewCacheMode(int mode) { words_[2] = static_cast<uint32_t>(mode); }

  // --- Graph objects (views/graphcache.cc) ---

  // The graph cache registered as "GraphCache", made on first use; null
  // when it cannot be registered.
  GraphCache *GetGraphCache(Error *e);
  // The tree node of a tree id (mode 0x4000, linked with recursion).
  DmTree *GetGraphTree(const char *id, Error *e);

  // --- Upgrade runner (upgrade/upgraderunner.cc) ---

  // Finds the upgrade step called name and runs it through RunUpgradeStep.
  // An unknown name prints the list of steps and adds "That upgrade
  // function '%funcstr%' does not exist.". The outcome is in *e and in
  // "db.upgrades".
  void RunUpgrade(ServerEnvironment *env, ServerLocks *locks,
                  const StrPtr &name, Error *e);
  // Prepares the root, finds and announces the step called name (see
  // RunUpgrade): its number, or -1 when it is unknown or the event sink
  // refused it.
  int RunUpgradeByName(ServerEnvironment *env, ServerLocks *locks,
                       const StrPtr &name, Error *e);
  // Records step as running in "db.upgrades", runs it, and records how it
  // ended: 3 completed or 5 failed.
  int RunUpgradeStep(ServerEnvironment *env, ServerLocks *locks, int step,
                     Error *e);

 private:
  std::unique_ptr<DbTableSet> tables_;
  std::unique_ptr<DbArray> logger_rows_;
  std::unique_ptr<DbArray> rev_rows_;
  std::unique_ptr<DbEventSink> event_sink_;
  // The first two are the option texts; the others are the server layer's.
  StrBuf texts_[5];
  std::unique_ptr<StrBufList> text_list_;
  uint32_t options_ = 0;
  int32_t have_table_ = kHaveTable;
  int32_t view_table_ = kViewTable;
  int32_t sendq_table_ = kSendqTable;
  std::unique_ptr<ViewMap> view_map_;
  int32_t value1_;
  int32_t value2_;
  const int32_t *lock_order_;
  int32_t peeking_;
  // Kept for the server layer; [2] is the view cache mode.
  uint32_t words_[3] = {0, 0, 1};
  std::unique_ptr<HandleRegistry> handles_;
};

#endif  // QF_DB_DATAMANAGER_H_
