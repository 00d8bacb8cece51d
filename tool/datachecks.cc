// The data and compatibility checks among the pre-merge checks: what the
// two sources hold that no merge, or only some merge types, can take.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

namespace {

// The database layout level this program writes and reads.
constexpr int64_t kUpgradeLevel = 60;
// The DPtype value CheckUnloadDepots looks for when it picks a side's unload depot name.
constexpr int64_t kUnloadDepotType = 5;

// Resolves a column through the table list's layout; name must be one of that table's columns,
// since IndexOf's answer goes straight to Attr.
const DbAttr &Column(int table, const char *name) {
  const DbRecordIo *io = GetDbTableList()[table].recordIo;
  return io->Attr(io->IndexOf(name));
}

// Calls each(row) for the rows of a root's table in key order until it
// answers false, the table ends or *e fails.
template <typename Each>
void Scan(MergeRoot *root, int table, Error *e, Each each) {
  std::unique_ptr<DbPipe> pipe(root->OpenPipe(table));
  if (!pipe->Record()) return;
  RowBuffer row(pipe->Record());
  while (!e->Failed() && pipe->Get(row.Data(), e)) {
    if (!each(static_cast<const char *>(row.Data()))) return;
  }
}

}  // namespace

void Merger::CheckUpgradeLevels(Error *e) {
  // Read in 64 bits: a level past 32 bits must not wrap onto a good one.
  int64_t levels[2] = {0, 0};
  const DbAttr &name = Column(kTableCounters, "COname");
  const DbAttr &value = Column(kTableCounters, "COvalue");
  for (int side : {kLeftRoot, kRightRoot}) {
    // Returning false at the first "upgrade" row stops the scan; a side with none keeps 0, which
    // the check below always refuses.
    Scan(Root(side), kTableCounters, e, [&](const char *row) {
      if (CompareByCaseMode(TextValue(name, row).Text(), "upgrade") != 0) {
        return true;
      }
      levels[side] = ParseInt64(TextValue(value, row).Text());
      return false;
    });
    if (e->Failed()) return;
  }
  // Both levels must equal 60 exactly: 60 and 60 pass, 61 and 61 fail though they agree, and 60
  // and 59 fail.
  if (levels[0] != kUpgradeLevel || levels[0] != levels[1]) {
    e->AddMessage(MsgQuillfuse::kVersionMismatch)
        .AddArgInt64(levels[0])
        .AddArgInt64(levels[1])
        .AddArgInt64(kUpgradeLevel);
  }
}

void Merger::WarnOfMissingTableFiles() {
  const DbTableDesc *tables = GetDbTableList();
  for (int side : {kLeftRoot, kRightRoot}) {
    const StrBuf &root = Root(side)->Path();
    StrBuf missing;
    std::string path;
    struct stat st;
    for (int table = 0; table < kDbTableCount; ++table) {
      const DbTableDesc &desc = tables[table];
      // Kept in shared memory alone, never in a file.
      if (desc.flags & kDbTableNoLockEvery) continue;
      // Only tables that exist at level 60 are expected: one introduced later, or retired at or
      // before it, has no file to look for.
      if (desc.levelIntroduced > kUpgradeLevel) continue;
      if (desc.levelRetired != 0 && desc.levelRetired <= kUpgradeLevel) {
        continue;
      }
      path.assign(root.Text()).append("/").append(desc.name);
      // Only a definite ENOENT counts a file as missing; any other lstat failure, such as a
      // permission error, is passed over.
      if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) continue;
      if (missing.Length()) missing.AppendText(", ");
      missing.AppendText(desc.name);
    }
    if (!missing.Length()) continue;
    // The list goes out as a separate warning through the process reporter, so missing files do
    // not fail the checks.
    Error warning;
    warning.AddMessage(MsgQuillfuse::kMissingTableFiles)
        .AddArgText(side == kLeftRoot ? "left" : "right")
        .AddArg(root)
        .AddArgInt64(kUpgradeLevel)
        .AddArg(missing);
    ProcessErrorReporter().ReportError(
        warning, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  }
}

void Merger::CheckLindry(Error *e) {
  bool found[2] = {false, false};
  const DbAttr &name = Column(kTableCounters, "COname");
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableCounters, e, [&](const char *row) {
      const char *n = TextValue(name, row).Text();
      // Recomputed for each row, with the scan stopping once it is true, so it ends up saying
      // whether any counter has one of the three names, matched case included.
      found[side] = !std::strcmp(n, "lindrySalt") ||
                    !std::strcmp(n, "lindrySpaceID") ||
                    !std::strcmp(n, "lindryMetadataLevel");
      return !found[side];
    });
  }
  if (e->Failed()) return;
  // Right-side Lindry data are refused under every merge type; left-side data only under the merge
  // type, the message naming offset and append as the types that take them.
  if (found[kRightRoot]) {
    e->AddMessage(MsgQuillfuse::kDataConflict).AddArgText("Lindry");
  } else if (found[kLeftRoot] && merge_type == kMergeTypeMerge) {
    e->AddMessage(MsgQuillfuse::kOffsetOrAppendOnlyData).AddArgText("Lindry");
  }
}

