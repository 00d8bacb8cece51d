/*
 * Checks the journal reader end to end: the tokeniser, number parsing, the code, message and line
 * of each kind of damaged input, record heads, and a writer-to-reader round trip in memory and
 * through a file. TextJournal is a DbJournalBuf whose ReadChunk hands out a fixed string a few
 * bytes at a time, and whose WriteText collects everything written into `out`. Most cases are run
 * once for each size in kChunkSizes, so a result must not depend on where a chunk ends. In the
 * round trip, one TextJournal is written, and its `out` becomes the input of a fresh TextJournal
 * for each chunk size.
 */
#include "db/dbjournalreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "db/dbjournal.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "db/msgjournal.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace dbjournalreader_test {

using namespace std::string_literals;

using testkit::Str;

// A journal over a string handed out in chunks of a chosen size, keeping
// what it writes.
class TextJournal : public DbJournalBuf {
 public:
  // With the default chunk of 4096, every fixed input in this file arrives in a single read.
  explicit TextJournal(std::string in = "", size_t chunk = 4096)
      : in_(std::move(in)), chunk_(chunk) {}

  // Keeps every byte the writer emits, in order, and ignores the error, so `out` is exactly the
  // journal text.
  void WriteText(const StrPtr &text, Error *e) override {
    (void)e;
    out += Str(text);
  }
  // Returns -1 once the input is used up, and otherwise appends at most chunk_ bytes and returns
  // their count. For example, 10 bytes read with a chunk of 3 come back as 3, 3, 3 and 1, then -1.
  int ReadChunk(StrBuf *buffer, Error *e) override {
    (void)e;
    if (pos_ >= in_.size()) return -1;
    const size_t n = std::min(chunk_, in_.size() - pos_);
    buffer->AppendBytes(in_.data() + pos_, static_cast<uint32_t>(n));
    pos_ += n;
    return static_cast<int>(n);
  }
  // Switches the journal to CR LF line ends before anything is written, for the CR LF half of the
  // round trip.
  void UseCrLf() { SetCrLf(true); }

  // Public so that the round trip can feed what was written back in as the input of a new
  // TextJournal.
  std::string out;

 private:
  std::string in_;
  size_t chunk_;
  // Offset of the next byte to hand out; it only moves forward.
  size_t pos_ = 0;
};

// Sizes 1, 2, 3 and 7 end chunks inside words, inside doubled ats and between CR and LF. A size of
// 4096 hands over every input here in one piece.
const size_t kChunkSizes[] = {1, 2, 3, 7, 4096};

using testkit::Text;

// Message codes in the order the Error stored them. The cases show this order is oldest first, the
// reverse of the formatted text.
std::vector<uint32_t> Codes(const Error &e) {
  std::vector<uint32_t> codes;
  for (int i = 0; i < e.MessageCount(); ++i)
    codes.push_back(e.MessageAt(i)->code);
  return codes;
}

// The "line" variable every reading error carries; -1 without one.
int LineOf(const Error &e) {
  // Variables() may give null when no variable was set. The line is parsed with atoi, so -1 can
  // only mean "no line variable".
  StrDict *vars = e.Variables();
  StrPtr *line = vars ? vars->Lookup(StrPtr("line")) : nullptr;
  return line ? std::atoi(line->Text()) : -1;
}

// Sets "dbjournal.bufsize" for one scope (journals read it when made).
class BufSizeGuard {
 public:
  // Saves the current value before setting the new one, and the destructor puts the saved value
  // back, so later tests see the old setting.
  explicit BufSizeGuard(int size)
      : saved_(TunableTable::Value(kTunDbjournalBufsize)) {
    Set(size);
  }
  ~BufSizeGuard() { Set(saved_); }

 private:
  // Goes through the tunable's "name=value" text form, the same path as any other setting of it.
  static void Set(int size) {
    std::string text = "dbjournal.bufsize=" + std::to_string(size);
    TunableTable::SetFromText(StrPtr(text.c_str()));
  }
  int saved_;
};

// --- The tokeniser ---

struct WordsCase {
  const char *name;
  std::string input;
  std::vector<std::string> words;
  int line;  // after the last word and the end of the input
};

// Inside ats, a doubled at stands for one at and white space is kept. A bare word keeps its ats as
// they are. Only LF advances the line, which starts at 1. For example, "@@@@@@@@ " is an opening
// at, three doubled pairs and a closing at: 1 + 6 + 1 = 8 bytes giving "@@@". In "quoted white
// space", the LF inside the quotes and the LF at the end bring the line to 3.
const WordsCase kWordsCases[] = {
    {"record", "@pv@ 3 @T@ @a@@b@ 42 \n", {"pv", "3", "T", "a@b", "42"}, 2},
    {"at in a bare word", "a@b c@ d@@\n", {"a@b", "c@", "d@@"}, 2},
    {"empty quoted words", "@@ @@\r\n", {"", ""}, 2},
    {"quoted white space", "@ a\tb\r\nc @ x\n", {" a\tb\r\nc ", "x"}, 3},
    {"leading lines", "\n\n w \n", {"w"}, 4},
    {"doubled at first", "@@@a@ ", {"@a"}, 1},
    {"doubled at last", "@a@@@ ", {"a@"}, 1},
    {"only ats", "@@@@@@@@ ", {"@@@"}, 1},
    // A NUL is refused in a text (see the corruption cases).
    {"high bytes", "@a\x7f\xff@ \x80\x01 ", {"a\x7f\xff", "\x80\x01"}, 1},
    {"every C white space", "a\vb\fc\td\re ", {"a", "b", "c", "d", "e"}, 1},
    {"nothing", "", {}, 1},
    {"white space only", " \n\t\n", {}, 3},
};

