#include "foundation/ticketfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace {

using platform::NativeOp;
using testkit::CaseModeGuard;
using testkit::Str;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::Text;

// A fresh directory holding the ticket file; the case mode, tunables and
// platform faults are put back afterwards.
class TicketFileTest : public testkit::TempDirTest {
 protected:
  TicketFileTest() : TempDirTest("ticketfile") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    path_ = dir_ + "/tickets.txt";
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  // The ticket found by a fresh object, or "(none)".
  std::string Find(const char *address, const char *user) {
    TicketFile tickets{StrPtr(path_.c_str())};
    const StrBuf *found = tickets.FindTicket(StrPtr(address), StrPtr(user));
    return found ? Str(*found) : "(none)";
  }

  void Store(const char *address, const char *user, const char *ticket,
             bool remove, Error *e) {
    TicketFile tickets{StrPtr(path_.c_str())};
    tickets.StoreTicket(StrPtr(address), StrPtr(user), StrPtr(ticket), remove,
                        e);
  }

  std::set<std::string> DirNames() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  unsigned Mode() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : ~0u;
  }

  CaseModeGuard case_mode_{1};
  std::string path_;
};

TEST_F(TicketFileTest, FindParsesEveryLineForm) {
  WriteAll(path_,
           "host:1666=al:ice:TICKET1\r\n"
           "host:1666=******:tick:et\r\n"
           "localhost:myhost=bob:T3\r\n"
           "a line without an equals sign\r\n"
           "other:1=nocolon\r\n"
           "Host:2=Carol:T4\r"
           "host:3=dave:T5\n"
           "host:5=**++**:a:b\r\n"
           "host:5=x:y:z\r\n"
           "host:6==eq:T7\r\n"
           "host:4=erin:T6");
  struct Case {
    const char *address;
    const char *user;
    int case_mode;
    const char *ticket;
  };
  const Case kCases[] = {
      // The user ends at the last ":", keeping its own colon.
      {"host:1666", "al:ice", 1, "TICKET1"},
      {"HOST:1666", "al:ice", 0, "TICKET1"},
      // The wildcard entry ends its user at the first ":" and matches anyone.
      {"host:1666", "zed", 1, "tick:et"},
      {"host:1666", "al", 1, "tick:et"},
      // An address without ":" is a port of localhost.
      {"myhost", "bob", 1, "T3"},
      {"myhost", "other", 1, "(none)"},
      // Users compare under the case mode; a CR alone ends a line.
      {"host:2", "carol", 1, "T4"},
      {"host:2", "carol", 0, "(none)"},
      {"host:2", "Carol", 0, "T4"},
      // The wildcard user asked for matches any entry of the address.
      {"host:2", "******", 0, "T4"},
      {"host:3", "dave", 1, "T5"},
      {"host:4", "erin", 1, "T6"},
      {"host:5", "**++**", 1, "a:b"},
      {"host:5", "x:y", 1, "z"},
      {"host:6", "=eq", 1, "T7"},
      // Lines without "=" or without ":" after it give no entry.
      {"other:1", "nocolon", 1, "(none)"},
      {"nowhere:1", "al:ice", 1, "(none)"},
  };
  for (const Case &c : kCases) {
    CaseModeGuard mode(c.case_mode);
    EXPECT_EQ(Find(c.address, c.user), c.ticket)
        << c.address << " " << c.user << " mode " << c.case_mode;
  }
}

