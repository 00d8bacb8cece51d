// Extended attributes: named byte values that the file system keeps beside
// a file's contents. The native layer reads a file's whole attribute list
// into a dictionary and writes a dictionary as one attribute list, through
// the stand-in of platform/xattr.h (Linux "user." attributes here); the four
// FileIO operations of filesys.h are built on these two calls.
//
// Names are at most 255 bytes, non-empty and free of NUL bytes; values are
// at most 65535 bytes. A dictionary holding anything longer is refused
// before the file is touched (ERANGE for a name, E2BIG for a value, EINVAL
// for an empty name or one with a NUL). An entry with an empty value
// removes the attribute; reading lists only attributes with a value.
//
// Results: 0, or the system error code (errno value) of the failure; -1
// when the path cannot be put in the wide form its flags ask for.
//
// Thread rules: no shared state.
#ifndef QF_FOUNDATION_XATTRS_H_
#define QF_FOUNDATION_XATTRS_H_

#include <cstdint>

#include "foundation/strbuf.h"

class StrDict;

// Stores every attribute of the file at path with a non-empty value into
// attrs (StrDict::Store, in the order the system lists them). A file
// without attributes adds nothing and succeeds.
int NtGetExtendedAttributes(const StrPtr &path, StrDict *attrs,
                            uint32_t path_flags);
// Writes every variable of attrs, in the dictionary's order, as one list.
// An empty dictionary succeeds without opening anything.
int NtSetExtendedAttributes(const StrPtr &path, StrDict *attrs,
                            uint32_t path_flags);

#endif  // QF_FOUNDATION_XATTRS_H_
