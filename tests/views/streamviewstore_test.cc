// Stored stream views: the view rows, their path rows and the update queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dbtree.h"
#include "foundation/error.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"
#include "tests/views/viewkit.h"
#include "views/columnrow.h"
#include "views/streampathrecord.h"

namespace streamviewstore_test {

using testkit::Text;
using Rows = std::vector<std::string>;

// A plain char array, so it works both in StrPtr(kDev) and in std::string concatenation.
const char kDev[] = "//depot/dev";

// One view line: map flag, depot path and workspace path.
struct Line {
  int flag;
  const char *dfile;
  const char *vfile;
};

// Each added raw row is written through ViewRow, the struct whose Layout() the array is built
// with.
std::unique_ptr<DbArray> Array(const std::vector<Line> &lines) {
  auto rows = std::make_unique<DbArray>(&ViewRow::Layout(), nullptr);
  for (const Line &l : lines) {
    ViewRow *r = reinterpret_cast<ViewRow *>(rows->AddRow(nullptr));
    r->VImapflag = l.flag;
    r->VIdfile = l.dfile;
    r->VIvfile = l.vfile;
  }
  return rows;
}

// Formats each row as "flag dfile vfile", as the expectations below show.
Rows Describe(const DbArray &rows) { return viewkit::ViewRows(rows); }

class StreamViewStoreTest : public testing::Test {
 protected:
  void PutView(const std::string &name, int seq, const Line &l) {
    ASSERT_TRUE(root_.Builder().Put("db.streamview",
                                    {{"VIname", name},
                                     {"VIseq", std::to_string(seq)},
                                     {"VImapflag", std::to_string(l.flag)},
                                     {"VIdfile", l.dfile},
                                     {"VIvfile", l.vfile}}));
  }
  // Only these columns are set, so change, path and comp columns read as the builder's defaults in
  // StoredPaths.
  void PutPath(const std::string &name, const Line &l,
               const std::string &source) {
    ASSERT_TRUE(root_.Builder().Put("db.streamviewx",
                                    {{"SXdfile", l.dfile},
                                     {"SXvfile", l.vfile},
                                     {"SXmapflag", std::to_string(l.flag)},
                                     {"SXstream", name},
                                     {"SXsource", source}}));
  }
  // Leaves out VIvfile, so each entry reads "name seq flag dfile".
  Rows StoredViews() {
    return root_.Rows("db.streamview",
                      {"VIname", "VIseq", "VImapflag", "VIdfile"});
  }
  // Columns are joined with single spaces, and empty ones leave doubled spaces. In "//depot/dev
  // doc/...   24  0", change and source are empty, the path column is 24, comp is empty and the
  // effective type is 0.
  Rows StoredPaths() {
    return root_.Rows("db.streamviewx",
                      {"SXstream", "SXvfile", "SXchange", "SXsource", "SXpath",
                       "SXcompPfs", "SXeffCompType"});
  }

  ServerRoot root_;
};

TEST_F(StreamViewStoreTest, PutStreamViewRowsStoresUnderTheChangePrefixToo) {
  struct Case {
    int64_t change;
    Rows want;
  };
  // The four old rows under the prefixed name, as they stand when a put does not touch them.
  const Rows kStale1234 = {"1234//depot/dev 0 0 //old/0",
                           "1234//depot/dev 1 0 //old/1",
                           "1234//depot/dev 2 0 //old/2",
                           "1234//depot/dev 3 0 //old/3"};
  // Change lines are stored first, so seq 0 is the flag 4 line and the two view lines follow. The
  // old seq 3 row is gone after the put.
  const Rows kNew{"//depot/dev 0 4 //depot/lib/...",
                     "//depot/dev 1 0 //depot/dev/src/...",
                     "//depot/dev 2 1 //depot/dev/src/tmp/..."};
  // Stored names sort "//..." before "1234//...".
  Rows with_prefix = kNew;
  with_prefix.insert(with_prefix.end(),
                     {"1234//depot/dev 0 4 //depot/lib/...",
                      "1234//depot/dev 1 0 //depot/dev/src/...",
                      "1234//depot/dev 2 1 //depot/dev/src/tmp/..."});
  Rows stale_kept = kNew;
  stale_kept.insert(stale_kept.end(), kStale1234.begin(), kStale1234.end());
  // Change 0 rewrites only the plain name and keeps the stale prefixed rows. Change 1234 rewrites
  // both names.
  const Case kCases[] = {{0, stale_kept}, {1234, with_prefix}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.change);
    // Each case reopens after putting fresh old rows, so the second case starts from the same four
    // rows under both names.
    root_.Close();
    for (int seq = 0; seq < 4; ++seq) {
      const std::string old = "//old/" + std::to_string(seq);
      PutView(kDev, seq, {0, old.c_str(), "x"});
      PutView(std::string("1234") + kDev, seq, {0, old.c_str(), "x"});
    }
    root_.Open();
    auto view = Array({{0, "//depot/dev/src/...", "src/..."},
                       {1, "//depot/dev/src/tmp/...", "src/tmp/..."}});
    auto change = Array({{4, "//depot/lib/...", "77//depot/lib/..."}});
    Error e;
    root_.Dm()->PutStreamViewRows(StrPtr(kDev), view.get(), change.get(),
                                  c.change, &e);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.want, StoredViews());
  }
}

