// The file abstraction. Every file, directory and symbolic link the system
// touches is reached through FileSys: a caller asks the factory
// FileSys::NewByType for an object of a file-type word, gives it a path, and
// opens, reads, writes, closes, renames or removes it through the virtual
// operations below. The kinds (FileIO and those derived from it, fileio.h)
// add line-end translation, compression, character-set conversion,
// append-only writing, directories, links and AppleSingle/AppleDouble files
// on top of one operating-system back end (fileiont.cc over
// ntfilehandle.h).
//
// Errors: operations that take an Error add their failures to it; system
// failures read "%operation%: %arg%: %errmsg%" with the operation's name,
// the path and the system's text. A null Error makes a failure silent where
// the operation allows it. Status, times and sizes report failure only by
// their result (0 or -1).
//
// Temporaries: MarkTemporary makes an object remove its file when it is
// deleted (delete-on-close); UnmarkTemporary keeps the file. A temporary
// name (TempNameBeside, TempNameInTempDir) is only chosen; the object's
// first open for writing creates its file, exclusively, never through a
// symbolic link and for its owner only, or fails ("File exists" when the
// name was taken meanwhile). Until that create an object removes nothing:
// a file at the name is not its own. Every object
// registers with the interrupt hooks when it is made, so that an interrupted
// process removes the files still marked; the registration ends with the
// object. A kind whose destructor removes its file ends the registration
// first, so that an interrupt never reaches a half-destroyed object.
//
// An interrupt's hooks run on another thread while the owner may be in the
// middle of a write, so the hook never touches the object's file or stream:
// it removes, by name, the file (or a directory object's tree) that the
// object last recorded as its own. The owner records that name under an
// InterruptHooks::Guard whenever the path or the marks change, and creates
// a temporary's file and removes it under one too, so an interrupt finds
// either the file and its name or neither.
//
// Ownership: the caller owns what the factory returns. A digest sink and a
// converter given to an object are borrowed.
//
// Thread rules: a file object belongs to one thread at a time. The only
// process-wide state is the cached file-creation mask, the atomic-rename
// switch (set only while the process is configured) and the interrupt
// hooks' list.
#ifndef QF_FOUNDATION_FILESYS_H_
#define QF_FOUNDATION_FILESYS_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/ntfilehandle.h"
#include "foundation/strbuf.h"
#include "foundation/timestamp.h"

class CharSetCvt;
class Error;
class MD5;
class StrBufList;
class StrDict;
struct VolumeSpace;

// The file-type word: kind, modifiers, compression and line ends.
using FileTypeCode = uint32_t;

// Kinds (type & kFileTypeKindMask).
inline constexpr FileTypeCode kFileTypeKindMask = 0x21F;
inline constexpr FileTypeCode kFileTypeText = 1;
inline constexpr FileTypeCode kFileTypeBinary = 2;
inline constexpr FileTypeCode kFileTypeDirectory = 5;
inline constexpr FileTypeCode kFileTypeSymlink = 6;
inline constexpr FileTypeCode kFileTypeResource = 7;
inline constexpr FileTypeCode kFileTypeEmpty = 11;
inline constexpr FileTypeCode kFileTypeUnicode = 12;
inline constexpr FileTypeCode kFileTypeUtf16 = 14;
inline constexpr FileTypeCode kFileTypeUtf8 = 15;
inline constexpr FileTypeCode kFileTypeAppend = 17;
inline constexpr FileTypeCode kFileTypeAppleSingle = 0x201;
inline constexpr FileTypeCode kFileTypeAppleDouble = 0x202;

// Modifiers. Exclusive: the opening modes that create fail when the file
// exists. Sync: Close calls SyncToDisk first. Executable: SetPermissions
// asks for execute permission.
inline constexpr FileTypeCode kFileTypeExclusive = 0x20;
inline constexpr FileTypeCode kFileTypeSync = 0x40;
inline constexpr FileTypeCode kFileTypeExecutable = 0x100;

