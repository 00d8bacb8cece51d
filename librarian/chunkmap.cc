/*
 * Builds, checks, reads and writes chunk maps. Create streams the file through a buffer, FindCut
 * picks each chunk's end, and RecordBatch turns every chunk into a 36-byte record that goes both
 * into the map bytes and into a running BLAKE3 hasher, whose result becomes the trailing digest.
 * Check validates any map's bytes (size, version, digest) and sets the count and stored digest;
 * both Create and Read end with it. Write stores the bytes through a temporary file renamed onto
 * the target.
 */
#include "librarian/chunkmap.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/digest.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/md5.h"
#include "librarian/msgchunkmap.h"

namespace {

// The rolling hash looks back this many bytes before the minimum.
constexpr size_t kWarmUp = 64;

// The gear table: fixed first and last entries, the others our own
// constants drawn once from a fixed seed (splitmix64). Where chunks are cut
// depends on them; whether a map can be read does not.
constexpr std::array<uint64_t, 256> MakeGear() {
  // Evaluated at compile time; entries 0 to 7 and entry 255 are overwritten by fixed values after
  // the generator has run, so the generator only decides the entries in between.
  std::array<uint64_t, 256> gear{};
  constexpr uint64_t kFirst[8] = {0x651748F5A15F8222ull, 0xD6EDA276C877D8EAull,
                                  0x66896EF9591B326Bull, 0xCD97506B21370A12ull,
                                  0x8C9C5C9ACBEB2A05ull, 0xB8B9553EE17665EFull,
                                  0x1784A989315B1DE6ull, 0x947666C9C50DF4BDull};
  uint64_t state = 0x43484E4B4D415030ull;
  for (size_t i = 0; i < gear.size(); ++i) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    gear[i] = i < 8 ? kFirst[i] : z ^ (z >> 31);
  }
  gear[255] = 0xD31B4B03145F02FAull;
  return gear;
}

constexpr std::array<uint64_t, 256> kGear = MakeGear();

void PutLittle32(unsigned char *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

void FormatError(const StrPtr &source, const StrPtr &file, const char *reason,
                 Error *e) {
  e->AddMessage(MsgChunkMap::kFormatError)
      .AddArg(source)
      .AddArg(file)
      .AddArgText(reason);
}

// Records gathered before they go to the map and its digest together.
class RecordBatch {
 public:
  RecordBatch(StrBuf *bytes, Blake3Hasher *hasher)
      : bytes_(bytes), hasher_(hasher) {}

  // When the batch already holds kBatchRecords records it is flushed first, so the batch buffer
  // never grows past 9999 records. Each record is the chunk length as a little-endian 32-bit
  // value, followed by the chunk's digest written straight into the record's last 32 bytes.
  void Add(const unsigned char *chunk, size_t n) {
    if (records_ == ChunkMap::kBatchRecords) Flush();
    unsigned char *r = reinterpret_cast<unsigned char *>(
        batch_.Alloc(static_cast<uint32_t>(ChunkMap::kRecordBytes)));
    PutLittle32(r, static_cast<uint32_t>(n));
    Blake3HashBuffer(chunk, n, r + 4);
    ++records_;
    ++count_;
  }
  // The hasher is fed exactly the bytes appended to the map, in the same order, so the final
  // digest covers the records as stored. Create must call this once at the end, or the last
  // partial batch would be missing from both the map and the digest.
  void Flush() {
    Blake3HasherUpdate(hasher_, batch_.Text(), batch_.Length());
    bytes_->AppendStr(batch_);
    batch_.Clear();
    records_ = 0;
  }
  uint64_t Count() const { return count_; }

 private:
  StrBuf *bytes_;
  Blake3Hasher *hasher_;
  StrBuf batch_;
  size_t records_ = 0;
  uint64_t count_ = 0;
};

}  // namespace

const uint64_t *ChunkMap::Gear() { return kGear.data(); }

