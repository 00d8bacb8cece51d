/*
 * Holds a list of up to kMaxMessages message ids with their argument dictionary, plus the severity
 * and generic code taken from the highest-severity code. AddMessage opens a message and AddArg
 * fills its "%name%" variables in order through arg_cursor; Format expands the list newest first.
 * Formats are static strings, copies in format_store, or borrowed from a dictionary given to
 * ReadFrom, and any step that could move borrowed storage first copies them through
 * CopyFormatsFrom. WriteTo and ReadFrom carry an error as indexed "code" and "fmt" entries plus
 * its variables.
 */
#include "foundation/error.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Decimal code text as WriteTo writes it (signed 32-bit). Outside input: any
// text is accepted; digits saturate instead of overflowing, and the value is
// clamped to what 32 bits can carry.
uint32_t ParseCode(const StrPtr &text) {
  const char *p = text.Text();
  const char *end = text.End();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int64_t v = 0;
  constexpr int64_t kCap = int64_t{1} << 33;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    // Once v reaches 2^33 further digits are ignored, so "99999999999" stops at 9999999999 and is
    // clamped to UINT32_MAX; "-5" becomes 0xFFFFFFFB, the bit pattern WriteTo stores.
    if (v < kCap) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN) v = INT32_MIN;
  if (v > UINT32_MAX) v = UINT32_MAX;
  return static_cast<uint32_t>(v);
}

bool IsOwnDict(const ErrorBody &b) { return b.dict == &b.own_dict; }

}  // namespace

void Error::FreeBody() {
  delete body_;
  body_ = nullptr;
}

ErrorBody *Error::Body() {
  if (!body_) body_ = new ErrorBody;
  return body_;
}

void Error::EmptyBody() {
  ErrorBody *b = Body();
  b->count = 0;
  b->own_dict.Reset();
  b->dict = &b->own_dict;
  b->format_state = ErrorBody::kStaticFormats;
  b->format_store.Clear();
  b->arg_cursor = nullptr;
}

void Error::RaiseSeverity(uint32_t code) {
  // The top four bits hold the severity and bits 16 to 23 the generic code: 0x3012ABCD gives
  // severity 3 (at most kSeverityFatal) and generic 0x12. An equal severity also replaces the
  // generic, so the latest of equal codes wins.
  int s = static_cast<int>(code >> 28);
  // Codes may come from a peer; no severity beyond fatal exists.
  if (s > kSeverityFatal) s = kSeverityFatal;
  if (s >= severity_) {
    severity_ = s;
    generic_ = static_cast<int>((code >> 16) & 0xFF);
  }
}

Error &Error::AddMessage(const MessageId &id) {
  ErrorBody *b = Body();
  // An empty error may still hold a body from earlier use; it is cleared rather than appended to.
  if (severity_ == kSeverityEmpty) {
    EmptyBody();
  } else if (b->format_state == ErrorBody::kBorrowedFormats) {
    // Arguments of the new message go into the borrowed dictionary, which may
    // move its storage and with it the formats that point into it.
    OwnFormats();
  }
  RaiseSeverity(id.code);
  // When the list is full the newest slot is overwritten, so the first messages are kept.
  if (b->count == ErrorBody::kMaxMessages)
    b->count = ErrorBody::kMaxMessages - 1;
  b->ids[b->count++] = id;
  b->arg_cursor = id.fmt;
  return *this;
}

void Error::DropNewestMessage() {
  if (severity_ == kSeverityEmpty || !body_ || body_->count == 0) return;
  body_->arg_cursor = nullptr;
  // Dropping the only message makes the whole error empty again.
  if (--body_->count == 0) Reset();
}

Error &Error::AddArg(const StrPtr &arg) {
  if (severity_ == kSeverityEmpty || !body_ || !body_->arg_cursor) {
    return *this;
  }
  // Finds the next variable after the cursor: "%%" is a literal percent and "%'" skips up to the
  // next "%", neither taking an argument. For "File %file% in %depot%" the first call stores file
  // and the second depot; a name starting with "!" takes the argument without storing it.
  const char *p = body_->arg_cursor;
  for (;;) {
    p = std::strchr(p, '%');
    if (!p) break;
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    if (p[1] == '\'') {
      p = std::strchr(p + 2, '%');
      if (!p) break;
      ++p;
      continue;
    }
    const char *close = std::strchr(p + 1, '%');
    if (!close) break;
    if (p[1] != '!') {
      body_->dict->Store(StrPtr(p + 1, static_cast<uint32_t>(close - p - 1)),
                         arg);
    }
    body_->arg_cursor = close + 1;
    return *this;
  }
  // No variable is left, so any further arguments are ignored.
  body_->arg_cursor = nullptr;
  return *this;
}

Error &Error::AddArgInt(int32_t v) { return AddArgInt64(v); }

Error &Error::AddArgInt64(int64_t v) {
  NumText n(v);
  return AddArg(n);
}

