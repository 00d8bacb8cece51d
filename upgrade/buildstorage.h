// The storage upgrade steps: the reference counts of archives ("db.storage"
// for submitted and other revisions, "db.storagesh" for shelved ones, with
// "db.storagesx" indexing the shelved archives by digest and size) rebuilt
// from the revision tables.
//
// BuildStorage191 removes "db.archmap", empties the storage tables and
// counts the revisions of "db.revsh", "db.revtx", "db.revsx" and "db.revux"
// (in that order) in batches of 1000, each batch under its own locks;
// "db.rev" is left to a later phase, for which "db.revstg" is emptied and
// "storage_top" set. Rows with an empty archive file or revision, and
// keyword files whose digest cannot be worked out, are written to
// "storage_upgrade_errors" in the current directory (the server root) and
// reported as an information notice: the step still completes. A log that
// cannot be written (made, written or closed) fails the step instead: the
// problems would go unrecorded.
//
// BuildShelfStorageIndex fills "db.storagesx" from "db.storagesh".
//
// Thread rules: one thread; the batch hook is process-wide.
#ifndef QF_UPGRADE_BUILDSTORAGE_H_
#define QF_UPGRADE_BUILDSTORAGE_H_

#include <memory>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class DataManager;
class DepotMap;
class FileSys;
class ServerEnvironment;
class ServerLocks;

void BuildStorage191(DataManager *dm, ServerEnvironment *env,
                     ServerLocks *locks, Error *e);
void BuildShelfStorageIndex(DataManager *dm, ServerEnvironment *env,
                            ServerLocks *locks, Error *e);

// Phase one proper: everything BuildStorage191 does after removing
// "db.archmap". tag: the identity of the depot map's connections.
void BeginStorage(ServerEnvironment *env, DataManager *dm, const StrPtr &tag,
                  Error *e);

// Runs before each batch but the first of a revision table, with no table
// locked; pause_ms is the pause the "stg" debug level asks for (0 unless
// it has bit 0x10). The default sleeps that long.
using StorageBatchHook = void (*)(DataManager *dm, int table, int pause_ms);
// Null restores the default.
void SetStorageBatchHook(StorageBatchHook hook);

// The problem log of one storage upgrade run: "storage_upgrade_errors",
// created on the first problem. The first I/O failure stops the logging and
// fails the step's error, naming the file and the system's reason.
class StorageErrorLog {
 public:
  static constexpr const char *kFileName = "storage_upgrade_errors";

  // Removes an old log at once. e: the step's error, which Close fills.
  StorageErrorLog(ServerEnvironment *env, Error *e);
  StorageErrorLog(const StorageErrorLog &) = delete;
  StorageErrorLog &operator=(const StorageErrorLog &) = delete;
  ~StorageErrorLog();

  // False, after logging the row, when its REafile or REarev is empty.
  bool CheckLbrFields(const char *rev_row, int table);
  // Writes one problem (an error holding one message) as one line.
  void Log(const Error &problem);
  // Closes the file; when anything was logged (and the log is whole), adds
  // the phase notice to the step's error and reports it through the
  // process's reporter (and to the server log when that is another file).
  void Close();

  bool Logged() const { return logged_; }

 private:
  // Stops the logging after a failed operation on the file, whose system
  // error is in local, and fails the step's error with it.
  void Failed(const Error &local);

  std::unique_ptr<FileSys> file_;
  ServerEnvironment *env_;
  Error *e_;
  bool stopped_ = false;
  bool logged_ = false;
  bool to_server_log_ = true;
  bool open_ = false;
  bool failed_ = false;
};

// The reference of a keyword file's revision in table (55 "db.storagesh"
// or 56 "db.storage"): the archive's digest is read only for its first
// reference, and only as "lbr.storage.skipkeyed" allows; problems go to log.
void AddKeyedStorageRef(DepotMap *depots, DataManager *dm, const char *rev_row,
                        StorageErrorLog *log, int table, Error *e);

#endif  // QF_UPGRADE_BUILDSTORAGE_H_
