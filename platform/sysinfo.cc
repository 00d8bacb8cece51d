/*
 * Reads facts about the process and its host directly from POSIX: an environment variable, the
 * kernel release, the host and node names, the working directory, whether two paths are one file,
 * and the user's home directory from the password database. Each function returns false on failure
 * without writing its output, and writes its output only on success.
 */
#include "platform/sysinfo.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace platform {
namespace {

// Case folding covers ASCII letters only; bytes above 127 must match exactly.
bool NameMatches(const char *entry, size_t entry_len, const std::string &name,
                 bool fold) {
  if (entry_len != name.size()) return false;
  for (size_t i = 0; i < entry_len; ++i) {
    unsigned char a = static_cast<unsigned char>(entry[i]);
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (fold) {
      if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    }
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool EnvironmentValue(const std::string &name, bool fold_case,
                      std::string *value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  const char *folded_hit = nullptr;
  // An exact match returns at once. With fold_case, the first case-insensitive match is kept and
  // used only if no exact match appears anywhere in the environment.
  for (char **env = environ; env && *env; ++env) {
    const char *eq = std::strchr(*env, '=');
    if (!eq) continue;
    size_t len = static_cast<size_t>(eq - *env);
    if (NameMatches(*env, len, name, false)) {
      value->assign(eq + 1);
      return true;
    }
    if (fold_case && !folded_hit && NameMatches(*env, len, name, true)) {
      folded_hit = eq + 1;
    }
  }
  if (!folded_hit) return false;
  value->assign(folded_hit);
  return true;
}

bool OsVersion(std::string *version, std::string *service_pack) {
  struct utsname u;
  if (uname(&u) != 0) return false;
  // "6.1.0-18-amd64" -> "6.1": the first two numeric fields.
  const char *p = u.release;
  std::string out;
  for (int field = 0; field < 2; ++field) {
    // Example: "6" alone or "6.x" fails, because each of the two fields must begin with a digit
    // and the first must end in a dot.
    if (*p < '0' || *p > '9') return false;
    if (field) out += '.';
    while (*p >= '0' && *p <= '9') out += *p++;
    if (field == 0) {
      if (*p != '.') return false;
      ++p;
    }
  }
  *version = out;
  // Always empty on success.
  service_pack->clear();
  return true;
}

bool NetworkHostName(std::string *name) {
  char buf[65];
  // The last byte is set by hand because gethostname may leave a truncated name unterminated.
  if (gethostname(buf, 64) != 0) return false;
  buf[64] = 0;
  if (!buf[0]) return false;
  name->assign(buf);
  return true;
}

bool ComputerName(std::string *name) {
  struct utsname u;
  if (uname(&u) != 0 || !u.nodename[0]) return false;
  name->assign(u.nodename);
  return true;
}

bool CurrentDirectory(std::string *dir) {
  // Starts at 260 bytes and doubles on ERANGE. The last try is at 1064960 bytes, after 12
  // doublings; once the size reaches 1 MiB, the next ERANGE gives up.
  std::vector<char> buf(260);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      dir->assign(buf.data());
      return true;
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Device and inode together identify a file, so two paths reaching it through links or different
  // spellings compare equal. A path that cannot be stat'ed gives false.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PasswordHomeDir(std::string *dir) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when it gives no limit; then 4096 bytes are tried first.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd pw;
  struct passwd *found = nullptr;
  for (;;) {
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A user without an entry, or with an empty home field, counts as a failure.
    if (rc != 0 || !found || !found->pw_dir || !found->pw_dir[0]) return false;
    dir->assign(found->pw_dir);
    return true;
  }
}

}  // namespace platform
