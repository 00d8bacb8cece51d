// Lower-case folding of UTF-8 texts, so that paths in a Unicode character set
// compare without regard to case.
//
// Folding is per code point and never changes a text's meaning beyond case:
//   - ASCII A to Z become a to z; every other byte below 0x80 is kept;
//   - a code point of the Basic Multilingual Plane with a simple case folding
//     (statuses C and S of Unicode 5.2's case-folding list; 975 pairs beside
//     ASCII) becomes its folded partner, such as U+00C4 to U+00E4 or U+212A
//     (Kelvin sign) to "k";
//   - the Deseret capitals U+10400 to U+10427 become U+10428 to U+1044F;
//   - every other code point is kept as it stands.
// Folded code points are written in their shortest UTF-8 form.
//
// A sequence is decoded only when it is well formed: a lead byte 0xC2 to
// 0xF7 followed, inside the text, by one to three continuation bytes (0x80 to
// 0xBF) in the shortest form for its code point. Surrogates and four-byte
// code points past U+10FFFF are decoded and kept unchanged. Anything else (a
// stray continuation byte, a lead of five or six bytes, a truncated or
// overlong sequence, a continuation byte missing) is a bad sequence; callers
// then fold the text by its ASCII letters instead.
//
// Thread rules: no shared state; the tables are constant.
#ifndef QF_FOUNDATION_UTF8FOLD_H_
#define QF_FOUNDATION_UTF8FOLD_H_

#include "foundation/strbuf.h"

// Appends the folded text to *out (which may hold text's own bytes). Returns 0
// when the whole text was folded, 1 at a bad sequence; *out then holds what
// was folded before it.
int FoldUtf8ToLower(const StrPtr &text, StrBuf *out);

#endif  // QF_FOUNDATION_UTF8FOLD_H_
