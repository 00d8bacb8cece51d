/*
 * Tests the CharSetCvt converter family: UTF-16 to UTF-8, UTF-8 to UTF-16, Latin-1 in both
 * directions, UTF-8 to UTF-8, the plain byte copier, and the whole-buffer helpers built on them.
 * Most checks go through ConvertOnce, which makes one Convert call over exactly sized heap buffers
 * and reports the bytes written, LastError and the bytes consumed. RunCases feeds tables of Case
 * rows through it. The tests expect error 0 when everything converted, 1 for input that cannot be
 * converted, and 2 for input that ends inside a character or output that runs out of room.
 * Converters keep state between calls (byte order, mark handling, line counts), so the order of
 * calls inside each test matters.
 */
#include "foundation/charsetcvt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/debug.h"

namespace charsetcvt_test {

// What one Convert call did: the bytes it wrote, the LastError right after it, and how far it
// moved the input pointer.
struct Result {
  std::string out;
  int error;
  size_t consumed;
};

// One Convert call over input in an exactly sized heap copy into exactly
// room bytes of output (so that the sanitizer build sees any access past
// either).
Result ConvertOnce(CharSetCvt *cvt, const std::string &input,
                   size_t room = 256) {
  // The extra byte keeps the allocation nonzero for empty input; the end pointer passed to Convert
  // stops at input.size(), so that byte is never part of the range.
  std::unique_ptr<char[]> in_copy(new char[input.size() + 1]);
  input.copy(in_copy.get(), input.size());
  // A room of 0 still allocates one byte so the pointer is valid, but the end passed is out_buf +
  // 0, so nothing may be written.
  std::unique_ptr<char[]> out_buf(new char[room ? room : 1]);
  const char *in = in_copy.get();
  char *out = out_buf.get();
  // Cleared first so that LastError reports only this call and not an earlier one.
  cvt->ResetError();
  cvt->Convert(&in, in_copy.get() + input.size(), &out, out_buf.get() + room);
  // Convert advances both pointers, so their distance from the buffer starts gives the output
  // length and the consumed count.
  return Result{std::string(out_buf.get(), out - out_buf.get()),
                cvt->LastError(), size_t(in - in_copy.get())};
}

// Renders bytes as uppercase hex pairs separated by spaces, so a failed comparison shows byte
// values: "A\xE9" becomes "41 E9".
std::string Hex(const std::string &s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    if (!h.empty()) h += ' ';
    // High nibble first, then low nibble.
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

// One table row. The input and out members are std::string so rows built with an explicit length
// keep their embedded NUL bytes.
struct Case {
  const char *name;
  std::string input;
  std::string out;
  int error;
  size_t consumed;
};

// When start_of_stream is false, StartOfStream is not called, so whatever state one row leaves
// behind carries into the next and the rows run in table order.
void RunCases(CharSetCvt *cvt, bool start_of_stream, const Case *cases,
              size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    if (start_of_stream) cvt->StartOfStream();
    Result r = ConvertOnce(cvt, c.input);
    EXPECT_EQ(Hex(r.out), Hex(c.out)) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.consumed, c.consumed) << c.name;
  }
}

// In UTF-16 the same character is the pair D83D DE00, which is 3D D8 00 DE in little-endian bytes.
const std::string kSmiley = "\xF0\x9F\x98\x80";  // U+1F600

