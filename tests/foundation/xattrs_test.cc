/*
 * Tests the extended-attribute calls of FileSys and the Nt helpers on Linux. AttributeDir looks
 * for a temporary directory whose file system accepts user attributes of the needed total size,
 * and the fixture creates one file there bound to a binary FileSys. Raw reads an attribute by its
 * full name with getxattr, bypassing the code under test, so tests can see how names are stored.
 * The tests set, read, list and remove attributes, keep names in the user namespace, and refuse
 * names and values the list cannot hold as a whole. They also check how failures of the file are
 * reported and that attributes larger than one buffer read back whole.
 */
#include "foundation/xattrs.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/ntfilehandle.h"
#include "foundation/strdict.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

using testkit::Text;

// Copies the pairs into a sorted map so that results compare regardless of dictionary order;
// EntryAt answering false ends the walk.
std::map<std::string, std::string> Contents(StrDict *dict) {
  std::map<std::string, std::string> out;
  StrPtr name;
  StrPtr value;
  for (int i = 0; dict->EntryAt(i, &name, &value); ++i) {
    out[Str(name)] = Str(value);
  }
  return out;
}

// A fresh directory on a file system that keeps user attributes; with
// need_bytes, one that holds that many bytes of them on one file.
std::string AttributeDir(size_t need_bytes) {
  const char *tmpdir = std::getenv("TMPDIR");
  // Tries TMPDIR, then /tmp, then /dev/shm, skipping an unset or empty TMPDIR.
  for (const char *base : {tmpdir, "/tmp", "/dev/shm"}) {
    if (!base || !*base) continue;
    std::string tmpl = std::string(base) + "/qf_xattrs_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
    // passed.
    if (!mkdtemp(tmpl.data())) continue;
    const std::string probe = tmpl + "/probe";
    std::ofstream(probe) << "";
    bool ok = true;
    const std::string value(1000, 'p');
    // Writes one 1000-byte attribute per started thousand bytes, and at least one. need_bytes
    // 16000 gives names p0 to p15, and 0 gives just p0.
    for (size_t i = 0; ok && i * 1000 < std::max<size_t>(need_bytes, 1); ++i) {
      const std::string name = "user.p" + std::to_string(i);
      ok = ::setxattr(probe.c_str(), name.c_str(), value.data(), value.size(),
                      0) == 0;
    }
    // Only the probe file is removed; an accepted directory is kept for the test.
    std::filesystem::remove(probe);
    if (ok) return tmpl;
    // A directory whose file system refused an attribute is removed, and the next base is tried.
    std::filesystem::remove_all(tmpl);
  }
  return "";
}

class XattrsTest : public ::testing::Test {
 protected:
  // SetUp only needs user attributes to work at all, so it asks for 0 bytes.
  void SetUp() override { Use(0); }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Moves the test to a directory that holds need_bytes of attributes.
  void Use(size_t need_bytes) {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_ = AttributeDir(need_bytes);
    if (dir_.empty()) {
      // GTEST_SKIP returns only from Use. From SetUp the test body is not run, but a caller inside
      // a test body must check dir_ itself.
      GTEST_SKIP() << "no file system here keeps " << need_bytes
                   << " bytes of user extended attributes";
    }
    path_ = dir_ + "/f";
    std::ofstream(path_) << "contents";
    file_.reset(FileSys::NewByType(kFileTypeBinary));
    file_->SetPath(StrPtr(path_.c_str()));
  }
  std::string Raw(const std::string &full_name) {
    char buf[70000];
    const ssize_t n =
        ::getxattr(path_.c_str(), full_name.c_str(), buf, sizeof(buf));
    return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<FileSys> file_;
};

TEST_F(XattrsTest, AttributesAreSetReadListedAndRemoved) {
  Error e;
  // A file without attributes lists nothing and reports nothing.
  StrBufDict none;
  file_->GetExtendedAttributes(&none, &e);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);

