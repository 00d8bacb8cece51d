/*
 * Builds the text of one revision of a parsed RCS archive as a list of pieces, each a run of whole
 * lines of some archive string, without copying the strings. Checkout starts from one piece over
 * the head's text and, for each revision on the path down the tree, ApplyScript reads that
 * revision's edit script and splices the list: AdvanceTo skips and splits pieces up to a source
 * line, an add inserts a piece over the script's own lines, and RcsPieceDelete drops or trims
 * pieces. Each StringState carries a read position and line count that every piece of that string
 * shares. Read then streams the pieces in order, and only after a Checkout.
 */
#include "librarian/rcseditapplier.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "librarian/msgrcs.h"
#include "librarian/readbuffer.h"
#include "librarian/rcsheader.h"
#include "librarian/revcmp.h"

namespace {

// The longest command line read, with its LF.
constexpr int kMaxCommandLine = 63;

// A decimal number of at most 31 bits at *p; false when there is none.
bool TakeNumber(const char **p, const char *end, int64_t *out) {
  const char *start = *p;
  int64_t v = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    v = v * 10 + (**p - '0');
    // v is checked after every digit, so it never leaves int64 range; "2147483648" fails on its
    // tenth digit.
    if (v > INT32_MAX) return false;
    ++*p;
  }
  *out = v;
  return *p > start;
}

}  // namespace

void RcsEditApplier::Reset() {
  pieces_.clear();
  strings_.clear();
  // read_at_ becomes end() of the emptied list, so Read returns 0 until a checkout succeeds.
  read_at_ = pieces_.end();
  read_started_ = false;
  read_lines_ = 0;
}

RcsEditApplier::StringState *RcsEditApplier::NewString(const RcsChunk &chunk) {
  StringState &s = strings_.emplace_back();
  s.chunk = chunk;
  Rewind(&s);
  return &s;
}

void RcsEditApplier::Rewind(StringState *s) {
  s->pos = s->chunk.offset;
  // A chunk that IsEmpty yields no bytes, whatever its length field holds.
  s->remaining = s->chunk.IsEmpty() ? 0 : s->chunk.length;
  s->line = 0;
}

bool RcsEditApplier::SkipLine(StringState *s) {
  if (s->remaining <= 0) return false;
  ReadBuffer *rb = s->chunk.buffer;
  rb->Seek(s->pos);
  int64_t n = rb->SkipTo('\n', s->remaining);
  // SkipTo stops before the LF or at the string's end; a found LF is consumed and counted. With
  // remaining 10 and "ab\n...", n is 2 and becomes 3. A string's last line without LF still counts
  // as a line.
  if (n < s->remaining && rb->Peek() == '\n') {
    rb->Advance(1);
    ++n;
  } else if (n < s->remaining) {
    n = s->remaining;  // the archive ended early: the string ends too
  }
  s->pos += n;
  s->remaining -= n;
  ++s->line;
  return true;
}

void RcsEditApplier::Checkout(const StrPtr *rev, Error *e) {
  Reset();
  // With no rev the head is produced and no script is applied.
  const StrPtr wanted = rev ? *rev : StrPtr(header_->head);
  auto fail = [&] {
    Reset();
    e->AddMessage(MsgRcs::kCheckoutFailed).AddArg(wanted);
  };
  if (header_->head.IsEmpty()) {
    fail();
    return;
  }
  RcsRevRecord *current = header_->Find(header_->head);
  if (!current || !current->has_text) {
    e->AddMessage(MsgRcs::kRevisionMissing).AddArg(header_->head);
    fail();
    return;
  }
  StringState *head_text = NewString(current->text);
  const int64_t most = TunableTable::Value(kTunRcsMaxinsert) - 1;
  const bool at_head = wanted.SameBytes(header_->head);
  // At the head no script runs, so the count is taken as the tunable's bound without scanning;
  // Read still ends the piece at the string's end.
  int64_t lines = most;
  if (!at_head) {
    // A script needs the head's real end to know its commands stay inside.
    StringState probe = *head_text;
    // The count runs on a copy, so head_text stays at its start for Read; a text of three LF-ended
    // lines counts 3.
    lines = 0;
    while (lines < most && SkipLine(&probe)) ++lines;
  }
  pieces_.push_back(Piece{head_text, 0, lines});
  read_at_ = pieces_.begin();
  // read_at_ already points at the single piece, so Read can begin at once.
  if (at_head) return;

  // Each step goes down the tree, so a walk longer than the list of
  // revisions has met a loop the comparisons did not catch.
  size_t steps = 0;
  while (!e->Failed()) {
    // Down or out follows current's next link; at-branch or numbered-branch chooses among
    // current's branches.
    const RevCmpResult where = RevCmp(wanted, current->rev);
    if (where == kRevEqual) break;
    StrBuf target;
    switch (where) {
      case kRevDown:
      case kRevOut:
        if (current->next.IsEmpty()) {
          e->AddMessage(MsgRcs::kNoRevisionAfter).AddArg(current->rev);
          break;
        }
        target = current->next;
        break;
      case kRevAtBranch:
      case kRevNumBranch:
        // When several branches match, the last one in the list is taken.
        for (const StrBuf &b : current->branches) {
          const RevCmpResult r = RevCmp(wanted, b);
          if (r == kRevEqual || r == kRevAtBranch || r == kRevNumBranch ||
              r == kRevOut) {
            target = b;
          }
        }
        if (target.IsEmpty()) {
          e->AddMessage(MsgRcs::kNoSuchBranch).AddArg(wanted);
        }
        break;
      default:
        e->AddMessage(MsgRcs::kNoSuchRevision).AddArg(wanted);
        break;
    }
    if (e->Failed()) break;
    // The target must compare as below current; equal, up, in or mismatch all end the walk as a
    // loop.
    const RevCmpResult step = RevCmp(target, current->rev);
    if (step == kRevEqual || step == kRevMismatch || step == kRevUp ||
        step == kRevIn || ++steps > header_->revisions.size()) {
      e->AddMessage(MsgRcs::kLoopInTree).AddArg(current->rev);
      break;
    }
    RcsRevRecord *next = header_->Find(target);
    if (!next) {
      e->AddMessage(MsgRcs::kNoSuchRevision).AddArg(target);
      e->AddMessage(MsgRcs::kRevisionMissing).AddArg(target);
      break;
    }
    current = next;
    // Scripts are applied in walk order, each to the pieces the previous one left.
    ApplyScript(current, e);
  }
  if (e->Failed()) {
    fail();
    return;
  }
  // Inserts and erases may have changed begin(), so read_at_ is set again from the final list.
  read_at_ = pieces_.begin();
}

