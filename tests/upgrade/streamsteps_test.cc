/*
 * Tests the stream upgrade steps on a root that holds the stream depot s. They cover relations
 * built from db.stream, the queue worker, views stored at each template change in db.streamview
 * and db.streamviewx, the pruning of relations, the rekeying of db.integedss rows and the update
 * of the stored stream form. The fixture's helpers put stream, template-line and relation rows,
 * and ViewOf picks one view name's lines out of db.streamview. A put hook raises the global puts
 * counter so a test can count the rows a step writes. Tests that need a damaged table or a bare
 * root build their own StepRoot.
 */
#include "upgrade/streamsteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "server/specform.h"
#include "upgrade/steptables.h"
#include "tests/upgrade/steptest.h"

namespace streamsteps_test {

// Stored path types and stream types.
constexpr int kShare = 0;
// kShare and kMainline are both 0; Line stores kShare in every TVpath.
constexpr int kMainline = 0;
constexpr int kDevelopment = 2;
constexpr int kSparseDev = 7;

// With the name first, each view row reads "name flag dfile vfile", which ViewOf splits after the
// name.
const std::vector<std::string> kViewColumns = {"VIname", "VImapflag", "VIdfile",
                                               "VIvfile"};

// Global because the hook is a plain function: set to 0 before the step and raised once per
// reported put.
int puts = 0;
void CountPut(const DbTable *, Error *) { ++puts; }

// A root with the stream depot "s".
class StreamStepsTest : public StepTest {
 protected:
  StreamStepsTest() {
    // Every test's streams sit under //s/, the paths this depot maps.
    Put("db.depot", {{"DPname", "s"}, {"DPtype", "3"}, {"DPmap", "s/..."}});
  }
  // parentview defaults to 1; the first relation test passes 0 for main and reads it back as SOpv.
  void Stream(const std::string &name, const std::string &parent, int type,
              int parentview = 1) {
    Put("db.stream", {{"STstream", name},
                      {"STparent", parent},
                      {"STtype", std::to_string(type)},
                      {"STparentview", std::to_string(parentview)}});
  }
  // One path line of stream's version recorded at change.
  void Line(const std::string &stream, int change, int seq,
            const std::string &parent, int type, const std::string &vfile,
            const std::string &cmap = "") {
    // Each line has path type kShare; cmap stays empty unless a test gives one, as the sparse test
    // does with rel1.
    Put("db.template", {{"TVname", stream},
                        {"TVchange", std::to_string(change)},
                        {"TVseq", std::to_string(seq)},
                        {"TVparent", parent},
                        {"TVtype", std::to_string(type)},
                        {"TVpath", std::to_string(kShare)},
                        {"TVvfile", vfile},
                        {"TVcmap", cmap}});
  }
  void Relation(const std::string &indep, const std::string &dep) {
    Put("db.streamrelation", {{"SOindep", indep}, {"SOdep", dep}});
  }
  Rows Views() { return Read("db.streamview", kViewColumns); }
  // The stored lines of one view name, as "flag dfile vfile".
  Rows ViewOf(const std::string &name) {
    Rows lines;
    for (const std::string &r : Views()) {
      // Matching the name plus a space at position 0 keeps "//s/main" from picking up "20//s/main"
      // or a longer stream name.
      if (r.rfind(name + " ", 0) == 0)
        lines.push_back(r.substr(name.size() + 1));
    }
    return lines;
  }
};

TEST_F(StreamStepsTest, EveryStreamGetsItsRelationToItsParent) {
  Stream("//s/main", "none", kMainline, 0);
  Stream("//s/dev", "//s/main", kDevelopment, 1);
  EXPECT_EQ("", Run("PopulateStreamRelationTable"));
  // Rows come sorted by SOindep, so "//s/main" precedes "none"; each row has type 0 and pv equal
  // to the stream's parentview.
  EXPECT_EQ((Rows{"//s/main //s/dev 0 1", "none //s/main 0 0"}),
            Read("db.streamrelation", {"SOindep", "SOdep", "SOtype", "SOpv"}));
}

TEST_F(StreamStepsTest, RelationsContinueAcrossTheRelocks) {
  // Each of 2500 streams must end with exactly one relation row.
  for (int i = 0; i < 2500; ++i) {
    Stream("//s/st" + std::to_string(i), "none", kMainline);
  }
  EXPECT_EQ("", Run("PopulateStreamRelationTable"));
  Rows rows = Read("db.streamrelation", {"SOdep"});
  EXPECT_EQ(2500u, rows.size());
  // All rows have indep none and come in SOdep order, so a duplicate would sit next to its twin
  // and std::unique would shrink the list.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  EXPECT_EQ(2500u, rows.size());
}

TEST_F(StreamStepsTest, TheQueueHoldsEachStreamOnceAndNoViewIsWritten) {
  Stream("//s/main", "none", kMainline);
  Stream("//s/dev", "//s/main", kDevelopment);
  Line("//s/main", 1, 0, "none", kMainline, "...");
  // The second run adds nothing: each stream stays queued once.
  for (int run = 0; run < 2; ++run) EXPECT_EQ("", Run("RunStreamQWorker"));
  EXPECT_EQ((Rows{"//s/dev", "//s/main"}), Read("db.streamq", {"SQstream"}));
  EXPECT_TRUE(Views().empty());
  EXPECT_TRUE(Read("db.streamviewx", {"SXstream"}).empty());
}

TEST_F(StreamStepsTest, AViewIsStoredAtEveryTemplateChangeButDeletedOnes) {
  Stream("//s/main", "none", kMainline);
  // Lines are put newest first, and the change-5 line carries 0x100 in its type; the test expects
  // no view for change 5.
  Line("//s/main", 20, 0, "none", kMainline, "b/...");
  Line("//s/main", 10, 0, "none", kMainline, "a/...");
  Line("//s/main", 10, 1, "none", kMainline, "c/...");
  Line("//s/main", 5, 0, "none", kMainline | 0x100, "d/...");
  EXPECT_EQ("", Run("PopulateStreamViewsWithAtChanges"));
  // A view at a change is named by the change number followed by the stream, as in "20//s/main".
  const Rows at20 = ViewOf("20//s/main");
  ASSERT_EQ(1u, at20.size());
  // Each line reads back with flag 0 and its path placed under the stream's own path.
  EXPECT_EQ(0u, at20[0].find("0 //s/main/b/... ")) << at20[0];
  const Rows at10 = ViewOf("10//s/main");
  ASSERT_EQ(2u, at10.size());
  EXPECT_EQ(0u, at10[0].find("0 //s/main/a/... ")) << at10[0];
  EXPECT_EQ(0u, at10[1].find("0 //s/main/c/... ")) << at10[1];
  // The unprefixed view equals the one at change 20, the newest change.
  EXPECT_EQ(at20, ViewOf("//s/main"));
  EXPECT_TRUE(ViewOf("5//s/main").empty());
  // Each stored line has its path row, sourced from the stream.
  const Rows paths =
      Read("db.streamviewx", {"SXstream", "SXdfile", "SXsource"});
  for (const char *want : {"//s/main //s/main/b/... //s/main",
                           "20//s/main //s/main/b/... //s/main",
                           "10//s/main //s/main/a/... //s/main",
                           "10//s/main //s/main/c/... //s/main"}) {
    EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), want))
        << want << testing::PrintToString(paths);
  }
  // find must not return 0, so no path row begins with the change-5 name.
  for (const std::string &p : paths) {
    EXPECT_NE(0u, p.find("5//s/main")) << p;
  }
}

