/*
 * Tests the configuration and housekeeping upgrade steps, each run by name through the data
 * manager's upgrade runner on a server root whose tables are written before it opens. Each test
 * compares table rows, read back as space-joined columns, and files in the root with what the step
 * should leave. Most tests also check the db.upgrades row: state 3 for a completed step, or 5 with
 * the error text for a failed one. Helpers build an old-format tiny.db by hand, read it with the
 * current layout, place ldap spec files and lock files, and put rows into the shared-memory
 * db.jnlack table. The last test runs a set of steps on an empty root and checks that only
 * db.upgrades gains rows.
 */
#include "upgrade/configsteps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbcursor.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/mangler.h"
#include "foundation/tunabletable.h"
#include "schema/tablelist.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/upgraderunner.h"
#include "tests/server/childlock.h"
#include "tests/server/serverroot.h"
#include "tests/support/rootkit.h"
#include "tests/support/testkit.h"

namespace configsteps_test {

using testkit::Str;
using testkit::Text;

// A server root opened as a database root, with the environment and locks
// the upgrade runner is given.
class ConfigStepsTest : public testing::Test {
 protected:
  // Closes the root after each test, also when a test failed partway.
  void TearDown() override { root_.Close(); }

  RootBuilder &Builder() { return root_.Builder(); }
  std::string Path(const std::string &name) { return root_.Dir() + "/" + name; }
  // A fatal failure while opening returns from Open and marks the test failed; the calling test
  // itself keeps running.
  void Open() { ASSERT_NO_FATAL_FAILURE(root_.Open()); }

  // Runs the step called name, returning what it printed.
  std::string Run(const std::string &name, Error *e) {
    testing::internal::CaptureStdout();
    root_.Dm()->RunUpgrade(&env_, &locks_, StrPtr(name.c_str()), e);
    return testing::internal::GetCapturedStdout();
  }

  // The db.upgrades rows: "seq name state info".
  std::vector<std::string> Upgrades() {
    return root_.Rows("db.upgrades", {"UPseq", "UPname", "UPstate", "UPinfo"});
  }

  // Puts db.config rows (section, name, value) before the root is opened.
  void PutConfig(const std::vector<std::vector<std::string>> &rows) {
    // Each inner vector must hold at least three strings: section, name and value.
    for (const auto &r : rows) {
      ASSERT_TRUE(Builder().Put(
          "db.config",
          {{"CFsname", r[0]}, {"CFname", r[1]}, {"CFvalue", r[2]}}));
    }
  }

  std::vector<std::string> Rows(const std::string &table,
                                const std::vector<std::string> &columns) {
    return root_.Rows(table, columns);
  }

