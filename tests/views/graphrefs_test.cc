/*
 * Tests two reference queries and the have-view keeper on a root built from rows. DmrReference is
 * checked for its repo, type-name and pseudo-type filters and for its error on an unknown type
 * name. DmrReferenceHistory is checked for its repo, user and inclusive date filters.
 * KeepRepoHaveViews is checked for when it copies a workspace's old view line into db.haveview,
 * and for how it fills a caller's array instead. Each test puts its rows through the builder
 * before opening the root, and drains a query by calling Next until it returns null.
 */
#include "views/graphrefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "foundation/error.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"
#include "views/columnrow.h"

namespace {

using testkit::Text;
using Rows = std::vector<std::string>;

// Looks up a table's record layout by its index in the table list, so that columns of a raw row
// can be read by name.
const DbRecord &RefLayout() { return *GetDbTableList()[kTableRef].recordIo; }
const DbRecord &HistLayout() {
  return *GetDbTableList()[kTableRefhist].recordIo;
}

// "repo type name" of every row a query hands out.
template <class Query>
Rows Drain(Query *q, const DbRecord &layout, const char *repo,
           const char *type, const char *name) {
  Rows out;
  // Next hands out a raw record pointer per row and null once the query is spent; each row becomes
  // one string so that a whole result compares as a single vector.
  while (const char *r = q->Next()) {
    out.push_back(std::string(columnrow::Text(layout, r, repo).Text()) + " " +
                  std::to_string(columnrow::Num(layout, r, type)) + " " +
                  columnrow::Text(layout, r, name).Text());
  }
  return out;
}

class GraphRefsTest : public testing::Test {
 protected:
  void PutRef(const std::string &repo, int type, const std::string &name) {
    ASSERT_TRUE(root_.Builder().Put("db.ref", {{"RFrepo", repo},
                                               {"RFname", name},
                                               {"RFtype", std::to_string(type)}}));
  }
  void PutHistory(const std::string &repo, const std::string &name,
                  const std::string &user, int date) {
    ASSERT_TRUE(root_.Builder().Put("db.refhist",
                                    {{"RHrepo", repo},
                                     {"RHname", name},
                                     {"RHtype", "0"},
                                     {"RHdate", std::to_string(date)},
                                     {"RHuser", user}}));
  }
  void PutView(const std::string &table, int seq, const char *dfile,
               const char *vfile, int flag = 0) {
    ASSERT_TRUE(root_.Builder().Put(table, {{"VIname", "ws1"},
                                            {"VIseq", std::to_string(seq)},
                                            {"VImapflag", std::to_string(flag)},
                                            {"VIdfile", dfile},
                                            {"VIvfile", vfile}}));
  }

