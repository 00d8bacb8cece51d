/*
 * Compiles a regular expression into a byte program of nodes and matches it against text by
 * backtracking. Compile runs the recursive-descent parser twice: with sizing_ set, the emitting
 * helpers only count bytes, then a record of exactly that size is allocated and the same calls
 * write the nodes. A node is an opcode and a two-byte offset to the next node (counted backward
 * for kBack), followed for some opcodes by a zero-terminated operand. ComputeHints records a
 * required first character, an anchor or a required literal, which Match uses to skip starts
 * before TryAt and MatchFrom walk the program. MatchFrom enforces step and depth limits; exceeding
 * them makes Match return -1.
 */
#include "foundation/compiledregexp.h"

#include <cstring>
#include <new>

#include "foundation/memoryend.h"
#include "foundation/msgregexp.h"

namespace {

constexpr int kNodeSize = 3;  // opcode and next offset

bool IsRepeatOp(char c) { return c == '*' || c == '+' || c == '?'; }

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// A class operand never holds NUL, so a NUL in the text is in no class.
bool InClass(const char *members, char c) {
  return c != '\0' && std::strchr(members, c) != nullptr;
}

}  // namespace

// record_ was built with placement new in raw memory, so it is freed as raw memory; a null record_
// frees nothing.
CompiledRegexp::~CompiledRegexp() { ::operator delete(record_); }

void CompiledRegexp::Fail(const char *text) {
  // Only the first failure is reported, so the "internal urp" guard after a parse failure adds no
  // second message.
  if (failed_) return;
  failed_ = true;
  error_->AddMessage(MsgRegexp::kRegexpError).AddArgText(text);
}

void CompiledRegexp::Compile(const char *pattern, Error *e) {
  ::operator delete(record_);
  record_ = nullptr;
  program_size_ = 0;
  error_ = e;
  failed_ = false;
  if (!pattern) {
    Fail("NULL argument");
    return;
  }

  // The first pass checks the pattern and counts the program's size, so that
  // the second can emit into a record of exactly that size.
  parse_ = pattern;
  // Numbering starts at 1 because group 0 is the whole match, which TryAt sets.
  groups_ = 1;
  sizing_ = true;
  emit_ = 0;
  int flags = 0;
  // The magic byte takes program offset 0, so the first branch is always at offset 1, where
  // ComputeHints and TryAt begin.
  EmitByte(kMagic);
  if (ParseExpression(false, &flags) < 0) return;
  size_ = emit_;
  if (size_ >= kMaxProgram) {
    Fail("regexp too big");
    return;
  }

  void *memory = AllocateOrNull(sizeof(RegexpRecord) + size_);
  if (!memory) {
    Fail("out of space");
    return;
  }
  record_ = new (memory) RegexpRecord{};
  // The size is set before the second pass because EmitByte and InsertNode check writes against
  // it.
  program_size_ = static_cast<int>(size_);

  parse_ = pattern;
  groups_ = 1;
  sizing_ = false;
  emit_ = 0;
  EmitByte(kMagic);
  if (ParseExpression(false, &flags) < 0 || failed_ || emit_ != size_) {
    // Both passes read the same pattern, so this is only a guard.
    Fail("internal urp");
    ::operator delete(record_);
    record_ = nullptr;
    program_size_ = 0;
    return;
  }
  ComputeHints(flags);
}

void CompiledRegexp::ComputeHints(int flags) {
  const unsigned char *prog = record_->Program();
  int64_t scan = 1;  // the first branch
  int64_t after = Next(scan);
  // The first branch leading straight to kEnd means there is one alternative; for "ab|c" the next
  // node is another branch and no hint is kept.
  if (after < 0 || prog[after] != kEnd) return;  // more than one alternative
  scan += kNodeSize;
  // The first byte of a leading literal is a character every match starts with; for "abc" it is
  // 'a'.
  if (prog[scan] == kLiteral) {
    record_->required_first = static_cast<char>(prog[scan + kNodeSize]);
  } else if (prog[scan] == kLineStart) {
    record_->anchored = 1;
  }
  // Only worth it when the expression opens with a star item: the matcher
  // then checks for the literal before trying any start.
  if (!(flags & kStarStart)) return;
  const char *longest = nullptr;
  size_t longest_length = 0;
  // Only literals on the top-level chain are looked at. The longest wins, a tie going to the later
  // one, and strnlen keeps the length inside the program.
  for (; scan >= 0; scan = Next(scan)) {
    if (prog[scan] != kLiteral) continue;
    const char *operand =
        reinterpret_cast<const char *>(prog + scan + kNodeSize);
    size_t length =
        strnlen(operand, static_cast<size_t>(program_size_ - scan - kNodeSize));
    if (length >= longest_length) {
      longest = operand;
      longest_length = length;
    }
  }
  record_->required_literal = longest;
  record_->required_length = static_cast<int32_t>(longest_length);
}

