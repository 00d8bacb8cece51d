// The quillfuse program from its command line to the hand-over to the merge.
//
// EntryPoint::Main decides every way the process ends before the merge:
//   -V             the version banner, status 0 (before -h)
//   -h             the usage text and a line feed, status 0
//   parser fault   its reason, then the usage, through the error reporter
//                  (echoed on standard error), status 1
//   roots != 3, or no -t
//                  "Invalid command line syntax.\n\n" on standard error, the
//                  usage through the reporter, status 1
//   a bad value of -c -j -u -s -S -t
//                  the usage through the reporter, status 1
//   a bad number of -o -v -C
//                  its message and the usage through the reporter, status 1
//   no interrupt watcher (its thread could not start)
//                  the reason through the reporter, status -1, before the
//                  terms and before anything is written
//   terms declined "Exiting ...\n", status 0
//   no answer      TermsPrompt::kNoAnswerText on standard error, status 1
// A current folder that cannot be named (removed from elsewhere) refuses a
// relative root, named as typed, through the reporter (status -1); absolute
// roots go on, as the roots come back to the start folder by a descriptor.
// Then the merge launcher runs; its failure ends the process through the
// reporter's fail-and-exit (status -1), success returns 0.
//
// The error reporter (tag "quillfuse") writes to standard output; standard
// output is unbuffered from the hand-over on, so progress and reports keep
// their order. -C sets the process-wide case mode before any table opens.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_ENTRYPOINT_H_
#define QF_TOOL_ENTRYPOINT_H_

#include "foundation/versioninfo.h"
#include "tool/mergelauncher.h"

// The program's version record: build identifier, build date and terms.
extern const VersionInfo kQuillfuseVersion;

class EntryPoint {
 public:
  // argv[0] is the program's name. Returns the exit status, or ends the
  // process itself with status -1.
  static int Main(int argc, char **argv, MergeLauncher &launcher);
  // For the program's start-up code, which runs before every other static
  // initialiser (the tables' layouts are built by static initialisers, and
  // memory may run out there already): the reporter's tag and target as
  // Main sets them, the report of memory that runs out made ready without
  // allocating, and the memory end installed.
  static void StartUp();
};

#endif  // QF_TOOL_ENTRYPOINT_H_
