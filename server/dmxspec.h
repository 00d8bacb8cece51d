// The field map of one spec type.
//
// Each spec type has a built-in default definition (spectype.h) and may
// have a customised one stored in db.bodtext. Stored specifications refer
// to fields by code, so codes must stay stable and unique while definitions
// change. A DmxSpec loads the stored definition, its comment and its code
// maps, merges newly introduced default fields into a customised definition,
// gives codes to fields that have none, checks that the built-in fields are
// still present, and writes the records back when something changed.
//
// Rows of db.bodtext (BTbulk always 0):
//   BTkey                 BTattr  BTtext
//   spec type's name      0       the form's record: the current descriptor
//   spec type's name      1       the comment of the current definition
//   spec type's name      2       the field map: "tag:code;" per field, ";"
//   "globalMaxFieldCode"  3       the highest code handed out above 9999
//   spec type's name      4       the start code of automatic codes (0: the
//                                 type's own)
//   spec type's name      5       extra "name:value;" pairs, kept as they are
//
// Codes of a type run from its start code + 1 to its last code; after that
// every new code comes from the process-wide space above 10000 (10001,
// 10002, ...), remembered in the "globalMaxFieldCode" row.
//
// Locking: every operation takes db.bodtext through a locker of its own
// (read for loading, write for writing) and lets it go before returning, so
// it shares a lock that another locker of the same table set holds.
//
// Ownership: the field map borrows the data manager; it owns its form,
// texts and dictionaries. Thread rules: the thread of the data manager.
#ifndef QF_SERVER_DMXSPEC_H_
#define QF_SERVER_DMXSPEC_H_

#include <cstdint>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "server/specform.h"
#include "server/spectype.h"

class DmxSpec {
 public:
  // Loads the field map of spec name (Init) over default_descriptor and
  // default_comment; the form's fields are not parsed. This is how the merge
  // reads a root's jobspec: with read locks only, writing nothing.
  DmxSpec(DataManager *dm, const StrPtr &name, const StrPtr &default_descriptor,
          const StrPtr &default_comment, Error *e);
  // The field map of a built-in type: letter 's' the stream type, 'j' the
  // job type, letter 0 with a non-empty name the type of that name. Loads
  // it, parses its stored record into the form and validates it (which may
  // write the records back).
  DmxSpec(DataManager *dm, char type_letter, const StrPtr &type_name, Error *e);
  DmxSpec(const DmxSpec &) = delete;
  DmxSpec &operator=(const DmxSpec &) = delete;
  ~DmxSpec();

  void Init(DataManager *dm, const StrPtr &name,
            const StrPtr &default_descriptor, const StrPtr &default_comment,
            Error *e);
  void LoadSpecFieldMap(const StrPtr &name, Error *e);
  // Gives field a code when it has none (returning it), sets its fixed name
  // to its tag, and appends "-ZQ" to a tag the field map already holds.
  int AutoAssign(SpecFormField *field);
  // Inserts the default fields missing from a customised definition; the
  // number inserted.
  int mergeDefaultAndCustomSpecs(Error *e);
  // Checks the built-in fields, gives codes to the form's fields without
  // one, and writes the records when something changed (unless the data
  // manager marks a replica).
  void Validate(Error *e);
  // 1 when the records were written.
  int WriteSpecRecords(Error *e);
  // Appends "tag:code;" for every field of the form, then ";" when it has
  // any.
  void FieldCodesText(StrBuf *out) const;

  const StrBuf &SpecRecord() const { return records_[0].text; }
  const StrBuf &CommentText() const { return records_[1].text; }
  SpecForm *Form() { return &form_; }
  bool Differs() const { return differs_; }
  bool SpecInBodText() const { return spec_in_bodtext_; }
  const SpecTypeEntry *TypeEntry() const { return type_; }
  int64_t NextCode() const { return next_code_; }
  int MergeCount() const { return merge_count_; }
  StrBufDict *TagToCode() { return &tag_to_code_; }
  StrBufDict *CodeToTag() { return &code_to_tag_; }
  StrBufDict *ExtraPairs() { return &extra_pairs_; }

 private:
  // One db.bodtext row: key, attr and text (bulk is always 0).
  struct Record {
    StrBuf key;
    int attr = 0;
    StrBuf text;
  };
  // Slots of records_.
  enum Slot : int {
    kSpecSlot = 0,
    kCommentSlot,
    kMapSlot,
    kStartSlot,
    kGlobalSlot,
    kSlotCount
  };

  void InvertInto(StrDict *from, StrDict *to);

  SpecForm form_;
  DataManager *dm_ = nullptr;
  Record records_[kSlotCount];
  StrBuf default_descriptor_;
  StrBuf default_comment_;
  bool spec_in_bodtext_ = false;
  bool differs_ = false;
  StrBufDict tag_to_code_;
  StrBufDict code_to_tag_;
  StrBufDict extra_pairs_;
  const SpecTypeEntry *type_ = nullptr;
  StrBuf name_;
  // Counters of automatic codes; wider than a code, so that counting on
  // from a damaged stored counter cannot overflow.
  int64_t next_code_ = 0;
  int merge_count_ = 0;
  int64_t global_max_ = 10000;
  int64_t start_code_ = 0;
};

#endif  // QF_SERVER_DMXSPEC_H_
