// The steps over users and configurables: ManglePasswords, AddConfig,
// CorrectConfigurableServerNames and IncreaseSecurityLevel2026.1.
#include "upgrade/configsteps.h"

#include <cstdint>
#include <memory>

#include "db/datamanager.h"
#include "db/dbarray.h"
#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/identifiervalidator.h"
#include "foundation/strbuf.h"
#include "schema/rowholders.h"
#include "server/serverenvironment.h"
#include "upgrade/msgupgrade.h"

namespace {

constexpr int kConfigTable = 0;    // "db.config"
constexpr int kConfighTable = 1;   // "db.configh"
constexpr int kCountersTable = 2;  // "db.counters"
constexpr int kUserTable = 15;     // "db.user"

constexpr int kNameRules = IdentifierValidator::kBlankToUnderscore;

// The text value of column name in row (a row of layout).
StrBuf *TextOf(const DbRecord &layout, char *row, const char *name) {
  const DbAttr *a = DbRecordDb::FindAttr(layout, name);
  // The returned buffer lies inside row itself, so setting it rewrites the row, which
  // ManglePasswords relies on to change the password in place.
  return a->type->GetText(row + a->offset);
}

// The db.config rows named name (one per section), read whole: db.config is
// requested for writing and every table requested of *locker is locked, and
// stays so until the locker goes. Null when locking fails. *table receives
// db.config's object for the rewrites that follow.
DbArray *ReadConfigRows(DbTableLocker *locker, const char *name,
                        DbTable **table, Error *e) {
  DbPipeDb *scan = new DbPipeDb(locker, kConfigTable, DbTable::kWrite, 0);
  *table = scan->Table();
  ConfigRow compare;
  compare.CFname = name;
  // Only rows whose CFname equals name pass the restrict pipe; ReadAll gathers them into one
  // array, which the callers own.
  DbPipeRestrict pipe(scan, compare.Data(), "CFname", 0);
  // The table and layout are checked before LockAll, so a missing table locks nothing; any of the
  // three failing gives null.
  if (!*table || !pipe.Record() || !locker->LockAll(e)) return nullptr;
  return pipe.ReadAll(e);
}

}  // namespace

void ManglePasswords(DataManager *dm, ServerEnvironment *, ServerLocks *,
                     Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbPipeDb pipe(&locker, kUserTable, DbTable::kWrite, 0);
  // db.user is locked for writing for the whole step; a missing table or layout, or a failed lock,
  // ends the step with nothing changed.
  if (!pipe.Table() || !pipe.Record() || !locker.LockAll(e)) return;

  const DbRecord &layout = *pipe.Record();
  DbArray changed(&layout, nullptr);
  char *row = layout.NewRow();
  StrBuf value;
  while (pipe.Get(row, e)) {
    StrBuf *password = TextOf(layout, row, "USpassword");
    // Rows without a password are left alone.
    if (!password || password->Length() == 0) continue;
    value.Set(*password);
    // value starts as a copy of the stored password and DigestPassword rewrites it using the
    // user's name; a result equal to the stored bytes needs no put.
    DigestPassword(&value, *TextOf(layout, row, "USuser"));
    if (value.SameBytes(*password)) continue;
    password->Set(value);
    // Changed rows are gathered and put only after the scan ends, so the table is not written
    // while the pipe still reads it; a failed gather stops the scan.
    if (!changed.Put(row, e)) break;
  }
  layout.FreeRow(row);
  // Stops at the first failed put; rows put before it stay changed.
  for (int i = 0; i < changed.Count() && !e->Failed(); ++i) {
    pipe.Table()->Put(changed.Row(i), e);
  }
}

