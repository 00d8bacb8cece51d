/*
 * Checks the order in which ServerEnvironment picks the RPC trust file it hands to a
 * ServerTrustCheck: the configured trust_file first, then the ZQTRUST environment variable, then
 * zqtrust.txt in HOME. RecordingCheck keeps the path it was asked to check, and EnvGuard restores
 * the three variables it names after the test.
 */
#include "server/servertrust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "server/serverenvironment.h"
#include "tests/support/testkit.h"

namespace {

// Records the trust file it was asked to check against.
class RecordingCheck : public ServerTrustCheck {
 public:
  // Only the path is kept; the error is left untouched.
  void CheckServerTrust(Error *, const StrPtr &trust_file) override {
    path = StrBuf(trust_file).Text();
  }
  std::string path;
};

TEST(ServerTrustTest, TheConfiguredFileElseZqtrustElseThePerUserFile) {
  // HOME is fixed for every case; USERPROFILE is guarded too, though only HOME is set here.
  testkit::EnvGuard env({"ZQTRUST", "HOME", "USERPROFILE"});
  setenv("HOME", "/home/svc", 1);
  struct Case {
    const char *configured;
    const char *zqtrust;
    const char *want;
  };
  const Case kCases[] = {
      {"/etc/qf/trust.txt", "/srv/trust", "/etc/qf/trust.txt"},
      {"", "/srv/trust", "/srv/trust"},
      {"", nullptr, "/home/svc/zqtrust.txt"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.want);
    // A null ZQTRUST means the variable is unset, so the per-user file under HOME is taken.
    if (c.zqtrust) {
      setenv("ZQTRUST", c.zqtrust, 1);
    } else {
      unsetenv("ZQTRUST");
    }
    ServerEnvironment server;
    server.trust_file = c.configured;
    RecordingCheck check;
    Error e;
    server.SetRpcTrustFile(&check, &e);
    EXPECT_EQ(c.want, check.path);
  }
}

}  // namespace
