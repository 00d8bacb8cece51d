// The folding tables in utf8fold.cc are generated: scripts/gen-utf8fold.py
// must still produce exactly them from the Unicode data files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Skips rather than fails when the script, the generated source, either Unicode data file or
// python3 is missing, so only a source tree with those tools present checks the tables.
TEST(Utf8FoldTablesTest, TheGeneratorReproducesTheCommittedTables) {
  const fs::path root = QF_SOURCE_DIR;
  const fs::path script = root / "scripts" / "gen-utf8fold.py";
  const fs::path source = root / "foundation" / "utf8fold.cc";
  if (!fs::exists(script) || !fs::exists(source)) {
    GTEST_SKIP() << "the sources are not beside this build";
  }
  for (const char *data : {"/usr/share/unicode/CaseFolding.txt",
                           "/usr/share/unicode/DerivedAge.txt"}) {
    if (!fs::exists(data)) {
      GTEST_SKIP() << data << " is missing (Debian package unicode-data)";
    }
  }
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3";
  }

  // The quotes keep each path one shell word, and 2>&1 sends the script's errors into the captured
  // text that every failed expectation below prints.
  const std::string command = "python3 '" + script.string() + "' --check '" +
                              source.string() + "' 2>&1";
  FILE *pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0;) {
    output.append(buf, n);
  }
  const int status = ::pclose(pipe);
  // A run ended by a signal has no exit code, so the test stops here before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("basic: 975 pairs, the same"), std::string::npos)
      << output;
  EXPECT_NE(output.find("supplementary: 40 pairs, the same"), std::string::npos)
      << output;
}

}  // namespace
