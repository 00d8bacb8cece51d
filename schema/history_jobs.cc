// The older layouts of tables 91 to 114 and their converters: every earlier
// row format of a table, newest first, behind the table's current layout
// (schema/layouts_jobs.cc and schema/layouts_protect.cc name the newest).
// Declared as schema/layoutdecl.h describes; a version whose columns lead
// another array of its table uses that array's first entries.
//
// A converter sets every column of the current row that its version lacks:
// the engine leaves such a column as the previous row of a scan had it.

#include <cstdint>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "db/dmvvalues.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"
#include "schema/recordconvert.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbJobV0Columns[] = {
    Column<DmvTypeJob>("JOjob"),
    Column<DmvTypeUser>("JOuser"),
    Column<DmvTypeDateOld>("JOdate"),
    Column<DmvTypeJobStat>("JOstatus"),
    Column<DmvTypeDescShort>("JOdesc"),
};

// Version 1 of the fix table. It differs from version 0 only in its fourth column: FXstatus in
// place of FXstat992.
QF_SCHEMA_COLUMNS DbAttr DbFixV1Columns[] = {
    Column<DmvTypeJob>("FXjob"),
    Descending<DmvTypeChangeOld>("FXchange"),
    Column<DmvTypeDateOld>("FXdate"),
    Column<DmvTypeFixStatus>("FXstatus"),
    Column<DmvTypeDomain>("FXclient"),
    Column<DmvTypeUser>("FXuser"),
};

// Version 0 of the fix table, converted by FixUp0.
QF_SCHEMA_COLUMNS DbAttr DbFixV0Columns[] = {
    Column<DmvTypeJob>("FXjob"),
    Descending<DmvTypeChangeOld>("FXchange"),
    Column<DmvTypeDateOld>("FXdate"),
    Column<DmvTypeInt8>("FXstat992"),
    Column<DmvTypeDomain>("FXclient"),
    Column<DmvTypeUser>("FXuser"),
};

// Version 0 of boddate, declared below with no converter.
QF_SCHEMA_COLUMNS DbAttr DbBoddateV0Columns[] = {
    Column<DmvTypeKey>("BDkey"),
    Column<DmvTypeInt>("BDattr"),
    Column<DmvTypeDateOld>("BDdate"),
};

// Version 1 of bodresolve. Version 0 reads only its first eight entries, ending at BRbasechange,
// and so lacks BRhow and BRstate.
QF_SCHEMA_COLUMNS DbAttr DbBodresolveV1Columns[] = {
    Column<DmvTypeInt8>("BRtype"),
    Column<DmvTypeDomain>("BRclient"),
    Column<DmvTypeKey>("BRtokey"),
    Column<DmvTypeInt>("BRattr"),
    Column<DmvTypeKey>("BRfromkey"),
    Column<DmvTypeChangeOld>("BRfromchange"),
    Column<DmvTypeKey>("BRbasekey"),
    Column<DmvTypeChangeOld>("BRbasechange"),
    Column<DmvTypeIntegHow>("BRhow"),
    Column<DmvTypeResolveState>("BRstate"),
};

// Version 0 of bodresolvex, declared below with no converter.
QF_SCHEMA_COLUMNS DbAttr DbBodresolvexV0Columns[] = {
    Column<DmvTypeInt8>("BXtype"),
    Column<DmvTypeChangeOld>("BXshelf"),
    Column<DmvTypeKey>("BXtokey"),
    Column<DmvTypeInt>("BXattr"),
    Column<DmvTypeKey>("BXfromkey"),
    Column<DmvTypeChangeOld>("BXfromchange"),
    Column<DmvTypeKey>("BXbasekey"),
    Column<DmvTypeChangeOld>("BXbasechange"),
    Column<DmvTypeIntegHow>("BXhow"),
    Column<DmvTypeResolveState>("BXstate"),
    Column<DmvTypeDomain>("BXclient"),
};

