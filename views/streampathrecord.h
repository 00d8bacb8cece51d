// The path record of a generated client view: for every view line, which
// stream's spec supplied it and how. The view generator fills a tree of
// these (keyed by vfile, so a later record of the same view path replaces
// the earlier one); the stored-view writers read it back.
//
// Columns, in this order (texts are DbvTypeText, numbers 32-bit):
//   index  name                    meaning
//       0  name                    the requested stream
//       1  sourceSpec              the stream whose spec supplied the line
//       2  vfile                   the view path, relative to the workspace
//       3  dfile                   the depot path
//       4  pathType                the stored path type (DmvTypeStreamPathType)
//       5  how                     1 own line, 2 inherited, 3 through an
//                                  explicit or ancestor's import
//       6  prefix                  left empty by the generator
//       7  changeView              left empty by the generator
//       8  effectiveComponentType  left 0 by the generator
//
// Ownership: the layout is one process-wide constant, built on first use.
// A StreamPathRow owns its row buffer. Thread rules: rows belong to one
// thread; the layout is read-only once built.
#ifndef QF_VIEWS_STREAMPATHRECORD_H_
#define QF_VIEWS_STREAMPATHRECORD_H_

#include <cstdint>

#include "db/dbrecord.h"
#include "db/dbtree.h"
#include "foundation/strbuf.h"

class StreamPathRecord {
 public:
  enum Column : int {
    kName = 0,
    kSourceSpec,
    kVfile,
    kDfile,
    kPathType,
    kHow,
    kPrefix,
    kChangeView,
    kEffectiveComponentType,
    kColumnCount,
  };

  // Values of the how column.
  enum How : int32_t {
    kHowOwn = 1,
    kHowInherited = 2,
    kHowImported = 3,
  };

  static const DbRecord &Layout();
  // A new tree over the layout, ordered by vfile; owned by the caller.
  static DbTree *NewTree();

  // A column's value in a row of the layout (or of a tree made by NewTree).
  static StrPtr Text(const void *row, Column column);
  static int32_t Int(const void *row, Column column);
};

// One row of the layout, every text empty and every number 0 when made.
class StreamPathRow {
 public:
  StreamPathRow();
  StreamPathRow(const StreamPathRow &) = delete;
  StreamPathRow &operator=(const StreamPathRow &) = delete;
  ~StreamPathRow();

  void SetText(StreamPathRecord::Column column, const StrPtr &value);
  void SetInt(StreamPathRecord::Column column, int32_t value);
  char *Data() const { return row_; }

 private:
  char *row_;
};

#endif  // QF_VIEWS_STREAMPATHRECORD_H_
