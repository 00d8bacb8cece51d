/*
 * Implements the converters of charsetcvt.h: a byte-copying base, UTF-16 to UTF-8 and back, UTF-8
 * to UTF-8 with a mark and optional validation, and ISO 8859-1 to UTF-8 and back. Each Convert
 * moves *in and *out forward over whole characters, records a failure in last_error_, and leaves
 * *in at the start of the failing character. ConvertWhole calls Convert in a loop over one growing
 * buffer. It reads LastError to tell an unconvertible character, a truncated input and a full
 * buffer apart, and uses MakeCharStep to skip a character when substituting. Start-of-stream
 * flags, byte order and line counters stay in the converter between calls until StartOfStream
 * resets them.
 */
#include "foundation/charsetcvt.h"

#include <cstring>

#include "foundation/tunabletable.h"

namespace {

// The largest buffer a whole-text conversion grows to.
constexpr int64_t kMaxWholeBuffer = 0x7FFFFFF0;

// With more output room than this, error 2 cannot mean "no room": no
// character of these converters needs more than 4 bytes.
constexpr int64_t kAmpleRoom = 10;

// Steps one 16-bit unit of a UTF-16 text.
class CharStepUnit16 : public CharStep {
 public:
  using CharStep::CharStep;
  // A unit is two bytes whatever the byte order. Advance stops at end when fewer than two bytes
  // remain.
  const char *Next() override { return Advance(2); }
};

// The length of a UTF-8 sequence as its lead byte tells it.
int Utf8SequenceLength(unsigned char c) {
  if (c >= 0xC0 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xF8 && c <= 0xFB) return 5;
  if (c == 0xFC || c == 0xFD) return 6;
  return 1;
}

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

// --- CharSetCvt ---

CharSetCvt::~CharSetCvt() { delete[] buffer_; }

// The plain converter has no settings, so its copy and its reverse are both plain copiers.
CharSetCvt *CharSetCvt::Clone() { return new CharSetCvt; }

CharSetCvt *CharSetCvt::Reverse() { return Clone(); }

void CharSetCvt::Convert(const char **in, const char *in_end, char **out,
                         char *out_end) {
  // Copies the smaller of input left and output room, and never sets an error. A run cut short by
  // the output leaves kNone, which ConvertWhole reads as a full buffer.
  int64_t n = in_end - *in;
  if (out_end - *out < n) n = out_end - *out;
  if (n <= 0) return;
  std::memcpy(*out, *in, static_cast<size_t>(n));
  *in += n;
  *out += n;
}

char *CharSetCvt::ConvertAlloc(const char *text, int length, int *out_length) {
  return ConvertWhole(text, length, out_length, false, false);
}

const char *CharSetCvt::ConvertToBuffer(const char *text, int length,
                                        int *out_length) {
  return ConvertWhole(text, length, out_length, true, false);
}

const char *CharSetCvt::ConvertSubstituting(const char *text, int length,
                                            int *out_length) {
  return ConvertWhole(text, length, out_length, true, true);
}

// A conversion that stops for lack of room goes on from where it stopped in
// a larger buffer rather than starting over: starting over would run the
// byte-order-mark handling of the stream a second time and count its lines
// twice.
char *CharSetCvt::ConvertWhole(const char *text, int length, int *out_length,
                               bool own_buffer, bool substitute) {
  // Cleared first, so every null return leaves *out_length at 0.
  if (out_length) *out_length = 0;
  ResetError();
  // Bad arguments are reported as kNoMapping.
  if (length < 0 || (!text && length > 0)) {
    last_error_ = kNoMapping;
    return nullptr;
  }

  char *buf;
  int64_t size;  // the whole buffer, the two closing NULs included
  if (own_buffer) {
    // The own buffer is reused when it already holds length + 2 bytes. Otherwise it is replaced by
    // 2 * length + 2 bytes. buffer_ and buffer_size_ are cleared before new, so a throwing
    // allocation leaves no freed pointer in the members.
    if (buffer_size_ < int64_t{length} + 2) {
      int64_t want = 2 * int64_t{length} + 2;
      if (want > kMaxWholeBuffer) want = kMaxWholeBuffer;
      delete[] buffer_;
      buffer_ = nullptr;
      buffer_size_ = 0;
      buffer_ = new char[static_cast<size_t>(want)];
      buffer_size_ = static_cast<int>(want);
    }
    buf = buffer_;
    size = buffer_size_;
  } else {
    // The input length rounded up to even, plus two NULs. Length 5 gives 6 + 2 = 8; length 0 gives
    // 2, with no usable room, so any output makes the loop grow the buffer.
    size = ((int64_t{length} + 1) & ~int64_t{1}) + 2;
    buf = new char[static_cast<size_t>(size)];
  }

  const char *in = text;
  const char *in_end = text + length;
  char *out = buf;
  bool failed = false;
  for (;;) {
    const char *attempt_start = in;
    // The last two bytes are held back for the closing NULs.
    Convert(&in, in_end, &out, buf + size - 2);
    if (in >= in_end) break;
    int64_t room = buf + size - 2 - out;
    int err = LastError();
    // After a stop short of in_end there are four cases. kNoMapping fails or is replaced.
    // kPartialChar with ample room means the input ends mid-character. kNone without progress and
    // with ample room means a stuck converter. Anything else (kNone, or kPartialChar with little
    // room) is taken as a full buffer, and the buffer grows.
    if (err == kNoMapping) {
      if (!substitute) {
        failed = true;
        break;
      }
      // With no room for the '?', control falls through to the growth below and the same character
      // is retried.
      if (room > 0) {
        *out++ = '?';
        // The stepper of the source kind skips exactly the unconvertible character: one UTF-8
        // sequence, one 16-bit unit or one byte.
        CharStep *step = MakeCharStep(in, in_end);
        in = step->Next();
        delete step;
        ResetError();
        continue;
      }
    } else if (err == kPartialChar && room > kAmpleRoom) {
      // The input ends inside a character.
      failed = true;
      break;
    } else if (err == kNone && in == attempt_start && room > kAmpleRoom) {
      // A converter that neither moves nor complains would loop for ever.
      failed = true;
      break;
    }

    // Out of room: double the buffer and go on.
    if (size >= kMaxWholeBuffer) {
      last_error_ = kPartialChar;
      failed = true;
      break;
    }
    // Doubles the usable part: size 8 (6 usable) becomes 14, which is raised to the floor of 16.
    // The output so far is copied, so Convert continues where it stopped.
    int64_t bigger = 2 * (size - 2) + 2;
    if (bigger < 16) bigger = 16;
    if (bigger > kMaxWholeBuffer) bigger = kMaxWholeBuffer;
    char *grown = new char[static_cast<size_t>(bigger)];
    int64_t used = out - buf;
    std::memcpy(grown, buf, static_cast<size_t>(used));
    delete[] buf;
    buf = grown;
    size = bigger;
    out = buf + used;
    // With own_buffer, buf was buffer_ and has just been freed, so the members must point at the
    // new block.
    if (own_buffer) {
      buffer_ = buf;
      buffer_size_ = static_cast<int>(size);
    }
    ResetError();
  }

  if (failed) {
    // The own buffer is kept for the next call; only a block allocated here is freed.
    if (!own_buffer) delete[] buf;
    return nullptr;
  }
  // Two NUL bytes also end a UTF-16 result with a whole zero unit.
  out[0] = 0;
  out[1] = 0;
  if (out_length) *out_length = static_cast<int>(out - buf);
  return buf;
}

void CharSetCvt::TraceMapping(unsigned from, unsigned to) {
  TunableTable::DebugPrint("%04x -> %04x\n", from, to);
}

void CharSetCvt::TraceMapping3(unsigned from, unsigned middle, unsigned to) {
  if (to == 0xFFFE) {
    TunableTable::DebugPrint("%04x -> %04x -> unknown\n", from, middle);
  } else {
    TunableTable::DebugPrint("%04x -> %04x -> %04x\n", from, middle, to);
  }
}

// The base steps one byte; kinds whose source is multi-byte override this.
CharStep *CharSetCvt::MakeCharStep(const char *position, const char *end) {
  return new CharStep(position, end);
}

CharStep *CharSetCvtFromUTF8::MakeCharStep(const char *position,
                                           const char *end) {
  return new CharStepUTF8(position, end);
}

// --- UTF-16 ---

CharSetCvt *CharSetCvtUTF16::Clone() { return new CharSetCvt; }

CharSetCvt *CharSetCvtUTF16::Reverse() { return Clone(); }

// Only the creation settings are passed, so the copy starts without this converter's stream state.
CharSetCvt *CharSetCvtUTF168::Clone() {
  return new CharSetCvtUTF168(initial_order_, bom_);
}

CharSetCvt *CharSetCvtUTF168::Reverse() {
  return new CharSetCvtUTF816(initial_order_, bom_);
}

CharStep *CharSetCvtUTF168::MakeCharStep(const char *position,
                                         const char *end) {
  return new CharStepUnit16(position, end);
}

void CharSetCvtUTF168::Convert(const char **in, const char *in_end, char **out,
                               char *out_end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(in_end);
  unsigned char *o = reinterpret_cast<unsigned char *>(*out);
  unsigned char *o_end = reinterpret_cast<unsigned char *>(out_end);
  // Reads order_ at each call, so a mark that flips order_ applies to every unit after it.
  auto unit = [this](const unsigned char *at) -> uint32_t {
    return order_ ? uint32_t(at[0] | (at[1] << 8))
                  : uint32_t((at[0] << 8) | at[1]);
  };

  int err = kNone;
  while (end - p >= 2 && o < o_end) {
    const unsigned char *char_start = p;
    uint32_t c = unit(p);
    p += 2;
    // Only the first unit after StartOfStream is checked for a mark. For example, with
    // little-endian set, bytes FE FF read as FFFE: order_ turns big-endian and the mark is
    // dropped.
    if (start_) {
      start_ = false;
      if (c == 0xFEFF) continue;
      if (c == 0xFFFE) {
        order_ = order_ ? 0 : 1;
        continue;
      }
    }
    // A high surrogate needs its low partner within this run. If the run ends after it, error 2 is
    // set and the whole pair is read again later from char_start.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (end - p < 2) {
        err = kPartialChar;
        p = char_start;
        break;
      }
      uint32_t low = unit(p);
      if (low < 0xDC00 || low > 0xDFFF) {
        err = kNoMapping;
        p = char_start;
        break;
      }
      p += 2;
      // 0x35FDC00 is (0xD800 << 10) + 0xDC00 - 0x10000. For example, D83D DE00 gives 0x360F400 +
      // 0xDE00 - 0x35FDC00 = 0x1F600.
      c = (c << 10) + low - 0x35FDC00;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF)) {
      err = kNoMapping;
      p = char_start;
      break;
    }

    // The UTF-8 length by value: 0xE9 needs 2 bytes (C3 A9), and U+1F600 needs 4.
    int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // Nothing of the character is written and p goes back, so a surrogate pair is read again whole
    // on the next call.
    if (o_end - o < n) {
      err = kPartialChar;
      p = char_start;
      break;
    }
    switch (n) {
      case 1:
        *o++ = static_cast<unsigned char>(c);
        break;
      case 2:
        *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
      case 3:
        *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
      default:
        *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
    }
    CountChar(c);
  }
  // One trailing odd byte is half a unit. It gets error 2 only when no other stop explains it.
  if (err == kNone && end - p == 1 && o < o_end) err = kPartialChar;
  if (err != kNone) last_error_ = err;
  *in = reinterpret_cast<const char *>(p);
  *out = reinterpret_cast<char *>(o);
}