// Each case is run at each chunk size. GetString returning false must mean a clean end: no read
// error, the expected line, and the tokeniser back between words.
TEST(DbJournalTokeniserTest, WordsOverEveryChunking) {
  for (const WordsCase &c : kWordsCases) {
    for (size_t chunk : kChunkSizes) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      TextJournal j(c.input, chunk);
      std::vector<std::string> words;
      StrBuf word;
      while (j.GetString(&word)) words.push_back(Str(word));
      EXPECT_EQ(words, c.words);
      EXPECT_FALSE(j.ReadError()->Failed()) << Text(*j.ReadError());
      EXPECT_EQ(j.LineNumber(), c.line);
      EXPECT_EQ(j.TokenState(), DbJournalReader::kBetween);
    }
  }
}

// A word longer than the room comes in pieces; the state stays until the
// word has really ended.
TEST(DbJournalTokeniserTest, WordsContinueAcrossCalls) {
  // A chunk of 2 makes each piece of up to 3 bytes span reads, so the tokeniser state has to carry
  // across ReadChunk calls.
  TextJournal j("@abcdefgh@ xyzuvw \n", 2);
  Error e;
  // ReadWord is given exactly these 3 bytes of room and returns a length, so pieces are not
  // NUL-terminated.
  char buf[3];
  struct Step {
    const char *piece;
    int length;
    DbJournalReader::State state;
  };
  // The quoted word's 8 bytes come as 3, 3 and 2. The closing at is seen with the last piece, so
  // the state is then kBetween. The bare word's 6 bytes come as 3 and 3, still kBare, and only a
  // further call that meets the blank returns an empty piece and leaves the word.
  const Step steps[] = {
      {"abc", 3, DbJournalReader::kQuoted},
      {"def", 3, DbJournalReader::kQuoted},
      {"gh", 2, DbJournalReader::kBetween},
      {"xyz", 3, DbJournalReader::kBare},
      {"uvw", 3, DbJournalReader::kBare},  // the blank is not seen yet
      {"", 0, DbJournalReader::kBetween},
  };
  for (const Step &s : steps) {
    ASSERT_EQ(j.ReadWord(buf, 3, &e), s.length);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(s.length)), s.piece);
    EXPECT_EQ(j.TokenState(), s.state);
  }
  // Past the last word, ReadWord gives -1 without an error, and the final LF has brought the line
  // to 2.
  EXPECT_EQ(j.ReadWord(buf, 3, &e), -1);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(j.LineNumber(), 2);
}

// --- Numbers ---

struct NumberCase {
  std::string input;
  bool wide;  // GetInt64 rather than GetInt
  bool ok;
  int64_t value;        // when ok
  uint32_t code;        // otherwise: the first message
  std::string message;  // otherwise: the formatted error
};

// A leading "+" and quoting are accepted, and only the first word is read ("1 2" gives 1). The
// range depends on the width: 2147483648 fits GetInt64 but is a bad number for GetInt. An empty
// word and a lone "-" are bad numbers. A word of more than 23 characters fails as too big before
// its digits are judged, and that message carries no line.
const NumberCase kNumberCases[] = {
    {"42 ", false, true, 42, 0, ""},
    {"-2147483648 ", false, true, INT32_MIN, 0, ""},
    {"2147483647\n", false, true, INT32_MAX, 0, ""},
    {"+7 ", false, true, 7, 0, ""},
    {"@-5@ ", false, true, -5, 0, ""},
    {"9223372036854775807 ", true, true, INT64_MAX, 0, ""},
    {"-9223372036854775808 ", true, true, INT64_MIN, 0, ""},
    {"2147483648 ", true, true, 2147483648LL, 0, ""},
    // 23 characters are read; 24 are too many.
    {"00000000000000000000042 ", false, true, 42, 0, ""},
    {"-0000000000000000000042 ", true, true, -42, 0, ""},
    {"000000000000000000000042 ", false, false, 0, 0x40231005,
     "Word too big for a number!"},
    {"123456789012345678901234567890 ", true, false, 0, 0x40231005,
     "Word too big for a number!"},
    {"2147483648 ", false, false, 0, 0x4223100b,
     "Bad number '2147483648' in journal file at line 1!"},
    {"-2147483649 ", false, false, 0, 0x4223100b,
     "Bad number '-2147483649' in journal file at line 1!"},
    {"9223372036854775808 ", true, false, 0, 0x4223100b,
     "Bad number '9223372036854775808' in journal file at line 1!"},
    {"\n12x ", false, false, 0, 0x4223100b,
     "Bad number '12x' in journal file at line 2!"},
    {"@@ ", false, false, 0, 0x4223100b,
     "Bad number '' in journal file at line 1!"},
    {"- ", true, false, 0, 0x4223100b,
     "Bad number '-' in journal file at line 1!"},
    {"1 2", false, true, 1, 0, ""},
};

// v starts at -99 so that a call which writes nothing is noticed. The 32-bit result is widened
// into v, so one table of cases covers both widths.
TEST(DbJournalNumberTest, DecimalWordsOfEachWidth) {
  for (const NumberCase &c : kNumberCases) {
    SCOPED_TRACE(c.input + (c.wide ? " (64)" : " (32)"));
    TextJournal j(c.input);
    int64_t v = -99;
    int ok;
    if (c.wide) {
      ok = j.GetInt64(&v);
    } else {
      int32_t v32 = -99;
      ok = j.GetInt(&v32);
      v = v32;
    }
    const Error &e = *j.ReadError();
    if (c.ok) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(v, c.value);
      EXPECT_FALSE(e.Failed()) << Text(e);
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(Codes(e), std::vector<uint32_t>{c.code});
      EXPECT_EQ(Text(e), c.message);
      // The line variable is the line the reader is on when it fails. For "\n12x " that is 2,
      // after the leading LF.
      EXPECT_EQ(LineOf(e), j.LineNumber());
    }
  }
}

