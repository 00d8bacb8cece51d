/*
 * Name–value dictionaries behind the StrDict interface. StrDict builds its typed, indexed and
 * paired stores on Store, Lookup, Drop and EntryAt, which each kind provides. StrBufDict copies
 * names and values into records it owns. StrPtrDict records only pointers and keeps owned copies
 * just for the texts it builds itself. BufferDict packs both into one growing buffer addressed by
 * offsets. StrBufDict and StrPtrDict share a linear walk over their records that compares names up
 * to the first NUL and keeps dropped records past the count for reuse, and iteration uses one
 * iterator per dictionary that reads entries by position through EntryAt.
 */
#include "foundation/strdict.h"

#include <cstring>
#include <new>

#include "foundation/error.h"
#include "foundation/msgsupp.h"

namespace {

// Composed names live in a 64-byte stack area; what does not fit in 63
// characters is cut.
class ComposedName {
 public:
  explicit ComposedName(const StrPtr &name) { Add(name.Text(), name.Length()); }
  void AddNumber(int64_t v) {
    NumText n(v);
    Add(n.Text(), n.Length());
  }
  void AddComma() { Add(",", 1); }
  StrPtr Name() const { return StrPtr(text_, length_); }

 private:
  void Add(const char *bytes, uint32_t n) {
    // length_ never passes kMax, so room cannot wrap; a 70-character name keeps only its first 63
    // characters.
    uint32_t room = kMax - length_;
    if (n > room) n = room;
    std::memcpy(text_ + length_, bytes, n);
    length_ += n;
    // text_ has kMax + 1 bytes, so the NUL always fits and Name() also reads as a C string.
    text_[length_] = 0;
  }

  static constexpr uint32_t kMax = 63;
  char text_[kMax + 1] = {};
  uint32_t length_ = 0;
};

StrPtr IndexedName(ComposedName *c, int i) {
  // The number follows the name directly, with no separator.
  c->AddNumber(i);
  return c->Name();
}

StrPtr PairName(ComposedName *c, int x, int y) {
  // The comma keeps x and y apart in the composed key.
  c->AddNumber(x);
  c->AddComma();
  c->AddNumber(y);
  return c->Name();
}

// The counted text as a C string would read it: up to its first NUL. Keys
// that carry no NUL after their length are not read past it.
uint32_t CLength(const StrPtr &s) {
  // The search is bounded by Length, so a key with no NUL in its storage is not read past its end.
  const void *nul = std::memchr(s.Text(), 0, s.Length());
  return nul ? static_cast<uint32_t>(static_cast<const char *>(nul) - s.Text())
             : s.Length();
}

bool SameCString(const StrPtr &a, const StrPtr &b) {
  uint32_t n = CLength(a);
  // Example: "ab" followed by a NUL and more bytes matches "ab".
  return n == CLength(b) && std::memcmp(a.Text(), b.Text(), n) == 0;
}

// The record lists of StrBufDict and StrPtrDict differ only in what a pair
// holds; look-up, drop and indexing are the same walk over the first count
// records.
template <class Pair>
Pair *PairIn(const VarArray &pairs, int i) {
  return static_cast<Pair *>(pairs.Get(i));
}

template <class Pair>
int FindPair(const VarArray &pairs, int count, const StrPtr &name) {
  // Linear over the first count records; when a name is stored twice, the first record stored is
  // the one found.
  for (int i = 0; i < count; ++i) {
    if (SameCString(PairIn<Pair>(pairs, i)->name, name)) return i;
  }
  return -1;
}

// The dropped record swaps with the last one in use and keeps its storage
// past the count for reuse.
template <class Pair>
void DropPair(VarArray *pairs, int *count, const StrPtr &name) {
  int i = FindPair<Pair>(*pairs, *count, name);
  if (i < 0) return;
  // The last in-use record moves into slot i, so the order of the remaining records changes and
  // positions seen by EntryAt shift.
  void *last = pairs->Replace(*count - 1, pairs->Get(i));
  pairs->Replace(i, last);
  --*count;
}

template <class Pair>
bool PairEntry(const VarArray &pairs, int count, int i, StrPtr *name,
               StrPtr *value) {
  // Records past count are kept for reuse but are not entries.
  if (i < 0 || i >= count) return false;
  Pair *p = PairIn<Pair>(pairs, i);
  name->Set(p->name);
  value->Set(p->value);
  return true;
}

bool Overlaps(const StrPtr &s, const char *start, uint32_t size) {
  // An empty text never overlaps, whatever its pointer.
  return s.Length() && s.Text() >= start && s.Text() < start + size;
}

}  // namespace

