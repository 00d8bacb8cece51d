/*
 * Tests the table of tunables: debug levels come first, then the other numeric tunables up to
 * kTunNumericEnd, then text tunables up to kTunTextEnd. Items of "name=value" text are matched by
 * exact name; numbers are scaled by k or m, saturated to 32 bits, clamped to the row's range and
 * rounded up to its modulus, and each set row is marked. A TunableSnapshot puts every row back
 * when it goes out of scope, so the fixture's member undoes each test's settings. LevelReaches
 * compares a clamped level with an amount for a measure.
 */
#include "foundation/tunabletable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "foundation/debug.h"

namespace {

// Read by a static initialiser of this file, which may run before the
// table's own file is initialised: only constant initialisation makes it
// see the default.
const int32_t kBufsizeSeenBeforeMain = TunableTable::Value(kTunFilesysBufsize);

class TunableTableTest : public ::testing::Test {
 protected:
  // Its destructor runs after each test and restores all rows, so the expectations of one test
  // never depend on another.
  TunableSnapshot saved_;
};

TEST_F(TunableTableTest, DefaultsAreInPlaceBeforeMain) {
  EXPECT_EQ(kBufsizeSeenBeforeMain, 65536);
}

// kDebugAreaCount is also the index of the first numeric row past the debug areas. kTunNumericEnd
// is a sentinel row with a null name, and text rows start right after it and are read through
// TextRow.
TEST_F(TunableTableTest, RowsFollowTheTableOrder) {
  EXPECT_STREQ(TunableTable::Row(kDebugDb).name, "db");
  EXPECT_STREQ(TunableTable::Row(kDebugTrack).name, "track");
  EXPECT_STREQ(TunableTable::Row(kDebugWebserver).name, "webserver");
  EXPECT_EQ(kDebugWebserver, 46);
  EXPECT_STREQ(TunableTable::Row(kDebugAreaCount).name,
               "cluster.journal.shared");
  EXPECT_STREQ(TunableTable::Row(kTunZlibDisableOptim).name,
               "zlib.disable.optim");
  EXPECT_EQ(kTunNumericEnd, 441);
  EXPECT_EQ(TunableTable::Row(kTunNumericEnd).name, nullptr);
  EXPECT_EQ(kTunLbrScanIgnorePattern, kTunNumericEnd + 1);
  EXPECT_STREQ(TunableTable::TextRow(kTunLbrScanIgnorePattern).name,
               "lbr.scan.ignore_pattern");
  EXPECT_STREQ(TunableTable::TextRow(kTunS3CredentialerrorRetry).name,
               "s3.credentialerror.retry");
}

// No row is marked set before anything is written; modulus 1 and multiplier 1 mean no rounding and
// no scaling.
TEST_F(TunableTableTest, RowsCarryTheirDefaultsAndRanges) {
  struct Case {
    int index;
    int32_t value, minimum, maximum;
    uint32_t modulus, multiplier;
  } const kCases[] = {
      {kDebugDb, 0, 0, 10, 1, 1},
      {kDebugTrack, -1, -1, 10, 1, 1},
      {kDebugStg, 0, 0, 30, 1, 1},
      {kDebugProtect, 1, 0, 10, 1, 1},
      {kDebugElog, 1, 0, 5, 1, 1},
      {kTunDbIsalive, 10000, 1, INT32_MAX, 1, 1000},
      {kTunDbopenPagesize, 8192, 8192, 16384, 8192, 1024},
      {kTunFilesysBufsize, 65536, 4096, 10485760, 1, 1024},
      {kTunZlibCompressionLevel, -1, -1, 9, 1, 1},
      {kTunSysRenameWait, 1000, 50, INT32_MAX, 1, 1000},
      {kTunMapJoinmax1, 10000, 1, 200000, 1, 1000},
  };
  for (const Case &c : kCases) {
    const TunableRow &row = TunableTable::Row(c.index);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.set, 0u);
    EXPECT_EQ(row.value, c.value);
    EXPECT_EQ(row.minimum, c.minimum);
    EXPECT_EQ(row.maximum, c.maximum);
    EXPECT_EQ(row.modulus, c.modulus);
    EXPECT_EQ(row.multiplier, c.multiplier);
  }
}