CharSetCvt *CharSetCvtUTF816::Clone() {
  return new CharSetCvtUTF816(initial_order_, bom_);
}

CharSetCvt *CharSetCvtUTF816::Reverse() {
  return new CharSetCvtUTF168(initial_order_, bom_);
}

void CharSetCvtUTF816::Convert(const char **in, const char *in_end, char **out,
                               char *out_end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(in_end);
  unsigned char *o = reinterpret_cast<unsigned char *>(*out);
  unsigned char *o_end = reinterpret_cast<unsigned char *>(out_end);
  // Writes one unit in the current order. The callers have already checked that two bytes fit.
  auto put = [this, &o](uint32_t u) {
    if (order_) {
      *o++ = static_cast<unsigned char>(u & 0xFF);
      *o++ = static_cast<unsigned char>(u >> 8);
    } else {
      *o++ = static_cast<unsigned char>(u >> 8);
      *o++ = static_cast<unsigned char>(u & 0xFF);
    }
  };

  int err = kNone;
  // The mark goes out once per stream. With fewer than 3 bytes of room, error 2 is set and the
  // call returns before any input is consumed; mark_written_ keeps a later call from writing it
  // twice.
  if (start_ && bom_ && !mark_written_) {
    if (o_end - o < 3) {
      last_error_ = kPartialChar;
      return;
    }
    put(0xFEFF);
    mark_written_ = true;
  }

  // The least value each length may carry: a smaller one is an overlong
  // form, another spelling of a shorter character.
  static const int32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  while (p < end) {
    int64_t room = o_end - o;
    // A full output stops without an error. A single byte left cannot hold a unit, so that case is
    // error 2.
    if (room == 0) break;
    if (room == 1) {
      err = kPartialChar;
      break;
    }
    unsigned char lead = *p;
    int count = 0;
    int32_t value = lead;
    // 80-BF gives count 0, and F8-FF gives count 4 or 5. Both are refused only after the length
    // check, so a truncated one reports error 2 first.
    if (lead >= 0x80) {
      if (lead >= 0xC0 && lead <= 0xDF) {
        count = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
      } else if (lead >= 0xF0 && lead <= 0xF7) {
        count = 3;
      } else if (lead >= 0xF8 && lead <= 0xFB) {
        count = 4;
      } else if (lead >= 0xFC) {
        count = 5;
      }
      if (end - p < 1 + count) {
        err = kPartialChar;
        break;
      }
      if (count < 1 || count > 3) {
        err = kNoMapping;
        break;
      }
      // Every byte of an invalid sequence is checked before anything is
      // written: a bad continuation byte would otherwise decode to some
      // other character, even one that needs a surrogate pair the output
      // room was never checked for.
      value = lead & (0x3F >> count);
      // value starts with the lead's payload bits and takes 6 bits per continuation. For example,
      // F0 9F 98 80 gives (0x1F << 12) | (0x18 << 6) = 0x1F600.
      bool valid = true;
      for (int i = 1; i <= count; ++i) {
        if (!IsContinuation(p[i])) valid = false;
        value = (value << 6) | (p[i] & 0x3F);
      }
      // For example, C0 80 decodes to 0, which is below kLeast[1] = 0x80 and so is refused as
      // overlong.
      if (!valid || value < kLeast[count] || value > 0x10FFFF ||
          (value >= 0xD800 && value <= 0xDFFF)) {
        err = kNoMapping;
        break;
      }
      // A value above U+FFFF becomes a surrogate pair, which needs 4 bytes of room.
      if (value > 0xFFFF && room < 4) {
        err = kPartialChar;
        break;
      }
    }
    p += 1 + count;
    // A leading U+FEFF in the input is dropped, even when this converter has just written its own
    // mark.
    if (start_ && value == 0xFEFF) {
      start_ = false;
      continue;
    }
    CountChar(static_cast<uint32_t>(value));
    start_ = false;
    if (value > 0xFFFF) {
      // For 0x1F600: (0x1F600 >> 10) + 0xD7C0 = 0xD83D, and (0x1F600 & 0x3FF) | 0xDC00 = 0xDE00.
      put(static_cast<uint32_t>((value >> 10) + 0xD7C0));
      put(static_cast<uint32_t>((value & 0x3FF) | 0xDC00));
    } else {
      put(static_cast<uint32_t>(value));
    }
  }
  if (err != kNone) last_error_ = err;
  *in = reinterpret_cast<const char *>(p);
  *out = reinterpret_cast<char *>(o);
}

