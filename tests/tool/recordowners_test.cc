// The owners of right code-review records and index entries under -o 0:
// which records and entries name a rejected changelist, whether by a
// number their kind moves with changelists, by an attachment whose
// revision lies in one, or (entries) by a record that went with one; and
// which name a rejected job by a job topic.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/rejectedentities.h"
#include "tool/review/vetramerger.h"

namespace recordowners_test {

constexpr char kDepot[] = "//.vetra/attachments/";

// A silent code-review merger over a merge whose right changelist 7 and
// job job000007 are rejected, with right attachment 12 in changelist 7 and
// attachment 13 in kept changelist 8; every offset but the comment's is 0,
// as under -o 0.
struct Rig {
  explicit Rig(bool relocate) {
    rejected.AddChange(7);
    rejected.AddJob(StrPtr("job000007"), RejectedEntities::JobMeeting());
    rejected.AddLeavingJob("fix-login");
    m.statistics = true;
    m.relocate = relocate;
    m.print_mask = 0;
    m.initMerger();
    m.noteStatistic(StrPtr("comment_count"), 100, 0);
    m.SetRejected(&rejected);
    for (const auto &[file, change] :
         {std::pair{"0000000012-a.png", 7}, {"0000000013-b.png", 8}}) {
      const std::string path = kDepot + std::string(file);
      m.noteAttachmentChange(StrPtr(path.c_str()), change);
    }
    m.computeOffsets();
    m.SetOffsets(0, 0);
  }

  // The rejected changelist that a right record of key and value belongs
  // to, 0 for none.
  int64_t KeyOwner(const std::string &key, const std::string &value,
                   bool right = true) {
    std::string k = key, v = value;
    HandleReviewKey(&m, &k, &v, right);
    return Owner();
  }

  // The rejected changelist the record or entry just handled belongs to,
  // 0 for none; a rejected job it belongs to goes to job.
  int64_t Owner() {
    RejectedReference owner;
    job.clear();
    if (!m.rejectedOwner(&owner)) return 0;
    if (owner.kind == RejectedReference::kJob) {
      job.assign(owner.job.Text(), owner.job.Length());
      return 0;
    }
    EXPECT_EQ(owner.kind, RejectedReference::kChange);
    return owner.number;
  }

  int64_t EntryOwner(const std::string &word, int32_t id,
                     const std::string &value) {
    StrBuf w(StrPtr(word.data(), static_cast<uint32_t>(word.size())));
    StrBuf v(StrPtr(value.data(), static_cast<uint32_t>(value.size())));
    Error e;
    m.handleIndexEntry(&w, id, &v, true, &e);
    EXPECT_FALSE(e.Failed()) << word;
    return Owner();
  }

