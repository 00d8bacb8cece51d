/*
 * Holds the program's numeric and text tunables in two static tables built at compile time from
 * the QF_DEBUG_AREAS, QF_NUMERIC_TUNABLES and QF_TEXT_TUNABLES lists. Debug areas come first, and
 * each row's default, range, modulus and multiplier come from kRowDefaults. SetFromText applies
 * comma-separated name=value items, clamping numbers to their row and copying text, and
 * SetLevelsOrText also accepts a bare number for every debug area. Level, IsSet, TextValue and
 * Lookup read the tables by index or name, and LevelReaches compares a measured amount with
 * per-measure thresholds. TunableSnapshot copies both tables' settings when built and writes them
 * back when destroyed.
 */
#include "foundation/tunabletable.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/debug.h"

namespace {

constexpr int32_t kMax = INT32_MAX;

// The rows whose defaults, ranges, moduli or multipliers differ from the
// plain row (default 0, range 0 to max, modulus 1, multiplier 1).
struct RowDefaults {
  const char *name;
  int32_t value;
  int32_t minimum;
  int32_t maximum;
  // A set value is rounded up to a multiple of this; ClampAndRound's mask needs a power of two,
  // which 1, 1024 and 8192 are.
  uint32_t modulus;
  // What a k suffix multiplies by, and an m multiplies by twice: 1000 or 1024 here, so
  // "dbjournal.bufsize=16k" gives 16384.
  uint32_t multiplier;
};

// DebugAreaRow and NamedRow search this by name at compile time; a name absent here gets the plain
// row.
constexpr RowDefaults kRowDefaults[] = {
    // Debug areas.
    {"track", -1, -1, 10, 1, 1},
    {"stg", 0, 0, 30, 1, 1},
    {"protect", 1, 0, 10, 1, 1},
    {"elog", 1, 0, 5, 1, 1},
    // Foundation and database engine.
    {"db.internal.repair", 0, 0, 1, 1, 1},
    {"db.isalive", 10000, 1, kMax, 1, 1000},
    {"db.page.migrate", 0, 0, 80, 1, 1},
    {"db.peeking", 2, 0, 3, 1, 1},
    {"db.peeking.usemaxlock", 0, 0, 1, 1, 1},
    {"db.reorg.disable", 1, 0, 1, 1, 1},
    {"db.reorg.misorder", 80, 0, 100, 1, 1},
    {"db.reorg.occup", 8, 0, 100, 1, 1},
    {"db.rt.io", 0, 0, 1, 1, 1},
    {"db.trylock", 3, 0, kMax, 1, 1000},
    {"dbarray.putcheck", 4000, 1, kMax, 1, 1000},
    {"dbjournal.bufsize", 16384, 1, kMax, 1, 1024},
    {"dbjournal.wordsize", 4096, 1, kMax, 1, 1024},
    {"dbopen.cache", 96, 1, kMax, 1, 1000},
    {"dbopen.cache.wide", 192, 1, kMax, 1, 1000},
    {"dbopen.freepct", 0, 0, 99, 1, 1},
    {"dbopen.mismatch.delay", 300, 10, kMax, 1, 1},
    {"dbopen.nofsync", 0, 0, 1, 1, 1},
    {"dbopen.pagesize", 8192, 8192, 16384, 8192, 1024},
    {"dbopen.retry", 10, 0, 100, 1, 1},
    {"dm.maxkey", 1024, 64, 4096, 1, 1024},
    {"dm.user.numeric", 0, 0, 1, 1, 1},
    {"filesys.bufsize", 65536, 4096, 10485760, 1, 1024},
    {"filesys.lockdelay", 90, 1, kMax, 1, 1},
    {"filesys.locktimeout", 1000, 0, kMax, 1, 1},
    {"filesys.locktry", 100, 1, kMax, 1, 1},
    {"filesys.maketmp", 10, 1, kMax, 1, 1000},
    {"filesys.maxtmp", 1000000, 1, kMax, 1, 1000},
    {"filesys.utf8bom", 1, 0, 2, 1, 1},
    {"filesys.windows.lfn", 1, 0, 10, 1, 1},
    {"map.joinmax1", 10000, 1, 200000, 1, 1000},
    {"map.joinmax2", 1000000, 1, kMax, 1, 1000},
    {"map.maxwild", 10, 1, 10, 1, 1},
    {"streamview.dots.low", 0, 0, 1, 1, 1},
    {"sys.rename.max", 10, 10, kMax, 1, 1000},
    {"sys.rename.wait", 1000, 50, kMax, 1, 1000},
    {"sys.types.allow64", 0, 0, 3, 1, 1},
    {"zlib.compression.level", -1, -1, 9, 1, 1},
    // Server, librarian, diff, network and TLS layers.
    {"diff.slimit1", 10000000, 10000, kMax, 1, 1000},
    {"diff.slimit2", 100000000, 10000, kMax, 1, 1000},
    {"diff.sthresh", 50000, 1000, kMax, 1, 1000},
    {"dm.domain.accessupdate", 300, 0, kMax, 1, 1},
    {"dm.domain.accessforce", 3600, 0, kMax, 1, 1},
    {"lbr.bufsize", 65536, 1, kMax, 1, 1024},
    {"lbr.rcs.locking", 0, 0, 1, 1, 1},
    {"lbr.storage.skipkeyed", 2, 0, 2, 1, 1},
    {"net.autotune", 1, 0, 2, 1, 1},
    {"net.backlog", 128, 1, 65536, 1, 1},
    {"net.bufsize", 65536, 1, kMax, 1, 1},
    {"net.keepalive.count", 6, 0, kMax, 1, 1},
    {"net.keepalive.disable", 0, 0, 1, 1, 1},
    {"net.keepalive.idle", 180, 0, kMax, 1, 1},
    {"net.keepalive.interval", 20, 0, kMax, 1, 1},
    {"net.maxclosewait", 1000, 0, kMax, 1, 1},
    {"net.maxwait", 0, 0, kMax, 1, 1},
    {"net.nagle", 2, 0, 2, 1, 1},
    {"net.quickack", 0, 0, 1, 1, 1},
    {"net.rcvbuflowmark", 0, 0, 32768, 1, 1},
    {"net.rcvbufmaxsize", 104857600, 1, kMax, 1, 1},
    {"net.rcvbufsize", 1048576, 1, kMax, 1, 1},
    {"net.rfc3484", 0, 0, 1, 1, 1},
    {"net.sendlimit", 4096, 1, kMax, 1, 1},
    {"net.tcpsize", 524288, 1024, 268435456, 1024, 1},
    {"rcs.maxinsert", 1000000000, 1, kMax, 1, 1000},
    {"rcs.nofsync", 0, 0, 1, 1, 1},
    {"rpc.himark", 2000, 2000, kMax, 1, 1},
    {"rpc.lowmark", 700, 700, kMax, 1, 1},
    {"spec.hashbuckets", 99, 0, 999, 1, 1},
    {"ssl.client.cert.validate", 1, 0, 2, 1, 1},
    {"ssl.client.timeout", 30, 1, kMax, 1, 1},
    {"ssl.client.tls.version.max", 13, 10, 13, 1, 1},
    {"ssl.client.tls.version.min", 12, 10, 13, 1, 1},
    {"ssl.enable.etm", 1, 0, 1, 1, 1},
    {"ssl.handshake.blocking", 0, 0, 1, 1, 1},
    {"ssl.secondary.suite", 0, 0, 1, 1, 1},
    {"ssl.tls.version.max", 12, 10, 13, 1, 1},
    {"ssl.tls.version.min", 12, 10, 13, 1, 1},
    {"streamview.sort.remap", 0, 0, 1, 1, 1},
};

// A compile-time string equality, usable in the constexpr row builders and static_asserts, where
// strcmp is not.
constexpr bool SameName(const char *a, const char *b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Debug areas without a kRowDefaults entry default to 0 with the range 0 to 10; NamedRow's
// fallback range runs to kMax instead.
constexpr TunableRow DebugAreaRow(const char *name) {
  for (const RowDefaults &d : kRowDefaults) {
    if (SameName(d.name, name)) {
      return {name, 0, d.value, d.minimum, d.maximum, d.modulus, d.multiplier};
    }
  }
  return {name, 0, 0, 0, 10, 1, 1};
}

constexpr TunableRow NamedRow(const char *name) {
  for (const RowDefaults &d : kRowDefaults) {
    if (SameName(d.name, name)) {
      return {name, 0, d.value, d.minimum, d.maximum, d.modulus, d.multiplier};
    }
  }
  return {name, 0, 0, 0, kMax, 1, 1};
}

// Every name of kRowDefaults must be a row, or a typo there would go unseen.
constexpr const char *kAllNumericNames[] = {
#define QF_TUNABLE_NAME(id, name) name,
    QF_DEBUG_AREAS(QF_TUNABLE_NAME) QF_NUMERIC_TUNABLES(QF_TUNABLE_NAME)
#undef QF_TUNABLE_NAME
};

// Runs entirely at compile time. The second assert ties the name list's length to kTunNumericEnd,
// so rows_ indexes match those constants.
constexpr bool EveryDefaultNamesARow() {
  for (const RowDefaults &d : kRowDefaults) {
    bool found = false;
    for (const char *n : kAllNumericNames) found = found || SameName(d.name, n);
    if (!found) return false;
  }
  return true;
}
static_assert(EveryDefaultNamesARow());
static_assert(sizeof(kAllNumericNames) / sizeof(kAllNumericNames[0]) ==
              kTunNumericEnd);

// Thresholds of performance tracking, per measure, for the levels -1 to 5.
// Measures without their own row report at level 1 and below at any amount
// and at higher levels from the common lock-time steps.
constexpr int kMeasureCount = 56;
struct ThresholdRow {
  // Indexed by level + 1, so at[0] serves level -1 and at[6] serves level 5.
  int32_t at[7];
};
constexpr ThresholdRow kCommonThresholds = {
    {1000000000, 1, 1, 100, 1000, 5000, 5000}};

// Every measure starts from kCommonThresholds, and three are then overwritten.
constexpr std::array<ThresholdRow, kMeasureCount> MakeThresholds() {
  std::array<ThresholdRow, kMeasureCount> t{};
  for (ThresholdRow &r : t) r = kCommonThresholds;
  t[14] = {{1000000000, 1, 1, 100, 100, 5000, 5000}};
  t[15] = {{1000000000, 1, 1, 100, 100, 500, 500}};
  t[33] = {{1000000000, 1, 1, 100000000, 100000000, 100000000, 100000000}};
  return t;
}
constexpr std::array<ThresholdRow, kMeasureCount> kThresholds =
    MakeThresholds();

// Flushes first, so output already buffered goes out before the stream turns unbuffered. Called
// after each setting SetFromText applies and after SetLevelsOrText.
void UnbufferStdout() {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// A magnitude past this has already passed every 32-bit range; growing it
// further only risks overflow.
constexpr int64_t kSaturated = int64_t{1} << 40;

int64_t Saturate(int64_t v) { return v > kSaturated ? kSaturated : v; }

// Reads the value of a numeric item: optional "-", digits, optional k, then
// optional m. Magnitudes saturate so that the clamp that follows sees the
// end of the range instead of a wrapped number.
int64_t ParseNumericValue(const char *p, const char *end, uint32_t multiplier) {
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  int64_t v = 0;
  // Saturating each step keeps v * 10 + digit and the multiplications below within 64 bits, since
  // 2^40 times 1024 is only 2^50.
  while (p < end && *p >= '0' && *p <= '9') {
    v = Saturate(v * 10 + (*p - '0'));
    ++p;
  }
  if (p < end && (*p == 'k' || *p == 'K')) {
    v = Saturate(v * multiplier);
    ++p;
  }
  // An m is read after an optional k, and anything after the suffixes is ignored; text with no
  // digits gives 0.
  if (p < end && (*p == 'm' || *p == 'M')) {
    v = Saturate(Saturate(v * multiplier) * multiplier);
  }
  return negative ? -v : v;
}

// Clamps first, then rounds up to the modulus: net.tcpsize=1500 gives (1500 + 1023) & ~1023 =
// 2048.
int32_t ClampAndRound(int64_t v, const TunableRow &row) {
  if (v < row.minimum) v = row.minimum;
  if (v > row.maximum) v = row.maximum;
  int64_t mod = row.modulus ? row.modulus : 1;
  v = (v + mod - 1) & ~(mod - 1);
  // Rounding up past the 32-bit range keeps the largest multiple below it.
  while (v > INT32_MAX) v -= mod;
  return static_cast<int32_t>(v);
}

// Part of the key that stored LDAP bind passwords are scrambled under:
// changing it makes the passwords already stored unreadable.
constexpr const char *kLdapScrambleKeyDefault = "zQ4m";

// The key that scrambled object-store credentials are unscrambled under:
// settings already stored depend on it, so it never changes.
constexpr const char *kS3ScrambleKeyDefault = "qF7s3Kx9mB2vT8pL";

// "security.digest" and the two scramble keys are the text rows with a
// default.
constexpr TextTunableRow TextRowFor(const char *name) {
  // TextValue falls back to this default while the row holds no set text; names other than these
  // three get no default.
  return {name, 0,
          SameName(name, "security.digest")         ? "sha256"
          : SameName(name, "auth.ldap.scramblekey") ? kLdapScrambleKeyDefault
          : SameName(name, "lbr.s3.scramblekey")    ? kS3ScrambleKeyDefault
                                                    : nullptr,
          nullptr};
}

// Requires equal length as well as equal bytes, so a prefix such as "net.buf" never matches
// "net.bufsize".
bool NameIs(const char *row_name, const char *name, size_t length) {
  return std::strlen(row_name) == length &&
         std::memcmp(row_name, name, length) == 0;
}

}  // namespace

// Debug-area rows come first, so indexes below kDebugAreaCount are the debug areas; the null-named
// row ends the loops that walk the table by pointer. constinit makes the rows ready before any
// dynamic initializer runs.
constinit TunableRow TunableTable::rows_[] = {
#define QF_DEBUG_ROW(id, name) DebugAreaRow(name),
#define QF_NAMED_ROW(id, name) NamedRow(name),
    QF_DEBUG_AREAS(QF_DEBUG_ROW) QF_NUMERIC_TUNABLES(QF_NAMED_ROW)
#undef QF_DEBUG_ROW
#undef QF_NAMED_ROW
        {nullptr, 0, 0, 0, 0, 0, 0},
};

// Ended by a null-named row like rows_; text set through SetFromText is owned by the row as
// set_text.
constinit TextTunableRow TunableTable::text_rows_[] = {
#define QF_TEXT_ROW(id, name) TextRowFor(name),
    QF_TEXT_TUNABLES(QF_TEXT_ROW)
#undef QF_TEXT_ROW
        {nullptr, 0, nullptr, nullptr},
};

// Unknown names are skipped without notice. Numeric rows are searched first, so a name in both
// tables only reaches its numeric row.
void TunableTable::SetFromText(const StrPtr &text) {
  const char *p = text.Text();
  const char *end = text.End();
  for (;;) {
    const char *item_end = static_cast<const char *>(
        std::memchr(p, ',', static_cast<size_t>(end - p)));
    if (!item_end) item_end = end;
    const char *eq = static_cast<const char *>(
        std::memchr(p, '=', static_cast<size_t>(item_end - p)));
    // An item without '=' takes its whole text as the name and an empty value, which parses as 0
    // and then clamps to the row's minimum.
    const char *name_end = eq ? eq : item_end;
    size_t name_length = static_cast<size_t>(name_end - p);
    const char *value = eq ? eq + 1 : item_end;

    bool done = false;
    for (TunableRow *row = rows_; row->name && !done; ++row) {
      if (!NameIs(row->name, p, name_length)) continue;
      row->value = ClampAndRound(
          ParseNumericValue(value, item_end, row->multiplier), *row);
      row->set = 1;
      done = true;
    }
    for (TextTunableRow *row = text_rows_; row->name && !done; ++row) {
      if (!NameIs(row->name, p, name_length)) continue;
      size_t length = static_cast<size_t>(item_end - value);
      char *copy = new char[length + 1];
      std::memcpy(copy, value, length);
      copy[length] = 0;
      // Replaces any earlier setting of the same row and frees its copy.
      delete[] row->set_text;
      row->set_text = copy;
      row->set = 1;
      done = true;
    }
    if (done) UnbufferStdout();

    // A trailing comma leaves one empty item, which matches no row.
    if (item_end == end) break;
    p = item_end + 1;
  }
}

void TunableTable::SetLevelsOrText(const StrPtr &text) {
  // Any '=' means name=value items; otherwise the whole text is one number for every debug area.
  if (std::memchr(text.Text(), '=', text.Length())) {
    SetFromText(text);
    return;
  }
  const char *p = text.Text();
  const char *end = text.End();
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' ||
                     *p == '\f' || *p == '\v')) {
    ++p;
  }
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = Saturate(v * 10 + (*p++ - '0'));
  if (negative) v = -v;
  // Bounded only to the 32-bit range, not to each row's own range, and the rows are not marked
  // set; " -3" puts -3 into every debug area.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  for (int i = 0; i < kDebugAreaCount; ++i) {
    rows_[i].value = static_cast<int32_t>(v);
  }
  UnbufferStdout();
}

