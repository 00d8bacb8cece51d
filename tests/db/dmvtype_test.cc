/*
 * Checks the table of metadata column types: each accessor must return one stable singleton whose
 * names, storage width, alignment and text flag match its row in kAccessors, and whose dictionary
 * form differs from its stored form only when the row is marked symbolic. Most tests loop over
 * kAccessors. Value gives a type a zeroed 24-byte slot that it initialises and frees at scope
 * exit. InDict writes that slot under the key "v" in either form and reads it back. Further tests
 * pin formatted sample values, hex output for digests, password masking, and that threads calling
 * the accessors at once all get the same instances.
 */
#include "db/dmvtype.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "tests/support/testkit.h"

namespace dmvtype_test {

using testkit::Str;

// One row of the type table: the class name for SCOPED_TRACE, a function returning its singleton,
// and the three names that instance must report.
struct Accessor {
  const char *cls;
  // Filled by a captureless lambda from ROW, which converts to a plain function pointer, so the
  // table can be a constant array.
  const DbvType *(*instance)();
  const char *type_name;
  const char *storage;
  const char *value_class;
  // OnlySymbolicTypesChangeTheDictionaryForm checks this flag by comparing both forms of one
  // value.
  bool symbolic;  // FormatInDict differs from SetInDict
};

// Stringises Class for the trace and wraps Class::Instance in a lambda, so each row names its
// class only once.
#define ROW(Class, name, storage, value_class, symbolic)                     \
  Accessor {                                                                 \
#Class, []() -> const DbvType * { return Class::Instance(); }, name,     \
                                                                storage,     \
                                                                value_class, \
                                                                symbolic     \
  }

// Every instantiated metadata type, grouped by storage.
const Accessor kAccessors[] = {
    // int, stored form
    ROW(DmvTypeInt, "int", "int", "integer", false),
    ROW(DmvTypeDomainOpts, "domainopts", "int", "integer", false),
    ROW(DmvTypeLocked, "locked", "int", "integer", false),
    ROW(DmvTypeRemoteOpts, "remoteopts", "int", "integer", false),
    ROW(DmvTypeRepoOpts, "repoopts", "int", "integer", false),
    ROW(DmvTypeResolveState, "resolvestate", "int", "integer", false),
    ROW(DmvTypeResolved, "resolved", "int", "integer", false),
    ROW(DmvTypeServerOpts, "serveropts", "int", "integer", false),
    ROW(DmvTypeStrength, "strength", "int", "integer", false),
    ROW(DmvTypeTamperCheck, "tampercheck", "int", "integer", false),
    ROW(DmvTypeTopologyRecType, "topologyrectype", "int", "integer", false),
    ROW(DmvTypeTraitType, "traittype", "int", "integer", false),
    ROW(DmvTypeUpgradeState, "upgradestate", "int", "integer", false),
    ROW(DmvTypeUserType, "usertype", "int", "integer", false),
    // int, symbolic
    ROW(DmvType2FAState, "2FAState", "int", "string", true),
    ROW(DmvTypeDepotType, "depottype", "int", "string", true),
    ROW(DmvTypeFileType, "filetype", "int", "string", true),
    ROW(DmvTypeLdapBind, "ldapbind", "int", "string", true),
    ROW(DmvTypeLdapEncrypt, "ldapencrypt", "int", "string", true),
    ROW(DmvTypeLdapOpts, "ldapopts", "int", "string", true),
    ROW(DmvTypeLdapScope, "ldapscope", "int", "string", true),
    ROW(DmvTypeMapFlag, "mapflag", "int", "string", true),
    ROW(DmvTypeMaxResult, "maxresult", "int", "string", true),
    ROW(DmvTypeObjectType, "objecttype", "int", "string", true),
    ROW(DmvTypePerm, "perm", "int", "string", true),
    ROW(DmvTypeRefAction, "referenceaction", "int", "string", true),
    ROW(DmvTypeRefType, "referencetype", "int", "string", true),
    ROW(DmvTypeRev, "rev", "int", "string", true),
    ROW(DmvTypeRunState, "runstate", "int", "string", true),
    ROW(DmvTypeServerType, "servertype", "int", "string", true),
    ROW(DmvTypeStreamPathType, "streampathtype", "int", "string", true),
    ROW(DmvTypeStreamType, "streamtype", "int", "string", true),
    ROW(DmvTypeSvrViewType, "svrviewType", "int", "string", true),
    ROW(DmvTypeTimeout, "timeout", "int", "string", true),
    ROW(DmvTypeTrigger, "trigger", "int", "string", true),
    ROW(DmvTypeUserAuth, "userauth", "int", "string", true),
    ROW(DmvTypeUserLevel, "userlevel", "int", "string", true),
    ROW(DmvTypeContents, "partition", "int", "string", false),
    ROW(DmvTypeLdapPort, "ldapport", "int", "string", false),
    // int8
    ROW(DmvTypeAction, "action", "int8", "string", true),
    ROW(DmvTypeDomainType, "domaintype", "int8", "string", true),
    ROW(DmvTypeIntegHow, "integhow", "int8", "string", true),
    ROW(DmvTypeJobStat, "jobstat", "int8", "string", true),
    ROW(DmvTypeReviewer, "reviewer", "int8", "string", true),
    ROW(DmvTypeStashType, "stashtype", "int8", "string", true),
    ROW(DmvTypeStatus, "status", "int8", "string", true),
    ROW(DmvTypeInt8, "int8", "int8", "integer", false),
    // int64
    ROW(DmvTypeFileSize, "filesize", "int64", "integer", false),
    ROW(DmvTypeJournalOffset, "journaloffset", "int64", "integer", false),
    ROW(DmvTypeServerServices, "serverservices", "int64", "string", true),
    // intv and intvold
    ROW(DmvTypeChange, "change", "intv", "string", true),
    ROW(DmvTypeDate, "date", "intv", "string", true),
    ROW(DmvTypeTraitLot, "traitlot", "intv", "integer", false),
    ROW(DmvTypeIntV, "intv", "intv", "integer", false),
    ROW(DmvTypeChangeOld, "change", "intvold", "string", true),
    ROW(DmvTypeDateOld, "date", "intvold", "string", true),
    ROW(DmvTypeTraitLotOld, "traitlot", "intvold", "integer", false),
    ROW(DmvTypeIntVOld, "intvold", "intvold", "integer", false),
    // octet, octet20, octets
    ROW(DmvTypeDigest, "digest", "octet", "hex", true),
    ROW(DmvTypeSHA1, "sha1", "octet20", "hex", true),
    ROW(DmvTypeErrorValue, "errorvalue", "octets", "string", false),
    ROW(DmvTypeObjectData, "objectdata", "octets", "hex", false),
    ROW(DmvTypeTraitValue, "trait", "octets", "hex", false),
    // text (the password is masked, see DmvTypePasswordMasksEveryValue)
    ROW(DmvTypeText, "text", "text", "string", false),
    ROW(DmvTypeDescShort, "descshort", "text", "string", false),
    ROW(DmvTypeFixStatus, "fixstatus", "text", "string", false),
    ROW(DmvTypePassword, "password", "text", "string", true),
    ROW(DmvTypeRefName, "refname", "text", "string", false),
    ROW(DmvTypeValue, "value", "text", "string", false),
    // key
    ROW(DmvTypeKey, "key", "key", "string", false),
    ROW(DmvTypeCounter, "counter", "key", "string", false),
    ROW(DmvTypeDomain, "domain", "key", "string", false),
    ROW(DmvTypeDomainCIDR, "domainCIDR", "key", "string", false),
    ROW(DmvTypeFile, "file", "key", "string", false),
    ROW(DmvTypeMapping, "mapping", "key", "string", false),
    ROW(DmvTypeJob, "job", "key", "string", false),
    ROW(DmvTypeLdap, "ldap", "key", "string", false),
    ROW(DmvTypeRemoteID, "remoteID", "key", "string", false),
    ROW(DmvTypeRepoName, "reponame", "key", "string", false),
    ROW(DmvTypeServerID, "serverID", "key", "string", false),
    ROW(DmvTypeTraitKey, "traitkey", "key", "string", false),
    ROW(DmvTypeUser, "user", "key", "string", false),
    // RCS
    ROW(DmvTypeLbrRev, "lbrrev", "RCS", "string", false),
};

#undef ROW

// One value of a column type in a slot of its own, as a row holds it.
class Value {
 public:
  // Zeroes all 24 bytes before InitValue, so bytes past a narrow type's width, and any that
  // InitValue leaves alone, start as zero.
  explicit Value(const DbvType *type) : type_(type) {
    std::memset(slot_, 0, sizeof slot_);
    type_->InitValue(slot_);
  }
  // FreeValue releases what InitValue or a later set allocated; the type pointer must outlive the
  // Value, which holds here because every type is a singleton.
  ~Value() { type_->FreeValue(slot_); }
  char *p() { return slot_; }

