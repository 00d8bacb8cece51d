// The older layouts of tables 71 to 90 and their converters: every earlier
// row format of a table, newest first, behind the table's current layout
// (schema/layouts_changes.cc and schema/layouts_graph.cc name the newest).
// Declared as schema/layoutdecl.h describes; a version whose columns lead
// another array of its table uses that array's first entries.
//
// A converter sets every column of the current row that its version lacks:
// the engine leaves such a column as the previous row of a scan had it.

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"
#include "schema/recordconvert.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbWorkingV10Columns[] = {
    Column<DmvTypeFile>("WOcfile"),
    Column<DmvTypeFile>("WOdfile"),
    Column<DmvTypeDomain>("WOclient"),
    Column<DmvTypeUser>("WOuser"),
    Column<DmvTypeRev>("WOhrev"),
    Column<DmvTypeRev>("WOwrev"),
    Column<DmvTypeInt>("WOvirtual"),
    Column<DmvTypeFileType>("WOtype"),
    Column<DmvTypeAction>("WOaction"),
    Column<DmvTypeChangeOld>("WOchange"),
    Column<DmvTypeDateOld>("WOmodtime"),
    Column<DmvTypeLocked>("WOislocked"),
    Column<DmvTypeDigest>("WOdigest"),
    Column<DmvTypeFileSize>("WOsize"),
    Column<DmvTypeTraitLotOld>("WOtraitlot"),
    Column<DmvTypeTamperCheck>("WOtampered"),
    Column<DmvTypeFileType>("WOctype"),
    Column<DmvTypeFile>("WOmfile"),
    Column<DmvTypeInt>("WOstatus"),
};

// An array of its own because WOtraitlot follows WOdigest directly here, while version 10 puts
// WOsize between them. Versions 3 and 2 use its leading 13 and 12 entries.
QF_SCHEMA_COLUMNS DbAttr DbWorkingV4Columns[] = {
    Column<DmvTypeFile>("WOcfile"),
    Column<DmvTypeFile>("WOdfile"),
    Column<DmvTypeDomain>("WOclient"),
    Column<DmvTypeUser>("WOuser"),
    Column<DmvTypeRev>("WOhrev"),
    Column<DmvTypeRev>("WOwrev"),
    Column<DmvTypeInt>("WOvirtual"),
    Column<DmvTypeFileType>("WOtype"),
    Column<DmvTypeAction>("WOaction"),
    Column<DmvTypeChangeOld>("WOchange"),
    Column<DmvTypeDateOld>("WOmodtime"),
    Column<DmvTypeLocked>("WOislocked"),
    Column<DmvTypeDigest>("WOdigest"),
    Column<DmvTypeTraitLotOld>("WOtraitlot"),
};

// Without WOvirtual, WOtype sits at index 6 instead of 7. Version 0 uses all eleven entries.
QF_SCHEMA_COLUMNS DbAttr DbWorkingV1Columns[] = {
    Column<DmvTypeFile>("WOcfile"),
    Column<DmvTypeFile>("WOdfile"),
    Column<DmvTypeDomain>("WOclient"),
    Column<DmvTypeUser>("WOuser"),
    Column<DmvTypeRev>("WOhrev"),
    Column<DmvTypeRev>("WOwrev"),
    Column<DmvTypeFileType>("WOtype"),
    Column<DmvTypeAction>("WOaction"),
    Column<DmvTypeChangeOld>("WOchange"),
    Column<DmvTypeDateOld>("WOmodtime"),
    Column<DmvTypeLocked>("WOislocked"),
};

// Version 10's nineteen columns followed by WObsha and WOrepo.
QF_SCHEMA_COLUMNS DbAttr DbWorkinggV0Columns[] = {
    Column<DmvTypeFile>("WOcfile"),
    Column<DmvTypeFile>("WOdfile"),
    Column<DmvTypeDomain>("WOclient"),
    Column<DmvTypeUser>("WOuser"),
    Column<DmvTypeRev>("WOhrev"),
    Column<DmvTypeRev>("WOwrev"),
    Column<DmvTypeInt>("WOvirtual"),
    Column<DmvTypeFileType>("WOtype"),
    Column<DmvTypeAction>("WOaction"),
    Column<DmvTypeChangeOld>("WOchange"),
    Column<DmvTypeDateOld>("WOmodtime"),
    Column<DmvTypeLocked>("WOislocked"),
    Column<DmvTypeDigest>("WOdigest"),
    Column<DmvTypeFileSize>("WOsize"),
    Column<DmvTypeTraitLotOld>("WOtraitlot"),
    Column<DmvTypeTamperCheck>("WOtampered"),
    Column<DmvTypeFileType>("WOctype"),
    Column<DmvTypeFile>("WOmfile"),
    Column<DmvTypeInt>("WOstatus"),
    Column<DmvTypeSHA1>("WObsha"),
    Column<DmvTypeRepoName>("WOrepo"),
};

