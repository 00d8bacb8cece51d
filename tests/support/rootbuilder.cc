/*
 * Implements RootBuilder by opening a rootkit::RootSession on the builder's directory for each
 * call, so every call enters the root and leaves it again when the session goes out of scope. The
 * writing calls (Put, PutVersion, Replay) first make the table files once through MakeTableFiles
 * and open at level 2. The reading calls (Dump, Rows) open at level 1 and make no files. Put and
 * Replay store rows through the engine's put, while PutVersion packs key and data itself and
 * writes them straight into the table's BTFile. Failures travel as text, with empty meaning
 * success, and Result turns them into gtest results.
 */
#include "tests/support/rootbuilder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "db/btfile.h"
#include "db/btkey.h"
#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "tests/support/rootkit.h"

namespace {

// Maps rootkit's convention, an empty text for success or a message otherwise, onto a gtest
// result.
testing::AssertionResult Result(const std::string &failure) {
  if (failure.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << failure;
}

}  // namespace

// A negative case_mode takes the process's mode at construction, so later changes to it do not
// reach this builder. An empty TMPDIR counts as unset. mkdtemp fills in the XXXXXX in place; when
// it fails, dir_ stays empty and Ok() is false.
RootBuilder::RootBuilder(int case_mode)
    : case_mode_(case_mode < 0 ? CaseMode::Get() : case_mode) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/qf_root_XXXXXX";
  if (mkdtemp(pattern.data())) dir_ = pattern;
}

std::string RootBuilder::MakeTableFiles() {
  // files_made_ becomes true only on success, so a failed attempt is tried again by the next
  // writing call.
  if (files_made_) return "";
  rootkit::RootSession session(dir_, 2, case_mode_);
  if (!session.Failure().empty()) return session.Failure();
  const std::string failure = session.MakeTableFiles();
  files_made_ = failure.empty();
  return failure;
}

RootBuilder::~RootBuilder() {
  if (dir_.empty() || keep_) return;
  std::error_code ec;
  // Removal errors are taken into ec so that the destructor cannot throw.
  std::filesystem::remove_all(dir_, ec);
}