TEST_F(StreamStepsTest, ASparseStreamPinnedToALabelGetsItsViews) {
  Stream("//s/main", "none", kMainline);
  // Main's whole view at change 5 gives the sparse stream a parent to resolve.
  Line("//s/main", 5, 0, "none", kMainline, "...");
  Stream("//s/sp", "//s/main", kSparseDev);
  Line("//s/sp", 12, 0, "//s/main", kSparseDev, "a/...", "rel1");
  // rel1 is a domain row whose type is the character 'l' stored as its number and whose extra
  // field is @10.
  Put("db.domain", {{"DOname", "rel1"},
                    {"DOtype", std::to_string('l')},
                    {"DOextra", "@10"}});
  EXPECT_EQ("", Run("PopulateStreamViewsWithAtChanges"));
  for (const std::string name : {"//s/sp", "12//s/sp"}) {
    SCOPED_TRACE(name);
    const Rows lines = ViewOf(name);
    // Both the current view and the one at change 12 must hold the flag-4 line that maps main's
    // a/... through the label as rel1//s/main/a/....
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "4 //s/main/a/... rel1//s/main/a/..."))
        << testing::PrintToString(lines);
  }
  // Step 46 succeeds with state 3 and empty info.
  EXPECT_EQ("46 PopulateStreamViewsWithAtChanges 3 ", StepRecord(46));
}

