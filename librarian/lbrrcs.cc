/*
 * Implements the RCS librarian in three layers: RcsVfile opens a ",v" archive with its lock,
 * reader and rewrite temporary; free functions find a revision's place in the parsed header tree,
 * build edit scripts by diffing against checked-out neighbours, and splice revisions in or out;
 * LbrRcs runs these once per operation. A read parses the archive, checks the wanted revision out
 * at Open, then drops the lock and streams bytes from the edit applier. A write collects text in a
 * temporary file until Checkin, which reopens the archive for writing, inserts the revision,
 * writes the header into the temporary and commits it by rename. Chunks added by a check-in point
 * into readers held in RcsArchive::temps, so the archive object must live until the header is
 * written.
 */
#include "librarian/lbrrcs.h"

#include <ctime>
#include <memory>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "librarian/diffoptions.h"
#include "librarian/diffrunner.h"
#include "librarian/msglbr.h"
#include "librarian/msgrcs.h"
#include "librarian/rcseditapplier.h"
#include "librarian/readbuffer.h"
#include "librarian/revcmp.h"
#include "server/serverlocks.h"

namespace {

// The rewritten archive: text without line-end translation (the writer puts
// CR LF itself), synced on close unless rcs.nofsync says otherwise.
constexpr FileTypeCode kArchiveTemp = kFileTypeLineEndRaw | kFileTypeText;

// The longest first line of a mangled delta quoted in its message.
constexpr int kMangledQuote = 127;

constexpr char kAuthor[] = "zq";
constexpr char kState[] = "Exp";
constexpr char kDeleted[] = "deleted";

int RcsLevel() { return DebugLevel(kDebugRcs); }

bool Exists(FileSys *file) { return file->QueryStatus() & kFileExists; }

// Where a revision number V belongs in the tree.
struct RevPlace {
  // Set only when the walk meets V itself, that is, when V is replaced rather than added.
  bool exists = false;
  StrBuf pred;      // the revision before V on the walk from the head
  StrBuf follower;  // the revision after V
  // The link that leads to V: the head, pred's next, or pred's branch
  // entry branch_index.
  int branch_index = -1;
};

// Walks the tree from the head to V's place; false when V has none (a
// number that "MISMATCH"es, a branch that does not exist, a damaged tree).
bool Locate(RcsHeader *h, const StrPtr &v, RevPlace *place, Error *e) {
  // An empty archive leaves place at its defaults: no pred, so LinkTo gives the head, and no
  // follower.
  if (h->head.IsEmpty()) return true;
  StrBuf current = h->head;
  // Each step goes down the tree: more steps than revisions is a loop.
  for (size_t steps = 0;; ++steps) {
    // A link that names a revision with no record stops the walk.
    RcsRevRecord *c = h->Find(current);
    if (!c) {
      e->AddMessage(MsgRcs::kNoSuchRevision).AddArg(current);
      return false;
    }
    // The check comes after Find, so the loop message names a revision the walk actually reached.
    if (steps > h->revisions.size()) {
      e->AddMessage(MsgRcs::kLoopInTree).AddArg(c->rev);
      return false;
    }
    const RevCmpResult where = RevCmp(v, c->rev);
    switch (where) {
      case kRevEqual:
        place->exists = true;
        place->follower = c->next;
        return true;
      // V sits between pred and c on this line, so c follows V and pred stays what earlier steps
      // set.
      case kRevUp:
      case kRevIn:
        place->follower = c->rev;
        return true;
      case kRevAtBranch:
      case kRevNumBranch: {
        int found = -1;
        // Takes the first branch entry whose comparison with V matches; the loop ends as soon as
        // one is found.
        for (size_t i = 0; i < c->branches.size() && found < 0; ++i) {
          const RevCmpResult b = RevCmp(v, c->branches[i]);
          if (b == kRevEqual || b == kRevAtBranch || b == kRevNumBranch ||
              b == kRevOut) {
            found = static_cast<int>(i);
          }
        }
        if (found < 0) {
          e->AddMessage(MsgRcs::kNoBranchTo).AddArg(v);
          return false;
        }
        // V continues down that branch, so LinkTo will give pred's branch entry at branch_index,
        // not its next.
        place->pred = c->rev;
        place->branch_index = found;
        current = c->branches[static_cast<size_t>(found)];
        break;
      }
      case kRevDown:
      case kRevOut:
        // V lies further down c's line: c becomes pred, and when c has no next V goes at the end
        // with no follower.
        place->pred = c->rev;
        place->branch_index = -1;
        if (c->next.IsEmpty()) return true;
        current = c->next;
        break;
      // Returns without a message; RcsCheckinRevision then adds its own failure message.
      default:  // kRevMismatch
        return false;
    }
  }
}

// The link that leads to V (see RevPlace); null when the predecessor is
// gone.
StrBuf *LinkTo(RcsHeader *h, const RevPlace &place) {
  // No pred means V hangs from the head link.
  if (place.pred.IsEmpty()) return &h->head;
  RcsRevRecord *p = h->Find(place.pred);
  if (!p) return nullptr;
  if (place.branch_index < 0) return &p->next;
  return &p->branches[static_cast<size_t>(place.branch_index)];
}

// A new temporary file in the temporary directory, marked to go with its
// object.
std::unique_ptr<RcsTempFile> NewTempFile(FileTypeCode type) {
  auto t = std::make_unique<RcsTempFile>();
  t->file.reset(FileSys::NewByType(type));
  t->file->MarkTemporary();
  t->file->TempNameInTempDir();
  return t;
}

std::unique_ptr<FileSys> BinaryFile(const StrPtr &path) {
  std::unique_ptr<FileSys> f(FileSys::NewByType(kFileTypeBinary));
  f->SetPath(path);
  return f;
}

// Checks revision x out into a new temporary text file.
std::unique_ptr<RcsTempFile> CheckOutToFile(RcsHeader *h, const StrPtr &x,
                                            Error *e) {
  // The applier rebuilds x by applying scripts from the head; a checkout failure returns null
  // before any file is made.
  RcsEditApplier applier(h);
  applier.Checkout(&x, e);
  if (e->Failed()) return nullptr;
  auto out = NewTempFile(kFileTypeText);
  out->file->Open(kFileWrite, e);
  const int size = ConfiguredFileBufferSize();
  std::unique_ptr<char[]> buffer(new char[size]);
  int n;
  // Copies until the applier returns 0 bytes or a write fails; the file is returned even after a
  // failure, so callers check e.
  while (!e->Failed() && (n = applier.Read(buffer.get(), size)) > 0) {
    out->file->Write(buffer.get(), n, e);
  }
  out->file->Close(e);
  return out;
}

// The first line of the script behind chunk (at most kMangledQuote bytes).
StrBuf FirstLine(const RcsChunk &chunk) {
  // line holds at most kMangledQuote bytes plus one, and want is capped at kMangledQuote, so a
  // 300-byte script reads at most 127 bytes; a trailing newline is cut off.
  char line[kMangledQuote + 1];
  chunk.buffer->Seek(chunk.offset);
  const int want = static_cast<int>(
      chunk.length < kMangledQuote ? chunk.length : kMangledQuote);
  int n = chunk.buffer->CopyUntil(line, '\n', want);
  if (n > 0 && line[n - 1] == '\n') --n;
  return StrBuf(StrPtr(line, static_cast<uint32_t>(n)));
}

}  // namespace

