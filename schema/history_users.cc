// The older layouts of tables 14 to 30 and their converters: every earlier
// row format of a table, newest first, behind the table's current layout
// (schema/layouts_users.cc names the newest). Declared as
// schema/layoutdecl.h describes; a version whose columns lead another
// array of its table uses that array's first entries.
//
// A converter sets every column of the current row that its version lacks:
// the engine leaves such a column as the previous row of a scan had it.

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "db/dmvutil.h"
#include "foundation/error.h"
#include "schema/history.h"
#include "schema/layoutdecl.h"
#include "schema/layouts.h"
#include "schema/recordconvert.h"
#include "schema/rowholders.h"

// --- Column arrays ---

// clang-format off
QF_SCHEMA_COLUMNS DbAttr DbUserRpV7Columns[] = {
    Column<DmvTypeUser>("USuser"),
    Column<DmvTypeText>("USemail"),
    Column<DmvTypeText>("USjobview"),
    Column<DmvTypeDateOld>("USupdate"),
    Column<DmvTypeDateOld>("USaccess"),
    Column<DmvTypeText>("USfullname"),
    Column<DmvTypePassword>("USpassword"),
    Column<DmvTypeStrength>("USstrength"),
    Column<DmvTypePassword>("USticket"),
    Column<DmvTypeDateOld>("USenddate"),
    Column<DmvTypeUserLevel>("UStype"),
    Column<DmvTypeDateOld>("USpassdate"),
    Column<DmvTypeDateOld>("USpassexpire"),
    Column<DmvTypeDateOld>("USattempts"),
    Column<DmvTypeUserAuth>("USauth"),
};

// Version 0 user rows keep USojobview as an 8-bit number rather than the text USjobview of later
// versions, and they have no USpassword. UserUp0 clears both text columns before it runs the
// version 2 steps.
QF_SCHEMA_COLUMNS DbAttr DbUserRpV0Columns[] = {
    Column<DmvTypeUser>("USuser"),
    Column<DmvTypeText>("USemail"),
    Column<DmvTypeInt8>("USojobview"),
    Column<DmvTypeDateOld>("USupdate"),
    Column<DmvTypeDateOld>("USaccess"),
    Column<DmvTypeText>("USfullname"),
};

// This is the only older ticket layout, and it is declared below with neither an up nor a down
// converter.
QF_SCHEMA_COLUMNS DbAttr DbTicketRpV0Columns[] = {
    Column<DmvTypeUser>("UTuser"),
    Column<DmvTypeKey>("UThost"),
    Column<DmvTypePassword>("UTticket"),
    Column<DmvType2FAState>("UTstate"),
    Column<DmvTypeText>("UTtoken"),
    Column<DmvTypeDateOld>("UTupdate"),
};

// Version 8 uses all eight of these columns. Versions 5 to 7 use the first seven, ending at
// GRtimeout, so GroupUp7 has to supply GRpasstimeout for them.
QF_SCHEMA_COLUMNS DbAttr DbGroupV8Columns[] = {
    Column<DmvTypeUser>("GRuser"),
    Column<DmvTypeUser>("GRgroup"),
    Column<DmvTypeUserType>("GRtype"),
    Column<DmvTypeMaxResult>("GRmaxr"),
    Column<DmvTypeMaxResult>("GRmaxs"),
    Column<DmvTypeMaxResult>("GRmaxl"),
    Column<DmvTypeTimeout>("GRtimeout"),
    Column<DmvTypeTimeout>("GRpasstimeout"),
};

// Version 4 uses all six columns. Version 3 uses the first five, without GRtimeout. Version 2 uses
// the first four, so it lacks GRmaxs as well.
QF_SCHEMA_COLUMNS DbAttr DbGroupV4Columns[] = {
    Column<DmvTypeUser>("GRuser"),
    Column<DmvTypeUser>("GRgroup"),
    Column<DmvTypeUserType>("GRtype"),
    Column<DmvTypeMaxResult>("GRmaxr"),
    Column<DmvTypeMaxResult>("GRmaxs"),
    Column<DmvTypeTimeout>("GRtimeout"),
};

// Version 1 has no GRtype column, so GroupUp1 writes a fixed type. Version 0 uses only GRuser and
// GRgroup, which leaves GRmaxr for GroupUp0.
QF_SCHEMA_COLUMNS DbAttr DbGroupV1Columns[] = {
    Column<DmvTypeUser>("GRuser"),
    Column<DmvTypeUser>("GRgroup"),
    Column<DmvTypeMaxResult>("GRmaxr"),
};

// Version 1 uses the first eleven columns and lacks only STparentview. Version 0 uses the first
// five, ending at STpreview.
QF_SCHEMA_COLUMNS DbAttr DbStreamV2Columns[] = {
    Column<DmvTypeDomain>("STstream"),
    Column<DmvTypeDomain>("STparent"),
    Column<DmvTypeText>("STtitle"),
    Column<DmvTypeStreamType>("STtype"),
    Column<DmvTypeDateOld>("STpreview"),
    Column<DmvTypeChangeOld>("STchange"),
    Column<DmvTypeChangeOld>("STcopychg"),
    Column<DmvTypeChangeOld>("STmergechg"),
    Column<DmvTypeChangeOld>("SThighchg"),
    Column<DmvTypeInt>("SThash"),
    Column<DmvTypeInt>("STstatus"),
    Column<DmvTypeInt>("STparentview"),
};

