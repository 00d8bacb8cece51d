// Metadata column types: what a column means ("change", "user", "filetype",
// "date") on top of how it is stored.
//
// Every metadata class derives from the plain metadata class of its storage
// kind, which derives from the storage class (db/dbvtype.h):
//
//   plain metadata class  storage class   instance
//   DmvTypeInt            DbvTypeInt      yes ("int")
//   DmvTypeInt8           DbvTypeInt8     yes ("int8")
//   DmvTypeInt64          DbvTypeInt64    none
//   DmvTypeIntV           DbvTypeIntV     yes ("intv")
//   DmvTypeIntVOld        DbvTypeIntVOld  yes ("intvold")
//   DmvTypeOctet          DbvTypeOctet    none
//   DmvTypeOctet20        DbvTypeOctet20  none
//   DmvTypeOctets         DbvTypeOctets   none
//   DmvTypeText           DbvTypeText     yes ("text")
//   DmvTypeKey            DbvTypeKey      yes ("key")
//   DmvTypeRCS            DbvTypeRCS      none
//
// Between them and the leaves stand DmvTypeGroupLimit (on DmvTypeInt: the
// base of DmvTypeMaxResult and DmvTypeTimeout, no instance), DmvTypeDomain
// (on DmvTypeKey: a leaf and the base of DmvTypeDomainCIDR) and DmvTypeFile
// (on DmvTypeKey: a leaf and the base of DmvTypeMapping).
//
// A metadata type keeps every storage operation of its storage class and
// changes at most three: TypeName (its metadata name), ValueClass ("string"
// for every integer type with a symbolic form, and for DmvTypeErrorValue) and
// FormatInDict (the symbolic form of db/dmvvalues.h, or the file-type text;
// the other types store the value unchanged, as SetInDict does).
//
// Each of the 83 instantiated classes has an accessor, Instance, that returns
// the one shared instance typed as its storage class. The instance is made on
// the first call (thread-safe function-local initialisation), is immutable
// afterwards and is never destroyed: the types are trivially destructible, so
// no exit-time destructor is registered and static destructors elsewhere may
// still use them.
//
// Secrets: DmvTypePassword's dictionary form is "******" for any password
// that is set (an empty one stays empty), so printing a row never shows one.
// Its stored, journalled and SetInDict forms are the value itself.
//
// The static Format operations return views in the calling thread's
// formatting rings (db/dmvvalues.h): use or copy a result before six further
// view-returning calls on the same thread (eight for numbers), and never hand
// one to another thread. The Scan operations take the value to set, the text
// (read within its length; it may come from outside) and an Error; they add
// their messages (db/msgdmv.h) and leave what they already stored.
#ifndef QF_DB_DMVTYPE_H_
#define QF_DB_DMVTYPE_H_

#include <cstdint>

#include "db/dbvtype.h"
#include "foundation/strbuf.h"

class Error;
class StrDict;

// ---------------------------------------------------------------------------
// Plain metadata classes

class DmvTypeInt : public DbvTypeInt {
 public:
  constexpr DmvTypeInt() = default;
  static const DbvTypeInt *Instance();

  // The signed decimal text of a stored value, in a number slot.
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeInt8 : public DbvTypeInt8 {
 public:
  constexpr DmvTypeInt8() = default;
  static const DbvTypeInt8 *Instance();

  // The byte read as unsigned, in decimal, in a number slot.
  static const StrPtr &Format(const uint8_t *value);
};

class DmvTypeInt64 : public DbvTypeInt64 {
 public:
  static const StrPtr &Format(const int64_t *value);

 protected:
  constexpr DmvTypeInt64() = default;
};

class DmvTypeIntV : public DbvTypeIntV {
 public:
  constexpr DmvTypeIntV() = default;
  static const DbvTypeIntV *Instance();
};

class DmvTypeIntVOld : public DbvTypeIntVOld {
 public:
  constexpr DmvTypeIntVOld() = default;
  static const DbvTypeIntVOld *Instance();
};

class DmvTypeOctet : public DbvTypeOctet {
 protected:
  constexpr DmvTypeOctet() = default;
};

class DmvTypeOctet20 : public DbvTypeOctet20 {
 protected:
  constexpr DmvTypeOctet20() = default;
};

class DmvTypeOctets : public DbvTypeOctets {
 protected:
  constexpr DmvTypeOctets() = default;
};

class DmvTypeText : public DbvTypeText {
 public:
  constexpr DmvTypeText() = default;
  static const DbvTypeText *Instance();
};

class DmvTypeKey : public DbvTypeKey {
 public:
  constexpr DmvTypeKey() = default;
  static const DbvTypeKey *Instance();
};

class DmvTypeRCS : public DbvTypeRCS {
 protected:
  constexpr DmvTypeRCS() = default;
};

// ---------------------------------------------------------------------------
// Storage int, value class "integer", stored form

class DmvTypeDomainOpts : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "domainopts"; }
};

