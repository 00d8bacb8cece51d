// Links in the output root: a root that holds a symbolic link anywhere is
// refused before anything is written, naming the link, so that neither the
// summary changelist's archive, nor the code-review attachments, nor the
// force log is written where a link leads; a FIFO where the run writes a
// file never holds the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/treecontents.h"

namespace outputlinks_test {

namespace fs = std::filesystem;
using e2e::Dump;

constexpr char kVictimText[] = "the user's own\n";

void WriteFile(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class OutputLinksTest : public e2e::MergeRootsTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(run_dir_.path().empty());
    out_dir_ = run_dir_.path() + "/out";
    outside_ = run_dir_.path() + "/outside";
    victim_ = run_dir_.path() + "/victim";
  }

  // Sources with a change each. With review the right one has a
  // code-review attachment with its archive; with clash both have a key
  // "x", which only -f merges.
  void NewSources(bool review, bool clash) {
    ASSERT_NO_FATAL_FAILURE(MergeRootsTest::NewSources());
    for (RootBuilder *root : {left_.get(), right_.get()}) {
      const bool left = root == left_.get();
      ASSERT_NO_FATAL_FAILURE(Counter(root, "upgrade", "60"));
      ASSERT_NO_FATAL_FAILURE(Counter(root, "change", "1"));
      ASSERT_TRUE(root->Put(
          "db.change", {{"CHchange", "1"}, {"CHkey", "1"}, {"CHdate", "100"}}));
      if (clash) {
        ASSERT_TRUE(root->Put(
            "db.nameval", {{"COname", "x"}, {"COvalue", left ? "l" : "r"}}));
      }
    }
    if (!review) return;
    ASSERT_TRUE(left_->Put("db.nameval", {{"COname", "vetra-attachment:count"},
                                          {"COvalue", "40"}}));
    ASSERT_TRUE(right_->Put("db.nameval", {{"COname", "vetra-attachment:count"},
                                           {"COvalue", "3"}}));
    const std::string file = "//.vetra/attachments/0000000012-a.png";
    ASSERT_TRUE(right_->Put("db.rev", {{"REdfile", file},
                                       {"RErev", "1"},
                                       {"REchange", "1"},
                                       {"REafile", file},
                                       {"REarev", "1.1"},
                                       {"REatype", "0"}}));
    WriteFile(right_->Dir() + "/.vetra/attachments/0000000012-a.png,v",
              "head 1.1;\n");
  }

  e2e::TempDir run_dir_;
  std::string out_dir_;
  std::string outside_;
  std::string victim_;
};

TEST_F(OutputLinksTest,
       AnOutputRootHoldingALinkIsRefusedAndNothingOutsideChanges) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string link;    // in the output root
    std::string target;  // the link's text
  };
  const std::vector<std::string> review = {"-t",  "offset", "-o",  "1000",
                                           "-sb", "-S",     "none"};
  const Case kCases[] = {
      {"the summary archive's depot", {"-t", "merge"}, "depot", "../outside"},
      {"the code-review data", review, ".vetra", "../outside"},
      {"an attachment's archive", review,
       ".vetra/attachments/0000000052-a.png,v", "../../../victim"},
      {"the force log",
       {"-t", "merge", "-f"},
       "quillfuse-force.log",
       "../victim"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto given = [&](const char *option) {
      return std::find(c.options.begin(), c.options.end(), option) !=
             c.options.end();
    };
    ASSERT_NO_FATAL_FAILURE(NewSources(given("-sb"), given("-f")));
    fs::remove_all(out_dir_);
    fs::remove_all(outside_);
    fs::create_directories(outside_ + "/attachments");
    std::ofstream(outside_ + "/notes.txt") << kVictimText;
    std::ofstream(victim_) << kVictimText;
    const fs::path link = fs::path(out_dir_) / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.target, link);
    const std::string sources[] = {Dump(left_->Dir()), Dump(right_->Dir())};
    const std::set<std::string> before[] = {
        testkit::TreeContents(out_dir_, false),
        testkit::TreeContents(outside_)};

    const e2e::ProgramResult r = e2e::RunMergeIn(
        run_dir_.path(), c.options, left_->Dir(), right_->Dir(), out_dir_);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "quillfuse error:\n\tOutput path " + out_dir_ +
                         " holds the symbolic link " + c.link +
                         ": an output root must hold no links.\n");
    EXPECT_EQ(testkit::TreeContents(out_dir_, false), before[0]);
    EXPECT_EQ(testkit::TreeContents(outside_), before[1]);
    EXPECT_EQ(e2e::FileText(victim_), kVictimText);
    EXPECT_EQ(Dump(left_->Dir()), sources[0]);
    EXPECT_EQ(Dump(right_->Dir()), sources[1]);

    // Without the link the same run goes through, writing where the link
    // would have led it.
    fs::remove_all(out_dir_);
    fs::create_directory(out_dir_);
    const e2e::ProgramResult plain = e2e::RunMergeIn(
        run_dir_.path(), c.options, left_->Dir(), right_->Dir(), out_dir_);
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_TRUE(fs::exists(fs::path(out_dir_) / c.link)) << plain.out;
  }
}

// An entry that is no plain file where the run writes a file of its own (a
// FIFO at the force log's name, or at an attachment archive's) never holds
// the run: the file is refused, naming it, as a link there is, and the run
// goes on without it, as after any failure to write it. Nothing outside the
// output root changes.
TEST_F(OutputLinksTest, AFifoWhereTheRunWritesAFileNeverHoldsIt) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string entry;  // in the output root
    std::string said;   // what the run's output says of it
  };
  const Case kCases[] = {
      {"the force log",
       {"-t", "merge", "-f"},
       "quillfuse-force.log",
       "/quillfuse-force.log: Invalid argument"},
      {"an attachment's archive",
       {"-t", "offset", "-o", "1000", "-sb", "-S", "none"},
       ".vetra/attachments/0000000052-a.png,v",
       " to " + out_dir_ + "/.vetra/attachments/0000000052-a.png,v\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const bool review = c.options.size() > 3;
    ASSERT_NO_FATAL_FAILURE(NewSources(review, !review));
    fs::remove_all(out_dir_);
    fs::remove_all(outside_);
    fs::create_directories(outside_);
    std::ofstream(outside_ + "/notes.txt") << kVictimText;
    const std::string fifo = out_dir_ + "/" + c.entry;
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::set<std::string> around = testkit::TreeContents(outside_);

    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "-y");
    args.insert(args.end(), {left_->Dir(), right_->Dir(), out_dir_});
    e2e::RunConditions watched;
    watched.seconds = 120;
    const e2e::ProgramResult r =
        e2e::RunProgramUnder(run_dir_.path(), QF_QUILLFUSE, args, watched);
    ASSERT_EQ(r.failure, "");
    ASSERT_EQ(r.signal, 0) << "held by the FIFO: " << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(fs::exists(out_dir_ + "/quillfuse.lock"));
    EXPECT_EQ(testkit::TreeContents(outside_), around);
  }
}

}  // namespace outputlinks_test
