/*
 * Builds and uses the fixed row layouts of the query pipes. A DbRecord places each attribute at an
 * aligned 16-bit offset, allocates, frees, copies and resets rows through each column's type, and
 * compares two rows column by column. A DbRecordDb is a key layout chosen from a base record by a
 * key text. SetOrder, run by its constructor, computes the fixed tail sizes and the
 * leading-columns shortcut that the packed-key compares (CompareWalk, CompareLead, CompareLeading)
 * rely on. Those compares walk both packed keys with one cursor per side, measuring each value
 * once.
 */
#include "db/dbrecord.h"

#include <cstring>
#include <new>

#include "db/msgdb.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"

namespace {

// Levels of the db debug channel: 3 traces layouts and key orders, 4 CopyRecord, 6 every column
// compared.
bool Tracing(int level) { return DebugLevel(kDebugDb) >= level; }

const char *NameOf(const DbAttr &a) { return a.name ? a.name : "(null)"; }

[[noreturn]] void TooManyFields() {
  Error *e = DbFatalError();
  e->AddMessage(MsgDb::kTooManyFields);
  DbFailAndExit(e);
}

// Offsets are 16-bit: a layout that would place a value past them is a fault
// of the schema, caught before any offset wraps.
void CheckOffset(uint32_t end) {
  // Offsets are stored in int16_t, whose largest positive value is 0x7FFF: an attribute ending at
  // 0x8000 is fatal rather than stored as a negative offset.
  if (end > 0x7FFF) TooManyFields();
}

}  // namespace

// --- DbAttr ---

void DbAttr::StoreText(char *row, const StrPtr &text) const {
  StrBuf *value = type->GetText(row + offset);
  // A column without a text value takes nothing, and storing a value into itself is a no-op.
  if (!value || static_cast<const StrPtr *>(value) == &text) return;
  const uint32_t n = text.Length();
  // A buffer with room for the text and its NUL takes it in place, as
  // AssignStr would, unless the text lies inside it.
  const char *from = text.Text();
  // The capacity must exceed the length to leave room for the NUL (5 bytes need 6). The source
  // must lie wholly before or wholly after the buffer, so memcpy never sees overlapping ranges.
  if (value->Capacity() > n &&
      (from + n <= value->Data() ||
       from >= value->Data() + value->Capacity())) {
    if (n) std::memcpy(value->Data(), from, n);
    value->Data()[n] = 0;
    value->SetLength(n);
  } else {
    value->AssignStr(text);
  }
}

// --- Layout building ---

DbRecord::~DbRecord() {
  // A capacity of 0 means the attribute array is borrowed, so only a vector made by Reserve is
  // deleted here.
  if (capacity_) delete[] attrs_;
}

void DbRecord::Reserve(int n) {
  // Nothing happens for a negative n or when there is already room.
  if (n < 0 || capacity_ >= count_ + n) return;
  // An owned vector always holds kMaxAttributes, so needing more room once one exists, or more
  // than that many attributes at all, is fatal; the vector is made at most once.
  if (capacity_ || count_ + n > kMaxAttributes) TooManyFields();
  DbAttr *vector = new DbAttr[kMaxAttributes]();
  // A record that borrowed an array keeps its attributes in its own vector.
  if (count_) std::memcpy(vector, attrs_, sizeof(DbAttr) * count_);
  attrs_ = vector;
  capacity_ = kMaxAttributes;
}

DbAttr *DbRecord::AppendAttr(const DbAttr &attr) {
  // No bounds check here: every caller reserves room first.
  attrs_[count_] = attr;
  return &attrs_[count_++];
}

void DbRecord::PlaceAttribute(DbAttr *attr) {
  uint32_t mask = static_cast<uint32_t>(attr->type->AlignMask());
  // The offset is size_ rounded up to the type's alignment: with size_ 5 and mask 3 the value goes
  // at 8, and a width of 4 leaves size_ at 12.
  uint32_t offset = (size_ + mask) & ~mask;
  CheckOffset(offset + static_cast<uint32_t>(attr->type->Width()));
  attr->offset = static_cast<int16_t>(offset);
  attr->protoOffset = attr->offset;
  size_ = offset + static_cast<uint32_t>(attr->type->Width());
  if (align_mask_ < static_cast<int32_t>(mask)) {
    align_mask_ = static_cast<int32_t>(mask);
  }
  LayoutChanged();
}

