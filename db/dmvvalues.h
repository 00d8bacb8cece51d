// Symbolic values of metadata columns: the per-thread rings that formatted
// values live in, and the value operations that belong to no single column
// type (numbers, spec-type letters, permission levels, name scanners).
//
// Formatting storage is per thread (thread_local, made with the thread and
// gone with it):
//   ring               slots  slot size  holds
//   result views           6  a StrPtr   the view most formats return
//   composed texts         6  80 bytes   texts built from words or digits
//   numbers                8  40 bytes   one decimal number and its view
//   repository names       3  1024       DmvTypeRepoName::FormatBare results
//   services list          1  260 bytes  DmvTypeServerServices::Format lists
// Each ring advances to its next slot (wrapping) and overwrites it, so a
// returned view stays valid until the same thread has made six further
// view-returning calls (eight further numbers for a number view). A view of a
// constant word points at the word itself; only its view takes a slot.
// Formatting allocates nothing and takes no lock. A view must not be handed
// to another thread.
//
// Scanners take the value to set, the text and an Error. The text is read
// within its length (it may come from a root or a user) and refused with the
// messages of db/msgdmv.h; what a scanner already stored stays stored.
#ifndef QF_DB_DMVVALUES_H_
#define QF_DB_DMVVALUES_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;

// Access to the calling thread's rings, for the formatters of the column
// types.
class DmvRing {
 public:
  static constexpr int kViewSlots = 6;
  static constexpr int kComposedSlots = 6;
  static constexpr uint32_t kComposedSize = 80;
  static constexpr int kNumberSlots = 8;
  static constexpr int kRepoNameSlots = 3;
  static constexpr uint32_t kRepoNameSize = 1024;
  static constexpr uint32_t kServicesSize = 260;

  // A view of length bytes at text in the next result-view slot; text must
  // outlive the view (a constant, or a slot of a ring).
  static const StrPtr &View(const char *text, uint32_t length);
  // The next number slot, holding v's decimal text and its view.
  static const StrPtr &Number(int64_t v);
  // The next repository-name slot, filled with at most kRepoNameSize - 1
  // bytes of text; its view takes a result-view slot.
  static const StrPtr &RepoName(const char *text, uint32_t length);
  // The thread's services-list buffer (kServicesSize bytes).
  static char *ServicesBuffer();
};

// Builds one text in the next composed-text slot. Appends past the slot's
// 79 bytes are cut, so nothing outside the slot is ever written.
class DmvComposer {
 public:
  DmvComposer();
  DmvComposer(const DmvComposer &) = delete;
  DmvComposer &operator=(const DmvComposer &) = delete;

  void Append(const char *text, uint32_t length);
  void Append(const char *text);
  void Append(const StrPtr &text) { Append(text.Text(), text.Length()); }
  void AppendChar(char c) { Append(&c, 1); }
  void AppendInt64(int64_t v);
  // Where the text is written (NUL-terminated), for a writer that fills the
  // slot itself; then Commit with the length written.
  char *Slot() { return slot_; }
  void Commit(uint32_t length);
  uint32_t Length() const { return length_; }
  // The view of the text, in a result-view slot.
  const StrPtr &View();

 private:
  char *slot_;
  uint32_t length_ = 0;
};

// Signed decimal text in a number slot.
const StrPtr &FormatNumber(int32_t v);
const StrPtr &FormatNumber64(int64_t v);
// A view of a constant text in a result-view slot.
const StrPtr &RingText(const char *text);
// The first n/2 bytes at bytes (which must hold them) as lower-case
// hexadecimal digits, in a composed slot; at most 39 bytes are shown.
const StrPtr &FormatHexPrefix(const char *bytes, int n);

// The names of a domain or spec type letter: SpecTypeName 'c' "client",
// SpecTypeTitle 'c' "Client"; the unloaded letters 'C', 'L' and 'S' name
// their loaded kinds; "" for any other letter.
const StrPtr &SpecTypeName(char letter);
const StrPtr &SpecTypeTitle(char letter);
// Equal letters, counting 'C' and 'c', 'L' and 'l', 'S' and 's' as equal.
bool SpecTypeMatches(char a, char b);

// Replaces an old protection level (1 to 7) by its permission bit set; any
// other value becomes 0.
void PermFromOldLevel(uint32_t *value);

// "noinherit" 0, "inherit" 1.
void ScanParentView(int32_t *value, const StrPtr &text, Error *e);
// "//depot/stream[@change]": the stream is stored and checked as a stream
// identifier; the change is 0 unless a change part scans without error.
void ScanStreamAtChange(StrBuf *stream, int64_t *change, const StrPtr &text,
                        Error *e);
// A depot file name without the wildcards '@', '#', '%' and '*'; stored and
// checked for length. A name with wildcards is refused unstored.
void ScanFileName(StrBuf *name, const StrPtr &text, Error *e);
// A user name, stored and checked under the user-name rules (purely numeric
// names allowed while "dm.user.numeric" is set).
void ScanUserName(StrBuf *name, const StrPtr &text, Error *e);

#endif  // QF_DB_DMVVALUES_H_