// --- RcsVfile ---

RcsVfile::RcsVfile(const StrPtr &lbr_file, int flags, bool fold_case,
                   const ServerEnvironment *env, Error *e)
    : flags_(flags) {
  // name keeps the case as given; only path_ is folded below.
  StrBuf name(lbr_file);
  name.AppendText(",v");
  path_ = BinaryFile(name);
  lock_ = std::make_unique<ArchiveFileLock>(env, name);
  if (fold_case) {
    // Keeping the given name before folding lets a delete fall back to the file under that name.
    if (flags & kDelete) given_name_ = name;
    path_->FoldPathToLowerCase();
  }

  if (flags & kWrite) {
    path_->MakeDirectories(Path(), e);
    if (e->Failed()) {
      e->AddMessage(MsgRcs::kCantMakeDirectory).AddArg(Path());
      return;
    }
    lock_->Lock(true, e);
    if (e->Failed()) return;
    lock_held_ = true;
    const bool sync = TunableTable::Value(kTunRcsNofsync) != 1;
    temp_.reset(FileSys::NewByType(kArchiveTemp | (sync ? kFileTypeSync : 0)));
    temp_->MarkTemporary();
    // Making the temporary beside the archive lets Commit's Rename replace it within one
    // directory.
    temp_->TempNameBeside(Path());
    if (flags & kWritable) temp_->SetClosePermissions(kPermReadWrite);
    temp_->Open(kFileWrite, e);
    // One retry after making the temporary's parent directories when the first open failed only
    // because the parent was missing.
    if (e->Failed() && temp_->ParentDirMissing()) {
      e->Reset();
      temp_->MakeDirectories(*temp_->PathText(), e);
      if (!e->Failed()) temp_->Open(kFileWrite, e);
    }
    if (e->Failed()) {
      e->AddMessage(MsgRcs::kLockFailed).AddArg(Path());
      return;
    }
  }

  if (flags & kRead) {
    path_->SetMarker();
    // A writer already holds the exclusive lock, so a read-write open does not lock a second time.
    if (!lock_held_) {
      lock_->Lock(false, e);
      if (e->Failed()) return;
      lock_held_ = true;
    }
    reader_ = std::make_unique<ReadBuffer>();
    reader_->Open(path_.get(), e);
    // Under fold case, a failed open with no lower-cased file retries under the given name; path_
    // is set back to the lower-cased name so Path() and Commit's Rename target it, while
    // found_under_given_ makes Commit remove the given-name file.
    if (e->Failed() && fold_case && !Exists(path_.get())) {
      const StrBuf lower(Path());
      path_->SetPath(name);
      e->Reset();
      reader_->Open(path_.get(), e);
      path_->SetPath(lower);
      if (!e->Failed()) {
        found_under_given_ = true;
        given_name_ = name;
      }
    }
    if (e->Failed()) {
      // A new archive is no failure for a writer.
      if (!(flags & kWrite) || Exists(path_.get())) return;
      // For a writer with no archive the error is cleared and Reader() becomes null, so RcsOpen
      // skips parsing and the header starts empty.
      e->Reset();
      reader_.reset();
    }
  }

  if (RcsLevel() >= 2) {
    TunableTable::DebugPrint("rcsVfile (read) %s", Path().Text());
    if (temp_)
      TunableTable::DebugPrint(" (write) %s", temp_->PathText()->Text());
    TunableTable::DebugPrint("\n");
  }
}

