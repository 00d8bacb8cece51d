/*
 * Tests the enviro file named by ZQENVIRO, whose name=value lines fill a SettingsStore and set
 * tunables. Values already in the environment take precedence over the file. The tests cover how
 * lines are split and trimmed, which files are refused for type or size, how each form of path is
 * resolved, and that the file is read once and never re-applied. Each fixture installs the reader
 * in a temporary directory and removes it in TearDown. The path tests also arm faults on native
 * opens and count native calls.
 */
#include "foundation/envirofile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/filesys.h"
#include "foundation/settingsstore.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace {

class EnviroFileTest : public testkit::TempDirTest {
 protected:
  EnviroFileTest()
      : TempDirTest("enviro"),
        env_({"ZQENVIRO", "QFE_FIRST", "QFE_ENV", "QFE_BLANKS", "QFE_LONG",
              "db", "ZQTEST_REGISTRY_PATH_T4_TEST"}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // Installing the reader in every SetUp means no test sees what an earlier test read; TearDown
    // unsets it with nullptr.
    InstallEnviroFileReader();
  }
  void TearDown() override {
    SettingsStore::SetEnviroFileReader(nullptr);
    TempDirTest::TearDown();
  }

  testkit::EnvGuard env_;
};

TEST_F(EnviroFileTest, SetsSettingsAndTunablesInOrderOfPrecedence) {
  const std::string path = Path("zqenviro.txt");
  // The first QFE_FIRST wins, so the value is "one". QFE_ENV loses to the environment. The line
  // with no "=" is dropped, and the trailing spaces and tab after "kept inside" are trimmed. db
  // and filesys.bufsize reach the tunable table, and the last line is read even though it has no
  // line end.
  std::ofstream(path, std::ios::binary) << "QFE_FIRST=one\r\n"
                                           "QFE_FIRST=two\r\n"
                                           "QFE_ENV=from the file\r\n"
                                           "no equals sign here\r\n"
                                           "QFE_BLANKS=kept inside  \t \r\n"
                                           "db=3\n"
                                           "filesys.bufsize=8192";
  setenv("ZQENVIRO", path.c_str(), 1);
  setenv("QFE_ENV", "from the environment", 1);

  SettingsStore store;
  EXPECT_STREQ(store.Value("QFE_FIRST"), "one");
  // Each value records where it came from, and for file values the path of the file.
  EXPECT_EQ(store.Lookup("QFE_FIRST")->source, kSettingsEnviroFile);
  EXPECT_EQ(std::string(store.Lookup("QFE_FIRST")->enviro_path.Text()), path);
  EXPECT_STREQ(store.Value("QFE_ENV"), "from the environment");
  EXPECT_EQ(store.Lookup("QFE_ENV")->source, kSettingsEnvironment);
  EXPECT_STREQ(store.Value("QFE_BLANKS"), "kept inside");
  EXPECT_STREQ(store.Value("db"), "3");
  EXPECT_EQ(TunableTable::Level(kDebugDb), 3);
  EXPECT_EQ(TunableTable::Value(kTunFilesysBufsize), 8192);
  EXPECT_EQ(store.Value("no equals sign here"), nullptr);
}

TEST_F(EnviroFileTest, MissingFileIsNoFile) {
  // A missing file only means no file values; environment values are still found.
  setenv("ZQENVIRO", Path("missing.txt").c_str(), 1);
  setenv("QFE_ENV", "env", 1);
  SettingsStore store;
  EXPECT_STREQ(store.Value("QFE_ENV"), "env");
  EXPECT_EQ(store.Value("QFE_FIRST"), nullptr);

  EnviroFile reader;
  std::vector<StrBuf> lines;
  EXPECT_FALSE(
      reader.ReadLines(StrPtr(Path("missing.txt").c_str()), 0, &lines));
  EXPECT_TRUE(lines.empty());
}