  ServerRoot root_;
  ServerEnvironment env_;
  ServerLocks locks_{&env_};
};

// --- Users and configuration ---

std::string Unscramble(const std::string &hex, const std::string &key) {
  // Undoes the scrambling of hex under key through the Mangler, so a stored password can be
  // compared with the digest it hides.
  StrBuf out;
  Error e;
  Mangler().TransformBlock(StrPtr(hex.c_str()), StrPtr(key.c_str()), &out, 1,
                           true, &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  return Str(out);
}

// True for exactly 32 characters, all of them uppercase hex digits.
bool IsUpperHex32(const std::string &s) {
  return s.size() == 32 &&
         s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST_F(ConfigStepsTest, ManglePasswordsDigestsAndScramblesUnderTheUserName) {
  // Already shaped like a stored digest, so the step must only scramble it.
  const std::string kDigest = "D41D8CD98F00B204E9800998ECF8427E";
  // bob's asterisks and dave's empty password must come through unchanged.
  for (const auto &[user, password] :
       std::vector<std::pair<std::string, std::string>>{{"alice", "secret"},
                                                        {"bob", "******"},
                                                        {"carol", kDigest},
                                                        {"dave", ""}}) {
    ASSERT_TRUE(Builder().Put("db.user", {{"USuser", user},
                                          {"USpassword", password},
                                          {"USemail", user + "@x"}}));
  }
  Open();

  Error e;
  std::string printed, errors, trace;
  {
    // Raises the server and db debug levels so the rows are traced. That shows the passwords are
    // masked, not merely left untraced.
    testkit::DebugLevelGuard server(kDebugServer, 5);
    testkit::TraceCapture capture(kDebugDb, 5);
    testing::internal::CaptureStderr();
    printed = Run("ManglePasswords", &e);
    errors = testing::internal::GetCapturedStderr();
    trace = capture.text();
  }
  EXPECT_EQ("", Text(e));
  EXPECT_EQ("2003.2: upgrading db.user.\n", printed);
  // The rows were traced, their passwords masked.
  EXPECT_NE(std::string::npos,
            trace.find("dbput db.user: \ttotal 216 addRec\n"
                       "@alice@ @alice@@x@ @@ 0 0 @@ @******@"))
      << trace;

  std::map<std::string, std::string> stored;
  // Splits each row at its first blank into the user and the stored password.
  for (const std::string &row : Rows("db.user", {"USuser", "USpassword"})) {
    const size_t blank = row.find(' ');
    stored[row.substr(0, blank)] = row.substr(blank + 1);
  }
  ASSERT_EQ(4u, stored.size());
  EXPECT_TRUE(IsUpperHex32(stored["alice"])) << stored["alice"];
  // MD5 of "secret".
  EXPECT_EQ("5EF50BDFAEBA5BE9DABDC9804099A663",
            Unscramble(stored["alice"], "alice"));
  // Already a digest: scrambled, not digested again.
  EXPECT_TRUE(IsUpperHex32(stored["carol"])) << stored["carol"];
  // The stored value differs from the input, so carol's digest was scrambled.
  EXPECT_NE(kDigest, stored["carol"]);
  EXPECT_EQ(kDigest, Unscramble(stored["carol"], "carol"));
  EXPECT_EQ("******", stored["bob"]);
  EXPECT_EQ("", stored["dave"]);
  // The other columns came through.
  EXPECT_EQ(std::vector<std::string>({"alice@x", "bob@x", "carol@x", "dave@x"}),
            Rows("db.user", {"USemail"}));

  // Neither the clear password, its digest, nor the stored scrambled values may appear in stdout,
  // stderr or the trace.
  for (const std::string &secret :
       {std::string("secret"), std::string("5EF50BDFAEBA5BE9DABDC9804099A663"),
        kDigest, stored["alice"], stored["carol"]}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(std::string::npos, printed.find(secret));
    EXPECT_EQ(std::string::npos, errors.find(secret));
    EXPECT_EQ(std::string::npos, trace.find(secret));
  }
}

TEST_F(ConfigStepsTest, AddConfigMovesTheConfigurableCounters) {
  // Only security becomes a configurable; change stays a counter.
  ASSERT_TRUE(
      Builder().Put("db.counters", {{"COname", "security"}, {"COvalue", "3"}}));
  ASSERT_TRUE(
      Builder().Put("db.counters", {{"COname", "change"}, {"COvalue", "12"}}));
  Open();
  Error e;
  EXPECT_EQ("2010.2: adding db.config.\n", Run("AddConfig", &e));
  EXPECT_EQ("", Text(e));

  EXPECT_EQ(std::vector<std::string>{"any security 3"},
            Rows("db.config", {"CFsname", "CFname", "CFvalue"}));
  EXPECT_EQ(std::vector<std::string>{"change 12"},
            Rows("db.counters", {"COname", "COvalue"}));
  // The history row holds count 0, NoServerId because env_ has no server id, the step's user
  // zqd-ux, the old value unset, the new value 3, and an empty comment.
  EXPECT_EQ(
      std::vector<std::string>{"any security 0 NoServerId zqd-ux unset 3 "},
      Rows("db.configh", {"CXsname", "CXname", "CXcount", "CXserver", "CXuser",
                          "CXovalue", "CXnvalue", "CXcomment"}));
  const std::vector<std::string> dates = Rows("db.configh", {"CXdate"});
  ASSERT_EQ(1u, dates.size());
  // The date column must be filled in.
  EXPECT_NE("0", dates[0]);
  EXPECT_EQ(std::vector<std::string>{"21 AddConfig 3 "}, Upgrades());
}

TEST_F(ConfigStepsTest, AddConfigNamesTheServerInTheHistory) {
  for (const char *name : {"monitor", "unicode", "minClient"}) {
    ASSERT_TRUE(
        Builder().Put("db.counters", {{"COname", name}, {"COvalue", "1"}}));
  }
  Open();
  // Set after opening and before the run, so the history rows name this server.
  env_.server_id = "srv1";
  Error e;
  Run("AddConfig", &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(std::vector<std::string>(
                {"any minClient 1", "any monitor 1", "any unicode 1"}),
            Rows("db.config", {"CFsname", "CFname", "CFvalue"}));
  // All three counters move, so db.counters is left empty.
  EXPECT_TRUE(Rows("db.counters", {"COname"}).empty());
  EXPECT_EQ(std::vector<std::string>(
                {"minClient srv1", "monitor srv1", "unicode srv1"}),
            Rows("db.configh", {"CXname", "CXserver"}));
}

TEST_F(ConfigStepsTest, IncreaseSecurityRaisesOnlySectionsBelowFour) {
  // Security values below 4 rise to 4; srv1 at 4 and srv2 at 6 stay as they are.
  ASSERT_NO_FATAL_FAILURE(PutConfig({
      {"any", "security", "2"},
      {"any", "configurationVersion", "5"},
      {"srv1", "security", "4"},
      {"srv2", "security", "6"},
      {"srv3", "monitor", "1"},
      {"srv1", "configurationVersion", "2"},
  }));
  Open();
  Error e;
  EXPECT_EQ("2026.1: Increase the security level to 4.\n",
            Run("IncreaseSecurityLevel2026.1", &e));
  EXPECT_EQ("", Text(e));

  // Raising any's security also bumps any's configurationVersion from 5 to 6, while srv1's
  // configurationVersion stays at 2.
  EXPECT_EQ(std::vector<std::string>({
                "any configurationVersion 6",
                "any security 4",
                "srv1 configurationVersion 2",
                "srv1 security 4",
                "srv2 security 6",
                "srv3 monitor 1",
            }),
            Rows("db.config", {"CFsname", "CFname", "CFvalue"}));
  // One history row for the one security value changed: old 2, new 4.
  EXPECT_EQ(std::vector<std::string>{"any security 2 4 zqd-xu "
                                     "Security increased by 2026.1 upgrade"},
            Rows("db.configh", {"CXsname", "CXname", "CXovalue", "CXnvalue",
                                "CXuser", "CXcomment"}));
  EXPECT_EQ(std::vector<std::string>{"59 IncreaseSecurityLevel2026.1 3 "},
            Upgrades());
}

TEST_F(ConfigStepsTest, ConfigurationVersionSectionsLoseTheirBlanks) {
  // Blanks in a section name become underscores, so "a b c" becomes "a_b_c", but only in
  // configurationVersion rows.
  ASSERT_NO_FATAL_FAILURE(PutConfig({
      {"my srv", "configurationVersion", "7"},
      {"any", "configurationVersion", "3"},
      {"my srv", "monitor", "1"},
      {"a b c", "configurationVersion", "2"},
  }));
  Open();
  Error e;
  EXPECT_EQ("2019.2: Correct configurationVersion server names\n",
            Run("CorrectConfigurableServerNames", &e));
  EXPECT_EQ("", Text(e));
  // Only the configurationVersion rows move.
  EXPECT_EQ(std::vector<std::string>({
                "a_b_c configurationVersion 2",
                "any configurationVersion 3",
                "my srv monitor 1",
                "my_srv configurationVersion 7",
            }),
            Rows("db.config", {"CFsname", "CFname", "CFvalue"}));
  // The renames leave no history rows.
  EXPECT_TRUE(Rows("db.configh", {"CXname"}).empty());
}

// --- Templates and servers ---

TEST_F(ConfigStepsTest, SplitTemplateMovesShelvedAndWorkspaceTemplates) {
  struct Template {
    const char *name;
    const char *change;
  };
  // A shelf prefix, a workspace suffix, a plain template, and a prefix that is no number.
  const Template kTemplates[] = {
      {"//1234//s/dev", "10"},
      {"//s/dev@ws1", "11"},
      {"//s/main", "12"},
      {"//default//s/x", "13"},
  };
  for (const Template &t : kTemplates) {
    ASSERT_TRUE(Builder().Put("db.template", {{"TVname", t.name},
                                              {"TVchange", t.change},
                                              {"TVseq", "0"},
                                              {"TVparent", "//s/main"},
                                              {"TVtype", "2"},
                                              {"TVpath", "1"},
                                              {"TVvfile", "a/..."},
                                              {"TVdfile", "//s/dev/a/..."},
                                              {"TVcmap", "4"}}));
  }
  Open();
  Error e;
  EXPECT_EQ("2016.1: create db.templatesx and db.templatewx.\n",
            Run("SplitTemplate", &e));
  EXPECT_EQ("", Text(e));

  // Columns copied from each db.template row into both new tables. The trailing 0, the empty user
  // and the final 0 are TSochange, TSuser and TSaction.
  const std::string copied = " //s/main 2 1 a/... //s/dev/a/... 4 ";
  // //1234//s/dev gives shelf 1234 and name //s/dev, and its TVchange of 10 lands in TSwchange.
  EXPECT_EQ(std::vector<std::string>{"1234 //s/dev 0 10" + copied + "0  0"},
            Rows("db.templatesx",
                 {"TSshelf", "TSname", "TSseq", "TSwchange", "TSparent",
                  "TStype", "TSpath", "TSvfile", "TSdfile", "TScmap",
                  "TSochange", "TSuser", "TSaction"}));
  // //s/dev@ws1 gives client ws1 and name //s/dev.
  EXPECT_EQ(std::vector<std::string>{"ws1 //s/dev 0 11" + copied + "0  0"},
            Rows("db.templatewx",
                 {"TWclient", "TWname", "TWseq", "TWwchange", "TWparent",
                  "TWtype", "TWpath", "TWvfile", "TWdfile", "TWcmap",
                  "TWochange", "TWuser", "TWaction"}));
  // Moved rows leave db.template. //default//s/x, whose prefix is no number, stays with //s/main.
  EXPECT_EQ(std::vector<std::string>({"//default//s/x 13", "//s/main 12"}),
            Rows("db.template", {"TVname", "TVchange"}));
}

TEST_F(ConfigStepsTest, SplitTemplateStopsAtAClientNameItRefuses) {
  ASSERT_TRUE(Builder().Put("db.template",
                            {{"TVname", "//s/dev@a#b"}, {"TVchange", "10"}}));
  Open();
  Error e;
  Run("SplitTemplate", &e);
  // The client part a#b holds a revision character, so the step fails before moving anything.
  const std::string message = "Revision chars (@, #) not allowed in 'a#b'.";
  EXPECT_EQ(message, Text(e));
  EXPECT_EQ(std::vector<std::string>{"24 SplitTemplate 5 " + message},
            Upgrades());
  EXPECT_EQ(std::vector<std::string>{"//s/dev@a#b"},
            Rows("db.template", {"TVname"}));
  EXPECT_TRUE(Rows("db.templatewx", {"TWname"}).empty());
}

// Table number handed to GetDb for db.jnlack; the rows put through it are read back under that
// name.
constexpr int kJnlackTable = 113;

// Puts a db.jnlack row through the open root: the table lives in shared
// memory, never in its file.
void PutJnlack(DataManager *dm, const std::string &id,
               const std::string &services) {
  DbTableLocker locker(dm->TableSet());
  DbTable *table = locker.GetDb(kJnlackTable, DbTable::kWrite);
  Error e;
  ASSERT_TRUE(table && locker.LockAll(&e)) << Text(e);
  // The row is built from the table's own layout and filled one attribute at a time by parsing
  // text.
  const DbRecord &layout = *table->RecordIo();
  char *row = layout.NewRow();
  EXPECT_EQ("",
            rootkit::ScanValue(*DbRecordDb::FindAttr(layout, "JAid"), id, row));
  EXPECT_EQ("", rootkit::ScanValue(*DbRecordDb::FindAttr(layout, "JAservices"),
                                   services, row));
  table->Put(row, &e);
  layout.FreeRow(row);
  EXPECT_EQ("", Text(e));
}

TEST_F(ConfigStepsTest, UpdateServerTypesDropsRemoteAuthFromTwoSets) {
  const char *const kServers[][2] = {{"commit", "12035"},
                                     {"master", "28419"},
                                     {"plain", "11523"},
                                     {"std", "2307"}};
  for (const auto &s : kServers) {
    ASSERT_TRUE(
        Builder().Put("db.server", {{"SVid", s[0]}, {"SVservices", s[1]}}));
  }
  Open();
  for (const auto &s : kServers) {
    // db.server rows were written before the root opened; db.jnlack rows can only go in
    // afterwards, through the open root.
    ASSERT_NO_FATAL_FAILURE(PutJnlack(root_.Dm(), s[0], s[1]));
  }
  Error e;
  EXPECT_EQ("2025.1: Update server types in db.server.\n",
            Run("UpdateServerTypes2025.1", &e));
  EXPECT_EQ("", Text(e));
  // commit and master each lose 512 from their services value (12035 to 11523, and 28419 to
  // 27907); plain and std are unchanged.
  const std::vector<std::string> want = {"commit 11523", "master 27907",
                                         "plain 11523", "std 2307"};
  EXPECT_EQ(want, Rows("db.server", {"SVid", "SVservices"}));
  // The shared-memory copy in db.jnlack changes the same way.
  EXPECT_EQ(want, Rows("db.jnlack", {"JAid", "JAservices"}));
}

// --- Files in the root ---

// "tiny.db" as older servers wrote it, made here from its description.
struct OldTinyLayout {
  // Both columns use the key type. io points at columns and db points at io, so the three members
  // must stay in this declaration order.
  DbAttr columns[2] = {
      {"DBkey", DbvTypeKey::Instance(), 1, 0, 0},
      {"DBvalue", DbvTypeKey::Instance(), 1, 0, 0},
  };
  DbRecordIo io{2, 2, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb db{&io, 48, "DBkey", 1, 0};
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Describes a standalone table file at path, with the given layouts and no journal.
DbTableDesc TinyDesc(const std::string &path, DbRecordDb *db, DbRecordIo *io) {
  return {path.c_str(), db,      io, 0, 0, kDbTableNoJournal, 0, 0,
          nullptr,      nullptr, 0};
}

// Writes rows into path under the given layout: open, write lock, one put per pair, then unlock.
// Errors are checked once at the end.
void WriteTiny(const std::string &path, DbRecordDb *db, DbRecordIo *io,
               const KeyValues &rows) {
  const DbTableDesc desc = TinyDesc(path, db, io);
  DbTable table(&desc, nullptr, StrPtr());
  Error e;
  table.Open(0, &e);
  table.Lock(DbTable::kWrite, 0, &e);
  char *row = io->NewRow();
  for (const auto &[key, value] : rows) {
    DbvTypeOctets::Buf(row + io->Attr(0).offset)->Set(key.c_str());
    DbvTypeOctets::Buf(row + io->Attr(1).offset)->Set(value.c_str());
    table.Put(row, &e);
  }
  io->FreeRow(row);
  table.Lock(DbTable::kUnlocked, 0, &e);
  ASSERT_EQ("", Text(e));
}

// Reads every row back in scan order with the current key-value layout.
KeyValues ReadTiny(const std::string &path) {
  const DbTableDesc desc =
      TinyDesc(path, &DbKeyValueRecordDb, &DbKeyValueRecordIo);
  DbTable table(&desc, nullptr, StrPtr());
  Error e;
  table.Open(1, &e);
  table.Lock(DbTable::kRead, 0, &e);
  KeyValues rows;
  const DbRecordIo &io = DbKeyValueRecordIo;
  char *row = io.NewRow();
  {
    DbCursor cursor(&table);
    while (table.Scan(&cursor, row, &e)) {
      rows.emplace_back(Str(*DbvTypeOctets::Buf(row + io.Attr(0).offset)),
                        Str(*DbvTypeOctets::Buf(row + io.Attr(1).offset)));
    }
  }
  io.FreeRow(row);
  table.Lock(DbTable::kUnlocked, 0, &e);
  EXPECT_EQ("", Text(e));
  return rows;
}

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The root's entries that are no table files.
std::set<std::string> OtherFiles(const std::string &dir) {
  std::set<std::string> names;
  // Looks at the top level only, not inside subdirectories.
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    // Skips each name that starts with "db.", so tiny.db or any leftover scratch file is returned.
    if (name.rfind("db.", 0) != 0) names.insert(name);
  }
  return names;
}

TEST_F(ConfigStepsTest, FixTinyRewritesTheOldLayout) {
  OldTinyLayout old;
  const KeyValues kRows = {{"//depot/a,v/1.1", "abc"},
                           {"//depot/b,v/1.2", ""},
                           {"//depot/c,v/1.3", "a longer value, with blanks"}};
  ASSERT_NO_FATAL_FAILURE(WriteTiny(Path("tiny.db"), &old.db, &old.io, kRows));
  // Read-only before the step; afterwards the owner can write the file again.
  chmod(Path("tiny.db").c_str(), 0400);
  Open();
  Error e;
  EXPECT_EQ("2011.1: upgrading tiny.db.\n", Run("FixTiny", &e));
  EXPECT_EQ("", Text(e));
  // Read with the current layout, the rewritten file holds the same rows in the same order.
  EXPECT_EQ(kRows, ReadTiny(Path("tiny.db")));
  struct stat st;
  ASSERT_EQ(0, stat(Path("tiny.db").c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  // No scratch file is left beside tiny.db.
  EXPECT_EQ(std::set<std::string>{"tiny.db"}, OtherFiles(root_.Dir()));
  EXPECT_EQ(std::vector<std::string>{"22 FixTiny 3 "}, Upgrades());
}

TEST_F(ConfigStepsTest, FixTinyWithoutAFileMakesNone) {
  Open();
  Error e;
  Run("FixTiny", &e);
  EXPECT_EQ("", Text(e));
  // Without tiny.db the step completes and creates no file.
  EXPECT_TRUE(OtherFiles(root_.Dir()).empty());
}

TEST_F(ConfigStepsTest, FixTinyRefusesAFileItCannotRead) {
  const std::string kCorrupt =
      "Database open error on tiny.db!\nBTree is corrupt!";
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
    std::string message;
  };
  // A file already in the current layout is refused as unsupported. A junk header, or one whose
  // first four bytes are inverted, is reported as corrupt.
  const Case kCases[] = {
      {"current form",
       [](const std::string &path) {
         WriteTiny(path, &DbKeyValueRecordDb, &DbKeyValueRecordIo,
                   {{"k", "v"}});
       },
       "dbscan: tiny.db record format 0 unsupported!\n"
       "Database must be 98.1 through 2026.1 format."},
      {"damaged header",
       [](const std::string &path) {
         std::ofstream(path, std::ios::binary) << std::string(100, 'x');
       },
       kCorrupt},
      {"bytes flipped in the header",
       [](const std::string &path) {
         WriteTiny(path, &DbKeyValueRecordDb, &DbKeyValueRecordIo,
                   {{"k", "v"}});
         std::string bytes = Contents(path);
         // Inverts the first four bytes of an otherwise valid file.
         for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(~bytes[i]);
         std::ofstream(path, std::ios::binary) << bytes;
       },
       kCorrupt},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ServerRoot root;
    const std::string path = root.Dir() + "/tiny.db";
    c.make(path);
    const std::string before = Contents(path);
    // Each case gets a fresh root with the file already in place before it opens.
    root.Open();
    Error e;
    testing::internal::CaptureStdout();
    root.Dm()->RunUpgrade(&env_, &locks_, StrPtr("FixTiny"), &e);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.message, Text(e));
    EXPECT_EQ(
        std::vector<std::string>{"22 FixTiny 5 " + Text(e)},
        root.Rows("db.upgrades", {"UPseq", "UPname", "UPstate", "UPinfo"}));
    root.Close();
    // A refused file is left exactly as it was, with no extra file beside it.
    EXPECT_EQ(before, Contents(path));
    EXPECT_EQ(std::set<std::string>{"tiny.db"}, OtherFiles(root.Dir()));
  }
}

const char kLdapSpec[] =
    "Name:\t%NAME%\n"
    "Host:\tldap.example.com\n"
    "Port:\t%PORT%\n"
    "Encryption:\tnone\n"
    "BindMethod:\tsimple\n"
    "SimplePattern:\tuid=%user%\n";

void WriteLdapSpec(const std::string &dir, const std::string &name,
                   const std::string &port) {
  std::string text = kLdapSpec;
  // Both placeholders are six characters long, so a replace length of 6 covers each one exactly.
  text.replace(text.find("%NAME%"), 6, name);
  text.replace(text.find("%PORT%"), 6, port);
  std::filesystem::create_directories(dir + "/ldap");
  // The ldap directory is made accessible to its owner only.
  chmod((dir + "/ldap").c_str(), 0700);
  std::ofstream(dir + "/ldap/" + name + ".zqs") << text;
}

TEST_F(ConfigStepsTest, MoveLdapSpecsMovesTheReadableSpecs) {
  WriteLdapSpec(root_.Dir(), "corp", "389");
  WriteLdapSpec(root_.Dir(), "lab", "636");
  // Port 0: this spec is not stored in db.ldap, and its file stays.
  WriteLdapSpec(root_.Dir(), "bad", "0");
  Open();
  Error e;
  EXPECT_EQ("2015.2: move ldap specs into db.ldap\n", Run("MoveLdapSpecs", &e));
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(std::vector<std::string>({"corp 389", "lab 636"}),
            Rows("db.ldap", {"LDname", "LDport"}));
  EXPECT_FALSE(std::filesystem::exists(Path("ldap/corp.zqs")));
  EXPECT_FALSE(std::filesystem::exists(Path("ldap/lab.zqs")));
  // Only the specs the step stored are removed from the directory.
  EXPECT_TRUE(std::filesystem::exists(Path("ldap/bad.zqs")));
}

TEST_F(ConfigStepsTest, MoveLdapSpecsWithoutTheDirectoryDoesNothing) {
  Open();
  Error e;
  Run("MoveLdapSpecs", &e);
  EXPECT_EQ("", Text(e));
  EXPECT_TRUE(Rows("db.ldap", {"LDname"}).empty());
  // With nothing to move, the step still records itself as completed.
  EXPECT_EQ(std::vector<std::string>{"23 MoveLdapSpecs 3 "}, Upgrades());
}

void MakeFile(const std::string &path) {
  // Creates any missing parent directories, then a one-byte file.
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

TEST_F(ConfigStepsTest, CleanServerLocksRemovesFreeLockFilesOnly) {
  // A sibling of the root, reached from it through ../, which the step must never touch.
  const std::string outside = root_.Dir() + "_outside";
  MakeFile(outside + "/change/c1");
  MakeFile(Path("locks/change/c1"));
  MakeFile(Path("locks/meta/free"));
  Open();
  env_.server_locks_dir = "locks";

  // A child in the root holds a client lock until the step has run.
  ChildLock child;
  // The child process takes a client lock on ws1 under the locks directory and keeps it until
  // Release.
  ASSERT_TRUE(child.Hold(&env_, "clientEntity", "ws1"));
  std::vector<std::string> held;
  // Finds the lock file named ws1 that the child holds; exactly one must exist.
  for (const auto &entry :
       std::filesystem::recursive_directory_iterator(Path("locks"))) {
    if (entry.is_regular_file() && entry.path().filename() == "ws1") {
      held.push_back(entry.path());
    }
  }
  ASSERT_EQ(1u, held.size());

  struct Case {
    const char *dir;
    bool cleans;
  };
  // An empty setting and a path leading out of the root clean nothing; only "locks" cleans. The
  // cleaning case runs last, so the earlier cases still see the files.
  const Case kCases[] = {{"", false}, {"../x", false}, {"locks", true}};
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.dir);
    env_.server_locks_dir = k.dir;
    // The placeholder ../x is replaced by the real relative path to the outside directory.
    if (std::string(k.dir) == "../x") {
      env_.server_locks_dir =
          ("../" + std::filesystem::path(outside).filename().string()).c_str();
    }
    Error e;
    Run("CleanServerLocks", &e);
    EXPECT_EQ("", Text(e));
    EXPECT_TRUE(std::filesystem::exists(outside + "/change/c1"));
    EXPECT_EQ(!k.cleans, std::filesystem::exists(Path("locks/change/c1")));
    EXPECT_EQ(!k.cleans, std::filesystem::exists(Path("locks/meta/free")));
    // A lock held by another process survives every case.
    EXPECT_TRUE(std::filesystem::exists(held[0]));
  }
  EXPECT_TRUE(child.Release());
  std::filesystem::remove_all(outside);
}

// --- The steps on a fresh root ---

TEST_F(ConfigStepsTest, OnAFreshRootEveryStepCompletesAndWritesNothing) {
  // Indexes into UpgradeSteps; the same number is the step's sequence in db.upgrades.
  const int kSteps[] = {6, 21, 22, 23, 24, 34, 38, 56, 59};
  Open();
  std::vector<std::string> want;
  for (int step : kSteps) {
    const UpgradeStep &s = UpgradeSteps[step];
    SCOPED_TRACE(s.name);
    Error e;
    // Each step prints its description followed by a newline.
    EXPECT_EQ(std::string(s.description) + "\n", Run(s.name, &e));
    EXPECT_EQ("", Text(e));
    want.push_back(std::to_string(step) + " " + s.name + " 3 ");
  }
  EXPECT_EQ(want, Upgrades());
  // Closed so the builder can dump the root's tables.
  root_.Close();
  std::string dump;
  ASSERT_TRUE(Builder().Dump(&dump));
  std::set<std::string> tables;
  // Collects each table name in the dump: the text after "@" at each "@db." up to the next "@",
  // then it skips to the next line.
  for (size_t at = 0; (at = dump.find("@db.", at)) != std::string::npos;) {
    const size_t end = dump.find('@', at + 1);
    tables.insert(dump.substr(at + 1, end - at - 1));
    at = dump.find('\n', end);
  }
  // Only db.upgrades has rows, so no step wrote into any other table.
  EXPECT_EQ(std::set<std::string>{"db.upgrades"}, tables) << dump;
}

}  // namespace
