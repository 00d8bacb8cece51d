/*
 * Implements the text journal: DbJournalBuf appends each field as text to one in-memory buffer,
 * and each finished record checks the buffer against the threshold, sending it out through the
 * virtual WriteText with an "mx" marker when it has grown past it. Flush closes a transaction with
 * an "ex" marker. Reading runs the other way: the DbJournalReader pulls input through Source,
 * which calls the virtual ReadChunk, and the Get methods turn its words into ops, record heads and
 * fields. Column types reach both directions through DbGetPut, whose reads report to read_error_;
 * GetField points that at its caller's Error for one call. DbJournalFile adds a file, an optional
 * MD5 digest and line reads, while DbJournalDebug prints and reads nothing.
 */
#include "db/dbjournal.h"

#include <unistd.h>

#include <cstring>

#include "db/dbjournalnofile.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/msgjournal.h"
#include "foundation/md5.h"
#include "foundation/strcoding.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"

namespace {

// Indexed by the Op values, so the order must match the enum; GetOp finds an op by a linear search
// of this table.
constexpr const char *kOpWords[DbJournal::kOpCount] = {
    "pv", "put", "rv", "dv", "del", "vv", "ver", "mx", "ex", "nx", "dl", "pk"};

// The text of an "nx" record whose text is empty.
constexpr char kNxEmptyText[] = "62";

}  // namespace

// Null for any op outside 0 to kOpCount - 1; PutOp and PutDlPk depend on this to reject bad ops.
const char *DbJournal::OpWord(int op) {
  return op >= 0 && op < kOpCount ? kOpWords[op] : nullptr;
}

// --- DbJournalBuf: construction ---

DbJournalBuf::DbJournalBuf()
    : thread_id_(static_cast<uint32_t>(gettid())),
      threshold_(TunableTable::Value(kTunDbjournalBufsize)) {}

DbJournalBuf::~DbJournalBuf() = default;

const StrPtr &DbJournalBuf::Name() {
  static const StrPtr kNoName("-", 1);
  return kNoName;
}

// The threshold only ever grows: with a threshold of 4096, a size of 1024 is ignored.
void DbJournalBuf::SetBufferSize(int size) {
  if (size > threshold_) threshold_ = size;
}

// --- Writing fields ---

int DbJournalBuf::PutString(const StrPtr &text) {
  // A text ends at its first NUL: a reader could not tell it from the end.
  uint32_t n = text.Length();
  // Only the bytes before the first NUL are written: for "a", NUL, "b" with length 3, n becomes 1
  // and the output is "@a@ ".
  if (const void *nul = std::memchr(text.Text(), 0, n)) {
    n = static_cast<uint32_t>(static_cast<const char *>(nul) - text.Text());
  }
  text_.AppendChar('@');
  const char *p = text.Text();
  const char *end = p + n;
  // Copies runs of plain bytes, stopping at each '@' (or LF in CR LF mode) to write its escape;
  // "a@b" becomes "@a@@b@ ", and in CR LF mode "x", LF, "y" becomes "@x", CR, LF, "y@ ".
  while (p < end) {
    const char *q = p;
    while (q < end && *q != '@' && !(crlf_ && *q == '\n')) ++q;
    text_.AppendRaw(p, static_cast<uint32_t>(q - p));
    if (q == end) break;
    if (*q == '@') {
      text_.AppendRaw("@@", 2);
    } else {
      text_.AppendRaw("\r\n", 2);
    }
    // Skips the one special byte that was just replaced by its escape.
    p = q + 1;
  }
  text_.AppendRaw("@ ", 2);
  text_.NulTerminate();
  return 1;
}

int DbJournalBuf::PutOctets(const StrPtr &bytes) {
  const uint32_t n = bytes.Length();
  // Digests and object ids stay readable as the hexadecimal texts people
  // know them by; other runs take the shorter form.
  if (n <= 1 || n == 16 || n == 20 || n == 32 || version_ < 43) {
    // A 16-byte digest becomes 32 hex digits; 3 bytes at version 99 take the base64 branch and
    // become 4 characters.
    HexEncodeUpper(bytes.Text(), n, &text_);
  } else {
    Base64Encode(bytes.Text(), n, &text_);
  }
  text_.AppendChar(' ');
  text_.NulTerminate();
  return 1;
}

// Widened to 64 bits, so both widths write the same decimal form.
int DbJournalBuf::PutInt(int32_t v) { return PutInt64(v); }

int DbJournalBuf::PutInt64(int64_t v) {
  text_.AppendInt64(v);
  text_.AppendChar(' ');
  text_.NulTerminate();
  return 1;
}

// --- Writing records ---

