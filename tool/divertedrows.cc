// Right-side rows taken out of the merge before their table's rule sees
// them (tool/divertedrows.h says which and why). The rules stay as they
// are: the dispatcher hands each rule a right pipe that sends such rows to
// the rejects journal and passes the others on, so every rule, whatever
// way it reads, meets only rows it may write.
#include "tool/divertedrows.h"

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/merger.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

namespace {

// How a table names the domain entity that owns a row.
enum class Owner {
  kName,        // the column holds the entity's name
  kClientPath,  // the column holds "//<client>/..."
};

struct EntityTable {
  int table;
  const char *column;
  Owner owner;
};

// The tables keyed by a domain entity's name, or by a client path under it.
constexpr EntityTable kEntityTables[] = {
    {kTableStash, "SSclient", Owner::kName},
    {kTableStream, "STstream", Owner::kName},
    {kTableStreamrelation, "SOindep", Owner::kName},
    {kTableStreamview, "VIname", Owner::kName},
    {kTableStreamq, "SQstream", Owner::kName},
    {kTableTemplate, "TVname", Owner::kName},
    {kTableTemplatewx, "TWclient", Owner::kName},
    {kTableView, "VIname", Owner::kName},
    {kTableHaveview, "VIname", Owner::kName},
    {kTableHave, "HAcfile", Owner::kClientPath},
    {kTableLabel, "LAname", Owner::kName},
    {kTableWorking, "WOcfile", Owner::kClientPath},
    {kTableWorkingg, "WOcfile", Owner::kClientPath},
};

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

const EntityTable *EntityTableOf(int table) {
  for (const EntityTable &t : kEntityTables) {
    if (t.table == table) return &t;
  }
  return nullptr;
}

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

// The entity that owns a row of an entity table; empty for none.
std::string OwnerOf(const EntityTable &t, const char *row) {
  const StrBuf &text = TextValue(Column(t.table, t.column), row);
  if (t.owner == Owner::kName) return std::string(text.Text(), text.Length());
  if (text.Length() < 2 || text[0] != '/' || text[1] != '/') return {};
  const char *start = text.Text() + 2;
  const char *end =
      static_cast<const char *>(std::memchr(start, '/', text.Length() - 2));
  return std::string(start, end ? end : text.Text() + text.Length());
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
  if (force) {
    FindBlastedDomains(e);
    if (e->Failed()) return;
    if (!diverted_->domains.empty()) {
      // Counted now: the force line of each entity says what went.
      for (const EntityTable &t : kEntityTables) {
        Root(kRightRoot)
            ->ForEachRow(t.table, e, [&](const DbRecord *, const char *row) {
              auto entity = diverted_->domains.find(OwnerOf(t, row));
              if (entity == diverted_->domains.end()) return true;
              auto &counts = entity->second;
              if (counts.empty() || counts.back().first != t.table) {
                counts.emplace_back(t.table, 0);
              }
              ++counts.back().second;
              return true;
            });
        if (e->Failed()) return;
      }
    }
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

DbPipe *Merger::FilterRightPipe(int table, DbPipe *pipe) {
  if (!diverted_ || !pipe->Record()) return pipe;
  const DbRecordIo *record = Layout(table);
  if (const EntityTable *t = EntityTableOf(table);
      t && !diverted_->domains.empty()) {
    return new DivertingPipe(
        pipe, [this, t, record](char *row, bool again, Error *e) {
          if (!diverted_->domains.count(OwnerOf(*t, row))) return false;
          // The entity's force line names the count; no word per row.
          if (!again) RejectRow(record, row, e);
          return true;
        });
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

void Merger::AppendDivertedCounts(const StrPtr &name, StrBuf *line) const {
  if (!diverted_) return;
  auto entity =
      diverted_->domains.find(std::string(name.Text(), name.Length()));
  if (entity == diverted_->domains.end() || entity->second.empty()) return;
  line->AppendText("; its rows went to rejects.jnl:");
  const char *separator = " ";
  for (const auto &[table, count] : entity->second) {
    line->AppendText(separator);
    line->AppendText(std::to_string(count).c_str());
    line->AppendText(" of ");
    line->AppendText(GetDbTableList()[table].name);
    separator = ", ";
  }
}
