/*
 * Exercises DbTable against real files in a temporary server root: opening at each open level,
 * case-order stamps, puts, gets, deletes and scans with the journal records they write, lock
 * levels, pages changed by a second writer, partition paths and damaged files. Every table uses
 * the one three-column layout that L() builds, and Row wraps a row buffer of that layout. Tests
 * build descriptors with Desc, open and lock through DbTable, and reach underneath with BTFile or
 * raw byte edits to set up states DbTable would not write itself. A DbTable call refuses an Error
 * that is already set, so the tests hand each call a fresh Error wherever an earlier call may have
 * failed.
 */
#include "db/dbtable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/btfile.h"
#include "db/dbcursor.h"
#include "db/dbjournal.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "db/msgbt.h"
#include "db/msgdbtable.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "platform/nativedir.h"
#include "platform/pagefile.h"
#include "tests/support/testkit.h"

namespace dbtable_test {

using testkit::Str;

// Rows of "TTkey" (key), "TTnum" (int), "TTtext" (text), version 1; the
// older version 0 had no "TTnum" (read back as 43).
void UpFromV0(char *row, char *scratch);

// Members are built in declaration order. io only takes v0's address, which is already fixed, so
// it may name v0 before v0 is built. key reads io.RowSize(), so io must stay declared before key.
struct Layout {
  DbAttr columns[3] = {{"TTkey", DbvTypeKey::Instance(), 1, 0, 0},
                       {"TTnum", DbvTypeInt::Instance(), 1, 0, 0},
                       {"TTtext", DbvTypeText::Instance(), 1, 0, 0}};
  DbAttr v0_columns[2] = {{"TTkey", DbvTypeKey::Instance(), 1, 0, 0},
                          {"TTtext", DbvTypeText::Instance(), 1, 0, 0}};
  // io points at v0 as the layout of its older rows, and v0 points back at io with UpFromV0 as its
  // converter; the version test stores version-0 rows and reads them through this link.
  DbRecordIo io{3, 1, 0, columns, nullptr, &v0, nullptr, nullptr};
  DbRecordIo v0{2, 0, 0, v0_columns, &io, nullptr, UpFromV0, nullptr};
  DbRecordDb key{&io, static_cast<int>(io.RowSize()), "TTkey", 1, 0};
};

// A function-local static, built on the first call and then shared by every test. Its address is
// stable, so descriptors and Row buffers can point into it for the whole run.
Layout &L() {
  static Layout layout;
  return layout;
}

// Runs on a row brought up from version 0. That version stores no TTnum, so the column is filled
// with 43, the value the version test expects to read back.
void UpFromV0(char *row, char *scratch) {
  (void)scratch;
  const DbAttr &num = L().io.Attr(1);
  num.type->SetInt(row + num.offset, 43);
}

// The descriptor holds pointers into the shared layout, so it stays valid for the whole run.
// flags, retired and shared_pages are the only values the tests vary; every other field is zero or
// null.
DbTableDesc Desc(const char *name, uint32_t flags = 0, int32_t retired = 0,
                 int32_t shared_pages = 0) {
  return DbTableDesc{name, &L().key, &L().io, 0,       retired,     flags,
                     0,    0,        nullptr, nullptr, shared_pages};
}

// One row of the layout, freed with it.
class Row {
 public:
  // Allocates through the layout and frees in the destructor. Copying is deleted so that each
  // buffer is freed exactly once.
  Row() : p_(L().io.NewRow()) {}
  Row(const char *key, int num, const char *text) : Row() {
    Set(key, num, text);
  }
  ~Row() { L().io.FreeRow(p_); }
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;

  // The text columns are written through StoreText on the whole row, and the int column through
  // its type at its column offset, the same way DbTable's layout reads them back.
  void Set(const char *key, int num, const char *text) {
    L().io.Attr(0).StoreText(p_, StrPtr(key));
    L().io.Attr(1).type->SetInt(p_ + L().io.Attr(1).offset, num);
    L().io.Attr(2).StoreText(p_, StrPtr(text));
  }
  std::string Key() const { return TextAt(0); }
  int Num() const {
    return L().io.Attr(1).type->GetInt(p_ + L().io.Attr(1).offset);
  }
  std::string Text() const { return TextAt(2); }
  char *p() const { return p_; }

 private:
  // Reads column i as text through its type at its offset; Key and Text use it for columns 0 and
  // 2.
  std::string TextAt(int i) const {
    return Str(*L().io.Attr(i).type->GetText(p_ + L().io.Attr(i).offset));
  }
  char *p_;
};

// The table records a journal receives, one line each, markers left out.
class MemoryJournal : public DbJournalBuf {
 public:
  // Appends every byte the journal writes to out_, including what Flush pushes out from its
  // buffer.
  void WriteText(const StrPtr &text, Error *e) override {
    (void)e;
    out_ += Str(text);
  }
  // Returns -1 because this journal is only written and never read back.
  int ReadChunk(StrBuf *buffer, Error *e) override {
    (void)buffer, (void)e;
    return -1;
  }
  // Flushes first so that buffered records reach out_. It then splits on '\n', drops a trailing
  // '\r' and skips marker lines. For example, "a\r\n@mx@ x\nb" gives {"a", "b"}. A final line with
  // no newline is still kept.
  std::vector<std::string> Records() {
    Error e;
    Flush(&e);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out_.size()) {
      size_t end = out_.find('\n', at);
      if (end == std::string::npos) end = out_.size();
      std::string line = out_.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line counts as a marker only when it begins with "@mx@" or "@ex@"; any other line is a
      // table record.
      if (line.rfind("@mx@", 0) != 0 && line.rfind("@ex@", 0) != 0) {
        lines.push_back(line);
      }
      at = end + 1;
    }
    // Clearing makes each call return only the records written since the previous call, which lets
    // a test discard earlier records by calling it once.
    out_.clear();
    return lines;
  }

 private:
  std::string out_;
};

using testkit::Text;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// iterator range is then empty.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives the four bytes at offset 12 in host byte order, the field these tests treat as the case
// stamp. A file shorter than 16 bytes gives 0xFFFFFFFF, which matches none of the stamps 0 to 3
// that the tests expect.
uint32_t CaseStampOf(const std::string &path) {
  std::string file = ReadFile(path);
  if (file.size() < 16) return 0xFFFFFFFF;
  uint32_t v;
  std::memcpy(&v, file.data() + 12, sizeof(v));
  return v;
}

// Opens with "r+b" so that only those four bytes change and the rest of the file stays as it is.
void SetCaseStampOf(const std::string &path, uint32_t stamp) {
  FILE *f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 12, SEEK_SET);
  std::fwrite(&stamp, sizeof(stamp), 1, f);
  std::fclose(f);
}

