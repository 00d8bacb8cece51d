// Character-set converters: UTF-16 to UTF-8 and back, ISO 8859-1 to UTF-8
// and back, and UTF-8 to UTF-8 with byte-order-mark handling and optional
// validation.
//
// A converter works incrementally on runs that the caller gives (so a file
// converts buffer by buffer) and also converts whole texts into a new buffer
// (ConvertAlloc, the caller frees it with delete[]) or into the converter's
// own buffer (ConvertToBuffer, valid until the next such call). Converters
// read only inside the input run they are given and write only inside the
// output run.
//
// The last error: 0 none; 1 a character that cannot be converted (the input
// position stays at it); 2 the input ended inside a character, or the output
// had no room for the next one (the input position stays at its start).
//
// Thread rules: a converter belongs to one thread at a time.
#ifndef QF_FOUNDATION_CHARSETCVT_H_
#define QF_FOUNDATION_CHARSETCVT_H_

#include <cstdint>

#include "foundation/charset.h"

// The plain converter copies bytes; the kinds below derive from it.
class CharSetCvt : public CharSetApi {
 public:
  enum { kNone = 0, kNoMapping = 1, kPartialChar = 2 };

  CharSetCvt() = default;
  CharSetCvt(const CharSetCvt &) = delete;
  CharSetCvt &operator=(const CharSetCvt &) = delete;
  ~CharSetCvt() override;

  // A new converter of the same kind and settings (the caller deletes it).
  virtual CharSetCvt *Clone();
  // A new converter for the opposite direction (the caller deletes it).
  virtual CharSetCvt *Reverse();
  // Converts from *in (up to in_end) to *out (up to out_end) as much as
  // fits, advancing both; the outcome is in LastError.
  virtual void Convert(const char **in, const char *in_end, char **out,
                       char *out_end);
  virtual int LastError() { return last_error_; }
  virtual void ResetError() { last_error_ = kNone; }
  // The whole result in a new buffer followed by two NUL bytes (the caller
  // frees it with delete[]); *out_length its length without them. Null on
  // an unconvertible character or an input that ends inside a character.
  virtual char *ConvertAlloc(const char *text, int length, int *out_length);
  // As ConvertAlloc, but the result lives in the converter's own buffer
  // until the next call.
  virtual const char *ConvertToBuffer(const char *text, int length,
                                      int *out_length);
  // As ConvertToBuffer, with "?" for each character that cannot be
  // converted.
  virtual const char *ConvertSubstituting(const char *text, int length,
                                          int *out_length);
  // Restores the start-of-stream state (byte-order-mark handling).
  virtual void StartOfStream() {}
  // Traces a mapping: "%04x -> %04x\n" to the debug output.
  virtual void TraceMapping(unsigned from, unsigned to);
  // "%04x -> %04x -> %04x\n", or "... -> unknown\n" when to is 0xFFFE.
  virtual void TraceMapping3(unsigned from, unsigned middle, unsigned to);
  // A stepper over the source text at position, bounded by end (the caller
  // deletes it).
  virtual CharStep *MakeCharStep(const char *position, const char *end);

  // The line counter starts at 1 and rises at each converted line feed; the
  // character counter counts the characters since the last line feed.
  int LineCount() const { return line_count_; }
  void SetLineCount(int line) { line_count_ = line; }
  int CharCount() const { return char_count_; }

 protected:
  void CountChar(uint32_t c) {
    if (c == '\n') {
      ++line_count_;
      char_count_ = 0;
    } else {
      ++char_count_;
    }
  }

  int last_error_ = kNone;
  int line_count_ = 1;
  int char_count_ = 0;

 private:
  // The whole-text conversions: into the converter's buffer (own_buffer) or
  // a new one, optionally substituting "?".
  char *ConvertWhole(const char *text, int length, int *out_length,
                     bool own_buffer, bool substitute);

  char *buffer_ = nullptr;
  int buffer_size_ = 0;
};

