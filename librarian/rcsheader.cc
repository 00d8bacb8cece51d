/*
 * Parses an RCS archive into an RcsHeader and writes it back out. Parse reads the header's keyword
 * sections and revision records up to desc, then the body's log and text strings, which are kept
 * as chunks of the archive's ReadBuffer. Find looks revisions up by name, starting where the
 * previous lookup matched. Write emits the header, the records not marked hidden, desc and each
 * revision's log and text through ArchiveWriter, which copies chunks out of that ReadBuffer, so
 * the buffer must still hold the archive while writing. FormatRcsDate and ParseRcsDate convert
 * between time_t and the dotted local-time date form.
 */
#include "librarian/rcsheader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/msgrcs.h"
#include "librarian/readbuffer.h"
#include "librarian/revcmp.h"

namespace {

using Tok = RcsTokenizer;

bool Expect(Tok *t, int kind, bool keywords, Error *e) {
  // keywords says whether keyword texts are recognised; with false a keyword's text reads as a
  // word.
  t->Next(keywords, e);
  if (e->Failed()) return false;
  if (t->Kind() == kind) return true;
  e->AddMessage(MsgRcs::kExpected)
      .AddArgText(Tok::KindName(kind))
      .AddArgText(Tok::KindName(t->Kind()));
  return false;
}

void TraceValue(const char *field, const StrPtr &value) {
  if (DebugLevel(kDebugRcs) >= 4) {
    TunableTable::DebugPrint(": %s: %s\n", field, value.Text());
  }
}

void TraceString(const char *field, const RcsChunk &chunk) {
  if (DebugLevel(kDebugRcs) >= 4) {
    TunableTable::DebugPrint(": %s: %lld bytes\n", field,
                             static_cast<long long>(chunk.length));
  }
}

// Takes a required string (and with semicolon its ";") into *out.
bool TakeString(Tok *t, const char *field, bool semicolon, RcsChunk *out,
                Error *e) {
  // The string is kept as a chunk of the archive, not as text.
  if (!Expect(t, Tok::kString, true, e)) return false;
  *out = t->Chunk();
  TraceString(field, *out);
  return !semicolon || Expect(t, Tok::kSemicolon, true, e);
}

// Takes a revision number or nothing before ";" into *out.
bool TakeOptionalRev(Tok *t, const char *field, StrBuf *out, Error *e) {
  t->Next(true, e);
  if (e->Failed()) return false;
  // An immediate ";" leaves *out unchanged, so an absent revision keeps the caller's value.
  if (t->Kind() == Tok::kSemicolon) return true;
  if (t->Kind() != Tok::kRev) {
    e->AddMessage(MsgRcs::kExpectedOptionalRevision);
    return false;
  }
  *out = t->Text();
  TraceValue(field, *out);
  return Expect(t, Tok::kSemicolon, true, e);
}

// The archive's bytes go out in pieces of the configured buffer size.
class ArchiveWriter {
 public:
  ArchiveWriter(FileSys *out, Error *e)
      : out_(out), e_(e), limit_(ConfiguredFileBufferSize()) {}

  void Text(const char *text) { buf_.AppendText(text); }
  void Str(const StrPtr &text) { buf_.AppendStr(text); }
  void Chunk(const RcsChunk &chunk);
  void Flush() {
    // Once e has failed nothing more is written, but the buffer is still cleared, so output after
    // an error is dropped.
    if (buf_.Length() > 0 && !e_->Failed()) {
      out_->Write(buf_.Text(), buf_.Length(), e_);
    }
    buf_.Clear();
  }
  void FlushIfFull() {
    // The buffer is only checked at these points, so it may run past limit_ before a flush.
    if (buf_.Length() >= static_cast<uint32_t>(limit_)) Flush();
  }

