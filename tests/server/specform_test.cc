/*
 * Tests the spec form, whose descriptors are ';'-separated items with each field ended by ';;'.
 * Each descriptor is parsed into fields, written back by Format and parsed again, to prove that
 * the written text gives the same fields. Further tests cover appending with Parse, inserting with
 * AddField, lookups by tag and by code or fixed word, code export, field comparison and select
 * checking. The last test covers how ParseForm hands the values of form text to a SpecData
 * provider. Every test is driven by a table of cases, and each case is wrapped in SCOPED_TRACE so
 * that a failure names its row.
 */
#include "server/specform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/msgspec.h"
#include "server/specdata.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Every attribute of a field in one line, so that a table can state them.
std::string Describe(const SpecFormField &f) {
  // The numeric and word attributes are always printed, so two fields that differ in any of them
  // give different lines.
  std::string s =
      Str(f.tag) + " code=" + std::to_string(f.code) +
      " type=" + SpecTypeWord(f.type) + " opt=" + SpecOptWord(f.opt) +
      " fmt=" + SpecFmtWord(f.fmt) + " open=" + SpecOpenWord(f.open) +
      " words=" + std::to_string(f.words) +
      " max=" + std::to_string(f.maxwords) + " len=" + std::to_string(f.len) +
      " seq=" + std::to_string(f.seq);
  // Empty string attributes are left out, which is why the tables show pre=, val= and fixed= only
  // for fields that set them.
  if (!f.preset.IsEmpty()) s += " pre=" + Str(f.preset);
  if (!f.values.IsEmpty()) s += " val=" + Str(f.values);
  if (!f.fixed.IsEmpty()) s += " fixed=" + Str(f.fixed);
  return s;
}

// Describes fields in index order from 0 to Count()-1, so comparing vectors also checks how many
// fields were made and their order.
std::vector<std::string> DescribeAll(const SpecForm &form) {
  std::vector<std::string> out;
  for (int i = 0; i < form.Count(); ++i)
    out.push_back(Describe(*form.FieldAt(i)));
  return out;
}

// Returns the text Format writes for the whole form; CheckDescriptor parses this text again.
std::string Formatted(const SpecForm &form) {
  StrBuf out;
  form.Format(&out);
  return Str(out);
}

using Fields = std::vector<std::string>;

// One row of a descriptor table. error is the expected Text of the Error, empty on success; fields
// are the Describe lines of what was kept, which includes fields parsed before a failure.
struct DescriptorCase {
  const char *name;
  std::string descriptor;
  Fields fields;
  std::string written;  // Format's text when the parse succeeds
  std::string error;
};

// Parses, checks the fields, writes them and parses the written text again.
void CheckDescriptor(const DescriptorCase &c) {
  SCOPED_TRACE(c.name);
  Error e;
  // The text is passed with its byte count; the NUL case in CorruptDescriptors shows that a NUL
  // inside that count still ends the parse.
  SpecForm form(
      StrPtr(c.descriptor.data(), static_cast<uint32_t>(c.descriptor.size())),
      StrPtr(), &e);
  EXPECT_EQ(c.error, Text(e));
  EXPECT_EQ(c.fields, DescribeAll(form));
  // A failed parse has no written text to check, so the round trip runs only on success.
  if (e.Failed()) return;
  std::string written = Formatted(form);
  EXPECT_EQ(c.written, written);
  Error again;
  // Reparsing must give the same lines, so Format loses nothing that Describe shows. written is a
  // std::string, so c_str gives a NUL-terminated copy to read.
  SpecForm reread(StrPtr(written.c_str()), StrPtr(), &again);
  EXPECT_FALSE(again.Failed()) << Text(again);
  EXPECT_EQ(c.fields, DescribeAll(reread));
}

