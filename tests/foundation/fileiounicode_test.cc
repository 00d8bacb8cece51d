/*
 * Tests the file kinds that translate content: UTF-16 and UTF-8 files with and without byte-order
 * marks, line-end translation, invalid input reported as a translation warning with a line number,
 * characters split across buffer boundaries, and converters lent through UseConverter. The fixture
 * makes each file in its own temporary directory through testkit::MakeFile. Text goes in through a
 * single Open, Write and Close, and comes back out in read requests of a chosen size. Separate raw
 * byte helpers put down exact inputs and read back exact outputs without any translation.
 */
#include "foundation/fileiounicode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/charset.h"
#include "foundation/charsetcvt.h"
#include "foundation/error.h"
#include "foundation/msggzip.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace fileiounicode_test {

// Reads in binary, so marks, CR LF pairs and UTF-16 units come back exactly as stored, for
// comparison with the expected bytes.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes exact input bytes, truncating any earlier content, so the kind under test only ever reads
// them.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::Text;

// UTF-16 little-endian of an ASCII text.
std::string Utf16Le(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    // Correct only for ASCII, whose UTF-16 unit has a zero high byte: "ab" becomes a, 0, b, 0.
    out += c;
    out += '\0';
  }
  return out;
}

class FileIOUnicodeTest : public testkit::TempDirTest {
 protected:
  FileIOUnicodeTest() : TempDirTest("unicode") {}

  std::unique_ptr<FileSys> Make(const std::string &name, FileTypeCode type) {
    return testkit::MakeFile(Path(name), type);
  }

  // Open, Write and Close share one Error, so a failure from any of the three steps shows up in e.
  void WriteText(FileSys *file, const std::string &text, Error *e) {
    file->Open(kFileWrite, e);
    file->Write(text.data(), static_cast<int64_t>(text.size()), e);
    file->Close(e);
  }

