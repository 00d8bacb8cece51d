// The whole-merge workloads: the quillfuse program itself, run as a child on
// two server roots of N revisions each, against the engine's own merge of
// two half tables, in three ways:
//   merge   `-t merge`: every row of both roots is written (the plain
//           merge, which the other two are set beside);
//   o0      `-t offset -o 0`: every right changelist keeps its number and
//           meets the left one of that number, so every right changelist and
//           revision goes to the rejects journal;
//   force   `-t merge -f` over roots whose clients and labels have the same
//           names on both sides: the right ones are blasted, and with them
//           their have lists, label contents and pending changelists with
//           their shelved files.
//
// Roots (made untimed through our engine, table files written directly):
// the revisions spread evenly over the changelists (ten revisions each
// unless a count of changelists is given); changelist c of the left root is
// dated 2c and of the right root 2c + 1, so that a merge interleaves them
// (left c becomes 2c - 1, right c becomes 2c); depot paths are the
// workload's, under "//depot/l/" on the left and "//depot/r/" on the right,
// each revision with an archive of its own. Each root has "db.rev",
// "db.change" and the counters "change" and "upgrade". The roots of "force"
// share those roots' "db.rev" files (hard links: a merge never writes into
// its sources) and add, on each side, 100 clients with a have list of N/500
// head revisions each, 20 labels of N/100 head revisions each, and a
// pending changelist per client, dated after every submitted one, shelving
// N/10000 files (a "db.workingx" and a "db.revsh" row each).
//
// Each run is the whole program: the table merge, the re-run upgrade steps
// and the summary changelist with its map file. As every engine of the
// benchmark, it runs without syncs ("dbopen.nofsync=1" through a settings
// file named by ZQENVIRO). The ways take turns, run by run, so that drift
// of the machine spreads over all three.
//
// Thread rules: the benchmark's one thread.
#ifndef QF_BENCH_WHOLEMERGE_H_
#define QF_BENCH_WHOLEMERGE_H_

#include <cstdint>
#include <string>
#include <vector>

struct WholeMergeResult {
  std::string name;          // "merge", "o0", "force"
  std::string options;       // the program's options, for the report
  double seconds = 0;        // the best run
  uint64_t output_rows = 0;  // rows of the output's tables checked, the
                             // summary's included
  uint64_t rejected_rows = 0;  // rows of "rejects.jnl"
  uint64_t peak_kib = 0;       // the program's largest peak resident size
  std::string failure;         // empty when every run ended well and checked
};

// Makes the roots of rows revisions over changes changelists (0: one per
// ten revisions) under dir, runs each way repeat times into fresh output
// roots and checks every output: for "merge" that every row arrived where
// the merge puts it, and the summary changelist; for the other two the rows
// each table of the output and of "rejects.jnl" holds, and for "force" the
// force log's lines. The results come in the order above; a failure stops
// the runs.
std::vector<WholeMergeResult> RunWholeMerge(uint64_t rows, uint64_t changes,
                                            int repeat, const std::string &dir);

#endif  // QF_BENCH_WHOLEMERGE_H_
