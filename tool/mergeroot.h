// MergeRoot: one server root of the merge (the left root, the right root or
// the output root), with its database root and a table locker that holds
// every table of the root locked for the whole run: shared for the two
// sources, exclusive for the output.
//
// Opening a root enters its directory (table files are opened by their
// relative names), builds the database root, locks every table
// ("db.monitor", kept in shared memory, is never locked and gets no file)
// and goes back to the directory it came from.
//
// The output root is the run's alone. Before anything is created in it,
// opening it refuses a directory that is one of the sources or holds one at
// any depth (by device and inode, so a symbolic link or another spelling is
// no way round), then takes an exclusive lock on its lock file
// "quillfuse.lock" (a second run into the same root is refused at once), and
// only under that lock looks for a database: any table file ("db." and a
// name of the table list) or "rejects.jnl" refuses the root, so rows of an
// earlier or broken run are never merged in (a root holding a database is
// refused as such even before the lock is taken). An output root that holds
// a symbolic link anywhere, or an entry of another kind where the run makes
// a folder or file of its own, is refused before the lock file is made, and
// from then until the root is deleted no entry in it is made or changed
// through a link, so that no write of the run can land outside it. The lock
// is held until the root is deleted, and the lock file is removed then,
// still under the lock, whatever the run left: a run that took the lock
// checks that the locked file is still the one at the name, so two runs
// never pass on two lock files. Source roots are opened read-only: a merge
// never writes into its sources, not even an empty file for a table they
// lack. In the output root a table the server no longer uses (a retired one)
// gets its file when the first row goes into it.
//
// Ownership: the root owns its locker and its database root; the table set
// belongs to the database root. Deleting the root unlocks every table.
//
// Thread rules: the program's one thread; opening a root changes the
// process's current directory for its duration.
#ifndef QF_TOOL_MERGEROOT_H_
#define QF_TOOL_MERGEROOT_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbpipe.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tool/rowvalues.h"

class DataManager;
class DbPipe;
class DbTable;
class DbTableLocker;
class DbTableSet;

// An entry the run makes in the output root: its path below the root, and
// whether it is a folder (else a plain file).
struct OutputEntry {
  std::string path;
  bool folder;
};

class MergeRoot {
 public:
  // Opens the root at path (absolute). A failure is left in *e; the root is
  // then incomplete and may only be deleted.
  // An output root is compared with the sources given (either may be
  // null) before anything is created in it.
  // Before anything is created in it, an output root is refused when an
  // entry stands where the run must make the lock file or one of entries
  // (or a folder above one): a folder must be a folder or absent, a file a
  // plain file or absent.
  MergeRoot(const StrPtr &path, bool is_output, Error *e,
            const MergeRoot *left = nullptr, const MergeRoot *right = nullptr,
            const std::vector<OutputEntry> &entries = {});
  MergeRoot(const MergeRoot &) = delete;
  MergeRoot &operator=(const MergeRoot &) = delete;
  // Unlocks every table, then closes the database root.
  ~MergeRoot();

  // Whether the root's "db.job" holds a row; read once, then remembered.
  bool HasJobs(Error *e);
  // Puts the root's job specification (the stored one, else the built-in
  // default) into *text; *text is left as it was on failure. Reads through
  // its own locker, sharing the root's read locks, and writes nothing.
  void JobSpecText(StrBuf *text, Error *e);
  // A new pipe reading table (its list number) of this root in key order.
  // The caller deletes it.
  DbPipe *OpenPipe(int table);
  // Calls each(record, row) for the rows of table in key order until it
  // answers false, the table ends or *e fails.
  template <typename Each>
  void ForEachRow(int table, Error *e, Each each) {
    std::unique_ptr<DbPipe> pipe(OpenPipe(table));
    if (!pipe->Record()) return;
    RowBuffer row(pipe->Record());
    while (!e->Failed() && pipe->Get(row.Data(), e)) {
      if (!each(pipe->Record(), row.Data())) return;
    }
  }

  // For the output root of a run that stops before its first row is
  // merged: the root is left as the run found it. The files the run made
  // there ("db." files and "rejects.jnl", all empty, and the lock file) are
  // removed when the root is deleted, still under its lock, so that the run
  // can be repeated into the same root. Files that were there before are
  // never touched.
  void DiscardOnClose() { discard_ = is_output_ && lock_fd_ >= 0; }
  // The same for a run that an interrupt ends: until KeepOnInterrupt, the
  // interrupt's hooks remove the files the run added to the output root
  // (every file the run makes takes an InterruptHooks::Guard, so none comes
  // after them). Called, under a Guard, as the first row is about to go in.
  void KeepOnInterrupt() { discard_on_interrupt_ = false; }

