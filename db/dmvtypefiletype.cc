// The depot file-type word: its base types, modifiers and revision counts
// (the layout is in db/dmvtype.h), the parser of users' type texts and the
// formatter back to text.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "db/dmvtype.h"
#include "db/dmvvalues.h"
#include "db/msgdmv.h"
#include "foundation/error.h"

namespace {

struct BaseType {
  const char *name;
  uint32_t word;
};

// Lookups take the first match, so the order matters: the plain kinds come
// before the aliases that share their kind.
constexpr BaseType kBaseTypes[] = {
    {"text", 0x0},
    {"binary", 0x10003},
    {"symlink", 0x40000},
    {"unicode", 0x80000},
    {"resource", 0x50003},
    {"submodule", 0x1050009},
    {"apple", 0xD0003},
    {"utf8", 0x1040000},
    {"utf16", 0x1080000},
    {"ltext", 0x1},
    {"ctext", 0x3},
    {"ktext", 0x20},
    {"ttext", 0x2},
    {"xtext", 0x20000},
    {"cxtext", 0x20003},
    {"xltext", 0x20001},
    {"kxtext", 0x20020},
    {"ubinary", 0x10001},
    {"tbinary", 0x10002},
    {"uxbinary", 0x30001},
    {"xbinary", 0x30003},
    {"xunicode", 0xA0000},
    {"uresource", 0x50001},
    {"tempobj", 0x110081},
    {"xtempobj", 0x130081},
    {"ctempobj", 0x110083},
    {"xutf8", 0x1060000},
    {"xutf16", 0x10A0000},
    {"auto", 0x1010005},
    {"", 0x1000005},  // the partial type: modifiers only
};

// Applying a modifier sets word = (word & ~mask) | value.
struct Modifier {
  const char *letters;
  uint32_t mask;
  uint32_t value;
};

constexpr uint32_t kStorageMask = 0xF;
constexpr uint32_t kLimitMask = 0x80;
constexpr uint32_t kCountShift = 8;
constexpr uint32_t kCountMask = 0xF00;
constexpr uint32_t kExplicitStorage = 0x8000;

// "k" is listed twice: as "+k" (row 5) and, with "o" (row 7), as the two
// letters that print "+ko" (rows 6 and 7). The parser finds a letter's first
// row, so it reads "k" as row 5 and "o" as row 7.
constexpr Modifier kModifiers[] = {
    {"C", kStorageMask, 0x3},  {"D", kStorageMask, 0x0},
    {"F", kStorageMask, 0x1},  {"T", kStorageMask, 0x2},
    {"X", kStorageMask, 0x8},  {"k", 0x30, 0x20},
    {"k", 0x30, 0x10},         {"o", 0x30, 0x10},
    {"l", 0x40, 0x40},         {"S", kLimitMask, 0x80},
    {"m", 0x200000, 0x200000}, {"w", 0x100000, 0x100000},
    {"x", 0x20000, 0x20000},
};
constexpr int kStorageDRow = 1;

// The revision count of each count code in bits 8-11.
constexpr int32_t kRevisionCounts[16] = {1, 2,  3,  4,  5,  6,   7,   8,
                                         9, 10, 16, 32, 64, 128, 256, 512};

// Refused when word & mask equals value, checked in this order.
struct Disallowed {
  uint32_t mask;
  uint32_t value;
  const char *option;
};

constexpr Disallowed kDisallowed[] = {
    {0x10F0000, 0x60000, "executable symlinks"},
    {0x10F0000, 0x70000, "executable resource forks"},
    {0x30, 0x30, "both +k and +ko"},
    {0xC0020, 0xC0020, "RCS keyed Macintosh file"},
};

uint32_t KindOf(uint32_t word) { return word & DmvTypeFileType::kKindMask; }

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The count after "S", read as atol reads it (bounded by end, clamped to
// the 32-bit range).
int64_t ReadCount(const char *p, const char *end) {
  while (p < end && IsSpace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > limit) v = limit;
  }
  return negative ? -v : v;
}

int CountCode(int64_t count) {
  for (int code = 0; code < 16; ++code) {
    if (kRevisionCounts[code] == count) return code;
  }
  return -1;
}

// Parses text into *word; false after adding a message. The word is written
// once the base type is known and follows every modifier applied.
bool Parse(int32_t *word, const StrPtr &text, Error *e) {
  const char *start = text.Text();
  const char *end = text.End();
  const char *plus =
      static_cast<const char *>(std::memchr(start, '+', text.Length()));
  const StrPtr base_name(start,
                         static_cast<uint32_t>((plus ? plus : end) - start));
  const BaseType *base = nullptr;
  for (const BaseType &row : kBaseTypes) {
    if (base_name.SameBytes(StrPtr(row.name))) {
      base = &row;
      break;
    }
  }
  if (!base) {
    e->AddMessage(MsgDmv::kInvalidFileType).AddArg(text);
    return false;
  }
  uint32_t value = base->word;
  *word = static_cast<int32_t>(value);

  bool explicit_storage = false;
  bool storage_given = false;
  for (const char *p = plus ? plus + 1 : end; p < end; ++p) {
    const Modifier *modifier = nullptr;
    for (const Modifier &row : kModifiers) {
      if (row.letters[0] == *p) {
        modifier = &row;
        break;
      }
    }
    if (!modifier) {
      e->AddMessage(MsgDmv::kInvalidFileTypeModifier).AddArg(text);
      return false;
    }
    if (modifier->value == 0) explicit_storage = true;
    if (modifier->mask == kStorageMask) {
      if (storage_given) {
        e->AddMessage(MsgDmv::kOneStorageModifier).AddArg(text);
        return false;
      }
      storage_given = true;
    }
    if (modifier->mask == kLimitMask) {
      const int64_t count = ReadCount(p + 1, end);
      if (count != 0) {
        const int code = CountCode(count);
        if (code < 0) {
          e->AddMessage(MsgDmv::kBadVersionCount).AddArgInt64(count);
          return false;
        }
        value |= static_cast<uint32_t>(code) << kCountShift;
        while (p + 1 < end && p[1] >= '0' && p[1] <= '9') ++p;
      }
    }
    value = (value & ~modifier->mask) | modifier->value;
    *word = static_cast<int32_t>(value);
  }

  if (explicit_storage) value |= kExplicitStorage;
  *word = static_cast<int32_t>(value);
  for (const Disallowed &row : kDisallowed) {
    if ((value & row.mask) == row.value) {
      e->AddMessage(MsgDmv::kDisallowedModifier)
          .AddArgText(row.option)
          .AddArg(text);
      return false;
    }
  }
  return true;
}

}  // namespace

