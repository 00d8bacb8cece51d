/*
 * Runs the gzip framing around zlib's raw deflate and inflate as two state machines that move a
 * caller's input and output runs forward one step per call. Each loop pass first moves pending
 * header or trailer bytes through header_, out to the output run when deflating and in from the
 * input run when inflating. Only once that run is complete does it enter the state's case, so a
 * state reads header_ only after all its bytes arrived. crc_ and the length field follow the
 * uncompressed side: consumed input when deflating, produced output when inflating. A step returns
 * 1 to be called again, and 0 when finished or failed; kFailed and the finished states keep
 * returning 0.
 */
#include "foundation/gzipstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/error.h"
#include "foundation/memoryend.h"
#include "foundation/msggzip.h"
#include "foundation/tunabletable.h"

namespace {

// States. Deflate runs 0 to 4, Inflate 0, 5 to 10, 13 and 11.
enum : int {
  kStart = 0,
  kDeflating = 1,
  kFinishing = 2,
  kTrailer = 3,
  kDeflated = 4,
  kMagic = 5,
  kFlags = 6,
  kExtraLength = 7,
  kSkipBytes = 8,
  kSkipText = 9,
  kInflating = 10,
  kInflated = 11,
  kFailed = 12,       // a step failed; every later step returns 0
  kTrailerRead = 13,  // the deflate data ended; the trailer is being read
};

// Four CRC bytes and then four length bytes, both little-endian, collected into header_ by
// FillPendingIn.
constexpr size_t kTrailerBytes = 8;

uint32_t GetLittleEndian32(const unsigned char *in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) |
         (static_cast<uint32_t>(in[3]) << 24);
}

constexpr size_t kHeaderBytes = 10;
constexpr unsigned char kHeader[kHeaderBytes] = {0x1F, 0x8B, 8, 0, 0,
                                                 0,    0,    0, 0, 3};
constexpr uint32_t kFlagHeaderCrc = 2;
constexpr uint32_t kFlagExtra = 4;
constexpr uint32_t kFlagName = 8;
constexpr uint32_t kFlagComment = 16;

// zlib counts in 32-bit units; runs are handed over in slices below that.
constexpr size_t kMaxSlice = size_t{1} << 30;

// Returns Z_NULL when items * size would pass SIZE_MAX. A failed allocation calls MemoryRanOut and
// still hands null back, which makes the zlib call that asked for it fail.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  void *block = AllocationFaultFires()
                    ? nullptr
                    : std::malloc(static_cast<size_t>(items) * size);
  if (!block) MemoryRanOut();
  return block;
}

void ZFree(voidpf, voidpf block) { std::free(block); }