// The only layout of "db.traits" here; it has no converter.
QF_SCHEMA_COLUMNS DbAttr DbTraitsV0Columns[] = {
    Column<DmvTypeTraitLotOld>("TTtraitlot"),
    Column<DmvTypeTraitKey>("TTname"),
    Column<DmvTypeTraitType>("TTtype"),
    Column<DmvTypeTraitValue>("TTvalue"),
};

// Has no TRtfile; TriggerUp2 fills it. Version 1 uses all six of these entries.
QF_SCHEMA_COLUMNS DbAttr DbTriggerV2Columns[] = {
    Column<DmvTypeInt>("TRseq"),
    Column<DmvTypeKey>("TRname"),
    Column<DmvTypeMapFlag>("TRmapflag"),
    Column<DmvTypeMapping>("TRdfile"),
    Column<DmvTypeTrigger>("TRtrigger"),
    Column<DmvTypeText>("TRaction"),
};

// Has no TRtrigger; TriggerUp0 zeroes it before the later steps.
QF_SCHEMA_COLUMNS DbAttr DbTriggerV0Columns[] = {
    Column<DmvTypeInt>("TRseq"),
    Column<DmvTypeKey>("TRname"),
    Column<DmvTypeMapFlag>("TRmapflag"),
    Column<DmvTypeMapping>("TRdfile"),
    Column<DmvTypeText>("TRaction"),
};

// Versions 5 to 0 take the leading 12, 11, 10, 8, 8 and 7 entries of this array.
QF_SCHEMA_COLUMNS DbAttr DbChangeV6Columns[] = {
    Descending<DmvTypeChangeOld>("CHchange"),
    Column<DmvTypeChangeOld>("CHkey"),
    Column<DmvTypeDomain>("CHclient"),
    Column<DmvTypeUser>("CHuser"),
    Column<DmvTypeDateOld>("CHdate"),
    Column<DmvTypeStatus>("CHstatus"),
    Column<DmvTypeDescShort>("CHdesc"),
    Column<DmvTypeMapping>("CHroot"),
    Column<DmvTypeUser>("CHimporter"),
    Column<DmvTypeKey>("CHidentity"),
    Column<DmvTypeDateOld>("CHaccess"),
    Column<DmvTypeDateOld>("CHupdate"),
    Column<DmvTypeDomain>("CHstream"),
};

QF_SCHEMA_COLUMNS DbAttr DbChangeidxV1Columns[] = {
    Column<DmvTypeKey>("CDidentity"),
    Column<DmvTypeChangeOld>("CDchange"),
};

QF_SCHEMA_COLUMNS DbAttr DbDescV0Columns[] = {
    Descending<DmvTypeChangeOld>("DEkey"),
    Column<DmvTypeText>("DEdesc"),
};

// Versions 3 to 0 take the leading 11, 10, 8 and 7 entries.
QF_SCHEMA_COLUMNS DbAttr DbRepoV4Columns[] = {
    Column<DmvTypeRepoName>("RPrepo"),
    Column<DmvTypeUser>("RPowner"),
    Column<DmvTypeDateOld>("RPcreated"),
    Column<DmvTypeDateOld>("RPpushed"),
    Column<DmvTypeRepoName>("RPforked"),
    Column<DmvTypeText>("RPdesc"),
    Column<DmvTypeText>("RPbranch"),
    Column<DmvTypeText>("RPmirror"),
    Column<DmvTypeRepoOpts>("RPoptions"),
    Column<DmvTypeInt>("RPid"),
    Column<DmvTypeText>("RPzindomrrserver"),
    Column<DmvTypeText>("RPzindomrrsecrettoken"),
    Column<DmvTypeInt8>("RPzindomrrstatus"),
    Column<DmvTypeText>("RPzindomrrexcludedbranches"),
    Column<DmvTypeInt8>("RPzindomrrhidefetchurl"),
};

