// The code-review product's "db.ixtext" entries: the word names what is
// searched for (a change, a user, a project, a topic) and the value names
// the record that carries it. Both embed numbers of the right side's
// records, which move by their kinds' offsets.
//
// Re-encoding follows the product's own rules, except where those rules
// would drop text that was read (a head without its tail, an empty word,
// fields past the second) or a value that decodes to nothing: such a text
// is written in the form read, with only its number changed.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "tool/review/vetrajson.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetramessages.h"
#include "tool/review/vetratext.h"

using W = VetraIndexKind;

constinit const VetraIndexKind VetraIndexKindTable[] = {
    {1001, W::kWordSplit, W::kValueInvertedHex, "activity:type"},
    {1002, W::kWordSplit, W::kValueInvertedHex, "activity:streams"},
    {1003, W::kWordChange, W::kValueInvertedHex, "activity:change"},
    {1101, W::kWordPrefixed, W::kValueTopic, "topic:open:closed"},
    {1102, W::kWordPrefixed, W::kValueDecimal, "comment:topic"},
    {1201, W::kWordSplit, W::kValueText, "user:followcount"},
    {1202, W::kWordPrefixed, W::kValueText, "user:follows"},
    {1301, W::kWordChange, W::kValueInvertedHex, "review:changes"},
    {1302, W::kWordSplit, W::kValueInvertedHex, "review:author"},
    {1304, W::kWordPrefixed, W::kValueInvertedHex, "review:participant"},
    {1305, W::kWordSplit, W::kValueInvertedHex, "review:has_reviewer"},
    {1306, W::kWordSplit, W::kValueInvertedHex, "review:description"},
    {1307, W::kWordFields, W::kValueInvertedHex, "review:project:branch"},
    {1308, W::kWordSplit, W::kValueInvertedHex, "review:state"},
    {1309, W::kWordSplit, W::kValueInvertedHex, "review:teststatus"},
    {1310, W::kWordSplit, W::kValueInvertedHex, "review:pending"},
    {1311, W::kWordPrefixed, W::kValueInvertedHex, "review:groups"},
    {1313, W::kWordSplit, W::kValueInvertedHex, "review:updated"},
    {1401, W::kWordSplit, W::kValueDecimal, "shortlink:uri"},
    {1501, W::kWordSplit, W::kValueDecimal, "jiralink:job"},
    {1601, W::kWordWorkflow, W::kValueText, "project:workflow"},
    {1602, W::kWordPlain, W::kValueText, "project:branches"},
    {1701, W::kWordSplit, W::kValueInvertedHex, "workflow:name"},
    {1702, W::kWordSplit, W::kValueInvertedHex, "workflow:onsubmit"},
    {1703, W::kWordSplit, W::kValueInvertedHex, "workflow:endrules"},
    {1704, W::kWordSplit, W::kValueInvertedHex, "workflow:autoapprove"},
    {1705, W::kWordSplit, W::kValueInvertedHex, "workflow:countedvotes"},
    {1706, W::kWordPlain, W::kValueInvertedHex, "workflow:groupexclusions"},
    {1707, W::kWordPlain, W::kValueInvertedHex, "workflow:userexclusions"},
    {1708, W::kWordPlain, W::kValueInvertedHex, "workflow:tests"},
    {1801, W::kWordSplit, W::kValueDecimal, "testrun"},
    {0, 0, 0, nullptr},
};

namespace {

std::string Text(const StrPtr &s) { return std::string(s.Text(), s.Length()); }

StrPtr Ptr(const std::string &s) {
  return StrPtr(s.data(), static_cast<uint32_t>(s.size()));
}

bool Begins(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool Is(const StrPtr &s, const char *text) { return s.SameBytes(StrPtr(text)); }

// The bytes a text of hexadecimal pairs spells; room for all of them.
std::string HexText(const StrPtr &hex) {
  StrBuf out;
  if (!hexDecode(hex, hex.Length(), &out)) return std::string();
  return Text(out);
}

int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) +
                              static_cast<uint32_t>(b));
}

// *number := safeStoi(*number) + offset, in decimal. A text that holds no
// number keeps its text (after safeStoi's line): read as 0 it would lose
// the text and move again on every merge.
void Move(StrBuf *number, int32_t offset) {
  const int32_t n = safeStoi(*number);
  // An offset of 0 moves nothing, not even the spelling ("007").
  if (!readsAsNumber(*number) || offset == 0) return;
  formatDecimal(Add32(n, offset), number);
}

// Whether a hexadecimal word spells its bytes exactly, so that writing the
// decoded text back in hexadecimal loses nothing.
bool WholeHex(const StrPtr &word) {
  if (word.Length() % 2 != 0) return false;
  for (uint32_t i = 0; i < word.Length(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(word[i]))) return false;
  }
  return true;
}

