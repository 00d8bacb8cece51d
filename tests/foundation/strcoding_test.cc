/*
 * Tests the encoders and decoders over StrPtr and StrBuf: unpadded Base64, hex, percent escapes,
 * CRLF and printable copies, byte dumps, the packed little-endian stream, the string hash, and the
 * hex and UTF-8 checks. TightText allocates exactly the text's bytes with nothing after them, so a
 * sanitizer build catches any decoder reading past its input. Encoders that append are checked
 * against a prefilled output, while the percent encoders start from "stale" and replace it.
 */
#include "foundation/strcoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/charset.h"
#include "foundation/debug.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

// Builds a string from byte values, so high bytes and NULs can be written inline.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Passes the size explicitly, so embedded NULs and high bytes stay part of the text.
StrPtr Ptr(const std::string &s) {
  return StrPtr(s.data(), static_cast<uint32_t>(s.size()));
}

// A StrBuf whose text ends exactly at its capacity with no NUL behind it, so
// that the sanitizer build catches any read past the text.
class TightText {
 public:
  // An empty text still gets a one-byte allocation, so data_ never holds a zero-length array.
  explicit TightText(const std::string &bytes)
      : data_(new char[bytes.size() ? bytes.size() : 1]) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  StrPtr Ptr(uint32_t n) const { return StrPtr(data_.get(), n); }

 private:
  std::unique_ptr<char[]> data_;
};

// --- Base64 ---

TEST(StrCodingBase64, LengthsAndVectors) {
  const uint64_t kLengths[] = {0, 2, 3, 4, 6, 7, 8, 10};
  for (uint32_t n = 0; n < 8; ++n)
    EXPECT_EQ(Base64EncodedLength(n), kLengths[n]);
  // The length is ceil(4n/3) with no padding, returned as 64 bits: 4294967295 times 4 over 3 is
  // 5726623060, which is past the 32-bit range.
  EXPECT_EQ(Base64EncodedLength(UINT32_MAX), 5726623060ull);

  struct Case {
    std::string bytes;
    const char *text;
  };
  const Case kCases[] = {
      {"", ""},
      {"a", "YQ"},
      {"ab", "YWI"},
      {"abc", "YWJj"},
      {"foobar", "Zm9vYmFy"},
      {"fooba", "Zm9vYmE"},
      {Bytes({0xFF, 0xFE, 0x00, 0x3E, 0x3F}), "//4APj8"},
  };
  for (const Case &c : kCases) {
    // out starts as "x" to show that encoding appends and then NUL-terminates.
    StrBuf out("x");
    Base64Encode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &out);
    EXPECT_EQ(Str(out), std::string("x") + c.text) << c.text;
    EXPECT_EQ(out.Text()[out.Length()], 0);

    std::string back(c.bytes.size(), '?');
    EXPECT_TRUE(Base64DecodeBytes(StrPtr(c.text), back.data(),
                                  static_cast<uint32_t>(back.size())));
    EXPECT_EQ(back, c.bytes) << c.text;
  }
}

TEST(StrCodingBase64, DecodeStaysInsideItsText) {
  // Characters outside the alphabet give some byte and no error.
  char out[3];
  // '!' is outside the alphabet, yet it decodes without an error.
  EXPECT_TRUE(Base64DecodeBytes("!!!!", out, 3));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF}), std::string(out, 3));

  // A text too short for n bytes: missing characters read as 0 and the
  // decoder says so; the tight buffer proves nothing past it is read.
  TightText tight("YWJj");
  char six[6];
  std::memset(six, '?', sizeof(six));
  // Four characters hold only three bytes, so the last three of the six are zero-filled and the
  // call returns false.
  EXPECT_FALSE(Base64DecodeBytes(tight.Ptr(4), six, 6));
  EXPECT_EQ(std::string(six, 3), "abc");
  EXPECT_EQ(std::string(six + 3, 3), std::string(3, '\0'));
  // One character cannot make even one byte.
  EXPECT_FALSE(Base64DecodeBytes(tight.Ptr(1), six, 1));
}

// --- Hexadecimal ---

