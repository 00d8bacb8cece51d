/*
 * Describes each code-review key kind by its prefix, the way its suffix spells a record number,
 * its relocator and its rename handler, and drives one key through them. processKey checks the
 * suffix, and splitKey turns it into a kind name and a number text. relocateRecord then counts the
 * record, runs the right side's relocator (or, with relocation off, follows attachment files),
 * offers renames, dumps the record and collects links. composeKey rebuilds the key from the
 * possibly changed number text. makeKeyName builds a key from a word and a number text, and
 * splitAtSeparator splits a text at its first hyphen, or failing that its first slash.
 */
#include "tool/review/vetrakinds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "tool/review/vetralinks.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetratext.h"

// No prefix begins another, so the order only matters for speed.
constinit const VetraKeyKind VetraKeyKindTable[] = {
    {"vetra-activity-", "activity", KeySuffix::kInvertedHex,
     relocateActivity, renameActivity},
    {"vetra-activity:count", "activity_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-cache-", "cache", KeySuffix::kHexText, nullptr,
     nullptr},
    {"vetra-comment-", "comment", KeySuffix::kDecimal, relocateComment,
     renameComment},
    {"vetra-comment:count", "comment_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-fileInfo-", "fileinfo", KeySuffix::kText, relocateFileInfo,
     renameFileInfo},
    {"vetra-group-", "vetragroup", KeySuffix::kName, nullptr,
     renameGroup},
    {"vetra-project-", "project", KeySuffix::kName, relocateProject,
     renameProject},
    {"vetra-review-", "review", KeySuffix::kInvertedHex, relocateReview,
     renameReview},
    {"vetra-shortLink-", "shortlink", KeySuffix::kDecimal, relocateShortLink,
     nullptr},
    {"vetra-shortLink:count", "shortlink_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-testRun-", "testrun", KeySuffix::kDecimal, relocateTestRun,
     renameIgnore},
    {"vetra-testRun:count", "testrun_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-testdefinition-", "testdef", KeySuffix::kDecimal,
     relocateTestDefinition, renameOwners},
    {"vetra-testdefinition:count", "testdef_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-user-", "vetrauser", KeySuffix::kName, relocateUser,
     renameUser},
    {"vetra-workflow-", "workflow", KeySuffix::kInvertedHex,
     relocateWorkflow, renameOwners},
    {"vetra-workflow:count", "workflow_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-attachment-", "attachment", KeySuffix::kDecimal,
     relocateAttachment, renameIgnore},
    {"vetra-attachment:count", "attachment_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-ai-review-summary-", "ai", KeySuffix::kDecimal, relocateAiSummary,
     renameAiSummary},
    {"vetra-ai-review-summary:count", "ai_count", KeySuffix::kCounter,
     relocateCount, nullptr},
    {"vetra-lock-", "lock", KeySuffix::kHexText, nullptr,
     nullptr},
    {"vetra-jiraLinkage-", "jira", KeySuffix::kDecimal, relocateJiraLinkage,
     nullptr},
    {nullptr, nullptr, KeySuffix::kCounter, nullptr, nullptr},
};

namespace {

// Whether a key's suffix spells a record number in its kind's encoding. A
// file-info suffix is a review number, alone or followed by "-" and a
// name; a leading sign is no separator.
bool SuffixHoldsNumber(KeySuffix suffix, const StrPtr &text) {
  switch (suffix) {
    case KeySuffix::kDecimal:
      return isDecimalNumber(text);
    case KeySuffix::kInvertedHex:
      return isHexNumber(text);
    // A file-info suffix such as "12-foo" is checked only on "12".
    case KeySuffix::kText: {
      const char *dash =
          static_cast<const char *>(std::memchr(text.Text(), '-', text.Length()));
      const auto length = static_cast<uint32_t>(dash ? dash - text.Text()
                                                     : text.Length());
      return isDecimalNumber(StrPtr(text.Text(), length));
    }
    // Counter, hex-text and name suffixes hold no number to check, so they always pass.
    default:
      return true;
  }
}

}  // namespace

