#include "tests/support/rootkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "db/datamanager.h"
#include "db/dbcursor.h"
#include "db/dbjournal.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbtableset.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "schema/tablelist.h"

namespace rootkit {

namespace {

// White space as the journal tokeniser classifies it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Strict decimal within [min, max]; false for anything else.
bool ParseDecimal(const std::string &text, int64_t min, int64_t max,
                  int64_t *out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i++] == '-';
  }
  if (i == text.size()) return false;
  // Accumulate towards the sign so that INT64_MIN itself fits; a kind
  // without negative values takes only "-0" with a sign.
  uint64_t limit = static_cast<uint64_t>(max);
  if (negative) limit = min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1 : 0;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return *out >= min && *out <= max;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ColumnText(const DbAttr &attr) {
  return std::string("column ") + (attr.name ? attr.name : "(unnamed)");
}

// The kinds of value text, by storage name.
enum class Kind {
  kInt,
  kInt8,
  kInt64,
  kIntV,
  kIntVOld,
  kOctet,
  kOctets,
  kText
};

Kind KindOf(const DbvType *type) {
  const std::string s = type->StorageName();
  if (s == "int") return Kind::kInt;
  if (s == "int8") return Kind::kInt8;
  if (s == "int64") return Kind::kInt64;
  if (s == "intv") return Kind::kIntV;
  if (s == "intvold") return Kind::kIntVOld;
  if (s == "octet" || s == "octet20") return Kind::kOctet;
  if (s == "octets") return Kind::kOctets;
  return Kind::kText;  // text, key, RCS
}

// The range of each integer kind: what a value of the kind stores and reads
// back unchanged. An int8 keeps one byte, an intv refuses negatives when
// packed, an intvold packs 31 bits. *why says what the kind takes.
bool InRange(Kind kind, int64_t v, const char **why) {
  switch (kind) {
    case Kind::kInt:
      *why = "not a decimal number within 32 bits";
      return v >= INT32_MIN && v <= INT32_MAX;
    case Kind::kInt8:
      *why = "not a decimal number from 0 to 255";
      return v >= 0 && v <= 255;
    case Kind::kIntV:
      *why = "not a decimal number from 0 to 2^63-1";
      return v >= 0;
    case Kind::kIntVOld:
      *why = "not a decimal number from 0 to 2^31-1";
      return v >= 0 && v <= INT32_MAX;
    default:
      *why = "not a decimal number within 64 bits";
      return true;
  }
}

// A journal that writes its buffer to a callback and leaves out the
// transaction markers: a dump is rows only.
class DumpJournal : public DbJournalBuf {
 public:
  explicit DumpJournal(const std::function<void(const StrPtr &)> &out)
      : out_(out) {
    SetBufferSize(64 * 1024);
  }
  void PutMark(int, Error *, int32_t, int64_t) override {}
  void WriteText(const StrPtr &text, Error *) override {
    if (text.Length()) out_(text);
  }
  int ReadChunk(StrBuf *, Error *) override { return -1; }

 private:
  const std::function<void(const StrPtr &)> &out_;
};

std::string DumpInto(RootSession *session, int table, DumpJournal *journal) {
  const DbTableDesc &desc = GetDbTableList()[table];
  const StrPtr name(desc.name);
  Error e;
  std::string failure = session->ScanRows(table, [&](char *row) {
    if (!e.Failed())
      journal->PutRecord(name, desc.recordIo, DbJournal::kPv, row, &e);
  });
  if (!failure.empty()) return failure;
  if (e.Failed()) return std::string(desc.name) + ": " + ErrorText(e);
  return "";
}

// The journal the replay reads: the whole input in memory, handed to the
// tokeniser in chunks that each end with a white-space byte (or at the end
// of the input). A word read through the tokeniser ends at a white-space
// byte that ends a chunk, so after every completed read Served() is exactly
// the position behind the word's terminator, which tells where the line
// ends fall between the words.
class ReplayJournalText : public DbJournalBuf {
 public:
  explicit ReplayJournalText(const std::string &text) : text_(text) {}

