// Form definitions: the shape of a server specification's form text.
//
// A form definition (SpecForm) is an ordered list of field definitions
// (SpecFormField), each with a tag, a numeric code, a type, an option, a
// format and a few limits. It is stored and exchanged as a compact
// descriptor text, for example
//   "Triggers;code:551;type:wlist;words:4;len:64;opt:default;z;;"
// A descriptor is a run of field descriptors. Each is the tag (everything
// up to the first ";", a ":" kept), then items each introduced by ";", and
// ends at an empty item (";;") or at the end of the text. An item is a key,
// ":" and a value (split at the first ":"), or a bare key:
//
//   key       value       effect
//   words     decimal     words (8 bits)
//   maxwords  decimal     maxwords (8 bits)
//   code      decimal     code (32 bits)
//   type      type word   type (an unknown word is an error)
//   opt       opt word    opt (an unknown word is an error)
//   pre       text        preset
//   val       text        values ("/"-separated alternatives)
//   rq        -           required flag
//   ro        -           read-only flag
//   len       decimal     len (16 bits)
//   seq       decimal     seq (32 bits)
//   fmt       fmt word    fmt (an unknown word leaves it unchanged)
//   open      open word   open (an unknown word is an error)
//   z         -           may-be-empty flag
//   fixed     text        fixed name
//
// Other keys are ignored. A key that takes a value but has no ":" takes the
// next item as its value (an empty value when none follows). Decimal values
// are read as a 32-bit C long reads them (leading blanks, a sign, digits,
// saturating at the 32-bit limits; no digits give 0), then cut to their
// attribute's width, so a stored descriptor reads the same on every
// platform. After the last item: "z" makes opt empty; otherwise, while opt
// is still optional, "rq" with "ro" gives key, "rq" required, "ro" always;
// a required opt with "ro" becomes key.
//
// Ownership: a SpecForm owns its fields. Its comment is borrowed: the caller
// keeps it alive. Thread rules: one form belongs to one thread at a time.
#ifndef QF_SERVER_SPECFORM_H_
#define QF_SERVER_SPECFORM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"

class SpecData;

// Value words, exact and case-sensitive, in number order.
enum SpecFieldType : int {
  kSpecTypeWord = 0,
  kSpecTypeWlist,
  kSpecTypeSelect,
  kSpecTypeLine,
  kSpecTypeLlist,
  kSpecTypeDate,
  kSpecTypeText,
  kSpecTypeBulk,
};
enum SpecFieldOpt : int {
  kSpecOptOptional = 0,
  kSpecOptDefault,
  kSpecOptRequired,
  kSpecOptOnce,
  kSpecOptAlways,
  kSpecOptKey,
  kSpecOptEmpty,
};
enum SpecFieldFmt : int {
  kSpecFmtNormal = 0,
  kSpecFmtL,
  kSpecFmtR,
  kSpecFmtI,
  kSpecFmtC,
};
enum SpecFieldOpen : int {
  kSpecOpenNone = 0,
  kSpecOpenIsolate,
  kSpecOpenPropagate,
};

// The words of each attribute; null outside the attribute's range.
const char *SpecTypeWord(int type);
const char *SpecOptWord(int opt);
const char *SpecFmtWord(int fmt);
const char *SpecOpenWord(int open);

// True for the types whose values are split into words (word, wlist,
// select); the others hold one text per value.
inline bool SpecTypeHoldsWords(int type) {
  return type == kSpecTypeWord || type == kSpecTypeWlist ||
         type == kSpecTypeSelect;
}

// One field of a form definition; owned by its SpecForm.
class SpecFormField {
 public:
  // Appends the field's descriptor; p is its position in its form (the code
  // is written only when it differs from p).
  void Format(StrBuf *out, int p) const;

  // 0 when the definitions are the same, else 1: with a non-zero code the
  // tags and codes must match, with code 0 the fixed names; and type, opt,
  // words, values and open always. Preset, fmt, len, seq and maxwords do not
  // count.
  int Differs(const SpecFormField &other) const;

  // For a select field with values: 1 when *value equals one of the "/"
  // alternatives ignoring ASCII case (*value then takes that alternative's
  // spelling), else 0. Other fields, and select fields without values, 1.
  int CheckSelect(StrBuf *value) const;

  StrBuf tag;
  int32_t code = 0;
  int type = kSpecTypeWord;
  int opt = kSpecOptOptional;
  int fmt = kSpecFmtNormal;
  int open = kSpecOpenNone;
  int8_t words = 1;
  int8_t maxwords = 0;
  int16_t len = 0;
  int32_t seq = 0;
  StrBuf preset;
  StrBuf values;
  StrBuf fixed;
  // The number of fields its form held when it was made; indexes the form
  // parser's per-field counters.
  int ordinal = 0;
};

class SpecForm {
 public:
  // An empty definition with an empty comment.
  SpecForm() = default;
  // Keeps comment (borrowed) and, unless *e has failed, parses descriptor.
  SpecForm(const StrPtr &descriptor, const StrPtr &comment, Error *e);
  SpecForm(const SpecForm &) = delete;
  SpecForm &operator=(const SpecForm &) = delete;
  ~SpecForm();

  // Appends the fields of a descriptor to those present. Returns at once
  // when *e has failed; stops after the field whose descriptor sets an
  // error.
  void Parse(const StrPtr &descriptor, Error *e);
  // Replaces *out with the descriptor of every field.
  void Format(StrBuf *out) const;

  int Count() const { return static_cast<int>(fields_.size()); }
  // Null outside 0 to Count()-1.
  SpecFormField *FieldAt(int i) const;

  // A new field carrying every attribute of source and the next ordinal;
  // appended when position is at or past the end, else inserted there.
  SpecFormField *AddField(const SpecFormField &source, int position);

  // The first field whose tag equals tag ignoring ASCII case; null (and,
  // when e is given, "Unknown field name") when none does.
  SpecFormField *FindTag(const StrPtr &tag, Error *e) const;
  // The first field whose code equals code (tested when code is non-zero or
  // no fixed name is given) or whose fixed name equals fixed exactly (when a
  // non-empty fixed name is given). Null (and, when e is given, "Can't find
  // numbered field in spec.") when none does.
  SpecFormField *FindField(int32_t code, Error *e,
                           const StrPtr *fixed = nullptr) const;
  // Stores tag = decimal code for each field (skipping code 0 when
  // nonzero_only is set).
  void ExportCodes(StrDict *dict, Error *e, bool nonzero_only) const;

  // Parses filled-in form text (NUL-terminated), handing every value and
  // comment to *data. With validate, select values are checked and the
  // first missing required field is reported. A failure adds the line it
  // was found on; values already handed over stay.
  void ParseForm(const StrPtr &text, SpecData *data, Error *e, bool validate);

  const StrPtr &Comment() const { return comment_; }
  void SetComment(const StrPtr &comment) { comment_ = comment; }

 private:
  StrPtr comment_;
  std::vector<std::unique_ptr<SpecFormField>> fields_;
  // A copy of the last descriptor parsed; cut in place by the parse.
  StrBuf descriptor_;
};

#endif  // QF_SERVER_SPECFORM_H_
