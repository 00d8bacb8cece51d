// Texts: StrPtr (a borrowed run of bytes) and StrBuf (an owned, growable one),
// decimal conversion, ASCII case folding, the process-wide case mode and the
// numeric-aware natural comparison.
//
// Texts are byte strings. By convention a NUL follows every text and is not
// counted in its length; every StrBuf keeps that NUL except after AppendRaw /
// AppendChar, whose callers finish with NulTerminate.
//
// Thread rules: none of these types is locked; a StrBuf belongs to one thread at
// a time. CaseMode is written before other threads could read it.
#ifndef QF_FOUNDATION_STRBUF_H_
#define QF_FOUNDATION_STRBUF_H_

#include <cstdint>
#include <cstring>

class StrBuf;
class StrDict;

// A non-owning reference: a pointer to the first byte and a 32-bit length.
class StrPtr {
 public:
  StrPtr() : buffer_(const_cast<char *>("")), length_(0) {}
  StrPtr(const char *text)  // NOLINT: texts pass as C strings everywhere
      : buffer_(const_cast<char *>(text ? text : "")),
        length_(text ? static_cast<uint32_t>(std::strlen(text)) : 0) {}
  StrPtr(const char *text, uint32_t length)
      : buffer_(const_cast<char *>(text)), length_(length) {}

  const char *Text() const { return buffer_; }
  char *Data() const { return buffer_; }
  uint32_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  char operator[](uint32_t i) const { return buffer_[i]; }
  const char *End() const { return buffer_ + length_; }

  // Points this reference at other text; nothing is copied.
  void Set(const char *text, uint32_t length) {
    buffer_ = const_cast<char *>(text);
    length_ = length;
  }
  void Set(const StrPtr &other) { Set(other.buffer_, other.length_); }

  // Counted byte equality (embedded NULs count).
  bool SameBytes(const StrPtr &other) const {
    return length_ == other.length_ &&
           (length_ == 0 || std::memcmp(buffer_, other.buffer_, length_) == 0);
  }

  bool StartsWith(const char *bytes, uint32_t n) const;
  bool EndsWith(const char *bytes, uint32_t n) const;

  // Compares under CaseMode over at most this text's length (and stops at a
  // NUL in it); 0 once the length is used up.
  int CompareByCaseModeN(const StrPtr &other) const;

  // --- String encodings and checks (strcoding.cc) ---
  // (StrBuf is not declared yet here, hence "class StrBuf".)

  // Appends two upper-case hexadecimal digits per byte to *out.
  void HexEncodeUpper(StrBuf *out) const;
  // *out becomes this text with every byte found in set (a C string) written
  // as "%XX"; an empty set copies the text.
  void PercentEncodeSome(StrBuf *out, const char *set) const;
  // *out becomes this text with each "%XX" (either case, digits unchecked)
  // whose byte is in set decoded; the set's terminating NUL counts as a
  // member, so "%00" always decodes. "%%" and a "%" with fewer than two bytes
  // after it are copied as they stand.
  void PercentDecodeSome(StrBuf *out, const char *set) const;
  // *out becomes this text with a CR before every LF.
  void ToCrLf(StrBuf *out) const;
  // *out becomes this text with ASCII control bytes (below 0x20, and 0x7F)
  // replaced by "_"; bytes from 0x80 up are kept.
  void MakePrintable(StrBuf *out) const;
  // Writes the text to the debug output, non-printable bytes as "<xx>".
  void DumpBytes() const;

  // Readers of a packed stream (see StrBuf::PackInt64): each takes bytes from
  // the front of this reference, advancing it. A number that does not fit in
  // what remains reads as 0 and consumes nothing; nothing is read past the
  // length.
  int64_t UnpackInt64();
  int32_t UnpackInt32();
  int64_t UnpackVarInt();
  // Copies min(n, Length()) bytes to out and consumes them; returns the count.
  uint32_t UnpackBytes(char *out, uint32_t n);
  // *out becomes the next counted text (a 4-byte length, then at most that
  // many of the remaining bytes); returns the number of text bytes taken.
  uint32_t UnpackCountedText(StrBuf *out);

