#include "db/dbrecordio.h"

#include <cstring>

#include "db/dmvtype.h"
#include "db/msgdb.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/strcoding.h"
#include "foundation/tunabletable.h"

namespace {

// Stored numbers are little-endian whatever the host.
uint32_t LoadLe32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}
void StoreLe32(char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

// The column type's Unpack, with the common forms inline: rows are unpacked
// column by column on every read.
uint32_t UnpackValue(const DbvType *type, const char *packed, uint32_t avail,
                     char *value) {
  switch (type->Form()) {
    case DbvType::kPackedInt: {
      if (avail < 4) return 0;
      int32_t v = static_cast<int32_t>(LoadLe32(packed));
      std::memcpy(value, &v, 4);
      return 4;
    }
    case DbvType::kPackedInt8:
      if (avail < 1) return 0;
      *value = *packed;
      return 1;
    case DbvType::kPackedInt64: {
      if (avail < 8) return 0;
      int64_t v = static_cast<int64_t>(
          static_cast<uint64_t>(LoadLe32(packed)) |
          static_cast<uint64_t>(LoadLe32(packed + 4)) << 32);
      std::memcpy(value, &v, 8);
      return 8;
    }
    case DbvType::kPackedIntV: {
      if (avail < 4) return 0;
      uint32_t first = LoadLe32(packed);
      int64_t v = first;
      if (first & 0x80000000u) {
        if (avail < 8) return 0;
        uint64_t second = LoadLe32(packed + 4);
        v = static_cast<int64_t>(second << 31 | (first & 0x7FFFFFFFu));
      }
      std::memcpy(value, &v, 8);
      return first & 0x80000000u ? 8 : 4;
    }
    case DbvType::kPackedOctet: {
      uint32_t n = static_cast<uint32_t>(type->Width());
      if (avail < n) return 0;
      std::memcpy(value, packed, n);
      return n;
    }
    case DbvType::kPackedText:
    case DbvType::kPackedKey:
    case DbvType::kPackedDotted: {
      uint32_t n = type->PackedLengthOf(packed, avail);
      if (!n) return 0;
      StrBuf *b = DbvTypeOctets::Buf(value);
      // A buffer that already holds the text and its NUL takes both in one
      // copy (the bytes never lie inside it: they come from a page).
      if (b->Capacity() >= n &&
          (packed + n <= b->Data() || packed >= b->Data() + b->Capacity())) {
        std::memcpy(b->Data(), packed, n);
        b->SetLength(n - 1);
      } else {
        b->AssignStr(StrPtr(packed, n - 1));
      }
      return n;
    }
    default:
      return type->Unpack(packed, avail, value);
  }
}

// The column type's Pack, with the common forms inline. Returns whether the
// type's own Pack ran (only it may set e).
bool PackValue(const DbvType *type, const char *value, StrBuf *out, Error *e) {
  switch (type->Form()) {
    case DbvType::kPackedInt: {
      int32_t v;
      std::memcpy(&v, value, 4);
      StoreLe32(out->Alloc(4), static_cast<uint32_t>(v));
      return false;
    }
    case DbvType::kPackedInt8:
      *out->Alloc(1) = *value;
      return false;
    case DbvType::kPackedInt64: {
      int64_t v;
      std::memcpy(&v, value, 8);
      char *p = out->Alloc(8);
      StoreLe32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
      StoreLe32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
      return false;
    }
    case DbvType::kPackedIntV: {
      int64_t v;
      std::memcpy(&v, value, 8);
      if (v < 0 || v >= 0x80000000LL) break;  // the type refuses or splits it
      StoreLe32(out->Alloc(4), static_cast<uint32_t>(v));
      return false;
    }
    case DbvType::kPackedText:
    case DbvType::kPackedKey:
    case DbvType::kPackedDotted: {
      // The text up to its first NUL (a packed text cannot hold one), then
      // the NUL.
      const StrBuf *b = DbvTypeOctets::Buf(value);
      const void *nul =
          b->Length() ? std::memchr(b->Text(), 0, b->Length()) : nullptr;
      uint32_t n = nul ? static_cast<uint32_t>(static_cast<const char *>(nul) -
                                               b->Text())
                       : b->Length();
      char *p = out->Alloc(n + 1);
      if (n) std::memcpy(p, b->Text(), n);
      p[n] = 0;
      return false;
    }
    case DbvType::kPackedOctet: {
      uint32_t n = static_cast<uint32_t>(type->Width());
      std::memcpy(out->Alloc(n), value, n);
      return false;
    }
    default:
      break;
  }
  type->Pack(value, out, e);
  return true;
}

bool IsBufferKind(const DbvType *type) {
  return type->Width() == DbvType::kBufferWidth;
}

// Whether a value of type from can be read straight into a slot that holds a
// value of type to: both keep a StrBuf, or neither does and the slot is wide
// enough.
bool SameStorage(const DbvType *from, const DbvType *to) {
  if (IsBufferKind(from) || IsBufferKind(to)) {
    return IsBufferKind(from) && IsBufferKind(to);
  }
  return from->Width() <= to->Width();
}

// Prints fields in the journal's text format to one debug line: every field
// followed by one blank; texts between '@' signs with '@' doubled; numbers in
// decimal; octets in upper-case hexadecimal (0, 1, 16, 20 or 32 bytes) or
// unpadded base64.
// Passwords and tickets never reach a trace or dump, only the journal.
bool IsSecretColumn(const DbAttr &a) {
  return a.type == DmvTypePassword::Instance();
}

class DebugFieldPrinter : public DbGetPut {
 public:
  int GetString(StrBuf *) override { return 0; }
  int GetOctets(char *, uint32_t) override { return 0; }
  int GetInt(int32_t *) override { return 0; }
  int GetInt64(int64_t *) override { return 0; }

  int PutString(const StrPtr &text) override {
    line_.AppendChar('@');
    for (uint32_t i = 0; i < text.Length() && text[i]; ++i) {
      if (text[i] == '@') line_.AppendChar('@');
      line_.AppendChar(text[i]);
    }
    line_.AppendRaw("@ ", 2);
    return 1;
  }
  int PutOctets(const StrPtr &bytes) override {
    uint32_t n = bytes.Length();
    if (n <= 1 || n == 16 || n == 20 || n == 32) {
      HexEncodeUpper(bytes.Text(), n, &line_);
    } else {
      Base64Encode(bytes.Text(), n, &line_);
    }
    line_.AppendChar(' ');
    return 1;
  }
  int PutInt(int32_t v) override { return PutInt64(v); }
  int PutInt64(int64_t v) override {
    line_.AppendInt64(v);
    line_.AppendChar(' ');
    return 1;
  }

  void EndAndPrint() {
    line_.AppendChar('\n');
    TunableTable::DebugPrint("%.*s", static_cast<int>(line_.Length()),
                             line_.Text());
    line_.Clear();
  }

 private:
  StrBuf line_;
};

}  // namespace

