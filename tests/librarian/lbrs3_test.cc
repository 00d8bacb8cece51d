/*
 * Tests the S3 archive layer in four parts: parsing of S3 settings with plain and scrambled
 * credentials, turning archive paths into object keys, librarians built with the default client,
 * and librarians wired to a local HTTP object service through SetS3ClientFactory. LbrS3Test works
 * in a temporary directory, sends server locks to "locks" and sets RCS locking off in SetUp. Its
 * TearDown clears the client factory, so the factory LbrS3ServiceTest installs is gone before the
 * next test. The service logs every request it answers. Served() hands out only the log lines not
 * yet seen, so a test calls it once to drain requests it does not check before the ones it does.
 * The last test pins the codes of the S3 messages.
 */
#include "librarian/lbrs3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>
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
#include "tests/support/s3kit.h"
#include "tests/support/testkit.h"

namespace {

using lbrkit::Files;
using lbrkit::ReadRevision;
using lbrkit::WriteRevision;
using testkit::Text;
using Strings = std::vector<std::string>;

// Produces the value for an X-suffixed setting by scrambling plain with key. The Error is not
// returned, so a scramble failure only shows later as a parse that does not match.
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
  // The s3fallback entry has no source at all, yet fails with the same one-source text as the
  // profile-plus-role entry. The quoted url entry parses although the value holds colons.
  // accessKeyX:ABC is not a scrambled value, so the mangler's own error comes back unchanged.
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
  // The surrounding quotes are gone from the stored url, and the word s3fallback becomes
  // kFallback.
  S3Settings s;
  ASSERT_EQ("", Parse("s3fallback,\"url:http://h:9000/x\",role:r", &s));
  EXPECT_EQ(S3Settings::kFallback, s.mode);
  EXPECT_EQ("http://h:9000/x", testkit::Str(s.url));
}

TEST_F(S3SettingsTest, ScrambledCredentialsCountOnlyWithoutPlainOnes) {
  const std::string key =
      testkit::Str(TunableTable::TextValue(kTunLbrS3Scramblekey));
  // The test relies on the default scramble key, which is 16 characters long.
  ASSERT_EQ(16u, key.size());
  S3Settings s;
  // All three X forms come back as their plain text in access_key, secret_key and token.
  ASSERT_EQ("",
            Parse("s3,accessKeyX:" + Scrambled("hidden-id", key) +
                      ",secretKeyX:" + Scrambled("a secret of 20 bytes", key) +
                      ",tokenX:" + Scrambled("tok", key),
                  &s));
  EXPECT_EQ("hidden-id", testkit::Str(s.access_key));
  EXPECT_EQ("a secret of 20 bytes", testkit::Str(s.secret_key));
  EXPECT_EQ("tok", testkit::Str(s.token));

  // With accessKey and accessKeyX both given, the plain value is the one kept.
  S3Settings both;
  ASSERT_EQ("", Parse("s3,accessKey:plain,accessKeyX:" +
                          Scrambled("hidden", key) + ",secretKey:s",
                      &both));
  EXPECT_EQ("plain", testkit::Str(both.access_key));

  // Unscrambling follows the tunable at parse time. The id scrambled with "anotherkey" decodes
  // only because the tunable now holds that same key.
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
  // Expected keys: the root in front of the depot path is cut, and that covers the backslash path
  // too. With fold on, a path whose case matches the unmapped name is kept whole, while a
  // lower-case path is cut to depot/a.txt,v. A relative path is unchanged. With unicode off, the
  // single high byte comes out as two bytes; with unicode on, the same two bytes pass as they are.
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

class LbrS3Test : public testkit::TempDirTest {
 protected:
  LbrS3Test() : TempDirTest("lbrs3", kEnter) {}
  void SetUp() override {
    TempDirTest::SetUp();
    // The locks directory lies inside the temporary directory, which is why Archives() leaves out
    // the "locks/" entries.
    env_.server_locks_dir = "locks";
    TunableTable::SetFromText(StrPtr("lbr.rcs.locking=0"));
  }
  void TearDown() override {
    // Clears the factory so a later test does not reach the service this test's subclass set up.
    SetS3ClientFactory(nullptr);
    TempDirTest::TearDown();
  }

  // Passes settings as the S3 settings of the librarian made for depot/a.txt at rev. A make
  // failure is reported with its error text.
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
      // rfind at position 0 works as a starts-with test.
      if (f.rfind("locks/", 0) != 0) out.push_back(f);
    }
    return out;
  }

  testkit::CaseModeGuard case_mode_{0};
  ServerEnvironment env_;
};

