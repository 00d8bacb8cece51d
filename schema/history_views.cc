// The older layouts of tables 31 to 50 and their converters: every earlier
// row format of a table, newest first, behind the table's current layout
// (schema/layouts_views.cc names the newest). Declared as
// schema/layoutdecl.h describes; a version whose columns lead another
// array of its table uses that array's first entries.
//
// A converter sets every column of the current row that its version lacks:
// the engine leaves such a column as the previous row of a scan had it.

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "schema/havehooks.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"
#include "schema/recordconvert.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbIntegV0Columns[] = {
    Column<DmvTypeFile>("INtfile"),
    Column<DmvTypeFile>("INffile"),
    Column<DmvTypeRev>("INsfrev"),
    Column<DmvTypeRev>("INefrev"),
    Column<DmvTypeRev>("INtrev"),
    Column<DmvTypeIntegHow>("INhow"),
    Column<DmvTypeInt>("INcomm"),
    Column<DmvTypeResolved>("INres"),
    Column<DmvTypeChangeOld>("INchange"),
};

QF_SCHEMA_COLUMNS DbAttr DbIntegedV0Columns[] = {
    Column<DmvTypeFile>("INtfile"),
    Column<DmvTypeFile>("INffile"),
    Column<DmvTypeRev>("INsfrev"),
    Column<DmvTypeRev>("INefrev"),
    Column<DmvTypeRev>("INstrev"),
    Column<DmvTypeRev>("INetrev"),
    Column<DmvTypeIntegHow>("INhow"),
    Column<DmvTypeChangeOld>("INchange"),
};

QF_SCHEMA_COLUMNS DbAttr DbResolveV1Columns[] = {
    Column<DmvTypeFile>("RStfile"),
    Column<DmvTypeFile>("RSffile"),
    Column<DmvTypeRev>("RSsfrev"),
    Column<DmvTypeRev>("RSefrev"),
    Column<DmvTypeRev>("RSstrev"),
    Column<DmvTypeRev>("RSetrev"),
    Column<DmvTypeIntegHow>("RShow"),
    Column<DmvTypeIntVOld>("RSstate"),
    Column<DmvTypeFile>("RSbfile"),
    Column<DmvTypeRev>("RSbrev"),
};

QF_SCHEMA_COLUMNS DbAttr DbResolveV0Columns[] = {
    Column<DmvTypeFile>("RStfile"),
    Column<DmvTypeFile>("RSffile"),
    Column<DmvTypeRev>("RSsfrev"),
    Column<DmvTypeRev>("RSefrev"),
    Column<DmvTypeRev>("RSstrev"),
    Column<DmvTypeRev>("RSetrev"),
    Column<DmvTypeIntegHow>("RShow"),
    Column<DmvTypeResolved>("RSres"),
    Column<DmvTypeFile>("RSbfile"),
    Column<DmvTypeRev>("RSbrev"),
};

QF_SCHEMA_COLUMNS DbAttr DbHaveRpV3Columns[] = {
    Column<DmvTypeFile>("HAcfile"),
    Column<DmvTypeFile>("HAdfile"),
    Column<DmvTypeRev>("HArev"),
    Column<DmvTypeFileType>("HAtype"),
    Column<DmvTypeDateOld>("HAtime"),
};

QF_SCHEMA_COLUMNS DbAttr DbLocksV2Columns[] = {
    Column<DmvTypeFile>("LOdfile"),
    Column<DmvTypeDomain>("LOclient"),
    Column<DmvTypeUser>("LOuser"),
    Column<DmvTypeAction>("LOaction"),
    Column<DmvTypeLocked>("LOislocked"),
    Column<DmvTypeChangeOld>("LOchange"),
};

QF_SCHEMA_COLUMNS DbAttr DbLocksV0Columns[] = {
    Column<DmvTypeFile>("LOdfile"),
    Column<DmvTypeDomain>("LOclient"),
    Column<DmvTypeUser>("LOuser"),
    Column<DmvTypeLocked>("LOislocked"),
};
// clang-format on

// --- Converters ---

