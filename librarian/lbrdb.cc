/*
 * Holds a revision's whole contents in value_. Open with mode 0 copies the stored row into value_,
 * and Read then serves it from read_offset_. Any other mode clears value_, Write appends to it,
 * and Checkin stores it as one row. Every table access goes through a scoped TinyTable, which
 * opens and locks "tiny.db" and unlocks it and frees its row on destruction, so no lock outlives a
 * single call. Close only clears is_open_; nothing reaches the table before Checkin.
 */
#include "librarian/lbrdb.h"

#include <algorithm>
#include <cstring>

#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "librarian/msgrcs.h"

namespace {

// A librarian has no journal: nothing of "tiny.db" is journalled.
const DbTableDesc kTinyDesc = {"tiny.db",
                               &DbKeyValueRecordDb,
                               &DbKeyValueRecordIo,
                               0,
                               0,
                               kDbTableNoJournal,
                               0,
                               0,
                               nullptr,
                               nullptr,
                               0};

// Folds the key in place, byte by byte, through FoldChar.
void FoldAscii(StrBuf *text) {
  char *p = text->Data();
  for (uint32_t i = 0; i < text->Length(); ++i) {
    p[i] = static_cast<char>(FoldChar(static_cast<unsigned char>(p[i])));
  }
}

// One operation's open and locked "tiny.db" with a row of its layout.
class TinyTable {
 public:
  // open_level: 0 creates the file, 1 reads only; level the lock level.
  TinyTable(int open_level, int level, Error *e)
      : table_(&kTinyDesc, nullptr, StrPtr()), row_(Layout().NewRow()) {
    // A failed open skips the lock, and the destructor then skips the unlock.
    table_.Open(open_level, e);
    if (!e->Failed()) table_.Lock(level, 0, e);
  }
  ~TinyTable() {
    // Dropping the lock must not meet an error set by the work before.
    Error ignored;
    if (table_.LockLevel() != DbTable::kUnlocked) {
      table_.Lock(DbTable::kUnlocked, 0, &ignored);
    }
    Layout().FreeRow(row_);
  }
  TinyTable(const TinyTable &) = delete;
  TinyTable &operator=(const TinyTable &) = delete;

  StrBuf *Key() { return Column(0); }
  StrBuf *Value() { return Column(1); }

  // The row of key: true when found (Key and Value hold it).
  bool Get(const StrPtr &key, Error *e) {
    Key()->Set(key);
    // Any result other than 1 reads as not found; the caller tells a real failure by testing e.
    return table_.Get(row_, e) == 1;
  }
  void Put(const StrPtr &key, const StrPtr &value, Error *e) {
    Key()->Set(key);
    Value()->Set(value);
    table_.Put(row_, e);
  }
  bool Delete(const StrPtr &key, Error *e) {
    Key()->Set(key);
    return table_.Delete(row_, e) == 1;
  }

 private:
  static const DbRecordIo &Layout() { return DbKeyValueRecordIo; }
  StrBuf *Column(int i) {
    return DbvTypeOctets::Buf(row_ + Layout().Attr(i).offset);
  }

  DbTable table_;
  char *row_;
};

}  // namespace

LbrDb::LbrDb(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : Lbr(lbr_file, lbr_rev) {
  BuildKey();
}

const DbTableDesc *LbrDb::TinyDesc() { return &kTinyDesc; }

// For example, lbr_file "depot/a" and lbr_rev "1.3" give the key "depot/a/1.3".
void LbrDb::BuildKey() {
  key_.Set(lbr_file_);
  key_.AppendText("/");
  key_.AppendStr(lbr_rev_);
}

void LbrDb::Open(int mode, Error *e) {
  AddStat(kStatOpens, 1);
  if (DebugLevel(kDebugLbr) >= 1) {
    TunableTable::DebugPrint("LbrDbOpen: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  // In write mode this folded key is the one Checkin later stores under.
  if (fold_case_) FoldAscii(&key_);
  if (mode != 0) {
    value_.Clear();
  } else {
    bool found = false;
    {
      TinyTable tiny(1, DbTable::kRead, e);
      if (!e->Failed()) found = tiny.Get(key_, e);
      if (!found && fold_case_ && !e->Failed()) {
        // Rebuilds the unfolded key for the second lookup.
        BuildKey();
        found = tiny.Get(key_, e);
      }
      if (found) {
        // Takes the stored spelling of the key, so a later Checkin or Delete reaches the same row.
        key_.Set(*tiny.Key());
        value_.Set(*tiny.Value());
      }
    }
    // A missing row is reported only when no earlier error explains it.
    if (!found && !e->Failed()) {
      e->AddMessage(MsgRcs::kCheckoutFailed).AddArg(key_);
    }
    read_offset_ = 0;
  }
  is_open_ = e->Failed() ? 0 : 1;
}

void LbrDb::Write(const char *data, int length, Error *e) {
  (void)e;
  AddStat(kStatWrites, 1);
  if (length <= 0) return;
  value_.AppendBytes(data, static_cast<uint32_t>(length));
  AddStat(kStatWriteBytes, static_cast<uint64_t>(length));
}

int LbrDb::Read(char *buffer, int size, Error *e) {
  (void)e;
  AddStat(kStatReads, 1);
  // Example: with 10 bytes held, read_offset_ 8 and size 4, n is 2, and the next call returns 0.
  if (size <= 0 || read_offset_ >= value_.Length()) return 0;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(size),
                                        value_.Length() - read_offset_);
  std::memcpy(buffer, value_.Text() + read_offset_, n);
  read_offset_ += n;
  AddStat(kStatReadBytes, n);
  return static_cast<int>(n);
}

void LbrDb::Close(Error *e) {
  (void)e;
  AddStat(kStatCloses, 1);
  is_open_ = 0;
}

bool LbrDb::Exists() {
  AddStat(kStatExists, 1);
  return true;
}

void LbrDb::Checkin(Error *e) {
  AddStat(kStatCheckins, 1);
  // A pending error skips the store, and nothing reaches the table.
  if (e->Failed()) return;
  TinyTable tiny(0, DbTable::kWrite, e);
  if (!e->Failed()) tiny.Put(key_, value_, e);
}

void LbrDb::Delete(Error *e) {
  AddStat(kStatDeletes, 1);
  // The in-memory contents are dropped even when an earlier error stops the table delete.
  value_.Clear();
  if (e->Failed()) return;
  TinyTable tiny(0, DbTable::kWrite, e);
  if (e->Failed()) return;
  // The folded key is tried only when the key as held matched no row and no error occurred.
  if (!tiny.Delete(key_, e) && fold_case_ && !e->Failed()) {
    FoldAscii(&key_);
    tiny.Delete(key_, e);
  }
}
