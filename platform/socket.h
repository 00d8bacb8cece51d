// Stand-in for the system socket calls that the network layer makes: sockets,
// binding, listening, accepting, connecting, sending and receiving, waiting,
// options, addresses, the resolver, and the library start and stop, over
// POSIX.
//
// Errors: a call that fails returns -1 (the resolver calls return their code)
// and leaves the code of the system this was made for in the calling thread's
// last socket error (platform/socketcodes.h): EAGAIN reads as 10035, EINTR as
// 10004, ECONNREFUSED as 10061, EAI_NONAME as 11001, and so on.
//
// Every socket is close-on-exec, so a child command never holds a connection
// open, and every send passes MSG_NOSIGNAL, so a peer that went away is an
// error of the send and never a signal.
//
// Waits use poll: a select set overflows at descriptor 1024.
//
// Fault injection: tests arm a fault for one kind of call, and the matching
// calls then fail with the chosen system error (an errno, or an EAI_* result
// for kResolve and kNameInfo) without touching the network; the error is
// turned into a socket code exactly as a real failure would be. Every call is
// also counted per kind.
//
// Thread rules: the calls may be made from any thread. Faults, counters, the
// recorded resolver hints and the adapter source are process-wide; tests set
// and clear them while no other thread does network work.
#ifndef QF_PLATFORM_SOCKET_H_
#define QF_PLATFORM_SOCKET_H_

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The kinds of call, for faults and counters.
enum class SocketOp : int {
  kStartup,
  kCleanup,
  kSocket,
  kBind,
  kListen,
  kAccept,
  kConnect,
  kSend,
  kRecv,
  kWait,
  kSetOption,
  kGetOption,
  kLocalName,
  kPeerName,
  kShutdown,
  kSetBlocking,
  kResolve,
  kNameInfo,
  kAdapters,
  kCount,  // names no call
};

// Starts and stops the socket library. There is nothing to start here: the
// calls are counted (and a start can be made to fail with an armed fault,
// whose errno is returned as a socket code). 0 on success.
int SocketStartup();
void SocketCleanup();

// socket(2); the descriptor or -1.
int SocketOpen(int family, int type, int protocol);
// Closes a socket; never injected or counted.
int SocketClose(int fd);
int SocketBind(int fd, const sockaddr *address, socklen_t length);
int SocketListen(int fd, int backlog);
// The new connection's descriptor or -1; address and length may be null.
int SocketAccept(int fd, sockaddr *address, socklen_t *length);
int SocketConnect(int fd, const sockaddr *address, socklen_t length);
// One send: the count sent or -1.
int64_t SocketSend(int fd, const void *data, size_t n);
// One send of first and then second, as one stream (a gathering write;
// counted and injected as a send): the count sent or -1.
int64_t SocketSendGathered(int fd, const void *first, size_t first_n,
                           const void *second, size_t second_n);
// One receive (peek leaves the bytes queued): the count, 0 at the end of the
// stream, or -1.
int64_t SocketRecv(int fd, void *buffer, size_t n, bool peek);
// Waits until the socket is readable (when read) or writable (when write),
// for at most timeout_ms milliseconds (-1: no limit). Returns 1 when ready,
// 0 on time-out, -1 on failure; *readable and *writable say which. An error
// or hang-up on the socket counts as ready for both wanted directions, so
// that the next call on it reports what happened.
int SocketWait(int fd, bool read, bool write, int timeout_ms, bool *readable,
               bool *writable);
// setsockopt and getsockopt.
int SocketSetOption(int fd, int level, int option, const void *value,
                    socklen_t length);
int SocketGetOption(int fd, int level, int option, void *value,
                    socklen_t *length);
// getsockname and getpeername.
int SocketLocalName(int fd, sockaddr *address, socklen_t *length);
int SocketPeerName(int fd, sockaddr *address, socklen_t *length);
// shutdown(2); how is SHUT_RD, SHUT_WR or SHUT_RDWR.
int SocketShutdown(int fd, int how);
// Switches the socket between blocking and non-blocking mode.
int SocketSetBlocking(int fd, bool blocking);

// Resolver hint flags, in the values the callers use and trace; translated
// into the system's own flags at the call.
enum ResolveFlag : int {
  kResolvePassive = 0x1,
  kResolveAll = 0x100,
  kResolveAddrConfig = 0x400,
  kResolveV4Mapped = 0x800,
};

// getaddrinfo with the hints flags (ResolveFlag bits; others are dropped),
// family, stream sockets and protocol 0. host and service may be null.
// Returns 0, or the socket code of the failure (also made the last socket
// error); *result is null after a failure.
int SocketResolve(const char *host, const char *service, int flags, int family,
                  addrinfo **result);
void SocketFreeResolved(addrinfo *result);
// One SocketResolve call as the system was asked it (after translation),
// recorded for every call, injected ones included.
struct ResolverCall {
  std::string host;     // "" for none
  std::string service;  // "" for none
  int given_flags = 0;  // ResolveFlag bits as passed
  int flags = 0;        // the system's AI_* flags
  int family = 0;
  int socktype = 0;
};
// The calls since the last ClearSocketFaults, oldest first (the most recent
// 64 are kept).
std::vector<ResolverCall> ResolverCalls();

// getnameinfo with the system's NI_* flags into host (service not asked).
// Returns 0 or the socket code of the failure (also the last socket error).
int SocketNameInfo(const sockaddr *address, socklen_t length, char *host,
                   size_t host_size, int flags);

// The numeric text of an address of family (AF_INET: 4 bytes, AF_INET6: 16)
// into buffer; null with the last socket error 10047 for another family, or
// with the conversion's error when the buffer is too small.
const char *SocketAddressText(int family, const void *bytes, char *buffer,
                              size_t size);

// A network adapter as the MAC-address look-up sees it.
struct NetAdapterAddress {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};
};
struct NetAdapter {
  std::string name;
  bool up = false;
  bool ethernet = false;
  int hardware_length = 0;  // bytes of hardware (MAC) address
  unsigned char hardware[8] = {};
  std::vector<NetAdapterAddress> addresses;  // unicast, in the system's order
};
// Where the adapters come from: fills *out and answers true, or false when
// they cannot be listed.
using NetAdapterSource = bool (*)(std::vector<NetAdapter> *out);
// The adapters, in the system's order: by default each interface with a
// packet entry (its hardware address) followed by its inet entries.
bool ListNetAdapters(std::vector<NetAdapter> *out);
// Installs source in place of the system's list; null puts the system's back.
void SetNetAdapterSourceForTesting(NetAdapterSource source);

// Arms a fault: the next count calls of op (every one when count is -1) fail
// with error. A new fault for the same op replaces the old one.
void ArmSocketFault(SocketOp op, int error, int count = -1);
// Queues a one-shot fault: the next call of op fails with error. Queued
// faults are taken in order before an armed one.
void QueueSocketFault(SocketOp op, int error);
// Removes every fault and zeroes the counters.
void ClearSocketFaults();
// The number of calls of op (failed and injected ones included) since the
// last ClearSocketFaults.
int SocketCallCount(SocketOp op);

}  // namespace platform

#endif  // QF_PLATFORM_SOCKET_H_
