/*
 * Tests the journal writers: how each column type is written as text, how records, control records
 * and markers are laid out, when buffered text is flushed, and how the debug and file journals
 * deliver it. MemoryJournal overrides WriteText to keep every write, so a test can compare the
 * buffered Text() before a Flush with the separate strings a Flush sends out. All record tests
 * share the version 3 layout g_t_v3, and TRow fills rows of it. BufSizeGuard changes the
 * "dbjournal.bufsize" tunable; it must be made before the journal, since a journal reads that
 * value only when it is made.
 */
#include "db/dbjournal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "db/msgjournal.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/md5.h"
#include "foundation/strbuf.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace dbjournal_test {

using testkit::Str;

// A journal whose writes are kept, one string per WriteText.
class MemoryJournal : public DbJournalBuf {
 public:
  // Keeps one string per call unless the journal is quiet, so the size of writes counts how many
  // separate writes a Flush made.
  void WriteText(const StrPtr &text, Error *e) override {
    (void)e;
    if (!IsQuiet()) writes.push_back(Str(text));
  }
  // Fills nothing and always answers -1, so a memory journal has no input to read.
  int ReadChunk(StrBuf *buffer, Error *e) override {
    (void)buffer, (void)e;
    return -1;
  }
  // Calls SetCrLf(true). Tests call it before putting anything, because it changes both line ends
  // and newlines inside text values.
  void UseCrLf() { SetCrLf(true); }

  // Every write that is not quiet, in call order.
  std::vector<std::string> writes;
};

using testkit::Text;

// The codes of an error's messages, oldest first.
std::vector<uint32_t> Codes(const Error &e) {
  // Reads messages by index from 0 upward, so a single bad opcode gives a vector holding just its
  // code.
  std::vector<uint32_t> codes;
  for (int i = 0; i < e.MessageCount(); ++i)
    codes.push_back(e.MessageAt(i)->code);
  return codes;
}

// Sets "dbjournal.bufsize" for one scope (journals read it when made).
class BufSizeGuard {
 public:
  // Reads the current value before setting the new one, so the destructor can restore it even when
  // the guard is nested.
  explicit BufSizeGuard(int size)
      : saved_(TunableTable::Value(kTunDbjournalBufsize)) {
    Set(size);
  }
  ~BufSizeGuard() { Set(saved_); }

 private:
  // Goes through the text form, e.g. size 100 becomes "dbjournal.bufsize=100".
  static void Set(int size) {
    std::string text = "dbjournal.bufsize=" + std::to_string(size);
    TunableTable::SetFromText(StrPtr(text.c_str()));
  }
  int saved_;
};

// A table "T" of version 3: a text column and a number column.
DbAttr g_t_columns[2] = {
    {"Tname", DbvTypeText::Instance(), 1, 0, 0},
    {"Tnum", DbvTypeInt::Instance(), 1, 0, 0},
};
// The 3 passed here is the version that each record line of T carries after its op word, as in
// "@pv@ 3 @T@ ...".
DbRecordIo g_t_v3(2, 3, 0, g_t_columns, nullptr, nullptr, nullptr, nullptr);

// One row of T, freed with the record.
class TRow {
 public:
  // Stores the name as text and the number through the int type's SetInt at column 1's offset. The
  // row belongs to this object, so a TRow must outlive every PutRecord that reads it.
  TRow(const char *name, int32_t num) : row_(g_t_v3.NewRow()) {
    g_t_v3.Attr(0).StoreText(row_, StrPtr(name));
    g_t_v3.Attr(1).type->SetInt(row_ + g_t_v3.Attr(1).offset, num);
  }
  ~TRow() { g_t_v3.FreeRow(row_); }
  // Raw row pointer, still owned and freed by the TRow.
  char *get() { return row_; }

 private:
  char *row_;
};

// The decimal thread id, as it follows the marker word, e.g. "@ex@ <tid> <time>".
std::string ThreadIdText(const DbJournalBuf &j) {
  return std::to_string(j.ThreadId());
}

// --- Fields ---

const DbvTypeInt8 kInt8;
// The cases below point at these objects; only the text, key, int and octets types are taken from
// Instance().
const DbvTypeInt64 kInt64;
const DbvTypeIntV kIntV;
const DbvTypeOctet kOctet;
const DbvTypeOctet20 kOctet20;

