// Whole runs in which an entity leaves the merge on either side: -f blasting
// a right or a left one, a label rejected with the change it names or for
// naming none its side holds. Whatever the entity owns, in every table that
// names it (by name under the case mode, by client path, by remote or server
// id, by a pending changelist, by depot path), goes to "rejects.jnl" with
// it, never onto the entity of that name the output keeps. Every run checks
// that the rows of each table add up (left + right - rejected = output) and
// that qf-root2jnl of both sources is what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace ownedrows_test {

using e2e::Rows;
using Counts = std::map<std::string, int>;

using e2e::kForceLogHeader;
using namespace e2e::domain;

class OwnedRowsTest : public e2e::CountedRootsTest {
 protected:
  OwnedRowsTest() : CountedRootsTest("5", "5") {}

  static void Put(RootBuilder *root, const std::string &table,
                  const RootBuilder::Values &values) {
    ASSERT_TRUE(root->Put(table, values)) << table;
  }

  // The output's view lines of other kinds, as "name vfile".
  Rows ViewLines() {
    Rows lines;
    for (const std::string &row :
         OutRows("db.view", {"VImapflag", "VIname", "VIvfile"})) {
      if (row.rfind("3 ", 0) != 0) lines.push_back(row.substr(2));
    }
    return lines;
  }

  // The rejected rows of table, each the text after its table name.
  Rows Rejected(const std::string &table) {
    Rows rows;
    std::istringstream lines(Rejects());
    const std::string tag = " @" + table + "@ ";
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(tag);
      if (line.rfind("@pv@ ", 0) == 0 && at != std::string::npos) {
        std::string rest = line.substr(at + tag.size());
        if (!rest.empty() && rest.back() == '\r') rest.pop_back();
        rows.push_back(rest);
      }
    }
    return rows;
  }

  std::string Log() {
    const std::string log = e2e::FileText(out_->Dir() + "/quillfuse-force.log");
    if (log.empty()) return log;
    if (log.rfind(kForceLogHeader, 0) != 0) return "<no header> " + log;
    return log.substr(sizeof kForceLogHeader - 1);
  }

  void Domain(RootBuilder *root, const std::string &name,
              const std::string &type, const std::string &extra = "") {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.domain",
                                {{"DOname", name},
                                 {"DOtype", type},
                                 {"DOextra", extra},
                                 {"DOdesc", Side(root)}}));
  }
  void View(RootBuilder *root, const std::string &name, const std::string &seq,
            const std::string &vfile) {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.view",
                                {{"VIname", name},
                                 {"VIseq", seq},
                                 {"VIvfile", vfile},
                                 {"VIdfile", "//" + name + "/..."}}));
  }
  // A submitted (status 1) or pending (0) changelist with its description,
  // made in stream when one is given.
  void Change(RootBuilder *root, const std::string &change,
              const std::string &client, const std::string &status,
              const std::string &stream = "") {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.change",
                                {{"CHchange", change},
                                 {"CHkey", change},
                                 {"CHclient", client},
                                 {"CHdate", "100"},
                                 {"CHstatus", status},
                                 {"CHdesc", Side(root)},
                                 {"CHstream", stream}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.desc", {{"DEkey", change}, {"DEdesc", Side(root)}}));
  }

  // A stream of parent whose record's change columns name change 1 but
  // column (none for ""), which names change; with its domain row, view
  // line and stream view line.
  void Stream(RootBuilder *root, const std::string &stream,
              const std::string &column, const std::string &change,
              const std::string &parent = "none") {
    RootBuilder::Values record = {{"STstream", stream}, {"STparent", parent}};
    for (const char *other :
         {"STchange", "STcopychg", "STmergechg", "SThighchg"}) {
      record.push_back({other, other == column ? change : "1"});
    }
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.stream", record));
    ASSERT_NO_FATAL_FAILURE(Domain(root, stream, kStream));
    ASSERT_NO_FATAL_FAILURE(View(root, stream, "0", stream + "/..."));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.streamview",
                                {{"VIname", stream},
                                 {"VIseq", "0"},
                                 {"VIvfile", "..."},
                                 {"VIdfile", stream + "/..."}}));
  }
  // A field of a stream's current form body.
  void Body(RootBuilder *root, const std::string &stream,
            const std::string &field, const std::string &text) {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.bodtexthx",
                                {{"BHtype", "115"},
                                 {"BHkey", stream},
                                 {"BHattr", field},
                                 {"BHtext", text}}));
  }
  // An entry of the form history's word index: word in field 709 of the
  // stream's form.
  void IndexEntry(RootBuilder *root, const std::string &stream,
                  const std::string &word) {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.ixtexthx",
                                {{"IHtype", "115"},
                                 {"IHword", word},
                                 {"IHattr", "709"},
                                 {"IHvalue", stream}}));
  }
  // Around stream: a child stream, a relation and an integration between
  // them, a client of the stream with a view line, and its form body.
  void Dependents(RootBuilder *root, const std::string &stream) {
    ASSERT_NO_FATAL_FAILURE(Stream(root, "//sr/dev", "", "1", stream));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.streamrelation",
            {{"SOindep", "//sr/dev"}, {"SOdep", stream}, {"SOtype", "1"}}));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.integedss",
                                {{"SItokey", "//sr/dev"},
                                 {"SIfromkey", stream},
                                 {"SIbasekey", stream},
                                 {"SIchange", "1"}}));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.domain",
                                {{"DOname", "sws"},
                                 {"DOtype", kClient},
                                 {"DOstream", stream},
                                 {"DOdesc", Side(root)}}));
    ASSERT_NO_FATAL_FAILURE(View(root, "sws", "0", "//sws/..."));
    ASSERT_NO_FATAL_FAILURE(Body(root, stream, "709", Side(root)));
  }
  std::string Side(RootBuilder *root) const {
    return root == left_.get() ? "left" : "right";
  }
};

// Names that differ only in case are one entity's under a folding case
// mode: -f keeps the left client, label, key, remote, server, LDAP spec,
// depot and property, blasts the right one with a line, and the right
// client's view lines and have list and the right label's contents go to
// the rejects journal. Under the exact modes they are different names, and
// every row is written.
TEST_F(OwnedRowsTest, NamesDifferingInCaseClashUnderAFoldingCaseMode) {
  struct Case {
    int mode;
    std::string log;
    Rows domains;
    Rows views;
    Rows haves;
    Rows labels;
    Rows keys;
  };
  const Case kCases[] = {
      {1,
       "key 'K1': kept the left-side key, blasted the conflicting right-side "
       "one\r\n"
       "LDAP spec 'CORP': kept the left-side LDAP spec, blasted the "
       "conflicting right-side one\r\n"
       "server spec 'EDGE': kept the left-side server spec, blasted the "
       "conflicting right-side one\r\n"
       "remote spec 'ORIGIN': kept the left-side remote spec, blasted the "
       "conflicting right-side one\r\n"
       "depot 'DEP': kept left-side depot (type local), blasted conflicting "
       "right-side depot (type local)\r\n"
       "domain 'DEP': kept left-side depot, blasted conflicting right-side "
       "depot domain of the same name\r\n"
       "domain 'REL1': kept left-side entity, blasted conflicting right-side "
       "domain of the same name; its rows went to rejects.jnl: 1 of "
       "db.label\r\n"
       "domain 'WS': kept left-side entity, blasted conflicting right-side "
       "domain of the same name; its rows went to rejects.jnl: 2 of "
       "db.view, 1 of db.have\r\n"
       "property 'P1': kept the left-side property, blasted the conflicting "
       "right-side one\r\n",
       {"dep left", "rel1 left", "ws left"},
       {"ws //d/left/..."},
       {"//ws/a"},
       {"rel1 //d/a"},
       {"k1 left"}},
      // Names differing in case are different names under mode 2 too,
      // only sorted next to each other.
      {2,
       "",
       {"DEP right", "dep left", "REL1 right", "rel1 left", "WS right",
        "ws left"},
       {"WS //d/right/...", "WS //d/right2/...", "ws //d/left/..."},
       {"//ws/a", "//WS/b"},
       {"REL1 //d/b", "rel1 //d/a"},
       {"K1 right", "k1 left"}},
      {0,
       "",
       {"DEP right", "REL1 right", "WS right", "dep left", "rel1 left",
        "ws left"},
       {"WS //d/right/...", "WS //d/right2/...", "ws //d/left/..."},
       {"//WS/b", "//ws/a"},
       {"REL1 //d/b", "rel1 //d/a"},
       {"K1 right", "k1 left"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.mode));
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      const bool l = root == left_.get();
      auto name = [l](std::string text) {
        if (!l) {
          for (char &ch : text) ch = static_cast<char>(std::toupper(ch));
        }
        return text;
      };
      const std::string side = Side(root);
      ASSERT_NO_FATAL_FAILURE(Domain(root, name("ws"), kClient));
      ASSERT_NO_FATAL_FAILURE(Domain(root, name("rel1"), kLabel));
      ASSERT_NO_FATAL_FAILURE(Domain(root, name("dep"), kDepotDomain));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.depot", {{"DPname", name("dep")}, {"DPtype", "0"}}));
      ASSERT_NO_FATAL_FAILURE(
          View(root, name("ws"), "0", "//d/" + side + "/..."));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.have",
              {{"HAcfile", "//" + name("ws") + (l ? "/a" : "/b")},
               {"HAdfile", "//d/" + side}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.label",
                                  {{"LAname", name("rel1")},
                                   {"LAfile", l ? "//d/a" : "//d/b"},
                                   {"LArev", "1"}}));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.nameval", {{"COname", name("k1")}, {"COvalue", side}}));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.remote", {{"RMid", name("origin")}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.server", {{"SVid", name("edge")}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.ldap", {{"LDname", name("corp")}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.property",
                                  {{"PXname", name("p1")}, {"PXvalue", side}}));
    }
    ASSERT_NO_FATAL_FAILURE(View(right_.get(), "WS", "1", "//d/right2/..."));

    const std::string mode = std::to_string(c.mode);
    e2e::ProgramResult r =
        RunCounted({"-t", "offset", "-f", "-C", mode, "-S", "none", "-v", "0"},
                   {"db.view", "db.have", "db.label"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}), c.domains);
    EXPECT_EQ(ViewLines(), c.views);
    EXPECT_EQ(OutRows("db.have", {"HAcfile"}), c.haves);
    EXPECT_EQ(OutRows("db.label", {"LAname", "LAfile"}), c.labels);
    EXPECT_EQ(OutRows("db.nameval", {"COname", "COvalue"}), c.keys);
  }
}

