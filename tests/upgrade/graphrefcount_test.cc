// Reference counts of graph objects: the two upgrade steps over hand-built
// db.object, db.ref and db.refhist rows.
#include "upgrade/graphrefcount.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "server/serverlocks.h"
#include "tests/upgrade/steptest.h"

namespace {

using Rows = std::vector<std::string>;

// A full id in hex: the given digits, then zeros.
std::string H(const std::string &digits) {
  // Pads the digits with zeros to the 40 hex characters of a full id, so H("c1") is "c1" followed
  // by 38 zeros.
  return digits + std::string(40 - digits.size(), '0');
}

// Turns a 40-character hex id into its 20 raw bytes, two digits per byte: H("c1") gives the byte
// 0xC1 first and 19 zero bytes after it.
std::string Bytes(const std::string &hex) {
  std::string out(20, '\0');
  for (size_t i = 0; i < 20; ++i) {
    out[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

// The leading digits keep the six ids distinct and put the five counted ones in the order S, T0,
// T1, C0, C1, which is the order kCounted lists them in.
const std::string kC1 = H("c1");
const std::string kC0 = H("c0");
const std::string kT1 = H("71");
const std::string kT0 = H("70");
const std::string kS = H("5a");
const std::string kBlob = H("b1");

// One tree entry as the object data holds it: mode, a space, the name, a NUL, then the target id
// as 20 raw bytes; std::string(1, '\0') is needed because a "\0" literal would add nothing to the
// string.
std::string Entry(const std::string &mode, const std::string &name,
                  const std::string &hex) {
  return mode + " " + name + std::string(1, '\0') + Bytes(hex);
}

// Commit text with its tree line, a parent line only when parent is non-empty, and fixed author,
// committer and message lines; C0 is built with no parent line.
std::string Commit(const std::string &tree, const std::string &parent = "") {
  std::string text = "tree " + tree + "\n";
  if (!parent.empty()) text += "parent " + parent + "\n";
  return text + "author A <a> 1 +0000\ncommitter C <c> 2 +0000\n\nmessage\n";
}

class GraphRoot : public StepRoot {
 public:
  // Graph passes type 0 for commits and 1 for trees; refcount fills OBrefcount, the stored count
  // that MoveGraphObjectRefcount221 copies.
  void Object(int type, const std::string &hex, const std::string &data,
              int refcount = 0) {
    Put("db.object", {{"OBsha", hex},
                      {"OBtype", std::to_string(type)},
                      {"OBdata", data},
                      {"OBrefcount", std::to_string(refcount)}});
  }
  // Every ref lands in repo //repo/proj with type 0.
  void Ref(const std::string &name, const std::string &target) {
    Put("db.ref", {{"RFrepo", "//repo/proj"},
                   {"RFname", name},
                   {"RFtype", "0"},
                   {"RFref", target}});
  }
  // Rows with walked 2 hold finished counts, as in kCounted; the tests seed walked 0 and 1 rows
  // only to see them cleared.
  void Adjust(int walked, const std::string &sha, int adjustment) {
    Put("db.refcntadjust", {{"RAwalked", std::to_string(walked)},
                            {"RAsha", sha},
                            {"RAadjustment", std::to_string(adjustment)}});
  }
  // C1 (parent C0, tree T1), C0 (tree T0); T1 holds S twice and a blob,
  // T0 and S one blob each. Two refs to C1, one all-zero; one history row
  // to C0.
  void Graph(bool with_c0 = true) {
    // Expected counts: C1 gets 2 from the main and dev refs, C0 gets 2 from C1's parent line and
    // the history row, T1 and T0 get 1 each from their commits, and S gets 2 because T1 names it
    // under both s and t.
    Object(0, kC1, Commit(kT1, kC0));
    // Without C0, C1's parent line points at an id with no object row, which is what the
    // missing-object test needs.
    if (with_c0) Object(0, kC0, Commit(kT0));
    // The blob is named by trees but has no object row of its own, and kCounted has no count for
    // it.
    Object(1, kT1, Entry("40000", "s", kS) + Entry("40000", "t", kS) +
                       Entry("100644", "f", kBlob));
    Object(1, kT0, Entry("100644", "f", kBlob));
    Object(1, kS, Entry("100644", "g", kBlob));
    Ref("main", kC1);
    Ref("dev", kC1);
    Ref("none", H(""));
    Put("db.refhist", {{"RHrepo", "//repo/proj"},
                       {"RHname", "main"},
                       {"RHtype", "0"},
                       {"RHaction", "0"},
                       {"RHdate", "5"},
                       {"RHref", kC0}});
  }
  Rows Adjustments() {
    return Read("db.refcntadjust",
                {"RAwalked", "RAsha", "RAadjustment", "RAadjustObject"});
  }
  // Returns the text after the 24-character "graphDepotRefcountState " prefix of the db.counters
  // row, or "" when no such counter was written.
  std::string State() {
    const Rows rows = Read("db.counters", {"COname", "COvalue"});
    for (const std::string &r : rows) {
      if (r.rfind("graphDepotRefcountState ", 0) == 0) return r.substr(24);
    }
    return "";
  }
};

class GraphRefcountTest : public testing::Test {
 protected:
  // SetBatchLimits is called on the class, not on an object, so without this reset to 0, 0 a
  // test's limits would outlast it.
  ~GraphRefcountTest() override { GraphRefcount::SetBatchLimits(0, 0); }
};

// Ids as the dump shows them.
std::string Up(std::string hex) {
  for (char &c : hex) c = static_cast<char>(toupper(c));
  return hex;
}

// (walked 2, id, count, adjustObject).
const Rows kCounted = {"2 " + Up(kS) + " 2 0", "2 " + Up(kT0) + " 1 0",
                       "2 " + Up(kT1) + " 1 0", "2 " + Up(kC0) + " 2 0",
                       "2 " + Up(kC1) + " 2 0"};

TEST_F(GraphRefcountTest, ComputeCountsEveryObjectFromTheReferences) {
  // The same counts are expected with limits of 0 and of 2, each set before its own root is built.
  for (int limit : {0, 2}) {
    SCOPED_TRACE(limit);
    GraphRefcount::SetBatchLimits(limit, limit);
    GraphRoot r;
    r.Graph();
    r.Adjust(2, H("ee"), 9);  // a stale count, cleared by the reset
    r.Adjust(0, H("ef"), 1);  // a stale pending row, cleared too
    // A successful run leaves the counter at 0 and step 41 recorded with state 3 and empty info.
    EXPECT_EQ("", r.Run("ComputeGraphObjectRefcount212"));
    EXPECT_EQ(kCounted, r.Adjustments());
    EXPECT_EQ("0", r.State());
    EXPECT_EQ("41 ComputeGraphObjectRefcount212 3 ", r.StepRecord(41));
    // Every lock was given back.
    ServerLocks other(&r.env_);
    Error e;
    for (const char *name : {"gref", "grefreset", "grefcounter"}) {
      other.Lock(StrPtr("meta"), StrPtr(name), EntityLocks::kExclusiveNoWait,
                 &e);
      EXPECT_EQ("", testkit::Text(e)) << name;
    }
  }
}

TEST_F(GraphRefcountTest, AMissingObjectStopsTheWalkUntilARerun) {
  GraphRoot r;
  r.Graph(false);
  // The error names kC0 in its lower-case form; the record keeps state 5 with the message, and the
  // counter stays at 2 so the next run resumes instead of starting over.
  EXPECT_EQ("No such object " + kC0, r.Run("ComputeGraphObjectRefcount212"));
  EXPECT_EQ("41 ComputeGraphObjectRefcount212 5 No such object " + kC0,
            r.StepRecord(41));
  EXPECT_EQ("2", r.State());
  // Closing the root and clearing open_ lets the object row go in through the builder and makes
  // the next Run reopen the root.
  r.root_.Close();
  r.open_ = false;
  r.Object(0, kC0, Commit(kT0));
  // Seeding is skipped: a reference added meanwhile is not counted.
  r.Ref("late", kT0);
  EXPECT_EQ("", r.Run("ComputeGraphObjectRefcount212"));
  // T0 still counts 1 with the late ref in place, and the new C0 row completes the same counts as
  // the clean run.
  EXPECT_EQ(kCounted, r.Adjustments());
  EXPECT_EQ("0", r.State());
}

TEST_F(GraphRefcountTest, StatesAndTheReplicaGuard) {
  {
    GraphRoot r;
    r.Graph();
    // A counter already at 3 makes the step refuse with a retry message.
    r.Put("db.counters", {{"COname", "graphDepotRefcountState"},
                          {"COvalue", "3"}});
    EXPECT_EQ("Refcounting is in progress(state:3). Please retry later.",
              r.Run("ComputeGraphObjectRefcount212"));
  }
  for (const char *step :
       {"ComputeGraphObjectRefcount212", "MoveGraphObjectRefcount221"}) {
    SCOPED_TRACE(step);
    GraphRoot r;
    r.Graph();
    // Each step would otherwise act here: Move would copy D1's stored count of 3, and Compute
    // would recount and clear the pending EF row.
    r.Object(0, H("d1"), Commit(kT0), 3);
    r.Adjust(0, H("ef"), 1);
    r.root_.Open();
    r.open_ = true;
    // With the data manager option set to 1 through SetOptions, each step returns no error, leaves
    // every adjustment row as it was and writes no counter.
    r.root_.Dm()->SetOptions(1, StrPtr(), StrPtr());
    const Rows before = r.Adjustments();
    EXPECT_EQ("", r.Run(step));
    EXPECT_EQ(before, r.Adjustments());
    EXPECT_EQ("", r.State());
  }
}

TEST_F(GraphRefcountTest, MoveCopiesStoredCountsOnly) {
  {
    GraphRoot r;
    r.Object(0, H("a1"), Commit(kT0), 3);   // no row yet: copied
    r.Object(0, H("a2"), Commit(kT0), 0);   // nothing to copy
    r.Object(0, H("a3"), Commit(kT0), 5);   // an existing count stays
    r.Object(0, H("a4"), Commit(kT0), 6);   // a zero count takes it
    r.Adjust(2, H("a3"), 7);
    r.Adjust(2, H("a4"), 0);
    r.Adjust(0, H("a5"), 1);                // pending: cleared
    r.Adjust(1, H("a6"), 1);                // walked 1: cleared
    // The copy touches only db.refcntadjust: every object's OBrefcount reads the same afterwards.
    const Rows objects_before = r.Read("db.object", {"OBsha", "OBrefcount"});
    EXPECT_EQ("", r.Run("MoveGraphObjectRefcount221"));
    // Copied counts land at walked 2 with adjustObject 0: A1 takes its 3, A3 keeps its 7 over the
    // stored 5, A4 replaces its 0 with 6, and the walked 0 and 1 rows are gone.
    EXPECT_EQ((Rows{"2 " + Up(H("a1")) + " 3 0", "2 " + Up(H("a3")) + " 7 0",
                    "2 " + Up(H("a4")) + " 6 0"}),
              r.Adjustments());
    EXPECT_EQ(objects_before, r.Read("db.object", {"OBsha", "OBrefcount"}));
    EXPECT_EQ("0", r.State());
  }
  {
    // Started in state 2: only the counter is reset.
    GraphRoot r;
    r.Object(0, H("a1"), Commit(kT0), 3);
    r.Put("db.counters", {{"COname", "graphDepotRefcountState"},
                          {"COvalue", "2"}});
    // A1's stored count of 3 is not copied in this case, so no adjustment row exists afterwards.
    EXPECT_EQ("", r.Run("MoveGraphObjectRefcount221"));
    EXPECT_EQ(Rows{}, r.Adjustments());
    EXPECT_EQ("0", r.State());
  }
}

}  // namespace
