// Small helpers shared by the test suites: guards that put process-wide and
// thread-wide state back (case mode, environment, debug levels), a capture of
// the debug output, the text of an Error, and a fixture that gives each test
// a fresh temporary directory.
#ifndef QF_TESTS_SUPPORT_TESTKIT_H_
#define QF_TESTS_SUPPORT_TESTKIT_H_

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"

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

// text in lower-case hexadecimal, two digits a byte.
inline std::string Hex(const std::string &text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

// The messages of an error as Format writes them.
inline std::string Text(const Error &e) {
  StrBuf buf;
  e.Format(&buf, 0);
  return Str(buf);
}

// Overrides one debug area's level on the calling thread for one scope and
// puts the previous override back after.
class DebugLevelGuard {
 public:
  DebugLevelGuard(int area, int level)
      : area_(area), saved_(DebugOverrides::Get(area)) {
    DebugOverrides::Set(area, level);
  }
  ~DebugLevelGuard() { DebugOverrides::Set(area_, saved_); }
  DebugLevelGuard(const DebugLevelGuard &) = delete;
  DebugLevelGuard &operator=(const DebugLevelGuard &) = delete;

 private:
  int area_;
  int saved_;
};

// Collects the calling thread's debug output while it lives; the hook that
// was installed before is put back after. Given an area, that area's debug
// level is overridden to level for the same time. Not for sharing between
// threads: the hook slot and the overrides are the constructing thread's.
class TraceCapture {
 public:
  TraceCapture() : saved_hook_(ZQDebugConfig::Current()) { Install(); }
  TraceCapture(int area, int level)
      : saved_hook_(ZQDebugConfig::Current()),
        level_(std::in_place, area, level) {
    Install();
  }
  ~TraceCapture() {
    level_.reset();
    ZQDebugConfig::Install(saved_hook_);
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  const std::string &text() const { return text_; }

 private:
  void Install() {
    hook_.SetCallback(
        [](void *context, StrBuf *text) {
          static_cast<std::string *>(context)->append(text->Text(),
                                                      text->Length());
        },
        &text_);
    ZQDebugConfig::Install(&hook_);
  }

  ZQDebugConfig *saved_hook_;
  std::string text_;
  ZQDebugConfig hook_;
  std::optional<DebugLevelGuard> level_;
};

// A fresh directory "/tmp/qf_<name>_XXXXXX" for each test, removed with
// everything in it afterwards. The current directory and the tunables are
// saved before SetUp and put back after TearDown, so a test may change them
// freely. With kEnter the directory is the current one while the test runs
// (a scratch server root); with tunables, that text is set (as
// TunableTable::SetFromText takes it) once the directory is made.
//
// A fixture that needs more calls the base's SetUp first (inside
// ASSERT_NO_FATAL_FAILURE) and the base's TearDown last.
class TempDirTest : public testing::Test {
 protected:
  enum Where { kStay, kEnter };
  // "filesys.locktimeout=10": a table lock that cannot be had fails after
  // a short wait instead of the default long one.
  static constexpr const char *kShortLockWait = "filesys.locktimeout=10";

  explicit TempDirTest(const char *name, Where where = kStay,
                       const char *tunables = nullptr)
      : name_(name), where_(where), tunables_text_(tunables) {}

  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    cwd_ = cwd;
    std::string pattern = "/tmp/qf_" + name_ + "_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
    if (where_ == kEnter) {
      ASSERT_EQ(0, chdir(dir_.c_str()));
    }
    if (tunables_text_) TunableTable::SetFromText(StrPtr(tunables_text_));
  }
  void TearDown() override {
    if (!cwd_.empty()) {
      EXPECT_EQ(0, chdir(cwd_.c_str()));
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      EXPECT_FALSE(ec) << dir_ << ": " << ec.message();
    }
  }

  // name inside the directory.
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  TunableSnapshot tunables_;
  std::string dir_;

 private:
  std::string name_;
  Where where_;
  const char *tunables_text_;
  std::string cwd_;
};

// A file object of type on path (not opened); null when the type makes none.
inline std::unique_ptr<FileSys> MakeFile(const std::string &path,
                                         FileTypeCode type) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(type));
  if (file) file->SetPath(StrPtr(path.c_str()));
  return file;
}

}  // namespace testkit

#endif  // QF_TESTS_SUPPORT_TESTKIT_H_