// Compression: 0x800 gzip on disk and plain at the interface; 0xC00 plain on
// disk and gzip at the interface; 0x400 alone or 0 none.
inline constexpr FileTypeCode kFileTypeCompressMask = 0xC00;
inline constexpr FileTypeCode kFileTypeGzipOnDisk = 0x800;
inline constexpr FileTypeCode kFileTypeGzipAtInterface = 0xC00;

// Line ends of the buffered kinds: 0x1000 raw, 0x2000 CR, 0x4000 CR or CR LF
// on reading, every other value CR LF.
inline constexpr FileTypeCode kFileTypeLineEndMask = 0xF000;
inline constexpr FileTypeCode kFileTypeLineEndRaw = 0x1000;
inline constexpr FileTypeCode kFileTypeLineEndCr = 0x2000;
inline constexpr FileTypeCode kFileTypeLineEndCrLf = 0x3000;
inline constexpr FileTypeCode kFileTypeLineEndCrOrCrLf = 0x4000;

// Line-end modes of the buffered kinds.
enum FileLineEndMode : int {
  kLineEndRaw = 0,
  kLineEndCr = 1,
  kLineEndCrLf = 2,
  kLineEndCrOrCrLf = 3,
};
// The line-end mode a buffered kind takes from its type word.
int LineEndModeOf(FileTypeCode type);

// Open modes.
enum FileOpenMode : int {
  kFileRead = 0,
  kFileWrite = 1,              // create, truncate
  kFileReadWrite = 2,          // create, keep the contents
  kFileWriteUntranslated = 3,  // as kFileWrite; append files skip translation
};

// QueryStatus bits.
enum FileStatusBit : int {
  kFileExists = 0x01,
  kFileWritable = 0x02,
  kFileDirectory = 0x04,
  kFileSymlink = 0x08,
  kFileNotRegular = 0x10,
  kFileExecutable = 0x20,
  kFileEmpty = 0x40,
};

// Permission codes of SetPermissions and of the close permission code: 0, 2
// and 3 read-only; 1, 4 and 5 writable; 3 and 5 ask for execute permission.
enum FilePermissionCode : int {
  kPermReadOnly = 0,
  kPermReadWrite = 1,
};

class FileSys {
 public:
  FileSys();
  FileSys(const FileSys &) = delete;
  FileSys &operator=(const FileSys &) = delete;
  virtual ~FileSys();

  // A new object of the kind the type word names, with that type word; null
  // for a word that names no kind (or a kind this build does not make).
  static FileSys *NewByType(FileTypeCode type);
  // NewByType into an owning pointer (reset to null for no kind).
  static void NewInto(std::unique_ptr<FileSys> *out, FileTypeCode type);

  // Adds "The filesys.atomic.rename configuration is not supported on this
  // release of Windows." when the system lacks atomic rename.
  static void CheckAtomicRename(Error *e);
  // The process-wide atomic-rename switch read by CheckAtomicRenameFlag.
  // Off; the program never turns it on (tests do).
  static void SetAtomicRenameSwitch(bool on);
  static bool AtomicRenameSwitch();

  // Lower-cases the path in place: with the full UTF-8 folding when the path
  // character set is a Unicode set and the text is well formed, otherwise
  // its ASCII letters.
  void FoldPathToLowerCase();
  // True when the directory that would hold the path does not exist.
  bool ParentDirMissing();

  // Fields shared by every kind.
  int OpenMode() const { return open_mode_; }
  int ClosePermissions() const { return close_permissions_; }
  void SetClosePermissions(int code) { close_permissions_ = code; }
  int64_t PendingModTime() const { return pending_mod_time_; }
  // Close after a write sets the modification time to seconds (0: none).
  void SetPendingModTime(int64_t seconds) { pending_mod_time_ = seconds; }
  int64_t PreallocationSize() const { return preallocation_; }
  // A binary open makes the file at least size bytes long (0: no).
  void SetPreallocationSize(int64_t size) { preallocation_ = size; }
  FileTypeCode Type() const { return type_; }
  void SetType(FileTypeCode type) { type_ = type; }
  uint32_t Marker() const { return marker_; }
  bool IsTemporary() const { return delete_on_close_.load() != 0; }
  bool KeepCurrentDir() const { return keep_current_dir_ != 0; }
  void SetKeepCurrentDir(bool keep) { keep_current_dir_ = keep ? 1 : 0; }
  // RemoveEmptyParents never removes this directory or anything above it.
  const StrBuf &StopDir() const { return stop_dir_; }
  void SetStopDir(const StrPtr &dir) { stop_dir_ = dir; }
  int PathCharSet() const { return path_charset_; }
  void SetPathCharSet(int set) { path_charset_ = set; }
  int ContentCharSet() const { return content_charset_; }
  void SetContentCharSet(int set) { content_charset_ = set; }

