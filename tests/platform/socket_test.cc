/*
 * Tests the socket layer's wrappers and its error codes. One table turns errno values and resolver
 * results into socket codes that have names and texts, and the last code is kept per thread, apart
 * from errno. Faults can be armed per operation, with calls counted and resolver calls recorded.
 * Other tests check flag translation at the resolver, close-on-exec sockets, sends that fail
 * rather than raise SIGPIPE, waits on a descriptor numbered 1500, and address formatting. The
 * fixture clears faults and records around each test and closes every descriptor passed through
 * Keep; Listener and Pair build loopback sockets on a port the kernel picks.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/socketcodes.h"

namespace platform {
namespace {

class SocketTest : public testing::Test {
 protected:
  // The counts and recorded calls are the process's: start from none
  // whatever ran before.
  void SetUp() override { ClearSocketFaults(); }
  void TearDown() override {
    ClearSocketFaults();
    for (int fd : fds_) SocketClose(fd);
  }

  // Negative descriptors from failed calls pass through unrecorded, so TearDown closes only real
  // ones.
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  // A listening IPv4 socket on 127.0.0.1 with an ephemeral port.
  int Listener(int *port) {
    int fd = Keep(SocketOpen(AF_INET, SOCK_STREAM, 0));
    // Zero-initialised, so sin_port is 0 and bind lets the kernel choose the port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, SocketBind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    EXPECT_EQ(0, SocketListen(fd, 4));
    // n goes in as the buffer size and comes out as the address length.
    socklen_t n = sizeof(a);
    EXPECT_EQ(0, SocketLocalName(fd, reinterpret_cast<sockaddr *>(&a), &n));
    *port = ntohs(a.sin_port);
    return fd;
  }

  // A connected pair over loopback: *client and *server.
  void Pair(int *client, int *server) {
    int port = 0;
    // Listener passes the listener through Keep, so it is closed at teardown even though Pair does
    // not return it.
    int listener = Listener(&port);
    *client = Keep(SocketOpen(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // An ASSERT here returns only from Pair; tests wrap the call in ASSERT_NO_FATAL_FAILURE so
    // they stop as well.
    ASSERT_EQ(
        0, SocketConnect(*client, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    *server = Keep(SocketAccept(listener, nullptr, nullptr));
    ASSERT_GE(*server, 0);
  }

  std::vector<int> fds_;
};

// EPIPE and ECONNRESET both map to 10054, so the mapping from errno is many to one while each code
// has one name.
TEST(SocketCodes, OneTableServesBothDirections) {
  struct Case {
    int error;  // errno
    int code;
    const char *name;
  } const kCases[] = {
      {EAGAIN, 10035, "WSAEWOULDBLOCK"},
      {EINTR, 10004, "WSAEINTR"},
      {EINVAL, 10022, "WSAEINVAL"},
      {EPIPE, 10054, "WSAECONNRESET"},
      {ECONNRESET, 10054, "WSAECONNRESET"},
      {ECONNREFUSED, 10061, "WSAECONNREFUSED"},
      {EADDRINUSE, 10048, "WSAEADDRINUSE"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(SocketCodeForErrno(c.error), c.code) << c.error;
    EXPECT_STREQ(SocketCodeName(c.code), c.name);
  }
  // The text of a code is the text of its errno.
  EXPECT_STREQ(SocketCodeText(10061), std::strerror(ECONNREFUSED));
  // An errno without a code stays itself, outside both ranges.
  EXPECT_EQ(SocketCodeForErrno(ENOENT), ENOENT);
  // Zero, no error, also maps to itself.
  EXPECT_EQ(SocketCodeForErrno(0), 0);
}

// Resolver results land both in their own codes 11001 to 11004 and in codes shared with errno
// values, as EAI_BADFLAGS gives the same 10022 as EINVAL.
TEST(SocketCodes, ResolverResults) {
  struct Case {
    int result;
    int code;
  } const kCases[] = {
      {0, 0},
      {EAI_NONAME, 11001},
      {EAI_AGAIN, 11002},
      {EAI_FAIL, 11003},
      {EAI_NODATA, 11004},
      {EAI_BADFLAGS, 10022},
      {EAI_FAMILY, 10047},
      {EAI_SERVICE, 10109},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(SocketCodeForResolver(c.result), c.code) << c.result;
  }
  // A resolver code's text is the resolver's own message, not strerror's.
  EXPECT_STREQ(SocketCodeText(11001), gai_strerror(EAI_NONAME));
}

TEST(SocketCodes, LastErrorIsPerThreadAndApartFromErrno) {
  SetLastSocketError(10061);
  // Setting errno afterwards shows that the slot is not read from errno.
  errno = ENOENT;
  EXPECT_EQ(LastSocketError(), 10061);
  int other = -1;
  // A new thread sees 0, so each thread has its own slot and it starts empty.
  std::thread([&] { other = LastSocketError(); }).join();
  EXPECT_EQ(other, 0);
  // Resets this thread's slot for the tests that run after it.
  SetLastSocketError(0);
}

TEST_F(SocketTest, FailuresLeaveTheirCode) {
  int port = 0;
  int fd = Listener(&port);
  // Closing the listener leaves its port with nothing listening, so the connect below is refused.
  SocketClose(fd);
  // The closed number could be reused, so teardown must not close it again.
  fds_.clear();

  int client = Keep(SocketOpen(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Cleared first, so the check below shows that the failed connect set the code.
  SetLastSocketError(0);
  EXPECT_EQ(-1,
            SocketConnect(client, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  EXPECT_EQ(LastSocketError(), kSocketRefused);

  // A non-blocking receive with nothing waiting: would-block.
  int c = -1;
  int s = -1;
  Pair(&c, &s);
  ASSERT_EQ(0, SocketSetBlocking(s, false));
  char byte;
  EXPECT_EQ(-1, SocketRecv(s, &byte, 1, false));
  EXPECT_EQ(LastSocketError(), kSocketWouldBlock);
}

TEST_F(SocketTest, ArmedFaultsFailWithTheirCodeAndAreCounted) {
  // Count 1: only the next socket call fails, with EMFILE turned into its code.
  ArmSocketFault(SocketOp::kSocket, EMFILE, 1);
  EXPECT_EQ(-1, SocketOpen(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(LastSocketError(), 10024);
  EXPECT_GE(Keep(SocketOpen(AF_INET, SOCK_STREAM, 0)), 0);
  // Both calls count, the injected failure included.
  EXPECT_EQ(SocketCallCount(SocketOp::kSocket), 2);

  ArmSocketFault(SocketOp::kResolve, EAI_AGAIN);
  // Preset to a non-null value to show that a failing resolve stores nullptr.
  addrinfo *result = reinterpret_cast<addrinfo *>(1);
  // The call returns the code and also leaves it as the last error.
  EXPECT_EQ(SocketResolve("127.0.0.1", "1666", 0, AF_INET, &result), 11002);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(LastSocketError(), 11002);

  ArmSocketFault(SocketOp::kStartup, ENOBUFS, 1);
  // The startup wrapper returns the code itself rather than -1, and fails just once.
  EXPECT_EQ(SocketStartup(), 10055);
  EXPECT_EQ(SocketStartup(), 0);

  ClearSocketFaults();
  // Clearing resets the counts and empties the recorded resolver calls.
  EXPECT_EQ(SocketCallCount(SocketOp::kSocket), 0);
  EXPECT_TRUE(ResolverCalls().empty());
}

// Callers pass this layer's own flag bits, which are turned into the system's AI_ values at the
// resolver call. 0xD01 is 0x1 | 0x100 | 0x400 | 0x800, so it yields all four system flags, and a
// bit with no system meaning is dropped.
TEST_F(SocketTest, ResolverFlagsAreTranslatedAtTheCall) {
  struct Case {
    int given;
    int system;
  } const kCases[] = {
      {0x1, AI_PASSIVE},
      {0x100, AI_ALL},
      {0x400, AI_ADDRCONFIG},
      {0x800, AI_V4MAPPED},
      {0xD01, AI_PASSIVE | AI_ALL | AI_ADDRCONFIG | AI_V4MAPPED},
      {0x2, 0},  // no meaning here: dropped
  };
  for (const Case &c : kCases) {
    // Cleared each round so the record holds only this case's call.
    ClearSocketFaults();
    addrinfo *result = nullptr;
    EXPECT_EQ(0, SocketResolve("127.0.0.1", "1666", c.given, AF_INET, &result));
    ASSERT_NE(result, nullptr);
    SocketFreeResolved(result);
    std::vector<ResolverCall> calls = ResolverCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].given_flags, c.given);
    EXPECT_EQ(calls[0].flags, c.system) << std::hex << c.given;
    EXPECT_EQ(calls[0].family, AF_INET);
    // The socket type is recorded as SOCK_STREAM even though the caller never passes one.
    EXPECT_EQ(calls[0].socktype, SOCK_STREAM);
    EXPECT_EQ(calls[0].host, "127.0.0.1");
  }
}

TEST_F(SocketTest, SocketsAreCloseOnExecAndSendsRaiseNoSignal) {
  int c = -1;
  int s = -1;
  ASSERT_NO_FATAL_FAILURE(Pair(&c, &s));
  for (int fd : {c, s}) {
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }

  // A send to a connection its peer closed must fail, not end the process.
  struct sigaction old_action;
  // With SIGPIPE at its default, which ends the process, a send that raised it would end the whole
  // run; the old action is put back after the loop.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, &old_action);
  SocketClose(s);
  // Removed from fds_ so teardown does not close the number a second time.
  fds_.erase(std::find(fds_.begin(), fds_.end(), s));
  char data[4096] = {};
  int64_t sent = 0;
  // The first sends after the peer closes can still succeed into the kernel's buffers; the loop
  // stops at the first failure or after 100 sends.
  for (int i = 0; i < 100 && sent >= 0; ++i) {
    sent = SocketSend(c, data, sizeof(data));
  }
  sigaction(SIGPIPE, &old_action, nullptr);
  EXPECT_EQ(sent, -1);
  // A closed peer leaves the connection-reset code, which EPIPE maps to as well.
  EXPECT_EQ(LastSocketError(), kSocketConnReset);
}

// select's fixed descriptor set holds only numbers below FD_SETSIZE, 1024 on common systems, so a
// wait on 1500 lies beyond what such a set can hold.
TEST_F(SocketTest, WaitsWorkOnDescriptorsPastAnyFixedSet) {
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  constexpr int kHigh = 1500;
  // The process limit must allow a descriptor numbered 1500.
  if (limit.rlim_cur <= kHigh) {
    GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " too low";
  }
  int c = -1;
  int s = -1;
  ASSERT_NO_FATAL_FAILURE(Pair(&c, &s));
  // dup2 puts a second descriptor for the server socket at exactly 1500.
  int high = Keep(dup2(s, kHigh));
  ASSERT_EQ(high, kHigh);

  // Preset to true to show that the wait writes false when nothing has arrived.
  bool readable = true;
  bool writable = false;
  // A timeout of 0 polls and returns at once; a result of 0 means nothing became ready.
  EXPECT_EQ(0, SocketWait(high, true, false, 0, &readable, &writable));
  EXPECT_FALSE(readable);
  ASSERT_EQ(1, SocketSend(c, "x", 1));
  // A timeout of -1 blocks; the byte sent above makes the socket readable, and an idle connection
  // is writable.
  EXPECT_EQ(1, SocketWait(high, true, true, -1, &readable, &writable));
  EXPECT_TRUE(readable);
  EXPECT_TRUE(writable);
  char byte = 0;
  // With true the byte is read but left in place, so the next call returns it again.
  EXPECT_EQ(1, SocketRecv(high, &byte, 1, true));
  EXPECT_EQ(1, SocketRecv(high, &byte, 1, false));
  EXPECT_EQ(byte, 'x');
}

TEST_F(SocketTest, AddressTextRefusesOtherFamilies) {
  unsigned char v4[4] = {10, 1, 2, 3};
  char text[64];
  EXPECT_STREQ(SocketAddressText(AF_INET, v4, text, sizeof(text)), "10.1.2.3");
  // AF_UNIX is refused and leaves the family-unsupported code.
  EXPECT_EQ(SocketAddressText(AF_UNIX, v4, text, sizeof(text)), nullptr);
  EXPECT_EQ(LastSocketError(), kSocketFamilyUnsupported);
  EXPECT_EQ(SocketAddressText(AF_INET, v4, text, 4), nullptr);
}

}  // namespace
}  // namespace platform
