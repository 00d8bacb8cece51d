// The upgrade runner of the program: the steps run on the output root's own
// database root, through the server's upgrade runner, with an environment
// and server locks made for the two steps and destroyed after them.
//
// The steps' table lockers belong to the same table set as the output
// root's locker, which holds every table for the whole run: they share its
// locks instead of waiting for them.
#include <memory>

#include "upgrade/buildstorage.h"
#include "upgrade/upgraderunner.h"
#include "tool/merger.h"
#include "tool/mergeroot.h"

namespace {

class ServerStepRunner : public MergeUpgradeRunner {
 public:
  void Begin(Merger *merger, Error *) override {
    env_ = std::make_unique<ServerEnvironment>();
    env_->unicode = merger->unicode;
    for (int64_t &limit : env_->free_space_min) limit = 40;
    locks_ = std::make_unique<ServerLocks>(env_.get());
  }

  void RunStep(Merger *merger, const char *step, Error *e) override {
    MergeRoot *output = merger->Root(Merger::kOutputRoot);
    output->Database()->RunUpgrade(env_.get(), locks_.get(), StrPtr(step), e);
    // The storage step makes its problem log only when it has problems to
    // log: then it is one of the run's files, shared and checked at the end
    // as the others are.
    if (!e->Failed()) {
      output->WroteIfMade(StrPtr(StorageErrorLog::kFileName), e);
    }
  }

  void End(Merger *) override {
    locks_.reset();
    env_.reset();
  }

 private:
  std::unique_ptr<ServerEnvironment> env_;
  std::unique_ptr<ServerLocks> locks_;
};

}  // namespace

MergeUpgradeRunner &ServerUpgradeRunner() {
  static ServerStepRunner runner;
  return runner;
}
