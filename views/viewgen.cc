/*
 * Turns the view-spec lines of a chain of streams into joined maps. Insert groups consecutive
 * lines of one stream into a ViewSpec, the last spec started being the root. Build, which runs
 * once, gives each spec a root-path, type, remap and ignore map, then joins them from the root
 * down to the first spec. The joined type map sends each path to a type string such as
 * "8!5/lib/...". All Insert calls must come before Build, since a second Build does nothing.
 */
#include "views/viewgen.h"

#include <vector>

#include "foundation/debug.h"
#include "foundation/strtemplate.h"
#include "views/mapcleanup.h"
#include "views/msgviews.h"
#include "views/streampathtype.h"
#include "views/viewhash.h"

namespace {

inline bool Tracing(int level) { return DebugLevel(kDebugViewgen) >= level; }

// Sets out to a + middle + b: ("//depot", "/", "lib/...") gives "//depot/lib/...".
void Concat(StrBuf *out, const StrPtr &a, const char *middle,
            const StrPtr &b) {
  out->Clear();
  out->AppendStr(a);
  out->AppendText(middle);
  out->AppendStr(b);
  out->NulTerminate();
}

bool IsAllDots(const StrPtr &text) {
  return CompareByCaseMode(StrBuf(text).Text(), "...") == 0;
}

}  // namespace

// The first spec noted for a key is kept, except that a note from spec 0 always overwrites:
// Note(k, 3) then Note(k, 2) leaves 3, a later Note(k, 0) leaves 0.
void ViewGen::Origins::Note(const StrPtr &key, int spec) {
  auto [at, added] = index_.try_emplace(std::string(key.Text(), key.Length()),
                                        spec);
  if (!added && spec == 0) at->second = 0;
}

int ViewGen::Origins::Find(const StrPtr &key) const {
  auto at = index_.find(std::string(key.Text(), key.Length()));
  return at == index_.end() ? -1 : at->second;
}

ViewGen::ViewGen() = default;

ViewGen::~ViewGen() = default;

// Type values above InclusivePlus other than ImportDitto are traced as out of bounds but still
// inserted.
void ViewGen::InsertPath(const StrPtr &stream, const StrPtr &parent,
                         int is_virtual, int type, const StrPtr &path,
                         const StrPtr &target, int parent_view_inherit,
                         int stream_type) {
  if (type > kPathInclusivePlus && type != kPathImportDitto) {
    TunableTable::DebugPrint(
        "invalid out-of-bounds conversion of DmtStreamPathType value %d to "
        "StreamPathType\n",
        type);
  }
  Insert(stream, parent, is_virtual, type, path, target, parent_view_inherit,
         stream_type);
}

void ViewGen::Insert(const StrPtr &stream, const StrPtr &parent,
                     int is_virtual, int type, const StrPtr &path,
                     const StrPtr &target, int parent_view_inherit,
                     int stream_type) {
  const StrBuf stream_name(stream);
  // A new spec starts whenever the stream name differs by case mode from the current spec's, so a
  // stream's lines must arrive together; depot_root_ is rebuilt each time and ends holding the
  // last spec's value, which BuildSpecMaps uses for every spec.
  if (!current_spec_ ||
      CompareByCaseMode(current_spec_->name.Text(), stream_name.Text()) != 0) {
    specs_.push_back(std::make_unique<ViewSpec>());
    current_spec_ = specs_.back().get();
    depot_root_.Clear();
    depot_root_.AppendText("//");
    FirstPathComponent(stream_name.Text(), &depot_root_);
    depot_root_.NulTerminate();
    current_spec_->parentViewInherit = parent_view_inherit != 0;
    current_spec_->stream_type = stream_type;
  }
  // A line with a target moves from the Import family to the Inclusive family: Import 2 becomes 6,
  // ImportPlus 7 becomes 8, ImportDitto 15 becomes 16.
  if (!target.IsEmpty()) {
    if (type == kPathImport) type = kPathInclusive;
    if (type == kPathImportPlus) type = kPathInclusivePlus;
    if (type == kPathImportDitto) type = kPathInclusiveDitto;
  }
  auto line = std::make_unique<ViewSpecLine>();
  line->target = target;
  line->path = path;
  line->stream = stream;
  line->parent = parent;
  line->type = type;
  line->is_virtual = is_virtual;
  if (Tracing(7)) {
    TunableTable::DebugPrint(
        "%s: %s (parent %s), %s, %s '%s --> %s'\n",
        "ViewGen::Insert >>> new line", line->stream.Text(),
        line->parent.Text(), is_virtual ? "virtual" : "stream",
        StreamPathType::Of(type).name, line->path.Text(), line->target.Text());
  }
  current_spec_->AddLine(std::move(line));
}

