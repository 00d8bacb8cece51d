/*
 * Reads and writes counters, and reads the journal position from the state files. Table reads and
 * writes of counters first check the name against the identifier rules and then lock "db.counters"
 * or "db.nameval". The five configurable counters skip those tables: they are read and written
 * through GetConfigValue and SetConfigurable in section "any". A protected counter must pass a
 * range check, a digits check and a force check before it is written. GetMaxCommitChange seeds
 * "maxCommitChange" from "change" the first time it is asked. The state-file readers fall back to
 * the "journal" and "sequence" counters when the file gives no position.
 */
#include "server/counters.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/identifiervalidator.h"
#include "foundation/tunabletable.h"
#include "schema/rowholders.h"
#include "server/configurables.h"
#include "server/msgserver.h"

namespace {

// Table indexes passed to GetDb; CounterTable picks one by nameval.
constexpr int kCountersTable = 2;  // "db.counters"
constexpr int kNamevalTable = 3;   // "db.nameval"
constexpr int kNameRules = IdentifierValidator::kBlankToUnderscore;

constexpr const char *kConfigurableCounters[] = {
    "minClient", "minClientMessage", "monitor", "security", "unicode",
};
// Counters the server maintains itself. SetCounter treats these, together with the configurable
// counters, as the protected set.
constexpr const char *kProtectedCounters[] = {
    "change",     "job",     "journal",         "tangent",
    "traits",     "upgrade", "maxCommitChange", "masterGenNumber",
    "depotStats",
};

// The state file suffixes by index.
constexpr const char *kStateSuffixes[] = {
    "", "jcopy", "LEOF", "failover", "pullL", "SEEDING", "failback",
};

// Linear scan under the process case mode. It returns true at the first match and false for an
// empty list.
bool IsOneOf(const StrPtr &name, const char *const *list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (CompareByCaseMode(name.Text(), list[i]) == 0) return true;
  }
  return false;
}

int CounterTable(int nameval) {
  return nameval ? kNamevalTable : kCountersTable;
}

}  // namespace

int IsConfigurableCounter(const StrPtr &name, int nameval) {
  return !nameval &&
         IsOneOf(name, kConfigurableCounters, std::size(kConfigurableCounters));
}

int IsProtectedCounter(const StrPtr &name, int nameval) {
  return !nameval &&
         (IsOneOf(name, kProtectedCounters, std::size(kProtectedCounters)) ||
          IsConfigurableCounter(name, nameval));
}

// For a configurable counter, GetConfigValue returning 0 without a failure means there is no
// stored value. The table default is then used, or "0" when the name has no row or its row has no
// default. Other counters are read from the table chosen by nameval, and a missing row yields "0".
void DataManager::GetCounter(const StrPtr &name, StrBuf *value, int nameval,
                             Error *e) {
  if (IsConfigurableCounter(name, nameval)) {
    if (GetConfigValue(StrPtr("any"), name, value, 1, e) == 0 && !e->Failed()) {
      const ConfigurableDef *def = FindConfigurableDef(name);
      value->Set(StrPtr(def && def->default_value ? def->default_value : "0"));
    }
    return;
  }

  DbTableLocker locker(TableSet());
  DbTable *table = locker.GetDb(CounterTable(nameval), DbTable::kRead);
  if (!table || !locker.LockAll(e)) return;
  CounterRow row;
  row.COname = name;
  // The name is checked in the row field itself, so the lookup key is the exact text that was
  // validated.
  IdentifierValidator(row.COname).Validate(kNameRules, e);
  if (e->Failed()) return;
  const int found = table->Get(row.Data(), e);
  if (e->Failed()) return;
  value->Set(found ? StrPtr(row.COvalue) : StrPtr("0"));
}

void DataManager::SetCounter(const StrPtr &name, const StrPtr &value,
                             const StrPtr &server_id, const StrPtr &user,
                             StrBuf *old, int compare, int force, int nameval,
                             Error *e) {
  CounterRow row;
  row.COname = name;
  IdentifierValidator(row.COname).Validate(kNameRules, e);
  if (e->Failed()) return;

  if (IsProtectedCounter(row.COname, nameval)) {
    // The limit depends on the 64-bit tunable. With 64-bit types off, it is INT32_MAX for every
    // protected counter, so "2147483648" is refused. With them on, "change" and "maxCommitChange"
    // stop 3 short of INT64_MAX and the rest may reach INT64_MAX.
    int64_t limit = INT64_MAX;
    if (TunableTable::Value(kTunSysTypesAllow64) == 0) {
      limit = INT32_MAX;
    } else if (CompareByCaseMode(row.COname.Text(), "change") == 0 ||
               CompareByCaseMode(row.COname.Text(), "maxCommitChange") == 0) {
      limit = INT64_MAX - 3;
    }
    StrBuf text(value);
    int64_t v = 0;
    // Text that does not parse, a negative value and a value above the limit all get the same
    // negative-counter message.
    if (!ParseInt64Checked(text.Text(), &v) || v < 0 || v > limit) {
      e->AddMessage(MsgServer::kCounterNegative).AddArg(row.COname);
      return;
    }
    // Apart from "minClientMessage" and "depotStats", the value must also be plain digits.
    if (!IsNumericText(value, false) &&
        CompareByCaseMode(row.COname.Text(), "minClientMessage") != 0 &&
        CompareByCaseMode(row.COname.Text(), "depotStats") != 0) {
      e->AddMessage(MsgServer::kCounterNonNumeric).AddArg(row.COname);
      return;
    }
    // Force is checked only after the value checks, so a bad value is refused even with force.
    if (!force) {
      e->AddMessage(MsgServer::kCounterProtected).AddArg(row.COname);
      return;
    }
  }

  // Configurable counters are protected, so reaching this point needs force. The write then goes
  // to the configuration and never to "db.counters".
  if (IsConfigurableCounter(row.COname, nameval)) {
    SetConfigurable(StrPtr("any"), row.COname, value, server_id, user, old,
                    compare, e);
    return;
  }

  DbTableLocker locker(TableSet());
  DbTable *table = locker.GetDb(CounterTable(nameval), DbTable::kWrite);
  if (!table || !locker.LockAll(e)) return;
  // With old given, the current row is read under the same write lock as the Put. CheckOldValue
  // then either demands equality (compare) or just fills *old.
  if (old) {
    CounterRow current;
    current.COname = row.COname;
    const int found = table->Get(current.Data(), e);
    if (e->Failed()) return;
    if (!CheckOldValue(row.COname, found, current.COvalue, old, compare, e)) {
      return;
    }
  }
  row.COvalue = value;
  table->Put(row.Data(), e);
}

