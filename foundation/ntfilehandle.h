// The native file layer: the lowest level of the file objects (filesys.h).
// It works on paths and open-handle records for the back end (fileio.h):
// the open-handle record NtFileHandle, the wide path form with its long-path
// prefixes, opening with the C library's open flags, reads and writes with
// text-mode line-end translation, file status, removal, the two rename
// primitives, file times, symbolic links, the read-only attribute, and the
// version tests.
//
// Every call that takes a path follows one rule. When the path's character
// set is a Unicode set or any path flag is set (the "wide route"), the path
// is converted by ToWidePath first; when the wide call fails and the
// long-path flag is clear, the narrow call is tried with the path as it is.
// Narrow calls take at most 260 bytes (longer: kErrorBufferOverflow). With
// the long-path flag there is no narrow fallback. The system calls
// themselves go through platform/nativefile.h, which takes the path's bytes
// on either route; the wide form is computed for its checks (convertible,
// within its limit) and then set aside.
//
// Failures return -1 (or null, or non-zero for the renames) and leave the
// last system error (errno) set; callers build the messages.
//
// Thread rules: a handle record belongs to one thread. The process-wide
// answers (SymlinksSupported and the version tests) are computed on first
// use and kept.
#ifndef QF_FOUNDATION_NTFILEHANDLE_H_
#define QF_FOUNDATION_NTFILEHANDLE_H_

#include <cstdint>
#include <memory>

#include "foundation/strbuf.h"

// Path flags of a file object.
enum NtPathFlag : uint32_t {
  kPathLong = 1,          // long-path form ("\\?\" prefix)
  kPathUnc = 2,           // UNC long-path form ("\\?\UNC")
  kPathUtf8 = 4,          // the path text is UTF-8
  kPathAtomicRename = 8,  // renames replace atomically
};

// Open flags: the C library's values.
enum NtOpenFlag : uint32_t {
  kNtReadOnly = 0x0,
  kNtWriteOnly = 0x1,
  kNtReadWrite = 0x2,
  kNtAccessMask = 0x3,
  kNtAppend = 0x8,
  kNtRandom = 0x10,
  kNtSequential = 0x20,
  kNtDeleteOnClose = 0x40,
  kNtCreate = 0x100,
  kNtTruncate = 0x200,
  kNtExclusive = 0x400,
  kNtShortLived = 0x1000,
  kNtDirectory = 0x2000,
  kNtBinary = 0x8000,  // clear: text mode
};

// Mode bits of a status record (the same values as this platform's).
enum NtModeBit : uint32_t {
  kNtModeDirectory = 0x4000,
  kNtModeRegular = 0x8000,
  kNtModeTypeMask = 0xF000,
  kNtModeRead = 0x100,
  kNtModeWrite = 0x80,
  kNtModeExecute = 0x40,
};

// The longest path a narrow call takes, and the longest converted form the
// wide open and status calls take without the long-path flag.
inline constexpr uint32_t kNtNarrowPathMax = 260;
inline constexpr int kNtWidePathMax = 520;

// The C library's file status record, as this layer fills it.
struct NtStatRecord {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint16_t mode = 0;
  uint32_t links = 0;
  uint32_t user = 0;
  uint32_t group = 0;
  int64_t size = 0;
  int64_t access_time = 0;
  int64_t mod_time = 0;
  int64_t create_time = 0;
};

// One open file. Every field but handle and buffer is a copy of an argument
// of the open, so that the file can be opened again (Reopen); the path is
// kept for that too, and for delete-when-closed, which this platform does at
// Free. Made by Open or FromStdStream, owned by the caller, released with
// Free.
struct NtFileHandle {
  enum StateBit : uint32_t {
    kBorrowed = 1,  // a standard stream: never closed
    kLocked = 2,    // a byte-range lock is held (its mode in lock_mode)
  };

  int handle = -1;
  uint32_t open_flags = 0;
  uint32_t permission = 0;
  uint32_t lock_mode = 0;
  uint32_t unicode_set = 0;
  uint32_t path_flags = 0;
  uint32_t state = 0;
  char *read_ptr = nullptr;  // next unread byte of the text buffer
  uint32_t avail = 0;        // unread bytes at read_ptr
  uint32_t buf_size = 0;     // 0 for a binary handle
  char *buffer = nullptr;    // owned; text mode only
  StrBuf path;

  NtFileHandle() = default;
  NtFileHandle(const NtFileHandle &) = delete;
  NtFileHandle &operator=(const NtFileHandle &) = delete;

  bool IsText() const { return (open_flags & kNtBinary) == 0; }

  // Opens path (see ntfilehandle.cc for the mapping of the flags). A
  // text-mode handle gets a buffer of twice filesys.bufsize; a text-mode
  // open for reading and writing cuts a final Ctrl-Z byte. Null on failure.
  static NtFileHandle *Open(const StrPtr &path, uint32_t open_flags,
                            uint32_t permission, bool unicode,
                            uint32_t path_flags);
  // A borrowed record for standard input (0), output (1) or error (2); a
  // text buffer unless open_flags has kNtBinary. Null for other numbers or
  // a stream without a descriptor.
  static NtFileHandle *FromStdStream(int number, uint32_t open_flags);
  // Closes the handle unless borrowed (removing the file when it was opened
  // delete-when-closed), frees the buffer and the record. Null is ignored.
  // 0, or -1 with errno set when the system reported a failure of the
  // close (the record is freed all the same).
  static int Free(NtFileHandle *record);
  // Opens the path again with the saved arguments, in place, for a file
  // that was replaced at its path; a held byte-range lock is released first
  // and taken again afterwards. 0, or 1 on any failure.
  static int Reopen(NtFileHandle *record);

