/*
 * Talks to a remote depot's server on behalf of this one. DmRemoteServer opens one connection when
 * it is first needed, announces protocol variables, registers kCallbacks and can attach a
 * forwarder for a client. FetchFile stores a request, invokes it and dispatches the replies. Each
 * handler gets its DmRemoteRpc and writes into the targets the caller set beforehand, such as
 * rows, the fetch file, tokens or tickets. A handler whose target is unset only traces. Errors the
 * peer sends gather in the connection's client error, and FetchFile and Connect copy them into the
 * caller's Error after dispatch.
 */
#include "net/dmremoteserver.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "db/datamanager.h"
#include "db/dmvutil.h"
#include "foundation/debug.h"
#include "foundation/filesys.h"
#include "foundation/hostinfo.h"
#include "foundation/interrupthooks.h"
#include "foundation/md5.h"
#include "foundation/pathsys.h"
#include "foundation/ticketfile.h"
#include "foundation/ticktimer.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/rpcnames.h"
#include "net/rpcforwarder.h"
#include "server/serverenvironment.h"

namespace {

using rpcnames::Indexed;
using rpcnames::StartsWith;

// The message is otherwise dropped without a trace.
void Unexpected(Rpc *rpc, const char *what) {
  if (DebugLevel(kDebugRpc) >= 1) {
    TunableTable::DebugPrint("%sunexpected %s: no target attached\n",
                             rpc->Prefix(), what);
  }
}

// A decimal index after prefix in name; -1 when the rest is not one.
int64_t IndexAfter(const StrPtr &name, const char *prefix) {
  // "depotFile12" with the prefix "depotFile" gives 12. "depotFile" alone, "depotFilex" and
  // "error3a" give -1.
  size_t n = std::strlen(prefix);
  if (name.Length() <= n || std::memcmp(name.Text(), prefix, n) != 0) {
    return -1;
  }
  int64_t v = 0;
  for (const char *p = name.Text() + n; p < name.End(); ++p) {
    // Checking v before the multiply keeps the step inside int64_t. A last digit can still take
    // the result just above INT32_MAX.
    if (*p < '0' || *p > '9' || v > INT32_MAX) return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

// The size a fetch announced, when it is a positive decimal number; -1
// otherwise. A revision row whose size was never recorded holds -1 (rows of
// older layouts) or 0 (rows the storage step has yet to fill in), so
// neither bounds what the peer may send.
int64_t AnnouncedSize(const StrPtr &text) {
  // At most 18 digits keeps v below 10^18. "0", a longer text or any non-digit give -1, which
  // FetchFile treats as no limit.
  if (text.IsEmpty() || text.Length() > 18) return -1;
  int64_t v = 0;
  for (const char *p = text.Text(); p < text.End(); ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
  }
  return v > 0 ? v : -1;
}

}  // namespace

// Static callbacks for the dispatch table. Each one casts the Rpc back to DmRemoteRpc, the type
// Connect creates for connections that carry this table.
struct DmRemoteRpc::Handlers {
  static DmRemoteRpc *Of(Rpc *rpc) { return static_cast<DmRemoteRpc *>(rpc); }

  // Appends the values of name0, name1 ... up to the first missing index.
  static void CollectIndexed(Rpc *rpc, const char *name,
                             std::vector<StrBuf> *out) {
    // A null out means the caller does not want this list.
    if (!out) return;
    StrBuf indexed;
    // With group0, group1 and group3 present, two values are collected: the gap at group2 ends the
    // walk.
    for (int64_t i = 0;; ++i) {
      Indexed(&indexed, name, i);
      StrPtr *v = rpc->Lookup(indexed);
      if (!v) return;
      out->push_back(StrBuf(*v));
    }
  }

  static void DbPipe(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *data = rpc->LookupRequired("data", e);
    if (!data) return;
    // Counted before the target check, so untargeted pipe messages count too.
    r->pipe_messages_ += 1;
    if (!r->targets_.rows) return Unexpected(rpc, "dmr-DbPipe");
    std::vector<DmRemoteRow> &rows = *r->targets_.rows;
    // Later rows of a batch take the previous row's variant. Only a batch's first row reads
    // "version", which stays 0 when it is missing or outside the int range, and only that row
    // counts a batch.
    int variant = rows.empty() ? 0 : rows.back().variant;
    if (rows.empty()) {
      StrPtr *version = rpc->LookupText("version");
      int64_t v = 0;
      if (version && ParseInt64Checked(StrBuf(*version).Text(), &v) &&
          v >= INT32_MIN && v <= INT32_MAX) {
        variant = static_cast<int>(v);
      }
      r->pipe_batches_ += 1;
    }
    rows.emplace_back();
    rows.back().data = *data;
    rows.back().variant = variant;
    // The optional decode hook fills in each row as it arrives.
    if (r->targets_.decode) r->targets_.decode(&rows.back());
  }

  static void FileFetch(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *data = rpc->LookupRequired("data", e);
    if (!data) return;
    DmRemoteTargets &t = r->targets_;
    if (!t.fetch) return Unexpected(rpc, "dmr-FileFetch");
    // After an overflow, every further chunk is dropped. Only FetchFile clears the flag.
    if (t.fetch_overflow) return;
    const int64_t n = data->Length();
    // Bytes past the announced size are never written: the fetch fails and
    // the rest of the peer's stream is not worth reading.
    if (t.fetch_limit >= 0 && n > t.fetch_limit - t.fetched) {
      t.fetch_overflow = true;
      rpc->SetEndDispatch();
      return;
    }
    t.fetched += n;
    t.fetch->Write(data->Text(), n, e);
  }

  static void Auth(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *token0 = rpc->LookupRequired("token0", e);
    // token1 is looked up only when token0 was found.
    StrPtr *token1 = token0 ? rpc->LookupRequired("token1", e) : nullptr;
    if (!token1) return;
    DmRemoteTargets &t = r->targets_;
    if (!t.token0 || !t.token1) return Unexpected(rpc, "dmr-Auth");
    *t.token0 = *token0;
    *t.token1 = *token1;
    // Each required name goes through LookupRequired with e. The loop still stores whatever the
    // others hold.
    static const char *const kRequired[] = {"ticket1", "ticket2", "ticketx",
                                            "strength"};
    static const char *const kOptional[] = {
        "ticket3",       "jobview",    "usertype",  "serverAddress",
        "authMethod",    "streamProtect", "accessDate"};
    for (const char *name : kRequired) {
      StrPtr *v = rpc->LookupRequired(name, e);
      if (v && t.tickets) t.tickets->Store(StrPtr(name), *v);
    }
    for (const char *name : kOptional) {
      StrPtr *v = rpc->LookupText(name);
      if (v && t.tickets) t.tickets->Store(StrPtr(name), *v);
    }
    CollectIndexed(rpc, "group", t.groups);
    CollectIndexed(rpc, "protect", t.protects);
    // An absent ticketRec clears the record, so an earlier value does not remain.
    if (t.ticket_record) {
      StrPtr *v = rpc->LookupText("ticketRec");
      if (v) {
        *t.ticket_record = *v;
      } else {
        t.ticket_record->Clear();
      }
    }
  }

  static void Sequence(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *token1 = rpc->LookupRequired("token1", e);
    if (!token1) return;
    if (!r->targets_.token1) return Unexpected(rpc, "dmr-Sequence");
    *r->targets_.token1 = *token1;
  }

  static void GlobalLocked(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    if (!r->targets_.rows) return Unexpected(rpc, "dmr-GlobalLocked");
    std::vector<DmRemoteRow> &rows = *r->targets_.rows;
    StrPtr name;
    StrPtr value;
    for (int i = 0; rpc->EntryAt(i, &name, &value); ++i) {
      // Names without the depotFile prefix are tried against "error"; any other name gives -1 and
      // is skipped.
      bool is_file = StartsWith(name, "depotFile");
      int64_t index =
          IndexAfter(name, is_file ? "depotFile" : "error");
      if (index < 0) continue;
      if (index >= static_cast<int64_t>(rows.size())) {
        Unexpected(rpc, "dmr-GlobalLocked index");
        continue;
      }
      DmRemoteRow &row = rows[static_cast<size_t>(index)];
      // An errorN entry counts only once depotFileN has marked row N, so it must come after that
      // entry in the message.
      if (is_file) {
        // A name mismatch stops the walk; rows marked before it stay marked.
        if (!row.depot_file.SameBytes(value)) {
          e->AddMessage(MsgNet::kIndexMismatch)
              .AddArg(value)
              .AddArg(row.depot_file);
          return;
        }
        row.global_locked = true;
      } else if (row.global_locked) {
        row.error = value;
      }
    }
  }

  static void GlobalLocks(Rpc *rpc, Error *) {
    DmRemoteRpc *r = Of(rpc);
    if (!r->targets_.rows) return Unexpected(rpc, "dmr-GlobalLocks");
    StrPtr name;
    StrPtr value;
    for (int i = 0; rpc->EntryAt(i, &name, &value); ++i) {
      // Each lockRec entry becomes a new row after the existing ones.
      if (!StartsWith(name, "lockRec")) continue;
      r->targets_.rows->emplace_back();
      r->targets_.rows->back().data = value;
      if (r->targets_.decode) r->targets_.decode(&r->targets_.rows->back());
    }
  }

  static void Crypto(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    // With a forwarder, the challenge goes to it and one message is dispatched with the table from
    // FromTarget(). The local ticket file is not read.
    if (r->forwarder_) {
      r->forwarder_->TargetCrypto();
      r->DispatchOne(r->forwarder_->FromTarget());
      return;
    }
    StrPtr *address = rpc->LookupRequired("serverAddress", e);
    StrPtr *confirm = address ? rpc->LookupRequired("confirm", e) : nullptr;
    StrPtr *token = confirm ? rpc->LookupRequired("token", e) : nullptr;
    if (!token) return;
    StrBuf path;
    // The environment's ticket file is used when set, else the host's default path.
    if (r->env_ && !r->env_->ticket_file.IsEmpty()) {
      path = r->env_->ticket_file;
    } else {
      HostInfo::TicketFilePath(&path, r->env_ ? r->env_->settings : nullptr);
    }
    StrBuf user;
    if (r->env_) user = r->env_->user_name;
    TicketFile tickets(path);
    const StrBuf *ticket = tickets.FindTicket(*address, user);
    // The answer is the hex MD5 of the token followed by the ticket. When peer address 2 is known,
    // that digest is hashed again with the address, which is also sent as daddr.
    if (ticket) {
      StrBuf response;
      MD5 first;
      first.AddText(*token);
      first.AddText(*ticket);
      first.FinishHex(&response);
      const StrPtr *peer = rpc->GetPeerAddress(2);
      if (peer && !peer->IsEmpty()) {
        MD5 second;
        second.AddText(response);
        second.AddText(*peer);
        second.FinishHex(&response);
        rpc->Store(StrPtr("daddr"), *peer);
      }
      rpc->Store(StrPtr("token"), response);
    } else {
      // With no ticket, an empty token is stored and the confirm function is still invoked.
      rpc->Store(StrPtr("token"), StrPtr());
    }
    // The name as the peer sent it, zero bytes and all.
    StrBuf function(*confirm);
    rpc->Invoke(function);
  }

  static void Protocol(Rpc *rpc, Error *) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *level = rpc->LookupText("server2");
    // server2 takes precedence over server. A value that does not parse or does not fit in int32
    // leaves the partner level unchanged.
    if (!level) level = rpc->LookupText("server");
    int64_t v = 0;
    if (level && ParseInt64Checked(StrBuf(*level).Text(), &v) &&
        v >= INT32_MIN && v <= INT32_MAX) {
      rpc->SetPartnerLevel(static_cast<int32_t>(v));
    }
    // The presence of nocase sets no_case_ whatever its value, and its absence clears it.
    r->no_case_ = rpc->LookupText("nocase") != nullptr;
    StrPtr *id = rpc->LookupText("serverID");
    if (id) r->peer_server_id_ = *id;
  }

  static void OutputError(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *data = rpc->LookupRequired("data", e);
    if (!data) return;
    // Partners below min_partner_level_ get the fixed too-old message instead of their text.
    // Messages add up across calls.
    if (rpc->PartnerLevel() < r->min_partner_level_) {
      r->client_error_.AddMessage(MsgNet::kRemoteTooOld);
    } else {
      r->client_error_.AddMessage(MsgNet::kRemoteOutput).AddArg(*data);
    }
  }

  static void Message(Rpc *rpc, Error *) {
    DmRemoteRpc *r = Of(rpc);
    // The message's variables go with the next receive: keep a deep copy.
    Error received;
    received.ReadFrom(rpc);
    // Replaces rather than adds, so only the last client-Message is kept.
    r->client_error_ = received;
  }

  static void FstatInfo(Rpc *rpc, Error *) {
    DmRemoteRpc *r = Of(rpc);
    if (!r->status_) return;
    // Each message resets the status, so it holds only the last message's variables.
    r->status_->Reset();
    StrPtr name;
    StrPtr value;
    for (int i = 0; rpc->EntryAt(i, &name, &value); ++i) {
      r->status_->Store(name, value);
    }
  }

  static void ServerId(Rpc *, Error *) {}

  // Waits until this server's journal reaches the position the peer names.
  // The wait also ends when the connection dies or an interrupt comes: the
  // peer is waiting for the answer, so there is no one left to serve.
  static void JournalWait(Rpc *rpc, Error *e) {
    DmRemoteRpc *r = Of(rpc);
    StrPtr *pos = rpc->LookupText("pos");
    // Nothing is done when the peer sends noWait, when waiting is off, or when the position or
    // data manager is missing.
    if (rpc->LookupText("noWait") || !r->journal_wait_ || !pos || !r->dm_) {
      return;
    }
    JournalPosition wanted;
    StrBuf pos_text(*pos);
    wanted.Parse(pos_text);
    int32_t journal = 0;
    int64_t offset = 0;
    r->dm_->ReadStateFilePosition(&journal, &offset, nullptr, nullptr,
                                  nullptr, 0, e);
    if (DebugLevel(kDebugRpl) >= 1) {
      // The trace leaves out the last byte of pos.
      TunableTable::DebugPrint(
          "Journal Wait until %.*s currently %d/%lld\n",
          pos->Length() > 0 ? static_cast<int>(pos->Length() - 1) : 0,
          pos->Text(), journal, static_cast<long long>(offset));
    }
    TickTimer timer;
    timer.Start();
    // Wanting 5/100: at 5/80 or 4/900 the wait goes on; 5/100 or 6/0 ends it.
    auto below = [&] {
      return journal < wanted.Journal() ||
             (journal == wanted.Journal() && offset < wanted.Offset());
    };
    // A failed state-file read also ends the loop, with e set.
    while (!e->Failed() && below()) {
      if (InterruptHooks::WasInterrupted()) return;
      if (rpc->Dropped() || !rpc->Transport() ||
          !rpc->Transport()->IsAlive()) {
        return;
      }
      // Polls the state file every 50 ms until the position is reached or one of the exits above
      // applies.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r->dm_->ReadStateFilePosition(&journal, &offset, nullptr, nullptr,
                                    nullptr, 0, e);
    }
    int64_t ms = timer.ElapsedMillis();
    // Traced at level 3, or at level 2 when the wait took a minute or more. Seconds are truncated.
    if (DebugLevel(kDebugRpl) >= 3 ||
        (DebugLevel(kDebugRpl) >= 2 && ms >= 60000)) {
      TunableTable::DebugPrint("Journal Wait complete in %llds\n",
                               static_cast<long long>(ms / 1000));
    }
  }
};

