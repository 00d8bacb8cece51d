/*
 * Exercises FileIOCompress through FileSys objects from testkit::MakeFile: which compression mode
 * a type code selects, gzip written on disk and read back, damaged and cut files, forward-only
 * Seek, gzip produced and consumed at the interface, and write failures. Data comes from
 * SampleData, which mixes compressible text with incompressible bytes so the compressor meets
 * both. Where gzip or zcat are installed the files are also checked with them; otherwise a test is
 * skipped after its own checks have run. Faults armed in the platform layer are cleared before and
 * after each test so none carries over.
 */
#include "foundation/fileiocompress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/msggzip.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace fileiocompress_test {

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using testkit::Text;

bool HaveTool(const char *name) {
  const std::string probe =
      std::string("command -v ") + name + " >/dev/null 2>&1";
  // std::system returns 0 only when command -v finds the tool on the PATH.
  return std::system(probe.c_str()) == 0;
}

// Text and bytes that do not compress, in turns.
std::string SampleData(size_t size) {
  std::string data;
  uint32_t seed = 99;
  while (data.size() < size) {
    // The kind switches by the current length: lengths 0 to 2999 append text rows, 3000 to 5999
    // pseudo-random bytes, from 6000 text again, and so on.
    if ((data.size() / 3000) % 2 == 0) {
      data += "row " + std::to_string(data.size()) + "\tvalue\n";
    } else {
      // A linear congruential step; the byte appended is the seed shifted right by 16, truncated
      // to char.
      seed = seed * 1103515245 + 12345;
      data += static_cast<char>(seed >> 16);
    }
  }
  // A text row can overshoot the requested size, so the result is cut back to exactly size bytes.
  data.resize(size);
  return data;
}

class FileIOCompressTest : public testkit::TempDirTest {
 protected:
  FileIOCompressTest() : TempDirTest("compress") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  std::unique_ptr<FileSys> Make(const std::string &name, FileTypeCode type) {
    return testkit::MakeFile(Path(name), type);
  }

