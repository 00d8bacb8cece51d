/*
 * Exercises DbTableLocker against a DbTableSet in a temporary server root. It covers locking every
 * table versus only the requested ones, the lock order, nested lockers sharing one set, the
 * peeking level, set and journal errors, waiting on a table another handle holds, keep-alive hooks
 * and a release that fails. Each test builds a descriptor list closed by a null-named entry and an
 * order array of table indices, then requests tables with GetDb and locks them with LockAll or
 * LockEvery. Lockers release their holds when they go out of scope. RecordingLocks, Watcher and
 * RecordingTarget are plugged into the set or locker so their logs and fields can be checked.
 */
#include "db/dbtablelocker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/btfile.h"
#include "db/dbjournal.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "db/entitylocks.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "platform/pagefile.h"
#include "tests/support/dbkit.h"
#include "tests/support/testkit.h"

namespace dbtablelocker_test {

using testkit::Str;

// Members are initialised in declaration order, so the columns exist before io is built from them,
// and io exists before key reads io.RowSize(); reordering the fields would hand key an unbuilt
// record layout.
struct Layout {
  DbAttr columns[2] = {{"LKkey", DbvTypeKey::Instance(), 1, 0, 0},
                       {"LKtext", DbvTypeText::Instance(), 1, 0, 0}};
  DbRecordIo io{2, 1, 0, columns, nullptr, nullptr, nullptr, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "LKkey", 1, 0};
};

// A function-local static built on first use; every descriptor keeps pointers into it (&L().key,
// &L().io), so it must outlive every set.
Layout &L() {
  static Layout layout;
  return layout;
}

// Builds a descriptor on the shared layout, where only the name, flags, retired value and shared
// page count vary; Desc(nullptr) is used as the terminator of each list, e.g. a list of five
// entries gives TableCount() of 4.
DbTableDesc Desc(const char *name, uint32_t flags = 0, int32_t retired = 0,
                 int32_t shared_pages = 0) {
  return DbTableDesc{name, &L().key, &L().io, 0,       retired,     flags,
                     0,    0,        nullptr, nullptr, shared_pages};
}

using testkit::Text;

using dbkit::LockedElsewhere;

// True when stat succeeds, used to see which table files LockEvery created in the current
// directory.
bool Exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Records the entity locks the locker takes.
class RecordingLocks : public EntityLocks {
 public:
  void ListLocks(StrBuf *) override {}
  // Each call appends one line of the form "lock type name exclusive", so a test can compare the
  // whole sequence of entity lock calls.
  void Lock(const StrPtr &type, const StrPtr &name, int exclusive,
            Error *) override {
    log.push_back("lock " + Str(type) + " " + Str(name) + " " +
                  std::to_string(exclusive));
  }
  void Unlock(const StrPtr &type, const StrPtr &name, int flag,
              Error *) override {
    log.push_back("unlock " + Str(type) + " " + Str(name) + " " +
                  std::to_string(flag));
  }
  void Retain(const StrPtr &type, const StrPtr &name, Error *) override {
    log.push_back("retain " + Str(type) + " " + Str(name));
  }
  std::vector<std::string> log;
};

// A temporary server root as the current directory; the tunables and the
// directory are put back afterwards.
class DbTableLockerTest : public testkit::TempDirTest {
 protected:
  DbTableLockerTest() : TempDirTest("dblocker", kEnter, kShortLockWait) {}
};

// Three plain tables locked in the order 0, 1, 2.
struct ThreeTables {
  // Four descriptors including the terminator, and the identity order, so lower indices always
  // come first.
  DbTableDesc list[4] = {Desc("db.alpha"), Desc("db.beta"), Desc("db.gamma"),
                         Desc(nullptr)};
  int32_t order[3] = {0, 1, 2};
  DbTableSet set{list, order, nullptr};
};

// --- Locking every table ---

TEST_F(DbTableLockerTest, LockEveryCreatesFilesOnlyForTablesInUse) {
  // Index 1 is retired, index 2 opts out of locking every table and index 3 has shared pages; the
  // order {3, 0, 1, 2} locks db.shared first.
  DbTableDesc list[] = {Desc("db.alpha"), Desc("db.retired", 0, 5),
                        Desc("db.nolock", kDbTableNoLockEvery),
                        Desc("db.shared", 0, 0, 16), Desc(nullptr)};
  const int32_t order[] = {3, 0, 1, 2};
  DbTableSet set(list, order, nullptr);
  ASSERT_EQ(4, set.TableCount());
  {
    DbTableLocker locker(&set);
    Error e;
    // LockEvery returns 1, yet files appear only for db.alpha and db.shared; no table object is
    // made for the opted-out table and it holds nothing.
    ASSERT_EQ(1, locker.LockEvery(DbTable::kWrite, &e)) << Text(e);
    EXPECT_TRUE(Exists("db.alpha"));
    EXPECT_TRUE(Exists("db.shared"));
    EXPECT_FALSE(Exists("db.retired"));
    EXPECT_FALSE(Exists("db.nolock"));
    EXPECT_EQ(nullptr, set.Table(2));
    EXPECT_EQ(DbTable::kWrite, set.HeldLevel(0));
    EXPECT_EQ(DbTable::kWrite, set.HeldLevel(3));
    EXPECT_EQ(0, set.HeldLevel(2));
    EXPECT_TRUE(LockedElsewhere("db.alpha"));

    // Another locker of the set only deepens the holds.
    DbTableLocker second(&set);
    // A read through a second locker raises the depth of table 0 to 2 but leaves the held level at
    // write.
    ASSERT_EQ(1, second.LockEvery(DbTable::kRead, &e)) << Text(e);
    EXPECT_EQ(2, set.Depth(0));
    EXPECT_EQ(DbTable::kWrite, set.HeldLevel(0));
  }
  // Both lockers have ended, so every hold and depth is back to zero, while MaxDepth and MaxLevel
  // keep the peaks reached: depth 2 and write.
  for (int i = 0; i < set.TableCount(); ++i) {
    EXPECT_EQ(0, set.HeldLevel(i)) << i;
    EXPECT_EQ(0, set.Depth(i)) << i;
  }
  EXPECT_FALSE(LockedElsewhere("db.alpha"));
  EXPECT_EQ(2, set.MaxDepth(0));
  EXPECT_EQ(DbTable::kWrite, set.MaxLevel(0));
}

TEST_F(DbTableLockerTest, TablesAreLockedInLockOrderWhateverTheRequestOrder) {
  DbTableDesc list[] = {Desc("db.p1", kDbTablePartitioned),
                        Desc("db.p2", kDbTablePartitioned),
                        Desc("db.p3", kDbTablePartitioned), Desc(nullptr)};
  // With order {2, 0, 1} the locks go db.p3, db.p1, db.p2 even though GetDb asked for 1, 0, 2.
  const int32_t order[] = {2, 0, 1};
  RecordingLocks locks;
  DbTableSet set(list, order, &locks);
  {
    DbTableLocker locker(&set);
    locker.GetDb(1, DbTable::kWrite);
    locker.GetDb(0, DbTable::kRead);
    locker.GetDb(2, DbTable::kRead);
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
  }
  // Partitioned tables take shared entity locks (exclusive 0) even for the write on db.p2, and the
  // unlocks run in index order, not in reverse lock order.
  const std::vector<std::string> plain = {
      "lock db-pt db.p3 0",   "lock db-pt db.p1 0",   "lock db-pt db.p2 0",
      "unlock db-pt db.p1 0", "unlock db-pt db.p2 0", "unlock db-pt db.p3 0"};
  EXPECT_EQ(plain, locks.log);

  // The whole-root lock takes the entity locks exclusive for writes and
  // keeps them.
  locks.log.clear();
  {
    DbTableLocker locker(&set);
    Error e;
    ASSERT_EQ(1, locker.LockEvery(DbTable::kWrite, &e)) << Text(e);
    // Checked before the scope ends: LockEvery with a write takes each entity lock exclusive and
    // retains it right after, and logs no unlock.
    const std::vector<std::string> every = {
        "lock db-pt db.p3 1", "retain db-pt db.p3", "lock db-pt db.p1 1",
        "retain db-pt db.p1", "lock db-pt db.p2 1", "retain db-pt db.p2"};
    EXPECT_EQ(every, locks.log);
  }
}

// --- Nested lockers ---

TEST_F(DbTableLockerTest, NestedLockersKeepTheOrderAndNeverUpgrade) {
  ThreeTables t;
  Error e;
  // The outer locker holds table 1 for write and table 2 for read; table 0 stays free.
  DbTableLocker outer(&t.set);
  outer.GetDb(2, DbTable::kRead);
  outer.GetDb(1, DbTable::kWrite);
  ASSERT_EQ(1, outer.LockAll(&e)) << Text(e);

  // Same or lower level: only deeper.
  {
    DbTableLocker inner(&t.set);
    inner.GetDb(1, DbTable::kRead);
    // A read of a table already held for write only nests: the depth rises to 2 and drops back to
    // 1 when the inner locker ends.
    ASSERT_EQ(1, inner.LockAll(&e)) << Text(e);
    EXPECT_EQ(2, t.set.Depth(1));
    EXPECT_EQ(DbTable::kWrite, t.set.HeldLevel(1));
  }
  EXPECT_EQ(1, t.set.Depth(1));
  EXPECT_EQ(DbTable::kWrite, t.set.HeldLevel(1));

  {
    DbTableLocker inner(&t.set);
    inner.GetDb(2, DbTable::kWrite);
    // Asking for a write on db.gamma, which is held for read, fails with the upgrade message and
    // adds no hold.
    EXPECT_EQ(0, inner.LockAll(&e));
    EXPECT_EQ("Locking failure: no upgrading db.gamma's lock!", Text(e));
    EXPECT_EQ(1, t.set.Depth(2));
  }

  // An earlier table after a later one is held breaks the order; what was
  // locked stays locked until the locker lets go.
  {
    Error order_error;
    DbTableLocker inner(&t.set);
    inner.GetDb(0, DbTable::kRead);
    // Table 0 comes before table 1 in the order, but table 1 is already held, so LockAll returns
    // 0; table 0 is still held for read until the inner locker ends.
    EXPECT_EQ(0, inner.LockAll(&order_error));
    EXPECT_EQ("Locking failure: db.alpha locked after db.beta!",
              Text(order_error));
    EXPECT_EQ(DbTable::kRead, t.set.HeldLevel(0));
  }
  EXPECT_EQ(0, t.set.HeldLevel(0));
  EXPECT_EQ(DbTable::kWrite, t.set.HeldLevel(1));

  // One early release.
  outer.UnlockOne(1);
  EXPECT_EQ(0, t.set.HeldLevel(1));
  EXPECT_EQ(DbTable::kRead, t.set.HeldLevel(2));
  outer.UnlockAll();
  EXPECT_EQ(0, t.set.HeldLevel(2));
  EXPECT_FALSE(LockedElsewhere("db.gamma"));
}

TEST_F(DbTableLockerTest, PeeksAreReadsUnlessPeekingIsAllowed) {
  struct Case {
    int peeking;
    int held;
  };
  // A peek is held as kPeek only with peeking levels 2 and 3; with -1 and 1 it is held as a read.
  const Case kCases[] = {{-1, DbTable::kRead},
                         {1, DbTable::kRead},
                         {2, DbTable::kPeek},
                         {3, DbTable::kPeek}};
  for (const Case &c : kCases) {
    ThreeTables t;
    t.set.SetPeekingLevel(c.peeking);
    DbTableLocker locker(&t.set);
    locker.GetDb(0, DbTable::kPeek);
    Error e;
    ASSERT_EQ(1, locker.LockAll(&e)) << Text(e);
    EXPECT_EQ(c.held, t.set.HeldLevel(0)) << c.peeking;
  }
}

TEST_F(DbTableLockerTest, AnErrorOfTheSetFailsEveryLock) {
  static const MessageId kFlushFailed{
      MessageCode(kSeverityFatal, 0, 33, 4, 999), "flush failed"};
  ThreeTables t;
  // A fatal message already on the set's error makes both LockAll and LockEvery return 0 with that
  // text and hold nothing.
  t.set.GetError()->AddMessage(kFlushFailed);
  DbTableLocker locker(&t.set);
  locker.GetDb(0, DbTable::kRead);
  Error e;
  EXPECT_EQ(0, locker.LockAll(&e));
  EXPECT_EQ("flush failed", Text(e));
  Error every;
  EXPECT_EQ(0, locker.LockEvery(DbTable::kRead, &every));
  EXPECT_EQ("flush failed", Text(every));
  EXPECT_EQ(0, t.set.HeldLevel(0));
}

// Counts the ends of transactions; fails them when asked.
class CountingJournal : public DbJournalBuf {
 public:
  void WriteText(const StrPtr &, Error *) override {}
  int ReadChunk(StrBuf *, Error *) override { return -1; }
  // Counts the call and, when failing, adds the message before the base Flush runs, so the base
  // sees an Error that has already failed.
  void Flush(Error *e) override {
    ++flushes;
    if (fail) e->AddMessage(kFlushFailed);
    DbJournalBuf::Flush(e);
  }
  static const MessageId kFlushFailed;
  int flushes = 0;
  bool fail = false;
};
const MessageId CountingJournal::kFlushFailed{
    MessageCode(kSeverityFatal, 0, 33, 4, 997), "journal flush failed"};

TEST_F(DbTableLockerTest, TheJournalEndsATransactionWhenTablesAreLetGo) {
  ThreeTables t;
  CountingJournal journal;
  t.set.SetJournal(&journal);
  Error e;
  DbTableLocker outer(&t.set);
  outer.GetDb(0, DbTable::kWrite);
  outer.GetDb(1, DbTable::kWrite);
  // Both tables are written under the outer locker; the nested read of table 1 ends without a
  // flush because the outer hold remains.
  ASSERT_EQ(1, outer.LockAll(&e)) << Text(e);
  {
    // Still held by the outer locker: nothing ends.
    DbTableLocker inner(&t.set);
    inner.GetDb(1, DbTable::kRead);
    ASSERT_EQ(1, inner.LockAll(&e)) << Text(e);
  }
  EXPECT_EQ(0, journal.flushes);
  journal.fail = true;
  // Releasing both tables flushes the journal once, not once per table. The flush fails because of
  // the flag, yet both holds are still dropped.
  outer.UnlockAll();
  EXPECT_EQ(1, journal.flushes);
  EXPECT_EQ(0, t.set.HeldLevel(0));
  EXPECT_EQ(0, t.set.HeldLevel(1));

  // The failed flush fails every later lock of the set.
  DbTableLocker next(&t.set);
  next.GetDb(0, DbTable::kRead);
  // The flush failure stays on the set, so a fresh locker fails with the journal's text.
  EXPECT_EQ(0, next.LockAll(&e));
  EXPECT_EQ("journal flush failed", Text(e));
}

// --- A table held by another process ---

// Watches waits: notes what the set holds while the locker waits, and lets
// the other process go after a few calls (or stops the wait).
class Watcher : public DbKeepAliveTarget {
 public:
  Watcher(BTFile *other, int stop_severity)
      : other_(other), stop_severity_(stop_severity) {}
  void Report(int, int, Error *) override {}
  int Ask(int) override { return 0; }
  // Always returns 1. With a stop severity it adds a warning on every call; otherwise it lets the
  // other handle go on the second call. Each call records table 0's held level and the blocked
  // table index from the locker's EndHook.
  int Progress(DbTableLocker *locker, DbTableSet *set, int, int,
               Error *e) override {
    ++calls;
    held_first = set->HeldLevel(0);
    blocked = locker->EndHook()->BlockedTable();
    if (stop_severity_) {
      static const MessageId kStop{MessageCode(kSeverityWarning, 0, 0, 4, 998),
                                   "stop waiting"};
      e->AddMessage(kStop);
    } else if (calls == 2) {
      Error ignored;
      other_->Unlock(&ignored);
    }
    return 1;
  }