// This is the newest of the three older layouts, with both end changes placed ahead of both start
// changes.
QF_SCHEMA_COLUMNS DbAttr DbIntegedssV2Columns[] = {
    Column<DmvTypeKey>("SItokey"),
    Column<DmvTypeInt>("SIattr"),
    Column<DmvTypeKey>("SIfromkey"),
    Column<DmvTypeChangeOld>("SIendfromchange"),
    Column<DmvTypeChangeOld>("SIendtochange"),
    Column<DmvTypeChangeOld>("SIstartfromchange"),
    Column<DmvTypeChangeOld>("SIstarttochange"),
    Column<DmvTypeKey>("SIbasekey"),
    Column<DmvTypeChangeOld>("SIbasechange"),
    Column<DmvTypeIntegHow>("SIhow"),
    Column<DmvTypeChangeOld>("SIchange"),
};

// These are the same eleven columns as version 2 in another order: end-from, start-from, end-to,
// start-to.
QF_SCHEMA_COLUMNS DbAttr DbIntegedssV1Columns[] = {
    Column<DmvTypeKey>("SItokey"),
    Column<DmvTypeInt>("SIattr"),
    Column<DmvTypeKey>("SIfromkey"),
    Column<DmvTypeChangeOld>("SIendfromchange"),
    Column<DmvTypeChangeOld>("SIstartfromchange"),
    Column<DmvTypeChangeOld>("SIendtochange"),
    Column<DmvTypeChangeOld>("SIstarttochange"),
    Column<DmvTypeKey>("SIbasekey"),
    Column<DmvTypeChangeOld>("SIbasechange"),
    Column<DmvTypeIntegHow>("SIhow"),
    Column<DmvTypeChangeOld>("SIchange"),
};

// Besides SIchange, version 0 has a single end change, SIendfromchange, and no start changes.
// IntegedssUp0 builds the four change columns from those two.
QF_SCHEMA_COLUMNS DbAttr DbIntegedssV0Columns[] = {
    Column<DmvTypeKey>("SItokey"),
    Column<DmvTypeInt>("SIattr"),
    Column<DmvTypeKey>("SIfromkey"),
    Column<DmvTypeChangeOld>("SIendfromchange"),
    Column<DmvTypeKey>("SIbasekey"),
    Column<DmvTypeChangeOld>("SIbasechange"),
    Column<DmvTypeIntegHow>("SIhow"),
    Column<DmvTypeChangeOld>("SIchange"),
};

// Version 4 uses the first eleven of these columns, through DOdesc, so DomainUp3 must fill
// DOstream, DOserverid and DOcontents.
QF_SCHEMA_COLUMNS DbAttr DbDomainV7Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeText>("DOmount2"),
    Column<DmvTypeText>("DOmount3"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDateOld>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeText>("DOdesc"),
    Column<DmvTypeDomain>("DOstream"),
    Column<DmvTypeServerID>("DOserverid"),
    Column<DmvTypeContents>("DOcontents"),
};

// The last column here is named DOpartition, not DOcontents, and DomainUp6 zeroes DOcontents for
// version 6 rows.
QF_SCHEMA_COLUMNS DbAttr DbDomainV6Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeText>("DOmount2"),
    Column<DmvTypeText>("DOmount3"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDateOld>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeText>("DOdesc"),
    Column<DmvTypeDomain>("DOstream"),
    Column<DmvTypeServerID>("DOserverid"),
    Column<DmvTypeContents>("DOpartition"),
};

// In this version DOstream is plain text, and DOserverid and DOcontents do not exist yet.
QF_SCHEMA_COLUMNS DbAttr DbDomainV5Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeText>("DOmount2"),
    Column<DmvTypeText>("DOmount3"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDateOld>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeText>("DOdesc"),
    Column<DmvTypeText>("DOstream"),
};

// Version 3 keeps DOmapstate between DOoptions and DOdesc, and it has no DOstream.
QF_SCHEMA_COLUMNS DbAttr DbDomainV3Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeText>("DOmount2"),
    Column<DmvTypeText>("DOmount3"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDateOld>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeInt>("DOmapstate"),
    Column<DmvTypeText>("DOdesc"),
};

// Version 2 has a single mount column, DOmount, and it still keeps DOmapstate.
QF_SCHEMA_COLUMNS DbAttr DbDomainV2Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDateOld>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeInt>("DOmapstate"),
    Column<DmvTypeText>("DOdesc"),
};

// Version 1 has neither DOmapstate nor the second and third mounts.
QF_SCHEMA_COLUMNS DbAttr DbDomainV1Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDateOld>("DOaccess"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeText>("DOdesc"),
};

