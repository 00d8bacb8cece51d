// Which rows of a server belong to which entity: for every table of the
// table list, the columns that name an owner and how. When a merge takes an
// entity out (-f blasting it on either side, a label rejected for naming no
// change the merge holds or a rejected one, a user whose record the run
// takes from the other side), its rows are found through this declaration
// and go to the rejects journal with it; written, they would be read as rows
// of whatever entity of that name the output keeps.
//
// Changes, jobs and traitlots are owners too, but their columns are the
// renumbering rules' (kRenumberColumnTable and TableRenumberMask in
// tool/merger.h): a column those rules map is accounted for there, and only
// the columns a table's own rule maps, or that no rule maps, are named here.
//
// Rows name more than entities: a revision (a depot file and its revision
// numbers), an opened file (a client path of "db.working"), a shelf
// ("//<change>/..."). When a row leaves, every row naming what it is
// leaves with it, until nothing more leaves; the kinds below say which
// columns name what, and tool/divertedrows.cc follows them.
//
// What a depot holds is its by its path's first component, whatever its
// type: revisions, streams ("//<depot>/<stream>"), graph repos
// ("//<depot>/<repo>") and the data files of unloaded entities; a depot
// that leaves takes them all.
//
// Every column of every merged table is placed: as naming an owner (and of
// which kind), as naming an entity that does not own the row (kNotOwner,
// with the reason), or, in the second declaration below, as naming
// nothing, with the reason. A new table or column must be placed, or the
// coverage test (tests/tool/ownership_test.cc) fails.
//
// Thread rules: constant data.
#ifndef QF_TOOL_OWNERSHIP_H_
#define QF_TOOL_OWNERSHIP_H_

#include <cstdint>
#include <span>
#include <string>

#include "foundation/strbuf.h"

struct DbAttr;

enum class OwnerKind : uint8_t {
  // The column holds a domain entity's name (client, label, stream, branch
  // and the other domain types share one name space).
  kEntityName,
  // The column holds a client path, "//<client>/...".
  kClientPath,
  // The column holds a depot path, "//<depot>/...": the row is one of the
  // depot's revisions (rev names its revision column).
  kDepotPath,
  // The column holds a depot file of which the row names revisions: the
  // one in rev, or those from after rev up to rev_end (an integration's
  // range); without rev, the file as a whole. The row leaves when its
  // depot leaves or a revision it names does.
  kRevision,
  // The column holds a client path, "//<client>/...", naming an opened
  // file: the row leaves with the client and with the opened file.
  kOpenedFile,
  // The column holds a depot file that, with the client its client column
  // names, is an opened file (a lock's): the row leaves with that opened
  // file, and with the depot or the file as a whole, as kRevision's does.
  kOpenedDepotFile,
  // The column holds a shelf path, "//<change>/...": the row belongs to
  // that changelist and leaves with it (a blasted client's pending shelf),
  // and with the shelved file the path names.
  kShelfPath,
  // The column holds the shelf path, "//<change>/...", of the row's own
  // shelved file: when the row leaves, the rows naming that shelved file
  // (a kShelfPath column) leave with it, as an opened file's do.
  kShelvedFile,
  // The column holds a remote spec's id.
  kRemote,
  // The column holds a server spec's id.
  kServer,
  // The column holds a graph repo's name, "//<depot>/<repo>": the row is
  // one of the repo's (its record, refs, history, a fork of it, a
  // submodule naming it), and leaves with it.
  kRepo,
  // The column holds a user's name: the row is one of the user's own
  // (tickets, keys, review lines). Where both sources hold a user, the run
  // keeps one side's record (-ul, -ur, -f's default to the left) and the
  // other side's rows of that user leave with its record.
  kUser,
  // The client of a changelist, or the stream it was made in: the pending
  // changelists (not the submitted history, which keeps the names it was
  // made under) go with the client or stream, and with them every row that
  // names them in a change column of the renumbering rules. Written, a
  // pending changelist would be opened in a client or stream the output
  // lacks, or in the other side's of that name.
  kPendingChanges,
  // The entity's own row; its table's rule decides it (a name-clash rule
  // writing the force line, the user rule keeping one side's record).
  kEntityRow,
  // A change, job or traitlot that the table's own rule maps (not through
  // the renumbering mask); the rule rejects a row naming a rejected one.
  kOwnRenumbering,
  // Names an entity without being one of its rows (a parent stream, a
  // client's stream, the other stream of a relation or integration; why
  // says which): the row holds only while what it names is sure to stay.
  // When that entity leaves and no entity of its name stays in the output,
  // the row leaves with it; a row that is an entity's own record (its
  // entity column names it: a child stream, a client of the stream) takes
  // that entity with it, whole, and so on down.
  // When a namesake of the other side's stays, the row stays naming it,
  // and under -f the force log names the row.
  kReliesOn,
  // The column holds the librarian file a revision's content is stored in
  // (with its librarian revision), "//<depot>/...": a lazy copy's names
  // another file's. The row leaves when that depot leaves: written, it
  // would read the content of whatever file of that name the output's
  // depot of the name stores.
  kArchiveFile,
  // The column holds the depot file of the other half of a moved file (a
  // move/add names its move/delete's file, and that one the move/add's),
  // opened or shelved with it in one client or shelf, which the client
  // column names: the two halves leave together, as neither means
  // anything alone.
  kMovedFile,
  // Names an entity of another realm (realm says which) without being one
  // of its rows, why says why: the row holds while an entity of the name
  // stays. Under -f a right entity of a left one's name is blasted, and
  // a right row naming it that stays then names the left one: the force
  // log names each such row (its entity column's, as word calls it).
  kNamesKept,
  // Names an entity without being one of its rows (why says why), or the
  // whole table (column null) is never merged.
  kNotOwner,
};

