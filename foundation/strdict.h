// Dictionaries of named text values.
//
// A StrDict is an ordered list of (name, value) texts: the currency of error
// placeholders, marshalled errors, form fields and the variables of a remote
// call. Variables keep their insertion order. Storing never replaces: a second
// variable of the same name is appended and every look-up returns the first,
// so the first value stored under a name wins until it is dropped. Names
// compare exactly (byte for byte, case-sensitive).
//
// Three concrete dictionaries differ in who owns the texts:
//   StrBufDict  copies names and values into records it owns;
//   StrPtrDict  refers to the caller's texts, which must outlive their use;
//   BufferDict  keeps at most 20 variables in one buffer (a 21st store
//               replaces the 20th); it is the dictionary inside every Error.
//
// Composed names ("code3", "item3,4") are built in a 64-byte stack area, so a
// composed name holds at most 63 characters; longer ones are cut to 63.
//
// Thread rules: not locked; a dictionary belongs to one thread at a time. A
// dictionary has one iterator, so it supports one iteration at a time.
#ifndef QF_FOUNDATION_STRDICT_H_
#define QF_FOUNDATION_STRDICT_H_

#include <cstdint>

#include "foundation/strbuf.h"
#include "foundation/vararray.h"

class Error;
class StrDict;

// Walks the variables of one dictionary in order.
class StrDictIterator {
 public:
  virtual ~StrDictIterator() = default;
  // The name and value at the current position; false past the end.
  virtual bool Get(StrPtr *name, StrPtr *value) = 0;
  virtual void Next() = 0;
  virtual void Rewind() = 0;
};

// The iterator every dictionary makes: a position read through EntryAt.
class StrDictBasicIterator : public StrDictIterator {
 public:
  explicit StrDictBasicIterator(StrDict *dict) : dict_(dict) {}
  bool Get(StrPtr *name, StrPtr *value) override;
  void Next() override { ++position_; }
  void Rewind() override { position_ = 0; }

 private:
  int position_ = 0;
  StrDict *dict_;  // not owned; the dictionary owns this iterator
};

class StrDict {
 public:
  StrDict() = default;
  StrDict(const StrDict &) = delete;
  StrDict &operator=(const StrDict &) = delete;
  virtual ~StrDict();

  // The dictionary's iterator, rewound to the first variable. Owned by the
  // dictionary; made on first use.
  virtual StrDictIterator *Iterate();

  // The value of the first variable named name, or null. The pointer stays
  // valid until the dictionary is changed (for a BufferDict: until its next
  // look-up or growing store).
  virtual StrPtr *Lookup(const StrPtr &name) = 0;

  // Store the decimal text of a value under a composed name: the pair name
  // is name, x, "," and y ("item3,4"); the indexed name is name and i
  // ("code3"). Byte values print as unsigned 0 to 255.
  virtual void StorePairInt64(const StrPtr &name, int x, int y, int64_t v);
  virtual void StoreIndexedInt64(const StrPtr &name, int i, int64_t v);
  virtual void StorePairInt(const StrPtr &name, int x, int y, int32_t v);
  virtual void StoreIndexedInt(const StrPtr &name, int i, int32_t v);
  virtual void StorePairByte(const StrPtr &name, int x, int y, uint8_t v);
  virtual void StoreIndexedByte(const StrPtr &name, int i, uint8_t v);
  virtual void StorePair(const StrPtr &name, int x, int y, const StrPtr &value);
  virtual void StoreIndexed(const StrPtr &name, int i, const StrPtr &value);
  virtual void StoreInt64(const StrPtr &name, int64_t v);
  virtual void StoreInt(const StrPtr &name, int32_t v);
  virtual void StoreByte(const StrPtr &name, uint8_t v);

  // Appends a variable (never replaces). Does nothing in the base.
  virtual void Store(const StrPtr &name, const StrPtr &value);
  // Removes a variable of that name. Does nothing in the base.
  virtual void Drop(const StrPtr &name);
  // Name and value at position i and true; false outside 0 to Count()-1.
  virtual bool EntryAt(int i, StrPtr *name, StrPtr *value);
  // Adds the fatal "Required parameter '%arg%' not set!" naming name to *e.
  virtual void ReportMissing(const StrPtr &name, Error *e);
  // Removes every variable. Does nothing in the base.
  virtual void Reset();
  virtual int Count() = 0;

