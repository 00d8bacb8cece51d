// The tokeniser of filled-in form text.
//
// A form is a text of entries: a tag at the start of a line followed by ":",
// then a value on the same line, or values on following lines indented by
// white space, or (for text fields) a block of indented lines. "#" comments
// out the rest of a line; "##" makes a comment token. The lexer is a state
// machine of twelve states over seven character classes whose every cell
// names the next state and one action; the caller asks for one token at a
// time and says whether it wants a tag or value (value mode) or a block of
// text lines (block mode). The state survives between calls: after a tag the
// caller asks for that field's values.
//
// The text is NUL-terminated and borrowed (the caller keeps it alive and
// unchanged while the lexer lives); the lexer never steps past the NUL.
//
// Thread rules: one lexer belongs to one thread.
#ifndef QF_SERVER_SPECLEXER_H_
#define QF_SERVER_SPECLEXER_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class SpecLexer {
 public:
  // Token kinds returned by Next.
  enum Kind : int {
    kEnd = 0,          // end of text, or an error was set
    kTag = 1,          // a tag; the ":" after it has been passed
    kValue = 2,        // a value (value mode) or a finished block (block mode)
    kComment = 3,      // "##" before the call counter rose (after a value)
    kOwnComment = 4,   // "##" after it rose (on a line of its own)
    kEndOfValues = 5,  // the end of a field's values (value mode)
  };

  // Character classes.
  enum CharClass : int {
    kSp = 0,  // tab, carriage return, blank
    kNl,      // line feed
    kColon,
    kHash,
    kQuote,
    kOther,  // every other byte, 0x80 and above included
    kEos,    // the terminating NUL
    kClassCount,
  };

  enum State : int {
    kStart = 0,
    kTagState,
    kTagValue,    // after a tag, reading values
    kValueState,  // inside a value
    kLook,        // at the start of a line after a value
    kIndent,      // in the indent of a value line
    kQuoteState,  // inside a quoted part
    kQuote2,      // inside a quoted part, past its first line's end
    kBlockTagValue,
    kBlockValue,
    kBlockLook,
    kBlockIndent,
    kStateCount,
  };

  enum Action : int {
    kActEos = 0,
    kActAdvance,
    kActAdvanceBlank,
    kActComment,
    kActDoneValues,
    kActError,
    kActNoEndQuote,
    kActAddNewline,
    kActSaveStartAfterAdvance,
    kActSaveEol,
    kActSaveStart,
    kActReturnTag,
    kActReturnValue,
    kActAppendLine,
    kActAppendLineNl,
    kActionCount,
  };

  // text: NUL-terminated; borrowed.
  explicit SpecLexer(const char *text);

  // Runs the machine until an action returns; the token's text goes to
  // *out (see Kind). Errors ("Syntax error in ...", "No matching end quote
  // in ...") go to *e with kind kEnd.
  int Next(bool block_mode, StrBuf *out, Error *e);

  // Adds "Error detected at line %line%." with the current line number.
  void ReportLine(Error *e);

  // Steps one character; the line number rises when a newline is left. Does
  // nothing at the terminating NUL.
  void Advance();

  int Line() const { return line_; }

 private:
  void Classify();
  // The text between two positions, into *out.
  static void SetText(StrBuf *out, const char *from, const char *to);
  void AppendPendingNewlines(StrBuf *out);
  // The "comment" action; returns a token kind, or -1 to go on.
  int Comment(StrBuf *out);

  const char *pos_;
  int class_ = kEos;
  int line_ = 1;
  int state_ = kStart;
  int pending_newlines_ = 0;
  int call_count_ = 0;
  const char *start_ = nullptr;
  const char *end_ = nullptr;
  const char *eol_ = nullptr;
};

#endif  // QF_SERVER_SPECLEXER_H_
