/*
 * Tokenises journal text and reads typed fields from it. Tokenise is a state machine over a
 * borrowed source: it pulls input into chunk_ through Refill and keeps state_, pos_ and line_
 * between calls, so a word can be taken in several pieces. ReadWordInto collects at most a given
 * room of one word into the scratch word_. ParseNumber and ReadOctetsWord judge that word, and
 * then GetInt, GetInt64, GetOctets and GetOctetsInto convert it. GetString grows the caller's
 * buffer instead. Every failure goes through FailAt, which adds the message, an optional value and
 * a line.
 */
#include "db/dbjournalreader.h"

#include <cstring>

#include "db/msgjournal.h"
#include "foundation/error.h"
#include "foundation/strcoding.h"

namespace {

// White space as the C library's isspace classifies it in the C locale.
inline bool IsSpace(unsigned char c) {
  // The bytes '\t' to '\r' are tab, LF, vertical tab, form feed and CR.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

inline bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool AllOf(const StrPtr &text, bool (*pred)(unsigned char)) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
  for (uint32_t i = 0; i < text.Length(); ++i) {
    if (!pred(p[i])) return false;
  }
  return true;
}

// The piece in which numbers and octets are taken: a word of any declared
// length is read only as far as it really goes.
constexpr uint32_t kWordPiece = 4096;

}  // namespace

void DbJournalReader::Restart() {
  chunk_.Clear();
  pos_ = 0;
  state_ = kBetween;
  line_ = 1;
  word_line_ = 1;
  at_end_ = false;
}

void DbJournalReader::FailAt(Error *e, const MessageId &id, const StrPtr *value,
                             int32_t line) const {
  if (!e) return;
  e->AddMessage(id);
  if (value) e->AddArg(*value);
  e->AddArgInt(line);
  StrDict *vars = e->Variables();
  // The "line" variable is stored only if it is absent, so the first failure that sets it keeps
  // its line.
  if (vars && !vars->Lookup(StrPtr("line"))) {
    vars->StoreInt(StrPtr("line"), line);
  }
}

bool DbJournalReader::Refill(Error *e) {
  chunk_.Clear();
  pos_ = 0;
  int n = source_ ? source_->ReadChunk(&chunk_, e) : -1;
  // A count below 1 and an empty chunk both end the input. chunk_ is left empty, so the next
  // Tokenise calls Refill again before it reads.
  if (n < 1 || chunk_.Length() == 0) {
    chunk_.Clear();
    at_end_ = true;
    return false;
  }
  at_end_ = false;
  return true;
}

int DbJournalReader::Tokenise(char *dest, uint32_t room, Error *e) {
  uint32_t len = 0;
  for (;;) {
    // A full room returns with the state unchanged, so the next call goes on with the same word. A
    // room of 0 returns 0 at once.
    if (len == room) return static_cast<int>(len);
    if (pos_ >= chunk_.Length() && !Refill(e)) return -1;
    const unsigned char c = static_cast<unsigned char>(chunk_[pos_]);
    if (IsSpace(c)) {
      ++pos_;
      if (c == '\n') ++line_;
      if (state_ == kBetween) continue;
      if (state_ == kQuoted) {
        dest[len++] = static_cast<char>(c);
        continue;
      }
      // Any white space ends a bare word or a quoted word that has just had its closing '@'. The
      // space is consumed, and the word's length is returned with state_ back at kBetween.
      state_ = kBetween;
      return static_cast<int>(len);
    }
    // Trace of "@a@@b@ ": the first '@' opens the word, "a" is copied, '@' goes to kQuoteAt, and
    // the next '@' emits one '@' and returns to kQuoted. Then "b" is copied, '@' goes to kQuoteAt,
    // and the space ends the word "a@b".
    if (c == '@') {
      ++pos_;
      switch (state_) {
        case kBetween:
          state_ = kQuoted;
          word_line_ = line_;
          break;
        case kQuoted:
          state_ = kQuoteAt;
          break;
        case kQuoteAt:
          state_ = kQuoted;
          dest[len++] = '@';
          break;
        default:  // kBare: an ordinary byte
          dest[len++] = '@';
          break;
      }
      continue;
    }
    // After a lone '@' inside a quoted word, only white space or another '@' is allowed. Any other
    // byte adds the bad-quoting message and returns kBadQuote (-2).
    if (state_ == kQuoteAt) {
      Fail(e, MsgJournal::kBadQuoting);
      return kBadQuote;
    }
    // The first byte of a new word records word_line_, which FailWord reports later.
    if (state_ == kBetween) {
      state_ = kBare;
      word_line_ = line_;
    }
    // Copy the run that belongs to the word at once: up to white space in a
    // bare word, up to the next '@' or LF in a quoted one.
    const char *p = chunk_.Text() + pos_;
    // The bulk copy is bounded by both the rest of the room and the rest of the chunk. A quoted
    // run stops at LF, so that LF goes through the per-byte path above, which counts the line.
    uint32_t avail = chunk_.Length() - pos_;
    uint32_t take = room - len < avail ? room - len : avail;
    uint32_t n = 0;
    if (state_ == kBare) {
      while (n < take && !IsSpace(static_cast<unsigned char>(p[n]))) ++n;
    } else {
      while (n < take && p[n] != '@' && p[n] != '\n') ++n;
    }
    std::memcpy(dest + len, p, n);
    len += n;
    pos_ += n;
  }
}

