/*
 * Parses the option words at the front of a word vector into an OptionSet, kept as parallel arrays
 * of key, sub-flag and value. Parse takes words in order: single-dash words are checked against
 * the flag string with FindFlag, and double-dash words are looked up in the caller's code list
 * through Row and RowByCode. Each fault adds a message and, for most faults, the usage message,
 * then returns; entries added before the fault stay. "--explain" makes the next option word go to
 * Explain instead of being stored. Once the options end, the number of words left is checked
 * against the arg_count bits. ParseArgv wraps a C vector in StrPtr words for Parse.
 */
#include "foundation/options.h"

#include <cstring>
#include <vector>

#include "foundation/msgoptions.h"

// Only the terminating row: RowByCode stops at the null name at once, so with this table every
// "--name" other than "--explain" is refused.
constinit const LongOption kLongOptions[] = {
    {nullptr, 0, 0, 0, nullptr},
};

namespace {

// Values of flags and of empty arguments: static texts, made at the point of
// use so that no static initialiser runs first.
StrPtr TrueText() { return StrPtr("true", 4); }
StrPtr EmptyText() { return StrPtr("", 0); }

// The five markers a flag string may put after an option character; '?' is not among them, so
// optional arguments exist only for long options.
bool IsMarker(char c) {
  return c == ':' || c == '#' || c == '$' || c == '+' || c == '.';
}

// Finds c among the option characters of flags (markers are not options);
// sets *marker to the character's marker, 0 when it has none.
bool FindFlag(const char *flags, char c, char *marker) {
  // A NUL byte never names an option, although the loop below would never compare against it
  // anyway.
  if (c == 0) return false;
  for (const char *p = flags; *p;) {
    // When p[1] is the closing NUL it is not a marker, so p advances by one and the loop ends.
    char m = IsMarker(p[1]) ? p[1] : 0;
    if (*p == c) {
      *marker = m;
      return true;
    }
    // Steps over the character and its marker. For flags "ft:n#" and c = 'n', p moves 'f' by 1,
    // then 't' by 2, and 'n' is found with marker '#'.
    p += m ? 2 : 1;
  }
  return false;
}

// An optional sign, then decimal digits only, with a value of at least 0.
bool IsNonNegativeInteger(const StrPtr &text) {
  const char *p = text.Text();
  uint32_t n = text.Length();
  uint32_t i = 0;
  bool negative = false;
  // The sign is consumed first; "-0" and "-00" pass because the value is zero, "-5" fails, and
  // "+7" passes.
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  // An empty text or a sign with no digits is refused.
  if (i == n) return false;
  bool zero = true;
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    if (p[i] != '0') zero = false;
  }
  return !negative || zero;
}

// from must not exceed the word's length; equal gives an empty text.
StrPtr Rest(const StrPtr &word, uint32_t from) {
  return StrPtr(word.Text() + from, word.Length() - from);
}

// The name of a long-option word: after "--", up to the first "=".
StrPtr LongName(const StrPtr &word, uint32_t *equals) {
  // Starts after "--". When there is no '=', equals ends up as the word's length; for "--max=5"
  // the name is "max" and equals is 5.
  uint32_t i = 2;
  while (i < word.Length() && word.Text()[i] != '=') ++i;
  *equals = i;
  return StrPtr(word.Text() + 2, i - 2);
}

// Option texts of messages follow the "-" of the format, so a long option
// shows as "--name".
void AddOptionMessage(Error *e, const MessageId &id, const StrPtr &option) {
  e->AddMessage(id).AddArg(option);
}

void AddLongOptionMessage(Error *e, const MessageId &id, const StrPtr &name) {
  // The leading '-' together with the format's own '-' shows the name as "--name".
  StrBuf text("-");
  text.AppendStr(name);
  AddOptionMessage(e, id, text);
}

}  // namespace

OptionSet::OptionSet(const LongOption *table) : table_(table) {}

// Does no bounds check: every caller in Parse tests count_ against kMaxOptions first. sub_flag is
// stored as an unsigned char, so only 0-255 survive and compare again in Find.
void OptionSet::Add(int key, int sub_flag, const StrPtr &value) {
  keys_[count_] = key;
  sub_flags_[count_] = static_cast<unsigned char>(sub_flag);
  values_[count_] = value;
  ++count_;
}

// n counts down over matching entries only. With entries (t,0,"a") and (t,0,"b"), Find('t', 0, 1)
// returns "b".
const StrPtr *OptionSet::Find(int key, int sub_flag, int n) const {
  for (int i = 0; i < count_; ++i) {
    if (keys_[i] != key || sub_flags_[i] != sub_flag) continue;
    if (n-- == 0) return &values_[i];
  }
  return nullptr;
}

// Linear scan; a null table_ finds nothing.
const LongOption *OptionSet::RowByCode(int code) const {
  for (const LongOption *row = table_; row && row->name; ++row) {
    if (row->code == code) return row;
  }
  return nullptr;
}