// One PutField call: a column of the given type holding value, written at the given version and
// line-end mode, must produce exactly the expected text.
struct FieldCase {
  const char *name;
  const DbvType *type;
  std::string value;  // text, raw bytes, or a decimal number
  uint32_t version;
  bool crlf;
  std::string expected;
};

// 16 bytes 00 11 22 .. FF, and their hexadecimal text.
std::string Bytes(int n) {
  // Byte i is i * 0x11 cut to a char. For 16 bytes this gives 00 11 .. FF; for 20 it wraps, e.g. i
  // = 16 gives 0x110, kept as 0x10, so the object id case ends in 10213243.
  std::string b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(i * 0x11));
  return b;
}

// Text values are wrapped in @ with each inner @ doubled ("a@b" gives "@a@@b@"), end at the first
// NUL, and every field ends in one space. Octets write their length, a space and the bytes: at v99
// and v43 ten bytes are base64 without padding, at v42 hex; at v99 one byte and 32 bytes still
// come out as hex. Empty octets give "0  ".
const FieldCase kFieldCases[] = {
    {"text", DbvTypeText::Instance(), "name", 99, false, "@name@ "},
    {"at doubled", DbvTypeText::Instance(), "a@b", 99, false, "@a@@b@ "},
    {"at edges", DbvTypeKey::Instance(), "@@x@", 99, false, "@@@@@x@@@ "},
    {"empty text", DbvTypeText::Instance(), "", 99, false, "@@ "},
    {"text to NUL", DbvTypeText::Instance(), std::string("ab\0cd", 5), 99,
     false, "@ab@ "},
    {"LF kept", DbvTypeText::Instance(), "a\nb", 99, false, "@a\nb@ "},
    {"LF in CR LF mode", DbvTypeText::Instance(), "a\n\nb", 99, true,
     "@a\r\n\r\nb@ "},
    {"blanks kept", DbvTypeText::Instance(), " a b ", 99, false, "@ a b @ "},
    {"int", DbvTypeInt::Instance(), "-2147483648", 99, false, "-2147483648 "},
    {"int8", &kInt8, "255", 99, false, "255 "},
    {"int64", &kInt64, "-9223372036854775807", 99, false,
     "-9223372036854775807 "},
    {"intv", &kIntV, "9223372036854775807", 99, false, "9223372036854775807 "},
    {"digest v99", &kOctet, Bytes(16), 99, false,
     "00112233445566778899AABBCCDDEEFF "},
    {"digest v42", &kOctet, Bytes(16), 42, false,
     "00112233445566778899AABBCCDDEEFF "},
    {"object id", &kOctet20, Bytes(20), 99, false,
     "00112233445566778899AABBCCDDEEFF10213243 "},
    {"10 octets v99", DbvTypeOctets::Instance(), "0123456789", 99, false,
     "10 MDEyMzQ1Njc4OQ "},
    {"10 octets v43", DbvTypeOctets::Instance(), "0123456789", 43, false,
     "10 MDEyMzQ1Njc4OQ "},
    {"10 octets v42", DbvTypeOctets::Instance(), "0123456789", 42, false,
     "10 30313233343536373839 "},
    {"no octets", DbvTypeOctets::Instance(), "", 99, false, "0  "},
    {"1 octet", DbvTypeOctets::Instance(), "\xab", 99, false, "1 AB "},
    {"2 octets", DbvTypeOctets::Instance(), "ab", 99, false, "2 YWI "},
    {"32 octets", DbvTypeOctets::Instance(), Bytes(16) + Bytes(16), 99, false,
     "32 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF "},
};

// The order of the checks matters: any type that answers GetText is treated as text first, octets
// are appended to their buffer, 16 and 20 byte values are copied raw, width 8 is parsed as a
// 64-bit number, and all other widths go through SetInt as 32 bits, which is how "255" reaches the
// int8 column.
void SetValue(const DbvType *type, char *value, const std::string &v) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  if (StrBuf *text = type->GetText(value)) {
    text->Clear();
    text->AppendBytes(v.data(), n);
  } else if (type == DbvTypeOctets::Instance()) {
    DbvTypeOctets::Buf(value)->AppendBytes(v.data(), n);
  } else if (type->Width() == 16 || type->Width() == 20) {
    std::memcpy(value, v.data(), n);
  } else if (type->Width() == 8) {
    // stoll takes both extremes used above, -9223372036854775807 and 9223372036854775807, without
    // overflow.
    const int64_t x = std::stoll(v);
    std::memcpy(value, &x, 8);
  } else {
    type->SetInt(value, static_cast<int32_t>(std::stoll(v)));
  }
}