// The C library's atol with a 32-bit long, saturating at its limits.
int32_t Atol32(const StrPtr &text) {
  const std::string s = Text(text);
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The texts after which a prefixed word holds its value, and the names
// they give, in the order they are tried.
struct WordPrefix {
  const char *prefix;
  const char *name;
};
constexpr WordPrefix kWordPrefixes[] = {
    {"user:", "user"},       {"vetra-group-", "group"},
    {"vetra-project-", "project"}, {"project:", "project"},
    {"reviews/", "review"},  {"changes/", "change"},
};

// The heads that a split word keeps apart from its tail.
constexpr const char *kSplitHeads[] = {"review", "project", "user", "group",
                                       "personal"};

// Codes whose word of the name "empty" is the literal "empty".
constexpr int32_t kEmptyWordCodes[] = {1001, 1002, 1003, 1202, 1307,
                                       1309, 1311, 1501, 1601, 1701};

}  // namespace

void VetraIndexKind::noteIndexEntryOwners(VetraMerger &merger,
                                          const StrPtr &word,
                                          const StrPtr &value) const {
  StrBuf name, word_value, value_name, value_number;
  decodeIndexWord(word, &name, &word_value);
  decodeIndexValue(value, &value_name, &value_number);
  merger.noteIndexOwners(name, word_value, value_name, value_number);
}

bool VetraIndexKind::relocateIndexEntry(VetraMerger &merger, StrBuf *word,
                                        StrBuf *value, int side,
                                        Error *e) const {
  StrBuf name, word_value, value_name, value_number;
  IndexWordForm form;
  decodeIndexWord(*word, &name, &word_value, &form);
  decodeIndexValue(*value, &value_name, &value_number);
  merger.noteIndexOwners(name, word_value, value_name, value_number);
  const StrBuf read_value_name(value_name);
  const StrBuf read_value_number(value_number);
  const bool changed = processIndexEntry(merger, &name, &word_value,
                                         &value_name, &value_number, side, e);
  if (!changed) return false;
  // Only what moved is written again: a value the rules cannot spell as it
  // was read (no number, an unknown kind, a "db." prefix) keeps its text
  // while its numbers stay, and a word that is not wholly hexadecimal
  // would lose the bytes past its last pair.
  const bool value_moved = !value_name.SameBytes(read_value_name) ||
                           !value_number.SameBytes(read_value_number);
  const bool hex_word =
      !(wordFlags & kWordPlain) && !Is(*word, "empty");
  StrBuf new_word;
  encodeIndexWord(name, word_value, &new_word);
  if (form.keep) {
    StrBuf text(form.before);
    text.AppendStr(word_value);
    text.AppendStr(form.after);
    hexEncode(text, false, &new_word);
  }
  // An empty word here only stands for one whose text held no number that
  // moved ("empty" of a code outside the literal's list, or a word that is
  // no hexadecimal): it stays as read.
  if ((!new_word.IsEmpty() || word->IsEmpty()) &&
      (!hex_word || WholeHex(*word))) {
    *word = new_word;
  }
  if (value_moved) {
    StrBuf new_value;
    makeKeyName(value_name, value_number, &new_value);
    *value = new_value;
  }
  return true;
}

