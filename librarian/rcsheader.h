// One parsed RCS archive (",v" file): the administrative header, one entry
// per revision, the description, and per revision its log and its text
// (the head's full text, every other revision's edit script against its
// neighbour on the walk from the head). Strings stay in the archive file:
// the header records where they lie (RcsChunk), and readers copy from
// there.
//
// Grammar read by Parse (tokens: rcstokenizer.h):
//   head [rev];  [branch [rev];]  access {name};  symbols {name:rev};
//   locks {name:rev}; [strict;]  [comment @..@;]  [expand @..@;]
//   [format word;]  [ext @..@]
//   { rev  date rev; author word; state word; branches {rev}; next [rev]; }
//   desc @..@
//   { rev  log @..@  text @..@ }
// The header keywords may come in any order before desc. A list element
// is a name, a name ":" revision, a name and a revision, or a revision.
//
// Layout written by Write (every line ends in CR LF; keywords padded to 9
// columns):
//   head     1.2;
//   branch   1.1.1;                     (only when set)
//   access   a b;
//   symbols  a:1.1 b:1.2;
//   locks    x:1.2; strict;             (without strict: "locks    ;" and
//   comment  @# @;                       "comment" share the line)
//   expand   @b@;                       (only when present)
//   <empty line>
//   then per revision: empty line, number, "date     D;  author A;  state
//   S;", "branches N N;", "next     N;"
//   then two empty lines, "desc", the description string
//   then per revision: two empty lines, number, "log", the log string,
//   "text", the text string
// Strings are written "@" bytes "@"; see RcsChunk for the quoting states.
//
// Ownership: the header borrows the ReadBuffer its chunks point into; it
// must stay open while the header is used.
#ifndef QF_LIBRARIAN_RCSHEADER_H_
#define QF_LIBRARIAN_RCSHEADER_H_

#include <cstdint>
#include <ctime>
#include <vector>

#include "foundation/strbuf.h"
#include "librarian/rcstokenizer.h"

class Error;
class FileSys;
class ReadBuffer;

// An element of the access, symbols and locks lists: a name, a revision,
// or both.
struct RcsListItem {
  StrBuf name;
  StrBuf rev;
};

struct RcsRevRecord {
  StrBuf rev;
  StrBuf date;
  StrBuf author;
  StrBuf state;
  std::vector<StrBuf> branches;  // first revisions of branches from here
  StrBuf next;                   // empty: none
  RcsChunk log;
  RcsChunk text;
  bool has_text = false;
  int hidden = 0;  // non-zero: left out by Write
};

class RcsHeader {
 public:
  RcsHeader() = default;
  RcsHeader(const RcsHeader &) = delete;
  RcsHeader &operator=(const RcsHeader &) = delete;

  // Parses the archive read by buffer (opened, at offset 0). With wanted,
  // when the head equals it or lies above it on the trunk, the body is read
  // only up to and including that revision's entry. Errors add their
  // message and "RCS parse error at line %line%!"; the header is then
  // incomplete.
  void Parse(ReadBuffer *buffer, const StrPtr *wanted, Error *e);

  // Writes the archive to out (opened for writing).
  void Write(FileSys *out, Error *e);

  // The revision with this number, or null. Searches on from the last one
  // found, then from the start.
  RcsRevRecord *Find(const StrPtr &rev);

  StrBuf head;    // empty: none
  StrBuf branch;  // empty: none
  std::vector<StrBuf> access;
  std::vector<RcsListItem> symbols;
  std::vector<RcsListItem> locks;
  bool strict = false;
  RcsChunk comment;
  RcsChunk expand;
  bool has_expand = false;
  RcsChunk desc;
  std::vector<RcsRevRecord> revisions;  // archive order
  int diff_count = 0;  // commands of the last delta computed

 private:
  void ParseHeader(RcsTokenizer *t, Error *e);
  void ParseRevision(RcsTokenizer *t, Error *e);
  void ParseBody(RcsTokenizer *t, const StrPtr *wanted, Error *e);
  void ParseList(RcsTokenizer *t, std::vector<RcsListItem> *out, Error *e);

  size_t last_found_ = 0;
};

// The date text of a revision: local time as "%Y.%m.%d.%H.%M.%S", or with
// "%y" for years before 2000.
void FormatRcsDate(time_t when, StrBuf *out);
// Seconds since 1970 of a date text (at most its first 19 characters read;
// a year above 99 has 1900 taken off, a two-digit year counts from 1900;
// local time); -1 when the fields do not make a time.
time_t ParseRcsDate(const StrPtr &date);

#endif  // QF_LIBRARIAN_RCSHEADER_H_
