/*
 * Implements the AppleSingle/AppleDouble sinks and the splitter. DataFork hands the data fork to a
 * borrowed file. AppleForkCombine builds a descriptor for each Begin and keeps entry bytes in
 * memory or a spill file. On its first Read it fills in offsets, count and magic, then streams the
 * header followed by the data. AppleForkSplit is a state machine (header, descriptors, next entry,
 * entry data) that routes bytes to sinks as they arrive. A combiner needs Begin/Write/End for each
 * entry before any Read; a splitter needs its Writes and then Finish.
 */
#include "foundation/applefork.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/fileio.h"
#include "foundation/msgapple.h"

namespace {

// Bytes are read as unsigned so a high bit cannot sign-extend; bytes 00 00 01 02 give 0x102 (258).
uint32_t GetBE32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) |
         (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

uint32_t GetBE16(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return (uint32_t{u[0]} << 8) | uint32_t{u[1]};
}

// Most significant byte first; each cast keeps only the low 8 bits of its shift.
void PutBE32(char *p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

void AppendBE32(StrBuf *buf, uint32_t v) {
  char bytes[4];
  PutBE32(bytes, v);
  buf->AppendBytes(bytes, 4);
}

// Where descriptor i of a header lies.
uint32_t DescriptorAt(uint32_t i) {
  // Descriptors follow the 26-byte header at 12 bytes each: descriptor 2 starts at 26 + 24 = 50.
  return kAppleHeaderSize + kAppleDescriptorSize * i;
}

}  // namespace

// --- DataFork ---

void DataFork::Begin(uint32_t id, Error *e) {
  (void)id;
  // The id is not needed: Accepts already limits this sink to the data fork.
  file_->Open(kFileWrite, e);
}

void DataFork::Write(const char *data, uint32_t length, Error *e) {
  file_->Write(data, length, e);
}

void DataFork::End(Error *e) { file_->Close(e); }

// --- AppleForkCombine ---

AppleForkCombine::AppleForkCombine() {
  // The magic written here is provisional and FixHeader rewrites it. The 18 zero bytes include the
  // entry count at bytes 24–25, also set later.
  AppendBE32(&header_, kAppleDoubleMagic);
  AppendBE32(&header_, kAppleVersion);
  char zeros[kAppleHeaderSize - 8] = {};
  header_.AppendBytes(zeros, sizeof(zeros));
}

AppleForkCombine::~AppleForkCombine() = default;

void AppleForkCombine::Begin(uint32_t id, Error *e) {
  (void)e;
  // Once reading has fixed the header, the stream takes nothing more.
  if (read_state_ != kNotStarted) return;
  // Each entry adds a 12-byte descriptor: its id, an offset that FixHeader fills in and a length
  // that End fills in. The descriptor count is therefore derived from the header length.
  AppendBE32(&header_, id);
  AppendBE32(&header_, 0);
  AppendBE32(&header_, 0);
  if (id == kAppleDataForkId) data_fork_seen_ = true;
  entry_bytes_ = 0;
}

void AppleForkCombine::StartSpill(Error *e) {
  spill_ = std::make_unique<FileIOBinary>();
  spill_->SetType(kFileTypeBinary);
  spill_->TempNameInTempDir();
  spill_->MarkTemporary();
  spill_->Open(kFileWrite, e);
  if (e->Failed()) return;
  spill_->Write(data_.Text(), data_.Length(), e);
  data_.Clear();
}

void AppleForkCombine::Write(const char *data, uint32_t length, Error *e) {
  Error local;
  if (!e) e = &local;
  if (read_state_ != kNotStarted) return;
  // Spilling starts only once memory already holds more than the threshold. At exactly 102400
  // bytes a 500-byte write is still kept in memory (102900), and the write after that spills.
  if (!spill_ && data_.Length() > kSpillThreshold) StartSpill(e);
  if (spill_) {
    spill_->Write(data, length, e);
  } else {
    data_.AppendBytes(data, length);
  }
  // entry_bytes_ becomes the descriptor length; total_bytes_ bounds Read and the size check.
  entry_bytes_ += length;
  total_bytes_ += length;
}

void AppleForkCombine::End(Error *e) {
  (void)e;
  if (read_state_ != kNotStarted) return;
  // An End with no unfinished Begin (such as a second End) is ignored.
  const uint32_t begun =
      (header_.Length() - kAppleHeaderSize) / kAppleDescriptorSize;
  if (entries_ >= begun) return;
  // An oversized length is stored truncated, but the flag makes FixHeader refuse the stream.
  if (entry_bytes_ > UINT32_MAX) too_large_ = true;
  PutBE32(header_.Data() + DescriptorAt(entries_) + 8,
          static_cast<uint32_t>(entry_bytes_));
  ++entries_;
}

void AppleForkCombine::FixHeader(Error *e) {
  const uint32_t count =
      (header_.Length() - kAppleHeaderSize) / kAppleDescriptorSize;
  // Lengths and offsets are 32-bit fields and the count a 16-bit one; a
  // stream they cannot describe is refused rather than written wrapped.
  if (too_large_ || count > 0xFFFF ||
      uint64_t{header_.Length()} + total_bytes_ > UINT32_MAX) {
    // EFBIG makes the system error added here read as a file too large.
    errno = EFBIG;
    AddSystemError(e, "write", "AppleSingle/Double");
    return;
  }
  // Entry data begins right after the descriptors, one entry after another. With entries of 10 and
  // 20 bytes the header is 26 + 24 = 50, so the offsets are 50 and 60.
  uint32_t offset = header_.Length();
  for (uint32_t i = 0; i < count; ++i) {
    char *descriptor = header_.Data() + DescriptorAt(i);
    PutBE32(descriptor + 4, offset);
    offset += GetBE32(descriptor + 8);
  }
  // The count is big-endian in the last two header bytes.
  header_.Data()[24] = static_cast<char>(count >> 8);
  header_.Data()[25] = static_cast<char>(count);
  // The magic can be chosen only now, when every entry is known.
  PutBE32(header_.Data(),
          data_fork_seen_ ? kAppleSingleMagic : kAppleDoubleMagic);
  // The spill file is reopened for reading so Read can stream it in order.
  if (spill_) {
    spill_->Close(e);
    if (!e->Failed()) spill_->Open(kFileRead, e);
  }
}

int64_t AppleForkCombine::Read(char *buffer, int64_t count, Error *e) {
  Error local;
  if (!e) e = &local;
  // A count of zero or less returns 0 and leaves the state unchanged.
  if (count <= 0 || read_state_ == kDone) return 0;
  if (read_state_ == kNotStarted) {
    FixHeader(e);
    // On failure the error is reported once, and every later Read returns 0.
    if (e->Failed()) {
      read_state_ = kDone;
      return 0;
    }
    read_state_ = kHeader;
    position_ = 0;
  }

  const uint64_t header_length = header_.Length();
  int64_t given = 0;
  // position_ runs over the header first and then the data; header bytes are delivered first.
  if (position_ < header_length) {
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count),
                                          header_length - position_);
    std::memcpy(buffer, header_.Text() + position_, n);
    position_ += n;
    given += static_cast<int64_t>(n);
  }
  while (given < count) {
    const uint64_t at = position_ - header_length;
    if (at >= total_bytes_) break;
    const uint64_t want = std::min<uint64_t>(
        static_cast<uint64_t>(count - given), total_bytes_ - at);
    uint64_t n = 0;
    // Reads are sequential, so the spill file's own position matches at.
    if (spill_) {
      const int64_t got =
          spill_->Read(buffer + given, static_cast<int64_t>(want), e);
      if (got <= 0) break;
      n = static_cast<uint64_t>(got);
    } else {
      // The inner min keeps the subtraction from going below zero.
      n = std::min<uint64_t>(
          want, data_.Length() - std::min<uint64_t>(at, data_.Length()));
      if (n == 0) break;
      std::memcpy(buffer + given, data_.Text() + at, n);
    }
    position_ += n;
    given += static_cast<int64_t>(n);
  }
  // A call that delivers nothing ends the stream for good.
  if (given == 0) read_state_ = kDone;
  return given;
}