TEST(StrCodingHex, BothCasesAndDecode) {
  const std::string ab01 = Bytes({0xAB, 0x01});
  StrBuf lower, upper;
  HexEncodeLower(ab01.data(), 2, &lower);
  HexEncodeUpper(ab01.data(), 2, &upper);
  EXPECT_EQ(Str(lower), "ab01");
  EXPECT_EQ(Str(upper), "AB01");

  StrBuf appended("=");
  Ptr(ab01).HexEncodeUpper(&appended);
  EXPECT_EQ(Str(appended), "=AB01");
  // Encoding a buffer onto itself reads the original bytes.
  StrBuf self("\x0f");
  // The source is read before the output grows, so the original single byte is what gets encoded.
  self.HexEncodeUpper(&self);
  EXPECT_EQ(Str(self),
            "\x0f"
            "0F");

  char out[2];
  // Decoding accepts hex digits in either case.
  EXPECT_TRUE(HexDecode("aB01", out, 2));
  EXPECT_EQ(std::string(out, 2), ab01);

  // Too few digits: the rest reads as 0, nothing past the text is read.
  TightText tight("abc");
  char three[3] = {'?', '?', '?'};
  EXPECT_FALSE(HexDecode(tight.Ptr(3), three, 3));
  // The odd third digit fills the high nibble of the second byte, giving C0, and the missing third
  // byte is 0.
  EXPECT_EQ(std::string(three, 3), Bytes({0xAB, 0xC0, 0x00}));
}

// --- Percent escapes ---

TEST(StrCodingPercent, EncodeAndDecode) {
  struct Case {
    const char *in;
    const char *set;
    bool decode;
    std::string out;
  };
  // Only escapes that name a character in the set are decoded, with hex in either case; other
  // escapes, incomplete ones and bad digits are copied as they are, and encoding escapes each set
  // character as upper-case hex.
  const Case kCases[] = {
      {"a/b c", "/ ", false, "a%2Fb%20c"},
      {"a/b", "", false, "a/b"},
      {"a%2Fb%41", "/", true, "a/b%41"},
      {"100%%", "/", true, "100%%"},
      {"x%4", "/", true, "x%4"},
      {"%", "%", true, "%"},
      {"a%2fb", "/", true, "a/b"},
      {"%00x", "", true, std::string("\0x", 2)},
      {"%zz", "/", true, "%zz"},
  };
  for (const Case &c : kCases) {
    StrBuf out("stale");
    if (c.decode) {
      StrPtr(c.in).PercentDecodeSome(&out, c.set);
    } else {
      StrPtr(c.in).PercentEncodeSome(&out, c.set);
    }
    EXPECT_EQ(Str(out), c.out) << c.in;
    // out begins as "stale" and ends as exactly the result, so these calls replace rather than
    // append.
    EXPECT_EQ(out.Text()[out.Length()], 0);
  }

  // A "%" two bytes before the end of a tight text is copied, not decoded.
  TightText tight("ab%4");
  StrBuf out;
  // Reading two hex digits after the '%' would run past the four-byte text.
  tight.Ptr(4).PercentDecodeSome(&out, "A");
  EXPECT_EQ(Str(out), "ab%4");
}

TEST(StrCodingPercent, EncodeUnsafe) {
  const std::string text = std::string("a-b %\x01\x7F") + Bytes({0xC3, 0xA9});
  struct Case {
    bool escape_percent;
    bool alnum_only;
    std::string out;
  };
  // Control bytes and DEL are always escaped; '%' is escaped only when asked for, and high bytes
  // and punctuation only in the letters-and-digits mode.
  const Case kCases[] = {
      {false, false, std::string("a-b %%01%7F") + Bytes({0xC3, 0xA9})},
      {true, false, std::string("a-b %25%01%7F") + Bytes({0xC3, 0xA9})},
      {false, true, "a%2Db%20%25%01%7F%C3%A9"},
  };
  for (const Case &c : kCases) {
    StrBuf out("stale");
    PercentEncodeUnsafe(Ptr(text), &out, c.escape_percent, c.alnum_only);
    EXPECT_EQ(Str(out), c.out);
  }
  // In place.
  StrBuf self("a b");
  // Working in place, the source must be read before the output is rewritten.
  PercentEncodeUnsafe(self, &self, false, true);
  EXPECT_EQ(Str(self), "a%20b");
}

// --- Copies ---

TEST(StrCodingCopies, CrLfPrintableAndLowerCase) {
  StrBuf out;
  // Every LF becomes CRLF, even one that already follows a CR.
  StrPtr("a\nb\r\n").ToCrLf(&out);
  EXPECT_EQ(Str(out), "a\r\nb\r\r\n");

  const std::string raw = std::string("a\tb\0c\x7F", 6) + Bytes({0x80, 0xFF});
  // Tab, NUL and DEL become '_', while bytes from 0x80 up are kept.
  Ptr(raw).MakePrintable(&out);
  EXPECT_EQ(Str(out), std::string("a_b_c_") + Bytes({0x80, 0xFF}));

  StrBuf mixed("MiXeD 09 \xC3\x89");
  // Only ASCII letters change; the two-byte sequence is left as it is.
  mixed.LowerAscii();
  EXPECT_EQ(Str(mixed), "mixed 09 \xC3\x89");
}

