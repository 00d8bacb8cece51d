// Whole runs of the program over entities named alike on both sources: what
// -f blasts and keeps, the force log "quillfuse-force.log" in the output
// root with its summary on standard output, and the rules of the named
// tables that hold with or without -f (label changelists, server services,
// repo ids, code-review keys and properties).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/checklines.h"
#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace forcelog_test {

namespace fs = std::filesystem;
using e2e::Rows;
using Lines = std::vector<std::string>;

constexpr char kLogName[] = "quillfuse-force.log";
using e2e::kForceLogHeader;
using e2e::domain::kClient;
using e2e::domain::kDepotDomain;
using e2e::domain::kLabel;
using e2e::domain::kTypemap;
using e2e::domain::kUnloadedClient;
using e2e::domain::kUnloadedStream;

// Depot type codes.
constexpr char kLocal[] = "0";
constexpr char kSpec[] = "2";
constexpr char kStream[] = "3";

// The lines of a force log after its header, or "<no header>".
Lines LogLines(const std::string &log) {
  if (log.compare(0, sizeof kForceLogHeader - 1, kForceLogHeader) != 0) {
    return {"<no header>"};
  }
  Lines lines;
  std::string rest = log.substr(sizeof kForceLogHeader - 1);
  for (size_t at = rest.find("\r\n"); at != std::string::npos;
       at = rest.find("\r\n")) {
    lines.push_back(rest.substr(0, at));
    rest.erase(0, at + 2);
  }
  if (!rest.empty()) lines.push_back("<unterminated> " + rest);
  return lines;
}

// options, with -f when force is set.
std::vector<std::string> Force(std::vector<std::string> options, bool force) {
  if (force) options.push_back("-f");
  return options;
}

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// NewSources makes fresh sources for a case of a table.
class ForceTest : public e2e::CountedRootsTest {
 protected:
  // Runs the program into a fresh output root; prepare_output may put
  // something into it first.
  e2e::ProgramResult Run(std::vector<std::string> options,
                         void (*prepare_output)(const std::string &) = nullptr) {
    NewOutput();
    if (prepare_output) prepare_output(out_->Dir());
    return MergeRootsTest::Run(std::move(options));
  }

  // An LDAP spec, a key and a server spec named "x" on both sides, each
  // telling its side in another column.
  void PutThreeClashes() {
    for (const char *side : {"left", "right"}) {
      RootBuilder *root = side[0] == 'l' ? left_.get() : right_.get();
      ASSERT_TRUE(root->Put("db.ldap", {{"LDname", "x"}, {"LDhost", side}}));
      ASSERT_TRUE(
          root->Put("db.nameval", {{"COname", "x"}, {"COvalue", side}}));
      ASSERT_TRUE(root->Put("db.server", {{"SVid", "x"}, {"SVname", side}}));
    }
  }

  std::string LogPath() const { return out_->Dir() + "/" + kLogName; }
  std::string Summary(int count) const {
    return "\n-f forced " + std::to_string(count) +
           " metadata action(s) to complete the merge.\nSee " + LogPath() +
           " for the details of what -f had to blast.\n";
  }
  // The end of a finished run with a summary changelist: the summary of
  // what -f forced, then the line said once the output root is whole.
  std::string SummaryAndSaved(int count) const {
    return Summary(count) + "Merge details saved to change 1000\n";
  }
};

// In table order: "db.nameval", "db.ldap", "db.server".
const Lines kThreeClashes = {
    "key 'x': kept the left-side key, blasted the conflicting right-side one",
    "LDAP spec 'x': kept the left-side LDAP spec, blasted the conflicting "
    "right-side one",
    "server spec 'x': kept the left-side server spec, blasted the "
    "conflicting right-side one",
};

