/*
 * Tests the Mangler's block and text transforms through small wrappers that copy each input into
 * an exactly-sized heap block and start the output StrBuf as "unchanged", so a rejected call shows
 * as an untouched output. TransformBlock takes a direction, 0 to scramble and 1 to unscramble, and
 * a flag for hexadecimal input. ScrambleText and UnscrambleText map each 16 bytes of text to 32
 * hex digits and back. The tests pin length rules, the fatal kBadParameters message, stored known
 * answers, round trips, key padding, in-place use and block independence.
 */
#include "foundation/mangler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "foundation/error.h"
#include "foundation/msgscrambler.h"
#include "foundation/strbuf.h"
#include "foundation/strcoding.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

// Bytes in a heap block of exactly their size (no NUL behind them), so that
// the sanitizer build catches any read past a text or a key.
class Tight {
 public:
  // Empty input still allocates one byte, but size_ stays 0, so Ptr reports nothing to read.
  explicit Tight(const std::string &bytes)
      : data_(new char[bytes.size() ? bytes.size() : 1]),
        size_(static_cast<uint32_t>(bytes.size())) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  // The view borrows data_, so the Tight must outlive every use of it; the temporaries in Block
  // live until the end of the full expression that calls TransformBlock.
  StrPtr Ptr() const { return StrPtr(data_.get(), size_); }

 private:
  std::unique_ptr<char[]> data_;
  uint32_t size_;
};

