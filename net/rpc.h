// RPC connections: calls (a function name with variables) sent to a peer,
// and the peer's calls dispatched to registered handlers. A reply is simply
// a call in the other direction; a conversation ends when a handler
// releases the dispatch loop.
//
// An Rpc is itself a StrDict: storing a variable adds it to the next
// outgoing call, looking one up reads the message being dispatched.
//
// Thread rules: a connection belongs to one thread. The one exception is the
// interrupt hook of a connecting Rpc, which runs on the interrupt watcher: it
// flushes only when it takes the connection's lock at once (the owning thread
// holds it around every send and every received message), and otherwise only
// shuts the sending side down.
#ifndef QF_NET_RPC_H_
#define QF_NET_RPC_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/error.h"
#include "foundation/strdict.h"
#include "foundation/ticktimer.h"
#include "net/netendpoint.h"
#include "net/rpcbuffer.h"
#include "net/rpctransport.h"
#include "server/servertrust.h"

class Rpc;

using RpcHandler = void (*)(Rpc *rpc, Error *e);

// One row of a handler table; a table ends with a row without a name.
struct RpcDispatch {
  const char *function;
  RpcHandler handler;
};

// Handler tables, searched from the last added to the first.
class RpcHandlerList {
 public:
  void Add(const RpcDispatch *table) { tables_.push_back(table); }
  const RpcDispatch *Find(const StrPtr &name) const;

 private:
  std::vector<const RpcDispatch *> tables_;  // not owned
};

// What an Rpc needs to connect: the endpoint, the handler tables and the
// variables announced in every "protocol" message.
class RpcService {
 public:
  enum Kind : int { kAccept = 1, kConnect = 2 };

  RpcService();
  virtual ~RpcService();

  // The base protocol table every service starts with.
  static const RpcDispatch *BaseTable();
  RpcService(const RpcService &) = delete;
  RpcService &operator=(const RpcService &) = delete;

  virtual void GetServerFingerprint(StrBuf *out);
  virtual const StrPtr *GetAddress(int flags);

  void SetEndpoint(const StrPtr &port, Error *e);
  void SetProtocolVar(const StrPtr &name, const StrPtr &value) {
    protocol_vars_.AddVar(name, value);
  }
  void AddHandlers(const RpcDispatch *table) { handlers_.Add(table); }
  bool IsStdio() { return endpoint_ && endpoint_->IsStdio(); }

  void SetKind(int kind) { kind_ = kind; }
  int Kind() const { return kind_; }
  NetEndPoint *Endpoint() { return endpoint_.get(); }
  const RpcHandlerList &Handlers() const { return handlers_; }
  RpcSendBuffer *ProtocolVars() { return &protocol_vars_; }
  const StrPtr &PortText() const { return port_text_; }

 private:
  int kind_ = kConnect;
  RpcHandlerList handlers_;
  std::unique_ptr<NetEndPoint> endpoint_;
  StrBuf port_text_;
  RpcSendBuffer protocol_vars_;
};

// Message and time counts of one connection.
struct RpcStats {
  int64_t sent_messages = 0;
  int64_t sent_bytes = 0;
  int64_t received_messages = 0;
  int64_t received_bytes = 0;
  int32_t send_ms = 0;
  int32_t receive_ms = 0;
};

class Rpc : public StrDict, public ServerTrustCheck {
 public:
  // service is borrowed and outlives the connection.
  explicit Rpc(RpcService *service);
  ~Rpc() override;

  StrPtr *Lookup(const StrPtr &name) override;
  void Store(const StrPtr &name, const StrPtr &value) override;
  // As Store, for a large value sent without a copy: it must stay where it
  // is, and unchanged, until the call is sent (the next Invoke or SendCall).
  void StoreBorrowed(const StrPtr &name, const StrPtr &value);
  void Drop(const StrPtr &name) override;
  bool EntryAt(int i, StrPtr *name, StrPtr *value) override;
  void Reset() override { send_buffer_->Clear(); }
  int Count() override;
  // Empties the send buffer and frees its memory.
  void Release() { send_buffer_->Release(); }

  virtual void Disconnect();
  virtual const StrPtr *GetAddress(int flags);
  virtual const StrPtr *GetPeerAddress(int flags);
  // The function name goes out byte for byte, whatever bytes it holds.
  virtual void Invoke(const StrPtr &function);
  virtual void Dispatch();
  virtual RpcSendBuffer *StartVar(const StrPtr &name);
  virtual int GetArgc();
  virtual std::vector<StrPtr> *GetArgv();
  virtual StrPtr *GetArgi(int i);
  // Bytes sent (frame included), or 0 when the call was dropped.
  virtual int SendCall(const StrPtr &function);
  virtual bool GetTcpInfo(StrBuf *out);
  virtual int GetRpcKind() { return 12; }
  virtual void SetupSocket();