namespace {

// Maps message names to handlers. Connect adds this table to each service it builds, and the null
// pair ends it.
const RpcDispatch kCallbacks[] = {
    {"dmr-DbPipe", DmRemoteRpc::Handlers::DbPipe},
    {"dmr-FileFetch", DmRemoteRpc::Handlers::FileFetch},
    {"dmr-Auth", DmRemoteRpc::Handlers::Auth},
    {"dmr-Sequence", DmRemoteRpc::Handlers::Sequence},
    {"dmr-GlobalLocked", DmRemoteRpc::Handlers::GlobalLocked},
    {"dmr-GlobalLocks", DmRemoteRpc::Handlers::GlobalLocks},
    {"client-Crypto", DmRemoteRpc::Handlers::Crypto},
    {"protocol", DmRemoteRpc::Handlers::Protocol},
    {"client-OutputError", DmRemoteRpc::Handlers::OutputError},
    {"client-Message", DmRemoteRpc::Handlers::Message},
    {"client-FstatInfo", DmRemoteRpc::Handlers::FstatInfo},
    {"rpl-ServerID", DmRemoteRpc::Handlers::ServerId},
    {"journalWait", DmRemoteRpc::Handlers::JournalWait},
    {nullptr, nullptr},
};

}  // namespace

const RpcDispatch *DmRemoteRpc::CallbackTable() { return kCallbacks; }

