// Small helpers shared by the test suites.
#ifndef QF_TESTS_SUPPORT_TESTKIT_H_
#define QF_TESTS_SUPPORT_TESTKIT_H_

#include <string>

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

// A counted text as a std::string (embedded NULs kept).
inline std::string Str(const StrPtr &s) {
  return std::string(s.Text(), s.Length());
}

// The sign of a comparison result: -1, 0 or 1.
inline int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace testkit

#endif  // QF_TESTS_SUPPORT_TESTKIT_H_
