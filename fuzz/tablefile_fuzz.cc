// Table files of a server root, which another program may have written or
// damaged: the first byte picks the table, the rest is its file in a
// scratch root. The table is opened and read by both kinds of scan, every
// row seen is looked up again, and on the copy a row is put and read back.
// A scan that delivers more rows than the file has bytes repeats rows.
#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "db/dbcursor.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "foundation/error.h"
#include "fuzz/fuzzkit.h"
#include "schema/tablelist.h"
#include "tests/support/rootkit.h"

namespace {

using Values = std::vector<std::string>;

Values RowValues(const DbRecordIo *io, const char *row) {
  Values v;
  for (int i = 0; i < io->Count(); ++i) {
    v.push_back(rootkit::FormatValue(io->Attr(i), row));
  }
  return v;
}

// Scans the table, keeping the values of the first few rows.
void Scan(DbTable *t, int forward_only, size_t bound,
          std::vector<Values> *seen) {
  const DbRecordIo *io = t->RecordIo();
  char *row = io->NewRow();
  Error e;
  size_t rows = 0;
  {
    DbCursor cursor(t, forward_only);
    while (t->Scan(&cursor, row, &e)) {
      if (++rows > bound) {
        fuzzkit::Fail("tablefile", std::string(forward_only ? "a forward-only"
                                                            : "an ordered") +
                                       " scan delivers more rows than the "
                                       "file has bytes");
      }
      if (seen && seen->size() < 8) seen->push_back(RowValues(io, row));
    }
  }
  io->FreeRow(row);
}

// A fresh row holding values; false when a value does not scan back.
bool Fill(const DbRecordIo *io, const Values &values, char *row) {
  for (int i = 0; i < io->Count(); ++i) {
    if (!rootkit::ScanValue(io->Attr(i), values[i], row).empty()) return false;
  }
  return true;
}

void GetAndPut(rootkit::RootSession *session, int table,
               const std::vector<Values> &seen) {
  DbTableLocker locker(session->Set());
  DbTable *t = locker.GetDb(table, DbTable::kWrite);
  Error e;
  if (!t || !locker.LockAll(&e)) return;
  const DbRecordIo *io = t->RecordIo();
  char *row = io->NewRow();
  for (const Values &v : seen) {
    if (!Fill(io, v, row)) continue;
    Error ge;
    if (!t->Get(row, &ge)) continue;
    Error pe;
    t->Put(row, &pe);  // replaces the row with itself
  }
  // A new row, and the row as it reads back.
  char *fresh = io->NewRow();
  Error pe;
  t->Put(fresh, &pe);
  if (!pe.Failed()) {
    const Values put = RowValues(io, fresh);
    char *back = io->NewRow();
    Fill(io, put, back);
    Error ge;
    if (t->Get(back, &ge) && RowValues(io, back) != put) {
      fuzzkit::Fail("tablefile", "a row put does not read back the same");
    }
    io->FreeRow(back);
  }
  io->FreeRow(fresh);
  io->FreeRow(row);
  locker.UnlockAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::QuickTableFiles();
  fuzzkit::Input in(data, size);
  const char *name =
      fuzzkit::kTableFileTables[in.Byte() %
                                std::size(fuzzkit::kTableFileTables)];
  const int table = rootkit::FindTable(name);
  if (table < 0) fuzzkit::Fail("tablefile", std::string("no table ") + name);
  const std::string root = fuzzkit::ScratchDir() + "/root";
  fuzzkit::ClearDir(fuzzkit::ScratchDir());
  if (mkdir(root.c_str(), 0700) != 0 ||
      !fuzzkit::WriteFile(root + "/" + name, in.Rest())) {
    fuzzkit::Fail("tablefile", "cannot write the table file");
  }
  const size_t bound = size + 1;

  rootkit::RootSession session(root, 2);
  if (!session.Failure().empty()) return 0;
  std::vector<Values> seen;
  {
    DbTableLocker locker(session.Set());
    DbTable *t = locker.GetDb(table, DbTable::kRead);
    Error e;
    if (!t || !locker.LockAll(&e) || !t->IsOpen()) return 0;
    Scan(t, 0, bound, &seen);
    Scan(t, 1, bound, nullptr);
    locker.UnlockAll();
  }
  GetAndPut(&session, table, seen);
  return 0;
}