// Tries a peek-mode read of "maxCommitChange" first. Only when that row is absent does it take a
// write lock, read "change" (0 if absent) and store that value as "maxCommitChange", so later
// calls take the fast path. Example: with no maxCommitChange and change 57, *change becomes 57 and
// "57" is stored.
void DataManager::GetMaxCommitChange(int64_t *change, Error *e) {
  {
    DbTableLocker locker(TableSet());
    DbTable *table = locker.GetDb(kCountersTable, DbTable::kPeek);
    if (!table || !locker.LockAll(e)) return;
    CounterRow row;
    row.COname = "maxCommitChange";
    const int found = table->Get(row.Data(), e);
    if (e->Failed()) return;
    if (found) {
      *change = ParseInt64(row.COvalue.Text());
      return;
    }
  }
  // The peek locker was released when the block above ended, before this write lock is taken.
  DbTableLocker locker(TableSet());
  DbTable *table = locker.GetDb(kCountersTable, DbTable::kWrite);
  if (!table || !locker.LockAll(e)) return;
  CounterRow row;
  row.COname = "change";
  const int found = table->Get(row.Data(), e);
  if (e->Failed()) return;
  const int64_t value = found ? ParseInt64(row.COvalue.Text()) : 0;
  *change = value;
  row.COname = "maxCommitChange";
  row.COvalue = NumText(value);
  table->Put(row.Data(), e);
}

// The index picks a state-file variant by appending its suffix to the base name. For example,
// index 2 appends "LEOF". Index 0, and any index outside the suffix table, uses the base name
// unchanged.
void DataManager::ReadStateFilePosition(int32_t *journal, int64_t *offset,
                                        int *form, int64_t *mod_time,
                                        StrBuf *name, int index, Error *e) {
  StrBuf path(StateFileName());
  if (index >= 0 && index < static_cast<int>(std::size(kStateSuffixes))) {
    path.AppendText(kStateSuffixes[index]);
  }
  ReadStateFileAt(journal, offset, form, mod_time, name, index, path, e);
}

void DataManager::ReadStateFileAt(int32_t *journal, int64_t *offset, int *form,
                                  int64_t *mod_time, StrBuf *name, int index,
                                  const StrPtr &path, Error *e) {
  // Errors left by earlier calls are discarded, so the result reflects only this read.
  e->Reset();
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeText));
  file->SetPath(path);
  // The modification time is taken before the open, so it is set even when the file cannot be
  // opened.
  if (mod_time) *mod_time = file->ModTime();
  file->Open(kFileRead, e);
  if (!e->Failed()) {
    StrBuf content;
    file->ReadRest(&content, e);
    // Errors from closing go to a separate Error and are ignored.
    Error closing;
    file->Close(&closing);
    if (e->Failed()) {
      // For an index above 1, a read failure is returned as it stands. For 0 and 1 the failure is
      // cleared and whatever content was read is still examined.
      if (index > 1) return;
      e->Reset();
    }
    // Content that is empty, or that starts with a newline, carries no position.
    if (content.Length() && content.Text()[0] != '\n') {
      JournalPosition position;
      position.Parse(content);
      *journal = position.Journal();
      *offset = position.Offset();
      if (name) name->Set(position.Name());
      // When the caller passes no form pointer, a non-zero form adds the checkpoint-form message.
      // The position fields have already been stored by then.
      if (form) {
        *form = position.Form();
      } else if (position.Form()) {
        e->AddMessage(MsgServer::kCheckpointForm);
      }
      return;
    }
    // For an index above 1, a file without a position is an error naming the path, and there is no
    // counter fallback.
    if (index > 1) e->AddMessage(MsgServer::kStateFileContent).AddArg(path);
  }
  if (index > 1) return;

  // For index 0 and 1, a missing, unreadable or empty file falls back to the "journal" and
  // "sequence" counters, and then SetPositionFromCounters(true) is called.
  e->Reset();
  StrBuf value;
  GetCounter(StrPtr("journal"), &value, 0, e);
  *journal = static_cast<int32_t>(ParseInt64(value.Text()));
  GetCounter(StrPtr("sequence"), &value, 0, e);
  *offset = ParseInt64(value.Text());
  SetPositionFromCounters(true);
}