TEST_F(ForceTest, ClashesKeepTheLeftRowsAndAreLoggedAndSummarized) {
  ASSERT_NO_FATAL_FAILURE(PutThreeClashes());
  ASSERT_TRUE(right_->Put("db.nameval", {{"COname", "y"}, {"COvalue", "r"}}));

  e2e::ProgramResult r = Run({"-t", "merge", "-f"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(EndsWith(r.out, SummaryAndSaved(3))) << r.out;
  EXPECT_EQ(r.out.find("-f: "), std::string::npos) << r.out;
  EXPECT_EQ(OutRows("db.ldap", {"LDname", "LDhost"}), Rows{"x left"});
  EXPECT_EQ(OutRows("db.nameval", {"COname", "COvalue"}),
            (Rows{"x left", "y r"}));
  EXPECT_EQ(OutRows("db.server", {"SVid", "SVname"}), Rows{"x left"});
  const std::string log = e2e::FileText(LogPath());
  EXPECT_EQ(LogLines(log), kThreeClashes);
  // The header's 151 bytes and four line ends.
  EXPECT_EQ(log.size(), 155u + 3 * 2 + kThreeClashes[0].size() +
                            kThreeClashes[1].size() + kThreeClashes[2].size());

  // -v 2 shows each action as it is forced, after the two defaults.
  r = Run({"-t", "merge", "-f", "-v", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  size_t at = r.out.find(
      "  -f: defaulting conflicting users to the left-ZQROOT\n"
      "  -f: defaulting server configuration to the left-ZQROOT\n");
  EXPECT_NE(at, std::string::npos) << r.out;
  for (const std::string &line : kThreeClashes) {
    at = r.out.find("  -f: " + line + "\n", at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_TRUE(EndsWith(r.out, SummaryAndSaved(3))) << r.out;
  EXPECT_EQ(LogLines(e2e::FileText(LogPath())), kThreeClashes);

  // Without -f the clashes are refused before anything is merged.
  r = Run({"-t", "merge", "-v", "0"});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_EQ(r.out.find("-f forced"), std::string::npos) << r.out;
}

TEST_F(ForceTest, NothingForcedLeavesNoLogAndNoSummary) {
  ASSERT_TRUE(left_->Put("db.ldap", {{"LDname", "a"}}));
  ASSERT_TRUE(right_->Put("db.ldap", {{"LDname", "b"}}));
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-t", "merge", "-f", "-v", "2"},
        std::vector<std::string>{"-t", "merge", "-v", "2"}}) {
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(LogPath()));
    EXPECT_EQ(r.out.find("-f forced"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  -f: LDAP"), std::string::npos) << r.out;
    EXPECT_EQ(OutRows("db.ldap", {"LDname"}), (Rows{"a", "b"}));
  }
}

void MakeLogDirectory(const std::string &out) {
  fs::create_directory(out + "/" + kLogName);
}

TEST_F(ForceTest, AnUnopenableLogIsReportedForEachActionAndTheRunGoesOn) {
  ASSERT_NO_FATAL_FAILURE(PutThreeClashes());
  e2e::ProgramResult r = Run({"-t", "merge", "-f"}, MakeLogDirectory);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string open_error = "quillfuse error:\n\topen for write: " +
                                 LogPath() + ": Is a directory\n";
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += open_error;
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_TRUE(EndsWith(r.out, SummaryAndSaved(3))) << r.out;
  EXPECT_TRUE(fs::is_directory(LogPath()));
  EXPECT_EQ(OutRows("db.ldap", {"LDname", "LDhost"}), Rows{"x left"});
}

// A node of the device that "/dev/full" is at the log's name (a link to it
// would refuse the whole output root). False when this machine lets no
// such node be made.
bool MakeLogFull(const std::string &out) {
  struct stat full;
  return stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode) &&
         mknod((out + "/" + kLogName).c_str(), S_IFCHR | 0600,
               full.st_rdev) == 0;
}

// An entry that is no plain file at the log's name (a device node, which
// would take every line and keep none) is refused as the log is opened,
// naming it, as a link there is; each action says so and the run goes on.
TEST_F(ForceTest, ALogThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
  constexpr int kKeys = 3000;
  std::string keys;
  for (int i = 0; i < kKeys; ++i) {
    keys += "@pv@ 1 @db.nameval@ @key-" + std::to_string(i) + "@ @v@ \n";
  }
  ASSERT_TRUE(left_->Replay(keys));
  ASSERT_TRUE(right_->Replay(keys));
  NewOutput();
  if (!MakeLogFull(out_->Dir())) {
    GTEST_SKIP() << "no device node like /dev/full can be made here";
  }
  e2e::ProgramResult r = MergeRootsTest::Run({"-t", "merge", "-f"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("quillfuse error:\n\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/" + std::string(kLogName) + ": Invalid argument\n"),
            std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_TRUE(EndsWith(r.out, SummaryAndSaved(kKeys)))
      << r.out.substr(0, 2000);
  EXPECT_EQ(OutRows("db.nameval", {"COname"}).size(),
            static_cast<size_t>(kKeys));
}

// The summary comes before the error of a failed run, whatever ends it.
TEST_F(ForceTest, AFailedRunPrintsTheSummaryBeforeItsError) {
  ASSERT_NO_FATAL_FAILURE(PutThreeClashes());
  // The last step fails: the depot's map puts the summary's archive folder
  // under the run's own rejects journal, a file by then.
  ASSERT_TRUE(left_->Put(
      "db.depot",
      {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", "rejects.jnl/..."}}));
  e2e::ProgramResult r = Run({"-t", "merge", "-f"});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(EndsWith(r.out, Summary(3) +
                                  "quillfuse error:\n"
                                  "\tmkdir: rejects.jnl/quillfuse: Not a "
                                  "directory\n"
                                  "\tOutput path " +
                                  out_->Dir() +
                                  " is incomplete: remove it before "
                                  "running quillfuse again.\n"))
      << r.out;
}

// A depot file of both sides, which -f does not settle, refuses the merge
// before anything is forced or written.
TEST_F(ForceTest, ADepotFileOfBothSidesEndsTheRunBeforeAnyForcedAction) {
  ASSERT_NO_FATAL_FAILURE(PutThreeClashes());
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    ASSERT_TRUE(root->Put("db.rev", {{"REdfile", "//depot/both"},
                                     {"RErev", "1"},
                                     {"REchange", "0"}}));
  }
  e2e::ProgramResult r = Run({"-t", "merge", "-f"}, MakeLogDirectory);
  const size_t error = r.out.find(
      "Can't merge these databases! Both contain 1 depot file(s) of the same "
      "name; the first of them:\n\n\t\t//depot/both\n");
  ASSERT_NE(error, std::string::npos) << r.out;
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_EQ(r.out.find(Summary(3)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Merging..."), std::string::npos) << r.out;
}

struct Row {
  bool right;
  std::string table;
  RootBuilder::Values values;
};

Row Depot(bool right, const std::string &name, const char *type) {
  return {right, "db.depot", {{"DPname", name}, {"DPtype", type}}};
}

Row Domain(bool right, const std::string &name, const std::string &type,
           const std::string &extra = "") {
  return {right, "db.domain",
          {{"DOname", name}, {"DOtype", type}, {"DOextra", extra}}};
}

TEST_F(ForceTest, DepotsAndDomains) {
  struct Case {
    std::string name;
    std::string type;
    std::vector<Row> rows;
    Lines log;
    Rows depots;   // DPname DPtype
    Rows domains;  // DOname DOtype DOextra
  };
  const std::string d = kDepotDomain;
  const Case kCases[] = {
      {"a stream and a local depot of one name",
       "merge",
       {Depot(false, "main", kStream), Domain(false, "main", d, "left"),
        Depot(true, "main", kLocal), Domain(true, "main", d, "right")},
       {"depot 'main': kept left-side depot (type stream), blasted "
        "conflicting right-side depot (type local)",
        "domain 'main': kept left-side depot, blasted conflicting right-side "
        "depot domain of the same name"},
       {"main 3"},
       {"main " + d + " left"}},
      {"two spec depots",
       "merge",
       {Depot(false, "spec", kSpec), Domain(false, "spec", d),
        Depot(true, "specs", kSpec), Domain(true, "specs", d),
        Depot(true, "other", kLocal), Domain(true, "other", d)},
       {"depot 'specs' (type spec): blasted right-side depot; a server "
        "allows only one - kept the left-side 'spec'"},
       {"other 0", "spec 2"},
       {"other " + d + " ", "spec " + d + " "}},
      {"a right depot domain over a left client",
       "merge",
       {Domain(false, "x", kClient, "left"), Domain(true, "x", d, "right")},
       {"domain 'x': kept right-side depot, blasted conflicting left-side "
        "domain of the same name"},
       {},
       {"x " + d + " right"}},
      {"two typemaps",
       "merge",
       {Domain(false, "tm", kTypemap, "left"),
        Domain(true, "tm", kTypemap, "right")},
       {},
       {},
       {"tm " + kTypemap + " right"}},
      {"a client on both sides",
       "merge",
       {Domain(false, "ws", kClient, "left"),
        Domain(true, "ws", kClient, "right"),
        Domain(true, "ws2", kClient, "right")},
       {"domain 'ws': kept left-side entity, blasted conflicting right-side "
        "domain of the same name"},
       {},
       {"ws " + kClient + " left", "ws2 " + kClient + " right"}},
      {"unloaded clients and streams, merge",
       "merge",
       {Domain(false, "uc", kUnloadedClient), Domain(true, "uc", kUnloadedClient),
        Domain(true, "us", kUnloadedStream), Domain(false, "ul", "76")},
       {"unloaded client 'uc': blasted from the left-side server",
        "unloaded client 'uc': blasted from the right-side server",
        "unloaded stream 'us': blasted from the right-side server"},
       {},
       {"ul 76 "}},
      {"unloaded clients, offset",
       "offset",
       {Domain(false, "uc", kUnloadedClient), Domain(true, "uc", kUnloadedClient),
        Domain(false, "us", kUnloadedStream)},
       {"unloaded client 'uc': blasted from the right-side server"},
       {},
       {"uc " + kUnloadedClient + " ", "us " + kUnloadedStream + " "}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewSources());
    for (const Row &row : c.rows) {
      ASSERT_TRUE((row.right ? right_ : left_)->Put(row.table, row.values));
    }
    // No summary: its default depot would join the rows compared.
    e2e::ProgramResult r = Run({"-t", c.type, "-f", "-S", "none"});
    EXPECT_EQ(r.status, 0) << r.out;
    if (c.log.empty()) {
      EXPECT_FALSE(fs::exists(LogPath()));
      EXPECT_EQ(r.out.find("-f forced"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(LogLines(e2e::FileText(LogPath())), c.log);
      EXPECT_TRUE(EndsWith(r.out, Summary(static_cast<int>(c.log.size()))))
          << r.out;
    }
    EXPECT_EQ(OutRows("db.depot", {"DPname", "DPtype"}), c.depots);
    EXPECT_EQ(OutRows("db.domain", {"DOname", "DOtype", "DOextra"}),
              c.domains);
  }
}

// A right row that stays and names a right spec -f blasted for a left one
// of its name now names the left one: each such row has its line, after
// the clash's and its own table's lines, naming what it names now. Rows of
// the left, rows naming a spec that is not blasted, and rows that leave
// themselves (a client -f blasts, a server spec -f blasts) have none.
TEST_F(ForceTest, RowsNowNamingALeftSpecAreLogged) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = root == left_.get() ? "left" : "right";
    ASSERT_TRUE(root->Put("db.ldap", {{"LDname", "corp"}, {"LDhost", side}}));
    ASSERT_TRUE(root->Put("db.server", {{"SVid", "edge1"}, {"SVname", side}}));
    // A client both sides hold: the right one is blasted.
    ASSERT_TRUE(root->Put(
        "db.domain",
        {{"DOname", "ws"}, {"DOtype", kClient}, {"DOserverid", "edge1"}}));
  }
  ASSERT_TRUE(right_->Replay(
      "@pv@ 8 @db.domain@ @wr@ 99 @@ @/w/r@ @@ @@ @both@ 0 0 0 @right ws@ @@ "
      "@edge1@ 0 \n"
      "@pv@ 2 @db.groupx@ @devs@ @corp@ @(cn=rdevs)@ @uid@ @dn@ @right devs@ "
      "\n"));
  ASSERT_TRUE(right_->Put(
      "db.domain",
      {{"DOname", "rl"}, {"DOtype", kLabel}, {"DOserverid", "EDGE1"}}));
  ASSERT_TRUE(right_->Put(
      "db.domain",
      {{"DOname", "wo"}, {"DOtype", kClient}, {"DOserverid", "other"}}));
  ASSERT_TRUE(right_->Put("db.server", {{"SVid", "other"}}));
  ASSERT_TRUE(
      right_->Put("db.server", {{"SVid", "r2"}, {"SVrplFrom", "edge1"}}));
  ASSERT_TRUE(
      left_->Put("db.server", {{"SVid", "l2"}, {"SVrplFrom", "edge1"}}));
  // A setting's history names the server it was changed on.
  ASSERT_TRUE(right_->Put("db.configh", {{"CXsname", "any"},
                                         {"CXname", "net.tcpsize"},
                                         {"CXserver", "edge1"}}));
  ASSERT_TRUE(
      left_->Put("db.groupx", {{"GXgroup", "ldevs"}, {"GXlconf", "corp"}}));
  ASSERT_TRUE(left_->Put(
      "db.domain",
      {{"DOname", "wl"}, {"DOtype", kClient}, {"DOserverid", "edge1"}}));

  e2e::ProgramResult r = Run({"-t", "offset", "-f", "-S", "none", "-C", "1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      LogLines(e2e::FileText(LogPath())),
      (Lines{
          "setting history of server 'any' now names the left-side server "
          "spec 'edge1'",
          "LDAP spec 'corp': kept the left-side LDAP spec, blasted the "
          "conflicting right-side one",
          "server spec 'edge1': kept the left-side server spec, blasted the "
          "conflicting right-side one",
          "server spec 'r2' now names the left-side server spec 'edge1'",
          "group 'devs' now names the left-side LDAP spec 'corp'",
          "domain 'ws': kept left-side entity, blasted conflicting right-side "
          "domain of the same name",
          "label 'rl' now names the left-side server spec 'EDGE1'",
          "client 'wr' now names the left-side server spec 'edge1'",
      }));
  EXPECT_TRUE(EndsWith(r.out, Summary(8))) << r.out;
  EXPECT_EQ(OutRows("db.configh", {"CXsname", "CXserver"}),
            (Rows{"right-any edge1"}));
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOserverid"}),
            (Rows{"rl EDGE1", "wl edge1", "wo other", "wr edge1", "ws edge1"}));
  EXPECT_EQ(OutRows("db.groupx", {"GXgroup", "GXlconf"}),
            (Rows{"devs corp", "ldevs corp"}));
}

// A right stream -f blasts for the left's of its name takes its own rows,
// but a right row that only relies on it (a client of the stream, a view
// line inherited from it, a relation, a working template) stays naming
// the left one: each such row has its line. A row of a right entity that
// leaves with the stream has none.
TEST_F(ForceTest, RowsRelyingOnAStreamNowTheLeftsAreLogged) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = root == left_.get() ? "left" : "right";
    ASSERT_TRUE(root->Put("db.domain", {{"DOname", "//streams/main"},
                                        {"DOtype", e2e::domain::kStream},
                                        {"DOdesc", side}}));
  }
  ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "//streams/dev"},
                                        {"DOtype", e2e::domain::kStream}}));
  ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "rws"},
                                        {"DOtype", kClient},
                                        {"DOstream", "//streams/main"}}));
  ASSERT_TRUE(right_->Put("db.streamviewx", {{"SXvfile", "//depot/dev/x"},
                                             {"SXdfile", "//depot/dev/x"},
                                             {"SXstream", "//streams/dev"},
                                             {"SXsource", "//streams/main"}}));
  ASSERT_TRUE(right_->Put("db.streamrelation",
                          {{"SOindep", "//streams/dev"},
                           {"SOdep", "//streams/main"}}));
  ASSERT_TRUE(right_->Put("db.templatewx", {{"TWclient", "rws"},
                                            {"TWname", "//streams/main"}}));

  e2e::ProgramResult r = Run({"-t", "offset", "-f", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      LogLines(e2e::FileText(LogPath())),
      (Lines{
          "relation of stream '//streams/dev' now names the left-side stream "
          "'//streams/main'",
          "view of stream '//streams/dev' now names the left-side stream "
          "'//streams/main'",
          "domain '//streams/main': kept left-side entity, blasted "
          "conflicting right-side domain of the same name",
          "client 'rws' now names the left-side stream '//streams/main'",
          "working template of client 'rws' now names the left-side stream "
          "'//streams/main'",
      }));
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOstream", "DOdesc"}),
            (Rows{"//streams/dev  ", "//streams/main  left",
                  "rws //streams/main "}));
  EXPECT_EQ(OutRows("db.streamviewx", {"SXstream", "SXsource"}),
            (Rows{"//streams/dev //streams/main"}));
}

