// The quillfuse program: merges the metadata databases of two servers.
#include "platform/signals.h"
#include "tool/entrypoint.h"
#include "tool/mergelauncher.h"

int main(int argc, char **argv) {
  // A reader that goes away (quillfuse ... | head) must not end a merge
  // half-written; writes then fail and are reported instead.
  platform::IgnoreBrokenPipe();
  return EntryPoint::Main(argc, argv, ProgramMergeLauncher());
}
