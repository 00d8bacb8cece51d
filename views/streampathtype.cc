/*
 * Backs StreamPathType with one fixed table indexed by type value: Of is a bounds-checked array
 * lookup, ByFlag a linear scan over the flag column, and ValidateFlagChar screens characters taken
 * from a type string.
 */
#include "views/streampathtype.h"

#include "foundation/tunabletable.h"

namespace {

// Row i must hold value i because Of indexes by value; rows 9 to 14 carry flag '~', which ByFlag
// rejects before scanning, so they are never returned.
constexpr StreamPathType kRows[StreamPathType::kCount] = {
    {0, "Share", '8', "S"},
    {1, "Isolate", '7', "0"},
    {2, "Import", '5', "I"},
    {3, "Exclude", '0', "X"},
    {4, "Remapped", '?', "+"},
    {5, "Ignored", '@', "-"},
    {6, "Inclusive", '2', "N"},
    {7, "ImportPlus", '6', "J"},
    {8, "InclusivePlus", '3', "O"},
    {9, "unused", '~', "z"},
    {10, "unused", '~', "z"},
    {11, "unused", '~', "z"},
    {12, "unused", '~', "z"},
    {13, "unused", '~', "z"},
    {14, "unused", '~', "z"},
    {15, "ImportDitto", '4', "D"},
    {16, "InclusiveDitto", '1', "E"},
};

}  // namespace

const StreamPathType &StreamPathType::Of(int32_t value) {
  if (value < 0 || value >= kCount) return kRows[kPathUnused];
  return kRows[value];
}

const StreamPathType *StreamPathType::ByFlag(char c) {
  if (c == '~') return nullptr;
  for (const StreamPathType &row : kRows) {
    if (row.flag == c) return &row;
  }
  return nullptr;
}

char ValidateFlagChar(char c) {
  if ((c >= '0' && c <= '8') || c == '?' || c == '@') return c;
  TunableTable::DebugPrint("invalid flag char '%c' (0x%x)\n", c,
                           static_cast<unsigned char>(c));
  return '~';
}
