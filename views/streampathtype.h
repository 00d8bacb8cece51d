// The path types of a stream's view lines as the view generator sees them,
// with the flag character that orders them inside a type string.
//
// A type string holds one flag character per level of a stream chain, the
// root's first, separated by "!", then "/" and the view path: "8!5/lib/..."
// is shared at the root and imported one level down. The flags order the
// types from strongest to weakest:
//
//   '0' Exclude  '1' InclusiveDitto  '2' Inclusive  '3' InclusivePlus
//   '4' ImportDitto  '5' Import  '6' ImportPlus  '7' Isolate  '8' Share
//   '?' Remapped  '@' Ignored  '~' no valid type
//
// Values 0 to 5, 7 and 15 are the stored path-type column's own numbers
// (DmvTypeStreamPathType); 6, 8 and 16 (the Inclusive family) are the
// import values of a line that names an explicit depot path, and never come
// from storage. Rows 9 to 14 are unused.
#ifndef QF_VIEWS_STREAMPATHTYPE_H_
#define QF_VIEWS_STREAMPATHTYPE_H_

#include <cstdint>

enum StreamPathTypeValue : int32_t {
  kPathShare = 0,
  kPathIsolate = 1,
  kPathImport = 2,
  kPathExclude = 3,
  kPathRemapped = 4,
  kPathIgnored = 5,
  kPathInclusive = 6,
  kPathImportPlus = 7,
  kPathInclusivePlus = 8,
  kPathUnused = 9,
  kPathImportDitto = 15,
  kPathInclusiveDitto = 16,
  // The stored value of a path record whose type string had no valid flag.
  kPathUnusable = 24,
};

// One row of the fixed type table.
struct StreamPathType {
  static constexpr int kCount = 17;

  int32_t value;
  const char *name;   // "Share", "ImportPlus", ... ("unused" for 9-14)
  char flag;          // the type-string character
  const char *label;  // the short form traces print

  // The row of a path type. Any value outside 0 to 16, a negative one
  // included, is looked up as row 9 (flag '~'): a damaged stored value never
  // reaches outside the table.
  static const StreamPathType &Of(int32_t value);
  // The row whose flag is c, or null ('~' and unknown characters).
  static const StreamPathType *ByFlag(char c);
};

// c when it is a valid flag character ('0'-'8', '?', '@'); otherwise '~',
// traced as "invalid flag char" at every debug level.
char ValidateFlagChar(char c);

#endif  // QF_VIEWS_STREAMPATHTYPE_H_