TEST_F(TicketFileTest, AnObjectServesOneUseAndBadPathsFindNothing) {
  WriteAll(path_, "host:1=u:T\r\n");
  TicketFile tickets{StrPtr(path_.c_str())};
  ASSERT_NE(tickets.FindTicket(StrPtr("host:1"), StrPtr("u")), nullptr);
  EXPECT_EQ(tickets.FindTicket(StrPtr("host:1"), StrPtr("u")), nullptr);
  Error e;
  tickets.StoreTicket(StrPtr("host:2"), StrPtr("v"), StrPtr("X"), false, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(ReadAll(path_), "host:1=u:T\r\n");

  TicketFile empty{StrPtr("")};
  EXPECT_EQ(empty.FindTicket(StrPtr("host:1"), StrPtr("u")), nullptr);
  TicketFile directory{StrPtr(dir_.c_str())};
  directory.StoreTicket(StrPtr("host:1"), StrPtr("u"), StrPtr("T"), false, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
  std::filesystem::remove(path_);
  EXPECT_EQ(Find("host:1", "u"), "(none)");
}

TEST_F(TicketFileTest, StoreReplacesInPlaceAppendsAndRemoves) {
  WriteAll(path_,
           "a:1=first:T1\n"
           "b:2=Second:T2\r\n"
           "c:3=third:T3\r\n");
  ::chmod(path_.c_str(), 0644);
  Error e;
  // Matched under case mode 1: the entry takes the new user and ticket.
  Store("B:2", "second", "NEW", false, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(path_),
            "a:1=first:T1\r\n"
            "b:2=second:NEW\r\n"
            "c:3=third:T3\r\n");
  // The file ends up readable by its owner alone; the lock file and the
  // temporary are gone.
  EXPECT_EQ(Mode(), 0400u);
  EXPECT_EQ(DirNames(), std::set<std::string>{"tickets.txt"});

  Store("1666", "al:ice", "T4", false, &e);
  Store("a:1", "first", "", true, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(path_),
            "b:2=second:NEW\r\n"
            "c:3=third:T3\r\n"
            "localhost:1666=al:ice:T4\r\n");
  EXPECT_EQ(Find("1666", "al:ice"), "T4");
  EXPECT_EQ(Mode(), 0400u);

  // Removing what is not there rewrites the same entries.
  Store("z:9", "nobody", "", true, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(path_),
            "b:2=second:NEW\r\n"
            "c:3=third:T3\r\n"
            "localhost:1666=al:ice:T4\r\n");
}

TEST_F(TicketFileTest, StoreCreatesTheFileOwnerOnly) {
  Error e;
  Store("host:1", "u", "T", false, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(path_), "host:1=u:T\r\n");
  EXPECT_EQ(Mode(), 0400u);
}

TEST_F(TicketFileTest, LongTicketStaysOneEntry) {
  TunableTable::SetFromText(StrPtr("filesys.bufsize=4096"));
  const std::string ticket(10000, 'k');
  Error e;
  Store("host:1", "u", ticket.c_str(), false, &e);
  Store("host:2", "v", "short", false, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(Find("host:1", "u"), ticket);
  EXPECT_EQ(Find("host:2", "v"), "short");
}

// Every failure before the rename leaves the old file as it was, removes the
// temporary and the lock, and never shows the ticket in the error.
TEST_F(TicketFileTest, FailedStoreLeavesTheOldFile) {
  const std::string old = "host:1=u:OLD\r\nhost:2=v:KEEP\r\n";
  struct Case {
    const char *name;
    NativeOp op;
    int error;
    const char *path_suffix;
  };
  const Case kCases[] = {
      {"write", NativeOp::kWrite, ENOSPC, nullptr},
      {"read", NativeOp::kRead, EIO, nullptr},
      {"rename", NativeOp::kRename, EACCES, nullptr},
      {"open temporary", NativeOp::kOpen, EACCES, ".tmp"},
  };
  TunableTable::SetFromText(StrPtr("sys.rename.max=10,sys.rename.wait=50"));
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, old);
    ::chmod(path_.c_str(), 0600);
    platform::ArmNativeFault(c.op, c.error, -1, c.path_suffix);
    Error e;
    Store("host:1", "u", "SECRET-NEW", false, &e);
    platform::ClearNativeFaults();
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(Text(e).find("SECRET"), std::string::npos) << Text(e);
    EXPECT_EQ(ReadAll(path_), old);
    EXPECT_EQ(DirNames(), std::set<std::string>{"tickets.txt"});
  }
}

// Links at every temporary name the store may choose never lead the ticket
// into another file: the store fails, and the other file, the ticket file
// and the links stay as they were.
TEST_F(TicketFileTest, LinkedTemporaryNamesFailTheStore) {
  // With filesys.maxtmp 1 every name the store tries is this one.
  TunableTable::SetFromText(StrPtr("filesys.maxtmp=1"));
  const std::string name =
      "t" + std::to_string(::getpid()) + "t" + std::to_string(::gettid()) +
      "t0.tmp";
  const std::string victim = dir_ + "/victim";
  struct Case {
    const char *name;
    std::string target;
  };
  const Case kCases[] = {
      {"link to a file", victim},
      {"link to nothing", dir_ + "/nothing"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(path_, "host:1=u:OLD\r\n");
    WriteAll(victim, "not a ticket file\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    std::filesystem::remove(dir_ + "/" + name);
    ASSERT_EQ(::symlink(c.target.c_str(), (dir_ + "/" + name).c_str()), 0);
    Error e;
    Store("host:1", "u", "SECRET-NEW", false, &e);
    EXPECT_TRUE(e.Failed());
    EXPECT_EQ(Text(e).find("SECRET"), std::string::npos) << Text(e);
    EXPECT_EQ(ReadAll(path_), "host:1=u:OLD\r\n");
    EXPECT_EQ(ReadAll(victim), "not a ticket file\n");
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/nothing"));
    EXPECT_EQ(DirNames(),
              (std::set<std::string>{"tickets.txt", "victim", name}));
  }
}

TEST_F(TicketFileTest, HeldLockStopsTheStore) {
  TunableTable::SetFromText(StrPtr("filesys.locktry=1"));
  WriteAll(path_, "host:1=u:OLD\r\n");
  WriteAll(path_ + ".lck", "");
  Error e;
  Store("host:1", "u", "NEW", false, &e);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Text(e).find("tickets.txt.lck"), std::string::npos);
  EXPECT_EQ(ReadAll(path_), "host:1=u:OLD\r\n");
}

}  // namespace