DmRemoteRpc::DmRemoteRpc(RpcService *service, ServerEnvironment *env,
                         DataManager *dm)
    : Rpc(service), env_(env), dm_(dm) {}

DmRemoteRpc::~DmRemoteRpc() = default;

void DmRemoteRpc::SetForwarder(std::unique_ptr<RpcForwarder> forwarder) {
  forwarder_ = std::move(forwarder);
}

bool DmRemoteRpc::IsDropped() {
  // A receive error alone marks the connection as dropped. A send error counts only when no sent
  // bytes are left unacknowledged.
  return RecvError()->Failed() ||
         (UnackedBytes() == 0 && SendError()->Failed());
}

const Error &DmRemoteRpc::DropError() {
  // The receive error comes first, in the same order IsDropped checks them.
  return RecvError()->Failed() ? *RecvError() : *SendError();
}

DmRemoteServer::DmRemoteServer(const StrPtr &depot, const StrPtr &address,
                               int unicode, ServerEnvironment *env,
                               const StrPtr *client_program, DataManager *dm,
                               const StrPtr *debug)
    : depot_(depot),
      address_(address),
      unicode_(unicode),
      env_(env),
      dm_(dm),
      client_program_(client_program),
      debug_(debug) {}

DmRemoteServer::~DmRemoteServer() {
  // Release is sent only on a live connection; Drop then runs in every case.
  if (rpc_ && rpc_->Connected() && !rpc_->IsDropped()) {
    rpc_->Invoke("release2");
  }
  Drop();
}