// FF FE at the start of a stream is dropped and keeps little-endian order, and FE FF switches to
// big-endian. Later in the stream FF FE is the character U+FEFF, which is written as EF BB BF.
TEST(CharSetCvtUTF168Test, ByteOrderMarksOnlyAfterStartOfStream) {
  CharSetCvtUTF168 cvt;
  const Case kStart[] = {
      {"LE mark",
       std::string("\xFF\xFE"
                   "A\0",
                   4),
       "A", 0, 4},
      {"BE mark switches", std::string("\xFE\xFF\0A", 4), "A", 0, 4},
      {"no mark", std::string("A\0B\0", 4), "AB", 0, 4},
      {"mark later is a character", std::string("A\0\xFF\xFE", 4),
       "A\xEF\xBB\xBF", 0, 4},
  };
  RunCases(&cvt, true, kStart, std::size(kStart));

  // StartOfStream was never called on this converter, so the leading FF FE is not taken as a mark
  // and comes out as EF BB BF before the A.
  CharSetCvtUTF168 fresh;
  Result r = ConvertOnce(&fresh, std::string("\xFF\xFE"
                                             "A\0",
                                             4));
  EXPECT_EQ(Hex(r.out), Hex("\xEF\xBB\xBF"
                            "A"));

  // After a big-endian mark the order stays big-endian for the stream, and
  // StartOfStream puts the initial order back.
  cvt.StartOfStream();
  // A run that holds only the big-endian mark still sets the order, so the next run reads 00 42 as
  // U+0042.
  ConvertOnce(&cvt, std::string("\xFE\xFF", 2));
  EXPECT_EQ(ConvertOnce(&cvt, std::string("\0B", 2)).out, "B");
  cvt.StartOfStream();
  EXPECT_EQ(ConvertOnce(&cvt, std::string("C\0", 2)).out, "C");
}

TEST(CharSetCvtUTF168Test, SurrogatesAndErrors) {
  CharSetCvtUTF168 cvt;
  const Case kCases[] = {
      {"pair", std::string("\x3D\xD8\x00\xDE", 4), kSmiley, 0, 4},
      {"U+10FFFF", "\xFF\xDB\xFF\xDF", "\xF4\x8F\xBF\xBF", 0, 4},
      {"all widths", std::string("A\0\xE9\0\xAC\x20", 6),
       "A\xC3\xA9\xE2\x82\xAC", 0, 6},
      {"high at end", std::string("A\0\x3D\xD8", 4), "A", 2, 2},
      {"high then not low",
       std::string("\x3D\xD8"
                   "A\0",
                   4),
       "", 1, 0},
      {"low alone", std::string("A\0\x00\xDC", 4), "A", 1, 2},
      {"non-character FDD0", "\xD0\xFD", "", 1, 0},
      {"non-character FDEF", "\xEF\xFD", "", 1, 0},
      {"FDF0 converts", "\xF0\xFD", "\xEF\xB7\xB0", 0, 2},
      {"odd byte left", std::string("A\0B", 3), "A", 2, 2},
  };
  // Rows run without StartOfStream. "high at end" consumes only the A and stops with error 2, so
  // the caller can retry from the high surrogate. "all widths" checks U+0041, U+00E9 and U+20AC,
  // which take 1, 2 and 3 UTF-8 bytes. FDD0 and FDEF are rejected while FDF0 just past them
  // converts.
  RunCases(&cvt, false, kCases, std::size(kCases));
}

// The caller resubmits from the unconsumed point, so the second call passes the high surrogate
// again together with its low partner.
TEST(CharSetCvtUTF168Test, PairSplitAcrossCallsCompletes) {
  CharSetCvtUTF168 cvt;
  Result first = ConvertOnce(&cvt, "\x3D\xD8");
  EXPECT_EQ(first.error, 2);
  EXPECT_EQ(first.consumed, 0u);
  EXPECT_EQ(ConvertOnce(&cvt, std::string("\x3D\xD8\x00\xDE", 4)).out, kSmiley);
}

TEST(CharSetCvtUTF168Test, NoRoomLeavesTheCharacter) {
  CharSetCvtUTF168 cvt;
  // A room of 4 holds the 1-byte A, but the 4-byte smiley does not fit after it. So the call stops
  // with error 2 after consuming 2 bytes and leaves the whole pair for a retry.
  Result r = ConvertOnce(&cvt, std::string("A\0\x3D\xD8\x00\xDE", 6), 4);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.error, 2);
  EXPECT_EQ(r.consumed, 2u);
}