// Version 0 has no DOaccess, and it keeps DOdesc as a key column.
QF_SCHEMA_COLUMNS DbAttr DbDomainV0Columns[] = {
    Column<DmvTypeDomain>("DOname"),
    Column<DmvTypeDomainType>("DOtype"),
    Column<DmvTypeText>("DOextra"),
    Column<DmvTypeText>("DOmount"),
    Column<DmvTypeUser>("DOowner"),
    Column<DmvTypeDateOld>("DOupdate"),
    Column<DmvTypeDomainOpts>("DOoptions"),
    Column<DmvTypeKey>("DOdesc"),
};

// Version 0 uses the first eight of these columns, so it lacks TVcmap, which TemplateUp0 clears.
QF_SCHEMA_COLUMNS DbAttr DbTemplateV2Columns[] = {
    Column<DmvTypeDomain>("TVname"),
    Descending<DmvTypeChangeOld>("TVchange"),
    Column<DmvTypeInt>("TVseq"),
    Column<DmvTypeDomain>("TVparent"),
    Column<DmvTypeStreamType>("TVtype"),
    Column<DmvTypeStreamPathType>("TVpath"),
    Column<DmvTypeMapping>("TVvfile"),
    Column<DmvTypeMapping>("TVdfile"),
    Descending<DmvTypeValue>("TVcmap"),
};

// Version 1 stores the map as a change number, TVccmap, where version 2 stores the text TVcmap.
// TemplateUp1 and TemplateDown1 translate between the two.
QF_SCHEMA_COLUMNS DbAttr DbTemplateV1Columns[] = {
    Column<DmvTypeDomain>("TVname"),
    Descending<DmvTypeChangeOld>("TVchange"),
    Column<DmvTypeInt>("TVseq"),
    Column<DmvTypeDomain>("TVparent"),
    Column<DmvTypeStreamType>("TVtype"),
    Column<DmvTypeStreamPathType>("TVpath"),
    Column<DmvTypeMapping>("TVvfile"),
    Column<DmvTypeMapping>("TVdfile"),
    Descending<DmvTypeChangeOld>("TVccmap"),
};

// Version 1 uses the first eleven columns and lacks TSuser and TSaction. Version 0 uses the first
// ten, so it lacks TSochange too.
QF_SCHEMA_COLUMNS DbAttr DbTemplatesxV2Columns[] = {
    Descending<DmvTypeChangeOld>("TSshelf"),
    Column<DmvTypeDomain>("TSname"),
    Column<DmvTypeInt>("TSseq"),
    Descending<DmvTypeChangeOld>("TSwchange"),
    Column<DmvTypeDomain>("TSparent"),
    Column<DmvTypeStreamType>("TStype"),
    Column<DmvTypeStreamPathType>("TSpath"),
    Column<DmvTypeMapping>("TSvfile"),
    Column<DmvTypeMapping>("TSdfile"),
    Descending<DmvTypeValue>("TScmap"),
    Descending<DmvTypeChangeOld>("TSochange"),
    Column<DmvTypeUser>("TSuser"),
    Column<DmvTypeAction>("TSaction"),
};

// The split matches the Templatesx array: version 1 lacks TWuser and TWaction, and version 0 lacks
// TWochange as well.
QF_SCHEMA_COLUMNS DbAttr DbTemplatewxV2Columns[] = {
    Column<DmvTypeDomain>("TWclient"),
    Column<DmvTypeDomain>("TWname"),
    Column<DmvTypeInt>("TWseq"),
    Descending<DmvTypeChangeOld>("TWwchange"),
    Column<DmvTypeDomain>("TWparent"),
    Column<DmvTypeStreamType>("TWtype"),
    Column<DmvTypeStreamPathType>("TWpath"),
    Column<DmvTypeMapping>("TWvfile"),
    Column<DmvTypeMapping>("TWdfile"),
    Descending<DmvTypeValue>("TWcmap"),
    Descending<DmvTypeChangeOld>("TWochange"),
    Column<DmvTypeUser>("TWuser"),
    Column<DmvTypeAction>("TWaction"),
};

// clang-format on

// --- Converters ---

