// What the server environment needs of a connection to another server to
// have that server's identity checked: the connection lives in the network
// layer above, which fills the interface in.
#ifndef QF_SERVER_SERVERTRUST_H_
#define QF_SERVER_SERVERTRUST_H_

class Error;
class StrPtr;

class ServerTrustCheck {
 public:
  virtual ~ServerTrustCheck() = default;
  // Leaves *e clear when the other server is trusted by the trust file at
  // trust_file (or presents no key to check); otherwise fills it.
  virtual void CheckServerTrust(Error *e, const StrPtr &trust_file) = 0;
};

#endif  // QF_SERVER_SERVERTRUST_H_
