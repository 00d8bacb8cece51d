/*
 * Parse resets every setting, then scans the text one character at a time: each recognised letter
 * overwrites its setting, and each digit is folded into a saturating decimal count, which becomes
 * the context only when at least one digit appears.
 */
#include "librarian/diffoptions.h"

#include <cstdint>

void DiffOptions::Parse(const char *text) {
  output = 0;
  mode = 0;
  style = 0;
  context = text ? -1 : 0;
  if (!text) return;
  bool digits = false;
  int64_t count = 0;
  for (const char *p = text; *p; ++p) {
    switch (*p) {
      case 'c':
      case 'C':
        output = 1;
        break;
      case 'u':
      case 'U':
        output = 2;
        break;
      case 'n':
        output = 3;
        break;
      case 'h':
      case 'H':
        output = 4;
        mode = 1;
        break;
      case 'v':
        output = 4;
        mode = 5;
        break;
      case 's':
        output = 5;
        break;
      case 'l':
        mode = 2;
        break;
      case 'b':
        mode = 3;
        break;
      case 'w':
        mode = 4;
        break;
      case 't':
      case 'T':
        style = 2;
        break;
      case 'g':
      case 'G':
        // g and x combine into 4 in either order: "xg" gives 3 then 4, "gx" gives 1 then 4, while
        // "gg" stays 1.
        style = style == 3 ? 4 : 1;
        break;
      case 'x':
      case 'X':
        style = style == 1 ? 4 : 3;
        break;
      default:
        if (*p >= '0' && *p <= '9') {
          digits = true;
          // Digits accumulate across letters, so "c3u5" gives a context of 35; the clamp keeps the
          // count within a 32-bit value however many digits follow.
          count = count * 10 + (*p - '0');
          if (count > INT32_MAX) count = INT32_MAX;
        }
        break;
    }
  }
  if (digits) context = static_cast<int32_t>(count);
}
