/*
 * Tests DmxSpec, which builds a spec type's form from db.bodtext rows stored under the type's
 * name. In the cases shown, attr 0 holds the spec record, 2 the tag-to-code map, 4 a per-type
 * counter and 5 extra pairs, and a globalMaxFieldCode row uses attr 3. The constructor merges the
 * stored record with the type's built-in defaults, gives fields written "code:NNN" a code of their
 * own, and writes the records back unless the replica option is set. SpecRootTest supplies
 * FreshRoot, InRoot, which runs a lambda against a data manager, and Dump. Comparing Dump before
 * and after shows which paths leave the root unwritten.
 */
#include "server/dmxspec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "schema/tablelist.h"
#include "server/spectype.h"
#include "tests/server/specroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Index 11 is the job type, as the letter test in EveryTypeValidatesItsDefaults also checks.
const char *JobDescriptor() { return SpecTypeByIndex(11, nullptr)->descriptor; }

class DmxSpecTest : public SpecRootTest {
 protected:
  void PutBodText(const std::string &key, int attr, const std::string &text) {
    ASSERT_TRUE(root_->Put(
        "db.bodtext",
        {{"BTkey", key}, {"BTattr", std::to_string(attr)}, {"BTtext", text}}));
  }
  // A fresh root holding stored as the job's spec record (nothing when
  // empty); returns its dump.
  std::string FreshJobRoot(const std::string &stored) {
    FreshRoot();
    if (!stored.empty()) PutBodText("job", 0, stored);
    // The dump is taken after the put, so a later comparison catches only what DmxSpec itself
    // changed.
    return Dump();
  }
  // Rows come back as "key attr text" strings in the order the table returns them.
  std::vector<std::string> BodText() {
    std::vector<std::string> rows;
    EXPECT_TRUE(
        root_->Rows("db.bodtext", {"BTkey", "BTattr", "BTtext"}, &rows));
    return rows;
  }
};