size_t ChunkMap::FindCut(const unsigned char *data, size_t n) {
  // At or below the minimum the whole input is one chunk; for example, a 100-byte tail at end of
  // file becomes a single 100-byte chunk.
  if (n <= kMinChunk) return n;
  if (n > kMaxChunk) n = kMaxChunk;
  uint64_t hash = ~0ull;
  // The hash doubles at each byte, so after these 64 warm-up bytes the starting all-ones value has
  // been shifted out entirely. The hash at the minimum therefore depends only on the 64 bytes just
  // before it, and cut points follow content rather than where the chunk began.
  for (size_t i = kMinChunk > kWarmUp ? kMinChunk - kWarmUp : 0; i < kMinChunk;
       ++i) {
    hash = hash * 2 + kGear[data[i]];
  }
  size_t fallback = n;
  uint64_t mask = 0;
  for (size_t i = kMinChunk; i < n; ++i) {
    // A position is a candidate when the hash has no bits inside mask. mask starts at 0, so
    // position kMinChunk is always the first candidate. The hash is then compared with
    // kCutThreshold = UINT64_MAX / 128001, which cuts at about one position in 128001 beyond the
    // minimum of 128000, giving the average of about 256000.
    if ((hash & mask) == 0) {
      if (hash <= kCutThreshold) return i;
      // The best candidate so far: later ones must have fewer hash bits.
      fallback = i;
      // mask becomes every bit above the hash's highest set bit. For a hash of 0b1011 (four bits),
      // mask is ~0 << 4, so a later candidate needs a hash below 16.
      mask = ~0ull;
      while (hash & mask) mask <<= 1;
    }
    hash = hash * 2 + kGear[data[i]];
  }
  // The hash after the last byte is tested too: if it beats every earlier candidate, the cut falls
  // at n, otherwise at the best earlier candidate.
  return (hash & mask) != 0 ? fallback : n;
}

// Blocks of kBlockBytes are appended to the buffer, and chunks are cut only while at least
// kMaxChunk bytes are buffered, or at end of input, so FindCut always sees its full window and
// cuts do not depend on block boundaries. Unused bytes are moved to the front, so fewer than
// kMaxChunk remain before the next read.
void ChunkMap::Create(FileSys *file, Error *e, MD5 *md5) {
  const int64_t position = file->Tell();
  file->Seek(0, e);
  if (e->Failed()) return;
  count_ = 0;
  bytes_.Clear();
  std::unique_ptr<Blake3Hasher, void (*)(Blake3Hasher *)> hasher(
      Blake3HasherNew(), Blake3HasherFree);
  // The version byte goes to the hasher as well as the map, because the trailing digest covers
  // every byte before it.
  const char version = static_cast<char>(kVersion);
  bytes_.AppendChar(version);
  Blake3HasherUpdate(hasher.get(), &version, 1);

  RecordBatch batch(&bytes_, hasher.get());
  std::unique_ptr<unsigned char[]> buffer(
      new unsigned char[2 * kMaxChunk + kBlockBytes]);
  size_t held = 0;
  bool at_end = false;
  while (!at_end && !e->Failed()) {
    const int64_t got =
        file->Read(reinterpret_cast<char *>(buffer.get() + held),
                   static_cast<int64_t>(kBlockBytes), e);
    if (e->Failed()) break;
    // A zero or negative read marks the end; the inner loop then drains everything still held,
    // including a final chunk shorter than the minimum.
    if (got <= 0) at_end = true;
    held += got > 0 ? static_cast<size_t>(got) : 0;
    size_t start = 0;
    while (held - start > 0 && (at_end || held - start >= kMaxChunk)) {
      const size_t n = FindCut(buffer.get() + start, held - start);
      batch.Add(buffer.get() + start, n);
      if (md5) {
        md5->AddBytes(reinterpret_cast<const char *>(buffer.get() + start), n);
      }
      start += n;
    }
    if (start > 0) {
      std::memmove(buffer.get(), buffer.get() + start, held - start);
      held -= start;
    }
  }
  if (e->Failed()) return;
  batch.Flush();
  count_ = batch.Count();
  unsigned char digest[kDigestBytes];
  Blake3HasherFinish(hasher.get(), digest);
  bytes_.AppendBytes(reinterpret_cast<const char *>(digest), kDigestBytes);
  file->Seek(position, e);
  // Check runs over the freshly built bytes, which also sets the stored digest and recomputes the
  // count from the size.
  if (!e->Failed()) Check(StrPtr("Create"), StrPtr(""), e);
}

