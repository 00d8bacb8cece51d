#include "foundation/xattrs.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/fileio.h"
#include "foundation/ntfilehandle.h"
#include "foundation/strdict.h"
#include "platform/xattr.h"

namespace {

using platform::XattrHandle;

// The first read takes this much of the list at a time.
constexpr uint32_t kQueryBufferSize = 4096;
// Room for the largest single entry, for an attribute too big for the first
// buffer.
constexpr uint32_t kLargestEntry =
    (platform::kXattrEntryHeader + platform::kXattrMaxName + 1 +
     platform::kXattrMaxValue + 3) &
    ~3u;

uint64_t AlignUp4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The size of one entry without its padding.
uint64_t EntrySize(uint32_t name_length, uint32_t value_length) {
  return uint64_t{platform::kXattrEntryHeader} + name_length + 1 + value_length;
}

// 0 when the pair fits a list entry, else the errno value that refuses it.
int CheckPair(const StrPtr &name, const StrPtr &value) {
  if (name.Length() == 0 ||
      std::memchr(name.Text(), '\0', name.Length()) != nullptr) {
    return EINVAL;
  }
  if (name.Length() > platform::kXattrMaxName) return ERANGE;
  if (value.Length() > platform::kXattrMaxValue) return E2BIG;
  return 0;
}

// Stores the entries of a filled query buffer; false when the list is not
// well formed.
bool StoreEntries(const char *buffer, uint32_t size, StrDict *attrs) {
  uint64_t offset = 0;
  for (;;) {
    if (offset + platform::kXattrEntryHeader > size) return false;
    const char *at = buffer + offset;
    uint32_t next;
    uint16_t value_length;
    std::memcpy(&next, at, 4);
    const uint8_t name_length = static_cast<uint8_t>(at[5]);
    std::memcpy(&value_length, at + 6, 2);
    const uint64_t entry = EntrySize(name_length, value_length);
    if (offset + entry > size) return false;
    const char *name = at + platform::kXattrEntryHeader;
    if (value_length != 0) {
      attrs->Store(StrPtr(name, name_length),
                   StrPtr(name + name_length + 1, value_length));
    }
    if (next == 0) return true;
    if (next < entry) return false;
    offset += next;
  }
}

// Step 2 of both calls: the path must have the wide form its flags ask for.
bool PathConvertible(const StrPtr &path, uint32_t path_flags) {
  int length = 0;
  return ToWidePath(path, path_flags, &length) != nullptr;
}

// The path flags the four file operations pass: the object's own, or the
// long-path form for a path that is not in a Unicode set.
uint32_t AttributePathFlags(uint32_t path_flags, bool unicode) {
  if (path_flags != 0) return path_flags;
  return unicode ? 0u : static_cast<uint32_t>(kPathLong);
}

void Report(int rc, Error *e, const char *operation, const StrPtr &path) {
  if (rc == 0 || !e) return;
  errno = rc;
  AddSystemError(e, operation, path.Text());
}

}  // namespace

int NtGetExtendedAttributes(const StrPtr &path, StrDict *attrs,
                            uint32_t path_flags) {
  if (!PathConvertible(path, path_flags)) return -1;
  XattrHandle *handle = nullptr;
  uint32_t status = platform::XattrOpen(path.Text(), false, &handle);
  if (platform::XattrFailed(status)) {
    return platform::XattrStatusToError(status);
  }

  std::vector<char> buffer(kQueryBufferSize);
  bool restart = true;
  int rc = 0;
  for (;;) {
    status = platform::XattrQuery(
        handle, buffer.data(), static_cast<uint32_t>(buffer.size()), restart);
    if (status == platform::kXattrNoMoreEntries ||
        status == platform::kXattrNoneOnFile) {
      break;
    }
    // One attribute alone is larger than the buffer: the scan has not moved,
    // so the same call with room for any entry picks it up.
    if (status == platform::kXattrBufferTooSmall &&
        buffer.size() < kLargestEntry) {
      buffer.resize(kLargestEntry);
      continue;
    }
    if (platform::XattrFailed(status)) {
      rc = platform::XattrStatusToError(status);
      break;
    }
    if (!StoreEntries(buffer.data(), static_cast<uint32_t>(buffer.size()),
                      attrs)) {
      rc = EIO;
      break;
    }
    if (status != platform::kXattrMoreEntries) break;
    restart = false;
  }
  platform::XattrClose(handle);
  return rc;
}

