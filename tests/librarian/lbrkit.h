// Helpers of the librarian tests: librarians made by the factory, a whole
// revision written or read back, the files under the current directory,
// and external tools run without a shell.
#ifndef QF_TESTS_LIBRARIAN_LBRKIT_H_
#define QF_TESTS_LIBRARIAN_LBRKIT_H_

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "librarian/lbr.h"
#include "server/serverenvironment.h"
#include "tests/librarian/diffkit.h"
#include "tests/support/testkit.h"

namespace lbrkit {

// A librarian from the factory for the archive file (its unmapped name is
// "//" followed by it).
inline std::unique_ptr<Lbr> Make(ServerEnvironment *env, int type,
                                 const std::string &file, const std::string &rev,
                                 Error *e, const StrPtr *settings = nullptr) {
  const std::string unmapped = "//" + file;
  return std::unique_ptr<Lbr>(
      Lbr::CreateForType(type, StrPtr(unmapped.c_str()), StrPtr(file.c_str()),
                         StrPtr(rev.c_str()), env, settings, e));
}

// Open for writing, the pieces, Close and Checkin; "" or the error text.
inline std::string WriteRevision(Lbr *lbr,
                                 const std::vector<std::string> &pieces) {
  Error e;
  lbr->Open(1, &e);
  for (const std::string &p : pieces) {
    if (e.Failed()) break;
    lbr->Write(p.data(), static_cast<int>(p.size()), &e);
  }
  if (!e.Failed()) lbr->Close(&e);
  if (!e.Failed()) lbr->Checkin(&e);
  return e.Failed() ? testkit::Text(e) : "";
}

// The revision's contents, or "ERROR: " and the messages.
inline std::string ReadRevision(Lbr *lbr, int chunk = 4096) {
  Error e;
  lbr->Open(0, &e);
  std::string out;
  std::string buf(static_cast<size_t>(chunk), '\0');
  while (!e.Failed()) {
    const int n = lbr->Read(buf.data(), chunk, &e);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  // A librarian that failed to open is not closed: some kinds refuse that.
  if (lbr->IsOpen()) lbr->Close(&e);
  return e.Failed() ? "ERROR: " + testkit::Text(e) : out;
}

// Every file under the current directory, relative and sorted.
inline std::vector<std::string> Files() {
  std::vector<std::string> out;
  for (const auto &entry :
       std::filesystem::recursive_directory_iterator(".")) {
    if (entry.is_regular_file()) {
      out.push_back(entry.path().lexically_relative(".").string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs a program on the search path without a shell; its exit status, or
// -1 when it could not run.
inline int RunStatus(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) !=
      0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Text of n bytes that compresses but not to nothing.
inline std::string SampleText(size_t n) {
  std::string out;
  uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245 + 12345;
    out += "line " + std::to_string(x >> 16) + " of the map\n";
  }
  out.resize(n);
  return out;
}

}  // namespace lbrkit

#endif  // QF_TESTS_LIBRARIAN_LBRKIT_H_
