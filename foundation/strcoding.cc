/*
 * Converts runs of bytes to and from unpadded base64, hexadecimal and percent-escaped text, and
 * gives StrPtr and StrBuf their copying, packing, hashing and checking members. Encoders append
 * into a StrBuf through AppendSpace or Alloc. The members that replace *out with a function of the
 * text go through ReplaceFrom, which copies the text first when SharesStorage finds it inside
 * *out, so a call on its own buffer still reads the original bytes. Decoders write into storage
 * the caller sizes and report short input rather than fault on it. The packed stream is
 * little-endian: StrBuf Pack members append words, and StrPtr Unpack members consume them from the
 * front by advancing buffer_ and shrinking length_.
 */
#include "foundation/strcoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/charset.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"

namespace {

// Index i holds the character for six-bit value i, so the encoders index it directly with a value
// from 0 to 63.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

// Position of each byte in the base64 alphabet, -1 outside it.
struct Base64Values {
  // Filled at compile time so each byte maps straight to its alphabet position with no search, for
  // example 'A' to 0 and '/' to 63.
  int8_t value[256];
  constexpr Base64Values() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) {
      value[static_cast<unsigned char>(kBase64Alphabet[i])] =
          static_cast<int8_t>(i);
    }
  }
};
constexpr Base64Values kBase64Values;

bool IsHexChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Digits are not checked: anything else yields its low four bits offset as a
// letter would be, which is some value and never a fault.
unsigned HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Letters of either case land on 10 to 15 by their low nibble: 'a' is 0x61, giving 1 + 9 = 10,
  // and 'F' is 0x46, giving 6 + 9 = 15.
  return (c & 0x0F) + 9;
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Grows *out by n bytes with a NUL after them and returns where the n bytes
// go. n is 64-bit because encoded lengths of large runs can pass 32 bits;
// those fail the way StrBuf::Alloc fails.
char *AppendSpace(StrBuf *out, uint64_t n) {
  // Alloc takes a 32-bit count plus one for the NUL, so any n from UINT32_MAX up is refused before
  // the cast can wrap.
  if (n >= UINT32_MAX) throw std::bad_alloc();
  uint32_t count = static_cast<uint32_t>(n);
  char *to = out->Alloc(count + 1);
  // The NUL byte is reserved but not counted, so the next append writes over it and Length covers
  // only the n bytes.
  out->SetLength(out->Length() - 1);
  to[count] = 0;
  return to;
}

// True when text lies in storage that writing *out may move or overwrite.
bool SharesStorage(const StrPtr &text, const StrBuf &out) {
  // An empty text reads nothing and a buffer without storage holds nothing, so neither can
  // collide.
  if (text.Length() == 0 || out.Capacity() == 0) return false;
  // std::less gives a total order even for pointers into unrelated objects, where plain < is
  // unspecified.
  std::less<const char *> before;
  const char *lo = out.Text();
  const char *hi = lo + out.Capacity();
  return !before(text.Text(), lo) && before(text.Text(), hi);
}

void AppendHex(const unsigned char *p, uint32_t n, const char *digits,
               StrBuf *out) {
  // Twice n is computed in 64 bits, so a run near 4 GiB gives a length that AppendSpace refuses
  // rather than a small wrapped one.
  char *to = AppendSpace(out, uint64_t{n} * 2);
  for (uint32_t i = 0; i < n; ++i) {
    *to++ = digits[p[i] >> 4];
    *to++ = digits[p[i] & 0x0F];
  }
}

void AppendEscape(unsigned char c, StrBuf *out) {
  char *to = out->Alloc(3);
  to[0] = '%';
  to[1] = kUpperDigits[c >> 4];
  to[2] = kUpperDigits[c & 0x0F];
}

// The operations that replace *out with a function of the text run through
// here, so that a call with out aliasing the text still reads the original.
template <typename Fn>
void ReplaceFrom(const StrPtr &text, StrBuf *out, Fn build) {
  // Clearing *out would empty the storage the text points into, so an aliasing text is copied
  // before *out is touched.
  if (SharesStorage(text, *out)) {
    StrBuf copy(text);
    out->Clear();
    build(copy, out);
  } else {
    out->Clear();
    build(text, out);
  }
  // The builders append without terminating, so this gives every result its NUL, an empty one
  // included.
  out->NulTerminate();
}

}  // namespace

