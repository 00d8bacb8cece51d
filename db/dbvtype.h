// Column types: how one column's value lives in an unpacked row, how it is
// packed into the bytes of a stored key or data record, how two values
// compare, and how a value moves to and from a journal, a dictionary and a
// marshalled byte stream.
//
// DbvType is the interface; the storage types below implement it for the
// eleven value forms the database knows, and the metadata column types
// (DmvType...) derive from them to add names and symbolic forms. A record
// layout (DbRecord) holds one column type per attribute and calls it for every
// value it constructs, destroys, packs, unpacks, compares or journals.
//
// "value" is the address of a value inside an unpacked row, at the offset the
// layout gave it (aligned by AlignMask); "packed" the address of stored bytes.
//
// Storage forms (packed forms are little-endian):
//   class           name      width  unpacked value         mask  packed
//   DbvTypeInt      "int"         4  signed 32-bit             3  4 bytes
//   DbvTypeInt8     "int8"        1  unsigned byte             0  1 byte
//   DbvTypeInt64    "int64"       8  signed 64-bit             7  8 bytes
//   DbvTypeIntV     "intv"        8  64-bit, 0 to 2^63-1       7  4 or 8
//   DbvTypeIntVOld  "intvold"     8  signed 64-bit             7  4 bytes
//   DbvTypeOctet    "octet"      16  16 raw bytes              0  the bytes
//   DbvTypeOctet20  "octet20"    20  20 raw bytes              0  the bytes
//   DbvTypeOctets   "octets"     24  StrBuf, any bytes         7  4-byte
//                                                                 length,
//                                                                 bytes
//   DbvTypeText     "text"       24  StrBuf, a text            7  text, NUL
//   DbvTypeKey      "key"        24  StrBuf, a text            7  text, NUL
//   DbvTypeRCS      "RCS"        24  StrBuf, dotted revision   7  text, NUL
//
// An intv value packs as one word when it is below 2^31; otherwise as two:
// (value & 0x7FFFFFFF) | 0x80000000, then value >> 31. An intvold value packs
// as value & 0x7FFFFFFF and reads back as 0 when its word is negative.
//
// The buffer kinds (octets, text, key, RCS) hold a complete StrBuf at the
// start of a 24-byte slot: InitValue constructs it (pointing at the shared
// empty text, owning nothing), FreeValue destroys it. Their texts keep the
// StrBuf convention of a NUL after the text.
//
// Stored bytes are read only within the length the caller gives: Unpack and
// PackedLength answer 0 for a value that does not fit (a text without its NUL,
// a length that runs past the end), which the caller reports as a damaged
// record. ComparePacked is given values that PackedLength has accepted.
//
// Only key columns (DbvTypeKey) compare under the process case mode; text
// columns compare bytewise. Octets values are never part of a key and never
// compared (they compare as equal).
//
// Column types are immutable after construction and shared by every table and
// thread without locks; the compares allocate nothing. One shared instance per
// class serves every table (the four plain storage instances are returned by
// Instance); nothing is ever destroyed through a DbvType pointer.
#ifndef QF_DB_DBVTYPE_H_
#define QF_DB_DBVTYPE_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/strbuf.h"

class Error;
class StrDict;

// The field interface of a journal, through which each column type writes and
// reads its values (JournalPut, JournalGet). Every Put appends one field
// followed by one blank; every Get reads the next field. Each returns non-zero
// on success; a failed Get has set the journal's error.
class DbGetPut {
 public:
  virtual ~DbGetPut() = default;

  // One word of any length.
  virtual int GetString(StrBuf *out) = 0;
  // Exactly n bytes, written as hexadecimal or base64.
  virtual int GetOctets(char *out, uint32_t n) = 0;
  // The same into *out, sized to n. A source that reads outside input
  // overrides it to check the word before growing the buffer, so a damaged
  // length cannot make it allocate gigabytes.
  virtual int GetOctetsInto(StrBuf *out, uint32_t n) {
    out->Clear();
    out->Alloc(n);
    return GetOctets(out->Data(), n);
  }
  virtual int GetInt(int32_t *out) = 0;
  virtual int GetInt64(int64_t *out) = 0;
  virtual int PutString(const StrPtr &text) = 0;
  virtual int PutOctets(const StrPtr &bytes) = 0;
  virtual int PutInt(int32_t v) = 0;
  virtual int PutInt64(int64_t v) = 0;
};