int DbJournalReader::ReadWord(char *dest, uint32_t room, Error *e) {
  int r = Tokenise(dest, room, e);
  // kBadQuote is folded into -1 for outside callers.
  return r < 0 ? -1 : r;
}

void DbJournalReader::FailRead(int r, bool word_open, Error *e) {
  // Bad quoting has already added its own message in Tokenise. An end of input between words adds
  // nothing, because that is a journal's normal end.
  if (r == -1 && word_open) Fail(e, MsgJournal::kEndOfInput);
}

int DbJournalReader::GetString(StrBuf *out, Error *e) {
  out->Clear();
  for (;;) {
    const uint32_t start = out->Length();
    // Each pass reserves kStringPiece bytes and then trims the length to what Tokenise wrote. On
    // failure, only the bytes of the failing piece are dropped.
    char *p = out->Alloc(kStringPiece);
    const int r = Tokenise(p, kStringPiece, e);
    if (r < 0) {
      out->SetLength(start);
      out->NulTerminate();
      FailRead(r, state_ != kBetween, e);
      return 0;
    }
    out->SetLength(start + static_cast<uint32_t>(r));
    if (state_ == kBetween) break;
  }
  out->NulTerminate();
  const char *nul = static_cast<const char *>(
      std::memchr(out->Text(), 0, out->Length()));
  if (nul) {
    // The line of the NUL itself: a quoted text may span lines.
    int line = word_line_;
    for (const char *p = out->Text(); p < nul; ++p) line += *p == '\n';
    FailAt(e, MsgJournal::kNulInText, nullptr, line);
    return 0;
  }
  return 1;
}

int64_t DbJournalReader::ReadWordInto(uint64_t room, Error *e) {
  // A StrBuf holds at most 0xFFFFFFFF bytes.
  if (room > 0xFFFFFFF0u) room = 0xFFFFFFF0u;
  word_.Clear();
  uint64_t len = 0;
  while (len < room) {
    const uint64_t left = room - len;
    const uint32_t piece =
        left < kWordPiece ? static_cast<uint32_t>(left) : kWordPiece;
    char *p = word_.Alloc(piece);
    const int r = Tokenise(p, piece, e);
    if (r < 0) {
      word_.SetLength(static_cast<uint32_t>(len));
      word_.NulTerminate();
      return r;
    }
    len += static_cast<uint32_t>(r);
    word_.SetLength(static_cast<uint32_t>(len));
    // If the loop ends because the room is full, state_ is not kBetween. Callers use that state to
    // detect a word longer than they allowed.
    if (state_ == kBetween) break;
  }
  word_.NulTerminate();
  return static_cast<int64_t>(len);
}