  // Writes data into a new file of the type in chunks of chunk bytes.
  void WriteFile(const std::string &name, FileTypeCode type,
                 const std::string &data, size_t chunk) {
    auto file = Make(name, type);
    ASSERT_NE(file, nullptr);
    Error e;
    file->Open(kFileWrite, &e);
    // The loop stops at the first error so no further writes follow it; empty data writes nothing
    // but still opens and closes the file.
    for (size_t at = 0; at < data.size() && !e.Failed(); at += chunk) {
      const size_t n = std::min(chunk, data.size() - at);
      file->Write(data.data() + at, static_cast<int64_t>(n), &e);
    }
    file->Close(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
  }

  // Reads a file of the type to its end in chunks of chunk bytes.
  std::string ReadFile(const std::string &name, FileTypeCode type, size_t chunk,
                       Error *e) {
    auto file = Make(name, type);
    std::string out;
    file->Open(kFileRead, e);
    std::string buf(chunk, '\0');
    // e is tested first, so a failed Open returns an empty string without any Read.
    while (!e->Failed()) {
      const int64_t n = file->Read(buf.data(), static_cast<int64_t>(chunk), e);
      if (n <= 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    // Close reports into its own Error, so e holds only what Open and Read reported; the close
    // result is dropped.
    Error close_error;
    file->Close(&close_error);
    return out;
  }
};

constexpr FileTypeCode kGzipOnDisk = 0x802;
constexpr FileTypeCode kGzipAtInterface = 0xC02;

TEST_F(FileIOCompressTest, FactoryChoosesTheDirection) {
  struct Case {
    FileTypeCode type;
    int mode;
  };
  const Case kCases[] = {
      {0x802, FileIOCompress::kGzipOnDisk},
      {0xC02, FileIOCompress::kGzipAtInterface},
      {0x402, FileIOCompress::kCompressNone},
      {0x822, FileIOCompress::kGzipOnDisk},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type);
    auto file = Make("f" + std::to_string(c.type), c.type);
    auto *compress = dynamic_cast<FileIOCompress *>(file.get());
    ASSERT_NE(compress, nullptr);
    Error e;
    file->Open(kFileWrite, &e);
    // The mode is read while the file is open; 0x822 carries more bits than 0x802 yet selects the
    // same mode.
    EXPECT_EQ(compress->CompressMode(), c.mode);
    file->Close(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }

  // Without compression bits (0x400 alone) the bytes pass unchanged.
  WriteFile("plain", 0x402, "plain bytes\n", 4);
  EXPECT_EQ(ReadAll(Path("plain")), "plain bytes\n");
}

TEST_F(FileIOCompressTest, EmptyFileIsAValidGzipStream) {
  WriteFile("empty.gz", kGzipOnDisk, "", 1);
  const std::string bytes = ReadAll(Path("empty.gz"));
  // An empty stream is 20 bytes: the 10 compared first, two bytes not compared, and 8 trailing
  // zero bytes.
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(0, 10),
            std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  EXPECT_EQ(bytes.substr(12), std::string(8, '\0'));  // CRC 0, length 0

  Error e;
  EXPECT_EQ(ReadFile("empty.gz", kGzipOnDisk, 100, &e), "");
  EXPECT_FALSE(e.Failed()) << Text(e);
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
  // gzip -t exits with 0 only when it accepts the file.
  EXPECT_EQ(std::system(("gzip -t " + Path("empty.gz")).c_str()), 0);
}

TEST_F(FileIOCompressTest, RoundTripAgreesWithGzipTools) {
  const std::string data = SampleData(100 * 1024);
  WriteFile("data.gz", kGzipOnDisk, data, 777);
  // Half of the 100 KiB input is text, so the compressed file must come out smaller despite the
  // random halves.
  EXPECT_LT(std::filesystem::file_size(Path("data.gz")), data.size());

  // One read larger than the whole content, an odd size just over 4 KiB, and 13-byte reads that
  // split the output at many points.
  for (size_t chunk : {size_t{1} << 20, size_t{4097}, size_t{13}}) {
    SCOPED_TRACE(chunk);
    Error e;
    EXPECT_EQ(ReadFile("data.gz", kGzipOnDisk, chunk, &e), data);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }

  auto file = Make("data.gz", kGzipOnDisk);
  auto *compress = dynamic_cast<FileIOCompress *>(file.get());
  ASSERT_NE(compress, nullptr);
  // ContentSize reports the uncompressed length, 102400 bytes here, not the size on disk.
  EXPECT_EQ(compress->ContentSize(), static_cast<int64_t>(data.size()));
  // The answer is kept: no second pass over the file.
  const int reads = platform::NativeCallCount(platform::NativeOp::kRead);
  EXPECT_EQ(compress->ContentSize(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(platform::NativeCallCount(platform::NativeOp::kRead), reads);
  auto missing = Make("missing.gz", kGzipOnDisk);
  // A file that does not exist gives -1 instead of a size.
  EXPECT_EQ(dynamic_cast<FileIOCompress *>(missing.get())->ContentSize(), -1);

  if (!HaveTool("zcat") || !HaveTool("gzip")) {
    GTEST_SKIP() << "gzip and zcat are not installed";
  }
  EXPECT_EQ(std::system(("gzip -t " + Path("data.gz")).c_str()), 0);
  ASSERT_EQ(std::system(
                ("zcat " + Path("data.gz") + " > " + Path("zcat.out")).c_str()),
            0);
  EXPECT_EQ(ReadAll(Path("zcat.out")), data);

  // And the other way: what gzip writes (with a name field) reads back.
  WriteAll(Path("tool"), data);
  // gzip -9 replaces tool with tool.gz, whose header also carries the original name, which the
  // reader must skip.
  ASSERT_EQ(std::system(("gzip -9 " + Path("tool")).c_str()), 0);
  Error e;
  EXPECT_EQ(ReadFile("tool.gz", kGzipOnDisk, 5000, &e), data);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOCompressTest, DamagedFilesReportAndStop) {
  const std::string data = SampleData(40000);
  WriteFile("good.gz", kGzipOnDisk, data, 40000);
  const std::string good = ReadAll(Path("good.gz"));

  struct Case {
    const char *name;
    std::string bytes;
    const MessageId *error;  // null: reads completely
  };
  const Case kCases[] = {
      {"plain text", "a plain text file\nwith two lines\n",
       &MsgGzip::kBadMagic},
      {"cut in the header", good.substr(0, 5), &MsgGzip::kUnexpectedEof},
      {"cut in the deflate data", good.substr(0, good.size() / 2),
       &MsgGzip::kUnexpectedEof},
      {"cut in the trailer", good.substr(0, good.size() - 5), nullptr},
      {"empty file", "", &MsgGzip::kUnexpectedEof},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("bad.gz"), c.bytes);
    Error e;
    const std::string out = ReadFile("bad.gz", kGzipOnDisk, 1000, &e);
    if (c.error) {
      EXPECT_TRUE(e.FirstMessageIs(*c.error)) << Text(e);
      // Whatever was delivered before the error must be a prefix of the data, so no wrong byte is
      // handed out.
      EXPECT_TRUE(data.compare(0, out.size(), out) == 0);
    } else {
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(out, data);
    }
  }
}

// A complete trailer is checked against the data, as the gzip tools do; a
// file that ends after its deflate data reads completely (the tools call it
// cut short). Each case is also put to `gzip -t`, whose verdict and reason
// must agree.
TEST_F(FileIOCompressTest, TrailerIsCheckedAsGzipChecksIt) {
  const std::string data = SampleData(40000);
  // Level 0 stores the data as they are: a changed byte of the file is a
  // changed byte of the data, which no deflate check can see.
  std::string stored;
  {
    // The snapshot restores the tunables when the block ends, so good.gz below is written at the
    // usual level.
    TunableSnapshot saved;
    TunableTable::SetFromText("zlib.compression.level=0");
    WriteFile("stored.gz", kGzipOnDisk, data, 40000);
    stored = ReadAll(Path("stored.gz"));
  }
  WriteFile("good.gz", kGzipOnDisk, data, 40000);
  const std::string good = ReadAll(Path("good.gz"));
  // Stored data plus gzip framing must be larger than the data itself.
  ASSERT_GT(stored.size(), data.size());
  std::string changed_data = stored;
  // Flipping bit 0x20 in the middle of the stored file changes one data byte, which only the
  // CRC-32 can reveal.
  changed_data[stored.size() / 2] ^= 0x20;
  std::string changed_crc = good;
  // The last 8 bytes are the CRC-32 followed by the length, so size-6 falls in the CRC and size-4
  // is the first length byte.
  changed_crc[good.size() - 6] ^= 0x01;
  std::string changed_length = good;
  changed_length[good.size() - 4] ^= 0x01;

  struct Case {
    const char *name;
    std::string bytes;
    bool ours_fail;
    const char *tool_says;  // null: gzip -t accepts the file
  };
  const Case kCases[] = {
      {"good", good, false, nullptr},
      {"stored", stored, false, nullptr},
      {"changed byte of stored data", changed_data, true, "crc error"},
      {"changed CRC", changed_crc, true, "crc error"},
      {"changed length", changed_length, true, "length error"},
      {"no trailer", good.substr(0, good.size() - 8), false,
       "unexpected end of file"},
  };
  const bool have_gzip = HaveTool("gzip");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("t.gz"), c.bytes);
    Error e;
    const std::string out = ReadFile("t.gz", kGzipOnDisk, 1000, &e);
    if (c.ours_fail) {
      // A changed CRC, length or stored byte all give the same message naming the file.
      EXPECT_TRUE(e.FirstMessageIs(MsgGzip::kTrailerMismatch)) << Text(e);
      EXPECT_EQ(Text(e), "Compressed data of " + Path("t.gz") +
                             " do not match their CRC-32 and length.");
    } else {
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(out, data);
    }
    if (!have_gzip) continue;
    // gzip -t writes its reason to standard error, redirected to err so the text can be matched.
    const std::string check = "gzip -t " + Path("t.gz") + " 2>" + Path("err");
    const int status = std::system(check.c_str());
    const std::string said = ReadAll(Path("err"));
    if (c.tool_says) {
      EXPECT_NE(status, 0);
      EXPECT_NE(said.find(c.tool_says), std::string::npos) << said;
    } else {
      EXPECT_EQ(status, 0) << said;
    }
  }
  // The skip comes last so that our own checks on every case have already run.
  if (!have_gzip) GTEST_SKIP() << "gzip is not installed: not compared";
}

TEST_F(FileIOCompressTest, SeekMovesForwardOnly) {
  const std::string data = SampleData(5000);
  WriteFile("s.gz", kGzipOnDisk, data, 5000);
  auto file = Make("s.gz", kGzipOnDisk);
  Error e;
  file->Open(kFileRead, &e);
  file->Seek(1000, &e);
  EXPECT_EQ(file->Tell(), 1000);
  file->Seek(10, &e);  // backwards: nothing
  EXPECT_EQ(file->Tell(), 1000);
  char buf[10];
  ASSERT_EQ(file->Read(buf, 10, &e), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(1000, 10));
  EXPECT_EQ(file->Tell(), 1010);
  file->Seek(99999, &e);  // past the end: stops there
  // The content is 5000 bytes, so a seek past it leaves Tell at 5000.
  EXPECT_EQ(file->Tell(), 5000);
  file->Close(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

TEST_F(FileIOCompressTest, GzipAtTheInterface) {
  const std::string data = SampleData(30000);
  WriteAll(Path("plain"), data);

  // Reading a plain file yields gzip that reads back through mode 1.
  Error e;
  // Reads of 999 bytes from a plain file deliver gzip made as the file is read.
  const std::string gzip = ReadFile("plain", kGzipAtInterface, 999, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  ASSERT_GE(gzip.size(), 18u);
  EXPECT_EQ(gzip.substr(0, 3), "\x1f\x8b\x08");
  WriteAll(Path("copy.gz"), gzip);
  EXPECT_EQ(ReadFile("copy.gz", kGzipOnDisk, 4096, &e), data);
  auto plain = Make("plain", kGzipAtInterface);
  // At the interface ContentSize is the length of the gzip delivered, not of the plain file.
  EXPECT_EQ(dynamic_cast<FileIOCompress *>(plain.get())->ContentSize(),
            static_cast<int64_t>(gzip.size()));

  // Writing gzip stores the plain bytes.
  WriteFile("stored", kGzipAtInterface, gzip, 333);
  EXPECT_EQ(ReadAll(Path("stored")), data);

  // Damaged gzip written by a caller stops the write with its error.
  auto bad = Make("bad", kGzipAtInterface);
  bad->Open(kFileWrite, &e);
  bad->Write("not gzip data", 13, &e);
  // The error is set by Write itself, before Close is called.
  EXPECT_TRUE(e.FirstMessageIs(MsgGzip::kBadMagic)) << Text(e);
  Error close_error;
  bad->Close(&close_error);
  // Nothing of the rejected input reaches the file.
  EXPECT_EQ(ReadAll(Path("bad")), "");
}

TEST_F(FileIOCompressTest, WriteFailuresAreReported) {
  auto file = Make("w.gz", kGzipOnDisk);
  Error e;
  file->Open(kFileWrite, &e);
  ASSERT_FALSE(e.Failed());
  const std::string data = SampleData(200000);
  // ENOSPC is armed for native writes before the 200000-byte write; whether Write or Close meets
  // it, the error must be reported and name the file.
  platform::ArmNativeFault(platform::NativeOp::kWrite, ENOSPC);
  file->Write(data.data(), static_cast<int64_t>(data.size()), &e);
  file->Close(&e);
  EXPECT_TRUE(e.Failed());
  EXPECT_NE(Text(e).find("write: " + Path("w.gz")), std::string::npos)
      << Text(e);
}

}  // namespace
