#include "tests/support/rootbuilder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/strbuf.h"
#include "tests/support/rootkit.h"

namespace {

testing::AssertionResult Result(const std::string &failure) {
  if (failure.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << failure;
}

}  // namespace

RootBuilder::RootBuilder(int case_mode)
    : case_mode_(case_mode < 0 ? CaseMode::Get() : case_mode) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/qf_root_XXXXXX";
  if (mkdtemp(pattern.data())) dir_ = pattern;
}

RootBuilder::~RootBuilder() {
  if (dir_.empty() || keep_) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

testing::AssertionResult RootBuilder::Put(const std::string &table,
                                          const Values &values) {
  if (!Ok()) return Result("the root directory could not be made");
  const int number = rootkit::FindTable(table);
  if (number < 0) return Result("unknown table '" + table + "'");
  // Retired tables too take rows (open level 2).
  rootkit::RootSession session(dir_, 2, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());
  const DbRecordIo *io = GetDbTableList()[number].recordIo;
  char *row = io->NewRow();
  std::string failure;
  for (const auto &[column, text] : values) {
    const int i = io->IndexOf(column.c_str());
    if (i < 0) {
      failure = table + ": unknown column '" + column + "'";
      break;
    }
    failure = rootkit::ScanValue(io->Attr(i), text, row);
    if (!failure.empty()) {
      failure = table + " " + failure;
      break;
    }
  }
  if (failure.empty()) failure = session.PutRow(number, row);
  io->FreeRow(row);
  return Result(failure);
}

testing::AssertionResult RootBuilder::Replay(const std::string &text) {
  if (!Ok()) return Result("the root directory could not be made");
  rootkit::RootSession session(dir_, 2, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());
  return Result(rootkit::ReplayJournal(&session, text, "journal"));
}

testing::AssertionResult RootBuilder::Dump(std::string *text) {
  text->clear();
  if (!Ok()) return Result("the root directory could not be made");
  rootkit::RootSession session(dir_, 1, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());
  return Result(rootkit::DumpRoot(&session, [text](const StrPtr &piece) {
    text->append(piece.Text(), piece.Length());
  }));
}

testing::AssertionResult RootBuilder::Rows(
    const std::string &table, const std::vector<std::string> &columns,
    std::vector<std::string> *rows) {
  rows->clear();
  if (!Ok()) return Result("the root directory could not be made");
  const int number = rootkit::FindTable(table);
  if (number < 0) return Result("unknown table '" + table + "'");
  const DbRecordIo *io = GetDbTableList()[number].recordIo;
  std::vector<int> indexes;
  for (const std::string &column : columns) {
    const int i = io->IndexOf(column.c_str());
    if (i < 0) return Result(table + ": unknown column '" + column + "'");
    indexes.push_back(i);
  }
  rootkit::RootSession session(dir_, 1, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());
  return Result(session.ScanRows(number, [&](char *row) {
    std::string line;
    for (size_t k = 0; k < indexes.size(); ++k) {
      if (k) line += ' ';
      line += rootkit::FormatValue(io->Attr(indexes[k]), row);
    }
    rows->push_back(line);
  }));
}