// Answers 1 for a numeric row, 2 for a text row and 0 for an unknown name.
int TunableTable::Lookup(const StrPtr &name) {
  for (const TunableRow *row = rows_; row->name; ++row) {
    if (NameIs(row->name, name.Text(), name.Length())) return 1;
  }
  for (const TextTunableRow *row = text_rows_; row->name; ++row) {
    if (NameIs(row->name, name.Text(), name.Length())) return 2;
  }
  return 0;
}

int TunableTable::Level(int index) {
  // Debug areas are read through DebugLevel instead of their row; other numeric rows answer their
  // value, which stays the default until set.
  if (index >= 0 && index < kDebugAreaCount) return DebugLevel(index);
  if (index >= 0 && index < kTunNumericEnd) return rows_[index].value;
  return 0;
}

int TunableTable::IsSet(int index) {
  if (index >= 0 && index < kTunNumericEnd) return rows_[index].set ? 1 : 0;
  // Index kTunNumericEnd itself belongs to neither table, so text indexes lie strictly between
  // kTunNumericEnd and kTunTextEnd.
  if (index > kTunNumericEnd && index < kTunTextEnd) {
    return TextRow(index).set ? 1 : 0;
  }
  return 0;
}

StrBuf TunableTable::TextValue(int index) {
  StrBuf out;
  if (index <= kTunNumericEnd || index >= kTunTextEnd) return out;
  const TextTunableRow &row = TextRow(index);
  // Set text wins over the default; an unset row without a default answers an empty buffer.
  if (row.set && row.set_text) {
    out.AssignText(row.set_text);
  } else if (row.default_text) {
    out.AssignText(row.default_text);
  }
  return out;
}

