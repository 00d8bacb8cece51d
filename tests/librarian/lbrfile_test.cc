/*
 * Exercises the whole-file librarians made by Lbr::CreateForType, covering what they put on disk,
 * what they read back, and the digests and sizes they report. Each test runs in its own temporary
 * directory. It builds librarians through lbrkit::Make, WriteRevision and ReadRevision, then
 * inspects the stored files directly, or through gzip, zcat and md5sum when those tools are
 * installed. The compressed kind is checked against the gzip format byte by byte, and damaged
 * copies of an archive are fed to both Digest and FileSize. Faults armed through
 * platform::ArmNativeFault make writes, closes, renames and opens fail, and TearDown clears them
 * so none outlives its test.
 */
#include "librarian/lbrfile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/md5.h"
#include "foundation/msggzip.h"
#include "foundation/tunabletable.h"
#include "librarian/msglbr.h"
#include "platform/nativefile.h"
#include "server/serverenvironment.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/lbrkit.h"
#include "tests/support/testkit.h"

namespace {

using diffkit::ReadBytes;
using diffkit::WriteBytes;
using lbrkit::Files;
using lbrkit::Make;
using lbrkit::ReadRevision;
using lbrkit::WriteRevision;
using testkit::Text;

// The archive name most tests use; with revision 1.3000 the compressed kind stores it at kMapGz,
// which is the one file the first test expects to find.
constexpr const char *kMapFile = "depot/quillfuse/map.txt";
constexpr const char *kMapGz = "depot/quillfuse/map.txt,d/1.3000.gz";

// Reads four bytes starting at at as a little-endian value, the byte order of the gzip trailer.
// The loop starts at the highest byte and shifts each lower one in, so bytes 01 02 03 04 give
// 0x04030201. The caller must leave four bytes after at.
uint32_t LittleEndian32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return v;
}

// Upper-cases a hex digest so it compares equal to what HexEncodeUpper produces for the
// librarian's digests.
std::string UpperHex(std::string hex) {
  for (char &c : hex) c = static_cast<char>(std::toupper(c));
  return hex;
}

// The digest md5sum prints for a file, upper-cased.
std::string ToolMd5(const std::string &path) {
  // md5sum prints the 32 hex digits first, then the file name, so only the first 32 characters are
  // kept.
  return UpperHex(diffkit::RunTool({"md5sum", path}).substr(0, 32));
}

class LbrFileTest : public testkit::TempDirTest {
 protected:
  LbrFileTest() : TempDirTest("lbrfile", kEnter) {}
  // Faults are cleared before the base class tears down, so a fault left armed by a failed
  // assertion cannot reach the cleanup or a later test.
  void TearDown() override {
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  // The map file's revision rev written with the pieces.
  void WriteMap(const std::vector<std::string> &pieces,
                const char *rev = "1.3000") {
    Error e;
    auto lbr = Make(&env_, Lbr::kCompress, kMapFile, rev, &e);
    // ASSERT in a void helper only returns from the helper, so callers wrap WriteMap in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(lbr) << Text(e);
    ASSERT_EQ("", WriteRevision(lbr.get(), pieces));
  }

  ServerEnvironment env_;
};

// Two writes must land as a single gzip member: one file, the fixed header, and a trailer whose
// CRC-32 and length are those of the concatenated text.
TEST_F(LbrFileTest, MapFileRoadLeavesOneGzipMemberThatGzipReads) {
  const std::string first = "//depot/a.txt 1.1 text\n";
  const std::string second = lbrkit::SampleText(200000);
  ASSERT_NO_FATAL_FAILURE(WriteMap({first, second}));
  EXPECT_EQ(std::vector<std::string>{kMapGz}, Files());

  const std::string stored = ReadBytes(kMapGz);
  // Ten header bytes plus the eight-byte trailer are the least a member holds, so the trailer
  // offsets below need more than 18 bytes.
  ASSERT_GT(stored.size(), 18u);
  // The fixed ten-byte header with no flag bits set, so no optional name, comment or extra field
  // sits between it and the deflate data.
  EXPECT_EQ(std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10),
            stored.substr(0, 10));
  const std::string plain = first + second;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(plain.data()),
            static_cast<uInt>(plain.size())));
  // The trailer is the last eight bytes: the CRC-32 of the plain text at size - 8, then its length
  // at size - 4, both little-endian.
  EXPECT_EQ(crc, LittleEndian32(stored, stored.size() - 8));
  EXPECT_EQ(static_cast<uint32_t>(plain.size()),
            LittleEndian32(stored, stored.size() - 4));

  // Only the cross-check with the real tools needs them; the format checks above have already run.
  if (!diffkit::HaveTool("gzip") || !diffkit::HaveTool("zcat")) {
    GTEST_SKIP() << "gzip and zcat are not installed (scripts/test.sh "
                    "installs them)";
  }
  // gzip -t exits 0 only for an intact member; RunStatus gives -1 when gzip could not be started.
  EXPECT_EQ(0, lbrkit::RunStatus({"gzip", "-t", kMapGz}));
  EXPECT_EQ(plain, diffkit::RunTool({"zcat", kMapGz}));
}

