// Windows path syntax: drive letters ("C:"), UNC roots (\\server\share),
// '\' written as the separator, and '/' and '\' both accepted when reading.
// Names compare with the ASCII letters folded; bytes of 0x80 and above and
// multi-byte characters compare exactly.
//
// The text is walked one character at a time with a stepper of the path's
// character set (charset.h), so that a trail byte equal to '\' (as in many
// Shift-JIS characters) is never taken for a separator. The set starts as
// the current character set of the thread that makes the object.
//
// Root prefix of a path: a drive (the second character is ':'), or a UNC
// root (two equal separators, a server name, a separator and a share name,
// up to the separator that ends the share), or nothing. One separator right
// after the root belongs to the root.
//
// Thread rules: a path object belongs to one thread at a time.
#ifndef QF_FOUNDATION_PATHNT_H_
#define QF_FOUNDATION_PATHNT_H_

#include "foundation/pathsys.h"

class PathNT : public PathSys {
 public:
  PathNT();

  using PathSys::operator=;

  void JoinCanonical(const StrPtr &root, const StrPtr &canonical) override;
  void JoinLocal(const StrPtr &directory, const StrPtr &local) override;
  bool CanonicalUnder(const StrPtr &root, StrBuf *out) override;
  bool StepToParent(StrBuf *last = nullptr) override;
  bool IsWithin(const StrPtr &root) override;
  void SetCharacterSet(int set) override { char_set_ = set; }

  int CharacterSet() const { return char_set_; }

 private:
  // Matches the text against root (see pathnt.cc); on a match returns true
  // and the offset in text where the remainder starts.
  bool PrefixMatch(const StrPtr &text, const StrPtr &root,
                   uint32_t *remainder) const;
  // The offset just past the root prefix of the path, and whether a
  // separator follows it.
  uint32_t RootLength() const;
  // True when the last character of the path is a separator.
  bool EndsWithSeparator() const;

  int char_set_;
};

#endif  // QF_FOUNDATION_PATHNT_H_
