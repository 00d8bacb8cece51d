/*
 * Answers host queries by reading a setting through the caller's store, or through a local store
 * made for the call, and falling back to platform calls. Each answer is written into the caller's
 * StrBuf.
 */
#include "foundation/hostinfo.h"

#include <string>

#include "foundation/settingsstore.h"
#include "platform/sysinfo.h"

void HostInfo::CurrentDir(StrBuf *dir, SettingsStore *store) {
  SettingsStore local;
  SettingsStore *settings = store ? store : &local;

  const char *pwd = settings->Value("PWD");
  if (pwd && pwd[0] == '/' && platform::SameFile(pwd, ".")) {
    dir->AssignText(pwd);
    return;
  }

  std::string cwd;
  // When the query fails, cwd is emptied, so dir ends up empty.
  if (!platform::CurrentDirectory(&cwd)) cwd.clear();
  dir->AssignText(cwd.c_str());
  char *text = dir->Data();
  // Only an upper-case letter followed by a colon is lowered: "C:\work" becomes "c:\work", while
  // "/home" is untouched because its second byte is not ':'.
  if (dir->Length() >= 2 && text[1] == ':' && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] + ('a' - 'A'));
}

bool HostInfo::HostName(StrBuf *name) {
  std::string host;
  // The alternatives short-circuit: the first query that succeeds fills host, and the later ones
  // are not tried.
  if (platform::NetworkHostName(&host) || platform::ComputerName(&host) ||
      platform::EnvironmentValue("COMPUTERNAME", CaseMode::Get() == 1, &host)) {
    name->AssignText(host.c_str());
    return true;
  }
  return false;
}

bool HostInfo::HomeFilePath(StrBuf *path, SettingsStore *store,
                            const char *setting, const char *file_name) {
  SettingsStore local;
  SettingsStore *settings = store ? store : &local;

  // A setting that is present but empty is taken as it stands, so the result is empty and false is
  // returned.
  if (const char *value = settings->Value(setting)) {
    path->AssignText(value);
  } else {
    // The file name is appended after what HomeDir wrote: a home of "/home/user" gives
    // "/home/user/zqtickets.txt".
    settings->HomeDir(path);
    path->AppendText("/");
    path->AppendText(file_name);
    path->AppendText(".txt");
  }
  return !path->IsEmpty();
}

bool HostInfo::TicketFilePath(StrBuf *path, SettingsStore *store) {
  return HomeFilePath(path, store, "ZQTICKETS", "zqtickets");
}

bool HostInfo::TrustFilePath(StrBuf *path, SettingsStore *store) {
  return HomeFilePath(path, store, "ZQTRUST", "zqtrust");
}