// Version 0 of bodtext: three columns, without the BTbulk number that BodtextUp0 zeroes.
QF_SCHEMA_COLUMNS DbAttr DbBodtextV0Columns[] = {
    Column<DmvTypeKey>("BTkey"),
    Column<DmvTypeInt>("BTattr"),
    Column<DmvTypeText>("BTtext"),
};

// Version 0 of bodtextcx, declared below with no converter.
QF_SCHEMA_COLUMNS DbAttr DbBodtextcxV0Columns[] = {
    Column<DmvTypeInt8>("BCtype"),
    Column<DmvTypeKey>("BCkey"),
    Descending<DmvTypeChangeOld>("BCchange"),
    Column<DmvTypeInt>("BCattr"),
    Column<DmvTypeText>("BCtext"),
};

// Version 1 of bodtextsx. Version 0 reads its first six entries, through BSworkchange, and lacks
// BSuser and BSaction.
QF_SCHEMA_COLUMNS DbAttr DbBodtextsxV1Columns[] = {
    Column<DmvTypeInt8>("BStype"),
    Descending<DmvTypeChangeOld>("BSshelf"),
    Column<DmvTypeKey>("BSkey"),
    Column<DmvTypeInt>("BSattr"),
    Column<DmvTypeText>("BStext"),
    Column<DmvTypeChangeOld>("BSworkchange"),
    Column<DmvTypeUser>("BSuser"),
    Column<DmvTypeAction>("BSaction"),
};

// Version 1 of bodtextwx. Version 0 reads its first six entries, through BWworkchange, and lacks
// BWuser and BWaction.
QF_SCHEMA_COLUMNS DbAttr DbBodtextwxV1Columns[] = {
    Column<DmvTypeInt8>("BWtype"),
    Column<DmvTypeDomain>("BWclient"),
    Column<DmvTypeKey>("BWkey"),
    Column<DmvTypeInt>("BWattr"),
    Column<DmvTypeText>("BWtext"),
    Column<DmvTypeChangeOld>("BWworkchange"),
    Column<DmvTypeUser>("BWuser"),
    Column<DmvTypeAction>("BWaction"),
};

// Version 0 of ixdate, declared below with no converter.
QF_SCHEMA_COLUMNS DbAttr DbIxdateV0Columns[] = {
    Column<DmvTypeDateOld>("IDdate"),
    Column<DmvTypeInt>("IDattr"),
    Column<DmvTypeKey>("IDvalue"),
};

// Version 5 of protect already holds PRsubpath and PRupdate, so it is declared with no up
// converter.
QF_SCHEMA_COLUMNS DbAttr DbProtectV5Columns[] = {
    Column<DmvTypeInt>("PRseq"),
    Column<DmvTypeInt>("PRgroup"),
    Column<DmvTypeUser>("PRuser"),
    Column<DmvTypeDomainCIDR>("PRhost"),
    Column<DmvTypePerm>("PRperm"),
    Column<DmvTypeMapFlag>("PRmapflag"),
    Column<DmvTypeMapping>("PRdfile"),
    Column<DmvTypeMapping>("PRsubpath"),
    Column<DmvTypeDateOld>("PRupdate"),
};

// Version 4 of protect ends at PRdfile. Versions 3, 2 and 1 read all seven of these entries.
QF_SCHEMA_COLUMNS DbAttr DbProtectV4Columns[] = {
    Column<DmvTypeInt>("PRseq"),
    Column<DmvTypeInt>("PRgroup"),
    Column<DmvTypeUser>("PRuser"),
    Column<DmvTypeDomainCIDR>("PRhost"),
    Column<DmvTypeInt8>("PRperm8"),
    Column<DmvTypeMapFlag>("PRmapflag"),
    Column<DmvTypeMapping>("PRdfile"),
};

