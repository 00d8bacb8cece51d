// The byte-string interface through which the B-tree layer moves keys and
// values, and the two holders the engine uses.
//
// The tree code never sees rows: a key or a value is an object of the BTData
// interface (BTKey for keys, which adds nothing but the meaning), holding a
// run of bytes that it either owns or borrows from the caller. Results of the
// operations are 0 for success and 1 for failure (range or allocation); no
// Error object is involved.
//
//   DbThang      the key or data buffer of a table: an owned StrBuf, plus a
//                "current" view of the bytes last set (owned or borrowed);
//                keys compare through the table's stored key record.
//   BTKeyHolder  a held copy of a key inside the tree code (separator keys);
//                it is never compared: doing so ends the process.
//
// Ownership: borrowed bytes must outlive their use; owned bytes are freed
// with the object.
//
// Thread rules: an object belongs to one thread at a time. DbThang::Folds
// reads the process case mode.
#ifndef QF_DB_BTKEY_H_
#define QF_DB_BTKEY_H_

#include <cstdint>
#include <cstring>

#include "foundation/strbuf.h"

class DbRecordDb;

class BTData {
 public:
  BTData() = default;
  BTData(const BTData &) = delete;
  BTData &operator=(const BTData &) = delete;
  virtual ~BTData() = default;

  // The length in bytes of the object's own bytes.
  virtual uint32_t Size() const = 0;
  // copy != 0: the bytes are copied into storage the object owns; 0: the
  // object refers to the caller's bytes.
  virtual int Set(int copy, uint32_t length, const char *bytes) = 0;
  // Makes owned storage of length bytes (contents undefined) and refers to
  // it.
  virtual int Reserve(uint32_t length) = 0;
  // Copies into the owned storage at offset; 1 when the range passes its end.
  virtual int WriteAt(uint32_t offset, uint32_t length, const char *bytes) = 0;
  // Copies out of the storage at offset; 1 when the range passes its end.
  virtual int ReadAt(uint32_t offset, uint32_t length, char *out) const = 0;
  // The address of the owned storage.
  virtual char *Buffer() const = 0;
  // The bytes ReadAt copies from, all Size() of them, when they can be read
  // in place; null when they must go through ReadAt.
  virtual const char *Contents() const { return nullptr; }
  // Orders this object's bytes against other key bytes: negative when this
  // one sorts first.
  virtual int Compare(const char *bytes, uint32_t length) const = 0;
  // Non-zero when keys of this kind compare without regard to case, so that
  // a key found may differ in case from the one sought.
  virtual int Folds() const = 0;
};

class BTKey : public BTData {};

// A table's key or data buffer. The StrBuf base is the owned storage; the
// current bytes are what the last Set, Reserve or MakeOwned pointed at.
// With a stored key record the buffer is a key and compares through it;
// without one it is a data buffer.
class DbThang : public StrBuf, public BTKey {
 public:
  explicit DbThang(const DbRecordDb *record = nullptr);

  // The owned buffer's length (not the current bytes').
  uint32_t Size() const override { return StrPtr::Length(); }
  // Inline: a scan borrows every key and value it delivers.
  int Set(int copy, uint32_t length, const char *bytes) final {
    if (copy) {
      CopyIn(length, bytes);
    } else {
      current_ = bytes;
      current_length_ = length;
    }
    return 0;
  }
  // Resizes the owned buffer (growing as StrBuf grows) and points the current
  // bytes at it. Always 0; allocation failure is std::bad_alloc.
  int Reserve(uint32_t length) override;
  int WriteAt(uint32_t offset, uint32_t length, const char *bytes) override;
  int ReadAt(uint32_t offset, uint32_t length, char *out) const override;
  char *Buffer() const override { return StrPtr::Data(); }
  const char *Contents() const override { return StrPtr::Text(); }
  // The stored record's compare of the owned bytes against bytes. A data
  // buffer (no record) compares bytewise, the shorter first on a tie.
  int Compare(const char *bytes, uint32_t length) const override;
  // 1 when the key has a column that compares under the case mode and the
  // process case mode folds case (1 or 2); 0 for a data buffer.
  int Folds() const override;

  // Copies borrowed current bytes into the owned buffer and points the
  // current bytes at the copy; nothing when they are the owned buffer.
  // Inline for the usual case of a scan's key (borrowed bytes that fit the
  // unshared storage, outside it).
  void MakeOwned() {
    const uint32_t n = current_length_;
    char *own = StrPtr::Data();
    if (current_ != own && Capacity() > n && !IsShared() &&
        (current_ + n <= own || current_ >= own + Capacity())) {
      std::memcpy(own, current_, n);
      own[n] = 0;
      SetLength(n);
      current_ = own;
      return;
    }
    MakeOwnedOther();
  }

  const char *Current() const { return current_; }
  uint32_t CurrentLength() const { return current_length_; }
  const DbRecordDb *Record() const { return record_; }

 private:
  // Set with copy: the bytes become the owned contents. Out of line, so
  // that the borrowing Set of every scanned row stays a few instructions.
  [[gnu::noinline]] void CopyIn(uint32_t length, const char *bytes);
  // MakeOwned for the other cases.
  void MakeOwnedOther();

  const char *current_;
  uint32_t current_length_ = 0;
  const DbRecordDb *record_;
  bool case_key_ = false;  // the record has a case-mode key column
};

// A held key inside the tree code.
class BTKeyHolder : public BTKey {
 public:
  BTKeyHolder() = default;
  ~BTKeyHolder() override { FreeOwned(); }

  uint32_t Size() const override { return size_; }
  // Frees owned bytes first. Fails (1) when borrowed bytes are still held
  // (a holder that refers to the caller's bytes is not set again) or when
  // the copy cannot be allocated. A zero length sets size 0 and succeeds.
  int Set(int copy, uint32_t length, const char *bytes) override;
  // Frees owned bytes and allocates length bytes; 1 when that fails.
  int Reserve(uint32_t length) override;
  // Fails for a zero length or a range beyond the size.
  int WriteAt(uint32_t offset, uint32_t length, const char *bytes) override;
  // Fails for a range beyond the size; a zero length always succeeds.
  int ReadAt(uint32_t offset, uint32_t length, char *out) const override;
  char *Buffer() const override { return bytes_; }
  const char *Contents() const override { return bytes_; }
  // Prints "Can't compare using key holder\n" on standard error and aborts:
  // the tree compares through the key a holder was copied from.
  int Compare(const char *bytes, uint32_t length) const override;
  int Folds() const override { return 0; }

  bool Owned() const { return owned_; }

 private:
  void FreeOwned();

  uint32_t size_ = 0;
  char *bytes_ = nullptr;
  bool owned_ = false;
};

#endif  // QF_DB_BTKEY_H_
