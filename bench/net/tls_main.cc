// qf_tls_bench: the TLS transport on loopback against a minimal blocking
// SSL_read/SSL_write floor with the same cipher, measured in the same run.
//
//   qf_tls_bench [--mb N] [--handshakes H] [--runs R] [--only floor|transport]
//
// Bulk: N MiB (default 512) from client to server, TLS 1.2 with
// ECDHE-RSA-AES128-GCM-SHA256 on both sides; the transport side drives its
// ends through SendOrReceive, the floor uses blocking sockets and one thread
// per end. Handshakes: H (default 300) full handshakes, each on a fresh
// connection that then moves one byte. Prints the rates (best of R runs,
// default 3) and the ratios. The server's credentials come from the test
// kit's certificate factory, in a temporary ZQSSLDIR. --only runs one of
// the two (for a profiler or strace) and prints no ratios.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/net/loopback.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "net/netsslcontext.h"
#include "net/netsslcredentials.h"
#include "net/netssltransport.h"
#include "tests/support/sslkit.h"

namespace {

using benchnet::Pair;
using benchnet::Seconds;

constexpr size_t kChunk = 256 << 10;
constexpr const char *kCipher = "ECDHE-RSA-AES128-GCM-SHA256";

// --- The floor: plain OpenSSL over blocking sockets ----------------------

struct Floor {
  SSL_CTX *client = nullptr;
  SSL_CTX *server = nullptr;