void DmRemoteServer::Drop() {
  // rpc_ goes first because it was built on service_.
  rpc_.reset();
  service_.reset();
}

void DmRemoteServer::Connect(bool force, Error *e, Rpc *client) {
  // Each call builds a new service and replaces any earlier one.
  service_ = std::make_unique<RpcService>();
  const uint64_t services = env_ ? env_->services : 0;
  if ((services & 0x44) == 0x44) {
    service_->SetProtocolVar(StrPtr("replica"), StrPtr("62"));
  }
  if (services & ServerEnvironment::kLocalOpens) {
    service_->SetProtocolVar(StrPtr("edge"), StrPtr("62"));
  }
  service_->SetProtocolVar(StrPtr("serverID"),
                           env_ ? StrPtr(env_->server_id) : StrPtr());
  service_->SetProtocolVar(StrPtr("cmdIdent"),
                           client_program_ ? *client_program_ : StrPtr());
  if (debug_) service_->SetProtocolVar(StrPtr("debug"), *debug_);
  service_->SetEndpoint(address_, e);
  // Only the service is dropped here; the refusal message is not added.
  if (e->Failed()) {
    service_.reset();
    return;
  }
  service_->AddHandlers(DmRemoteRpc::CallbackTable());
  rpc_ = std::make_unique<DmRemoteRpc>(service_.get(), env_, dm_);
  rpc_->ExtraProtocolVars()->Store(StrPtr("client"), StrPtr("100"));
  // The requesting client's address goes to the peer as ipaddr when it is known.
  if (client) {
    const StrPtr *ip = client->GetPeerAddress(0);
    if (ip && !ip->IsEmpty()) {
      rpc_->ExtraProtocolVars()->Store(StrPtr("ipaddr"), *ip);
    }
  }
  rpc_->Connect(e);
  if (!e->Failed()) rpc_->DoHandshake(e);
  if (!e->Failed() && env_) {
    env_->SetRpcTrustFile(rpc_.get(), e);
    // Unknown or changed trust of the remote is replaced by one forwarding-failure message.
    if (e->FirstMessageIs(MsgNet::kTrustUnknown) ||
        e->FirstMessageIs(MsgNet::kTrustChanged)) {
      e->Reset();
      e->AddMessage(MsgNet::kTrustForwardFailed).AddArgText("Server (zqd)");
    }
  }
  rpc_->ResetCounters();
  // The server ID exchange runs when forced or when a user name is known. One reply is dispatched,
  // and a refusal from the peer becomes the error.
  if (!e->Failed() && (force || (env_ && !env_->user_name.IsEmpty()))) {
    rpc_->Invoke("rmt-ServerID");
    if (!rpc_->IsDropped()) rpc_->DispatchOne(service_->Handlers());
    // The peer's refusal is the reason the connection fails.
    if (rpc_->ClientError()->Failed()) *e = *rpc_->ClientError();
  }
  if (!e->Failed() && client) {
    // Built only for a requesting client and only after success. The user is "remote" unless a
    // user name is known and the partner level is at least 30.
    auto forwarder = std::make_unique<RpcForwarder>(client, rpc_.get());
    StrBuf user("remote");
    if (env_ && !env_->user_name.IsEmpty() && rpc_->PartnerLevel() >= 30) {
      user = env_->user_name;
    }
    StrBuf path;
    if (env_ && !env_->ticket_file.IsEmpty()) {
      path = env_->ticket_file;
    } else {
      HostInfo::TicketFilePath(&path, env_ ? env_->settings : nullptr);
    }
    forwarder->Configure(&user, &path, nullptr);
    rpc_->SetForwarder(std::move(forwarder));
    forwarding_ = true;
  }
  // Any failure drops both objects, so the next FetchFile connects again. The refusal message goes
  // after the cause.
  if (e->Failed()) {
    Drop();
    e->AddMessage(MsgNet::kRemoteRefused);
  }
}