TEST_F(StreamViewStoreTest, PutStreamViewPathsFindsSourcesAndChangeSpecifiers) {
  // The kDev row is in the remove array below and must go. The row for //depot/other shares its
  // paths but must stay.
  PutPath(kDev, {0, "//depot/dev/gone/...", "gone/..."}, "//depot/dev");
  PutPath("//depot/other", {0, "//depot/dev/gone/...", "gone/..."}, "keep");
  root_.Open();
  // A tree of path records keyed by vfile. Where a record exists, it supplies source, path type,
  // change view, prefix and effective type.
  std::unique_ptr<DbTree> tree(StreamPathRecord::NewTree());
  auto record = [&](const char *vfile, const char *source, int type,
                    const char *change_view, const char *prefix,
                    int effective) {
    StreamPathRow r;
    r.SetText(StreamPathRecord::kName, StrPtr(kDev));
    r.SetText(StreamPathRecord::kSourceSpec, StrPtr(source));
    r.SetText(StreamPathRecord::kVfile, StrPtr(vfile));
    r.SetInt(StreamPathRecord::kPathType, type);
    r.SetText(StreamPathRecord::kChangeView, StrPtr(change_view));
    r.SetText(StreamPathRecord::kPrefix, StrPtr(prefix));
    r.SetInt(StreamPathRecord::kEffectiveComponentType, effective);
    Error put;
    tree->Put(r.Data(), &put, VVarTree::kInsertOrReplace);
    ASSERT_EQ("", Text(put));
  };
  record("src/...", "//depot/dev", 0, "", "", 0);
  record("lib/...", "//depot/main", 2, "", "", 0);
  record("own/...", "//depot/dev", 1, "33", "comp/", 3);
  auto view = Array({{0, "//depot/dev/src/...", "src/..."},
                     {0, "//depot/lib/...", "lib/..."},
                     {0, "//depot/dev/own/...", "own/..."},
                     {0, "//depot/dev/doc/...", "doc/..."},
                     {0, "//depot/dev/x/...", "x/..."},
                     {0, "//depot/dev/y/...", ""}});
  // src/ takes 50 from the "//%client%/src/..." row and lib/ takes 77 by depot path. x/'s
  // "noslash" row supplies no change. own/ ends with 33 from its tree record, not the 44 row.
  auto change = Array({{4, "//%client%", "9//%client%"},
                       {4, "//depot/dev/x/...", "noslash"},
                       {4, "//%client%/src/...", "50//%client%/src/..."},
                       {4, "//depot/lib/...", "77//depot/lib/..."},
                       {4, "//depot/dev/own/...", "44//depot/dev/own/..."}});
  // Only kDev's row for this path is removed, as the kept //depot/other row shows.
  auto remove = Array({{0, "//depot/dev/gone/...", "gone/..."}});
  Error e;
  root_.Dm()->PutStreamViewPaths(StrPtr(kDev), view.get(), change.get(),
                                 remove.get(), tree.get(), 0, &e);
  EXPECT_EQ("", Text(e));
  // In key order (depot path first). The line with no workspace path gets
  // nothing from the bare "//%client%" row.
  EXPECT_EQ((Rows{"//depot/dev doc/...   24  0",
                  "//depot/other gone/...  keep 0  0",
                  "//depot/dev own/... 33 //depot/dev 1 comp/ 3",
                  "//depot/dev src/... 50 //depot/dev 0  0",
                  "//depot/dev x/...   24  0",
                  "//depot/dev    24  0",
                  "//depot/dev lib/... 77 //depot/main 2  0"}),
            StoredPaths());
}