const MessageId *Error::MessageAt(int i) const {
  if (!body_ || i < 0 || i >= body_->count) return nullptr;
  return &body_->ids[i];
}

bool Error::HasMessage(const MessageId &id) const {
  if (severity_ == kSeverityEmpty || !body_) return false;
  for (int i = 0; i < body_->count; ++i) {
    if (body_->ids[i].UniqueCode() == id.UniqueCode()) return true;
  }
  return false;
}

bool Error::FirstMessageIs(const MessageId &id) const {
  return severity_ != kSeverityEmpty && body_ && body_->count > 0 &&
         body_->ids[0].UniqueCode() == id.UniqueCode();
}

void Error::Format(StrBuf *buf, int options) const {
  if (severity_ == kSeverityEmpty || !body_) return;
  // Info messages are appended to what buf holds; any other severity replaces it.
  if (severity_ != kSeverityInfo) buf->Clear();
  StrDict *dict = body_->dict;
  // Newest first: with two messages the output is ids[1], a newline, then ids[0], with a final
  // newline only under kFormatNewline.
  for (int i = body_->count - 1; i >= 0; --i) {
    const MessageId &id = body_->ids[i];
    if (options & kFormatCode) {
      buf->AppendInt(id.UniqueCode());
      buf->AppendText(":");
    }
    if (options & kFormatIndent) buf->AppendText("\t");
    StrPtr fmt(id.fmt);
    if (!(options & kFormatNoLocal)) {
      // Copied out: expanding looks up again, which may reuse the result.
      if (StrPtr *local = dict->LookupIndexed("lfmt", i)) fmt = *local;
    }
    buf->ExpandFormat(fmt, dict);
    if (i > 0 || (options & kFormatNewline)) buf->AppendText("\n");
  }
}

void Error::CopyFormatsFrom(const ErrorBody &from) {
  // Built aside first: the formats may lie in the store being replaced.
  ErrorBody *b = Body();
  StrBuf store;
  // Offsets rather than pointers, because the text pointers can only be taken from the store once
  // it has been moved into the body.
  uint32_t offsets[ErrorBody::kMaxMessages];
  for (int i = 0; i < from.count; ++i) {
    offsets[i] = store.Length();
    store.AppendText(from.ids[i].fmt ? from.ids[i].fmt : "");
    store.AppendChar(0);
  }
  // The cursor keeps its offset within the newest format; one left behind in
  // an older format (after a merge) is dropped.
  int64_t cursor = -1;
  if (from.arg_cursor && from.count > 0 && from.ids[from.count - 1].fmt) {
    uintptr_t start = reinterpret_cast<uintptr_t>(from.ids[from.count - 1].fmt);
    uintptr_t at = reinterpret_cast<uintptr_t>(from.arg_cursor);
    if (at >= start &&
        at - start <= std::strlen(from.ids[from.count - 1].fmt)) {
      cursor = static_cast<int64_t>(at - start);
    }
  }
  b->format_store = std::move(store);
  for (int i = 0; i < from.count; ++i) {
    b->ids[i].code = from.ids[i].code;
    b->ids[i].fmt = b->format_store.Text() + offsets[i];
  }
  b->count = from.count;
  b->format_state = ErrorBody::kOwnFormats;
  b->arg_cursor = cursor >= 0 ? b->ids[b->count - 1].fmt + cursor : nullptr;
}

Error &Error::operator=(const Error &other) {
  if (this == &other) return *this;
  severity_ = other.severity_;
  // From an empty error only the severity is copied; the old body is cleared by the next
  // AddMessage.
  if (severity_ == kSeverityEmpty) return *this;
  generic_ = other.generic_;
  ErrorBody *b = Body();
  if (!other.body_) {
    EmptyBody();
    return *this;
  }
  const ErrorBody &o = *other.body_;
  b->count = o.count;
  for (int i = 0; i < o.count; ++i) b->ids[i] = o.ids[i];
  b->format_state = o.format_state;
  b->dict = &b->own_dict;
  // The copy always uses its own dictionary; a borrowed one belongs to whoever passed it to
  // ReadFrom and is copied entry by entry.
  if (IsOwnDict(o)) {
    b->own_dict.CopyFrom(o.own_dict);
  } else {
    b->own_dict.Reset();
    StrDictIterator *it = o.dict->Iterate();
    StrPtr name, value;
    for (; it->Get(&name, &value); it->Next()) b->own_dict.Store(name, value);
  }
  // Static formats can be shared as pointers; copied or borrowed ones point into the other error's
  // storage and are duplicated.
  if (o.format_state != ErrorBody::kStaticFormats) {
    CopyFormatsFrom(o);
  } else {
    b->arg_cursor = o.arg_cursor;
  }
  return *this;
}

void Error::OwnFormats() {
  if (!body_) return;
  CopyFormatsFrom(*body_);
}

