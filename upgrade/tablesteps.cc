// The steps that move or rewrite rows of whole tables: SplitTemplate and
// UpdateServerTypes2025.1.
#include <cstdint>
#include <cstring>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbcursor.h"
#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/identifiervalidator.h"
#include "foundation/strbuf.h"
#include "upgrade/configsteps.h"

namespace {

constexpr int kServerTable = 9;       // "db.server"
constexpr int kTemplateTable = 28;    // "db.template"
constexpr int kTemplatesxTable = 29;  // "db.templatesx"
constexpr int kTemplatewxTable = 30;  // "db.templatewx"
constexpr int kJnlackTable = 113;     // "db.jnlack"

// Client names of workspace templates: white space becomes "_", paths
// without their checks, initial "-" and numbers allowed; "@" and "#" not.
constexpr int kClientRules =
    IdentifierValidator::kBlankToUnderscore | IdentifierValidator::kPaths |
    IdentifierValidator::kAnySlash | IdentifierValidator::kDashAndNumeric;

// A row of a table's layout with its columns reached by name.
class Row {
 public:
  explicit Row(const DbRecord &layout)
      : layout_(layout), data_(layout.NewRow()) {}
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;
  ~Row() { layout_.FreeRow(data_); }

  char *Data() { return data_; }
  StrBuf *Text(const char *column) {
    const DbAttr *a = DbRecordDb::FindAttr(layout_, column);
    return a->type->GetText(data_ + a->offset);
  }
  // A 64-bit column (int64 or intv storage).
  int64_t Wide(const char *column) const {
    int64_t v = 0;
    std::memcpy(&v, data_ + DbRecordDb::FindAttr(layout_, column)->offset,
                sizeof(v));
    return v;
  }
  void SetWide(const char *column, int64_t v) {
    std::memcpy(data_ + DbRecordDb::FindAttr(layout_, column)->offset, &v,
                sizeof(v));
  }
  // Copies column from of other into column to of this row; both columns
  // have the same type.
  void CopyFrom(const char *to, const Row &other, const char *from) {
    const DbAttr *a = DbRecordDb::FindAttr(layout_, to);
    const DbAttr *b = DbRecordDb::FindAttr(other.layout_, from);
    a->type->Copy(data_ + a->offset, other.data_ + b->offset);
  }

 private:
  const DbRecord &layout_;
  char *data_;
};

// Fills the columns a shelved or workspace template copies from its
// db.template row: prefix names the target's columns ("TS" or "TW").
void CopyTemplateColumns(Row *to, const char *prefix, const Row &from) {
  static const char *const kColumns[][2] = {
      {"seq", "TVseq"},     {"wchange", "TVchange"}, {"parent", "TVparent"},
      {"type", "TVtype"},   {"path", "TVpath"},      {"vfile", "TVvfile"},
      {"dfile", "TVdfile"}, {"cmap", "TVcmap"},
  };
  for (const auto &c : kColumns) {
    StrBuf name(prefix);
    name.AppendText(c[0]);
    to->CopyFrom(name.Text(), from, c[1]);
  }
}

// Puts back every row of table whose services column is one of the two
// sets that carried rmt-auth, without it.
void DropRemoteAuth(DataManager *dm, int table, const char *column, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbPipeDb pipe(&locker, table, DbTable::kWrite, 0);
  if (!pipe.Table() || !pipe.Record() || !locker.LockAll(e)) return;

  DbArray changed(pipe.Record(), nullptr);
  Row row(*pipe.Record());
  while (pipe.Get(row.Data(), e)) {
    int64_t services = row.Wide(column);
    if (!DmvTypeServerServices::Upgrade2025(&services)) continue;
    row.SetWide(column, services);
    if (!changed.Put(row.Data(), e)) break;
  }
  for (int i = 0; i < changed.Count() && !e->Failed(); ++i) {
    pipe.Table()->Put(changed.Row(i), e);
  }
}

}  // namespace

void SplitTemplate(DataManager *dm, ServerEnvironment *, ServerLocks *,
                   Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *templates = locker.GetDb(kTemplateTable, DbTable::kWrite);
  DbTable *shelved = locker.GetDb(kTemplatesxTable, DbTable::kWrite);
  DbTable *workspace = locker.GetDb(kTemplatewxTable, DbTable::kWrite);
  if (!templates || !shelved || !workspace || !locker.LockAll(e)) return;

  Row row(*templates->RecordIo());
  DbCursor cursor(templates);
  while (templates->Scan(&cursor, row.Data(), e)) {
    const StrBuf &name = *row.Text("TVname");
    int64_t shelf = 0;
    if (IsDepotPath(name)) ChangeFromPath(name, &shelf);

    if (shelf > 0) {
      Row moved(*shelved->RecordIo());
      moved.SetWide("TSshelf", shelf);
      StrBuf *stripped = moved.Text("TSname");
      stripped->Set(name);
      StripDepotName(stripped);
      CopyTemplateColumns(&moved, "TS", row);
      shelved->Put(moved.Data(), e);
    } else if (const char *at = std::strchr(name.Text(), '@')) {
      Row moved(*workspace->RecordIo());
      StrBuf *client = moved.Text("TWclient");
      client->Set(StrPtr(
          at + 1, static_cast<uint32_t>(name.Text() + name.Length() - at - 1)));
      IdentifierValidator(*client).Validate(kClientRules, e);
      if (e->Failed()) return;
      StrBuf *cut = moved.Text("TWname");
      cut->Set(name);
      TruncateAtSign(cut);
      CopyTemplateColumns(&moved, "TW", row);
      workspace->Put(moved.Data(), e);
    } else {
      continue;
    }
    if (e->Failed()) return;
    templates->Delete(row.Data(), e);
  }
}

void UpdateServerTypes2025_1(DataManager *dm, ServerEnvironment *,
                             ServerLocks *, Error *e) {
  DropRemoteAuth(dm, kServerTable, "SVservices", e);
  if (e->Failed()) return;
  DropRemoteAuth(dm, kJnlackTable, "JAservices", e);
}