void DbJournalBuf::PutOp(int op, Error *e) {
  const char *word = OpWord(op);
  if (!word) {
    if (e) e->AddMessage(MsgJournal::kBadOpcode).AddArgInt(op);
    return;
  }
  PutString(StrPtr(word));
}

void DbJournalBuf::PutVersionAndTable(const StrPtr &table, uint32_t version,
                                      Error *e) {
  (void)e;
  PutInt(static_cast<int32_t>(version));
  PutString(table);
}

void DbJournalBuf::PutField(const DbAttr &attr, const char *value, Error *e) {
  (void)e;
  attr.type->JournalPut(value, this);
}

void DbJournalBuf::PutRecord(const StrPtr &table, const DbRecordIo *record,
                             int op, char *row, Error *e) {
  // The buffer offset where this record starts; records buffered before it survive a rollback.
  const uint32_t start = text_.Length();
  // The row's own failures are kept apart from e, which may hold an earlier
  // failure of the caller's, so that a half-written record is recognised
  // and taken back.
  Error row_error;
  BeginRecord(&row_error);
  PutOp(op, &row_error);
  if (!row_error.Failed()) {
    PutVersionAndTable(table, record->Version(), &row_error);
  }
  if (!row_error.Failed()) record->WriteRow(row, this, &row_error);
  // Truncates the buffer back to start, so a half-written record never reaches WriteText;
  // row_error's messages are then copied into e.
  if (row_error.Failed()) {
    text_.SetLength(start);
    text_.NulTerminate();
    if (e) e->AppendFrom(row_error, false);
    return;
  }
  // Only a complete record is checked against the threshold, so a buffer is never sent out in the
  // middle of a line.
  EndRecord(e);
}

void DbJournalBuf::AppendLineEnd() {
  if (crlf_) text_.AppendChar('\r');
  text_.AppendChar('\n');
  text_.NulTerminate();
}

void DbJournalBuf::EndRecord(Error *e) {
  AppendLineEnd();
  // With a threshold of 4096, a record that leaves 4100 bytes sends the whole buffer with an "mx"
  // marker and raises pending_ to 1, which tells Flush to still write an "ex" later.
  if (static_cast<int64_t>(text_.Length()) > threshold_) {
    WriteBuffer(e, kMarkMx);
    ++pending_;
  }
}

void DbJournalBuf::PutMark(int kind, Error *e, int32_t id, int64_t time) {
  (void)e;
  // Any kind other than kMarkEx writes "mx"; the id and time follow with a single blank between
  // them and none before the line end.
  PutString(StrPtr(OpWord(kind == kMarkEx ? kEx : kMx)));
  text_.AppendInt64(id != 0 ? static_cast<int64_t>(id)
                            : static_cast<int64_t>(thread_id_));
  text_.AppendChar(' ');
  text_.AppendInt64(time != 0 ? time : Timestamp::CurrentSeconds());
  AppendLineEnd();
}

void DbJournalBuf::PutNx(const DbJournalNx &record, Error *e) {
  BeginRecord(e);
  PutOp(kNx, e);
  PutInt(record.number);
  // The numbers go out at the width they are read back in: a 64-bit value
  // cut to 32 bits would read back as another number.
  PutInt64(record.time != 0 ? record.time : Timestamp::CurrentSeconds());
  // An empty text is replaced by kNxEmptyText, so reading the record back gives that text, never
  // an empty one.
  PutString(record.text.Length() ? StrPtr(record.text) : StrPtr(kNxEmptyText));
  for (int64_t v : record.numbers) PutInt64(v);
  for (const StrBuf &t : record.texts) PutString(t);
  EndRecord(e);
}

void DbJournalBuf::PutDlPk(const DbJournalDlPk &record, Error *e) {
  // Any op other than dl or pk is rejected before anything is appended.
  if (record.op != kDl && record.op != kPk) {
    if (e) e->AddMessage(MsgJournal::kBadOpcode).AddArgInt(record.op);
    return;
  }
  BeginRecord(e);
  PutOp(record.op, e);
  PutString(record.texts[0]);
  PutString(record.texts[1]);
  PutInt(record.number);
  PutString(record.texts[2]);
  PutString(record.texts[3]);
  EndRecord(e);
}

// --- Transactions ---

void DbJournalBuf::WriteBuffer(Error *e, int kind) {
  // The marker goes into the buffer first, so it goes out in the same WriteText as the records it
  // closes.
  PutMark(kind, e, 0, 0);
  // This write's own failure decides the follow-up message, whatever e held
  // before.
  Error write_error;
  WriteText(text_, &write_error);
  // The buffer is emptied whether or not the write succeeded.
  text_.Clear();
  text_.NulTerminate();
  if (write_error.Failed()) {
    write_error.AddMessage(MsgJournal::kUpdateFailed);
    if (e) e->AppendFrom(write_error, false);
  }
}

