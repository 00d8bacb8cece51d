/*
 * Tests the upgrade path that moves old LDAP spec files from the root's ldap directory into the
 * db.ldap table. Each test writes .zqs spec text built from the kCorp template, then runs MoveAll
 * inside the root. MoveAll lists the old specs, converts each entry to a row, puts the row and
 * removes the file; LdapRows then reads db.ldap back. Passwords are checked against a key computed
 * here with MD5 from the spec name and the scramble-key setting. Native faults are cleared around
 * every test so a fault armed in one case cannot reach the next.
 */
#include "server/ldapspec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/mangler.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/server/specroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// CorpText fills %PORT% and %PASSWD%; the %user% fields are left as written and appear unchanged
// in the stored row.
const char kCorp[] =
    "# An old LDAP configuration.\n"
    "Name:\tcorp\n"
    "Host:\tldap.example.com\n"
    "Port:\t%PORT%\n"
    "Encryption:\tssl\n"
    "BindMethod:\tsearch\n"
    "SimplePattern:\tuid=%user%\n"
    "SearchBaseDN:\tou=people,dc=example\n"
    "SearchFilter:\t(uid=%user%)\n"
    "SearchScope:\tsubtree\n"
    "SearchBindDN:\tcn=admin\n"
    "%PASSWD%\n"
    "SaslRealm:\trealm\n"
    "GroupBaseDN:\tou=groups\n"
    "GroupSearchFilter:\t(member=%user%)\n"
    "GroupSearchScope:\tchildren\n";

const char kPassword[] = "s3cret pass";

std::string Replace(std::string text, const std::string &from,
                    const std::string &to) {
  // Replaces every occurrence, searching again from the start after each replacement.
  for (size_t at; (at = text.find(from)) != std::string::npos;) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string CorpText(const std::string &passwd_line,
                     const std::string &port = "389") {
  // An empty passwd_line leaves a blank line where the password field would be.
  return Replace(Replace(kCorp, "%PORT%", port), "%PASSWD%", passwd_line);
}

// The key, made here from its definition rather than through the code under
// test.
std::string KeyFor(const std::string &name, const std::string &setting) {
  // The MD5 of the name followed by the setting; KeyFor("corp", "zQ4m") hashes the text
  // "corpzQ4m", and the hex digest is the key.
  MD5 md5;
  md5.AddText(StrPtr(name.c_str()));
  md5.AddText(StrPtr(setting.c_str()));
  StrBuf hex;
  md5.FinishHex(&hex);
  return Str(hex);
}

// A failure is reported through EXPECT, so the test is marked failed but still gets whatever text
// was produced.
std::string Unscramble(const std::string &hex, const std::string &key) {
  StrBuf out;
  Error e;
  Mangler().UnscrambleText(StrPtr(hex.c_str()), StrPtr(key.c_str()), &out, &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  return Str(out);
}

std::string Scramble(const std::string &text, const std::string &key) {
  StrBuf out;
  Error e;
  Mangler().ScrambleText(StrPtr(text.c_str()), StrPtr(key.c_str()), &out, &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  return Str(out);
}

// Read together in one pass by LdapRows; LDbindpass and the three attribute columns are read
// separately.
const std::vector<std::string> kColumns = {
    "LDname",    "LDhost",      "LDport",      "LDssl",      "LDtype",
    "LDpattern", "LDbasedn",    "LDfilter",    "LDscope",    "LDbinddn",
    "LDrealm",   "LDgrpbasedn", "LDgrpfilter", "LDgrpscope", "LDoptions"};

// The values follow kColumns order: LDssl and LDtype are 1, LDscope 1, LDgrpscope 2 and LDoptions
// 0.
constexpr const char *kCorpRow =
    "corp ldap.example.com 389 1 1 uid=%user% ou=people,dc=example "
    "(uid=%user%) 1 cn=admin realm ou=groups (member=%user%) 2 0";

class LdapSpecTest : public SpecRootTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SpecRootTest::SetUp());
    // Clears any fault left armed so it cannot hit this test's own calls.
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    SpecRootTest::TearDown();
  }

  std::string LdapDir() { return root_->Dir() + "/ldap"; }
  void WriteSpec(const std::string &name, const std::string &text) {
    std::filesystem::create_directories(LdapDir());
    // Keeps the spec directory owner-only, so the directory check passes without changing its
    // mode.
    chmod(LdapDir().c_str(), 0700);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(LdapDir() + "/" + name + ".zqs") << text;
  }
  bool SpecExists(const std::string &name) {
    return std::filesystem::exists(LdapDir() + "/" + name + ".zqs");
  }
  // The db.ldap rows: the listed columns, then LDbindpass and the three
  // attribute names, each apart.
  std::vector<std::vector<std::string>> LdapRows() {
    std::vector<std::string> main, pass, a1, a2, a3;
    EXPECT_TRUE(root_->Rows("db.ldap", kColumns, &main));
    EXPECT_TRUE(root_->Rows("db.ldap", {"LDbindpass"}, &pass));
    EXPECT_TRUE(root_->Rows("db.ldap", {"LDattruid"}, &a1));
    EXPECT_TRUE(root_->Rows("db.ldap", {"LDattremail"}, &a2));
    EXPECT_TRUE(root_->Rows("db.ldap", {"LDattrname"}, &a3));
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < main.size(); ++i) {
      // Rows are paired by index, so the single-column reads must come back in the same order as
      // the main read. The attribute names are concatenated, so an empty third element means all
      // three are empty.
      rows.push_back({main[i], pass[i], a1[i] + a2[i] + a3[i]});
    }
    return rows;
  }

  // Lists the old specs and moves each into db.ldap as the upgrade step
  // does; returns the number moved.
  int MoveAll(DataManager *dm, Error *e) {
    // A failing ToRow or remove stops the loop with the error left in e; the list is freed either
    // way.
    LdapSpecList *list = ListOldLdapSpecs(e);
    int moved = 0;
    for (LdapSpecEntry *entry : *list) {
      LdapRow row;
      entry->ToRow(&row, e);
      if (e->Failed()) break;
      EXPECT_EQ(1, PutLdapRow(dm, row, e));
      EXPECT_EQ(1, RemoveOldLdapSpec(entry, e));
      if (e->Failed()) break;
      ++moved;
    }
    FreeLdapSpecList(list);
    return moved;
  }

  TunableSnapshot tunables_;
};