// Only codes in the caller's list are candidates, and the name must match in length and bytes,
// with case significant.
const LongOption *OptionSet::Row(const StrPtr &name,
                                 const int *long_codes) const {
  for (const int *code = long_codes; code && *code; ++code) {
    const LongOption *row = RowByCode(*code);
    if (row && std::strlen(row->name) == name.Length() &&
        std::memcmp(row->name, name.Text(), name.Length()) == 0) {
      return row;
    }
  }
  return nullptr;
}

// Adds help in the list's order and skips codes with no row or no help.
void OptionSet::AddAllHelp(const int *long_codes, Error *e) const {
  for (const int *code = long_codes; code && *code; ++code) {
    const LongOption *row = RowByCode(*code);
    if (row && row->help) e->AddMessage(*row->help);
  }
}

// Parse has already checked that word starts with '-' and has at least two bytes, so index 1
// exists. Only the first option character of a short word is explained.
void OptionSet::Explain(const StrPtr &word, const char *flags,
                        const int *long_codes, const MessageId &usage,
                        Error *e) const {
  if (word.Text()[1] == '-') {
    uint32_t equals;
    StrPtr name = LongName(word, &equals);
    const LongOption *row = Row(name, long_codes);
    if (row) {
      e->AddMessage(usage);
      if (row->help) e->AddMessage(*row->help);
    } else {
      AddLongOptionMessage(e, MsgOptions::kInvalidOption, name);
      e->AddMessage(usage);
      AddAllHelp(long_codes, e);
    }
    return;
  }
  char c = word.Text()[1];
  char marker;
  if (!FindFlag(flags, c, &marker)) {
    AddOptionMessage(e, MsgOptions::kInvalidOption, Rest(word, 1));
    e->AddMessage(usage);
    AddAllHelp(long_codes, e);
    return;
  }
  e->AddMessage(usage);
  for (const int *code = long_codes; code && *code; ++code) {
    const LongOption *row = RowByCode(*code);
    if (row && row->short_letter == static_cast<unsigned char>(c)) {
      if (row->help) e->AddMessage(*row->help);
      return;
    }
  }
  if (long_codes && *long_codes) {
    AddOptionMessage(e, MsgOptions::kInvalidOption, Rest(word, 1));
  }
}

