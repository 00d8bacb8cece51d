// A merge of roots whose rows are stored in older row versions: it reads
// them through the converters and gives exactly what the same rows stored
// in the current versions give, writing every row in its table's current
// version.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "db/btfile.h"
#include "db/btkey.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"

namespace olderversions_test {

namespace fs = std::filesystem;

// One row of a side: the table, the version it is stored in, its values by
// that version's column names, and the same row in the current version.
struct SideRow {
  const char *table;
  int version;
  RootBuilder::Values old_values;
  RootBuilder::Values current_values;
};

std::vector<SideRow> Rows(bool left) {
  const std::string change = left ? "120" : "80";
  // A depot file of both sides would end the merge.
  const std::string file = left ? "//depot/a" : "//depot/b";
  const RootBuilder::Values rev_old = {
      {"REdfile", file},    {"RErev", "1"},      {"REtype", "259"},
      {"REaction", "0"},    {"REchange", "1"},   {"REdate", "100"},
      {"REmodtime", "100"}, {"REafile", file},   {"REarev", "1.1"},
      {"REatype", "259"}};
  RootBuilder::Values rev_current = rev_old;
  rev_current[2].second = "65539";
  rev_current[9].second = "65539";
  rev_current.push_back({"REsize", "-1"});
  // A have line of each side's own, as a key both sides held with other
  // values would send the left one to the rejects with a warning.
  const RootBuilder::Values have = {{"HAcfile", left ? "//ws/a" : "//ws/b"},
                                    {"HAdfile", file},
                                    {"HArev", "1"},
                                    {"HAtype", "65539"}};
  std::vector<SideRow> rows = {
      {"db.counters",
       0,
       {{"COname", "change"}, {"COival", change}},
       {{"COname", "change"}, {"COvalue", change}}},
      {"db.counters",
       0,
       {{"COname", "upgrade"}, {"COival", "60"}},
       {{"COname", "upgrade"}, {"COvalue", "60"}}},
      {"db.counters",
       0,
       {{"COname", "logger"}, {"COival", "3"}},
       {{"COname", "logger"}, {"COvalue", "3"}}},
      {"db.change",
       5,
       {{"CHchange", "1"},
        {"CHkey", "1"},
        {"CHdate", left ? "100" : "200"},
        {"CHdesc", "first"}},
       {{"CHchange", "1"},
        {"CHkey", "1"},
        {"CHdate", left ? "100" : "200"},
        {"CHdesc", "first"}}},
      {"db.desc",
       0,
       {{"DEkey", "1"}, {"DEdesc", "first\n"}},
       {{"DEkey", "1"}, {"DEdesc", "first\n"}}},
      {"db.rev", 4, rev_old, rev_current},
      {"db.have", 2, have, have},
  };
  if (left) {
    rows.push_back({"db.change",
                    5,
                    {{"CHchange", "2"}, {"CHkey", "2"}, {"CHdate", "300"}},
                    {{"CHchange", "2"}, {"CHkey", "2"}, {"CHdate", "300"}}});
  }
  return rows;
}

// The version byte of every row stored in a table file, in key order.
std::string StoredVersions(const std::string &path, const DbTableDesc &desc,
                           std::vector<int> *versions) {
  BTFile file;
  Error e;
  file.Open(StrPtr(path.c_str()), BTFile::kAccessRead, 0, 1 << 20, 8192,
            BTFile::kRequired, 0, nullptr, &e);
  if (!e.Failed()) file.Lock(BTFile::kLockRead, 0, &e);
  BTFileCursor *cursor = e.Failed() ? nullptr : file.OpenCursor(&e, 1);
  if (cursor && cursor->positionAtBeginning(&e) == 0) {
    DbThang key(desc.recordDb), data;
    while (!e.Failed() && !cursor->AtEnd() &&
           cursor->Next(&key, &data, &e) == 0) {
      if (data.CurrentLength()) versions->push_back(data.Current()[0] & 0xFF);
    }
  }
  if (file.IsOpen()) file.Unlock(&e);
  return e.Failed() ? rootkit::ErrorText(e) : "";
}

// A run of the program on a left and a right root in a directory of its
// own, under the same names for both, and the dump of its output root.
struct MergeResult {
  e2e::ProgramResult run;
  e2e::ProgramResult dump;
};

MergeResult MergeCopies(const RootBuilder &left, const RootBuilder &right,
                        const e2e::TempDir &dir) {
  fs::copy(left.Dir(), dir.path() + "/left", fs::copy_options::recursive);
  fs::copy(right.Dir(), dir.path() + "/right", fs::copy_options::recursive);
  fs::create_directory(dir.path() + "/out");
  MergeResult r;
  r.run = e2e::RunProgramIn(
      dir.path(), QF_QUILLFUSE,
      {"-y", "-t", "merge", "-S", "none", "left", "right", "out"}, "");
  r.dump = e2e::RunProgramIn(dir.path(), QF_ROOT2JNL, {"out"}, "");
  return r;
}

// The dump with the times the run stamps on its upgrade rows blanked: the
// two merges run seconds apart.
std::string MaskRunTimes(const std::string &dump) {
  static const std::regex kUpgradeTimes(
      "(@db\\.upgrades@ [0-9]+ @[^@]*@ [0-9]+) [0-9]+ [0-9]+");
  return std::regex_replace(dump, kUpgradeTimes, "$1 T T");
}

TEST(OlderVersionsTest, MergeReadsOlderRowsAsTheSameRowsInCurrentVersions) {
  RootBuilder old_left, old_right, current_left, current_right;
  for (bool left : {true, false}) {
    RootBuilder &old_root = left ? old_left : old_right;
    RootBuilder &current_root = left ? current_left : current_right;
    for (const SideRow &row : Rows(left)) {
      SCOPED_TRACE(std::string(row.table) + (left ? " left" : " right"));
      ASSERT_TRUE(old_root.PutVersion(row.table, row.version, row.old_values));
      ASSERT_TRUE(current_root.Put(row.table, row.current_values));
    }
  }
  e2e::TempDir old_dir, current_dir;
  const MergeResult old_merge = MergeCopies(old_left, old_right, old_dir);
  const MergeResult current_merge =
      MergeCopies(current_left, current_right, current_dir);

  EXPECT_EQ(old_merge.run.failure, "");
  EXPECT_EQ(current_merge.run.status, 0) << current_merge.run.err;
  EXPECT_EQ(old_merge.run.status, current_merge.run.status);
  EXPECT_EQ(old_merge.run.out, current_merge.run.out);
  EXPECT_EQ(old_merge.run.err, current_merge.run.err);
  EXPECT_EQ(old_merge.dump.status, 0) << old_merge.dump.err;
  EXPECT_EQ(MaskRunTimes(old_merge.dump.out),
            MaskRunTimes(current_merge.dump.out));
  // The merged rows are all there.
  for (const char *table :
       {"@db.counters@", "@db.change@", "@db.desc@", "@db.rev@", "@db.have@"}) {
    EXPECT_NE(old_merge.dump.out.find(table), std::string::npos) << table;
  }

  for (const char *table :
       {"db.counters", "db.change", "db.desc", "db.rev", "db.have"}) {
    SCOPED_TRACE(table);
    const DbTableDesc &desc = GetDbTableList()[rootkit::FindTable(table)];
    std::vector<int> versions;
    EXPECT_EQ(
        "", StoredVersions(old_dir.path() + "/out/" + table, desc, &versions));
    EXPECT_FALSE(versions.empty());
    for (int v : versions) {
      EXPECT_EQ(v, static_cast<int>(desc.recordIo->Version()));
    }
  }
}

}  // namespace
