// The second half of the generator: turning the joined maps into a branch
// view or a client view.
#include "db/dmvutil.h"
#include "foundation/debug.h"
#include "foundation/vvartree.h"
#include "server/msgspec.h"
#include "views/mapcleanup.h"
#include "views/msgviews.h"
#include "views/streampathrecord.h"
#include "views/streampathtype.h"
#include "views/viewgen.h"

namespace {

inline bool Tracing(int level) { return DebugLevel(kDebugViewgen) >= level; }

inline bool InRange(char c, char lo, char hi) { return c >= lo && c <= hi; }

// Builds base, one slash and path into out, replacing what it held; base "//d/main" and path
// "src/..." give "//d/main/src/...".
void JoinPath(StrBuf *out, const StrPtr &base, const StrPtr &path) {
  out->Clear();
  out->AppendStr(base);
  out->AppendChar('/');
  out->AppendStr(path);
  out->NulTerminate();
}

// The stored path type of a line decided by flag; kPathUnusable when none.
int32_t StoredPathType(char flag) {
  // Each import kind has one flag in the inclusive family (1 to 3) and one in the import family (4
  // to 6), and both store as the same path type. The '~' that ScanMinType keeps when a type string
  // has no flag falls to kPathUnusable.
  switch (flag) {
    case '0': return kPathExclude;
    case '1':
    case '4': return kPathImportDitto;
    case '2':
    case '5': return kPathImport;
    case '3':
    case '6': return kPathImportPlus;
    case '7': return kPathIsolate;
    case '8': return kPathShare;
    case '?': return kPathRemapped;
    case '@': return kPathIgnored;
    default: return kPathUnusable;
  }
}

}  // namespace

// The limit is inclusive: a 1023-byte path fits, while a 1024-byte one adds kViewPathTooLong with
// the path as its argument and returns false, so the caller drops the line.
bool ViewGen::PathFits(const StrBuf &path, Error *e) {
  if (path.Length() <= kMaxViewPath) return true;
  e->AddMessage(MsgViews::kViewPathTooLong).AddArg(path);
  return false;
}

// Flags sit at even offsets, one per level from the root, separated by '!', so pos / 2 is the
// level of the chosen flag. For "8!5/lib/...", the '8' at 0 is taken first, since any digit beats
// the starting '~'; then the '5' at 2 beats '8', giving flag '5', pos 2, end 3. For "4!6" the
// family rule gives '6' at pos 2, while "2!5" keeps '2' at pos 0.
ViewGen::MinType ViewGen::ScanMinType(const StrPtr &type_string) {
  MinType r;
  uint32_t i = 0;
  for (; i < type_string.Length() && type_string[i] != '/'; ++i) {
    if (type_string[i] == '!') continue;
    const char c = ValidateFlagChar(type_string[i]);
    const char m = r.flag;
    // Within the import family and within the inclusive family the later
    // level wins; otherwise the stronger flag, ties to the later level.
    const bool same_family = (InRange(c, '4', '6') && InRange(m, '4', '6')) ||
                             (InRange(c, '1', '3') && InRange(m, '1', '3'));
    if (same_family || c <= m) {
      r.flag = c;
      r.pos = static_cast<int>(i);
    }
  }
  // When no '/' follows the flags, end stays 0, and AddClientLine then takes the view path as
  // empty.
  r.end = i < type_string.Length() ? static_cast<int>(i) : 0;
  return r;
}

// Levels count down the chain from the root, while specs_ holds the requested stream first. With
// three specs, level 0 is specs_[2] and level 2 is specs_[0]. A level with no spec prints its
// index, adds kNoViewSpec and gives null.
ViewSpec *ViewGen::SpecAtLevel(int level, Error *e) {
  const int k = SpecCount() - 1 - level;
  if (k >= 0 && k < SpecCount()) return specs_[k].get();
  TunableTable::DebugPrint("no viewspec for index %d\n", k);
  e->AddMessage(MsgViews::kNoViewSpec);
  return nullptr;
}

