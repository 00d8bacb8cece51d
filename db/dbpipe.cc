/*
 * Implements pull-based row pipes. DbPipeDb scans one table through a cursor, takes its table from
 * a DbTableLocker and reports progress to the locker's keep-alive hook. DbPipeThru wraps a source
 * pipe, owns and deletes it, and forwards calls to it. Its subclasses filter what Get returns:
 * DbPipeRestrict and DbPipeRestrictKey match against a stored row, DbPipeSelect asks a selector,
 * DbPipeUniq drops adjacent repeats, and DbPipeProbe positions the source at a key and returns
 * only matching rows. DbKeyPairs turns key text into the paired attribute lists and comparison
 * codes that these filters use. Base DbPipe ends the process on Position, Probe and GetIndex.
 * FillArray drains Get into a DbArray.
 */
#include "db/dbpipe.h"

#include <cstring>

#include "db/dbarray.h"
#include "db/dbcursor.h"
#include "db/dbkeepalive.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dbvtype.h"
#include "db/msgdb.h"
#include "db/msgdbpipe.h"
#include "foundation/debug.h"
#include "foundation/tunabletable.h"

namespace {

// Adds id to the database's fatal error and exits through DbFailAndExit; it never returns.
[[noreturn]] void Fatal(const MessageId &id) {
  Error *e = DbFatalError();
  e->AddMessage(id);
  DbFailAndExit(e);
}

const char *ReasonText(const MessageId *reason) {
  return reason ? reason->fmt : "(no reason)";
}

// The table pipe tells the keep-alive watcher about its rows this often.
constexpr int kKeepAliveEvery = 10;

}  // namespace

// --- DbKeyPairs ---

void DbKeyPairs::Parse(const DbRecord *left_record,
                       const DbRecord *right_record, const char *text) {
  // A null right record means both sides of each pair are looked up in the left record.
  if (!right_record) right_record = left_record;
  if (DebugLevel(kDebugDb) >= 3) TunableTable::DebugPrint("SetOrder:\n");
  count = 0;
  left.ClearAttrs();
  right.ClearAttrs();
  // count is reset and both attribute lists are cleared before the text is read, so empty or null
  // text leaves no pairs.
  if (!text || !*text) return;

  StrBuf left_name;
  StrBuf right_name;
  const char *p = text;
  // Items are split at ',' and each has the form left[/right][=flags]. For "id/key=dG,name": the
  // pair id and key is descending with code kAbove, and the pair name and name uses kEqual.
  for (;;) {
    const char *item_end = std::strchr(p, ',');
    if (!item_end) item_end = p + std::strlen(p);
    const char *eq = static_cast<const char *>(
        std::memchr(p, '=', static_cast<size_t>(item_end - p)));
    const char *names_end = eq ? eq : item_end;
    // A '/' is searched for only before the '=', so a '/' among the flags does not split the
    // names.
    const char *slash = static_cast<const char *>(
        std::memchr(p, '/', static_cast<size_t>(names_end - p)));

    left_name.Clear();
    right_name.Clear();
    if (slash) {
      left_name.AppendBytes(p, static_cast<uint32_t>(slash - p));
      right_name.AppendBytes(slash + 1,
                             static_cast<uint32_t>(names_end - slash - 1));
    } else {
      left_name.AppendBytes(p, static_cast<uint32_t>(names_end - p));
      right_name.AppendBytes(p, static_cast<uint32_t>(names_end - p));
    }

    int32_t code = kEqual;
    bool descending = false;
    if (eq) {
      // Among the flags, 'd' sets descending and the last code letter wins. Unknown letters are
      // ignored.
      for (const char *m = eq + 1; m < item_end; ++m) {
        switch (*m) {
          case 'd':
            descending = true;
            break;
          case '!':
            code = kDifferent;
            break;
          case 'G':
            code = kAbove;
            break;
          case 'L':
            code = kBelow;
            break;
          case 'g':
            code = kAtLeast;
            break;
          case 'l':
            code = kAtMost;
            break;
          default:
            break;
        }
      }
    }
    AddPair(*left_record, left_name.Text(), *right_record, right_name.Text(),
            code, descending);
    if (!*item_end) break;
    p = item_end + 1;
  }
}

