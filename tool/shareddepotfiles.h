// SharedDepotFiles: the depot files both sources hold, found before anything
// is written. The revision rule cannot merge two histories of one file, and
// would stop at the first it meets with the output half written; so the
// two sides' tables of revisions ("db.rev", then "db.revsh") are read
// together in key order, a merge join that holds no more than the current
// file of each side, and every shared file is counted (the first few by
// name for the refusal).
//
// Not counted, as the rules settle them: the extension files, whose left
// revisions the revision rule keeps, and what the caller's exemption
// answers for (files whose rows may leave before the rule meets them).
// The map file of an earlier merge ("//depot/quillfuse/map.txt") is a case
// of its own: the outputs of two earlier merges both hold it. The right
// side's revisions of it and every row naming them go to the rejects
// journal, counted on the entity this class holds for them (see
// tool/divertedrows.h), and the new summary continues the left side's.
//
// Thread rules: the program's one thread.
#ifndef QF_TOOL_SHAREDDEPOTFILES_H_
#define QF_TOOL_SHAREDDEPOTFILES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "tool/divertedrows.h"

class MergeRoot;

// The summary changelist's one file, which every merge adds a revision to.
inline constexpr char kSummaryMapFile[] = "//depot/quillfuse/map.txt";

class SharedDepotFiles {
 public:
  // The files a refusal names.
  static constexpr size_t kNamed = 5;

  // Joins the two roots' tables of revisions. exempt(file) answers whether
  // a shared file is left to the rules, which may take one side's rows
  // out before the revision rule meets them.
  void Find(MergeRoot *left, MergeRoot *right,
            const std::function<bool(const char *)> &exempt, Error *e);

  // The shared files that end a merge, and the first kNamed of them in key
  // order.
  int64_t Count() const { return count_; }
  const std::vector<std::string> &Named() const { return named_; }

  // Whether both sides hold the map file of an earlier merge in "db.rev".
  bool MapFileShared() const { return map_file_shared_; }
  // What the right side's map file rows leave with: their counts.
  DivertedEntity *RightMapFile() { return &right_map_file_; }
  // After the tables: the line that says where the right side's map file
  // went, when both sides held one.
  void ReportRightMapFile(const StrPtr &right_root) const;

 private:
  // One table of both sides.
  void Join(MergeRoot *left, MergeRoot *right, int table,
            const std::function<bool(const char *)> &exempt, Error *e);

  int64_t count_ = 0;
  std::vector<std::string> named_;
  bool map_file_shared_ = false;
  DivertedEntity right_map_file_;
};

#endif  // QF_TOOL_SHAREDDEPOTFILES_H_