TEST(DbJournalFieldTest, EachTypeWritesItsText) {
  for (const FieldCase &c : kFieldCases) {
    SCOPED_TRACE(c.name);
    DbAttr attr{"Xcol", c.type, 1, 0, 0};
    // A one-column record per case, so the column's offset locates the value inside the new row.
    DbRecordIo record(1, 0, 0, &attr, nullptr, nullptr, nullptr, nullptr);
    char *row = record.NewRow();
    char *value = row + record.Attr(0).offset;
    SetValue(c.type, value, c.value);
    MemoryJournal j;
    if (c.crlf) j.UseCrLf();
    // Set before PutField, because the octets output differs between versions 42 and 43.
    j.SetVersion(c.version);
    Error e;
    j.PutField(record.Attr(0), value, &e);
    EXPECT_FALSE(e.Failed());
    // Text() is what is buffered but not yet written; one field alone never reaches WriteText.
    EXPECT_EQ(Str(j.Text()), c.expected);
    record.FreeRow(row);
  }
}

// --- Records ---

TEST(DbJournalRecordTest, NewRowOfVersion3) {
  MemoryJournal j;
  TRow row("name", 42);
  Error e;
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, row.get(), &e);
  EXPECT_FALSE(e.Failed());
  // Line layout: op word in @, record version, table name in @, each field with its trailing
  // space, then a newline.
  EXPECT_EQ(Str(j.Text()), "@pv@ 3 @T@ @name@ 42 \n");
  EXPECT_TRUE(j.writes.empty());  // below the threshold: still buffered
}

TEST(DbJournalRecordTest, CrLfModeEndsLinesAndTextLinesWithCrLf) {
  MemoryJournal j;
  j.UseCrLf();
  TRow row("two\nlines", -1);
  Error e;
  j.PutRecord(StrPtr("db.T"), &g_t_v3, DbJournal::kDv, row.get(), &e);
  // In CR LF mode the newline inside the text value and the line end both become CR LF.
  EXPECT_EQ(Str(j.Text()), "@dv@ 3 @db.T@ @two\r\nlines@ -1 \r\n");
  EXPECT_TRUE(j.IsCrLf());
}

TEST(DbJournalRecordTest, OpWordsInIndexOrder) {
  const char *words[] = {"pv",  "put", "rv", "dv", "del", "vv",
                         "ver", "mx",  "ex", "nx", "dl",  "pk"};
  for (int i = 0; i < DbJournal::kOpCount; ++i) {
    EXPECT_STREQ(DbJournal::OpWord(i), words[i]);
  }
  // Both ends of the range are checked: -1 and kOpCount give nullptr, not a word.
  EXPECT_EQ(DbJournal::OpWord(-1), nullptr);
  EXPECT_EQ(DbJournal::OpWord(DbJournal::kOpCount), nullptr);
}

TEST(DbJournalRecordTest, BadOpWritesNothingOfTheRecord) {
  MemoryJournal j;
  TRow row("name", 42);
  Error e;
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, row.get(), &e);
  const std::string before = Str(j.Text());
  // 12 has no word in the list above, so the record is refused with code 0x41231007 and the buffer
  // is left exactly as it was, with no partial line.
  j.PutRecord(StrPtr("T"), &g_t_v3, 12, row.get(), &e);
  EXPECT_EQ(Codes(e), std::vector<uint32_t>{0x41231007});
  EXPECT_EQ(Text(e), "Bad opcode '12' journal record!");
  EXPECT_EQ(Str(j.Text()), before);
}

// An Error that already failed must not cut a record short: WriteRow stops
// after the first column whenever its error is set.
TEST(DbJournalRecordTest, CallersEarlierFailureStillGetsWholeRecords) {
  MemoryJournal j;
  TRow row("name", 42);
  Error e;
  // An error already set must not change the result: the whole record is still written and no
  // message is added.
  e.AddMessage(MsgJournal::kWordTooBig);
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kRv, row.get(), &e);
  EXPECT_EQ(Str(j.Text()), "@rv@ 3 @T@ @name@ 42 \n");
  EXPECT_EQ(e.MessageCount(), 1);
}

