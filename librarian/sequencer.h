// Token readers: they cut a sequence's file into tokens, hash each token,
// and confirm that two tokens with equal hashes are equal.
//
// Every reader starts a token with h = 0 and adds a byte b as
// h = h * 293 + b (32 bits, wrapping); it pushes the token to its sequence
// where the token ends, and stops at the end of the file (pushing the token
// in progress) or when the sequence fails to take a token.
//
//   mode  reader        token                          equality
//   0     LineReader    a line, LF included            the bytes
//   1     WordReader    a word and one white-space     the bytes
//                       byte ending it, or that byte
//   2     DifflReader   a line; CR LF, LF and a lone   line ends unified
//                       CR end it and hash as LF
//   3     DiffbReader   a line; a run of blanks and    blank runs unified
//                       tabs hashes as one blank,
//                       trailing ones and the end not
//   4     DiffwReader   a line; blanks, tabs and the   blanks ignored
//                       end not hashed
//   5     WClassReader  a run of one character class  the bytes
//                       (CR; LF; letters, digits and
//                       bytes from 0x80; other white
//                       space; the rest); a run of CR
//                       takes the LF after it
//
// Equality rereads both tokens through their sequences' ReadBuffers; both
// sequences must come from readers of the same mode.
#ifndef QF_LIBRARIAN_SEQUENCER_H_
#define QF_LIBRARIAN_SEQUENCER_H_

#include <cstdint>

class Error;
class ReadBuffer;
class Sequence;

class Sequencer {
 public:
  Sequencer(Sequence *sequence, ReadBuffer *buffer)
      : sequence_(sequence), buffer_(buffer) {}
  virtual ~Sequencer() = default;
  Sequencer(const Sequencer &) = delete;
  Sequencer &operator=(const Sequencer &) = delete;

  // Token i of this reader's sequence equals token j of other.
  virtual bool Equal(int i, Sequence *other, int j) = 0;
  // Reads the whole file into the sequence.
  virtual void Load(Error *e) = 0;

  // The reader of a mode (0 to 5; others read lines).
  static Sequencer *ForMode(int mode, Sequence *sequence, ReadBuffer *buffer);

 protected:
  static uint32_t Add(uint32_t h, unsigned char c) { return h * 293u + c; }

  Sequence *sequence_;  // borrowed: the sequence owns this reader
  ReadBuffer *buffer_;  // the sequence's
};

class LineReader : public Sequencer {
 public:
  using Sequencer::Sequencer;
  bool Equal(int i, Sequence *other, int j) override;
  void Load(Error *e) override;
};

class WordReader : public LineReader {
 public:
  using LineReader::LineReader;
  void Load(Error *e) override;
};

class WClassReader : public LineReader {
 public:
  using LineReader::LineReader;
  void Load(Error *e) override;
};

class DifflReader : public Sequencer {
 public:
  using Sequencer::Sequencer;
  bool Equal(int i, Sequence *other, int j) override;
  void Load(Error *e) override;
};

class DiffbReader : public DifflReader {
 public:
  using DifflReader::DifflReader;
  bool Equal(int i, Sequence *other, int j) override;
  void Load(Error *e) override;

 protected:
  // Compares two tokens; with every_byte blanks and tabs are skipped before
  // each comparison, else only where both sides are at white space.
  bool EqualSkipping(int i, Sequence *other, int j, bool every_byte);
};

class DiffwReader : public DiffbReader {
 public:
  using DiffbReader::DiffbReader;
  bool Equal(int i, Sequence *other, int j) override;
  void Load(Error *e) override;
};

#endif  // QF_LIBRARIAN_SEQUENCER_H_