// Prints nothing below viewgen level 2. From level 4, the full generator dump replaces the type
// matrix. The finished map is dumped in both cases, so view_map_ must be set.
void ViewGen::TraceFinished(const char *dump_title, const char *matrix_title,
                            const char *map_title) const {
  if (!Tracing(2)) return;
  if (Tracing(4)) {
    Dump(dump_title);
  } else {
    DumpTypeMatrix(matrix_title);
  }
  view_map_->DebugDump(map_title, 0);
}

// Each joined type line becomes one branch line from the requested stream's targetPath to its
// donorPath, both ending in the same path. With targetPath "//d/dev", donorPath "//d/main", view
// path "lib/..." and type "8!8/lib/...", the line is "//d/dev/lib/..." -> "//d/main/lib/...", a
// plain mapping. With keep_all 0, the type "8!7/lib/..." makes it an exclusion, because a flag
// other than '8' comes before the '/'.
ViewMap *ViewGen::BuildBranchView(Error *e, int keep_all) {
  if (Tracing(2)) TunableTable::DebugPrint("ViewGen::BuildBranchView\n");
  Build(e);
  view_map_ = std::make_unique<ViewMap>();
  // With no specs the empty view is returned at once, although Build has still run.
  if (specs_.empty()) return view_map_.release();

  const ViewSpec &s0 = *specs_[0];
  StrBuf left;
  StrBuf right;
  for (const ViewMapLine *l = joined_type_map_->Head(); l; l = l->next) {
    const StrBuf &v = l->left.Text();
    const StrBuf &t = l->right.Text();
    uint32_t slash = 0;
    bool mixed = false;
    while (slash < t.Length() && t[slash] != '/') {
      if (t[slash] != '!' && t[slash] != '8') mixed = true;
      ++slash;
    }
    // The tail keeps its leading '/', so it is appended with no separator. Without a '/', the
    // whole type string stands as the tail.
    const StrPtr tail = slash < t.Length()
                            ? StrPtr(t.Text() + slash, t.Length() - slash)
                            : StrPtr(t.Text(), t.Length());
    left = s0.targetPath;
    if (!v.IsEmpty() && v[0] == '/') {
      left.AppendStr(tail);
    } else {
      left.AppendChar('/');
      left.AppendStr(v);
    }
    left.NulTerminate();
    right = s0.donorPath;
    right.AppendStr(tail);
    right.NulTerminate();
    // A too-long side leaves this line out of the view, and the message stays in e for the caller.
    if (!PathFits(left, e) || !PathFits(right, e)) continue;
    view_map_->AddLine(left, right,
                       !keep_all && mixed ? kMapFlagExclusion : kMapFlagMap);
  }
  // Reversing now, and again after the append, puts the ignored lines first while the mapped lines
  // return to the joined map's order.
  view_map_->ReverseLines();

  // Ignored paths become exclusions of the depot's paths, above all else.
  ViewMap depot;
  // The single line "..." -> depot_root_/... carries each ignored pattern onto the depot root when
  // composed.
  JoinPath(&right, depot_root_, "...");
  depot.AddLine("...", right, kMapFlagMap);
  std::unique_ptr<ViewMap> ignored = Compose(*joined_ignoreds_, 1, depot, 0, e);
  view_map_->AppendLinesOf(*ignored, 1, 0);
  view_map_->ReverseLines();

  // Lines whose right text an earlier line already decides are dropped, now that the ignored lines
  // stand in front.
  view_map_.reset(Reambiguate(view_map_.get(), 1));

  TraceFinished("completed branch view", "Type values matrix", "completed branch map");
  return view_map_.release();
}

// Every record carries requested_, so BuildClientView sets it first, and callers reach this only
// with path_tree_ set. The result is !e->Failed(), so an error that had already failed before the
// call also gives false.
bool ViewGen::PutRecord(const StrPtr &source, const StrPtr &vfile,
                        const StrPtr &dfile, int32_t path_type, int32_t how,
                        Error *e) {
  StreamPathRow row;
  row.SetText(StreamPathRecord::kName, requested_);
  row.SetText(StreamPathRecord::kSourceSpec, source);
  row.SetText(StreamPathRecord::kVfile, vfile);
  row.SetText(StreamPathRecord::kDfile, dfile);
  row.SetInt(StreamPathRecord::kPathType, path_type);
  row.SetInt(StreamPathRecord::kHow, how);
  path_tree_->Put(row.Data(), e, VVarTree::kInsertOrReplace);
  return !e->Failed();
}

