/*
 * Maps the native attribute-list calls onto Linux listxattr, getxattr, setxattr and removexattr
 * under the "user." prefix. A handle holds the path and the scan state. A restart in XattrQuery
 * takes a snapshot of the stripped names, position moves forward as entries are written, and value
 * is a read buffer allocated once and reused. XattrSet checks the whole incoming list with
 * ReadEntry before it applies any entry. Statuses are built from errno values with XattrFailure
 * and turned back into them by XattrStatusToError. XattrOpen allocates a handle and XattrClose
 * deletes it.
 */
#include "platform/xattr.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

struct XattrHandle {
  std::string path;
  // Empty until the first restart, so a query without one finds no names and answers
  // kXattrNoMoreEntries.
  std::vector<std::string> names;  // without the prefix, taken at restart
  size_t position = 0;             // next name of the scan
  // Sized kXattrMaxValue + 1 bytes, so a value of exactly 65535 bytes fits. A longer value makes
  // getxattr fail with ERANGE, which is reported as E2BIG.
  std::vector<char> value;         // room for the largest value read
};

namespace {

constexpr char kPrefix[] = "user.";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;

// Rounds up to a multiple of 4; for example, 13 becomes 16 and 16 stays 16.
uint64_t AlignUp4(uint64_t n) { return (n + 3u) & ~uint64_t{3}; }

// Reads every name of the path into *names (prefix stripped, other
// namespaces left out); 0 or an errno value.
int ListUserNames(const std::string &path, std::vector<std::string> *names) {
  names->clear();
  std::vector<char> raw;
  for (;;) {
    // The first call asks only for the size. If the list grows before the second call, that call
    // fails with ERANGE and the loop asks again.
    ssize_t need = ::listxattr(path.c_str(), nullptr, 0);
    if (need < 0) return errno;
    raw.resize(static_cast<size_t>(need) + 1);
    ssize_t got = ::listxattr(path.c_str(), raw.data(), raw.size() - 1);
    if (got >= 0) {
      raw.resize(static_cast<size_t>(got));
      break;
    }
    // The list grew between the two calls: ask again.
    if (errno != ERANGE) return errno;
  }
  size_t start = 0;
  while (start < raw.size()) {
    const char *name = raw.data() + start;
    // strnlen stops at the end of the buffer even when the last name lacks its NUL.
    const size_t length = ::strnlen(name, raw.size() - start);
    // A bare "user." with nothing after it, and every name of another namespace, is dropped.
    if (length > kPrefixLength &&
        std::memcmp(name, kPrefix, kPrefixLength) == 0) {
      names->emplace_back(name + kPrefixLength, length - kPrefixLength);
    }
    start += length + 1;
  }
  return 0;
}

// The fields of one list entry, read within length bytes of list.
struct Entry {
  uint32_t next;
  uint8_t name_length;
  uint16_t value_length;
  const char *name;
  const char *value;
};

bool ReadEntry(const char *list, uint64_t length, uint64_t offset,
               Entry *entry) {
  // The fixed header must fit before its fields are read; the flags byte at[4] is not checked.
  if (offset + kXattrEntryHeader > length) return false;
  const char *at = list + offset;
  std::memcpy(&entry->next, at, 4);
  entry->name_length = static_cast<uint8_t>(at[5]);
  std::memcpy(&entry->value_length, at + 6, 2);
  const uint64_t size = uint64_t{kXattrEntryHeader} + entry->name_length + 1 +
                        entry->value_length;
  if (offset + size > length) return false;
  entry->name = at + kXattrEntryHeader;
  entry->value = entry->name + entry->name_length + 1;
  if (entry->name_length == 0 || entry->name[entry->name_length] != '\0' ||
      std::memchr(entry->name, '\0', entry->name_length) != nullptr) {
    return false;
  }
  // next must be a multiple of 4 and reach past the current entry. Each step therefore moves
  // forward by at least 12 bytes, so entries never overlap and XattrSet's walk ends.
  if (entry->next != 0 && (entry->next % 4 != 0 || entry->next < size)) {
    return false;
  }
  return true;
}

}  // namespace

int XattrStatusToError(uint32_t status) {
  // Statuses made by XattrFailure keep the errno value in their low 16 bits, so
  // XattrFailure(E2BIG) maps back to E2BIG.
  if ((status & 0xFFFF0000u) == 0xE0000000u) {
    return static_cast<int>(status & 0xFFFF);
  }
  if (status == kXattrNoMoreEntries || status == kXattrNoneOnFile) {
    return ENODATA;
  }
  if (status == kXattrBufferTooSmall) return ERANGE;
  // Any other status with both top bits set becomes EIO. kXattrMoreEntries has only the top bit
  // set, so it maps to 0.
  return XattrFailed(status) ? EIO : 0;
}