TEST_F(EnviroFileTest, ReadsLinesAsCrLfText) {
  const std::string path = Path("lines");
  // Only "\r\n" and "\n" end a line, so a lone "\r" stays inside one. The text splits into "a=1",
  // "b=2\rc", an empty line ended by "\r\n", and "last".
  std::ofstream(path, std::ios::binary) << "a=1\r\nb=2\rc\n\r\nlast";
  EnviroFile reader;
  std::vector<StrBuf> lines;
  ASSERT_TRUE(reader.ReadLines(StrPtr(path.c_str()), 0, &lines));
  std::vector<std::string> got;
  for (const StrBuf &line : lines) got.emplace_back(line.Text(), line.Length());
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2\rc", "", "last"}));
}

// Only a plain file of at most 1 MiB is read, and then whole: a device
// (which may never end) is never opened, and a larger file gives nothing
// rather than a value cut at the bound.
TEST_F(EnviroFileTest, ReadsOnlyAPlainFileOfBoundedSize) {
  // Each line is 9 + 1014 + 2 = 1025 bytes on disk. Counted as 1024, 1024 lines come to exactly 1
  // MiB (1048576), and one more line goes past the bound.
  const std::string line = "QFE_LONG=" + std::string(1014, 'v') + "\r\n";
  ASSERT_EQ(line.size(), 1025u);  // 1024 bytes as a line is counted
  const std::string under = Path("under.env"), over = Path("over.env");
  const std::string one_line = Path("oneline.env");
  {
    // One line with no end, far past the bound: passed over unread.
    std::ofstream(one_line, std::ios::binary)
        << "QFE_LONG=" << std::string(3 << 20, 'v');
    // The streams live in this block, so they are flushed and closed before any case reads the
    // files.
    std::ofstream at_bound(under, std::ios::binary);
    for (int i = 0; i < 1024; ++i) at_bound << line;
    std::ofstream past_bound(over, std::ios::binary);
    for (int i = 0; i < 1025; ++i) past_bound << line;
  }
  struct Case {
    std::string path;
    bool read;
    size_t lines;
  };
  const Case kCases[] = {
      {under, true, 1024},     {over, false, 0},     {one_line, false, 0},
      {"/dev/null", false, 0}, {Path(""), false, 0},  // the test's own
                                                      // directory
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    EnviroFile reader;
    std::vector<StrBuf> lines;
    // A refused file yields false and no lines at all, never a partial list.
    EXPECT_EQ(reader.ReadLines(StrPtr(c.path.c_str()), 0, &lines), c.read);
    EXPECT_EQ(lines.size(), c.lines);
  }
}