  // --- Virtual operations ---

  // Buffered kinds: replaces the buffer size while the file is closed.
  virtual void ResizeBuffer(int size) { (void)size; }
  virtual void SetMarker() { marker_ = 1; }
  // Attaches a digest sink (borrowed; null detaches) that receives every
  // block read or written. Buffered kinds return the compression bits.
  virtual int SetDigestSink(MD5 *md5) {
    digest_ = md5;
    return 0;
  }
  virtual MD5 *DigestSink() { return digest_; }
  // Derives the path flags from path; returns whether the path character
  // set is a Unicode set.
  virtual bool ComputePathFlags(const StrPtr &path);
  virtual uint32_t PathFlags() { return path_flags_; }
  // Adds kPathAtomicRename when the system supports atomic rename and the
  // switch is on.
  virtual void CheckAtomicRenameFlag();
  // SetPath; without path flags a path over 260 bytes also adds "Filename
  // '%filename%' is length %actual% which exceeds the internal length limit
  // of %maxlen%." to *e (when given). The path is set in every case.
  virtual void SetPathChecked(const StrPtr &path, Error *e);
  // Computes the path flags (unless the path starts with '-') and copies
  // the path.
  virtual void SetPath(const StrPtr &path);
  virtual const StrBuf *PathText() { return &path_; }
  virtual bool IsLocal() { return true; }
  // The Unicode kinds convert through cvt (borrowed).
  virtual void UseConverter(CharSetCvt *cvt) { (void)cvt; }

  // Opens in a FileOpenMode. The path "-" is standard input for kFileRead
  // and standard output otherwise; Close never closes a standard stream.
  virtual void Open(int mode, Error *e) = 0;
  virtual void Write(const char *data, int64_t length, Error *e) = 0;
  // Up to count bytes: the number read, 0 at the end, -1 after a failure.
  virtual int64_t Read(char *buffer, int64_t count, Error *e) = 0;
  virtual void Close(Error *e) = 0;

