// The tokeniser of journal text and the field readers built on it.
//
// Journal text is a run of words separated by white space (the C library's
// set: blank, tab, LF, vertical tab, form feed, CR). A word is either bare (a
// run of non-blank bytes, '@' included) or quoted: it opens with '@', ends at
// an '@' followed by white space, and a doubled '@' inside stands for one '@'.
// Inside a quoted word every byte but '@' is kept as it is, CR and LF too.
//
//   @pv@ 3 @T@ @a@@b@ 42 \n     words: "pv" "3" "T" "a@b" "42"
//
// The tokeniser is a small state machine (State) fed in chunks by a
// DbJournalSource; a word may span any number of chunks and any number of
// calls (ReadWord stops when the caller's room is full and goes on with the
// next call). The line number counts every LF read, inside words too.
//
// Journal text comes from outside: the readers never read past a chunk or a
// caller's room, never size a buffer from a length the text declares, and
// every failure adds its message (see msgjournal.h) with the line number.
// After a failure the position in the input is unspecified: the reader stops.
//
// Ownership: the source is borrowed and must outlive the reader. The reader
// owns its input chunk and a scratch word, which it reuses, so reading
// allocates only while those grow.
//
// Thread rules: one thread at a time.
#ifndef QF_DB_DBJOURNALREADER_H_
#define QF_DB_DBJOURNALREADER_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;
struct MessageId;

// Where a reader's input comes from.
class DbJournalSource {
 public:
  virtual ~DbJournalSource() = default;
  // Appends the next input to *chunk and returns its byte count; -1 (or any
  // count below 1) at the end of the input. A failure of the source is added
  // to *e and ends the input.
  virtual int ReadChunk(StrBuf *chunk, Error *e) = 0;
};

class DbJournalReader {
 public:
  // Tokeniser states.
  enum State : uint32_t {
    kBetween = 0,  // between words
    kBare = 1,     // in a bare word
    kQuoted = 2,   // in a quoted word
    kQuoteAt = 3,  // after an '@' inside a quoted word
  };

  // The room of a numeric word: 23 characters and one more to see that the
  // word goes on.
  static constexpr uint32_t kNumberRoom = 24;
  // The pieces in which GetString takes a word.
  static constexpr uint32_t kStringPiece = 128;

  explicit DbJournalReader(DbJournalSource *source) : source_(source) {}
  DbJournalReader(const DbJournalReader &) = delete;
  DbJournalReader &operator=(const DbJournalReader &) = delete;

  // Reads at most room bytes of the current or next word into dest and
  // returns their count. When the word ends (its end is consumed; the white
  // space after it is not part of it) the state is kBetween again; when
  // room was filled first the state stays and the next call goes on with
  // the word. -1 at the end of the input (a word left open stays open) and
  // after bad quoting ("Bad quoting in journal file at line %line%!").
  int ReadWord(char *dest, uint32_t room, Error *e);

  // The field readers: 1 with the value read, 0 otherwise. At the end of the
  // input before a word starts they return 0 and add nothing (that is how
  // the end of a journal is met); the end of the input inside a word adds
  // "End of input in middle of word!".
  //
  // One word of any length, NUL-terminated in *out. A word holding a NUL
  // byte is refused ("NUL byte in a text in journal file at line %line%!",
  // the line of the NUL).
  int GetString(StrBuf *out, Error *e);
  // Exactly n bytes from a word of 2n hexadecimal digits (either case) or of
  // the unpadded base64 length of n bytes; any other length is "Octet stream
  // size mismatch!". A word longer than 2n + 1 is never taken in whole.
  int GetOctets(char *out, uint32_t n, Error *e);
  // The same into *out, which grows to n only once the word has the length
  // n calls for.
  int GetOctetsInto(StrBuf *out, uint32_t n, Error *e);
  // A signed decimal word of at most 23 characters that fits the width; a
  // longer word is "Word too big for a number!", anything else that is not
  // such a number "Bad number '%value%' in journal file at line %line%!".
  int GetInt(int32_t *out, Error *e);
  int GetInt64(int64_t *out, Error *e);

  State TokenState() const { return static_cast<State>(state_); }
  int LineNumber() const { return line_; }
  // True once the input has ended (ReadChunk gave no more).
  bool AtEnd() const { return at_end_; }

  // Adds id to *e with value (when given) for its first placeholder and the
  // line number ("line"; it fills a %line% of the text, and is stored for
  // the texts that do not show it): Fail gives the current line, FailWord
  // the line on which the last word read began (the white space that ended
  // it may have passed a line end already).
  void Fail(Error *e, const MessageId &id,
            const StrPtr *value = nullptr) const {
    FailAt(e, id, value, line_);
  }
  void FailWord(Error *e, const MessageId &id,
                const StrPtr *value = nullptr) const {
    FailAt(e, id, value, word_line_);
  }

  // Forgets the input and starts again at line 1 between words.
  void Restart();

 private:
  // Reads and checks the word of n octets: 1 hexadecimal, 2 base64, 0
  // failed (with the error added).
  int ReadOctetsWord(uint32_t n, Error *e);
  void DecodeOctetsWord(int kind, char *out, uint32_t n) const;

  // The private result of a read that met bad quoting.
  static constexpr int kBadQuote = -2;

  int Tokenise(char *dest, uint32_t room, Error *e);
  // Makes input available at pos_; false at the end of the input.
  bool Refill(Error *e);
  // Reads one word into word_, at most room bytes of it; the word's
  // length, or a negative result of Tokenise. The word is complete when the
  // state is kBetween afterwards.
  int64_t ReadWordInto(uint64_t room, Error *e);
  // The failure of a read that gave result r (-1 or kBadQuote) after a word
  // was or was not open: adds "End of input in middle of word!" when the
  // input ended inside a word.
  void FailRead(int r, bool word_open, Error *e);
  bool ParseNumber(int64_t min, int64_t max, int64_t *out, Error *e);
  void FailAt(Error *e, const MessageId &id, const StrPtr *value,
              int32_t line) const;

  DbJournalSource *source_;
  uint32_t state_ = kBetween;
  int32_t line_ = 1;
  int32_t word_line_ = 1;  // where the last word began
  bool at_end_ = false;
  StrBuf chunk_;      // the current input
  uint32_t pos_ = 0;  // the read position in chunk_
  StrBuf word_;       // scratch for numbers and octets
};

#endif  // QF_DB_DBJOURNALREADER_H_
