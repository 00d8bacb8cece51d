/*
 * Turns the depot table's rows into view maps that locate each revision's archive and build the
 * librarian that reads it, and turns free-space limits given as negative percentages into byte
 * counts. RebuildDepotMap replaces rows_, every map and the special row indices together. A lookup
 * that misses rebuilds once unless no_rebuild is set, so callers copy fields out of rows_ before
 * any call that could rebuild. The measurer behind the space limits is one file-scope function
 * shared by every DepotMap.
 */
#include "depot/depotmap.h"

#include <cstring>
#include <memory>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/filesys.h"
#include "foundation/identifiervalidator.h"
#include "foundation/msgidentifier.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "foundation/volumespace.h"
#include "librarian/lbr.h"
#include "net/dmremoteservertable.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"
#include "depot/msgdepot.h"
#include "depot/rowfield.h"
#include "server/serverenvironment.h"

namespace {

// Each accessor builds its RowField on its first call, not during static initialisation, so
// construction does not depend on the order in which files' statics run.
const RowField &DepotName() {
  static const RowField f(DbDepotRecordIo, "DPname");
  return f;
}
const RowField &DepotTypeField() {
  static const RowField f(DbDepotRecordIo, "DPtype");
  return f;
}
const RowField &DepotExtra() {
  static const RowField f(DbDepotRecordIo, "DPextra");
  return f;
}
const RowField &DepotTarget() {
  static const RowField f(DbDepotRecordIo, "DPmap");
  return f;
}
const RowField &DepotObjAddr() {
  static const RowField f(DbDepotRecordIo, "DPobjaddr");
  return f;
}

// Holds the revision columns that the librarian lookups read and the unload path writes; Rev
// builds them once.
struct RevFields {
  RowField dfile{DbRevRecordIo, "REdfile"};
  RowField rev{DbRevRecordIo, "RErev"};
  RowField size{DbRevRecordIo, "REsize"};
  RowField afile{DbRevRecordIo, "REafile"};
  RowField arev{DbRevRecordIo, "REarev"};
  RowField atype{DbRevRecordIo, "REatype"};
};
const RevFields &Rev() {
  static const RevFields f;
  return f;
}

// The default measurer returns 1 when the space query leaves e clear. It returns 0 when no binary
// file object can be made, or when the query fails, with the failure left in e.
int FileSystemMeasure(const StrPtr &path, VolumeSpace *space, Error *e) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  if (!file) return 0;
  file->SetPath(path);
  file->QueryDiskSpace(space, e);
  return e->Failed() ? 0 : 1;
}

// Process-wide: SetMeasurer changes this pointer for every DepotMap, and MeasureLocation calls
// through it.
DepotMap::Measurer measurer = FileSystemMeasure;

// Global case mode 0 gives the map mode 0; every other mode gives it mode 1.
std::unique_ptr<ViewMap> NewMap() {
  auto map = std::make_unique<ViewMap>();
  map->SetCaseMode(CaseMode::Get() == 0 ? 0 : 1);
  return map;
}

// Empty text counts as relative and is therefore joined to the server root. A leading slash or
// backslash, or a letter followed by ':' as in "c:", is absolute; anything else, such as "d/a", is
// relative.
bool IsRelative(const StrPtr &path) {
  const char *p = path.Text();
  if (path.Length() == 0) return true;
  if (p[0] == '/' || p[0] == '\\') return false;
  const bool drive = path.Length() >= 2 && p[1] == ':' &&
                     ((p[0] >= 'a' && p[0] <= 'z') ||
                      (p[0] >= 'A' && p[0] <= 'Z'));
  return !drive;
}

// The storage type of files of type "text", whose archive a depot's
// location names.
int TextStorageType() {
  int32_t word = 0;
  Error ignored;
  DmvTypeFileType::Scan(&word, StrPtr("text"), &ignored);
  // Only the low four bits are the storage type, the same mask that LbrForRev and LbrForArchive
  // apply to a revision's type.
  return word & 0xF;
}

}  // namespace