TEST(SpecFormTest, DescriptorsParseWriteAndParseAgain) {
  // As traced by the rows: in the first row z yields opt=empty even after opt:default, and Format
  // writes rq before z. A missing code counts up by field order (A=0, B=1), while an unreadable
  // code reads as 0. words keeps 300-256=44. len:70000 becomes 70000-65536=4464. seq:99999999999
  // saturates to 2147483647. Type words are matched with case, so 'Word' fails. Fields before a
  // bad one are kept, and later ones are not.
  const DescriptorCase kCases[] = {
      {"triggers: z wins over opt:default",
       "Triggers;code:551;type:wlist;words:4;len:64;opt:default;z;;",
       {"Triggers code=551 type=wlist opt=empty fmt=normal open=none words=4 "
        "max=0 len=64 seq=0"},
       "Triggers;code:551;type:wlist;words:4;rq;z;len:64;;",
       ""},
      {"rq with ro is key",
       "A;rq;ro;;",
       {"A code=0 type=word opt=key fmt=normal open=none words=1 max=0 len=0 "
        "seq=0"},
       "A;rq;ro;;",
       ""},
      {"opt:required with ro is key",
       "A;opt:required;ro;;",
       {"A code=0 type=word opt=key fmt=normal open=none words=1 max=0 len=0 "
        "seq=0"},
       "A;rq;ro;;",
       ""},
      {"ro alone is always",
       "A;ro;;",
       {"A code=0 type=word opt=always fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;opt:always;ro;;",
       ""},
      {"rq alone is required",
       "A;rq;;",
       {"A code=0 type=word opt=required fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;opt:required;rq;;",
       ""},
      {"once keeps its word",
       "A;opt:once;;",
       {"A code=0 type=word opt=once fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;opt:once;ro;;",
       ""},
      {"default",
       "A;opt:default;;",
       {"A code=0 type=word opt=default fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;opt:default;;",
       ""},
      {"empty descriptor", "", {}, "", ""},
      {"two bare tags",
       "A;;B;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0",
        "B code=1 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;;B;;",
       ""},
      {"code:NNN is 0",
       "A;;B;code:NNN;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0",
        "B code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;;B;code:0;;",
       ""},
      {"a key without colon takes the next item",
       "A;words;3;len;7;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=3 max=0 "
        "len=7 seq=0"},
       "A;words:3;len:7;;",
       ""},
      {"words keeps its low 8 bits",
       "A;words:300;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=44 max=0 "
        "len=0 seq=0"},
       "A;words:44;;",
       ""},
      {"numbers read as a 32-bit long, then cut",
       "A;code: -12x;len:70000;seq:99999999999;maxwords:-1;;",
       {"A code=-12 type=word opt=optional fmt=normal open=none words=1 "
        "max=-1 len=4464 seq=2147483647"},
       "A;code:-12;maxwords:-1;seq:2147483647;len:4464;;",
       ""},
      {"a code below the 32-bit range saturates",
       "A;code:-99999999999;;",
       {"A code=-2147483648 type=word opt=optional fmt=normal open=none "
        "words=1 max=0 len=0 seq=0"},
       "A;code:-2147483648;;",
       ""},
      {"unknown fmt word is accepted",
       "A;fmt:Z;fmt:L:len:128;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A;;",
       ""},
      {"every attribute, other keys ignored",
       "S;type:select;fmt:R;open:isolate;words:2;maxwords:3;seq:4;pre:$user;"
       "val:a/b;fixed:Old;ignored:x;;L;type:line;;",
       {"S code=0 type=select opt=optional fmt=R open=isolate words=2 max=3 "
        "len=0 seq=4 pre=$user val=a/b fixed=Old",
        "L code=1 type=line opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "S;type:select;fmt:R;open:isolate;words:2;maxwords:3;seq:4;pre:$user;"
       "val:a/b;fixed:Old;;L;type:line;;",
       ""},
      {"a colon in a tag is kept",
       "A:b;;",
       {"A:b code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "A:b;;",
       ""},
      {"capitalised type word",
       "A;type:Word;len:5;opt:key;;B;;",
       {"A code=0 type=word opt=key fmt=normal open=none words=1 max=0 len=5 "
        "seq=0"},
       "",
       "Unknown type 'Word' for field 'A'."},
      {"bad open word",
       "A;open:x;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "",
       "Unknown option 'x' for field 'A'."},
      {"bad opt word",
       "A;;B;opt:Required;;C;;",
       {"A code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0",
        "B code=1 type=word opt=optional fmt=normal open=none words=1 max=0 "
        "len=0 seq=0"},
       "",
       "Unknown option 'Required' for field 'B'."},
  };
  // Each case builds its own form and Error, so one failing row cannot disturb the next.
  for (const DescriptorCase &c : kCases) CheckDescriptor(c);
}

// Descriptors cut short or holding odd bytes: each reads to its terminating
// NUL and no further.
TEST(SpecFormTest, CorruptDescriptors) {
  // A 1 MiB run of 'x' checks that long tags and values are kept whole.
  const std::string big(1 << 20, 'x');
  // The Describe tail of a field with every default, appended after each tag below.
  const std::string plain =
      " code=0 type=word opt=optional fmt=normal open=none words=1 max=0 "
      "len=0 seq=0";
  // 'Tag;words' cut short leaves words at 0 rather than the default 1, and Format writes words:0.
  // ';;;;' makes two fields with empty tags, coded 0 and 1. substr(7) drops the 7 characters of '
  // code=0' from plain so that ' code=1' can replace them.
  const DescriptorCase kCases[] = {
      {"cut after a valued key",
       "Tag;words",
       {"Tag code=0 type=word opt=optional fmt=normal open=none words=0 max=0 "
        "len=0 seq=0"},
       "Tag;words:0;;",
       ""},
      {"cut after a valued key and its semicolon",
       "Tag;pre;",
       {"Tag" + plain},
       "Tag;;",
       ""},
      {"cut after code:", "Tag;code:", {"Tag" + plain}, "Tag;;", ""},
      {"cut after a tag", "Tag", {"Tag" + plain}, "Tag;;", ""},
      {"only semicolons",
       ";;;;",
       {plain, " code=1" + plain.substr(7)},
       ";;;;",
       ""},
      {"only newlines", "\n\n", {"\n\n" + plain}, "\n\n;;", ""},
      {"high bytes",
       "\xff\xfe;code:\xff;val:\x80/\x81;;",
       {"\xff\xfe" + plain + " val=\x80/\x81"},
       "\xff\xfe;val:\x80/\x81;;",
       ""},
      {"a megabyte tag", big + ";;", {big + plain}, big + ";;", ""},
      {"a megabyte value",
       "A;val:" + big + ";;",
       {"A" + plain + " val=" + big},
       "A;val:" + big + ";;",
       ""},
      {"a type word cut short",
       "A;type:wli",
       {"A" + plain},
       "",
       "Unknown type 'wli' for field 'A'."},
  };
  for (const DescriptorCase &c : kCases) CheckDescriptor(c);

  // A NUL inside the counted text ends the descriptor.
  Error e;
  // sizeof counts the literal's closing NUL, so size-1 spans both parts and the embedded NUL; only
  // A is parsed, giving Count 1.
  const char text[] = "A;len:5;;\0B;;";
  SpecForm form(StrPtr(text, sizeof(text) - 1), StrPtr(), &e);
  EXPECT_EQ(1, form.Count());
}

// Parse appends after the fields already made and gives the new field the next code and ordinal.
// An Error that has already failed makes both the constructor and Parse add nothing.
TEST(SpecFormTest, ParseAppendsAndStopsAtAFailedError) {
  Error e;
  SpecForm form(StrPtr("A;;"), StrPtr("# comment"), &e);
  form.Parse(StrPtr("B;;"), &e);
  ASSERT_EQ(2, form.Count());
  EXPECT_EQ(1, form.FieldAt(1)->code);
  EXPECT_EQ(1, form.FieldAt(1)->ordinal);
  // FieldAt returns null for any index outside 0..Count()-1.
  EXPECT_EQ(nullptr, form.FieldAt(2));
  EXPECT_EQ(nullptr, form.FieldAt(-1));
  // The second constructor argument is kept as the form's comment, byte for byte.
  EXPECT_EQ("# comment", Str(form.Comment()));

  Error failed;
  failed.AddMessage(MsgSpec::kNoNumberedField);
  SpecForm none(StrPtr("A;;"), StrPtr(), &failed);
  none.Parse(StrPtr("B;;"), &failed);
  EXPECT_EQ(0, none.Count());
}

// The form starts with three fields: Job, Status and Extra, the last coded 0 with fixed word Old.
TEST(SpecFormTest, AddFieldFindTagFindFieldExportCodes) {
  Error e;
  SpecForm form(StrPtr("Job;code:101;;Status;code:102;fixed:State;;"
                       "Extra;code:0;fixed:Old;;"),
                StrPtr(), &e);
  ASSERT_FALSE(e.Failed());

  SpecFormField source;
  source.tag = "New";
  source.code = 150;
  source.type = kSpecTypeSelect;
  source.values = "a/b";
  // AddField copies source in at index 1 and shifts Status and Extra down. Its ordinal is 3, after
  // the parsed fields 0..2, so ordinal follows the order fields were made while the index gives
  // the position.
  SpecFormField *added = form.AddField(source, 1);
  EXPECT_EQ(form.FieldAt(1), added);
  EXPECT_EQ(3, added->ordinal);
  EXPECT_EQ(
      "Job;code:101;;New;code:150;type:select;val:a/b;;"
      "Status;code:102;fixed:State;;Extra;code:0;fixed:Old;;",
      Formatted(form));
  // An index past the end appends, so this second copy lands at index 4 and the form holds five
  // fields.
  form.AddField(source, 99);
  EXPECT_EQ(form.FieldAt(4)->tag.Text(), std::string("New"));

  // FindTag ignores case: 'STATUS' finds Status, now at index 2. On a miss it returns null and
  // adds 'Unknown field name' to the given Error.
  EXPECT_EQ(form.FieldAt(2), form.FindTag(StrPtr("STATUS"), nullptr));
  Error missing;
  EXPECT_EQ(nullptr, form.FindTag(StrPtr("Nope"), &missing));
  EXPECT_EQ("Unknown field name 'Nope'.", Text(missing));

  struct FindCase {
    int32_t code;
    const char *fixed;
    int index;  // -1 for none
  };
  // Rows as the table asserts: 102 finds Status whatever the fixed word. With code 0, a non-empty
  // fixed word must equal a field's fixed attribute including case, so 'State' gives Status and
  // 'state' gives nothing. An empty or absent word gives Extra, the code-0 field. A miss returns
  // null with 'Can't find numbered field in spec.'.
  const FindCase kFinds[] = {
      {102, nullptr, 2}, {0, nullptr, 3}, {0, "Old", 3},    {0, "State", 2},
      {0, "state", -1},  {102, "Old", 2}, {7, nullptr, -1}, {0, "", 3},
  };
  for (const FindCase &c : kFinds) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + (c.fixed ? c.fixed : "-"));
    StrPtr fixed(c.fixed);
    Error err;
    SpecFormField *got =
        form.FindField(c.code, &err, c.fixed ? &fixed : nullptr);
    EXPECT_EQ(c.index < 0 ? nullptr : form.FieldAt(c.index), got);
    EXPECT_EQ(c.index < 0 ? "Can't find numbered field in spec." : "",
              Text(err));
  }

  // ExportCodes maps tags to their codes as text, and a true last argument leaves out fields with
  // code 0. With five fields this gives 5 and 4 entries, Extra being the only one coded 0.
  StrBufDict all, nonzero;
  form.ExportCodes(&all, &e, false);
  form.ExportCodes(&nonzero, &e, true);
  EXPECT_EQ(5, all.Count());
  EXPECT_EQ(4, nonzero.Count());
  EXPECT_EQ("0", Str(*all.LookupText("Extra")));
  EXPECT_EQ(nullptr, nonzero.LookupText("Extra"));
  EXPECT_EQ("150", Str(*nonzero.LookupText("New")));
}

// The rows show that Differs returns 1 for a different tag (case matters), code, fixed word, type,
// opt, words, values (case matters) or open. It returns 0 when only pre, fmt, len, seq or maxwords
// differ. With code 0 the tags A and B still compare equal, while the fixed words do not.
TEST(SpecFormTest, Differs) {
  struct Case {
    const char *a;
    const char *b;
    int differs;
  };
  const Case kCases[] = {
      {"A;code:5;type:select;val:x/y;;", "A;code:5;type:select;val:x/y;;", 0},
      {"A;code:5;pre:p;fmt:L;len:9;seq:2;maxwords:3;;", "A;code:5;;", 0},
      {"A;code:5;;", "a;code:5;;", 1},
      {"A;code:5;;", "A;code:6;;", 1},
      {"A;code:0;fixed:F;;", "B;code:0;fixed:F;;", 0},
      {"A;code:0;fixed:F;;", "A;code:0;fixed:G;;", 1},
      {"A;code:5;;", "A;code:5;type:line;;", 1},
      {"A;code:5;;", "A;code:5;rq;;", 1},
      {"A;code:5;;", "A;code:5;words:2;;", 1},
      {"A;code:5;val:x;;", "A;code:5;val:X;;", 1},
      {"A;code:5;;", "A;code:5;open:isolate;;", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Error e;
    // Both forms share e, so the ASSERT catches a failure in either parse.
    SpecForm a(StrPtr(c.a), StrPtr(), &e), b(StrPtr(c.b), StrPtr(), &e);
    ASSERT_FALSE(e.Failed());
    EXPECT_EQ(c.differs, a.FieldAt(0)->Differs(*b.FieldAt(0)));
  }
}

// For a select field with a list, CheckSelect matches the value against the '/'-separated words
// without case and, on a match, rewrites it to the listed spelling. A miss, a joined pair or an
// empty value returns 0 and leaves the value as given. Without a list, or for a non-select type,
// any value passes unchanged.
TEST(SpecFormTest, CheckSelect) {
  struct Case {
    const char *descriptor;
    const char *value;
    int ok;
    const char *result;
  };
  const Case kCases[] = {
      {"S;type:select;val:open/suspended/closed;;", "OPEN", 1, "open"},
      {"S;type:select;val:open/suspended/closed;;", "Closed", 1, "closed"},
      {"S;type:select;val:open/suspended/closed;;", "pending", 0, "pending"},
      {"S;type:select;val:open/suspended/closed;;", "open/suspended", 0,
       "open/suspended"},
      {"S;type:select;val:open/suspended/closed;;", "", 0, ""},
      {"S;type:select;;", "anything", 1, "anything"},
      {"S;type:line;val:a/b;;", "c", 1, "c"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.descriptor) + " " + c.value);
    Error e;
    SpecForm form(StrPtr(c.descriptor), StrPtr(), &e);
    StrBuf value(c.value);
    EXPECT_EQ(c.ok, form.FieldAt(0)->CheckSelect(&value));
    EXPECT_EQ(c.result, Str(value));
  }
}

// Records every value and comment a form hands over; raises "Unknown field
// name" for the tag named in reject.
class RecordingData : public SpecData {
 public:
  // Logs the tag, the index and each word in angle brackets. words ends with a null pointer, which
  // stops the loop.
  void SetWords(SpecFormField *field, int index, char **words,
                Error *e) override {
    if (reject == Str(field->tag)) {
      e->AddMessage(MsgSpec::kUnknownField).AddArg(field->tag);
      return;
    }
    std::string line =
        "set " + Str(field->tag) + "[" + std::to_string(index) + "]";
    for (char **w = words; *w; ++w) line += std::string(" <") + *w + ">";
    log.push_back(line);
  }
  // Logs only words[0], the comment text, together with the own_line flag.
  void Comment(SpecFormField *field, int index, char **words, bool own_line,
               Error *) override {
    log.push_back("comment " + Str(field->tag) + "[" + std::to_string(index) +
                  "] own=" + std::to_string(own_line) + " <" + words[0] + ">");
  }
  std::vector<std::string> log;
  std::string reject;
};

// The form for each ParseForm case. Status is a select preset to open, Date is ro, Description is
// text, List is a wlist of 2 words per line, and Empty is a wlist marked z.
constexpr const char *kJob =
    "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;"
    "val:open/suspended/closed;;User;code:103;rq;len:32;pre:$user;;"
    "Date;code:104;type:date;ro;len:20;pre:$now;;"
    "Description;code:105;type:text;rq;pre:$blank;;"
    "List;code:106;type:wlist;words:2;;Empty;code:107;type:wlist;z;;";

// ParseForm calls SetWords for each value of a known tag. Each case checks the calls made before
// any error and the final error text, which begins 'Error detected at line N.' when a line is at
// fault.
TEST(SpecFormTest, ParseFormHandsValuesToTheProvider) {
  struct Case {
    const char *name;
    const char *text;
    bool validate;
    const char *reject;
    std::vector<std::string> log;
    std::string error;
  };
  // As the rows show, text lines are joined with newlines and the value ends with one. 'Empty:'
  // with nothing after it logs nothing yet counts as present. Only the first missing required
  // field, in field order, is named, and an absent Date raises nothing. A comment takes the next
  // index: '## one' after List[0] gets 1, and the value after '## two' gets 3. A provider's
  // unknown-field error is reported as a missing builtin field.
  const Case kCases[] = {
      {"select value takes the listed spelling",
       "Job: j1\nStatus: OPEN\nUser: u\nDescription:\n\tline one\n\tline two\n"
       "Empty:\n",
       true,
       "",
       {"set Job[0] <j1>", "set Status[0] <open>", "set User[0] <u>",
        "set Description[0] <line one\nline two\n>"},
       ""},
      {"select value outside the list",
       "Job: j1\nStatus: pending\n",
       true,
       "",
       {"set Job[0] <j1>"},
       "Error detected at line 2.\n"
       "Value for field 'Status' must be one of open/suspended/closed."},
      {"select unchecked without validate",
       "Status: pending\n",
       false,
       "",
       {"set Status[0] <pending>"},
       ""},
      {"a word field on two lines",
       "Job: a\n\tb\n",
       false,
       "",
       {"set Job[0] <a>"},
       "Error detected at line 2.\nToo many entries for field 'Job'."},
      {"a wlist takes any number of lines",
       "List: a b\n\tc d\n\t\"e f\" g\n",
       false,
       "",
       {"set List[0] <a> <b>", "set List[1] <c> <d>", "set List[2] <e f> <g>"},
       ""},
      {"only the first missing required field",
       "Job: j\nDescription: d\nEmpty:\n",
       true,
       "",
       {"set Job[0] <j>", "set Description[0] <d\n>"},
       "Missing required field 'Status'."},
      {"nothing missing without validate", "", false, "", {}, ""},
      {"an empty wlist with opt empty counts as given only when present",
       "Job: j\nStatus: open\nUser: u\nDescription: d\n",
       true,
       "",
       {"set Job[0] <j>", "set Status[0] <open>", "set User[0] <u>",
        "set Description[0] <d\n>"},
       "Missing required field 'Empty'."},
      {"a provider's unknown field is a missing built-in field",
       "Job: j\nUser: u\n",
       false,
       "User",
       {"set Job[0] <j>"},
       "Error detected at line 2.\nSpec is missing builtin field: 'User'"},
      {"unknown tag",
       "Job: j\nNope: x\n",
       false,
       "",
       {"set Job[0] <j>"},
       "Error detected at line 2.\nUnknown field name 'Nope'."},
      {"wrong number of words",
       "List: a\n",
       false,
       "",
       {},
       "Error detected at line 1.\n"
       "Wrong number of words for field 'List'."},
      {"comments carry their index and own-line flag",
       "## head\nList: a b ## one\n\t## two\n\tc d\n",
       false,
       "",
       {"set List[0] <a> <b>", "comment List[1] own=0 <## one>",
        "comment List[2] own=1 <## two>", "set List[3] <c> <d>"},
       ""},
      {"a lexer failure stops the parse",
       "Job: j\nUser: \"u\n",
       false,
       "",
       {"set Job[0] <j>"},
       "Error detected at line 3.\nNo matching end quote in '\"u'."},
  };
  // Each case gets a fresh form and provider, so logs start empty.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Error e;
    SpecForm form(StrPtr(kJob), StrPtr(), &e);
    ASSERT_FALSE(e.Failed());
    RecordingData data;
    data.reject = c.reject;
    // validate gates both the select-list check and the missing-required-field check.
    form.ParseForm(StrPtr(c.text), &data, &e, c.validate);
    EXPECT_EQ(c.log, data.log);
    EXPECT_EQ(c.error, Text(e));
  }
}

}  // namespace
