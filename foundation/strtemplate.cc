/*
 * Expands and rewrites text templates and path texts byte by byte, scanning between counted begin
 * and end pointers with FindByte except where a routine reads a C string. ExpandFormat and
 * ExpandVariables fill placeholders from a StrDict, while UnquoteFormat only strips the quoting.
 * CompressSharedTail and ExpandSharedTail are inverse halves: the first replaces a path's tail
 * shared with a reference by a two-digit hex offset, and the second restores it. The remaining
 * routines split, replace and trim texts and keep no state between calls.
 */
#include "foundation/strtemplate.h"

#include <cstring>
#include <new>
#include <utility>

#include "foundation/strdict.h"

namespace {

// Placeholder names are looked up by at most this many characters.
constexpr uint32_t kMaxNameLength = 63;

// Null when the range is empty or holds no c, so callers may pass a start equal to end.
const char *FindByte(const char *from, const char *end, char c) {
  if (from >= end) return nullptr;
  return static_cast<const char *>(std::memchr(from, c, end - from));
}

// Finds the first a that is directly followed by b. An a in the last byte cannot start a pair, and
// any later a lies further on, so the search ends there.
const char *FindPair(const char *from, const char *end, char a, char b) {
  for (const char *p = FindByte(from, end, a); p && p + 1 < end;
       p = FindByte(p + 1, end, a)) {
    if (p[1] == b) return p;
  }
  return nullptr;
}

void AppendRange(StrBuf *out, const char *from, const char *to) {
  if (to > from) out->AppendBytes(from, static_cast<uint32_t>(to - from));
}

// The text as a C string would read it, but never past its counted length.
const char *CEnd(const StrPtr &s) {
  const char *nul = FindByte(s.Text(), s.End(), 0);
  return nul ? nul : s.End();
}

// Gives -1 for any byte that is not a hex digit of either case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "%'text'%" gives text as written, "%%" gives "%", and "%name%" gives name's value in dict, or
// nothing when it is unset or dict is null. Brackets make a section optional: "[at %port%|none]"
// gives "at 80" when port is 80, and "none" when port is unset or empty; without a "|" it gives
// nothing. An unfinished construct stops the scan, and the rest is copied as written.
void StrBuf::ExpandFormat(const StrPtr &format, StrDict *dict) {
  // Appending from this buffer's own storage would read it after it moved.
  if (format.Length() && format.Text() >= buffer_ &&
      format.Text() < buffer_ + capacity_) {
    StrBuf copy(format);
    ExpandFormat(copy, dict);
    return;
  }
  const char *end = format.End();
  const char *last = format.Text();  // end of the last expansion
  for (;;) {
    const char *pct = FindByte(last, end, '%');
    if (!pct) break;
    if (pct + 1 < end && pct[1] == '\'') {
      const char *quote_end = FindPair(pct + 2, end, '\'', '%');
      if (!quote_end) break;
      AppendRange(this, last, pct);
      AppendRange(this, pct + 2, quote_end);
      last = quote_end + 2;
      continue;
    }
    const char *close = FindByte(pct + 1, end, '%');
    if (!close) break;
    if (close == pct + 1) {
      AppendRange(this, last, pct);
      AppendChar('%');
      NulTerminate();
      last = close + 1;
      continue;
    }
    // A name longer than 63 bytes is looked up by its first 63.
    char name[kMaxNameLength + 1];
    uint32_t name_length = static_cast<uint32_t>(close - pct - 1);
    if (name_length > kMaxNameLength) name_length = kMaxNameLength;
    std::memcpy(name, pct + 1, name_length);
    name[name_length] = 0;
    StrPtr value;
    bool set = false;
    if (dict) {
      if (StrPtr *v = dict->Lookup(StrPtr(name, name_length))) {
        value = *v;
        set = true;
      }
    }
    // Only a "[" after the previous expansion counts, so a bracket already consumed never opens
    // another section.
    const char *open = FindByte(last, pct, '[');
    if (!open) {
      AppendRange(this, last, pct);
      if (set) AppendStr(value);
      last = close + 1;
      continue;
    }
    const char *shut = FindByte(close + 1, end, ']');
    if (!shut) break;
    AppendRange(this, last, open);
    const char *bar = FindByte(close + 1, shut, '|');
    if (set && value.Length()) {
      AppendRange(this, open + 1, pct);
      AppendStr(value);
      // The suffix runs up to the "|" when there is one; the text after the "|" is the
      // alternative.
      AppendRange(this, close + 1, bar ? bar : shut);
    } else if (bar) {
      AppendRange(this, bar + 1, shut);
    }
    last = shut + 1;
  }
  AppendRange(this, last, end);
  NulTerminate();
}

// Copies format, keeping "%%" and every "%name%" as written but turning "%'text'%" into text: "%'a
// b'% %n%" gives "a b %n%". The quoted text cannot hold a "%".
void StrBuf::UnquoteFormat(const StrPtr &format) {
  const char *end = format.End();
  const char *p = format.Text();
  for (;;) {
    const char *pct = FindByte(p, end, '%');
    if (!pct) break;
    if (pct + 1 < end && pct[1] == '%') {
      AppendRange(this, p, pct + 2);
      p = pct + 2;
      continue;
    }
    const char *close = FindByte(pct + 1, end, '%');
    if (!close) break;
    if (pct[1] == '\'' && close > pct + 2 && close[-1] == '\'') {
      AppendRange(this, p, pct);
      AppendRange(this, pct + 2, close - 1);
    } else {
      AppendRange(this, p, close + 1);
    }
    p = close + 1;
  }
  AppendRange(this, p, end);
  NulTerminate();
}

// The buffer must start with marker. Trailing bytes shared with reference are counted, at most as
// many as lie from reference's first "/" at index 2 or later to its end. Those bytes are cut off
// and the offset r - j is written over the marker as two uppercase hex digits. For example,
// reference "//depot/a/b.c", buffer "//ws/a/b.c" and marker "//" share "/a/b.c", so the buffer
// becomes "07ws" and 7 is returned; 0 means unchanged.
int StrBuf::CompressSharedTail(const StrPtr &reference, const char *marker) {
  if (!marker || std::strlen(marker) != 2) return 0;
  uint32_t r = reference.Length();
  uint32_t p = length_;
  if (r <= 2) return 0;
  const char *slash = FindByte(reference.Text() + 2, reference.End(), '/');
  if (!slash) return 0;
  uint32_t s = static_cast<uint32_t>(slash - reference.Text());
  uint32_t m = p < r - s ? p : r - s;
  if (m == 0) return 0;
  if (!StartsWith(marker, 2)) return 0;
  uint32_t j = 0;
  while (j < m && buffer_[p - 1 - j] == reference.Text()[r - 1 - j]) ++j;
  // A match one byte short of the whole buffer is shortened so the marker survives; a match of the
  // whole buffer fails.
  if (j > p - 2) {
    // The tail would eat into the marker.
    if (p != j + 1) return -1;
    j = j - 1;
  }
  if (j == 0) return 0;
  uint32_t o = r - j;
  // An offset past 255 does not fit in two hex digits, so the path stays as it was.
  if (o > 255) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  length_ = p - j;
  buffer_[length_] = 0;
  buffer_[0] = kHex[o >> 4];
  buffer_[1] = kHex[o & 0xF];
  return static_cast<int>(o);
}

// Undoes CompressSharedTail: "07ws" with the same reference and marker becomes "//ws/a/b.c" again,
// and 7 is returned. A buffer still starting with the marker counts as never compressed and gives
// 0.
int StrBuf::ExpandSharedTail(const StrPtr &reference, const char *marker) {
  if (!marker || std::strlen(marker) != 2) return -1;
  uint32_t r = reference.Length();
  if (r == 0) return -1;
  if (length_ < 2 || StartsWith(marker, 2)) return 0;
  int high = HexValue(buffer_[0]);
  int low = HexValue(buffer_[1]);
  // A damaged coded path restores nothing and is left as it was.
  if (high < 0 || low < 0) return -1;
  uint32_t o = static_cast<uint32_t>(high * 16 + low);
  // An offset below 3, or one beyond the reference, is refused as damaged.
  if (o < 3 || r < o) return -1;
  buffer_[0] = marker[0];
  buffer_[1] = marker[1];
  AppendBytes(reference.Text() + o, r - o);
  return static_cast<int>(o);
}

void ExpandVariables(StrBuf *out, const StrPtr &templ, StrDict *values,
                     StrDict *missing) {
  const char *p = templ.Text();
  const char *end = CEnd(templ);
  for (;;) {
    const char *pct = FindByte(p, end, '%');
    if (!pct) break;
    AppendRange(out, p, pct);
    const char *close = FindByte(pct + 1, end, '%');
    if (!close) {
      p = pct + 1;  // a lone "%" is dropped
      break;
    }
    p = close + 1;
    if (close == pct + 1) {
      out->AppendChar('%');
      out->NulTerminate();
      continue;
    }
    StrPtr name(pct + 1, static_cast<uint32_t>(close - pct - 1));
    StrPtr *value = values ? values->Lookup(name) : nullptr;
    if (value) {
      out->AppendStr(*value);
      continue;
    }
    AppendRange(out, pct, close + 1);
    // Store appends, so a name left unresolved twice is stored twice in *missing.
    if (missing) missing->Store(name, StrPtr());
  }
  AppendRange(out, p, end);
  out->NulTerminate();
}

// With separator ' ', `cp "my file" x` gives the words cp, my file and x. A run of separators
// yields no empty word, and text past max_count words is left unread.
int SplitWords(StrBuf *work, const char *text, char **words, int max_count,
               char separator) {
  size_t text_length = std::strlen(text);
  // A length that the uint32_t buffer size cannot hold is refused like a failed allocation.
  if (text_length >= UINT32_MAX) throw std::bad_alloc();
  // Sized once: words, each with its NUL, never need more than the text and
  // one NUL, so the buffer never moves and the word pointers stay valid.
  uint32_t need = static_cast<uint32_t>(text_length) + 1;
  work->Clear();
  if (work->Capacity() < need) {
    work->Alloc(need);
    work->Clear();
  }
  const char *p = text;
  int count = 0;
  while (count < max_count) {
    while (*p && *p == separator) ++p;
    if (!*p) break;
    char *word = work->Data() + work->Length();
    bool quoted = false;
    while (*p) {
      if (*p == '"') {
        // A doubled quote is one literal quote, inside or outside quoting, and leaves the quoting
        // state unchanged.
        if (p[1] == '"') {
          work->AppendChar('"');
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      if (*p == separator && !quoted) break;
      work->AppendChar(*p++);
    }
    work->AppendChar(0);
    words[count++] = word;
  }
  return count;
}

// Matching restarts after each replaced occurrence, so "aaa" with pattern "aa" and replacement "b"
// gives "ba". A null replacement counts as empty.
void ReplaceAll(StrBuf *out, const StrPtr &text, const StrPtr &pattern,
                const char *replacement) {
  // Built aside: text may be *out itself.
  StrBuf result;
  const char *p = text.Text();
  const char *end = text.End();
  uint32_t n = pattern.Length();
  if (n) {
    for (const char *hit = FindByte(p, end, pattern[0]); hit;
         hit = FindByte(hit, end, pattern[0])) {
      if (static_cast<uint32_t>(end - hit) < n) break;
      if (std::memcmp(hit, pattern.Text(), n) != 0) {
        // The for step then searches again from the next byte.
        ++hit;
        continue;
      }
      AppendRange(&result, p, hit);
      result.AppendText(replacement ? replacement : "");
      hit += n;
      p = hit;
    }
  }
  AppendRange(&result, p, end);
  result.NulTerminate();
  *out = std::move(result);
}

// "//depot/x" gives "depot", while "//depot" with no later "/" gives nothing.
void FirstPathComponent(const char *path, StrBuf *out) {
  if (path[0] != '/' || path[1] != '/') return;
  const char *slash = std::strchr(path + 2, '/');
  if (!slash) return;
  out->AppendBytes(path + 2, static_cast<uint32_t>(slash - path - 2));
}

void TrimToCommonPath(StrBuf *acc, int *flag, const StrPtr &path) {
  if (acc->Length() == 0) {
    acc->AssignStr(path);
    const char *text = acc->Text();
    // With no "/" after the first byte, only that first byte is kept; a "/" at index 0 alone does
    // not count.
    uint32_t cut = acc->Length() ? 1 : 0;
    for (uint32_t i = acc->Length(); i > 1; --i) {
      if (text[i - 1] == '/') {
        cut = i;
        break;
      }
    }
    acc->SetLength(cut);
    acc->NulTerminate();
    return;
  }
  const unsigned char *a = reinterpret_cast<const unsigned char *>(acc->Text());
  const unsigned char *b = reinterpret_cast<const unsigned char *>(path.Text());
  uint32_t al = acc->Length();
  uint32_t bl = path.Length();
  uint32_t k = 0;
  // Bytes match when equal, or when they differ only in bit 0x20 and the case mode treats them as
  // equal.
  while (k < al && k < bl &&
         (a[k] == b[k] ||
          ((a[k] ^ b[k]) == 0x20 && CharsEqualByCaseMode(a[k], b[k])))) {
    ++k;
  }
  // While neither text has a "/" past the shared prefix, the prefix is kept as it is. Once one
  // does, *flag becomes 1, and from then on a final "." is dropped. For example, acc "//d/a/" and
  // path "//d/b/x" share "//d/"; "a/" still holds a "/", so acc becomes "//d/".
  if (*flag == 0) {
    if (FindByte(acc->Text() + k, acc->End(), '/') ||
        FindByte(path.Text() + k, path.End(), '/')) {
      *flag = 1;
    } else {
      acc->SetLength(k);
      acc->NulTerminate();
      return;
    }
  }
  if (k > 0 && a[k - 1] == '.') --k;
  acc->SetLength(k);
  acc->NulTerminate();
}
