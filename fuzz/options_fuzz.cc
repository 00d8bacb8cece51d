// Command-line words: the program's own flag string and one with every
// argument kind, with and without long options. Words are separated by
// NUL bytes; the first byte picks the flag string and the word-count rule.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/options.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "tool/commandline.h"
#include "tool/msgquillfuse.h"

namespace {

const char kEveryKind[] = "n#e$p+d.fq?x:";
// Long options with each argument kind, as a table of another program
// would give them.
const LongOption kLong[] = {
    {"flag", 300, 0, 0, nullptr},    {"value", 301, 'x', ':', nullptr},
    {"count", 302, 0, '#', nullptr}, {"maybe", 303, 'q', '?', nullptr},
    {"text", 304, 0, '$', nullptr},  {nullptr, 0, 0, 0, nullptr},
};
const int kLongCodes[] = {300, 301, 302, 303, 304, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const uint8_t pick = in.Byte();
  std::vector<std::string> words;
  while (!in.Empty() && words.size() < 64) words.push_back(in.Until('\0'));

  const int counts[] = {CommandLine::kArgCount, OptionSet::kOneWord,
                        OptionSet::kNoWord, OptionSet::kNoWordNull};
  const int arg_count = counts[(pick >> 2) & 3];
  Error e;
  if (pick & 1) {
    // The C-vector form, as the program's entry uses it.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    char **av = argv.data();
    OptionSet options;
    options.ParseArgv(&argc, &av, CommandLine::kFlags, arg_count,
                      MsgQuillfuse::kUsage, &e);
    if (av && (argc < 0 || argc > static_cast<int>(words.size()))) {
      fuzzkit::Fail("options", "the words left are out of range");
    }
    for (const char *f = CommandLine::kFlags; *f; ++f) {
      for (int n = 0; n < 3; ++n)
        options.Find(static_cast<unsigned char>(*f), 0, n);
    }
  } else {
    std::vector<StrBuf> bufs;
    std::vector<StrPtr> argv;
    for (const std::string &w : words) {
      bufs.emplace_back();
      bufs.back().Set(w.data(), static_cast<uint32_t>(w.size()));
    }
    for (const StrBuf &b : bufs) argv.emplace_back(b.Text(), b.Length());
    argv.emplace_back();
    int argc = static_cast<int>(words.size());
    StrPtr *av = argv.data();
    OptionSet options(kLong);
    options.Parse(&argc, &av, kEveryKind, pick & 2 ? kLongCodes : nullptr,
                  arg_count, MsgQuillfuse::kUsage, &e);
    if (av && (argc < 0 || argc > static_cast<int>(words.size()))) {
      fuzzkit::Fail("options", "the words left are out of range");
    }
    for (int key : {int{'n'}, int{'e'}, int{'p'}, int{'d'}, int{'f'}, int{'q'},
                    int{'x'}, 300, 302, 304}) {
      for (int sub = 0; sub < 3; ++sub) options.Find(key, sub, 0);
    }
  }
  StrBuf text;
  e.Format(&text, 0);
  return 0;
}