namespace {

// Columns are found by name after every layout is built (these statics have
// no rank).
const RowColumn kUSjobview(DbUserRpRecordIo, "USjobview");
const RowColumn kUSpassword(DbUserRpRecordIo, "USpassword");
const RowColumn kUSstrength(DbUserRpRecordIo, "USstrength");
const RowColumn kUSticket(DbUserRpRecordIo, "USticket");
const RowColumn kUSenddate(DbUserRpRecordIo, "USenddate");
const RowColumn kUStype(DbUserRpRecordIo, "UStype");
const RowColumn kUSpassdate(DbUserRpRecordIo, "USpassdate");
const RowColumn kUSpassexpire(DbUserRpRecordIo, "USpassexpire");
const RowColumn kUSattempts(DbUserRpRecordIo, "USattempts");
const RowColumn kUSauth(DbUserRpRecordIo, "USauth");

const RowColumn kGRtype(DbGroupRecordIo, "GRtype");
const RowColumn kGRmaxr(DbGroupRecordIo, "GRmaxr");
const RowColumn kGRmaxs(DbGroupRecordIo, "GRmaxs");
const RowColumn kGRmaxl(DbGroupRecordIo, "GRmaxl");
const RowColumn kGRmaxf(DbGroupRecordIo, "GRmaxf");
const RowColumn kGRtimeout(DbGroupRecordIo, "GRtimeout");
const RowColumn kGRpasstimeout(DbGroupRecordIo, "GRpasstimeout");
const RowColumn kGRmaxmem(DbGroupRecordIo, "GRmaxmem");
const RowColumn kGRidletimeout(DbGroupRecordIo, "GRidletimeout");

const RowColumn kGXludnattr(DbGroupxRecordIo, "GXludnattr");
const RowColumn kGXdesc(DbGroupxRecordIo, "GXdesc");

const RowColumn kDPextra(DbDepotRecordIo, "DPextra");
const RowColumn kDPobjaddr(DbDepotRecordIo, "DPobjaddr");

const RowColumn kSTparentview(DbStreamRecordIo, "STparentview");

const RowColumn kVIvfile(DbStreamviewRecordIo, "VIvfile");
const RowColumn kVIdfile(DbStreamviewRecordIo, "VIdfile");
const RowColumn kVIcomment(DbStreamviewRecordIo, "VIcomment");

const RowColumn kSXcompPfs(DbStreamviewxRecordIo, "SXcompPfs");
const RowColumn kSXeffCompType(DbStreamviewxRecordIo, "SXeffCompType");

const RowColumn kSIendfromchange(DbIntegedssRecordIo, "SIendfromchange");
const RowColumn kSIendtochange(DbIntegedssRecordIo, "SIendtochange");
const RowColumn kSIstartfromchange(DbIntegedssRecordIo, "SIstartfromchange");
const RowColumn kSIstarttochange(DbIntegedssRecordIo, "SIstarttochange");
const RowColumn kSIhow(DbIntegedssRecordIo, "SIhow");
const RowColumn kSIchange(DbIntegedssRecordIo, "SIchange");

const RowColumn kDOtype(DbDomainRecordIo, "DOtype");
const RowColumn kDOmount2(DbDomainRecordIo, "DOmount2");
const RowColumn kDOmount3(DbDomainRecordIo, "DOmount3");
const RowColumn kDOaccess(DbDomainRecordIo, "DOaccess");
const RowColumn kDOoptions(DbDomainRecordIo, "DOoptions");
const RowColumn kDOstream(DbDomainRecordIo, "DOstream");
const RowColumn kDOserverid(DbDomainRecordIo, "DOserverid");
const RowColumn kDOcontents(DbDomainRecordIo, "DOcontents");

const RowColumn kTVcmap(DbTemplateRecordIo, "TVcmap");
// Unlike the other columns, this one belongs to the version 1 template layout. It is applied only
// to the scratch buffer in TemplateUp1 and TemplateDown1, so that buffer must be laid out as a
// version 1 row.
const RowColumn kTVccmap(DbTemplateV1RecordIo, "TVccmap");

const RowColumn kTSochange(DbTemplatesxRecordIo, "TSochange");
const RowColumn kTSuser(DbTemplatesxRecordIo, "TSuser");
const RowColumn kTSaction(DbTemplatesxRecordIo, "TSaction");
const RowColumn kTWochange(DbTemplatewxRecordIo, "TWochange");
const RowColumn kTWuser(DbTemplatewxRecordIo, "TWuser");
const RowColumn kTWaction(DbTemplatewxRecordIo, "TWaction");

// Each older user version lacks a tail of the current columns; the up
// converter of a version runs the one of the next newer version as well.
void UserUp6(char *row, char *) { kUSauth.SetNumber(row, 0); }

// Version 5 has thirteen of the current columns and lacks USattempts and USauth. Zeroing the first
// and then calling UserUp6 covers both, so each step in this chain adds only the columns of one
// version.
void UserUp5(char *row, char *scratch) {
  kUSattempts.SetNumber(row, 0);
  UserUp6(row, scratch);
}

void UserUp4(char *row, char *scratch) {
  kUSpassexpire.SetNumber(row, 0);
  UserUp5(row, scratch);
}

// Version 3 ends at USenddate, so it lacks UStype and USpassdate as well as the three later
// columns.
void UserUp3(char *row, char *scratch) {
  kUStype.SetNumber(row, 0);
  kUSpassdate.SetNumber(row, 0);
  UserUp4(row, scratch);
}

// Version 2 ends at USpassword. The strength, ticket and end date columns are set here first, then
// the version 3 steps run.
void UserUp2(char *row, char *scratch) {
  kUSstrength.SetNumber(row, 0);
  kUSticket.Text(row)->Clear();
  kUSenddate.SetNumber(row, 0);
  UserUp3(row, scratch);
}

// Version 0 stores no text USjobview and no password, so both are cleared before the version 2
// steps add the rest.
void UserUp0(char *row, char *scratch) {
  kUSjobview.Text(row)->Clear();
  kUSpassword.Text(row)->Clear();
  UserUp2(row, scratch);
}

// Group limits each version lacks, from the newest column back.
void GroupUp10(char *row, char *) { kGRidletimeout.SetNumber(row, 0); }

// Each group step zeroes what its own version lacks and then defers to the next newer step. For
// example, a version 8 row gets GRmaxf, GRmaxmem and GRidletimeout all set to 0.
void GroupUp9(char *row, char *scratch) {
  kGRmaxmem.SetNumber(row, 0);
  GroupUp10(row, scratch);
}

void GroupUp8(char *row, char *scratch) {
  kGRmaxf.SetNumber(row, 0);
  GroupUp9(row, scratch);
}

void GroupUp7(char *row, char *scratch) {
  kGRpasstimeout.SetNumber(row, 0);
  GroupUp8(row, scratch);
}

// Versions up to 6 store the old group type.
void GroupUp6(char *row, char *scratch) {
  // GroupUp7 and the later steps leave GRtype alone, so the old type is mapped exactly once.
  kGRtype.SetNumber(
      row, GroupTypeFromOld(static_cast<int32_t>(kGRtype.Number(row))));
  GroupUp7(row, scratch);
}

// Version 5 stores GRmaxl, but what it held then is not the later limit.
void GroupUp5(char *row, char *scratch) {
  // Version 4 has no GRmaxl column at all and shares this step; for both versions the limit starts
  // at 0.
  kGRmaxl.SetNumber(row, 0);
  GroupUp6(row, scratch);
}

void GroupUp3(char *row, char *scratch) {
  // A version 3 row lacks the timeout, and it gets 43200 rather than 0. Rows of versions 0 to 2
  // end with the same value.
  kGRtimeout.SetNumber(row, 43200);
  GroupUp5(row, scratch);
}

void GroupUp2(char *row, char *scratch) {
  kGRmaxs.SetNumber(row, 0);
  GroupUp3(row, scratch);
}

void GroupUp1(char *row, char *scratch) {
  // Version 1 has no type column, so type 2 is written directly and GroupUp6 is skipped, because
  // calling it would pass that value through GroupTypeFromOld. GRmaxs, GRmaxl and GRtimeout are
  // set here for the same reason: GroupUp2 to GroupUp5 all end in GroupUp6.
  kGRtype.SetNumber(row, 2);
  kGRmaxs.SetNumber(row, 0);
  kGRmaxl.SetNumber(row, 0);
  kGRtimeout.SetNumber(row, 43200);
  GroupUp7(row, scratch);
}

void GroupUp0(char *row, char *scratch) {
  // Version 0 holds only the user and group names, so GRmaxr is zeroed before the version 1
  // defaults are applied.
  kGRmaxr.SetNumber(row, 0);
  GroupUp1(row, scratch);
}

// This is the reverse of the mapping in GroupUp6. It is declared as the down converter of versions
// 0 to 6.
void GroupDown(char *row, char *) {
  kGRtype.SetNumber(row,
                    GroupTypeToOld(static_cast<int32_t>(kGRtype.Number(row))));
}

// Version 1 takes the first five current groupx columns, and its converter clears GXdesc. Version
// 0 takes four, and GXludnattr is cleared as well.
void GroupxUp1(char *row, char *) { kGXdesc.Text(row)->Clear(); }

void GroupxUp0(char *row, char *scratch) {
  kGXludnattr.Text(row)->Clear();
  GroupxUp1(row, scratch);
}

void DepotUp1(char *row, char *) { kDPobjaddr.Text(row)->Clear(); }

// The oldest depots marked a plain subdirectory depot with this word.
void DepotUp0(char *row, char *scratch) {
  // The match is on exact length and bytes: "subdir" becomes empty, while "subdirs" or "subdir/x"
  // stays as written. DPobjaddr is then cleared for both old versions.
  StrBuf *extra = kDPextra.Text(row);
  if (extra->Length() == 6 && StrPtr(extra->Text(), 6).SameBytes("subdir")) {
    extra->Clear();
  }
  DepotUp1(row, scratch);
}

// Rows from before STparentview existed start with the value 1, not 0.
void StreamUp1(char *row, char *) { kSTparentview.SetNumber(row, 1); }

void StreamUp0(char *row, char *scratch) {
  // Version 0 stops at STpreview. The row buffer is used as a StreamRow so that its ResetTypeFlags
  // can act on the row before STparentview is set.
  reinterpret_cast<StreamRow *>(row)->ResetTypeFlags();
  StreamUp1(row, scratch);
}

void StreamviewUp1(char *row, char *) { kVIcomment.Text(row)->Clear(); }

// Positional wildcards of the old mapping syntax.
void StreamviewUp0(char *row, char *scratch) {
  // Both mapping columns get the same rewrite, so the two sides stay in one syntax. VIcomment is
  // cleared afterwards, for both old versions.
  DoublePercentBeforeDigits(kVIvfile.Text(row));
  DoublePercentBeforeDigits(kVIdfile.Text(row));
  StreamviewUp1(row, scratch);
}

void StreamviewxUp1(char *row, char *) {
  // The derived type follows SXcompPfs: any nonempty value gives 17 and an empty one gives 0. So a
  // version 1 row with no value ends as 0.
  kSXeffCompType.SetNumber(row, kSXcompPfs.Text(row)->Length() ? 17 : 0);
}

// Version 0 has neither column. Clearing SXcompPfs and setting 0 gives the same result
// StreamviewxUp1 would give on an empty value.
void StreamviewxUp0(char *row, char *) {
  kSXcompPfs.Text(row)->Clear();
  kSXeffCompType.SetNumber(row, 0);
}

void IntegedssUp0(char *row, char *) {
  // Both values are read first because SIendfromchange is overwritten below. The larger of the two
  // becomes the end-to change and the smaller the end-from change: change 12 with end-from 30
  // gives end-to 30 and end-from 12, and the start changes become 0.
  const int64_t change = kSIchange.Number(row);
  const int64_t endfrom = kSIendfromchange.Number(row);
  kSIstartfromchange.SetNumber(row, 0);
  kSIstarttochange.SetNumber(row, 0);
  kSIendtochange.SetNumber(row, change > endfrom ? change : endfrom);
  kSIendfromchange.SetNumber(row, change < endfrom ? change : endfrom);
}

// The "into" and "by" integration hows.
bool IntoOrBy(int64_t how) {
  switch (how) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 9:
    case 10:
    case 11:
    case 15:
    case 17:
    case 19:
    case 21:
    case 23:
    case 25:
    case 27:
    case 29:
      return true;
    default:
      return false;
  }
}