testing::AssertionResult RootBuilder::Put(const std::string &table,
                                          const Values &values) {
  if (!Ok()) return Result("the root directory could not be made");
  const int number = rootkit::FindTable(table);
  if (number < 0) return Result("unknown table '" + table + "'");
  // The table name is checked before any file is made, so a call with an unknown table leaves the
  // directory empty.
  if (std::string made = MakeTableFiles(); !made.empty()) return Result(made);
  // Retired tables too take rows (open level 2).
  rootkit::RootSession session(dir_, 2, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());
  const DbRecordIo *io = GetDbTableList()[number].recordIo;
  char *row = io->NewRow();
  std::string failure;
  // Values are scanned into one row in the given order; a column named twice keeps its last value.
  // The first error stops the loop, and the row is still freed below.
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

testing::AssertionResult RootBuilder::PutVersion(const std::string &table,
                                                 int version,
                                                 const Values &values,
                                                 int stored_version) {
  if (!Ok()) return Result("the root directory could not be made");
  const int number = rootkit::FindTable(table);
  if (number < 0) return Result("unknown table '" + table + "'");
  // A negative stored_version means the version byte is version itself. A negative version skips
  // FindVersion and fails below.
  if (stored_version > 255) return Result("a version byte holds 0 to 255");
  if (std::string made = MakeTableFiles(); !made.empty()) return Result(made);
  const DbTableDesc &desc = GetDbTableList()[number];
  const DbRecordIo *current = desc.recordIo;
  const DbRecordIo *layout =
      version < 0 ? nullptr
                  : current->FindVersion(static_cast<uint32_t>(version));
  if (!layout) {
    return Result(table + " has no layout of version " +
                  std::to_string(version));
  }
  rootkit::RootSession session(dir_, 2, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());

  // The version's own row for the data part, a current row for the key.
  char *old_row = layout->NewRow();
  char *key_row = current->NewRow();
  std::string failure;
  for (const auto &[column, text] : values) {
    const int i = layout->IndexOf(column.c_str());
    if (i < 0) {
      failure = table + " version " + std::to_string(version) +
                ": unknown column '" + column + "'";
      break;
    }
    failure = rootkit::ScanValue(layout->Attr(i), text, old_row);
    const int j = current->IndexOf(column.c_str());
    // A value also goes into key_row only when the same-named current column is one of the first
    // Count() columns of recordDb, the key part. For example, with a current key of A and a
    // version holding A, B and C, A goes to both rows while B and C go to old_row only.
    if (failure.empty() && j >= 0 && j < desc.recordDb->Count()) {
      failure = rootkit::ScanValue(current->Attr(j), text, key_row);
    }
    if (!failure.empty()) {
      failure = table + " " + failure;
      break;
    }
  }
  StrBuf key, data;
  Error e;
  if (failure.empty()) {
    current->PackFields(key_row, 0, desc.recordDb->Count(), &key, &e);
    // The data starts with one version byte. Version 3 with stored_version -1 writes 3;
    // stored_version 200 writes 200 whatever layouts exist.
    const char byte = static_cast<char>(
        stored_version >= 0 ? stored_version : static_cast<int>(version));
    data.AppendBytes(&byte, 1);
    for (int i = 0; i < layout->Count() && !e.Failed(); ++i) {
      const int j = current->IndexOf(layout->Attr(i).name);
      // Key columns are skipped because they already sit in the key. The others are packed one at
      // a time in the layout's order.
      if (j >= 0 && j < desc.recordDb->Count()) continue;
      layout->PackFields(old_row, i, i + 1, &data, &e);
    }
  }
  layout->FreeRow(old_row);
  current->FreeRow(key_row);
  if (!failure.empty()) return Result(failure);
  if (e.Failed()) return Result(table + ": " + rootkit::ErrorText(e));

  BTFile file;
  // The file is opened by table name relative to the current directory, which is the root only
  // while session lives, so session must outlast this block.
  const int64_t page_size = TunableTable::Value(kTunDbopenPagesize);
  file.Open(StrPtr(desc.name), BTFile::kAccessReadWrite | BTFile::kCreate, 0666,
            page_size * 16, static_cast<uint32_t>(page_size), BTFile::kRequired,
            0, nullptr, &e);
  if (!e.Failed() && file.Lock(BTFile::kLockWrite, 0, &e) == BTFile::kOk) {
    // A zero stamp means the file has none yet. It gets case_mode_ + 1, so mode 0 is stamped 1.
    if (!file.CaseStamp()) {
      file.SetCaseStamp(static_cast<uint32_t>(case_mode_ + 1));
    }
    DbThang k(desc.recordDb), d;
    k.Set(1, key.Length(), key.Text());
    d.Set(1, data.Length(), data.Text());
    file.Put(k, d, &e);
    file.Unlock(&e);
  }
  if (e.Failed()) return Result(table + ": " + rootkit::ErrorText(e));
  return Result("");
}

testing::AssertionResult RootBuilder::Replay(const std::string &text) {
  if (!Ok()) return Result("the root directory could not be made");
  if (std::string made = MakeTableFiles(); !made.empty()) return Result(made);
  rootkit::RootSession session(dir_, 2, case_mode_);
  if (!session.Failure().empty()) return Result(session.Failure());
  // "journal" names the input in messages of the form name:line.
  return Result(rootkit::ReplayJournal(&session, text, "journal"));
}

testing::AssertionResult RootBuilder::Dump(std::string *text) {
  // text is cleared first, so after a failure it holds only the pieces written before it.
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
  // Every column is resolved before the root is entered. A table without a file yields no rows and
  // no error, since Rows makes no files.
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