void DbKeyPairs::AddPair(const DbRecord &left_record, const char *left_name,
                         const DbRecord &right_record, const char *right_name,
                         int32_t code, bool descending) {
  // Adding a pair beyond kMaxPairs ends the process.
  if (count >= kMaxPairs) Fatal(MsgDbPipe::kTooManyKeys);
  const DbAttr *l = DbRecordDb::FindAttr(left_record, left_name);
  const DbAttr *r = DbRecordDb::FindAttr(right_record, right_name);
  DbAttr *lc = left.AddAttr(*l);
  DbAttr *rc = right.AddAttr(*r);
  codes[count++] = code;
  // Descending order is set on both copied attributes, so both sides of the pair sort the same
  // way.
  if (descending) {
    lc->direction = -1;
    rc->direction = -1;
  }
  if (DebugLevel(kDebugDb) >= 3) {
    TunableTable::DebugPrint("\t%s %d + %d %s %d + %d\n", left_name, lc->offset,
                             lc->type->Width(), right_name, rc->offset,
                             rc->type->Width());
  }
  // Both attributes of a pair must have the same storage name; otherwise the process ends with a
  // message naming both attributes.
  if (std::strcmp(lc->type->StorageName(), rc->type->StorageName()) != 0) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDbPipe::kIncompatibleKeys)
        .AddArgText(left_name)
        .AddArgText(right_name);
    DbFailAndExit(e);
  }
}

// --- DbPipe ---

DbPipe::~DbPipe() = default;

void DbPipe::Position(const char *) { Fatal(MsgDbPipe::kPositionNotAllowed); }

void DbPipe::Probe(const char *) { Fatal(MsgDbPipe::kProbeNotAllowed); }

// The base pipe returns its reason whatever number of rows was wanted.
const MessageId *DbPipe::Why(int) { return reason_; }

int DbPipe::GetIndex() { Fatal(MsgDbPipe::kGetIndexNoArray); }

DbArray *DbPipe::FillArray(DbArray *array, Error *e) {
  for (;;) {
    char *row = array->NewRow(e);
    if (!row) break;
    // A slot that Get could not fill is dropped, so the array holds only delivered rows.
    if (!Get(row, e)) {
      array->DropLast();
      break;
    }
  }
  return array;
}

DbArray *DbPipe::ReadAll(Error *e) {
  // The caller gets a newly allocated array laid out by this pipe's record.
  return FillArray(new DbArray(record_, nullptr), e);
}

// --- DbPipeThru ---

DbPipeThru::DbPipeThru(DbPipe *source)
    : DbPipe(source->Record()), source_(source) {}

// A through-pipe owns its source, so deleting a chain deletes every pipe in it.
DbPipeThru::~DbPipeThru() { delete source_; }

int DbPipeThru::Get(char *row, Error *e) { return source_->Get(row, e); }

void DbPipeThru::Position(const char *row) { source_->Position(row); }

void DbPipeThru::Probe(const char *key_row) { source_->Probe(key_row); }

void DbPipeThru::Release() { source_->Release(); }

int DbPipeThru::CountQuery() { return source_->CountQuery(); }

const MessageId *DbPipeThru::Why(int wanted) {
  const MessageId *answer = nullptr;
  const char *first;
  const char *second;
  // Having returned more rows than wanted needs no reason, so nullptr is returned. Otherwise the
  // source's reason is passed on, or this pipe's own reason if the source has none.
  if (wanted < count_) {
    first = "returned";
    second = "allrows";
  } else if (const MessageId *from_source = source_->Why(wanted)) {
    answer = from_source;
    first = "source";
    second = from_source->fmt;
  } else {
    answer = reason_;
    first = "empty";
    second = ReasonText(reason_);
  }
  if (Tracing()) {
    TunableTable::DebugPrint("%s %s %d rows", trace_.Text(), first, count_);
    if (wanted) TunableTable::DebugPrint(" (wanted %d)", wanted);
    TunableTable::DebugPrint(" %s\n", second);
  }
  return answer;
}

// --- DbPipeDb ---

DbPipeDb::DbPipeDb(DbTableLocker *locker, int table, int level, int keep_alive,
                   const StrPtr *partition_path)
    : DbPipe(nullptr),
      table_(locker->GetDb(table, level, partition_path)),
      keep_alive_(locker->StartHook()),
      locker_(locker),
      index_(table),
      keep_alive_flag_(keep_alive) {
  // GetDb may give no table. Then record_ and cursor_ stay unset, and Get and GetStored return 0
  // through Started.
  if (table_) {
    record_ = table_->RecordIo();
    cursor_ = new DbCursor(table_);
  }
}

