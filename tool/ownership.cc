// The ownership declaration: see tool/ownership.h.
#include "tool/ownership.h"

#include <cstring>

#include "db/dbrecord.h"
#include "schema/tablelist.h"
#include "tool/rowvalues.h"

namespace {

using K = OwnerKind;

// The reason strings are named once so that rows sharing a reason carry the same text. This one is
// for the kNotOwner client and user columns of kTableWorkingx, kTableBodresolvex and
// kTableBodtextsx.
constexpr char kShelved[] =
    "a shelved record belongs to its shelf changelist (its change column "
    "or shelf path), not to the client named in it";
// Reason for both archive-path columns, ARafile in kTableArchive and AMafile in kTableArchmap.
// kTableArchive declares ARdfile as kRevision, with ARrev beside it, so a row there is tied to the
// revision it describes rather than to its archive.
constexpr char kArchiveRecord[] =
    "the librarian file an archive record describes, shared by lazy "
    "copies; not a depot revision";
// Reason for the WOwrev column of kTableWorking, kTableWorkingx and kTableWorkingg. Each of those
// tables declares WOdfile as kRevision with WOhrev beside it, so the working revision itself is
// declared kNotOwner.
constexpr char kWorkingRev[] =
    "a revision of the opened file's own; the row names its depot revision "
    "in the have revision";
// Attached to the kReliesOn row of STparent. That row also names STstream from the same table and
// carries the label "stream", so this text describes a dependency rather than a column that owns
// nothing.
constexpr char kParent[] =
    "the parent stream; a child stream is its own, kept while a parent of "
    "that name stays";
// The most used reason: it covers columns of a row's own data, declared kNotOwner, across the
// stream, stream-view, domain, template, lock, graph-lock and attribute-text tables.
constexpr char kOwnValue[] = "a value of the row's own; it names nothing";
// Reason for view-path columns such as VIvfile, VIdfile, TVvfile and TSdfile. They are declared
// kNotOwner rather than kDepotPath or kRevision, even though their text has the form of a depot
// path.
constexpr char kViewPath[] = "a view line's path, not a revision";
// Attached to the kReliesOn rows for TVparent, TSparent and TWparent. Their label fields name the
// template, the shelved template and the working template in turn.
constexpr char kTemplateParent[] =
    "the stream's parent as the template line recorded it";
// Attached to the kOwnRenumbering change columns of the template tables: TVchange, TSshelf,
// TSwchange, TSochange, TWwchange and TWochange.
constexpr char kTemplates[] =
    "the template rules map it themselves (numbers and the change text)";
// Reason for whole tables, each declared with a null column and kNotOwner. No table given this
// reason has any other row in kDeclaration.
constexpr char kUnmerged[] = "the table is not merged";
// Reason for user columns that record who made or changed a row: CXuser; CHuser and CHimporter in
// both change tables; JOuser in both job tables; FXuser in both fix tables; and PXuser.
constexpr char kAuthor[] =
    "the user who made or last changed the row; the row is not the user's";
// Reason for the user column of rows that belong to a client: LOuser in both lock tables, EXuser,
// GLuser, GKuser, WOuser in kTableWorking and kTableWorkingg, TSuser, TWuser and BWuser.
constexpr char kOpenedBy[] =
    "the user a client's opened file, lock or template line is for; the row "
    "is the client's";
// Reason for every group column: GRuser, GRgroup and GXgroup. None is declared an owner, so a
// group row is settled by its key as the text says.
constexpr char kGroup[] =
    "a group is its member rows, merged by their key; a key both sides hold "
    "with other values keeps the right row, the left one rejected";
// Reason for the user columns of graph tables: RPowner, RHuser and GPuser. The other graph rows
// are declared through their kRepo columns.
constexpr char kGraphUser[] =
    "a user named in graph data, which is kept or dropped whole";
// Reason for CFsname and CXsname. The history table's CXserver is declared kNamesKept with
// OwnerRealm::kServer instead.
constexpr char kSettingServer[] =
    "the server a setting was made for; -c takes one side's settings";
// Reason for BRtokey and BXtokey. In kTableBodresolve the resolve's owner column is BRclient,
// which is declared kEntityName.
constexpr char kResolvedSpec[] =
    "the entity whose fields an attribute resolve is of; the resolve is its "
    "client's or shelf's";

// Each row names a table, a column (null for the whole table) and its OwnerKind, then a reason.
// The reason is null for kinds that own the row and text for those that do not. Some kinds add
// positional fields: other columns of the same table (revisions such as "INsfrev" and "INefrev",
// or the client or change column beside a path), an OwnerRealm, a label naming the record, and,
// for some kReliesOn rows, the owning column. Column names repeat across tables (VIname in three
// view tables, RSffile in three resolve tables), so a row is identified only by its table and
// column together.
constexpr OwnerColumn kDeclaration[] = {
    {kTableConfig, "CFsname", K::kNotOwner, kSettingServer},
    {kTableConfigh, "CXsname", K::kNotOwner, kSettingServer},
    {kTableConfigh, "CXserver", K::kNamesKept,
     "the server a setting was changed on, not one of its rows", nullptr,
     nullptr, nullptr, "CXsname", OwnerRealm::kServer,
     "setting history of server"},
    {kTableConfigh, "CXuser", K::kNotOwner, kAuthor},
    // A key's own row: the key rule (and the code-review merger) decides it.
    {kTableNameval, "COname", K::kEntityRow, nullptr},
    {kTableUpgradesRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableUpgrades, nullptr, K::kNotOwner, kUnmerged},
    {kTableLogger, nullptr, K::kNotOwner, kUnmerged},
    {kTableLdap, "LDname", K::kEntityRow, nullptr},
    {kTableTopology, nullptr, K::kNotOwner, kUnmerged},
    {kTableServer, "SVid", K::kEntityRow, nullptr},
    {kTableServer, "SVrplFrom", K::kNamesKept,
     "the server a replica pulls from, not one of its rows", nullptr, nullptr,
     nullptr, "SVid", OwnerRealm::kServer, "server spec"},
    {kTableServer, "SVuser", K::kNotOwner,
     "the user a server's services log in as; the server record is its own "
     "row"},
    {kTableSvrview, "SFid", K::kServer, nullptr},
    {kTableRemote, "RMid", K::kEntityRow, nullptr},
    {kTableRemote, "RMowner", K::kNotOwner,
     "the owner of a remote; the remote record is its own row"},
    {kTableRemote, "RMfetch", K::kNotOwner,
     "the other server's changelist a fetch reached, kept as it is"},
    {kTableRemote, "RMpush", K::kNotOwner,
     "the other server's changelist a push reached, kept as it is"},
    {kTableRemote, "RMrmtuser", K::kNotOwner,
     "a user of the other server, not of this one"},
    {kTableRmtview, "VRid", K::kRemote, nullptr},
    {kTableStash, "SSclient", K::kEntityName, nullptr},
    {kTableStash, "SSid", K::kNotOwner, "the stash's name within its client"},
    {kTableUserRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableUser, "USuser", K::kEntityRow, nullptr},
    {kTableTicketRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableTicket, "UTuser", K::kUser, nullptr},
    {kTableGroup, "GRuser", K::kNotOwner, kGroup},
    {kTableGroup, "GRgroup", K::kNotOwner, kGroup},
    {kTableGroupx, "GXgroup", K::kNotOwner, kGroup},
    {kTableGroupx, "GXlconf", K::kNamesKept,
     "the LDAP spec a group's members are read from; the group is its own",
     nullptr, nullptr, nullptr, "GXgroup", OwnerRealm::kLdap, "group"},
    {kTableDepot, "DPname", K::kEntityRow, nullptr},
    {kTableStream, "STstream", K::kEntityName, nullptr},
    {kTableStream, "STparent", K::kReliesOn, kParent, nullptr, nullptr, nullptr,
     "STstream", OwnerRealm::kNone, "stream"},
    {kTableStream, "STtitle", K::kNotOwner, kOwnValue},
    {kTableStream, "STtype", K::kNotOwner, kOwnValue},
    {kTableStream, "STpreview", K::kNotOwner, kOwnValue},
    {kTableStream, "SThash", K::kNotOwner, kOwnValue},
    {kTableStream, "STstatus", K::kNotOwner, kOwnValue},
    {kTableStream, "STparentview", K::kNotOwner, kOwnValue},
    {kTableStreamrelation, "SOindep", K::kEntityName, nullptr},
    {kTableStreamrelation, "SOdep", K::kReliesOn,
     "the dependent stream; the relation is the independent stream's",
     nullptr, nullptr, nullptr, nullptr, OwnerRealm::kNone,
     "relation of stream", "SOindep"},
    {kTableStreamrelation, "SOtype", K::kNotOwner, kOwnValue},
    {kTableStreamrelation, "SOpv", K::kNotOwner, kOwnValue},
    {kTableStreamview, "VIname", K::kEntityName, nullptr},
    {kTableStreamview, "VIseq", K::kNotOwner, kOwnValue},
    {kTableStreamview, "VImapflag", K::kNotOwner, kOwnValue},
    {kTableStreamview, "VIvfile", K::kNotOwner, kViewPath},
    {kTableStreamview, "VIdfile", K::kNotOwner, kViewPath},
    {kTableStreamview, "VIcomment", K::kNotOwner, kOwnValue},
    {kTableStreamviewx, "SXdfile", K::kNotOwner,
     "a stream view line's depot path, not a revision"},
    {kTableStreamviewx, "SXvfile", K::kNotOwner,
     "a stream view line's path, not a revision"},
    {kTableStreamviewx, "SXstream", K::kEntityName, nullptr},
    {kTableStreamviewx, "SXsource", K::kReliesOn,
     "the stream a line was inherited from", nullptr, nullptr, nullptr,
     nullptr, OwnerRealm::kNone, "view of stream", "SXstream"},
    {kTableStreamviewx, "SXchange", K::kOwnRenumbering,
     "the change a line was made at, written as text, which the sorted "
     "merge maps itself as the template rules map theirs"},
    {kTableStreamviewx, "SXmapflag", K::kNotOwner, kOwnValue},
    {kTableStreamviewx, "SXpath", K::kNotOwner, kOwnValue},
    {kTableStreamviewx, "SXcompPfs", K::kNotOwner, kOwnValue},
    {kTableStreamviewx, "SXeffCompType", K::kNotOwner, kOwnValue},
    {kTableStreamq, "SQstream", K::kEntityName, nullptr},
    // A Key column: the stream the integration went to.
    {kTableIntegedss, "SItokey", K::kEntityName, nullptr},
    {kTableIntegedss, "SIfromkey", K::kReliesOn,
     "the stream the integration came from; the record is its target's",
     nullptr, nullptr, nullptr, nullptr, OwnerRealm::kNone,
     "integration record of stream", "SItokey"},
    {kTableIntegedss, "SIbasekey", K::kReliesOn,
     "the integration's base stream; the record is its target's", nullptr,
     nullptr, nullptr, nullptr, OwnerRealm::kNone,
     "integration record of stream", "SItokey"},
    {kTableIntegedss, "SIattr", K::kNotOwner, kOwnValue},
    {kTableIntegedss, "SIhow", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOname", K::kEntityRow, nullptr},
    {kTableDomain, "DOowner", K::kNotOwner,
     "the owner of a client, label or stream; the entity row is its own"},
    {kTableDomain, "DOstream", K::kReliesOn,
     "the stream a client is of; the client is its own, kept while a "
     "stream of that name stays",
     nullptr, nullptr, nullptr, "DOname"},
    {kTableDomain, "DOserverid", K::kNamesKept,
     "the server a client is bound to; the client is its own", nullptr, nullptr,
     nullptr, "DOname", OwnerRealm::kServer},
    {kTableDomain, "DOtype", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOextra", K::kOwnRenumbering,
     "a label's change (\"@N\"), which the domain rule maps itself"},
    {kTableDomain, "DOmount", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOmount2", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOmount3", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOupdate", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOaccess", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOoptions", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOdesc", K::kNotOwner, kOwnValue},
    {kTableDomain, "DOcontents", K::kNotOwner, kOwnValue},
    {kTableTemplate, "TVname", K::kEntityName, nullptr},
    {kTableTemplate, "TVchange", K::kOwnRenumbering, kTemplates},
    {kTableTemplate, "TVparent", K::kReliesOn, kTemplateParent, nullptr,
     nullptr, nullptr, nullptr, OwnerRealm::kNone, "template of stream",
     "TVname"},
    {kTableTemplate, "TVseq", K::kNotOwner, kOwnValue},
    {kTableTemplate, "TVtype", K::kNotOwner, kOwnValue},
    {kTableTemplate, "TVpath", K::kNotOwner, kOwnValue},
    {kTableTemplate, "TVvfile", K::kNotOwner, kViewPath},
    {kTableTemplate, "TVdfile", K::kNotOwner, kViewPath},
    {kTableTemplate, "TVcmap", K::kNotOwner, kOwnValue},
    {kTableTemplatesx, "TSshelf", K::kOwnRenumbering, kTemplates},
    {kTableTemplatesx, "TSname", K::kEntityName, nullptr},
    {kTableTemplatesx, "TSwchange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatesx, "TSparent", K::kReliesOn, kTemplateParent, nullptr,
     nullptr, nullptr, nullptr, OwnerRealm::kNone,
     "shelved template of stream", "TSname"},
    {kTableTemplatesx, "TSochange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatesx, "TSuser", K::kNotOwner, kOpenedBy},
    {kTableTemplatesx, "TSseq", K::kNotOwner, kOwnValue},
    {kTableTemplatesx, "TStype", K::kNotOwner, kOwnValue},
    {kTableTemplatesx, "TSpath", K::kNotOwner, kOwnValue},
    {kTableTemplatesx, "TSvfile", K::kNotOwner, kViewPath},
    {kTableTemplatesx, "TSdfile", K::kNotOwner, kViewPath},
    {kTableTemplatesx, "TScmap", K::kNotOwner, kOwnValue},
    {kTableTemplatesx, "TSaction", K::kNotOwner, kOwnValue},
    {kTableTemplatewx, "TWclient", K::kEntityName, nullptr},
    {kTableTemplatewx, "TWname", K::kReliesOn,
     "the stream of a client's working template; the template is the "
     "client's",
     nullptr, nullptr, nullptr, nullptr, OwnerRealm::kNone,
     "working template of client", "TWclient"},
    {kTableTemplatewx, "TWwchange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatewx, "TWparent", K::kReliesOn, kTemplateParent, nullptr,
     nullptr, nullptr, nullptr, OwnerRealm::kNone,
     "working template of client", "TWclient"},
    {kTableTemplatewx, "TWochange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatewx, "TWuser", K::kNotOwner, kOpenedBy},
    {kTableTemplatewx, "TWseq", K::kNotOwner, kOwnValue},
    {kTableTemplatewx, "TWtype", K::kNotOwner, kOwnValue},
    {kTableTemplatewx, "TWpath", K::kNotOwner, kOwnValue},
    {kTableTemplatewx, "TWvfile", K::kNotOwner, kViewPath},
    {kTableTemplatewx, "TWdfile", K::kNotOwner, kViewPath},
    {kTableTemplatewx, "TWcmap", K::kNotOwner, kOwnValue},
    {kTableTemplatewx, "TWaction", K::kNotOwner, kOwnValue},
    {kTableViewRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableView, "VIname", K::kEntityName, nullptr},
    {kTableRepoview, nullptr, K::kNotOwner, kUnmerged},
    {kTableHaveview, "VIname", K::kEntityName, nullptr},
    {kTableReview, "RVuser", K::kUser, nullptr},
    {kTableInteg, "INtfile", K::kRevision, nullptr, "INtrev"},
    {kTableInteg, "INffile", K::kRevision, nullptr, "INsfrev", "INefrev"},
    {kTableInteged, "INtfile", K::kRevision, nullptr, "INstrev", "INetrev"},
    {kTableInteged, "INffile", K::kRevision, nullptr, "INsfrev", "INefrev"},
    {kTableIntegtx, "INtfile", K::kRevision, nullptr, "INstrev", "INetrev"},
    {kTableIntegtx, "INffile", K::kRevision, nullptr, "INsfrev", "INefrev"},
    {kTableResolve, "RStfile", K::kOpenedFile, nullptr},
    {kTableResolve, "RSffile", K::kRevision, nullptr, "RSsfrev", "RSefrev"},
    {kTableResolve, "RSstrev", K::kNotOwner,
     "revisions of the opened file the resolve is of"},
    {kTableResolve, "RSetrev", K::kNotOwner,
     "revisions of the opened file the resolve is of"},
    {kTableResolve, "RSbfile", K::kRevision, nullptr, "RSbrev"},
    {kTableResolvex, "RStfile", K::kShelfPath, nullptr},
    {kTableResolvex, "RSffile", K::kRevision, nullptr, "RSsfrev", "RSefrev"},
    {kTableResolvex, "RSstrev", K::kNotOwner,
     "revisions of the shelved file the resolve is of"},
    {kTableResolvex, "RSetrev", K::kNotOwner,
     "revisions of the shelved file the resolve is of"},
    {kTableResolvex, "RSbfile", K::kRevision, nullptr, "RSbrev"},
    {kTableResolveg, "RStfile", K::kOpenedFile, nullptr},
    {kTableResolveg, "RSffile", K::kRevision, nullptr},
    {kTableHaveRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableHavePt, nullptr, K::kNotOwner, kUnmerged},
    {kTableHave, "HAcfile", K::kClientPath, nullptr},
    {kTableHave, "HAdfile", K::kRevision, nullptr, "HArev"},
    {kTableLabel, "LAname", K::kEntityName, nullptr},
    {kTableLabel, "LAfile", K::kRevision, nullptr, "LArev"},
    {kTableLocks, "LOdfile", K::kOpenedDepotFile, nullptr, nullptr, nullptr,
     "LOclient"},
    {kTableLocks, "LOclient", K::kEntityName, nullptr},
    {kTableLocks, "LOuser", K::kNotOwner, kOpenedBy},
    {kTableLocks, "LOaction", K::kNotOwner, kOwnValue},
    {kTableLocks, "LOislocked", K::kNotOwner, kOwnValue},
    {kTableLocksg, "LOdfile", K::kOpenedDepotFile, nullptr, nullptr, nullptr,
     "LOclient"},
    {kTableLocksg, "LOclient", K::kEntityName, nullptr},
    {kTableLocksg, "LOuser", K::kNotOwner, kOpenedBy},
    {kTableLocksg, "LOaction", K::kNotOwner, kOwnValue},
    {kTableLocksg, "LOislocked", K::kNotOwner, kOwnValue},
    {kTableExcl, "EXdfile", K::kOpenedDepotFile, nullptr, nullptr, nullptr,
     "EXclient"},
    {kTableExcl, "EXclient", K::kEntityName, nullptr},
    {kTableExcl, "EXuser", K::kNotOwner, kOpenedBy},
    {kTableExclg, "GLrepo", K::kRepo, nullptr},
    {kTableExclg, "GLdfile", K::kRevision, nullptr},
    {kTableExclg, "GLuser", K::kNotOwner, kOpenedBy},
    {kTableExclg, "GLref", K::kNotOwner, kOwnValue},
    {kTableExclg, "GLlockid", K::kNotOwner, kOwnValue},
    {kTableExclg, "GLcreated", K::kNotOwner, kOwnValue},
    {kTableExclgx, "GKrepo", K::kRepo, nullptr},
    {kTableExclgx, "GKdfile", K::kRevision, nullptr},
    {kTableExclgx, "GKuser", K::kNotOwner, kOpenedBy},
    {kTableExclgx, "GKlockid", K::kNotOwner, kOwnValue},
    {kTableExclgx, "GKref", K::kNotOwner, kOwnValue},
    {kTableExclgx, "GKcreated", K::kNotOwner, kOwnValue},
    {kTableArchive, "ARafile", K::kNotOwner, kArchiveRecord},
    // A row tells which revision an archive revision holds the content
    // of, one row per revision (a lazy copy has its own): it describes
    // that revision and leaves with it, the archive's other rows staying.
    {kTableArchive, "ARdfile", K::kRevision, nullptr, "ARrev"},
    {kTableArchmap, "AMafile", K::kNotOwner, kArchiveRecord},
    {kTableArchmap, "AMdfile", K::kNotOwner,
     "a depot path an archive maps to, kept with the archive"},
    {kTableScandir, nullptr, K::kNotOwner, kUnmerged},
    {kTableScanctl, nullptr, K::kNotOwner, kUnmerged},
    {kTableStoragesh, nullptr, K::kNotOwner, kUnmerged},
    {kTableStorage, nullptr, K::kNotOwner, kUnmerged},
    {kTableStorageg, nullptr, K::kNotOwner, kUnmerged},
    {kTableStoragesx, nullptr, K::kNotOwner, kUnmerged},
    {kTableRev, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRev, "REafile", K::kArchiveFile, nullptr},
    {kTableRevtx, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevtx, "REafile", K::kArchiveFile, nullptr},
    {kTableRevcx, "RXdfile", K::kDepotPath, nullptr, "RXrev"},
    {kTableRevdx, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevdx, "REafile", K::kArchiveFile, nullptr},
    {kTableRevhx, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevhx, "REafile", K::kArchiveFile, nullptr},
    {kTableRevpx, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevpx, "REafile", K::kArchiveFile, nullptr},
    {kTableRevsx, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevsx, "REafile", K::kArchiveFile, nullptr},
    {kTableRevsh, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevsh, "REafile", K::kArchiveFile, nullptr},
    {kTableRevbx, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevbx, "REafile", K::kArchiveFile, nullptr},
    {kTableRevux, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevux, "REafile", K::kArchiveFile, nullptr},
    {kTableRevstg, nullptr, K::kNotOwner, kUnmerged},
    // The sizes of a revision's content by type: it leaves with the
    // revision, whatever takes that out.
    {kTableRevfs, "RSdfile", K::kRevision, nullptr, "RSrev"},
    {kTableWorking, "WOcfile", K::kClientPath, nullptr},
    {kTableWorking, "WOdfile", K::kRevision, nullptr, "WOhrev"},
    {kTableWorking, "WOwrev", K::kNotOwner, kWorkingRev},
    {kTableWorking, "WOmfile", K::kMovedFile, nullptr, nullptr, nullptr,
     "WOclient"},
    {kTableWorking, "WOclient", K::kEntityName, nullptr},
    {kTableWorking, "WOuser", K::kNotOwner, kOpenedBy},
    {kTableWorkingx, "WOcfile", K::kShelvedFile, nullptr},
    {kTableWorkingx, "WOdfile", K::kRevision, nullptr, "WOhrev"},
    {kTableWorkingx, "WOwrev", K::kNotOwner, kWorkingRev},
    // The halves of a shelved move are in one shelf, its change.
    {kTableWorkingx, "WOmfile", K::kMovedFile, nullptr, nullptr, nullptr,
     "WOchange"},
    {kTableWorkingx, "WOclient", K::kNotOwner, kShelved},
    {kTableWorkingx, "WOuser", K::kNotOwner, kShelved},
    {kTableWorkingx, "WOchange", K::kOwnRenumbering,
     "the shelved-files rule maps it itself"},
    {kTableWorkingx, "WOtraitlot", K::kOwnRenumbering,
     "the shelved-files rule maps it itself"},
    {kTableWorkingg, "WOcfile", K::kClientPath, nullptr},
    {kTableWorkingg, "WOdfile", K::kRevision, nullptr, "WOhrev"},
    {kTableWorkingg, "WOwrev", K::kNotOwner, kWorkingRev},
    {kTableWorkingg, "WOmfile", K::kMovedFile, nullptr, nullptr, nullptr,
     "WOclient"},
    {kTableWorkingg, "WOclient", K::kEntityName, nullptr},
    {kTableWorkingg, "WOuser", K::kNotOwner, kOpenedBy},
    {kTableWorkingg, "WOrepo", K::kRepo, nullptr},
    {kTableHaveg, "GFrepo", K::kRepo, nullptr},
    {kTableHaveg, "GFcfile", K::kClientPath, nullptr},
    {kTableHaveg, "GFdfile", K::kRevision, nullptr},
    {kTableHaveg, "GFclient", K::kEntityName, nullptr},
    {kTableRevtr, "REdfile", K::kDepotPath, nullptr, "RErev"},
    {kTableRevtr, "REafile", K::kArchiveFile, nullptr},
    {kTableTrigger, "TRtfile", K::kNotOwner,
     "the file a trigger's script is read from"},
    {kTableChange, "CHclient", K::kPendingChanges, nullptr},
    {kTableChange, "CHuser", K::kNotOwner, kAuthor},
    {kTableChange, "CHimporter", K::kNotOwner, kAuthor},
    {kTableChange, "CHstream", K::kPendingChanges, nullptr},
    {kTableChangex, "CHclient", K::kPendingChanges, nullptr},
    {kTableChangex, "CHuser", K::kNotOwner, kAuthor},
    {kTableChangex, "CHimporter", K::kNotOwner, kAuthor},
    {kTableChangex, "CHstream", K::kPendingChanges, nullptr},
    {kTableRepo, "RPrepo", K::kRepo, nullptr},
    {kTableRepo, "RPowner", K::kNotOwner, kGraphUser},
    // A fork leaves with the repo it was forked from.
    {kTableRepo, "RPforked", K::kRepo, nullptr},
    {kTableRefhist, "RHrepo", K::kRepo, nullptr},
    {kTableRefhist, "RHuser", K::kNotOwner, kGraphUser},
    {kTableRef, "RFrepo", K::kRepo, nullptr},
    // A file of a graph repo: its depot's, as every depot path is.
    {kTableGraphindex, "GIname", K::kRevision, nullptr},
    {kTableGraphperm, "GPname", K::kNotOwner,
     "the name of a permission line; graph data is kept or dropped whole"},
    {kTableGraphperm, "GPuser", K::kNotOwner, kGraphUser},
    // A permission line is its repo's, and leaves with it.
    {kTableGraphperm, "GPrepo", K::kRepo, nullptr},
    // A submodule row is its repo's, and goes with the repo it holds too.
    {kTableSubmodule, "SMrepo", K::kRepo, nullptr},
    {kTableSubmodule, "SMsubrepo", K::kRepo, nullptr},
    {kTablePubkey, "PKuser", K::kUser, nullptr},
    {kTableJob, "JOuser", K::kNotOwner, kAuthor},
    {kTableJobpend, "JOuser", K::kNotOwner, kAuthor},
    {kTableFix, "FXclient", K::kNotOwner,
     "the client a fix was made from; the fix is its changelist's and job's"},
    {kTableFix, "FXuser", K::kNotOwner, kAuthor},
    {kTableFixrev, "FXclient", K::kNotOwner,
     "the client a fix was made from; the fix is its changelist's and job's"},
    {kTableFixrev, "FXuser", K::kNotOwner, kAuthor},
    {kTableBoddate, nullptr, K::kNotOwner, kUnmerged},
    {kTableBodresolve, "BRclient", K::kEntityName, nullptr},
    {kTableBodresolve, "BRtokey", K::kNotOwner, kResolvedSpec},
    {kTableBodresolve, "BRfromchange", K::kOwnRenumbering,
     "the attribute-resolve rule maps it itself"},
    {kTableBodresolve, "BRbasechange", K::kOwnRenumbering,
     "the attribute-resolve rule maps it itself"},
    {kTableBodresolvex, "BXtokey", K::kNotOwner, kResolvedSpec},
    {kTableBodresolvex, "BXclient", K::kNotOwner, kShelved},
    {kTableBodtext, "BTattr", K::kNotOwner, kOwnValue},
    {kTableBodtext, "BTbulk", K::kNotOwner, kOwnValue},
    {kTableBodtextcx, "BCkey", K::kEntityName, nullptr},
    {kTableBodtextcx, "BCtype", K::kNotOwner, kOwnValue},
    {kTableBodtextcx, "BCattr", K::kNotOwner, kOwnValue},
    {kTableBodtextcx, "BCtext", K::kNotOwner, kOwnValue},
    {kTableBodtexthx, "BHkey", K::kEntityName, nullptr},
    {kTableBodtexthx, "BHtype", K::kNotOwner, kOwnValue},
    {kTableBodtexthx, "BHattr", K::kNotOwner, kOwnValue},
    {kTableBodtexthx, "BHbulk", K::kNotOwner, kOwnValue},
    {kTableBodtexthx, "BHtext", K::kNotOwner, kOwnValue},
    {kTableBodtextsx, "BSkey", K::kEntityName, nullptr},
    {kTableBodtextsx, "BSuser", K::kNotOwner, kShelved},
    {kTableBodtextsx, "BStype", K::kNotOwner, kOwnValue},
    {kTableBodtextsx, "BSattr", K::kNotOwner, kOwnValue},
    {kTableBodtextsx, "BStext", K::kNotOwner, kOwnValue},
    {kTableBodtextsx, "BSaction", K::kNotOwner, kOwnValue},
    {kTableBodtextwx, "BWclient", K::kEntityName, nullptr},
    {kTableBodtextwx, "BWkey", K::kEntityName, nullptr},
    {kTableBodtextwx, "BWuser", K::kNotOwner, kOpenedBy},
    {kTableBodtextwx, "BWtype", K::kNotOwner, kOwnValue},
    {kTableBodtextwx, "BWattr", K::kNotOwner, kOwnValue},
    {kTableBodtextwx, "BWtext", K::kNotOwner, kOwnValue},
    {kTableBodtextwx, "BWaction", K::kNotOwner, kOwnValue},
    {kTableIxdate, nullptr, K::kNotOwner, kUnmerged},
    // A word index entry is its entity's, as the entity's body is: jobs are
    // indexed in "db.ixtext" and never unloaded, so these name only domain
    // entities.
    {kTableIxtexthx, "IHvalue", K::kEntityName, nullptr},
    {kTableUxtext, "ITvalue", K::kEntityName, nullptr},
    {kTableProtect, "PRuser", K::kNotOwner,
     "a protection line names a user or group; every line of both sides is "
     "kept, numbered anew"},
    // A property's own row: the property rule decides it by name.
    {kTableProperty, "PXname", K::kEntityRow, nullptr},
    {kTableProperty, "PXscope", K::kNotOwner,
     "the user or group a property is set for; properties clash by name"},
    {kTableProperty, "PXuser", K::kNotOwner, kAuthor},
    {kTableSendq, nullptr, K::kNotOwner, kUnmerged},
    {kTableSendqPt, nullptr, K::kNotOwner, kUnmerged},
    {kTableJnlack, nullptr, K::kNotOwner, kUnmerged},
    {kTableMonitor, nullptr, K::kNotOwner, kUnmerged},
};

// The descriptions below are shared by several kPlain rows. This one is used only by kTableStash.
constexpr char kOwnValues[] = "values of the row's own";
// Shared by the view tables kTableSvrview, kTableRmtview, kTableView and kTableHaveview.
constexpr char kViewLine[] =
    "a view line's number, kind and path patterns, not files of a depot";
// Shared by every revision table listed in kPlain, and by kTableRevfs.
constexpr char kRevisionValues[] =
    "a revision's own values: type, action, dates, digest, size and where "
    "its content is stored";
// Shared by kTableWorking, kTableWorkingx and kTableWorkingg. The last of these lists WObsha
// beyond the other two.
constexpr char kOpenedValues[] =
    "an opened or shelved file's own state: type, action, dates, digest, "
    "size, lock and flags";
// Shared by the three integration tables and the three resolve tables.
constexpr char kResolveValues[] = "how a resolve was done and where it stands";
// Shared by kTableRepo, kTableRefhist, kTableRef and kTableGraphindex.
constexpr char kGraphValues[] =
    "a graph repo's own values: names and ids of its refs and objects, "
    "dates, options, mirror settings";
// Shared by kTableRefcntadjust and kTableObject, neither of which has a row in kDeclaration.
constexpr char kGraphObjects[] =
    "graph objects and their counts, shared by content, not by repo";

// Each row names a table, its plain columns as one string of space-separated names, and what those
// columns hold. A table may appear both here and in kDeclaration with different columns. For
// example, kTableNameval keeps COname there and COvalue here, and kTableRemote keeps RMid, RMowner
// and the fetch and push columns there and its settings here. kTableCounters, kTableTraits,
// kTableChangeidx, kTableDesc, kTableJobdesc, kTableIxtext and kTableMessage appear only here.
constexpr PlainColumns kPlain[] = {
    {kTableConfig, "CFname CFvalue", "a setting's name and value"},
    {kTableConfigh, "CXname CXcount CXdate CXovalue CXnvalue CXcomment",
     "a setting's history: its name, values, date and comment"},
    {kTableCounters, "COname COvalue",
     "a counter's name and value; the counter rule decides both"},
    {kTableNameval, "COvalue", "a key's value"},
    {kTableLdap,
     "LDhost LDport LDssl LDtype LDpattern LDbasedn LDfilter LDscope LDbinddn "
     "LDbindpass LDrealm LDgrpbasedn LDgrpfilter LDgrpscope LDoptions "
     "LDattruid LDattremail LDattrname",
     "an LDAP spec's settings"},
    {kTableServer,
     "SVtype SVname SVaddress SVexternalAddress SVservices SVdesc SVoptions "
     "SVfoverSeen",
     "a server spec's settings"},
    {kTableSvrview, "SFtype SFseq SFmapflag SFvfile", kViewLine},
    {kTableRemote, "RMoptions RMaddress RMdesc RMupdate RMaccess RMrcharset",
     "a remote spec's settings and dates"},
    {kTableRmtview, "VRseq VRmapflag VRlfile VRrfile VRretain", kViewLine},
    {kTableStash, "SStype SSseq", kOwnValues},
    {kTableUser,
     "USemail USjobview USupdate USaccess USfullname USpassword USstrength "
     "USticket USenddate UStype USpassdate USpassexpire USattempts USauth",
     "a user's settings, secrets and dates"},
    {kTableTicket, "UThost UTticket UTstate UTtoken UTupdate",
     "a ticket's host, secret, state and date"},
    {kTableGroup,
     "GRtype GRmaxr GRmaxs GRmaxl GRmaxf GRtimeout GRpasstimeout GRmaxmem "
     "GRidletimeout",
     "a group member row's kind and limits"},
    {kTableGroupx, "GXlgrpqry GXluidattr GXludnattr GXdesc",
     "a group's LDAP query and description"},
    {kTableDepot, "DPtype DPextra DPmap DPobjaddr",
     "a depot's type, settings and where its archives live"},
    {kTableView, "VIseq VImapflag VIvfile VIdfile VIcomment", kViewLine},
    {kTableHaveview, "VIseq VImapflag VIvfile VIdfile VIcomment", kViewLine},
    {kTableReview, "RVseq RVmapflag RVdfile RVtype",
     "a review line's number, kind and path pattern"},
    {kTableInteg, "INhow INcomm INres", kResolveValues},
    {kTableInteged, "INhow", kResolveValues},
    {kTableIntegtx, "INhow", kResolveValues},
    {kTableResolve, "RShow RSstate", kResolveValues},
    {kTableResolvex, "RShow RSstate", kResolveValues},
    {kTableResolveg, "RSbasesha RSwantsha RShow RSstate", kResolveValues},
    {kTableHave, "HAtype HAtime",
     "the type and time of the file the client has"},
    {kTableArchive, "ARarev ARatype",
     "the librarian revision and type of an archive"},
    {kTableRev,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevtx,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevcx, "RXaction", "the action of the revision the row indexes"},
    {kTableRevdx,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevhx,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevpx,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevsx,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevsh,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevbx,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevux,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableRevfs, "RSctype REcsize", kRevisionValues},
    {kTableWorking,
     "WOvirtual WOtype WOaction WOmodtime WOislocked WOdigest WOsize "
     "WOtampered WOctype WOstatus",
     kOpenedValues},
    {kTableWorkingx,
     "WOvirtual WOtype WOaction WOmodtime WOislocked WOdigest WOsize "
     "WOtampered WOctype WOstatus",
     kOpenedValues},
    {kTableWorkingg,
     "WOvirtual WOtype WOaction WOmodtime WOislocked WOdigest WOsize "
     "WOtampered WOctype WOstatus WObsha",
     kOpenedValues},
    {kTableHaveg, "GFtype GFaction GFbsha GFcommitsha GFflags",
     "the type, action, ids and flags of the file the client has"},
    {kTableTraits, "TTname TTtype TTvalue", "a trait's name, type and value"},
    {kTableRevtr,
     "REtype REaction REdate REmodtime REdigest REsize REalazy REarev REatype",
     kRevisionValues},
    {kTableTrigger, "TRseq TRname TRmapflag TRdfile TRtrigger TRaction",
     "a trigger line's number, name, path pattern and command"},
    {kTableChange, "CHdate CHstatus CHdesc CHroot CHidentity CHaccess CHupdate",
     "a changelist's date, status, description, root, identity and times"},
    {kTableChangex,
     "CHdate CHstatus CHdesc CHroot CHidentity CHaccess CHupdate",
     "a changelist's date, status, description, root, identity and times"},
    {kTableChangeidx, "CDidentity", "a changelist's identity"},
    {kTableDesc, "DEdesc", "a changelist's description"},
    {kTableRepo,
     "RPcreated RPpushed RPdesc RPbranch RPmirror RPoptions RPid "
     "RPzindomrrserver RPzindomrrsecrettoken RPzindomrrstatus "
     "RPzindomrrexcludedbranches RPzindomrrhidefetchurl",
     kGraphValues},
    {kTableRefhist, "RHname RHtype RHaction RHdate RHref RHsymref",
     kGraphValues},
    {kTableRef, "RFname RFtype RFref RFsymref", kGraphValues},
    {kTableRefcntadjust, "RAwalked RAsha RAadjustment RAadjustObject",
     kGraphObjects},
    {kTableObject, "OBsha OBtype OBdata OBrefcount", kGraphObjects},
    {kTableGraphindex,
     "GIid GIdate GIblobsha GIcommitsha GIflags GIsize GItype GIlfsoid",
     kGraphValues},
    {kTableGraphperm, "GPref GPtype GPperm",
     "a graph permission line's ref pattern, kind and rights, kept or "
     "dropped with the graph data"},
    {kTableSubmodule, "SMpath", "where in its repo a submodule sits"},
    {kTablePubkey, "PKscope PKkey PKdigest PKupdate",
     "a user's key: its scope, text, digest and date"},
    {kTableJob, "JOdate JOstatus JOdesc", "a job's date, status and text"},
    {kTableJobpend, "JOdate JOstatus JOdesc", "a job's date, status and text"},
    {kTableJobdesc, "JDdesc", "a job's description"},
    {kTableFix, "FXdate FXstatus", "when and how a fix was made"},
    {kTableFixrev, "FXdate FXstatus", "when and how a fix was made"},
    {kTableBodresolve, "BRtype BRattr BRfromkey BRbasekey BRhow BRstate",
     "which field an attribute resolve is of, its sources and how it "
     "stands"},
    {kTableBodresolvex, "BXtype BXattr BXfromkey BXbasekey BXhow BXstate",
     "which field an attribute resolve is of, its sources and how it "
     "stands"},
    {kTableIxtext, "ITattr", "an index entry's field"},
    {kTableIxtexthx, "IHtype IHword IHattr",
     "an index entry's spec type, word and field"},
    {kTableUxtext, "ITword ITattr", "an index entry's word and field"},
    {kTableProtect,
     "PRseq PRgroup PRhost PRperm PRmapflag PRdfile PRsubpath PRupdate",
     "a protection line's number, kind, host, rights and path pattern"},
    {kTableProperty, "PXsequence PXatype PXvalue PXdate",
     "a property's sequence, kind, value and date"},
    {kTableMessage, "MSlang MSid MSmsg", "a localised message text"},
};

// Returns the text between a leading "//" and the next slash, or up to the end when no slash
// follows. For example, "//depot/main/a.c" gives "depot" and "//depot" gives "depot". "///x" gives
// an empty name, because a slash sits right after the prefix.
std::string FirstComponent(const StrBuf &text) {
  // Text shorter than three bytes, or text that does not start with "//", has no component and
  // yields an empty string; this covers "//" alone.
  if (text.Length() < 3 || text[0] != '/' || text[1] != '/') return {};
  const char *start = text.Text() + 2;
  // The search spans the Length()-2 bytes after the prefix, which is exactly the rest of the text,
  // so it stops at the buffer's end whether or not a terminator follows.
  const char *end =
      static_cast<const char *>(std::memchr(start, '/', text.Length() - 2));
  // With no further slash, the name runs to the end of the text.
  return std::string(start, end ? end : text.Text() + text.Length());
}

}  // namespace

// The span covers a namespace-scope constexpr array, which lives for the whole program. Callers
// may keep it, and they see the rows in the order written above.
std::span<const OwnerColumn> OwnershipDeclaration() { return kDeclaration; }

// Like OwnershipDeclaration, this is a view of a static array in declaration order.
std::span<const PlainColumns> PlainColumnDeclaration() { return kPlain; }

// Maps each kind whose column names something to the realm where that name belongs. Client and
// entity names, including a kReliesOn target, map to kDomain. Depot paths and revisions map to
// kDepot, because OwnerNameOf takes their first path component, which is the depot.
OwnerRealm RealmOf(OwnerKind kind) {
  switch (kind) {
    // kClientPath and kOpenedFile also take their name from the first path component, but that
    // component is a client name, so they map to kDomain rather than kDepot.
    case OwnerKind::kEntityName:
    case OwnerKind::kClientPath:
    case OwnerKind::kOpenedFile:
    case OwnerKind::kReliesOn:
      return OwnerRealm::kDomain;
    case OwnerKind::kDepotPath:
    case OwnerKind::kRevision:
    case OwnerKind::kOpenedDepotFile:
    case OwnerKind::kArchiveFile:
      return OwnerRealm::kDepot;
    // The remote view's VRid is declared kRemote, and the server view's SFid is declared kServer.
    case OwnerKind::kRemote:
      return OwnerRealm::kRemote;
    case OwnerKind::kServer:
      return OwnerRealm::kServer;
    // kUser owns tickets, review lines and public keys (UTuser, RVuser, PKuser). kRepo owns graph
    // rows, forks and submodules through their repo columns.
    case OwnerKind::kUser:
      return OwnerRealm::kUser;
    case OwnerKind::kRepo:
      return OwnerRealm::kRepo;
    // Every other kind gives kNone, among them kEntityRow, kNotOwner, kOwnRenumbering, kShelfPath,
    // kShelvedFile, kMovedFile and kPendingChanges. A new kind lands here unless a case is added.
    // kNamesKept also lands here, while its declaration rows each carry a realm of their own,
    // kServer or kLdap.
    default:
      return OwnerRealm::kNone;
  }
}

// Reads the column's text from row and returns the owner name for kind: the first path component
// for the six path kinds, and the whole text otherwise.
std::string OwnerNameOf(OwnerKind kind, const DbAttr &attr, const char *row) {
  const StrBuf &text = TextValue(attr, row);
  // For example, kRevision over "//depot/a/b.c" gives "depot", and kClientPath over "//ws1/src/x"
  // gives "ws1". kShelfPath, kShelvedFile and kMovedFile are not in this list, so their full text
  // comes back.
  if (kind == OwnerKind::kClientPath || kind == OwnerKind::kDepotPath ||
      kind == OwnerKind::kRevision || kind == OwnerKind::kOpenedFile ||
      kind == OwnerKind::kOpenedDepotFile || kind == OwnerKind::kArchiveFile) {
    return FirstComponent(text);
  }
  // The length-taking constructor copies exactly Length() bytes, so the value need not be
  // terminated and may hold any byte.
  return std::string(text.Text(), text.Length());
}

// Builds a lookup key from raw bytes by the same rule CaseModeKey applies to a name, so a key
// built from row data matches one built from a name. In case mode 1, each byte goes through
// FoldChar; in any other mode the bytes are kept as they are.
void AssignCaseModeKey(const char *text, size_t length, std::string *key) {
  // assign replaces the key's old contents, so a caller can reuse one string across rows.
  key->assign(text, length);
  if (CaseMode::Get() != 1) return;
  // FoldChar's result is narrowed back to char byte by byte, so the key keeps the input's length.
  for (char &c : *key) c = static_cast<char>(FoldChar(c));
}

// Returns the name itself when case mode is not 1, and a FoldChar-folded copy in mode 1. The fold
// works byte by byte, so the key is always as long as the name.
std::string CaseModeKey(const std::string &name) {
  if (CaseMode::Get() != 1) return name;
  // The fold works on a copy, so the caller's name is left as it was.
  std::string key(name);
  for (char &c : key) c = static_cast<char>(FoldChar(c));
  return key;
}

// Copies Length() bytes, so a StrPtr without a terminator works. It goes through the std::string
// overload, so the folding rule for names is written in one place.
std::string CaseModeKey(const StrPtr &name) {
  return CaseModeKey(std::string(name.Text(), name.Length()));
}
