// qf-s3service: a stand-in object service for the object-store tests.
//
//   qf-s3service DIR [LIMIT]
//
// Listens on 127.0.0.1 with a port of the system's choice, prints "port N"
// and serves plain HTTP/1.1, one request per connection:
//   PUT /BUCKET/KEY      stores the body                          200
//   GET /BUCKET/KEY      the object                               200, 404
//   HEAD /BUCKET/KEY     its Content-Length and Last-Modified     200, 404
//   DELETE /BUCKET/KEY   removes it                               204, 404
//   POST /-/fail/METHOD/N  the next N requests of METHOD answer 503
//   GET /-/log           the requests served, "METHOD TARGET STATUS" a line
//                        (control requests left out)
// Objects live in DIR as DIR/BUCKET/KEY. The path is percent-decoded, and a
// segment that is empty, "." or "..", or holds a NUL byte is refused (400);
// so is a path that resolves outside DIR through a symbolic link (403).
//
// It ends, with status 0, when its standard input closes, after a minute,
// or after LIMIT requests (10,000 by default): a test that goes wrong still
// ends it. Status 1 on bad arguments or a failed listen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/plainhttp.h"

namespace {

constexpr int kLifetimeMs = 60000;
constexpr long kDefaultLimit = 10000;
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;

using Clock = std::chrono::steady_clock;
Clock::time_point deadline;

int MsLeft() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is readable; false when the service's time is up.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, MsLeft())) < 0 && errno == EINTR) {
  }
  return n > 0;
}

struct Request {
  std::string method;
  std::string target;
  std::string body;
};

// Reads one request; false when the partner sent none that can be parsed.
bool ReadRequest(int fd, Request *r) {
  std::string in;
  size_t head_end;
  char chunk[16384];
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxHead || !Readable(fd)) return false;
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in.append(chunk, static_cast<size_t>(n));
  }
  const size_t line_end = in.find("\r\n");
  const std::string line = in.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  r->method = line.substr(0, sp1);
  r->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  for (size_t at = line_end + 2; at < head_end;) {
    const size_t end = in.find("\r\n", at);
    const std::string header = in.substr(at, end - at);
    at = end + 2;
    const size_t colon = header.find(':');
    if (colon == std::string::npos ||
        plainhttp::Lower(header.substr(0, colon)) != "content-length") {
      continue;
    }
    char *stop = nullptr;
    const unsigned long long v =
        std::strtoull(header.c_str() + colon + 1, &stop, 10);
    if (*stop != '\0' || v > kMaxBody) return false;
    length = static_cast<size_t>(v);
  }
  r->body = in.substr(head_end + 4);
  while (r->body.size() < length) {
    if (!Readable(fd)) return false;
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    r->body.append(chunk, static_cast<size_t>(n));
  }
  r->body.resize(length);
  return true;
}

struct Reply {
  explicit Reply(int s = 200, std::string b = "")
      : status(s), body(std::move(b)) {}
  int status;
  std::string body;
  long long length = -1;  // Content-Length when it is not the body's (HEAD)
  std::string last_modified;
};

const char *Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

