// Helpers of the diff tests: files of given bytes, sequences over them, a
// runner pass from two texts to a script, a child command's output, and an
// applier of edit scripts.
#ifndef QF_TESTS_LIBRARIAN_DIFFKIT_H_
#define QF_TESTS_LIBRARIAN_DIFFKIT_H_

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/diffoptions.h"
#include "librarian/diffrunner.h"
#include "librarian/sequence.h"
#include "tests/support/testkit.h"

extern "C" char **environ;

namespace diffkit {

inline void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Whether a program is on the search path.
inline bool HaveTool(const char *name) {
  std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Standard output of a shell command made of the tests' own paths.
inline std::string Capture(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
    out.append(chunk, got);
  }
  pclose(pipe);
  return out;
}

// Standard output of a program on the search path, run without a shell.
inline std::string RunTool(std::vector<std::string> args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t got;
  while (rc == 0 && (got = read(pipe_fds[0], chunk, sizeof(chunk))) > 0) {
    out.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

// A sequence over a file of the given bytes; keeps the file object alive.
struct SequenceOf {
  SequenceOf(const std::string &path, const std::string &bytes, int mode,
             FileTypeCode type = kFileTypeBinary) {
    WriteBytes(path, bytes);
    file = testkit::MakeFile(path, type);
    options.Parse("");
    options.mode = mode;
    sequence = std::make_unique<Sequence>(file.get(), &options, &error);
  }
  // Token i's bytes, read back from the file.
  std::string Token(const std::string &bytes, int i) const {
    return bytes.substr(sequence->Offset(i),
                        sequence->Offset(i + 1) - sequence->Offset(i));
  }

  std::unique_ptr<FileSys> file;
  DiffOptions options;
  Error error;
  std::unique_ptr<Sequence> sequence;
};

struct DiffResult {
  std::string script;
  int count = -1;
  std::string error;
};

// Runs Setup, OpenOutput, WriteRcsScript and Close on two texts in dir.
inline DiffResult RunDiff(const std::string &dir, const std::string &a,
                          const std::string &b, int fast = 0) {
  const std::string pa = dir + "/a", pb = dir + "/b", ps = dir + "/script";
  WriteBytes(pa, a);
  WriteBytes(pb, b);
  auto fa = testkit::MakeFile(pa, kFileTypeBinary);
  auto fb = testkit::MakeFile(pb, kFileTypeBinary);
  DiffOptions options;
  options.Parse("");
  DiffResult result;
  Error e;
  {
    DiffRunner runner;
    runner.SetFast(fast);
    runner.Setup(fa.get(), fb.get(), &options, &e);
    if (!e.Failed()) runner.OpenOutput(StrPtr(ps.c_str()), &e);
    if (!e.Failed()) runner.WriteRcsScript();
    result.count = runner.CommandCount();
    runner.Close(&e);
  }
  result.error = testkit::Text(e);
  result.script = ReadBytes(ps);
  return result;
}

// Splits text into lines, each with its LF (a last line may lack one).
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Applies an edit script (command lines ending in eol) to text; adds a
// test failure and returns "" for a malformed script. *deleted and *added
// (when given) count the lines.
inline std::string Apply(const std::string &text, const std::string &script,
                         const std::string &eol, long *deleted = nullptr,
                         long *added = nullptr) {
  std::vector<std::string> in = Lines(text);
  std::vector<std::string> out;
  long next = 0;  // lines of in already passed to out (or deleted)
  size_t at = 0;
  long del = 0, add = 0;
  while (at < script.size()) {
    size_t end = script.find(eol, at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "command without its line end at " << at;
      return "";
    }
    const std::string head = script.substr(at, end - at);
    at = end + eol.size();
    char letter = 0;
    long line = 0, count = 0;
    if (std::sscanf(head.c_str(), "%c%ld %ld", &letter, &line, &count) != 3) {
      ADD_FAILURE() << "bad command " << head;
      return "";
    }
    if (letter == 'd') {
      while (next < line - 1) out.push_back(in[next++]);
      next += count;
      del += count;
    } else if (letter == 'a') {
      while (next < line) out.push_back(in[next++]);
      for (long i = 0; i < count; ++i) {
        size_t stop = script.find('\n', at);
        stop = stop == std::string::npos ? script.size() : stop + 1;
        out.push_back(script.substr(at, stop - at));
        at = stop;
      }
      add += count;
    } else {
      ADD_FAILURE() << "bad command " << head;
      return "";
    }
    if (next > static_cast<long>(in.size())) {
      ADD_FAILURE() << "command past the end: " << head;
      return "";
    }
  }
  while (next < static_cast<long>(in.size())) out.push_back(in[next++]);
  if (deleted) *deleted = del;
  if (added) *added = add;
  std::string joined;
  for (const std::string &l : out) joined += l;
  return joined;
}

// GNU diff's "-n" script with its command lines ending in CR LF instead of
// LF; the added text is kept as it is.
inline std::string CommandsToCrLf(const std::string &script) {
  std::string out;
  size_t at = 0;
  while (at < script.size()) {
    size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    const std::string head = script.substr(at, end - at);
    out += head + "\r\n";
    at = end + 1;
    char letter = 0;
    long line = 0, count = 0;
    if (std::sscanf(head.c_str(), "%c%ld %ld", &letter, &line, &count) == 3 &&
        letter == 'a') {
      for (long i = 0; i < count && at < script.size(); ++i) {
        size_t stop = script.find('\n', at);
        stop = stop == std::string::npos ? script.size() : stop + 1;
        out += script.substr(at, stop - at);
        at = stop;
      }
    }
  }
  return out;
}

}  // namespace diffkit

#endif  // QF_TESTS_LIBRARIAN_DIFFKIT_H_