// --- Reading errors ---

// A table "T" of version 3: a text column and a number column; and "O", an
// octets column between two numbers.
DbAttr g_t_columns[2] = {
    {"Tname", DbvTypeText::Instance(), 1, 0, 0},
    {"Tnum", DbvTypeInt::Instance(), 1, 0, 0},
};
// Built with version 3. Both corruption records and the file test read their rows through this
// layout.
DbRecordIo g_t_v3(2, 3, 0, g_t_columns, nullptr, nullptr, nullptr, nullptr);
DbAttr g_o_columns[3] = {
    {"Oa", DbvTypeInt::Instance(), 1, 0, 0},
    {"Oblob", DbvTypeOctets::Instance(), 1, 0, 0},
    {"Ob", DbvTypeInt::Instance(), 1, 0, 0},
};
DbRecordIo g_o(3, 0, 0, g_o_columns, nullptr, nullptr, nullptr, nullptr);
// A 16-octet field. The cases show it accepts 32 hex digits or 22 base64 characters.
const DbvTypeOctet kDigest;
// One column of each kind that a field is read as.
DbAttr g_string_column[1] = {{"Sx", DbvTypeText::Instance(), 1, 0, 0}};
// Each of these single-column records lets ReadFields read one bare field of one kind.
DbAttr g_int_column[1] = {{"Ix", DbvTypeInt::Instance(), 1, 0, 0}};
DbAttr g_digest_column[1] = {{"Dx", &kDigest, 1, 0, 0}};
DbRecordIo g_string(1, 0, 0, g_string_column, nullptr, nullptr, nullptr,
                    nullptr);
DbRecordIo g_int(1, 0, 0, g_int_column, nullptr, nullptr, nullptr, nullptr);
DbRecordIo g_digest(1, 0, 0, g_digest_column, nullptr, nullptr, nullptr,
                    nullptr);

// What a corruption case reads.
enum class Read {
  kString,    // a text field
  kInt,       // a number field
  kDigest,    // a digest field (16 octets)
  kOp,        // GetOp
  kHead,      // GetOp, then GetRecordHead
  kRecord,    // a whole record of T
  kMark,      // GetOp, then GetMark
  kNx,        // GetOp, then GetNx
  kDlPk,      // GetOp, then GetDlPk
  kOctetsRow  // the three fields of O
};

// Reads every field of record into a fresh row.
int ReadFields(const DbRecordIo &record, TextJournal *j, Error *e) {
  // The row is freed whatever the outcome. The loop stops at the first field that fails, so the
  // error holds only that field's messages.
  char *row = record.NewRow();
  int ok = 1;
  for (int i = 0; ok && i < record.Count(); ++i) {
    ok = j->GetField(record.Attr(i), row + record.Attr(i).offset, e);
  }
  record.FreeRow(row);
  return ok;
}

// Reads as read says; 1 when everything was read.
int ReadAs(Read read, TextJournal *j, Error *e) {
  // op is only scratch, carried from GetOp into GetRecordHead or GetDlPk.
  StrBuf word;
  int op = -1;
  switch (read) {
    case Read::kString:
      return ReadFields(g_string, j, e);
    case Read::kInt:
      return ReadFields(g_int, j, e);
    case Read::kDigest:
      return ReadFields(g_digest, j, e);
    case Read::kOp:
      return j->GetOp(&op, e);
    case Read::kHead: {
      int32_t version;
      // && stops at the first failure, so the head is not read after a failed GetOp.
      return j->GetOp(&op, e) && j->GetRecordHead(op, &word, &version, e);
    }
    case Read::kRecord: {
      int32_t version;
      if (!j->GetOp(&op, e) || !j->GetRecordHead(op, &word, &version, e)) {
        return 0;
      }
      return ReadFields(g_t_v3, j, e);
    }
    case Read::kMark: {
      int32_t id;
      int64_t time;
      return j->GetOp(&op, e) && j->GetMark(&id, &time, e);
    }
    case Read::kNx: {
      DbJournalNx nx;
      return j->GetOp(&op, e) && j->GetNx(&nx, e);
    }
    case Read::kDlPk: {
      DbJournalDlPk r;
      return j->GetOp(&op, e) && j->GetDlPk(op, &r, e);
    }
    case Read::kOctetsRow:
      return ReadFields(g_o, j, e);
  }
  // Reached only by a value outside the enum.
  return 0;
}

// One damaged input, how it is read, and the codes (oldest first), text and line it must fail
// with.
struct CorruptCase {
  const char *name;
  std::string input;
  Read read;
  std::vector<uint32_t> codes;
  std::string message;  // formatted, newest message first
  int line;
};

// 32 hex digits, the size of one 16-octet digest field.
const std::string k32Hex = "00112233445566778899AABBCCDDEEFF";