RcsVfile::~RcsVfile() {
  // Reader and temporary go first, closing their files before the archive and its directories are
  // removed and before the lock is released at the end.
  reader_.reset();
  temp_.reset();
  Error ignored;
  if (flags_ & kDelete) {
    PointAtGivenForRemoval();
    if (Exists(path_.get())) path_->Remove(&ignored);
  }
  // Empty parents are removed only when no archive file is left, as after a delete.
  if ((flags_ & kWrite) && !Exists(path_.get())) {
    path_->RemoveEmptyParents(Path(), &ignored);
  }
  lock_.reset();
}

void RcsVfile::PointAtGivenForRemoval() {
  // Acts only when a given name was kept and no lower-cased file exists.
  if (given_name_.IsEmpty() || Exists(path_.get())) return;
  path_->SetPath(given_name_);
}

void RcsVfile::Commit(Error *e) {
  if (RcsLevel() >= 2) {
    TunableTable::DebugPrint("committing changes to %s\n", Path().Text());
  }
  // A read-only archive has nothing to commit.
  if (!(flags_ & kWrite)) return;
  temp_->Close(e);
  if (e->Failed()) {
    e->AddMessage(MsgRcs::kCantCommit).AddArg(Path());
    return;
  }
  // Dropping the reader closes the old archive before it is renamed over or removed.
  reader_.reset();
  if (flags_ & kDelete) {
    PointAtGivenForRemoval();
    path_->Remove(e);
    // Under kDelete the rewritten temporary is not renamed; the destructor removes it.
    return;
  }
  temp_->Rename(path_.get(), e);
  if (e->Failed()) {
    e->AddMessage(MsgRcs::kCantCommit).AddArg(Path());
    return;
  }
  // The given-name copy is removed only after the rename succeeded; a failure here is reported
  // although the archive is already replaced.
  if (found_under_given_) BinaryFile(given_name_)->Remove(e);
}