// Version 0 of protect has no PRgroup and holds the permission in PRperm itself.
QF_SCHEMA_COLUMNS DbAttr DbProtectV0Columns[] = {
    Column<DmvTypeInt>("PRseq"),
    Column<DmvTypeUser>("PRuser"),
    Column<DmvTypeDomainCIDR>("PRhost"),
    Column<DmvTypePerm>("PRperm"),
    Column<DmvTypeMapFlag>("PRmapflag"),
    Column<DmvTypeMapping>("PRdfile"),
};

// Version 0 of property, declared below with no converter.
QF_SCHEMA_COLUMNS DbAttr DbPropertyV0Columns[] = {
    Column<DmvTypeKey>("PXname"),
    Descending<DmvTypeInt>("PXsequence"),
    Column<DmvTypeUserType>("PXatype"),
    Column<DmvTypeUser>("PXscope"),
    Column<DmvTypeValue>("PXvalue"),
    Column<DmvTypeDateOld>("PXdate"),
    Column<DmvTypeUser>("PXuser"),
};

// Version 4 of sendq. Versions 3 to 0 read its first 19, 18, 15 and 14 entries, ending at SQbsha,
// SQdate, SQclienttype and SQflags.
QF_SCHEMA_COLUMNS DbAttr DbSendqV4Columns[] = {
    Column<DmvTypeInt>("SQtaskid"),
    Column<DmvTypeInt>("SQseq"),
    Column<DmvTypeText>("SQhandle"),
    Column<DmvTypeFile>("SQdepotfile"),
    Column<DmvTypeFile>("SQclientfile"),
    Column<DmvTypeRev>("SQrev"),
    Column<DmvTypeFileType>("SQdtype"),
    Column<DmvTypeDateOld>("SQmodtime"),
    Column<DmvTypeDigest>("SQdigest"),
    Column<DmvTypeFileSize>("SQsize"),
    Column<DmvTypeFile>("SQlbrfile"),
    Column<DmvTypeLbrRev>("SQlbrrev"),
    Column<DmvTypeFileType>("SQlbrtype"),
    Column<DmvTypeInt>("SQflags"),
    Column<DmvTypeFileType>("SQclienttype"),
    Descending<DmvTypeRev>("SQdepotrev"),
    Column<DmvTypeChangeOld>("SQchange"),
    Column<DmvTypeDateOld>("SQdate"),
    Column<DmvTypeSHA1>("SQbsha"),
    Column<DmvTypeInt>("SQreposlot"),
    Column<DmvTypeDigest>("SQsdigest"),
};

// Version 1 of jnlack; version 0 reads its first nine entries, through JAalive.
QF_SCHEMA_COLUMNS DbAttr DbJnlackV1Columns[] = {
    Column<DmvTypeDomain>("JAid"),
    Column<DmvTypeDateOld>("JAupdate"),
    Column<DmvTypeServerServices>("JAservices"),
    Column<DmvTypeInt>("JApjnum"),
    Column<DmvTypeInt>("JAajnum"),
    Column<DmvTypeJournalOffset>("JApjoff"),
    Column<DmvTypeJournalOffset>("JAajoff"),
    Column<DmvTypeInt>("JAjcflags"),
    Column<DmvTypeInt>("JAalive"),
    Column<DmvTypeServerOpts>("JAsvropts"),
    Column<DmvTypeText>("JAfoverSeen"),
};

// Version 2 of monitor, with ten columns ending at MOlockinfo. Versions 1 and 0 read its first 9
// and 6 entries.
QF_SCHEMA_COLUMNS DbAttr DbMonitorV2Columns[] = {
    Column<DmvTypeInt>("MOid"),
    Column<DmvTypeUser>("MOuser"),
    Column<DmvTypeKey>("MOfunc"),
    Column<DmvTypeKey>("MOargs"),
    Column<DmvTypeDateOld>("MOstart"),
    Column<DmvTypeRunState>("MOrunstate"),
    Column<DmvTypeDomain>("MOclient"),
    Column<DmvTypeText>("MOhost"),
    Column<DmvTypeText>("MOApp"),
    Column<DmvTypeText>("MOlockinfo"),
};
// clang-format on

