// CompiledRegexp: a classic regular expression compiled into a compact node
// program, with the hints a matcher uses to skip hopeless starting points.
//
// Syntax: alternatives separated by "|" or a newline; "(" ")" groups (at most
// nine); "[...]" and "[^...]" classes with "a-z" ranges; ".", "^" (start of
// text), "$" (end of text); "*", "+" and "?" after an atom; "\<" and "\>" for
// the start and end of a word; "\" before any other character makes it
// literal. Patterns come from configuration, so every failure is a message
// ("Regular expression error: %text%"), never a crash: program size, groups
// and parser depth are bounded (the parser only recurses into groups).
//
// Compiled record (RegexpRecord), in order: ten start and ten end positions
// of groups (filled by Match; group 0 is the whole match), the required first
// character (0 for none), the anchored flag, the longest literal every match
// must contain (a pointer into the program, and its length), then the node
// program: the magic byte 0x9C, then nodes.
//
// Node layout:
//   offset  size  field
//        0     1  opcode (table below)
//        1     2  offset to the next node, high byte first; 0 for none; for
//                 the back node it counts backwards
//        3     *  operand: a zero-terminated character list for the literal
//                 and class nodes, nothing for the others
//
// Opcodes: 0 end, 1 line start, 2 line end, 3 any, 4 any of, 5 any but,
// 6 branch (operand: the alternative's first node), 7 back, 8 literal,
// 9 nothing, 10 star (operand: one single-character node), 11 plus,
// 12 word start, 13 word end, 20+n open group n, 30+n close group n.
//
// Ownership: the object owns its record; a failed Compile leaves none.
// Thread rules: not locked; one thread at a time (Match writes the group
// positions into the record).
#ifndef QF_FOUNDATION_COMPILEDREGEXP_H_
#define QF_FOUNDATION_COMPILEDREGEXP_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

struct RegexpRecord {
  static constexpr int kGroups = 10;

  const char *start[kGroups];
  const char *end[kGroups];
  char required_first;  // 0 for none
  char anchored;
  const char *required_literal;  // into the program; null for none
  int32_t required_length;

  // The node program follows the record in the same allocation.
  unsigned char *Program() {
    return reinterpret_cast<unsigned char *>(this + 1);
  }
  const unsigned char *Program() const {
    return reinterpret_cast<const unsigned char *>(this + 1);
  }
};

class CompiledRegexp {
 public:
  // Opcodes of the node program.
  enum Opcode : unsigned char {
    kEnd = 0,
    kLineStart = 1,
    kLineEnd = 2,
    kAny = 3,
    kAnyOf = 4,
    kAnyBut = 5,
    kBranch = 6,
    kBack = 7,
    kLiteral = 8,
    kNothing = 9,
    kStar = 10,
    kPlus = 11,
    kWordStart = 12,
    kWordEnd = 13,
    kOpen = 20,   // + group number
    kClose = 30,  // + group number
  };
  static constexpr unsigned char kMagic = 0x9C;
  // A program of this many bytes or more is refused ("regexp too big").
  static constexpr int64_t kMaxProgram = 32767;
  // Match gives up (returns -1) past this nesting of its backtracking...
  static constexpr int kMaxMatchDepth = 2000;
  // ...or after this many node visits.
  static constexpr int64_t kMaxMatchSteps = 1000000;

  CompiledRegexp() = default;
  CompiledRegexp(const CompiledRegexp &) = delete;
  CompiledRegexp &operator=(const CompiledRegexp &) = delete;
  ~CompiledRegexp();

  // Compiles pattern (a C string; null adds "NULL argument"). On success the
  // object holds the program; on failure the message is added to *e and the
  // object holds none. A program held before is dropped either way.
  void Compile(const char *pattern, Error *e);

  bool HasProgram() const { return record_ != nullptr; }
  // The compiled record; null without a program.
  const RegexpRecord *Record() const { return record_; }
  // The node program (starting with the magic byte) and its size in bytes.
  const unsigned char *Program() const {
    return record_ ? record_->Program() : nullptr;
  }
  int ProgramSize() const { return record_ ? program_size_ : 0; }

  // Searches text for the leftmost match, alternatives tried in order and
  // repetitions longest first. Word characters are the ASCII letters and
  // digits and "_". Returns 1 on a match (the group positions then point
  // into text; a group that took no part is null), 0 when there is none or
  // no program, -1 when the search passes kMaxMatchDepth or kMaxMatchSteps.
  int Match(const StrPtr &text);
  // The text of group n (0 the whole match) of the last successful Match;
  // false when the group took no part or n is out of range.
  bool Group(int n, StrPtr *out) const;

 private:
  // Item flags of the parser.
  enum Flag : int {
    kHasWidth = 1,   // can never match the empty string
    kSimple = 2,     // matches exactly one character
    kStarStart = 4,  // starts with a star item
  };

  // Parser levels; each returns the offset of its first node, or -1 after
  // adding a message.
  int64_t ParseExpression(bool group, int *flags);
  int64_t ParseAlternative(int *flags);
  int64_t ParsePiece(int *flags);
  int64_t ParseAtom(int *flags);
  int64_t ParseClass(int *flags);
  int64_t ParseLiteralRun(int *flags);

  // Emitting; while sizing_ only size_ counts.
  int64_t EmitNode(unsigned char op);
  void EmitByte(unsigned char b);
  void InsertNode(unsigned char op, int64_t operand);
  void SetTail(int64_t node, int64_t target);
  void SetOperandTail(int64_t node, int64_t target);
  int64_t Next(int64_t node) const;
  void Fail(const char *text);

  void ComputeHints(int flags);

  // Matching.
  int TryAt(const char *at);
  int MatchFrom(int64_t node, int depth);
  int64_t Repeat(int64_t node);

  RegexpRecord *record_ = nullptr;  // owned
  int program_size_ = 0;

  // Compile state.
  Error *error_ = nullptr;
  const char *parse_ = nullptr;  // the next pattern character
  int groups_ = 1;               // the next group number
  bool sizing_ = true;           // first pass: nothing is written
  bool failed_ = false;
  int64_t emit_ = 0;  // the next program offset
  int64_t size_ = 0;  // bytes the first pass counted

  // Match state.
  const char *text_begin_ = nullptr;
  const char *text_end_ = nullptr;
  const char *input_ = nullptr;
  int64_t steps_ = 0;
  bool gave_up_ = false;
};

#endif  // QF_FOUNDATION_COMPILEDREGEXP_H_