void RcsVfile::ReleaseLock() {
  Error ignored;
  lock_->Unlock(&ignored);
  lock_held_ = false;
}

RcsTempFile::~RcsTempFile() {
  // The reader closes the file, which may then go.
  reader.reset();
  file.reset();
}

RcsArchive::~RcsArchive() {
  temps.clear();
  vfile.reset();
}

// --- Opening, check-in and delete walks ---

std::unique_ptr<RcsArchive> RcsOpen(const StrPtr &lbr_file, int flags,
                                    bool fold_case,
                                    const ServerEnvironment *env,
                                    const StrPtr *wanted, Error *e) {
  auto archive = std::make_unique<RcsArchive>();
  archive->vfile =
      std::make_unique<RcsVfile>(lbr_file, flags, fold_case, env, e);
  // A null Reader() means a new archive for a writer: the header stays empty.
  if (!e->Failed() && archive->vfile->Reader()) {
    archive->header.Parse(archive->vfile->Reader(), wanted, e);
  }
  // On failure the archive, and with it the vfile and its lock, goes before returning.
  if (e->Failed()) return nullptr;
  return archive;
}

void RcsDelta(RcsArchive *archive, const StrPtr &x, const StrPtr &text_path,
              bool reverse, RcsChunk *delta, Error *e) {
  // The checked-out neighbour is local and goes when this function returns, after the diff used
  // it.
  std::unique_ptr<RcsTempFile> neighbour =
      CheckOutToFile(&archive->header, x, e);
  if (e->Failed()) return;

  auto script = NewTempFile(kFileTypeBinary);
  // The object makes the file, so that it is its own to remove.
  script->file->Open(kFileWrite, e);
  script->file->Close(e);
  if (e->Failed()) return;
  const StrPtr &script_path = *script->file->PathText();
  {
    // Both sides as binary: the new text's CR LF lines meet the
    // neighbour's, written out with the same line ends.
    std::unique_ptr<FileSys> old_text =
        BinaryFile(*neighbour->file->PathText());
    std::unique_ptr<FileSys> new_text = BinaryFile(text_path);
    DiffOptions options;
    options.Parse("");
    DiffRunner runner;
    runner.SetFast(1);
    if (reverse) {
      runner.Setup(new_text.get(), old_text.get(), &options, e);
    } else {
      runner.Setup(old_text.get(), new_text.get(), &options, e);
    }
    if (!e->Failed()) runner.OpenOutput(script_path, e);
    if (!e->Failed()) runner.WriteRcsScript();
    // Stored even when the diff failed; the checks below use it to tell an empty script from a
    // mangled one.
    archive->header.diff_count = runner.CommandCount();
    runner.Close(e);
    if (e->Failed()) {
      e->AddMessage(MsgRcs::kDiffFailed).AddArg(text_path);
      return;
    }
  }

  // The reader is kept in archive->temps so the chunk's buffer stays valid until the header is
  // written.
  script->reader = std::make_unique<ReadBuffer>();
  script->reader->Open(script->file.get(), e);
  if (e->Failed()) return;
  delta->buffer = script->reader.get();
  delta->offset = 0;
  delta->length = script->reader->FileSize();
  delta->quoting = RcsChunk::kDoubleOnWrite;
  // A script that is empty although the diff counted commands, or whose first byte is neither 'a'
  // nor 'd', is reported mangled; for example diff_count 3 with length 0 gives "empty".
  if (delta->length == 0 && archive->header.diff_count != 0) {
    e->AddMessage(MsgRcs::kDeltaMangled).AddArgText("empty");
  } else if (delta->length > 0) {
    delta->buffer->Seek(0);
    const int first = delta->buffer->Peek();
    if (first != 'a' && first != 'd') {
      e->AddMessage(MsgRcs::kDeltaMangled).AddArg(FirstLine(*delta));
    }
  }
  // Pushed even after a mangled-delta message, so the file still goes with the archive.
  archive->temps.push_back(std::move(script));
}