// --- StrDictBasicIterator ---

bool StrDictBasicIterator::Get(StrPtr *name, StrPtr *value) {
  return dict_->EntryAt(position_, name, value);
}

// --- StrDict ---

StrDict::~StrDict() { delete iterator_; }

StrDictIterator *StrDict::Iterate() {
  // One iterator per dictionary, made on first use and owned by it; every call rewinds that same
  // object, so nested walks over one dictionary share a position.
  if (!iterator_) iterator_ = new StrDictBasicIterator(this);
  iterator_->Rewind();
  return iterator_;
}

void StrDict::StorePairInt64(const StrPtr &name, int x, int y, int64_t v) {
  NumText n(v);
  // n lives only for this call, so whatever Store it reaches has to copy the text rather than
  // point at it.
  StorePair(name, x, y, n);
}

void StrDict::StoreIndexedInt64(const StrPtr &name, int i, int64_t v) {
  NumText n(v);
  StoreIndexed(name, i, n);
}

void StrDict::StorePairInt(const StrPtr &name, int x, int y, int32_t v) {
  // Ints and bytes widen to int64 and take the same path.
  StorePairInt64(name, x, y, v);
}

void StrDict::StoreIndexedInt(const StrPtr &name, int i, int32_t v) {
  StoreIndexedInt64(name, i, v);
}

void StrDict::StorePairByte(const StrPtr &name, int x, int y, uint8_t v) {
  StorePairInt64(name, x, y, v);
}

void StrDict::StoreIndexedByte(const StrPtr &name, int i, uint8_t v) {
  StoreIndexedInt64(name, i, v);
}

void StrDict::StorePair(const StrPtr &name, int x, int y, const StrPtr &value) {
  ComposedName c(name);
  // The composed name lives on this stack frame and is gone once Store returns.
  Store(PairName(&c, x, y), value);
}

void StrDict::StoreIndexed(const StrPtr &name, int i, const StrPtr &value) {
  ComposedName c(name);
  Store(IndexedName(&c, i), value);
}

void StrDict::StoreInt64(const StrPtr &name, int64_t v) {
  NumText n(v);
  Store(name, n);
}

void StrDict::StoreInt(const StrPtr &name, int32_t v) { StoreInt64(name, v); }

void StrDict::StoreByte(const StrPtr &name, uint8_t v) { StoreInt64(name, v); }

// The base kind holds nothing: Store and Drop do nothing, and EntryAt ends every walk at once.
void StrDict::Store(const StrPtr &, const StrPtr &) {}

void StrDict::Drop(const StrPtr &) {}

bool StrDict::EntryAt(int, StrPtr *, StrPtr *) { return false; }

void StrDict::ReportMissing(const StrPtr &name, Error *e) {
  e->AddMessage(MsgSupp::kRequiredParameter).AddArg(name);
}

void StrDict::Reset() {}

StrPtr *StrDict::LookupIndexed(const StrPtr &name, int i) {
  ComposedName c(name);
  return Lookup(IndexedName(&c, i));
}

StrPtr *StrDict::LookupRequired(const char *name, Error *e) {
  // A missing name adds a required-parameter message to e and still returns null.
  StrPtr *v = LookupText(name);
  if (!v) ReportMissing(StrPtr(name), e);
  return v;
}