  // Byte-range lock on the byte at the highest offset: mode 0 unlock, 1
  // shared and 2 exclusive (both wait), 3 shared and 4 exclusive (both fail
  // when held elsewhere). On success a handle opened for appending records
  // the mode, so that Reopen can take it again. 0 or -1.
  int Lock(int mode);
};

// The wide form of a path: with kPathLong the "\\?\" (with kPathUnc the
// "\\?\UNC") prefix, a relative path joined to the current directory first,
// and every "/" made "\"; without it the path as it is. With kPathUtf8 the
// text is converted from UTF-8 (null on malformed input; *out_length the
// bytes produced), else through the narrow code page, which on this platform
// maps each byte to one unit (*out_length the units with the terminator).
// NUL-terminated.
std::unique_ptr<char16_t[]> ToWidePath(const StrPtr &path, uint32_t path_flags,
                                       int *out_length);

// Reads up to count bytes at the interface. Text mode delivers CR LF as
// LF, also when the pair is split across two refills of the buffer; a lone
// CR stays. A broken pipe reads as the end. The count, 0 at the end, -1.
int64_t NtRead(NtFileHandle *record, char *buffer, int64_t count);

// Writes length bytes. Text mode writes a CR before every LF and returns
// the bytes taken at the interface. With kPathAtomicRename a file replaced
// at its path since the open is waited for (sys.rename.max tests,
// sys.rename.wait milliseconds apart) and opened again. The count, or -1.
int64_t NtWrite(const StrPtr &path, NtFileHandle *record, const char *data,
                int64_t length);

// The size of the open file, or -1.
int64_t NtFileSize(NtFileHandle *record);

// Sets the file pointer from the start and drops unread text-mode bytes.
// The new position, or -1.
int64_t NtSeek(NtFileHandle *record, int64_t position);

// The status of the path (links followed). With kPathLong the entry is
// described from its attributes as that system does: see ntfilehandle.cc.
int NtStat(const StrPtr &path, NtStatRecord *st, bool unicode,
           uint32_t path_flags);

// Removes a file or a symbolic link.
int NtUnlink(const StrPtr &path, bool unicode, uint32_t path_flags);

// Renames from to to, replacing an existing target (this platform's rename
// is atomic). 0 on success.
int NtRename(const StrPtr &from, const StrPtr &to, bool unicode,
             uint32_t path_flags);
// The rename of files under kPathAtomicRename: the source must open for
// reading and writing, then it replaces the target atomically. 0 on
// success.
int NtAtomicRename(const StrPtr &from, const StrPtr &to, bool unicode,
                   uint32_t path_flags);

// Sets the last-write time; seconds -1 fails.
int NtSetModTime(const StrPtr &path, int64_t seconds, int milliseconds,
                 bool unicode, uint32_t path_flags);

// The last-write and last-access times of a path, to the millisecond.
struct NtFileTimes {
  int64_t mod_seconds = 0;
  int32_t mod_milliseconds = 0;
  int64_t access_seconds = 0;
};
// 0; -1 when the narrow route failed; -2 when the wide route failed with
// path flags set (no narrow fallback then).
int NtGetFileTimes(const StrPtr &path, NtFileTimes *times, bool unicode,
                   uint32_t path_flags);

// Sets the length of an existing file at its path.
int NtTruncatePath(const StrPtr &path, int64_t size, bool unicode,
                   uint32_t path_flags);

// Sets (hidden true) or clears the hidden attribute. This platform keeps
// no such attribute: the path must exist, nothing else changes.
int NtSetHidden(const StrPtr &path, bool hidden, bool unicode,
                uint32_t path_flags);

// 1 for a symbolic link, 0 for anything else that exists, -1 when the path
// cannot be examined. *is_directory (when given) is set to 1 when the link
// (or, on the narrow route, any entry) is a directory.
int NtIsLink(const StrPtr &path, int *is_directory, bool unicode,
             uint32_t path_flags);

// The text of a symbolic link into *out; its length, or -1.
int NtReadLink(const StrPtr &path, StrBuf *out, bool unicode,
               uint32_t path_flags);

// Makes the symbolic link link_path with the text target. -1 when links
// are not supported.
int NtCreateSymlink(const StrPtr &target, const StrPtr &link_path, bool unicode,
                    uint32_t path_flags);

// The link flags the creation would ask for: 2 (no elevation) from version
// 10 on, plus 1 for a target that is a directory (a relative target
// resolved against the link's directory).
int NtSymlinkFlags(const StrPtr &target, const StrPtr &link_path, bool unicode,
                   uint32_t path_flags);

// Whether symbolic links can be made; decided once per process.
bool SymlinksSupported();
// The test behind it: a link made (and removed again) in a fresh directory
// under dir.
bool ProbeSymlinks(const StrPtr &dir);

// Makes the file writable (permission has 0200) or read-only; 0 or -1.
int SetWritableOnPath(const StrPtr &path, uint32_t permission,
                      uint32_t path_flags);

// Whether two paths are on the same drive (see ntfilehandle.cc).
bool SameDrive(const StrPtr &a, const StrPtr &b);

// The fields of the system's extended version record that the tests read.
struct NtVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t product_type = 0;  // 1 workstation, 2 domain controller, 3 server
};
// The version tests over a record (null: the version could not be read).
bool AtomicRenameSupportedOn(const NtVersionInfo *version);
bool IsWindows10OrLaterOn(const NtVersionInfo *version);
// The answers of this process.
bool AtomicRenameSupported();
bool IsWindows10OrLater();

#endif  // QF_FOUNDATION_NTFILEHANDLE_H_