// Enviro files named in every way a user may name one, read by a program
// that runs in the test's directory.
class EnviroFilePathTest : public testkit::TempDirTest {
 protected:
  EnviroFilePathTest()
      : TempDirTest("enviropath", kEnter),
        env_({"ZQENVIRO", "QFE_FIRST", "PWD"}) {}
  void TearDown() override {
    SettingsStore::SetEnviroFileReader(nullptr);
    // Clearing faults here keeps one armed in a test from failing opens in later tests.
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  testkit::EnvGuard env_;
};

TEST_F(EnviroFilePathTest, AnyPathIsReadOnceAndNeverStopsTheProgram) {
  const std::string lines = "QFE_FIRST=one\r\nfilesys.bufsize=8192\r\n";
  std::filesystem::create_directories(Path("conf"));
  std::filesystem::create_directories(Path("adir"));
  std::ofstream(Path("rel.env"), std::ios::binary) << lines;
  std::ofstream(Path("conf/q.env"), std::ios::binary) << lines;
  std::ofstream(Path("locked.env"), std::ios::binary) << lines;
  // A file naming itself, and then another file, under ZQENVIRO is still read just once; those
  // entries do not override ZQENVIRO from the environment.
  std::ofstream(Path("self.env"), std::ios::binary)
      << "ZQENVIRO=self.env\r\nZQENVIRO=other.env\r\n" + lines;
  // Captured before any case, so cases that read nothing can be compared with the untouched
  // default.
  const int64_t default_bufsize = TunableTable::Value(kTunFilesysBufsize);

  struct Case {
    const char *name;
    std::string zqenviro;
    bool read;                      // its lines are applied
    const char *unreadable_suffix;  // opening paths ending so fails
  };
  const Case kCases[] = {
      {"relative", "rel.env", true, nullptr},
      {"relative in a directory", "conf/../conf/q.env", true, nullptr},
      {"absolute", Path("rel.env"), true, nullptr},
      {"missing", "nosuch.env", false, nullptr},
      {"a directory", "adir", false, nullptr},
      {"unreadable", "locked.env", false, "locked.env"},
      {"naming itself", "self.env", true, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The snapshot lives for one iteration, so a bufsize set by one case does not carry into the
    // next.
    TunableSnapshot tunables;
    InstallEnviroFileReader();  // forgets what an earlier case read
    platform::ClearNativeFaults();
    if (c.unreadable_suffix) {
      // Opens of paths ending in locked.env fail with EACCES, so the file exists but cannot be
      // opened; the store must still be built.
      platform::ArmNativeFault(platform::NativeOp::kOpen, EACCES, -1,
                               c.unreadable_suffix);
    }
    setenv("ZQENVIRO", c.zqenviro.c_str(), 1);
    {
      SettingsStore store;
      EXPECT_EQ(store.Value("QFE_FIRST") != nullptr, c.read);
      // ZQENVIRO itself always comes from the environment, whatever the file says.
      EXPECT_STREQ(store.Value("ZQENVIRO"), c.zqenviro.c_str());
      EXPECT_EQ(TunableTable::Value(kTunFilesysBufsize),
                c.read ? 8192 : default_bufsize);
    }

    // The program sets a tunable of its own; relative paths and new stores
    // from now on neither read the file again nor put the file's value back.
    TunableTable::SetFromText("filesys.bufsize=4096");
    platform::ClearNativeFaults();
    // Fifty text files given relative paths, plus a new store, must cause no native open or read.
    // Together with bufsize staying 4096, this shows the file is neither read nor applied again.
    for (int i = 0; i < 50; ++i) {
      std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeText));
      file->SetPath(StrPtr("some/relative/name"));
    }
    SettingsStore later;
    EXPECT_EQ(later.Value("QFE_FIRST") != nullptr, c.read);
    EXPECT_EQ(platform::NativeCallCount(platform::NativeOp::kOpen), 0);
    EXPECT_EQ(platform::NativeCallCount(platform::NativeOp::kRead), 0);
    EXPECT_EQ(TunableTable::Value(kTunFilesysBufsize), 4096);
  }
}

// The directory that a relative path was taken against stays the file's
// directory after the program changes its own.
TEST_F(EnviroFilePathTest, RelativePathIsTakenWhenFirstNeeded) {
  std::ofstream(Path("rel.env"), std::ios::binary) << "QFE_FIRST=here\r\n";
  std::filesystem::create_directories(Path("elsewhere"));
  setenv("ZQENVIRO", "rel.env", 1);
  InstallEnviroFileReader();
  SettingsStore store;
  EXPECT_STREQ(store.Value("QFE_FIRST"), "here");
  // The recorded path is the canonical absolute form of the relative name.
  EXPECT_EQ(std::string(store.Lookup("QFE_FIRST")->enviro_path.Text()),
            std::filesystem::canonical(Path("rel.env")).string());
  // No rel.env exists under elsewhere, so "here" can only come from the path taken before the
  // directory changed.
  ASSERT_EQ(0, chdir(Path("elsewhere").c_str()));
  SettingsStore after_chdir;
  EXPECT_STREQ(after_chdir.Value("QFE_FIRST"), "here");
}

}  // namespace
