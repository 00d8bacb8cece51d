/*
 * Turns stored column values into display text and reads text back into values. Each
 * DmvType*::Format returns a StrPtr view taken from a per-thread ring, and each Scan fills a value
 * and adds a message to the Error when the text is refused. Views are not owned by the caller: one
 * stays valid only until its ring wraps on the same thread. Codes map to words through CodeTable
 * arrays indexed by code, and bit sets map through BitRow masks. Server services first try a table
 * of named values and otherwise fall back to a per-bit flag list; name-like scans end in
 * StoreAndValidate.
 */
#include "db/dmvvalues.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "db/dmvtype.h"
#include "db/msgdmv.h"
#include "foundation/error.h"
#include "foundation/identifiervalidator.h"
#include "foundation/msgdate.h"
#include "foundation/msgidentifier.h"
#include "foundation/strcoding.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"

// ---------------------------------------------------------------------------
// The per-thread rings

namespace {

// A number's view at the start of its slot, its digits at the end.
struct NumberSlot {
  // The view that DmvRing::Number hands back points into digits of the same slot, so both are
  // overwritten together when the number ring wraps.
  StrPtr view;
  // Holds the longest int64 text (20 characters with the sign) and its terminating NUL.
  char digits[24];
};
// Fixes the slot layout at 40 bytes; a change in the size of StrPtr or of digits stops the build
// here.
static_assert(sizeof(NumberSlot) == 40);

// Every ring buffer of one thread. Each index names the slot handed out last. Advance moves it
// before use, so the first call on a thread takes slot 1, and slot 0 comes last in the first
// round.
struct Rings {
  StrPtr views[DmvRing::kViewSlots];
  char composed[DmvRing::kComposedSlots][DmvRing::kComposedSize];
  NumberSlot numbers[DmvRing::kNumberSlots];
  char repo_names[DmvRing::kRepoNameSlots][DmvRing::kRepoNameSize];
  // Sized by the static_assert on LongestServiceList, so any flag list fits without a bounds
  // check.
  char services[DmvRing::kServicesSize];
  int view_index = 0;
  int composed_index = 0;
  int number_index = 0;
  int repo_index = 0;
};

// Each thread has its own rings, so formatting needs no lock. A view is still tied to the thread
// that made it and is overwritten by that thread's later calls.
thread_local Rings t_rings;

// Steps *index to the next slot modulo slots and returns it: with slots 4 and *index 3, the result
// is 0.
int Advance(int *index, int slots) {
  *index = (*index + 1) % slots;
  return *index;
}

}  // namespace

// The text is not copied: the view points at text, which must outlive it. The view slot itself is
// reused after kViewSlots further View calls on this thread.
const StrPtr &DmvRing::View(const char *text, uint32_t length) {
  StrPtr &view = t_rings.views[Advance(&t_rings.view_index, kViewSlots)];
  view.Set(text, length);
  return view;
}

// Uses the number ring rather than the view ring, so a number's view survives any count of View
// calls and lasts for kNumberSlots further Number calls.
const StrPtr &DmvRing::Number(int64_t v) {
  NumberSlot &slot =
      t_rings.numbers[Advance(&t_rings.number_index, kNumberSlots)];
  char *end = slot.digits + sizeof slot.digits;
  char *first = FormatDecimalBackwards(v, end);
  // The digits end one byte before end, where the terminating NUL sits, so the length stops short
  // of it: for v = -42 the view is "-42" with length 3.
  slot.view.Set(first, static_cast<uint32_t>(end - 1 - first));
  return slot.view;
}

// Copies the name so the caller's buffer may change afterwards; a longer name is cut to
// kRepoNameSize - 1 bytes. The returned view comes from the view ring, so it lapses after
// kViewSlots View calls even though the bytes stay until kRepoNameSlots RepoName calls.
const StrPtr &DmvRing::RepoName(const char *text, uint32_t length) {
  char *slot = t_rings.repo_names[Advance(&t_rings.repo_index, kRepoNameSlots)];
  if (length > kRepoNameSize - 1) length = kRepoNameSize - 1;
  std::memcpy(slot, text, length);
  slot[length] = 0;
  return View(slot, length);
}

char *DmvRing::ServicesBuffer() { return t_rings.services; }

// Claims the next composed slot at construction and starts it empty. Two composers built
// kComposedSlots constructions apart on one thread write the same slot.
DmvComposer::DmvComposer()
    : slot_(t_rings.composed[Advance(&t_rings.composed_index,
                                     DmvRing::kComposedSlots)]) {
  slot_[0] = 0;
}

void DmvComposer::Append(const char *text, uint32_t length) {
  // Append and Commit keep length_ at most kComposedSize - 1, so room cannot go below zero. Text
  // beyond the room is dropped without an error.
  const uint32_t room = DmvRing::kComposedSize - 1 - length_;
  if (length > room) length = room;
  std::memcpy(slot_ + length_, text, length);
  length_ += length;
  slot_[length_] = 0;
}

void DmvComposer::Append(const char *text) {
  Append(text, static_cast<uint32_t>(std::strlen(text)));
}

void DmvComposer::AppendInt64(int64_t v) {
  char digits[24];
  char *end = digits + sizeof digits;
  char *first = FormatDecimalBackwards(v, end);
  Append(first, static_cast<uint32_t>(end - 1 - first));
}

// For callers that wrote into Slot() directly: it records the length those writes bypassed and
// re-terminates. The clamp keeps the NUL inside the slot.
void DmvComposer::Commit(uint32_t length) {
  if (length > DmvRing::kComposedSize - 1) length = DmvRing::kComposedSize - 1;
  length_ = length;
  slot_[length_] = 0;
}