  void WriteText(const StrPtr &, Error *) override {}
  int ReadChunk(StrBuf *chunk, Error *) override {
    if (served_ >= text_.size()) return -1;
    // Pieces stay well inside the counts a chunk can report.
    constexpr size_t kMaxPiece = 1 << 20;
    size_t end = served_;
    while (end < text_.size() && end - served_ < kMaxPiece &&
           !IsSpace(text_[end])) {
      ++end;
    }
    if (end < text_.size() && IsSpace(text_[end])) ++end;
    const size_t n = end - served_;
    chunk->AppendBytes(text_.data() + served_, static_cast<uint32_t>(n));
    served_ = end;
    return static_cast<int>(n);
  }

  // The column whose value GetField reads next, or null: its integers are
  // held to the range of its kind, which the column types' own readers
  // would cut or clamp.
  // stored: whether the value is stored with attr's type; a column of an
  // older version that only a converter reads holds what the journal reads.
  // read_as: the type of the journal's own column, which reads the text.
  void Reading(const DbAttr *attr, bool stored = true,
               const DbvType *read_as = nullptr) {
    reading_ = attr;
    stored_ = stored;
    read_as_ = read_as ? read_as : attr ? attr->type : nullptr;
    if (attr) refused_ = nullptr;
  }
  // Why the last value was refused by that check, or null.
  const char *Refused() const { return refused_; }

  int GetInt(int32_t *out) override {
    if (!DbJournalBuf::GetInt(out)) return 0;
    return Check(*out);
  }
  int GetInt64(int64_t *out) override {
    if (!DbJournalBuf::GetInt64(out)) return 0;
    return Check(*out);
  }

  size_t Served() const { return served_; }

  // Whether the next word starts on the line of the word just read: its
  // terminator and the white space after it hold no line end, and a word
  // follows.
  bool NextOnLine() const {
    if (served_ > 0 && text_[served_ - 1] == '\n') return false;
    for (size_t p = served_; p < text_.size(); ++p) {
      if (text_[p] == '\n') return false;
      if (!IsSpace(text_[p])) return true;
    }
    return false;
  }

  // Whether a word follows at all; *new_line tells whether a line end comes
  // before it (or it opens the input).
  bool NextWord(bool *new_line) const {
    *new_line = served_ == 0 || text_[served_ - 1] == '\n';
    for (size_t p = served_; p < text_.size(); ++p) {
      if (text_[p] == '\n') *new_line = true;
      if (!IsSpace(text_[p])) return true;
    }
    return false;
  }

  // The line on which the next word starts (1-based).
  int NextWordLine() {
    size_t p = served_;
    while (p < text_.size() && IsSpace(text_[p])) ++p;
    for (; counted_ < p; ++counted_) {
      if (text_[counted_] == '\n') ++line_;
    }
    return line_;
  }

 private:
  int Check(int64_t v) {
    if (!reading_) return 1;
    // An old 31-bit column holds a negative number in files of older
    // servers; its type reads it as 0, as the engine does, whatever column
    // the value then goes to.
    if (v < 0 && KindOf(read_as_) == Kind::kIntVOld) {
      refused_ = nullptr;
      return 1;
    }
    Kind kind = KindOf(reading_->type);
    // The journal reads an old 31-bit column as any value from 0; only its
    // packed form keeps 31 bits.
    if (kind == Kind::kIntVOld && !stored_) kind = Kind::kIntV;
    // The length word of an octets value is the column type's own concern.
    if (kind == Kind::kOctets) return 1;
    return InRange(kind, v, &refused_) ? (refused_ = nullptr, 1) : 0;
  }

  const std::string &text_;
  const DbAttr *reading_ = nullptr;
  const DbvType *read_as_ = nullptr;
  bool stored_ = true;
  const char *refused_ = nullptr;
  size_t served_ = 0;
  size_t counted_ = 0;
  int line_ = 1;
};

}  // namespace

int FindTable(const std::string &name) {
  const DbTableDesc *list = GetDbTableList();
  for (int i = 0; i < kDbTableCount && list[i].name; ++i) {
    if (name == list[i].name) return i;
  }
  return -1;
}

