/*
 * Tests the dmv value formatters and scanners: code tables that turn stored integers into words,
 * scanners that turn text back into values, hex digests and object ids, name checks for repos,
 * streams, files, users and servers, dates, and the rings that hold formatted text. Each formatter
 * returns a reference to a StrPtr view held in a ring of slots, so the result is copied with Str
 * before later formats can reuse its slot; the ring tests pin the slot counts. Scanners write
 * through an output pointer and report refusal in an Error. Many rows start the output at a marker
 * value to show whether a refused text wrote, kept or reset it. Tests that change process-wide
 * tunables use the DmvValues fixture.
 */
#include "db/dmvvalues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/dmvtype.h"
#include "db/msgdmv.h"
#include "foundation/error.h"
#include "foundation/msgdate.h"
#include "foundation/msgidentifier.h"
#include "foundation/strbuf.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace dmvvalues_test {

using testkit::Str;

using testkit::Text;

// A text in a heap block of exactly its size with no NUL after it, so that
// the sanitizer build catches a scanner that reads past the length.
class Exact {
 public:
  // Copies the text into a block of exactly its length. An empty text gets a one-byte block and no
  // copy, and ptr() still reports length zero.
  explicit Exact(const std::string &text)
      : size_(static_cast<uint32_t>(text.size())),
        data_(new char[text.size() ? text.size() : 1]) {
    if (size_) std::memcpy(data_.get(), text.data(), size_);
  }
  // The view borrows data_, so it is valid only while this Exact lives. Calls written as
  // Exact(...).ptr() keep the temporary alive until the end of the full expression, which covers
  // the scan.
  StrPtr ptr() const { return StrPtr(data_.get(), size_); }

 private:
  uint32_t size_;
  std::unique_ptr<char[]> data_;
};

// Tunables are process-wide: each test puts them back.
class DmvValues : public ::testing::Test {
 protected:
  // Applies one "name=value" tunable line to process-wide state, so only fixture tests call it.
  void Set(const char *setting) { TunableTable::SetFromText(StrPtr(setting)); }

  // A fixture member, so it is built before and destroyed after each TEST_F body that calls Set.
  TunableSnapshot tunables_;
};

// Takes the value by copy so the formatter gets the address of a local. Str copies the view out at
// once, before a later format can reuse the ring slot the view points into.
template <typename T, typename F>
std::string Fmt(F format, T value) {
  return Str(format(&value));
}

// --- Code tables ---

TEST(DmvValuesFormat, CodeTablesAndTheirFallbacks) {
  // One row per lookup: an adapter around a formatter, the stored code, and the expected word.
  struct Case {
    std::function<std::string(int)> format;
    int code;
    const char *expected;
  };
  // Wraps a formatter over int32_t in the common std::function<std::string(int)> shape so that
  // both widths fit one table.
  auto i32 = [](const StrPtr &(*f)(const int32_t *)) {
    return [f](int c) { return Fmt<int32_t>(f, c); };
  };
  // Narrows with static_cast, so 255 reaches the formatter as 255, and DmvTypeInt8 prints it
  // unsigned.
  auto i8 = [](const StrPtr &(*f)(const uint8_t *)) {
    return [f](int c) { return Fmt<uint8_t>(f, static_cast<uint8_t>(c)); };
  };
  // Rows pin each table's ends and fallbacks. A code past a table gives "invalid" for most types,
  // but DomainType 'x' and MapFlag 0 give "", ObjectType -1 gives "blob", Status 126 gives
  // "pending", and StreamPathType gaps give "?". MaxResult prints positives as numbers and maps 0
  // and negatives other than -1 to "unset". Rev maps 0 and -1 to words but prints -2 as "#-2".
  const Case kCases[] = {
      {i8(DmvTypeAction::Format), 0, "add"},
      {i8(DmvTypeAction::Format), 7, "move/delete"},
      {i8(DmvTypeAction::Format), 9, "archive"},
      {i8(DmvTypeAction::Format), 10, "invalid"},
      {i8(DmvTypeAction::Format), 255, "invalid"},
      {i8(DmvTypeIntegHow::Format), 24, "moved from/undid"},
      {i8(DmvTypeIntegHow::Format), 29, "removed parent paths into child"},
      {i8(DmvTypeIntegHow::Format), 30, "invalid"},
      {i8(DmvTypeJobStat::Format), 2, "suspended"},
      {i8(DmvTypeReviewer::Format), 0, "review"},
      {i8(DmvTypeReviewer::Format), 1, "invalid"},
      {i8(DmvTypeStashType::Format), 1, "tangent"},
      {i8(DmvTypeStatus::Format), 0, "pending"},
      {i8(DmvTypeStatus::Format), 1, "submitted"},
      {i8(DmvTypeStatus::Format), 126, "pending"},
      {i8(DmvTypeStatus::Format), 127, "invalid"},
      {i8(DmvTypeDomainType::Format), 'c', "client"},
      {i8(DmvTypeDomainType::Format), 'L', "unloaded label"},
      {i8(DmvTypeDomainType::Format), 'x', ""},
      {i32(DmvTypeDepotType::Format), 9, "trait"},
      {i32(DmvTypeDepotType::Format), -1, "invalid"},
      {i32(DmvTypeLdapBind::Format), 2, "sasl"},
      {i32(DmvTypeLdapEncrypt::Format), 0, "none"},
      {i32(DmvTypeLdapScope::Format), 3, "invalid"},
      {i32(DmvTypeMapFlag::Format), 0, ""},
      {i32(DmvTypeMapFlag::Format), 5, "&"},
      {i32(DmvTypeMapFlag::Format), 6, "?"},
      {i32(DmvTypeObjectType::Format), 3, "NULL"},
      {i32(DmvTypeObjectType::Format), 7, "blob"},
      {i32(DmvTypeObjectType::Format), -1, "blob"},
      {i32(DmvTypeRefAction::Format), 3, "delete"},
      {i32(DmvTypeRefType::Format), 6, "changelist"},
      {i32(DmvTypeServerType::Format), 5, "connector"},
      {i32(DmvTypeStreamType::Format), 5, "task"},
      {i32(DmvTypeStreamType::Format), 7, "sparsedev"},
      {i32(DmvTypeStreamPathType::Format), 5, "Ignored"},
      {i32(DmvTypeStreamPathType::Format), 6, "?"},
      {i32(DmvTypeStreamPathType::Format), 7, "import+"},
      {i32(DmvTypeStreamPathType::Format), 16, "?"},
      {i32(DmvTypeStreamPathType::Format), 23, "writeimport+"},
      {i32(DmvTypeStreamPathType::Format), 24, "?"},
      {i32(DmvTypeSvrViewType::Format), 4, "updCachedRepo"},
      {i32(DmvTypeTrigger::Format), 0, "change-submit"},
      {i32(DmvTypeTrigger::Format), 30, "graph-push-reference-complete"},
      {i32(DmvTypeTrigger::Format), 47, "pressure-pause"},
      {i32(DmvTypeTrigger::Format), 48, "invalid"},
      {i32(DmvTypeUserLevel::Format), 2, "operator"},
      {i32(DmvTypeRunState::Format), 0, "R"},
      {i32(DmvTypeRunState::Format), 5, "P"},
      {i32(DmvTypeRunState::Format), 4, "B"},
      {i32(DmvTypeRunState::Format), 1, "T"},
      {i32(DmvTypeMaxResult::Format), 10, "10"},
      {i32(DmvTypeMaxResult::Format), -1, "unlimited"},
      {i32(DmvTypeMaxResult::Format), 0, "unset"},
      {i32(DmvTypeMaxResult::Format), -7, "unset"},
      {i32(DmvTypeRev::Format), 7, "#7"},
      {i32(DmvTypeRev::Format), -1, "#unset"},
      {i32(DmvTypeRev::Format), 0, "#none"},
      {i32(DmvTypeRev::Format), -2, "#-2"},
      {i32(DmvTypeInt::Format), -2147483647 - 1, "-2147483648"},
      {i8(DmvTypeInt8::Format), 255, "255"},
  };
  for (const Case &c : kCases) {
    // Traces the expected word; the code is streamed as well, because several rows share a word
    // such as "invalid".
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.format(c.code), c.expected) << "code " << c.code;
  }
}

