// qf-scriptstore: the command behind script archives in the librarian tests.
//
//   qf-scriptstore DIR write   FILE REV [TIME]  stores standard input
//   qf-scriptstore DIR read    FILE REV [TIME]  prints the stored revision
//   qf-scriptstore DIR delete  FILE REV [TIME]  removes it
//   qf-scriptstore DIR modtime FILE REV [TIME]  sets its time when TIME is a
//                                               number, then prints it
//   qf-scriptstore DIR emit COUNT STATUS        prints COUNT bytes, exits STATUS
//
// A revision lives in DIR under the hex of FILE, "-" and the hex of REV, so
// any bytes of a name are fine. Every call appends its operation and its
// argument count to DIR/log ("write 5"), which shows how the words arrived.
// Exit status 0, 1 for a missing revision or a failed store, 2 for bad
// arguments.
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Hex(const char *text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
       *p; ++p) {
    out += kDigits[*p >> 4];
    out += kDigits[*p & 15];
  }
  return out;
}

bool Copy(FILE *from, FILE *to) {
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), from)) > 0) {
    if (std::fwrite(buffer, 1, n, to) != n) return false;
  }
  return !std::ferror(from);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) return 2;
  const std::string dir = argv[1];
  const std::string op = argv[2];
  if (FILE *log = std::fopen((dir + "/log").c_str(), "a")) {
    std::fprintf(log, "%s %d\n", op.c_str(), argc - 1);
    std::fclose(log);
  }
  if (op == "emit") {
    const long count = std::atol(argv[3]);
    for (long i = 0; i < count; ++i) std::putchar('a' + static_cast<int>(i % 26));
    return std::atoi(argv[4]);
  }
  const std::string path = dir + "/" + Hex(argv[3]) + "-" + Hex(argv[4]);
  if (op == "write") {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    const bool ok = Copy(stdin, out);
    return std::fclose(out) == 0 && ok ? 0 : 1;
  }
  if (op == "read") {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
      std::printf("no revision %s#%s\n", argv[3], argv[4]);
      return 1;
    }
    const bool ok = Copy(in, stdout);
    std::fclose(in);
    return ok ? 0 : 1;
  }
  if (op == "delete") return std::remove(path.c_str()) == 0 ? 0 : 1;
  if (op == "modtime") {
    if (argc > 5 && argv[5][0] >= '0' && argv[5][0] <= '9') {
      utimbuf times;
      times.actime = times.modtime = std::atoll(argv[5]);
      if (utime(path.c_str(), &times) != 0) return 1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 1;
    std::printf("%lld\n", static_cast<long long>(st.st_mtime));
    return 0;
  }
  return 2;
}
