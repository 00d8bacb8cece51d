/*
 * Combines and splits POSIX-style local paths held in the path's own text. It joins a root or
 * directory with another path, resolves leading "." and ".." components, strips a root to give a
 * canonical remainder, and removes last components. PosixPrefixMatch serves the remainder and
 * containment tests and JoinLocal's "." and ".." steps, which also call StepToParent.
 */
#include "foundation/pathsys.h"

#include "foundation/charset.h"

namespace {

// Matches text against root byte for byte until the end of text. The root
// matches when it is used up and, at that point, the text is too, or the
// root ended on '/', or the text stands on '/' (which is then skipped).
bool PosixPrefixMatch(const StrPtr &text, const StrPtr &root,
                      uint32_t *remainder) {
  // Root "/a" accepts "/a" (remainder 2) and "/a/b" (remainder 3, past the '/'), but not "/ab",
  // where the byte after the root is not '/'.
  uint32_t i = 0;
  const uint32_t n = text.Length();
  const uint32_t m = root.Length();
  while (i < n && i < m && text[i] == root[i]) ++i;
  if (i < m) return false;
  if (i < n && !(m > 0 && root[m - 1] == '/')) {
    if (text[i] != '/') return false;
    ++i;
  }
  *remainder = i;
  return true;
}

void CutTo(StrBuf *buf, uint32_t n) {
  buf->SetLength(n);
  buf->NulTerminate();
}

}  // namespace

PathSys *PathSys::New() {
  PathSys *path = new PathPosix;
  path->SetCharacterSet(CurrentCharSet());
  return path;
}

const char *OsName() { return "NT"; }

void PathPosix::JoinCanonical(const StrPtr &root, const StrPtr &canonical) {
  // Both arguments are copied before Clear because either may be this path itself.
  StrBuf root_copy;
  if (!IsNullRoot(root)) root_copy = root;
  StrBuf canonical_copy(canonical);
  Clear();
  AppendStr(root_copy);
  if (Length() > 0 && Text()[Length() - 1] != '/') AppendText("/");
  AppendStr(canonical_copy);
}

void PathPosix::JoinLocal(const StrPtr &directory, const StrPtr &local) {
  StrBuf dir_copy(directory);
  StrBuf local_copy(local);
  StrPtr rest(local_copy.Text(), local_copy.Length());
  Clear();
  // A local path starting with '/' replaces the directory entirely. For directory "/a/b" and local
  // "../c", the ".." match skips 3 bytes, StepToParent leaves "/a", and "c" follows a '/' to give
  // "/a/c"; "..x" stays whole because the byte after ".." is not '/'.
  if (rest.Length() == 0 || rest[0] != '/') {
    AppendStr(dir_copy);
    for (;;) {
      uint32_t skip = 0;
      if (PosixPrefixMatch(rest, StrPtr("..", 2), &skip)) {
        rest.Set(rest.Text() + skip, rest.Length() - skip);
        StepToParent(nullptr);
      } else if (PosixPrefixMatch(rest, StrPtr(".", 1), &skip)) {
        rest.Set(rest.Text() + skip, rest.Length() - skip);
      } else {
        break;
      }
    }
    if (Length() > 0 && Text()[Length() - 1] != '/' && rest.Length() > 0) {
      AppendText("/");
    }
  }
  AppendStr(rest);
}

bool PathPosix::CanonicalUnder(const StrPtr &root, StrBuf *out) {
  uint32_t skip = 0;
  if (!IsNullRoot(root) && !PosixPrefixMatch(*this, root, &skip)) {
    return false;
  }
  StrBuf remainder(StrPtr(Text() + skip, Length() - skip));
  if (remainder.Length() > 0 && remainder[0] != '/') out->AppendText("/");
  out->AppendStr(remainder);
  return true;
}

bool PathPosix::StepToParent(StrBuf *last) {
  const uint32_t len = Length();
  const char *s = Text();
  // The leading '/' is the root.
  const uint32_t start = (len > 0 && s[0] == '/') ? 1 : 0;

  long last_sep = -1;
  long previous_sep = -1;
  for (uint32_t i = start; i < len; ++i) {
    if (s[i] == '/') {
      previous_sep = last_sep;
      last_sep = i;
    }
  }
  // A trailing '/' is not a boundary: "/a/b/" cuts at the '/' after "a", leaving "/a" with last
  // "b/"; "/" has nothing to cut and returns false with last emptied.
  if (last_sep >= 0 && static_cast<uint32_t>(last_sep) + 1 == len) {
    last_sep = previous_sep;
  }

  uint32_t cut = last_sep >= 0 ? static_cast<uint32_t>(last_sep) : start;
  uint32_t from = last_sep >= 0 ? cut + 1 : start;
  if (last) {
    StrBuf component(StrPtr(s + from, len - from));
    *last = component;
  }
  if (cut >= len) return false;
  CutTo(this, cut);
  return true;
}

bool PathPosix::IsWithin(const StrPtr &root) {
  uint32_t skip = 0;
  return PosixPrefixMatch(*this, root, &skip);
}