bool VetraKeyKind::processKey(VetraMerger &merger, StrBuf *key, StrBuf *value,
                              int side, Error *e) const {
  // A key whose suffix holds no number would be renumbered as number 0 (or
  // -1) and meet every other such key of its kind: it keeps its name, and
  // its record its value.
  const auto skip = static_cast<uint32_t>(std::strlen(prefix));
  // Only a right-side key that a relocator would renumber is checked. A key shorter than its
  // prefix is not checked here.
  if (relocate && merger.relocate && side == 1 && skip <= key->Length() &&
      !SuffixHoldsNumber(suffix,
                         StrPtr(key->Text() + skip, key->Length() - skip))) {
    merger.noteKeyWithoutNumber(*key);
    // Returning here skips relocateRecord, so the key is not counted, dumped, renamed or
    // link-collected, and both key and value stay as read.
    return false;
  }
  StrBuf kind_name;
  StrBuf number_text;
  splitKey(*key, &kind_name, &number_text);
  const Relocation done =
      relocateRecord(merger, kind_name, &number_text, value, side, e);
  // kNone means nothing changed. kValueOnly means the value changed but the key keeps its name, so
  // composeKey is skipped. kKeyOnly and kRelocated rebuild the key from the new number text.
  if (done == Relocation::kNone) return false;
  if (done == Relocation::kValueOnly) return true;
  composeKey(kind_name, number_text, key);
  return true;
}

void VetraKeyKind::splitKey(const StrPtr &key, StrBuf *kind_name,
                            StrBuf *number_text) const {
  kind_name->AssignText(kindName);
  const auto skip = static_cast<uint32_t>(std::strlen(prefix));
  // A key shorter than its prefix gives an empty suffix instead of reading past the end of the
  // key.
  const StrPtr suffix_text(key.Text() + (skip < key.Length() ? skip
                                                             : key.Length()),
                           skip < key.Length() ? key.Length() - skip : 0);
  switch (suffix) {
    case KeySuffix::kCounter:
      break;
    case KeySuffix::kDecimal:
      // Decimal and inverted-hex suffixes both come out as decimal text, so relocators read a
      // single form and composeKey re-encodes it per kind.
      formatDecimal10(parseDecimal(suffix_text), number_text);
      break;
    case KeySuffix::kInvertedHex:
      formatDecimal10(parseInvertedHex(suffix_text), number_text);
      break;
    case KeySuffix::kText:
    case KeySuffix::kName:
      // Text and name suffixes pass through as read, so a file-info suffix keeps its dash and
      // name.
      number_text->AssignStr(suffix_text);
      break;
    case KeySuffix::kHexText:
      // An odd or broken suffix decodes as far as its pairs go; the name is
      // only traced.
      if (!hexDecode(suffix_text, suffix_text.Length() / 2 + 1, number_text)) {
        number_text->Clear();
      }
      break;
  }
}

// The kind name is not used; the row's prefix and suffix encoding alone decide the key.
void VetraKeyKind::composeKey(const StrPtr &, const StrPtr &number_text,
                              StrBuf *key) const {
  StrBuf number;
  switch (suffix) {
    case KeySuffix::kCounter:
      break;
    case KeySuffix::kDecimal:
      formatDecimal10(parseDecimal(number_text), &number);
      break;
    case KeySuffix::kInvertedHex:
      // Reverses splitKey by parsing the decimal text it produced and writing it back as inverted
      // hex.
      formatInvertedHex(parseDecimal(number_text), &number);
      break;
    case KeySuffix::kText:
    case KeySuffix::kName:
      number.AssignStr(number_text);
      break;
    case KeySuffix::kHexText:
      hexEncode(number_text, true, &number);
      break;
  }
  key->AssignText(prefix);
  key->AppendStr(number);
}

