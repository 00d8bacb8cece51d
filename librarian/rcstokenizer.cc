/*
 * Turns the bytes of an archive into tokens, one per call of Next. Next skips white space while
 * counting LFs, then picks the token by its first byte: ";", ":", ",", an "@" string, a "%" raw
 * string, or a word. When asked, it turns a short word into a keyword kind by matching it against
 * the kind-name table. Strings are never copied: the chunk records the reader, offset, length and
 * quoting, and the reader is moved past the string. kind_, text_ and chunk_ describe only the last
 * token, while line_ carries across calls.
 */
#include "librarian/rcstokenizer.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "librarian/msgrcs.h"
#include "librarian/readbuffer.h"

namespace {

// Indexed by Kind, so the entries must stay in enum order; Next matches words against the entries
// from kHead on, skipping the name, word and revision entries.
constexpr const char *kKindNames[RcsTokenizer::kKindCount] = {
    "EOF",     ";",      ":",     "@",        ",",      "head",  "access",
    "symbols", "locks",   "strict", "comment", "date",   "branches",
    "author",  "state",   "next",  "desc",     "log",    "text",  "name",
    "<string>", "<rev>",  "branch", "expand",  "format", "ext"};

// Bytes 8 to 13 cover backspace, tab, LF, vertical tab, form feed and CR.
bool IsSpace(int c) { return c == ' ' || (c >= 8 && c <= 13); }
// A comma does not end a word, so "a,b" reads as one word; only a comma at a token's start is
// kComma. A negative c is Peek's end of file.
bool EndsWord(int c) {
  return c < 0 || IsSpace(c) || c == ':' || c == ';' || c == '@';
}

// The longest line of a raw string's length, with its LF.
constexpr int kMaxLengthLine = 31;
// For any n below this, n * 10 + 9 stays below INT64_MAX, so the length loop cannot overflow.
constexpr int64_t kSaturated = INT64_MAX / 10 - 10;

}  // namespace

const char *RcsTokenizer::KindName(int kind) {
  return kind >= 0 && kind < kKindCount ? kKindNames[kind] : "?";
}

int RcsTokenizer::Next(bool keywords, Error *e) {
  // Cleared first so that a failed or end-of-file call leaves no text or chunk from the previous
  // token.
  kind_ = kEof;
  text_.Set("", 0);
  chunk_ = RcsChunk();
  int c;
  while ((c = buffer_->Peek()) >= 0 && IsSpace(c)) {
    if (c == '\n') ++line_;
    buffer_->Advance(1);
  }
  if (c < 0) return kind_;
  switch (c) {
    case ',':
      buffer_->Advance(1);
      return kind_ = kComma;
    case ':':
      buffer_->Advance(1);
      return kind_ = kColon;
    case ';':
      buffer_->Advance(1);
      return kind_ = kSemicolon;
    case '@':
      buffer_->Advance(1);
      ReadString(e);
      break;
    case '%':
      buffer_->Advance(1);
      ReadRawString(e);
      break;
    default:
      ReadWord(e);
      break;
  }
  if (e->Failed()) return kind_ = kEof;
  // No keyword is longer than 8 bytes ("branches"), so longer words skip the table scan.
  if (keywords && kind_ == kWord && text_.Length() <= 8) {
    for (int k = kHead; k < kKindCount; ++k) {
      if (k == kName || k == kWord || k == kRev) continue;
      if (text_.SameBytes(StrPtr(kKindNames[k]))) {
        if (DebugLevel(kDebugRcs) >= 4) {
          TunableTable::DebugPrint("%d: %s\n", line_, text_.Text());
        }
        return kind_ = k;
      }
    }
  }
  return kind_;
}

void RcsTokenizer::ReadString(Error *e) {
  chunk_.buffer = buffer_;
  chunk_.offset = buffer_->Tell();
  chunk_.quoting = RcsChunk::kAsIs;
  // Decided once per string: below level 2, SkipTo scans with memchr and the LFs inside the string
  // are not added to line_.
  const bool count_lines = DebugLevel(kDebugRcs) >= 2;
  for (;;) {
    if (count_lines) {
      int c;
      while ((c = buffer_->Peek()) >= 0 && c != '@') {
        if (c == '\n') ++line_;
        buffer_->Advance(1);
      }
    } else {
      buffer_->SkipTo('@', -1);
    }
    // end is the offset of the "@" just found; if that "@" closes the string, the length stops
    // there.
    const int64_t end = buffer_->Tell();
    if (buffer_->Peek() < 0) {
      e->AddMessage(MsgRcs::kEofInString);
      return;
    }
    buffer_->Advance(1);
    // Example: for "@a@@b@" the scan stops after "a", sees a second "@", marks kPairs and goes on.
    // It then stops at the last "@", giving an offset at "a" and a length of 4 ("a@@b").
    if (buffer_->Peek() == '@') {
      buffer_->Advance(1);
      chunk_.quoting = RcsChunk::kPairs;
      continue;
    }
    chunk_.length = end - chunk_.offset;
    kind_ = kString;
    return;
  }
}

void RcsTokenizer::ReadRawString(Error *e) {
  // The length line: digits and its LF within kMaxLengthLine bytes.
  int64_t n = 0;
  int taken = 0;
  for (;;) {
    const int c = buffer_->Peek();
    if (c < 0) {
      e->AddMessage(MsgRcs::kEofInString);
      return;
    }
    buffer_->Advance(1);
    // taken counts the LF too, so at most 30 digits fit; a line holding only the LF gives a length
    // of 0.
    if (++taken > kMaxLengthLine || (c != '\n' && (c < '0' || c > '9'))) {
      e->AddMessage(MsgRcs::kTokenTooBig);
      return;
    }
    if (c == '\n') break;
    // Saturates: a length that large runs past the end all the same.
    n = n < kSaturated ? n * 10 + (c - '0') : kSaturated;
  }
  // Only the length line's LF is counted; LFs inside a raw string are never added.
  ++line_;
  chunk_.buffer = buffer_;
  chunk_.offset = buffer_->Tell();
  // A length running past the file's size is reported as end of file inside the string, before any
  // seek.
  if (n > buffer_->FileSize() - chunk_.offset) {
    e->AddMessage(MsgRcs::kEofInString);
    return;
  }
  chunk_.length = n;
  // Written back as an "@" string, so its "@" bytes must be doubled then.
  chunk_.quoting = RcsChunk::kDoubleOnWrite;
  buffer_->Seek(chunk_.offset + n);
  kind_ = kString;
}

void RcsTokenizer::ReadWord(Error *e) {
  bool digits = true;
  int c;
  while (!EndsWord(c = buffer_->Peek())) {
    if (text_.Length() >= static_cast<uint32_t>(kMaxWord)) {
      e->AddMessage(MsgRcs::kTokenTooBig);
      return;
    }
    const char ch = static_cast<char>(c);
    text_.AppendBytes(&ch, 1);
    // A word of only digits and "." such as "1.2" is a revision; any other byte, as in "1.2a",
    // makes it a word.
    if (!(c == '.' || (c >= '0' && c <= '9'))) digits = false;
    buffer_->Advance(1);
  }
  kind_ = digits ? kRev : kWord;
}