class DbvType {
 public:
  // The width of the buffer kinds in an unpacked row: a StrBuf and room to
  // spare, so that the row sizes the schema declares hold.
  static constexpr int16_t kBufferWidth = 24;

  // The packed forms that the key compare and the record packing handle
  // inline, without a virtual call per value (the B-tree compares keys
  // O(log n) times per row; every row packs and unpacks all its columns).
  // kPackedOther leaves every step to the virtual functions. A class that
  // overrides Pack, Unpack, PackedLength or ComparePacked must set the form
  // that matches its overrides (kPackedOther will do).
  enum PackedForm : uint8_t {
    kPackedOther = 0,
    kPackedInt,  // 4 bytes, signed little-endian
    kPackedText, // bytes and a NUL, bytewise
    kPackedKey,  // bytes and a NUL, under the process case mode
    kPackedInt8,   // 1 byte
    kPackedInt64,  // 8 bytes, signed little-endian
    kPackedIntV,   // the intv form
    kPackedOctet,  // Width() raw bytes
    kPackedDotted, // bytes and a NUL, ordered by ComparePacked (RCS)
  };

  // The number of bytes a value occupies in an unpacked row.
  int16_t Width() const { return width_; }
  PackedForm Form() const { return form_; }

  virtual const char *StorageName() const = 0;
  // The first value of an ascending order: 0, zero bytes, or an empty text
  // that owns a buffer of its own.
  virtual void SetZero(char *value) const = 0;
  // The last value: the type's maximum, all 0xFF bytes, or the one-byte text
  // 0x1F.
  virtual void SetMax(char *value) const = 0;
  virtual void InitValue(char *value) const;
  virtual void FreeValue(char *value) const;
  // Appends to / takes from the front of a marshalled byte stream. A stream
  // that runs short reads 0 for the missing numbers.
  virtual void Marshal(StrBuf *out, const char *value) const = 0;
  virtual void Unmarshal(StrPtr *in, char *value) const = 0;
  virtual void Copy(char *dst, const char *src) const = 0;
  // The 32-bit pair serves int, int8, int64 and intvold; the 64-bit pair
  // serves intv. The other kinds ignore them (and read 0).
  virtual void SetInt(char *value, int32_t v) const;
  virtual int32_t GetInt(const char *value) const;
  virtual void SetInt64(char *value, int64_t v) const;
  virtual int64_t GetInt64(const char *value) const;
  // The value's StrBuf for the text kinds; null otherwise.
  virtual StrBuf *GetText(char *value) const;
  // Alignment of the value in a row: a power of two minus one.
  virtual int AlignMask() const = 0;
  // Reads the value from at most avail stored bytes; returns the bytes used,
  // 0 when the value does not fit in avail (then the value is unspecified but
  // still a valid value of the type).
  virtual uint32_t Unpack(const char *packed, uint32_t avail,
                          char *value) const = 0;
  // Appends the packed form. Only intv refuses a value (a negative one: with
  // e given the error is set and nothing is appended).
  virtual void Pack(const char *value, StrBuf *out, Error *e) const = 0;
  // Three-way compares: negative, 0 or positive as a sorts before, with or
  // after b.
  virtual int Compare(const char *a, const char *b) const = 0;
  virtual int CompareNatural(const char *a, const char *b) const;
  virtual int CompareNoCase(const char *a, const char *b) const;
  // a (a value of this type) against the first Length(a) bytes of b.
  virtual int PrefixCompare(const char *a, const char *b) const;
  virtual int PrefixCompareExact(const char *a, const char *b) const;
  // The stored size of the value at packed, 0 when it does not fit in avail.
  virtual uint32_t PackedLength(const char *packed, uint32_t avail) const = 0;
  virtual int ComparePacked(const char *a, const char *b) const = 0;
  // PackedLength, inline for the forms above.
  uint32_t PackedLengthOf(const char *packed, uint32_t avail) const {
    switch (form_) {
      case kPackedInt:
        return avail < 4 ? 0 : 4;
      case kPackedText:
      case kPackedKey:
      case kPackedDotted: {
        const void *nul = avail ? std::memchr(packed, 0, avail) : nullptr;
        if (!nul) return 0;
        return static_cast<uint32_t>(static_cast<const char *>(nul) - packed) +
               1;
      }
      default:
        return PackedLength(packed, avail);
    }
  }
  // ComparePacked of two values whose stored sizes (from PackedLength) are
  // na and nb: the same result, reading no byte outside either value.
  int ComparePackedSized(const char *a, uint32_t na, const char *b,
                         uint32_t nb) const;
  // For the text forms (kPackedText, kPackedKey): measures the values at a
  // and b, as PackedLength does within avail_a and avail_b bytes, into *na
  // and *nb, and when both are whole returns their ComparePacked (otherwise
  // 0); one pass over the bytes they share.
  int MeasureCompareText(const char *a, uint32_t avail_a, const char *b,
                         uint32_t avail_b, uint32_t *na, uint32_t *nb) const {
    return CompareTextInKey(a, avail_a, b, avail_b, kNoTail, na, nb);
  }
  // No known tail (below).
  static constexpr uint32_t kNoTail = 0xFFFFFFFFu;
  // MeasureCompareText for a text column of a packed key whose well-formed
  // keys hold exactly tail bytes after this value (the fixed-size columns
  // that follow it), or kNoTail. The result is the same; but when it is not
  // 0, *na and *nb only tell whether each value is whole (non-zero) and are
  // not lengths: a key compare needs the lengths only to go on to the next
  // column. With a tail, the NUL that ends a whole value is looked for where
  // a well-formed key has it, and only searched for when it is not there.
  int CompareTextInKey(const char *a, uint32_t avail_a, const char *b,
                       uint32_t avail_b, uint32_t tail, uint32_t *na,
                       uint32_t *nb) const {
    uint32_t i;
    int d;
    switch (QuickCompareText(a, avail_a, b, avail_b, tail, &i, &d)) {
      case kQuickOrdered:
        *na = *nb = 1;
        return d;
      case kQuickEqual:
        *na = *nb = i + 1;
        return 0;
      default:
        return MeasureCompareTextFrom(a, avail_a, b, avail_b, i, na, nb);
    }
  }
  // The common cases of CompareTextInKey, inline: the B-tree compares keys
  // dozens of times per look-up, and most compares end at the first byte
  // where two well-formed keys differ. *i becomes FirstDifferenceOrNul over
  // the shorter length (for MeasureCompareTextFrom).
  enum QuickText {
    kQuickUnsure = 0,  // only the full compare can tell
    kQuickOrdered,     // both whole, *d (non-zero) is the result
    kQuickEqual,       // both whole and equal, *i + 1 bytes long
  };
  QuickText QuickCompareText(const char *a, uint32_t avail_a, const char *b,
                             uint32_t avail_b, uint32_t tail, uint32_t *i,
                             int *d) const {
    const uint32_t n = avail_a < avail_b ? avail_a : avail_b;
    const uint32_t at = FirstDifferenceOrNul(a, b, n);
    *i = at;
    if (at == n) return kQuickUnsure;
    const unsigned char x = static_cast<unsigned char>(a[at]);
    const unsigned char y = static_cast<unsigned char>(b[at]);
    if (x == y) return kQuickEqual;  // both NULs
    if (tail == kNoTail) return kQuickUnsure;
    // They agree before at and hold no NUL there; unless the bytes at at
    // differ in case only under a folding case mode, they decide.
    int order = x < y ? -1 : 1;
    if (form_ == kPackedKey) {
      order = CaseMode::Get() == 0 ? static_cast<int>(x) - static_cast<int>(y)
                                   : static_cast<int>(FoldChar(x)) -
                                         static_cast<int>(FoldChar(y));
    }
    // A NUL at at, or where a well-formed key ends the value, makes that
    // value whole.
    if (order && (x == 0 || EndsAt(a, avail_a, tail, at)) &&
        (y == 0 || EndsAt(b, avail_b, tail, at))) {
      *d = order;
      return kQuickOrdered;
    }
    return kQuickUnsure;
  }
  // The first index below n where a and b differ or a holds a NUL; n when
  // none.
  static uint32_t FirstDifferenceOrNul(const char *a, const char *b,
                                       uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time where the instructions exist (every x86-64): most
    // keys the tree compares share a prefix of a few dozen bytes. One bit
    // per byte that differs or is a NUL in a.
    auto stops = [](const char *a16, const char *b16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a16));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b16));
      const __m128i go_on = _mm_andnot_si128(
          _mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_cmpeq_epi8(x, y));
      return static_cast<uint32_t>(_mm_movemask_epi8(go_on)) ^ 0xFFFFu;
    };
    for (; n - i >= 16; i += 16) {
      uint32_t m = stops(a + i, b + i);
      if (m) return i + static_cast<uint32_t>(std::countr_zero(m));
    }
    // The last 16 end at n and drop the bytes already seen.
    if (i < n && n >= 16) {
      uint32_t s = n - 16;
      uint32_t m = stops(a + s, b + s) >> (i - s);
      return m ? i + static_cast<uint32_t>(std::countr_zero(m)) : n;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHighs = 0x8080808080808080ULL;
      auto load = [](const char *p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
      };
      // The lowest set bit of (x - ones) & ~x & highs marks x's first zero
      // byte exactly (false marks only ever follow a true one), and that of
      // x ^ y the first differing byte.
      auto stops = [](uint64_t x, uint64_t y) {
        return (x ^ y) | ((x - kOnes) & ~x & kHighs);
      };
      for (; n - i >= 8; i += 8) {
        uint64_t m = stops(load(a + i), load(b + i));
        if (m) return i + (static_cast<uint32_t>(std::countr_zero(m)) >> 3);
      }
      // The last word ends at n and drops the bytes already seen.
      if (i < n && n >= 8) {
        uint32_t s = n - 8;
        uint64_t m = stops(load(a + s), load(b + s)) >> (8 * (i - s));
        return m ? i + (static_cast<uint32_t>(std::countr_zero(m)) >> 3) : n;
      }
    }
