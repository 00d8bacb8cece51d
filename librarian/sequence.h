// A file seen as a sequence of tokens, for the longest-common-subsequence
// search (lcssearch.h). The file is read once, through a ReadBuffer; for
// every token the sequence keeps a 32-bit hash and the token's start offset,
// and rereads the bytes only when two tokens with equal hashes must be
// confirmed equal. What a token is and when two tokens are equal is the
// token reader's business (sequencer.h), chosen by the options' mode.
//
// Token table: entry i holds the hash of token i and its start offset; the
// offset entry after the last token holds the end of the last token, so
// token i spans offsets [Offset(i), Offset(i + 1)). Offsets are positions of
// the ReadBuffer (translated positions for the translating file kinds).
//
// Limits: the token count never passes what the search's signed 32-bit
// indices hold; a file with more tokens fails with "new: out of memory", as
// does a failed allocation of the table.
//
// Ownership: a Sequence owns its reader, its ReadBuffer and its table; the
// file is borrowed and is closed when the sequence is destroyed.
#ifndef QF_LIBRARIAN_SEQUENCE_H_
#define QF_LIBRARIAN_SEQUENCE_H_

#include <cstdint>
#include <cstdio>
#include <memory>

#include "librarian/readbuffer.h"

class Error;
class FileSys;
class Sequencer;
struct DiffOptions;

// What the search asks of a sequence.
class VSequence {
 public:
  virtual ~VSequence() = default;
  virtual int Count() const = 0;
  // Token i of this sequence and token j of other are equal.
  virtual bool Equal(int i, VSequence *other, int j) = 0;
  // Their hashes are equal.
  virtual bool SameHash(int i, VSequence *other, int j) = 0;
};

class Sequence : public VSequence {
 public:
  // Reads file as options->mode says. Failures (open, reading, memory)
  // leave *e set; the sequence then holds the tokens read before it.
  Sequence(FileSys *file, const DiffOptions *options, Error *e);
  ~Sequence() override;
  Sequence(const Sequence &) = delete;
  Sequence &operator=(const Sequence &) = delete;

  int Count() const override { return count_; }
  bool Equal(int i, VSequence *other, int j) override;
  bool SameHash(int i, VSequence *other, int j) override {
    return hashes_[i] == static_cast<Sequence *>(other)->hashes_[j];
  }

  // Ends the token in progress with hash h at the current file position.
  void Push(uint32_t h, Error *e) {
    if (count_ + 1 >= capacity_) {
      Grow(e);
      if (e->Failed()) return;
    }
    hashes_[count_] = h;
    offsets_[++count_] = buffer_.Tell();
  }
  // Enlarges the table (see sequence.cc for the sizes).
  void Grow(Error *e);
  // With the reader positioned at the start of token from, writes the
  // bytes of tokens from up to min(to, Count()) to out through
  // ReadBuffer::ReadText in line-end mode mode. Whether the last byte
  // written was LF (true when nothing was written).
  bool CopyTokens(FILE *out, int from, int to, int mode);

  uint32_t Hash(int i) const { return hashes_[i]; }
  int64_t Offset(int i) const { return offsets_[i]; }
  const uint32_t *Hashes() const { return hashes_.get(); }
  ReadBuffer *Buffer() { return &buffer_; }
  Sequencer *Reader() { return reader_.get(); }
  int GrowCount() const { return grow_count_; }

  // The most tokens a sequence takes. Tests lower it to reach the limit.
  static int32_t MaxTokens();
  static void SetMaxTokens(int32_t count);

 private:
  ReadBuffer buffer_;
  std::unique_ptr<Sequencer> reader_;
  std::unique_ptr<uint32_t[]> hashes_;
  std::unique_ptr<int64_t[]> offsets_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;  // entries of both arrays
  int grow_count_ = 0;
};

#endif  // QF_LIBRARIAN_SEQUENCE_H_
