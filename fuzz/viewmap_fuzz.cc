// View maps from specs and peers: lines "<flag>left right" (the flag one
// of " -+$@&"), a line "=" starting the second map, and paths after a line
// "?". Maps whose lines pass the wildcard rules are translated through both
// ways, joined with each other, edited and rewritten without overlaps.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/mapstrings.h"
#include "foundation/strbuf.h"
#include "foundation/vararray.h"
#include "foundation/viewmap.h"
#include "fuzz/fuzzkit.h"

namespace {

// Maps the first character of a map line to its flag: '-', '+', '$', '@' and '&' pick their own
// flags, and a space or any other character gives an ordinary mapping line.
MapFlag FlagOf(char c) {
  switch (c) {
    case '-':
      return kMapFlagExclusion;
    case '+':
      return kMapFlagOverlay;
    case '$':
      return kMapFlagDollar;
    case '@':
      return kMapFlagAt;
    case '&':
      return kMapFlagDitto;
    default:
      return kMapFlagMap;
  }
}

StrBuf Buf(const std::string &s) {
  StrBuf b;
  b.Set(s.data(), static_cast<uint32_t>(s.size()));
  return b;
}

// Both sides report into the same Error, so a wildcard failure on either side rejects the whole
// map, and the fuzzer stops before using either map.
bool Valid(const ViewMap &m) {
  Error e;
  m.ValidateSide(0, &e);
  m.ValidateSide(1, &e);
  return !e.Failed();
}

// For each path and each side, looks the path up, then translates it; a successful translation is
// sent back through the other side. The results are thrown away, so only a crash or a sanitizer
// report counts.
void Translate(ViewMap *m, const std::vector<StrBuf> &paths) {
  for (const StrBuf &p : paths) {
    for (int side = 0; side < 2; ++side) {
      StrBuf out;
      m->FindLine(side, p);
      if (m->MapTrans(side, p, &out)) {
        StrBuf back;
        m->MapTrans(1 - side, out, &back);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const uint8_t settings = in.Byte();
  ViewMap maps[2];
  std::vector<StrBuf> paths;
  int which = 0;
  bool reading_paths = false;
  while (!in.Empty()) {
    const std::string line = in.Until('\n');
    if (line == "=") {
      which = 1;
    } else if (line == "?") {
      reading_paths = true;
    } else if (reading_paths) {
      paths.push_back(Buf(line));
    } else if (!line.empty() && maps[which].Count() < 64) {
      // The search for the separator starts at 1 so that a space used as the flag is not taken for
      // it. For "-a/... b/..." left is "a/..." and right is "b/..."; a line with no further space,
      // such as "+x", maps x to itself.
      const size_t blank = line.find(' ', 1);
      const std::string left = line.substr(
          1, blank == std::string::npos ? std::string::npos : blank - 1);
      const std::string right =
          blank == std::string::npos ? left : line.substr(blank + 1);
      maps[which].AddLine(Buf(left), Buf(right), FlagOf(line[0]));
    }
  }
  // settings % 3 gives 0, 1 or 2, so mode is -1, 0 or 1, and -1 leaves both maps in their default
  // case mode. For example, settings 7 gives 7 % 3 = 1, so mode 0.
  const int mode = settings % 3 - 1;
  if (mode >= 0) {
    maps[0].SetCaseMode(mode);
    maps[1].SetCaseMode(mode);
  }
  maps[0].SetPromoteDitto(settings & 4 ? 1 : 0);
  if (!Valid(maps[0]) || !Valid(maps[1])) return 0;

  Translate(&maps[0], paths);
  // Bit 8 of settings is both the second argument and the condition for deleting the returned
  // array here.
  VarArray *sorted = maps[0].SortedLines(0, settings & 8 ? 1 : 0);
  if (settings & 8) delete sorted;
  delete maps[0].BuildStrings(1);

  // Bits 4 and 5 of settings (values 16 and 32) choose which side of each map is matched in the
  // compose, restrict and intersect calls.
  const int side_a = settings >> 4 & 1, side_b = settings >> 5 & 1;
  std::unique_ptr<ViewMap> joined(
      maps[0].Compose(side_a, maps[1], side_b, nullptr));
  if (joined) Translate(joined.get(), paths);
  std::unique_ptr<ViewMap> restricted(
      maps[0].RestrictTo(side_a, maps[1], side_b, nullptr));
  if (restricted) Translate(restricted.get(), paths);
  maps[0].Intersects(side_a, maps[1], side_b);
  std::unique_ptr<ViewMap> swapped(maps[1].SidesSwapped());
  std::unique_ptr<ViewMap> without(maps[1].WithoutKind(kMapFlagExclusion));

  // Edits of the second map: covered lines, generalised pairs, then the
  // rewrite without overlaps.
  for (size_t i = 0; i + 1 < paths.size() && i < 8; i += 2) {
    // Paths are taken in pairs as left and right, at most four pairs (i < 8); an odd last path is
    // only translated.
    maps[1].AddLineUnlessCovered(paths[i], paths[i + 1], kMapFlagMap);
    maps[1].AddGeneralisedPair(paths[i], paths[i + 1], kMapFlagMap);
  }
  maps[1].RemoveOverlaps(ViewMap::kDefaultLookBack);
  Translate(&maps[1], paths);
  return 0;
}
