/*
 * Drives StructuredLog from its path settings to rotation on disk. Without files, SetPath and the
 * optional SetEvents, SetName, SetFormat and SetVersion are followed by Init, which fixes the
 * log's names, format and event mask, and ParseRotatedName maps file names back to rotation
 * numbers. LogRotationTest then works in a scratch directory over an open root: Open makes the
 * writer, Queue and Flush write text and mark a log past its size limit, and Rotate renames the
 * current file and prunes by retain count and state file. Last, a ServerEnvironment that owns logs
 * flushes and rotates them when destroyed.
 */
#include "server/structuredlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/reporterlogfile.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Every event type but those listed.
uint32_t AllBut(std::initializer_list<int> types) {
  // The low 27 bits are set, one per event type 0 to 26: (1u << 27) - 1 is 0x7FFFFFF. AllBut({3,
  // 18}) clears bits 3 and 18 and gives 0x7FBFFF7.
  uint32_t mask = (1u << 27) - 1;
  for (int t : types) mask &= ~(1u << t);
  return mask;
}

TEST(StructuredLogTest, ThePathNamesTheLogAndItsEvents) {
  struct Case {
    const char *path;
    const char *events;  // null: none configured
    const char *name;
    const char *directory;
    const char *base;
    int format;
    uint32_t mask;
    const char *file3;
  };
  // Without configured events the mask comes from the base name: audit gives 0x2040, errors 0x30,
  // and an unlisted name such as x gives 0. The extension picks the format (csv or none 2, txt 1,
  // xml 3, json 4, jnl 5), and a path with no slash has "." as its directory.
  const Case kCases[] = {
      {"logs/audit.csv", nullptr, "audit.csv", "logs", "audit", 2, 0x2040,
       "logs/audit-3.csv"},
      {"errors", nullptr, "errors", ".", "errors", 2, 0x30, "errors-3"},
      {"track.log", nullptr, "track.log", ".", "track", 2, 0x7e04380,
       "track-3.log"},
      {"a/b/commands.json", nullptr, "commands.json", "a/b", "commands", 4,
       0x4007, "a/b/commands-3.json"},
      {"x.txt", nullptr, "x.txt", ".", "x", 1, 0, "x-3.txt"},
      {"/var/all.xml", nullptr, "all.xml", "/var", "all", 3, AllBut({3, 18}),
       "/var/all-3.xml"},
      {"/all.jnl", nullptr, "all.jnl", "/", "all", 5, AllBut({3, 18}),
       "/all-3.jnl"},
      // A backslash is part of the name, never a separator.
      {"logs/a\\b.csv", nullptr, "a\\b.csv", "logs", "a\\b", 2, 0,
       "logs/a\\b-3.csv"},
      {"logs.d/audit", nullptr, "audit", "logs.d", "audit", 2, 0x2040,
       "logs.d/audit-3"},
      {".hidden", nullptr, ".hidden", ".", ".hidden", 2, 0, ".hidden-3"},
      // Configured events replace the name's.
      {"audit.csv", "all", "audit.csv", ".", "audit", 2, AllBut({18}),
       "audit-3.csv"},
      {"x.csv", " user , 12 , foo ", "x.csv", ".", "x", 2,
       (1u << 10) | (1u << 12), "x-3.csv"},
      {"x.csv", "errors-all,audit-size,26,27,-1,012", "x.csv", ".", "x", 2,
       0x38 | 0x42000 | (1u << 26) | (1u << 12), "x-3.csv"},
      {"x.csv", "User,track ", "x.csv", ".", "x", 2, 0x7e04380, "x-3.csv"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    // No data manager is needed for parsing the path. The second argument is the log's number, as
    // Number() shows in the last test.
    StructuredLog log(nullptr, 1);
    log.SetPath(StrPtr(c.path));
    // SetEvents replaces the name's mask. In " user , 12 , foo " the spaces are trimmed, user
    // gives bit 10, 12 gives bit 12, and foo adds nothing. In "User,track " the capitalised User
    // adds nothing and the result is track's own mask. Of 26, 27, -1 and 012 only 26 and 012, read
    // as 12, set bits.
    if (c.events) log.SetEvents(StrPtr(c.events));
    log.Init();
    EXPECT_TRUE(log.Opened());
    EXPECT_EQ(c.name, Str(log.Name()));
    EXPECT_EQ(c.directory, Str(log.Directory()));
    EXPECT_EQ(c.base, Str(log.BaseName()));
    EXPECT_EQ(c.format, log.GetFormat());
    EXPECT_EQ(c.mask, log.Mask());
    StrBuf file;
    // A number puts "-N" between the base name and the extension (audit-3.csv, or errors-3 with no
    // extension), and -1 gives back the path as it was set.
    log.FileName(&file, 3);
    EXPECT_EQ(c.file3, Str(file));
    log.FileName(&file, -1);
    EXPECT_EQ(c.path, Str(file));
  }

  // A name given first stays; a format given first stays; no path, no log.
  StructuredLog named(nullptr, 2);
  // SetName before SetPath keeps "mine" where the path would have given audit.csv.
  named.SetName(StrPtr("mine"));
  named.SetFormat(StrPtr("json"));
  named.SetFormat(StrPtr("JSON"));
  named.SetPath(StrPtr("logs/audit.csv"));
  named.Init();
  EXPECT_EQ("mine", Str(named.Name()));
  EXPECT_EQ(StructuredLog::kFormatJson, named.GetFormat());
  // The mask still comes from the path's base name audit, 0x2040, so bit 6 is set and bit 7 is
  // not. Type 27 lies past the last type.
  EXPECT_TRUE(named.HasEvent(6));
  EXPECT_FALSE(named.HasEvent(7));
  EXPECT_FALSE(named.HasEvent(27));
  StructuredLog empty(nullptr, 3);
  empty.Init();
  EXPECT_FALSE(empty.Opened());
  EXPECT_FALSE(empty.HasEvents());

  // An older log version may still capture the retired type.
  StructuredLog old(nullptr, 4);
  // At version 48 the name "all" gives every type but 3, so type 18 is captured, while the current
  // version leaves 18 out.
  old.SetVersion(48);
  old.SetPath(StrPtr("all.csv"));
  old.Init();
  EXPECT_EQ(AllBut({3}), old.Mask());
}

TEST(StructuredLogTest, RotatedNamesParseBackOnlyForThisLog) {
  StructuredLog log(nullptr, 1);
  log.SetPath(StrPtr("logs/audit.csv"));
  struct Case {
    const char *text;
    bool ours;
    int number;  // -1: none
  };
  // A name is this log's only if any directory part is "logs" with a '/' separator, the base is
  // exactly audit, the extension is csv, and a suffix is "-" with digits. A number is still
  // reported for names refused only by directory, extension or prefix, and "audit-3-1" yields 1
  // from its last dash.
  const Case kCases[] = {
      {"logs/audit.csv", true, -1},
      {"logs/audit-1.csv", true, 1},
      {"audit-12.csv", true, 12},
      {"audit.csv", true, -1},
      {"other/audit-1.csv", false, 1},
      {"logs/audit-1.txt", false, 1},
      {"logs/audit-x.csv", false, -1},
      {"logs/audit-.csv", false, -1},
      {"logs/audit-3-1.csv", false, 1},
      {"logs/audit", false, -1},
      {"logs/audit.csv-1", false, -1},
      {"logs\\audit-1.csv", false, 1},
      {"logs/xaudit-1.csv", false, 1},
  };
  for (const Case &c : kCases) {
    int number = -1;
    EXPECT_EQ(c.ours, log.ParseRotatedName(StrPtr(c.text), &number))
        << c.text;
    EXPECT_EQ(c.number, number) << c.text;
  }

  // A base name ending in "-" and digits cannot tell its current file from
  // a rotated one.
  StructuredLog dashed(nullptr, 2);
  dashed.SetPath(StrPtr("logs/audit-3.csv"));
  StrBuf current;
  dashed.FileName(&current, -1);
  int number = -1;
  EXPECT_FALSE(dashed.ParseRotatedName(current, &number));
  EXPECT_EQ(3, number);
  StructuredLog plain(nullptr, 3);
  plain.SetPath(StrPtr("audit"));
  number = -1;
  // With no extension, "audit-7" is rotation 7 of the log named audit.
  EXPECT_TRUE(plain.ParseRotatedName(StrPtr("audit-7"), &number));
  EXPECT_EQ(7, number);
}

// Logs in a scratch directory with their writers, over an open root for the
// state-file reader.
class LogRotationTest : public testkit::TempDirTest {
 protected:
  LogRotationTest() : TempDirTest("srvlog") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    InstallReporterLogFile();
    ASSERT_NO_FATAL_FAILURE(root_.Open());
    logs_ = dir_ + "/logs";
    std::filesystem::create_directories(logs_);
  }
  void TearDown() override {
    root_.Close();
    TempDirTest::TearDown();
  }

  void Write(const std::string &name, const std::string &text) {
    std::ofstream(logs_ + "/" + name, std::ios::binary) << text;
  }
  std::string Read(const std::string &name) {
    std::ifstream in(logs_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(logs_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Every log made here is number 1 with path logs/audit.csv over the root's data manager. Open
  // creates audit.csv if it is absent, and text already in the file stays for Rotate to move.
  std::unique_ptr<StructuredLog> MakeLog(int retain, int64_t limit) {
    auto log = std::make_unique<StructuredLog>(root_.Dm(), 1);
    log->SetPath(StrPtr((logs_ + "/audit.csv").c_str()));
    log->SetRetain(retain);
    log->SetSizeLimit(limit);
    log->Open();
    EXPECT_NE(nullptr, log->Writer());
    return log;
  }
  void WriteRotations() {
    // Rotations 1 to 5 plus a current file, so a scan finds lowest 1 and next free number 6.
    for (int i = 1; i <= 5; ++i) Write("audit-" + std::to_string(i) + ".csv", "r");
    Write("audit.csv", "current");
  }

  ServerRoot root_;
  std::string logs_;
};

TEST_F(LogRotationTest, RotationKeepsTheRetainCountAndTheStateFilesLimit) {
  struct Case {
    const char *state;  // null: no state file
    std::set<std::string> left;
  };
  // With retain 3 and no state file, Rotate adds audit-6 and prunes down to the three highest, 4
  // to 6. With "2/0" only audit-1 goes despite retain 3, while "9/0" lies past every file and
  // leaves the retain count to decide.
  const Case kCases[] = {
      {nullptr, {"audit-4.csv", "audit-5.csv", "audit-6.csv"}},
      // Number 2 and later are not consumed yet.
      {"2/0",
       {"audit-2.csv", "audit-3.csv", "audit-4.csv", "audit-5.csv",
        "audit-6.csv", "audit.csv.state"}},
      {"9/0", {"audit-4.csv", "audit-5.csv", "audit-6.csv", "audit.csv.state"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.state ? c.state : "no state file");
    std::filesystem::remove_all(logs_);
    std::filesystem::create_directories(logs_);
    WriteRotations();
    // These look like rotations of other logs, and both the scan and the pruning must pass them
    // by.
    Write("auditsize-1.csv", "other log");
    Write("audit-1.txt", "other log");
    if (c.state) Write("audit.csv.state", c.state);
    std::unique_ptr<StructuredLog> log = MakeLog(3, 0);
    int lowest = 0;
    int next = 0;
    Error e;
    log->ScanRotations(&lowest, &next, &e);
    EXPECT_EQ(1, lowest);
    EXPECT_EQ(6, next);
    log->Rotate(&e);
    EXPECT_EQ("", Text(e));
    std::set<std::string> left = c.left;
    left.insert({"auditsize-1.csv", "audit-1.txt", "audit.csv"});
    EXPECT_EQ(left, Files());
    // Rotate moved the old current text to the next free number, 6.
    EXPECT_EQ("current", Read("audit-6.csv"));
    EXPECT_EQ("", Read("audit.csv"));  // the writer's fresh file
  }
}

TEST_F(LogRotationTest, AnUnreadableStateFileIsReportedAndPruningGoesOn) {
  WriteRotations();
  // A directory where the state file should be cannot be read. Rotate reports it on standard
  // error, leaves e clean, and prunes by retain 3 alone.
  std::filesystem::create_directories(logs_ + "/audit.csv.state");
  std::unique_ptr<StructuredLog> log = MakeLog(3, 0);
  testing::internal::CaptureStderr();
  Error e;
  log->Rotate(&e);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ("", Text(e));
  EXPECT_NE(std::string::npos, reported.find("audit.csv.state")) << reported;
  EXPECT_EQ((std::set<std::string>{"audit-4.csv", "audit-5.csv", "audit-6.csv",
                                   "audit.csv", "audit.csv.state"}),
            Files());
}

TEST_F(LogRotationTest, OnlyAFullLogWithTextIsRotated) {
  // Without rotated files the first rotation is number 0; without a
  // retain count every rotated file stays.
  std::unique_ptr<StructuredLog> log = MakeLog(0, 0);
  Error e;
  // The writer made the file empty; an empty file stays.
  log->Rotate(&e);
  EXPECT_EQ(std::set<std::string>{"audit.csv"}, Files());
  Write("audit.csv", "a");
  log->Rotate(&e);
  Write("audit.csv", "b");
  log->Rotate(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((std::set<std::string>{"audit-0.csv", "audit-1.csv", "audit.csv"}),
            Files());
  EXPECT_EQ("a", Read("audit-0.csv"));
  EXPECT_EQ("b", Read("audit-1.csv"));

  // A log under its limit is written, not marked.
  std::unique_ptr<StructuredLog> limited = MakeLog(0, 10);
  // With limit 10, five bytes leave the file under the limit, so Flush returns 0 and empties the
  // buffer. Five more bring the file to exactly 10 bytes, and Flush returns 1 and only marks the
  // rotation as pending.
  limited->Queue(StrPtr("12345"));
  EXPECT_EQ(0, limited->Flush(0));
  EXPECT_FALSE(limited->RotatePending());
  EXPECT_EQ("12345", Read("audit.csv"));
  EXPECT_EQ(0, limited->BufferSize());
  limited->Queue(StrPtr("67890"));
  EXPECT_EQ(1, limited->Flush(0));
  EXPECT_TRUE(limited->RotatePending());
  // Rotated elsewhere meanwhile: below the limit again, it stays.
  Write("audit.csv", "x");
  // Rotate checks the size again: the file holds just "x", so it clears the pending mark and keeps
  // the file in place.
  limited->Rotate(&e);
  EXPECT_FALSE(limited->RotatePending());
  EXPECT_EQ("x", Read("audit.csv"));
  // The check can be skipped.
  limited->Queue(StrPtr("0123456789"));
  // Flush(1) skips the size check, so ten more bytes on top of "x" leave nothing pending.
  EXPECT_EQ(0, limited->Flush(1));
  EXPECT_FALSE(limited->RotatePending());
  // Nothing queued, nothing written.
  EXPECT_EQ(0, limited->Flush(0));
}

TEST_F(LogRotationTest, TheEnvironmentFlushesAndRotatesUnderTheRotateLock) {
  const std::string locks_dir = dir_ + "/locks";
  {
    ServerEnvironment env;
    env.server_locks_dir = StrPtr(locks_dir.c_str());
    // The environment needs its own ServerLocks over locks_dir to take the rotate lock when it
    // flushes its logs on destruction.
    env.SetOwnLocks(std::make_unique<ServerLocks>(&env));
    // Limit 4 is passed by the nine queued bytes of "full text", while other's "short" stays under
    // its limit of 100.
    std::unique_ptr<StructuredLog> full = MakeLog(0, 4);
    full->Queue(StrPtr("full text"));
    auto other = std::make_unique<StructuredLog>(root_.Dm(), 2);
    other->SetPath(StrPtr((logs_ + "/track.csv").c_str()));
    other->SetSizeLimit(100);
    other->Open();
    other->Queue(StrPtr("short"));
    env.AddStructuredLog(std::move(full));
    env.AddStructuredLog(std::move(other));
    EXPECT_EQ(2, env.StructuredLogCount());
    // GetStructuredLog counts from 0, so index 2 lies past the two logs and index 1 is the log
    // numbered 2.
    EXPECT_EQ(nullptr, env.GetStructuredLog(2));
    EXPECT_EQ(2, env.GetStructuredLog(1)->Number());
  }
  // Leaving the scope destroyed env, which flushed both queues and rotated only the log past its
  // limit: audit-0.csv holds its text, audit.csv is fresh, and track.csv keeps "short".
  EXPECT_EQ((std::set<std::string>{"audit-0.csv", "audit.csv", "track.csv"}),
            Files());
  EXPECT_EQ("", Read("audit.csv"));
  EXPECT_EQ("full text", Read("audit-0.csv"));
  EXPECT_EQ("short", Read("track.csv"));
  // The rotation lock was taken, and let go: it can be had at once.
  EXPECT_TRUE(std::filesystem::exists(locks_dir + "/meta/logrotate"));
  ServerEnvironment check;
  check.server_locks_dir = StrPtr(locks_dir.c_str());
  ServerLocks locks(&check);
  Error e;
  // A second ServerLocks over the same directory must get the entity at once, which holds only if
  // the environment released it.
  locks.LockEntity(StrPtr("meta"), StrPtr("logrotate"), 3, nullptr, &e);
  EXPECT_EQ("", Text(e));
  locks.Unlock(StrPtr("meta"), StrPtr("logrotate"), 0, &e);
}

}  // namespace