  // FileStatusBit bits of the path.
  virtual int QueryStatus() { return 0; }
  // Last-write and last-access times in seconds, -1 when unknown.
  virtual int64_t ModTime() { return 0; }
  virtual int64_t AccessTime() { return 0; }
  // Last-write time with nanoseconds.
  virtual PreciseTimestamp ModDateTime() { return PreciseTimestamp(); }
  virtual void TruncateTo(int64_t size, Error *e) { (void)size, (void)e; }
  virtual void TruncateEmpty(Error *e) { (void)e; }
  // Deletes the file, making it writable first and retrying while access
  // is denied.
  virtual void Remove(Error *e) { (void)e; }
  // Deletes once.
  virtual void RemoveOnce(Error *e) { Remove(e); }
  // Renames onto target's path, replacing it.
  virtual void Rename(FileSys *target, Error *e) { (void)target, (void)e; }
  // FilePermissionCode 0 to 5.
  virtual void SetPermissions(int code, Error *e) { (void)code, (void)e; }
  // When a pending modification time is set, applies it.
  virtual void ApplyPendingModTime(Error *e) { (void)e; }
  virtual void SetModTimeFine(const PreciseTimestamp &time, Error *e) {
    (void)time, (void)e;
  }
  // Bit value 1: the hidden attribute.
  virtual void SetFileAttributeBits(int bits, Error *e) { (void)bits, (void)e; }
  // Extended attributes: named byte values kept beside the contents (see
  // xattrs.h). An empty value removes the attribute; a null value counts as
  // empty. Nothing here; FileIO reaches the file's attributes.
  virtual void SetExtendedAttribute(const StrPtr &name, const StrPtr *value,
                                    Error *e) {
    (void)name, (void)value, (void)e;
  }
  // Writes every variable of attrs as an attribute, in order.
  virtual void SetExtendedAttributes(StrDict *attrs, Error *e) {
    (void)attrs, (void)e;
  }
  // *out becomes the value of one attribute; a name the file does not carry
  // adds the fatal "Required parameter '%arg%' not set!".
  virtual void GetExtendedAttribute(const StrPtr &name, StrBuf *out, Error *e) {
    (void)name, (void)out, (void)e;
  }
  // Stores every attribute with a non-empty value into attrs.
  virtual void GetExtendedAttributes(StrDict *attrs, Error *e) {
    (void)attrs, (void)e;
  }
  // Does nothing on this platform.
  virtual void SyncToDisk(Error *e) { (void)e; }
  virtual bool HasModeBits(int mode) {
    (void)mode;
    return true;
  }
  // The open handle record of the handle-based kinds; null in the others.
  virtual NtFileHandle *OsHandle() { return nullptr; }
  // The owner's user number from the status of the path; 0 on failure.
  virtual int OwnerId() { return 0; }
  // Size in bytes, -1 when unknown; 0 in kinds without contents.
  virtual int64_t Size() { return 0; }
  virtual int64_t AppendSize() { return 0; }
  virtual void Seek(int64_t position, Error *e) { (void)position, (void)e; }
  // Bytes passed at the interface.
  virtual int64_t Tell() { return 0; }
  // Stores Size() (-1 here).
  virtual void SizeInto(int64_t *out) { *out = -1; }
  virtual void MarkTemporary();
  virtual void UnmarkTemporary();
  // True when the last failed open failed because the file exists or
  // access was denied.
  virtual bool OpenFailedOnExisting() { return false; }
  // Reads one line without its '\n' into *line (NUL-terminated): 1 when a
  // '\n' ended it, 0 when nothing was left, -1 when bytes came without a
  // '\n' (the end, or filesys.bufsize bytes; the rest comes next call).
  virtual int ReadLine(StrBuf *line, Error *e);
  // Closes, and removes the file when it is marked delete-on-close.
  virtual void DiscardIfTemporary();

  // --- Directories (FileIO's bodies: fileiodir.cc) ---

  // A new list of the names in the directory at the path, without "." and
  // ".."; empty when the directory cannot be read (nothing is reported). The
  // caller deletes it.
  virtual StrBufList *ListDirectory(Error *e);
  // Makes every missing directory above path (not path itself).
  virtual void MakeDirectories(const StrPtr &path, Error *e) {
    (void)path, (void)e;
  }
  // Removes the directory path with everything below it. A symbolic link is
  // removed as the link it is; the walk never passes through one.
  virtual void RemoveTree(const StrPtr &path, Error *e) { (void)path, (void)e; }
  // Removes the directories above path that are empty, bottom up, stopping
  // at the stop directory, at a symbolic link and, with keep-current-dir,
  // at the current directory. A directory that stays is not reported.
  virtual void RemoveEmptyParents(const StrPtr &path, Error *e) {
    (void)path, (void)e;
  }

  // --- File utilities (fileutil.cc) ---

  // Sets the path to a fresh temporary name in the directory of path (at
  // most filesys.maketmp names): one where nothing, not even a symbolic
  // link, exists. Nothing is created (see Temporaries above); when every
  // name tried was taken the last stays set and the open fails.
  virtual void TempNameBeside(const StrPtr &path);
  // Reads the whole file (open, read in filesys.bufsize chunks, close),
  // feeding an MD5 digest when out is given; *out becomes its 32 upper-case
  // hexadecimal digits. Returns the number of bytes read.
  virtual int64_t ReadAllMD5(StrBuf *out, Error *e);
  // The digest of the contents as hexadecimal text in *out: kind 1 MD5
  // (ReadAllMD5), 2 SHA-1 of "blob <length>\0" and the contents (the length
  // counted by a first read; a link's text without its final newline), 3 the
  // same with the length from Size(), 4 SHA-256; other kinds nothing. After
  // a failure *out means nothing.
  virtual void ComputeDigest(int kind, StrBuf *out, Error *e);