// The view fixes the length at this call; appends made after it change bytes in the slot but not
// the view's length.
const StrPtr &DmvComposer::View() { return DmvRing::View(slot_, length_); }

// The 32-bit value widens to int64 and shares the number ring with FormatNumber64.
const StrPtr &FormatNumber(int32_t v) { return DmvRing::Number(v); }
const StrPtr &FormatNumber64(int64_t v) { return DmvRing::Number(v); }

// For NUL-terminated text that outlives the view, as the literals and table words passed here do;
// only the view comes from a ring.
const StrPtr &RingText(const char *text) {
  return DmvRing::View(text, static_cast<uint32_t>(std::strlen(text)));
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// A code table: the word of a code is its index; a null entry has no word.
struct CodeTable {
  // Indexed by code. MakeTable takes count from the array's size, so a table and its count cannot
  // drift apart.
  const char *const *words;
  uint32_t count;
  // Returned for a code at or past count, or one whose word is null; it is "invalid" unless
  // MakeTable is given another.
  const char *fallback;
};

template <uint32_t N>
constexpr CodeTable MakeTable(const char *const (&words)[N],
                              const char *fallback = "invalid") {
  return CodeTable{words, N, fallback};
}

// Codes compare unsigned, so a negative code is outside every table.
const StrPtr &FormatCode(const CodeTable &table, int64_t code) {
  // For example, code -1 becomes 2^64 - 1 and gives the fallback. So does code 6 of the
  // stream-path table (a null word, "?") and code 4 of the object-type table ("blob").
  const uint64_t index = static_cast<uint64_t>(code);
  if (index < table.count && table.words[index]) {
    return RingText(table.words[index]);
  }
  return RingText(table.fallback);
}

void AddInvalid(const char *type_word, const StrPtr &text, Error *e) {
  e->AddMessage(MsgDmv::kInvalidValue).AddArgText(type_word).AddArg(text);
}

// The first word equal to the whole text gives its code; otherwise 0 and the
// type's refusal.
void ScanCode(const CodeTable &table, const char *type_word, int32_t *value,
              const StrPtr &text, Error *e) {
  // Duplicate words resolve to the lowest code: "task" scans to stream type 4, never 5, and
  // "import&" to stream path type 15, although 21 and 22 format the same way. Comparison is exact
  // and case-sensitive, so "remapped" is refused.
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.words[i] && text.SameBytes(StrPtr(table.words[i]))) {
      *value = static_cast<int32_t>(i);
      return;
    }
  }
  *value = 0;
  // Code 0 has a word in every table scanned here, so a refused text leaves a valid-looking 0;
  // callers must check e, not the value.
  AddInvalid(type_word, text, e);
}

constexpr const char *kActionWords[] = {
    "add",    "edit",  "delete",      "branch",   "integrate",
    "import", "purge", "move/delete", "move/add", "archive"};
constexpr const char *kDepotTypeWords[] = {
    "local",  "remote",  "spec",  "stream",    "archive",
    "unload", "tangent", "graph", "extension", "trait"};
constexpr const char *kJobStatWords[] = {"open", "closed", "suspended"};
constexpr const char *kLdapBindWords[] = {"simple", "search", "sasl"};
constexpr const char *kLdapEncryptWords[] = {"none", "ssl", "tls"};
constexpr const char *kLdapScopeWords[] = {"baseonly", "subtree", "children"};
// Code 0 has the empty word, so it formats as the empty text rather than the fallback "?".
constexpr const char *kMapFlagWords[] = {"", "-", "+", "$", "@", "&"};
// Codes from 4 up format as "blob" through this table's fallback.
constexpr const char *kObjectTypeWords[] = {"commit", "tree", "tag", "NULL"};
constexpr const char *kRefActionWords[] = {"create", "update", "force",
                                           "delete"};
constexpr const char *kRefTypeWords[] = {
    "branch", "remote", "tag", "head", "have", "ref", "changelist"};
constexpr const char *kReviewerWords[] = {"review"};
constexpr const char *kServerTypeWords[] = {"server",     "proxy", "broker",
                                            "identifier", "admin", "connector"};
constexpr const char *kStashTypeWords[] = {"switch", "tangent"};
constexpr const char *kStreamTypeWords[] = {
    "mainline", "release", "development", "virtual",
    "task",     "task",    "sparserel",   "sparsedev"};
constexpr const char *kSvrViewTypeWords[] = {"client", "depot", "archive",
                                             "authAddress", "updCachedRepo"};
constexpr const char *kUserLevelWords[] = {"standard", "service", "operator"};
constexpr const char *kParentViewWords[] = {"noinherit", "inherit"};

// Only formatted, never scanned, so its repeated words need no distinct codes.
constexpr const char *kIntegHowWords[] = {
    "merge from",
    "merge into",
    "branch from",
    "branch into",
    "copy from",
    "copy into",
    "ignored",
    "ignored by",
    "delete from",
    "delete into",
    "edit into",
    "add into",
    "edit from",
    "add from",
    "moved from",
    "moved into",
    "ignored",
    "ignored by",
    "ignored",
    "ignored by",
    "branch from",
    "delete into",
    "undid",
    "undone by",
    "moved from/undid",
    "moved into/undone",
    "copied parent paths from parent",
    "copied parent paths into child",
    "removed paths originally from parent",
    "removed parent paths into child",
};

