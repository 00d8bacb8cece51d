// Whole runs of the program that merge code-review data (-sb, -sr, -sl):
// keys, index entries and attachments of two test roots, the attachment
// archives copied into the output root, and what the output root holds
// as journal text (qf-root2jnl).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/testkit.h"

namespace {

namespace fs = std::filesystem;
using e2e::Rows;

const std::string kDepot = "//.vetra/attachments/";

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Archive bytes that a text copy would change: bare and paired line ends,
// a lone carriage return at the end, and bytes of every value.
std::string ArchiveBytes(const std::string &tag) {
  std::string bytes = "head 1.1;\n" + tag + "\r\nbinary:";
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes + "\r";
}

class VetraMergeTest : public e2e::MergeRootsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MergeRootsTest::SetUp());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "change", "1"));
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", "1"},
                                          {"CHkey", "1"},
                                          {"CHdate", "100"}}));
    }
  }

  // A revision of change 1 whose depot file and archive are path.
  static void Revision(RootBuilder *root, const std::string &path,
                       const std::string &atype) {
    ASSERT_TRUE(root->Put("db.rev", {{"REdfile", path},
                                     {"RErev", "1"},
                                     {"REchange", "1"},
                                     {"REafile", path},
                                     {"REarev", "1.1"},
                                     {"REatype", atype}}));
  }

  static void Key(RootBuilder *root, const std::string &name,
                  const std::string &value) {
    ASSERT_TRUE(root->Put("db.nameval", {{"COname", name}, {"COvalue", value}}));
  }

  // A code-review index entry: its word, field code and value.
  struct IndexEntry {
    RootBuilder *root;
    std::string word, attr, value;
  };
  static void Entry(const IndexEntry &entry) {
    ASSERT_TRUE(entry.root->Put("db.ixtext", {{"ITword", entry.word},
                                              {"ITattr", entry.attr},
                                              {"ITvalue", entry.value}}));
  }
  static void Entries(const std::vector<IndexEntry> &entries) {
    for (const IndexEntry &entry : entries) {
      ASSERT_NO_FATAL_FAILURE(Entry(entry));
    }
  }

  // The output root as journal text (qf-root2jnl).
  std::string Dump() {
    e2e::ProgramResult dump =
        e2e::RunProgram(QF_ROOT2JNL, {out_->Dir()}, "");
    EXPECT_EQ(dump.status, 0) << dump.err;
    return dump.out;
  }

  // The dump's lines of table, without their leading "@pv@ <version> ".
  static Rows Dumped(const std::string &dump, const std::string &table) {
    Rows rows;
    std::istringstream lines(dump);
    const std::string tag = "@" + table + "@ ";
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(tag);
      if (at != std::string::npos && line.compare(0, 4, "@pv@") == 0) {
        rows.push_back(line.substr(at));
      }
    }
    return rows;
  }

  std::string Archive(const std::string &name) {
    return out_->Dir() + "/.vetra/attachments/" + name;
  }
};

// The rows that name an attachment, with the archives beside them.
struct AttachmentRow {
  RootBuilder *root;
  std::string path;   // depot file and archive file
  std::string atype;  // its storage nibble picks ",v" or ",d"
};

TEST_F(VetraMergeTest, RightAttachmentsRenamedAndArchivesCopied) {
  struct Case {
    const char *what;
    bool right_archives;
    std::string out;
  };
  const Case kCases[] = {
      {"archives on both sides", true, e2e::kUpgradeSteps},
      {"no archives on the right", false,
       "Missing archives from right side: " + kDepot + "0000000012-a.png\n" +
           "Missing archives from right side: " + kDepot +
           "0000000013-b.bin\n" + e2e::kUpgradeSteps},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    RootBuilder left, right;
    ASSERT_TRUE(left.Ok() && right.Ok());
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    for (RootBuilder *root : {&left, &right}) {
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "change", "1"));
      ASSERT_TRUE(root->Put("db.change", {{"CHchange", "1"}, {"CHkey", "1"}}));
    }
    ASSERT_NO_FATAL_FAILURE(Key(&left, "vetra-attachment:count", "40"));
    ASSERT_NO_FATAL_FAILURE(Key(&right, "vetra-attachment:count", "3"));
    const AttachmentRow kRows[] = {
        {&right, kDepot + "0000000012-a.png", "0"},
        {&right, kDepot + "0000000013-b.bin", "65539"},
        {&left, kDepot + "0000000012-a.png,keep", "0"},
    };
    for (const AttachmentRow &row : kRows) {
      ASSERT_NO_FATAL_FAILURE(Revision(row.root, row.path, row.atype));
    }
    const std::string right_dir = right.Dir() + "/.vetra/attachments/";
    if (c.right_archives) {
      WriteFile(right_dir + "0000000012-a.png,v", ArchiveBytes("a"));
      WriteFile(right_dir + "0000000013-b.bin,d/1.1", ArchiveBytes("b1"));
      WriteFile(right_dir + "0000000013-b.bin,d/1.2.gz", ArchiveBytes("b2"));
    }
    WriteFile(left.Dir() + "/.vetra/attachments/0000000012-a.png,keep,v",
              ArchiveBytes("l"));

    e2e::ProgramResult r = RunRoots(
        left, right,
        {"-t", "offset", "-o", "1000", "-sb", "-S", "none", "-v", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // The rows are stored whether or not their archives were found.
    EXPECT_EQ(Dumped(Dump(), "db.rev"),
              (Rows{"@db.rev@ @" + kDepot + "0000000012-a.png,keep@ 1 0 0 1 "
                    "0 0 00000000000000000000000000000000 0 0 0 @" +
                        kDepot + "0000000012-a.png,keep@ @1.1@ 0 ",
                    "@db.rev@ @" + kDepot + "0000000052-a.png@ 1 0 0 1001 0 "
                    "0 00000000000000000000000000000000 0 0 0 @" +
                        kDepot + "0000000052-a.png@ @1.1@ 0 ",
                    "@db.rev@ @" + kDepot + "0000000053-b.bin@ 1 0 0 1001 0 "
                    "0 00000000000000000000000000000000 0 0 0 @" +
                        kDepot + "0000000053-b.bin@ @1.1@ 65539 "}));
    // The left archive keeps its name; right ones take the new numbers.
    EXPECT_EQ(ReadFile(Archive("0000000012-a.png,keep,v")), ArchiveBytes("l"));
    EXPECT_FALSE(fs::exists(Archive("0000000012-a.png,v")));
    EXPECT_FALSE(fs::exists(Archive("0000000013-b.bin,d")));
    if (c.right_archives) {
      EXPECT_EQ(ReadFile(Archive("0000000052-a.png,v")), ArchiveBytes("a"));
      EXPECT_EQ(ReadFile(Archive("0000000053-b.bin,d/1.1")),
                ArchiveBytes("b1"));
      EXPECT_EQ(ReadFile(Archive("0000000053-b.bin,d/1.2.gz")),
                ArchiveBytes("b2"));
    } else {
      EXPECT_FALSE(fs::exists(Archive("0000000052-a.png,v")));
      EXPECT_FALSE(fs::exists(Archive("0000000053-b.bin,d")));
    }
  }
}