// --- UTF-8 to UTF-8 ---

CharSetCvtUTF8UTF8::CharSetCvtUTF8UTF8(int direction, int options)
    : direction_(direction), options_(options) {
  // A validator is made only for reading with kValidate. Reverse negates the direction, so the
  // reverse of a validating reader validates nothing.
  if (direction_ == -1 && (options_ & kValidate)) {
    validator_ = new CharSetUTF8Valid;
  }
}

CharSetCvtUTF8UTF8::~CharSetCvtUTF8UTF8() { delete validator_; }

CharSetCvt *CharSetCvtUTF8UTF8::Clone() {
  return new CharSetCvtUTF8UTF8(direction_, options_);
}

CharSetCvt *CharSetCvtUTF8UTF8::Reverse() {
  return new CharSetCvtUTF8UTF8(-direction_, options_);
}

void CharSetCvtUTF8UTF8::Convert(const char **in, const char *in_end,
                                 char **out, char *out_end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(in_end);
  char *o = *out;

  if (start_) {
    // EF is where a mark would begin, and fewer than three bytes cannot settle it, so error 2 is
    // set and nothing is consumed. EF not followed by BB BF is kept as data.
    if (p < end && *p == 0xEF) {
      if (end - p < 3) {
        last_error_ = kPartialChar;
        return;
      }
      if (p[1] == 0xBB && p[2] == 0xBF) p += 3;
      *in = reinterpret_cast<const char *>(p);
    }
    if (direction_ == 1 && (options_ & kWriteMark) && !mark_written_) {
      if (out_end - o < 3) {
        last_error_ = kPartialChar;
        return;
      }
      std::memcpy(o, "\xEF\xBB\xBF", 3);
      o += 3;
      *out = o;
      mark_written_ = true;
    }
    // A mark at the start of the input can still come while no input byte
    // has been seen.
    if (p < end) start_ = false;
  }

  // Copies as much as both runs allow.
  int64_t n = end - p;
  if (out_end - o < n) n = out_end - o;
  if (n <= 0) return;
  if (validator_) {
    const char *at = nullptr;
    int r = validator_->Check(reinterpret_cast<const char *>(p),
                              static_cast<int>(n), &at);
    // On failure, only the bytes before the failing sequence are copied, and the validator is
    // reset. Because a run ending inside a sequence also fails as incomplete, no sequence is
    // carried between calls. A sequence cut by the output room reports error 2 with at most three
    // bytes of room left, which ConvertWhole treats as a full buffer.
    if (r != CharSetValid::kValid) {
      last_error_ = r == CharSetValid::kInvalid ? kNoMapping : kPartialChar;
      n = reinterpret_cast<const unsigned char *>(at) - p;
      validator_->Reset();
    }
    // Line feeds are counted only on this validating path. CountChar is not called, so char_count_
    // is only reset here.
    for (int64_t i = 0; i < n; ++i) {
      if (p[i] == '\n') {
        ++line_count_;
        char_count_ = 0;
      }
    }
  }
  std::memcpy(o, p, static_cast<size_t>(n));
  *in = reinterpret_cast<const char *>(p + n);
  *out = o + n;
}

