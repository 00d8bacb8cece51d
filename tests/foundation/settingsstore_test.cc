/*
 * Tests SettingsStore lookups against a fake registry and an in-memory enviro-file reader, both
 * installed by the fixture and restored when it ends. A lookup tries the environment, then the
 * enviro file named by ZQENVIRO, then the user registry key, then the machine key; a service key
 * in use comes ahead of all of them. Answers are cached per store until SetCharSet, names compare
 * as CaseMode says, and values expand $home and $configdir. The enviro file is read once per
 * installed reader, so tests reinstall the reader to start over.
 */
#include "foundation/settingsstore.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/debug.h"
#include "foundation/tunabletable.h"
#include "platform/registry.h"
#include "tests/support/testkit.h"

namespace {

using platform::RegistryRoot;

constexpr char kUserKey[] = "software\\quillmar\\environment";
constexpr char kEnviroPath[] = "/fake/zqenviro";

// A registry that answers from a table and remembers what it was asked.
class FakeRegistry : public platform::RegistryStore {
 public:
  // One recorded call to ReadValue, so tests can check which root, key path and name were asked
  // for and whether the UTF-16 view was used.
  struct Read {
    RegistryRoot root;
    std::string path;
    std::string name;
    bool wide;
  };

  void Put(RegistryRoot root, const std::string &path, const std::string &name,
           const std::string &value) {
    values_[{root, path, name}] = value;
  }
  // Every key opens unless a test clears open_ok, which is how the service-key test makes opening
  // fail.
  bool OpenKey(RegistryRoot, const std::string &) override { return open_ok; }
  bool ReadValue(RegistryRoot root, const std::string &path,
                 const std::string &name, bool wide,
                 std::string *value) override {
    // Each read is recorded before the lookup, whether or not it finds a value.
    reads.push_back({root, path, name, wide});
    auto it = values_.find({root, path, name});
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }

  bool open_ok = true;
  std::vector<Read> reads;

 private:
  std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string>
      values_;
};

// Serves enviro files from memory.
class FakeEnviroFiles : public EnviroFileReader {
 public:
  // Records every path asked for and the character set of the last call, then appends the stored
  // lines; an unknown path returns false and leaves lines untouched.
  bool ReadLines(const StrPtr &path, int charset,
                 std::vector<StrBuf> *lines) override {
    opened.push_back(path.Text());
    last_charset = charset;
    auto it = files.find(path.Text());
    if (it == files.end()) return false;
    for (const std::string &line : it->second)
      lines->emplace_back(line.c_str());
    return true;
  }

  std::map<std::string, std::vector<std::string>> files;
  std::vector<std::string> opened;
  int last_charset = -1;
};


class SettingsStoreTest : public ::testing::Test {
 protected:
  // The guard lists every variable the tests set, so each one is put back afterwards; the case
  // mode is saved before being forced to 1, the folding mode the tests assume.
  SettingsStoreTest()
      : env_({"ZQPORT", "zqport", "ZQENVIRO", "USERPROFILE", "HOME",
              "ZQTEST_REGISTRY_PATH_T4_TEST", "QFT_VALUE", "QFT_CASE",
              "qft_case", "db"}),
        saved_case_mode_(CaseMode::Get()) {
    CaseMode::Set(1);
    previous_registry_ = platform::SetRegistryStoreForTesting(&registry_);
    previous_reader_ = SettingsStore::SetEnviroFileReader(&enviro_);
  }
  // Restores in the reverse order of the constructor, so the real registry store and reader return
  // once the fakes are dropped.
  ~SettingsStoreTest() override {
    SettingsStore::SetEnviroFileReader(previous_reader_);
    platform::SetRegistryStoreForTesting(previous_registry_);
    CaseMode::Set(saved_case_mode_);
  }

  // The file is read once per process: installing the reader again starts
  // as a new process would.
  void UseEnviroFile(std::vector<std::string> lines) {
    // Points ZQENVIRO at the fake path and stores the lines there; reinstalling the reader
    // afterwards is what makes the next store read the new lines.
    setenv("ZQENVIRO", kEnviroPath, 1);
    enviro_.files[kEnviroPath] = std::move(lines);
    SettingsStore::SetEnviroFileReader(&enviro_);
  }

