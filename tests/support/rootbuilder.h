// RootBuilder: a server root for a test, made through the real engine.
//
// The builder makes a fresh temporary directory and puts rows into its table
// files by table name and column name, with values written as text (the
// forms of tests/support/rootkit.h: decimal numbers, hexadecimal digests,
// texts as they are):
//
//   RootBuilder root;
//   ASSERT_TRUE(root.Put("db.rev", {{"REdfile", "//depot/a"}, {"RErev",
//   "3"}})); ASSERT_TRUE(root.Replay("@pv@ 9 @db.counters@ @change@ @12@ \n"));
//   std::string text;
//   ASSERT_TRUE(root.Dump(&text));  // every table as journal text
//
// Columns left unnamed keep their empty or zero value. Errors (an unknown
// table or column, a value its column refuses, a failure of the engine) come
// back as a failed testing::AssertionResult whose message says what and
// where; nothing is reported unless the caller checks the result, so every
// call is [[nodiscard]].
//
// Every call enters the root for its duration and goes back, putting the
// current directory and the process case mode back (rootkit::RootSession).
// New table files are stamped with the builder's case mode. The first row
// put makes every table file a server holds in a root (as qf-jnl2root
// does), so that a root of the builder looks like a server's; a builder
// nobody puts a row into stays an empty directory.
//
// Ownership: the builder owns its directory and removes it with everything
// in it when destroyed, unless Keep() was called.
//
// Thread rules: one thread; no other code may rely on the current directory
// during a call.
#ifndef QF_TESTS_SUPPORT_ROOTBUILDER_H_
#define QF_TESTS_SUPPORT_ROOTBUILDER_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

class RootBuilder {
 public:
  // One column's value as text.
  using Values = std::vector<std::pair<std::string, std::string>>;

  // Makes an empty root under the temporary directory ("TMPDIR" or /tmp).
  // case_mode: 0 exact, 1 folded, 2 folded with exact tie-break, or -1 for
  // the process's case mode now (1 unless something set it). Check Ok().
  explicit RootBuilder(int case_mode = -1);
  RootBuilder(const RootBuilder &) = delete;
  RootBuilder &operator=(const RootBuilder &) = delete;
  // Removes the directory unless kept.
  ~RootBuilder();

  // Whether the directory was made (else Dir() is empty and every call
  // fails).
  bool Ok() const { return !dir_.empty(); }
  const std::string &Dir() const { return dir_; }
  // Leaves the directory in place when the builder goes.
  void Keep() { keep_ = true; }

  // Puts one row into table; a row with the same key is replaced.
  [[nodiscard]] testing::AssertionResult Put(const std::string &table,
                                             const Values &values);

  // Stores one row of an older version of the table's layout straight into
  // the table file, as a server of that release left it, past the engine's
  // put (which stores the current version only). values name the columns
  // of layout version `version` of the table (found by version in its chain,
  // so the first of two layouts of one version). The stored key is the
  // table's key packed from the same-named values (the engine reads keys of
  // every version with the current layout; a key column the version lacks
  // keeps its empty or zero value); the data part is the version's other
  // columns in its own order behind the version byte, stored_version when
  // given (0 to 255, for rows whose version no layout has).
  [[nodiscard]] testing::AssertionResult PutVersion(const std::string &table,
                                                    int version,
                                                    const Values &values,
                                                    int stored_version = -1);

  // Replays journal text (pv records) into the root.
  [[nodiscard]] testing::AssertionResult Replay(const std::string &text);

  // Every non-empty table as journal text (table-list order, key order).
  [[nodiscard]] testing::AssertionResult Dump(std::string *text);

  // The rows of table in key order, each as the values of the named columns
  // joined by one blank.
  [[nodiscard]] testing::AssertionResult Rows(
      const std::string &table, const std::vector<std::string> &columns,
      std::vector<std::string> *rows);

 private:
  // Makes the table files once (see above); an error text or "".
  std::string MakeTableFiles();

  std::string dir_;
  int case_mode_;
  bool keep_ = false;
  bool files_made_ = false;
};

#endif  // QF_TESTS_SUPPORT_ROOTBUILDER_H_
