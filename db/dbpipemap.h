// View-map stages of the query pipes: read only the rows of a table whose
// path column lies inside one side of a view map.
//
// DbPipeMapScan reads its source only under the fixed prefixes of the map's
// side (ViewMap::BuildStrings): it positions the source at each prefix in
// turn, returns the rows under it, and moves on at the first row past it.
// Under a prefix whose lines cannot match below the prefix's own directory
// level it also skips every subdirectory after its first row, so a narrow
// view over a large table touches few rows. The source must deliver rows in
// the order of the path column (the path column leads the table's key) and
// must be positionable.
//
// DbPipeMapCheck drops every row whose path the map does not map
// (ViewMap::FindLine). It can refuse with MsgDbPipe::kMapCheckRejected once
// a budget of rejected rows is spent; by default the budget is off and
// rejected rows are skipped without limit. A join over the stage turns the
// refusal into a pass-through of its first source.
//
// The usual stack is table pipe, map scan, map check:
//
//   DbPipe *pipe = new DbPipeMapCheck(
//       new DbPipeMapScan(new DbPipeDb(&locker, table, 2, 0), "REdfile",
//                         &view, 0),
//       "REdfile", &view, 0);
//
// A stage made without a map returns no rows. A path column the source's
// record lacks is fatal ("Bad type attr %attr%!").
//
// Ownership: each stage owns its source (DbPipeThru). The view map is
// borrowed and must stay unchanged while the stage lives (the map scan's
// prefixes point into its lines). The map scan owns its prefix list, its key
// record and its two rows.
//
// Traces: with a trace label set (SetTrace) the map scan prints its states,
// positions and rows through the debug output.
//
// Thread rules: a pipeline belongs to the thread that built it; lookups
// build the map's caches, so the map belongs to that thread too.
#ifndef QF_DB_DBPIPEMAP_H_
#define QF_DB_DBPIPEMAP_H_

#include <cstdint>

#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"

class MapStrings;
class ViewMap;

// The common part of the view-map stages: the map, the side its path column
// is matched against, and the path column.
class DbPipeMap : public DbPipeThru {
 public:
  // Without a map (or when the source has no record) the stage returns
  // nothing and needs no path column. With a map and a record, the
  // record's path column named path_column is looked up (fatal when
  // missing).
  DbPipeMap(DbPipe *source, const char *path_column, ViewMap *map, int side);

  // When nothing has been explained yet (the flag is kept for the server
  // layer; this layer never sets it), wanted is at least the count, and
  // either the map has no mapping line or the source returned more rows than
  // wanted, the map's empty reason (when it has one); otherwise as
  // DbPipeThru::Why.
  const MessageId *Why(int wanted) override;

  ViewMap *Map() const { return map_; }
  int Side() const { return static_cast<int>(side_); }

 protected:
  // The path column's text in row (a row of the source's record).
  StrBuf *PathOf(char *row) const;
  const StrBuf *PathOf(const char *row) const {
    return PathOf(const_cast<char *>(row));
  }

  ViewMap *map_;
  uint32_t side_;
  uint32_t explained_ = 0;
  const DbAttr *path_attr_ = nullptr;  // null when the stage has no map
};

// Reads the source only under the fixed prefixes of the map's side.
class DbPipeMapScan : public DbPipeMap {
 public:
  // The states of the scan, indexes into its state table.
  enum State : int32_t {
    kFill = 0,
    kPosition = 1,
    kFetch = 2,
    kCompare = 3,
    kWhich = 4,
    kRefill = 5,
    kRecompare = 6,
    kRewhich = 7,
    kEmpty = 8,
  };

  // With a map, the prefixes of side are computed now and the scan starts
  // at the first of them; without one it is EMPTY from the start.
  DbPipeMapScan(DbPipe *source, const char *path_column, ViewMap *map,
                int side);
  ~DbPipeMapScan() override;

  int Get(char *row, Error *e) override;
  // Makes the next Get start at row: under the first prefix at or after
  // row's path, at row itself when it lies under that prefix, at the prefix
  // when row lies before it. With no prefix at or after row the scan
  // becomes EMPTY. Nothing happens without prefixes.
  void Position(const char *row) override;

  int StateIndex() const { return state_; }
  // The name of a state ("FILL" ... "EMPTY").
  static const char *StateName(int state);
  // The prefix list (owned), or null without a map.
  const MapStrings *Prefixes() const { return prefixes_; }

 private:
  // Takes the next prefix into the key row; false when none is left.
  bool NextPrefix();
  // Copies the prefix of index into prefix_, prefix_bits_ and the key row.
  void TakePrefix(int index);
  // Returns row, first positioning the source past the subdirectory the row
  // lies in when the prefix's lines cannot reach below its level.
  int ReturnRow(char *row);

  char *key_row_ = nullptr;
  char *subdir_row_ = nullptr;
  MapStrings *prefixes_ = nullptr;
  StrPtr prefix_;
  uint32_t prefix_bits_ = 0;
  int32_t prefix_index_ = -1;
  int32_t state_ = kEmpty;
  DbRecordDb *key_record_ = nullptr;  // the path column alone
  int32_t last_compare_ = 0;
};

// Drops the rows whose path the map does not map.
class DbPipeMapCheck : public DbPipeMap {
 public:
  // The reject budget starts at 0 and its limit at -1 (off).
  DbPipeMapCheck(DbPipe *source, const char *path_column, ViewMap *map,
                 int side);

  // The next row whose path the map's side maps. Rejected rows are skipped;
  // while fewer rows than the limit have been returned each one spends the
  // budget, and when it is overspent *e gets kMapCheckRejected and 0 is
  // returned.
  int Get(char *row, Error *e) override;

 protected:
  int32_t reject_budget_ = 0;
  int32_t budget_limit_ = -1;
};

#endif  // QF_DB_DBPIPEMAP_H_
