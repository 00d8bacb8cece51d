// SourceDepots: the depots of the two sources as the depot rule will settle
// them, read before anything is written: the row of a name that the output
// will hold, and the right depots whose files -f takes out with them. The
// rule copies the table without -f (a right row replaces the left row of
// its name) and keeps the left row with -f, blasting a right depot of a
// left one's name and another type, and a right depot of a type a server
// holds once when the left holds a depot of that type.
//
// A server holds few depots: both sides' rows are kept, by CaseModeKey.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_SOURCEDEPOTS_H_
#define QF_TOOL_SOURCEDEPOTS_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class MergeRoot;

// The depot types a server holds one depot of.
bool IsSingletonDepotType(int64_t code);

class SourceDepots {
 public:
  // A depot row, as much of it as the merge asks about.
  struct Row {
    StrBuf name;
    int64_t type = 0;
    StrBuf map;
    StrBuf objaddr;
    MergeRoot *root = nullptr;  // the source that holds it
  };

  // Reads both sides' depot tables; force says which rule settles them.
  void Read(MergeRoot *left, MergeRoot *right, bool force, Error *e);

  // The row of the depot name that the output will hold; null when it
  // will hold none.
  const Row *OutputRow(const StrPtr &name) const;
  // Whether -f takes out the right depot of that name (its files leave
  // with it); false without -f.
  bool TakesOutRight(const std::string &key) const;
  // Whether either side's depot of that name is an unload depot.
  bool IsUnload(const std::string &key) const;

 private:
  std::unordered_map<std::string, Row> sides_[2];
  bool force_ = false;
};

#endif  // QF_TOOL_SOURCEDEPOTS_H_