QF_SCHEMA_COLUMNS DbAttr DbRefhistV0Columns[] = {
    Column<DmvTypeRepoName>("RHrepo"),
    Column<DmvTypeRefName>("RHname"),
    Column<DmvTypeRefType>("RHtype"),
    Column<DmvTypeRefAction>("RHaction"),
    Descending<DmvTypeDateOld>("RHdate"),
    Column<DmvTypeUser>("RHuser"),
    Column<DmvTypeSHA1>("RHref"),
    Column<DmvTypeText>("RHsymref"),
};

// Version 0 uses the leading six entries, ending at GIflags.
QF_SCHEMA_COLUMNS DbAttr DbGraphindexV1Columns[] = {
    Column<DmvTypeInt>("GIid"),
    Column<DmvTypeFile>("GIname"),
    Descending<DmvTypeDateOld>("GIdate"),
    Column<DmvTypeSHA1>("GIblobsha"),
    Column<DmvTypeSHA1>("GIcommitsha"),
    Column<DmvTypeInt>("GIflags"),
    Column<DmvTypeFileSize>("GIsize"),
    Column<DmvTypeFileType>("GItype"),
    Column<DmvTypeText>("GIlfsoid"),
};

QF_SCHEMA_COLUMNS DbAttr DbPubkeyV0Columns[] = {
    Column<DmvTypeUser>("PKuser"),
    Column<DmvTypeKey>("PKscope"),
    Column<DmvTypeText>("PKkey"),
    Column<DmvTypeDigest>("PKdigest"),
    Column<DmvTypeDateOld>("PKupdate"),
};
// clang-format on

// --- Converters ---