// The minimum flag of the type string picks the case and the level: with three specs, a flag at
// pos 4 is level 2, the requested stream specs_[0]. A missing spec, a too-long path or an
// untranslated view path drops the line but still returns true. The caller's loop then stops on
// any error left in e; a failed translation leaves none.
bool ViewGen::AddClientLine(const ViewMapLine *line, Error *e) {
  const StrBuf &v = line->left.Text();
  const StrBuf &t = line->right.Text();
  const MinType min = ScanMinType(t);
  const int level = min.pos / 2;
  const int n = SpecCount();
  if (Tracing(7)) {
    const int index = n - 1 - level;
    TunableTable::DebugPrint("processing '%s -- %s'\n", v.Text(), t.Text());
    TunableTable::DebugPrint(
        "min type %c, pos %d, index %d (%s), end %d\n", min.flag, min.pos,
        index, index >= 0 && index < n ? specs_[index]->name.Text() : "",
        min.end);
  }

  StrBuf depot;
  MapFlag kind = kMapFlagMap;
  const ViewSpec *current = nullptr;
  bool underlay = false;
  bool imported = false;
  switch (min.flag) {
    case '0':
    case '7':
    case '8': {
      if (min.flag == '0') kind = kMapFlagExclusion;
      if (Tracing(7)) {
        TunableTable::DebugPrint("excluded, private, or public %c\n",
                                 min.flag);
      }
      // Flags '0', '7' and '8' all take the requested stream's submit path as their depot side.
      current = specs_[0].get();
      JoinPath(&depot, current->submitPath, v);
      // A shared line of a spec with stream_type 6 or 7, or with sparseParent set, becomes an
      // overlay over an underlay line from the parent's path (baseParent for a virtual spec).
      if (min.flag == '8' &&
          (current->stream_type == 6 || current->stream_type == 7 ||
           current->sparseParent)) {
        kind = kMapFlagOverlay;
        underlay = true;
      }
      break;
    }
    case '1':
    case '2':
    case '3': {
      if (min.flag == '1') kind = kMapFlagDitto;
      // Inclusive imports use the spec at the flag's own level. A view path that its root path map
      // does not translate is dropped without an error.
      current = SpecAtLevel(level, e);
      if (!current) return true;
      if (Tracing(7)) {
        TunableTable::DebugPrint("explicit import at %d, idx %d (%s)\n", level,
                                 n - 1 - level, current->name.Text());
      }
      // The explicit depot path the declaring line named.
      if (!current->rootPathMap->MapTrans(0, v, &depot)) return true;
      depot.NulTerminate();
      if (Tracing(7)) {
        TunableTable::DebugPrint("  translates to '%s'\n", depot.Text());
      }
      imported = true;
      break;
    }
    case '4':
    case '5':
    case '6': {
      if (min.flag == '4') kind = kMapFlagDitto;
      // The import level is that of the first '5' up to the chosen flag, or else the chosen flag's
      // own level. For "5!4/lib/...", the flag is '4' at pos 2 (a ditto), yet the '5' at 0 sets
      // level 0, the root.
      int at = min.pos;
      for (int i = 0; i <= min.pos; ++i) {
        if (t[static_cast<uint32_t>(i)] == '5') {
          at = i;
          break;
        }
      }
      const int import_level = at / 2;
      current = SpecAtLevel(import_level, e);
      if (!current) return true;
      // A view path starting with '/' is already a depot path and is used as it stands.
      if (!v.IsEmpty() && v[0] == '/') {
        depot = v;
      } else {
        // Level 0 takes its submit path; other levels take their donor path, or their target path
        // for a virtual spec.
        const StrBuf &base = import_level == 0   ? current->submitPath
                             : !current->is_virtual ? current->donorPath
                                                    : current->targetPath;
        JoinPath(&depot, base, v);
      }
      if (Tracing(7)) {
        TunableTable::DebugPrint("implicit import at %d, idx %d (%s)\n",
                                 import_level, n - 1 - import_level,
                                 current->name.Text());
        TunableTable::DebugPrint("  using %s and path %s\n", depot.Text(),
                                 v.Text());
      }
      imported = true;
      break;
    }
    // An unknown flag adds kInvalidMapType and leaves current null, so no view line is added,
    // though a record may still be put.
    default:
      TunableTable::DebugPrint("no streampath type for '%s'\n", v.Text());
      e->AddMessage(MsgViews::kInvalidMapType);
      break;
  }

  // The view path relative to the workspace root.
  const StrPtr vpath =
      static_cast<uint32_t>(min.end) < t.Length() && t[min.end] == '/'
          ? StrPtr(t.Text() + min.end + 1, t.Length() - min.end - 1)
          : StrPtr();

  if (current) {
    if (!PathFits(depot, e)) return true;
    StrBuf under;
    // The underlay is checked before either line is added, so a too-long underlay drops the pair.
    if (underlay) {
      JoinPath(&under, current->is_virtual ? current->baseParent
                                           : current->parent,
               v);
      if (!PathFits(under, e)) return true;
    }
    view_map_->AddLine(depot, vpath, kind);
    if (underlay) view_map_->AddLine(under, vpath, kMapFlagMap);
  }
  if (Tracing(7)) TunableTable::DebugPrint("-------------------------\n");

  // Without a path tree the line is done. With one, the line also gets a record when its flag was
  // unknown.
  if (!path_tree_) return true;
  const int32_t path_type = StoredPathType(min.flag);
  // An unusable type adds kTemplateUnusable with the flag's code, and the record is still put with
  // that type.
  if (path_type == kPathUnusable) {
    e->AddMessage(MsgSpec::kTemplateUnusable)
        .AddArgInt(static_cast<unsigned char>(min.flag));
  }
  const int declared = n - 1 - level;
  StrPtr source;
  // For '0', '7', '8' and unknown flags, the source is the spec at the declaring level, or empty
  // when that level has none. Otherwise it is the spec that gave the depot path.
  if (min.flag == '0' || min.flag == '7' || min.flag == '8' || !current) {
    if (declared >= 0 && declared < n) source = specs_[declared]->name;
  } else {
    source = current->name;
  }
  // Since requested_ holds specs_[0]'s name, lines in the '0', '7' and '8' cases are recorded as
  // own. Imports from other specs are recorded as imported, and lines with no spec as inherited.
  int32_t how = StreamPathRecord::kHowInherited;
  if (current && current->name.SameBytes(requested_)) {
    how = StreamPathRecord::kHowOwn;
  } else if (imported) {
    how = StreamPathRecord::kHowImported;
  }
  return PutRecord(source, vpath, current ? StrPtr(depot) : StrPtr(),
                   path_type, how, e);
}

