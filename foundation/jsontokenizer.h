// Configurables whose value is a small JSON array: the tokenizer that splits
// such a value into tokens without building a document, the unescaper of
// string contents, and the readers of number-and-text lists (as for the S3
// retry lists) and of pattern lists (as for "lbr.scan.ignore_pattern").
//
// Values come from outside, so the token array is fixed (50 or 20 tokens),
// the tokenizer never recurses, and every failure is a message in the
// caller's Error. Number atoms are decoded by nlohmann-json; its parse
// errors are caught here and become "JSON error: parse failed, bad syntax.".
//
// Ownership: tokens and numbered texts point into the caller's value, which
// must outlive them. The lists own their items.
// Thread rules: not locked; each object belongs to one thread at a time.
#ifndef QF_FOUNDATION_JSONTOKENIZER_H_
#define QF_FOUNDATION_JSONTOKENIZER_H_

#include <cstdint>

#include "foundation/compiledregexp.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/vararray.h"

enum JsonKind : int32_t {
  kJsonUndefined = 0,
  kJsonObject = 1,
  kJsonArray = 2,
  kJsonString = 3,
  kJsonAtom = 4,  // a number, true, false or null
};

// "undefined", "object", "array", "string", "atom"; "unknown" otherwise.
const char *JsonKindName(int32_t kind);

// One token. Offsets are into the tokenized text, -1 until set; a string's
// exclude its quotes, and end is one past the last character.
struct JsonToken {
  int32_t kind = kJsonUndefined;
  int32_t start = -1;
  int32_t end = -1;
  int32_t children = 0;  // direct children
  int32_t parent = -1;   // index of the parent token; -1 for none
};

class JsonTokenizer {
 public:
  // Results of Parse besides a token count.
  enum Result : int {
    kNoRoom = -1,      // the token array is too small
    kBadSyntax = -2,   // a character that cannot stand here
    kIncomplete = -3,  // the text ends inside a token or a container
  };

  // Tokenizes text[0, length) (a NUL ends it early) into tokens[0,
  // capacity), or only counts tokens when tokens is null (structure is then
  // not checked). Returns the number of tokens or a Result. After kNoRoom a
  // second call with a larger array (holding the tokens made so far) goes on
  // where the first stopped. A text of 2^31 bytes or more is kBadSyntax (the
  // offsets are 32-bit).
  int Parse(const char *text, uint32_t length, JsonToken *tokens,
            uint32_t capacity);

 private:
  JsonToken *NewToken(JsonToken *tokens, uint32_t capacity);
  int ParseString(const char *text, uint32_t length, JsonToken *tokens,
                  uint32_t capacity);
  int ParseAtom(const char *text, uint32_t length, JsonToken *tokens,
                uint32_t capacity);

  uint32_t offset_ = 0;
  uint32_t next_ = 0;       // the next free token
  int32_t enclosing_ = -1;  // the token new ones become children of
};

// Appends to *out the decoded contents of a JSON string (without its
// quotes), NUL-terminated, and returns *out. Characters below 32 are
// dropped; "\uXXXX" (either case) becomes UTF-8, a high and low surrogate
// escape in a row becoming one 4-byte character and any other surrogate
// encoded by itself; "\u0000" gives nothing, so the result holds no NUL. A
// "\u" with fewer than four hexadecimal digits is dropped and the scan goes
// on at the first non-hex character; a backslash before any character
// without a meaning is dropped with that character.
StrBuf &JsonUnescape(const char *text, uint32_t length, StrBuf *out);

// A number and a text that points into the configurable's value.
struct JsonNumberedText {
  int32_t number;
  StrPtr text;
};

// An ordered list of numbered texts; owns the items, not their texts.
class JsonNumberedTextList {
 public:
  JsonNumberedTextList() = default;
  JsonNumberedTextList(const JsonNumberedTextList &) = delete;
  JsonNumberedTextList &operator=(const JsonNumberedTextList &) = delete;
  ~JsonNumberedTextList();

  void Add(int32_t number, const StrPtr &text);
  int Count() const { return items_.Count(); }
  // Null outside 0 to Count()-1.
  const JsonNumberedText *At(int i) const {
    return static_cast<const JsonNumberedText *>(items_.Get(i));
  }

 private:
  VarArray items_;
};

// An ordered list of compiled expressions; owns them.
class CompiledRegexpList {
 public:
  CompiledRegexpList() = default;
  CompiledRegexpList(const CompiledRegexpList &) = delete;
  CompiledRegexpList &operator=(const CompiledRegexpList &) = delete;
  ~CompiledRegexpList();

  // Takes ownership of regexp.
  void Add(CompiledRegexp *regexp) { items_.Put(regexp); }
  int Count() const { return items_.Count(); }
  // Null outside 0 to Count()-1.
  CompiledRegexp *At(int i) const {
    return static_cast<CompiledRegexp *>(items_.Get(i));
  }

 private:
  VarArray items_;
};

// Reads a value such as [404, "NoSuchKey", 503, "SlowDown", "Throttled"]:
// each string becomes an item numbered by the last number before it (0 at
// first), then a final item (0, empty) closes the list. value may be null
// (absent); out may be null to validate only. A failure adds its message to
// *e and leaves the items made before it, without the final item.
void ReadJsonNumberedTexts(const StrPtr *value, JsonNumberedTextList *out,
                           Error *e);

// Reads a JSON array of patterns: the built-in pattern "\.(lck|map)$" first,
// then each string of the array, unescaped and compiled. value may be null
// (absent); out may be null to validate only. A failure adds its message to
// *e and leaves the expressions compiled before it.
void ReadJsonPatternList(const StrPtr *value, CompiledRegexpList *out,
                         Error *e);

#endif  // QF_FOUNDATION_JSONTOKENIZER_H_
