// The number held in an integer column of an unpacked row, read and written
// by the column's width without a call through its type: the renumbering of
// every merged row and the layout converters read columns this way.
//
// Widths: 1 (unsigned byte), 4 (signed 32 bits); any other width is taken
// as 8 (signed 64 bits). Values are copied byte for byte, so a row needs no
// alignment.
#ifndef QF_DB_ROWNUMBER_H_
#define QF_DB_ROWNUMBER_H_

#include <cstdint>
#include <cstring>

inline int64_t RowNumberAt(const char *value, int width) {
  switch (width) {
    case 1:
      return static_cast<unsigned char>(*value);
    case 4: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
  }
}

// Narrower widths keep the low bytes of v.
inline void SetRowNumberAt(char *value, int width, int64_t v) {
  switch (width) {
    case 1:
      *value = static_cast<char>(v);
      return;
    case 4: {
      const int32_t w = static_cast<int32_t>(v);
      std::memcpy(value, &w, sizeof w);
      return;
    }
    default:
      std::memcpy(value, &v, sizeof v);
  }
}

#endif  // QF_DB_ROWNUMBER_H_