// --- AppleForkSplit ---

void AppleForkSplit::AddSink(AppleFork *sink) {
  // A sixth and later sink is dropped silently.
  if (sink_count_ < kMaxSinks) sinks_[sink_count_++] = sink;
}

void AppleForkSplit::Reset() {
  // Sinks are cleared too, so they must be added again after each finished stream.
  for (AppleFork *&sink : sinks_) sink = nullptr;
  sink_count_ = 0;
  header_.Clear();
  needed_ = kAppleHeaderSize;
  entries_ = 0;
  index_ = 0;
  current_ = nullptr;
  state_ = kHeaderState;
}

void AppleForkSplit::Write(const char *data, uint64_t length, Error *e) {
  Error local;
  if (!e) e = &local;
  if (e->Failed()) return;
  // Each case either returns to wait for more bytes or changes state and breaks back into the
  // loop.
  for (;;) {
    switch (state_) {
      case kHeaderState:
      case kDescriptors: {
        // needed_ counts the header or descriptor bytes still missing; pieces of any size are
        // gathered.
        if (needed_ > 0) {
          if (length == 0) return;
          const uint32_t take =
              static_cast<uint32_t>(std::min<uint64_t>(needed_, length));
          header_.AppendBytes(data, take);
          data += take;
          length -= take;
          needed_ -= take;
          if (needed_ > 0) return;
        }
        if (state_ == kDescriptors) {
          state_ = kNextEntry;
          index_ = 0;
          break;
        }
        const char *h = header_.Text();
        const uint32_t magic = GetBE32(h);
        // Limiting the count to 1000 keeps the descriptor buffer at no more than 12000 bytes.
        const uint32_t count = GetBE16(h + 24);
        if (GetBE32(h + 4) != kAppleVersion ||
            (magic != kAppleSingleMagic && magic != kAppleDoubleMagic) ||
            count > kAppleMaxEntries) {
          e->AddMessage(MsgApple::kBadHeader);
          return;
        }
        entries_ = count;
        // A count of 0 needs no descriptor bytes, so the next pass goes straight to kNextEntry.
        needed_ = kAppleDescriptorSize * count;
        state_ = kDescriptors;
        break;
      }
      case kNextEntry: {
        // After the last entry, further bytes are corruption; with none left the splitter simply
        // waits.
        if (index_ >= entries_) {
          if (length == 0) return;
          e->AddMessage(MsgApple::kCorrupted);
          return;
        }
        const char *descriptor = header_.Text() + DescriptorAt(index_);
        const uint32_t id = GetBE32(descriptor);
        current_ = nullptr;
        // The first sink that accepts the id, in AddSink order, wins.
        for (int i = 0; i < sink_count_ && !current_; ++i) {
          if (sinks_[i]->Accepts(id)) current_ = sinks_[i];
        }
        if (!current_) {
          e->AddMessage(MsgApple::kMissingHandler);
          return;
        }
        // The offset at +4 is ignored; only the length at +8 is used.
        needed_ = GetBE32(descriptor + 8);
        current_->Begin(id, e);
        if (e->Failed()) return;
        state_ = kEntryData;
        break;
      }
      case kEntryData: {
        if (needed_ > 0) {
          if (length == 0) return;
          const uint32_t take =
              static_cast<uint32_t>(std::min<uint64_t>(needed_, length));
          current_->Write(data, take, e);
          data += take;
          length -= take;
          needed_ -= take;
          // Returns on error or when input runs out mid-entry; a complete entry falls through to
          // End.
          if (e->Failed() || needed_ > 0) return;
        }
        // An empty entry is complete as soon as it begins, so a stream that
        // ends with one still delivers it.
        current_->End(e);
        if (e->Failed()) return;
        ++index_;
        state_ = kNextEntry;
        break;
      }
    }
  }
}

void AppleForkSplit::Finish(Error *e) {
  Error local;
  if (!e) e = &local;
  if (e->Failed()) return;
  bool stopped_short = false;
  switch (state_) {
    case kHeaderState:
      // An empty header means no stream began, so finishing then is not an error.
      stopped_short = header_.Length() > 0;
      break;
    case kDescriptors:
      stopped_short = true;
      break;
    case kNextEntry:
      // Being between entries is a clean end only after the last one.
      stopped_short = index_ < entries_;
      break;
    case kEntryData:
      // An entry cut short is still ended so its sink can close its file before the error.
      current_->End(e);
      stopped_short = true;
      break;
  }
  if (stopped_short) {
    e->AddMessage(MsgApple::kPrematureEnd);
    return;
  }
  // The reset happens only on a complete stream; after a premature end the state remains.
  Reset();
}