// --- Base64 and hexadecimal ---

uint64_t Base64EncodedLength(uint32_t n) {
  static constexpr uint64_t kTail[3] = {0, 2, 3};
  // Example: n = 5 is one full group of 4 characters plus kTail[2] = 3 for the last two bytes, 7
  // in all, with no padding counted.
  return uint64_t{n} / 3 * 4 + kTail[n % 3];
}

void Base64Encode(const char *bytes, uint32_t n, StrBuf *out) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
  char *to = AppendSpace(out, Base64EncodedLength(n));
  uint32_t i = 0;
  // Written as n - i so the test cannot overflow the way i + 3 could for n near UINT32_MAX.
  for (; n - i >= 3; i += 3) {
    *to++ = kBase64Alphabet[p[i] >> 2];
    *to++ = kBase64Alphabet[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
    *to++ = kBase64Alphabet[((p[i + 1] & 15) << 2) | (p[i + 2] >> 6)];
    *to++ = kBase64Alphabet[p[i + 2] & 63];
  }
  // Two leftover bytes carry 16 bits in three characters, the last holding four data bits and two
  // zero bits; one leftover byte needs two characters.
  if (n - i == 2) {
    *to++ = kBase64Alphabet[p[i] >> 2];
    *to++ = kBase64Alphabet[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
    *to++ = kBase64Alphabet[(p[i + 1] & 15) << 2];
  } else if (n - i == 1) {
    *to++ = kBase64Alphabet[p[i] >> 2];
    *to++ = kBase64Alphabet[(p[i] & 3) << 4];
  }
}

bool Base64DecodeBytes(const StrPtr &text, char *out, uint32_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  const uint32_t length = text.Length();
  uint32_t pos = 0;
  bool complete = true;
  // Values are taken as 32-bit patterns: -1 for a byte outside the alphabet
  // sets every bit, as the signed arithmetic it stands for would.
  auto next = [&]() -> uint32_t {
    // Past the end a zero value is used and the result is marked short, so no byte beyond the text
    // is read.
    if (pos >= length) {
      complete = false;
      return 0;
    }
    return static_cast<uint32_t>(
        static_cast<int32_t>(kBase64Values.value[p[pos++]]));
  };
  unsigned char *to = reinterpret_cast<unsigned char *>(out);
  uint32_t i = 0;
  for (; n - i >= 3; i += 3) {
    uint32_t c0 = next(), c1 = next(), c2 = next(), c3 = next();
    // Four six-bit values join into 24 bits, which are written out high byte first.
    uint32_t g = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
    to[i] = static_cast<unsigned char>(g >> 16);
    to[i + 1] = static_cast<unsigned char>(g >> 8);
    to[i + 2] = static_cast<unsigned char>(g);
  }
  if (n - i == 2) {
    uint32_t c0 = next(), c1 = next(), c2 = next();
    // Three characters give 18 bits; the low two are the encoder's zero bits and are shifted away,
    // leaving 16.
    uint32_t g = (c0 << 10) | (c1 << 4) | (c2 >> 2);
    to[i] = static_cast<unsigned char>(g >> 8);
    to[i + 1] = static_cast<unsigned char>(g);
  } else if (n - i == 1) {
    uint32_t c0 = next(), c1 = next();
    // Two characters give 12 bits and the low four are dropped: "QQ" is 16 and 16, so (16 << 2) |
    // (16 >> 4) = 65, which is 'A'.
    to[i] = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
  }
  return complete;
}

void HexEncodeUpper(const char *bytes, uint32_t n, StrBuf *out) {
  AppendHex(reinterpret_cast<const unsigned char *>(bytes), n, kUpperDigits,
            out);
}

void HexEncodeLower(const char *bytes, uint32_t n, StrBuf *out) {
  AppendHex(reinterpret_cast<const unsigned char *>(bytes), n, kLowerDigits,
            out);
}

bool HexDecode(const StrPtr &text, char *out, uint32_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  const uint32_t length = text.Length();
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = uint64_t{i} * 2;
    // Missing digits read as 0, so an odd-length text still fills its last byte from the high
    // digit alone.
    unsigned hi = at < length ? HexValue(p[at]) : 0;
    unsigned lo = at + 1 < length ? HexValue(p[at + 1]) : 0;
    out[i] = static_cast<char>((hi << 4) | (lo & 0x0F));
  }
  // True only when all 2n digits came from the text; a longer text is accepted and its extra
  // digits are ignored.
  return uint64_t{n} * 2 <= length;
}