void DbJournalBuf::Flush(Error *e) {
  // With nothing buffered and no "mx" writes since the last "ex", no empty transaction is written;
  // if pending_ is nonzero, an empty buffer still sends an "ex" marker alone.
  if (text_.Length() == 0 && pending_ == 0) return;
  WriteBuffer(e, kMarkEx);
  pending_ = 0;
}

// --- Reading ---

int DbJournalBuf::ReadWord(char *dest, uint32_t room, Error *e) {
  return reader_.ReadWord(dest, room, e);
}

int DbJournalBuf::GetString(StrBuf *out) {
  // read_error_ is the journal's own error unless a ReadingWith in GetField has redirected it to
  // the caller's.
  return reader_.GetString(out, read_error_);
}

int DbJournalBuf::GetOctets(char *out, uint32_t n) {
  return reader_.GetOctets(out, n, read_error_);
}

int DbJournalBuf::GetOctetsInto(StrBuf *out, uint32_t n) {
  return reader_.GetOctetsInto(out, n, read_error_);
}

int DbJournalBuf::GetInt(int32_t *out) {
  return reader_.GetInt(out, read_error_);
}

int DbJournalBuf::GetInt64(int64_t *out) {
  return reader_.GetInt64(out, read_error_);
}

int DbJournalBuf::Required(int ok, Error *e) {
  // A read that failed without setting e means the input ended; inside a record that becomes an
  // end-of-input error, and an error already in e is left alone.
  if (!ok && e && !e->Failed()) reader_.Fail(e, MsgJournal::kEndOfInput);
  return ok;
}

int DbJournalBuf::GetOp(int *op, Error *e) {
  // At the end of the journal this fails with e left empty, which tells callers the journal ended
  // cleanly rather than being damaged.
  if (!reader_.GetString(&scratch_, e)) return 0;
  for (int i = 0; i < kOpCount; ++i) {
    if (scratch_.SameBytes(StrPtr(kOpWords[i]))) {
      *op = i;
      return 1;
    }
  }
  reader_.FailWord(e, MsgJournal::kBadOpcode, &scratch_);
  return 0;
}

int DbJournalBuf::GetMark(int32_t *id, int64_t *time, Error *e) {
  // A time past 2038 does not fit 32 bits: the time is read at 64.
  return Required(reader_.GetInt(id, e), e) &&
         Required(reader_.GetInt64(time, e), e);
}

int DbJournalBuf::GetRecordHead(int op, StrBuf *table, int32_t *version,
                                Error *e) {
  *version = 0;
  // put and del carry no version and leave *version at 0.
  if (op == kPv || op == kRv || op == kDv || op == kVv) {
    if (!reader_.GetInt(version, e)) {
      reader_.Fail(e, MsgJournal::kMissingVersion);
      return 0;
    }
  }
  if (!reader_.GetString(table, e)) {
    reader_.Fail(e, MsgJournal::kMissingTable);
    return 0;
  }
  // The "ver" table version is read into scratch_ and discarded.
  if (op == kVer && !reader_.GetString(&scratch_, e)) {
    reader_.Fail(e, MsgJournal::kMissingTableVersion);
    return 0;
  }
  return 1;
}

int DbJournalBuf::GetField(const DbAttr &attr, char *value, Error *e) {
  // Restored when this scope ends, even when JournalGet fails.
  ReadingWith reading(this, e);
  if (attr.type->JournalGet(this, value)) return 1;
  Error *err = e ? e : read_error_;
  // Only adds a message when the type's own reads left none.
  if (!err->Failed()) {
    // The reads themselves said nothing: either the record ended early, or
    // the type refused what it read (an octets length below 0).
    if (reader_.AtEnd()) {
      reader_.Fail(err, MsgJournal::kEndOfInput);
    } else {
      reader_.FailWord(err, MsgJournal::kOctetSizeMismatch);
    }
  }
  return 0;
}

int DbJournalBuf::GetNx(DbJournalNx *record, Error *e) {
  // Fields are read in write order; the first missing one stops the read and leaves the record
  // partly filled.
  if (!Required(reader_.GetInt(&record->number, e), e)) return 0;
  if (!Required(reader_.GetInt64(&record->time, e), e)) return 0;
  if (!Required(reader_.GetString(&record->text, e), e)) return 0;
  for (int64_t &v : record->numbers) {
    if (!Required(reader_.GetInt64(&v, e), e)) return 0;
  }
  for (StrBuf &t : record->texts) {
    if (!Required(reader_.GetString(&t, e), e)) return 0;
  }
  return 1;
}