// The other way round: a left stream leaves with a pending changelist of
// a left client a right depot of its name replaces, while the right
// stream of its name stays; a left client of the stream stays naming the
// right one, and has its line.
TEST_F(ForceTest, RowsRelyingOnALeftStreamNowTheRightsAreLogged) {
  ASSERT_TRUE(left_->Put("db.domain", {{"DOname", "ws"}, {"DOtype", kClient}}));
  ASSERT_TRUE(right_->Put(
      "db.domain", {{"DOname", "ws"}, {"DOtype", e2e::domain::kDepotDomain}}));
  ASSERT_TRUE(right_->Put("db.depot", {{"DPname", "ws"}, {"DPtype", kLocal}}));
  ASSERT_TRUE(left_->Put("db.change", {{"CHchange", "2"},
                                       {"CHkey", "2"},
                                       {"CHclient", "ws"},
                                       {"CHstatus", "0"}}));
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = root == left_.get() ? "left" : "right";
    ASSERT_TRUE(root->Put("db.domain", {{"DOname", "//sr/main"},
                                        {"DOtype", e2e::domain::kStream},
                                        {"DOdesc", side}}));
  }
  ASSERT_TRUE(
      left_->Put("db.stream", {{"STstream", "//sr/main"}, {"STchange", "2"}}));
  ASSERT_TRUE(left_->Put("db.domain", {{"DOname", "lc"},
                                       {"DOtype", kClient},
                                       {"DOstream", "//sr/main"}}));

  e2e::ProgramResult r = Run({"-t", "offset", "-f", "-S", "none"});
  EXPECT_EQ(r.status, 0) << r.out;
  const Lines log = LogLines(e2e::FileText(LogPath()));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "client 'lc' now names the right-side stream "
                      "'//sr/main'"),
            log.end())
      << r.out;
  EXPECT_EQ(OutRows("db.domain", {"DOname", "DOstream", "DOdesc"}),
            (Rows{"//sr/main  right", "lc //sr/main ", "ws  "}));
}