using testkit::TraceCapture;

TEST(StrCodingCopies, DumpBytesWritesToTheDebugOutput) {
  TraceCapture capture;
  Ptr(std::string("a b\0\n", 5) + Bytes({0xE9})).DumpBytes();
  // Printable bytes, the space included, pass through; the rest are written as lower-case hex in
  // angle brackets, and one newline follows.
  EXPECT_EQ(capture.text(), "a b<00><0a><e9>\n");
}

// --- Packed stream ---

TEST(StrCodingPack, NumbersAndTexts) {
  struct Case {
    int64_t value;
    std::string bytes;
  };
  // Values below 2^31 take one 32-bit little-endian word; larger ones set the first word's top bit
  // over the low 31 bits and add a second word holding the value shifted right by 31, so 2^31
  // gives 0 and then 1.
  const Case kCases[] = {
      {5, Bytes({5, 0, 0, 0})},
      {0x7FFFFFFF, Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
      {0x80000000LL, Bytes({0, 0, 0, 0x80, 1, 0, 0, 0})},
      {(1LL << 32) + 5, Bytes({5, 0, 0, 0x80, 2, 0, 0, 0})},
      {INT64_MAX, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case &c : kCases) {
    StrBuf packed;
    packed.PackVarInt(c.value);
    EXPECT_EQ(Str(packed), c.bytes) << c.value;
    StrPtr cursor = packed;
    EXPECT_EQ(cursor.UnpackVarInt(), c.value);
    // Unpacking advances the cursor past exactly what was packed.
    EXPECT_EQ(cursor.Length(), 0u);
  }
  // The sign bit is not stored.
  StrBuf negative;
  negative.PackVarInt(-1);
  StrPtr cursor = negative;
  // -1 packs through the long form as its low 63 bits, so it comes back as INT64_MAX.
  EXPECT_EQ(cursor.UnpackVarInt(), INT64_MAX);

  StrBuf all;
  all.PackInt64(0x0102030405060708LL);
  all.PackInt32(-2);
  all.PackCountedText("hi");
  all.PackText("xyz");
  // Fixed-width numbers are little-endian, PackCountedText writes a 32-bit length before its
  // bytes, and PackText writes the bytes alone.
  EXPECT_EQ(Str(all), Bytes({8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 2,
                             0, 0, 0}) +
                          "hixyz");
  EXPECT_EQ(all.Text()[all.Length()], 0);

  StrPtr reader = all;
  EXPECT_EQ(reader.UnpackInt64(), 0x0102030405060708LL);
  EXPECT_EQ(reader.UnpackInt32(), -2);
  StrBuf text("stale");
  EXPECT_EQ(reader.UnpackCountedText(&text), 2u);
  EXPECT_EQ(Str(text), "hi");
  char rest[8];
  // UnpackBytes takes at most what remains, three bytes here, and returns how many it took.
  EXPECT_EQ(reader.UnpackBytes(rest, 8), 3u);
  EXPECT_EQ(std::string(rest, 3), "xyz");
  EXPECT_EQ(reader.Length(), 0u);
}

TEST(StrCodingPack, ShortStreamsAreRefusedWithoutOverRead) {
  // Each reader on a stream too short for it returns 0 and consumes nothing.
  struct Case {
    std::string bytes;
    int reader;  // 0 Int32, 1 Int64, 2 VarInt
  };
  const Case kCases[] = {
      {Bytes({1, 2, 3}), 0},
      {Bytes({1, 2, 3, 4, 5, 6, 7}), 1},
      {Bytes({1, 2, 3}), 2},
      // 2^31 - 1 cut to 3 bytes; 2^31 cut to 4 and to 6 (the long form
      // without its whole second word); 2^63 - 1 cut to 7.
      {Bytes({0xFF, 0xFF, 0xFF}), 2},
      {Bytes({0, 0, 0, 0x80}), 2},
      {Bytes({0, 0, 0, 0x80, 1, 0}), 2},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 2},
  };
  for (const Case &c : kCases) {
    TightText tight(c.bytes);
    StrPtr cursor = tight.Ptr(static_cast<uint32_t>(c.bytes.size()));
    const char *start = cursor.Text();
    int64_t v = c.reader == 0   ? cursor.UnpackInt32()
                : c.reader == 1 ? cursor.UnpackInt64()
                                : cursor.UnpackVarInt();
    // A refused read yields 0 and leaves the cursor's text and length where they were.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cursor.Text(), start);
    EXPECT_EQ(cursor.Length(), c.bytes.size());
  }

  // A counted text longer than what remains takes what remains.
  const std::string counted = Bytes({5, 0, 0, 0}) + "ab";
  TightText tight(counted);
  StrPtr cursor = tight.Ptr(6);
  StrBuf out;
  // The length word says 5, but only 2 bytes follow; all of them are taken and the cursor ends
  // empty.
  EXPECT_EQ(cursor.UnpackCountedText(&out), 2u);
  EXPECT_EQ(Str(out), "ab");
  EXPECT_EQ(cursor.Length(), 0u);
  // Fewer than 4 bytes: no length, nothing taken.
  TightText three("abc");
  cursor = three.Ptr(3);
  EXPECT_EQ(cursor.UnpackCountedText(&out), 0u);
  EXPECT_EQ(Str(out), "");
}

// --- Hash and checks ---

TEST(StrCodingChecks, HashMod) {
  // The hash is h * 293 plus each unsigned byte: 97, then 97*293+98 = 28519, then 28519*293+99 =
  // 8356166, which mod 1000 is 166.
  EXPECT_EQ(StrPtr("abc").HashMod(UINT32_MAX), 8356166u);
  EXPECT_EQ(StrPtr("abc").HashMod(1000), 166u);
  EXPECT_EQ(StrPtr("").HashMod(7), 0u);
  // Bytes count as unsigned and the hash wraps at 32 bits.
  const std::string high = Bytes({0xFF});
  EXPECT_EQ(Ptr(high).HashMod(1000), 255u);
  const std::string long_text(100, 'z');
  uint32_t h = 0;
  for (char c : long_text) h = h * 293 + static_cast<unsigned char>(c);
  EXPECT_EQ(Ptr(long_text).HashMod(97), h % 97);
  // A zero modulus gives 0 instead of dividing.
  EXPECT_EQ(StrPtr("abc").HashMod(0), 0u);
}

TEST(StrCodingChecks, HexDigestsAndIds) {
  const std::string d32 = "0123456789abcdefABCDEF0123456789";
  // A digest is exactly 32 hex digits in either case; a NUL inside it or a non-hex byte fails.
  EXPECT_TRUE(Ptr(d32).IsHexDigest32());
  EXPECT_FALSE(Ptr(d32.substr(0, 31)).IsHexDigest32());
  EXPECT_FALSE(Ptr(d32 + "0").IsHexDigest32());
  std::string with_nul = d32;
  with_nul[5] = '\0';
  EXPECT_FALSE(Ptr(with_nul).IsHexDigest32());
  std::string with_g = d32;
  with_g[31] = 'g';
  EXPECT_FALSE(Ptr(with_g).IsHexDigest32());

  // Six and forty hex digits pass; five, forty-one or a non-hex byte fail.
  EXPECT_TRUE(StrPtr("abc123").IsHexId());
  EXPECT_FALSE(StrPtr("abc12").IsHexId());
  EXPECT_TRUE(Ptr(std::string(40, 'F')).IsHexId());
  EXPECT_FALSE(Ptr(std::string(41, 'F')).IsHexId());
  EXPECT_FALSE(StrPtr("abc12x").IsHexId());
}

class ThreadCharSet {
 public:
  // Sets the calling thread's character set for the object's lifetime and clears it on
  // destruction.
  explicit ThreadCharSet(int set) { SetThreadCharSet(set); }
  ~ThreadCharSet() { ClearThreadCharSet(); }
};

TEST(StrCodingChecks, ValidUtf8Prefix) {
  struct Case {
    std::string text;
    uint32_t prefix;
  };
  // The result is the byte count of the longest well-formed UTF-8 prefix, so it ends at a cut,
  // overlong or surrogate sequence or at one above U+10FFFF.
  const Case kCases[] = {
      {"plain", 5},
      {"\xE2\x82\xAC"
       "x",
       4},
      {"ab\xE2\x82", 2},        // cut inside a sequence
      {"ab\xC0\x80", 2},        // overlong
      {"a\xED\xA0\x80", 1},     // surrogate
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"", 0},
  };
  {
    ThreadCharSet utf8(kCharSetUtf8);
    for (const Case &c : kCases) {
      TightText tight(c.text);
      EXPECT_EQ(
          tight.Ptr(static_cast<uint32_t>(c.text.size())).ValidUtf8Prefix(),
          c.prefix)
          << c.text;
    }
  }
  ThreadCharSet none(kCharSetNone);
  // With no character set chosen, every byte counts as valid.
  EXPECT_EQ(StrPtr("ab\xC0\x80").ValidUtf8Prefix(), 4u);
}

}  // namespace
