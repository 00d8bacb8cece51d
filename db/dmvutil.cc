#include "db/dmvutil.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

#include "db/dmvtype.h"
#include "db/dmvvalues.h"
#include "foundation/error.h"
#include "foundation/mangler.h"
#include "foundation/md5.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The index of the first '/' at or after from, or n.
uint32_t FindSlash(const char *p, uint32_t from, uint32_t n) {
  if (from >= n) return n;
  const void *hit = std::memchr(p + from, '/', n - from);
  return hit ? static_cast<uint32_t>(static_cast<const char *>(hit) - p) : n;
}

// The 32-bit number at the start of text as the C library's atol reads it
// where long is 32 bits: blanks, a sign, digits, clamped to the range.
int32_t Atol32(const char *p, uint32_t n) {
  uint32_t i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  int64_t v = 0;
  for (; i < n && IsDigit(p[i]); ++i) {
    if (v <= INT32_MAX) v = v * 10 + (p[i] - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

constinit std::atomic<int64_t> g_default_change{0};

const char *const kSetWords[] = {"closed", "ignore", "(default)",
                                 "same",   "switch", "tangent"};

constexpr char kPasswordMask[] = "******";

}  // namespace

// --- Depot paths and names ---

bool IsDepotPath(const StrPtr &text) { return text.StartsWith("//", 2); }

void MakeDepotRoot(StrBuf *out, const StrPtr &name) {
  out->Clear();
  out->AppendBytes("//", 2);
  out->AppendStr(name);
}

void MakeDepotAllPath(StrBuf *out, const StrPtr &name) {
  MakeDepotRoot(out, name);
  out->AppendBytes("/...", 4);
}

void DepotNameOfPath(const StrPtr &text, StrBuf *out) {
  const uint32_t n = text.Length();
  if (n < 3) return;
  const uint32_t slash = FindSlash(text.Text(), 2, n);
  if (slash == n) return;
  out->AppendBytes(text.Text() + 2, slash - 2);
}

void StripDepotName(StrBuf *text) {
  const uint32_t n = text->Length();
  if (n <= 3 || !text->StartsWith("//", 2)) return;
  const uint32_t slash = FindSlash(text->Text(), 2, n);
  // The tail moves down within the same buffer: memmove, not a copy.
  std::memmove(text->Data(), text->Text() + slash, n - slash);
  text->SetLength(n - slash);
  text->NulTerminate();
}

bool HasNumericFirstComponent(const StrPtr &text) {
  const char *p = text.Text();
  const uint32_t n = text.Length();
  for (uint32_t i = 2; i < n && p[i] != '/'; ++i) {
    if (!IsDigit(p[i])) return false;
  }
  return true;
}

void ChangeFromPath(const StrPtr &text, int64_t *change) {
  if (!IsDepotPath(text)) {
    *change = DefaultChangeNumber();
    return;
  }
  const uint32_t end = FindSlash(text.Text(), 2, text.Length());
  const StrPtr first(text.Text() + 2, end - 2);
  // The change scanner refuses what is not a change; here a path that names
  // none simply has change 0, so its error stays local.
  int64_t v = 0;
  Error e;
  DmvTypeChange::Scan(&v, first, &e);
  *change = v;
}

int64_t DefaultChangeNumber() {
  return g_default_change.load(std::memory_order_relaxed);
}

void SetDefaultChangeNumber(int64_t change) {
  g_default_change.store(change, std::memory_order_relaxed);
}

void TruncateAtSign(StrBuf *text) {
  const void *at = std::memchr(text->Text(), '@', text->Length());
  if (!at) return;
  text->SetLength(
      static_cast<uint32_t>(static_cast<const char *>(at) - text->Text()));
  text->NulTerminate();
}

void DecodeNameEscapes(const StrPtr &text, StrBuf *out) {
  if (IsNumericText(text, false)) {
    StrBuf copy(text);  // text may lie in *out
    *out = std::move(copy);
    return;
  }
  // Only '%' and '/' are decoded: a decoded NUL or other byte would let one
  // stored name stand for another.
  StrBuf decoded;
  const char *p = text.Text();
  const uint32_t n = text.Length();
  uint32_t i = 0;
  while (i < n) {
    if (p[i] != '%' || n - i < 3) {
      decoded.AppendBytes(p + i++, 1);
      continue;
    }
    if (p[i + 1] == '%') {
      decoded.AppendBytes(p + i, 2);
      i += 2;
      continue;
    }
    const int hi = HexDigit(p[i + 1]);
    const int lo = HexDigit(p[i + 2]);
    const int c = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    if (c == '%' || c == '/') {
      decoded.AppendChar(static_cast<char>(c));
      decoded.NulTerminate();
    } else {
      decoded.AppendBytes(p + i, 3);
    }
    i += 3;
  }
  *out = std::move(decoded);
}

void DecodedFirstPathPart(const StrPtr &text, StrBuf *out) {
  const void *slash = std::memchr(text.Text(), '/', text.Length());
  if (!slash) {
    out->Clear();
    out->NulTerminate();
    return;
  }
  const StrBuf first(StrPtr(
      text.Text(),
      static_cast<uint32_t>(static_cast<const char *>(slash) - text.Text())));
  DecodeNameEscapes(first, out);
}

void DoublePercentBeforeDigits(StrBuf *text) {
  const char *p = text->Text();
  const uint32_t n = text->Length();
  bool any = false;
  for (uint32_t i = 0; i + 1 < n && !any; ++i)
    any = p[i] == '%' && IsDigit(p[i + 1]);
  if (!any) return;
  StrBuf doubled;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == '%' && i + 1 < n && IsDigit(p[i + 1]))
      doubled.AppendBytes("%", 1);
    doubled.AppendBytes(p + i, 1);
  }
  *text = std::move(doubled);
}