TEST_F(ForceTest, LabelsNameTheirChangelistsNewNumbers) {
  // Append: the left side keeps 1 and 2; the right side's 1000, 1234 and
  // 2000 follow as 3, 4 and 5.
  for (const char *n : {"1", "2"}) {
    ASSERT_TRUE(left_->Put("db.change", {{"CHchange", n}, {"CHkey", n}}));
  }
  for (const char *n : {"1000", "1234", "2000"}) {
    ASSERT_TRUE(right_->Put("db.change", {{"CHchange", n}, {"CHkey", n}}));
  }
  const struct {
    bool right;
    std::string extra, want;
  } kLabels[] = {
      {true, "@1234", "@4"},     {true, "@1500", "@4"},
      {true, "@999", "@3"},      {true, "@2000", "@5"},
      {true, "@12/x", "@12/x"},  {true, "x@1", "x@1"},
      {true, "@rel-1", "@rel-1"}, {true, "@", "@"},
      {true, "", ""},            {false, "@2", "@2"},
      {false, "@1500", "@2"},
      // Digits only, read as a whole: no sign, no blank, no number past
      // 64 bits.
      {true, "@0001234", "@4"},  {true, "@-5", "@-5"},
      {true, "@ 1234", "@ 1234"},
      {true, "@99999999999999999999", "@99999999999999999999"},
  };
  Rows want;
  for (const auto &label : kLabels) {
    const std::string name =
        std::string(label.right ? "r" : "l") + std::to_string(&label - kLabels);
    ASSERT_TRUE((label.right ? right_ : left_)
                    ->Put("db.domain", {{"DOname", name},
                                        {"DOtype", kLabel},
                                        {"DOextra", label.extra}}));
    want.push_back(name + " " + label.want);
  }
  std::sort(want.begin(), want.end());
  // A client's or an unloaded label's extra text is no changelist.
  ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "ws"},
                                        {"DOtype", kClient},
                                        {"DOextra", "@1234"}}));
  ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "ul"},
                                        {"DOtype", std::to_string('L')},
                                        {"DOextra", "@1234"}}));
  want.push_back("ul @1234");
  want.push_back("ws @1234");
  for (bool force : {true, false}) {
    SCOPED_TRACE(force ? "-f" : "no -f");
    e2e::ProgramResult r =
        Run(Force({"-t", "append", "-v", "0", "-S", "none"}, force));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.domain", {"DOname", "DOextra"}), want);
    EXPECT_EQ(Rejects(), "");
  }

  // A side without changelists: its labels name nothing the merged server
  // holds, and go to the rejects journal, each with a line naming it and
  // the run with the count of their rows.
  ASSERT_NO_FATAL_FAILURE(NewSources());
  ASSERT_TRUE(right_->Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"}}));
  ASSERT_TRUE(left_->Put("db.domain", {{"DOname", "lost"},
                                       {"DOtype", kLabel},
                                       {"DOextra", "@7"}}));
  ASSERT_TRUE(left_->Put("db.domain", {{"DOname", "kept"},
                                       {"DOtype", kLabel},
                                       {"DOextra", "@rel-1"}}));
  ASSERT_TRUE(right_->Put("db.domain", {{"DOname", "r"},
                                        {"DOtype", kLabel},
                                        {"DOextra", "@1"}}));
  for (bool force : {true, false}) {
    SCOPED_TRACE(force ? "-f" : "no -f");
    e2e::ProgramResult r =
        Run(Force({"-t", "append", "-v", "0", "-S", "none"}, force));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "quillfuse warning:\n\tLabel lost of database " +
                         left_->Dir() +
                         " names change 7, but that side has no changelists. "
                         "Rejecting the label and its rows.\n"
                         "quillfuse warning:\n\t1 row(s) of labels naming a "
                         "change of a side without changelists were written "
                         "to rejects.jnl.\n" +
                         e2e::kUpgradeSteps);
    EXPECT_EQ(OutRows("db.domain", {"DOname", "DOextra"}),
              (Rows{"kept @rel-1", "r @1"}));
    const std::string rejects = Rejects();
    EXPECT_EQ(rejects.find("@pv@ "), 0u) << rejects;
    EXPECT_NE(rejects.find(" @db.domain@ @lost@ "), std::string::npos)
        << rejects;
    EXPECT_NE(rejects.find("@7@"), std::string::npos) << rejects;
    EXPECT_EQ(rejects.find("@kept@"), std::string::npos) << rejects;
  }
}