// -f blasts a right remote or server spec of a left one's name: its view
// lines go with it, the left spec keeps its own.
TEST_F(OwnedRowsTest, ABlastedRemoteOrServerTakesItsViewLines) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = Side(root);
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.remote", {{"RMid", "origin"}}));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.server", {{"SVid", "edge"}}));
    for (const char *seq : {"0", "1"}) {
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.rmtview",
                                  {{"VRid", "origin"},
                                   {"VRseq", seq},
                                   {"VRlfile", "//" + side + "/" + seq},
                                   {"VRrfile", "//r/" + std::string(seq)}}));
    }
    ASSERT_NO_FATAL_FAILURE(Put(
        root, "db.svrview",
        {{"SFid", "edge"}, {"SFseq", "0"}, {"SFvfile", "//" + side + "/..."}}));
  }
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.rmtview", "db.svrview"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "server spec 'edge': kept the left-side server spec, blasted the "
            "conflicting right-side one; its rows went to rejects.jnl: 1 of "
            "db.svrview\r\n"
            "remote spec 'origin': kept the left-side remote spec, blasted the "
            "conflicting right-side one; its rows went to rejects.jnl: 2 of "
            "db.rmtview\r\n");
  EXPECT_EQ(OutRows("db.rmtview", {"VRid", "VRlfile"}),
            (Rows{"origin //left/0", "origin //left/1"}));
  EXPECT_EQ(OutRows("db.svrview", {"SFid", "SFvfile"}),
            Rows{"edge //left/..."});
}

// -f blasts a right client and a right stream: their rows in every table
// keyed by them, and the client's pending changelist with its rows, go to
// the rejects journal; a surplus spec depot takes its revisions; under
// -t merge an unloaded left client takes its view line.
TEST_F(OwnedRowsTest, EveryTableKeyedByABlastedClientOrStreamLetsItsRowsGo) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    ASSERT_NO_FATAL_FAILURE(Domain(root, "ws", kClient));
    ASSERT_NO_FATAL_FAILURE(Domain(root, "//s/main", kStream));
    ASSERT_NO_FATAL_FAILURE(Change(root, "1", "ws", "1"));
  }
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(Change(right, "2", "ws", "0"));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.locks",
          {{"LOdfile", "//d/f"}, {"LOclient", "ws"}, {"LOchange", "2"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.excl", {{"EXdfile", "//d/f"}, {"EXclient", "ws"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.resolve", {{"RStfile", "//ws/f"}, {"RSffile", "//d/g"}}));
  ASSERT_NO_FATAL_FAILURE(Put(
      right, "db.haveg",
      {{"GFrepo", "//g/r.git"}, {"GFcfile", "//ws/x"}, {"GFclient", "ws"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.bodresolve", {{"BRclient", "ws"}, {"BRtokey", "//d/f"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.bodtextwx",
          {{"BWclient", "ws"}, {"BWkey", "//d/f"}, {"BWworkchange", "2"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.streamviewx",
                              {{"SXdfile", "//s/main/..."},
                               {"SXvfile", "..."},
                               {"SXstream", "//s/main"}}));
  ASSERT_NO_FATAL_FAILURE(Put(
      right, "db.integedss",
      {{"SItokey", "//s/main"}, {"SIfromkey", "//s/dev"}, {"SIchange", "1"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.templatesx", {{"TSshelf", "1"}, {"TSname", "//s/main"}}));
  // The left holds a spec depot; the right's other one is surplus.
  for (RootBuilder *root : {left_.get(), right}) {
    const std::string depot = root == right ? "spec2" : "spec";
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.depot", {{"DPname", depot}, {"DPtype", "2"}}));
    ASSERT_NO_FATAL_FAILURE(Domain(root, depot, kDepotDomain));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.rev",
                                {{"REdfile", "//" + depot + "/ws.p4s"},
                                 {"RErev", "1"},
                                 {"REchange", "1"}}));
  }
  ASSERT_NO_FATAL_FAILURE(Domain(left_.get(), "old", kUnloadedClient));
  ASSERT_NO_FATAL_FAILURE(View(left_.get(), "old", "0", "//d/old/..."));

  e2e::ProgramResult r =
      RunCounted({"-t", "merge", "-f", "-S", "none", "-v", "0"},
                 {"db.locks", "db.excl", "db.resolve", "db.haveg", "db.change",
                  "db.desc", "db.bodresolve", "db.bodtextwx", "db.streamviewx",
                  "db.integedss", "db.templatesx", "db.rev", "db.view"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "depot 'spec2' (type spec): blasted right-side depot; a server "
            "allows only one - kept the left-side 'spec'; its rows went to "
            "rejects.jnl: 1 of db.rev\r\n"
            "unloaded client 'old': blasted from the left-side server; its "
            "rows went to rejects.jnl: 1 of db.view\r\n"
            "domain '//s/main': kept left-side entity, blasted conflicting "
            "right-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.streamviewx, 1 of db.integedss, 1 of "
            "db.templatesx\r\n"
            "domain 'ws': kept left-side entity, blasted conflicting "
            "right-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.resolve, 1 of db.locks, 1 of db.excl, 1 of "
            "db.haveg, 1 of db.change, 1 of db.desc, 1 of db.bodresolve, 1 of "
            "db.bodtextwx\r\n");
  // The left's submitted changelist and the right's, no pending one.
  EXPECT_EQ(OutRows("db.change", {"CHclient", "CHstatus", "CHdesc"}),
            (Rows{"ws 1 right", "ws 1 left"}));
  for (const char *table :
       {"db.locks", "db.excl", "db.resolve", "db.haveg", "db.bodresolve",
        "db.bodtextwx", "db.streamviewx", "db.integedss", "db.templatesx"}) {
    EXPECT_EQ(Rejected(table).size(), 1u) << table;
  }
  EXPECT_EQ(OutRows("db.rev", {"REdfile"}), Rows{"//spec/ws.p4s"});
  EXPECT_EQ(ViewLines(), Rows{});
}

// The left entity is the one that leaves: a right depot replaces a left
// client of its name, and a left label naming a change of a side without
// changelists is rejected. Their view lines, have list and label contents
// go with them; the right label of that name keeps only its own.
TEST_F(OwnedRowsTest, ALeftEntityTakenOutTakesItsOwnRows) {
  RootBuilder *left = left_.get();
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(Domain(left, "ws", kClient));
  ASSERT_NO_FATAL_FAILURE(View(left, "ws", "0", "//d/left/..."));
  ASSERT_NO_FATAL_FAILURE(
      Put(left, "db.have", {{"HAcfile", "//ws/a"}, {"HAdfile", "//d/a"}}));
  ASSERT_NO_FATAL_FAILURE(Domain(right, "ws", kDepotDomain));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.depot", {{"DPname", "ws"}, {"DPtype", "0"}}));

  ASSERT_NO_FATAL_FAILURE(Domain(left, "rel", kLabel, "@3"));
  ASSERT_NO_FATAL_FAILURE(View(left, "rel", "0", "//d/left/..."));
  ASSERT_NO_FATAL_FAILURE(
      Put(left, "db.label",
          {{"LAname", "rel"}, {"LAfile", "//d/a"}, {"LArev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Change(right, "1", "cl", "1"));
  ASSERT_NO_FATAL_FAILURE(Domain(right, "rel", kLabel, "@1"));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.label",
          {{"LAname", "rel"}, {"LAfile", "//d/b"}, {"LArev", "1"}}));

  // Under -t merge a side's labels map onto its own changelists only.
  e2e::ProgramResult r =
      RunCounted({"-t", "merge", "-f", "-S", "none", "-v", "0"},
                 {"db.view", "db.have", "db.label"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "domain 'ws': kept right-side depot, blasted conflicting "
            "left-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.view, 1 of db.have\r\n");
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
            (Rows{"rel right", "ws right"}));
  EXPECT_EQ(ViewLines(), Rows{});
  EXPECT_EQ(OutRows("db.have", {"HAcfile"}), Rows{});
  EXPECT_EQ(OutRows("db.label", {"LAname", "LAfile"}), Rows{"rel //d/b"});
  EXPECT_EQ(Rejected("db.label").size(), 1u);
}

// -t offset -o 0: a right label whose "@N" names a rejected changelist is
// rejected with its view line and contents, each with the word of a row of
// that change.
TEST_F(OwnedRowsTest, ALabelOfARejectedChangeTakesItsRows) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    ASSERT_NO_FATAL_FAILURE(Change(root, "1", "cl", "1"));
  }
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(Domain(right, "rel", kLabel, "@1"));
  ASSERT_NO_FATAL_FAILURE(View(right, "rel", "0", "//d/right/..."));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.label",
          {{"LAname", "rel"}, {"LAfile", "//d/b"}, {"LArev", "1"}}));

  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-o", "0", "-S", "none", "-v", "0"},
                 {"db.domain", "db.view", "db.label", "db.change"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.domain", {"DOname"}), Rows{});
  EXPECT_EQ(ViewLines(), Rows{});
  EXPECT_EQ(OutRows("db.label", {"LAname"}), Rows{});
  for (const char *table : {"db.view", "db.label"}) {
    const std::string warning = std::string("A ") + table +
                                " row of database " + right->Dir() +
                                " belongs to change 1, which was rejected.";
    EXPECT_NE(r.out.find(warning), std::string::npos) << warning << r.out;
  }
}

// -t offset -o 0: a right stream whose record names a rejected changelist
// in any of its change columns leaves whole, as a label of one does: its
// record, domain row, view line and stream view line each with the word of
// a row of that change. A stream naming only changes that stay is written.
TEST_F(OwnedRowsTest, AStreamNamingARejectedChangeTakesItsRows) {
  for (const std::string column :
       {"STchange", "STcopychg", "STmergechg", "SThighchg"}) {
    SCOPED_TRACE(column);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "2", "cl", "1"));
    RootBuilder *right = right_.get();
    for (const char *change : {"1", "2"}) {
      ASSERT_NO_FATAL_FAILURE(Change(right, change, "cr", "1"));
    }
    // Only the main stream names change 2.
    ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/main", column, "2"));
    ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/dev", "", "2"));

    const std::vector<std::string> tables = {"db.stream", "db.domain", "db.view",
                                             "db.streamview", "db.change"};
    e2e::ProgramResult r = RunCounted(
        {"-t", "offset", "-o", "0", "-S", "none", "-v", "0"}, tables);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.stream", {"STstream"}), Rows{"//sr/dev"});
    EXPECT_EQ(OutRows("db.domain", {"DOname"}), Rows{"//sr/dev"});
    EXPECT_EQ(ViewLines(), Rows{"//sr/dev //sr/dev/..."});
    EXPECT_EQ(OutRows("db.streamview", {"VIname"}), Rows{"//sr/dev"});
    for (size_t t = 0; t < 4; ++t) {
      EXPECT_EQ(Rejected(tables[t]).size(), 1u) << tables[t];
      const std::string warning = "A " + tables[t] + " row of database " +
                                  right->Dir() +
                                  " belongs to change 2, which was rejected.";
      EXPECT_NE(r.out.find(warning), std::string::npos) << warning << r.out;
    }
    // The change, its description and the stream's four rows.
    EXPECT_NE(r.out.find("6 row(s) of the right side collided with left rows "
                         "under -o 0 and were written to rejects.jnl."),
              std::string::npos)
        << r.out;
  }
}

// A pending changelist made in a stream that leaves goes with the stream,
// as one of a client that leaves goes with the client, though its client
// stays: under -o 0 with a right stream whose record names a rejected
// change (its rows worded as that change's), under -f with a right stream
// blasted for the left one of its name (counted on its force line).
// Written, it would be opened in a stream the output lacks, or in the
// left's. A submitted changelist made in the stream keeps its name: history.
TEST_F(OwnedRowsTest, APendingChangelistLeavesWithTheStreamItWasMadeIn) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f" : "-o 0");
    ASSERT_NO_FATAL_FAILURE(NewSources());
    RootBuilder *right = right_.get();
    // The right change 2 meets the left's under -o 0.
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "2", "cl", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(right, "2", "cr", "1"));
    ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/main", "STchange", "2"));
    if (force) {
      ASSERT_NO_FATAL_FAILURE(Stream(left_.get(), "//sr/main", "", "2"));
    }
    ASSERT_NO_FATAL_FAILURE(Domain(right, "rws", kClient));
    ASSERT_NO_FATAL_FAILURE(Change(right, "3", "rws", "1", "//sr/main"));
    ASSERT_NO_FATAL_FAILURE(Change(right, "5", "rws", "0", "//SR/main"));

    std::vector<std::string> options = {"-t", "offset", "-o", "0"};
    if (force) options = {"-t", "offset", "-o", "10", "-f"};
    options.insert(options.end(), {"-S", "none", "-v", "0"});
    // A blasted entity's own domain row has its force line only.
    e2e::ProgramResult r = RunCounted(
        options,
        {"db.stream", "db.view", "db.streamview", "db.change", "db.desc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.change", {"CHchange", "CHclient", "CHstream"}),
              (force ? Rows{"13 rws //sr/main", "12 cr ", "2 cl "}
                     : Rows{"3 rws //sr/main", "2 cl "}));
    EXPECT_EQ(
        OutRows("db.domain", {"DOname", "DOdesc"}),
        (force ? Rows{"//sr/main left", "rws right"} : Rows{"rws right"}));
    const std::string pending =
        "5 5 @rws@ @@ 100 0 @right@ @@ @@ @@ 0 0 @//SR/main@ ";
    Rows rejected = Rejected("db.change");
    EXPECT_EQ(std::count(rejected.begin(), rejected.end(), pending), 1)
        << Rejects();
    rejected = Rejected("db.desc");
    EXPECT_EQ(std::count(rejected.begin(), rejected.end(), "5 @right@ "), 1)
        << Rejects();
    if (force) {
      EXPECT_EQ(Log(),
                "domain '//sr/main': kept left-side entity, blasted "
                "conflicting right-side domain of the same name; its rows "
                "went to rejects.jnl: 1 of db.stream, 1 of db.streamview, 1 "
                "of db.view, 1 of db.change, 1 of db.desc\r\n");
    } else {
      EXPECT_NE(r.out.find("A db.change row of database " + right->Dir() +
                           " belongs to change 2, which was rejected."),
                std::string::npos)
          << r.out;
    }
  }
}

// -f: a stream whose record names a pending changelist of a client -f
// blasts, on either side, leaves whole with that changelist: its record,
// domain row, view line and stream view line, counted on the client's force
// line. A stream naming only changes that stay is written.
TEST_F(OwnedRowsTest, AStreamNamingABlastedClientsPendingChangeLeavesWithIt) {
  struct Case {
    bool left;
    std::string column;
  };
  const Case kCases[] = {{false, "STchange"},
                         {false, "STcopychg"},
                         {false, "STmergechg"},
                         {false, "SThighchg"},
                         {true, "STchange"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE((c.left ? "left " : "right ") + c.column);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    RootBuilder *side = c.left ? left_.get() : right_.get();
    // Right: the left client of its name stays. Left: a right depot of its
    // name replaces it.
    if (c.left) {
      ASSERT_NO_FATAL_FAILURE(Domain(side, "ws", kClient));
      ASSERT_NO_FATAL_FAILURE(Domain(right_.get(), "ws", kDepotDomain));
      ASSERT_NO_FATAL_FAILURE(
          Put(right_.get(), "db.depot", {{"DPname", "ws"}, {"DPtype", "0"}}));
    } else {
      for (RootBuilder *root : {left_.get(), right_.get()}) {
        ASSERT_NO_FATAL_FAILURE(Domain(root, "ws", kClient));
      }
    }
    ASSERT_NO_FATAL_FAILURE(Change(side, "1", "cs", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(side, "2", "ws", "0"));
    // Only the main stream names change 2.
    ASSERT_NO_FATAL_FAILURE(Stream(side, "//sr/main", c.column, "2"));
    ASSERT_NO_FATAL_FAILURE(Stream(side, "//sr/dev", "", "2"));

    // The blasted client's own domain row has its line only.
    e2e::ProgramResult r =
        RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                   {"db.stream", "db.view", "db.streamview", "db.change",
                    "db.desc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.stream", {"STstream"}), Rows{"//sr/dev"});
    EXPECT_EQ(OutRows("db.domain", {"DOname"}), (Rows{"//sr/dev", "ws"}));
    EXPECT_EQ(ViewLines(), Rows{"//sr/dev //sr/dev/..."});
    EXPECT_EQ(OutRows("db.streamview", {"VIname"}), Rows{"//sr/dev"});
    for (const char *table :
         {"db.stream", "db.streamview", "db.domain", "db.view"}) {
      const Rows rejected = Rejected(table);
      EXPECT_EQ(std::count_if(rejected.begin(), rejected.end(),
                              [](const std::string &row) {
                                return row.rfind("@//sr/main@ ", 0) == 0;
                              }),
                1)
          << table;
    }
    const std::string counts =
        "; its rows went to rejects.jnl: 1 of db.stream, 1 of db.streamview, "
        "1 of db.domain, 1 of db.view, 1 of db.change, 1 of db.desc\r\n";
    EXPECT_EQ(Log(),
              c.left ? "domain 'ws': kept right-side depot, blasted "
                       "conflicting left-side domain of the same name" + counts
                     : "domain 'ws': kept left-side entity, blasted "
                       "conflicting right-side domain of the same name" +
                           counts);
  }
}

// -f: a blasted client's pending changelist leaves with the client where
// db.changex names the client, as where db.change does, also when the two
// disagree (db.change says the number is another client's): the number
// leaves whole, not the client's row of it grafted onto the left's client.
// An offset of 0 keeps the numbers, which the two sides hold apart.
TEST_F(OwnedRowsTest, APendingChangelistChangexHoldsLeavesWithItsClient) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const bool left = root == left_.get();
    ASSERT_NO_FATAL_FAILURE(Domain(root, "ws", kClient));
    ASSERT_NO_FATAL_FAILURE(Change(root, left ? "1" : "5", "cs", "1"));
    const std::string pending = left ? "2" : "3";
    ASSERT_NO_FATAL_FAILURE(Change(root, pending, left ? "ws" : "rws", "0"));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.changex",
                                {{"CHchange", pending},
                                 {"CHkey", pending},
                                 {"CHclient", "ws"},
                                 {"CHstatus", "0"},
                                 {"CHdesc", Side(root)}}));
  }
  ASSERT_NO_FATAL_FAILURE(Domain(right_.get(), "rws", kClient));
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-o", "0", "-f", "-S", "none", "-v", "0"},
                 {"db.change", "db.changex", "db.desc"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.changex", {"CHchange", "CHdesc"}), Rows{"2 left"});
  EXPECT_EQ(Rejected("db.changex"),
            Rows{"3 3 @ws@ @@ 0 0 @right@ @@ @@ @@ 0 0 @@ "})
      << Rejects();
  EXPECT_EQ(OutRows("db.change", {"CHchange", "CHclient"}),
            (Rows{"5 cs", "2 ws", "1 cs"}));
  EXPECT_EQ(Rejected("db.change"),
            Rows{"3 3 @rws@ @@ 100 0 @right@ @@ @@ @@ 0 0 @@ "});
}