constexpr const char *kTriggerWords[] = {
    "change-submit",
    "change-content",
    "change-commit",
    "form-in",
    "form-out",
    "form-save",
    "form-delete",
    "form-commit",
    "auth-check",
    "auth-check-sso",
    "auth-set",
    "fix-add",
    "fix-delete",
    "archive",
    "shelve-submit",
    "shelve-commit",
    "shelve-delete",
    "service-check",
    "edge-submit",
    "edge-content",
    "change-failed",
    "command",
    "push-submit",
    "push-content",
    "push-commit",
    "journal-rotate",
    "journal-rotate-lock",
    "graph-push-start",
    "graph-push-complete",
    "graph-push-reference",
    "graph-push-reference-complete",
    "graph-lfs-push",
    "graph-fork-repo",
    "pull-archive",
    "auth-pre-2fa",
    "auth-init-2fa",
    "auth-check-2fa",
    "bgtask",
    "auth-invalidate",
    "global-extcfg",
    "auth-pre-sso",
    "failed-over",
    "extension-run",
    "heartbeat-missing",
    "heartbeat-resumed",
    "heartbeat-dead",
    "failed-back",
    "pressure-pause",
};

// Codes without a word are null: they format as "?" and never scan.
constexpr const char *kStreamPathTypeWords[] = {
    "share",    "isolate", "import", "exclude", "Remapped", "Ignored",
    nullptr,    "import+", nullptr,  nullptr,   nullptr,    nullptr,
    nullptr,    nullptr,   nullptr,  "import&", nullptr,    "readonly",
    "writeall", nullptr,   nullptr,  "import&", "import&",  "writeimport+"};

constexpr CodeTable kAction = MakeTable(kActionWords);
constexpr CodeTable kDepotType = MakeTable(kDepotTypeWords);
constexpr CodeTable kJobStat = MakeTable(kJobStatWords);
constexpr CodeTable kLdapBind = MakeTable(kLdapBindWords);
constexpr CodeTable kLdapEncrypt = MakeTable(kLdapEncryptWords);
constexpr CodeTable kLdapScope = MakeTable(kLdapScopeWords);
constexpr CodeTable kMapFlag = MakeTable(kMapFlagWords, "?");
constexpr CodeTable kObjectType = MakeTable(kObjectTypeWords, "blob");
constexpr CodeTable kRefAction = MakeTable(kRefActionWords);
constexpr CodeTable kRefType = MakeTable(kRefTypeWords);
constexpr CodeTable kReviewer = MakeTable(kReviewerWords);
constexpr CodeTable kServerType = MakeTable(kServerTypeWords);
constexpr CodeTable kStashType = MakeTable(kStashTypeWords);
constexpr CodeTable kStreamType = MakeTable(kStreamTypeWords);
constexpr CodeTable kSvrViewType = MakeTable(kSvrViewTypeWords);
constexpr CodeTable kUserLevel = MakeTable(kUserLevelWords);
constexpr CodeTable kParentView = MakeTable(kParentViewWords);
constexpr CodeTable kIntegHow = MakeTable(kIntegHowWords);
constexpr CodeTable kTrigger = MakeTable(kTriggerWords);
constexpr CodeTable kStreamPathType = MakeTable(kStreamPathTypeWords, "?");

// Codes are positions, so inserting or removing a word would renumber every later code; these
// counts stop the build instead.
static_assert(std::size(kIntegHowWords) == 30);
static_assert(std::size(kTriggerWords) == 48);
static_assert(std::size(kStreamPathTypeWords) == 24);

// A bit-set row applies when value & mask equals its value.
struct BitRow {
  const char *name;
  // Bits the row looks at. value is what those bits must hold, so a row with value 0 applies when
  // its bits are clear.
  int32_t mask;
  int32_t value;
};

// Bit 0x100 picks exactly one of "required" and "validated", and each other row appears when its
// bit is set: 0x300 gives "validated persistent", and 0 gives "required".
constexpr BitRow k2FAStateRows[] = {
    {"required", 0x100, 0},       {"validated", 0x100, 0x100},
    {"persistent", 0x200, 0x200}, {"forced", 0x400, 0x400},
    {"skipped", 0x800, 0x800},    {"waiting", 0x1000, 0x1000},
    {"token", 0x2000, 0x2000},    {"rejected", 0x8000, 0x8000},
};

// Each of the three bits yields one of its two words, so every list has three words: 5 gives
// "downcase nogetattrs realminusername".
constexpr BitRow kLdapOptsRows[] = {
    {"downcase", 1, 1},        {"nodowncase", 1, 0},
    {"getattrs", 2, 2},        {"nogetattrs", 2, 0},
    {"realminusername", 4, 4}, {"norealminusername", 4, 0},
};

// The method is the low four bits; the flags follow it.
constexpr BitRow kUserAuthMethods[] = {{"quillmar", 0xF, 0}, {"ldap", 0xF, 1}};
constexpr BitRow kUserAuthFlags[] = {{"2fa", 0x10, 0x10}};

// Matched on the whole value, first row first.
constexpr BitRow kPermRows[] = {
    {"none", -1, 0x0},
    {"list", -1, 0x1},
    {"read", -1, 0x7},
    {"write", -1, 0x1F},
    {"admin", -1, 0xBF},
    {"super", -1, 0xFF},
    {"review", -1, 0x27},
    {"open", -1, 0xF},
    {"owner", -1, 0x100},
    {"readstreamspec", -1, 0x70000},
    {"writestreamspec", -1, 0x1F0000},
    {"openstreamspec", -1, 0xF0000},
    {"=read", -1, 0x2},
    {"=branch", -1, 0x4},
    {"=write", -1, 0x10},
    {"=open", -1, 0x8},
    {"=writestreamspec", -1, 0x100000},
    {"=readstreamspec", -1, 0x20000},
    {"=openstreamspec", -1, 0x80000},
};

