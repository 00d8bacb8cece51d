// The code-review key kinds and index-entry kinds that the merger looks
// keys and "db.ixtext" entries up in. Both tables end with a closing row
// (a null prefix; a field code of 0); a key or entry that finds no row is
// reported and stored unchanged.
#ifndef QF_TOOL_REVIEW_VETRAKINDS_H_
#define QF_TOOL_REVIEW_VETRAKINDS_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;
class StrBuf;
class StrPtr;
class VetraMerger;
struct VetraKeyKind;

// How a key's suffix spells the record's number.
enum class KeySuffix : int {
  kCounter = 1,
  kDecimal = 2,
  kText = 3,
  kInvertedHex = 4,
  kHexText = 5,
  kName = 6,
};

// What a relocator did to one record. kKeyOnly: the record's number moved
// but its value could not be read or rewritten and was kept byte for byte;
// the key must still take the new number, or it would overwrite the left
// record of the old one.
// kValueOnly: the value changed and the key keeps its name as it came.
enum class Relocation : int { kNone, kKeyOnly, kRelocated, kValueOnly };

// Renumbers one right-side record of a kind: its number text (in and out)
// and its value (in and out).
using VetraRelocator = Relocation (*)(VetraMerger &merger,
                                      const VetraKeyKind &kind,
                                      const StrPtr &kind_name,
                                      StrBuf *number_text, StrBuf *value);

// Offers one rename rule to a record of a kind: op must be "rename"; type,
// old_name and new_name are the rule's. May change the record number text
// (the name a group, project or user key carries) and the value; true when
// it changed either. A value it cannot read is left byte for byte.
using RenameFunction = bool(const VetraKeyKind &kind, const StrPtr &op,
                            const StrPtr &type, const StrPtr &old_name,
                            const StrPtr &new_name, const StrPtr &kind_name,
                            StrBuf *number_text, StrBuf *value);
using RenameHandler = RenameFunction *;

// A row of VetraKeyKindTable: the keys that begin with prefix.
struct VetraKeyKind {
  const char *prefix;
  const char *kindName;
  KeySuffix suffix;
  VetraRelocator relocate;  // null: never renumbered
  RenameHandler rename;     // null: never renamed

  // Counts, traces and (right side, relocation on) renumbers one key of
  // this kind; true when key or value changed, the key then rebuilt.
  bool processKey(VetraMerger &merger, StrBuf *key, StrBuf *value, int side,
                  Error *e) const;
  // The kind name and the record number text of a key of this kind.
  void splitKey(const StrPtr &key, StrBuf *kind_name,
                StrBuf *number_text) const;
  // The key of a record of this kind, replacing *key.
  void composeKey(const StrPtr &kind_name, const StrPtr &number_text,
                  StrBuf *key) const;
  Relocation relocateRecord(VetraMerger &merger, const StrPtr &kind_name,
                            StrBuf *number_text, StrBuf *value, int side,
                            Error *e) const;
};

// Appends the key of the record that a kind word and a number text name.
void makeKeyName(const StrPtr &word, const StrPtr &number_text, StrBuf *out);
// Splits at the first '-' (none: the first '/') when a character follows
// it; false leaves the outputs untouched.
bool splitAtSeparator(StrBuf text, StrBuf *head, StrBuf *tail, char *sep);

// The relocators of the key kinds.
Relocation relocateReview(VetraMerger &, const VetraKeyKind &, const StrPtr &,
                          StrBuf *, StrBuf *);
