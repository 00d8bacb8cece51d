// LbrRcs: storage type 0, every revision of a file in one RCS archive
// (lbrFile ",v"; the format is rcsheader.h's). Reading checks a revision out
// by applying the edit scripts on the way from the head (rcseditapplier.h).
// Writing puts the text into a temporary file; Checkin then inserts it into
// the archive as a new or replaced revision, stores its neighbours as
// reverse deltas made by the diff runner (diffrunner.h), and rewrites the
// whole archive through a temporary file beside it that replaces the old
// one by a rename. Delete marks a revision "deleted" and drops it, with the
// revisions that hang from it, once nothing below it is alive; the archive
// file goes when no revision is left.
//
// The text of a new revision is written with the platform's text line ends
// (CR LF) and stored as it lies; a checkout delivers LF. New revisions get
// the author "zq", the state "Exp", an empty log and the date of
// SetModTime (or of the check-in) as local time.
//
// A check-in or delete that fails leaves the old archive as it was: the
// rewritten archive replaces it only when everything before the rename
// succeeded, and the temporary files (the new text, checked-out
// neighbours, edit scripts, the rewritten archive) are removed with the
// objects that made them.
//
// Locking: with "lbr.rcs.locking" 1 a reader holds the archive's shared
// "rcslk" lock while it opens and parses the archive, a writer the
// exclusive one from opening the archive until the archive object goes.
//
// Fold case: the lower-cased archive name is tried first; an archive found
// only under the name as given is read from there and moved to the
// lower-cased name by the next check-in (the old file is removed once the
// rename succeeded).
//
// Ownership: a librarian owns its new text, its open checkout and its stat
// object; the server environment is borrowed. Thread rules: as Lbr.
#ifndef QF_LIBRARIAN_LBRRCS_H_
#define QF_LIBRARIAN_LBRRCS_H_

#include <memory>
#include <vector>

#include "foundation/filesys.h"
#include "librarian/lbr.h"
#include "librarian/rcsheader.h"

class ArchiveFileLock;
class RcsEditApplier;
class ReadBuffer;
class ServerEnvironment;

// The archive file of one operation: the ",v" file, the lock, a reader
// over the archive and the temporary that receives the rewritten archive.
class RcsVfile {
 public:
  enum Flag : int {
    kRead = 1,      // open a reader over the archive
    kWrite = 2,     // lock exclusive and make the temporary
    kWritable = 4,  // the rewritten archive is left writable
    kDelete = 8,    // the commit removes the archive file
  };

  // Opens the archive lbr_file ",v" as flags say. After a failure *e says
  // why and the object only cleans up. A missing archive is a failure for
  // reading, not for writing (Reader() is then null).
  RcsVfile(const StrPtr &lbr_file, int flags, bool fold_case,
           const ServerEnvironment *env, Error *e);
  // Removes the temporary unless committed; with kDelete the archive file;
  // with kWrite the directories left empty above a removed archive. Then
  // releases the lock.
  ~RcsVfile();
  RcsVfile(const RcsVfile &) = delete;
  RcsVfile &operator=(const RcsVfile &) = delete;

  // Replaces the archive by the temporary (or, with kDelete, removes it).
  // "RCS can't commit changes to %file%!" when the temporary cannot be
  // closed or renamed.
  void Commit(Error *e);
  // Releases the archive lock; its error is dropped.
  void ReleaseLock();
  void AddFlags(int flags) { flags_ |= flags; }

  ReadBuffer *Reader() { return reader_.get(); }
  FileSys *Temp() { return temp_.get(); }
  // The archive path (lower-cased under fold case).
  const StrPtr &Path() { return *path_->PathText(); }
  FileSys *File() { return path_.get(); }

 private:
  // Under kDelete: the archive to remove is the one under the given name
  // when no file has the lower-cased one.
  void PointAtGivenForRemoval();

