// Stream spec bodies, stream records, stream templates and change
// specifiers, over roots made by the root builder.
#include "views/bodreader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/dmxspec.h"
#include "server/msgserver.h"
#include "server/msgspec.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"
#include "tests/views/viewkit.h"
#include "views/columnrow.h"
#include "views/msgviews.h"

namespace streamspecs_test {

using testkit::Text;
using Rows = std::vector<std::string>;
using Columns = std::vector<std::pair<std::string, std::string>>;

const std::string kDev = "//depot/dev";
// The type column holds the letter's numeric code in decimal, because std::to_string promotes the
// char 's' to int. It pairs with the 's' letter that the data manager calls below receive.
const std::string kStreamLetter = std::to_string('s');

// Looks up a table's record layout in the global table list. The same layout both sizes DbArray
// rows and lets columnrow read their columns by name.
const DbRecord &LayoutOf(int table) { return *GetDbTableList()[table].recordIo; }

// "attr text" of every body row.
Rows Body(const DbArray &rows) {
  Rows out;
  for (int i = 0; i < rows.Count(); ++i) {
    const char *r = rows.Row(i);
    const DbRecord &l = LayoutOf(kTableBodtext);
    // Joins the number and the text with one space, so expected entries read like "701 base701".
    out.push_back(std::to_string(columnrow::Num(l, r, "BTattr")) + " " +
                  columnrow::Text(l, r, "BTtext").Text());
  }
  return out;
}

// "change seq vfile" of every template row.
Rows Template(const DbArray &rows) {
  Rows out;
  const DbRecord &l = LayoutOf(kTableTemplate);
  for (int i = 0; i < rows.Count(); ++i) {
    const char *r = rows.Row(i);
    // The entry also carries TVname between seq and vfile, giving for example "30 0 //depot/dev
    // v30a/...".
    out.push_back(std::to_string(columnrow::Num(l, r, "TVchange")) + " " +
                  std::to_string(columnrow::Num(l, r, "TVseq")) + " " +
                  columnrow::Text(l, r, "TVname").Text() + " " +
                  columnrow::Text(l, r, "TVvfile").Text());
  }
  return out;
}

// Fixture owning one ServerRoot. Rows are put through the builder, then root_.Open() exposes them
// to the data manager. Tests that add rows after a read close the root first and reopen it
// afterwards.
class StreamSpecTest : public testing::Test {
 protected:
  void Put(const std::string &table, const Columns &columns) {
    // An ASSERT in a void helper returns only from the helper, so a failed put leaves the calling
    // test running without that row.
    ASSERT_TRUE(root_.Builder().Put(table, columns));
  }
  // The current stream body: attrs 701 to 714, text "base<attr>".
  void PutBaseBody(int first = 701, int last = 714) {
    // Both bounds are inclusive, so the defaults store fourteen rows, 701 through 714.
    for (int a = first; a <= last; ++a) {
      Put("db.bodtexthx", {{"BHtype", kStreamLetter},
                           {"BHkey", kDev},
                           {"BHattr", std::to_string(a)},
                           {"BHtext", "base" + std::to_string(a)}});
    }
  }
  // Stores one client's copy of a single body attr in db.bodtextwx. The first test shows that
  // ReadSpecBody applies it only when reading for that same client.
  void PutOpen(const std::string &client, int attr, const std::string &text) {
    Put("db.bodtextwx", {{"BWtype", kStreamLetter},
                         {"BWclient", client},
                         {"BWkey", kDev},
                         {"BWattr", std::to_string(attr)},
                         {"BWtext", text}});
  }
  // Rows that share a change but differ in seq form one template version, as the two change 30
  // rows in StreamTemplateTest show.
  void PutTemplate(int change, int seq, const std::string &vfile,
                   int type = 2, const std::string &stream = kDev) {
    Put("db.template", {{"TVname", stream},
                        {"TVchange", std::to_string(change)},
                        {"TVseq", std::to_string(seq)},
                        {"TVparent", "//depot/main"},
                        {"TVtype", std::to_string(type)},
                        {"TVvfile", vfile}});
  }
  // The code the stream field map gives "ParentView".
  int ParentViewCode() {
    Error e;
    // Builds the field map for letter 's' from the data manager. On a root with no stored stream
    // spec, reading it writes the map, as the next test checks.
    DmxSpec fields(root_.Dm(), 's', StrPtr(), &e);
    EXPECT_EQ("", Text(e));
    const SpecFormField *f = fields.Form()->FindTag(StrPtr("ParentView"), &e);
    EXPECT_NE(nullptr, f);
    // Returns 0 when the tag is absent, so the caller's ASSERT_NE stops the test instead of the
    // helper dereferencing null.
    return f ? f->code : 0;
  }

