/*
 * Checks that the disabled entity-lock implementation accepts every call made through the
 * EntityLocks interface and changes nothing. It leaves the caller's Error as it was, prints
 * nothing to stdout or stderr and lists no locks. It also checks that a DbEventSink subclass is
 * destroyed through a base pointer. LockerCalls runs one fixed sequence of calls, and the test
 * runs it twice: once with an empty Error and once with an Error that already holds a warning.
 */
#include "db/entitylocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/dbevent.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"

namespace {

// A warning placed in an Error before the calls, so the test can tell whether the disabled locks
// clear or add to what the caller already holds.
const MessageId kEarlier{MessageCode(kSeverityWarning, 0, 0, 4, 998),
                         "earlier"};

// The calls a table locker makes, through the interface it holds.
void LockerCalls(EntityLocks *locks, Error *e) {
  const StrPtr type(EntityLocks::kPartitionedTable);
  const StrPtr name("db.have.pt");
  locks->Lock(type, name, 1, e);
  locks->Retain(type, name, e);
  locks->Lock(type, name, 0, e);  // entered again
  locks->Unlock(type, name, 0, e);
  locks->Unlock(type, name, 0, e);
  // Two locks were taken and this is the third unlock, so the disabled implementation must accept
  // an unbalanced release without reporting it.
  locks->Unlock(type, name, 0, e);  // one more than taken
  // A null Error is passed here, so the disabled Retain is expected to accept it without touching
  // it.
  locks->Retain(type, name, nullptr);
  StrBuf list;
  locks->ListLocks(&list);
  // Nothing was ever recorded, so the listing stays empty.
  EXPECT_EQ(0u, list.Length());
}

TEST(EntityLocksTest, DisabledLocksDoNothingAndReportNothing) {
  EXPECT_STREQ(EntityLocks::kPartitionedTable, "db-pt");
  std::unique_ptr<EntityLocks> locks = std::make_unique<EntityLocksDisabled>();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Error clean;
  LockerCalls(locks.get(), &clean);
  Error earlier;
  earlier.AddMessage(kEarlier);
  // The same sequence again, this time with an Error that already carries the warning.
  LockerCalls(locks.get(), &earlier);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(clean.Severity(), kSeverityEmpty);
  EXPECT_EQ(clean.MessageCount(), 0);
  // An error handed in is neither added to nor cleared.
  EXPECT_EQ(earlier.Severity(), kSeverityWarning);
  EXPECT_EQ(earlier.MessageCount(), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// The root owns its sink and deletes it through the interface alone.
class CountingSink : public DbEventSink {
 public:
  explicit CountingSink(std::vector<std::string> *log) : log_(log) {}
  // Records "deleted" so the test can see that deleting through DbEventSink* ran this destructor.
  // Marking a destructor override compiles only when the base destructor is virtual.
  ~CountingSink() override { log_->push_back("deleted"); }
  void Receive(const DbEvent &event, Error *) override {
    // The test fills slot kTextCount - 1 and expects "last" from slot 5 here, so this line relies
    // on kTextCount being 6.
    log_->push_back(std::to_string(event.kind) + ":" +
                    std::string(event.texts[5].Text()));
  }

 private:
  std::vector<std::string> *log_;
};

TEST(DbEventSinkTest, IsDeletedThroughItsInterface) {
  std::vector<std::string> log;
  DbEventSink *sink = new CountingSink(&log);
  {
    DbEvent event;
    event.kind = 7;
    event.texts[DbEvent::kTextCount - 1] = "last";
    Error e;
    sink->Receive(event, &e);
  }
  delete sink;
  EXPECT_EQ(log, (std::vector<std::string>{"7:last", "deleted"}));
}

}  // namespace