int NtSetExtendedAttributes(const StrPtr &path, StrDict *attrs,
                            uint32_t path_flags) {
  if (attrs->Count() == 0) return 0;

  // The list's size, with the slack of the native layer's own computation;
  // pairs that the entry fields cannot hold are refused here, so the list
  // is never cut or wrapped.
  uint64_t size = 0;
  StrDictIterator *it = attrs->Iterate();
  StrPtr name;
  StrPtr value;
  for (; it->Get(&name, &value); it->Next()) {
    const int bad = CheckPair(name, value);
    if (bad != 0) return bad;
    size = AlignUp4(size + name.Length() + value.Length() + 12);
    if (size > UINT32_MAX) return E2BIG;
  }

  if (!PathConvertible(path, path_flags)) return -1;
  XattrHandle *handle = nullptr;
  uint32_t status = platform::XattrOpen(path.Text(), true, &handle);
  if (platform::XattrFailed(status)) {
    return platform::XattrStatusToError(status);
  }

  std::vector<char> list(static_cast<size_t>(size), 0);
  const int count = attrs->Count();
  uint64_t offset = 0;
  int index = 0;
  for (it->Rewind(); it->Get(&name, &value); it->Next(), ++index) {
    char *at = list.data() + offset;
    const uint64_t step = AlignUp4(EntrySize(name.Length(), value.Length()));
    const uint32_t next = index + 1 < count ? static_cast<uint32_t>(step) : 0;
    const uint16_t value_length = static_cast<uint16_t>(value.Length());
    std::memcpy(at, &next, 4);
    at[4] = 0;
    at[5] = static_cast<char>(name.Length());
    std::memcpy(at + 6, &value_length, 2);
    std::memcpy(at + platform::kXattrEntryHeader, name.Text(), name.Length());
    std::memcpy(at + platform::kXattrEntryHeader + name.Length() + 1,
                value.Text(), value.Length());
    offset += step;
  }

  status = platform::XattrSet(handle, list.data(),
                              static_cast<uint32_t>(list.size()));
  platform::XattrClose(handle);
  return platform::XattrFailed(status) ? platform::XattrStatusToError(status)
                                       : 0;
}

// --- The file operations ---

void FileIO::SetExtendedAttribute(const StrPtr &name, const StrPtr *value,
                                  Error *e) {
  StrPtrDict one;
  one.Store(name, value ? *value : StrPtr());
  const int rc = NtSetExtendedAttributes(
      path_, &one, AttributePathFlags(path_flags_, UnicodePath()));
  Report(rc, e, "SetExtendedAttribute", path_);
}

void FileIO::SetExtendedAttributes(StrDict *attrs, Error *e) {
  const int rc = NtSetExtendedAttributes(
      path_, attrs, AttributePathFlags(path_flags_, UnicodePath()));
  Report(rc, e, "SetExtendedAttributes", path_);
}

void FileIO::GetExtendedAttributes(StrDict *attrs, Error *e) {
  const int rc = NtGetExtendedAttributes(
      path_, attrs, AttributePathFlags(path_flags_, UnicodePath()));
  Report(rc, e, "GetExtendedAttributes", path_);
}

void FileIO::GetExtendedAttribute(const StrPtr &name, StrBuf *out, Error *e) {
  out->Clear();
  Error local;
  if (!e) e = &local;
  StrBufDict all;
  GetExtendedAttributes(&all, e);
  if (e->Failed()) return;
  const StrBuf wanted(name);
  StrPtr *found = all.LookupRequired(wanted.Text(), e);
  if (found) out->AssignStr(*found);
}
