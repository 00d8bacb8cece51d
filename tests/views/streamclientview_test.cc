// Stream branch views, stream client views, component streams and the
// client-view cache, over roots made by the root builder with a depot map
// over them.
#include "views/streamclientview.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "server/depot/depotmap.h"
#include "server/serverenvironment.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"
#include "tests/views/viewkit.h"

namespace {

using testkit::Text;
using viewkit::Lines;
using Rows = std::vector<std::string>;

const char kMain[] = "//depot/main";
const char kDev[] = "//depot/dev";

// Stored path types.
constexpr int kShare = 0;
constexpr int kImport = 2;
constexpr int kReadonly = 17;

// "flag VIdfile VIvfile" of every row.
Rows Describe(const DbArray &rows) {
  Rows out;
  for (int i = 0; i < rows.Count(); ++i) {
    // Each row holds a ViewRow record, which is read by casting the raw row.
    const ViewRow *r = reinterpret_cast<const ViewRow *>(rows.Row(i));
    out.push_back(std::to_string(r->VImapflag) + " " + r->VIdfile.Text() + " " +
                  r->VIvfile.Text());
  }
  return out;
}

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class StreamClientViewTest : public testing::Test {
 protected:
  // Every test gets a local depot "depot" and a graph depot "repo", each mapped to its own name,
  // and runs as server id "me".
  StreamClientViewTest() {
    Depot("depot", DepotMap::kLocal);
    Depot("repo", DepotMap::kGraph);
    env_.server_id = "me";
  }

  void Put(const std::string &table,
           const std::vector<std::pair<std::string, std::string>> &columns) {
    ASSERT_TRUE(root_.Builder().Put(table, columns));
  }
  void Depot(const std::string &name, int type) {
    Put("db.depot", {{"DPname", name},
                     {"DPtype", std::to_string(type)},
                     {"DPmap", name + "/..."}});
  }
  // When not given, parentview defaults to 1 and preview to 0.
  void Stream(const std::string &name, const std::string &parent, int type,
              int parentview = 1, int64_t preview = 0) {
    Put("db.stream", {{"STstream", name},
                      {"STparent", parent},
                      {"STtype", std::to_string(type)},
                      {"STpreview", std::to_string(preview)},
                      {"STparentview", std::to_string(parentview)}});
  }
  // One path line of stream's version recorded at change.
  void Line(const std::string &stream, int change, int seq,
            const std::string &parent, int stream_type, int path,
            const std::string &vfile, const std::string &dfile = "",
            const std::string &cmap = "") {
    Put("db.template", {{"TVname", stream},
                        {"TVchange", std::to_string(change)},
                        {"TVseq", std::to_string(seq)},
                        {"TVparent", parent},
                        {"TVtype", std::to_string(stream_type)},
                        {"TVpath", std::to_string(path)},
                        {"TVvfile", vfile},
                        {"TVdfile", dfile},
                        {"TVcmap", cmap}});
  }
  // A line of the client's open copy of stream.
  void OpenLine(const std::string &client, const std::string &stream, int seq,
                const std::string &parent, int stream_type, int path,
                const std::string &vfile, const std::string &dfile = "") {
    Put("db.templatewx", {{"TWclient", client},
                          {"TWname", stream},
                          {"TWseq", std::to_string(seq)},
                          {"TWparent", parent},
                          {"TWtype", std::to_string(stream_type)},
                          {"TWpath", std::to_string(path)},
                          {"TWvfile", vfile},
                          {"TWdfile", dfile}});
  }
  // Writes one view row into any table that uses the VI columns.
  void ViewRowOf(const std::string &table, const std::string &name, int seq,
                 int flag, const std::string &dfile,
                 const std::string &vfile) {
    Put(table, {{"VIname", name},
                {"VIseq", std::to_string(seq)},
                {"VImapflag", std::to_string(flag)},
                {"VIdfile", dfile},
                {"VIvfile", vfile}});
  }
  // A line of a stored stream view with its path row.
  void StoredLine(const std::string &name, int seq, int flag,
                  const std::string &dfile, const std::string &vfile) {
    ViewRowOf("db.streamview", name, seq, flag, dfile, vfile);
    // A line with flag 4 gets only its db.streamview row and no db.streamviewx path row.
    if (flag == 4) return;
    Put("db.streamviewx", {{"SXdfile", dfile},
                           {"SXvfile", vfile},
                           {"SXmapflag", std::to_string(flag)},
                           {"SXstream", name},
                           {"SXsource", name}});
  }
  void Workspace(const std::string &name, const std::string &server_id = "",
              int64_t update = 1) {
    // std::to_string('c') stores the numeric code of 'c', because the char is promoted to int.
    Put("db.domain", {{"DOname", name},
                      {"DOtype", std::to_string('c')},
                      {"DOupdate", std::to_string(update)},
                      {"DOserverid", server_id}});
  }

  // dev (development, inherit) shares src/... and imports lib/... from
  // main, which shares everything.
  void DevAndMain() {
    Stream(kMain, "none", 0);
    Line(kMain, 1, 0, "none", 0, kShare, "...");
    Stream(kDev, kMain, 2);
    Line(kDev, 1, 0, kMain, 2, kShare, "src/...");
    Line(kDev, 1, 1, kMain, 2, kImport, "lib/...");
  }

  // Must run after every Put: it opens the root, only then builds the depot map over its data
  // manager, and fails the test if building the map reports an error.
  void Open() {
    root_.Open();
    Error e;
    map_ = std::make_unique<DepotMap>(root_.Dm(), &env_, &program_, nullptr,
                                      &e);
    ASSERT_EQ("", Text(e));
  }
  DataManager *Dm() { return root_.Dm(); }

  struct Result {
    Rows lines;
    Rows changes;
    int32_t contents = 0;
    std::string error;
    bool null = true;
  };
  // Calls GetStreamClient for the given client, ws1 by default, and collects the view's lines, the
  // change map, the contents value and the error text; differs starts at -1 and is never read
  // back.
  Result ClientView(const std::string &stream, int64_t *cache_time = nullptr,
                int64_t change = 0, const StrPtr *open_client = nullptr,
                int check_unloaded = 0, int use_stored = 0,
                const char *client = "ws1") {
    Result r;
    ViewMap changes;
    ViewMap types;
    Error e;
    int differs = -1;
    std::unique_ptr<ViewMap> view(Dm()->GetStreamClient(
        map_.get(), StrPtr(client), StrPtr(stream.c_str()), cache_time, change,
        0, &differs, check_unloaded, open_client, &e, &changes, &types,
        &r.contents, nullptr, 0, use_stored, 0));
    // null records whether a view came back at all, apart from its lines.
    r.null = !view;
    r.lines = Lines(view.get());
    r.changes = Lines(&changes);
    r.error = Text(e);
    return r;
  }

  // Members are destroyed in reverse order, so map_, built over root_'s data manager and given
  // env_ and program_, is destroyed before all of them.
  TunableSnapshot tunables_;
  testkit::CaseModeGuard case_mode_{CaseMode::Get()};
  ServerRoot root_;
  ServerEnvironment env_;
  const StrPtr program_{"quillfuse"};
  std::unique_ptr<DepotMap> map_;
};

// main has no parent, //depot/t is a stream of type 5 under main, and //depot/a and //depot/b name
// each other as parent.
TEST_F(StreamClientViewTest, BranchViewsFollowTheChainOrTheOverride) {
  DevAndMain();
  Stream("//depot/other", "none", 0);
  Line("//depot/other", 1, 0, "none", 0, kShare, "...");
  Stream("//depot/t", kMain, 5);
  Line("//depot/t", 1, 0, kMain, 5, kShare, "...");
  Stream("//depot/a", "//depot/b", 2);
  Line("//depot/a", 1, 0, "//depot/b", 2, kShare, "...");
  Stream("//depot/b", "//depot/a", 2);
  Line("//depot/b", 1, 0, "//depot/a", 2, kShare, "...");
  Open();
  struct Case {
    const char *stream;
    const char *parent_override;
    Rows rows;
    std::string error;
  };
  // dev's share and import lines map from dev onto main with flags 0 and 1. A parentless stream, a
  // missing or "none" override, //depot/t and the a-b loop each give an error and no rows.
  const Case kCases[] = {
      {kDev, nullptr,
       {"0 //depot/dev/src/... //depot/main/src/...",
        "1 //depot/dev/lib/... //depot/main/lib/..."},
       ""},
      {kMain, nullptr, {},
       "Stream '//depot/main' has no parent, therefore (command not "
       "allowed)."},
      {kDev, "//depot/other", {"?"}, ""},
      {kDev, "//depot/nope", {},
       "Missing stream '//depot/nope' in stream hierarchy for "
       "'//depot/dev'."},
      {kDev, "none", {}, "Parent 'none' doesn't exist."},
      {"//depot/t", nullptr, {},
       "Stream //depot/t has been unloaded, and must be reloaded to be used."},
      {"//depot/a", nullptr, {}, "Stream hierarchy in endless loop!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.stream) + " " +
                 (c.parent_override ? c.parent_override : "-"));
    // The override text is passed only when the case gives one; otherwise the stream's recorded
    // parent is used, as the first case shows.
    const StrPtr override_text(c.parent_override ? c.parent_override : "");
    DbArray rows(&ViewRow::Layout(), nullptr);
    Error e;
    GenerateStreamViewRows(Dm(), map_.get(), 'b', StrPtr(), StrPtr(c.stream),
                           c.parent_override ? &override_text : nullptr,
                           nullptr, 0, nullptr, &rows, &e, nullptr, nullptr,
                           nullptr, nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(c.error, Text(e));
    EXPECT_EQ(c.rows, Describe(rows));
  }
}

// For dev built from main, the client view is expected to have no lines and no changes, with
// contents set to 1.
TEST_F(StreamClientViewTest, ClientViewsOfTheChain) {
  DevAndMain();
  Open();
  Result r = ClientView(kDev);
  EXPECT_EQ("", r.error);
  EXPECT_EQ(Rows{}, r.lines);
  EXPECT_EQ(Rows{}, r.changes);
  EXPECT_EQ(1, r.contents);
}

}  // namespace
