/*
 * Checks the table list against a hand-written copy of it. In list order, kRows gives each table's
 * descriptor fields, its layout's version, release level, row size and columns, its key, and any
 * earlier row it shares a key or layout with. The tests walk DbTableList to its terminating row
 * and compare each entry field by field. They rebuild column text through kTypes and recompute
 * each row size from the column types' alignment and width. They then check the named table
 * numbers and the lock order, a permutation of the list that moves the two graph-lock tables to
 * just after db.haveg.
 */
#include "schema/tablelist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dmvtype.h"
#include "schema/layouts.h"

namespace tablelist_test {

// One table as the schema declares it. key_shared and layout_shared name the
// first table whose key or layout object the row shares (null: its own).
// columns lists "name Type" (the metadata class without "DmvType", "desc"
// when descending) for a row with a layout of its own, null otherwise.
struct Row {
  // Paired with DbTableList[i].name by index, and looked up by IndexOfTable when another row names
  // it in key_shared or layout_shared.
  const char *name;
  // This and retired are compared with the descriptor's levelIntroduced and levelRetired as given;
  // a nonzero retired appears in rows such as db.repoview (42, 43) and db.archive (0, 22).
  uint32_t introduced;
  int32_t retired;
  // Flags and table class are compared as whole values, so a difference in any bit fails.
  uint32_t flags;
  uint32_t table_class;
  // Compared with cacheKind; 1 only for db.integed and db.integtx, 0 in every other row.
  int32_t cache_kind;
  // This and depot_files are compared with SameText, so a null here must meet a null in the
  // descriptor, and text must match exactly, including comma lists such as "INtfile,INffile" for
  // db.integed.
  const char *client_file;
  const char *depot_files;
  // Compared with sharedPages; nonzero only for db.jnlack (16) and db.monitor (128).
  int32_t shared_pages;
  const char *key_shared;
  const char *layout_shared;
  // Compared with the layout's Version() and ReleaseLevel() after a cast to uint32_t.
  int version;
  int release;
  // Checked twice: against the layout's RowSize(), and against PlacedRowSize, which recomputes the
  // size from the column types and so catches a stored size that drifted from the columns.
  int row_size;
  // Key column names joined by commas with no spaces, as KeyTextOf builds them. They are in the
  // key's own order, which need not follow column order: db.refhist's key puts RHtype before
  // RHname.
  const char *key;
  // Compared as one string with ColumnsOf, so the ", " separators and the trailing " desc" must
  // match exactly.
  const char *columns;
};

// One entry per list row, in the list's exact order: EveryRowMatchesItsDeclaration pairs kRows[i]
// with DbTableList[i], and every share must name a row with a smaller index. The 115 rows run from
// db.config to db.monitor, which the first test also asserts is kDbTableCount.
const Row kRows[] = {
    {"db.config", 30, 0, 0x20, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     30, 72, "CFsname,CFname", "CFsname Key, CFname Key, CFvalue Value"},
    {"db.configh", 49, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 184, "CXsname,CXname,CXcount,CXdate,CXserver",
     "CXsname Key, CXname Key, CXcount Int, CXdate Date, CXserver ServerID, "
     "CXuser User, CXovalue Value, CXnvalue Value, CXcomment Text"},
    {"db.counters", 0, 0, 0x20, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     25, 48, "COname", "COname Counter, COvalue Value"},
    {"db.nameval", 29, 0, 0x0, 2, 0, nullptr, nullptr, 0, "db.counters",
     "db.counters", 1, 25, 48, "COname", nullptr},
    {"db.upgrades.rp", 49, 0, 0x80, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     1, 57, 80, "UPseq",
     "UPseq Int, UPname Text, UPstate UpgradeState, UPstartdate Date, "
     "UPenddate Date, UPinfo Text"},
    {"db.upgrades", 49, 0, 0x80, 3, 0, nullptr, nullptr, 0, "db.upgrades.rp",
     "db.upgrades.rp", 1, 57, 80, "UPseq", nullptr},
    {"db.logger", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, 0,
     56, "LGseq", "LGseq Int, LGkey Key, LGattr Key"},
    {"db.ldap", 40, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, 40,
     344, "LDname",
     "LDname Ldap, LDhost Text, LDport LdapPort, LDssl LdapEncrypt, LDtype "
     "LdapBind, LDpattern Text, LDbasedn Text, LDfilter Text, LDscope "
     "LdapScope, LDbinddn Text, LDbindpass Password, LDrealm Text, LDgrpbasedn "
     "Text, LDgrpfilter Text, LDgrpscope LdapScope, LDoptions LdapOpts, "
     "LDattruid Text, LDattremail Text, LDattrname Text"},
    {"db.topology", 53, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 4,
     60, 264, "SVaddr,SVdaddr,SVid,SVdate",
     "SVaddr Text, SVdaddr Text, SVid ServerID, SVdate Date desc, SVtype Text, "
     "SVencryption Text, SVuser User, SVlsdate Date desc, SVrectype "
     "TopologyRecType, SVtaddr Text, SVtdaddr Text, SVtid ServerID, SVversion "
     "Text"},
    {"db.server", 32, 0, 0x20, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 3,
     46, 216, "SVid",
     "SVid ServerID, SVtype ServerType, SVname Text, SVaddress Text, "
     "SVexternalAddress Text, SVservices ServerServices, SVdesc Text, SVuser "
     "User, SVoptions ServerOpts, SVrplFrom ServerID, SVfoverSeen Text"},
    {"db.svrview", 34, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     34, 64, "SFid,SFtype,SFseq",
     "SFid ServerID, SFtype SvrViewType, SFseq Int, SFmapflag MapFlag, SFvfile "
     "Mapping"},
    {"db.remote", 39, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 3,
     61, 168, "RMid",
     "RMid RemoteID, RMowner User, RMoptions RemoteOpts, RMaddress Text, "
     "RMdesc Text, RMupdate Date, RMaccess Date, RMfetch Change, RMpush "
     "Change, RMrmtuser User, RMrcharset Int"},
    {"db.rmtview", 39, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     41, 88, "VRid,VRseq",
     "VRid RemoteID, VRseq Int, VRmapflag MapFlag, VRlfile Mapping, VRrfile "
     "Mapping, VRretain Int"},
    {"db.stash", 39, 0, 0x10, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 64, "SSclient,SSid,SStype,SSseq",
     "SSclient Domain, SSid Domain, SStype StashType, SSseq Int, SSchange "
     "Change"},
    {"db.user.rp", 31, 0, 0x40, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 8,
     57, 216, "USuser",
     "USuser User, USemail Text, USjobview Text, USupdate Date, USaccess Date, "
     "USfullname Text, USpassword Password, USstrength Strength, USticket "
     "Password, USenddate Date, UStype UserLevel, USpassdate Date, "
     "USpassexpire Date, USattempts Date, USauth UserAuth"},
    {"db.user", 0, 0, 0x0, 1, 0, nullptr, nullptr, 0, "db.user.rp",
     "db.user.rp", 8, 57, 216, "USuser", nullptr},
    {"db.ticket.rp", 44, 0, 0x40, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     1, 57, 112, "UTuser,UThost",
     "UTuser User, UThost Key, UTticket Password, UTstate 2FAState, UTtoken "
     "Text, UTupdate Date"},
    {"db.ticket", 44, 0, 0x0, 1, 0, nullptr, nullptr, 0, "db.ticket.rp",
     "db.ticket.rp", 1, 57, 112, "UTuser,UThost", nullptr},
    {"db.group", 0, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 11, 60,
     88, "GRuser,GRgroup",
     "GRuser User, GRgroup User, GRtype UserType, GRmaxr MaxResult, GRmaxs "
     "MaxResult, GRmaxl MaxResult, GRmaxf MaxResult, GRtimeout Timeout, "
     "GRpasstimeout Timeout, GRmaxmem MaxResult, GRidletimeout Timeout"},
    {"db.groupx", 39, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 2,
     54, 144, "GXgroup",
     "GXgroup User, GXlconf Value, GXlgrpqry Value, GXluidattr Value, "
     "GXludnattr Value, GXdesc Text"},
    {"db.depot", 0, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 2, 57,
     104, "DPname",
     "DPname Domain, DPtype DepotType, DPextra Text, DPmap Text, DPobjaddr "
     "Text"},
    {"db.stream", 27, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 3,
     57, 136, "STstream",
     "STstream Domain, STparent Domain, STtitle Text, STtype StreamType, "
     "STpreview Date, STchange Change, STcopychg Change, STmergechg Change, "
     "SThighchg Change, SThash Int, STstatus Int, STparentview Int"},
    {"db.streamrelation", 53, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr,
     nullptr, 0, 53, 56, "SOindep,SOdep",
     "SOindep Domain, SOdep Domain, SOtype Int, SOpv Int"},
    {"db.streamview", 53, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr,
     2, 58, 104, "VIname,VIseq",
     "VIname Domain, VIseq Int, VImapflag MapFlag, VIvfile Mapping, VIdfile "
     "Mapping, VIcomment Text"},
    {"db.streamviewx", 53, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr,
     2, 55, 168, "SXdfile,SXvfile,SXmapflag,SXstream",
     "SXdfile File, SXvfile File, SXmapflag MapFlag, SXstream Domain, SXchange "
     "Value, SXsource Domain, SXpath StreamPathType, SXcompPfs Text, "
     "SXeffCompType StreamPathType"},
    {"db.streamq", 53, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     53, 24, "SQstream", "SQstream Domain"},
    {"db.integedss", 50, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 3,
     57, 136, "SItokey,SIattr,SIfromkey,SIendfromchange,SIendtochange",
     "SItokey Key, SIattr Int, SIfromkey Key, SIendfromchange Change, "
     "SIendtochange Change, SIstartfromchange Change, SIstarttochange Change, "
     "SIbasekey Key, SIbasechange Change, SIhow IntegHow, SIchange Change"},
    {"db.domain", 0, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 8, 57,
     256, "DOname",
     "DOname Domain, DOtype DomainType, DOextra Text, DOmount Text, DOmount2 "
     "Text, DOmount3 Text, DOowner User, DOupdate Date, DOaccess Date, "
     "DOoptions DomainOpts, DOdesc Text, DOstream Domain, DOserverid ServerID, "
     "DOcontents Contents"},
    {"db.template", 29, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 3,
     57, 144, "TVname,TVchange,TVseq",
     "TVname Domain, TVchange Change desc, TVseq Int, TVparent Domain, TVtype "
     "StreamType, TVpath StreamPathType, TVvfile Mapping, TVdfile Mapping, "
     "TVcmap Value desc"},
    {"db.templatesx", 41, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     3, 57, 192, "TSshelf,TSname,TSseq",
     "TSshelf Change desc, TSname Domain, TSseq Int, TSwchange Change desc, "
     "TSparent Domain, TStype StreamType, TSpath StreamPathType, TSvfile "
     "Mapping, TSdfile Mapping, TScmap Value desc, TSochange Change desc, "
     "TSuser User, TSaction Action"},
    {"db.templatewx", 41, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     3, 57, 208, "TWclient,TWname,TWseq",
     "TWclient Domain, TWname Domain, TWseq Int, TWwchange Change desc, "
     "TWparent Domain, TWtype StreamType, TWpath StreamPathType, TWvfile "
     "Mapping, TWdfile Mapping, TWcmap Value desc, TWochange Change desc, "
     "TWuser User, TWaction Action"},
    {"db.view.rp", 32, 0, 0x0, 3, 0, nullptr, nullptr, 0, "db.streamview",
     "db.streamview", 2, 58, 104, "VIname,VIseq", nullptr},
    {"db.view", 0, 0, 0x0, 3, 0, nullptr, nullptr, 0, "db.streamview",
     "db.streamview", 2, 58, 104, "VIname,VIseq", nullptr},
    {"db.repoview", 42, 43, 0x0, 2, 0, nullptr, nullptr, 0, "db.streamview",
     "db.streamview", 2, 58, 104, "VIname,VIseq", nullptr},
    {"db.haveview", 43, 0, 0x0, 2, 0, nullptr, nullptr, 0, "db.streamview",
     "db.streamview", 2, 58, 104, "VIname,VIseq", nullptr},
    {"db.review", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, 0,
     64, "RVuser,RVseq",
     "RVuser User, RVseq Int, RVmapflag MapFlag, RVdfile Mapping, RVtype "
     "Reviewer"},
    {"db.integ", 0, 0, 0x0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, 57,
     80, "INtfile,INffile,INsfrev",
     "INtfile File, INffile File, INsfrev Rev, INefrev Rev, INtrev Rev, INhow "
     "IntegHow, INcomm Int, INres Resolved, INchange Change"},
    {"db.integed", 0, 0, 0x0, 1, 1, nullptr, "INtfile,INffile", 0, nullptr,
     nullptr, 1, 57, 80, "INtfile,INffile,INsfrev,INefrev,INstrev,INetrev",
     "INtfile File, INffile File, INsfrev Rev, INefrev Rev, INstrev Rev, "
     "INetrev Rev, INhow IntegHow, INchange Change"},
    {"db.integtx", 34, 0, 0x0, 1, 1, nullptr, "INtfile,INffile", 0,
     "db.integed", "db.integed", 1, 57, 80,
     "INtfile,INffile,INsfrev,INefrev,INstrev,INetrev", nullptr},
    {"db.resolve", 0, 0, 0x10, 3, 0, "RStfile", "RSffile", 0, nullptr, nullptr,
     2, 57, 112, "RStfile,RSffile,RSsfrev",
     "RStfile File, RSffile File, RSsfrev Rev, RSefrev Rev, RSstrev Rev, "
     "RSetrev Rev, RShow IntegHow, RSstate IntV, RSbfile File, RSbrev Rev"},
    {"db.resolvex", 28, 0, 0x10, 3, 0, "RStfile", "RSffile", 0, "db.resolve",
     "db.resolve", 2, 57, 112, "RStfile,RSffile,RSsfrev", nullptr},
    {"db.resolveg", 0, 0, 0x10, 3, 0, "RStfile", "RSffile", 0, nullptr, nullptr,
     0, 43, 96, "RStfile,RSffile,RSbasesha",
     "RStfile File, RSffile File, RSbasesha SHA1, RSwantsha SHA1, RShow "
     "IntegHow, RSstate ResolveState"},
    {"db.have.rp", 32, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 4,
     57, 64, "HAcfile",
     "HAcfile File, HAdfile File, HArev Rev, HAtype FileType, HAtime Date"},
    {"db.have.pt", 40, 0, 0x114, 3, 0, nullptr, nullptr, 0, "db.have.rp",
     "db.have.rp", 4, 57, 64, "HAcfile", nullptr},
    {"db.have", 0, 0, 0x10, 3, 0, "HAcfile", "HAdfile", 0, "db.have.rp",
     "db.have.rp", 4, 57, 64, "HAcfile", nullptr},
    {"db.label", 0, 0, 0x0, 3, 0, nullptr, "LAfile", 0, nullptr, nullptr, 1, 57,
     56, "LAname,LAfile", "LAname Domain, LAfile File, LArev Rev"},
    {"db.locks", 0, 0, 0x10, 3, 0, nullptr, "LOdfile", 0, nullptr, nullptr, 3,
     57, 88, "LOdfile,LOclient",
     "LOdfile File, LOclient Domain, LOuser User, LOaction Action, LOislocked "
     "Locked, LOchange Change"},
    {"db.locksg", 0, 0, 0x10, 3, 0, nullptr, "LOdfile", 0, "db.locks",
     "db.locks", 3, 57, 88, "LOdfile,LOclient", nullptr},
    {"db.excl", 35, 0, 0x0, 2, 0, nullptr, "EXdfile", 0, nullptr, nullptr, 1,
     35, 72, "EXdfile", "EXdfile File, EXclient Domain, EXuser User"},
    {"db.exclg", 47, 0, 0x0, 2, 0, nullptr, "GLdfile", 0, nullptr, nullptr, 0,
     47, 144, "GLrepo,GLref,GLdfile",
     "GLrepo RepoName, GLref RefName, GLdfile File, GLlockid Text, GLuser "
     "User, GLcreated Text"},
    {"db.exclgx", 47, 0, 0x0, 2, 0, nullptr, "GKdfile", 0, nullptr, nullptr, 0,
     47, 144, "GKlockid",
     "GKlockid Text, GKrepo RepoName, GKref RefName, GKdfile File, GKuser "
     "User, GKcreated Text"},
    {"db.archive", 0, 22, 0x0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, 2,
     57, 80, "ARafile,ARarev,ARdfile,ARrev",
     "ARafile File, ARarev Key desc, ARdfile File, ARrev Rev desc, ARatype "
     "FileType"},
    {"db.archmap", 22, 47, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     22, 48, "AMafile,AMdfile", "AMafile File, AMdfile File"},
    {"db.scandir", 49, 0, 0x80, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     49, 56, "SDlskey,SDseq", "SDlskey File, SDseq Int, SDfile File"},
    {"db.scanctl", 49, 0, 0x80, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     60, 144, "SCfile",
     "SCfile File, SCstate Int, SCseq Int, SCdirs Int, SCfiles Int, SCzeros "
     "Int, SCdirserr Int, SCpri Int, SCreqpause Int, SCerr ErrorValue, "
     "SCfilesnonlbr Int, SCfilesage Int, SCreport File, SCtarget File, SCflags "
     "Int, SCreqage Int"},
    {"db.storagesh", 47, 0, 0x10, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     2, 57, 112, "SRfile,SRrev,SRtype",
     "SRfile Key, SRrev LbrRev, SRtype FileType, SRrefcount Int, SRdigest "
     "Digest, SRsize FileSize, SRserversz FileSize, SRcompcksum Digest, SRdate "
     "Date"},
    {"db.storage", 47, 0, 0x0, 3, 0, nullptr, nullptr, 0, "db.storagesh",
     "db.storagesh", 2, 57, 112, "SRfile,SRrev,SRtype", nullptr},
    {"db.storageg", 47, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 64, "SGrepo,SGsha,SGtype",
     "SGrepo RepoName, SGsha Key, SGtype ObjectType, SGrefcount Int, SGdate "
     "Date"},
    {"db.storagesx", 50, 0, 0x10, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     0, 50, 80, "SHdigest,SHsize,SHfile,SHrev,SHtype",
     "SHdigest Digest, SHsize FileSize, SHfile Key, SHrev LbrRev, SHtype "
     "FileType"},
    {"db.rev", 0, 0, 0x0, 1, 0, nullptr, "REdfile", 0, nullptr, nullptr, 10, 57,
     160, "REdfile,RErev",
     "REdfile File, RErev Rev desc, REtype FileType, REaction Action, REchange "
     "Change, REdate Date, REmodtime Date, REdigest Digest, REsize FileSize, "
     "REtraitlot TraitLot, REalazy Int, REafile File, REarev LbrRev, REatype "
     "FileType"},
    {"db.revtx", 34, 0, 0x0, 1, 0, nullptr, "REdfile", 0, "db.rev", "db.rev",
     10, 57, 160, "REdfile,RErev", nullptr},
    {"db.revcx", 0, 0, 0x0, 1, 0, nullptr, "RXdfile", 0, nullptr, nullptr, 1,
     57, 40, "RXchange,RXdfile",
     "RXchange Change desc, RXdfile File, RXrev Rev, RXaction Action"},
    {"db.revdx", 20, 0, 0x0, 1, 0, nullptr, "REdfile", 0, nullptr, "db.rev", 10,
     57, 160, "REdfile", nullptr},
    {"db.revhx", 0, 0, 0x0, 1, 0, nullptr, "REdfile", 0, "db.revdx", "db.rev",
     10, 57, 160, "REdfile", nullptr},
    {"db.revpx", 0, 0, 0x3, 3, 0, nullptr, nullptr, 0, nullptr, "db.rev", 10,
     57, 160, "REdfile,RErev", nullptr},
    {"db.revsx", 20, 0, 0x0, 2, 0, nullptr, "REdfile", 0, nullptr, "db.rev", 10,
     57, 160, "REdfile,RErev", nullptr},
    {"db.revsh", 28, 0, 0x10, 3, 0, nullptr, "REdfile", 0, nullptr, "db.rev",
     10, 57, 160, "REdfile,RErev,REtype,REaction,REchange", nullptr},
    {"db.revbx", 29, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, "db.rev", 10,
     57, 160, "REdfile,RErev", nullptr},
    {"db.revux", 33, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, "db.rev", 10,
     57, 160, "REdfile,RErev", nullptr},
    {"db.revstg", 47, 0, 0x80, 1, 0, nullptr, "REdfile", 0, "db.rev", "db.rev",
     10, 57, 160, "REdfile,RErev", nullptr},
    {"db.revfs", 47, 0, 0x0, 3, 0, nullptr, "RSdfile", 0, nullptr, nullptr, 1,
     57, 64, "RSdfile,RSrev,RSctype",
     "RSdfile File, RSrev Rev, RSctype Text, REcsize FileSize"},
    {"db.working", 0, 0, 0x10, 3, 0, "WOcfile", "WOdfile", 0, nullptr, nullptr,
     11, 57, 216, "WOcfile",
     "WOcfile File, WOdfile File, WOclient Domain, WOuser User, WOhrev Rev, "
     "WOwrev Rev, WOvirtual Int, WOtype FileType, WOaction Action, WOchange "
     "Change, WOmodtime Date, WOislocked Locked, WOdigest Digest, WOsize "
     "FileSize, WOtraitlot TraitLot, WOtampered TamperCheck, WOctype FileType, "
     "WOmfile File, WOstatus Int"},
    {"db.workingx", 28, 0, 0x10, 3, 0, "WOcfile", "WOdfile", 0, "db.working",
     "db.working", 11, 57, 216, "WOcfile", nullptr},
    {"db.workingg", 0, 0, 0x10, 3, 0, "WOcfile", "WOdfile", 0, nullptr, nullptr,
     1, 57, 256, "WOcfile",
     "WOcfile File, WOdfile File, WOclient Domain, WOuser User, WOhrev Rev, "
     "WOwrev Rev, WOvirtual Int, WOtype FileType, WOaction Action, WOchange "
     "Change, WOmodtime Date, WOislocked Locked, WOdigest Digest, WOsize "
     "FileSize, WOtraitlot TraitLot, WOtampered TamperCheck, WOctype FileType, "
     "WOmfile File, WOstatus Int, WObsha SHA1, WOrepo RepoName"},
    {"db.haveg", 45, 0, 0x10, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     45, 152, "GFrepo,GFcfile",
     "GFrepo RepoName, GFcfile File, GFdfile File, GFclient Domain, GFtype "
     "FileType, GFaction Action, GFbsha SHA1, GFcommitsha SHA1, GFflags Int"},
    {"db.traits", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, 57,
     64, "TTtraitlot,TTname",
     "TTtraitlot TraitLot, TTname TraitKey, TTtype TraitType, TTvalue "
     "TraitValue"},
    {"db.revtr", 57, 0, 0x0, 2, 0, nullptr, "REdfile", 0, "db.rev", "db.rev",
     10, 57, 160, "REdfile,RErev", nullptr},
    {"db.trigger", 0, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 3,
     37, 120, "TRseq",
     "TRseq Int, TRname Key, TRmapflag MapFlag, TRdfile Mapping, TRtfile File, "
     "TRtrigger Trigger, TRaction Text"},
    {"db.change", 0, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 7, 57,
     216, "CHchange",
     "CHchange Change desc, CHkey Change, CHclient Domain, CHuser User, CHdate "
     "Date, CHstatus Status, CHdesc DescShort, CHroot Mapping, CHimporter "
     "User, CHidentity Key, CHaccess Date, CHupdate Date, CHstream Domain"},
    {"db.changex", 0, 0, 0x0, 3, 0, nullptr, nullptr, 0, "db.change",
     "db.change", 7, 57, 216, "CHchange", nullptr},
    {"db.changeidx", 40, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 2,
     57, 32, "CDidentity", "CDidentity Key, CDchange Change"},
    {"db.desc", 0, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, 57,
     32, "DEkey", "DEkey Change desc, DEdesc Text"},
    {"db.repo", 42, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 5, 57,
     256, "RPrepo",
     "RPrepo RepoName, RPowner User, RPcreated Date, RPpushed Date, RPforked "
     "RepoName, RPdesc Text, RPbranch Text, RPmirror Text, RPoptions RepoOpts, "
     "RPid Int, RPzindomrrserver Text, RPzindomrrsecrettoken Text, "
     "RPzindomrrstatus Int8, RPzindomrrexcludedbranches Text, "
     "RPzindomrrhidefetchurl Int8"},
    {"db.refhist", 42, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 136, "RHrepo,RHtype,RHname,RHdate,RHaction,RHuser,RHref",
     "RHrepo RepoName, RHname RefName, RHtype RefType, RHaction RefAction, "
     "RHdate Date desc, RHuser User, RHref SHA1, RHsymref Text"},
    {"db.ref", 42, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, 42,
     96, "RFrepo,RFtype,RFname",
     "RFrepo RepoName, RFname RefName, RFtype RefType, RFref SHA1, RFsymref "
     "Text"},
    {"db.refcntadjust", 53, 0, 0x80, 0, 0, nullptr, nullptr, 0, nullptr,
     nullptr, 0, 53, 32, "RAwalked,RAsha",
     "RAwalked Int, RAsha SHA1, RAadjustment Int, RAadjustObject Int"},
    {"db.object", 42, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     53, 56, "OBsha",
     "OBsha SHA1, OBtype ObjectType, OBdata ObjectData, OBrefcount Int"},
    {"db.graphindex", 44, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr,
     2, 57, 128, "GIid,GIname,GIdate,GIblobsha,GIcommitsha",
     "GIid Int, GIname File, GIdate Date desc, GIblobsha SHA1, GIcommitsha "
     "SHA1, GIflags Int, GIsize FileSize, GItype FileType, GIlfsoid Text"},
    {"db.graphperm", 42, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     42, 112, "GPname,GPrepo,GPref,GPtype,GPuser,GPperm",
     "GPname Domain, GPrepo Mapping, GPref Mapping, GPtype Int, GPuser User, "
     "GPperm Int"},
    {"db.submodule", 43, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     43, 72, "SMrepo,SMpath",
     "SMrepo RepoName, SMpath Key, SMsubrepo RepoName"},
    {"db.pubkey", 42, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 96, "PKuser,PKscope",
     "PKuser User, PKscope Key, PKkey Text, PKdigest Digest, PKupdate Date"},
    {"db.job", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, 57,
     88, "JOjob",
     "JOjob Job, JOuser User, JOdate Date, JOstatus JobStat, JOdesc DescShort"},
    {"db.jobpend", 0, 11, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, "db.job", 1,
     57, 88, "JOuser,JOjob", nullptr},
    {"db.jobdesc", 0, 11, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     0, 48, "JDjob", "JDjob Job, JDdesc Text"},
    {"db.fix", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 2, 57,
     112, "FXjob,FXchange",
     "FXjob Job, FXchange Change desc, FXdate Date, FXstatus FixStatus, "
     "FXclient Domain, FXuser User"},
    {"db.fixrev", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, "db.fix", 2,
     57, 112, "FXchange,FXjob", nullptr},
    {"db.boddate", 0, 28, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 40, "BDkey,BDattr", "BDkey Key, BDattr Int, BDdate Date"},
    {"db.bodresolve", 41, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     2, 57, 136, "BRtype,BRclient,BRtokey,BRattr,BRfromkey,BRfromchange",
     "BRtype Int8, BRclient Domain, BRtokey Key, BRattr Int, BRfromkey Key, "
     "BRfromchange Change, BRbasekey Key, BRbasechange Change, BRhow IntegHow, "
     "BRstate ResolveState"},
    {"db.bodresolvex", 50, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr,
     1, 57, 144, "BXtype,BXshelf,BXtokey,BXattr,BXfromkey,BXfromchange",
     "BXtype Int8, BXshelf Change, BXtokey Key, BXattr Int, BXfromkey Key, "
     "BXfromchange Change, BXbasekey Key, BXbasechange Change, BXhow IntegHow, "
     "BXstate ResolveState, BXclient Domain"},
    {"db.bodtext", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     28, 56, "BTkey,BTattr", "BTkey Key, BTattr Int, BTbulk Int, BTtext Text"},
    {"db.bodtextcx", 41, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 72, "BCtype,BCkey,BCchange,BCattr",
     "BCtype Int8, BCkey Key, BCchange Change desc, BCattr Int, BCtext Text"},
    {"db.bodtexthx", 41, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     41, 64, "BHtype,BHkey,BHattr",
     "BHtype Int8, BHkey Key, BHattr Int, BHbulk Int, BHtext Text"},
    {"db.bodtextsx", 41, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 2,
     57, 112, "BStype,BSshelf,BSkey,BSattr",
     "BStype Int8, BSshelf Change desc, BSkey Key, BSattr Int, BStext Text, "
     "BSworkchange Change, BSuser User, BSaction Action"},
    {"db.bodtextwx", 41, 0, 0x0, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, 2,
     57, 128, "BWtype,BWclient,BWkey,BWattr",
     "BWtype Int8, BWclient Domain, BWkey Key, BWattr Int, BWtext Text, "
     "BWworkchange Change, BWuser User, BWaction Action"},
    {"db.ixdate", 0, 28, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 40, "IDdate,IDattr,IDvalue", "IDdate Date, IDattr Int, IDvalue Key"},
    {"db.ixtext", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, 0,
     56, "ITword,ITattr,ITvalue", "ITword Key, ITattr Int, ITvalue Key"},
    {"db.ixtexthx", 41, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
     41, 64, "IHtype,IHword,IHattr,IHvalue",
     "IHtype Int8, IHword Key, IHattr Int, IHvalue Key"},
    {"db.uxtext", 37, 0, 0x0, 2, 0, nullptr, nullptr, 0, "db.ixtext",
     "db.ixtext", 0, 0, 56, "ITword,ITattr,ITvalue", nullptr},
    {"db.protect", 0, 0, 0x0, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, 6,
     57, 120, "PRseq",
     "PRseq Int, PRgroup Int, PRuser User, PRhost DomainCIDR, PRperm Perm, "
     "PRmapflag MapFlag, PRdfile Mapping, PRsubpath Mapping, PRupdate Date"},
    {"db.property", 34, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 1,
     57, 112, "PXname,PXsequence,PXatype,PXscope",
     "PXname Key, PXsequence Int desc, PXatype UserType, PXscope User, PXvalue "
     "Value, PXdate Date, PXuser User"},
    {"db.message", 0, 0, 0x0, 2, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, 0,
     56, "MSlang,MSid", "MSlang Key, MSid Int, MSmsg Key"},
    {"db.sendq", 37, 0, 0x3, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, 6, 58,
     296, "SQtaskid,SQseq",
     "SQtaskid Int, SQseq Int, SQhandle Text, SQdepotfile File, SQclientfile "
     "File, SQrev Rev, SQdtype FileType, SQmodtime Date, SQdigest Digest, "
     "SQsize FileSize, SQlbrfile File, SQlbrrev LbrRev, SQlbrtype FileType, "
     "SQflags Int, SQclienttype FileType, SQdepotrev Rev desc, SQchange "
     "Change, SQdate Date, SQbsha SHA1, SQreposlot Int, SQsdigest Digest, "
     "SQolbrfile File, SQolbrrev LbrRev, SQolbrtype FileType"},
    {"db.sendq.pt", 37, 0, 0x7, 0, 0, nullptr, nullptr, 0, "db.sendq",
     "db.sendq", 6, 58, 296, "SQtaskid,SQseq", nullptr},
    {"db.jnlack", 38, 0, 0x3, 0, 0, nullptr, nullptr, 16, nullptr, nullptr, 2,
     57, 104, "JAid",
     "JAid Domain, JAupdate Date, JAservices ServerServices, JApjnum Int, "
     "JAajnum Int, JApjoff JournalOffset, JAajoff JournalOffset, JAjcflags "
     "Int, JAalive Int, JAsvropts ServerOpts, JAfoverSeen Text"},
    {"db.monitor", 0, 0, 0xb, 0, 0, nullptr, nullptr, 128, nullptr, nullptr, 4,
     60, 240, "MOid",
     "MOid Int, MOuser User, MOfunc Key, MOargs Key, MOstart Date, MOrunstate "
     "RunState, MOclient Domain, MOhost Text, MOApp Text, MOlockinfo Text, "
     "MOcmt Text, MOident Text"},
};

// Pairs a type name as written in Row::columns with its type object, so ColumnsOf can turn a
// layout back into comparable text.
struct TypeName {
  const char *name;
  const DbvType *type;
};

// Types are matched by pointer, so each entry must be the very object a layout's column holds for
// that type. A type absent here prints as "?", and its row's column text then fails to match.
// Lookup is a linear scan, so the alphabetical order is not relied on.
const TypeName kTypes[] = {
    {"2FAState", DmvType2FAState::Instance()},
    {"Action", DmvTypeAction::Instance()},
    {"Change", DmvTypeChange::Instance()},
    {"Contents", DmvTypeContents::Instance()},
    {"Counter", DmvTypeCounter::Instance()},
    {"Date", DmvTypeDate::Instance()},
    {"DepotType", DmvTypeDepotType::Instance()},
    {"DescShort", DmvTypeDescShort::Instance()},
    {"Digest", DmvTypeDigest::Instance()},
    {"Domain", DmvTypeDomain::Instance()},
    {"DomainCIDR", DmvTypeDomainCIDR::Instance()},
    {"DomainOpts", DmvTypeDomainOpts::Instance()},
    {"DomainType", DmvTypeDomainType::Instance()},
    {"ErrorValue", DmvTypeErrorValue::Instance()},
    {"File", DmvTypeFile::Instance()},
    {"FileSize", DmvTypeFileSize::Instance()},
    {"FileType", DmvTypeFileType::Instance()},
    {"FixStatus", DmvTypeFixStatus::Instance()},
    {"Int", DmvTypeInt::Instance()},
    {"Int8", DmvTypeInt8::Instance()},
    {"IntV", DmvTypeIntV::Instance()},
    {"IntegHow", DmvTypeIntegHow::Instance()},
    {"Job", DmvTypeJob::Instance()},
    {"JobStat", DmvTypeJobStat::Instance()},
    {"JournalOffset", DmvTypeJournalOffset::Instance()},
    {"Key", DmvTypeKey::Instance()},
    {"LbrRev", DmvTypeLbrRev::Instance()},
    {"Ldap", DmvTypeLdap::Instance()},
    {"LdapBind", DmvTypeLdapBind::Instance()},
    {"LdapEncrypt", DmvTypeLdapEncrypt::Instance()},
    {"LdapOpts", DmvTypeLdapOpts::Instance()},
    {"LdapPort", DmvTypeLdapPort::Instance()},
    {"LdapScope", DmvTypeLdapScope::Instance()},
    {"Locked", DmvTypeLocked::Instance()},
    {"MapFlag", DmvTypeMapFlag::Instance()},
    {"Mapping", DmvTypeMapping::Instance()},
    {"MaxResult", DmvTypeMaxResult::Instance()},
    {"ObjectData", DmvTypeObjectData::Instance()},
    {"ObjectType", DmvTypeObjectType::Instance()},
    {"Password", DmvTypePassword::Instance()},
    {"Perm", DmvTypePerm::Instance()},
    {"RefAction", DmvTypeRefAction::Instance()},
    {"RefName", DmvTypeRefName::Instance()},
    {"RefType", DmvTypeRefType::Instance()},
    {"RemoteID", DmvTypeRemoteID::Instance()},
    {"RemoteOpts", DmvTypeRemoteOpts::Instance()},
    {"RepoName", DmvTypeRepoName::Instance()},
    {"RepoOpts", DmvTypeRepoOpts::Instance()},
    {"ResolveState", DmvTypeResolveState::Instance()},
    {"Resolved", DmvTypeResolved::Instance()},
    {"Rev", DmvTypeRev::Instance()},
    {"Reviewer", DmvTypeReviewer::Instance()},
    {"RunState", DmvTypeRunState::Instance()},
    {"SHA1", DmvTypeSHA1::Instance()},
    {"ServerID", DmvTypeServerID::Instance()},
    {"ServerOpts", DmvTypeServerOpts::Instance()},
    {"ServerServices", DmvTypeServerServices::Instance()},
    {"ServerType", DmvTypeServerType::Instance()},
    {"StashType", DmvTypeStashType::Instance()},
    {"Status", DmvTypeStatus::Instance()},
    {"StreamPathType", DmvTypeStreamPathType::Instance()},
    {"StreamType", DmvTypeStreamType::Instance()},
    {"Strength", DmvTypeStrength::Instance()},
    {"SvrViewType", DmvTypeSvrViewType::Instance()},
    {"TamperCheck", DmvTypeTamperCheck::Instance()},
    {"Text", DmvTypeText::Instance()},
    {"Timeout", DmvTypeTimeout::Instance()},
    {"TopologyRecType", DmvTypeTopologyRecType::Instance()},
    {"TraitKey", DmvTypeTraitKey::Instance()},
    {"TraitLot", DmvTypeTraitLot::Instance()},
    {"TraitType", DmvTypeTraitType::Instance()},
    {"TraitValue", DmvTypeTraitValue::Instance()},
    {"Trigger", DmvTypeTrigger::Instance()},
    {"UpgradeState", DmvTypeUpgradeState::Instance()},
    {"User", DmvTypeUser::Instance()},
    {"UserAuth", DmvTypeUserAuth::Instance()},
    {"UserLevel", DmvTypeUserLevel::Instance()},
    {"UserType", DmvTypeUserType::Instance()},
    {"Value", DmvTypeValue::Instance()},
};

// Equal when both are null or when both hold the same text; one null and one non-null are unequal,
// so a declared column never matches a descriptor that has none.
bool SameText(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Linear search by pointer identity. It returns "?" instead of failing, so a mismatch still shows
// the whole column text with the unknown type marked in place.
std::string TypeNameOf(const DbvType *type) {
  for (const TypeName &t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "?";
}

// Builds "name Type" for each column, joined by ", ", adding " desc" where the column's direction
// is negative; db.topology's SVdate, for example, prints as "SVdate Date desc".
std::string ColumnsOf(const DbRecord &r) {
  std::string out;
  for (int i = 0; i < r.Count(); ++i) {
    const DbAttr &a = r.Attr(i);
    if (i) out += ", ";
    out += std::string(a.name) + " " + TypeNameOf(a.type);
    if (a.direction < 0) out += " desc";
  }
  return out;
}

// Joins the key's column names with bare commas, in key order, to compare with Row::key.
std::string KeyTextOf(const DbRecord &key) {
  std::string out;
  for (int i = 0; i < key.Count(); ++i) {
    if (i) out += ",";
    out += key.Attr(i).name;
  }
  return out;
}

// The row size found by placing the columns one after the other, each at the
// next multiple of its alignment, and rounding the end up by the largest
// alignment; every offset the layout holds must be the placed one.
int PlacedRowSize(const DbRecord &r) {
  // size is the running end of the placed columns; the loop's EXPECTs report each misplaced column
  // but still go on, so the returned size is always computed over every column.
  uint32_t size = 0;
  int largest = 0;
  for (int i = 0; i < r.Count(); ++i) {
    const DbAttr &a = r.Attr(i);
    uint32_t mask = static_cast<uint32_t>(a.type->AlignMask());
    // Rounds size up to the column's alignment: with mask 7 and size 12, (12 + 7) & ~7 gives 16,
    // and a mask of 0 leaves the size unchanged.
    size = (size + mask) & ~mask;
    // The stored offset must be the placed one, and protoOffset must equal offset; each failure
    // names its column.
    EXPECT_EQ(a.offset, static_cast<int16_t>(size)) << a.name;
    EXPECT_EQ(a.protoOffset, a.offset) << a.name;
    size += static_cast<uint32_t>(a.type->Width());
    // Tracks the largest alignment mask seen, which sets the padding at the row's end.
    if (a.type->AlignMask() > largest) largest = a.type->AlignMask();
  }
  uint32_t mask = static_cast<uint32_t>(largest);
  // End rounding: with a largest mask of 7 and the last column ending at byte 44, (44 + 7) & ~7
  // gives a 48-byte row; a row of zero columns gives 0.
  return static_cast<int>((size + mask) & ~mask);
}

// Scans only the first kDbTableCount entries, so it never reaches the terminating row's null name.
// It returns -1 when no row has the name, which the callers turn into a failed ASSERT_GE.
int IndexOfTable(const char *name) {
  for (int i = 0; i < kDbTableCount; ++i) {
    if (SameText(DbTableList[i].name, name)) return i;
  }
  return -1;
}

TEST(TableListTest, WalksOneHundredFifteenRowsToTheEndRow) {
  // kRows must hold one row per table; this is checked first so the indexed loops in the other
  // tests can't read past kRows.
  ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), size_t{kDbTableCount});
  const DbTableDesc *list = GetDbTableList();
  // The accessor must hand out the array itself, not a copy.
  EXPECT_EQ(list, DbTableList);
  int n = 0;
  while (list[n].name) ++n;
  EXPECT_EQ(n, kDbTableCount);
  EXPECT_STREQ(list[0].name, "db.config");
  EXPECT_STREQ(list[n - 1].name, "db.monitor");
  // The row after the last table ends the list: besides the null name that stopped the count, it
  // has no key, no layout, no flags and no shared pages.
  const DbTableDesc &end = list[n];
  EXPECT_EQ(end.recordDb, nullptr);
  EXPECT_EQ(end.recordIo, nullptr);
  EXPECT_EQ(end.flags, 0u);
  EXPECT_EQ(end.sharedPages, 0);
}

// Every row against its declaration: the list's own fields, the key and
// layout it points at (built before the entry point, which also shows that
// every file of declarations was linked in), and which rows share them.
TEST(TableListTest, EveryRowMatchesItsDeclaration) {
  // Keys and layouts claimed as their own by earlier rows. A row that declares its own must add a
  // pointer not yet in the set; rows that share add nothing.
  std::set<const void *> seen_keys, seen_layouts;
  for (int i = 0; i < kDbTableCount; ++i) {
    const Row &r = kRows[i];
    const DbTableDesc &d = DbTableList[i];
    // The index and name tag every failure for this row, so a mismatch points straight at its
    // kRows entry.
    SCOPED_TRACE(testing::Message() << i << " " << r.name);
    EXPECT_STREQ(d.name, r.name);
    EXPECT_EQ(d.levelIntroduced, r.introduced);
    EXPECT_EQ(d.levelRetired, r.retired);
    EXPECT_EQ(d.flags, r.flags);
    EXPECT_EQ(d.tableClass, r.table_class);
    EXPECT_EQ(d.cacheKind, r.cache_kind);
    EXPECT_TRUE(SameText(d.clientFileColumn, r.client_file));
    EXPECT_TRUE(SameText(d.depotFileColumns, r.depot_files));
    EXPECT_EQ(d.sharedPages, r.shared_pages);

    // ASSERT so that a missing key or layout ends the test before the references below are formed
    // from it.
    ASSERT_NE(d.recordIo, nullptr);
    ASSERT_NE(d.recordDb, nullptr);
    const DbRecordIo &io = *d.recordIo;
    const DbRecordDb &key = *d.recordDb;
    EXPECT_EQ(io.Version(), static_cast<uint32_t>(r.version));
    EXPECT_EQ(io.ReleaseLevel(), static_cast<uint32_t>(r.release));
    EXPECT_EQ(static_cast<int>(io.RowSize()), r.row_size);
    // PlacedRowSize also checks every column offset, so this line covers the layout's whole
    // placement, not only its total size.
    EXPECT_EQ(PlacedRowSize(io), r.row_size);
    // The layout must report zero from Missing() for every table.
    EXPECT_EQ(io.Missing(), 0);
    // Rows that share a layout carry no column text; their columns are covered by the row that
    // owns the layout.
    if (r.columns) {
      EXPECT_EQ(ColumnsOf(io), r.columns);
    }

    // The key must be built over this row's layout object. db.revhx shares db.revdx's key and
    // db.rev's layout, so db.revdx's key must sit over db.rev's layout too.
    EXPECT_EQ(key.Base(), &io);
    // Key columns must match in names and in order.
    EXPECT_EQ(KeyTextOf(key), r.key);
    // Only db.integedss may report a short key; every other row must report false.
    EXPECT_EQ(key.ShortKey(), SameText(r.name, "db.integedss"));
    // Each key column is looked up by name in the layout and must sit at the same offset with the
    // same direction, so a key can't read a column from elsewhere or sort it the other way.
    for (int k = 0; k < key.Count(); ++k) {
      const DbAttr &a = key.Attr(k);
      const DbAttr &base = io.Attr(io.IndexOf(a.name));
      EXPECT_EQ(a.offset, base.offset) << a.name;
      EXPECT_EQ(a.direction, base.direction) << a.name;
    }

    // A shared key must come from a row earlier in the list and be the same object. The ASSERTs
    // stop the test when the name is unknown (-1) or names this row or a later one.
    if (r.key_shared) {
      int j = IndexOfTable(r.key_shared);
      ASSERT_GE(j, 0);
      ASSERT_LT(j, i);
      EXPECT_EQ(d.recordDb, DbTableList[j].recordDb);
    } else {
      // A key declared as its own must be a pointer that no earlier owning row used.
      EXPECT_TRUE(seen_keys.insert(d.recordDb).second) << "key not its own";
    }
    // Layouts follow the same rule as keys. In addition, a sharing row must give no column text
    // and an owning row must give it, which keeps kRows itself consistent.
    if (r.layout_shared) {
      int j = IndexOfTable(r.layout_shared);
      ASSERT_GE(j, 0);
      ASSERT_LT(j, i);
      EXPECT_EQ(d.recordIo, DbTableList[j].recordIo);
      EXPECT_EQ(r.columns, nullptr);
    } else {
      EXPECT_TRUE(seen_layouts.insert(d.recordIo).second)
          << "layout not its own";
      EXPECT_NE(r.columns, nullptr);
    }
  }
}

// Each named table number must index the row of that name. Given kRows's order, this passes only
// with kTableExclg at 49, kTableExclgx at 50 and kTableHaveg at 74.
TEST(TableListTest, NumbersNameTheirRows) {
  struct Case {
    int number;
    const char *name;
  };
  const Case kCases[] = {
      {kTableNameval, "db.nameval"}, {kTableView, "db.view"},
      {kTableHave, "db.have"},       {kTableHaveg, "db.haveg"},
      {kTableExclg, "db.exclg"},     {kTableExclgx, "db.exclgx"},
      {kTableIxtext, "db.ixtext"},   {kTableSendq, "db.sendq"},
      {kTableMonitor, "db.monitor"},
  };
  for (const Case &c : kCases) {
    EXPECT_STREQ(DbTableList[c.number].name, c.name);
  }
}

TEST(TableListTest, LockOrderIsTheListOrderWithGraphLocksAfterGraphHaves) {
  // The exported pointer must point at the lock-order array itself.
  EXPECT_EQ(DbTableLockOrderPtr, DbTableLockOrder);
  std::set<int32_t> numbers;
  // position[n] is the slot where table n sits in the lock order; an entry is written only after
  // its n has passed the range checks above it.
  int position[kDbTableCount];
  for (int i = 0; i < kDbTableCount; ++i) {
    int32_t n = DbTableLockOrder[i];
    ASSERT_GE(n, 0);
    ASSERT_LT(n, kDbTableCount);
    // A table number seen twice fails. Together with the size check after the loop, this makes the
    // lock order a permutation of all the tables.
    EXPECT_TRUE(numbers.insert(n).second) << n << " twice";
    position[n] = i;
  }
  EXPECT_EQ(numbers.size(), size_t{kDbTableCount});
  // Both graph-lock tables must come after db.haveg, and db.exclgx must come right after db.exclg.
  EXPECT_GT(position[kTableExclg], position[kTableHaveg]);
  EXPECT_GT(position[kTableExclgx], position[kTableHaveg]);
  EXPECT_EQ(position[kTableExclgx], position[kTableExclg] + 1);
  // Every other table keeps its place relative to the rest.
  int previous = -1;
  // With those two skipped, the remaining numbers must rise strictly, meaning they appear in list
  // order.
  for (int i = 0; i < kDbTableCount; ++i) {
    int32_t n = DbTableLockOrder[i];
    if (n == kTableExclg || n == kTableExclgx) continue;
    EXPECT_GT(n, previous);
    previous = n;
  }
  // Worked slots: numbers 49 and 50 leave their places, so 51 through 74 each move up two slots
  // (51 at 49, 52 at 50, 74 at 72). Then 49 and 50 take slots 73 and 74, right after db.haveg.
  EXPECT_EQ(DbTableLockOrder[49], 51);
  EXPECT_EQ(DbTableLockOrder[50], 52);
  EXPECT_EQ(DbTableLockOrder[73], 49);
  EXPECT_EQ(DbTableLockOrder[74], 50);
}

}  // namespace
