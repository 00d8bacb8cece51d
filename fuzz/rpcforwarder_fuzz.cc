// The forwarder between a client's connection and the connection to another
// server, fed from both sides: the target server's calls (flush marks,
// login challenges, compression) and the client's (flush acknowledgements,
// login answers with address chains). Both streams come over in-memory
// transports with fixed addresses.
//
// Input: a flags byte (bit 0: the client connection is a standard-stream
// one; bit 1: a service user is configured), two bytes (little-endian) of
// target stream length, the target's stream, then the client's stream.
//
// Invariants, checked while neither side compresses what it sends:
// - a forwarded flush mark reaches the client with exactly one "himark",
//   scaled into the client's receive buffer when positive and unchanged
//   otherwise, and the forwarder waits until the client acknowledged down
//   to that mark or the client is gone;
// - a forwarded login answer carries this forwarder's link of the chain
//   ("daddrN", "dhashN" and "caddrN"/"caddr" for the N links the client
//   named) ahead of anything the client sent under those names, so a
//   client can never put its own values in their place; at most two
//   attacks are counted per answer, and a client's own "caddr" is one.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "fuzz/fuzzkit.h"
#include "fuzz/memtransport.h"
#include "net/dmremoteserver.h"
#include "net/netendpoint.h"
#include "net/rpcbuffer.h"
#include "net/rpcforwarder.h"
#include "net/rpctransport.h"

namespace {

constexpr const char *kTarget = "rpcforwarder";
constexpr int kClientBuffer = 4096;
constexpr const char *kClientPeer = "127.0.0.2:40000";
constexpr const char *kClientLocal = "127.0.0.3:1666";
constexpr const char *kTargetPeer = "127.0.0.4:1666";
constexpr const char *kTargetLocal = "127.0.0.3:40001";

// A memory transport with addresses and a receive buffer size.
class AddressedTransport : public fuzzkit::MemoryTransport {
 public:
  AddressedTransport(const std::string &bytes, const char *peer,
                     const char *local, bool socket, int buffer)
      : MemoryTransport(bytes.data(), bytes.size(), 0),
        peer_(peer),
        local_(local),
        socket_(socket),
        buffer_(buffer) {}
  const StrPtr &GetAddress(int) override { return local_; }
  const StrPtr &GetPeerAddress(int) override { return peer_; }
  bool IsSocket() override { return socket_; }
  int GetRecvBufSize() override { return buffer_; }

 private:
  StrBuf peer_;
  StrBuf local_;
  bool socket_;
  int buffer_;
};

// Whether a frame is a call with an empty name and nothing else.
bool IsEmptyCall(RpcRecvBuffer *frame) {
  StrPtr name;
  StrPtr value;
  return frame->Vars()->EntryAt(0, &name, &value) &&
         name.SameBytes(StrPtr("func")) && value.IsEmpty() &&
         !frame->Vars()->EntryAt(1, &name, &value);
}

// The frames one side sent, read as they pile up.
class SentFrames {
 public:
  explicit SentFrames(Rpc *rpc, AddressedTransport *inner)
      : rpc_(rpc), inner_(inner) {}

  // The frames sent since the last call, or false once the side compresses
  // (its bytes are then deflate data, not frames).
  bool Next(std::vector<std::unique_ptr<RpcRecvBuffer>> *out) {
    out->clear();
    rpc_->FlushTransport();
    if (rpc_->Transport()->SendCompressed()) return false;
    const std::string &sent = inner_->sent;
    while (sent.size() - at_ >= 5) {
      const auto *header =
          reinterpret_cast<const unsigned char *>(sent.data() + at_);
      const uint32_t n = uint32_t{header[1]} | uint32_t{header[2]} << 8 |
                         uint32_t{header[3]} << 16 | uint32_t{header[4]} << 24;
      if (header[0] != (header[1] ^ header[2] ^ header[3] ^ header[4]) ||
          n > RpcTransport::kMaxBody) {
        fuzzkit::Fail(kTarget, "a frame this side sent is damaged");
      }
      if (sent.size() - at_ - 5 < n) break;
      auto frame = std::make_unique<RpcRecvBuffer>();
      frame->Body()->Set(sent.data() + at_ + 5, n);
      Error e;
      frame->Parse(&e);
      if (e.Failed()) fuzzkit::Fail(kTarget, "a sent frame does not parse");
      // A receiver takes no body under its minimum, but a sender has none:
      // a call forwarded under an empty name with nothing before its "func"
      // is that one short frame (the target then ends the connection).
      if (n < RpcTransport::kMinBody && !IsEmptyCall(frame.get())) {
        fuzzkit::Fail(kTarget, "a frame this side sent is too short");
      }
      out->push_back(std::move(frame));
      at_ += 5 + static_cast<size_t>(n);
    }
    return true;
  }

