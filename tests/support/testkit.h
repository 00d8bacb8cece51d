// Small helpers shared by the test suites.
#ifndef QF_TESTS_SUPPORT_TESTKIT_H_
#define QF_TESTS_SUPPORT_TESTKIT_H_

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/strbuf.h"

namespace testkit {

// Sets the process-wide case mode for one scope and restores it after.
class CaseModeGuard {
 public:
  explicit CaseModeGuard(int mode) : saved_(CaseMode::Get()) {
    CaseMode::Set(mode);
  }
  ~CaseModeGuard() { CaseMode::Set(saved_); }
  CaseModeGuard(const CaseModeGuard &) = delete;
  CaseModeGuard &operator=(const CaseModeGuard &) = delete;

 private:
  int saved_;
};

// Saves the environment variables a test touches, clears them, and puts
// them back afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) {
    for (const std::string &name : names) {
      const char *v = std::getenv(name.c_str());
      saved_.emplace_back(name,
                          v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    for (const auto &[name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A counted text as a std::string (embedded NULs kept).
inline std::string Str(const StrPtr &s) {
  return std::string(s.Text(), s.Length());
}

// The sign of a comparison result: -1, 0 or 1.
inline int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace testkit

#endif  // QF_TESTS_SUPPORT_TESTKIT_H_
