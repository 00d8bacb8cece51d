/*
 * Implements the text types declared in strbuf.h: growing and appending to owned buffers,
 * assignment, trimming, decimal formatting and parsing, and comparisons under the process-wide
 * case mode. Every append goes through AppendSource, which calls Alloc, which calls Enlarge when
 * the new length passes the capacity; Alloc and Enlarge only reserve room, and the append then
 * copies the bytes and places the NUL. A buffer that has never grown points at the one static
 * empty text, so the destructor, the moves and TrimLineEnd check for it before freeing or writing.
 * The comparison helpers read CaseMode on each call, so a mode change applies to the next
 * comparison.
 */
#include "foundation/strbuf.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

// Mode 1 (case-insensitive) holds from static initialisation, before any dynamic initialiser could
// compare names.
constinit int CaseMode::mode_ = 1;
constinit bool CaseMode::fixed_ = false;

namespace {

// The one shared empty text; never written or freed.
char g_empty_text[1] = {0};

// A first allocation below this size gets exactly one byte more than the length; at or above it,
// exactly the length.
constexpr uint32_t kSmallFirstAlloc = 4096;
// Lengths from here up get the whole 32-bit capacity rather than 1.5 times the length.
constexpr uint32_t kLinearGrowthLimit = 0x70000000;

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

char *StrBuf::EmptyText() { return g_empty_text; }

// --- StrPtr ---

bool StrPtr::StartsWith(const char *bytes, uint32_t n) const {
  // With n 0 memcmp is not called, so every text starts with the empty prefix.
  return length_ >= n && (n == 0 || std::memcmp(buffer_, bytes, n) == 0);
}

bool StrPtr::EndsWith(const char *bytes, uint32_t n) const {
  return length_ >= n &&
         (n == 0 || std::memcmp(buffer_ + length_ - n, bytes, n) == 0);
}

int StrPtr::CompareByCaseModeN(const StrPtr &other) const {
  const unsigned char *a = reinterpret_cast<const unsigned char *>(buffer_);
  const unsigned char *b =
      reinterpret_cast<const unsigned char *>(other.buffer_);
  uint32_t n = length_;
  uint32_t i = 0;
  while (i < n && a[i] && a[i] == b[i]) ++i;
  // Only this text's length is compared, so "ab" against "abc" gives 0.
  if (i == n) return 0;
  int d_exact = static_cast<int>(a[i]) - static_cast<int>(b[i]);
  int mode = CaseMode::Get();
  // Example in mode 1: "ABc" against "abc" differs exactly at byte 0 but folds equal over all 3
  // bytes, giving 0; in mode 2 the same pair gives 'A' - 'a', that is -32.
  if (mode == 0) return d_exact;
  while (i < n && a[i] && FoldChar(a[i]) == FoldChar(b[i])) ++i;
  // Folded equal over the whole length: mode 2 still orders by exact bytes.
  if (i == n) return mode == 2 ? d_exact : 0;
  int d_fold = static_cast<int>(FoldChar(a[i])) - static_cast<int>(FoldChar(b[i]));
  if (d_fold) return d_fold;
  return mode == 2 ? d_exact : 0;
}

// --- StrBuf ---

StrBuf::StrBuf(StrBuf &&other) noexcept
    : StrPtr(other.buffer_, other.length_), capacity_(other.capacity_) {
  // The source is left on the shared empty text, so its destructor frees nothing and it stays
  // usable.
  other.buffer_ = EmptyText();
  other.length_ = 0;
  other.capacity_ = 0;
}

StrBuf::~StrBuf() {
  if (buffer_ != EmptyText()) delete[] buffer_;
}

StrBuf &StrBuf::operator=(const StrBuf &other) {
  if (this != &other) AssignStr(other);
  return *this;
}

StrBuf &StrBuf::operator=(const StrPtr &other) {
  AssignStr(other);
  return *this;
}

StrBuf &StrBuf::operator=(StrBuf &&other) noexcept {
  if (this != &other) {
    // The old storage is freed before taking over the other's, unless it is the shared text.
    if (buffer_ != EmptyText()) delete[] buffer_;
    buffer_ = other.buffer_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.buffer_ = EmptyText();
    other.length_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

char *StrBuf::Alloc(uint32_t n) {
  uint32_t old_length = length_;
  // A text of more than 0xFFFFFFFF bytes cannot be held; wrapping would hand
  // out a short buffer, so fail as the allocator would.
  if (n > UINT32_MAX - old_length) throw std::bad_alloc();
  length_ = old_length + n;
  if (length_ > capacity_) Enlarge(old_length);
  return buffer_ + old_length;
}

void StrBuf::SetLengthGrow(uint32_t n) {
  uint32_t old_length = length_;
  length_ = n;
  // Only the bytes below both the old and the new length are copied into the new storage.
  if (n > capacity_) Enlarge(old_length < n ? old_length : n);
}

void StrBuf::Enlarge(uint32_t old_length) {
  uint32_t new_length = length_;
  if (buffer_ == EmptyText()) {
    // Nothing is copied on a first allocation, because the shared text holds nothing. Example:
    // length 10 gives capacity 11.
    capacity_ = new_length < kSmallFirstAlloc ? new_length + 1 : new_length;
    buffer_ = new char[capacity_];
    return;
  }
  // Example: growing to length 100 gives capacity (300 + 90) / 2 = 195.
  capacity_ = new_length < kLinearGrowthLimit ? (3 * new_length + 90) / 2
                                              : UINT32_MAX;
  char *fresh = new char[capacity_];
  if (old_length) std::memcpy(fresh, buffer_, old_length);
  delete[] buffer_;
  buffer_ = fresh;
}

void StrBuf::EnlargeExact(uint32_t keep) {
  // At least one byte is allocated, so a length of 0 still gets storage of its own.
  char *fresh = new char[length_ ? length_ : 1];
  if (buffer_ != EmptyText()) {
    if (keep > length_) keep = length_;
    if (keep) std::memcpy(fresh, buffer_, keep);
    delete[] buffer_;
  }
  capacity_ = length_;
  buffer_ = fresh;
}

const char *StrBuf::AppendSource(const char *bytes, uint32_t n) {
  // A source inside this buffer would be freed by the growth; find it again
  // at the same offset in the new storage.
  bool inside = buffer_ != EmptyText() && bytes >= buffer_ &&
                bytes < buffer_ + capacity_;
  size_t offset = inside ? static_cast<size_t>(bytes - buffer_) : 0;
  Alloc(n);
  return inside ? buffer_ + offset : bytes;
}

void StrBuf::AppendBytes(const char *bytes, uint32_t count) {
  // The NUL is counted in the request and taken off again, so the first
  // allocation leaves room for it.
  if (count == UINT32_MAX) throw std::bad_alloc();
  bytes = AppendSource(bytes, count + 1);
  // After the Alloc the length includes count + 1, so this address is the old length.
  char *to = buffer_ + length_ - count - 1;
  if (count) std::memmove(to, bytes, count);
  // The counted NUL is dropped from the length and then written in the reserved byte.
  --length_;
  buffer_[length_] = 0;
}

void StrBuf::AppendText(const char *text) {
  AppendBytes(text, static_cast<uint32_t>(std::strlen(text)));
}

void StrBuf::AppendRaw(const char *bytes, uint32_t count) {
  // No NUL is written here; NulTerminate adds one later.
  bytes = AppendSource(bytes, count);
  if (count) std::memmove(buffer_ + length_ - count, bytes, count);
}

void StrBuf::AppendChar(char c) { *Alloc(1) = c; }

void StrBuf::NulTerminate() {
  *Alloc(1) = 0;
  --length_;
}

void StrBuf::AppendInt64(int64_t v) {
  NumText n(v);
  AppendBytes(n.Text(), n.Length());
}

void StrBuf::AssignText(const char *text) {
  // The text already lies in this buffer, so only the length is taken again from its contents.
  if (text == buffer_) {
    length_ = static_cast<uint32_t>(std::strlen(buffer_));
    return;
  }
  length_ = 0;
  AppendText(text);
}

StrBuf &StrBuf::AssignFrom(const char *text) {
  if (text != buffer_) {
    length_ = 0;
    AppendText(text);
  } else {
    length_ = static_cast<uint32_t>(std::strlen(buffer_));
  }
  return *this;
}

void StrBuf::AssignStr(const StrPtr &text) {
  if (text.Text() == buffer_) {
    // A text at this buffer's own address changes only the length, and only when that length fits
    // the capacity.
    if (text.Length() <= capacity_) length_ = text.Length();
    return;
  }
  length_ = 0;
  AppendStr(text);
}

void StrBuf::AssignInt64(int64_t v) {
  length_ = 0;
  AppendInt64(v);
}

// Only spaces are cut, not tabs or line ends.
void StrBuf::TrimBlanks() {
  uint32_t start = 0;
  while (start < length_ && buffer_[start] == ' ') ++start;
  uint32_t end = length_;
  while (end > start && buffer_[end - 1] == ' ') --end;
  if (start == 0 && end == length_) return;
  std::memmove(buffer_, buffer_ + start, end - start);
  length_ = end - start;
  buffer_[length_] = 0;
}

void StrBuf::TrimLineEnd() {
  // One LF, then one CR are cut: "a\r\n" becomes "a", while "a\n\r" becomes "a\n".
  if (length_ && buffer_[length_ - 1] == '\n') --length_;
  if (length_ && buffer_[length_ - 1] == '\r') --length_;
  // The shared empty text is never written, so it gets no NUL.
  if (!IsShared()) buffer_[length_] = 0;
}

char *TrimTrailingBlanks(StrBuf &buf) {
  uint32_t n = buf.Length();
  // Example: "ab  " becomes "ab", and the result points at the byte after "b".
  if (n == 0 || buf[n - 1] != ' ') return nullptr;
  while (n > 0 && buf[n - 1] == ' ') --n;
  buf.SetLength(n);
  buf.Data()[n] = 0;
  return buf.Data() + n;
}

// --- NumText, ByteBlock ---

void NumText::Set(int64_t v) {
  char *first = FormatDecimalBackwards(v, digits_ + sizeof(digits_));
  // The length excludes the NUL in the last byte. Example: -45 gives "-45", length 3.
  StrPtr::Set(first, static_cast<uint32_t>(digits_ + sizeof(digits_) - 1 - first));
}

void ByteBlock::Resize(uint32_t size) {
  // Only the same size keeps the contents. Any other size frees the old block without copying, and
  // size 0 leaves the block null.
  if (size == size_) return;
  delete[] data_;
  data_ = size ? new char[size] : nullptr;
  size_ = size;
}

// --- Decimal text ---

char *FormatDecimalBackwards(int64_t v, char *end) {
  char *p = end - 1;
  *p = 0;
  // Work in unsigned so that the 64-bit minimum negates cleanly.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // The do-while writes one digit even for 0, giving "0".
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *--p = '-';
  return p;
}

StrPtr PaddedDecimal12(int64_t v) {
  struct Slot {
    char text[24];
  };
  // A returned text stays valid until eight more calls on the same thread reuse its slot.
  thread_local Slot slots[8];
  thread_local unsigned counter = 0;
  counter = (counter + 1) % 8;
  char *end = slots[counter].text + sizeof(slots[counter].text);
  char *first = FormatDecimalBackwards(v, end);
  while (end - 1 - first < 12) *--first = '0';
  return StrPtr(first, static_cast<uint32_t>(end - 1 - first));
}

// --- Number parsing ---

int64_t ParseInt64(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (IsAsciiSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned accumulation wraps where the signed one would be undefined.
  uint64_t v = 0;
  while (IsAsciiDigit(*p)) v = v * 10 + (*p++ - '0');
  if (negative) v = 0 - v;
  return static_cast<int64_t>(v);
}

namespace {

// strtoll in automatic base; reports whether the whole text was consumed,
// whether anything was, and whether the value was out of range.
struct CConversion {
  int64_t value;
  bool consumed_any;
  bool consumed_all;
  bool out_of_range;
};

CConversion ConvertC(const char *text) {
  // errno is saved and restored, so callers see it unchanged.
  int saved = errno;
  errno = 0;
  char *end = nullptr;
  // Base 0 takes the prefix into account: "0x1A" reads as 26 and "012" as 10.
  long long v = std::strtoll(text, &end, 0);
  CConversion c;
  c.value = v;
  c.out_of_range = errno == ERANGE && (v == LLONG_MAX || v == LLONG_MIN);
  c.consumed_any = end != text;
  // An empty text sets consumed_all but not consumed_any, so ParseInt64Whole rejects it.
  c.consumed_all = end && *end == 0;
  errno = saved;
  return c;
}

}  // namespace

bool ParseInt64Whole(const char *text, int64_t *out) {
  CConversion c = ConvertC(text);
  *out = c.value;
  // The whole text must be a number: "12 " and "" fail.
  return c.consumed_any && c.consumed_all && !c.out_of_range;
}

bool ParseInt64Checked(const char *text, int64_t *out) {
  CConversion c = ConvertC(text);
  *out = c.value;
  // Only an out-of-range value fails, so "abc" yields 0 with true.
  return !c.out_of_range;
}

bool IsNumericText(const StrPtr &text, bool allow_fraction) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  const unsigned char *end = p + text.Length();
  while (p < end && IsAsciiSpace(*p)) ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const unsigned char *after_sign = p;
  while (p < end && IsAsciiDigit(*p)) ++p;
  if (allow_fraction && p < end && *p == '.') {
    ++p;
    while (p < end && IsAsciiDigit(*p)) ++p;
  }
  // At least one digit must follow the sign. With fractions, " -3.5", "3." and ".5" pass, while
  // "+" and a trailing space fail.
  return p == end && p != after_sign;
}

// --- Comparisons ---

int CompareFolded(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  while (*x && FoldChar(*x) == FoldChar(*y)) ++x, ++y;
  return static_cast<int>(FoldChar(*x)) - static_cast<int>(FoldChar(*y));
}

int CompareFoldedN(const char *a, const char *b, uint32_t n) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (uint32_t i = 0; i < n; ++i) {
    int d = static_cast<int>(FoldChar(x[i])) - static_cast<int>(FoldChar(y[i]));
    // Stops after comparing a NUL in a, so shorter texts end the comparison early.
    if (d || !x[i]) return d;
  }
  return 0;
}

int CompareByCaseMode(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  while (*x && *x == *y) ++x, ++y;
  int d_exact = static_cast<int>(*x) - static_cast<int>(*y);
  int mode = CaseMode::Get();
  // The folded pass resumes at the first exact mismatch, because the bytes before it are equal in
  // every mode.
  if (mode == 0 || d_exact == 0) return d_exact;
  while (*x && FoldChar(*x) == FoldChar(*y)) ++x, ++y;
  int d_fold = static_cast<int>(FoldChar(*x)) - static_cast<int>(FoldChar(*y));
  if (d_fold) return d_fold;
  return mode == 2 ? d_exact : 0;
}

int CompareCharByCaseMode(unsigned char a, unsigned char b) {
  // Modes 1 and 2 both fold here; there is no exact tie-break for single characters.
  if (CaseMode::Get() == 0) return static_cast<int>(a) - static_cast<int>(b);
  return static_cast<int>(FoldChar(a)) - static_cast<int>(FoldChar(b));
}

bool CharsEqualByCaseMode(unsigned char a, unsigned char b) {
  // Only mode 1 folds; mode 2 compares exactly.
  if (CaseMode::Get() == 1) return FoldChar(a) == FoldChar(b);
  return a == b;
}

int CompareNatural(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (;;) {
    while (IsAsciiSpace(*x)) ++x;
    while (IsAsciiSpace(*y)) ++y;
    // Whitespace is skipped on both sides at every step, so "a b" equals "ab".
    if (!*x && !*y) return 0;
    if (IsAsciiDigit(*x) && IsAsciiDigit(*y)) {
      const unsigned char *p = x, *q = y;
      // Example: "01" against "1" compares '0' with '1' and gives -1.
      if (*x == '0' || *y == '0') {
        // Leading zero: the runs compare left-aligned, as fractions.
        for (;; ++p, ++q) {
          bool pe = !IsAsciiDigit(*p), qe = !IsAsciiDigit(*q);
          if (pe && qe) break;
          if (pe) return -1;
          if (qe) return 1;
          if (*p != *q) return *p < *q ? -1 : 1;
        }
      } else {
        int sign = 0;
        // Without leading zeros the longer run is larger: "9" against "10" gives -1. Runs of equal
        // length are decided by the first differing digit.
        for (;; ++p, ++q) {
          bool pe = !IsAsciiDigit(*p), qe = !IsAsciiDigit(*q);
          if (pe && qe) break;
          if (pe) return -1;
          if (qe) return 1;
          if (!sign && *p != *q) sign = *p < *q ? -1 : 1;
        }
        if (sign) return sign;
      }
    }
    // Equal digit runs fall through here. The first digits match, so the loop advances one byte
    // and compares the rest of the run again. A text that ends first sorts first, because its NUL
    // is below any byte.
    unsigned char fx = FoldChar(*x), fy = FoldChar(*y);
    if (fx != fy) return fx < fy ? -1 : 1;
    ++x, ++y;
  }
}
