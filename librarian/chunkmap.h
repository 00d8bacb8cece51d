// ChunkMap: the stored file of one revision as a list of content-defined
// chunks, each with its length and BLAKE3 digest, so that two files can be
// compared chunk by chunk. Only binary revisions (LbrBinary) keep maps, in
// the ".map" file beside the revision (Lbr::GetChunkMap).
//
// Chunking: a gear rolling hash cuts between a minimum of 128000 and a
// maximum of 1024000 bytes, averaging 256000: past the minimum a position
// whose hash is at most kCutThreshold is a cut; when none comes before the
// maximum, the best earlier candidate (the one whose hash had the fewest
// bits) is taken.
//
// ".map" file (little-endian):
//   offset        size      field
//        0           1      version, 0
//        1    36*count      per chunk in file order: length (u32), then
//                           the 32-byte BLAKE3 digest of its bytes
//   1+36*count      32      BLAKE3 digest of every byte before it
// So a valid map is 33 + 36 * count bytes; an empty file's map is 33 bytes.
//
// A map read from disk is outside input: Check refuses a damaged one with
// "Chunk map format error: '%source%', '%file%', '%error%'".
//
// Ownership: a map owns its bytes. Thread rules: one thread at a time.
#ifndef QF_LIBRARIAN_CHUNKMAP_H_
#define QF_LIBRARIAN_CHUNKMAP_H_

#include <cstddef>
#include <cstdint>

#include "foundation/strbuf.h"

class Error;
class FileSys;
class MD5;

class ChunkMap {
 public:
  static constexpr int kVersion = 0;
  static constexpr size_t kMinChunk = 128000;
  static constexpr size_t kAverageChunk = 256000;
  static constexpr size_t kMaxChunk = 1024000;
  static constexpr uint64_t kCutThreshold =
      UINT64_MAX / (kAverageChunk - kMinChunk + 1);
  static constexpr size_t kRecordBytes = 36;
  static constexpr size_t kDigestBytes = 32;
  static constexpr size_t kBlockBytes = 65536;
  static constexpr size_t kBatchRecords = 9999;

  // Builds the map of file (open for reading); every byte also goes to
  // md5 when given. The file's position is put back afterwards.
  void Create(FileSys *file, Error *e, MD5 *md5 = nullptr);
  // Create over the file at path (binary), opened and closed here.
  void CreateFromFile(const StrPtr &path, Error *e);
  // Loads and checks the ".map" file at path.
  void Read(const StrPtr &path, Error *e);
  // Stores the map at path through a temporary beside it, left read-only.
  // A failed rename is reported through the process reporter and not to
  // the caller: a map can always be built again.
  void Write(const StrPtr &path, Error *e);
  // Whether the bytes are a valid map; sets the count and the stored
  // digest. source and file only name the map in the message.
  bool Check(const StrPtr &source, const StrPtr &file, Error *e);

  uint64_t Count() const { return count_; }
  const StrBuf &Bytes() const { return bytes_; }
  const unsigned char *StoredDigest() const { return stored_digest_; }

  // Where the chunk that starts at data ends: the length of that chunk,
  // for n > 0 buffered bytes (all of them when the input ends there).
  static size_t FindCut(const unsigned char *data, size_t n);
  // The gear table of the rolling hash.
  static const uint64_t *Gear();

 private:
  uint64_t count_ = 0;
  StrBuf bytes_;
  unsigned char stored_digest_[kDigestBytes] = {};
};

#endif  // QF_LIBRARIAN_CHUNKMAP_H_