// The loop runs to i == n so that the end of the text closes the last component. Only a component
// of exactly two dots counts: "a/../b" gives true, while "a..b", "..." and the empty path give
// false.
bool HasParentComponent(const StrPtr &path) {
  const char *p = path.Text();
  const uint32_t n = path.Length();
  uint32_t start = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    if (i == n || p[i] == '/' || p[i] == '\\') {
      if (i - start == 2 && p[start] == '.' && p[start + 1] == '.') {
        return true;
      }
      start = i + 1;
    }
  }
  return false;
}

// --- Loading ---

DbArray *DataManager::LoadDepots(Error *e) {
  // The locker must hold the depot table before ReadAll. A pipe without a record returns null with
  // e untouched, and RebuildDepotMap treats that as a failure too. On success the caller owns the
  // array.
  DbTableLocker locker(TableSet());
  DbPipeDb pipe(&locker, kTableDepot, DbTable::kRead, 0);
  if (!pipe.Record()) return nullptr;
  if (!locker.LockAll(e)) return nullptr;
  std::unique_ptr<DbArray> rows(pipe.ReadAll(e));
  if (e->Failed()) return nullptr;
  return rows.release();
}

DepotMap::DepotMap(DataManager *dm, ServerEnvironment *env,
                   const StrPtr *client_program, const StrPtr *tag, Error *e)
    : dm_(dm), env_(env), client_program_(client_program) {
  // The maps are made before the first rebuild so that they exist, empty, if it fails, since a
  // failed RebuildDepotMap leaves them as they are.
  if (tag) tag_.Set(*tag);
  archive_map_ = NewMap();
  name_map_ = NewMap();
  local_ids_ = NewMap();
  other_ids_ = NewMap();
  RebuildDepotMap(e);
  if (e->Failed()) return;
  static const char *const kNames[] = {"ZQROOT", "ZQJOURNAL", "ZQLOG",
                                       "TEMP"};
  // Name i fills free_space_min[i]. The depot limit comes last because it needs the rows that the
  // rebuild loaded.
  for (int i = 0; i < 4; ++i) {
    ConvertSpaceLimit(StrPtr(kNames[i]), &env_->free_space_min[i], e);
  }
  ConvertDepotLimit(&env_->free_space_min[ServerEnvironment::kDepotMin], e);
}

DepotMap::~DepotMap() = default;

void DepotMap::RebuildDepotMap(Error *e) {
  ++loads_;
  std::unique_ptr<DbArray> rows(dm_->LoadDepots(e));
  // On failure the old rows, maps and special rows stay in place and the error stays in e; the
  // formatted text goes only to debug output.
  if (e->Failed() || !rows) {
    StrBuf text;
    e->Format(&text, Error::kFormatIndent | Error::kFormatNewline);
    TunableTable::DebugPrintPrefix();
    TunableTable::DebugPrint("RebuildDepotMap failed:\n%s", text.Text());
    return;
  }

  rows_ = std::move(rows);
  archive_map_ = NewMap();
  name_map_ = NewMap();
  local_ids_ = NewMap();
  other_ids_ = NewMap();
  spec_map_.reset();
  trait_map_.reset();
  // A value of -1 means no depot of that type was seen; UnloadFileName refuses while unload_row_
  // is -1.
  spec_row_ = trait_row_ = unload_row_ = tangent_row_ = extension_row_ = -1;
  stream_count_ = 0;
  const int count = rows_->Count();
  remote_ = std::make_unique<DmRemoteServerTable>(count, env_->unicode, env_,
                                                  client_program_);

  for (int i = 0; i < count; ++i) {
    const char *row = rows_->Row(i);
    const StrBuf &name = *DepotName().Text(row);
    const int type = DepotTypeField().Int(row);
    StrBuf whole;
    MakeDepotAllPath(&whole, name);
    // A remote depot maps its name to its target and gets no archive_map_ line, so MapToArchive
    // never finds it; every other depot maps its name to itself and its target into archive_map_.
    if (type == kRemote) {
      name_map_->AddLine(whole, *DepotTarget().Text(row), kMapFlagMap);
      remote_->Add(name, *DepotExtra().Text(row));
    } else {
      name_map_->AddLine(whole, whole, kMapFlagMap);
      archive_map_->AddLine(whole, *DepotTarget().Text(row), kMapFlagMap);
    }
    // Local and stream depots go to local_ids_; every other type, remote included, goes to
    // other_ids_.
    ViewMap *ids =
        type == kLocal || type == kStream ? local_ids_.get() : other_ids_.get();
    ids->AddLine(whole, whole, kMapFlagMap);
    switch (type) {
      case kSpec:
      case kTrait: {
        std::unique_ptr<ViewMap> map(
            dm_->LoadViewMap(name, e, nullptr, nullptr));
        // Errors from loading or validating a spec or trait map go into e but do not stop the
        // loop. When two rows share one of these types, the later row's map and index win.
        if (map) map->ValidateSide(0, e);
        (type == kSpec ? spec_map_ : trait_map_) = std::move(map);
        (type == kSpec ? spec_row_ : trait_row_) = i;
        break;
      }
      case kStream:
        ++stream_count_;
        break;
      case kUnload:
        unload_row_ = i;
        break;
      case kTangent:
        tangent_row_ = i;
        break;
      case kExtension:
        extension_row_ = i;
        break;
      default:
        break;
    }
  }
  // Lines were added in row order, and RowOf reads a matched line's position counted from the end
  // as its row index, so the reversal must come after every row is added.
  name_map_->ReverseLines();
}