  testkit::EnvGuard env_;
  TunableSnapshot tunables_;
  int saved_case_mode_;
  FakeRegistry registry_;
  FakeEnviroFiles enviro_;
  platform::RegistryStore *previous_registry_;
  EnviroFileReader *previous_reader_;
};

TEST_F(SettingsStoreTest, EachPlaceIsAskedInTurn) {
  struct Case {
    const char *label;
    const char *env;
    const char *file;
    const char *user;
    const char *machine;
    const char *want;  // null: Value gives null
    int source;
  };
  // The value from the earliest place wins; an empty environment variable still counts as found,
  // so the file and the user key are never reached and Value gives null.
  const Case kCases[] = {
      {"environment first", "e", "f", "u", "m", "e", kSettingsEnvironment},
      {"enviro file before user key", nullptr, "f", "u", "m", "f",
       kSettingsEnviroFile},
      {"user key before machine key", nullptr, nullptr, "u", "m", "u",
       kSettingsUserKey},
      {"machine key last", nullptr, nullptr, nullptr, "m", "m",
       kSettingsMachineKey},
      {"unset everywhere", nullptr, nullptr, nullptr, nullptr, nullptr,
       kSettingsUnset},
      {"an empty variable still answers", "", "f", "u", nullptr, nullptr,
       kSettingsEnvironment},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    // A fresh registry per row keeps values from earlier rows out of the lookup.
    FakeRegistry registry;
    platform::SetRegistryStoreForTesting(&registry);
    if (c.env) {
      setenv("ZQPORT", c.env, 1);
    } else {
      unsetenv("ZQPORT");
    }
    std::vector<std::string> lines = {"OTHER=1"};
    if (c.file) lines.push_back(std::string("ZQPORT=") + c.file);
    UseEnviroFile(lines);
    if (c.user)
      registry.Put(RegistryRoot::kCurrentUser, kUserKey, "ZQPORT", c.user);
    if (c.machine)
      registry.Put(RegistryRoot::kLocalMachine, kUserKey, "ZQPORT", c.machine);

    SettingsStore store;
    const SettingsEntry *entry = store.Lookup("ZQPORT");
    EXPECT_EQ(entry->source, c.source);
    const char *value = store.Value("ZQPORT");
    if (c.want) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.want);
    } else {
      EXPECT_EQ(value, nullptr);
    }
    // enviro_path names the file only when the entry came from it.
    EXPECT_EQ(entry->enviro_path.Text(),
              std::string(c.source == kSettingsEnviroFile ? kEnviroPath : ""));
  }
  // Each row's registry dies with its iteration, so the fixture's own fake is put back before the
  // test ends.
  platform::SetRegistryStoreForTesting(&registry_);
}

TEST_F(SettingsStoreTest, RegistryKeysAndTheirPaths) {
  {
    // The store is scoped so that all its reads are done before the counts are checked.
    SettingsStore store;
    EXPECT_EQ(store.Value("QFT_VALUE"), nullptr);
  }
  // The enviro-file path is asked for first (ZQENVIRO), then the name: user
  // key before machine key, both in the narrow view.
  ASSERT_EQ(registry_.reads.size(), 4u);
  EXPECT_EQ(registry_.reads[0].name, "ZQENVIRO");
  EXPECT_EQ(registry_.reads[2].root, RegistryRoot::kCurrentUser);
  EXPECT_EQ(registry_.reads[2].path, kUserKey);
  EXPECT_EQ(registry_.reads[2].name, "QFT_VALUE");
  EXPECT_FALSE(registry_.reads[2].wide);
  EXPECT_EQ(registry_.reads[3].root, RegistryRoot::kLocalMachine);
  EXPECT_EQ(registry_.reads[3].path, kUserKey);

  // The test variable moves both keys elsewhere.
  setenv("ZQTEST_REGISTRY_PATH_T4_TEST", "software\\qftest", 1);
  // Only the machine key under the new path holds the value, so finding it shows both the path
  // change and the fall-through from the empty user key.
  registry_.Put(RegistryRoot::kLocalMachine, "software\\qftest", "QFT_VALUE",
                "moved");
  SettingsStore moved;
  EXPECT_STREQ(moved.Value("QFT_VALUE"), "moved");
}

TEST_F(SettingsStoreTest, NamesCompareAsTheCaseModeSays) {
  // Only the upper-case name is set; under mode 1 the lower-case lookup folds onto it and returns
  // the same entry.
  setenv("QFT_CASE", "upper", 1);
  {
    SettingsStore store;
    EXPECT_STREQ(store.Value("qft_case"), "upper");
    EXPECT_EQ(store.Lookup("qft_case"), store.Lookup("QFT_CASE"));
  }
  // An exact match wins over a folded one.
  setenv("qft_case", "lower", 1);
  {
    SettingsStore store;
    EXPECT_STREQ(store.Value("qft_case"), "lower");
  }
  unsetenv("qft_case");
  // Mode 0 compares names exactly, so the lower-case name is unset and gets an entry of its own.
  CaseMode::Set(0);
  {
    SettingsStore store;
    EXPECT_EQ(store.Value("qft_case"), nullptr);
    EXPECT_NE(store.Lookup("qft_case"), store.Lookup("QFT_CASE"));
    EXPECT_STREQ(store.Value("QFT_CASE"), "upper");
  }
}

