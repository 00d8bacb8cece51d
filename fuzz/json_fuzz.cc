// JSON texts from configuration and peers: the tokenizer (with a token
// array small enough to run out, then one large enough to go on), the
// string decoder, and the two readers of configured lists.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/jsontokenizer.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"

namespace {

void CheckTokens(const std::string &text, const JsonToken *tokens, int count) {
  // A NUL ends the text for the tokenizer.
  const size_t length = std::strlen(text.c_str());
  for (int i = 0; i < count; ++i) {
    const JsonToken &t = tokens[i];
    if (t.kind < kJsonObject || t.kind > kJsonAtom || t.start < 0 ||
        t.end < t.start || static_cast<size_t>(t.end) > length ||
        t.parent >= i || t.parent < -1 || t.children < 0) {
      fuzzkit::Fail("json", "token " + std::to_string(i) + " is malformed");
    }
    // Containers hold their children; the value after a ":" is the child
    // of the token before it (a key, or in lenient texts a string or atom
    // that stands in an open container) and follows it.
    if (t.parent >= 0 && (tokens[t.parent].kind == kJsonObject ||
                          tokens[t.parent].kind == kJsonArray)) {
      const JsonToken &p = tokens[t.parent];
      if (t.start < p.start || t.end > p.end) {
        fuzzkit::Fail(
            "json", "token " + std::to_string(i) + " lies outside its parent");
      }
    }
    if (t.kind == kJsonString) {
      StrBuf out;
      JsonUnescape(text.data() + t.start,
                   static_cast<uint32_t>(t.end - t.start), &out);
      if (std::memchr(out.Text(), 0, out.Length())) {
        fuzzkit::Fail("json", "a decoded string holds a NUL");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const uint32_t first_room = in.Byte() % 8;
  const std::string text = in.Rest();
  const uint32_t length = static_cast<uint32_t>(text.size());

  // Counting only, then into a small array, then on in a large one.
  JsonTokenizer counter;
  const int counted = counter.Parse(text.data(), length, nullptr, 0);
  // Never a null array, which would ask for counting only.
  std::vector<JsonToken> tokens(first_room + 1);
  JsonTokenizer tokenizer;
  int r = tokenizer.Parse(text.data(), length, tokens.data(), first_room);
  if (r == JsonTokenizer::kNoRoom) {
    const uint32_t room =
        counted > 0 ? static_cast<uint32_t>(counted) + 1 : length + 1;
    tokens.resize(room + 1);
    r = tokenizer.Parse(text.data(), length, tokens.data(), room);
  }
  if (r > 0) CheckTokens(text, tokens.data(), r);

  StrBuf value;
  value.Set(text.data(), length);
  Error e;
  JsonNumberedTextList numbered;
  ReadJsonNumberedTexts(&value, &numbered, &e);
  Error pe;
  CompiledRegexpList patterns;
  ReadJsonPatternList(&value, &patterns, &pe);
  for (int i = 0; i < patterns.Count(); ++i) {
    patterns.At(i)->Match(StrPtr("//depot/a.lck"));
  }
  return 0;
}