void RcsEditApplier::ApplyScript(RcsRevRecord *x, Error *e) {
  const int level = DebugLevel(kDebugRcs);
  if (level >= 2) {
    TunableTable::DebugPrint("applying edit for %s: %lld bytes at %lld\n",
                             x->rev.Text(),
                             static_cast<long long>(x->text.length),
                             static_cast<long long>(x->text.offset));
  }
  if (!x->has_text) {
    e->AddMessage(MsgRcs::kRevisionMissing).AddArg(x->rev);
    return;
  }
  StringState *script = NewString(x->text);
  // cursor walks the commands and added lines, while script itself stays at the start for the
  // pieces that Read takes from it.
  StringState cursor = *script;
  at_ = pieces_.begin();
  current_line_ = 1;
  ReadBuffer *rb = script->chunk.buffer;
  char command[kMaxCommandLine + 1];
  while (cursor.remaining > 0 && !e->Failed()) {
    rb->Seek(cursor.pos);
    // want is the smaller of the 63-byte command limit and what is left of the script.
    const int want =
        static_cast<int>(std::min<int64_t>(kMaxCommandLine, cursor.remaining));
    const int got = rb->CopyUntil(command, '\n', want);
    int length = got;
    while (length > 0 &&
           (command[length - 1] == '\n' || command[length - 1] == '\r')) {
      --length;
    }
    const StrPtr shown(command, static_cast<uint32_t>(length));
    auto bogus = [&] { e->AddMessage(MsgRcs::kEditLineBogus).AddArg(shown); };
    // A command without a final LF is accepted only when it uses up the rest of the script.
    if (got <= 0 || (command[got - 1] != '\n' && got < cursor.remaining)) {
      // Past its length limit, or the archive ended inside the script.
      bogus();
      return;
    }
    cursor.pos += got;
    cursor.remaining -= got;
    ++cursor.line;

    const char letter = command[0];
    const char *p = command + 1;
    const char *end = command + length;
    int64_t line = 0, count = 0;
    bool ok = TakeNumber(&p, end, &line);
    if (ok && p < end && *p == ' ') ++p;
    ok = ok && TakeNumber(&p, end, &count);
    if (!ok || (letter != 'a' && letter != 'd')) {
      bogus();
      return;
    }
    if (level >= 3) {
      TunableTable::DebugPrint("action %c%lld,%lld curlin %lld\n", letter,
                               static_cast<long long>(line),
                               static_cast<long long>(count),
                               static_cast<long long>(current_line_));
    }
    // cursor.line already counts the command line, so the added lines start at the script line
    // right after it.
    Piece added{script, cursor.line, count};
    if (letter == 'a') {
      // Skipping the added lines leaves cursor on the next command; a script too short for count
      // lines fails here.
      for (int64_t i = 0; i < count; ++i) {
        if (!SkipLine(&cursor)) {
          bogus();
          return;
        }
      }
    }
    const int64_t target = letter == 'a' ? line + 1 : line;
    AdvanceTo(target, e);
    if (e->Failed()) return;
    // Running out of pieces before target puts the command past the source's end; a target equal
    // to current_line_ at the end is allowed, so adding after the last line works.
    if (at_ == pieces_.end() && target > current_line_) {
      if (letter == 'a') {
        bogus();
      } else {
        e->AddMessage(MsgRcs::kEditLineCountBogus);
      }
      return;
    }
    if (letter == 'a') {
      // Inserting before at_ leaves at_ on the next source line, so later commands still count
      // source lines.
      if (count > 0) pieces_.insert(at_, added);
    } else {
      RcsPieceDelete(count, e);
    }
  }
}