void Error::AppendFrom(const Error &other, bool skip_duplicates) {
  if (other.body_ && other.severity_ != kSeverityEmpty) {
    const ErrorBody &o = *other.body_;
    if (!body_) {
      // This error's severity is set back so that the rule at the end decides it for both
      // branches.
      int keep_severity = severity_, keep_generic = generic_;
      *this = other;
      severity_ = keep_severity;
      generic_ = keep_generic;
      if (skip_duplicates) {
        // A message other holds twice is taken once here too.
        ErrorBody *b = body_;
        int kept = 0;
        for (int k = 0; k < b->count; ++k) {
          bool duplicate = false;
          for (int i = 0; i < kept && !duplicate; ++i) {
            // Duplicates are compared by code and format pointer, not by text.
            duplicate = b->ids[i].code == b->ids[k].code &&
                        b->ids[i].fmt == b->ids[k].fmt;
          }
          if (!duplicate) b->ids[kept++] = b->ids[k];
        }
        b->count = kept;
      }
    } else {
      ErrorBody *b = body_;
      if (severity_ == kSeverityEmpty) {
        EmptyBody();
      } else if (!IsOwnDict(*b)) {
        // This error still borrows a received dictionary; its variables must
        // survive the switch to the own dictionary below.
        StrDictIterator *it = b->dict->Iterate();
        StrPtr name, value;
        b->own_dict.Reset();
        for (; it->Get(&name, &value); it->Next())
          b->own_dict.Store(name, value);
        OwnFormats();
      }
      // Messages beyond the free room are dropped, unlike AddMessage, which overwrites the newest.
      int room = ErrorBody::kMaxMessages - b->count;
      int n = o.count < room ? o.count : room;
      int appended = 0;
      for (int k = 0; k < n; ++k) {
        const MessageId &id = o.ids[k];
        bool duplicate = false;
        if (skip_duplicates) {
          for (int i = 0; i < b->count && !duplicate; ++i) {
            duplicate = b->ids[i].code == id.code && b->ids[i].fmt == id.fmt;
          }
        }
        if (duplicate) continue;
        b->ids[b->count++] = id;
        ++appended;
      }
      // The variables of other overwrite same-named ones already here.
      if (appended) {
        // The newest message now came complete from the other error.
        b->arg_cursor = nullptr;
        StrDictIterator *it = o.dict->Iterate();
        StrPtr name, value;
        for (; it->Get(&name, &value); it->Next())
          b->own_dict.Store(name, value);
      }
      b->dict = &b->own_dict;
      // The appended ids still point into the other error's store and are copied while that
      // storage is unchanged.
      if (o.format_state != ErrorBody::kStaticFormats) OwnFormats();
    }
  }
  // Runs whether or not any message was taken: other's severity and generic win when its severity
  // is at least this one's.
  if (other.severity_ >= severity_) {
    severity_ = other.severity_;
    generic_ = other.generic_;
  }
}

void Error::WriteTo(StrDict *out, bool keep_quotes) const {
  if (severity_ == kSeverityEmpty || !body_) return;
  for (int i = 0; i < body_->count; ++i) {
    const MessageId &id = body_->ids[i];
    out->StoreIndexedInt("code", i, static_cast<int32_t>(id.code));
    if (keep_quotes) {
      out->StoreIndexed("fmt", i, StrPtr(id.fmt));
    } else {
      StrBuf plain;
      plain.UnquoteFormat(StrPtr(id.fmt));
      out->StoreIndexed("fmt", i, plain);
    }
  }
  // Writing into the error's own dictionary: its variables are there already.
  if (out == body_->dict) return;
  StrDictIterator *it = body_->dict->Iterate();
  StrPtr name, value;
  for (; it->Get(&name, &value); it->Next()) {
    // Names starting with "code" or "fmt" would overwrite the indexed entries just written, so
    // they and "func" are skipped; StartsWith gets the prefix length.
    if (name.SameBytes("func") || name.StartsWith("code", 4) ||
        name.StartsWith("fmt", 3)) {
      continue;
    }
    out->Store(name, value);
  }
}

void Error::ReadFrom(StrDict *in) {
  Body();
  Reset();
  EmptyBody();
  ErrorBody *b = body_;
  // The caller's dictionary is borrowed, not copied: the variables and formats stay in it, so it
  // must outlive the error unless the error is copied first.
  b->dict = in;
  b->format_state = ErrorBody::kBorrowedFormats;
  // Reads the indexed code and fmt entries from index 0 until a pair is incomplete or the list is
  // full, and each code raises the severity.
  for (int n = 0; n < ErrorBody::kMaxMessages; ++n) {
    StrPtr *found = in->LookupIndexed("code", n);
    if (!found) break;
    // Copied: the next look-up may reuse the returned value.
    StrPtr code_text = *found;
    StrPtr *fmt = in->LookupIndexed("fmt", n);
    if (!fmt) break;
    uint32_t code = ParseCode(code_text);
    RaiseSeverity(code);
    b->ids[b->count].code = code;
    b->ids[b->count].fmt = fmt->Text();
    ++b->count;
  }
}
