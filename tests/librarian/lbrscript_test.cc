/*
 * Tests the script librarian, which carries out each operation by running an archive-trigger
 * command with %op%, %file%, %rev% and %time% filled in. Script() builds a kScript librarian and
 * sets its command. In that command "STORE" is replaced by the quoted QF_SCRIPTSTORE command and
 * the quoted temporary directory. That command writes to a "log" file in the directory, which
 * Log() returns. The tests cover a round trip through the store, the "pass" and "fail" commands, a
 * command that fails partway through a read, a factory librarian with no command, and a file
 * object from SetScriptFile that takes every operation so that nothing runs.
 */
#include "librarian/lbrscript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/strdict.h"
#include "platform/process.h"
#include "server/serverenvironment.h"
#include "tests/librarian/lbrkit.h"
#include "tests/support/testkit.h"

namespace {

using lbrkit::ReadRevision;
using lbrkit::WriteRevision;
using testkit::Text;

class LbrScriptTest : public testkit::TempDirTest {
 protected:
  LbrScriptTest() : TempDirTest("lbrscript", kEnter) {}

  // A script librarian for (file, rev) whose command is templ, where
  // "STORE" stands for the test command and its directory.
  std::unique_ptr<Lbr> Script(const std::string &templ,
                              const std::string &file = "depot/a.txt",
                              const std::string &rev = "1.3") {
    Error e;
    auto lbr = lbrkit::Make(&env_, Lbr::kScript, file, rev, &e);
    EXPECT_TRUE(lbr) << Text(e);
    std::string command = templ;
    const size_t at = command.find("STORE");
    if (at != std::string::npos) {
      // Replaces the 5 characters of the first "STORE" only. Both paths are quoted, so blanks in
      // them stay inside one word.
      command.replace(at, 5,
                      std::string("\"") + QF_SCRIPTSTORE + "\" \"" + Dir() +
                          "\"");
    }
    lbr->SetScript(StrPtr("archive-trigger"), StrPtr(command.c_str()),
                   nullptr);
    return lbr;
  }
  std::string Dir() { return dir_; }
  std::string Log() {
    std::ifstream in(dir_ + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A fixed byte pattern: byte i is (7i + 3) mod 256, giving 3, 10, 17 and so on. Because 7 and
  // 256 share no factor, any 256 bytes in a row hold every byte value once, zero included.
  static std::string Bytes(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>((i * 7 + 3) & 0xff);
    return out;
  }

  ServerEnvironment env_;
};

constexpr const char *kStoreTemplate = "STORE %op% %file% %rev% %time%";

// The operations that run the command or talk to it outside Open, in turn;
// each gives its error text.
struct Op {
  const char *name;
  void (*run)(Lbr *, Error *);
};
// The order matters: FailRefusesEveryOperationWithItsExpansion pairs each entry with its expected
// text by index.
constexpr Op kOps[] = {
    {"delete", [](Lbr *l, Error *e) { l->Delete(e); }},
    {"modtime", [](Lbr *l, Error *e) { EXPECT_EQ(0, l->GetModTime(e)); }},
    {"checkin", [](Lbr *l, Error *e) { l->Checkin(e); }},
    {"write", [](Lbr *l, Error *e) { l->Write("x", 1, e); }},
};

std::string RunOp(const Op &op, Lbr *lbr) {
  Error e;
  op.run(lbr, &e);
  return Text(e);
}

TEST_F(LbrScriptTest, RevisionsGoThroughTheCommandAndComeBackWhole) {
  struct Case {
    std::string file;
    size_t size;
  } kCases[] = {
      {"depot/one", 1},
      {"depot/big.bin", 100 * 1024},
      {"depot/with blank \"quoted\" name", 5000},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    // Writes the data in two halves, so the command must put chunks together; the read must give
    // back the whole data.
    auto lbr = Script(kStoreTemplate, c.file, "1.7");
    const std::string data = Bytes(c.size);
    ASSERT_EQ("", WriteRevision(lbr.get(), {data.substr(0, c.size / 2),
                                            data.substr(c.size / 2)}));
    EXPECT_EQ(data, ReadRevision(lbr.get()));
    EXPECT_TRUE(lbr->Exists());

    Error e;
    lbr->SetModTime(1234567890);
    EXPECT_EQ(1234567890, lbr->GetModTime(&e));
    EXPECT_FALSE(e.Failed()) << Text(e);

    lbr->Delete(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // After delete, a read fails with the store's message, yet Exists stays true.
    EXPECT_EQ("ERROR: archive-trigger read: no revision " + c.file + "#1.7",
              ReadRevision(lbr.get()));
    EXPECT_TRUE(lbr->Exists());
  }
  // Each operation named itself, and every call had the same word count
  // whatever the file name held.
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    expected +=
        "write 5\nread 5\nmodtime 5\nmodtime 5\ndelete 5\nread 5\n";
  }
  EXPECT_EQ(expected, Log());
}

TEST_F(LbrScriptTest, PassReadsItsExpansionOnceAndTakesWritesForNothing) {
  auto lbr = Script("pass %file% %rev%");
  Error e;
  // Open succeeds but leaves the librarian closed. Read then hands out the expansion text itself.
  lbr->Open(0, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_FALSE(lbr->IsOpen());
  const std::string expected = "pass depot/a.txt 1.3\n";
  char small[8];
  // The 21-byte expansion does not fit in 8 bytes, and the read gives 0 rather than part of it.
  // The 64-byte read then gets all of it, and a third read gives 0.
  EXPECT_EQ(0, lbr->Read(small, sizeof(small), &e));
  char buffer[64];
  ASSERT_EQ(static_cast<int>(expected.size()),
            lbr->Read(buffer, sizeof(buffer), &e));
  EXPECT_EQ(expected, std::string(buffer, expected.size()));
  EXPECT_EQ(0, lbr->Read(buffer, sizeof(buffer), &e));
  lbr->Close(&e);

  // With pass, writes succeed and the kScript checkin count does not change.
  const uint64_t checkins = Lbr::StatValue(Lbr::kScript, Lbr::kStatCheckins);
  EXPECT_EQ("", WriteRevision(lbr.get(), {"ignored"}));
  EXPECT_EQ(checkins, Lbr::StatValue(Lbr::kScript, Lbr::kStatCheckins));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(LbrScriptTest, FailRefusesEveryOperationWithItsExpansion) {
  auto lbr = Script("fail no archive for %file% (%op%)");
  Error e;
  lbr->Open(0, &e);
  EXPECT_EQ(
      "Error opening librarian file depot/a.txt revision 1.3.\n"
      "archive-trigger read: fail no archive for depot/a.txt (read)",
      Text(e));
  e.Reset();
  char buffer[16];
  // After the failed Open, Read gives -1 with the read expansion, without the opening wrapper.
  EXPECT_EQ(-1, lbr->Read(buffer, sizeof(buffer), &e));
  EXPECT_EQ("archive-trigger read: fail no archive for depot/a.txt (read)",
            Text(e));
  EXPECT_EQ(
      "Error opening librarian file depot/a.txt revision 1.3.\n"
      "archive-trigger write: fail no archive for depot/a.txt (write)",
      WriteRevision(lbr.get(), {"x"}));
  // Checkin and Write refuse with the last expansion (op "modtime").
  const char *kExpected[] = {"delete delete", "modtime modtime",
                             "write modtime", "write modtime"};
  for (size_t i = 0; i < std::size(kOps); ++i) {
    SCOPED_TRACE(kOps[i].name);
    const std::string words = kExpected[i];
    const size_t blank = words.find(' ');
    EXPECT_EQ("archive-trigger " + words.substr(0, blank) +
                  ": fail no archive for depot/a.txt (" +
                  words.substr(blank + 1) + ")",
              RunOp(kOps[i], lbr.get()));
  }
}

TEST_F(LbrScriptTest, AFailingReadCommandFailsTheOpenOrTheLastRead) {
  {
    // When the failing command's output is short, the whole read fails and that output becomes the
    // message.
    auto lbr = Script("STORE emit 12 1");
    EXPECT_EQ("ERROR: archive-trigger read: abcdefghijkl",
        ReadRevision(lbr.get()));
  }
  auto lbr = Script("STORE emit 10240 1");
  Error e;
  lbr->Open(0, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  std::string got;
  char buffer[1000];
  int n;
  while ((n = lbr->Read(buffer, sizeof(buffer), &e)) > 0) got.append(buffer, n);
  EXPECT_EQ(-1, n);
  EXPECT_EQ(10240u, got.size());
  const std::string message = Text(e);
  EXPECT_EQ(0u, message.find("archive-trigger read: abcdefghijklmnopqrstuvwxyzabc"))
      << message;
}

TEST_F(LbrScriptTest, AFactoryLibrarianHasNoCommandAndStartsNothing) {
  Error e;
  auto lbr = lbrkit::Make(&env_, Lbr::kScript, "depot/a.txt", "1.3", &e);
  ASSERT_TRUE(lbr) << Text(e);
  EXPECT_EQ(Lbr::kScript, lbr->GetLbrType());
  // Spawn and pipe are made to fail. The "Missing command!" texts show that no operation tried to
  // start a process.
  platform::ArmProcessFault(platform::ProcessOp::kSpawn, EPERM);
  platform::ArmProcessFault(platform::ProcessOp::kPipe, EMFILE);
  EXPECT_EQ(
      "ERROR: Error opening librarian file depot/a.txt revision 1.3.\n"
      "Missing command!",
      ReadRevision(lbr.get()));
  EXPECT_EQ(
      "Error opening librarian file depot/a.txt revision 1.3.\n"
      "Missing command!",
      WriteRevision(lbr.get(), {"x"}));
  for (const Op &op : kOps) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ("Missing command!", RunOp(op, lbr.get()));
  }
  // SetModTime and Exists work without a command.
  lbr->SetModTime(5);
  EXPECT_TRUE(lbr->Exists());
  platform::ClearProcessFaults();
}

TEST_F(LbrScriptTest, AFileObjectTakesEveryOperation) {
  auto lbr = Script(kStoreTemplate);
  // The file object is given the relative path stored.bin inside the temporary directory.
  FileSys *file = FileSys::NewByType(kFileTypeBinary);
  file->SetPath(StrPtr("stored.bin"));
  lbr->SetScriptFile(file);
  const std::string data = Bytes(3000);
  lbr->SetModTime(1111111111);
  ASSERT_EQ("", WriteRevision(lbr.get(), {data}));
  EXPECT_EQ(data, ReadRevision(lbr.get()));
  Error e;
  EXPECT_EQ(1111111111, lbr->GetModTime(&e));
  lbr->Delete(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  // After Delete no file is left, and the empty log shows the command never ran.
  EXPECT_EQ(std::vector<std::string>{}, lbrkit::Files());
  // Nothing was run.
  EXPECT_EQ("", Log());
}

}  // namespace
