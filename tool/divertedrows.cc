// Rows taken out of the merge before their table's rule sees them
// (tool/divertedrows.h says which and why). The rules stay as they are: the
// dispatcher hands each rule pipes that send such rows to the rejects
// journal and pass the others on, so every rule, whatever way it reads,
// meets only rows it may write.
#include "tool/divertedrows.h"

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbtableset.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

namespace {

struct JobTable {
  int table;
  const char *column;
};

// The tables whose rows belong to one job, by the column naming it. An
// index entry belongs to a job only up to the last job field.
constexpr JobTable kJobTables[] = {
    {kTableJob, "JOjob"},      {kTableJobpend, "JOjob"},
    {kTableJobdesc, "JDjob"},  {kTableFix, "FXjob"},
    {kTableFixrev, "FXjob"},   {kTableBodtext, "BTkey"},
    {kTableIxtext, "ITvalue"},
};
constexpr int64_t kLastJobField = 199;

const JobTable *JobTableOf(int table) {
  for (const JobTable &t : kJobTables) {
    if (t.table == table) return &t;
  }
  return nullptr;
}

const DbRecordIo *Layout(int table) { return GetDbTableList()[table].recordIo; }

const DbAttr &Column(int table, const char *name) {
  const DbRecordIo *io = Layout(table);
  return io->Attr(io->IndexOf(name));
}

// The columns of one table through which its rows leave with an entity
// that side loses: those naming an owner of a realm the side loses one of,
// and, when it loses pending changelists, the change columns.
struct TableOwners {
  struct Named {
    const DbAttr *attr;
    OwnerKind kind;
  };
  std::vector<Named> names;
  std::vector<const DbAttr *> changes;
  bool Empty() const { return names.empty() && changes.empty(); }
};

bool IsChangeColumn(const DbAttr &attr) {
  return std::strcmp(attr.type->TypeName(), "change") == 0;
}

TableOwners OwnersOf(int table, const DivertedSide &side) {
  TableOwners owners;
  const DbRecordIo *io = Layout(table);
  if (!io) return owners;
  for (const OwnerColumn &c : OwnershipDeclaration()) {
    if (c.table != table || !c.column) continue;
    const int index = io->IndexOf(c.column);
    if (index < 0) continue;
    const OwnerRealm realm = RealmOf(c.kind);
    if (realm != OwnerRealm::kNone && !side.Of(realm).empty()) {
      owners.names.push_back({&io->Attr(index), c.kind});
    } else if (c.kind == OwnerKind::kOwnRenumbering && !side.pending.empty() &&
               IsChangeColumn(io->Attr(index))) {
      owners.changes.push_back(&io->Attr(index));
    }
  }
  if (side.pending.empty()) return owners;
  // The change columns the renumbering rules map.
  if (const uint32_t mask = TableRenumberMask(table)) {
    int32_t columns[kRenumberColumnCount];
    Error ignored;
    Merger::FindRenumberColumns(mask, *io, StrPtr(GetDbTableList()[table].name),
                                columns, &ignored);
    for (int i = 0; i < kRenumberColumnCount; ++i) {
      const RenumberColumn &entry = kRenumberColumnTable[i];
      if (columns[i] < 0 || entry.by_name ||
          entry.kind == kRenumberTraitLotKind) {
        continue;
      }
      owners.changes.push_back(&io->Attr(columns[i]));
    }
  }
  return owners;
}

// The entity side loses that owns row; null for none.
DivertedEntity *OwnerOf(const TableOwners &owners, DivertedSide &side,
                        const char *row) {
  for (const TableOwners::Named &n : owners.names) {
    const std::string name = OwnerNameOf(n.kind, *n.attr, row);
    if (name.empty()) continue;
    auto &names = side.Of(RealmOf(n.kind));
    auto entity = names.find(CaseModeKey(name));
    if (entity != names.end()) return &entity->second;
  }
  for (const DbAttr *attr : owners.changes) {
    auto client = side.pending.find(NumberValue(*attr, row));
    if (client == side.pending.end()) continue;
    auto &clients = side.Of(OwnerRealm::kDomain);
    auto entity = clients.find(client->second);
    if (entity != clients.end()) return &entity->second;
  }
  return nullptr;
}

// The job that owns a row of a job table; empty for none.
std::string JobOf(const JobTable &t, const char *row) {
  if (t.table == kTableIxtext &&
      NumberValue(Column(t.table, "ITattr"), row) > kLastJobField) {
    return {};
  }
  const StrBuf &text = TextValue(Column(t.table, t.column), row);
  return std::string(text.Text(), text.Length());
}

bool HasDigit(const std::string &text) {
  return text.find_first_of("0123456789") != std::string::npos;
}

// A stage that takes the rows divert() claims out of the stream. Rows read
// again after the rule positions the pipe anew were taken out once already:
// divert() is told, so that it does not reject them twice.
class DivertingPipe : public DbPipeThru {
 public:
  // divert(row, again, e): whether the row stays out of the output.
  using Divert = std::function<bool(char *, bool, Error *)>;