  const StrPtr blue("blue");
  file_->SetExtendedAttribute(StrPtr("color"), &blue, &e);
  StrBufDict several;
  several.Store(StrPtr("a"), StrPtr("1"));
  // The value holds a NUL byte at length 9, showing that values are handled as counted bytes.
  several.Store(StrPtr("b"), StrPtr("two\0bytes", 9));
  file_->SetExtendedAttributes(&several, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  StrBufDict all;
  file_->GetExtendedAttributes(&all, &e);
  EXPECT_EQ(
      Contents(&all),
      (std::map<std::string, std::string>{
          {"a", "1"}, {"b", std::string("two\0bytes", 9)}, {"color", "blue"}}));
  StrBuf out;
  file_->GetExtendedAttribute(StrPtr("b"), &out, &e);
  EXPECT_EQ(Str(out), std::string("two\0bytes", 9));
  EXPECT_FALSE(e.Failed()) << Text(e);

  // An empty value and a missing value remove; reading then misses them.
  const StrPtr empty("");
  file_->SetExtendedAttribute(StrPtr("a"), &empty, &e);
  file_->SetExtendedAttribute(StrPtr("color"), nullptr, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  StrBufDict left;
  file_->GetExtendedAttributes(&left, &e);
  EXPECT_EQ(Contents(&left), (std::map<std::string, std::string>{
                                 {"b", std::string("two\0bytes", 9)}}));
  out.Set("stale");
  file_->GetExtendedAttribute(StrPtr("a"), &out, &e);
  // Reading an absent attribute is a fatal error and empties the output buffer, so "stale" does
  // not survive.
  EXPECT_EQ(Text(e), "Required parameter 'a' not set!");
  EXPECT_EQ(e.Severity(), kSeverityFatal);
  EXPECT_EQ(Str(out), "");

  // An attribute with an empty value set by someone else is not listed.
  ASSERT_EQ(::setxattr(path_.c_str(), "user.blank", "", 0, 0), 0);
  StrBufDict again;
  Error e2;
  file_->GetExtendedAttributes(&again, &e2);
  // Only b remains listed; user.blank, holding an empty value, is left out.
  EXPECT_EQ(again.Count(), 1);
}

TEST_F(XattrsTest, NamesStayInTheUserNamespace) {
  Error e;
  const StrPtr value("x");
  // Names are stored under the "user." prefix, so names that look like other namespaces stay user
  // attributes.
  file_->SetExtendedAttribute(StrPtr("trusted.overlay.opaque"), &value, &e);
  file_->SetExtendedAttribute(StrPtr("security.capability"), &value, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(Raw("user.trusted.overlay.opaque"), "x");
  EXPECT_EQ(Raw("trusted.overlay.opaque"), "<none>");
  EXPECT_EQ(Raw("security.capability"), "<none>");
  StrBufDict all;
  file_->GetExtendedAttributes(&all, &e);
  // Listing strips the prefix again and gives back the name as it was set.
  EXPECT_EQ(Contents(&all).count("security.capability"), 1u);
}

TEST_F(XattrsTest, WhatTheListCannotHoldIsRefused) {
  struct Case {
    const char *what;
    std::string name;
    std::string value;
    int error;
  };
  // Each case pairs an invalid name or value with the errno whose strerror text is expected in the
  // error.
  const Case kCases[] = {
      {"256-byte name", std::string(256, 'n'), "v", ERANGE},
      {"65536-byte value", "big", std::string(65536, 'v'), E2BIG},
      {"empty name", "", "v", EINVAL},
      {"name with a NUL", std::string("a\0b", 3), "v", EINVAL},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const StrPtr value(c.value.data(), static_cast<uint32_t>(c.value.size()));
    Error e;
    file_->SetExtendedAttribute(
        StrPtr(c.name.data(), static_cast<uint32_t>(c.name.size())), &value,
        &e);
    // The message is the operation, the path and the strerror text.
    EXPECT_EQ(Text(e),
              "SetExtendedAttribute: " + path_ + ": " + std::strerror(c.error));
    // Refused as a whole: a good pair beside it is not written either.
    StrPtrDict pair;
    pair.Store(StrPtr("good"), StrPtr("1"));
    pair.Store(StrPtr(c.name.data(), static_cast<uint32_t>(c.name.size())),
               value);
    Error e2;
    file_->SetExtendedAttributes(&pair, &e2);
    EXPECT_EQ(Text(e2), "SetExtendedAttributes: " + path_ + ": " +
                            std::strerror(c.error));
    EXPECT_EQ(Raw("user.good"), "<none>");
  }
}

// Checks that a missing file's errno is reported as the operation name, the path and strerror.
TEST_F(XattrsTest, FailuresOfTheFileAreReportedUnderTheOperation) {
  std::unique_ptr<FileSys> missing(FileSys::NewByType(kFileTypeBinary));
  const std::string path = dir_ + "/missing";
  missing->SetPath(StrPtr(path.c_str()));
  const std::string enoent = std::strerror(ENOENT);

  StrBufDict attrs;
  Error get;
  missing->GetExtendedAttributes(&attrs, &get);
  EXPECT_EQ(Text(get), "GetExtendedAttributes: " + path + ": " + enoent);
  Error one;
  StrBuf out;
  missing->GetExtendedAttribute(StrPtr("a"), &out, &one);
  // A single read reports under GetExtendedAttributes, since it fails in the listing step.
  EXPECT_EQ(Text(one), "GetExtendedAttributes: " + path + ": " + enoent);
  attrs.Store(StrPtr("a"), StrPtr("1"));
  Error set;
  missing->SetExtendedAttributes(&attrs, &set);
  EXPECT_EQ(Text(set), "SetExtendedAttributes: " + path + ": " + enoent);

  // Nothing to set opens nothing, so even a missing file succeeds.
  StrBufDict empty;
  Error nothing;
  missing->SetExtendedAttributes(&empty, &nothing);
  EXPECT_FALSE(nothing.Failed());

  // A path that its flags say is UTF-8 but is not cannot be converted.
  StrBufDict dict;
  // A path flagged as UTF-8 that does not convert makes both Nt calls answer -1.
  EXPECT_EQ(NtGetExtendedAttributes(StrPtr("bad\xff"), &dict, kPathUtf8), -1);
  dict.Store(StrPtr("a"), StrPtr("1"));
  EXPECT_EQ(NtSetExtendedAttributes(StrPtr("bad\xff"), &dict, kPathUtf8), -1);

  // Kinds without a file behind them have no attributes to give.
  std::unique_ptr<FileSys> nothing_kind(FileSys::NewByType(kFileTypeEmpty));
  Error quiet;
  nothing_kind->GetExtendedAttributes(&attrs, &quiet);
  // An empty-kind file answers no attributes and no error.
  EXPECT_FALSE(quiet.Failed());
}

TEST_F(XattrsTest, MoreThanOneBufferfulReadsBackWhole) {
  // Needs room for 12 × 700 + 9000 = 17400 bytes of values on one file.
  Use(16000);
  // The skip inside Use only returned from Use, so the body must stop itself here.
  if (dir_.empty()) return;  // skipped
  // Twelve 700-byte values (past 4096 bytes of list) and one value larger
  // than the whole first buffer.
  StrBufDict written;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "attr" + std::to_string(i);
    const std::string value(700, static_cast<char>('a' + i));
    written.Store(StrPtr(name.c_str()),
                  StrPtr(value.data(), static_cast<uint32_t>(value.size())));
    want[name] = value;
  }
  const std::string large(9000, 'L');
  written.Store(StrPtr("large"),
                StrPtr(large.data(), static_cast<uint32_t>(large.size())));
  want["large"] = large;
  Error e;
  file_->SetExtendedAttributes(&written, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  StrBufDict read;
  file_->GetExtendedAttributes(&read, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(Contents(&read), want);
  StrBuf out;
  file_->GetExtendedAttribute(StrPtr("large"), &out, &e);
  // A single read returns all 9000 bytes of the value, not just the first bufferful.
  EXPECT_EQ(out.Length(), 9000u);
}

}  // namespace