void ChunkMap::CreateFromFile(const StrPtr &path, Error *e) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  file->SetPath(path);
  file->Open(kFileRead, e);
  if (e->Failed()) return;
  Create(file.get(), e);
  file->Close(e);
}

// Sizes are checked first: 32 bytes or fewer is "minimum size", and the length minus 33 must be a
// multiple of 36. For example, 105 = 33 + 36 * 2 passes, while 104 fails.
bool ChunkMap::Check(const StrPtr &source, const StrPtr &file, Error *e) {
  const uint32_t n = bytes_.Length();
  const unsigned char *b =
      reinterpret_cast<const unsigned char *>(bytes_.Text());
  if (n <= kDigestBytes) {
    FormatError(source, file, "minimum size", e);
    return false;
  }
  if (n < 1 + kDigestBytes || (n - 1 - kDigestBytes) % kRecordBytes != 0) {
    FormatError(source, file, "bad chunk space", e);
    return false;
  }
  if (b[0] != kVersion) {
    FormatError(source, file, "unsupported version!", e);
    return false;
  }
  // The stored digest is copied before the comparison, so StoredDigest holds the file's value even
  // when Check then reports a mismatch.
  std::memcpy(stored_digest_, b + n - kDigestBytes, kDigestBytes);
  unsigned char digest[kDigestBytes];
  Blake3HashBuffer(b, n - kDigestBytes, digest);
  if (std::memcmp(digest, stored_digest_, kDigestBytes) != 0) {
    FormatError(source, file, "digest mismatch!", e);
    return false;
  }
  count_ = (n - 1 - kDigestBytes) / kRecordBytes;
  return true;
}

void ChunkMap::Read(const StrPtr &path, Error *e) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  file->SetPath(path);
  file->Open(kFileRead, e);
  if (e->Failed()) return;
  const int64_t size = file->Size();
  bytes_.Clear();
  // A map holds at most what a text of 32-bit length can; a larger file is
  // read only that far and so comes up short.
  const uint32_t want = size <= 0 ? 0
                        : size > static_cast<int64_t>(UINT32_MAX / 2)
                            ? UINT32_MAX / 2
                            : static_cast<uint32_t>(size);
  // An empty or unreadable-size file gives want 0, so nothing is read and Check later refuses the
  // map as "minimum size".
  char *to = bytes_.Alloc(want);
  int64_t got = 0;
  while (got < want && !e->Failed()) {
    const int64_t n = file->Read(to + got, want - got, e);
    if (n <= 0) break;
    got += n;
  }
  bytes_.SetLength(static_cast<uint32_t>(got));
  if (!e->Failed()) {
    if (got < size) {
      errno = EIO;
      AddSystemError(e, "ChunkMap::Read", "short");
    } else {
      Check(StrPtr("disk"), path, e);
    }
  }
  file->Close(e);
}

// The bytes are written to a temporary file beside path, closed with read-write permissions, and
// renamed onto the target. A failed open, write or close returns with *e set. A failed rename is
// reported to the process reporter and cleared, so the caller sees success. After a good rename
// the target is made read-only.
void ChunkMap::Write(const StrPtr &path, Error *e) {
  std::unique_ptr<FileSys> target(FileSys::NewByType(kFileTypeBinary));
  target->SetPath(path);
  std::unique_ptr<FileSys> temp(FileSys::NewByType(kFileTypeBinary));
  temp->MarkTemporary();
  temp->TempNameBeside(path);
  temp->Open(kFileWrite, e);
  if (!e->Failed()) temp->Write(bytes_.Text(), bytes_.Length(), e);
  temp->SetClosePermissions(kPermReadWrite);
  temp->Close(e);
  if (e->Failed()) return;
  temp->Rename(target.get(), e);
  if (e->Failed()) {
    ProcessErrorReporter().ReportError(
        *e, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
    e->Reset();
    return;
  }
  target->SetPermissions(kPermReadOnly, e);
}
