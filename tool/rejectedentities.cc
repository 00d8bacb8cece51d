/*
 * Looks up which columns of a table hold a depot file and its revision, and records the entities
 * and revisions a merge takes out. The sets are kept ordered under the process case mode, so
 * lookups by file name agree with how the tables order them.
 */
#include "tool/rejectedentities.h"

#include <cstring>
#include <limits>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/changemap.h"
#include "tool/ownership.h"
#include "tool/traitmap.h"

RevisionColumns RevisionColumns::Of(int table) {
  RevisionColumns found;
  if (table < 0) return found;
  const DbTableDesc &desc = GetDbTableList()[table];
  const DbRecordIo *io = desc.recordIo;
  if (!io || !desc.recordDb) return found;
  // The first depot-path column of this table that also names a revision column decides both
  // indexes.
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table == table && c.column && c.kind == OwnerKind::kDepotPath &&
        c.rev) {
      found.file = io->IndexOf(c.column);
      found.rev = io->IndexOf(c.rev);
      break;
    }
  }
  // A missing file or revision column in the current layout resets file to -1, the "no revision"
  // mark, even if one was found.
  if (found.file < 0 || found.rev < 0) {
    found.file = -1;
    return found;
  }
  const DbRecordDb &key = *desc.recordDb;
  // Keyed by the file only when the key has exactly one attribute and it is the file column.
  found.by_file = key.Count() == 1 &&
                  std::strcmp(key.Attr(0).name, io->Attr(found.file).name) == 0;
  return found;
}

void RejectedEntities::AddChange(int64_t number) {
  if (number == 0 || number == BaseChangeMap::kNoChange) return;
  changes_.insert(number);
}

void RejectedEntities::AddJob(const StrPtr &old_name, JobMeeting meeting) {
  jobs_.emplace(std::string(old_name.Text(), old_name.Length()),
                std::move(meeting));
}

void RejectedEntities::NoteTraitLot(int64_t traitlot, bool rejected) {
  // Without a rejected changelist no traitlot can leave, so nothing is noted.
  if (changes_.empty() || traitlot == 0 || traitlot == TraitMap::kNoTraitLot) {
    return;
  }
  (rejected ? rejected_traitlots_ : kept_traitlots_).insert(traitlot);
}

bool RejectedEntities::RevisionLess::operator()(
    const std::pair<std::string, int64_t> &a,
    const std::pair<std::string, int64_t> &b) const {
  if (int c = CompareByCaseMode(a.first.c_str(), b.first.c_str())) return c < 0;
  return a.second < b.second;
}

void RejectedEntities::AddDroppedRevision(const StrPtr &file, int64_t rev) {
  dropped_revisions_.emplace(std::string(file.Text(), file.Length()), rev);
}

bool RejectedEntities::HasDroppedRevision(const StrPtr &file,
                                          int64_t rev) const {
  return dropped_revisions_.count(
             {std::string(file.Text(), file.Length()), rev}) != 0;
}

bool RejectedEntities::HasDroppedFile(const StrPtr &file) const {
  if (dropped_revisions_.empty()) return false;
  std::string name(file.Text(), file.Length());
  // Entries sort by file, then revision. Searching with the smallest revision lands on the file's
  // first entry if it has one; for example, ("//a/x",3) is found for "//a/x".
  auto first = dropped_revisions_.lower_bound(
      {name, std::numeric_limits<int64_t>::min()});
  return first != dropped_revisions_.end() &&
         CompareByCaseMode(first->first.c_str(), name.c_str()) == 0;
}
