// The pre-merge checks: whether the two sources can be merged with the
// options given, decided before anything is loaded or written. Every check
// prints its title and "OK" or "FAIL"; a failed check is reported at once
// and counted, so that one run shows every reason a merge is refused.
#include <cstring>
#include <memory>
#include <string>

#include "db/dbpipe.h"
#include "db/dmvvalues.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/ownership.h"
#include "tool/rowvalues.h"
#include "tool/sourcedepots.h"
#include "tool/sourcejoin.h"

namespace {

const StrBuf &Text(const DbRecordIo *io, const char *column, const char *row) {
  return TextValue(io->Attr(io->IndexOf(column)), row);
}

char Letter(const DbRecordIo *io, const char *column, const char *row) {
  return static_cast<char>(NumberValue(io->Attr(io->IndexOf(column)), row));
}

bool AlwaysConflicts(const DbRecordIo *, const char *, const char *) {
  return true;
}

// Whether the root's table holds a row.
bool HasRow(MergeRoot *root, int table, Error *e) {
  std::unique_ptr<DbPipe> pipe(root->OpenPipe(table));
  if (!pipe->Record()) return false;
  RowBuffer row(pipe->Record());
  return pipe->Get(row.Data(), e) != 0;
}

}  // namespace

void Merger::PreMergeChecks(Error *e) {
  int32_t failed = 0;
  checks_ended_ = false;
  // A warning-only step is reported like the others but never refuses the
  // merge.
  auto run = [&](const char *title, auto check, bool counted) {
    Report(2, "%s", title);
    check();
    NameFailedTable(e);
    // Reported by the run, which then leaves the output root untouched.
    if (checks_ended_) return;
    Report(2, "%s\n", e->Failed() ? "FAIL" : "OK");
    if (!e->Failed()) return;
    ProcessErrorReporter().ReportError(
        *e, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
    e->Reset();
    if (counted) ++failed;
  };
  auto step = [&](const char *title, auto check) { run(title, check, true); };

  // Sources of other layout levels cannot be read alike: nothing else is
  // checked, and the run reports the mismatch.
  Report(2, "Checking database upgrade levels ... ");
  CheckUpgradeLevels(e);
  NameFailedTable(e);
  Report(2, "%s\n", e->Failed() ? "FAIL" : "OK");
  if (e->Failed()) return;
  // The level tells which table files a source should hold.
  WarnOfMissingTableFiles();
  if (merge_type != kMergeTypeOffset) {
    step("Checking for streams data ... ", [&] { CheckStreams(e); });
  }
  step("Checking for Lindry data ...", [&] { CheckLindry(e); });
  step("Checking for Pelleth data ...", [&] {
    if (CheckPelleth(e) && merge_type == kMergeTypeMerge) {
      e->AddMessage(MsgQuillfuse::kOffsetOrAppendOnlyData)
          .AddArgText("Pelleth");
    }
  });
  step("Checking for Vetra data ...", [&] {
    if (CheckVetra(e) && merge_type == kMergeTypeMerge) {
      e->AddMessage(MsgQuillfuse::kOffsetOrAppendOnlyData)
          .AddArgText("Vetra");
    }
  });
  if (checks_ended_) return;
  step("Checking for unicode... ", [&] { CheckUnicode(e); });
  if (config_side == kSideNotGiven) {
    step("Checking for server configuration data... ",
         [&] { CheckConfig(e); });
  }
  if (!force) {
    step("Checking for domain name collisions ... ",
         [&] { CheckDomainsQuery(e); });
  }
  if (user_side == kSideNotGiven) {
    step("Checking for user name collisions ... ",
         [&] { CheckUsersQuery(e); });
  }
  if (job_side == kSideNotGiven) {
    step("Checking jobspec compatibility ... ", [&] { CheckJobSpecs(e); });
    run("Checking job naming scheme ... ", [&] { CheckJobNaming(e); },
        false);
  }
  if (force) {
    // No repo names are checked, but where the graph data lies still
    // decides what is copied.
    FindGraphSides(e);
    if (e->Failed()) {
      NameFailedTable(e);
      ProcessErrorReporter().ReportError(
          *e, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
      e->Reset();
      ++failed;
    }
  }
  if (!force) {
    step("Checking for repo specification name collisions ... ",
         [&] { CheckReposQuery(e); });
    step("Checking for depot specification type differences ... ",
         [&] { CheckDepotsQuery(e); });
    step("Checking for remote specification name collisions ... ",
         [&] { CheckRemotesQuery(e); });
    step("Checking for server specification name collisions ... ",
         [&] { CheckServersQuery(e); });
    step("Checking for ChangeIdentity collisions ... ",
         [&] { CheckChangeIdentitiesQuery(e); });
    step("Checking for LDAP specification name collisions ... ",
         [&] { CheckLdapsQuery(e); });
    step("Checking for key name collisions ... ",
         [&] { CheckKeysQuery(e); });
    step("Checking for property name collisions ... ",
         [&] { CheckPropertiesQuery(e); });
  }
  step("Checking Unload depots ...", [&] {
    if (CheckUnloadDepots(e) && merge_type != kMergeTypeOffset && !force) {
      e->AddMessage(MsgQuillfuse::kOffsetOnlyData)
          .AddArgText("unloaded client");
    }
  });

  // Checks without a title of their own: they print only when they refuse.
  auto untitled = [&](auto check) {
    check();
    if (!e->Failed()) return;
    NameFailedTable(e);
    ProcessErrorReporter().ReportError(
        *e, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
    e->Reset();
    ++failed;
  };
  untitled([&] { CheckChangeNumbers(e); });
  untitled([&] { CheckSummaryArchive(e); });
  untitled([&] { CheckSharedFiles(e); });

  if (failed > 0) {
    e->AddMessage(MsgQuillfuse::kPreMergeChecksFailed).AddArgInt(failed);
  }
}

template <typename Conflicts>
void Merger::CheckCollisions(int table, const char *key,
                             const char *name_column,
                             const MessageId &row_message,
                             const MessageId &summary, Conflicts conflicts,
                             Error *e) {
  SourceJoin join(Root(kLeftRoot), Root(kRightRoot), table, key);
  const DbRecordIo *io = join.Layout();
  int32_t count = 0;
  while (join.Next(e)) {
    if (!join.HasBoth() || !conflicts(io, join.Left(), join.Right())) continue;
    e->AddMessage(row_message)
        .AddArg(Text(io, name_column, join.Left()))
        .AddArg(Text(io, name_column, join.Right()));
    ProcessErrorReporter().ReportError(*e, ErrorReporter::kReportHook);
    e->Reset();
    ++count;
  }
  if (!e->Failed() && count > 0) e->AddMessage(summary);
}

void Merger::CheckDomainsQuery(Error *e) {
  SourceJoin join(Root(kLeftRoot), Root(kRightRoot), kTableDomain,
                  "DOname/DOname");
  const DbRecordIo *io = join.Layout();
  int32_t count = 0;
  while (join.Next(e)) {
    if (!join.HasBoth()) continue;
    const char left = Letter(io, "DOtype", join.Left());
    const char right = Letter(io, "DOtype", join.Right());
    // Depots and typemaps of one name are the same thing on both servers.
    if ((left == 'd' && right == 'd') || (left == 't' && right == 't')) {
      continue;
    }
    e->AddMessage(MsgQuillfuse::kDomainConflict)
        .AddArg(Text(io, "DOname", join.Left()))
        .AddArg(SpecTypeName(left))
        .AddArg(SpecTypeName(right));
    ProcessErrorReporter().ReportError(*e, ErrorReporter::kReportHook);
    e->Reset();
    ++count;
  }
  if (!e->Failed() && count > 0) {
    e->AddMessage(MsgQuillfuse::kDomainConflicts);
  }
}

void Merger::CheckUsersQuery(Error *e) {
  SourceJoin join(Root(kLeftRoot), Root(kRightRoot), kTableUser,
                  "USuser/USuser");
  bool shared = false;
  while (!shared && join.Next(e)) shared = join.HasBoth();
  if (shared && !e->Failed()) e->AddMessage(MsgQuillfuse::kUserConflict);
}

void Merger::CheckReposQuery(Error *e) {
  CheckCollisions(kTableRepo, "RPrepo/RPrepo", "RPrepo",
                  MsgQuillfuse::kRepoConflict, MsgQuillfuse::kRepoConflicts,
                  AlwaysConflicts, e);
  if (e->Failed()) return;
  FindGraphSides(e);
}

void Merger::FindGraphSides(Error *e) {
  // Graph data of one side only is taken as it is; of both, merged.
  const bool left = HasRow(Root(kLeftRoot), kTableGraphindex, e);
  if (e->Failed()) return;
  const bool right = HasRow(Root(kRightRoot), kTableGraphindex, e);
  if (e->Failed()) return;
  if (left && right) {
    repo_side = 3;
  } else if (left) {
    repo_side = 0;
  } else if (right) {
    repo_side = 1;
  }
}

void Merger::CheckDepotsQuery(Error *e) {
  CheckCollisions(
      kTableDepot, "DPname/DPname", "DPname", MsgQuillfuse::kDepotTypeConflict,
      MsgQuillfuse::kDepotConflicts,
      [](const DbRecordIo *io, const char *left, const char *right) {
        const DbAttr &type = io->Attr(io->IndexOf("DPtype"));
        return NumberValue(type, left) != NumberValue(type, right);
      },
      e);
}

void Merger::CheckRemotesQuery(Error *e) {
  CheckCollisions(kTableRemote, "RMid/RMid", "RMid",
                  MsgQuillfuse::kRemoteConflict,
                  MsgQuillfuse::kRemoteConflicts, AlwaysConflicts, e);
}

void Merger::CheckServersQuery(Error *e) {
  CheckCollisions(kTableServer, "SVid/SVid", "SVid",
                  MsgQuillfuse::kServerConflict,
                  MsgQuillfuse::kServerConflicts, AlwaysConflicts, e);
}

void Merger::CheckChangeIdentitiesQuery(Error *e) {
  CheckCollisions(kTableChangeidx, "CDidentity/CDidentity", "CDidentity",
                  MsgQuillfuse::kChangeIdentityConflict,
                  MsgQuillfuse::kChangeIdentityConflicts, AlwaysConflicts, e);
}

void Merger::CheckLdapsQuery(Error *e) {
  CheckCollisions(kTableLdap, "LDname/LDname", "LDname",
                  MsgQuillfuse::kLdapConflict, MsgQuillfuse::kLdapConflicts,
                  AlwaysConflicts, e);
}

void Merger::CheckKeysQuery(Error *e) {
  // With any -s the code-review keys are the code-review merger's to join.
  const bool reviews = review_mode != kReviewNotGiven;
  CheckCollisions(
      kTableNameval, "COname/COname", "COname", MsgQuillfuse::kKeyConflict,
      MsgQuillfuse::kKeyConflicts,
      [reviews](const DbRecordIo *io, const char *left, const char *) {
        return !reviews ||
               !Text(io, "COname", left).StartsWith("vetra-", 6);
      },
      e);
}

void Merger::CheckPropertiesQuery(Error *e) {
  const bool reviews = review_mode != kReviewNotGiven;
  CheckCollisions(
      kTableProperty, "PXname/PXname", "PXname",
      MsgQuillfuse::kPropertyConflict, MsgQuillfuse::kPropertyConflicts,
      [reviews](const DbRecordIo *io, const char *left, const char *) {
        return !reviews ||
               !Text(io, "PXname", left).StartsWith("ZQ.Vetra", 8);
      },
      e);
}

void Merger::CheckSharedFiles(Error *e) {
  // What takes a side's revisions out before the revision rule meets
  // them: -f a right depot of another type than the left one of its name
  // (or a second of a kind a server holds once) and unloaded entities with
  // their data files; -sl and -sr the other side's attachment files.
  SourceDepots depots;
  if (force) {
    depots.Read(Root(kLeftRoot), Root(kRightRoot), force, e);
    if (e->Failed()) return;
  }
  const bool review_files =
      LeavesReviewDataOf(kRowLeft) || LeavesReviewDataOf(kRowRight);
  const StrPtr attachments("//.vetra/attachments/");
  std::string key;
  shared_files_.Find(
      Root(kLeftRoot), Root(kRightRoot),
      [&](const char *file) {
        if (review_files && std::strlen(file) >= attachments.Length() &&
            StrPtr(file, attachments.Length())
                    .CompareByCaseModeN(attachments) == 0) {
          return true;
        }
        if (!force) return false;
        // The depot is the path's first component.
        if (file[0] != '/' || file[1] != '/') return false;
        const char *start = file + 2;
        const char *end = std::strchr(start, '/');
        key = CaseModeKey(
            std::string(start, end ? end - start : std::strlen(start)));
        return depots.TakesOutRight(key) || depots.IsUnload(key);
      },
      e);
  if (e->Failed() || shared_files_.Count() == 0) return;
  StrBuf files;
  for (const std::string &file : shared_files_.Named()) {
    files.AppendText("\t\t");
    files.AppendText(file.c_str());
    files.AppendText("\n");
  }
  e->AddMessage(MsgQuillfuse::kBothContainFiles)
      .AddArgInt64(shared_files_.Count())
      .AddArg(files);
}