#endif
    for (; i < n; ++i) {
      if (a[i] != b[i] || !a[i]) return i;
    }
    return n;
  }
  // Whether the value at p (avail bytes to the key's end) has a NUL after
  // index i where a well-formed key with tail bytes after it ends it.
  static bool EndsAt(const char *p, uint32_t avail, uint32_t tail, uint32_t i) {
    return avail > tail && avail - tail - 1 > i && p[avail - tail - 1] == 0;
  }
  // MeasureCompareText, given i = FirstDifferenceOrNul over the shorter
  // length.
  int MeasureCompareTextFrom(const char *a, uint32_t avail_a, const char *b,
                             uint32_t avail_b, uint32_t i, uint32_t *na,
                             uint32_t *nb) const;
  // The length of the leading run of whole 8-byte words, within n bytes,
  // that a and b share and that holds no NUL: a bytewise text compare may
  // start there with the same result.
  static uint32_t EqualWords(const char *a, const char *b, uint32_t n) {
    uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHighs = 0x8080808080808080ULL;
      for (; n - i >= 8; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y || ((x - kOnes) & ~x & kHighs)) break;
      }
    }
    return i;
  }
  // Integer kinds read text the way atol does (clamped to 32 bits); the text
  // kinds copy it.
  virtual void SetFromText(const StrPtr &text, char *value) const = 0;
  virtual void SetInDict(const char *value, StrDict *dict,
                         const StrPtr &name) const = 0;
  // Journal fields through the journal's field interface; JournalGet returns
  // 1 when a value was read, 0 when the journal reported a failed read (the
  // value then stays as it was, apart from an octets length).
  virtual int JournalPut(const char *value, DbGetPut *journal) const = 0;
  virtual int JournalGet(DbGetPut *journal, char *value) const = 0;
  // The metadata name; the storage name for storage types.
  virtual const char *TypeName() const { return StorageName(); }
  // "integer", "string" or "hex".
  virtual const char *ValueClass() const = 0;
  // SetInDict, unless a metadata type has a symbolic form.
  virtual void FormatInDict(const char *value, StrDict *dict,
                            const StrPtr &name) const {
    SetInDict(value, dict, name);
  }
  // 1 for text and key columns.
  virtual int IsText() const { return 0; }

 protected:
  constexpr explicit DbvType(int16_t width, PackedForm form = kPackedOther)
      : width_(width), form_(form) {}
  // Shared instances are never destroyed through the interface.
  ~DbvType() = default;

  int16_t width_;
  PackedForm form_;
};