// --- Librarians ---

int DepotMap::RowOf(const StrPtr &path) {
  if (!rows_) return -1;
  ViewMapLine *line = name_map_->FindLine(0, path);
  if (!line) return -1;
  const int index = name_map_->PositionFromEnd(line);
  return index >= 0 && index < rows_->Count() ? index : -1;
}

bool DepotMap::MapToArchive(const StrPtr &lbr_file, int no_rebuild,
                            StrBuf *out, Error *e) {
  // A miss rebuilds at most once. A failed rebuild returns false with its own error, and a second
  // miss adds kNoArchiveMap naming lbr_file.
  if (archive_map_->MapTrans(0, lbr_file, out)) return true;
  if (!no_rebuild) {
    RebuildDepotMap(e);
    if (e->Failed()) return false;
    if (archive_map_->MapTrans(0, lbr_file, out)) return true;
  }
  e->AddMessage(MsgDepot::kNoArchiveMap).AddArg(lbr_file);
  return false;
}

Lbr *DepotMap::GetLbr(const char *rev_row, Error *e) {
  return LbrForRev(rev_row, 0, e);
}

Lbr *DepotMap::LbrForRev(const char *rev_row, int no_rebuild, Error *e) {
  const RevFields &f = Rev();
  const StrBuf dfile(*f.dfile.Text(rev_row));
  int index = RowOf(dfile);
  // When the rebuild fails, index stays -1, so kNotInDepotMap follows the rebuild's error.
  if (index < 0 && !no_rebuild) {
    RebuildDepotMap(e);
    if (!e->Failed()) index = RowOf(dfile);
  }
  if (index < 0) {
    e->AddMessage(MsgDepot::kNotInDepotMap).AddArg(dfile);
    return nullptr;
  }

  const StrBuf afile(*f.afile.Text(rev_row));
  const StrBuf arev(*f.arev.Text(rev_row));
  const int atype = f.atype.Int(rev_row);
  const char *row = rows_->Row(index);
  if (DepotTypeField().Int(row) == kRemote) {
    // The remote table holds only remote depots, in row order, so a depot's entry is the count of
    // remote rows before it: with types local, remote, stream, remote and index 3, remote_index is
    // 1.
    int remote_index = 0;
    for (int i = 0; i < index; ++i) {
      if (DepotTypeField().Int(rows_->Row(i)) == kRemote) ++remote_index;
    }
    StrBuf there;
    name_map_->MapTrans(0, dfile, &there);
    StrBuf type_text;
    type_text.AppendInt64(atype & 0xF);
    StrBuf size_text;
    size_text.AppendInt64(f.size.Int64(rev_row));
    return remote_->NewLbr(remote_index, type_text, afile, arev, there,
                           size_text, e);
  }

  // A lazy copy's archive lies in the depot it was copied from.
  const int archive_index = RowOf(afile);
  // The switch happens only when afile lies in a different row whose name also differs under the
  // case mode; otherwise the revision's own depot row is used.
  if (archive_index >= 0 && archive_index != index &&
      CompareByCaseMode(DepotName().Text(rows_->Row(archive_index))->Text(),
                        DepotName().Text(row)->Text()) != 0) {
    index = archive_index;
    row = rows_->Row(index);
  }
  if (DepotTypeField().Int(row) == kGraph) return GraphLbr(afile, e);
  // A rebuild on the way replaces the rows: keep the address.
  const StrBuf objaddr(*DepotObjAddr().Text(row));
  return LbrForArchive(afile, arev, atype, no_rebuild, &objaddr, e);
}