void PutLittleEndian32(unsigned char *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Zeroed so that zlib's init sees null fields apart from the two allocators set below.
GzipStream::GzipStream() : z_(new z_stream_s) {
  std::memset(z_.get(), 0, sizeof(z_stream_s));
  z_->zalloc = &ZAlloc;
  z_->zfree = &ZFree;
  z_->opaque = Z_NULL;
}

// Only coders still started are ended; Deflate clears deflater_started_ before its own deflateEnd,
// so that coder is never ended twice.
GzipStream::~GzipStream() {
  if (inflater_started_) inflateEnd(z_.get());
  if (deflater_started_) deflateEnd(z_.get());
}

void GzipStream::SetPending(size_t n) {
  pending_next_ = header_;
  pending_end_ = header_ + n;
}

// Copies as much as the output room allows. For example, 10 header bytes into 4 bytes of room
// copies 4 and returns false, and the next call resumes at the fifth byte.
bool GzipStream::DrainPendingOut() {
  if (pending_next_ == pending_end_) return true;
  const size_t n =
      std::min<size_t>(pending_end_ - pending_next_, out_end_ - out_next_);
  if (n > 0) {
    std::memcpy(out_next_, pending_next_, n);
    out_next_ += n;
    pending_next_ += n;
  }
  return pending_next_ == pending_end_;
}

// Takes as many bytes as the input run holds and resumes on later calls. After FinishInput both
// input pointers are null, so nothing is copied.
bool GzipStream::FillPendingIn() {
  if (pending_next_ == pending_end_) return true;
  const size_t n =
      std::min<size_t>(pending_end_ - pending_next_, in_end_ - in_next_);
  if (n > 0) {
    std::memcpy(pending_next_, in_next_, n);
    in_next_ += n;
    pending_next_ += n;
  }
  return pending_next_ == pending_end_;
}

int GzipStream::Deflate(Error *e) {
  z_stream_s *z = z_.get();
  for (;;) {
    // Pending bytes go out before anything else, so the header precedes the deflate data. While
    // the output room is too small to take them, Deflate returns 1.
    if (!DrainPendingOut()) return 1;
    switch (state_) {
      case kStart: {
        crc_ = crc32(0, Z_NULL, 0);
        // The tunable is clamped to zlib's range, where -1 means zlib's default level. Window bits
        // -15 make zlib write raw deflate data, which leaves the header and trailer to this code.
        const int level =
            std::clamp(TunableTable::Value(kTunZlibCompressionLevel), -1, 9);
        if (deflateInit2(z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
          e->AddMessage(MsgGzip::kDeflateInitFailed);
          state_ = kFailed;
          return 0;
        }
        deflater_started_ = true;
        std::memcpy(header_, kHeader, kHeaderBytes);
        SetPending(kHeaderBytes);
        state_ = kDeflating;
        break;
      }
      case kDeflating: {
        // Set by FinishInput; an input run that is only empty returns 1 below and waits for more.
        if (InputFinished()) {
          state_ = kFinishing;
          break;
        }
        if (InputConsumed() || OutputFull()) return 1;
        // Marks where this slice starts, so the CRC covers exactly the bytes zlib consumed.
        const char *before = in_next_;
        z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in_next_));
        // Capped at kMaxSlice, so a longer run is handed over across several calls, each of which
        // returns 1.
        z->avail_in =
            static_cast<uInt>(std::min<size_t>(in_end_ - in_next_, kMaxSlice));
        z->next_out = reinterpret_cast<Bytef *>(out_next_);
        z->avail_out = static_cast<uInt>(
            std::min<size_t>(out_end_ - out_next_, kMaxSlice));
        const int rc = deflate(z, Z_NO_FLUSH);
        in_next_ = reinterpret_cast<const char *>(z->next_in);
        out_next_ = reinterpret_cast<char *>(z->next_out);
        if (rc != Z_OK) {
          e->AddMessage(MsgGzip::kDeflateFailed);
          state_ = kFailed;
          return 0;
        }
        crc_ = crc32(crc_, reinterpret_cast<const Bytef *>(before),
                     static_cast<uInt>(in_next_ - before));
        return 1;
      }
      case kFinishing: {
        if (OutputFull()) return 1;
        z->next_in = Z_NULL;
        z->avail_in = 0;
        z->next_out = reinterpret_cast<Bytef *>(out_next_);
        z->avail_out = static_cast<uInt>(
            std::min<size_t>(out_end_ - out_next_, kMaxSlice));
        // With no input, Z_FINISH flushes zlib's remaining output. Z_OK means the output room
        // filled, and the step must be repeated with more room.
        const int rc = deflate(z, Z_FINISH);
        out_next_ = reinterpret_cast<char *>(z->next_out);
        if (rc == Z_OK) return 1;
        if (rc != Z_STREAM_END) {
          e->AddMessage(MsgGzip::kDeflateFailed);
          state_ = kFailed;
          return 0;
        }
        // Cleared before deflateEnd, so the destructor does not end the coder again even when this
        // call fails.
        deflater_started_ = false;
        if (deflateEnd(z) != Z_OK) {
          e->AddMessage(MsgGzip::kDeflateEndFailed);
          state_ = kFailed;
          return 0;
        }
        state_ = kTrailer;
        break;
      }
      case kTrailer:
        // header_ is reused to hold the 8 trailer bytes, which the next pass drains like the
        // header.
        PutLittleEndian32(header_, crc_);
        // The length field is the input size modulo 2^32.
        PutLittleEndian32(header_ + 4, static_cast<uint32_t>(z->total_in));
        SetPending(8);
        state_ = kDeflated;
        break;
      case kDeflated:
        return 0;
      case kFailed:
        return 0;
      default:
        // An inflating stream cannot deflate.
        e->AddMessage(MsgGzip::kDeflateFailed);
        state_ = kFailed;
        return 0;
    }
  }
}

bool GzipStream::AwaitingTrailer() const { return state_ == kTrailerRead; }

