/*
 * Tests the host queries of HostInfo: the current directory with and without a SettingsStore, the
 * ticket and trust file paths, and the host name. The fixture saves the working directory and
 * every environment variable these queries read, unsets them for the test, and restores both in
 * TearDown. It also builds a scratch directory holding a real subdirectory and a symbolic link to
 * it, so each test can compare a logical path with a physical one.
 */
#include "foundation/hostinfo.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settingsstore.h"

namespace {

// Returns the physical working directory, or an empty string when getcwd fails, for example on a
// path longer than PATH_MAX.
std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof(buf)) ? buf : "";
}

// Saves the current directory and the variables the queries read, and puts
// them back; makes a scratch directory with a real subdirectory and a
// symbolic link to it.
class HostInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = Cwd();
    // Each variable is unset once saved, so every test starts with none of them set; an unset one
    // is saved as nullopt, so TearDown unsets it again instead of setting it empty.
    for (const char *name :
         {"PWD", "HOME", "USERPROFILE", "ZQTICKETS", "ZQTRUST", "ZQENVIRO"}) {
      const char *v = getenv(name);
      saved_env_.emplace_back(name,
                              v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/qf_hostinfo_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    real_ = scratch_ + "/real";
    link_ = scratch_ + "/link";
    ASSERT_EQ(mkdir(real_.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real_.c_str(), link_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the scratch tree before removing it; the link goes first and then the emptied
    // directories, because rmdir only removes empty ones.
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    unlink(link_.c_str());
    rmdir(real_.c_str());
    rmdir(scratch_.c_str());
    for (const auto &[name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  std::string saved_cwd_, scratch_, real_, link_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(HostInfoTest, PwdCountsOnlyWhileItNamesTheCurrentDirectory) {
  ASSERT_EQ(chdir(real_.c_str()), 0);
  const std::string physical = Cwd();
  // PWD names the link, which resolves to the directory just entered, so CurrentDir should keep
  // that logical name instead of the physical path from getcwd.
  setenv("PWD", link_.c_str(), 1);
  StrBuf dir;
  HostInfo::CurrentDir(&dir);
  EXPECT_EQ(dir.Text(), link_);  // the logical name is kept

  // A store that cached PWD before a change of directory must not send
  // relative paths to the old place.
  SettingsStore store;
  HostInfo::CurrentDir(&dir, &store);
  EXPECT_EQ(dir.Text(), link_);
  ASSERT_EQ(chdir(scratch_.c_str()), 0);
  // PWD still names the link, which no longer resolves to the current directory after the chdir,
  // so the store's value must be dropped and getcwd's result used.
  HostInfo::CurrentDir(&dir, &store);
  EXPECT_EQ(dir.Text(), Cwd());
  EXPECT_NE(dir.Text(), link_);

  // A relative PWD, even one naming ".", is not a current directory.
  setenv("PWD", ".", 1);
  HostInfo::CurrentDir(&dir);
  EXPECT_EQ(dir.Text(), Cwd());

  unsetenv("PWD");
  // With PWD gone, only getcwd remains, and it names the real directory, never the link.
  ASSERT_EQ(chdir(real_.c_str()), 0);
  HostInfo::CurrentDir(&dir);
  EXPECT_EQ(dir.Text(), physical);
}

TEST_F(HostInfoTest, TicketAndTrustFiles) {
  struct Case {
    const char *tickets;
    const char *trust;
    const char *profile;
    const char *want_tickets;
    const char *want_trust;
  };
  // A profile with or without a trailing slash must yield a single separator before the file name;
  // set ZQTICKETS and ZQTRUST take the place of the profile paths.
  const Case kCases[] = {
      {nullptr, nullptr, "/users/u/", "/users/u/zqtickets.txt",
       "/users/u/zqtrust.txt"},
      {nullptr, nullptr, "/users/u", "/users/u/zqtickets.txt",
       "/users/u/zqtrust.txt"},
      {"/etc/t.txt", "/etc/r.txt", "/users/u", "/etc/t.txt", "/etc/r.txt"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.want_tickets);
    c.tickets ? setenv("ZQTICKETS", c.tickets, 1) : unsetenv("ZQTICKETS");
    c.trust ? setenv("ZQTRUST", c.trust, 1) : unsetenv("ZQTRUST");
    setenv("USERPROFILE", c.profile, 1);
    StrBuf path;
    EXPECT_TRUE(HostInfo::TicketFilePath(&path));
    EXPECT_STREQ(path.Text(), c.want_tickets);
    SettingsStore store;
    EXPECT_TRUE(HostInfo::TrustFilePath(&path, &store));
    EXPECT_STREQ(path.Text(), c.want_trust);
  }
}

TEST_F(HostInfoTest, HostNameIsTheNetworkName) {
  char want[65] = {};
  // The buffer has one byte more than is passed to gethostname, so it stays NUL-terminated even if
  // the name fills all 64 bytes.
  ASSERT_EQ(gethostname(want, 64), 0);
  StrBuf name;
  ASSERT_TRUE(HostInfo::HostName(&name));
  EXPECT_STREQ(name.Text(), want);
}

}  // namespace
