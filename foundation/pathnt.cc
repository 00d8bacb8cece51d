#include "foundation/pathnt.h"

#include <cstring>
#include <memory>

#include "foundation/charset.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A stepper over text, bounded by its end, so that no walk reads past it.
std::unique_ptr<CharStep> Walk(const StrPtr &text, uint32_t from, int set) {
  return std::unique_ptr<CharStep>(
      CharStep::New(text.Text() + from, set, text.End()));
}

// Cuts buf to n bytes, keeping the closing NUL.
void CutTo(StrBuf *buf, uint32_t n) {
  buf->SetLength(n);
  buf->NulTerminate();
}

// Appends text with every separator byte that starts a character replaced
// by to; trail bytes are left alone.
void AppendConvertingSeparators(StrBuf *out, const StrPtr &text, char to,
                                int set) {
  uint32_t base = out->Length();
  out->AppendStr(text);
  char *added = out->Data() + base;
  std::unique_ptr<CharStep> step = Walk(text, 0, set);
  while (step->Ptr() < text.End()) {
    const char *at = step->Ptr();
    const char *next = step->Next();
    if (next - at == 1 && IsSeparator(*at)) added[at - text.Text()] = to;
  }
}

}  // namespace

PathNT::PathNT() : char_set_(CurrentCharSet()) {}

// Walks text and root together one character at a time until the end of
// text. Two characters match when they are equal with the ASCII letters
// folded (a multi-byte character compares exactly) or when both are
// separators. The root matches when it is used up and, at that point, the
// text is too, or the root's last character was a separator, or the text
// stands on a separator (which is then skipped).
bool PathNT::PrefixMatch(const StrPtr &text, const StrPtr &root,
                         uint32_t *remainder) const {
  std::unique_ptr<CharStep> ts = Walk(text, 0, char_set_);
  std::unique_ptr<CharStep> rs = Walk(root, 0, char_set_);
  const char *t = text.Text();
  const char *t_end = text.End();
  const char *r = root.Text();
  const char *r_end = root.End();
  bool root_ended_on_separator = false;

  while (t < t_end && r < r_end) {
    const char *t_next = ts->Next();
    const char *r_next = rs->Next();
    long t_len = t_next - t;
    long r_len = r_next - r;
    bool t_sep = t_len == 1 && IsSeparator(*t);
    bool r_sep = r_len == 1 && IsSeparator(*r);
    bool same;
    if (t_sep && r_sep) {
      same = true;
    } else if (t_len != r_len) {
      same = false;
    } else if (t_len == 1) {
      same = FoldChar(static_cast<unsigned char>(*t)) ==
             FoldChar(static_cast<unsigned char>(*r));
    } else {
      same = std::memcmp(t, r, static_cast<size_t>(t_len)) == 0;
    }
    if (!same) break;
    root_ended_on_separator = r_sep;
    t = t_next;
    r = r_next;
  }

  if (r < r_end) return false;
  if (t < t_end && !root_ended_on_separator) {
    if (!IsSeparator(*t)) return false;
    ++t;
  }
  *remainder = static_cast<uint32_t>(t - text.Text());
  return true;
}

uint32_t PathNT::RootLength() const {
  const uint32_t len = Length();
  const char *s = Text();
  if (len == 0) return 0;
  uint32_t root = 0;

  std::unique_ptr<CharStep> step = Walk(*this, 0, char_set_);
  const char *second = step->Next();
  if (second < End() && *second == ':') {
    root = static_cast<uint32_t>(second - s) + 1;
  } else if (len >= 2 && IsSeparator(s[0]) && s[1] == s[0]) {
    // \\server\share: the root runs to the separator that ends the share.
    std::unique_ptr<CharStep> walk = Walk(*this, 2, char_set_);
    int separators_seen = 0;
    root = len;
    while (walk->Ptr() < End()) {
      const char *at = walk->Ptr();
      const char *next = walk->Next();
      if (next - at == 1 && IsSeparator(*at) && ++separators_seen == 2) {
        root = static_cast<uint32_t>(at - s);
        break;
      }
    }
  }
  // One separator right after the root belongs to it.
  if (root < len && IsSeparator(s[root])) ++root;
  return root;
}

bool PathNT::EndsWithSeparator() const {
  if (Length() == 0) return false;
  std::unique_ptr<CharStep> step = Walk(*this, 0, char_set_);
  const char *last = Text();
  while (step->Ptr() < End()) {
    last = step->Ptr();
    step->Next();
  }
  return End() - last == 1 && IsSeparator(*last);
}

void PathNT::JoinCanonical(const StrPtr &root, const StrPtr &canonical) {
  StrBuf root_copy;
  if (!IsNullRoot(root)) root_copy = root;
  StrBuf canonical_copy(canonical);
  Clear();
  AppendStr(root_copy);
  if (Length() > 0 && !EndsWithSeparator()) AppendText("\\");
  AppendConvertingSeparators(this, canonical_copy, '\\', char_set_);
}

void PathNT::JoinLocal(const StrPtr &directory, const StrPtr &local) {
  // Copies first: either argument may be this path.
  StrBuf dir_copy(directory);
  StrBuf local_copy(local);
  StrPtr dir(dir_copy.Text(), dir_copy.Length());
  StrPtr rest(local_copy.Text(), local_copy.Length());
  Clear();

  if (rest.Length() >= 2 && rest[1] == ':') {
    AppendBytes(rest.Text(), 2);
    rest.Set(rest.Text() + 2, rest.Length() - 2);
  } else if (!rest.StartsWith("\\\\", 2) && dir.Length() >= 2 &&
             dir[1] == ':') {
    AppendBytes(dir.Text(), 2);
    dir.Set(dir.Text() + 2, dir.Length() - 2);
  }

  if (rest.Length() == 0 || !IsSeparator(rest[0])) {
    AppendStr(dir);
    for (;;) {
      uint32_t skip = 0;
      if (PrefixMatch(rest, StrPtr("..", 2), &skip)) {
        rest.Set(rest.Text() + skip, rest.Length() - skip);
        StepToParent(nullptr);
      } else if (PrefixMatch(rest, StrPtr(".", 1), &skip)) {
        rest.Set(rest.Text() + skip, rest.Length() - skip);
      } else {
        break;
      }
    }
    if (Length() > 0 && !EndsWithSeparator() && rest.Length() > 0) {
      AppendText("\\");
    }
  }
  AppendStr(rest);
}

bool PathNT::CanonicalUnder(const StrPtr &root, StrBuf *out) {
  uint32_t skip = 0;
  if (!IsNullRoot(root) && !PrefixMatch(*this, root, &skip)) return false;
  StrBuf remainder(StrPtr(Text() + skip, Length() - skip));
  if (remainder.Length() > 0 && remainder[0] != '/') out->AppendText("/");
  AppendConvertingSeparators(out, remainder, '/', char_set_);
  return true;
}

bool PathNT::StepToParent(StrBuf *last) {
  const uint32_t len = Length();
  const uint32_t start = RootLength();
  const char *s = Text();

  // The last two separators after the root.
  long last_sep = -1;
  long previous_sep = -1;
  std::unique_ptr<CharStep> step = Walk(*this, start, char_set_);
  while (step->Ptr() < End()) {
    const char *at = step->Ptr();
    const char *next = step->Next();
    if (next - at == 1 && IsSeparator(*at)) {
      previous_sep = last_sep;
      last_sep = at - s;
    }
  }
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

bool PathNT::IsWithin(const StrPtr &root) {
  uint32_t skip = 0;
  return PrefixMatch(*this, root, &skip);
}