void DbRecord::Append(const DbRecord &other) {
  Reserve(other.count_);
  for (int i = 0; i < other.count_; ++i) AppendAttr(other.attrs_[i]);
  // The attributes keep the offsets they had in other's rows, and other's size is added unaligned.
  size_ += other.size_;
  if (align_mask_ < other.align_mask_) align_mask_ = other.align_mask_;
  LayoutChanged();
}

void DbRecord::AppendAligned(const DbRecord &other) {
  uint32_t mask = static_cast<uint32_t>(other.align_mask_);
  Reserve(other.count_);
  // Other's columns start at size_ rounded up to other's alignment. Each keeps its distance from
  // other's first column: with size_ 10, mask 7 and a first offset of 4, a column at 12 lands at
  // 16 + 8 = 24.
  size_ = (size_ + mask) & ~mask;
  int32_t base = other.count_ ? other.attrs_[0].offset : 0;
  for (int i = 0; i < other.count_; ++i) {
    DbAttr *a = AppendAttr(other.attrs_[i]);
    int32_t offset = static_cast<int32_t>(size_) + (a->offset - base);
    CheckOffset(static_cast<uint32_t>(offset) +
                static_cast<uint32_t>(a->type->Width()));
    a->offset = static_cast<int16_t>(offset);
    a->protoOffset = a->offset;
  }
  // The size grows by other's whole size and is rounded up again to other's alignment, so a layout
  // appended next still lands aligned.
  size_ = (size_ + other.size_ + mask) & ~mask;
  CheckOffset(size_);
  if (align_mask_ < other.align_mask_) align_mask_ = other.align_mask_;
  LayoutChanged();
  if (Tracing(3)) TunableTable::DebugPrint("\ttotal %d addRec\n", size_);
}

void DbRecord::CheckSize(int expected, const char *trace) const {
  uint32_t row_size = RowSize();
  if (Tracing(3)) {
    TunableTable::DebugPrint("\ttotal %d check\n", row_size);
    for (int i = 0; i < count_; ++i) {
      const DbAttr &a = attrs_[i];
      // Under tracing, flags attributes whose protoOffset differs from the offset, offsets that do
      // not increase, and offsets past the row size. Only the size mismatch below is fatal.
      if (a.protoOffset < -1 || a.protoOffset != a.offset) {
        TunableTable::DebugPrint("attr %s bad protoOff %d\n", NameOf(a),
                                 a.protoOffset);
      }
      if ((i && a.offset <= attrs_[i - 1].offset) ||
          static_cast<uint32_t>(a.offset) >= row_size) {
        TunableTable::DebugPrint("attr %s bad offset %d\n", NameOf(a),
                                 a.offset);
      }
    }
  }
  // A negative expected size is fatal as well; trace names the layout in the message.
  if (expected < 0 || static_cast<uint32_t>(expected) != row_size) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDb::kRecordSize)
        .AddArgText(trace)
        .AddArgInt(expected)
        .AddArgInt64(row_size);
    DbFailAndExit(e);
  }
}

int DbRecord::IndexOf(const char *name) const {
  for (int i = 0; i < count_; ++i) {
    // Unnamed attributes never match; the first attribute with the name wins.
    if (attrs_[i].name && std::strcmp(attrs_[i].name, name) == 0) return i;
  }
  return -1;
}

void DbRecord::TraceAttr(const DbAttr &attr) {
  TunableTable::DebugPrint("\t%s %d + %d %c\n", NameOf(attr), attr.offset,
                           attr.type->Width(), attr.direction > 0 ? '>' : '<');
}

// --- Rows ---

char *DbRecord::NewRow() const {
  uint32_t size = RowSize();
  // At least one byte is allocated, so even an empty layout gets a distinct row pointer to free
  // later.
  char *row = static_cast<char *>(::operator new(size ? size : 1));
  std::memset(row, 0, size);
  for (int i = 0; i < count_; ++i) {
    attrs_[i].type->InitValue(row + attrs_[i].offset);
  }
  return row;
}

void DbRecord::FreeRow(char *row) const {
  if (!row) return;
  // Values are released at this record's offsets, so a row must be freed through a record of the
  // layout it was made with.
  for (int i = 0; i < count_; ++i) {
    attrs_[i].type->FreeValue(row + attrs_[i].offset);
  }
  ::operator delete(row);
}

