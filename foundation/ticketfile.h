// The ticket file keeps, per server address and user, the ticket a login to
// that server returned, so that later connections can present it. Peers and
// other tools read and write the same file, so its format is fixed.
//
// File format: text, one entry per line, written with CR LF and read with
// CR LF, CR or LF line ends:
//
//   <address>=<user>:<ticket>
//
//   address  the text before the first "="; always holds a ":" as stored
//            (an address given without one is stored as "localhost:" and
//            the address)
//   user     after the "=": up to the first ":" for the marker users, whose
//            names begin with "******", "**++**" or "++++++"; otherwise up
//            to the last ":" (so a user name may hold ":")
//   ticket   the rest of the line
//
// A line without "=", or without ":" after it, is skipped.
//
// Matching: an entry matches an address and a user when the addresses are
// equal with ASCII letters folded and either the users are equal under the
// process-wide case mode or either user is "******" (the entry of the
// wildcard user matches every user of its address).
//
// Updates rewrite the whole file under its lock file ("<path>.lck"): a
// temporary file beside it, readable and writable by its owner only,
// receives every entry and is renamed onto it, which is then left readable
// by its owner only. The old file is replaced only by a completely written
// temporary; after any failure it stays as it was and the temporary is
// removed. Readers take no lock. Ticket values are secrets: nothing here
// traces them.
//
// Ownership: an object serves one look-up or one update (a second use finds
// nothing and changes nothing); callers make a fresh one for each. It owns
// its entries and its file object. Texts it returns live as long as it.
//
// Thread rules: an object belongs to one thread; processes are serialised
// by the lock file.
#ifndef QF_FOUNDATION_TICKETFILE_H_
#define QF_FOUNDATION_TICKETFILE_H_

#include <memory>
#include <vector>

#include "foundation/strbuf.h"

class Error;
class FileSys;

// One line of the ticket file.
struct TicketEntry {
  StrBuf address;
  StrBuf user;
  StrBuf ticket;
  bool removed = false;
};

class TicketFile {
 public:
  // path: where the ticket file is (HostInfo::TicketFilePath gives the
  // configured one).
  explicit TicketFile(const StrPtr &path);
  TicketFile(const TicketFile &) = delete;
  TicketFile &operator=(const TicketFile &) = delete;
  ~TicketFile();

  // The ticket of the first entry, in file order, that matches address
  // (without ":" read as "localhost:" and the address) and user; null when
  // none does, when the file can't be read (nothing is reported), when the
  // path is empty or a directory, or when this object was used before.
  const StrBuf *FindTicket(const StrPtr &address, const StrPtr &user);

  // Under the lock file: with remove, drops the first matching entry;
  // otherwise gives the first matching entry this user and ticket, or adds
  // an entry at the end when none matches; then rewrites the file, other
  // entries keeping their order. Does nothing when the path is empty or a
  // directory, or when this object was used before. Failures of the lock,
  // the reading, the writing and the rename are added to *e, and then the
  // file is left as it was.
  void StoreTicket(const StrPtr &address, const StrPtr &user,
                   const StrPtr &ticket, bool remove, Error *e);

 private:
  // Claims the object's one use and makes the file object; false when the
  // use must not go on.
  bool Open();
  // Reads every entry of the file; a missing file gives none.
  void Load(Error *e);
  void ParseLine(const StrPtr &line);
  TicketEntry *FindEntry(const StrPtr &address, const StrPtr &user);
  // Writes the entries to a temporary file and renames it onto the file.
  void Write(Error *e);

  std::vector<std::unique_ptr<TicketEntry>> entries_;
  std::unique_ptr<FileSys> file_;  // made on first use
  StrBuf path_;
  bool used_ = false;
};

#endif  // QF_FOUNDATION_TICKETFILE_H_