// --- ISO 8859-1 ---

CharSetCvt *CharSetCvtUTF8to8859_1::Clone() {
  return new CharSetCvtUTF8to8859_1;
}

CharSetCvt *CharSetCvtUTF8to8859_1::Reverse() {
  return new CharSetCvt8859_1toUTF8;
}

void CharSetCvtUTF8to8859_1::Convert(const char **in, const char *in_end,
                                     char **out, char *out_end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(in_end);
  char *o = *out;
  int err = kNone;
  while (p < end && o < out_end) {
    unsigned char c = *p;
    int len = 1;
    unsigned value = c;
    if (c >= 0x80) {
      // The truncation check comes before the mapping check, so a cut-off character gives error 2,
      // not error 1.
      len = Utf8SequenceLength(c);
      if (end - p < len) {
        err = kPartialChar;
        break;
      }
      // U+0080 to U+00FF are C2 or C3 and one continuation byte; a lead
      // followed by anything else is not a character at all.
      if (len == 2 && (c == 0xC2 || c == 0xC3) && IsContinuation(p[1])) {
        // C2 xx gives xx, and C3 xx gives xx + 0x40. For example, C3 A9 gives 0xE9.
        value = c == 0xC2 ? p[1] : p[1] + 0x40u;
      } else if (start_ && len == 3 && p[1] == 0xBB && p[2] == 0xBF &&
                 c == 0xEF) {
        start_ = false;
        p += 3;
        continue;
      } else {
        // Any other character, including a mark after the start, is error 1, and p is left at its
        // lead byte.
        err = kNoMapping;
        break;
      }
    }
    *o++ = static_cast<char>(value);
    CountChar(value);
    start_ = false;
    p += len;
  }
  if (err != kNone) last_error_ = err;
  *in = reinterpret_cast<const char *>(p);
  *out = o;
}