 private:
  FileSys *out_;
  Error *e_;
  int limit_;
  StrBuf buf_;
};

// A chunk goes out between "@" delimiters; with kDoubleOnWrite CopyUntil stops after each "@" and
// another is appended, so "a@b" goes out as @a@@b@.
void ArchiveWriter::Chunk(const RcsChunk &chunk) {
  buf_.AppendChar('@');
  if (!chunk.IsEmpty() && chunk.length > 0) {
    ReadBuffer *rb = chunk.buffer;
    rb->Seek(chunk.offset);
    int64_t left = chunk.length;
    while (left > 0 && !e_->Failed()) {
      FlushIfFull();
      const int want = static_cast<int>(std::min<int64_t>(left, limit_));
      char *to = buf_.Alloc(static_cast<uint32_t>(want));
      const int got = chunk.quoting == RcsChunk::kDoubleOnWrite
                          ? rb->CopyUntil(to, '@', want)
                          : rb->Read(to, want);
      // Alloc reserved want bytes; the length is cut back by the part the read did not fill.
      buf_.SetLength(buf_.Length() - (want - got));
      if (got <= 0) break;  // the archive ended early: a short string
      left -= got;
      if (chunk.quoting == RcsChunk::kDoubleOnWrite && to[got - 1] == '@') {
        buf_.AppendChar('@');
      }
    }
  }
  buf_.AppendChar('@');
  FlushIfFull();
}

void JoinNames(ArchiveWriter *w, const std::vector<StrBuf> &names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) w->Text(" ");
    w->Str(names[i]);
  }
}

// Items go out as name:rev, separated by single spaces.
void JoinPairs(ArchiveWriter *w, const std::vector<RcsListItem> &items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) w->Text(" ");
    w->Str(items[i].name);
    w->Text(":");
    w->Str(items[i].rev);
  }
}

}  // namespace

void RcsHeader::Parse(ReadBuffer *buffer, const StrPtr *wanted, Error *e) {
  RcsTokenizer t(buffer);
  ParseHeader(&t, e);
  if (!e->Failed()) ParseBody(&t, wanted, e);
  // Every failure ends with kParseError carrying the tokenizer's line at the failure.
  if (e->Failed()) e->AddMessage(MsgRcs::kParseError).AddArgInt(t.Line());
}

void RcsHeader::ParseHeader(RcsTokenizer *t, Error *e) {
  if (DebugLevel(kDebugRcs) >= 2) {
    TunableTable::DebugPrint("*** - archive header - ***\n");
  }
  std::vector<RcsListItem> items;
  // Keywords may come in any order and repeat; access, symbols and locks append to what earlier
  // sections gave.
  for (;;) {
    t->Next(true, e);
    if (e->Failed()) return;
    switch (t->Kind()) {
      case Tok::kHead:
        if (!Expect(t, Tok::kRev, true, e)) return;
        head = t->Text();
        TraceValue("head", head);
        if (!Expect(t, Tok::kSemicolon, true, e)) return;
        break;
      case Tok::kBranch:
        if (!TakeOptionalRev(t, "branch", &branch, e)) return;
        break;
      case Tok::kAccess:
        items.clear();
        ParseList(t, &items, e);
        for (RcsListItem &item : items) access.push_back(item.name);
        break;
      case Tok::kSymbols:
        ParseList(t, &symbols, e);
        break;
      case Tok::kLocks:
        ParseList(t, &locks, e);
        break;
      case Tok::kStrict:
        strict = true;
        if (!Expect(t, Tok::kSemicolon, true, e)) return;
        break;
      case Tok::kComment:
        if (!TakeString(t, "comment", true, &comment, e)) return;
        break;
      case Tok::kExpand:
        if (!TakeString(t, "expand", true, &expand, e)) return;
        has_expand = true;
        break;
      case Tok::kFormat:
        // The format value is read and dropped, and Write never emits it.
        if (!Expect(t, Tok::kWord, false, e)) return;
        if (!Expect(t, Tok::kSemicolon, true, e)) return;
        break;
      case Tok::kExt: {
        RcsChunk ignored;
        // The ext string is read and dropped, with no ";" after it.
        if (!TakeString(t, "ext", false, &ignored, e)) return;
        break;
      }
      // Revision records sit in the header loop, each started by its number.
      case Tok::kRev:
        ParseRevision(t, e);
        break;
      case Tok::kDesc:
        // desc ends the header; its string is required, and a failure here is left in e for Parse
        // to report.
        TakeString(t, "desc", false, &desc, e);
        return;
      default:
        e->AddMessage(MsgRcs::kExpectedDesc);
        return;
    }
    if (e->Failed()) return;
  }
}

