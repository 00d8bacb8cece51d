// The settings store: what a named setting's value is, for the whole library.
//
// A name is looked up, in this order, in a service's registry parameters
// (only once UseServiceKey named a service), the process environment, the
// enviro file named by the setting "ZQENVIRO" (its first line for the name),
// the user's registry key and the machine's registry key. The first answer is
// cached, an unset one too, until SetCharSet drops the cache. Every
// occurrence of "$home" in a value becomes the home directory (HomeDir),
// except in HOME and USERPROFILE themselves.
//
// Names compare under the process-wide case mode (CaseMode): with mode 1 the
// names "zqport" and "ZQPORT" are one setting, in the cache and in the
// environment alike.
//
// Registry keys (through platform/registry.h; this platform has none, so
// those steps answer "not found"):
//   user     current user,  "software\quillmar\environment"
//   machine  local machine, the same path
//   service  local machine,
//   "SYSTEM\CurrentControlSet\Services\<name>\Parameters"
// The environment variable "ZQTEST_REGISTRY_PATH_T4_TEST", when set at
// construction, replaces the path of the user and the machine key.
//
// Enviro file: one setting per line, "name=value"; trailing blanks are cut
// and lines without "=" are ignored. Each line is also given to the tunables
// (TunableTable::SetLevelsOrText), so "db=3" sets the db trace level and
// defines a setting db. The file is read through an EnviroFileReader; until
// the text-file layer installs one, no enviro file is read (as for a file
// that cannot be opened, silently). A relative "ZQENVIRO" is taken against
// the current directory when the process first needs it. The file is read
// once per process (for each path and character set; installing a reader
// forgets what was read, and how relative paths were taken) and every store
// takes its lines from that reading; the tunables are set at that reading
// only, so a tunable the program sets later stays. A store made while the
// file is being read (the file layer may need one) sees no enviro file.
//
// Ownership: the store owns its cache; an entry returned by Lookup lives as
// long as the cache (until SetCharSet or the store's destruction).
//
// Thread rules: not locked; a store is used by one thread. The process-wide
// store (ProcessSettings, interrupthooks.h) is used by the main thread. The
// memory of enviro files read is shared by all stores and locked.
#ifndef QF_FOUNDATION_SETTINGSSTORE_H_
#define QF_FOUNDATION_SETTINGSSTORE_H_

#include <cstdint>
#include <vector>

#include "foundation/strbuf.h"
#include "foundation/vararray.h"

// Where a cached answer came from.
enum SettingsSource : int {
  kSettingsServiceKey = 2,
  kSettingsEnvironment = 3,
  kSettingsEnviroFile = 4,
  kSettingsUserKey = 5,
  kSettingsMachineKey = 6,  // or the operating system's version information
  kSettingsUnset = 7,
  kSettingsNotLooked = 8,
};

// One cached answer.
struct SettingsEntry {
  StrBuf name;
  StrBuf value;
  int32_t source = kSettingsNotLooked;
  StrBuf enviro_path;     // the enviro file the value came from
  bool expanded = false;  // "$home" already replaced
};

// Reads the enviro file for the store. Installed process-wide by the layer
// that reads text files.
class EnviroFileReader {
 public:
  virtual ~EnviroFileReader() = default;
  // Reads path as a text file with CR LF line ends (in charset when it is
  // not 0) into lines, one element per line without its line end. False when
  // the file cannot be opened.
  virtual bool ReadLines(const StrPtr &path, int charset,
                         std::vector<StrBuf> *lines) = 0;
};

class SettingsStore {
 public:
  SettingsStore();
  SettingsStore(const SettingsStore &) = delete;
  SettingsStore &operator=(const SettingsStore &) = delete;
  ~SettingsStore();

  // The setting's value, or null when it is empty or unset everywhere. The
  // text lives as long as the cache.
  const char *Value(const StrPtr &name);

  // The cache entry of name, looked up on first use; never null.
  SettingsEntry *Lookup(const StrPtr &name);

  // Stores the character set (numbered as in charset.h) and drops the cache,
  // so that every later lookup is made again. With a Unicode set the
  // environment and registry are read through the UTF-16 interfaces.
  void SetCharSet(int set);
  int CharSet() const { return charset_; }

  // With a service name: records it process-wide (ServiceName; from then on
  // no enviro file is read), keeps a copy, and makes that service's registry
  // parameters the first place looked in; with check set, returns 0 when
  // that key cannot be opened, else 1. With null: empties this store's copy
  // of the name and returns 1 (a service key set before stays in use).
  int UseServiceKey(const char *service, bool check);

  // The service name recorded process-wide, or null.
  static const char *ServiceName();

  // The home directory: the "USERPROFILE" setting; when unset the "HOME"
  // setting, else the user's home from the password database. One trailing
  // "/" or "\" is removed. Returns whether the result is not empty.
  bool HomeDir(StrBuf *dir);

  // The configuration file whose directory replaces "$configdir" in enviro
  // file values. No caller sets one yet.
  void SetConfigFilePath(const StrPtr &path) { config_path_ = path; }

  // Installs the enviro-file reader (not owned); null removes it. Returns the
  // one installed before. Process-wide; set before settings are read. The
  // enviro files read so far are forgotten.
  static EnviroFileReader *SetEnviroFileReader(EnviroFileReader *reader);

 private:
  SettingsEntry *Find(const StrPtr &name) const;
  void LookUpSystem(SettingsEntry *entry);
  void Expand(SettingsEntry *entry);
  void LoadEnviroFile();
  void ApplyEnviroLine(StrBuf *line, bool set_tunables);
  void DropCache();

  VarArray *cache_ = nullptr;  // of SettingsEntry *, owned; null until used
  StrBuf config_path_;
  StrBuf enviro_path_;
  bool enviro_path_known_ = false;
  StrBuf service_name_;
  StrBuf service_key_path_;
  StrBuf user_key_path_;
  StrBuf machine_key_path_;
  int32_t charset_ = 0;
};

#endif  // QF_FOUNDATION_SETTINGSSTORE_H_