class DmvTypeLocked : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "locked"; }
};

class DmvTypeRemoteOpts : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "remoteopts"; }
};

class DmvTypeRepoOpts : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "repoopts"; }
};

class DmvTypeResolveState : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "resolvestate"; }
};

class DmvTypeResolved : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "resolved"; }
};

class DmvTypeServerOpts : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "serveropts"; }
};

class DmvTypeStrength : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "strength"; }
};

class DmvTypeTamperCheck : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "tampercheck"; }
};

class DmvTypeTopologyRecType : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "topologyrectype"; }
};

class DmvTypeTraitType : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "traittype"; }
};

class DmvTypeUpgradeState : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "upgradestate"; }
};

class DmvTypeUserType : public DmvTypeInt {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "usertype"; }
};

// ---------------------------------------------------------------------------
// Storage int, value class "string", symbolic form

// The symbolic integer types share this shape: the value class "string" and
// a dictionary form made by the class's own Format.
#define QF_DMV_SYMBOLIC_INT(name)                                      \
  static const DbvTypeInt *Instance();                                 \
  const char *TypeName() const override { return name; }               \
  const char *ValueClass() const override { return "string"; }         \
  void FormatInDict(const char *value, StrDict *dict, const StrPtr &n) \
      const override;

// Two-factor state: a word list ("required", 'validated persistent').
class DmvType2FAState : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("2FAState")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeDepotType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("depottype")
  static const StrPtr &Format(const int32_t *value);
};

// The depot file-type word of revisions and opened files.
//
// Word layout (unsigned 32-bit, kept in a signed int column):
//   bits   mask       meaning
//    0-3   0xF        storage code: 0 "D", 1 "F", 2 "T", 3 "C", 8 "X"
//                     (5 automatic and partial types, 9 submodule)
//    4-5   0x30       keywords: 0x20 "+k", 0x10 "+ko" (both: refused)
//      6   0x40       "+l" exclusive lock
//      7   0x80       "+S" limited revisions
//   8-11   0xF00      revision-count code of "+S" (0 means 1; count table
//                     1-10, 16, 32, 64, 128, 256, 512)
//     15   0x8000     storage given explicitly as "+D"
//     17   0x20000    "+x" executable
//     20   0x100000   "+w"
//     21   0x200000   "+m"
//   16, 18, 19, 24    kind bits: word & 0x10D0000 is the kind (0 text,
//                     0x10000 binary, 0x40000 symlink, 0x80000 unicode,
//                     0x50000 resource, 0xD0000 apple, 0x1040000 utf8,
//                     0x1080000 utf16, 0x1050000 submodule, 0x1010000 auto,
//                     0x1000000 partial type)
// The word 0xFFFF means "unset".
class DmvTypeFileType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("filetype")

  static constexpr int32_t kUnset = 0xFFFF;
  static constexpr uint32_t kKindMask = 0x10D0000;
  static constexpr uint32_t kKindPartial = 0x1000000;
  static constexpr uint32_t kKindAuto = 0x1010000;

  // Parses a type as users write it ("text", "binary+x", "+w"). On failure
  // adds a message; the word keeps what was applied before the failure (an
  // unknown base type leaves it untouched).
  static void Scan(int32_t *word, const StrPtr &text, Error *e);
  // Scan, refusing the partial types ("+x") and "auto" as well.
  static void ScanFull(int32_t *word, const StrPtr &text, Error *e);
  // The text of a word, in a composed-text slot. Without no_alias a word
  // equal to a base type's word prints as that base's name ("ktext");
  // with it, as a base kind and its modifiers ("text+D"). A word of no known
  // kind prints "unset".
  static const StrPtr &Format(const int32_t *word, bool no_alias);
};

class DmvTypeLdapBind : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("ldapbind")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

class DmvTypeLdapEncrypt : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("ldapencrypt")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

