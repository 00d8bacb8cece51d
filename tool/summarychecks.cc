// What the summary changelist needs of the merge: a change number above
// every change the output holds and below the value the maps keep for
// "none", and an archive for its map file inside the output root. The
// numbers and the archive's place (through the depot "depot" the output
// will hold) are checked before anything is written; the number is raised
// once the changes are numbered, and the archive is made only below the
// output root, whatever the output's depot row says by then.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "depot/depotmap.h"
#include "depot/msgdepot.h"
#include "foundation/strbuf.h"
#include "foundation/viewmap.h"
#include "librarian/lbr.h"
#include "schema/tablelist.h"
#include "tool/changemap.h"
#include "tool/counterformulas.h"
#include "tool/mergemap.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"
#include "tool/sourcedepots.h"

namespace {

// A change or counter above kLastUsableChange leaves nothing below the
// maps' "none" for what must follow it.
static_assert(kLastUsableChange == BaseChangeMap::kNoChange - 2);

constexpr char kMapFile[] = "//depot/quillfuse/map.txt";
constexpr char kSummaryDepot[] = "depot";
constexpr char kDefaultDepotMap[] = "depot/...";

const DbAttr &Column(const DbRecord *record, const char *name) {
  return record->Attr(record->IndexOf(name));
}

// Whether the archive path that a depot map gives the map file lies in the
// output root: relative paths resolve there (the run's current directory),
// absolute ones must name it. The path is taken as the depot's map spells
// it, whatever the case mode: folded, an absolute path would name another
// folder, wherever the file system tells letter cases apart. *below gets
// the path below the output root.
bool InsideOutput(const StrBuf &path, const StrPtr &output, std::string *below) {
  if (HasParentComponent(path)) return false;
  if (path.Length() == 0 || path[0] != '/') {
    below->assign(path.Text(), path.Length());
    return true;
  }
  uint32_t root_length = output.Length();
  while (root_length > 1 && output[root_length - 1] == '/') --root_length;
  if (path.Length() > root_length &&
      std::memcmp(path.Text(), output.Text(), root_length) == 0 &&
      path[root_length] == '/') {
    below->assign(path.Text() + root_length + 1,
                  path.Length() - root_length - 1);
    return true;
  }
  return false;
}

// The default depot "depot" that the summary makes when the output holds
// none.
SourceDepots::Row DefaultDepot() {
  SourceDepots::Row depot;
  depot.name.Set(kSummaryDepot);
  depot.type = DepotMap::kLocal;
  depot.map.Set(kDefaultDepotMap);
  return depot;
}

// Where the summary's map file goes through the depot "depot" (null for
// the default one). true with *below (the archive's path below the output
// root) when the archive lies in the output root; true with *below empty
// and *mapped (when given) false when the map gives the file no archive. A
// remote depot, an object store and a depot of another type than local
// give false: the map file is no file of this root's disk there.
bool SummaryArchive(const SourceDepots::Row *row, const StrPtr &output,
                    std::string *below, bool *mapped = nullptr) {
  below->clear();
  if (mapped) *mapped = false;
  const SourceDepots::Row depot = row ? *row : DefaultDepot();
  if (depot.type != DepotMap::kLocal || depot.objaddr.Length() != 0) {
    return false;
  }
  ViewMap archive;
  archive.SetCaseMode(CaseMode::Get() == 0 ? 0 : 1);
  StrBuf depot_files("//");
  depot_files.AppendText(kSummaryDepot);
  depot_files.AppendText("/...");
  archive.AddLine(depot_files, depot.map, kMapFlagMap);
  StrBuf path;
  // A map that gives the file no archive fails where the archive is made,
  // as it always did; it writes nothing.
  if (!archive.MapTrans(0, StrPtr(kMapFile), &path)) return true;
  if (mapped) *mapped = true;
  return InsideOutput(path, output, below);
}

// The output's depot "depot" as the sources will give it.
bool FindSummaryDepot(MergeRoot *left, MergeRoot *right, bool force,
                      SourceDepots *depots, const SourceDepots::Row **row,
                      Error *e) {
  depots->Read(left, right, force, e);
  if (e->Failed()) return false;
  *row = depots->OutputRow(StrPtr(kSummaryDepot));
  return true;
}

}  // namespace

