/*
 * Implements the value conversions shared by older-row converters and RowColumn's lookup of a
 * named column's offset and width in a layout.
 */
#include "schema/recordconvert.h"

#include <cstring>

#include "db/dbrecordio.h"
#include "db/dmvutil.h"
#include "db/msgdb.h"

int32_t FileTypeFromOld(int32_t t) {
  const uint32_t u = static_cast<uint32_t>(t);
  // For 0x1234: 0x1234 << 8 | 0x1234 is 0x123634, and the mask gives 0x00120034.
  return static_cast<int32_t>(((u << 8) | u) & 0xFFFF00FFu);
}

int32_t FileTypeToOld(int32_t t) {
  uint32_t u = static_cast<uint32_t>(t);
  if ((u & 0x010D0000u) == 0x01080000u) u = (u & 0x00720000u) | 0x00080000u;
  // Bits 16 to 23 return to 8 to 15: 0x00120034 gives 0x1234.
  return static_cast<int32_t>(((u >> 8) & 0xFF00u) | (u & 0xFFu));
}

int32_t AdjustOldFileType(int32_t t) {
  // For 0x31: 0x31 & 0x2F is 0x21, so the result is 0x10 | 4, which is 0x14.
  if ((t & 0x2F) == 0x21) t = (t & ~0x21) | 4;
  return t;
}

int32_t GroupTypeFromOld(int32_t g) {
  if (g == 0) return 1;
  if (g == 1) return 2;
  return 5;
}

int32_t GroupTypeToOld(int32_t g) {
  if (g & 2) return 1;
  // An owner, 5, has bit 1 clear and gives (5 >> 1) & 2, which is 2; a user, 1, gives 0.
  return ((g & 0xFF) >> 1) & 2;
}

int32_t LazyCopyFlag(const StrPtr &dfile, int64_t rev, const StrPtr &afile,
                     const StrPtr &arev) {
  if (CompareByCaseMode(dfile.Text(), afile.Text()) != 0) return 1;
  // "1." and a 64-bit number fit without a heap buffer.
  char digits[32];
  const char *number = FormatDecimalBackwards(rev, digits + sizeof digits);
  // Only the digits are copied, so the zero-filled rest of expected ends the string; at most 32
  // digits keep it within 40 bytes. For rev 3 it is "1.3".
  char expected[40] = "1.";
  std::memcpy(expected + 2, number,
              static_cast<size_t>(digits + sizeof digits - number));
  return CompareByCaseMode(expected, arev.Text()) != 0 ? 1 : 0;
}

RowColumn::RowColumn(const DbRecordIo &layout, const char *name) {
  const int i = layout.IndexOf(name);
  if (i < 0) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDb::kBadTypeAttr).AddArgText(name);
    DbFailAndExit(e);
  }
  offset_ = layout.Attr(i).offset;
  width_ = layout.Attr(i).type->Width();
}