Lbr *DepotMap::LbrForArchive(const StrPtr &lbr_file, const StrPtr &lbr_rev,
                             int lbr_type, int no_rebuild,
                             const StrPtr *objaddr, Error *e) {
  StrBuf path;
  if (!MapToArchive(lbr_file, no_rebuild, &path, e)) return nullptr;
  MakeArchivePathAbsolute(&path, e);
  if (e->Failed()) return nullptr;
  // Only the low four bits of the type choose the librarian; under case mode 1 the librarian also
  // folds case.
  Lbr *lbr = Lbr::CreateForType(lbr_type & 0xF, lbr_file, path, lbr_rev, env_,
                                objaddr, e);
  if (lbr && CaseMode::Get() == 1) lbr->FoldCase();
  return lbr;
}

Lbr *DepotMap::GraphLbr(const StrPtr &lbr_file, Error *e) {
  StrBuf path;
  if (!MapToArchive(lbr_file, 0, &path, e)) return nullptr;
  MakeArchivePathAbsolute(&path, e);
  // Returns null without adding a message when the path's depot is not a graph depot.
  if (e->Failed() || GetDepotType(lbr_file) != kGraph) return nullptr;
  return Lbr::CreateForType(Lbr::kGraphPackRaw, lbr_file, path, StrPtr(""),
                            nullptr, nullptr, e);
}

int DepotMap::GetDepotType(const StrPtr &path) {
  const int index = RowOf(path);
  return index < 0 ? 0 : DepotTypeField().Int(rows_->Row(index));
}

void DepotMap::MakeArchivePathAbsolute(StrBuf *path, Error *e) {
  // Folding runs before the join, so under case mode 1 the archive path is folded but the server
  // root put in front of it is not.
  if (CaseMode::Get() == 1) {
    char *p = path->Data();
    for (uint32_t i = 0; i < path->Length(); ++i) {
      p[i] = static_cast<char>(FoldChar(static_cast<unsigned char>(p[i])));
    }
  }
  // With root "r" and path "d/a" the result is "r/d/a"; a root already ending in "/" gets no
  // second slash. An empty root leaves the path relative.
  if (IsRelative(*path) && env_->server_root.Length()) {
    StrBuf joined(env_->server_root);
    if (!joined.EndsWith("/", 1)) joined.AppendText("/");
    joined.AppendStr(*path);
    path->Set(joined);
  }
  // The ".." check runs only after the length check passes, so an overlong path reports one error,
  // not two.
  IdentifierValidator(*path).Validate(IdentifierValidator::kLengthOnly, e);
  if (!e->Failed() && HasParentComponent(*path)) {
    e->AddMessage(MsgIdentifier::kRelativePath).AddArg(*path);
  }
}

// --- Locations and space limits ---

