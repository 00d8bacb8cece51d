#include "db/dbpipemap.h"

#include <cstring>

#include "db/dbvtype.h"
#include "db/msgdb.h"
#include "db/msgdbpipe.h"
#include "foundation/mapstrings.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"

namespace {

// One row of the map scan's state table: what the next state is after the
// state's action, and the alternate an action may choose instead.
struct MapScanState {
  const char *name;
  int32_t next;
  int32_t alternate;
};

constexpr MapScanState kMapScanStates[] = {
    {"FILL", DbPipeMapScan::kPosition, DbPipeMapScan::kEmpty},
    {"POSITION", DbPipeMapScan::kFetch, DbPipeMapScan::kFetch},
    {"FETCH", DbPipeMapScan::kCompare, DbPipeMapScan::kFill},
    {"COMPARE", DbPipeMapScan::kWhich, DbPipeMapScan::kFetch},
    {"WHICH", DbPipeMapScan::kRefill, DbPipeMapScan::kFetch},
    {"REFILL", DbPipeMapScan::kRecompare, DbPipeMapScan::kEmpty},
    {"COMPARE", DbPipeMapScan::kRewhich, DbPipeMapScan::kFetch},
    {"WHICH", DbPipeMapScan::kRefill, DbPipeMapScan::kPosition},
    {"EMPTY", DbPipeMapScan::kEmpty, DbPipeMapScan::kEmpty},
};

static_assert(sizeof(kMapScanStates) / sizeof(kMapScanStates[0]) ==
                  DbPipeMapScan::kEmpty + 1,
              "one table row per state");

// Sets value (of attr, in row) to the first value of its order.
void SetToStart(const DbAttr &attr, char *row) {
  if (attr.direction < 0) {
    attr.type->SetMax(row + attr.offset);
  } else {
    attr.type->SetZero(row + attr.offset);
  }
}

}  // namespace

// --- DbPipeMap ---

DbPipeMap::DbPipeMap(DbPipe *source, const char *path_column, ViewMap *map,
                     int side)
    : DbPipeThru(source), map_(map), side_(side ? 1 : 0) {
  // A table pipe that got no table has no record: such a stage has nothing
  // to read, like one without a map.
  if (!record_) map_ = nullptr;
  if (!map_) return;
  path_attr_ = DbRecordDb::FindAttr(*record_, path_column);
  if (!path_attr_->type->IsText()) {
    // A path column must hold text: anything else is a fault of the caller.
    Error *fatal = DbFatalError();
    fatal->AddMessage(MsgDb::kBadTypeAttr).AddArgText(path_column);
    DbFailAndExit(fatal);
  }
}

StrBuf *DbPipeMap::PathOf(char *row) const {
  return path_attr_->type->GetText(row + path_attr_->offset);
}

const MessageId *DbPipeMap::Why(int wanted) {
  if (!explained_ && wanted >= count_ && map_ &&
      (!map_->HasMap() || wanted < source_->Count())) {
    if (const MessageId *reason = map_->EmptyReason()) return reason;
  }
  return DbPipeThru::Why(wanted);
}

// --- DbPipeMapScan ---

DbPipeMapScan::DbPipeMapScan(DbPipe *source, const char *path_column,
                             ViewMap *map, int side)
    : DbPipeMap(source, path_column, map, side) {
  if (!map_) return;
  prefixes_ = map_->BuildStrings(static_cast<int>(side_));
  state_ = kFill;
  key_record_ = new DbRecordDb(record_, static_cast<int>(record_->RowSize()),
                               path_attr_->name, 0, 0);
  key_row_ = record_->NewRow();
  record_->SetRowToStart(key_row_);
  subdir_row_ = record_->NewRow();
}

DbPipeMapScan::~DbPipeMapScan() {
  if (key_row_) record_->FreeRow(key_row_);
  if (subdir_row_) record_->FreeRow(subdir_row_);
  delete prefixes_;
  delete key_record_;
}

const char *DbPipeMapScan::StateName(int state) {
  if (state < 0 || state > kEmpty) return "?";
  return kMapScanStates[state].name;
}

void DbPipeMapScan::TakePrefix(int index) {
  prefix_index_ = index;
  int bits = 0;
  prefixes_->Get(index, &prefix_, &bits);
  prefix_bits_ = static_cast<uint32_t>(bits);
  path_attr_->StoreText(key_row_, prefix_);
}

bool DbPipeMapScan::NextPrefix() {
  if (prefix_index_ + 1 >= prefixes_->Count()) {
    prefix_index_ = prefixes_->Count();
    return false;
  }
  TakePrefix(prefix_index_ + 1);
  return true;
}

