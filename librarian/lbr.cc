/*
 * Implements the librarian base class: a factory that builds the right subclass for a type
 * (wrapped in LbrS3 when storage settings are given), archive and statistic names, per-thread
 * counters, and operations built only on the subclass's Open, Read, Write and Close. These are
 * Digest, FileSize, CopyFrom and chunk-map lookup. Each shared operation opens the librarian,
 * loops over Read with a buffer of the tunable size, and closes it again.
 */
#include "librarian/lbr.h"

#include <memory>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "librarian/chunkmap.h"
#include "librarian/lbrdb.h"
#include "librarian/lbrfile.h"
#include "librarian/lbrrcs.h"
#include "librarian/lbrs3.h"
#include "librarian/lbrscript.h"
#include "librarian/s3settings.h"
#include "librarian/msglbr.h"

namespace {

// Indexed by counter number; StatName returns these entries.
constexpr const char *kStatNames[Lbr::kStatCount] = {
    "opens",     "closes",     "checkins",  "exists",       "reads",
    "readbytes", "writes",     "writebytes", "digests",     "filesizes",
    "modtimes",  "copies",     "deletes",   "s3-uploads",   "s3-downloads",
    "s3-deletes", "s3-stats",  "s3-retries"};

constexpr const char *kTypeNames[Lbr::kTypeCount] = {
    "Rcs",         "Binary",     "Db",     "Compress",    "Tempobj",
    "Purged",      "CompTempobj", "Uncompress", "Script", "GraphPackRaw"};

// thread_local: every thread keeps its own counters, and StatValue reads only the calling
// thread's.
thread_local uint64_t lbr_stats[Lbr::kTypeCount][Lbr::kStatCount];

}  // namespace

int LbrBufferSize() {
  const int32_t size = TunableTable::Value(kTunLbrBufsize);
  // A tunable of zero or below falls back to a 1-byte buffer, so the read loops still make
  // progress.
  return size > 0 ? size : 1;
}

