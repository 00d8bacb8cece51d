/*
 * Tests the splitter and combiner for AppleSingle and AppleDouble streams against a reference
 * layout built by Stream. The layout is a big-endian header, twelve-byte descriptors, then the
 * entry bytes back to back. AppleForkSplit is fed bytes whole or in pieces and hands entries to
 * RecordingFork sinks through Begin, Write and End. The split tests also check the message and
 * severity for damaged streams, and that a failed Error blocks all work until a Finish without
 * one. AppleForkCombine tests collect entries and read them back in small pieces, including large
 * entries spilled to a file in the TEMP directory.
 */
#include "foundation/applefork.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/msgapple.h"
#include "tests/support/testkit.h"

namespace applefork_test {

using testkit::Str;

using testkit::Text;

// Packs v most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04; each cast
// keeps only the low eight bits of its shift.
std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

using Entries = std::vector<std::pair<uint32_t, std::string>>;

// A stream as a writer lays it out: offsets follow the descriptors.
std::string Stream(uint32_t magic, const Entries &entries,
                   uint32_t version = kAppleVersion) {
  // Magic, version and sixteen zero bytes, then a two-byte entry count, give the 26 bytes that
  // come before the descriptors.
  std::string header = BE32(magic) + BE32(version) + std::string(16, '\0');
  header += static_cast<char>(entries.size() >> 8);
  header += static_cast<char>(entries.size());
  // The first entry starts just past the descriptors. For kThree that is 26 + 12 * 3 = 62, so
  // "finder info" sits at 62, "data fork" at 73 and "rsrc" at 82, giving 86 bytes in all.
  uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
  std::string data;
  for (const auto &[id, bytes] : entries) {
    header +=
        BE32(id) + BE32(offset) + BE32(static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>(bytes.size());
    data += bytes;
  }
  return header + data;
}

// Records what it is given; accepts the ids it was made for (none: all).
class RecordingFork : public AppleFork {
 public:
  // An empty id list makes Accepts take every id.
  explicit RecordingFork(std::vector<uint32_t> ids = {})
      : ids_(std::move(ids)) {}
  bool Accepts(uint32_t id) override {
    if (ids_.empty()) return true;
    for (uint32_t want : ids_) {
      if (want == id) return true;
    }
    return false;
  }
  // Opens a fresh entry that each Write appends to through back(). open stays true until End, so a
  // test can see that an entry cut short was still ended.
  void Begin(uint32_t id, Error *e) override {
    (void)e;
    entries.emplace_back(id, "");
    open = true;
  }
  void Write(const char *data, uint32_t length, Error *e) override {
    (void)e;
    entries.back().second.append(data, length);
  }
  void End(Error *e) override {
    (void)e;
    open = false;
    ++ended;
  }

  Entries entries;
  bool open = false;
  int ended = 0;

 private:
  std::vector<uint32_t> ids_;
};

// Calls Read with at most piece bytes each time until it returns zero or less; failures are left
// in e for the caller to check.
std::string ReadAll(AppleForkCombine *combine, int64_t piece, Error *e) {
  std::string out;
  std::vector<char> buf(static_cast<size_t>(piece));
  for (int64_t n; (n = combine->Read(buf.data(), piece, e)) > 0;) {
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

// The ids are not in ascending order, so entries must come out in stream order, not sorted.
const Entries kThree = {{9, "finder info"}, {1, "data fork"}, {2, "rsrc"}};

TEST(AppleForkSplitTest, FeedsEntriesToTheFirstSinkThatTakesThem) {
  const std::string stream = Stream(kAppleSingleMagic, kThree);
  // Whole, byte by byte, and in uneven pieces: the same entries.
  for (size_t piece : {stream.size(), size_t{1}, size_t{7}}) {
    SCOPED_TRACE(piece);
    // Sinks are tried in the order added: data takes only id 1, and rest takes whatever is left.
    RecordingFork data({1});
    RecordingFork rest;
    AppleForkSplit split;
    split.AddSink(&data);
    split.AddSink(&rest);
    Error e;
    for (size_t at = 0; at < stream.size(); at += piece) {
      split.Write(stream.data() + at, std::min(piece, stream.size() - at), &e);
    }
    split.Finish(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(data.entries, (Entries{{1, "data fork"}}));
    EXPECT_EQ(rest.entries, (Entries{{9, "finder info"}, {2, "rsrc"}}));
    // Each of the three entries is ended exactly once, by whichever sink took it.
    EXPECT_EQ(data.ended + rest.ended, 3);
  }

  // Descriptor offsets are not consulted; empty entries, also the last,
  // are begun and ended. An AppleDouble stream without entries is fine.
  std::string odd = Stream(kAppleDoubleMagic, {{3, "abc"}, {4, ""}, {5, ""}});
  // Overwrites the offset field of the first descriptor (26 header bytes plus the 4-byte id) with
  // a value far past the stream.
  odd.replace(26 + 4, 4, BE32(0xFFFFFFF0));
  for (const std::string &s : {odd, Stream(kAppleDoubleMagic, {})}) {
    RecordingFork sink;
    AppleForkSplit split;
    split.AddSink(&sink);
    Error e;
    split.Write(s.data(), s.size(), &e);
    split.Finish(&e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // The empty AppleDouble stream yields no entries and no End calls, so this also holds there.
    EXPECT_EQ(sink.ended, static_cast<int>(sink.entries.size()));
    if (!sink.entries.empty()) {
      EXPECT_EQ(sink.entries, (Entries{{3, "abc"}, {4, ""}, {5, ""}}));
    }
  }
}

TEST(AppleForkSplitTest, DamagedStreamsFailWithTheirMessage) {
  std::string wrong_version = Stream(kAppleSingleMagic, kThree, 0x00010000);
  std::string too_many = Stream(kAppleSingleMagic, {});
  // Writes 1001 into the big-endian count at bytes 24 and 25, with no descriptors after it.
  too_many[24] = static_cast<char>(1001 >> 8);
  too_many[25] = static_cast<char>(1001 & 0xFF);
  // 1000 descriptors are allowed; a stream that then stops is short.
  std::string most = too_many;
  // The high byte of 1000 equals that of 1001, so only the low byte needs changing.
  most[25] = static_cast<char>(1000 & 0xFF);
  const std::string stream = Stream(kAppleSingleMagic, kThree);

  struct Case {
    const char *what;
    std::string bytes;
    std::vector<uint32_t> ids;  // accepted by the only sink; none: all
    const MessageId *message;
    int severity;
  };
  // The cut offsets fall at fixed points of the 86-byte stream: 20 is inside the header, 40 inside
  // the descriptors (26 to 62), size minus 2 inside "rsrc", and size minus 4 exactly where "rsrc"
  // would begin.
  const Case kCases[] = {
      {"wrong version",
       wrong_version,
       {},
       &MsgApple::kBadHeader,
       kSeverityError},
      {"wrong magic",
       Stream(0x00051601, kThree),
       {},
       &MsgApple::kBadHeader,
       kSeverityError},
      {"1001 entries", too_many, {}, &MsgApple::kBadHeader, kSeverityError},
      {"bytes after the last entry",
       stream + "x",
       {},
       &MsgApple::kCorrupted,
       kSeverityError},
      {"no sink for an id",
       stream,
       {1, 2},
       &MsgApple::kMissingHandler,
       kSeverityFatal},
      {"cut inside an entry",
       stream.substr(0, stream.size() - 2),
       {},
       &MsgApple::kPrematureEnd,
       kSeverityError},
      {"cut inside the header",
       stream.substr(0, 20),
       {},
       &MsgApple::kPrematureEnd,
       kSeverityError},
      {"cut inside the descriptors",
       stream.substr(0, 40),
       {},
       &MsgApple::kPrematureEnd,
       kSeverityError},
      {"1000 descriptors that never come",
       most,
       {},
       &MsgApple::kPrematureEnd,
       kSeverityError},
      {"cut between entries",
       stream.substr(0, stream.size() - 4),
       {},
       &MsgApple::kPrematureEnd,
       kSeverityError},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // With ids {1, 2}, nothing accepts id 9, which comes first in the stream.
    RecordingFork sink(c.ids);
    AppleForkSplit split;
    split.AddSink(&sink);
    Error e;
    split.Write(c.bytes.data(), c.bytes.size(), &e);
    split.Finish(&e);
    EXPECT_EQ(Text(e), c.message->fmt);
    EXPECT_EQ(e.Severity(), c.severity);
    // An entry cut short is still ended.
    EXPECT_FALSE(sink.open);
  }
}

TEST(AppleForkSplitTest, AnErrorStopsItUntilAFinishWithoutOne) {
  const std::string stream = Stream(kAppleSingleMagic, kThree);
  RecordingFork sink;
  AppleForkSplit split;
  split.AddSink(&sink);
  Error e;
  // An error already present in e makes both Write and Finish do nothing, so the sink never sees
  // an entry.
  e.AddMessage(MsgApple::kCorrupted);
  split.Write(stream.data(), stream.size(), &e);
  split.Finish(&e);
  EXPECT_TRUE(sink.entries.empty());

  // A clean Finish forgets the sinks and starts a new stream.
  Error clean;
  // This Finish drops the sink, so the following Write finds no handler for id 9.
  split.Finish(&clean);
  EXPECT_FALSE(clean.Failed());
  split.Write(stream.data(), stream.size(), &clean);
  EXPECT_EQ(Text(clean), MsgApple::kMissingHandler.fmt);

  // Reset clears a splitter left inside a stream.
  split.Reset();
  split.AddSink(&sink);
  Error again;
  split.Write(stream.data(), stream.size(), &again);
  split.Finish(&again);
  EXPECT_FALSE(again.Failed()) << Text(again);
  EXPECT_EQ(sink.entries, kThree);
}

TEST(AppleForkCombineTest, DeliversCollectedEntriesAsOneStream) {
  // Without a data fork: AppleDouble; with one: AppleSingle. Offsets run
  // from the end of the descriptors.
  const Entries kDouble = {{9, "finder"}, {2, "resource fork"}};
  // kDouble has no id 1 and comes out as AppleDouble; kThree has one and comes out as AppleSingle.
  // In both, entries follow Begin order.
  for (const Entries &entries : {kDouble, kThree}) {
    AppleForkCombine combine;
    Error e;
    for (const auto &[id, bytes] : entries) {
      combine.Begin(id, &e);
      // Each entry in two writes.
      combine.Write(bytes.data(), 2, &e);
      combine.Write(bytes.data() + 2, static_cast<uint32_t>(bytes.size() - 2),
                    &e);
      combine.End(&e);
    }
    const bool single = entries.size() == 3;
    EXPECT_EQ(ReadAll(&combine, 5, &e),
              Stream(single ? kAppleSingleMagic : kAppleDoubleMagic, entries));
    EXPECT_FALSE(e.Failed()) << Text(e);
    // The end stays the end, also after a late entry.
    combine.Begin(5, &e);
    combine.Write("late", 4, &e);
    combine.End(&e);
    char c;
    EXPECT_EQ(combine.Read(&c, 1, &e), 0);
  }

  // Nothing collected: the bare AppleDouble header.
  AppleForkCombine empty;
  Error e;
  EXPECT_EQ(ReadAll(&empty, 64, &e), Stream(kAppleDoubleMagic, {}));
}

// The spill file goes to the directory named by TEMP.
class AppleForkSpillTest : public testkit::TempDirTest {
 protected:
  AppleForkSpillTest() : TempDirTest("applespill") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // Saves TEMP, or notes that it was unset, so TearDown can restore the process environment
    // exactly.
    const char *old = std::getenv("TEMP");
    had_temp_ = old != nullptr;
    if (old) old_temp_ = old;
    ::setenv("TEMP", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_temp_) {
      ::setenv("TEMP", old_temp_.c_str(), 1);
    } else {
      ::unsetenv("TEMP");
    }
    TempDirTest::TearDown();
  }
  // Counts the directory entries to tell whether the combiner has a spill file open there.
  int FilesInDir() const {
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
      (void)entry;
      ++n;
    }
    return n;
  }

  bool had_temp_ = false;
  std::string old_temp_;
};

TEST_F(AppleForkSpillTest, LargeEntriesSpillAndTheFileGoesWithTheCombiner) {
  std::string big(300000, '\0');
  // Truncating i * 7 to char gives varying bytes, so a misplaced or reordered chunk changes the
  // result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Entry 2 is exactly 102400 bytes, the threshold, and entry 1 at 300000 bytes is above it.
  const Entries entries = {{2, big.substr(0, 102400)}, {1, big}};
  {
    AppleForkCombine combine;
    Error e;
    combine.Begin(2, &e);
    combine.Write(big.data(), 102400, &e);
    combine.End(&e);
    // Exactly the threshold stays in memory.
    EXPECT_EQ(FilesInDir(), 0);
    combine.Begin(1, &e);
    // Four full 65536-byte writes, then 300000 - 262144 = 37856 bytes.
    for (size_t at = 0; at < big.size(); at += 65536) {
      combine.Write(
          big.data() + at,
          static_cast<uint32_t>(std::min<size_t>(65536, big.size() - at)), &e);
    }
    combine.End(&e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(FilesInDir(), 1);
    // 40000-byte reads cross from the header and in-memory entry into the spilled entry mid-piece.
    EXPECT_EQ(ReadAll(&combine, 40000, &e), Stream(kAppleSingleMagic, entries));
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
  // The spill file is gone once the combiner is destroyed at the end of its scope.
  EXPECT_EQ(FilesInDir(), 0);
}

}  // namespace
