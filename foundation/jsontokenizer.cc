/*
 * Tokenizes JSON text into a flat, caller-supplied array of tokens linked by parent index, and
 * uses it to read two configurables: an array of numbered texts and an array of regular
 * expressions. Parse walks the text once, hands strings and atoms to ParseString and ParseAtom,
 * and tracks in enclosing_ the container or key that new tokens belong to. offset_, next_ and
 * enclosing_ persist in the tokenizer between calls. The readers check the result and require an
 * array at token 0. They then walk that array's own elements, converting atoms with nlohmann::json
 * and pattern strings with JsonUnescape.
 */
#include "foundation/jsontokenizer.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "foundation/msgjson.h"

namespace {

// Each reader keeps its token array on the stack with one of these capacities; a value that needs
// more tokens fails with kTooManyTokens, which names the limit.
constexpr uint32_t kNumberedTextTokens = 50;
constexpr uint32_t kPatternTokens = 20;
// Lock and map files never belong to a scan, whatever the configurable says.
constexpr const char *kBuiltinPattern = "\\.(lck|map)$";

// Returns -1 for any byte that is not a hexadecimal digit, which callers test for.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number of hexadecimal digits (at most four) at text[0, length), and
// their value in *value.
int HexDigits(const char *text, uint32_t length, uint32_t *value) {
  int n = 0;
  *value = 0;
  // Stops at the first non-hex byte, so "4x" gives 1 digit with value 4; callers compare the count
  // with 4.
  for (; n < 4 && static_cast<uint32_t>(n) < length; ++n) {
    int v = HexValue(text[n]);
    if (v < 0) break;
    *value = (*value << 4) | static_cast<uint32_t>(v);
  }
  return n;
}

void AppendUtf8(uint32_t cp, StrBuf *out) {
  char bytes[4];
  uint32_t n;
  if (cp == 0) return;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out->AppendBytes(bytes, n);
}

// Only the four JSON white-space bytes, used by ParseAtom to find where an atom ends.
bool IsJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The decimal value of an atom: an integral number in the 32-bit range (a
// fraction is cut off); true, false and null count 0. False for anything
// else, including text that is no JSON value at all.
bool AtomValue(const char *text, uint32_t length, int32_t *value) {
  // The parser throws on text that is no JSON value, and the catch below turns that into false.
  try {
    nlohmann::json v = nlohmann::json::parse(text, text + length);
    // The parser stores non-negative integers as unsigned, so this branch sees only negative ones:
    // "-5" gives -5, and "-3000000000" fails the range check.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      int64_t n = v.get<int64_t>();
      if (n < INT32_MIN || n > INT32_MAX) return false;
      *value = static_cast<int32_t>(n);
    } else if (v.is_number_unsigned()) {
      uint64_t n = v.get<uint64_t>();
      // "3000000000" is unsigned and above INT32_MAX, so it is refused.
      if (n > INT32_MAX) return false;
      *value = static_cast<int32_t>(n);
    } else if (v.is_number_float()) {
      // Cut toward zero: 2.9 gives 2 and -2.9 gives -2.
      double d = std::trunc(v.get<double>());
      if (!(d >= INT32_MIN && d <= INT32_MAX)) return false;
      *value = static_cast<int32_t>(d);
    } else if (v.is_boolean() || v.is_null()) {
      *value = 0;
    } else {
      return false;
    }
    return true;
  } catch (const nlohmann::json::exception &) {
    return false;
  }
}

// Adds the message for a failed Parse result (0 included); false then.
bool ParseSucceeded(int result, uint32_t limit, Error *e) {
  // A count of 0 fails too, as bad syntax: a value of only blanks yields no token.
  if (result > 0) return true;
  if (result == JsonTokenizer::kIncomplete) {
    e->AddMessage(MsgJson::kMissingTokens);
  } else if (result == JsonTokenizer::kNoRoom) {
    e->AddMessage(MsgJson::kTooManyTokens)
        .AddArgInt(static_cast<int32_t>(limit));
  } else {
    e->AddMessage(MsgJson::kBadSyntax);
  }
  return false;
}

void AddTypeMessage(int index, const char *expected, int32_t observed,
                    Error *e) {
  e->AddMessage(MsgJson::kTokenType)
      .AddArgInt(index)
      .AddArgText(expected)
      .AddArgText(JsonKindName(observed));
}

}  // namespace

// Names a token kind for the type messages; any other value gives "unknown".
const char *JsonKindName(int32_t kind) {
  switch (kind) {
    case kJsonUndefined:
      return "undefined";
    case kJsonObject:
      return "object";
    case kJsonArray:
      return "array";
    case kJsonString:
      return "string";
    case kJsonAtom:
      return "atom";
    default:
      return "unknown";
  }
}

