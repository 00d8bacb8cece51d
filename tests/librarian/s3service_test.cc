// The stand-in object service of the object-store tests (tests/support):
// what it serves, what it refuses, and that it ends by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strdict.h"
#include "librarian/s3settings.h"
#include "tests/support/s3kit.h"

namespace {

using Strings = std::vector<std::string>;

// Every file and link under dir, relative and sorted.
Strings FilesUnder(const std::string &dir) {
  // Directories are left out unless they are links. The iterator does not descend through a
  // directory link by default, so such a link shows as one entry and nothing beneath it is listed.
  Strings out;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_symlink() || !entry.is_directory()) {
      out.push_back(entry.path().lexically_relative(dir).string());
    }
  }
  // Sorted so that the comparisons below do not depend on the order in which the directory is
  // iterated.
  std::sort(out.begin(), out.end());
  return out;
}

// Runs against one service in order: two PUTs, then reads, a DELETE and reads of the removed key.
// A key never stored and a bucket never used give 404, a repeated DELETE gives 404, and an unknown
// method gives 405.
TEST(S3ServiceTest, StoresServesAndRemovesObjects) {
  s3kit::Service service;
  ASSERT_TRUE(service.Started());
  // The explicit length 9 keeps the embedded NUL, CR and LF; built from the literal alone, the
  // string would end at "bin".
  const std::string bytes("bin\0ary\r\n", 9);
  struct Step {
    const char *method;
    const char *target;
    int status;
    const char *body;  // expected; null: not checked
  };
  const Step kSteps[] = {
      {"PUT", "/b/depot/a.txt,d/1.1.gz", 200, ""},
      {"PUT", "/b/caf%C3%A9%20x", 200, ""},
      {"HEAD", "/b/depot/a.txt,d/1.1.gz", 200, ""},
      {"GET", "/b/depot/a.txt,d/1.1.gz", 200, nullptr},
      {"GET", "/b/depot/a.txt", 404, ""},
      {"GET", "/other/depot/a.txt,d/1.1.gz", 404, ""},
      {"DELETE", "/b/depot/a.txt,d/1.1.gz", 204, ""},
      {"GET", "/b/depot/a.txt,d/1.1.gz", 404, ""},
      {"HEAD", "/b/depot/a.txt,d/1.1.gz", 404, ""},
      {"DELETE", "/b/depot/a.txt,d/1.1.gz", 404, ""},
      {"PATCH", "/b/x", 405, ""},
  };
  Strings log;
  for (const Step &s : kSteps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.target);
    // Only PUT carries the binary body; every other request sends none.
    const bool put = std::string(s.method) == "PUT";
    const s3kit::Reply r =
        s3kit::Request(service.Port(), s.method, s.target, put ? bytes : "");
    EXPECT_EQ(s.status, r.status);
    // A null body marks the GET that must return exactly the stored bytes; every other step
    // expects an empty body.
    if (s.body) {
      EXPECT_EQ(s.body, r.body);
    } else {
      EXPECT_EQ(bytes, r.body);
    }
    // Only the successful HEAD, which names the first key, checks headers. content-length must be
    // "9", and last-modified must be the stored file's mtime in UTC, written in the strftime form
    // below.
    if (std::string(s.method) == "HEAD" && s.status == 200) {
      EXPECT_EQ(std::to_string(bytes.size()), r.headers.at("content-length"));
      struct stat st;
      ASSERT_EQ(0,
                stat((service.Dir() + "/b/depot/a.txt,d/1.1.gz").c_str(), &st));
      struct tm fields;
      gmtime_r(&st.st_mtime, &fields);
      char date[64];
      strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &fields);
      EXPECT_EQ(date, r.headers.at("last-modified"));
    }
    // The expected log entry repeats the target as sent, still percent-encoded, followed by the
    // status expected for it.
    log.push_back(std::string(s.method) + " " + s.target + " " +
                  std::to_string(s.status));
  }
  EXPECT_EQ(log, service.Log());
  // The percent-encoded key is stored under its decoded bytes, with %20 becoming a space.
  EXPECT_EQ(bytes, service.Object("b", "caf\xC3\xA9 x"));
  // The deleted object leaves no file behind, so the encoded key's file is the only one under the
  // directory.
  EXPECT_EQ(Strings{"b/caf\xC3\xA9 x"}, FilesUnder(service.Dir()));
}