bool DepotMap::LocationPath(const StrPtr &name, StrBuf *path, Error *e) {
  // Returns true only when path ends up non-empty. e is never written, because mapping errors go
  // to a local Error.
  path->Clear();
  const auto is = [&name](const char *text) {
    return name.Length() == std::strlen(text) &&
           std::memcmp(name.Text(), text, name.Length()) == 0;
  };
  // A set directory is measured at "<dir>/diskspace"; an unset one leaves path empty, so the call
  // returns false.
  const auto dir = [path](const StrBuf &d) {
    if (d.Length()) {
      path->Set(d);
      path->AppendText("/diskspace");
    }
  };
  static const char kLogPrefix[] = "serverlog.file.";
  if (is("ZQROOT")) {
    path->Set("db.counters");
  } else if (is("ZQJOURNAL")) {
    path->Set(env_->journal_path);
  } else if (is("ZQLOG")) {
    path->Set(env_->log_path);
  } else if (is("ZQAUDIT")) {
    path->Set(env_->audit_log_path);
  } else if (is("journalPrefix")) {
    path->Set(env_->journal_prefix);
  } else if (is("journalPrefixBackup")) {
    path->Set(env_->journal_prefix_backup);
  } else if (is("TEMP")) {
    std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
    if (file) {
      file->TempNameInTempDir();
      path->Set(*file->PathText());
    }
  } else if (name.StartsWith(kLogPrefix, sizeof(kLogPrefix) - 1)) {
    // Structured logs are not kept: no log number names a file.
    int64_t n = 0;
    // A number outside 1 to StructuredLogCount leaves path empty.
    if (ParseInt64Checked(name.Text() + sizeof(kLogPrefix) - 1, &n) &&
        n >= 1 && n <= env_->StructuredLogCount()) {
      path->Set(env_->log_path);
    }
  } else if (is("client.readonly.dir")) {
    dir(env_->client_readonly_dir);
  } else if (is("client.sendq.dir")) {
    dir(env_->client_sendq_dir);
  } else if (is("pull.trigger.dir")) {
    dir(env_->pull_trigger_dir);
  } else if (is("server.extensions.dir")) {
    dir(env_->server_extensions_dir);
  } else if (is("server.locks.dir")) {
    dir(env_->server_locks_dir);
  } else if (is("rt.monitorfile")) {
    path->Set(env_->monitor_file);
  } else {
    // Any other name is taken as a depot: "//name/diskspace" is mapped to its archive, and a miss
    // may rebuild the maps. If the mapping fails, the name itself becomes the path.
    StrBuf depot_path("//");
    depot_path.AppendStr(name);
    depot_path.AppendText("/diskspace");
    Error local;
    StrBuf archive;
    if (MapToArchive(depot_path, 0, &archive, &local)) {
      MakeArchivePathAbsolute(&archive, &local);
    }
    if (local.Failed()) {
      path->Set(name);
    } else {
      Lbr::ArchiveFileName(path, archive, StrPtr("1.1"), TextStorageType());
    }
  }
  (void)e;
  return path->Length() != 0;
}

// Returns 1 only when a path exists, the measurer succeeds and the file system is not ramfs.
// Measurer failures go to a local Error and never reach e.
int DepotMap::MeasureLocation(VolumeSpace *space, const StrPtr &name,
                              Error *e) {
  StrBuf path;
  if (!LocationPath(name, &path, e)) return 0;
  Error local;
  if (!measurer(path, space, &local) || local.Failed()) return 0;
  if (std::strcmp(space->fs_type.Text(), "ramfs") == 0) return 0;
  if (space->free_bytes < 0) space->free_bytes = 0;
  return 1;
}

void DepotMap::ConvertSpaceLimit(const StrPtr &name, int64_t *limit,
                                 Error *e) {
  // A non-negative limit is a byte count and stays as it is. A negative limit is a percentage of
  // the location's total size: -10 on a 500000000-byte volume gives 50000000, and an unmeasurable
  // location gives 0.
  if (*limit >= 0) return;
  VolumeSpace space;
  const int64_t share = -*limit;
  *limit = MeasureLocation(&space, name, e)
               ? static_cast<int64_t>(static_cast<double>(share) / 100.0 *
                                      static_cast<double>(space.total_bytes))
               : 0;
}

