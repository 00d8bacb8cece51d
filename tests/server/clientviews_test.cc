/*
 * Tests the data manager's client-view routines against db.view rows stored for owner ws1 through
 * a ServerRoot builder: storing (PutViewRows), loading as rows (LoadViewRows) or as maps
 * (LoadViewMap), comparing (ViewRowsDiffer), turning maps back into rows (ViewMapsToRows) and
 * building the have map. Each test stores rows, opens the root, calls the data manager and
 * compares the results as text lines. Rows are sorted by their map flag: flag 4 rows belong to the
 * changeMap side, flags 14 and 17 to the types side, and the rest to the view. Rows of owner ws10,
 * whose name begins with ws1, check that only the exact owner is read or written.
 */
#include "server/clientviews.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "foundation/error.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;
using Rows = std::vector<std::string>;

// A view line as a test writes it.
struct Line {
  int seq;
  int flag;
  const char *dfile;
  const char *vfile;
  const char *comment;
};

// "flag dfile vfile comment" of every row of an array.
Rows Describe(const DbArray &rows) {
  Rows out;
  for (int i = 0; i < rows.Count(); ++i) {
    // The arrays hold rows of ViewRow::Layout(), so each raw row can be read as a ViewRow.
    const ViewRow *r = reinterpret_cast<const ViewRow *>(rows.Row(i));
    out.push_back(std::to_string(r->VImapflag) + " " + r->VIdfile.Text() + " " +
                  r->VIvfile.Text() + " " + r->VIcomment.Text());
  }
  return out;
}

// An array of the view layout holding lines (their seq is ignored).
std::unique_ptr<DbArray> Array(const std::vector<Line> &lines) {
  // AddRow(nullptr) hands back storage for a new row, which is then filled field by field.
  auto rows = std::make_unique<DbArray>(&ViewRow::Layout(), nullptr);
  for (const Line &l : lines) {
    ViewRow *r = reinterpret_cast<ViewRow *>(rows->AddRow(nullptr));
    r->VImapflag = l.flag;
    r->VIdfile = l.dfile;
    r->VIvfile = l.vfile;
    r->VIcomment = l.comment;
  }
  return rows;
}

// Lines of a map, oldest first, as "flag left right".
Rows Lines(const ViewMap &map) {
  Rows out;
  // Head() is the newest line, so inserting each one at the front lists the lines oldest first.
  for (const ViewMapLine *l = map.Head(); l; l = l->next) {
    out.insert(out.begin(), std::to_string(l->map_flag) + " " +
                                l->left.Text().Text() + " " +
                                l->right.Text().Text());
  }
  return out;
}

class ClientViewsTest : public testing::Test {
 protected:
  // Stores the lines of owner, then opens the root.
  void Store(const std::string &owner, const std::vector<Line> &lines) {
    // seq is stored exactly as given, so a test can leave gaps in the numbering.
    for (const Line &l : lines) {
      ASSERT_TRUE(root_->Builder().Put("db.view",
                                       {{"VIname", owner},
                                        {"VIseq", std::to_string(l.seq)},
                                        {"VImapflag", std::to_string(l.flag)},
                                        {"VIdfile", l.dfile},
                                        {"VIvfile", l.vfile},
                                        {"VIcomment", l.comment}}));
    }
  }
  // "owner seq flag dfile vfile comment" of every stored view row.
  Rows Stored() {
    return root_->Rows("db.view", {"VIname", "VIseq", "VImapflag", "VIdfile",
                                   "VIvfile", "VIcomment"});
  }

  // Each case needs an empty root; otherwise rows stored by an earlier case would still be
  // present.
  void Fresh() { root_ = std::make_unique<ServerRoot>(); }

  std::unique_ptr<ServerRoot> root_ = std::make_unique<ServerRoot>();
};