  // The text hash (h = h * 293 + byte, 32-bit wrapping) modulo n; 0 for n 0.
  uint32_t HashMod(uint32_t n) const;
  // Exactly 32 hexadecimal digits (either case).
  bool IsHexDigest32() const;
  // 6 to 40 hexadecimal digits (either case).
  bool IsHexId() const;
  // With the current character set UTF-8: the length of the longest valid
  // UTF-8 prefix; with any other set the whole length.
  uint32_t ValidUtf8Prefix() const;

  // --- end of section ---

 protected:
  char *buffer_;
  uint32_t length_;
};

// An owning, growable text. Every never-grown StrBuf points at one shared
// static empty text with capacity 0, so constructing one never allocates.
class StrBuf : public StrPtr {
 public:
  StrBuf() : StrPtr(EmptyText(), 0), capacity_(0) {}
  StrBuf(const StrBuf &other) : StrBuf() { AppendStr(other); }
  StrBuf(const StrPtr &other) : StrBuf() { AppendStr(other); }  // NOLINT
  StrBuf(const char *text) : StrBuf() { AppendText(text); }      // NOLINT
  StrBuf(StrBuf &&other) noexcept;
  ~StrBuf();

  StrBuf &operator=(const StrBuf &other);
  StrBuf &operator=(const StrPtr &other);
  StrBuf &operator=(const char *text) { return AssignFrom(text); }
  StrBuf &operator=(StrBuf &&other) noexcept;

  uint32_t Capacity() const { return capacity_; }
  bool IsShared() const { return buffer_ == EmptyText(); }

  // Adds n to the length, growing when it passes the capacity; returns the
  // address of the n new bytes. Writes nothing. A length that would pass
  // 0xFFFFFFFF fails as an allocation failure (std::bad_alloc).
  char *Alloc(uint32_t n);

  // Copies the text in. (StrPtr::Set would point an owning buffer at
  // storage it does not own, which its destructor would then free.)
  void Set(const char *text, uint32_t length) {
    length_ = 0;
    AppendBytes(text, length);
  }
  void Set(const StrPtr &text) { AssignStr(text); }

  // Sets the length to 0; the storage is kept for reuse.
  void Clear() { length_ = 0; }
  // Sets the length without growing; the caller keeps it within the capacity.
  void SetLength(uint32_t n) { length_ = n; }
  // Sets the length, growing (and keeping the text) when n passes capacity.
  void SetLengthGrow(uint32_t n);

  void AppendText(const char *text);
  void AppendBytes(const char *bytes, uint32_t count);
  void AppendStr(const StrPtr &text) { AppendBytes(text.Text(), text.Length()); }
  void AppendRaw(const char *bytes, uint32_t count);
  void AppendChar(char c);
  void NulTerminate();
  void AppendInt(int32_t v) { AppendInt64(v); }
  void AppendUnsigned(uint32_t v) { AppendInt64(v); }
  void AppendInt64(int64_t v);

  void AssignText(const char *text);
  StrBuf &AssignFrom(const char *text);
  void AssignStr(const StrPtr &text);
  void AssignInt64(int64_t v);

  // The growth step; called when length_ already holds the new length.
  void Enlarge(uint32_t old_length);
  // Reallocates to exactly the current length, copying keep bytes.
  void EnlargeExact(uint32_t keep);

  void TrimBlanks();
  void TrimLineEnd();

  // --- String encodings and checks (strcoding.cc) ---

  // Folds the ASCII letters to lower case in place.
  void LowerAscii();

  // Writers of a packed stream: numbers little-endian, least significant
  // byte first; the number writers append no NUL.
  void PackInt64(int64_t v);
  void PackInt32(int32_t v);
  // 4 bytes when v without its sign bit is below 2^31, else 8: the low 31
  // bits with bit 31 set, then bits 31 to 62. The sign bit is not stored.
  void PackVarInt(int64_t v);
  // Appends the text's bytes (a NUL is kept after them).
  void PackText(const StrPtr &text);
  // Appends the length as 4 bytes, then the text.
  void PackCountedText(const StrPtr &text);