TEST_F(LdapSpecTest, OldSpecsMoveIntoTheTable) {
  // What gets scrambled is the password followed by the spec name, under the key built from the
  // name and the default setting.
  const std::string key = KeyFor("corp", "zQ4m");
  const std::string crypt = Scramble(std::string(kPassword) + "corp", key);
  struct Case {
    const char *name;
    std::string passwd_line;
  };
  const Case kCases[] = {
      {"plain password", std::string("SearchPasswd:\t") + kPassword},
      {"scrambled password", "SearchPasswdCrypt:\t" + crypt},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so the row from the previous case is not present.
    FreshRoot();
    WriteSpec("corp", CorpText(c.passwd_line));
    InRoot([&](DataManager *dm) {
      Error e;
      EXPECT_EQ(1, MoveAll(dm, &e));
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_FALSE(SpecExists("corp"));

      // Putting the same row again changes nothing.
      LdapSpecEntry entry;
      entry.name = "corp";
      LdapRow row;
      WriteSpec("corp", CorpText(c.passwd_line));
      // MoveAll removed the file, so it is written again before being read directly.
      ASSERT_EQ(1, ReadOldLdapSpec(&entry, &e));
      entry.ToRow(&row, &e);
      // An identical row returns 0. Changing only options makes the put return 1 and replace the
      // row, which is why a single row with options 1 remains.
      EXPECT_EQ(0, PutLdapRow(dm, row, &e));
      row.options = 1;
      EXPECT_EQ(1, PutLdapRow(dm, row, &e));
      EXPECT_FALSE(e.Failed()) << Text(e);
    });
    std::vector<std::vector<std::string>> rows = LdapRows();
    ASSERT_EQ(1u, rows.size());
    // As put last: options 1.
    EXPECT_EQ(std::string(kCorpRow, std::strlen(kCorpRow) - 1) + "1",
              rows[0][0]);
    // Both cases store the same scrambled text, so a plain password is scrambled at the move into
    // exactly the form a SearchPasswdCrypt line holds.
    EXPECT_EQ(crypt, rows[0][1]);
    EXPECT_EQ(std::string(kPassword) + "corp", Unscramble(rows[0][1], key));
    // All three attribute columns stay empty because kCorp sets none.
    EXPECT_EQ("", rows[0][2]);
  }
}

