// Configurables: the named settings of a server that its database keeps. A
// "db.config" row holds the value of one name for one section (a server id,
// or "any" for every server); each change adds a "db.configh" row and
// advances the section's "configurationVersion".
//
// ConfigurableDef lists the known names with their defaults and limits; a
// name ending in "." names a family covering every name that begins with it
// ("serverlog.file.2"). Every tunable is a configurable as well.
//
// The data manager's GetConfigValue and SetConfigurable are declared with
// the root (db/datamanager.h) and defined in configurables.cc.
//
// Thread rules: the table is constant; the structured-log check is
// process-wide and installed before any configurable is set.
#ifndef QF_SERVER_CONFIGURABLES_H_
#define QF_SERVER_CONFIGURABLES_H_

#include <cstdint>

#include "foundation/strbuf.h"

class DataManager;
class DbTable;
class Error;
struct ConfigRow;

struct ConfigurableDef {
  // Kinds.
  enum Kind : int {
    kPort = 1,
    kName = 2,
    kRoot = 3,
    kLogPath = 4,
    kText = 5,
    kFamily = 6,
    kFreeSpace = 7,
    kNumber = 8,  // minimum and maximum enforced
  };

  const char *name;
  // The environment variable that also supplies it, or null.
  const char *environment;
  // Texts, or null for none.
  const char *default_value;
  const char *minimum;
  const char *maximum;
  int32_t kind;
  // Comma-separated, or null.
  const char *allowed_values;
};

// The 76 known configurables, in table order, ended by a row without a name.
extern const ConfigurableDef kConfigurableDefs[];

// The row that covers name: the one of that name, else a family whose name
// without its final "." begins name; null for none.
const ConfigurableDef *FindConfigurableDef(const StrPtr &name);

// 1 when name is a tunable, a ConfigurableDef name, or in a family.
int IsKnownConfigurable(const StrPtr &name);

// Checks value for configurable name: structured-log settings
// ("serverlog.<attribute>.<n>") through the structured-log check, the JSON
// array settings through their readers, and numbers of kind 8 against
// their limits. The first fault goes into *e.
void ValidateConfigurable(DataManager *dm, const StrPtr &name,
                          const StrPtr &value, Error *e);

// Adds the history row of a change of row to configh: its count is the
// section's "configurationVersion" in config plus one, the old value
// "unset" unless found. Nothing when *e is set already.
void WriteConfigHistory(int found, const ConfigRow &row, const StrPtr &old,
                        const StrPtr &server_id, const StrPtr &user,
                        const StrPtr *comment, DbTable *config,
                        DbTable *configh, Error *e);

// Adds one to the "configurationVersion" of section in config (1 for a
// section without one). Nothing when *e is set already.
void BumpConfigurationVersion(const StrPtr &section, DbTable *config, Error *e);

// The old-value rule that counters and configurables share. With compare
// the stored value (found: whether there is one) must equal *old byte for
// byte, else "New value for %counterName% not set. Current value is
// %counterValue%." ("unset" without a stored value) and false. Without it
// *old receives the stored value, or "0". Nothing without old.
bool CheckOldValue(const StrPtr &name, int found, const StrPtr &current,
                   StrBuf *old, int compare, Error *e);

// The check of one structured-log setting: attribute is the text between
// "serverlog." and the next ".", n the number after it.
using StructuredLogCheck = void (*)(DataManager *dm, const StrPtr &attribute,
                                    int n, const StrPtr &value, Error *e);
// Installs a structured-log check in place of the logs' own
// (CheckStructuredLogSetting, server/structuredlog.h); null puts that one
// back. Returns the one before.
StructuredLogCheck SetStructuredLogCheck(StructuredLogCheck check);

#endif  // QF_SERVER_CONFIGURABLES_H_
