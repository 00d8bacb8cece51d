// Number, hexadecimal and JSON readers and writers that the code-review
// merger's key, index-entry and attachment rules share. The readers mirror
// how the code-review product writes its numbers: decimal, "%010d", and the
// bitwise complement of a 32-bit number in eight hexadecimal digits (so a
// higher number sorts first).
//
// Thread rules: the program's one thread (the failure lines go through the
// process-wide error reporter).
#ifndef QF_TOOL_REVIEW_VETRATEXT_H_
#define QF_TOOL_REVIEW_VETRATEXT_H_

#include <cstdint>

#include <nlohmann/json.hpp>

#include "foundation/strbuf.h"

// Leading blanks, an optional sign and the digits up to the first other
// character. No digits, or a value outside 32 bits, writes
// "stoi exception: stoi " and the text to the reporter's target and to
// standard error, and gives 0.
int32_t safeStoi(const StrPtr &text);

// The C library's unsigned reading in base 10 (base 16), kept to 32 bits:
// a value past 4294967295 saturates there; a leading minus negates modulo
// 2^32. parseInvertedHex gives the bitwise complement of its reading.
int32_t parseDecimal(const StrPtr &text);
int32_t parseInvertedHex(const StrPtr &text);

// Whether text is wholly a record number as the code-review product writes
// it: decimal digits within 32 bits; one to eight hexadecimal digits.
// Anything else (empty, a sign, a letter, more digits) holds no number, and
// a rewrite must keep such a text rather than read it as 0.
bool isDecimalNumber(const StrPtr &text);
bool isHexNumber(const StrPtr &text);
// Whether safeStoi reads a number from text without its failure line.
bool readsAsNumber(const StrPtr &text);

// Each sets *out to its form of n and returns out's text: "%010d", "%08x"
// of the complement of n, "%d".
const char *formatDecimal10(int32_t n, StrBuf *out);
const char *formatInvertedHex(int32_t n, StrBuf *out);
const char *formatDecimal(int32_t n, StrBuf *out);

// Two hexadecimal digits per byte of text, upper case when asked.
const char *hexEncode(const StrPtr &text, bool upper, StrBuf *out);

// The bytes that the pairs of hexadecimal digits (either case) spell; a
// character that is not a digit, or a last lone digit, ends the reading.
// Null when room is 0 or when more than room - 1 bytes would come out;
// otherwise out's text.
const char *hexDecode(const StrPtr &text, uint32_t room, StrBuf *out);

// The value parsed as JSON (comments refused). A value that does not
// parse, or that nests deeper than kMaxRecordJsonDepth, writes
// "Bad JSON in Key: <kind>:<number>\nValue: <value>\n" to the reporter's
// target and to standard error and gives a JSON null; *parsed (when
// given) tells the two nulls apart.
constexpr int kMaxRecordJsonDepth = 256;
// Whether value nests arrays and objects deeper than kMaxRecordJsonDepth
// (texts inside strings do not count): the JSON writer recurses once per
// level, so such a value is refused as not JSON.
bool recordJsonTooDeep(const StrPtr &value);
nlohmann::json parseRecordJson(const StrPtr &value, const StrPtr &kind_name,
                               const StrPtr &number_text,
                               bool *parsed = nullptr);

#endif  // QF_TOOL_REVIEW_VETRATEXT_H_
