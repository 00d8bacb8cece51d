// Character-set conversion of file contents and peer texts. The first byte
// picks a converter and its settings, the second the size of the output
// run; the rest is the text. The text is converted run by run into an
// output buffer of exactly that size on the heap (so a write past the room
// is seen), and whole. A text that converts from UTF-8 without an error
// must come back unchanged from the reverse converter.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/charsetcvt.h"
#include "fuzz/fuzzkit.h"

namespace {

std::unique_ptr<CharSetCvt> Make(uint8_t pick) {
  const int order = pick & 0x10 ? 0 : 1;
  const int bom = pick & 0x20 ? 1 : 0;
  switch (pick % 6) {
    case 0:
      return std::make_unique<CharSetCvtUTF816>(order, bom);
    case 1:
      return std::make_unique<CharSetCvtUTF168>(order, bom);
    case 2:
      return std::make_unique<CharSetCvtUTF8UTF8>(1, (pick >> 4) & 3);
    case 3:
      return std::make_unique<CharSetCvtUTF8UTF8>(-1, (pick >> 4) & 3);
    case 4:
      return std::make_unique<CharSetCvtUTF8to8859_1>();
    default:
      return std::make_unique<CharSetCvt8859_1toUTF8>();
  }
}

void Incremental(CharSetCvt *cvt, const std::string &text, size_t room) {
  std::unique_ptr<char[]> out(new char[room]);
  cvt->StartOfStream();
  const char *in = text.data();
  const char *in_end = in + text.size();
  for (int rounds = 0; in < in_end; ++rounds) {
    const char *in_before = in;
    char *o = out.get();
    cvt->Convert(&in, in_end, &o, out.get() + room);
    if (in < text.data() || in > in_end || o < out.get() ||
        o > out.get() + room) {
      fuzzkit::Fail("charset", "a run moved outside its bounds");
    }
    if (in == in_before && o == out.get()) {
      if (cvt->LastError() == CharSetCvt::kNone && room >= 4) {
        fuzzkit::Fail("charset", "a run neither moved nor complained");
      }
      return;
    }
    if (rounds > static_cast<int>(text.size()) + 4) {
      fuzzkit::Fail("charset", "runs go on past the text");
    }
  }
}

// Whether UTF-16 text, read in either byte order, holds a unit in U+FDD0 to
// U+FDEF.
bool HoldsRefusedUnit(const char *text, int length) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  for (int i = 0; i + 1 < length; i += 2) {
    const unsigned little = p[i] | (p[i + 1] << 8);
    const unsigned big = (p[i] << 8) | p[i + 1];
    if ((little >= 0xFDD0 && little <= 0xFDEF) ||
        (big >= 0xFDD0 && big <= 0xFDEF)) {
      return true;
    }
  }
  return false;
}

void RoundTrip(CharSetCvt *cvt, const std::string &text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return;  // the mark goes
  int n = 0;
  std::unique_ptr<char[]> there(
      cvt->ConvertAlloc(text.data(), static_cast<int>(text.size()), &n));
  if (!there) return;
  std::unique_ptr<CharSetCvt> reverse(cvt->Reverse());
  int m = 0;
  std::unique_ptr<char[]> back(reverse->ConvertAlloc(there.get(), n, &m));
  // UTF-8 takes the noncharacters U+FDD0 to U+FDEF, which UTF-16 refuses
  // to give back: a refusal of text that holds one is expected.
  if (!back && dynamic_cast<CharSetCvtUTF816 *>(cvt) &&
      HoldsRefusedUnit(there.get(), n)) {
    return;
  }
  if (!back || std::string(back.get(), m) != text) {
    fuzzkit::Fail("charset",
                  "text that converted without an error does not "
                  "convert back to itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const uint8_t pick = in.Byte();
  const size_t room = 1 + in.Byte() % 16;
  const std::string text = in.Rest();

  std::unique_ptr<CharSetCvt> cvt = Make(pick);
  Incremental(cvt.get(), text, room);
  int n = 0;
  std::unique_ptr<char[]> whole(
      cvt->ConvertAlloc(text.data(), static_cast<int>(text.size()), &n));
  std::unique_ptr<CharSetCvt> fresh = Make(pick);
  fresh->ConvertSubstituting(text.data(), static_cast<int>(text.size()), &n);
  // From UTF-8 into a form that holds every character.
  if (pick % 6 == 0 && !(pick & 0x20)) RoundTrip(fresh.get(), text);
  return 0;
}
