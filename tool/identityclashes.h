// The change identities both sides index, under -f. The left changelist
// keeps each; the right one is written without it, its index row and its
// change row as it stood going to "rejects.jnl". Looked for once, when the
// first table that holds identities is merged.
//
// Thread rules: one thread.
#ifndef QF_TOOL_IDENTITYCLASHES_H_
#define QF_TOOL_IDENTITYCLASHES_H_

#include <set>
#include <string>
#include <utility>

class IdentityClashes {
 public:
  // Whether the clashes were looked for; set before the first is added.
  bool Sought() const { return sought_; }
  void SetSought() { sought_ = true; }
  // key: the right side's identity under the process case mode.
  void Add(std::string key) { keys_.insert(std::move(key)); }
  bool Has(const std::string &key) const { return keys_.count(key) != 0; }
  bool Empty() const { return keys_.empty(); }

 private:
  std::set<std::string> keys_;
  bool sought_ = false;
};

#endif  // QF_TOOL_IDENTITYCLASHES_H_
