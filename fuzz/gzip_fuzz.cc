// Gzip streams from archives and peers: the input is inflated in pieces
// into small output runs, and deflated and inflated back, which must give
// it again. One byte of the deflated stream is then changed: the stream must
// fail, or read back to the same bytes; a stream whose trailer was read
// never gives other bytes without an error.
#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/gzipstream.h"
#include "foundation/msggzip.h"
#include "fuzz/fuzzkit.h"

namespace {

enum class Ended { kFailed, kTrailerRead, kNoTrailer };

// Runs a stream over input fed piece bytes at a time into room-byte output
// runs. Returns the output; *e tells whether it failed, *ended how it ended.
// A step that moves nothing more than a few times in a row is a stuck
// stream.
std::string Run(bool inflate, const std::string &input, size_t piece,
                size_t room, Error *e, Ended *ended) {
  GzipStream z;
  std::string out;
  std::string buf(room, '\0');
  size_t fed = 0;
  bool finished = false;
  int still = 0;
  *ended = Ended::kFailed;
  for (;;) {
    // A new stream has no input run, which reads as a finished one.
    if (!finished && z.InputConsumed()) {
      if (fed < input.size() || (fed == 0 && inflate)) {
        const size_t n = std::min(piece, input.size() - fed);
        z.SetInput(input.data() + fed, n);
        fed += n;
      } else if (!inflate) {
        z.FinishInput();  // the deflater then ends the stream
        finished = true;
      }
    }
    const char *in_before = z.InputNext();
    const bool finished_before = z.InputFinished();
    z.SetOutput(buf.data(), buf.size());
    const int r = inflate ? z.Inflate(e) : z.Deflate(e);
    const size_t made = static_cast<size_t>(z.OutputNext() - buf.data());
    out.append(buf.data(), made);
    if (r == 0 || e->Failed()) {
      if (!e->Failed()) *ended = Ended::kTrailerRead;
      return out;
    }
    // An inflater that wants more input than there is: a stream without
    // (all of) its trailer is complete; any other is truncated, which its
    // caller reports.
    if (inflate && fed == input.size() && z.InputConsumed() && made < room) {
      if (z.AwaitingTrailer()) {
        *ended = Ended::kNoTrailer;
      } else {
        e->AddMessage(MsgGzip::kUnexpectedEof);
      }
      return out;
    }
    const bool moved = made > 0 || z.InputNext() != in_before ||
                       z.InputFinished() != finished_before;
    still = moved ? 0 : still + 1;
    if (still > 4) {
      fuzzkit::Fail("gzip", std::string(inflate ? "inflate" : "deflate") +
                                " asks to be called again but moves nothing");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const size_t piece = 1 + in.Byte() % 64 * 37;
  const size_t room = 1 + in.Byte() % 64 * 29;
  // Where the deflated stream gets its changed byte (a fraction of its
  // length), and the bits changed; 0 changes nothing.
  const size_t where = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
  const uint8_t flip = in.Byte();
  const std::string bytes = in.Rest();

  Error e;
  Ended ended;
  Run(true, bytes, piece, room, &e, &ended);

  Error de;
  const std::string packed = Run(false, bytes, piece, room, &de, &ended);
  if (de.Failed()) fuzzkit::Fail("gzip", "deflate failed");
  Error ie;
  const std::string back = Run(true, packed, room, piece, &ie, &ended);
  if (ie.Failed() || back != bytes || ended != Ended::kTrailerRead) {
    fuzzkit::Fail("gzip", "a deflated text does not inflate to itself");
  }

  if (flip == 0) return 0;
  std::string changed = packed;
  changed[where * packed.size() / 65536] ^= static_cast<char>(flip);
  Error ce;
  const std::string read = Run(true, changed, piece, room, &ce, &ended);
  if (ended == Ended::kTrailerRead && read != bytes) {
    fuzzkit::Fail("gzip", "a changed stream reads as other bytes, no error");
  }
  return 0;
}