// Builds spec i's maps, where i = SpecCount() - 1 is the root. base carries a stream name from the
// root toward the first spec: a type-0 spec takes its own stream as base and baseParent; any other
// takes the incoming base as baseParent and passes on its own stream unless its type is 6 or 7 or
// its first line is virtual.
void ViewGen::BuildSpecMaps(int i, StrBuf *base) {
  ViewSpec &s = *specs_[i];
  const int n = SpecCount();
  const bool root = i == n - 1;
  const ViewSpecLine &first = *s.lines.front();

  if (s.stream_type == 0) {
    *base = first.stream;
    s.baseParent = first.stream;
  } else {
    s.baseParent = *base;
    if (s.stream_type != 6 && s.stream_type != 7 && !first.is_virtual) {
      *base = first.stream;
    }
  }

  // The stream paths come from the view spec's last line.
  const ViewSpecLine &last = *s.lines.back();
  // The root takes its own stream as submit and target path and, without parentViewInherit, its
  // last line's parent as donor; a virtual spec copies all three from spec i + 1, and any other
  // takes spec i + 1's target as donor, so specs must be built root first.
  if (root) {
    s.submitPath = last.stream;
    s.targetPath = last.stream;
    s.donorPath = s.parentViewInherit ? last.stream : last.parent;
    s.parent = s.donorPath;
  } else if (last.is_virtual) {
    const ViewSpec &p = *specs_[i + 1];
    s.submitPath = p.submitPath;
    s.donorPath = p.donorPath;
    s.targetPath = p.targetPath;
    s.parent = last.parent;
    s.sparseParent = p.stream_type == 6 || p.stream_type == 7;
  } else {
    s.submitPath = last.stream;
    s.targetPath = last.stream;
    s.donorPath = specs_[i + 1]->targetPath;
    s.parent = last.parent;
  }

  StrBuf left;
  StrBuf right;
  for (int j = static_cast<int>(s.lines.size()) - 1; j >= 0; --j) {
    const ViewSpecLine &l = *s.lines[j];
    const StrBuf &m = l.path;
    const StrBuf &p = l.target.IsEmpty() ? l.path : l.target;
    const StreamPathType &type = StreamPathType::Of(l.type);
    if (Tracing(7)) {
      TunableTable::DebugPrint("Starting line %d:  %-2s %s --> %s \n", j,
                               type.label, m.Text(), l.target.Text());
    }
    // Ignored lines exclude depot_root_ + "/" + path, e.g. "//depot" and "lib/..." give
    // "//depot/lib/...".
    if (l.type == kPathIgnored) {
      Concat(&left, depot_root_, "/", p);
      s.ignoreMap->AddLine(left, p, kMapFlagExclusion);
      if (track_origins_) ignored_origins_.Note(p, i);
    } else if (l.type == kPathRemapped) {
      s.remapMap->AddLine(l.target, l.path, kMapFlagMap);
      if (track_origins_) {
        Concat(&left, m, "", p);
        remap_origins_.Note(left, i);
      }
    } else {
      // Type-map lines send a path to its flag string: the root's flag '8' on "lib/..." gives
      // "8/lib/...", and a child's flag '5' maps "%%1/lib/..." to "%%1!5/lib/...", so joining with
      // the root's line yields "8!5/lib/...".
      s.rootPathMap->AddLine(m, p, kMapFlagMap);
      const char flag[2] = {type.flag, 0};
      if (root) {
        Concat(&right, StrPtr(flag), "/", m);
        s.typeMap->AddLine(m, right, kMapFlagMap);
      } else {
        Concat(&left, "%%1", "/", m);
        Concat(&right, "%%1!", flag, StrPtr("/"));
        right.AppendStr(m);
        right.NulTerminate();
        s.typeMap->AddLine(left, right, kMapFlagMap);
      }
    }
  }

  // An identity line, so the remap join in Build keeps paths no remap line names.
  s.remapMap->AddLine("...", "...", kMapFlagMap);
  s.rootPathMap->ReverseLines();
  s.typeMap->ReverseLines();
  s.remapMap->ReverseLines();

  if (Tracing(9)) s.typeMap->DebugDump("spec-<typeMap Before UniquifyMap", 0);
  // UniquifyMap reads the old map before reset frees it.
  s.typeMap.reset(UniquifyMap(s.typeMap.get(), 1));
  if (Tracing(9)) s.typeMap->DebugDump("spec-<typeMap  After UniquifyMap", 0);

  // The line that sorts last takes precedence.
  std::unique_ptr<VarArray> sorted(s.rootPathMap->SortedLines(0, 1));
  auto by_path = std::make_unique<ViewMap>();
  for (int k = sorted->Count() - 1; k >= 0; --k) {
    const ViewMapLine *l = static_cast<const ViewMapLine *>(sorted->Get(k));
    by_path->AddLine(l->left.Text(), l->right.Text(),
                     static_cast<MapFlag>(l->map_flag));
  }
  by_path->ReverseLines();
  sorted.reset();
  s.rootPathMap = std::move(by_path);
}