void RcsCheckinRevision(RcsArchive *archive, const StrPtr &rev,
                        const StrPtr &text_path, int64_t when,
                        const StrPtr &author, const StrPtr &state, Error *e) {
  RcsHeader *h = &archive->header;
  RevPlace place;
  const bool placed = Locate(h, rev, &place, e);
  if (placed && RcsLevel() >= 2) {
    TunableTable::DebugPrint(
        "checkin new %s following %s\n", place.exists ? rev.Text() : "none",
        place.follower.IsEmpty() ? "none" : place.follower.Text());
  }
  // A new record is inserted right after pred's record in the vector, or at the front without
  // pred; with pred at index 2 it lands at index 3.
  if (placed && !place.exists) {
    size_t at = 0;
    if (!place.pred.IsEmpty()) {
      at = static_cast<size_t>(h->Find(place.pred) - h->revisions.data()) + 1;
    }
    RcsRevRecord added;
    added.rev = rev;
    h->revisions.insert(h->revisions.begin() + static_cast<long>(at),
                        std::move(added));
  }
  // An empty author or state fails the check-in before any record is filled.
  if (placed && (author.IsEmpty() || state.IsEmpty())) {
    e->AddMessage(MsgRcs::kAuthorStateEmpty);
  }

  if (placed && !e->Failed()) {
    RcsRevRecord *v = h->Find(rev);
    FormatRcsDate(static_cast<time_t>(when), &v->date);
    v->author = author;
    v->state = state;
    v->log = RcsChunk();

    // The follower's script is made against its text in the old tree, so it
    // comes before anything on the walk to it changes.
    if (!place.follower.IsEmpty()) {
      RcsChunk delta;
      // For a replaced revision the follower is its old next, so the next revision's script is
      // remade against the new text.
      RcsDelta(archive, place.follower, text_path, true, &delta, e);
      if (!e->Failed()) {
        RcsRevRecord *f = h->Find(place.follower);
        f->text = delta;
        f->has_text = true;
      }
    }
    if (!e->Failed()) {
      RcsChunk text;
      // With a pred, V stores the script from pred's text to the new text; without one V is the
      // head and stores the whole file.
      if (!place.pred.IsEmpty()) {
        RcsDelta(archive, place.pred, text_path, false, &text, e);
      } else {
        auto whole = std::make_unique<RcsTempFile>();
        whole->file = BinaryFile(text_path);
        whole->reader = std::make_unique<ReadBuffer>();
        whole->reader->Open(whole->file.get(), e);
        text.buffer = whole->reader.get();
        text.length = whole->reader->FileSize();
        text.quoting = RcsChunk::kDoubleOnWrite;
        archive->temps.push_back(std::move(whole));
      }
      if (!e->Failed()) {
        v = h->Find(rev);
        v->text = text;
        v->has_text = true;
      }
    }
    if (!e->Failed()) {
      // Splices V in: the link that led to V's place now names rev, and rev's next takes over the
      // follower; a null link (pred gone) leaves V unlinked.
      StrBuf *link = LinkTo(h, place);
      if (link) *link = rev;
      h->Find(rev)->next = place.follower;
    }
  }
  // The check-in failure message is added after any message from the steps above.
  if (!placed || e->Failed()) {
    e->AddMessage(MsgRcs::kCheckinFailed).AddArg(text_path).AddArg(rev);
  }
}

