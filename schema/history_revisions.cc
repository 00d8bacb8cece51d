// The older layouts of tables 51 to 70 and their converters: every earlier
// row format of a table, newest first, behind the table's current layout
// (schema/layouts_revisions.cc names the newest). Declared as
// schema/layoutdecl.h describes; a version whose columns lead another
// array of its table uses that array's first entries.
//
// A converter sets every column of the current row that its version lacks:
// the engine leaves such a column as the previous row of a scan had it.

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"
#include "schema/recordconvert.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbStorageshV1Columns[] = {
    Column<DmvTypeKey>("SRfile"),
    Column<DmvTypeLbrRev>("SRrev"),
    Column<DmvTypeFileType>("SRtype"),
    Column<DmvTypeInt>("SRrefcount"),
    Column<DmvTypeDigest>("SRdigest"),
    Column<DmvTypeFileSize>("SRsize"),
    Column<DmvTypeFileSize>("SRserversz"),
    Column<DmvTypeDigest>("SRcompcksum"),
    Column<DmvTypeDateOld>("SRdate"),
};

// The column named SRcompcksum held a file size then.
QF_SCHEMA_COLUMNS DbAttr DbStorageshV0Columns[] = {
    Column<DmvTypeKey>("SRfile"),
    Column<DmvTypeLbrRev>("SRrev"),
    Column<DmvTypeFileType>("SRtype"),
    Column<DmvTypeInt>("SRrefcount"),
    Column<DmvTypeDigest>("SRdigest"),
    Column<DmvTypeFileSize>("SRsize"),
    Column<DmvTypeFileSize>("SRserversz"),
    Column<DmvTypeFileSize>("SRcompcksum"),
    Column<DmvTypeDateOld>("SRdate"),
};

