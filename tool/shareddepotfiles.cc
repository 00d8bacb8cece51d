#include "tool/shareddepotfiles.h"

#include <memory>

#include "db/dbpipe.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "foundation/errorreporter.h"
#include "schema/tablelist.h"
#include "tool/mergeroot.h"
#include "tool/msgquillfuse.h"
#include "tool/rowvalues.h"

namespace {

// The extensions depot, without its closing "/", as the revision rule
// tells its files.
constexpr char kExtensionsDepot[] = "//.zq-extensions";

// The depot file of each row of one side's table of revisions, in key
// order. Rows are taken as the file stores them where the key begins with
// the file's text, as most are: millions of rows are read, and unpacking
// each would cost more than the join.
class FileStream {
 public:
  FileStream(MergeRoot *root, int table) : pipe_(root->OpenPipe(table)) {
    const DbRecord *record = pipe_->Record();
    if (!record) return;
    const int file = record->IndexOf("REdfile");
    if (file < 0) return;
    file_ = &record->Attr(file);
    auto *db = dynamic_cast<DbPipeDb *>(pipe_.get());
    if (file == 0 && db && db->Table() &&
        db->Table()->RecordIo() == record &&
        db->Table()->RecordIo()->PacksAsText(0)) {
      stored_ = db;
    } else {
      row_ = std::make_unique<RowBuffer>(record);
    }
  }

  // Reads the next row; false at the end and when *e failed.
  bool Next(Error *e) {
    if (!file_ || e->Failed()) return false;
    if (stored_) {
      StrPtr key, data;
      if (!stored_->GetStored(&key, &data, e)) return false;
      text_ = key.Text();
      return stored_->Delivered(e) != 0;
    }
    if (!pipe_->Get(row_->Data(), e)) return false;
    text_ = TextValue(*file_, row_->Data()).Text();
    return true;
  }
  // The current row's depot file, until the next read.
  const char *File() const { return text_; }

 private:
  std::unique_ptr<DbPipe> pipe_;
  const DbAttr *file_ = nullptr;
  DbPipeDb *stored_ = nullptr;
  std::unique_ptr<RowBuffer> row_;
  const char *text_ = "";
};

}  // namespace

void SharedDepotFiles::Find(MergeRoot *left, MergeRoot *right,
                            const std::function<bool(const char *)> &exempt,
                            Error *e) {
  count_ = 0;
  named_.clear();
  map_file_shared_ = false;
  // "db.rev" first: a map file both hold there takes the right side's
  // shelved rows of it out too.
  for (int table : {kTableRev, kTableRevsh}) {
    Join(left, right, table, exempt, e);
    if (e->Failed()) return;
  }
}

void SharedDepotFiles::Join(MergeRoot *left, MergeRoot *right, int table,
                            const std::function<bool(const char *)> &exempt,
                            Error *e) {
  FileStream sides[2] = {FileStream(left, table), FileStream(right, table)};
  bool have[2] = {sides[0].Next(e), sides[1].Next(e)};
  std::string file;
  while (have[0] && have[1] && !e->Failed()) {
    // The revision rule's order and equality: the key's, under the case
    // mode.
    const int order = CompareByCaseMode(sides[0].File(), sides[1].File());
    if (order != 0) {
      const int side = order < 0 ? 0 : 1;
      have[side] = sides[side].Next(e);
      continue;
    }
    file.assign(sides[0].File());
    for (int side : {0, 1}) {
      while (have[side] &&
             CompareByCaseMode(sides[side].File(), file.c_str()) == 0) {
        have[side] = sides[side].Next(e);
      }
    }
    if (file.compare(0, sizeof(kExtensionsDepot) - 1, kExtensionsDepot) == 0) {
      continue;
    }
    if (CompareByCaseMode(file.c_str(), kSummaryMapFile) == 0 &&
        (table == kTableRev || map_file_shared_)) {
      map_file_shared_ = true;
      continue;
    }
    if (exempt(file.c_str())) continue;
    ++count_;
    if (named_.size() < kNamed) named_.push_back(file);
  }
}

void SharedDepotFiles::ReportRightMapFile(const StrPtr &right_root) const {
  if (!map_file_shared_) return;
  std::string counts;
  for (const auto &[table, count] : right_map_file_.counts) {
    if (!counts.empty()) counts += ", ";
    counts += std::to_string(count) + " of " + GetDbTableList()[table].name;
  }
  if (counts.empty()) counts = "none";
  Error line;
  line.AddMessage(MsgQuillfuse::kRightMapFileRejected)
      .AddArgText(kSummaryMapFile)
      .AddArg(right_root)
      .AddArgText(counts.c_str());
  ProcessErrorReporter().ReportError(
      line, ErrorReporter::kReportHeader | ErrorReporter::kReportHook);
}