TEST(CharSetCvtUTF816Test, EncodesAndWritesTheMarkOnce) {
  CharSetCvtUTF816 le;
  // The default order is little-endian. Passing 0 as the first constructor argument gives
  // big-endian, so A and the pair come out as 00 41, D8 3D, DE 00.
  EXPECT_EQ(Hex(ConvertOnce(&le, kSmiley).out), "3D D8 00 DE");
  CharSetCvtUTF816 be(0);
  EXPECT_EQ(Hex(ConvertOnce(&be, "A" + kSmiley).out), "00 41 D8 3D DE 00");

  // With a second argument of 1 the mark is written, but only after StartOfStream; without it this
  // first run has no mark.
  CharSetCvtUTF816 marked(-1, 1);
  EXPECT_EQ(Hex(ConvertOnce(&marked, "A").out), "41 00");  // no StartOfStream
  marked.StartOfStream();
  // An empty first run must not lead to a second mark.
  EXPECT_EQ(Hex(ConvertOnce(&marked, "").out), "FF FE");
  EXPECT_EQ(Hex(ConvertOnce(&marked, "A").out), "41 00");
  CharSetCvtUTF816 marked_be(0, 1);
  marked_be.StartOfStream();
  EXPECT_EQ(Hex(ConvertOnce(&marked_be, "A").out), "FE FF 00 41");
  marked_be.StartOfStream();
  // The 2-byte mark plus the 2-byte unit for A need 4 bytes, but the room is 2, so the run reports
  // error 2.
  EXPECT_EQ(ConvertOnce(&marked_be, "A", 2).error, 2);

  // A mark in the input is dropped only at the start of the stream.
  CharSetCvtUTF816 reader;
  // Without StartOfStream the input mark is the character U+FEFF and is encoded as FF FE. After
  // StartOfStream only the leading mark is dropped.
  EXPECT_EQ(Hex(ConvertOnce(&reader,
                            "\xEF\xBB\xBF"
                            "A")
                    .out),
            "FF FE 41 00");
  reader.StartOfStream();
  EXPECT_EQ(Hex(ConvertOnce(&reader,
                            "\xEF\xBB\xBF"
                            "A\xEF\xBB\xBF")
                    .out),
            "41 00 FF FE");
}