// --- Converters ---

namespace {

// Columns are found by name after every layout is built (these statics have
// no rank).
const RowColumn kFXstatus(DbFixRecordIo, "FXstatus");

// Set only for bodresolve version 0 rows, which end before these two columns.
const RowColumn kBRhow(DbBodresolveRecordIo, "BRhow");
const RowColumn kBRstate(DbBodresolveRecordIo, "BRstate");

const RowColumn kBTbulk(DbBodtextRecordIo, "BTbulk");

// The user and action columns that version 0 of bodtextsx and bodtextwx lacks.
const RowColumn kBSuser(DbBodtextsxRecordIo, "BSuser");
const RowColumn kBSaction(DbBodtextsxRecordIo, "BSaction");
const RowColumn kBWuser(DbBodtextwxRecordIo, "BWuser");
const RowColumn kBWaction(DbBodtextwxRecordIo, "BWaction");

const RowColumn kPRgroup(DbProtectRecordIo, "PRgroup");
const RowColumn kPRperm(DbProtectRecordIo, "PRperm");
const RowColumn kPRdfile(DbProtectRecordIo, "PRdfile");
const RowColumn kPRsubpath(DbProtectRecordIo, "PRsubpath");
const RowColumn kPRupdate(DbProtectRecordIo, "PRupdate");
// Bound to the version 4 layout, so PRperm8 is read and written through the scratch row. The other
// protect columns are bound to the current layout and the current row.
const RowColumn kPRperm8(DbProtectV4RecordIo, "PRperm8");

const RowColumn kSQclienttype(DbSendqRecordIo, "SQclienttype");
const RowColumn kSQdepotrev(DbSendqRecordIo, "SQdepotrev");
const RowColumn kSQchange(DbSendqRecordIo, "SQchange");
const RowColumn kSQdate(DbSendqRecordIo, "SQdate");
const RowColumn kSQbsha(DbSendqRecordIo, "SQbsha");
const RowColumn kSQreposlot(DbSendqRecordIo, "SQreposlot");
const RowColumn kSQsdigest(DbSendqRecordIo, "SQsdigest");
// Columns that versions 5 and 4 of sendq both lack. SendqUp5 resets them, and every older sendq
// converter ends by calling it.
const RowColumn kSQolbrfile(DbSendqRecordIo, "SQolbrfile");
const RowColumn kSQolbrrev(DbSendqRecordIo, "SQolbrrev");
const RowColumn kSQolbrtype(DbSendqRecordIo, "SQolbrtype");

const RowColumn kJAsvropts(DbJnlackRecordIo, "JAsvropts");
const RowColumn kJAfoverSeen(DbJnlackRecordIo, "JAfoverSeen");

// MOcmt and MOident are missing from versions 3 to 0, MOlockinfo from versions 1 and 0, and the
// three columns before it only from version 0.
const RowColumn kMOclient(DbMonitorRecordIo, "MOclient");
const RowColumn kMOhost(DbMonitorRecordIo, "MOhost");
const RowColumn kMOApp(DbMonitorRecordIo, "MOApp");
const RowColumn kMOlockinfo(DbMonitorRecordIo, "MOlockinfo");
const RowColumn kMOcmt(DbMonitorRecordIo, "MOcmt");
const RowColumn kMOident(DbMonitorRecordIo, "MOident");

// Every fix of the oldest version closed its job.
void FixUp0(char *row, char *) { SetWordByIndex(kFXstatus.Text(row), 0); }

// Version 0 ends before both columns, so each must be given a value here.
void BodresolveUp0(char *row, char *) {
  kBRhow.SetNumber(row, 6);  // ignored
  kBRstate.SetNumber(row, 0);
}

// Zeroes BTbulk for every bodtext version 0 row.
void BodtextUp0(char *row, char *) { kBTbulk.SetNumber(row, 0); }

// Version 0 stops at BSworkchange, so the user is emptied and the action is given a fixed value.
void BodtextsxUp0(char *row, char *) {
  kBSuser.Text(row)->Clear();
  kBSaction.SetNumber(row, 1);  // edit
}

// Same as the bodtextsx step, for the BW columns.
void BodtextwxUp0(char *row, char *) {
  kBWuser.Text(row)->Clear();
  kBWaction.SetNumber(row, 1);  // edit
}

// Protections. Every older version lacks the subpath and the update date;
// versions 1 to 4 keep the permission in the one-byte PRperm8, and versions
// 0 and 1 held it as an old protection level. In versions 0 to 2 a level
// that grants 0x40 grants 0x80 as well.
void ProtectCommon(char *row) {
  // Run by every protect converter from version 4 down, since version 5 already holds both
  // columns.
  kPRsubpath.Text(row)->Clear();
  kPRupdate.SetNumber(row, 0);
}

// Versions 0 to 3 pass PRdfile through DoublePercentBeforeDigits; rows of versions 4 and 5 keep it
// as stored.
void ProtectOldMapping(char *row) {
  DoublePercentBeforeDigits(kPRdfile.Text(row));
}

// With from_level set, perm is first translated by PermFromOldLevel. Then 0x40 pulls in 0x80: a
// perm of 0x41 becomes 0xC1, while 0x80 alone stays 0x80.
void ProtectPerm(char *row, uint32_t perm, bool from_level) {
  if (from_level) PermFromOldLevel(&perm);
  if (perm & 0x40) perm |= 0x80;
  kPRperm.SetNumber(row, perm);
}

// Copies PRperm8 from the scratch row into PRperm unchanged, without the 0x80 rule; version 3
// reuses this step.
void ProtectUp4(char *row, char *scratch) {
  ProtectCommon(row);
  kPRperm.SetNumber(row, kPRperm8.Number(scratch));
}

// Version 4's step plus the mapping rewrite. The two steps touch different columns, so their order
// does not change the result.
void ProtectUp3(char *row, char *scratch) {
  ProtectUp4(row, scratch);
  ProtectOldMapping(row);
}

// Version 2 takes PRperm8 as a permission already and only adds 0x80 where 0x40 is set, so a
// PRperm8 of 0x40 becomes 0xC0.
void ProtectUp2(char *row, char *scratch) {
  ProtectCommon(row);
  ProtectOldMapping(row);
  ProtectPerm(row, static_cast<uint32_t>(kPRperm8.Number(scratch)), false);
}

// Differs from version 2 only by passing true, so PRperm8 is translated from an old level before
// the 0x80 rule.
void ProtectUp1(char *row, char *scratch) {
  ProtectCommon(row);
  ProtectOldMapping(row);
  ProtectPerm(row, static_cast<uint32_t>(kPRperm8.Number(scratch)), true);
}

// The oldest version has no group flag and stores its level in PRperm.
void ProtectUp0(char *row, char *) {
  ProtectCommon(row);
  ProtectOldMapping(row);
  kPRgroup.SetNumber(row, 0);
  // PRperm is read from the row before ProtectPerm overwrites that same column, because version 0
  // keeps its level in the current row's PRperm.
  ProtectPerm(row, static_cast<uint32_t>(kPRperm.Number(row)), true);
}

// Writes PRperm back into the scratch PRperm8 for version 4 rows. It does not undo the 0x80 rule,
// which ProtectUp4 does not apply either.
void ProtectDown4(char *row, char *scratch) {
  kPRperm8.SetNumber(scratch, kPRperm.Number(row));
}

// Send-queue entries, from the newest column back; a version runs what it
// lacks and then the up converter of the next newer version. Version 4
// lacks the three columns of the original archive too.
void SendqUp5(char *row, char *) {
  // SQolbrtype gets DmvTypeFileType::kUnset rather than 0, as SQclienttype does in SendqUp0.
  kSQolbrfile.Text(row)->Clear();
  kSQolbrrev.Text(row)->Clear();
  kSQolbrtype.SetNumber(row, DmvTypeFileType::kUnset);
}

// Version 3 ends at SQbsha, so the two later columns are reset before the version 5 step.
void SendqUp3(char *row, char *scratch) {
  kSQreposlot.SetNumber(row, 0);
  kSQsdigest.Clear(row);
  SendqUp5(row, scratch);
}

// Version 2 ends at SQdate; SQbsha is cleared before the version 3 step.
void SendqUp2(char *row, char *scratch) {
  kSQbsha.Clear(row);
  SendqUp3(row, scratch);
}

// Version 1 ends at SQclienttype, so the depot revision, change and date are zeroed before the
// version 2 step.
void SendqUp1(char *row, char *scratch) {
  kSQdepotrev.SetNumber(row, 0);
  kSQchange.SetNumber(row, 0);
  kSQdate.SetNumber(row, 0);
  SendqUp2(row, scratch);
}

// Together with the chained steps, a version 0 row has ten columns set.
void SendqUp0(char *row, char *scratch) {
  kSQclienttype.SetNumber(row, DmvTypeFileType::kUnset);
  SendqUp1(row, scratch);
}

// Version 0 ends at JAalive: JAsvropts becomes 0 and JAfoverSeen is emptied.
void JnlackUp0(char *row, char *) {
  kJAsvropts.SetNumber(row, 0);
  kJAfoverSeen.Text(row)->Clear();
}

// Monitor entries; version 2 lacks the comment and identity too.
void MonitorUp3(char *row, char *) {
  kMOcmt.Text(row)->Clear();
  kMOident.Text(row)->Clear();
}

// Version 1 ends at MOApp, so MOlockinfo is emptied before the version 3 step.
void MonitorUp1(char *row, char *scratch) {
  kMOlockinfo.Text(row)->Clear();
  MonitorUp3(row, scratch);
}

// Version 0 ends at MOrunstate. Together with the chained steps, six columns are emptied in all.
void MonitorUp0(char *row, char *scratch) {
  kMOclient.Text(row)->Clear();
  kMOhost.Text(row)->Clear();
  kMOApp.Text(row)->Clear();
  MonitorUp1(row, scratch);
}

}  // namespace