std::string ErrorText(const Error &e) {
  StrBuf buf;
  e.Format(&buf, 0);
  std::string s(buf.Text(), buf.Length());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string ScanValue(const DbAttr &attr, const std::string &text, char *row) {
  char *value = row + attr.offset;
  auto bad = [&](const char *why) {
    return ColumnText(attr) + " (" + attr.type->StorageName() +
           "): bad value '" + text + "': " + why;
  };
  int64_t v = 0;
  const Kind kind = KindOf(attr.type);
  const char *why = nullptr;
  switch (kind) {
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt64:
    case Kind::kIntV:
    case Kind::kIntVOld: {
      InRange(kind, 0, &why);
      if (!ParseDecimal(text, INT64_MIN, INT64_MAX, &v) ||
          !InRange(kind, v, &why)) {
        return bad(why);
      }
      if (kind == Kind::kInt) {
        const int32_t w = static_cast<int32_t>(v);
        std::memcpy(value, &w, sizeof w);
      } else if (kind == Kind::kInt8) {
        const uint8_t b = static_cast<uint8_t>(v);
        std::memcpy(value, &b, 1);
      } else {
        std::memcpy(value, &v, sizeof v);
      }
      return "";
    }
    case Kind::kOctet: {
      const size_t n = static_cast<size_t>(attr.type->Width());
      if (text.size() != 2 * n) {
        return bad(n == 16 ? "not 32 hexadecimal digits"
                           : "not 40 hexadecimal digits");
      }
      std::string bytes(n, '\0');
      for (size_t i = 0; i < n; ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return bad("not hexadecimal");
        bytes[i] = static_cast<char>(hi * 16 + lo);
      }
      std::memcpy(value, bytes.data(), n);
      return "";
    }
    case Kind::kText:
      if (text.find('\0') != std::string::npos) {
        return bad("a text cannot hold a NUL byte");
      }
      [[fallthrough]];
    case Kind::kOctets: {
      if (text.size() > INT32_MAX) return bad("too long");
      StrBuf *b = DbvTypeOctets::Buf(value);
      b->Clear();
      b->AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
      b->NulTerminate();
      return "";
    }
  }
  return bad("unknown storage");
}

std::string FormatValue(const DbAttr &attr, const char *row) {
  const char *value = row + attr.offset;
  switch (KindOf(attr.type)) {
    case Kind::kInt: {
      int32_t w;
      std::memcpy(&w, value, sizeof w);
      return std::to_string(w);
    }
    case Kind::kInt8:
      return std::to_string(static_cast<unsigned char>(*value));
    case Kind::kInt64:
    case Kind::kIntV:
    case Kind::kIntVOld: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return std::to_string(v);
    }
    case Kind::kOctet: {
      static const char kHex[] = "0123456789ABCDEF";
      std::string s;
      for (int i = 0; i < attr.type->Width(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
      }
      return s;
    }
    case Kind::kOctets:
    case Kind::kText: {
      const StrBuf *b = DbvTypeOctets::Buf(value);
      return std::string(b->Text(), b->Length());
    }
  }
  return "";
}

// --- RootSession ---

RootSession::RootSession(const std::string &dir, int open_level, int case_mode,
                         Owner owner, EntityLocks *locks) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    error_ = "root " + dir + ": " + std::strerror(errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    error_ = "root " + dir + ": not a directory";
    return;
  }
  saved_dir_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (saved_dir_ < 0) {
    error_ = std::string("cannot note the current directory: ") +
             std::strerror(errno);
    return;
  }
  if (chdir(dir.c_str()) != 0) {
    error_ = "root " + dir + ": " + std::strerror(errno);
    close(saved_dir_);
    saved_dir_ = -1;
    return;
  }
  saved_case_mode_ = CaseMode::Get();
  saved_case_fixed_ = CaseMode::IsFixed();
  if (case_mode >= 0) {
    CaseMode::Set(case_mode);
    CaseMode::SetFixed(false);
  }
  for (int i = 0; i < kDbTableCount; ++i) {
    saved_flags_.push_back(GetDbTableList()[i].flags);
  }
  if (owner == kDataManager) {
    manager_ = std::make_unique<DataManager>(GetDbTableList(),
                                             DbTableLockOrderPtr, 0, 0, locks);
    set_ = manager_->TableSet();
  } else {
    own_set_ = std::make_unique<DbTableSet>(GetDbTableList(),
                                            DbTableLockOrderPtr, locks);
    set_ = own_set_.get();
  }
  set_->SetOpenLevel(open_level);
}