// Each line is looked up by its normalized right text, with the left text appended for remaps,
// among the origins noted for that map. The catch-all "..." -> "..." line and lines with no known
// spec are skipped. Spec 0 records as own under the requested name and any other spec as
// inherited; an ignore record stores its right text in both file fields, a remap its right and
// left texts.
bool ViewGen::PutOriginRecords(const ViewMap &map, const Origins &origins,
                               int is_ignore, Error *e) {
  StrBuf left;
  StrBuf right;
  StrBuf key;
  for (const ViewMapLine *l = map.Head(); l; l = l->next) {
    NormalizeWildcards(l->left.Text(), &left);
    NormalizeWildcards(l->right.Text(), &right);
    if (left.SameBytes("...") && right.SameBytes("...")) continue;
    key = right;
    if (!is_ignore) key.AppendStr(left);
    const int spec = origins.Find(key);
    if (spec < 0 || spec >= SpecCount()) continue;
    const StrPtr source = spec == 0 ? StrPtr(requested_) : specs_[spec]->name;
    const int32_t how = spec == 0 ? StreamPathRecord::kHowOwn
                                  : StreamPathRecord::kHowInherited;
    if (!PutRecord(source, right, is_ignore ? right : left,
                   is_ignore ? kPathIgnored : kPathRemapped, how, e)) {
      return false;
    }
  }
  return true;
}