// Every applying row's name, joined by blanks.
template <size_t N>
const StrPtr &FormatWordList(const BitRow (&rows)[N], int32_t value) {
  // The words come out in table order, not bit order, and a long list is cut at the composed
  // slot's size.
  DmvComposer text;
  for (const BitRow &row : rows) {
    if ((value & row.mask) != row.value) continue;
    // A blank goes only between words; the first applying row starts the text.
    if (text.Length()) text.AppendChar(' ');
    text.Append(row.name);
  }
  return text.View();
}

// Flag n is bit n.
constexpr const char *kServiceFlags[DmvTypeServerServices::kFlagCount] = {
    "db-read",      "db-write",           "db-replication",   "bound-clients",
    "brokering",    "forwarding",         "file-replication", "file-cacheing",
    "rmt-depot",    "rmt-auth",           "rmt-change",       "rmt-journal",
    "local-opens",  "distributed-master", "zqzk-managed",     "journalcopy",
    "dvcs-local",   "cluster-id",         "zookeeper",        "qomb",
    "zindo-bridge", "distribution",
};

// A services value with its own name. Format prefers the name over a flag list, and Scan accepts
// the name as well as a list.
struct Service {
  const char *name;
  int64_t value;
};

// Format and Scan both walk this table in order and take the first equal entry, so a scanned name
// formats back to itself.
constexpr Service kServices[DmvTypeServerServices::kServiceCount] = {
    {"standard", 2307},
    {"replica", 2373},
    {"broker", 48},
    {"proxy", 160},
    {"forwarding-replica", 2533},
    {"build-server", 2381},
    {"ZQAUTH", 515},
    {"ZQCHANGE", 1027},
    {"edge-server", 6637},
    {"commit-server", 11523},
    {"depot-master", 27907},
    {"depot-standby", 51525},
    {"workspace-server", 23021},
    {"standby", 35141},
    {"forwarding-standby", 35301},
    {"workspace-router", 16432},
    {"local", 65539},
    {"cluster", 131072},
    {"zookeeper-server", 262144},
    {"qomb-server", 524288},
    {"zindo-bridge", 1048576},
    {"distribution-server", 2108675},
};

// The longest flag list (every flag) must fit the services-list buffer.
constexpr uint32_t LongestServiceList() {
  // With every flag bit set, Format writes each name, a comma between neighbours and one NUL,
  // which is exactly this sum. The assert below therefore bounds every list Format can write.
  uint32_t n = 0;
  for (const char *flag : kServiceFlags) {
    while (*flag++) ++n;
    ++n;  // its comma, or the final NUL
  }
  return n;
}
static_assert(LongestServiceList() <= DmvRing::kServicesSize);

// A domain letter's names: its domain form, spec name and spec title.
struct DomainLetter {
  char letter;
  const char *domain;
  const char *name;
  const char *title;
};

// Upper-case C, L and S are unloaded forms of c, l and s. Their domain text differs, but name and
// title match, and SpecTypeMatches folds them together.
constexpr DomainLetter kDomainLetters[] = {
    {'C', "unloaded client", "client", "Client"},
    {'L', "unloaded label", "label", "Label"},
    {'S', "unloaded stream", "stream", "Stream"},
    {'b', "branch", "branch", "Branch"},
    {'c', "client", "client", "Client"},
    {'d', "depot", "depot", "Depot"},
    {'h', "hotfiles", "hotfiles", "Hotfiles"},
    {'l', "label", "label", "Label"},
    {'s', "stream", "stream", "Stream"},
    {'t', "typemap", "typemap", "Typemap"},
};

// A letter not in the table gives null, which every caller here turns into the empty text.
const DomainLetter *FindLetter(char letter) {
  for (const DomainLetter &row : kDomainLetters) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

// Old protection levels 1 to 7 and their permission sets.
constexpr uint32_t kOldLevelPerms[] = {0, 7, 31, 255, 1, 39, 15, 3};

// Numbers read as the C library's atol reads them, within the text's length
// and clamped to the 32-bit range.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Stops at the text's length, so no NUL is needed. Each digit clamps v to limit, so a long digit
// run cannot overflow; limit is one larger for negatives so that -2147483648 survives. For
// example, "  -99999999999" gives -2147483648, "+12x" gives 12, and text without digits gives 0.
int32_t ParseAtol32(const StrPtr &text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  const unsigned char *end = p + text.Length();
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > limit) v = limit;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes exactly 2 * n hexadecimal digits into out; false (out untouched)
// for any other text.
bool DecodeHexExact(const StrPtr &text, char *out, uint32_t n) {
  // Every digit is validated before the writing pass, so that pass cannot stop part way: "0aF3"
  // with n = 2 gives the bytes 0x0A and 0xF3.
  if (text.Length() != 2 * n) return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  for (uint32_t i = 0; i < 2 * n; ++i) {
    if (HexValue(p[i]) < 0) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    out[i] =
        static_cast<char>(HexValue(p[2 * i]) << 4 | HexValue(p[2 * i + 1]));
  }
  return true;
}

// An all-zero value counts as unset; IsSet of both digest types rests on this.
bool AnyByteSet(const char *bytes, int n) {
  for (int i = 0; i < n; ++i) {
    if (bytes[i]) return true;
  }
  return false;
}

// Stores text into *name and checks it under the identifier rules; the
// validator may rewrite blanks in the stored copy.
void StoreAndValidate(StrBuf *name, const StrPtr &text, int flags, Error *e) {
  // The text is stored before validation, so *name holds it even when Validate adds an error.
  name->AssignStr(text);
  IdentifierValidator(*name).Validate(flags, e);
}

}  // namespace