namespace {

// Columns are found by name after every layout is built (these statics have
// no rank).
const RowColumn kWOhrev(DbWorkingRecordIo, "WOhrev");
const RowColumn kWOvirtual(DbWorkingRecordIo, "WOvirtual");
const RowColumn kWOtype(DbWorkingRecordIo, "WOtype");
const RowColumn kWOaction(DbWorkingRecordIo, "WOaction");
const RowColumn kWOdigest(DbWorkingRecordIo, "WOdigest");
const RowColumn kWOsize(DbWorkingRecordIo, "WOsize");
const RowColumn kWOtraitlot(DbWorkingRecordIo, "WOtraitlot");
const RowColumn kWOtampered(DbWorkingRecordIo, "WOtampered");
const RowColumn kWOctype(DbWorkingRecordIo, "WOctype");
const RowColumn kWOmfile(DbWorkingRecordIo, "WOmfile");
const RowColumn kWOstatus(DbWorkingRecordIo, "WOstatus");

// TRtfile is in no trigger array of this file; it is found in the current layout, which the
// converters fill.
const RowColumn kTRdfile(DbTriggerRecordIo, "TRdfile");
const RowColumn kTRtfile(DbTriggerRecordIo, "TRtfile");
const RowColumn kTRtrigger(DbTriggerRecordIo, "TRtrigger");

const RowColumn kCHstatus(DbChangeRecordIo, "CHstatus");
const RowColumn kCHroot(DbChangeRecordIo, "CHroot");
const RowColumn kCHimporter(DbChangeRecordIo, "CHimporter");
const RowColumn kCHidentity(DbChangeRecordIo, "CHidentity");
const RowColumn kCHaccess(DbChangeRecordIo, "CHaccess");
const RowColumn kCHupdate(DbChangeRecordIo, "CHupdate");
const RowColumn kCHstream(DbChangeRecordIo, "CHstream");

const RowColumn kRPmirror(DbRepoRecordIo, "RPmirror");
const RowColumn kRPoptions(DbRepoRecordIo, "RPoptions");
const RowColumn kRPid(DbRepoRecordIo, "RPid");
const RowColumn kRPserver(DbRepoRecordIo, "RPzindomrrserver");
const RowColumn kRPsecrettoken(DbRepoRecordIo, "RPzindomrrsecrettoken");
const RowColumn kRPstatus(DbRepoRecordIo, "RPzindomrrstatus");
const RowColumn kRPexcluded(DbRepoRecordIo, "RPzindomrrexcludedbranches");
const RowColumn kRPhidefetchurl(DbRepoRecordIo, "RPzindomrrhidefetchurl");

// The current "db.object" layout, whose first three columns also make up version 0.
const RowColumn kOBrefcount(DbObjectRecordIo, "OBrefcount");

const RowColumn kGIsize(DbGraphindexRecordIo, "GIsize");
const RowColumn kGItype(DbGraphindexRecordIo, "GItype");
const RowColumn kGIlfsoid(DbGraphindexRecordIo, "GIlfsoid");

// Opened files, from the newest column back; a version runs what it lacks
// and then the up converter of the next newer version.
void WorkingUp9(char *row, char *) { kWOstatus.SetNumber(row, 0); }

// Chained upward: a version 7 row runs WorkingUp7, WorkingUp8 and WorkingUp9. That copies WOctype,
// clears WOmfile and sets WOstatus to 0.
void WorkingUp8(char *row, char *scratch) {
  kWOmfile.Text(row)->Clear();
  WorkingUp9(row, scratch);
}

void WorkingUp7(char *row, char *scratch) {
  // For rows of version 5 and older, WorkingUp5 has already converted WOtype, so WOctype receives
  // the new form.
  kWOctype.SetNumber(row, kWOtype.Number(row));
  WorkingUp8(row, scratch);
}

void WorkingUp6(char *row, char *scratch) {
  kWOtampered.SetNumber(row, 0);
  WorkingUp7(row, scratch);
}

// Versions up to 5 store the old 16-bit file type.
void WorkingUp5(char *row, char *scratch) {
  // The row's number is narrowed to int32_t for FileTypeFromOld, and its result is stored back in
  // place.
  kWOtype.SetNumber(row,
                    FileTypeFromOld(static_cast<int32_t>(kWOtype.Number(row))));
  WorkingUp6(row, scratch);
}

void WorkingUp4(char *row, char *scratch) {
  // Rows without a stored size get -1, as GraphindexUp0 also sets for GIsize.
  kWOsize.SetNumber(row, -1);
  WorkingUp5(row, scratch);
}

void WorkingUp3(char *row, char *scratch) {
  kWOtraitlot.SetNumber(row, 0);
  WorkingUp4(row, scratch);
}

void WorkingUp2(char *row, char *scratch) {
  kWOdigest.Clear(row);
  WorkingUp3(row, scratch);
}

// Before the virtual flag, a branched or imported file with a have revision
// was virtual, and a have revision of 1 on a file opened for add, branch,
// import or move/add stood for none.
void WorkingUp1(char *row, char *scratch) {
  // Both values are read before WOhrev is changed, so WOvirtual depends on the stored revision.
  // For example, hrev 1 with action 3 gives virtual 1 and then hrev 0, while hrev 2 with action 0
  // gives virtual 0 and keeps hrev 2.
  const int64_t hrev = kWOhrev.Number(row);
  const int64_t action = kWOaction.Number(row);
  kWOvirtual.SetNumber(
      row, hrev != -1 && hrev != 0 && (action == 3 || action == 5) ? 1 : 0);
  // If this ran first, a row with hrev 1 would already read 0 and lose its virtual flag.
  if (hrev == 1 && (action == 0 || action == 3 || action == 5 || action == 8)) {
    kWOhrev.SetNumber(row, 0);
  }
  WorkingUp2(row, scratch);
}

void WorkingUp0(char *row, char *scratch) {
  // Runs before the chain, so FileTypeFromOld in WorkingUp5 sees the adjusted value.
  kWOtype.SetNumber(
      row, AdjustOldFileType(static_cast<int32_t>(kWOtype.Number(row))));
  WorkingUp1(row, scratch);
}

void WorkingDown(char *row, char *) {
  // Shared by versions 5 to 0, so a row written as version 0 gets the same file-type form as one
  // written as version 5.
  kWOtype.SetNumber(row,
                    FileTypeToOld(static_cast<int32_t>(kWOtype.Number(row))));
}

// Sets TRtfile to the 5-byte text "unset".
void TriggerUp2(char *row, char *) { kTRtfile.Text(row)->Set("unset", 5); }

// Positional wildcards of the old mapping syntax.
void TriggerUp1(char *row, char *scratch) {
  // Reached only from rows of versions 1 and 0; version 2 starts at TriggerUp2.
  DoublePercentBeforeDigits(kTRdfile.Text(row));
  TriggerUp2(row, scratch);
}

void TriggerUp0(char *row, char *scratch) {
  kTRtrigger.SetNumber(row, 0);
  TriggerUp1(row, scratch);
}

// Version 5 lacks only CHstream, so this step ends the chain.
void ChangeUp5(char *row, char *) { kCHstream.Text(row)->Clear(); }

void ChangeUp4(char *row, char *scratch) {
  kCHupdate.SetNumber(row, 0);
  ChangeUp5(row, scratch);
}

void ChangeUp3(char *row, char *scratch) {
  kCHaccess.SetNumber(row, 0);
  ChangeUp4(row, scratch);
}

void ChangeUp2(char *row, char *scratch) {
  // Both columns are missing from versions 2 and 1, whose layouts share this converter.
  kCHimporter.Text(row)->Clear();
  kCHidentity.Text(row)->Clear();
  ChangeUp3(row, scratch);
}

void ChangeUp0(char *row, char *scratch) {
  // Version 0's seven columns stop before CHroot.
  kCHroot.Text(row)->Clear();
  ChangeUp2(row, scratch);
}

// The old status knew pending (0), committed (1) and shelved (2) only.
void ChangeDown(char *row, char *) {
  const int64_t status = kCHstatus.Number(row);
  // Bit 1 wins, otherwise bit 2 is kept: status 3 becomes 1, 6 becomes 2 and 4 becomes 0.
  kCHstatus.SetNumber(row, (status & 1) ? 1 : (status & 2));
}

// Version 3 lacks the last four columns, so this step ends the chain.
void RepoUp3(char *row, char *) {
  kRPsecrettoken.Text(row)->Clear();
  kRPstatus.SetNumber(row, 0);
  kRPexcluded.Text(row)->Clear();
  kRPhidefetchurl.SetNumber(row, 0);
}

void RepoUp2(char *row, char *scratch) {
  kRPserver.Text(row)->Clear();
  RepoUp3(row, scratch);
}

void RepoUp1(char *row, char *scratch) {
  // Version 1 rows get RPoptions 1 and RPid 0.
  kRPoptions.SetNumber(row, 1);
  kRPid.SetNumber(row, 0);
  RepoUp2(row, scratch);
}

void RepoUp0(char *row, char *scratch) {
  kRPmirror.Text(row)->Clear();
  RepoUp1(row, scratch);
}

void ObjectUp0(char *row, char *) { kOBrefcount.SetNumber(row, 0); }

// Version 0 lacks the last three columns: GIsize becomes -1, GItype kUnset and GIlfsoid empty.
void GraphindexUp0(char *row, char *) {
  kGIsize.SetNumber(row, -1);
  kGItype.SetNumber(row, DmvTypeFileType::kUnset);
  kGIlfsoid.Text(row)->Clear();
}

}  // namespace

