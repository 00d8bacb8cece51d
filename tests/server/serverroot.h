// A test server root opened as a database root, for the server layer's
// tests: rows are put with the root builder before the root is opened, and
// read back as text through the open root.
#ifndef QF_TESTS_SERVER_SERVERROOT_H_
#define QF_TESTS_SERVER_SERVERROOT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"

class ServerRoot {
 public:
  explicit ServerRoot(int case_mode = -1)
      : case_mode_(case_mode), builder_(case_mode) {}

  RootBuilder &Builder() { return builder_; }
  const std::string &Dir() const { return builder_.Dir(); }

  // Opens the root as a database root (the process enters its directory).
  void Open() {
    session_ = std::make_unique<rootkit::RootSession>(
        builder_.Dir(), 0, case_mode_, rootkit::RootSession::kDataManager);
    ASSERT_EQ("", session_->Failure());
  }
  void Close() { session_.reset(); }
  DataManager *Dm() { return session_->Manager(); }

  // The rows of table through the open root, each the named columns' values
  // joined by one blank.
  std::vector<std::string> Rows(const std::string &table,
                                const std::vector<std::string> &columns) {
    std::vector<std::string> rows;
    const int t = rootkit::FindTable(table);
    EXPECT_GE(t, 0) << table;
    if (t < 0) return rows;
    const DbRecord *layout = GetDbTableList()[t].recordIo;
    const std::string failure = session_->ScanRows(t, [&](char *row) {
      std::string line;
      for (const std::string &c : columns) {
        const int i = layout->IndexOf(c.c_str());
        EXPECT_GE(i, 0) << c;
        if (i < 0) continue;
        if (!line.empty()) line += " ";
        line += rootkit::FormatValue(layout->Attr(i), row);
      }
      rows.push_back(line);
    });
    EXPECT_EQ("", failure);
    return rows;
  }

 private:
  int case_mode_;
  RootBuilder builder_;
  std::unique_ptr<rootkit::RootSession> session_;
};

#endif  // QF_TESTS_SERVER_SERVERROOT_H_