void StrPtr::HexEncodeUpper(StrBuf *out) const {
  // This appends rather than replaces, but growing *out can move the storage this text points
  // into, so such a text is copied first.
  if (SharesStorage(*this, *out)) {
    StrBuf copy(*this);
    ::HexEncodeUpper(copy.Text(), copy.Length(), out);
  } else {
    ::HexEncodeUpper(buffer_, length_, out);
  }
}

// --- Percent escapes ---

void StrPtr::PercentEncodeSome(StrBuf *out, const char *set) const {
  const size_t set_length = std::strlen(set);
  ReplaceFrom(*this, out, [&](const StrPtr &text, StrBuf *to) {
    const char *p = text.Text();
    const uint32_t n = text.Length();
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // set_length stops before the set's NUL, so a NUL byte in the text is never escaped.
      if (!std::memchr(set, p[i], set_length)) continue;
      // The bytes since the last escape go out as one run rather than one call per byte.
      to->AppendRaw(p + run, i - run);
      AppendEscape(static_cast<unsigned char>(p[i]), to);
      run = i + 1;
    }
    to->AppendRaw(p + run, n - run);
  });
}

void PercentEncodeUnsafe(const StrPtr &text, StrBuf *out, bool escape_percent,
                         bool alnum_only) {
  ReplaceFrom(text, out, [&](const StrPtr &src, StrBuf *to) {
    const unsigned char *p =
        reinterpret_cast<const unsigned char *>(src.Text());
    const uint32_t n = src.Length();
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char c = p[i];
      // Bytes from 0x80 up are safe only when alnum_only is off; control bytes and DEL are escaped
      // in both modes.
      bool safe =
          alnum_only ? IsAsciiAlnum(c) : (IsPrintableAscii(c) || c >= 0x80);
      // Applied after the class test, so it also holds under alnum_only, where '%' is already
      // unsafe.
      if (escape_percent && c == '%') safe = false;
      if (safe) continue;
      to->AppendRaw(src.Text() + run, i - run);
      AppendEscape(c, to);
      run = i + 1;
    }
    to->AppendRaw(src.Text() + run, n - run);
  });
}

void StrPtr::PercentDecodeSome(StrBuf *out, const char *set) const {
  ReplaceFrom(*this, out, [&](const StrPtr &text, StrBuf *to) {
    const char *p = text.Text();
    const uint32_t n = text.Length();
    uint32_t i = 0;
    while (i < n) {
      // A '%' with fewer than two bytes after it cannot hold an escape and is passed through as it
      // is.
      if (p[i] != '%' || n - i < 3) {
        to->AppendChar(p[i++]);
        continue;
      }
      // "%%" is copied whole and both bytes are skipped, so the second '%' never starts an escape:
      // "%%41" stays "%%41".
      if (p[i + 1] == '%') {
        to->AppendRaw(p + i, 2);
        i += 2;
        continue;
      }
      // Example: "%41" gives 0x41, which is written as 'A' only when 'A' is in set; otherwise the
      // three bytes are kept.
      char c = static_cast<char>(
          (HexValue(static_cast<unsigned char>(p[i + 1])) << 4) |
          (HexValue(static_cast<unsigned char>(p[i + 2])) & 0x0F));
      // strchr finds the set's own NUL for c == 0: a NUL always decodes.
      if (std::strchr(set, c)) {
        to->AppendChar(c);
      } else {
        to->AppendRaw(p + i, 3);
      }
      i += 3;
    }
  });
}

// --- Copies ---

void StrPtr::ToCrLf(StrBuf *out) const {
  ReplaceFrom(*this, out, [](const StrPtr &text, StrBuf *to) {
    const char *p = text.Text();
    const uint32_t n = text.Length();
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (p[i] != '\n') continue;
      to->AppendRaw(p + run, i - run);
      to->AppendRaw("\r\n", 2);
      run = i + 1;
    }
    to->AppendRaw(p + run, n - run);
  });
}

