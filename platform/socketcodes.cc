/*
 * Translates between POSIX error values and the socket codes that callers use, and keeps the
 * calling thread's last socket error. Codes of the first range come from one table that pairs each
 * code with its name and matching errno; it is searched linearly in both directions. Codes of the
 * second range take their names from a list indexed by offset from its first code.
 * SocketCodeForErrno and SocketCodeForResolver turn the socket wrappers' failures into codes for
 * SetLastSocketError, and SocketCodeName and SocketCodeText turn a code back into words.
 */
#include "platform/socketcodes.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// An os_error of 0 marks a code with no POSIX counterpart. Such a code has a name but no text, and
// no errno maps to it. Where two entries share an errno, the lookup by errno returns the earlier
// one.
constexpr SocketCode kSocketCodes[] = {
    {10004, "WSAEINTR", EINTR},
    {10009, "WSAEBADF", EBADF},
    {10013, "WSAEACCES", EACCES},
    {10014, "WSAEFAULT", EFAULT},
    {10022, "WSAEINVAL", EINVAL},
    {10024, "WSAEMFILE", EMFILE},
    {10035, "WSAEWOULDBLOCK", EWOULDBLOCK},
    {10036, "WSAEINPROGRESS", EINPROGRESS},
    {10037, "WSAEALREADY", EALREADY},
    {10038, "WSAENOTSOCK", ENOTSOCK},
    {10039, "WSAEDESTADDRREQ", EDESTADDRREQ},
    {10040, "WSAEMSGSIZE", EMSGSIZE},
    {10041, "WSAEPROTOTYPE", EPROTOTYPE},
    {10042, "WSAENOPROTOOPT", ENOPROTOOPT},
    {10043, "WSAEPROTONOSUPPORT", EPROTONOSUPPORT},
    {10044, "WSAESOCKTNOSUPPORT", ESOCKTNOSUPPORT},
    {10045, "WSAEOPNOTSUPP", EOPNOTSUPP},
    {10046, "WSAEPFNOSUPPORT", EPFNOSUPPORT},
    {10047, "WSAEAFNOSUPPORT", EAFNOSUPPORT},
    {10048, "WSAEADDRINUSE", EADDRINUSE},
    {10049, "WSAEADDRNOTAVAIL", EADDRNOTAVAIL},
    {10050, "WSAENETDOWN", ENETDOWN},
    {10051, "WSAENETUNREACH", ENETUNREACH},
    {10052, "WSAENETRESET", ENETRESET},
    {10053, "WSAECONNABORTED", ECONNABORTED},
    {10054, "WSAECONNRESET", ECONNRESET},
    {10055, "WSAENOBUFS", ENOBUFS},
    {10056, "WSAEISCONN", EISCONN},
    {10057, "WSAENOTCONN", ENOTCONN},
    {10058, "WSAESHUTDOWN", ESHUTDOWN},
    {10059, "WSAETOOMANYREFS", ETOOMANYREFS},
    {10060, "WSAETIMEDOUT", ETIMEDOUT},
    {10061, "WSAECONNREFUSED", ECONNREFUSED},
    {10062, "WSAELOOP", ELOOP},
    {10063, "WSAENAMETOOLONG", ENAMETOOLONG},
    {10064, "WSAEHOSTDOWN", EHOSTDOWN},
    {10065, "WSAEHOSTUNREACH", EHOSTUNREACH},
    {10066, "WSAENOTEMPTY", ENOTEMPTY},
    {10067, "WSAEPROCLIM", 0},
    {10068, "WSAEUSERS", EUSERS},
    {10069, "WSAEDQUOT", EDQUOT},
    {10070, "WSAESTALE", ESTALE},
    {10071, "WSAEREMOTE", EREMOTE},
    {10091, "WSASYSNOTREADY", 0},
    {10092, "WSAVERNOTSUPPORTED", 0},
    {10093, "WSANOTINITIALISED", 0},
    {10101, "WSAEDISCON", 0},
    {10102, "WSAENOMORE", 0},
    {10103, "WSAECANCELLED", ECANCELED},
    {10104, "WSAEINVALIDPROCTABLE", 0},
    {10105, "WSAEINVALIDPROVIDER", 0},
    {10106, "WSAEPROVIDERFAILEDINIT", 0},
    {10107, "WSASYSCALLFAILURE", 0},
    {10108, "WSASERVICE_NOT_FOUND", 0},
    {10109, "WSATYPE_NOT_FOUND", 0},
    {10110, "WSA_E_NO_MORE", 0},
    {10111, "WSA_E_CANCELLED", ECANCELED},
    {10112, "WSAEREFUSED", 0},
};