// A word must be followed by white space to end, so input that stops right after a closing at or a
// digit is "in middle of word". The line is wherever the reader stopped: "dl cut" is on 2 because
// the LF was read first. A failure inside a record head adds the head's own "Missing ..." message
// after the underlying one. For digests, 32 hex digits with a bad digit, or 22 characters with a
// bad base64 character, give a bad octet stream, while any other length gives a size mismatch. An
// octets length below 0, or one disagreeing with its data word, is a size mismatch, and one past
// 32 bits is a bad number.
const CorruptCase kCorruptCases[] = {
    // Truncated.
    {"cut in a quoted word",
     "@abc",
     Read::kString,
     {0x40231001},
     "End of input in middle of word!",
     1},
    {"cut after the closing at",
     "\n@abc@",
     Read::kString,
     {0x40231001},
     "End of input in middle of word!",
     2},
    {"cut in a bare number",
     "\n\n12",
     Read::kInt,
     {0x40231001},
     "End of input in middle of word!",
     3},
    {"cut in a digest",
     "0011",
     Read::kDigest,
     {0x40231001},
     "End of input in middle of word!",
     1},
    {"record cut between fields",
     "@pv@ 3 @T@ @name@ ",
     Read::kRecord,
     {0x40231001},
     "End of input in middle of word!",
     1},
    {"record cut in a field",
     "@pv@ 3 @T@ @name@ 4",
     Read::kRecord,
     {0x40231001},
     "End of input in middle of word!",
     1},
    {"marker cut",
     "@ex@ 12 ",
     Read::kMark,
     {0x40231001},
     "End of input in middle of word!",
     1},
    {"nx cut",
     "@nx@ 1 2 @t@ 1 2 ",
     Read::kNx,
     {0x40231001},
     "End of input in middle of word!",
     1},
    {"dl cut",
     "@dl@ @a@ @b@\n",
     Read::kDlPk,
     {0x40231001},
     "End of input in middle of word!",
     2},
    {"no version",
     "@pv@ ",
     Read::kHead,
     {0x40231008},
     "Missing version number in journal record!",
     1},
    {"no table",
     "@rv@ 3\n",
     Read::kHead,
     {0x40231009},
     "Missing table name in journal record!",
     2},
    {"no table version",
     "@ver@ @T@ ",
     Read::kHead,
     {0x4023100a},
     "Missing table version in journal record!",
     1},
    // Bad quoting.
    {"at inside a quoted word",
     "@a@b@ ",
     Read::kString,
     {0x41231006},
     "Bad quoting in journal file at line 1!",
     1},
    {"bad quoting on line 3",
     "\n\n@a@b@ ",
     Read::kString,
     {0x41231006},
     "Bad quoting in journal file at line 3!",
     3},
    {"bad quoting in a table name",
     "@pv@ 3 @T@x@ ",
     Read::kHead,
     {0x41231006, 0x40231009},
     "Missing table name in journal record!\n"
     "Bad quoting in journal file at line 1!",
     1},
    // Bad op words and numbers.
    {"bad opcode",
     "@xx@ ",
     Read::kOp,
     {0x41231007},
     "Bad opcode 'xx' journal record!",
     1},
    {"op word case",
     "\n@PV@ ",
     Read::kOp,
     {0x41231007},
     "Bad opcode 'PV' journal record!",
     2},
    {"bad version",
     "@pv@ x3 @T@ ",
     Read::kHead,
     {0x4223100b, 0x40231008},
     "Missing version number in journal record!\n"
     "Bad number 'x3' in journal file at line 1!",
     1},
    {"version too big",
     "@dv@ 1234567890123456789012345 @T@ ",
     Read::kHead,
     {0x40231005, 0x40231008},
     "Missing version number in journal record!\nWord too big for a number!",
     1},
    {"bad number in a row",
     "@pv@ 3 @T@ @n@ 4.5 ",
     Read::kRecord,
     {0x4223100b},
     "Bad number '4.5' in journal file at line 1!",
     1},
    {"bad marker time",
     "@mx@ 1 never\n",
     Read::kMark,
     {0x4223100b},
     "Bad number 'never' in journal file at line 1!",
     1},
    // A NUL byte in a text: refused with the line it is on.
    {"NUL in a quoted text",
     "@k\0a@ "s,
     Read::kString,
     {0x4123100e},
     "NUL byte in a text in journal file at line 1!",
     1},
    {"NUL in a bare text",
     "\nk\0a "s,
     Read::kString,
     {0x4123100e},
     "NUL byte in a text in journal file at line 2!",
     2},
    {"NUL alone",
     "@\0@ "s,
     Read::kString,
     {0x4123100e},
     "NUL byte in a text in journal file at line 1!",
     1},
    {"NUL on the third line of a text",
     "@a\nb\nc\0@ "s,
     Read::kString,
     {0x4123100e},
     "NUL byte in a text in journal file at line 3!",
     3},
    {"NUL in a text field of a row",
     "@pv@ 3 @T@\n@n\0@ 4 "s,
     Read::kRecord,
     {0x4123100e},
     "NUL byte in a text in journal file at line 2!",
     2},
    {"NUL in a table name",
     "@pv@ 3 @T\0@ "s,
     Read::kHead,
     {0x4123100e, 0x40231009},
     "Missing table name in journal record!\n"
     "NUL byte in a text in journal file at line 1!",
     1},
    // Octets.
    {"digest one digit short",
     k32Hex.substr(1) + " ",
     Read::kDigest,
     {0x40231004},
     "Octet stream size mismatch!",
     1},
    {"digest one digit long",
     k32Hex + "0 ",
     Read::kDigest,
     {0x40231004},
     "Octet stream size mismatch!",
     1},
    {"digest far too long",
     k32Hex + k32Hex + k32Hex + " ",
     Read::kDigest,
     {0x40231004},
     "Octet stream size mismatch!",
     1},
    {"digest not hexadecimal",
     "ZZ" + k32Hex.substr(2) + " ",
     Read::kDigest,
     {0x4123100c},
     "Bad octet stream in journal file at line 1!",
     1},
    {"digest not base64",
     "AAAAAAAAAAAAAAAAAAAA*A ",
     Read::kDigest,
     {0x4123100c},
     "Bad octet stream in journal file at line 1!",
     1},
    {"octets longer than their word",
     "1 1000000 QUJD 2 ",
     Read::kOctetsRow,
     {0x40231004},
     "Octet stream size mismatch!",
     1},
    {"octets shorter than their word",
     "1 2 QUJDRA 2 ",
     Read::kOctetsRow,
     {0x40231004},
     "Octet stream size mismatch!",
     1},
    {"octets length below 0",
     "1\n-5 AB 2 ",
     Read::kOctetsRow,
     {0x40231004},
     "Octet stream size mismatch!",
     2},
    {"octets length past 32 bits",
     "1 99999999999 AB 2 ",
     Read::kOctetsRow,
     {0x4223100b},
     "Bad number '99999999999' in journal file at line 1!",
     1},
    {"octets cut",
     "1 3 QUJ",
     Read::kOctetsRow,
     {0x40231001},
     "End of input in middle of word!",
     1},
};