// --- Older layouts, newest first per table ---

// Shared by "db.working", "db.workingx".
QF_OLDER_LAYOUT(Working, 10, 35, &DbWorkingV9RecordIo, nullptr, nullptr);
// Version 9 takes 18 of version 10's columns and needs only WorkingUp9.
QF_OLDER_LAYOUT_OF(Working, 9, 27, DbWorkingV10Columns, 18,
                   &DbWorkingV8RecordIo, WorkingUp9, nullptr);
QF_OLDER_LAYOUT_OF(Working, 8, 26, DbWorkingV10Columns, 17,
                   &DbWorkingV7RecordIo, WorkingUp8, nullptr);
QF_OLDER_LAYOUT_OF(Working, 7, 22, DbWorkingV10Columns, 16,
                   &DbWorkingV6RecordIo, WorkingUp7, nullptr);
QF_OLDER_LAYOUT_OF(Working, 6, 21, DbWorkingV10Columns, 15,
                   &DbWorkingV5RecordIo, WorkingUp6, nullptr);
// Same 15 columns as version 6, but with the old file type, so it converts both ways.
QF_OLDER_LAYOUT_OF(Working, 5, 20, DbWorkingV10Columns, 15,
                   &DbWorkingV4RecordIo, WorkingUp5, WorkingDown);
// Uses its own array (DbWorkingV4Columns), as every layout declared without a column argument here
// does with its version's array.
QF_OLDER_LAYOUT(Working, 4, 0, &DbWorkingV3RecordIo, WorkingUp4, WorkingDown);
QF_OLDER_LAYOUT_OF(Working, 3, 0, DbWorkingV4Columns, 13, &DbWorkingV2RecordIo,
                   WorkingUp3, WorkingDown);
QF_OLDER_LAYOUT_OF(Working, 2, 0, DbWorkingV4Columns, 12, &DbWorkingV1RecordIo,
                   WorkingUp2, WorkingDown);
