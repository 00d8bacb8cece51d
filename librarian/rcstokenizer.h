// Strings and tokens of an RCS archive file (",v").
//
// Token syntax, read through a ReadBuffer:
//   white space   bytes 8 to 13 and blanks, skipped; each LF adds a line
//   ; : ,         themselves
//   @...@         a string; "@@" inside stands for one "@"
//   %<n> LF       a string of the n bytes that follow the LF (n decimal,
//                 the line at most 31 bytes with its LF)
//   word          any other bytes up to white space, ":", ";" or "@" (at
//                 most 128); a word of digits and "." is a revision number
// Strings are not loaded: a token of a string records where its bytes lie
// (RcsChunk). Lines inside strings are counted only at "rcs" debug level 2
// and above (the scan otherwise jumps from "@" to "@").
#ifndef QF_LIBRARIAN_RCSTOKENIZER_H_
#define QF_LIBRARIAN_RCSTOKENIZER_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;
class ReadBuffer;

// Where a string of an archive (or of a file to be stored) lies. Quoting:
//   0 the bytes as they are
//   1 plain bytes in which every "@" is doubled when the string is written
//   2 bytes holding "@@" pairs, each standing for one "@"
// A chunk without a reader is an empty string.
struct RcsChunk {
  enum Quoting : int { kAsIs = 0, kDoubleOnWrite = 1, kPairs = 2 };

  ReadBuffer *buffer = nullptr;  // borrowed
  int64_t offset = 0;
  int64_t length = 0;
  int quoting = kAsIs;

  bool IsEmpty() const { return buffer == nullptr; }
};

class RcsTokenizer {
 public:
  enum Kind : int {
    kEof = 0,
    kSemicolon = 1,
    kColon = 2,
    kString = 3,
    kComma = 4,
    kHead = 5,
    kAccess = 6,
    kSymbols = 7,
    kLocks = 8,
    kStrict = 9,
    kComment = 10,
    kDate = 11,
    kBranches = 12,
    kAuthor = 13,
    kState = 14,
    kNext = 15,
    kDesc = 16,
    kLog = 17,
    kText = 18,
    kName = 19,
    kWord = 20,
    kRev = 21,
    kBranch = 22,
    kExpand = 23,
    kFormat = 24,
    kExt = 25,
    kKindCount = 26,
  };
  static constexpr int kMaxWord = 128;

  explicit RcsTokenizer(ReadBuffer *buffer) : buffer_(buffer) {}

  // Reads the next token and returns its kind. With keywords, a word whose
  // text names a keyword comes as that keyword's kind. Errors ("RCS EOF in
  // @ block!", "RCS token too big!") leave *e set and the kind kEof.
  int Next(bool keywords, Error *e);

  int Kind() const { return kind_; }
  // A word's or revision number's text.
  const StrBuf &Text() const { return text_; }
  // A string's place.
  const RcsChunk &Chunk() const { return chunk_; }
  int Line() const { return line_; }

  // The name of a kind as messages print it ("EOF", ";", "<rev>", "head").
  static const char *KindName(int kind);

 private:
  void ReadString(Error *e);
  void ReadRawString(Error *e);
  void ReadWord(Error *e);

  ReadBuffer *buffer_;
  int kind_ = kEof;
  StrBuf text_;
  RcsChunk chunk_;
  int line_ = 1;
};

#endif  // QF_LIBRARIAN_RCSTOKENIZER_H_