void CopyTruncated(StrBuf *out, const StrPtr &text, uint32_t n) {
  const StrPtr head(text.Text(), n < text.Length() ? n : text.Length());
  // text may lie in *out.
  StrBuf copy(StrPtr(head.Text(), head.ValidUtf8Prefix()));
  *out = std::move(copy);
}

void SetWordByIndex(StrBuf *out, int index) {
  out->Clear();
  if (index < 0 || index >= static_cast<int>(std::size(kSetWords))) {
    out->NulTerminate();
    return;
  }
  out->AppendText(kSetWords[index]);
}

// --- Graph tree-entry modes ---

const StrPtr &FormatOctal(int32_t mode) {
  // The magnitude of INT32_MIN does not fit in 32 bits.
  int64_t v = mode;
  const bool negative = v < 0;
  if (negative) v = -v;
  char digits[16];
  char *end = digits + sizeof digits;
  char *first = end;
  do {
    *--first = static_cast<char>('0' + (v & 7));
    v >>= 3;
  } while (v != 0);
  if (negative) *--first = '-';
  DmvComposer composer;
  composer.Append(first, static_cast<uint32_t>(end - first));
  return composer.View();
}

void ScanOctal(int32_t *mode, const StrPtr &text) {
  // Unsigned, so that a long or stray text wraps instead of overflowing.
  uint32_t v = 0;
  const char *p = text.Text();
  for (uint32_t i = 0; i < text.Length(); ++i)
    v = v * 8 + static_cast<uint32_t>(static_cast<unsigned char>(p[i]) - '0');
  *mode = static_cast<int32_t>(v);
}

// --- Journal positions ---

void JournalPosition::Set(int32_t journal, int64_t offset, const StrPtr *name,
                          int form) {
  journal_ = journal;
  offset_ = offset;
  form_ = form ? 1 : 0;
  if (name && !name->SameBytes(name_)) name_ = *name;
  char *end = inline_ + kInlineSize;
  // Written from the back: newline, offset, separator, journal number.
  *--end = 0;
  *--end = '\n';
  char number[24];
  char *offset_text = FormatDecimalBackwards(offset, number + sizeof number);
  const size_t offset_length = std::strlen(offset_text);
  end -= offset_length;
  std::memcpy(end, offset_text, offset_length);
  *--end = form_ ? '#' : '/';
  char *journal_text = FormatDecimalBackwards(journal, number + sizeof number);
  const size_t journal_length = std::strlen(journal_text);
  end -= journal_length;
  std::memcpy(end, journal_text, journal_length);
  // Kept at the front so the text starts where the buffer does.
  const uint32_t length =
      static_cast<uint32_t>(inline_ + kInlineSize - 1 - end);
  std::memmove(inline_, end, length + 1);
  text_.Set(inline_, length);
}

void JournalPosition::Parse(const StrPtr &text) {
  const char *p = text.Text();
  uint32_t n = text.Length();
  if (n > 0 && p[n - 1] == '\n') --n;
  const void *newline = std::memchr(p, '\n', n);
  if (newline) {
    const uint32_t cut =
        static_cast<uint32_t>(static_cast<const char *>(newline) - p);
    name_ = StrPtr(p + cut + 1, n - cut - 1);
    n = cut;
  }
  text_.Set(p, n);
  journal_ = Atol32(p, n);
  offset_ = 0;
  form_ = 0;
  const char *separator = static_cast<const char *>(std::memchr(p, '/', n));
  if (!separator) {
    separator = static_cast<const char *>(std::memchr(p, '#', n));
    if (separator) form_ = 1;
  }
  if (separator) {
    // ParseInt64 reads up to a NUL: it gets a terminated copy of the rest.
    const StrBuf rest(
        StrPtr(separator + 1, static_cast<uint32_t>(p + n - separator - 1)));
    offset_ = ParseInt64(rest.Text());
  }
}

// --- Value conversions for layout upgrades ---

void LbrRevFromNumber(StrBuf *out, int64_t number) {
  out->Clear();
  out->AppendBytes("1.", 2);
  out->AppendInt64(number);
}

void DecrementIfSet(int32_t *out, int32_t in) {
  *out = in == 0 || in == INT32_MIN ? in : in - 1;
}

void BoolToOneTwo(int64_t *out, int32_t in) { *out = in ? 2 : 1; }

void DigestPassword(StrBuf *value, const StrPtr &key) {
  StrBuf digest(*value);
  const bool masked = digest.SameBytes(StrPtr(kPasswordMask));
  if (!digest.IsEmpty() && !masked && !digest.IsHexDigest32()) {
    MD5 md5;
    md5.AddText(digest);
    StrBuf hex;
    md5.FinishHex(&hex);
    // Without a digest the password would be lost (or become empty, which
    // means "no password"): it is left for a later run instead.
    if (hex.IsEmpty()) return;
    digest = hex;
  }
  if (!masked) {
    StrBuf scrambled(digest);
    Error e;
    Mangler().TransformBlock(digest, key, &scrambled, 0, true, &e);
    // The scrambler refuses only a length it cannot take (the empty value),
    // which then stays as it is.
    digest = scrambled;
  }
  *value = digest;
}