// ReadAs must return 0 at every chunk size, with the same codes, text and line variable.
TEST(DbJournalCorruptionTest, EachDamageGivesItsMessageAndLine) {
  for (const CorruptCase &c : kCorruptCases) {
    for (size_t chunk : kChunkSizes) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      TextJournal j(c.input, chunk);
      Error e;
      EXPECT_EQ(ReadAs(c.read, &j, &e), 0);
      EXPECT_EQ(Codes(e), c.codes);
      EXPECT_EQ(Text(e), c.message);
      EXPECT_EQ(LineOf(e), c.line);
    }
  }
}

// Every strict prefix of a good record is read as a failure with a message,
// never as a record, and never past the text.
TEST(DbJournalCorruptionTest, EveryTruncationOfARecordFails) {
  // The cut starts at 1 because an empty text is a clean end, where GetOp gives 0 without an
  // error. The longest prefix tried ends in "-4". The field "@a@@b c@" reads back as "a@b c".
  const std::string good = "@pv@ 3 @T@ @a@@b c@ -42 \n";
  for (size_t cut = 1; cut + 2 < good.size(); ++cut) {
    SCOPED_TRACE(good.substr(0, cut));
    TextJournal j(good.substr(0, cut), 3);
    Error e;
    EXPECT_EQ(ReadAs(Read::kRecord, &j, &e), 0);
    EXPECT_TRUE(e.Failed());
  }
  TextJournal whole(good, 3);
  Error e;
  EXPECT_EQ(ReadAs(Read::kRecord, &whole, &e), 1);
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// --- Record heads and the end of a journal ---

TEST(DbJournalReadTest, HeadsOfEachOp) {
  // For put, del and ver, the version given back is 0. ver still consumes the word after its table
  // name, since the next GetOp finds rv.
  TextJournal j(
      "@pv@ 3 @db.a@ @put@ @db.b@ @del@ @db.c@ @vv@ 7 @db.d@ "
      "@ver@ @db.e@ @2@ @rv@ -1 @db.f@\n");
  struct Head {
    int op;
    const char *table;
    int32_t version;
  };
  const Head heads[] = {
      {DbJournal::kPv, "db.a", 3},  {DbJournal::kPut, "db.b", 0},
      {DbJournal::kDel, "db.c", 0}, {DbJournal::kVv, "db.d", 7},
      {DbJournal::kVer, "db.e", 0}, {DbJournal::kRv, "db.f", -1}};
  Error e;
  for (const Head &h : heads) {
    int op = -1;
    StrBuf table;
    int32_t version = -99;
    ASSERT_EQ(j.GetOp(&op, &e), 1);
    EXPECT_EQ(op, h.op);
    ASSERT_EQ(j.GetRecordHead(op, &table, &version, &e), 1);
    EXPECT_EQ(Str(table), h.table);
    EXPECT_EQ(version, h.version);
  }
  int op = -1;
  // Running out of words after a complete record is the normal end: 0 with no error. The final LF
  // leaves the line at 2.
  EXPECT_EQ(j.GetOp(&op, &e), 0);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(j.LineNumber(), 2);
}

TEST(DbJournalReadTest, DamagedOctetLengthDoesNotGrowTheValue) {
  // A length near 2^31 with a short word must fail on the word, before the
  // value's buffer is sized for it.
  TextJournal j("2000000000 @abcd@ \n");
  // Raw storage the size of a buffer-width value, with a StrBuf placed in it so GetField can fill
  // it like a row slot. It must be destroyed by hand before the slot is reused.
  alignas(8) char slot[DbvType::kBufferWidth];
  StrBuf *value = new (slot) StrBuf;
  DbAttr attr = {"TTblob", DbvTypeOctets::Instance(), 1, 0, 0};
  Error e;
  EXPECT_EQ(j.GetField(attr, slot, &e), 0);
  EXPECT_TRUE(e.Failed());
  // A capacity under 4096 shows that the length of 2000000000 never became an allocation.
  EXPECT_LT(value->Capacity(), 4096u);
  value->~StrBuf();

  // A length of 2 with the 4-digit hex word gives the two bytes of "hi", so octets data may be
  // written in hex.
  TextJournal ok("2 @6869@ \n");
  value = new (slot) StrBuf;
  Error e2;
  EXPECT_EQ(ok.GetField(attr, slot, &e2), 1);
  EXPECT_FALSE(e2.Failed());
  EXPECT_EQ(Str(*value), "hi");
  value->~StrBuf();
}

TEST(DbJournalReadTest, GetOpAtTheEndReturnsZeroWithoutError) {
  // Texts longer than 4 bytes hold one ex marker, which is read first. GetOp is then called twice,
  // to show that the end gives 0 without an error on every call.
  for (const char *text : {"", "\n", "@ex@ 1 2\n", "@ex@ 1 2\r\n\r\n  "}) {
    SCOPED_TRACE(text);
    TextJournal j(text, 1);
    Error e;
    int op = -1;
    if (std::strlen(text) > 4) {
      int32_t id;
      int64_t time;
      ASSERT_EQ(j.GetOp(&op, &e), 1);
      EXPECT_EQ(op, DbJournal::kEx);
      ASSERT_EQ(j.GetMark(&id, &time, &e), 1);
      EXPECT_EQ(id, 1);
      EXPECT_EQ(time, 2);
    }
    EXPECT_EQ(j.GetOp(&op, &e), 0);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(j.GetOp(&op, &e), 0);
    EXPECT_FALSE(e.Failed());
  }
}

// --- Round trip: what the writer writes, the reader reads back ---

const DbvTypeInt8 kInt8;
const DbvTypeInt64 kInt64;
const DbvTypeIntV kIntV;
const DbvTypeIntVOld kIntVOld;
const DbvTypeOctet20 kObjectId;

// The three layouts cover every value type that Fill handles, in different orders, and each of
// layouts 2 and 3 has more than one buffer-width column.
DbAttr g_l1[5] = {
    {"Akey", DbvTypeKey::Instance(), 1, 0, 0},
    {"Atext", DbvTypeText::Instance(), 1, 0, 0},
    {"Aint", DbvTypeInt::Instance(), 1, 0, 0},
    {"Aint64", &kInt64, 1, 0, 0},
    {"Aintv", &kIntV, 1, 0, 0},
};
DbAttr g_l2[6] = {
    {"Btext", DbvTypeText::Instance(), 1, 0, 0},
    {"Bblob", DbvTypeOctets::Instance(), 1, 0, 0},
    {"Bdigest", &kDigest, 1, 0, 0},
    {"Boid", &kObjectId, 1, 0, 0},
    {"Bbyte", &kInt8, 1, 0, 0},
    {"Bold", &kIntVOld, 1, 0, 0},
};
DbAttr g_l3[5] = {
    {"Ca", DbvTypeText::Instance(), 1, 0, 0},
    {"Cb", DbvTypeText::Instance(), 1, 0, 0},
    {"Cc", DbvTypeOctets::Instance(), 1, 0, 0},
    {"Cd", DbvTypeText::Instance(), 1, 0, 0},
    {"Ce", DbvTypeText::Instance(), 1, 0, 0},
};
DbRecordIo g_layout1(5, 4, 0, g_l1, nullptr, nullptr, nullptr, nullptr);
DbRecordIo g_layout2(6, 0, 0, g_l2, nullptr, nullptr, nullptr, nullptr);
DbRecordIo g_layout3(5, 12, 0, g_l3, nullptr, nullptr, nullptr, nullptr);

struct Layout {
  const char *table;
  const DbRecordIo *record;
};
// Rows are written under these table names, and a read-back head must match the one written.
const Layout kLayouts[] = {
    {"db.one", &g_layout1}, {"db.two", &g_layout2}, {"db.three", &g_layout3}};

class RandomRows {
 public:
  // A fixed seed makes every run produce the same journal.
  RandomRows(uint32_t seed, bool crlf) : rng_(seed), crlf_(crlf) {}

  // A text of 0 to 40 bytes: the journal's own bytes ('@', white space)
  // often, any other byte but NUL sometimes; no LF in CR LF mode, where an
  // LF comes back as CR LF.
  std::string Text() {
    // Ten bytes; sizeof - 1 leaves out the terminator. Ats appear three times as often as a
    // letter.
    static const char kTricky[] = "@@@  \t\r\nab";
    std::string t;
    const int n = Below(41);
    for (int i = 0; i < n; ++i) {
      // Half the bytes come from kTricky. The rest are drawn from 1 to 255, so a text never holds
      // a NUL, which the reader refuses.
      char c = Below(2) ? kTricky[Below(sizeof(kTricky) - 1)]
                        : static_cast<char>(1 + Below(255));
      if (crlf_ && c == '\n') c = 'n';
      t.push_back(c);
    }
    return t;
  }
  // Any byte, 0 included, because octets are not texts.
  std::string Bytes(int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(Below(256)));
    return b;
  }
  // Remainder of a 32-bit draw, for n > 0. The small bias does not matter here.
  int Below(int n) {
    return static_cast<int>(rng_() % static_cast<uint32_t>(n));
  }
  int64_t Any64() {
    // Two draws, the first in the high half, so all 64 bits vary and negative values occur.
    return static_cast<int64_t>((static_cast<uint64_t>(rng_()) << 32) | rng_());
  }

  // A type whose GetText gives a buffer is filled with text, whatever its storage name. The other
  // types are chosen by storage name, and every remaining kind takes a 32-bit draw through SetInt.
  void Fill(const DbRecord &record, char *row) {
    // Ten sizes, picked by Below(10); 0 and sizes around 16, 20 and 32 are included.
    static const int kBlobSizes[] = {0, 1, 2, 3, 10, 16, 20, 32, 33, 200};
    for (int i = 0; i < record.Count(); ++i) {
      const DbAttr &a = record.Attr(i);
      char *value = row + a.offset;
      const std::string kind = a.type->StorageName();
      if (StrBuf *text = a.type->GetText(value)) {
        const std::string t = Text();
        text->Clear();
        text->AppendBytes(t.data(), static_cast<uint32_t>(t.size()));
        text->NulTerminate();
      } else if (kind == "octets") {
        const std::string b = Bytes(kBlobSizes[Below(10)]);
        StrBuf *blob = DbvTypeOctets::Buf(value);
        blob->Clear();
        blob->AppendBytes(b.data(), static_cast<uint32_t>(b.size()));
      } else if (kind == "octet" || kind == "octet20") {
        const std::string b = Bytes(a.type->Width());
        std::memcpy(value, b.data(), b.size());
      } else if (kind == "int64") {
        const int64_t v = Any64();
        std::memcpy(value, &v, 8);
      } else if (kind == "intv" || kind == "intvold") {
        // Masked to be non-negative, so these values stay at or above 0.
        const int64_t v = Any64() & INT64_MAX;
        std::memcpy(value, &v, 8);
      } else {
        a.type->SetInt(value, static_cast<int32_t>(rng_()));
      }
    }
  }

 private:
  std::mt19937 rng_;
  bool crlf_;
};