RootSession::~RootSession() {
  set_ = nullptr;
  manager_.reset();
  own_set_.reset();
  for (size_t i = 0; i < saved_flags_.size(); ++i) {
    GetDbTableList()[i].flags = saved_flags_[i];
  }
  if (saved_dir_ >= 0) {
    // Nothing sensible is left to do when the way back is gone; the
    // process stays in the root.
    if (fchdir(saved_dir_) != 0) {
    }
    close(saved_dir_);
    CaseMode::Set(saved_case_mode_);
    CaseMode::SetFixed(saved_case_fixed_);
  }
}

bool RootSession::HasFile(int table) const {
  struct stat st;
  return stat(GetDbTableList()[table].name, &st) == 0;
}

std::string RootSession::MakeTableFiles() {
  DbTableLocker locker(set_);
  Error e;
  locker.LockEvery(DbTable::kWrite, &e);
  if (e.Failed()) return "making the table files: " + ErrorText(e);
  locker.UnlockAll();
  if (set_->GetError()->Failed()) {
    return "making the table files: " + ErrorText(*set_->GetError());
  }
  return "";
}

std::string RootSession::PutRow(int table, char *row) {
  const char *name = GetDbTableList()[table].name;
  // Such a table keeps its pages in a region of the process: its file
  // stays empty, and the rows would show in every root the process opens.
  if (GetDbTableList()[table].sharedPages > 0) {
    return std::string(name) +
           ": the table keeps its pages in shared memory, not in its file; "
           "no row can be put into it";
  }
  DbTableLocker locker(set_);
  DbTable *t = locker.GetDb(table, DbTable::kWrite);
  Error e;
  if (!t) return std::string(name) + ": no table object";
  if (!locker.LockAll(&e)) return std::string(name) + ": " + ErrorText(e);
  t->Put(row, &e);
  if (e.Failed()) return std::string(name) + ": " + ErrorText(e);
  if (!t->IsOpen()) return std::string(name) + ": the table file is not open";
  locker.UnlockAll();
  if (set_->GetError()->Failed()) {
    return std::string(name) + ": " + ErrorText(*set_->GetError());
  }
  return "";
}

std::string RootSession::ScanRows(int table,
                                  const std::function<void(char *row)> &each) {
  if (!HasFile(table)) return "";
  const DbTableDesc &desc = GetDbTableList()[table];
  const std::string name = desc.name;
  DbTableLocker locker(set_);
  DbTable *t = locker.GetDb(table, DbTable::kRead);
  Error e;
  if (!t) return name + ": no table object";
  if (!locker.LockAll(&e)) return name + ": " + ErrorText(e);
  if (!t->IsOpen()) return name + ": the table file could not be opened";
  const DbRecordIo *io = t->RecordIo();
  char *row = io->NewRow();
  {
    DbCursor cursor(t);
    while (t->Scan(&cursor, row, &e)) each(row);
  }
  io->FreeRow(row);
  if (e.Failed()) return name + ": " + ErrorText(e);
  return "";
}

// --- Replay ---

