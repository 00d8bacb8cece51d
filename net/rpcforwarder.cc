/*
 * Relays an RPC conversation between a client connection and a target connection. Each side's
 * messages are dispatched with that side's handler table and re-invoked on the other side. Most
 * messages are copied as they are, and compression switches are mirrored on both legs. A flush1
 * from the target is rewritten with a scaled high mark, after which the forwarder dispatches
 * client messages until enough forwarded bytes are acknowledged. A crypto message from the client
 * gets this hop's address-chain variables before it reaches the target. The token and ticket
 * hashed into that chain come from an earlier client-Crypto message from the target, and stay
 * empty until one arrives.
 */
#include "net/rpcforwarder.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/md5.h"
#include "foundation/ticketfile.h"
#include "foundation/tunabletable.h"
#include "net/dmremoteserver.h"
#include "net/rpcnames.h"

namespace {

using rpcnames::Indexed;
using rpcnames::StartsWith;

// Handlers rely on the constructor having set each connection's user context to its forwarder.
RpcForwarder *Of(Rpc *rpc) {
  return static_cast<RpcForwarder *>(rpc->UserContext());
}

// A decimal number a peer sent, in 64 bits; false when absent or not one.
bool PeerNumber64(StrPtr *text, int64_t *out) {
  // Copying into a StrBuf gives the parser a text that ends exactly where the peer's value ends.
  return text && ParseInt64Checked(StrBuf(*text).Text(), out);
}

// Copies from's positional arguments and its named variables up to "func"
// (leaving out skip) into to's next call.
void CopyMessage(Rpc *from, Rpc *to, const char *skip) {
  std::vector<StrPtr> *args = from->GetArgv();
  // Positional arguments are stored under empty names, which the receiver sorts back into
  // arguments.
  for (const StrPtr &arg : *args) to->Store(StrPtr(), arg);
  StrPtr name;
  StrPtr value;
  for (int i = 0; from->EntryAt(i, &name, &value); ++i) {
    // Stops at "func" because Invoke sends the function name itself; any variables after "func"
    // are left out.
    if (name.SameBytes(StrPtr("func"))) break;
    if (skip && name.SameBytes(StrPtr(skip))) continue;
    to->Store(name, value);
  }
}

// counter + delta, held to 32 bits; delta is any 64-bit number a peer sent.
int32_t AddClamped32(int32_t counter, int64_t delta) {
  int64_t v = 0;
  // For example, counter 2,000,000,000 plus delta 500,000,000 gives 2,500,000,000, which is held
  // to INT32_MAX. A delta so large that the 64-bit sum overflows is held by its sign.
  if (__builtin_add_overflow(int64_t{counter}, delta, &v)) {
    return delta > 0 ? INT32_MAX : INT32_MIN;
  }
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// h * percent / 100 for h >= 0 without overflowing on the largest h.
int64_t ScaledPercent(int64_t h, int percent) {
  // Splitting at 100 avoids forming h * percent. For example, h 12345 at 80 gives 123*80 +
  // 45*80/100 = 9840 + 36 = 9876.
  return h / 100 * percent + h % 100 * percent / 100;
}

}  // namespace

struct RpcForwarder::Handlers {
  static void ToClient(Rpc *rpc, Error *) {
    ForwardMessage(rpc, Of(rpc)->client_);
  }
  static void ToTarget(Rpc *rpc, Error *) {
    ForwardMessage(rpc, Of(rpc)->target_);
  }
  static void Compress1(Rpc *rpc, Error *e) {
    // compress1 from the target switches that direction on both legs: the target's receiving side
    // first, then, after the message has been handed on, the client's sending side.
    RpcForwarder *f = Of(rpc);
    f->target_->StartReceiveCompression(e);
    ForwardMessage(rpc, f->client_);
    f->client_->StartSendCompression(e);
  }
  static void Compress2(Rpc *rpc, Error *e) {
    RpcForwarder *f = Of(rpc);
    f->client_->StartReceiveCompression(e);
    ForwardMessage(rpc, f->target_);
    f->target_->StartSendCompression(e);
  }
  static void Flush1(Rpc *rpc, Error *) { Of(rpc)->ForwardFlush1(); }
  static void Flush2(Rpc *rpc, Error *) {
    RpcForwarder *f = Of(rpc);
    int64_t n = 0;
    // fseq is the client's acknowledgement. It lowers unacked_forwarded_, which ForwardFlush1
    // raised, and so can end that method's wait.
    bool has = PeerNumber64(rpc->LookupText("fseq"), &n);
    ForwardMessage(rpc, f->target_);
    if (has) {
      // -n overflows for the smallest n; that peer announced more than any
      // counter holds.
      f->unacked_forwarded_ =
          n == INT64_MIN ? INT32_MAX : AddClamped32(f->unacked_forwarded_, -n);
    }
  }
  static void TargetCrypto(Rpc *rpc, Error *) { Of(rpc)->TargetCrypto(); }
  static void Crypto(Rpc *rpc, Error *) {
    RpcForwarder *f = Of(rpc);
    // The chain variables are stored into the target's next call first, so they travel with the
    // forwarded crypto message.
    f->ExtendAddressChain();
    ForwardMessage(rpc, f->target_);
  }
};

namespace {

// These tables are added after the base table, and later tables are searched first, so these rows
// override base rows of the same name.
const RpcDispatch kFromTarget[] = {
    {"compress1", RpcForwarder::Handlers::Compress1},
    {"flush1", RpcForwarder::Handlers::Flush1},
    {"protocol", RpcForwarder::Handlers::ToClient},
    {"client-Crypto", RpcForwarder::Handlers::TargetCrypto},
    {"funcHandler", RpcForwarder::Handlers::ToClient},
    {nullptr, nullptr},
};

const RpcDispatch kFromClient[] = {
    {"compress2", RpcForwarder::Handlers::Compress2},
    {"flush2", RpcForwarder::Handlers::Flush2},
    {"protocol", RpcForwarder::Handlers::ToTarget},
    {"crypto", RpcForwarder::Handlers::Crypto},
    {"funcHandler", RpcForwarder::Handlers::ToTarget},
    {nullptr, nullptr},
};

}  // namespace

RpcForwarder::RpcForwarder(Rpc *client, DmRemoteRpc *target)
    : client_(client), target_(target) {
  from_client_.Add(RpcService::BaseTable());
  from_client_.Add(kFromClient);
  from_target_.Add(RpcService::BaseTable());
  from_target_.Add(kFromTarget);
  client_->SetUserContext(this);
  target_->SetUserContext(this);
}

void RpcForwarder::Configure(const StrPtr *user, const StrPtr *ticket_file,
                             StrBufDict *vars) {
  // A null argument leaves its field unchanged; vars replaces the whole set of extra variables.
  if (user) user_ = *user;
  if (ticket_file) ticket_file_path_ = *ticket_file;
  if (vars) {
    extra_vars_.Reset();
    extra_vars_.CopyFrom(*vars);
  }
}

void RpcForwarder::ForwardMessage(Rpc *from, Rpc *to) {
  CopyMessage(from, to, nullptr);
  StrPtr *function = from->LookupText("func");
  // A copy: the name is read from the message being dispatched, and a name
  // cut at a zero byte would reach the other side as a different call (one
  // the forwarder handles itself, sent past its own handler).
  StrBuf name(function ? *function : StrPtr());
  // Only the presence of needsFlushTransport matters; its value is ignored.
  bool flush = from->LookupText("needsFlushTransport") != nullptr;
  to->Invoke(name);
  if (flush) to->FlushTransport();
}

void RpcForwarder::TargetCrypto() {
  StrPtr *token = target_->LookupText("token");
  StrPtr *address = target_->LookupText("serverAddress");
  // token_ and server_address_ keep their earlier values when the message lacks them.
  // ExtendAddressChain later hashes the token.
  if (token) token_ = *token;
  if (address) server_address_ = *address;
  ForwardMessage(target_, client_);
  // The ticket is looked up only when a user is configured. It is cleared on a miss, so an earlier
  // ticket is not hashed.
  if (!user_.IsEmpty()) {
    TicketFile tickets(ticket_file_path_);
    const StrBuf *ticket = tickets.FindTicket(server_address_, user_);
    if (ticket) {
      ticket_ = *ticket;
    } else {
      ticket_.Clear();
    }
  }
}

void RpcForwarder::ForwardFlush1() {
  int64_t fseq = 0;
  // Each flush1 from the target raises the unacknowledged count by fseq, held to 32 bits.
  if (PeerNumber64(target_->LookupText("fseq"), &fseq)) {
    unacked_forwarded_ = AddClamped32(unacked_forwarded_, fseq);
  }
  int64_t h = 0;
  // Without a numeric himark, the message is forwarded unchanged and nothing waits.
  if (!PeerNumber64(target_->LookupText("himark"), &h)) {
    ForwardMessage(target_, client_);
    return;
  }
  // Example at 50 percent: a himark of 100000 becomes 50000, then is cut to the client's receive
  // buffer size if that is smaller. For a stdio client it is first cut to 4096, giving 2048.
  // Positive marks never go below 1024; zero or negative marks pass through unscaled.
  if (client_->Service()->IsStdio() && h > 4096) h = 4096;
  if (h > 0) {
    h = ScaledPercent(h, himark_percent_);
    if (h < 1024) h = 1024;
  }
  int32_t buffer = client_->GetRecvBufSize();
  if (buffer > 0 && h > buffer) h = buffer;
  // The new himark is stored first and the peer's own is left out of the copy, so the client
  // receives exactly one.
  client_->StoreInt64(StrPtr("himark"), h);
  CopyMessage(target_, client_, "himark");
  client_->Invoke("flush1");
  // Dispatches client messages, whose flush2 lowers the count, while the count is above h. It
  // stops early only when a direction has failed and either the client's transport is gone or
  // dead, or receiving failed. A send failure alone over a live transport keeps it dispatching.
  while (unacked_forwarded_ > h) {
    bool dropped = client_->RecvError()->Failed() ||
                   client_->SendError()->Failed();
    if (dropped && (!client_->Transport() || !client_->Transport()->IsAlive() ||
                    client_->RecvError()->Failed())) {
      break;
    }
    client_->DispatchOne(from_client_);
  }
}

void RpcForwarder::ExtendAddressChain() {
  Rpc *c = client_;
  // d is the address the client expected to reach: ipaddr, else daddr. When a chain exists, it is
  // replaced by the chain's last entry.
  StrPtr *ip = c->LookupText("ipaddr");
  StrBuf d;
  if (ip) {
    d = *ip;
    if (DebugLevel(kDebugServer) >= 4) {
      TunableTable::DebugPrint("client daddr %s\n", d.Text());
    }
  } else if (StrPtr *daddr = c->LookupText("daddr")) {
    d = *daddr;
  }
  StrBuf name;
  int64_t n = 0;
  // n ends at the first index with no daddr variable. It is the hop index that every indexed name
  // stored below uses.
  for (;; ++n) {
    Indexed(&name, "daddr", n);
    if (!c->Lookup(name)) break;
  }
  const StrPtr *peer = c->GetPeerAddress(0);
  StrBuf caddr(peer ? *peer : StrPtr());
  const StrPtr *local = c->GetAddress(2);
  StrBuf listen(local ? *local : StrPtr());
  if (DebugLevel(kDebugTopology) >= 4) {
    TunableTable::DebugPrint("client server address - %s\n\n", listen.Text());
  }
  MD5 digest;
  // With a chain, d becomes its last daddr entry, which the loop showed is present, and caddr and
  // listenAddr go out under index n. Without a chain, a caddr sent by the client is recorded under
  // "attack" and hashed. This forwarder then sends caddr itself (the client's peer address over a
  // socket, else the target connection's own address) and listenAddr.
  if (n > 0) {
    Indexed(&name, "daddr", n - 1);
    d = *c->Lookup(name);
    Indexed(&name, "caddr", n);
    target_->Store(name, caddr);
    Indexed(&name, "listenAddr", n);
    target_->Store(name, listen);
  } else {
    if (c->LookupText("caddr")) {
      if (DebugLevel(kDebugServer) >= 2) {
        TunableTable::DebugPrint("client sent caddr to forwarder - ATTACK\n");
      }
      attack_count_ += 1;
      digest.AddText(StrPtr("caddr"));
      target_->Store(StrPtr("attack"), StrPtr("caddr"));
    }
    if (c->IsSocket() && !caddr.IsEmpty()) {
      target_->Store(StrPtr("caddr"), caddr);
    } else {
      const StrPtr *own = target_->GetAddress(0);
      target_->Store(StrPtr("caddr"), own ? *own : StrPtr());
    }
    target_->Store(StrPtr("listenAddr"), listen);
  }
  // When the address the client expected differs from the one it reached, the hop gets an "attack"
  // variable under index n, and the listen address goes into the digest.
  if (!d.IsEmpty() && !listen.IsEmpty()) {
    if (!d.SameBytes(listen)) {
      attack_count_ += 1;
      digest.AddText(listen);
      Indexed(&name, "attack", n);
      target_->Store(name, listen);
      if (DebugLevel(kDebugServer) >= 2) {
        TunableTable::DebugPrint("forwarder to unknown %s vs %s - ATTACK\n",
                                 listen.Text(), d.Text());
      }
    } else if (DebugLevel(kDebugServer) >= 4) {
      TunableTable::DebugPrint("forwarder to unknown %s vs %s\n",
                               listen.Text(), d.Text());
    }
  }
  const StrPtr *target_peer = target_->GetPeerAddress(2);
  // The hop is recorded only when the target's peer address is known. dhash n is the hex MD5 of
  // any attack markers, then the user, the ticket, the token and that address, in that order;
  // daddr n holds the address.
  if (target_peer && !target_peer->IsEmpty()) {
    const StrBuf p(*target_peer);
    if (!user_.IsEmpty()) {
      Indexed(&name, "svrname", n);
      target_->Store(name, user_);
      digest.AddText(user_);
    }
    if (!ticket_.IsEmpty()) digest.AddText(ticket_);
    digest.AddText(token_);
    digest.AddText(p);
    StrBuf hex;
    digest.FinishHex(&hex);
    Indexed(&name, "daddr", n);
    target_->Store(name, p);
    Indexed(&name, "dhash", n);
    target_->Store(name, hex);
  }
  StrPtr var;
  StrPtr value;
  static const char *const kReserved[] = {"caddr",  "daddr",  "svrname",
                                          "dhash",  "attack", "ipaddr"};
  // Extra variables go out with n appended, so "region" at hop 2 becomes "region2". Names starting
  // with a reserved prefix are skipped, so they cannot collide with the chain's own names.
  for (int i = 0; extra_vars_.EntryAt(i, &var, &value); ++i) {
    bool reserved = false;
    for (const char *prefix : kReserved) reserved |= StartsWith(var, prefix);
    if (reserved) continue;
    name = var;
    name.AppendInt64(n);
    target_->Store(name, value);
  }
}