// Only digits and capital A-F pass, so lowercase output fails the check; an empty string passes.
bool IsUpperHex(const std::string &s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Each call uses a fresh Mangler, as callers do.
std::string Block(const std::string &in, const std::string &key, int direction,
                  bool hex_input, Error *e) {
  // Starting the output as "unchanged" lets a test see that a rejected call wrote nothing.
  StrBuf out("unchanged");
  Mangler().TransformBlock(Tight(in).Ptr(), Tight(key).Ptr(), &out, direction,
                           hex_input, e);
  return Str(out);
}

std::string Scramble(const std::string &text, const std::string &key,
                     Error *e) {
  StrBuf out("unchanged");
  Mangler().ScrambleText(Tight(text).Ptr(), Tight(key).Ptr(), &out, e);
  return Str(out);
}

std::string Unscramble(const std::string &hex, const std::string &key,
                       Error *e) {
  StrBuf out("unchanged");
  Mangler().UnscrambleText(Tight(hex).Ptr(), Tight(key).Ptr(), &out, e);
  return Str(out);
}

TEST(Mangler, MessageHasItsCodeAndText) {
  const MessageId &id = MsgScrambler::kBadParameters;
  EXPECT_EQ(id.Severity(), kSeverityFatal);
  EXPECT_EQ(id.Generic(), 33);
  EXPECT_EQ(id.Subsystem(), 1);
  EXPECT_EQ(id.Number(), 22);
  EXPECT_STREQ(id.fmt, "Bad parameters passed to mangler!");
}

TEST(Mangler, BlockLengthRules) {
  struct Case {
    const char *name;
    std::string in;
    int direction;
    bool hex_input;
    bool accepted;
  };
  const std::string digits32 = "0123456789ABCDEFfedcba9876543210";
  // Scrambling takes at most 16 plain bytes or exactly 32 hex digits and yields 32 digits;
  // unscrambling takes 32 digits or nothing and yields at most 16 bytes. Empty input is accepted
  // except with hex flagged on direction 0, and directions other than 0 and 1 fail.
  const Case kCases[] = {
      {"empty plain", "", 0, false, true},
      {"16 plain bytes", std::string(16, 'p'), 0, false, true},
      {"17 plain bytes", std::string(17, 'p'), 0, false, false},
      {"32 digits scrambled", digits32, 0, true, true},
      {"31 digits scrambled", digits32.substr(1), 0, true, false},
      {"33 digits scrambled", digits32 + "0", 0, true, false},
      {"no digits scrambled", "", 0, true, false},
      {"32 digits unscrambled", digits32, 1, false, true},
      {"empty unscrambled", "", 1, false, true},
      {"16 bytes unscrambled", std::string(16, 'p'), 1, false, false},
      {"33 digits unscrambled", digits32 + "0", 1, true, false},
      {"unknown direction", "abc", 2, false, false},
      {"negative direction", "abc", -1, false, false},
  };
  for (const Case &c : kCases) {
    Error e;
    const std::string out = Block(c.in, "key", c.direction, c.hex_input, &e);
    if (c.accepted) {
      EXPECT_FALSE(e.Failed()) << c.name;
      // Output is 32 uppercase digits when scrambling or when the input was hex; otherwise it is
      // the plain text of at most 16 bytes.
      if (c.direction == 0 || c.hex_input) {
        EXPECT_EQ(out.size(), 32u) << c.name;
        EXPECT_TRUE(IsUpperHex(out)) << c.name << ": " << out;
      } else {
        EXPECT_LE(out.size(), 16u) << c.name;
      }
    } else {
      // A rejection carries the fatal kBadParameters message and leaves the output untouched.
      EXPECT_TRUE(e.FirstMessageIs(MsgScrambler::kBadParameters)) << c.name;
      EXPECT_EQ(e.Severity(), kSeverityFatal) << c.name;
      EXPECT_EQ(out, "unchanged") << c.name;
    }
  }
}

// Scrambled values are stored: the tables and the network must never change.
TEST(Mangler, KnownAnswers) {
  // One Error spans all three calls, so a failure in any of them shows in the final check.
  Error e;
  EXPECT_EQ(Block("secret", "user", 0, false, &e),
            "6A5C2725C40EC9F12EB390647B803A24");
  EXPECT_EQ(Block("0123456789abcdef", "", 0, false, &e),
            "C9900952EA3A83093C133B2CE6A3069F");
  EXPECT_EQ(Block("00112233445566778899AABBCCDDEEFF", "0123456789abcdef", 0,
                  true, &e),
            "9D24853570DC65619EC83CE40A0D70F6");
  EXPECT_FALSE(e.Failed());
}

TEST(Mangler, BlocksComeBackUnderTheSameKey) {
  struct Case {
    std::string text;
    std::string key;
    std::string back;  // the plain text stops at its first zero byte
  };
  const Case kCases[] = {
      {"a", "k", "a"},
      {"password", "jsmith", "password"},
      {"exactly16bytes!!", "a key of 16 byte", "exactly16bytes!!"},
      {"\xFF\x80\x01\x7F", "\xFF\xFF", "\xFF\x80\x01\x7F"},
      {std::string("ab\0cd", 5), "k", "ab"},
      {"", "k", ""},
  };
  for (const Case &c : kCases) {
    Error e;
    const std::string hex = Block(c.text, c.key, 0, false, &e);
    EXPECT_EQ(Block(hex, c.key, 1, false, &e), c.back) << c.text;
    // Prefixing the key with one byte must not give the same text back.
    EXPECT_NE(Block(hex, "x" + c.key, 1, false, &e), c.back) << c.text;
    EXPECT_FALSE(e.Failed()) << c.text;
  }

  // Digests, as stored, go through hexadecimal on both sides; random blocks
  // under random keys exercise every table entry.
  std::mt19937 random(20240611);
  for (int round = 0; round < 500; ++round) {
    // Key lengths run from 1 to 24 bytes, so some pass 16 and exercise the cut.
    std::string block(16, '\0'), key(1 + random() % 24, '\0');
    for (char &c : block) c = static_cast<char>(random());
    for (char &c : key) c = static_cast<char>(random());
    StrBuf digits;
    HexEncodeUpper(block.data(), 16, &digits);
    Error e;
    // With hex on both sides the 16 random bytes round-trip exactly, zero bytes included, which
    // plain output would stop at.
    const std::string scrambled = Block(Str(digits), key, 0, true, &e);
    ASSERT_NE(scrambled, Str(digits));
    ASSERT_EQ(Block(scrambled, key, 1, true, &e), Str(digits));
    ASSERT_FALSE(e.Failed());
  }
}

TEST(Mangler, KeysAreSixteenBytesPaddedWithZeros) {
  Error e;
  const std::string text = "some value";
  // Bytes past the 16th are ignored, a short key equals itself padded with zero bytes, and "ab"
  // still differs from the empty key.
  const std::string base = Block(text, "0123456789abcdef", 0, false, &e);
  EXPECT_EQ(Block(text, "0123456789abcdefIGNORED", 0, false, &e), base);
  EXPECT_NE(Block(text, "0123456789abcdeF", 0, false, &e), base);
  EXPECT_EQ(Block(text, "ab", 0, false, &e),
            Block(text, std::string("ab\0\0\0", 5), 0, false, &e));
  EXPECT_NE(Block(text, "ab", 0, false, &e), Block(text, "", 0, false, &e));
  EXPECT_FALSE(e.Failed());
}

TEST(Mangler, BlockMayReplaceItsInput) {
  Error e;
  StrBuf buf("in place");
  // buf is both input and output; the result must equal scrambling a separate copy, and the
  // reverse call must restore the text.
  Mangler().TransformBlock(buf, "key", &buf, 0, false, &e);
  EXPECT_EQ(Str(buf), Block("in place", "key", 0, false, &e));
  Mangler().TransformBlock(buf, "key", &buf, 1, false, &e);
  EXPECT_EQ(Str(buf), "in place");
  EXPECT_FALSE(e.Failed());
}

TEST(Mangler, TextsGoSixteenBytesToABlock) {
  const std::string key = "joe";
  const std::string texts[] = {"", "short", std::string(16, 's'),
                               "seventeen bytes!!", std::string(100, 'L')};
  for (const std::string &text : texts) {
    Error e;
    const std::string hex = Scramble(text, key, &e);
    // Output rounds up to whole blocks: 17 bytes give 2 blocks, 64 digits, 100 bytes give 7
    // blocks, 224 digits, and empty text gives none.
    EXPECT_EQ(hex.size(), (text.size() + 15) / 16 * 32) << text;
    EXPECT_TRUE(IsUpperHex(hex)) << text;
    EXPECT_EQ(Unscramble(hex, key, &e), text) << text;
    EXPECT_FALSE(e.Failed()) << text;
  }

  // Each block stands alone: the first block of a longer text is the block
  // of its first 16 bytes.
  Error e;
  // The first 32 digits equal the single-block result for the first 16 bytes, so later bytes do
  // not affect earlier blocks.
  EXPECT_EQ(Scramble("seventeen bytes!!", key, &e).substr(0, 32),
            Block("seventeen bytes!", key, 0, false, &e));
  EXPECT_FALSE(e.Failed());
}

TEST(Mangler, UnscramblingARaggedTextFailsWhole) {
  Error ok;
  const std::string hex = Scramble("two blocks of text here", "k", &ok);
  ASSERT_EQ(hex.size(), 64u);
  // Any length not a multiple of 32 digits fails whole with nothing written, even at 33 and 63
  // where the first block is complete.
  for (size_t cut : {size_t{1}, size_t{31}, size_t{33}, size_t{63}}) {
    Error e;
    EXPECT_EQ(Unscramble(hex.substr(0, cut), "k", &e), "unchanged") << cut;
    EXPECT_TRUE(e.FirstMessageIs(MsgScrambler::kBadParameters)) << cut;
  }
  Error e;
  // Empty hex is accepted and gives empty text.
  EXPECT_EQ(Unscramble("", "k", &e), "");
  EXPECT_FALSE(e.Failed());
}

}  // namespace
