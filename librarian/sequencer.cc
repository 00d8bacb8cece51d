#include "librarian/sequencer.h"

#include <cstdlib>

#include "foundation/error.h"
#include "librarian/readbuffer.h"
#include "librarian/sequence.h"

namespace {

bool IsBlankOrTab(int c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }
bool IsWhite(int c) { return IsBlankOrTab(c) || IsLineEnd(c); }
// The white space that ends a word.
bool EndsWord(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Splits the file into tokens that end after a byte for which ends() holds
// (a last token may end without one), hashing every byte.
template <typename EndTest>
void LoadEndingAt(Sequence *sequence, ReadBuffer *buffer, Error *e,
                  EndTest ends) {
  uint32_t h = 0;
  bool pending = false;
  while (buffer->Peek() >= 0) {
    const unsigned char *start =
        reinterpret_cast<const unsigned char *>(buffer->Cursor());
    const unsigned char *end =
        reinterpret_cast<const unsigned char *>(buffer->WindowEnd());
    const unsigned char *p = start;
    while (p < end) {
      const unsigned char c = *p++;
      h = h * 293u + c;
      if (ends(c)) {
        buffer->Advance(p - start);
        start = p;
        sequence->Push(h, e);
        if (e->Failed()) return;
        h = 0;
        pending = false;
      }
    }
    if (p != start) pending = true;
    buffer->Advance(p - start);
  }
  if (pending) sequence->Push(h, e);
}

// One side of a comparison of two tokens: its reader and the bytes left of
// the token. A file that ends early ends the token.
struct TokenCursor {
  ReadBuffer *buffer;
  int64_t left;

  int Peek() {
    if (left <= 0) return -1;
    const int c = buffer->Peek();
    if (c < 0) left = 0;
    return c;
  }
  void Next() {
    buffer->Advance(1);
    --left;
  }
  void SkipWhite() {
    while (Peek() >= 0 && IsWhite(Peek())) Next();
  }
};

// Splits the file into lines that end at LF, CR LF or a lone CR. take(c, &h)
// adds byte c of a line to its hash h; end(h) gives a finished line's hash.
template <typename Take, typename End>
void LoadLines(Sequence *sequence, ReadBuffer *buffer, Error *e, Take take,
               End end) {
  uint32_t h = 0;
  bool pending = false;
  for (int c; (c = buffer->Peek()) >= 0;) {
    buffer->Advance(1);
    if (IsLineEnd(c)) {
      if (c == '\r' && buffer->Peek() == '\n') buffer->Advance(1);
      sequence->Push(end(h), e);
      if (e->Failed()) return;
      h = 0;
      pending = false;
      continue;
    }
    take(c, &h);
    pending = true;
  }
  if (pending) sequence->Push(end(h), e);
}

TokenCursor StartOf(Sequence *sequence, int i) {
  ReadBuffer *buffer = sequence->Buffer();
  buffer->Seek(sequence->Offset(i));
  return TokenCursor{buffer, sequence->Offset(i + 1) - sequence->Offset(i)};
}

}  // namespace

Sequencer *Sequencer::ForMode(int mode, Sequence *sequence,
                              ReadBuffer *buffer) {
  switch (mode) {
    case 1:
      return new WordReader(sequence, buffer);
    case 2:
      return new DifflReader(sequence, buffer);
    case 3:
      return new DiffbReader(sequence, buffer);
    case 4:
      return new DiffwReader(sequence, buffer);
    case 5:
      return new WClassReader(sequence, buffer);
    default:
      return new LineReader(sequence, buffer);
  }
}

// --- Lines, words and character classes: equal bytes ---

void LineReader::Load(Error *e) {
  LoadEndingAt(sequence_, buffer_, e, [](int c) { return c == '\n'; });
}

bool LineReader::Equal(int i, Sequence *other, int j) {
  const int64_t length = sequence_->Offset(i + 1) - sequence_->Offset(i);
  if (length != other->Offset(j + 1) - other->Offset(j)) return false;
  buffer_->Seek(sequence_->Offset(i));
  other->Buffer()->Seek(other->Offset(j));
  return buffer_->CompareWith(other->Buffer(), length) == 0;
}

void WordReader::Load(Error *e) {
  LoadEndingAt(sequence_, buffer_, e, EndsWord);
}

void WClassReader::Load(Error *e) {
  // Classes: 1 CR, 2 letters, digits and bytes from 0x80, 3 other white
  // space, 4 the rest; 6 a token ended by LF.
  auto class_of = [](int c) {
    if (c == '\r') return 1;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c >= 0x80) {
      return 2;
    }
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return 3;
    return 4;
  };
  uint32_t h = 0;
  int run = 0;  // class of the token in progress, 0 for none
  for (int c; (c = buffer_->Peek()) >= 0;) {
    if (c == '\n') {
      if (run != 1 && run != 0) {
        sequence_->Push(h, e);
        if (e->Failed()) return;
        h = 0;
      }
      buffer_->Advance(1);
      sequence_->Push(Add(h, '\n'), e);
      if (e->Failed()) return;
      h = 0;
      run = 0;
      continue;
    }
    const int cls = class_of(c);
    if (run != 0 && run != cls) {
      sequence_->Push(h, e);
      if (e->Failed()) return;
      h = 0;
    }
    run = cls;
    h = Add(h, static_cast<unsigned char>(c));
    buffer_->Advance(1);
  }
  if (run != 0) sequence_->Push(h, e);
}

