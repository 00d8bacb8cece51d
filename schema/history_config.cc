// The older layouts of tables 0 to 13 and their converters: every earlier row
// format of a table, newest first, behind the table's current layout
// (schema/layouts_config.cc names the newest). Declared as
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
QF_SCHEMA_COLUMNS DbAttr DbConfighV0Columns[] = {
    Column<DmvTypeKey>("CXsname"),
    Column<DmvTypeKey>("CXname"),
    Column<DmvTypeInt>("CXcount"),
    Column<DmvTypeDateOld>("CXdate"),
    Column<DmvTypeServerID>("CXserver"),
    Column<DmvTypeUser>("CXuser"),
    Column<DmvTypeValue>("CXovalue"),
    Column<DmvTypeValue>("CXnvalue"),
};

// Version 0 of the counters table. COival holds the value as a number, while the current layout
// keeps COvalue as text. CountersUp0 and CountersDown0 convert between the two.
QF_SCHEMA_COLUMNS DbAttr DbCountersV0Columns[] = {
    Column<DmvTypeCounter>("COname"),
    Column<DmvTypeInt>("COival"),
};

// Version 0 of the upgrades table; its layout below is declared with no up or down converter.
QF_SCHEMA_COLUMNS DbAttr DbUpgradesRpV0Columns[] = {
    Column<DmvTypeInt>("UPseq"),
    Column<DmvTypeText>("UPname"),
    Column<DmvTypeUpgradeState>("UPstate"),
    Column<DmvTypeDateOld>("UPstartdate"),
    Column<DmvTypeDateOld>("UPenddate"),
    Column<DmvTypeText>("UPinfo"),
};

// Version 2 of the topology table, with twelve columns. Versions 1 and 0 read only its first 8 and
// 7 entries, which end at SVlsdate and SVuser.
QF_SCHEMA_COLUMNS DbAttr DbTopologyV2Columns[] = {
    Column<DmvTypeText>("SVaddr"),
    Column<DmvTypeText>("SVdaddr"),
    Column<DmvTypeServerID>("SVid"),
    Descending<DmvTypeDateOld>("SVdate"),
    Column<DmvTypeText>("SVtype"),
    Column<DmvTypeText>("SVencryption"),
    Column<DmvTypeUser>("SVuser"),
    Descending<DmvTypeDateOld>("SVlsdate"),
    Column<DmvTypeTopologyRecType>("SVrectype"),
    Column<DmvTypeText>("SVtaddr"),
    Column<DmvTypeText>("SVtdaddr"),
    Column<DmvTypeServerID>("SVtid"),
};

// Version 1 of the server table; version 0 reads only its first six entries, so it lacks SVuser.
QF_SCHEMA_COLUMNS DbAttr DbServerV1Columns[] = {
    Column<DmvTypeServerID>("SVid"),
    Column<DmvTypeServerType>("SVtype"),
    Column<DmvTypeText>("SVname"),
    Column<DmvTypeText>("SVaddress"),
    Column<DmvTypeServerServices>("SVservices"),
    Column<DmvTypeText>("SVdesc"),
    Column<DmvTypeUser>("SVuser"),
};

// Version 1 of the remote table; version 0 reads only its first nine entries and so lacks
// RMrmtuser.
QF_SCHEMA_COLUMNS DbAttr DbRemoteV1Columns[] = {
    Column<DmvTypeRemoteID>("RMid"),
    Column<DmvTypeUser>("RMowner"),
    Column<DmvTypeRemoteOpts>("RMoptions"),
    Column<DmvTypeText>("RMaddress"),
    Column<DmvTypeText>("RMdesc"),
    Column<DmvTypeDateOld>("RMupdate"),
    Column<DmvTypeDateOld>("RMaccess"),
    Column<DmvTypeChangeOld>("RMfetch"),
    Column<DmvTypeChangeOld>("RMpush"),
    Column<DmvTypeUser>("RMrmtuser"),
};

// Version 0 of the stash table, declared below with no converter in either direction.
QF_SCHEMA_COLUMNS DbAttr DbStashV0Columns[] = {
    Column<DmvTypeDomain>("SSclient"),
    Column<DmvTypeDomain>("SSid"),
    Column<DmvTypeStashType>("SStype"),
    Column<DmvTypeInt>("SSseq"),
    Column<DmvTypeChangeOld>("SSchange"),
};
// clang-format on

// --- Converters ---