void DmvTypeFileType::Scan(int32_t *word, const StrPtr &text, Error *e) {
  Parse(word, text, e);
}

void DmvTypeFileType::ScanFull(int32_t *word, const StrPtr &text, Error *e) {
  if (!Parse(word, text, e)) return;
  const uint32_t kind = KindOf(static_cast<uint32_t>(*word));
  if (kind == kKindPartial) {
    e->AddMessage(MsgDmv::kPartialFileType);
  } else if (kind == kKindAuto) {
    e->AddMessage(MsgDmv::kAutomaticFileType);
  }
}

const StrPtr &DmvTypeFileType::Format(const int32_t *word, bool no_alias) {
  if (*word == kUnset) return RingText("unset");
  const uint32_t value = static_cast<uint32_t>(*word);
  const uint32_t count_code = (value & kCountMask) >> kCountShift;
  const int32_t count = kRevisionCounts[count_code];

  if (!no_alias && count_code == 0) {
    for (const BaseType &row : kBaseTypes) {
      if (row.word == value) return RingText(row.name);
    }
  }
  const BaseType *base = nullptr;
  for (const BaseType &row : kBaseTypes) {
    if (KindOf(row.word) == KindOf(value)) {
      base = &row;
      break;
    }
  }
  if (!base) return RingText("unset");

  DmvComposer text;
  text.Append(base->name);
  bool first = true;
  for (int i = 0; i < static_cast<int>(std::size(kModifiers)); ++i) {
    const Modifier &row = kModifiers[i];
    bool print;
    if (i == kStorageDRow && (value & kStorageMask) == 0) {
      // "+D" shows even where the base's storage is D as well.
      print = true;
    } else if ((value & row.mask) == (base->word & row.mask)) {
      print = false;
    } else {
      print = (value & row.mask) == row.value;
    }
    if (!print) continue;
    if (first) text.AppendChar('+');
    first = false;
    text.Append(row.letters);
    if (row.mask == kLimitMask && count > 1) text.AppendInt64(count);
  }
  return text.View();
}
