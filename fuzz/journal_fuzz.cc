// Journal text, as a replay or a checkpoint restore reads it: records of
// every kind, read in chunks of the size the first byte picks. Each table
// record that reads whole in its table's current layout is packed and
// unpacked as a stored row, which must give the same values (a value the
// stored form cannot hold would otherwise change or merge rows silently),
// and is written back as journal text.
#include <cstdint>
#include <string>

#include "db/dbjournal.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "schema/tablelist.h"
#include "tests/support/rootkit.h"

namespace {

class TextJournal : public DbJournalBuf {
 public:
  TextJournal(const std::string &text, size_t piece)
      : text_(text), piece_(piece) {}
  void WriteText(const StrPtr &, Error *) override {}
  int ReadChunk(StrBuf *chunk, Error *) override {
    if (served_ >= text_.size()) return -1;
    const size_t n = std::min(piece_, text_.size() - served_);
    chunk->AppendBytes(text_.data() + served_, static_cast<uint32_t>(n));
    served_ += n;
    return static_cast<int>(n);
  }

 private:
  const std::string &text_;
  size_t piece_;
  size_t served_ = 0;
};

void CheckStoredForm(const DbTableDesc &desc, char *row) {
  const DbRecordIo *io = desc.recordIo;
  if (!io->PlainUnpack()) return;
  const int key_count = desc.recordDb->Count();
  StrBuf key, data;
  Error e;
  if (!io->PackRow(row, key_count, &key, &data, &e)) return;
  char *back = io->NewRow();
  if (!io->UnpackStored(&key, key_count, data, back)) {
    fuzzkit::Fail("journal",
                  std::string(desc.name) + ": a packed row does not unpack");
  }
  for (int i = 0; i < io->Count(); ++i) {
    const DbAttr &a = io->Attr(i);
    if (rootkit::FormatValue(a, row) != rootkit::FormatValue(a, back)) {
      fuzzkit::Fail("journal", std::string(desc.name) + " column " + a.name +
                                   ": the stored form changes the value");
    }
  }
  io->FreeRow(back);
}

// One table record after its op word; false when reading stopped.
bool ReadRecord(TextJournal *journal, int op, Error *e) {
  StrBuf table;
  int32_t version = 0;
  if (!journal->GetRecordHead(op, &table, &version, e)) return false;
  if (op == DbJournal::kVer) return true;
  const int t = rootkit::FindTable(std::string(table.Text(), table.Length()));
  if (t < 0) return false;
  const DbTableDesc &desc = GetDbTableList()[t];
  const DbRecordIo *current = desc.recordIo;
  const bool versioned = op == DbJournal::kPv || op == DbJournal::kRv ||
                         op == DbJournal::kDv || op == DbJournal::kVv;
  const DbRecordIo *layout =
      !versioned    ? current
      : version < 0 ? nullptr
                    : current->FindVersion(static_cast<uint32_t>(version));
  if (!layout) return false;
  char *row = current->NewRow();
  char *scratch = layout->Missing() ? layout->NewRow() : nullptr;
  bool ok = true;
  for (int i = 0; i < layout->Count() && ok; ++i) {
    const DbAttr &a = layout->Attr(i);
    char *value = a.protoOffset >= 0 ? row + a.protoOffset : scratch + a.offset;
    ok = journal->GetField(a, value, e) && !e->Failed();
  }
  if (ok) {
    if (layout != current && layout->UpConverter()) {
      layout->UpConverter()(row, scratch);
    }
    if (layout == current) CheckStoredForm(desc, row);
    Error we;
    journal->PutRecord(StrPtr(desc.name), layout, DbJournal::kPv, row, &we);
  }
  if (scratch) layout->FreeRow(scratch);
  current->FreeRow(row);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  fuzzkit::Input in(data, size);
  const size_t piece = 1 + in.Byte() % 64 * 5;
  const std::string text = in.Rest();
  TextJournal journal(text, piece);
  for (size_t records = 0; records <= text.size(); ++records) {
    Error e;
    int op = -1;
    if (!journal.GetOp(&op, &e) || e.Failed()) return 0;
    bool ok = true;
    switch (op) {
      case DbJournal::kMx:
      case DbJournal::kEx: {
        int32_t id;
        int64_t time;
        ok = journal.GetMark(&id, &time, &e);
        break;
      }
      case DbJournal::kNx: {
        DbJournalNx nx;
        ok = journal.GetNx(&nx, &e);
        break;
      }
      case DbJournal::kDl:
      case DbJournal::kPk: {
        DbJournalDlPk dlpk;
        ok = journal.GetDlPk(op, &dlpk, &e);
        break;
      }
      default:
        ok = ReadRecord(&journal, op, &e);
    }
    if (!ok || e.Failed()) return 0;
  }
  fuzzkit::Fail("journal", "more records than bytes");
}