Lbr::Lbr(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : lbr_file_(lbr_file), lbr_rev_(lbr_rev) {}

Lbr::~Lbr() = default;

// Defaults for kinds that do not override them: Seek always fails as not seekable, GetModTime
// returns 0 and GetSize returns -1.
void Lbr::Seek(int64_t offset, Error *e) {
  (void)offset;
  e->AddMessage(MsgLbr::kNotSeekable).AddArg(lbr_file_);
}

int64_t Lbr::GetModTime(Error *e) {
  (void)e;
  return 0;
}

int64_t Lbr::GetSize(Error *e) {
  (void)e;
  return -1;
}

// --- Factory and names ---

Lbr *Lbr::CreateForType(int type, const StrPtr &unmapped,
                        const StrPtr &lbr_file, const StrPtr &lbr_rev,
                        ServerEnvironment *env, const StrPtr *settings,
                        Error *e) {
  std::unique_ptr<Lbr> lbr;
  switch (type) {
    case kRcs:
      lbr = std::make_unique<LbrRcs>(lbr_file, lbr_rev, env);
      break;
    case kDb:
      lbr = std::make_unique<LbrDb>(lbr_file, lbr_rev);
      break;
    case kBinary:
      lbr = std::make_unique<LbrBinary>(lbr_file, lbr_rev);
      break;
    case kCompress:
      lbr = std::make_unique<LbrCompress>(lbr_file, lbr_rev);
      break;
    case kTempobj:
      lbr = std::make_unique<LbrTempobj>(lbr_file, lbr_rev);
      break;
    case kPurged:
      lbr = std::make_unique<LbrPurged>(lbr_file, lbr_rev);
      break;
    case kCompTempobj:
      lbr = std::make_unique<LbrCompTempobj>(lbr_file, lbr_rev);
      break;
    case kUncompress:
      lbr = std::make_unique<LbrUncompress>(lbr_file, lbr_rev);
      break;
    case kGraphPackRaw:
      lbr = std::make_unique<LbrGraphPackRaw>(lbr_file, lbr_rev);
      break;
    case kScript:
      lbr = std::make_unique<LbrScript>(lbr_file, lbr_rev);
      break;
    default:
      // An unknown type adds two messages and returns null, with nothing built.
      e->AddMessage(MsgLbr::kUnsupportedType).AddArgInt(type);
      e->AddMessage(MsgLbr::kOpenFailed).AddArg(lbr_file).AddArg(lbr_rev);
      return nullptr;
  }
  lbr->unmapped_file_ = unmapped;
  lbr->lbr_type_ = type;
  // With no settings the plain librarian is returned; otherwise the settings are parsed, and a
  // parse failure returns null while the unique_ptr frees the librarian.
  if (!settings || settings->IsEmpty()) return lbr.release();
  S3Settings parsed;
  if (!parsed.Parse(*settings, e)) return nullptr;
  switch (type) {
    case kRcs:
    case kBinary:
    case kCompress:
    case kUncompress:
    case kGraphPackRaw:
      // Only these five types are handed, released, to an LbrS3 built from the parsed settings.
      return new LbrS3(lbr.release(), parsed, env);
    default:
      // Checked all the same: a depot's settings are wrong whatever its
      // revisions' types.
      return lbr.release();
  }
}

void Lbr::ArchiveFileName(StrBuf *out, const StrPtr &lbr_file,
                          const StrPtr &lbr_rev, int type) {
  StrPtr name(lbr_file);
  // A leading "//" is dropped. For example, "//depot/a" gives "depot/a,v" for Rcs and
  // "depot/a,d/1.3" for Binary with rev 1.3, and Compress or Uncompress add ".gz". Any other type
  // leaves out unchanged.
  if (name.StartsWith("//", 2)) name.Set(name.Text() + 2, name.Length() - 2);
  switch (type) {
    case kRcs:
      out->AppendStr(name);
      out->AppendText(",v");
      break;
    case kBinary:
    case kCompress:
    case kUncompress:
      out->AppendStr(name);
      out->AppendText(",d/");
      out->AppendStr(lbr_rev);
      if (type != kBinary) out->AppendText(".gz");
      break;
    default:
      break;
  }
}

const char *Lbr::StatName(int index) {
  if (index < 0 || index >= kStatCount) return nullptr;
  return kStatNames[index];
}

const char *Lbr::TypeName(int type) {
  // Out-of-range types give an empty name, whereas StatName gives null.
  if (type < 0 || type >= kTypeCount) return "";
  return kTypeNames[type];
}

uint64_t Lbr::StatValue(int type, int counter) {
  if (type < 0 || type >= kTypeCount || counter < 0 || counter >= kStatCount) {
    return 0;
  }
  return lbr_stats[type][counter];
}

void Lbr::AddStat(int counter, uint64_t amount) {
  // The unsigned casts catch negative values too: -1 becomes larger than any count.
  const bool bad_type = static_cast<unsigned>(lbr_type_) >= kTypeCount;
  const bool bad_counter = static_cast<unsigned>(counter) >= kStatCount;
  if (!bad_type && !bad_counter) {
    lbr_stats[lbr_type_][counter] += amount;
    return;
  }
  // A bad index is not counted; a warning goes to the process reporter instead, and the caller is
  // not told.
  Error warning;
  if (bad_type) {
    warning.AddMessage(MsgLbr::kUnexpectedType)
        .AddArg(lbr_file_)
        .AddArgInt(lbr_type_);
  }
  if (bad_counter) {
    warning.AddMessage(MsgLbr::kUnexpectedTrack)
        .AddArg(lbr_file_)
        .AddArgInt(counter);
  }
  ProcessErrorReporter().ReportError(
      warning, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
}

// --- Operations every kind shares ---

void Lbr::Digest(StrBuf *hex, unsigned char *binary, int64_t *count,
                 unsigned char *stored_digest, uint64_t *stored_size,
                 Error *e) {
  AddStat(kStatDigests, 1);
  // Refused when already open, because the digest needs its own Open and Close.
  if (is_open_) {
    e->AddMessage(MsgLbr::kAlreadyOpen).AddArg(lbr_file_);
    return;
  }
  if (count) *count = 0;
  if (stored_size) *stored_size = 0;
  std::unique_ptr<MD5> raw;
  // Only for Compress, and only when a stored digest is wanted, a second MD5 is handed to the
  // librarian through SetRawDigest; its result fills stored_digest.
  if (stored_digest && lbr_type_ == kCompress) {
    raw = std::make_unique<MD5>();
    SetRawDigest(raw.get());
  }
  Open(0, e);
  if (e->Failed()) {
    // The librarian must not keep a digest that is about to be freed.
    if (raw) SetRawDigest(nullptr);
    return;
  }

  const int size = LbrBufferSize();
  std::unique_ptr<char[]> buffer(new char[size]);
  MD5 md5;
  int64_t total = 0;
  for (;;) {
    const int n = Read(buffer.get(), size, e);
    if (n <= 0) break;
    md5.AddBytes(buffer.get(), static_cast<uint64_t>(n));
    total += n;
  }
  // hex takes precedence when both hex and binary are given; either one is filled even if the read
  // or close failed.
  if (hex) {
    md5.FinishHex(hex);
  } else if (binary) {
    md5.FinishBytes(binary);
  }

  Close(e);
  // count and the stored digest are set only when nothing failed, including Close.
  if (!e->Failed()) {
    if (count) *count = total;
    if (stored_digest && raw) raw->FinishBytes(stored_digest);
  }
  if (raw) SetRawDigest(nullptr);

  // The stored size is the size of the file at GetFilePath, taken only when it is requested and a
  // path exists; a size of zero or below gives 0.
  const StrPtr *path = stored_size ? GetFilePath() : nullptr;
  if (path && !e->Failed()) {
    std::unique_ptr<FileSys> stored(FileSys::NewByType(kFileTypeBinary));
    stored->SetPath(*path);
    const int64_t bytes = stored->Size();
    *stored_size = bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
  }
}

// Counts the bytes by reading the whole content through Read; any failure gives 0.
int64_t Lbr::FileSize(Error *e) {
  AddStat(kStatFileSizes, 1);
  Open(0, e);
  if (e->Failed()) return 0;
  const int size = LbrBufferSize();
  std::unique_ptr<char[]> buffer(new char[size]);
  int64_t total = 0;
  for (;;) {
    const int n = Read(buffer.get(), size, e);
    if (n <= 0) break;
    total += n;
  }
  Close(e);
  return e->Failed() ? 0 : total;
}

void Lbr::CopyFrom(Lbr *source, Error *e) {
  AddStat(kStatCopies, 1);
  // A copy onto the same type, file and revision is refused before either side is opened.
  if (source->lbr_type_ == lbr_type_ &&
      source->lbr_file_.SameBytes(lbr_file_) &&
      source->lbr_rev_.SameBytes(lbr_rev_)) {
    e->AddMessage(MsgLbr::kTargetIsSource)
        .AddArg(lbr_file_)
        .AddArg(lbr_rev_)
        .AddArgText(TypeName(lbr_type_));
    return;
  }
  source->Open(0, e);
  // Both sides are opened before *e is checked, so the cleanup below closes whichever one did
  // open.
  Open(1, e);
  if (e->Failed()) {
    // Whichever side did open is let go again.
    Error ignored;
    if (source->IsOpen()) source->Close(&ignored);
    if (IsOpen()) Close(&ignored);
    return;
  }
  const int size = LbrBufferSize();
  std::unique_ptr<char[]> buffer(new char[size]);
  while (!e->Failed()) {
    const int n = source->Read(buffer.get(), size, e);
    if (n <= 0) break;
    Write(buffer.get(), n, e);
  }
  // Both sides are closed even after a failed copy; Checkin runs only when everything succeeded.
  source->Close(e);
  Close(e);
  if (!e->Failed()) Checkin(e);
}

// The caller owns the returned buffer. The name is the archive file name plus ".map", such as
// "depot/a,d/1.3.map"; for types ArchiveFileName leaves out, it is just ".map".
StrBuf *Lbr::MapFileName() {
  auto *name = new StrBuf;
  ArchiveFileName(name, lbr_file_, lbr_rev_, lbr_type_);
  name->AppendText(".map");
  return name;
}

bool Lbr::HasMapFile() {
  std::unique_ptr<StrBuf> name(MapFileName());
  return FileExists(name->Text());
}

// Returns null when *e already failed or the kind cannot chunk. An existing map is read and
// checked. Otherwise the map is built from the archive file and written beside it, and a failed
// rename there does not fail this call. The caller owns the result.
ChunkMap *Lbr::GetChunkMap(Error *e) {
  if (e->Failed() || !CanChunk()) return nullptr;
  auto map = std::make_unique<ChunkMap>();
  std::unique_ptr<StrBuf> name(MapFileName());
  if (HasMapFile()) {
    map->Read(*name, e);
  } else {
    StrBuf stored;
    ArchiveFileName(&stored, lbr_file_, lbr_rev_, lbr_type_);
    map->CreateFromFile(stored, e);
    if (!e->Failed()) map->Write(*name, e);
  }
  return e->Failed() ? nullptr : map.release();
}