 private:
  const DbvType *type_;
  // 24 bytes on an 8-byte boundary match the widest storage in kStorage (24 bytes, mask 7), so
  // every type in the table fits.
  alignas(8) char slot_[24];
};

// Uses a fresh dictionary per call, so the lookup sees only what this type wrote; "<missing>" is
// returned when the type set nothing under "v".
std::string InDict(const DbvType *type, char *value, bool formatted) {
  StrBufDict dict;
  if (formatted) {
    type->FormatInDict(value, &dict, StrPtr("v"));
  } else {
    type->SetInDict(value, &dict, StrPtr("v"));
  }
  StrPtr *found = dict.Lookup(StrPtr("v"));
  return found ? Str(*found) : std::string("<missing>");
}

// Each accessor must be non-null, return the same pointer on a second call, not share it with
// another row, and report its row's names; the totals then fix the row count and the count per
// storage.
TEST(DmvTypeAccessors, EachIsOneInstanceWithItsNames) {
  std::set<const DbvType *> seen;
  std::map<std::string, int> per_storage;
  for (const Accessor &a : kAccessors) {
    SCOPED_TRACE(a.cls);
    const DbvType *type = a.instance();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type, a.instance());
    // insert returns false in .second when the pointer is already in the set, which means two
    // classes share one instance.
    EXPECT_TRUE(seen.insert(type).second) << "shared with another class";
    EXPECT_STREQ(type->TypeName(), a.type_name);
    EXPECT_STREQ(type->StorageName(), a.storage);
    EXPECT_STREQ(type->ValueClass(), a.value_class);
    ++per_storage[a.storage];
  }
  // The set reaches 83 only if every pointer is distinct, so adding or removing a row means
  // updating this count and kExpected.
  EXPECT_EQ(seen.size(), 83u);
  const std::map<std::string, int> kExpected = {
      {"int", 39},    {"int8", 8},  {"int64", 3},   {"intv", 4},
      {"intvold", 4}, {"octet", 1}, {"octet20", 1}, {"octets", 3},
      {"text", 6},    {"key", 13},  {"RCS", 1}};
  EXPECT_EQ(per_storage, kExpected);
}