TEST(DbJournalRecordTest, ControlRecords) {
  MemoryJournal j;
  Error e;
  DbJournalNx nx;
  nx.number = 7;
  nx.time = 1700000000;
  for (int i = 0; i < 5; ++i) nx.numbers[i] = i + 1;
  // Shows the number is written in full rather than cut to 32 bits.
  nx.numbers[4] = 5000000000;  // past 32 bits: kept whole
  const char *texts[] = {"a", "", "c@d", "e", "f"};
  for (int i = 0; i < 5; ++i) nx.texts[i] = texts[i];
  j.PutNx(nx, &e);
  // Empty text is written as "@@" and an inner @ is doubled, just as in fields.
  EXPECT_EQ(Str(j.Text()),
            "@nx@ 7 1700000000 @62@ 1 2 3 4 5000000000 @a@ @@ @c@@d@ @e@ "
            "@f@ \n");

  MemoryJournal k;
  DbJournalDlPk pk;
  pk.op = DbJournal::kPk;
  pk.texts[0] = "one";
  pk.texts[1] = "two";
  pk.number = -3;
  pk.texts[2] = "three";
  pk.texts[3] = "";
  // pk and dl share one layout and differ only in the op word taken from op.
  k.PutDlPk(pk, &e);
  pk.op = DbJournal::kDl;
  k.PutDlPk(pk, &e);
  EXPECT_EQ(Str(k.Text()),
            "@pk@ @one@ @two@ -3 @three@ @@ \n@dl@ @one@ @two@ -3 @three@ @@ "
            "\n");
  EXPECT_FALSE(e.Failed());
  pk.op = DbJournal::kNx;
  k.PutDlPk(pk, &e);
  // An op other than dl or pk is refused with the same bad-opcode code as PutRecord.
  EXPECT_EQ(Codes(e), std::vector<uint32_t>{0x41231007});
}

