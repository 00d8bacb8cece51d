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
#include "depot/depotmap.h"
#include "server/serverenvironment.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"
#include "tests/views/viewkit.h"

namespace streamclientview_test {

using testkit::Text;
using viewkit::Lines;
using Rows = std::vector<std::string>;

// The two stream names most cases build on; DevAndMain makes dev a child of main, and main has no
// parent.
const char kMain[] = "//depot/main";
const char kDev[] = "//depot/dev";

// Stored path types.
constexpr int kShare = 0;
// Written as text into the TVpath and TWpath columns, so the generator reads them back as plain
// numbers; the damaged-template test also writes 99 and -3.
constexpr int kImport = 2;
constexpr int kReadonly = 17;

// The expected strings in this file start with a number followed by the two paths of each row, for
// example "1 //depot/dev/lib/... //depot/main/lib/...".
Rows Describe(const DbArray &rows) { return viewkit::ViewRows(rows); }

// A root with two depots ("depot" local, "repo" a graph depot) and a depot
// map over it once opened; this server's id is "me".
class StreamRoot {
 public:
  // Both depot rows are written through the builder before any Open. The server id "me" is what
  // the saving test's "different" case matches, so that client counts as owned here, while "other"
  // does not.
  StreamRoot() {
    Depot("depot", DepotMap::kLocal);
    Depot("repo", DepotMap::kGraph);
    env_.server_id = "me";
  }

  // ASSERT_TRUE inside a void helper ends only this helper on failure, and the calling test goes
  // on, so a failed Put shows up as a failure in the later expectations too.
  void Put(const std::string &table,
           const std::vector<std::pair<std::string, std::string>> &columns) {
    ASSERT_TRUE(root_.Builder().Put(table, columns));
  }
  // DPmap is the depot name with "/..." appended, for example "repo/...".
  void Depot(const std::string &name, int type) {
    Put("db.depot", {{"DPname", name},
                     {"DPtype", std::to_string(type)},
                     {"DPmap", name + "/..."}});
  }
  // STpreview defaults to 0 and STparentview to 1. CachedClient passes explicit previews (50 and
  // 100) so that dev's value is the newest in the chain.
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
    // A stream can have several versions, one per TVchange, each with lines ordered by TVseq. The
    // component test records //depot/comp at changes 1 and 40, and dev at 1 and 1234.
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
    // There is no change column here. A TWcmap value has no parameter, so the component test
    // writes that row through Put directly.
    Put("db.templatewx", {{"TWclient", client},
                          {"TWname", stream},
                          {"TWseq", std::to_string(seq)},
                          {"TWparent", parent},
                          {"TWtype", std::to_string(stream_type)},
                          {"TWpath", std::to_string(path)},
                          {"TWvfile", vfile},
                          {"TWdfile", dfile}});
  }
  // Serves both db.view, a client's stored view, and db.streamview, a stored stream view, since
  // both use the VI columns.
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
    // Flag 4 lines get no db.streamviewx path row. The flag 4 line stored for "40//depot/comp"
    // comes back as the first row of ws2's changeMap.
    if (flag == 4) return;
    Put("db.streamviewx", {{"SXdfile", dfile},
                           {"SXvfile", vfile},
                           {"SXmapflag", std::to_string(flag)},
                           {"SXstream", name},
                           {"SXsource", name}});
  }
  void Workspace(const std::string &name, const std::string &server_id = "",
              int64_t update = 1) {
    // std::to_string('c') writes the character's numeric code, "99", not the letter. DOupdate
    // defaults to 1, which is the "1" in the unsaved domain row "ws1 1 0".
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
    // The import line is seq 1 after the share at seq 0, yet branch views list lib/... before
    // src/....
    Line(kDev, 1, 1, kMain, 2, kImport, "lib/...");
  }

  // Builder rows must be written while the root is closed. The cache test closes, puts a counter
  // and reopens, and each Open replaces map_ with a new DepotMap over the reopened manager.
  void Open() {
    root_.Open();
    Error e;
    map_ = std::make_unique<DepotMap>(root_.Dm(), &env_, &program_, nullptr,
                                      &e);
    ASSERT_EQ("", Text(e));
  }
  DataManager *Dm() { return root_.Dm(); }

  // null starts true and contents 0, so a Result that is never filled reads as a failed view with
  // nothing in it.
  struct Result {
    Rows lines;
    Rows changes;
    int32_t contents = 0;
    std::string error;
    bool null = true;
  };
  // The arguments go to GetStreamClient in the positions shown. The differs value and the types
  // map are filled but dropped, and the view is bound to the client "ws1" unless a caller names
  // another.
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
    // When the view is null, Lines still runs on the null pointer. Every failing case expects an
    // empty line list.
    r.null = !view;
    r.lines = Lines(view.get());
    r.changes = Lines(&changes);
    r.error = Text(e);
    return r;
  }

  // ws1 on dev, with a stored view, a have row and a domain row; the
  // chain's newest STpreview is kUpdated, and dev has no template, so a
  // view that is not served from the cache fails.
  static constexpr int64_t kUpdated = 100;
  // Does not open the root. The rows are a stored view with seq 0 at flag 0 and seq 1 at flag 3,
  // which is served as "$//depot/dev/src/a.c //ws1/src/a.c". There is also a have row for b.c and
  // a domain row with DOupdate 1.
  void CachedClient(const std::string &server_id = "") {
    Stream(kMain, "none", 0, 1, 50);
    Stream(kDev, kMain, 2, 1, kUpdated);
    Workspace("ws1", server_id);
    ViewRowOf("db.view", "ws1", 0, 0, "//depot/dev/src/...", "//ws1/src/...");
    ViewRowOf("db.view", "ws1", 1, 3, "//depot/dev/src/a.c", "//ws1/src/a.c");
    Put("db.have", {{"HAcfile", "//ws1/src/b.c"},
                    {"HAdfile", "//depot/dev/src/b.c"}});
  }
  // Each row is "name seq flag dfile vfile", the same form as kOld in the saving test.
  Rows StoredView() {
    return root_.Rows("db.view", {"VIname", "VIseq", "VImapflag", "VIdfile",
                                  "VIvfile"});
  }
  // Each row is "name update contents". Before any save, the single row reads "ws1 1 0".
  Rows Domains() {
    return root_.Rows("db.domain", {"DOname", "DOupdate", "DOcontents"});
  }

  ServerRoot root_;
  ServerEnvironment env_;
  // Passed to DepotMap by address, so it must live as long as map_; map_ stays null until the
  // first Open.
  const StrPtr program_{"quillfuse"};
  std::unique_ptr<DepotMap> map_;
};