// -f: when the left stream a right stream of its name would meet leaves
// with its blasted client, nothing meets the right stream: it is written
// whole (record, domain row, view line), not taken out half-way without a
// line while its domain row stays.
TEST_F(OwnedRowsTest, ARightStreamWhoseLeftNamesakeLeavesIsWrittenWhole) {
  ASSERT_NO_FATAL_FAILURE(Domain(left_.get(), "ws", kClient));
  ASSERT_NO_FATAL_FAILURE(Domain(right_.get(), "ws", kDepotDomain));
  ASSERT_NO_FATAL_FAILURE(
      Put(right_.get(), "db.depot", {{"DPname", "ws"}, {"DPtype", "0"}}));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "2", "ws", "0"));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "cs", "1"));
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const bool left = root == left_.get();
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.stream",
                                {{"STstream", "//sr/main"},
                                 {"STparent", "none"},
                                 {"STtitle", Side(root)},
                                 {"STchange", left ? "2" : "1"}}));
    ASSERT_NO_FATAL_FAILURE(Domain(root, "//sr/main", kStream));
    ASSERT_NO_FATAL_FAILURE(
        View(root, "//sr/main", "0", "//sr/main/" + Side(root) + "/..."));
  }
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.stream", "db.domain", "db.view", "db.change"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.stream", {"STstream", "STtitle"}),
            Rows{"//sr/main " + Side(right_.get())});
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
            (Rows{"//sr/main " + Side(right_.get()),
                  "ws " + Side(right_.get())}));
  EXPECT_EQ(ViewLines(),
            Rows{"//sr/main //sr/main/" + Side(right_.get()) + "/..."});
  for (const char *table : {"db.stream", "db.domain", "db.view"}) {
    const Rows rejected = Rejected(table);
    EXPECT_EQ(std::count_if(rejected.begin(), rejected.end(),
                            [](const std::string &row) {
                              return row.rfind("@//sr/main@ ", 0) == 0;
                            }),
              1)
        << table;
  }
  // The left client's and the left stream's domain rows.
  EXPECT_EQ(Rejected("db.domain").size(), 2u);
  EXPECT_EQ(Log(),
            "domain 'ws': kept right-side depot, blasted conflicting "
            "left-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.stream, 1 of db.domain, 1 of db.view, "
            "1 of db.change, 1 of db.desc\r\n");
}

// -f -o 0: the same, but the right stream's record names a right change
// that meets a left one and is rejected: nothing meets the stream any
// more, yet it leaves whole with that change (record, domain row, view
// line, each with its word), as it would have had no left stream met it,
// rather than its domain row staying without its record.
TEST_F(OwnedRowsTest, ARightStreamMeetingNoneLeavesWithARejectedChange) {
  ASSERT_NO_FATAL_FAILURE(Domain(left_.get(), "ws", kClient));
  ASSERT_NO_FATAL_FAILURE(Domain(right_.get(), "ws", kDepotDomain));
  ASSERT_NO_FATAL_FAILURE(
      Put(right_.get(), "db.depot", {{"DPname", "ws"}, {"DPtype", "0"}}));
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "2", "ws", "0"));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "2", "cs", "1"));
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.stream",
                                {{"STstream", "//sr/main"},
                                 {"STparent", "none"},
                                 {"STtitle", Side(root)},
                                 {"STchange", "2"}}));
    ASSERT_NO_FATAL_FAILURE(Domain(root, "//sr/main", kStream));
    ASSERT_NO_FATAL_FAILURE(
        View(root, "//sr/main", "0", "//sr/main/" + Side(root) + "/..."));
  }
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-o", "0", "-f", "-S", "none", "-v", "0"},
                 {"db.stream", "db.domain", "db.view", "db.change"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.stream", {"STstream"}), Rows{});
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
            Rows{"ws " + Side(right_.get())});
  EXPECT_EQ(ViewLines(), Rows{});
  for (const char *table : {"db.stream", "db.domain", "db.view"}) {
    const Rows rejected = Rejected(table);
    EXPECT_EQ(std::count_if(rejected.begin(), rejected.end(),
                            [](const std::string &row) {
                              return row.rfind("@//sr/main@ ", 0) == 0;
                            }),
              2)
        << table;
    const std::string warning = std::string("A ") + table +
                                " row of database " + right_->Dir() +
                                " belongs to change 2, which was rejected.";
    EXPECT_NE(r.out.find(warning), std::string::npos) << warning << r.out;
  }
}

