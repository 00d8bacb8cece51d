// The whole-merge workload: the quillfuse program itself, run as a child on
// two server roots of N revisions each, against the engine's own merge of
// two half tables.
//
// Roots (made untimed through our engine, table files written directly):
// the revisions spread evenly over the changelists (ten revisions each
// unless a count of changelists is given); changelist c of the left root is
// dated 2c and of the right root 2c + 1, so that a merge interleaves them
// (left c becomes 2c - 1, right c becomes 2c); depot paths are the
// workload's, under "//depot/l/" on the left and "//depot/r/" on the right,
// each revision with an archive of its own. Each root has "db.rev",
// "db.change" and the counters "change" and "upgrade".
//
// The run is the whole program: the table merge, the re-run upgrade steps
// and the summary changelist with its map file. As every engine of the
// benchmark, it runs without syncs ("dbopen.nofsync=1" through a settings
// file named by ZQENVIRO).
//
// Thread rules: the benchmark's one thread.
#ifndef QF_BENCH_WHOLEMERGE_H_
#define QF_BENCH_WHOLEMERGE_H_

#include <cstdint>
#include <string>

struct WholeMergeResult {
  double seconds = 0;       // the best run
  uint64_t output_rows = 0;  // rows of the output's revision and change
                             // tables, the summary's included
  uint64_t peak_kib = 0;     // the program's largest peak resident size
  std::string failure;       // empty when every run ended well and checked
};

// Makes the two roots of rows revisions over changes changelists (0: one
// per ten revisions) under dir, runs `quillfuse -y -t merge -v 0` repeat
// times into fresh output roots and checks that every row arrived where the
// merge puts it, and the summary changelist.
WholeMergeResult RunWholeMerge(uint64_t rows, uint64_t changes, int repeat,
                               const std::string &dir);

#endif  // QF_BENCH_WHOLEMERGE_H_