std::string ReplayJournal(RootSession *session, const std::string &text,
                          const std::string &name) {
  ReplayJournalText journal(text);
  const DbTableDesc *list = GetDbTableList();
  // The line of the last marker: only a marker can leave words behind on its
  // line, as a record checks its own line's end.
  int marker_line = 0;
  for (;;) {
    bool new_line = false;
    if (!journal.NextWord(&new_line)) return "";
    const int line = journal.NextWordLine();
    const std::string at = name + ":" + std::to_string(line) + ": ";
    if (!new_line) {
      return name + ":" + std::to_string(marker_line) +
             ": the line holds more than a marker";
    }
    int op = -1;
    Error e;
    if (!journal.GetOp(&op, &e)) {
      if (e.Failed()) return at + ErrorText(e);
      return "";
    }
    if (op == DbJournal::kMx || op == DbJournal::kEx) {
      int32_t id = 0;
      int64_t time = 0;
      if (!journal.NextOnLine() || !journal.GetMark(&id, &time, &e)) {
        return at + "a marker needs an id and a time" +
               (e.Failed() ? ": " + ErrorText(e) : "");
      }
      marker_line = line;
      continue;
    }
    if (op != DbJournal::kPv) {
      return at + "'" + DbJournal::OpWord(op) +
             "' records are not replayed: only pv records are";
    }

    int32_t version = 0;
    StrBuf table_name;
    if (!journal.NextOnLine() || !journal.GetInt(&version)) {
      std::string why = ErrorText(*journal.ReadError());
      return at + "a pv record needs a version number" +
             (why.empty() ? "" : ": " + why);
    }
    if (!journal.NextOnLine() || !journal.GetString(&table_name)) {
      std::string why = ErrorText(*journal.ReadError());
      return at + "a pv record needs a table name" +
             (why.empty() ? "" : ": " + why);
    }
    const std::string tname(table_name.Text(), table_name.Length());
    const int table = FindTable(tname);
    if (table < 0) return at + "unknown table '" + tname + "'";
    const DbRecordIo *current = list[table].recordIo;
    const DbRecordIo *layout =
        version < 0 ? nullptr
                    : current->FindVersion(static_cast<uint32_t>(version));
    if (!layout) {
      return at + tname + " has no layout of version " +
             std::to_string(version);
    }

    char *row = current->NewRow();
    char *scratch = layout->Missing() ? layout->NewRow() : nullptr;
    std::string failure;
    const int count = layout->Count();
    for (int i = 0; i < count && failure.empty(); ++i) {
      const DbAttr &a = layout->Attr(i);
      if (!journal.NextOnLine()) {
        failure = at + tname + " version " + std::to_string(version) + " has " +
                  std::to_string(count) + " columns, the line ends after " +
                  std::to_string(i);
        break;
      }
      char *value =
          a.protoOffset >= 0 ? row + a.protoOffset : scratch + a.offset;
      Error fe;
      // A column the current layout holds is stored with its current type;
      // one it lacks only reaches the up converter.
      if (layout == current) {
        journal.Reading(&a);
      } else if (a.protoOffset >= 0) {
        journal.Reading(&current->Attr(current->IndexOf(a.name)), true,
                        a.type);
      } else {
        journal.Reading(&a, false);
      }
      const int got = journal.GetField(a, value, &fe);
      journal.Reading(nullptr);
      if (!got) {
        failure = at + tname + " " + ColumnText(a) + " (" +
                  a.type->StorageName() + "): bad value";
        // A value refused by the range check also gets the reader's
        // generic message; the check says what is wrong.
        if (journal.Refused()) {
          failure += ": " + std::string(journal.Refused());
        } else if (fe.Failed()) {
          failure += ": " + ErrorText(fe);
        }
      }
    }
    if (failure.empty() && journal.NextOnLine()) {
      failure = at + "the line holds more than the " + std::to_string(count) +
                " values of " + tname + " version " + std::to_string(version);
    }
    if (failure.empty()) {
      if (layout != current && layout->UpConverter()) {
        layout->UpConverter()(row, scratch);
      }
      failure = session->PutRow(table, row);
      if (!failure.empty()) failure = at + failure;
    }
    if (scratch) layout->FreeRow(scratch);
    current->FreeRow(row);
    if (!failure.empty()) return failure;
  }
}

// --- Dump ---

std::string DumpRoot(RootSession *session,
                     const std::function<void(const StrPtr &)> &out) {
  DumpJournal journal(out);
  for (int table = 0; table < kDbTableCount; ++table) {
    std::string failure = DumpInto(session, table, &journal);
    if (!failure.empty()) return failure;
  }
  Error e;
  journal.Flush(&e);
  return "";
}

}  // namespace rootkit