char *DbRecord::CopyRecord(char *dst, const char *src) const {
  if (Tracing(4)) TunableTable::DebugPrint("CopyRecord:\n");
  for (int i = 0; i < count_; ++i) {
    const DbAttr &a = attrs_[i];
    // Both rows must have this record's layout; each value is copied by its type.
    a.type->Copy(dst + a.offset, src + a.offset);
  }
  return dst;
}

void DbRecord::CopyRecordFrom(char *dst, const char *src,
                              const DbRecord &src_record) const {
  // Columns pair by position up to the shorter record; source offsets come from src_record, target
  // offsets from this record.
  int n = count_ < src_record.count_ ? count_ : src_record.count_;
  for (int i = 0; i < n; ++i) {
    attrs_[i].type->Copy(dst + attrs_[i].offset,
                         src + src_record.attrs_[i].offset);
  }
}

void DbRecord::SetRowToStart(char *row) const {
  for (int i = 0; i < count_; ++i) {
    const DbAttr &a = attrs_[i];
    // A descending column starts at its type's maximum and any other column at zero, so the row
    // sorts at the start of the record's order.
    if (a.direction < 0) {
      a.type->SetMax(row + a.offset);
    } else {
      a.type->SetZero(row + a.offset);
    }
  }
}

int DbRecord::Compare(const char *left, const char *right,
                      const DbRecord *right_record, const int32_t *conditions,
                      int mode) const {
  // Columns pair by position up to the shorter record, and a nonzero result is signed by the right
  // record's direction.
  if (!right_record) right_record = this;
  bool trace = Tracing(6);
  int n = count_ < right_record->count_ ? count_ : right_record->count_;
  // Without tracing, conditions or a mode, each column's own Compare decides.
  if (!trace && !conditions && mode == 0) {
    // The plain compare (merges compare every pair of rows so): each
    // column's own Compare, nothing else looked at per column.
    const DbAttr *ra = right_record->attrs_;
    for (const DbAttr *la = attrs_, *stop = attrs_ + n; la < stop; ++la, ++ra) {
      const int d = la->type->Compare(left + la->offset, right + ra->offset);
      if (d) return d * ra->direction;
    }
    return 0;
  }
  if (trace) TunableTable::DebugPrint("DbRecord::Compare()\n");
  for (int i = 0; i < n; ++i) {
    const DbAttr &la = attrs_[i];
    const DbAttr &ra = right_record->attrs_[i];
    const char *a = left + la.offset;
    const char *b = right + ra.offset;
    const DbvType *type = la.type;
    int d;
    // Mode 1 compares text naturally and modes 2 and up ignore case; other types always use their
    // plain Compare.
    if (mode == 1 && type->IsText()) {
      d = type->CompareNatural(a, b);
    } else if (mode >= 2 && type->IsText()) {
      d = type->CompareNoCase(a, b);
    } else {
      d = type->Compare(a, b);
    }
    int code = conditions ? conditions[i] : 0;
    if (trace) {
      TunableTable::DebugPrint(
          "\t%d cmp(%d) %s %d + %d (%d) %s %d + %d (%d) = %d\n", i, code,
          NameOf(la), la.offset, la.type->Width(), la.direction, NameOf(ra),
          ra.offset, ra.type->Width(), ra.direction, d);
    }
    // A condition replaces the column's result: 1 keeps only less (-1), 2 gives -1 unless greater,
    // 3 keeps only greater (1), 4 gives 1 unless less, 5 gives 1 only for equal. Any nonzero
    // outcome ends the compare at that column, so codes 2, 4 and 5 can stop on equal values.
    switch (code) {
      case 1:
        d = d < 0 ? -1 : 0;
        break;
      case 2:
        d = d > 0 ? 0 : -1;
        break;
      case 3:
        d = d > 0 ? 1 : 0;
        break;
      case 4:
        d = d >= 0 ? 1 : 0;
        break;
      case 5:
        d = d == 0 ? 1 : 0;
        break;
      default:
        break;
    }
    if (d) return d * ra.direction;
  }
  return 0;
}

