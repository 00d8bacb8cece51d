// The text journal: the line-oriented text form in which table rows and a few
// control records are written to a file (or to the debug output) and read
// back. The merge writes the rows it cannot map to "rejects.jnl" with it;
// tables hand every change to a journal; row dumps print through it.
//
// Journal text (every field is followed by exactly one blank; the line end is
// LF, or CR LF in CR LF mode):
//
//   table record  @<op>@ <version> @<table>@ <field> ... <field> \n
//   marker        @mx@ <id> <time>\n        (or @ex@; no blank before the end)
//   "nx" record   @nx@ <n> <time> @<text>@ <n1>..<n5> @<t1>@..@<t5>@ \n
//   "dl", "pk"    @dl@ @<t1>@ @<t2>@ <n> @<t3>@ @<t4>@ \n
//
//   number   signed decimal
//   text     '@', the bytes up to the length or the first NUL with every '@'
//            doubled (and, in CR LF mode, every LF written as CR LF), '@';
//            an empty text is "@@"
//   octets   upper-case hexadecimal (two digits a byte) for 0, 1, 16, 20 or
//            32 bytes or when the format version is below 43, otherwise
//            unpadded base64 (standard alphabet); an octets column of
//            variable length writes its length as a number first
//
// For example a new row of version 3 of table T with the values name and 42
// is the line "@pv@ 3 @T@ @name@ 42 " and its line end. The version written
// is that of the DbRecordIo given; the row is converted down to it.
//
// Op words (index: word): 0 pv, 1 put, 2 rv, 3 dv, 4 del, 5 vv, 6 ver, 7 mx,
// 8 ex, 9 nx, 10 dl, 11 pk. Tables write pv for a new row, rv for a replaced
// row and dv for a deleted one; "put" and "del" records carry no version.
//
// Transactions: records collect in memory. When a record leaves the buffer
// longer than the threshold ("dbjournal.bufsize", read when the journal is
// made), the buffer goes out with an "mx" marker after it (more of the same
// transaction follows); Flush sends what is buffered with an "ex" marker
// (the transaction ends), or the "ex" marker alone when buffers went out
// since the last one. Every write out is one WriteText of the whole buffer,
// marker included. A marker's id is the journal's thread id and its time the
// current time unless given.
//
// Reading: the tokeniser of dbjournalreader.h; reading errors are described
// there and in msgjournal.h. A reading operation returns 1, or 0 with the
// error set; at the end of the journal GetOp returns 0 with the error empty.
//
// Ownership: a DbJournalFile owns its file object; a digest attached to it is
// borrowed. Writing allocates nothing per record once the buffer has grown to
// the size of a transaction block.
//
// Thread rules: a journal belongs to one thread; the thread id recorded when
// it is made only labels its markers.
#ifndef QF_DB_DBJOURNAL_H_
#define QF_DB_DBJOURNAL_H_

#include <cstdint>
#include <memory>

#include "db/dbjournalreader.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/strbuf.h"

class DbRecordIo;
class MD5;
struct DbAttr;

// The body of an "nx" control record. The numbers are written as decimal
// numbers (the time as the current time when it is 0) and read back into
// these widths; an empty text is written as "62".
struct DbJournalNx {
  int32_t number = 0;
  int64_t time = 0;
  StrBuf text;
  int64_t numbers[5] = {};
  StrBuf texts[5];
};

// The body of a "dl" or "pk" control record, written in the order texts[0],
// texts[1], number, texts[2], texts[3].
struct DbJournalDlPk {
  int op = 10;  // DbJournal::kDl or DbJournal::kPk
  StrBuf texts[4];
  int32_t number = 0;
};

// The journal as its users see it: the tables' change hook, the writers of
// control records and the readers.
class DbJournal {
 public:
  enum Op : int {
    kPv = 0,
    kPut = 1,
    kRv = 2,
    kDv = 3,
    kDel = 4,
    kVv = 5,
    kVer = 6,
    kMx = 7,
    kEx = 8,
    kNx = 9,
    kDl = 10,
    kPk = 11,
    kOpCount = 12,
  };
  // Marker kinds: kMarkEx ends a transaction; every other kind writes "mx".
  enum MarkKind : int {
    kMarkMx = 0,
    kMarkEx = 1,
  };

