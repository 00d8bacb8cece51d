/*
 * Runs a local object service as a child process and talks to it over plain HTTP on loopback.
 * Service spawns the program with its own temporary directory, learns the port from the child's
 * first output line, and on Stop closes the child's standard input and waits for its exit status.
 * Object reads stored objects straight from that directory. Request sends one request with
 * "Connection: close", reads to the end of the stream and parses it with ParseReply. HttpClient
 * maps upload, download, stat and delete onto such requests under "/bucket/key", retrying 503
 * answers and turning unexpected statuses into engine errors.
 */
#include "tests/support/s3kit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "tests/support/plainhttp.h"

// Passed to posix_spawn so the child gets this process's environment.
extern char **environ;

namespace s3kit {

namespace {

// What the client adds when the service does not answer as it should.
constexpr MessageId kServiceRefused{
    MessageCode(kSeverityError, 3, 33, 17, 990),
    "Object service: %method% of '%key%' answered %status%."};
constexpr MessageId kNoService{MessageCode(kSeverityError, 1, 33, 17, 991),
                               "No object service on loopback at '%url%'."};

// A 503 is tried this many more times.
constexpr int kRetries = 3;

// A guard against a service that stops answering; it ends within a
// minute anyway.
constexpr int kSocketTimeoutSeconds = 30;

// The reply in raw (the whole answer up to the end of the stream).
bool ParseReply(const std::string &raw, bool head, Reply *reply) {
  // The head ends at the first blank line, and only an HTTP/1.1 status line is accepted.
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) {
    return false;
  }
  // The code follows the prefix: "HTTP/1.1 404 Not Found" gives 404.
  const int status = std::atoi(raw.c_str() + 9);
  // Header lines start after the status line and run up to head_end.
  size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    // One header line without a colon fails the whole reply.
    if (colon == std::string::npos) return false;
    size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    // Names are lowercased so lookups match any case; a repeated header keeps its last value.
    reply->headers[plainhttp::Lower(line.substr(0, colon))] =
        line.substr(value);
  }
  reply->body = raw.substr(head_end + 4);
  // The comparison is textual: Content-Length "12" against a 12-byte body.
  auto length = reply->headers.find("content-length");
  // A body cut short is no answer.
  if (!head && length != reply->headers.end() &&
      std::to_string(reply->body.size()) != length->second) {
    return false;
  }
  // The status is set only for a reply that parsed.
  reply->status = status;
  return true;
}

}  // namespace

// --- the service ---

Service::Service(long limit) {
  std::string pattern = "/tmp/qf_s3service_XXXXXX";
  // mkdtemp fills in the X's in place; on failure dir_ stays empty and no child is started.
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies dup2 makes on 0 and 1 do
  // not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> args = {QF_S3SERVICE, dir_};
  // The limit argument is given only when positive.
  if (limit > 0) args.push_back(std::to_string(limit));
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
      0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With the child's ends closed here, the read below sees end of file if the child exits without
  // writing.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  // "port N" and nothing more.
  std::string line;
  char c;
  // Reads one byte at a time, at most 32, up to the newline; anything but "port N" leaves port_
  // unset.
  while (pid_ > 0 && line.size() < 32 && read(out[0], &c, 1) == 1 &&
         c != '\n') {
    line += c;
  }
  close(out[0]);
  // "port 8123" gives port_ 8123.
  if (line.compare(0, 5, "port ") == 0) port_ = std::atoi(line.c_str() + 5);
}

Service::~Service() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

