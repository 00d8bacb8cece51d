/*
 * Checks the banner VersionInfo::FormatBanner writes: fixed heading lines naming the linked
 * OpenSSL version, one optional line chosen by the mode, and a revision line built from the
 * version string and the date.
 */
#include "foundation/versioninfo.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>

#include "foundation/strbuf.h"

namespace {

constexpr VersionInfo kQuillfuse("@(#)QUILLFUSE/NTX64/2026.1/3036235",
                                 "2026/08/12", "terms");

std::string Banner(int mode) {
  // The stale starting text shows that the banner replaces what the buffer held instead of
  // appending to it.
  StrBuf out("stale");
  kQuillfuse.FormatBanner(&out, mode);
  return std::string(out.Text(), out.Length());
}

TEST(VersionInfo, BannerLinesInOrder) {
  const std::string openssl = OpenSSL_version(OPENSSL_VERSION);
  // The heading takes its version from the library actually linked, requiring only a 3.x release.
  ASSERT_EQ(openssl.rfind("OpenSSL 3.", 0), 0u) << openssl;
  const std::string head =
      "Quillmar - Tools for the metadata of version-control servers.\n"
      "Copyright Quillmar. All rights reserved.\n"
      "This product includes software developed by the OpenSSL Project\n"
      "for use in the OpenSSL Toolkit (http://www.openssl.org/)\n"
      "Version of OpenSSL Libraries: " +
      openssl +
      "\n"
      "See 'zq help [ -l ] legal' for additional license information on\n"
      "these licenses and others.\n";
  // The revision line drops the leading @(#) marker of the version string; the third constructor
  // argument appears nowhere.
  const std::string rev = "Rev. QUILLFUSE/NTX64/2026.1/3036235 (2026/08/12).\n";

  EXPECT_EQ(Banner(VersionInfo::kThreadingBuiltIn),
            head + "Parallel sync threading built-in.\n" + rev);
  EXPECT_EQ(Banner(VersionInfo::kNoThreadingLine), head + rev);
  EXPECT_EQ(Banner(VersionInfo::kNoMemoryManager),
            head + "Using no memory manager.\n" + rev);
}

}  // namespace
