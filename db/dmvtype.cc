/*
 * Supplies the shared singleton for each metadata column type and the code that turns a raw row
 * field into a dictionary entry. Each Instance() returns one constant-initialised object of its
 * class, typed as the storage class whose row layout it shares. Each FormatInDict override follows
 * the same path: it reads the field bytes at value (4 bytes, 8 bytes, or one byte cast to unsigned
 * so 0xFF becomes 255), hands the resulting number to the type's formatter, and stores that text
 * under name. The digest, SHA1 and password types build their text differently instead.
 */
#include "db/dmvtype.h"

#include <cstring>
#include <type_traits>

#include "foundation/strdict.h"

namespace {

// Row values are reached through memcpy: a row is a byte buffer.
int32_t LoadI32(const char *p) {
  // The field can sit at any byte offset in the row, so the bytes are copied into a local rather
  // than read through a cast int32_t pointer, which would be a misaligned, type-punned read that
  // C++ leaves undefined.
  int32_t v;
  // Exactly four bytes are copied in host byte order, so the caller must ensure four readable
  // bytes start at p.
  std::memcpy(&v, p, sizeof v);
  return v;
}
// This 64-bit twin of LoadI32 uses the same memcpy reasoning and needs eight readable bytes at p.
int64_t LoadI64(const char *p) {
  int64_t v;
  // For a field at offset 3, this still yields the full value, because memcpy has no alignment
  // requirement.
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The shared instances are constant-initialised function-local statics:
// nothing runs on first use, so concurrent first calls cannot race, and a
// trivially destructible type registers no exit-time destructor.
#define QF_DMV_INSTANCE(Class, Storage)                   \
  static_assert(std::is_trivially_destructible_v<Class>); \
  const Storage *Class::Instance() {                      \
    static constinit const Class instance;                \
    return &instance;                                     \
  }

// Each line expands to a static_assert and an Instance() definition. The build fails if the class
// stops being trivially destructible, or if constinit cannot constant-initialise it. The return
// converts the object to the storage type's pointer, so Class must publicly derive from that
// storage type. Several classes here share one storage type and differ only in how they format.
QF_DMV_INSTANCE(DmvTypeInt, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeDomainOpts, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeLocked, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeRemoteOpts, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeRepoOpts, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeResolveState, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeResolved, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeServerOpts, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeStrength, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeTamperCheck, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeTopologyRecType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeTraitType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeUpgradeState, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeUserType, DbvTypeInt)
QF_DMV_INSTANCE(DmvType2FAState, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeDepotType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeFileType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeLdapBind, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeLdapEncrypt, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeLdapOpts, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeLdapScope, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeMapFlag, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeMaxResult, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeObjectType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypePerm, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeRefAction, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeRefType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeRev, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeRunState, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeServerType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeStreamPathType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeStreamType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeSvrViewType, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeTimeout, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeTrigger, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeUserAuth, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeUserLevel, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeContents, DbvTypeInt)
QF_DMV_INSTANCE(DmvTypeLdapPort, DbvTypeInt)

QF_DMV_INSTANCE(DmvTypeInt8, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeAction, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeDomainType, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeIntegHow, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeJobStat, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeReviewer, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeStashType, DbvTypeInt8)
QF_DMV_INSTANCE(DmvTypeStatus, DbvTypeInt8)

QF_DMV_INSTANCE(DmvTypeFileSize, DbvTypeInt64)
QF_DMV_INSTANCE(DmvTypeJournalOffset, DbvTypeInt64)
QF_DMV_INSTANCE(DmvTypeServerServices, DbvTypeInt64)

QF_DMV_INSTANCE(DmvTypeIntV, DbvTypeIntV)
QF_DMV_INSTANCE(DmvTypeChange, DbvTypeIntV)
QF_DMV_INSTANCE(DmvTypeDate, DbvTypeIntV)
QF_DMV_INSTANCE(DmvTypeTraitLot, DbvTypeIntV)

QF_DMV_INSTANCE(DmvTypeIntVOld, DbvTypeIntVOld)
QF_DMV_INSTANCE(DmvTypeChangeOld, DbvTypeIntVOld)
QF_DMV_INSTANCE(DmvTypeDateOld, DbvTypeIntVOld)
QF_DMV_INSTANCE(DmvTypeTraitLotOld, DbvTypeIntVOld)

QF_DMV_INSTANCE(DmvTypeDigest, DbvTypeOctet)
QF_DMV_INSTANCE(DmvTypeSHA1, DbvTypeOctet20)

QF_DMV_INSTANCE(DmvTypeErrorValue, DbvTypeOctets)
QF_DMV_INSTANCE(DmvTypeObjectData, DbvTypeOctets)
QF_DMV_INSTANCE(DmvTypeTraitValue, DbvTypeOctets)

QF_DMV_INSTANCE(DmvTypeText, DbvTypeText)
QF_DMV_INSTANCE(DmvTypeDescShort, DbvTypeText)
QF_DMV_INSTANCE(DmvTypeFixStatus, DbvTypeText)
QF_DMV_INSTANCE(DmvTypePassword, DbvTypeText)
QF_DMV_INSTANCE(DmvTypeRefName, DbvTypeText)
QF_DMV_INSTANCE(DmvTypeValue, DbvTypeText)

QF_DMV_INSTANCE(DmvTypeKey, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeCounter, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeDomain, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeDomainCIDR, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeFile, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeMapping, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeJob, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeLdap, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeRemoteID, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeRepoName, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeServerID, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeTraitKey, DbvTypeKey)
QF_DMV_INSTANCE(DmvTypeUser, DbvTypeKey)

QF_DMV_INSTANCE(DmvTypeLbrRev, DbvTypeRCS)

#undef QF_DMV_INSTANCE

// Dictionary forms of the symbolic types: the stored value read from the row
// and given to the type's formatter.
#define QF_DMV_DICT_INT32(Class, Formatter)                  \
  void Class::FormatInDict(const char *value, StrDict *dict, \
                           const StrPtr &name) const {       \
    const int32_t v = LoadI32(value);                        \
    dict->Store(name, Formatter(&v));                        \
  }
#define QF_DMV_DICT_INT8(Class)                              \
  void Class::FormatInDict(const char *value, StrDict *dict, \
                           const StrPtr &name) const {       \
    const uint8_t v = static_cast<uint8_t>(*value);          \
    dict->Store(name, Format(&v));                           \
  }
#define QF_DMV_DICT_INT64(Class, Formatter)                  \
  void Class::FormatInDict(const char *value, StrDict *dict, \
                           const StrPtr &name) const {       \
    const int64_t v = LoadI64(value);                        \
    dict->Store(name, Formatter(&v));                        \
  }

QF_DMV_DICT_INT32(DmvType2FAState, Format)
QF_DMV_DICT_INT32(DmvTypeDepotType, Format)
QF_DMV_DICT_INT32(DmvTypeLdapBind, Format)
QF_DMV_DICT_INT32(DmvTypeLdapEncrypt, Format)
QF_DMV_DICT_INT32(DmvTypeLdapOpts, Format)
QF_DMV_DICT_INT32(DmvTypeLdapScope, Format)
QF_DMV_DICT_INT32(DmvTypeMapFlag, Format)
QF_DMV_DICT_INT32(DmvTypeGroupLimit, DmvTypeMaxResult::Format)
QF_DMV_DICT_INT32(DmvTypeObjectType, Format)
QF_DMV_DICT_INT32(DmvTypePerm, Format)
QF_DMV_DICT_INT32(DmvTypeRefAction, Format)
QF_DMV_DICT_INT32(DmvTypeRefType, Format)
QF_DMV_DICT_INT32(DmvTypeRev, Format)
QF_DMV_DICT_INT32(DmvTypeRunState, Format)
QF_DMV_DICT_INT32(DmvTypeServerType, Format)
QF_DMV_DICT_INT32(DmvTypeStreamPathType, Format)
QF_DMV_DICT_INT32(DmvTypeStreamType, Format)
QF_DMV_DICT_INT32(DmvTypeSvrViewType, Format)
QF_DMV_DICT_INT32(DmvTypeTrigger, Format)
QF_DMV_DICT_INT32(DmvTypeUserAuth, Format)
QF_DMV_DICT_INT32(DmvTypeUserLevel, Format)
QF_DMV_DICT_INT32(DmvTypeContents, DmvTypeInt::Format)
QF_DMV_DICT_INT32(DmvTypeLdapPort, DmvTypeInt::Format)

QF_DMV_DICT_INT8(DmvTypeAction)
QF_DMV_DICT_INT8(DmvTypeDomainType)
QF_DMV_DICT_INT8(DmvTypeIntegHow)
QF_DMV_DICT_INT8(DmvTypeJobStat)
QF_DMV_DICT_INT8(DmvTypeReviewer)
QF_DMV_DICT_INT8(DmvTypeStashType)
QF_DMV_DICT_INT8(DmvTypeStatus)

QF_DMV_DICT_INT64(DmvTypeServerServices, Format)
QF_DMV_DICT_INT64(DmvTypeChange, Format)
QF_DMV_DICT_INT64(DmvTypeChangeOld, DmvTypeChange::Format)
QF_DMV_DICT_INT64(DmvTypeDate, Format)
QF_DMV_DICT_INT64(DmvTypeDateOld, DmvTypeDate::Format)

#undef QF_DMV_DICT_INT32
#undef QF_DMV_DICT_INT8
#undef QF_DMV_DICT_INT64

void DmvTypeFileType::FormatInDict(const char *value, StrDict *dict,
                                   const StrPtr &name) const {
  // The 32-bit file-type field is read like the other int32 columns. Unlike them, it calls a
  // two-argument Format with false as the second argument.
  const int32_t v = LoadI32(value);
  dict->Store(name, Format(&v, false));
}

// The digest field is rendered through FormatHex into a local buffer, which is then stored under
// name.
void DmvTypeDigest::FormatInDict(const char *value, StrDict *dict,
                                 const StrPtr &name) const {
  StrBuf hex;
  // FormatHex is resolved in this class's own scope, so the number of bytes it reads follows this
  // type's storage (octet here).
  FormatHex(value, &hex);
  dict->Store(name, hex);
}

// This has the same body as DmvTypeDigest. Its FormatHex is resolved in this class, which is
// stored as a 20-byte octet field.
void DmvTypeSHA1::FormatInDict(const char *value, StrDict *dict,
                               const StrPtr &name) const {
  StrBuf hex;
  FormatHex(value, &hex);
  dict->Store(name, hex);
}

// The stored password text is never placed in the dictionary. Only its presence can be seen.
void DmvTypePassword::FormatInDict(const char *value, StrDict *dict,
                                   const StrPtr &name) const {
  // Only whether a password is set may show.
  const StrBuf *password = Buf(value);
  // An empty stored password yields an empty StrPtr. Any non-empty one, whatever its content or
  // length, yields the fixed kMasked text. For example, both "a" and a long password store the
  // same masked value.
  dict->Store(name, password->IsEmpty() ? StrPtr() : StrPtr(kMasked));
}