// The merge's reading of a root's jobspec, while the merge holds every
// table of the root for reading.
TEST_F(DmxSpecTest, TheMergeReadsTheJobspecUnderItsReadLocks) {
  // The added field already has a code, so nothing needs assigning and nothing is written. That
  // lets the lambda below run under read locks only.
  const std::string stored = std::string(JobDescriptor()) +
                             "Severity;code:106;type:select;val:A/B/C;;";
  struct Case {
    const char *name;
    std::string stored;  // empty: no row
    std::string record;
    bool differs;
  };
  const Case kCases[] = {
      {"no rows", "", JobDescriptor(), false},
      {"a stored jobspec", stored, stored, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = FreshJobRoot(c.stored);
    InRoot([&](DataManager *dm) {
      // Every table is held for reading before the spec is built. The spec must load without
      // taking write locks, and Dump must show no change afterwards.
      DbTableLocker held(dm->TableSet());
      for (int i = 0; i < kDbTableCount; ++i) held.GetDb(i, DbTable::kRead);
      Error e;
      ASSERT_TRUE(held.LockAll(&e)) << Text(e);

      const SpecTypeEntry *job = SpecTypeByIndex(11, &e);
      DmxSpec spec(dm, StrPtr(job->name), StrPtr(job->descriptor), StrPtr(),
                   &e);
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(c.record, Str(spec.SpecRecord()));
      // With no stored row the record is the built-in descriptor and does not differ. A stored
      // record with an extra field does differ.
      EXPECT_EQ(c.differs, spec.Differs());
      EXPECT_EQ(0, spec.MergeCount());
    });
    EXPECT_EQ(before, Dump());
  }
}

TEST_F(DmxSpecTest, AMissingBuiltinFieldIsReported) {
  const std::string job = JobDescriptor();
  struct Case {
    const char *name;
    std::string stored;
    const char *error;
  };
  // Job is required and its absence is an error. Dropping Status gives no error, so not every
  // default field is required.
  const Case kCases[] = {
      {"without Job", job.substr(job.find("Status;")),
       "Spec is missing builtin field: 'Job'"},
      {"without Status",
       job.substr(0, job.find("Status;")) + job.substr(job.find("User;")), ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = FreshJobRoot(c.stored);
    InRoot([&](DataManager *dm) {
      Error e;
      DmxSpec spec(dm, 'j', StrPtr(), &e);
      EXPECT_EQ(c.error, Text(e));
    });
    EXPECT_EQ(before, Dump());
  }
}

TEST_F(DmxSpecTest, NewFieldsGetCodesAndTheRecordsAreWritten) {
  const std::string job = JobDescriptor();
  // The tag-to-code map the cases expect for the five default job fields.
  const std::string codes =
      "Job:101;Status:102;User:103;Date:104;Description:105;";
  // The records are written back in the canonical form.
  std::string written;
  {
    Error e;
    SpecForm form(StrPtr(JobDescriptor()), StrPtr(), &e);
    StrBuf text;
    // Records are written in the form SpecForm formats them, so the expected record starts with
    // this text rather than the raw descriptor.
    form.Format(&text);
    written = Str(text);
  }
  struct Case {
    const char *name;
    std::vector<std::pair<int, std::string>> rows;  // job rows by attr
    uint32_t options;
    std::string tag;  // of the new field afterwards
    int code;
    std::vector<std::string> after;  // db.bodtext; empty: unchanged
  };
  // Traced cases: Extra gets 106, the next code after 105. With the per-type counter at 199, it
  // gets 10001 and the global row is written. When the map already holds "Extra", the tag becomes
  // "Extra-ZQ" with code 107 and fixed stays "Extra". Attr 5 pairs are written back. With option 1
  // the code is still assigned but nothing is written.
  const Case kCases[] = {
      {"the next code of the type",
       {{0, job + "Extra;code:NNN;type:line;;"}},
       0,
       "Extra",
       106,
       {"job 0 " + written + "Extra;code:106;type:line;fixed:Extra;;", "job 1 ",
        "job 2 " + codes + "Extra:106;;", "job 4 0"}},
      {"past the type's last code",
       {{0, job + "Extra;code:NNN;type:line;;"}, {4, "199"}},
       0,
       "Extra",
       10001,
       {"globalMaxFieldCode 3 10001",
        "job 0 " + written + "Extra;code:10001;type:line;fixed:Extra;;",
        "job 1 ", "job 2 " + codes + "Extra:10001;;", "job 4 199"}},
      {"a tag the field map holds",
       {{0, job + "Extra;code:NNN;type:line;;"}, {2, codes + "Extra:106;;"}},
       0,
       "Extra-ZQ",
       107,
       {"job 0 " + written + "Extra-ZQ;code:107;type:line;fixed:Extra;;",
        "job 1 ", "job 2 " + codes + "Extra-ZQ:107;;", "job 4 0"}},
      {"extra pairs are written back",
       {{0, job + "Extra;code:NNN;type:line;;"}, {5, "a:1;b:;"}},
       0,
       "Extra",
       106,
       {"job 0 " + written + "Extra;code:106;type:line;fixed:Extra;;", "job 1 ",
        "job 2 " + codes + "Extra:106;;", "job 4 0", "job 5 a:1;b:;"}},
      {"nothing is written for a replica",
       {{0, job + "Extra;code:NNN;type:line;;"}},
       1,
       "Extra",
       106,
       {}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FreshRoot();
    for (const auto &[attr, text] : c.rows) PutBodText("job", attr, text);
    std::vector<std::string> before = BodText();
    InRoot(
        [&](DataManager *dm) {
          Error e;
          DmxSpec spec(dm, 'j', StrPtr(), &e);
          ASSERT_FALSE(e.Failed()) << Text(e);
          // Position 5 is the field after the five defaults, which is where the stored Extra field
          // sits.
          const SpecFormField *f = spec.Form()->FieldAt(5);
          ASSERT_NE(nullptr, f);
          EXPECT_EQ(c.tag, Str(f->tag));
          EXPECT_EQ(c.code, f->code);
          EXPECT_EQ("Extra", Str(f->fixed));
        },
        c.options);
    // An empty after list means the rows must equal those read before the spec was built.
    EXPECT_EQ(c.after.empty() ? before : c.after, BodText());
  }
}

TEST_F(DmxSpecTest, TracesAtSpecLevelFour) {
  const std::string stored = std::string(JobDescriptor()) + "Extra;code:NNN;;";
  // Level 3 produces no spec trace at all. Level 4 must contain each of the lines listed below.
  for (int level : {3, 4}) {
    FreshJobRoot(stored);
    std::string trace;
    InRoot([&](DataManager *dm) {
      testkit::TraceCapture capture(kDebugSpec, level);
      Error e;
      DmxSpec spec(dm, 'j', StrPtr(), &e);
      trace = capture.text();
    });
    if (level < 4) {
      EXPECT_EQ("", trace);
      continue;
    }
    for (const std::string &line :
         {"DmxSpec::Init: spec=job defaultSpecContainsNNN=0  specInBodText=1\n"
          "specRec:\n" +
              stored + "\n",
          std::string("DmxSpec:mergeDefaultAndCustomSpecs nothing to merge\n"),
          std::string("DmxSpec::AutoAssign: auto assign tag=Extra code=106 "
                      "fixed=Extra\n"),
          std::string("DmxSpec::Validate: field Extra has newcode=106 "
                      "fixed=Extra\n")}) {
      EXPECT_NE(std::string::npos, trace.find(line)) << line << "\n" << trace;
    }
  }
}

// Counters read from damaged rows are kept to the range of codes; counting
// on from them must not overflow (the sanitizer build checks).
TEST_F(DmxSpecTest, DamagedCountersAreClamped) {
  PutBodText("job", 0, std::string(JobDescriptor()) + "Extra;code:NNN;;");
  // The counter text is far past 64 bits and the global counter sits at the 32-bit maximum. The
  // next code is read as int64 and equals one past that maximum, so counting on does not wrap.
  PutBodText("job", 4, "99999999999999999999999");
  PutBodText("globalMaxFieldCode", 3, "2147483647");
  InRoot([&](DataManager *dm) {
    Error e;
    DmxSpec spec(dm, 'j', StrPtr(), &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(int64_t{2147483648}, spec.NextCode());
  });
  std::vector<std::string> rows = BodText();
  ASSERT_FALSE(rows.empty());
  // The global row holds the new code, so the clamped value is what gets stored.
  EXPECT_EQ("globalMaxFieldCode 3 2147483648", rows[0]);
}

TEST_F(DmxSpecTest, ARenamedDefaultFieldKeepsItsName) {
  std::string stored = JobDescriptor();
  // Renames the default Status field to State in the stored record.
  stored.replace(stored.find("Status;"), 6, "State");
  PutBodText("job", 0, stored);
  const std::string before = Dump();
  InRoot([&](DataManager *dm) {
    Error e;
    DmxSpec spec(dm, 'j', StrPtr(), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // The default Status is not merged back in beside State. The stored record is returned
    // unchanged and, per Dump, nothing is written.
    EXPECT_EQ(0, spec.MergeCount());
    EXPECT_NE(nullptr, spec.Form()->FindTag(StrPtr("State"), nullptr));
    EXPECT_EQ(nullptr, spec.Form()->FindTag(StrPtr("Status"), nullptr));
    EXPECT_EQ(stored, Str(spec.SpecRecord()));
  });
  EXPECT_EQ(before, Dump());
}

TEST_F(DmxSpecTest, DefaultsWithoutACode) {
  // The group type's defaults hold fields written "code:NNN". A stored
  // definition that gave two of them codes and lacks the third gets it, with
  // the next free code; the two keep theirs.
  const SpecTypeEntry *group = SpecTypeByName(StrPtr("group"), nullptr);
  std::string stored = group->descriptor;
  auto replace = [&stored](const std::string &from, const std::string &to) {
    stored.replace(stored.find(from), from.size(), to);
  };
  replace("Description;code:NNN;type:text;fmt:L:len:128;;",
          "Description;code:415;type:text;fixed:Description;;");
  replace("MaxMemory;code:NNN;", "MaxMemory;code:416;fixed:MaxMemory;");
  replace("IdleTimeout;code:NNN;type:word;len:12;;", "");
  PutBodText("group", 0, stored);
  InRoot([&](DataManager *dm) {
    Error e;
    DmxSpec spec(dm, 0, StrPtr("group"), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // One merge: the IdleTimeout default missing from the stored record. It gets 417, the code
    // after the two kept ones, 415 and 416.
    EXPECT_EQ(1, spec.MergeCount());
    const SpecFormField *f =
        spec.Form()->FindTag(StrPtr("IdleTimeout"), nullptr);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(417, f->code);
    EXPECT_EQ("IdleTimeout", Str(f->fixed));
    EXPECT_EQ(415, spec.Form()->FindTag(StrPtr("Description"), nullptr)->code);
  });
  std::vector<std::string> rows = BodText();
  // Assigning a code writes the records back, and the first row is the spec record holding the new
  // field with its code and fixed name.
  ASSERT_EQ(4u, rows.size());
  EXPECT_NE(std::string::npos, rows[0].find("IdleTimeout;code:417;len:12;"
                                            "fixed:IdleTimeout;;"));

  // With nothing stored the defaults are the definition: the three get the
  // type's next codes and the records are written.
  FreshRoot();
  InRoot([&](DataManager *dm) {
    Error e;
    DmxSpec spec(dm, 0, StrPtr("group"), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(415, spec.Form()->FindTag(StrPtr("Description"), nullptr)->code);
    EXPECT_EQ(416, spec.Form()->FindTag(StrPtr("MaxMemory"), nullptr)->code);
    EXPECT_EQ(417, spec.Form()->FindTag(StrPtr("IdleTimeout"), nullptr)->code);
  });
  EXPECT_EQ(4u, BodText().size());
}

// Every built-in type, with nothing stored, takes its defaults: each field
// ends with a code of its own.
TEST_F(DmxSpecTest, EveryTypeValidatesItsDefaults) {
  // Indices without a type return null and are skipped. Each remaining type's codes must fall
  // within its own first-to-last range and must not repeat.
  for (int index = 0; index <= 24; ++index) {
    const SpecTypeEntry *type = SpecTypeByIndex(index, nullptr);
    if (!type) continue;
    SCOPED_TRACE(type->name);
    FreshRoot();
    InRoot([&](DataManager *dm) {
      Error e;
      DmxSpec spec(dm, 0, StrPtr(type->name), &e);
      ASSERT_FALSE(e.Failed()) << Text(e);
      std::set<int> codes;
      for (int i = 0; i < spec.Form()->Count(); ++i) {
        const int code = spec.Form()->FieldAt(i)->code;
        EXPECT_GE(code, type->first_code);
        EXPECT_LE(code, type->last_code);
        EXPECT_TRUE(codes.insert(code).second) << code;
      }
      // TypeEntry points at the very table entry, not at a copy.
      EXPECT_EQ(type, spec.TypeEntry());
    });
  }
  // The two letters name the stream and job types.
  for (const auto &kind : {std::pair{'s', 21}, std::pair{'j', 11}}) {
    FreshRoot();
    InRoot([&](DataManager *dm) {
      Error e;
      DmxSpec spec(dm, kind.first, StrPtr(), &e);
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(SpecTypeByIndex(kind.second, nullptr), spec.TypeEntry());
    });
  }
}

TEST_F(DmxSpecTest, Refusals) {
  struct Case {
    const char *name;
    char letter;
    const char *type_name;
    std::string stored;
    const char *error;
  };
  // Type names are case-sensitive: "Job" is unknown. A stored record with an unknown field type is
  // refused as well. Each refusal leaves the form empty and the root unchanged.
  const Case kCases[] = {
      {"unknown letter", 'x', "", "", "Internal error: Unknown DmxSpec type"},
      {"no letter, no name", 0, "", "", "Internal error: Unknown DmxSpec type"},
      {"unknown name", 0, "Job", "", "Unknown spec type Job."},
      {"unparsable stored record", 'j', "", "Job;type:Word;;",
       "Unknown type 'Word' for field 'Job'."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = FreshJobRoot(c.stored);
    InRoot([&](DataManager *dm) {
      Error e;
      DmxSpec spec(dm, c.letter, StrPtr(c.type_name), &e);
      EXPECT_EQ(c.error, Text(e));
      EXPECT_EQ(0, spec.Form()->Count());
    });
    EXPECT_EQ(before, Dump());
  }
}

TEST_F(DmxSpecTest, ReadSpecPairs) {
  PutBodText("job", 2, "Job:101;Odd;:skipped;After:1;");
  InRoot([&](DataManager *dm) {
    Error e;
    StrBufDict stored, derived, none;
    // Returns 1 when the pairs come from a stored row, and 0 when they are derived from the given
    // descriptor or nothing is found.
    EXPECT_EQ(1, dm->ReadSpecPairs(StrPtr("job"), StrPtr(), &stored, &e, 2));
    EXPECT_EQ(0, dm->ReadSpecPairs(StrPtr("other"), StrPtr("A;code:7;;B;;"),
                                   &derived, &e, 2));
    EXPECT_EQ(0, dm->ReadSpecPairs(StrPtr("other"), StrPtr("A;code:7;;"), &none,
                                   &e, 5));
    EXPECT_FALSE(e.Failed()) << Text(e);
    auto all = [](StrDict &d) {
      std::string s;
      StrPtr n, v;
      for (int i = 0; d.EntryAt(i, &n, &v); ++i)
        s += Str(n) + "=" + Str(v) + ";";
      return s;
    };
    // "Odd" with no colon is kept with an empty value. Reading stops at the pair with an empty
    // name, so "After" never appears.
    EXPECT_EQ("Job=101;Odd=;", all(stored));
    // Derived from the descriptor, A keeps its code 7 and B, which has none, is given 1.
    EXPECT_EQ("A=7;B=1;", all(derived));
    // With attr 5, a descriptor yields no pairs.
    EXPECT_EQ("", all(none));
  });
}

}  // namespace
