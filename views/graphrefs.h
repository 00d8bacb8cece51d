// Queries over the references of graph repositories (db.ref) and their
// history (db.refhist). Each query reads every matching row into memory when
// it is made, holds no lock afterwards, and then hands the rows out one at a
// time in the table's key order. A query whose construction failed (a bad
// filter, a table that did not lock) is empty: Next returns null at once.
//
// Reference types: 0 branch, 1 remote, 2 tag, 3 head, 4 have, 5 ref,
// 6 changelist. Types 3, 4 and 6 are pseudo-references, made by the server
// rather than pushed.
//
// Ownership: a query owns its rows and key row; the data manager is only
// used while it is made. Thread rules: the thread of the data manager.
#ifndef QF_VIEWS_GRAPHREFS_H_
#define QF_VIEWS_GRAPHREFS_H_

#include <cstdint>
#include <memory>

#include "db/dbpipe.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"

class DataManager;
class DbArray;
class DbRecord;

// Refuses the pseudo-reference rows of db.ref (types head, have and
// changelist).
class RefNonPseudoSelector : public DbPipeSelector {
 public:
  int Accept(const char *row) override;
};

// Keeps the db.refhist rows dated from..to, each bound 0 for none.
class RefRangeSelector : public DbPipeSelector {
 public:
  RefRangeSelector(int64_t from, int64_t to) : from_(from), to_(to) {}
  int Accept(const char *row) override;

 private:
  int64_t from_;
  int64_t to_;
};

// The rows a query loaded, handed out in order.
class LoadedRefRows {
 public:
  LoadedRefRows(const LoadedRefRows &) = delete;
  LoadedRefRows &operator=(const LoadedRefRows &) = delete;

  // The next row (owned by the query), or null after the last.
  const char *Next();

 protected:
  // trace names the query in the fatal message of a layout mismatch.
  LoadedRefRows(const DbRecord &layout, const char *trace);
  ~LoadedRefRows();

  std::unique_ptr<DbArray> rows_;
  int32_t position_ = 0;
};

class DmrReference : public LoadedRefRows {
 public:
  // repo, type (a type word such as "tag"): null for no filter. With a
  // filter, nonpseudo drops the pseudo-references; without one it has no
  // effect.
  DmrReference(DataManager *dm, const StrPtr *repo, const StrPtr *type,
               int nonpseudo, Error *e);
};

class DmrReferenceHistory : public LoadedRefRows {
 public:
  // Every filter may be null. user is checked as a user name; from and to
  // are dates as the date scanner reads them.
  DmrReferenceHistory(DataManager *dm, const StrPtr *repo, const StrPtr *name,
                      const StrPtr *user, const StrPtr *type,
                      const StrPtr *action, const StrPtr *from,
                      const StrPtr *to, Error *e);
};

#endif  // QF_VIEWS_GRAPHREFS_H_