QF_OLDER_LAYOUT(Working, 1, 0, &DbWorkingV0RecordIo, WorkingUp1, WorkingDown);
// The end of the working chain, with no older layout behind it.
QF_OLDER_LAYOUT_OF(Working, 0, 0, DbWorkingV1Columns, 11, nullptr, WorkingUp0,
                   WorkingDown);

// Workingg is one layout with no older version and no converter.
QF_OLDER_LAYOUT(Workingg, 0, 43, nullptr, nullptr, nullptr);

QF_OLDER_LAYOUT(Traits, 0, 0, nullptr, nullptr, nullptr);

QF_OLDER_LAYOUT(Trigger, 2, 18, &DbTriggerV1RecordIo, TriggerUp2, nullptr);
// Uses all six columns of version 2; only the mapping syntax of TRdfile differs.
QF_OLDER_LAYOUT_OF(Trigger, 1, 17, DbTriggerV2Columns, 6, &DbTriggerV0RecordIo,
                   TriggerUp1, nullptr);
// Uses its own five-column array and has no older layout.
QF_OLDER_LAYOUT(Trigger, 0, 0, nullptr, TriggerUp0, nullptr);

// Shared by "db.change", "db.changex".
QF_OLDER_LAYOUT(Change, 6, 47, &DbChangeV5RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Change, 5, 46, DbChangeV6Columns, 12, &DbChangeV4RecordIo,
                   ChangeUp5, nullptr);
QF_OLDER_LAYOUT_OF(Change, 4, 41, DbChangeV6Columns, 11, &DbChangeV3RecordIo,
                   ChangeUp4, nullptr);
QF_OLDER_LAYOUT_OF(Change, 3, 40, DbChangeV6Columns, 10, &DbChangeV2RecordIo,
                   ChangeUp3, nullptr);
QF_OLDER_LAYOUT_OF(Change, 2, 30, DbChangeV6Columns, 8, &DbChangeV1RecordIo,
                   ChangeUp2, nullptr);
// Same eight columns and up converter as version 2, with ChangeDown added for writing.
QF_OLDER_LAYOUT_OF(Change, 1, 25, DbChangeV6Columns, 8, &DbChangeV0RecordIo,
                   ChangeUp2, ChangeDown);
// Seven columns, so ChangeUp0 clears CHroot before ChangeUp2 runs.
QF_OLDER_LAYOUT_OF(Change, 0, 0, DbChangeV6Columns, 7, nullptr, ChangeUp0,
                   ChangeDown);

// There is no version 0.
QF_OLDER_LAYOUT(Changeidx, 1, 40, nullptr, nullptr, nullptr);

QF_OLDER_LAYOUT(Desc, 0, 0, nullptr, nullptr, nullptr);

QF_OLDER_LAYOUT(Repo, 4, 51, &DbRepoV3RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Repo, 3, 49, DbRepoV4Columns, 11, &DbRepoV2RecordIo, RepoUp3,
                   nullptr);
QF_OLDER_LAYOUT_OF(Repo, 2, 44, DbRepoV4Columns, 10, &DbRepoV1RecordIo, RepoUp2,
                   nullptr);
QF_OLDER_LAYOUT_OF(Repo, 1, 43, DbRepoV4Columns, 8, &DbRepoV0RecordIo, RepoUp1,
                   nullptr);
// Seven columns, so RepoUp0 clears RPmirror first and then runs the chain through RepoUp3.
QF_OLDER_LAYOUT_OF(Repo, 0, 42, DbRepoV4Columns, 7, nullptr, RepoUp0, nullptr);

QF_OLDER_LAYOUT(Refhist, 0, 42, nullptr, nullptr, nullptr);

// Three leading columns of the current object layout, with ObjectUp0 zeroing OBrefcount.
QF_OLDER_LAYOUT_OF(Object, 0, 42, DbObjectColumns, 3, nullptr, ObjectUp0,
                   nullptr);

QF_OLDER_LAYOUT(Graphindex, 1, 45, &DbGraphindexV0RecordIo, nullptr, nullptr);
// Six columns of version 1, with GraphindexUp0 filling the other three.
QF_OLDER_LAYOUT_OF(Graphindex, 0, 44, DbGraphindexV1Columns, 6, nullptr,
                   GraphindexUp0, nullptr);

QF_OLDER_LAYOUT(Pubkey, 0, 42, nullptr, nullptr, nullptr);