Relocation VetraKeyKind::relocateRecord(VetraMerger &merger,
                                        const StrPtr &kind_name,
                                        StrBuf *number_text, StrBuf *value,
                                        int side, Error *e) const {
  switch (suffix) {
    case KeySuffix::kCounter:
      // Counters are counted by their stored value and numbered kinds by record number; hex-text
      // and name kinds are not counted.
      merger.noteStatistic(kind_name, parseDecimal(*value), side);
      break;
    case KeySuffix::kDecimal:
    case KeySuffix::kText:
    case KeySuffix::kInvertedHex:
      merger.noteStatistic(kind_name, parseDecimal(*number_text), side);
      break;
    case KeySuffix::kHexText:
    case KeySuffix::kName:
      break;
  }
  Relocation done = Relocation::kNone;
  // Only the right side is renumbered, and the left side keeps its numbers. noteRelocated is
  // called for kRelocated alone, not for kKeyOnly or kValueOnly.
  if (relocate && merger.relocate && side == 1) {
    done = relocate(merger, *this, kind_name, number_text, value);
    if (done == Relocation::kRelocated) merger.noteRelocated();
  } else if (side == 1 && !merger.relocate) {
    // The left side takes neither branch and reaches the renames with kNone.
    done = followAttachmentFiles(merger, *this, value);
  }
  // processKey only asks whether anything changed.
  if (merger.applyRenames(*this, kind_name, number_text, value) &&
      done == Relocation::kNone) {
    done = Relocation::kRelocated;
  }
  // The dump and the link collection come after relocation and renames, so they see the record as
  // it will be written.
  merger.dumpRecord(VetraMerger::kPrintRecord, kind_name, *number_text,
                    *value, e);
  if (merger.collect_links) {
    collectLinks(merger, *this, kind_name, *number_text, *value);
  }
  return done;
}

void makeKeyName(const StrPtr &word, const StrPtr &number_text, StrBuf *out) {
  struct Form {
    const char *word;
    const char *prefix;
    char number;  // 'x' inverted hex, 'd' ten digits, 't' the text
  };
  // These words are not the table's kind names: "user" builds a "vetra-user-" key, while the
  // table's kind name for that prefix is "vetrauser".
  static constexpr Form kForms[] = {
      {"activity", "vetra-activity-", 'x'},
      {"attachment", "vetra-attachment-", 't'},
      {"review", "vetra-review-", 'x'},
      {"workflow", "vetra-workflow-", 'x'},
      {"project", "vetra-project-", 't'},
      {"comment", "vetra-comment-", 'd'},
      {"user", "vetra-user-", 't'},
      {"group", "vetra-group-", 't'},
      {"jiraLinkage", "vetra-jiraLinkage-", 't'},
      {"shortLink", "vetra-shortLink-", 'd'},
      {"testRun", "vetra-testRun-", 'd'},
      {"testdefinition", "vetra-testdefinition-", 'd'},
  };
  StrBuf number;
  for (const Form &f : kForms) {
    if (!word.SameBytes(StrPtr(f.word))) continue;
    out->AppendText(f.prefix);
    // 'x' parses the decimal text and writes it as inverted hex, 'd' goes through safeStoi and
    // formatDecimal10, and 't' appends the text unchanged.
    if (f.number == 'x') {
      out->AppendText(formatInvertedHex(parseDecimal(number_text), &number));
    } else if (f.number == 'd') {
      out->AppendText(formatDecimal10(safeStoi(number_text), &number));
    } else {
      out->AppendStr(number_text);
    }
    return;
  }
  // A "reviews/" word becomes its hex text followed by the two numbers of an "a:b" number text.
  // "3:4" appends "-3-4", and any part sscanf cannot read stays 0.
  if (word.StartsWith("reviews/", 8)) {
    int first = 0;
    int second = 0;
    const std::string text(number_text.Text(), number_text.Length());
    std::sscanf(text.c_str(), "%d:%d", &first, &second);
    out->AppendText(hexEncode(word, true, &number));
    out->AppendText("-");
    out->AppendInt(first);
    out->AppendText("-");
    out->AppendInt(second);
    return;
  }
  // Any other word is joined to the number text by a hyphen, with the number text appended as
  // read.
  out->AppendStr(word);
  out->AppendText("-");
  out->AppendStr(number_text);
}

bool splitAtSeparator(StrBuf text, StrBuf *head, StrBuf *tail, char *sep) {
  // A hyphen anywhere wins over an earlier slash, so "reviews/12-3" splits into "reviews/12" and
  // "3".
  const char *at = static_cast<const char *>(
      std::memchr(text.Text(), '-', text.Length()));
  if (!at) {
    at = static_cast<const char *>(
        std::memchr(text.Text(), '/', text.Length()));
  }
  // A separator at the very end counts as no split, so "a-" returns false.
  if (!at || at + 1 >= text.End()) return false;
  *sep = *at;
  const auto before = static_cast<uint32_t>(at - text.Text());
  head->Set(text.Text(), before);
  tail->Set(at + 1, text.Length() - before - 1);
  return true;
}
