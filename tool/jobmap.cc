/*
 * Maps each job name, per side, to the name it takes in the merge. JobMap::AddJob puts each new
 * entry into a sort tree and then into the map itself, so both hold the same entry. A Renumber
 * variant then walks the sort tree in order and fills in each entry's new_name. MapName later
 * looks up a side and an old name and returns that new name. Names that are not standard job names
 * keep their text under every variant.
 */
#include "tool/jobmap.h"

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "schema/tablelist.h"
#include "tool/msgquillfuse.h"

namespace {

const JobMapEntry *Entry(const void *p) {
  return static_cast<const JobMapEntry *>(p);
}

int CompareNames(const JobMapEntry *x, const JobMapEntry *y) {
  return CompareByCaseMode(x->old_name.Text(), y->old_name.Text());
}

}  // namespace

BaseJobMap::BaseJobMap(const StrPtr &left_path, const StrPtr &right_path,
                       bool owns)
    : MergeMap(left_path, right_path), owns_(owns) {}

BaseJobMap::~BaseJobMap() { Clear(); }

// Side first, then name under the case mode: the order JobMap and the append sort tree use.
int BaseJobMap::CompareSideName(const JobMapEntry *x, const JobMapEntry *y) {
  if (int c = CompareSides(x->side, y->side)) return c;
  return CompareNames(x, y);
}

// Name first, then side, so that one name's entries from both sides sit next to each other.
int BaseJobMap::Compare(const void *a, const void *b) const {
  const JobMapEntry *x = Entry(a);
  const JobMapEntry *y = Entry(b);
  if (int c = CompareNames(x, y)) return c;
  return CompareSides(x->side, y->side);
}

void BaseJobMap::FreeNode(void *payload) {
  if (owns_) delete static_cast<JobMapEntry *>(payload);
}

void BaseJobMap::PrintNode(const void *payload, StrBuf *out) const {
  const JobMapEntry *x = Entry(payload);
  out->AppendText("Job: ");
  out->AppendInt(x->side);
  out->AppendText("/");
  out->AppendStr(x->old_name);
  out->AppendText(" (");
  out->AppendStr(x->new_name);
  out->AppendText(")");
}

// The key's new_name is empty; only side and old name take part in the comparison. On a miss,
// result is left untouched and the error names the job and that side's root.
void BaseJobMap::MapName(int32_t side, const StrPtr &name, StrBuf *result,
                         Error *e) {
  JobMapEntry key{side, StrBuf(name), StrBuf()};
  if (const void *found = Find(&key)) {
    result->AssignStr(Entry(found)->new_name);
    return;
  }
  e->AddMessage(MsgQuillfuse::kNoJobMapping).AddArg(name).AddArg(
      RootPath(side));
}

int AppendJobSortMap::Compare(const void *a, const void *b) const {
  return CompareSideName(Entry(a), Entry(b));
}

JobMap::JobMap(const StrPtr &left_path, const StrPtr &right_path,
               JobSortMap *sort)
    : BaseJobMap(left_path, right_path, true), sort_(sort) {}

// The sort tree holds the same entries, so it goes first, before Clear deletes them.
JobMap::~JobMap() {
  sort_.reset();
  Clear();
}

int JobMap::Compare(const void *a, const void *b) const {
  return CompareSideName(Entry(a), Entry(b));
}

void JobMap::AddJob(int32_t side, const char *row, Error *e) {
  const DbRecordIo *io = GetDbTableList()[kTableJob].recordIo;
  const int i = io->IndexOf("JOjob");
  AddJob(side, *DbvTypeOctets::Buf(row + io->Attr(i).offset), e);
}

void JobMap::AddJob(int32_t side, const StrPtr &name, Error *e) {
  JobMapEntry *entry = new JobMapEntry{side, StrBuf(name), StrBuf()};
  sort_->Add(entry, e);
  // A refused entry is in neither tree, so it is deleted here.
  if (e->Failed()) {
    delete entry;
    return;
  }
  Add(entry, e);
  // Both trees order (side, name) pairs under the same case mode, so the
  // second cannot refuse what the first took.
}

SimpleJobMap::SimpleJobMap(const StrPtr &left_path, const StrPtr &right_path)
    : JobMap(left_path, right_path,
             new SimpleJobSortMap(left_path, right_path)) {}

void SimpleJobMap::Renumber(Error *e) {
  // Standard names are numbered from 1 in sort order across both sides: three standard names
  // become numbers 1, 2 and 3, whatever they were before.
  int64_t next = 1;
  AVLIterator it(SortMap());
  while (void *p = it.Next(e)) {
    JobMapEntry *x = static_cast<JobMapEntry *>(p);
    if (IsStandardJobName(x->old_name)) {
      FormatJobName(next++, &x->new_name);
    } else {
      x->new_name = x->old_name;
    }
  }
}

AppendJobMap::AppendJobMap(const StrPtr &left_path, const StrPtr &right_path)
    : JobMap(left_path, right_path,
             new AppendJobSortMap(left_path, right_path)) {}

void AppendJobMap::Renumber(Error *e) {
  int64_t next = 1;
  AVLIterator it(SortMap());
  while (void *p = it.Next(e)) {
    JobMapEntry *x = static_cast<JobMapEntry *>(p);
    if (!IsStandardJobName(x->old_name)) {
      x->new_name = x->old_name;
    } else if (x->side == kRowLeft) {
      x->new_name = x->old_name;
      next = StandardJobNumber(x->old_name) + 1;
    } else {
      FormatJobName(next++, &x->new_name);
    }
  }
}

OffsetJobMap::OffsetJobMap(const StrPtr &left_path, const StrPtr &right_path,
                           int64_t offset)
    : JobMap(left_path, right_path,
             new OffsetJobSortMap(left_path, right_path)),
      offset_(offset) {}

void OffsetJobMap::Renumber(Error *e) {
  AVLIterator it(SortMap());
  while (void *p = it.Next(e)) {
    JobMapEntry *x = static_cast<JobMapEntry *>(p);
    // Only right standard names move, by offset_; the addition saturates rather than wrapping.
    if (x->side == kRowRight && IsStandardJobName(x->old_name)) {
      FormatJobName(SaturatingAdd(StandardJobNumber(x->old_name), offset_),
                    &x->new_name);
    } else {
      x->new_name = x->old_name;
    }
  }
}