// --- Tokenizer ---

JsonToken *JsonTokenizer::NewToken(JsonToken *tokens, uint32_t capacity) {
  // Hands out tokens in order and resets each to JsonToken()'s defaults, which the open-container
  // test in Parse relies on. Returns null once capacity is used up.
  if (next_ >= capacity) return nullptr;
  JsonToken *t = &tokens[next_++];
  *t = JsonToken();
  return t;
}

// Enters with offset_ on the opening quote and, on success, leaves it on the closing quote for
// Parse's loop to step past. The token spans the contents without quotes: "ab" starting at offset
// 5 gives start 6 and end 8. Every failure puts offset_ back on the opening quote.
int JsonTokenizer::ParseString(const char *text, uint32_t length,
                               JsonToken *tokens, uint32_t capacity) {
  uint32_t start = offset_;
  for (++offset_; offset_ < length && text[offset_] != '\0'; ++offset_) {
    char c = text[offset_];
    if (c == '"') {
      // With no token array Parse only counts, so the string is just skipped.
      if (!tokens) return 0;
      JsonToken *t = NewToken(tokens, capacity);
      if (!t) {
        offset_ = start;
        return kNoRoom;
      }
      t->kind = kJsonString;
      t->start = static_cast<int32_t>(start + 1);
      t->end = static_cast<int32_t>(offset_);
      t->parent = enclosing_;
      return 0;
    }
    // A backslash as the last byte is stepped over; the loop then ends and the string is reported
    // incomplete.
    if (c != '\\' || offset_ + 1 >= length) continue;
    ++offset_;
    switch (text[offset_]) {
      case '"':
      case '/':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        ++offset_;
        // Text that ends after fewer than four digits is not an error here: the loop runs out and
        // the string is incomplete, while a non-hex byte is bad syntax.
        for (int i = 0; i < 4 && offset_ < length && text[offset_] != '\0';
             ++i, ++offset_) {
          if (HexValue(text[offset_]) < 0) {
            offset_ = start;
            return kBadSyntax;
          }
        }
        // Steps back one so the outer loop's increment lands on the byte after the last digit.
        --offset_;
        break;
      default:
        offset_ = start;
        return kBadSyntax;
    }
  }
  offset_ = start;
  return kIncomplete;
}

// Scans to the first blank, comma, "]" or "}" without checking the atom's spelling, which
// AtomValue does later. An atom that runs to the end of the text is incomplete, so a bare
// top-level 5 needs a byte after it.
int JsonTokenizer::ParseAtom(const char *text, uint32_t length,
                             JsonToken *tokens, uint32_t capacity) {
  uint32_t start = offset_;
  for (; offset_ < length && text[offset_] != '\0'; ++offset_) {
    char c = text[offset_];
    if (IsJsonBlank(c) || c == ',' || c == ']' || c == '}') {
      if (tokens) {
        JsonToken *t = NewToken(tokens, capacity);
        if (!t) {
          offset_ = start;
          return kNoRoom;
        }
        t->kind = kJsonAtom;
        t->start = static_cast<int32_t>(start);
        t->end = static_cast<int32_t>(offset_);
        t->parent = enclosing_;
      }
      --offset_;  // the caller's loop steps onto the delimiter
      return 0;
    }
    unsigned char u = static_cast<unsigned char>(c);
    // Only printable ASCII may appear in an atom.
    if (u < 32 || u > 126) {
      offset_ = start;
      return kBadSyntax;
    }
  }
  offset_ = start;
  return kIncomplete;
}

