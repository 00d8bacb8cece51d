// The steps over files of the server root: FixTiny, MoveLdapSpecs and
// CleanServerLocks.
#include <memory>

#include "db/dbcursor.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/strbuf.h"
#include "server/ldapspec.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/configsteps.h"

namespace {

constexpr char kTinyPath[] = "tiny.db";

// The older layout of "tiny.db": the value was kept as a key-type text.
DbAttr old_tiny_columns[2] = {
    {"DBkey", DbvTypeKey::Instance(), 1, 0, 0},
    {"DBvalue", DbvTypeKey::Instance(), 1, 0, 0},
};
DbRecordIo old_tiny_record_io(2, 2, 0, old_tiny_columns, nullptr, nullptr,
                              nullptr, nullptr);
DbRecordDb old_tiny_record_db(&old_tiny_record_io, 48, "DBkey", 1, 0);

// The bytes of a column of either layout: texts and octets alike.
StrBuf *BytesAt(const DbRecord &layout, char *row, int column) {
  return DbvTypeOctets::Buf(row + layout.Attr(column).offset);
}

// Copies every row of the old file into the new one, both open and locked.
void CopyTinyRows(DbTable *from, DbTable *to, Error *e) {
  const DbRecord &in_layout = old_tiny_record_io;
  const DbRecord &out_layout = DbKeyValueRecordIo;
  char *in = in_layout.NewRow();
  char *out = out_layout.NewRow();
  {
    DbCursor cursor(from);
    while (from->Scan(&cursor, in, e)) {
      BytesAt(out_layout, out, 0)->Set(*BytesAt(in_layout, in, 0));
      BytesAt(out_layout, out, 1)->Set(*BytesAt(in_layout, in, 1));
      to->Put(out, e);
      if (e->Failed()) break;
    }
  }
  in_layout.FreeRow(in);
  out_layout.FreeRow(out);
}

// Takes level on table after opening it at open_level; false when either
// fails (*e says why).
bool OpenLocked(DbTable *table, int open_level, int level, Error *e) {
  table->Open(open_level, e);
  if (e->Failed() || !table->IsOpen()) return false;
  table->Lock(level, 0, e);
  return !e->Failed();
}

// Drops the lock of table, whatever *e holds already.
void Unlock(DbTable *table) {
  if (table->LockLevel() == DbTable::kUnlocked) return;
  Error ignored;
  table->Lock(DbTable::kUnlocked, 0, &ignored);
}

}  // namespace

void FixTiny(DataManager *, ServerEnvironment *, ServerLocks *, Error *e) {
  std::unique_ptr<FileSys> tiny(FileSys::NewByType(kFileTypeBinary));
  tiny->SetPath(StrPtr(kTinyPath));
  if (!(tiny->QueryStatus() & kFileExists)) return;

  // The new file is made beside the old one and only replaces it whole.
  // The table creates it, not the name's object, so a failed copy removes
  // it here: the object removes only a file it created itself.
  std::unique_ptr<FileSys> temp(FileSys::NewByType(kFileTypeBinary));
  temp->MarkTemporary();
  temp->TempNameBeside(StrPtr(kTinyPath));
  const StrBuf temp_path(*temp->PathText());

  const DbTableDesc old_desc = {kTinyPath,
                                &old_tiny_record_db,
                                &old_tiny_record_io,
                                0,
                                0,
                                kDbTableNoJournal,
                                0,
                                0,
                                nullptr,
                                nullptr,
                                0};
  DbTableDesc new_desc = old_desc;
  new_desc.name = temp_path.Text();
  new_desc.recordDb = &DbKeyValueRecordDb;
  new_desc.recordIo = &DbKeyValueRecordIo;
  {
    DbTable from(&old_desc, nullptr, StrPtr());
    DbTable to(&new_desc, nullptr, StrPtr());
    if (OpenLocked(&from, 1, DbTable::kRead, e) &&
        OpenLocked(&to, 0, DbTable::kWrite, e)) {
      CopyTinyRows(&from, &to, e);
    }
    Unlock(&to);
    Unlock(&from);
  }
  if (e->Failed()) {
    if (temp->QueryStatus() & kFileExists) {
      Error ignored;
      temp->Remove(&ignored);
    }
    return;
  }
  temp->Rename(tiny.get(), e);
  if (e->Failed()) return;
  tiny->SetPermissions(kPermReadWrite, e);
}

void MoveLdapSpecs(DataManager *dm, ServerEnvironment *, ServerLocks *,
                   Error *e) {
  LdapSpecList *list = ListOldLdapSpecs(e);
  if (!e->Failed()) {
    for (LdapSpecEntry *entry : *list) {
      LdapRow row;
      entry->ToRow(&row, e);
      if (e->Failed()) break;
      PutLdapRow(dm, row, e);
      if (e->Failed()) break;
      RemoveOldLdapSpec(entry, e);
      if (e->Failed()) break;
    }
  }
  FreeLdapSpecList(list);
}

void CleanServerLocks(DataManager *, ServerEnvironment *env, ServerLocks *,
                      Error *e) {
  CleanLockDirectory(env, env->server_locks_dir, e);
}