void IntegedssDown0(char *row, char *) {
  // This reverses IntegedssUp0 and chooses by how. With end-from 12 and end-to 30, an into or by
  // how stores end-from 30 and SIchange 12, while any other how stores end-from 12 and SIchange
  // 30. The start changes are not written, since version 0 has none.
  const int64_t a = kSIendfromchange.Number(row);
  const int64_t b = kSIendtochange.Number(row);
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  const bool into = IntoOrBy(kSIhow.Number(row));
  kSIendfromchange.SetNumber(row, into ? hi : lo);
  kSIchange.SetNumber(row, into ? lo : hi);
}

// Domains of these versions kept their options only for clients.
void ClearDepotOptions(char *row) {
  // Only rows whose DOtype is 'd' lose their options; every other type keeps DOoptions as read.
  if (kDOtype.Number(row) == 'd') kDOoptions.SetNumber(row, 0);
}

void DomainUp6(char *row, char *) { kDOcontents.SetNumber(row, 0); }

void DomainUp5(char *row, char *scratch) {
  kDOserverid.Text(row)->Clear();
  DomainUp6(row, scratch);
}

// This step is shared by versions 3 and 4. The depot options are cleared last, after the newer
// steps, and only for these versions and the older ones that reach here through DomainUp1.
void DomainUp3(char *row, char *scratch) {
  kDOstream.Text(row)->Clear();
  DomainUp5(row, scratch);
  ClearDepotOptions(row);
}

