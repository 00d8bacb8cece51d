#include "net/netstdioendpoint.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "platform/signals.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using netkit::Sequence;
using testkit::Str;
using testkit::Text;

std::unique_ptr<NetEndPoint> Make(const std::string &text, Error *e) {
  return std::unique_ptr<NetEndPoint>(
      NetEndPoint::Create(StrPtr(text.c_str()), e));
}

// The port that runs qf-netpeer serving stdio in mode.
std::string PeerPort(const std::string &mode) {
  return std::string("rsh:\"") + QF_NETPEER + "\" stdio " + mode;
}

// A KeepAlive with a fixed answer that counts the questions.
class CountingKeepAlive : public KeepAlive {
 public:
  explicit CountingKeepAlive(bool answer) : answer_(answer) {}
  bool IsAlive() override {
    ++asked;
    return answer_;
  }
  int PollInterval() override { return 5; }
  int asked = 0;

 private:
  bool answer_;
};

class StdioTest : public testing::Test {
 protected:
  void SetUp() override { platform::IgnoreBrokenPipe(); }

  // Connects to qf-netpeer in mode; the endpoint must outlive t.
  void Connect(const std::string &mode) {
    Error e;
    ep_ = Make(PeerPort(mode), &e);
    ASSERT_TRUE(ep_) << Text(e);
    t_.reset(ep_->Connect(&e));
    ASSERT_TRUE(t_) << Text(e);
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  void TearDown() override {
    t_.reset();
    ep_.reset();  // waits for the peer
  }

  std::unique_ptr<NetEndPoint> ep_;
  std::unique_ptr<NetTransport> t_;
};

TEST_F(StdioTest, OurPeerEchoesAMegabyteByteForByte) {
  Connect("echo");
  constexpr size_t kBytes = 1 << 20;
  constexpr size_t kStep = 16 << 10;
  std::string data = Sequence(kBytes, 3);
  for (size_t i = 0; i + 1 < kBytes; i += 1000) data.replace(i, 2, "\r\n");
  std::string back(kBytes, '\0');
  size_t sent = 0;
  size_t received = 0;
  while (received < kBytes) {
    NetIoPtrs io;
    if (sent == received && sent < kBytes) {
      io.send_ptr = data.data() + sent;
      io.send_end = io.send_ptr + kStep;
    }
    io.recv_ptr = back.data() + received;
    io.recv_end = back.data() + sent;
    Error send_error, receive_error;
    ASSERT_TRUE(t_->SendOrReceive(&io, &send_error, &receive_error))
        << Text(send_error) << Text(receive_error);
    sent = static_cast<size_t>(io.send_end ? io.send_ptr - data.data() : sent);
    received = static_cast<size_t>(io.recv_ptr - back.data());
  }
  EXPECT_TRUE(data == back);
  EXPECT_TRUE(t_->IsAlive());
}

TEST_F(StdioTest, AfterThePeerEndsTheStreamEndsQuietly) {
  Connect("close");
  Error e;
  t_->Send("x", 1, &e);
  char buffer[16];
  EXPECT_EQ(0, t_->Receive(buffer, sizeof(buffer), &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_FALSE(t_->IsAlive());

  // With a KeepAlive that never gives up, the broken pipe still ends the
  // wait, asking at most once.
  CountingKeepAlive keep(true);
  t_->SetKeepAlive(&keep);
  EXPECT_EQ(0, t_->Receive(buffer, sizeof(buffer), &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_LE(keep.asked, 1);
}

TEST_F(StdioTest, AKeepAliveThatGivesUpInterruptsTheWait) {
  Connect("silent");
  CountingKeepAlive keep(false);
  t_->SetKeepAlive(&keep);
  Error e;
  char buffer[16];
  EXPECT_EQ(0, t_->Receive(buffer, sizeof(buffer), &e));
  EXPECT_EQ("TCP receive interrupted by client.", Text(e));
  EXPECT_EQ(1, keep.asked);
  t_->Close();
}

// A KeepAlive that says yes a number of times, then no.
class CountdownKeepAlive : public KeepAlive {
 public:
  explicit CountdownKeepAlive(int yes) : yes_(yes) {}
  bool IsAlive() override { return yes_-- > 0; }
  int PollInterval() override { return 1; }

 private:
  int yes_;
};

void NoteSignal(int) {}

// Signals that land while the transport peeks at its pipe (a timer's, as a
// profiler or a fuzzer sets one) are not failures of the pipe: the wait still
// ends only by the keep-alive, as it would without them.
TEST(StdioSignalsTest, SignalsDuringTheWaitDoNotFailIt) {
  struct sigaction action {};
  action.sa_handler = NoteSignal;  // no SA_RESTART: calls return EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
  // The process's interrupt watcher keeps SIGUSR2 blocked in every thread
  // it did not make: this one must take it.
  sigset_t usr2, mask_before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr2, &mask_before), 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  NetStdioTransport transport(fds[0], sink, false);
  CountdownKeepAlive keep(300);
  transport.SetKeepAlive(&keep);
  const pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR2);
      usleep(20);
    }
  });
  Error e;
  char buffer[16];
  EXPECT_EQ(0, transport.Receive(buffer, sizeof(buffer), &e));
  done = true;
  signaller.join();
  EXPECT_EQ("TCP receive interrupted by client.", Text(e));
  transport.Close();
  close(fds[1]);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGUSR2, &old, nullptr);
}