// -f: a right stream blasted for meeting the left stream of its name takes
// its form body, the current one and the copy a change recorded, and its
// word index entry, counted on its force line; the kept left stream keeps
// its own body and entry. Names differing
// only in case are one stream's under the folding case mode.
TEST_F(OwnedRowsTest, ABlastedStreamTakesItsSpecBody) {
  struct Case {
    int mode;
    std::string right_name;
  };
  const Case kCases[] = {{0, "//sr/main"}, {1, "//sr/MAIN"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.right_name);
    ASSERT_NO_FATAL_FAILURE(NewSources(c.mode));
    RootBuilder *left = left_.get();
    RootBuilder *right = right_.get();
    for (RootBuilder *root : {left, right}) {
      ASSERT_NO_FATAL_FAILURE(Change(root, "1", "cs", "1"));
    }
    ASSERT_NO_FATAL_FAILURE(Stream(left, "//sr/main", "", "1"));
    ASSERT_NO_FATAL_FAILURE(Body(left, "//sr/main", "709", "left"));
    ASSERT_NO_FATAL_FAILURE(Stream(right, c.right_name, "", "1"));
    ASSERT_NO_FATAL_FAILURE(Body(right, c.right_name, "709", "right"));
    // The entries of the form history's word index naming each stream.
    ASSERT_NO_FATAL_FAILURE(IndexEntry(left, "//sr/main", "left"));
    ASSERT_NO_FATAL_FAILURE(IndexEntry(right, c.right_name, "right"));
    ASSERT_NO_FATAL_FAILURE(Body(right, c.right_name, "800", "right custom"));
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.bodtextcx",
                                {{"BCtype", "115"},
                                 {"BCkey", c.right_name},
                                 {"BCchange", "1"},
                                 {"BCattr", "709"},
                                 {"BCtext", "right"}}));

    e2e::ProgramResult r =
        RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                   {"db.stream", "db.streamview", "db.view", "db.bodtextcx",
                    "db.bodtexthx", "db.ixtexthx"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Log(), "domain '" + c.right_name +
                         "': kept left-side entity, blasted conflicting "
                         "right-side domain of the same name; its rows went "
                         "to rejects.jnl: 1 of db.stream, 1 of db.streamview, "
                         "1 of db.view, 1 of db.bodtextcx, 2 of "
                         "db.bodtexthx, 1 of db.ixtexthx\r\n");
    EXPECT_EQ(OutRows("db.ixtexthx", {"IHvalue", "IHword"}),
              Rows{"//sr/main left"});
    EXPECT_EQ(Rejected("db.ixtexthx").size(), 1u);
    EXPECT_EQ(OutRows("db.bodtexthx", {"BHkey", "BHattr", "BHtext"}),
              Rows{"//sr/main 709 left"});
    EXPECT_EQ(OutRows("db.bodtextcx", {"BCkey"}), Rows{});
    EXPECT_EQ(Rejected("db.bodtexthx").size(), 2u);
    EXPECT_EQ(Rejected("db.bodtextcx").size(), 1u);
  }
}

// -t offset -o 0: a right stream that leaves with the change its record
// names, no left stream of its name staying, takes every row naming it: its
// child stream with the child's own rows, a relation and an integration
// between them, a client of the stream with its view line and pending
// change, and its form body, each with the word of a row of that change. A
// client of a stream that stays is written.
TEST_F(OwnedRowsTest, AStreamLeavingUnderRejectedChangeTakesTheRowsNamingIt) {
  ASSERT_NO_FATAL_FAILURE(Change(left_.get(), "2", "cl", "1"));
  RootBuilder *right = right_.get();
  for (const char *change : {"1", "2"}) {
    ASSERT_NO_FATAL_FAILURE(Change(right, change, "cr", "1"));
  }
  ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/main", "SThighchg", "2"));
  ASSERT_NO_FATAL_FAILURE(Dependents(right, "//sr/main"));
  ASSERT_NO_FATAL_FAILURE(Change(right, "3", "sws", "0"));
  ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/ok", "", "2"));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.domain",
          {{"DOname", "okws"}, {"DOtype", kClient}, {"DOstream", "//sr/ok"}}));

  const std::vector<std::string> tables = {
      "db.stream",    "db.streamrelation", "db.streamview",
      "db.integedss", "db.domain",         "db.view",
      "db.change",    "db.desc",           "db.bodtexthx"};
  const std::vector<std::string> &counted = tables;
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-o", "0", "-S", "none", "-v", "0"}, counted);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.stream", {"STstream"}), Rows{"//sr/ok"});
  EXPECT_EQ(OutRows("db.domain", {"DOname"}), (Rows{"//sr/ok", "okws"}));
  EXPECT_EQ(ViewLines(), Rows{"//sr/ok //sr/ok/..."});
  EXPECT_EQ(OutRows("db.change", {"CHchange", "CHdesc"}),
            (Rows{"2 left", "1 right"}));
  for (const std::string &table : tables) {
    if (table != "db.stream" && table != "db.domain" && table != "db.view" &&
        table != "db.change" && table != "db.desc") {
      EXPECT_EQ(OutRows(table, {}).size(), table == "db.streamview" ? 1u : 0u)
          << table;
    }
    const std::string warning = "A " + table + " row of database " +
                                right->Dir() +
                                " belongs to change 2, which was rejected.";
    EXPECT_NE(r.out.find(warning), std::string::npos) << warning << r.out;
  }
  // Change 2 and its description; the stream's four rows and its child's;
  // the relation, integration, client with its view line and its pending
  // change with its description, and the body.
  EXPECT_NE(r.out.find("17 row(s) of the right side collided with left rows "
                       "under -o 0 and were written to rejects.jnl."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Change 3 of database"), std::string::npos) << r.out;
}

// -f: a left stream that leaves with its blasted client (a right depot
// takes out the client whose pending change the stream's record names),
// no right stream of its name staying, takes every row naming it, each
// counted on the client's force line.
TEST_F(OwnedRowsTest, AStreamLeavingWithABlastedClientTakesTheRowsNamingIt) {
  RootBuilder *left = left_.get();
  ASSERT_NO_FATAL_FAILURE(Domain(left, "ws", kClient));
  ASSERT_NO_FATAL_FAILURE(Domain(right_.get(), "ws", kDepotDomain));
  ASSERT_NO_FATAL_FAILURE(
      Put(right_.get(), "db.depot", {{"DPname", "ws"}, {"DPtype", "0"}}));
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "cr", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(left, "1", "cs", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(left, "3", "ws", "0"));
  ASSERT_NO_FATAL_FAILURE(Stream(left, "//sr/main", "STchange", "3"));
  ASSERT_NO_FATAL_FAILURE(Dependents(left, "//sr/main"));
  // The right client of the name of the stream's client meets nothing
  // once that one leaves: it is written whole, with its pending change
  // and a stream naming that change.
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(Domain(right, "sws", kClient));
  ASSERT_NO_FATAL_FAILURE(Change(right, "2", "sws", "0"));
  ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/r", "STchange", "2"));

  e2e::ProgramResult r = RunCounted(
      {"-t", "offset", "-f", "-S", "none", "-v", "0"},
      {"db.stream", "db.streamrelation", "db.streamview", "db.integedss",
       "db.domain", "db.view", "db.bodtexthx", "db.change", "db.desc"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "domain 'ws': kept right-side depot, blasted conflicting "
            "left-side domain of the same name; its rows went to "
            "rejects.jnl: 2 of db.stream, 1 of db.streamrelation, 2 of "
            "db.streamview, 1 of db.integedss, 3 of db.domain, 3 of db.view, "
            "1 of db.change, 1 of db.desc, 1 of db.bodtexthx\r\n");
  EXPECT_EQ(OutRows("db.stream", {"STstream"}), Rows{"//sr/r"});
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
            (Rows{"//sr/r right", "sws right", "ws right"}));
  EXPECT_EQ(OutRows("db.change", {"CHclient", "CHstatus"}),
            (Rows{"sws 0", "cr 1", "cs 1"}));
  EXPECT_EQ(ViewLines(), Rows{"//sr/r //sr/r/..."});
  for (const char *table :
       {"db.streamrelation", "db.integedss", "db.bodtexthx"}) {
    EXPECT_EQ(OutRows(table, {}).size(), 0u) << table;
    EXPECT_EQ(Rejected(table).size(), 1u) << table;
  }
}

// -t offset -o 0: a lock and an exclusive lock belong to the opened file of
// their depot file and client and leave with it, whether it leaves with
// the revision it was opened at (of a rejected change) or with its own
// rejected pending change; each with the word of a row of that change.
TEST_F(OwnedRowsTest, LocksOfAnOpenedFileThatLeavesGoWithIt) {
  struct Case {
    std::string pending;   // the opened file's change
    std::string have_rev;  // the revision it was opened at, 0 for none
    std::string rejected;
  };
  const Case kCases[] = {{"4", "1", "2"}, {"3", "0", "3"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pending);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    for (const char *change : {"2", "3"}) {
      ASSERT_NO_FATAL_FAILURE(Change(left_.get(), change, "cl", "1"));
    }
    RootBuilder *right = right_.get();
    for (const char *change : {"1", "2"}) {
      ASSERT_NO_FATAL_FAILURE(Change(right, change, "cr", "1"));
    }
    ASSERT_NO_FATAL_FAILURE(
        Put(right, "db.rev",
            {{"REdfile", "//depot/r/f"}, {"RErev", "1"}, {"REchange", "2"}}));
    ASSERT_NO_FATAL_FAILURE(Domain(right, "rws", kClient));
    ASSERT_NO_FATAL_FAILURE(Change(right, c.pending, "rws", "0"));
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.working",
                                {{"WOcfile", "//rws/f"},
                                 {"WOdfile", "//depot/r/f"},
                                 {"WOclient", "rws"},
                                 {"WOhrev", c.have_rev},
                                 {"WOchange", c.pending}}));
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.locks",
                                {{"LOdfile", "//depot/r/f"},
                                 {"LOclient", "rws"},
                                 {"LOchange", c.pending}}));
    ASSERT_NO_FATAL_FAILURE(Put(
        right, "db.excl", {{"EXdfile", "//depot/r/f"}, {"EXclient", "rws"}}));

    const std::vector<std::string> tables = {"db.working", "db.locks",
                                             "db.excl"};
    e2e::ProgramResult r = RunCounted(
        {"-t", "offset", "-o", "0", "-S", "none", "-v", "0"}, tables);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string &table : tables) {
      EXPECT_EQ(OutRows(table, {}).size(), 0u) << table;
      const std::string warning = "A " + table + " row of database " +
                                  right->Dir() + " belongs to change " +
                                  c.rejected + ", which was rejected.";
      EXPECT_NE(r.out.find(warning), std::string::npos) << warning << r.out;
    }
  }
}