// A test gets both gtest fixture behaviour and the StreamRoot helpers. The TunableSnapshot and the
// guard made from the current CaseMode are members held for each test's lifetime.
class StreamClientViewTest : public testing::Test, public StreamRoot {
 protected:
  TunableSnapshot tunables_;
  testkit::CaseModeGuard case_mode_{CaseMode::Get()};
};

// Branch views (kind 'b') of dev, with and without a parent override, plus five failing chains.
// main has no parent, //depot/nope does not exist, the literal "none" is refused as an override, t
// is type 5 and reported unloaded, and a and b name each other as parents.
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
  const Case kCases[] = {
      {kDev, nullptr,
       {"1 //depot/dev/lib/... //depot/main/lib/...",
        "0 //depot/dev/src/... //depot/main/src/..."},
       ""},
      {kMain, nullptr, {},
       "Stream '//depot/main' has no parent, therefore (command not "
       "allowed)."},
      {kDev, "//depot/other",
       {"1 //depot/dev/lib/... //depot/other/lib/...",
        "0 //depot/dev/src/... //depot/other/src/..."},
       ""},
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
    // An empty StrPtr is built for every case, but a pointer to it is passed only when the case
    // names an override, so a null override and "" stay distinct.
    const StrPtr override_text(c.parent_override ? c.parent_override : "");
    // A fresh array per case keeps one case's rows from adding to the next case's.
    DbArray rows(&ViewRow::Layout(), nullptr);
    Error e;
    GenerateStreamViewRows(Dm(), map_.get(), 'b', StrPtr(), StrPtr(c.stream),
                           c.parent_override ? &override_text : nullptr,
                           nullptr, 0, nullptr, &rows, &e, nullptr, nullptr,
                           nullptr, nullptr, 0, 0, 0, nullptr);
    // Both are checked on every case, so each failing case must also leave the rows empty.
    EXPECT_EQ(c.error, Text(e));
    EXPECT_EQ(c.rows, Describe(rows));
  }
}