// ---------------------------------------------------------------------------
// Formats

const StrPtr &DmvTypeInt::Format(const int32_t *value) {
  return FormatNumber(*value);
}
const StrPtr &DmvTypeInt8::Format(const uint8_t *value) {
  return FormatNumber(*value);
}
const StrPtr &DmvTypeInt64::Format(const int64_t *value) {
  return FormatNumber64(*value);
}

const StrPtr &DmvType2FAState::Format(const int32_t *value) {
  return FormatWordList(k2FAStateRows, *value);
}
const StrPtr &DmvTypeAction::Format(const uint8_t *value) {
  return FormatCode(kAction, *value);
}
const StrPtr &DmvTypeDepotType::Format(const int32_t *value) {
  return FormatCode(kDepotType, *value);
}
const StrPtr &DmvTypeDomainType::Format(const uint8_t *value) {
  // The stored byte is the letter itself; an unknown letter gives the empty text, not a fallback
  // word.
  const DomainLetter *row = FindLetter(static_cast<char>(*value));
  return RingText(row ? row->domain : "");
}
const StrPtr &DmvTypeIntegHow::Format(const uint8_t *value) {
  return FormatCode(kIntegHow, *value);
}
const StrPtr &DmvTypeJobStat::Format(const uint8_t *value) {
  return FormatCode(kJobStat, *value);
}
const StrPtr &DmvTypeLdapBind::Format(const int32_t *value) {
  return FormatCode(kLdapBind, *value);
}
const StrPtr &DmvTypeLdapEncrypt::Format(const int32_t *value) {
  return FormatCode(kLdapEncrypt, *value);
}
const StrPtr &DmvTypeLdapOpts::Format(const int32_t *value) {
  return FormatWordList(kLdapOptsRows, *value);
}
const StrPtr &DmvTypeLdapScope::Format(const int32_t *value) {
  return FormatCode(kLdapScope, *value);
}
const StrPtr &DmvTypeMapFlag::Format(const int32_t *value) {
  return FormatCode(kMapFlag, *value);
}
const StrPtr &DmvTypeObjectType::Format(const int32_t *value) {
  return FormatCode(kObjectType, *value);
}
const StrPtr &DmvTypeRefAction::Format(const int32_t *value) {
  return FormatCode(kRefAction, *value);
}
const StrPtr &DmvTypeRefType::Format(const int32_t *value) {
  return FormatCode(kRefType, *value);
}
const StrPtr &DmvTypeReviewer::Format(const uint8_t *value) {
  return FormatCode(kReviewer, *value);
}
const StrPtr &DmvTypeServerType::Format(const int32_t *value) {
  return FormatCode(kServerType, *value);
}
const StrPtr &DmvTypeStashType::Format(const uint8_t *value) {
  return FormatCode(kStashType, *value);
}
const StrPtr &DmvTypeStreamPathType::Format(const int32_t *value) {
  return FormatCode(kStreamPathType, *value);
}
const StrPtr &DmvTypeStreamType::Format(const int32_t *value) {
  return FormatCode(kStreamType, *value);
}
const StrPtr &DmvTypeSvrViewType::Format(const int32_t *value) {
  return FormatCode(kSvrViewType, *value);
}
const StrPtr &DmvTypeTrigger::Format(const int32_t *value) {
  return FormatCode(kTrigger, *value);
}
const StrPtr &DmvTypeUserLevel::Format(const int32_t *value) {
  return FormatCode(kUserLevel, *value);
}

const StrPtr &DmvTypeChange::Format(const int64_t *value) {
  // 0 and the two constants get words. Every other value, negatives included, prints as its
  // decimal number.
  switch (*value) {
    case 0:
      return RingText("default");
    case kNow:
      return RingText("now");
    case kUnset:
      return RingText("unset");
    default:
      return FormatNumber64(*value);
  }
}

const StrPtr &DmvTypeMaxResult::Format(const int32_t *value) {
  // -1 is "unlimited"; 0 and every other negative value are "unset".
  if (*value > 0) return FormatNumber(*value);
  return RingText(*value == -1 ? "unlimited" : "unset");
}

const StrPtr &DmvTypeRev::Format(const int32_t *value) {
  // Other values get a "#" prefix, so 7 gives "#7" and -5 gives "#-5".
  if (*value == -1) return RingText("#unset");
  if (*value == 0) return RingText("#none");
  DmvComposer text;
  text.AppendChar('#');
  text.AppendInt64(*value);
  return text.View();
}

const StrPtr &DmvTypeRunState::Format(const int32_t *value) {
  // Codes 2 and 5 share "P"; 1 and every code outside 0 to 5 fall to "T".
  switch (*value) {
    case 0:
      return RingText("R");
    case 2:
    case 5:
      return RingText("P");
    case 3:
      return RingText("F");
    case 4:
      return RingText("B");
    default:
      return RingText("T");
  }
}

const StrPtr &DmvTypeStatus::Format(const uint8_t *value) {
  // Below 127 only the low bit counts, so 3 is "submitted" and 126 is "pending".
  if (*value >= 127) return RingText("invalid");
  return RingText(*value & 1 ? "submitted" : "pending");
}

const StrPtr &DmvTypeDate::Format(const int64_t *value) {
  // FormatSeconds writes straight into the composer's slot, which this assert keeps large enough.
  // Commit then records the length that write bypassed, before View reads it.
  static_assert(Timestamp::kFormatSize <= DmvRing::kComposedSize);
  DmvComposer text;
  Timestamp::FormatSeconds(*value, text.Slot());
  text.Commit(static_cast<uint32_t>(std::strlen(text.Slot())));
  return text.View();
}