class DbvTypeInt : public DbvType {
 public:
  constexpr DbvTypeInt() : DbvType(4, kPackedInt) {}
  static const DbvTypeInt *Instance();

  const char *StorageName() const override { return "int"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void Copy(char *dst, const char *src) const override;
  void SetInt(char *value, int32_t v) const override;
  int32_t GetInt(const char *value) const override;
  int AlignMask() const override { return 3; }
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  // A true three-way compare: the wrapped 32-bit difference would put
  // 2147483647 before -1.
  int Compare(const char *a, const char *b) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
  const char *ValueClass() const override { return "integer"; }
};

class DbvTypeInt8 : public DbvType {
 public:
  constexpr DbvTypeInt8() : DbvType(1, kPackedInt8) {}

  const char *StorageName() const override { return "int8"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void Copy(char *dst, const char *src) const override;
  void SetInt(char *value, int32_t v) const override;
  int32_t GetInt(const char *value) const override;
  int AlignMask() const override { return 0; }
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  // The difference of the two bytes (-255 to 255).
  int Compare(const char *a, const char *b) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
  const char *ValueClass() const override { return "integer"; }
};

class DbvTypeInt64 : public DbvType {
 public:
  constexpr DbvTypeInt64() : DbvType(8, kPackedInt64) {}

