/*
 * Implements the column kinds of a row: how each kind's value is zeroed, set to its maximum,
 * copied, compared, marshaled, packed into its little-endian stored form and unpacked, set from
 * text, stored in a dictionary, and written to or read from the journal. Fixed-width kinds keep
 * their bytes in the row and reach them through memcpy. The buffer kinds keep a StrBuf built in
 * the row's slot, so InitValue must run before any other call on the slot, and FreeValue before
 * the slot's memory is dropped. Packed values are compared where they lie, mostly without lengths,
 * relying on a closing NUL or a fixed width. ComparePackedSized and MeasureCompareTextFrom first
 * skip the bytes both sides share.
 */
#include "db/dbvtype.h"

#include <bit>
#include <cstring>
#include <new>

#include "db/msgdb.h"
#include "foundation/error.h"
#include "foundation/strdict.h"

// InitValue constructs a StrBuf in place inside a row slot of kBufferWidth bytes, so the buffer
// must fit that slot and need no stricter alignment than the row offsets give.
static_assert(sizeof(StrBuf) <= DbvType::kBufferWidth,
              "a StrBuf must fit the slot of a buffer kind");
static_assert(alignof(StrBuf) <= 8, "buffer kinds align by 8");

namespace {

// Row values are reached through memcpy: a row is a byte buffer and the
// offsets, though aligned, are not typed storage.
int32_t LoadI32(const char *p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void StoreI32(char *p, int32_t v) { std::memcpy(p, &v, sizeof v); }
int64_t LoadI64(const char *p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void StoreI64(char *p, int64_t v) { std::memcpy(p, &v, sizeof v); }

// Stored numbers are little-endian whatever the host.
uint32_t LoadLe32(const char *p) {
  // Byte 0 is the least significant: the bytes 01 02 00 00 read as 0x0201, which is 513.
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}
uint64_t LoadLe64(const char *p) {
  // The low word comes from the first four bytes and the high word from the next four, matching
  // AppendLe64.
  return static_cast<uint64_t>(LoadLe32(p)) |
         static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}
// The four bytes that Alloc hands back are filled least significant byte first, so the stored form
// does not depend on the host's byte order.
void AppendLe32(StrBuf *out, uint32_t v) {
  char *p = out->Alloc(4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void AppendLe64(StrBuf *out, uint64_t v) {
  AppendLe32(out, static_cast<uint32_t>(v));
  AppendLe32(out, static_cast<uint32_t>(v >> 32));
}

// Gives -1, 0 or 1 instead of a difference, so comparing values at opposite ends of the 64-bit
// range cannot overflow an int.
int Sign64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Space, tab, newline, vertical tab, form feed and carriage return, tested without any locale.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atol over a counted text, clamped to the 32-bit range: leading white space,
// an optional sign, digits up to the first other byte.
int32_t ParseClamped32(const StrPtr &text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  const unsigned char *end = p + text.Length();
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t v = 0;
  // A negative number may reach 2147483648, so that -2147483648 is reachable. For example, "
  // +42x" gives 42, "-99999999999" gives -2147483648, and text without digits gives 0.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  while (p < end && *p >= '0' && *p <= '9') {
    // Once v reaches the limit it stops growing. Before that, v is at most about 2^31, so v * 10 +
    // 9 always fits in int64 and the clamp below catches the overshoot.
    if (v < limit) v = v * 10 + (*p - '0');
    if (v > limit) v = limit;
    ++p;
  }
  // Negating a clamped value still fits int32, since the negative limit is exactly 2^31.
  return static_cast<int32_t>(negative ? -v : v);
}

// The packed intv forms.
uint32_t VarIntLength(const char *packed, uint32_t avail) {
  // Returns 0 when avail cannot hold the form. The top bit of the first little-endian word, found
  // in byte 3, marks the 8-byte form.
  if (avail < 4) return 0;
  if (!(static_cast<unsigned char>(packed[3]) & 0x80)) return 4;
  return avail < 8 ? 0 : 8;
}
int64_t VarIntValue(const char *packed) {
  // A first word below 2^31 is the whole value. Otherwise the first word gives the low 31 bits and
  // the second word the bits from 31 up. For example, first 0x80000000 and second 1 decode to 1 <<
  // 31, which is 2147483648.
  uint32_t first = LoadLe32(packed);
  if (!(first & 0x80000000u)) return first;
  uint64_t second = LoadLe32(packed + 4);
  return static_cast<int64_t>(second << 31 | (first & 0x7FFFFFFFu));
}
int32_t IntVOldValue(const char *packed) {
  // A stored word with its top bit set reads as 0, not as a negative number.
  int32_t v = static_cast<int32_t>(LoadLe32(packed));
  return v < 0 ? 0 : v;
}

// Byte i of a counted text, where a NUL ends the text early; 0 past the end.
inline unsigned char At(const char *p, uint32_t n, uint32_t i) {
  // Every loop below treats the 0 returned past the end as the text's end, so a counted text and a
  // NUL-ended one compare alike.
  return i < n ? static_cast<unsigned char>(p[i]) : 0;
}

// Bytewise over both texts: -1 or 1 at the first difference, else 0.
int CompareBytes(const char *a, uint32_t na, const char *b, uint32_t nb) {
  // With kNoBound as both lengths, the loop only stops at a difference or a shared NUL, so such
  // callers must pass NUL-ended values. For example, "ab" against "abc" meets 0 against 'c' at
  // index 2 and gives -1.
  for (uint32_t i = 0;; ++i) {
    unsigned char x = At(a, na, i), y = At(b, nb, i);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// Bytewise over a's length only.
int ComparePrefixBytes(const char *a, uint32_t na, const char *b, uint32_t nb) {
  // A is only walked up to its own length: "ab" against "abc" gives 0, while "abd" against "ab"
  // meets 'd' against 0 and gives 1.
  for (uint32_t i = 0; i < na; ++i) {
    unsigned char x = At(a, na, i), y = At(b, nb, i);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

// The case-mode compare over counted texts; with prefix set, only over a's
// length (a prefix of b compares equal).
int CompareCaseMode(const char *a, uint32_t na, const char *b, uint32_t nb,
                    bool prefix) {
  // The exact pass finds the first differing byte. Under mode 0 that difference decides. Otherwise
  // a second pass goes on from the same index comparing FoldChar of each byte. If the folded bytes
  // never differ, the texts tie under any folding mode but 2, and mode 2 falls back to the first
  // exact difference.
  uint32_t i = 0;
  auto more = [&](uint32_t k) { return !prefix || k < na; };
  while (more(i) && At(a, na, i) && At(a, na, i) == At(b, nb, i)) ++i;
  // In prefix mode, a ran out while still equal to b, so a counts as a prefix of b.
  if (!more(i)) return 0;
  int d_exact = static_cast<int>(At(a, na, i)) - static_cast<int>(At(b, nb, i));
  int mode = CaseMode::Get();
  // An exact difference of 0 here means both texts ended together.
  if (mode == 0 || d_exact == 0) return d_exact;
  while (more(i) && At(a, na, i) &&
         FoldChar(At(a, na, i)) == FoldChar(At(b, nb, i)))
    ++i;
  if (!more(i)) return mode == 2 ? d_exact : 0;
  int d_fold = static_cast<int>(FoldChar(At(a, na, i))) -
               static_cast<int>(FoldChar(At(b, nb, i)));
  if (d_fold) return d_fold;
  return mode == 2 ? d_exact : 0;
}

// The dotted revision compare over counted texts (a NUL ends a text early).
int CompareDottedN(const char *a, uint32_t na, const char *b, uint32_t nb) {
  // Fields split at '.' are compared as signed numbers. Text that ends yields -1, so a shorter
  // revision sorts first: "1.2" against "1.2.1" gives -1, and "1.10" against "1.9" gives 1. A
  // field without digits counts as 0.
  uint32_t i = 0, j = 0;
  auto number = [](const char *p, uint32_t n, uint32_t at) -> int64_t {
    if (!At(p, n, at)) return -1;
    bool negative = false;
    unsigned char c = At(p, n, at);
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = At(p, n, ++at);
    }
    uint64_t v = 0;  // unsigned: a long run of digits wraps, never traps
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      c = At(p, n, ++at);
    }
    return static_cast<int64_t>(negative ? 0 - v : v);
  };
  // Moves just past the next '.', or stays on the end of the text when no '.' follows.
  auto skip = [](const char *p, uint32_t n, uint32_t at) {
    while (At(p, n, at) && At(p, n, at) != '.') ++at;
    return At(p, n, at) ? at + 1 : at;
  };
  for (;;) {
    int64_t x = number(a, na, i), y = number(b, nb, j);
    if (x != y) return x > y ? 1 : -1;
    // Both sides ended on the same field, so every field matched.
    if (x == -1) return 0;
    i = skip(a, na, i);
    j = skip(b, nb, j);
  }
}

// A length that no counted loop ever reaches; it is passed for values whose end is their NUL.
constexpr uint32_t kNoBound = 0xFFFFFFFFu;

// The words two counted texts share before a difference or a NUL: every
// counted compare below may skip them (a prefix compare too, as they lie
// within both lengths).
uint32_t CommonWords(const StrPtr &x, const StrPtr &y) {
  uint32_t n = x.Length() < y.Length() ? x.Length() : y.Length();
  return DbvType::EqualWords(x.Text(), y.Text(), n);
}

// DbvType::FirstDifferenceOrNul over the shorter of two counted texts: the
// first index where they differ or x holds a NUL, or the shorter length.
uint32_t DivergeAt(const StrPtr &x, const StrPtr &y) {
  uint32_t n = x.Length() < y.Length() ? x.Length() : y.Length();
  return DbvType::FirstDifferenceOrNul(x.Text(), y.Text(), n);
}

// The first index in [from, avail) holding a NUL; avail when none.
uint32_t FirstNul(const char *p, uint32_t from, uint32_t avail) {
  const void *nul = std::memchr(p + from, 0, avail - from);
  return nul ? static_cast<uint32_t>(static_cast<const char *>(nul) - p)
             : avail;
}

}  // namespace

// --- DbvType defaults ---

int DbvType::ComparePackedSized(const char *a, uint32_t na, const char *b,
                                uint32_t nb) const {
  // Cases where form_ allows it take a quicker path; every other form uses the kind's own
  // ComparePacked.
  switch (form_) {
    case kPackedInt:
      // Packed ints compare as signed 32-bit values, so a stored 0xFFFFFFFF (-1) sorts below 0.
      return Sign64(static_cast<int32_t>(LoadLe32(a)),
                    static_cast<int32_t>(LoadLe32(b)));
    case kPackedText: {
      // Both values end in their NUL, so the bytewise loop stays inside.
      uint32_t i = EqualWords(a, b, na < nb ? na : nb);
      return CompareBytes(a + i, kNoBound, b + i, kNoBound);
    }
    case kPackedKey: {
      // The skipped bytes are equal and hold no NUL: the case-mode compare
      // from there gives the same result as from the start.
      uint32_t i = EqualWords(a, b, na < nb ? na : nb);
      return CompareByCaseMode(a + i, b + i);
    }
    default:
      return ComparePacked(a, b);
  }
}

// Expects a and b to agree at every index before i, with no NUL there, and i to be at most the
// shorter avail. Sets *na and *nb to each value's whole packed length, NUL included, or to 0 when
// that value's NUL lies beyond its avail. The result is a real ordering only when both lengths are
// non-zero.
int DbvType::MeasureCompareTextFrom(const char *a, uint32_t avail_a,
                                    const char *b, uint32_t avail_b, uint32_t i,
                                    uint32_t *na, uint32_t *nb) const {
  const uint32_t n = avail_a < avail_b ? avail_a : avail_b;
  // For example, avail_a 3 holding "abc" and avail_b 5 holding "abc\0x", with i 3: a has no NUL,
  // so *na is 0, while b's NUL at 3 gives *nb 4, and the result is 0.
  if (i == n) {
    // Equal and without a NUL as far as the shorter side goes, which is
    // therefore not whole.
    uint32_t end_a = FirstNul(a, i, avail_a);
    uint32_t end_b = FirstNul(b, i, avail_b);
    *na = end_a < avail_a ? end_a + 1 : 0;
    *nb = end_b < avail_b ? end_b + 1 : 0;
    return 0;
  }
  const unsigned char x = static_cast<unsigned char>(a[i]);
  const unsigned char y = static_cast<unsigned char>(b[i]);
  // Given the precondition, equal bytes at i can only be two NULs.
  if (x == y) {  // both end here
    *na = *nb = i + 1;
    return 0;
  }
  // They agree before i and hold no NUL there.
  const uint32_t end_a = x == 0 ? i : FirstNul(a, i, avail_a);
  const uint32_t end_b = y == 0 ? i : FirstNul(b, i, avail_b);
  *na = end_a < avail_a ? end_a + 1 : 0;
  *nb = end_b < avail_b ? end_b + 1 : 0;
  // A whole value on both sides means i < n: the shorter side's NUL lies
  // within n, so the two differ at i.
  if (!*na || !*nb) return 0;
  // For every form but keys, the byte at i decides, and a side that ends here sorts first because
  // its NUL is 0.
  if (form_ != kPackedKey) return x < y ? -1 : 1;
  // The case-mode compare, whose exact pass ends at i.
  int mode = CaseMode::Get();
  // Under mode 0 the exact byte difference decides. Under a folding mode a folded difference
  // decides, and only bytes that fold alike need the whole case-mode compare from i.
  if (mode == 0) return static_cast<int>(x) - static_cast<int>(y);
  unsigned char fx = FoldChar(x), fy = FoldChar(y);
  if (fx != fy) return static_cast<int>(fx) - static_cast<int>(fy);
  return CompareByCaseMode(a + i, b + i);
}

// The defaults of kinds that lack an operation either do nothing or give 0 or null.
void DbvType::InitValue(char *) const {}
void DbvType::FreeValue(char *) const {}
void DbvType::SetInt(char *, int32_t) const {}
int32_t DbvType::GetInt(const char *) const { return 0; }
void DbvType::SetInt64(char *, int64_t) const {}
int64_t DbvType::GetInt64(const char *) const { return 0; }
StrBuf *DbvType::GetText(char *) const { return nullptr; }
int DbvType::CompareNatural(const char *, const char *) const { return 0; }
int DbvType::CompareNoCase(const char *, const char *) const { return 0; }
int DbvType::PrefixCompare(const char *, const char *) const { return 0; }
int DbvType::PrefixCompareExact(const char *, const char *) const { return 0; }

// --- int ---

void DbvTypeInt::SetZero(char *value) const { StoreI32(value, 0); }
// The largest int32, 2147483647, sorts after every other int value.
void DbvTypeInt::SetMax(char *value) const { StoreI32(value, 2147483647); }
void DbvTypeInt::Marshal(StrBuf *out, const char *value) const {
  out->PackInt32(LoadI32(value));
}
void DbvTypeInt::Unmarshal(StrPtr *in, char *value) const {
  StoreI32(value, in->UnpackInt32());
}
void DbvTypeInt::Copy(char *dst, const char *src) const {
  std::memcpy(dst, src, 4);
}
void DbvTypeInt::SetInt(char *value, int32_t v) const { StoreI32(value, v); }
int32_t DbvTypeInt::GetInt(const char *value) const { return LoadI32(value); }
uint32_t DbvTypeInt::Unpack(const char *packed, uint32_t avail,
                            char *value) const {
  // Like every Unpack, it returns the bytes consumed, or 0 when avail is too short to hold the
  // value.
  if (avail < 4) return 0;
  StoreI32(value, static_cast<int32_t>(LoadLe32(packed)));
  return 4;
}
void DbvTypeInt::Pack(const char *value, StrBuf *out, Error *) const {
  AppendLe32(out, static_cast<uint32_t>(LoadI32(value)));
}
int DbvTypeInt::Compare(const char *a, const char *b) const {
  return Sign64(LoadI32(a), LoadI32(b));
}
uint32_t DbvTypeInt::PackedLength(const char *, uint32_t avail) const {
  return avail < 4 ? 0 : 4;
}
int DbvTypeInt::ComparePacked(const char *a, const char *b) const {
  return Sign64(static_cast<int32_t>(LoadLe32(a)),
                static_cast<int32_t>(LoadLe32(b)));
}
// Out-of-range text clamps instead of wrapping: "3000000000" stores 2147483647.
void DbvTypeInt::SetFromText(const StrPtr &text, char *value) const {
  StoreI32(value, ParseClamped32(text));
}
void DbvTypeInt::SetInDict(const char *value, StrDict *dict,
                           const StrPtr &name) const {
  dict->StoreInt(name, LoadI32(value));
}
int DbvTypeInt::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutInt(LoadI32(value));
}
int DbvTypeInt::JournalGet(DbGetPut *journal, char *value) const {
  int32_t v;
  if (!journal->GetInt(&v)) return 0;
  StoreI32(value, v);
  return 1;
}

// --- int8 ---

void DbvTypeInt8::SetZero(char *value) const { *value = 0; }
// The byte 0xFF reads back as 255 through GetInt, the highest int8 value.
void DbvTypeInt8::SetMax(char *value) const {
  *value = static_cast<char>(0xFF);
}
void DbvTypeInt8::Marshal(StrBuf *out, const char *value) const {
  out->PackInt32(static_cast<unsigned char>(*value));
}
void DbvTypeInt8::Unmarshal(StrPtr *in, char *value) const {
  *value = static_cast<char>(in->UnpackInt32());
}
void DbvTypeInt8::Copy(char *dst, const char *src) const { *dst = *src; }
void DbvTypeInt8::SetInt(char *value, int32_t v) const {
  *value = static_cast<char>(v);
}
// The byte is read unsigned, so 0xFF gives 255 and never -1.
int32_t DbvTypeInt8::GetInt(const char *value) const {
  return static_cast<unsigned char>(*value);
}
uint32_t DbvTypeInt8::Unpack(const char *packed, uint32_t avail,
                             char *value) const {
  if (avail < 1) return 0;
  *value = *packed;
  return 1;
}
void DbvTypeInt8::Pack(const char *value, StrBuf *out, Error *) const {
  *out->Alloc(1) = *value;
}
int DbvTypeInt8::Compare(const char *a, const char *b) const {
  // The difference of two unsigned bytes stays between -255 and 255, so it cannot overflow.
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
uint32_t DbvTypeInt8::PackedLength(const char *, uint32_t avail) const {
  return avail < 1 ? 0 : 1;
}
int DbvTypeInt8::ComparePacked(const char *a, const char *b) const {
  return Compare(a, b);
}
// The clamped number is cut to its low byte: "300" stores 44, because 300 is 0x12C.
void DbvTypeInt8::SetFromText(const StrPtr &text, char *value) const {
  *value = static_cast<char>(ParseClamped32(text));
}
void DbvTypeInt8::SetInDict(const char *value, StrDict *dict,
                            const StrPtr &name) const {
  dict->StoreInt(name, static_cast<unsigned char>(*value));
}
int DbvTypeInt8::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutInt(static_cast<unsigned char>(*value));
}
int DbvTypeInt8::JournalGet(DbGetPut *journal, char *value) const {
  int32_t v;
  if (!journal->GetInt(&v)) return 0;
  *value = static_cast<char>(v);
  return 1;
}

// --- the three 8-byte integer kinds: shared row handling ---

#define QF_DBV_INT64_COMMON(Class)                                            \
  void Class::SetZero(char *value) const { StoreI64(value, 0); }              \
  void Class::SetMax(char *value) const { StoreI64(value, INT64_MAX); }       \
  void Class::Copy(char *dst, const char *src) const {                        \
    std::memcpy(dst, src, 8);                                                 \
  }                                                                           \
  int Class::Compare(const char *a, const char *b) const {                    \
    return Sign64(LoadI64(a), LoadI64(b));                                    \
  }                                                                           \
  void Class::SetFromText(const StrPtr &text, char *value) const {            \
    StoreI64(value, ParseClamped32(text));                                    \
  }                                                                           \
  void Class::SetInDict(const char *value, StrDict *dict, const StrPtr &name) \
      const {                                                                 \
    dict->StoreInt64(name, LoadI64(value));                                   \
  }

// The three 8-byte kinds share zero, INT64_MAX as maximum, copy, compare, dictionary handling and
// text parsing. Parsing goes through ParseClamped32, so a value set from text stays within the
// 32-bit range: "5000000000" stores 2147483647.
QF_DBV_INT64_COMMON(DbvTypeInt64)
QF_DBV_INT64_COMMON(DbvTypeIntV)
QF_DBV_INT64_COMMON(DbvTypeIntVOld)

#undef QF_DBV_INT64_COMMON

// --- int64 ---

void DbvTypeInt64::Marshal(StrBuf *out, const char *value) const {
  out->PackInt64(LoadI64(value));
}
void DbvTypeInt64::Unmarshal(StrPtr *in, char *value) const {
  StoreI64(value, in->UnpackInt64());
}
// The 32-bit value is sign-extended, while GetInt keeps only the low 32 bits.
void DbvTypeInt64::SetInt(char *value, int32_t v) const { StoreI64(value, v); }
int32_t DbvTypeInt64::GetInt(const char *value) const {
  return static_cast<int32_t>(LoadI64(value));
}
uint32_t DbvTypeInt64::Unpack(const char *packed, uint32_t avail,
                              char *value) const {
  if (avail < 8) return 0;
  StoreI64(value, static_cast<int64_t>(LoadLe64(packed)));
  return 8;
}
void DbvTypeInt64::Pack(const char *value, StrBuf *out, Error *) const {
  AppendLe64(out, static_cast<uint64_t>(LoadI64(value)));
}
uint32_t DbvTypeInt64::PackedLength(const char *, uint32_t avail) const {
  return avail < 8 ? 0 : 8;
}
int DbvTypeInt64::ComparePacked(const char *a, const char *b) const {
  return Sign64(static_cast<int64_t>(LoadLe64(a)),
                static_cast<int64_t>(LoadLe64(b)));
}
int DbvTypeInt64::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutInt64(LoadI64(value));
}
int DbvTypeInt64::JournalGet(DbGetPut *journal, char *value) const {
  int64_t v;
  if (!journal->GetInt64(&v)) return 0;
  StoreI64(value, v);
  return 1;
}

// --- intv ---

void DbvTypeIntV::Marshal(StrBuf *out, const char *value) const {
  out->PackVarInt(LoadI64(value));
}
void DbvTypeIntV::Unmarshal(StrPtr *in, char *value) const {
  StoreI64(value, in->UnpackVarInt());
}
void DbvTypeIntV::SetInt64(char *value, int64_t v) const { StoreI64(value, v); }
int64_t DbvTypeIntV::GetInt64(const char *value) const {
  return LoadI64(value);
}
uint32_t DbvTypeIntV::Unpack(const char *packed, uint32_t avail,
                             char *value) const {
  uint32_t n = VarIntLength(packed, avail);
  if (n) StoreI64(value, VarIntValue(packed));
  return n;
}
// A negative value adds kIntVHighBit to e, when e is given, and appends nothing. Values below 2^31
// take 4 bytes. Larger ones take 8: 5000000000 packs as the first word 0xAA05F200 (its low 31 bits
// with the top bit set) and the second word 2, and VarIntValue puts 2 << 31 plus 0x2A05F200 back
// together.
void DbvTypeIntV::Pack(const char *value, StrBuf *out, Error *e) const {
  int64_t v = LoadI64(value);
  if (v < 0) {
    if (e) e->AddMessage(MsgDb::kIntVHighBit);
    return;
  }
  uint64_t u = static_cast<uint64_t>(v);
  if (u < 0x80000000u) {
    AppendLe32(out, static_cast<uint32_t>(u));
    return;
  }
  AppendLe32(out, static_cast<uint32_t>(u & 0x7FFFFFFFu) | 0x80000000u);
  AppendLe32(out, static_cast<uint32_t>(u >> 31));
}
uint32_t DbvTypeIntV::PackedLength(const char *packed, uint32_t avail) const {
  return VarIntLength(packed, avail);
}
// Both sides are decoded with no length, so callers must pass whole packed values.
int DbvTypeIntV::ComparePacked(const char *a, const char *b) const {
  return Sign64(VarIntValue(a), VarIntValue(b));
}
int DbvTypeIntV::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutInt64(LoadI64(value));
}
int DbvTypeIntV::JournalGet(DbGetPut *journal, char *value) const {
  int64_t v;
  if (!journal->GetInt64(&v)) return 0;
  StoreI64(value, v);
  return 1;
}

// --- intvold ---

void DbvTypeIntVOld::Marshal(StrBuf *out, const char *value) const {
  out->PackVarInt(LoadI64(value));
}
void DbvTypeIntVOld::Unmarshal(StrPtr *in, char *value) const {
  StoreI64(value, in->UnpackVarInt());
}
void DbvTypeIntVOld::SetInt(char *value, int32_t v) const {
  StoreI64(value, v);
}
int32_t DbvTypeIntVOld::GetInt(const char *value) const {
  return static_cast<int32_t>(LoadI64(value));
}
uint32_t DbvTypeIntVOld::Unpack(const char *packed, uint32_t avail,
                                char *value) const {
  // This form is always one 4-byte word, whatever its top bit holds.
  if (avail < 4) return 0;
  StoreI64(value, IntVOldValue(packed));
  return 4;
}
void DbvTypeIntVOld::Pack(const char *value, StrBuf *out, Error *) const {
  // Only the low 31 bits are stored, so a value at or above 2^31 loses its high bits: 2^31 + 5
  // packs as 5.
  AppendLe32(out, static_cast<uint32_t>(LoadI64(value)) & 0x7FFFFFFFu);
}
uint32_t DbvTypeIntVOld::PackedLength(const char *, uint32_t avail) const {
  return avail < 4 ? 0 : 4;
}
int DbvTypeIntVOld::ComparePacked(const char *a, const char *b) const {
  return Sign64(IntVOldValue(a), IntVOldValue(b));
}
int DbvTypeIntVOld::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutInt64(LoadI64(value));
}
int DbvTypeIntVOld::JournalGet(DbGetPut *journal, char *value) const {
  int64_t v;
  if (!journal->GetInt64(&v)) return 0;
  // Negative journal values clamp to 0, as a packed word with its top bit set does when unpacked.
  StoreI64(value, v < 0 ? 0 : v);
  return 1;
}

// --- octet, octet20 ---

void DbvTypeOctet::SetZero(char *value) const { std::memset(value, 0, width_); }
void DbvTypeOctet::SetMax(char *value) const {
  std::memset(value, 0xFF, width_);
}
void DbvTypeOctet::Marshal(StrBuf *out, const char *value) const {
  out->PackText(StrPtr(value, width_));
}
void DbvTypeOctet::Unmarshal(StrPtr *in, char *value) const {
  in->UnpackBytes(value, width_);
}
void DbvTypeOctet::Copy(char *dst, const char *src) const {
  std::memcpy(dst, src, width_);
}
uint32_t DbvTypeOctet::Unpack(const char *packed, uint32_t avail,
                              char *value) const {
  // Octet values have a fixed width_ and no stored length, so unpacking only needs width_ bytes to
  // be available.
  uint32_t n = static_cast<uint32_t>(width_);
  if (avail < n) return 0;
  std::memcpy(value, packed, n);
  return n;
}
void DbvTypeOctet::Pack(const char *value, StrBuf *out, Error *) const {
  std::memcpy(out->Alloc(width_), value, width_);
}
int DbvTypeOctet::Compare(const char *a, const char *b) const {
  int d = std::memcmp(a, b, width_);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}
uint32_t DbvTypeOctet::PackedLength(const char *, uint32_t avail) const {
  uint32_t n = static_cast<uint32_t>(width_);
  return avail < n ? 0 : n;
}
int DbvTypeOctet::ComparePacked(const char *a, const char *b) const {
  return Compare(a, b);
}
void DbvTypeOctet::SetFromText(const StrPtr &, char *) const {}
void DbvTypeOctet::SetInDict(const char *value, StrDict *dict,
                             const StrPtr &name) const {
  dict->Store(name, StrPtr(value, width_));
}
int DbvTypeOctet::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutOctets(StrPtr(value, width_));
}
int DbvTypeOctet::JournalGet(DbGetPut *journal, char *value) const {
  return journal->GetOctets(value, width_) ? 1 : 0;
}