const StrPtr &DmvTypeUserAuth::Format(const int32_t *value) {
  DmvComposer text;
  // At most one method word is written, from the first row whose low four bits match, then "+" and
  // each set flag. 0x11 gives "ldap+2fa"; method 2 has no word, so 0x12 gives just "+2fa" and 2
  // the empty text.
  for (const BitRow &row : kUserAuthMethods) {
    if ((*value & row.mask) == row.value) {
      text.Append(row.name);
      break;
    }
  }
  for (const BitRow &row : kUserAuthFlags) {
    if ((*value & row.mask) != row.value) continue;
    text.AppendChar('+');
    text.Append(row.name);
  }
  return text.View();
}

const StrPtr &DmvTypePerm::Format(const int32_t *value) {
  // Compared with the whole value, ignoring the rows' masks: 0x1F gives "write", while a value
  // matching no row, such as 0x5, gives "none" like 0 does.
  for (const BitRow &row : kPermRows) {
    if (*value == row.value) return RingText(row.name);
  }
  return RingText("none");
}

const StrPtr &DmvTypeServerServices::Format(const int64_t *value) {
  // A named value wins over its bits, so 2307 gives "standard". Any other value lists its set bits
  // below kFlagCount in bit order: 3 gives "db-read,db-write", and 0 gives the empty text.
  for (const Service &service : kServices) {
    if (*value == service.value) return RingText(service.name);
  }
  // The thread's single services buffer: the next flag list formatted on this thread replaces this
  // one, even while its view is held.
  char *list = DmvRing::ServicesBuffer();
  uint32_t length = 0;
  for (int bit = 0; bit < kFlagCount; ++bit) {
    if (!(*value & (int64_t{1} << bit))) continue;
    if (length) list[length++] = ',';
    const uint32_t n = static_cast<uint32_t>(std::strlen(kServiceFlags[bit]));
    std::memcpy(list + length, kServiceFlags[bit], n);
    length += n;
  }
  list[length] = 0;
  return DmvRing::View(list, length);
}

// ---------------------------------------------------------------------------
// Other value operations

int64_t DmvTypeServerServices::ValueOf(int n) {
  // An index out of range gives 0, the value with no flags set.
  return n >= 0 && n < kServiceCount ? kServices[n].value : 0;
}

bool DmvTypeServerServices::Upgrade2025(int64_t *value) {
  // Only these two exact values change, by clearing bit 0x200: 12035 becomes 11523 and 28419
  // becomes 27907, both named values in kServices. The return tells the caller whether a rewrite
  // happened.
  if (*value != 12035 && *value != 28419) return false;
  *value &= ~int64_t{0x200};
  return true;
}

// Digests print in upper case and SHA1 ids in lower case; both replace *out entirely.
void DmvTypeDigest::FormatHex(const char *digest, StrBuf *out) {
  out->Clear();
  HexEncodeUpper(digest, kSize, out);
}

bool DmvTypeDigest::IsSet(const char *digest) {
  return AnyByteSet(digest, kSize);
}

void DmvTypeSHA1::FormatHex(const char *id, StrBuf *out) {
  out->Clear();
  HexEncodeLower(id, kSize, out);
}

bool DmvTypeSHA1::IsSet(const char *id) { return AnyByteSet(id, kSize); }

// Trailing zero bytes are read as padding of an abbreviated id, and the result is its length in
// hex digits. An id whose last non-zero byte is at index 3 gives 8; an id with a non-zero byte
// past index 14, with only byte 0 set, or all zero gives 0.
int DmvTypeSHA1::AbbrevLength(const char *id) {
  int last = kSize - 1;
  while (last >= 0 && !id[last]) --last;
  if (last > 14 || last <= 0) return 0;
  return 2 * last + 2;
}

// n counts hex digits, so odd n rounds down: 7 compares 3 bytes. A non-positive n, or one past the
// id's size, compares the whole id.
int DmvTypeSHA1::PrefixDiffers(const char *a, const char *b, int n) {
  int bytes = n / 2;
  if (bytes <= 0 || bytes > kSize) bytes = kSize;
  return std::memcmp(a, b, static_cast<size_t>(bytes)) != 0 ? 1 : 0;
}

const StrPtr &FormatHexPrefix(const char *bytes, int n) {
  // Whole bytes only, clamped so that two digits per byte fit the composer: n = 5 prints 2 bytes
  // as 4 lower-case digits, and a negative n prints nothing.
  constexpr int kMaxBytes = (DmvRing::kComposedSize - 1) / 2;
  int count = n / 2;
  if (count < 0) count = 0;
  if (count > kMaxBytes) count = kMaxBytes;
  static constexpr char kDigits[] = "0123456789abcdef";
  DmvComposer text;
  for (int i = 0; i < count; ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    text.AppendChar(kDigits[b >> 4]);
    text.AppendChar(kDigits[b & 0xF]);
  }
  return text.View();
}

const StrPtr &DmvTypeRepoName::FormatBare(const StrPtr &name) {
  uint32_t length = name.Length();
  // One trailing ".git" is dropped: "//a/b.git" gives "//a/b", while "//a/b" is kept whole.
  if (name.EndsWith(".git", 4)) length -= 4;
  return DmvRing::RepoName(name.Text(), length);
}

const StrPtr &SpecTypeName(char letter) {
  const DomainLetter *row = FindLetter(letter);
  return RingText(row ? row->name : "");
}

const StrPtr &SpecTypeTitle(char letter) {
  const DomainLetter *row = FindLetter(letter);
  return RingText(row ? row->title : "");
}

