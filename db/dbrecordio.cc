#include "db/dbrecordio.h"

#include <cstring>

#include "db/dmvtype.h"
#include "db/msgdb.h"
#include "db/rownumber.h"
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

// Room for n more bytes at the end of out, as StrBuf::Alloc gives it, without
// the call while the buffer has room (every packed column asks for some).
char *Room(StrBuf *out, uint32_t n) {
  uint32_t length = out->Length();
  uint32_t capacity = out->Capacity();
  if (length <= capacity && n <= capacity - length) {
    out->SetLength(length + n);
    return out->Data() + length;
  }
  return out->Alloc(n);
}

// How much of a text a packed row holds: its bytes up to the first NUL (a
// packed text ends at one).
inline uint32_t TextBeforeNul(const StrBuf &b) {
  const void *nul = b.Length() ? std::memchr(b.Text(), 0, b.Length()) : nullptr;
  return nul ? static_cast<uint32_t>(static_cast<const char *>(nul) - b.Text())
             : b.Length();
}

// The text forms' Unpack (the number forms are unpacked in the loop itself);
// inline, as most rows hold a few texts.
inline uint32_t UnpackText(const char *packed, uint32_t avail, char *value) {
  // The text forms' PackedLength: up to and with the first NUL. An empty
  // text (common in optional columns) needs no search.
  if (!avail) return 0;
  StrBuf *b = DbvTypeOctets::Buf(value);
  if (!*packed && b->Capacity()) {
    b->Data()[0] = 0;
    b->SetLength(0);
    return 1;
  }
  uint32_t n = 1;
  if (*packed) {
    const void *nul = std::memchr(packed + 1, 0, avail - 1);
    if (!nul) return 0;
    n = static_cast<uint32_t>(static_cast<const char *>(nul) - packed) + 1;
  }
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

bool IsTextForm(DbvType::PackedForm form) {
  return form == DbvType::kPackedText || form == DbvType::kPackedKey ||
         form == DbvType::kPackedDotted;
}

// The column type's Pack, with the common forms inline. Returns whether the
// type's own Pack ran (only it may set e).
bool PackValue(const DbvType *type, DbvType::PackedForm form, const char *value,
               StrBuf *out, Error *e) {
  switch (form) {
    case DbvType::kPackedInt: {
      int32_t v;
      std::memcpy(&v, value, 4);
      StoreLe32(Room(out, 4), static_cast<uint32_t>(v));
      return false;
    }
    case DbvType::kPackedInt8:
      *Room(out, 1) = *value;
      return false;
    case DbvType::kPackedInt64: {
      int64_t v;
      std::memcpy(&v, value, 8);
      char *p = Room(out, 8);
      StoreLe32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
      StoreLe32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
      return false;
    }
    case DbvType::kPackedIntV: {
      int64_t v;
      std::memcpy(&v, value, 8);
      if (v < 0 || v >= 0x80000000LL) break;  // the type refuses or splits it
      StoreLe32(Room(out, 4), static_cast<uint32_t>(v));
      return false;
    }
    case DbvType::kPackedText:
    case DbvType::kPackedKey:
    case DbvType::kPackedDotted: {
      // The text up to its first NUL (a packed text cannot hold one), then
      // the NUL.
      const StrBuf *b = DbvTypeOctets::Buf(value);
      const uint32_t n = TextBeforeNul(*b);
      char *p = Room(out, n + 1);
      if (n) std::memcpy(p, b->Text(), n);
      p[n] = 0;
      return false;
    }
    case DbvType::kPackedOctet: {
      uint32_t n = static_cast<uint32_t>(type->Width());
      std::memcpy(Room(out, n), value, n);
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
  current_index_.resize(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) current_index_[static_cast<size_t>(i)] = i;
  if (current) {
    for (int i = 0; i < count_; ++i) {
      DbAttr &a = attrs_[i];
      int j = a.name ? current->IndexOf(a.name) : -1;
      current_index_[static_cast<size_t>(i)] = j;
      if (j >= 0 && SameStorage(a.type, current->Attr(j).type)) {
        a.protoOffset = current->Attr(j).offset;
      } else {
        a.protoOffset = -1;
        ++missing_;
      }
    }
  }
  size_ = RowSize();
  BuildSteps();
  if (DebugLevel(kDebugDb) >= 3) {
    TunableTable::DebugPrint("DbRecord %s size %d\n", "SetOffsets", size_);
    for (int i = 0; i < count_; ++i) {
      TunableTable::DebugPrint("\t%d: ", i);
      TraceAttr(attrs_[i]);
    }
  }
}

void DbRecordIo::BuildSteps() {
  steps_.resize(static_cast<size_t>(count_));
  // A layout built from another record is its own current layout.
  if (current_index_.size() != steps_.size()) {
    current_index_.resize(steps_.size());
    for (int i = 0; i < count_; ++i) current_index_[static_cast<size_t>(i)] = i;
  }
  for (int i = 0; i < count_; ++i) {
    const DbAttr &a = attrs_[i];
    Step &s = steps_[static_cast<size_t>(i)];
    s.type = a.type;
    s.form = a.type->Form();
    s.in_scratch = a.protoOffset < 0;
    s.width = static_cast<uint16_t>(a.type->Width());
    s.offset = a.offset;
    s.read_offset = a.protoOffset >= 0 ? a.protoOffset : a.offset;
    switch (s.form) {
      case DbvType::kPackedInt:
      case DbvType::kPackedIntV:  // the one-word form; others leave the loop
        s.packed_size = 4;
        break;
      case DbvType::kPackedInt8:
        s.packed_size = 1;
        break;
      case DbvType::kPackedInt64:
        s.packed_size = 8;
        break;
      case DbvType::kPackedOctet:
        s.packed_size = s.width;
        break;
      case DbvType::kPackedText:
      case DbvType::kPackedKey:
      case DbvType::kPackedDotted:
        s.packed_size = 1;
        break;
      default:
        s.packed_size = 0;
        break;
    }
  }
  sizes_before_.assign(static_cast<size_t>(count_) + 1, 0);
  others_before_.assign(static_cast<size_t>(count_) + 1, 0);
  text_steps_.clear();
  for (int i = 0; i < count_; ++i) {
    const Step &s = steps_[static_cast<size_t>(i)];
    sizes_before_[static_cast<size_t>(i) + 1] =
        sizes_before_[static_cast<size_t>(i)] + s.packed_size;
    others_before_[static_cast<size_t>(i) + 1] =
        others_before_[static_cast<size_t>(i)] + (s.packed_size ? 0 : 1);
    if (IsTextForm(s.form)) text_steps_.push_back(i);
  }
  uint32_t ahead = 0;
  for (int i = count_ - 1; i >= 0; --i) {
    Step &s = steps_[static_cast<size_t>(i)];
    // A number's or fixed-width column's least size is its packed size; a
    // text or a type that packs itself ends the run.
    const uint32_t least = IsTextForm(s.form) ? 0 : s.packed_size;
    ahead = least ? ahead + least : 0;
    s.ahead = ahead;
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

inline uint32_t DbRecordIo::UnpackValue(const Step &s, const char *p,
                                        uint32_t avail, char *value) {
  // Rows are unpacked column by column on every read: the number forms are
  // read here inline, each type's own Unpack gives the same values. Answers
  // the bytes used, 0 for a value cut short or malformed.
  switch (s.form) {
    case DbvType::kPackedInt: {
      if (avail < 4) return 0;
      int32_t v = static_cast<int32_t>(LoadLe32(p));
      std::memcpy(value, &v, 4);
      return 4;
    }
    case DbvType::kPackedInt8:
      if (avail < 1) return 0;
      *value = *p;
      return 1;
    case DbvType::kPackedInt64: {
      if (avail < 8) return 0;
      int64_t v =
          static_cast<int64_t>(static_cast<uint64_t>(LoadLe32(p)) |
                               static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
      std::memcpy(value, &v, 8);
      return 8;
    }
    case DbvType::kPackedIntV: {
      if (avail < 4) return 0;
      uint32_t low = LoadLe32(p);
      if (low & 0x80000000u) {
        if (avail < 8) return 0;
        uint64_t high = LoadLe32(p + 4);
        int64_t v = static_cast<int64_t>(high << 31 | (low & 0x7FFFFFFFu));
        std::memcpy(value, &v, 8);
        return 8;
      }
      int64_t v = low;
      std::memcpy(value, &v, 8);
      return 4;
    }
    case DbvType::kPackedOctet: {
      const uint32_t n = s.width;
      if (avail < n || !n) return 0;
      std::memcpy(value, p, n);
      return n;
    }
    case DbvType::kPackedText:
    case DbvType::kPackedKey:
    case DbvType::kPackedDotted:
      return UnpackText(p, avail, value);
    default:
      return s.type->Unpack(p, avail, value);
  }
}

template <bool kLimited, bool kScratch>
bool DbRecordIo::UnpackSteps(const char *bytes, uint32_t length, uint32_t limit,
                             int *at, int end, char *row, char *scratch) const {
  const Step *const first = steps_.data();
  const Step *const stop = first + end;
  const char *p = bytes;
  const char *const bytes_end = bytes + length;
  const Step *s = first + *at;
  for (; s < stop; ++s) {
    if (kLimited && static_cast<uint32_t>(p - bytes) >= limit) break;
    char *value = (kScratch && s->in_scratch ? scratch : row) + s->read_offset;
    const uint32_t n =
        UnpackValue(*s, p, static_cast<uint32_t>(bytes_end - p), value);
    if (!n) return false;
    p += n;
  }
  *at = static_cast<int>(s - first);
  return true;
}

bool DbRecordIo::UnpackFields(const StrPtr &packed, const uint32_t *limit,
                              int *position, int end, char *row) const {
  char *scratch = missing_ ? TakeScratch(false) : nullptr;
  if (end > count_) end = count_;
  int i = position && *position > 0 ? *position : 0;
  const char *bytes = packed.Text();
  const uint32_t length = packed.Length();
  bool ok;
  if (limit) {
    ok = scratch ? UnpackSteps<true, true>(bytes, length, *limit, &i, end, row,
                                           scratch)
                 : UnpackSteps<true, false>(bytes, length, *limit, &i, end, row,
                                            nullptr);
  } else {
    ok = scratch
             ? UnpackSteps<false, true>(bytes, length, 0, &i, end, row, scratch)
             : UnpackSteps<false, false>(bytes, length, 0, &i, end, row,
                                         nullptr);
  }
  if (ok) {
    if (limit && position) *position = i - end;
    if (up_) up_(row, scratch);
    if (read_hook_) read_hook_(row);
  }
  GiveScratch(scratch);
  return ok;
}

bool DbRecordIo::UnpackDataByName(const StrPtr &fields, int key_count,
                                  char *row) const {
  bool leading = key_count <= count_;
  for (int i = 0; leading && i < key_count; ++i) {
    leading = current_index_[static_cast<size_t>(i)] == i;
  }
  if (leading) {
    int position = key_count;
    return UnpackFields(fields, nullptr, &position, count_, row);
  }
  char *scratch = missing_ ? TakeScratch(false) : nullptr;
  const char *p = fields.Text();
  const char *const bytes_end = p + fields.Length();
  bool ok = true;
  for (int i = 0; ok && i < count_; ++i) {
    const int j = current_index_[static_cast<size_t>(i)];
    if (j >= 0 && j < key_count) continue;
    const Step &s = steps_[static_cast<size_t>(i)];
    char *value = (s.in_scratch ? scratch : row) + s.read_offset;
    const uint32_t n =
        UnpackValue(s, p, static_cast<uint32_t>(bytes_end - p), value);
    ok = n != 0;
    p += n;
  }
  if (ok) {
    if (up_) up_(row, scratch);
    if (read_hook_) read_hook_(row);
  }
  GiveScratch(scratch);
  return ok;
}

bool DbRecordIo::UnpackStored(const StrPtr *key, int key_count,
                              const StrPtr &fields, char *row) const {
  // Every read row comes here: both parts in one frame, each column through
  // the same inline step as UnpackSteps.
  const Step *const first = steps_.data();
  int i = key_count;
  if (key) {
    const int end = key_count < count_ ? key_count : count_;
    const Step *s = first;
    const char *p = key->Text();
    const char *const bytes_end = p + key->Length();
    for (; s < first + end && p < bytes_end; ++s) {
      const uint32_t n = UnpackValue(
          *s, p, static_cast<uint32_t>(bytes_end - p), row + s->read_offset);
      if (!n) return false;
      p += n;
    }
    // The data part holds the key columns the key lacks.
    i = key_count + static_cast<int>(s - first) - end;
  }
  if (i < 0) i = 0;
  if (i >= count_) return true;
  return UnpackData(fields.Text(), fields.Length(), i, row);
}

inline const DbRecordIo::Step *DbRecordIo::UnpackRun(const Step *s,
                                                     const Step *stop,
                                                     const char **at,
                                                     const char *bytes_end,
                                                     char *row) {
  const char *p = *at;
  for (; s < stop; ++s) {
    char *value = row + s->read_offset;
    switch (s->form) {
      case DbvType::kPackedInt: {
        int32_t v = static_cast<int32_t>(LoadLe32(p));
        std::memcpy(value, &v, 4);
        p += 4;
        break;
      }
      case DbvType::kPackedInt8:
        *value = *p++;
        break;
      case DbvType::kPackedInt64: {
        int64_t v =
            static_cast<int64_t>(static_cast<uint64_t>(LoadLe32(p)) |
                                 static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
        std::memcpy(value, &v, 8);
        p += 8;
        break;
      }
      case DbvType::kPackedIntV: {
        const uint32_t low = LoadLe32(p);
        if (low & 0x80000000u) {
          // The two-word form: the run was measured with one word, so the
          // rest of it is measured again.
          if (bytes_end - p < 8) return nullptr;
          uint64_t high = LoadLe32(p + 4);
          int64_t v = static_cast<int64_t>(high << 31 | (low & 0x7FFFFFFFu));
          std::memcpy(value, &v, 8);
          *at = p + 8;
          return s + 1;
        }
        int64_t v = low;
        std::memcpy(value, &v, 8);
        p += 4;
        break;
      }
      case DbvType::kPackedOctet:
        if (!s->width) return nullptr;
        std::memcpy(value, p, s->width);
        p += s->width;
        break;
      case DbvType::kPackedText:
      case DbvType::kPackedKey:
      case DbvType::kPackedDotted: {
        const uint32_t n =
            UnpackText(p, static_cast<uint32_t>(bytes_end - p), value);
        if (!n) return nullptr;
        *at = p + n;
        return s + 1;
      }
      default: {
        const uint32_t n =
            s->type->Unpack(p, static_cast<uint32_t>(bytes_end - p), value);
        if (!n) return nullptr;
        *at = p + n;
        return s + 1;
      }
    }
  }
  *at = p;
  return s;
}

bool DbRecordIo::UnpackData(const char *bytes, uint32_t length, int i,
                            char *row) const {
  // The data part of every read row. Its bounds are checked once for each
  // run of numbers (Step::ahead), not for every number; a run that does not
  // fit is read column by column as UnpackSteps reads it, so that a short
  // row is refused having written the same values.
  const Step *s = steps_.data() + i;
  const Step *const stop = steps_.data() + count_;
  const char *p = bytes;
  const char *const bytes_end = bytes + length;
  while (s < stop) {
    if (static_cast<size_t>(bytes_end - p) < s->ahead) {
      const uint32_t n = UnpackValue(
          *s, p, static_cast<uint32_t>(bytes_end - p), row + s->read_offset);
      if (!n) return false;
      p += n;
      ++s;
      continue;
    }
    s = UnpackRun(s, stop, &p, bytes_end, row);
    if (!s) return false;
  }
  return true;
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
  int i = start < 0 ? 0 : start;
  if (!failed) i = PackInline(row, i, end, out);
  for (; i < end; ++i) {
    const Step &s = steps_[static_cast<size_t>(i)];
    if (PackValue(s.type, s.form, row + s.offset, out, e)) {
      failed = e && e->Failed();
    }
    if (failed) break;
  }
  if (copy) {
    char *expected = nullptr;
    if (!spare_copy_.compare_exchange_strong(expected, copy)) FreeRow(copy);
  }
}

bool DbRecordIo::PackRow(const char *row, int key_count, StrBuf *key,
                         StrBuf *data, Error *e) const {
  // Every put packs both parts: the columns that PackInline packs need
  // neither the hook copy nor a look at e, which only a type's Pack sets.
  if (write_hook_ || e->Failed()) {
    PackFields(row, 0, key_count, key, e);
    if (e->Failed()) return false;
    PackFields(row, key_count, count_, data, e);
    return !e->Failed();
  }
  if (key_count >= 0 && key_count <= count_ && !others_before_.back()) {
    return PackRowInline(row, key_count, key, data, e);
  }
  const int key_end = key_count < count_ ? key_count : count_;
  int i = PackInline(row, 0, key_end, key);
  if (i < key_end) {
    PackFields(row, i, key_end, key, e);
    if (e->Failed()) return false;
  }
  const int start = key_count < 0 ? 0 : key_count;
  i = PackInline(row, start, count_, data);
  if (i < count_) {
    PackFields(row, i, count_, data, e);
    return !e->Failed();
  }
  return true;
}

inline char *DbRecordIo::PackValueAt(const Step &s, const char *value,
                                     char *p) {
  // Writes what PackValue writes, into room already taken.
  switch (s.form) {
    case DbvType::kPackedInt: {
      int32_t v;
      std::memcpy(&v, value, 4);
      StoreLe32(p, static_cast<uint32_t>(v));
      return p + 4;
    }
    case DbvType::kPackedInt8:
      *p = *value;
      return p + 1;
    case DbvType::kPackedInt64: {
      uint64_t v;
      std::memcpy(&v, value, 8);
      StoreLe32(p, static_cast<uint32_t>(v));
      StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
      return p + 8;
    }
    case DbvType::kPackedIntV: {
      uint64_t v;
      std::memcpy(&v, value, 8);
      // The type refuses a negative value and splits a large one: it packs
      // this column and the rest.
      if (v >= 0x80000000u) return nullptr;
      StoreLe32(p, static_cast<uint32_t>(v));
      return p + 4;
    }
    case DbvType::kPackedOctet:
      std::memcpy(p, value, s.width);
      return p + s.width;
    default: {  // the text forms: up to the first NUL, then the NUL
      const StrBuf *b = DbvTypeOctets::Buf(value);
      const uint32_t n = TextBeforeNul(*b);
      if (n) std::memcpy(p, b->Text(), n);
      p[n] = 0;
      return p + n + 1;
    }
  }
}

// Inline in both packers: every put packs a row through it.
[[gnu::always_inline]] inline const DbRecordIo::Step *DbRecordIo::PackRun(
    const char *row, const Step *s, const Step *stop, uint64_t bound,
    StrBuf *out) {
  if (s >= stop || bound > UINT32_MAX) return s;
  const uint32_t length = out->Length();
  char *const base = Room(out, static_cast<uint32_t>(bound));
  char *p = base;
  for (; s < stop; ++s) {
    char *next = PackValueAt(*s, row + s->offset, p);
    if (!next) break;
    p = next;
  }
  out->SetLength(length + static_cast<uint32_t>(p - base));
  return s;
}

bool DbRecordIo::PackRowInline(const char *row, int key_count, StrBuf *key,
                               StrBuf *data, Error *e) const {
  // PackInline for both parts in one frame, the texts measured in one pass.
  uint64_t key_bound = sizes_before_[static_cast<size_t>(key_count)];
  uint64_t data_bound = sizes_before_.back() - key_bound;
  for (int t : text_steps_) {
    const uint32_t n =
        DbvTypeOctets::Buf(row + steps_[static_cast<size_t>(t)].offset)
            ->Length();
    if (t < key_count) {
      key_bound += n;
    } else {
      data_bound += n;
    }
  }
  const Step *const first = steps_.data();
  const Step *s = first;
  const Step *const key_stop = first + key_count;
  // Texts too long for one buffer go column by column, as from PackInline.
  s = PackRun(row, s, key_stop, key_bound, key);
  if (s < key_stop) {
    PackFields(row, static_cast<int>(s - first), key_count, key, e);
    if (e->Failed()) return false;
    s = key_stop;
  }
  const Step *const stop = first + count_;
  s = PackRun(row, s, stop, data_bound, data);
  if (s < stop) {
    PackFields(row, static_cast<int>(s - first), count_, data, e);
    return !e->Failed();
  }
  return true;
}

namespace {

// The packed size of the number forms, IntV in its one-word form (the only
// one a stored copy keeps); 0 for the other forms.
uint32_t NumberSize(DbvType::PackedForm form) {
  switch (form) {
    case DbvType::kPackedInt:
    case DbvType::kPackedIntV:
      return 4;
    case DbvType::kPackedInt8:
      return 1;
    case DbvType::kPackedInt64:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

bool DbRecordIo::PlanRuns(int first, int end, StoredPlan *plan,
                          std::vector<StoredPlan::Run> *runs,
                          std::vector<uint32_t> *step_run,
                          std::vector<uint32_t> *step_offset) const {
  bool in_run = false;
  for (int i = first; i < end; ++i) {
    const Step &s = steps_[static_cast<size_t>(i)];
    uint32_t size = NumberSize(s.form);
    if (s.form == DbvType::kPackedOctet) {
      size = s.width;
      if (!size) return false;
    } else if (!size && !IsTextForm(s.form)) {
      return false;
    }
    if (!size) {
      (*step_run)[static_cast<size_t>(i)] = static_cast<uint32_t>(runs->size());
      (*step_offset)[static_cast<size_t>(i)] = 0;
      const uint32_t at = static_cast<uint32_t>(plan->intv.size());
      runs->push_back({0, at, at});
      in_run = false;
      continue;
    }
    if (!in_run) {
      const uint32_t at = static_cast<uint32_t>(plan->intv.size());
      runs->push_back({0, at, at});
      in_run = true;
    }
    StoredPlan::Run &run = runs->back();
    (*step_run)[static_cast<size_t>(i)] = static_cast<uint32_t>(runs->size() - 1);
    (*step_offset)[static_cast<size_t>(i)] = run.fixed;
    // The two-word form may hold a value that packs in one word: only the
    // one-word form is copied.
    if (s.form == DbvType::kPackedIntV) {
      plan->intv.push_back(run.fixed);
      run.intv_end = static_cast<uint32_t>(plan->intv.size());
    }
    run.fixed += size;
  }
  return true;
}

bool DbRecordIo::PlanStored(int key_count, const int32_t *columns, int n,
                            StoredPlan *plan) const {
  *plan = StoredPlan();
  if (!PlainUnpack() || write_hook_ || others_before_.back() ||
      key_count < 0 || key_count > count_) {
    return false;
  }
  std::vector<uint32_t> step_run(static_cast<size_t>(count_));
  std::vector<uint32_t> step_offset(static_cast<size_t>(count_));
  // The key holds exactly the key columns (a shorter one leaves some to
  // the data part), the data part exactly the rest.
  if (!PlanRuns(0, key_count, plan, &plan->key, &step_run, &step_offset) ||
      !PlanRuns(key_count, count_, plan, &plan->data, &step_run,
                &step_offset)) {
    return false;
  }
  for (int k = 0; k < n; ++k) {
    const int c = columns[k];
    if (c < key_count || c >= count_ ||
        !NumberSize(steps_[static_cast<size_t>(c)].form)) {
      return false;
    }
    plan->wanted.push_back({step_run[static_cast<size_t>(c)],
                            step_offset[static_cast<size_t>(c)]});
  }
  return true;
}

namespace {

// One part of a stored row along its runs; false where it would not pack
// again alike. starts: where each run begins, or null.
bool WalkStored(const DbRecordIo::StoredPlan &plan,
                const std::vector<DbRecordIo::StoredPlan::Run> &runs,
                const StrPtr &part, uint32_t *starts) {
  const char *const base = part.Text();
  const char *const end = base + part.Length();
  const char *p = base;
  for (size_t r = 0; r < runs.size(); ++r) {
    const DbRecordIo::StoredPlan::Run &run = runs[r];
    if (starts) starts[r] = static_cast<uint32_t>(p - base);
    if (run.fixed) {
      if (static_cast<size_t>(end - p) < run.fixed) return false;
      for (uint32_t i = run.intv_first; i < run.intv_end; ++i) {
        if (LoadLe32(p + plan.intv[i]) & 0x80000000u) return false;
      }
      p += run.fixed;
      continue;
    }
    // A text: up to and with its first NUL.
    if (p >= end) return false;
    if (*p) {
      const void *nul = std::memchr(p + 1, 0, static_cast<size_t>(end - p - 1));
      if (!nul) return false;
      p = static_cast<const char *>(nul);
    }
    ++p;
  }
  // Bytes past the last column would not be packed again.
  return p == end;
}

}  // namespace

bool DbRecordIo::LocateStored(const StoredPlan &plan, const StrPtr &key,
                              const StrPtr &fields, uint32_t *offsets) {
  constexpr size_t kMostRuns = 64;
  uint32_t starts[kMostRuns];
  if (plan.data.size() > kMostRuns ||
      !WalkStored(plan, plan.key, key, nullptr) ||
      !WalkStored(plan, plan.data, fields, starts)) {
    return false;
  }
  for (size_t k = 0; k < plan.wanted.size(); ++k) {
    offsets[k] = starts[plan.wanted[k].run] + plan.wanted[k].offset;
  }
  return true;
}

int64_t DbRecordIo::StoredNumber(int column, const char *packed) const {
  const Step &s = steps_[static_cast<size_t>(column)];
  char value[8] = {};
  UnpackValue(s, packed, 8, value);
  return RowNumberAt(value, s.width);
}

uint32_t DbRecordIo::RewriteStoredNumber(int column, int64_t value,
                                         char *packed) const {
  const Step &s = steps_[static_cast<size_t>(column)];
  char slot[8] = {};
  SetRowNumberAt(slot, s.width, value);
  char out[8];
  const char *next = PackValueAt(s, slot, out);
  if (!next) return 0;
  const uint32_t size = static_cast<uint32_t>(next - out);
  if (size != NumberSize(s.form)) return 0;
  std::memcpy(packed, out, size);
  return size;
}

bool DbRecordIo::PacksAsText(int column) const {
  return column >= 0 && column < count_ &&
         IsTextForm(steps_[static_cast<size_t>(column)].form);
}

int DbRecordIo::PackInline(const char *row, int start, int end,
                           StrBuf *out) const {
  // Every row is packed on every put: room for the whole run is taken at
  // once, then the values are written as PackValue writes them.
  if (start >= end || others_before_[static_cast<size_t>(end)] !=
                          others_before_[static_cast<size_t>(start)]) {
    return start;
  }
  uint64_t bound = sizes_before_[static_cast<size_t>(end)] -
                   sizes_before_[static_cast<size_t>(start)];
  for (int t : text_steps_) {
    if (t >= end) break;
    if (t >= start) {
      bound += DbvTypeOctets::Buf(row + steps_[static_cast<size_t>(t)].offset)
                   ->Length();
    }
  }
  // Texts too long for one buffer: the column by column packing fails as
  // the allocator does.
  const Step *const first = steps_.data();
  return static_cast<int>(PackRun(row, first + start, first + end, bound, out) -
                          first);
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