void Merger::CheckChangeNumbers(Error *e) {
  for (int side : {kLeftRoot, kRightRoot}) {
    MergeRoot *root = Root(side);
    root->ForEachRow(kTableCounters, e, [&](const DbRecord *io, char *row) {
      const StrBuf &name = TextValue(Column(io, "COname"), row);
      if (CompareByCaseMode(name.Text(), "change") != 0) return true;
      const int64_t value =
          ParseInt64(TextValue(Column(io, "COvalue"), row).Text());
      if (value <= kLastUsableChange) return true;
      e->AddMessage(MsgQuillfuse::kCounterTooLarge)
          .AddArg(name)
          .AddArg(root->Path())
          .AddArgInt64(value);
      return false;
    });
    // A changelist's key is a change number too: the maps hold both.
    root->ForEachRow(kTableChange, e, [&](const DbRecord *io, char *row) {
      for (const char *column : {"CHchange", "CHkey"}) {
        const int64_t number = NumberValue(Column(io, column), row);
        if (number <= kLastUsableChange) continue;
        e->AddMessage(MsgQuillfuse::kChangeNumberTooLarge)
            .AddArgInt64(number)
            .AddArg(root->Path());
        return false;
      }
      return true;
    });
  }
}

void Merger::CheckSummaryArchive(Error *e) {
  if (summary_mode == kSummaryNone) return;
  // Judged on the row the output will hold: under the other side's row
  // the archive would go where this check never looked.
  SourceDepots depots;
  const SourceDepots::Row *depot = nullptr;
  if (!FindSummaryDepot(Root(kLeftRoot), Root(kRightRoot), force, &depots,
                        &depot, e) ||
      !depot) {
    return;
  }
  // The map file is a file of a local depot: a stream or graph depot would
  // hold it outside every stream or repo, an unload, spec or archive depot
  // holds no such files at all.
  if (depot->type != DepotMap::kLocal && depot->type != DepotMap::kRemote &&
      depot->objaddr.Length() == 0) {
    const int32_t type = static_cast<int32_t>(depot->type);
    e->AddMessage(MsgQuillfuse::kSummaryDepotType)
        .AddArgText(kSummaryDepot)
        .AddArg(depot->root->Path())
        .AddArg(DmvTypeDepotType::Format(&type));
    return;
  }
  std::string below;
  if (SummaryArchive(depot, OutputPath(), &below)) return;
  e->AddMessage(MsgQuillfuse::kSummaryArchiveOutside)
      .AddArg(OutputPath())
      .AddArgText(kSummaryDepot)
      .AddArg(depot->objaddr.Length() ? depot->objaddr : depot->map);
}

void SummaryArchiveFolder(MergeRoot *left, MergeRoot *right,
                          const StrPtr &output, bool force,
                          std::string *folder, Error *e) {
  folder->clear();
  SourceDepots depots;
  const SourceDepots::Row *depot = nullptr;
  if (!FindSummaryDepot(left, right, force, &depots, &depot, e) ||
      !SummaryArchive(depot, output, folder) || folder->empty()) {
    folder->clear();
    return;
  }
  // The map file is stored compressed, each revision a file in a folder
  // named after the archive.
  folder->append(",d");
}