int DbRecord::LeftCompare(const char *left, const char *right) const {
  bool trace = Tracing(6);
  if (trace) TunableTable::DebugPrint("DbRecord::LeftCompare()\n");
  for (int i = 0; i < count_; ++i) {
    const DbAttr &a = attrs_[i];
    // Each column is compared with its type's PrefixCompare; the first nonzero result, signed by
    // that column's direction, decides.
    int d = a.type->PrefixCompare(left + a.offset, right + a.offset);
    if (trace) {
      TunableTable::DebugPrint("\t%d subcmp %s %d + %d (%d) = %d\n", i,
                               NameOf(a), a.offset, a.type->Width(),
                               a.direction, d);
    }
    if (d) return d * a.direction;
  }
  return 0;
}

// --- DbRecordDb ---

DbRecordDb::DbRecordDb(const DbRecord *base, int expected_size,
                       const char *key_text, int check, int short_key)
    : base_(base) {
  // The key columns are parsed first, and the base's size is then checked against expected_size
  // with key_text naming the layout in a failure.
  SetOrder(key_text);
  base_->CheckSize(expected_size, key_text);
  short_key_ = static_cast<uint8_t>(short_key);
  // Without check or short_key the key record is used unchecked.
  if (!check && !short_key) return;
  if (base_->Count() < count_) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDb::kRecordAttributes)
        .AddArgText(key_text)
        .AddArgInt(count_)
        .AddArgInt(base_->Count());
    DbFailAndExit(e);
  }
  // With short_key, key column j must be base column j by name; otherwise each of the first count_
  // base columns must also be a key column, since FindAttr on this record is fatal for a missing
  // name.
  for (int j = 0; j < count_; ++j) {
    const DbAttr &b = base_->Attr(j);
    if (short_key_) {
      const DbAttr &k = attrs_[j];
      bool same = k.name && b.name && std::strcmp(k.name, b.name) == 0;
      if (!same) {
        Error *e = DbFatalError();
        e->AddMessage(MsgDb::kBadAttrOrder)
            .AddArgText(key_text)
            .AddArgInt(j)
            .AddArgText(NameOf(k))
            .AddArgText(NameOf(b));
        DbFailAndExit(e);
      }
    } else {
      FindAttr(*this, b.name ? b.name : "");
    }
  }
}

const DbAttr *DbRecordDb::FindAttr(const DbRecord &record, const char *name) {
  int i = record.IndexOf(name);
  if (i < 0) {
    Error *e = DbFatalError();
    e->AddMessage(MsgDb::kBadTypeAttr).AddArgText(name);
    DbFailAndExit(e);
  }
  // A missing name never returns: callers always get an attribute.
  return &record.Attr(i);
}

void DbRecordDb::SetOrder(const char *key_text) {
  bool trace = Tracing(3);
  if (trace) TunableTable::DebugPrint("SetOrder:\n");
  count_ = 0;
  size_ = 0;
  leads_base_count_ = -1;
  lead_text_ = false;
  // An empty or null key text leaves an empty key with no tails.
  if (!key_text || !*key_text) return;
  StrBuf name;
  const char *p = key_text;
  for (;;) {
    // Items are comma-separated, each "name" or "name=x": for example "path,rev=d" keeps path's
    // base direction and makes rev descending, while a letter other than d or a leaves the base
    // direction.
    const char *item_end = std::strchr(p, ',');
    if (!item_end) item_end = p + std::strlen(p);
    const char *eq = static_cast<const char *>(
        std::memchr(p, '=', static_cast<size_t>(item_end - p)));
    const char *name_end = eq ? eq : item_end;
    name.Clear();
    name.AppendBytes(p, static_cast<uint32_t>(name_end - p));
    // A name the base lacks is fatal.
    const DbAttr *found = FindAttr(*base_, name.Text());
    Reserve(1);
    DbAttr *a = AppendAttr(*found);
    if (eq && eq + 1 < item_end) {
      if (eq[1] == 'd') a->direction = -1;
      if (eq[1] == 'a') a->direction = 1;
    }
    if (trace) {
      TunableTable::DebugPrint("\t%s %d + %d (%s)\n", NameOf(*a), a->offset,
                               a->type->Width(),
                               a->direction == -1 ? "down" : "up");
    }
    if (!*item_end) break;
    p = item_end + 1;
  }
  // The key leads the base when key column i is base column i at the same offset and type, with
  // base offsets increasing; only then may compares take the CompareLeading path.
  bool leads = count_ <= base_->Count();
  for (int i = 0; leads && i < count_; ++i) {
    const DbAttr &b = base_->Attr(i);
    leads = attrs_[i].offset == b.offset && attrs_[i].type == b.type &&
            (i == 0 || base_->Attr(i - 1).offset < b.offset);
  }
  if (leads) leads_base_count_ = count_;
  tails_.assign(static_cast<size_t>(count_), DbvType::kNoTail);
  uint32_t tail = 0;
  // tails_[i] is the fixed byte count of the packed values after key column i, or kNoTail once a
  // later column has no fixed size. For a key of text, packed int and packed int8 the tails are 5,
  // 1 and 0.
  for (int i = count_ - 1; i >= 0; --i) {
    tails_[static_cast<size_t>(i)] = tail;
    const DbvType *t = attrs_[i].type;
    uint32_t size = 0;
    switch (t->Form()) {
      case DbvType::kPackedInt:
        size = 4;
        break;
      case DbvType::kPackedInt8:
        size = 1;
        break;
      case DbvType::kPackedInt64:
        size = 8;
        break;
      case DbvType::kPackedOctet:
        size = static_cast<uint32_t>(t->Width());
        break;
      default:
        break;
    }
    if (!size || tail == DbvType::kNoTail) {
      tail = DbvType::kNoTail;
    } else {
      tail += size;
    }
  }
  if (count_ > 0) {
    const DbvType::PackedForm form = attrs_[0].type->Form();
    // The quick text compare of CompareLead is allowed only when the first column is text or key
    // form and the rest of the key has a fixed size.
    lead_text_ =
        (form == DbvType::kPackedText || form == DbvType::kPackedKey) &&
        tails_[0] != DbvType::kNoTail;
  }
}