// Client views for a child that inherits (dev), one with STparentview 0 (flat), a loop, a missing
// stream, an unloaded stream checked with check_unloaded 1, and a graph import pinned to 7.
TEST_F(StreamClientViewTest, ClientViewsOfTheChain) {
  DevAndMain();
  Stream("//depot/flat", kMain, 2, 0);
  Line("//depot/flat", 1, 0, kMain, 2, kShare, "src/...");
  Line("//depot/flat", 1, 1, kMain, 2, kImport, "lib/...");
  Stream("//depot/a", "//depot/b", 2);
  Line("//depot/a", 1, 0, "//depot/b", 2, kShare, "...");
  Stream("//depot/b", "//depot/a", 2);
  Line("//depot/b", 1, 0, "//depot/a", 2, kShare, "...");
  Stream("//depot/t", kMain, 5);
  Line("//depot/t", 1, 0, kMain, 5, kShare, "...");
  Stream("//depot/g", kMain, 2);
  Line("//depot/g", 1, 0, kMain, 2, kShare, "src/...");
  // The import names a "//repo/proj.git/..." depot path with cmap "7". In the result the view line
  // loses ".git", and a changeMap line keeps it along with the 7.
  Line("//depot/g", 1, 1, kMain, 2, kImport, "git/...",
       "//repo/proj.git/...", "7");
  Open();
  struct Case {
    const char *stream;
    int check_unloaded;
    Rows lines;
    Rows changes;
    int32_t contents;
    std::string error;
  };
  const Case kCases[] = {
      {kDev, 0,
       {"//depot/dev/src/... //ws1/src/...", "//depot/main/lib/... //ws1/lib/..."},
       {}, 1, ""},
      // noinherit: only the stream's own lines, none of main's paths.
      {"//depot/flat", 0,
       {"//depot/flat/src/... //ws1/src/...",
        "//depot/flat/lib/... //ws1/lib/..."},
       {}, 1, ""},
      {"//depot/a", 0, {}, {}, 0,
       "Skipping stream view generation for //depot/a at change default.\n"
       "Stream hierarchy in endless loop!"},
      {"//depot/x", 0, {}, {}, 0, "Stream '//depot/x' doesn't exist."},
      {"//depot/t", 1, {}, {}, 0,
       "Client ws1 cannot be used with unloaded stream //depot/t, switch to "
       "another stream or reload it."},
      // A graph import: the generator sees the path without ".git", the
      // changeMap pins the repository.
      {"//depot/g", 0,
       {"//depot/g/src/... //ws1/src/...", "//repo/proj/... //ws1/git/..."},
       {"//repo/proj.git 7//repo/proj.git"}, 3, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.stream);
    const Result r = ClientView(c.stream, nullptr, 0, nullptr,
                                c.check_unloaded);
    EXPECT_EQ(c.error, r.error);
    // A null view is expected exactly when an error is, so no failing case returns a partial view.
    EXPECT_EQ(!c.error.empty(), r.null);
    EXPECT_EQ(c.lines, r.lines);
    EXPECT_EQ(c.changes, r.changes);
    EXPECT_EQ(c.contents, r.contents);
  }

  // Kind 'c' without a client: workspace sides relative to its root.
  DbArray rows(&ViewRow::Layout(), nullptr);
  // Collects the changeMap rows. Passing it is what lets the graph import's pin come back in rows
  // form.
  DbArray changes(&ViewRow::Layout(), nullptr);
  Error e;
  GenerateStreamViewRows(Dm(), map_.get(), 'c', StrPtr(), StrPtr("//depot/g"),
                         nullptr, nullptr, 0, nullptr, &rows, &e, &changes,
                         nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((Rows{"0 //repo/proj/... git/...", "0 //depot/g/src/... src/..."}),
            Describe(rows));
  // The changeMap row carries flag 4, the same flag whose stored lines get no streamviewx path
  // row.
  EXPECT_EQ((Rows{"4 //repo/proj.git 7//repo/proj.git"}), Describe(changes));
}

TEST_F(StreamClientViewTest, StoredViewsAndComponentStreams) {
  // Turns component streams on. Without it, the readonly lib/... lines naming //depot/comp would
  // not be expanded into the component's stored lines.
  TunableTable::SetFromText(StrPtr("dm.stream.components=1"));
  DevAndMain();
  Line(kDev, 1234, 0, kMain, 2, kShare, "src/...");
  // Stored view names carry the change before the stream, so "1234//depot/dev" is dev's stored
  // view at version 1234.
  StoredLine("1234//depot/dev", 0, 0, "//depot/dev/src/...", "src/...");
  StoredLine("1234//depot/dev", 1, 0, "//depot/dev/doc/...", "doc/...");
  // The component, and a second version of it recorded at change 40.
  Stream("//depot/comp", "none", 0);
  Line("//depot/comp", 1, 0, "none", 0, kShare, "...");
  Line("//depot/comp", 40, 0, "none", 0, kShare, "...");
  // The component gets stored lines under both its plain name and its change-40 name. The second
  // line maps dev's src/... into the component as s/..., which is where the "&" lines come from.
  for (const char *name : {"//depot/comp", "40//depot/comp"}) {
    StoredLine(name, 0, 0, "//depot/comp/a/...", "a/...");
    StoredLine(name, 1, 0, "//depot/dev/src/...", "s/...");
  }
  // A flag 4 line whose view side carries the change prefix 40. It reaches the changeMap for ws2.
  StoredLine("40//depot/comp", 2, 4, "//depot/comp/a/...",
             "40//depot/comp/a/...");
  // dev open on ws1, with the component placed in lib/ (also named by
  // main, so that it is merged once).
  OpenLine("ws1", kDev, 0, kMain, 2, kShare, "src/...");
  OpenLine("ws1", kDev, 1, kMain, 2, kReadonly, "lib/...", "//depot/comp/...");
  Line(kMain, 2, 0, "none", 0, kShare, "...");
  Line(kMain, 2, 1, "none", 0, kReadonly, "lib/...", "//depot/comp/...");
  // A second open copy that pins the component to change 42.
  OpenLine("ws2", kDev, 0, kMain, 2, kShare, "src/...");
  // ws2 pins its component line with TWcmap 42. This differs from ws1's copy only by the pin.
  Put("db.templatewx", {{"TWclient", "ws2"}, {"TWname", kDev}, {"TWseq", "1"},
                        {"TWparent", kMain}, {"TWtype", "2"},
                        {"TWpath", std::to_string(kReadonly)},
                        {"TWvfile", "lib/..."}, {"TWdfile", "//depot/comp/..."},
                        {"TWcmap", "42"}});
  Open();

  // The stored view at the version in effect at 1300, bound to ws1.
  Result r = ClientView(kDev, nullptr, 1300, nullptr, 0, 1);
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"//depot/dev/doc/... //ws1/doc/...",
                  "//depot/dev/src/... //ws1/src/..."}),
            r.lines);
  // Nothing stored for the newest version: generated after 11 reads.
  r = ClientView(kDev, nullptr, 0, nullptr, 0, 1);
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"//depot/dev/src/... //ws1/src/..."}), r.lines);

  const StrPtr ws1("ws1");
  // With an open client, the view comes from ws1's db.templatewx lines. The component lines sit
  // under lib/ and the "&" line maps dev's src/... a second time as lib/s/.... Nothing is pinned,
  // so the changeMap is empty.
  r = ClientView(kDev, nullptr, 0, &ws1);
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"&//depot/dev/src/... //ws1/lib/s/...",
                  "//depot/comp/a/... //ws1/lib/a/...",
                  "//depot/dev/src/... //ws1/src/..."}),
            r.lines);
  EXPECT_EQ(Rows{}, r.changes);

  const StrPtr ws2("ws2");
  // ws2 is named both as the open client and as the bound client, so the workspace sides read
  // //ws2.
  r = ClientView(kDev, nullptr, 0, &ws2, 0, 0, "ws2");
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"&//depot/dev/src/... //ws2/lib/s/...",
                  "//depot/comp/a/... //ws2/lib/a/...",
                  "//depot/dev/src/... //ws2/src/..."}),
            r.lines);
  // ws2's pin yields 42 on dev's src/... path, and the component's own path carries 40 from its
  // flag 4 stored line.
  EXPECT_EQ((Rows{"//depot/comp/a/... 40//depot/comp/a/...",
                  "//depot/dev/src/... 42//depot/dev/src/..."}),
            r.changes);
}

