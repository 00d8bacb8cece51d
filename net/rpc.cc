/*
 * Carries RPC messages over a transport and dispatches received ones to registered handlers. An
 * Rpc works on an RpcService that owns the endpoint and a handler list seeded with the base table;
 * Connect or AdoptTransport must wrap a NetTransport in an RpcTransport before a call is sent.
 * SendCall sends a named call, preceded once per connection by a protocol message. Invoke and
 * Dispatch drive DispatchLoop, which alternates flush1 messages carrying byte counts with receives
 * handed to ReceiveAndDispatch and CallHandler. Transport calls that move data hold io_lock_,
 * which OnInterrupt tries to take from an interrupt hook.
 */
#include "net/rpc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/interrupthooks.h"
#include "foundation/msgsupp.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"

namespace {

bool RpcTrace(int level) { return DebugLevel(kDebugRpc) >= level; }

// A number a peer sent: decimal digits (with an optional minus) that fit in
// 32 bits; anything else counts as absent.
bool PeerNumber(const StrPtr *text, int32_t *out) {
  // The 11-character cap (a minus and ten digits) keeps the int64 sum from overflowing before the
  // range check: "-2147483648" passes, "2147483648" fails the range, and a lone "-" or a "+" sign
  // is rejected.
  if (!text || text->IsEmpty() || text->Length() > 11) return false;
  const char *p = text->Text();
  const char *end = text->End();
  bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  int64_t v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Counters saturate instead of wrapping.
void AddClamped(int32_t *counter, int64_t delta) {
  // E.g. a counter at INT32_MAX - 10 plus 60 stays at INT32_MAX.
  int64_t v = int64_t{*counter} + delta;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *counter = static_cast<int32_t>(v);
}

void Delay(const char *direction) {
  // "rpc.delay" milliseconds are slept before each send and receive; when set, the notice prints
  // whatever the debug level.
  int ms = TunableTable::Value(kTunRpcDelay);
  if (ms == 0) return;
  TunableTable::DebugPrintPrefix();
  TunableTable::DebugPrint(
      "Delaying RPC %s by %dms configured with 'rpc.delay'\n", direction, ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// The base protocol handlers every service registers.
struct RpcBaseHandlers {
  static void Compress1(Rpc *rpc, Error *e) {
    // Receive compression starts first, and compress2 is invoked before send compression starts,
    // so that call reaches the transport before its send side switches. A failed start stops here
    // with nothing invoked.
    rpc->StartReceiveCompression(e);
    if (e->Failed()) return;
    rpc->Invoke("compress2");
    rpc->StartSendCompression(e);
  }
  static void Compress2(Rpc *rpc, Error *e) { rpc->StartReceiveCompression(e); }
  static void Echo(Rpc *rpc, Error *) {
    StrPtr *arg = rpc->LookupText("arg");
    // A missing arg prints an empty line.
    StrBuf text(arg ? *arg : StrPtr());
    std::printf("%s\n", text.Text());
    std::fflush(stdout);
  }
  static void Flush1(Rpc *rpc, Error *) {
    // Every received variable, fseq, rseq and himark included, goes back to the partner in flush2.
    rpc->send_buffer_->CopyVarsFrom(rpc->recv_buffer_->Vars());
    rpc->Invoke("flush2");
  }
  static void Flush2(Rpc *rpc, Error *) {
    // The echo of this side's flush1: fseq and rseq are taken off unacked_bytes_ and
    // duplex_recv_bytes_, e.g. unacked 5060 and fseq 5060 leave 0. A missing or malformed number
    // changes nothing.
    int32_t n = 0;
    if (PeerNumber(rpc->LookupText("fseq"), &n)) {
      AddClamped(&rpc->unacked_bytes_, -int64_t{n});
    }
    if (PeerNumber(rpc->LookupText("rseq"), &n)) {
      AddClamped(&rpc->duplex_recv_bytes_, -int64_t{n});
    }
  }
  static void Protocol(Rpc *rpc, Error *) {
    // server2 wins over server; with neither usable, partner_level_ keeps its value.
    int32_t level = 0;
    if (PeerNumber(rpc->LookupText("server2"), &level) ||
        PeerNumber(rpc->LookupText("server"), &level)) {
      rpc->partner_level_ = level;
    }
  }
  // Any DispatchLoop running stops at its next check.
  static void Release(Rpc *rpc, Error *) { rpc->end_dispatch_ = true; }
};

namespace {

// The null row ends the table for RpcHandlerList::Find.
const RpcDispatch kBaseTable[] = {
    {"compress1", RpcBaseHandlers::Compress1},
    {"compress2", RpcBaseHandlers::Compress2},
    {"echo", RpcBaseHandlers::Echo},
    {"flush1", RpcBaseHandlers::Flush1},
    {"flush2", RpcBaseHandlers::Flush2},
    {"protocol", RpcBaseHandlers::Protocol},
    {"release", RpcBaseHandlers::Release},
    {"release2", RpcBaseHandlers::Release},
    {nullptr, nullptr},
};

}  // namespace

const RpcDispatch *RpcHandlerList::Find(const StrPtr &name) const {
  // Tables are searched newest first, so a table added after the base table overrides its names;
  // within one table the first matching row wins.
  for (auto t = tables_.rbegin(); t != tables_.rend(); ++t) {
    for (const RpcDispatch *row = *t; row->function; ++row) {
      if (name.SameBytes(StrPtr(row->function))) return row;
    }
  }
  return nullptr;
}

const RpcDispatch *RpcService::BaseTable() { return kBaseTable; }

// The base table goes in first, so any table added later takes precedence.
RpcService::RpcService() { handlers_.Add(kBaseTable); }

RpcService::~RpcService() = default;

void RpcService::GetServerFingerprint(StrBuf *out) {
  if (endpoint_) {
    endpoint_->GetServerFingerprint(out);
  } else {
    out->Clear();
  }
}

const StrPtr *RpcService::GetAddress(int flags) {
  return endpoint_ ? &endpoint_->GetAddress(flags) : nullptr;
}

void RpcService::SetEndpoint(const StrPtr &port, Error *e) {
  // port_text_ is stored whatever e reports.
  endpoint_.reset(NetEndPoint::Create(port, e));
  port_text_ = port;
}

const char *const Rpc::kTracePrefixes[14] = {
    "",      "rmt: ", "px: ",   "",     "bgd: ",  "pxc: ", "rpl: ",
    "bs: ",  "bc: ",  "rauth: ", "sbx: ", "x3: ", "ukn: ", "dmrpc: "};

Rpc::Rpc(RpcService *service)
    : service_(service),
      send_buffer_(new RpcSendBuffer),
      recv_buffer_(new RpcRecvBuffer),
      low_mark_(TunableTable::Value(kTunRpcLowmark)),
      high_mark_(TunableTable::Value(kTunRpcHimark)),
      duplex_high_mark_(TunableTable::Value(kTunRpcHimark)) {}

Rpc::~Rpc() {
  // The final flush holds io_lock_ and its failures land in send_error_ before the close.
  if (hooked_) InterruptHooks::Remove(this);
  if (transport_) {
    std::lock_guard<std::mutex> hold(io_lock_);
    transport_->Flush(&send_error_, &send_error_);
    transport_->Close();
    transport_.reset();
  }
}

const char *Rpc::Prefix() {
  int kind = GetRpcKind();
  return kind >= 0 && kind < 14 ? kTracePrefixes[kind] : "";
}

StrPtr *Rpc::Lookup(const StrPtr &name) {
  return recv_buffer_->Vars()->Lookup(name);
}

void Rpc::Store(const StrPtr &name, const StrPtr &value) {
  send_buffer_->AddVar(name, value);
}

void Rpc::StoreBorrowed(const StrPtr &name, const StrPtr &value) {
  send_buffer_->AddBorrowedVar(name, value);
}

void Rpc::Drop(const StrPtr &name) { recv_buffer_->Vars()->Drop(name); }

bool Rpc::EntryAt(int i, StrPtr *name, StrPtr *value) {
  return recv_buffer_->Vars()->EntryAt(i, name, value);
}

int Rpc::Count() { return recv_buffer_->Vars()->Count(); }

const StrPtr *Rpc::GetAddress(int flags) {
  return transport_ ? &transport_->GetAddress(flags) : nullptr;
}

const StrPtr *Rpc::GetPeerAddress(int flags) {
  return transport_ ? &transport_->GetPeerAddress(flags) : nullptr;
}

RpcSendBuffer *Rpc::StartVar(const StrPtr &name) {
  send_buffer_->StartVar(name);
  return send_buffer_.get();
}

int Rpc::GetArgc() { return recv_buffer_->ArgCount(); }

std::vector<StrPtr> *Rpc::GetArgv() { return recv_buffer_->Args(); }

StrPtr *Rpc::GetArgi(int i) { return recv_buffer_->Arg(i); }

bool Rpc::GetTcpInfo(StrBuf *out) {
  return transport_ && transport_->GetTcpInfo(out);
}

void Rpc::SetupSocket() {
  if (transport_) transport_->SetupSocket();
}

void Rpc::DoHandshake(Error *e) {
  if (transport_) transport_->DoHandshake(e);
}

void Rpc::FlushTransport() {
  if (!transport_) return;
  std::lock_guard<std::mutex> hold(io_lock_);
  transport_->Flush(&send_error_, &send_error_);
}

int Rpc::GetRecvBufSize() {
  if (!transport_) return 0;
  recv_buf_size_cache_ = transport_->GetRecvBufSize();
  return recv_buf_size_cache_;
}

bool Rpc::IsSocket() { return transport_ && transport_->IsSocket(); }

void Rpc::StartReceiveCompression(Error *e) {
  if (transport_) transport_->StartReceiveCompression(e);
}

void Rpc::StartSendCompression(Error *e) {
  if (transport_) transport_->StartSendCompression(e);
}

void Rpc::Connect(Error *e) {
  // A live transport is refused with kRpcReconnect; Disconnect must come first.
  if (transport_) {
    e->AddMessage(MsgNet::kRpcReconnect);
    return;
  }
  // Counters, depth, flags and both errors start clean, so the protocol message is sent again on
  // the first call of the new connection.
  send_buffer_->Clear();
  send_bytes_since_flush_ = unacked_bytes_ = 0;
  recv_bytes_since_flush_ = duplex_recv_bytes_ = 0;
  dispatch_depth_ = 0;
  end_dispatch_ = false;
  protocol_sent_ = false;
  recv_error_.Reset();
  send_error_.Reset();
  NetEndPoint *endpoint = service_->Endpoint();
  NetTransport *inner = nullptr;
  if (!endpoint || (service_->Kind() != RpcService::kConnect &&
                    service_->Kind() != RpcService::kAccept)) {
    e->AddMessage(MsgNet::kRpcUnopened);
  } else if (service_->Kind() == RpcService::kConnect) {
    inner = endpoint->Connect(e);
  } else {
    inner = endpoint->Accept(keep_alive_, e);
  }
  // On failure both errors copy e, so later SendCall and DispatchLoop calls stop at once; inner
  // may be null, and deleting null does nothing.
  if (e->Failed()) {
    delete inner;
    recv_error_ = *e;
    send_error_ = *e;
    return;
  }
  transport_.reset(new RpcTransport(inner));
  if (keep_alive_) transport_->SetKeepAlive(keep_alive_);
  transport_->EnsureBufferSizes(high_mark_, duplex_high_mark_);
  // Only a connecting side registers the interrupt hook, and only once for the Rpc's life.
  if (service_->Kind() == RpcService::kConnect && !hooked_) {
    InterruptHooks::Add(OnInterrupt, this);
    hooked_ = true;
  }
}

void Rpc::AdoptTransport(NetTransport *inner) {
  // Unlike Connect, no counters or errors are reset and no keep-alive or interrupt hook is
  // installed.
  transport_.reset(new RpcTransport(inner));
  transport_->EnsureBufferSizes(high_mark_, duplex_high_mark_);
}

void Rpc::OnInterrupt(void *object) {
  auto *rpc = static_cast<Rpc *>(object);
  // try_to_lock because the interrupt may come while this thread holds io_lock_ inside a send or
  // receive; then the flush is skipped and only Shutdown runs.
  std::unique_lock<std::mutex> hold(rpc->io_lock_, std::try_to_lock);
  if (!rpc->transport_) return;
  if (hold.owns_lock()) rpc->transport_->Flush(&rpc->send_error_,
                                               &rpc->send_error_);
  rpc->transport_->Shutdown();
}

void Rpc::Disconnect() {
  if (!transport_) return;
  std::lock_guard<std::mutex> hold(io_lock_);
  transport_->Flush(&send_error_, &send_error_);
  transport_->Close();
  transport_.reset();
}

void Rpc::SendOne(RpcSendBuffer *message) {
  timer_.Start();
  Delay("send");
  // CloseVar ends a variable left open by StartVar; the measured time includes the "rpc.delay"
  // sleep.
  message->CloseVar();
  {
    std::lock_guard<std::mutex> hold(io_lock_);
    transport_->SendMessage(message, &recv_error_, &send_error_);
  }
  stats_.send_ms += timer_.ElapsedMillis();
}

int Rpc::SendCall(const StrPtr &function) {
  // After any error, or with no transport, the call is discarded and 0 returned, so callers can
  // keep invoking without checking.
  if (send_error_.Failed() || recv_error_.Failed() || !transport_) {
    send_buffer_->Clear();
    return 0;
  }
  // The first call other than protocol itself is preceded by a protocol message: the service's
  // vars, any extra vars, both buffer sizes, and autoTune when "net.autotune" is on.
  if (!protocol_sent_ && !function.SameBytes(StrPtr("protocol"))) {
    RpcSendBuffer protocol;
    protocol.Body()->AppendStr(service_->ProtocolVars()->Bytes());
    StrPtr name;
    StrPtr value;
    for (int i = 0; extra_protocol_vars_.EntryAt(i, &name, &value); ++i) {
      protocol.AddVar(name, value);
    }
    StrBuf number;
    number.AppendInt(transport_->GetSendSpace());
    protocol.AddVar("sndbuf", number);
    number.Clear();
    number.AppendInt(transport_->GetRecvBufSize());
    protocol.AddVar("rcvbuf", number);
    if (TunableTable::Value(kTunNetAutotune) != 0) {
      protocol.AddVar("autoTune", StrPtr("1"));
    }
    protocol.AddVar("func", StrPtr("protocol"));
    if (RpcTrace(2)) {
      TunableTable::DebugPrint("%sRpc invoking protocol\n", Prefix());
    }
    SendOne(&protocol);
  }
  // Set even for an explicit protocol call, which then replaces the automatic one.
  protocol_sent_ = true;
  send_buffer_->AddVar("func", function);
  if (RpcTrace(2)) {
    TunableTable::DebugPrint("%sRpc invoking %s\n", Prefix(),
                             StrBuf(function).Text());
  }
  SendOne(send_buffer_.get());
  // A too-large message is reported and dropped; send_error_ is written into this Rpc and sent as
  // client-Message, cleared first so that call is not discarded.
  if (send_error_.Failed() &&
      send_error_.FirstMessageIs(MsgNet::kRpcBufferTooBig)) {
    ProcessErrorReporter().ReportError(send_error_, 3);
    send_buffer_->Clear();
    send_error_.WriteTo(this, false);
    send_error_.Reset();
    SendCall("client-Message");
    return 0;
  }
  if (send_error_.Failed()) return 0;
  // The length is read before Clear; the result is it plus 5, e.g. a 95-byte buffer gives 100.
  uint32_t sent = static_cast<uint32_t>(send_buffer_->Length()) + 5;
  send_buffer_->Clear();
  stats_.sent_messages += 1;
  stats_.sent_bytes += sent;
  return static_cast<int>(sent);
}

void Rpc::Invoke(const StrPtr &function) {
  // With duplex_recv_bytes_ at 0 the call is only sent; otherwise its size counts as
  // unacknowledged and unflushed, and DispatchLoop mode 1 flushes and, past the high mark, reads.
  if (duplex_recv_bytes_ == 0) {
    SendCall(function);
    return;
  }
  int n = SendCall(function);
  AddClamped(&unacked_bytes_, n);
  AddClamped(&send_bytes_since_flush_, n);
  DispatchLoop(1, service_->Handlers());
}

void Rpc::Dispatch() { DispatchLoop(0, service_->Handlers()); }

void Rpc::DispatchLoop(int mode, const RpcHandlerList &handlers) {
  // At most two loops nest (a handler invoking from inside Dispatch); a third call returns at
  // once.
  if (dispatch_depth_ >= 2) return;
  dispatch_depth_ += 1;
  if (RpcTrace(5)) {
    TunableTable::DebugPrint("%s>>> Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(),
                             dispatch_depth_, "", send_bytes_since_flush_,
                             unacked_bytes_, recv_bytes_since_flush_,
                             duplex_recv_bytes_, mode);
  }
  // Once duplex bytes are counted the duplex mark applies; mode 1 flushes only above
  // "rpc.lowmark", mode 0 flushes any unflushed bytes.
  int32_t high = duplex_recv_bytes_ != 0 ? duplex_high_mark_ : high_mark_;
  int32_t threshold = mode == 1 ? low_mark_ : 0;
  // Each depth receives into its own buffer, and the caller's is set aside, so the message an
  // outer handler is reading survives the nested loop.
  std::unique_ptr<RpcRecvBuffer> aside(std::move(recv_buffer_));
  std::unique_ptr<RpcRecvBuffer> &own = loop_buffers_[dispatch_depth_ - 1];
  if (!own) own.reset(new RpcRecvBuffer);
  recv_buffer_ = std::move(own);
  while (!end_dispatch_) {
    // A receive error ends the loop only once no buffered input is left, so messages already read
    // still get dispatched.
    if (recv_error_.Failed() &&
        (!transport_ || !transport_->HasBufferedInput())) {
      break;
    }
    if (send_bytes_since_flush_ > threshold && !send_error_.Failed()) {
      if (RpcTrace(5)) {
        TunableTable::DebugPrint("%sRpc flush %d bytes\n", Prefix(),
                                 send_bytes_since_flush_);
      }
      // himark is sent only in mode 1. Both counters grow by 60 before fseq is taken: 1000
      // unflushed bytes send fseq 1060, which flush2's echo later takes off unacked_bytes_.
      StoreInt(StrPtr("himark"), mode == 1 ? high : 0);
      AddClamped(&unacked_bytes_, 60);
      AddClamped(&send_bytes_since_flush_, 60);
      if (send_bytes_since_flush_) {
        StoreInt(StrPtr("fseq"), send_bytes_since_flush_);
      }
      if (recv_bytes_since_flush_) {
        StoreInt(StrPtr("rseq"), recv_bytes_since_flush_);
      }
      // Zeroed before flush1 goes out; continue re-checks the end flag and errors before any
      // receive.
      send_bytes_since_flush_ = recv_bytes_since_flush_ = 0;
      SendCall("flush1");
      continue;
    }
    // Mode 0 always receives; mode 1 only when unacked bytes exceed the high mark and the
    // transport allows read-ahead (high 2000: 2500 reads, 1500 returns), or once sending has
    // failed.
    bool receive = mode == 0 ||
                   (unacked_bytes_ > high && transport_ &&
                    transport_->AllowsReadAhead()) ||
                   send_error_.Failed();
    if (!receive) break;
    // A receive that failed took nothing from the buffered input, so the
    // next pass would fail the same way: the loop ends with its error.
    if (!ReceiveAndDispatch(handlers)) break;
    if (transport_ && TunableTable::Value(kTunNetAutotune) != 0) {
      std::lock_guard<std::mutex> hold(io_lock_);
      transport_->CompactReceive();
    }
  }
  // end_dispatch_ is reset only at the outermost level, so a release seen in a nested loop also
  // ends the loop around it.
  recv_buffer_->Clear();
  own = std::move(recv_buffer_);
  recv_buffer_ = std::move(aside);
  if (RpcTrace(5)) {
    TunableTable::DebugPrint("%s<<< Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(),
                             dispatch_depth_, "", send_bytes_since_flush_,
                             unacked_bytes_, recv_bytes_since_flush_,
                             duplex_recv_bytes_, mode);
  }
  dispatch_depth_ -= 1;
  if (dispatch_depth_ == 0) end_dispatch_ = false;
}

void Rpc::DispatchOne(const RpcHandlerList &handlers) {
  // One message in a fresh buffer, outside depth tracking; the outcome shows only in recv_error_.
  std::unique_ptr<RpcRecvBuffer> aside(std::move(recv_buffer_));
  recv_buffer_.reset(new RpcRecvBuffer);
  ReceiveAndDispatch(handlers);
  recv_buffer_ = std::move(aside);
}

bool Rpc::ReceiveAndDispatch(const RpcHandlerList &handlers) {
  timer_.Start();
  Delay("receive");
  recv_buffer_->Clear();
  int got = 0;
  if (transport_) {
    std::lock_guard<std::mutex> hold(io_lock_);
    got = transport_->ReceiveMessage(recv_buffer_.get(), &recv_error_,
                                     &send_error_);
  }
  stats_.receive_ms += timer_.ElapsedMillis();
  // Any result other than 1 means no message: a missing error becomes kRpcPartnerExited, and false
  // ends DispatchLoop.
  if (got != 1) {
    if (!recv_error_.Failed()) {
      recv_error_.AddMessage(MsgNet::kRpcPartnerExited);
    }
    return false;
  }
  stats_.received_messages += 1;
  stats_.received_bytes += recv_buffer_->Body()->Length();
  Error e;
  recv_buffer_->Parse(&e);
  StrPtr *function = e.Failed() ? nullptr : LookupRequired("func", &e);
  // A message that fails to parse or lacks func still counts as consumed; its error goes to
  // recv_error_, which ends the loop once buffered input runs out.
  if (e.Failed()) {
    recv_error_ = e;
    return true;
  }
  StrBuf name(*function);
  if (RpcTrace(2)) {
    TunableTable::DebugPrint("%sRpc dispatch %s\n", Prefix(), name.Text());
  }
  handler_error_.Reset();
  CallHandler(handlers, name);
  return true;
}

void Rpc::CallHandler(const RpcHandlerList &handlers, const StrPtr &function) {
  const RpcDispatch *row = handlers.Find(function);
  // An unknown name goes to funcHandler when one is registered.
  if (!row) row = handlers.Find(StrPtr("funcHandler"));
  if (row) {
    row->handler(this, &handler_error_);
    last_handler_error_ = handler_error_;
    // A client-Ack after an interrupt ends dispatch at once and skips error handling.
    if (InterruptHooks::WasInterrupted() &&
        function.SameBytes(StrPtr("client-Ack"))) {
      end_dispatch_ = true;
      return;
    }
    if (!handler_error_.Failed()) return;
    // A fatal error gets kRpcOperationFailed naming the row's function, which is funcHandler when
    // the catch-all ran.
    if (handler_error_.Severity() >= kSeverityFatal) {
      handler_error_.AddMessage(MsgNet::kRpcOperationFailed)
          .AddArgText(row->function);
    }
  } else {
    StrBuf name(function);
    handler_error_.AddMessage(MsgNet::kRpcUnregistered).AddArgText(name.Text());
  }
  // Unregistered names and handler failures go to errorHandler when one is registered, else to the
  // process reporter.
  const RpcDispatch *on_error = handlers.Find(StrPtr("errorHandler"));
  if (on_error) {
    on_error->handler(this, &handler_error_);
  } else {
    ProcessErrorReporter().ReportError(handler_error_, 3);
  }
}
