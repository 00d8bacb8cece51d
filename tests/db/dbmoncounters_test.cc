/*
 * Checks the database monitor counters. They must form one chain, linked from newest to oldest,
 * and each must carry a fixed name, type code and tag and be unattached. Increments and stores on
 * counters with no storage must leave them reading zero and formatting as "inactive".
 */
#include "db/dbmoncounters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DbMonCounters, ListedNewestFirstWithTheirKinds) {
  struct Case {
    const MonItem *counter;
    const char *name;
    int type_code;  // 2 MonInteger, 3 MonIntMax
    uint32_t tag;
  };
  // Newest first: the reverse of the order they are made in.
  const Case kCases[] = {
      {&g_mon_lockwait, "rtv.db.lockwait", 3, 0},
      {&g_mon_monitor, "rtv.monitor", 2, 1},
      {&g_mon_recover_out, "rtv.jnl.recover.out", 3, 0},
      {&g_mon_recover_in, "rtv.jnl.recover.in", 3, 0},
      {&g_mon_recover_buffered, "rtv.jnl.recover.buffered", 3, 0},
      {&g_mon_io_records, "rtv.db.io.records", 2, 2},
      {&g_mon_ckp_records, "rtv.db.ckp.records", 3, 0},
      {&g_mon_ckp_active, "rtv.db.ckp.active", 2, 0},
  };
  // Holds the Next() of the previous case, so each counter after the first must be the one its
  // predecessor links to; the first case has nothing to match.
  const MonItem *expected_next = nullptr;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.name, c.counter->Name());
    EXPECT_EQ(c.type_code, c.counter->TypeCode());
    EXPECT_EQ(c.tag, c.counter->Tag());
    EXPECT_FALSE(c.counter->Attached());
    if (expected_next) {
      EXPECT_EQ(c.counter, expected_next);
    }
    expected_next = c.counter->Next();
  }
}

TEST(DbMonCounters, ChangesWithoutStorageDoNothing) {
  g_mon_io_records.Increment();
  g_mon_lockwait.Increment();
  g_mon_recover_in.Store(42);
  EXPECT_EQ(0, g_mon_io_records.Value());
  EXPECT_EQ(0, g_mon_lockwait.Value());
  StrBuf text;
  g_mon_io_records.Format(&text);
  EXPECT_STREQ("inactive", text.Text());
}

}  // namespace