// --- Older layouts, newest first per table ---

// Shared by "db.job", "db.jobpend".
QF_OLDER_LAYOUT(Job, 0, 0, nullptr, nullptr, nullptr);

// Shared by "db.fix", "db.fixrev".
QF_OLDER_LAYOUT(Fix, 1, 0, &DbFixV0RecordIo, nullptr, nullptr);
// Fix version 0 ends the chain; its only converter fills FXstatus.
QF_OLDER_LAYOUT(Fix, 0, 0, nullptr, FixUp0, nullptr);

QF_OLDER_LAYOUT(Boddate, 0, 0, nullptr, nullptr, nullptr);

// Bodresolve version 1 needs no converter. Version 0 below borrows the first eight entries of the
// version 1 array.
QF_OLDER_LAYOUT(Bodresolve, 1, 50, &DbBodresolveV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Bodresolve, 0, 41, DbBodresolveV1Columns, 8, nullptr,
                   BodresolveUp0, nullptr);

QF_OLDER_LAYOUT(Bodresolvex, 0, 50, nullptr, nullptr, nullptr);

// Bodtext version 0 has only an up converter.
QF_OLDER_LAYOUT(Bodtext, 0, 0, nullptr, BodtextUp0, nullptr);

QF_OLDER_LAYOUT(Bodtextcx, 0, 41, nullptr, nullptr, nullptr);

