#include "db/btkey.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/dbrecord.h"
#include "db/dbvtype.h"
#include "foundation/memoryend.h"

namespace {

// Whether offset + length stays within size, without wrapping.
bool InRange(uint32_t offset, uint32_t length, uint32_t size) {
  return static_cast<uint64_t>(offset) + length <= size;
}

// A column whose compare follows the process case mode. The dotted
// revision type derives from the key type but compares numbers.
bool ComparesUnderCaseMode(const DbvType *type) {
  return dynamic_cast<const DbvTypeKey *>(type) != nullptr &&
         dynamic_cast<const DbvTypeRCS *>(type) == nullptr;
}

}  // namespace

// --- DbThang ---

DbThang::DbThang(const DbRecordDb *record)
    : current_(StrPtr::Text()), record_(record) {
  if (record_) {
    for (int i = 0; i < record_->Count(); ++i) {
      if (ComparesUnderCaseMode(record_->Attr(i).type)) case_key_ = true;
    }
  }
}

void DbThang::CopyIn(uint32_t length, const char *bytes) {
  // Keys and values are set once per row: when they fit the storage already
  // owned (a capacity means owned storage), they are copied straight in;
  // memmove, as the bytes may lie in that storage.
  if (length < Capacity()) {
    char *own = StrPtr::Data();
    std::memmove(own, bytes, length);
    own[length] = 0;
    StrBuf::SetLength(length);
  } else {
    StrBuf::Clear();
    if (length) AppendBytes(bytes, length);
  }
  current_ = StrPtr::Text();
  current_length_ = length;
}

int DbThang::Reserve(uint32_t length) {
  SetLengthGrow(length);
  current_ = StrPtr::Text();
  current_length_ = length;
  return 0;
}

int DbThang::WriteAt(uint32_t offset, uint32_t length, const char *bytes) {
  if (!InRange(offset, length, StrPtr::Length())) return 1;
  if (length) std::memmove(StrPtr::Data() + offset, bytes, length);
  return 0;
}

int DbThang::ReadAt(uint32_t offset, uint32_t length, char *out) const {
  if (!InRange(offset, length, StrPtr::Length())) return 1;
  if (length) std::memmove(out, StrPtr::Text() + offset, length);
  return 0;
}

int DbThang::Compare(const char *bytes, uint32_t length) const {
  if (record_) {
    return record_->Compare(StrPtr::Text(), StrPtr::Length(), bytes, length);
  }
  uint32_t own = StrPtr::Length();
  uint32_t n = own < length ? own : length;
  int d = n ? std::memcmp(StrPtr::Text(), bytes, n) : 0;
  if (d) return d;
  return own < length ? -1 : own > length ? 1 : 0;
}

int DbThang::Folds() const { return case_key_ && CaseMode::Get() != 0; }

void DbThang::MakeOwnedOther() {
  const char *own = StrPtr::Text();
  if (current_ == own) return;
  uint32_t n = current_length_;
  // Scans keep every key they deliver: when the storage is big enough (the
  // usual case once warm), copy straight in, NUL included, as AppendBytes
  // would. memmove also covers bytes that lie inside the owned storage (a
  // view of part of it).
  if (!IsShared() && Capacity() > n) {
    std::memmove(StrPtr::Data(), current_, n);
    StrPtr::Data()[n] = 0;
    SetLength(n);
  } else if (!IsShared() && current_ >= own && current_ < own + Capacity()) {
    // Inside storage too small for a NUL after them: move them down rather
    // than append from storage being rewritten.
    std::memmove(StrPtr::Data(), current_, n);
    SetLength(n);
  } else {
    StrBuf::Clear();
    if (n) AppendBytes(current_, n);
  }
  current_ = StrPtr::Text();
}

// --- BTKeyHolder ---

void BTKeyHolder::FreeOwned() {
  if (owned_) {
    delete[] bytes_;
    bytes_ = nullptr;
    owned_ = false;
  }
}

int BTKeyHolder::Set(int copy, uint32_t length, const char *bytes) {
  FreeOwned();
  if (bytes_) return 1;
  if (length == 0) {
    size_ = 0;
    return 0;
  }
  if (copy) {
    char *fresh = NewArrayOrNull<char>(length);
    if (!fresh) return 1;
    std::memcpy(fresh, bytes, length);
    bytes_ = fresh;
    owned_ = true;
  } else {
    bytes_ = const_cast<char *>(bytes);
  }
  size_ = length;
  return 0;
}

int BTKeyHolder::Reserve(uint32_t length) {
  FreeOwned();
  bytes_ = nullptr;
  size_ = 0;
  char *fresh = NewArrayOrNull<char>(length ? length : 1);
  if (!fresh) return 1;
  bytes_ = fresh;
  owned_ = true;
  size_ = length;
  return 0;
}

int BTKeyHolder::WriteAt(uint32_t offset, uint32_t length, const char *bytes) {
  if (length == 0 || !InRange(offset, length, size_)) return 1;
  std::memmove(bytes_ + offset, bytes, length);
  return 0;
}

int BTKeyHolder::ReadAt(uint32_t offset, uint32_t length, char *out) const {
  if (length == 0) return 0;
  if (!InRange(offset, length, size_)) return 1;
  std::memmove(out, bytes_ + offset, length);
  return 0;
}

int BTKeyHolder::Compare(const char *, uint32_t) const {
  std::fputs("Can't compare using key holder\n", stderr);
  std::fflush(stderr);
  std::abort();
}