  // Reads to the end in requests of chunk bytes; stops at a failure.
  std::string ReadThrough(FileSys *file, int64_t chunk, Error *e) {
    std::string out;
    // The buffer is exactly chunk bytes, so a chunk of 1 or 3 forces reads that end in the middle
    // of a character or unit.
    std::vector<char> buf(static_cast<size_t>(chunk));
    file->Open(kFileRead, e);
    for (;;) {
      const int64_t n = file->Read(buf.data(), chunk, e);
      // A result of 0 is the end and -1 is a failure, whose message stays in e.
      if (n <= 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    // Close reports into its own Error, so the caller's e holds only what Open and Read reported.
    Error close_error;
    file->Close(&close_error);
    return out;
  }
};

TEST_F(FileIOUnicodeTest, Utf16FilesWithAndWithoutMarks) {
  auto file = Make("u16", kFileTypeUtf16);
  EXPECT_EQ(file->ContentCharSet(), kCharSetUtf16);
  Error e;
  WriteText(file.get(), "h\xc3\xa9llo\nw\n", &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // A mark, little-endian units, and CR LF for each line end.
  EXPECT_EQ(ReadAll(Path("u16")), "\xff\xfe" + Utf16Le("h") +
                                      std::string("\xe9\0", 2) +
                                      Utf16Le("llo\r\nw\r\n"));
  // Reading translates back to UTF-8 and to LF line ends, giving the text exactly as written.
  EXPECT_EQ(ReadThrough(file.get(), 100, &e), "h\xc3\xa9llo\nw\n");
  EXPECT_FALSE(e.Failed()) << Text(e);

  struct Case {
    const char *name;
    std::string bytes;
  };
  // All three inputs must read as "ab\n": the mark picks the byte order, and with no mark the
  // bytes are read as little-endian.
  const Case kCases[] = {
      {"big-endian mark", std::string("\xfe\xff\0a\0b\0\r\0\n", 10)},
      {"little-endian mark", std::string("\xff\xfe"
                                         "a\0b\0\r\0\n\0",
                                         10)},
      {"no mark", std::string("a\0b\0\r\0\n\0", 8)},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("in16"), c.bytes);
    Error read_error;
    // Requests of one byte are smaller than a two-byte unit, so the kind must carry leftover bytes
    // from one Read to the next.
    EXPECT_EQ(ReadThrough(Make("in16", kFileTypeUtf16).get(), 1, &read_error),
              "ab\n");
    EXPECT_FALSE(read_error.Failed()) << Text(read_error);
  }

  // A file that ends inside a unit: the text before it, then the warning.
  WriteAll(Path("odd"), "\xff\xfe" + Utf16Le("ab") + "c");
  // The file holds a mark, two full units and one stray byte.
  auto odd = Make("odd", kFileTypeUtf16);
  odd->Open(kFileRead, &e);
  char buf[16];
  // The first Read returns -1 with the warning, even though "ab" was already converted.
  EXPECT_EQ(odd->Read(buf, sizeof(buf), &e), -1);
  EXPECT_TRUE(e.FirstMessageIs(MsgGzip::kTranslationFailed));
  EXPECT_EQ(Text(e),
            "Translation of file content failed near line 1 "
            "file " +
                Path("odd"));
  Error again;
  // A second Read hands back the 2 bytes converted before the fault and then reports the end, so
  // nothing before the fault is lost.
  EXPECT_EQ(odd->Read(buf, sizeof(buf), &again), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(odd->Read(buf, sizeof(buf), &again), 0);
  odd->Close(&again);
  EXPECT_FALSE(again.Failed());
}

TEST_F(FileIOUnicodeTest, Utf8MarkFollowsTheTunable) {
  struct Case {
    const char *tunable;
    int charset;
    std::string written;
  };
  const Case kCases[] = {
      {"filesys.utf8bom=1", kCharSetUtf8Bom,
       "\xef\xbb\xbf"
       "a\xc3\xa9\r\n"},
      {"filesys.utf8bom=2", kCharSetUtf8Bom,
       "\xef\xbb\xbf"
       "a\xc3\xa9\r\n"},
      {"filesys.utf8bom=0", kCharSetUtf8, "a\xc3\xa9\r\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.tunable);
    // Values 1 and 2 both give the marked set; only 0 writes plain UTF-8.
    TunableTable::SetFromText(c.tunable);
    auto file = Make("u8", kFileTypeUtf8);
    EXPECT_EQ(file->ContentCharSet(), c.charset);
    Error e;
    WriteText(file.get(), "a\xc3\xa9\n", &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // The UTF-8 kind also turns LF into CR LF when writing.
    EXPECT_EQ(ReadAll(Path("u8")), c.written);
    // Reading skips a mark either way.
    EXPECT_EQ(ReadThrough(file.get(), 100, &e), "a\xc3\xa9\n");
    EXPECT_FALSE(e.Failed()) << Text(e);
  }

  // The content set is decided again when the path is set.
  auto file = Make("u8", kFileTypeUtf8);
  // The object was made while utf8bom=0 was still in force; only setting its path again makes it
  // take up the marked set.
  TunableTable::SetFromText("filesys.utf8bom=1");
  Error e;
  file->SetPathChecked(StrPtr(Path("u8").c_str()), &e);
  EXPECT_EQ(file->ContentCharSet(), kCharSetUtf8Bom);
}

TEST_F(FileIOUnicodeTest, InvalidUtf8StopsWithTheLineNumber) {
  WriteAll(Path("bad"), "line one\nab\xff\xfe rest\n");
  auto file = Make("bad", kFileTypeUtf8);
  Error e;
  file->Open(kFileRead, &e);
  char buf[64];
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), -1);
  // A warning rather than an error, so callers can still collect the text converted before the
  // fault.
  EXPECT_EQ(e.Severity(), kSeverityWarning);
  EXPECT_EQ(Text(e),
            "Translation of file content failed near line 2 "
            "file " +
                Path("bad"));
  // What was converted before the fault is still there.
  Error again;
  // With a fresh Error the converted prefix is returned, ending exactly where the bad bytes began.
  const int64_t n = file->Read(buf, sizeof(buf), &again);
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "line one\nab");
  file->Close(&again);
}

TEST_F(FileIOUnicodeTest, InvalidUtf8IsNotWrittenToAUtf16File) {
  struct Case {
    const char *name;
    std::string text;
  };
  // The bad sequence ends the first buffer's worth of text, where the
  // conversion buffer has no room to spare.
  const Case kCases[] = {
      {"bad continuations at the buffer's end",
       std::string(32766, 'a') + "\xEF\xFF\xFF"},
      {"bad continuations alone", "\xEF\xFF\xFF\n"},
      {"overlong form", "x\xC0\xAF\n"},
      {"encoded surrogate", "x\xED\xA0\x80\n"},
  };
  for (const Case &c : kCases) {
    // kFileTypeLineEndRaw leaves LF untranslated, so the bad sequence is the only thing that can
    // fail.
    auto file = Make("w16", kFileTypeUtf16 | kFileTypeLineEndRaw);
    Error e;
    WriteText(file.get(), c.text, &e);
    EXPECT_TRUE(e.FirstMessageIs(MsgGzip::kTranslationFailed))
        << c.name << ": " << Text(e);
    EXPECT_EQ(ReadAll(Path("w16")).find("\xff\xdb"), std::string::npos)
        << c.name;
  }
}

TEST_F(FileIOUnicodeTest, CharactersSplitAcrossBuffers) {
  // With 4095 'x' bytes first, the two-byte character's second byte falls at byte 4097, in the
  // second 4096-byte read.
  TunableTable::SetFromText("filesys.bufsize=4096");
  // The two-byte character straddles the first read of 4096 bytes.
  const std::string text = std::string(4095, 'x') + "\xc3\xa9z\n";
  WriteAll(Path("split"), text);
  Error e;
  EXPECT_EQ(
      ReadThrough(Make("split", kFileTypeUtf8 | kFileTypeLineEndRaw).get(),
                  1000, &e),
      text);
  EXPECT_FALSE(e.Failed()) << Text(e);

  // Writing through a buffer of four bytes, the longest character, splits
  // characters too.
  auto out = Make("w16", kFileTypeUtf16 | kFileTypeLineEndRaw);
  // Four bytes is the longest UTF-8 character, so each write step may end partway through one.
  out->ResizeBuffer(4);
  const std::string mixed =
      "a\xc3\xa9\xe2\x82\xac"
      "b\xf0\x9f\x98\x80"
      "c\n";
  WriteText(out.get(), mixed, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Eighteen bytes: a 2-byte mark plus eight 2-byte units, one each for a, the two-byte,
  // three-byte and b characters, a surrogate pair for the four-byte one, then c and LF.
  EXPECT_EQ(ReadAll(Path("w16")), std::string("\xff\xfe"
                                              "a\0\xe9\0\xac\x20"
                                              "b\0\x3d\xd8\x00\xde"
                                              "c\0\n\0",
                                              18));
  // Reading back in chunks of 3 must rebuild the original UTF-8 exactly, across unit and character
  // boundaries.
  EXPECT_EQ(ReadThrough(Make("w16", kFileTypeUtf16 | kFileTypeLineEndRaw).get(),
                        3, &e),
            mixed);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOUnicodeTest, LentConverterIsForgottenAtClose) {
  WriteAll(Path("latin"), "caf\xe9\r\n");
  auto file = Make("latin", kFileTypeUnicode);
  CharSetCvt8859_1toUTF8 cvt;
  cvt.SetLineCount(7);
  file->UseConverter(&cvt);
  // Lending the converter resets its line count from 7 to 1.
  EXPECT_EQ(cvt.LineCount(), 1);
  Error e;
  EXPECT_EQ(ReadThrough(file.get(), 100, &e), "caf\xc3\xa9\n");
  // Closed: the next open reads the bytes as they are.
  EXPECT_EQ(ReadThrough(file.get(), 100, &e), "caf\xe9\n");
  EXPECT_FALSE(e.Failed()) << Text(e);

  // Writing through a lent converter; an unconvertible character warns and
  // drops the pending text.
  CharSetCvtUTF8to8859_1 back;
  // It has to be lent again, because the Close above forgot the earlier converter.
  file->UseConverter(&back);
  file->Open(kFileWrite, &e);
  // Six UTF-8 bytes become three single bytes plus CR LF on disk.
  file->Write("\xc3\xa9t\xc3\xa9\n", 6, &e);
  file->Close(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(ReadAll(Path("latin")), "\xe9t\xe9\r\n");

  file->UseConverter(&back);
  file->Open(kFileWrite, &e);
  file->Write("\xe2\x82\xac\n", 4, &e);
  file->Close(&e);
  EXPECT_TRUE(e.FirstMessageIs(MsgGzip::kTranslationFailed)) << Text(e);
  // The character has no form in the target set: the warning comes back, and the pending text is
  // dropped, so the file ends up empty.
  EXPECT_EQ(ReadAll(Path("latin")), "");
}

}  // namespace