// Versions 1 and 2 have a single mount, so the second and third mounts are cleared before the
// version 3 steps run.
void DomainUp1(char *row, char *scratch) {
  kDOmount2.Text(row)->Clear();
  kDOmount3.Text(row)->Clear();
  DomainUp3(row, scratch);
}

// Version 0 has no DOaccess, so it starts at 0.
void DomainUp0(char *row, char *scratch) {
  kDOaccess.SetNumber(row, 0);
  DomainUp1(row, scratch);
}

// The oldest template rows have no map column, so the map stays empty, and no newer template step
// is run.
void TemplateUp0(char *row, char *) { kTVcmap.Text(row)->Clear(); }

void TemplateUp1(char *row, char *scratch) {
  // The change comes from the scratch row, not from row, because kTVccmap exists only in the
  // version 1 layout. An unset change gives an empty map; any other change is written as the text
  // DmvTypeChange::Format gives.
  const int64_t change = kTVccmap.Number(scratch);
  StrBuf *cmap = kTVcmap.Text(row);
  if (change == DmvTypeChange::kUnset) {
    cmap->Clear();
  } else {
    cmap->Set(DmvTypeChange::Format(&change));
  }
}

void TemplateDown1(char *row, char *scratch) {
  // This converts text to a number written into scratch. Empty text gives kUnset, the exact bytes
  // "now" give kNow, and anything else is scanned as a change. A scan that fails also gives kUnset
  // rather than an error.
  const StrBuf *cmap = kTVcmap.Text(row);
  int64_t change = DmvTypeChange::kUnset;
  if (!cmap->Length()) {
    change = DmvTypeChange::kUnset;
  } else if (StrPtr(cmap->Text(), cmap->Length()).SameBytes("now")) {
    change = DmvTypeChange::kNow;
  } else {
    Error e;
    DmvTypeChange::Scan(&change, *cmap, &e);
    if (e.Failed()) change = DmvTypeChange::kUnset;
  }
  kTVccmap.SetNumber(scratch, change);
}

