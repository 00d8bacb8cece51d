#include "librarian/lbrs3.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/mangler.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "librarian/msgs3.h"
#include "librarian/s3settings.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/lbrkit.h"
#include "tests/support/testkit.h"

namespace {

using lbrkit::Files;
using lbrkit::ReadRevision;
using lbrkit::WriteRevision;
using testkit::Text;
using Strings = std::vector<std::string>;

std::string Scrambled(const std::string &plain, const std::string &key) {
  StrBuf out;
  Error e;
  Mangler().ScrambleText(StrPtr(plain.c_str()), StrPtr(key.c_str()), &out, &e);
  return testkit::Str(out);
}

// What a parse gives: "" or the message, then the credentials.
std::string Parse(const std::string &text, S3Settings *s) {
  Error e;
  s->Parse(StrPtr(text.c_str()), &e);
  return Text(e);
}

class S3SettingsTest : public testing::Test {
 protected:
  TunableSnapshot tunables_;
};

TEST_F(S3SettingsTest, ModesSourcesAndNames) {
  struct Case {
    const char *text;
    const char *error;  // "" when it parses
  };
  const Case kCases[] = {
      {"s3,bucket:b,region:r,accessKey:AK,secretKey:SK", ""},
      {"mode,bucket:b,region:r,accessKey:AK,secretKey:SK",
       "Invalid S3 mode 'mode'!"},
      {"s3fallback,bucket:b",
       "Only 1 authentication source may be provided (accessKey and "
       "secretKey, profile or role)!"},
      {"s3,profile:p,role:r",
       "Only 1 authentication source may be provided (accessKey and "
       "secretKey, profile or role)!"},
      {"s3,accessKey:a", "Both accessKey and secretKey must be set!"},
      {"s3,token:t,profile:p",
       "A token can only be provided when accessKey and secretKey are also "
       "set!"},
      {"s3,profile:p,colour:red", "Unknown parameter 'colour'!"},
      {"s3staggered,\"url:http://h:9000/x\",role:r", ""},
      {"s3,accessKeyX:ABC,secretKey:s", "Bad parameters passed to mangler!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    S3Settings s;
    EXPECT_EQ(c.error, Parse(c.text, &s));
  }
  S3Settings s;
  ASSERT_EQ("", Parse("s3fallback,\"url:http://h:9000/x\",role:r", &s));
  EXPECT_EQ(S3Settings::kFallback, s.mode);
  EXPECT_EQ("http://h:9000/x", testkit::Str(s.url));
}

TEST_F(S3SettingsTest, ScrambledCredentialsCountOnlyWithoutPlainOnes) {
  const std::string key =
      testkit::Str(TunableTable::TextValue(kTunLbrS3Scramblekey));
  ASSERT_EQ(16u, key.size());
  S3Settings s;
  ASSERT_EQ("",
            Parse("s3,accessKeyX:" + Scrambled("hidden-id", key) +
                      ",secretKeyX:" + Scrambled("a secret of 20 bytes", key) +
                      ",tokenX:" + Scrambled("tok", key),
                  &s));
  EXPECT_EQ("hidden-id", testkit::Str(s.access_key));
  EXPECT_EQ("a secret of 20 bytes", testkit::Str(s.secret_key));
  EXPECT_EQ("tok", testkit::Str(s.token));

  S3Settings both;
  ASSERT_EQ("", Parse("s3,accessKey:plain,accessKeyX:" +
                          Scrambled("hidden", key) + ",secretKey:s",
                      &both));
  EXPECT_EQ("plain", testkit::Str(both.access_key));

  TunableTable::SetFromText(StrPtr("lbr.s3.scramblekey=anotherkey"));
  S3Settings other;
  ASSERT_EQ("", Parse("s3,accessKeyX:" + Scrambled("id", "anotherkey") +
                          ",secretKey:s",
                      &other));
  EXPECT_EQ("id", testkit::Str(other.access_key));
}

TEST(LbrS3KeyTest, KeysStartAtTheDepotAndAreUtf8) {
  struct Case {
    const char *path;
    const char *unmapped;
    bool fold;
    bool unicode;
    const char *key;
  };
  const Case kCases[] = {
      {"C:\\root\\depot\\a.txt,v", "//depot/a.txt", false, true,
       "depot/a.txt,v"},
      {"/srv/root/Depot/A.txt,v", "//Depot/A.txt", true, true,
       "/srv/root/Depot/A.txt,v"},
      {"/srv/root/depot/a.txt,v", "//Depot/A.txt", true, true, "depot/a.txt,v"},
      {"depot/a.txt,d/1.1.gz", "//depot/a.txt", false, true,
       "depot/a.txt,d/1.1.gz"},
      {"/r/depot/caf\xE9,v", "//depot/caf\xE9", false, false,
       "depot/caf\xC3\xA9,v"},
      {"/r/depot/caf\xC3\xA9,v", "//depot/caf\xC3\xA9", false, true,
       "depot/caf\xC3\xA9,v"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    StrBuf key;
    LbrS3::NormalisePath(StrPtr(c.path), StrPtr(c.unmapped), c.fold, c.unicode,
                         &key);
    EXPECT_EQ(c.key, testkit::Str(key));
  }
}

// An object store in memory, for the wrapper's rules.
struct FakeStore {
  std::map<std::string, std::string> objects;
  Strings calls;
  int put_failures = 0;  // the next PUTs that need a retry each
};
FakeStore *store = nullptr;

class FakeClient : public S3Client {
 public:
  bool Upload(const StrPtr &key, FileSys *file, Error *e) override {
    retries_ = store->put_failures;
    store->put_failures = 0;
    StrBuf bytes;
    file->ReadRest(&bytes, e);
    store->calls.push_back("PUT " + testkit::Str(key));
    store->objects[testkit::Str(key)] = testkit::Str(bytes);
    return !e->Failed();
  }
  int UploadRetries() override { return retries_; }
  bool Download(const StrPtr &key, FileSys *file, Error *e) override {
    store->calls.push_back("GET " + testkit::Str(key));
    auto it = store->objects.find(testkit::Str(key));
    if (it == store->objects.end()) {
      e->AddMessage(MsgS3::kNoClient);
      return false;
    }
    file->Write(it->second.data(), static_cast<int64_t>(it->second.size()), e);
    return !e->Failed();
  }
  bool Stat(const StrPtr &key, StrBufDict *headers, Error *e) override {
    store->calls.push_back("HEAD " + testkit::Str(key));
    auto it = store->objects.find(testkit::Str(key));
    if (it == store->objects.end()) {
      e->AddMessage(MsgS3::kNoClient);
      return false;
    }
    headers->Store(StrPtr("content-length"),
                   StrPtr(std::to_string(it->second.size()).c_str()));
    headers->Store(StrPtr("last-modified"), StrPtr("1700000000"));
    return true;
  }
  bool Delete(const StrPtr &key, Error *) override {
    store->calls.push_back("DELETE " + testkit::Str(key));
    store->objects.erase(testkit::Str(key));
    return true;
  }

 private:
  int retries_ = 0;
};

S3Client *MakeFake(const S3Settings &) { return new FakeClient; }

class LbrS3Test : public testkit::TempDirTest {
 protected:
  LbrS3Test() : TempDirTest("lbrs3", kEnter) {}
  void SetUp() override {
    TempDirTest::SetUp();
    env_.server_locks_dir = "locks";
    TunableTable::SetFromText(StrPtr("lbr.rcs.locking=0"));
  }
  void TearDown() override {
    SetS3ClientFactory(nullptr);
    store = nullptr;
    TempDirTest::TearDown();
  }

  std::unique_ptr<Lbr> Make(int type, const std::string &rev,
                            const char *settings) {
    Error e;
    const StrPtr s(settings);
    auto lbr = lbrkit::Make(&env_, type, "depot/a.txt", rev, &e, &s);
    EXPECT_TRUE(lbr) << Text(e);
    return lbr;
  }
  // The files under the directory, lock files left out.
  static Strings Archives() {
    Strings out;
    for (const std::string &f : Files()) {
      if (f.rfind("locks/", 0) != 0) out.push_back(f);
    }
    return out;
  }

  testkit::CaseModeGuard case_mode_{0};
  ServerEnvironment env_;
};

constexpr const char *kStaggered = "s3,bucket:b,profile:p";
constexpr const char *kFallback = "s3fallback,bucket:b,profile:p";
constexpr const char *kGz = "depot/a.txt,d/1.1.gz";

TEST_F(LbrS3Test, TheBuildsClientFailsEveryTransferAndKeepsLocalCopies) {
  auto lbr = Make(Lbr::kCompress, "1.1", kStaggered);
  EXPECT_EQ(Lbr::kSiteObjectStore, lbr->GetArchiveSite());
  EXPECT_EQ(
      "Upload of 'depot/a.txt,d/1.1.gz' to s3 failed!\n"
      "Script/Extension support not present in this build.",
      WriteRevision(lbr.get(), {"local text\n"}));
  EXPECT_EQ(Strings{kGz}, Archives());
  EXPECT_EQ("local text\n",
            ReadRevision(Make(Lbr::kCompress, "1.1", kStaggered).get()));
  EXPECT_EQ(Strings{kGz}, Archives());

  auto absent = Make(Lbr::kCompress, "1.2", kStaggered);
  EXPECT_EQ(
      "ERROR: Download of 'depot/a.txt,d/1.2.gz' from s3 failed!\n"
      "Script/Extension support not present in this build.",
      ReadRevision(absent.get()));
  EXPECT_EQ(Strings{kGz}, Archives());
  EXPECT_FALSE(absent->Exists());
  Error e;
  EXPECT_EQ(0, absent->GetSize(&e));
  EXPECT_EQ(
      "Stat of 'depot/a.txt,d/1.2.gz' from s3 failed!\n"
      "Script/Extension support not present in this build.",
      Text(e));

  // Types without object-store archives are checked, never wrapped.
  for (int type : {Lbr::kDb, Lbr::kTempobj, Lbr::kPurged, Lbr::kCompTempobj}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Lbr::kSiteLocal, Make(type, "1.1", kStaggered)->GetArchiveSite());
    Error bad;
    const StrPtr s("s3,bucket:b");
    EXPECT_FALSE(lbrkit::Make(&env_, type, "depot/a.txt", "1.1", &bad, &s));
  }
}

TEST_F(LbrS3Test, StaggeredCopiesLiveOnlyWhileTheyAreUsed) {
  FakeStore fake;
  store = &fake;
  SetS3ClientFactory(MakeFake);
  fake.put_failures = 2;
  const uint64_t retries = Lbr::StatValue(Lbr::kCompress, Lbr::kStatS3Retries);
  ASSERT_EQ("", WriteRevision(Make(Lbr::kCompress, "1.1", kStaggered).get(),
                              {"in the bucket\n"}));
  EXPECT_EQ(retries + 2, Lbr::StatValue(Lbr::kCompress, Lbr::kStatS3Retries));
  EXPECT_EQ(Strings{"PUT depot/a.txt,d/1.1.gz"}, fake.calls);
  EXPECT_EQ(Strings{}, Archives());
  ASSERT_EQ(1u, fake.objects.count(kGz));
  EXPECT_EQ(0, fake.objects[kGz].compare(0, 2, "\x1F\x8B"));

  auto reader = Make(Lbr::kCompress, "1.1", kStaggered);
  EXPECT_EQ("in the bucket\n", ReadRevision(reader.get()));
  EXPECT_EQ(Strings{}, Archives());
  EXPECT_EQ("GET depot/a.txt,d/1.1.gz", fake.calls.back());
  // The key lock is free again once the reader closed.
  {
    MD5 md5;
    md5.AddText(StrPtr(kGz));
    StrBuf name;
    md5.FinishHex(&name);
    ServerLocks other(&env_);
    Error e;
    other.LockEntity(StrPtr("s3lk"), name, 1, nullptr, &e);
    EXPECT_EQ("", Text(e));
    other.Unlock(StrPtr("s3lk"), name, 1, &e);
  }
  EXPECT_TRUE(reader->Exists());
  Error e;
  EXPECT_EQ(static_cast<int64_t>(fake.objects[kGz].size()),
            reader->GetSize(&e));
  EXPECT_EQ(1700000000, reader->GetModTime(&e));
  EXPECT_EQ("", Text(e));

  // A failed download leaves nothing behind.
  EXPECT_EQ(0u, ReadRevision(Make(Lbr::kCompress, "1.9", kStaggered).get())
                    .find("ERROR: Download of"));
  EXPECT_EQ(Strings{}, Archives());

  // Fallback keeps what it wrote and what it read.
  ASSERT_EQ("", WriteRevision(Make(Lbr::kCompress, "1.2", kFallback).get(),
                              {"kept\n"}));
  EXPECT_EQ(Strings{"depot/a.txt,d/1.2.gz"}, Archives());
  EXPECT_EQ("in the bucket\n",
            ReadRevision(Make(Lbr::kCompress, "1.1", kFallback).get()));
  EXPECT_EQ((Strings{kGz, "depot/a.txt,d/1.2.gz"}), Archives());
}

TEST_F(LbrS3Test, RcsCheckinFetchesTheArchiveFirst) {
  FakeStore fake;
  store = &fake;
  SetS3ClientFactory(MakeFake);
  ASSERT_EQ(
      "", WriteRevision(Make(Lbr::kRcs, "1.1", kStaggered).get(), {"first\n"}));
  EXPECT_EQ(Strings{}, Archives());
  ASSERT_EQ("", WriteRevision(Make(Lbr::kRcs, "1.2", kStaggered).get(),
                              {"second\n"}));
  EXPECT_EQ(
      (Strings{"HEAD depot/a.txt,v", "PUT depot/a.txt,v", "HEAD depot/a.txt,v",
               "GET depot/a.txt,v", "PUT depot/a.txt,v"}),
      fake.calls);
  EXPECT_EQ(Strings{}, Archives());
  EXPECT_EQ("first\n", ReadRevision(Make(Lbr::kRcs, "1.1", kStaggered).get()));
  EXPECT_EQ("second\n", ReadRevision(Make(Lbr::kRcs, "1.2", kStaggered).get()));
  if (diffkit::HaveTool("co")) {
    diffkit::WriteBytes("copy,v", fake.objects["depot/a.txt,v"]);
    EXPECT_EQ("first\r\n",
              diffkit::RunTool({"co", "-q", "-kb", "-p", "-r1.1", "copy,v"}));
  }
}

TEST_F(LbrS3Test, TracesNameKeysButNoSettingsOrSecrets) {
  TunableTable::SetFromText(StrPtr("s3=5,lbr=5"));
  const std::string key =
      testkit::Str(TunableTable::TextValue(kTunLbrS3Scramblekey));
  const std::string settings = "s3,bucket:b,accessKey:ID-4711,secretKeyX:" +
                               Scrambled("SECRET-0815", key);
  testing::internal::CaptureStdout();
  auto lbr = Make(Lbr::kCompress, "1.1", settings.c_str());
  const std::string result = WriteRevision(lbr.get(), {"x\n"});
  ReadRevision(lbr.get());
  lbr.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("S3 Upload: depot/a.txt,d/1.1.gz"));
  for (const std::string &secret :
       {std::string("ID-4711"), std::string("SECRET-0815"), key,
        Scrambled("SECRET-0815", key), settings}) {
    EXPECT_EQ(std::string::npos, out.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, result.find(secret)) << secret;
  }
}

TEST(MsgS3Test, CodesOfTheObjectStoreMessages) {
  struct Case {
    const MessageId *id;
    int subsystem, number, severity, generic;
  } kCases[] = {
      {&MsgS3::kUnknownParameter, 19, 131, kSeverityError, 1},
      {&MsgS3::kInvalidMode, 19, 132, kSeverityError, 1},
      {&MsgS3::kKeyPairIncomplete, 19, 158, kSeverityError, 1},
      {&MsgS3::kTokenWithoutKeys, 19, 159, kSeverityError, 1},
      {&MsgS3::kOneSource, 19, 160, kSeverityError, 1},
      {&MsgS3::kUploadFailed, 2, 142, kSeverityError, 33},
      {&MsgS3::kDownloadFailed, 2, 143, kSeverityError, 33},
      {&MsgS3::kCopyFailed, 2, 144, kSeverityError, 33},
      {&MsgS3::kStatFailed, 2, 145, kSeverityError, 33},
      {&MsgS3::kDeleteFailed, 2, 146, kSeverityError, 33},
      {&MsgS3::kOpenMode, 2, 147, kSeverityError, 33},
      {&MsgS3::kLockLoop, 2, 150, kSeverityError, 33},
      {&MsgS3::kNoClient, 17, 19, kSeverityFatal, 33},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.id->fmt);
    EXPECT_EQ(c.subsystem, c.id->Subsystem());
    EXPECT_EQ(c.number, c.id->Number());
    EXPECT_EQ(c.severity, c.id->Severity());
    EXPECT_EQ(c.generic, c.id->Generic());
  }
}

}  // namespace
