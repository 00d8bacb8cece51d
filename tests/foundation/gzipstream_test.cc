#include "foundation/gzipstream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/msggzip.h"
#include "foundation/tunabletable.h"

namespace {

// Some compressible text followed by bytes that do not compress.
std::string SampleData(size_t size) {
  std::string data;
  uint32_t seed = 12345;
  while (data.size() < size) {
    if ((data.size() / 1000) % 2 == 0) {
      data += "line " + std::to_string(data.size()) + " of the sample\n";
    } else {
      seed = seed * 1103515245 + 12345;
      data += static_cast<char>(seed >> 16);
    }
  }
  data.resize(size);
  return data;
}

// Deflates data through a stream with runs of at most in_step and out_step
// bytes, checking the step results on the way.
std::string Deflate(const std::string &data, size_t in_step, size_t out_step,
                    Error *e) {
  GzipStream s;
  std::string out;
  std::vector<char> room(out_step);
  size_t fed = 0;
  s.SetInput(data.data(), 0);
  for (int guard = 0; guard < 10000000; ++guard) {
    if (s.InputConsumed() && !s.InputFinished()) {
      if (fed == data.size()) {
        s.FinishInput();
      } else {
        const size_t n = std::min(in_step, data.size() - fed);
        s.SetInput(data.data() + fed, n);
        fed += n;
      }
    }
    s.SetOutput(room.data(), room.size());
    const int more = s.Deflate(e);
    out.append(room.data(), s.OutputNext() - room.data());
    if (!more) break;
  }
  return out;
}

// Inflates gzip through a stream with runs of at most in_step and out_step
// bytes. *ended tells whether the end of the deflate data was reached.
std::string Inflate(const std::string &gzip, size_t in_step, size_t out_step,
                    Error *e, bool *ended) {
  GzipStream s;
  std::string out;
  std::vector<char> room(out_step);
  size_t fed = 0;
  *ended = false;
  s.SetInput(gzip.data(), 0);
  for (int guard = 0; guard < 10000000; ++guard) {
    if (s.InputConsumed()) {
      if (fed == gzip.size()) {
        // Whatever zlib still holds comes out before the input counts as
        // ended.
        s.SetOutput(room.data(), room.size());
        const int more = s.Inflate(e);
        out.append(room.data(), s.OutputNext() - room.data());
        // Input that ends while the trailer is awaited ends the stream.
        *ended = more ? s.AwaitingTrailer() : !e->Failed();
        if (!more || !s.OutputFull()) break;
        continue;
      }
      const size_t n = std::min(in_step, gzip.size() - fed);
      s.SetInput(gzip.data() + fed, n);
      fed += n;
    }
    s.SetOutput(room.data(), room.size());
    const int more = s.Inflate(e);
    out.append(room.data(), s.OutputNext() - room.data());
    if (!more) {
      *ended = !e->Failed();
      break;
    }
  }
  return out;
}

std::string Inflated(const std::string &gzip, Error *e) {
  bool ended;
  return Inflate(gzip, 4096, 4096, e, &ended);
}

uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The deflate data of a stream: everything between header and trailer.
std::string DeflateData(const std::string &gzip) {
  return gzip.substr(10, gzip.size() - 18);
}

// A member with every optional header field: an extra field of extra_len
// bytes, a name, a comment and a header CRC.
std::string MemberWithAllFields(const std::string &plain, uint16_t extra_len) {
  Error e;
  const std::string ours = Deflate(plain, 4096, 4096, &e);
  std::string member("\x1f\x8b\x08\x1e", 4);  // flags 2 | 4 | 8 | 16
  member += std::string("\x01\x02\x03\x04\x00\x07", 6);
  member += static_cast<char>(extra_len & 0xFF);
  member += static_cast<char>(extra_len >> 8);
  for (uint16_t i = 0; i < extra_len; ++i) member += static_cast<char>(i | 1);
  member += std::string("name.txt\0", 9);
  member += std::string("a comment\0", 10);
  member += std::string("\xAB\xCD", 2);
  member += ours.substr(10);
  return member;
}

TEST(GzipStreamTest, WritesTheFixedHeaderAndTrailer) {
  Error e;
  const std::string empty = Deflate("", 4096, 4096, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(empty.substr(0, 10),
            std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  ASSERT_EQ(empty.size(), 20u);  // header, the empty final block, trailer
  EXPECT_EQ(Le32(empty, 12), 0u);
  EXPECT_EQ(Le32(empty, 16), 0u);

  const std::string data = SampleData(70000);
  const std::string gzip = Deflate(data, 4096, 4096, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_LT(gzip.size(), data.size());
  EXPECT_EQ(Le32(gzip, gzip.size() - 8),
            crc32(0, reinterpret_cast<const Bytef *>(data.data()),
                  static_cast<uInt>(data.size())));
  EXPECT_EQ(Le32(gzip, gzip.size() - 4), data.size());

  // zlib's own raw inflater agrees on the deflate data.
  std::string raw = DeflateData(gzip);
  std::vector<char> back(data.size());
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef *>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef *>(back.data());
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_EQ(std::string(back.data(), back.size()), data);
}

TEST(GzipStreamTest, AnyRunSizesGiveTheSameStream) {
  const std::string data = SampleData(20000);
  Error e;
  const std::string reference = Deflate(data, 4096, 4096, &e);
  struct Case {
    size_t in_step;
    size_t out_step;
  };
  const Case kCases[] = {{1, 4096}, {4096, 1}, {3, 7}, {65536, 65536}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.in_step << "/" << c.out_step);
    Error step_error;
    EXPECT_EQ(Deflate(data, c.in_step, c.out_step, &step_error), reference);
    EXPECT_FALSE(step_error.Failed());
    bool ended;
    EXPECT_EQ(Inflate(reference, c.in_step, c.out_step, &step_error, &ended),
              data);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(step_error.Failed());
  }
}

TEST(GzipStreamTest, CompressionLevelTunable) {
  TunableSnapshot saved;
  const std::string data = SampleData(50000);
  Error e;
  TunableTable::SetFromText("zlib.compression.level=0");
  const std::string stored = Deflate(data, 4096, 4096, &e);
  TunableTable::SetFromText("zlib.compression.level=9");
  const std::string best = Deflate(data, 4096, 4096, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_GT(stored.size(), data.size());  // level 0 stores
  EXPECT_LT(best.size(), stored.size());
  EXPECT_EQ(Inflated(stored, &e), data);
  EXPECT_EQ(Inflated(best, &e), data);
}

TEST(GzipStreamTest, ReadsEveryOptionalHeaderField) {
  const std::string data = SampleData(5000);
  // An extra field of 0x80 bytes or more is skipped by its unsigned length.
  for (uint16_t extra_len : {0, 5, 0x80, 0xFF, 0x1234}) {
    SCOPED_TRACE(extra_len);
    const std::string member = MemberWithAllFields(data, extra_len);
    for (size_t step : {size_t{1}, size_t{2}, size_t{4096}}) {
      Error e;
      bool ended;
      EXPECT_EQ(Inflate(member, step, 4096, &e, &ended), data);
      EXPECT_TRUE(ended);
      EXPECT_FALSE(e.Failed());
    }
  }
}

// Damaged streams: each gives its exact error and never reads outside the
// input (the sanitizer build checks the rest).
TEST(GzipStreamTest, DamagedStreams) {
  const std::string data = SampleData(30000);
  Error ok;
  const std::string good = Deflate(data, 4096, 4096, &ok);
  const std::string full = MemberWithAllFields(data, 300);

  std::string bad_block = good;
  bad_block[10] = static_cast<char>(bad_block[10] | 0x06);  // block type 3
  std::string bad_method = good;
  bad_method[2] = 7;
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x5A;

  struct Case {
    const char *name;
    std::string gzip;
    const MessageId *error;  // null: no error, the stream is not ended
  };
  const Case kCases[] = {
      {"plain text", "just some plain text, not gzip at all\n",
       &MsgGzip::kBadMagic},
      {"deflate method", bad_method, &MsgGzip::kBadMagic},
      {"reserved block type", bad_block, &MsgGzip::kInflateFailed},
      {"empty", "", nullptr},
      {"cut in the header", good.substr(0, 6), nullptr},
      {"cut in the extra field", full.substr(0, 200), nullptr},
      {"cut in the name", full.substr(0, 10 + 2 + 300 + 4), nullptr},
      {"cut in the deflate data", good.substr(0, good.size() / 2), nullptr},
      {"oversized extra length", full.substr(0, 10) + "\xff\xff" + "abc",
       nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Error e;
    bool ended;
    const std::string out = Inflate(c.gzip, 4096, 4096, &e, &ended);
    EXPECT_FALSE(ended);
    if (c.error) {
      EXPECT_TRUE(e.FirstMessageIs(*c.error));
      EXPECT_EQ(e.Severity(), kSeverityFatal);
    } else {
      EXPECT_FALSE(e.Failed());
    }
    EXPECT_LE(out.size(), data.size());
  }

  // A flipped byte inside the data either fails or yields other bytes; the
  // stream never runs past its input.
  Error e;
  bool ended;
  const std::string out = Inflate(flipped, 4096, 4096, &e, &ended);
  EXPECT_TRUE(e.Failed() || out != data);

  // After a failure the stream stays failed without adding more.
  GzipStream s;
  const std::string text = "not gzip at all";
  s.SetInput(text.data(), text.size());
  char room[64];
  s.SetOutput(room, sizeof(room));
  Error once;
  EXPECT_EQ(s.Inflate(&once), 0);
  EXPECT_EQ(s.Inflate(&once), 0);
  EXPECT_EQ(s.Deflate(&once), 0);
  EXPECT_EQ(once.MessageCount(), 1);
}

TEST(GzipStreamTest, TrailerIsNotNeededToReadTheData) {
  const std::string data = SampleData(10000);
  Error e;
  const std::string good = Deflate(data, 4096, 4096, &e);
  for (size_t cut : {size_t{0}, size_t{3}, size_t{8}}) {
    SCOPED_TRACE(cut);
    Error read_error;
    bool ended;
    EXPECT_EQ(Inflate(good.substr(0, good.size() - cut), 4096, 4096,
                      &read_error, &ended),
              data);
    EXPECT_TRUE(ended);
  }
}

// A stored block holding text, with the trailer of trailer_text: gzip whose
// deflate data any byte change leaves readable.
std::string StoredMember(const std::string &text,
                         const std::string &trailer_text) {
  std::string member("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  const uint16_t n = static_cast<uint16_t>(text.size());
  member += '\x01';
  for (uint16_t v : {n, static_cast<uint16_t>(~n)}) {
    member += static_cast<char>(v & 0xFF);
    member += static_cast<char>(v >> 8);
  }
  member += text;
  const uint32_t crc =
      crc32(0, reinterpret_cast<const Bytef *>(trailer_text.data()),
            static_cast<uInt>(trailer_text.size()));
  for (uint32_t v : {crc, static_cast<uint32_t>(trailer_text.size())}) {
    for (int i = 0; i < 4; ++i) member += static_cast<char>(v >> (8 * i));
  }
  return member;
}

// A complete trailer must match what was inflated; the bytes come out first,
// the error follows at the end of the stream, in every run size.
TEST(GzipStreamTest, TrailerIsChecked) {
  const std::string data = SampleData(30000);
  Error ok;
  const std::string good = Deflate(data, 4096, 4096, &ok);
  std::string bad_crc = good;
  bad_crc[good.size() - 8] ^= 0x01;
  std::string bad_length = good;
  bad_length[good.size() - 1] ^= 0x40;

  struct Case {
    const char *name;
    std::string gzip;
    std::string out;
    bool mismatch;
  };
  const Case kCases[] = {
      {"good", good, data, false},
      {"changed CRC", bad_crc, data, true},
      {"changed length", bad_length, data, true},
      {"changed byte of the data", StoredMember("hallo", "hello"), "hallo",
       true},
      {"stored block", StoredMember("hello", "hello"), "hello", false},
      {"trailer of a longer text", StoredMember("hello", "hello!"), "hello",
       true},
  };
  for (const Case &c : kCases) {
    for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << step);
      Error e;
      bool ended;
      EXPECT_EQ(Inflate(c.gzip, step, step, &e, &ended), c.out);
      EXPECT_EQ(ended, !c.mismatch);
      if (c.mismatch) {
        EXPECT_TRUE(e.FirstMessageIs(MsgGzip::kTrailerMismatch));
        EXPECT_EQ(e.Severity(), kSeverityError);
      } else {
        EXPECT_FALSE(e.Failed());
      }
    }
  }

  // The message names the data when the caller gave a name.
  GzipStream s;
  s.SetName(StrPtr("depot/a.txt,d/1.2.gz"));
  const std::string bad = StoredMember("hallo", "hello");
  s.SetInput(bad.data(), bad.size());
  char room[64];
  s.SetOutput(room, sizeof(room));
  Error e;
  EXPECT_EQ(s.Inflate(&e), 0);
  StrBuf text;
  e.Format(&text, 0);
  EXPECT_STREQ(text.Text(),
               "Compressed data of depot/a.txt,d/1.2.gz do not match their "
               "CRC-32 and length.");
}

TEST(GzipStreamTest, MessagesCarryTheirCodes) {
  struct Case {
    const MessageId *id;
    int number;
    const char *text;
  };
  const Case kCases[] = {
      {&MsgGzip::kDeflateFailed, 16, "Deflate failed!"},
      {&MsgGzip::kDeflateEndFailed, 17, "DeflateEnd failed!"},
      {&MsgGzip::kDeflateInitFailed, 18, "DeflateInit failed!"},
      {&MsgGzip::kInflateFailed, 19, "Inflate failed!"},
      {&MsgGzip::kInflateInitFailed, 20, "InflateInit failed!"},
      {&MsgGzip::kBadMagic, 21, "Gzip magic header wrong!"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.id->Severity(), kSeverityFatal);
    EXPECT_EQ(c.id->Generic(), 33);
    EXPECT_EQ(c.id->Subsystem(), 1);
    EXPECT_EQ(c.id->Number(), c.number);
    EXPECT_STREQ(c.id->fmt, c.text);
  }
  EXPECT_EQ(MsgGzip::kUnexpectedEof.code, 0x30000000u);
  EXPECT_STREQ(MsgGzip::kUnexpectedEof.fmt, "Unexpected end of file");
  EXPECT_EQ(MsgGzip::kTrailerMismatch.Severity(), kSeverityError);
  EXPECT_EQ(MsgGzip::kTrailerMismatch.Number(), 24);
}

}  // namespace