bool RcsDeleteRevision(RcsHeader *h, const StrPtr &rev, Error *e) {
  RevPlace place;
  // Walk errors go to a separate Error, so only the no-revision message reaches e.
  Error walk;
  if (!Locate(h, rev, &place, &walk) || !place.exists) {
    e->AddMessage(MsgRcs::kNoRevisionToDelete).AddArg(rev);
    return false;
  }
  RcsRevRecord *v = h->Find(rev);
  // The state is set before the checks below, so a revision with live revisions or branches under
  // it stays in the tree marked deleted and the caller rewrites the archive.
  v->state = kDeleted;

  // V goes only with everything that hangs from it: its line below it must
  // be dead, and no branch may start at V or below.
  std::vector<RcsRevRecord *> line;
  // Collects V and every revision down its next links; any live revision or any branch stops the
  // delete.
  for (RcsRevRecord *r = v; r;
       r = r->next.IsEmpty() ? nullptr : h->Find(r->next)) {
    if (line.size() > h->revisions.size()) return false;  // a loop
    if (!r->state.SameBytes(StrPtr(kDeleted)) || !r->branches.empty()) {
      return false;
    }
    line.push_back(r);
  }
  // Raised only once the whole line qualified, so a refused delete changes only V's state.
  for (RcsRevRecord *r : line) ++r->hidden;

  StrBuf *link = LinkTo(h, place);
  // When V's link is the head nothing lies above V, so the archive becomes empty.
  bool empty = link == &h->head;
  if (!empty && place.branch_index < 0) {
    // The archive is empty when everything above V on the trunk is dead.
    empty = true;
    size_t steps = 0;
    // Walks from the head to V; for example head 1.3 and 1.2 both deleted and branch-free with V =
    // 1.1 gives empty, while any live or branched revision on the way, a missing record or a loop
    // gives false.
    for (RcsRevRecord *r = h->Find(h->head); r != v; ++steps) {
      if (!r || steps > h->revisions.size() ||
          !r->state.SameBytes(StrPtr(kDeleted)) || !r->branches.empty() ||
          r->next.IsEmpty()) {
        empty = false;
        break;
      }
      r = h->Find(r->next);
    }
  } else if (place.branch_index >= 0) {
    // V hangs from a branch, so the line it branches from remains.
    empty = false;
  }
  // Clearing the link drops V and everything below it from the tree.
  if (link) link->Clear();
  return empty;
}

// --- The librarian ---

LbrRcs::LbrRcs(const StrPtr &lbr_file, const StrPtr &lbr_rev,
               const ServerEnvironment *env)
    : Lbr(lbr_file, lbr_rev), env_(env) {}

LbrRcs::~LbrRcs() {
  applier_.reset();
  archive_.reset();
}

void LbrRcs::NotOpen(const char *op, Error *e) {
  e->AddMessage(MsgRcs::kNotOpen).AddArgText(op).AddArg(lbr_file_);
}