// --- octets ---


void DbvTypeOctets::SetZero(char *value) const {
  StrBuf *b = Buf(value);
  b->Clear();
  b->NulTerminate();  // also gives a shared empty value a buffer of its own
}
void DbvTypeOctets::SetMax(char *value) const {
  StrBuf *b = Buf(value);
  b->Clear();
  b->AppendBytes("\x1F", 1);
}
// InitValue builds the StrBuf in the raw slot, and FreeValue runs its destructor. Every slot must
// pass through both exactly once, with all other calls in between.
void DbvTypeOctets::InitValue(char *value) const { new (value) StrBuf; }
void DbvTypeOctets::FreeValue(char *value) const { Buf(value)->~StrBuf(); }
void DbvTypeOctets::Marshal(StrBuf *out, const char *value) const {
  out->PackCountedText(*Buf(value));
}
void DbvTypeOctets::Unmarshal(StrPtr *in, char *value) const {
  in->UnpackCountedText(Buf(value));
}
void DbvTypeOctets::Copy(char *dst, const char *src) const {
  StrBuf *d = Buf(dst);
  const StrBuf *s = Buf(src);
  // A value copied onto its own buffer is left as it is, instead of being assigned to itself.
  if (d->Text() == s->Text()) return;
  d->AssignStr(*s);
}
// The packed form is a 4-byte little-endian length followed by the bytes, so n counts the header
// too: a length of 3 gives n 7, and the value takes bytes 4 to 6.
uint32_t DbvTypeOctets::Unpack(const char *packed, uint32_t avail,
                               char *value) const {
  uint32_t n = PackedLength(packed, avail);
  if (n) Buf(value)->AssignStr(StrPtr(packed + 4, n - 4));
  return n;
}
void DbvTypeOctets::Pack(const char *value, StrBuf *out, Error *) const {
  const StrBuf *b = Buf(value);
  AppendLe32(out, b->Length());
  if (b->Length()) std::memcpy(out->Alloc(b->Length()), b->Text(), b->Length());
}
int DbvTypeOctets::Compare(const char *, const char *) const { return 0; }
uint32_t DbvTypeOctets::PackedLength(const char *packed, uint32_t avail) const {
  if (avail < 4) return 0;
  uint32_t len = LoadLe32(packed);
  // Comparing len with avail - 4 (avail is at least 4 here) rather than 4 + len with avail keeps a
  // huge stored length from wrapping the sum.
  if (len > avail - 4) return 0;
  return 4 + len;
}
int DbvTypeOctets::ComparePacked(const char *, const char *) const { return 0; }
void DbvTypeOctets::SetFromText(const StrPtr &text, char *value) const {
  Buf(value)->AssignStr(text);
}
void DbvTypeOctets::SetInDict(const char *value, StrDict *dict,
                              const StrPtr &name) const {
  dict->Store(name, *Buf(value));
}
// The length goes first so that JournalGet knows how many octets to read.
int DbvTypeOctets::JournalPut(const char *value, DbGetPut *journal) const {
  const StrBuf *b = Buf(value);
  if (!journal->PutInt(static_cast<int32_t>(b->Length()))) return 0;
  return journal->PutOctets(*b);
}
int DbvTypeOctets::JournalGet(DbGetPut *journal, char *value) const {
  int32_t n;
  // A negative count fails. A count of 0 yields an empty, NUL-terminated buffer without reading
  // any octets.
  if (!journal->GetInt(&n) || n < 0) return 0;
  StrBuf *b = Buf(value);
  b->Clear();
  if (n == 0) {
    b->NulTerminate();
    return 1;
  }
  if (!journal->GetOctetsInto(b, static_cast<uint32_t>(n))) return 0;
  b->NulTerminate();
  return 1;
}