class DmvTypeLdapOpts : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("ldapopts")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeLdapScope : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("ldapscope")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

class DmvTypeMapFlag : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("mapflag")
  static const StrPtr &Format(const int32_t *value);
};

// A limit of a group: -1 "unlimited", a positive count, anything else
// "unset". The shared base of the two limit columns.
class DmvTypeGroupLimit : public DmvTypeInt {
 public:
  const char *ValueClass() const override { return "string"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;

 protected:
  constexpr DmvTypeGroupLimit() = default;
};

class DmvTypeMaxResult : public DmvTypeGroupLimit {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "maxresult"; }
  // Also the form of DmvTypeTimeout values.
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeTimeout : public DmvTypeGroupLimit {
 public:
  static const DbvTypeInt *Instance();
  const char *TypeName() const override { return "timeout"; }
};

class DmvTypeObjectType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("objecttype")
  static const StrPtr &Format(const int32_t *value);
};

// A permission bit set ("read", "=branch", "owner").
class DmvTypePerm : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("perm")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeRefAction : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("referenceaction")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

class DmvTypeRefType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("referencetype")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

// A file revision number: -1 "#unset", 0 "#none", else "#7".
class DmvTypeRev : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("rev")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeRunState : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("runstate")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeServerType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("servertype")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeStreamPathType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("streampathtype")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

class DmvTypeStreamType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("streamtype")
  static const StrPtr &Format(const int32_t *value);
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

class DmvTypeSvrViewType : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("svrviewType")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeTrigger : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("trigger")
  static const StrPtr &Format(const int32_t *value);
};

// An authentication method with flags ("quillmar", "ldap+2fa").
class DmvTypeUserAuth : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("userauth")
  static const StrPtr &Format(const int32_t *value);
};

class DmvTypeUserLevel : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("userlevel")
  static const StrPtr &Format(const int32_t *value);
};

// Symbolic as the plain signed number (DmvTypeInt::Format).
class DmvTypeContents : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("partition")
};

class DmvTypeLdapPort : public DmvTypeInt {
 public:
  QF_DMV_SYMBOLIC_INT("ldapport")
  // Reads a decimal number as atol does; outside 1 to 65535 it is refused
  // (and stays stored).
  static void Scan(int32_t *value, const StrPtr &text, Error *e);
};

#undef QF_DMV_SYMBOLIC_INT

// ---------------------------------------------------------------------------
// Storage int8, value class "string", symbolic form

#define QF_DMV_SYMBOLIC_INT8(name)                                     \
  static const DbvTypeInt8 *Instance();                                \
  const char *TypeName() const override { return name; }               \
  const char *ValueClass() const override { return "string"; }         \
  void FormatInDict(const char *value, StrDict *dict, const StrPtr &n) \
      const override;                                                  \
  static const StrPtr &Format(const uint8_t *value);

class DmvTypeAction : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("action")
};

// A domain letter ('c' "client", 'C' "unloaded client", ...).
class DmvTypeDomainType : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("domaintype")
};

class DmvTypeIntegHow : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("integhow")
};

class DmvTypeJobStat : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("jobstat")
};

class DmvTypeReviewer : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("reviewer")
};

class DmvTypeStashType : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("stashtype")
};

// A change's status: below 127 odd "submitted", even "pending".
class DmvTypeStatus : public DmvTypeInt8 {
 public:
  QF_DMV_SYMBOLIC_INT8("status")
};

#undef QF_DMV_SYMBOLIC_INT8

// ---------------------------------------------------------------------------
// Storage int64

class DmvTypeFileSize : public DmvTypeInt64 {
 public:
  static const DbvTypeInt64 *Instance();
  const char *TypeName() const override { return "filesize"; }
};

class DmvTypeJournalOffset : public DmvTypeInt64 {
 public:
  static const DbvTypeInt64 *Instance();
  const char *TypeName() const override { return "journaloffset"; }
};

// The services a server provides: 22 flag bits, 22 of whose combinations
// are named services ("standard", "edge-server", ...).
class DmvTypeServerServices : public DmvTypeInt64 {
 public:
  static constexpr int kServiceCount = 22;
  static constexpr int kFlagCount = 22;

