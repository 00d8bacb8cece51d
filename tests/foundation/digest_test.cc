/*
 * Checks the MD5, SHA-1, SHA-256 and BLAKE3 wrappers against published vectors. The tests also
 * check that feeding input in pieces gives the same digest as feeding it whole, and that finishing
 * writes only the digest's own bytes into a larger buffer. Another test checks what each object
 * leaves behind when OpenSSL can find no digest at all. The last test checks that the BLAKE3 build
 * agrees with the b3sum program on a long input.
 */
#include "foundation/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/md5.h"
#include "foundation/strbuf.h"
#include "foundation/strcoding.h"
#include "tests/support/testkit.h"

namespace digest_test {

using testkit::Str;

// The explicit length makes a string's every byte count, including any NUL inside it.
StrPtr Ptr(const std::string &s) {
  return StrPtr(s.data(), static_cast<uint32_t>(s.size()));
}

// Gives the lowercase hex that published SHA and BLAKE3 vectors use; MD5's own FinishHex yields
// uppercase.
std::string LowerHex(const unsigned char *bytes, uint32_t n) {
  StrBuf out;
  HexEncodeLower(reinterpret_cast<const char *>(bytes), n, &out);
  return Str(out);
}

// The official BLAKE3 test input: byte i is i mod 251.
std::string Blake3Input(size_t n) {
  std::string s(n, '\0');
  // Bytes run 0 to 250 and then wrap, so byte 251 is 0 again.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

const char kQuickFox[] = "The quick brown fox jumps over the lazy dog";
// At 56 bytes this input leaves no room for the padding and length in one 64-byte block, so
// hashing it needs a second block.
const char kTwoBlocks[] =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(DigestMD5, PublishedVectorsInUpperCase) {
  struct Case {
    const char *text;
    const char *hex;
  };
  const Case kCases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {kQuickFox, "9E107D9D372BB6826BD81D3542A419D6"},
  };
  for (const Case &c : kCases) {
    MD5 md5;
    md5.AddText(c.text);
    // ByteCount is the number of bytes added so far, checked before finishing.
    EXPECT_EQ(md5.ByteCount(), std::strlen(c.text));
    // Starting from "stale" shows that FinishHex replaces the buffer's content instead of
    // appending.
    StrBuf hex("stale");
    md5.FinishHex(&hex);
    EXPECT_EQ(Str(hex), c.hex);
  }
}

TEST(DigestMD5, PiecesEqualTheWhole) {
  const std::string text = std::string(kQuickFox) + std::string(1000, 'q');
  MD5 whole, pieces;
  whole.AddText(Ptr(text));
  pieces.AddText(Ptr(text.substr(0, 7)));
  // A zero-length add must change neither the count nor the digest.
  pieces.AddBytes(text.data() + 7, 0);
  pieces.AddBytes(text.data() + 7, text.size() - 7);
  EXPECT_EQ(pieces.ByteCount(), text.size());

  unsigned char a[MD5::kBytes], b[MD5::kBytes];
  whole.FinishBytes(a);
  pieces.FinishBytes(b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);

  // A larger caller buffer gets the 16 digest bytes and nothing more.
  unsigned char wide[24];
  std::memset(wide, 0xAA, sizeof(wide));
  MD5 abc;
  abc.AddText("abc");
  abc.FinishBytes(wide);
  EXPECT_EQ(LowerHex(wide, 16), "900150983cd24fb0d6963f7d28e17f72");
  // Bytes 16 to 23 keep their 0xAA fill, so nothing was written past the digest.
  for (int i = 16; i < 24; ++i) EXPECT_EQ(wide[i], 0xAA);

  // A finished object starts over.
  abc.AddText("abc");
  StrBuf again;
  abc.FinishHex(&again);
  EXPECT_EQ(Str(again), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(DigestSha, PublishedVectors) {
  struct Case {
    const char *text;
    const char *sha1;
    const char *sha256;
  };
  const Case kCases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case &c : kCases) {
    Sha1Hash sha1;
    sha1.Add(c.text);
    unsigned char d1[Sha1Hash::kBytes];
    sha1.FinishBytes(d1);
    EXPECT_EQ(LowerHex(d1, sizeof(d1)), c.sha1);

    Sha256Hash sha256;
    sha256.Add(c.text);
    unsigned char d256[Sha256Hash::kBytes];
    sha256.FinishBytes(d256);
    StrBuf hex("stale");
    // Hex is static and works on finished bytes; it replaces "stale" with lowercase hex.
    Sha256Hash::Hex(d256, &hex);
    EXPECT_EQ(Str(hex), c.sha256);
  }
}

TEST(DigestSha, PiecesEqualTheWhole) {
  const std::string text(kTwoBlocks);
  Sha1Hash sha1;
  Sha256Hash sha256;
  // For 56 bytes this makes eleven 5-byte pieces and a last one of a single byte, since substr
  // stops at the end.
  for (size_t i = 0; i < text.size(); i += 5) {
    sha1.Add(Ptr(text.substr(i, 5)));
    sha256.Add(Ptr(text.substr(i, 5)));
  }
  // The buffers are larger than the digests and filled with 0xAA, so any write past 20 or 32 bytes
  // would show.
  unsigned char d1[24], d256[40];
  std::memset(d1, 0xAA, sizeof(d1));
  std::memset(d256, 0xAA, sizeof(d256));
  sha1.FinishBytes(d1);
  sha256.FinishBytes(d256);
  EXPECT_EQ(LowerHex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(LowerHex(d256, 32),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  for (int i = 20; i < 24; ++i) EXPECT_EQ(d1[i], 0xAA);
  for (int i = 32; i < 40; ++i) EXPECT_EQ(d256[i], 0xAA);
}

// With the library's default properties naming no provider, no digest can be
// found: every object must carry on without a context. Runs in a child so the
// property change stays there.
TEST(DigestDeathTest, MissingDigestsLeaveEmptyResults) {
  // EXPECT_EXIT runs the block in a child process. The child exits 0 only if every check holds:
  // MD5 gives empty hex, a count of 0 and zeroed bytes; SHA-1 leaves its buffer untouched at 0xAA;
  // and SHA-256 writes zeros.
  EXPECT_EXIT(
      {
        EVP_set_default_properties(nullptr, "provider=no-such-provider");
        int bad = 0;
        MD5 md5;
        md5.AddText("abc");
        StrBuf hex("stale");
        md5.FinishHex(&hex);
        unsigned char d16[16];
        std::memset(d16, 0xAA, sizeof(d16));
        md5.FinishBytes(d16);
        bad |= hex.Length() != 0 || md5.ByteCount() != 0;
        for (unsigned char c : d16) bad |= c != 0;

        Sha1Hash sha1;
        sha1.Add("abc");
        unsigned char d20[20];
        std::memset(d20, 0xAA, sizeof(d20));
        sha1.FinishBytes(d20);
        for (unsigned char c : d20) bad |= c != 0xAA;

        Sha256Hash sha256;
        sha256.Add("abc");
        unsigned char d32[32];
        std::memset(d32, 0xAA, sizeof(d32));
        sha256.FinishBytes(d32);
        for (unsigned char c : d32) bad |= c != 0;
        std::exit(bad ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DigestBlake3, PublishedVectorsAndPieces) {
  // From the BLAKE3 test vectors (input byte i is i mod 251).
  struct Case {
    size_t length;
    const char *hex;
  };
  const Case kCases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1024,
       "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
  };
  for (const Case &c : kCases) {
    const std::string input = Blake3Input(c.length);
    unsigned char whole[kBlake3Bytes];
    Blake3HashBuffer(input.data(), input.size(), whole);
    EXPECT_EQ(LowerHex(whole, kBlake3Bytes), c.hex) << c.length;

    Blake3Hasher *hasher = Blake3HasherNew();
    // Updates go in 100-byte chunks. Length 0 makes no call, length 1 makes one 1-byte call, and
    // length 1024 ends with a 24-byte chunk.
    for (size_t i = 0; i < input.size(); i += 100) {
      Blake3HasherUpdate(hasher, input.data() + i,
                         std::min<size_t>(100, input.size() - i));
    }
    unsigned char pieces[kBlake3Bytes];
    Blake3HasherFinish(hasher, pieces);
    // The hasher is freed only after Finish has written the digest.
    Blake3HasherFree(hasher);
    EXPECT_EQ(LowerHex(pieces, kBlake3Bytes), c.hex) << c.length;
  }
  unsigned char abc[kBlake3Bytes];
  Blake3HashBuffer("abc", 3, abc);
  EXPECT_EQ(LowerHex(abc, kBlake3Bytes),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// Checks our build of the library (with its SIMD kernels) against the b3sum
// program on an input long enough to use them.
TEST(DigestBlake3, AgreesWithB3sum) {
  // The test is skipped rather than failed when b3sum cannot be run.
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "b3sum is not installed; scripts/test.sh installs it";
  }
  // mkstemp replaces the six X's and creates the file, so the name is unique and the file is open
  // for writing.
  char path[] = "/tmp/qf_blake3_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string input = Blake3Input(300000);
  ASSERT_EQ(write(fd, input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  close(fd);

  std::string command = std::string("b3sum --no-names ") + path;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  // With --no-names the first line is just the hex digest and a newline, which fits easily in 128
  // bytes; that is why the expected value adds "\n".
  bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  // The file is removed before the assertion, so a failed read does not leave it behind.
  unlink(path);
  ASSERT_TRUE(got);

  unsigned char digest[kBlake3Bytes];
  Blake3HashBuffer(input.data(), input.size(), digest);
  EXPECT_EQ(LowerHex(digest, kBlake3Bytes) + "\n", line);
}

}  // namespace