TEST_F(ForceTest, ServersReposAndCodeReviewData) {
  // "commit-server" services hold the bit that a server of the source not
  // taken for configuration loses.
  constexpr char kCommitServer[] = "11523";  // 0x2D03
  constexpr char kStandard[] = "2307";       // 0x903
  ASSERT_TRUE(left_->Put("db.server",
                         {{"SVid", "lc"}, {"SVservices", kCommitServer}}));
  ASSERT_TRUE(right_->Put("db.server",
                          {{"SVid", "rc"}, {"SVservices", kCommitServer}}));
  ASSERT_TRUE(left_->Put("db.repo", {{"RPrepo", "//g/a"}, {"RPid", "5"}}));
  ASSERT_TRUE(right_->Put("db.repo", {{"RPrepo", "//g/b"}, {"RPid", "7"}}));
  ASSERT_TRUE(left_->Put("db.graphindex", {{"GIid", "5"}, {"GIname", "f"}}));
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = root == left_.get() ? "l" : "r";
    ASSERT_TRUE(root->Put("db.nameval", {{"COname", "vetra-review-" + side},
                                         {"COvalue", "{}"}}));
    ASSERT_TRUE(root->Put("db.nameval", {{"COname", "k" + side},
                                         {"COvalue", side}}));
    ASSERT_TRUE(root->Put("db.property", {{"PXname", "ZQ.Vetra.url" + side},
                                          {"PXvalue", side}}));
    ASSERT_TRUE(root->Put("db.property", {{"PXname", "ZQ.Other" + side},
                                          {"PXvalue", side}}));
  }
  const Rows all_keys = {"kl", "kr", "vetra-review-l", "vetra-review-r"};
  const Rows all_properties = {"ZQ.Otherl", "ZQ.Otherr", "ZQ.Vetra.urll",
                               "ZQ.Vetra.urlr"};
  for (bool force : {true, false}) {
    SCOPED_TRACE(force ? "-f" : "no -f");
    e2e::ProgramResult r =
        Run(Force({"-t", "offset", "-cr", "-v", "0"}, force));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(OutRows("db.server", {"SVid", "SVservices"}),
              (Rows{"lc " + std::string(kStandard), "rc " + std::string(kCommitServer)}));
    // Graph data of one side: repos copied as they are.
    EXPECT_EQ(OutRows("db.repo", {"RPrepo", "RPid"}),
              (Rows{"//g/a 5", "//g/b 7"}));
    EXPECT_EQ(OutRows("db.nameval", {"COname"}), all_keys);
    EXPECT_EQ(OutRows("db.property", {"PXname"}), all_properties);
  }
  // The other side keeps its own under -cl.
  e2e::ProgramResult r = Run({"-t", "offset", "-cl", "-v", "0"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.server", {"SVid", "SVservices"}),
            (Rows{"lc " + std::string(kCommitServer), "rc " + std::string(kStandard)}));

  // Graph data of both sides: every repo loses its id.
  ASSERT_TRUE(right_->Put("db.graphindex", {{"GIid", "7"}, {"GIname", "g"}}));
  r = Run({"-t", "offset", "-cr", "-v", "0"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.repo", {"RPrepo", "RPid"}),
            (Rows{"//g/a 0", "//g/b 0"}));

  // -sz removes the code-review data of both sides.
  r = Run({"-t", "offset", "-cr", "-sz", "-v", "0"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OutRows("db.nameval", {"COname"}), (Rows{"kl", "kr"}));
  EXPECT_EQ(OutRows("db.property", {"PXname"}),
            (Rows{"ZQ.Otherl", "ZQ.Otherr"}));
}

// A change identity both sides index: refused without -f. With it the left
// changelist keeps the identity; the right one is written without it, and
// its index row and its change row as it stood go to the rejects journal,
// the force log naming the identity.
TEST_F(ForceTest, AChangeIdentityOfBothSidesStaysWithTheLeftChange) {
  ASSERT_TRUE(left_->Replay(
      "@pv@ 7 @db.change@ 1 1 @wl@ @lu@ 1700000000 1 @left 1@ @//depot/...@ "
      "@@ @shared-id@ 0 0 @@ \n"
      "@pv@ 1 @db.desc@ 1 @left 1@ \n"
      "@pv@ 2 @db.changeidx@ @shared-id@ 1 \n"));
  ASSERT_TRUE(
      right_->Replay("@pv@ 7 @db.change@ 1 1 @wr@ @ru@ 1700000000 1 @right 1@ "
                     "@//depot/...@ @@ @shared-id@ 0 0 @@ \n"
                     "@pv@ 1 @db.desc@ 1 @right 1@ \n"
                     "@pv@ 2 @db.changeidx@ @shared-id@ 1 \n"
                     "@pv@ 7 @db.change@ 2 2 @wr@ @ru@ 1700000100 1 @right 2@ "
                     "@//depot/...@ @@ @right-id@ 0 0 @@ \n"
                     "@pv@ 1 @db.desc@ 2 @right 2@ \n"
                     "@pv@ 2 @db.changeidx@ @right-id@ 2 \n"));

  e2e::ProgramResult r = Run({"-t", "offset", "-S", "none", "-v", "0"});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("ChangeIdentity"), std::string::npos) << r.out;

  // The index and the descriptions add up; the right change 1 is both in
  // the output (without its identity) and, as it stood, in the rejects.
  r = RunCounted({"-t", "offset", "-S", "none", "-f"},
                 {"db.changeidx", "db.desc"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LogLines(e2e::FileText(LogPath())),
            Lines{"change identity 'shared-id': kept the left-side change "
                  "identity (change 1), blasted the conflicting right-side "
                  "one: right change 1 (now 10001) is written without it; "
                  "its db.changeidx row and its change row as it stood went "
                  "to rejects.jnl"});
  EXPECT_TRUE(EndsWith(r.out, Summary(1))) << r.out;
  EXPECT_EQ(OutRows("db.changeidx", {"CDidentity", "CDchange"}),
            (Rows{"right-id 10002", "shared-id 1"}));
  EXPECT_EQ(OutRows("db.change", {"CHchange", "CHuser", "CHidentity"}),
            (Rows{"10002 ru right-id", "10001 ru ", "1 lu shared-id"}));
  const std::string rejects = Rejects();
  EXPECT_EQ(
      e2e::RowsPerTable(rejects),
      (std::map<std::string, int>{{"db.change", 1}, {"db.changeidx", 1}}));
  EXPECT_NE(rejects.find("@db.change@ 1 1 @wr@ @ru@ 1700000000 1 @right 1@ "
                         "@//depot/...@ @@ @shared-id@ "),
            std::string::npos)
      << rejects;
  EXPECT_NE(rejects.find("@db.changeidx@ @shared-id@ 1 "), std::string::npos)
      << rejects;
}

}  // namespace