  void Connect(Error *e);
  // Takes over a transport that is already connected (for callers that made
  // the connection themselves: in-memory peers of the fuzz targets).
  void AdoptTransport(NetTransport *inner);
  bool Connected() const { return transport_ != nullptr; }
  // Either direction failed: calls are dropped.
  bool Dropped() const { return send_error_.Failed() || recv_error_.Failed(); }

  // Forwarders for server-to-server connections.
  void DoHandshake(Error *e);
  void FlushTransport();
  int GetRecvBufSize();
  bool IsSocket();
  void StartReceiveCompression(Error *e);
  void StartSendCompression(Error *e);

  // Decides whether the other server of a TLS connection is trusted, by
  // the fingerprint of its key against the trust file (entries "**++**"
  // trusted, "++++++" a replacement approved ahead), else by its
  // certificate chain for the host as written. A connection without a
  // fingerprint (plain TCP) is accepted without opening the file.
  void CheckServerTrust(Error *e, const StrPtr &trust_file) override;

  // Receives one message and dispatches it with handlers; the message being
  // dispatched is set aside meanwhile and restored afterwards.
  void DispatchOne(const RpcHandlerList &handlers);
  RpcService *Service() { return service_; }
  void SetPartnerLevel(int32_t level) { partner_level_ = level; }

  // The trace prefix of this connection's kind.
  const char *Prefix();
  static const char *const kTracePrefixes[14];

  Error *SendError() { return &send_error_; }
  Error *RecvError() { return &recv_error_; }
  Error *HandlerError() { return &handler_error_; }
  const Error &LastHandlerError() const { return last_handler_error_; }
  StrBufDict *ExtraProtocolVars() { return &extra_protocol_vars_; }
  RpcTransport *Transport() { return transport_.get(); }
  RpcSendBuffer *SendBuffer() { return send_buffer_.get(); }
  RpcRecvBuffer *RecvBuffer() { return recv_buffer_.get(); }
  const RpcStats &Stats() const { return stats_; }
  int32_t PartnerLevel() const { return partner_level_; }
  int32_t UnackedBytes() const { return unacked_bytes_; }
  int32_t SendBytesSinceFlush() const { return send_bytes_since_flush_; }
  int32_t DuplexRecvBytes() const { return duplex_recv_bytes_; }
  void SetEndDispatch() { end_dispatch_ = true; }
  void SetKeepAlive(KeepAlive *check) { keep_alive_ = check; }
  void SetUserContext(void *context) { user_context_ = context; }
  void *UserContext() const { return user_context_; }

 private:
  friend struct RpcBaseHandlers;

  void DispatchLoop(int mode, const RpcHandlerList &handlers);
  // False when no whole message came (the receive error says why).
  bool ReceiveAndDispatch(const RpcHandlerList &handlers);
  void CallHandler(const RpcHandlerList &handlers, const StrPtr &function);
  // Times, delays and buffers one message.
  void SendOne(RpcSendBuffer *message);
  static void OnInterrupt(void *object);

  RpcService *service_;  // borrowed
  std::unique_ptr<RpcTransport> transport_;
  std::unique_ptr<RpcSendBuffer> send_buffer_;
  std::unique_ptr<RpcRecvBuffer> recv_buffer_;
  // The messages of the two dispatch depths, kept for reuse.
  std::unique_ptr<RpcRecvBuffer> loop_buffers_[2];
  StrBufDict extra_protocol_vars_;
  KeepAlive *keep_alive_ = nullptr;  // borrowed
  void *user_context_ = nullptr;
  int32_t partner_level_ = 0;
  int32_t recv_buf_size_cache_ = 0;
  int dispatch_depth_ = 0;
  bool end_dispatch_ = false;
  bool protocol_sent_ = false;
  bool hooked_ = false;
  int32_t send_bytes_since_flush_ = 0;
  int32_t unacked_bytes_ = 0;
  int32_t recv_bytes_since_flush_ = 0;
  int32_t duplex_recv_bytes_ = 0;
  int32_t low_mark_;
  int32_t high_mark_;
  int32_t duplex_high_mark_;
  Error send_error_;
  Error recv_error_;
  Error handler_error_;
  Error last_handler_error_;
  RpcStats stats_;
  TickTimer timer_;
  std::mutex io_lock_;
};

#endif  // QF_NET_RPC_H_
