/*
 * Tests PipedChildProcess against real programs (sh, cat, printf, head) and Linux /proc files. A
 * child is started with Start (a single command line it splits into words), StartArgs or
 * StartVector. Its standard output and standard error come back through one pipe, read with Read
 * or ReadAllOutput, and its input is fed with Write. Start fills fds with the two pipe
 * descriptors: fds[0] is -1 when there is no output pipe, and fds[1] is the other end. Wait reaps
 * the child and returns its status. Fault injection from platform/process.h makes the pipe and
 * spawn steps fail on demand.
 */
#include "foundation/childprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/error.h"
#include "foundation/msgchild.h"
#include "platform/process.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

using testkit::Text;

// Everything the child writes to the output pipe, until it ends.
std::string ReadToEnd(PipedChildProcess *child, Error *e) {
  // Reads until Read returns 0 or less, whether at the end of output or on an error left in e.
  std::string out;
  char buffer[512];
  for (;;) {
    const int n = child->Read(buffer, sizeof(buffer), e);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Sets a signal's mask bit and disposition for one scope, as the program's
// start-up does (SIGINT blocked for the watcher, SIGPIPE ignored).
class StartupSignals {
 public:
  // Blocks SIGINT and sets SIGPIPE to ignored, saving the old mask and action. The destructor
  // restores them in reverse order so later tests see the original state.
  StartupSignals() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &saved_mask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_pipe_);
  }
  ~StartupSignals() {
    sigaction(SIGPIPE, &saved_pipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

 private:
  sigset_t saved_mask_;
  struct sigaction saved_pipe_;
};

TEST(ChildProcess, OutputAndExitStatusOfBothStreams) {
  PipedChildProcess child;
  int fds[2] = {-2, -2};
  Error e;
  // Both printf lines come back on the one output pipe, in the order written, and exit 2 becomes
  // the Wait result.
  child.Start("sh -c \"printf 'out\\n'; printf 'err\\n' >&2; exit 2\"", 0, fds,
              &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_GE(fds[0], 0);
  EXPECT_GE(fds[1], 0);
  EXPECT_EQ(ReadToEnd(&child, &e), "out\nerr\n");
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(child.Wait(), 2);
  // After the child has been reaped, a second Wait has nothing left to report and returns 0.
  EXPECT_EQ(child.Wait(), 0);  // forgotten once waited for
}

// ReadAllOutput returns null when the command exits 0; otherwise it returns the collected text.
// The trailing CR LF or LF is trimmed, so "bad\r\n" gives "bad" with length 3 and "no\n" gives
// "no" with length 2.
TEST(ChildProcess, ReadAllOutputDecidesByTheExitStatus) {
  struct Case {
    const char *name;
    const char *command;
    const char *expected;  // null: success
    size_t length;         // of the text returned
  };
  const Case kCases[] = {
      {"failure", "sh -c \"printf 'bad\\r\\n'; exit 2\"", "bad", 3},
      {"success", "sh -c \"printf 'bad\\r\\n'; exit 0\"", nullptr, 0},
      {"silent failure", "sh -c \"exit 3\"", "", 0},
      {"stderr", "sh -c \"printf 'no\\n' >&2; false\"", "no", 2},
      // Past the room: the first 4095 bytes are kept, the rest drained, and
      // the exit status still counts.
      {"10 KB failure", "sh -c \"yes x | head -c 10240; exit 1\"", "x", 4095},
      {"10 KB success", "sh -c \"yes x | head -c 10240\"", nullptr, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    PipedChildProcess child;
    int fds[2];
    Error e;
    child.Start(c.command, 0, fds, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    const StrBuf *out = child.ReadAllOutput(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // ReadAllOutput also waits for the child, so the child no longer counts as started.
    EXPECT_FALSE(child.Started());
    if (!c.expected) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->Length(), c.length);
    EXPECT_EQ(out->Text()[out->Length()], '\0');
    if (c.length > 0) {
      EXPECT_EQ(std::string(out->Text(), 1), std::string(c.expected, 1));
    }
    // Long outputs are checked only by length and first byte; short ones are compared whole.
    if (c.length <= 3) {
      EXPECT_EQ(Str(*out), c.expected);
    }
  }
}

TEST(ChildProcess, PendingOutputIsHandedOutInPieces) {
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start("printf 0123456789", 0, fds, &e);
  // On success the output is not returned, but it stays pending for Read.
  ASSERT_EQ(child.ReadAllOutput(&e), nullptr);
  char dest[16];
  std::memset(dest, '#', sizeof(dest));
  ASSERT_EQ(child.Read(dest, 4, &e), 3);
  // The last place holds the next pending byte, which stays pending.
  EXPECT_EQ(std::string(dest, 4), "0123");
  // Seven bytes are returned, and dest[7] receives a NUL terminator.
  ASSERT_EQ(child.Read(dest, 16, &e), 7);
  EXPECT_EQ(std::string(dest, 8), std::string("3456789\0", 8));
  EXPECT_EQ(child.Read(dest, 16, &e), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST(ChildProcess, InputReachesTheChild) {
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start("cat", PipedChildProcess::kStartHidden, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // kStartHidden does not stop the input pipe from working.
  child.Write("hello\nworld", 11, &e);
  // The first read closes the input, so cat sees its end.
  EXPECT_EQ(ReadToEnd(&child, &e), "hello\nworld");
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(child.Wait(), 0);
  // With the input closed a write has nowhere to go.
  child.Write("x", 1, &e);
  // Only the prefix is checked, because the system error text that follows can vary.
  EXPECT_EQ(Text(e).rfind("write: command: ", 0), 0u) << Text(e);
}

TEST(ChildProcess, WriteToAChildThatEndedFails) {
  // With SIGPIPE ignored, a write to a pipe that has no reader fails with EPIPE instead of ending
  // the test process.
  StartupSignals startup;
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start("true", 0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  ASSERT_EQ(child.Wait(), 0);  // and with it the input's only reader
  child.Write("x", 1, &e);
  EXPECT_EQ(Text(e), std::string("write: command: ") + strerror(EPIPE));
}

TEST(ChildProcess, ArgumentsReachTheChildLiterally) {
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start(
      "printf [%s]\\n a;b|c&d \"two words\" $HOME`id`>x<y*? 'q' \"say "
      "\"\"hi\"\"\"",
      0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadToEnd(&child, &e),
            "[a;b|c&d]\n[two words]\n[$HOME`id`>x<y*?]\n['q']\n[say \"hi\"]\n");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcess, StartFailures) {
  struct Case {
    const char *name;
    const char *command;
    const char *message;  // "" for none expected beyond the check below
    int fds_after;        // -1, or 77 when left untouched
  };
  const std::string missing = std::string("Execution Failed: ") +
                              "qf-no-such-program --flag: " + strerror(ENOENT);
  const std::string blanks =
      std::string("Execution Failed:    : ") + strerror(ENOENT);
  // An empty command fails before any pipe is made, so the descriptors keep 77; failed executions
  // set both to -1. After any of these failures, Wait and Read both return 0.
  const Case kCases[] = {
      {"empty", "", "Missing command!", 77},
      {"missing", "qf-no-such-program --flag", missing.c_str(), -1},
      {"blanks", "   ", blanks.c_str(), -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    PipedChildProcess child;
    int fds[2] = {77, 77};
    Error e;
    child.Start(c.command, 0, fds, &e);
    EXPECT_EQ(Text(e), c.message);
    EXPECT_EQ(fds[0], c.fds_after);
    EXPECT_EQ(fds[1], c.fds_after);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    char byte;
    EXPECT_EQ(child.Read(&byte, 1, &e), 0);
  }
  Error e;
  PipedChildProcess child;
  int fds[2] = {77, 77};
  // A null argument array gives the same missing-command message that an empty command line gives.
  child.StartArgs(nullptr, 0, fds, &e);
  EXPECT_TRUE(e.FirstMessageIs(MsgChild::kMissingCommand));
  EXPECT_EQ(fds[0], 77);
}

TEST(ChildProcess, StartArgsTakesTheFirstElementAsTheCommandLine) {
  // Only the first element is used, split as a full command line; "ignored" never reaches printf.
  const char *argv[] = {"printf %s-%s a b", "ignored", nullptr};
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.StartArgs(argv, 0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadToEnd(&child, &e), "a-b");
}

TEST(ChildProcess, StartVectorKeepsEachWordAsItIs) {
  const char *argv[] = {"printf", "[%s]", "a \"b\" c", "%d", nullptr};
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.StartVector(argv, 0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Each element is one argument, so quotes and spaces stay inside it and %d is printed literally
  // as the second value.
  EXPECT_EQ(ReadToEnd(&child, &e), "[a \"b\" c][%d]");

  const char *missing[] = {"qf-no-such-program", "x y", nullptr};
  child.StartVector(missing, 0, fds, &e);
  // The failure message joins the words with single spaces.
  EXPECT_EQ(0u, Text(e).find("Execution Failed: qf-no-such-program x y: "))
      << Text(e);
}

// With keep_rest only the first room is collected; the rest comes through
// Read and the status waits for the caller.
TEST(ChildProcess, KeptOutputLeavesTheRestAndTheStatusToTheCaller) {
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start("head -c 10000 /dev/zero", 0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // With keep_rest set to true, ReadAllOutput returns null and leaves the child running. It
  // collects kOutputRoom - 1 bytes as pending output, and ReadToEnd then returns those bytes plus
  // the rest, 10000 in all.
  EXPECT_EQ(child.ReadAllOutput(&e, true), nullptr);
  EXPECT_TRUE(child.Started());
  EXPECT_EQ(child.PendingOutput().Length(), PipedChildProcess::kOutputRoom - 1);
  EXPECT_EQ(ReadToEnd(&child, &e).size(), 10000u);
  EXPECT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST(ChildProcess, WithoutAnOutputPipeTheStatusStillCounts) {
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start("sh -c \"exit 4\"", PipedChildProcess::kStartNoOutputPipe, fds,
              &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // kStartNoOutputPipe leaves fds[0] at -1, but the input pipe is still made.
  EXPECT_EQ(fds[0], -1);
  EXPECT_GE(fds[1], 0);
  const StrBuf *out = child.ReadAllOutput(&e);
  // With no output to collect, exit status 4 still yields a non-null, empty result.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Length(), 0u);
}

// The watcher's blocked SIGINT and the ignored SIGPIPE are this process's
// own; and a second child must not hold the first one's pipe ends, or the
// first would never see the end of its input.
TEST(ChildProcess, ChildGetsDefaultSignalsAndNoPipeEndsOfOthers) {
  StartupSignals startup;
  PipedChildProcess first;
  int first_fds[2];
  Error e;
  first.Start("cat", 0, first_fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  // The second child prints its blocked and ignored signal masks from /proc/self/status, then
  // checks whether either of the first child's descriptor numbers is open in itself.
  std::string command =
      "sh -c \"grep -E '^Sig(Blk|Ign)' /proc/self/status; for n in ";
  command += std::to_string(first_fds[0]) + " " + std::to_string(first_fds[1]);
  command += "; do test -e /proc/self/fd/$n && echo leaked $n; done; true\"";
  PipedChildProcess second;
  int fds[2];
  second.Start(command.c_str(), 0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  const std::string out = ReadToEnd(&second, &e);
  EXPECT_NE(out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << out;
  const size_t ign = out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << out;
  // SIGPIPE (13) is bit 12 of the mask.
  const unsigned long ignored =
      std::strtoul(out.c_str() + ign + 8, nullptr, 16);
  EXPECT_EQ(ignored & (1ul << 12), 0u) << out;
  EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
  EXPECT_EQ(second.Wait(), 0);

  // The first cat ends only when its input closes; the first Read does that, so the written text
  // comes back in full.
  first.Write("done", 4, &e);
  EXPECT_EQ(ReadToEnd(&first, &e), "done");
  EXPECT_EQ(first.Wait(), 0);
}

TEST(ChildProcess, ChildEndedBySignal) {
  PipedChildProcess child;
  int fds[2];
  Error e;
  child.Start("sh -c \"kill -9 $$\"", 0, fds, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadToEnd(&child, &e), "");
  // A child killed by signal 9 is reported as 128 + 9.
  EXPECT_EQ(child.Wait(), 128 + 9);
}

// Counts the entries in /proc/self/fd, compared before and after a failed start.
int OpenDescriptorCount() {
  int count = 0;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// System failures of a start leave nothing open and both descriptors at -1.
TEST(ChildProcess, SystemFailuresOfAStart) {
  struct Case {
    platform::ProcessOp op;
    int error;
    std::string message;
  };
  const Case kCases[] = {
      {platform::ProcessOp::kPipe, EMFILE,
       std::string("pipe: : ") + strerror(EMFILE)},
      {platform::ProcessOp::kSpawn, EACCES,
       std::string("Execution Failed: true: ") + strerror(EACCES)},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.message);
    const int before = OpenDescriptorCount();
    PipedChildProcess child;
    int fds[2] = {77, 77};
    Error e;
    // Arms a fault for one process step with the given errno, and clears it right after Start so
    // that no later call is affected. A pipe failure reports an empty name between its colons.
    platform::ArmProcessFault(c.op, c.error, 1);
    child.Start("true", 0, fds, &e);
    platform::ClearProcessFaults();
    EXPECT_EQ(Text(e), c.message);
    EXPECT_EQ(fds[0], -1);
    EXPECT_EQ(fds[1], -1);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

}  // namespace
