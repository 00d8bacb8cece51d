// One name resolution: the system's address list for a host and a service
// under the hints of the caller.
//
// Hint flags are the values the callers name and trace (platform/socket.h,
// ResolveFlag: 0x1 passive, 0x100 all, 0x400 address configuration, 0x800
// IPv4-mapped); the socket layer translates them at the call.
//
// Ownership: the record owns its result list (freed when it is destroyed or
// looked up again) and borrows its host and service texts, which must outlive
// it.
#ifndef QF_NET_ADDRINFOLOOKUP_H_
#define QF_NET_ADDRINFOLOOKUP_H_

#include <netdb.h>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class AddrInfoLookup {
 public:
  // Result none, code 0, flags 0, family unspecified, stream sockets.
  AddrInfoLookup(const StrPtr &host, const StrPtr &service);
  ~AddrInfoLookup();
  AddrInfoLookup(const AddrInfoLookup &) = delete;
  AddrInfoLookup &operator=(const AddrInfoLookup &) = delete;

  void SetFamily(int family) { family_ = family; }
  void SetFlags(int flags) { flags_ = flags; }
  int Family() const { return family_; }
  int Flags() const { return flags_; }
  const StrPtr &Host() const { return host_; }
  const StrPtr &Service() const { return service_; }

  // Frees an earlier result and asks the resolver (an empty host or service
  // is passed as none). The result code becomes the thread's last socket
  // error. A failure adds the resolver's text ("%errortext%") and answers
  // false.
  bool Lookup(Error *e);

  // The address list of the last successful look-up; null otherwise.
  const addrinfo *Result() const { return result_; }
  // 0 or the socket code of the last look-up's failure.
  int Code() const { return code_; }

 private:
  void Free();

  StrPtr host_;
  StrPtr service_;
  int flags_ = 0;
  int family_ = AF_UNSPEC;
  int code_ = 0;
  addrinfo *result_ = nullptr;
};

#endif  // QF_NET_ADDRINFOLOOKUP_H_
