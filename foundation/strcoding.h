// Byte encodings of runs of bytes: unpadded base64 (the standard alphabet),
// hexadecimal in either case and percent escapes. The StrPtr and StrBuf
// members that belong with them (packing, hashing, checks) are declared in
// strbuf.h.
//
// The decoders never check their input (a character outside the alphabet
// decodes to some byte value) but they never read past the text they are
// given either: stored files and peers hand us these texts.
//
// Thread rules: no shared state.
#ifndef QF_FOUNDATION_STRCODING_H_
#define QF_FOUNDATION_STRCODING_H_

#include <cstdint>

#include "foundation/strbuf.h"

// Length of the base64 text of n bytes: 4 per full group of 3, plus 2 for
// one remaining byte, 3 for two. 64-bit, as the text of a 32-bit run may not
// fit in 32 bits.
uint64_t Base64EncodedLength(uint32_t n);

// Appends the base64 text of n bytes to *out (no "=" padding).
void Base64Encode(const char *bytes, uint32_t n, StrBuf *out);

// Decodes text into exactly n bytes at out (the caller sizes n from the
// text's length). Characters the text lacks read as 0; returns false when the
// text was shorter than n bytes need.
bool Base64DecodeBytes(const StrPtr &text, char *out, uint32_t n);

// Append two digits per byte.
void HexEncodeUpper(const char *bytes, uint32_t n, StrBuf *out);
void HexEncodeLower(const char *bytes, uint32_t n, StrBuf *out);

// n bytes from 2n digits of either case, high digit first; digits are not
// checked. Digits the text lacks read as 0; returns false when the text was
// shorter than 2n.
bool HexDecode(const StrPtr &text, char *out, uint32_t n);

// *out becomes text with every unsafe byte written as "%XX". A byte is safe
// when, with alnum_only, it is an ASCII letter or digit; otherwise when it is
// printable ASCII or has the top bit set. With escape_percent "%" is unsafe
// too.
void PercentEncodeUnsafe(const StrPtr &text, StrBuf *out, bool escape_percent,
                         bool alnum_only);

#endif  // QF_FOUNDATION_STRCODING_H_