bool SpecTypeMatches(char a, char b) {
  auto loaded = [](char c) {
    // Folds the unloaded letters to their loaded forms, so 'C' matches 'c'; any other letter
    // matches only itself.
    return c == 'C' ? 'c' : c == 'L' ? 'l' : c == 'S' ? 's' : c;
  };
  return loaded(a) == loaded(b);
}

// Levels index the table directly, so level 0 gives 0 and level 3 gives 255; any level from 8 up
// gives 0.
void PermFromOldLevel(uint32_t *value) {
  *value = *value < std::size(kOldLevelPerms) ? kOldLevelPerms[*value] : 0;
}

void DmvTypeDate::SetNow(int64_t *value) {
  *value = Timestamp::CurrentSeconds();
}

// ---------------------------------------------------------------------------
// Scans

void DmvTypeLdapBind::Scan(int32_t *value, const StrPtr &text, Error *e) {
  // The type word becomes part of the refusal message; ScanCode fixes which code a duplicate word
  // gives and what a refusal leaves.
  ScanCode(kLdapBind, "bind method", value, text, e);
}
void DmvTypeLdapEncrypt::Scan(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kLdapEncrypt, "encryption type", value, text, e);
}
void DmvTypeLdapScope::Scan(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kLdapScope, "search scope", value, text, e);
}
void DmvTypeRefAction::Scan(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kRefAction, "reference action", value, text, e);
}
void DmvTypeRefType::Scan(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kRefType, "reference type", value, text, e);
}
void DmvTypeStreamPathType::Scan(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kStreamPathType, "stream path", value, text, e);
}
void DmvTypeStreamType::Scan(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kStreamType, "stream type", value, text, e);
}
void ScanParentView(int32_t *value, const StrPtr &text, Error *e) {
  ScanCode(kParentView, "stream parent view type", value, text, e);
}

void DmvTypeServerServices::Scan(int64_t *value, const StrPtr &text, Error *e) {
  // A whole service name is tried first, so "standard" gives its named value instead of being read
  // as a flag list.
  for (const Service &service : kServices) {
    if (text.SameBytes(StrPtr(service.name))) {
      *value = service.value;
      return;
    }
  }
  *value = 0;
  const char *p = text.Text();
  const char *end = text.End();
  // Empty text names no flag; it is refused and leaves *value 0.
  if (p == end) {
    AddInvalid("server services", text, e);
    return;
  }
  // One trailing "," ends the list; an empty word anywhere else is refused.
  while (p < end) {
    // Each word runs to the next comma. "db-read,db-write," sets bits 0 and 1 and stops at the
    // last comma, while ",db-read" and "db-read,,db-write" meet an empty word.
    const char *comma = static_cast<const char *>(
        std::memchr(p, ',', static_cast<size_t>(end - p)));
    const char *word_end = comma ? comma : end;
    const StrPtr word(p, static_cast<uint32_t>(word_end - p));
    int bit = -1;
    // An empty word skips the search and keeps bit -1, so it fails like an unknown word.
    for (int i = 0; i < kFlagCount && !word.IsEmpty(); ++i) {
      if (word.SameBytes(StrPtr(kServiceFlags[i]))) {
        bit = i;
        break;
      }
    }
    // A refusal returns with *value holding the bits of the words before the bad one.
    if (bit < 0) {
      AddInvalid("server services", text, e);
      return;
    }
    *value |= int64_t{1} << bit;
    p = comma ? comma + 1 : end;
  }
}