TEST(CharSetCvtUTF816Test, Errors) {
  CharSetCvtUTF816 cvt;
  const Case kCases[] = {
      {"stray continuation", "A\x80", std::string("A\0", 2), 1, 1},
      {"five-byte form", "\xF8\x88\x80\x80\x80", "", 1, 0},
      {"ends inside", "A\xE2\x82", std::string("A\0", 2), 2, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "", 1, 0},
      {"lead F7", "\xF7\xBF\xBF\xBF", "", 1, 0},
      // A sequence whose bytes are not all continuation bytes, or that
      // spells a character it cannot hold, is not a character at all.
      {"three-byte lead, bad continuations", "A\xEF\xFF\xFF",
       std::string("A\0", 2), 1, 1},
      {"two-byte lead, ASCII after", "\xC3"
                                     "A",
       "", 1, 0},
      {"four-byte lead, lead after", "\xF0\x9F\xC3\x80", "", 1, 0},
      {"overlong two-byte", "\xC0\x80", "", 1, 0},
      {"overlong three-byte", "\xE0\x80\xAF", "", 1, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "", 1, 0},
      {"encoded high surrogate", "\xED\xA0\x80", "", 1, 0},
      {"encoded low surrogate", "\xED\xBF\xBF", "", 1, 0},
      {"largest of each length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       std::string("\xFF\x07\xFF\xFF\xFF\xDB\xFF\xDF", 8), 0, 9},
      {"next to the surrogates", "\xED\x9F\xBF\xEE\x80\x80",
       std::string("\xFF\xD7\x00\xE0", 4), 0, 6},
  };
  // "largest of each length" traces U+07FF to FF 07, U+FFFF to FF FF, and U+10FFFF to the pair
  // DBFF DFFF (FF DB FF DF). "next to the surrogates" checks that U+D7FF and U+E000 still convert.
  // Each error row that follows an A consumes only the A.
  RunCases(&cvt, false, kCases, std::size(kCases));

  // With room for one unit only, a bad sequence that decodes above U+FFFF
  // must write nothing.
  for (const char *bad : {"\xEF\xFF\xFF", "\xEF\xBF\xFF"}) {
    // A room of 2 holds exactly one UTF-16 unit. Each of these must fail with error 1, write
    // nothing and consume nothing.
    Result r = ConvertOnce(&cvt, bad, 2);
    EXPECT_EQ(r.out, "") << Hex(bad);
    EXPECT_EQ(r.error, 1) << Hex(bad);
    EXPECT_EQ(r.consumed, 0u) << Hex(bad);
  }

  // A room of 3 fits one 2-byte unit but not a second, so A is consumed (1 byte) and B waits with
  // error 2.
  EXPECT_EQ(ConvertOnce(&cvt, "AB", 3).error, 2);
  EXPECT_EQ(ConvertOnce(&cvt, "AB", 3).consumed, 1u);
  // The smiley needs a 4-byte pair, so with a room of 3 nothing at all is consumed.
  Result no_room = ConvertOnce(&cvt, kSmiley, 3);
  EXPECT_EQ(no_room.error, 2);
  EXPECT_EQ(no_room.consumed, 0u);
}

TEST(CharSetCvtUTF816Test, CountsLinesAndCharacters) {
  CharSetCvtUTF816 cvt;
  // The line count starts at 1, and each newline adds one, so the two newlines below give 3.
  EXPECT_EQ(cvt.LineCount(), 1);
  ConvertOnce(&cvt,
              "a\n\xC3\xA9"
              "b\ncd");
  EXPECT_EQ(cvt.LineCount(), 3);
  // The expected 2 matches the two characters after the last newline ("cd"), not the 7 characters
  // in the whole input.
  EXPECT_EQ(cvt.CharCount(), 2);
}

TEST(CharSetCvt8859Test, EveryByteRoundTrips) {
  CharSetCvt8859_1toUTF8 to_utf8;
  CharSetCvtUTF8to8859_1 from_utf8;
  EXPECT_EQ(Hex(ConvertOnce(&to_utf8, "\xE9").out), "C3 A9");
  EXPECT_EQ(Hex(ConvertOnce(&from_utf8, "\xC3\xA9").out), "E9");
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  Result utf8 = ConvertOnce(&to_utf8, all, 1024);
  EXPECT_EQ(utf8.error, 0);
  // Bytes 0 to 127 stay single bytes and bytes 128 to 255 each become two, so 128 + 2 * 128 = 384
  // bytes.
  EXPECT_EQ(utf8.out.size(), 128u + 256u);
  Result back = ConvertOnce(&from_utf8, utf8.out, 1024);
  EXPECT_EQ(back.error, 0);
  EXPECT_EQ(back.out, all);

  // The 'a' fits in the room of 2, but the 2-byte form of E9 does not fit after it.
  Result no_room = ConvertOnce(&to_utf8, "a\xE9", 2);
  EXPECT_EQ(no_room.out, "a");
  EXPECT_EQ(no_room.error, 2);
}

TEST(CharSetCvt8859Test, FromUtf8Errors) {
  CharSetCvtUTF8to8859_1 cvt;
  const Case kCases[] = {
      {"euro", "a\xE2\x82\xAC", "a", 1, 1},
      {"ends inside", "a\xC3", "a", 2, 1},
      {"lead without continuation", "\xC3(", "", 1, 0},
      {"mark outside the start", "\xEF\xBB\xBF", "", 1, 0},
  };
  // The euro sign has no Latin-1 byte, so it gives error 1. The mark row fails because no
  // StartOfStream was called; after StartOfStream below, the leading mark is dropped.
  RunCases(&cvt, false, kCases, std::size(kCases));
  cvt.StartOfStream();
  EXPECT_EQ(ConvertOnce(&cvt,
                        "\xEF\xBB\xBF"
                        "a")
                .out,
            "a");
}

TEST(CharSetCvtUTF8UTF8Test, ValidatingReader) {
  CharSetCvtUTF8UTF8 reader(-1, CharSetCvtUTF8UTF8::kValidate);
  reader.StartOfStream();
  // The mark is dropped at the start, "ok\n" is copied, and the lone C3 is held back with error 2.
  // That gives 6 consumed bytes (3 of mark plus 3 of text) and one newline, so the line count is
  // 2.
  Result r = ConvertOnce(&reader,
                         "\xEF\xBB\xBF"
                         "ok\n\xC3");
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.error, 2);
  EXPECT_EQ(r.consumed, 6u);
  EXPECT_EQ(reader.LineCount(), 2);
  // The split character completes in the next run.
  r = ConvertOnce(&reader, "\xC3\xA9!");
  EXPECT_EQ(r.out, "\xC3\xA9!");
  EXPECT_EQ(r.error, 0);

  // ED A0 80 encodes a surrogate, so the validating reader stops after the 'a' with error 1.
  r = ConvertOnce(&reader, "a\xED\xA0\x80z");
  EXPECT_EQ(r.out, "a");
  EXPECT_EQ(r.error, 1);
  EXPECT_EQ(r.consumed, 1u);

  // A mark cut short at the start must wait for its last byte.
  reader.StartOfStream();
  r = ConvertOnce(&reader, "\xEF\xBB");
  EXPECT_EQ(r.error, 2);
  EXPECT_EQ(r.consumed, 0u);

  // An empty first run keeps the start state.
  reader.StartOfStream();
  // An empty run consumes nothing, so the next run is still at the start and its mark is dropped.
  ConvertOnce(&reader, "");
  EXPECT_EQ(ConvertOnce(&reader, "\xEF\xBB\xBFx").out, "x");

  // Without validation bytes are copied as they are.
  CharSetCvtUTF8UTF8 copier(-1, 0);
  EXPECT_EQ(ConvertOnce(&copier, "a\xC0\x80").out, "a\xC0\x80");
}