DbRecordIo::DbRecordIo(int count, int version, int release_level,
                       DbAttr *columns, const DbRecordIo *current,
                       DbRecordIo *older, RecordConverter up,
                       RecordConverter down, RecordHook write_hook,
                       RecordHook read_hook)
    : version_(static_cast<uint32_t>(version)),
      release_level_(static_cast<uint32_t>(release_level)),
      older_(older),
      up_(up),
      down_(down),
      write_hook_(write_hook),
      read_hook_(read_hook) {
  if (count > kMaxAttributes) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDb::kTooManyFields);
    DbFailAndExit(e);
  }
  attrs_ = columns;
  count_ = count < 0 ? 0 : count;
  SetOffsets(current);
}

DbRecordIo::DbRecordIo(const DbRecord *record) { AppendAligned(*record); }

DbRecordIo::~DbRecordIo() {
  FreeRow(spare_scratch_.exchange(nullptr));
  FreeRow(spare_copy_.exchange(nullptr));
}

void DbRecordIo::SetOffsets(const DbRecordIo *current) {
  size_ = 0;
  align_mask_ = 0;
  missing_ = 0;
  for (int i = 0; i < count_; ++i) PlaceAttribute(&attrs_[i]);
  if (current) {
    for (int i = 0; i < count_; ++i) {
      DbAttr &a = attrs_[i];
      int j = a.name ? current->IndexOf(a.name) : -1;
      if (j >= 0 && SameStorage(a.type, current->Attr(j).type)) {
        a.protoOffset = current->Attr(j).offset;
      } else {
        a.protoOffset = -1;
        ++missing_;
      }
    }
  }
  size_ = RowSize();
  if (DebugLevel(kDebugDb) >= 3) {
    TunableTable::DebugPrint("DbRecord %s size %d\n", "SetOffsets", size_);
    for (int i = 0; i < count_; ++i) {
      TunableTable::DebugPrint("\t%d: ", i);
      TraceAttr(attrs_[i]);
    }
  }
}

const DbRecordIo *DbRecordIo::FindVersion(uint32_t version) const {
  for (const DbRecordIo *r = this; r; r = r->older_) {
    if (r->version_ == version) return r;
  }
  return nullptr;
}

char *DbRecordIo::TakeScratch(bool start_values) const {
  char *row = spare_scratch_.exchange(nullptr);
  if (!row) {
    row = NewRow();
  } else if (!start_values) {
    // A fresh row holds zeros and empty texts: make the reused one alike.
    for (int i = 0; i < count_; ++i) {
      if (attrs_[i].protoOffset < 0) {
        attrs_[i].type->SetZero(row + attrs_[i].offset);
      }
    }
  }
  if (start_values) SetRowToStart(row);
  return row;
}

