#include "tool/mergelauncher.h"

#include "tool/msgquillfuse.h"

namespace {

class UnavailableMergeLauncher : public MergeLauncher {
 public:
  void Launch(const MergeSettings &, Error *e) override {
    e->AddMessage(MsgQuillfuse::kMergeNotAvailable);
  }
};

}  // namespace

MergeLauncher &ProgramMergeLauncher() {
  static UnavailableMergeLauncher launcher;
  return launcher;
}