namespace {

// Columns are found by name after every layout is built (these statics have
// no rank).
const RowColumn kCXcomment(DbConfighRecordIo, "CXcomment");

// COname is read only by CountersDown0Release0, to pick out the upgrade counter.
const RowColumn kCOname(DbCountersRecordIo, "COname");
const RowColumn kCOvalue(DbCountersRecordIo, "COvalue");
// Bound to the version 0 layout rather than the current one, so converters reach it through their
// scratch argument, never through the current row.
const RowColumn kCOival(DbCountersV0RecordIo, "COival");

// The topology columns that versions 0 to 3 lack, reset by TopologyUp0, TopologyUp1 and
// TopologyUp3.
const RowColumn kSVlsdate(DbTopologyRecordIo, "SVlsdate");
const RowColumn kSVrectype(DbTopologyRecordIo, "SVrectype");
const RowColumn kSVtaddr(DbTopologyRecordIo, "SVtaddr");
const RowColumn kSVtdaddr(DbTopologyRecordIo, "SVtdaddr");
const RowColumn kSVtid(DbTopologyRecordIo, "SVtid");
const RowColumn kSVversion(DbTopologyRecordIo, "SVversion");

// Server columns that versions 0 to 2 lack; the ServerUp chain empties or zeroes each of them.
const RowColumn kSVexternalAddress(DbServerRecordIo, "SVexternalAddress");
const RowColumn kSVuser(DbServerRecordIo, "SVuser");
const RowColumn kSVoptions(DbServerRecordIo, "SVoptions");
const RowColumn kSVrplFrom(DbServerRecordIo, "SVrplFrom");
const RowColumn kSVfoverSeen(DbServerRecordIo, "SVfoverSeen");

// RMrmtuser is missing only from version 0, and RMrcharset from versions 0 to 2.
const RowColumn kRMrmtuser(DbRemoteRecordIo, "RMrmtuser");
const RowColumn kRMrcharset(DbRemoteRecordIo, "RMrcharset");

// Zeroed for rows of the rmtview version 0 layout.
const RowColumn kVRretain(DbRmtviewRecordIo, "VRretain");

// Rows of DbConfighV0RecordIo carry no comment column, so the comment is emptied rather than left
// from the row scanned before.
void ConfighUp0(char *row, char *) { kCXcomment.Text(row)->Clear(); }

// Reads the old numeric COival from the scratch row and stores its text form in the current
// COvalue.
void CountersUp0(char *row, char *scratch) {
  kCOvalue.Text(row)->Set(NumText(kCOival.Number(scratch)));
}

// The reverse of CountersUp0. It parses COvalue as a 64-bit integer and narrows it into the 32-bit
// COival of the scratch row, so the text 42 becomes 42.
void CountersDown0(char *row, char *scratch) {
  kCOival.SetNumber(
      scratch, static_cast<int32_t>(ParseInt64(kCOvalue.Text(row)->Text())));
}

// The oldest servers kept the "upgrade" counter below 10.
void CountersDown0Release0(char *row, char *scratch) {
  // Convert first, so the cap below works on the number just parsed.
  CountersDown0(row, scratch);
  // The name test goes through CompareByCaseMode, so its case handling is whatever that mode sets.
  // An upgrade value of 12 is stored as 9; a value of 5 stays 5, and other counters are never
  // capped.
  if (CompareByCaseMode(kCOname.Text(row)->Text(), "upgrade") == 0 &&
      kCOival.Number(scratch) > 9) {
    kCOival.SetNumber(scratch, 9);
  }
}

// Used by both versions 3 and 2.
void TopologyUp3(char *row, char *) { kSVversion.Text(row)->Clear(); }

// Versions 1 and 0 end at SVlsdate or earlier. SVrectype is set to 0, and SVtaddr, SVtdaddr, SVtid
// and SVversion are emptied.
void TopologyUp1(char *row, char *) {
  kSVrectype.SetNumber(row, 0);
  kSVtaddr.Text(row)->Clear();
  kSVtdaddr.Text(row)->Clear();
  kSVtid.Text(row)->Clear();
  kSVversion.Text(row)->Clear();
}

// Version 0 also lacks SVlsdate. It is zeroed first and then the version 1 steps run, so a version
// 0 row has six columns set.
void TopologyUp0(char *row, char *scratch) {
  kSVlsdate.SetNumber(row, 0);
  TopologyUp1(row, scratch);
}

// The columns that version 2 lacks: SVoptions becomes 0, and SVrplFrom and SVfoverSeen are
// emptied.
void ServerUp2(char *row, char *) {
  kSVoptions.SetNumber(row, 0);
  kSVrplFrom.Text(row)->Clear();
  kSVfoverSeen.Text(row)->Clear();
}

// Each older server version clears its own extra column and then calls the next newer version's
// converter. Version 0 therefore resets five columns in all.
void ServerUp1(char *row, char *scratch) {
  kSVexternalAddress.Text(row)->Clear();
  ServerUp2(row, scratch);
}

void ServerUp0(char *row, char *scratch) {
  kSVuser.Text(row)->Clear();
  ServerUp1(row, scratch);
}

// Shared by versions 2 and 1, which both lack RMrcharset.
void RemoteUp1(char *row, char *) { kRMrcharset.SetNumber(row, 0); }

// Version 0 lacks RMrmtuser as well; it is emptied before the version 1 step.
void RemoteUp0(char *row, char *scratch) {
  kRMrmtuser.Text(row)->Clear();
  RemoteUp1(row, scratch);
}

// The only converter of rmtview; its version 0 reads the first five current columns.
void RmtviewUp0(char *row, char *) { kVRretain.SetNumber(row, 0); }

}  // namespace