// The reverse direction: files made by the real gzip, at different levels and with or without the
// name field, must read, digest and size as their plain text.
TEST_F(LbrFileTest, ReadsWhatGzipWrites) {
  if (!diffkit::HaveTool("gzip")) {
    GTEST_SKIP() << "gzip is not installed (scripts/test.sh installs it)";
  }
  struct Case {
    const char *name;
    std::string plain;
    std::vector<std::string> options;  // gzip's; its name field is kept
  };
  const Case kCases[] = {
      {"empty", "", {}},
      {"small", "one line\n", {"-1"}},
      {"several blocks", lbrkit::SampleText(300000), {"-9"}},
      {"no name field", lbrkit::SampleText(70000), {"-n"}},
  };
  // Each case overwrites both plain and the archive, so the cases share one directory without
  // affecting each other.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteBytes("plain", c.plain);
    std::vector<std::string> args = {"gzip", "-c"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("plain");
    // No librarian has written the revision's ,d directory in this test, so it is made here;
    // create_directories does nothing on later cases.
    std::filesystem::create_directories("depot/quillfuse/map.txt,d");
    WriteBytes(kMapGz, diffkit::RunTool(args));

    Error e;
    auto lbr = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
    ASSERT_TRUE(lbr);
    // A 1000-byte chunk makes the larger texts take many reads, and the empty text returns nothing
    // at once.
    EXPECT_EQ(c.plain, ReadRevision(lbr.get(), 1000));
    StrBuf hex;
    // Only the text digest is requested; the other outputs are null.
    lbr->Digest(&hex, nullptr, nullptr, nullptr, nullptr, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(ToolMd5("plain"), testkit::Str(hex));
    // FileSize reports the uncompressed length, for example 9 for "one line\n", not the size of
    // the gzip file.
    EXPECT_EQ(static_cast<int64_t>(c.plain.size()), lbr->FileSize(&e));
  }
}

// One Digest call on a fresh librarian fills the text MD5, the plain byte count, the MD5 of the
// stored bytes and the stored size, and leaves the librarian closed.
TEST_F(LbrFileTest, DigestAndSizeOfAFreshLibrarian) {
  const std::string plain = lbrkit::SampleText(150000);
  ASSERT_NO_FATAL_FAILURE(WriteMap({plain}));
  WriteBytes("plain", plain);

  Error e;
  auto lbr = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
  StrBuf hex;
  // Sentinels: -5 and 7 cannot be correct answers, so an output that Digest skipped would show.
  int64_t count = -5;
  unsigned char stored[16] = {};
  uint64_t stored_size = 7;
  lbr->Digest(&hex, nullptr, &count, stored, &stored_size, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Digest opens and closes the revision by itself.
  EXPECT_FALSE(lbr->IsOpen());
  EXPECT_EQ(static_cast<int64_t>(plain.size()), count);
  EXPECT_EQ(ReadBytes(kMapGz).size(), stored_size);
  StrBuf stored_hex;
  StrPtr(reinterpret_cast<char *>(stored), 16).HexEncodeUpper(&stored_hex);

  // The binary form agrees with the text form.
  unsigned char binary[16] = {};
  // A new librarian for each further query, so each one starts unopened like the first.
  auto again = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
  again->Digest(nullptr, binary, nullptr, nullptr, nullptr, &e);
  StrBuf binary_hex;
  StrPtr(reinterpret_cast<char *>(binary), 16).HexEncodeUpper(&binary_hex);
  EXPECT_EQ(testkit::Str(hex), testkit::Str(binary_hex));

  auto sized = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
  EXPECT_EQ(static_cast<int64_t>(plain.size()), sized->FileSize(&e));
  EXPECT_FALSE(e.Failed()) << Text(e);

  if (!diffkit::HaveTool("md5sum")) {
    GTEST_SKIP() << "md5sum is not installed";
  }
  EXPECT_EQ(ToolMd5("plain"), testkit::Str(hex));
  // The stored digest is of the gzip file itself, so it matches md5sum run on kMapGz rather than
  // on the plain text.
  EXPECT_EQ(ToolMd5(kMapGz), testkit::Str(stored_hex));
}

TEST_F(LbrFileTest, EmptyRevisionAndOpenOrMissingOnes) {
  // No pieces: Open, Close and Checkin alone make a valid revision of zero bytes.
  ASSERT_NO_FATAL_FAILURE(WriteMap({}));
  Error e;
  auto lbr = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
  StrBuf hex;
  int64_t count = -1;
  lbr->Digest(&hex, nullptr, &count, nullptr, nullptr, &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  // The well-known MD5 of zero bytes.
  EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", testkit::Str(hex));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, lbr->FileSize(&e));

  // Open: refused, and nothing handed back is touched.
  lbr->Open(0, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // With the librarian opened for reading, Digest must refuse. Each output gets a sentinel so that
  // any write to it is caught.
  StrBuf untouched("untouched");
  int64_t kept = 77;
  uint64_t kept_size = 88;
  unsigned char stored[16] = {9};
  lbr->Digest(&untouched, nullptr, &kept, stored, &kept_size, &e);
  EXPECT_EQ("Librarian for depot/quillfuse/map.txt is already open!", Text(e));
  EXPECT_EQ("untouched", testkit::Str(untouched));
  EXPECT_EQ(77, kept);
  EXPECT_EQ(88u, kept_size);
  EXPECT_EQ(9, stored[0]);
  Error closing;
  // Close gets its own Error, because e already holds the refusal.
  lbr->Close(&closing);

  Error missing;
  auto absent = Make(&env_, Lbr::kCompress, kMapFile, "1.9", &missing);
  // FileSize answers 0 on failure, the same as for the empty revision above, so only the error
  // tells the two apart.
  EXPECT_EQ(0, absent->FileSize(&missing));
  ASSERT_TRUE(missing.HasMessage(MsgLbr::kOpenFailed));
  // The open failure is the last message recorded, and the text also begins with it.
  const MessageId *last = missing.MessageAt(missing.MessageCount() - 1);
  EXPECT_EQ(MsgLbr::kOpenFailed.code, last->code);
  EXPECT_EQ(0u, Text(missing).find("Error opening librarian file "
                                   "depot/quillfuse/map.txt revision 1.9.\n"))
      << Text(missing);
  EXPECT_FALSE(absent->IsOpen());
}

// Damaged archives: each case gives its exact message, reads nothing past
// the file, and leaves the librarian closed.
TEST_F(LbrFileTest, DamagedArchivesFailCleanly) {
  // A good member to derive damaged copies from; 100000 bytes of sample text compress to well over
  // 100 bytes.
  ASSERT_NO_FATAL_FAILURE(WriteMap({lbrkit::SampleText(100000)}));
  const std::string good = ReadBytes(kMapGz);
  ASSERT_GT(good.size(), 100u);
  const std::string header("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);

  std::string bad_block = good;
  // Byte 10 is the first deflate byte. Its bits 1 and 2 hold the block type, and setting both
  // selects the reserved type 3, which inflate rejects.
  bad_block[10] = static_cast<char>(bad_block[10] | 0x06);  // reserved type
  std::string bad_method = good;
  // Byte 2 is the compression method; the table expects any value other than deflate's 8 to be
  // reported as bad magic.
  bad_method[2] = 7;
  std::string huge_extra = header;
  huge_extra[3] = 4;  // an extra field longer than the file
  // Byte 3 above sets the extra-field flag. The two-byte extra length that follows is 0xFFFF, but
  // only five bytes come after it.
  huge_extra += std::string("\xFF\xFF", 2) + "short";
  // A stored block whose length runs past the file, and one whose length
  // check does not match.
  const std::string long_stored =
      header + std::string("\x01\xFF\xFF\x00\x00", 5) + "abc";
  // A stored block is one byte (final flag set, type 0), then LEN and NLEN as two little-endian
  // bytes each, with NLEN the complement of LEN. In long_stored, LEN is 0xFFFF with only three
  // bytes after it. Here LEN is 5 but NLEN is 5 instead of 0xFFFA.
  const std::string bad_nlen =
      header + std::string("\x01\x05\x00\x05\x00", 5) + "abcde";
  // A stored block whose byte was changed after its trailer was written,
  // and a changed CRC behind good deflate data.
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef *>("abcde"), 5);
  // LEN 5 and NLEN 0xFFFA agree, so inflate succeeds, but the data reads abXde while the trailer
  // appended below holds the CRC of abcde.
  std::string changed_byte =
      header + std::string("\x01\x05\x00\xFA\xFF", 5) + "abXde";
  // Appends the trailer little-endian: the CRC-32 of abcde, then the length 5.
  for (uint32_t v : {crc, 5u}) {
    for (int i = 0; i < 4; ++i) changed_byte += static_cast<char>(v >> (8 * i));
  }
  std::string changed_crc = good;
  // good.size() - 7 is the second byte of the CRC-32, which starts at size - 8; the deflate data
  // itself is left intact.
  changed_crc[good.size() - 7] ^= 0x10;

  struct Case {
    const char *name;
    std::string bytes;
    const MessageId *expected;
  } kCases[] = {
      {"empty file", "", &MsgGzip::kUnexpectedEof},
      {"cut inside the header", good.substr(0, 6), &MsgGzip::kUnexpectedEof},
      {"cut inside the deflate data", good.substr(0, good.size() / 2),
       &MsgGzip::kUnexpectedEof},
      {"not gzip", "plain text, no gzip here\n", &MsgGzip::kBadMagic},
      {"flipped magic", std::string("\x1F\x8A") + good.substr(2),
       &MsgGzip::kBadMagic},
      {"another method", bad_method, &MsgGzip::kBadMagic},
      {"reserved block type", bad_block, &MsgGzip::kInflateFailed},
      {"extra field past the end", huge_extra, &MsgGzip::kUnexpectedEof},
      {"stored length past the end", long_stored, &MsgGzip::kUnexpectedEof},
      {"stored length check", bad_nlen, &MsgGzip::kInflateFailed},
      {"changed byte of the data", changed_byte, &MsgGzip::kTrailerMismatch},
      {"changed CRC", changed_crc, &MsgGzip::kTrailerMismatch},
  };
  // Each damaged file is checked twice, once through Digest and once through FileSize, each time
  // on a fresh librarian.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    WriteBytes(kMapGz, c.bytes);
    for (int pass = 0; pass < 2; ++pass) {
      Error e;
      auto lbr = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
      if (pass == 0) {
        StrBuf hex;
        int64_t count = -3;
        lbr->Digest(&hex, nullptr, &count, nullptr, nullptr, &e);
        // On failure Digest sets the plain count to 0; the -3 would remain if it were left
        // untouched.
        EXPECT_EQ(0, count);
      } else {
        EXPECT_EQ(0, lbr->FileSize(&e));
      }
      ASSERT_TRUE(e.Failed());
      EXPECT_TRUE(e.HasMessage(*c.expected)) << Text(e);
      // For trailer mismatches the text must also name the archive's file.
      if (c.expected == &MsgGzip::kTrailerMismatch) {
        EXPECT_NE(Text(e).find(std::string("Compressed data of ") + kMapGz),
                  std::string::npos)
            << Text(e);
      }
      EXPECT_FALSE(lbr->IsOpen());
    }
  }
}

// Every whole-file kind goes through the same life: a first write, abandoned and refused writes,
// injected failures, a rewritten temporary, and Delete.
TEST_F(LbrFileTest, LifecycleOfEveryWholeFileKind) {
  struct Case {
    int type;
    const char *stored;  // the revision's file
  } kCases[] = {
      {Lbr::kBinary, "dir/sub/a.txt,d/1.3"},
      {Lbr::kCompress, "dir/sub/a.txt,d/1.3.gz"},
      {Lbr::kTempobj, "dir/sub/a.txt,t"},
      {Lbr::kCompTempobj, "dir/sub/a.txt.gz"},
      {Lbr::kUncompress, "dir/sub/a.txt,d/1.3.gz"},
      {Lbr::kGraphPackRaw, "dir/sub/a.txt"},
  };
  const std::vector<std::string> none;
  // The failed check-ins below retry their rename; quickly here.
  TunableTable::SetFromText(StrPtr("sys.rename.max=2,sys.rename.wait=1"));
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.stored);
    // Each kind starts from an empty tree, so the Files() lists below hold only its own files.
    std::filesystem::remove_all("dir");
    auto make = [&] {
      Error e;
      auto lbr = Make(&env_, c.type, "dir/sub/a.txt", "1.3", &e);
      EXPECT_FALSE(e.Failed()) << Text(e);
      return lbr;
    };

    // A write into a missing directory makes it.
    auto first = make();
    ASSERT_EQ("", WriteRevision(first.get(), {"old ", "text\n"}));
    // The stored name depends on the kind; for example, kCompTempobj keeps dir/sub/a.txt.gz with
    // no revision directory.
    EXPECT_EQ(std::vector<std::string>{c.stored}, Files());
    const std::string old_bytes = ReadBytes(c.stored);
    EXPECT_EQ("old text\n", ReadRevision(make().get()));
    // Only kCompress and kCompTempobj gzip what is written. kUncompress stores under a .gz name
    // but writes the bytes as given, so "old text\n" does not start with the magic. rfind with
    // position 0 is a prefix test.
    const bool gzip = c.type == Lbr::kCompress || c.type == Lbr::kCompTempobj;
    EXPECT_EQ(gzip, old_bytes.rfind("\x1F\x8B\x08", 0) == 0);

    // Deleted without Close: nothing stays.
    {
      auto writer = make();
      Error e;
      writer->Open(1, &e);
      writer->Write("new", 3, &e);
      ASSERT_FALSE(e.Failed()) << Text(e);
      // While open for writing, a temporary file sits beside the revision, which makes two files.
      EXPECT_EQ(2u, Files().size());
    }
    // Destroying the open writer discarded its temporary and left the revision as it was.
    EXPECT_EQ(std::vector<std::string>{c.stored}, Files());

    // Checkin while open is refused; deleting then leaves nothing new.
    {
      auto writer = make();
      Error e;
      writer->Open(1, &e);
      writer->Write("new", 3, &e);
      writer->Checkin(&e);
      EXPECT_EQ("Librarian for dir/sub/a.txt is already open!", Text(e));
      EXPECT_EQ(old_bytes, ReadBytes(c.stored));
    }
    EXPECT_EQ(std::vector<std::string>{c.stored}, Files());

    // Closed, not checked in: the temporary and the old revision stay.
    {
      auto writer = make();
      Error e;
      writer->Open(1, &e);
      writer->Write("new", 3, &e);
      writer->Close(&e);
      ASSERT_FALSE(e.Failed()) << Text(e);
    }
    // The temporary survives Close; it is removed by hand so the failure cases start from the
    // revision alone.
    std::vector<std::string> files = Files();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(old_bytes, ReadBytes(c.stored));
    for (const std::string &f : files) {
      if (f != c.stored) std::filesystem::remove(f);
    }

    // A write, the close or the check-in failing (a full disk): the
    // temporary goes with the librarian, the old revision stays.
    const struct {
      platform::NativeOp op;
      bool checked_in;  // the failure is the check-in's
    } kFailures[] = {{platform::NativeOp::kWrite, false},
                     {platform::NativeOp::kClose, false},
                     {platform::NativeOp::kRename, true}};
    for (const auto &failure : kFailures) {
      SCOPED_TRACE(static_cast<int>(failure.op));
      {
        auto writer = make();
        Error e;
        writer->Open(1, &e);
        ASSERT_FALSE(e.Failed()) << Text(e);
        // Armed after Open succeeded, so the ENOSPC reaches the write, the close or the rename
        // rather than the creation of the temporary.
        platform::ArmNativeFault(failure.op, ENOSPC);
        writer->Write("new", 3, &e);
        writer->Close(&e);
        // A write or close fault shows up in Close's error; a rename fault only shows up at
        // Checkin.
        EXPECT_EQ(!failure.checked_in, e.Failed()) << Text(e);
        // As its users do: only what closed whole is checked in.
        if (!e.Failed()) writer->Checkin(&e);
        // Cleared inside the scope, so the writer's destruction at the closing brace runs without
        // the fault.
        platform::ClearNativeFaults();
        EXPECT_TRUE(e.Failed());
      }
      // In all three cases the temporary went with the writer and the old bytes are unchanged.
      EXPECT_EQ(std::vector<std::string>{c.stored}, Files());
      EXPECT_EQ(old_bytes, ReadBytes(c.stored));
    }

    // A second Open for writing rewrites the same temporary.
    auto writer = make();
    Error e;
    writer->Open(1, &e);
    writer->Write("first try", 9, &e);
    // A second Open for writing while open is accepted. It still leaves a single temporary (two
    // files in all), and only the second write reaches the revision.
    writer->Open(1, &e);
    writer->Write("second\n", 7, &e);
    EXPECT_EQ(2u, Files().size());
    writer->Close(&e);
    writer->Checkin(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(std::vector<std::string>{c.stored}, Files());
    EXPECT_EQ("second\n", ReadRevision(make().get()));

    // Delete removes the revision and the directories it emptied.
    auto gone = make();
    // A librarian made after the check-in deletes that revision.
    gone->Delete(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(none, Files());
    EXPECT_FALSE(std::filesystem::exists("dir/sub"));
  }
}

// Exists, GetSize, GetModTime and GetFilePath, checked before and after a revision is written.
TEST_F(LbrFileTest, StatusTimeAndPathOfARevision) {
  Error e;
  auto lbr = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  EXPECT_FALSE(lbr->Exists());
  // GetSize gives -1 for a missing file, where FileSize gives 0.
  EXPECT_EQ(-1, lbr->GetSize(&e));
  EXPECT_EQ("depot/a.txt,d/1.3.gz", testkit::Str(*lbr->GetFilePath()));

  // A time set before Open lands on nothing that is written.
  lbr->SetModTime(1000000000);
  {
    // Tracing kDebugLbr at level 1 records exactly one line for the Open.
    testkit::TraceCapture trace(kDebugLbr, 1);
    lbr->Open(1, &e);
    EXPECT_EQ("LbrFile Open: depot/a.txt 1.3\n", trace.text());
  }
  // The time set while the librarian is open is the one the checked-in file gets; the earlier one
  // is lost.
  lbr->SetModTime(1200000000);
  lbr->Write("abc", 3, &e);
  lbr->Close(&e);
  // While the temporary waits, the path and size are the revision's.
  EXPECT_EQ("depot/a.txt,d/1.3.gz", testkit::Str(*lbr->GetFilePath()));
  EXPECT_EQ(-1, lbr->GetSize(&e));
  lbr->Checkin(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);

  auto fresh = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  EXPECT_TRUE(fresh->Exists());
  EXPECT_EQ(1200000000, fresh->GetModTime(&e));
  EXPECT_EQ(static_cast<int64_t>(ReadBytes("depot/a.txt,d/1.3.gz").size()),
            fresh->GetSize(&e));
  // The writer itself now stands for the committed revision.
  EXPECT_EQ("abc", ReadRevision(lbr.get()));
  // After Checkin, both librarians report the size of the same committed file.
  EXPECT_EQ(fresh->GetSize(&e), lbr->GetSize(&e));
}

// The kUncompress kind reads and copies the stored gzip file without inflating it.
TEST_F(LbrFileTest, UncompressPassesTheStoredGzipBytes) {
  Error e;
  auto compress = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  ASSERT_EQ("", WriteRevision(compress.get(), {"some text\n"}));
  const std::string stored = ReadBytes("depot/a.txt,d/1.3.gz");
  auto raw = Make(&env_, Lbr::kUncompress, "depot/a.txt", "1.3", &e);
  EXPECT_TRUE(raw->UsesCompressedIO());
  // A 3-byte chunk makes many short reads over the binary gzip bytes.
  EXPECT_EQ(stored, ReadRevision(raw.get(), 3));
  EXPECT_EQ(static_cast<int64_t>(stored.size()), raw->GetSize(&e));

  // Copied byte for byte into another revision, it is still the same
  // gzip member, which the compressed kind reads back.
  auto copy = Make(&env_, Lbr::kUncompress, "depot/a.txt", "1.4", &e);
  // CopyFrom takes raw's stored bytes into revision 1.4 unchanged, as the next check shows byte
  // for byte.
  copy->CopyFrom(raw.get(), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(stored, ReadBytes("depot/a.txt,d/1.4.gz"));
  auto back = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.4", &e);
  EXPECT_EQ("some text\n", ReadRevision(back.get()));
}

TEST_F(LbrFileTest, PurgedRevisionsReportThemselves) {
  Error e;
  // A purged revision has no file; Open reports it with generic code 17 and creates nothing on
  // disk.
  auto lbr = Make(&env_, Lbr::kPurged, "depot/a.txt", "1.3", &e);
  ASSERT_TRUE(lbr);
  EXPECT_FALSE(lbr->Exists());
  lbr->Open(0, &e);
  EXPECT_EQ(
      "Old revision 1.3 of tempobj depot/a.txt purged; try using head "
      "revision.",
      Text(e));
  EXPECT_EQ(17, e.Generic());
  EXPECT_FALSE(lbr->IsOpen());
  EXPECT_EQ(std::vector<std::string>{}, Files());
}

TEST_F(LbrFileTest, DeleteOfABinaryRevisionTakesItsMapFile) {
  Error e;
  // The archive is named through dir_ here and relatively below; the Files() checks show both
  // forms reach the same files.
  auto lbr = Make(&env_, Lbr::kBinary, dir_ + "/depot/a.txt", "1.3", &e);
  ASSERT_EQ("", WriteRevision(lbr.get(), {"bytes"}));
  // HasMapFile is false until the revision's .map file is written beside it on the next lines.
  EXPECT_FALSE(lbr->HasMapFile());
  WriteBytes("depot/a.txt,d/1.3.map", "map");
  EXPECT_TRUE(lbr->HasMapFile());
  // Another revision's map stays.
  WriteBytes("depot/a.txt,d/1.4.map", "other");

  auto gone = Make(&env_, Lbr::kBinary, dir_ + "/depot/a.txt", "1.3", &e);
  gone->Delete(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  // Delete took revision 1.3 and 1.3.map; 1.4.map belongs to no written revision, stays, and keeps
  // the directory.
  EXPECT_EQ(std::vector<std::string>{"depot/a.txt,d/1.4.map"}, Files());

  std::filesystem::remove_all("depot/a.txt,d");
  // A sole revision with its map: Delete leaves no files and also removes depot, which it emptied.
  auto last = Make(&env_, Lbr::kBinary, "depot/b.txt", "1.1", &e);
  ASSERT_EQ("", WriteRevision(last.get(), {"b"}));
  WriteBytes("depot/b.txt,d/1.1.map", "map");
  last->Delete(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(std::vector<std::string>{}, Files());
  EXPECT_FALSE(std::filesystem::exists("depot"));
}

TEST_F(LbrFileTest, FoldCaseFindsEitherSpelling) {
  // With only the given-case spelling on disk, FoldCase still finds and reads it.
  std::filesystem::create_directories("Depot/A.txt,d");
  WriteBytes("Depot/A.txt,d/1.3", "upper\n");

  Error e;
  auto lbr = Make(&env_, Lbr::kBinary, "Depot/A.txt", "1.3", &e);
  lbr->FoldCase();
  EXPECT_TRUE(lbr->Exists());
  EXPECT_EQ("upper\n", ReadRevision(lbr.get()));

  // Both spellings: the lower-cased one wins.
  std::filesystem::create_directories("depot/a.txt,d");
  WriteBytes("depot/a.txt,d/1.3", "lower\n");
  auto both = Make(&env_, Lbr::kBinary, "Depot/A.txt", "1.3", &e);
  both->FoldCase();
  EXPECT_EQ("lower\n", ReadRevision(both.get()));

  // The lower-cased file is there but cannot be opened: that failure is
  // the answer, without the librarian's own message.
  platform::ArmNativeFault(platform::NativeOp::kOpen, EACCES, -1,
                           "depot/a.txt,d/1.3");
  // The EACCES fault armed just above applies only to the lower-cased path.
  auto denied = Make(&env_, Lbr::kBinary, "Depot/A.txt", "1.3", &e);
  denied->FoldCase();
  Error failed;
  denied->Open(0, &failed);
  EXPECT_TRUE(failed.Failed());
  // The native open failure is the whole answer: there is no kOpenFailed message and no fallback
  // to the upper-case file.
  EXPECT_FALSE(failed.HasMessage(MsgLbr::kOpenFailed)) << Text(failed);
  EXPECT_FALSE(denied->IsOpen());
  platform::ClearNativeFaults();

  // Without fold case the upper-case spelling is read as it is.
  auto exact = Make(&env_, Lbr::kBinary, "Depot/A.txt", "1.3", &e);
  // Without FoldCase only the exact path is used, so the upper-case file is read even though the
  // lower-case one exists.
  EXPECT_EQ("upper\n", ReadRevision(exact.get()));
}

}  // namespace

namespace {

// Bytes that deflate cannot shrink, so the stored size follows n closely.
std::string NoiseBytes(size_t n, uint32_t seed) {
  // One linear congruential step per byte, keeping its top eight bits; the same seed always gives
  // the same bytes.
  std::string out(n, '\0');
  for (char &c : out) {
    seed = seed * 1664525 + 1013904223;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// MD5 of bytes through the foundation MD5, in the same upper-case hex form the librarian reports,
// so it checks the librarian independently.
std::string Md5Hex(const std::string &bytes) {
  MD5 md5;
  md5.AddBytes(bytes.data(), bytes.size());
  StrBuf hex;
  md5.FinishHex(&hex);
  return testkit::Str(hex);
}

// The stored-bytes digest covers the whole file, the trailer too, wherever
// the file layer's reads happen to end.
TEST_F(LbrFileTest, StoredDigestCoversEveryStoredByte) {
  // Reads use 4096-byte buffers here. As n runs over 49 sizes, the stored size moves past a
  // multiple of 4096. For example, a stored size of 8196 leaves 4 bytes past two whole buffers, so
  // the 8-byte trailer straddles the last boundary.
  TunableTable::SetFromText(StrPtr("filesys.bufsize=4096"));
  int checked = 0;
  for (size_t n = 8192 - 48; n <= 8192; ++n) {
    SCOPED_TRACE(n);
    const std::string plain = NoiseBytes(n, static_cast<uint32_t>(n));
    ASSERT_NO_FATAL_FAILURE(WriteMap({plain}));
    const std::string stored = ReadBytes(kMapGz);
    Error e;
    auto lbr = Make(&env_, Lbr::kCompress, kMapFile, "1.3000", &e);
    StrBuf hex;
    unsigned char raw[16];
    uint64_t stored_size = 0;
    lbr->Digest(&hex, nullptr, nullptr, raw, &stored_size, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    StrBuf raw_hex;
    StrPtr(reinterpret_cast<char *>(raw), 16).HexEncodeUpper(&raw_hex);
    EXPECT_EQ(Md5Hex(plain), testkit::Str(hex));
    // The raw digest must cover every stored byte, trailer included, wherever the reads split it.
    EXPECT_EQ(Md5Hex(stored), testkit::Str(raw_hex)) << stored.size();
    EXPECT_EQ(stored.size(), stored_size);
    if (stored.size() % 4096 < 8) ++checked;
  }
  // Guards the range itself: if no stored size fell just past a multiple of 4096, the loop would
  // say nothing about split trailers.
  EXPECT_GT(checked, 0) << "no case put the trailer in a read of its own";
}

}  // namespace
