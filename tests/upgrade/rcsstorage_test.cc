// The storage step over an archive that GNU RCS made: the digest and size of
// a keyword revision come from the RCS librarian's checkout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "tests/librarian/diffkit.h"
#include "tests/server/filetypeword.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;

// md5sum prints lower-case hex, so the digest is upper-cased to match the way the journal row
// writes it.
std::string Upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

// The lines of a journal text that put rows into table.
std::vector<std::string> RowsOf(const std::string &journal,
                                const std::string &table) {
  // Splits the journal at each newline and keeps the lines containing " @table@ "; a last line
  // without a newline is kept as well.
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < journal.size()) {
    size_t end = journal.find('\n', at);
    if (end == std::string::npos) end = journal.size();
    const std::string line = journal.substr(at, end - at);
    if (line.find(" @" + table + "@ ") != std::string::npos)
      rows.push_back(line);
    at = end + 1;
  }
  return rows;
}

TEST(RcsStorageTest, KeywordRevisionDigestIsTheCheckedOutText) {
  // Skips the test instead of failing it when any of the three tools is missing.
  if (!diffkit::HaveTool("ci") || !diffkit::HaveTool("co") ||
      !diffkit::HaveTool("md5sum")) {
    GTEST_SKIP() << "GNU RCS (ci, co) is not installed (scripts/test.sh "
                    "installs it)";
  }
  TunableSnapshot tunables;
  TunableTable::SetFromText(StrPtr("lbr.storage.skipkeyed=0"));
  ServerRoot root;
  ASSERT_TRUE(root.Builder().Put(
      "db.depot",
      {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", "depot/..."}}));
  // The depot revision is typed text+k while its archive revision 1.1 is plain text, the case
  // whose digest must come from the checkout.
  ASSERT_TRUE(root.Builder().Put(
      "db.revtx", {{"REdfile", "//depot/k.c"},
                   {"RErev", "1"},
                   {"REtype", std::to_string(TypeWord("text+k"))},
                   {"REafile", "//depot/k.c"},
                   {"REarev", "1.1"},
                   {"REatype", std::to_string(TypeWord("text"))}}));

  // The archive as ci makes it, under the root where the depot map puts it.
  const std::string dir = root.Dir();
  std::filesystem::create_directories(dir + "/depot");
  // Holds a keyword, an @ that the archive stores doubled, and a last line without a newline; its
  // 39 bytes are the size the storage row must show.
  const std::string text = "/* $Id$ */\nint k = 1; /* @ */\nlast line";
  diffkit::WriteBytes(dir + "/k.c", text);
  diffkit::RunTool({"ci", "-q", "-r1.1", "-t-kept", "-mfirst", dir + "/k.c",
                    dir + "/depot/k.c,v"});
  // -kb keeps the keyword unexpanded, so the checkout must equal the written text before its
  // digest is taken.
  const std::string checked_out =
      diffkit::RunTool({"co", "-q", "-kb", "-p", dir + "/depot/k.c,v"});
  ASSERT_EQ(text, checked_out);
  diffkit::WriteBytes(dir + "/expected", checked_out);
  // md5sum's output begins with the 32 hex digits of the digest, followed by the file name, so
  // only those 32 characters are kept.
  const std::string digest =
      Upper(diffkit::RunTool({"md5sum", dir + "/expected"}).substr(0, 32));

  root.Open();
  ServerEnvironment env;
  ServerLocks locks(&env);
  Error e;
  // The step's stdout is captured only to keep it out of the test log.
  testing::internal::CaptureStdout();
  root.Dm()->RunUpgrade(&env, &locks, StrPtr("BuildStorage191"), &e);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("", Text(e));
  root.Close();

  struct stat st;
  // stat must fail: the step writes no storage_upgrade_errors file.
  EXPECT_NE(0, ::stat((dir + "/storage_upgrade_errors").c_str(), &st));
  // QF_ROOT2JNL turns the closed root into journal text in which the db.storage rows can be found.
  const std::string journal = diffkit::RunTool({QF_ROOT2JNL, dir});
  const std::vector<std::string> rows = RowsOf(journal, "db.storage");
  ASSERT_EQ(1u, rows.size()) << journal;
  EXPECT_NE(std::string::npos, rows[0].find("@//depot/k.c@ @1.1@ ")) << rows[0];
  // Digest and size are matched with spaces around them, so a longer field cannot match by its
  // prefix.
  EXPECT_NE(std::string::npos, rows[0].find(" " + digest + " " +
                                            std::to_string(text.size()) + " "))
      << rows[0] << "\nwanted " << digest << " " << text.size();
}

}  // namespace