// The metadata types keep their storage: same width and alignment as the
// plain storage instance of their kind.
TEST(DmvTypeAccessors, KeepTheirStorageOperations) {
  // Storage name to {width in bytes, alignment mask}; for example, "int" is 4 bytes on a 4-byte
  // boundary (mask 3), and "int8" is 1 byte with mask 0.
  const std::map<std::string, std::pair<int, int>> kStorage = {
      {"int", {4, 3}},      {"int8", {1, 0}},    {"int64", {8, 7}},
      {"intv", {8, 7}},     {"intvold", {8, 7}}, {"octet", {16, 0}},
      {"octet20", {20, 0}}, {"octets", {24, 7}}, {"text", {24, 7}},
      {"key", {24, 7}},     {"RCS", {24, 7}}};
  for (const Accessor &a : kAccessors) {
    SCOPED_TRACE(a.cls);
    const DbvType *type = a.instance();
    // at() throws for a storage name missing here, so a new storage kind fails instead of passing
    // unchecked.
    const auto &expected = kStorage.at(a.storage);
    EXPECT_EQ(type->Width(), expected.first);
    EXPECT_EQ(type->AlignMask(), expected.second);
    // Only text, key and RCS storage count as text; every other kind must report IsText false.
    EXPECT_EQ(type->IsText(), a.storage == std::string("text") ||
                                  a.storage == std::string("key") ||
                                  a.storage == std::string("RCS"));
  }
  // The archive revision compares dotted numbers; a plain key would not.
  Value a(DmvTypeLbrRev::Instance()), b(DmvTypeLbrRev::Instance());
  // "1.9" against "1.10": compared part by part 9 < 10, but byte by byte '9' > '1', so the two
  // comparisons below must disagree.
  DmvTypeLbrRev::Instance()->SetFromText(StrPtr("1.9"), a.p());
  DmvTypeLbrRev::Instance()->SetFromText(StrPtr("1.10"), b.p());
  EXPECT_LT(DmvTypeLbrRev::Instance()->Compare(a.p(), b.p()), 0);
  // The same two slots under the key type's Compare order bytewise, so the sign flips.
  EXPECT_GT(DmvTypeKey::Instance()->Compare(a.p(), b.p()), 0);
}