TEST_F(StreamViewStoreTest, PathRowsGoUnderTheChangePrefixedNameToo) {
  root_.Open();
  auto view = Array({{0, "//depot/dev/doc/...", "doc/..."}});
  Error e;
  // The change, remove and tree arrays may all be null. A nonzero change stores the row under both
  // names.
  root_.Dm()->PutStreamViewPaths(StrPtr(kDev), view.get(), nullptr, nullptr,
                                 nullptr, 1234, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((Rows{"//depot/dev doc/...   24  0",
                  "1234//depot/dev doc/...   24  0"}),
            StoredPaths());
}

TEST_F(StreamViewStoreTest, QueueStreamViewUpdateKeepsOneRowPerStream) {
  root_.Open();
  Error e;
  // A repeated request for the same stream leaves one queued row and still returns true.
  EXPECT_TRUE(root_.Dm()->QueueStreamViewUpdate(StrPtr(kDev), &e));
  EXPECT_TRUE(root_.Dm()->QueueStreamViewUpdate(StrPtr(kDev), &e));
  EXPECT_TRUE(root_.Dm()->QueueStreamViewUpdate(StrPtr("//depot/b"), &e));
  EXPECT_EQ("", Text(e));
  // Queued rows come back sorted by stream name.
  EXPECT_EQ((Rows{"//depot/b", "//depot/dev"}),
            root_.Rows("db.streamq", {"SQstream"}));
}

TEST_F(StreamViewStoreTest, LoadStreamViewWithPathsKeepsLinesThatHavePaths) {
  const Line kChange = {4, "//depot/lib/...", "77//depot/lib/..."};
  const Line kSrc = {0, "//depot/dev/src/...", "src/..."};
  const Line kTmp = {1, "//depot/dev/src/tmp/...", "src/tmp/..."};
  const Line kBare = {0, "//depot/dev/bare/...", "bare/..."};
  // Seq 0 is the change line. ReadSpecBody-style splitting puts it in the change array, not the
  // view.
  PutView(kDev, 0, kChange);
  PutView(kDev, 1, kSrc);
  PutView(kDev, 2, kTmp);
  PutView(kDev, 3, kBare);
  PutPath(kDev, kSrc, "//depot/dev");
  PutPath(kDev, kTmp, "//depot/main");
  // bare/'s only path row belongs to //depot/devx. The lookup matches names exactly, not by
  // prefix, so bare/ is dropped from kDev's view.
  PutPath("//depot/devx", kBare, "other view");
  root_.Open();
  struct Case {
    const char *name;
    Rows view;
    Rows change;
    int paths;
  };
  const Case kCases[] = {
      {kDev,
       {"0 //depot/dev/src/... src/...", "1 //depot/dev/src/tmp/... src/tmp/..."},
       {"4 //depot/lib/... 77//depot/lib/..."},
       2},
      {"//depot/none", {}, {}, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DbArray view(&ViewRow::Layout(), nullptr);
    DbArray change(&ViewRow::Layout(), nullptr);
    DbArray paths(GetDbTableList()[kTableStreamviewx].recordIo, nullptr);
    Error e;
    // Returns 1 even for a stream with no rows, leaving all three arrays empty.
    EXPECT_EQ(1, root_.Dm()->LoadStreamViewWithPaths(StrPtr(c.name), &view,
                                                     &change, &paths, &e));
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.view, Describe(view));
    EXPECT_EQ(c.change, Describe(change));
    EXPECT_EQ(c.paths, paths.Count());
  }
}

}  // namespace