TEST_F(VetraMergeTest, ArchivePathsOutsideTheAttachmentsAreRefused) {
  // The roots side by side in one directory, with a sentinel beside them
  // where the climbing path leads.
  e2e::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string climbing = kDepot + "0000000001-a/../../../../x,v";
  ASSERT_NO_FATAL_FAILURE(Key(left_.get(), "vetra-attachment:count", "40"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-attachment:count", "1"));
  ASSERT_TRUE(right_->Put("db.rev", {{"REdfile", kDepot + "0000000001-a.png"},
                                    {"RErev", "1"},
                                    {"REchange", "1"},
                                    {"REafile", climbing},
                                    {"REarev", "1.1"},
                                    {"REatype", "0"}}));
  fs::copy(left_->Dir(), dir.path() + "/left", fs::copy_options::recursive);
  fs::copy(right_->Dir(), dir.path() + "/right", fs::copy_options::recursive);
  // Every directory the path passes exists, so that it would resolve.
  fs::create_directories(dir.path() + "/right/.vetra/attachments/0000000001-a");
  fs::create_directory(dir.path() + "/out");
  WriteFile(dir.path() + "/x,v,v", "sentinel");
  WriteFile(dir.path() + "/x,v", "sentinel");

  e2e::ProgramResult r = e2e::RunProgramIn(
      dir.path(), QF_QUILLFUSE,
      {"-y", "-t", "offset", "-o", "1000", "-sb", "-S", "none", "-v", "0",
       "left", "right", "out"},
      "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "unsafe attachment archive path " + climbing +
                       ",v refused\n"
                       "Missing archives from right side: " +
                       climbing + "\n" + e2e::kUpgradeSteps);
  for (const char *name : {"/x,v,v", "/x,v"}) {
    EXPECT_EQ(ReadFile(dir.path() + name), "sentinel") << name;
  }
  std::vector<std::string> beside;
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"left", "out", "right", "x,v",
                                              "x,v,v"}));
  EXPECT_FALSE(fs::exists(dir.path() + "/out/.vetra"));
  // The row is renumbered and stored all the same.
  e2e::ProgramResult dump =
      e2e::RunProgramIn(dir.path(), QF_ROOT2JNL, {"out"}, "");
  EXPECT_NE(dump.out.find("@db.rev@ @" + kDepot + "0000000041-a.png@ 1 0 0 "
                          "1001 0 0 00000000000000000000000000000000 0 0 0 @" +
                          kDepot + "0000000041-a/../../../../x,v@ @1.1@ 0 \n"),
            std::string::npos)
      << dump.out;
}

using testkit::Hex;

// The right side's contents report of the end-to-end roots: four keys,
// the attachment count 12, the activity count 3 and offsets settled by the
// left side (activity 7) and by -o 1000.
std::string RightReport(int entries, int relocated) {
  std::string report =
      "Contents of right side vetra data\n"
      "  Key count:       4\n"
      "  Index count:     " + std::to_string(entries) + "\n"
      "  ActivityCount:   3\n";
  for (const char *label : {"CommentCount:    ", "ShortLinkCount:  ",
                            "TestRunCount:    ", "TestDefCount:    ",
                            "WorkflowCount:   "}) {
    report += "  " + std::string(label) + "0\n";
  }
  report += "  AttachmentCount: 12\n"
            "  JobCount:        0\n"
            "  JiraCount:       0\n"
            "  AiCount:         0\n"
            "\n"
            "Vetra Records Relocated:      " + std::to_string(relocated) + "\n"
            "Vetra Records Renamed:        0\n"
            "  Change Offset:      1000\n"
            "  Activity Offset:    7\n"
            "  Comment Offset:     0\n"
            "  Review Offset:      1000\n"
            "  Job Offset:         1000\n";
  for (const char *label : {"Short Link Offset:  ", "TestRun Offset:     ",
                            "TestDef Offset:     ", "Workflow Offset:    ",
                            "Jira Offset:        ", "Ai Offset:          "}) {
    report += "  " + std::string(label) + "0\n";
  }
  return report +
         "Total Vetra Errors:   0\n"
         "Total Vetra Warnings: 0\n";
}

// Keys, index entries and attachments of both roots, merged with -sb, -sl
// and -sr: the rows of every table that holds code-review data.
TEST_F(VetraMergeTest, CodeReviewDataOfBothRootsEndToEnd) {
  const std::string left_file = kDepot + "0000000005-l.txt";
  const std::string right_file = kDepot + "0000000012-a.png";
  for (const auto &[root, file] :
       {std::pair{left_.get(), left_file}, {right_.get(), right_file}}) {
    const bool left = root == left_.get();
    for (const auto &[name, value] :
         {std::pair<std::string, std::string>{"vetra-activity:count",
                                              left ? "7" : "3"},
          {"vetra-attachment:count", left ? "40" : "12"},
          {"vetra-attachment-" + file.substr(kDepot.size(), 10),
           R"({"depotFile":")" + file + R"("})"},
          {"vetra-review-fffffffe",
           left ? R"({"changes":[1]})" : R"({"changes":[1],"side":"r"})"}}) {
      ASSERT_NO_FATAL_FAILURE(Key(root, name, value));
    }
    ASSERT_NO_FATAL_FAILURE(Revision(root, file, "0"));
    ASSERT_TRUE(root->Put("db.revcx", {{"RXchange", "1"},
                                       {"RXdfile", file},
                                       {"RXrev", "1"}}));
    ASSERT_TRUE(root->Put("db.desc", {{"DEkey", "1"},
                                      {"DEdesc", "see " + file}}));
    ASSERT_NO_FATAL_FAILURE(
        Entry({root, Hex("1"), "1003", "vetra-activity-fffffffc"}));
    WriteFile(root->Dir() + "/.vetra/attachments/" +
                  file.substr(kDepot.size()) + ",v",
              ArchiveBytes(file));
  }
  ASSERT_NO_FATAL_FAILURE(Entry(
      {right_.get(), Hex("reviews/1"), "1102", "vetra-comment-0000000002"}));

  auto rev = [](const std::string &file, const std::string &change) {
    return "@db.rev@ @" + file + "@ 1 0 0 " + change +
           " 0 0 00000000000000000000000000000000 0 0 0 @" + file +
           "@ @1.1@ 0 ";
  };
  const std::string moved_file = kDepot + "0000000052-a.png";
  // Descriptions are the changelists' own: written in every mode, the right
  // one's attachment reference renumbered.
  const Rows descs = {"@db.desc@ 1001 @see " + moved_file + "@ ",
                      "@db.desc@ 1 @see " + left_file + "@ "};
  const Rows left_keys = {
      "@db.nameval@ @vetra-activity:count@ @7@ ",
      "@db.nameval@ @vetra-attachment-0000000005@ @{\"depotFile\":\"" +
          left_file + "\"}@ ",
      "@db.nameval@ @vetra-attachment:count@ @40@ ",
      "@db.nameval@ @vetra-review-fffffffe@ @{\"changes\":[1]}@ "};
  const Rows right_keys = {
      "@db.nameval@ @vetra-activity:count@ @10@ ",
      "@db.nameval@ @vetra-attachment-0000000052@ @{\"depotFile\":\"" +
          moved_file + "\",\"references\":{\"comment\":null}}@ ",
      "@db.nameval@ @vetra-attachment:count@ @52@ ",
      "@db.nameval@ @vetra-review-fffffc16@ @{\"changes\":[1001],"
      "\"side\":\"r\"}@ "};
  const Rows both_keys = {
      right_keys[0], left_keys[1], right_keys[1], right_keys[2],
      right_keys[3], left_keys[3]};
  const std::string left_entry =
      "@db.ixtext@ @" + Hex("1") + "@ 1003 @vetra-activity-fffffffc@ ";
  const Rows right_entries = {
      "@db.ixtext@ @" + Hex("1001") + "@ 1003 @vetra-activity-fffffff5@ ",
      "@db.ixtext@ @" + Hex("reviews/1001") +
          "@ 1102 @vetra-comment-0000000002@ "};
  const std::string left_rev = rev(left_file, "1"),
                    right_rev = rev(moved_file, "1001");
  const std::string left_revcx = "@db.revcx@ 1 @" + left_file + "@ 1 0 ",
                    right_revcx = "@db.revcx@ 1001 @" + moved_file + "@ 1 0 ";
  struct Case {
    const char *mode;
    Rows keys, entries, revs, revcx;
    std::set<std::string> archives;
    std::string right_report;
    const char *other_side;  // whose data is not merged; "" for none
    int rejected;            // its rows in rejects.jnl
  };
  const Case kCases[] = {
      {"-sb", both_keys,
       {left_entry, right_entries[0], right_entries[1]},
       {left_rev, right_rev},
       {right_revcx, left_revcx},
       {"0000000005-l.txt,v", "0000000052-a.png,v"},
       RightReport(2, 6), "", 0},
      // -sl: the left side's data alone; the right side's (4 keys, 1 entry,
      // its attachment's revision and change index) is counted in its report
      // and rejected as it is.
      {"-sl", left_keys, {left_entry}, {left_rev}, {left_revcx},
       {"0000000005-l.txt,v"}, RightReport(0, 0), "right", 8},
      // -sr: the right side's alone, renumbered as with -sb.
      {"-sr", right_keys, right_entries, {right_rev}, {right_revcx},
       {"0000000052-a.png,v"}, RightReport(2, 6), "left", 7},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    e2e::ProgramResult r =
        Run({"-t", "offset", "-o", "1000", c.mode, "-S", "none"});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t left_report = r.out.find("Contents of left side vetra data\n"
                                          "  Key count:       4\n"
                                          "  Index count:     ");
    const size_t right_report = r.out.find(c.right_report);
    EXPECT_NE(left_report, std::string::npos) << r.out;
    EXPECT_NE(right_report, std::string::npos) << r.out;
    EXPECT_LT(left_report, right_report);
    const std::string other_side = c.other_side;
    EXPECT_EQ(r.out.find("Will not merge Vetra data found on the " +
                         other_side + " side.") != std::string::npos,
              !other_side.empty());
    EXPECT_EQ(r.out.find("row(s) of Vetra data of the " + other_side +
                         " side were not merged") != std::string::npos,
              !other_side.empty());
    int rejected = 0;
    for (const auto &[table, n] : e2e::RowsPerTable(Rejects())) rejected += n;
    EXPECT_EQ(rejected, c.rejected);
    const std::string dump = Dump();
    EXPECT_EQ(Dumped(dump, "db.nameval"), c.keys);
    EXPECT_EQ(Dumped(dump, "db.ixtext"), c.entries);
    EXPECT_EQ(Dumped(dump, "db.rev"), c.revs);
    EXPECT_EQ(Dumped(dump, "db.revcx"), c.revcx);
    EXPECT_EQ(Dumped(dump, "db.desc"), descs);
    for (const std::string &name : c.archives) {
      EXPECT_EQ(ReadFile(Archive(name)),
                ArchiveBytes(name.find("-l.txt") != std::string::npos
                                 ? left_file
                                 : right_file))
          << name;
    }
    EXPECT_EQ(e2e::Listing(out_->Dir() + "/.vetra/attachments"), c.archives);
  }
}