constexpr const char *kHostCodeNames[] = {
    "WSAHOST_NOT_FOUND",
    "WSATRY_AGAIN",
    "WSANO_RECOVERY",
    "WSANO_DATA",
    "WSA_QOS_RECEIVERS",
    "WSA_QOS_SENDERS",
    "WSA_QOS_NO_SENDERS",
    "WSA_QOS_NO_RECEIVERS",
    "WSA_QOS_REQUEST_CONFIRMED",
    "WSA_QOS_ADMISSION_FAILURE",
    "WSA_QOS_POLICY_FAILURE",
    "WSA_QOS_BAD_STYLE",
    "WSA_QOS_BAD_OBJECT",
    "WSA_QOS_TRAFFIC_CTRL_ERROR",
    "WSA_QOS_GENERIC_ERROR",
    "WSA_QOS_ESERVICETYPE",
    "WSA_QOS_EFLOWSPEC",
    "WSA_QOS_EPROVSPECBUF",
    "WSA_QOS_EFILTERSTYLE",
    "WSA_QOS_EFILTERTYPE",
    "WSA_QOS_EFILTERCOUNT",
    "WSA_QOS_EOBJLENGTH",
    "WSA_QOS_EFLOWCOUNT",
    "WSA_QOS_EUNKOWNPSOBJ",
    "WSA_QOS_EPOLICYOBJ",
    "WSA_QOS_EFLOWDESC",
    "WSA_QOS_EPSFLOWSPEC",
    "WSA_QOS_EPSFILTERSPEC",
    "WSA_QOS_ESDMODEOBJ",
    "WSA_QOS_ESHAPERATEOBJ",
    "WSA_QOS_RESERVED_PETYPE",
    "WSA_SECURE_HOST_NOT_FOUND",
    "WSA_IPSEC_NAME_POLICY_ERROR",
};
// Keeps the name list in step with the range: exactly one name for each code from
// kFirstHostSocketCode to kLastSocketCode.
static_assert(sizeof(kHostCodeNames) / sizeof(kHostCodeNames[0]) ==
              kLastSocketCode - kFirstHostSocketCode + 1);

// thread_local, so each thread sees only the errors of its own calls.
thread_local int last_socket_error = 0;

}  // namespace

const SocketCode *FindSocketCode(int code) {
  for (const SocketCode &c : kSocketCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

const char *SocketCodeName(int code) {
  if (code >= kFirstSocketCode && code <= kLastCallSocketCode) {
    const SocketCode *c = FindSocketCode(code);
    // Example: 10000 lies in the first range but has no entry, so it reads as NO_ERROR.
    return c ? c->name : "NO_ERROR";
  }
  if (code >= kFirstHostSocketCode && code <= kLastSocketCode) {
    // Example: 11002 is one past kFirstHostSocketCode, so it takes the list's second name.
    return kHostCodeNames[code - kFirstHostSocketCode];
  }
  return nullptr;
}

const char *SocketCodeText(int code) {
  switch (code) {
    // Only the first four host codes have resolver text. The rest of the second range has no table
    // entry, so it falls through to "".
    case 11001:
      return gai_strerror(EAI_NONAME);
    case 11002:
      return gai_strerror(EAI_AGAIN);
    case 11003:
      return gai_strerror(EAI_FAIL);
    case 11004:
      return gai_strerror(EAI_NODATA);
    default:
      break;
  }
  const SocketCode *c = FindSocketCode(code);
  if (!c || c->os_error == 0) return "";
  // strerrorname_np answers null for an errno it does not know, and that null becomes "" here
  // instead of a generic unknown-error text.
  return strerrorname_np(c->os_error) ? std::strerror(c->os_error) : "";
}

int SocketCodeForErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    // Linux reports a write to a connection the peer has reset as a broken
    // pipe; the callers know it as a reset.
    case EPIPE:
      return kSocketConnReset;
    // Handled before the table search, so EAGAIN gives the would-block code even where it differs
    // from EWOULDBLOCK.
    case EAGAIN:
      return kSocketWouldBlock;
    default:
      break;
  }
  for (const SocketCode &c : kSocketCodes) {
    if (c.os_error == error) return c.code;
  }
  return error;
}

int SocketCodeForResolver(int result) {
  switch (result) {
    case 0:
      return 0;
    case EAI_NONAME:
      return kSocketHostNotFound;
    case EAI_AGAIN:
      return kSocketTryAgain;
    case EAI_FAIL:
      return 11003;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return 11004;
    case EAI_BADFLAGS:
      return kSocketInvalidArgument;
    case EAI_FAMILY:
      return kSocketFamilyUnsupported;
    case EAI_SERVICE:
      return 10109;
    case EAI_SOCKTYPE:
      return 10044;
    case EAI_MEMORY:
      return 10055;
    case EAI_SYSTEM:
      // getaddrinfo leaves the reason for EAI_SYSTEM in errno, so this must run before anything
      // else can change errno.
      return SocketCodeForErrno(errno);
    default:
      // Any other EAI_* value reads as an invalid argument.
      return kSocketInvalidArgument;
  }
}

int LastSocketError() { return last_socket_error; }

void SetLastSocketError(int code) { last_socket_error = code; }

}  // namespace platform