void SendReply(int fd, const Reply &reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    Reason(reply.status) + "\r\n";
  const long long length = reply.length >= 0
                               ? reply.length
                               : static_cast<long long>(reply.body.size());
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!reply.last_modified.empty()) {
    out += "Last-Modified: " + reply.last_modified + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  out += reply.body;
  plainhttp::SendAll(fd, out);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded "BUCKET/KEY" of target, or false when it is refused.
bool ObjectName(const std::string &target, std::string *name) {
  if (target.empty() || target[0] != '/') return false;
  std::string decoded;
  for (size_t i = 1; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded += target[i];
      continue;
    }
    const int hi = i + 2 < target.size() ? HexDigit(target[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(target[i + 2]) : -1;
    if (lo < 0) return false;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  int segments = 0;
  for (size_t at = 0; at <= decoded.size(); ++segments) {
    size_t end = decoded.find('/', at);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(at, end - at);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\0') != std::string::npos) {
      return false;
    }
    at = end + 1;
  }
  if (segments < 2) return false;  // a bucket and a key
  *name = decoded;
  return true;
}

// Where the directory above path lies: kInside root, kOutside (through a
// link), or kAbsent.
enum Where { kAbsent, kOutside, kInside };
Where ParentWhere(const std::string &root, const std::string &path) {
  const std::string parent = path.substr(0, path.rfind('/'));
  char real[PATH_MAX];
  if (!realpath(parent.c_str(), real)) return kAbsent;
  const std::string r = real;
  return r == root || r.compare(0, root.size() + 1, root + "/") == 0 ? kInside
                                                                     : kOutside;
}

// Makes the directories above path inside root; false when one cannot be
// made or is not a plain directory.
bool MakeParents(const std::string &root, const std::string &path) {
  for (size_t at = root.size() + 1;
       (at = path.find('/', at)) != std::string::npos; ++at) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::string HttpDate(time_t t) {
  struct tm fields;
  gmtime_r(&t, &fields);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &fields);
  return text;
}

class Service {
 public:
  explicit Service(std::string root) : root_(std::move(root)) {}

  void Serve(int fd) {
    Request r;
    if (!ReadRequest(fd, &r)) {
      SendReply(fd, Reply{400});
      return;
    }
    if (r.target.rfind("/-/", 0) == 0) {
      SendReply(fd, Control(r));
      return;
    }
    Reply reply;
    int &failing = fail_[r.method];
    if (failing > 0) {
      --failing;
      reply.status = 503;
    } else {
      reply = Object(r);
    }
    log_ +=
        r.method + " " + r.target + " " + std::to_string(reply.status) + "\n";
    SendReply(fd, reply);
  }

 private:
  Reply Control(const Request &r) {
    if (r.method == "GET" && r.target == "/-/log") return Reply{200, log_};
    const std::string prefix = "/-/fail/";
    const size_t slash = r.target.find('/', prefix.size());
    if (r.method != "POST" || r.target.rfind(prefix, 0) != 0 ||
        slash == std::string::npos) {
      return Reply{400};
    }
    const int count = std::atoi(r.target.c_str() + slash + 1);
    fail_[r.target.substr(prefix.size(), slash - prefix.size())] = count;
    return Reply{200};
  }

  Reply Object(const Request &r) {
    std::string name;
    if (!ObjectName(r.target, &name)) return Reply{400};
    const std::string path = root_ + "/" + name;
    if (r.method == "PUT") return Put(path, r.body);
    if (r.method != "GET" && r.method != "HEAD" && r.method != "DELETE") {
      return Reply{405};
    }
    const Where where = ParentWhere(root_, path);
    if (where == kOutside) return Reply{403};
    struct stat st;
    if (where == kAbsent || lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      return Reply{404};
    }
    if (r.method == "DELETE") {
      return Reply{unlink(path.c_str()) == 0 ? 204 : 500};
    }
    Reply reply;
    reply.last_modified = HttpDate(st.st_mtime);
    if (r.method == "HEAD") {
      reply.length = st.st_size;
      return reply;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Reply{500};
    char chunk[16384];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
      reply.body.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0 ? reply : Reply{500};
  }

  // Writes beside the object and renames, so a reader never sees half of it.
  Reply Put(const std::string &path, const std::string &body) {
    // The parents are checked one by one as they are made: a link among
    // them is refused before anything is written through it.
    if (!MakeParents(root_, path) || ParentWhere(root_, path) != kInside) {
      return Reply{403};
    }
    std::string temp = root_ + "/.incoming-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return Reply{500};
    const bool written = write(fd, body.data(), body.size()) ==
                         static_cast<ssize_t>(body.size());
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
      unlink(temp.c_str());
      return Reply{409};
    }
    return Reply{200};
  }

  std::string root_;
  std::map<std::string, int> fail_;
  std::string log_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qf-s3service DIR [LIMIT]\n");
    return 1;
  }
  char root[PATH_MAX];
  if (!realpath(argv[1], root)) {
    std::perror(argv[1]);
    return 1;
  }
  const long limit = argc == 3 ? std::atol(argv[2]) : kDefaultLimit;
  signal(SIGPIPE, SIG_IGN);
  deadline = Clock::now() + std::chrono::milliseconds(kLifetimeMs);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), n) ||
      listen(listener, 16) ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n)) {
    std::perror("qf-s3service: listen");
    return 1;
  }
  std::printf("port %d\n", ntohs(a.sin_port));
  std::fflush(stdout);

  Service service(root);
  for (long served = 0; served < limit;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {0, POLLIN, 0}};
    const int ready = poll(p, 2, MsLeft());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the minute is up
    if (p[1].revents) {
      char drain[256];
      if (read(0, drain, sizeof(drain)) <= 0) break;  // the test is done
    }
    if (p[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      service.Serve(fd);
      close(fd);
      ++served;
    }
  }
  close(listener);
  return 0;
}