int JsonTokenizer::Parse(const char *text, uint32_t length, JsonToken *tokens,
                         uint32_t capacity) {
  // Offsets are stored as int32_t, so longer text is refused outright.
  if (length > static_cast<uint32_t>(INT32_MAX)) return kBadSyntax;
  // A resumed parse needs the tokens it made before.
  if (tokens && next_ > capacity) return kNoRoom;
  // count goes on from the tokens made by earlier calls and tallies containers, strings and atoms.
  int count = static_cast<int>(next_);
  for (; offset_ < length && text[offset_] != '\0'; ++offset_) {
    char c = text[offset_];
    switch (c) {
      case '{':
      case '[': {
        ++count;
        // With no token array, brackets and nesting go unchecked.
        if (!tokens) break;
        JsonToken *t = NewToken(tokens, capacity);
        if (!t) return kNoRoom;
        if (enclosing_ != -1) {
          ++tokens[enclosing_].children;
          t->parent = enclosing_;
        }
        t->kind = c == '{' ? kJsonObject : kJsonArray;
        t->start = static_cast<int32_t>(offset_);
        // The new container, just taken at next_ - 1, now receives the tokens that follow.
        enclosing_ = static_cast<int32_t>(next_ - 1);
        break;
      }
      case '}':
      case ']': {
        if (!tokens) break;
        int32_t kind = c == '}' ? kJsonObject : kJsonArray;
        int32_t open = static_cast<int32_t>(next_) - 1;
        // The matching opener is the latest token that has started but not ended. Strings and
        // atoms already have an end, so for [1,{}] the "]" finds the array because the object has
        // closed.
        while (open >= 0 &&
               !(tokens[open].start != -1 && tokens[open].end == -1)) {
          --open;
        }
        if (open < 0 || tokens[open].kind != kind) return kBadSyntax;
        tokens[open].end = static_cast<int32_t>(offset_ + 1);
        // Returns to the container's parent, or to -1 at the top level.
        enclosing_ = tokens[open].parent;
        break;
      }
      case '"': {
        int r = ParseString(text, length, tokens, capacity);
        if (r < 0) return r;
        ++count;
        if (enclosing_ != -1 && tokens) ++tokens[enclosing_].children;
        break;
      }
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      case ':': {
        // What follows belongs to the last token, which must then stand
        // directly in the enclosing token. A closed container, or a token
        // inside one, would take values that lie past its end, and a text
        // such as [] : "x" would read as ["x"].
        const int32_t last = static_cast<int32_t>(next_) - 1;
        if (tokens && last >= 0 && last != enclosing_ &&
            (tokens[last].parent != enclosing_ ||
             tokens[last].kind == kJsonObject ||
             tokens[last].kind == kJsonArray)) {
          return kBadSyntax;
        }
        // After a key, enclosing_ is the key itself, so its value becomes the key's child: in
        // {"a":1} the atom's parent is the string "a" (token 1), not the object.
        enclosing_ = last;
        break;
      }
      case ',':
        // A comma after a key's value climbs from the key back to its container; directly inside
        // an array or object it changes nothing.
        if (tokens && enclosing_ != -1 &&
            tokens[enclosing_].kind != kJsonArray &&
            tokens[enclosing_].kind != kJsonObject) {
          enclosing_ = tokens[enclosing_].parent;
        }
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case 't':
      case 'f':
      case 'n': {
        // An atom can be neither a key nor a second value of one.
        if (tokens && enclosing_ != -1) {
          const JsonToken &t = tokens[enclosing_];
          // Inside an object, an atom placed right after "{" or "," would be a key. Under a key
          // that already has a child, it would be a second value.
          if (t.kind == kJsonObject ||
              (t.kind == kJsonString && t.children != 0)) {
            return kBadSyntax;
          }
        }
        int r = ParseAtom(text, length, tokens, capacity);
        if (r < 0) return r;
        ++count;
        if (enclosing_ != -1 && tokens) ++tokens[enclosing_].children;
        break;
      }
      default:
        return kBadSyntax;
    }
  }
  // Any container still open means the text stopped early, and no count is returned.
  if (tokens) {
    for (int32_t i = static_cast<int32_t>(next_) - 1; i >= 0; --i) {
      if (tokens[i].start != -1 && tokens[i].end == -1) return kIncomplete;
    }
  }
  return count;
}

// --- Unescaping ---

StrBuf &JsonUnescape(const char *text, uint32_t length, StrBuf *out) {
  // Copies runs of ordinary bytes with one append each, flushing the run at every backslash or
  // control byte: a\nb appends "a", then a newline, then "b".
  uint32_t run = 0;  // start of the pending run of ordinary characters
  uint32_t i = 0;
  while (i < length) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '\\' && c >= 32) {
      ++i;
      continue;
    }
    out->AppendBytes(text + run, i - run);
    if (c != '\\') {
      ++i;  // control characters are dropped
    } else if (i + 1 >= length) {
      i = length;  // a lone final backslash
    } else {
      char e = text[i + 1];
      i += 2;
      switch (e) {
        case '"':
        case '/':
        case '\\':
          out->AppendBytes(&e, 1);
          break;
        case 'b':
          out->AppendBytes("\b", 1);
          break;
        case 'f':
          out->AppendBytes("\f", 1);
          break;
        case 'n':
          out->AppendBytes("\n", 1);
          break;
        case 'r':
          out->AppendBytes("\r", 1);
          break;
        case 't':
          out->AppendBytes("\t", 1);
          break;
        case 'u': {
          uint32_t cp = 0;
          int digits = HexDigits(text + i, length - i, &cp);
          i += static_cast<uint32_t>(digits);
          if (digits < 4) break;  // dropped; go on at the non-hex character
          uint32_t low = 0;
          if (cp >= 0xD800 && cp <= 0xDBFF && length - i >= 6 &&
              text[i] == '\\' && text[i + 1] == 'u' &&
              HexDigits(text + i + 2, 4, &low) == 4 && low >= 0xDC00 &&
              low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          AppendUtf8(cp, out);
          break;
        }
        default:
          break;  // both dropped
      }
    }
    run = i;
  }
  out->AppendBytes(text + run, i - run);
  // Terminated so that Text() can go straight to the regexp compiler as a C string.
  out->NulTerminate();
  return *out;
}