  const char *StorageName() const override { return "int64"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void Copy(char *dst, const char *src) const override;
  int AlignMask() const override { return 7; }
  int Compare(const char *a, const char *b) const override;
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  const char *ValueClass() const override { return "integer"; }
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void SetInt(char *value, int32_t v) const override;
  int32_t GetInt(const char *value) const override;
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
};

class DbvTypeIntV : public DbvType {
 public:
  constexpr DbvTypeIntV() : DbvType(8, kPackedIntV) {}

  const char *StorageName() const override { return "intv"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void Copy(char *dst, const char *src) const override;
  int AlignMask() const override { return 7; }
  int Compare(const char *a, const char *b) const override;
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  const char *ValueClass() const override { return "integer"; }
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void SetInt64(char *value, int64_t v) const override;
  int64_t GetInt64(const char *value) const override;
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  // Refuses a negative value: with e the error is set, and nothing is
  // appended either way (no bytes could read back as the value).
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
};

class DbvTypeIntVOld : public DbvType {
 public:
  constexpr DbvTypeIntVOld() : DbvType(8) {}

  const char *StorageName() const override { return "intvold"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void Copy(char *dst, const char *src) const override;
  int AlignMask() const override { return 7; }
  int Compare(const char *a, const char *b) const override;
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  const char *ValueClass() const override { return "integer"; }
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void SetInt(char *value, int32_t v) const override;
  int32_t GetInt(const char *value) const override;
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
};

// A fixed run of raw bytes (digests; object ids in DbvTypeOctet20).
class DbvTypeOctet : public DbvType {
 public:
  constexpr DbvTypeOctet() : DbvType(16, kPackedOctet) {}