void StrDict::Replace(const StrPtr &name, const StrPtr &value) {
  // Drop then Store, so the new value is added at the end rather than in the old place.
  Drop(name);
  Store(name, value);
}

void StrDict::ReplaceText(const char *name, const char *value) {
  // A null value leaves the dictionary as it is; no entry is dropped.
  if (value) Replace(StrPtr(name), StrPtr(value));
}

void StrDict::StoreText(const char *name, const char *value) {
  if (value) Store(StrPtr(name), StrPtr(value));
}

void StrDict::StoreNamedIfSet(const char *name, const StrPtr *value) {
  if (value) Store(StrPtr(name), *value);
}

// --- StrBufDict ---

StrBufDict::~StrBufDict() {
  // Deletes every record ever made, including those past count_ that are kept for reuse.
  for (int i = 0; i < allocated_; ++i) delete PairAt(i);
}

StrPtr *StrBufDict::Lookup(const StrPtr &name) {
  int i = FindPair<Pair>(pairs_, count_, name);
  return i < 0 ? nullptr : &PairAt(i)->value;
}

void StrBufDict::Store(const StrPtr &name, const StrPtr &value) {
  // A new record is made only when every kept one is in use.
  if (count_ == allocated_) {
    pairs_.Put(new Pair);
    ++allocated_;
  }
  Pair *p = PairAt(count_);
  // A name or value taken from this very record is already in place, so assigning a buffer from
  // itself is skipped.
  if (name.Text() != p->name.Text()) p->name.AssignStr(name);
  if (value.Text() != p->value.Text()) p->value.AssignStr(value);
  // There is no duplicate check: storing a name twice adds a second record, and Lookup returns the
  // first.
  ++count_;
}

void StrBufDict::Drop(const StrPtr &name) {
  DropPair<Pair>(&pairs_, &count_, name);
}

bool StrBufDict::EntryAt(int i, StrPtr *name, StrPtr *value) {
  return PairEntry<Pair>(pairs_, count_, i, name, value);
}

void StrBufDict::CopyFrom(StrDict &other) {
  // Reset runs before the other dictionary is read, so a copy onto itself returns early.
  if (&other == this) return;
  Reset();
  StrDictIterator *it = other.Iterate();
  StrPtr name, value;
  for (; it->Get(&name, &value); it->Next()) Store(name, value);
}

// --- StrPtrDict ---

StrPtrDict::~StrPtrDict() {
  for (int i = 0; i < allocated_; ++i) delete PairAt(i);
  // The kept copies back the texts the records point to, so they are freed after the records.
  FreeKept();
}

void StrPtrDict::FreeKept() {
  for (int i = 0; i < kept_.Count(); ++i) {
    delete static_cast<StrBuf *>(kept_.Get(i));
  }
  kept_.Clear();
}

void StrPtrDict::Reset() {
  count_ = 0;
  // The entries that point into kept copies go with the count before the copies are freed.
  FreeKept();
}

void StrPtrDict::StoreKept(const StrPtr &name, const StrPtr &value) {
  // Both copies belong to kept_ and last until Reset or destruction, so the pointers stored for
  // them stay valid.
  StrBuf *n = new StrBuf(name);
  kept_.Put(n);
  StrBuf *v = new StrBuf(value);
  kept_.Put(v);
  Store(*n, *v);
}

void StrPtrDict::StorePair(const StrPtr &name, int x, int y,
                           const StrPtr &value) {
  ComposedName c(name);
  StoreKept(PairName(&c, x, y), value);
}

void StrPtrDict::StoreIndexed(const StrPtr &name, int i, const StrPtr &value) {
  ComposedName c(name);
  StoreKept(IndexedName(&c, i), value);
}

void StrPtrDict::StoreInt64(const StrPtr &name, int64_t v) {
  NumText n(v);
  // n is on the stack, so its text is kept as a copy rather than pointed to.
  StoreKept(name, n);
}

StrPtr *StrPtrDict::Lookup(const StrPtr &name) {
  int i = FindPair<Pair>(pairs_, count_, name);
  return i < 0 ? nullptr : &PairAt(i)->value;
}