// --- Emitting ---

void CompiledRegexp::EmitByte(unsigned char b) {
  // While sizing, bytes are only counted, so both passes advance emit_ alike.
  if (!sizing_) {
    if (emit_ >= program_size_) {
      Fail("internal urp");
      return;
    }
    record_->Program()[emit_] = b;
  }
  ++emit_;
}

int64_t CompiledRegexp::EmitNode(unsigned char op) {
  int64_t at = emit_;
  EmitByte(op);
  EmitByte(0);
  EmitByte(0);
  return at;
}

// Moves everything from operand on up by one node and puts a node with no
// next in the gap: the operator now comes before its operand.
void CompiledRegexp::InsertNode(unsigned char op, int64_t operand) {
  // While sizing, an insertion only adds a node's size to the count, as the writing pass will.
  if (sizing_) {
    emit_ += kNodeSize;
    return;
  }
  if (emit_ + kNodeSize > program_size_ || operand < 0 || operand > emit_) {
    Fail("internal urp");
    return;
  }
  unsigned char *prog = record_->Program();
  // With an operand at 10 and emit_ at 16, bytes 10 to 15 move to 13 to 18 and the new node takes
  // 10 to 12.
  std::memmove(prog + operand + kNodeSize, prog + operand,
               static_cast<size_t>(emit_ - operand));
  emit_ += kNodeSize;
  prog[operand] = op;
  prog[operand + 1] = 0;
  prog[operand + 2] = 0;
}

int64_t CompiledRegexp::Next(int64_t node) const {
  if (sizing_ || !record_ || node < 0 || node + kNodeSize > program_size_) {
    return -1;
  }
  const unsigned char *prog = record_->Program();
  // The offset is stored high byte first; 0 marks the end of a chain.
  int offset = (prog[node + 1] << 8) | prog[node + 2];
  if (offset == 0) return -1;
  int64_t next = prog[node] == kBack ? node - offset : node + offset;
  return (next >= 0 && next < program_size_) ? next : -1;
}

// Points the last node of the chain starting at node to target.
void CompiledRegexp::SetTail(int64_t node, int64_t target) {
  if (sizing_ || node < 0) return;
  int64_t scan = node;
  for (int64_t next = Next(scan); next >= 0; next = Next(scan)) scan = next;
  unsigned char *prog = record_->Program();
  // A kBack node stores the distance backward, so kBack at 20 aimed at 5 stores 15 as 0x00 0x0F.
  int64_t offset = prog[scan] == kBack ? scan - target : target - scan;
  prog[scan + 1] = static_cast<unsigned char>((offset >> 8) & 0xFF);
  prog[scan + 2] = static_cast<unsigned char>(offset & 0xFF);
}

// SetTail on the operand of a branch; other nodes have no operand chain.
void CompiledRegexp::SetOperandTail(int64_t node, int64_t target) {
  if (sizing_ || node < 0 || record_->Program()[node] != kBranch) return;
  SetTail(node + kNodeSize, target);
}

// --- Parsing ---

