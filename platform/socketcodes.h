// The socket error codes of the system this program was made for, and the
// calling thread's last socket error.
//
// Callers above the socket layer speak those codes (10035 would-block, 10061
// refused, 11001 host not found, ...): they name them in messages and decide
// on them (a would-block is retried, never reported). The one table below
// gives each code its symbolic name and the errno of the same meaning, and
// serves both directions: a failing POSIX call is turned into a code here, and
// a code's text is the system's text of its errno (or the resolver's text for
// the host look-up codes).
//
// The last socket error is a thread-local slot of its own: a failing socket
// call sets it, the error reporter reads it. errno is left as the call left
// it.
//
// Thread rules: the table is constant; the slot belongs to the calling thread.
#ifndef QF_PLATFORM_SOCKETCODES_H_
#define QF_PLATFORM_SOCKETCODES_H_

namespace platform {

// The two ranges of named codes: 10000-10112 (socket calls) and 11001-11033
// (host look-ups and the rest).
inline constexpr int kFirstSocketCode = 10000;
inline constexpr int kLastCallSocketCode = 10112;
inline constexpr int kFirstHostSocketCode = 11001;
inline constexpr int kLastSocketCode = 11033;

// Codes that callers test by number.
inline constexpr int kSocketInterrupted = 10004;        // WSAEINTR
inline constexpr int kSocketInvalidArgument = 10022;    // WSAEINVAL
inline constexpr int kSocketWouldBlock = 10035;         // WSAEWOULDBLOCK
inline constexpr int kSocketFamilyUnsupported = 10047;  // WSAEAFNOSUPPORT
inline constexpr int kSocketConnReset = 10054;          // WSAECONNRESET
inline constexpr int kSocketRefused = 10061;            // WSAECONNREFUSED
inline constexpr int kSocketHostNotFound = 11001;       // WSAHOST_NOT_FOUND
inline constexpr int kSocketTryAgain = 11002;           // WSATRY_AGAIN

// One named code. os_error is the errno of the same meaning, 0 when none.
struct SocketCode {
  int code;
  const char *name;
  int os_error;
};

// The entry of a named code; null for a code without a name.
const SocketCode *FindSocketCode(int code);
// The code's name; "NO_ERROR" for an unnamed code of the first range, null
// outside both ranges.
const char *SocketCodeName(int code);
// The system's text for a code of the two ranges: the resolver's text for
// 11001-11004, else the text of the code's errno; "" when it has none.
const char *SocketCodeText(int code);

// The code for a failing call's errno. An errno without a socket code is
// kept as it is (it lies outside both ranges, so it reads as a system error).
int SocketCodeForErrno(int error);
// The code for a resolver result (EAI_*); 0 for 0. EAI_SYSTEM reads errno.
int SocketCodeForResolver(int result);

// The calling thread's last socket error.
int LastSocketError();
void SetLastSocketError(int code);

}  // namespace platform

#endif  // QF_PLATFORM_SOCKETCODES_H_