// --- Lists ---

JsonNumberedTextList::~JsonNumberedTextList() {
  // The list owns its entries, which are stored untyped and must be cast back before they are
  // deleted.
  for (int i = 0; i < items_.Count(); ++i) {
    delete static_cast<JsonNumberedText *>(items_.Get(i));
  }
}

void JsonNumberedTextList::Add(int32_t number, const StrPtr &text) {
  items_.Put(new JsonNumberedText{number, text});
}

CompiledRegexpList::~CompiledRegexpList() {
  for (int i = 0; i < items_.Count(); ++i) {
    delete static_cast<CompiledRegexp *>(items_.Get(i));
  }
}

// --- Readers ---

void ReadJsonNumberedTexts(const StrPtr *value, JsonNumberedTextList *out,
                           Error *e) {
  // An atom sets the number for the strings that follow it and is not added itself. ["a", 3, "b",
  // "c"] adds (0,"a"), (3,"b") and (3,"c"), then the closing (0, empty) entry. Strings are taken
  // raw, without unescaping.
  if (value && !value->IsEmpty()) {
    const char *text = value->Text();
    JsonToken tokens[kNumberedTextTokens];
    JsonTokenizer tokenizer;
    int count =
        tokenizer.Parse(text, value->Length(), tokens, kNumberedTextTokens);
    if (!ParseSucceeded(count, kNumberedTextTokens, e)) return;
    if (tokens[0].kind != kJsonArray) {
      AddTypeMessage(0, "array", tokens[0].kind, e);
      return;
    }
    int32_t number = 0;
    // parent 0 keeps the walk to the outer array's own elements; a token after the array closes
    // has another parent and ends the walk.
    for (int i = 1; i < count && tokens[i].parent == 0; ++i) {
      const JsonToken &t = tokens[i];
      StrPtr contents(text + t.start, static_cast<uint32_t>(t.end - t.start));
      if (t.kind == kJsonAtom) {
        if (!AtomValue(contents.Text(), contents.Length(), &number)) {
          e->AddMessage(MsgJson::kBadSyntax);
          return;
        }
      } else if (t.kind == kJsonString) {
        if (out) out->Add(number, contents);
      } else {
        AddTypeMessage(i, "string", t.kind, e);
        return;
      }
    }
  }
  // The closing entry is added for an absent or empty value too, but not after an error.
  if (out) out->Add(0, StrPtr());
}

namespace {

// Compiles pattern; on success hands the expression to out (or frees it
// when only validating). False after a compile error.
bool AddPattern(const char *pattern, CompiledRegexpList *out, Error *e) {
  // The expression is freed on every path except when it is handed to out, which then owns it.
  CompiledRegexp *regexp = new CompiledRegexp;
  regexp->Compile(pattern, e);
  if (!regexp->HasProgram()) {
    delete regexp;
    return false;
  }
  if (out) {
    out->Add(regexp);
  } else {
    delete regexp;
  }
  return true;
}

}  // namespace

void ReadJsonPatternList(const StrPtr *value, CompiledRegexpList *out,
                         Error *e) {
  // The built-in pattern goes in first, so it is in the list even when the configurable is unset
  // or empty.
  if (!AddPattern(kBuiltinPattern, out, e)) return;
  if (!value || value->IsEmpty()) return;
  const char *text = value->Text();
  JsonToken tokens[kPatternTokens];
  JsonTokenizer tokenizer;
  int count = tokenizer.Parse(text, value->Length(), tokens, kPatternTokens);
  if (!ParseSucceeded(count, kPatternTokens, e)) return;
  if (tokens[0].kind != kJsonArray) {
    AddTypeMessage(0, "array", tokens[0].kind, e);
    return;
  }
  for (int i = 1; i < count && tokens[i].parent == 0; ++i) {
    const JsonToken &t = tokens[i];
    if (t.kind != kJsonString) {
      AddTypeMessage(i, "string", t.kind, e);
      return;
    }
    StrBuf pattern;
    // Pattern strings are unescaped, so the JSON text "\\.tmp$" compiles as the regexp \.tmp$.
    JsonUnescape(text + t.start, static_cast<uint32_t>(t.end - t.start),
                 &pattern);
    // A bad pattern stops the reading: its compile error stays in e, and the patterns added before
    // it stay in out.
    if (!AddPattern(pattern.Text(), out, e)) return;
  }
}
