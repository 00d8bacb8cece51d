// The test kit's replay of journal text into a server root, which builds
// every root the tests merge: the input is replayed into a scratch root,
// the root is dumped as journal text, and that text, replayed into a second
// root, must replay without a failure and dump the same.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "tests/support/rootkit.h"

namespace {

// Replays text into a new root dir; the dump, or "" after a failure (with
// *failure set).
std::string ReplayAndDump(const std::string &dir, const std::string &text,
                          std::string *failure) {
  if (mkdir(dir.c_str(), 0700) != 0) {
    fuzzkit::Fail("replay", "cannot make " + dir);
  }
  std::string dump;
  {
    rootkit::RootSession session(dir, 2);
    if (!session.Failure().empty()) {
      *failure = session.Failure();
      return "";
    }
    *failure = rootkit::ReplayJournal(&session, text, "input");
  }
  // The rows are dumped by a reader of the root, as qf-root2jnl does.
  rootkit::RootSession reader(dir, 1);
  const std::string why = rootkit::DumpRoot(
      &reader, [&](const StrPtr &s) { dump.append(s.Text(), s.Length()); });
  if (!why.empty())
    fuzzkit::Fail("replay", "a replayed root does not dump: " + why);
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::QuickTableFiles();
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string &scratch = fuzzkit::ScratchDir();
  fuzzkit::ClearDir(scratch);
  std::string failure;
  const std::string first = ReplayAndDump(scratch + "/a", text, &failure);
  std::string again_failure;
  const std::string second =
      ReplayAndDump(scratch + "/b", first, &again_failure);
  if (!again_failure.empty()) {
    fuzzkit::Fail("replay", "the dump of a replayed root does not replay: " +
                                again_failure);
  }
  if (second != first) {
    fuzzkit::Fail("replay", "a replayed dump does not dump the same");
  }
  return 0;
}