  RejectedEntities rejected;
  VetraMerger m;
  std::string job;  // the rejected job of the last owner asked for
};

using testkit::Hex;

const std::string kActivity =
    R"("description":"","streams":[],"target":"","topic":"")";

TEST(RecordOwnersTest, RightRecordsNamingARejectedChangelistBelongToIt) {
  struct Case {
    const char *what;
    std::string key, value;
    int64_t owner;  // 0: none
  };
  const Case kCases[] = {
      {"review 7 itself", "vetra-review-fffffff8", "{}", 7},
      {"review 8 of changelist 7", "vetra-review-fffffff7",
       R"({"changes":[7]})", 7},
      {"review 8 of changelist 8", "vetra-review-fffffff7",
       R"({"changes":[8]})", 0},
      {"a version of review 8", "vetra-review-fffffff7",
       R"({"versions":[{"change":7}]})", 7},
      {"file info of review 7", "vetra-fileInfo-7-abc", "{}", 7},
      {"comment on review 7", "vetra-comment-0000000001",
       R"({"context":{"review":7}})", 7},
      {"comment by topic", "vetra-comment-0000000001",
       R"({"topic":"reviews/7"})", 7},
      {"comment on review 8", "vetra-comment-0000000001",
       R"({"context":{"review":8},"topic":"reviews/8"})", 0},
      {"activity on changelist 7", "vetra-activity-fffffffe",
       "{\"change\":7," + kActivity + "}", 7},
      {"activity linking review 7", "vetra-activity-fffffffe",
       R"({"link":[0,{"review":7}],)" + kActivity + "}", 7},
      {"activity by target", "vetra-activity-fffffffe",
       R"({"description":"","streams":[],"target":"review 7","topic":""})", 7},
      {"activity by stream topic", "vetra-activity-fffffffe",
       R"({"description":"","streams":["reviews/7"],"target":"","topic":""})",
       7},
      {"activity naming attachment 12", "vetra-activity-fffffffe",
       R"({"description":"added )" + std::string(kDepot) +
           R"(0000000012-a.png","streams":[],"target":"","topic":""})",
       7},
      {"activity on changelist 8", "vetra-activity-fffffffe",
       "{\"change\":8," + kActivity + "}", 0},
      {"test run of changelist 7", "vetra-testRun-0000000001",
       R"({"change":7})", 7},
      {"summary of review 7", "vetra-ai-review-summary-0000000001",
       R"({"7":{}})", 7},
      {"linkage of review 7", "vetra-jiraLinkage-0000000001",
       R"({"title":"Review 7 fixes"})", 7},
      {"project in review 7", "vetra-project-p", R"({"context":{"review":7}})",
       7},
      {"user with a comment on review 7", "vetra-user-u",
       R"({"delayedComments":{"reviews/7":1}})", 7},
      {"attachment 12", "vetra-attachment-0000000012",
       R"({"depotFile":")" + std::string(kDepot) + R"(0000000012-a.png"})", 7},
      {"attachment 13", "vetra-attachment-0000000013",
       R"({"depotFile":")" + std::string(kDepot) + R"(0000000013-b.png"})", 0},
      // Numbers of other kinds are not changelists.
      {"workflow 7", "vetra-workflow-fffffff8", "{}", 0},
      {"short link 7", "vetra-shortLink-0000000007", "{}", 0},
      {"comment 7", "vetra-comment-0000000007", "{}", 0},
      {"a counter", "vetra-comment:count", "7", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Rig rig(true);
    EXPECT_EQ(rig.KeyOwner(c.key, c.value), c.owner);
    // A left record is never rejected.
    EXPECT_EQ(rig.KeyOwner(c.key, c.value, false), 0);
  }
  // -sl renumbers no record, but what its key names and the attachment
  // files that its records follow still tell their owners.
  for (const Case &c : kCases) {
    const std::string what(c.what);
    if (what != "review 7 itself" && what != "file info of review 7" &&
        what.find("attachment") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE(what + " (-sl)");
    Rig rig(false);
    EXPECT_EQ(rig.KeyOwner(c.key, c.value), c.owner);
  }
}

TEST(RecordOwnersTest, IndexEntriesFollowTheirChangelistsAndRecords) {
  Rig rig(true);
  // Comment 1 goes with review 7; comment 2 stays.
  ASSERT_EQ(
      rig.KeyOwner("vetra-comment-0000000001", R"({"context":{"review":7}})"),
      7);
  ASSERT_EQ(
      rig.KeyOwner("vetra-comment-0000000002", R"({"context":{"review":8}})"),
      0);
  struct Case {
    std::string word;
    int32_t id;
    std::string value;
    int64_t owner;
  };
  const Case kCases[] = {
      {Hex("reviews/8"), 1102, "vetra-comment-0000000001", 7},
      {Hex("reviews/8"), 1102, "vetra-comment-0000000002", 0},
      {Hex("reviews/7"), 1102, "vetra-comment-0000000002", 7},
      {Hex("7"), 1301, "vetra-review-fffffff7", 7},
      {Hex("8"), 1301, "vetra-review-fffffff7", 0},
      {Hex("8"), 1301, "vetra-review-fffffff8", 7},
      {Hex("8"), 1003, "vetra-activity-fffffffe", 0},
      {Hex("7"), 1003, "vetra-activity-fffffffe", 7},
      {Hex("reviews/7"), 1101, Hex("reviews/7") + "-1-2", 7},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.word + " " + c.value);
    EXPECT_EQ(rig.EntryOwner(c.word, c.id, c.value), c.owner);
  }
}

