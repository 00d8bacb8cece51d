// Connections to other servers: DmRemoteServer opens one DmRemoteRpc per
// address on first use, announces this server, has the other server's
// identity checked against the trust file, and issues "rmt-" requests whose
// results come back as "dmr-" and "client-" callbacks.
//
// Callback targets: the code that issues a request attaches what its
// results fill (DmRemoteTargets); a callback whose target is not attached,
// or a "dmr-GlobalLocked" index naming no row, changes nothing and is traced
// as unexpected. Rows arrive as record bytes; the attached decoder (when
// given) turns them into whatever the caller keeps.
//
// Ownership: DmRemoteServer owns its service and connection; the connection
// owns its forwarder; texts, environment and data manager are borrowed.
// Thread rules: a connection is used by one thread at a time.
#ifndef QF_NET_DMREMOTESERVER_H_
#define QF_NET_DMREMOTESERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "net/rpc.h"

class DataManager;
class FileSys;
class RpcForwarder;
class ServerEnvironment;

// One row a "dmr-DbPipe", "dmr-GlobalLocks" or "dmr-Auth" callback added.
struct DmRemoteRow {
  StrBuf data;     // the record bytes as received
  int variant = 0; // the layout variant ("version") of its batch
  StrBuf depot_file;
  bool global_locked = false;
  StrBuf error;
};

// What a request's callbacks fill; every pointer is optional and borrowed.
struct DmRemoteTargets {
  std::vector<DmRemoteRow> *rows = nullptr;
  // Fills the depot file of a row from its bytes; none leaves it empty.
  std::function<void(DmRemoteRow *)> decode;
  FileSys *fetch = nullptr;
  // The size announced for the fetched revision (-1: none known, which is
  // also what a recorded 0 counts as), the bytes
  // written so far, and whether the peer sent more than announced.
  int64_t fetch_limit = -1;
  int64_t fetched = 0;
  bool fetch_overflow = false;
  std::vector<StrBuf> *groups = nullptr;
  std::vector<StrBuf> *protects = nullptr;
  StrBuf *ticket_record = nullptr;
  StrBuf *token0 = nullptr;
  StrBuf *token1 = nullptr;
  StrBufDict *tickets = nullptr;  // the ticket variables of "dmr-Auth"
};

class DmRemoteRpc : public Rpc {
 public:
  DmRemoteRpc(RpcService *service, ServerEnvironment *env, DataManager *dm);
  ~DmRemoteRpc() override;

  int GetRpcKind() override { return 1; }

  // The callback table every remote service registers.
  static const RpcDispatch *CallbackTable();

  DmRemoteTargets *Targets() { return &targets_; }
  Error *ClientError() { return &client_error_; }
  int64_t PipeMessages() const { return pipe_messages_; }
  int64_t PipeBatches() const { return pipe_batches_; }
  void ResetCounters() { pipe_messages_ = pipe_batches_ = 0; }
  bool NoCase() const { return no_case_; }
  const StrBuf &PeerServerId() const { return peer_server_id_; }
  void SetJournalWait(bool on) { journal_wait_ = on; }
  void SetStatusDict(StrBufDict *dict) { status_ = dict; }
  void SetForwarder(std::unique_ptr<RpcForwarder> forwarder);
  RpcForwarder *Forwarder() { return forwarder_.get(); }
  ServerEnvironment *Environment() { return env_; }
  // Either direction has failed in a way that ends the connection.
  bool IsDropped();
  // The error of a dropped connection.
  const Error &DropError();

  // The handlers, public for the fuzz target and tests.
  struct Handlers;

 private:
  friend struct Handlers;
  ServerEnvironment *env_;
  DataManager *dm_;
  DmRemoteTargets targets_;
  int64_t pipe_messages_ = 0;
  int64_t pipe_batches_ = 0;
  bool journal_wait_ = true;
  bool no_case_ = false;
  int32_t min_partner_level_ = 1;
  StrBuf peer_server_id_;
  StrBufDict *status_ = nullptr;
  Error client_error_;
  std::unique_ptr<RpcForwarder> forwarder_;
};

class DmRemoteServer {
 public:
  // depot and address are borrowed; dm and debug may be null.
  DmRemoteServer(const StrPtr &depot, const StrPtr &address, int unicode,
                 ServerEnvironment *env, const StrPtr *client_program,
                 DataManager *dm = nullptr, const StrPtr *debug = nullptr);
  DmRemoteServer(const DmRemoteServer &) = delete;
  DmRemoteServer &operator=(const DmRemoteServer &) = delete;
  // Sends "release2" on a live connection, then closes it.
  ~DmRemoteServer();

  // Opens the connection (see the header comment); on failure there is no
  // connection afterwards, so the next use tries again. client: the
  // connection a forwarder joins to this one, or null.
  void Connect(bool force, Error *e, Rpc *client = nullptr);

  // Fetches one archive revision into target (opened for writing here and
  // closed again), connecting first when needed.
  void FetchFile(const StrPtr &lbr_file, const StrPtr &lbr_rev,
                 const StrPtr &file_size, const StrPtr &lbr_type,
                 const StrPtr &depot_file, FileSys *target, Error *e);

  DmRemoteRpc *Connection() { return rpc_.get(); }
  bool Forwarding() const { return forwarding_; }
  const StrPtr &Depot() const { return depot_; }

 private:
  void Drop();

  StrPtr depot_;
  StrPtr address_;
  std::unique_ptr<RpcService> service_;
  std::unique_ptr<DmRemoteRpc> rpc_;
  int unicode_;
  ServerEnvironment *env_;
  DataManager *dm_;
  const StrPtr *client_program_;
  const StrPtr *debug_;
  bool forwarding_ = false;
};

#endif  // QF_NET_DMREMOTESERVER_H_