void AddConfig(DataManager *dm, ServerEnvironment *env, ServerLocks *,
               Error *e) {
  static const char *const kCounters[] = {"minClient", "minClientMessage",
                                          "monitor", "security", "unicode"};
  DbTableLocker locker(dm->TableSet());
  DbTable *config = locker.GetDb(kConfigTable, DbTable::kWrite);
  DbTable *configh = locker.GetDb(kConfighTable, DbTable::kWrite);
  DbTable *counters = locker.GetDb(kCountersTable, DbTable::kWrite);
  if (!config || !configh || !counters || !locker.LockAll(e)) return;

  // Example: a db.counters row "security" holding "3" becomes the db.config row ("any",
  // "security", "3"), the counter row is deleted, and a history row records "unset" becoming "3".
  for (const char *name : kCounters) {
    StrBuf checked(name);
    IdentifierValidator(checked).Validate(kNameRules, e);
    if (e->Failed()) return;

    CounterRow counter;
    counter.COname = checked;
    // A false Get with no failure means the counter is absent and it is skipped; a found counter
    // has its value in counter.COvalue for the config row.
    if (!counters->Get(counter.Data(), e)) {
      if (e->Failed()) return;
      continue;
    }
    ConfigRow row;
    row.CFsname = "any";
    row.CFname = checked;
    row.CFvalue = counter.COvalue;
    config->Put(row.Data(), e);
    if (e->Failed()) return;

    CounterRow gone;
    gone.COname = checked;
    // The config row is put before the counter goes, so the value is always in one of the two
    // tables; a delete that finds no row adds a message naming the counter.
    if (!counters->Delete(gone.Data(), e) && !e->Failed()) {
      e->AddMessage(MsgUpgrade::kNoSuchCounter).AddArg(checked);
    }

    // The history is a courtesy: the value itself has moved already.
    ConfigHistoryRow history;
    history.CXsname = row.CFsname;
    history.CXname = row.CFname;
    history.CXcount = 0;
    DmvTypeDate::SetNow(&history.CXdate);
    // An empty server id is recorded as "NoServerId".
    history.CXserver =
        env->server_id.Length() ? StrPtr(env->server_id) : StrPtr("NoServerId");
    history.CXuser = "zqd-ux";
    history.CXovalue = "unset";
    history.CXnvalue = row.CFvalue;
    Error dropped;
    // Failures of the history put go into dropped and never reach e.
    configh->Put(history.Data(), &dropped);
    if (e->Failed()) return;
  }
}

void CorrectConfigurableServerNames(DataManager *dm, ServerEnvironment *,
                                    ServerLocks *, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *config = nullptr;
  std::unique_ptr<DbArray> rows(
      ReadConfigRows(&locker, "configurationVersion", &config, e));
  if (!rows || e->Failed()) return;

  // Example: a section "my server" validates to "my_server"; a row under "my_server" is put with
  // the old value, then the "my server" row is deleted.
  for (int i = 0; i < rows->Count(); ++i) {
    ConfigRow *old = reinterpret_cast<ConfigRow *>(rows->Row(i));
    ConfigRow fixed;
    fixed.CFsname = old->CFsname;
    fixed.CFname = old->CFname;
    fixed.CFvalue = old->CFvalue;
    // A section that the rules refuse stays as it is.
    Error refused;
    IdentifierValidator(fixed.CFsname).Validate(kNameRules, &refused);
    if (refused.Failed()) continue;
    // Validate rewrites fixed.CFsname in place; a result equal to the old section under the case
    // mode needs no change, so names differing only in case stay.
    if (CompareByCaseMode(fixed.CFsname.Text(), old->CFsname.Text()) == 0) {
      continue;
    }
    // The put comes before the delete, so the value exists under some section throughout; a
    // failure between them leaves both rows.
    config->Put(fixed.Data(), e);
    if (e->Failed()) return;
    config->Delete(old->Data(), e);
    if (e->Failed()) return;
  }
}

void IncreaseSecurityLevel2026_1(DataManager *dm, ServerEnvironment *env,
                                 ServerLocks *, Error *e) {
  DbTableLocker locker(dm->TableSet());
  // Held for the whole run, so that the sections read stay as they are.
  locker.GetDb(kConfighTable, DbTable::kWrite);
  DbTable *config = nullptr;
  std::unique_ptr<DbArray> rows(
      ReadConfigRows(&locker, "security", &config, e));
  if (!rows || e->Failed()) return;

  const StrPtr comment("Security increased by 2026.1 upgrade");
  for (int i = 0; i < rows->Count() && !e->Failed(); ++i) {
    const ConfigRow *row = reinterpret_cast<const ConfigRow *>(rows->Row(i));
    // Example: a section holding "3", or any value ParseInt64 reads below 4, is set to "4" through
    // SetConfigurable with the comment below; "4" or "10" is left.
    if (ParseInt64(row->CFvalue.Text()) >= 4) continue;
    dm->SetConfigurable(row->CFsname, StrPtr("security"), StrPtr("4"),
                        env->server_id, StrPtr("zqd-xu"), nullptr, 0, e,
                        nullptr, &comment);
  }
}
