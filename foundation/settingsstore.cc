#include "foundation/settingsstore.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/charset.h"
#include "foundation/tunabletable.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char kKeyPath[] = "software\\quillmar\\environment";
constexpr const char kServiceKeyPrefix[] =
    "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char kServiceKeySuffix[] = "\\Parameters";
constexpr const char kRegistryPathOverride[] = "ZQTEST_REGISTRY_PATH_T4_TEST";

constinit EnviroFileReader *g_enviro_reader = nullptr;

// What the enviro file said, read once per process for each path and
// character set: every store (and the host queries make one per call, for
// each relative path among others) takes its lines from here. Reading it
// again would cost a file read per query, would put back tunables that the
// program set since, and would recurse for ever where opening the file needs
// a fresh store itself.
struct EnviroMemory {
  struct File {
    std::string path;
    int charset;
    bool found;
    std::vector<StrBuf> lines;
  };
  std::mutex mutex;  // host queries make their stores on any thread
  std::vector<File> files;
  // Each relative path as given, and the absolute path it was first taken
  // for: every store reads the same file whatever the directory is later.
  std::vector<std::pair<std::string, std::string>> resolved;
};

EnviroMemory &Memory() {
  static EnviroMemory *memory = new EnviroMemory;  // read until process exit
  return *memory;
}

// Set while this thread reads an enviro file: a store made meanwhile (by
// the file layer, for the current directory) gets no enviro file.
thread_local bool t_reading_enviro = false;

// The lines of the enviro file at path (absolute) in charset, from the
// memory or read now. *first_read is set when no file of this path was read
// before in this process. False when there is no such file to read.
bool EnviroLines(const StrBuf &path, int charset, std::vector<StrBuf> *lines,
                 bool *first_read) {
  *first_read = false;
  EnviroMemory &memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  if (!g_enviro_reader) return false;
  const std::string key(path.Text(), path.Length());
  bool path_seen = false;
  for (const EnviroMemory::File &file : memory.files) {
    if (file.path != key) continue;
    path_seen = true;
    if (file.charset != charset) continue;
    *lines = file.lines;
    return file.found;
  }

  EnviroMemory::File file{key, charset, false, {}};
  t_reading_enviro = true;
  file.found = g_enviro_reader->ReadLines(path, charset, &file.lines);
  t_reading_enviro = false;
  *lines = file.lines;
  memory.files.push_back(std::move(file));
  *first_read = !path_seen;
  return memory.files.back().found;
}

// path made absolute against the process's current directory (never through
// the settings, whose store is being filled) when it is first met. Empty
// when that directory is unknown.
void AbsoluteEnviroPath(const char *path, StrBuf *out) {
  out->Clear();
  out->NulTerminate();
  if (path[0] == '/') {
    out->AssignText(path);
    return;
  }
  EnviroMemory &memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  for (const auto &[relative, absolute] : memory.resolved) {
    if (relative == path) {
      out->AssignText(absolute.c_str());
      return;
    }
  }
  std::string cwd;
  if (!platform::CurrentDirectory(&cwd) || cwd.empty()) return;
  if (cwd.back() != '/') cwd += '/';
  cwd += path;
  memory.resolved.emplace_back(path, cwd);
  out->AssignText(cwd.c_str());
}

// The service name once any store was told to use one; process-wide.
StrBuf &ProcessServiceName() {
  static StrBuf *name = new StrBuf;  // never freed: read until process exit
  return *name;
}

// Names compare as the case mode says: exact in mode 0 and 2 (where case
// only breaks ties), folded in mode 1.
bool SameName(const StrPtr &a, const StrPtr &b) {
  return a.Length() == b.Length() && CompareByCaseMode(a.Text(), b.Text()) == 0;
}

std::string ToString(const StrPtr &s) {
  return std::string(s.Text(), s.Length());
}

void ReplaceAll(StrBuf *text, const char *what, const StrPtr &with) {
  const size_t what_len = std::strlen(what);
  const char *hit = std::strstr(text->Text(), what);
  if (!hit) return;
  StrBuf out;
  const char *p = text->Text();
  while (hit) {
    out.AppendBytes(p, static_cast<uint32_t>(hit - p));
    out.AppendStr(with);
    p = hit + what_len;
    hit = std::strstr(p, what);
  }
  out.AppendText(p);
  *text = out;
}