// Rows of the versions without TSuser and TSaction get an empty user and action 1.
void TemplatesxUp1(char *row, char *) {
  kTSuser.Text(row)->Clear();
  kTSaction.SetNumber(row, 1);
}

void TemplatesxUp0(char *row, char *scratch) {
  // Version 0 also lacks TSochange, which starts at 0.
  kTSochange.SetNumber(row, 0);
  TemplatesxUp1(row, scratch);
}

// These are the same defaults as for Templatesx: an empty user and action 1.
void TemplatewxUp1(char *row, char *) {
  kTWuser.Text(row)->Clear();
  kTWaction.SetNumber(row, 1);
}

void TemplatewxUp0(char *row, char *scratch) {
  kTWochange.SetNumber(row, 0);
  TemplatewxUp1(row, scratch);
}

}  // namespace

// --- Older layouts, newest first per table ---

// Shared by "db.user.rp", "db.user". There is no version 1.
QF_OLDER_LAYOUT(UserRp, 7, 38, &DbUserRpV6RecordIo, nullptr, nullptr);
// In these entries the count is how many leading columns of the named array the version has. The
// record io pointer names the next older version's layout and is null for the oldest. Version 6
// has 14 of the 15 columns, lacking only USauth, which UserUp6 supplies.
QF_OLDER_LAYOUT_OF(UserRp, 6, 34, DbUserRpV7Columns, 14, &DbUserRpV5RecordIo,
                   UserUp6, nullptr);
QF_OLDER_LAYOUT_OF(UserRp, 5, 33, DbUserRpV7Columns, 13, &DbUserRpV4RecordIo,
                   UserUp5, nullptr);
QF_OLDER_LAYOUT_OF(UserRp, 4, 32, DbUserRpV7Columns, 12, &DbUserRpV3RecordIo,
                   UserUp4, nullptr);
QF_OLDER_LAYOUT_OF(UserRp, 3, 17, DbUserRpV7Columns, 10, &DbUserRpV2RecordIo,
                   UserUp3, nullptr);
// Because there is no version 1, version 2 points straight at version 0. Its seven columns end at
// USpassword.
QF_OLDER_LAYOUT_OF(UserRp, 2, 0, DbUserRpV7Columns, 7, &DbUserRpV0RecordIo,
                   UserUp2, nullptr);
QF_OLDER_LAYOUT(UserRp, 0, 0, nullptr, UserUp0, nullptr);

// Shared by "db.ticket.rp", "db.ticket".
QF_OLDER_LAYOUT(TicketRp, 0, 44, nullptr, nullptr, nullptr);

// Versions 7 to 10 store the current group type: a row written in one of
// them keeps its type.
QF_OLDER_LAYOUT_OF(Group, 10, 55, DbGroupColumns, 10, &DbGroupV9RecordIo,
                   GroupUp10, nullptr);
// Versions 9 and 10 take leading columns of the current group array, so their converters only zero
// the trailing limits.
QF_OLDER_LAYOUT_OF(Group, 9, 41, DbGroupColumns, 9, &DbGroupV8RecordIo,
                   GroupUp9, nullptr);
QF_OLDER_LAYOUT(Group, 8, 30, &DbGroupV7RecordIo, GroupUp8, nullptr);
QF_OLDER_LAYOUT_OF(Group, 7, 28, DbGroupV8Columns, 7, &DbGroupV6RecordIo,
                   GroupUp7, nullptr);
// Versions 0 to 6 carry GroupDown as their down converter.
QF_OLDER_LAYOUT_OF(Group, 6, 27, DbGroupV8Columns, 7, &DbGroupV5RecordIo,
                   GroupUp6, GroupDown);
QF_OLDER_LAYOUT_OF(Group, 5, 22, DbGroupV8Columns, 7, &DbGroupV4RecordIo,
                   GroupUp5, GroupDown);
// Version 4 uses all six columns of its own array and shares the version 5 step.
QF_OLDER_LAYOUT(Group, 4, 21, &DbGroupV3RecordIo, GroupUp5, GroupDown);
QF_OLDER_LAYOUT_OF(Group, 3, 0, DbGroupV4Columns, 5, &DbGroupV2RecordIo,
                   GroupUp3, GroupDown);
QF_OLDER_LAYOUT_OF(Group, 2, 0, DbGroupV4Columns, 4, &DbGroupV1RecordIo,
                   GroupUp2, GroupDown);
// Version 1 uses all three columns of DbGroupV1Columns, and version 0 below uses two.
QF_OLDER_LAYOUT(Group, 1, 0, &DbGroupV0RecordIo, GroupUp1, GroupDown);
QF_OLDER_LAYOUT_OF(Group, 0, 0, DbGroupV1Columns, 2, nullptr, GroupUp0,
                   GroupDown);

QF_OLDER_LAYOUT_OF(Groupx, 1, 42, DbGroupxColumns, 5, &DbGroupxV0RecordIo,
                   GroupxUp1, nullptr);
QF_OLDER_LAYOUT_OF(Groupx, 0, 39, DbGroupxColumns, 4, nullptr, GroupxUp0,
                   nullptr);