  // The same credentials as the transport's (key, leaf and intermediate),
  // and what the transport's contexts ask of the protocol at the defaults:
  // the client offers TLS 1.2 and 1.3 (so its hello carries a TLS 1.3 key
  // share) with the client's cipher list and the server name "localhost";
  // the server speaks TLS 1.2 with the one cipher and issues no TLS 1.3
  // tickets; both keep OpenSSL's session cache mode.
  bool Make(EVP_PKEY *key, X509 *leaf, X509 *intermediate) {
    client = SSL_CTX_new(TLS_client_method());
    server = SSL_CTX_new(TLS_server_method());
    StrBuf client_list;
    NetSslContext::CipherListFor(false, StrPtr(""), nullptr, &client_list);
    SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(client, TLS1_3_VERSION);
    SSL_CTX_set_cipher_list(client, client_list.Text());
    SSL_CTX_set_min_proto_version(server, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(server, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(server, kCipher);
    SSL_CTX_set_num_tickets(server, 0);
    return SSL_CTX_use_PrivateKey(server, key) == 1 &&
           SSL_CTX_use_certificate(server, leaf) == 1 &&
           SSL_CTX_add1_chain_cert(server, intermediate) == 1;
  }
  ~Floor() {
    SSL_CTX_free(client);
    SSL_CTX_free(server);
  }
};

// One connection of the floor; the handshake runs in each thread.
bool FloorConnection(Floor *floor, size_t bytes, double *seconds) {
  int a = -1;
  int b = -1;
  if (!Pair(&a, &b)) return false;
  // The connection objects are made inside the time, as the transport
  // makes its own.
  auto start = std::chrono::steady_clock::now();
  SSL *client = SSL_new(floor->client);
  SSL *server = SSL_new(floor->server);
  SSL_set_fd(client, a);
  SSL_set_fd(server, b);
  SSL_set_tlsext_host_name(client, "localhost");
  bool ok_client = false;
  bool ok_server = false;
  std::thread peer([&] {
    if (SSL_accept(server) != 1) return;
    std::vector<char> in(kChunk);
    size_t left = bytes;
    while (left > 0) {
      int n = SSL_read(server, in.data(), static_cast<int>(std::min(left, kChunk)));
      if (n <= 0) return;
      left -= static_cast<size_t>(n);
    }
    ok_server = true;
  });
  if (SSL_connect(client) == 1) {
    std::vector<char> out(kChunk, 'q');
    size_t left = bytes;
    ok_client = true;
    while (left > 0 && ok_client) {
      int n = SSL_write(client, out.data(), static_cast<int>(std::min(left, kChunk)));
      if (n <= 0) ok_client = false;
      else left -= static_cast<size_t>(n);
    }
  }
  peer.join();
  *seconds = Seconds(start);
  SSL_free(client);
  SSL_free(server);
  close(a);
  close(b);
  ERR_clear_error();
  return ok_client && ok_server;
}

// --- The transport --------------------------------------------------------

bool Drive(NetTransport *t, size_t send, size_t receive, Error *e) {
  // Each side holds only the buffer it uses, as each end of the floor does.
  std::vector<char> out(send > 0 ? kChunk : 0, 'q');
  std::vector<char> in(receive > 0 ? kChunk : 0);
  NetIoPtrs io;
  Error &send_error = *e;
  Error receive_error;
  while (send > 0 || receive > 0 || io.send_ptr != io.send_end) {
    if (io.send_ptr == io.send_end && send > 0) {
      size_t n = std::min(send, kChunk);
      io.send_ptr = out.data();
      io.send_end = out.data() + n;
      send -= n;
    }
    io.recv_ptr = in.data();
    io.recv_end = in.data() + std::min(receive, kChunk);
    t->SendOrReceive(&io, &send_error, &receive_error);
    if (receive_error.Failed()) send_error = receive_error;
    if (send_error.Failed()) return false;
    receive -= static_cast<size_t>(io.recv_ptr - in.data());
  }
  return true;
}

bool TransportConnection(NetSslCredentials *credentials, size_t bytes,
                         double *seconds) {
  int a = -1;
  int b = -1;
  if (!Pair(&a, &b)) return false;
  auto start = std::chrono::steady_clock::now();
  // The server goes last: its close waits for the client's end of stream.
  NetSslTransport server(b, credentials);
  NetSslTransport client(a);
  Error e;
  NetSslContext::SslClientInit(client.Parts(), &e);
  NetSslContext::SslServerInit(server.Parts(), &e);
  if (e.Failed()) return false;
  bool ok_server = false;
  Error server_error;
  Error client_error;
  std::thread peer([&] { ok_server = Drive(&server, 0, bytes, &server_error); });
  bool ok_client = Drive(&client, bytes, 0, &client_error);
  for (Error *failed : {&server_error, &client_error}) {
    if (!failed->Failed()) continue;
    StrBuf text;
    failed->Format(&text, Error::kFormatNewline);
    std::fprintf(stderr, "qf_tls_bench: %s", text.Text());
  }
  peer.join();
  *seconds = Seconds(start);
  return ok_client && ok_server;
}

}  // namespace

int main(int argc, char **argv) {
  size_t mb = 512;
  int handshakes = 300;
  int runs = 3;
  bool floor_runs = true;
  bool transport_runs = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0)
      mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--handshakes") == 0)
      handshakes = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) {
      floor_runs = std::strcmp(argv[i + 1], "floor") == 0;
      transport_runs = std::strcmp(argv[i + 1], "transport") == 0;
    }
  }
  sslkit::Pki pki;
  sslkit::KeyPtr key = sslkit::NewKey(sslkit::KeyType::kRsa);
  sslkit::CertSpec spec;
  spec.cn = "localhost";
  sslkit::CertPtr leaf = pki.Leaf(spec, key.get());
  sslkit::SslDir dir;
  if (!dir.Write(key.get(), {leaf.get(), pki.intermediate()})) {
    std::fprintf(stderr, "qf_tls_bench: cannot write credentials\n");
    return 1;
  }
  Floor floor;
  if (!floor.Make(key.get(), leaf.get(), pki.intermediate())) {
    std::fprintf(stderr, "qf_tls_bench: cannot make the floor's contexts\n");
    return 1;
  }
  NetSslCredentials credentials;

  const size_t total = mb << 20;
  double best_floor = 0;
  double best_ours = 0;
  double best_floor_hs = 0;
  double best_ours_hs = 0;
  for (int r = 0; r < runs; ++r) {
    double f = 0;
    double t = 0;
    if ((floor_runs && !FloorConnection(&floor, total, &f)) ||
        (transport_runs && !TransportConnection(&credentials, total, &t))) {
      std::fprintf(stderr, "qf_tls_bench: a bulk run failed\n");
      return 1;
    }
    if (f > 0) best_floor = std::max(best_floor, static_cast<double>(mb) / f);
    if (t > 0) best_ours = std::max(best_ours, static_cast<double>(mb) / t);

    double floor_time = 0;
    double ours_time = 0;
    for (int h = 0; h < handshakes; ++h) {
      double s = 0;
      if (floor_runs && !FloorConnection(&floor, 1, &s)) {
        std::fprintf(stderr, "qf_tls_bench: a floor handshake failed\n");
        return 1;
      }
      floor_time += s;
      s = 0;
      if (transport_runs && !TransportConnection(&credentials, 1, &s)) {
        std::fprintf(stderr, "qf_tls_bench: a transport handshake failed\n");
        return 1;
      }
      ours_time += s;
    }
    if (floor_time > 0) {
      best_floor_hs = std::max(best_floor_hs, handshakes / floor_time);
    }
    if (ours_time > 0) {
      best_ours_hs = std::max(best_ours_hs, handshakes / ours_time);
    }
  }
  std::printf("%zu MiB client to server, %d handshakes, best of %d, %s\n", mb,
              handshakes, runs, kCipher);
  if (floor_runs) {
    std::printf("bulk: SSL_read/SSL_write floor %8.0f MiB/s\n", best_floor);
  }
  if (transport_runs) {
    std::printf("bulk: NetSslTransport          %8.0f MiB/s", best_ours);
    if (floor_runs) std::printf("  ratio %.2f", best_ours / best_floor);
    std::printf("\n");
  }
  if (floor_runs) {
    std::printf("handshakes: floor              %8.0f /s\n", best_floor_hs);
  }
  if (transport_runs) {
    std::printf("handshakes: NetSslTransport    %8.0f /s", best_ours_hs);
    if (floor_runs)
      std::printf("     ratio %.2f", best_ours_hs / best_floor_hs);
    std::printf("\n");
  }
  return 0;
}
