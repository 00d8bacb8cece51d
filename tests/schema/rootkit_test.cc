// The root kit over the real schema: rows put through the engine come back in
// each table's key order, journal text replays into a root and dumps back
// byte for byte, and the builder and the two programs refuse bad input with a
// clear message.
#include "tests/support/rootkit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace {

using namespace std::string_literals;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The distinct table names of the pv records of a journal text.
std::set<std::string> TablesOf(const std::string &text) {
  std::set<std::string> names;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("@pv@ ", 0) != 0) continue;
    const size_t at = line.find(" @");
    const size_t end = line.find("@ ", at + 2);
    if (at != std::string::npos && end != std::string::npos) {
      names.insert(line.substr(at + 2, end - at - 2));
    }
  }
  return names;
}

// Puts the current directory and case mode back after each case, which the
// kit must leave as it found them.
class RootKitTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(cwd_, sizeof(cwd_)));
    mode_ = CaseMode::Get();
    fixed_ = CaseMode::IsFixed();
  }
  void TearDown() override {
    char now[4096];
    EXPECT_TRUE(getcwd(now, sizeof(now)));
    EXPECT_STREQ(cwd_, now) << "the kit left the current directory moved";
    EXPECT_EQ(mode_, CaseMode::Get());
    EXPECT_EQ(fixed_, CaseMode::IsFixed());
    ASSERT_EQ(0, chdir(cwd_));
    CaseMode::Set(mode_);
    CaseMode::SetFixed(fixed_);
  }

  char cwd_[4096];
  int mode_ = 0;
  bool fixed_ = false;
};

// --- Key order ---