void VetraIndexKind::decodeIndexWord(const StrPtr &word, StrBuf *name,
                                     StrBuf *value,
                                     IndexWordForm *form) const {
  IndexWordForm unused;
  if (!form) form = &unused;
  if (Is(word, "empty")) {
    name->AssignText("empty");
    return;
  }
  if (wordFlags & (kWordChange | kWordWorkflow)) {
    name->AssignText(wordFlags & kWordChange ? "change" : "workflow");
    value->Set(Ptr(HexText(word)));
    return;
  }
  if (!(wordFlags & (kWordSplit | kWordPrefixed | kWordFields))) {
    name->Set(word);
    return;
  }
  const std::string t = HexText(word);
  if (wordFlags & kWordFields) {
    // Fields between colons, empty ones skipped: the first two are the
    // name and the value.
    size_t starts[3] = {}, ends[3] = {};
    int fields = 0;
    for (size_t at = 0; at < t.size() && fields < 3;) {
      size_t end = t.find(':', at);
      if (end == std::string::npos) end = t.size();
      if (end > at) {
        starts[fields] = at;
        ends[fields++] = end;
      }
      at = end + 1;
    }
    if (fields == 0) {
      name->Set(Ptr(t));
      return;
    }
    name->Set(Ptr(t.substr(starts[0], ends[0] - starts[0])));
    if (fields == 1) return;
    value->Set(Ptr(t.substr(starts[1], ends[1] - starts[1])));
    form->before.Set(Ptr(t.substr(0, starts[1])));
    form->after.Set(Ptr(t.substr(ends[1])));
    form->keep = fields > 2;
    return;
  }
  if (wordFlags & kWordPrefixed) {
    for (const WordPrefix &p : kWordPrefixes) {
      if (!Begins(t, p.prefix)) continue;
      name->AssignText(p.name);
      value->Set(Ptr(t.substr(std::strlen(p.prefix))));
      form->before.AssignText(p.prefix);
      // Participants and groups spell users, reviews and changes only as
      // read: the rules leave those words empty.
      form->keep = (id == 1304 || id == 1311) && !value->IsEmpty() &&
                   !Is(*name, "group") && !Is(*name, "project");
      return;
    }
    name->Set(Ptr(t));
    return;
  }
  // A split word.
  StrBuf head, tail;
  char sep = 0;
  if (id != 1401 && splitAtSeparator(StrBuf(Ptr(t)), &head, &tail, &sep)) {
    for (const char *h : kSplitHeads) {
      if (!Is(head, h)) continue;
      name->Set(head);
      value->Set(tail);
      form->before.Set(head);
      form->before.AppendChar(sep);
      // Only the streams of an activity write their tail back.
      form->keep = id != 1002;
      return;
    }
  }
  name->Set(Ptr(t));
}

void VetraIndexKind::decodeIndexValue(const StrPtr &value, StrBuf *value_name,
                                      StrBuf *value_number) const {
  const std::string v = Text(value);
  if (valueFlags & kValueTopic) {
    std::string fields[3];
    int count = 0;
    for (size_t at = 0; at < v.size() && count < 3;) {
      size_t end = v.find('-', at);
      if (end == std::string::npos) end = v.size();
      if (end > at) fields[count++] = v.substr(at, end - at);
      at = end + 1;
    }
    if (count >= 1) value_name->Set(Ptr(HexText(Ptr(fields[0]))));
    if (count >= 2) {
      value_number->Set(Ptr(fields[1] + ":" + fields[2]));
      return;
    }
  }
  for (const char *prefix : {"vetra-project-", "vetra-user-"}) {
    if (Begins(v, prefix)) {
      value_name->AssignText(prefix[6] == 'p' ? "project" : "user");
      value_number->Set(Ptr(v.substr(std::strlen(prefix))));
      return;
    }
  }
  std::string s = v;
  if (Begins(s, "db.")) {
    s.erase(0, 3);
  } else if (Begins(s, "vetra-")) {
    s.erase(0, 6);
  }
  const size_t dash = s.rfind('-');
  if (dash == std::string::npos) return;
  const std::string r = s.substr(dash + 1);
  const StrPtr rest = Ptr(r);
  // A number part that is no number leaves the value unread, so that it
  // is kept as it stands.
  if ((valueFlags & kValueInvertedHex) && !isHexNumber(rest)) return;
  if (!(valueFlags & kValueInvertedHex) && (valueFlags & kValueDecimal) &&
      !isDecimalNumber(rest)) {
    return;
  }
  value_name->Set(Ptr(s.substr(0, dash)));
  if (valueFlags & kValueInvertedHex) {
    formatDecimal(parseInvertedHex(rest), value_number);
  } else if (valueFlags & kValueDecimal) {
    formatDecimal(parseDecimal(rest), value_number);
  } else if (valueFlags & kValueText) {
    value_number->Set(rest);
  }
}

void VetraIndexKind::encodeIndexWord(const StrPtr &name, const StrPtr &value,
                                     StrBuf *out) const {
  if (Is(name, "empty")) {
    for (int32_t code : kEmptyWordCodes) {
      if (code == id) {
        out->AppendText("empty");
        return;
      }
    }
  }
  StrBuf hex;
  StrBuf text;
  if (wordFlags & kWordSplit) {
    text.Set(name);
    if (id == 1002 && !name.IsEmpty() && !value.IsEmpty()) {
      text.AppendText("-");
      text.AppendStr(value);
    }
  } else if (wordFlags & (kWordPrefixed | kWordFields)) {
    text.Set(name);
    if (!value.IsEmpty()) {
      if (id == 1304 || id == 1311) {
        if (Is(name, "group")) {
          text.AssignText("vetra-group-");
        } else if (Is(name, "project")) {
          text.AssignText("vetra-project-");
        } else {
          return;  // the rules know no word for it
        }
      } else {
        text.AppendText(id == 1101 || id == 1102 ? "s/" : ":");
      }
      text.AppendStr(value);
    }
  } else if (wordFlags & (kWordChange | kWordWorkflow)) {
    text.Set(value);
  } else {
    out->AppendStr(name);
    out->AppendStr(value);
    return;
  }
  out->AppendText(hexEncode(text, false, &hex));
}