// Neither settings string has a url. kGz is the key of revision 1.1 of a compressed-type archive.
constexpr const char *kStaggered = "s3,bucket:b,profile:p";
constexpr const char *kFallback = "s3fallback,bucket:b,profile:p";
constexpr const char *kGz = "depot/a.txt,d/1.1.gz";

// With this client every transfer fails. The written file stays on disk, and a second librarian
// reads it back with no transfer at all.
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

  // 1.2 exists nowhere. The download fails, no local file is left, Exists is false, and GetSize
  // returns 0 with the stat failure in e.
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
    // The same types with "s3,bucket:b", which has no authentication source, fail to be made.
    EXPECT_FALSE(lbrkit::Make(&env_, type, "depot/a.txt", "1.1", &bad, &s));
  }
}

TEST_F(LbrS3Test, TracesNameKeysButNoSettingsOrSecrets) {
  // Turns on s3 and lbr tracing at level 5 so the upload is printed to stdout.
  TunableTable::SetFromText(StrPtr("s3=5,lbr=5"));
  const std::string key =
      testkit::Str(TunableTable::TextValue(kTunLbrS3Scramblekey));
  const std::string settings = "s3,bucket:b,accessKey:ID-4711,secretKeyX:" +
                               Scrambled("SECRET-0815", key);
  testing::internal::CaptureStdout();
  auto lbr = Make(Lbr::kCompress, "1.1", settings.c_str());
  const std::string result = WriteRevision(lbr.get(), {"x\n"});
  ReadRevision(lbr.get());
  // Destroys the librarian while stdout is still captured, so any output it makes on teardown is
  // checked too.
  lbr.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("S3 Upload: depot/a.txt,d/1.1.gz"));
  // Checks five values: the plain id, the plain secret, the key, the scrambled secret and the
  // whole settings string. None may appear in the trace or in the returned error text.
  for (const std::string &secret :
       {std::string("ID-4711"), std::string("SECRET-0815"), key,
        Scrambled("SECRET-0815", key), settings}) {
    EXPECT_EQ(std::string::npos, out.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, result.find(secret)) << secret;
  }
}

// The stand-in object service, reached by the test kit's client.
class LbrS3ServiceTest : public LbrS3Test {
 protected:
  void SetUp() override {
    // Stops here if the base SetUp failed, before the service is used.
    ASSERT_NO_FATAL_FAILURE(LbrS3Test::SetUp());
    ASSERT_TRUE(service_.Started());
    // From here on, librarians built with S3 settings talk HTTP to service_. The base TearDown
    // removes the factory again.
    SetS3ClientFactory(s3kit::NewHttpClient);
    staggered_ = "s3,url:" + service_.Url() + ",bucket:b,profile:p";
    fallback_ = "s3fallback,url:" + service_.Url() + ",bucket:b,profile:p";
  }