// A nonzero kTunStreamviewSortRemap composes the view with the remaps directly. Otherwise the
// remaps lead the composition with ditto promotion on, and the result's sides are swapped before
// it replaces the view.
void ViewGen::ApplyRemaps(Error *e) {
  if (TunableTable::Value(kTunStreamviewSortRemap) != 0) {
    view_map_ = Compose(*view_map_, 1, *joined_remapps_, 0, e);
    return;
  }
  if (Tracing(7)) {
    view_map_->DebugDump("viewMap BEFORE Join2 with joinedRemapps", 0);
    joined_remapps_->DebugDump("joinedRemapps BEFORE Join2", 0);
  }
  // A ditto line that a remapped line covers becomes a plain mapping.
  joined_remapps_->SetPromoteDitto(1);
  std::unique_ptr<ViewMap> joined = Compose(*joined_remapps_, 0, *view_map_, 1, e);
  // Both flags are cleared again, so neither the kept remaps nor the new view carry the promotion
  // into later compositions.
  joined_remapps_->SetPromoteDitto(0);
  joined->SetPromoteDitto(0);
  if (Tracing(7)) {
    joined->DebugDump("tmap AFTER joinedRemapps Join2", 0);
    joined_remapps_->DebugDump("joinedRemapps BEFORE Join2", 0);
  }
  view_map_.reset(joined->SidesSwapped());
}

// Order matters: requested_ and the cleared tree must be in place before Build and the line
// records. Remap records are taken from the joined remaps before they are applied, and ignore
// records after both Reambiguate passes. A null return leaves the view with the generator, which
// frees it.
ViewMap *ViewGen::BuildClientView(const StrPtr &client_name, Error *e) {
  if (Tracing(2)) TunableTable::DebugPrint("ViewGen::BuildClientView\n");
  requested_.Clear();
  if (!specs_.empty()) requested_ = specs_[0]->name;
  if (path_tree_) {
    path_tree_->Clear();
    track_origins_ = 1;
  }
  Build(e);
  view_map_ = std::make_unique<ViewMap>();
  if (specs_.empty()) return view_map_.release();
  if (Tracing(7)) {
    TunableTable::DebugPrint("-------------------------\n");
    DumpTypeMatrix("BuildClientView: Type values matrix A");
    TunableTable::DebugPrint("-------------------------\n");
  }

  // Lines are added only after a Build with no failure, and the first failure stops the loop. A
  // false return means a record put failed, so the view is given up.
  if (!e->Failed()) {
    for (const ViewMapLine *l = joined_type_map_->Head(); l; l = l->next) {
      if (!AddClientLine(l, e)) return nullptr;
      if (e->Failed()) break;
    }
  }
  view_map_->ReverseLines();

  if (!e->Failed() && path_tree_ &&
      !PutOriginRecords(*joined_remapps_, remap_origins_, 0, e)) {
    return nullptr;
  }

  ApplyRemaps(e);
  view_map_.reset(Reambiguate(view_map_.get(), 0));
  view_map_.reset(Reambiguate(view_map_.get(), 1));

  if (!e->Failed() && path_tree_ &&
      !PutOriginRecords(*joined_ignoreds_, ignored_origins_, 1, e)) {
    return nullptr;
  }

  // Ignored paths end above every other line, which keep their order.
  view_map_->AppendLinesOf(*joined_ignoreds_, 1, 0);
  view_map_->ReverseLines();

  // An empty client name keeps the view's right side as "..."; otherwise MakeDepotAllPath builds
  // the root from the client name, and the composition below carries every line onto it.
  StrBuf root;
  if (client_name.IsEmpty()) {
    root = "...";
  } else {
    MakeDepotAllPath(&root, client_name);
  }
  ViewMap workspace;
  workspace.AddLine("...", root, kMapFlagMap);
  view_map_ = Compose(*view_map_, 1, workspace, 0, e);

  // Ditto lines are moved to the end only when the view has any.
  if (view_map_->HasDitto()) {
    if (Tracing(2)) {
      view_map_->DebugDump("viewMap before MoveImportDittoToMapEnd", 0);
    }
    view_map_.reset(MoveImportDittoToMapEnd(*view_map_));
  }

  TraceFinished("completed client view", "BuildCLientView: Type values matrix B", "completed client map");
  return view_map_.release();
}
