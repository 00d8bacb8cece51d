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

#include "foundation/settingsstore.h"
#include "foundation/tunabletable.h"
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
  std::ofstream(path, std::ios::binary) << "a=1\r\nb=2\rc\n\r\nlast";
  EnviroFile reader;
  std::vector<StrBuf> lines;
  ASSERT_TRUE(reader.ReadLines(StrPtr(path.c_str()), 0, &lines));
  std::vector<std::string> got;
  for (const StrBuf &line : lines) got.emplace_back(line.Text(), line.Length());
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2\rc", "", "last"}));
}

}  // namespace