bool VetraIndexKind::processIndexEntry(VetraMerger &merger, StrBuf *name,
                                       StrBuf *value, StrBuf *value_name,
                                       StrBuf *value_number, int side,
                                       Error *e) const {
  bool changed = false;
  if (merger.relocate && side == 1) {
    const StrBuf read[4] = {*name, *value, *value_name, *value_number};
    // A rule that fits but moves nothing (every offset 0, a text without a
    // number) leaves the entry as it was read.
    changed =
        relocateIndexParts(merger, name, value, value_name, value_number) &&
        !(name->SameBytes(read[0]) && value->SameBytes(read[1]) &&
          value_name->SameBytes(read[2]) &&
          value_number->SameBytes(read[3]));
    if (changed) merger.noteRelocated();
  }
  merger.traceIndexEntry(VetraMerger::kPrintIndexTrace, StrPtr(this->name),
                         *name, *value, *value_name, *value_number, e);
  return changed;
}

bool VetraIndexKind::relocateIndexParts(VetraMerger &merger, StrBuf *name,
                                        StrBuf *value, StrBuf *value_name,
                                        StrBuf *value_number) const {
  const int32_t change = merger.ChangeOffset();
  switch (id) {
    case 1101: {
      bool applied = false;
      if (Is(*name, "review")) {
        if (change != 0) formatDecimal(Add32(Atol32(*value), change), value);
        applied = true;
      }
      StrBuf head, tail;
      char sep = 0;
      // A topic of a kind that has no offset, or that no offset moves,
      // keeps its text.
      if (splitAtSeparator(*value_name, &head, &tail, &sep)) {
        applied = true;
        const int32_t n = Atol32(tail);
        if (VetraMerger::knowsKind(head) && merger.relocateKey(head, n) != n) {
          StrBuf moved(head);
          moved.AppendText("/");
          moved.AppendInt(merger.relocateKey(head, n));
          *value_name = moved;
        }
      }
      return applied;
    }
    case 1201:
    case 1202:
    case 1601:
    case 1602:
      return false;
    case 1401:
      Move(value_number, merger.Offset(VetraMerger::kShortLink));
      return true;
    case 1501:
    {
      // Linkage keys carry ten digits: a moved value names its key.
      const StrBuf read(*value_number);
      Move(value_number, merger.Offset(VetraMerger::kJira));
      if (!value_number->SameBytes(read)) {
        formatDecimal10(safeStoi(*value_number), value_number);
      }
      return true;
    }
    case 1801:
      if (Is(*value_name, "vetra-testRun-")) {
        Move(value_number, merger.Offset(VetraMerger::kTestRun));
      } else if (Is(*value_name, "vetra-testdefinition-")) {
        Move(value_number, merger.Offset(VetraMerger::kTestDef));
      }
      return true;
    default:
      break;
  }
  bool applied = false;
  auto move_if = [&](bool fits, StrBuf *number, int32_t offset) {
    if (!fits) return;
    Move(number, offset);
    applied = true;
  };
  move_if(Is(*value_name, "activity"), value_number,
          merger.Offset(VetraMerger::kActivity));
  move_if(Is(*value_name, "review") || Is(*value_name, "change"),
          value_number, change);
  move_if(Is(*value_name, "comment"), value_number,
          merger.Offset(VetraMerger::kComment));
  move_if(Is(*value_name, "workflow"), value_number,
          merger.Offset(VetraMerger::kWorkflow));
  move_if((Is(*name, "change") || Is(*name, "review")) && !value->IsEmpty(),
          value, change);
  move_if(Is(*name, "workflow") && !value->IsEmpty(), value,
          merger.Offset(VetraMerger::kWorkflow));
  // A comment's topic word names its job as the comment's topic does, and
  // follows the job as that topic does.
  std::string job;
  if (id == 1102 && jobOfTopic(Text(*name), &job) && mapJobName(merger, &job)) {
    name->Set(Ptr(Text(*name).substr(0, 5) + job));
    applied = true;
  }
  if (applied) return true;
  Error own;
  own.AddMessage(VetraMessages::kNoIndexRelocator).AddArgInt(id);
  ProcessErrorReporter().ReportError(
      own, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
  merger.printMessage(
      VetraMerger::kPrintWarning,
      "vetradb: No relocator found for index id %d - %s %s %s %s\n", id,
      name->Text(), value->Text(), value_name->Text(), value_number->Text());
  return false;
}