TEST_F(SettingsStoreTest, AnswersAreCachedUntilTheCharacterSetChanges) {
  setenv("QFT_VALUE", "first", 1);
  SettingsStore store;
  // ZQPORT is unset everywhere here, and that answer is cached alongside QFT_VALUE.
  EXPECT_STREQ(store.Value("QFT_VALUE"), "first");
  EXPECT_EQ(store.Value("ZQPORT"), nullptr);
  const size_t reads = registry_.reads.size();

  setenv("QFT_VALUE", "second", 1);
  registry_.Put(RegistryRoot::kCurrentUser, kUserKey, "ZQPORT", "1666");
  EXPECT_STREQ(store.Value("QFT_VALUE"), "first");
  EXPECT_EQ(store.Value("ZQPORT"), nullptr);  // unset is cached too
  // An unchanged read count shows that neither lookup reached the registry again.
  EXPECT_EQ(registry_.reads.size(), reads);

  // Changing the character set drops the cache, so both names are looked up afresh and see the new
  // environment and registry values.
  store.SetCharSet(1);
  EXPECT_EQ(store.CharSet(), 1);
  EXPECT_STREQ(store.Value("QFT_VALUE"), "second");
  EXPECT_STREQ(store.Value("ZQPORT"), "1666");
  // A Unicode set reads the registry through the UTF-16 interface.
  ASSERT_GT(registry_.reads.size(), reads);
  EXPECT_TRUE(registry_.reads.back().wide);
}

TEST_F(SettingsStoreTest, EnviroFileLines) {
  // USERPROFILE ends in a slash that $home expansion drops, so "$home\\x" becomes "/users/u\\x".
  setenv("USERPROFILE", "/users/u/", 1);
  UseEnviroFile({
      "QFT_A=one  ",
      "a line without equals",
      "QFT_A=two",
      "db=3",
      "QFT_H=$home\\x",
      "QFT_C=$configdir/c",
      "=nameless",
  });
  SettingsStore store;
  // $configdir expands to the directory of this config path, "/etc/qf", so the path is set before
  // the first Value.
  store.SetConfigFilePath("/etc/qf/app.cfg");
  // Trailing blanks are trimmed, the line without '=' is skipped, and the first QFT_A line wins
  // over the later "two".
  EXPECT_STREQ(store.Value("QFT_A"), "one");
  EXPECT_EQ(store.Lookup("QFT_A")->source, kSettingsEnviroFile);
  EXPECT_STREQ(store.Value("db"), "3");
  // Reading the file also applied db=3 as the db debug level.
  EXPECT_EQ(DebugLevel(kDebugDb), 3);
  EXPECT_STREQ(store.Value("QFT_H"), "/users/u\\x");
  EXPECT_STREQ(store.Value("QFT_C"), "/etc/qf/c");
  ASSERT_EQ(enviro_.opened.size(), 1u);
  EXPECT_EQ(enviro_.opened[0], kEnviroPath);
  // The file was opened once, in character set 0, for all these lookups.
  EXPECT_EQ(enviro_.last_charset, 0);

  // The file is read again (in the new set) once the cache is dropped.
  store.SetCharSet(1);
  EXPECT_STREQ(store.Value("QFT_A"), "one");
  EXPECT_EQ(enviro_.opened.size(), 2u);
  EXPECT_EQ(enviro_.last_charset, 1);
}

TEST_F(SettingsStoreTest, HomeIsExpandedExceptInTheHomeSettings) {
  setenv("USERPROFILE", "/users/u/", 1);
  // Every $home in a value is replaced, twice here.
  setenv("QFT_VALUE", "$home/a:$home/b", 1);
  setenv("HOME", "$home/h", 1);
  SettingsStore store;
  EXPECT_STREQ(store.Value("QFT_VALUE"), "/users/u/a:/users/u/b");
  // HOME and USERPROFILE themselves stay unexpanded.
  EXPECT_STREQ(store.Value("HOME"), "$home/h");
  EXPECT_STREQ(store.Value("USERPROFILE"), "/users/u/");
}

TEST_F(SettingsStoreTest, HomeDirFallsBackToHomeThenThePasswordDatabase) {
  StrBuf home;
  // A trailing slash on HOME is dropped.
  setenv("HOME", "/h/", 1);
  {
    SettingsStore store;
    EXPECT_TRUE(store.HomeDir(&home));
    EXPECT_STREQ(home.Text(), "/h");
  }
  unsetenv("HOME");
  // With HOME unset, the home directory comes from the current user's password entry, compared
  // here with its trailing slash removed; an empty entry makes HomeDir return false.
  struct passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string want = pw->pw_dir;
  if (!want.empty() && want.back() == '/') want.pop_back();
  SettingsStore store;
  EXPECT_EQ(store.HomeDir(&home), !want.empty());
  EXPECT_EQ(home.Text(), want);
}