void StrPtrDict::Store(const StrPtr &name, const StrPtr &value) {
  if (count_ == allocated_) {
    pairs_.Put(new Pair);
    ++allocated_;
  }
  Pair *p = PairAt(count_);
  // Only pointers are taken, so the caller's name and value must outlive the entry unless
  // StoreKept made them.
  p->name.Set(name);
  p->value.Set(value);
  ++count_;
}

void StrPtrDict::Drop(const StrPtr &name) {
  DropPair<Pair>(&pairs_, &count_, name);
}

bool StrPtrDict::EntryAt(int i, StrPtr *name, StrPtr *value) {
  return PairEntry<Pair>(pairs_, count_, i, name, value);
}

// --- BufferDict ---

StrPtr *BufferDict::Lookup(const StrPtr &name) {
  for (int i = 0; i < count_; ++i) {
    const Entry &e = entries_[i];
    // Names must match in exact length here, unlike the other kinds, which stop comparing at the
    // first NUL.
    if (e.name_length == name.Length() &&
        (e.name_length == 0 || std::memcmp(buffer_.Text() + e.name_offset,
                                           name.Text(), e.name_length) == 0)) {
      // found_ is one shared StrPtr, so a returned pointer changes at the next Lookup, and its
      // text can move when Store grows the buffer.
      found_.Set(buffer_.Text() + e.value_offset, e.value_length);
      return &found_;
    }
  }
  return nullptr;
}

void BufferDict::Store(const StrPtr &name, const StrPtr &value) {
  // A name or value taken from this buffer (a looked-up value, say) would be
  // read from freed storage once the buffer grows, so copy it out first.
  if (Overlaps(name, buffer_.Text(), buffer_.Capacity()) ||
      Overlaps(value, buffer_.Text(), buffer_.Capacity())) {
    StrBuf n(name), v(value);
    Store(n, v);
    return;
  }
  // Once kMaxEntries pairs are stored, each new pair takes the last slot, and the bytes of the
  // pair it replaces stay in the buffer.
  int index = count_ < kMaxEntries ? count_ : kMaxEntries - 1;
  Entry &e = entries_[index];
  // Offsets rather than pointers, so entries stay right when the buffer moves as it grows.
  e.name_offset = buffer_.Length();
  e.name_length = name.Length();
  buffer_.AppendStr(name);
  // Each name and value is followed by a NUL in the buffer, so the texts EntryAt gives also read
  // as C strings.
  buffer_.AppendChar(0);
  e.value_offset = buffer_.Length();
  e.value_length = value.Length();
  buffer_.AppendStr(value);
  buffer_.AppendChar(0);
  count_ = index + 1;
}

void BufferDict::Drop(const StrPtr &name) {
  if (!count_) return;
  // Only the most recent entry can be dropped; a name that matches an earlier entry is ignored,
  // and a dropped entry's bytes stay in the buffer.
  const Entry &e = entries_[count_ - 1];
  if (e.name_length == name.Length() &&
      (e.name_length == 0 || std::memcmp(buffer_.Text() + e.name_offset,
                                         name.Text(), e.name_length) == 0)) {
    --count_;
  }
}

bool BufferDict::EntryAt(int i, StrPtr *name, StrPtr *value) {
  if (i < 0 || i >= count_) return false;
  const Entry &e = entries_[i];
  name->Set(buffer_.Text() + e.name_offset, e.name_length);
  value->Set(buffer_.Text() + e.value_offset, e.value_length);
  return true;
}

void BufferDict::Reset() {
  count_ = 0;
  buffer_.Clear();
}

void BufferDict::CopyFrom(const BufferDict &other) {
  if (&other == this) return;
  buffer_.AssignStr(other.buffer_);
  count_ = other.count_;
  // The whole table is copied, slots past count_ included, so its offsets match the copied buffer.
  std::memcpy(entries_, other.entries_, sizeof(entries_));
}
