/*
 * Implements the fuzz helpers. Input reads forward and clamps every read to the bytes left. The
 * scratch directory is made on the first call, its path is kept for the whole process, and a
 * handler registered at exit removes it. Running raises a flag that an exit handler checks,
 * turning an exit during an input into an abort. The tunable setters apply their settings on their
 * first call only.
 */
#include "fuzz/fuzzkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"

namespace fuzzkit {

std::string Input::Take(size_t n) {
  // Clamping keeps a read past the end to a short or empty string instead of going beyond size_.
  if (n > Left()) n = Left();
  std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
  pos_ += n;
  return s;
}

std::string Input::Until(char separator) {
  // memchr runs only while bytes remain, so at the end Until falls through to Rest and returns
  // empty.
  const void *at =
      pos_ < size_ ? std::memchr(data_ + pos_, separator, Left()) : nullptr;
  if (!at) return Rest();
  const size_t n = static_cast<const uint8_t *>(at) - (data_ + pos_);
  std::string s = Take(n);
  // Skips the separator itself: "ab,cd" gives "ab" and leaves pos_ at 'c'.
  ++pos_;
  return s;
}

namespace {

// Directories only one level deep are made by the targets.
void RemoveTree(const std::string &dir, bool keep_top) {
  DIR *d = opendir(dir.c_str());
  if (d) {
    while (dirent *ent = readdir(d)) {
      const std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      // lstat does not follow links, so a link to a directory is unlinked and its target is left
      // alone.
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(path, false);
      } else {
        unlink(path.c_str());
      }
    }
    closedir(d);
  }
  if (!keep_top) rmdir(dir.c_str());
}

// Set once by ScratchDir and never freed, so RemoveScratch can still read it at exit.
std::string *scratch = nullptr;

void RemoveScratch() {
  if (scratch) RemoveTree(*scratch, false);
}

}  // namespace

const std::string &ScratchDir() {
  if (!scratch) {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/qf-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("fuzz scratch directory");
      std::abort();
    }
    // The targets change directory into roots; a relative TMPDIR would move.
    char *real = realpath(templ.c_str(), nullptr);
    scratch = new std::string(real ? real : templ);
    std::free(real);
    std::atexit(RemoveScratch);
  }
  return *scratch;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A short write or a failed close gives false, and a partial file may remain.
  return close(fd) == 0 && done == bytes.size();
}

void ClearDir(const std::string &dir) { RemoveTree(dir, true); }

void QuickTableFiles() {
  // The static's initializer applies the settings on the first call only, and the comma expression
  // yields the bool.
  static const bool set =
      (TunableTable::SetFromText(StrPtr("dbopen.nofsync=1,dbopen.retry=1,"
                                        "dbopen.mismatch.delay=10")),
       true);
  (void)set;
}

void SmallNetBuffers() {
  static const bool set =
      (TunableTable::SetFromText(StrPtr("net.bufsize=4096,net.rcvbufsize=512")),
       true);
  (void)set;
}

namespace {

bool running = false;

void ExitInsideTarget() {
  if (!running) return;
  std::fprintf(stderr, "the process exited inside the fuzz target\n");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// Registered after libFuzzer's own exit handler, so it runs first.
Running::Running() {
  // Being static, the handler is registered once, however many Running objects are made.
  static const bool registered = std::atexit(ExitInsideTarget) == 0;
  (void)registered;
  running = true;
}

Running::~Running() { running = false; }

void Fail(const char *target, const std::string &what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

}  // namespace fuzzkit