// A reader that needs the settings itself (as a file layer asking for the
// current directory does) sees no enviro file meanwhile; the file is read
// once however many stores are made, and its tunables are set only then.
TEST_F(SettingsStoreTest, EnviroFileIsReadOncePerProcess) {
  // Builds a nested store before serving the file; it must find no QFT_A, because the outer
  // store's file read is still under way.
  class AskingReader : public FakeEnviroFiles {
   public:
    bool ReadLines(const StrPtr &path, int charset,
                   std::vector<StrBuf> *lines) override {
      SettingsStore inner;
      inner_value = inner.Value("QFT_A") ? inner.Value("QFT_A") : "(none)";
      return FakeEnviroFiles::ReadLines(path, charset, lines);
    }
    std::string inner_value;
  };
  AskingReader reader;
  // Relative: the inner store would take it against the directory again.
  char cwd[4096];
  // The relative ZQENVIRO value is expected under the current directory, so the fake file is
  // stored under the absolute path.
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  reader.files[std::string(cwd) + "/qft.env"] = {"QFT_A=one", "db=3"};
  setenv("ZQENVIRO", "qft.env", 1);
  SettingsStore::SetEnviroFileReader(&reader);
  {
    SettingsStore store;
    EXPECT_STREQ(store.Value("QFT_A"), "one");
  }
  EXPECT_EQ(reader.inner_value, "(none)");
  EXPECT_EQ(DebugLevel(kDebugDb), 3);
  // Overwriting the db level after the first read shows that later stores never reapply the file's
  // tunables.
  TunableTable::SetFromText("db=1");
  for (int i = 0; i < 20; ++i) {
    SettingsStore store;
    EXPECT_STREQ(store.Value("QFT_A"), "one");
  }
  // Twenty-one stores were made and the file was opened once.
  EXPECT_EQ(reader.opened.size(), 1u);
  EXPECT_EQ(DebugLevel(kDebugDb), 1);
  // The local reader is about to go out of scope, so the fixture's reader is reinstalled.
  SettingsStore::SetEnviroFileReader(&enviro_);
}

TEST_F(SettingsStoreTest, VersionNamesComeFromTheSystem) {
  SettingsStore store;
  const SettingsEntry *version = store.Lookup("CurrentVersion");
  // CurrentVersion is filled from the system as major.minor digits and is reported as coming from
  // the machine key.
  EXPECT_EQ(version->source, kSettingsMachineKey);
  EXPECT_TRUE(
      std::regex_match(version->value.Text(), std::regex("[0-9]+\\.[0-9]+")))
      << version->value.Text();
  EXPECT_EQ(store.Lookup("CSDVersion")->source, kSettingsMachineKey);
  // CSDVersion counts as found in the machine key, yet its Value is null.
  EXPECT_EQ(store.Value("CSDVersion"), nullptr);
}

// The service name is process-wide, so these run in a child process.
TEST_F(SettingsStoreTest, ServiceKeyComesFirstAndStopsTheEnviroFile) {
  // The threadsafe style runs the statement in a freshly started copy of the test binary, so the
  // process-wide service name set there never reaches other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each failed check exits with its own code, so the exit status names the step that broke and
  // only 0 passes. The service key outranks the environment and leaves the enviro file unopened;
  // clearing the name keeps the key across SetCharSet; with open_ok false, asking with true gives
  // 0 while false still gives 1.
  EXPECT_EXIT(
      {
        const std::string service_key =
            "SYSTEM\\CurrentControlSet\\Services\\qfsvc\\Parameters";
        registry_.Put(RegistryRoot::kLocalMachine, service_key, "ZQPORT",
                      "svc");
        setenv("ZQPORT", "env", 1);
        UseEnviroFile({"QFT_A=file"});
        SettingsStore store;
        if (store.UseServiceKey("qfsvc", true) != 1) std::_Exit(1);
        if (std::string(SettingsStore::ServiceName()) != "qfsvc") std::_Exit(2);
        const SettingsEntry *port = store.Lookup("ZQPORT");
        if (port->source != kSettingsServiceKey ||
            std::string(port->value.Text()) != "svc")
          std::_Exit(3);
        if (store.Value("QFT_A") != nullptr || !enviro_.opened.empty())
          std::_Exit(4);
        // Forgetting the name keeps the key in use.
        if (store.UseServiceKey(nullptr, false) != 1) std::_Exit(5);
        store.SetCharSet(0);
        if (store.Lookup("ZQPORT")->source != kSettingsServiceKey)
          std::_Exit(6);
        registry_.open_ok = false;
        SettingsStore other;
        if (other.UseServiceKey("qfsvc", true) != 0) std::_Exit(7);
        if (other.UseServiceKey("qfsvc", false) != 1) std::_Exit(8);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