Relocation relocateActivity(VetraMerger &, const VetraKeyKind &,
                            const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateComment(VetraMerger &, const VetraKeyKind &,
                           const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateWorkflow(VetraMerger &, const VetraKeyKind &,
                            const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateTestRun(VetraMerger &, const VetraKeyKind &,
                           const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateTestDefinition(VetraMerger &, const VetraKeyKind &,
                                  const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateFileInfo(VetraMerger &, const VetraKeyKind &,
                            const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateShortLink(VetraMerger &, const VetraKeyKind &,
                             const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateUser(VetraMerger &, const VetraKeyKind &, const StrPtr &,
                        StrBuf *, StrBuf *);
Relocation relocateProject(VetraMerger &, const VetraKeyKind &,
                           const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateCount(VetraMerger &, const VetraKeyKind &, const StrPtr &,
                         StrBuf *, StrBuf *);
Relocation relocateAttachment(VetraMerger &, const VetraKeyKind &,
                              const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateAiSummary(VetraMerger &, const VetraKeyKind &,
                             const StrPtr &, StrBuf *, StrBuf *);
Relocation relocateJiraLinkage(VetraMerger &, const VetraKeyKind &,
                               const StrPtr &, StrBuf *, StrBuf *);

// A right-side record that is not renumbered (-sl) still names the
// attachment files of its side, which take new names: an attachment's
// "depotFile" and an activity's "description" follow them. kValueOnly when
// the value changed, else kNone (a value that is not JSON is kept quietly).
Relocation followAttachmentFiles(VetraMerger &merger, const VetraKeyKind &kind,
                                 StrBuf *value);

// The rename handlers of the key kinds.
RenameFunction renameActivity, renameComment, renameFileInfo, renameProject,
    renameGroup, renameUser, renameReview, renameOwners, renameAiSummary,
    renameIgnore;

// The text around the value inside a decoded index word, so that a word
// the encoding rules would shorten can be written back as it was read,
// with only its number changed.
struct IndexWordForm {
  StrBuf before;  // the decoded word's text before its value
  StrBuf after;   // and after it
  // The rules' encoding of this word would drop text that was read.
  bool keep = false;
};

// A row of VetraIndexKindTable: the entries of one field code. A word is
// read in the form its word flags name, a value in the form its value
// flags name (both below); an entry changes only on the right side with
// the relocation switch on.
struct VetraIndexKind {
  // Word flags.
  static constexpr uint8_t kWordPlain = 0x01;
  static constexpr uint8_t kWordSplit = 0x04;     // hex: head "-" tail
  static constexpr uint8_t kWordPrefixed = 0x08;  // hex: "reviews/" ...
  static constexpr uint8_t kWordFields = 0x10;    // hex: "a:b"
  static constexpr uint8_t kWordChange = 0x20;    // hex of a change
  static constexpr uint8_t kWordWorkflow = 0x40;  // hex of a workflow
  // Value flags.
  static constexpr uint8_t kValueTopic = 0x02;  // HEX(topic)-n-m
  static constexpr uint8_t kValueInvertedHex = 0x04;
  static constexpr uint8_t kValueDecimal = 0x08;
  static constexpr uint8_t kValueText = 0x10;

  int32_t id;
  uint8_t wordFlags;
  uint8_t valueFlags;
  const char *name;

  // Renumbers one entry of this field code; true when word or value
  // changed. A value that decodes to nothing is kept as read.
  bool relocateIndexEntry(VetraMerger &merger, StrBuf *word, StrBuf *value,
                          int side, Error *e) const;
  // Tells the merger what an entry of this field code names
  // (VetraMerger::noteIndexOwners).
  void noteIndexEntryOwners(VetraMerger &merger, const StrPtr &word,
                            const StrPtr &value) const;
  // The name and value a word holds; *form (when given) what surrounds
  // the value.
  void decodeIndexWord(const StrPtr &word, StrBuf *name, StrBuf *value,
                       IndexWordForm *form = nullptr) const;
  void decodeIndexValue(const StrPtr &value, StrBuf *value_name,
                        StrBuf *value_number) const;
  // Appends the word of name and value to the empty *out, by the rules.
  void encodeIndexWord(const StrPtr &name, const StrPtr &value,
                       StrBuf *out) const;
  // Renumbers (right side, relocation on), counts and traces.
  bool processIndexEntry(VetraMerger &merger, StrBuf *name, StrBuf *value,
                         StrBuf *value_name, StrBuf *value_number, int side,
                         Error *e) const;
  // The field code's renumbering; warning 304 when no rule fits.
  bool relocateIndexParts(VetraMerger &merger, StrBuf *name, StrBuf *value,
                          StrBuf *value_name, StrBuf *value_number) const;
};

// Tried in order; the first row whose prefix begins the key wins.
extern const VetraKeyKind VetraKeyKindTable[];
// Sorted by field code.
extern const VetraIndexKind VetraIndexKindTable[];

#endif  // QF_TOOL_REVIEW_VETRAKINDS_H_