// --- Lines with their ends unified ---

void DifflReader::Load(Error *e) {
  LoadLines(
      sequence_, buffer_, e,
      [](int c, uint32_t *h) { *h = Add(*h, static_cast<unsigned char>(c)); },
      [](uint32_t h) { return Add(h, '\n'); });
}

bool DifflReader::Equal(int i, Sequence *other, int j) {
  const int64_t la = sequence_->Offset(i + 1) - sequence_->Offset(i);
  const int64_t lb = other->Offset(j + 1) - other->Offset(j);
  if (std::llabs(la - lb) > 1) return false;
  TokenCursor a = StartOf(sequence_, i);
  TokenCursor b = StartOf(other, j);
  while (a.Peek() >= 0 && b.Peek() >= 0) {
    const int ca = a.Peek();
    const int cb = b.Peek();
    a.Next();
    b.Next();
    // Lines end at their first CR or LF, so two different end bytes are
    // two ends of the same text.
    if (ca != cb) return IsLineEnd(ca) && IsLineEnd(cb);
  }
  const int ra = a.Peek();
  const int rb = b.Peek();
  if (ra < 0 && rb < 0) return true;
  TokenCursor &rest = ra < 0 ? b : a;
  const int c = rest.Peek();
  rest.Next();
  return IsLineEnd(c) && rest.Peek() < 0;
}

// --- Lines with white space unified or ignored ---

void DiffbReader::Load(Error *e) {
  ReadBuffer *buffer = buffer_;
  LoadLines(
      sequence_, buffer, e,
      [buffer](int c, uint32_t *h) {
        if (!IsBlankOrTab(c)) {
          *h = Add(*h, static_cast<unsigned char>(c));
          return;
        }
        // A run of blanks counts as one blank, and for nothing at the end
        // of a line or of the file.
        int next;
        while (IsBlankOrTab(next = buffer->Peek())) buffer->Advance(1);
        if (next >= 0 && !IsLineEnd(next)) *h = Add(*h, ' ');
      },
      [](uint32_t h) { return h; });
}

bool DiffbReader::EqualSkipping(int i, Sequence *other, int j,
                                bool every_byte) {
  TokenCursor a = StartOf(sequence_, i);
  TokenCursor b = StartOf(other, j);
  for (;;) {
    if (every_byte ||
        (a.Peek() >= 0 && b.Peek() >= 0 && IsWhite(a.Peek()) &&
         IsWhite(b.Peek()))) {
      // Each side stops at its last byte.
      while (a.left > 1 && IsBlankOrTab(a.Peek())) a.Next();
      while (b.left > 1 && IsBlankOrTab(b.Peek())) b.Next();
    }
    const int ca = a.Peek();
    const int cb = b.Peek();
    if (ca < 0 || cb < 0 || ca != cb) break;
    a.Next();
    b.Next();
  }
  a.SkipWhite();
  b.SkipWhite();
  return a.Peek() < 0 && b.Peek() < 0;
}

bool DiffbReader::Equal(int i, Sequence *other, int j) {
  return EqualSkipping(i, other, j, false);
}

void DiffwReader::Load(Error *e) {
  LoadLines(
      sequence_, buffer_, e,
      [](int c, uint32_t *h) {
        if (!IsBlankOrTab(c)) *h = Add(*h, static_cast<unsigned char>(c));
      },
      [](uint32_t h) { return h; });
}

bool DiffwReader::Equal(int i, Sequence *other, int j) {
  return EqualSkipping(i, other, j, true);
}