  DivertingPipe(DbPipe *source, Divert divert)
      : DbPipeThru(source), divert_(std::move(divert)) {}

  int Get(char *row, Error *e) override {
    read_ = true;
    while (source_->Get(row, e)) {
      if (!divert_(row, again_, e)) return 1;
      if (e->Failed()) return 0;
    }
    return 0;
  }
  void Position(const char *row) override {
    if (read_) again_ = true;
    source_->Position(row);
  }

 private:
  Divert divert_;
  bool read_ = false;
  bool again_ = false;
};

}  // namespace

void Merger::FindDivertedRows(Error *e) {
  diverted_ = std::make_unique<DivertedRows>();
  FindTakenOutEntities(e);
  if (e->Failed()) return;
  // Counted now: the force line of each entity says what went.
  const int count = Root(kLeftRoot)->TableSet()->TableCount();
  for (int32_t side : {kRowLeft, kRowRight}) {
    DivertedSide &taken = diverted_->sides[side];
    if (taken.Empty()) continue;
    for (int table = 0; table < count && !e->Failed(); ++table) {
      const TableOwners owners = OwnersOf(table, taken);
      // The job tables of a side whose jobs are not taken are never read:
      // nothing of them goes anywhere to be counted.
      if (owners.Empty() || (JobTableOf(table) && !TakesJobs(side))) continue;
      Root(side)->ForEachRow(table, e, [&](const DbRecord *, const char *row) {
        DivertedEntity *entity = OwnerOf(owners, taken, row);
        if (!entity) return true;
        auto &counts = entity->counts;
        if (counts.empty() || counts.back().first != table) {
          counts.emplace_back(table, 0);
        }
        ++counts.back().second;
        return true;
      });
    }
    if (e->Failed()) return;
  }
  if (job_side == kSideNotGiven) {
    // Names that are not renumbered keep themselves on both sides: a right
    // job of a name a left job has in the merge would land on that job. A
    // left job renumbered away from the name no longer has it.
    std::set<std::string, CaseModeLess> left_names;
    AVLIterator it(job_map_.get());
    while (const void *p = it.Next(e)) {
      const JobMapEntry *job = static_cast<const JobMapEntry *>(p);
      if (job->side == kRowLeft) {
        left_names.emplace(job->new_name.Text(), job->new_name.Length());
      }
    }
    if (e->Failed()) return;
    const DbAttr &name = Column(kTableJob, "JOjob");
    Root(kRightRoot)
        ->ForEachRow(kTableJob, e, [&](const DbRecord *, const char *row) {
          const StrBuf &job = TextValue(name, row);
          if (MergeMap::IsStandardJobName(job)) return true;
          std::string text(job.Text(), job.Length());
          if (left_names.count(text)) diverted_->jobs.insert(std::move(text));
          return true;
        });
  } else {
    const int32_t untaken = job_side == kSideLeft ? kRightRoot : kLeftRoot;
    const DbAttr &name = Column(kTableJob, "JOjob");
    Root(untaken)->ForEachRow(
        kTableJob, e, [&](const DbRecord *, const char *row) {
          const StrBuf &job = TextValue(name, row);
          std::string text(job.Text(), job.Length());
          if (!HasDigit(text)) diverted_->untaken_jobs.insert(std::move(text));
          return true;
        });
  }
}

