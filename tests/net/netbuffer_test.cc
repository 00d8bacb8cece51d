/*
 * Checks NetBuffer over an in-memory transport. Small sends are held until Flush. Large sends skip
 * an empty buffer, or, over a gathering transport, leave from the caller's memory behind the
 * buffered head. It also covers borrowed RPC values, receive-buffer autotuning, raw deflate in
 * both directions, and input left when the partner goes. MemoryTransport records where each send
 * pass starts and feeds receives from a string. Deflate and Inflate build and check the streams
 * with zlib. Each NetBuffer is handed a newly allocated transport, and the test keeps the pointer
 * to inspect it while the buffer lives.
 */
#include "net/netbuffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/tunabletable.h"
#include "net/rpctransport.h"
#include "tests/net/netkit.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;

// An inner transport over memory: every pass takes all it is offered to
// send (recording where the bytes came from; at most pass_limit bytes when
// set, a gathered head first) and fills the receive range from its source
// as far as both go.
class MemoryTransport : public NetTransport {
 public:
  std::string sent;
  std::string source;
  // Offset of the next source byte to hand out; receives continue from here.
  size_t source_at = 0;
  std::vector<const char *> send_from;  // first byte of every pass's send
  bool alive = true;
  bool gathers = false;
  // 0 means no limit per pass.
  size_t pass_limit = 0;

  // Tests clear alive to act as a partner that has gone.
  bool IsAlive() override { return alive; }
  void SetupSocket() override {}
  void MoreSetupSocket() override {}
  int PeekHandshake(Error *) override { return kNotTls; }
  void SetMaxWait(int) override {}
  void DoHandshake(Error *) override {}
  bool IsSocket() override { return false; }
  const StrPtr &GetAddress(int) override { return empty_; }
  const StrPtr &GetPeerAddress(int) override { return empty_; }
  int GetPort() override { return 0; }
  bool IsIPv6() override { return false; }
  bool IsAccepted() override { return false; }
  void Send(const char *, int, Error *) override {}
  int Receive(char *, int, Error *) override { return 0; }
  void Close() override {}
  void SetKeepAlive(KeepAlive *) override {}
  int GetSendSpace() override { return 0; }
  int GetRecvBufSize() override { return 0; }
  void Shutdown() override {}
  void GetEncryptionState(StrBuf *) override {}
  void GetPeerFingerprint(StrBuf *) override {}
  NetSslCredentials *GetCredentials() override { return nullptr; }
  bool GathersSends() override { return gathers; }
  // One pass. If the send range is non-empty, the gathered head goes first and the send range
  // takes what remains of the budget. Receiving is independent of sending, and the return value
  // says whether anything moved either way. With pass_limit 4 and the same 10-byte head, three
  // passes take 4, 4 and 2 head bytes, and the third also takes 2 bytes of the send range.
  bool SendOrReceive(NetIoPtrs *io, Error *, Error *) override {
    bool moved = false;
    if (io->send_ptr != io->send_end) {
      send_from.push_back(io->send_ptr);
      size_t budget = pass_limit ? pass_limit : SIZE_MAX;
      size_t head = std::min<size_t>(budget, io->head_end - io->head_ptr);
      if (head) {
        sent.append(io->head_ptr, head);
        io->head_ptr += head;
        budget -= head;
      }
      size_t n = std::min<size_t>(budget, io->send_end - io->send_ptr);
      sent.append(io->send_ptr, n);
      io->send_ptr += n;
      moved = true;
    }
    // Fills as much of the receive range as the source has left.
    size_t room = io->recv_end - io->recv_ptr;
    size_t left = source.size() - source_at;
    size_t n = room < left ? room : left;
    if (n) {
      memcpy(io->recv_ptr, source.data() + source_at, n);
      source_at += n;
      io->recv_ptr += n;
      moved = true;
    }
    return moved;
  }
  // Read-ahead lets NetBuffer take more than a caller asked for; the closed-partner test relies on
  // bytes left buffered.
  bool AllowsReadAhead() override { return true; }
  bool GetTcpInfo(StrBuf *) override { return false; }
  int GetFd() override { return -1; }
  int Peek(int, char *, int) override { return -1; }

 private:
  StrBuf empty_;
};

