// Text templates and path texts: operations that build or take apart texts by
// their structure. The StrBuf members of this family (ExpandFormat,
// UnquoteFormat, CompressSharedTail, ExpandSharedTail) are declared in
// strbuf.h. None reports through an Error.
//
// Thread rules: none; every call works only on its arguments.
#ifndef QF_FOUNDATION_STRTEMPLATE_H_
#define QF_FOUNDATION_STRTEMPLATE_H_

#include <cstdint>

#include "foundation/strbuf.h"

class StrDict;

// Appends to *out the template (read up to its NUL) with each "%name%"
// replaced by its value in *values and "%%" by "%". A name *values does not
// hold is copied as written, between its two "%", and stored in *missing
// (with an empty value) when missing is given. A lone "%" is dropped.
void ExpandVariables(StrBuf *out, const StrPtr &templ, StrDict *values,
                     StrDict *missing);

// Splits text into at most max_count words at unquoted separator bytes. A
// double quote toggles quoting and is not copied; two in a row give one. The
// words are NUL-terminated copies in *work, which is sized once up front so
// that the pointers stored in words[] stay valid until *work changes.
// Returns the number of words.
int SplitWords(StrBuf *work, const char *text, char **words, int max_count,
               char separator);

// *out becomes text with every occurrence of pattern (left to right, no
// overlap) replaced by replacement. An empty pattern replaces nothing.
void ReplaceAll(StrBuf *out, const StrPtr &text, const StrPtr &pattern,
                const char *replacement);

// For "//name/..." appends name to *out; otherwise appends nothing.
void FirstPathComponent(const char *path, StrBuf *out);

// Shortens *acc to the directory part it shares with path; *flag (start it
// at 0) remembers that a directory boundary has been seen. An empty *acc
// takes path up to and including its last "/".
void TrimToCommonPath(StrBuf *acc, int *flag, const StrPtr &path);

#endif  // QF_FOUNDATION_STRTEMPLATE_H_