void LbrRcs::Open(int mode, Error *e) {
  AddStat(kStatOpens, 1);
  // Counts the call first, then stops on an earlier error.
  if (e->Failed()) return;
  if (DebugLevel(kDebugLbr) >= 1) {
    TunableTable::DebugPrint("LbrRcs Open: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  applier_.reset();
  archive_.reset();
  if (mode == kFileRead) {
    archive_ = RcsOpen(lbr_file_, RcsVfile::kRead, fold_case_ != 0, env_,
                       &lbr_rev_, e);
    if (e->Failed()) return;
    applier_ = std::make_unique<RcsEditApplier>(&archive_->header);
    // Checking out now makes a bad revision fail Open rather than the first Read.
    applier_->Checkout(&lbr_rev_, e);
    if (e->Failed()) {
      e->AddMessage(MsgLbr::kOpenFailed).AddArg(lbr_file_).AddArg(lbr_rev_);
      applier_.reset();
      archive_.reset();
      return;
    }
    // The bytes come later from the file already open.
    archive_->vfile->ReleaseLock();
  } else {
    // Write mode only makes the temporary for the new text; the archive is not touched until
    // Checkin.
    new_text_.reset(FileSys::NewByType(kFileTypeText));
    new_text_->MarkTemporary();
    new_text_->TempNameInTempDir();
    new_text_->SetClosePermissions(kPermReadWrite);
    new_text_->Open(kFileWrite, e);
  }
  is_open_ = e->Failed() ? 0 : 1;
}

void LbrRcs::Write(const char *data, int length, Error *e) {
  AddStat(kStatWrites, 1);
  // Writes need the temporary made by a write-mode Open.
  if (!is_open_ || !new_text_) {
    NotOpen("Write", e);
    return;
  }
  new_text_->Write(data, length, e);
  if (!e->Failed() && length > 0) {
    AddStat(kStatWriteBytes, static_cast<uint64_t>(length));
  }
}

int LbrRcs::Read(char *buffer, int size, Error *e) {
  AddStat(kStatReads, 1);
  if (!is_open_ || !applier_) {
    NotOpen("Read", e);
    return 0;
  }
  const int n = applier_->Read(buffer, size);
  if (n > 0) AddStat(kStatReadBytes, static_cast<uint64_t>(n));
  return n;
}

void LbrRcs::Close(Error *e) {
  AddStat(kStatCloses, 1);
  if (is_open_) {
    is_open_ = 0;
    // The new text is closed but kept for Checkin; the checkout is released in either mode.
    if (new_text_) new_text_->Close(e);
  } else {
    NotOpen("Close", e);
  }
  applier_.reset();
  archive_.reset();
}

bool LbrRcs::Exists() {
  AddStat(kStatExists, 1);
  Error e;
  // Uses its own Error: a missing archive or one that cannot be opened gives false, a checkout
  // failure false.
  RcsVfile vfile(lbr_file_, RcsVfile::kRead, fold_case_ != 0, env_, &e);
  if (e.Failed() || !vfile.Reader()) return false;
  RcsHeader header;
  header.Parse(vfile.Reader(), &lbr_rev_, &e);
  // An archive that does not parse is there, only damaged.
  if (e.Failed()) return true;
  RcsEditApplier applier(&header);
  applier.Checkout(&lbr_rev_, &e);
  return !e.Failed();
}

int64_t LbrRcs::GetModTime(Error *e) {
  AddStat(kStatModTimes, 1);
  std::unique_ptr<RcsArchive> parsed;
  // Uses the archive of an open read, or parses one just for this call and drops it on return.
  RcsArchive *archive = archive_.get();
  if (!is_open_ || !archive) {
    parsed = RcsOpen(lbr_file_, RcsVfile::kRead, fold_case_ != 0, env_,
                     &lbr_rev_, e);
    if (!parsed) return 0;
    archive = parsed.get();
  }
  const RcsRevRecord *r = archive->header.Find(lbr_rev_);
  if (!r) {
    e->AddMessage(MsgRcs::kNoSuchRevision).AddArg(lbr_rev_);
    return 0;
  }
  const time_t when = ParseRcsDate(r->date);
  // A negative parsed date is reported as 0.
  return when < 0 ? 0 : static_cast<int64_t>(when);
}

void LbrRcs::Checkin(Error *e) {
  AddStat(kStatCheckins, 1);
  if (DebugLevel(kDebugLbr) >= 1) {
    TunableTable::DebugPrint("RcsCkin: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  if (is_open_) {
    e->AddMessage(MsgLbr::kAlreadyOpen).AddArg(lbr_file_);
    return;
  }
  if (!new_text_) {
    NotOpen("Checkin", e);
    return;
  }
  std::unique_ptr<RcsArchive> archive = RcsOpen(
      lbr_file_, RcsVfile::kRead | RcsVfile::kWrite | RcsVfile::kWritable,
      fold_case_ != 0, env_, nullptr, e);
  if (!archive) return;
  // A mod time of 0 means the time of the check-in.
  const int64_t when =
      mod_time_ ? mod_time_ : static_cast<int64_t>(time(nullptr));
  RcsCheckinRevision(archive.get(), lbr_rev_, *new_text_->PathText(), when,
                     StrPtr(kAuthor), StrPtr(kState), e);
  // The header is written into the temporary and committed only when every earlier step succeeded;
  // otherwise the old archive stays.
  if (!e->Failed()) archive->header.Write(archive->vfile->Temp(), e);
  if (!e->Failed()) archive->vfile->Commit(e);
  // The archive goes first, releasing the lock and its temporaries; the new text is kept after a
  // failure.
  archive.reset();
  if (!e->Failed()) new_text_.reset();
}

void LbrRcs::Delete(Error *e) {
  AddStat(kStatDeletes, 1);
  if (DebugLevel(kDebugLbr) >= 1) {
    TunableTable::DebugPrint("RcsDelete: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  std::unique_ptr<RcsArchive> archive = RcsOpen(
      lbr_file_, RcsVfile::kRead | RcsVfile::kWrite | RcsVfile::kWritable,
      fold_case_ != 0, env_, nullptr, e);
  if (!archive) return;
  // True marks the archive for removal at Commit; false with no error rewrites it with the
  // revision dropped or only marked; after an error nothing is committed and the destructor
  // removes the temporary.
  if (RcsDeleteRevision(&archive->header, lbr_rev_, e)) {
    archive->vfile->AddFlags(RcsVfile::kDelete);
  } else if (!e->Failed()) {
    archive->header.Write(archive->vfile->Temp(), e);
  }
  if (!e->Failed()) archive->vfile->Commit(e);
}

void LbrRcs::DeleteVFile(Error *e) {
  if (DebugLevel(kDebugLbr) >= 1) {
    TunableTable::DebugPrint("RcsDeleteVFile: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  auto vfile = std::make_unique<RcsVfile>(
      lbr_file_, RcsVfile::kRead | RcsVfile::kWrite | RcsVfile::kWritable,
      fold_case_ != 0, env_, e);
  if (e->Failed() || !vfile->Reader()) return;
  RcsHeader header;
  header.Parse(vfile->Reader(), nullptr, e);
  // The kDelete flag makes the vfile's destructor remove the archive when it goes at the end of
  // this call.
  if (e->HasMessage(MsgRcs::kParseError)) vfile->AddFlags(RcsVfile::kDelete);
}

RcsVfile *LbrRcs::StatFile(Error *e) {
  if (!stat_file_) {
    // Flags 0 open no reader and make no temporary: the object only names the archive path.
    stat_file_ =
        std::make_unique<RcsVfile>(lbr_file_, 0, fold_case_ != 0, env_, e);
    stat_file_->ReleaseLock();
    if (e->Failed()) stat_file_.reset();
  }
  return stat_file_.get();
}

const StrPtr *LbrRcs::GetFilePath() {
  Error separate;
  // GetFilePath has no error to report into, so the stat error is dropped.
  RcsVfile *v = StatFile(&separate);
  return v ? v->File()->PathText() : nullptr;
}

int64_t LbrRcs::GetSize(Error *e) {
  RcsVfile *v = StatFile(e);
  // -1 when the stat object could not be made.
  return v ? v->File()->Size() : -1;
}