  // The op word of an op index; null outside 0 to 11.
  static const char *OpWord(int op);

  virtual ~DbJournal() = default;

  // Writes one table record: the op word, the version of record, the table
  // name and every column of row (a row of the table's current layout)
  // converted down to record's version. A record is written whole or not at
  // all: when a column fails, nothing of the record stays in the buffer.
  virtual void PutRecord(const StrPtr &table, const DbRecordIo *record, int op,
                         char *row, Error *e) = 0;

  // Reading. GetOp reads an op word into *op ("Bad opcode '%operation%'
  // journal record!" for another word). GetRecordHead reads what follows it
  // in a table record (op as read): the version for pv, rv, dv and vv (0
  // otherwise), the table name, and for "ver" a table version that is not
  // kept. GetField reads one column value with its type's JournalGet.
  virtual int GetOp(int *op, Error *e) = 0;
  virtual int GetMark(int32_t *id, int64_t *time, Error *e) = 0;
  virtual int GetRecordHead(int op, StrBuf *table, int32_t *version,
                            Error *e) = 0;
  virtual int GetField(const DbAttr &attr, char *value, Error *e) = 0;
  virtual int GetNx(DbJournalNx *record, Error *e) = 0;
  virtual int GetDlPk(int op, DbJournalDlPk *record, Error *e) = 0;

  // "-", or the file's path.
  virtual const StrPtr &Name() = 0;
  virtual int LineNumber() const = 0;

  // Record building, for the writers of records of their own.
  virtual void PutOp(int op, Error *e) = 0;
  virtual void PutVersionAndTable(const StrPtr &table, uint32_t version,
                                  Error *e) = 0;
  virtual void PutField(const DbAttr &attr, const char *value, Error *e) = 0;
  virtual void BeginRecord(Error *e) = 0;
  // Ends the record's line; sends the buffer with an "mx" marker when it has
  // grown past the threshold.
  virtual void EndRecord(Error *e) = 0;
  // Appends a marker line (id 0: the thread id; time 0: the current time).
  virtual void PutMark(int kind, Error *e, int32_t id, int64_t time) = 0;
  virtual void PutNx(const DbJournalNx &record, Error *e) = 0;
  virtual void PutDlPk(const DbJournalDlPk &record, Error *e) = 0;
  // Ends the transaction (see the top of this file).
  virtual void Flush(Error *e) = 0;

  // A quiet journal opens no file and writes nothing.
  virtual void SetQuiet(bool quiet) = 0;
  virtual bool IsQuiet() const = 0;
  // The format version (99 unless set): below 43 every octets value is
  // written in hexadecimal.
  virtual void SetVersion(uint32_t version) = 0;
  // Raises the threshold to size when that is larger.
  virtual void SetBufferSize(int size) = 0;
  // Appends a marker of kind, writes the buffer out and empties it; a
  // failure adds "Error updating journal file!" after the file's message.
  virtual void WriteBuffer(Error *e, int kind) = 0;

  // The file operations; journals without a file ignore them.
  virtual void SetName(const StrPtr &path) = 0;
  virtual void CheckAtomicRenameFlag() = 0;
  virtual void SetPermissionCode(int code) = 0;
  virtual void Open(int mode, Error *e) = 0;
  virtual void Close(Error *e) = 0;
  virtual bool WasWritten() const = 0;
  virtual void ClearWritten() = 0;
  // -1 without a file.
  virtual int64_t FileSize() = 0;
  virtual int64_t FileAppendSize() = 0;
  virtual bool IsCrLf() const = 0;

  // Sends text to the journal's destination.
  virtual void WriteText(const StrPtr &text, Error *e) = 0;
  // Appends the next input to *buffer: its byte count, -1 at the end.
  virtual int ReadChunk(StrBuf *buffer, Error *e) = 0;
};

