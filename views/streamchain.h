// What the walks over a stream chain share: the stored path line of a
// template row, the set of streams a walk has seen, and the ParentView
// setting of a spec body. Used by the branch-view, client-view and
// component code of this folder.
//
// Thread rules: the thread of the data manager.
#ifndef QF_VIEWS_STREAMCHAIN_H_
#define QF_VIEWS_STREAMCHAIN_H_

#include <cstdint>
#include <set>
#include <string>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class DataManager;
class DbArray;

namespace streamchain {

// The stream type of an unloaded task stream, a virtual stream, and the
// two sparse types (low byte of STtype / TVtype).
inline constexpr int kUnloadedTask = 5;
inline constexpr int kVirtualStream = 3;
inline bool IsSparse(int64_t type) {
  return (type & 0xFF) == 6 || (type & 0xFF) == 7;
}
inline bool IsDeletedVersion(int64_t type) { return (type & 0xF00) == 0x100; }

// Stored path types the walks treat apart.
inline constexpr int kPathReadonly = 17;
inline constexpr int kPathWriteall = 18;
inline constexpr int kPathWriteimportPlus = 23;
// Component lines and values without a path type never reach the
// generator.
inline bool SkippedByGenerator(int path) {
  return (path >= 9 && path <= 14) || (path >= 17 && path <= 20) ||
         path == 23;
}
inline bool IsComponent(int path) {
  return path == kPathReadonly || path == kPathWriteall ||
         path == kPathWriteimportPlus;
}

// One row of the db.template layout, its texts borrowed from the row.
struct TemplateLine {
  explicit TemplateLine(const char *row);

  StrPtr name;
  StrPtr parent;
  StrPtr vfile;
  StrPtr dfile;
  StrPtr cmap;
  int64_t change = 0;
  int64_t type = 0;
  int32_t path = 0;
};

// Stream names compared under the case mode.
class NameSet {
 public:
  // False when name was there already.
  bool Insert(const StrPtr &name);
  bool Contains(const StrPtr &name) const;

 private:
  struct Less {
    bool operator()(const std::string &a, const std::string &b) const;
  };
  std::set<std::string, Less> names_;
};

// Sets *inherit from the first body row (db.bodtext layout) of the stream
// form's "ParentView" field: 1 for "inherit", 0 for "noinherit"; leaves it
// alone when there is no such row.
void ParentViewFromBody(DataManager *dm, const DbArray &body, int32_t *inherit,
                        Error *e);

// The message of a stream missing from the chain of stream: at the first
// step that stream does not exist, later current is missing from it.
void ReportMissingStream(int step, const StrPtr &current, const StrPtr &stream,
                         Error *e);

// text without a trailing "/..." (or "...").
StrPtr WithoutDots(const StrPtr &text);

}  // namespace streamchain

#endif  // QF_VIEWS_STREAMCHAIN_H_