TEST(S3ServiceTest, RefusalsAreServedThenTheRequestsAgain) {
  s3kit::Service service;
  ASSERT_TRUE(service.Started());
  // FailNext counts per method: the next two PUTs and the next GET are answered with 503, and
  // later requests are served.
  service.FailNext("PUT", 2);
  service.FailNext("GET", 1);
  Strings statuses;
  for (const char *method : {"PUT", "GET", "PUT", "PUT", "GET", "HEAD"}) {
    statuses.push_back(std::to_string(
        s3kit::Request(service.Port(), method, "/b/k", "x").status));
  }
  // Trace: PUT 503, GET 503, PUT 503 (the second PUT refusal is spent), then PUT 200 stores "x".
  // The GET and HEAD that follow therefore find /b/k and give 200.
  EXPECT_EQ((Strings{"503", "503", "503", "200", "200", "200"}), statuses);
}

// Only names inside its directory: nothing is written or read elsewhere.
TEST(S3ServiceTest, RefusesPathsOutsideItsDirectory) {
  s3kit::Service service;
  ASSERT_TRUE(service.Started());
  // A sibling of the service directory, so a write or read escaping through .. or a link would
  // land where the test can check for it.
  const std::string outside = service.Dir() + "-outside";
  ASSERT_TRUE(std::filesystem::create_directory(outside));
  // Dot segments (raw or percent-encoded), an encoded slash, an empty or "." segment, a bucket
  // with no key, the root, an encoded NUL, bad or cut-off escapes, and targets not starting with a
  // slash: each is refused with 400.
  const char *const kTargets[] = {
      "/b/../escaped",
      "/b/%2e%2E/escaped",
      "/../escaped",
      "/b/..%2Fescaped",
      "/b/x/..",
      "/b//x",
      "/b/./x",
      "/b",
      "/",
      "/b/x%00y",
      "/b/x%zz",
      "b/x",
      "/b/x%2",
      "http://127.0.0.1/b/x",
  };
  for (const char *target : kTargets) {
    SCOPED_TRACE(target);
    // Every method is refused alike, so none of them may create /b; the link made below would fail
    // if /b existed.
    for (const char *method : {"PUT", "GET", "HEAD", "DELETE"}) {
      EXPECT_EQ(400,
                s3kit::Request(service.Port(), method, target, "x").status);
    }
  }
  // A link inside the directory does not lead out of it.
  std::filesystem::create_directory_symlink(outside, service.Dir() + "/b");
  std::filesystem::create_directory(outside + "/d");
  { std::ofstream(outside + "/d/secret") << "secret"; }
  // Writes through the link are refused with 403, even into a subdirectory that exists only
  // outside. Reads and deletes of a file there are refused the same way.
  EXPECT_EQ(403, s3kit::Request(service.Port(), "PUT", "/b/x", "x").status);
  EXPECT_EQ(403, s3kit::Request(service.Port(), "PUT", "/b/d/x", "x").status);
  for (const char *method : {"GET", "HEAD", "DELETE"}) {
    EXPECT_EQ(403, s3kit::Request(service.Port(), method, "/b/d/secret").status)
        << method;
  }
  // Outside holds only the file the test made, and the service directory holds only the link,
  // which FilesUnder lists without following it.
  EXPECT_EQ(Strings{"d/secret"}, FilesUnder(outside));
  EXPECT_EQ(Strings{"b"}, FilesUnder(service.Dir()));
  std::filesystem::remove_all(outside);
}

TEST(S3ServiceTest, EndsWithItsInputOrAfterItsLimit) {
  s3kit::Service service;
  ASSERT_TRUE(service.Started());
  // Stop gives 0 for a service that ended cleanly.
  EXPECT_EQ(0, service.Stop());

  // Built with 2, the service answers two requests and then ends by itself. The third Request
  // finds nobody and reports status -1, and Stop still gives 0.
  s3kit::Service limited(2);
  ASSERT_TRUE(limited.Started());
  const int port = limited.Port();
  EXPECT_EQ(404, s3kit::Request(port, "GET", "/b/k").status);
  EXPECT_EQ(404, s3kit::Request(port, "GET", "/b/k").status);
  EXPECT_EQ(-1, s3kit::Request(port, "GET", "/b/k").status);
  EXPECT_EQ(0, limited.Stop());
}

TEST(S3ServiceTest, TheClientSpeaksOnlyToLoopback) {
  for (const char *url : {"http://example.com:80", "https://127.0.0.1:443",
                          "http://127.0.0.1:0", "http://127.0.0.1:80x"}) {
    SCOPED_TRACE(url);
    S3Settings settings;
    settings.url.Set(StrPtr(url));
    settings.bucket.Set(StrPtr("b"));
    s3kit::HttpClient client(settings);
    StrBufDict headers;
    Error e;
    EXPECT_FALSE(client.Stat(StrPtr("k"), &headers, &e));
    StrBuf text;
    e.Format(&text, 0);
    EXPECT_EQ("No object service on loopback at '" + std::string(url) + "'.",
              std::string(text.Text(), text.Length()));
  }
}

}  // namespace