void RcsHeader::ParseRevision(RcsTokenizer *t, Error *e) {
  RcsRevRecord r;
  r.rev = t->Text();
  TraceValue("revname", r.rev);
  if (!Expect(t, Tok::kDate, true, e) || !Expect(t, Tok::kRev, true, e)) {
    return;
  }
  r.date = t->Text();
  TraceValue("date", r.date);
  if (!Expect(t, Tok::kSemicolon, true, e)) return;
  // Author and state are plain words: a keyword's text is a name there.
  if (!Expect(t, Tok::kAuthor, true, e) || !Expect(t, Tok::kWord, false, e)) {
    return;
  }
  r.author = t->Text();
  TraceValue("author", r.author);
  if (!Expect(t, Tok::kSemicolon, true, e)) return;
  if (!Expect(t, Tok::kState, true, e) || !Expect(t, Tok::kWord, false, e)) {
    return;
  }
  r.state = t->Text();
  TraceValue("state", r.state);
  if (!Expect(t, Tok::kSemicolon, true, e)) return;
  if (!Expect(t, Tok::kBranches, true, e)) return;
  std::vector<RcsListItem> items;
  ParseList(t, &items, e);
  if (e->Failed()) return;
  // Branches are bare revisions, so only each item's rev is kept.
  for (RcsListItem &item : items) r.branches.push_back(item.rev);
  if (!Expect(t, Tok::kNext, true, e)) return;
  if (!TakeOptionalRev(t, "next", &r.next, e)) return;
  // A record is stored only when all of its fields were read.
  revisions.push_back(std::move(r));
}

void RcsHeader::ParseList(RcsTokenizer *t, std::vector<RcsListItem> *out,
                          Error *e) {
  // after_name joins a rev that follows a name into one item, as in "a:1.1 b:1.2"; a rev with no
  // name before it gets its own item with an empty name, as in "1.1 1.2".
  bool after_name = false;
  for (;;) {
    t->Next(false, e);
    if (e->Failed()) return;
    switch (t->Kind()) {
      case Tok::kSemicolon:
        return;
      case Tok::kComma:
        if (!Expect(t, Tok::kWord, false, e)) return;
        [[fallthrough]];
      case Tok::kWord:
        out->emplace_back();
        out->back().name = t->Text();
        after_name = true;
        break;
      case Tok::kColon:
        if (!Expect(t, Tok::kRev, false, e)) return;
        [[fallthrough]];
      case Tok::kRev:
        if (!after_name) out->emplace_back();
        out->back().rev = t->Text();
        after_name = false;
        break;
      default:
        e->AddMessage(MsgRcs::kExpectedSemicolon);
        return;
    }
  }
}

void RcsHeader::ParseBody(RcsTokenizer *t, const StrPtr *wanted, Error *e) {
  const int level = DebugLevel(kDebugRcs);
  if (level >= 2) TunableTable::DebugPrint("*** - revision logs - ***\n");
  bool stop_at_wanted = false;
  // When the wanted revision is the head or below it on the trunk, parsing stops after that
  // revision's entry and later entries stay unread.
  if (wanted && !wanted->IsEmpty() && !head.IsEmpty()) {
    const RevCmpResult r = RevCmp(*wanted, head);
    stop_at_wanted = r == kRevEqual || r == kRevDown;
  }
  for (;;) {
    t->Next(true, e);
    if (e->Failed() || t->Kind() == Tok::kEof) return;
    if (t->Kind() != Tok::kRev) {
      e->AddMessage(MsgRcs::kExpectedEof);
      return;
    }
    const StrBuf rev = t->Text();
    RcsRevRecord *r = Find(rev);
    if (!r) {
      e->AddMessage(MsgRcs::kNoSuchRevision).AddArg(rev);
      e->AddMessage(MsgRcs::kLogWithoutRevision);
      return;
    }
    RcsChunk log, text;
    if (!Expect(t, Tok::kLog, true, e) ||
        !TakeString(t, "log", false, &log, e) ||
        !Expect(t, Tok::kText, true, e) ||
        !TakeString(t, "text", false, &text, e)) {
      return;
    }
    // A second entry for one revision is skipped; the first log and text stay.
    if (r->has_text) {
      if (level >= 2) {
        TunableTable::DebugPrint("rev %s duplicate log! ignoring duplicate\n",
                                 rev.Text());
      }
    } else {
      r->log = log;
      r->text = text;
      r->has_text = true;
      if (level >= 2) {
        TunableTable::DebugPrint("rev %s = %llx\n", rev.Text(),
                                 static_cast<unsigned long long>(text.offset));
      }
    }
    if (stop_at_wanted && rev.SameBytes(*wanted)) return;
  }
}

RcsRevRecord *RcsHeader::Find(const StrPtr &rev) {
  const size_t n = revisions.size();
  for (size_t k = 0; k < n; ++k) {
    // The search starts at the last match and wraps round, so revisions looked up in list order
    // are found on the first compare; an empty list returns null without dividing by zero.
    const size_t i = (last_found_ + k) % n;
    if (revisions[i].rev.SameBytes(rev)) {
      last_found_ = i;
      return &revisions[i];
    }
  }
  return nullptr;
}

