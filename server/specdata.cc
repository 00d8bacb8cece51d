/*
 * Implements the SpecData base, which converts between a field's single text or word list and the
 * provider hooks GetWords, SetWords and CommentWords. GetLine, SetLine and SetComment share
 * buffer_ and words_, so each result lives only until the next call. The base hooks end the
 * process (Get), record an error (Set) or do nothing (Comment). The Store helpers put a value
 * under its tag in a StrDict and, when n is 0 or more, also index the tag and its type under
 * extraTag entries. JoinWords quotes words that would otherwise split or vanish when read back.
 */
#include "server/specdata.h"

#include <cstdlib>
#include <cstring>

#include "foundation/errorreporter.h"
#include "foundation/interrupthooks.h"
#include "server/msgspec.h"

namespace {

// Bytes from 0x80 up are never white space, whatever the locale says.
bool IsWordSpace(unsigned char c) {
  // Only the space and tab through carriage return count, so locale-dependent classification never
  // splits a multibyte character.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

SpecData::~SpecData() = default;

void SpecData::ClearWords() {
  // Every slot, including the terminating one at kMaxWords, is reset, so a provider never sees
  // words left over from an earlier call.
  for (char *&w : words_) w = nullptr;
}

StrPtr *SpecData::GetLine(SpecFormField *field, int index,
                          const char **comment) {
  ClearWords();
  if (!GetWords(field, index, words_, comment)) return nullptr;
  if (!SpecTypeHoldsWords(field->type)) {
    line_ = StrPtr(words_[0]);
    return &line_;
  }
  int want = field->words;
  const int max = field->maxwords;
  // Example: with words 1 and maxwords 3, a present third word joins three words; if words_[2] is
  // null only one word is joined.
  if (max > 0 && max <= kMaxWords && words_[max - 1]) want = max;
  buffer_.Clear();
  // Leaves an empty, terminated string when JoinWords appends nothing because a needed word is
  // missing.
  buffer_.NulTerminate();
  JoinWords(words_, want, &buffer_);
  return &buffer_;
}

int SpecData::SplitWords() {
  char *p = buffer_.Data();
  int n = 0;
  while (n < kMaxWords) {
    while (IsWordSpace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    // A quoted word starts after the opening quote; an unclosed quote runs to the end of the
    // buffer.
    if (*p == '"') {
      words_[n++] = ++p;
      while (*p && *p != '"') ++p;
    } else {
      words_[n++] = p;
      while (*p && !IsWordSpace(static_cast<unsigned char>(*p))) ++p;
    }
    // At the end of the text there is no separator to overwrite; otherwise the blank or closing
    // quote becomes the word's NUL.
    if (!*p) break;
    *p++ = 0;
  }
  // words_ has kMaxWords + 1 slots, so the terminator fits even after kMaxWords words.
  words_[n] = nullptr;
  return n;
}

void SpecData::SetLine(SpecFormField *field, int index, const StrPtr *value,
                       Error *e) {
  ClearWords();
  buffer_.Set(*value);
  if (!SpecTypeHoldsWords(field->type)) {
    words_[0] = buffer_.Data();
    SetWords(field, index, words_, e);
    return;
  }
  const int n = SplitWords();
  // A maxwords of 0 means exactly words words; e.g. words 2 accepts only two, while words 1 with
  // maxwords 3 accepts one to three.
  const int most = field->maxwords ? field->maxwords : field->words;
  if (n < field->words || n > most) {
    e->AddMessage(MsgSpec::kWrongWordCount).AddArg(field->tag);
    return;
  }
  SetWords(field, index, words_, e);
}

void SpecData::SetComment(SpecFormField *field, int index,
                          const StrPtr *comment, bool own_line, Error *e) {
  ClearWords();
  buffer_.Set(*comment);
  words_[0] = buffer_.Data();
  CommentWords(field, index, words_, own_line, e);
}

int SpecData::Get(SpecFormField *, int, char **, const char **) {
  Error &fatal = ProcessError();
  fatal.AddMessage(MsgSpec::kGetCalled);
  ProcessErrorReporter().FailAndExit(fatal);
  // Should FailAndExit return, std::exit still ends the process, so this function never returns a
  // value.
  std::exit(-1);
}

int SpecData::GetWords(SpecFormField *field, int index, char **words,
                       const char **comment) {
  return Get(field, index, words, comment);
}

void SpecData::Set(SpecFormField *, int, char **, Error *e) {
  e->AddMessage(MsgSpec::kSetCalled);
}

void SpecData::SetWords(SpecFormField *field, int index, char **words,
                        Error *e) {
  Set(field, index, words, e);
}

void SpecData::Comment(SpecFormField *, int, char **, bool, Error *) {}

void SpecData::CommentWords(SpecFormField *field, int index, char **words,
                            bool own_line, Error *e) {
  Comment(field, index, words, own_line, e);
}

void SpecData::StoreExtraTag(StrDict *dict, const char *tag, int n,
                             const char *type) {
  // A negative n stores only the value, with no extraTag entries.
  if (n < 0) return;
  dict->StoreIndexed(StrPtr("extraTag"), n, StrPtr(tag));
  dict->StoreIndexed(StrPtr("extraTagType"), n, StrPtr(type));
}

void SpecData::StoreInt64(StrDict *dict, const char *tag, int n,
                          const char *type, int64_t value) {
  StoreExtraTag(dict, tag, n, type);
  dict->StoreInt64(StrPtr(tag), value);
}

void SpecData::StoreInt(StrDict *dict, const char *tag, int n, const char *type,
                        int32_t value) {
  StoreExtraTag(dict, tag, n, type);
  dict->StoreInt(StrPtr(tag), value);
}

void SpecData::StoreInt32(StrDict *dict, const char *tag, int n,
                          const char *type, int32_t value) {
  // Forwarding to the virtual StoreInt lets one override of StoreInt cover both calls.
  StoreInt(dict, tag, n, type, value);
}

void SpecData::StoreByte(StrDict *dict, const char *tag, int n,
                         const char *type, uint8_t value) {
  StoreExtraTag(dict, tag, n, type);
  dict->StoreByte(StrPtr(tag), value);
}

void SpecData::StoreText(StrDict *dict, const char *tag, int n,
                         const char *type, const StrPtr &value) {
  StoreExtraTag(dict, tag, n, type);
  dict->Store(StrPtr(tag), value);
}

int SpecData::MaxCode() { return 99999; }

void JoinWords(char *const *words, int count, StrBuf *out) {
  // All words are checked before anything is appended, so the output receives every word or none.
  if (count > SpecData::kMaxWords) return;
  for (int i = 0; i < count; ++i) {
    if (!words[i]) return;
  }
  for (int i = 0; i < count; ++i) {
    if (i) out->AppendText(" ");
    const char *w = words[i];
    // Quoting keeps each such word whole when SplitWords reads the line back; e.g. the words x, a
    // b and an empty one join as x "a b" "".
    const bool quote = !*w || std::strpbrk(w, " #") != nullptr;
    if (quote) out->AppendText("\"");
    out->AppendText(w);
    if (quote) out->AppendText("\"");
  }
}
