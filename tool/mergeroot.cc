#include "tool/mergeroot.h"

#include <unistd.h>

#include "db/datamanager.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "schema/tablelist.h"
#include "server/dmxspec.h"
#include "server/spectype.h"
#include "tool/msgquillfuse.h"

namespace {

StrBuf root_paths[3];

}  // namespace

const StrPtr &MergeLeftRootPath() { return root_paths[0]; }
const StrPtr &MergeRightRootPath() { return root_paths[1]; }
const StrPtr &MergeOutputRootPath() { return root_paths[2]; }

void SetMergeRootPaths(const StrPtr &left, const StrPtr &right,
                       const StrPtr &output) {
  root_paths[0].Set(left);
  root_paths[1].Set(right);
  root_paths[2].Set(output);
}

MergeRoot::MergeRoot(const StrPtr &path, bool is_output, Error *e)
    : path_(path), is_output_(is_output) {
  StrBuf start_dir;
  HostInfo::CurrentDir(&start_dir, &ProcessSettings());
  if (chdir(path_.Text()) != 0) {
    AddSystemError(e, "chdir", path_.Text());
    return;
  }

  std::unique_ptr<FileSys> counters(FileSys::NewByType(kFileTypeBinary));
  counters->SetPath(StrPtr("db.counters"));
  const bool has_database = (counters->QueryStatus() & kFileExists) != 0;
  counters.reset();
  if (has_database && is_output_) {
    e->AddMessage(MsgQuillfuse::kOutputHasDatabase).AddArg(path_);
  } else {
    Open(e);
  }

  // Files the run makes by relative name must not land in a root, so a way
  // back that fails is a failure too.
  if (chdir(start_dir.Text()) != 0) {
    AddSystemError(e, "chdir", start_dir.Text());
  }
}

void MergeRoot::Open(Error *e) {
  database_ = std::make_unique<DataManager>(
      GetDbTableList(), DbTableLockOrderPtr, 0, 0, nullptr);
  table_set_ = database_->TableSet();
  // Sources are only read; in the output a retired table gets its file
  // only when a row goes into it, so that no source row is dropped.
  table_set_->SetOpenLevel(is_output_ ? 2 : 1);
  locker_ = std::make_unique<DbTableLocker>(table_set_);
  locker_->LockEvery(is_output_ ? DbTable::kWrite : DbTable::kRead, e);
}

MergeRoot::~MergeRoot() {
  locker_.reset();
  database_.reset();
}

bool MergeRoot::HasJobs(Error *e) {
  if (has_jobs_ >= 0) return has_jobs_ == 1;
  DbTable *table = locker_->GetDb(kTableJob, DbTable::kRead);
  if (!table) return false;
  const DbRecordIo *io = table->RecordIo();
  char *row = io->NewRow();
  {
    DbCursor cursor(table);
    has_jobs_ = table->Scan(&cursor, row, e) ? 1 : 0;
  }
  io->FreeRow(row);
  return has_jobs_ == 1;
}

void MergeRoot::JobSpecText(StrBuf *text, Error *e) {
  const SpecTypeEntry *type = SpecTypeByIndex(11, e);
  if (!type) return;
  DmxSpec spec(database_.get(), StrPtr(type->name), StrPtr(type->descriptor),
               StrPtr(), e);
  if (e->Failed()) return;
  text->Set(spec.SpecRecord());
}

DbPipe *MergeRoot::OpenPipe(int table) {
  return new DbPipeDb(locker_.get(), table, DbTable::kRead, 1);
}
