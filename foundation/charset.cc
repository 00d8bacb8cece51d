/*
 * Maps set numbers to names and back, keeps a current set for each thread over a process default,
 * walks multi-byte texts with steppers chosen by set number, and validates UTF-8 in pieces.
 * CharStep::New picks the stepper kind. Each Next reads bytes through ByteAt and moves with
 * Advance, which stops at the end. The UTF-8 validator keeps expected_ and pending_ between Check
 * calls, so a sequence split across two pieces is finished by the next call.
 */
#include "foundation/charset.h"

#include <cstring>

namespace {

// Indexed by set number: entry i is the name of number i, so the order must follow CharSetNumber
// exactly, 38 entries for 0 to 37.
const char *const kCharSetNames[kCharSetCount] = {
    "none",        "utf8",          "iso8859-1",
    "utf16-nobom", "shiftjis",      "eucjp",
    "winansi",     "winoem",        "macosroman",
    "iso8859-15",  "iso8859-5",     "koi8-r",
    "cp1251",      "utf16le",       "utf16be",
    "utf16le-bom", "utf16be-bom",   "utf16",
    "utf8-bom",    "utf32-nobom",   "utf32le",
    "utf32be",     "utf32le-bom",   "utf32be-bom",
    "utf32",       "utf8unchecked", "utf8unchecked-bom",
    "cp949",       "cp936",         "cp950",
    "cp850",       "cp858",         "cp1253",
    "cp737",       "iso8859-7",     "cp1250",
    "cp852",       "iso8859-2",
};

// The process default; 0 unless configuration changes it.
int g_default_char_set = kCharSetNone;

// The flag set tells a thread that chose set 0 apart from a thread that chose nothing.
struct ThreadCharSet {
  bool set = false;
  int number = kCharSetNone;
};
thread_local ThreadCharSet t_char_set;

}  // namespace

const char *CharSetApi::Name(int set) {
  if (set < 0 || set >= kCharSetCount) return nullptr;
  return kCharSetNames[set];
}

// A linear scan with strcmp. A null name returns -1 before any comparison is made.
int CharSetApi::Lookup(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kCharSetCount; ++i) {
    if (std::strcmp(kCharSetNames[i], name) == 0) return i;
  }
  return -1;
}

int CurrentCharSet() {
  // A thread that called SetThreadCharSet(0) gets 0 even when the process default is another set.
  return t_char_set.set ? t_char_set.number : g_default_char_set;
}

void SetThreadCharSet(int set) {
  t_char_set.set = true;
  t_char_set.number = set;
}

void ClearThreadCharSet() {
  t_char_set.set = false;
  t_char_set.number = kCharSetNone;
}

void SetDefaultCharSet(int set) { g_default_char_set = set; }

bool IsUnicodeCharSet(int set) {
  // The range test relies on the enum order: every number from 13 (UTF-16LE) to 26 (unchecked
  // UTF-8 with mark) is a Unicode set.
  return set == kCharSetUtf8 || set == kCharSetUtf16NoBom ||
         (set >= kCharSetUtf16Le && set <= kCharSetUtf8UncheckedBom);
}

int TableLookup16(int key, const TablePair16 *table, int count, int dflt) {
  // The table must be sorted ascending by key. A key outside 0 to 0xFFFF can never equal a
  // uint16_t key, so it returns dflt at once. With duplicate keys, any one of them may be found.
  if (!table || count <= 0 || key < 0 || key > 0xFFFF) return dflt;
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    // Written as lo + (hi - lo) / 2 so the sum lo + hi is never formed.
    int mid = lo + (hi - lo) / 2;
    int k = table[mid].key;
    if (k == key) return table[mid].value;
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return dflt;
}

// --- Steppers ---

CharStep *CharStep::New(const char *text, int set, const char *end) {
  switch (set) {
    case kCharSetUtf8:
      return new CharStepUTF8(text, end);
    case kCharSetShiftJis:
      return new CharStepShiftJis(text, end);
    case kCharSetEucJp:
      return new CharStepEUCJP(text, end);
    case kCharSetCp949:
      return new CharStepCP949(text, end);
    default:
      return new CharStep(text, end);
  }
}

