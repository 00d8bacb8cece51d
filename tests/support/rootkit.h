// The root test kit: what the root builder and the two journal programs
// (qf-jnl2root, qf-root2jnl) share. It works on real server roots through the
// engine: the static table list, a table set and lockers, table puts and
// scans, and the journal text reader and writer.
//
// A server root is a directory holding one table file per table of the list,
// named after the table ("db.rev"). The engine opens table files relative to
// the current directory, so every operation here enters the root for its
// duration (RootSession) and returns to the directory it came from.
//
// Values as text: a test names a value the way a person writes it, and the
// column's storage kind decides how the text is read:
//   int, intvold      signed decimal within 32 bits
//   int8              decimal 0 to 255
//   int64             signed decimal within 64 bits
//   intv              decimal 0 to 2^63-1
//   octet, octet20    exactly 32 or 40 hexadecimal digits (either case)
//   octets            the bytes of the text as they are
//   text, key, RCS    the text as it is; a NUL byte is refused (a stored text
//                     ends at its first NUL)
// FormatValue gives the same forms back (hexadecimal in upper case).
//
// Errors are returned as texts (empty: success) that name the table, column,
// file and line concerned, so that a program prints them and a test shows
// them.
//
// Thread rules: one thread. A session changes the process's current
// directory, case mode and the table list's flags and puts them back when it
// ends; nothing else may rely on them while a session is open.
#ifndef QF_TESTS_SUPPORT_ROOTKIT_H_
#define QF_TESTS_SUPPORT_ROOTKIT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strbuf.h"

class DataManager;
class DbTableSet;
class EntityLocks;
class Error;
struct DbAttr;

namespace rootkit {

// The number of the table named name in the table list, or -1.
int FindTable(const std::string &name);

// Sets the value of column attr in row (a row of the layout that holds attr)
// from text as described at the top. Returns an error text, leaving the
// value unchanged, when the text is no value of the column.
std::string ScanValue(const DbAttr &attr, const std::string &text, char *row);
// The value of column attr in row, in the form ScanValue reads.
std::string FormatValue(const DbAttr &attr, const char *row);

// The formatted text of an engine error (its messages, one a line, without
// the final line end).
std::string ErrorText(const Error &e);

// An open server root: the process is in the root's directory with a table
// set over the table list and its lock order, without a journal. The set is
// the session's own or, for the server layer's tests, that of a DataManager
// (the database root) the session makes. The destructor closes every table
// and goes back.
class RootSession {
 public:
  enum Owner { kTableSet, kDataManager };

  // dir: the root, which must exist. open_level: the set's open level (0
  // normal, 1 read-only and never created, 2 retired tables too are made when
  // a row goes into them). case_mode: the case mode that new table files are
  // stamped with, or -1 to keep the process's. locks: the entity locks the
  // set takes (borrowed; must outlive the session), or null. Check Failure()
  // afterwards.
  RootSession(const std::string &dir, int open_level, int case_mode = -1,
              Owner owner = kTableSet, EntityLocks *locks = nullptr);
  RootSession(const RootSession &) = delete;
  RootSession &operator=(const RootSession &) = delete;
  ~RootSession();

  // Empty when the session is open; otherwise why it is not.
  const std::string &Failure() const { return error_; }
  DbTableSet *Set() { return set_; }
  // The database root, or null unless made with kDataManager.
  DataManager *Manager() { return manager_.get(); }

  // Puts row (a row of the table's current layout) under a write lock.
  // Refused for the tables kept in shared memory ("db.jnlack",
  // "db.monitor"), whose rows never reach their files.
  std::string PutRow(int table, char *row);
  // Delivers every row of the table in key order under a read lock; each
  // row is valid only during the call. A table without a file has no rows.
  std::string ScanRows(int table, const std::function<void(char *row)> &each);
  // Whether the table's file exists in the root.
  bool HasFile(int table) const;
  // Makes, empty, each missing table file that a server makes in a root it
  // opens: every table of the list in use (none retired, none kept only in
  // shared memory). The session's open level must be 0 or 2.
  std::string MakeTableFiles();

 private:
  std::string error_;
  // The flags of every list row: the set rewrites a bit of the partitioned
  // rows, and the list is the process's.
  std::vector<uint32_t> saved_flags_;
  int saved_dir_ = -1;
  int saved_case_mode_ = 0;
  bool saved_case_fixed_ = false;
  std::unique_ptr<DataManager> manager_;
  std::unique_ptr<DbTableSet> own_set_;
  DbTableSet *set_ = nullptr;
};

// Replays journal text (pv records of any table of the list; "mx" and "ex"
// markers are passed over) into the open root, one row at a time, so that
// what was put before an error stays. name: the input's name in messages.
// An error names the input and line: an unknown table, a version the table
// has no layout of, fewer or more values on the line than the layout's
// columns, a value its column refuses, any other op than pv.
std::string ReplayJournal(RootSession *session, const std::string &text,
                          const std::string &name);

// Writes every non-empty table of the open root as journal text, tables in
// table-list order and rows in key order, each row a pv record of the
// table's current layout. The text goes to out in pieces.
std::string DumpRoot(RootSession *session,
                     const std::function<void(const StrPtr &)> &out);

}  // namespace rootkit

#endif  // QF_TESTS_SUPPORT_ROOTKIT_H_