// Equal values: the same bytes, for buffers the same text.
bool SameRow(const DbRecord &record, const char *a, const char *b) {
  for (int i = 0; i < record.Count(); ++i) {
    const DbAttr &attr = record.Attr(i);
    if (attr.type->Width() == DbvType::kBufferWidth) {
      if (!DbvTypeOctets::Buf(a + attr.offset)
               ->SameBytes(*DbvTypeOctets::Buf(b + attr.offset))) {
        return false;
      }
    } else if (std::memcmp(a + attr.offset, b + attr.offset,
                           static_cast<size_t>(attr.type->Width())) != 0) {
      return false;
    }
  }
  return true;
}

// One record as written, kept to compare with what is read back. nx and dlpk are used only for
// their own ops.
struct Written {
  int op;
  const Layout *layout;  // null for control records
  char *row;             // owned by the test
  DbJournalNx nx;
  DbJournalDlPk dlpk;
};

// Writes a journal of random records (rows of three layouts, markers from a
// small threshold, control records) and reads it back in chunks of several
// sizes; every record comes back as written.
TEST(DbJournalRoundTripTest, ReaderReadsBackEveryRecord) {
  // Made before any journal in the loop, so every journal made inside it uses 300.
  BufSizeGuard guard(300);
  // Raised after each of the four runs, so each run gets its own journal that still repeats from
  // run to run.
  uint32_t seed = 20260812;
  for (bool crlf : {false, true}) {
    // The reader is never told the version, so a journal written at either version must read back
    // the same.
    for (uint32_t version : {99u, 42u}) {
      SCOPED_TRACE(std::string(crlf ? "CR LF" : "LF") + " version " +
                   std::to_string(version));
      RandomRows random(seed++, crlf);
      TextJournal out;
      if (crlf) out.UseCrLf();
      out.SetVersion(version);
      std::vector<Written> written;
      Error e;
      for (int n = 0; n < 300; ++n) {
        Written w{};
        // In 20 records, about 1 is an nx, 1 is a dl or pk, and 18 are rows.
        const int pick = random.Below(20);
        if (pick == 0) {
          w.op = DbJournal::kNx;
          w.nx.number = static_cast<int32_t>(random.Any64());
          w.nx.time = random.Any64();
          w.nx.text = random.Text().c_str();
          // An empty text is replaced by a fixed non-empty one, so nx.text is never empty.
          if (w.nx.text.Length() == 0) w.nx.text = "62";
          for (int64_t &v : w.nx.numbers) v = random.Any64();
          for (StrBuf &t : w.nx.texts) {
            const std::string s = random.Text();
            t.AppendBytes(s.data(), static_cast<uint32_t>(s.size()));
          }
          out.PutNx(w.nx, &e);
        } else if (pick == 1) {
          w.op = random.Below(2) ? DbJournal::kDl : DbJournal::kPk;
          w.dlpk.op = w.op;
          for (StrBuf &t : w.dlpk.texts) {
            const std::string s = random.Text();
            t.AppendBytes(s.data(), static_cast<uint32_t>(s.size()));
          }
          w.dlpk.number = static_cast<int32_t>(random.Any64());
          out.PutDlPk(w.dlpk, &e);
        } else {
          static const int kOps[] = {DbJournal::kPv, DbJournal::kRv,
                                     DbJournal::kDv};
          w.op = kOps[random.Below(3)];
          w.layout = &kLayouts[random.Below(3)];
          w.row = w.layout->record->NewRow();
          random.Fill(*w.layout->record, w.row);
          out.PutRecord(StrPtr(w.layout->table), w.layout->record, w.op, w.row,
                        &e);
        }
        // Moved into the vector; only rows need freeing later.
        written.push_back(std::move(w));
        // Flushing at random, about once in 25 records, varies where the writer's buffered output
        // is cut.
        if (random.Below(25) == 0) out.Flush(&e);
      }
      out.Flush(&e);
      ASSERT_FALSE(e.Failed()) << Text(e);
      // At least one mx marker must have been written.
      EXPECT_NE(out.out.find("@mx@ "), std::string::npos);

      for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        TextJournal in(out.out, chunk);
        size_t next = 0;
        int markers = 0;
        int op = -1;
        Error r;
        while (in.GetOp(&op, &r)) {
          // Markers are not among the written records, so they only count. Each must carry the
          // writer's ThreadId.
          if (op == DbJournal::kMx || op == DbJournal::kEx) {
            int32_t id;
            int64_t time;
            ASSERT_EQ(in.GetMark(&id, &time, &r), 1) << Text(r);
            EXPECT_EQ(static_cast<uint32_t>(id), out.ThreadId());
            ++markers;
            continue;
          }
          // next walks written in order, so records must come back in the order they were put.
          ASSERT_LT(next, written.size());
          const Written &w = written[next++];
          ASSERT_EQ(op, w.op);
          if (op == DbJournal::kNx) {
            DbJournalNx nx;
            ASSERT_EQ(in.GetNx(&nx, &r), 1) << Text(r);
            EXPECT_EQ(nx.number, w.nx.number);
            EXPECT_EQ(nx.time, w.nx.time);
            EXPECT_EQ(Str(nx.text), Str(w.nx.text));
            for (int i = 0; i < 5; ++i) {
              EXPECT_EQ(nx.numbers[i], w.nx.numbers[i]);
              EXPECT_EQ(Str(nx.texts[i]), Str(w.nx.texts[i]));
            }
            continue;
          }
          if (op == DbJournal::kDl || op == DbJournal::kPk) {
            DbJournalDlPk d;
            ASSERT_EQ(in.GetDlPk(op, &d, &r), 1) << Text(r);
            EXPECT_EQ(d.op, w.dlpk.op);
            EXPECT_EQ(d.number, w.dlpk.number);
            for (int i = 0; i < 4; ++i) {
              EXPECT_EQ(Str(d.texts[i]), Str(w.dlpk.texts[i]));
            }
            continue;
          }
          StrBuf table;
          int32_t v = -1;
          // A row comes as a head with its table and version, then one field per attribute in
          // layout order.
          ASSERT_EQ(in.GetRecordHead(op, &table, &v, &r), 1) << Text(r);
          EXPECT_EQ(Str(table), w.layout->table);
          EXPECT_EQ(static_cast<uint32_t>(v), w.layout->record->Version());
          const DbRecordIo &rec = *w.layout->record;
          char *row = rec.NewRow();
          for (int i = 0; i < rec.Count(); ++i) {
            ASSERT_EQ(in.GetField(rec.Attr(i), row + rec.Attr(i).offset, &r), 1)
                << Text(r);
          }
          EXPECT_TRUE(SameRow(rec, row, w.row)) << "record " << next - 1;
          rec.FreeRow(row);
        }
        // The loop ended on a clean end, with every written record read and more than one marker
        // seen.
        EXPECT_FALSE(r.Failed()) << Text(r);
        EXPECT_EQ(next, written.size());
        EXPECT_GT(markers, 1);
      }
      // Each row made by NewRow in the writing loop is freed here. Control records have no row.
      for (Written &w : written) {
        if (w.row) w.layout->record->FreeRow(w.row);
      }
    }
  }
}