// --- text ---

void DbvTypeText::Marshal(StrBuf *out, const char *value) const {
  out->PackCountedText(*Buf(value));
}
void DbvTypeText::Unmarshal(StrPtr *in, char *value) const {
  in->UnpackCountedText(Buf(value));
}
StrBuf *DbvTypeText::GetText(char *value) const { return Buf(value); }
uint32_t DbvTypeText::Unpack(const char *packed, uint32_t avail,
                             char *value) const {
  // n counts the closing NUL, which the value leaves out.
  uint32_t n = PackedLength(packed, avail);
  if (n) Buf(value)->AssignStr(StrPtr(packed, n - 1));
  return n;
}
// Only the bytes before the first embedded NUL are written, then a NUL, so "ab\0c" packs as "ab\0"
// and unpacks as "ab".
void DbvTypeText::Pack(const char *value, StrBuf *out, Error *) const {
  const StrBuf *b = Buf(value);
  const void *nul =
      b->Length() ? std::memchr(b->Text(), 0, b->Length()) : nullptr;
  uint32_t n =
      nul ? static_cast<uint32_t>(static_cast<const char *>(nul) - b->Text())
          : b->Length();
  char *p = out->Alloc(n + 1);
  if (n) std::memcpy(p, b->Text(), n);
  p[n] = 0;
}
// At gives 0 past a text's end, so the shorter of two texts that agree up to its length sorts
// first: "ab" against "abc" gives -1.
int DbvTypeText::Compare(const char *a, const char *b) const {
  const StrBuf *x = Buf(a), *y = Buf(b);
  // Before i both agree and hold no NUL; at i one ends or they differ.
  uint32_t i = DivergeAt(*x, *y);
  unsigned char cx = At(x->Text(), x->Length(), i);
  unsigned char cy = At(y->Text(), y->Length(), i);
  return cx == cy ? 0 : cx < cy ? -1 : 1;
}
int DbvTypeText::CompareNatural(const char *a, const char *b) const {
  return ::CompareNatural(Buf(a)->Text(), Buf(b)->Text());
}
int DbvTypeText::CompareNoCase(const char *a, const char *b) const {
  return CompareFolded(Buf(a)->Text(), Buf(b)->Text());
}
int DbvTypeText::PrefixCompare(const char *a, const char *b) const {
  return PrefixCompareExact(a, b);
}
// The shared leading words are skipped, then only a's remaining length is compared, so a prefix of
// b compares equal.
int DbvTypeText::PrefixCompareExact(const char *a, const char *b) const {
  const StrBuf *x = Buf(a), *y = Buf(b);
  uint32_t i = CommonWords(*x, *y);
  return ComparePrefixBytes(x->Text() + i, x->Length() - i, y->Text() + i,
                            y->Length() - i);
}
// Returns 0 when no NUL lies within avail, meaning the value is not whole in the bytes given.
uint32_t DbvTypeText::PackedLength(const char *packed, uint32_t avail) const {
  const void *nul = avail ? std::memchr(packed, 0, avail) : nullptr;
  if (!nul) return 0;
  return static_cast<uint32_t>(static_cast<const char *>(nul) - packed) + 1;
}
// Packed text always ends in its NUL, which is what lets the compare run without lengths.
int DbvTypeText::ComparePacked(const char *a, const char *b) const {
  return CompareBytes(a, kNoBound, b, kNoBound);
}
void DbvTypeText::SetInDict(const char *value, StrDict *dict,
                            const StrPtr &name) const {
  dict->Store(name, *Buf(value));
}
int DbvTypeText::JournalPut(const char *value, DbGetPut *journal) const {
  return journal->PutString(*Buf(value));
}
int DbvTypeText::JournalGet(DbGetPut *journal, char *value) const {
  return journal->GetString(Buf(value)) ? 1 : 0;
}