void OptionSet::Parse(int *argc, StrPtr **argv, const char *flags,
                      const int *long_codes, int arg_count,
                      const MessageId &usage, Error *e) {
  // Set by a '$' option; the loop ends after the word holding it.
  bool ended = false;
  bool explain = false;
  while (*argc > 0 && !ended) {
    const StrPtr word = (*argv)[0];
    const char *s = word.Text();
    const uint32_t length = word.Length();
    // A word that is not an option, and "-" alone, are left to the caller.
    if (length < 2 || s[0] != '-') break;
    // The word after "--explain" is explained and consumed, and Parse returns without checking how
    // many words are left.
    if (explain) {
      Explain(word, flags, long_codes, usage, e);
      --*argc;
      ++*argv;
      return;
    }

    // Words consumed by this turn; next_word raises it to 2.
    int used = 1;
    // The next word as an argument, whatever it begins with.
    auto next_word = [&](StrPtr *value) {
      // Needs a word after the current one; that word is taken even if it begins with '-'.
      if (*argc < 2) return false;
      *value = (*argv)[1];
      used = 2;
      return true;
    };

    if (s[1] == '-') {
      uint32_t equals;
      const StrPtr name = LongName(word, &equals);
      // "--name=" gives has_value true with an empty value.
      const bool has_value = equals < length;
      const StrPtr after = has_value ? Rest(word, equals + 1) : EmptyText();
      // "--explain" is known whatever the table and code list hold; only the name is compared, so
      // "--explain=x" counts too.
      if (name.Length() == 7 && std::memcmp(name.Text(), "explain", 7) == 0) {
        explain = true;
        --*argc;
        ++*argv;
        // argv is already advanced, so continue skips the usual count update at the end of the
        // loop.
        continue;
      }
      const LongOption *row = Row(name, long_codes);
      if (!row) {
        AddLongOptionMessage(e, MsgOptions::kInvalidOption, name);
        e->AddMessage(usage);
        return;
      }
      // Checked before Add, which does not check.
      if (count_ >= kMaxOptions) {
        e->AddMessage(MsgOptions::kTooManyOptions);
        return;
      }
      StrPtr value;
      switch (row->kind) {
        case ':':
        case '#':
        case '$':
          // The value is the text after '=', or else the whole next word.
          if (has_value) {
            value = after;
          } else if (!next_word(&value)) {
            AddLongOptionMessage(e, MsgOptions::kNeedsArgument, name);
            e->AddMessage(usage);
            return;
          }
          if (row->kind == '#' && !IsNonNegativeInteger(value)) {
            AddLongOptionMessage(e, MsgOptions::kNeedsNonNegativeInteger, name);
            e->AddMessage(usage);
            return;
          }
          ended = row->kind == '$';
          break;
        // The optional argument is only the text after '='; it is empty when absent, and the next
        // word is never taken.
        case '?':
          value = after;
          break;
        default:
          // A long flag with "=value" is refused.
          if (has_value) {
            e->AddMessage(MsgOptions::kUnexpectedArguments);
            e->AddMessage(usage);
            return;
          }
          value = TrueText();
          break;
      }
      // Keyed by short_letter when the row has one, so "--name" and its short form fill the same
      // entries.
      Add(row->short_letter ? row->short_letter : row->code, 0, value);
    } else {
      // A cluster of short options in one word; a flag lets the loop go on to the next character,
      // and the other markers end it.
      for (uint32_t i = 1; i < length; ++i) {
        const char c = s[i];
        const int key = static_cast<unsigned char>(c);
        char marker;
        if (!FindFlag(flags, c, &marker)) {
          // The message shows the word from the unknown character onward.
          AddOptionMessage(e, MsgOptions::kInvalidOption, Rest(word, i));
          e->AddMessage(usage);
          return;
        }
        if (count_ >= kMaxOptions) {
          e->AddMessage(MsgOptions::kTooManyOptions);
          return;
        }
        const StrPtr option(s + i, 1);
        if (marker == 0) {
          Add(key, 0, TrueText());
          continue;
        }
        if (marker == '.') {
          // '.' takes the rest of the word, possibly empty, and never the next word.
          Add(key, 0, i + 1 < length ? Rest(word, i + 1) : EmptyText());
          break;
        }
        int sub_flag = 0;
        uint32_t argument_at = i + 1;
        // "-Ox5" gives sub-flag 'x' and value "5"; a bare "-O" is refused because no sub-flag
        // character follows.
        if (marker == '+') {
          if (i + 1 >= length) {
            AddOptionMessage(e, MsgOptions::kNeedsFlagAndArgument, option);
            e->AddMessage(usage);
            return;
          }
          sub_flag = static_cast<unsigned char>(s[i + 1]);
          argument_at = i + 2;
        }
        StrPtr value;
        // An attached argument ("-tmerge") wins over the next word.
        if (argument_at < length) {
          value = Rest(word, argument_at);
        } else if (!next_word(&value)) {
          AddOptionMessage(e, MsgOptions::kNeedsArgument, option);
          e->AddMessage(usage);
          return;
        }
        if (marker == '#' && !IsNonNegativeInteger(value)) {
          AddOptionMessage(e, MsgOptions::kNeedsNonNegativeInteger, option);
          e->AddMessage(usage);
          return;
        }
        ended = marker == '$';
        Add(key, sub_flag, value);
        break;
      }
    }
    *argc -= used;
    *argv += used;
  }

  // Reached when "--explain" had no option word after it: usage and every accepted long option's
  // help.
  if (explain) {
    e->AddMessage(usage);
    AddAllHelp(long_codes, e);
    return;
  }

  const int left = *argc;
  int allowed;
  switch (left) {
    case 0:
      // No words left satisfies either of the two no-word bits.
      allowed = kNoWord | kNoWordNull;
      break;
    case 1:
      allowed = kOneWord;
      break;
    case 2:
      allowed = kTwoWords;
      break;
    case 3:
      allowed = kThreeWords;
      break;
    default:
      allowed = kMoreWords;
      break;
  }
  // For example, arg_count kOneWord | kTwoWords with three words left fails and adds
  // kWrongArgumentCount.
  if (arg_count & allowed) {
    if (left == 0 && (arg_count & kNoWordNull)) {
      *argc = 1;
      *argv = nullptr;
    }
    return;
  }
  e->AddMessage((arg_count & kNoWord) ? MsgOptions::kUnexpectedArguments
                                      : MsgOptions::kWrongArgumentCount);
  e->AddMessage(usage);
}

void OptionSet::ParseArgv(int *argc, char ***argv, const char *flags,
                          int arg_count, const MessageId &usage, Error *e) {
  // A negative count is treated as no words.
  const int n = *argc > 0 ? *argc : 0;
  // One spare slot, so that the vector is never null even for no words.
  std::vector<StrPtr> words(static_cast<size_t>(n) + 1);
  for (int i = 0; i < n; ++i) words[i] = StrPtr((*argv)[i]);
  int left = n;
  StrPtr *vector = words.data();
  // No long-code list, so every "--name" except "--explain" is refused.
  Parse(&left, &vector, flags, nullptr, arg_count, usage, e);
  *argc = left;
  // The vector is null only after kNoWordNull applied; otherwise the words it moved past are the
  // words consumed. For {"-f","x"} with flags "f", *argv moves by 1 and *argc becomes 1.
  if (vector) {
    *argv += vector - words.data();
  } else {
    *argv = nullptr;
  }
}