  std::unique_ptr<Lbr> Staggered(int type, const std::string &rev) {
    return Make(type, rev, staggered_.c_str());
  }
  std::unique_ptr<Lbr> Fallback(int type, const std::string &rev) {
    return Make(type, rev, fallback_.c_str());
  }
  // The requests the service served since the last call.
  Strings Served() {
    const Strings log = service_.Log();
    Strings out;
    for (size_t i = seen_; i < log.size(); ++i) out.push_back(log[i]);
    seen_ = log.size();
    return out;
  }
  std::string ObjectFile(const std::string &key) const {
    return service_.Dir() + "/b/" + key;
  }
  // Whether the key's "s3lk" lock can be had exclusive without waiting.
  bool KeyLockFree(const std::string &key) {
    MD5 md5;
    md5.AddText(StrPtr(key.c_str()));
    StrBuf name;
    md5.FinishHex(&name);
    ServerLocks other(&env_);
    Error e;
    other.LockEntity(StrPtr("s3lk"), name, 3, nullptr, &e);
    if (e.Failed()) return false;
    other.Unlock(StrPtr("s3lk"), name, 0, &e);
    return true;
  }
  // A process-wide counter that other tests also raise, so tests compare it before and after.
  static uint64_t Retries() {
    return Lbr::StatValue(Lbr::kCompress, Lbr::kStatS3Retries);
  }

  s3kit::Service service_;
  std::string staggered_;
  std::string fallback_;
  size_t seen_ = 0;
};

// An HTTP date as the mail-date reader takes it: the fields in local time.
int64_t MailDateSeconds(time_t t) {
  struct tm fields;
  gmtime_r(&t, &fields);
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

// A staggered write uploads with one PUT and no retries, and leaves no local file.
TEST_F(LbrS3ServiceTest, StaggeredCopiesLiveOnlyWhileTheyAreUsed) {
  const uint64_t retries = Retries();
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kCompress, "1.1").get(),
                              {"in the bucket\n"}));
  EXPECT_EQ(Strings{"PUT /b/depot/a.txt,d/1.1.gz 200"}, Served());
  EXPECT_EQ(Strings{}, Archives());
  EXPECT_EQ(retries, Retries());
  const std::optional<std::string> object = service_.Object("b", kGz);
  ASSERT_TRUE(object);
  // The stored object starts with the two fixed bytes checked here. When gzip is on the path, it
  // also decompresses to the written text.
  EXPECT_EQ(0, object->compare(0, 2, "\x1F\x8B"));
  if (diffkit::HaveTool("gzip")) {
    EXPECT_EQ("in the bucket\n",
              diffkit::RunTool({"gzip", "-dc", ObjectFile(kGz)}));
  }

  // A staggered read downloads with one GET, deletes the download afterwards and releases the
  // key's lock.
  auto reader = Staggered(Lbr::kCompress, "1.1");
  EXPECT_EQ("in the bucket\n", ReadRevision(reader.get()));
  EXPECT_EQ(Strings{"GET /b/depot/a.txt,d/1.1.gz 200"}, Served());
  EXPECT_EQ(Strings{}, Archives());
  EXPECT_TRUE(KeyLockFree(kGz));

  // Without the local copy the status comes from one query of the service.
  EXPECT_TRUE(reader->Exists());
  struct stat st;
  ASSERT_EQ(0, stat(ObjectFile(kGz).c_str(), &st));
  Error e;
  EXPECT_EQ(static_cast<int64_t>(object->size()), reader->GetSize(&e));
  EXPECT_EQ(MailDateSeconds(st.st_mtime), reader->GetModTime(&e));
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Strings{"HEAD /b/depot/a.txt,d/1.1.gz 200"}, Served());
}

TEST_F(LbrS3ServiceTest, FallbackKeepsWhatItWritesAndReads) {
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kCompress, "1.1").get(),
                              {"in the bucket\n"}));
  // Fallback uploads 1.2 and also keeps the local copy.
  ASSERT_EQ("",
            WriteRevision(Fallback(Lbr::kCompress, "1.2").get(), {"kept\n"}));
  EXPECT_EQ(Strings{"depot/a.txt,d/1.2.gz"}, Archives());
  EXPECT_TRUE(service_.Object("b", "depot/a.txt,d/1.2.gz"));
  // A fallback read of 1.1 downloads it and keeps the download on disk.
  EXPECT_EQ("in the bucket\n",
            ReadRevision(Fallback(Lbr::kCompress, "1.1").get()));
  EXPECT_EQ((Strings{kGz, "depot/a.txt,d/1.2.gz"}), Archives());
  // A copy that is there is read as it is, and stays.
  Served();
  EXPECT_EQ("in the bucket\n",
            ReadRevision(Staggered(Lbr::kCompress, "1.1").get()));
  EXPECT_EQ(Strings{}, Served());
  EXPECT_EQ((Strings{kGz, "depot/a.txt,d/1.2.gz"}), Archives());
}