  int flags_;
  std::unique_ptr<FileSys> path_;
  std::unique_ptr<FileSys> temp_;
  std::unique_ptr<ReadBuffer> reader_;
  std::unique_ptr<ArchiveFileLock> lock_;
  bool lock_held_ = false;
  StrBuf given_name_;  // empty: not kept
  bool found_under_given_ = false;
};

// A temporary file of a check-in (a checked-out neighbour or an edit
// script) with the reader whose chunks the archive's header points into.
struct RcsTempFile {
  ~RcsTempFile();
  std::unique_ptr<FileSys> file;  // marked temporary: removed with it
  std::unique_ptr<ReadBuffer> reader;
};

// One opened archive: its file, the parsed header and the temporary files
// that hold the strings a check-in added.
struct RcsArchive {
  ~RcsArchive();
  std::unique_ptr<RcsVfile> vfile;
  RcsHeader header;
  std::vector<std::unique_ptr<RcsTempFile>> temps;
};

// Makes the RcsVfile of lbr_file with flags and parses the archive when
// there is one (with wanted, only as far as that revision needs). Null
// after a failure, with *e saying why.
std::unique_ptr<RcsArchive> RcsOpen(const StrPtr &lbr_file, int flags,
                                    bool fold_case,
                                    const ServerEnvironment *env,
                                    const StrPtr *wanted, Error *e);

// Checks the text of the file at text_path (read as binary) into the
// parsed archive as revision rev, dated when (seconds since 1970), with
// author and state, as a new revision or in place of an existing one. A
// failure (a number the tree has no place for among them) adds "RCS checkin
// %file%#%rev% failed!" and leaves the header unfit for writing.
void RcsCheckinRevision(RcsArchive *archive, const StrPtr &rev,
                        const StrPtr &text_path, int64_t when,
                        const StrPtr &author, const StrPtr &state, Error *e);

// Deletes revision rev from the parsed archive: true when no revision is
// left (the archive file is to go). "RCS non-existant revision %rev% to
// delete!" when rev is not in the archive.
bool RcsDeleteRevision(RcsHeader *header, const StrPtr &rev, Error *e);

// Into *delta: the edit script between revision x's text and the file at
// text_path (from x to the file, or with reverse from the file to x), kept
// in a temporary file of the archive.
void RcsDelta(RcsArchive *archive, const StrPtr &x, const StrPtr &text_path,
              bool reverse, RcsChunk *delta, Error *e);

class LbrRcs : public Lbr {
 public:
  LbrRcs(const StrPtr &lbr_file, const StrPtr &lbr_rev,
         const ServerEnvironment *env);
  ~LbrRcs() override;

  void Open(int mode, Error *e) override;
  void Write(const char *data, int length, Error *e) override;
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  bool Exists() override;
  // The date of lbrRev in the archive; 0 with "RCS no such revision %rev%!"
  // when the archive has no such revision.
  int64_t GetModTime(Error *e) override;
  void SetModTime(int64_t seconds) override { mod_time_ = seconds; }
  // Refused while the librarian is open: the new text is not yet all
  // written.
  void Checkin(Error *e) override;
  void Delete(Error *e) override;
  // Removes the archive when it does not parse; one that parses stays.
  void DeleteVFile(Error *e) override;
  const StrPtr *GetFilePath() override;
  int64_t GetSize(Error *e) override;

 private:
  void NotOpen(const char *op, Error *e);
  // The stat object, made on first use (null when making it failed).
  RcsVfile *StatFile(Error *e);

  const ServerEnvironment *env_;  // borrowed
  std::unique_ptr<FileSys> new_text_;
  int64_t mod_time_ = 0;
  std::unique_ptr<RcsArchive> archive_;
  std::unique_ptr<RcsEditApplier> applier_;
  std::unique_ptr<RcsVfile> stat_file_;
};

#endif  // QF_LIBRARIAN_LBRRCS_H_