const char *CharStep::Advance(int n) {
  // When fewer than n bytes are left, the step lands exactly on the end. For example, p_ at end -
  // 1 with n = 3 gives end.
  if (end_ && end_ - p_ < n) {
    // Already at or past the end: a step never moves backwards.
    if (p_ < end_) p_ = end_;
  } else {
    p_ += n;
  }
  return p_;
}

const char *CharStep::Next() { return Advance(1); }

const char *CharStepUTF8::Next() {
  unsigned char c = ByteAt(0);
  int n = 1;
  // Lead bytes 80-BF, FE and FF fall through to a one-byte step, so every call moves at least one
  // byte while before the end.
  if (c >= 0xC0 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF7) {
    n = 4;
  } else if (c >= 0xF8 && c <= 0xFB) {
    n = 5;
  } else if (c == 0xFC || c == 0xFD) {
    n = 6;
  }
  return Advance(n);
}

const char *CharStepShiftJis::Next() {
  unsigned char c = ByteAt(0);
  if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) {
    // A NUL second byte is the terminator, or the end, where ByteAt gives 0. The step stops before
    // it instead of swallowing it.
    return Advance(ByteAt(1) ? 2 : 1);
  }
  return Advance(1);
}

const char *CharStepEUCJP::Next() {
  unsigned char c = ByteAt(0);
  int n = 1;
  if (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) {
    if (ByteAt(1)) n = 2;
  } else if (c == 0x8F) {
    // For example, 8F A1 followed by NUL steps 2 bytes, not 3.
    if (ByteAt(1)) n = ByteAt(2) ? 3 : 2;
  }
  return Advance(n);
}

const char *CharStepCP949::Next() {
  unsigned char c = ByteAt(0);
  if (c >= 0x81 && c <= 0xFD && c != 0xC9) {
    return Advance(ByteAt(1) ? 2 : 1);
  }
  return Advance(1);
}

// --- UTF-8 validation ---

int CharSetUTF8Valid::Check(const char *data, int length,
                            const char **position) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
  const unsigned char *end = p + (length > 0 ? length : 0);
  // Where the sequence in progress began; a carried one began before data.
  const unsigned char *seq_start = p;
  int result = kValid;

  while (p < end) {
    unsigned char c = *p;
    // A continuation must lie in 80-BF, narrowed after E0, ED, F0 or F4. For example, ED A0 is
    // refused because A0 > 9F (a surrogate), and E0 80 because 80 < A0 (an overlong form).
    if (expected_ > 0) {
      unsigned char lo = 0x80;
      unsigned char hi = 0xBF;
      switch (pending_) {
        case 0xE0:
          lo = 0xA0;
          break;
        case 0xED:
          hi = 0x9F;
          break;
        case 0xF0:
          lo = 0x90;
          break;
        case 0xF4:
          hi = 0x8F;
          break;
        default:
          break;
      }
      if (c < lo || c > hi) {
        result = kInvalid;
        break;
      }
      // Only the first continuation after the lead has a narrowed range, so pending_ is cleared
      // after it.
      pending_ = 0;
      --expected_;
      ++p;
      continue;
    }

    seq_start = p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      expected_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      expected_ = 2;
      if (c == 0xE0 || c == 0xED) pending_ = c;
    } else if (c >= 0xF0 && c <= 0xF4) {
      expected_ = 3;
      if (c == 0xF0 || c == 0xF4) pending_ = c;
    } else {
      // 80-BF without a lead, the overlong leads C0 and C1, and F5-FF.
      result = kInvalid;
      break;
    }
    ++p;
  }

  // A piece ending mid-sequence leaves expected_ and pending_ as they are, so the next Check
  // continues that sequence. On kInvalid the state is also left in place until Reset clears it.
  if (result == kValid && expected_ > 0) result = kIncomplete;
  if (position) {
    // For kValid the position is the end. Otherwise it is seq_start, which stays at data when the
    // failing sequence was carried in from an earlier call.
    const unsigned char *at = result == kValid ? end : seq_start;
    *position = reinterpret_cast<const char *>(at);
  }
  return result;
}