// The converters whose source (in the family's view) is UTF-8: they step
// over a bad character as UTF-8.
class CharSetCvtFromUTF8 : public CharSetCvt {
 public:
  CharStep *MakeCharStep(const char *position, const char *end) override;
};

// The shared state of the two UTF-16 kinds. Byte orders: non-zero is
// little-endian; -1 given to the constructor means little-endian.
class CharSetCvtUTF16 : public CharSetCvtFromUTF8 {
 public:
  explicit CharSetCvtUTF16(int byte_order = -1, int bom = 0)
      : initial_order_(byte_order == -1 ? 1 : byte_order),
        order_(initial_order_),
        bom_(bom) {}

  CharSetCvt *Clone() override;
  CharSetCvt *Reverse() override;
  void StartOfStream() override {
    order_ = initial_order_;
    start_ = true;
    mark_written_ = false;
  }

  int ByteOrder() const { return order_; }

 protected:
  bool start_ = false;
  int initial_order_;
  int order_;
  // Write a byte-order mark at the start of the stream.
  int bom_;
  // The mark of this stream is out, so an empty first run does not lead to
  // a second one.
  bool mark_written_ = false;
};

// UTF-16 (in the current byte order; a leading mark sets it after
// StartOfStream) to UTF-8.
class CharSetCvtUTF168 : public CharSetCvtUTF16 {
 public:
  using CharSetCvtUTF16::CharSetCvtUTF16;
  CharSetCvt *Clone() override;
  CharSetCvt *Reverse() override;
  void Convert(const char **in, const char *in_end, char **out,
               char *out_end) override;
  // The source is UTF-16: a bad unit is skipped as one 16-bit unit.
  CharStep *MakeCharStep(const char *position, const char *end) override;
};

// UTF-8 to UTF-16 in the current byte order, with a mark at the start of
// the stream when asked for.
class CharSetCvtUTF816 : public CharSetCvtUTF16 {
 public:
  using CharSetCvtUTF16::CharSetCvtUTF16;
  CharSetCvt *Clone() override;
  CharSetCvt *Reverse() override;
  void Convert(const char **in, const char *in_end, char **out,
               char *out_end) override;
};

// UTF-8 to UTF-8. Direction 1 writes a file (options bit 1: a mark first),
// -1 reads one (options bit 2: validate, stopping at invalid UTF-8). A mark
// at the start of the input is skipped either way.
class CharSetCvtUTF8UTF8 : public CharSetCvtFromUTF8 {
 public:
  enum { kWriteMark = 1, kValidate = 2 };

  CharSetCvtUTF8UTF8(int direction, int options);
  ~CharSetCvtUTF8UTF8() override;

  CharSetCvt *Clone() override;
  CharSetCvt *Reverse() override;
  void Convert(const char **in, const char *in_end, char **out,
               char *out_end) override;
  void StartOfStream() override {
    start_ = true;
    mark_written_ = false;
  }

 private:
  // Set from StartOfStream until the first input byte is seen.
  bool start_ = false;
  bool mark_written_ = false;
  int direction_;
  int options_;
  CharSetUTF8Valid *validator_ = nullptr;  // owned
};

// UTF-8 to ISO 8859-1: only U+0000 to U+00FF convert.
class CharSetCvtUTF8to8859_1 : public CharSetCvtFromUTF8 {
 public:
  CharSetCvt *Clone() override;
  CharSetCvt *Reverse() override;
  void Convert(const char **in, const char *in_end, char **out,
               char *out_end) override;
  void StartOfStream() override { start_ = true; }

 private:
  bool start_ = false;
};

// ISO 8859-1 to UTF-8; every byte converts.
class CharSetCvt8859_1toUTF8 : public CharSetCvt {
 public:
  CharSetCvt *Clone() override;
  CharSetCvt *Reverse() override;
  void Convert(const char **in, const char *in_end, char **out,
               char *out_end) override;
};

#endif  // QF_FOUNDATION_CHARSETCVT_H_
