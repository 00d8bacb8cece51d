/*
 * Runs the form tokeniser. ClassOf sorts each byte into one of seven columns. Next then keeps
 * looking up kTable[state][class], entering the cell's next state and running its action until an
 * action returns a token kind. Advance is the only way forward and it stops at the NUL. start_,
 * end_ and eol_ mark the text being gathered, and in block mode lines are appended to *out while
 * blank lines wait in pending_newlines_.
 */
#include "server/speclexer.h"

#include "foundation/debug.h"
#include "server/msgspec.h"

namespace {

struct Cell {
  int8_t next;
  int8_t action;
};

using S = SpecLexer;

// Shorthands that keep the table below readable as a grid.
// clang-format off
constexpr int8_t ST = S::kStart, TG = S::kTagState, TV = S::kTagValue,
                 VL = S::kValueState, LK = S::kLook, IN = S::kIndent,
                 QU = S::kQuoteState, Q2 = S::kQuote2,
                 BT = S::kBlockTagValue, BV = S::kBlockValue,
                 BL = S::kBlockLook, BI = S::kBlockIndent;
constexpr int8_t aEOS = S::kActEos, aADV = S::kActAdvance,
                 aBLK = S::kActAdvanceBlank, aCMT = S::kActComment,
                 aDONE = S::kActDoneValues, aERR = S::kActError,
                 aNOQ = S::kActNoEndQuote, aNL = S::kActAddNewline,
                 aSSA = S::kActSaveStartAfterAdvance, aEOL = S::kActSaveEol,
                 aSS = S::kActSaveStart, aTAG = S::kActReturnTag,
                 aVAL = S::kActReturnValue, aAPP = S::kActAppendLine,
                 aAPN = S::kActAppendLineNl;

// Columns: sp, nl, ":", "#", '"', other, EOS.
constexpr Cell kTable[S::kStateCount][S::kClassCount] = {
    /* START */
    {{ST, aADV}, {ST, aADV}, {ST, aERR}, {ST, aCMT}, {TG, aSS}, {TG, aSS},
     {ST, aEOS}},
    /* TAG */
    {{ST, aERR}, {ST, aERR}, {TV, aTAG}, {ST, aERR}, {TG, aADV}, {TG, aADV},
     {ST, aERR}},
    /* tTAGV */
    {{TV, aADV}, {LK, aADV}, {VL, aSS}, {TV, aCMT}, {QU, aSS}, {VL, aSS},
     {ST, aERR}},
    /* tVAL */
    {{VL, aBLK}, {LK, aVAL}, {VL, aADV}, {LK, aVAL}, {QU, aADV}, {VL, aADV},
     {LK, aVAL}},
    /* tLOOK */
    {{IN, aSSA}, {LK, aNL}, {ST, aERR}, {LK, aCMT}, {ST, aDONE}, {ST, aDONE},
     {ST, aDONE}},
    /* tIND */
    {{IN, aSSA}, {LK, aNL}, {VL, aADV}, {LK, aCMT}, {QU, aADV}, {VL, aADV},
     {ST, aERR}},
    /* QUOTE */
    {{QU, aADV}, {Q2, aEOL}, {QU, aADV}, {QU, aADV}, {VL, aADV}, {QU, aADV},
     {Q2, aEOL}},
    /* QUOTE2 */
    {{Q2, aADV}, {Q2, aADV}, {Q2, aADV}, {Q2, aADV}, {VL, aADV}, {Q2, aADV},
     {QU, aNOQ}},
    /* bTAGV */
    {{BT, aADV}, {BL, aADV}, {BV, aSS}, {BV, aSS}, {BV, aSS}, {BV, aSS},
     {ST, aERR}},
    /* bVAL */
    {{BV, aADV}, {BL, aAPP}, {BV, aADV}, {BV, aADV}, {BV, aADV}, {BV, aADV},
     {BL, aAPN}},
    /* bLOOK */
    {{BI, aSSA}, {BL, aNL}, {ST, aERR}, {BL, aCMT}, {ST, aDONE}, {ST, aDONE},
     {ST, aDONE}},
    /* bIND */
    {{BI, aADV}, {BL, aNL}, {BV, aADV}, {BV, aADV}, {BV, aADV}, {BV, aADV},
     {ST, aERR}},
};
// clang-format on

constexpr const char *kStateNames[S::kStateCount] = {
    "START", "TAG",    "tTAGV", "tVAL", "tLOOK", "tIND",
    "QUOTE", "QUOTE2", "bTAGV", "bVAL", "bLOOK", "bIND"};

constexpr const char *kClassNames[S::kClassCount] = {"sp", "nl", ":",  "#",
                                                     "\"", "*",  "EOS"};

constexpr const char *kActionNames[S::kActionCount] = {
    "EOS",          "advance",     "advance blank",
    "comment",      "done values", "error",
    "no endquote",  "add newline", "save start after advance",
    "save eol",     "save start",  "return tag",
    "return value", "append line", "append line + nl"};

// Tab and carriage return count as blanks, so a CRLF line ends at its line feed like any other
// line.
int ClassOf(unsigned char c) {
  switch (c) {
    case '\t':
    case '\r':
    case ' ':
      return S::kSp;
    case '\n':
      return S::kNl;
    case ':':
      return S::kColon;
    case '#':
      return S::kHash;
    case '"':
      return S::kQuote;
    case 0:
      return S::kEos;
    default:
      return S::kOther;
  }
}

}  // namespace