using ClientViewCacheTest = StreamClientViewTest;

// The stored view is served only when the cache time is later than the chain's newest STpreview
// (100) and, if present and numeric, the lastStreamConfigUpdate counter. For example, 101 with no
// counter is served, 100 is not, and 105 against a counter of 105 is not but 105 against 104 is. A
// counter of "abc" does not stop 101 from being served.
TEST_F(ClientViewCacheTest, TheStoredViewServesWhileNewerThanChainAndCounter) {
  CachedClient();
  struct Case {
    const char *what;
    int64_t cache_time;  // 0 for none
    // The root is not rebuilt between cases, so a counter once put stays for every later case.
    // That is why the cases without a counter come first.
    const char *counter;  // null for none (cases without one come first)
    bool served;
  };
  const Case kCases[] = {
      {"newer than the chain", kUpdated + 1, nullptr, true},
      {"as old as the chain", kUpdated, nullptr, false},
      {"no cache time", 0, nullptr, false},
      {"as old as the counter", kUpdated + 5, "105", false},
      {"newer than the counter", kUpdated + 5, "104", true},
      {"counter not a number", kUpdated + 1, "abc", true},
  };
  const Rows kStored = {"$//depot/dev/src/a.c //ws1/src/a.c",
                        "//depot/dev/src/... //ws1/src/..."};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // Closed so the builder can add the counter, then reopened with a fresh depot map.
    root_.Close();
    if (c.counter) {
      Put("db.counters",
          {{"COname", "lastStreamConfigUpdate"}, {"COvalue", c.counter}});
    }
    Open();
    int64_t cache_time = c.cache_time;
    // A case with cache_time 0 passes a null pointer rather than a pointer to 0.
    int64_t *k = c.cache_time ? &cache_time : nullptr;
    ViewMap changes;
    ViewMap types;
    Error e;
    std::unique_ptr<ViewMap> view(Dm()->CachedStreamClientView(
        map_.get(), StrPtr("ws1"), StrPtr(kDev), k, 0, &e, &changes, &types));
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.served ? kStored : Rows{}, Lines(view.get()));
    // Through GetStreamClient: served without reading a template; else
    // generation finds none.
    const Result r = ClientView(kDev, k);
    EXPECT_EQ(c.served ? kStored : Rows{}, r.lines);
    EXPECT_EQ(c.served ? "" : "Stream and template table out of sync for "
                              "stream //depot/dev!",
              r.error);
    // Neither call writes back the cache time in any case; for example 101 stays 101.
    EXPECT_EQ(cache_time, c.cache_time);
  }
}

