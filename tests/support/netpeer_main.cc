// qf-netpeer: the other end of a connection for the network tests, built
// from our own library.
//
//   qf-netpeer PORTTEXT MODE [BYTES SEED]
//   qf-netpeer PORTTEXT rpc [RULE...]
//   qf-netpeer PORTTEXT rpc-interrupt
//   qf-netpeer stdio MODE
//
// Listens on PORTTEXT (its port normally 0), prints "port N" with the port
// it got, accepts one connection and then, by MODE:
//   echo    sends back what it reads until the end of the stream;
//   silent  neither reads nor writes until the partner closes;
//   close   closes after its first read;
//   stream  sends BYTES bytes of the sequence of SEED while it reads BYTES
//           bytes, which must be the sequence of SEED + 1; prints "ok" or
//           "mismatch at N".
//   send    sends the bytes given in hex as BYTES, then neither reads nor
//           writes until the partner closes; send-close ends its sending
//           side at once after them (reading until the partner closes).
//   rpc     serves RPC connections one after another: every message it
//           receives is printed as "recv FUNC name=value ..." (values of 64
//           bytes or more as "<N bytes>"), and each RULE "IN=CALL[,name=
//           value...][;CALL...]" answers a received IN with those calls, in
//           order. A variable "*" copies the received variables; the call
//           "!flush" sends what is buffered, "!exit" ends the process at
//           once. IN "!accept" fires on each new connection.
//   depot ROOT [OPTION...]  a depot server over the test-kit root ROOT: it
//           answers "rmt-ServerID" with "rpl-ServerID" and "rmt-FileFetch"
//           with the revision (lbrFile, lbrRev, lbrType) read through the
//           root's depot map and librarian, in "dmr-FileFetch" calls closed
//           by "release" (a revision it cannot read: "client-OutputError"
//           with the reason, then "release"). Every received message is
//           printed as in rpc mode and every accept as "accept N". OPTIONs:
//           level=N announces protocol level N (default 30); early-error
//           announces none and answers a fetch with "client-OutputError"
//           only; crypto=TOKEN first sends a "client-Crypto" challenge
//           (serverAddress=remote-svr, confirm=crypto-ok, token=TOKEN);
//           journal=POS answers "rmt-ServerID" with "journalWait" pos=POS
//           and then ends at once (with journal-nowait=POS: noWait added,
//           and "rpl-ServerID" and "release" follow).
//           A TLS peer prints "fingerprint F" after its port.
//   rpc-interrupt  connects to PORTTEXT as an RPC client, buffers a call
//           "x" (arg=hello) without flushing, prints "buffered" and waits
//           for an interrupt.
// "stdio" serves the port "rsh" (Listen, then Accept) on descriptors 0 and
// 1 in MODE echo, silent or close, and prints nothing.
// An "ssl" PORTTEXT serves TLS: without ZQSSLDIR the peer makes credentials
// of its own (an RSA leaf and its intermediate, from the test kit's
// certificate factory) and removes them when it ends. In rpc mode a TLS peer
// first peeks at each connection, and answers a partner that does not speak
// TLS with a "client-Message" carrying the refusal.
// Every mode gives up after a minute, so a test that goes wrong still ends.
// Exit status 0 after a finished mode, 1 on bad arguments or a failed
// listen, accept or transfer.
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "net/netendpoint.h"
#include "net/nettcptransport.h"
#include "net/netutils.h"
#include "net/rpc.h"
#include "net/rpctransport.h"
#include "librarian/lbr.h"
#include "depot/depotmap.h"
#include "server/serverenvironment.h"
#include "tests/support/rootkit.h"
#include "tests/support/sslkit.h"