// k multiplies by the row's multiplier and m by its square: 1m of 1024 is 1048576, 5k of 1000 is
// 5000. Then the range and the modulus apply: 4k is 4096, clamped up to 8192; 12k is 12288 and
// 9000, both rounded up to 16384. Trailing junk is ignored, an empty value is 0, and a bare name
// keeps the value but still marks it set.
TEST_F(TunableTableTest, NumericTextsAreScaledClampedAndRounded) {
  struct Case {
    const char *text;
    int index;
    int32_t expected;
  } const kCases[] = {
      {"filesys.bufsize=1m", kTunFilesysBufsize, 1048576},
      {"filesys.bufsize=64K", kTunFilesysBufsize, 65536},
      {"filesys.bufsize=1", kTunFilesysBufsize, 4096},
      {"dbopen.pagesize=12k", kTunDbopenPagesize, 16384},
      {"dbopen.pagesize=4k", kTunDbopenPagesize, 8192},
      {"dbopen.pagesize=9000", kTunDbopenPagesize, 16384},
      {"map.maxwild=20", kTunMapMaxwild, 10},
      {"zlib.compression.level=-1", kTunZlibCompressionLevel, -1},
      {"db.trylock=-5", kTunDbTrylock, 0},
      {"db.trylock=7x", kTunDbTrylock, 7},
      {"db.trylock=5k", kTunDbTrylock, 5000},
      {"db.trylock=2M", kTunDbTrylock, 2000000},
      {"db.trylock=", kTunDbTrylock, 0},
      {"dbopen.pagesize", kTunDbopenPagesize, 8192},
      // Past the 32-bit range the number saturates, then clamps.
      {"db.trylock=99999999999", kTunDbTrylock, INT32_MAX},
      {"db.trylock=3000m", kTunDbTrylock, INT32_MAX},
      {"db.trylock=5000000km", kTunDbTrylock, INT32_MAX},
      {"map.joinmax1=-99999999999", kTunMapJoinmax1, 1},
      {"filesys.bufsize=99999999999999999999k", kTunFilesysBufsize, 10485760},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // Each case starts from the defaults, restored when this snapshot is destroyed.
    TunableSnapshot fresh;
    TunableTable::SetFromText(c.text);
    EXPECT_EQ(TunableTable::Value(c.index), c.expected);
    EXPECT_EQ(TunableTable::IsSet(c.index), 1);
  }
}

// An unknown name is skipped without stopping the rest of the text.
TEST_F(TunableTableTest, ItemsMatchWholeNamesExactly) {
  TunableTable::SetFromText("nosuch=5,db=1");
  EXPECT_EQ(TunableTable::Value(kDebugDb), 1);
  EXPECT_EQ(TunableTable::IsSet(kDebugDb), 1);

  TunableTable::SetFromText("db=3,map=2");
  EXPECT_EQ(TunableTable::Value(kDebugDb), 3);
  EXPECT_EQ(TunableTable::Value(kDebugMap), 2);

  // Names are case-sensitive and a prefix or a longer name does not match; empty items and an item
  // with no name are skipped, so db.trylock keeps its default 3 and stays unset.
  TunableTable::SetFromText("DB=7,db.try=9,db.trylockx=9,,=4");
  EXPECT_EQ(TunableTable::Value(kDebugDb), 3);
  EXPECT_EQ(TunableTable::Value(kTunDbTrylock), 3);
  EXPECT_EQ(TunableTable::IsSet(kTunDbTrylock), 0);

  // The length of the text counts, not a NUL inside it.
  TunableTable::SetFromText(StrPtr("map=4,db=8", 5));
  EXPECT_EQ(TunableTable::Value(kDebugMap), 4);
  EXPECT_EQ(TunableTable::Value(kDebugDb), 3);
}

// A bare number sets every debug area, without clamping (15 passes elog's maximum 5) and without
// marking any set; rows past the debug areas keep their values. Leading spaces are skipped and
// trailing text ignored, so "  -12zz" gives -12. "none" leaves kDebugDb at 0, and name=value text
// sets only the named row.
TEST_F(TunableTableTest, BareNumberSetsEveryDebugLevelUnclamped) {
  TunableTable::SetLevelsOrText("4");
  for (int i = 0; i < kDebugAreaCount; ++i) {
    SCOPED_TRACE(TunableTable::Row(i).name);
    EXPECT_EQ(TunableTable::Value(i), 4);
    EXPECT_EQ(TunableTable::IsSet(i), 0);
  }
  EXPECT_EQ(TunableTable::Value(kTunDbTrylock), 3);

  TunableTable::SetLevelsOrText("  -12zz");
  EXPECT_EQ(TunableTable::Value(kDebugElog), -12);
  TunableTable::SetLevelsOrText("15");
  EXPECT_EQ(TunableTable::Value(kDebugElog), 15);
  EXPECT_EQ(TunableTable::Value(kDebugStg), 15);
  TunableTable::SetLevelsOrText("none");
  EXPECT_EQ(TunableTable::Value(kDebugDb), 0);

  TunableTable::SetLevelsOrText("db=2");
  EXPECT_EQ(TunableTable::Value(kDebugDb), 2);
  EXPECT_EQ(TunableTable::Value(kDebugMap), 0);
}