// Version 0 borrows the first six entries of the version 1 array.
QF_OLDER_LAYOUT(Bodtextsx, 1, 50, &DbBodtextsxV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Bodtextsx, 0, 41, DbBodtextsxV1Columns, 6, nullptr,
                   BodtextsxUp0, nullptr);

// Version 0 borrows the first six entries of the version 1 array.
QF_OLDER_LAYOUT(Bodtextwx, 1, 50, &DbBodtextwxV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Bodtextwx, 0, 41, DbBodtextwxV1Columns, 6, nullptr,
                   BodtextwxUp0, nullptr);

QF_OLDER_LAYOUT(Ixdate, 0, 0, nullptr, nullptr, nullptr);

// Protect, newest first. Version 5 has no converter, and version 4 is the only one with a down
// converter.
QF_OLDER_LAYOUT(Protect, 5, 42, &DbProtectV4RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT(Protect, 4, 0, &DbProtectV3RecordIo, ProtectUp4, ProtectDown4);
// Versions 3, 2 and 1 all take the seven entries of the version 4 array and differ only in their
// converters.
QF_OLDER_LAYOUT_OF(Protect, 3, 0, DbProtectV4Columns, 7, &DbProtectV2RecordIo,
                   ProtectUp3, nullptr);
QF_OLDER_LAYOUT_OF(Protect, 2, 0, DbProtectV4Columns, 7, &DbProtectV1RecordIo,
                   ProtectUp2, nullptr);
QF_OLDER_LAYOUT_OF(Protect, 1, 0, DbProtectV4Columns, 7, &DbProtectV0RecordIo,
                   ProtectUp1, nullptr);
// Version 0 ends the chain and uses its own six columns.
QF_OLDER_LAYOUT(Protect, 0, 0, nullptr, ProtectUp0, nullptr);

QF_OLDER_LAYOUT(Property, 0, 34, nullptr, nullptr, nullptr);

// Shared by "db.sendq", "db.sendq.pt".
QF_OLDER_LAYOUT_OF(Sendq, 5, 57, DbSendqColumns, 21, &DbSendqV4RecordIo,
                   SendqUp5, nullptr);
// Version 4 uses its own array but runs the same converter as version 5.
QF_OLDER_LAYOUT(Sendq, 4, 44, &DbSendqV3RecordIo, SendqUp5, nullptr);
// Each of versions 3 to 0 takes a prefix of the version 4 array and runs the converter that starts
// its chain.
QF_OLDER_LAYOUT_OF(Sendq, 3, 43, DbSendqV4Columns, 19, &DbSendqV2RecordIo,
                   SendqUp3, nullptr);
QF_OLDER_LAYOUT_OF(Sendq, 2, 40, DbSendqV4Columns, 18, &DbSendqV1RecordIo,
                   SendqUp2, nullptr);
QF_OLDER_LAYOUT_OF(Sendq, 1, 38, DbSendqV4Columns, 15, &DbSendqV0RecordIo,
                   SendqUp1, nullptr);
QF_OLDER_LAYOUT_OF(Sendq, 0, 37, DbSendqV4Columns, 14, nullptr, SendqUp0,
                   nullptr);

// Jnlack version 1 has no converter; version 0 takes its first nine entries.
QF_OLDER_LAYOUT(Jnlack, 1, 46, &DbJnlackV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Jnlack, 0, 38, DbJnlackV1Columns, 9, nullptr, JnlackUp0,
                   nullptr);

// Version 3 takes the first ten current monitor columns.
QF_OLDER_LAYOUT_OF(Monitor, 3, 57, DbMonitorColumns, 10, &DbMonitorV2RecordIo,
                   MonitorUp3, nullptr);
// Version 2 reuses MonitorUp3.
QF_OLDER_LAYOUT(Monitor, 2, 0, &DbMonitorV1RecordIo, MonitorUp3, nullptr);
QF_OLDER_LAYOUT_OF(Monitor, 1, 0, DbMonitorV2Columns, 9, &DbMonitorV0RecordIo,
                   MonitorUp1, nullptr);
// Version 0 takes six entries and ends the monitor chain.
QF_OLDER_LAYOUT_OF(Monitor, 0, 0, DbMonitorV2Columns, 6, nullptr, MonitorUp0,
                   nullptr);
