// Path patterns of view maps: two patterns and a path, one a line, under
// the case mode of the first byte. Patterns that pass the wildcard rules
// are compared, matched and checked for cover; a pattern that covers
// another must match every path that one matches.
#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/pathpattern.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"

namespace {

bool MatchPath(const PathPattern &p, const StrPtr &path, WildSpan *spans) {
  uint32_t pos = 0;
  return p.ComparePrefix(path, &pos) == 0 && p.Match(path, spans) == 1;
}

StrBuf Line(fuzzkit::Input *in) {
  const std::string s = in->Until('\n');
  StrBuf b;
  b.Set(s.data(), static_cast<uint32_t>(s.size()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const int mode = in.Byte() % 3 - 1;
  const StrBuf a_text = Line(&in);
  const StrBuf b_text = Line(&in);
  const StrBuf path = Line(&in);

  PathPattern a, b;
  a.Parse(a_text);
  b.Parse(b_text);
  a.SetCaseMode(mode);
  b.SetCaseMode(mode);
  Error ea, eb;
  a.Validate(&ea);
  b.Validate(&eb);
  if (ea.Failed() || eb.Failed()) return 0;

  a.Compare(b);
  a.CommonPrefix(b);
  a.PrefixOrder(b);
  a.SuffixConflict(b);
  for (uint32_t i = 0; i < a.ElemCount(); ++i)
    a.ReachesBelow(static_cast<int>(i));

  WildSpan spans[kMaxWildSpans] = {};
  const bool in_a = MatchPath(a, path, spans);
  if (in_a) {
    for (const WildSpan &s : spans) {
      if (s.start > s.end || s.end > path.Length()) {
        fuzzkit::Fail("pathpattern", "a wildcard span lies outside the path");
      }
    }
    StrBuf out;
    b.Expand(path, &out, spans);
  }
  WildSpan b_spans[kMaxWildSpans] = {};
  const bool in_b = MatchPath(b, path, b_spans);
  const int a_covers_b = a.Covers(b);
  const int b_covers_a = b.Covers(a);
  if ((in_b && !in_a && a_covers_b == 1) ||
      (in_a && !in_b && b_covers_a == 1)) {
    fuzzkit::Fail("pathpattern",
                  "a pattern covers another but misses a path "
                  "that one matches");
  }
  return 0;
}
