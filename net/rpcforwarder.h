// RpcForwarder joins a client's connection to the connection this server
// opened to another server on the client's behalf, so that calls pass
// through both ways. On the way it keeps both sides' compression and flow
// control consistent, answers the other server's login challenge with what
// it learned, and extends the client's login answer with a chain of
// addresses and a digest, so that the other server sees through which
// servers a request came and whether the client tried to forge its address.
//
// Ownership: client and target are borrowed (the target owns the forwarder);
// each has the forwarder as its user context. Thread rules: one thread.
#ifndef QF_NET_RPCFORWARDER_H_
#define QF_NET_RPCFORWARDER_H_

#include <cstdint>

#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "net/rpc.h"

class DmRemoteRpc;

class RpcForwarder {
 public:
  RpcForwarder(Rpc *client, DmRemoteRpc *target);
  RpcForwarder(const RpcForwarder &) = delete;
  RpcForwarder &operator=(const RpcForwarder &) = delete;

  // Sets whichever is given; vars replace the extra login variables.
  void Configure(const StrPtr *user, const StrPtr *ticket_file,
                 StrBufDict *vars);

  // Sends the message being dispatched on from to to: positional
  // arguments, then the named variables up to "func"; flushes to's
  // transport when the message asked for it ("needsFlushTransport").
  static void ForwardMessage(Rpc *from, Rpc *to);

  // The from-target "client-Crypto" handler: forwards the challenge to the
  // client and remembers its token, address and the matching ticket.
  void TargetCrypto();

  const RpcHandlerList &FromClient() const { return from_client_; }
  const RpcHandlerList &FromTarget() const { return from_target_; }
  Rpc *Client() { return client_; }
  DmRemoteRpc *Target() { return target_; }
  int AttackCount() const { return attack_count_; }
  int32_t Unacked() const { return unacked_forwarded_; }

  struct Handlers;

 private:
  friend struct Handlers;
  void ForwardFlush1();
  void ExtendAddressChain();

  Rpc *client_;
  DmRemoteRpc *target_;
  RpcHandlerList from_client_;
  RpcHandlerList from_target_;
  int32_t unacked_forwarded_ = 0;
  int himark_percent_ = 50;
  StrBuf server_address_;
  StrBuf token_;
  StrBuf user_;
  StrBuf ticket_;
  StrBuf ticket_file_path_;
  int attack_count_ = 0;
  StrBufDict extra_vars_;
};

#endif  // QF_NET_RPCFORWARDER_H_