// --- key ---

int DbvTypeKey::Compare(const char *a, const char *b) const {
  // Under mode 0 the first exact difference decides. Under a folding mode a folded difference at i
  // decides, and bytes that fold alike leave the tie rule of the case-mode compare to work on the
  // rest from i.
  const StrBuf *x = Buf(a), *y = Buf(b);
  // Before i both agree and hold no NUL; at i one ends or they differ, which
  // decides unless they differ in case only under a folding case mode.
  uint32_t i = DivergeAt(*x, *y);
  unsigned char cx = At(x->Text(), x->Length(), i);
  unsigned char cy = At(y->Text(), y->Length(), i);
  if (cx == cy) return 0;
  if (CaseMode::Get() == 0) return static_cast<int>(cx) - static_cast<int>(cy);
  int d_fold = static_cast<int>(FoldChar(cx)) - static_cast<int>(FoldChar(cy));
  if (d_fold) return d_fold;
  return CompareCaseMode(x->Text() + i, x->Length() - i, y->Text() + i,
                         y->Length() - i, false);
}
// The case-mode compare in prefix form, over a's length past the shared words.
int DbvTypeKey::PrefixCompare(const char *a, const char *b) const {
  const StrBuf *x = Buf(a), *y = Buf(b);
  uint32_t i = CommonWords(*x, *y);
  return CompareCaseMode(x->Text() + i, x->Length() - i, y->Text() + i,
                         y->Length() - i, true);
}
int DbvTypeKey::ComparePacked(const char *a, const char *b) const {
  return CompareByCaseMode(a, b);
}