// Only the symbolic types give a dictionary something other than the stored
// value. Every type is tried with a value that would show the difference.
TEST(DmvTypeAccessors, OnlySymbolicTypesChangeTheDictionaryForm) {
  for (const Accessor &a : kAccessors) {
    SCOPED_TRACE(a.cls);
    const DbvType *type = a.instance();
    Value v(type);
    const std::string storage = a.storage;
    // Each branch puts in a value whose two forms could differ: fixed octets get non-zero bytes,
    // octets get text, text kinds a string, integers 0, which rev for example shows as "#none"
    // (see the next test).
    if (storage == "octet" || storage == "octet20") {
      // For octet and octet20 the width is the whole value (16 and 20 bytes), so this fills it
      // exactly.
      std::memset(v.p(), 0xAB, static_cast<size_t>(type->Width()));
    } else if (storage == "octets") {
      // Octets are written through DbvTypeOctets::Buf on the slot, not through SetFromText.
      DbvTypeOctets::Buf(v.p())->AssignText("payload");
    } else if (type->IsText()) {
      type->SetFromText(StrPtr("secret"), v.p());
    } else if (storage == "int8") {
      // Only intv storage is written with SetInt64; every other integer kind, int64 and intvold
      // included, goes through SetInt.
      type->SetInt(v.p(), 0);
    } else if (storage == "intv") {
      type->SetInt64(v.p(), 0);
    } else {
      type->SetInt(v.p(), 0);
    }
    const std::string stored = InDict(type, v.p(), false);
    const std::string formatted = InDict(type, v.p(), true);
    // Symbolic rows must give different texts, all other rows the same text; on failure the
    // message prints both.
    EXPECT_EQ(formatted != stored, a.symbolic)
        << "stored '" << stored << "' formatted '" << formatted << "'";
  }
}

