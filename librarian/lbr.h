// Lbr: one revision of one archive. The factory Lbr::CreateForType makes
// the kind that a storage type (the low four bits of a depot file-type
// word) names; the caller then opens it for reading or writing, streams
// bytes, closes it and, after a write, commits the revision with Checkin:
//
//   Lbr::Open(0) -> Read ... until 0 -> Close
//   Lbr::Open(1) -> Write ...         -> Close -> Checkin
//
// Exists, GetModTime, GetSize, GetFilePath, Delete, Digest and FileSize are
// used on a librarian that is not open; SetRawDigest and FoldCase before
// Open.
//
// Storage types and their archives on disk (lbrFile is the archive path in
// local syntax, lbrRev the revision name):
//   type  name            kind              archive
//      0  "Rcs"           LbrRcs            lbrFile ",v"
//      1  "Binary"        LbrBinary         lbrFile ",d/" lbrRev
//      2  "Db"            LbrDb             a record of "tiny.db"
//      3  "Compress"      LbrCompress       lbrFile ",d/" lbrRev ".gz", gzip
//      4  "Tempobj"       LbrTempobj        lbrFile ",t"
//      5  "Purged"        LbrPurged         nothing
//      6  "CompTempobj"   LbrCompTempobj    lbrFile ".gz", gzip
//      7  "Uncompress"    LbrUncompress     lbrFile ",d/" lbrRev ".gz", raw
//      8  "Script"        LbrScript         a configured command
//      9  "GraphPackRaw"  LbrGraphPackRaw   lbrFile itself
//
// Statistics: each thread keeps 10 x 18 counters (storage type x the
// counter names of StatName), only ever added to.
//
// Errors are added to the caller's Error; the caller tests it after each
// call. Ownership: the caller owns what the factory returns and deletes it
// through the virtual destructor; deleting a librarian that was written but
// never closed removes what it wrote.
//
// Thread rules: a librarian belongs to one thread at a time.
#ifndef QF_LIBRARIAN_LBR_H_
#define QF_LIBRARIAN_LBR_H_

#include <cstdint>

#include "foundation/strbuf.h"

class ChunkMap;
class Error;
class FileSys;
class MD5;
class ServerEnvironment;
class StrDict;

class Lbr {
 public:
  // Storage types.
  enum LbrType : int {
    kRcs = 0,
    kBinary = 1,
    kDb = 2,
    kCompress = 3,
    kTempobj = 4,
    kPurged = 5,
    kCompTempobj = 6,
    kUncompress = 7,
    kScript = 8,
    kGraphPackRaw = 9,
    kTypeCount = 10,
  };
  // Statistics counters, in the order of their names.
  enum LbrStat : int {
    kStatOpens = 0,
    kStatCloses,
    kStatCheckins,
    kStatExists,
    kStatReads,
    kStatReadBytes,
    kStatWrites,
    kStatWriteBytes,
    kStatDigests,
    kStatFileSizes,
    kStatModTimes,
    kStatCopies,
    kStatDeletes,
    kStatS3Uploads,
    kStatS3Downloads,
    kStatS3Deletes,
    kStatS3Stats,
    kStatS3Retries,
    kStatCount,
  };
  // Where GetArchiveSite says the archive lives.
  enum ArchiveSite : int { kSiteLocal = 0, kSiteRemote = 1, kSiteObjectStore = 2 };

  Lbr(const Lbr &) = delete;
  Lbr &operator=(const Lbr &) = delete;
  virtual ~Lbr();

  const StrPtr &GetLbrFile() const { return lbr_file_; }
  const StrPtr &GetLbrRev() const { return lbr_rev_; }
  virtual int GetLbrType() const { return lbr_type_; }
  virtual int GetArchiveSite() { return kSiteLocal; }

