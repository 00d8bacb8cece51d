/*
 * Helpers shared by upgrade steps. StepColumn resolves a column by name once and then reads or
 * writes it in raw rows. StepRow owns one row buffer for a layout. StepPut sends each write
 * through an optional hook, which ScopedStepPutHook installs and restores. UpgradeDepotMap builds
 * a DepotMap tagged with a fresh connection tag.
 */
#include "upgrade/steptables.h"

#include <cstring>
#include <ctime>

#include "db/dbrecord.h"
#include "db/dbtable.h"
#include "db/msgdb.h"
#include "foundation/error.h"
#include "foundation/fileutil.h"
#include "foundation/md5.h"
#include "depot/depotmap.h"

namespace {

StepPutHook put_hook = nullptr;

}  // namespace

StepColumn::StepColumn(const DbRecord &layout, const char *name) {
  const int i = layout.IndexOf(name);
  // A layout without the named column ends the process through the fatal database error.
  if (i < 0) {
    Error *fatal = DbFatalError();
    fatal->AddMessage(MsgDb::kBadTypeAttr).AddArgText(name);
    DbFailAndExit(fatal);
  }
  attr_ = &layout.Attr(i);
}

// Eight-byte integers are kept whole in a row; the type's GetInt would cut
// them to 32 bits.
int64_t StepColumn::Int(const char *row) const {
  const char *value = row + attr_->offset;
  if (attr_->type->AlignMask() == 7) {
    int64_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
  }
  return attr_->type->GetInt(value);
}

void StepColumn::SetInt(char *row, int64_t v) const {
  char *value = row + attr_->offset;
  if (attr_->type->AlignMask() == 7) {
    std::memcpy(value, &v, sizeof v);
    return;
  }
  // Columns narrower than eight bytes take only the low 32 bits of v.
  attr_->type->SetInt(value, static_cast<int32_t>(v));
}

const StrBuf &StepColumn::Text(const char *row) const {
  return *attr_->type->GetText(const_cast<char *>(row) + attr_->offset);
}

void StepColumn::SetText(char *row, const StrPtr &text) const {
  attr_->StoreText(row, text);
}

StepRow::StepRow(const DbRecord &layout)
    : layout_(layout), row_(layout.NewRow()) {}

StepRow::~StepRow() { layout_.FreeRow(row_); }

void UpgradeConnectionTag(const char *name, StrBuf *tag) {
  StrBuf seed;
  seed.AppendText(name);
  // The time and a temp file name make tags from separate calls differ even for the same name.
  seed.AppendInt64(static_cast<int64_t>(std::time(nullptr)));
  char temp[kTempFileNameSize];
  FormatTempFileName(temp, sizeof(temp));
  seed.AppendText(temp);
  MD5 md5;
  md5.AddText(seed);
  md5.FinishHex(tag);
}

std::unique_ptr<DepotMap> UpgradeDepotMap(DataManager *dm,
                                          ServerEnvironment *env,
                                          const char *name, Error *e) {
  static const StrPtr kNoProgram("");
  StrBuf tag;
  UpgradeConnectionTag(name, &tag);
  auto depots = std::make_unique<DepotMap>(dm, env, &kNoProgram, &tag, e);
  // On failure the caller gets null, with the error in *e.
  if (e->Failed()) depots.reset();
  return depots;
}

void StepPut(DbTable *table, char *row, Error *e) {
  // A failing hook stops the put before the table is written.
  if (put_hook) {
    put_hook(table, e);
    if (e->Failed()) return;
  }
  table->Put(row, e);
}

// The previous hook is saved, so nested scopes restore hooks in reverse order.
ScopedStepPutHook::ScopedStepPutHook(StepPutHook hook) : saved_(put_hook) {
  put_hook = hook;
}

ScopedStepPutHook::~ScopedStepPutHook() { put_hook = saved_; }
