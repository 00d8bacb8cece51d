// Checks a revision out of a parsed RCS archive (rcsheader.h) without
// loading its strings: starting from the head's full text, it walks the
// revision tree to the wanted revision and applies each edit script on the
// way to a list of pieces, runs of whole lines that still lie in the
// archive file. Read then copies the pieces in order from the file.
//
// Edit scripts (commands on lines of their own, numbers decimal):
//   d L N          delete N lines from line L of the source
//   a L N <lines>  insert the N lines that follow after source line L
// Line numbers refer to the source as it was before the script; commands
// may not go backwards. Scripts that would give a wrong text fail: a
// missing, negative or over-large number, an unknown letter, an "a" whose
// lines are not all in the script, an "a" or "d" past the source's end.
//
// Read delivers CR LF line ends as LF and the "@@" pairs of archive strings
// as "@".
//
// Ownership: the header (and the archive's ReadBuffer under it) is
// borrowed and must outlive the applier.
#ifndef QF_LIBRARIAN_RCSEDITAPPLIER_H_
#define QF_LIBRARIAN_RCSEDITAPPLIER_H_

#include <cstdint>
#include <deque>
#include <list>

#include "foundation/strbuf.h"
#include "librarian/rcstokenizer.h"

class Error;
class RcsHeader;
struct RcsRevRecord;

class RcsEditApplier {
 public:
  explicit RcsEditApplier(RcsHeader *header) : header_(header) {}
  RcsEditApplier(const RcsEditApplier &) = delete;
  RcsEditApplier &operator=(const RcsEditApplier &) = delete;

  // Builds the pieces of revision rev (null: the head). A failure adds its
  // message and "RCS checkout %file% failed!", and leaves no pieces.
  void Checkout(const StrPtr *rev, Error *e);
  // Copies up to size bytes of the checked-out text into buffer: the
  // number placed, 0 at the end.
  int Read(char *buffer, int size);

  // Deletes count source lines from the current position of the script
  // being applied.
  void RcsPieceDelete(int64_t count, Error *e);

 private:
  // One archive string that pieces read from, with its reading state.
  struct StringState {
    RcsChunk chunk;
    int64_t pos = 0;        // file offset of the next unread byte
    int64_t remaining = 0;  // bytes left of the string
    int64_t line = 0;       // line number of pos, from 0
  };
  struct Piece {
    StringState *string;
    int64_t first_line;  // within the string, from 0
    int64_t lines;
  };

  StringState *NewString(const RcsChunk &chunk);
  static void Rewind(StringState *s);
  // Steps past one line (up to and including its LF); false when nothing
  // is left.
  static bool SkipLine(StringState *s);
  void ApplyScript(RcsRevRecord *x, Error *e);
  // Moves the position to just before source line target.
  void AdvanceTo(int64_t target, Error *e);
  void Reset();

  RcsHeader *header_;
  std::deque<StringState> strings_;  // stable addresses
  std::list<Piece> pieces_;
  // The position of the script being applied: a piece and the source line
  // it starts at.
  std::list<Piece>::iterator at_;
  int64_t current_line_ = 1;
  // Reading.
  std::list<Piece>::iterator read_at_;
  bool read_started_ = false;
  int64_t read_lines_ = 0;  // lines of *read_at_ delivered
};

#endif  // QF_LIBRARIAN_RCSEDITAPPLIER_H_
