// Errors as values, and the message ids they carry.
//
// An operation that can fail takes an Error *, adds a message (a static
// MessageId) with the arguments that fill its placeholders, and returns; the
// caller tests the error after each call:
//
//   e->AddMessage(MsgSupp::kRequiredParameter).AddArgText("client");
//   if (e->Failed()) return;
//
// An error's severity only rises: a message of at least the current severity
// sets severity and generic code. Info (1) never counts as a failure. An
// error holds at most 20 messages; a 21st replaces the 20th, so an error
// keeps its first 19 messages and the latest.
//
// Placeholder syntax of format texts (see StrBuf::ExpandFormat):
//   %name%        the variable's value; nothing when it is not set
//   %%            one "%"
//   %'text'%      text, literally (takes no argument)
//   [a%name%b|c]  a, the value, b when the value is set and not empty;
//                 otherwise c (nothing without "|")
//
// Arguments are stored as named variables in the error's own BufferDict; all
// messages of one error share it, and a look-up returns the first value
// stored under a name.
//
// Ownership: the Error owns its body (made on first use; a new Error
// allocates nothing). Formats normally point at static message texts; after
// ReadFrom they point into the borrowed dictionary, which must outlive the
// error's use of it (or copy the error: a copy owns formats and variables).
//
// Thread rules: not locked; an Error belongs to one thread at a time.
#ifndef QF_FOUNDATION_ERROR_H_
#define QF_FOUNDATION_ERROR_H_

#include <cstdint>

#include "foundation/strbuf.h"
#include "foundation/strdict.h"

// Severities held in bits 28-31 of a message code and in an Error.
enum ErrorSeverity : int {
  kSeverityEmpty = 0,
  kSeverityInfo = 1,
  kSeverityWarning = 2,
  kSeverityError = 3,
  kSeverityFatal = 4,
};

// Packs a message code: severity (bits 28-31), argument count (24-27, only
// informative), generic code (16-23), subsystem (10-15), number (0-9).
constexpr uint32_t MessageCode(int severity, int argc, int generic,
                               int subsystem, int number) {
  return (static_cast<uint32_t>(severity & 0xF) << 28) |
         (static_cast<uint32_t>(argc & 0xF) << 24) |
         (static_cast<uint32_t>(generic & 0xFF) << 16) |
         (static_cast<uint32_t>(subsystem & 0x3F) << 10) |
         static_cast<uint32_t>(number & 0x3FF);
}

// One message: a code and a static NUL-terminated format text. Two ids are
// the same message when their unique codes (subsystem and number) agree.
// Aggregate and constexpr, so message tables are constant-initialised and
// safe to read from other static initialisers.
struct MessageId {
  uint32_t code;
  const char *fmt;

  constexpr int Severity() const { return static_cast<int>(code >> 28); }
  constexpr int ArgCount() const {
    return static_cast<int>((code >> 24) & 0xF);
  }
  constexpr int Generic() const {
    return static_cast<int>((code >> 16) & 0xFF);
  }
  constexpr int Subsystem() const {
    return static_cast<int>((code >> 10) & 0x3F);
  }
  constexpr int Number() const { return static_cast<int>(code & 0x3FF); }
  constexpr int UniqueCode() const { return static_cast<int>(code & 0xFFFF); }
};

// The contents of a non-empty Error; owned by it and deleted with it.
struct ErrorBody {
  static constexpr int kMaxMessages = 20;

  // Where formats point (format_state).
  enum FormatState : int {
    kStaticFormats = 0,    // the static message texts
    kOwnFormats = 1,       // into format_store
    kBorrowedFormats = 2,  // into the borrowed dictionary
  };

  ErrorBody() = default;
  ErrorBody(const ErrorBody &) = delete;
  ErrorBody &operator=(const ErrorBody &) = delete;

  StrDict *dict = &own_dict;  // supplies placeholder values
  BufferDict own_dict;
  int count = 0;
  MessageId ids[kMaxMessages] = {};
  StrBuf format_store;  // copies of formats, each followed by a NUL
  int format_state = kStaticFormats;
  const char *arg_cursor = nullptr;  // next placeholder of the newest format
};

class Error {
 public:
  // Option bits of Format.
  enum FormatOption : int {
    kFormatIndent = 1,   // a tab before each message
    kFormatNewline = 2,  // a newline after the last message too
    kFormatNoLocal = 4,  // ignore localized formats ("lfmt<i>")
    kFormatCode = 8,     // prefix each message with "<unique code>:"
  };

  Error() = default;
  Error(const Error &other) : Error() { *this = other; }
  // Most errors never get a body: their destruction stays inline.
  virtual ~Error() {
    if (body_) FreeBody();
  }

  // Empties the error; messages and variables are dropped when the next
  // message is added.
  virtual void Reset() { severity_ = kSeverityEmpty; }
  // True for warning, error or fatal.
  virtual bool Failed() const { return severity_ > kSeverityInfo; }
  // Marshals the error: "code<i>" and "fmt<i>" per message, oldest first,
  // then every variable except "func" and names starting "code" or "fmt".
  // Without keep_quotes every %'text'% in a format is sent as text.
  virtual void WriteTo(StrDict *out, bool keep_quotes) const;

  Error &AddMessage(const MessageId &id);
  // Fill the next placeholder of the newest message; extra ones are ignored.
  Error &AddArg(const StrPtr &arg);
  Error &AddArgText(const char *text) { return AddArg(StrPtr(text)); }
  Error &AddArgInt(int32_t v);
  Error &AddArgInt64(int64_t v);

  int Severity() const { return severity_; }
  int Generic() const { return generic_; }
  // Meaningful only while the severity is not 0.
  int MessageCount() const { return body_ ? body_->count : 0; }
  // Null outside 0 to MessageCount()-1 (0 is the oldest).
  const MessageId *MessageAt(int i) const;
  bool HasMessage(const MessageId &id) const;
  bool FirstMessageIs(const MessageId &id) const;
  // The dictionary that supplies placeholder values; null without a body.
  StrDict *Variables() const { return body_ ? body_->dict : nullptr; }

  // Formats the messages, newest first, with FormatOption bits. An info
  // error appends to *buf; any other non-empty error replaces its contents.
  void Format(StrBuf *buf, int options) const;

  // Deep copy: the copy owns its formats and variables.
  Error &operator=(const Error &other);
  // Drops the newest message, for a caller that tells its reason in other
  // words; its placeholder values stay, unused. An error left without
  // messages is empty.
  void DropNewestMessage();
  // Merges other's messages (up to 20 in all) and variables into this one.
  void AppendFrom(const Error &other, bool skip_duplicates);
  // Copies every format into this error's own store.
  void OwnFormats();
  // Rebuilds the error from a marshalled dictionary, borrowing it for
  // variables and formats.
  void ReadFrom(StrDict *in);

 private:
  void FreeBody();
  ErrorBody *Body();
  void EmptyBody();
  void RaiseSeverity(uint32_t code);
  void CopyFormatsFrom(const ErrorBody &from);

  int severity_ = kSeverityEmpty;
  int generic_ = 0;
  ErrorBody *body_ = nullptr;  // owned
};

#endif  // QF_FOUNDATION_ERROR_H_