// A label whose "@N" names a change of a side without changelists goes to
// "rejects.jnl" with its view line and contents, on either side, with a
// line naming it; the run ends with the count of their rows.
TEST_F(OwnedRowsTest, ALabelNamingNoChangeIsNamedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(Change(right_.get(), "1", "cl", "1"));
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string label = Side(root) + "-rel";
    ASSERT_NO_FATAL_FAILURE(Domain(root, label, kLabel, "@3"));
    ASSERT_NO_FATAL_FAILURE(View(root, label, "0", "//d/" + label + "/..."));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.label",
            {{"LAname", label}, {"LAfile", "//d/a"}, {"LArev", "1"}}));
  }
  for (const char *type : {"merge", "append"}) {
    SCOPED_TRACE(type);
    e2e::ProgramResult r = RunCounted({"-t", type, "-S", "none", "-v", "0"},
                                      {"db.domain", "db.view", "db.label"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.domain", {"DOname"}), Rows{"right-rel"});
    EXPECT_EQ(Rejected("db.domain").size(), 1u);
    EXPECT_EQ(Rejected("db.view").size(), 1u);
    EXPECT_EQ(Rejected("db.label").size(), 1u);
    const std::string line = "Label left-rel of database " + left_->Dir() +
                             " names change 3, but that side has no "
                             "changelists. Rejecting the label and its rows.";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 row(s) of labels naming a change of a side "
                         "without changelists were written to rejects.jnl."),
              std::string::npos)
        << r.out;
  }
}

// The words a run printed for each table, in order: whether r.out holds
// "A <table> row of database <root> belongs to <what>" for each.
::testing::AssertionResult Says(const std::string &out, const std::string &root,
                                const std::vector<std::string> &tables,
                                const std::string &what) {
  for (const std::string &table : tables) {
    const std::string line =
        "A " + table + " row of database " + root + " belongs to " + what;
    if (out.find(line) == std::string::npos) {
      return ::testing::AssertionFailure() << "no \"" << line << "\" in\n"
                                           << out;
    }
  }
  return ::testing::AssertionSuccess();
}