namespace {

constexpr int kGiveUpMs = 60000;

// The credentials this peer made for itself, if any.
std::unique_ptr<sslkit::SslDir> g_ssl_dir;

// Gives an "ssl" port credentials when ZQSSLDIR names none.
bool MakeCredentials(const char *port) {
  if (!NetPortParser(StrPtr(port)).IsSsl() || std::getenv("ZQSSLDIR")) {
    return true;
  }
  sslkit::Pki pki;
  sslkit::KeyPtr key = sslkit::NewKey(sslkit::KeyType::kRsa);
  sslkit::CertSpec spec;
  spec.cn = "localhost";
  sslkit::CertPtr leaf = pki.Leaf(spec, key.get());
  g_ssl_dir = std::make_unique<sslkit::SslDir>();
  return leaf && g_ssl_dir->Write(key.get(), {leaf.get(), pki.intermediate()});
}

int Fail(const char *what, const Error &e) {
  StrBuf text;
  e.Format(&text, Error::kFormatNewline);
  std::fprintf(stderr, "qf-netpeer: %s: %s", what, text.Text());
  return 1;
}

// The byte sequence of a seed (a linear congruential generator).
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed) {}
  char Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<char>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

int Echo(NetTransport *t) {
  char buffer[65536];
  for (;;) {
    Error e;
    int got = t->Receive(buffer, sizeof(buffer), &e);
    if (got < 0) return Fail("receive", e);
    if (got == 0) return 0;
    t->Send(buffer, got, &e);
    if (e.Failed()) return Fail("send", e);
  }
}

int Silent(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLRDHUP;
  ::poll(&p, 1, kGiveUpMs);
  return 0;
}

int CloseAfterRead(NetTransport *t) {
  char buffer[65536];
  Error e;
  t->Receive(buffer, sizeof(buffer), &e);
  t->Close();
  return 0;
}

int Stream(NetTransport *t, int64_t bytes, uint32_t seed) {
  Sequence out_sequence(seed);
  Sequence in_sequence(seed + 1);
  char out[65536];
  char in[65536];
  int64_t to_send = bytes;
  int64_t to_receive = bytes;
  int64_t received = 0;
  NetIoPtrs io;
  Error send_error;
  Error receive_error;
  // to_send counts what is not yet in the buffer: the last piece may still
  // be on its way when it reaches 0.
  while (to_send > 0 || io.send_ptr != io.send_end || to_receive > 0) {
    if (io.send_ptr == io.send_end && to_send > 0) {
      int64_t n = to_send < static_cast<int64_t>(sizeof(out))
                      ? to_send
                      : static_cast<int64_t>(sizeof(out));
      for (int64_t i = 0; i < n; ++i) out[i] = out_sequence.Next();
      io.send_ptr = out;
      io.send_end = out + n;
      to_send -= n;
    }
    int64_t room = to_receive < static_cast<int64_t>(sizeof(in))
                       ? to_receive
                       : static_cast<int64_t>(sizeof(in));
    io.recv_ptr = in;
    io.recv_end = in + room;
    bool progress = t->SendOrReceive(&io, &send_error, &receive_error);
    if (send_error.Failed()) return Fail("send", send_error);
    if (receive_error.Failed()) return Fail("receive", receive_error);
    for (char *p = in; p < io.recv_ptr; ++p) {
      if (*p != in_sequence.Next()) {
        std::printf("mismatch at %lld\n", static_cast<long long>(received));
        return 1;
      }
      ++received;
    }
    to_receive -= io.recv_ptr - in;
    if (!progress && io.recv_ptr == in && to_receive > 0 &&
        io.send_ptr == io.send_end) {
      std::printf("mismatch at %lld\n", static_cast<long long>(received));
      return 1;
    }
  }
  std::printf("ok\n");
  return 0;
}

// Prints "port N" with the port the listening socket fd got.
void PrintPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  std::printf("port %d\n",
              SocketAddressPort(reinterpret_cast<sockaddr *>(&address)));
}

// The rules of the rpc mode.
struct Rule {
  std::string in;
  std::vector<std::vector<std::string>> calls;  // function, then name=value
};
std::vector<Rule> g_rules;