  // Fills *space for the volume that holds the path, or its nearest
  // existing parent. Sets this object's path to the directory measured.
  void QueryDiskSpace(VolumeSpace *space, Error *e);
  // Takes the lock file of the path (the path followed by ".lck", made by
  // an exclusive create) within filesys.locktry - 1 attempts one second
  // apart; a lock older than filesys.lockdelay seconds is removed as stale.
  // Returns the lock file (delete it to release the lock) or null.
  FileSys *AcquireLockFile(Error *e);
  // As TempNameBeside, in the directory the setting "TEMP", else "TMP",
  // else "." names, with at most 10 names.
  void TempNameInTempDir();
  // Copies the contents into target (opened for writing with close
  // permission code code), then sets target's permissions to code.
  void CopyTo(FileSys *target, int code, Error *e);
  // Opens the file, reads all of it into *buffer (NUL-terminated) and
  // closes it; after a failed read it stays open until Close or deletion.
  void LoadFile(StrBuf *buffer, Error *e);
  // Reads from the current position to the end into *buffer.
  void ReadRest(StrBuf *buffer, Error *e);

 protected:
  // Ends the interrupt-hook registration; idempotent.
  void EndInterruptRegistration();
  // Records the name an interrupt removes: the path while the object is
  // marked delete-on-close and the file there is its own, else none. Called
  // by the owner after changing the path or a mark.
  void UpdateInterruptName();

  int open_mode_ = kFileRead;
  int close_permissions_ = kPermReadOnly;
  int64_t pending_mod_time_ = 0;
  int64_t preallocation_ = 0;
  StrBuf path_;
  FileTypeCode type_ = kFileTypeText;
  MD5 *digest_ = nullptr;  // borrowed
  uint32_t marker_ = 0;
  uint32_t path_flags_ = 0;
  // Read by the interrupt watcher thread.
  std::atomic<uint32_t> delete_on_close_{0};
  // The path is a temporary name whose file this object has not created yet
  // (see Temporaries above). Also read by the interrupt watcher thread.
  std::atomic<bool> temp_name_pending_{false};
  // What an interrupt removes (see Temporaries above): written by the owner
  // under an InterruptHooks::Guard, read by the hook under the same mutex.
  StrBuf interrupt_name_;
  uint32_t interrupt_path_flags_ = 0;
  bool interrupt_unicode_ = false;
  // Set by the directory kind, whose discard removes a whole tree.
  bool interrupt_tree_ = false;
  uint32_t keep_current_dir_ = 0;
  StrBuf stop_dir_;
  int path_charset_;
  int content_charset_;

 private:
  static void OnInterrupt(void *object);
  // Sets the path to the first of at most tries fresh names in dir.
  void PickTempName(const StrPtr &dir, int tries);
  bool registered_ = false;
};

// A kind that holds nothing: every operation does nothing or returns 0, and
// its status is "empty".
class FileIOEmpty : public FileSys {
 public:
  void Open(int mode, Error *e) override;
  void Write(const char *data, int64_t length, Error *e) override;
  int64_t Read(char *buffer, int64_t count, Error *e) override;
  void Close(Error *e) override;
  int QueryStatus() override { return kFileEmpty; }
};

// False for a null path; otherwise whether a binary object on it exists.
bool FileExists(const char *path);
// True when the text is empty, or starts with neither '/' nor '\' and has
// no ':' as its second character.
bool PathIsRelative(const StrPtr &path);
// The tunable filesys.bufsize: the chunk of every copy and read.
int ConfiguredFileBufferSize();

#endif  // QF_FOUNDATION_FILESYS_H_