TEST_F(LbrS3ServiceTest, RetriesAndFailedTransfers) {
  // Two refusals are retried, and counted.
  uint64_t retries = Retries();
  // The service answers the next two PUTs with 503.
  service_.FailNext("PUT", 2);
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kCompress, "1.1").get(),
                              {"in the bucket\n"}));
  EXPECT_EQ(retries + 2, Retries());
  EXPECT_EQ((Strings{"PUT /b/depot/a.txt,d/1.1.gz 503",
                     "PUT /b/depot/a.txt,d/1.1.gz 503",
                     "PUT /b/depot/a.txt,d/1.1.gz 200"}),
            Served());
  EXPECT_EQ(Strings{}, Archives());

  // A fourth is not: the upload fails and the local copy stays.
  retries = Retries();
  service_.FailNext("PUT", 4);
  EXPECT_EQ(
      "Upload of 'depot/a.txt,d/1.2.gz' to s3 failed!\n"
      "Object service: PUT of 'depot/a.txt,d/1.2.gz' answered 503.",
      WriteRevision(Staggered(Lbr::kCompress, "1.2").get(), {"local\n"}));
  // The counter rises by 3, not 4. The first attempt is not a retry, so four 503 answers mean
  // three retries and then failure.
  EXPECT_EQ(retries + 3, Retries());
  // The fourth request is the last attempt; nothing follows the fourth 503.
  EXPECT_EQ(4u, Served().size());
  EXPECT_EQ(Strings{"depot/a.txt,d/1.2.gz"}, Archives());

  // A failed download leaves no local file.
  struct Case {
    const char *rev;
    int refusals;  // 503s before the object's own answer
    const char *error;
    size_t requests;
  };
  // A 404 is not retried and costs one request. Four 503s exhaust the attempts. With three 503s
  // the fourth attempt gets the object. Each case leaves only the 1.2 file from the failed upload
  // above.
  const Case kCases[] = {
      {"1.9", 0,
       "ERROR: Download of 'depot/a.txt,d/1.9.gz' from s3 failed!\n"
       "Object service: GET of 'depot/a.txt,d/1.9.gz' answered 404.",
       1},
      {"1.1", 4,
       "ERROR: Download of 'depot/a.txt,d/1.1.gz' from s3 failed!\n"
       "Object service: GET of 'depot/a.txt,d/1.1.gz' answered 503.",
       4},
      {"1.1", 3, "in the bucket\n", 4},
  };
  // Every case reuses the same drained log and counts only its own requests.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.rev + std::string(" after ") + std::to_string(c.refusals));
    service_.FailNext("GET", c.refusals);
    EXPECT_EQ(c.error, ReadRevision(Staggered(Lbr::kCompress, c.rev).get()));
    EXPECT_EQ(c.requests, Served().size());
    EXPECT_EQ(Strings{"depot/a.txt,d/1.2.gz"}, Archives());
  }
}

TEST_F(LbrS3ServiceTest, RcsCheckinFetchesTheArchiveFirst) {
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kRcs, "1.1").get(), {"first\n"}));
  // 1.1 now lives in the bucket only.
  EXPECT_EQ(Strings{}, Archives());
  // The first checkin's HEAD answers 404 and it uploads a new archive. The second's HEAD finds the
  // archive and downloads it, so 1.2 is checked in on top of 1.1 before the upload.
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kRcs, "1.2").get(), {"second\n"}));
  EXPECT_EQ((Strings{"HEAD /b/depot/a.txt,v 404", "PUT /b/depot/a.txt,v 200",
                     "HEAD /b/depot/a.txt,v 200", "GET /b/depot/a.txt,v 200",
                     "PUT /b/depot/a.txt,v 200"}),
            Served());
  EXPECT_EQ(Strings{}, Archives());
  EXPECT_EQ("first\n", ReadRevision(Staggered(Lbr::kRcs, "1.1").get()));
  EXPECT_EQ("second\n", ReadRevision(Staggered(Lbr::kRcs, "1.2").get()));
  // When co is on the path, each revision prints with CR LF line endings from the archive in the
  // bucket.
  if (diffkit::HaveTool("co")) {
    const std::string archive = ObjectFile("depot/a.txt,v");
    EXPECT_EQ("first\r\n",
              diffkit::RunTool({"co", "-q", "-kb", "-p", "-r1.1", archive}));
    EXPECT_EQ("second\r\n",
              diffkit::RunTool({"co", "-q", "-kb", "-p", "-r1.2", archive}));
  }
  // No lock on the RCS key is left after the checkins and reads.
  EXPECT_TRUE(KeyLockFree("depot/a.txt,v"));
}