// True when only the left side has a depot named exactly ".pelleth"; a right-side one is refused
// and answers false.
bool Merger::CheckPelleth(Error *e) {
  bool found[2] = {false, false};
  const DbAttr &name = Column(kTableDepot, "DPname");
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableDepot, e, [&](const char *row) {
      found[side] = std::strcmp(TextValue(name, row).Text(), ".pelleth") == 0;
      return !found[side];
    });
  }
  if (e->Failed()) return false;
  if (found[kRightRoot]) {
    e->AddMessage(MsgQuillfuse::kDataConflict).AddArgText("Pelleth");
    return false;
  }
  return found[kLeftRoot];
}

void Merger::CheckUnicode(Error *e) {
  bool found[2] = {false, false};
  const DbAttr &server = Column(kTableConfig, "CFsname");
  const DbAttr &name = Column(kTableConfig, "CFname");
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableConfig, e, [&](const char *row) {
      // A side counts as unicode when its configuration holds the setting "unicode" for the server
      // named "any", both matched byte for byte.
      found[side] = !std::strcmp(TextValue(server, row).Text(), "any") &&
                    !std::strcmp(TextValue(name, row).Text(), "unicode");
      return !found[side];
    });
    if (e->Failed()) return;
  }
  if (found[kLeftRoot] != found[kRightRoot]) {
    e->AddMessage(MsgQuillfuse::kUnicodeMismatch);
  }
  // The left side's answer is kept even when the sides differ; the refusal already in *e then
  // stands.
  unicode = found[kLeftRoot] ? 1 : 0;
}

void Merger::CheckConfig(Error *e) {
  int64_t rows[2] = {0, 0};
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableConfig, e, [&](const char *) {
      ++rows[side];
      return true;
    });
  }
  // Sources with no configuration rows on either side pass untouched.
  if (e->Failed() || (rows[0] == 0 && rows[1] == 0)) return;
  // Two unicode servers hold only their unicode settings: either side's do.
  if (unicode && rows[0] == 2 && rows[1] == 2) {
    config_side = kSideLeft;
    return;
  }
  // Any other count is refused, for example 2 and 3 rows, or two rows each without unicode.
  e->AddMessage(MsgQuillfuse::kConfigDataPresent);
}

// Returns true only when the left side's domains include a type 'C' or 'S' entry and the right's
// do not.
bool Merger::CheckUnloadDepots(Error *e) {
  StrBuf unload[2];
  const DbAttr &name = Column(kTableDepot, "DPname");
  const DbAttr &type = Column(kTableDepot, "DPtype");
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableDepot, e, [&](const char *row) {
      // The scan never stops early, so a side with several unload depots keeps the name of the
      // last in key order.
      if (NumberValue(type, row) == kUnloadDepotType) {
        unload[side] = TextValue(name, row);
      }
      return true;
    });
  }
  if (e->Failed()) return false;
  // Names are compared only when both sides have an unload depot; differing names are refused
  // unless -f is set.
  if (unload[0].Length() && unload[1].Length() && !force &&
      std::strcmp(unload[0].Text(), unload[1].Text()) != 0) {
    e->AddMessage(MsgQuillfuse::kUnloadDepotNames);
    return false;
  }
  bool unloaded[2] = {false, false};
  const DbAttr &domain_type = Column(kTableDomain, "DOtype");
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableDomain, e, [&](const char *row) {
      const char letter = static_cast<char>(NumberValue(domain_type, row));
      unloaded[side] = letter == 'C' || letter == 'S';
      return !unloaded[side];
    });
    if (e->Failed()) return false;
  }
  if (unloaded[kRightRoot]) {
    // With -f the right side's entries pass without a message, but the answer is still false.
    if (!force) {
      e->AddMessage(MsgQuillfuse::kDataConflict)
          .AddArgText("unload depot stream or client");
    }
    return false;
  }
  return unloaded[kLeftRoot];
}

// Checks only the sides whose jobs the run takes: the one -j names, or both when -j is not given.
void Merger::CheckJobNaming(Error *e) {
  const DbAttr &name = Column(kTableJob, "JOjob");
  for (int side : {kLeftRoot, kRightRoot}) {
    const int32_t wanted = side == kLeftRoot ? kSideLeft : kSideRight;
    if (job_side != wanted && job_side != kSideNotGiven) continue;
    std::unique_ptr<DbPipe> pipe(Root(side)->OpenPipe(kTableJob));
    if (!pipe->Record()) continue;
    RowBuffer row(pipe->Record());
    // In key order a side passes when its first name begins with "job" and
    // none sorts at or after "job:": "job" and digits, or no fourth
    // character at all.
    if (pipe->Get(row.Data(), e) &&
        !TextValue(name, row.Data()).StartsWith("job", 3)) {
      e->AddMessage(MsgQuillfuse::kJobNamingScheme);
    }
    if (e->Failed()) return;
    // The same buffer becomes the search key: positioned at "job:", the next Get answers the first
    // name at or after it, so "job12" passes and "jobx" is refused.
    TextValue(name, row.Data()).Set("job:", 4);
    pipe->Position(row.Data());
    if (pipe->Get(row.Data(), e) && !e->Failed()) {
      e->AddMessage(MsgQuillfuse::kJobNamingScheme);
    }
    if (e->Failed()) return;
  }
}

