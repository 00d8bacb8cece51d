// Splitting and joining AppleSingle/AppleDouble streams.
//
// Stream format (numbers big-endian): magic (4: 0x00051600 AppleSingle,
// 0x00051607 AppleDouble), version (4: 0x00020000), 16 zero bytes, entry
// count (2, at most 1000 on reading), one descriptor per entry (id,
// offset, length: 4 bytes each), then the entries' data one after another
// in descriptor order. Entry id 1 is the data fork; other ids pass through
// unchanged. Reading ignores the descriptor offsets: the data must follow
// the descriptors directly, in their order.
//
// AppleForkSplit feeds the entries of a stream to sinks (AppleFork) as the
// bytes arrive, in pieces of any size. It holds only the header and
// descriptors it has seen, never more than the stream gave it, so a damaged
// stream fails with a message rather than a read outside it. AppleForkCombine
// is the sink that collects entries and delivers them again as one stream;
// DataFork is the sink that writes the data fork to a file.
//
// Ownership: sinks given to a splitter and the file given to a DataFork are
// borrowed. A combiner owns its spill file, which is delete-on-close, so
// deleting the combiner removes it.
//
// Thread rules: an object belongs to one thread at a time.
#ifndef QF_FOUNDATION_APPLEFORK_H_
#define QF_FOUNDATION_APPLEFORK_H_

#include <cstdint>
#include <memory>

#include "foundation/strbuf.h"

class Error;
class FileIOBinary;

inline constexpr uint32_t kAppleSingleMagic = 0x00051600;
inline constexpr uint32_t kAppleDoubleMagic = 0x00051607;
inline constexpr uint32_t kAppleVersion = 0x00020000;
inline constexpr uint32_t kAppleHeaderSize = 26;
inline constexpr uint32_t kAppleDescriptorSize = 12;
inline constexpr uint32_t kAppleMaxEntries = 1000;
inline constexpr uint32_t kAppleDataForkId = 1;

// A sink of the entries of a stream: Begin, any number of Writes, End, for
// each entry it accepts.
class AppleFork {
 public:
  virtual ~AppleFork() = default;
  virtual bool Accepts(uint32_t id) = 0;
  virtual void Begin(uint32_t id, Error *e) = 0;
  virtual void Write(const char *data, uint32_t length, Error *e) = 0;
  virtual void End(Error *e) = 0;
};

// Writes the data fork (id 1) to a file: Begin opens it for writing, End
// closes it.
class DataFork : public AppleFork {
 public:
  explicit DataFork(FileIOBinary *file) : file_(file) {}

  bool Accepts(uint32_t id) override { return id == kAppleDataForkId; }
  void Begin(uint32_t id, Error *e) override;
  void Write(const char *data, uint32_t length, Error *e) override;
  void End(Error *e) override;

 private:
  FileIOBinary *file_;  // borrowed
};

// Collects entries (every id) and delivers them as one stream through Read:
// an AppleSingle stream when a data fork was among them, AppleDouble
// otherwise. Up to 102400 bytes of entry data are kept in memory; beyond
// that they go to a spill file in the temporary directory.
class AppleForkCombine : public AppleFork {
 public:
  // Data kept in memory before the spill file takes over.
  static constexpr uint32_t kSpillThreshold = 102400;

  AppleForkCombine();
  ~AppleForkCombine() override;

  bool Accepts(uint32_t id) override {
    (void)id;
    return true;
  }
  void Begin(uint32_t id, Error *e) override;
  void Write(const char *data, uint32_t length, Error *e) override;
  void End(Error *e) override;

  // Delivers up to count bytes of the combined stream: the number given, 0
  // at the end. The first call fixes the header, so entries added after it
  // are not delivered. A stream that the 32-bit offsets cannot describe
  // fails ("write" with "AppleSingle/Double", File too large).
  int64_t Read(char *buffer, int64_t count, Error *e);

  // True once an entry with id 1 has begun.
  bool DataForkSeen() const { return data_fork_seen_; }

 private:
  enum ReadState : uint32_t { kNotStarted = 0, kHeader = 1, kDone = 2 };

  // Moves the collected data into a new spill file.
  void StartSpill(Error *e);
  void FixHeader(Error *e);

  StrBuf header_;
  StrBuf data_;
  uint32_t entries_ = 0;      // finished entries
  uint64_t entry_bytes_ = 0;  // bytes of the current entry
  uint64_t total_bytes_ = 0;  // bytes of every entry
  uint64_t position_ = 0;     // read position in the stream
  bool data_fork_seen_ = false;
  bool too_large_ = false;  // an entry passed the 32-bit length field
  std::unique_ptr<FileIOBinary> spill_;
  uint32_t read_state_ = kNotStarted;
};

// Feeds a stream's entries to the first sink that accepts each id.
class AppleForkSplit {
 public:
  static constexpr int kMaxSinks = 5;

  // Appends a sink (borrowed); a sixth and later are ignored.
  void AddSink(AppleFork *sink);
  // Feeds bytes of the stream. Does nothing while *e holds an error.
  void Write(const char *data, uint64_t length, Error *e);
  // Ends the stream. A stream that stopped short (inside the header, the
  // descriptors or an entry, or before its last entry) adds "Premature end
  // of AppleSingle/Double data." (an entry cut short is Ended first). Does
  // nothing while *e holds an error; otherwise the splitter is reset.
  void Finish(Error *e);
  // Back to an empty splitter with no sinks, whatever state it was in.
  void Reset();

 private:
  enum State : uint32_t {
    kHeaderState = 0,
    kDescriptors = 1,
    kNextEntry = 2,
    kEntryData = 3,
  };

  AppleFork *sinks_[kMaxSinks] = {};
  int sink_count_ = 0;
  StrBuf header_;
  uint32_t needed_ = kAppleHeaderSize;
  uint32_t entries_ = 0;
  uint32_t index_ = 0;
  AppleFork *current_ = nullptr;
  uint32_t state_ = kHeaderState;
};

#endif  // QF_FOUNDATION_APPLEFORK_H_