 private:
  Rpc *rpc_;
  AddressedTransport *inner_;
  size_t at_ = 0;
};

// The last frame of a function among frames; null when none.
RpcRecvBuffer *LastCall(const std::vector<std::unique_ptr<RpcRecvBuffer>> &f,
                        const char *function) {
  for (auto it = f.rbegin(); it != f.rend(); ++it) {
    StrPtr *func = (*it)->Vars()->Lookup(StrPtr("func"));
    if (func && func->SameBytes(StrPtr(function))) return it->get();
  }
  return nullptr;
}

bool Number(const StrPtr *text, int64_t *out) {
  return text && ParseInt64Checked(StrBuf(*text).Text(), out);
}

std::string Indexed(const char *name, int64_t i) {
  return std::string(name) + std::to_string(i);
}

struct Run {
  RpcForwarder *forwarder = nullptr;
  Rpc *client = nullptr;
  DmRemoteRpc *target = nullptr;
  std::unique_ptr<SentFrames> to_client;
  std::unique_ptr<SentFrames> to_target;
};
Run *g_run = nullptr;

// Runs the forwarder's own handler of the message being dispatched.
void Forward(const RpcHandlerList &list, Rpc *rpc, Error *e) {
  StrPtr *func = rpc->LookupText("func");
  const RpcDispatch *row = func ? list.Find(*func) : nullptr;
  if (!row) row = list.Find(StrPtr("funcHandler"));
  row->handler(rpc, e);
}

void FromTarget(Rpc *rpc, Error *e) {
  Forward(g_run->forwarder->FromTarget(), rpc, e);
}

void FromClient(Rpc *rpc, Error *e) {
  Forward(g_run->forwarder->FromClient(), rpc, e);
}

void CheckedFlush1(Rpc *rpc, Error *e) {
  Run &r = *g_run;
  int64_t h = 0;
  const bool has_mark = Number(rpc->LookupText("himark"), &h);
  std::vector<std::unique_ptr<RpcRecvBuffer>> before;
  const bool plain = r.to_client->Next(&before);
  Forward(r.forwarder->FromTarget(), rpc, e);
  if (!has_mark || !plain) return;
  std::vector<std::unique_ptr<RpcRecvBuffer>> frames;
  if (!r.to_client->Next(&frames)) return;
  RpcRecvBuffer *flush = LastCall(frames, "flush1");
  if (!flush) {
    // A dropped connection drops its calls.
    if (!r.client->SendError()->Failed() && !r.client->RecvError()->Failed()) {
      fuzzkit::Fail(kTarget, "a flush mark did not reach the client");
    }
    return;
  }
  int marks = 0;
  StrPtr name;
  StrPtr value;
  for (int i = 0; flush->Vars()->EntryAt(i, &name, &value); ++i) {
    marks += name.SameBytes(StrPtr("himark")) ? 1 : 0;
  }
  int64_t sent = 0;
  if (marks != 1 || !Number(flush->Vars()->Lookup(StrPtr("himark")), &sent)) {
    fuzzkit::Fail(kTarget, "the client's flush mark is not one number");
  }
  if (h > 0 ? (sent < 1024 || sent > kClientBuffer) : sent != h) {
    fuzzkit::Fail(kTarget, "the client's flush mark is out of its range");
  }
  if (r.forwarder->Unacked() > sent && !r.client->RecvError()->Failed() &&
      !r.client->SendError()->Failed()) {
    fuzzkit::Fail(kTarget, "the forwarder stopped above the flush mark");
  }
}

void CheckedCrypto(Rpc *rpc, Error *e) {
  Run &r = *g_run;
  int64_t n = 0;
  while (rpc->Lookup(StrPtr(Indexed("daddr", n).c_str()))) ++n;
  const bool own_caddr = rpc->LookupText("caddr") != nullptr;
  const int attacks = r.forwarder->AttackCount();
  std::vector<std::unique_ptr<RpcRecvBuffer>> before;
  const bool plain = r.to_target->Next(&before);
  Forward(r.forwarder->FromClient(), rpc, e);
  const int counted = r.forwarder->AttackCount() - attacks;
  if (counted < 0 || counted > 2 || (n == 0 && own_caddr && counted < 1)) {
    fuzzkit::Fail(kTarget, "attacks miscounted");
  }
  if (!plain) return;
  std::vector<std::unique_ptr<RpcRecvBuffer>> frames;
  if (!r.to_target->Next(&frames)) return;
  RpcRecvBuffer *answer = LastCall(frames, "crypto");
  if (!answer) {
    if (!r.target->SendError()->Failed() && !r.target->RecvError()->Failed()) {
      fuzzkit::Fail(kTarget, "a login answer was not forwarded");
    }
    return;
  }
  auto *vars = answer->Vars();
  StrPtr *daddr = vars->Lookup(StrPtr(Indexed("daddr", n).c_str()));
  StrPtr *dhash = vars->Lookup(StrPtr(Indexed("dhash", n).c_str()));
  StrPtr *caddr =
      vars->Lookup(StrPtr(n > 0 ? Indexed("caddr", n).c_str() : "caddr"));
  // A first link names the client's address only over a socket.
  const char *client_address =
      n > 0 || r.client->IsSocket() ? kClientPeer : kTargetLocal;
  if (!daddr || !daddr->SameBytes(StrPtr(kTargetPeer)) || !caddr ||
      !caddr->SameBytes(StrPtr(client_address))) {
    fuzzkit::Fail(kTarget, "the forwarder's link is not the first one");
  }
  bool hex = dhash && dhash->Length() == 32;
  for (uint32_t i = 0; hex && i < 32; ++i) {
    const char c = dhash->Text()[i];
    hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  }
  if (!hex) fuzzkit::Fail(kTarget, "the link's digest is not MD5 hex");
}

const RpcDispatch kTargetTable[] = {
    {"flush1", CheckedFlush1},
    {"funcHandler", FromTarget},
    {nullptr, nullptr},
};

const RpcDispatch kClientTable[] = {
    {"crypto", CheckedCrypto},
    {"funcHandler", FromClient},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  fuzzkit::Running running;
  fuzzkit::SmallNetBuffers();
  fuzzkit::Input input(data, size);
  const uint8_t flags = input.Byte();
  const size_t target_size = input.Byte() | size_t{input.Byte()} << 8;
  const std::string target_bytes = input.Take(target_size);
  const std::string client_bytes = input.Rest();

  RpcService client_service;
  if (flags & 1) {
    Error e;
    client_service.SetEndpoint(StrPtr("rsh"), &e);
  }
  Rpc client(&client_service);
  auto *client_inner = new AddressedTransport(client_bytes, kClientPeer,
                                              kClientLocal, !(flags & 1),
                                              kClientBuffer);
  client.AdoptTransport(client_inner);

  RpcService target_service;
  target_service.AddHandlers(DmRemoteRpc::CallbackTable());
  DmRemoteRpc target(&target_service, nullptr, nullptr);
  auto *target_inner =
      new AddressedTransport(target_bytes, kTargetPeer, kTargetLocal, true, 0);
  target.AdoptTransport(target_inner);

  auto forwarder = std::make_unique<RpcForwarder>(&client, &target);
  const StrBuf user("svc");
  const StrBuf tickets((fuzzkit::ScratchDir() + "/no-tickets").c_str());
  StrBufDict extra;
  extra.Store(StrPtr("app"), StrPtr("merge"));
  extra.Store(StrPtr("daddrx"), StrPtr("never forwarded"));
  forwarder->Configure((flags & 2) ? &user : nullptr, &tickets, &extra);
  Run run;
  run.forwarder = forwarder.get();
  run.client = &client;
  run.target = &target;
  run.to_client = std::make_unique<SentFrames>(&client, client_inner);
  run.to_target = std::make_unique<SentFrames>(&target, target_inner);
  target.SetForwarder(std::move(forwarder));
  g_run = &run;

  RpcHandlerList from_target;
  from_target.Add(kTargetTable);
  RpcHandlerList from_client;
  from_client.Add(kClientTable);
  for (int round = 0; round < 256; ++round) {
    const bool target_open = !target.RecvError()->Failed();
    const bool client_open = !client.RecvError()->Failed();
    if (!target_open && !client_open) break;
    if (target_open) target.DispatchOne(from_target);
    if (client_open) client.DispatchOne(from_client);
  }
  g_run = nullptr;
  return 0;
}