DbPipeDb::~DbPipeDb() { delete cursor_; }

bool DbPipeDb::Started() {
  if (!cursor_) return false;
  // The first read positions the cursor at the start unless Position was called before it.
  if (!positioned_) {
    cursor_->Position(nullptr);
    positioned_ = 1;
  }
  return true;
}

int DbPipeDb::Get(char *row, Error *e) {
  if (!Started()) return 0;
  if (!table_->Scan(cursor_, row, e)) return 0;
  return Delivered(e);
}

// Stored reads skip Delivered, so they are neither counted nor reported to the keep-alive hook.
int DbPipeDb::GetStored(StrPtr *key, StrPtr *data, Error *e) {
  if (!Started()) return 0;
  return table_->ScanStored(cursor_, key, data, e);
}

int DbPipeDb::Delivered(Error *e) {
  // The hook gets count_ before the increment, so it hears at the 1st, 11th, 21st row and so on.
  // The report kind follows the keep-alive flag.
  if (keep_alive_ && count_ % kKeepAliveEvery == 0) {
    keep_alive_->RowSeen(
        keep_alive_flag_ ? DbKeepAlive::kPipeRowsKept : DbKeepAlive::kPipeRows,
        count_, e);
  }
  // A failure in e, including one left by the watcher, makes this row count as not delivered and
  // stops the pipe. e must not be null.
  if (e->Failed()) return 0;
  ++count_;
  return 1;
}

void DbPipeDb::Position(const char *row) {
  if (cursor_) cursor_->Position(row);
  // positioned_ is set even without a cursor, so a later read does not re-position at the start.
  positioned_ = 1;
}

void DbPipeDb::Release() {
  // index_ -1 marks the table as already unlocked, so a second Release ends the process.
  if (index_ < 0) Fatal(MsgDbPipe::kDoubleRelease);
  locker_->UnlockOne(index_);
  index_ = -1;
}

const MessageId *DbPipeDb::Why(int wanted) {
  // A reason is given only when the caller wanted at least as many rows as were delivered.
  const MessageId *answer = wanted >= count_ ? reason_ : nullptr;
  if (Tracing()) {
    TunableTable::DebugPrint("%s DbPipeDb %d/%d: %s\n", trace_.Text(), count_,
                             wanted, ReasonText(answer));
  }
  return answer;
}

// --- DbPipeRestrict ---

DbPipeRestrict::DbPipeRestrict(DbPipe *source, char *compare_row,
                               const char *key_text, int owns)
    : DbPipeThru(source), compare_row_(compare_row), owns_(owns) {
  pairs_.Parse(record_, record_, key_text);
}

DbPipeRestrict::~DbPipeRestrict() {
  // Only an owned compare row (owns_ 1) is freed here.
  if (owns_ == 1) record_->FreeRow(compare_row_);
}

bool DbPipeRestrict::Satisfies(const char *row) const {
  // A row passes when comparing it with compare_row_ under the pair codes gives 0.
  return pairs_.left.Compare(row, compare_row_, &pairs_.right, pairs_.codes,
                             0) == 0;
}

int DbPipeRestrict::Get(char *row, Error *e) {
  while (source_->Get(row, e)) {
    if (Satisfies(row)) {
      ++count_;
      return 1;
    }
  }
  return 0;
}

// --- DbPipeRestrictKey ---

DbPipeRestrictKey::DbPipeRestrictKey(DbPipe *source, const char *key_text)
    : DbPipeRestrict(source, source->Record()->NewRow(), key_text, 1) {}

int DbPipeRestrictKey::Get(char *row, Error *e) {
  // Unlike DbPipeRestrict, the first row that fails the match ends the pipe instead of being
  // skipped.
  if (!source_->Get(row, e) || !Satisfies(row)) return 0;
  ++count_;
  return 1;
}

void DbPipeRestrictKey::Position(const char *row) {
  // The positioning row also becomes the row that later rows must match. A null row keeps the old
  // one.
  if (row) record_->CopyRecord(compare_row_, row);
  source_->Position(row);
}