int DbJournalBuf::GetDlPk(int op, DbJournalDlPk *record, Error *e) {
  record->op = op;
  return Required(reader_.GetString(&record->texts[0], e), e) &&
         Required(reader_.GetString(&record->texts[1], e), e) &&
         Required(reader_.GetInt(&record->number, e), e) &&
         Required(reader_.GetString(&record->texts[2], e), e) &&
         Required(reader_.GetString(&record->texts[3], e), e);
}

// --- DbJournalFile ---

DbJournalFile::DbJournalFile(FileTypeCode type, bool text) {
  FileTypeCode made = type;
  if (text) {
    // The journal writes CR LF itself and the file is opened as binary, so the file layer cannot
    // add a second CR.
    if (type == kFileTypeText) {
      // The journal writes CR LF itself; the file must not add another CR.
      made = kFileTypeBinary;
      SetCrLf(true);
    } else if (type == (kFileTypeGzipOnDisk | kFileTypeBinary)) {
      // This compressed form digests the text exactly as written, with no CR LF conversion.
      raw_digest_ = 1;
    }
  }
  FileSys::NewInto(&file_, made);
  // Any type that FileSys cannot make gets a placeholder whose operations fail, so file_ is never
  // null afterwards.
  if (!file_) file_ = std::make_unique<DbJournalNoFile>(made);
}

DbJournalFile::~DbJournalFile() { file_.reset(); }

const StrPtr &DbJournalFile::Name() { return *file_->PathText(); }

void DbJournalFile::SetBufferSize(int size) {
  DbJournalBuf::SetBufferSize(size);
  // Resizes the file buffer to the resulting threshold, which can be larger than size.
  file_->ResizeBuffer(Threshold());
}

void DbJournalFile::SetName(const StrPtr &path) { file_->SetPath(path); }

void DbJournalFile::CheckAtomicRenameFlag() { file_->CheckAtomicRenameFlag(); }

void DbJournalFile::SetPermissionCode(int code) {
  file_->SetClosePermissions(code);
}

void DbJournalFile::Open(int mode, Error *e) {
  if (IsQuiet()) return;
  file_->Open(mode, e);
}

void DbJournalFile::Close(Error *e) { file_->Close(e); }

int64_t DbJournalFile::FileSize() { return file_->Size(); }

int64_t DbJournalFile::FileAppendSize() { return file_->AppendSize(); }

void DbJournalFile::WriteText(const StrPtr &text, Error *e) {
  if (IsQuiet()) return;
  if (digest_) {
    if (IsCrLf() || raw_digest_) {
      digest_->AddText(text);
    } else {
      // The digest is that of the journal's CR LF form, whatever the file
      // does with line ends.
      text.ToCrLf(&work_);
      digest_->AddText(work_);
    }
  }
  Error write_error;
  // written_ is set only when this write succeeded.
  file_->Write(text.Text(), text.Length(), &write_error);
  if (write_error.Failed()) {
    if (e) e->AppendFrom(write_error, false);
    return;
  }
  written_ = 1;
}

int DbJournalFile::ReadChunk(StrBuf *buffer, Error *e) {
  if (line_read_) {
    StrBuf *line = &work_;
    const int got = file_->ReadLine(line, e);
    // A return of 0 ends the input; a return of 1 gets an LF appended.
    if (got == 0) return -1;
    buffer->AppendStr(*line);
    if (got == 1) buffer->AppendChar('\n');
    buffer->NulTerminate();
    return static_cast<int>(buffer->Length());
  }
  const int32_t size = TunableTable::Value(kTunDbjournalWordsize);
  // A size tunable at 0 or below still reads at least 1 byte.
  const uint32_t want = size > 0 ? static_cast<uint32_t>(size) : 1;
  const uint32_t start = buffer->Length();
  char *p = buffer->Alloc(want);
  const int64_t n = file_->Read(p, want, e);
  // The allocated but unfilled bytes are cut off; a read of 0 or less adds nothing and reports -1.
  buffer->SetLength(start + (n > 0 ? static_cast<uint32_t>(n) : 0));
  buffer->NulTerminate();
  return n > 0 ? static_cast<int>(n) : -1;
}

// --- DbJournalDebug ---

void DbJournalDebug::PutMark(int kind, Error *e, int32_t id, int64_t time) {
  (void)kind, (void)e, (void)id, (void)time;
}

void DbJournalDebug::WriteText(const StrPtr &text, Error *e) {
  (void)e;
  if (IsQuiet() || text.Length() == 0) return;
  // The length bound prints exactly the buffered bytes without relying on a terminating NUL.
  TunableTable::DebugPrint("%.*s", static_cast<int>(text.Length()),
                           text.Text());
}

int DbJournalDebug::ReadChunk(StrBuf *buffer, Error *e) {
  (void)buffer, (void)e;
  // The input is always at its end, so GetOp ends at once.
  return -1;
}