// A time left at its default is replaced by the current seconds; reading the clock before and
// after bounds the value written.
TEST(DbJournalRecordTest, NxTimeZeroIsNow) {
  MemoryJournal j;
  Error e;
  DbJournalNx nx;
  nx.text = "x";
  const int64_t before = Timestamp::CurrentSeconds();
  j.PutNx(nx, &e);
  const int64_t after = Timestamp::CurrentSeconds();
  std::istringstream in(Str(j.Text()));
  std::string op, number;
  int64_t time = 0;
  in >> op >> number >> time;
  EXPECT_EQ(op, "@nx@");
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

// --- Markers and transactions ---

TEST(DbJournalMarkTest, MarkerLines) {
  MemoryJournal j;
  Error e;
  j.PutMark(DbJournal::kMarkEx, &e, 12, 1700000001);
  j.PutMark(DbJournal::kMarkMx, &e, -4, 99);
  // A marker line is word, id and time, with no trailing space; the third case shows a kind that
  // is not kMarkEx written as mx.
  j.PutMark(5, &e, 1, 2);  // any kind but ex is mx
  EXPECT_EQ(Str(j.Text()), "@ex@ 12 1700000001\n@mx@ -4 99\n@mx@ 1 2\n");

  MemoryJournal crlf;
  crlf.UseCrLf();
  crlf.PutMark(DbJournal::kMarkEx, &e, 1, 2);
  EXPECT_EQ(Str(crlf.Text()), "@ex@ 1 2\r\n");
}

// An id and time of 0 are replaced by the calling thread's id and the current seconds.
TEST(DbJournalMarkTest, DefaultsAreThreadIdAndNow) {
  MemoryJournal j;
  EXPECT_EQ(j.ThreadId(), static_cast<uint32_t>(gettid()));
  Error e;
  const int64_t before = Timestamp::CurrentSeconds();
  j.PutMark(DbJournal::kMarkEx, &e, 0, 0);
  const int64_t after = Timestamp::CurrentSeconds();
  const std::string text = Str(j.Text());
  const std::string head = "@ex@ " + ThreadIdText(j) + " ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  ASSERT_EQ(text.back(), '\n');
  const int64_t time = std::stoll(text.substr(head.size()));
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

// With nothing buffered, Flush writes nothing, not even an ex marker, however often it is called.
TEST(DbJournalFlushTest, NewJournalWritesNothing) {
  MemoryJournal j;
  Error e;
  j.Flush(&e);
  j.Flush(&e);
  EXPECT_TRUE(j.writes.empty());
  EXPECT_FALSE(e.Failed());
}

// The record and its closing ex marker leave in a single WriteText, and the buffer is emptied
// after it.
TEST(DbJournalFlushTest, OneRecordThenExMarkerInOneWrite) {
  MemoryJournal j;
  TRow row("name", 42);
  Error e;
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, row.get(), &e);
  j.Flush(&e);
  ASSERT_EQ(j.writes.size(), 1u);
  const std::string head =
      "@pv@ 3 @T@ @name@ 42 \n@ex@ " + ThreadIdText(j) + " ";
  EXPECT_EQ(j.writes[0].compare(0, head.size(), head), 0) << j.writes[0];
  EXPECT_EQ(j.writes[0].back(), '\n');
  EXPECT_EQ(j.Text().Length(), 0u);
  j.Flush(&e);  // nothing buffered, nothing pending
  EXPECT_EQ(j.writes.size(), 1u);
}

// With threshold 1 every record goes out with an "mx" marker; the Flush that
// ends the transaction writes the "ex" marker alone.
TEST(DbJournalFlushTest, ThresholdOneWritesEveryRecordWithMx) {
  // Made before the journal so the journal reads threshold 1.
  BufSizeGuard guard(1);
  MemoryJournal j;
  EXPECT_EQ(j.Threshold(), 1);
  TRow a("a", 1), b("b", 2);
  Error e;
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, a.get(), &e);
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kRv, b.get(), &e);
  // Two records are counted until the Flush that ends the transaction.
  EXPECT_EQ(j.Pending(), 2);
  j.Flush(&e);
  EXPECT_EQ(j.Pending(), 0);
  ASSERT_EQ(j.writes.size(), 3u);
  const std::string tid = ThreadIdText(j);
  EXPECT_EQ(j.writes[0].rfind("@pv@ 3 @T@ @a@ 1 \n@mx@ " + tid + " ", 0), 0u);
  EXPECT_EQ(j.writes[1].rfind("@rv@ 3 @T@ @b@ 2 \n@mx@ " + tid + " ", 0), 0u);
  EXPECT_EQ(j.writes[2].rfind("@ex@ " + tid + " ", 0), 0u);
  for (const std::string &w : j.writes) {
    // Each record write holds two lines (record and mx marker); the closing write holds only the
    // ex line.
    EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), w == j.writes[2] ? 1 : 2);
  }
  j.Flush(&e);
  EXPECT_EQ(j.writes.size(), 3u);
  EXPECT_FALSE(e.Failed());
}

// A smaller size than the tunable is ignored: 50 leaves 100, while 300 is taken.
TEST(DbJournalFlushTest, BufferSizeOnlyRises) {
  BufSizeGuard guard(100);
  MemoryJournal j;
  j.SetBufferSize(50);
  EXPECT_EQ(j.Threshold(), 100);
  j.SetBufferSize(300);
  EXPECT_EQ(j.Threshold(), 300);
}

// Quiet output is dropped by MemoryJournal's IsQuiet check, yet Flush still empties the buffer.
TEST(DbJournalFlushTest, QuietJournalWritesNothingButEmptiesItsBuffer) {
  MemoryJournal j;
  j.SetQuiet(true);
  EXPECT_TRUE(j.IsQuiet());
  TRow row("name", 42);
  Error e;
  j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, row.get(), &e);
  j.Flush(&e);
  EXPECT_TRUE(j.writes.empty());
  EXPECT_EQ(j.Text().Length(), 0u);
}

// --- The debug journal ---

TEST(DbJournalDebugTest, PrintsRecordsWithoutMarkers) {
  std::string out;
  ZQDebugConfig hook;
  // Appends each debug text to out, which is passed as the context pointer.
  hook.SetCallback(
      [](void *context, StrBuf *text) {
        static_cast<std::string *>(context)->append(text->Text(),
                                                    text->Length());
      },
      &out);
  // Installed before the journal is made and removed after its scope ends, so the hook, a local,
  // is never left installed after it is destroyed.
  ZQDebugConfig::Install(&hook);
  {
    DbJournalDebug j;
    TRow row("a@b", 5);
    Error *e = j.DebugError();
    j.PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, row.get(), e);
    j.Flush(e);
    EXPECT_FALSE(e->Failed());
    StrBuf word;
    // With no input, GetString gives 0 and ReadError stays clear: an end, not a failure.
    EXPECT_EQ(j.GetString(&word), 0);
    EXPECT_FALSE(j.ReadError()->Failed());  // no input: the end
  }
  ZQDebugConfig::Install(nullptr);
  // Only the record line reaches the hook; the debug journal writes no ex marker.
  EXPECT_EQ(out, "@pv@ 3 @T@ @a@@b@ 5 \n");
}

