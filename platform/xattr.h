// Stand-in for the native layer's extended-attribute calls that the file
// layer makes (foundation/xattrs.h): open a file for its attributes, query
// its attribute list a bufferful at a time, set a list, close. Here the
// attributes are Linux extended attributes of the "user." namespace: the
// prefix is added to every name that is set or read and stripped from every
// name that is listed, so a name coming from depot data can never reach the
// "security.", "trusted." or "system." attributes. Attributes of the other
// namespaces are not listed.
//
// Attribute lists are the native layer's format, one entry after another,
// each starting at a multiple of 4 from the start of the list:
//   next-entry offset  uint32, host order; 0 in the last entry
//   flags              uint8, 0
//   name length        uint8, without the NUL
//   value length       uint16, host order
//   name bytes, NUL, value bytes
// A name is therefore at most 255 bytes and a value at most 65535. An
// attribute that does not fit these fields is refused (E2BIG), never cut.
//
// Statuses: kXattrSuccess, the two end-of-list statuses, kXattrMoreEntries
// (the buffer is full and more entries follow), kXattrBufferTooSmall (the
// next entry alone does not fit; the scan stays where it was), or a failure
// made by XattrFailure from the errno of the call that failed. Statuses
// with both top bits set are failures; XattrStatusToError gives the errno a
// status stands for.
//
// Writing a list is not atomic here: entries are applied in order and the
// first that fails stops the rest.
//
// Thread rules: a handle belongs to one thread; the calls keep no other
// state.
#ifndef QF_PLATFORM_XATTR_H_
#define QF_PLATFORM_XATTR_H_

#include <cstdint>

namespace platform {

inline constexpr uint32_t kXattrSuccess = 0;
inline constexpr uint32_t kXattrMoreEntries = 0x80000005;
inline constexpr uint32_t kXattrBufferTooSmall = 0xC0000023;
// The scan has passed the last entry.
inline constexpr uint32_t kXattrNoMoreEntries = 0xC0000051;
// The file carries no attributes.
inline constexpr uint32_t kXattrNoneOnFile = 0xC0000052;

// The failure status that stands for errno value error.
constexpr uint32_t XattrFailure(int error) {
  return 0xE0000000u | (static_cast<uint32_t>(error) & 0xFFFF);
}
constexpr bool XattrFailed(uint32_t status) {
  return (status & 0xC0000000u) == 0xC0000000u;
}
// The errno value of a failure status (ENODATA for the end-of-list
// statuses, ERANGE for kXattrBufferTooSmall); 0 for the others.
int XattrStatusToError(uint32_t status);

// Size fields of a list entry.
inline constexpr uint32_t kXattrEntryHeader = 8;
inline constexpr uint32_t kXattrMaxName = 255;
inline constexpr uint32_t kXattrMaxValue = 65535;

struct XattrHandle;

// Opens the file at path (links followed) for reading or for writing its
// attributes; *handle receives the handle on success.
uint32_t XattrOpen(const char *path, bool for_writing, XattrHandle **handle);
// Fills buffer (size bytes) with the next entries of the list, as many as
// fit. restart begins a new scan (the names are taken at that moment);
// otherwise the scan goes on where the last call stopped. Entries with an
// empty value are listed too.
uint32_t XattrQuery(XattrHandle *handle, char *buffer, uint32_t size,
                    bool restart);
// Applies a list of length bytes: an entry with a value sets the attribute,
// one with an empty value removes it (an attribute already absent is no
// failure). A malformed list is refused (EINVAL) before anything changes.
uint32_t XattrSet(XattrHandle *handle, const char *list, uint32_t length);
// Null is ignored.
void XattrClose(XattrHandle *handle);

}  // namespace platform

#endif  // QF_PLATFORM_XATTR_H_