int64_t CompiledRegexp::ParseExpression(bool group, int *flags) {
  *flags = kHasWidth;
  int number = 0;
  int64_t first = -1;
  if (group) {
    if (groups_ >= RegexpRecord::kGroups) {
      Fail("too many ()");
      return -1;
    }
    // Groups are numbered in the order of their open parentheses, and their open and close opcodes
    // are kOpen and kClose plus that number.
    number = groups_++;
    first = EmitNode(static_cast<unsigned char>(kOpen + number));
  }

  int alt_flags = 0;
  int64_t branch = ParseAlternative(&alt_flags);
  if (branch < 0) return -1;
  if (first >= 0) {
    SetTail(first, branch);
  } else {
    first = branch;
  }
  if (!(alt_flags & kHasWidth)) *flags &= ~kHasWidth;
  *flags |= alt_flags & kStarStart;
  // A newline separates alternatives just as "|" does.
  while (*parse_ == '|' || *parse_ == '\n') {
    ++parse_;
    branch = ParseAlternative(&alt_flags);
    if (branch < 0) return -1;
    SetTail(first, branch);
    if (!(alt_flags & kHasWidth)) *flags &= ~kHasWidth;
    *flags |= alt_flags & kStarStart;
  }

  // Every alternative ends at the node after the expression.
  int64_t ender =
      EmitNode(static_cast<unsigned char>(group ? kClose + number : kEnd));
  SetTail(first, ender);
  // Each branch's own chain is also ended at the closing node, so every alternative continues
  // after the expression.
  for (int64_t b = first; b >= 0; b = Next(b)) SetOperandTail(b, ender);

  if (group) {
    if (*parse_ != ')') {
      Fail("unmatched ()");
      return -1;
    }
    ++parse_;
  } else if (*parse_ != '\0') {
    Fail(*parse_ == ')' ? "unmatched ()" : "junk on end");
    return -1;
  }
  return first;
}

int64_t CompiledRegexp::ParseAlternative(int *flags) {
  *flags = 0;
  // The branch node comes first and its operand chain follows it directly, which is where
  // MatchFrom enters it.
  int64_t branch = EmitNode(kBranch);
  int64_t chain = -1;
  while (*parse_ != '\0' && *parse_ != '|' && *parse_ != '\n' &&
         *parse_ != ')') {
    int piece_flags = 0;
    int64_t latest = ParsePiece(&piece_flags);
    if (latest < 0) return -1;
    *flags |= piece_flags & kHasWidth;
    if (chain < 0) {
      *flags |= piece_flags & kStarStart;
    } else {
      // kStarStart comes only from the first piece, while width from any piece counts.
      SetTail(chain, latest);
    }
    chain = latest;
  }
  // An empty alternative gets a kNothing node so the branch still has an operand.
  if (chain < 0) EmitNode(kNothing);
  return branch;
}

int64_t CompiledRegexp::ParsePiece(int *flags) {
  int atom_flags = 0;
  int64_t atom = ParseAtom(&atom_flags);
  if (atom < 0) return -1;
  char op = *parse_;
  if (!IsRepeatOp(op)) {
    *flags = atom_flags;
    return atom;
  }
  // A "*" or "+" on an operand that could match nothing is refused; "()*" fails here, while "()?"
  // is allowed.
  if (!(atom_flags & kHasWidth) && op != '?') {
    Fail("*+ operand could be empty");
    return -1;
  }
  *flags = op != '+' ? kStarStart : kHasWidth;

  // A simple atom matches one character, so a kStar node can count its repeats directly with
  // Repeat.
  if (op == '*' && (atom_flags & kSimple)) {
    InsertNode(kStar, atom);
  } else if (op == '*') {
    // x* as (x&|), where & loops back to the branch.
    InsertNode(kBranch, atom);
    SetOperandTail(atom, EmitNode(kBack));
    SetOperandTail(atom, atom);
    SetTail(atom, EmitNode(kBranch));
    SetTail(atom, EmitNode(kNothing));
  } else if (op == '+' && (atom_flags & kSimple)) {
    InsertNode(kPlus, atom);
  } else if (op == '+') {
    // x+ as x(&|).
    int64_t next = EmitNode(kBranch);
    SetTail(atom, next);
    SetTail(EmitNode(kBack), atom);
    SetTail(next, EmitNode(kBranch));
    SetTail(atom, EmitNode(kNothing));
  } else {
    // x? as (x|).
    InsertNode(kBranch, atom);
    SetTail(atom, EmitNode(kBranch));
    int64_t next = EmitNode(kNothing);
    SetTail(atom, next);
    SetOperandTail(atom, next);
  }
  ++parse_;
  // After the operator is taken, a second one such as "a**" is refused.
  if (IsRepeatOp(*parse_)) {
    Fail("nested *?+");
    return -1;
  }
  return atom;
}