void DmvTypeChange::Scan(int64_t *value, const StrPtr &text, Error *e) {
  // "default" gives 0 with no message, while "0" itself is refused below.
  if (text.SameBytes(StrPtr("default"))) {
    *value = 0;
    return;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  const uint32_t n = text.Length();
  // Only ASCII digits pass, with no blank, sign or empty text; a refused text leaves *value as it
  // was.
  bool digits = n > 0;
  for (uint32_t i = 0; i < n && digits; ++i)
    digits = p[i] >= '0' && p[i] <= '9';
  if (!digits) {
    e->AddMessage(MsgDmv::kInvalidChange).AddArg(text);
    return;
  }
  int64_t v = 0;
  // The allow64 tunable chooses exact 64-bit reading over ParseAtol32, which clamps: "99999999999"
  // becomes 2147483647 without a message.
  if (TunableTable::Value(kTunSysTypesAllow64)) {
    // A number past 2^63-1 would wrap to an unrelated change: refused.
    constexpr int64_t kMax = 9223372036854775807LL;
    for (uint32_t i = 0; i < n; ++i) {
      const int d = p[i] - '0';
      // v * 10 + d exceeds kMax exactly when v exceeds (kMax - d) / 10 in integer division, so the
      // test runs before the multiplication could overflow.
      if (v > (kMax - d) / 10) {
        e->AddMessage(MsgDmv::kInvalidChange).AddArg(text);
        return;
      }
      v = v * 10 + d;
    }
  } else {
    v = ParseAtol32(text);
  }
  *value = v;
  // The value is stored before this check, so "0" or "000" leave 0 in *value alongside the
  // message.
  if (v <= 0) e->AddMessage(MsgDmv::kInvalidChange).AddArg(text);
}

void DmvTypeDate::Scan(int64_t *value, const StrPtr &text, Error *e) {
  // The date parser reads a C string: a NUL inside the text would hide what
  // follows it.
  if (std::memchr(text.Text(), 0, text.Length())) {
    e->AddMessage(MsgDate::kInvalidDate).AddArg(text);
    return;
  }
  // The copy supplies the NUL the parser needs; text may have none after its length.
  const StrBuf copy(text);
  Timestamp date;
  // *value takes date.Seconds() whether or not Parse added a message, so callers check e.
  date.Parse(copy.Text(), e);
  *value = date.Seconds();
}

void DmvTypeDigest::Scan(char *digest, const StrPtr &text, Error *e) {
  // Exactly 2 * kSize digits of either case; on refusal the digest keeps its old bytes.
  if (!DecodeHexExact(text, digest, kSize)) {
    e->AddMessage(MsgDmv::kInvalidDigest).AddArg(text);
  }
}

void DmvTypeSHA1::Scan(char *id, const StrPtr &text, Error *e) {
  if (!DecodeHexExact(text, id, kSize)) {
    e->AddMessage(MsgDmv::kInvalidDigest).AddArg(text);
  }
}

void DmvTypeLdapPort::Scan(int32_t *value, const StrPtr &text, Error *e) {
  *value = ParseAtol32(text);
  // The number is stored even out of range: "70000" leaves 70000 with a message, and text without
  // digits leaves 0 with one.
  if (*value < 1 || *value > 65535) e->AddMessage(MsgDmv::kPortRange);
}

void DmvTypeRepoName::Scan(StrBuf *name, const StrPtr &text, Error *e) {
  StrBuf copy(text);
  // The suffix is added before any check, so "//a/b" is checked and stored as "//a/b.git".
  if (!copy.EndsWith(".git", 4)) copy.AppendText(".git");
  if (!copy.StartsWith("//", 2)) {
    e->AddMessage(MsgDmv::kRepoName).AddArg(text);
    return;
  }
  for (uint32_t i = 0; i < copy.Length(); ++i) {
    const char c = copy[i];
    // Each of these four characters is refused anywhere in the name, with two messages.
    if (c == '#' || c == '%' || c == '*' || c == '@') {
      e->AddMessage(MsgIdentifier::kRevisionChars).AddArg(text);
      e->AddMessage(MsgDmv::kRepoName).AddArg(text);
      return;
    }
  }
  // At least three slashes means a depot and one further part: "//a/b.git" passes, "//a.git" does
  // not. A ".git" part inside the path, as in "//a/.git" or "//a/b.git/c", is refused too.
  uint32_t slashes = 0;
  for (uint32_t i = 0; i < copy.Length(); ++i) slashes += copy[i] == '/';
  const StrPtr whole(copy);
  auto contains = [&whole](const char *needle) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(needle));
    for (uint32_t i = 0; i + n <= whole.Length(); ++i) {
      if (std::memcmp(whole.Text() + i, needle, n) == 0) return true;
    }
    return false;
  };
  if (slashes < 3 || contains(".git/") || contains("/.git")) {
    e->AddMessage(MsgDmv::kRepoName).AddArg(text);
    return;
  }
  // Stored with its ".git" suffix and validated under the path rules.
  StoreAndValidate(name, copy, IdentifierValidator::kPaths, e);
}

void DmvTypeServerID::Scan(StrBuf *id, const StrPtr &text, Error *e) {
  StoreAndValidate(id, text, 0x309, e);
}

void ScanFileName(StrBuf *name, const StrPtr &text, Error *e) {
  // Wildcards are checked before anything is stored, so a refused name leaves *name unchanged.
  for (uint32_t i = 0; i < text.Length(); ++i) {
    const char c = text[i];
    if (c == '@' || c == '#' || c == '%' || c == '*') {
      e->AddMessage(MsgDmv::kAddWildcards);
      e->AddMessage(MsgDmv::kFileWildcards).AddArg(text);
      return;
    }
  }
  StoreAndValidate(name, text, IdentifierValidator::kLengthOnly, e);
}

void ScanUserName(StrBuf *name, const StrPtr &text, Error *e) {
  // kTunDmUserNumeric chooses between two validator flag sets for user names.
  const int flags = TunableTable::Value(kTunDmUserNumeric) ? 0x80D : 0xD;
  StoreAndValidate(name, text, flags, e);
}

void ScanStreamAtChange(StrBuf *stream, int64_t *change, const StrPtr &text,
                        Error *e) {
  // Only the text before the first '@' is the stream; everything after it is the change.
  const char *at =
      static_cast<const char *>(std::memchr(text.Text(), '@', text.Length()));
  const StrPtr part(text.Text(), at ? static_cast<uint32_t>(at - text.Text())
                                    : text.Length());
  // The stream needs "//" and a depot name that does not begin with '/', so "///x" is refused.
  if (!part.StartsWith("//", 2) || (part.Length() > 2 && part[2] == '/')) {
    e->AddMessage(MsgDmv::kStreamStart).AddArg(part);
    return;
  }
  // A further "/" with at least one character after it.
  const char *slash = static_cast<const char *>(
      std::memchr(part.Text() + 2, '/', part.Length() - 2));
  // "//s/main" passes; "//s" and "//s/" do not.
  if (!slash || slash + 1 >= part.End()) {
    e->AddMessage(MsgDmv::kStreamFormat).AddArg(part);
    return;
  }
  // Refusals above return before this, leaving both outputs untouched. From here *change is 0, so
  // text without '@' gives change 0.
  StoreAndValidate(stream, part, 0x615, e);
  *change = 0;
  // The change is read only when the stream passed validation: "//s/main@12" gives 12,
  // "//s/main@default" gives 0, and "//s/main@" is refused as empty.
  if (!e->Failed() && at) {
    DmvTypeChange::Scan(
        change, StrPtr(at + 1, static_cast<uint32_t>(text.End() - at - 1)), e);
  }
}