namespace {

// Columns are found by name after every layout is built (these statics have
// no rank).
const RowColumn kRVdfile(DbReviewRecordIo, "RVdfile");

const RowColumn kRShow(DbResolveRecordIo, "RShow");
const RowColumn kRSstate(DbResolveRecordIo, "RSstate");
const RowColumn kRSres(DbResolveV0RecordIo, "RSres");

const RowColumn kHAtype(DbHaveRpRecordIo, "HAtype");
const RowColumn kHAtime(DbHaveRpRecordIo, "HAtime");

const RowColumn kLOaction(DbLocksRecordIo, "LOaction");
const RowColumn kLOchange(DbLocksRecordIo, "LOchange");

// Positional wildcards of the old mapping syntax.
void ReviewUp0(char *row, char *) {
  DoublePercentBeforeDigits(kRVdfile.Text(row));
}

void ResolveUp0(char *row, char *scratch) {
  int64_t state = 0;
  BoolToOneTwo(&state, static_cast<int32_t>(kRSres.Number(scratch)));
  kRSstate.SetNumber(row, state);
}

void ResolveDown0(char *row, char *scratch) {
  int64_t res = 0;
  switch (kRShow.Number(row)) {
    case 2:
    case 13:
      res = 2;
      break;
    case 8:
      res = 3;
      break;
    case 14:
    case 24:
      res = 4;
      break;
    default:
      res = (kRSstate.Number(row) & 2) ? 1 : 0;
      break;
  }
  kRSres.SetNumber(scratch, res);
}

void HaveUp2(char *row, char *) { kHAtime.SetNumber(row, 0); }

void HaveUp1(char *row, char *scratch) {
  kHAtype.SetNumber(row,
                    FileTypeFromOld(static_cast<int32_t>(kHAtype.Number(row))));
  HaveUp2(row, scratch);
}

void HaveUp0(char *row, char *scratch) {
  kHAtype.SetNumber(row, FileTypeFromOld(DmvTypeFileType::kUnset));
  HaveUp2(row, scratch);
}

void HaveDown(char *row, char *) {
  kHAtype.SetNumber(row,
                    FileTypeToOld(static_cast<int32_t>(kHAtype.Number(row))));
}

void LocksUp1(char *row, char *) { kLOchange.SetNumber(row, 0); }

// Every lock of the oldest version was an edit.
void LocksUp0(char *row, char *scratch) {
  kLOaction.SetNumber(row, 1);
  LocksUp1(row, scratch);
}

}  // namespace

// --- Older layouts, newest first per table ---

QF_OLDER_LAYOUT_OF(Review, 0, 0, DbReviewColumns, 5, nullptr, ReviewUp0,
                   nullptr);

QF_OLDER_LAYOUT(Integ, 0, 0, nullptr, nullptr, nullptr);

// Shared by "db.integed", "db.integtx".
QF_OLDER_LAYOUT(Integed, 0, 0, nullptr, nullptr, nullptr);

// Shared by "db.resolve", "db.resolvex".
QF_OLDER_LAYOUT(Resolve, 1, 31, &DbResolveV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT(Resolve, 0, 0, nullptr, ResolveUp0, ResolveDown0);

// Shared by "db.have.rp", "db.have.pt", "db.have". Version 3 stores the depot
// path against the client path as the current version does; the older ones
// store it whole.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbHaveRpV3RecordIo(
    ColumnCount(DbHaveRpV3Columns), 3, 39, DbHaveRpV3Columns, &DbHaveRpRecordIo,
    &DbHaveRpV2RecordIo, nullptr, nullptr, HavePackHook, HaveUnpackHook);
QF_OLDER_LAYOUT_OF(HaveRp, 2, 21, DbHaveRpColumns, 4, &DbHaveRpV1RecordIo,
                   HaveUp2, nullptr);
QF_OLDER_LAYOUT_OF(HaveRp, 1, 20, DbHaveRpColumns, 4, &DbHaveRpV0RecordIo,
                   HaveUp1, HaveDown);
QF_OLDER_LAYOUT_OF(HaveRp, 0, 0, DbHaveRpColumns, 3, nullptr, HaveUp0,
                   HaveDown);

QF_OLDER_LAYOUT_OF(Label, 0, 0, DbLabelColumns, 3, nullptr, nullptr, nullptr);

// Shared by "db.locks", "db.locksg".
QF_OLDER_LAYOUT(Locks, 2, 0, &DbLocksV1RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Locks, 1, 0, DbLocksColumns, 5, &DbLocksV0RecordIo, LocksUp1,
                   nullptr);
QF_OLDER_LAYOUT(Locks, 0, 0, nullptr, LocksUp0, nullptr);