int GzipStream::Inflate(Error *e) {
  z_stream_s *z = z_.get();
  for (;;) {
    // The state's case runs only after all its pending bytes were read; until then Inflate returns
    // 1 and asks for input.
    if (!FillPendingIn()) return 1;
    switch (state_) {
      case kStart:
        crc_ = crc32(0, Z_NULL, 0);
        inflated_ = 0;
        // Window bits -15 make zlib expect raw deflate data; the header is parsed by the states
        // below.
        if (inflateInit2(z, -15) != Z_OK) {
          e->AddMessage(MsgGzip::kInflateInitFailed);
          state_ = kFailed;
          return 0;
        }
        inflater_started_ = true;
        SetPending(kHeaderBytes);
        state_ = kMagic;
        break;
      case kMagic:
        // Only the first three header bytes are checked; the time, extra flags and system byte are
        // read and dropped.
        if (header_[0] != 0x1F || header_[1] != 0x8B || header_[2] != 8) {
          e->AddMessage(MsgGzip::kBadMagic);
          state_ = kFailed;
          return 0;
        }
        flags_ = header_[3];
        state_ = kFlags;
        break;
      case kFlags:
        // Fields are taken in stream order: extra, name, comment, then header CRC. Each flag is
        // cleared once its field is taken, and every field returns here to look for the next.
        if (flags_ & kFlagExtra) {
          flags_ &= ~kFlagExtra;
          SetPending(2);
          state_ = kExtraLength;
        } else if (flags_ & kFlagName) {
          flags_ &= ~kFlagName;
          state_ = kSkipText;
        } else if (flags_ & kFlagComment) {
          flags_ &= ~kFlagComment;
          state_ = kSkipText;
        } else if (flags_ & kFlagHeaderCrc) {
          // Read and not checked.
          flags_ &= ~kFlagHeaderCrc;
          // The two CRC bytes are read into header_ while the state stays kFlags. The next pass,
          // with that flag gone, moves on.
          SetPending(2);
        } else {
          state_ = kInflating;
        }
        break;
      case kExtraLength:
        // Little-endian 16-bit length, so up to 65535 extra bytes are skipped.
        skip_ = static_cast<uint32_t>(header_[0]) |
                (static_cast<uint32_t>(header_[1]) << 8);
        state_ = kSkipBytes;
        break;
      case kSkipBytes: {
        // Skipped straight from the input run, across calls when the field is split between runs.
        const size_t n = std::min<size_t>(skip_, in_end_ - in_next_);
        in_next_ += n;
        skip_ -= static_cast<uint32_t>(n);
        if (skip_ > 0) return 1;
        state_ = kFlags;
        break;
      }
      case kSkipText: {
        if (InputConsumed()) return 1;
        // Searches only within the run. Without a NUL, the whole run belongs to the text and more
        // input is needed.
        const void *nul = std::memchr(in_next_, 0, in_end_ - in_next_);
        if (!nul) {
          in_next_ = in_end_;
          return 1;
        }
        in_next_ = static_cast<const char *>(nul) + 1;
        state_ = kFlags;
        break;
      }
      case kInflating: {
        if (OutputFull()) return 1;
        // Called with an empty input run too: zlib may still hold output
        // that a full output run stopped before.
        z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in_next_));
        z->avail_in =
            static_cast<uInt>(std::min<size_t>(in_end_ - in_next_, kMaxSlice));
        z->next_out = reinterpret_cast<Bytef *>(out_next_);
        z->avail_out = static_cast<uInt>(
            std::min<size_t>(out_end_ - out_next_, kMaxSlice));
        // Records whether zlib was given input, which the Z_BUF_ERROR check below uses to tell
        // waiting from damage.
        const bool had_input = z->avail_in > 0;
        char *const out_before = out_next_;
        const int rc = inflate(z, Z_NO_FLUSH);
        if (in_next_) in_next_ = reinterpret_cast<const char *>(z->next_in);
        out_next_ = reinterpret_cast<char *>(z->next_out);
        // The CRC and count cover exactly the bytes this call produced.
        const size_t made = static_cast<size_t>(out_next_ - out_before);
        if (made > 0) {
          crc_ = crc32(crc_, reinterpret_cast<const Bytef *>(out_before),
                       static_cast<uInt>(made));
          inflated_ += made;
        }
        if (rc == Z_OK) return 1;
        if (rc == Z_STREAM_END) {
          // The 8 trailer bytes are then collected by FillPendingIn; AwaitingTrailer holds until
          // they are complete.
          SetPending(kTrailerBytes);
          state_ = kTrailerRead;
          break;
        }
        // No progress: more input is needed. With input and room present
        // that cannot be, and the data are damaged.
        if (rc == Z_BUF_ERROR && !had_input) return 1;
        e->AddMessage(MsgGzip::kInflateFailed);
        state_ = kFailed;
        return 0;
      }
      case kTrailerRead:
        // The length is compared modulo 2^32. For example, 5 GiB inflated gives 5 * 2^30 mod 2^32
        // = 2^30, which must equal the stored field.
        if (GetLittleEndian32(header_) != crc_ ||
            GetLittleEndian32(header_ + 4) !=
                static_cast<uint32_t>(inflated_)) {
          e->AddMessage(MsgGzip::kTrailerMismatch).AddArg(name_);
          state_ = kFailed;
          return 0;
        }
        state_ = kInflated;
        return 0;
      case kInflated:
        return 0;
      case kFailed:
        return 0;
      default:
        // A deflating stream cannot inflate.
        e->AddMessage(MsgGzip::kInflateFailed);
        state_ = kFailed;
        return 0;
    }
  }
}