Lbr *Merger::MapFileLbr(const char *rev_row, Error *e) {
  // The output's own depot "depot" by now: the one its server will read.
  SourceDepots::Row depot = DefaultDepot();
  Root(kOutputRoot)->ForEachRow(
      kTableDepot, e, [&](const DbRecord *io, char *row) {
        const StrBuf &name = TextValue(Column(io, "DPname"), row);
        if (CompareByCaseMode(name.Text(), kSummaryDepot) != 0) return true;
        depot.type = NumberValue(Column(io, "DPtype"), row);
        depot.map.Set(TextValue(Column(io, "DPmap"), row));
        depot.objaddr.Set(TextValue(Column(io, "DPobjaddr"), row));
        return false;
      });
  if (e->Failed()) return nullptr;
  const DbRecordIo *io = GetDbTableList()[kTableRev].recordIo;
  const StrBuf &file = TextValue(Column(io, "REafile"), rev_row);
  std::string below;
  bool mapped = false;
  // The pre-merge check refused such a depot; no write of the run goes
  // outside the output root whatever it missed.
  if (!SummaryArchive(&depot, OutputPath(), &below, &mapped)) {
    e->AddMessage(MsgQuillfuse::kSummaryArchiveOutside)
        .AddArg(OutputPath())
        .AddArgText(kSummaryDepot)
        .AddArg(depot.objaddr.Length() ? depot.objaddr : depot.map);
    return nullptr;
  }
  if (!mapped) {
    e->AddMessage(MsgDepot::kNoArchiveMap).AddArg(file);
    return nullptr;
  }
  // Relative to the output root, the run's current directory from before
  // its first file (MergeRoot::Enter), whatever the map spells: the
  // confined tree's walk reaches it from there, following no link, and a
  // root of a path too long for the system still takes it.
  const StrBuf path(below.c_str());
  // Taken as spelled, not folded as a server's depot map folds under case
  // mode 1 (see InsideOutput); a server of that mode reads either spelling.
  return Lbr::CreateForType(
      static_cast<int>(NumberValue(Column(io, "REatype"), rev_row)) & 0xF,
      file, path,
      TextValue(Column(io, "REarev"), rev_row), nullptr, nullptr, e);
}

void Merger::RaiseSummaryChange(Error *e) {
  if (summary_mode == kSummaryNone) return;
  int64_t highest = 0;
  AVLIterator it(change_map_.get());
  while (const void *payload = it.Next(e)) {
    const int64_t number =
        static_cast<const ChangeMapEntry *>(payload)->new_change;
    if (number > highest) highest = number;
  }
  if (e->Failed()) return;
  // Numbers that rows keep without a change count too.
  if (output_numbers_.Highest(OutputNumbers::kChange) > highest) {
    highest = output_numbers_.Highest(OutputNumbers::kChange);
  }
  const StrPtr *counter = counters_->LookupText("change");
  int64_t summary = counter ? ParseInt64(counter->Text()) : 0;
  if (summary <= highest) {
    summary = summary_mode == kSummaryNext
                  ? SaturatingAdd(highest, 1)
                  : SaturatingAdd(highest - highest % 1000, 1000);
  }
  if (summary > kLastUsableChange) {
    e->AddMessage(MsgQuillfuse::kSummaryNumberTooLarge)
        .AddArgInt64(highest)
        .AddArg(OutputPath());
    return;
  }
  if (!counter || summary != ParseInt64(counter->Text())) {
    StrBuf value;
    value.AppendInt64(summary);
    counters_->Replace(StrPtr("change"), value);
  }

  // The map file's archive is named after the number, known only now; the
  // folders above it were looked at when the output root was taken.
  std::string folder;
  SummaryArchiveFolder(Root(kLeftRoot), Root(kRightRoot), OutputPath(), force,
                       &folder, e);
  if (e->Failed() || folder.empty()) return;
  StrBuf archive;
  MakeArchiveRevision(&archive, summary);
  const std::string file =
      folder + "/" + std::string(archive.Text(), archive.Length()) + ".gz";
  const std::string path =
      std::string(OutputPath().Text(), OutputPath().Length()) + "/" + file;
  // The root holds no database, so whatever stands there is the user's,
  // a file as much as anything else: the archive would replace it.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    e->AddMessage(MsgQuillfuse::kOutputEntryInTheWay)
        .AddArg(OutputPath())
        .AddArgText(file.c_str())
        .AddArgText("file");
  }
}