CharSetCvt *CharSetCvt8859_1toUTF8::Clone() {
  return new CharSetCvt8859_1toUTF8;
}

CharSetCvt *CharSetCvt8859_1toUTF8::Reverse() {
  return new CharSetCvtUTF8to8859_1;
}

void CharSetCvt8859_1toUTF8::Convert(const char **in, const char *in_end,
                                     char **out, char *out_end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(in_end);
  unsigned char *o = reinterpret_cast<unsigned char *>(*out);
  unsigned char *o_end = reinterpret_cast<unsigned char *>(out_end);
  while (p < end && o < o_end) {
    unsigned char c = *p;
    // Bytes 80-BF become C2 followed by the byte; bytes C0-FF become C3 followed by the byte minus
    // 0x40. For example, 0xE9 gives C3 A9. With one byte of room, a two-byte character stops with
    // error 2 and is not consumed.
    if (c < 0x80) {
      *o++ = c;
    } else {
      if (o_end - o < 2) {
        last_error_ = kPartialChar;
        break;
      }
      *o++ = c < 0xC0 ? 0xC2 : 0xC3;
      *o++ = static_cast<unsigned char>(c < 0xC0 ? c : c - 0x40);
    }
    // The byte value is the code point, so it is counted as such.
    CountChar(c);
    ++p;
  }
  *in = reinterpret_cast<const char *>(p);
  *out = reinterpret_cast<char *>(o);
}