  ServerRoot root_;
};

// Fourteen refs, types 0 to 6 in each of two repos, are each named after their type, so a
// surviving row's name shows which type passed the filter.
TEST_F(GraphRefsTest, DmrReferenceFiltersByRepoTypeAndPseudoTypes) {
  for (const char *repo : {"//repo/a.git", "//repo/b.git"}) {
    for (int type = 0; type <= 6; ++type) {
      PutRef(repo, type, "n" + std::to_string(type));
    }
  }
  root_.Open();
  Rows every;
  for (const char *repo : {"//repo/a.git", "//repo/b.git"}) {
    for (int type = 0; type <= 6; ++type) {
      every.push_back(std::string(repo) + " " + std::to_string(type) + " n" +
                      std::to_string(type));
    }
  }
  struct Case {
    const char *what;
    const char *repo;
    const char *type;
    int nonpseudo;
    Rows want;
    std::string message;
  };
  // The expected rows show what the flag hides: with a repo given and nonpseudo set, types 3, 4
  // and 6 drop out; the type names "have" and "tag" select types 4 and 2.
  const Case kCases[] = {
      {"no filter: the flag has no effect", nullptr, nullptr, 1, every, ""},
      {"a repo without pseudo types", "//repo/a.git", nullptr, 1,
       {"//repo/a.git 0 n0", "//repo/a.git 1 n1", "//repo/a.git 2 n2",
        "//repo/a.git 5 n5"},
       ""},
      {"a repo and a type", "//repo/b.git", "have", 0,
       {"//repo/b.git 4 n4"}, ""},
      {"a type alone", nullptr, "tag", 0,
       {"//repo/a.git 2 n2", "//repo/b.git 2 n2"}, ""},
      {"an unknown type", nullptr, "bogus", 0, {},
       "Invalid reference type 'bogus'."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // The StrPtr wrappers are built even for null fields, but they are passed only when the case
    // gives a value, so a missing filter reaches the query as a null pointer.
    StrPtr repo(c.repo), type(c.type);
    Error e;
    DmrReference q(root_.Dm(), c.repo ? &repo : nullptr,
                   c.type ? &type : nullptr, c.nonpseudo, &e);
    EXPECT_EQ(c.want, Drain(&q, RefLayout(), "RFrepo", "RFtype", "RFname"));
    // Only the leading text of the error is compared. For an empty expected message, substr(0, 0)
    // is always "", so the Failed check below does the real work.
    EXPECT_EQ(c.message, Text(e).substr(0, c.message.size()));
    EXPECT_EQ(!c.message.empty(), e.Failed());
  }
}

// The last row's user holds an underscore, so the case with a blank in the user has a row to
// match.
TEST_F(GraphRefsTest, DmrReferenceHistoryFiltersByUserAndDates) {
  PutHistory("//repo/a.git", "main", "u1", 100);
  PutHistory("//repo/a.git", "main", "u2", 200);
  PutHistory("//repo/a.git", "dev", "u1", 200);
  PutHistory("//repo/b.git", "main", "u1", 300);
  PutHistory("//repo/b.git", "main", "u_1", 400);
  root_.Open();
  struct Case {
    const char *what;
    const char *repo;
    const char *user;
    const char *from;
    const char *to;
    Rows want;
  };
  // Both date bounds are inclusive: from = to = 200 returns both rows dated 200, and to = 100
  // keeps the row dated 100; rows come sorted by repo, then by name, since "dev" precedes "main"
  // although it was put later.
  const Case kCases[] = {
      {"a user alone", nullptr, "u1", nullptr, nullptr,
       {"//repo/a.git 200 dev u1", "//repo/a.git 100 main u1",
        "//repo/b.git 300 main u1"}},
      {"from = to", nullptr, nullptr, "200", "200",
       {"//repo/a.git 200 dev u1", "//repo/a.git 200 main u2"}},
      {"a repo from a date on", "//repo/a.git", nullptr, "150", nullptr,
       {"//repo/a.git 200 dev u1", "//repo/a.git 200 main u2"}},
      // The caller's text is a constant: the blank becomes "_" in a copy.
      {"a user with a blank", nullptr, "u 1", nullptr, nullptr,
       {"//repo/b.git 400 main u_1"}},
      {"up to a date", nullptr, nullptr, nullptr, "100",
       {"//repo/a.git 100 main u1"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    StrPtr repo(c.repo), user(c.user), from(c.from), to(c.to);
    Error e;
    DmrReferenceHistory q(root_.Dm(), c.repo ? &repo : nullptr, nullptr,
                          c.user ? &user : nullptr, nullptr, nullptr,
                          c.from ? &from : nullptr, c.to ? &to : nullptr, &e);
    // Every case expects no error, so this check runs before the rows are drained.
    EXPECT_EQ("", Text(e));
    Rows got;
    while (const char *r = q.Next()) {
      // The date takes the column where Drain would put the type, and the user is appended, so
      // Drain is not reused here.
      const DbRecord &l = HistLayout();
      got.push_back(std::string(columnrow::Text(l, r, "RHrepo").Text()) + " " +
                    std::to_string(columnrow::Num(l, r, "RHdate")) + " " +
                    columnrow::Text(l, r, "RHname").Text() + " " +
                    columnrow::Text(l, r, "RHuser").Text());
    }
    EXPECT_EQ(c.want, got);
  }
}

// Each case builds its own root so that db.haveview starts empty; ws1 is a type 4 ref in
// //repo/p.git with one stored view line, and ws2 is a second ref of the same type in another
// repo.
TEST_F(GraphRefsTest, KeepRepoHaveViewsKeepsTheOldViewOfAChangedRepo) {
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> new_view;
    bool have_lines;
    Rows want;
  };
  // The old db.view line is copied into db.haveview when the new view narrows //repo/p or leaves
  // it out; nothing is written when the view is unchanged; and existing db.haveview rows are left
  // as they stand, with no old line added.
  const Case kCases[] = {
      {"a narrowed view keeps the old line",
       {{"//repo/p/src/...", "//ws1/p/src/..."}},
       false,
       {"ws1 0 0 //repo/p/... //ws1/p/..."}},
      {"an unchanged view writes nothing",
       {{"//repo/p/...", "//ws1/p/..."}},
       false,
       {}},
      {"a view without the repo keeps the old line",
       {{"//depot/x/...", "//ws1/x/..."}},
       false,
       {"ws1 0 0 //repo/p/... //ws1/p/..."}},
      {"existing have-view lines: nothing added",
       {{"//repo/p/src/...", "//ws1/p/src/..."}},
       true,
       {"ws1 0 0 //repo/p/x/... //ws1/p/x/..."}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ServerRoot root;
    RootBuilder &b = root.Builder();
    ASSERT_TRUE(b.Put("db.ref", {{"RFrepo", "//repo/p.git"},
                                 {"RFname", "ws1"},
                                 {"RFtype", "4"}}));
    ASSERT_TRUE(b.Put("db.ref", {{"RFrepo", "//repo/q.git"},
                                 {"RFname", "ws2"},
                                 {"RFtype", "4"}}));
    ASSERT_TRUE(b.Put("db.view", {{"VIname", "ws1"},
                                  {"VIseq", "0"},
                                  {"VIdfile", "//repo/p/..."},
                                  {"VIvfile", "//ws1/p/..."}}));
    if (c.have_lines) {
      ASSERT_TRUE(b.Put("db.haveview", {{"VIname", "ws1"},
                                        {"VIseq", "0"},
                                        {"VIdfile", "//repo/p/x/..."},
                                        {"VIvfile", "//ws1/p/x/..."}}));
    }
    root.Open();
    // The new view is handed over as an array of view rows; each slot from AddRow is laid out by
    // ViewRow::Layout, which is why it can be written through a ViewRow pointer.
    auto rows = std::make_unique<DbArray>(&ViewRow::Layout(), nullptr);
    for (const auto &[dfile, vfile] : c.new_view) {
      ViewRow *r = reinterpret_cast<ViewRow *>(rows->AddRow(nullptr));
      r->VIdfile = dfile;
      r->VIvfile = vfile;
    }
    Error e;
    // With a null output array, the call writes to db.haveview, which is read back below.
    root.Dm()->KeepRepoHaveViews(StrPtr("ws1"), rows.get(), nullptr, &e);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.want, root.Rows("db.haveview", {"VIname", "VIseq", "VImapflag",
                                                "VIdfile", "VIvfile"}));
  }
}

TEST_F(GraphRefsTest, KeepRepoHaveViewsFillsTheCallersRowsInstead) {
  PutRef("//repo/p.git", 4, "ws1");
  PutView("db.view", 0, "//repo/p/...", "//ws1/p/...");
  root_.Open();
  DbArray out(&ViewRow::Layout(), nullptr);
  DbArray none(&ViewRow::Layout(), nullptr);
  Error e;
  root_.Dm()->KeepRepoHaveViews(StrPtr("ws1"), &none, &out, &e);
  EXPECT_EQ("", Text(e));
  ASSERT_EQ(1, out.Count());
  const ViewRow *r = reinterpret_cast<const ViewRow *>(out.Row(0));
  EXPECT_EQ("//repo/p/...", std::string(r->VIdfile.Text()));
  EXPECT_EQ(Rows{}, root_.Rows("db.haveview", {"VIdfile"}));
}

}  // namespace
