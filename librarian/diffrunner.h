// Compares two files and writes their difference as an RCS edit script:
// the commands that turn the first file into the second, with the added
// text.
//
// Script format (what the archive code reads back):
//   "d<N> <M>" CR LF          delete M lines of the first file from line N
//                             (1-based)
//   "a<N> <M>" CR LF <text>   append the M lines of text that follow after
//                             line N of the first file
// A change is a "d" followed by an "a" at the same place; commands come in
// increasing order of position in the first file; the added text is copied
// byte for byte, a last line without LF included.
//
// Calls: Setup, OpenOutput, WriteRcsScript, CommandCount, Close.
//
// Ownership: the runner owns its two sequences, the search and a stream it
// opened; the files and options given to Setup are borrowed (the files are
// closed when the runner is destroyed).
#ifndef QF_LIBRARIAN_DIFFRUNNER_H_
#define QF_LIBRARIAN_DIFFRUNNER_H_

#include <cstdio>
#include <memory>

#include "foundation/strbuf.h"

class Error;
class FileSys;
class LcsSearch;
class Sequence;
struct DiffOptions;

class DiffRunner {
 public:
  DiffRunner();
  // Frees the search and the sequences and closes a stream it still owns,
  // without reporting.
  ~DiffRunner();
  DiffRunner(const DiffRunner &) = delete;
  DiffRunner &operator=(const DiffRunner &) = delete;

  // The search's fast flag (0 unless set; the archive code sets 1).
  void SetFast(int fast) { fast_ = fast; }

  // Reads file a, then file b, into sequences and runs the search; stops at
  // the first failure (an open or read error, memory), leaving *e set.
  void Setup(FileSys *a, FileSys *b, const DiffOptions *options, Error *e);
  // Opens path for binary writing ("write" and the path on failure). Under
  // a Unicode character set a path whose UTF-16 form passes 520 bytes is
  // refused as too long.
  void OpenOutput(const StrPtr &path, Error *e);
  // Writes the script to the open stream and counts its commands.
  void WriteRcsScript();
  // Flushes and closes an owned stream; a failure adds "write" and "diff"
  // unless *e already failed.
  void Close(Error *e);

  int CommandCount() const { return count_; }
  const LcsSearch *Search() const { return search_.get(); }

 private:
  std::unique_ptr<Sequence> a_;
  std::unique_ptr<Sequence> b_;
  std::unique_ptr<LcsSearch> search_;
  const DiffOptions *options_ = nullptr;
  FILE *out_ = nullptr;
  bool own_out_ = false;
  const char *terminator_ = "\r\n";
  int fast_ = 0;
  int count_ = 0;
};

#endif  // QF_LIBRARIAN_DIFFRUNNER_H_