// Both depot versions take the same four leading columns and differ only in what the up converter
// does.
QF_OLDER_LAYOUT_OF(Depot, 1, 0, DbDepotColumns, 4, &DbDepotV0RecordIo, DepotUp1,
                   nullptr);
QF_OLDER_LAYOUT_OF(Depot, 0, 0, DbDepotColumns, 4, nullptr, DepotUp0, nullptr);

QF_OLDER_LAYOUT(Stream, 2, 51, &DbStreamV1RecordIo, nullptr, nullptr);
// Version 1 stops just before STparentview, and version 0 stops after STpreview.
QF_OLDER_LAYOUT_OF(Stream, 1, 31, DbStreamV2Columns, 11, &DbStreamV0RecordIo,
                   StreamUp1, nullptr);
QF_OLDER_LAYOUT_OF(Stream, 0, 0, DbStreamV2Columns, 5, nullptr, StreamUp0,
                   nullptr);

// Shared by "db.streamview", "db.view.rp", "db.view", "db.repoview",
// "db.haveview".
QF_OLDER_LAYOUT_OF(Streamview, 1, 0, DbStreamviewColumns, 5,
                   &DbStreamviewV0RecordIo, StreamviewUp1, nullptr);
QF_OLDER_LAYOUT_OF(Streamview, 0, 0, DbStreamviewColumns, 5, nullptr,
                   StreamviewUp0, nullptr);

QF_OLDER_LAYOUT_OF(Streamviewx, 1, 54, DbStreamviewxColumns, 8,
                   &DbStreamviewxV0RecordIo, StreamviewxUp1, nullptr);
QF_OLDER_LAYOUT_OF(Streamviewx, 0, 53, DbStreamviewxColumns, 7, nullptr,
                   StreamviewxUp0, nullptr);

// Versions 1 and 2 hold the same eleven columns in different orders and declare no converters;
// only version 0 converts.
QF_OLDER_LAYOUT(Integedss, 2, 55, &DbIntegedssV1RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT(Integedss, 1, 51, &DbIntegedssV0RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT(Integedss, 0, 50, nullptr, IntegedssUp0, IntegedssDown0);

QF_OLDER_LAYOUT(Domain, 7, 43, &DbDomainV6RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT(Domain, 6, 32, &DbDomainV5RecordIo, DomainUp6, nullptr);
QF_OLDER_LAYOUT(Domain, 5, 27, &DbDomainV4RecordIo, DomainUp5, nullptr);
// Version 4 takes the first eleven columns of DbDomainV7Columns rather than an array of its own,
// and it shares DomainUp3 with version 3.
QF_OLDER_LAYOUT_OF(Domain, 4, 26, DbDomainV7Columns, 11, &DbDomainV3RecordIo,
                   DomainUp3, nullptr);
QF_OLDER_LAYOUT(Domain, 3, 19, &DbDomainV2RecordIo, DomainUp3, nullptr);
QF_OLDER_LAYOUT(Domain, 2, 0, &DbDomainV1RecordIo, DomainUp1, nullptr);
QF_OLDER_LAYOUT(Domain, 1, 0, &DbDomainV0RecordIo, DomainUp1, nullptr);
QF_OLDER_LAYOUT(Domain, 0, 0, nullptr, DomainUp0, nullptr);

QF_OLDER_LAYOUT(Template, 2, 40, &DbTemplateV1RecordIo, nullptr, nullptr);
// This is the only template version with a down converter. Both of its converters use the scratch
// row for the version 1 TVccmap value.
QF_OLDER_LAYOUT(Template, 1, 37, &DbTemplateV0RecordIo, TemplateUp1,
                TemplateDown1);
// Version 0 has eight of the nine version 2 columns, without TVcmap.
QF_OLDER_LAYOUT_OF(Template, 0, 29, DbTemplateV2Columns, 8, nullptr,
                   TemplateUp0, nullptr);

QF_OLDER_LAYOUT(Templatesx, 2, 50, &DbTemplatesxV1RecordIo, nullptr, nullptr);
// Version 1 has eleven of the thirteen columns, without TSuser and TSaction; version 0 below has
// ten.
QF_OLDER_LAYOUT_OF(Templatesx, 1, 47, DbTemplatesxV2Columns, 11,
                   &DbTemplatesxV0RecordIo, TemplatesxUp1, nullptr);
QF_OLDER_LAYOUT_OF(Templatesx, 0, 41, DbTemplatesxV2Columns, 10, nullptr,
                   TemplatesxUp0, nullptr);

QF_OLDER_LAYOUT(Templatewx, 2, 50, &DbTemplatewxV1RecordIo, nullptr, nullptr);
QF_OLDER_LAYOUT_OF(Templatewx, 1, 47, DbTemplatewxV2Columns, 11,
                   &DbTemplatewxV0RecordIo, TemplatewxUp1, nullptr);
QF_OLDER_LAYOUT_OF(Templatewx, 0, 41, DbTemplatewxV2Columns, 10, nullptr,
                   TemplatewxUp0, nullptr);
