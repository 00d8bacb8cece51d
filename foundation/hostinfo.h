// Host queries built on the settings store: the current directory, the host
// name, and where the ticket and trust files live.
//
// The queries keep no state. Those that read settings use the caller's store,
// or a temporary one (made and destroyed within the call) when given none.
//
// Thread rules: as the store passed; with none, any thread may call.
#ifndef QF_FOUNDATION_HOSTINFO_H_
#define QF_FOUNDATION_HOSTINFO_H_

#include "foundation/strbuf.h"

class SettingsStore;

class HostInfo {
 public:
  // The "PWD" setting while it is an absolute path that names the same
  // directory as "." (same device and inode): a PWD inherited from before a
  // change of directory must not misplace relative paths. Otherwise the
  // process's current directory, a leading drive letter lowered.
  static void CurrentDir(StrBuf *dir, SettingsStore *store = nullptr);

  // The network host name (at most 64 bytes); else the computer name; else
  // the "COMPUTERNAME" environment variable. False when all three fail.
  static bool HostName(StrBuf *name);

  // The "ZQTICKETS" setting; else the home directory followed by
  // "/zqtickets.txt". Returns whether the result is not empty.
  static bool TicketFilePath(StrBuf *path, SettingsStore *store = nullptr);

  // The "ZQTRUST" setting; else the home directory followed by
  // "/zqtrust.txt". Returns whether the result is not empty.
  static bool TrustFilePath(StrBuf *path, SettingsStore *store = nullptr);

 private:
  static bool HomeFilePath(StrBuf *path, SettingsStore *store,
                           const char *setting, const char *file_name);
};

#endif  // QF_FOUNDATION_HOSTINFO_H_
