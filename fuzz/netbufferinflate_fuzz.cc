// A compressed stretch of a peer's stream: raw deflate that a network buffer
// inflates while the caller reads it in pieces. The first byte picks how
// many bytes the in-memory transport hands over per pass (0: all that fit),
// the second how many piece sizes follow (1 to 8); the rest is the stream.
// Every read gives all it was asked for or nothing, and what the reads gave
// until the first failure is what zlib alone inflates from the stream.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "fuzz/fuzzkit.h"
#include "fuzz/memtransport.h"
#include "net/netbuffer.h"

namespace {

constexpr const char *kTarget = "netbufferinflate";
// A few KiB of input can inflate a thousandfold; this much is compared (in
// one-byte pieces at worst, so it bounds the time an input takes).
constexpr size_t kMaxOut = 1 << 16;

// What zlib alone makes of the stream, up to kMaxOut bytes.
std::string Reference(const std::string &stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) fuzzkit::Fail(kTarget, "no inflater");
  std::string out(kMaxOut, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// Small buffers: the stream then refills the receive buffer as a long one
// does, and an input costs no megabyte allocations.
void SmallBuffers() {
  static const bool set = [] {
    TunableTable::SetFromText(StrPtr("net.bufsize=4096,net.rcvbufsize=4096"));
    return true;
  }();
  (void)set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  fuzzkit::Running running;
  SmallBuffers();
  fuzzkit::Input input(data, size);
  const size_t chunk = input.Byte();
  std::vector<int> pieces(1 + input.Byte() % 8);
  for (int &piece : pieces) {
    const int b = input.Byte();
    piece = 1 + b * b / 8;  // 1 to 8129, small ones most often
  }
  const std::string stream = input.Rest();
  const std::string expected = Reference(stream);

  NetBuffer buffer(new fuzzkit::MemoryTransport(stream.data(), stream.size(),
                                                chunk));
  Error e;
  buffer.StartReceiveCompression(&e);
  if (e.Failed() || !buffer.ReceiveCompressed()) {
    fuzzkit::Fail(kTarget, "compression did not start");
  }
  std::string got;
  std::vector<char> into;
  for (size_t i = 0; got.size() < kMaxOut; ++i) {
    const int want = pieces[i % pieces.size()];
    into.assign(static_cast<size_t>(want), '\0');
    Error re;
    const int n = buffer.Receive(into.data(), want, &re);
    if (n == 0) break;
    if (n != want) fuzzkit::Fail(kTarget, "a read gave part of its piece");
    if (re.Failed()) fuzzkit::Fail(kTarget, "a read gave bytes and an error");
    got.append(into.data(), static_cast<size_t>(n));
  }
  const size_t n = got.size() < expected.size() ? got.size() : expected.size();
  if (got.compare(0, n, expected, 0, n) != 0) {
    fuzzkit::Fail(kTarget, "the inflated bytes differ from zlib's");
  }
  if (got.size() > expected.size() && expected.size() < kMaxOut) {
    fuzzkit::Fail(kTarget, "more bytes than the stream holds");
  }
  // Whole pieces only: at most one piece short of what the stream holds.
  if (expected.size() < kMaxOut &&
      expected.size() - got.size() >= 8130) {
    fuzzkit::Fail(kTarget, "a read failed with its bytes in the stream");
  }
  return 0;
}