// --- DbPipeSelect ---

DbPipeSelect::DbPipeSelect(DbPipe *source, DbPipeSelector *selector)
    : DbPipeThru(source), selector_(selector) {
  // The pipe's reason comes from the selector's Start, given before any row is read.
  reason_ = selector_->Start();
}

DbPipeSelect::~DbPipeSelect() { delete selector_; }

int DbPipeSelect::Get(char *row, Error *e) {
  while (source_->Get(row, e)) {
    if (selector_->Accept(row)) {
      ++count_;
      return 1;
    }
  }
  return 0;
}

// --- DbPipeUniq ---

DbPipeUniq::DbPipeUniq(DbPipe *source, const char *key_text)
    : DbPipeThru(source),
      key_(source->Record(), static_cast<int>(source->Record()->RowSize()),
           key_text, 0, 0),
      last_key_(record_->NewRow()) {
  key_.SetRowToStart(last_key_);
}

DbPipeUniq::~DbPipeUniq() { record_->FreeRow(last_key_); }

int DbPipeUniq::Get(char *row, Error *e) {
  while (source_->Get(row, e)) {
    // Only rows adjacent in the source are compared, so a repeat separated by another key is
    // delivered again.
    if (have_last_ && key_.Compare(row, last_key_, nullptr, nullptr, 0) == 0) {
      continue;
    }
    key_.CopyRecord(last_key_, row);
    have_last_ = 1;
    ++count_;
    return 1;
  }
  return 0;
}

void DbPipeUniq::Position(const char *row) {
  // Repositioning forgets the last key, so the first row after it is always delivered.
  key_.SetRowToStart(last_key_);
  have_last_ = 0;
  source_->Position(row);
}

// --- DbPipeProbe ---

DbPipeProbe::DbPipeProbe(const DbRecord *key_record, DbPipe *source,
                         const char *key_text, const char *initial_key)
    : DbPipeThru(source) {
  key_layout_.Append(*key_record);
  key_row_ = key_layout_.NewRow();
  position_row_ = record_->NewRow();
  key_layout_.SetRowToStart(key_row_);
  record_->SetRowToStart(position_row_);
  // The left side of the pairs is the key layout and the right side is the source's record.
  pairs_.Parse(&key_layout_, record_, key_text);
  if (initial_key) {
    pairs_.left.CopyRecordFrom(key_row_, initial_key, pairs_.left);
    if (pairs_.CanPosition()) PositionAtKey();
  }
}

DbPipeProbe::~DbPipeProbe() {
  key_layout_.FreeRow(key_row_);
  record_->FreeRow(position_row_);
}

void DbPipeProbe::PositionAtKey() {
  // The position row is reset to its start values and then gets the key's fields, so fields
  // outside the key do not carry over from an earlier position.
  record_->SetRowToStart(position_row_);
  pairs_.right.CopyRecordFrom(position_row_, key_row_, pairs_.left);
  source_->Position(position_row_);
}

int DbPipeProbe::Get(char *row, Error *e) {
  while (source_->Get(row, e)) {
    int c = pairs_.left.Compare(key_row_, row, &pairs_.right, pairs_.codes, 0);
    // A positive comparison of key against row skips the row, a negative one ends the pipe, and
    // zero delivers the row.
    if (c > 0) continue;
    if (c < 0) return 0;
    ++count_;
    return 1;
  }
  return 0;
}

void DbPipeProbe::Position(const char *row) {
  if (row) {
    record_->CopyRecord(position_row_, row);
  } else {
    record_->SetRowToStart(position_row_);
  }
  // When the key compares above the requested row, the key's fields are copied over the row, so
  // the source is positioned at the key instead.
  if (pairs_.CanPosition() &&
      pairs_.left.Compare(key_row_, position_row_, &pairs_.right, nullptr, 0) >
          0) {
    pairs_.right.CopyRecordFrom(position_row_, key_row_, pairs_.left);
  }
  source_->Position(position_row_);
}

void DbPipeProbe::Probe(const char *key_row) {
  pairs_.left.CopyRecordFrom(key_row_, key_row, pairs_.left);
  // Without CanPosition the new key only changes what Get matches; the source's position is kept.
  if (pairs_.CanPosition()) PositionAtKey();
}