  // --- end of section ---

  // --- Text templates and path texts (strtemplate.cc) ---

  // Appends format expanded with the variables of *dict (null: none) under
  // the placeholder syntax of error messages (see error.h).
  void ExpandFormat(const StrPtr &format, StrDict *dict);
  // Appends format with every %'text'% replaced by text.
  void UnquoteFormat(const StrPtr &format);
  // Codes this path against reference when both end alike: the marker (two
  // characters, "//") becomes the offset in reference of the shared tail as
  // two upper-case hexadecimal digits and the tail is cut. Returns the
  // offset, 0 when nothing was coded, -1 when the path cannot be coded.
  int CompressSharedTail(const StrPtr &reference, const char *marker);
  // Restores a path coded by CompressSharedTail. Returns the offset used, 0
  // when the path was not coded, -1 when it cannot be restored.
  int ExpandSharedTail(const StrPtr &reference, const char *marker);

  // --- end of section ---

 private:
  static char *EmptyText();
  // Alloc(n) for an append whose source may lie in this buffer; returns the
  // source's address after any growth.
  const char *AppendSource(const char *bytes, uint32_t n);
  uint32_t capacity_;
};

// Cuts the final run of blanks; null when the text is empty or has no
// trailing blank, else the address where the cut was made.
char *TrimTrailingBlanks(StrBuf &buf);

// A number's decimal text in a 24-byte buffer of its own, made on the stack.
class NumText : public StrPtr {
 public:
  NumText() : StrPtr(digits_ + sizeof(digits_) - 1, 0) { digits_[23] = 0; }
  explicit NumText(int64_t v) { Set(v); }
  void Set(int64_t v);

 private:
  char digits_[24];
};

// A plain byte buffer whose contents are not kept across a resize.
class ByteBlock {
 public:
  ByteBlock() = default;
  ByteBlock(const ByteBlock &) = delete;
  ByteBlock &operator=(const ByteBlock &) = delete;
  ~ByteBlock() { delete[] data_; }
  void Resize(uint32_t size);
  char *Data() const { return data_; }
  uint32_t Size() const { return size_; }

 private:
  char *data_ = nullptr;
  uint32_t size_ = 0;
};

// The process-wide name-comparison mode: 0 exact, 1 case-insensitive, 2
// case-insensitive with the exact order as tie-break. 1 at start-up; fixed once
// per process by -C or by the first table file that records a mode.
class CaseMode {
 public:
  static int Get() { return mode_; }
  static void Set(int mode) { mode_ = mode; }
  static bool IsFixed() { return fixed_; }
  static void SetFixed(bool fixed) { fixed_ = fixed; }

 private:
  static constinit int mode_;
  static constinit bool fixed_;
};

// Writes NUL at end-1 and the digits (with "-" for negatives) before it;
// returns the first character.
char *FormatDecimalBackwards(int64_t v, char *end);
// The value left-padded with "0" to 12 characters, in a per-thread ring of 8.
StrPtr PaddedDecimal12(int64_t v);

int64_t ParseInt64(const char *text);
bool ParseInt64Whole(const char *text, int64_t *out);
bool ParseInt64Checked(const char *text, int64_t *out);
bool IsNumericText(const StrPtr &text, bool allow_fraction);

inline unsigned char FoldChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}
int CompareFolded(const char *a, const char *b);
int CompareFoldedN(const char *a, const char *b, uint32_t n);
int CompareByCaseMode(const char *a, const char *b);
int CompareCharByCaseMode(unsigned char a, unsigned char b);
bool CharsEqualByCaseMode(unsigned char a, unsigned char b);
int CompareNatural(const char *a, const char *b);

#endif  // QF_FOUNDATION_STRBUF_H_