int64_t CompiledRegexp::ParseAtom(int *flags) {
  *flags = 0;
  int64_t node = -1;
  char c = *parse_;
  switch (c) {
    case '^':
      ++parse_;
      // Anchors match no characters, so they set no flags.
      return EmitNode(kLineStart);
    case '$':
      ++parse_;
      return EmitNode(kLineEnd);
    case '.':
      ++parse_;
      *flags |= kHasWidth | kSimple;
      return EmitNode(kAny);
    case '[':
      ++parse_;
      return ParseClass(flags);
    case '(': {
      ++parse_;
      int group_flags = 0;
      node = ParseExpression(true, &group_flags);
      if (node < 0) return -1;
      *flags |= group_flags & (kHasWidth | kStarStart);
      return node;
    }
    case '\0':
    case '|':
    case '\n':
    case ')':
      // The callers stop before these.
      Fail("internal urp");
      return -1;
    case '?':
    case '+':
    case '*':
      Fail("?+* follows nothing");
      return -1;
    case '\\':
      ++parse_;
      switch (*parse_) {
        case '\0':
          Fail("trailing \\");
          return -1;
        case '<':
          ++parse_;
          return EmitNode(kWordStart);
        case '>':
          ++parse_;
          return EmitNode(kWordEnd);
        default:
          node = EmitNode(kLiteral);
          // The escaped character becomes a one-character literal, so "\." matches only a dot.
          EmitByte(static_cast<unsigned char>(*parse_++));
          EmitByte(0);
          *flags |= kHasWidth | kSimple;
          return node;
      }
    default:
      return ParseLiteralRun(flags);
  }
}

int64_t CompiledRegexp::ParseClass(int *flags) {
  int64_t node;
  if (*parse_ == '^') {
    node = EmitNode(kAnyBut);
    ++parse_;
  } else {
    node = EmitNode(kAnyOf);
  }
  // A leading "]" or "-" is a member; "[]a]" matches "]" or "a".
  if (*parse_ == ']' || *parse_ == '-') {
    EmitByte(static_cast<unsigned char>(*parse_++));
  }
  while (*parse_ != '\0' && *parse_ != ']') {
    if (*parse_ != '-') {
      EmitByte(static_cast<unsigned char>(*parse_++));
      continue;
    }
    ++parse_;
    // A "-" just before the closing bracket is a member, as in "[a-]".
    if (*parse_ == ']' || *parse_ == '\0') {
      EmitByte('-');
      continue;
    }
    // The range's first character was emitted as a member already; a "-"
    // here always follows one, as a leading "-" was taken above.
    int from = static_cast<unsigned char>(parse_[-2]) + 1;
    int to = static_cast<unsigned char>(parse_[0]);
    // For "[a-d]", 'a' is already a member and 'b' through 'd' are added. "[a-a]" adds nothing,
    // and "[d-a]" is refused.
    if (from > to + 1) {
      Fail("invalid [] range");
      return -1;
    }
    for (; from <= to; ++from) EmitByte(static_cast<unsigned char>(from));
    ++parse_;
  }
  // The zero ends the member list that InClass searches with strchr.
  EmitByte(0);
  if (*parse_ != ']') {
    Fail("unmatched []");
    return -1;
  }
  ++parse_;
  *flags |= kHasWidth | kSimple;
  return node;
}

// Ordinary characters up to the next one with a meaning. When the run is
// followed by a repeat operator its last character is left for the next
// atom, so that the operator applies to that character alone.
int64_t CompiledRegexp::ParseLiteralRun(int *flags) {
  int64_t node = EmitNode(kLiteral);
  const char *backup = nullptr;  // where the current character starts
  for (;;) {
    char c = *parse_++;
    char next = *parse_;
    if (next == '\0' || next == '\n' || next == '$' || next == '(' ||
        next == ')' || next == '.' || next == '[' || next == '^' ||
        next == '|') {
      EmitByte(static_cast<unsigned char>(c));
      break;
    }
    if (IsRepeatOp(next)) {
      if (!backup) {
        EmitByte(static_cast<unsigned char>(c));
      } else {
        // For "abc*" the run stops as "ab" and the parse goes back to 'c', which becomes its own
        // atom under the star. For "a*" there is no earlier character, so 'a' is kept.
        parse_ = backup;
      }
      break;
    }
    if (next == '\\') {
      EmitByte(static_cast<unsigned char>(c));
      char quoted = parse_[1];
      if (quoted == '\0' || quoted == '<' || quoted == '>') break;
      // The backslash is the backup point; the quoted character comes next.
      backup = parse_;
      ++parse_;
      continue;
    }
    EmitByte(static_cast<unsigned char>(c));
    backup = parse_;
  }
  EmitByte(0);
  *flags |= kHasWidth;
  // The run is simple only when it holds one character, as for "a" in "a*".
  if (!backup) *flags |= kSimple;
  return node;
}

