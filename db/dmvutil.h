// Small utilities over column values that server code, layout converters and
// graph-object code share: depot paths ("//depot/rest"), escaped name parts,
// graph tree-entry modes, journal positions, and the value conversions used
// when rows of older layouts are upgraded.
//
// Every function here is a free function over its arguments. Texts may come
// from a server root, so they are read within their counted length only (no
// NUL after them is needed). The only state is the calling thread's
// formatting rings of db/dmvvalues.h (FormatOctal) and the process-wide
// default change number.
//
// Secrets: DigestPassword handles passwords and never traces or logs them;
// its key is supplied by the caller and not kept.
//
// Thread rules: all functions may run on any thread; a JournalPosition
// belongs to one thread at a time.
#ifndef QF_DB_DMVUTIL_H_
#define QF_DB_DMVUTIL_H_

#include <cstdint>

#include "foundation/strbuf.h"

// --- Depot paths and names ---

// True for a non-empty text that begins with "//".
bool IsDepotPath(const StrPtr &text);
// *out = "//" + name.
void MakeDepotRoot(StrBuf *out, const StrPtr &name);
// *out = "//" + name + "/...".
void MakeDepotAllPath(StrBuf *out, const StrPtr &name);
// For a text of at least 3 characters, appends to *out the characters from
// the third up to the next '/'; appends nothing when no '/' follows.
void DepotNameOfPath(const StrPtr &text, StrBuf *out);
// "//depot/a/b" becomes "/a/b" and "//depot" the empty text; a text of at
// most 3 characters, or one not beginning with "//", is left as it is.
void StripDepotName(StrBuf *text);
// True when the characters after the first two, up to the next '/' or the
// end, are all ASCII digits; an empty component counts as numeric.
bool HasNumericFirstComponent(const StrPtr &text);
// The change number named by the first component of a depot path: "default"
// is 0, ASCII digits give their number (read as DmvTypeChange::Scan reads
// it, so 64-bit only while "sys.types.allow64" is set), anything else 0.
// A text that does not begin with "//" gives DefaultChangeNumber(). Never
// fails.
void ChangeFromPath(const StrPtr &text, int64_t *change);
// The process-wide change number of paths that name none (0 until server
// code sets it). Safe to read and set from any thread.
int64_t DefaultChangeNumber();
void SetDefaultChangeNumber(int64_t change);

// Cuts the text at its first '@' (nothing when there is none).
void TruncateAtSign(StrBuf *text);
// A decimal number (IsNumericText without fraction) is copied unchanged;
// otherwise *out is the text with the escapes "%25" and "%2F" (hexadecimal
// digits of either case) decoded to '%' and '/'. Every other escape, "%%"
// and a '%' without two hexadecimal digits after it are kept as written.
void DecodeNameEscapes(const StrPtr &text, StrBuf *out);
// *out = the part of the text before its first '/', decoded as by
// DecodeNameEscapes; empty when the text has no '/'.
void DecodedFirstPathPart(const StrPtr &text, StrBuf *out);
// Every '%' directly followed by an ASCII digit becomes "%%" ("%1" becomes
// "%%1"), so the text reads back literally where "%n" names a wildcard.
void DoublePercentBeforeDigits(StrBuf *text);
// *out = the first n bytes of text (all of it when shorter), cut back to its
// valid UTF-8 prefix while the current character set is UTF-8, so that no
// character is split.
void CopyTruncated(StrBuf *out, const StrPtr &text, uint32_t n);
// *out = word index of "closed", "ignore", "(default)", "same", "switch",
// "tangent"; an index outside 0 to 5 gives the empty text.
void SetWordByIndex(StrBuf *out, int index);

// --- Graph tree-entry modes ---

inline constexpr int32_t kTreeMode = 0x4000;     // octal 40000: a subtree
inline constexpr int32_t kGitlinkMode = 0xE000;  // octal 160000: a gitlink

inline bool IsTreeMode(int32_t mode) { return mode == kTreeMode; }
inline bool IsGitlinkMode(int32_t mode) { return mode == kGitlinkMode; }
inline bool IsBlobMode(int32_t mode) {
  return mode != kTreeMode && mode != kGitlinkMode;
}
// The signed octal text of mode ("-" before the digits when negative), in a
// composed-text slot of the thread's rings (db/dmvvalues.h): use or copy it
// before six further view-returning calls on this thread.
const StrPtr &FormatOctal(int32_t mode);
// *mode = the text read as octal: for every character c, mode = mode * 8 +
// (c - '0'), from 0. Characters are not checked (a stray one gives a wrong
// mode, never a failure); the arithmetic wraps at 32 bits.
void ScanOctal(int32_t *mode, const StrPtr &text);

// --- Journal positions ---

// A position in a numbered journal, with its text form: the journal number,
// "/" (or "#" in the "#" form), the offset and a newline: "12/3456\n".
// A name may follow the position's line when one is parsed or given.
class JournalPosition {
 public:
  JournalPosition() { inline_[0] = 0; }
  JournalPosition(const JournalPosition &) = delete;
  JournalPosition &operator=(const JournalPosition &) = delete;

  // Stores the numbers and the form (0 "/", anything else "#"), copies name
  // when one is given and differs from the stored one (null keeps it), and
  // builds the text, newline included, in this object.
  void Set(int32_t journal, int64_t offset, const StrPtr *name, int form);

  // Reads "journal/offset" or "journal#offset" (form 1), optionally followed
  // by a newline and a name, and a final newline that is dropped. The
  // journal number is read as a 32-bit atol reads it (clamped), the offset
  // as ParseInt64 reads it; a text without "/" or "#" has offset 0. A text
  // without a name line keeps the stored name. Text() then views the
  // position part of text, which must outlive it.
  void Parse(const StrPtr &text);

  const StrPtr &Text() const { return text_; }
  int32_t Journal() const { return journal_; }
  int64_t Offset() const { return offset_; }
  int Form() const { return form_; }
  const StrBuf &Name() const { return name_; }

 private:
  // "-2147483648" "#" "-9223372036854775808" "\n" and a NUL fit in 34.
  static constexpr uint32_t kInlineSize = 40;

  StrPtr text_;
  int32_t journal_ = 0;
  int64_t offset_ = 0;
  uint8_t form_ = 0;
  StrBuf name_;
  char inline_[kInlineSize];
};

// --- Value conversions for layout upgrades ---

// *out = "1." followed by the decimal number: the archive revision of a plain
// revision number (DmvTypeLbrRev values).
void LbrRevFromNumber(StrBuf *out, int64_t number);
// *out = in - 1, except that 0 stays 0 (and the lowest value stays itself
// rather than wrapping).
void DecrementIfSet(int32_t *out, int32_t in);
// *out = 2 when in is not 0, else 1.
void BoolToOneTwo(int64_t *out, int32_t in);
// Prepares a stored password for the password-scrambling upgrade: unless it
// is empty, the mask "******" or already 32 hexadecimal digits, it is first
// replaced by its MD5 digest (32 upper-case digits); then, unless it is the
// mask, the digest is scrambled under key by Mangler and *value becomes those
// 32 upper-case digits. A value the scrambler refuses (the empty one) stays
// as it is, and so does one whose digest cannot be made. key comes from the
// calling upgrade step and is not kept.
void DigestPassword(StrBuf *value, const StrPtr &key);

#endif  // QF_DB_DMVUTIL_H_
