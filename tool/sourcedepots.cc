/*
 * Loads each side's depot table into a map keyed by the depot name's case-mode key, then answers
 * which depot row the output keeps for a name. Read must run before the other methods, since it
 * fills both sides' maps and records whether force is on. With force the left side wins a shared
 * name, and a right depot may be taken out. Without force the right side's row wins.
 */
#include "tool/sourcedepots.h"

#include "db/dbrecordio.h"
#include "depot/depotmap.h"
#include "schema/tablelist.h"
#include "tool/mergeroot.h"
#include "tool/ownership.h"
#include "tool/rowvalues.h"

// Under force, a right depot of one of these types that has no same-named left depot is taken out
// whenever the left side holds any depot of that type.
bool IsSingletonDepotType(int64_t code) {
  switch (code) {
    case 2:  // spec
    case 5:  // unload
    case 6:  // tangent
    case 8:  // extension
    case 9:  // trait
      return true;
    default:
      return false;
  }
}

void SourceDepots::Read(MergeRoot *left, MergeRoot *right, bool force,
                        Error *e) {
  force_ = force;
  MergeRoot *roots[2] = {left, right};
  for (int side : {0, 1}) {
    sides_[side].clear();
    roots[side]->ForEachRow(kTableDepot, e, [&](const DbRecord *io, char *row) {
      auto column = [&](const char *name) -> const DbAttr & {
        return io->Attr(io->IndexOf(name));
      };
      Row depot;
      depot.name.Set(TextValue(column("DPname"), row));
      depot.type = NumberValue(column("DPtype"), row);
      depot.map.Set(TextValue(column("DPmap"), row));
      depot.objaddr.Set(TextValue(column("DPobjaddr"), row));
      depot.root = roots[side];
      // emplace keeps the first row stored under a key, so a later name on the same side that
      // differs only by case is dropped.
      sides_[side].emplace(CaseModeKey(depot.name), std::move(depot));
      return true;
    });
    if (e->Failed()) return;
  }
}

bool SourceDepots::TakesOutRight(const std::string &key) const {
  if (!force_) return false;
  auto right = sides_[1].find(key);
  if (right == sides_[1].end()) return false;
  auto left = sides_[0].find(key);
  // A name both sides hold loses its right depot only when the two types differ.
  if (left != sides_[0].end()) return left->second.type != right->second.type;
  if (!IsSingletonDepotType(right->second.type)) return false;
  for (const auto &[name, row] : sides_[0]) {
    if (row.type == right->second.type) return true;
  }
  return false;
}

bool SourceDepots::IsUnload(const std::string &key) const {
  for (const auto &side : sides_) {
    auto depot = side.find(key);
    if (depot != side.end() && depot->second.type == DepotMap::kUnload) {
      return true;
    }
  }
  return false;
}

const SourceDepots::Row *SourceDepots::OutputRow(const StrPtr &name) const {
  const std::string key = CaseModeKey(name);
  auto left = sides_[0].find(key);
  auto right = sides_[1].find(key);
  const Row *left_row = left == sides_[0].end() ? nullptr : &left->second;
  const Row *right_row = right == sides_[1].end() ? nullptr : &right->second;
  if (!force_) return right_row ? right_row : left_row;
  if (left_row) return left_row;
  // Example: under force, with no left "spec" depot, a right depot of type 2 is dropped if the
  // left side holds any other depot of type 2.
  return right_row && !TakesOutRight(key) ? right_row : nullptr;
}