// --- Matching ---

int CompiledRegexp::Match(const StrPtr &text) {
  if (!record_) return 0;
  const char *begin = text.Text();
  const char *end = begin + text.Length();
  // Text that lacks the required literal cannot match, so it is refused without a backtracking
  // search.
  if (record_->required_literal && record_->required_length > 0 &&
      !memmem(begin, text.Length(), record_->required_literal,
              static_cast<size_t>(record_->required_length))) {
    return 0;
  }
  text_begin_ = begin;
  text_end_ = end;
  steps_ = 0;
  gave_up_ = false;
  // An anchored program is tried only at the beginning; kLineStart matches nowhere else.
  if (record_->anchored) return TryAt(begin);
  // Starts run up to and including the end, so a pattern that can match nothing can match there.
  for (const char *s = begin; s <= end; ++s) {
    if (record_->required_first) {
      // Each start jumps to the next place holding the required first character. At the end memchr
      // searches no bytes, so the loop returns 0.
      s = static_cast<const char *>(std::memchr(s, record_->required_first,
                                                static_cast<size_t>(end - s)));
      if (!s) return 0;
    }
    int r = TryAt(s);
    if (r != 0) return r;
  }
  return 0;
}

int CompiledRegexp::TryAt(const char *at) {
  // The group marks are cleared because MatchFrom only sets a mark that is still null.
  for (int i = 0; i < RegexpRecord::kGroups; ++i) {
    record_->start[i] = nullptr;
    record_->end[i] = nullptr;
  }
  input_ = at;
  // Node 1 is the first branch after the magic byte.
  int matched = MatchFrom(1, 0);
  if (gave_up_) return -1;
  if (!matched) return 0;
  record_->start[0] = at;
  record_->end[0] = input_;
  return 1;
}

// A group that took no part in the match has null marks and yields false.
bool CompiledRegexp::Group(int n, StrPtr *out) const {
  if (!record_ || n < 0 || n >= RegexpRecord::kGroups || !record_->start[n] ||
      !record_->end[n] || record_->end[n] < record_->start[n]) {
    return false;
  }
  out->Set(record_->start[n],
           static_cast<uint32_t>(record_->end[n] - record_->start[n]));
  return true;
}

// The operand is matched as many times as possible from input_, input_ is moved past those
// characters and the count is returned; kAny takes the rest of the text, and other opcodes take
// nothing.
int64_t CompiledRegexp::Repeat(int64_t node) {
  const unsigned char *prog = record_->Program();
  const char *operand = reinterpret_cast<const char *>(prog + node + kNodeSize);
  const char *scan = input_;
  switch (prog[node]) {
    case kAny:
      scan = text_end_;
      break;
    case kLiteral:
      while (scan < text_end_ && *scan == operand[0]) ++scan;
      break;
    case kAnyOf:
      while (scan < text_end_ && InClass(operand, *scan)) ++scan;
      break;
    case kAnyBut:
      while (scan < text_end_ && !InClass(operand, *scan)) ++scan;
      break;
    default:
      break;
  }
  int64_t count = scan - input_;
  input_ = scan;
  return count;
}