TEST(CharSetCvtUTF8UTF8Test, WriterPutsOneMarkFirst) {
  CharSetCvtUTF8UTF8 writer(1, CharSetCvtUTF8UTF8::kWriteMark);
  writer.StartOfStream();
  // After StartOfStream even an empty run writes the 3-byte mark.
  EXPECT_EQ(ConvertOnce(&writer, "").out, "\xEF\xBB\xBF");
  // The next run is still treated as the start of the stream, so its leading input mark is dropped
  // rather than doubled.
  EXPECT_EQ(ConvertOnce(&writer, "\xEF\xBB\xBFx").out, "x");
  writer.StartOfStream();
  // Here the mark arrives in the same run as the start, and the output still holds exactly one
  // mark before the x.
  EXPECT_EQ(ConvertOnce(&writer, "\xEF\xBB\xBFx").out, "\xEF\xBB\xBFx");
  writer.StartOfStream();
  // The 3-byte mark plus x need 4 bytes, but the room is 2.
  EXPECT_EQ(ConvertOnce(&writer, "x", 2).error, 2);
  // A writer never validates, even when asked to.
  CharSetCvtUTF8UTF8 unchecked(1, CharSetCvtUTF8UTF8::kValidate);
  EXPECT_EQ(ConvertOnce(&unchecked, "\xC0\x80").out, "\xC0\x80");
}