uint32_t XattrOpen(const char *path, bool for_writing, XattrHandle **handle) {
  (void)for_writing;  // the calls that change attributes check the rights
  *handle = nullptr;
  struct stat st;
  // *handle stays null when stat fails, for example with ENOENT.
  if (::stat(path, &st) != 0) return XattrFailure(errno);
  XattrHandle *made = new XattrHandle;
  made->path = path;
  *handle = made;
  return kXattrSuccess;
}

uint32_t XattrQuery(XattrHandle *handle, char *buffer, uint32_t size,
                    bool restart) {
  if (restart) {
    handle->position = 0;
    const int rc = ListUserNames(handle->path, &handle->names);
    if (rc != 0) return XattrFailure(rc);
    if (handle->names.empty()) return kXattrNoneOnFile;
  }
  if (handle->value.empty()) handle->value.resize(kXattrMaxValue + 1);

  uint32_t offset = 0;    // where the next entry goes
  uint32_t previous = 0;  // start of the last entry written
  bool wrote = false;
  while (handle->position < handle->names.size()) {
    const std::string &name = handle->names[handle->position];
    const std::string full = kPrefix + name;
    const ssize_t got = ::getxattr(handle->path.c_str(), full.c_str(),
                                   handle->value.data(), handle->value.size());
    if (got < 0) {
      // Removed since the scan began: no longer part of the list.
      if (errno == ENODATA) {
        ++handle->position;
        continue;
      }
      // ERANGE here means the value is longer than the buffer and so past the field's limit.
      return XattrFailure(errno == ERANGE ? E2BIG : errno);
    }
    if (name.size() > kXattrMaxName ||
        static_cast<size_t>(got) > kXattrMaxValue) {
      return XattrFailure(E2BIG);
    }
    const uint32_t name_length = static_cast<uint32_t>(name.size());
    const uint32_t value_length = static_cast<uint32_t>(got);
    const uint64_t entry_size =
        uint64_t{kXattrEntryHeader} + name_length + 1 + value_length;
    // position is not advanced, so the next call starts again with this entry. The status tells
    // whether the buffer already holds entries or whether this entry alone is too big.
    if (offset + entry_size > size) {
      return wrote ? kXattrMoreEntries : kXattrBufferTooSmall;
    }
    // Patches the previous entry's next field. For example, a first entry of 14 bytes at offset 0
    // followed by an entry at 16 gets next = 16.
    if (wrote) {
      const uint32_t next = offset - previous;
      std::memcpy(buffer + previous, &next, 4);
    }
    char *at = buffer + offset;
    // Each new entry is written as the last one, with next 0, until a later entry patches it.
    const uint32_t last = 0;
    const uint16_t value16 = static_cast<uint16_t>(value_length);
    std::memcpy(at, &last, 4);
    at[4] = 0;
    at[5] = static_cast<char>(name_length);
    std::memcpy(at + 6, &value16, 2);
    std::memcpy(at + kXattrEntryHeader, name.data(), name_length);
    at[kXattrEntryHeader + name_length] = '\0';
    std::memcpy(at + kXattrEntryHeader + name_length + 1, handle->value.data(),
                value_length);
    previous = offset;
    wrote = true;
    ++handle->position;
    const uint64_t following = AlignUp4(offset + entry_size);
    // No entry can start at or past size, so the call stops here rather than at the next size
    // check.
    if (following >= size) {
      return handle->position < handle->names.size() ? kXattrMoreEntries
                                                     : kXattrSuccess;
    }
    offset = static_cast<uint32_t>(following);
  }
  if (wrote) return kXattrSuccess;
  // After a restart, a list whose attributes were all removed meanwhile answers kXattrNoneOnFile.
  return restart ? kXattrNoneOnFile : kXattrNoMoreEntries;
}

uint32_t XattrSet(XattrHandle *handle, const char *list, uint32_t length) {
  // The whole list is checked before the first attribute changes.
  std::vector<Entry> entries;
  uint64_t offset = 0;
  // entries keep pointers into list, so list must stay valid until the second loop ends.
  for (;;) {
    Entry entry;
    if (!ReadEntry(list, length, offset, &entry)) {
      return XattrFailure(EINVAL);
    }
    entries.push_back(entry);
    if (entry.next == 0) break;
    offset += entry.next;
  }
  for (const Entry &entry : entries) {
    const std::string full =
        kPrefix + std::string(entry.name, entry.name_length);
    if (entry.value_length == 0) {
      if (::removexattr(handle->path.c_str(), full.c_str()) != 0 &&
          errno != ENODATA) {
        return XattrFailure(errno);
      }
      continue;
    }
    // Flags 0 create the attribute or replace an existing value.
    if (::setxattr(handle->path.c_str(), full.c_str(), entry.value,
                   entry.value_length, 0) != 0) {
      return XattrFailure(errno);
    }
  }
  return kXattrSuccess;
}

void XattrClose(XattrHandle *handle) { delete handle; }

}  // namespace platform