void RcsEditApplier::AdvanceTo(int64_t target, Error *e) {
  const bool trace = DebugLevel(kDebugRcs) >= 3;
  if (target < current_line_) {
    e->AddMessage(MsgRcs::kEditLineNumberPast);
    return;
  }
  // Whole pieces that end before target are passed; current 1 with a 5-line piece and target 6
  // passes it and gives current 6.
  while (at_ != pieces_.end() && target >= current_line_ + at_->lines) {
    current_line_ += at_->lines;
    ++at_;
    if (trace) {
      TunableTable::DebugPrint("advance skipped to line %lld\n",
                               static_cast<long long>(current_line_));
    }
  }
  // A target inside a piece splits it: the front goes before at_, which keeps the rest. Current 1,
  // a 5-line piece and target 3 give a 2-line front, and at_ gets first_line +2, 3 lines, current
  // 3.
  if (at_ != pieces_.end() && target > current_line_) {
    const int64_t split = target - current_line_;
    pieces_.insert(at_, Piece{at_->string, at_->first_line, split});
    at_->first_line += split;
    at_->lines -= split;
    current_line_ = target;
    if (trace) {
      TunableTable::DebugPrint("split moved lineOffset to %lld by %lld\n",
                               static_cast<long long>(at_->first_line),
                               static_cast<long long>(split));
      TunableTable::DebugPrint("split skipped to line %lld\n",
                               static_cast<long long>(current_line_));
    }
  }
}

void RcsEditApplier::RcsPieceDelete(int64_t count, Error *e) {
  while (count > 0) {
    if (at_ == pieces_.end()) {
      e->AddMessage(MsgRcs::kEditLineCountBogus);
      return;
    }
    // Whole pieces are erased and the last is trimmed from its front: count 4 over pieces of 3 and
    // 5 lines erases the first and leaves 4 lines of the second.
    if (at_->lines <= count) {
      count -= at_->lines;
      // current_line_ counts source lines, and deleted lines are passed over, so it advances too.
      current_line_ += at_->lines;
      at_ = pieces_.erase(at_);
    } else {
      at_->first_line += count;
      at_->lines -= count;
      current_line_ += count;
      count = 0;
    }
  }
  if (DebugLevel(kDebugRcs) >= 3) {
    TunableTable::DebugPrint("delete skipped to line %lld\n",
                             static_cast<long long>(current_line_));
  }
}

int RcsEditApplier::Read(char *buffer, int size) {
  int placed = 0;
  while (placed < size && read_at_ != pieces_.end()) {
    Piece &piece = *read_at_;
    StringState *s = piece.string;
    if (!read_started_) {
      // A string is rewound only when its position is already past the piece's first line; a piece
      // that follows an earlier one of the same string just skips forward.
      if (s->line > piece.first_line) Rewind(s);
      while (s->line < piece.first_line && SkipLine(s)) {
      }
      read_started_ = true;
      read_lines_ = 0;
      if (DebugLevel(kDebugRcs) >= 3) {
        TunableTable::DebugPrint(
            "piece lines %lld,%lld now %lld; chunk %lld,+%lld\n",
            static_cast<long long>(piece.first_line),
            static_cast<long long>(piece.lines),
            static_cast<long long>(s->line), static_cast<long long>(s->pos),
            static_cast<long long>(s->remaining));
      }
    }
    // A piece ends after its line count or at the string's end, whichever comes first.
    if (read_lines_ >= piece.lines || s->remaining <= 0) {
      ++read_at_;
      read_started_ = false;
      continue;
    }
    ReadBuffer *rb = s->chunk.buffer;
    rb->Seek(s->pos);
    const bool pairs = s->chunk.quoting == RcsChunk::kPairs;
    // At most one line is copied per pass, breaking after its LF, so read_lines_ counts whole
    // lines.
    while (placed < size && s->remaining > 0) {
      int c = rb->Peek();
      if (c < 0) {
        s->remaining = 0;  // the archive ended early
        break;
      }
      rb->Advance(1);
      ++s->pos;
      --s->remaining;
      // A pair is merged only when both bytes lie in the string; "@@" counts only for pair-quoted
      // strings, and a lone CR passes through.
      if (s->remaining > 0 &&
          ((c == '@' && pairs) || c == '\r') &&
          rb->Peek() == (c == '@' ? '@' : '\n')) {
        // "@@" is one "@"; CR LF comes out as LF.
        rb->Advance(1);
        ++s->pos;
        --s->remaining;
        if (c == '\r') c = '\n';
      }
      buffer[placed++] = static_cast<char>(c);
      if (c == '\n') {
        ++s->line;
        ++read_lines_;
        break;
      }
    }
  }
  // placed is 0 only when size is 0 or every piece has been delivered.
  return placed;
}