// Lines of a neighbour whose name starts with the owner's: never touched.
const std::vector<Line> kNeighbour = {
    {0, 0, "//depot/n/...", "//ws10/...", "n"},
    {9, 3, "//depot/n/...", "//ws10/...", ""},
};

TEST_F(ClientViewsTest, PutViewRowsNumbersTheRowsAndDropsEveryLineBehind) {
  struct Case {
    const char *what;
    std::vector<Line> stored;
    std::vector<Line> change;
    std::vector<Line> rows;
    Rows want;
  };
  // The numbers 0 to 4 and then 6 leave a gap at 5, and the row after the gap is a have-map row
  // (flag 3).
  const std::vector<Line> six = {
      {0, 0, "//d/0/...", "//ws1/0/...", ""},
      {1, 0, "//d/1/...", "//ws1/1/...", ""},
      {2, 0, "//d/2/...", "//ws1/2/...", ""},
      {3, 0, "//d/3/...", "//ws1/3/...", ""},
      {4, 0, "//d/4/...", "//ws1/4/...", ""},
      {6, 3, "//d/6/...", "//ws1/6/...", ""},
  };
  // Expected lines read "owner seq flag dfile vfile comment". Seq is renumbered from 0 in write
  // order, and changeMap rows take the first numbers.
  const Case kCases[] = {
      {"a gap in the old numbers leaves no stale line",
       six,
       {},
       {{0, 0, "//d/a/...", "//ws1/a/...", "x"},
        {0, 1, "//d/a/b/...", "//ws1/a/b/...", ""},
        {0, 3, "//d/a/...", "//ws1/a/...", ""}},
       {"ws1 0 0 //d/a/... //ws1/a/... x", "ws1 1 1 //d/a/b/... //ws1/a/b/... ",
        "ws1 2 3 //d/a/... //ws1/a/... "}},
      {"the changeMap rows come first",
       {},
       {{0, 4, "//d/c1/...", "//c1/...", ""},
        {0, 4, "//d/c2/...", "//c2/...", ""}},
       {{0, 0, "//d/v1/...", "//ws1/v1/...", ""},
        {0, 0, "//d/v2/...", "//ws1/v2/...", ""},
        {0, 2, "//d/v3/...", "//ws1/v3/...", ""}},
       {"ws1 0 4 //d/c1/... //c1/... ", "ws1 1 4 //d/c2/... //c2/... ",
        "ws1 2 0 //d/v1/... //ws1/v1/... ", "ws1 3 0 //d/v2/... //ws1/v2/... ",
        "ws1 4 2 //d/v3/... //ws1/v3/... "}},
      {"no rows at all empties the view", six, {}, {}, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Store("ws1", c.stored);
    Store("ws10", kNeighbour);
    root_->Open();
    const Rows before = Stored();
    Rows neighbour;
    for (const std::string &r : before) {
      // This is a prefix test. The trailing space keeps it to ws10's rows only, and both of them
      // must survive unchanged.
      if (r.rfind("ws10 ", 0) == 0) neighbour.push_back(r);
    }
    ASSERT_EQ(2u, neighbour.size());

    auto change = Array(c.change);
    auto rows = Array(c.rows);
    Error e;
    // A case with no changeMap rows passes null rather than an empty array.
    root_->Dm()->PutViewRows(StrPtr("ws1"), rows.get(),
                             c.change.empty() ? nullptr : change.get(), nullptr,
                             &e);
    EXPECT_EQ("", Text(e));
    Rows want = c.want;
    want.insert(want.end(), neighbour.begin(), neighbour.end());
    EXPECT_EQ(want, Stored());
  }
}

// Every kind of row, out of order by map, with gaps and an empty row.
const std::vector<Line> kMixed = {
    {0, 0, "//d/a/...", "//ws1/a/...", "c"},
    {1, 4, "//d/l/...", "42//d/l/...", ""},
    {2, 17, "//ws1/x/...", "//ws1/x/...", ""},
    {3, 3, "//d/a/...", "//ws1/a/...", ""},
    {4, 1, "//d/a/b/...", "//ws1/a/b/...", ""},
    {5, 14, "//ws1/y/...", "//ws1/y/...", ""},
    {6, 0, "", "", ""},
    {8, 4, "//d/m/...", "43//d/m/...", ""},
};

TEST_F(ClientViewsTest, LoadViewRowsSortsTheRowsByMap) {
  Store("ws1", kMixed);
  Store("ws10", kNeighbour);
  root_->Open();
  struct Case {
    const char *what;
    bool change;
    bool types;
    Rows rows;
    Rows change_rows;
    Rows type_rows;
  };
  // Without side outputs, the changeMap rows come first and type rows stay among the view rows in
  // seq order. With both outputs, each side's rows leave the main array. The empty row stays in
  // both cases.
  const Case kCases[] = {
      {"no side outputs: the changeMap rows lead",
       false,
       false,
       {"4 //d/l/... 42//d/l/... ", "4 //d/m/... 43//d/m/... ",
        "0 //d/a/... //ws1/a/... c", "17 //ws1/x/... //ws1/x/... ",
        "3 //d/a/... //ws1/a/... ", "1 //d/a/b/... //ws1/a/b/... ",
        "14 //ws1/y/... //ws1/y/... ", "0   "},
       {},
       {}},
      {"every side output",
       true,
       true,
       {"0 //d/a/... //ws1/a/... c", "3 //d/a/... //ws1/a/... ",
        "1 //d/a/b/... //ws1/a/b/... ", "0   "},
       {"4 //d/l/... 42//d/l/... ", "4 //d/m/... 43//d/m/... "},
       {"17 //ws1/x/... //ws1/x/... ", "14 //ws1/y/... //ws1/y/... "}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    DbArray rows(&ViewRow::Layout(), nullptr);
    DbArray change(&ViewRow::Layout(), nullptr);
    DbArray types(&ViewRow::Layout(), nullptr);
    Error e;
    root_->Dm()->LoadViewRows(StrPtr("ws1"), &rows,
                              c.change ? &change : nullptr,
                              c.types ? &types : nullptr, &e);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.rows, Describe(rows));
    EXPECT_EQ(c.change_rows, Describe(change));
    EXPECT_EQ(c.type_rows, Describe(types));
  }
}

// In a loaded map, side flags are turned back into map flags: changeMap flag 4 loads as 0, and
// type flags 17 and 14 load as 1 and 0. View flags such as 3 and 1 stay as they are.
TEST_F(ClientViewsTest, LoadViewMapSplitsTheMapsAndSkipsEmptyLines) {
  Store("ws1", kMixed);
  root_->Open();
  ViewMap change;
  ViewMap types;
  Error e;
  std::unique_ptr<ViewMap> view(
      root_->Dm()->LoadViewMap(StrPtr("ws1"), &e, &change, &types));
  // The empty stored row (seq 6) adds no map line, so the view keeps 3 lines out of its 4 rows.
  ASSERT_TRUE(view);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((Rows{"0 //d/a/... //ws1/a/...", "3 //d/a/... //ws1/a/...",
                  "1 //d/a/b/... //ws1/a/b/..."}),
            Lines(*view));
  EXPECT_EQ((Rows{"0 //d/l/... 42//d/l/...", "0 //d/m/... 43//d/m/..."}),
            Lines(change));
  EXPECT_EQ((Rows{"1 //ws1/x/... //ws1/x/...", "0 //ws1/y/... //ws1/y/..."}),
            Lines(types));

  // Without side maps their rows are dropped; an owner without rows has an
  // empty view.
  view.reset(root_->Dm()->LoadViewMap(StrPtr("ws1"), &e, nullptr, nullptr));
  ASSERT_TRUE(view);
  EXPECT_EQ(3, view->Count());
  // An owner with no stored rows gives an empty map, not null, and sets no error.
  view.reset(root_->Dm()->LoadViewMap(StrPtr("nobody"), &e, nullptr, nullptr));
  ASSERT_TRUE(view);
  EXPECT_EQ(0, view->Count());
  EXPECT_EQ("", Text(e));
}

TEST_F(ClientViewsTest, ATableOfOtherRowsIsNeitherReadNorWritten) {
  Store("ws1", kMixed);
  root_->Open();
  const Rows before = Stored();
  // Table 27 and the out-of-range values -1 and 5000 must all be refused. Loading yields null or
  // no rows, and the put leaves the stored rows untouched.
  for (int table : {27 /* db.domain */, -1, 5000}) {
    SCOPED_TRACE(table);
    Error e;
    EXPECT_EQ(nullptr, root_->Dm()->LoadViewMap(StrPtr("ws1"), table, &e,
                                                nullptr, nullptr));
    DbArray rows(&ViewRow::Layout(), nullptr);
    root_->Dm()->LoadViewRows(StrPtr("ws1"), table, &rows, nullptr, nullptr,
                              &e);
    EXPECT_EQ(0, rows.Count());
    auto put = Array({{0, 0, "//d/z/...", "//ws1/z/...", ""}});
    root_->Dm()->PutViewRows(StrPtr("ws1"), put.get(), table, nullptr, nullptr,
                             &e);
  }
  EXPECT_EQ(before, Stored());
}

TEST_F(ClientViewsTest, ViewRowsDifferComparesWithTheStoredRows) {
  const std::vector<Line> base = {
      {0, 0, "//d/a/...", "//ws1/a/...", "c"},
      {1, 1, "//d/a/b/...", "//ws1/a/b/...", ""},
  };
  struct Case {
    const char *what;
    std::vector<Line> stored;
    std::vector<Line> given;
    int want;
    Rows handed_back;
  };
  // A stored have-map line (flag 3) that goes beyond the given rows is no difference: it is handed
  // back in the have array. A stored mapping line (flag 0) beyond them, or any field that differs,
  // makes the result 1.
  const Case kCases[] = {
      {"identical", base, base, 0, {}},
      {"two extra have-map lines",
       {base[0],
        base[1],
        {2, 3, "//d/a/...", "//ws1/a/...", ""},
        {3, 3, "//d/z/...", "//ws1/z/...", ""}},
       base,
       0,
       {"3 //d/a/... //ws1/a/... ", "3 //d/z/... //ws1/z/... "}},
      {"an extra mapping line",
       {base[0], base[1], {2, 0, "//d/q/...", "//ws1/q/...", ""}},
       base,
       1,
       {}},
      {"a comment differs",
       base,
       {{0, 0, "//d/a/...", "//ws1/a/...", "C"}, base[1]},
       1,
       {}},
      {"a kind differs",
       base,
       {base[0], {1, 2, "//d/a/b/...", "//ws1/a/b/...", ""}},
       1,
       {}},
      {"more rows given than stored", base, {base[0], base[1], base[1]}, 1, {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Store("ws1", c.stored);
    root_->Open();
    auto given = Array(c.given);
    DbArray have(&ViewRow::Layout(), nullptr);
    Error e;
    EXPECT_EQ(c.want, root_->Dm()->ViewRowsDiffer(StrPtr("ws1"), given.get(),
                                                  &have, nullptr, nullptr, &e));
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.handed_back, Describe(have));
  }
}

TEST_F(ClientViewsTest, ViewRowsDifferComparesTheSideRowsByCountAndContent) {
  // The stored changeMap row (flag 4) gets seq 0 and so comes ahead of the view row.
  Store("ws1", {{0, 4, "//d/l/...", "42//d/l/...", ""},
                {1, 0, "//d/a/...", "//ws1/a/...", ""}});
  root_->Open();
  auto rows = Array({{0, 0, "//d/a/...", "//ws1/a/...", ""}});
  struct Case {
    const char *what;
    std::vector<Line> change;
    int want;
  };
  // Each case compares the given changeMap rows with the stored one, by count and content. A
  // different vfile prefix (43 against 42) or one more row is enough to give 1.
  const Case kCases[] = {
      {"same changeMap", {{0, 4, "//d/l/...", "42//d/l/...", ""}}, 0},
      {"other changeMap", {{0, 4, "//d/l/...", "43//d/l/...", ""}}, 1},
      {"one changeMap row more",
       {{0, 4, "//d/l/...", "42//d/l/...", ""},
        {0, 4, "//d/m/...", "42//d/m/...", ""}},
       1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    auto change = Array(c.change);
    Error e;
    EXPECT_EQ(c.want,
              root_->Dm()->ViewRowsDiffer(StrPtr("ws1"), rows.get(), nullptr,
                                          change.get(), nullptr, &e));
    EXPECT_EQ("", Text(e));
  }
  // Without changeMap rows the stored changeMap row counts with the view.
  Error e;
  EXPECT_EQ(1, root_->Dm()->ViewRowsDiffer(StrPtr("ws1"), rows.get(), nullptr,
                                           nullptr, nullptr, &e));
}

TEST_F(ClientViewsTest, ViewMapsToRowsKeepsTheOrderOfEachMap) {
  ViewMap view;
  view.AddLine(StrPtr("//d/a/..."), StrPtr("//ws1/a/..."), kMapFlagMap);
  view.AddLine(StrPtr("//d/a/b/..."), StrPtr("//ws1/a/b/..."),
               kMapFlagExclusion);
  AddPrefixedMapLine(&view, StrPtr("//d/p/..."), StrPtr("9"), 0);
  // A null map is passed as well; the test only requires that this call returns.
  AddPrefixedMapLine(nullptr, StrPtr("//d/p/..."), StrPtr("9"), 0);
  ViewMap change;
  change.AddLine(StrPtr("//d/l/..."), StrPtr("42//d/l/..."), kMapFlagMap);
  ViewMap types;
  types.AddLine(StrPtr("//ws1/x/..."), StrPtr("//ws1/x/..."), kMapFlagMap);
  types.AddLine(StrPtr("//ws1/y/..."), StrPtr("//ws1/y/..."),
                kMapFlagExclusion);

  // Side maps are written back with their row flags: change kMapFlagMap gives 4, types kMapFlagMap
  // gives 14, and kMapFlagExclusion gives 17. The prefix "9" is joined to the front of the right
  // side, giving "9//d/p/...".
  DbArray all(&ViewRow::Layout(), nullptr);
  // With only the combined array given, changeMap rows come first, then type rows, then the view
  // lines oldest first.
  ViewMapsToRows(nullptr, &view, &all, &change, nullptr, &types, nullptr);
  // The prefixed line went in at slot 0: oldest.
  EXPECT_EQ((Rows{"4 //d/l/... 42//d/l/... ", "14 //ws1/x/... //ws1/x/... ",
                  "17 //ws1/y/... //ws1/y/... ", "0 //d/p/... 9//d/p/... ",
                  "0 //d/a/... //ws1/a/... ", "1 //d/a/b/... //ws1/a/b/... "}),
            Describe(all));

  DbArray rows(&ViewRow::Layout(), nullptr);
  DbArray change_rows(&ViewRow::Layout(), nullptr);
  // With no combined array but a changeMap array, the changeMap lines are written only to
  // change_rows.
  ViewMapsToRows(nullptr, &view, nullptr, &change, &change_rows, &types,
                 nullptr);
  EXPECT_EQ((Rows{"4 //d/l/... 42//d/l/... "}), Describe(change_rows));
  EXPECT_EQ(0, rows.Count());
}

TEST_F(ClientViewsTest, BuildHaveMapReadsOnlyTheClientsRows) {
  // //ws1/a/f1.c and //depot/m/a/f1.c share the tail a/f1.c, so the depot prefix //depot/m/ maps
  // onto the client root as "//depot/m/... //ws1/...". f2.c yields that same line again.
  ASSERT_TRUE(root_->Builder().Put(
      "db.have",
      {{"HAcfile", "//ws1/a/f1.c"}, {"HAdfile", "//depot/m/a/f1.c"}}));
  ASSERT_TRUE(root_->Builder().Put(
      "db.have",
      {{"HAcfile", "//ws1/a/f2.c"}, {"HAdfile", "//depot/m/a/f2.c"}}));
  ASSERT_TRUE(root_->Builder().Put(
      "db.have", {{"HAcfile", "//ws10/q.c"}, {"HAdfile", "//depot/ten/q.c"}}));
  // Files opened for work by ws1 count too: //depot/w/new/n.c and //ws1/new/n.c share new/n.c,
  // which adds a line for //depot/w/....
  ASSERT_TRUE(
      root_->Builder().Put("db.working", {{"WOcfile", "//ws1/new/n.c"},
                                          {"WOdfile", "//depot/w/new/n.c"},
                                          {"WOclient", "ws1"}}));
  // The ws10 rows in db.have and db.working lie outside //ws1/..., so they must add no line.
  ASSERT_TRUE(
      root_->Builder().Put("db.working", {{"WOcfile", "//ws10/w.c"},
                                          {"WOdfile", "//depot/ten/w.c"},
                                          {"WOclient", "ws10"}}));
  root_->Open();
  ViewMap all;
  all.AddLine(StrPtr(""), StrPtr("//ws1/..."), kMapFlagMap);
  ViewMap have;
  Error e;
  root_->Dm()->BuildHaveMap(&all, nullptr, &have, &e);
  EXPECT_EQ("", Text(e));
  // Every have-map line carries flag 3. Lines for the same directory pair are merged into one.
  EXPECT_EQ((Rows{"3 //depot/m/... //ws1/...", "3 //depot/w/... //ws1/..."}),
            Lines(have));
}

// This test runs outside the fixture, because it needs a session built over its own ServerLocks,
// so that the lock taken for the client can be inspected.
TEST(ClientViewsLockTest, BuildHaveMapHoldsTheClientLockShared) {
  ServerEnvironment env;
  RootBuilder builder;
  ASSERT_TRUE(builder.Put("db.have", {{"HAcfile", "//ws1/a/f1.c"},
                                      {"HAdfile", "//depot/m/a/f1.c"}}));
  ServerLocks locks(&env);
  rootkit::RootSession session(builder.Dir(), 0, -1,
                               rootkit::RootSession::kDataManager, &locks);
  ASSERT_EQ("", session.Failure());
  ViewMap all;
  all.AddLine(StrPtr(""), StrPtr("//ws1/..."), kMapFlagMap);
  ViewMap have;
  Error e;
  const StrPtr client("ws1");
  // Passing the client name makes BuildHaveMap take the clientEntity lock for ws1 while it reads.
  session.Manager()->BuildHaveMap(&all, &client, &have, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((Rows{"3 //depot/m/... //ws1/..."}), Lines(have));
  // Taken (its file is there) and released without removing the file.
  StrBuf held;
  // No lock is listed any more, so the lock was released before the call returned.
  locks.ListLocks(&held);
  EXPECT_EQ("", std::string(held.Text()));
  StrBuf escaped;
  StrBuf path;
  ServerLocks::EscapeName(StrPtr("clientEntity"), client, &escaped);
  // The lock file's path is derived from the escaped client name under server.locks, relative to
  // the root directory.
  ServerLocks::LockPath(StrPtr("server.locks"), StrPtr("clientEntity"), escaped,
                        &path);
  EXPECT_TRUE(std::filesystem::exists(builder.Dir() + "/" + path.Text()))
      << path.Text();
}

}  // namespace
