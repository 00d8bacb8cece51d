/*
 * Tests the data manager's domain lookup and touch calls against a server root seeded with five
 * domain rows and one stash row. SetUp builds every row through the root's builder and only then
 * opens the root, so each test starts from the same tables. Access times are set relative to now_,
 * which lets tests compare them against the access-update thresholds. AccessOf reads the stored
 * DOaccess back from a row dump, so a test can see whether a call actually wrote the table rather
 * than only filling in the returned row.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "schema/rowholders.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;
using Rows = std::vector<std::string>;

class DomainsTest : public testing::Test {
 protected:
  void SetUp() override {
    // now_ is taken before any row is written, so the offsets below place access times 100, 400
    // and 4000 seconds in the past.
    now_ = static_cast<int64_t>(std::time(nullptr));
    Put("ws1", "99", now_ - 400);  // 'c'
    Put("ws2", "99", now_ - 100);
    Put("ws3", "99", now_ - 4000);
    Put("ws4", "67", now_ - 400);   // 'C'
    Put("lab", "108", now_ - 400);  // 'l'
    // The stash row makes the client path "ws8//depot/x" known; the GetDomain cases rely on it to
    // tell a stashed path apart from one refused for its slashes.
    ASSERT_TRUE(root_.Builder().Put("db.stash", {{"SSclient", "ws8"},
                                                 {"SSid", "//depot/x"},
                                                 {"SStype", "0"},
                                                 {"SSseq", "1"}}));
    // Opened only after all rows are built, so the data manager sees the seeded tables.
    root_.Open();
  }
  // Every domain row gets DOcontents 5, which TouchDomain's test uses as the untouched value. A
  // failing ASSERT here returns from this helper only, not from the SetUp that called it.
  void Put(const std::string &name, const std::string &type, int64_t access) {
    ASSERT_TRUE(
        root_.Builder().Put("db.domain", {{"DOname", name},
                                          {"DOtype", type},
                                          {"DOaccess", std::to_string(access)},
                                          {"DOcontents", "5"}}));
  }
  int64_t AccessOf(const std::string &name) {
    for (const std::string &r :
         root_.Rows("db.domain", {"DOname", "DOaccess"})) {
      // Rows come back as "name access". Matching the name plus a space at position 0 keeps "ws1"
      // from matching a longer name. substr(name.size()) leaves " <access>", and stoll skips the
      // leading space.
      if (r.rfind(name + " ", 0) == 0) return std::stoll(r.substr(name.size()));
    }
    // -1 when no row has the name.
    return -1;
  }

  int64_t now_ = 0;
  ServerRoot root_;
  TunableSnapshot tunables_;
};

TEST_F(DomainsTest, GetDomainFindsOrReportsTheDomain) {
  struct Case {
    int type;
    const char *name;
    int mode;
    int want;
    const char *want_name;  // the row's DOname when found
    const char *message;
  };
  // Mode 0 with a missing client returns 0 and sets no error, while modes 1 and 2 report the
  // missing domain in different wording. A hit of the wrong type reports what the name is. In the
  // first case, a client name followed by a depot path resolves to row ws1.
  const Case kCases[] = {
      {'c', "ws1//depot/main", 0, 1, "ws1", ""},
      {'c', "ws1", 1, 1, "ws1", ""},
      {'c', "ws4", 1, 1, "ws4", ""},  // unloaded matches loaded
      {'C', "ws1", 1, 1, "ws1", ""},
      {'L', "lab", 1, 1, "lab", ""},
      {'l', "depot", 1, 0, nullptr, "depot is a depot, not a label."},
      {'c', "typemap", 0, 0, nullptr, "typemap is a typemap, not a client."},
      {'l', "ws1", 1, 0, nullptr, "ws1 is a client, not a label."},
      {'s', "lab", 0, 0, nullptr, "lab is a label, not a stream."},
      {'c', "ws9", 1, 0, nullptr, "Client 'ws9' doesn't exist."},
      {'c', "ws9", 2, 0, nullptr,
       "Client 'ws9' unknown - use 'client' command to create it."},
      {'c', "ws9", 0, 0, nullptr, ""},
      {'l', "rel1", 2, 0, nullptr,
       "Label 'rel1' unknown - use 'label' command to create it."},
      // A stashed client path counts as a name; without a stash it is
      // refused for its slashes.
      {'c', "ws8//depot/x", 1, 0, nullptr,
       "Client 'ws8//depot/x' doesn't exist."},
      {'c', "ws7//depot/x", 1, 0, nullptr,
       "Slashes (/) not allowed in 'ws7//depot/x'."},
      {'c', "-ws1", 1, 0, nullptr,
       "Initial dash character not allowed in '-ws1'."},
  };
  for (const Case &c : kCases) {
    // Several cases share a name, so the trace shows the type character and the mode as well.
    SCOPED_TRACE(std::string(1, static_cast<char>(c.type)) + " " + c.name +
                 " mode " + std::to_string(c.mode));
    DomainRow row;
    Error e;
    EXPECT_EQ(c.want,
              root_.Dm()->GetDomain(c.type, StrPtr(c.name), &row, c.mode, &e));
    // Comparing the text in every case also checks that a success leaves the error empty.
    EXPECT_EQ(c.message, Text(e));
    // The row is checked only when a hit is expected; its contents after a miss are not asserted.
    if (c.want_name) {
      EXPECT_STREQ(c.want_name, row.DOname.Text());
    }
  }
}

TEST_F(DomainsTest, ModeTwoStampsAnAccessThatIsOldEnough) {
  struct Case {
    const char *name;
    bool stamped;
  };
  // 100 s is under "dm.domain.accessupdate"; 4000 s is past
  // "dm.domain.accessforce", which waits for the write lock.
  const Case kCases[] = {{"ws1", true}, {"ws2", false}, {"ws3", true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Read first so the unstamped case can show the table kept its old value.
    const int64_t before = AccessOf(c.name);
    DomainRow row;
    Error e;
    EXPECT_EQ(1, root_.Dm()->GetDomain('c', StrPtr(c.name), &row, 2, &e));
    EXPECT_EQ("", Text(e));
    if (c.stamped) {
      // A stamped access is at least now_, and the row handed back carries the same value as the
      // table.
      EXPECT_GE(AccessOf(c.name), now_);
      EXPECT_EQ(AccessOf(c.name), row.DOaccess);
    } else {
      EXPECT_EQ(before, AccessOf(c.name));
    }
  }
  // Mode 1 and the option bit that turns access times off leave it.
  DomainRow row;
  Error e;
  const int64_t lab = AccessOf("lab");
  EXPECT_EQ(1, root_.Dm()->GetDomain('l', StrPtr("lab"), &row, 1, &e));
  EXPECT_EQ(lab, AccessOf("lab"));
  // After SetOptions(4, ...), even mode 2 leaves lab's access as it was, just as the mode-1 call
  // above did.
  root_.Dm()->SetOptions(4, StrPtr(""), StrPtr(""));
  EXPECT_EQ(1, root_.Dm()->GetDomain('l', StrPtr("lab"), &row, 2, &e));
  EXPECT_EQ(lab, AccessOf("lab"));
  EXPECT_EQ("", Text(e));
}

TEST_F(DomainsTest, TouchDomainStampsTheUpdateAndSetsTheContents) {
  const int32_t contents = 0x30;
  Error e;
  // ws1 gets a contents value, ws2 passes null and keeps DOcontents 5, and ws9 has no row. None of
  // the three sets an error.
  root_.Dm()->TouchDomain(StrPtr("ws1"), &contents, &e);
  root_.Dm()->TouchDomain(StrPtr("ws2"), nullptr, &e);
  root_.Dm()->TouchDomain(StrPtr("ws9"), &contents, &e);  // missing: nothing
  EXPECT_EQ("", Text(e));
  const Rows rows = root_.Rows("db.domain", {"DOname", "DOcontents"});
  // 0x30 is 48, so only ws1's DOcontents moves from 5; the rows come back in name order.
  EXPECT_EQ((Rows{"lab 5", "ws1 48", "ws2 5", "ws3 5", "ws4 5"}), rows);
  for (const std::string &r : root_.Rows("db.domain", {"DOname", "DOupdate"})) {
    const bool touched = r.rfind("ws1 ", 0) == 0 || r.rfind("ws2 ", 0) == 0;
    // substr(4) skips a three-letter name and its space, which fits every seeded name. Only the
    // two touched rows have a DOupdate at or after now_.
    EXPECT_EQ(touched, std::stoll(r.substr(4)) >= now_) << r;
  }
}

}  // namespace