TEST(DmvValuesFormat, WordListsAndPermissions) {
  struct Case {
    const StrPtr &(*format)(const int32_t *);
    int32_t value;
    const char *expected;
  };
  // DmvType2FAState and DmvTypeLdapOpts print word lists. LdapOpts names every option either way:
  // 5 sets downcase and realminusername, 0 negates all three. UserAuth 0x12 gives "+2fa" with no
  // method before it. Perm maps a mask to one level name, with 0, 0x3 and -1 all reading "none",
  // and one row showing a leading "=".
  const Case kCases[] = {
      {DmvType2FAState::Format, 0, "required"},
      {DmvType2FAState::Format, 0x300, "validated persistent"},
      {DmvType2FAState::Format, 0xA800, "required skipped token rejected"},
      {DmvTypeLdapOpts::Format, 5, "downcase nogetattrs realminusername"},
      {DmvTypeLdapOpts::Format, 0, "nodowncase nogetattrs norealminusername"},
      {DmvTypeUserAuth::Format, 0, "quillmar"},
      {DmvTypeUserAuth::Format, 0x11, "ldap+2fa"},
      {DmvTypeUserAuth::Format, 0x12, "+2fa"},
      {DmvTypePerm::Format, 0, "none"},
      {DmvTypePerm::Format, 0x3, "none"},
      {DmvTypePerm::Format, -1, "none"},
      {DmvTypePerm::Format, 0x1, "list"},
      {DmvTypePerm::Format, 0x100, "owner"},
      {DmvTypePerm::Format, 0x27, "review"},
      {DmvTypePerm::Format, 0xFF, "super"},
      {DmvTypePerm::Format, 0x1F0000, "writestreamspec"},
      {DmvTypePerm::Format, 0x80000, "=openstreamspec"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(Fmt(c.format, c.value), c.expected);
  }
}

TEST(DmvValuesFormat, SpecLettersAndOldLevels) {
  // An unknown letter such as 'q' gives "", not an error.
  EXPECT_EQ(Str(SpecTypeName('C')), "client");
  EXPECT_EQ(Str(SpecTypeName('h')), "hotfiles");
  EXPECT_EQ(Str(SpecTypeName('q')), "");
  EXPECT_EQ(Str(SpecTypeTitle('s')), "Stream");
  EXPECT_EQ(Str(SpecTypeTitle('t')), "Typemap");
  // 's' and 'l' match either case, but 'D' does not match 'd'.
  EXPECT_TRUE(SpecTypeMatches('S', 's'));
  EXPECT_TRUE(SpecTypeMatches('l', 'L'));
  EXPECT_TRUE(SpecTypeMatches('d', 'd'));
  EXPECT_FALSE(SpecTypeMatches('D', 'd'));
  EXPECT_FALSE(SpecTypeMatches('c', 'b'));

  // Pairs of an old level and its expected mask: levels 1 to 7 each map to a mask, while 0, 8 and
  // 0xFFFFFFFF map to 0. PermFromOldLevel converts in place through the pointer.
  const uint32_t kLevels[][2] = {{1, 7},  {2, 31},        {3, 255}, {4, 1},
                                 {5, 39}, {6, 15},        {7, 3},   {0, 0},
                                 {8, 0},  {0xFFFFFFFF, 0}};
  for (const auto &level : kLevels) {
    uint32_t v = level[0];
    PermFromOldLevel(&v);
    EXPECT_EQ(v, level[1]) << "level " << level[0];
  }
}

// --- Change numbers ---

TEST(DmvValuesFormat, ChangeSpecialValues) {
  using F = const StrPtr &(*)(const int64_t *);
  F f = DmvTypeChange::Format;
  // 0 prints "default", the two named constants print words, and other values print as plain
  // decimal, up to values near INT64_MAX.
  EXPECT_EQ(Fmt<int64_t>(f, 0), "default");
  EXPECT_EQ(Fmt<int64_t>(f, DmvTypeChange::kNow), "now");
  EXPECT_EQ(Fmt<int64_t>(f, DmvTypeChange::kUnset), "unset");
  EXPECT_EQ(Fmt<int64_t>(f, 12345), "12345");
  EXPECT_EQ(Fmt<int64_t>(f, 9223372036854775805LL), "9223372036854775805");
}

// Each row pairs a text with the allow64 tunable. With allow64=0, 3000000000 is clamped to
// 2147483647 and accepted. With allow64=1 the full int64 range is read, and INT64_MAX plus one is
// refused unread.
TEST_F(DmvValues, ChangeScan) {
  struct Case {
    const char *text;
    bool allow64;
    int64_t expected;  // the value after the scan (it starts at -99)
    bool refused;
  };
  // Only plain digits or the exact word "default" are read. Signs, blanks, trailing letters, an
  // empty text and a capitalized "Default" are refused without writing.
  const Case kCases[] = {
      {"default", false, 0, false},
      {"1", false, 1, false},
      {"00042", false, 42, false},
      {"2147483647", false, 2147483647, false},
      {"3000000000", false, 2147483647, false},
      {"3000000000", true, 3000000000LL, false},
      {"9223372036854775807", true, 9223372036854775807LL, false},
      // A number that was read stays stored though refused.
      {"0", false, 0, true},
      {"0", true, 0, true},
      // Refused unread.
      {"9223372036854775808", true, -99, true},
      {"99999999999999999999", true, -99, true},
      {"12a", false, -99, true},
      {"-5", false, -99, true},
      {"+5", false, -99, true},
      {" 5", false, -99, true},
      {"", false, -99, true},
      {"Default", false, -99, true},
      {"\xB5", false, -99, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // Set on every row because rows switch allow64 back and forth.
    Set(c.allow64 ? "sys.types.allow64=1" : "sys.types.allow64=0");
    // -99 marks "not written"; a refused row that still holds -99 shows the scanner left v alone.
    int64_t v = -99;
    Error e;
    Exact text(c.text);
    DmvTypeChange::Scan(&v, text.ptr(), &e);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(e.Failed(), c.refused);
    if (c.refused) {
      // The message quotes the raw text, even when it is empty or a single non-ASCII byte.
      EXPECT_EQ(Text(e),
                std::string("Invalid changelist number '") + c.text + "'.");
    }
  }
}

// --- Services ---

TEST(DmvValuesServices, NamedServicesAreTheirFlags) {
  struct Case {
    const char *service;
    const char *flags;
  };
  // Rows run in service-code order, because row n is checked against ValueOf(n).
  const Case kCases[] = {
      {"standard", "db-read,db-write,rmt-depot,rmt-journal"},
      {"replica",
       "db-read,db-replication,file-replication,rmt-depot,"
       "rmt-journal"},
      {"broker", "brokering,forwarding"},
      {"proxy", "forwarding,file-cacheing"},
      {"forwarding-replica",
       "db-read,db-replication,forwarding,"
       "file-replication,file-cacheing,rmt-depot,"
       "rmt-journal"},
      {"build-server",
       "db-read,db-replication,bound-clients,file-replication,"
       "rmt-depot,rmt-journal"},
      {"ZQAUTH", "db-read,db-write,rmt-auth"},
      {"ZQCHANGE", "db-read,db-write,rmt-change"},
      {"edge-server",
       "db-read,db-replication,bound-clients,forwarding,"
       "file-replication,file-cacheing,rmt-depot,rmt-journal,"
       "local-opens"},
      {"commit-server",
       "db-read,db-write,rmt-depot,rmt-change,rmt-journal,"
       "distributed-master"},
      {"depot-master",
       "db-read,db-write,rmt-depot,rmt-change,rmt-journal,"
       "distributed-master,zqzk-managed"},
      {"depot-standby",
       "db-read,db-replication,file-replication,rmt-depot,"
       "rmt-journal,zqzk-managed,journalcopy"},
      {"workspace-server",
       "db-read,db-replication,bound-clients,forwarding,"
       "file-replication,file-cacheing,rmt-depot,"
       "rmt-journal,local-opens,zqzk-managed"},
      {"standby",
       "db-read,db-replication,file-replication,rmt-depot,"
       "rmt-journal,journalcopy"},
      {"forwarding-standby",
       "db-read,db-replication,forwarding,"
       "file-replication,file-cacheing,rmt-depot,"
       "rmt-journal,journalcopy"},
      {"workspace-router", "brokering,forwarding,zqzk-managed"},
      {"local", "db-read,db-write,dvcs-local"},
      {"cluster", "cluster-id"},
      {"zookeeper-server", "zookeeper"},
      {"qomb-server", "qomb"},
      {"zindo-bridge", "zindo-bridge"},
      {"distribution-server",
       "db-read,db-write,rmt-depot,rmt-change,"
       "rmt-journal,distributed-master,distribution"},
  };
  // Asserted first, so the loop below never indexes past kCases if kServiceCount changes.
  ASSERT_EQ(std::size(kCases), size_t{DmvTypeServerServices::kServiceCount});
  for (int n = 0; n < DmvTypeServerServices::kServiceCount; ++n) {
    const Case &c = kCases[n];
    SCOPED_TRACE(c.service);
    int64_t by_name = -1, by_flags = -1;
    Error e;
    // Both scans share one Error, so the single check below covers both.
    DmvTypeServerServices::Scan(&by_name, StrPtr(c.service), &e);
    DmvTypeServerServices::Scan(&by_flags, StrPtr(c.flags), &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // A service name and its spelled-out flag list must scan to the same mask. That mask must
    // equal ValueOf(n) and must format back to the name, not to the list.
    EXPECT_EQ(by_name, by_flags);
    EXPECT_EQ(DmvTypeServerServices::ValueOf(n), by_name);
    EXPECT_EQ(Str(DmvTypeServerServices::Format(&by_flags)), c.service);
  }
  // The standard set: db-read 1 + db-write 2 + rmt-depot 0x100 + rmt-journal 0x800 = 0x903.
  // Indexes outside 0 to 21 give 0.
  EXPECT_EQ(DmvTypeServerServices::ValueOf(0), 0x903);
  EXPECT_EQ(DmvTypeServerServices::ValueOf(-1), 0);
  EXPECT_EQ(DmvTypeServerServices::ValueOf(22), 0);
}

TEST(DmvValuesServices, FlagListsBothWays) {
  using F = const StrPtr &(*)(const int64_t *);
  F f = DmvTypeServerServices::Format;
  // A mask equal to a named set formats as the name; 2307 is 0x903, the standard set, and 0 prints
  // "".
  EXPECT_EQ(Fmt<int64_t>(f, 2307), "standard");
  EXPECT_EQ(Fmt<int64_t>(f, 0), "");
  // 2315 is 2307 plus bound-clients (8) and matches no name, so it prints as the flag list in bit
  // order.
  EXPECT_EQ(Fmt<int64_t>(f, 2315),
            "db-read,db-write,bound-clients,rmt-depot,rmt-journal");
  // Bits past the 22 flags show nothing.
  EXPECT_EQ(Fmt<int64_t>(f, int64_t{1} << 40), "");
  // Only the low 22 bits have words: bit 40 alone prints "", and bit 40 with bit 0 prints
  // "db-read".
  EXPECT_EQ(Fmt<int64_t>(f, (int64_t{1} << 40) | 1), "db-read");
  // The flag words in bit order from bit 0, so 0x3FFFFF sets all 22 of them.
  const std::string every =
      "db-read,db-write,db-replication,bound-clients,brokering,forwarding,"
      "file-replication,file-cacheing,rmt-depot,rmt-auth,rmt-change,"
      "rmt-journal,local-opens,distributed-master,zqzk-managed,journalcopy,"
      "dvcs-local,cluster-id,zookeeper,qomb,zindo-bridge,distribution";
  EXPECT_EQ(Fmt<int64_t>(f, 0x3FFFFF), every);
  // The longest list plus its terminator must fit one services ring slot.
  EXPECT_LE(every.size() + 1, size_t{DmvRing::kServicesSize});

  struct Case {
    const char *text;
    int64_t expected;
    bool refused;
  };
  // Flags may come in any order, and one trailing comma is allowed: "db-read,rmt-auth," gives 1 +
  // 512 = 513. An empty word in the middle or a second trailing comma refuses, and v keeps the
  // bits read before the bad word, so "db-read,,db-write" leaves 1. Words are case-sensitive. A
  // service name is taken only alone, so "standard," refuses with 0.
  const Case kCases[] = {
      {"db-read,rmt-auth,", 513, false},
      {"rmt-journal,db-read", 0x801, false},
      {every.c_str(), 0x3FFFFF, false},
      {"db-read,,db-write", 1, true},  // the bits before the bad word stay
      {"db-read,rmt-auth,,", 513, true},
      {"", 0, true},
      {",", 0, true},
      {"db-read,db-writes", 1, true},
      {"DB-READ", 0, true},
      {"Standard", 0, true},
      {"standard,", 0, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // Starts at -1 so that a written 0 differs from an untouched value; every row here writes,
    // even when refused.
    int64_t v = -1;
    Error e;
    Exact text(c.text);
    DmvTypeServerServices::Scan(&v, text.ptr(), &e);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(e.Failed(), c.refused);
    if (c.refused) {
      EXPECT_EQ(Text(e),
                std::string("Invalid server services '") + c.text + "'.");
    }
  }
}

TEST(DmvValuesServices, Upgrade2025DropsRemoteAuthFromTwoSets) {
  // 12035 is 0x2F03, the commit-server set plus rmt-auth (0x200), and becomes 0x2D03. 28419 is
  // 0x6F03, the depot-master set plus rmt-auth, and becomes 0x6D03. Commit-server without rmt-auth
  // (11523) and the ZQAUTH set (515) stay as they are, and the call returns false for them.
  const int64_t kCases[][3] = {
      // value, after, changed
      {12035, 0x2D03, 1},
      {28419, 0x6D03, 1},
      {11523, 11523, 0},
      {515, 515, 0},
  };
  for (const auto &c : kCases) {
    int64_t v = c[0];
    EXPECT_EQ(DmvTypeServerServices::Upgrade2025(&v), c[2] != 0);
    EXPECT_EQ(v, c[1]);
  }
}

// --- Word scanners ---

TEST(DmvValuesScan, WordScannersInBothDirections) {
  using Scanner = void (*)(int32_t *, const StrPtr &, Error *);
  // Each row holds a scanner, its formatter (null for ScanParentView), the type word used in
  // refusal messages, and its words indexed by code.
  struct Case {
    Scanner scan;
    const StrPtr &(*format)(const int32_t *);
    const char *type_word;
    std::vector<const char *> words;  // by code; null for a code without one
  };
  // Null entries mark codes with no scannable word: stream type 5 and the stream path gaps are
  // skipped by the loop.
  const Case kCases[] = {
      {DmvTypeLdapBind::Scan,
       DmvTypeLdapBind::Format,
       "bind method",
       {"simple", "search", "sasl"}},
      {DmvTypeLdapEncrypt::Scan,
       DmvTypeLdapEncrypt::Format,
       "encryption type",
       {"none", "ssl", "tls"}},
      {DmvTypeLdapScope::Scan,
       DmvTypeLdapScope::Format,
       "search scope",
       {"baseonly", "subtree", "children"}},
      {DmvTypeRefAction::Scan,
       DmvTypeRefAction::Format,
       "reference action",
       {"create", "update", "force", "delete"}},
      {DmvTypeRefType::Scan,
       DmvTypeRefType::Format,
       "reference type",
       {"branch", "remote", "tag", "head", "have", "ref", "changelist"}},
      {DmvTypeStreamType::Scan,
       DmvTypeStreamType::Format,
       "stream type",
       {"mainline", "release", "development", "virtual", "task", nullptr,
        "sparserel", "sparsedev"}},
      {DmvTypeStreamPathType::Scan,
       DmvTypeStreamPathType::Format,
       "stream path",
       {"share",   "isolate", "import",   "exclude",     "Remapped",
        "Ignored", nullptr,   "import+",  nullptr,       nullptr,
        nullptr,   nullptr,   nullptr,    nullptr,       nullptr,
        "import&", nullptr,   "readonly", "writeall",    nullptr,
        nullptr,   nullptr,   nullptr,    "writeimport+"}},
      {ScanParentView,
       nullptr,
       "stream parent view type",
       {"noinherit", "inherit"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type_word);
    // Each listed word must scan to its index and, where a formatter exists, format back to the
    // same word.
    for (size_t code = 0; code < c.words.size(); ++code) {
      if (!c.words[code]) continue;
      int32_t v = -1;
      Error e;
      Exact text(c.words[code]);
      c.scan(&v, text.ptr(), &e);
      EXPECT_FALSE(e.Failed()) << c.words[code];
      EXPECT_EQ(v, static_cast<int32_t>(code)) << c.words[code];
      if (c.format) {
        EXPECT_EQ(Fmt(c.format, v), c.words[code]);
      }
    }
    // Every scanner refuses these five texts, including a case variant and a trailing blank. Each
    // refusal writes 0 over the starting -1, and the message names the scanner's type word.
    for (const char *bad : {"", "?", "Simple", "tls ", "xyz"}) {
      int32_t v = -1;
      Error e;
      Exact text(bad);
      c.scan(&v, text.ptr(), &e);
      EXPECT_EQ(v, 0);
      EXPECT_EQ(Text(e),
                std::string("Invalid ") + c.type_word + " '" + bad + "'.");
    }
  }
  // A word listed twice scans to its first code.
  int32_t v = -1;
  // v and e are reused across both scans, so the one Failed check covers both.
  Error e;
  // "task" scans to 4, although code 5 also formats as "task" in the code-table test.
  DmvTypeStreamType::Scan(&v, StrPtr("task"), &e);
  EXPECT_EQ(v, 4);
  DmvTypeStreamPathType::Scan(&v, StrPtr("import&"), &e);
  EXPECT_EQ(v, 15);
  EXPECT_FALSE(e.Failed());
}

TEST(DmvValuesScan, LdapPort) {
  struct Case {
    const char *text;
    int32_t expected;
    bool refused;
  };
  // Unlike change numbers, a leading blank and trailing junk are tolerated (" 636x" gives 636). A
  // number read outside 1 to 65535 is still stored and then refused, an overflowing text stores
  // 2147483647, and a text with no digits stores 0.
  const Case kCases[] = {
      {"389", 389, false},     {"1", 1, false},
      {"65535", 65535, false}, {" 636x", 636, false},
      {"0", 0, true},          {"65536", 65536, true},
      {"-1", -1, true},        {"", 0, true},
      {"abc", 0, true},        {"99999999999", 2147483647, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // -5 shows that every row writes v.
    int32_t v = -5;
    Error e;
    Exact text(c.text);
    DmvTypeLdapPort::Scan(&v, text.ptr(), &e);
    EXPECT_EQ(v, c.expected);
    // The message is checked on every row; accepted ports leave it empty.
    EXPECT_EQ(Text(e),
              c.refused ? "Port numbers must be in the range 1 to 65535." : "");
  }
}

// --- Digests and object ids ---

TEST(DmvValuesDigest, ScanFormatAndChecks) {
  char digest[16];
  // The 0x11 fill would show through if the scan failed to write all 16 bytes.
  std::memset(digest, 0x11, sizeof digest);
  Error e;
  const std::string hex = "0123456789abcdefFEDCBA9876543210";
  // The scan takes mixed-case hex of exactly 32 digits. FormatHex then replaces the buffer's
  // earlier "stale" text and prints uppercase.
  DmvTypeDigest::Scan(digest, Exact(hex).ptr(), &e);
  ASSERT_FALSE(e.Failed());
  StrBuf out("stale");
  DmvTypeDigest::FormatHex(digest, &out);
  EXPECT_EQ(Str(out), "0123456789ABCDEFFEDCBA9876543210");
  EXPECT_TRUE(DmvTypeDigest::IsSet(digest));

  // Refused texts leave the digest as it was.
  for (const char *bad : {"", "0123456789ABCDEF0123456789ABCDE",
                          "0123456789ABCDEF0123456789ABCDEF0",
                          "0123456789ABCDEF0123456789ABCDEG"}) {
    Error refused;
    // Empty, one digit short, one digit long and a non-hex digit are each refused. Formatting
    // again after each one shows the 16 bytes are unchanged.
    DmvTypeDigest::Scan(digest, Exact(bad).ptr(), &refused);
    EXPECT_EQ(Text(refused),
              std::string("Invalid digest string '") + bad + "'.");
    DmvTypeDigest::FormatHex(digest, &out);
    EXPECT_EQ(Str(out), "0123456789ABCDEFFEDCBA9876543210");
  }
  char zero[16] = {};
  EXPECT_FALSE(DmvTypeDigest::IsSet(zero));
}

TEST(DmvValuesDigest, ObjectIds) {
  char id[20];
  Error e;
  const std::string hex = "0123456789ABCDEF0123456789abcdef01234567";
  // Object ids take 40 hex digits and, unlike digests, format lowercase.
  DmvTypeSHA1::Scan(id, Exact(hex).ptr(), &e);
  ASSERT_FALSE(e.Failed());
  StrBuf out;
  DmvTypeSHA1::FormatHex(id, &out);
  EXPECT_EQ(Str(out), "0123456789abcdef0123456789abcdef01234567");
  // A full id whose last byte is non-zero has abbreviation length 0.
  EXPECT_EQ(DmvTypeSHA1::AbbrevLength(id), 0);
  EXPECT_TRUE(DmvTypeSHA1::IsSet(id));
  // Prints whole bytes only: 8 digits give 4 bytes, 7 round down to 3 bytes ("012345"), 40 give
  // the full id and 0 gives "".
  EXPECT_EQ(Str(FormatHexPrefix(id, 8)), "01234567");
  EXPECT_EQ(Str(FormatHexPrefix(id, 7)), "012345");
  EXPECT_EQ(Str(FormatHexPrefix(id, 40)), Str(out));
  EXPECT_EQ(Str(FormatHexPrefix(id, 0)), "");
  // A prefix past its slot is cut at 39 bytes.
  char wide[64];
  // The buffer is wider than an id, so asking for 128 digits tests the cap of 39 bytes (78
  // digits).
  std::memset(wide, 0x5A, sizeof wide);
  std::string cut;
  for (int i = 0; i < 39; ++i) cut += "5a";
  EXPECT_EQ(Str(FormatHexPrefix(wide, 128)), cut);

  // One digit short, one long, a non-hex last digit, and empty; the formatted id below must still
  // match the earlier scan.
  for (const char *bad : {"0123456789abcdef0123456789abcdef0123456",
                          "0123456789abcdef0123456789abcdef012345678",
                          "0123456789abcdef0123456789abcdef0123456x", ""}) {
    Error refused;
    DmvTypeSHA1::Scan(id, Exact(bad).ptr(), &refused);
    EXPECT_EQ(Text(refused),
              std::string("Invalid digest string '") + bad + "'.");
  }
  DmvTypeSHA1::FormatHex(id, &out);
  EXPECT_EQ(Str(out), "0123456789abcdef0123456789abcdef01234567");

  struct Case {
    int last_set;  // the last non-zero byte, -1 for none
    int expected;
  };
  // Bytes 0 to last_set are non-zero and the rest are zero. When last_set is 1 to 14, the length
  // is twice the count of set bytes (3 gives 8, 14 gives 30). It is 0 when no byte is set, when
  // only byte 0 is set, or when byte 15 or later is set.
  const Case kCases[] = {{-1, 0},  {0, 0},  {1, 4}, {3, 8},
                         {14, 30}, {15, 0}, {19, 0}};
  for (const Case &c : kCases) {
    char abbrev[20] = {};
    for (int i = 0; i <= c.last_set; ++i) abbrev[i] = static_cast<char>(i + 1);
    EXPECT_EQ(DmvTypeSHA1::AbbrevLength(abbrev), c.expected) << c.last_set;
  }

  char a[20] = {}, b[20] = {};
  // a and b agree except at byte 3.
  a[0] = b[0] = 1;
  a[3] = 9;
  // Lengths count hex digits: 6 digits cover bytes 0 to 2, which agree, so the result is 0, while
  // 8 digits reach byte 3 and give 1. A length of 0 or one past the id (200) gives 1.
  EXPECT_EQ(DmvTypeSHA1::PrefixDiffers(a, b, 6), 0);
  EXPECT_EQ(DmvTypeSHA1::PrefixDiffers(a, b, 8), 1);
  EXPECT_EQ(DmvTypeSHA1::PrefixDiffers(a, b, 0), 1);
  EXPECT_EQ(DmvTypeSHA1::PrefixDiffers(a, b, 200), 1);
  a[3] = 0;
  a[19] = 1;
  // Now only byte 19 differs, so 38 digits (bytes 0 to 18) give 0, while a length of 0 still gives
  // 1.
  EXPECT_EQ(DmvTypeSHA1::PrefixDiffers(a, b, 38), 0);
  EXPECT_EQ(DmvTypeSHA1::PrefixDiffers(a, b, 0), 1);
}

// --- Names ---

TEST(DmvValuesNames, RepositoryNames) {
  struct Case {
    const char *text;
    const char *stored;  // null when refused
    const char *messages;
  };
  // Accepted names are stored with ".git" appended unless already present; refused names leave
  // "before" in place. A depot alone, a trailing slash, a missing or single leading slash, and
  // ".git" inside the path or as the whole last part are all refused. An '@' or a '*' adds a
  // second message line.
  const Case kCases[] = {
      {"//depot/repo/name", "//depot/repo/name.git", ""},
      {"//depot/repo/name.git", "//depot/repo/name.git", ""},
      {"//depot/a/b/c", "//depot/a/b/c.git", ""},
      {"//depot", nullptr,
       "Repo name '//depot' invalid. Specify name as //depot/repo/name."},
      {"//depot/", nullptr,
       "Repo name '//depot/' invalid. Specify name as //depot/repo/name."},
      {"x/a/b/c", nullptr,
       "Repo name 'x/a/b/c' invalid. Specify name as //depot/repo/name."},
      {"/a/b/c", nullptr,
       "Repo name '/a/b/c' invalid. Specify name as //depot/repo/name."},
      {"//depot/a/.git", nullptr,
       "Repo name '//depot/a/.git' invalid. Specify name as "
       "//depot/repo/name."},
      {"//depot/a.git/b", nullptr,
       "Repo name '//depot/a.git/b' invalid. Specify name as "
       "//depot/repo/name."},
      {"//depot/a/b@3", nullptr,
       "Repo name '//depot/a/b@3' invalid. Specify name as "
       "//depot/repo/name.\n"
       "Revision chars (@, #) not allowed in '//depot/a/b@3'."},
      {"//depot/a/b*", nullptr,
       "Repo name '//depot/a/b*' invalid. Specify name as "
       "//depot/repo/name.\n"
       "Revision chars (@, #) not allowed in '//depot/a/b*'."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    StrBuf name("before");
    Error e;
    DmvTypeRepoName::Scan(&name, Exact(c.text).ptr(), &e);
    EXPECT_EQ(Str(name), c.stored ? c.stored : "before");
    EXPECT_EQ(Text(e), c.messages);
  }
  // The path rules still apply to an accepted shape.
  StrBuf name;
  Error e;
  // The shape check passes here, but the ".." part is refused with kRelativePath.
  DmvTypeRepoName::Scan(&name, StrPtr("//depot/a/../b"), &e);
  EXPECT_TRUE(e.HasMessage(MsgIdentifier::kRelativePath));

  // Drops a trailing ".git", so ".git" alone gives "".
  EXPECT_EQ(Str(DmvTypeRepoName::FormatBare(StrPtr("//depot/r/n.git"))),
            "//depot/r/n");
  EXPECT_EQ(Str(DmvTypeRepoName::FormatBare(StrPtr("//depot/r/n"))),
            "//depot/r/n");
  EXPECT_EQ(Str(DmvTypeRepoName::FormatBare(StrPtr(".git"))), "");
  // A name past its slot is cut, never written beyond it.
  const std::string huge = "//depot/" + std::string(3000, 'x');
  // A 3008-byte name comes back as its first kRepoNameSize-1 bytes, leaving room for the
  // terminator.
  const StrPtr &bare = DmvTypeRepoName::FormatBare(Exact(huge).ptr());
  EXPECT_EQ(bare.Length(), DmvRing::kRepoNameSize - 1);
  EXPECT_EQ(Str(bare), huge.substr(0, DmvRing::kRepoNameSize - 1));
}

TEST_F(DmvValues, StreamAtChange) {
  struct Case {
    const char *text;
    const char *stream;  // what is stored ("before" when nothing)
    int64_t change;      // -9 when untouched
    const char *messages;
  };
  // The text is split at '@'. The stream part is checked and stored first, then the change is read
  // with the change-number messages. change ends at 0 with no '@', for "default", and also when
  // the change text is refused. A bad stream shape leaves both outputs untouched, and its message
  // quotes the stream part without "@5".
  const Case kCases[] = {
      {"//depot/main", "//depot/main", 0, ""},
      {"//depot/main@42", "//depot/main", 42, ""},
      {"//depot/main@default", "//depot/main", 0, ""},
      {"//depot/main@0", "//depot/main", 0, "Invalid changelist number '0'."},
      {"//depot/main@x", "//depot/main", 0, "Invalid changelist number 'x'."},
      {"//depot/main@", "//depot/main", 0, "Invalid changelist number ''."},
      {"/depot/main", "before", -9,
       "Stream '/depot/main' must begin with '//'."},
      {"///depot/main", "before", -9,
       "Stream '///depot/main' must begin with '//'."},
      {"", "before", -9, "Stream '' must begin with '//'."},
      {"//depot@5", "before", -9,
       "Stream '//depot' is not the correct format of '//depotname/string'"},
      {"//depot/", "before", -9,
       "Stream '//depot/' is not the correct format of '//depotname/string'"},
      {"//", "before", -9,
       "Stream '//' is not the correct format of '//depotname/string'"},
      // Stored, then refused by the identifier rules: no change is read.
      {"//depot/ma*n@5", "//depot/ma*n", 0,
       "Wildcards (*, %%x, ...) not allowed in '//depot/ma*n'."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    StrBuf stream("before");
    int64_t change = -9;
    Error e;
    // Both outputs start at markers, "before" and -9, so each row shows exactly what was written.
    ScanStreamAtChange(&stream, &change, Exact(c.text).ptr(), &e);
    EXPECT_EQ(Str(stream), c.stream);
    EXPECT_EQ(change, c.change);
    EXPECT_EQ(Text(e), c.messages);
  }
  // Blanks in the stream become "_" under the stream rules.
  StrBuf stream;
  int64_t change = -9;
  Error e;
  // The blank becomes "_" and the change is still read.
  ScanStreamAtChange(&stream, &change, StrPtr("//depot/my dev@7"), &e);
  EXPECT_EQ(Str(stream), "//depot/my_dev");
  EXPECT_EQ(change, 7);
}

TEST_F(DmvValues, FileUserAndServerNames) {
  StrBuf name("before");
  Error e;
  // Any of @ # % * refuses the name with a three-line message and keeps the earlier name; the loop
  // checks the other three characters.
  ScanFileName(&name, Exact("//depot/a@b").ptr(), &e);
  EXPECT_EQ(Str(name), "before");
  EXPECT_EQ(Text(e),
            "The file named '//depot/a@b' contains wildcards [@#%*].\n"
            "Can't add filenames with wildcards [@#%*] in them.\n"
            "Use -f option to force add.");
  for (const char *bad : {"a#b", "a%b", "a*b"}) {
    Error refused;
    ScanFileName(&name, StrPtr(bad), &refused);
    EXPECT_TRUE(refused.HasMessage(MsgDmv::kAddWildcards)) << bad;
  }
  Error ok;
  ScanFileName(&name, Exact("//depot/quillfuse/map.txt").ptr(), &ok);
  EXPECT_FALSE(ok.Failed());
  EXPECT_EQ(Str(name), "//depot/quillfuse/map.txt");
  // Only the length is checked: a blank stays.
  ScanFileName(&name, StrPtr("//depot/a b"), &ok);
  EXPECT_EQ(Str(name), "//depot/a b");

  Error user;
  // User names turn blanks into "_" and refuse '@'.
  ScanUserName(&name, Exact("quillfuse").ptr(), &user);
  EXPECT_FALSE(user.Failed());
  EXPECT_EQ(Str(name), "quillfuse");
  ScanUserName(&name, StrPtr("ann lee"), &user);
  EXPECT_EQ(Str(name), "ann_lee");
  ScanUserName(&name, StrPtr("a@b"), &user);
  EXPECT_TRUE(user.HasMessage(MsgIdentifier::kRevisionChars));

  // Purely numeric user names follow dm.user.numeric: with 0 the name is stored and then refused,
  // with 1 it is accepted.
  Set("dm.user.numeric=0");
  Error numeric;
  ScanUserName(&name, StrPtr("12345"), &numeric);
  EXPECT_EQ(Str(name), "12345");  // stored, then refused
  EXPECT_TRUE(numeric.HasMessage(MsgIdentifier::kPurelyNumeric));
  Set("dm.user.numeric=1");
  Error allowed;
  ScanUserName(&name, StrPtr("12345"), &allowed);
  EXPECT_FALSE(allowed.Failed());

  Error server;
  // Server IDs take a hyphen but refuse a comma.
  DmvTypeServerID::Scan(&name, Exact("edge-1").ptr(), &server);
  EXPECT_FALSE(server.Failed());
  EXPECT_EQ(Str(name), "edge-1");
  DmvTypeServerID::Scan(&name, StrPtr("a,b"), &server);
  EXPECT_TRUE(server.HasMessage(MsgIdentifier::kCommas));
}

// --- Dates ---

TEST(DmvValuesDate, FormatsLikeTheDateTextAndScansBack) {
  // For the epoch, one 365-day year and a recent instant, Format must match
  // Timestamp::FormatSeconds and scan back to the same seconds.
  for (int64_t seconds :
       {int64_t{0}, int64_t{86400 * 365}, int64_t{1700000000}}) {
    char expected[Timestamp::kFormatSize];
    Timestamp::FormatSeconds(seconds, expected);
    const StrPtr &text = DmvTypeDate::Format(&seconds);
    EXPECT_EQ(Str(text), expected);
    int64_t back = -1;
    Error e;
    DmvTypeDate::Scan(&back, Exact(Str(text)).ptr(), &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(back, seconds);
  }
  int64_t v = -1;
  Error e;
  // A text of plain digits scans as a seconds count.
  DmvTypeDate::Scan(&v, Exact("12345").ptr(), &e);
  EXPECT_EQ(v, 12345);
  Error bad;
  DmvTypeDate::Scan(&v, Exact("yesterday").ptr(), &bad);
  EXPECT_TRUE(bad.HasMessage(MsgDate::kInvalidDate));
  // A NUL would hide the rest of the text from the date parser.
  Error hidden;
  v = -1;
  // The explicit length 8 includes the NUL, so the whole text is refused and v stays -1 instead of
  // taking "now".
  DmvTypeDate::Scan(&v, StrPtr("now\0junk", 8), &hidden);
  EXPECT_TRUE(hidden.HasMessage(MsgDate::kInvalidDate));
  EXPECT_EQ(v, -1);

  int64_t now = 0;
  // The test only bounds the written time from below.
  DmvTypeDate::SetNow(&now);
  EXPECT_GT(now, 1600000000);
}

// --- The rings ---

TEST(DmvRings, TheSeventhViewReplacesTheFirst) {
  const uint8_t codes[7] = {0, 1, 2, 3, 4, 5, 6};
  const StrPtr *views[7];
  // Codes 0 to 6 are formatted in turn into a ring of six word slots.
  for (int i = 0; i < 7; ++i) views[i] = &DmvTypeAction::Format(&codes[i]);
  for (int i = 1; i < 6; ++i) EXPECT_NE(views[i], views[0]);
  // The seventh view is the same StrPtr as the first and now reads code 6's "purge"; code 1's view
  // still reads "edit".
  EXPECT_EQ(views[6], views[0]);
  EXPECT_EQ(Str(*views[0]), "purge");
  EXPECT_EQ(Str(*views[1]), "edit");
  // A constant word's view points at the word itself, not into a slot.
  const StrPtr &a = RingText("constant");
  const StrPtr &b = RingText("constant");
  // Two calls with the same literal give views over the same text pointer.
  EXPECT_EQ(a.Text(), b.Text());
}

TEST(DmvRings, ComposedTextsAndNumbersHaveRingsOfTheirOwn) {
  // Six composed texts stay intact while their views are still in the ring.
  const int32_t revs[6] = {1, 2, 3, 4, 5, 6};
  const StrPtr *views[6];
  // Six Rev formats fit in the composed-text ring, so all six still read their "#n" afterward.
  for (int i = 0; i < 6; ++i) views[i] = &DmvTypeRev::Format(&revs[i]);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Str(*views[i]), "#" + std::to_string(i + 1));
  }
  // Numbers: eight slots, the ninth replaces the first; result views are
  // not used, so number views survive six word formats.
  const StrPtr *numbers[9];
  // Nine formats on an eight-slot ring: the ninth reuses the first slot, which then reads "1008".
  // The six RingText calls in between use the word ring and leave the number slots intact.
  for (int i = 0; i < 9; ++i) numbers[i] = &FormatNumber64(1000 + i);
  for (int i = 0; i < 6; ++i) RingText("word");
  EXPECT_EQ(numbers[8], numbers[0]);
  EXPECT_EQ(Str(*numbers[0]), "1008");
  for (int i = 1; i < 8; ++i)
    EXPECT_EQ(Str(*numbers[i]), std::to_string(1000 + i));
  // The most negative 32-bit and 64-bit values print in full.
  EXPECT_EQ(Str(FormatNumber(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Str(FormatNumber64(INT64_MIN)), "-9223372036854775808");
}

TEST(DmvRings, ThreadsFormatWithoutDisturbingEachOther) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // Each thread counts itself in and spins until all four have done so, so all threads format at
  // the same time.
  std::atomic<int> ready{0};
  // One entry per thread; each thread writes only its own entry, and the entries are read only
  // after every join.
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int r = 0; r < kRounds; ++r) {
        // Values differ per thread and per round, so a view overwritten by another thread shows up
        // as a wrong string.
        const int32_t rev = t * 100000 + r + 1;
        const int64_t change = int64_t{t} * 1000000 + r + 1;
        // Odd and even threads format different file-type words, expecting "binary+S3" and
        // "unicode+C" respectively.
        const int32_t word = t % 2 ? 0x10283 : 0x80003;
        const StrPtr &a = DmvTypeRev::Format(&rev);
        const StrPtr &b = DmvTypeChange::Format(&change);
        const StrPtr &c = DmvTypeFileType::Format(&word, false);
        const int64_t services = 2315;
        const StrPtr &d = DmvTypeServerServices::Format(&services);
        // Each view is compared after all four formats of the round, so one formatter's ring must
        // not disturb another's.
        if (Str(a) != "#" + std::to_string(rev)) ++faults[t];
        if (Str(b) != std::to_string(change)) ++faults[t];
        if (Str(c) != (t % 2 ? "binary+S3" : "unicode+C")) ++faults[t];
        if (Str(d) != "db-read,db-write,bound-clients,rmt-depot,rmt-journal") {
          ++faults[t];
        }
      }
    });
  }
  // Joined before faults is read.
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

}  // namespace