  static const DbvTypeInt64 *Instance();
  const char *TypeName() const override { return "serverservices"; }
  const char *ValueClass() const override { return "string"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;

  // A named service's name, else the set flags joined by "," (in the
  // thread's single services-list buffer: each such list replaces the last).
  static const StrPtr &Format(const int64_t *value);
  // A service name, or a list of flag names joined by "," (one trailing ","
  // allowed). A refused list keeps the bits read before the bad word.
  static void Scan(int64_t *value, const StrPtr &text, Error *e);
  // The bit set of service n (0 to 21), else 0.
  static int64_t ValueOf(int n);
  // Drops rmt-auth (0x200) from the two service sets that once carried it
  // (12035, 28419); answers whether the value changed.
  static bool Upgrade2025(int64_t *value);
};

// ---------------------------------------------------------------------------
// Storage intv and intvold

// A changelist number: 0 "default", 2^63-2 "now", 2^63-1 "unset".
class DmvTypeChange : public DmvTypeIntV {
 public:
  static const DbvTypeIntV *Instance();
  const char *TypeName() const override { return "change"; }
  const char *ValueClass() const override { return "string"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;

  static constexpr int64_t kNow = 9223372036854775806LL;
  static constexpr int64_t kUnset = 9223372036854775807LL;

  // Also the form of DmvTypeChangeOld values.
  static const StrPtr &Format(const int64_t *value);
  // "default" gives 0; otherwise ASCII digits only, read as a 64-bit number
  // when "sys.types.allow64" is set, else as atol reads a 32-bit one
  // (clamped), and greater than 0. A number that was read stays stored even
  // when it is refused; one past the 64-bit range is refused unread.
  static void Scan(int64_t *value, const StrPtr &text, Error *e);
};

// Seconds since 1970, shown in local time.
class DmvTypeDate : public DmvTypeIntV {
 public:
  static const DbvTypeIntV *Instance();
  const char *TypeName() const override { return "date"; }
  const char *ValueClass() const override { return "string"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;

  // "yyyy/mm/dd hh:mm:ss" in a composed slot; also for DmvTypeDateOld.
  static const StrPtr &Format(const int64_t *value);
  // "now", seconds, or a date with optional time and zone; the date
  // parser's errors are its own. The result is stored either way.
  static void Scan(int64_t *value, const StrPtr &text, Error *e);
  static void SetNow(int64_t *value);
};

class DmvTypeTraitLot : public DmvTypeIntV {
 public:
  static const DbvTypeIntV *Instance();
  const char *TypeName() const override { return "traitlot"; }
};

class DmvTypeChangeOld : public DmvTypeIntVOld {
 public:
  static const DbvTypeIntVOld *Instance();
  const char *TypeName() const override { return "change"; }
  const char *ValueClass() const override { return "string"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;
};

class DmvTypeDateOld : public DmvTypeIntVOld {
 public:
  static const DbvTypeIntVOld *Instance();
  const char *TypeName() const override { return "date"; }
  const char *ValueClass() const override { return "string"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;
};

class DmvTypeTraitLotOld : public DmvTypeIntVOld {
 public:
  static const DbvTypeIntVOld *Instance();
  const char *TypeName() const override { return "traitlot"; }
};

// ---------------------------------------------------------------------------
// Storage octet and octet20

// An MD5 digest: 16 bytes, shown as 32 upper-case hexadecimal digits.
class DmvTypeDigest : public DmvTypeOctet {
 public:
  static constexpr int kSize = 16;

  constexpr DmvTypeDigest() = default;
  static const DbvTypeOctet *Instance();
  const char *TypeName() const override { return "digest"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;

  // Sets *out to the 32 digits of the kSize bytes at digest.
  static void FormatHex(const char *digest, StrBuf *out);
  // Exactly 32 hexadecimal digits (either case) into the kSize bytes at
  // digest; anything else is refused and leaves them as they were.
  static void Scan(char *digest, const StrPtr &text, Error *e);
  static bool IsSet(const char *digest);
};

// An object id: 20 bytes, shown as 40 lower-case hexadecimal digits. An
// abbreviated id is stored as its leading bytes followed by zero bytes.
class DmvTypeSHA1 : public DmvTypeOctet20 {
 public:
  static constexpr int kSize = 20;