TEST_F(StreamStepsTest, AStreamInALoopIsSkippedAndTheOthersStored) {
  Stream("//s/main", "none", kMainline);
  Line("//s/main", 5, 0, "none", kMainline, "...");
  // a and b name each other as parent, so the hierarchy loops.
  Stream("//s/a", "//s/b", kDevelopment);
  Line("//s/a", 6, 0, "//s/b", kDevelopment, "...");
  Stream("//s/b", "//s/a", kDevelopment);
  Line("//s/b", 7, 0, "//s/a", kDevelopment, "...");
  // The loop is reported on stderr while the step itself returns no error.
  testing::internal::CaptureStderr();
  const std::string error = Run("PopulateStreamViewsWithAtChanges");
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ("", error);
  EXPECT_NE(std::string::npos,
            reported.find("Stream hierarchy in endless loop!"))
      << reported;
  EXPECT_NE(std::string::npos,
            reported.find("Skipping stream view generation for //s/a at "
                          "change default."))
      << reported;
  // Neither looped stream gets a view, with or without a change prefix, while main still gets
  // both.
  EXPECT_TRUE(ViewOf("//s/a").empty());
  EXPECT_TRUE(ViewOf("6//s/a").empty());
  EXPECT_TRUE(ViewOf("//s/b").empty());
  EXPECT_FALSE(ViewOf("//s/main").empty());
  EXPECT_FALSE(ViewOf("5//s/main").empty());
  // Only the record's start is checked, so whatever info follows state 3 is not compared.
  EXPECT_EQ(0u, StepRecord(46).find("46 PopulateStreamViewsWithAtChanges 3 "))
      << StepRecord(46);
}

// A damaged view table is no fault of one stream: the step ends with the
// table's error, records the failure and stores no view.
TEST_F(StreamStepsTest, ADamagedViewTableFailsTheStep) {
  for (const char *table : {"db.streamview", "db.streamviewx"}) {
    SCOPED_TRACE(table);
    // A fresh StepRoot per table keeps the second pass from seeing the first one's damage.
    StepRoot root;
    root.Put("db.depot",
             {{"DPname", "s"}, {"DPtype", "3"}, {"DPmap", "s/..."}});
    for (const char *stream : {"//s/main", "//s/other"}) {
      root.Put("db.stream", {{"STstream", stream},
                             {"STparent", "none"},
                             {"STtype", std::to_string(kMainline)},
                             {"STparentview", "1"}});
      root.Put("db.template", {{"TVname", stream},
                               {"TVchange", "5"},
                               {"TVseq", "0"},
                               {"TVparent", "none"},
                               {"TVtype", std::to_string(kMainline)},
                               {"TVpath", std::to_string(kShare)},
                               {"TVvfile", "..."}});
    }
    // The old rows give each table a file with a leaf page to damage.
    root.Put("db.streamview", {{"VIname", "//s/old"}, {"VIdfile", "//s/x"}});
    root.Put("db.streamviewx", {{"SXstream", "//s/old"}, {"SXdfile", "//s/x"}});
    // The page past the header pages is the table's leaf.
    root.Damage(table, 8192);
    // stderr is captured to show that the step reports nothing there.
    testing::internal::CaptureStderr();
    const std::string message = root.Run("PopulateStreamViewsWithAtChanges");
    const std::string reported = testing::internal::GetCapturedStderr();
    // The junk over the page is no page's: its own number says so.
    const std::string failed = std::string("Database write error on ") +
                               table + "!\nBTree is corrupt!\nTable file ";
    // Only the head and tail of the message are compared, since the root directory's path sits
    // between them.
    EXPECT_EQ(failed, message.substr(0, failed.size()));
    const std::string tail = std::string("/") + table +
                             " is damaged: page 1 holds page "
                             "11936128518282651045.";
    EXPECT_TRUE(message.size() >= failed.size() + tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(),
                                tail) == 0)
        << message;
    EXPECT_EQ("", reported);
    // The record keeps state 5 and the whole returned message as its info.
    EXPECT_EQ("46 PopulateStreamViewsWithAtChanges 5 " + message,
              root.StepRecord(46));
  }
}

TEST_F(StreamStepsTest, RelationsToStreamsThatAreGoneAreDeleted) {
  Stream("//s/main", "none", kMainline);
  Line("//s/main", 5, 0, "none", kMainline, "...");
  // Only the relation from none to //s/main names two existing sides; every row that names
  // //s/gone is removed.
  Relation("none", "//s/main");
  Relation("//s/gone", "//s/main");
  Relation("//s/main", "//s/gone");
  Relation("none", "//s/gone");
  EXPECT_EQ("", Run("PopulateStreamViewsWithAtChanges"));
  EXPECT_EQ((Rows{"none //s/main"}),
            Read("db.streamrelation", {"SOindep", "SOdep"}));
}