int DbPipeMapScan::ReturnRow(char *row) {
  const StrBuf *path = PathOf(row);
  if (!prefix_bits_ && path->Length() > prefix_.Length()) {
    const char *from = path->Text() + prefix_.Length();
    const void *slash =
        std::memchr(from, '/', path->Length() - prefix_.Length());
    if (slash) {
      // No line under this prefix reaches into a subdirectory: the next row
      // worth reading is the first one past "<subdir>/", which is where
      // "<subdir>0" sorts ('0' follows '/').
      uint32_t cut = static_cast<uint32_t>(static_cast<const char *>(slash) -
                                           path->Text());
      record_->CopyRecord(subdir_row_, row);
      StrBuf *subdir = PathOf(subdir_row_);
      subdir->SetLength(cut);
      subdir->AppendBytes("0", 1);
      // The columns after the path start from the first of their order, so
      // that a row whose path is exactly "<subdir>0" is not skipped because
      // the copied row's later key columns sort after its own.
      const int path_index = static_cast<int>(path_attr_ - &record_->Attr(0));
      for (int i = path_index + 1; i < record_->Count(); ++i) {
        SetToStart(record_->Attr(i), subdir_row_);
      }
      if (Tracing()) {
        TunableTable::DebugPrint("%s subDirPos: %s\n", trace_.Text(),
                                 subdir->Text());
      }
      source_->Position(subdir_row_);
    }
  }
  if (Tracing()) {
    TunableTable::DebugPrint("%s ret: %s\n", trace_.Text(), path->Text());
  }
  ++count_;
  return 1;
}

int DbPipeMapScan::Get(char *row, Error *e) {
  if (e->Failed()) return 0;
  for (;;) {
    const int current = state_;
    const MapScanState &s = kMapScanStates[current];
    if (Tracing()) {
      TunableTable::DebugPrint("%s MapScan %s\n", trace_.Text(), s.name);
    }
    state_ = s.next;
    switch (current) {
      case kFill:
      case kRefill:
        if (!NextPrefix()) {
          state_ = s.alternate;
          return 0;
        }
        break;
      case kPosition:
        if (Tracing()) {
          TunableTable::DebugPrint("%s pos: %s\n", trace_.Text(),
                                   PathOf(key_row_)->Text());
        }
        source_->Position(key_row_);
        break;
      case kFetch: {
        const int got = source_->Get(row, e);
        if (!got) state_ = s.alternate;
        if (Tracing()) {
          TunableTable::DebugPrint("%s get: %s\n", trace_.Text(),
                                   PathOf(row)->Text());
        }
        break;
      }
      case kCompare:
      case kRecompare:
        last_compare_ = key_record_->LeftCompare(key_row_, row);
        if (!last_compare_) {
          state_ = s.alternate;
          return ReturnRow(row);
        }
        break;
      case kWhich:
      case kRewhich:
        // Above 0: the row still lies before the prefix.
        if (last_compare_ > 0) state_ = s.alternate;
        break;
      default:
        state_ = kEmpty;
        return 0;
    }
    if (e->Failed()) return 0;
  }
}

void DbPipeMapScan::Position(const char *row) {
  if (!prefixes_) return;
  const uint32_t r = PathOf(row)->Length();
  for (int i = 0; i < prefixes_->Count(); ++i) {
    TakePrefix(i);
    const uint32_t p = prefix_.Length();
    // The shorter path against the start of the longer, signed as row
    // against prefix.
    const int c = p < r ? -key_record_->LeftCompare(key_row_, row)
                        : key_record_->LeftCompare(row, key_row_);
    if (c > 0) continue;
    state_ = kFetch;
    const char *at = (c < 0 || p > r) ? key_row_ : row;
    if (Tracing()) {
      TunableTable::DebugPrint("%s pos: %s -> %s\n", trace_.Text(),
                               PathOf(row)->Text(), PathOf(at)->Text());
    }
    source_->Position(at);
    return;
  }
  state_ = kEmpty;
}

// --- DbPipeMapCheck ---

DbPipeMapCheck::DbPipeMapCheck(DbPipe *source, const char *path_column,
                               ViewMap *map, int side)
    : DbPipeMap(source, path_column, map, side) {}

int DbPipeMapCheck::Get(char *row, Error *e) {
  if (!map_) return 0;
  while (source_->Get(row, e)) {
    if (map_->FindLine(static_cast<int>(side_), *PathOf(row))) {
      ++count_;
      return 1;
    }
    if (count_ < budget_limit_ && --reject_budget_ < 0) {
      e->AddMessage(MsgDbPipe::kMapCheckRejected);
      return 0;
    }
  }
  return 0;
}