// dev's parent has no db.stream row. Even without a cache time, the cache lookup walks the chain
// and reports the missing parent instead of returning nothing silently.
TEST_F(ClientViewCacheTest, AMissingParentIsReportedWithoutACacheTime) {
  Stream(kDev, "//depot/gone", 2);
  Open();
  Error e;
  std::unique_ptr<ViewMap> view(Dm()->CachedStreamClientView(
      map_.get(), StrPtr("ws1"), StrPtr(kDev), nullptr, 0, &e, nullptr,
      nullptr));
  EXPECT_FALSE(view);
  EXPECT_EQ("Missing stream '//depot/gone' in stream hierarchy for "
            "'//depot/dev'.",
            Text(e));
  // ClientOwnedHere: a missing client may be kept here.
  e = Error();
  // "ghost" has no db.domain row, yet it is reported as owned here with no error.
  EXPECT_TRUE(Dm()->ClientOwnedHere(map_.get(), StrPtr("ghost"), &e));
  EXPECT_EQ("", Text(e));
}

// Each case builds its own root so one case's save cannot leak into the next. A save writes only
// when the view differs and the client's DOserverid is empty or "me". The "owned elsewhere" case
// leaves the stored rows, the domain row and the cache time as they were.
TEST_F(ClientViewCacheTest, SavingWritesOnlyADifferentViewOfAClientOwnedHere) {
  struct Case {
    const char *what;
    const char *server_id;
    Rows view;  // "dfile vfile" lines, oldest first
    int differs;
    Rows stored;  // after the save
    Rows lines;   // the view after the save
    bool touched;
  };
  const Rows kOld = {"ws1 0 0 //depot/dev/src/... //ws1/src/...",
                     "ws1 1 3 //depot/dev/src/a.c //ws1/src/a.c"};
  const Case kCases[] = {
      {"identical", "", {"//depot/dev/src/... //ws1/src/..."}, 0, kOld,
       {"$//depot/dev/src/a.c //ws1/src/a.c",
        "//depot/dev/src/... //ws1/src/..."},
       true},
      {"different", "me", {"//depot/dev/... //ws1/..."}, 1,
       {"ws1 0 4 //depot/lib/... 7//depot/lib/...",
        "ws1 1 14 //depot/x/... //ws1/x/...",
        "ws1 2 0 //depot/dev/... //ws1/...",
        "ws1 3 3 //depot/dev/... //ws1/..."},
       {"$//depot/dev/... //ws1/...", "//depot/dev/... //ws1/..."}, true},
      {"owned elsewhere", "other", {"//depot/dev/... //ws1/..."}, 1, kOld,
       {"$//depot/dev/... //ws1/...", "//depot/dev/... //ws1/..."}, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    StreamRoot fresh;
    fresh.CachedClient(c.server_id);
    // Adds a flag 14 row at seq 2, so StoredView before the save has three rows, not the two of
    // kOld.
    fresh.ViewRowOf("db.view", "ws1", 2, 14, "//depot/x/...", "//ws1/x/...");
    fresh.Open();
    ViewMap view;
    for (const std::string &l : c.view) {
      // Splits at the first blank, which relies on the paths here containing none.
      const size_t blank = l.find(' ');
      view.AddLine(StrPtr(l.substr(0, blank).c_str()),
                   StrPtr(l.substr(blank + 1).c_str()), kMapFlagMap);
    }
    ViewMap changes;
    // Passed only when the case expects the view to differ. In the "different" case its line is
    // saved first, at flag 4.
    changes.AddLine(StrPtr("//depot/lib/..."), StrPtr("7//depot/lib/..."),
                    kMapFlagMap);
    ViewMap types;
    types.AddLine(StrPtr("//depot/x/..."), StrPtr("//ws1/x/..."), kMapFlagMap);
    const Rows stored_before = fresh.StoredView();
    int differs = -1;
    // 7 is a marker. A touched save must replace it with a time no earlier than `before`, while an
    // untouched one must leave it at 7.
    int64_t cache_time = 7;
    const int64_t before = time(nullptr);
    Error e;
    SaveRegeneratedClientView(fresh.Dm(), fresh.map_.get(), StrPtr("ws1"),
                              StrPtr(kDev), nullptr, &view,
                              c.differs ? &changes : nullptr, &types, 1,
                              &differs, 1, &cache_time, &e);
    EXPECT_EQ("", Text(e));
    EXPECT_EQ(c.differs, differs);
    // kOld marks "left unchanged". The real table also holds the seq 2 row, so such cases compare
    // against the snapshot instead.
    if (c.stored == kOld) {
      EXPECT_EQ(stored_before, fresh.StoredView());
    } else {
      EXPECT_EQ(c.stored, fresh.StoredView());
    }
    // The passed view is checked after the save, so the save also changes it. In the identical
    // case it ends as the stored lines, and in the others a "$" copy of its own line is added.
    EXPECT_EQ(c.lines, Lines(&view));
    const Rows domains = fresh.Domains();
    ASSERT_EQ(1u, domains.size());
    if (c.touched) {
      EXPECT_GE(cache_time, before);
      EXPECT_NE("ws1 1 0", domains[0]);
      // The row ends in its contents value; a touched save leaves it as "ws1 <update> 1".
      EXPECT_EQ(" 1", domains[0].substr(domains[0].size() - 2));
    } else {
      EXPECT_EQ(7, cache_time);
      EXPECT_EQ("ws1 1 0", domains[0]);
    }
  }
}

// Path types 99 and -3 and a graph import without ".git" must yield views, not errors. The client
// view lists them in reverse seq order, y/... then x/... then src/....
TEST_F(StreamClientViewTest, BadTemplatesAndDamagedTablesNeverCrash) {
  DevAndMain();
  Stream("//depot/odd", kMain, 2);
  Line("//depot/odd", 1, 0, kMain, 2, 99, "x/...");
  Line("//depot/odd", 1, 1, kMain, 2, -3, "y/...");
  Line("//depot/odd", 1, 2, kMain, 2, kShare, "src/...");
  Stream("//depot/nogit", kMain, 2);
  Line("//depot/nogit", 1, 0, kMain, 2, kImport, "git/...", "//repo/proj/...",
       "7");
  Open();
  // Path types outside the table reach the generator as lines of no valid
  // type.
  Result r = ClientView("//depot/odd");
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"//depot/odd/y/... //ws1/y/...",
                  "//depot/odd/x/... //ws1/x/...",
                  "//depot/odd/src/... //ws1/src/..."}),
            r.lines);
  {
    Error e;
    std::unique_ptr<ViewMap> view(Dm()->GetStreamBranchView(
        StrPtr("//depot/odd"), nullptr, nullptr, 0, &e));
    EXPECT_EQ("", Text(e));
    // In the branch view the two unknown path types come out as "-" lines, while the share stays a
    // plain mapping to main.
    EXPECT_EQ((Rows{"-//depot/odd/y/... //depot/main/y/...",
                    "-//depot/odd/x/... //depot/main/x/...",
                    "//depot/odd/src/... //depot/main/src/..."}),
              Lines(view.get()));
  }
  // No ".git": no repository, the path and its changeMap line stay.
  r = ClientView("//depot/nogit");
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"//repo/proj/... //ws1/git/..."}), r.lines);
  EXPECT_EQ((Rows{"//repo/proj/... 7//repo/proj/..."}), r.changes);
  // Contents is 3 here as in //depot/g, so the value does not depend on the ".git" suffix.
  EXPECT_EQ(3, r.contents);  // main's share lies outside graph depots
}

