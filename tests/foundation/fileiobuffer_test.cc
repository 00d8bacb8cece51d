/*
 * Exercises FileIOBuffer through FileSys objects made by testkit::MakeFile in a per-test temporary
 * directory. It covers line-end translation on Read and Write, the results of ReadLine, Tell
 * across the write buffer and read-ahead, and gzip on disk or at the interface. Each case writes
 * or reads bytes with plain std::fstream helpers and compares them with what the object delivers
 * or leaves on disk. Tiny buffer sizes (1, 2, 3) make a CR LF pair, a lone CR or a long line
 * straddle two buffer fills, so each translation is checked at fill boundaries as well as inside
 * one fill.
 */
#include "foundation/fileiobuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/gzipstream.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace fileiobuffer_test {

// Reads the whole file in binary mode; a missing file yields an empty string.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and writes exactly these bytes, in binary mode so no library line-end handling
// interferes.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::Text;

// Text files by line-end mode.
constexpr FileTypeCode kRaw = 0x1001;
constexpr FileTypeCode kCr = 0x2001;
constexpr FileTypeCode kCrLf = 0x3001;
constexpr FileTypeCode kCrOrCrLf = 0x4001;

class FileIOBufferTest : public testkit::TempDirTest {
 protected:
  FileIOBufferTest() : TempDirTest("buffer") {}

  // A text file of the type on name; buffer_size 0 keeps filesys.bufsize.
  std::unique_ptr<FileSys> Make(const std::string &name, FileTypeCode type,
                                int buffer_size = 0) {
    std::unique_ptr<FileSys> file = testkit::MakeFile(Path(name), type);
    if (buffer_size > 0) file->ResizeBuffer(buffer_size);
    return file;
  }

  // Everything Read delivers, in requests of chunk bytes.
  std::string ReadThrough(FileSys *file, int64_t chunk, Error *e) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(chunk));
    file->Open(kFileRead, e);
    for (;;) {
      // Read returns the bytes delivered; 0 or a negative value ends the loop, so an error ends it
      // just as end of file does, and e carries the cause.
      const int64_t n = file->Read(buf.data(), chunk, e);
      if (n <= 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    file->Close(e);
    return out;
  }

  // Every ReadLine result and text: "1:text", "-1:text", "0:".
  std::vector<std::string> Lines(FileSys *file, Error *e) {
    std::vector<std::string> out;
    file->Open(kFileRead, e);
    StrBuf line;
    // The guard caps the loop at 1000 calls, so a ReadLine that never returns 0 fails the
    // comparison instead of hanging.
    for (int guard = 0; guard < 1000; ++guard) {
      const int rc = file->ReadLine(&line, e);
      // 1 marks a line ended by a line end, and -1 marks text that stopped without one, at end of
      // file or at the buffer's size; the final 0 should carry empty text.
      out.push_back(std::to_string(rc) + ":" +
                    std::string(line.Text(), line.Length()));
      if (rc == 0) break;
    }
    file->Close(e);
    return out;
  }
};

TEST_F(FileIOBufferTest, ReadTranslatesLineEnds) {
  const std::string file_bytes = "a\r\nb\rc";
  struct Case {
    FileTypeCode type;
    std::string expected;
  };
  // With "a\r\nb\rc", kCr turns each CR into LF, so the pair becomes two LFs; kCrLf turns only the
  // pair into LF and keeps the lone CR; kCrOrCrLf turns both into one LF.
  const Case kCases[] = {
      {kRaw, "a\r\nb\rc"},    {kCr, "a\n\nb\nc"},
      {kCrLf, "a\nb\rc"},     {1, "a\nb\rc"},  // no line-end bits: CR LF
      {kCrOrCrLf, "a\nb\nc"},
  };
  WriteAll(Path("t"), file_bytes);
  for (const Case &c : kCases) {
    // Whole, byte by byte, and with the pair split across two fills.
    for (int buffer : {0, 1, 2}) {
      // Chunk 1 asks Read for one byte at a time, so translation must carry a pending CR between
      // calls as well as between fills.
      for (int64_t chunk : {64, 1}) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.type << std::dec << " buffer " << buffer
                     << " chunk " << chunk);
        auto file = Make("t", c.type, buffer);
        Error e;
        EXPECT_EQ(ReadThrough(file.get(), chunk, &e), c.expected);
        EXPECT_FALSE(e.Failed()) << Text(e);
      }
    }
  }

  // A CR that ends the file: mode 2 keeps it, mode 3 has made it LF.
  WriteAll(Path("end"), "x\r");
  Error e;
  EXPECT_EQ(ReadThrough(Make("end", kCrLf).get(), 10, &e), "x\r");
  EXPECT_EQ(ReadThrough(Make("end", kCrOrCrLf).get(), 10, &e), "x\n");
}

