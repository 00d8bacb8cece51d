// The ownership declaration: see tool/ownership.h.
#include "tool/ownership.h"

#include <cstring>

#include "db/dbrecord.h"
#include "schema/tablelist.h"
#include "tool/rowvalues.h"

namespace {

using K = OwnerKind;

constexpr char kShelved[] =
    "a shelved record belongs to its shelf changelist, which outlives the "
    "client that shelved it";
constexpr char kParent[] =
    "names the parent stream; a child keeps its parent's name whichever "
    "side's parent stays";
constexpr char kTemplates[] =
    "the template rules map it themselves (numbers and the change text)";
constexpr char kUnmerged[] = "the table is not merged";

constexpr OwnerColumn kDeclaration[] = {
    {kTableConfigh, "CXserver", K::kNotOwner,
     "the server a setting was made for; -c takes one side's settings"},
    {kTableUpgradesRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableUpgrades, nullptr, K::kNotOwner, kUnmerged},
    {kTableLogger, nullptr, K::kNotOwner, kUnmerged},
    {kTableTopology, nullptr, K::kNotOwner, kUnmerged},
    {kTableServer, "SVid", K::kEntityRow, nullptr},
    {kTableServer, "SVrplFrom", K::kNotOwner,
     "the server a replica pulls from, not one of its rows"},
    {kTableSvrview, "SFid", K::kServer, nullptr},
    {kTableRemote, "RMid", K::kEntityRow, nullptr},
    {kTableRemote, "RMfetch", K::kNotOwner,
     "the other server's changelist a fetch reached, kept as it is"},
    {kTableRemote, "RMpush", K::kNotOwner,
     "the other server's changelist a push reached, kept as it is"},
    {kTableRmtview, "VRid", K::kRemote, nullptr},
    {kTableStash, "SSclient", K::kEntityName, nullptr},
    {kTableStash, "SSid", K::kNotOwner, "the stash's name within its client"},
    {kTableUserRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableTicketRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableDepot, "DPname", K::kEntityRow, nullptr},
    {kTableStream, "STstream", K::kEntityName, nullptr},
    {kTableStream, "STparent", K::kNotOwner, kParent},
    {kTableStreamrelation, "SOindep", K::kEntityName, nullptr},
    {kTableStreamrelation, "SOdep", K::kNotOwner,
     "the dependent stream; the relation is the independent stream's"},
    {kTableStreamview, "VIname", K::kEntityName, nullptr},
    {kTableStreamviewx, "SXstream", K::kEntityName, nullptr},
    {kTableStreamviewx, "SXsource", K::kNotOwner,
     "the stream a line was inherited from"},
    {kTableStreamq, "SQstream", K::kEntityName, nullptr},
    // A Key column: the stream the integration went to.
    {kTableIntegedss, "SItokey", K::kEntityName, nullptr},
    {kTableDomain, "DOname", K::kEntityRow, nullptr},
    {kTableDomain, "DOstream", K::kNotOwner,
     "the stream a client is of; the client row is its own"},
    {kTableDomain, "DOserverid", K::kNotOwner,
     "the server a client is bound to"},
    {kTableTemplate, "TVname", K::kEntityName, nullptr},
    {kTableTemplate, "TVchange", K::kOwnRenumbering, kTemplates},
    {kTableTemplate, "TVparent", K::kNotOwner, kParent},
    {kTableTemplatesx, "TSshelf", K::kOwnRenumbering, kTemplates},
    {kTableTemplatesx, "TSname", K::kEntityName, nullptr},
    {kTableTemplatesx, "TSwchange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatesx, "TSparent", K::kNotOwner, kParent},
    {kTableTemplatesx, "TSochange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatewx, "TWclient", K::kEntityName, nullptr},
    {kTableTemplatewx, "TWname", K::kNotOwner,
     "the stream of a client's working template; the template is the "
     "client's"},
    {kTableTemplatewx, "TWwchange", K::kOwnRenumbering, kTemplates},
    {kTableTemplatewx, "TWparent", K::kNotOwner, kParent},
    {kTableTemplatewx, "TWochange", K::kOwnRenumbering, kTemplates},
    {kTableViewRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableView, "VIname", K::kEntityName, nullptr},
    {kTableRepoview, nullptr, K::kNotOwner, kUnmerged},
    {kTableHaveview, "VIname", K::kEntityName, nullptr},
    {kTableResolve, "RStfile", K::kClientPath, nullptr},
    {kTableResolvex, "RStfile", K::kNotOwner, kShelved},
    {kTableResolveg, "RStfile", K::kClientPath, nullptr},
    {kTableHaveRp, nullptr, K::kNotOwner, kUnmerged},
    {kTableHavePt, nullptr, K::kNotOwner, kUnmerged},
    {kTableHave, "HAcfile", K::kClientPath, nullptr},
    {kTableLabel, "LAname", K::kEntityName, nullptr},
    {kTableLocks, "LOclient", K::kEntityName, nullptr},
    {kTableLocksg, "LOclient", K::kEntityName, nullptr},
    {kTableExcl, "EXclient", K::kEntityName, nullptr},
    {kTableScandir, nullptr, K::kNotOwner, kUnmerged},
    {kTableScanctl, nullptr, K::kNotOwner, kUnmerged},
    {kTableStoragesh, nullptr, K::kNotOwner, kUnmerged},
    {kTableStorage, nullptr, K::kNotOwner, kUnmerged},
    {kTableStorageg, nullptr, K::kNotOwner, kUnmerged},
    {kTableStoragesx, nullptr, K::kNotOwner, kUnmerged},
    {kTableRev, "REdfile", K::kDepotPath, nullptr},
    {kTableRevtx, "REdfile", K::kDepotPath, nullptr},
    {kTableRevcx, "RXdfile", K::kDepotPath, nullptr},
    {kTableRevdx, "REdfile", K::kDepotPath, nullptr},
    {kTableRevhx, "REdfile", K::kDepotPath, nullptr},
    {kTableRevpx, "REdfile", K::kDepotPath, nullptr},
    {kTableRevsx, "REdfile", K::kDepotPath, nullptr},
    {kTableRevsh, "REdfile", K::kDepotPath, nullptr},
    {kTableRevbx, "REdfile", K::kDepotPath, nullptr},
    {kTableRevux, "REdfile", K::kDepotPath, nullptr},
    {kTableRevstg, nullptr, K::kNotOwner, kUnmerged},
    {kTableRevfs, "RSdfile", K::kDepotPath, nullptr},
    {kTableWorking, "WOcfile", K::kClientPath, nullptr},
    {kTableWorking, "WOclient", K::kEntityName, nullptr},
    {kTableWorkingx, "WOcfile", K::kNotOwner, kShelved},
    {kTableWorkingx, "WOclient", K::kNotOwner, kShelved},
    {kTableWorkingx, "WOchange", K::kOwnRenumbering,
     "the shelved-files rule maps it itself"},
    {kTableWorkingx, "WOtraitlot", K::kOwnRenumbering,
     "the shelved-files rule maps it itself"},
    {kTableWorkingg, "WOcfile", K::kClientPath, nullptr},
    {kTableWorkingg, "WOclient", K::kEntityName, nullptr},
    {kTableHaveg, "GFcfile", K::kClientPath, nullptr},
    {kTableHaveg, "GFclient", K::kEntityName, nullptr},
    {kTableRevtr, "REdfile", K::kDepotPath, nullptr},
    {kTableChange, "CHclient", K::kPendingChanges, nullptr},
    {kTableChange, "CHstream", K::kNotOwner,
     "the stream a changelist was made in"},
    {kTableChangex, "CHclient", K::kPendingChanges, nullptr},
    {kTableChangex, "CHstream", K::kNotOwner,
     "the stream a changelist was made in"},
    {kTableGraphperm, "GPname", K::kNotOwner,
     "the name of a permission line; graph data is kept or dropped whole"},
    {kTableFix, "FXclient", K::kNotOwner,
     "the client a fix was made from; the fix is its changelist's and job's"},
    {kTableFixrev, "FXclient", K::kNotOwner,
     "the client a fix was made from; the fix is its changelist's and job's"},
    {kTableBoddate, nullptr, K::kNotOwner, kUnmerged},
    {kTableBodresolve, "BRclient", K::kEntityName, nullptr},
    {kTableBodresolve, "BRfromchange", K::kOwnRenumbering,
     "the attribute-resolve rule maps it itself"},
    {kTableBodresolve, "BRbasechange", K::kOwnRenumbering,
     "the attribute-resolve rule maps it itself"},
    {kTableBodresolvex, "BXclient", K::kNotOwner, kShelved},
    {kTableBodtextwx, "BWclient", K::kEntityName, nullptr},
    {kTableIxdate, nullptr, K::kNotOwner, kUnmerged},
    {kTableSendq, nullptr, K::kNotOwner, kUnmerged},
    {kTableSendqPt, nullptr, K::kNotOwner, kUnmerged},
    {kTableJnlack, nullptr, K::kNotOwner, kUnmerged},
    {kTableMonitor, nullptr, K::kNotOwner, kUnmerged},
};

std::string FirstComponent(const StrBuf &text) {
  if (text.Length() < 3 || text[0] != '/' || text[1] != '/') return {};
  const char *start = text.Text() + 2;
  const char *end =
      static_cast<const char *>(std::memchr(start, '/', text.Length() - 2));
  return std::string(start, end ? end : text.Text() + text.Length());
}

}  // namespace

std::span<const OwnerColumn> OwnershipDeclaration() { return kDeclaration; }

OwnerRealm RealmOf(OwnerKind kind) {
  switch (kind) {
    case OwnerKind::kEntityName:
    case OwnerKind::kClientPath:
      return OwnerRealm::kDomain;
    case OwnerKind::kDepotPath:
      return OwnerRealm::kDepot;
    case OwnerKind::kRemote:
      return OwnerRealm::kRemote;
    case OwnerKind::kServer:
      return OwnerRealm::kServer;
    default:
      return OwnerRealm::kNone;
  }
}

std::string OwnerNameOf(OwnerKind kind, const DbAttr &attr, const char *row) {
  const StrBuf &text = TextValue(attr, row);
  if (kind == OwnerKind::kClientPath || kind == OwnerKind::kDepotPath) {
    return FirstComponent(text);
  }
  return std::string(text.Text(), text.Length());
}

std::string CaseModeKey(const std::string &name) {
  if (CaseMode::Get() != 1) return name;
  std::string key(name);
  for (char &c : key) c = static_cast<char>(FoldChar(c));
  return key;
}

std::string CaseModeKey(const StrPtr &name) {
  return CaseModeKey(std::string(name.Text(), name.Length()));
}