// Composes a and b; when the result is empty with a reason set, the kJoinMax1 message, carrying
// the tunable's value, is added once per Error.
std::unique_ptr<ViewMap> ViewGen::Compose(const ViewMap &a, int side_a,
                                          const ViewMap &b, int side_b,
                                          Error *e) {
  std::unique_ptr<ViewMap> out(a.Compose(side_a, b, side_b, nullptr));
  if (out->Count() == 0 && out->EmptyReason() &&
      !e->HasMessage(MsgViews::kJoinMax1)) {
    e->AddMessage(MsgViews::kJoinMax1)
        .AddArgInt(TunableTable::Value(kTunMapJoinmax1));
  }
  return out;
}

// Spec maps are built root first so each spec can read spec i + 1's paths; the type maps are then
// joined root first from an identity map, stopping at the first error, while the remap join and
// the ignore collection always run over every spec.
void ViewGen::Build(Error *e) {
  if (built_) return;
  built_ = true;

  StrBuf base;
  for (int i = SpecCount() - 1; i >= 0; --i) BuildSpecMaps(i, &base);

  joined_type_map_ = std::make_unique<ViewMap>();
  joined_type_map_->AddLine("...", "...", kMapFlagMap);
  joined_remapps_ = std::make_unique<ViewMap>();
  joined_remapps_->AddLine("...", "...", kMapFlagMap);
  joined_ignoreds_ = std::make_unique<ViewMap>();

  if (!e->Failed()) {
    for (int i = SpecCount() - 1; i >= 0; --i) {
      const ViewSpec &s = *specs_[i];
      joined_type_map_ = Compose(*joined_type_map_, 1, *s.typeMap, 0, e);
      if (Tracing(9)) {
        StrBuf title("joinedTypeMap spec ");
        title.AppendStr(s.name);
        title.AppendText(" [");
        title.AppendInt(i);
        title.AppendText("]");
        joined_type_map_->DebugDump(title.Text(), 0);
      }
      if (e->Failed()) break;
    }
  }

  joined_type_map_.reset(UniquifyMap(joined_type_map_.get(), 1));
  if (Tracing(9)) {
    joined_type_map_->DebugDump("joinedTypeMap after UniquifyMap", 0);
  }

  for (int i = SpecCount() - 1; i >= 0; --i) {
    joined_remapps_ = Compose(*joined_remapps_, 1, *specs_[i]->remapMap, 0, e);
  }
  for (int i = SpecCount() - 1; i >= 0; --i) {
    joined_ignoreds_->AppendLinesOf(*specs_[i]->ignoreMap, 1, 0);
  }

  if (Tracing(6)) {
    joined_type_map_->DebugDump("joined typeMaps", 0);
    joined_remapps_->DebugDump("Joined Remapps", 0);
    joined_ignoreds_->DebugDump("joined Ignoreds", 0);
  }
}