TEST_F(LdapSpecTest, RowColumnsAsMoved) {
  WriteSpec("corp", CorpText(std::string("SearchPasswd:\t") + kPassword));
  InRoot([&](DataManager *dm) {
    Error e;
    EXPECT_EQ(1, MoveAll(dm, &e));
  });
  std::vector<std::vector<std::string>> rows = LdapRows();
  ASSERT_EQ(1u, rows.size());
  // The first test ends with options 1; here the moved row must match kCorpRow exactly, with
  // LDoptions 0.
  EXPECT_EQ(kCorpRow, rows[0][0]);
}

TEST_F(LdapSpecTest, BadFilesAreSkippedAndKept) {
  struct Case {
    const char *name;
    std::string text;
  };
  // Each text fails to convert: ports 0 and 70000 are rejected, the encryption name and the extra
  // field are unknown, and the last case opens a quote it never closes.
  const Case kCases[] = {
      {"port 0", CorpText("", "0")},
      {"port 70000", CorpText("", "70000")},
      {"unknown encryption", Replace(CorpText(""), "ssl", "rot13")},
      {"unknown field", CorpText("Nonsense: x")},
      {"unterminated quote", CorpText("SearchPasswd: \"abc")},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FreshRoot();
    WriteSpec("corp", c.text);
    // Without the .zqs suffix the README is not listed.
    WriteSpec("README", "not a spec");  // no .zqs: looked for and not found
    InRoot([&](DataManager *dm) {
      Error e;
      // Nothing is moved and no error comes back: a bad file is skipped rather than reported
      // through e, and it stays on disk.
      EXPECT_EQ(0, MoveAll(dm, &e));
      EXPECT_FALSE(e.Failed()) << Text(e);
    });
    EXPECT_TRUE(SpecExists("corp"));
    EXPECT_TRUE(LdapRows().empty());
  }
}

TEST_F(LdapSpecTest, TheDirectory) {
  struct Case {
    const char *name;
    std::function<void(const std::string &dir)> make;
    bool chmod_refused;
    int checked;
    const char *error;
    unsigned mode;  // of the directory afterwards; 0: none
  };
  // checked is what CheckLdapDir returns. A missing directory returns 0 without error, and a
  // regular file or a refused chmod fails with the permissions message. An open directory is
  // tightened to 0700. The last case passes even with chmod refused, since its mode is already
  // 0700.
  const Case kCases[] = {
      {"missing", [](const std::string &) {}, false, 0, "", 0},
      {"a regular file",
       [](const std::string &dir) { std::ofstream(dir) << "x"; }, false, 0,
       "LDAP configuration directory must have 700 permissions.", 0},
      {"too open", [](const std::string &dir) { mkdir(dir.c_str(), 0755); },
       false, 1, "", 0700},
      {"group bits only",
       [](const std::string &dir) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0770);
       },
       false, 1, "", 0700},
      {"mode change refused",
       [](const std::string &dir) { mkdir(dir.c_str(), 0755); }, true, 0,
       "LDAP configuration directory must have 700 permissions.", 0755},
      {"already owner-only",
       [](const std::string &dir) { mkdir(dir.c_str(), 0700); }, true, 1, "",
       0700},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FreshRoot();
    c.make(LdapDir());
    if (c.chmod_refused) {
      // Makes the next chmod fail with EPERM, so the directory stays at 0755 and the error is
      // reported.
      platform::ArmNativeFault(platform::NativeOp::kChmod, EPERM);
    }
    InRoot([&](DataManager *) {
      Error e;
      EXPECT_EQ(c.checked, CheckLdapDir(&e));
      EXPECT_EQ(c.error, Text(e));
      // ListOldLdapSpecs reports the same error text and still returns an empty list rather than
      // null.
      Error listed;
      LdapSpecList *list = ListOldLdapSpecs(&listed);
      ASSERT_NE(nullptr, list);
      EXPECT_TRUE(list->empty());
      EXPECT_EQ(c.error, Text(listed));
      FreeLdapSpecList(list);
    });
    // Cleared before stat and before the next case, so the armed fault reaches only the root call.
    platform::ClearNativeFaults();
    struct stat st;
    if (c.mode) {
      ASSERT_EQ(0, stat(LdapDir().c_str(), &st));
      // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
      EXPECT_EQ(c.mode, st.st_mode & 07777);
    }
  }
}