void DmRemoteServer::FetchFile(const StrPtr &lbr_file, const StrPtr &lbr_rev,
                               const StrPtr &file_size,
                               const StrPtr &lbr_type,
                               const StrPtr &depot_file, FileSys *target,
                               Error *e) {
  // A connection the peer ended is opened afresh, so that a restarted peer
  // serves again.
  if (rpc_ && (rpc_->IsDropped() || !rpc_->Transport() ||
               !rpc_->Transport()->IsAlive())) {
    Drop();
  }
  // Connects without force, so the server ID exchange runs only when a user name is known.
  if (!rpc_) Connect(false, e);
  if (!e->Failed()) {
    DmRemoteRpc *rpc = rpc_.get();
    // These variables go out with the Invoke below. confirm names the reply callback, so the
    // revision's data arrives in FileFetch.
    rpc->Store(StrPtr("os"), StrPtr(OsName()));
    rpc->Store(StrPtr("cwd"), StrPtr());
    rpc->Store(StrPtr("client"), StrPtr());
    rpc->Store(StrPtr("lbrFile"), lbr_file);
    rpc->Store(StrPtr("lbrRev"), lbr_rev);
    rpc->Store(StrPtr("fileSize"), file_size);
    rpc->Store(StrPtr("lbrType"), lbr_type);
    rpc->Store(StrPtr("depotFile"), depot_file);
    rpc->Store(StrPtr("confirm"), StrPtr("dmr-FileFetch"));
    if (unicode_) rpc->Store(StrPtr("unicode"), StrPtr());
    if (env_ && !env_->user_name.IsEmpty() && rpc->PartnerLevel() >= 30) {
      rpc->Store(StrPtr("user"), env_->user_name);
    } else {
      rpc->Store(StrPtr("user"), StrPtr("remote"));
    }
    rpc->Invoke("rmt-FileFetch");
    // Cleared after the request is sent, so only this fetch's replies set the client error.
    rpc->ClientError()->Reset();
    DmRemoteTargets *t = rpc->Targets();
    t->fetch = target;
    // -1 leaves the write unbounded.
    t->fetch_limit = AnnouncedSize(file_size);
    t->fetched = 0;
    t->fetch_overflow = false;
    // The target is open before dispatch, so every chunk finds it ready.
    target->Open(kFileWrite, e);
    if (!e->Failed()) {
      rpc->Dispatch();
      target->Close(e);
    }
    // Cleared so that a later FileFetch is only traced.
    t->fetch = nullptr;
    const bool overflow = t->fetch_overflow;
    t->fetch_overflow = false;
    // Overflow comes first, then an error the peer sent, then a dropped connection.
    if (overflow) {
      e->AddMessage(MsgNet::kRemoteOversize).AddArg(file_size).AddArg(
          depot_file);
      Error ignored;
      // The partial copy is removed. The removal's own error is kept apart so that the oversize
      // message is the one reported.
      target->Remove(&ignored);
    } else if (rpc->ClientError()->Failed()) {
      *e = *rpc->ClientError();
    } else if (rpc->IsDropped()) {
      *e = rpc->DropError();
    }
    // The rest of an oversized revision is still on its way: the stream can
    // carry no further request.
    if (overflow || rpc->IsDropped()) Drop();
  }
  // Each failure, from connecting or from fetching, ends with the depot's name.
  if (e->Failed()) e->AddMessage(MsgNet::kRemoteAccessFailed).AddArg(depot_);
}
