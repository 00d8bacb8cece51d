// The whole-file archive kinds: each revision is one file on disk, read and
// written through one file object. They differ only in the file-type word
// and path of that object and in a few answers:
//
//   kind             type  file-type word  path
//   LbrBinary           1  2               lbrFile ",d/" lbrRev
//   LbrCompress         3  0x802           lbrFile ",d/" lbrRev ".gz"
//   LbrTempobj          4  2               lbrFile ",t"
//   LbrCompTempobj      6  0x802           lbrFile ".gz"
//   LbrUncompress       7  2               lbrFile ",d/" lbrRev ".gz"
//   LbrGraphPackRaw     9  2               lbrFile
//
// Word 0x802 keeps one gzip member on disk (the file layer writes and reads
// it, fileiocompress.h): the header 1F 8B 08 00 00 00 00 00 00 03, raw
// deflate at zlib.compression.level, then the CRC-32 and the byte count
// modulo 2^32, little-endian. LbrUncompress passes those bytes unchanged.
//
// Writing goes to a temporary file beside the revision's, marked
// delete-on-close: Close keeps it, Checkin renames it over the revision.
// So a writer that is deleted before Close leaves nothing, one that closes
// but never checks in leaves its temporary and the old revision untouched,
// and readers never see half a revision. A Close that fails (or follows a
// failed write) keeps the mark, and a Checkin that fails marks it again:
// such a temporary never becomes the revision and goes with the librarian.
//
// LbrPurged (type 5) stores nothing; opening it reports the revision
// purged.
//
// Ownership: a librarian owns its file objects; the raw digest is
// borrowed. Thread rules: as Lbr.
#ifndef QF_LIBRARIAN_LBRFILE_H_
#define QF_LIBRARIAN_LBRFILE_H_

#include <memory>

#include "foundation/filesys.h"
#include "librarian/lbr.h"

class LbrFile : public Lbr {
 public:
  ~LbrFile() override;

  void Open(int mode, Error *e) override;
  void Write(const char *data, int length, Error *e) override;
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  bool Exists() override;
  int64_t GetModTime(Error *e) override;
  void SetModTime(int64_t seconds) override;
  // Refused while the librarian is open: the temporary would be committed
  // before the file layer finished writing it.
  void Checkin(Error *e) override;
  void Delete(Error *e) override;
  const StrPtr *GetFilePath() override;
  int64_t GetSize(Error *e) override;
  void SetRawDigest(MD5 *digest) override;

 protected:
  // path is the revision file's; type the file-type word.
  LbrFile(FileTypeCode type, const StrPtr &path, const StrPtr &lbr_file,
          const StrPtr &lbr_rev);
  // directory ",d/" rev, with suffix appended.
  static StrBuf RevisionPath(const StrPtr &lbr_file, const StrPtr &lbr_rev,
                             const char *suffix);

  std::unique_ptr<FileSys> file_;
  // While a revision is written: the revision file's object; file_ is then
  // the temporary beside it.
  std::unique_ptr<FileSys> pending_;
  MD5 *raw_digest_ = nullptr;  // borrowed

 private:
  // At the end of a gzip read: the stored bytes the file layer left unread
  // go to the raw digest, which then covers the whole file.
  void DigestUnreadBytes(Error *e);

  uint64_t raw_start_ = 0;  // the raw digest's byte count at Open
  bool raw_drained_ = false;
};

class LbrBinary : public LbrFile {
 public:
  LbrBinary(const StrPtr &lbr_file, const StrPtr &lbr_rev);
  void Seek(int64_t offset, Error *e) override;
  bool CanChunk() override { return true; }
};

class LbrCompress : public LbrFile {
 public:
  LbrCompress(const StrPtr &lbr_file, const StrPtr &lbr_rev);
  bool UsesCompressedIO() override { return true; }
};

class LbrUncompress : public LbrFile {
 public:
  LbrUncompress(const StrPtr &lbr_file, const StrPtr &lbr_rev);
  bool UsesCompressedIO() override { return true; }
};

class LbrTempobj : public LbrFile {
 public:
  LbrTempobj(const StrPtr &lbr_file, const StrPtr &lbr_rev);
};

class LbrCompTempobj : public LbrFile {
 public:
  LbrCompTempobj(const StrPtr &lbr_file, const StrPtr &lbr_rev);
  bool UsesCompressedIO() override { return true; }
};

class LbrGraphPackRaw : public LbrFile {
 public:
  LbrGraphPackRaw(const StrPtr &lbr_file, const StrPtr &lbr_rev);
};

class LbrPurged : public Lbr {
 public:
  LbrPurged(const StrPtr &lbr_file, const StrPtr &lbr_rev);

  void Open(int mode, Error *e) override;
  void Write(const char *data, int length, Error *e) override;
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  bool Exists() override;
  void Checkin(Error *e) override;
  void Delete(Error *e) override;
};

#endif  // QF_LIBRARIAN_LBRFILE_H_
