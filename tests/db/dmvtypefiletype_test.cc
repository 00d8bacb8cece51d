/*
 * Tests the file-type word of DmvTypeFileType. Scan and ScanFull read a text such as "binary+Dx"
 * into an int32 word and report refusals in an Error, and Format turns a word back into text, with
 * or without alias names. ExpectScan passes each text through Exact, so it has no NUL after it. It
 * starts the word at kUntouched to tell a refusal before any write from one after a partial write,
 * and then compares the collected messages. The last test links both directions by scanning every
 * formatted text back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "db/dmvtype.h"
#include "db/msgdmv.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;

using testkit::Text;

// The text in a heap block of exactly its size, without a NUL after it.
class Exact {
 public:
  // Allocates at least one byte so an empty text still has a block; only size_ bytes are copied
  // and no terminator is added.
  explicit Exact(const std::string &text)
      : size_(static_cast<uint32_t>(text.size())),
        data_(new char[text.size() ? text.size() : 1]) {
    if (size_) std::memcpy(data_.get(), text.data(), size_);
  }
  StrPtr ptr() const { return StrPtr(data_.get(), size_); }

 private:
  uint32_t size_;
  std::unique_ptr<char[]> data_;
};

// Format takes the word by address, so the by-value parameter gives it something to point at.
std::string Format(int32_t word, bool no_alias = false) {
  return Str(DmvTypeFileType::Format(&word, no_alias));
}

// No case expects this as a result, so a word still equal to it shows the scan never wrote it.
constexpr int32_t kUntouched = 0x7EADBEEF;

struct ScanCase {
  const char *text;
  int32_t word;          // after the scan (kUntouched: not written)
  const char *messages;  // "" when accepted
};

void ExpectScan(const ScanCase &c,
                void (*scan)(int32_t *, const StrPtr &, Error *)) {
  SCOPED_TRACE(c.text);
  int32_t word = kUntouched;
  Error e;
  scan(&word, Exact(c.text).ptr(), &e);
  // std::hex prints the word in the table's base, for example 10003 for "binary".
  EXPECT_EQ(word, c.word) << std::hex << word;
  EXPECT_EQ(Text(e), c.messages);
}

// Modifiers apply left to right, so the later of k and o decides: "text+kko" ends at 0x10 like
// "text+ko", and "text+kok" at 0x20 like "text+k".
TEST(DmvTypeFileTypeScan, BaseTypesAndModifiers) {
  const ScanCase kCases[] = {
      {"text", 0x0, ""},
      {"binary", 0x10003, ""},
      {"ktext", 0x20, ""},
      {"tempobj", 0x110081, ""},
      {"utf16", 0x1080000, ""},
      {"text+x", 0x20000, ""},
      {"text+k", 0x20, ""},
      {"text+ko", 0x10, ""},
      {"text+kko", 0x10, ""},
      {"text+kok", 0x20, ""},
      {"text+o", 0x10, ""},
      {"text+D", 0x8000, ""},
      {"binary+D", 0x18000, ""},
      {"binary+Dx", 0x38000, ""},
      {"binary+F", 0x10001, ""},
      {"text+X", 0x8, ""},
      {"text+lmw", 0x300040, ""},
      {"text", 0x0, ""},
      // Revision counts.
      {"text+S", 0x80, ""},
      {"text+S1", 0x80, ""},
      {"text+S10", 0x980, ""},
      {"text+S16", 0xA80, ""},
      {"text+S512w", 0x100F80, ""},
      {"text+S2S3", 0x380, ""},
      {"binary+S3", 0x10283, ""},
      // Empty modifier list, partial and automatic types (Scan accepts).
      {"text+", 0x0, ""},
      {"+x", 0x1020005, ""},
      {"", 0x1000005, ""},
      {"auto", 0x1010005, ""},
  };
  // Scan itself accepts the partial texts "text+", "+x" and "" and the automatic "auto"; ScanFull,
  // tested below, refuses them.
  for (const ScanCase &c : kCases) ExpectScan(c, DmvTypeFileType::Scan);
}

// An unknown or wrongly cased base name leaves the word untouched, while a failure in the modifier
// list keeps what earlier modifiers set, for example 0x20000 from +x in "text+xQ"; an overlong
// count is reported as 2147483647, the int32 maximum.
TEST(DmvTypeFileTypeScan, RefusedTexts) {
  const ScanCase kCases[] = {
      {"textx", kUntouched,
       "Invalid file type 'textx'; see 'zq help filetypes'."},
      {"Text", kUntouched,
       "Invalid file type 'Text'; see 'zq help filetypes'."},
      {"x+text", kUntouched,
       "Invalid file type 'x+text'; see 'zq help filetypes'."},
      {"text+Q", 0x0,
       "Invalid file type modifier on 'text+Q'; see 'zq help filetypes'."},
      // What was applied before the failure stays.
      {"text+xQ", 0x20000,
       "Invalid file type modifier on 'text+xQ'; see 'zq help filetypes'."},
      {"text+k+x", 0x20,
       "Invalid file type modifier on 'text+k+x'; see 'zq help filetypes'."},
      {"text+CF", 0x3,
       "Only one storage modifier +C +D +F or +S allowed on 'text+CF'."},
      {"binary+DC", 0x10000,
       "Only one storage modifier +C +D +F or +S allowed on 'binary+DC'."},
      {"text+S11", 0x0,
       "Bad version count '+S11', only values 1-10,16,32,64,128,256,512 "
       "allowed."},
      {"text+S99999999999", 0x0,
       "Bad version count '+S2147483647', only values "
       "1-10,16,32,64,128,256,512 allowed."},
      {"text+S-3", 0x0,
       "Bad version count '+S-3', only values 1-10,16,32,64,128,256,512 "
       "allowed."},
      // No digits after "S": the "0" is read as the next modifier.
      {"text+S0", 0x80,
       "Invalid file type modifier on 'text+S0'; see 'zq help filetypes'."},
      {"symlink+x", 0x60000,
       "Disallowed modifier (executable symlinks) on 'symlink+x'; see 'zq "
       "help filetypes'."},
      {"resource+x", 0x70003,
       "Disallowed modifier (executable resource forks) on 'resource+x'; see "
       "'zq help filetypes'."},
      {"apple+k", 0xD0023,
       "Disallowed modifier (RCS keyed Macintosh file) on 'apple+k'; see 'zq "
       "help filetypes'."},
  };
  for (const ScanCase &c : kCases) ExpectScan(c, DmvTypeFileType::Scan);
}

// ScanFull writes the same word Scan would, for example 0x1020005 for "+x", and then adds its own
// refusal; a parse failure such as "+Q" comes back with only the parse message.
TEST(DmvTypeFileTypeScan, ScanFullRefusesPartialAndAutomaticTypes) {
  const ScanCase kCases[] = {
      {"text+C", 0x3, ""},
      {"+x", 0x1020005, "A partial file type is not allowed here."},
      {"", 0x1000005, "A partial file type is not allowed here."},
      {"+w", 0x1100005, "A partial file type is not allowed here."},
      {"auto", 0x1010005, "Automatic type detection is not allowed here."},
      {"auto+x", 0x1030005, "Automatic type detection is not allowed here."},
      // A parse failure is reported alone.
      {"+Q", 0x1000005,
       "Invalid file type modifier on '+Q'; see 'zq help filetypes'."},
  };
  for (const ScanCase &c : kCases) ExpectScan(c, DmvTypeFileType::ScanFull);
}

// Without no_alias, Format uses an alias when one matches the word exactly (0x20 gives "ktext");
// with no_alias it spells the base and modifiers, so 0x3 gives "text+C" instead of "ctext". Words
// it cannot read give "unset".
TEST(DmvTypeFileTypeFormat, AliasAndNoAliasForms) {
  struct Case {
    int32_t word;
    bool no_alias;
    const char *expected;
  };
  const Case kCases[] = {
      {0x0, false, "text"},
      {0x20, false, "ktext"},
      {0x3, false, "ctext"},
      {0x20000, false, "xtext"},
      {0x110081, false, "tempobj"},
      {0x10, false, "text+Dko"},
      {0x8000, false, "text+D"},
      {0x80003, false, "unicode+C"},
      {0x10283, false, "binary+S3"},
      {0x100F80, false, "text+DS512w"},
      {0x1020005, false, "+x"},
      {0x1000005, false, ""},
      {0xC0000, false, "unset"},
      {0xFFFF, false, "unset"},
      {0xFFFF, true, "unset"},
      {0x0, true, "text+D"},
      {0x3, true, "text+C"},
      {0x110081, true, "binary+FSw"},
      {0x38000, false, "binary+Dx"},
      // A count code keeps an exact alias from being used.
      {0x280, false, "text+DS3"},
      {0x1050009, false, "submodule"},
      {0x1050009, true, "submodule"},
      {0xD0003, true, "apple"},
      {0x40, false, "text+Dl"},
      {0x1010005, true, "auto"},
      {static_cast<int32_t>(0xFFFFFFFF), false, "unset"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(Format(c.word, c.no_alias), c.expected)
        << std::hex << c.word << " no_alias " << c.no_alias;
  }
}

// Every base type and a few modifier sets survive Scan then Format, in both
// forms: the text read back gives the same word.
TEST(DmvTypeFileTypeFormat, FormattedTextsScanBack) {
  const char *kTexts[] = {
      "text",      "binary",   "symlink",   "unicode",   "resource",
      "submodule", "apple",    "utf8",      "utf16",     "ltext",
      "ctext",     "ktext",    "ttext",     "xtext",     "cxtext",
      "xltext",    "kxtext",   "ubinary",   "tbinary",   "uxbinary",
      "xbinary",   "xunicode", "uresource", "tempobj",   "xtempobj",
      "ctempobj",  "xutf8",    "xutf16",    "auto",      "",
      "text+S512", "binary+l", "utf8+kxm",  "text+ko",   "binary+DS7",
      "+Sw",       "text+X",   "unicode+T", "symlink+D", "apple+S32l",
  };
  for (const char *text : kTexts) {
    SCOPED_TRACE(text);
    int32_t word = 0;
    Error e;
    // The first scan must succeed for every text, the empty one and "auto" included, or the test
    // stops.
    DmvTypeFileType::Scan(&word, StrPtr(text), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    for (bool no_alias : {false, true}) {
      const std::string shown = Format(word, no_alias);
      int32_t back = kUntouched;
      Error again;
      // Scans the formatted text through Exact, so Scan must stop at its length with no terminator
      // to find.
      DmvTypeFileType::Scan(&back, Exact(shown).ptr(), &again);
      EXPECT_FALSE(again.Failed()) << shown << ": " << Text(again);
      // "+D" is stored as bit 15, which the alias form cannot show.
      EXPECT_EQ(back & ~0x8000, word & ~0x8000) << shown;
    }
  }
}

}  // namespace