// Returns a new map, owned by the caller, holding the first line for each pattern on the chosen
// side; a later line with the same pattern is kept only when either line is a ditto or it is an
// overlay.
ViewMap *ViewGen::Reambiguate(ViewMap *map, int side) const {
  side = side ? 1 : 0;
  const bool trace = Tracing(7);
  ViewHash hash(map->Count());
  ViewMap *out = new ViewMap;
  for (ViewMapLine *l = map->Head(); l; l = l->next) {
    const StrBuf &text = l->Pattern(side).Text();
    if (trace) {
      TunableTable::DebugPrint(
          "\nReambiguate: CURRENT mapline LHS=%s RHS=%s andMap=%d\n",
          l->left.Text().Text(), l->right.Text().Text(), l->map_flag);
    }
    const ViewMapLine *found = static_cast<const ViewMapLine *>(
        hash.Find(text));
    if (trace) {
      TunableTable::DebugPrint(
          "Reambiguate: dir=%s text=%s andMap=%d item=%d/%d\n",
          side ? "RHS" : "LHS", text.Text(), l->map_flag, found ? 1 : 0,
          found ? found->map_flag : -1);
    }
    const bool found_ditto = found && found->IsDitto();
    const bool overlay = l->map_flag == kMapFlagOverlay;
    bool keep = !found || l->IsDitto() || found_ditto || overlay;
    // The check runs only on the left side; a remap of "..." to "..." moves nothing and does not
    // count.
    if (keep && side == 0 && l->IsDitto() && found_ditto && joined_remapps_) {
      // A repeated ditto line that a remap moves elsewhere would map its
      // depot path twice.
      const ViewMapLine *remap = joined_remapps_->FindLine(0, l->right.Text());
      if (remap &&
          !(IsAllDots(remap->left.Text()) && IsAllDots(remap->right.Text()))) {
        keep = false;
      }
    }
    if (!keep) continue;
    if (trace) {
      TunableTable::DebugPrint("Reambiguate: INSERT LHS=%s RHS=%s andMap=%d\n",
                               l->left.Text().Text(), l->right.Text().Text(),
                               l->map_flag);
    }
    out->AddLine(l->left.Text(), l->right.Text(),
                 static_cast<MapFlag>(l->map_flag));
    // Only a pattern's first non-overlay line is hashed, so found always names that earliest line.
    if (!found && !overlay) hash.Add(&l->Pattern(side).Text(), l);
  }
  out->ReverseLines();
  return out;
}

// Dumps specs from the root down, numbering spec i as template i + 1, then each joined map or its
// empty note.
void ViewGen::Dump(const char *title) const {
  TunableTable::DebugPrint("<<<< ######### ViewGen::Dump ########### %s\n",
                           title);
  for (int i = SpecCount() - 1; i >= 0; --i) {
    StrBuf spec_title(specs_[i]->name);
    spec_title.AppendText(": template ");
    spec_title.AppendInt(i + 1);
    specs_[i]->Dump(spec_title.Text(), 0);
  }
  auto dump = [](const ViewMap *map, const char *title, const char *empty) {
    if (map && map->Count() > 0) {
      map->DebugDump(title, 1);
    } else {
      TunableTable::DebugPrint("%s\n", empty);
    }
  };
  dump(joined_type_map_.get(), "Joined type map", "joined type map empty");
  dump(joined_remapps_.get(), "joined remap map", "joined remap map empty");
  dump(joined_ignoreds_.get(), "joined ignored map",
       "joined ignored map empty");
  dump(view_map_.get(), "current joined view map", "joined view map empty");
  TunableTable::DebugPrint("######### ViewGen::Dump ########### %s >>>>\n",
                           title);
}

// Prints the joined type map's lines in reverse list order, each with its validated flags and the
// lowest flag character, the strongest type by the header's ordering. "8!5/lib/..." prints 8 5 and
// "is Import (5)"; a line with no valid flag keeps '~' and prints <invalid>.
void ViewGen::DumpTypeMatrix(const char *title) const {
  TunableTable::DebugPrint("\n%s\n", title);
  if (!joined_type_map_) return;
  std::vector<const ViewMapLine *> lines;
  for (const ViewMapLine *l = joined_type_map_->Head(); l; l = l->next) {
    lines.push_back(l);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const StrBuf &path = (*it)->left.Text();
    const StrBuf &types = (*it)->right.Text();
    TunableTable::DebugPrint("%s\t", path.Text());
    // An extra tab aligns paths of eight characters or fewer.
    if (path.Length() <= 8) TunableTable::DebugPrint("\t");
    char lowest = '~';
    for (uint32_t i = 0; i < types.Length() && types[i] != '/'; ++i) {
      if (types[i] == '!') continue;
      const char c = ValidateFlagChar(types[i]);
      TunableTable::DebugPrint("%c ", c);
      if (c < lowest) lowest = c;
    }
    const StreamPathType *row = StreamPathType::ByFlag(lowest);
    TunableTable::DebugPrint("\tis %s (%c)\n", row ? row->name : "<invalid>",
                             lowest);
  }
}