void StrPtr::MakePrintable(StrBuf *out) const {
  ReplaceFrom(*this, out, [](const StrPtr &text, StrBuf *to) {
    const uint32_t n = text.Length();
    // The output is exactly as long as the text, so space is taken once and then filled in place.
    char *dst = to->Alloc(n);
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(text.Text()[i]);
      // Control bytes and DEL become '_'; bytes from 0x80 up are kept.
      dst[i] = (c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
    }
  });
}

void StrPtr::DumpBytes() const {
  StrBuf text;
  for (uint32_t i = 0; i < length_; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer_[i]);
    if (IsPrintableAscii(c)) {
      text.AppendChar(static_cast<char>(c));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "<%02x>", c);
      // Each escape is four characters, '<', two lowercase digits and '>', so byte 0x0a shows as
      // <0a>.
      text.AppendRaw(escape, 4);
    }
  }
  text.NulTerminate();
  TunableTable::DebugPrint("%s\n", text.Text());
}

void StrBuf::LowerAscii() {
  for (uint32_t i = 0; i < length_; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer_[i]);
    // Only A to Z change, by the 32 that separates the ASCII cases; every other byte is left as it
    // is.
    if (c >= 'A' && c <= 'Z') buffer_[i] = static_cast<char>(c + 32);
  }
}

// --- Packed stream ---

void StrBuf::PackInt64(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  char *to = Alloc(8);
  // Little-endian: byte i holds bits 8i to 8i+7, so 1 packs as 01 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) to[i] = static_cast<char>(u >> (8 * i));
}

void StrBuf::PackInt32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  char *to = Alloc(4);
  for (int i = 0; i < 4; ++i) to[i] = static_cast<char>(u >> (8 * i));
}

void StrBuf::PackVarInt(int64_t v) {
  // The sign bit is dropped first, so a negative value comes back from UnpackVarInt as a positive
  // one.
  uint64_t u = static_cast<uint64_t>(v) & 0x7FFFFFFFFFFFFFFFull;
  // Values below 2^31 fit one word with its top bit clear, which marks the short form.
  if (u < 0x80000000ull) {
    PackInt32(static_cast<int32_t>(u));
    return;
  }
  // Long form: the low 31 bits with the top bit set as the marker, then the bits from 31 up; for
  // example 2^31 packs as 0x80000000 then 1.
  PackInt32(static_cast<int32_t>((u & 0x7FFFFFFFu) | 0x80000000u));
  PackInt32(static_cast<int32_t>(u >> 31));
}

void StrBuf::PackText(const StrPtr &text) { AppendStr(text); }

void StrBuf::PackCountedText(const StrPtr &text) {
  // The count is packed before the text is read, and that Alloc can move the storage an aliasing
  // text lives in.
  if (SharesStorage(text, *this)) {
    StrBuf copy(text);
    PackCountedText(copy);
    return;
  }
  // A four-byte little-endian length followed by the bytes with no terminator, which is the layout
  // UnpackCountedText reads back.
  PackInt32(static_cast<int32_t>(text.Length()));
  AppendStr(text);
}