// --- Reading a journal file ---

class DbJournalFileReadTest : public testkit::TempDirTest {
 protected:
  DbJournalFileReadTest() : TempDirTest("dbjournalread") {}
};

// The rejects journal's kind on disk holds CR LF line ends; a reader of the
// file, by blocks or by lines, gets the words back.
TEST_F(DbJournalFileReadTest, FileJournalReadsWhatItWrote) {
  const std::string path = dir_ + "/rejects.jnl";
  {
    DbJournalFile j(kFileTypeAppend, false);
    j.SetName(StrPtr(path.c_str()));
    Error e;
    j.Open(kFileWrite, &e);
    char *row = g_t_v3.NewRow();
    for (int i = 0; i < 50; ++i) {
      // The names hold ats and a blank, so each text needs quoting with doubled ats.
      const std::string name = "row @" + std::to_string(i) + "@ x";
      g_t_v3.Attr(0).StoreText(row, StrPtr(name.c_str()));
      g_t_v3.Attr(1).type->SetInt(row + g_t_v3.Attr(1).offset, -i);
      j.PutRecord(StrPtr("db.t"), &g_t_v3, DbJournal::kPv, row, &e);
    }
    g_t_v3.FreeRow(row);
    j.Flush(&e);
    j.Close(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  // The same file is read once in blocks and once by lines, and both must give the same records.
  for (bool by_lines : {false, true}) {
    SCOPED_TRACE(by_lines ? "lines" : "blocks");
    DbJournalFile j(kFileTypeAppend, false);
    j.SetName(StrPtr(path.c_str()));
    j.SetLineRead(by_lines);
    Error e;
    j.Open(kFileRead, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    int op = -1;
    char *row = g_t_v3.NewRow();
    for (int i = 0; i < 50; ++i) {
      StrBuf table;
      int32_t version;
      ASSERT_EQ(j.GetOp(&op, &e), 1) << Text(e);
      ASSERT_EQ(j.GetRecordHead(op, &table, &version, &e), 1);
      EXPECT_EQ(Str(table), "db.t");
      for (int c = 0; c < g_t_v3.Count(); ++c) {
        ASSERT_EQ(j.GetField(g_t_v3.Attr(c), row + g_t_v3.Attr(c).offset, &e),
                  1);
      }
      // The text column is read through the buffer accessor, since texts are held as buffers.
      EXPECT_EQ(Str(*DbvTypeOctets::Buf(row)),
                "row @" + std::to_string(i) + "@ x");
      EXPECT_EQ(g_t_v3.Attr(1).type->GetInt(row + g_t_v3.Attr(1).offset), -i);
    }
    g_t_v3.FreeRow(row);
    int32_t id;
    int64_t time;
    // After the 50 records, the file ends with an ex marker.
    ASSERT_EQ(j.GetOp(&op, &e), 1);
    EXPECT_EQ(op, DbJournal::kEx);
    ASSERT_EQ(j.GetMark(&id, &time, &e), 1);
    EXPECT_EQ(j.GetOp(&op, &e), 0);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(j.LineNumber(), 52);
    j.Close(&e);
  }
}

}  // namespace