  ServerRoot root_;
};

TEST_F(StreamSpecTest, ReadSpecBodyOverlaysTheOpenOrRecordedCopy) {
  PutBaseBody();
  // ws1 has copies of 702 and 710, and ws2 has one of 703. ws2's copy must not appear in reads for
  // ws1 or for no client.
  PutOpen("ws1", 702, "open702");
  PutOpen("ws1", 710, "open710");
  PutOpen("ws2", 703, "other client");
  // A copy recorded at change 12 for attr 709. The cases read it only when the change argument is
  // exactly 12.
  Put("db.bodtextcx", {{"BCtype", kStreamLetter}, {"BCkey", kDev},
                       {"BCchange", "12"}, {"BCattr", "709"},
                       {"BCtext", "at12"}});
  // A job body row stored straight in db.bodtext. It is read back with the letter 'j'.
  Put("db.bodtext", {{"BTkey", "job1"}, {"BTattr", "101"},
                     {"BTtext", "job text"}});
  root_.Open();
  // Attrs that keep their base text in every client or change read. Such a read drops the other
  // attrs unless a copy supplies them. For example, ws1 yields these five plus 702 and 710, while
  // 703, 704 and 707 through 712 vanish.
  const Rows kNonOpenable = {"701 base701", "705 base705", "706 base706",
                             "713 base713", "714 base714"};
  Rows all;
  for (int a = 701; a <= 714; ++a) {
    all.push_back(std::to_string(a) + " base" + std::to_string(a));
  }
  struct Case {
    const char *what;
    char letter;
    std::string key;
    const char *client;
    int64_t change;
    Rows want;
  };
  // Takes rows by value and appends the overlay rows after them, matching the order in which
  // ReadSpecBody returns base and overlaid attrs.
  auto plus = [&](Rows rows, const Rows &more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  };
  const Case kCases[] = {
      {"no overlay: the body as stored", 's', kDev, nullptr, 0, all},
      {"the open copy of ws1", 's', kDev, "ws1", 0,
       plus(kNonOpenable, {"702 open702", "710 open710"})},
      {"a client without an open copy", 's', kDev, "ws9", 0, kNonOpenable},
      {"the copy recorded at change 12", 's', kDev, nullptr, 12,
       plus(kNonOpenable, {"709 at12"})},
      {"no copy recorded at exactly change 13", 's', kDev, nullptr, 13,
       kNonOpenable},
      {"a job reads db.bodtext by key", 'j', "job1", nullptr, 0,
       {"101 job text"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh array for each case keeps results from piling up across cases.
    DbArray rows(&LayoutOf(kTableBodtext), nullptr);
    Error e;
    // The StrPtr is built even for a null client, but it is passed only when c.client is set. A
    // null pointer selects the read with no client overlay.
    StrPtr client(c.client);
    root_.Dm()->ReadSpecBody(c.letter, StrPtr(c.key.c_str()), &rows, &e,
                             c.client ? &client : nullptr, c.change);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.want, Body(rows));
  }
}

// The field map of a root without a stored stream spec is written while the
// body is read: that must not meet the body's own read locks.
TEST_F(StreamSpecTest, ReadSpecBodyWritesOnlyTheFieldMapOnAFreshRoot) {
  PutBaseBody(701, 702);
  PutOpen("ws1", 703, "open703");
  // Dumps the closed root before the read, so anything the read writes shows up as new lines
  // later.
  std::string dump_before;
  ASSERT_TRUE(root_.Builder().Dump(&dump_before));
  root_.Open();
  DbArray rows(&LayoutOf(kTableBodtext), nullptr);
  Error e;
  StrPtr client("ws1");
  root_.Dm()->ReadSpecBody('s', StrPtr(kDev.c_str()), &rows, &e, &client);
  EXPECT_EQ("", Text(e));
  // 701 is a non-openable base row and 703 is ws1's copy. 702 is dropped because it is openable
  // and ws1 holds no copy of it.
  EXPECT_EQ((Rows{"701 base701", "703 open703"}), Body(rows));
  // Lists db.bodtext keys after the read. The only keys allowed are those of the written field map
  // and its code counter.
  const Rows written = root_.Rows("db.bodtext", {"BTkey"});
  EXPECT_FALSE(written.empty());
  for (const std::string &k : written) {
    EXPECT_TRUE(k == "stream" || k == "globalMaxFieldCode") << k;
  }
  root_.Close();
  std::string dump_after;
  ASSERT_TRUE(root_.Builder().Dump(&dump_after));
  // Every line the dump gained is a db.bodtext row.
  size_t pos = 0;
  // Walks dump_after line by line. A line not found anywhere in dump_before counts as new, and
  // each new line must belong to db.bodtext.
  while (pos < dump_after.size()) {
    size_t end = dump_after.find('\n', pos);
    // The last line may lack a trailing newline, so the end of the dump closes it.
    if (end == std::string::npos) end = dump_after.size();
    const std::string line = dump_after.substr(pos, end - pos);
    // This is a substring search over the whole earlier dump, so a new line contained inside some
    // old line is not counted as new.
    if (dump_before.find(line) == std::string::npos) {
      EXPECT_NE(std::string::npos, line.find("@db.bodtext@")) << line;
    }
    pos = end + 1;
  }
}

TEST_F(StreamSpecTest, GetStreamRecordReportsDeletedStreamsByModeAndKind) {
  // The only stream row, stored with type 0x102; each case reads it with a different mode and
  // kind.
  Put("db.stream", {{"STstream", kDev}, {"STtype", std::to_string(0x102)}});
  root_.Open();
  struct Case {
    int mode;
    int kind;
    bool want;
    std::string message;
  };
  // With mode 0, kind 1 and kind 2 fail with different messages and kind 0 fails with the
  // empty-message expectation. With mode 1, kind 1 returns the row.
  const Case kCases[] = {
      {0, 1, false, "Stream '//depot/dev' doesn't exist."},
      {0, 2, false,
       "Stream '//depot/dev' unknown - use 'stream' command to create it."},
      {0, 0, false, ""},
      {1, 1, true, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.kind));
    StreamRow row;
    Error e;
    EXPECT_EQ(c.want, root_.Dm()->GetStreamRecord(StrPtr(kDev.c_str()), &row,
                                                  c.kind, &e, nullptr, c.mode));
    // Only a prefix of the text is compared. With an empty expectation the prefix is empty, so any
    // text passes that check.
    EXPECT_EQ(c.message, Text(e).substr(0, c.message.size()));
    if (c.kind == 1 && !c.want) {
      // A kind 1 failure also carries the domain-missing message id, beyond its text.
      EXPECT_TRUE(e.HasMessage(MsgServer::kDomainMissing));
    }
  }
}

TEST_F(StreamSpecTest, GetStreamRecordAppliesTheOpenableFieldsOfAnOpenCopy) {
  Put("db.stream", {{"STstream", kDev},
                    {"STparent", "//depot/main"},
                    {"STtitle", "dev"},
                    {"STtype", "2"},
                    {"STparentview", "1"}});
  PutBaseBody(701, 701);
  root_.Open();
  // The field code is read while the root is open. The root is then closed so that copies keyed by
  // that code can be put.
  const int parent_view = ParentViewCode();
  ASSERT_NE(0, parent_view);
  root_.Close();
  PutOpen("ws1", 702, "//depot/rel");
  PutOpen("ws1", 703, "renamed");
  PutOpen("ws1", 705, "2001/01/01");
  PutOpen("ws1", 708, "virtual");
  PutOpen("ws1", parent_view, "noinherit");
  // ws2's ParentView copy holds a value the read later rejects.
  PutOpen("ws2", parent_view, "sometimes");
  root_.Open();

  StreamRow row;
  Error e;
  StrPtr ws1("ws1");
  ASSERT_TRUE(
      root_.Dm()->GetStreamRecord(StrPtr(kDev.c_str()), &row, 1, &e, &ws1));
  EXPECT_EQ("", Text(e));
  // Each field comes from ws1's copy. Attr 702 sets the parent and 703 the title, "virtual" turns
  // stored type 2 into 3, and "noinherit" turns STparentview from 1 into 0.
  EXPECT_EQ("//depot/rel", std::string(row.STparent.Text()));
  EXPECT_EQ("renamed", std::string(row.STtitle.Text()));
  EXPECT_EQ(3, row.STtype);
  EXPECT_EQ(0, row.STparentview);
  EXPECT_EQ(0, row.STpreview);

  StreamRow other;
  Error bad;
  StrPtr ws2("ws2");
  // The read for ws2 fails, its message quotes the rejected value, and STparentview keeps the
  // stored 1.
  EXPECT_FALSE(
      root_.Dm()->GetStreamRecord(StrPtr(kDev.c_str()), &other, 1, &bad, &ws2));
  EXPECT_NE(std::string::npos, Text(bad).find("sometimes")) << Text(bad);
  EXPECT_EQ(1, other.STparentview);
}

class StreamTemplateTest : public StreamSpecTest {
 protected:
  // Stores versions at changes 30 (seq 0 and 1), 20 and 10 before any test opens the root. The
  // base fixture has no SetUp of its own to call.
  void SetUp() override {
    PutTemplate(30, 0, "v30a/...");
    PutTemplate(30, 1, "v30b/...");
    PutTemplate(20, 0, "v20/...");
    PutTemplate(10, 0, "v10/...");
  }
  // Loads into a fresh template array and returns it as "change seq name vfile". must_exist and
  // allow_deleted are passed through unchanged.
  Rows Load(const std::string &stream, int64_t change, int must_exist,
            Error *e, int allow_deleted = 0) {
    DbArray rows(&LayoutOf(kTableTemplate), nullptr);
    root_.Dm()->LoadStreamTemplate(StrPtr(stream.c_str()), &rows, change,
                                   must_exist, e, allow_deleted);
    return Template(rows);
  }
};

TEST_F(StreamTemplateTest, LoadStreamTemplateTakesTheVersionInEffect) {
  PutBaseBody(701, 701);
  root_.Open();
  const Rows v30 = {"30 0 //depot/dev v30a/...", "30 1 //depot/dev v30b/..."};
  struct Case {
    int64_t change;
    Rows want;
    std::string message;
  };
  // A change selects the newest version at or below it. Both 25 and 20 give version 20. Change 0,
  // kNow and 100 give version 30. Change 5 lies below every version, so it fails.
  const Case kCases[] = {
      {25, {"20 0 //depot/dev v20/..."}, ""},
      {20, {"20 0 //depot/dev v20/..."}, ""},
      {0, v30, ""},
      {DmvTypeChange::kNow, v30, ""},
      {100, v30, ""},
      {5, {}, "No stream '//depot/dev' existed at change 5"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.change);
    Error e;
    EXPECT_EQ(c.want, Load(kDev, c.change, 1, &e));
    EXPECT_EQ(c.message, Text(e).substr(0, c.message.size()));
    // The error is set exactly when a message is expected, never on a successful load.
    EXPECT_EQ(c.message.empty(), !e.Failed());
  }
}

TEST_F(StreamTemplateTest, AStreamWithABodyBeforeItsFirstVersionWasDeleted) {
  // Stream, Update and Access: three fields no copy at a change overlays.
  PutBaseBody(701, 706);
  root_.Open();
  Error e;
  // Change 5 predates the first version at change 10. With must_exist 0 and a stored body, the
  // load returns no rows and reports the stream as deleted after change 5, not as never having
  // existed.
  EXPECT_EQ(Rows{}, Load(kDev, 5, 0, &e));
  EXPECT_TRUE(e.HasMessage(MsgViews::kStreamDeletedAfter));
  EXPECT_EQ("Stream '//depot/dev' was deleted after change 5",
            Text(e).substr(0, 48));
}

TEST_F(StreamTemplateTest, DeletedVersionsAndMissingTemplates) {
  // These rows share change and seq with SetUp's change 30 rows and take their place with type
  // 0x102. A load at change 0 still returns two rows.
  PutTemplate(30, 0, "v30a/...", 0x102);
  PutTemplate(30, 1, "v30b/...", 0x102);
  root_.Open();
  struct Case {
    const char *what;
    std::string stream;
    int64_t change;
    int must_exist;
    int allow_deleted;
    size_t want_rows;
    std::string message;
    int severity;
  };
  // Change 35 without allow_deleted returns nothing and names change 30; with allow_deleted it
  // returns both rows. Change 25 still reads version 20. A stream with no template rows is fatal
  // under must_exist 1 at change 0 and at change 5 alike.
  const Case kCases[] = {
      {"change 0 returns the deleted version", kDev, 0, 1, 0, 2, "", 0},
      {"a later change names the deleting change", kDev, 35, 1, 0, 0,
       "Stream '//depot/dev' was deleted in change 30", kSeverityError},
      {"deleted rows allowed", kDev, 35, 1, 1, 2, "", 0},
      {"an earlier change is untouched", kDev, 25, 1, 0, 1, "", 0},
      {"must exist, no rows, change 0", "//depot/x", 0, 1, 0, 0,
       "Stream and template table out of sync for stream //depot/x!",
       kSeverityFatal},
      {"must exist, no rows, a change", "//depot/x", 5, 1, 0, 0,
       "Stream and template table out of sync for stream //depot/x!",
       kSeverityFatal},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Error e;
    EXPECT_EQ(c.want_rows,
              Load(c.stream, c.change, c.must_exist, &e, c.allow_deleted)
                  .size());
    EXPECT_EQ(c.message, Text(e).substr(0, c.message.size()));
    // Severity is 0 whenever no message is set.
    EXPECT_EQ(c.severity, e.Severity());
  }
}

TEST_F(StreamTemplateTest, OpenAndShelvedTemplates) {
  for (int seq = 0; seq < 2; ++seq) {
    // ws1's open template has two seq rows, both with working change 44.
    Put("db.templatewx", {{"TWclient", "ws1"}, {"TWname", kDev},
                          {"TWseq", std::to_string(seq)},
                          {"TWwchange", "44"},
                          {"TWvfile", "open" + std::to_string(seq)}});
  }
  // Shelf 50 holds rows for two streams. Shelf 60 holds a single stream row, and the cases below
  // read that row back.
  Put("db.templatesx", {{"TSshelf", "50"}, {"TSname", kDev}, {"TSseq", "0"},
                        {"TSwchange", "51"}, {"TSparent", "//depot/main"},
                        {"TStype", "2"}, {"TSvfile", "s0"}});
  Put("db.templatesx", {{"TSshelf", "50"}, {"TSname", "//depot/ew"},
                        {"TSseq", "0"}, {"TSwchange", "51"},
                        {"TSvfile", "s1"}});
  Put("db.templatesx", {{"TSshelf", "60"}, {"TSname", kDev}, {"TSseq", "0"},
                        {"TSwchange", "61"}, {"TSparent", "//depot/main"},
                        {"TStype", "2"}, {"TSvfile", "only"}});
  root_.Open();
  DataManager *dm = root_.Dm();
  {
    DbArray rows(&LayoutOf(kTableTemplate), nullptr);
    Error e;
    // A null client returns -1 with an internal error rather than a row count.
    EXPECT_EQ(-1, dm->LoadOpenStreamTemplate(nullptr, StrPtr(kDev.c_str()),
                                             &rows, &e));
    EXPECT_EQ("Internal error: No client -- stream not open?",
              Text(e).substr(0, 45));
    e.Reset();
    StrPtr ws1("ws1");
    // Returns the row count. Each row's change column carries the working change 44.
    EXPECT_EQ(2, dm->LoadOpenStreamTemplate(&ws1, StrPtr(kDev.c_str()), &rows,
                                            &e));
    EXPECT_EQ((Rows{"44 0 //depot/dev open0", "44 1 //depot/dev open1"}),
              Template(rows));
    StrPtr ws2("ws2");
    // ws2 has no open template, so the call returns 0 and adds the out-of-sync message.
    EXPECT_EQ(0, dm->LoadOpenStreamTemplate(&ws2, StrPtr(kDev.c_str()), &rows,
                                            &e));
    EXPECT_TRUE(e.HasMessage(MsgViews::kTemplateOutOfSync));
  }
  {
    DbArray rows(&LayoutOf(kTableTemplate), nullptr);
    Error e;
    StreamRow stream;
    // When a StreamRow is requested, a shelf spanning two streams fails and returns 0.
    EXPECT_EQ(0, dm->LoadShelvedStreamTemplate(50, &rows, &e, &stream));
    EXPECT_EQ("Internal error: Multiple streams in one shelf!",
              Text(e).substr(0, 46));
    DbArray all(&LayoutOf(kTableTemplate), nullptr);
    Error e2;
    // With no StreamRow requested, the same shelf loads rows for both streams, ordered by name.
    EXPECT_EQ(2, dm->LoadShelvedStreamTemplate(50, &all, &e2, nullptr));
    EXPECT_EQ("", Text(e2));
    EXPECT_EQ((Rows{"51 0 //depot/dev s0", "51 0 //depot/ew s1"}),
              Template(all));
    StreamRow one;
    DbArray single(&LayoutOf(kTableTemplate), nullptr);
    // The single-stream shelf fills the StreamRow from the shelved row. The working change 61
    // becomes STchange.
    EXPECT_EQ(1, dm->LoadShelvedStreamTemplate(60, &single, &e2, &one));
    EXPECT_EQ("", Text(e2));
    EXPECT_EQ(kDev, one.STstream.Text());
    EXPECT_EQ("//depot/main", std::string(one.STparent.Text()));
    EXPECT_EQ(61, one.STchange);
    EXPECT_EQ(2, one.STtype);
  }
}

TEST_F(StreamSpecTest, ResolveChangeSpecifierReadsNumbersAndLabels) {
  // The label type code, written in decimal like kStreamLetter.
  const std::string label = std::to_string('l');
  // Labels whose extra text starts with '@' resolve to that number. "hash" uses '#' instead, and
  // "bare" has no extra text.
  Put("db.domain", {{"DOname", "rel"}, {"DOtype", label}, {"DOextra", "@77"}});
  Put("db.domain", {{"DOname", "hash"}, {"DOtype", label}, {"DOextra", "#77"}});
  Put("db.domain", {{"DOname", "bare"}, {"DOtype", label}});
  Put("db.domain", {{"DOname", "a/b"}, {"DOtype", label}, {"DOextra", "@9"}});
  root_.Open();
  struct Case {
    const char *text;
    int64_t want;
    bool fails;
  };
  // "a%2Fb" resolves as the label "a/b", because %2F is the percent-encoded slash. "hash", "bare"
  // and the empty text give kUnset without failing; an unknown label fails.
  const Case kCases[] = {
      {"1234", 1234, false},
      {"rel", 77, false},
      {"a%2Fb", 9, false},
      {"hash", DmvTypeChange::kUnset, false},
      {"bare", DmvTypeChange::kUnset, false},
      {"", DmvTypeChange::kUnset, false},
      {"nolabel", DmvTypeChange::kUnset, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // Starting at 5 shows that every case overwrites the change, even when the result is kUnset.
    int64_t change = 5;
    Error e;
    root_.Dm()->ResolveChangeSpecifier(StrPtr(c.text), &change, &e);
    EXPECT_EQ(c.want, change);
    EXPECT_EQ(c.fails, e.Failed()) << Text(e);
  }
  // The empty text leaves an earlier message alone.
  Error e;
  e.AddMessage(MsgViews::kNoViewSpec);
  int64_t change = 5;
  root_.Dm()->ResolveChangeSpecifier(StrPtr(""), &change, &e);
  // The empty text still sets kUnset, but the earlier warning keeps both its text and its
  // severity.
  EXPECT_EQ(DmvTypeChange::kUnset, change);
  EXPECT_EQ("no viewspec for index", Text(e).substr(0, 21));
  EXPECT_EQ(kSeverityWarning, e.Severity());
}

TEST_F(StreamSpecTest, BodReaderMisuseIsAnInternalError) {
  root_.Open();
  // Both reader blocks lock through the data manager's own table set.
  DbTableLocker locker(root_.Dm()->TableSet());
  ColumnRow row(&LayoutOf(kTableBodtext));
  {
    // Built without a table number. Next then returns 0 with the "No bod pipe" internal error.
    BodReader reader(&locker, 's', DbTable::kRead);
    Error e;
    EXPECT_EQ(0, reader.Next(row.Row(), &e));
    EXPECT_EQ("Internal error: No bod pipe!", Text(e).substr(0, 28));
    EXPECT_TRUE(e.HasMessage(MsgSpec::kInternalError));
  }
  // Each of these table numbers, the stream table among them, is refused by Start with "No bod
  // table".
  for (int table : {98, 104, static_cast<int>(kTableStream)}) {
    SCOPED_TRACE(table);
    BodReader reader(&locker, 's', table, DbTable::kRead);
    Error e;
    reader.Start(&locker, StrPtr("x"), &e);
    EXPECT_EQ("Internal error: No bod table!", Text(e).substr(0, 29));
  }
}

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes. A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using viewkit::Damage;

TEST_F(StreamSpecTest, ADamagedBodyOrTemplateFileIsReportedByName) {
  for (const char *file : {"db.bodtexthx", "db.template"}) {
    SCOPED_TRACE(file);
    // Each pass uses its own root, so damage done in one pass never reaches the next.
    ServerRoot root;
    ASSERT_TRUE(root.Builder().Put(
        "db.bodtexthx", {{"BHtype", kStreamLetter}, {"BHkey", kDev},
                         {"BHattr", "701"}, {"BHtext", "x"}}));
    ASSERT_TRUE(root.Builder().Put(
        "db.template", {{"TVname", kDev}, {"TVchange", "30"}, {"TVseq", "0"},
                        {"TVvfile", "v30/..."}}));
    const std::string path = root.Dir() + "/" + file;
    Damage(path);
    // The damaged bytes are kept to check that the failed read leaves the file exactly as it was.
    const std::string damaged = FileBytes(path);
    root.Open();
    const bool body = std::string(file) == "db.bodtexthx";
    DbArray rows(&LayoutOf(body ? kTableBodtext : kTableTemplate), nullptr);
    // A placeholder row. After the failed read the count must still be 1, so the array is neither
    // cleared nor extended.
    rows.AddRow(nullptr);
    Error e;
    if (body) {
      root.Dm()->ReadSpecBody('s', StrPtr(kDev.c_str()), &rows, &e);
    } else {
      root.Dm()->LoadStreamTemplate(StrPtr(kDev.c_str()), &rows, 0, 1, &e);
    }
    EXPECT_TRUE(e.Failed());
    // The error text names the damaged file.
    EXPECT_NE(std::string::npos, Text(e).find(file)) << Text(e);
    EXPECT_EQ(1, rows.Count());
    root.Close();
    EXPECT_EQ(damaged, FileBytes(path));
  }
}

TEST_F(StreamSpecTest, ReadShelvedSpecBodyReadsOneShelf) {
  // Both shelves hold attr 703 for the same stream, so only the shelf number tells them apart.
  for (const char *shelf : {"40", "41"}) {
    Put("db.bodtextsx", {{"BStype", kStreamLetter}, {"BSshelf", shelf},
                         {"BSkey", kDev}, {"BSattr", "703"},
                         {"BStext", std::string("shelf") + shelf}});
  }
  root_.Open();
  DbArray rows(&LayoutOf(kTableBodtext), nullptr);
  Error e;
  // Returns the number of rows read: one for shelf 41.
  EXPECT_EQ(1, root_.Dm()->ReadShelvedSpecBody('s', 41, StrPtr(kDev.c_str()),
                                               &rows, &e));
  // Shelf 42 holds nothing, so the call returns 0 and leaves the earlier row in the array.
  EXPECT_EQ(0, root_.Dm()->ReadShelvedSpecBody('s', 42, StrPtr(kDev.c_str()),
                                               &rows, &e));
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Rows{"703 shelf41"}, Body(rows));
}

}  // namespace
