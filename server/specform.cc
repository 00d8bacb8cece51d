/*
 * Parses a form descriptor into SpecFormField entries and writes it back in the same syntax. In
 * that syntax each field is a tag followed by ";"-separated items and closed by an empty item
 * (";;"). SpecForm owns the fields in order, and a field's code defaults to its ordinal. ParseForm
 * reads form text through SpecLexer, finds each tag's field and hands its values and comments to a
 * SpecData with a running per-field entry index. When validating, it also checks select values and
 * that required fields are present. Type, option, format and open words are stored as their
 * positions in the word tables.
 */
#include "server/specform.h"

#include <climits>
#include <cstring>

#include "server/msgspec.h"
#include "server/specdata.h"
#include "server/speclexer.h"

namespace {

// Each word's position is the value its attribute stores, so reordering a table changes the
// meaning of stored values.
constexpr const char *kTypeWords[] = {"word",  "wlist", "select", "line",
                                      "llist", "date",  "text",   "bulk"};
constexpr const char *kOptWords[] = {"optional", "default", "required", "once",
                                     "always",   "key",     "empty"};
constexpr const char *kFmtWords[] = {"normal", "L", "R", "I", "C"};
constexpr const char *kOpenWords[] = {"none", "isolate", "propagate"};

template <size_t N>
const char *WordAt(const char *const (&words)[N], int i) {
  // An out-of-range number gives null, which Format uses to leave the item out.
  return (i >= 0 && i < static_cast<int>(N)) ? words[i] : nullptr;
}

// The number of word, or -1 when it is none of them.
template <size_t N>
int WordNumber(const char *const (&words)[N], const char *word) {
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(words[i], word) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A decimal as a 32-bit C long reads it: leading white space, a sign,
// digits up to the first non-digit, saturating at the 32-bit limits.
int32_t ReadLong32(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  // The negative limit is 2147483648, so INT32_MIN itself reads back; e.g. "-99999999999" gives
  // -2147483648, "12ab" gives 12 and "" gives 0.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // Clamping after each digit keeps v far from int64 overflow however many digits follow.
    if (v > limit) v = limit;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

// Cuts the text at p at its next ";" (writing a NUL there) and returns the
// text after it; at the end of the text returns the terminating NUL, with
// *more false.
char *CutItem(char *p, bool *more) {
  // Example: for "code:5;type:word" the item becomes "code:5" and the returned text is
  // "type:word".
  char *semi = std::strchr(p, ';');
  if (!semi) {
    *more = false;
    // The returned pointer sits on the NUL, so further calls keep returning it with *more false.
    return p + std::strlen(p);
  }
  *semi = 0;
  *more = true;
  return semi + 1;
}

// Parses one field descriptor at *cursor into *f and moves the cursor past
// it. An unknown type or option is recorded and the rest of the field is
// still read.
void ParseFieldDescriptor(char **cursor, SpecFormField *f, Error *e) {
  bool more = false;
  char *p = *cursor;
  char *tag = p;
  p = CutItem(p, &more);
  // The first item is always the tag, even when it is empty.
  f->tag.Set(StrPtr(tag));

  // The rq, ro and z flags are folded into opt only after all items are read, so their order
  // relative to "opt:" does not matter.
  bool rq = false, ro = false, z = false;
  while (more) {
    char *item = p;
    p = CutItem(p, &more);
    // An empty item, the second ";" of ";;", ends the field.
    if (!*item) break;

    char *value = std::strchr(item, ':');
    // Only the first ":" splits key from value, so a value may itself contain colons.
    if (value) *value++ = 0;
    // A valued key without ":" takes the next item as its value.
    auto take_value = [&]() -> const char * {
      if (value) return value;
      if (!more) return "";
      // Consuming the next item here keeps it from being read as a key.
      char *next = p;
      p = CutItem(p, &more);
      return next;
    };
    // A word of one of the tables; an unknown one is an error.
    auto word_item = [&](const auto &words, const MessageId &unknown,
                         int *attr) {
      const char *v = take_value();
      const int n = WordNumber(words, v);
      if (n < 0) {
        e->AddMessage(unknown).AddArgText(v).AddArg(f->tag);
      } else {
        *attr = n;
      }
    };

    if (!std::strcmp(item, "words")) {
      f->words = static_cast<int8_t>(ReadLong32(take_value()));
    } else if (!std::strcmp(item, "maxwords")) {
      f->maxwords = static_cast<int8_t>(ReadLong32(take_value()));
    } else if (!std::strcmp(item, "code")) {
      f->code = ReadLong32(take_value());
    } else if (!std::strcmp(item, "type")) {
      word_item(kTypeWords, MsgSpec::kUnknownType, &f->type);
    } else if (!std::strcmp(item, "opt")) {
      word_item(kOptWords, MsgSpec::kUnknownOption, &f->opt);
    } else if (!std::strcmp(item, "pre")) {
      f->preset.Set(StrPtr(take_value()));
    } else if (!std::strcmp(item, "val")) {
      f->values.Set(StrPtr(take_value()));
    } else if (!std::strcmp(item, "rq")) {
      rq = true;
    } else if (!std::strcmp(item, "ro")) {
      ro = true;
    } else if (!std::strcmp(item, "len")) {
      f->len = static_cast<int16_t>(ReadLong32(take_value()));
    } else if (!std::strcmp(item, "seq")) {
      f->seq = ReadLong32(take_value());
    } else if (!std::strcmp(item, "fmt")) {
      // An unknown fmt word is ignored without an error, unlike type, opt and open.
      int n = WordNumber(kFmtWords, take_value());
      if (n >= 0) f->fmt = n;
    } else if (!std::strcmp(item, "open")) {
      word_item(kOpenWords, MsgSpec::kUnknownOption, &f->open);
    } else if (!std::strcmp(item, "z")) {
      z = true;
    } else if (!std::strcmp(item, "fixed")) {
      f->fixed.Set(StrPtr(take_value()));
    }
  }
  *cursor = p;

  // z wins outright; otherwise rq and ro refine optional or required. E.g. optional with rq and ro
  // gives key, required with ro gives key, and rq on a once field leaves it once.
  if (z) {
    f->opt = kSpecOptEmpty;
  } else if (f->opt == kSpecOptOptional) {
    if (rq && ro) {
      f->opt = kSpecOptKey;
    } else if (rq) {
      f->opt = kSpecOptRequired;
    } else if (ro) {
      f->opt = kSpecOptAlways;
    }
  } else if (f->opt == kSpecOptRequired && ro) {
    f->opt = kSpecOptKey;
  }
}

// Only wlist and llist fields may take more than one value entry.
bool IsListType(int type) {
  return type == kSpecTypeWlist || type == kSpecTypeLlist;
}

}  // namespace

const char *SpecTypeWord(int type) { return WordAt(kTypeWords, type); }
const char *SpecOptWord(int opt) { return WordAt(kOptWords, opt); }
const char *SpecFmtWord(int fmt) { return WordAt(kFmtWords, fmt); }
const char *SpecOpenWord(int open) { return WordAt(kOpenWords, open); }

// --- SpecFormField ---

void SpecFormField::Format(StrBuf *out, int p) const {
  auto item = [out](const char *key, const char *value) {
    out->AppendText(";");
    out->AppendText(key);
    out->AppendText(":");
    out->AppendText(value);
  };
  auto number = [out](const char *key, int32_t value) {
    out->AppendText(";");
    out->AppendText(key);
    out->AppendText(":");
    out->AppendInt(value);
  };

  out->AppendStr(tag);
  // The code is written only when it differs from the position p, which is the value Parse gives
  // it by default.
  if (code != p) number("code", code);
  if (type != kSpecTypeWord && SpecTypeWord(type)) {
    item("type", SpecTypeWord(type));
  }
  // Optional, key and empty get no "opt:" item because the rq, ro and z flags below carry them;
  // Parse turns rq plus ro back into key and z into empty.
  if (opt != kSpecOptOptional && opt != kSpecOptKey && opt != kSpecOptEmpty &&
      SpecOptWord(opt)) {
    item("opt", SpecOptWord(opt));
  }
  if (fmt != kSpecFmtNormal && SpecFmtWord(fmt)) item("fmt", SpecFmtWord(fmt));
  if (open != kSpecOpenNone && SpecOpenWord(open)) {
    item("open", SpecOpenWord(open));
  }
  if (SpecTypeHoldsWords(type)) {
    // Format leaves out words 1 and maxwords 0.
    if (words != 1) number("words", words);
    if (maxwords != 0) number("maxwords", maxwords);
  }
  if (opt == kSpecOptRequired || opt == kSpecOptKey || opt == kSpecOptEmpty) {
    out->AppendText(";rq");
  }
  if (opt == kSpecOptOnce || opt == kSpecOptAlways || opt == kSpecOptKey) {
    out->AppendText(";ro");
  }
  if (opt == kSpecOptEmpty) out->AppendText(";z");
  if (seq != 0) number("seq", seq);
  if (len != 0) number("len", len);
  if (!preset.IsEmpty()) item("pre", preset.Text());
  if (!values.IsEmpty()) item("val", values.Text());
  if (!fixed.IsEmpty()) item("fixed", fixed.Text());
  // The empty item closes the field for ParseFieldDescriptor.
  out->AppendText(";;");
}

int SpecFormField::Differs(const SpecFormField &other) const {
  // A numbered field is matched by tag and code, an unnumbered one (code 0) by its fixed name.
  // Returns 1 on any difference and 0 otherwise; fmt, len, seq, preset and maxwords are not
  // compared.
  if (code != 0) {
    if (!tag.SameBytes(other.tag) || code != other.code) return 1;
  } else if (!fixed.SameBytes(other.fixed)) {
    return 1;
  }
  if (type != other.type || opt != other.opt || words != other.words ||
      !values.SameBytes(other.values) || open != other.open) {
    return 1;
  }
  return 0;
}

int SpecFormField::CheckSelect(StrBuf *value) const {
  // A field that is not a select field, or lists no values, accepts any value.
  if (type != kSpecTypeSelect || values.IsEmpty()) return 1;
  // A copy is cut at each "/", so values itself stays whole.
  StrBuf alternatives(values);
  char *p = alternatives.Data();
  for (;;) {
    char *slash = std::strchr(p, '/');
    if (slash) *slash = 0;
    // The value is rewritten in the definition's spelling; e.g. values "add/edit" with input
    // "EDIT" returns 1 and leaves "edit".
    if (!CompareFolded(p, value->Text())) {
      value->Set(StrPtr(p));
      return 1;
    }
    if (!slash) return 0;
    p = slash + 1;
  }
}

// --- SpecForm ---

SpecForm::SpecForm(const StrPtr &descriptor, const StrPtr &comment, Error *e)
    : comment_(comment) {
  // An error already in *e leaves the form with no fields.
  if (!e->Failed()) Parse(descriptor, e);
}

SpecForm::~SpecForm() = default;

void SpecForm::Parse(const StrPtr &descriptor, Error *e) {
  descriptor_.Set(descriptor);
  if (e->Failed()) return;
  // Parsing cuts descriptor_ in place with NULs at each ";" and ":".
  char *p = descriptor_.Data();
  while (*p) {
    auto field = std::make_unique<SpecFormField>();
    // A descriptor without "code:" items numbers its fields 0, 1, 2 and so on.
    field->ordinal = Count();
    field->code = field->ordinal;
    SpecFormField *f = field.get();
    // The field is added before it is parsed, so a field that fails still stays in the form.
    fields_.push_back(std::move(field));
    ParseFieldDescriptor(&p, f, e);
    if (e->Failed()) return;
  }
}

void SpecForm::Format(StrBuf *out) const {
  out->Clear();
  out->NulTerminate();
  // Each field is given its position, so codes equal to their position are left out.
  for (int i = 0; i < Count(); ++i) fields_[i]->Format(out, i);
}

SpecFormField *SpecForm::FieldAt(int i) const {
  return (i >= 0 && i < Count()) ? fields_[i].get() : nullptr;
}

SpecFormField *SpecForm::AddField(const SpecFormField &source, int position) {
  // Every attribute is carried; only the ordinal is the new field's own.
  auto field = std::make_unique<SpecFormField>(source);
  SpecFormField *f = field.get();
  // The ordinal is the count before insertion even when the field is inserted in the middle, so
  // ordinals need not follow positions.
  f->ordinal = Count();
  // A position out of range appends the field.
  if (position < 0 || position >= Count()) {
    fields_.push_back(std::move(field));
  } else {
    fields_.insert(fields_.begin() + position, std::move(field));
  }
  return f;
}

SpecFormField *SpecForm::FindTag(const StrPtr &tag, Error *e) const {
  for (const auto &f : fields_) {
    // Tags are compared with CompareFolded, and the first match wins.
    if (!CompareFolded(f->tag.Text(), tag.Text())) return f.get();
  }
  if (e) e->AddMessage(MsgSpec::kUnknownField).AddArg(tag);
  return nullptr;
}

SpecFormField *SpecForm::FindField(int32_t code, Error *e,
                                   const StrPtr *fixed) const {
  const bool by_name = fixed && !fixed->IsEmpty();
  for (const auto &f : fields_) {
    // With a non-empty fixed name, a code-0 lookup matches only by fixed name; e.g. code 0 with
    // fixed "Owner" passes over every code-0 field whose fixed name differs.
    if ((code != 0 || !by_name) && f->code == code) return f.get();
    if (by_name && f->fixed.SameBytes(*fixed)) return f.get();
  }
  if (e) e->AddMessage(MsgSpec::kNoNumberedField);
  return nullptr;
}

void SpecForm::ExportCodes(StrDict *dict, Error *, bool nonzero_only) const {
  for (const auto &f : fields_) {
    if (nonzero_only && f->code == 0) continue;
    dict->StoreInt(f->tag, f->code);
  }
}

void SpecForm::ParseForm(const StrPtr &text, SpecData *data, Error *e,
                         bool validate) {
  // Counts every entry a field has received, values and comments alike, indexed by ordinal; it
  // grows for any ordinal beyond its size.
  std::vector<int> counts(fields_.size(), 0);
  auto count_of = [&counts](const SpecFormField *f) -> int & {
    if (f->ordinal >= static_cast<int>(counts.size())) {
      counts.resize(f->ordinal + 1, 0);
    }
    return counts[f->ordinal];
  };

  SpecLexer lexer(text.Text());
  StrBuf token;
  for (;;) {
    int kind;
    do {
      // Comments before a tag are dropped and never reach the provider.
      kind = lexer.Next(false, &token, e);
    } while (kind == SpecLexer::kComment || kind == SpecLexer::kOwnComment);
    // Anything but a tag, the end of the text included, stops parsing.
    if (kind != SpecLexer::kTag) break;

    SpecFormField *f = FindTag(token, e);
    // FindTag has already added the unknown-field error.
    if (!f) break;

    // Text and bulk fields read one block value per tag.
    const bool block = f->type == kSpecTypeText || f->type == kSpecTypeBulk;
    bool got_value = false;
    while (!e->Failed()) {
      kind = lexer.Next(block, &token, e);
      int &count = count_of(f);
      // Comments take an entry index too, so a field's values and comments share one numbering.
      if (kind == SpecLexer::kComment || kind == SpecLexer::kOwnComment) {
        const int index = count++;
        data->SetComment(f, index, &token, kind == SpecLexer::kOwnComment, e);
        continue;
      }
      if (kind != SpecLexer::kValue) break;
      got_value = true;
      // A second value for a field that is not a list is an error.
      if (count && !IsListType(f->type)) {
        e->AddMessage(MsgSpec::kTooManyEntries).AddArg(f->tag);
        break;
      }
      // CheckSelect may rewrite token in the definition's spelling before SetLine sees it.
      if (validate && !f->CheckSelect(&token)) {
        e->AddMessage(MsgSpec::kNotOneOf).AddArg(f->tag).AddArg(f->values);
        break;
      }
      const int index = count++;
      data->SetLine(f, index, &token, e);
      if (e->FirstMessageIs(MsgSpec::kUnknownField)) {
        // The provider does not know a field of the definition: the
        // definition lacks one of the provider's own fields.
        StrPtr *name = e->Variables()->LookupText("field");
        StrBuf field_name(name ? *name : StrPtr());
        e->Reset();
        e->AddMessage(MsgSpec::kMissingBuiltinField).AddArg(field_name);
        e->OwnFormats();
      }
      if (block) break;
    }

    // An empty-option list field with no value is counted as present, so the required check below
    // passes.
    if (!got_value && IsListType(f->type) && f->opt == kSpecOptEmpty) {
      ++count_of(f);
    }
    // An error or the end of the text ends the form.
    if (e->Failed() || kind == SpecLexer::kEnd) break;
  }

  if (e->Failed()) {
    // Adds the lexer's current line to the error.
    lexer.ReportLine(e);
    return;
  }
  if (!validate) return;
  // Required, key and empty fields need at least one entry, and a comment counts as one; only the
  // first field found missing is reported.
  for (const auto &f : fields_) {
    if ((f->opt == kSpecOptRequired || f->opt == kSpecOptKey ||
         f->opt == kSpecOptEmpty) &&
        count_of(f.get()) == 0) {
      e->AddMessage(MsgSpec::kMissingRequired).AddArg(f->tag);
      return;
    }
  }
}