// Raw deflate of bytes, ended with a full flush (or finished).
std::string Deflate(const std::string &bytes, int flush) {
  z_stream z{};
  deflateInit2(&z, -1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(bytes.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush);
  // Keeps only the bytes deflate wrote.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::string Inflate(const std::string &bytes) {
  z_stream z{};
  inflateInit2(&z, -15);
  // Room for twenty times the input plus 1024 bytes, which the compressible 100000-byte text of
  // the compression test must fit into.
  std::string out(bytes.size() * 20 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_SYNC_FLUSH);
  // On any error the result is empty, so a failed inflate can never equal the expected text.
  out.resize(r == Z_OK || r == Z_STREAM_END ? out.size() - z.avail_out : 0);
  inflateEnd(&z);
  return out;
}

class NetBufferTest : public testing::Test {
 protected:
  // inner_ is declared before buffer_, so it is already set when buffer_ is built from it.
  NetBufferTest() : inner_(new MemoryTransport), buffer_(inner_) {}
  TunableSnapshot tunables_;
  MemoryTransport *inner_;  // owned by buffer_
  NetBuffer buffer_;
};

TEST_F(NetBufferTest, SmallSendsWaitForTheFlush) {
  Error e;
  buffer_.Send("abc", 3, &e);
  // Three bytes stay in the buffer; nothing reaches the transport until Flush.
  EXPECT_EQ("", inner_->sent);
  buffer_.Flush(&e, &e);
  EXPECT_EQ("abc", inner_->sent);
  EXPECT_FALSE(e.Failed());
}

TEST_F(NetBufferTest, LargeSendsBypassAnEmptyBufferOnly) {
  std::string big = netkit::Sequence(100000, 7);
  Error e;
  buffer_.Send(big.data(), static_cast<int>(big.size()), &e);
  // With nothing buffered, the whole 100000 bytes go in one pass straight from the caller's
  // memory.
  ASSERT_EQ(1u, inner_->send_from.size());
  EXPECT_EQ(big.data(), inner_->send_from[0]);

  inner_->sent.clear();
  inner_->send_from.clear();
  buffer_.Send("0123456789", 10, &e);
  // Now 10 bytes are buffered first, so sending from the caller's memory would put the large write
  // ahead of them.
  buffer_.Send(big.data(), static_cast<int>(big.size()), &e);
  buffer_.Flush(&e, &e);
  EXPECT_EQ("0123456789" + big, inner_->sent);
  // The buffered bytes lead, so the first pass goes out of the buffer.
  ASSERT_FALSE(inner_->send_from.empty());
  const char *first = inner_->send_from[0];
  EXPECT_FALSE(first >= big.data() && first < big.data() + big.size());
}

// Over a transport that gathers sends, a large write leaves from the
// caller's memory behind the buffered bytes, however the passes split it.
TEST_F(NetBufferTest, AGatheringInnerSendsALargeWriteBehindTheBuffered) {
  std::string big = netkit::Sequence(100000, 7);
  // Unlimited, tiny and splitting pass limits. In each, the 10 buffered bytes travel as the
  // gathered head, while every pass's send range starts inside big.
  for (size_t pass_limit : {size_t{0}, size_t{4}, size_t{30000}}) {
    SCOPED_TRACE(pass_limit);
    auto *inner = new MemoryTransport;
    inner->gathers = true;
    inner->pass_limit = pass_limit;
    NetBuffer buffer(inner);
    Error e;
    buffer.Send("0123456789", 10, &e);
    buffer.Send(big.data(), static_cast<int>(big.size()), &e);
    buffer.Send("tail", 4, &e);
    // A last stretch shorter than the send limit may wait in the buffer.
    std::string whole = "0123456789" + big;
    // Before Flush, all but fewer than 4096 bytes of the head and big have gone out in order, and
    // "tail" is still held.
    EXPECT_GT(inner->sent.size(), whole.size() - 4096);
    EXPECT_EQ(whole.substr(0, inner->sent.size()), inner->sent);
    ASSERT_FALSE(inner->send_from.empty());
    for (const char *from : inner->send_from) {
      EXPECT_TRUE(from >= big.data() && from < big.data() + big.size());
    }
    buffer.Flush(&e, &e);
    EXPECT_EQ(whole + "tail", inner->sent);
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
}

// A borrowed value reaches the wire as a copied one would. Where the inner
// transport neither gathers nor compresses, the frame is made whole and
// sent as one range.
TEST_F(NetBufferTest, ABorrowedValueIsSentAsACopiedOne) {
  std::string big = netkit::Sequence(70000, 5);
  RpcSendBuffer copied;
  copied.AddVar("a", StrPtr("1"));
  copied.AddVar("data", StrPtr(big.data(), static_cast<uint32_t>(big.size())));
  copied.AddVar("func", StrPtr("x"));
  std::string body(copied.Bytes().Text(), copied.Bytes().Length());
  uint32_t n = static_cast<uint32_t>(body.size());
  // Frame header: a check byte that is the XOR of the four length bytes, then the body length,
  // least significant byte first. For example, a length of 70020 (0x00011184) gives 84 11 01 00,
  // with check byte 94 in hex.
  std::string frame(5, '\0');
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(n >> (8 * i));
  frame[0] = static_cast<char>(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
  frame += body;
  // The same expected frame must hold whether or not the transport gathers.
  for (bool gathers : {false, true}) {
    SCOPED_TRACE(gathers ? "gathering" : "not gathering");
    auto *inner = new MemoryTransport;
    inner->gathers = gathers;
    RpcTransport transport(inner);
    RpcSendBuffer borrowed;
    borrowed.AddVar("a", StrPtr("1"));
    borrowed.AddBorrowedVar(
        StrPtr("data"), StrPtr(big.data(), static_cast<uint32_t>(big.size())));
    borrowed.AddVar("func", StrPtr("x"));
    // Borrowing changes only where the value lives, not the message length.
    EXPECT_EQ(body.size(), borrowed.Length());
    Error re;
    Error se;
    transport.SendMessage(&borrowed, &re, &se);
    transport.Flush(&re, &se);
    ASSERT_FALSE(se.Failed()) << Text(se);
    EXPECT_EQ(frame, inner->sent);
    // HasBorrowed must equal gathers: without gathering the value is copied in to make the frame
    // whole, and with gathering it stays borrowed.
    EXPECT_EQ(!gathers, !borrowed.HasBorrowed());
  }
}

TEST_F(NetBufferTest, AutotuneGrowsAFullReceiveBufferByStepsToTheCap) {
  // Autotune on, no low mark, a 1 MiB starting size and a 3 MiB cap.
  TunableTable::SetFromText(StrPtr(
      "net.autotune=1,net.rcvbuflowmark=0,net.rcvbufsize=1048576,"
      "net.rcvbufmaxsize=3145728"));
  auto *inner = new MemoryTransport;
  // 6 MiB of source, more than the cap, keeps the receive buffer full after every pass.
  inner->source = netkit::Sequence(6 << 20, 3);
  NetBuffer grown(inner);
  std::string chunk(8192, 'x');
  std::vector<int64_t> sizes;
  Error e;
  // Each Send gives the transport a pass that also fills the receive buffer. A full buffer grows
  // by one 1 MiB step at a time, so the sizes read 1, 2, 3, 3 and 3 MiB.
  for (int i = 0; i < 5; ++i) {
    grown.Send(chunk.data(), static_cast<int>(chunk.size()), &e);
    sizes.push_back(grown.ReceiveBufferSize());
  }
  EXPECT_EQ((std::vector<int64_t>{1 << 20, 2 << 20, 3 << 20, 3 << 20,
                                  3 << 20}),
            sizes);
  std::string back(3 << 20, '\0');
  // Growing keeps the received bytes: the first 3 MiB come back whole and in order.
  ASSERT_EQ(3 << 20, grown.Receive(back.data(), 3 << 20, &e));
  EXPECT_EQ(inner->source.substr(0, 3 << 20), back);
}

TEST_F(NetBufferTest, CompressedSendsInflateToWhatWasSent) {
  Error e;
  buffer_.StartSendCompression(&e);
  // The run of 50000 'q' bytes makes the compressed form shorter than the text.
  std::string text = netkit::Sequence(50000, 1) + std::string(50000, 'q');
  buffer_.Send(text.data(), static_cast<int>(text.size()), &e);
  buffer_.Flush(&e, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  EXPECT_LT(inner_->sent.size(), text.size());
  // The whole wire stream must inflate, as raw deflate, back to the text.
  EXPECT_EQ(text, Inflate(inner_->sent));
}

TEST_F(NetBufferTest, CompressedReceiveRefusesBadStreams) {
  std::string text = netkit::Sequence(4000, 5);
  std::string corrupt = Deflate(text, Z_FULL_FLUSH);
  corrupt[0] = static_cast<char>(0xFF);  // a reserved block type
  // A 4000-byte request is met by either a flushed or a finished stream. Asking 4001 from a
  // finished stream of 4000, or reading the corrupt stream, gives 0 and the inflate error.
  struct Case {
    const char *what;
    std::string source;
    int want;
    int got;
  } cases[] = {
      {"whole", Deflate(text, Z_FULL_FLUSH), 4000, 4000},
      {"ends at the stream end", Deflate(text, Z_FINISH), 4000, 4000},
      {"ends early", Deflate(text, Z_FINISH), 4001, 0},
      {"corrupt", corrupt, 4000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto *inner = new MemoryTransport;
    inner->source = c.source;
    NetBuffer in(inner);
    Error e;
    in.StartReceiveCompression(&e);
    std::string out(c.want, '\0');
    EXPECT_EQ(c.got, in.Receive(out.data(), c.want, &e));
    if (c.got) {
      EXPECT_EQ(text, out.substr(0, 4000));
    } else {
      EXPECT_EQ("Inflate failed!", Text(e));
      // Nothing is left that the next receive would fail on again.
      EXPECT_FALSE(in.HasBufferedInput());
    }
  }
}

TEST_F(NetBufferTest, AClosedPartnerLeavesNoUnreadInput) {
  // Read-ahead pulls all six bytes in, so after a 2-byte receive four stay buffered.
  inner_->source = "abcdef";
  Error e;
  char two[2];
  ASSERT_EQ(2, buffer_.Receive(two, 2, &e));
  EXPECT_TRUE(buffer_.HasBufferedInput());
  // Once the transport reports it is gone, IsAlive is false and the unread bytes are dropped.
  inner_->alive = false;
  EXPECT_FALSE(buffer_.IsAlive());
  EXPECT_FALSE(buffer_.HasBufferedInput());
}

}  // namespace