// The rows of table in a journal text (the output dump or rejects.jnl).
size_t CountRows(const std::string &journal, const std::string &table) {
  size_t n = 0;
  for (size_t at = journal.find("@" + table + "@ "); at != std::string::npos;
       at = journal.find("@" + table + "@ ", at + 1)) {
    ++n;
  }
  return n;
}

// Right records that meet left ones, or that hold no record number, in the
// merge types that keep both sides' numbers close: none replaces another.
TEST_F(VetraMergeTest, RightKeysNeverReplaceOthers) {
  for (const auto &[root, side] :
       {std::pair{left_.get(), "l"}, {right_.get(), "r"}}) {
    ASSERT_NO_FATAL_FAILURE(Key(root, "vetra-review-fffffffe",
                                std::string(R"({"changes":[1],"side":")") +
                                    side + "\"}"));
    ASSERT_NO_FATAL_FAILURE(Key(root, "vetra-comment-abc", side));
  }
  for (const char *name :
       {"vetra-comment-", "vetra-comment-abcd", "vetra-workflow-zzzz"}) {
    ASSERT_NO_FATAL_FAILURE(Key(right_.get(), name, "r"));
  }
  const std::string meets = "Vetra key 'vetra-comment-abc' of database " +
                            right_->Dir() +
                            " meets a key already merged. Rejecting.";
  const std::string collides = "A db.nameval row of database " +
                               right_->Dir() +
                               " collides with the other side under -o 0.";
  struct Case {
    std::vector<std::string> options;
    Rows keys;  // besides the right keys without numbers
    size_t rejected;
    std::string said;
  };
  const std::string left_review =
      R"(@db.nameval@ @vetra-review-fffffffe@ @{"changes":[1],"side":"l"}@ )";
  const std::string right_review =
      R"(@db.nameval@ @vetra-review-fffffffd@ @{"changes":[2],"side":"r"}@ )";
  const std::string left_comment = "@db.nameval@ @vetra-comment-abc@ @l@ ";
  const Case kCases[] = {
      // Append moves the right changelist 1 to 2, and its review with it.
      {{"-t", "append", "-sb"},
       {right_review, left_review, left_comment},
       1, meets},
      // -sr takes the right side's data alone: the left keys go to
      // rejects.jnl and none is met.
      {{"-t", "append", "-sr"},
       {right_review, "@db.nameval@ @vetra-comment-abc@ @r@ "},
       2,
       "2 row(s) of Vetra data of the left side were not merged and were "
       "written to rejects.jnl."},
      // -o 0 keeps the numbers: the right review meets the left one.
      {{"-t", "offset", "-o", "0", "-sb"}, {left_review, left_comment}, 2,
       collides},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options[1]);
    ASSERT_NO_FATAL_FAILURE(NewOutput());
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-S", "none", "-v", "0"});
    e2e::ProgramResult r = Run(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Vetra key 'vetra-comment-' holds no record number; "
                         "kept as it is"),
              std::string::npos)
        << r.out;
    Rows keys = c.keys;
    for (const char *kept :
         {"@db.nameval@ @vetra-comment-@ @r@ ",
          "@db.nameval@ @vetra-comment-abcd@ @r@ ",
          "@db.nameval@ @vetra-workflow-zzzz@ @r@ "}) {
      keys.push_back(kept);
    }
    std::sort(keys.begin(), keys.end());
    Rows out = Dumped(Dump(), "db.nameval");
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, keys);
    // left + right - rejected = output
    EXPECT_EQ(CountRows(Rejects(), "db.nameval"), c.rejected);
    EXPECT_EQ(out.size(), 2u + 5u - c.rejected);
  }

  // A right changelist past a gap does not move by the amount the first
  // one does: append cannot carry the review data, and says so before the
  // first row, leaving the output root as it found it.
  ASSERT_TRUE(right_->Put("db.change", {{"CHchange", "5"},
                                        {"CHkey", "5"},
                                        {"CHdate", "200"}}));
  ASSERT_NO_FATAL_FAILURE(NewOutput());
  e2e::ProgramResult r = Run({"-t", "append", "-sb", "-S", "none"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "quillfuse error:\n\tThe right server's changelist numbers do "
            "not all move by the same amount in an append\n\ttype merge, so "
            "its Vetra data cannot follow them. Use an offset type merge.\n\n");
  EXPECT_EQ(r.out.find("Merging..."), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(out_->Dir())) << r.out;
}

// The right side's attachments take numbers past every attachment of
// either side, whether a key, a revision or only an archive names it; one
// that still meets another is rejected and the other's archive kept.
TEST_F(VetraMergeTest, RenamedAttachmentsMeetNoOther) {
  auto archive = [](RootBuilder *root, const std::string &name) {
    WriteFile(root->Dir() + "/.vetra/attachments/" + name + ",v",
              ArchiveBytes(root->Dir() + name));
  };
  ASSERT_NO_FATAL_FAILURE(Key(left_.get(), "vetra-attachment:count", "1"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-attachment:count", "1"));
  ASSERT_NO_FATAL_FAILURE(Key(left_.get(), "vetra-attachment-0000000001",
                              R"({"depotFile":")" + kDepot +
                                  R"(0000000001-a.txt"})"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-attachment-0000000001",
                              R"({"depotFile":")" + kDepot +
                                  R"(0000000001-z.txt"})"));
  // Left: attachment 1, and 2 with a file but no key, whose name the right
  // attachment 1 would take past the keys alone.
  for (const char *name : {"0000000001-a.txt", "0000000002-z.txt"}) {
    ASSERT_NO_FATAL_FAILURE(Revision(left_.get(), kDepot + name, "0"));
    archive(left_.get(), name);
  }
  ASSERT_NO_FATAL_FAILURE(Revision(right_.get(), kDepot + "0000000001-z.txt",
                                   "0"));
  archive(right_.get(), "0000000001-z.txt");
  // Two files whose revisions share one archive name that no number moves.
  for (const auto &[root, file] : {std::pair{left_.get(), "plain-l.txt"},
                                   {right_.get(), "plain-r.txt"}}) {
    ASSERT_TRUE(root->Put("db.rev", {{"REdfile", kDepot + file},
                                     {"RErev", "1"},
                                     {"REchange", "1"},
                                     {"REafile", kDepot + "plain.txt"},
                                     {"REarev", "1.1"},
                                     {"REatype", "0"}}));
    archive(root, "plain.txt");
  }

  e2e::ProgramResult r = Run(
      {"-t", "offset", "-o", "1000", "-sb", "-S", "none", "-v", "0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Vetra attachment '" + kDepot +
                       "plain.txt' of database " + right_->Dir() +
                       " meets an attachment of that name. Rejecting."),
            std::string::npos)
      << r.out;
  const std::string dump = Dump();
  // 3 left + 2 right - 1 rejected
  EXPECT_EQ(CountRows(dump, "db.rev"), 4u);
  EXPECT_EQ(CountRows(Rejects(), "db.rev"), 1u);
  EXPECT_NE(dump.find("@db.rev@ @" + kDepot + "0000000003-z.txt@ 1 0 0 1001"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(R"(@db.nameval@ @vetra-attachment-0000000003@ @{"depotFile":")" +
                      kDepot + R"(0000000003-z.txt","references":{"comment":null}}@)"),
            std::string::npos)
      << dump;
  for (const auto &[root, from, to] :
       {std::tuple{left_.get(), "0000000001-a.txt", "0000000001-a.txt"},
        {left_.get(), "0000000002-z.txt", "0000000002-z.txt"},
        {right_.get(), "0000000001-z.txt", "0000000003-z.txt"},
        {left_.get(), "plain.txt", "plain.txt"}}) {
    EXPECT_EQ(ReadFile(Archive(std::string(to) + ",v")),
              ArchiveBytes(root->Dir() + from))
        << to;
  }
}