TEST(RecordOwnersTest, RecordsAndEntriesNamingARejectedJobBelongToIt) {
  Rig rig(true);
  struct Case {
    const char *what;
    std::string key, value;
    const char *job;  // "": none
  };
  const Case kCases[] = {
      {"comment on job 7", "vetra-comment-0000000001",
       R"({"topic":"jobs/job000007"})", "job000007"},
      {"comment on job 8", "vetra-comment-0000000002",
       R"({"topic":"jobs/job000008"})", ""},
      {"activity by stream", "vetra-activity-fffffffe",
       R"({"description":"","streams":["jobs-job000007"],"target":"",)"
       R"("topic":""})",
       "job000007"},
      {"activity by topic", "vetra-activity-fffffffd",
       R"({"description":"","streams":[],"target":"",)"
       R"("topic":"jobs job000007"})",
       "job000007"},
      {"summary on job 7", "vetra-ai-review-summary-0000000001",
       R"({"8":{},"topic":"jobs/job000007"})", "job000007"},
      // Job 7 is not job000007.
      {"comment on jobs-7", "vetra-comment-0000000003", R"({"topic":"jobs-7"})",
       ""},
      // A job whose name the merge keeps leaves when a left job has it,
      // under the case mode; the topic holds it, digits or none.
      {"comment on a job of another name", "vetra-comment-0000000004",
       R"({"topic":"jobs/FIX-LOGIN"})", "FIX-LOGIN"},
      {"activity by stream of another name", "vetra-activity-fffffffc",
       R"({"description":"","streams":["jobs-fix-login"],"target":"",)"
       R"("topic":""})",
       "fix-login"},
      {"comment on a job that stays", "vetra-comment-0000000005",
       R"({"topic":"jobs/fix-login2"})", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rig.KeyOwner(c.key, c.value), 0);
    EXPECT_EQ(rig.job, c.job);
    // A left record is never rejected.
    EXPECT_EQ(rig.KeyOwner(c.key, c.value, false), 0);
    EXPECT_EQ(rig.job, "");
  }
  // The entries of comment 1 follow it; a topic word names its job itself.
  const struct {
    std::string word;
    std::string value;
    const char *job;
  } kEntries[] = {
      {Hex("jobs/job000008"), "vetra-comment-0000000001", "job000007"},
      {Hex("jobs/job000007"), "vetra-comment-0000000009", "job000007"},
      {Hex("jobs/job000008"), "vetra-comment-0000000002", ""},
      {Hex("jobs/Fix-Login"), "vetra-comment-0000000008", "Fix-Login"},
  };
  for (const auto &entry : kEntries) {
    SCOPED_TRACE(entry.word + " " + entry.value);
    EXPECT_EQ(rig.EntryOwner(entry.word, 1102, entry.value), 0);
    EXPECT_EQ(rig.job, entry.job);
  }
}

// -jl or -jr leaves out one side's jobs: that side's records and entries on
// one of them belong to it, whether the side's records are relocated
// (right) or only walked (left); the other side's never do.
TEST(RecordOwnersTest, RecordsAndEntriesOnAJobOfTheSideNotTakenBelongToIt) {
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "right jobs left out" : "left jobs left out");
    RejectedEntities rejected;
    rejected.AddUntakenJob(right ? 1 : 0, "job000001");
    rejected.AddUntakenJob(right ? 1 : 0, "fix-login");
    VetraMerger m;
    m.relocate = true;
    m.print_mask = 0;
    m.initMerger();
    m.SetRejected(&rejected);
    m.computeOffsets();
    m.SetOffsets(1000, 1000);
    auto owner = [&]() {
      RejectedReference found;
      if (!m.rejectedOwner(&found)) return std::string();
      EXPECT_EQ(found.kind, RejectedReference::kUntakenJob);
      return std::string(found.job.Text(), found.job.Length());
    };
    const struct {
      const char *key, *value, *job;  // job "": none
    } kCases[] = {
        {"vetra-comment-0000000001", R"({"topic":"jobs/job000001"})",
         "job000001"},
        {"vetra-activity-fffffffe",
         R"({"description":"","streams":["jobs-fix-login"],"target":"",)"
         R"("topic":""})",
         "fix-login"},
        {"vetra-comment-0000000002", R"({"topic":"jobs/job000002"})", ""},
        {"vetra-comment-0000000003", R"({"topic":"reviews/5"})", ""},
    };
    for (const auto &c : kCases) {
      SCOPED_TRACE(c.key);
      for (const bool side : {false, true}) {
        std::string key = c.key, value = c.value;
        HandleReviewKey(&m, &key, &value, side);
        EXPECT_EQ(owner(), side == right ? c.job : "");
      }
    }
    // An entry follows its record, or names the job by its topic word.
    const struct {
      std::string word, value;
      const char *job;
    } kEntries[] = {
        {Hex("reviews/5"), "vetra-comment-0000000001", "job000001"},
        {Hex("jobs/job000001"), "vetra-comment-0000000009", "job000001"},
        {Hex("jobs/job000002"), "vetra-comment-0000000002", ""},
    };
    for (const auto &entry : kEntries) {
      SCOPED_TRACE(entry.word + " " + entry.value);
      StrBuf w(StrPtr(entry.word.c_str())), v(StrPtr(entry.value.c_str()));
      Error e;
      m.handleIndexEntry(&w, 1102, &v, right, &e);
      EXPECT_FALSE(e.Failed());
      EXPECT_EQ(owner(), entry.job);
    }
  }
}

}  // namespace recordowners_test