void TrimTrailingSpaceAndTab(StrBuf *line) {
  uint32_t n = line->Length();
  while (n > 0 && (line->Text()[n - 1] == ' ' || line->Text()[n - 1] == '\t'))
    --n;
  if (n == line->Length()) return;
  line->SetLength(n);
  line->NulTerminate();
}

}  // namespace

SettingsStore::SettingsStore()
    : user_key_path_(kKeyPath), machine_key_path_(kKeyPath) {
  if (const char *override_path = std::getenv(kRegistryPathOverride)) {
    user_key_path_ = override_path;
    machine_key_path_ = override_path;
  }
}

SettingsStore::~SettingsStore() { DropCache(); }

void SettingsStore::DropCache() {
  if (!cache_) return;
  for (int i = 0; i < cache_->Count(); ++i) {
    delete static_cast<SettingsEntry *>(cache_->Get(i));
  }
  delete cache_;
  cache_ = nullptr;
}

EnviroFileReader *SettingsStore::SetEnviroFileReader(EnviroFileReader *reader) {
  EnviroMemory &memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  EnviroFileReader *before = g_enviro_reader;
  g_enviro_reader = reader;
  memory.files.clear();
  memory.resolved.clear();
  return before;
}

const char *SettingsStore::ServiceName() {
  const StrBuf &name = ProcessServiceName();
  return name.IsEmpty() ? nullptr : name.Text();
}

void SettingsStore::SetCharSet(int set) {
  charset_ = set;
  DropCache();
}

const char *SettingsStore::Value(const StrPtr &name) {
  SettingsEntry *entry = Lookup(name);
  return entry->value.IsEmpty() ? nullptr : entry->value.Text();
}

SettingsEntry *SettingsStore::Find(const StrPtr &name) const {
  for (int i = 0; i < cache_->Count(); ++i) {
    auto *entry = static_cast<SettingsEntry *>(cache_->Get(i));
    if (SameName(entry->name, name)) return entry;
  }
  return nullptr;
}

SettingsEntry *SettingsStore::Lookup(const StrPtr &name) {
  if (!cache_) {
    cache_ = new VarArray;
    LoadEnviroFile();
  }
  SettingsEntry *entry = Find(name);
  if (!entry) {
    entry = new SettingsEntry;
    entry->name = name;
    cache_->Put(entry);
  }

  if (entry->source == kSettingsNotLooked) {
    if (!service_key_path_.IsEmpty()) {
      std::string value;
      if (platform::RegistryReadValue(platform::RegistryRoot::kLocalMachine,
                                      ToString(service_key_path_),
                                      ToString(name),
                                      IsUnicodeCharSet(charset_), &value)) {
        entry->value.AssignText(value.c_str());
        entry->source = kSettingsServiceKey;
      }
    }
    if (entry->source == kSettingsNotLooked) LookUpSystem(entry);
    if (entry->source == kSettingsUnset) return entry;
  } else if (entry->source != kSettingsEnviroFile) {
    return entry;  // cached, and expanded when it was found
  }

  if (!entry->expanded) Expand(entry);
  return entry;
}

// The environment, then the user key, then the machine key (or the system's
// version for the two names that the machine key answered on that platform).
void SettingsStore::LookUpSystem(SettingsEntry *entry) {
  const bool wide = IsUnicodeCharSet(charset_);
  const std::string name = ToString(entry->name);
  std::string value;
  std::string service_pack;

  if (platform::EnvironmentValue(name, CaseMode::Get() == 1, &value)) {
    entry->source = kSettingsEnvironment;
  } else if (platform::RegistryReadValue(platform::RegistryRoot::kCurrentUser,
                                         ToString(user_key_path_), name, wide,
                                         &value)) {
    entry->source = kSettingsUserKey;
  } else if (SameName(entry->name, "CurrentVersion") ||
             SameName(entry->name, "CSDVersion")) {
    std::string version;
    if (platform::OsVersion(&version, &service_pack)) {
      value = SameName(entry->name, "CurrentVersion") ? version : service_pack;
      entry->source = kSettingsMachineKey;
    }
  } else if (platform::RegistryReadValue(platform::RegistryRoot::kLocalMachine,
                                         ToString(machine_key_path_), name,
                                         wide, &value)) {
    entry->source = kSettingsMachineKey;
  }

  if (entry->source == kSettingsNotLooked) {
    entry->source = kSettingsUnset;
    entry->value.Clear();
    entry->value.NulTerminate();
    return;
  }
  entry->value.AssignText(value.c_str());
}

