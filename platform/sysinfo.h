// Stand-ins for the system-information queries of the Windows API that the
// settings store and the host queries use: the environment (whose names the
// caller may want matched without regard to case, as that platform does), the
// operating-system version, the host and computer names, the current
// directory, and the home directory (that platform's Windows directory has no
// counterpart here; the password database gives the user's home instead).
//
// Every query answers false when the system cannot tell; nothing is reported.
//
// Thread rules: the environment is read without a lock; callers do not change
// it while other threads read settings.
#ifndef QF_PLATFORM_SYSINFO_H_
#define QF_PLATFORM_SYSINFO_H_

#include <string>

namespace platform {

// The value of the environment variable name. A variable that exists with an
// empty value answers true. With fold_case an exact match is preferred, else
// the first variable whose name equals name with ASCII letters folded.
bool EnvironmentValue(const std::string &name, bool fold_case,
                      std::string *value);

// The kernel's version as "major.minor"; service_pack is always empty (this
// platform has no service packs).
bool OsVersion(std::string *version, std::string *service_pack);

// The network host name, at most 64 bytes.
bool NetworkHostName(std::string *name);

// The node name the kernel reports (that platform's computer name).
bool ComputerName(std::string *name);

// The process's current directory.
bool CurrentDirectory(std::string *dir);

// Whether both paths name the same directory entry (same device and inode).
bool SameFile(const std::string &a, const std::string &b);

// The calling user's home directory from the password database.
bool PasswordHomeDir(std::string *dir);

}  // namespace platform

#endif  // QF_PLATFORM_SYSINFO_H_