TEST_F(FileIOBufferTest, WriteTranslatesLineEnds) {
  struct Case {
    FileTypeCode type;
    std::string expected;
  };
  // The writes "x\ny" and "\n\r" end with a lone CR, which every mode writes unchanged; kCr turns
  // each LF into CR, kCrLf and type 1 each LF into CR LF.
  const Case kCases[] = {
      {kRaw, "x\ny\n\r"},  {kCr, "x\ry\r\r"},       {kCrLf, "x\r\ny\r\n\r"},
      {1, "x\r\ny\r\n\r"}, {kCrOrCrLf, "x\ny\n\r"},
  };
  for (const Case &c : kCases) {
    // A buffer of 2 puts the LF of a written CR LF into the next fill.
    for (int buffer : {0, 2, 1}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << c.type << std::dec << " buffer " << buffer);
      auto file = Make("w", c.type, buffer);
      Error e;
      file->Open(kFileWrite, &e);
      file->Write("x\ny", 3, &e);
      file->Write("\n\r", 2, &e);
      // Close flushes what is still buffered; the disk is compared only after it.
      file->Close(&e);
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(ReadAll(Path("w")), c.expected);
    }
  }
}

TEST_F(FileIOBufferTest, ReadLine) {
  struct Case {
    FileTypeCode type;
    std::string bytes;
    int buffer;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {kCrLf, "one\r\ntwo\nlast", 0, {"1:one", "1:two", "-1:last", "0:"}},
      // The CR LF pair split across two fills ends one line.
      {kCrLf, "ab\r\ncd\r\n", 3, {"1:ab", "1:cd", "0:"}},
      // A lone CR stays in the line, also at a fill boundary and at the end.
      {kCrLf, "ab\rcd\r", 3, {"-1:ab\r", "-1:cd\r", "0:"}},
      {kCrLf, "ab\rcd\r", 0, {"-1:ab\rcd\r", "0:"}},
      {kCrOrCrLf, "a\r\nb\rc\n", 0, {"1:a", "1:b\rc", "0:"}},
      {kCr, "a\r\nb\rc", 0, {"1:a", "1:", "1:b", "-1:c", "0:"}},
      {kRaw, "a\r\nb\n", 0, {"1:a\r", "1:b", "0:"}},
      // Lines longer than the buffer come in pieces of its size.
      {kCrLf, "abcdefg\r\nh\n", 3, {"-1:abc", "-1:def", "1:g", "1:h", "0:"}},
      {kCrLf, "", 0, {"0:"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.type << std::dec << " " << c.bytes.size()
                 << " bytes, buffer " << c.buffer);
    WriteAll(Path("l"), c.bytes);
    auto file = Make("l", c.type, c.buffer);
    Error e;
    EXPECT_EQ(Lines(file.get(), &e), c.lines);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
}

TEST_F(FileIOBufferTest, TellCountsPendingAndReadAhead) {
  auto file = Make("t", kRaw);
  Error e;
  file->Open(kFileWrite, &e);
  file->Write("0123456789", 10, &e);
  // Tell counts the ten bytes held in the write buffer although nothing has reached the file yet.
  EXPECT_EQ(file->Tell(), 10);
  EXPECT_EQ(ReadAll(Path("t")), "");  // still in the buffer
  file->Close(&e);
  EXPECT_EQ(ReadAll(Path("t")), "0123456789");

  file->Open(kFileRead, &e);
  char buf[4];
  EXPECT_EQ(file->Read(buf, 4, &e), 4);
  // The buffer has read ahead past byte 4, yet Tell reports where the caller stands.
  EXPECT_EQ(file->Tell(), 4);
  file->Seek(7, &e);
  // Only bytes 7, 8 and 9 remain of the ten, so a request for 4 yields 3.
  EXPECT_EQ(file->Read(buf, 4, &e), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  file->Close(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);

  // The buffer keeps its size while a file is open.
  auto sized = dynamic_cast<FileIOBuffer *>(file.get());
  ASSERT_NE(sized, nullptr);
  sized->ResizeBuffer(10);
  EXPECT_EQ(sized->BufferSize(), 10);
  file->Open(kFileRead, &e);
  sized->ResizeBuffer(20);
  EXPECT_EQ(sized->BufferSize(), 10);
  file->Close(&e);
}

TEST_F(FileIOBufferTest, GzipOnDiskIsWrittenCompressed) {
  // A text type word that asks for gzip on disk gets gzip.
  const FileTypeCode type = kCrLf | kFileTypeGzipOnDisk;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  // A 100-byte buffer passes the 5000 lines through many fills before they reach the compressor.
  auto file = Make("t.gz", type, 100);
  Error e;
  file->Open(kFileWrite, &e);
  file->Write(text.data(), static_cast<int64_t>(text.size()), &e);
  file->Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  const std::string disk = ReadAll(Path("t.gz"));
  ASSERT_GE(disk.size(), 10u);
  EXPECT_EQ(disk.substr(0, 3), "\x1f\x8b\x08");
  EXPECT_LT(disk.size(), text.size());

  EXPECT_EQ(ReadThrough(Make("t.gz", type).get(), 1000, &e), text);
  EXPECT_FALSE(e.Failed()) << Text(e);
  if (std::system("command -v zcat >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zcat is not installed";
  }
  ASSERT_EQ(std::system(("zcat " + Path("t.gz") + " > " + Path("out")).c_str()),
            0);
  std::string crlf;
  // Builds what zcat must print: each LF becomes CR LF, so translation happened before
  // compression.
  for (char c : text)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ReadAll(Path("out")), crlf);
}

TEST_F(FileIOBufferTest, GzipFromAPeerIsStoredAsText) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i) + "\n";
  // The peer's gzip, made by a deflating stream.
  std::string gzip;
  {
    GzipStream s;
    Error e;
    s.SetInput(text.data(), text.size());
    std::vector<char> room(4096);
    for (;;) {
      // FinishInput is called once, after all input is taken, so Deflate can write the end of the
      // stream.
      if (s.InputConsumed() && !s.InputFinished()) s.FinishInput();
      s.SetOutput(room.data(), room.size());
      const int more = s.Deflate(&e);
      // OutputNext points just past the bytes this call produced; its distance from room's start
      // is the count to append.
      gzip.append(room.data(), s.OutputNext() - room.data());
      if (!more) break;
    }
  }

  const FileTypeCode type = kCrLf | kFileTypeGzipAtInterface;
  auto file = Make("stored", type, 64);
  MD5 plain;
  EXPECT_EQ(file->SetDigestSink(&plain),
            static_cast<int>(kFileTypeGzipAtInterface));
  Error e;
  file->Open(kFileWrite, &e);
  // 500-byte writes through a 64-byte buffer split the gzip at arbitrary points across calls.
  for (size_t at = 0; at < gzip.size(); at += 500) {
    file->Write(gzip.data() + at,
                static_cast<int64_t>(std::min<size_t>(500, gzip.size() - at)),
                &e);
  }
  file->Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  std::string crlf;
  for (char c : text)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // On disk the gzip has been decompressed and each LF then written as CR LF.
  EXPECT_EQ(ReadAll(Path("stored")), crlf);

  // The plain digest saw the text before translation.
  MD5 expected;
  // The expected digest is of the text with plain LFs, so the sink was fed before line-end
  // translation.
  expected.AddBytes(text.data(), text.size());
  StrBuf got_hex, expected_hex;
  plain.FinishHex(&got_hex);
  expected.FinishHex(&expected_hex);
  EXPECT_STREQ(got_hex.Text(), expected_hex.Text());
}

}  // namespace