// --- RCS ---

int DbvTypeRCS::Compare(const char *a, const char *b) const {
  // The dotted compare bounded by each buffer's length, so a value needs no NUL of its own.
  const StrBuf *x = Buf(a), *y = Buf(b);
  return CompareDottedN(x->Text(), x->Length(), y->Text(), y->Length());
}
int DbvTypeRCS::ComparePacked(const char *a, const char *b) const {
  return CompareDottedN(a, kNoBound, b, kNoBound);
}
// Works on NUL-ended texts only, since no lengths are given.
int DbvTypeRCS::CompareDotted(const char *a, const char *b) {
  return CompareDottedN(a, kNoBound, b, kNoBound);
}

// --- the plain shared instances ---

namespace {
// constinit makes these instances constant-initialized, so Instance() returns a ready object even
// when called during another file's static initialization.
constinit DbvTypeInt g_int_instance;
constinit DbvTypeKey g_key_instance;
constinit DbvTypeOctets g_octets_instance;
constinit DbvTypeText g_text_instance;
}  // namespace

// Each call returns the same shared instance of the plain kind.
const DbvTypeInt *DbvTypeInt::Instance() { return &g_int_instance; }
const DbvTypeKey *DbvTypeKey::Instance() { return &g_key_instance; }
const DbvTypeOctets *DbvTypeOctets::Instance() { return &g_octets_instance; }
const DbvTypeText *DbvTypeText::Instance() { return &g_text_instance; }