TEST(CharSetCvtFamily, CloneAndReverseKeepSettings) {
  CharSetCvtUTF168 be(0, 1);
  // Clone keeps the big-endian setting, so 00 41 reads as A without any mark.
  std::unique_ptr<CharSetCvt> clone(be.Clone());
  ASSERT_NE(dynamic_cast<CharSetCvtUTF168 *>(clone.get()), nullptr);
  EXPECT_EQ(ConvertOnce(clone.get(), std::string("\0A", 2)).out, "A");
  // Reverse builds a UTF-8-to-UTF-16 converter with the same order and mark setting, but its start
  // flag is clear.
  std::unique_ptr<CharSetCvt> reverse(be.Reverse());
  ASSERT_NE(dynamic_cast<CharSetCvtUTF816 *>(reverse.get()), nullptr);
  // Start flag clear: no mark until StartOfStream.
  EXPECT_EQ(Hex(ConvertOnce(reverse.get(), "A").out), "00 41");
  reverse->StartOfStream();
  EXPECT_EQ(Hex(ConvertOnce(reverse.get(), "A").out), "FE FF 00 41");
  std::unique_ptr<CharSetCvt> back(reverse->Reverse());
  EXPECT_NE(dynamic_cast<CharSetCvtUTF168 *>(back.get()), nullptr);

  CharSetCvtUTF8to8859_1 to_latin1;
  std::unique_ptr<CharSetCvt> r1(to_latin1.Reverse());
  EXPECT_NE(dynamic_cast<CharSetCvt8859_1toUTF8 *>(r1.get()), nullptr);
  std::unique_ptr<CharSetCvt> r2(r1->Reverse());
  EXPECT_NE(dynamic_cast<CharSetCvtUTF8to8859_1 *>(r2.get()), nullptr);

  CharSetCvtUTF8UTF8 writer(1, CharSetCvtUTF8UTF8::kValidate);
  std::unique_ptr<CharSetCvt> reader(writer.Reverse());
  // Reversing the writer gives a reader that keeps the validate flag, so the overlong C0 80 is
  // rejected. Reversing that reader gives a writer again, and the writer copies without checking.
  EXPECT_EQ(ConvertOnce(reader.get(), "a\xC0\x80").error, 1);
  std::unique_ptr<CharSetCvt> writer2(reader->Reverse());
  EXPECT_EQ(ConvertOnce(writer2.get(), "a\xC0\x80").error, 0);

  CharSetCvt plain;
  // The base class copies bytes unchanged: a room of 1 takes only the 'a', and 0xFF passes with
  // error 0.
  EXPECT_EQ(ConvertOnce(&plain, "a\xFF", 1).out, "a");
  EXPECT_EQ(ConvertOnce(&plain, "a\xFF").error, 0);
}

TEST(CharSetCvtWhole, ConvertAllocGrowsAndEndsInTwoNuls) {
  CharSetCvtUTF168 cvt;
  std::string input;
  std::string expected;
  // Each 2-byte UTF-16 unit becomes 3 UTF-8 bytes, so the 2000 input bytes give 3000 output bytes,
  // and the output buffer has to grow past the input size.
  for (int i = 0; i < 1000; ++i) {
    input += std::string("\x2D\x4E", 2);  // U+4E2D, three bytes in UTF-8
    expected += "\xE4\xB8\xAD";
  }
  int length = -1;
  char *out = cvt.ConvertAlloc(input.data(), int(input.size()), &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), expected);
  // The result ends in two NUL bytes past length, and the caller frees it with delete[].
  EXPECT_EQ(out[length], 0);
  EXPECT_EQ(out[length + 1], 0);
  delete[] out;

  length = -1;
  // Empty input still returns a non-null buffer, with a length of 0.
  out = cvt.ConvertAlloc("", 0, &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 0);
  delete[] out;
}

TEST(CharSetCvtWhole, GrowingDoesNotReplayTheStartOfStream) {
  // The mark is read once even though the result needs a larger buffer
  // than the first guess, and each line is counted once.
  CharSetCvtUTF168 cvt;
  std::string input("\xFF\xFE", 2);
  std::string expected;
  // Each of the 500 lines holds 10 three-byte characters and a newline. After the leading mark,
  // the line count becomes 1 + 500 = 501 only if no growth step reconverts from the beginning.
  for (int i = 0; i < 500; ++i) {
    for (int j = 0; j < 10; ++j) {
      input += std::string("\x2D\x4E", 2);
      expected += "\xE4\xB8\xAD";
    }
    input += std::string("\n\0", 2);
    expected += "\n";
  }
  cvt.StartOfStream();
  int length = 0;
  char *out = cvt.ConvertAlloc(input.data(), int(input.size()), &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), expected);
  EXPECT_EQ(cvt.LineCount(), 501);
  delete[] out;

  CharSetCvtUTF816 marked(-1, 1);
  marked.StartOfStream();
  // The mark FF FE is written once, followed by a and b as 61 00 and 62 00.
  char *two = marked.ConvertAlloc("ab", 2, &length);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(Hex(std::string(two, length)), "FF FE 61 00 62 00");
  delete[] two;
}