// Under -o 0 a right changelist that meets a left one is rejected; what the
// code-review data of the right side holds of it goes with it. Each run
// checks that the sources are left as they were.
class RejectedOwnerTest : public VetraMergeTest {
 protected:
  static std::string DumpOf(const RootBuilder &root) {
    e2e::ProgramResult dump = e2e::RunProgram(QF_ROOT2JNL, {root.Dir()}, "");
    EXPECT_EQ(dump.status, 0) << dump.err;
    return dump.out;
  }

  // Runs the merge; the output and rejects.jnl as journal text.
  struct Merged {
    e2e::ProgramResult run;
    std::string out, rejects;
  };
  Merged Merge(const std::vector<std::string> &options) {
    const std::string left = DumpOf(*left_), right = DumpOf(*right_);
    NewOutput();
    Merged m;
    m.run = Run(options);
    m.out = Dump();
    m.rejects = Rejects();
    EXPECT_EQ(DumpOf(*left_), left);
    EXPECT_EQ(DumpOf(*right_), right);
    return m;
  }

  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // job000001 on each side, with a comment of that side on it and the
  // comment's topic index entry.
  void PutJobsWithComments() {
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      const std::string side = root == left_.get() ? "l" : "r";
      ASSERT_NO_FATAL_FAILURE(Counter(root, "job", "1"));
      ASSERT_TRUE(
          root->Put("db.job", {{"JOjob", "job000001"}, {"JOdesc", side}}));
      ASSERT_NO_FATAL_FAILURE(
          Key(root, "vetra-comment-0000000001",
              R"({"body":")" + side + R"(","topic":"jobs/job000001"})"));
      ASSERT_NO_FATAL_FAILURE(Entry(
          {root, Hex("jobs/job000001"), "1102", "vetra-comment-0000000001"}));
    }
  }
};