// Stream type 7 with cmap "rel50" reads main at that label's "@50". A main version recorded at 40
// exists at change 50, but one recorded only at 60 does not, and that gives the error.
TEST_F(StreamClientViewTest, ASparseShareReadsTheParentAtItsLabel) {
  struct Case {
    int main_version;
    std::string error;
  };
  // Without a version at 50 the read fails; the changeMap keeps the line
  // made before.
  const Case kCases[] = {
      {40, ""},
      {60, "No stream '//depot/main' existed at change 50"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.main_version);
    StreamRoot fresh;
    fresh.Stream(kMain, "none", 0);
    fresh.Line(kMain, c.main_version, 0, "none", 0, kShare, "...");
    fresh.Stream("//depot/sp", kMain, 7);
    fresh.Line("//depot/sp", 1, 0, kMain, 7, kShare, "src/...", "", "rel50");
    // DOtype is the numeric code of 'l', written as "108".
    fresh.Put("db.domain", {{"DOname", "rel50"},
                            {"DOtype", std::to_string('l')},
                            {"DOextra", "@50"}});
    fresh.Open();
    const Result r = fresh.ClientView("//depot/sp");
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ((Rows{"//depot/main/src/... rel50//depot/main/src/..."}),
              r.changes);
  }
}

using viewkit::Damage;


