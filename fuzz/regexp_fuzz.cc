// Regular expressions from configuration: the pattern up to the first NUL,
// then the text it is matched against. A match's groups must lie inside the
// text, in order.
#include <cstdint>
#include <string>

#include "foundation/compiledregexp.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const std::string pattern = in.Until('\0');
  StrBuf text;
  const std::string rest = in.Rest();
  text.Set(rest.data(), static_cast<uint32_t>(rest.size()));

  CompiledRegexp re;
  Error e;
  re.Compile(pattern.c_str(), &e);
  if (e.Failed() != !re.HasProgram()) {
    fuzzkit::Fail("regexp",
                  "a compile failed without a message, or the "
                  "reverse");
  }
  if (!re.HasProgram()) return 0;
  if (re.Match(text) != 1) return 0;
  const char *begin = text.Text();
  const char *end = begin + text.Length();
  for (int n = 0; n < RegexpRecord::kGroups; ++n) {
    StrPtr group;
    if (!re.Group(n, &group)) continue;
    if (group.Length() > 0 &&
        (group.Text() < begin || group.Text() + group.Length() > end)) {
      fuzzkit::Fail("regexp",
                    "group " + std::to_string(n) + " lies outside the text");
    }
  }
  return 0;
}
