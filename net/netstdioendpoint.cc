#include "net/netstdioendpoint.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/childprocess.h"
#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netutils.h"
#include "platform/signals.h"

namespace {

// The pipe codes the peek reports in the system's own numbering.
constexpr int kInvalidHandle = 6;
constexpr int kBrokenPipe = 109;
constexpr int kPipeNotConnected = 233;

bool NetTrace(int level) { return DebugLevel(kDebugNet) >= level; }

// Looks at the pipe behind fd without reading: 0 (with the bytes waiting in
// *available), kInvalidHandle, kBrokenPipe for a hang-up with nothing left,
// or -1 with errno for any other failure.
int PeekPipe(int fd, int *available) {
  *available = 0;
  if (fd < 0) return kInvalidHandle;
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  // A signal landing in the peek (a timer, a child ending) is no failure of
  // the pipe: look again.
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno == EBADF ? kInvalidHandle : -1;
  if (p.revents & POLLNVAL) return kInvalidHandle;
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) {
    return errno == EBADF ? kInvalidHandle : -1;
  }
  *available = count;
  if (count == 0 && (p.revents & (POLLHUP | POLLERR))) return kBrokenPipe;
  return 0;
}

// The pause between two empty peeks: up to 1 ms, ended early by data.
void AwaitPipe(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  ::poll(&p, 1, 1);
}

void CloseFd(int *fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

// --- NetStdioEndPoint ---

NetStdioEndPoint::NetStdioEndPoint(bool is_jsh, Error *e) : is_jsh_(is_jsh) {
  const int code = StartNetwork();
  if (code != 0) {
    NumText number(code);
    SetSocketErrorCode(code);
    AddNetError(e, "Network initialization failure", number.Text());
    return;
  }
  network_started_ = true;
}

NetStdioEndPoint::~NetStdioEndPoint() {
  if (network_started_) StopNetwork();
  child_.reset();  // waits for the command
}

const StrPtr &NetStdioEndPoint::GetAddress(int flags) {
  (void)flags;
  address_ = "unknown";
  return address_;
}

const StrPtr &NetStdioEndPoint::GetHost() {
  host_.Clear();
  host_.NulTerminate();
  return host_;
}

void NetStdioEndPoint::Listen(Error *e) {
  (void)e;
  listening_ = true;
  platform::IgnoreInterrupts();
}

int NetStdioEndPoint::ListenCheck(Error *e) {
  (void)e;
  return 0;
}

bool NetStdioEndPoint::PortDiffers(const StrPtr &port) {
  (void)port;
  return false;
}

NetTransport *NetStdioEndPoint::Connect(Error *e) {
  const StrBuf &command = port_.Host();
  if (NetTrace(1)) {
    TunableTable::DebugPrint("NetStdioEndPoint: cmd='%s'\n", command.Text());
  }
  child_ = std::make_unique<PipedChildProcess>();
  const char *argv[2] = {command.Text(), nullptr};
  int fds[2] = {-1, -1};
  child_->StartArgs(argv, PipedChildProcess::kStartOwnStderr, fds, e);
  if (e->Failed()) return nullptr;
  // The transport closes the pipes; the child object is left to wait.
  child_->ReleasePipes();
  return new NetStdioTransport(fds[0], fds[1], false);
}

NetTransport *NetStdioEndPoint::Accept(KeepAlive *check, Error *e) {
  (void)check, (void)e;
  // Binary mode is the only mode here: nothing translates line ends.
  return new NetStdioTransport(0, 1, true);
}

// --- NetStdioTransport ---

NetStdioTransport::NetStdioTransport(int read_fd, int write_fd,
                                     bool is_accepted)
    : read_fd_(read_fd), write_fd_(write_fd), is_accepted_(is_accepted) {}

NetStdioTransport::~NetStdioTransport() { Close(); }

bool NetStdioTransport::IsAlive() {
  int available = 0;
  return PeekPipe(read_fd_, &available) == 0;
}

int NetStdioTransport::PeekHandshake(Error *e) {
  (void)e;
  return kUndecided;
}

const StrPtr &NetStdioTransport::GetAddress(int flags) {
  (void)flags;
  address_ = "unknown";
  return address_;
}

const StrPtr &NetStdioTransport::GetPeerAddress(int flags) {
  return GetAddress(flags);
}

void NetStdioTransport::Send(const char *data, int length, Error *e) {
  if (NetTrace(4)) {
    TunableTable::DebugPrint("NetStdioTransport send %d bytes\n", length);
  }
  if (length <= 0) return;
  ssize_t put = -1;
  if (write_fd_ < 0) {
    errno = EBADF;
  } else {
    do {
      put = ::write(write_fd_, data, static_cast<size_t>(length));
    } while (put < 0 && errno == EINTR);
  }
  if (put == length) return;
  // Only part went: the pipe took what it had room for, which is what
  // "temporarily unavailable" means to the caller.
  if (put >= 0) errno = EAGAIN;
  AddSystemError(e, "write", "socket stdio");
  e->AddMessage(MsgNet::kTcpSendFailed);
}

int NetStdioTransport::Receive(char *buffer, int size, Error *e) {
  if (keep_alive_) {
    int rounds = keep_alive_->PollInterval();
    if (rounds < 1) rounds = 500;
    for (;;) {
      bool ready = false;
      bool closed = false;
      for (int i = 0; i < rounds; ++i) {
        int available = 0;
        const int code = PeekPipe(read_fd_, &available);
        if (code == 0 && available > 0) {
          ready = true;
          break;
        }
        if (code == kInvalidHandle || code == kBrokenPipe ||
            code == kPipeNotConnected) {
          closed = true;
          break;
        }
        if (code != 0) {
          AddSystemError(e, "PeekNamedPipe", "stdio");
          return 0;
        }
        AwaitPipe(read_fd_);
      }
      if (ready) break;
      if (!keep_alive_->IsAlive()) {
        e->AddMessage(MsgNet::kTcpInterrupted);
        return 0;
      }
      // A closed pipe has nothing more to wait for: the read below reports
      // the end of the stream.
      if (closed) break;
    }
  }

  ssize_t got = -1;
  if (read_fd_ < 0) {
    errno = EBADF;
  } else {
    do {
      got = ::read(read_fd_, buffer, static_cast<size_t>(size > 0 ? size : 0));
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    AddSystemError(e, "read", "socket stdio");
    e->AddMessage(MsgNet::kTcpReceiveFailed);
  }
  if (NetTrace(4)) {
    TunableTable::DebugPrint("NetStdioTransport recv %d bytes\n",
                             static_cast<int>(got));
  }
  return static_cast<int>(got);
}

void NetStdioTransport::Close() {
  if (write_fd_ != read_fd_) CloseFd(&write_fd_);
  CloseFd(&read_fd_);
  write_fd_ = -1;
}

bool NetStdioTransport::SendOrReceive(NetIoPtrs *io, Error *send_error,
                                      Error *receive_error) {
  if (io->send_ptr < io->send_end && !send_error->Failed()) {
    Send(io->send_ptr, static_cast<int>(io->send_end - io->send_ptr),
         send_error);
    if (!send_error->Failed()) {
      io->send_ptr = io->send_end;
      return true;
    }
  }
  if (io->recv_ptr < io->recv_end && !receive_error->Failed()) {
    const int got = Receive(io->recv_ptr,
                            static_cast<int>(io->recv_end - io->recv_ptr),
                            receive_error);
    if (got > 0) {
      io->recv_ptr += got;
      return true;
    }
  }
  return false;
}