// The journal over a text buffer: builds records in memory, writes the buffer
// out in transactions, and tokenises input for reading. Abstract: the
// destination (WriteText) and the source (ReadChunk) are a subclass's.
//
// The field interface (DbGetPut) is the column types' way in: the Puts append
// to the buffer, the Gets read the next word and report to the Error of the
// reading operation under way (GetField and the other readers), or, when
// called directly, to the journal's own ReadError().
class DbJournalBuf : public DbJournal, public DbGetPut {
 public:
  DbJournalBuf();
  DbJournalBuf(const DbJournalBuf &) = delete;
  DbJournalBuf &operator=(const DbJournalBuf &) = delete;
  ~DbJournalBuf() override;

  // DbGetPut.
  int GetString(StrBuf *out) override;
  int GetOctets(char *out, uint32_t n) override;
  int GetOctetsInto(StrBuf *out, uint32_t n) override;
  int GetInt(int32_t *out) override;
  int GetInt64(int64_t *out) override;
  int PutString(const StrPtr &text) override;
  int PutOctets(const StrPtr &bytes) override;
  int PutInt(int32_t v) override;
  int PutInt64(int64_t v) override;

  // DbJournal.
  void PutRecord(const StrPtr &table, const DbRecordIo *record, int op,
                 char *row, Error *e) override;
  int GetOp(int *op, Error *e) override;
  int GetMark(int32_t *id, int64_t *time, Error *e) override;
  int GetRecordHead(int op, StrBuf *table, int32_t *version, Error *e) override;
  int GetField(const DbAttr &attr, char *value, Error *e) override;
  int GetNx(DbJournalNx *record, Error *e) override;
  int GetDlPk(int op, DbJournalDlPk *record, Error *e) override;
  const StrPtr &Name() override;
  int LineNumber() const override { return reader_.LineNumber(); }
  void PutOp(int op, Error *e) override;
  void PutVersionAndTable(const StrPtr &table, uint32_t version,
                          Error *e) override;
  void PutField(const DbAttr &attr, const char *value, Error *e) override;
  void BeginRecord(Error *e) override { (void)e; }
  void EndRecord(Error *e) override;
  void PutMark(int kind, Error *e, int32_t id, int64_t time) override;
  void PutNx(const DbJournalNx &record, Error *e) override;
  void PutDlPk(const DbJournalDlPk &record, Error *e) override;
  void Flush(Error *e) override;
  void SetQuiet(bool quiet) override { quiet_ = quiet ? 1 : 0; }
  bool IsQuiet() const override { return quiet_ != 0; }
  void SetVersion(uint32_t version) override { version_ = version; }
  void SetBufferSize(int size) override;
  void WriteBuffer(Error *e, int kind) override;
  void SetName(const StrPtr &path) override { (void)path; }
  void CheckAtomicRenameFlag() override {}
  void SetPermissionCode(int code) override { (void)code; }
  void Open(int mode, Error *e) override { (void)mode, (void)e; }
  void Close(Error *e) override { (void)e; }
  bool WasWritten() const override { return false; }
  void ClearWritten() override {}
  int64_t FileSize() override { return -1; }
  int64_t FileAppendSize() override { return -1; }
  bool IsCrLf() const override { return crlf_ != 0; }

  // The tokeniser (see dbjournalreader.h): the length of the piece of a word
  // read into dest, or -1.
  int ReadWord(char *dest, uint32_t room, Error *e);
  DbJournalReader::State TokenState() const { return reader_.TokenState(); }

  // What is buffered and not yet written out.
  const StrBuf &Text() const { return text_; }
  int Threshold() const { return threshold_; }
  uint32_t Version() const { return version_; }
  uint32_t ThreadId() const { return thread_id_; }
  // Buffers written since the last "ex" marker.
  int Pending() const { return pending_; }
  // Where direct DbGetPut reads report their failures.
  Error *ReadError() { return &own_read_error_; }

 protected:
  // In CR LF mode line ends are written as CR LF (and every LF inside a
  // text too).
  void SetCrLf(bool on) { crlf_ = on ? 1 : 0; }

