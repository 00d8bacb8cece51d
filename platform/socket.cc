/*
 * Wraps the POSIX socket, poll, resolver and interface-listing calls so that each failure is
 * stored in the thread's last socket error as a socket code, and lets tests inject failures for
 * each kind of call. Most wrappers go through Checked, which first asks Injected whether a queued
 * or armed fault takes the call and otherwise runs the real call, sending a negative result
 * through Failed. Faults, the recorded resolver calls and the adapter source live in one
 * mutex-guarded State. The per-kind counters and the armed flag are atomics outside it, so the
 * common path takes no lock.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/socketcodes.h"

namespace platform {
namespace {

constexpr int kOpCount = static_cast<int>(SocketOp::kCount);
constexpr size_t kKeptResolverCalls = 64;

// One kind of call's fault. Queued errors are used one per call before the armed error. An armed
// fault whose remaining is 0 injects nothing.
struct Fault {
  bool armed = false;
  int error = 0;
  int remaining = 0;       // -1: until cleared
  std::deque<int> queued;  // one-shot errors, taken first
};

// Every access holds mutex; faults is indexed by the SocketOp value.
struct State {
  std::mutex mutex;
  Fault faults[kOpCount];
  std::deque<ResolverCall> resolver_calls;
  NetAdapterSource adapter_source = nullptr;
};

// Counters and the armed flag are read on every call; the state itself only
// while a fault is armed, on a resolver call or on an adapter listing.
std::atomic<int> g_counts[kOpCount];
// Set by arming or queuing and reset only by ClearSocketFaults, so once any fault has been set,
// every call takes the lock, even after that fault is used up.
std::atomic<int> g_armed{0};

// Allocated once and never destroyed, so calls made while static objects are torn down at exit
// still find it.
State &Shared() {
  static State *state = new State;
  return *state;
}

// Counts the call; true with *error set when an armed fault takes it.
bool Injected(SocketOp op, int *error) {
  int index = static_cast<int>(op);
  // The count rises before any fault check, so injected calls and calls with nothing armed are
  // counted alike.
  g_counts[index].fetch_add(1, std::memory_order_relaxed);
  if (g_armed.load(std::memory_order_acquire) == 0) return false;
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  Fault &fault = state.faults[index];
  // Example: with EINTR queued and ECONNRESET armed for 2, the next four calls fail with EINTR,
  // ECONNRESET and ECONNRESET, and the fourth reaches the system.
  if (!fault.queued.empty()) {
    *error = fault.queued.front();
    fault.queued.pop_front();
    return true;
  }
  if (!fault.armed || fault.remaining == 0) return false;
  // A remaining of -1 is never decremented, so such a fault fires on every call until cleared.
  if (fault.remaining > 0) --fault.remaining;
  *error = fault.error;
  return true;
}

// Records errno as the last socket error and passes result on.
template <typename T>
T Failed(T result) {
  // Reads errno as it stands, so the caller or the system call must have set it just before.
  SetLastSocketError(SocketCodeForErrno(errno));
  return result;
}

// The common shape of a call that answers -1 with errno on failure.
template <typename Call>
auto Checked(SocketOp op, Call call) -> decltype(call()) {
  int error = 0;
  if (Injected(op, &error)) {
    // errno is set to the injected value so that Failed translates it exactly as it would a real
    // failure. The -1 is cast to the call's own result type, int or int64_t.
    errno = error;
    return Failed(static_cast<decltype(call())>(-1));
  }
  auto result = call();
  // Only a negative result is a failure; 0 and positive counts pass through untouched.
  if (result < 0) return Failed(result);
  return result;
}

int TranslateFlags(int flags) {
  int out = 0;
  // Bits other than the four ResolveFlag values are dropped; for example 0x401 gives AI_PASSIVE |
  // AI_ADDRCONFIG.
  if (flags & kResolvePassive) out |= AI_PASSIVE;
  if (flags & kResolveAll) out |= AI_ALL;
  if (flags & kResolveAddrConfig) out |= AI_ADDRCONFIG;
  if (flags & kResolveV4Mapped) out |= AI_V4MAPPED;
  return out;
}

void RecordResolverCall(const ResolverCall &call) {
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.resolver_calls.push_back(call);
  // Keeps the 64 most recent calls: the 65th push drops the oldest.
  if (state.resolver_calls.size() > kKeptResolverCalls) {
    state.resolver_calls.pop_front();
  }
}

NetAdapter *FindAdapter(std::vector<NetAdapter> *adapters, const char *name) {
  for (NetAdapter &a : *adapters) {
    // The first adapter with that name wins.
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The system's adapters: each interface with a packet entry, in the order of
// those entries, then the unicast inet entries of each.
bool SystemAdapters(std::vector<NetAdapter> *out) {
  ifaddrs *list = nullptr;
  // On failure, out is left as it was.
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    const auto *ll = reinterpret_cast<const sockaddr_ll *>(i->ifa_addr);
    NetAdapter adapter;
    adapter.name = i->ifa_name;
    adapter.up = (i->ifa_flags & IFF_UP) != 0;
    adapter.ethernet = ll->sll_hatype == ARPHRD_ETHER;
    // A hardware address longer than the 8-byte buffer is recorded with length 0, and nothing is
    // copied.
    adapter.hardware_length =
        ll->sll_halen <= sizeof(adapter.hardware) ? ll->sll_halen : 0;
    std::memcpy(adapter.hardware, ll->sll_addr,
                static_cast<size_t>(adapter.hardware_length));
    out->push_back(adapter);
  }
  // Second pass: each inet or inet6 entry is attached to the adapter of the same name, so an
  // interface without a packet entry gets neither an adapter nor addresses.
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    NetAdapter *adapter = FindAdapter(out, i->ifa_name);
    if (!adapter) continue;
    NetAdapterAddress address;
    address.family = i->ifa_addr->sa_family;
    if (address.family == AF_INET) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
      std::memcpy(address.bytes, &in->sin_addr, 4);
    } else if (address.family == AF_INET6) {
      const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
      std::memcpy(address.bytes, &in6->sin6_addr, 16);
    } else {
      // Entries of other families, the packet entries included, are skipped here.
      continue;
    }
    adapter->addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return true;
}

}  // namespace

int SocketStartup() {
  int error = 0;
  // Only an injected fault can make a start fail. Its errno comes back as a socket code, and the
  // last socket error is not set.
  if (Injected(SocketOp::kStartup, &error)) return SocketCodeForErrno(error);
  return 0;
}

void SocketCleanup() {
  int error = 0;
  // The result is ignored: a stop is only counted.
  Injected(SocketOp::kCleanup, &error);
}

int SocketOpen(int family, int type, int protocol) {
  return Checked(SocketOp::kSocket, [&] {
    // SOCK_CLOEXEC is OR'd into whatever type the caller asked for.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
  });
}

int SocketClose(int fd) {
  // Not counted and not injectable, but a real close failure still sets the last socket error from
  // errno.
  if (::close(fd) == 0) return 0;
  return Failed(-1);
}

int SocketBind(int fd, const sockaddr *address, socklen_t length) {
  return Checked(SocketOp::kBind, [&] { return ::bind(fd, address, length); });
}

int SocketListen(int fd, int backlog) {
  return Checked(SocketOp::kListen, [&] { return ::listen(fd, backlog); });
}

int SocketAccept(int fd, sockaddr *address, socklen_t *length) {
  // accept4 with SOCK_CLOEXEC makes the accepted descriptor close-on-exec in the same call.
  return Checked(SocketOp::kAccept,
                 [&] { return ::accept4(fd, address, length, SOCK_CLOEXEC); });
}

int SocketConnect(int fd, const sockaddr *address, socklen_t length) {
  return Checked(SocketOp::kConnect,
                 [&] { return ::connect(fd, address, length); });
}

int64_t SocketSend(int fd, const void *data, size_t n) {
  return Checked(SocketOp::kSend, [&] {
    return static_cast<int64_t>(::send(fd, data, n, MSG_NOSIGNAL));
  });
}

int64_t SocketSendGathered(int fd, const void *first, size_t first_n,
                           const void *second, size_t second_n) {
  // Counted and injected under kSend, so a fault armed for sends also hits gathered sends. A
  // partial count may end inside either part.
  return Checked(SocketOp::kSend, [&] {
    iovec parts[2] = {{const_cast<void *>(first), first_n},
                      {const_cast<void *>(second), second_n}};
    // The zeroed msghdr carries no destination address and no control data, so this acts as a
    // plain send on a connected socket.
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    return static_cast<int64_t>(::sendmsg(fd, &message, MSG_NOSIGNAL));
  });
}

int64_t SocketRecv(int fd, void *buffer, size_t n, bool peek) {
  return Checked(SocketOp::kRecv, [&] {
    return static_cast<int64_t>(::recv(fd, buffer, n, peek ? MSG_PEEK : 0));
  });
}

int SocketWait(int fd, bool read, bool write, int timeout_ms, bool *readable,
               bool *writable) {
  *readable = false;
  *writable = false;
  // Both outputs were cleared before this call, so an injected fault, a time-out or a poll failure
  // leaves them false.
  return Checked(SocketOp::kWait, [&] {
    pollfd p{};
    p.fd = fd;
    p.events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    // Every negative time-out becomes -1, which poll takes as no limit.
    int n = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    // 0 is the time-out; -1 goes back through Checked, which records errno.
    if (n <= 0) return n;
    // Example: read wanted, write not, and revents is POLLHUP. Then readable is true, writable is
    // false, and the result is 1.
    bool failed = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    *readable = read && ((p.revents & POLLIN) || failed);
    *writable = write && ((p.revents & POLLOUT) || failed);
    return 1;
  });
}

int SocketSetOption(int fd, int level, int option, const void *value,
                    socklen_t length) {
  return Checked(SocketOp::kSetOption, [&] {
    return ::setsockopt(fd, level, option, value, length);
  });
}

int SocketGetOption(int fd, int level, int option, void *value,
                    socklen_t *length) {
  return Checked(SocketOp::kGetOption, [&] {
    return ::getsockopt(fd, level, option, value, length);
  });
}

int SocketLocalName(int fd, sockaddr *address, socklen_t *length) {
  return Checked(SocketOp::kLocalName,
                 [&] { return ::getsockname(fd, address, length); });
}

int SocketPeerName(int fd, sockaddr *address, socklen_t *length) {
  return Checked(SocketOp::kPeerName,
                 [&] { return ::getpeername(fd, address, length); });
}

int SocketShutdown(int fd, int how) {
  return Checked(SocketOp::kShutdown, [&] { return ::shutdown(fd, how); });
}

int SocketSetBlocking(int fd, bool blocking) {
  return Checked(SocketOp::kSetBlocking, [&] {
    // If F_GETFL fails, its errno is still in place when Checked sees the -1.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags);
  });
}

int SocketResolve(const char *host, const char *service, int flags, int family,
                  addrinfo **result) {
  *result = nullptr;
  addrinfo hints{};
  hints.ai_flags = TranslateFlags(flags);
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;

  // Recorded before the fault check, so injected calls also appear in ResolverCalls. A null host
  // or service is kept as empty text.
  ResolverCall call;
  call.host = host ? host : "";
  call.service = service ? service : "";
  call.given_flags = flags;
  call.flags = hints.ai_flags;
  call.family = family;
  call.socktype = SOCK_STREAM;
  RecordResolverCall(call);

  int error = 0;
  // An injected error takes the place of the getaddrinfo result, so it goes through the EAI_*
  // translation.
  int status = Injected(SocketOp::kResolve, &error)
                   ? error
                   : ::getaddrinfo(host, service, &hints, result);
  // Cleared on failure, so the caller never frees a list from a failed call.
  if (status != 0) *result = nullptr;
  int code = SocketCodeForResolver(status);
  // Set even on success, so a successful resolve leaves 0 as the last socket error.
  SetLastSocketError(code);
  return code;
}

void SocketFreeResolved(addrinfo *result) {
  // Accepts the null that a failed resolve leaves.
  if (result) ::freeaddrinfo(result);
}

std::vector<ResolverCall> ResolverCalls() {
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Copied under the lock, so the caller gets a snapshot that later calls do not change.
  return std::vector<ResolverCall>(state.resolver_calls.begin(),
                                   state.resolver_calls.end());
}

int SocketNameInfo(const sockaddr *address, socklen_t length, char *host,
                   size_t host_size, int flags) {
  int error = 0;
  int status =
      Injected(SocketOp::kNameInfo, &error)
          ? error
          : ::getnameinfo(address, length, host,
                          static_cast<socklen_t>(host_size), nullptr, 0, flags);
  int code = SocketCodeForResolver(status);
  // Unlike SocketResolve, a success leaves the last socket error as it was.
  if (code != 0) SetLastSocketError(code);
  return code;
}

const char *SocketAddressText(int family, const void *bytes, char *buffer,
                              size_t size) {
  // Checked first, so inet_ntop only ever sees the two families whose byte lengths are 4 and 16.
  if (family != AF_INET && family != AF_INET6) {
    SetLastSocketError(kSocketFamilyUnsupported);
    return nullptr;
  }
  const char *text =
      ::inet_ntop(family, bytes, buffer, static_cast<socklen_t>(size));
  // A buffer that is too small makes inet_ntop fail with errno set, and Failed records that errno.
  if (!text) return Failed(text);
  return text;
}

bool ListNetAdapters(std::vector<NetAdapter> *out) {
  // Cleared first, so an injected fault or a getifaddrs failure leaves an empty list.
  out->clear();
  int error = 0;
  if (Injected(SocketOp::kAdapters, &error)) {
    SetLastSocketError(SocketCodeForErrno(error));
    return false;
  }
  NetAdapterSource source;
  {
    State &state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The source is copied out and called after the lock is released, so a source may itself call
    // functions that take this mutex without deadlocking.
    source = state.adapter_source;
  }
  return source ? source(out) : SystemAdapters(out);
}

void SetNetAdapterSourceForTesting(NetAdapterSource source) {
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.adapter_source = source;
}

void ArmSocketFault(SocketOp op, int error, int count) {
  int index = static_cast<int>(op);
  // An op outside the enum's range, kCount included, is ignored.
  if (index < 0 || index >= kOpCount) return;
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  Fault &fault = state.faults[index];
  fault.armed = true;
  fault.error = error;
  fault.remaining = count;
  // Arming discards any one-shot faults already queued for this op.
  fault.queued.clear();
  g_armed.store(1, std::memory_order_release);
}

void QueueSocketFault(SocketOp op, int error) {
  int index = static_cast<int>(op);
  if (index < 0 || index >= kOpCount) return;
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  // An armed fault for the op stays in place and resumes once the queue is empty.
  state.faults[index].queued.push_back(error);
  g_armed.store(1, std::memory_order_release);
}

void ClearSocketFaults() {
  State &state = Shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Resets every fault, the recorded resolver calls and all counters; the adapter source stays as
  // set.
  for (Fault &fault : state.faults) fault = Fault();
  state.resolver_calls.clear();
  for (std::atomic<int> &count : g_counts) count.store(0);
  g_armed.store(0, std::memory_order_release);
}

int SocketCallCount(SocketOp op) {
  int index = static_cast<int>(op);
  if (index < 0 || index >= kOpCount) return 0;
  // Read without the lock, so the count may already be out of date while other threads keep making
  // calls.
  return g_counts[index].load();
}

}  // namespace platform
