/*
 * Checks and stores configurables in the config table, with a history row and a per-section
 * version for each change. kConfigurableDefs lists the known names, with defaults, numeric limits
 * and allowed values; a name ending in "." stands for a whole family. FindConfigurableDef and
 * IsKnownConfigurable search that table, and IsKnownConfigurable also accepts tunables.
 * SetConfigurable runs in this order: reject unknown names, validate the value, lock config and
 * confighistory (and counters for one name), compare-and-set against the old value, write the row,
 * write a history row, then bump the section's version. GetConfigValue reads a value, falling back
 * to the "any" section when asked. log_check is a process-wide hook that SetStructuredLogCheck
 * replaces.
 */
#include "server/configurables.h"

#include <cstring>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/identifiervalidator.h"
#include "foundation/jsontokenizer.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "schema/rowholders.h"
#include "server/msgserver.h"
#include "server/structuredlog.h"

namespace {

constexpr int kConfigTable = 0;    // "db.config"
constexpr int kConfighTable = 1;   // "db.configh"
constexpr int kCountersTable = 2;  // "db.counters"
// The section GetConfigValue tries when fallback is set and the given section has no row.
constexpr char kAnySection[] = "any";
// The per-section row that counts changes; NextVersion reads it and BumpConfigurationVersion
// writes it.
constexpr char kVersionName[] = "configurationVersion";
// Configurable and counter names: white space becomes "_".
constexpr int kNameRules = IdentifierValidator::kBlankToUnderscore;

// Whether text begins with prefix under the process case mode.
bool BeginsWith(const StrPtr &text, const char *prefix) {
  // Only the first n characters of text are compared. With a case mode that ignores case,
  // "ServerLog.file.1" begins with "serverlog.".
  const uint32_t n = static_cast<uint32_t>(std::strlen(prefix));
  return text.Length() >= n &&
         StrPtr(text.Text(), n).CompareByCaseModeN(StrPtr(prefix, n)) == 0;
}

// The check ValidateConfigurable applies to serverlog.* names. It is shared by every caller in the
// process and can be swapped with SetStructuredLogCheck.
StructuredLogCheck log_check = CheckStructuredLogSetting;

// The section's "configurationVersion" after one more change: its value
// plus one, 1 for a section without one.
int64_t NextVersion(const StrPtr &section, DbTable *config, Error *e) {
  ConfigRow version;
  version.CFsname = section;
  version.CFname = kVersionName;
  // When the row exists, Get fills CFvalue, so a stored "7" gives 8.
  const int have = config->Get(version.Data(), e);
  return have ? ParseInt64(version.CFvalue.Text()) + 1 : 1;
}

// Checks a numeric value of a kind-8 row against its limits. A number
// outside 64 bits lies beyond the limit on its side.
void CheckLimits(const ConfigurableDef &def, const StrPtr &name,
                 const StrPtr &value, Error *e) {
  // Only definitions of the numeric kind have limits to check; every other kind passes here.
  if (def.kind != ConfigurableDef::kNumber) return;
  int64_t v = 0;
  // fits is false when the number does not fit in 64 bits. The sign is then read from the first
  // non-blank character, so an overflowing value still lands on the right side of a limit.
  const bool fits = ParseInt64Checked(value.Text(), &v);
  const char *p = value.Text();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (def.minimum) {
    int64_t min = 0;
    ParseInt64Checked(def.minimum, &min);
    // "-99999999999999999999" does not fit but is negative, so it is below any minimum. An
    // overflowing positive value is never below a minimum.
    if (fits ? v < min : negative) {
      e->AddMessage(MsgServer::kConfigBelowMin)
          .AddArg(name)
          .AddArgText(def.minimum);
      // Returning here reports at most one limit per value.
      return;
    }
  }
  if (def.maximum) {
    int64_t max = 0;
    ParseInt64Checked(def.maximum, &max);
    // An overflowing positive value is above any maximum, and an overflowing negative one is never
    // above it.
    if (fits ? v > max : !negative) {
      e->AddMessage(MsgServer::kConfigAboveMax)
          .AddArg(name)
          .AddArgText(def.maximum);
    }
  }
}

}  // namespace

