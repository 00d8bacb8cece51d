// The command-line option parser: turns the words of a command line into
// (key, sub-flag, value) entries according to a compact flag string, checks
// how many words are left over, and reports every fault as a message in the
// caller's Error followed by the caller's usage message. It never prints and
// never ends the process.
//
// Flag string: each accepted option character, optionally followed by one
// marker:
//   (none)  a flag; its value is "true"; flags may share a word (-fy)
//   ':'     takes an argument: the rest of the word (-tmerge), else the whole
//           next word, even one that begins with "-"
//   '#'     as ':', and the argument must be a non-negative decimal integer
//           (an optional sign, digits, no fraction)
//   '$'     as ':', and option parsing ends after this option
//   '+'     the next character of the word is a sub-flag kept with the
//           entry; then an argument as for ':'
//   '.'     the rest of the word, possibly empty, is the value
//
// Long options ("--name" or "--name=value") are accepted only when their
// code is in the caller's zero-terminated list and the parser's table has a
// row for it. "--explain" turns the next option word into a request for its
// help (the usage message and the option's help message).
//
// Ownership: values point into the caller's words, which must outlive the
// OptionSet, or at static texts ("true", the empty text).
// Thread rules: one OptionSet belongs to one thread; the table is static.
#ifndef QF_FOUNDATION_OPTIONS_H_
#define QF_FOUNDATION_OPTIONS_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

// One row of a long-option table; a row whose name is null ends the table.
struct LongOption {
  const char *name;
  int code;          // 65 to 2117; the entry's key when short_letter is 0
  int short_letter;  // the entry's key, or 0
  char kind;         // 0 flag, ':' '#' '$' argument, '?' optional argument
  const MessageId *help;
};

// The built-in long options. No command of this system accepts long options,
// so the table holds no rows; it is here so that "--name" is refused with
// the usual message.
extern const LongOption kLongOptions[];

class OptionSet {
 public:
  static constexpr int kMaxOptions = 256;

  // Bits of the argument-count word: how many words may be left.
  enum ArgCount : int {
    kOneWord = 0x01,
    kTwoWords = 0x02,
    kThreeWords = 0x04,
    kMoreWords = 0x08,  // four or more
    kNoWord = 0x10,  // none; a wrong count then reads "Unexpected arguments."
    kNoWordNull = 0x20,  // none; the count becomes 1 and the vector null
  };

  // table: the long options to accept from; kLongOptions by default.
  explicit OptionSet(const LongOption *table = kLongOptions);
  OptionSet(const OptionSet &) = delete;
  OptionSet &operator=(const OptionSet &) = delete;

  // Parses the options at the front of *argv (*argc words) and leaves
  // *argc / *argv describing the words after them. long_codes is a
  // zero-terminated list of the long-option codes to accept (null for none).
  // Faults are added to *e, each but "Too many options on command!" followed
  // by usage; entries parsed before a fault stay.
  void Parse(int *argc, StrPtr **argv, const char *flags, const int *long_codes,
             int arg_count, const MessageId &usage, Error *e);
  // Parse over a C vector of NUL-terminated words, with no long options;
  // advances *argv past the words consumed.
  void ParseArgv(int *argc, char ***argv, const char *flags, int arg_count,
                 const MessageId &usage, Error *e);

  // The value of the n-th entry (from 0, in parse order) with this key and
  // sub-flag, or null. n = 0 tells whether the option was given.
  const StrPtr *Find(int key, int sub_flag = 0, int n = 0) const;

 private:
  void Add(int key, int sub_flag, const StrPtr &value);
  const LongOption *Row(const StrPtr &name, const int *long_codes) const;
  const LongOption *RowByCode(int code) const;
  void AddAllHelp(const int *long_codes, Error *e) const;
  void Explain(const StrPtr &word, const char *flags, const int *long_codes,
               const MessageId &usage, Error *e) const;

  const LongOption *table_;
  int count_ = 0;
  int keys_[kMaxOptions];
  unsigned char sub_flags_[kMaxOptions];
  StrPtr values_[kMaxOptions];
};

#endif  // QF_FOUNDATION_OPTIONS_H_