TEST_F(LdapSpecTest, TheScramblingKeySetting) {
  // ToRow scrambles search_passwd into bindpass and empties search_passwd, as the checks below
  // show.
  auto bindpass = [](const char *name, const char *password) {
    LdapSpecEntry entry;
    entry.name = name;
    entry.search_passwd = password;
    LdapRow row;
    Error e;
    entry.ToRow(&row, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ("", Str(entry.search_passwd));
    return Str(row.bindpass);
  };
  // Stored passwords depend on the default: it must never change.
  const std::string pinned = bindpass("corp", "pw");
  // A fixed expected value, so any change to the default key setting or to the scrambling fails
  // here.
  EXPECT_EQ("345F900A39A261B91F910ED127F620B6", pinned);
  EXPECT_EQ("pwcorp", Unscramble(pinned, KeyFor("corp", "zQ4m")));

  // Sets the tunable that replaces the default setting in the key.
  TunableTable::SetFromText(StrPtr("auth.ldap.scramblekey=abcd"));
  const std::string other = bindpass("corp", "pw");
  EXPECT_NE(pinned, other);
  EXPECT_EQ("pwcorp", Unscramble(other, KeyFor("corp", "abcd")));

  // A scrambled password read back under the same setting.
  WriteSpec("corp", CorpText("SearchPasswdCrypt:\t" + other));
  InRoot([&](DataManager *) {
    LdapSpecEntry entry;
    entry.name = "corp";
    Error e;
    ASSERT_EQ(1, ReadOldLdapSpec(&entry, &e));
    EXPECT_EQ("pw", Str(entry.search_passwd));
  });
  // Under another setting it does not unscramble to a text ending with the
  // name: the password stays empty.
  TunableTable::SetFromText(StrPtr("auth.ldap.scramblekey=wxyz"));
  InRoot([&](DataManager *) {
    LdapSpecEntry entry;
    entry.name = "corp";
    Error e;
    // The spec still reads successfully; only the password is dropped.
    ASSERT_EQ(1, ReadOldLdapSpec(&entry, &e));
    EXPECT_EQ("", Str(entry.search_passwd));
  });
}

TEST_F(LdapSpecTest, SecretsStayOutOfEveryOutput) {
  // Distinct marker passwords, so a match in the output can only come from the specs.
  const std::string good_password = "Pw-good-7731";
  const std::string bad_password = "Pw-bad-4410";
  WriteSpec("corp", CorpText("SearchPasswd:\t" + good_password));
  // The bad spec opens a quote around its password and never closes it, so it is skipped as in
  // BadFilesAreSkippedAndKept while its text still passes through the lexer. Only corp is moved.
  WriteSpec("bad", Replace(CorpText("SearchPasswd: \"" + bad_password), "corp",
                           "bad"));
  std::string trace, out, err, bindpass;
  {
    // Tracing and debug output are raised for both the spec and LDAP areas, scoped to this block.
    testkit::TraceCapture capture(kDebugSpec, 5);
    testkit::DebugLevelGuard ldap(kDebugLdap, 5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    InRoot([&](DataManager *dm) {
      Error e;
      EXPECT_EQ(1, MoveAll(dm, &e));
    });
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    trace = capture.text();
  }
  std::vector<std::vector<std::string>> rows = LdapRows();
  ASSERT_EQ(1u, rows.size());
  bindpass = rows[0][1];
  EXPECT_NE("", trace);  // the lexer's steps were traced
  // Each secret is searched for in stdout, stderr and the trace: both passwords, the stored
  // bindpass, both derived keys and the default setting.
  for (const std::string &secret :
       {good_password, bad_password, bindpass, KeyFor("corp", "zQ4m"),
        KeyFor("bad", "zQ4m"), std::string("zQ4m")}) {
    EXPECT_EQ(std::string::npos, out.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, err.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, trace.find(secret)) << secret;
  }
}

}  // namespace