 private:
  // Feeds the reader from ReadChunk.
  class Source : public DbJournalSource {
   public:
    explicit Source(DbJournalBuf *owner) : owner_(owner) {}
    int ReadChunk(StrBuf *chunk, Error *e) override {
      return owner_->ReadChunk(chunk, e);
    }

   private:
    DbJournalBuf *owner_;
  };

  // Points the DbGetPut reads at e for the length of one operation.
  class ReadingWith {
   public:
    ReadingWith(DbJournalBuf *journal, Error *e)
        : journal_(journal), saved_(journal->read_error_) {
      if (e) journal->read_error_ = e;
    }
    ~ReadingWith() { journal_->read_error_ = saved_; }
    ReadingWith(const ReadingWith &) = delete;
    ReadingWith &operator=(const ReadingWith &) = delete;

   private:
    DbJournalBuf *journal_;
    Error *saved_;
  };

  // The end of the input inside a record is damage, not the journal's end.
  int Required(int ok, Error *e);
  void AppendLineEnd();

  uint32_t thread_id_;
  int32_t threshold_;
  int32_t pending_ = 0;
  uint8_t quiet_ = 0;
  StrBuf text_;
  uint32_t version_ = 99;
  uint32_t crlf_ = 0;
  Source source_{this};
  DbJournalReader reader_{&source_};
  Error own_read_error_;
  Error *read_error_ = &own_read_error_;
  StrBuf scratch_;  // texts read and not kept
};

// The journal over a file.
class DbJournalFile : public DbJournalBuf {
 public:
  // A journal file of the file-type word type. With text set, a text file
  // (1) is made binary (2) with CR LF line ends written by the journal
  // itself, so that the file layer translates nothing, and a binary file
  // compressed on disk (0x802) digests the text as written. Until the file
  // layer makes append files (17), a POSIX stand-in of the same behaviour
  // serves; a word that names no kind this build makes gives a file object
  // whose every operation fails with "No journal file can be made of file
  // type %type% in this build!".
  DbJournalFile(FileTypeCode type, bool text);
  ~DbJournalFile() override;

  const StrPtr &Name() override;
  void SetBufferSize(int size) override;
  void SetName(const StrPtr &path) override;
  void CheckAtomicRenameFlag() override;
  void SetPermissionCode(int code) override;
  // Unless quiet, opens the file in a FileOpenMode.
  void Open(int mode, Error *e) override;
  void Close(Error *e) override;
  bool WasWritten() const override { return written_ != 0; }
  void ClearWritten() override { written_ = 0; }
  int64_t FileSize() override;
  int64_t FileAppendSize() override;
  // Unless quiet: hands text to the attached digest (in its CR LF form
  // unless the journal writes CR LF itself or digests raw text), writes it
  // to the file, and marks the journal written when the write succeeded.
  void WriteText(const StrPtr &text, Error *e) override;
  // In line-read mode one line with its LF; otherwise up to
  // "dbjournal.wordsize" bytes.
  int ReadChunk(StrBuf *buffer, Error *e) override;

  // Both are off unless an owner sets them.
  void SetLineRead(bool on) { line_read_ = on ? 1 : 0; }
  void SetDigest(MD5 *digest) { digest_ = digest; }
  bool RawDigest() const { return raw_digest_ != 0; }
  FileSys *File() { return file_.get(); }

 private:
  int32_t raw_digest_ = 0;
  std::unique_ptr<FileSys> file_;
  uint32_t line_read_ = 0;
  MD5 *digest_ = nullptr;  // borrowed
  uint32_t written_ = 0;
  StrBuf work_;  // the digest's CR LF form, or a line read; reused
};

// The journal over the debug output: row dumps print through it. Markers are
// not written and nothing is read.
class DbJournalDebug : public DbJournalBuf {
 public:
  DbJournalDebug() = default;

  void PutMark(int kind, Error *e, int32_t id, int64_t time) override;
  // Prints the text through the debug output.
  void WriteText(const StrPtr &text, Error *e) override;
  int ReadChunk(StrBuf *buffer, Error *e) override;

  // The error that row dumps pass to this journal.
  Error *DebugError() { return &error_; }

 private:
  Error error_;
};

#endif  // QF_DB_DBJOURNAL_H_