// -t offset -o 0 rejects the right changelists 2 and 3, which meet the
// left's: the rows that name a revision of change 2 (a have row, label
// contents, an integration record from it, both halves of a move of it)
// and a resolve of an opened file of pending change 3 go with them, each
// with its word, never written to name a revision or opened file the output
// lacks.
TEST_F(OwnedRowsTest, RowsNamingARejectedChangesRevisionsOrOpenedFilesGo) {
  RootBuilder *right = right_.get();
  for (const char *change : {"2", "3"}) {
    ASSERT_NO_FATAL_FAILURE(Change(left_.get(), change, "lws", "1"));
  }
  ASSERT_NO_FATAL_FAILURE(Change(right, "1", "rws", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(right, "2", "rws", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(right, "3", "rws", "0"));
  for (const auto &[file, change] :
       {std::pair("//depot/r/t", "1"), std::pair("//depot/r/f", "2")}) {
    ASSERT_NO_FATAL_FAILURE(
        Put(right, "db.rev",
            {{"REdfile", file}, {"RErev", "1"}, {"REchange", change}}));
  }
  ASSERT_NO_FATAL_FAILURE(Put(
      right, "db.have",
      {{"HAcfile", "//rws/f"}, {"HAdfile", "//depot/r/f"}, {"HArev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Put(
      right, "db.have",
      {{"HAcfile", "//rws/t"}, {"HAdfile", "//depot/r/t"}, {"HArev", "1"}}));
  // The revision's own records: its content's size per type, the archive
  // revision holding its content.
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.revfs",
          {{"RSdfile", "//depot/r/f"}, {"RSrev", "1"}, {"RSctype", "gzip"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.archive",
                              {{"ARafile", "//depot/r/f"},
                               {"ARarev", "1.1"},
                               {"ARdfile", "//depot/r/f"},
                               {"ARrev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.label",
          {{"LAname", "rlab"}, {"LAfile", "//depot/r/f"}, {"LArev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.integed",
                              {{"INtfile", "//depot/r/t"},
                               {"INffile", "//depot/r/f"},
                               {"INsfrev", "0"},
                               {"INefrev", "1"},
                               {"INstrev", "0"},
                               {"INetrev", "1"},
                               {"INchange", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.working",
                              {{"WOcfile", "//rws/g"},
                               {"WOdfile", "//depot/r/g"},
                               {"WOclient", "rws"},
                               {"WOchange", "3"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.resolve",
                              {{"RStfile", "//rws/g"},
                               {"RSffile", "//depot/r/t"},
                               {"RSsfrev", "0"},
                               {"RSefrev", "1"}}));
  // //depot/r/f#1 moved to //depot/r/n in pending change 4, which stays:
  // both halves go with the revision the move/delete is of.
  ASSERT_NO_FATAL_FAILURE(Change(right, "4", "rws", "0"));
  for (const auto &[cfile, dfile, hrev, mfile] :
       {std::tuple("//rws/f", "//depot/r/f", "1", "//depot/r/n"),
        std::tuple("//rws/n", "//depot/r/n", "0", "//depot/r/f")}) {
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.working",
                                {{"WOcfile", cfile},
                                 {"WOdfile", dfile},
                                 {"WOclient", "rws"},
                                 {"WOhrev", hrev},
                                 {"WOchange", "4"},
                                 {"WOmfile", mfile}}));
  }

  // A revision of another revision table at the rejected change, with
  // traits no other row names: the traits go with it.
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.revtr",
                              {{"REdfile", "//depot/r/x"},
                               {"RErev", "1"},
                               {"REchange", "2"},
                               {"REtraitlot", "9"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.traits", {{"TTtraitlot", "9"}, {"TTname", "owner"}}));
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-o", "0", "-S", "none", "-v", "0"},
                 {"db.rev", "db.have", "db.label", "db.integed", "db.working",
                  "db.resolve", "db.revfs", "db.archive", "db.revtr",
                  "db.traits"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.rev", {"REdfile"}), Rows{"//depot/r/t"});
  EXPECT_EQ(OutRows("db.have", {"HAcfile"}), Rows{"//rws/t"});
  for (const char *table : {"db.label", "db.integed", "db.resolve", "db.revfs",
                            "db.archive", "db.revtr", "db.traits"}) {
    EXPECT_EQ(Rejected(table).size(), 1u) << table;
  }
  EXPECT_EQ(OutRows("db.traits", {}), Rows{});
  EXPECT_EQ(Rejected("db.working").size(), 3u);
  EXPECT_EQ(OutRows("db.working", {}), Rows{});
  EXPECT_TRUE(Says(r.out, right->Dir(), {"db.working"},
                   "change 2, which was rejected."));
  EXPECT_TRUE(Says(r.out, right->Dir(), {"db.have", "db.label", "db.integed"},
                   "change 2, which was rejected."));
  EXPECT_TRUE(Says(r.out, right->Dir(), {"db.resolve"},
                   "change 3, which was rejected."));
}

// -f blasts the client that owns pending shelf 3: a right client of a left
// one's name under a folding case mode, or a left client a right depot of
// its name replaces. The shelf leaves whole, its shelved resolve
// ("//3/...") too, counted on the force line, and the traits of the
// traitlot only its rows name go with a word each, counted on that line.
TEST_F(OwnedRowsTest, ABlastedClientsShelfTakesItsResolvesAndTraits) {
  struct Case {
    bool right_client;
    std::string log;
  };
  const std::string counts =
      "; its rows went to rejects.jnl: 1 of db.resolvex, 1 of db.revsh, 1 "
      "of db.workingx, 1 of db.traits, 1 of db.change, 1 of db.desc, 1 of "
      "db.bodresolvex\r\n";
  const Case kCases[] = {
      {true,
       "domain 'WS': kept left-side entity, blasted conflicting right-side "
       "domain of the same name" +
           counts},
      {false,
       "domain 'ws': kept right-side depot, blasted conflicting left-side "
       "domain of the same name" +
           counts},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.right_client);
    ASSERT_NO_FATAL_FAILURE(NewSources(1));
    RootBuilder *owner = c.right_client ? right_.get() : left_.get();
    RootBuilder *other = c.right_client ? left_.get() : right_.get();
    const std::string client = c.right_client ? "WS" : "ws";
    ASSERT_NO_FATAL_FAILURE(Domain(owner, client, kClient));
    if (c.right_client) {
      ASSERT_NO_FATAL_FAILURE(Domain(other, "ws", kClient));
    } else {
      ASSERT_NO_FATAL_FAILURE(Domain(other, "ws", kDepotDomain));
      ASSERT_NO_FATAL_FAILURE(
          Put(other, "db.depot", {{"DPname", "ws"}, {"DPtype", "0"}}));
    }
    ASSERT_NO_FATAL_FAILURE(Change(owner, "3", client, "0"));
    ASSERT_NO_FATAL_FAILURE(Put(owner, "db.workingx",
                                {{"WOcfile", "//3/depot/r/s"},
                                 {"WOdfile", "//depot/r/s"},
                                 {"WOclient", "3"},
                                 {"WOchange", "3"},
                                 {"WOtraitlot", "7"}}));
    ASSERT_NO_FATAL_FAILURE(Put(owner, "db.revsh",
                                {{"REdfile", "//depot/r/s"},
                                 {"RErev", "1"},
                                 {"REchange", "3"},
                                 {"REtraitlot", "7"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(owner, "db.resolvex",
            {{"RStfile", "//3/depot/r/s"}, {"RSffile", "//depot/r/x"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(owner, "db.traits",
            {{"TTtraitlot", "7"}, {"TTname", "color"}, {"TTvalue", "red"}}));
    // A spec resolve shelved in the changelist, naming its client.
    ASSERT_NO_FATAL_FAILURE(Put(owner, "db.bodresolvex",
                                {{"BXshelf", "3"},
                                 {"BXtokey", "k"},
                                 {"BXfromkey", "k"},
                                 {"BXclient", client}}));

    for (const char *type : {"offset", "merge"}) {
      SCOPED_TRACE(type);
      e2e::ProgramResult r =
          RunCounted({"-t", type, "-f", "-C", "1", "-S", "none", "-v", "0"},
                     {"db.resolvex", "db.revsh", "db.workingx", "db.change",
                      "db.desc", "db.traits", "db.bodresolvex"});
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(Log(), c.log);
      for (const char *table :
           {"db.resolvex", "db.traits", "db.workingx", "db.bodresolvex"}) {
        EXPECT_EQ(Rejected(table).size(), 1u) << table;
      }
      EXPECT_TRUE(Says(r.out, owner->Dir(), {"db.traits"},
                       "traitLot 7, which only rejected rows name."));
    }
  }
}

// -t offset -o 0 -f: the traits of a traitlot only a blasted right client's
// shelf names leave with it, counted on the client's force line, not as
// rows that collided under -o 0; the trait of a revision of right change 2,
// which meets left change 2, is still counted with that change's rows.
TEST_F(OwnedRowsTest, TraitsLeavingWithABlastedClientAreCountedOnItsLineOnly) {
  ASSERT_NO_FATAL_FAILURE(NewSources(1));
  RootBuilder *left = left_.get();
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(Domain(left, "ws", kClient));
  ASSERT_NO_FATAL_FAILURE(Domain(right, "WS", kClient));
  ASSERT_NO_FATAL_FAILURE(Change(left, "2", "cl", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(right, "2", "cr", "1"));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.rev",
                              {{"REdfile", "//depot/r/f"},
                               {"RErev", "1"},
                               {"REchange", "2"},
                               {"REtraitlot", "8"}}));
  ASSERT_NO_FATAL_FAILURE(Change(right, "3", "WS", "0"));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.workingx",
                              {{"WOcfile", "//3/depot/r/s"},
                               {"WOdfile", "//depot/r/s"},
                               {"WOclient", "3"},
                               {"WOchange", "3"},
                               {"WOtraitlot", "7"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.revsh",
                              {{"REdfile", "//depot/r/s"},
                               {"RErev", "1"},
                               {"REchange", "3"},
                               {"REtraitlot", "7"}}));
  for (const char *traitlot : {"7", "8"}) {
    ASSERT_NO_FATAL_FAILURE(Put(
        right, "db.traits",
        {{"TTtraitlot", traitlot}, {"TTname", "color"}, {"TTvalue", "red"}}));
  }

  e2e::ProgramResult r = RunCounted(
      {"-t", "offset", "-o", "0", "-f", "-C", "1", "-S", "none", "-v", "0"},
      {"db.rev", "db.revsh", "db.workingx", "db.traits", "db.change",
       "db.desc"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "domain 'WS': kept left-side entity, blasted conflicting "
            "right-side domain of the same name; its rows went to "
            "rejects.jnl: 1 of db.revsh, 1 of db.workingx, 1 of db.traits, 1 "
            "of db.change, 1 of db.desc\r\n");
  EXPECT_EQ(Rejected("db.traits").size(), 2u);
  EXPECT_TRUE(Says(r.out, right->Dir(), {"db.traits"},
                   "traitLot 7, which only rejected rows name."));
  // Change 2, its description, its revision and that revision's trait.
  EXPECT_NE(r.out.find("\t4 row(s) of the right side collided with left "
                       "rows under -o 0 and were written to rejects.jnl."),
            std::string::npos)
      << r.out;
}

// -f and depots: a right depot of a left depot's name but another type
// takes its revisions and change-index rows with it, counted on its line;
// a surplus spec depot takes every row naming its files (have, label,
// integration, opened file, lock, resolve) and the traits only its
// revisions name (counted on the line of the first depot whose revision
// names them).
TEST_F(OwnedRowsTest, ABlastedDepotTakesEveryRowNamingItsFiles) {
  RootBuilder *left = left_.get();
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(Change(left, "1", "lws", "1"));
  ASSERT_NO_FATAL_FAILURE(Change(right, "1", "rws", "1"));
  for (const auto &[root, depot, type] :
       {std::tuple(left, "spec", "0"), std::tuple(left, "sp", "2"),
        std::tuple(right, "spec", "2"), std::tuple(right, "spec2", "2")}) {
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.depot", {{"DPname", depot}, {"DPtype", type}}));
    ASSERT_NO_FATAL_FAILURE(Domain(root, depot, kDepotDomain));
  }
  for (const char *file : {"//spec/client/rws.p4s", "//spec2/ws.p4s"}) {
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.rev",
                                {{"REdfile", file},
                                 {"RErev", "1"},
                                 {"REchange", "1"},
                                 {"REtraitlot", "4"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(right, "db.revcx",
            {{"RXchange", "1"}, {"RXdfile", file}, {"RXrev", "1"}}));
  }
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.traits",
          {{"TTtraitlot", "4"}, {"TTname", "color"}, {"TTvalue", "red"}}));
  const std::string file = "//spec2/ws.p4s";
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.have",
          {{"HAcfile", "//rws/p"}, {"HAdfile", file}, {"HArev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.label",
          {{"LAname", "rlab"}, {"LAfile", file}, {"LArev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.integed",
                              {{"INtfile", "//spec2/b.p4s"},
                               {"INffile", file},
                               {"INsfrev", "0"},
                               {"INefrev", "1"},
                               {"INchange", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.working",
                              {{"WOcfile", "//rws/q"},
                               {"WOdfile", file},
                               {"WOclient", "rws"},
                               {"WOhrev", "1"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.locks", {{"LOdfile", file}, {"LOclient", "rws"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.resolve", {{"RStfile", "//rws/q"}, {"RSffile", file}}));

  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.rev", "db.revcx", "db.traits", "db.have", "db.label",
                  "db.integed", "db.working", "db.locks", "db.resolve"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "depot 'spec': kept left-side depot (type local), blasted "
            "conflicting right-side depot (type spec); its rows went to "
            "rejects.jnl: 1 of db.rev, 1 of db.revcx, 1 of db.traits\r\n"
            "depot 'spec2' (type spec): blasted right-side depot; a server "
            "allows only one - kept the left-side 'sp'; its rows went to "
            "rejects.jnl: 1 of db.integed, 1 of db.resolve, 1 of db.have, 1 "
            "of db.label, 1 of db.locks, 1 of db.rev, 1 of db.revcx, 1 of "
            "db.working\r\n"
            "domain 'spec': kept left-side depot, blasted conflicting "
            "right-side depot domain of the same name\r\n");
  for (const char *table :
       {"db.rev", "db.revcx", "db.have", "db.label", "db.integed", "db.working",
        "db.locks", "db.resolve", "db.traits"}) {
    EXPECT_EQ(OutRows(table, {}), Rows{}) << table;
  }
  EXPECT_TRUE(Says(r.out, right->Dir(), {"db.traits"},
                   "traitLot 4, which only rejected rows name."));
}

// A right depot "d2" of another type than the left's leaves under -f, and
// with it every row that only means something with its files: a lazy copy
// elsewhere whose archive is one of them (kept, it would read the content
// of the left's file of that name), and both halves of a moved file one of
// whose halves is of the depot, opened or shelved (kept, the other half
// would name the left's file), whichever half is read first. Every row
// naming the lazy copy's revision goes with it; a shelved lazy copy takes
// its shelved file.
TEST_F(OwnedRowsTest, ALazyCopyAndBothHalvesOfAMoveLeaveWithTheDepot) {
  const std::string depots =
      "@pv@ 2 @db.depot@ @depot@ 0 @@ @depot/...@ @@ \n"
      "@pv@ 8 @db.domain@ @depot@ 100 @@ @@ @@ @@ @@ 0 0 0 @@ @@ @@ 0 \n";
  const std::string x =
      "@pv@ 10 @db.rev@ @//d2/x@ 1 0 0 1 1700000000 1700000000 "
      "00000000000000000000000000000000 5 0 0 @//d2/x@ @1.1@ 0 \n";
  ASSERT_TRUE(left_->Replay(
      depots + "@pv@ 2 @db.depot@ @d2@ 0 @@ @d2/...@ @@ \n" +
      "@pv@ 7 @db.change@ 1 1 @lws@ @lu@ 1700000000 1 @left 1@ @@ @@ @@ 0 0 "
      "@@ \n" +
      x));
  auto working = [](const std::string &table, const std::string &cfile,
                    const std::string &dfile, const std::string &rev,
                    const std::string &action, const std::string &mfile) {
    return "@pv@ 11 @" + table + "@ @" + cfile + "@ @" + dfile +
           "@ @rws@ @ru@ " + rev + " 1 0 0 " + action +
           " 2 0 0 00000000000000000000000000000000 0 0 0 0 @" + mfile +
           "@ 0 \n";
  };
  ASSERT_TRUE(right_->Replay(
      depots + "@pv@ 2 @db.depot@ @d2@ 3 @@ @d2/...@ @@ \n" +
      "@pv@ 8 @db.domain@ @rws@ 99 @@ @/w/r@ @@ @@ @ru@ 0 0 0 @right ws@ @@ "
      "@@ 0 \n"
      "@pv@ 7 @db.change@ 1 1 @rws@ @ru@ 1700000000 1 @right 1@ @@ @@ @@ 0 0 "
      "@@ \n"
      "@pv@ 7 @db.change@ 2 2 @rws@ @ru@ 1700000001 0 @right 2@ @@ @@ @@ 0 0 "
      "@@ \n" +
      x +
      "@pv@ 10 @db.rev@ @//d2/old@ 1 0 0 1 1700000000 1700000000 "
      "00000000000000000000000000000000 5 0 0 @//d2/old@ @1.1@ 0 \n"
      "@pv@ 10 @db.rev@ @//depot/old@ 1 0 0 1 1700000000 1700000000 "
      "00000000000000000000000000000000 5 0 0 @//depot/old@ @1.1@ 0 \n"
      // A lazy copy of //d2/x 1.1.
      "@pv@ 10 @db.rev@ @//depot/y@ 1 0 3 1 1700000001 1700000000 "
      "00000000000000000000000000000000 5 0 1 @//d2/x@ @1.1@ 0 \n" +
      // //d2/old moved to //depot/new: the move/add is read first.
      working("db.working", "//rws/old", "//d2/old", "1", "7", "//depot/new") +
      working("db.working", "//rws/new", "//depot/new", "0", "8", "//d2/old") +
      // //depot/old moved to //d2/new: the move/delete is read first.
      working("db.working", "//rws/a", "//depot/old", "1", "7", "//d2/new") +
      working("db.working", "//rws/b", "//d2/new", "0", "8", "//depot/old") +
      // A move shelved in change 2.
      working("db.workingx", "//2/d2/old", "//d2/old", "1", "7",
              "//depot/new") +
      working("db.workingx", "//2/depot/new", "//depot/new", "0", "8",
              "//d2/old") +
      // A move of a file that stays, and a file opened on its own.
      working("db.working", "//rws/c", "//depot/c", "0", "8", "//depot/d") +
      working("db.working", "//rws/d", "//depot/d", "1", "7", "//depot/c") +
      working("db.working", "//rws/e", "//depot/e", "1", "1", "") +
      // The lazy copy opened for edit.
      working("db.working", "//rws/y", "//depot/y", "1", "1", "") +
      // A lazy copy of //d2/x shelved in change 2, and a file shelved
      // there with content of its own.
      working("db.workingx", "//2/depot/z", "//depot/z", "0", "3", "") +
      working("db.workingx", "//2/depot/w", "//depot/w", "0", "1", "") +
      "@pv@ 10 @db.revsh@ @//depot/z@ 1 0 3 2 1700000001 1700000000 "
      "00000000000000000000000000000000 5 0 1 @//d2/x@ @1.1@ 0 \n"
      "@pv@ 10 @db.revsh@ @//depot/w@ 1 0 1 2 1700000001 1700000000 "
      "00000000000000000000000000000000 5 0 0 @//depot/w@ @1.2@ 0 \n"));
  // Rows naming the lazy copy's revision, which leave with it; the same
  // rows of the revision that stays stay.
  for (const char *file : {"//depot/y", "//depot/old"}) {
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.revcx",
                                {{"RXchange", "1"},
                                 {"RXdfile", file},
                                 {"RXrev", "1"},
                                 {"RXaction", "3"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(right_.get(), "db.have",
            {{"HAcfile", "//rws/h/" + std::string(file).substr(8)},
             {"HAdfile", file},
             {"HArev", "1"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(right_.get(), "db.label",
            {{"LAname", "rlab"}, {"LAfile", file}, {"LArev", "1"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(right_.get(), "db.revfs",
            {{"RSdfile", file}, {"RSrev", "1"}, {"RSctype", "gzip"}}));
    const bool lazy = std::string(file) == "//depot/y";
    ASSERT_NO_FATAL_FAILURE(Put(right_.get(), "db.archive",
                                {{"ARafile", lazy ? "//d2/x" : file},
                                 {"ARarev", "1.1"},
                                 {"ARdfile", file},
                                 {"ARrev", "1"}}));
  }

  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.archive", "db.have", "db.label", "db.rev", "db.revcx",
                  "db.revsh", "db.revfs", "db.working", "db.workingx"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "depot 'd2': kept left-side depot (type local), blasted "
            "conflicting right-side depot (type stream); its rows went to "
            "rejects.jnl: 1 of db.have, 1 of db.label, 1 of db.archive, 3 of "
            "db.rev, 1 of db.revcx, 1 of db.revsh, 1 of db.revfs, 5 of "
            "db.working, 3 of db.workingx\r\n"
            "depot 'depot': kept left-side depot (type local), blasted "
            "conflicting right-side depot (type local)\r\n"
            "domain 'depot': kept left-side depot, blasted conflicting "
            "right-side depot domain of the same name\r\n");
  EXPECT_EQ(OutRows("db.rev", {"REdfile", "REchange"}),
            (Rows{"//d2/x 1", "//depot/old 10001"}));
  EXPECT_EQ(OutRows("db.working", {"WOcfile", "WOmfile"}),
            (Rows{"//rws/c //depot/d", "//rws/d //depot/c", "//rws/e "}));
  EXPECT_EQ(OutRows("db.workingx", {"WOcfile"}), Rows{"//10002/depot/w"});
  EXPECT_EQ(OutRows("db.revsh", {"REdfile"}), Rows{"//depot/w"});
  EXPECT_EQ(Rejected("db.working").size(), 5u);
  for (const char *table :
       {"db.revcx", "db.have", "db.label", "db.revfs", "db.archive"}) {
    EXPECT_EQ(OutRows(table, {}).size(), 1u) << table;
  }
  EXPECT_EQ(OutRows("db.revcx", {"RXdfile"}), Rows{"//depot/old"});
}

// Both sides hold an extension file: the right's revisions are dropped,
// and with them every right row naming one (a have row, label contents, an
// opened file and its resolve, integration records) and the traits only
// they name, each with its word: the resolve's names the revision its
// opened file was of.
TEST_F(OwnedRowsTest, RowsNamingADroppedExtensionRevisionGo) {
  const std::string file = "//.zq-extensions/ext/main.lua";
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const bool l = root == left_.get();
    ASSERT_NO_FATAL_FAILURE(Change(root, "1", "ws", "1"));
    for (int rev = 1; rev <= (l ? 2 : 3); ++rev) {
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.rev",
                                  {{"REdfile", file},
                                   {"RErev", std::to_string(rev)},
                                   {"REchange", "1"},
                                   {"REtraitlot", l ? "0" : "6"}}));
    }
  }
  RootBuilder *right = right_.get();
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.traits",
          {{"TTtraitlot", "6"}, {"TTname", "color"}, {"TTvalue", "red"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.have",
          {{"HAcfile", "//rws/main.lua"}, {"HAdfile", file}, {"HArev", "3"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.label",
          {{"LAname", "rlab"}, {"LAfile", file}, {"LArev", "3"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.revfs",
          {{"RSdfile", file}, {"RSrev", "3"}, {"RSctype", "gzip"}}));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.working",
                              {{"WOcfile", "//rws/main.lua"},
                               {"WOdfile", file},
                               {"WOclient", "rws"},
                               {"WOhrev", "3"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.resolve",
          {{"RStfile", "//rws/main.lua"}, {"RSffile", "//depot/r"}}));
  for (const char *end : {"1", "3"}) {
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.integed",
                                {{"INtfile", "//depot/copy.lua"},
                                 {"INffile", file},
                                 {"INsfrev", "0"},
                                 {"INefrev", end},
                                 {"INstrev", "0"},
                                 {"INetrev", end}}));
  }

  for (const char *type : {"merge", "offset"}) {
    SCOPED_TRACE(type);
    e2e::ProgramResult r =
        RunCounted({"-t", type, "-S", "none", "-v", "0"},
                   {"db.traits", "db.have", "db.label", "db.revfs",
                    "db.working", "db.resolve", "db.integed"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *table : {"db.traits", "db.have", "db.label", "db.revfs",
                              "db.working", "db.resolve", "db.integed"}) {
      EXPECT_EQ(OutRows(table, {}), Rows{}) << table;
    }
    EXPECT_TRUE(
        Says(r.out, right->Dir(),
             {"db.have", "db.label", "db.revfs", "db.working", "db.resolve"},
             "revision " + file + "#3, a duplicate extension file"));
    EXPECT_TRUE(Says(r.out, right->Dir(), {"db.integed"},
                     "revision " + file + "#1, a duplicate extension file"));
    EXPECT_TRUE(Says(r.out, right->Dir(), {"db.traits"},
                     "traitLot 6, which only rejected rows name."));
  }
}

// A right shelved file of a dropped extension revision leaves, and the
// shelved resolve naming it by its shelf path leaves with it, worded by the
// same revision; the left shelf of the file stays whole.
TEST_F(OwnedRowsTest, AShelvedFileOfADroppedExtensionRevisionTakesItsResolve) {
  const std::string file = "//.zq-extensions/ext/main.lua";
  const std::string shelved = "//7/.zq-extensions/ext/main.lua";
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = Side(root);
    ASSERT_NO_FATAL_FAILURE(Change(root, "1", "ws", "1"));
    ASSERT_NO_FATAL_FAILURE(Change(root, "7", "ws", "0"));
    ASSERT_NO_FATAL_FAILURE(Put(
        root, "db.rev", {{"REdfile", file}, {"RErev", "1"}, {"REchange", "1"}}));
    ASSERT_NO_FATAL_FAILURE(Put(root, "db.workingx",
                                {{"WOcfile", shelved},
                                 {"WOdfile", file},
                                 {"WOclient", "ws"},
                                 {"WOchange", "7"},
                                 {"WOhrev", "1"}}));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.resolvex",
            {{"RStfile", shelved}, {"RSffile", "//depot/" + side}}));
  }
  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-o", "10", "-S", "none", "-v", "0"},
                 {"db.workingx", "db.resolvex"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.workingx", {"WOcfile"}), Rows{shelved});
  EXPECT_EQ(OutRows("db.resolvex", {"RStfile", "RSffile"}),
            Rows{shelved + " //depot/left"});
  EXPECT_TRUE(Says(r.out, right_->Dir(), {"db.workingx", "db.resolvex"},
                   "revision " + file + "#1, a duplicate extension file"));
}

// A depot's contents are its by their path's first component: a right
// stream depot blasted for a left local depot of its name takes its
// stream (record, domain row, view and stream view lines) with the
// revisions and the have row naming them, all counted on the depot's line;
// the left depot keeps what is its own.
TEST_F(OwnedRowsTest, AStreamDepotOfAnotherTypeTakesItsStreams) {
  RootBuilder *left = left_.get();
  RootBuilder *right = right_.get();
  for (const auto &[root, type] :
       {std::pair(left, "0"), std::pair(right, "3")}) {
    ASSERT_NO_FATAL_FAILURE(Change(root, "1", "ws", "1"));
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.depot", {{"DPname", "sr"}, {"DPtype", type}}));
    ASSERT_NO_FATAL_FAILURE(Domain(root, "sr", kDepotDomain));
  }
  ASSERT_NO_FATAL_FAILURE(
      Put(left, "db.rev",
          {{"REdfile", "//sr/lf"}, {"RErev", "1"}, {"REchange", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Stream(right, "//sr/main", "", ""));
  ASSERT_NO_FATAL_FAILURE(Domain(right, "rws", kClient));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.rev",
          {{"REdfile", "//sr/main/f"}, {"RErev", "1"}, {"REchange", "1"}}));
  ASSERT_NO_FATAL_FAILURE(Put(
      right, "db.have",
      {{"HAcfile", "//rws/f"}, {"HAdfile", "//sr/main/f"}, {"HArev", "1"}}));
  // A template line of another stream recorded under that stream as its
  // parent.
  ASSERT_NO_FATAL_FAILURE(Put(
      right, "db.template",
      {{"TVname", "//t/dev"}, {"TVchange", "0"}, {"TVparent", "//sr/main"}}));

  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.stream", "db.streamview", "db.view", "db.have", "db.rev",
                  "db.template"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "depot 'sr': kept left-side depot (type local), blasted "
            "conflicting right-side depot (type stream); its rows went to "
            "rejects.jnl: 1 of db.stream, 1 of db.streamview, 1 of "
            "db.domain, 1 of db.template, 1 of db.view, 1 of db.have, 1 of "
            "db.rev\r\n"
            "domain 'sr': kept left-side depot, blasted conflicting "
            "right-side depot domain of the same name\r\n");
  EXPECT_EQ(OutRows("db.stream", {"STstream"}), Rows{});
  EXPECT_EQ(OutRows("db.streamview", {"VIname"}), Rows{});
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOdesc"}),
            (Rows{"rws right", "sr left"}));
  EXPECT_EQ(OutRows("db.rev", {"REdfile"}), Rows{"//sr/lf"});
  EXPECT_EQ(OutRows("db.have", {}), Rows{});
}

// A right graph depot blasted for a left local depot of its name takes its
// repos, and every row naming one of them by a repo-name column: refs,
// their history, a client's graph have list, a submodule, and a fork in
// another depot (with the fork's own rows), all counted on the depot's
// line; the other depot stays.
TEST_F(OwnedRowsTest, AGraphDepotOfAnotherTypeTakesItsRepos) {
  RootBuilder *left = left_.get();
  RootBuilder *right = right_.get();
  for (const auto &[root, depot, type] :
       {std::tuple(left, "gd", "0"), std::tuple(right, "gd", "7"),
        std::tuple(right, "gf", "7")}) {
    ASSERT_NO_FATAL_FAILURE(
        Put(root, "db.depot", {{"DPname", depot}, {"DPtype", type}}));
    ASSERT_NO_FATAL_FAILURE(Domain(root, depot, kDepotDomain));
  }
  const std::string repo = "//gd/r/p.git";
  const std::string fork = "//gf/r/fork.git";
  const std::string other = "//gf/r/own.git";
  for (const auto &[name, forked] :
       {std::pair(repo, ""), std::pair(fork, repo.c_str()),
        std::pair(other, "")}) {
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.repo",
                                {{"RPrepo", name},
                                 {"RPowner", "ruser"},
                                 {"RPforked", forked},
                                 {"RPdesc", "right"}}));
    ASSERT_NO_FATAL_FAILURE(Put(
        right, "db.ref",
        {{"RFrepo", name}, {"RFname", "refs/heads/main"}, {"RFtype", "1"}}));
  }
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.refhist",
                              {{"RHrepo", repo},
                               {"RHname", "refs/heads/main"},
                               {"RHtype", "1"},
                               {"RHuser", "ruser"}}));
  ASSERT_NO_FATAL_FAILURE(
      Put(right, "db.submodule",
          {{"SMrepo", other}, {"SMpath", "lib"}, {"SMsubrepo", repo}}));
  ASSERT_NO_FATAL_FAILURE(Domain(right, "rws", kClient));
  ASSERT_NO_FATAL_FAILURE(Put(right, "db.haveg",
                              {{"GFrepo", repo},
                               {"GFcfile", "//rws/a"},
                               {"GFdfile", "//gd/r/p.git/a"},
                               {"GFclient", "rws"}}));
  // Permission lines of the depot as a whole and of its repo, named by the
  // depot as the owner grants are.
  for (const std::string &path : {std::string("//gd/..."), repo}) {
    ASSERT_NO_FATAL_FAILURE(Put(right, "db.graphperm",
                                {{"GPname", "gd"},
                                 {"GPrepo", path},
                                 {"GPref", "*"},
                                 {"GPtype", "4"},
                                 {"GPuser", "ruser"},
                                 {"GPperm", "256"}}));
  }

  e2e::ProgramResult r =
      RunCounted({"-t", "offset", "-f", "-S", "none", "-v", "0"},
                 {"db.repo", "db.ref", "db.refhist", "db.submodule", "db.haveg",
                  "db.graphperm"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Log(),
            "depot 'gd': kept left-side depot (type local), blasted "
            "conflicting right-side depot (type graph); its rows went to "
            "rejects.jnl: 1 of db.haveg, 2 of db.repo, 1 of db.refhist, 2 of "
            "db.ref, 2 of db.graphperm, 1 of db.submodule\r\n"
            "domain 'gd': kept left-side depot, blasted conflicting "
            "right-side depot domain of the same name\r\n");
  EXPECT_EQ(OutRows("db.repo", {"RPrepo"}), Rows{other});
  EXPECT_EQ(OutRows("db.ref", {"RFrepo"}), Rows{other});
  for (const char *table :
       {"db.refhist", "db.submodule", "db.haveg", "db.graphperm"}) {
    EXPECT_EQ(OutRows(table, {}), Rows{}) << table;
  }
}

// Repos of one name (under the case mode) on both sides: -f keeps the left
// repo whole and blasts the right one with its line, taking its refs,
// history, graph have list, permission lines, submodule and fork (with the
// fork's ref), all counted there; the right record itself is blasted, as
// every spec -f settles. Before, the right record replaced the left one and the
// left refs stayed under it. The graph ids are kept when only one side's graph
// index is, and zeroed when both are dropped.
TEST_F(OwnedRowsTest, ARepoBothSidesHoldKeepsTheLeftOneUnderForce) {
  struct Case {
    int mode;
    std::string right_name;
    bool indexes;  // both sides hold graph index rows
    std::string log;
    std::string left_id;
  };
  // The depot both sides hold is settled first, as always under -f.
  const std::string depot =
      "depot 'gd': kept left-side depot (type graph), blasted conflicting "
      "right-side depot (type graph)\r\n"
      "domain 'gd': kept left-side depot, blasted conflicting right-side "
      "depot domain of the same name\r\n";
  const std::string blasted =
      "': kept the left-side repo spec, blasted the conflicting right-side "
      "one; its rows went to rejects.jnl: 1 of db.haveg, 1 of db.repo, 1 of "
      "db.refhist, 2 of db.ref, 1 of db.graphperm, 1 of db.submodule\r\n";
  const Case kCases[] = {
      {0, "//gd/r/p.git", false, depot + "repo spec '//gd/r/p.git" + blasted,
       "7"},
      {1, "//gd/R/P.git", false, depot + "repo spec '//gd/R/P.git" + blasted,
       "7"},
      {0, "//gd/r/p.git", true,
       depot + "repo spec '//gd/r/p.git" + blasted +
           "graph data: both servers hold it; blasted the db.graphindex rows "
           "and the counter maxRepoGraphIndexID of both sides\r\n",
       "0"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.right_name + (c.indexes ? " with graph indexes" : ""));
    ASSERT_NO_FATAL_FAILURE(NewSources(c.mode));
    RootBuilder *left = left_.get();
    RootBuilder *right = right_.get();
    const std::string fork = "//gd/r/fork.git";
    for (RootBuilder *root : {left, right}) {
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.depot", {{"DPname", "gd"}, {"DPtype", "7"}}));
      ASSERT_NO_FATAL_FAILURE(Domain(root, "gd", kDepotDomain));
      const bool is_left = root == left;
      const std::string repo = is_left ? "//gd/r/p.git" : c.right_name;
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.repo",
                                  {{"RPrepo", repo},
                                   {"RPowner", Side(root)},
                                   {"RPdesc", Side(root)},
                                   {"RPid", is_left ? "7" : "8"}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.ref",
                                  {{"RFrepo", repo},
                                   {"RFname", "refs/heads/" + Side(root)},
                                   {"RFtype", "1"}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.graphperm",
                                  {{"GPname", "gp-" + Side(root)},
                                   {"GPrepo", repo},
                                   {"GPref", "refs/heads/*"},
                                   {"GPuser", Side(root)},
                                   {"GPperm", "7"}}));
      if (c.indexes) {
        ASSERT_NO_FATAL_FAILURE(Put(root, "db.graphindex",
                                    {{"GIid", is_left ? "7" : "8"},
                                     {"GIname", repo + "/a"}}));
      }
      if (is_left) continue;
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.refhist",
                                  {{"RHrepo", repo},
                                   {"RHname", "refs/heads/right"},
                                   {"RHtype", "1"},
                                   {"RHuser", "ruser"}}));
      ASSERT_NO_FATAL_FAILURE(Domain(root, "rws", kClient));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.haveg",
                                  {{"GFrepo", repo},
                                   {"GFcfile", "//rws/a"},
                                   {"GFdfile", repo + "/a"},
                                   {"GFclient", "rws"}}));
      ASSERT_NO_FATAL_FAILURE(Put(
          root, "db.repo",
          {{"RPrepo", fork}, {"RPforked", repo}, {"RPdesc", "right"}}));
      ASSERT_NO_FATAL_FAILURE(Put(
          root, "db.ref",
          {{"RFrepo", fork}, {"RFname", "refs/heads/main"}, {"RFtype", "1"}}));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.submodule",
              {{"SMrepo", "//gd/r/own.git"}, {"SMpath", "lib"},
               {"SMsubrepo", repo}}));
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.repo",
                                  {{"RPrepo", "//gd/r/own.git"},
                                   {"RPdesc", "right"},
                                   {"RPid", "9"}}));
    }
    const std::string mode = std::to_string(c.mode);
    e2e::ProgramResult r = RunCounted(
        {"-t", "offset", "-f", "-C", mode, "-S", "none", "-v", "0"},
        {"db.ref", "db.refhist", "db.submodule", "db.haveg", "db.graphperm"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Log(), c.log);
    // A permission line is its repo's.
    EXPECT_EQ(OutRows("db.graphperm", {"GPname", "GPrepo"}),
              Rows{"gp-left //gd/r/p.git"});
    // The blasted record is not written, as no blasted spec is; its fork's
    // is rejected.
    EXPECT_EQ(Rejected("db.repo").size(), 1u);
    EXPECT_EQ(OutRows("db.repo", {"RPrepo", "RPdesc", "RPid"}),
              (Rows{"//gd/r/own.git right " + std::string(c.indexes ? "0" : "9"),
                    "//gd/r/p.git left " + c.left_id}));
    EXPECT_EQ(OutRows("db.ref", {"RFrepo", "RFname"}),
              Rows{"//gd/r/p.git refs/heads/left"});
    for (const char *table : {"db.refhist", "db.submodule", "db.haveg"}) {
      EXPECT_EQ(OutRows(table, {}), Rows{}) << table;
    }
  }
}

// An unloaded client's data file, the name the unload depot gives it, is
// the client's, and so is its entry in the word index of unloaded specs: a
// right unloaded client -f drops takes them, counted on its line, and with
// both sides holding one the run completes (under -t offset the left one
// stays with its file and entry; under -t merge both go).
TEST_F(OwnedRowsTest, AnUnloadedClientTakesItsDataFile) {
  const std::string file = "//unload/client/uws.ckp";
  const std::string right_line =
      "unloaded client 'uws': blasted from the right-side server; its rows "
      "went to rejects.jnl: 1 of db.view, 1 of db.rev, 1 of db.revux, 1 of "
      "db.uxtext\r\n";
  // A depot of one name on both sides is one depot: the right row goes,
  // its contents stay. Each side's domains come in name order.
  const std::string depot_line =
      "depot 'unload': kept left-side depot (type unload), blasted "
      "conflicting right-side depot (type unload)\r\n";
  const std::string domain_line =
      "domain 'unload': kept left-side depot, blasted conflicting right-side "
      "depot domain of the same name\r\n";
  struct Case {
    const char *type;
    bool left;  // the left side holds an unloaded uws and its file too
    std::string log;
    Rows revs;
  };
  const Case kCases[] = {
      {"offset", false, right_line, {}},
      {"offset", true, depot_line + domain_line + right_line, {file + " left"}},
      {"merge",
       true,
       depot_line +
           "unloaded client 'uws': blasted from the left-side server; its "
           "rows went to rejects.jnl: 1 of db.view, 1 of db.rev, 1 of "
           "db.revux, 1 of db.uxtext\r\n" +
           domain_line + right_line,
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.type) + (c.left ? " both" : " right"));
    ASSERT_NO_FATAL_FAILURE(NewSources());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      if (root == left_.get() && !c.left) continue;
      ASSERT_NO_FATAL_FAILURE(Change(root, "1", "ws", "1"));
      ASSERT_NO_FATAL_FAILURE(
          Put(root, "db.depot", {{"DPname", "unload"}, {"DPtype", "5"}}));
      ASSERT_NO_FATAL_FAILURE(Domain(root, "unload", kDepotDomain));
      ASSERT_NO_FATAL_FAILURE(Domain(root, "uws", kUnloadedClient));
      ASSERT_NO_FATAL_FAILURE(View(root, "uws", "0", "//uws/..."));
      for (const char *table : {"db.rev", "db.revux"}) {
        ASSERT_NO_FATAL_FAILURE(Put(root, table,
                                    {{"REdfile", file},
                                     {"RErev", "1"},
                                     {"REchange", "1"},
                                     {"REafile", Side(root)}}));
      }
      // The unloaded client's entry in the word index of unloaded specs.
      ASSERT_NO_FATAL_FAILURE(Put(root, "db.uxtext",
                                  {{"ITword", Side(root)},
                                   {"ITattr", "301"},
                                   {"ITvalue", "uws"}}));
    }
    e2e::ProgramResult r =
        RunCounted({"-t", c.type, "-f", "-S", "none", "-v", "0"},
                   {"db.view", "db.rev", "db.revux", "db.uxtext"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(OutRows("db.rev", {"REdfile", "REafile"}), c.revs);
    EXPECT_EQ(OutRows("db.revux", {"REdfile", "REafile"}), c.revs);
    EXPECT_EQ(OutRows("db.uxtext", {"ITvalue", "ITword"}),
              c.revs.empty() ? Rows{} : Rows{"uws left"});
  }
}

}  // namespace ownedrows_test