TEST(CharSetCvtWhole, IncompleteOrUnconvertibleInputGivesNull) {
  struct WholeCase {
    const char *name;
    CharSetCvt *cvt;
    std::string input;
    int error;
  };
  CharSetCvtUTF168 utf16;
  CharSetCvtUTF816 utf8;
  CharSetCvtUTF8to8859_1 latin1;
  const WholeCase kCases[] = {
      {"odd byte", &utf16, std::string("A\0B", 3), 2},
      {"high at end", &utf16, "\x3D\xD8", 2},
      {"lone low", &utf16, std::string("\x00\xDC", 2), 1},
      {"cut sequence", &utf8, "abc\xE2\x82", 2},
      // Decoded without its checks this would need a surrogate pair in the
      // last two bytes of room.
      {"bad continuations", &utf8, "a\xEF\xFF\xFF", 1},
      {"euro", &latin1, "\xE2\x82\xAC", 1},
  };
  // Both whole-buffer helpers return null on these inputs; LastError keeps the code from
  // ConvertToBuffer, and delete[] on a null result does nothing.
  for (const WholeCase &c : kCases) {
    int length = -1;
    EXPECT_EQ(
        c.cvt->ConvertToBuffer(c.input.data(), int(c.input.size()), &length),
        nullptr)
        << c.name;
    EXPECT_EQ(c.cvt->LastError(), c.error) << c.name;
    char *alloc =
        c.cvt->ConvertAlloc(c.input.data(), int(c.input.size()), &length);
    EXPECT_EQ(alloc, nullptr) << c.name;
    delete[] alloc;
  }
}

TEST(CharSetCvtWhole, ConvertSubstitutingPutsAQuestionMark) {
  int length = 0;
  CharSetCvtUTF8to8859_1 latin1;
  // Each unconvertible character becomes '?' in the output, and convertible ones such as C3 A9
  // still become their Latin-1 byte E9.
  const char *out = latin1.ConvertSubstituting("\xE2\x82\xAC", 3, &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), "?");
  out = latin1.ConvertSubstituting(
      "a\xE2\x82\xAC\xC3\xA9"
      "b",
      7, &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length),
            "a?\xE9"
            "b");

  // A bad UTF-16 unit is skipped as one unit, keeping the rest aligned.
  CharSetCvtUTF168 utf16;
  std::string units(
      "A\0\x00\xDC"
      "B\0\x3D\xD8"
      "C\0",
      10);
  // DC00 is a lone low surrogate, and D83D is followed by C rather than a low surrogate. Each
  // gives one '?', and the next unit is read at an even offset.
  out = utf16.ConvertSubstituting(units.data(), int(units.size()), &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), "A?B?C");

  // A run of substitutions.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  // The 300 input bytes give exactly 100 question marks, one per three-byte sequence.
  out = latin1.ConvertSubstituting(euros.data(), int(euros.size()), &length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), std::string(100, '?'));
}

// Debug callback that appends each emitted text to the std::string passed as context.
void Capture(void *context, StrBuf *text) {
  static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

TEST(CharSetCvtTrace, WritesMappingsToTheDebugOutput) {
  std::string captured;
  // The current configuration is saved first and reinstalled before the assertions, so the hook
  // never outlives this test.
  ZQDebugConfig *saved = ZQDebugConfig::Current();
  ZQDebugConfig hook;
  hook.SetCallback(Capture, &captured);
  ZQDebugConfig::Install(&hook);
  CharSetCvt cvt;
  cvt.TraceMapping(0x41, 0xE9);
  cvt.TraceMapping3(0x20AC, 0x80, 0x1234);
  // Code points print as four lowercase hex digits, and the test expects 0xFFFE in the last place
  // to print as "unknown".
  cvt.TraceMapping3(0x20AC, 0x80, 0xFFFE);
  ZQDebugConfig::Install(saved);
  EXPECT_EQ(captured,
            "0041 -> 00e9\n"
            "20ac -> 0080 -> 1234\n"
            "20ac -> 0080 -> unknown\n");
}

}  // namespace