// --- The file journal ---

class DbJournalFileTest : public testkit::TempDirTest {
 protected:
  DbJournalFileTest() : TempDirTest("dbjournal") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // Cleared in both SetUp and TearDown so a fault armed by one test cannot affect another.
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }
  static std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes the record of T (name, 42) and ends the transaction.
  static void WriteOne(DbJournal *j, const char *name, Error *e) {
    TRow row(name, 42);
    j->PutRecord(StrPtr("T"), &g_t_v3, DbJournal::kPv, row.get(), e);
    j->Flush(e);
  }
  // The digest of the bytes on disk, to compare with the MD5 the journal fed while writing.
  static std::string Md5Hex(const std::string &bytes) {
    MD5 md5;
    md5.AddBytes(bytes.data(), bytes.size());
    StrBuf hex;
    md5.FinishHex(&hex);
    return Str(hex);
  }
};

TEST_F(DbJournalFileTest, BinaryFileHoldsTheTextAsWritten) {
  const std::string path = Path("a.jnl");
  DbJournalFile j(kFileTypeBinary, false);
  j.SetName(StrPtr(path.c_str()));
  EXPECT_EQ(Str(j.Name()), path);
  Error e;
  j.Open(kFileWrite, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Stays false until a Flush has written to the file; ClearWritten resets it.
  EXPECT_FALSE(j.WasWritten());
  WriteOne(&j, "a@b", &e);
  EXPECT_TRUE(j.WasWritten());
  j.Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  const std::string text = Contents(path);
  const std::string head =
      "@pv@ 3 @T@ @a@@b@ 42 \n@ex@ " + ThreadIdText(j) + " ";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
  j.ClearWritten();
  EXPECT_FALSE(j.WasWritten());
}

// A text journal writes CR LF itself over a binary file, so the file layer
// adds no second CR.
TEST_F(DbJournalFileTest, TextFlagMakesATextFileBinaryWithCrLf) {
  const std::string path = Path("t.jnl");
  DbJournalFile j(kFileTypeText, true);
  EXPECT_TRUE(j.IsCrLf());
  // Asking for text with CR LF opens the file as binary, so the journal's own CR LF is not doubled
  // by the file layer.
  EXPECT_EQ(j.File()->Type(), kFileTypeBinary);
  EXPECT_FALSE(j.RawDigest());
  j.SetName(StrPtr(path.c_str()));
  MD5 digest;
  // Set before Open; the digest must match the MD5 of the file's exact bytes.
  j.SetDigest(&digest);
  Error e;
  j.Open(kFileWrite, &e);
  WriteOne(&j, "x\ny", &e);
  j.Close(&e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  const std::string text = Contents(path);
  EXPECT_EQ(text.rfind("@pv@ 3 @T@ @x\r\ny@ 42 \r\n@ex@ ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  StrBuf hex;
  digest.FinishHex(&hex);
  EXPECT_EQ(Str(hex), Md5Hex(text));

  DbJournalFile gz(kFileTypeGzipOnDisk | kFileTypeBinary, true);
  // With the gzip type the digest is raw and no CR LF is written, even though CR LF was asked for.
  EXPECT_TRUE(gz.RawDigest());
  EXPECT_FALSE(gz.IsCrLf());
}

// The rejects journal's kind: each open appends, and the native text mode
// writes every LF as CR LF; the digest is that of the CR LF form, which is
// exactly what reaches the disk.
TEST_F(DbJournalFileTest, AppendFileAppendsAcrossOpens) {
  const std::string path = Path("rejects.jnl");
  MD5 digest;
  std::string first;
  for (const char *name : {"one", "two"}) {
    // A new journal each round on the same path and digest, so the second transaction must follow
    // the first in the file.
    DbJournalFile j(kFileTypeAppend, false);
    EXPECT_FALSE(j.IsCrLf());
    j.SetName(StrPtr(path.c_str()));
    j.SetDigest(&digest);
    Error e;
    j.Open(kFileWrite, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    WriteOne(&j, name, &e);
    EXPECT_GT(j.FileSize(), 0);
    // Equal here since each journal has written a single transaction since it was opened.
    EXPECT_EQ(j.FileSize(), j.FileAppendSize());
    j.Close(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    if (first.empty()) first = Contents(path);
  }
  const std::string text = Contents(path);
  EXPECT_EQ(text.rfind(first, 0), 0u);
  EXPECT_EQ(text.find("@pv@ 3 @T@ @two@ 42 \r\n@ex@ ", first.size()),
            first.size())
      << text;
  // Two transactions, each a record line and an ex line: four LF, each written as CR LF by the
  // native text mode.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);
  StrBuf hex;
  digest.FinishHex(&hex);
  // One digest spans both opens, so it covers the whole file.
  EXPECT_EQ(Str(hex), Md5Hex(text));
}

TEST_F(DbJournalFileTest, QuietJournalOpensNoFile) {
  const std::string path = Path("quiet.jnl");
  DbJournalFile j(kFileTypeAppend, false);
  j.SetName(StrPtr(path.c_str()));
  j.SetQuiet(true);
  Error e;
  j.Open(kFileWrite, &e);
  WriteOne(&j, "x", &e);
  j.Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_FALSE(j.WasWritten());
  // A quiet journal never creates its file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DbJournalFileTest, WriteFailureIsFollowedByUpdateMessage) {
  for (FileTypeCode type : {kFileTypeBinary, kFileTypeAppend}) {
    SCOPED_TRACE(type);
    const std::string path = Path("full.jnl");
    DbJournalFile j(type, false);
    j.SetName(StrPtr(path.c_str()));
    Error e;
    j.Open(kFileWrite, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    // The fault is armed only around this transaction, so the next one can succeed.
    platform::ArmNativeFault(platform::NativeOp::kWrite, ENOSPC);
    WriteOne(&j, "lost", &e);
    platform::ClearNativeFaults();
    ASSERT_GE(e.MessageCount(), 2);
    // The last message carries code 0x40000000, and the formatted text starts with the update
    // message and includes the system's text for ENOSPC.
    EXPECT_EQ(e.MessageAt(e.MessageCount() - 1)->code, 0x40000000u);
    StrBuf text;
    e.Format(&text, 0);
    EXPECT_EQ(Str(text).rfind("Error updating journal file!\n", 0), 0u)
        << Str(text);
    EXPECT_NE(Str(text).find(std::strerror(ENOSPC)), std::string::npos);
    EXPECT_FALSE(j.WasWritten());
    // The failed transaction is dropped whole: buffer empty and nothing pending, so it cannot
    // reach the next write.
    EXPECT_EQ(j.Text().Length(), 0u);  // emptied all the same
    EXPECT_EQ(j.Pending(), 0);

    // The next transaction goes out whole.
    Error next;
    WriteOne(&j, "kept", &next);
    EXPECT_FALSE(next.Failed()) << Text(next);
    EXPECT_TRUE(j.WasWritten());
    j.Close(&next);
    EXPECT_EQ(Contents(path).rfind("@pv@ 3 @T@ @kept@ 42 ", 0), 0u);
    // Removed so the next file type starts from an empty path.
    std::filesystem::remove(path);
  }
}

TEST_F(DbJournalFileTest, TypeWithoutKindFailsInsteadOfDroppingText) {
  // Type 3 has no file kind: Open fails with a message, and later writes fail rather than drop the
  // text silently.
  DbJournalFile j(3, false);
  j.SetName(StrPtr(Path("x.jnl").c_str()));
  Error e;
  j.Open(kFileWrite, &e);
  EXPECT_EQ(Text(e),
            "No journal file can be made of file type 3 in this build!");
  Error w;
  WriteOne(&j, "x", &w);
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(j.FileSize(), -1);
  EXPECT_FALSE(j.WasWritten());
}

TEST_F(DbJournalFileTest, JournalWithoutFileAnswersMinusOne) {
  MemoryJournal j;
  // A journal with no file answers -1 for both sizes and "-" for its name, and its version starts
  // at 99.
  EXPECT_EQ(j.FileSize(), -1);
  EXPECT_EQ(j.FileAppendSize(), -1);
  EXPECT_EQ(Str(j.Name()), "-");
  EXPECT_EQ(j.Version(), 99u);
}

}  // namespace