// --- Older layouts, newest first per table ---

QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbConfighV0RecordIo(
    ColumnCount(DbConfighV0Columns), 0, 49, DbConfighV0Columns,
    &DbConfighRecordIo, nullptr, ConfighUp0, nullptr);

// Counters version 0. Its up converter turns COival into text and its down converter turns the
// text back. It chains to the release 0 variant below, which uses the same two columns.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbCountersV0RecordIo(
    ColumnCount(DbCountersV0Columns), 0, 20, DbCountersV0Columns,
    &DbCountersRecordIo, &DbCountersV0Release0RecordIo, CountersUp0,
    CountersDown0);
// A second version 0 layout over the same two columns, with no up converter. Its down converter
// also caps the upgrade counter at 9.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbCountersV0Release0RecordIo(
    2, 0, 0, DbCountersV0Columns, &DbCountersRecordIo, nullptr, nullptr,
    CountersDown0Release0);

QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbUpgradesRpV0RecordIo(
    ColumnCount(DbUpgradesRpV0Columns), 0, 49, DbUpgradesRpV0Columns,
    &DbUpgradesRpRecordIo, nullptr, nullptr, nullptr);

// Version 3 reads the first twelve entries of the current topology array and only has SVversion
// reset.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbTopologyV3RecordIo(12, 3, 57,
                                                       DbTopologyColumns,
                                                       &DbTopologyRecordIo,
                                                       &DbTopologyV2RecordIo,
                                                       TopologyUp3, nullptr);
// Lacks SVversion as version 3 does, so it empties it the same way.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbTopologyV2RecordIo(
    ColumnCount(DbTopologyV2Columns), 2, 55, DbTopologyV2Columns,
    &DbTopologyRecordIo, &DbTopologyV1RecordIo, TopologyUp3, nullptr);
// Versions 1 and 0 both borrow the version 2 array, taking its first 8 and 7 entries.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbTopologyV1RecordIo(8, 1, 54,
                                                       DbTopologyV2Columns,
                                                       &DbTopologyRecordIo,
                                                       &DbTopologyV0RecordIo,
                                                       TopologyUp1, nullptr);
// Ends the topology chain: no older layout follows.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbTopologyV0RecordIo(7, 0, 53,
                                                       DbTopologyV2Columns,
                                                       &DbTopologyRecordIo,
                                                       nullptr, TopologyUp0,
                                                       nullptr);

// Version 2 takes the first eight entries of the current server array. Its converter is the last
// step of the chain that the older versions extend.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbServerV2RecordIo(8, 2, 39, DbServerColumns,
                                                     &DbServerRecordIo,
                                                     &DbServerV1RecordIo,
                                                     ServerUp2, nullptr);
// Version 1 uses all seven entries of its own array.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbServerV1RecordIo(
    ColumnCount(DbServerV1Columns), 1, 38, DbServerV1Columns, &DbServerRecordIo,
    &DbServerV0RecordIo, ServerUp1, nullptr);
// Version 0 drops SVuser, the last entry of the version 1 array, and ends the chain.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbServerV0RecordIo(6, 0, 0, DbServerV1Columns,
                                                     &DbServerRecordIo, nullptr,
                                                     ServerUp0, nullptr);

// Version 2 takes the first ten entries of the current remote array.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbRemoteV2RecordIo(10, 2, 57, DbRemoteColumns,
                                                     &DbRemoteRecordIo,
                                                     &DbRemoteV1RecordIo,
                                                     RemoteUp1, nullptr);
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbRemoteV1RecordIo(
    ColumnCount(DbRemoteV1Columns), 1, 40, DbRemoteV1Columns, &DbRemoteRecordIo,
    &DbRemoteV0RecordIo, RemoteUp1, nullptr);
// Version 0 is version 1 without its tenth entry, RMrmtuser.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbRemoteV0RecordIo(9, 0, 0, DbRemoteV1Columns,
                                                     &DbRemoteRecordIo, nullptr,
                                                     RemoteUp0, nullptr);

// Version 0 reads the first five current rmtview columns, and no older layout follows.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo DbRmtviewV0RecordIo(5, 0, 0, DbRmtviewColumns,
                                                      &DbRmtviewRecordIo,
                                                      nullptr, RmtviewUp0,
                                                      nullptr);

// Stash version 0 declares its own columns and neither converter.
QF_SCHEMA_OLDER_LAYOUT DbRecordIo
    DbStashV0RecordIo(ColumnCount(DbStashV0Columns), 0, 0, DbStashV0Columns,
                      &DbStashRecordIo, nullptr, nullptr, nullptr);