// Damages db.stream after the stored view and domain rows exist. In both cache modes the view must
// fail with an error naming db.stream, leave the cache time at 101, generate no rows and change no
// stored row.
TEST_F(ClientViewCacheTest, ADamagedStreamTableFailsAndChangesNoClient) {
  CachedClient();
  Damage(root_.Dir() + "/db.stream");
  Open();
  const Rows view_before = StoredView();
  const Rows domains_before = Domains();
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    Dm()->SetViewCacheMode(mode);
    int64_t cache_time = kUpdated + 1;
    const Result r = ClientView(kDev, &cache_time);
    EXPECT_TRUE(r.null);
    EXPECT_NE(std::string::npos, r.error.find("db.stream")) << r.error;
    EXPECT_EQ(kUpdated + 1, cache_time);
    DbArray rows(&ViewRow::Layout(), nullptr);
    Error e;
    GenerateStreamViewRows(Dm(), map_.get(), 'b', StrPtr(), StrPtr(kDev),
                           nullptr, nullptr, 0, nullptr, &rows, &e, nullptr,
                           nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    EXPECT_NE(std::string::npos, Text(e).find("db.stream")) << Text(e);
    EXPECT_EQ(0, rows.Count());
  }
  EXPECT_EQ(view_before, StoredView());
  EXPECT_EQ(domains_before, Domains());
}

// The cache mode starts at 1. Set to 0, a cache time of 101, which the cache test serves, is
// ignored, and generation hits the missing template.
TEST_F(ClientViewCacheTest, WithTheCacheModeOffTheStoredViewIsNotAsked) {
  CachedClient();
  Open();
  EXPECT_EQ(1, Dm()->ViewCacheMode());
  Dm()->SetViewCacheMode(0);
  int64_t cache_time = kUpdated + 1;
  const Result r = ClientView(kDev, &cache_time);
  EXPECT_EQ("Stream and template table out of sync for stream //depot/dev!",
            r.error);
}

}  // namespace