  const char *StorageName() const override { return "octet"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void Copy(char *dst, const char *src) const override;
  int AlignMask() const override { return 0; }
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  int Compare(const char *a, const char *b) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  // Never required of a fixed run: leaves the value as it is.
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
  const char *ValueClass() const override { return "hex"; }

 protected:
  constexpr explicit DbvTypeOctet(int16_t width)
      : DbvType(width, kPackedOctet) {}
};

class DbvTypeOctet20 : public DbvTypeOctet {
 public:
  constexpr DbvTypeOctet20() : DbvTypeOctet(20) {}

  const char *StorageName() const override { return "octet20"; }
};

// Any bytes in a StrBuf; the base of the text kinds, which share its row
// handling (construct, destroy, copy).
class DbvTypeOctets : public DbvType {
 public:
  constexpr DbvTypeOctets() : DbvType(kBufferWidth) {}
  static const DbvTypeOctets *Instance();

  // The StrBuf of a value of a buffer kind.
  static StrBuf *Buf(char *value) {
    return std::launder(reinterpret_cast<StrBuf *>(value));
  }
  static const StrBuf *Buf(const char *value) {
    return std::launder(reinterpret_cast<const StrBuf *>(value));
  }

  const char *StorageName() const override { return "octets"; }
  void SetZero(char *value) const override;
  void SetMax(char *value) const override;
  void InitValue(char *value) const override;
  void FreeValue(char *value) const override;
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  void Copy(char *dst, const char *src) const override;
  int AlignMask() const override { return 7; }
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  // Octets are never compared: every pair is equal.
  int Compare(const char *a, const char *b) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  void SetFromText(const StrPtr &text, char *value) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
  const char *ValueClass() const override { return "hex"; }
};

// A text: packed as its bytes and a NUL, compared bytewise.
class DbvTypeText : public DbvTypeOctets {
 public:
  constexpr DbvTypeText() { form_ = kPackedText; }
  static const DbvTypeText *Instance();

  const char *StorageName() const override { return "text"; }
  void Marshal(StrBuf *out, const char *value) const override;
  void Unmarshal(StrPtr *in, char *value) const override;
  StrBuf *GetText(char *value) const override;
  uint32_t Unpack(const char *packed, uint32_t avail,
                  char *value) const override;
  // Packs the text up to its first NUL: a packed text cannot hold one.
  void Pack(const char *value, StrBuf *out, Error *e) const override;
  int Compare(const char *a, const char *b) const override;
  int CompareNatural(const char *a, const char *b) const override;
  int CompareNoCase(const char *a, const char *b) const override;
  int PrefixCompare(const char *a, const char *b) const override;
  int PrefixCompareExact(const char *a, const char *b) const override;
  uint32_t PackedLength(const char *packed, uint32_t avail) const override;
  int ComparePacked(const char *a, const char *b) const override;
  void SetInDict(const char *value, StrDict *dict,
                 const StrPtr &name) const override;
  int JournalPut(const char *value, DbGetPut *journal) const override;
  int JournalGet(DbGetPut *journal, char *value) const override;
  const char *ValueClass() const override { return "string"; }
  int IsText() const override { return 1; }
};

// A text that compares under the process case mode (0 exact, 1 folded, 2
// folded with the exact order breaking ties).
class DbvTypeKey : public DbvTypeText {
 public:
  constexpr DbvTypeKey() { form_ = kPackedKey; }
  static const DbvTypeKey *Instance();

  const char *StorageName() const override { return "key"; }
  int Compare(const char *a, const char *b) const override;
  int PrefixCompare(const char *a, const char *b) const override;
  int ComparePacked(const char *a, const char *b) const override;
};

// A dotted revision number ("1.2.1"): compared number by number, so "1.9"
// sorts before "1.10" and "1.02" equals "1.2". The storage of the
// archive-revision metadata type, never made by itself.
class DbvTypeRCS : public DbvTypeKey {
 public:
  const char *StorageName() const override { return "RCS"; }
  int Compare(const char *a, const char *b) const override;
  int ComparePacked(const char *a, const char *b) const override;

  // The dotted compare of two NUL-terminated texts.
  static int CompareDotted(const char *a, const char *b);

 protected:
  constexpr DbvTypeRCS() { form_ = kPackedDotted; }
};

#endif  // QF_DB_DBVTYPE_H_