void SettingsStore::Expand(SettingsEntry *entry) {
  entry->expanded = true;
  if (SameName(entry->name, "HOME") || SameName(entry->name, "USERPROFILE"))
    return;
  if (!std::strstr(entry->value.Text(), "$home")) return;
  StrBuf home;
  HomeDir(&home);
  ReplaceAll(&entry->value, "$home", home);
}

bool SettingsStore::HomeDir(StrBuf *dir) {
  dir->Clear();
  dir->NulTerminate();
  if (const char *profile = Value("USERPROFILE")) {
    dir->AssignText(profile);
  } else if (const char *home = Value("HOME")) {
    dir->AssignText(home);
  } else {
    std::string from_passwd;
    if (platform::PasswordHomeDir(&from_passwd))
      dir->AssignText(from_passwd.c_str());
  }
  uint32_t n = dir->Length();
  if (n > 0 && (dir->Text()[n - 1] == '/' || dir->Text()[n - 1] == '\\')) {
    dir->SetLength(n - 1);
    dir->NulTerminate();
  }
  return !dir->IsEmpty();
}

int SettingsStore::UseServiceKey(const char *service, bool check) {
  if (!service) {
    service_name_.Clear();
    service_name_.NulTerminate();
    return 1;
  }
  ProcessServiceName().AssignText(service);
  service_name_.AssignText(service);
  service_key_path_.AssignText(kServiceKeyPrefix);
  service_key_path_.AppendText(service);
  service_key_path_.AppendText(kServiceKeySuffix);
  if (check && !platform::RegistryOpenKey(platform::RegistryRoot::kLocalMachine,
                                          ToString(service_key_path_))) {
    return 0;
  }
  return 1;
}

// Called with the cache just made, so the lookups below run the service,
// environment and registry steps only: ZQENVIRO never comes from an enviro
// file.
void SettingsStore::LoadEnviroFile() {
  // A store made while this thread reads the file (the memory is locked)
  // gets none.
  if (ServiceName() || t_reading_enviro) return;
  if (!enviro_path_known_) {
    const char *path = Value("ZQENVIRO");
    if (path) {
      AbsoluteEnviroPath(path, &enviro_path_);
    } else {
      enviro_path_.Clear();
      enviro_path_.NulTerminate();
    }
    enviro_path_known_ = true;
  }
  if (enviro_path_.IsEmpty()) return;

  std::vector<StrBuf> lines;
  bool first_read = false;
  if (!EnviroLines(enviro_path_, charset_, &lines, &first_read)) return;
  for (StrBuf &line : lines) ApplyEnviroLine(&line, first_read);
}

void SettingsStore::ApplyEnviroLine(StrBuf *line, bool set_tunables) {
  TrimTrailingSpaceAndTab(line);
  const char *text = line->Text();
  const char *eq =
      static_cast<const char *>(std::memchr(text, '=', line->Length()));
  if (!eq) return;

  // The tunables are process-wide: set once, when the file is first read.
  if (set_tunables) TunableTable::SetLevelsOrText(*line);

  const StrPtr name(text, static_cast<uint32_t>(eq - text));
  SettingsEntry *entry = Lookup(name);
  // The environment and the service key outrank the file, and the first
  // line that names a setting wins over later ones.
  if (entry->source < kSettingsEnviroFile || !entry->enviro_path.IsEmpty())
    return;

  entry->value.AssignStr(
      StrPtr(eq + 1, static_cast<uint32_t>(line->End() - (eq + 1))));
  if (!config_path_.IsEmpty() && std::strstr(text, "$configdir")) {
    StrBuf dir;
    const char *start = config_path_.Text();
    const char *cut = nullptr;
    for (const char *p = start; *p; ++p) {
      if (*p == '/' || *p == '\\') cut = p;
    }
    if (cut == start) {
      dir.AppendText("/");
    } else if (cut) {
      dir.AppendBytes(start, static_cast<uint32_t>(cut - start));
    } else {
      dir.AppendText(".");
    }
    ReplaceAll(&entry->value, "$configdir", dir);
  }
  entry->source = kSettingsEnviroFile;
  entry->enviro_path = enviro_path_;
  entry->expanded = false;
}