// Fixes the exact formatted text for chosen values; numbers are copied into the slot as raw bytes
// by width, as a row would hold them, rather than through the type's setters.
TEST(DmvTypeAccessors, DictionaryFormsOfSampleValues) {
  struct Case {
    const DbvType *type;
    int64_t number;  // or the text below for the text kinds
    const char *text;
    const char *expected;
  };
  const Case kCases[] = {
      {DmvTypeUser::Instance(), 0, "Ann Lee", "Ann Lee"},
      {DmvTypeRev::Instance(), 0, nullptr, "#none"},
      {DmvTypeRev::Instance(), 7, nullptr, "#7"},
      {DmvTypeChange::Instance(), 0, nullptr, "default"},
      {DmvTypeChangeOld::Instance(), 0, nullptr, "default"},
      {DmvTypeChangeOld::Instance(), 42, nullptr, "42"},
      {DmvTypeTimeout::Instance(), -1, nullptr, "unlimited"},
      {DmvTypeMaxResult::Instance(), 500, nullptr, "500"},
      {DmvTypeContents::Instance(), -5, nullptr, "-5"},
      {DmvTypeLdapPort::Instance(), 389, nullptr, "389"},
      {DmvTypeAction::Instance(), 2, nullptr, "delete"},
      {DmvTypeDomainType::Instance(), 'S', nullptr, "unloaded stream"},
      {DmvTypeFileType::Instance(), 0x20, nullptr, "ktext"},
      {DmvTypeServerServices::Instance(), 2307, nullptr, "standard"},
      {DmvTypeDomainOpts::Instance(), 7, nullptr, "7"},
      {DmvTypeFileSize::Instance(), 5000000000LL, nullptr, "5000000000"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.expected);
    Value v(c.type);
    // Text kinds go through SetFromText; 8-byte types take the int64 as is, 4-byte types its int32
    // value, and the rest only its low byte, for example 'S' for domaintype.
    if (c.text) {
      c.type->SetFromText(StrPtr(c.text), v.p());
    } else if (c.type->Width() == 8) {
      std::memcpy(v.p(), &c.number, 8);
    } else if (c.type->Width() == 4) {
      // Narrowing first means the 4 bytes copied are the int32 value on any byte order, not half
      // of the int64.
      const int32_t n = static_cast<int32_t>(c.number);
      std::memcpy(v.p(), &n, 4);
    } else {
      *v.p() = static_cast<char>(c.number);
    }
    EXPECT_EQ(InDict(c.type, v.p(), true), c.expected);
  }
}

// Digest prints upper-case hex and SHA1 lower-case; each byte becomes two digits, so 0xA0 gives
// "A0" and 0xB0 gives "b0".
TEST(DmvTypeAccessors, DigestsGoToTheDictionaryAsHex) {
  Value digest(DmvTypeDigest::Instance());
  Value id(DmvTypeSHA1::Instance());
  // The bytes count up from 0xA0 and 0xB0, so a byte that is dropped or out of place shows in the
  // expected strings.
  for (int i = 0; i < 16; ++i) digest.p()[i] = static_cast<char>(0xA0 + i);
  for (int i = 0; i < 20; ++i) id.p()[i] = static_cast<char>(0xB0 + i);
  EXPECT_EQ(InDict(DmvTypeDigest::Instance(), digest.p(), true),
            "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  EXPECT_EQ(InDict(DmvTypeSHA1::Instance(), id.p(), true),
            "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3");
}

// A password never reaches a dictionary (a dump or trace of a row): only
// whether one is set shows. Its stored form is untouched.
TEST(DmvTypeAccessors, DmvTypePasswordMasksEveryValue) {
  const DbvType *type = DmvTypePassword::Instance();
  Value v(type);
  // A fresh, unset password formats as the empty string, not as the mask.
  EXPECT_EQ(InDict(type, v.p(), true), "");
  // Even a password equal to the mask, a single character, or one with spaces shows only the mask.
  for (const char *password : {"hunter2", "******", "x", "a b c"}) {
    type->SetFromText(StrPtr(password), v.p());
    EXPECT_EQ(InDict(type, v.p(), true), "******");
    // The stored form gives back exactly the text that was set.
    EXPECT_EQ(InDict(type, v.p(), false), password);
  }
}

// Eight threads each call every accessor in table order and record the pointers; after the joins,
// each list must equal thread 0's, row for row.
TEST(DmvTypeAccessors, ConcurrentFirstCallsShareOneInstance) {
  constexpr int kThreads = 8;
  std::vector<std::vector<const DbvType *>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      // Each thread pushes only into its own vector in got, so the writes need no lock.
      for (const Accessor &a : kAccessors) got[t].push_back(a.instance());
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t], got[0]);
}

}  // namespace