int DbRecordDb::CompareWalk(const char *left, uint32_t left_length,
                            const char *right, uint32_t right_length) const {
  bool trace = Tracing(6);
  if (trace) TunableTable::DebugPrint("DbRecordDb::Compare()\n");
  // One cursor per side walks the packed keys once: a key column is found by
  // skipping the base columns placed before it, so the columns of a key in
  // base order continue where the previous one stopped (any other order
  // starts again from the front). The value just measured for a column is
  // not measured again when the walk skips over it.
  if (count_ == leads_base_count_ && !trace) {
    return CompareLeading(left, left_length, right, right_length, 0);
  }
  const int base_count = base_->Count();
  int j = 0;              // base columns skipped
  uint32_t l = 0, r = 0;  // the cursors behind them
  int32_t last_offset = -1;
  const DbvType *measured = nullptr;  // the type measured at l and r
  uint32_t nl = 0, nr = 0;            // its stored sizes there, 0 if none
  for (int i = 0; i < count_; ++i) {
    const DbAttr &k = attrs_[i];
    // A key column at or before the previous one's offset restarts both cursors from the key's
    // front.
    if (k.offset <= last_offset) {
      j = 0;
      l = r = 0;
      measured = nullptr;
    }
    last_offset = k.offset;
    for (; j < base_count && base_->Attr(j).offset < k.offset; ++j) {
      const DbvType *t = base_->Attr(j).type;
      // The value measured for the previous key column sits at the cursors, so its sizes are
      // reused instead of measured again.
      if (measured != t) {
        nl = l < left_length ? t->PackedLengthOf(left + l, left_length - l) : 0;
        nr = r < right_length ? t->PackedLengthOf(right + r, right_length - r)
                              : 0;
      }
      // A value that runs past the key leaves the cursor at the key's end.
      l = nl ? l + nl : left_length;
      r = nr ? r + nr : right_length;
      measured = nullptr;
    }
    // d_text: the compare of text values, measured and compared at once.
    int d_text = 0;
    bool have_d_text = false;
    if (measured != k.type) {
      const DbvType::PackedForm form = k.type->Form();
      if ((form == DbvType::kPackedText || form == DbvType::kPackedKey) &&
          l < left_length && r < right_length) {
        d_text = k.type->MeasureCompareText(left + l, left_length - l,
                                            right + r, right_length - r, &nl,
                                            &nr);
        have_d_text = true;
      } else {
        nl = l < left_length
                 ? k.type->PackedLengthOf(left + l, left_length - l)
                 : 0;
        nr = r < right_length
                 ? k.type->PackedLengthOf(right + r, right_length - r)
                 : 0;
      }
      measured = k.type;
    }
    // A size of 0 means that side has no value at its cursor.
    bool left_short = nl == 0;
    bool right_short = nr == 0;
    if (left_short || right_short) {
      // With short_key, a key that runs out counts as equal to the other from this column on.
      if (short_key_) {
        if (trace) {
          TunableTable::DebugPrint(
              "\tcmp %d %s %d + %d (%d) = 0 (skipping short key)\n", i,
              NameOf(k), k.offset, k.type->Width(), k.direction);
        }
        return 0;
      }
      if (trace) {
        TunableTable::DebugPrint(
            "\tcmp %d %s %d + %d (%d) bad key size on rec %d\n", i, NameOf(k),
            k.offset, k.type->Width(), k.direction, left_short ? 1 : 2);
      }
    }
    int d;
    // An empty key sorts before any non-empty key, and two empty keys are equal.
    if (left_length == 0) {
      d = right_length ? -1 : 0;
    } else if (right_length == 0) {
      d = 1;
    } else if (left_short || right_short) {
      // No bytes to compare on one side: the missing value is the lesser.
      d = left_short == right_short ? 0 : left_short ? -1 : 1;
    } else {
      d = have_d_text ? d_text
                      : k.type->ComparePackedSized(left + l, nl, right + r, nr);
    }
    if (trace) {
      TunableTable::DebugPrint("\tcmp %d %s %d + %d (%d) = %d\n", i, NameOf(k),
                               k.offset, k.type->Width(), k.direction, d);
    }
    if (d) return d * k.direction;
  }
  return 0;
}

