// A fixture for tests of the form code over a server root made by the root
// builder: it runs code with a data manager over the root while standing in
// it, and puts back what opening a root changes in the process (the current
// directory, the case mode and the flags of the table list).
#ifndef QF_TESTS_SERVER_SPECROOT_H_
#define QF_TESTS_SERVER_SPECROOT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbtabledesc.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"

class SpecRootTest : public testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    cwd_ = cwd;
    mode_ = CaseMode::Get();
    fixed_ = CaseMode::IsFixed();
    for (int i = 0; i < kDbTableCount; ++i) {
      flags_.push_back(GetDbTableList()[i].flags);
    }
  }
  void TearDown() override {
    EXPECT_EQ(0, chdir(cwd_.c_str()));
    for (int i = 0; i < kDbTableCount; ++i) {
      GetDbTableList()[i].flags = flags_[i];
    }
    CaseMode::Set(mode_);
    CaseMode::SetFixed(fixed_);
  }

  // Runs fn with a data manager over the root (its option bits set to
  // options), standing in the root.
  void InRoot(const std::function<void(DataManager *)> &fn,
              uint32_t options = 0) {
    ASSERT_EQ(0, chdir(root_->Dir().c_str()));
    {
      DataManager dm(GetDbTableList(), DbTableLockOrderPtr, 0, 0, nullptr);
      if (options) dm.SetOptions(options, StrPtr(), StrPtr());
      fn(&dm);
    }
    ASSERT_EQ(0, chdir(cwd_.c_str()));
  }

  std::string Dump() {
    std::string text;
    EXPECT_TRUE(root_->Dump(&text));
    return text;
  }

  void FreshRoot() { root_ = std::make_unique<RootBuilder>(); }

  std::unique_ptr<RootBuilder> root_ = std::make_unique<RootBuilder>();

 private:
  std::string cwd_;
  int mode_ = 0;
  bool fixed_ = false;
  std::vector<uint32_t> flags_;
};

#endif  // QF_TESTS_SERVER_SPECROOT_H_
