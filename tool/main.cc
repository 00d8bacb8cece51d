// The quillfuse program: merges the metadata databases of two servers.
#include "foundation/envirofile.h"
#include "foundation/reporterlogfile.h"
#include "platform/signals.h"
#include "tool/entrypoint.h"
#include "tool/mergelauncher.h"

namespace {

// Ahead of every other static initialiser (the schema's ranks begin at
// 2000): memory that runs out while they build the tables' layouts is
// reported as in a run.
struct StartUp {
  StartUp() { EntryPoint::StartUp(); }
};
[[gnu::init_priority(1000)]] StartUp g_start_up;

}  // namespace

int main(int argc, char **argv) {
  // A reader that goes away (quillfuse ... | head) must not end a merge
  // half-written; writes then fail and are reported instead.
  platform::IgnoreBrokenPipe();
  // Nor a file-size limit (ulimit -f): the write past it fails with EFBIG and
  // is reported as a full disk is.
  platform::IgnoreFileSizeLimit();
  // The file layer backs the reporter's log-file target and the enviro file;
  // both must be in place before the first report or settings look-up.
  InstallReporterLogFile();
  InstallEnviroFileReader();
  return EntryPoint::Main(argc, argv, ProgramMergeLauncher());
}