  // Gives back every table lock of the root, writing out what the tables
  // still hold, before the root is deleted. The first table that cannot be
  // written out leaves its failure in *e and keeps its lock and its unwritten
  // pages: the root must then not be deleted, as deleting it would write them
  // again and end the process.
  void ReleaseTables(Error *e);
  // Records a file the run made in the output root (path below the root,
  // or absolute inside it) by the identity it has now, for Seal, and gives
  // it the permission bits the tables get (0666 under the file-creation
  // mask). A file that is gone already fails *e, naming it.
  void Wrote(const StrPtr &path, Error *e);
  // The same for a file the run makes only when it has something to put in
  // it (the storage upgrade's problem log): nothing when none stands at
  // path.
  void WroteIfMade(const StrPtr &path, Error *e);
  // The end of a run into the output root, after ReleaseTables: every table
  // file is written out, synced and closed, the empty tables made only for
  // the run's duration are removed, each file the run wrote (its tables and
  // those recorded with Wrote) is checked to be still the one at its name
  // in the root it locked (same device and inode) and synced, and so are
  // the folders that hold them. Only then is the output whole and the same
  // files a finished run leaves. The first failure is left in *e, naming
  // the file and the root; the tables may then still hold what the disk
  // refused, and the root must not be deleted (see ReleaseTables).
  void Seal(Error *e);
  // For an output root that is never deleted (the process ends holding
  // it, or an interrupt ends it): removes the lock file now, as deleting the
  // root would.
  void RemoveLockFile() const;
  // Makes the output root the process's current directory through the
  // descriptor held on it since it was taken, never by its name again: the
  // name may lead elsewhere by now (a link put in its place), or resolve
  // otherwise than the roots' absolute paths did.
  void Enter(Error *e) const;
  // The first table of the root whose operation failed, or null.
  const DbTable *FailedTable() const;

  // Whether this root and other are one directory (device and inode).
  bool SameDirectory(const MergeRoot &other) const;

  const StrBuf &Path() const { return path_; }
  bool IsOutput() const { return is_output_; }
  DataManager *Database() const { return database_.get(); }
  DbTableSet *TableSet() const { return table_set_; }
  DbTableLocker *Locker() const { return locker_.get(); }

 private:
  // Builds the database root and locks every table; the process is in the
  // root's directory.
  void Open(Error *e);
  // After the output's tables failed to open (a disk or the files running
  // out): names the table that failed with the root, and leaves the root as
  // it was found when the root is deleted.
  void FailedOpeningOutput(Error *e);
  // Removes the "db." files and "rejects.jnl" that were not in the root
  // when it was taken.
  // A file of the root by name (see mergeroot.cc): stat without following
  // a link, and removal.
  bool StatInRoot(const char *file, struct stat *st) const;
  void UnlinkInRoot(const char *file) const;
  void RemoveAddedFiles() const;
  // Seal's steps for one file: whether path (below the root) is the file
  // with that identity, and the sync of the file and of the folders above
  // it up to the root. False with *e set, naming the file.
  bool StillAtItsName(const std::string &path, uint64_t device, uint64_t inode,
                      Error *e) const;
  bool SyncInRoot(const std::string &path, Error *e) const;
  // Opens (flags) or reads the entry at path (below the root, or
  // absolute in it) by a walk from the root that follows no link, so a
  // link put on the way during the run is met, not followed. -1 with errno
  // set on failure.
  int OpenBelow(const std::string &path, int flags) const;
  int StatBelow(const std::string &path, struct stat *st) const;
  bool SyncFolder(const char *folder, Error *e) const;
  // Refuses an output root that holds either source at any depth, naming
  // it: a source is only read. The process is in the root's directory.
  bool RefuseSourcesInside(const MergeRoot *left, const MergeRoot *right,
                           Error *e);
  // The interrupt hook of the output root (see KeepOnInterrupt).
  static void OnInterrupt(void *object);

  // Refuses an output root that holds a symbolic link at any depth, naming
  // it; else confines the process's writes to the root (see
  // platform/confinedtree.h) until the root is deleted. The process is in
  // the root's directory.
  bool RefuseLinks(Error *e);
  void EndConfinement();
  // Refuses the output root when an entry stands where the run must make
  // one of its own (see the constructor), naming it; at the name of the
  // storage upgrade's problem log, which the run makes afresh, any entry.
  // The process is in the root's directory.
  bool RefuseEntriesInTheWay(const std::vector<OutputEntry> &entries, Error *e);
  // Takes the output root's lock; false with *e set when it is held
  // elsewhere or cannot be taken. The process is in the root's directory.
  bool LockOutput(Error *e);

  int32_t has_jobs_ = -1;
  StrBuf path_;
  bool is_output_;
  // The directory's identity; both 0 until it was entered.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  // The output root's locked lock file, or -1.
  int lock_fd_ = -1;
  // The output root's directory while writes are confined to it, or -1.
  int tree_fd_ = -1;
  // The names in the output root when it was taken, and whether the files
  // the run added are removed when it closes.
  std::set<std::string> found_names_;
  // The files recorded with Wrote, with their device and inode.
  struct WrittenFile {
    std::string path;
    uint64_t device;
    uint64_t inode;
  };
  std::vector<WrittenFile> written_;
  bool discard_ = false;
  // Changed under an InterruptHooks::Guard only: read by the hook.
  bool discard_on_interrupt_ = false;
  bool interrupt_hooked_ = false;
  DbTableSet *table_set_ = nullptr;
  // Declared before the locker: the locker goes first.
  std::unique_ptr<DataManager> database_;
  std::unique_ptr<DbTableLocker> locker_;
};

// The three absolute root paths of the run, written once when the roots
// have opened and only read afterwards (the force log and the code-review
// checks build paths from them). Empty before.
const StrPtr &MergeLeftRootPath();
const StrPtr &MergeRightRootPath();
const StrPtr &MergeOutputRootPath();
// The output root's lock file.
inline constexpr char kOutputLockName[] = "quillfuse.lock";

// Whether the directory dir ("." for the current one) holds a table file
// of the table list or "rejects.jnl", of whatever file type.
bool HoldsDatabase(const char *dir);

void SetMergeRootPaths(const StrPtr &left, const StrPtr &right,
                       const StrPtr &output);

#endif  // QF_TOOL_MERGEROOT_H_