// A text row holds the text given after "=", and a bare name sets it empty but marks it set.
// Numeric rows, the sentinels and out-of-range indexes read as empty text and as not set.
TEST_F(TunableTableTest, TextRowsKeepTheirSetText) {
  EXPECT_EQ(std::string(TunableTable::TextValue(kTunSecurityDigest).Text()),
            "sha256");
  EXPECT_EQ(TunableTable::TextValue(kTunSslCipherList).Length(), 0u);

  TunableTable::SetFromText("ssl.cipher.list=HIGH,security.digest=md5");
  EXPECT_STREQ(TunableTable::TextValue(kTunSslCipherList).Text(), "HIGH");
  EXPECT_STREQ(TunableTable::TextValue(kTunSecurityDigest).Text(), "md5");
  EXPECT_EQ(TunableTable::IsSet(kTunSslCipherList), 1);

  TunableTable::SetFromText("ssl.cipher.list=MEDIUM");
  EXPECT_STREQ(TunableTable::TextValue(kTunSslCipherList).Text(), "MEDIUM");
  TunableTable::SetFromText("ssl.keylog.file");
  EXPECT_EQ(TunableTable::IsSet(kTunSslKeylogFile), 1);
  EXPECT_EQ(TunableTable::TextValue(kTunSslKeylogFile).Length(), 0u);

  EXPECT_EQ(TunableTable::TextValue(kTunDbTrylock).Length(), 0u);
  EXPECT_EQ(TunableTable::TextValue(kTunNumericEnd).Length(), 0u);
  EXPECT_EQ(TunableTable::TextValue(kTunTextEnd).Length(), 0u);
  EXPECT_EQ(TunableTable::IsSet(kTunNumericEnd), 0);
  EXPECT_EQ(TunableTable::IsSet(-1), 0);
  EXPECT_EQ(TunableTable::IsSet(kTunTextEnd), 0);
}

// The snapshot restores text and numeric rows and their set flags together, back to the values set
// before it was made.
TEST_F(TunableTableTest, SnapshotPutsTextRowsBack) {
  TunableTable::SetFromText("ssl.cipher.list=ONE");
  {
    TunableSnapshot inner;
    TunableTable::SetFromText("ssl.cipher.list=TWO,db.trylock=9");
  }
  EXPECT_STREQ(TunableTable::TextValue(kTunSslCipherList).Text(), "ONE");
  EXPECT_EQ(TunableTable::Value(kTunDbTrylock), 3);
  EXPECT_EQ(TunableTable::IsSet(kTunDbTrylock), 0);
}

// 1 means a numeric row, 2 a text row, 0 no exact match.
TEST_F(TunableTableTest, LookupTellsNumericFromText) {
  struct Case {
    const char *name;
    int kind;
  } const kCases[] = {
      {"db.trylock", 1},
      {"db", 1},
      {"webserver", 1},
      {"ssl.cipher.list", 2},
      {"security.digest", 2},
      {"DB", 0},
      {"db.", 0},
      {"", 0},
      {"nosuch", 0},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(TunableTable::Lookup(c.name), c.kind) << c.name;
  }
}

// Level reads numeric rows only; the sentinel, text rows and a negative index give 0.
TEST_F(TunableTableTest, LevelReadsRowsAndIgnoresOtherIndexes) {
  TunableTable::SetFromText("db.trylock=11");
  EXPECT_EQ(TunableTable::Level(kTunDbTrylock), 11);
  EXPECT_EQ(TunableTable::Level(kDebugTrack), -1);
  EXPECT_EQ(TunableTable::Level(kTunNumericEnd), 0);
  EXPECT_EQ(TunableTable::Level(kTunSecurityDigest), 0);
  EXPECT_EQ(TunableTable::Level(-3), 0);
}

// The level is pulled into -1..5, as -7 becomes -1 and 9 becomes 5, and written back through the
// pointer. Whether the amount reaches depends on the level and the measure: for measure 11, level
// 0 reaches at 1, level 2 at 100, level -1 at 1000000000. Measures 56 and -1 never reach, even at
// INT64_MAX.
TEST(TunableThresholds, LevelIsClampedAndComparedWithTheMeasure) {
  struct Case {
    int level, measure;
    int64_t amount;
    bool reaches;
    int clamped;
  } const kCases[] = {
      {-1, 11, 999999999, false, -1}, {-1, 11, 1000000000, true, -1},
      {-7, 11, 1000000000, true, -1}, {0, 11, 1, true, 0},
      {0, 11, 0, false, 0},           {2, 11, 99, false, 2},
      {2, 11, 100, true, 2},          {3, 12, 999, false, 3},
      {3, 14, 100, true, 3},          {4, 15, 500, true, 4},
      {4, 15, 499, false, 4},         {9, 15, 500, true, 5},
      {3, 33, 99999999, false, 3},    {1, 33, 1, true, 1},
      {3, 56, INT64_MAX, false, 3},   {3, -1, INT64_MAX, false, 3},
  };
  for (const Case &c : kCases) {
    int level = c.level;
    EXPECT_EQ(TunableTable::LevelReaches(&level, c.measure, c.amount),
              c.reaches)
        << c.level << " " << c.measure << " " << c.amount;
    EXPECT_EQ(level, c.clamped);
  }
}

}  // namespace
