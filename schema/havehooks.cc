#include "schema/havehooks.h"

#include "db/dbrecordio.h"
#include "foundation/strbuf.h"
#include "schema/layouts.h"

namespace {

// HAcfile and HAdfile lead the have layout, in that order.
constexpr int kClientFile = 0;
constexpr int kDepotFile = 1;

// The prefix of a whole depot path, which the coded form replaces.
constexpr char kDepotPrefix[] = "//";

StrBuf *TextAt(char *row, int column) {
  const DbAttr &a = DbHaveRpRecordIo.Attr(column);
  return a.type->GetText(row + a.offset);
}

}  // namespace

void HavePackHook(char *row) {
  TextAt(row, kDepotFile)
      ->CompressSharedTail(*TextAt(row, kClientFile), kDepotPrefix);
}

void HaveUnpackHook(char *row) {
  TextAt(row, kDepotFile)
      ->ExpandSharedTail(*TextAt(row, kClientFile), kDepotPrefix);
}
