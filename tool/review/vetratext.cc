/*
 * Reads and writes the numbers, hexadecimal text and JSON of code-review records. The number
 * readers scan the text by hand, without the C library, and never throw. One reader follows
 * std::stoi, another the C library's unsigned reading held to 32 bits. safeStoi and
 * parseRecordJson report a failure through the process-wide error reporter, echoed to standard
 * error, and then return a fallback value. parseRecordJson measures nesting before it parses, so
 * deep input never reaches the recursive parser.
 */
#include "tool/review/vetratext.h"

#include <cctype>
#include <cstdio>

#include "foundation/errorreporter.h"

namespace {

// Gives the value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Limits HexDigit to the base: 'a' gives -1 in base 10 and 10 in base 16.
int DigitIn(char c, int base) {
  const int d = HexDigit(c);
  return d >= 0 && d < base ? d : -1;
}

// The C library's unsigned long reading, with unsigned long taken as 32
// bits: what the code-review product's numbers were written for.
uint32_t ReadUnsigned32(const StrPtr &text, int base) {
  const char *p = text.Text();
  const char *end = text.End();
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // "0x" is skipped only when a hexadecimal digit follows it, so "0x" alone reads the 0, stops at
  // the x and gives 0.
  if (base == 16 && end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      DigitIn(p[2], 16) >= 0) {
    p += 2;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; p < end; ++p) {
    const int d = DigitIn(*p, base);
    if (d < 0) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Clamping keeps the 64-bit multiply from overflowing on long digit strings, while the loop
    // still consumes the remaining digits.
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const uint32_t v = static_cast<uint32_t>(value);
  // Negation wraps modulo 2^32: "-1" gives 4294967295.
  return negative ? 0u - v : v;
}

void WriteEchoed(const StrPtr &text) {
  ProcessErrorReporter().WriteText(text, true);
}

// What std::stoi reads: blanks, a sign, then decimal digits up to the first
// other character, in the range of a 32-bit number.
bool ReadsAsInt32(const StrPtr &text, int32_t *out) {
  const char *p = text.Text();
  const char *end = text.End();
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  bool digits = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    value = value * 10 + (*p - '0');
    // The bound INT32_MAX + 1 lets "-2147483648" through; "2147483648" is then refused by the
    // check after the sign is applied.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (!digits || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

bool recordJsonTooDeep(const StrPtr &value) {
  int depth = 0;
  bool in_string = false;
  for (const char *p = value.Text(); p < value.End(); ++p) {
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (*p == '\\') {
        ++p;
      } else if (*p == '"') {
        in_string = false;
      }
    } else if (*p == '"') {
      in_string = true;
    } else if (*p == '[' || *p == '{') {
      if (++depth > kMaxRecordJsonDepth) return true;
    } else if (*p == ']' || *p == '}') {
      // Unmatched closers only lower the count; whether the text is valid JSON is left to the
      // parser.
      --depth;
    }
  }
  return false;
}

int32_t safeStoi(const StrPtr &text) {
  int32_t value = 0;
  if (!ReadsAsInt32(text, &value)) {
    StrBuf line;
    line.AppendText("stoi exception: stoi ");
    line.AppendStr(text);
    WriteEchoed(line);
    return 0;
  }
  return value;
}

bool isDecimalNumber(const StrPtr &text) {
  // At most ten digits, so the int64 sum (at most 9999999999) cannot overflow before the INT32_MAX
  // check.
  if (text.Length() == 0 || text.Length() > 10) return false;
  int64_t value = 0;
  for (uint32_t i = 0; i < text.Length(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value <= INT32_MAX;
}

bool isHexNumber(const StrPtr &text) {
  if (text.Length() == 0 || text.Length() > 8) return false;
  for (uint32_t i = 0; i < text.Length(); ++i) {
    if (HexDigit(text[i]) < 0) return false;
  }
  return true;
}

bool readsAsNumber(const StrPtr &text) {
  int32_t ignored;
  return ReadsAsInt32(text, &ignored);
}

int32_t parseDecimal(const StrPtr &text) {
  return static_cast<int32_t>(ReadUnsigned32(text, 10));
}

int32_t parseInvertedHex(const StrPtr &text) {
  // "fffffffe" reads as 4294967294, and its complement gives 1.
  return static_cast<int32_t>(~ReadUnsigned32(text, 16));
}

const char *formatDecimal10(int32_t n, StrBuf *out) {
  char text[16];
  std::snprintf(text, sizeof(text), "%010d", n);
  out->AssignText(text);
  return out->Text();
}

const char *formatInvertedHex(int32_t n, StrBuf *out) {
  char text[16];
  // The inverse of parseInvertedHex: n = 1 gives "fffffffe".
  std::snprintf(text, sizeof(text), "%08x", ~static_cast<uint32_t>(n));
  out->AssignText(text);
  return out->Text();
}

const char *formatDecimal(int32_t n, StrBuf *out) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", n);
  out->AssignText(text);
  return out->Text();
}

const char *hexEncode(const StrPtr &text, bool upper, StrBuf *out) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out->Clear();
  for (uint32_t i = 0; i < text.Length(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char pair[2] = {digits[byte >> 4], digits[byte & 0xF]};
    out->AppendBytes(pair, 2);
  }
  out->NulTerminate();
  return out->Text();
}

const char *hexDecode(const StrPtr &text, uint32_t room, StrBuf *out) {
  // room counts a terminating byte, so at most room - 1 decoded bytes fit.
  if (room == 0) return nullptr;
  uint32_t pairs = 0;
  // Both digits of a pair must be present: "abc" yields one pair, and "a" yields none.
  while (2 * pairs + 1 < text.Length() && HexDigit(text[2 * pairs]) >= 0 &&
         HexDigit(text[2 * pairs + 1]) >= 0) {
    ++pairs;
  }
  if (pairs > room - 1) return nullptr;
  out->Clear();
  for (uint32_t i = 0; i < pairs; ++i) {
    out->AppendChar(static_cast<char>(HexDigit(text[2 * i]) * 16 +
                                      HexDigit(text[2 * i + 1])));
  }
  out->NulTerminate();
  return out->Text();
}

nlohmann::json parseRecordJson(const StrPtr &value, const StrPtr &kind_name,
                               const StrPtr &number_text, bool *parsed) {
  if (parsed) *parsed = false;
  if (!recordJsonTooDeep(value)) {
    try {
      // No callback, exceptions allowed and comments not ignored, so bad input lands in the catch
      // below.
      nlohmann::json record = nlohmann::json::parse(
          value.Text(), value.End(), nullptr, true, false);
      if (parsed) *parsed = true;
      return record;
    } catch (const nlohmann::json::exception &) {
    }
  }
  StrBuf report;
  report.AppendText("Bad JSON in Key: ");
  report.AppendStr(kind_name);
  report.AppendText(":");
  report.AppendStr(number_text);
  report.AppendText("\nValue: ");
  report.AppendStr(value);
  report.AppendText("\n");
  WriteEchoed(report);
  // Converts to a JSON null; *parsed stays false to tell it from a parsed null.
  return nullptr;
}