TEST_F(StreamStepsTest, RekeyedRowsKeepTheirValuesInTheCurrentVersion) {
  const std::vector<std::string> kColumns = {
      "SItokey",         "SIattr",        "SIfromkey",
      "SIendfromchange", "SIendtochange", "SIstartfromchange",
      "SIstarttochange", "SIbasekey",     "SIbasechange",
      "SIhow",           "SIchange"};
  for (int i = 0; i < 2500; ++i) {
    const std::string n = std::to_string(i);
    // Each row differs in its tokey, endfromchange and change, so the 2500 rows stay distinct.
    const RootBuilder::Values values = {{"SItokey", "//s/to" + n},
                                        {"SIattr", "1"},
                                        {"SIfromkey", "//s/from"},
                                        {"SIendfromchange", n},
                                        {"SIendtochange", "3"},
                                        {"SIstartfromchange", "1"},
                                        {"SIstarttochange", "2"},
                                        {"SIbasekey", "//s/base"},
                                        {"SIbasechange", "4"},
                                        {"SIhow", "1"},
                                        {"SIchange", n}};
    // Every third row, 834 of them, is stored at version 1; the others at the current version.
    if (i % 3 == 0) {
      ASSERT_TRUE(root_.Builder().PutVersion("db.integedss", 1, values));
    } else {
      Put("db.integedss", values);
    }
  }
  const Rows before = Read("db.integedss", kColumns);
  ASSERT_EQ(2500u, before.size());
  // A put stores the current version only: each row is put exactly once.
  puts = 0;
  ScopedStepPutHook count(CountPut);
  EXPECT_EQ("", Run("RekeyStreamSpecInteged"));
  // 2500 puts means each row is written once whichever version it was stored at, and the read-back
  // shows the values unchanged.
  EXPECT_EQ(2500, puts);
  EXPECT_EQ(before, Read("db.integedss", kColumns));
}

// The stored form text of a descriptor, as the step writes it.
std::string Formatted(const std::string &descriptor) {
  // Parsing and formatting through SpecForm gives the text the step stores, so the expected row
  // does not depend on the descriptor's layout; a parse error fails the calling test.
  Error e;
  SpecForm form(StrPtr(descriptor.c_str()), StrPtr(""), &e);
  EXPECT_EQ("", testkit::Text(e));
  StrBuf out;
  form.Format(&out);
  return out.Text();
}

TEST_F(StreamStepsTest, TheStoredStreamFormTakesTheBuiltInTypes) {
  // The Stream field and the extra field must come through as given; only the Type field's val
  // list changes.
  const std::string kOwn = "Stream;code:701;rq;ro;len:64;;";
  const std::string kExtra = "Extra;code:10001;type:select;val:a/b;;";
  Put("db.bodtext",
      {{"BTkey", "stream"},
       {"BTattr", "0"},
       {"BTtext", kOwn +
                      "Type;code:708;rq;type:select;len:32;open:isolate;"
                      "val:mainline/development/release;;" +
                      kExtra}});
  // The stored comment row is replaced by the default comment text.
  Put("db.bodtext",
      {{"BTkey", "stream"}, {"BTattr", "1"}, {"BTtext", "# old comment\n"}});
  EXPECT_EQ("", Run("UpdateStreamTypes"));
  // The val list grows from mainline/development/release to seven built-in types, and the field's
  // other settings are kept.
  EXPECT_EQ(
      (Rows{"stream 0 " +
                Formatted(kOwn +
                          "Type;code:708;rq;type:select;len:32;open:isolate;"
                          "val:mainline/virtual/development/release/task/"
                          "sparsedev/sparserel;;" +
                          kExtra),
            "stream 1 # A stream specification.\n"
            "# Lines beginning with '#' are comments.\n"}),
      Read("db.bodtext", {"BTkey", "BTattr", "BTtext"}));
}

TEST_F(StreamStepsTest, StreamTypesNeedAStoredFormThatParses) {
  struct Case {
    const char *what;
    std::string text;  // the stored ("stream", 0), or none when empty
    std::string error;
    int state;
  };
  // With no stored form the step succeeds with state 3; a form with an unknown type fails with
  // state 5; in both cases the rows stay untouched and the comment row is not replaced.
  const Case kCases[] = {
      {"no stored form", "", "", 3},
      {"a bad type", "Type;code:708;type:Word;;",
       "Unknown type 'Word' for field 'Type'.", 5},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    StepRoot root;
    if (!c.text.empty()) {
      root.Put("db.bodtext",
               {{"BTkey", "stream"}, {"BTattr", "0"}, {"BTtext", c.text}});
    }
    root.Put("db.bodtext",
             {{"BTkey", "stream"}, {"BTattr", "1"}, {"BTtext", "# mine\n"}});
    EXPECT_EQ(c.error, root.Run("UpdateStreamTypes"));
    Rows want{"stream 1 # mine\n"};
    // The stored form, when there is one, reads back first, since attribute 0 sorts before 1.
    if (!c.text.empty()) want.insert(want.begin(), "stream 0 " + c.text);
    EXPECT_EQ(want, root.Read("db.bodtext", {"BTkey", "BTattr", "BTtext"}));
    const Rows record = root.Record();
    ASSERT_EQ(1u, record.size());
    EXPECT_EQ(0u,
              record[0].find("53 UpdateStreamTypes " + std::to_string(c.state)))
        << record[0];
  }
}

}  // namespace streamsteps_test