  int calls = 0;
  int held_first = -1;
  int blocked = -1;

 private:
  BTFile *other_;
  int stop_severity_;
};

TEST_F(DbTableLockerTest, ATableHeldElsewhereIsWaitedForAlone) {
  struct Case {
    const char *name;
    int mode;
    const char *trylock;
    int result;
    int waited;      // the watcher was asked
    int held_first;  // what the set held of table 0 while waiting
  };
  // Per case: with tries first, table 0 is let go while waiting (held level 0). Without waiting,
  // the result is 0, the watcher is never asked and e is not failed. With no tries or an immediate
  // wait, table 0 stays held for read during the wait.
  const Case kCases[] = {
      {"try then wait", DbTableLocker::kTryThenWait, "db.trylock=3", 1, 1, 0},
      {"never wait", DbTableLocker::kNoWait, "db.trylock=3", 0, 0, -1},
      {"no tries", DbTableLocker::kTryThenWait, "db.trylock=0", 1, 1,
       DbTable::kRead},
      {"wait at once", DbTableLocker::kWait, "db.trylock=3", 1, 1,
       DbTable::kRead},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TunableTable::SetFromText(StrPtr(c.trylock));
    ThreeTables t;
    Error e;
    {
      // Make the files first.
      DbTableLocker maker(&t.set);
      // Creates the table files so the separate BTFile can open db.beta with kRequired.
      ASSERT_EQ(1, maker.LockEvery(DbTable::kRead, &e)) << Text(e);
    }
    BTFile other;
    other.Open(StrPtr("db.beta"), BTFile::kAccessReadWrite, 0666, 96 * 8192,
               8192, BTFile::kRequired, 0, nullptr, &e);
    // A write lock through a second handle makes the locker's lock of db.beta block.
    ASSERT_EQ(BTFile::kOk, other.Lock(BTFile::kLockWrite, 0, &e)) << Text(e);

    Watcher watcher(&other, 0);
    DbTableLocker locker(&t.set, &watcher);
    // Requested in reverse, but locking follows the order 0, 1, 2, so the blocked table seen while
    // waiting is index 1.
    for (int i : {2, 1, 0}) locker.GetDb(i, DbTable::kRead);
    EXPECT_EQ(c.result, locker.LockAll(&e, c.mode)) << Text(e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(c.waited != 0, watcher.calls > 0);
    EXPECT_EQ(c.held_first, watcher.held_first);
    if (c.waited) {
      EXPECT_EQ(1, watcher.blocked);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.result ? DbTable::kRead : 0, t.set.HeldLevel(i)) << i;
    }
    // Releases both sides so the next case starts with db.beta free.
    locker.UnlockAll();
    other.Unlock(&e);
  }
}

TEST_F(DbTableLockerTest, AWatcherErrorEndsTheWait) {
  ThreeTables t;
  Error e;
  {
    DbTableLocker maker(&t.set);
    ASSERT_EQ(1, maker.LockEvery(DbTable::kRead, &e)) << Text(e);
  }
  BTFile other;
  other.Open(StrPtr("db.alpha"), BTFile::kAccessReadWrite, 0666, 96 * 8192,
             8192, BTFile::kRequired, 0, nullptr, &e);
  ASSERT_EQ(BTFile::kOk, other.Lock(BTFile::kLockWrite, 0, &e)) << Text(e);
  // Stdout and stderr are captured because the watcher's warning text is expected there; the two
  // captures are searched together.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Watcher watcher(&other, kSeverityWarning);
  DbTableLocker locker(&t.set, &watcher);
  locker.GetDb(0, DbTable::kRead);
  // The warning from the watcher ends an immediate wait with 0 and a failed e, and table 0 is left
  // unheld.
  EXPECT_EQ(0, locker.LockAll(&e, DbTableLocker::kWait));
  std::string out = testing::internal::GetCapturedStdout() +
                    testing::internal::GetCapturedStderr();
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(std::string::npos, out.find("stop waiting")) << out;
  EXPECT_EQ(0, t.set.HeldLevel(0));
  other.Unlock(&e);
}

// --- Keep-alive hooks ---

class RecordingTarget : public DbKeepAliveTarget {
 public:
  // The amount is left out only for kRows; since "report 4" appears without an amount, kind 4 is
  // kRows.
  void Report(int kind, int amount, Error *) override {
    log.push_back("report " + std::to_string(kind) +
                  (kind == kRows ? "" : " " + std::to_string(amount)));
    // Milliseconds are never asserted.
  }
  int Ask(int) override { return 1; }
  int Progress(DbTableLocker *, DbTableSet *, int, int, Error *) override {
    log.push_back("progress");
    return 1;
  }
  std::vector<std::string> log;
};

TEST_F(DbTableLockerTest, RowNoticesAskForProgressEveryFewRows) {
  // With db.isalive=3, the expected log has a kRows report followed by a progress call after the
  // second notice and again after the fourth; the first and third notices only report their own
  // kind and amount.
  TunableTable::SetFromText(StrPtr("db.isalive=3"));
  ThreeTables t;
  RecordingTarget target;
  DbTableLocker locker(&t.set, &target);
  DbQueryKeepAlive *hook = locker.StartHook();
  ASSERT_NE(nullptr, hook);
  Error e;
  hook->RowSeen(DbKeepAlive::kPipeRowsKept, 2, &e);
  hook->RowSeen(DbKeepAlive::kPipeRowsKept, 3, &e);
  hook->RowSeen(DbKeepAlive::kRowsHeld, 3, &e);
  hook->RowSeen(DbKeepAlive::kPipeRows, 6, &e);
  const std::vector<std::string> expected = {
      "report 0 2", "report 0 3", "report 4", "progress",
      "report 1 3", "report 5 6", "report 4", "progress"};
  EXPECT_EQ(expected, target.log);
}

// --- Releases that fail ---

TEST_F(DbTableLockerTest, AFailedReleaseEndsTheProcess) {
  ThreeTables t;
  // The child exits with 3 if locking fails and with 0 if UnlockAll returns; expecting code 255
  // means the EIO fault armed for page-file lock operations makes the release end the process.
  EXPECT_EXIT(
      {
        DbTableLocker locker(&t.set);
        locker.GetDb(0, DbTable::kRead);
        Error e;
        if (locker.LockAll(&e) != 1) std::exit(3);
        platform::ArmPageFileFault(platform::PageFileOp::kLock, EIO);
        locker.UnlockAll();
        std::exit(0);
      },
      testing::ExitedWithCode(255), "");
}

}  // namespace