int DbRecordDb::CompareLead(const char *left, uint32_t left_length,
                            const char *right, uint32_t right_length) const {
  if (lead_text_ && left_length && right_length) {
    uint32_t i;
    int d;
    switch (attrs_[0].type->QuickCompareText(left, left_length, right,
                                             right_length, tails_[0], &i, &d)) {
      case DbvType::kQuickOrdered:
        return d * attrs_[0].direction;
      case DbvType::kQuickEqual:
        return CompareLeading(left, left_length, right, right_length, i + 1);
      default:
        break;
    }
  }
  return CompareLeading(left, left_length, right, right_length, 0);
}

int DbRecordDb::CompareLeading(const char *left, uint32_t left_length,
                               const char *right, uint32_t right_length,
                               uint32_t lead_end) const {
  // The walk of Compare where key column i is base column i: the cursors
  // stand behind the previous column's values (or at a key's end), so each
  // value is measured once and nothing is skipped.
  uint32_t l = lead_end, r = lead_end;
  // A nonzero lead_end means the first column already compared equal: both cursors start there and
  // column 0 is skipped.
  for (int i = lead_end ? 1 : 0; i < count_; ++i) {
    const DbAttr &k = attrs_[i];
    const DbvType *type = k.type;
    const DbvType::PackedForm form = type->Form();
    uint32_t nl, nr;
    int d = 0;
    bool have_d = false;
    if ((form == DbvType::kPackedText || form == DbvType::kPackedKey) &&
        l < left_length && r < right_length) {
      // Lengths only matter when the values compare equal.
      d = type->CompareTextInKey(left + l, left_length - l, right + r,
                                 right_length - r,
                                 tails_[static_cast<size_t>(i)], &nl, &nr);
      have_d = true;
    } else {
      nl = l < left_length ? type->PackedLengthOf(left + l, left_length - l)
                           : 0;
      nr = r < right_length
               ? type->PackedLengthOf(right + r, right_length - r)
               : 0;
    }
    // The same rules as CompareWalk for a side with no value: 0 with short_key, an empty key sorts
    // first, and otherwise the missing value is the lesser.
    if (!nl || !nr) {
      if (short_key_) return 0;
      if (left_length == 0) {
        d = right_length ? -1 : 0;
      } else if (right_length == 0) {
        d = 1;
      } else {
        d = !nl == !nr ? 0 : !nl ? -1 : 1;
      }
    } else if (!have_d) {
      d = type->ComparePackedSized(left + l, nl, right + r, nr);
    }
    if (d) return d * k.direction;
    // A side without a value keeps its cursor at the key's end, so every later column on it also
    // reads as missing.
    l = nl ? l + nl : left_length;
    r = nr ? r + nr : right_length;
  }
  return 0;
}
