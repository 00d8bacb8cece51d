// What the summary changelist needs of the merge: a change number above
// every change the output holds and below the value the maps keep for
// "none", and an archive for its map file inside the output root. The
// numbers and the archive's place are checked before anything is written;
// the number is raised once the changes are numbered.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dmvtype.h"
#include "depot/depotmap.h"
#include "foundation/strbuf.h"
#include "foundation/viewmap.h"
#include "schema/tablelist.h"
#include "tool/changemap.h"
#include "tool/counterformulas.h"
#include "tool/mergemap.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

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
// absolute ones must name it. The depot map folds paths under case mode 1
// before it writes, so the folded path is the one compared. *below gets the
// path below the output root.
bool InsideOutput(StrBuf path, const StrPtr &output, std::string *below) {
  if (CaseMode::Get() == 1) {
    char *p = path.Data();
    for (uint32_t i = 0; i < path.Length(); ++i) {
      p[i] = static_cast<char>(FoldChar(static_cast<unsigned char>(p[i])));
    }
  }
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

// The output's depot "depot": the left side's when it has one (the depot
// merge keeps the left row of a name), else the right side's, else the
// default one the summary makes.
struct SummaryDepot {
  StrBuf map{kDefaultDepotMap};
  StrBuf objaddr;
  int64_t type = DepotMap::kLocal;
  MergeRoot *root = nullptr;  // the source it comes from; null for none
};

void FindSummaryDepot(MergeRoot *left, MergeRoot *right, SummaryDepot *depot,
                      Error *e) {
  for (MergeRoot *root : {left, right}) {
    if (depot->root) return;
    root->ForEachRow(kTableDepot, e, [&](const DbRecord *io, char *row) {
      if (CompareByCaseMode(TextValue(Column(io, "DPname"), row).Text(),
                            kSummaryDepot) != 0) {
        return true;
      }
      depot->map.Set(TextValue(Column(io, "DPmap"), row));
      depot->objaddr.Set(TextValue(Column(io, "DPobjaddr"), row));
      depot->type = NumberValue(Column(io, "DPtype"), row);
      depot->root = root;
      return false;
    });
    if (e->Failed()) return;
  }
}

// Where the summary's map file goes, through the output's depot "depot".
// *map gets that depot's map; true with *below (the archive's path below
// the output root) when the archive lies in the output root. A depot of
// another type than local or remote gives false with *below empty: the
// map file is no file of such a depot.
bool SummaryArchive(MergeRoot *left, MergeRoot *right, const StrPtr &output,
                    StrBuf *map, std::string *below, Error *e) {
  below->clear();
  SummaryDepot depot;
  FindSummaryDepot(left, right, &depot, e);
  if (e->Failed()) return false;
  map->Set(depot.map);
  const int64_t type = depot.type;
  const StrBuf &objaddr = depot.objaddr;

  // A remote depot's files and an object store's lie on other machines.
  if (type == DepotMap::kRemote || objaddr.Length() != 0) return false;
  if (type != DepotMap::kLocal) return false;
  ViewMap archive;
  archive.SetCaseMode(CaseMode::Get() == 0 ? 0 : 1);
  StrBuf depot_files("//");
  depot_files.AppendText(kSummaryDepot);
  depot_files.AppendText("/...");
  archive.AddLine(depot_files, *map, kMapFlagMap);
  StrBuf path;
  // A map that gives the file no archive fails where the depot map is
  // used, as it always did; it writes nothing.
  if (!archive.MapTrans(0, StrPtr(kMapFile), &path)) {
    below->clear();
    return true;
  }
  return InsideOutput(path, output, below);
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
  // The map file is a file of a local depot: a stream or graph depot would
  // hold it outside every stream or repo, an unload, spec or archive depot
  // holds no such files at all.
  SummaryDepot depot;
  FindSummaryDepot(Root(kLeftRoot), Root(kRightRoot), &depot, e);
  if (e->Failed()) return;
  if (depot.type != DepotMap::kLocal && depot.type != DepotMap::kRemote &&
      depot.objaddr.Length() == 0) {
    const int32_t type = static_cast<int32_t>(depot.type);
    e->AddMessage(MsgQuillfuse::kSummaryDepotType)
        .AddArgText(kSummaryDepot)
        .AddArg(depot.root->Path())
        .AddArg(DmvTypeDepotType::Format(&type));
    return;
  }
  StrBuf map;
  std::string below;
  const bool inside = SummaryArchive(Root(kLeftRoot), Root(kRightRoot),
                                     OutputPath(), &map, &below, e);
  if (inside || e->Failed()) return;
  e->AddMessage(MsgQuillfuse::kSummaryArchiveOutside)
      .AddArg(OutputPath())
      .AddArgText(kSummaryDepot)
      .AddArg(map);
}

void SummaryArchiveFolder(MergeRoot *left, MergeRoot *right,
                          const StrPtr &output, std::string *folder, Error *e) {
  StrBuf map;
  if (!SummaryArchive(left, right, output, &map, folder, e) ||
      folder->empty()) {
    folder->clear();
    return;
  }
  // The map file is stored compressed, each revision a file in a folder
  // named after the archive.
  folder->append(",d");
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
  SummaryArchiveFolder(Root(kLeftRoot), Root(kRightRoot), OutputPath(), &folder,
                       e);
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
