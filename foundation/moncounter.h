// Monitor counters: named 64-bit values that a shared monitoring area may
// expose. Counters are static objects made by static initialisers; each one
// constructed is pushed at the head of one process-wide list (newest first),
// and destruction does not unlink it.
//
// A counter has no value storage until the owner of a monitoring area
// attaches some (Attach); until then updates do nothing and Format writes
// "inactive".
//
// Storage (signed 64-bit each, 8-byte aligned, owned by the attacher):
//   MonInteger  offset 0: value
//   MonIntMax   offset 0: value, offset 8: maximum
//
// Thread rules: updates are atomic (sequentially consistent); the maximum of
// a MonIntMax rises by compare-and-exchange, so several threads may update
// one counter. Attach before other threads use the counter.
#ifndef QF_FOUNDATION_MONCOUNTER_H_
#define QF_FOUNDATION_MONCOUNTER_H_

#include <cstdint>

#include "foundation/strbuf.h"

class MonItem {
 public:
  MonItem(const char *name, uint32_t tag);
  MonItem(const MonItem &) = delete;
  MonItem &operator=(const MonItem &) = delete;
  virtual ~MonItem() = default;

  // Bytes of value storage the counter needs.
  virtual int StorageSize() const { return 0; }
  // Bytes of one value.
  virtual int ValueSize() const { return 0; }
  virtual int TypeCode() const { return 1; }
  // Appends the value's text to *out ("inactive" without storage).
  virtual void Format(StrBuf *out) const;
  virtual void Reset() {}

  const char *Name() const { return name_; }
  uint32_t Tag() const { return tag_; }
  MonItem *Next() const { return next_; }
  // The newest counter constructed, null when none.
  static MonItem *Newest();

  // Points the counter at storage of StorageSize() bytes (null detaches).
  void Attach(int64_t *storage) { storage_ = storage; }
  bool Attached() const { return storage_ != nullptr; }

 protected:
  int64_t *storage_ = nullptr;

 private:
  const char *name_;
  uint32_t tag_;
  MonItem *next_;
};

class MonInteger : public MonItem {
 public:
  MonInteger(const char *name, uint32_t tag, int64_t reset_value);

  int StorageSize() const override { return 8; }
  int ValueSize() const override { return 8; }
  int TypeCode() const override { return 2; }
  void Format(StrBuf *out) const override;
  // value := 0
  void Reset() override;
  virtual void AfterChange() {}

  // Atomic; each then calls AfterChange. Nothing without storage.
  void Increment();
  void Decrement();
  void Store(int64_t value);

  // The stored value; 0 without storage.
  int64_t Value() const;

 protected:
  int64_t reset_value_;
};

class MonIntMax : public MonInteger {
 public:
  MonIntMax(const char *name, uint32_t tag, int64_t reset_value)
      : MonInteger(name, tag, reset_value) {}

  int StorageSize() const override { return 16; }
  int TypeCode() const override { return 3; }
  // "<value> max <maximum>"
  void Format(StrBuf *out) const override;
  // value := reset value, maximum := -1
  void Reset() override;
  // Raises the maximum to the value.
  void AfterChange() override;

  // The stored maximum; 0 without storage.
  int64_t Maximum() const;
};

#endif  // QF_FOUNDATION_MONCOUNTER_H_