QF_SCHEMA_COLUMNS DbAttr DbStoragegV0Columns[] = {
    Column<DmvTypeRepoName>("SGrepo"),
    Column<DmvTypeKey>("SGsha"),
    Column<DmvTypeObjectType>("SGtype"),
    Column<DmvTypeInt>("SGrefcount"),
    Column<DmvTypeDateOld>("SGdate"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV9Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeDateOld>("REmodtime"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeFileSize>("REsize"),
    Column<DmvTypeTraitLotOld>("REtraitlot"),
    Column<DmvTypeInt>("REalazy"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV6Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeDateOld>("REmodtime"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeFileSize>("REsize"),
    Column<DmvTypeTraitLotOld>("REtraitlot"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV4Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeDateOld>("REmodtime"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeTraitLotOld>("REtraitlot"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV3Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeDateOld>("REmodtime"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV2Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV1Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeInt8>("REishead"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeDigest>("REdigest"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevV0Columns[] = {
    Column<DmvTypeFile>("REdfile"),
    Descending<DmvTypeRev>("RErev"),
    Column<DmvTypeFileType>("REtype"),
    Column<DmvTypeInt8>("REishead"),
    Column<DmvTypeAction>("REaction"),
    Column<DmvTypeChangeOld>("REchange"),
    Column<DmvTypeDateOld>("REdate"),
    Column<DmvTypeFile>("REafile"),
    Column<DmvTypeLbrRev>("REarev"),
    Column<DmvTypeFileType>("REatype"),
};

QF_SCHEMA_COLUMNS DbAttr DbRevcxV0Columns[] = {
    Descending<DmvTypeChangeOld>("RXchange"),
    Column<DmvTypeFile>("RXdfile"),
    Column<DmvTypeRev>("RXrev"),
    Column<DmvTypeAction>("RXaction"),
};
// clang-format on

// --- Converters ---

namespace {

// Columns are found by name after every layout is built (these statics have
// no rank).
const RowColumn kSCfilesnonlbr(DbScanctlRecordIo, "SCfilesnonlbr");
const RowColumn kSCfilesage(DbScanctlRecordIo, "SCfilesage");
const RowColumn kSCreport(DbScanctlRecordIo, "SCreport");
const RowColumn kSCtarget(DbScanctlRecordIo, "SCtarget");
const RowColumn kSCflags(DbScanctlRecordIo, "SCflags");
const RowColumn kSCreqage(DbScanctlRecordIo, "SCreqage");

const RowColumn kSRcompcksum(DbStorageshRecordIo, "SRcompcksum");

const RowColumn kREdfile(DbRevRecordIo, "REdfile");
const RowColumn kRErev(DbRevRecordIo, "RErev");
const RowColumn kREtype(DbRevRecordIo, "REtype");
const RowColumn kREaction(DbRevRecordIo, "REaction");
const RowColumn kREdate(DbRevRecordIo, "REdate");
const RowColumn kREmodtime(DbRevRecordIo, "REmodtime");
const RowColumn kREdigest(DbRevRecordIo, "REdigest");
const RowColumn kREsize(DbRevRecordIo, "REsize");
const RowColumn kREtraitlot(DbRevRecordIo, "REtraitlot");
const RowColumn kREalazy(DbRevRecordIo, "REalazy");
const RowColumn kREafile(DbRevRecordIo, "REafile");
const RowColumn kREarev(DbRevRecordIo, "REarev");
const RowColumn kREatype(DbRevRecordIo, "REatype");

void ScanctlUp0(char *row, char *) {
  kSCfilesnonlbr.SetNumber(row, 0);
  kSCfilesage.SetNumber(row, 0);
  kSCreport.Text(row)->Clear();
  kSCtarget.Text(row)->Clear();
  kSCflags.SetNumber(row, 0);
  kSCreqage.SetNumber(row, 0);
}

// The old column of that name held a file size, not a checksum.
void StorageshUp0(char *row, char *) { kSRcompcksum.Clear(row); }

// Revisions are up converted from the newest step back: each version runs
// what it lacks and then the up converter of the next newer one that has
// the same steps left.
void RevLazyCopy(char *row) {
  kREalazy.SetNumber(row,
                     LazyCopyFlag(*kREdfile.Text(row), kRErev.Number(row),
                                  *kREafile.Text(row), *kREarev.Text(row)));
}

void FileTypesFromOld(char *row, bool adjust) {
  for (const RowColumn *c : {&kREtype, &kREatype}) {
    int32_t t = static_cast<int32_t>(c->Number(row));
    if (adjust) t = AdjustOldFileType(t);
    c->SetNumber(row, FileTypeFromOld(t));
  }
}

void RevUp6(char *row, char *) { RevLazyCopy(row); }

void RevUp5(char *row, char *) {
  FileTypesFromOld(row, false);
  RevLazyCopy(row);
}

void RevUp4(char *row, char *scratch) {
  kREsize.SetNumber(row, -1);
  RevUp5(row, scratch);
}

void RevUp3(char *row, char *scratch) {
  kREtraitlot.SetNumber(row, 0);
  RevUp4(row, scratch);
}

// Versions 1 and 2 kept no modification time, and the oldest file kinds.
void RevUp2(char *row, char *) {
  kREmodtime.SetNumber(row, kREdate.Number(row));
  FileTypesFromOld(row, true);
  kREtraitlot.SetNumber(row, 0);
  kREsize.SetNumber(row, -1);
  RevLazyCopy(row);
}

void RevUp0(char *row, char *scratch) {
  kREdigest.Clear(row);
  RevUp2(row, scratch);
}

// Actions the older versions did not know, as the nearest one they did.
void RevActionsDown(char *row, bool only_archive) {
  switch (kREaction.Number(row)) {
    case 9:                         // archive
      kREaction.SetNumber(row, 6);  // purge
      break;
    case 7:                                            // move/delete
      if (!only_archive) kREaction.SetNumber(row, 2);  // delete
      break;
    case 8:                                            // move/add
      if (!only_archive) kREaction.SetNumber(row, 0);  // add
      break;
    default:
      break;
  }
}

void RevDown8(char *row, char *) { RevActionsDown(row, true); }

void RevDown7(char *row, char *) { RevActionsDown(row, false); }

void RevDown5(char *row, char *) {
  RevActionsDown(row, false);
  for (const RowColumn *c : {&kREtype, &kREatype}) {
    c->SetNumber(row, FileTypeToOld(static_cast<int32_t>(c->Number(row))));
  }
}

}  // namespace

// --- Older layouts, newest first per table ---

QF_OLDER_LAYOUT_OF(Archive, 1, 21, DbArchiveColumns, 5, &DbArchiveV0RecordIo,
                   nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Archive, 0, 20, DbArchiveColumns, 5, nullptr, nullptr,
                   nullptr);

QF_OLDER_LAYOUT_OF(Scanctl, 0, 0, DbScanctlColumns, 10, nullptr, ScanctlUp0,
                   nullptr);

// Shared by "db.storagesh", "db.storage".
QF_OLDER_LAYOUT(Storagesh, 1, 49, &DbStorageshV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT(Storagesh, 0, 47, nullptr, StorageshUp0, nullptr);

QF_OLDER_LAYOUT(Storageg, 0, 47, nullptr, nullptr, nullptr);

// Shared by "db.rev", "db.revtx", "db.revdx", "db.revhx", "db.revpx",
// "db.revsx", "db.revsh", "db.revbx", "db.revux", "db.revstg", "db.revtr".
QF_OLDER_LAYOUT(Rev, 9, 30, &DbRevV8RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Rev, 8, 27, DbRevV9Columns, 14, &DbRevV7RecordIo, nullptr,
                   RevDown8);
QF_OLDER_LAYOUT_OF(Rev, 7, 22, DbRevV9Columns, 14, &DbRevV6RecordIo, nullptr,
                   RevDown7);
QF_OLDER_LAYOUT(Rev, 6, 21, &DbRevV5RecordIo, RevUp6, RevDown7);
QF_OLDER_LAYOUT_OF(Rev, 5, 20, DbRevV6Columns, 13, &DbRevV4RecordIo, RevUp5,
                   RevDown5);
QF_OLDER_LAYOUT(Rev, 4, 0, &DbRevV3RecordIo, RevUp4, RevDown5);
QF_OLDER_LAYOUT(Rev, 3, 0, &DbRevV2RecordIo, RevUp3, RevDown5);
QF_OLDER_LAYOUT(Rev, 2, 0, &DbRevV1RecordIo, RevUp2, RevDown5);
QF_OLDER_LAYOUT(Rev, 1, 0, &DbRevV0RecordIo, RevUp2, RevDown5);
QF_OLDER_LAYOUT(Rev, 0, 0, nullptr, RevUp0, RevDown5);

QF_OLDER_LAYOUT(Revcx, 0, 0, nullptr, nullptr, nullptr);

QF_OLDER_LAYOUT_OF(Revfs, 0, 56, DbRevfsColumns, 4, nullptr, nullptr, nullptr);