int Service::Stop() {
  if (stdin_ >= 0) {
    close(stdin_);
    stdin_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    // Waits through interrupted calls; a second Stop finds pid_ at -1 and returns the saved
    // status.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    port_ = 0;
    // A child ended by a signal gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

std::string Service::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::optional<std::string> Service::Object(const std::string &bucket,
                                           const std::string &key) const {
  // Reads the file directly, not through HTTP; a missing object gives nullopt.
  std::ifstream in(dir_ + "/" + bucket + "/" + key, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Service::FailNext(const std::string &method, int n) {
  // Posts to the service's control path; the reply is ignored.
  Request(port_, "POST", "/-/fail/" + method + "/" + std::to_string(n));
}

std::vector<std::string> Service::Log() {
  std::vector<std::string> out;
  // The body of the control path's log, split into lines.
  std::istringstream lines(Request(port_, "GET", "/-/log").body);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// --- requests ---

Reply Request(int port, const std::string &method, const std::string &target,
              const std::string &body) {
  Reply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  // These bound each send and receive, so a silent service cannot block a test forever.
  const timeval limit{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string raw;
  // A port of 0 or less skips the exchange; the empty raw text then fails ParseReply.
  if (port > 0 &&
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
      plainhttp::SendAll(
          fd, method + " " + target +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body)) {
    char chunk[16384];
    // Because the request asks to close the connection, the answer ends when the peer closes; an
    // error or timeout also ends the loop, and a cut-short answer then fails ParseReply.
    for (;;) {
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      raw.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  // Any unparsable answer gives a default Reply.
  if (!ParseReply(raw, method == "HEAD", &reply)) reply = Reply();
  return reply;
}

std::string Encode(const std::string &target) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : target) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Letters, digits, "-._~" and also '/' and ',' pass as they are, so bucket and key keep their
    // path segments; a space becomes "%20".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == '/' || c == ',') {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// --- the client ---

HttpClient::HttpClient(const S3Settings &settings)
    : url_(settings.url.Text(), settings.url.Length()),
      bucket_(settings.bucket.Text(), settings.bucket.Length()) {
  const std::string prefix = "http://127.0.0.1:";
  if (url_.compare(0, prefix.size(), prefix) != 0) return;
  char *end = nullptr;
  // strtol with no digits gives 0, which the range check refuses.
  const long port = std::strtol(url_.c_str() + prefix.size(), &end, 10);
  if ((*end == '\0' || std::string(end) == "/") && port > 0 && port < 65536) {
    port_ = static_cast<int>(port);
  }
}

bool HttpClient::Send(const char *method, const StrPtr &key,
                      const std::string &body, int ok, int ok2, Reply *reply,
                      int *retries, Error *e) {
  *retries = 0;
  if (port_ == 0) {
    e->AddMessage(kNoService).AddArgText(url_.c_str());
    return false;
  }
  const std::string target =
      Encode("/" + bucket_ + "/" + std::string(key.Text(), key.Length()));
  // A 503 is sent again up to kRetries times, so at most four requests; retries counts the extra
  // ones.
  for (;;) {
    *reply = Request(port_, method, target, body);
    if (reply->status != 503 || *retries == kRetries) break;
    ++*retries;
  }
  // ok2 lets a second status count as success, as 204 for DELETE.
  if (reply->status == ok || reply->status == ok2) return true;
  e->AddMessage(kServiceRefused)
      .AddArgText(method)
      .AddArg(key)
      .AddArgText(reply->status < 0 ? "nothing"
                                    : std::to_string(reply->status).c_str());
  return false;
}

bool HttpClient::Upload(const StrPtr &key, FileSys *file, Error *e) {
  // Reset before reading the file, so a read failure reports no retries.
  upload_retries_ = 0;
  StrBuf bytes;
  // The whole file is read into memory for one request body.
  file->ReadRest(&bytes, e);
  if (e->Failed()) return false;
  Reply reply;
  return Send("PUT", key, std::string(bytes.Text(), bytes.Length()), 200, 200,
              &reply, &upload_retries_, e);
}

bool HttpClient::Download(const StrPtr &key, FileSys *file, Error *e) {
  Reply reply;
  int retries;
  if (!Send("GET", key, "", 200, 200, &reply, &retries, e)) return false;
  file->Write(reply.body.data(), static_cast<int64_t>(reply.body.size()), e);
  return !e->Failed();
}

bool HttpClient::Stat(const StrPtr &key, StrBufDict *headers, Error *e) {
  Reply reply;
  int retries;
  if (!Send("HEAD", key, "", 200, 200, &reply, &retries, e)) return false;
  // Only these two headers are copied; any missing one is left out.
  for (const char *name : {"content-length", "last-modified"}) {
    auto it = reply.headers.find(name);
    if (it != reply.headers.end()) {
      headers->Store(StrPtr(name), StrPtr(it->second.c_str()));
    }
  }
  return true;
}

bool HttpClient::Delete(const StrPtr &key, Error *e) {
  Reply reply;
  int retries;
  return Send("DELETE", key, "", 200, 204, &reply, &retries, e);
}

// The caller owns the returned client.
S3Client *NewHttpClient(const S3Settings &settings) {
  return new HttpClient(settings);
}

}  // namespace s3kit
