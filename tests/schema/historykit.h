// What the tests of the layout history share: rows written as
// "column=value" words, the table-list entry of a table, a filler row that a
// scan reads before a converted one, and a fixture that keeps the process
// case mode.
#ifndef QF_TESTS_SCHEMA_HISTORYKIT_H_
#define QF_TESTS_SCHEMA_HISTORYKIT_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/strbuf.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"

namespace historykit {

// "COname=a COival=-5" as the builder's values.
inline RootBuilder::Values ValuesOf(const std::string &text) {
  RootBuilder::Values values;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const size_t at = word.find('=');
    values.emplace_back(word.substr(0, at), word.substr(at + 1));
  }
  return values;
}

inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

inline const DbTableDesc &Desc(const std::string &table) {
  return GetDbTableList()[rootkit::FindTable(table)];
}

// A row of the table's current layout in which every column holds a value
// no older version's converter gives ("f", 7, digests of 7s), and whose key
// sorts before every row the cases store: a scan reads it first, so
// whatever a converter fails to set still holds its value.
inline RootBuilder::Values Filler(const std::string &table) {
  const DbRecordIo *io = Desc(table).recordIo;
  RootBuilder::Values values;
  for (int i = 0; i < io->Count(); ++i) {
    const DbAttr &a = io->Attr(i);
    const std::string storage = a.type->StorageName();
    const bool text = storage == "text" || storage == "key";
    const bool octet = storage == "octet" || storage == "octet20";
    const bool unsigned_number = storage == "intv" || storage == "int8";
    const size_t digits = 2 * static_cast<size_t>(a.type->Width());
    std::string v = text ? "f" : octet ? std::string(digits, '7') : "7";
    if (i == 0) {
      if (text) {
        v = "!";
      } else if (octet) {
        v = std::string(digits, '0');
      } else if (a.direction < 0) {
        v = "9000";
      } else {
        v = unsigned_number ? "0" : "-1";
      }
    }
    values.emplace_back(a.name, v);
  }
  return values;
}

// Stores the filler row and then a row of the table in an older version
// (values by that version's column names) in a new root, and checks that
// the dump reads the row back as expected (the values after the table in
// its pv record).
inline void ExpectReadsUp(const std::string &table, int version,
                          const std::string &values,
                          const std::string &expected) {
  RootBuilder root;
  ASSERT_TRUE(root.Put(table, Filler(table)));
  ASSERT_TRUE(root.PutVersion(table, version, ValuesOf(values)));
  std::string dump;
  ASSERT_TRUE(root.Dump(&dump));
  const std::vector<std::string> lines = Lines(dump);
  ASSERT_EQ(2u, lines.size()) << dump;
  const std::string head = "@pv@ " +
                           std::to_string(Desc(table).recordIo->Version()) +
                           " @" + table + "@ ";
  EXPECT_EQ(head + expected + "\n", lines[1]);
}

// Saves and restores the process case mode, which the sessions and the
// lazy-copy flag read.
class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    mode_ = CaseMode::Get();
    fixed_ = CaseMode::IsFixed();
  }
  void TearDown() override {
    CaseMode::Set(mode_);
    CaseMode::SetFixed(fixed_);
  }

 private:
  int mode_ = 1;
  bool fixed_ = false;
};

}  // namespace historykit

#endif  // QF_TESTS_SCHEMA_HISTORYKIT_H_