// The base is the size of the depot file system with the least free space:
// that is where a shortage shows first.
void DepotMap::ConvertDepotLimit(int64_t *limit, Error *e) {
  if (*limit >= 0 || !rows_) return;
  bool found = false;
  VolumeSpace least;
  for (int i = 0; rows_ && i < rows_->Count(); ++i) {
    const char *row = rows_->Row(i);
    if (DepotTypeField().Int(row) == kRemote) continue;
    // Measuring may rebuild the maps and with them the rows.
    const StrBuf name(*DepotName().Text(row));
    VolumeSpace space;
    if (!MeasureLocation(&space, name, e)) continue;
    // The base is the total size of the volume with the least free space, not of the smallest
    // volume: free 30 of 100 and 5 of 200 with limit -10 gives 10% of 200, which is 20.
    if (!found || space.free_bytes < least.free_bytes) {
      least.free_bytes = space.free_bytes;
      least.total_bytes = space.total_bytes;
      found = true;
    }
  }
  const int64_t share = -*limit;
  *limit = found ? static_cast<int64_t>(static_cast<double>(share) / 100.0 *
                                        static_cast<double>(least.total_bytes))
                 : 0;
}

void DepotMap::SetMeasurer(Measurer m) {
  measurer = m ? m : FileSystemMeasure;
}

// --- Graph repositories and unloaded specs ---

int DepotMap::RenameRepoArchive(const StrPtr &repo, Error *e) {
  // "r.git" gives the old name "r". A name without ".git" gives the same old and new path, so the
  // rename is skipped because the target exists.
  StrBuf old_name(repo);
  if (old_name.EndsWith(".git", 4)) {
    old_name.Set(StrPtr(repo.Text(), repo.Length() - 4));
  }
  StrBuf old_path;
  StrBuf new_path;
  // Returns 0 only when the rename itself fails, after adding kRepoRenameFailed with the new path.
  // Mapping or path errors return 1 and leave the error in e.
  if (!MapToArchive(old_name, 0, &old_path, e)) return 1;
  if (!MapToArchive(repo, 0, &new_path, e)) return 1;
  MakeArchivePathAbsolute(&old_path, e);
  MakeArchivePathAbsolute(&new_path, e);
  if (e->Failed()) return 1;
  std::unique_ptr<FileSys> from(FileSys::NewByType(kFileTypeBinary));
  std::unique_ptr<FileSys> to(FileSys::NewByType(kFileTypeBinary));
  if (!from || !to) return 1;
  from->SetPath(old_path);
  to->SetPath(new_path);
  if (!(from->QueryStatus() & kFileExists) || (to->QueryStatus() & kFileExists)) {
    return 1;
  }
  Error local;
  from->Rename(to.get(), &local);
  if (local.Failed()) {
    e->AddMessage(MsgDepot::kRepoRenameFailed).AddArg(new_path);
    return 0;
  }
  return 1;
}

void DepotMap::UnloadFileNameIn(const StrPtr &depot, char kind,
                                const StrPtr &name, StrBuf *path) {
  StrBuf encoded;
  // Depot "u", kind 'c' and name "x" give "//u/client/x.ckp".
  name.PercentEncodeSome(&encoded, "%/<>:|\\");
  path->Set("//");
  path->AppendStr(depot);
  switch (kind) {
    case 'C':
    case 'c':
      path->AppendText("/client/");
      break;
    case 'L':
    case 'l':
      path->AppendText("/label/");
      break;
    case 'S':
    case 's':
      path->AppendText("/stream/");
      break;
    default:
      break;
  }
  path->AppendStr(encoded);
  path->AppendText(".ckp");
}

void DepotMap::UnloadFileName(char kind, const StrPtr &name, StrBuf *path,
                              char *rev_row, Error *e) {
  // Needs an unload depot from the last load; without one, kNoUnloadDepot is added and path is
  // left unchanged.
  if (unload_row_ < 0) {
    e->AddMessage(MsgDepot::kNoUnloadDepot);
    return;
  }
  UnloadFileNameIn(*DepotName().Text(rows_->Row(unload_row_)), kind, name,
                   path);
  if (rev_row) {
    // The row is reset first, so after this call only dfile (the unload path) and rev (0) are set
    // in it.
    DbRevRecordIo.SetRowToStart(rev_row);
    Rev().dfile.SetText(rev_row, *path);
    Rev().rev.SetInt(rev_row, 0);
  }
}