// In a process of its own, freshly started: a fork of this one would have to
// start a thread beside whatever locks the test's threads left taken.
TEST_F(StdioTest, ListeningMakesInterruptsHarmless) {
  netkit::Child child({QF_STDIOLISTEN});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ("", child.Line());
  EXPECT_EQ(0, child.Wait());
}

TEST_F(StdioTest, ACommandNotOnThePathGivesNoTransport) {
  const char *old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  char dir[] = "/tmp/qf_stdio_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  setenv("PATH", dir, 1);
  Error e;
  std::unique_ptr<NetEndPoint> ep = Make("jsh", &e);
  ASSERT_TRUE(ep);
  std::unique_ptr<NetTransport> t(ep->Connect(&e));
  setenv("PATH", saved.c_str(), 1);
  rmdir(dir);
  EXPECT_FALSE(t);
  EXPECT_EQ(0u, Text(e).find("Execution Failed: jsh: ")) << Text(e);
}

TEST_F(StdioTest, AShortWriteFailsAndTheFixedAnswersHold) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(0, fcntl(fds[1], F_SETFL, O_NONBLOCK));
  const std::string block(4096, 'f');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  char drop[100];
  ASSERT_EQ(100, read(fds[0], drop, sizeof(drop)));
  NetStdioTransport t(fds[0], fds[1], false);
  Error e;
  const std::string big(100 << 10, 'b');
  t.Send(big.data(), static_cast<int>(big.size()), &e);
  EXPECT_EQ(0u, Text(e).find("TCP send failed.\nwrite: socket stdio: "))
      << Text(e);

  EXPECT_EQ(2048, t.GetSendSpace());
  EXPECT_EQ(2048, t.GetRecvBufSize());
  EXPECT_EQ("unknown", Str(t.GetAddress(0)));
  EXPECT_EQ("unknown", Str(t.GetPeerAddress(0)));
  EXPECT_EQ(-1, t.GetPort());
  EXPECT_FALSE(t.IsAccepted());
  EXPECT_FALSE(t.IsSocket());
  EXPECT_TRUE(t.AllowsReadAhead());
  EXPECT_EQ(nullptr, t.GetCredentials());

  Error e2;
  std::unique_ptr<NetEndPoint> ep = Make("rsh", &e2);
  ASSERT_TRUE(ep);
  EXPECT_TRUE(ep->IsStdio());
  EXPECT_FALSE(ep->IsSsl());
  EXPECT_EQ("unknown", Str(ep->GetAddress(0)));
  EXPECT_EQ("", Str(ep->GetHost()));
  EXPECT_FALSE(ep->PortDiffers(StrPtr("1666")));
  EXPECT_EQ(-1, ep->GetFd());
  EXPECT_EQ("rsh", Str(ep->PortParser().Host()));
}

}  // namespace