DbPipe *Merger::FilterPipe(int table, int32_t side, DbPipe *pipe) {
  if (!diverted_ || !pipe->Record()) return pipe;
  const DbRecordIo *record = Layout(table);
  DivertedSide &taken = diverted_->sides[side];
  if (!taken.Empty()) {
    auto owners = std::make_shared<TableOwners>(OwnersOf(table, taken));
    if (!owners->Empty()) {
      pipe = new DivertingPipe(pipe, [this, owners, record, &taken](
                                         char *row, bool again, Error *e) {
        const DivertedEntity *entity = OwnerOf(*owners, taken, row);
        if (!entity) return false;
        if (again) return true;
        if (entity->rejected_change) {
          // Rejected with the change its label names, as that change's
          // other rows are.
          RejectedReference reference;
          reference.kind = RejectedReference::kChange;
          reference.number = entity->rejected_change;
          RejectCollision(record, row, reference, e);
        } else {
          // The entity's force line, or the label's own line and the run's
          // closing count, tell of it; no word per row.
          if (entity->names_no_change) ++unmapped_label_rows_;
          RejectRow(record, row, e);
        }
        return true;
      });
    }
  }
  if (side != kRowRight) return pipe;
  // Dropped while "db.rev" was merged, so known for every later table; the
  // revision rule's own tables decide their rows themselves.
  if (rejected_.AnyDroppedRevision() && table != kTableRev &&
      table != kTableRevsh) {
    if (const RevisionColumns revisions = RevisionColumns::Of(table);
        revisions.file >= 0) {
      pipe = new DivertingPipe(
          pipe, [this, revisions, record](char *row, bool again, Error *e) {
            if (again) return IsRowOfDroppedRevision(revisions, record, row);
            return RejectsRowOfDroppedRevision(revisions, record, row, e);
          });
    }
  }
  if (const JobTable *t = JobTableOf(table); t && !diverted_->jobs.empty()) {
    return new DivertingPipe(
        pipe, [this, t, record](char *row, bool again, Error *e) {
          const std::string job = JobOf(*t, row);
          if (job.empty() || !diverted_->jobs.count(job)) return false;
          if (!again) {
            e->AddMessage(MsgQuillfuse::kJobNameClash)
                .AddArgText(job.c_str())
                .AddArg(RightPath())
                .AddArg(table_name_);
            // Counted with the other jobs whose names met in the merge.
            ++collided_rows_;
            RejectRow(record, row, e);
          }
          return true;
        });
  }
  return pipe;
}

bool Merger::IsUntakenJob(const StrPtr &name) const {
  return diverted_ && diverted_->untaken_jobs.count(
                          std::string(name.Text(), name.Length())) != 0;
}

void Merger::AppendDivertedCounts(int32_t side, OwnerRealm realm,
                                  const StrPtr &name, StrBuf *line) const {
  if (!diverted_) return;
  const auto &names = diverted_->sides[side].Of(realm);
  auto entity = names.find(CaseModeKey(name));
  if (entity == names.end() || entity->second.counts.empty()) return;
  line->AppendText("; its rows went to rejects.jnl:");
  const char *separator = " ";
  for (const auto &[table, count] : entity->second.counts) {
    line->AppendText(separator);
    line->AppendText(std::to_string(count).c_str());
    line->AppendText(" of ");
    line->AppendText(GetDbTableList()[table].name);
    separator = ", ";
  }
}