// A right attachment whose revision lies in a rejected changelist: its
// record and revision go to rejects.jnl and its archive is not copied;
// the attachment of a kept changelist is renamed and copied as always.
TEST_F(RejectedOwnerTest,
       AttachmentOfARejectedRevisionLeavesNoRecordOrArchive) {
  ASSERT_TRUE(right_->Put(
      "db.change", {{"CHchange", "2"}, {"CHkey", "2"}, {"CHdate", "200"}}));
  const std::string left_file = kDepot + "0000000005-l.txt";
  const std::string rejected_file = kDepot + "0000000012-a.png";
  const std::string kept_file = kDepot + "0000000013-b.bin";
  ASSERT_NO_FATAL_FAILURE(Key(left_.get(), "vetra-attachment:count", "40"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-attachment:count", "13"));
  const struct {
    RootBuilder *root;
    std::string file, change;
  } kFiles[] = {{left_.get(), left_file, "1"},
                {right_.get(), rejected_file, "1"},
                {right_.get(), kept_file, "2"}};
  for (const auto &f : kFiles) {
    const std::string name = f.file.substr(kDepot.size());
    ASSERT_NO_FATAL_FAILURE(Key(f.root,
                                "vetra-attachment-" + name.substr(0, 10),
                                R"({"depotFile":")" + f.file + R"("})"));
    ASSERT_TRUE(f.root->Put("db.rev", {{"REdfile", f.file},
                                       {"RErev", "1"},
                                       {"REchange", f.change},
                                       {"REafile", f.file},
                                       {"REarev", "1.1"},
                                       {"REatype", "0"}}));
    WriteFile(f.root->Dir() + "/.vetra/attachments/" + name + ",v",
              ArchiveBytes(f.file));
  }

  const std::string moved_file = kDepot + "0000000053-b.bin";
  const std::string left_record =
      "@db.nameval@ @vetra-attachment-0000000005@ "
      "@{\"depotFile\":\"" +
      left_file + "\"}@ ";
  const Rows right_records = {
      "@db.nameval@ @vetra-attachment-0000000053@ @{\"depotFile\":\"" +
          moved_file + "\",\"references\":{\"comment\":null}}@ ",
      "@db.nameval@ @vetra-attachment:count@ @53@ "};
  struct Case {
    const char *mode;
    Rows keys;
    size_t revs;
    std::map<std::string, int> rejected;
    bool owner_line;  // the rejected attachment's record goes with change 1
    std::set<std::string> archives;
  };
  const Case kCases[] = {
      {"-sb",
       {left_record, right_records[0], right_records[1]},
       2,
       {{"db.change", 1}, {"db.nameval", 1}, {"db.rev", 1}},
       true,
       {"0000000005-l.txt,v", "0000000053-b.bin,v"}},
      // The left side's data goes as well: its record, counter and
      // attachment revision.
      {"-sr",
       right_records,
       1,
       {{"db.change", 1}, {"db.nameval", 3}, {"db.rev", 2}},
       true,
       {"0000000053-b.bin,v"}},
      // The right side's data goes whole, the rejected changelist's with it.
      {"-sl",
       {left_record, "@db.nameval@ @vetra-attachment:count@ @40@ "},
       1,
       {{"db.change", 1}, {"db.nameval", 3}, {"db.rev", 2}},
       false,
       {"0000000005-l.txt,v"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    const Merged m =
        Merge({"-t", "offset", "-o", "0", c.mode, "-S", "none", "-v", "1"});
    ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
    EXPECT_EQ(Sorted(Dumped(m.out, "db.nameval")), Sorted(c.keys));
    EXPECT_EQ(Dumped(m.out, "db.rev").size(), c.revs) << m.out;
    EXPECT_EQ(m.out.find("0000000012-a.png"), std::string::npos) << m.out;
    EXPECT_EQ(m.out.find("0000000052-a.png"), std::string::npos) << m.out;
    // The rejected rows as the right source holds them.
    EXPECT_EQ(e2e::RowsPerTable(m.rejects), c.rejected) << m.rejects;
    EXPECT_NE(
        m.rejects.find("@vetra-attachment-0000000012@ @{\"depotFile\":\"" +
                       rejected_file + "\"}@"),
        std::string::npos)
        << m.rejects;
    EXPECT_EQ(m.run.out.find("\tA db.nameval row of database " +
                             right_->Dir() +
                             " belongs to change 1, which was rejected. "
                             "Rejecting.\n") != std::string::npos,
              c.owner_line)
        << m.run.out;
    for (const std::string &name : c.archives) {
      EXPECT_EQ(ReadFile(Archive(name)),
                ArchiveBytes(name.find("-l.txt") != std::string::npos
                                 ? left_file
                                 : kept_file))
          << name;
    }
    EXPECT_EQ(e2e::Listing(out_->Dir() + "/.vetra/attachments"), c.archives);
  }
}

// A right review whose changelist is rejected: its own records, the
// comments and activity on it and the index entries of all of them go to
// rejects.jnl; the right counters take the left ones' places, so that no
// record written holds a number above its kind's count.
TEST_F(RejectedOwnerTest, RejectedReviewTakesItsRecordsAndIndexEntries) {
  ASSERT_TRUE(right_->Put(
      "db.change", {{"CHchange", "2"}, {"CHkey", "2"}, {"CHdate", "200"}}));
  const std::pair<RootBuilder *, std::pair<std::string, std::string>> kKeys[] =
      {
          {left_.get(), {"vetra-review-fffffffe", R"({"changes":[1]})"}},
          {left_.get(), {"vetra-comment:count", "5"}},
          {left_.get(), {"vetra-activity:count", "7"}},
          // review 1 (rejected with changelist 1) and review 2
          {right_.get(), {"vetra-review-fffffffe", R"({"changes":[1]})"}},
          {right_.get(), {"vetra-review-fffffffd", R"({"changes":[2]})"}},
          {right_.get(), {"vetra-fileInfo-1-abc", R"({"review":1})"}},
          {right_.get(),
           {"vetra-comment-0000000001",
            R"({"context":{"review":2},"topic":"reviews/2"})"}},
          {right_.get(),
           {"vetra-comment-0000000002",
            R"({"context":{"review":1},"topic":"reviews/1"})"}},
          {right_.get(),
           {"vetra-activity-fffffffc",
            R"({"change":1,"description":"","streams":[],)"
            R"("target":"review 1","topic":"reviews/1"})"}},
          {right_.get(), {"vetra-comment:count", "2"}},
          {right_.get(), {"vetra-activity:count", "3"}},
      };
  for (const auto &[root, key] : kKeys) {
    ASSERT_NO_FATAL_FAILURE(Key(root, key.first, key.second));
  }
  const std::vector<IndexEntry> kEntries = {
      {left_.get(), Hex("1"), "1301", "vetra-review-fffffffe"},
      {right_.get(), Hex("1"), "1301", "vetra-review-fffffffe"},
      {right_.get(), Hex("2"), "1301", "vetra-review-fffffffd"},
      {right_.get(), Hex("1"), "1003", "vetra-activity-fffffffc"},
      {right_.get(), Hex("reviews/1"), "1102", "vetra-comment-0000000002"},
      {right_.get(), Hex("reviews/2"), "1102", "vetra-comment-0000000001"},
  };
  ASSERT_NO_FATAL_FAILURE(Entries(kEntries));

  for (const char *mode : {"-sb", "-sr"}) {
    SCOPED_TRACE(mode);
    // -sr leaves out the left side's data: its review, two counters and
    // index entry.
    const bool left_taken = std::string(mode) == "-sb";
    const Merged m =
        Merge({"-t", "offset", "-o", "0", mode, "-S", "none", "-v", "1"});
    ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
    // Comment 1 takes number 6 past the left count 5; the counts hold both
    // sides' records, rejected ones included, so no number is given twice.
    Rows keys = {"@db.nameval@ @vetra-activity:count@ @10@ ",
                 "@db.nameval@ @vetra-comment-0000000006@ "
                 "@{\"attachments\":null,\"context\":{\"review\":2},"
                 "\"topic\":\"reviews/2\"}@ ",
                 "@db.nameval@ @vetra-comment:count@ @7@ ",
                 "@db.nameval@ @vetra-review-fffffffd@ @{\"changes\":[2]}@ "};
    Rows entries = {
        "@db.ixtext@ @" + Hex("2") + "@ 1301 @vetra-review-fffffffd@ ",
        "@db.ixtext@ @" + Hex("reviews/2") +
            "@ 1102 @vetra-comment-0000000006@ "};
    if (left_taken) {
      keys.push_back(
          "@db.nameval@ @vetra-review-fffffffe@ @{\"changes\":[1]}@ ");
      entries.push_back("@db.ixtext@ @" + Hex("1") +
                        "@ 1301 @vetra-review-fffffffe@ ");
    }
    EXPECT_EQ(Sorted(Dumped(m.out, "db.nameval")), Sorted(keys));
    EXPECT_EQ(Sorted(Dumped(m.out, "db.ixtext")), Sorted(entries));
    // The review meets the left one; its file info, comment and activity
    // belong to its changelist, and so do their three index entries.
    EXPECT_EQ(e2e::RowsPerTable(m.rejects),
              (std::map<std::string, int>{{"db.change", 1},
                                          {"db.nameval", left_taken ? 4 : 7},
                                          {"db.ixtext", left_taken ? 3 : 4}}))
        << m.rejects;
    for (const char *record :
         {"@vetra-fileInfo-1-abc@ @{\"review\":1}@",
          "@vetra-comment-0000000002@ @{\"context\":{\"review\":1},"
          "\"topic\":\"reviews/1\"}@",
          "@vetra-activity-fffffffc@ @{\"change\":1,"}) {
      EXPECT_NE(m.rejects.find(record), std::string::npos) << record << "\n"
                                                           << m.rejects;
    }
    for (const char *table : {"db.nameval", "db.ixtext"}) {
      EXPECT_NE(m.run.out.find("\tA " + std::string(table) +
                               " row of database " + right_->Dir() +
                               " belongs to change 1, which was rejected. "
                               "Rejecting.\n"),
                std::string::npos)
          << table << "\n"
          << m.run.out;
    }
  }
}

// Every table of the sources and the rejects but the counters adds up:
// left + right - rejected = output.
void ExpectRowsAddUp(const std::string &left, const std::string &right,
                     const std::string &out, const std::string &rejects) {
  using Counts = std::map<std::string, int>;
  const Counts l = e2e::RowsPerTable(left), r = e2e::RowsPerTable(right),
               o = e2e::RowsPerTable(out), x = e2e::RowsPerTable(rejects);
  std::set<std::string> tables;
  for (const Counts *c : {&l, &r, &x}) {
    for (const auto &[table, n] : *c) tables.insert(table);
  }
  tables.erase("db.counters");
  for (const std::string &table : tables) {
    auto n = [&](const Counts &c) {
      auto it = c.find(table);
      return it == c.end() ? 0 : it->second;
    };
    EXPECT_EQ(n(l) + n(r) - n(x), n(o)) << table;
  }
}

// -sl takes the code-review data of the left side, -sr that of the right:
// the other side's "vetra-" keys, its code-review index entries and every
// row naming one of its attachment files go to rejects.jnl as its source
// holds them, counted, and its archives are not copied. Written, a right
// review of changelist 2 would name the left changelist 2, and right
// comments and activity would join the left review 1.
TEST_F(RejectedOwnerTest, CodeReviewDataOfTheSideNotTakenGoesToRejects) {
  ASSERT_NO_FATAL_FAILURE(Counter(right_.get(), "change", "2"));
  ASSERT_TRUE(right_->Put("db.change", {{"CHchange", "2"},
                                        {"CHkey", "2"},
                                        {"CHdate", "200"}}));
  ASSERT_TRUE(left_->Put("db.change", {{"CHchange", "2"},
                                       {"CHkey", "2"},
                                       {"CHdate", "300"}}));
  const std::string left_file = kDepot + "0000000005-l.txt";
  const std::string right_file = kDepot + "0000000003-r.txt";
  const std::string activity =
      R"({"change":1,"description":"","streams":[],"target":"review 1",)"
      R"("topic":"reviews/1"})";
  const struct {
    RootBuilder *root;
    std::string name, value;
  } kKeys[] = {
      {left_.get(), "vetra-review-fffffffe", R"({"changes":[1]})"},
      {left_.get(), "vetra-comment-0000000001", R"({"topic":"reviews/1"})"},
      {left_.get(), "vetra-comment:count", "1"},
      {left_.get(), "vetra-attachment-0000000005",
       R"({"depotFile":")" + left_file + R"("})"},
      {left_.get(), "vetra-attachment:count", "5"},
      {left_.get(), "plain-l", "l"},
      {right_.get(), "vetra-review-fffffffd", R"({"changes":[2]})"},
      {right_.get(), "vetra-comment-0000000002", R"({"topic":"reviews/1"})"},
      {right_.get(), "vetra-activity-fffffffe", activity},
      {right_.get(), "vetra-attachment-0000000003",
       R"({"depotFile":")" + right_file + R"("})"},
      {right_.get(), "vetra-attachment:count", "3"},
      {right_.get(), "plain-r", "r"},
  };
  for (const auto &k : kKeys) {
    ASSERT_NO_FATAL_FAILURE(Key(k.root, k.name, k.value));
  }
  const std::vector<IndexEntry> kEntries = {
      {left_.get(), Hex("1"), "1301", "vetra-review-fffffffe"},
      {left_.get(), "w", "1900", "l"},
      {right_.get(), Hex("2"), "1301", "vetra-review-fffffffd"},
      {right_.get(), Hex("reviews/1"), "1102", "vetra-comment-0000000002"},
      {right_.get(), Hex("1"), "1003", "vetra-activity-fffffffe"},
      {right_.get(), Hex("t"), "1801", "vetra-testRun-0000000001"},
      {right_.get(), "w", "1900", "r"},
  };
  ASSERT_NO_FATAL_FAILURE(Entries(kEntries));
  // Each side's attachment, the right one in its changelist 2 beside a
  // file that is no attachment, and a have row of the right attachment.
  const struct {
    RootBuilder *root;
    std::string file, change;
  } kFiles[] = {{left_.get(), left_file, "1"},
                {right_.get(), right_file, "2"},
                {right_.get(), "//depot/r/f", "2"}};
  for (const auto &f : kFiles) {
    ASSERT_TRUE(f.root->Put("db.rev", {{"REdfile", f.file},
                                       {"RErev", "1"},
                                       {"REchange", f.change},
                                       {"REafile", f.file},
                                       {"REarev", "1.1"},
                                       {"REatype", "0"}}));
    ASSERT_TRUE(f.root->Put("db.revcx", {{"RXchange", f.change},
                                         {"RXdfile", f.file},
                                         {"RXrev", "1"}}));
  }
  ASSERT_TRUE(right_->Put("db.have", {{"HAcfile", "//rws/a"},
                                      {"HAdfile", right_file},
                                      {"HArev", "1"}}));
  for (const std::string &file : {left_file, right_file}) {
    RootBuilder *root = file == left_file ? left_.get() : right_.get();
    WriteFile(root->Dir() + "/.vetra/attachments/" +
                  file.substr(kDepot.size()) + ",v",
              ArchiveBytes(file));
  }

  struct Case {
    const char *mode;
    const char *side;        // whose data is left out
    RootBuilder *left_out;   // that side's root
    std::map<std::string, int> rejected;
    std::string kept_archive;  // the taken side's archive in the output
  };
  const Case kCases[] = {
      {"-sl", "right", right_.get(),
       {{"db.nameval", 5}, {"db.ixtext", 4}, {"db.rev", 1}, {"db.revcx", 1},
        {"db.have", 1}},
       "0000000005-l.txt,v"},
      // The right attachment takes number 8, past the left one's 5.
      {"-sr", "left", left_.get(),
       {{"db.nameval", 5}, {"db.ixtext", 1}, {"db.rev", 1}, {"db.revcx", 1}},
       "0000000008-r.txt,v"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    const std::string sources[] = {DumpOf(*left_), DumpOf(*right_)};
    const Merged m =
        Merge({"-t", "offset", "-o", "1000", c.mode, "-S", "none", "-v", "1"});
    ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
    ExpectRowsAddUp(sources[0], sources[1], m.out, m.rejects);
    EXPECT_EQ(e2e::RowsPerTable(m.rejects), c.rejected) << m.rejects;
    int total = 0;
    for (const auto &[table, n] : c.rejected) total += n;
    EXPECT_NE(m.run.out.find("\t" + std::to_string(total) +
                             " row(s) of Vetra data of the " + c.side +
                             " side were not merged and were written to "
                             "rejects.jnl.\n"),
              std::string::npos)
        << m.run.out;
    // The rejected rows are the left-out side's, as its source holds them.
    const std::string &source = sources[c.left_out == left_.get() ? 0 : 1];
    std::istringstream lines(m.rejects);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, 5, "@pv@ ") != 0) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_NE(source.find(line + "\n"), std::string::npos) << line;
    }
    // Nothing of the left-out side's code-review data is in the output.
    for (const auto &k : kKeys) {
      if (k.root != c.left_out || k.name.compare(0, 6, "vetra-") != 0) {
        continue;
      }
      EXPECT_EQ(m.out.find("@" + k.name + "@ @" + k.value + "@"),
                std::string::npos)
          << k.name;
    }
    for (const char *plain : {"@plain-l@ @l@", "@plain-r@ @r@"}) {
      EXPECT_NE(m.out.find(plain), std::string::npos) << plain;
    }
    EXPECT_NE(m.out.find("@db.rev@ @//depot/r/f@ 1 0 0 1002 "),
              std::string::npos)
        << m.out;
    std::set<std::string> archives = e2e::Listing(out_->Dir() +
                                                  "/.vetra/attachments");
    EXPECT_EQ(archives, std::set<std::string>{c.kept_archive});
  }
}

// Under -o 0 a right job that meets a left one of its name is rejected; a
// right comment or activity whose topic names it, and their index entries,
// go with it instead of joining the left job.
TEST_F(RejectedOwnerTest, RecordsOnARejectedJobGoWithIt) {
  ASSERT_NO_FATAL_FAILURE(PutJobsWithComments());
  ASSERT_NO_FATAL_FAILURE(Key(
      right_.get(), "vetra-activity-fffffffe",
      R"({"description":"","streams":["jobs-job000001"],"target":"",)"
      R"("topic":""})"));
  // Counters on the right alone: no right row replaces a left one.
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-activity:count", "1"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-comment:count", "2"));
  // A right comment on a review of no rejected changelist stays (both
  // sides' changelist 1 meet, and the right one is rejected).
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-comment-0000000002",
                              R"({"body":"k","topic":"reviews/5"})"));

  const std::string sources[] = {DumpOf(*left_), DumpOf(*right_)};
  const Merged m =
      Merge({"-t", "offset", "-o", "0", "-sb", "-S", "none", "-v", "1"});
  ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
  ExpectRowsAddUp(sources[0], sources[1], m.out, m.rejects);
  EXPECT_EQ(e2e::RowsPerTable(m.rejects),
            (std::map<std::string, int>{{"db.change", 1},
                                        {"db.job", 1},
                                        {"db.nameval", 2},
                                        {"db.ixtext", 1}}))
      << m.rejects;
  for (const char *row :
       {"@vetra-comment-0000000001@ @{\"body\":\"r\",\"topic\":\"jobs/job000001\"}@",
        "@vetra-activity-fffffffe@ @{\"description\":\"\",\"streams\":"
        "[\"jobs-job000001\"]"}) {
    EXPECT_NE(m.rejects.find(row), std::string::npos) << row << "\n"
                                                       << m.rejects;
  }
  EXPECT_NE(m.rejects.find("@" + Hex("jobs/job000001") +
                           "@ 1102 @vetra-comment-0000000001@"),
            std::string::npos)
      << m.rejects;
  // The left job keeps its own comment; the right one on a review stays.
  EXPECT_EQ(m.out.find("\"body\":\"r\""), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("\"body\":\"l\""), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("\"body\":\"k\""), std::string::npos) << m.out;
  for (const char *table : {"db.nameval", "db.ixtext"}) {
    EXPECT_NE(m.run.out.find("\tA " + std::string(table) + " row of database " +
                             right_->Dir() +
                             " belongs to job job000001, which was rejected. "
                             "Rejecting.\n"),
              std::string::npos)
        << table << "\n"
        << m.run.out;
  }
}