// Clamps *level into -1..5 in the caller's own variable before reading the row. Example: measure
// 15 at level 4 is reached by an amount of 600, since its threshold is 500, while a measure on the
// common row needs 5000.
bool TunableTable::LevelReaches(int *level, int measure, int64_t amount) {
  if (*level < -1) *level = -1;
  if (*level > 5) *level = 5;
  if (measure < 0 || measure >= kMeasureCount) return false;
  return amount >= kThresholds[measure].at[*level + 1];
}

// Sized by the same constants as the tables, so the snapshot covers every numeric row and each
// text row in order.
struct TunableSnapshot::Saved {
  struct Numeric {
    uint32_t set;
    int32_t value;
  };
  Numeric numeric[kTunNumericEnd];
  struct Text {
    uint32_t set;
    char *text;  // owned copy
  };
  Text text[kTextTunableCount];
};

namespace {
// Null stays null, so an unset text row is restored with no text.
char *CopyText(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char *copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}
}  // namespace

// Copies set flags and values, and duplicates set texts so that later changes to the table cannot
// free the saved copies.
TunableSnapshot::TunableSnapshot() : saved_(new Saved) {
  for (int i = 0; i < kTunNumericEnd; ++i) {
    saved_->numeric[i] = {TunableTable::rows_[i].set,
                          TunableTable::rows_[i].value};
  }
  for (int i = 0; i < kTextTunableCount; ++i) {
    const TextTunableRow &row = TunableTable::text_rows_[i];
    saved_->text[i] = {row.set, CopyText(row.set_text)};
  }
}

// Undoes every setting made since construction, including SetLevelsOrText's. Each row's current
// text is freed and the saved copy handed back; defaults are not touched.
TunableSnapshot::~TunableSnapshot() {
  for (int i = 0; i < kTunNumericEnd; ++i) {
    TunableTable::rows_[i].set = saved_->numeric[i].set;
    TunableTable::rows_[i].value = saved_->numeric[i].value;
  }
  for (int i = 0; i < kTextTunableCount; ++i) {
    TextTunableRow &row = TunableTable::text_rows_[i];
    delete[] row.set_text;
    row.set = saved_->text[i].set;
    row.set_text = saved_->text[i].text;  // ownership moves back to the row
  }
}