// A temporary server root as the current directory, with the case mode,
// the tunables and the directory put back afterwards.
class DbTableTest : public testkit::TempDirTest {
 protected:
  DbTableTest() : TempDirTest("dbtable", kEnter) {}
  // Case mode 1 is set and fixed, so every open in a test compares a stamped file against mode 1
  // unless the test changes the mode itself.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    saved_mode_ = CaseMode::Get();
    saved_fixed_ = CaseMode::IsFixed();
    CaseMode::Set(1);
    CaseMode::SetFixed(true);
  }
  // The case mode is restored before the base class leaves and cleans the temporary directory.
  void TearDown() override {
    CaseMode::Set(saved_mode_);
    CaseMode::SetFixed(saved_fixed_);
    TempDirTest::TearDown();
  }

  // A table opened at open level 0 and locked at level.
  std::unique_ptr<DbTable> Locked(const DbTableDesc *desc, int level,
                                  DbJournal *journal = nullptr) {
    // The descriptor must outlive the returned table, which keeps a pointer to it. The checks are
    // EXPECTs, not ASSERTs, so a table is returned even when its open or lock failed.
    auto t = std::make_unique<DbTable>(desc, journal, StrPtr());
    Error e;
    EXPECT_EQ(DbTable::kOpenDone, t->Open(0, &e));
    EXPECT_EQ(0, t->Lock(level, 0, &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    return t;
  }

  // Writes one raw record into the table file through the B-tree layer.
  void PutRaw(const char *file, const std::string &key,
              const std::string &data) {
    // Writes directly through the B-tree layer. This bypasses DbTable's row packing and its case
    // stamp, which lets tests plant records DbTable would never write. kCreate lets it write into
    // a file that does not exist yet.
    BTFile f;
    Error e;
    f.Open(StrPtr(file), BTFile::kAccessReadWrite | BTFile::kCreate, 0666,
           96 * 8192, 8192, BTFile::kRequired, 0, nullptr, &e);
    ASSERT_EQ(BTFile::kOk, f.Lock(BTFile::kLockWrite, 0, &e)) << Text(e);
    DbThang k(&L().key), d;
    k.Set(1, static_cast<uint32_t>(key.size()), key.data());
    d.Set(1, static_cast<uint32_t>(data.size()), data.data());
    int rc = f.Put(k, d, &e);
    // kReplaced is accepted as well as kOk, so the same key may be planted twice.
    EXPECT_TRUE(rc == BTFile::kOk || rc == BTFile::kReplaced) << Text(e);
    f.Unlock(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }

  // Packs only field 0, giving the key bytes exactly as DbTable stores them, so that raw records
  // can be found by DbTable's own lookups.
  static std::string PackedKey(const char *key) {
    Row r(key, 0, "");
    StrBuf out;
    L().io.PackFields(r.p(), 0, 1, &out, nullptr);
    return Str(out);
  }

  // Default values that SetUp overwrites with the mode that was in force before the test.
  int saved_mode_ = 1;
  bool saved_fixed_ = false;
};

// --- Opening ---

TEST_F(DbTableTest, OpenLevelsCreateOnlyWhatMayBeCreated) {
  // Each row gives an open level, a retired value and must_exist, then what must be true of the
  // file afterwards. db.retired2 shows that a retired table created at level 2 is made but goes
  // again with the table object.
  struct Case {
    const char *name;
    int open_level;
    int32_t retired;
    int must_exist;
    bool open;     // the file is open afterwards
    bool exists;   // the file exists afterwards
    bool removed;  // ... and is gone when the table object goes
  } const kCases[] = {
      {"db.plain", 0, 0, 0, true, true, false},
      {"db.readonly", 1, 0, 0, false, false, false},
      {"db.required", 0, 0, 1, false, false, false},
      {"db.retired", 0, 5, 0, false, false, false},
      {"db.retired2", 2, 5, 0, true, true, true},
  };
  // Every case opens twice, checking that a second Open of the same table also gives kOpenDone and
  // leaves its state as it was.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DbTableDesc desc = Desc(c.name, 0, c.retired);
    {
      DbTable t(&desc, nullptr, StrPtr());
      Error e;
      EXPECT_EQ(DbTable::kOpenDone,
                t.Open(c.open_level, &e, nullptr, c.must_exist));
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(c.open, t.IsOpen());
      EXPECT_EQ(c.exists, Exists(c.name));
      EXPECT_EQ(DbTable::kOpenDone,
                t.Open(c.open_level, &e, nullptr, c.must_exist));
      // A closed table only records its lock; reads find nothing.
      EXPECT_EQ(0, t.Lock(DbTable::kRead, 0, &e));
      EXPECT_EQ(DbTable::kRead, t.LockLevel());
      // On a closed table, Get returns 0 and leaves the error unset, rather than failing.
      Row r("a", 0, "");
      EXPECT_EQ(0, t.Get(r.p(), &e));
      EXPECT_FALSE(e.Failed()) << Text(e);
      EXPECT_EQ(0, t.Lock(DbTable::kUnlocked, 0, &e));
    }
    // Checked after the block ends, because removal happens only when the DbTable is destroyed.
    EXPECT_EQ(c.exists && !c.removed, Exists(c.name));
  }
}

TEST_F(DbTableTest, RetiredTableCreatedForAReadStaysOnceWritten) {
  // The retired value 5 together with open level 2 makes a file that is marked for removal until a
  // row is put.
  DbTableDesc desc = Desc("db.retired", 0, 5);
  {
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    t.Open(2, &e);
    EXPECT_TRUE(t.RemoveOnClose());
    ASSERT_EQ(0, t.Lock(DbTable::kWrite, 0, &e));
    Row r("a", 1, "x");
    t.Put(r.p(), &e);
    // Writing a row clears the remove-on-close mark, so the file survives the table object.
    EXPECT_FALSE(t.RemoveOnClose());
    t.Lock(DbTable::kUnlocked, 0, &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
  EXPECT_TRUE(Exists("db.retired"));
  // An existing retired table is read-only at open level 0.
  DbTable t(&desc, nullptr, StrPtr());
  Error e;
  t.Open(0, &e);
  ASSERT_TRUE(t.IsOpen());
  t.Lock(DbTable::kWrite, 0, &e);
  Row r("b", 1, "x");
  t.Put(r.p(), &e);
  // The error comes from Put, not from Lock; the lock itself is still granted.
  EXPECT_TRUE(e.HasMessage(MsgDbTable::kWriteError)) << Text(e);
}

// Closing a written table for good: its pages reach the disk and its
// identity comes back; a sync the disk refuses is a failure naming the
// table, and the file stays open; a table that holds a lock is refused; an
// empty table made only for the duration goes instead.
TEST_F(DbTableTest, AClosedWrittenTableReachedTheDiskOrSaysSo) {
  // Each case chooses whether a row goes in, whether the lock is still held at close, and which
  // errno a sync fails with; it then gives the expected close state, file presence and message.
  struct Case {
    const char *name;
    int32_t retired;
    bool put;          // a row goes in
    bool locked;       // still locked when closed
    int sync_error;    // the sync fails with it (0: it does not)
    bool closed;       // the file is closed afterwards
    bool exists;       // the file is still there
    const char *said;  // in the failure; null: none
  } const kCases[] = {
      {"db.written", 0, true, false, 0, true, true, nullptr},
      {"db.full", 0, true, false, ENOSPC, false, true,
       "/db.full: No space left on device"},
      {"db.locked", 0, true, true, 0, false, true,
       "Internal BTree usage is not supported!"},
      {"db.madefor", 5, false, false, 0, true, false, nullptr},
  };
  // db.madefor is retired and never written, so closing it deletes the file and reports device and
  // inode as 0.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DbTableDesc desc = Desc(c.name, 0, c.retired);
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    t.Open(2, &e);
    ASSERT_EQ(0, t.Lock(DbTable::kWrite, 0, &e));
    if (c.put) {
      Row r("a", 1, "x");
      t.Put(r.p(), &e);
    }
    if (!c.locked) t.Lock(DbTable::kUnlocked, 0, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    struct stat st;
    const bool made = stat(c.name, &st) == 0;
    ASSERT_TRUE(made);
    if (c.sync_error) {
      // The fault is armed just before the close and cleared just after, so only this close sees
      // the failed sync and later cases do not.
      platform::ArmPageFileFault(platform::PageFileOp::kSync, c.sync_error);
    }
    // Both start at 1 so the checks can see that the close overwrote them, either with the file's
    // stat values or with 0.
    uint64_t device = 1, inode = 1;
    t.CloseWrittenOut(&e, &device, &inode);
    platform::ClearPageFileFaults();
    EXPECT_EQ(t.IsOpen(), !c.closed);
    EXPECT_EQ(Exists(c.name), c.exists);
    if (c.said) {
      EXPECT_TRUE(e.HasMessage(MsgDbTable::kWriteError)) << Text(e);
      EXPECT_NE(Text(e).find(c.said), std::string::npos) << Text(e);
      // The error is replaced before unlocking, because an Error that is already set makes Lock
      // refuse.
      t.Lock(DbTable::kUnlocked, 0, &(e = Error()));
      continue;
    }
    EXPECT_FALSE(e.Failed()) << Text(e);
    if (c.exists) {
      EXPECT_EQ(device, static_cast<uint64_t>(st.st_dev));
      EXPECT_EQ(inode, static_cast<uint64_t>(st.st_ino));
    } else {
      EXPECT_EQ(device, 0u);
      EXPECT_EQ(inode, 0u);
    }
  }
  // What was closed is there for the next open.
  DbTableDesc desc = Desc("db.written", 0, 0);
  // Opened again at level 1, which reads but does not create, so finding row "a" shows the first
  // case's close left the data on disk.
  DbTable again(&desc, nullptr, StrPtr());
  Error e;
  again.Open(1, &e);
  ASSERT_EQ(0, again.Lock(DbTable::kRead, 0, &e));
  Row r("a", 0, "");
  EXPECT_EQ(1, again.Get(r.p(), &e)) << Text(e);
  again.Lock(DbTable::kUnlocked, 0, &e);
}

// A put never reports success for a row it could not store: a table left
// without a file at its open level refuses it, and none is made.
TEST_F(DbTableTest, PutIntoATableWithoutAFileFails) {
  // Each case leaves the table without a file: retired at level 0, read-only at level 1, or
  // required but missing.
  struct Case {
    const char *name;
    int open_level;
    int32_t retired;
    int must_exist;
  } const kCases[] = {
      {"db.retired", 0, 5, 0},
      {"db.readonly", 1, 0, 0},
      {"db.required", 0, 0, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DbTableDesc desc = Desc(c.name, 0, c.retired);
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    t.Open(c.open_level, &e, nullptr, c.must_exist);
    ASSERT_FALSE(t.IsOpen());
    ASSERT_EQ(0, t.Lock(DbTable::kWrite, 0, &e));
    Row r("a", 1, "x");
    t.Put(r.p(), &e);
    EXPECT_EQ(Text(e), std::string("dbput ") + c.name +
                           ": the table has no file to hold the row!\n"
                           "Database write error on " +
                           c.name + "!");
    // The counter includes the refused put, so Puts counts attempts, not stored rows.
    EXPECT_EQ(1u, t.Puts());
    EXPECT_FALSE(Exists(c.name));
  }
}

TEST_F(DbTableTest, DamagedFileGivesAnErrorNamingTheTable) {
  // Neither case is a valid table file: one is a full page of one repeated byte, the other is 100
  // bytes, which is shorter than a page.
  struct Case {
    const char *what;
    std::string bytes;
  } const kCases[] = {
      {"garbage header", std::string(8192, '\x5a')},
      {"short file", std::string(100, '\x01')},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    {
      // The file is truncated and rewritten for each case, so no earlier case's bytes remain.
      std::ofstream out("db.bad", std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    DbTableDesc desc = Desc("db.bad");
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    // The open still reports kOpenDone; the failure shows only in e and in the table staying
    // closed.
    EXPECT_EQ(DbTable::kOpenDone, t.Open(0, &e));
    EXPECT_TRUE(e.Failed());
    EXPECT_NE(Text(e).find("Database open error on db.bad!"), std::string::npos)
        << Text(e);
    EXPECT_FALSE(t.IsOpen());
  }
}

// A name that is present but leads to no file is no missing table: a
// read-only open fails naming the table and the system's reason, where a
// name that is absent opens as an empty table.
TEST_F(DbTableTest, AReadOnlyOpenOfANameThatLeadsNowhereFails) {
  // One name links to a path on a volume that is not there, the other links to itself. stat fails
  // on both, yet both names are present in the directory.
  struct Case {
    const char *name;
    const char *target;
    const char *reason;
  } const kCases[] = {
      {"db.dangling", "/nonexistent-volume/db.dangling",
       "No such file or directory"},
      {"db.loop", "db.loop", "Too many levels of symbolic links"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The names differ per case, so symlink never meets a name that already exists.
    ASSERT_EQ(0, symlink(c.target, c.name));
    DbTableDesc desc = Desc(c.name);
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    EXPECT_EQ(DbTable::kOpenDone, t.Open(1, &e));
    EXPECT_TRUE(e.Failed());
    EXPECT_NE(
        Text(e).find(std::string("Database open error on ") + c.name + "!"),
        std::string::npos)
        << Text(e);
    EXPECT_NE(Text(e).find(c.reason), std::string::npos) << Text(e);
    EXPECT_FALSE(t.IsOpen());
    // HasFailed stays set after the failed open, in addition to the error that the open reported.
    EXPECT_TRUE(t.HasFailed());
  }
}

// --- Case stamps ---

TEST_F(DbTableTest, UnstampedWritableFileGetsTheCaseModePlusOne) {
  // The stamp written is mode + 1 on a writable open, for example mode 2 gives 3. A read-only open
  // (level 1) leaves the stamp at 0.
  struct Case {
    int mode;
    int open_level;  // 1: read-only
    uint32_t stamp;
  } const kCases[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {2, 1, 0}};
  for (const Case &c : kCases) {
    // Gives a single number per case for the trace, for example mode 2 at level 1 shows as 21.
    SCOPED_TRACE(c.mode * 10 + c.open_level);
    // Each case starts from a new file that PutRaw writes, which leaves the stamp at 0.
    unlink("db.stamp");
    PutRaw("db.stamp", PackedKey("a"), std::string(1, '\1'));
    ASSERT_EQ(0u, CaseStampOf("db.stamp"));
    // The mode stays fixed from SetUp; a file with no stamp conflicts with no mode, so the opens
    // below still succeed.
    CaseMode::Set(c.mode);
    DbTableDesc desc = Desc("db.stamp");
    {
      DbTable t(&desc, nullptr, StrPtr());
      Error e;
      t.Open(c.open_level, &e);
      EXPECT_TRUE(t.IsOpen());
      EXPECT_FALSE(e.Failed()) << Text(e);
    }
    EXPECT_EQ(c.stamp, CaseStampOf("db.stamp"));
  }
}

TEST_F(DbTableTest, CaseStampIsCheckedOrAdopted) {
  DbTableDesc desc = Desc("db.stamp");
  {
    // Mode 2 on a new writable file stamps it 3, the value checked just below.
    CaseMode::Set(2);
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    t.Open(0, &e);
  }
  ASSERT_EQ(3u, CaseStampOf("db.stamp"));

  // Fixed to another mode: refused, and the table stays closed.
  CaseMode::Set(0);
  {
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    t.Open(0, &e);
    EXPECT_FALSE(t.IsOpen());
    EXPECT_TRUE(e.HasMessage(MsgDbTable::kCaseOrderMismatch));
    EXPECT_EQ(Text(e),
              "Database open error on db.stamp!\n"
              "BTree Case Order Mismatch! Check zqd -Cx flag usage.");
  }
  // The refusal leaves the process-wide mode as it was set, 0, rather than adopting the file's
  // mode.
  EXPECT_EQ(0, CaseMode::Get());

  // Not fixed yet: the first stamped file fixes it.
  CaseMode::SetFixed(false);
  {
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    // The open is read-only, so the stamp stays 3; the mode is taken from the stamp, which gives 2
    // and fixes it.
    t.Open(1, &e);
    EXPECT_TRUE(t.IsOpen());
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
  EXPECT_EQ(2, CaseMode::Get());
  EXPECT_TRUE(CaseMode::IsFixed());

  // A stamp no case mode gives is damage, not a mode.
  SetCaseStampOf("db.stamp", 77);
  CaseMode::SetFixed(false);
  {
    DbTable t(&desc, nullptr, StrPtr());
    Error e;
    t.Open(0, &e);
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(Text(e),
              "Database open error on db.stamp!\n"
              "Table db.stamp has a bad case order stamp 77!");
  }
  // The damaged stamp is not adopted, so the mode stays at the 2 taken from the earlier stamp.
  EXPECT_EQ(2, CaseMode::Get());
}

// --- Rows and the journal ---

TEST_F(DbTableTest, ChangesAreJournalledAsNewReplacedAndDeleted) {
  // The first put of a key is journalled as new and a put over an existing key as replaced; each
  // record carries the version, the table name and all three column values.
  MemoryJournal journal;
  DbTableDesc desc = Desc("db.test");
  auto t = Locked(&desc, DbTable::kWrite, &journal);
  Error e;
  Row a("alpha", 5, "first");
  t->Put(a.p(), &e);
  Row b("beta", 6, "second");
  t->Put(b.p(), &e);
  a.Set("alpha", 7, "again");
  t->Put(a.p(), &e);
  // The caller names the key only; the journal gets the deleted values.
  Row gone("beta", 0, "");
  EXPECT_EQ(1, t->Delete(gone.p(), &e));
  // The second delete finds nothing, returns 0 and writes no record, which is why only one "@dv@"
  // line follows.
  EXPECT_EQ(0, t->Delete(gone.p(), &e));
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(journal.Records(), (std::vector<std::string>{
                                   "@pv@ 1 @db.test@ @alpha@ 5 @first@ ",
                                   "@pv@ 1 @db.test@ @beta@ 6 @second@ ",
                                   "@rv@ 1 @db.test@ @alpha@ 7 @again@ ",
                                   "@dv@ 1 @db.test@ @beta@ 6 @second@ ",
                               }));

  Row got("alpha", 0, "");
  EXPECT_EQ(1, t->Get(got.p(), &e));
  EXPECT_EQ(got.Num(), 7);
  EXPECT_EQ(got.Text(), "again");
  got.Set("beta", 0, "");
  EXPECT_EQ(0, t->Get(got.p(), &e));
  EXPECT_FALSE(e.Failed());
  // The counters include operations that found nothing: the missed get counts in Gets and the
  // missed delete counts in Deletes.
  EXPECT_EQ(t->Puts(), 3u);
  EXPECT_EQ(t->Deletes(), 2u);
  EXPECT_EQ(t->Gets(), 2u);

  // A table that keeps no journal writes none, even when given one.
  DbTableDesc quiet = Desc("db.quiet", kDbTableNoJournal);
  // The journal is given both to the constructor and through SetJournal, so the kDbTableNoJournal
  // flag alone must keep it silent.
  auto q = Locked(&quiet, DbTable::kWrite, &journal);
  q->SetJournal(&journal);
  q->Put(a.p(), &e);
  EXPECT_EQ(1, q->Delete(a.p(), &e));
  EXPECT_TRUE(journal.Records().empty());
}

TEST_F(DbTableTest, StoredRowsCopyBetweenTablesOfOneLayout) {
  DbTableDesc from_desc = Desc("db.from");
  DbTableDesc to_desc = Desc("db.to");
  auto from = Locked(&from_desc, DbTable::kWrite);
  Error e;
  // "Alpha" starts with a capital letter and "beta" has a negative number and empty text. The copy
  // must keep case, sign and empty text.
  const struct {
    const char *key;
    int num;
    const char *text;
  } kRows[] = {{"Alpha", 1, "one"}, {"beta", -2, ""}, {"gamma", 3, "three"}};
  for (const auto &r : kRows) {
    Row row(r.key, r.num, r.text);
    from->Put(row.p(), &e);
  }
  ASSERT_FALSE(e.Failed()) << Text(e);

  // Each stored row unpacks to what Scan gives and puts as Put does.
  auto to = Locked(&to_desc, DbTable::kWrite);
  // Two cursors over the same table advance together, one over stored bytes and one over unpacked
  // rows, so each stored pair is compared with the row Scan gives at the same place.
  DbCursor stored(from.get());
  DbCursor scanned(from.get());
  StrPtr key, data;
  std::string last_key, last_data;
  Row unpacked, row;
  int n = 0;
  while (from->ScanStored(&stored, &key, &data, &e)) {
    ASSERT_EQ(1, from->Scan(&scanned, row.p(), &e));
    ASSERT_TRUE(from->UnpackScanned(key, data, unpacked.p(), &e));
    EXPECT_EQ(unpacked.Key(), row.Key());
    EXPECT_EQ(unpacked.Num(), row.Num());
    EXPECT_EQ(unpacked.Text(), row.Text());
    // Under case mode 1 the scan order is Alpha, beta, gamma, so the last pair kept below belongs
    // to gamma.
    to->PutStored(key, data, &e);
    // Kept as owned copies of gamma's stored key and data for the patch and journal checks that
    // follow.
    last_key.assign(key.Text(), key.Length());
    last_data.assign(data.Text(), data.Length());
    ++n;
  }
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(to->Puts(), 3u);
  DbCursor copied(to.get());
  for (const auto &r : kRows) {
    ASSERT_EQ(1, to->Scan(&copied, row.p(), &e)) << Text(e);
    EXPECT_EQ(row.Key(), r.key);
    EXPECT_EQ(row.Num(), r.num);
    EXPECT_EQ(row.Text(), r.text);
  }
  EXPECT_EQ(0, to->Scan(&copied, row.p(), &e));

  // Patches change the table's copy of the data on its way; one past the
  // data's end changes nothing.
  Row patched("gamma", 0, "");
  // patches[0] starts at 1 because the stored data begins with one version byte followed by TTnum,
  // as Rewrite below builds it. patches[1] has its offset moved near the end of gamma's data.
  DbTable::StoredPatch patches[2] = {{1, 4, {}}, {1, 8, {}}};
  const int32_t forty = 40;
  std::memcpy(patches[0].bytes, &forty, 4);  // TTnum, little-endian
  patches[1].offset = static_cast<uint32_t>(last_data.size()) - 2;
  to->PutStored(
      StrPtr(last_key.data(), static_cast<uint32_t>(last_key.size())),
      StrPtr(last_data.data(), static_cast<uint32_t>(last_data.size())), &e,
      patches, 2);
  ASSERT_EQ(1, to->Get(patched.p(), &e)) << Text(e);
  EXPECT_EQ(patched.Num(), 40);
  // TTnum changes to 40 while the text stays "three", so only the first patch was applied.
  EXPECT_EQ(patched.Text(), "three");

  // A journal takes rows, never stored bytes: the put is refused.
  MemoryJournal journal;
  DbTableDesc kept_desc = Desc("db.kept");
  auto kept = Locked(&kept_desc, DbTable::kWrite, &journal);
  kept->PutStored(
      StrPtr(last_key.data(), static_cast<uint32_t>(last_key.size())),
      StrPtr(last_data.data(), static_cast<uint32_t>(last_data.size())), &e);
  EXPECT_TRUE(e.HasMessage(MsgDbTable::kWriteError));
  // The refused put still counts, the same as the refused put on a table without a file.
  EXPECT_EQ(kept->Puts(), 1u);
}

TEST_F(DbTableTest, KeyFoldedCaseComesBackAsStored) {
  // Mode 1 makes key lookups ignore case, while the row keeps the case it was stored with.
  CaseMode::Set(1);
  MemoryJournal journal;
  DbTableDesc desc = Desc("db.test");
  auto t = Locked(&desc, DbTable::kWrite, &journal);
  Error e;
  Row a("MixedCase", 1, "x");
  t->Put(a.p(), &e);
  Row probe("mixedcase", 0, "");
  ASSERT_EQ(1, t->Get(probe.p(), &e));
  EXPECT_EQ(probe.Key(), "MixedCase");
  // Discards the put record so that only the delete is compared below.
  journal.Records();
  Row del("MIXEDCASE", 0, "");
  // The delete names the key in capitals, yet the journal record carries the stored spelling and
  // the stored values.
  EXPECT_EQ(1, t->Delete(del.p(), &e));
  EXPECT_EQ(journal.Records(),
            (std::vector<std::string>{"@dv@ 1 @db.test@ @MixedCase@ 1 @x@ "}));
}

TEST_F(DbTableTest, OperationsNeedTheirLockLevel) {
  DbTableDesc desc = Desc("db.test");
  DbTable t(&desc, nullptr, StrPtr());
  Error e;
  t.Open(0, &e);
  Row r("k", 1, "v");
  DbCursor cursor(&t);
  // Levels are given as raw numbers. The expected messages show that 0 allows neither reading nor
  // writing, and that 1 and 2 both refuse put; 2 also refuses delete.
  struct Case {
    int level;
    const char *op;
    std::string message;
  } const kCases[] = {
      {0, "get", "dbget db.test: no read lock!"},
      {0, "scan", "dbscan db.test: no read lock!"},
      {2, "put", "dbput db.test: no write lock!"},
      {2, "del", "dbdel db.test: no write lock!"},
      {1, "put", "dbput db.test: no write lock!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.op) + std::to_string(c.level));
    // A fresh Error for each case, because an Error that is already set would be refused before
    // the lock check is reached.
    Error local;
    ASSERT_EQ(0, t.Lock(c.level, 0, &local));
    std::string op = c.op;
    if (op == "get") {
      EXPECT_EQ(0, t.Get(r.p(), &local));
    }
    if (op == "scan") {
      EXPECT_EQ(0, t.Scan(&cursor, r.p(), &local));
    }
    if (op == "put") t.Put(r.p(), &local);
    if (op == "del") {
      EXPECT_EQ(0, t.Delete(r.p(), &local));
    }
    EXPECT_EQ(Text(local), c.message);
    Error unlock;
    // Unlocks after each case so that every case's Lock starts from level 0.
    ASSERT_EQ(0, t.Lock(0, 0, &unlock));
  }
}

TEST_F(DbTableTest, EveryOperationRefusesAnErrorAlreadySet) {
  // An error message that is set on each Error before the call, so the table must refuse to use
  // it.
  const MessageId kEarlier{MessageCode(kSeverityError, 0, 0, 4, 999),
                           "earlier"};
  DbTableDesc desc = Desc("db.test");
  MemoryJournal journal;
  auto t = Locked(&desc, DbTable::kWrite, &journal);
  Row r("k", 1, "v");
  DbCursor c(t.get());
  struct Case {
    const char *op;
    int result;
  } const kCases[] = {{"open", DbTable::kOpenRefused},
                      {"lock", 1},
                      {"unlock", 1},
                      {"get", 0},
                      {"put", 0},
                      {"del", 0},
                      {"scan", 0},
                      {"remove", 0}};
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.op);
    Error e;
    e.AddMessage(kEarlier);
    std::string op = k.op;
    // Stays 0 for put and remove, which return nothing, so their row compares 0 with 0.
    int result = 0;
    if (op == "open") result = t->Open(0, &e);
    if (op == "lock") result = t->Lock(DbTable::kRead, 0, &e);
    if (op == "unlock") result = t->Lock(DbTable::kUnlocked, 0, &e);
    if (op == "get") result = t->Get(r.p(), &e);
    if (op == "put") t->Put(r.p(), &e);
    if (op == "del") result = t->Delete(r.p(), &e);
    if (op == "scan") result = t->Scan(&c, r.p(), &e);
    if (op == "remove") t->Remove(&e);
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(Text(e),
              "Error object passed to database already set with an error\n"
              "earlier");
  }
  // Nothing was done: the table is still open, locked and empty.
  EXPECT_TRUE(t->IsOpen());
  EXPECT_EQ(DbTable::kWrite, t->LockLevel());
  EXPECT_TRUE(journal.Records().empty());
  // All four counters are 0, so no refused call was counted as an attempt.
  EXPECT_EQ(0u, t->Gets() + t->Puts() + t->Deletes() + t->Scans());
}

TEST_F(DbTableTest, OlderVersionsAreReadUpAndUnknownOnesRefused) {
  DbTableDesc desc = Desc("db.test");
  { auto t = Locked(&desc, DbTable::kWrite); }
  // Version 0 stored "TTtext" only; the converter supplies "TTnum".
  StrBuf v0;
  {
    char *row = L().v0.NewRow();
    L().v0.Attr(1).StoreText(row, StrPtr("kept"));
    // The version byte comes first. 0 marks the older layout, and field 1 of v0 (TTtext) follows
    // it.
    v0.AppendChar('\0');
    L().v0.PackFields(row, 1, 2, &v0, nullptr);
    L().v0.FreeRow(row);
  }
  PutRaw("db.test", PackedKey("old"), Str(v0));
  // The same bytes with the version byte replaced by 7, which neither layout has.
  PutRaw("db.test", PackedKey("new"),
         std::string("\x07", 1) + Str(v0).substr(1));
  // Version 1 followed by a single byte, which is too short for TTnum and TTtext. "nil" has no
  // data at all, not even a version byte.
  PutRaw("db.test", PackedKey("cut"), std::string("\x01\x05", 2));
  PutRaw("db.test", PackedKey("nil"), std::string());

  auto t = Locked(&desc, DbTable::kRead);
  Row r("old", 0, "");
  Error e;
  ASSERT_EQ(1, t->Get(r.p(), &e)) << Text(e);
  // 43 comes from UpFromV0, because the version-0 row has no TTnum of its own.
  EXPECT_EQ(r.Num(), 43);
  EXPECT_EQ(r.Text(), "kept");

  struct Case {
    const char *key;
    std::string message;
  } const kCases[] = {
      {"new",
       "dbget: db.test record format 7 unsupported!\n"
       "Database must be 98.1 through 2026.1 format."},
      {"cut", "dbget: db.test record is damaged!"},
      {"nil", "dbget: db.test record is damaged!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.key);
    Error local;
    Row probe(c.key, 0, "");
    EXPECT_EQ(0, t->Get(probe.p(), &local));
    EXPECT_EQ(Text(local), c.message);
  }

  // A scan stops at the first record it cannot read, naming it.
  DbCursor cursor(t.get());
  Error scan;
  EXPECT_EQ(0, t->Scan(&cursor, r.p(), &scan));
  EXPECT_EQ(r.Key(), "cut");
  EXPECT_EQ(Text(scan), "dbscan: db.test record is damaged!");
}

TEST_F(DbTableTest, UnknownVersionInAScanGivesTheFormatMessages) {
  DbTableDesc desc = Desc("db.test");
  { auto t = Locked(&desc, DbTable::kWrite); }
  // One byte that is only a version number, 9, with no fields after it.
  PutRaw("db.test", PackedKey("a"), std::string("\x09", 1));
  auto t = Locked(&desc, DbTable::kRead);
  DbCursor cursor(t.get());
  Row r;
  Error e;
  EXPECT_EQ(0, t->Scan(&cursor, r.p(), &e));
  EXPECT_EQ(Text(e),
            "dbscan: db.test record format 9 unsupported!\n"
            "Database must be 98.1 through 2026.1 format.");
}

// --- Locks ---

TEST_F(DbTableTest, LockLevelsAndTheirStatistics) {
  DbTableDesc desc = Desc("db.test");
  DbTable t(&desc, nullptr, StrPtr());
  Error e;
  t.Open(0, &e);
  // A peek lock on a plain table is kept as kPeek. The shared-memory table below turns it into
  // kRead.
  ASSERT_EQ(0, t.Lock(DbTable::kPeek, 0, &e));
  EXPECT_EQ(DbTable::kPeek, t.LockLevel());
  // A held table only records a new level.
  ASSERT_EQ(0, t.Lock(DbTable::kRead, 0, &e));
  EXPECT_EQ(DbTable::kRead, t.LockLevel());
  ASSERT_EQ(0, t.Lock(DbTable::kUnlocked, 0, &e));
  // Unlocking a table that is already unlocked returns 0 as well.
  ASSERT_EQ(0, t.Lock(DbTable::kUnlocked, 0, &e));
  ASSERT_EQ(0, t.Lock(DbTable::kWrite, 0, &e));
  ASSERT_EQ(0, t.Lock(DbTable::kUnlocked, 0, &e));
  // The counts show that moving from peek to read added nothing to kRead, while each lock taken
  // from unlocked added one.
  EXPECT_EQ(1u, t.LockStats(DbTable::kPeek).count);
  EXPECT_EQ(0u, t.LockStats(DbTable::kRead).count);
  EXPECT_EQ(1u, t.LockStats(DbTable::kWrite).count);
  EXPECT_FALSE(e.Failed()) << Text(e);

  // A table kept in shared memory peeks with a read lock.
  DbTableDesc shm = Desc("db.shm", 0, 0, 16);
  DbTable s(&shm, nullptr, StrPtr());
  char *region = nullptr;
  s.Open(0, &e, &region);
  ASSERT_TRUE(s.IsOpen()) << Text(e);
  ASSERT_EQ(0, s.Lock(DbTable::kPeek, 0, &e));
  EXPECT_EQ(DbTable::kRead, s.LockLevel());
  EXPECT_EQ(1u, s.LockStats(DbTable::kRead).count);
  EXPECT_EQ(0u, s.LockStats(DbTable::kPeek).count);
  s.Lock(0, 0, &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  // The block belongs to the region's owner once every file over it is gone.
  s.Remove(&e);
  // The region is released with delete[] only after Remove has closed the table over it.
  delete[] region;
}

// State passed through the void* context of a lock wait: the table to lock again, the error that
// inner attempt gets, and how often the callback ran.
struct Recursion {
  DbTable *table;
  Error inner;
  int calls = 0;
};

// Called while Lock waits. It tries to lock the same table again, which must fail with a recursion
// error stored in inner, and returns 0 so the outer wait ends.
int LockAgain(void *context) {
  auto *r = static_cast<Recursion *>(context);
  ++r->calls;
  r->table->Lock(DbTable::kRead, 0, &r->inner);
  return 0;  // stop waiting
}

TEST_F(DbTableTest, HeldLockElsewhereFailsOrWaitsWithoutRecursion) {
  // Sets the filesys.locktimeout tunable to 10 for this test.
  TunableTable::SetFromText(StrPtr("filesys.locktimeout=10"));
  DbTableDesc desc = Desc("db.test");
  DbTable t(&desc, nullptr, StrPtr());
  Error e;
  t.Open(0, &e);
  BTFile other;
  // A second BTFile on the same file holds a write lock, so DbTable's lock cannot be granted until
  // it lets go.
  other.Open(StrPtr("db.test"), BTFile::kAccessReadWrite, 0666, 96 * 8192, 8192,
             BTFile::kRequired, 0, nullptr, &e);
  ASSERT_EQ(BTFile::kOk, other.Lock(BTFile::kLockWrite, 0, &e)) << Text(e);

  // Without waiting: refused quietly, the level unchanged.
  EXPECT_EQ(1, t.Lock(DbTable::kRead, 1, &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(DbTable::kUnlocked, t.LockLevel());

  // Waiting: a lock of the same table from the wait callback is refused.
  Recursion r{&t, Error()};
  Error waited;
  // Returns 1 because the callback ended the wait. The level stays kUnlocked, so the failed wait
  // left no partial lock.
  EXPECT_EQ(1, t.Lock(DbTable::kRead, 0, &waited, LockAgain, &r));
  EXPECT_GE(r.calls, 1);
  EXPECT_EQ(Text(r.inner), "Recursive database lock detected on db.test!");
  EXPECT_EQ(DbTable::kUnlocked, t.LockLevel());

  other.Unlock(&e);
  Error again;
  // After the other file unlocks, the same Lock call succeeds with a new Error.
  EXPECT_EQ(0, t.Lock(DbTable::kRead, 0, &again)) << Text(again);
  EXPECT_EQ(DbTable::kRead, t.LockLevel());
}

// --- Pages written by another process meanwhile ---

// A peek takes no file lock, so another writer may change pages under it;
// a page newer than the reader's meta page is read again after a reread.
class NewerPagesTest : public DbTableTest {
 protected:
  void SetUp() override {
    DbTableTest::SetUp();
    // 300 rows with 200-character texts, so that the last key, n0299, is read well after the
    // first.
    auto t = Locked(&desc_, DbTable::kWrite);
    Error e;
    // Rows 0 to 299 are written in key order, as Key's padding guarantees.
    for (int i = 0; i < 300; ++i) {
      Row r(Key(i).c_str(), i, std::string(200, 'x').c_str());
      t->Put(r.p(), &e);
    }
    ASSERT_FALSE(e.Failed()) << Text(e);
  }
  // Zero-padded to four digits so that string order follows number order. For example, Key(7) is
  // "n0007" and sorts before Key(12), "n0012".
  static std::string Key(int i) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "n%04d", i);
    return buf;
  }
  // Rewrites row i with num through a file of its own (another writer).
  void Rewrite(int i, int num) {
    BTFile f;
    Error e;
    f.Open(StrPtr("db.test"), BTFile::kAccessReadWrite, 0666, 96 * 8192, 8192,
           BTFile::kRequired, 0, nullptr, &e);
    ASSERT_EQ(BTFile::kOk, f.Lock(BTFile::kLockWrite, 0, &e)) << Text(e);
    Row r(Key(i).c_str(), num, "rewritten");
    StrBuf key, data;
    L().io.PackFields(r.p(), 0, 1, &key, nullptr);
    data.AppendChar('\1');
    L().io.PackFields(r.p(), 1, 3, &data, nullptr);
    DbThang k(&L().key), d;
    k.Set(1, key.Length(), key.Text());
    d.Set(1, data.Length(), data.Text());
    // Must be kReplaced, because SetUp already stored row i.
    EXPECT_EQ(BTFile::kReplaced, f.Put(k, d, &e)) << Text(e);
    ASSERT_EQ(BTFile::kOk, f.Unlock(&e)) << Text(e);
  }
  DbTableDesc desc_ = Desc("db.test");
};

TEST_F(NewerPagesTest, GetRereadsOrGivesUpAfterTheRetryLimit) {
  struct Case {
    const char *retry;
    bool found;
    std::string message;
  } const kCases[] = {
      {"dbopen.retry=10", true, ""},
      {"dbopen.retry=0", false,
       "Database get error on db.test!\n"
       "Generation number on page repeatedly newer than generation number "
       "on metapage."},
  };
  // Counts up across cases, so each rewrite stores a number that no earlier case stored.
  int num = 1000;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.retry);
    TunableTable::SetFromText(StrPtr(c.retry));
    DbTable t(&desc_, nullptr, StrPtr());
    Error e;
    t.Open(0, &e);
    ASSERT_EQ(0, t.Lock(DbTable::kPeek, 0, &e));
    Row first(Key(0).c_str(), 0, "");
    // The first get reads the table while peeking, before the rewrite changes pages underneath it.
    ASSERT_EQ(1, t.Get(first.p(), &e)) << Text(e);
    Rewrite(299, ++num);
    Row probe(Key(299).c_str(), 0, "");
    // With retry=10 the page is read again and row 299 shows the rewritten number. With retry=0
    // the get gives up, finds nothing and reports the error.
    EXPECT_EQ(c.found ? 1 : 0, t.Get(probe.p(), &e));
    EXPECT_EQ(Text(e), c.message);
    if (c.found) {
      EXPECT_EQ(probe.Num(), num);
    }
    Error unlock;
    t.Lock(DbTable::kUnlocked, 0, &unlock);
  }
}

TEST_F(NewerPagesTest, ScanRereadsAndGoesOnFromItsKey) {
  struct Case {
    const char *retry;
    bool ok;
  } const kCases[] = {{"dbopen.retry=10", true}, {"dbopen.retry=0", false}};
  int num = 2000;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.retry);
    TunableTable::SetFromText(StrPtr(c.retry));
    DbTable t(&desc_, nullptr, StrPtr());
    Error e;
    t.Open(0, &e);
    ASSERT_EQ(0, t.Lock(DbTable::kPeek, 0, &e));
    DbCursor cursor(&t);
    Row r;
    // The first row is read before the rewrite. The rest of the scan must continue from key n0000
    // over pages that have changed since.
    ASSERT_EQ(1, t.Scan(&cursor, r.p(), &e)) << Text(e);
    EXPECT_EQ(r.Key(), Key(0));
    Rewrite(299, ++num);
    int rows = 1;
    while (t.Scan(&cursor, r.p(), &e)) {
      EXPECT_EQ(r.Key(), Key(rows));
      ++rows;
    }
    if (c.ok) {
      EXPECT_FALSE(e.Failed()) << Text(e);
      // All 300 rows arrive in order, and the last one, row 299, carries the number that was just
      // rewritten.
      EXPECT_EQ(rows, 300);
      EXPECT_EQ(r.Num(), num);
    } else {
      EXPECT_EQ(Text(e),
                "Database scan error on db.test!\n"
                "dbscan db.test: page generation still newer than the "
                "metapage after 0 retries!");
    }
    Error unlock;
    t.Lock(DbTable::kUnlocked, 0, &unlock);
  }
}

// --- Partitions ---

TEST_F(DbTableTest, PartitionBaseAndDisplayName) {
  // Rules the expected values show: the directory before the file must be all digits and
  // non-empty, there must be a base before it, and the file must begin "db.". The client name
  // decodes %2F, %25, %3C and %3E, while "%41" stays as written.
  struct Case {
    const char *path;
    bool has_base;
    const char *base;
    const char *name;  // of a client-partitioned table
  } const kCases[] = {
      {"parts/12/db.cl%2Fa%25b", true, "parts", "db.have.pt%cl/a%b"},
      {"/srv/root/007/db.x%3Cy%3E", true, "/srv/root", "db.have.pt%x<y>"},
      {"parts/1a/db.cl", false, "", "db.have.pt%cl"},
      {"parts/12/xdb.cl", false, "", "db.have.pt%cl"},
      {"12/db.cl", false, "", "db.have.pt%cl"},
      {"parts//db.cl", false, "", "db.have.pt%cl"},
      {"plain", false, "", "db.have.pt"},
      {"a/db.one/9/db.two%41", true, "a/db.one", "db.have.pt%two%41"},
  };
  DbTableDesc client =
      Desc("db.have.pt", kDbTablePartitioned | kDbTableClientPartition);
  DbTableDesc part = Desc("db.sendq.pt", kDbTablePartitioned);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    StrBuf base;
    EXPECT_EQ(c.has_base, DbTable::PartitionBase(StrPtr(c.path), &base));
    if (c.has_base) {
      EXPECT_EQ(Str(base), c.base);
    }
    // A table of a client-partitioned descriptor takes its name from the path, while the plain
    // partitioned table keeps its descriptor name for every path.
    DbTable t(&client, nullptr, StrPtr(c.path));
    EXPECT_EQ(Str(t.Name()), c.name);
    EXPECT_EQ(Str(t.FilePath()), c.path);
    DbTable p(&part, nullptr, StrPtr(c.path));
    EXPECT_EQ(Str(p.Name()), "db.sendq.pt");
  }
  DbTable t(&client, nullptr, StrPtr());
  EXPECT_EQ(Str(t.Name()), "db.have.pt");
  EXPECT_EQ(Str(t.FilePath()), "db.have.pt");
  t.SetPath(StrPtr("p/3/db.c1"));
  // Setting an empty path afterwards keeps the name that the earlier path gave.
  t.SetPath(StrPtr());
  EXPECT_EQ(Str(t.Name()), "db.have.pt%c1");
}

TEST_F(DbTableTest, PartitionFilesComeAndGoWithTheirDirectories) {
  DbTableDesc client =
      Desc("db.have.pt", kDbTablePartitioned | kDbTableClientPartition);
  const char *path = "parts/a/b/17/db.ws";
  // Only "parts" exists beforehand, so the open must create the directories a, b and 17 below it
  // itself.
  ASSERT_EQ(0, mkdir("parts", 0777));
  {
    // Missing and required: nothing made, the result says so.
    DbTable t(&client, nullptr, StrPtr(path));
    Error e;
    // must_exist of 1 on a missing partition gives kOpenPartitionMissing with no error, so the
    // caller can tell it apart from a failure.
    EXPECT_EQ(DbTable::kOpenPartitionMissing, t.Open(0, &e, nullptr, 1));
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_FALSE(t.IsOpen());
    // Only the numbered directory goes again; the base stays.
    EXPECT_FALSE(Exists("parts/a/b/17"));
    EXPECT_TRUE(Exists("parts/a/b"));
  }
  {
    DbTable t(&client, nullptr, StrPtr(path));
    Error e;
    EXPECT_EQ(DbTable::kOpenDone, t.Open(0, &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_TRUE(t.IsOpen());
    EXPECT_TRUE(Exists(path));
    // The file that held the directory in place is gone.
    std::vector<std::string> names;
    platform::NativeDirList("parts/a/b/17", &names);
    EXPECT_EQ(names, std::vector<std::string>{"db.ws"});
    // Remove deletes both the file and its numbered directory, leaving the base directories that
    // lead to it.
    t.Remove(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists("parts/a/b/17"));
    EXPECT_TRUE(Exists("parts/a/b"));
  }
  {
    // Without a partition base the open leaves the table closed.
    DbTable t(&client, nullptr, StrPtr("parts/db.ws"));
    Error e;
    EXPECT_EQ(DbTable::kOpenDone, t.Open(0, &e));
    EXPECT_FALSE(t.IsOpen());
    EXPECT_FALSE(e.Failed());
  }
}

// --- Damaged files read whole ---

// A table file of 600 rows (a root over several leaves), read back through
// a read-only open as a merge reads its sources, before and after one
// damage to its bytes.
class DamagedReadTest : public DbTableTest {
 protected:
  // kP is the size of one page in bytes, and every page offset below is a multiple of it.
  static constexpr uint32_t kP = 8192;
  static constexpr int kRows = 600;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DbTableTest::SetUp());
    // Damaged pages are read once, with a short pause.
    TunableTable::SetFromText(
        StrPtr("dbopen.retry=0,dbopen.mismatch.delay=1"));
    {
      auto t = Locked(&desc_, DbTable::kWrite);
      Error e;
      for (int i = 0; i < kRows; ++i) {
        Row r(RowKey(i).c_str(), i, RowText(i).c_str());
        t->Put(r.p(), &e);
      }
      // Unlocks inside the block, so that every page is in the file when it is read into sound_.
      ASSERT_EQ(0, t->Lock(DbTable::kUnlocked, 0, &e));
      ASSERT_FALSE(e.Failed()) << Text(e);
    }
    sound_ = ReadFile("db.test");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // An absolute path, because the damage messages name the file by its full path.
    file_ = std::string(cwd) + "/db.test";
    // Starts at page 2, since page 0 holds the header and page 1 the root. A leaf is taken only
    // when its kind is 2 and its recorded page number matches where it lies.
    for (uint32_t page = 2; page < sound_.size() / kP; ++page) {
      if (Kind(page) == 2 && Own(page) == page) leaves_.push_back(page);
    }
    // At least four leaves, so that leaves_[1] and leaves_[2] exist and are distinct, not the
    // first leaf.
    ASSERT_GE(leaves_.size(), 4u);
    ASSERT_EQ(1, Kind(1));  // the root is internal
  }

  static std::string RowKey(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%04d", i);
    return buf;
  }
  static std::string RowText(int i) {
    return "text of row " + std::to_string(i) + std::string(40, 'x');
  }

  // The 16-bit field at byte 2 of a page in the sound file, used here as the page's kind: 1 for
  // the root, 2 for a leaf.
  uint16_t Kind(uint32_t page) const {
    uint16_t v;
    std::memcpy(&v, sound_.data() + page * kP + 2, sizeof v);
    return v;
  }
  // The 64-bit field at byte 16 of a page, used here as the page number the page records for
  // itself.
  uint64_t Own(uint32_t page) const {
    uint64_t v;
    std::memcpy(&v, sound_.data() + page * kP + 16, sizeof v);
    return v;
  }

  // What a read-only open, a read lock and a scan of every row make of the
  // file: the rows delivered, and the error (empty when none) with the
  // step that met it.
  struct Read {
    int rows = 0;
    std::string step;  // "lock" or "scan"
    std::string error;
  };
  // Opens at level 1 (read-only) and takes a read lock. A failure at either step is reported under
  // "lock" with no rows. Otherwise every row is scanned with a DbCursor built with forward_only.
  Read ReadWhole(int forward_only = 0) {
    Read out;
    DbTable t(&desc_, nullptr, StrPtr());
    Error e;
    t.Open(1, &e);
    if (e.Failed() || t.Lock(DbTable::kRead, 0, &e) != 0) {
      out.step = "lock";
      out.error = Text(e);
      return out;
    }
    {
      // The cursor lives in an inner block, so it is destroyed before the table is unlocked.
      DbCursor cursor(&t, forward_only);
      Row r;
      while (t.Scan(&cursor, r.p(), &e)) ++out.rows;
    }
    if (e.Failed()) {
      out.step = "scan";
      out.error = Text(e);
    }
    // A separate Error, so that a scan failure recorded in e cannot make the unlock refuse.
    Error unlock;
    t.Lock(DbTable::kUnlocked, 0, &unlock);
    return out;
  }

  // Truncates and replaces the whole table file with the given bytes.
  void Write(const std::string &bytes) {
    std::ofstream("db.test", std::ios::binary | std::ios::trunc) << bytes;
  }

  // Eight upper-case hex digits after "0x". For example, Hex(255) gives "0x000000FF".
  static std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
  }
  // Whether text is pattern, each '?' of which stands for any one byte.
  static bool Matches(const std::string &text, const std::string &pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (pattern[i] != '?' && pattern[i] != text[i]) return false;
    }
    return true;
  }

  DbTableDesc desc_ = Desc("db.test");
  std::string sound_;
  std::string file_;
  std::vector<uint32_t> leaves_;
};

// Each damage a whole read meets fails it with a message naming the file
// and what is wrong: the header's against the file as the lock is taken,
// before any row; a page that holds another as it is read; rows that do not
// add up to the header's checksum at the end.
TEST_F(DamagedReadTest, EachDamageFailsTheReadNamingTheFile) {
  // Every named damage message begins with this text, which names the file's absolute path.
  const std::string f = "Table file " + file_ + " is damaged: ";
  // The second and third leaves, used for swaps and for the bit flip.
  const uint32_t a = leaves_[1], b = leaves_[2];
  const size_t pages = sound_.size() / kP;
  const std::string lock_failed =
      "Database locking error on db.test!\nBTree is corrupt!\n";
  const std::string scan_failed =
      "Database scan error on db.test!\nBTree is corrupt!\n";
  auto put64 = [](std::string *s, size_t at, int64_t v) {
    std::memcpy(&(*s)[at], &v, sizeof v);
  };
  auto put32 = [](std::string *s, size_t at, uint32_t v) {
    std::memcpy(&(*s)[at], &v, sizeof v);
  };
  auto swap_pages = [](std::string *s, size_t x, size_t y) {
    std::string held = s->substr(x * kP, kP);
    s->replace(x * kP, kP, s->substr(y * kP, kP));
    s->replace(y * kP, kP, held);
  };
  // The first entry of a leaf: its offset on the page and its key and data
  // lengths.
  auto entry = [&](const std::string &s, uint32_t page, uint32_t *k,
                   uint32_t *d) {
    // The 16-bit value at byte 24 of the page gives the entry's offset. The key length and data
    // length are read as the two 32-bit values at the start of the entry.
    uint16_t off;
    std::memcpy(&off, s.data() + page * kP + 24, sizeof off);
    std::memcpy(k, s.data() + page * kP + off, sizeof *k);
    std::memcpy(d, s.data() + page * kP + off + 4, sizeof *d);
    return page * kP + off;
  };

  uint32_t kept;
  // The 32-bit header value at byte 44, which the cases treat as the checksum of all rows.
  std::memcpy(&kept, sound_.data() + 44, sizeof kept);
  ASSERT_NE(kept, 0u);
  int64_t last_word;
  std::memcpy(&last_word, sound_.data() + 16, sizeof last_word);
  // The header value at byte 16 names the last page handed out, which for the sound file is the
  // file's last page.
  ASSERT_EQ(last_word, static_cast<int64_t>(pages) - 1);
  // Every row comes, and the end says they are not the file's.
  auto sums = [&](const std::string &read, const std::string &header) {
    return scan_failed + f +
           "its rows do not add up to the checksum its header keeps (" + read +
           " read, " + header + " kept).";
  };

  struct Case {
    const char *what;
    std::function<void(std::string *)> damage;
    const char *step;
    std::string error;
    int rows;  // delivered before the failure; -1: not counted
  };
  const Case kCases[] = {
      {"cut inside a page",
       [&](std::string *s) { s->resize(s->size() - 100); }, "lock",
       lock_failed + f + "its " + std::to_string(sound_.size() - 100) +
           " bytes are no whole number of the 8192-byte pages its header "
           "gives.",
       0},
      {"cut at a page's end",
       [&](std::string *s) { s->resize(s->size() - kP); }, "lock",
       lock_failed + f + "its header has handed out pages up to page " +
           std::to_string(pages - 1) + ", but the file ends at page " +
           std::to_string(pages - 2) + ".",
       0},
      {"cut to the header alone", [&](std::string *s) { s->resize(kP); },
       "lock",
       lock_failed + f +
           "it holds 1 page(s), too few for a header and the root of its "
           "tree.",
       0},
      {"page size in the header doubled",
       [&](std::string *s) {
         // Offset 8 holds the page size in the header. Doubling it makes the file be read as pages
         // of 16384 bytes.
         put32(s, 8, 2 * kP);
         // An even count of pages, so that the size alone does not tell.
         if (s->size() / kP % 2) s->append(kP, '\0');
       },
       "lock",
       lock_failed + f + "its header has handed out pages up to page " +
           std::to_string(last_word) + ", but the file ends at page " +
           std::to_string((pages + pages % 2) / 2 - 1) + ".",
       0},
      {"free-page root in the header past the end",
       [&](std::string *s) { put64(s, 24, static_cast<int64_t>(pages) + 5); },
       "lock",
       lock_failed + f + "its header puts the tree of its free pages at page " +
           std::to_string(pages + 5) + ", outside pages 2 to " +
           std::to_string(pages - 1) + ".",
       0},
      {"root page swapped with a leaf",
       [&](std::string *s) { swap_pages(s, 1, a); }, "lock",
       lock_failed + f +
           "with the 8192-byte pages its header gives, page 1 holds no root "
           "of its tree.",
       0},
      {"two leaves swapped", [&](std::string *s) { swap_pages(s, a, b); },
       "scan",
       scan_failed + f + "page " + std::to_string(a) + " holds page " +
           std::to_string(b) + ".",
       -1},
      {"a leaf zeroed",
       [&](std::string *s) { s->replace(a * kP, kP, std::string(kP, '\0')); },
       "scan",
       "Database scan error on db.test!\nBTree is corrupt!", -1},
      {"one bit of a row's text flipped",
       [&](std::string *s) {
         // Flips a bit near the end of the first entry of leaf b. The tree stays readable, so all
         // rows arrive and only the checksum shows the change.
         uint32_t k, d;
         const size_t at = entry(*s, b, &k, &d);
         (*s)[at + 9 + k + d - 8] ^= 0x10;
       },
       "scan", sums("0x????????", Hex(kept)), kRows},
      {"the checksum in the header changed",
       [&](std::string *s) { put32(s, 44, ~kept); }, "scan",
       sums(Hex(kept), Hex(~kept)), kRows},
  };
  // Each case starts from a fresh copy of the sound file, so only one damage is present at a time.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound_;
    c.damage(&bytes);
    Write(bytes);
    const Read r = ReadWhole();
    EXPECT_EQ(r.step, c.step);
    // The read checksum of a flipped row cannot be known ahead, so it is matched with '?'
    // wildcards.
    EXPECT_TRUE(Matches(r.error, c.error)) << r.error << "\n" << c.error;
    // Cases that fail partway through the scan give -1, and their row count is not checked.
    if (c.rows >= 0) {
      EXPECT_EQ(r.rows, c.rows);
    }
  }
  // The same rows read in page order: the page read out of place, and the
  // changed row at the end.
  for (int swap : {1, 0}) {
    SCOPED_TRACE(swap ? "swapped, in page order" : "flipped, in page order");
    std::string bytes = sound_;
    if (swap) {
      swap_pages(&bytes, a, b);
    } else {
      uint32_t k, d;
      const size_t at = entry(bytes, b, &k, &d);
      bytes[at + 9 + k + d - 8] ^= 0x10;
    }
    Write(bytes);
    // A forward-only cursor. The swapped pages are still caught by the page-number check, and the
    // flipped bit is still caught at the end by the checksum.
    const Read r = ReadWhole(1);
    EXPECT_EQ(r.step, "scan");
    EXPECT_NE(r.error.find(swap ? f + "page " + std::to_string(a) +
                                      " holds page " + std::to_string(b) + "."
                                : f + "its rows do not add up"),
              std::string::npos)
        << r.error;
  }
}

// The sound file reads whole with either cursor; a read that does not see
// every row (positioned at a key) and a file opened for writing are not
// judged by the checksum.
TEST_F(DamagedReadTest, OnlyAWholeReadOfAFileOnlyReadIsJudged) {
  // The sound file reads all 600 rows without error with either kind of cursor.
  for (int forward_only : {0, 1}) {
    const Read r = ReadWhole(forward_only);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rows, kRows);
  }
  std::string bytes = sound_;
  // Any value other than the kept checksum works here; the rows themselves are not changed.
  const uint32_t wrong = 0x12345678;
  std::memcpy(&bytes[44], &wrong, sizeof wrong);
  Write(bytes);
  {
    DbTable t(&desc_, nullptr, StrPtr());
    Error e;
    t.Open(1, &e);
    ASSERT_EQ(0, t.Lock(DbTable::kRead, 0, &e)) << Text(e);
    DbCursor cursor(&t);
    Row from(RowKey(1).c_str(), 0, "");
    // Positioned at k0001, so row k0000 is skipped and the read is not whole. 599 rows arrive and
    // no checksum error is raised.
    cursor.Position(from.p());
    Row r;
    int rows = 0;
    while (t.Scan(&cursor, r.p(), &e)) ++rows;
    EXPECT_EQ(rows, kRows - 1);
    EXPECT_FALSE(e.Failed()) << Text(e);
    Row probe(RowKey(7).c_str(), 0, "");
    // A single get is not judged by the checksum either.
    EXPECT_EQ(1, t.Get(probe.p(), &e));
    EXPECT_FALSE(e.Failed()) << Text(e);
    Error unlock;
    t.Lock(DbTable::kUnlocked, 0, &unlock);
  }
  {
    // Locked opens at level 0, which may write. The whole scan of the file with the wrong checksum
    // then passes without error.
    auto t = Locked(&desc_, DbTable::kRead);
    DbCursor cursor(t.get());
    Row r;
    int rows = 0;
    Error e;
    while (t->Scan(&cursor, r.p(), &e)) ++rows;
    EXPECT_EQ(rows, kRows);
    EXPECT_FALSE(e.Failed()) << Text(e);
    t->Lock(DbTable::kUnlocked, 0, &e);
  }
}

}  // namespace dbtable_test