// Follows the chain from node; recurses only where it must be able to back
// up (alternatives, repeats, group marks), and gives up past the limits.
int CompiledRegexp::MatchFrom(int64_t node, int depth) {
  // The recursion depth is limited, and exceeding it sets gave_up_, which makes TryAt return -1.
  if (depth > kMaxMatchDepth) {
    gave_up_ = true;
    return 0;
  }
  const unsigned char *prog = record_->Program();
  for (int64_t scan = node; scan >= 0;) {
    if (++steps_ > kMaxMatchSteps) {
      gave_up_ = true;
      return 0;
    }
    int64_t next = Next(scan);
    const char *operand =
        reinterpret_cast<const char *>(prog + scan + kNodeSize);
    unsigned char op = prog[scan];
    switch (op) {
      case kLineStart:
        // kLineStart and kLineEnd match only at the ends of the whole text, not at newlines inside
        // it.
        if (input_ != text_begin_) return 0;
        break;
      case kLineEnd:
        if (input_ != text_end_) return 0;
        break;
      case kWordStart:
        // A word starts where a word character follows a non-word character or the beginning of
        // the text.
        if (input_ == text_end_ || !IsWordChar(*input_)) return 0;
        if (input_ > text_begin_ && IsWordChar(input_[-1])) return 0;
        break;
      case kWordEnd:
        if (input_ < text_end_ && IsWordChar(*input_)) return 0;
        if (input_ == text_begin_ || !IsWordChar(input_[-1])) return 0;
        break;
      case kAny:
        if (input_ == text_end_) return 0;
        ++input_;
        break;
      case kLiteral: {
        size_t length = strnlen(
            operand, static_cast<size_t>(program_size_ - scan - kNodeSize));
        if (static_cast<size_t>(text_end_ - input_) < length ||
            std::memcmp(operand, input_, length) != 0) {
          return 0;
        }
        input_ += length;
        break;
      }
      case kAnyOf:
        if (input_ == text_end_ || !InClass(operand, *input_)) return 0;
        ++input_;
        break;
      case kAnyBut:
        if (input_ == text_end_ || InClass(operand, *input_)) return 0;
        ++input_;
        break;
      case kNothing:
      case kBack:
        break;
      case kBranch:
        // A branch whose next node is not a branch is the only alternative, so its operand is
        // followed without a new frame.
        if (next < 0 || prog[next] != kBranch) {
          next = scan + kNodeSize;  // no choice: no need to recurse
          break;
        }
        // Each alternative is tried from the same input position, which is restored after a
        // failure.
        do {
          const char *save = input_;
          if (MatchFrom(scan + kNodeSize, depth + 1)) return 1;
          if (gave_up_) return 0;
          input_ = save;
          scan = Next(scan);
        } while (scan >= 0 && prog[scan] == kBranch);
        return 0;
      case kStar:
      case kPlus: {
        // Try the next node only where its first character could match.
        int next_char = -1;
        if (next >= 0 && prog[next] == kLiteral)
          next_char = prog[next + kNodeSize];
        int64_t min = op == kStar ? 0 : 1;
        const char *save = input_;
        // Repeats back off from the longest run. For "a*ab" on "aaab", Repeat counts 3; at 3 the
        // next character 'b' is not 'a' and is skipped, and at 2 the literal "ab" matches.
        for (int64_t n = Repeat(scan + kNodeSize); n >= min; --n) {
          if (++steps_ > kMaxMatchSteps) {
            gave_up_ = true;
            return 0;
          }
          input_ = save + n;
          if (next_char < 0 ||
              (input_ < text_end_ &&
               static_cast<unsigned char>(*input_) == next_char)) {
            if (MatchFrom(next, depth + 1)) return 1;
            if (gave_up_) return 0;
          }
        }
        return 0;
      }
      case kEnd:
        // The end node leaves input_ where the match ends, and TryAt reads it as the end of group
        // 0.
        return 1;
      default:
        if (op > kOpen && op < kOpen + RegexpRecord::kGroups) {
          const char *save = input_;
          // The rest is matched first, so the mark is set only on a path that succeeds.
          if (!MatchFrom(next, depth + 1)) return 0;
          // A later pass through the same group has set it already.
          if (!record_->start[op - kOpen]) record_->start[op - kOpen] = save;
          return 1;
        }
        if (op > kClose && op < kClose + RegexpRecord::kGroups) {
          const char *save = input_;
          if (!MatchFrom(next, depth + 1)) return 0;
          if (!record_->end[op - kClose]) record_->end[op - kClose] = save;
          return 1;
        }
        return 0;  // not a node of ours
    }
    scan = next;
  }
  return 0;
}