  constexpr DmvTypeSHA1() = default;
  static const DbvTypeOctet20 *Instance();
  const char *TypeName() const override { return "sha1"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;

  static void FormatHex(const char *id, StrBuf *out);
  // Exactly 40 hexadecimal digits (either case) into the kSize bytes at id;
  // anything else is refused and leaves them as they were.
  static void Scan(char *id, const StrPtr &text, Error *e);
  static bool IsSet(const char *id);
  // The digit count of an abbreviated id (4 to 30, even), 0 for a full id
  // or one without a non-zero byte past the first.
  static int AbbrevLength(const char *id);
  // 1 when the first n/2 bytes of a and b differ (all 20 when n is 0 or
  // passes 40), else 0.
  static int PrefixDiffers(const char *a, const char *b, int n);
};

// ---------------------------------------------------------------------------
// Storage octets, stored form

class DmvTypeErrorValue : public DmvTypeOctets {
 public:
  constexpr DmvTypeErrorValue() = default;
  static const DbvTypeOctets *Instance();
  const char *TypeName() const override { return "errorvalue"; }
  const char *ValueClass() const override { return "string"; }
};

class DmvTypeObjectData : public DmvTypeOctets {
 public:
  constexpr DmvTypeObjectData() = default;
  static const DbvTypeOctets *Instance();
  const char *TypeName() const override { return "objectdata"; }
};

class DmvTypeTraitValue : public DmvTypeOctets {
 public:
  constexpr DmvTypeTraitValue() = default;
  static const DbvTypeOctets *Instance();
  const char *TypeName() const override { return "trait"; }
};

// ---------------------------------------------------------------------------
// Storage text, value class "string", stored form

class DmvTypeDescShort : public DmvTypeText {
 public:
  static const DbvTypeText *Instance();
  const char *TypeName() const override { return "descshort"; }
};

class DmvTypeFixStatus : public DmvTypeText {
 public:
  static const DbvTypeText *Instance();
  const char *TypeName() const override { return "fixstatus"; }
};

// A password column. Its dictionary form is masked (see the file comment).
class DmvTypePassword : public DmvTypeText {
 public:
  static constexpr const char *kMasked = "******";

  static const DbvTypeText *Instance();
  const char *TypeName() const override { return "password"; }
  void FormatInDict(const char *value, StrDict *dict,
                    const StrPtr &name) const override;
};

class DmvTypeRefName : public DmvTypeText {
 public:
  static const DbvTypeText *Instance();
  const char *TypeName() const override { return "refname"; }
};

class DmvTypeValue : public DmvTypeText {
 public:
  static const DbvTypeText *Instance();
  const char *TypeName() const override { return "value"; }
};

// ---------------------------------------------------------------------------
// Storage key, value class "string", stored form

class DmvTypeCounter : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "counter"; }
};

class DmvTypeDomain : public DmvTypeKey {
 public:
  constexpr DmvTypeDomain() = default;
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "domain"; }
};

class DmvTypeDomainCIDR : public DmvTypeDomain {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "domainCIDR"; }
};

class DmvTypeFile : public DmvTypeKey {
 public:
  constexpr DmvTypeFile() = default;
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "file"; }
};

class DmvTypeMapping : public DmvTypeFile {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "mapping"; }
};

class DmvTypeJob : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "job"; }
};

class DmvTypeLdap : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "ldap"; }
};

class DmvTypeRemoteID : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "remoteID"; }
};

// A graph repository name, "//depot/repo/name.git".
class DmvTypeRepoName : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "reponame"; }

  // Stores text with ".git" appended when missing, after refusing names not
  // of the form //depot/repo/name; then checks it as a path identifier.
  static void Scan(StrBuf *name, const StrPtr &text, Error *e);
  // The name without a trailing ".git", in a repository-name slot (a name
  // past 1023 bytes is cut there).
  static const StrPtr &FormatBare(const StrPtr &name);
};

class DmvTypeServerID : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "serverID"; }

  // Stores text and checks it under the server-id identifier rules.
  static void Scan(StrBuf *id, const StrPtr &text, Error *e);
};

class DmvTypeTraitKey : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "traitkey"; }
};

class DmvTypeUser : public DmvTypeKey {
 public:
  static const DbvTypeKey *Instance();
  const char *TypeName() const override { return "user"; }
};

// ---------------------------------------------------------------------------
// Storage RCS

// An archive revision ("1.7"), compared number by number.
class DmvTypeLbrRev : public DmvTypeRCS {
 public:
  constexpr DmvTypeLbrRev() = default;
  static const DbvTypeRCS *Instance();
  const char *TypeName() const override { return "lbrrev"; }
};

#endif  // QF_DB_DMVTYPE_H_
