// Paths: a path held in a StrBuf with the operations that the file layer and
// the server use to combine and take apart local paths.
//
// A canonical path uses '/' between components. The root text "null"
// (exactly these four letters) stands for the absence of a root: joining
// with it uses the canonical path alone, and the remainder under it is the
// whole path.
//
// PathSys is the interface; PathNT (pathnt.h) gives it Windows syntax and
// PathPosix below the syntax of this platform, whose roots are POSIX paths.
// PathSys::New makes the platform's kind.
//
// Thread rules: a path object belongs to one thread at a time.
#ifndef QF_FOUNDATION_PATHSYS_H_
#define QF_FOUNDATION_PATHSYS_H_

#include <cstring>

#include "foundation/strbuf.h"

class PathSys : public StrBuf {
 public:
  PathSys() = default;
  virtual ~PathSys() = default;

  using StrBuf::operator=;

  // The path becomes root joined with the canonical path, in local syntax.
  virtual void JoinCanonical(const StrPtr &root, const StrPtr &canonical) = 0;
  // The path becomes directory joined with a local path; leading "." and
  // ".." components of the local path are resolved against the directory.
  // Either argument may be this path itself.
  virtual void JoinLocal(const StrPtr &directory, const StrPtr &local) = 0;
  // When the path is root or lies under it, appends the remainder in
  // canonical syntax to *out and returns true; otherwise returns false and
  // leaves *out unchanged.
  virtual bool CanonicalUnder(const StrPtr &root, StrBuf *out) = 0;
  // Removes the last component (never the root prefix), storing it in *last
  // when last is given (emptied when nothing is removed); true when
  // something was removed.
  virtual bool StepToParent(StrBuf *last = nullptr) = 0;
  // True when the path equals root or lies under it.
  virtual bool IsWithin(const StrPtr &root) = 0;
  // The character set used to walk the text; ignored by kinds whose syntax
  // does not depend on it.
  virtual void SetCharacterSet(int set) { (void)set; }

  // A new path object of this platform's syntax, with the current character
  // set. The caller deletes it.
  static PathSys *New();

 protected:
  // True for the root text that stands for no root.
  static bool IsNullRoot(const StrPtr &root) {
    return root.Length() == 4 && std::memcmp(root.Text(), "null", 4) == 0;
  }
};

// POSIX syntax: '/' is the only separator, a leading '/' is the root, and
// names compare byte for byte. '/' is never part of a multi-byte character
// of the supported sets, so the text is walked bytewise.
class PathPosix : public PathSys {
 public:
  using PathSys::operator=;

  void JoinCanonical(const StrPtr &root, const StrPtr &canonical) override;
  void JoinLocal(const StrPtr &directory, const StrPtr &local) override;
  bool CanonicalUnder(const StrPtr &root, StrBuf *out) override;
  bool StepToParent(StrBuf *last = nullptr) override;
  bool IsWithin(const StrPtr &root) override;
};

// The operating system's name as peers see it: "NT".
const char *OsName();

#endif  // QF_FOUNDATION_PATHSYS_H_
