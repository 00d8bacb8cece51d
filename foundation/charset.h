// Character sets: the numbers that name them, the current set of a thread,
// the steppers that walk a multi-byte text one character at a time, and the
// incremental UTF-8 validator.
//
// Texts are bytes in a character set identified by a small number (0 to 37).
// Paths walk their text with a stepper so that a trail byte equal to '\' or
// '/' is never taken for a separator; the converters of charsetcvt.h use the
// steppers and the validator.
//
// Thread rules: steppers and validators belong to one thread at a time. The
// current character set is per thread with a process default; the default is
// written only while the process is being configured.
#ifndef QF_FOUNDATION_CHARSET_H_
#define QF_FOUNDATION_CHARSET_H_

#include <cstdint>

// The numbered sets. The names are those of CharSetApi::Name.
enum CharSetNumber : int {
  kCharSetNone = 0,
  kCharSetUtf8 = 1,
  kCharSetIso8859_1 = 2,
  kCharSetUtf16NoBom = 3,
  kCharSetShiftJis = 4,
  kCharSetEucJp = 5,
  kCharSetWinAnsi = 6,
  kCharSetWinOem = 7,
  kCharSetMacOsRoman = 8,
  kCharSetIso8859_15 = 9,
  kCharSetIso8859_5 = 10,
  kCharSetKoi8R = 11,
  kCharSetCp1251 = 12,
  kCharSetUtf16Le = 13,
  kCharSetUtf16Be = 14,
  kCharSetUtf16LeBom = 15,
  kCharSetUtf16BeBom = 16,
  kCharSetUtf16 = 17,
  kCharSetUtf8Bom = 18,
  kCharSetUtf32NoBom = 19,
  kCharSetUtf32Le = 20,
  kCharSetUtf32Be = 21,
  kCharSetUtf32LeBom = 22,
  kCharSetUtf32BeBom = 23,
  kCharSetUtf32 = 24,
  kCharSetUtf8Unchecked = 25,
  kCharSetUtf8UncheckedBom = 26,
  kCharSetCp949 = 27,
  kCharSetCp936 = 28,
  kCharSetCp950 = 29,
  kCharSetCp850 = 30,
  kCharSetCp858 = 31,
  kCharSetCp1253 = 32,
  kCharSetCp737 = 33,
  kCharSetIso8859_7 = 34,
  kCharSetCp1250 = 35,
  kCharSetCp852 = 36,
  kCharSetIso8859_2 = 37,
  kCharSetCount = 38,
};

// The root of the converter family (charsetcvt.h); it also owns the table
// of set names.
class CharSetApi {
 public:
  virtual ~CharSetApi() = default;

  // The name of a set ("utf8", "shiftjis", ...), or null for a number
  // outside 0 to 37.
  static const char *Name(int set);
  // The number of a name (exact, case-sensitive match), or -1.
  static int Lookup(const char *name);
};

// The calling thread's set when it has one, else the process default (0
// unless a configuration step changed it).
int CurrentCharSet();
// Gives the calling thread a set of its own, or (ClearThreadCharSet) drops
// it so that the process default applies again.
void SetThreadCharSet(int set);
void ClearThreadCharSet();
// The process default; set only while the process is being configured.
void SetDefaultCharSet(int set);

// True for the Unicode sets 1, 3 and 13 to 26, whose file names go to the
// system as UTF-16.
bool IsUnicodeCharSet(int set);

// One (key, value) row of a table sorted by key for TableLookup16.
struct TablePair16 {
  uint16_t key;
  uint16_t value;
};

// Binary search of count rows sorted by key; the value of key, or dflt.
int TableLookup16(int key, const TablePair16 *table, int count, int dflt);

// Walks a text one character at a time. This plain kind steps one byte; the
// multi-byte kinds below read the lead byte (and for the East Asian sets the
// following bytes only while they are not NUL).
//
// Without an end (the texts of StrBuf, which end in NUL) a UTF-8 step may
// pass the end of a text that ends inside a sequence, so every walk is
// bounded by the text's length. With an end, no byte at or past it is read
// (it counts as NUL) and a step never passes it.
class CharStep {
 public:
  explicit CharStep(const char *text, const char *end = nullptr)
      : p_(text), end_(end) {}
  virtual ~CharStep() = default;

  // Advances over one character; returns the new position.
  virtual const char *Next();

  // The current position.
  const char *Ptr() const { return p_; }

  // A new stepper at the start of text for the set: UTF-8 for 1, Shift-JIS
  // for 4, EUC-JP for 5, CP949 for 27, one byte for every other number. The
  // caller deletes it.
  static CharStep *New(const char *text, int set, const char *end = nullptr);

 protected:
  // The byte at p + i, or 0 at or past the end.
  unsigned char ByteAt(int i) const {
    if (end_ && p_ + i >= end_) return 0;
    return static_cast<unsigned char>(p_[i]);
  }
  // Moves n bytes on, stopping at the end when there is one.
  const char *Advance(int n);

  const char *p_;
  const char *end_;
};

// Lead byte C0-DF: 2 bytes, E0-EF: 3, F0-F7: 4, F8-FB: 5, FC-FD: 6, else 1.
class CharStepUTF8 : public CharStep {
 public:
  using CharStep::CharStep;
  const char *Next() override;
};

// Lead byte 81-9F or E0-EF: 2 bytes unless the second is NUL; else 1.
class CharStepShiftJis : public CharStep {
 public:
  using CharStep::CharStep;
  const char *Next() override;
};

// 8E or A1-FE: 2 bytes; 8F: 3; each further byte only when the one reached
// is not NUL; else 1.
class CharStepEUCJP : public CharStep {
 public:
  using CharStep::CharStep;
  const char *Next() override;
};

// Lead byte 81-FD except C9: 2 bytes unless the second is NUL; else 1.
class CharStepCP949 : public CharStep {
 public:
  using CharStep::CharStep;
  const char *Next() override;
};

// An incremental validator: a text may be checked in pieces, a sequence
// split between two calls being completed by the second.
class CharSetValid {
 public:
  // Results of Check.
  enum { kInvalid = 0, kValid = 1, kIncomplete = 3 };

  virtual ~CharSetValid() = default;
  // Forgets a sequence in progress.
  virtual void Reset() = 0;
  // Checks length bytes of data (only those are read). kValid: every byte
  // valid and every sequence complete, *position the end. kInvalid: an
  // invalid byte, *position the start of the sequence holding it.
  // kIncomplete: valid so far but the last sequence unfinished, *position
  // its start. A sequence that began in an earlier call starts, for
  // *position, at data. position may be null.
  virtual int Check(const char *data, int length, const char **position) = 0;
};

// Accepts exactly the well-formed UTF-8 of the Unicode standard: no
// overlong forms, no surrogates, nothing past U+10FFFF.
class CharSetUTF8Valid : public CharSetValid {
 public:
  CharSetUTF8Valid() = default;
  void Reset() override {
    expected_ = 0;
    pending_ = 0;
  }
  int Check(const char *data, int length, const char **position) override;

 private:
  // Continuation bytes still expected.
  int32_t expected_ = 0;
  // The lead byte whose narrowed range the next continuation must meet
  // (E0, ED, F0 or F4), else 0.
  int32_t pending_ = 0;
};

#endif  // QF_FOUNDATION_CHARSET_H_