std::vector<std::string> Split(const std::string &text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

void ApplyRules(Rpc *rpc, const std::string &in) {
  for (const Rule &rule : g_rules) {
    if (rule.in != in) continue;
    for (const std::vector<std::string> &call : rule.calls) {
      if (call[0] == "!flush") {
        rpc->FlushTransport();
        continue;
      }
      if (call[0] == "!exit") {
        g_ssl_dir.reset();
        std::fflush(stdout);
        std::_Exit(0);
      }
      for (size_t i = 1; i < call.size(); ++i) {
        if (call[i] == "*") {
          StrPtr name;
          StrPtr value;
          for (int v = 0; rpc->EntryAt(v, &name, &value); ++v) {
            if (!name.SameBytes(StrPtr("func"))) rpc->Store(name, value);
          }
          continue;
        }
        size_t eq = call[i].find('=');
        rpc->Store(StrPtr(call[i].substr(0, eq).c_str()),
                   StrPtr(eq == std::string::npos
                              ? ""
                              : call[i].c_str() + eq + 1));
      }
      rpc->Invoke(call[0].c_str());
    }
  }
}

void Logged(Rpc *rpc, Error *e) {
  StrPtr *func = rpc->LookupText("func");
  std::string name = func ? std::string(func->Text(), func->Length()) : "";
  std::string line = "recv " + name;
  StrPtr var;
  StrPtr value;
  for (int i = 0; rpc->EntryAt(i, &var, &value); ++i) {
    line += " " + std::string(var.Text(), var.Length()) + "=";
    if (value.Length() >= 64) {
      line += "<" + std::to_string(value.Length()) + " bytes>";
    } else {
      line += std::string(value.Text(), value.Length());
    }
  }
  for (int i = 0; i < rpc->GetArgc(); ++i) {
    StrPtr *arg = rpc->GetArgi(i);
    line += " [" + std::string(arg->Text(), arg->Length()) + "]";
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (const RpcDispatch *row = RpcService::BaseTable(); row->function;
       ++row) {
    if (name == row->function) row->handler(rpc, e);
  }
  ApplyRules(rpc, name);
}

const RpcDispatch kLoggedTable[] = {
    {"compress1", Logged}, {"compress2", Logged}, {"echo", Logged},
    {"flush1", Logged},    {"flush2", Logged},    {"protocol", Logged},
    {"release", Logged},   {"release2", Logged},  {"funcHandler", Logged},
    {nullptr, nullptr},
};

int ServeRpc(int argc, char **argv) {
  for (int i = 3; i < argc; ++i) {
    std::string text = argv[i];
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    Rule rule;
    rule.in = text.substr(0, eq);
    for (const std::string &call : Split(text.substr(eq + 1), ';')) {
      rule.calls.push_back(Split(call, ','));
    }
    g_rules.push_back(rule);
  }
  RpcService service;
  service.SetKind(RpcService::kAccept);
  service.AddHandlers(kLoggedTable);
  Error e;
  service.SetEndpoint(StrPtr(argv[1]), &e);
  if (e.Failed()) return Fail("endpoint", e);
  service.Endpoint()->Listen(&e);
  if (e.Failed()) return Fail("listen", e);
  PrintPort(service.Endpoint()->GetFd());
  std::fflush(stdout);
  for (;;) {
    Rpc rpc(&service);
    rpc.Connect(&e);
    if (e.Failed()) return Fail("accept", e);
    std::printf("connected\n");
    std::fflush(stdout);
    if (service.Endpoint()->IsSsl()) {
      Error peek;
      rpc.Transport()->PeekHandshake(&peek);
      if (peek.Failed()) {
        peek.WriteTo(&rpc, false);
        rpc.Invoke("client-Message");
        rpc.FlushTransport();
      }
    }
    ApplyRules(&rpc, "!accept");
    while (!rpc.Dropped()) rpc.Dispatch();
    StrBuf text;
    rpc.RecvError()->Format(&text, Error::kFormatNewline);
    std::printf("dropped %s", text.Text());
    std::fflush(stdout);
    rpc.Disconnect();
  }
}

// The depot mode.
struct DepotPeer {
  DepotMap *map = nullptr;
  std::string crypto_token;
  bool early_error = false;
  std::string journal_pos;
  bool journal_nowait = false;
};
DepotPeer g_depot;

std::mutex g_depot_lock;

void DepotLogged(Rpc *rpc, Error *e) {
  std::lock_guard<std::mutex> hold(g_depot_lock);
  StrPtr *func = rpc->LookupText("func");
  std::string name = func ? std::string(func->Text(), func->Length()) : "";
  Logged(rpc, e);
  if (name == "rmt-ServerID") {
    if (!g_depot.journal_pos.empty()) {
      rpc->StoreText("pos", g_depot.journal_pos.c_str());
      if (g_depot.journal_nowait) rpc->StoreText("noWait", "");
      rpc->Invoke("journalWait");
      rpc->FlushTransport();
      if (!g_depot.journal_nowait) {
        std::fflush(stdout);
        std::_Exit(0);
      }
    }
    rpc->Invoke("rpl-ServerID");
    if (g_depot.journal_nowait) rpc->Invoke("release");
    return;
  }
  if (name != "rmt-FileFetch") return;
  if (!g_depot.crypto_token.empty()) {
    rpc->StoreText("serverAddress", "remote-svr");
    rpc->StoreText("confirm", "crypto-ok");
    rpc->StoreText("token", g_depot.crypto_token.c_str());
    rpc->Invoke("client-Crypto");
  }
  if (g_depot.early_error) {
    rpc->StoreText("data", "early failure\n");
    rpc->Invoke("client-OutputError");
    rpc->Invoke("release");
    return;
  }
  StrPtr *file = rpc->LookupText("lbrFile");
  StrPtr *rev = rpc->LookupText("lbrRev");
  StrPtr *type = rpc->LookupText("lbrType");
  Error le;
  std::unique_ptr<Lbr> lbr;
  if (file && rev && type) {
    lbr.reset(g_depot.map->LbrForArchive(
        StrBuf(*file), StrBuf(*rev),
        static_cast<int>(ParseInt64(StrBuf(*type).Text())), 1, nullptr, &le));
  }
  if (lbr) lbr->Open(0, &le);
  std::vector<char> block(65536);
  while (lbr && !le.Failed()) {
    int got = lbr->Read(block.data(), static_cast<int>(block.size()), &le);
    if (got <= 0) break;
    rpc->Store(StrPtr("data"), StrPtr(block.data(), got));
    rpc->Invoke("dmr-FileFetch");
  }
  if (lbr) lbr->Close(&le);
  if (le.Failed() || !lbr) {
    StrBuf text;
    le.Format(&text, Error::kFormatNewline);
    rpc->Store(StrPtr("data"), text);
    rpc->Invoke("client-OutputError");
  }
  rpc->Invoke("release");
}

const RpcDispatch kDepotTable[] = {
    {"funcHandler", DepotLogged},
    {nullptr, nullptr},
};

int ServeDepot(int argc, char **argv) {
  if (argc < 4) return 1;
  std::string level = "30";
  for (int i = 4; i < argc; ++i) {
    std::string option = argv[i];
    if (option.rfind("level=", 0) == 0) level = option.substr(6);
    if (option == "early-error") g_depot.early_error = true;
    if (option.rfind("crypto=", 0) == 0) g_depot.crypto_token = option.substr(7);
    if (option.rfind("journal=", 0) == 0) g_depot.journal_pos = option.substr(8);
    if (option.rfind("journal-nowait=", 0) == 0) {
      g_depot.journal_pos = option.substr(15);
      g_depot.journal_nowait = true;
    }
  }
  rootkit::RootSession session(argv[3], 0, -1,
                               rootkit::RootSession::kDataManager);
  if (!session.Failure().empty()) {
    std::fprintf(stderr, "qf-netpeer: root: %s\n", session.Failure().c_str());
    return 1;
  }
  ServerEnvironment env;
  const StrPtr program("qf-netpeer");
  Error e;
  DepotMap map(session.Manager(), &env, &program, nullptr, &e);
  if (e.Failed()) return Fail("depot map", e);
  g_depot.map = &map;
  RpcService service;
  service.SetKind(RpcService::kAccept);
  service.AddHandlers(kDepotTable);
  if (!g_depot.early_error) {
    service.SetProtocolVar(StrPtr("server2"), StrPtr(level.c_str()));
  }
  service.SetEndpoint(StrPtr(argv[1]), &e);
  if (e.Failed()) return Fail("endpoint", e);
  service.Endpoint()->Listen(&e);
  if (e.Failed()) return Fail("listen", e);
  PrintPort(service.Endpoint()->GetFd());
  if (service.Endpoint()->IsSsl()) {
    StrBuf fingerprint;
    service.GetServerFingerprint(&fingerprint);
    std::printf("fingerprint %s\n", fingerprint.Text());
  }
  std::fflush(stdout);
  // Connections are served side by side (a client may hold one open while
  // it opens another); their messages are handled one at a time.
  for (int accepts = 1;; ++accepts) {
    auto *rpc = new Rpc(&service);
    rpc->Connect(&e);
    if (e.Failed()) return Fail("accept", e);
    {
      std::lock_guard<std::mutex> hold(g_depot_lock);
      std::printf("accept %d\n", accepts);
      std::fflush(stdout);
    }
    std::thread([rpc] {
      while (!rpc->Dropped()) rpc->Dispatch();
      std::lock_guard<std::mutex> hold(g_depot_lock);
      std::printf("dropped\n");
      std::fflush(stdout);
      rpc->Disconnect();
      delete rpc;
    }).detach();
  }
}

int InterruptedClient(const char *port) {
  RpcService service;
  Error e;
  service.SetEndpoint(StrPtr(port), &e);
  if (e.Failed()) return Fail("endpoint", e);
  Rpc rpc(&service);
  rpc.Connect(&e);
  if (e.Failed()) return Fail("connect", e);
  rpc.StoreText("arg", "hello");
  rpc.SendCall("x");
  std::printf("buffered\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(kGiveUpMs));
  return 1;
}

}  // namespace

int ServeStdio(const std::string &mode) {
  Error e;
  std::unique_ptr<NetEndPoint> endpoint(NetEndPoint::Create(StrPtr("rsh"), &e));
  if (!endpoint) return Fail("endpoint", e);
  endpoint->Listen(&e);
  std::unique_ptr<NetTransport> t(endpoint->Accept(nullptr, &e));
  if (!t) return Fail("accept", e);
  if (mode == "echo") return Echo(t.get());
  if (mode == "silent") return Silent(0);
  if (mode == "close") return CloseAfterRead(t.get());
  std::fprintf(stderr, "qf-netpeer: unknown mode %s\n", mode.c_str());
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qf-netpeer PORTTEXT MODE [BYTES SEED]\n");
    return 1;
  }
  std::string mode = argv[2];
  TunableTable::SetFromText(StrPtr("net.maxwait=60"));
  if (!MakeCredentials(argv[1])) {
    std::fprintf(stderr, "qf-netpeer: cannot make TLS credentials\n");
    return 1;
  }
  if (std::string(argv[1]) == "stdio") return ServeStdio(mode);
  if (mode == "rpc") return ServeRpc(argc, argv);
  if (mode == "depot") return ServeDepot(argc, argv);
  if (mode == "rpc-interrupt") return InterruptedClient(argv[1]);

  Error e;
  std::unique_ptr<NetEndPoint> endpoint(
      NetEndPoint::Create(StrPtr(argv[1]), &e));
  if (!endpoint) return Fail("endpoint", e);
  endpoint->Listen(&e);
  if (e.Failed()) return Fail("listen", e);
  PrintPort(endpoint->GetFd());
  std::fflush(stdout);

  std::unique_ptr<NetTransport> t(endpoint->Accept(nullptr, &e));
  if (!t) return Fail("accept", e);
  int status = 1;
  if (mode == "echo") {
    status = Echo(t.get());
  } else if (mode == "silent") {
    status = Silent(t->GetFd());
  } else if (mode == "close") {
    status = CloseAfterRead(t.get());
  } else if ((mode == "send" || mode == "send-close") && argc >= 4) {
    std::string bytes;
    for (const char *h = argv[3]; h[0] && h[1]; h += 2) {
      bytes.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
    }
    t->Send(bytes.data(), static_cast<int>(bytes.size()), &e);
    if (e.Failed()) {
      status = Fail("send", e);
    } else if (mode == "send") {
      status = Silent(t->GetFd());
    } else {
      // The end of the stream, without a reset: what the partner sent is
      // read and dropped until it closes too.
      t->Shutdown();
      char drain[4096];
      Error de;
      while (t->Receive(drain, sizeof(drain), &de) > 0) {
      }
      status = 0;
    }
  } else if (mode == "stream" && argc >= 5) {
    status = Stream(t.get(), std::atoll(argv[3]),
                    static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  } else {
    std::fprintf(stderr, "qf-netpeer: unknown mode %s\n", mode.c_str());
  }
  std::fflush(stdout);
  return status;
}