// With neither side holding jobs job_side stays as -j set it; exactly one side holding jobs
// overrides -j with that side.
void Merger::CheckJobSpecs(Error *e) {
  const bool left = Root(kLeftRoot)->HasJobs(e);
  if (e->Failed()) return;
  const bool right = Root(kRightRoot)->HasJobs(e);
  if (e->Failed()) return;
  if (left && right) {
    // Jobs of both sides go into one table only under one specification.
    StrBuf texts[2];
    Root(kLeftRoot)->JobSpecText(&texts[0], e);
    if (e->Failed()) return;
    Root(kRightRoot)->JobSpecText(&texts[1], e);
    if (e->Failed()) return;
    // The specification texts must match byte for byte; any difference, even one of case, is
    // refused.
    if (!texts[0].SameBytes(texts[1])) {
      e->AddMessage(MsgQuillfuse::kJobSpecConflict);
    }
  } else if (left) {
    job_side = kSideLeft;
  } else if (right) {
    job_side = kSideRight;
  }
}

void Merger::CheckStreams(Error *e) {
  // Stops at the first stream row on either side; the message is added whatever merge type was
  // chosen.
  bool found = false;
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableStream, e, [&](const char *) {
      found = true;
      return false;
    });
    if (e->Failed()) return;
  }
  // Stream histories name changes by number: only an offset merge keeps
  // them right.
  if (found) {
    e->AddMessage(MsgQuillfuse::kOffsetOnlyData).AddArgText("streams");
  }
}

// True only when review data are to be merged: -sl, -sr or -sb with every taken side's keys, and
// any attachment archives, present, and no right-side data under the merge type.
bool Merger::CheckVetra(Error *e) {
  bool keys[2] = {false, false};
  bool attachments[2] = {false, false};
  const DbAttr &name = Column(kTableNameval, "COname");
  for (int side : {kLeftRoot, kRightRoot}) {
    Scan(Root(side), kTableNameval, e, [&](const char *row) {
      const char *n = TextValue(name, row).Text();
      // A name counts when it contains "vetra-" anywhere, not only at its start; any
      // "vetra-attachment-" name also counts as a key, and the scan stops once both are seen.
      keys[side] = keys[side] || std::strstr(n, "vetra-");
      attachments[side] =
          attachments[side] || std::strstr(n, "vetra-attachment-");
      return !(keys[side] && attachments[side]);
    });
    if (e->Failed()) return false;
  }
  const bool takes[2] = {
      review_mode == kReviewLeft || review_mode == kReviewBoth,
      review_mode == kReviewRight || review_mode == kReviewBoth};
  for (int side : {kLeftRoot, kRightRoot}) {
    // A side holding review data that the -s mode does not take gets a warning, reported at once;
    // resetting *e keeps it from failing the checks.
    if (!keys[side] || takes[side]) continue;
    e->AddMessage(MsgQuillfuse::kReviewDataNotMerged)
        .AddArgText(side == kLeftRoot ? "left" : "right");
    ProcessErrorReporter().ReportError(
        *e, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
    e->Reset();
  }
  if (review_mode == kReviewNotGiven || review_mode == kReviewRemove) {
    return false;
  }
  // An option that names review data a side lacks, or attachment keys
  // without their archives, would merge references to nothing. These
  // refusals end the checks at once; the run reports them and leaves the
  // output root as it found it.
  auto refuse = [&]() {
    checks_ended_ = true;
    return false;
  };
  auto missing = [&](const char *side, const char *what,
                     const char *suggestion) {
    e->AddMessage(MsgQuillfuse::kReviewDataMissing)
        .AddArgText(side)
        .AddArgText(what)
        .AddArgText(suggestion);
    return refuse();
  };
  // Only the first problem found is reported: left keys before right keys, then left archives
  // before right archives.
  if (takes[kLeftRoot] && !keys[kLeftRoot]) {
    return missing("left", "vetra", "Option -sb or -sl is set incorrectly");
  } else if (takes[kRightRoot] && !keys[kRightRoot]) {
    return missing("right", "vetra", "Option -sb or -sr is set incorrectly");
  }
  auto archives = [](const StrPtr &root) {
    StrBuf path(root);
    path.AppendText("/.vetra/attachments");
    return FileExists(path.Text());
  };
  if (attachments[kLeftRoot] && !archives(LeftPath())) {
    return missing("left", ".vetra archives",
                   "Did you provide left side vetra archives?");
  }
  if (attachments[kRightRoot] && !archives(RightPath())) {
    return missing("right", ".vetra archives",
                   "Did you provide right side vetra archives?");
  }
  // Taking right-side review data needs the offset or append type; under the merge type it is
  // refused and the checks end.
  if (takes[kRightRoot] && merge_type == kMergeTypeMerge) {
    e->AddMessage(MsgQuillfuse::kOffsetOrAppendOnlyData).AddArgText("Vetra");
    return refuse();
  }
  return true;
}