namespace {

uint64_t LittleEndian(const char *p, int n) {
  uint64_t v = 0;
  // Starts from the last byte so that the first byte ends up lowest: 01 02 reads as 0x0201.
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

int64_t StrPtr::UnpackInt64() {
  // A short stream gives 0 and is left unconsumed, the same result a packed zero gives.
  if (length_ < 8) return 0;
  uint64_t v = LittleEndian(buffer_, 8);
  buffer_ += 8;
  length_ -= 8;
  return static_cast<int64_t>(v);
}

int32_t StrPtr::UnpackInt32() {
  if (length_ < 4) return 0;
  uint32_t v = static_cast<uint32_t>(LittleEndian(buffer_, 4));
  buffer_ += 4;
  length_ -= 4;
  return static_cast<int32_t>(v);
}

int64_t StrPtr::UnpackVarInt() {
  if (length_ < 4) return 0;
  uint64_t first = LittleEndian(buffer_, 4);
  // Top bit clear is the short form, written for values below 2^31.
  if (!(first & 0x80000000u)) {
    buffer_ += 4;
    length_ -= 4;
    return static_cast<int64_t>(first);
  }
  // The long form without its second word is a damaged stream: refuse it
  // whole rather than read past the text.
  if (length_ < 8) return 0;
  uint64_t second = LittleEndian(buffer_ + 4, 4);
  buffer_ += 8;
  length_ -= 8;
  // Reverses PackVarInt: 0x80000000 then 1 gives (1 << 31) | 0 = 2^31, and the mask keeps the
  // result non-negative.
  return static_cast<int64_t>(((second << 31) | (first & 0x7FFFFFFFu)) &
                              0x7FFFFFFFFFFFFFFFull);
}

uint32_t StrPtr::UnpackBytes(char *out, uint32_t n) {
  // A request for more than remains gets what remains; the returned count tells the caller how
  // many bytes out received.
  if (n > length_) n = length_;
  if (n) std::memcpy(out, buffer_, n);
  buffer_ += n;
  length_ -= n;
  return n;
}

uint32_t StrPtr::UnpackCountedText(StrBuf *out) {
  // A stream of fewer than four bytes gives a count of 0 and an empty *out; a larger count, a
  // negative one read as unsigned included, is cut to the bytes that follow.
  uint32_t n = static_cast<uint32_t>(UnpackInt32());
  if (n > length_) n = length_;
  // *out may be the buffer this text points into, and clearing it first would lose the bytes.
  if (SharesStorage(StrPtr(buffer_, n), *out)) {
    StrBuf copy(StrPtr(buffer_, n));
    out->AssignStr(copy);
  } else {
    out->Clear();
    out->AppendBytes(buffer_, n);
  }
  buffer_ += n;
  length_ -= n;
  return n;
}

// --- Hash and checks ---

uint32_t StrPtr::HashMod(uint32_t n) const {
  uint32_t h = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    // Each step multiplies by 293 and adds the byte, wrapping modulo 2^32, so the result depends
    // on byte order.
    h = h * 293 + static_cast<unsigned char>(buffer_[i]);
  }
  // An n of 0 gives 0 rather than a division by zero.
  return n ? h % n : 0;
}

namespace {

bool AllHex(const StrPtr &text) {
  for (uint32_t i = 0; i < text.Length(); ++i) {
    if (!IsHexChar(static_cast<unsigned char>(text.Text()[i]))) return false;
  }
  return true;
}

}  // namespace

bool StrPtr::IsHexDigest32() const { return length_ == 32 && AllHex(*this); }

bool StrPtr::IsHexId() const {
  // Accepts 6 to 40 hex digits of either case.
  return length_ >= 6 && length_ <= 40 && AllHex(*this);
}

uint32_t StrPtr::ValidUtf8Prefix() const {
  // Outside UTF-8, every byte counts as valid.
  if (CurrentCharSet() != kCharSetUtf8) return length_;
  // The validator counts in int; longer texts go through in pieces, and a
  // sequence split between pieces is remembered by where it started.
  constexpr uint32_t kPiece = 1u << 30;
  CharSetUTF8Valid valid;
  uint32_t done = 0;
  uint32_t pending_start = 0;
  bool pending = false;
  while (done < length_) {
    uint32_t n = length_ - done < kPiece ? length_ - done : kPiece;
    const char *data = buffer_ + done;
    const char *position = data;
    // position is where Check stopped within this piece, and at turns it into an offset in the
    // whole text.
    int result = valid.Check(data, static_cast<int>(n), &position);
    uint32_t at = done + static_cast<uint32_t>(position - data);
    if (result == CharSetValid::kInvalid) {
      // A piece that fails at its first byte while a sequence was open from the previous piece
      // means that sequence was bad, so the valid prefix ends where it began.
      return pending && position == data ? pending_start : at;
    }
    if (result == CharSetValid::kIncomplete) {
      // A sequence that is still open and continues from the previous piece keeps its original
      // start.
      if (!(pending && position == data)) pending_start = at;
      pending = true;
    } else {
      pending = false;
    }
    done += n;
  }
  // A text that ends inside a sequence is valid only up to where that sequence began.
  return pending ? pending_start : length_;
}