  StrPtr *LookupText(const char *name) { return Lookup(StrPtr(name)); }
  StrPtr *LookupIndexed(const StrPtr &name, int i);
  // The value, or null after ReportMissing.
  StrPtr *LookupRequired(const char *name, Error *e);
  void DropText(const char *name) { Drop(StrPtr(name)); }
  // Drops name when present, then stores the pair at the end of the order.
  void Replace(const StrPtr &name, const StrPtr &value);
  // As Replace; a null value does nothing.
  void ReplaceText(const char *name, const char *value);
  // Stores; a null value does nothing.
  void StoreText(const char *name, const char *value);
  void StoreNamed(const char *name, const StrPtr &value) {
    Store(StrPtr(name), value);
  }
  // Stores unless value is null.
  void StoreNamedIfSet(const char *name, const StrPtr *value);
  // Stores name with an empty value.
  void StoreFlag(const char *name) { Store(StrPtr(name), StrPtr()); }

 private:
  StrDictIterator *iterator_ = nullptr;  // owned
};

// Copies names and values into records it owns. Records beyond the count
// keep their storage, so a dictionary refilled per request allocates only
// when it holds more variables than ever before.
//
// Drop swaps the last variable into the dropped one's place.
class StrBufDict : public StrDict {
 public:
  StrBufDict() = default;
  ~StrBufDict() override;

  StrPtr *Lookup(const StrPtr &name) override;
  void Store(const StrPtr &name, const StrPtr &value) override;
  void Drop(const StrPtr &name) override;
  bool EntryAt(int i, StrPtr *name, StrPtr *value) override;
  void Reset() override { count_ = 0; }
  int Count() override { return count_; }

  // Reset, then stores every variable of other in order.
  void CopyFrom(StrDict &other);

 private:
  struct Pair {
    StrBuf name;
    StrBuf value;
  };
  Pair *PairAt(int i) const { return static_cast<Pair *>(pairs_.Get(i)); }

  VarArray pairs_;  // of Pair, owned
  int allocated_ = 0;
  int count_ = 0;
};

// Refers to the caller's names and values; nothing is copied, so the caller
// keeps the texts alive for as long as the dictionary uses them. The texts the
// dictionary makes itself (composed names, number texts of the typed stores)
// are the exception: it keeps copies of those until Reset or destruction.
//
// Drop swaps the last variable into the dropped one's place.
class StrPtrDict : public StrDict {
 public:
  StrPtrDict() = default;
  ~StrPtrDict() override;

  StrPtr *Lookup(const StrPtr &name) override;
  void Store(const StrPtr &name, const StrPtr &value) override;
  void StorePair(const StrPtr &name, int x, int y,
                 const StrPtr &value) override;
  void StoreIndexed(const StrPtr &name, int i, const StrPtr &value) override;
  void StoreInt64(const StrPtr &name, int64_t v) override;
  void Drop(const StrPtr &name) override;
  bool EntryAt(int i, StrPtr *name, StrPtr *value) override;
  void Reset() override;
  int Count() override { return count_; }

 private:
  struct Pair {
    StrPtr name;
    StrPtr value;
  };
  Pair *PairAt(int i) const { return static_cast<Pair *>(pairs_.Get(i)); }
  // Stores copies of name and value that live as long as the variables.
  void StoreKept(const StrPtr &name, const StrPtr &value);
  void FreeKept();

  VarArray pairs_;  // of Pair, owned
  VarArray kept_;   // of StrBuf, owned: the texts made by the typed stores
  int allocated_ = 0;
  int count_ = 0;
};

// At most 20 variables in one buffer, no allocation per variable. A 21st
// store replaces the 20th (its old text stays in the buffer). Only the last
// variable can be dropped. Look-ups compare names by length and bytes.
//
// Buffer layout: for every store, name, NUL, value, NUL; each entry holds the
// offsets and lengths of its name and value in the buffer.
class BufferDict : public StrDict {
 public:
  static constexpr int kMaxEntries = 20;

  BufferDict() = default;
  ~BufferDict() override = default;

  // The returned pointer is this dictionary's found-value field: valid until
  // the next look-up here or the next store that grows the buffer.
  StrPtr *Lookup(const StrPtr &name) override;
  void Store(const StrPtr &name, const StrPtr &value) override;
  void Drop(const StrPtr &name) override;
  bool EntryAt(int i, StrPtr *name, StrPtr *value) override;
  void Reset() override;
  int Count() override { return count_; }

  // Copies the buffer, the count and the entries as they are.
  void CopyFrom(const BufferDict &other);

 private:
  struct Entry {
    uint32_t name_offset;
    uint32_t name_length;
    uint32_t value_offset;
    uint32_t value_length;
  };

  StrPtr found_;
  int count_ = 0;
  Entry entries_[kMaxEntries] = {};
  StrBuf buffer_;
};

#endif  // QF_FOUNDATION_STRDICT_H_