bool DbJournalReader::ParseNumber(int64_t min, int64_t max, int64_t *out,
                                  Error *e) {
  const int64_t r = ReadWordInto(kNumberRoom, e);
  if (r < 0) {
    FailRead(static_cast<int>(r), state_ != kBetween, e);
    return false;
  }
  // The room is 24, so a word of 24 or more characters stops with state_ still kBare and is
  // refused as too big.
  if (state_ != kBetween) {
    FailWord(e, MsgJournal::kWordTooBig);
    return false;
  }
  const char *p = word_.Text();
  const char *end = p + word_.Length();
  bool negative = false;
  // A leading '+' is accepted and ignored.
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Accumulate towards the sign so that the minimum itself fits.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1
                                  : static_cast<uint64_t>(max);
  uint64_t v = 0;
  // An empty word or a lone sign has no digits and is refused.
  bool ok = p < end;
  for (; ok && p < end; ++p) {
    if (*p < '0' || *p > '9') {
      ok = false;
    } else {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      // v * 10 + digit must stay within limit. For INT32_MAX with v = 214748364, digit 8 fails
      // because (2147483647 - 8) / 10 = 214748363 < v, and digit 7 passes.
      if (v > (limit - digit) / 10) {
        ok = false;
      } else {
        v = v * 10 + digit;
      }
    }
  }
  if (!ok) {
    FailWord(e, MsgJournal::kBadNumber, &word_);
    return false;
  }
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int DbJournalReader::GetInt(int32_t *out, Error *e) {
  int64_t v;
  if (!ParseNumber(INT32_MIN, INT32_MAX, &v, e)) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

int DbJournalReader::GetInt64(int64_t *out, Error *e) {
  int64_t v;
  if (!ParseNumber(INT64_MIN, INT64_MAX, &v, e)) return 0;
  *out = v;
  return 1;
}

int DbJournalReader::ReadOctetsWord(uint32_t n, Error *e) {
  const uint64_t hex_length = 2 * static_cast<uint64_t>(n);
  // The room is 2n + 1, so a word longer than 2n is noticed (state not kBetween) without reading
  // it in whole.
  const int64_t r = ReadWordInto(hex_length + 1, e);
  if (r < 0) {
    FailRead(static_cast<int>(r), state_ != kBetween, e);
    return 0;
  }
  const uint64_t len = static_cast<uint64_t>(r);
  // A word of hexadecimal length is judged as hexadecimal only. If its bytes are not all hex
  // digits it fails and is never tried as base64.
  if (state_ == kBetween && len == hex_length) {
    if (AllOf(word_, IsHexDigit)) return 1;
    FailWord(e, MsgJournal::kBadOctets);
    return 0;
  }
  if (state_ == kBetween && len == Base64EncodedLength(n)) {
    if (AllOf(word_, IsBase64Char)) return 2;
    FailWord(e, MsgJournal::kBadOctets);
    return 0;
  }
  // Both a word that did not end within the room and any other length reach this mismatch.
  FailWord(e, MsgJournal::kOctetSizeMismatch);
  return 0;
}

void DbJournalReader::DecodeOctetsWord(int kind, char *out, uint32_t n) const {
  if (kind == 1) {
    HexDecode(word_, out, n);
  } else {
    Base64DecodeBytes(word_, out, n);
  }
}

int DbJournalReader::GetOctets(char *out, uint32_t n, Error *e) {
  const int kind = ReadOctetsWord(n, e);
  if (!kind) return 0;
  DecodeOctetsWord(kind, out, n);
  return 1;
}

int DbJournalReader::GetOctetsInto(StrBuf *out, uint32_t n, Error *e) {
  const int kind = ReadOctetsWord(n, e);
  if (!kind) return 0;
  out->Clear();
  // *out is cleared and grown to n only after ReadOctetsWord has accepted the word.
  DecodeOctetsWord(kind, out->Alloc(n), n);
  return 1;
}