TEST_F(LbrS3ServiceTest, DeletesAndCopiesReachTheBucket) {
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kRcs, "1.1").get(), {"first\n"}));
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kRcs, "1.2").get(), {"second\n"}));
  ASSERT_EQ("", WriteRevision(Staggered(Lbr::kCompress, "1.1").get(),
                              {"in the bucket\n"}));
  // Drains the setup requests so each check below sees only its own.
  Served();

  // A revision of an RCS archive goes from the object; the last one takes
  // the object with it.
  Error e;
  // Deleting one of two RCS revisions downloads the archive and uploads it without that revision;
  // no local file remains.
  Staggered(Lbr::kRcs, "1.1")->Delete(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((Strings{"GET /b/depot/a.txt,v 200", "PUT /b/depot/a.txt,v 200"}),
            Served());
  EXPECT_EQ(Strings{}, Archives());
  EXPECT_EQ("second\n", ReadRevision(Staggered(Lbr::kRcs, "1.2").get()));
  // The deleted revision now reads as an error whose text starts with ERROR.
  EXPECT_EQ(0u, ReadRevision(Staggered(Lbr::kRcs, "1.1").get()).find("ERROR"));
  Served();
  // Deleting the last revision downloads the archive, then removes the object instead of uploading
  // it.
  Staggered(Lbr::kRcs, "1.2")->Delete(&e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(
      (Strings{"GET /b/depot/a.txt,v 200", "DELETE /b/depot/a.txt,v 204"}),
      Served());
  EXPECT_FALSE(service_.Object("b", "depot/a.txt,v"));
  EXPECT_EQ(Strings{}, Archives());

  // A copy downloads its source and uploads it under its own key.
  auto source = Staggered(Lbr::kCompress, "1.1");
  // The copy's bytes in the bucket are identical to the source's.
  Staggered(Lbr::kCompress, "1.3")->CopyFrom(source.get(), &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ((Strings{"GET /b/depot/a.txt,d/1.1.gz 200",
                     "PUT /b/depot/a.txt,d/1.3.gz 200"}),
            Served());
  EXPECT_EQ(service_.Object("b", kGz),
            service_.Object("b", "depot/a.txt,d/1.3.gz"));
  EXPECT_EQ(Strings{}, Archives());

  Staggered(Lbr::kCompress, "1.1")->Delete(&e);
  EXPECT_EQ("", Text(e));
  // A second delete of the same key gets 404, and the failure comes back in e.
  Staggered(Lbr::kCompress, "1.1")->Delete(&e);
  EXPECT_EQ(
      "Delete of 'depot/a.txt,d/1.1.gz' from s3 failed!\n"
      "Object service: DELETE of 'depot/a.txt,d/1.1.gz' answered 404.",
      Text(e));
  EXPECT_EQ((Strings{"DELETE /b/depot/a.txt,d/1.1.gz 204",
                     "DELETE /b/depot/a.txt,d/1.1.gz 404"}),
            Served());
  EXPECT_FALSE(service_.Object("b", kGz));
}

TEST(MsgS3Test, CodesOfTheObjectStoreMessages) {
  // Each id's subsystem, number, severity and generic code must match this table exactly.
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