void RcsHeader::Write(FileSys *out, Error *e) {
  ArchiveWriter w(out, e);
  // Lines end in CR LF, and the padding after each keyword is fixed text.
  w.Text("head     ");
  w.Str(head);
  w.Text(";\r\n");
  if (!branch.IsEmpty()) {
    w.Text("branch   ");
    w.Str(branch);
    w.Text(";\r\n");
  }
  w.Text("access   ");
  JoinNames(&w, access);
  w.Text(";\r\nsymbols  ");
  JoinPairs(&w, symbols);
  w.Text(";\r\nlocks    ");
  JoinPairs(&w, locks);
  w.Text(";");
  if (strict) w.Text(" strict;\r\n");
  w.Text("comment  ");
  w.Chunk(comment);
  w.Text(";\r\n");
  if (has_expand) {
    w.Text("expand   ");
    w.Chunk(expand);
    w.Text(";\r\n");
  }
  w.Text("\r\n");
  for (const RcsRevRecord &r : revisions) {
    // A hidden revision is left out of both the record list and the body.
    if (r.hidden) continue;
    w.Text("\r\n");
    w.Str(r.rev);
    w.Text("\r\ndate     ");
    w.Str(r.date);
    w.Text(";  author ");
    w.Str(r.author);
    w.Text(";  state ");
    w.Str(r.state);
    w.Text(";\r\nbranches ");
    JoinNames(&w, r.branches);
    w.Text(";\r\nnext     ");
    w.Str(r.next);
    w.Text(";\r\n");
    // Flushing per record keeps the buffer near limit_ for long revision lists.
    w.FlushIfFull();
  }
  w.Text("\r\n\r\ndesc\r\n");
  w.Chunk(desc);
  w.Text("\r\n");
  for (const RcsRevRecord &r : revisions) {
    if (r.hidden) continue;
    w.Text("\r\n\r\n");
    w.Str(r.rev);
    w.Text("\r\nlog\r\n");
    w.Chunk(r.log);
    w.Text("\r\ntext\r\n");
    w.Chunk(r.text);
    w.Text("\r\n");
  }
  // Whatever is left in the buffer is written here.
  w.Flush();
}

void FormatRcsDate(time_t when, StrBuf *out) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char text[32];
  // Years before 2000 (tm_year < 100) get two digits and later ones four: 1999 gives
  // "99.12.31...", 2005 gives "2005.01.02...".
  const size_t n = std::strftime(text, sizeof(text),
                                 tm.tm_year < 100 ? "%y.%m.%d.%H.%M.%S"
                                                  : "%Y.%m.%d.%H.%M.%S",
                                 &tm);
  out->Set(text, static_cast<uint32_t>(n));
}

time_t ParseRcsDate(const StrPtr &date) {
  // At most 19 bytes are read, the length of a four-digit-year date such as "2005.01.02.03.04.05".
  const uint32_t n = std::min<uint32_t>(date.Length(), 19);
  long fields[6] = {0, 0, 0, 0, 0, 0};
  int f = 0;
  bool digits = false;
  for (uint32_t i = 0; i < n && f < 6; ++i) {
    const char c = date[i];
    if (c == '.') {
      if (!digits) return -1;
      ++f;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      // A field stops growing past six digits, so long digit runs cannot overflow.
      if (fields[f] < 100000) fields[f] = fields[f] * 10 + (c - '0');
      digits = true;
    } else {
      return -1;
    }
  }
  // Six fields are needed and the last must have digits: f reaches 5 after five dots.
  if (f < 5 || (f == 5 && !digits)) return -1;
  struct tm tm {};
  // A year above 99 is a full year; up to 99 it counts from 1900, as FormatRcsDate writes it, so
  // 99 means 1999.
  tm.tm_year = static_cast<int>(fields[0] > 99 ? fields[0] - 1900 : fields[0]);
  tm.tm_mon = static_cast<int>(fields[1]) - 1;
  tm.tm_mday = static_cast<int>(fields[2]);
  tm.tm_hour = static_cast<int>(fields[3]);
  tm.tm_min = static_cast<int>(fields[4]);
  tm.tm_sec = static_cast<int>(fields[5]);
  // mktime decides daylight saving itself, reading the fields as local time as FormatRcsDate wrote
  // them; -1 is also mktime's failure value.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}