  // mode 0 reads, 1 writes.
  virtual void Open(int mode, Error *e) = 0;
  virtual void Write(const char *data, int length, Error *e) = 0;
  // Bytes read, 0 at the end, -1 after a failure.
  virtual int Read(char *buffer, int size, Error *e) = 0;
  virtual void Seek(int64_t offset, Error *e);
  virtual void Close(Error *e) = 0;
  virtual bool Exists() = 0;
  // Seconds since 1970.
  virtual int64_t GetModTime(Error *e);
  // The modification time to give what is written next.
  virtual void SetModTime(int64_t seconds) { (void)seconds; }
  virtual void Checkin(Error *e) = 0;
  virtual void Delete(Error *e) = 0;
  // Removes a damaged archive (RCS only).
  virtual void DeleteVFile(Error *e) { (void)e; }
  // The script kind's command (name, template, variables) or a file object
  // standing for it; nothing in other kinds.
  virtual void SetScript(const StrPtr &name, const StrPtr &command,
                         StrDict *variables) {
    (void)name, (void)command, (void)variables;
  }
  virtual void SetScriptFile(FileSys *file) { (void)file; }
  // The path of the stored file on disk, or null.
  virtual const StrPtr *GetFilePath() { return nullptr; }
  // Stored size in bytes, -1 when not known.
  virtual int64_t GetSize(Error *e);
  // True for the kinds that keep gzip on disk (types 3, 6 and 7).
  virtual bool UsesCompressedIO() { return false; }
  // The digest (borrowed; null detaches) that sees the stored bytes as they
  // lie on disk while the revision is read or written.
  virtual void SetRawDigest(MD5 *digest) { (void)digest; }
  // Copies the source's revision into this one and checks it in.
  virtual void CopyFrom(Lbr *source, Error *e);
  // A new text (the caller's): the chunk-map file name of this revision.
  virtual StrBuf *MapFileName();
  virtual bool HasMapFile();
  virtual bool CanChunk() { return false; }
  // A new chunk map of the revision (the caller's), read from the map file
  // or built from the stored file and written there; null for a kind
  // without maps, after a failure, or when *e is already set.
  virtual ChunkMap *GetChunkMap(Error *e);
  virtual void FoldCase() { fold_case_ = 1; }

  // A new librarian of storage type type for the archive lbr_file and
  // revision lbr_rev; unmapped is the archive name in depot syntax. The
  // environment is for the kinds that take archive locks; settings is the
  // depot's object-store settings (null or empty for none): checked for
  // every type, and types 0, 1, 3, 7 and 9 are then wrapped in an LbrS3.
  // Null with a message in *e for a type this build has no kind for and
  // for settings that do not parse.
  static Lbr *CreateForType(int type, const StrPtr &unmapped,
                            const StrPtr &lbr_file, const StrPtr &lbr_rev,
                            ServerEnvironment *env, const StrPtr *settings,
                            Error *e);
  // Appends the archive name of (lbr_file, lbr_rev) under type to *out: a
  // leading "//" dropped, then type 0 ",v"; type 1 ",d/" and the revision;
  // types 3 and 7 the same and ".gz"; every other type nothing.
  static void ArchiveFileName(StrBuf *out, const StrPtr &lbr_file,
                              const StrPtr &lbr_rev, int type);
  // The counter name of index; null outside 0-17.
  static const char *StatName(int index);
  // The name messages print for a storage type ("Rcs" ...); "" outside 0-9.
  static const char *TypeName(int type);
  // The calling thread's counter for (type, counter); 0 outside the table.
  static uint64_t StatValue(int type, int counter);

  // Adds amount to the calling thread's counter for (lbrType, counter). A
  // type or counter outside the table is reported as a warning through the
  // process-wide reporter and added nowhere; no caller's error is touched.
  void AddStat(int counter, uint64_t amount);

  // The MD5 of the revision's contents: as 32 upper-case hex digits into
  // *hex, or, when hex is null, as 16 bytes into binary. When given: *count
  // receives the byte count, stored_digest the MD5 of the stored bytes
  // (type 3 only) and *stored_size the size of the stored file. Refused on
  // an open librarian; leaves the librarian closed.
  void Digest(StrBuf *hex, unsigned char *binary, int64_t *count,
              unsigned char *stored_digest, uint64_t *stored_size, Error *e);
  // The byte count of the revision's contents; 0 after a failure.
  int64_t FileSize(Error *e);

  bool IsOpen() const { return is_open_ != 0; }
  bool FoldsCase() const { return fold_case_ != 0; }
  const StrPtr &GetUnmappedFile() const { return unmapped_file_; }

 protected:
  Lbr(const StrPtr &lbr_file, const StrPtr &lbr_rev);

  int lbr_type_ = 0;
  StrBuf lbr_file_;
  StrBuf unmapped_file_;
  StrBuf lbr_rev_;
  int fold_case_ = 0;
  int is_open_ = 0;
};

// The tunable lbr.bufsize: the block of every read and copy a librarian
// makes on its own.
int LbrBufferSize();

#endif  // QF_LIBRARIAN_LBR_H_