void DbRecordIo::GiveScratch(char *row) const {
  if (!row) return;
  char *expected = nullptr;
  if (!spare_scratch_.compare_exchange_strong(expected, row)) FreeRow(row);
}

bool DbRecordIo::UnpackFields(const StrPtr &packed, const uint32_t *limit,
                              int *position, int end, char *row) const {
  char *scratch = missing_ ? TakeScratch(false) : nullptr;
  if (end > count_) end = count_;
  int i = position && *position > 0 ? *position : 0;
  const char *bytes = packed.Text();
  uint32_t length = packed.Length();
  uint32_t used = 0;
  bool ok = true;
  for (; i < end; ++i) {
    if (limit && used >= *limit) break;
    uint32_t n = UnpackValue(attrs_[i].type, bytes + used, length - used,
                             ValueAt(i, row, scratch));
    if (!n) {
      ok = false;
      break;
    }
    used += n;
  }
  if (ok) {
    if (limit && position) *position = i - end;
    if (up_) up_(row, scratch);
    if (read_hook_) read_hook_(row);
  }
  GiveScratch(scratch);
  return ok;
}

void DbRecordIo::PackFields(const char *row, int start, int end, StrBuf *out,
                            Error *e) const {
  char *copy = nullptr;
  if (write_hook_ && start != 0) {
    copy = spare_copy_.exchange(nullptr);
    if (!copy) copy = NewRow();
    CopyRecord(copy, row);
    write_hook_(copy);
    row = copy;
  }
  if (end > count_) end = count_;
  // Only a type's own Pack may set e, so the state is read again after those
  // alone (an e that had failed already still stops after the first column).
  bool failed = e && e->Failed();
  for (int i = start < 0 ? 0 : start; i < end; ++i) {
    if (PackValue(attrs_[i].type, row + attrs_[i].offset, out, e)) {
      failed = e && e->Failed();
    }
    if (failed) break;
  }
  if (copy) {
    char *expected = nullptr;
    if (!spare_copy_.compare_exchange_strong(expected, copy)) FreeRow(copy);
  }
}

void DbRecordIo::ReadRow(char *row, StrPtr *input) const {
  char *scratch = missing_ ? TakeScratch(false) : nullptr;
  for (int i = 0; i < count_; ++i) {
    attrs_[i].type->Unmarshal(input, ValueAt(i, row, scratch));
  }
  if (up_) up_(row, scratch);
  GiveScratch(scratch);
}

void DbRecordIo::WriteRow(char *row, DbGetPut *journal, Error *e) const {
  PutFields(row, journal, e, false);
}

void DbRecordIo::PutFields(char *row, DbGetPut *out, Error *e,
                           bool mask_secrets) const {
  char *scratch = missing_ ? TakeScratch(!down_) : nullptr;
  if (down_) down_(row, scratch);
  for (int i = 0; i < count_; ++i) {
    if (mask_secrets && IsSecretColumn(attrs_[i])) {
      out->PutString(StrPtr(DmvTypePassword::kMasked));
    } else {
      attrs_[i].type->JournalPut(ValueAt(i, row, scratch), out);
    }
    if (e && e->Failed()) break;
  }
  GiveScratch(scratch);
}

void DbRecordIo::DumpRow(char *row) const {
  DebugFieldPrinter printer;
  Error e;
  PutFields(row, &printer, &e, true);
  printer.EndAndPrint();
  if (e.Failed()) ProcessErrorReporter().ReportError(e, 3);
}

void DbRecord::Dump(const DbRecord &record, const char *row) {
  DbRecordIo copy(&record);
  // The unversioned copy has no down converter, so the row is only read.
  copy.DumpRow(const_cast<char *>(row));
}

void DbRecord::DumpKeys(const DbRecord &record, const char *row,
                        const DbRecord &key) {
  (void)record;  // the key's prototype offsets already address record's rows
  DebugFieldPrinter printer;
  for (int i = key.Count() - 1; i >= 0; --i) {
    const DbAttr &a = key.Attr(i);
    if (a.protoOffset < 0) continue;
    if (IsSecretColumn(a)) {
      printer.PutString(StrPtr(DmvTypePassword::kMasked));
    } else {
      a.type->JournalPut(row + a.protoOffset, &printer);
    }
  }
  printer.EndAndPrint();
}

DbAttr DbKeyValueColumns[2] = {
    {"DBkey", DbvTypeKey::Instance(), 1, 0, 0},
    {"DBvalue", DbvTypeOctets::Instance(), 1, 0, 0},
};
DbRecordIo DbKeyValueRecordIo(2, 0, 0, DbKeyValueColumns, nullptr, nullptr,
                              nullptr, nullptr);
DbRecordDb DbKeyValueRecordDb(&DbKeyValueRecordIo, 48, "DBkey", 1, 0);