TEST_F(RootKitTest, RowsComeBackInEachTablesKeyOrder) {
  struct Case {
    const char *table;
    std::vector<RootBuilder::Values> rows;  // put in this order
    std::vector<std::string> columns;       // read back
    std::vector<std::string> expected;      // in key order
    int case_mode = -1;
  };
  const Case kCases[] = {
      // Descending change number, beyond 31 bits too.
      {"db.change",
       {{{"CHchange", "9"}},
        {{"CHchange", "3000000000"}},
        {{"CHchange", "12"}},
        {{"CHchange", "1"}}},
       {"CHchange"},
       {"3000000000", "12", "9", "1"}},
      // File ascending, then the highest revision first.
      {"db.rev",
       {{{"REdfile", "//depot/b"}, {"RErev", "1"}},
        {{"REdfile", "//depot/a"}, {"RErev", "1"}},
        {{"REdfile", "//depot/a"}, {"RErev", "10"}},
        {{"REdfile", "//depot/a"}, {"RErev", "3"}}},
       {"REdfile", "RErev"},
       {"//depot/a 10", "//depot/a 3", "//depot/a 1", "//depot/b 1"}},
      // The same layout keyed by file alone: one row per file.
      {"db.revhx",
       {{{"REdfile", "//depot/a"}, {"RErev", "1"}},
        {{"REdfile", "//depot/a"}, {"RErev", "2"}}},
       {"REdfile", "RErev"},
       {"//depot/a 2"}},
      // A descending number leads the key.
      {"db.revcx",
       {{{"RXchange", "14"}, {"RXdfile", "//depot/b"}},
        {{"RXchange", "15"}, {"RXdfile", "//depot/z"}},
        {{"RXchange", "14"}, {"RXdfile", "//depot/a"}}},
       {"RXchange", "RXdfile"},
       {"15 //depot/z", "14 //depot/a", "14 //depot/b"}},
      {"db.desc",
       {{{"DEkey", "2"}}, {{"DEkey", "10"}}, {{"DEkey", "7"}}},
       {"DEkey"},
       {"10", "7", "2"}},
      // One layout, two keys: by job then change, or by change then job.
      {"db.fix",
       {{{"FXjob", "job2"}, {"FXchange", "5"}},
        {{"FXjob", "job1"}, {"FXchange", "4"}},
        {{"FXjob", "job1"}, {"FXchange", "5"}}},
       {"FXjob", "FXchange"},
       {"job1 5", "job1 4", "job2 5"}},
      {"db.fixrev",
       {{{"FXjob", "job2"}, {"FXchange", "5"}},
        {{"FXjob", "job1"}, {"FXchange", "4"}},
        {{"FXjob", "job1"}, {"FXchange", "5"}}},
       {"FXchange", "FXjob"},
       {"5 job1", "5 job2", "4 job1"}},
      // A descending date at the end of the key.
      {"db.topology",
       {{{"SVaddr", "a"}, {"SVid", "s"}, {"SVdate", "100"}},
        {{"SVaddr", "a"}, {"SVid", "s"}, {"SVdate", "200"}},
        {{"SVaddr", "a"}, {"SVid", "r"}, {"SVdate", "50"}}},
       {"SVid", "SVdate"},
       {"r 50", "s 200", "s 100"}},
      // A descending key text: "1.3" before "1.10" bytewise.
      {"db.archive",
       {{{"ARafile", "a,v"}, {"ARarev", "1.10"}},
        {{"ARafile", "a,v"}, {"ARarev", "1.3"}},
        {{"ARafile", "a,v"}, {"ARarev", "1.2"}}},
       {"ARarev"},
       {"1.3", "1.2", "1.10"}},
      // An archive revision compares number by number.
      {"db.storage",
       {{{"SRfile", "a,v"}, {"SRrev", "1.10"}},
        {{"SRfile", "a,v"}, {"SRrev", "1.9"}},
        {{"SRfile", "a,v"}, {"SRrev", "1.2"}}},
       {"SRrev"},
       {"1.2", "1.9", "1.10"}},
      // A descending middle column of a property key.
      {"db.property",
       {{{"PXname", "p"}, {"PXsequence", "1"}, {"PXvalue", "one"}},
        {{"PXname", "p"}, {"PXsequence", "3"}, {"PXvalue", "three"}},
        {{"PXname", "o"}, {"PXsequence", "1"}, {"PXvalue", "other"}}},
       {"PXvalue"},
       {"other", "three", "one"}},
      // Key columns compare under the root's case mode.
      {"db.user",
       {{{"USuser", "bob"}}, {{"USuser", "Carl"}}, {{"USuser", "alice"}}},
       {"USuser"},
       {"Carl", "alice", "bob"},
       0},
      {"db.user",
       {{{"USuser", "bob"}}, {{"USuser", "Carl"}}, {{"USuser", "alice"}}},
       {"USuser"},
       {"alice", "bob", "Carl"},
       1},
      // A row with the key of another replaces it.
      {"db.counters",
       {{{"COname", "change"}, {"COvalue", "1"}},
        {{"COname", "journal"}, {"COvalue", "0"}},
        {{"COname", "change"}, {"COvalue", "2"}}},
       {"COname", "COvalue"},
       {"change 2", "journal 0"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " case mode " +
                 std::to_string(c.case_mode));
    RootBuilder root(c.case_mode);
    ASSERT_TRUE(root.Ok());
    for (const RootBuilder::Values &row : c.rows) {
      ASSERT_TRUE(root.Put(c.table, row));
    }
    std::vector<std::string> rows;
    ASSERT_TRUE(root.Rows(c.table, c.columns, &rows));
    EXPECT_EQ(c.expected, rows);
  }
}

// Every storage kind reads its text back unchanged; columns not named stay
// empty or zero.
TEST_F(RootKitTest, ValuesOfEveryStorageKindReadBack) {
  RootBuilder root;
  ASSERT_TRUE(root.Put(
      "db.rev", {{"REdfile", "//depot/a b@c"},                      // key
                 {"RErev", "-2147483648"},                          // int
                 {"REaction", "255"},                               // int8
                 {"REchange", "9223372036854775807"},               // intv
                 {"REdigest", "00112233445566778899aabbccddeeff"},  // octet
                 {"REsize", "-9223372036854775807"},                // int64
                 {"REarev", "1.2.3.4"}}));                          // RCS
  std::vector<std::string> rows;
  ASSERT_TRUE(root.Rows("db.rev",
                        {"REdfile", "RErev", "REaction", "REchange", "REdigest",
                         "REsize", "REarev", "REafile", "REdate"},
                        &rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(
      "//depot/a b@c -2147483648 255 9223372036854775807 "
      "00112233445566778899AABBCCDDEEFF -9223372036854775807 1.2.3.4  0",
      rows[0]);

  const std::string bytes("\x00\xff@ \n", 5);
  ASSERT_TRUE(root.Put("db.object",
                       {{"OBsha", "00112233445566778899AABBCCDDEEFF00112233"},
                        {"OBdata", bytes}}));
  ASSERT_TRUE(root.Put("db.desc", {{"DEkey", "1"}, {"DEdesc", "a\nb @@ c"}}));
  ASSERT_TRUE(root.Rows("db.object", {"OBsha", "OBdata"}, &rows));
  EXPECT_EQ(
      std::vector<std::string>{"00112233445566778899AABBCCDDEEFF00112233 " +
                               bytes},
      rows);
  ASSERT_TRUE(root.Rows("db.desc", {"DEdesc"}, &rows));
  EXPECT_EQ(std::vector<std::string>{"a\nb @@ c"}, rows);
}

TEST_F(RootKitTest, BuilderRefusesWhatNoRowCanHold) {
  struct Case {
    const char *table;
    RootBuilder::Values values;
    const char *message;
  };
  const Case kCases[] = {
      {"db.nosuch", {}, "unknown table 'db.nosuch'"},
      {"db.rev", {{"REnosuch", "1"}}, "db.rev: unknown column 'REnosuch'"},
      {"db.rev",
       {{"RErev", "x"}},
       "db.rev column RErev (int): bad value 'x': not a decimal number "
       "within 32 bits"},
      {"db.rev",
       {{"RErev", "2147483648"}},
       "column RErev (int): bad value '2147483648'"},
      {"db.rev", {{"RErev", ""}}, "column RErev (int): bad value ''"},
      {"db.rev", {{"RErev", "1 "}}, "column RErev (int): bad value '1 '"},
      {"db.rev",
       {{"REaction", "256"}},
       "column REaction (int8): bad value '256': not a decimal number from 0 "
       "to 255"},
      {"db.rev",
       {{"REchange", "-1"}},
       "column REchange (intv): bad value '-1'"},
      {"db.rev",
       {{"REdigest", "0011"}},
       "column REdigest (octet): bad value '0011': not 32 hexadecimal "
       "digits"},
      {"db.rev",
       {{"REdigest", "0011223344556677889900112233445X"}},
       "not hexadecimal"},
      {"db.object", {{"OBsha", "00"}}, "not 40 hexadecimal digits"},
      {"db.rev",
       {{"REdfile", std::string("a\0b", 3)}},
       "column REdfile (key): bad value"},
      {"db.monitor",
       {{"MOid", "1"}},
       "db.monitor: the table keeps its pages in shared memory"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.message);
    RootBuilder root;
    const testing::AssertionResult r = root.Put(c.table, c.values);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string::npos, std::string(r.message()).find(c.message))
        << r.message();
    // Nothing of the refused row reached the root.
    std::string dump;
    ASSERT_TRUE(root.Dump(&dump));
    EXPECT_EQ("", dump);
  }
}

TEST_F(RootKitTest, BuilderRemovesItsRootUnlessKept) {
  std::string dir;
  {
    RootBuilder root;
    dir = root.Dir();
    ASSERT_TRUE(root.Put("db.counters", {{"COname", "change"}}));
    EXPECT_TRUE(std::filesystem::exists(dir + "/db.counters"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  {
    RootBuilder root;
    dir = root.Dir();
    root.Keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);
}

// A root made by the kit is a root the server's own database root opens:
// a DataManager over the table list locks every table at once, and each
// table opens (a missing one is made, a retired one left closed).
TEST_F(RootKitTest, EveryTableOfABuiltRootOpensThroughADataManager) {
  const std::string text =
      ReadFile(std::string(QF_SCHEMA_FIXTURES) + "/roundtrip.jnl");
  RootBuilder root;
  ASSERT_TRUE(root.Replay(text));
  std::vector<bool> had_file(kDbTableCount);
  for (int i = 0; i < kDbTableCount; ++i) {
    had_file[i] =
        std::filesystem::exists(root.Dir() + "/" + GetDbTableList()[i].name);
  }
  // The set rewrites a flag bit of the partitioned rows of the list.
  std::vector<uint32_t> flags;
  for (int i = 0; i < kDbTableCount; ++i) {
    flags.push_back(GetDbTableList()[i].flags);
  }
  ASSERT_EQ(0, chdir(root.Dir().c_str()));
  {
    DataManager dm(GetDbTableList(), DbTableLockOrderPtr, 0, 0, nullptr);
    DbTableLocker locker(dm.TableSet());
    for (int i = 0; i < kDbTableCount; ++i) {
      ASSERT_NE(nullptr, locker.GetDb(i, DbTable::kRead))
          << GetDbTableList()[i].name;
    }
    Error e;
    EXPECT_EQ(1, locker.LockAll(&e)) << rootkit::ErrorText(e);
    for (int i = 0; i < kDbTableCount; ++i) {
      const DbTableDesc &desc = GetDbTableList()[i];
      SCOPED_TRACE(desc.name);
      DbTable *t = dm.TableSet()->Table(i);
      ASSERT_NE(nullptr, t);
      EXPECT_EQ(had_file[i] || desc.levelRetired == 0, t->IsOpen());
      EXPECT_EQ(DbTable::kRead, dm.TableSet()->HeldLevel(i));
    }
  }
  ASSERT_EQ(0, chdir(cwd_));
  for (int i = 0; i < kDbTableCount; ++i) GetDbTableList()[i].flags = flags[i];
  // Opening the stamped files fixed the process case mode.
  CaseMode::Set(mode_);
  CaseMode::SetFixed(fixed_);
  // The tables it made hold no rows.
  std::string dump;
  ASSERT_TRUE(root.Dump(&dump));
  EXPECT_EQ(text, dump);
}

// --- The programs ---

class RootKitProgramTest : public RootKitTest {
 protected:
  e2e::ProgramResult Run(const std::string &program,
                         const std::vector<std::string> &args) {
    return e2e::RunProgramIn(work_.path(), program, args, "");
  }
  std::string Path(const std::string &name) const {
    return work_.path() + "/" + name;
  }

  e2e::TempDir work_;
};

TEST_F(RootKitProgramTest, ReplayThenDumpReproducesTheJournal) {
  const std::string fixture =
      std::string(QF_SCHEMA_FIXTURES) + "/roundtrip.jnl";
  const std::string text = ReadFile(fixture);
  ASSERT_FALSE(text.empty()) << fixture;
  EXPECT_GE(TablesOf(text).size(), 20u);

  ASSERT_TRUE(std::filesystem::create_directory(Path("root")));
  e2e::ProgramResult put = Run(QF_JNL2ROOT, {"root", fixture});
  ASSERT_EQ("", put.failure);
  EXPECT_EQ(0, put.status) << put.err;
  EXPECT_EQ("", put.err);
  e2e::ProgramResult dump = Run(QF_ROOT2JNL, {"root"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ("", dump.err);
  EXPECT_EQ(text, dump.out);

  // The builder reads the same root the same way, and replaying the journal
  // again changes nothing.
  RootBuilder copy;
  ASSERT_TRUE(copy.Replay(text));
  ASSERT_TRUE(copy.Replay(text));
  std::string again;
  ASSERT_TRUE(copy.Dump(&again));
  EXPECT_EQ(text, again);
}

// A journal of markers and records in shuffled order dumps in table and key
// order; an empty root dumps nothing.
TEST_F(RootKitProgramTest, DumpOrdersTablesAndRows) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("root")));
  e2e::ProgramResult empty = Run(QF_ROOT2JNL, {"root"});
  EXPECT_EQ(0, empty.status) << empty.err;
  EXPECT_EQ("", empty.out);

  WriteFile(Path("in.jnl"),
            "@pv@ 1 @db.desc@ 1 @one@ \n"
            "@mx@ 7 1700000000\n"
            "@pv@ 1 @db.counters@ @z@ @1@ \n"
            "@pv@ 1 @db.desc@ 2 @two@ \n"
            "@ex@ 7 1700000001\n"
            "@pv@ 1 @db.counters@ @a@ @2@ \n");
  e2e::ProgramResult put = Run(QF_JNL2ROOT, {"root", "in.jnl"});
  EXPECT_EQ(0, put.status) << put.err;
  e2e::ProgramResult dump = Run(QF_ROOT2JNL, {"root"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ(
      "@pv@ 1 @db.counters@ @a@ @2@ \n"
      "@pv@ 1 @db.counters@ @z@ @1@ \n"
      "@pv@ 1 @db.desc@ 2 @two@ \n"
      "@pv@ 1 @db.desc@ 1 @one@ \n",
      dump.out);
}

TEST_F(RootKitProgramTest, ReplayRefusesBadJournalsAndKeepsWhatWentBefore) {
  const std::string good = "@pv@ 1 @db.counters@ @kept@ @1@ \n";
  const std::string change_tail =
      " @ws1@ @bob@ 1700000000 1 @d@ @//depot/...@ @@ @@ 0 0 @@ \n";
  struct Case {
    std::string journal;  // after the good first line
    std::string message;
  };
  const Case kCases[] = {
      {"@pv@ 1 @db.nosuch@ @a@ @b@ \n", "in.jnl:2: unknown table 'db.nosuch'"},
      {"@pv@ 1 @db.counters@ @a@ \n",
       "in.jnl:2: db.counters version 1 has 2 columns, the line ends after 1"},
      {"@pv@ 1 @db.counters@ @a@\n@b@ \n",
       "in.jnl:2: db.counters version 1 has 2 columns, the line ends after 1"},
      {"@pv@ 1 @db.counters@ @a@ @b@ @c@ \n",
       "in.jnl:2: the line holds more than the 2 values of db.counters "
       "version 1"},
      {"@pv@ 7 @db.change@ x 5" + change_tail,
       "in.jnl:2: db.change column CHchange (intv): bad value: Bad number "
       "'x' in journal file at line 2!"},
      {"@pv@ 7 @db.change@ -5 5" + change_tail,
       "in.jnl:2: db.change column CHchange (intv): bad value: not a decimal "
       "number from 0 to 2^63-1"},
      // An old 31-bit column reads a negative number, not a malformed one.
      {"@pv@ 6 @db.change@ 5 5 @ws1@ @bob@ -1x 1 @d@ @//depot/...@ @@ @@ 0 0 "
       "@s@ \n",
       "in.jnl:2: db.change column CHdate (intvold): bad value: Bad number "
       "'-1x' in journal file at line 2!"},

      {"@pv@ 10 @db.rev@ @//d/a@ 1 0 0 1 0 0 0011 0 0 0 @@ @@ 0 \n",
       "in.jnl:2: db.rev column REdigest (octet): bad value: Octet stream "
       "size mismatch!"},
      {"@pv@ 1 @db.counters@ @a@b@ \n",
       "in.jnl:2: db.counters column COname (key): bad value: Bad quoting in "
       "journal file at line 2!"},
      {"@pv@ 1 @db.counters@ @a@ @b",
       "in.jnl:2: db.counters column COvalue (text): bad value: End of input "
       "in middle of word!"},
      // Keys that differ only after a NUL would become one row.
      {"@pv@ 1 @db.counters@ @k\0a@ @1@ \n"
       "@pv@ 1 @db.counters@ @k\0b@ @2@ \n"s,
       "in.jnl:2: db.counters column COname (key): bad value: NUL byte in a "
       "text in journal file at line 2!"},
      {"@pv@ 1 @db.counters@ @a@ @x\ny\0@ \n"s,
       "in.jnl:2: db.counters column COvalue (text): bad value: NUL byte in "
       "a text in journal file at line 3!"},
      {"@ex@ 1 2 3\n", "in.jnl:2: the line holds more than a marker"},
      {"@pv@ 99 @db.counters@ @a@ @b@ \n",
       "in.jnl:2: db.counters has no layout of version 99"},
      {"@rv@ 1 @db.counters@ @a@ @b@ \n",
       "in.jnl:2: 'rv' records are not replayed: only pv records are"},
      {"@zz@ 1 \n", "in.jnl:2: Bad opcode 'zz' journal record!"},
      {"@pv@\n1 @db.counters@ @a@ @b@ \n",
       "in.jnl:2: a pv record needs a version number"},
      {"@pv@ 4 @db.monitor@ 1 @u@ @f@ @a@ 0 0 @c@ @h@ @p@ @@ @@ @@ \n",
       "in.jnl:2: db.monitor: the table keeps its pages in shared memory, not "
       "in its file; no row can be put into it"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.journal);
    const std::string root = Path("root");
    std::filesystem::remove_all(root);
    ASSERT_TRUE(std::filesystem::create_directory(root));
    WriteFile(Path("in.jnl"), good + c.journal);
    e2e::ProgramResult put = Run(QF_JNL2ROOT, {"root", "in.jnl"});
    EXPECT_EQ(1, put.status);
    EXPECT_EQ("qf-jnl2root: " + c.message + "\n", put.err);
    e2e::ProgramResult dump = Run(QF_ROOT2JNL, {"root"});
    EXPECT_EQ(0, dump.status) << dump.err;
    EXPECT_EQ(good, dump.out);
  }
}

// Files of older servers can hold negative numbers in their old 31-bit
// columns, which the column type reads as 0; every other column keeps the
// strict reading (above).
TEST_F(RootKitProgramTest, ReplayReadsNegativeOldNumbersAsZero) {
  const std::string change_head = "@pv@ 6 @db.change@ 5 5 @ws1@ @bob@ ";
  const std::string change_tail = " 1 @d@ @//depot/...@ @@ @@ ";
  struct Case {
    std::string journal;
    std::string dump;
  };
  const Case kCases[] = {
      {change_head + "-1700000000" + change_tail + "-1 -2147483648 @s@ \n",
       "@pv@ 7 @db.change@ 5 5 @ws1@ @bob@ 0 1 @d@ @//depot/...@ @@ @@ 0 0 "
       "@s@ \n"},
      {change_head + "1700000000" + change_tail + "7 -9 @s@ \n",
       "@pv@ 7 @db.change@ 5 5 @ws1@ @bob@ 1700000000 1 @d@ @//depot/...@ @@ "
       "@@ 7 0 @s@ \n"},
      {"@pv@ 0 @db.desc@ -3 @text@ \n", "@pv@ 1 @db.desc@ 0 @text@ \n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.journal);
    const std::string root = Path("root");
    std::filesystem::remove_all(root);
    ASSERT_TRUE(std::filesystem::create_directory(root));
    WriteFile(Path("in.jnl"), c.journal);
    e2e::ProgramResult put = Run(QF_JNL2ROOT, {"root", "in.jnl"});
    EXPECT_EQ(0, put.status) << put.err;
    e2e::ProgramResult dump = Run(QF_ROOT2JNL, {"root"});
    EXPECT_EQ(0, dump.status) << dump.err;
    EXPECT_EQ(c.dump, dump.out);
  }
}

TEST_F(RootKitProgramTest, MissingOrDamagedRootsAreRefused) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("root")));
  WriteFile(Path("in.jnl"), "@pv@ 1 @db.counters@ @a@ @1@ \n");
  ASSERT_TRUE(std::filesystem::create_directory(Path("damaged")));
  WriteFile(Path("damaged/db.rev"), std::string(5000, 'x'));
  struct Case {
    bool replay;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case kCases[] = {
      {true,
       {"nosuch", "in.jnl"},
       1,
       "qf-jnl2root: root nosuch: No such file or directory\n"},
      {true,
       {"in.jnl", "in.jnl"},
       1,
       "qf-jnl2root: root in.jnl: not a directory\n"},
      {true,
       {"root", "nosuch.jnl"},
       1,
       "qf-jnl2root: nosuch.jnl: No such file or directory\n"},
      {true, {"root"}, 2, "usage: qf-jnl2root [-C n] DIR FILE\n"},
      {true, {"-C", "3", "root", "in.jnl"}, 2,
       "usage: qf-jnl2root [-C n] DIR FILE\n"},
      {true, {"-C", "root", "in.jnl"}, 2,
       "usage: qf-jnl2root [-C n] DIR FILE\n"},
      {false,
       {"nosuch"},
       1,
       "qf-root2jnl: root nosuch: No such file or directory\n"},
      {false, {"in.jnl"}, 1, "qf-root2jnl: root in.jnl: not a directory\n"},
      {false,
       {"damaged"},
       1,
       "qf-root2jnl: db.rev: Database open error on db.rev!\n"
       "BTree is corrupt!\n"},
      {false, {}, 2, "usage: qf-root2jnl DIR\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.message);
    e2e::ProgramResult r = Run(c.replay ? QF_JNL2ROOT : QF_ROOT2JNL, c.args);
    ASSERT_EQ("", r.failure);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.message, r.err);
    EXPECT_EQ("", r.out);
  }
  // The dump made no table file in the root it read.
  EXPECT_TRUE(std::filesystem::is_empty(Path("root")));
}

// -C n makes the root's tables in case mode n: two client names that differ
// only in case are two rows in modes 0 and 2 (ordered exactly, or folded
// with the exact order as tie-break) and one key, the later row, in mode 1;
// the dump reads each root back in its own mode.
TEST_F(RootKitProgramTest, ReplayMakesRootsOfEachCaseMode) {
  const std::string domain_tail =
      " 99 @@ @@ @@ @@ @u@ 0 0 0 @@ @@ @@ 0 \n";
  WriteFile(Path("in.jnl"), "@pv@ 8 @db.domain@ @ws@" + domain_tail +
                                "@pv@ 8 @db.domain@ @WS@" + domain_tail +
                                "@pv@ 8 @db.domain@ @Wa@" + domain_tail);
  struct Case {
    std::string mode;
    std::string names;  // the dumped rows' names in order
  };
  const Case kCases[] = {
      {"0", "WS Wa ws "},
      {"1", "Wa WS "},
      {"2", "Wa WS ws "},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    const std::string root = Path("root" + c.mode);
    ASSERT_TRUE(std::filesystem::create_directory(root));
    e2e::ProgramResult put = Run(QF_JNL2ROOT, {"-C", c.mode, root, "in.jnl"});
    EXPECT_EQ(0, put.status) << put.err;
    e2e::ProgramResult dump = Run(QF_ROOT2JNL, {root});
    EXPECT_EQ(0, dump.status) << dump.err;
    std::string names;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("@db.domain@ @");
      if (at != std::string::npos) {
        names += line.substr(at + 13, line.find('@', at + 13) - at - 13) + " ";
      }
    }
    EXPECT_EQ(c.names, names) << dump.out;
  }
}

// A root whose table file is damaged, or is not a file at all, ends the
// dump with the table's error and status 1: never a fatal locking error,
// never a wait.
TEST_F(RootKitProgramTest, DumpOfABadTableFileEndsWithItsError) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("good")));
  WriteFile(Path("in.jnl"), "@pv@ 1 @db.counters@ @change@ @5@ \n");
  ASSERT_EQ(0, Run(QF_JNL2ROOT, {"good", "in.jnl"}).status);
  const std::string counters = ReadFile(Path("good/db.counters"));
  ASSERT_GT(counters.size(), 12000u);
  struct Case {
    const char *what;
    std::function<void(const std::string &root)> make;
    std::string message;
  };
  const Case kCases[] = {
      {"cut short",
       [&](const std::string &root) {
         WriteFile(root + "/db.counters", counters.substr(0, 12000));
       },
       // Its size is held against its header before anything is read.
       "qf-root2jnl: db.counters: Database locking error on db.counters!\n"
       "BTree is corrupt!\nTable file " +
           Path("bad") +
           "/db.counters is damaged: its 12000 bytes are no whole number of "
           "the 8192-byte pages its header gives.\n"},
      {"a FIFO",
       [&](const std::string &root) {
         ASSERT_EQ(0, mkfifo((root + "/db.config").c_str(), 0600));
       },
       "qf-root2jnl: db.config: Database open error on db.config!\n"
       "BTree db.config is not a regular file\n"},
      {"a directory",
       [&](const std::string &root) {
         ASSERT_TRUE(std::filesystem::create_directory(root + "/db.config"));
       },
       "qf-root2jnl: db.config: Database open error on db.config!\n"
       "BTree db.config is not a regular file\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string root = Path("bad");
    std::filesystem::remove_all(root);
    ASSERT_TRUE(std::filesystem::create_directory(root));
    ASSERT_NO_FATAL_FAILURE(c.make(root));
    e2e::ProgramResult r = Run(QF_ROOT2JNL, {"bad"});
    ASSERT_EQ("", r.failure);
    EXPECT_EQ(0, r.signal);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.message, r.err);
  }
}

}  // namespace