// A right job whose name is not "job" and digits keeps it in the merge, so
// when a left job has that name (under the case mode) the right job goes to
// rejects.jnl whole. Its comments, activity and index entries go with it:
// written, they would name the left job.
struct MetJobCase {
  const char *left, *right;  // the two jobs' names
};
void PrintTo(const MetJobCase &c, std::ostream *os) {
  *os << c.left << " / " << c.right;
}

class JobNameTopicTest : public RejectedOwnerTest,
                         public ::testing::WithParamInterface<MetJobCase> {};

TEST_P(JobNameTopicTest, RecordsOnAJobThatMetALeftJobsNameGoWithIt) {
  const MetJobCase &c = GetParam();
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const bool right = root == right_.get();
    const std::string job = right ? c.right : c.left;
    const std::string side = right ? "r" : "l";
    ASSERT_TRUE(root->Put("db.job", {{"JOjob", job}, {"JOdesc", side}}));
    ASSERT_NO_FATAL_FAILURE(
        Key(root, "vetra-comment-0000000001",
            R"({"body":")" + side + R"(","topic":"jobs/)" + job + R"("})"));
    ASSERT_NO_FATAL_FAILURE(Entry(
        {root, Hex("jobs/" + job), "1102", "vetra-comment-0000000001"}));
  }
  ASSERT_NO_FATAL_FAILURE(Key(
      right_.get(), "vetra-activity-fffffffe",
      R"({"description":"","streams":["jobs-)" + std::string(c.right) +
          R"("],"target":"","topic":""})"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-activity:count", "1"));
  ASSERT_NO_FATAL_FAILURE(Key(right_.get(), "vetra-comment:count", "1"));

  const std::string sources[] = {DumpOf(*left_), DumpOf(*right_)};
  const Merged m =
      Merge({"-t", "offset", "-o", "1000", "-sb", "-S", "none", "-v", "1"});
  ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
  ExpectRowsAddUp(sources[0], sources[1], m.out, m.rejects);
  EXPECT_EQ(e2e::RowsPerTable(m.rejects),
            (std::map<std::string, int>{
                {"db.job", 1}, {"db.nameval", 2}, {"db.ixtext", 1}}))
      << m.rejects;
  EXPECT_NE(m.rejects.find("@" + Hex("jobs/" + std::string(c.right)) +
                           "@ 1102 @vetra-comment-0000000001@"),
            std::string::npos)
      << m.rejects;
  EXPECT_EQ(m.out.find("\"body\":\"r\""), std::string::npos) << m.out;
  EXPECT_EQ(m.out.find("jobs-" + std::string(c.right)), std::string::npos)
      << m.out;
  EXPECT_NE(m.out.find("\"body\":\"l\""), std::string::npos) << m.out;
  for (const char *table : {"db.nameval", "db.ixtext"}) {
    EXPECT_NE(m.run.out.find("\tA " + std::string(table) + " row of database " +
                             right_->Dir() + " belongs to job " + c.right +
                             ", which was rejected. Rejecting.\n"),
              std::string::npos)
        << table << "\n"
        << m.run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, JobNameTopicTest,
    ::testing::Values(MetJobCase{"fix-login2", "fix-login2"},
                      MetJobCase{"fix-login2", "FIX-LOGIN2"},
                      MetJobCase{"hotfix", "HotFix"}),
    [](const ::testing::TestParamInfo<MetJobCase> &info) {
      std::string name = info.param.right;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// -f takes out a client with its pending changelists, on either side: the
// code-review records naming one of them and their index entries go to
// rejects.jnl with it, as the sources hold them. Written, the right review
// would name a changelist the output lacks, and the left one the right
// changelist that takes its number. Here the right client ws meets the left
// one, and the left client lx meets a right depot. Under -sl the left
// side's data is taken as its source holds it, but what leaves still goes.
TEST_F(RejectedOwnerTest, RecordsOnABlastedClientsPendingChangeGoWithIt) {
  const std::string kClient = "99", kDepotDomain = "100";
  for (const auto &[root, name, type] :
       {std::tuple{left_.get(), "ws", kClient}, {right_.get(), "ws", kClient},
        {left_.get(), "lx", kClient}, {right_.get(), "lx", kDepotDomain}}) {
    ASSERT_TRUE(root->Put("db.domain", {{"DOname", name}, {"DOtype", type}}));
  }
  const struct {
    RootBuilder *root;
    const char *change, *client, *status;
  } kChanges[] = {{left_.get(), "1", "ws", "1"},
                  {left_.get(), "2", "lx", "0"},
                  {right_.get(), "1", "ws", "1"},
                  {right_.get(), "2", "ws", "0"}};
  for (const auto &c : kChanges) {
    ASSERT_TRUE(c.root->Put("db.change", {{"CHchange", c.change},
                                          {"CHkey", c.change},
                                          {"CHclient", c.client},
                                          {"CHstatus", c.status}}));
  }
  const std::pair<RootBuilder *, std::pair<std::string, std::string>> kKeys[] =
      {
          {left_.get(), {"vetra-review-fffffffe", R"({"changes":[1]})"}},
          {left_.get(), {"vetra-review-fffffffd", R"({"changes":[2]})"}},
          {right_.get(), {"vetra-review-fffffffe", R"({"changes":[1]})"}},
          {right_.get(), {"vetra-review-fffffffd", R"({"changes":[2]})"}},
          {right_.get(),
           {"vetra-comment-0000000001", R"({"topic":"reviews/2"})"}},
          {left_.get(),
           {"vetra-comment-0000000001", R"({"body":"l","topic":"reviews/2"})"}},
      };
  for (const auto &[root, key] : kKeys) {
    ASSERT_NO_FATAL_FAILURE(Key(root, key.first, key.second));
  }
  const std::vector<IndexEntry> kEntries = {
      {left_.get(), Hex("1"), "1301", "vetra-review-fffffffe"},
      {left_.get(), Hex("2"), "1301", "vetra-review-fffffffd"},
      {right_.get(), Hex("2"), "1301", "vetra-review-fffffffd"},
      {right_.get(), Hex("reviews/2"), "1102", "vetra-comment-0000000001"},
      {left_.get(), Hex("reviews/2"), "1102", "vetra-comment-0000000001"},
  };
  ASSERT_NO_FATAL_FAILURE(Entries(kEntries));
  const std::string left = DumpOf(*left_), right = DumpOf(*right_);
  const std::string kLeftKept =
      "@db.nameval@ @vetra-review-fffffffe@ @{\"changes\":[1]}@ ";
  const std::string kWsLine =
      "domain 'ws': kept left-side entity, blasted conflicting right-side "
      "domain of the same name; its rows went to rejects.jnl: ";
  const std::string kLxLine =
      "domain 'lx': kept right-side depot, blasted conflicting left-side "
      "domain of the same name; its rows went to rejects.jnl: ";
  const struct {
    const char *mode;
    Rows kept_records;
    std::map<std::string, int> rejected;
    std::string ws_counts, lx_counts;  // each client's force line
  } kModes[] = {
      {"-sb",
       {kLeftKept,
        "@db.nameval@ @vetra-review-fffffc16@ @{\"changes\":[1001]}@ "},
       {{"db.change", 2}, {"db.domain", 1}, {"db.nameval", 4}, {"db.ixtext", 4}},
       "2 of db.nameval, 1 of db.change, 2 of db.ixtext",
       "2 of db.nameval, 1 of db.change, 2 of db.ixtext"},
      // The right side's code-review data is not taken: it goes to
      // rejects.jnl whole, counted as such, not on the right client's line.
      {"-sl",
       {kLeftKept},
       {{"db.change", 2}, {"db.domain", 1}, {"db.nameval", 5}, {"db.ixtext", 4}},
       "1 of db.change",
       "2 of db.nameval, 1 of db.change, 2 of db.ixtext"},
  };
  for (const auto &c : kModes) {
    SCOPED_TRACE(c.mode);
    const Merged m = Merge(
        {"-t", "offset", "-o", "1000", "-f", c.mode, "-S", "none", "-v", "1"});
    ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
    EXPECT_EQ(Sorted(Dumped(m.out, "db.nameval")), Sorted(c.kept_records));
    EXPECT_EQ(Dumped(m.out, "db.ixtext"),
              (Rows{"@db.ixtext@ @" + Hex("1") +
                    "@ 1301 @vetra-review-fffffffe@ "}));
    EXPECT_EQ(e2e::RowsPerTable(m.rejects), c.rejected) << m.rejects;
    for (const std::string &row :
         Rows{"@db.nameval@ @vetra-review-fffffffd@ @{\"changes\":[2]}@",
              "@db.nameval@ @vetra-comment-0000000001@ "
              "@{\"topic\":\"reviews/2\"}@",
              "@db.nameval@ @vetra-comment-0000000001@ "
              "@{\"body\":\"l\",\"topic\":\"reviews/2\"}@",
              "@db.ixtext@ @" + Hex("2") + "@ 1301 @vetra-review-fffffffd@",
              "@db.ixtext@ @" + Hex("reviews/2") +
                  "@ 1102 @vetra-comment-0000000001@"}) {
      EXPECT_NE(m.rejects.find(row), std::string::npos) << row << "\n"
                                                        << m.rejects;
    }
    // Each client's force line counts the records and entries that went
    // with it, the index entries too, though their table is merged after
    // the domains.
    const std::string log =
        e2e::FileText(out_->Dir() + "/quillfuse-force.log");
    EXPECT_NE(log.find(kWsLine + c.ws_counts + "\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(kLxLine + c.lx_counts + "\r\n"), std::string::npos)
        << log;
    // The review tables add up; the right client's domain row, the same as
    // the left one's, is the one row of the merge not written.
    for (const std::string table : {"db.nameval", "db.ixtext", "db.change"}) {
      EXPECT_EQ(Dumped(left, table).size() + Dumped(right, table).size(),
                Dumped(m.out, table).size() + Dumped(m.rejects, table).size())
          << table;
    }
  }
}

// -sz drops the code-review records of both sides; their index entries
// (field codes 1001 to 1801) go with them, as they would name records the
// output lacks. A job's own index entries stay.
TEST_F(RejectedOwnerTest, UnderSzIndexEntriesGoWithTheirRecords) {
  for (RootBuilder *root : {left_.get(), right_.get()}) {
    const std::string side = root == left_.get() ? "l" : "r";
    ASSERT_NO_FATAL_FAILURE(Key(root, "vetra-review-fffffffd",
                                R"({"changes":[2],"side":")" + side + "\"}"));
    ASSERT_NO_FATAL_FAILURE(Key(root, "plain-" + side, side));
    ASSERT_NO_FATAL_FAILURE(Entries({
        {root, Hex("2"), "1301", "vetra-review-fffffffd"},
        {root, Hex("reviews/2"), "1102", "vetra-comment-0000000001"},
        {root, Hex("testrun-1"), "1801", "vetra-testRun-0000000001"},
    }));
  }
  ASSERT_TRUE(left_->Put("db.job", {{"JOjob", "job000001"}, {"JOdesc", "l"}}));
  ASSERT_NO_FATAL_FAILURE(Entry({left_.get(), "job000001", "101", "job000001"}));
  const Merged m = Merge({"-t", "offset", "-sz", "-S", "none", "-v", "1"});
  ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
  EXPECT_EQ(Sorted(Dumped(m.out, "db.nameval")),
            (Rows{"@db.nameval@ @plain-l@ @l@ ", "@db.nameval@ @plain-r@ @r@ "}));
  EXPECT_EQ(Sorted(Dumped(m.out, "db.ixtext")),
            (Rows{"@db.ixtext@ @job000001@ 101 @job000001@ "}));
  EXPECT_EQ(m.rejects, "");
}

// -jl or -jr leaves out the jobs of the other side (their own rows go to
// rejects.jnl, counted); a code-review record of that side on one of those
// jobs, and its index entry, go to rejects.jnl with it, counted: written, they
// would stand on the other side's job of that name, or name a job the output
// lacks.
TEST_F(RejectedOwnerTest, RecordsOnAJobOfTheSideNotTakenGoWithIt) {
  ASSERT_NO_FATAL_FAILURE(PutJobsWithComments());
  const std::string kLeftComment =
      R"(@vetra-comment-0000000001@ @{"body":"l","topic":"jobs/job000001"}@)";
  const std::string kRightComment =
      R"(@vetra-comment-0000000001@ @{"body":"r","topic":"jobs/job000001"}@)";
  const std::string kEntry =
      "@" + Hex("jobs/job000001") + "@ 1102 @vetra-comment-0000000001@";
  const struct {
    std::vector<std::string> options;
    std::map<std::string, int> rejected;
    std::string count;  // the closing count's side
    std::string gone, kept;  // the comment that left, and the one that stays
  } kCases[] = {
      // The right job stays job000001: the left comment would stand on it.
      {{"-o", "0", "-jr", "-sl"},
       {{"db.change", 1}, {"db.nameval", 2}, {"db.ixtext", 2}, {"db.job", 1}},
       "left",
       kLeftComment,
       ""},
      // The right job becomes job001001: the left comment would name a job
      // the output lacks.
      {{"-o", "1000", "-jr", "-sl"},
       {{"db.nameval", 2}, {"db.ixtext", 2}, {"db.job", 1}},
       "left",
       kLeftComment,
       ""},
      {{"-o", "0", "-jl", "-sb"},
       {{"db.change", 1}, {"db.nameval", 1}, {"db.ixtext", 1}, {"db.job", 1}},
       "right",
       kRightComment,
       kLeftComment},
  };
  for (const auto &c : kCases) {
    std::vector<std::string> options = {"-t", "offset"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    options.insert(options.end(), {"-S", "none", "-v", "1"});
    SCOPED_TRACE(testing::PrintToString(options));
    const Merged m = Merge(options);
    ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
    EXPECT_EQ(e2e::RowsPerTable(m.rejects), c.rejected) << m.rejects;
    EXPECT_NE(m.rejects.find("@db.nameval@ " + c.gone), std::string::npos)
        << m.rejects;
    EXPECT_NE(m.rejects.find("@db.ixtext@ " + kEntry), std::string::npos)
        << m.rejects;
    EXPECT_EQ(m.out.find(c.gone), std::string::npos) << m.out;
    if (!c.kept.empty()) {
      EXPECT_NE(m.out.find(c.kept), std::string::npos) << m.out;
      EXPECT_NE(m.out.find("@db.ixtext@ " + kEntry), std::string::npos)
          << m.out;
    } else {
      EXPECT_EQ(Dumped(m.out, "db.ixtext"), Rows{}) << m.out;
    }
    // The job itself goes to rejects.jnl too, with its own count.
    EXPECT_NE(m.run.out.find("1 row(s) of job data of the " + c.count +
                             " side were not merged and were written to "
                             "rejects.jnl.\n"),
              std::string::npos)
        << m.run.out;
    EXPECT_NE(m.run.out.find("2 row(s) of Vetra data of the " + c.count +
                             " side name jobs of that side the merge does "
                             "not take and were written to rejects.jnl.\n"),
              std::string::npos)
        << m.run.out;
  }
}

// The job map renumbers only names of "job" and six digits; a comment's
// topic and its index entry follow the job as the map names it: a name the
// map keeps stays, a renumbered one moves, and record and entry agree.
TEST_F(RejectedOwnerTest, JobTopicsFollowTheJobMap) {
  const struct {
    const char *job, *comment, *now;
  } kJobs[] = {{"job0000123", "0000000001", "job0000123"},
               {"job12", "0000000002", "job12"},
               {"job000007", "0000000003", "job000047"}};
  ASSERT_NO_FATAL_FAILURE(Counter(right_.get(), "job", "7"));
  ASSERT_NO_FATAL_FAILURE(
      Key(left_.get(), "vetra-review-fffffffe", R"({"changes":[1]})"));
  for (const auto &j : kJobs) {
    ASSERT_TRUE(right_->Put("db.job", {{"JOjob", j.job}, {"JOdesc", "r"}}));
    const std::string key = "vetra-comment-" + std::string(j.comment);
    ASSERT_NO_FATAL_FAILURE(Key(right_.get(), key,
                                R"({"topic":"jobs/)" + std::string(j.job) +
                                    R"("})"));
    ASSERT_NO_FATAL_FAILURE(
        Entry({right_.get(), Hex("jobs/" + std::string(j.job)), "1102", key}));
  }
  const Merged m =
      Merge({"-t", "offset", "-o", "40", "-sb", "-S", "none", "-v", "1"});
  ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
  EXPECT_EQ(m.rejects, "");
  for (const auto &j : kJobs) {
    SCOPED_TRACE(j.job);
    const std::string key = "vetra-comment-" + std::string(j.comment);
    EXPECT_NE(m.out.find("@db.job@ @" + std::string(j.now) + "@"),
              std::string::npos)
        << m.out;
    // Relocated, the record spells its empty attachment list.
    EXPECT_NE(m.out.find("@db.nameval@ @" + key +
                         R"(@ @{"attachments":null,"topic":"jobs/)" + j.now +
                         "\"}@"),
              std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find("@db.ixtext@ @" + Hex("jobs/" + std::string(j.now)) +
                         "@ 1102 @" + key + "@"),
              std::string::npos)
        << m.out;
  }
}

}  // namespace