// clang-format off
constinit const ConfigurableDef kConfigurableDefs[] = {
    {"ZQROOT", "ZQROOT", ".", nullptr, nullptr, 3, nullptr},
    {"ZQPORT", "ZQPORT", "1666", nullptr, nullptr, 1, nullptr},
    {"ZQJOURNAL", "ZQJOURNAL", "journal", nullptr, nullptr, 4, nullptr},
    {"ZQNAME", "ZQNAME", nullptr, nullptr, nullptr, 2, nullptr},
    {"ZQDEBUG", "ZQDEBUG", nullptr, nullptr, nullptr, 5, nullptr},
    {"ZQDESCRIPTION", "ZQDESCRIPTION", nullptr, nullptr, nullptr, 5, nullptr},
    {"ZQLOG", "ZQLOG", nullptr, nullptr, nullptr, 4, nullptr},
    {"ZQAUDIT", "ZQAUDIT", nullptr, nullptr, nullptr, 4, nullptr},
    {"ZQAUTH", "ZQAUTH", nullptr, nullptr, nullptr, 1, nullptr},
    {"ZQCHANGE", "ZQCHANGE", nullptr, nullptr, nullptr, 1, nullptr},
    {"ZQTICKETS", "ZQTICKETS", nullptr, nullptr, nullptr, 5, nullptr},
    {"ZQTRUST", "ZQTRUST", nullptr, nullptr, nullptr, 5, nullptr},
    {"serviceUser", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"threadingmode", nullptr, nullptr, nullptr, nullptr, 5, "multi,single,daemon,daemonsafe"},
    {"ZQTARGET", "ZQTARGET", nullptr, nullptr, nullptr, 5, nullptr},
    {"security", nullptr, "4", "0", "6", 8, nullptr},
    {"unicode", nullptr, "0", "0", "1", 8, nullptr},
    {"monitor", nullptr, "1", "0", "25", 8, nullptr},
    {"minClient", nullptr, nullptr, nullptr, nullptr, 8, nullptr},
    {"minClientMessage", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"net.mimcheck", nullptr, "1", "0", "5", 8, nullptr},
    {"startup.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"db.replication", nullptr, nullptr, nullptr, nullptr, 5, "readonly"},
    {"lbr.replication", nullptr, nullptr, nullptr, nullptr, 5, "readonly,shared,ondemand,cache,none"},
    {"statefile", nullptr, "state", nullptr, nullptr, 5, nullptr},
    {"journalPrefix", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"journalPrefixBackup", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"filesys.ZQROOT.min", nullptr, "250M", nullptr, nullptr, 7, nullptr},
    {"filesys.ZQJOURNAL.min", nullptr, "250M", nullptr, nullptr, 7, nullptr},
    {"filesys.ZQLOG.min", nullptr, "250M", nullptr, nullptr, 7, nullptr},
    {"filesys.TEMP.min", nullptr, "250M", nullptr, nullptr, 7, nullptr},
    {"filesys.depot.min", nullptr, "250M", nullptr, nullptr, 7, nullptr},
    {"server.depot.root", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"server.extensions.dir", nullptr, "server.extensions.dir", nullptr, nullptr, 5, nullptr},
    {"server.locks.dir", nullptr, "server.locks", nullptr, nullptr, 5, nullptr},
    {"server.startup.autorestart", nullptr, "0", "0", "1", 8, nullptr},
    {"serverlog.counter.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.file.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.events.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.format.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.maxmb.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.name.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.retain.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.version.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"serverlog.bufsz.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"server.rolechecks", nullptr, "1", "0", "1", 8, nullptr},
    {"submit.identity", nullptr, nullptr, nullptr, nullptr, 5, "uuid,checksum,serverid"},
    {"template.client", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"template.label", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"defaultChangeType", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"zerosyncPrefix", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"rejectList", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"cluster.id", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"zq.utils.dir", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"zk.host.port.pairs", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"zqzk.log.file", nullptr, "zqzk.log", nullptr, nullptr, 5, nullptr},
    {"monitor.lsof", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"auth.default.method", nullptr, "quillmar", nullptr, nullptr, 5, "quillmar,quillmar+2fa,ldap,ldap+2fa"},
    {"auth.id", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"auth.ldap.cafile", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"auth.ldap.order.", nullptr, nullptr, nullptr, nullptr, 6, nullptr},
    {"auth.ldap.sslciphers", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"auth.ldap.pagesize", nullptr, "0", "0", "2147483647", 8, nullptr},
    {"auth.ldap.ssllevel", nullptr, "0", "0", "2", 8, nullptr},
    {"auth.ldap.timeout", nullptr, "30", "0", "2147483647", 8, nullptr},
    {"auth.ldap.userautocreate", nullptr, "0", "0", "2", 8, nullptr},
    {"auth.sso.args", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"zk.connect.timeout", nullptr, "300", nullptr, nullptr, 8, nullptr},
    {"client.readonly.dir", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"client.sendq.dir", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"client.backup.interval", nullptr, "0", nullptr, nullptr, 8, nullptr},
    {"idle.unload.interval", nullptr, "0", nullptr, nullptr, 8, nullptr},
    {"rt.monitorfile", nullptr, "monfile.mem", nullptr, nullptr, 5, nullptr},
    {"pull.trigger.dir", nullptr, nullptr, nullptr, nullptr, 5, nullptr},
    {"webserver.log.path", nullptr, nullptr, nullptr, nullptr, 4, nullptr},
    {"webserver.log.retain", nullptr, nullptr, "1", "2147483647", 8, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr},
};
// clang-format on

const ConfigurableDef *FindConfigurableDef(const StrPtr &name) {
  // Exact names are searched first, so a full name always wins over a family whose prefix it
  // matches.
  for (const ConfigurableDef *d = kConfigurableDefs; d->name; ++d) {
    const size_t n = std::strlen(d->name);
    if (n == name.Length() && std::memcmp(d->name, name.Text(), n) == 0) {
      return d;
    }
  }
  for (const ConfigurableDef *d = kConfigurableDefs; d->name; ++d) {
    const size_t n = std::strlen(d->name);
    // A family matches on its name without the final dot. "startup.1" finds "startup.", and so
    // does "startup" itself.
    if (d->name[n - 1] == '.' && name.Length() >= n - 1 &&
        std::memcmp(d->name, name.Text(), n - 1) == 0) {
      return d;
    }
  }
  return nullptr;
}

int IsKnownConfigurable(const StrPtr &name) {
  // Any name the tunable table knows is accepted before the definitions are searched.
  if (TunableTable::Lookup(name) != 0) return 1;
  for (const ConfigurableDef *d = kConfigurableDefs; d->name; ++d) {
    const size_t n = std::strlen(d->name);
    const bool family = d->name[n - 1] == '.';
    // Here a family match includes the dot. "startup.1" is known, but "startup" is known only if
    // it is a tunable.
    if (family
            ? name.Length() >= n && std::memcmp(d->name, name.Text(), n) == 0
            : name.Length() == n && std::memcmp(d->name, name.Text(), n) == 0) {
      return 1;
    }
  }
  return 0;
}

StructuredLogCheck SetStructuredLogCheck(StructuredLogCheck check) {
  StructuredLogCheck before = log_check;
  // A null check restores the default. The previous check is returned so that a caller can put it
  // back later.
  log_check = check ? check : CheckStructuredLogSetting;
  return before;
}

void ValidateConfigurable(DataManager *dm, const StrPtr &name,
                          const StrPtr &value, Error *e) {
  static constexpr char kLogPrefix[] = "serverlog.";
  if (BeginsWith(name, kLogPrefix)) {
    // The attribute begins after "serverlog.". For "serverlog.file.3", the check receives "file"
    // and the number 3.
    const char *attribute = name.Text() + sizeof(kLogPrefix) - 1;
    const char *dot = std::strchr(attribute, '.');
    // A name with no second dot, such as "serverlog.file", is accepted without any check.
    if (!dot) return;
    const StrBuf attr(
        StrPtr(attribute, static_cast<uint32_t>(dot - attribute)));
    log_check(dm, attr, static_cast<int>(ParseInt64(dot + 1)), value, e);
    return;
  }
  if (BeginsWith(name, "filesys.atomic.rename")) {
    FileSys::CheckAtomicRename(e);
  } else if (BeginsWith(name, "lbr.scan.ignore_pattern")) {
    ReadJsonPatternList(&value, nullptr, e);
  } else if (BeginsWith(name, "s3.error.retry") ||
             BeginsWith(name, "s3.credentialerror.retry")) {
    ReadJsonNumberedTexts(&value, nullptr, e);
  }
  // Limits are checked only when the earlier checks passed and the value is numeric text.
  if (e->Failed() || !IsNumericText(value, false)) return;
  if (const ConfigurableDef *def = FindConfigurableDef(name)) {
    CheckLimits(*def, name, value, e);
  }
}

bool CheckOldValue(const StrPtr &name, int found, const StrPtr &current,
                   StrBuf *old, int compare, Error *e) {
  // With no old buffer, there is no compare-and-set and nothing is reported.
  if (!old) return true;
  if (!compare) {
    // When compare is 0, the caller receives the current value, or "0" when the name is unset.
    old->Set(found ? current : StrPtr("0"));
    return true;
  }
  // When compare is nonzero, the stored value must equal *old byte for byte. An unset name or any
  // difference fails, and the message names the current value or "unset".
  if (found && current.Length() == old->Length() &&
      std::memcmp(current.Text(), old->Text(), old->Length()) == 0) {
    return true;
  }
  e->AddMessage(MsgServer::kCounterNotSet)
      .AddArg(name)
      .AddArg(found ? current : StrPtr("unset"));
  return false;
}

void WriteConfigHistory(int found, const ConfigRow &row, const StrPtr &old,
                        const StrPtr &server_id, const StrPtr &user,
                        const StrPtr *comment, DbTable *config,
                        DbTable *configh, Error *e) {
  if (e->Failed()) return;
  // The history count is the version the section has after this change. NextVersion runs before
  // BumpConfigurationVersion writes the new one, so with version 7 stored, the history row gets 8
  // and the bump then writes 8.
  const int64_t next = NextVersion(row.CFsname, config, e);
  if (e->Failed()) return;

  ConfigHistoryRow history;
  history.CXsname = row.CFsname;
  history.CXname = row.CFname;
  history.CXcount = static_cast<int32_t>(next);
  DmvTypeDate::SetNow(&history.CXdate);
  // An empty server id or user is recorded as a fixed placeholder rather than left blank.
  history.CXserver = server_id.Length() ? server_id : StrPtr("NoServerId");
  history.CXuser = user.Length() ? user : StrPtr("NoUser");
  history.CXovalue = found ? old : StrPtr("unset");
  history.CXnvalue = row.CFvalue;
  if (comment) history.CXcomment = *comment;
  configh->Put(history.Data(), e);
}

void BumpConfigurationVersion(const StrPtr &section, DbTable *config,
                              Error *e) {
  if (e->Failed()) return;
  const int64_t next = NextVersion(section, config, e);
  if (e->Failed()) return;
  ConfigRow version;
  version.CFsname = section;
  version.CFname = kVersionName;
  // The version row sits in the same section as the name that changed, so setting a name in
  // section "s" bumps s's configurationVersion.
  version.CFvalue = NumText(next);
  config->Put(version.Data(), e);
}

int DataManager::GetConfigValue(const StrPtr &section, const StrPtr &name,
                                StrBuf *value, int fallback, Error *e) {
  // Without fallback, an empty section has nothing to look up.
  if (!fallback && section.Length() == 0) return 0;
  DbTableLocker locker(TableSet());
  DbTable *config = locker.GetDb(kConfigTable, DbTable::kRead);
  if (!config || !locker.LockAll(e)) return 0;

  ConfigRow row;
  row.CFsname = section;
  row.CFname = name;
  // An empty section is only ever looked up under "any".
  if (section.Length()) {
    // Both names pass the same rules SetConfigurable applies before it writes, so a lookup reaches
    // the row that was written under the same names.
    IdentifierValidator(row.CFsname).Validate(kNameRules, e);
  }
  IdentifierValidator(row.CFname).Validate(kNameRules, e);
  if (e->Failed()) return 0;
  if (section.Length()) {
    const int found = config->Get(row.Data(), e);
    if (e->Failed()) return 0;
    if (found) {
      value->Set(row.CFvalue);
      return 1;
    }
  }
  // Reaching here means the section had no row, or the section was empty.
  if (!fallback) return 0;
  row.CFsname = kAnySection;
  const int found = config->Get(row.Data(), e);
  if (e->Failed()) return 0;
  if (found) {
    value->Set(row.CFvalue);
    // The result is 1 for a hit in the given section, 2 for a hit under "any", and 0 otherwise.
    return 2;
  }
  // Only a fallback lookup that misses sets value to "0"; the other 0 returns leave value
  // untouched.
  value->Set(StrPtr("0"));
  return 0;
}

void DataManager::SetConfigurable(const StrPtr &section, const StrPtr &name,
                                  const StrPtr &value, const StrPtr &server_id,
                                  const StrPtr &user, StrBuf *old, int compare,
                                  Error *e, int *keep_version,
                                  const StrPtr *comment) {
  // Unknown names are rejected before any table is locked.
  if (!IsKnownConfigurable(name)) {
    e->AddMessage(MsgServer::kNoSuchConfig).AddArg(name);
    return;
  }
  ValidateConfigurable(this, name, value, e);
  if (e->Failed()) return;

  // An exact, case-sensitive comparison of the terminated name, unlike BeginsWith.
  const bool stream_components =
      std::strcmp(name.Text(), "dm.stream.components") == 0;
  DbTableLocker locker(TableSet());
  DbTable *config = locker.GetDb(kConfigTable, DbTable::kWrite);
  DbTable *configh = locker.GetDb(kConfighTable, DbTable::kWrite);
  // The counter written below is locked with the others, in list order.
  if (stream_components) locker.GetDb(kCountersTable, DbTable::kWrite);
  // A missing config or configh table returns without writing anything.
  if (!config || !configh || !locker.LockAll(e)) return;

  ConfigRow row;
  row.CFsname = section;
  row.CFname = name;
  IdentifierValidator(row.CFsname).Validate(kNameRules, e);
  IdentifierValidator(row.CFname).Validate(kNameRules, e);
  if (e->Failed()) return;

  ConfigRow current;
  current.CFsname = row.CFsname;
  current.CFname = row.CFname;
  // The current value is read before the write, both for the old-value check and for the history
  // row's old value.
  const int found = config->Get(current.Data(), e);
  if (e->Failed()) return;
  // A failed compare-and-set returns before anything is written.
  if (!CheckOldValue(name, found, current.CFvalue, old, compare, e)) return;

  row.CFvalue = value;
  config->Put(row.Data(), e);
  WriteConfigHistory(found, row, current.CFvalue, server_id, user, comment,
                     config, configh, e);
  // A non-null, nonzero keep_version skips the bump. The history row is still written with the
  // next version number.
  if (!(keep_version && *keep_version)) {
    BumpConfigurationVersion(row.CFsname, config, e);
  }
  if (stream_components && !e->Failed()) {
    // After a change to dm.stream.components, the lastStreamConfigUpdate counter is set to the
    // current time in seconds as a 12-digit padded decimal. The counters table was requested above
    // for this write.
    SetCounter(StrPtr("lastStreamConfigUpdate"),
               PaddedDecimal12(Timestamp::CurrentSeconds()), server_id, user,
               nullptr, 0, 0, 0, e);
  }
}
