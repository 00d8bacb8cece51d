// The line a finished run ends with: "Merge details saved to change N".
//
// The summary changelist makes it, but the run prints it only once its
// output root is whole (every table written back, every file synced and
// the root sealed), so that a run that fails, or is stopped, while its
// output is written out never ends with the line of one that finished.
//
// Thread rules: the run's thread.
#ifndef QF_TOOL_CLOSINGLINE_H_
#define QF_TOOL_CLOSINGLINE_H_

#include <cstdio>

#include "foundation/strbuf.h"

class ClosingLine {
 public:
  // The line, its line feed included; an empty one says nothing.
  void Set(const StrPtr &line) { line_.Set(line); }
  // Prints it on standard output, once.
  void Print() {
    if (line_.IsEmpty()) return;
    std::fwrite(line_.Text(), 1, line_.Length(), stdout);
    std::fflush(stdout);
    line_.Clear();
  }

 private:
  StrBuf line_;
};

#endif  // QF_TOOL_CLOSINGLINE_H_