// A null text reads as an empty one, and Classify sets class_ for the first byte before Next makes
// its first lookup.
SpecLexer::SpecLexer(const char *text) : pos_(text ? text : "") { Classify(); }

void SpecLexer::Classify() {
  class_ = ClassOf(static_cast<unsigned char>(*pos_));
}

// line_ rises only when a line feed is stepped off, so it is the number of the line holding pos_,
// counted from 1.
void SpecLexer::Advance() {
  if (class_ == kEos) return;
  if (class_ == kNl) ++line_;
  ++pos_;
  Classify();
}

void SpecLexer::SetText(StrBuf *out, const char *from, const char *to) {
  out->Set(from, to > from ? static_cast<uint32_t>(to - from) : 0);
}

void SpecLexer::AppendPendingNewlines(StrBuf *out) {
  for (; pending_newlines_ > 0; --pending_newlines_) out->AppendText("\n");
}

void SpecLexer::ReportLine(Error *e) {
  e->AddMessage(MsgSpec::kErrorAtLine).AddArgInt(line_);
}

// Entered at a '#', this always runs to the line's end and leaves the newline unread. Only a '#'
// straight after the first makes a token, running from start_ to that end. call_count_ is zeroed
// by each Next and raised on entering after a tag and at each line feed passed. So "##" after a
// value on the value's own line gives kComment, and one on a later line gives kOwnComment.
int SpecLexer::Comment(StrBuf *out) {
  if (class_ == kNl || class_ == kEos) return -1;
  Advance();
  bool is_token = class_ == kHash;
  while (class_ != kNl && class_ != kEos) Advance();
  if (!is_token) return -1;
  SetText(out, start_, pos_);
  return call_count_ ? kOwnComment : kComment;
}

int SpecLexer::Next(bool block_mode, StrBuf *out, Error *e) {
  call_count_ = 0;
  start_ = end_ = eol_ = pos_;
  if (block_mode) {
    out->Clear();
    out->NulTerminate();
    pending_newlines_ = 0;
  }
  const bool trace = DebugLevel(kDebugSpec) >= 5;

  for (;;) {
    if (state_ == kTagValue) {
      ++call_count_;
      // Block mode moves the reading of a field's values to the b-states, where ':', '#' and '"'
      // inside a line are plain text.
      if (block_mode) state_ = kBlockTagValue;
    }
    // For "Job: x\n", START at 'J' saves the start, TAG steps over "ob", and ':' returns the tag
    // "Job" past the colon. The next call starts in tTAGV, skips the blank, saves the start at 'x'
    // and returns the value "x" at the newline, leaving the newline for tLOOK.
    const Cell cell = kTable[state_][class_];
    if (trace) {
      TunableTable::DebugPrint("x[%s][%s] -> %s\n", kStateNames[state_],
                               kClassNames[class_], kActionNames[cell.action]);
    }
    state_ = cell.next;

    switch (cell.action) {
      case kActEos:
        return kEnd;
      case kActAdvance:
        Advance();
        end_ = pos_;
        break;
      // Blanks do not move end_, so trailing blanks fall outside the value, while blanks between
      // words stay once a later byte moves end_: "a b  " gives "a b".
      case kActAdvanceBlank:
        Advance();
        break;
      case kActComment: {
        int kind = Comment(out);
        if (kind >= 0) return kind;
        break;
      }
      case kActDoneValues:
        // The byte that ends the values is left unread so START can read it as the next tag; in
        // block mode the gathered block is returned here as kValue.
        return block_mode ? kValue : kEndOfValues;
      case kActError:
        SetText(out, start_, end_);
        e->AddMessage(MsgSpec::kSyntaxError).AddArg(*out);
        return kEnd;
      case kActNoEndQuote:
        SetText(out, start_, eol_);
        e->AddMessage(MsgSpec::kNoEndQuote).AddArg(*out);
        return kEnd;
      case kActAddNewline:
        Advance();
        ++call_count_;
        if (block_mode) ++pending_newlines_;
        break;
      case kActSaveStartAfterAdvance:
        Advance();
        start_ = end_ = pos_;
        break;
      case kActSaveEol:
        eol_ = pos_;
        break;
      case kActSaveStart:
        start_ = pos_;
        Advance();
        end_ = pos_;
        break;
      case kActReturnTag:
        SetText(out, start_, end_);
        Advance();
        return kTag;
      case kActReturnValue:
        SetText(out, start_, end_);
        return kValue;
      // Advancing first puts the line feed inside the appended bytes. Held-back blank lines are
      // written only before a later line, so blank lines at the end of a block are dropped.
      case kActAppendLine:
        Advance();
        AppendPendingNewlines(out);
        out->AppendBytes(start_, static_cast<uint32_t>(pos_ - start_));
        break;
      // At the NUL nothing can be stepped over, so the last line gets its "\n" written out
      // explicitly.
      case kActAppendLineNl:
        AppendPendingNewlines(out);
        out->AppendBytes(start_, static_cast<uint32_t>(pos_ - start_));
        out->AppendText("\n");
        break;
    }
  }
}