// The realms of names an owner column points into.
enum class OwnerRealm : uint8_t {
  kDomain,
  kDepot,
  kRemote,
  kServer,
  kUser,
  kRepo,
  kLdap,
  kNone
};

struct OwnerColumn {
  int table;           // the table-list index
  const char *column;  // null: every column of a table that is not merged
  OwnerKind kind;
  // For kNotOwner, kOwnRenumbering, kReliesOn and kNamesKept; else null.
  const char *why;
  // For kDepotPath and kRevision: the revision column, and for a range
  // its last revision's (rev being the one before its first).
  const char *rev = nullptr;
  const char *rev_end = nullptr;
  // For kOpenedDepotFile: the column naming the opened file's client; for
  // kMovedFile, the client or shelf (a change) both halves are in.
  const char *client = nullptr;
  // For kReliesOn in an entity's own record: the column naming that
  // entity, which leaves whole with the row; for kNamesKept, the column
  // naming the row's own entity.
  const char *entity = nullptr;
  // For kNamesKept: the realm of the entity the column names, and what the
  // force log calls the row's own entity (null: the word its domain type
  // column gives).
  OwnerRealm names = OwnerRealm::kNone;
  const char *word = nullptr;
  // For kReliesOn in a row that is not an entity's own record: the column
  // naming the entity the row is of. Where the stream a row relies on
  // leaves for the other side's namesake, the row stays naming that one,
  // and the force log names it by this entity (or by entity), as word
  // calls it.
  const char *of = nullptr;
};

// The whole declaration, in table order.
std::span<const OwnerColumn> OwnershipDeclaration();

// Columns of merged tables that name nothing a row could belong to or
// leave with (dates, digests, texts, flags, the row's own sequence
// numbers ...): several columns of one table under one reason.
struct PlainColumns {
  int table;
  const char *columns;  // blank-separated column names
  const char *why;
};
std::span<const PlainColumns> PlainColumnDeclaration();

// The realm whose entities the kind's column names; kNone for the kinds
// through which no row leaves by name.
OwnerRealm RealmOf(OwnerKind kind);

// The owner a row's column names, as the realm's names are written: the
// text itself, or the first component of a "//" path. Empty for none.
std::string OwnerNameOf(OwnerKind kind, const DbAttr &attr, const char *row);

// A name as a set of a root's names holds it: folded when the case mode
// folds (1), else as it is (0, and 2, where names differing in case are
// different names). Two names are one entity's exactly when their keys
// are equal.
std::string CaseModeKey(const StrPtr &name);
std::string CaseModeKey(const std::string &name);
// The same into *key, whose storage is reused.
void AssignCaseModeKey(const char *text, size_t length, std::string *key);

#endif  // QF_TOOL_OWNERSHIP_H_
