// The data provider behind a form.
//
// When form text is parsed (SpecForm::ParseForm) every value and comment is
// handed to a SpecData, which splits it into words, checks the word count
// and stores it wherever the provider keeps the form's data; when a form is
// produced the provider gives each field's value back. Callers use GetLine,
// SetLine and SetComment; a provider overrides GetWords and SetWords (and
// Comment for comments). The base's Get ends the process and its Set is a
// fatal error: a provider that is asked for words it does not handle is a
// programming fault.
//
// Words: a value of a word, wlist or select field is split at white space
// (bytes from 0x80 up are never white space); a word that starts with a
// double quote runs to the next double quote, the quotes not kept. At most
// kMaxWords words are taken; the rest of the value is ignored. The word
// list handed to a provider ends with a null pointer.
//
// Ownership: the words point into the provider's buffer and live until its
// next call. Thread rules: one provider belongs to one thread at a time.
#ifndef QF_SERVER_SPECDATA_H_
#define QF_SERVER_SPECDATA_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "server/specform.h"

class SpecData {
 public:
  static constexpr int kMaxWords = 10;

  SpecData() = default;
  SpecData(const SpecData &) = delete;
  SpecData &operator=(const SpecData &) = delete;
  virtual ~SpecData();

  // The value of field's index-th entry, or null when the provider has
  // none. A one-text field gives its text; a word field its words joined by
  // JoinWords (maxwords words when maxwords is set and that many are
  // present, else words). The result lives until the next call.
  virtual StrPtr *GetLine(SpecFormField *field, int index,
                          const char **comment);
  // Splits value as the field's type asks, checks the word count ("Wrong
  // number of words for field ...") and hands the words to SetWords.
  virtual void SetLine(SpecFormField *field, int index, const StrPtr *value,
                       Error *e);
  // Hands the comment text, as the only word, to CommentWords.
  virtual void SetComment(SpecFormField *field, int index,
                          const StrPtr *comment, bool own_line, Error *e);

  // Ends the process ("SpecData::Get called!").
  virtual int Get(SpecFormField *field, int index, char **words,
                  const char **comment);
  // Fills words (null-terminated) and returns non-zero when the entry
  // exists. The base calls Get.
  virtual int GetWords(SpecFormField *field, int index, char **words,
                       const char **comment);
  // Adds the fatal "SpecData::Set called!" to *e.
  virtual void Set(SpecFormField *field, int index, char **words, Error *e);
  // Takes the words of one entry. The base calls Set.
  virtual void SetWords(SpecFormField *field, int index, char **words,
                        Error *e);
  // Does nothing.
  virtual void Comment(SpecFormField *field, int index, char **words,
                       bool own_line, Error *e);
  // The base calls Comment.
  virtual void CommentWords(SpecFormField *field, int index, char **words,
                            bool own_line, Error *e);

  // StoreExtraTag, then tag = the value in decimal (text as it is).
  virtual void StoreInt64(StrDict *dict, const char *tag, int n,
                          const char *type, int64_t value);
  virtual void StoreInt(StrDict *dict, const char *tag, int n, const char *type,
                        int32_t value);
  virtual void StoreInt32(StrDict *dict, const char *tag, int n,
                          const char *type, int32_t value);
  virtual void StoreByte(StrDict *dict, const char *tag, int n,
                         const char *type, uint8_t value);
  virtual void StoreText(StrDict *dict, const char *tag, int n,
                         const char *type, const StrPtr &value);
  // The highest field code a provider takes: 99999.
  virtual int MaxCode();

  // For n of 0 or more stores "extraTag<n>" = tag and "extraTagType<n>" =
  // type.
  void StoreExtraTag(StrDict *dict, const char *tag, int n, const char *type);

 private:
  // Splits buffer_ in place into words_; returns the word count.
  int SplitWords();
  void ClearWords();

  StrBuf buffer_;
  StrPtr line_;
  char *words_[kMaxWords + 1] = {};
};

// Appends words[0..count-1] separated by one blank, a word in double quotes
// when it is empty or holds a blank or "#". Appends nothing when any of
// them is missing (null, or count above kMaxWords).
void JoinWords(char *const *words, int count, StrBuf *out);

#endif  // QF_SERVER_SPECDATA_H_
