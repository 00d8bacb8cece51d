// The data manager's domain look-ups: the named objects of "db.domain"
// (clients, labels, streams, branches, depots, ...).
#include <cstring>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/error.h"
#include "foundation/identifiervalidator.h"
#include "foundation/msgidentifier.h"
#include "foundation/tunabletable.h"
#include "schema/rowholders.h"
#include "schema/tablelist.h"
#include "server/msgserver.h"

namespace {

// Validation rule words of domain names.
constexpr int kKeyRules = 77;
constexpr int kPathLikeRules = 781;  // branches, labels, streams
constexpr int kNameRules = 777;

// Options bit of the data manager: access times are not kept.
constexpr uint32_t kNoAccessUpdate = 4;

struct TypeNames {
  char letter;
  const char *name;
  const char *title;
};

constexpr TypeNames kTypeNames[] = {
    {'b', "branch", "Branch"},     {'c', "client", "Client"},
    {'d', "depot", "Depot"},       {'l', "label", "Label"},
    {'s', "stream", "Stream"},     {'t', "typemap", "Typemap"},
    {'h', "hotfiles", "Hotfiles"},
};

// Only 'C', 'L' and 'S' are folded to lower case (adding 32, the ASCII distance); every other
// letter is returned unchanged, so 'B' stays 'B' and matches no entry of kTypeNames.
char Lower(int type) {
  return type == 'C' || type == 'L' || type == 'S'
             ? static_cast<char>(type + 32)
             : static_cast<char>(type);
}

// The names of a type letter; a letter outside the list names itself
// "unknown".
const TypeNames &NamesOf(int type) {
  static constexpr TypeNames kUnknown{'?', "unknown", "Unknown"};
  for (const TypeNames &t : kTypeNames) {
    // The folded letter is compared, so a stored 'L' finds the label entry.
    if (t.letter == Lower(type)) return t;
  }
  return kUnknown;
}

bool TypesMatch(int stored, int wanted) {
  return Lower(stored) == Lower(wanted);
}

// Whether a stash row (the stash of a shelved or workspace object named
// client//path) exists for name, read under its own lock.
bool StashExists(DataManager *dm, const StrPtr &name) {
  const char *text = name.Text();
  const char *slash = std::strchr(text, '/');
  const char *doubled = std::strstr(text, "//");
  // Both a slash and a doubled slash are required; for "ws1//depot/x" the client is "ws1" and the
  // id is the 9 bytes "//depot/x".
  if (!slash || !doubled) return false;
  StashRow row;
  row.SSclient.Set(text, static_cast<uint32_t>(slash - text));
  row.SSid.Set(doubled,
               static_cast<uint32_t>(name.Length() - (doubled - text)));
  // The key also fixes SStype at 0 and SSseq at 1, so only that record of the stash counts.
  row.SStype = 0;
  row.SSseq = 1;
  // Errors of this look-up stay in a local Error: a failure only makes the answer false and does
  // not reach the caller.
  Error local;
  DbTableLocker locker(dm->TableSet());
  DbTable *table = locker.GetDb(kTableStash, DbTable::kRead);
  if (!table || !locker.LockAll(&local)) return false;
  return table->Get(row.Data(), &local) == 1 && !local.Failed();
}

bool IsSlashesError(const Error &e) {
  // Only the first message is compared, by subsystem and number.
  const MessageId *m = e.MessageCount() ? e.MessageAt(0) : nullptr;
  return m && m->Subsystem() == MsgIdentifier::kSlashes.Subsystem() &&
         m->Number() == MsgIdentifier::kSlashes.Number();
}

bool Is(const StrPtr &name, const char *text) {
  return std::strcmp(name.Text(), text) == 0;
}

}  // namespace

// Returns 1 when name is stored with a matching type. When the row is missing it returns 0, and
// only mode 1, mode 2 or a reserved name of another type adds a message. Mode 2 may also refresh
// the stored access time.
int DataManager::GetDomain(int type, const StrPtr &name, DomainRow *row,
                           int mode, Error *e) {
  // A client named with a path ("ws1//depot/main") is the client before the
  // doubled slash.
  row->DOname = name;
  if (type == 'C' || type == 'c') {
    const char *text = name.Text();
    const char *slash = std::strchr(text, '/');
    // The name is cut only when the first slash is not the first character and is followed
    // directly by a second one, so "ws1/x" keeps its full name.
    if (slash && slash != text && slash[1] == '/') {
      row->DOname.Set(text, static_cast<uint32_t>(slash - text));
    }
  }
  IdentifierValidator(row->DOname).Validate(kKeyRules, e);
  if (e->Failed()) return 0;

  {
    DbTableLocker locker(TableSet());
    DbTable *table = locker.GetDb(kTableDomain, DbTable::kRead);
    if (!table || !locker.LockAll(e)) return 0;
    // On 1 the row's other columns are read, and DOtype and DOaccess are used below.
    const int found = table->Get(row->Data(), e);
    if (e->Failed()) return 0;
    if (found == 1) {
      if (!TypesMatch(row->DOtype, type)) {
        e->AddMessage(MsgServer::kDomainWrongType)
            .AddArg(name)
            .AddArgText(NamesOf(row->DOtype).name)
            .AddArgText(NamesOf(type).name);
        return 0;
      }
      // Only mode 2 updates the access time, and not when the data manager's options turn access
      // updates off.
      if (mode != 2 || (Options() & kNoAccessUpdate)) return 1;
      int64_t now = 0;
      DmvTypeDate::SetNow(&now);
      const int64_t idle = now - row->DOaccess;
      // A recent access is left as it is; for example, with the tunable at 3600 and idle at 600,
      // the function returns 1 without writing.
      if (idle < TunableTable::Value(kTunDmDomainAccessupdate)) return 1;
      // The read lock is dropped before a locker of its own takes the table for writing.
      locker.UnlockAll();

      DbTableLocker writer(TableSet());
      DbTable *w = writer.GetDb(kTableDomain, DbTable::kWrite);
      // Below the force threshold the writer does not wait; when it cannot lock, the row still
      // counts as found and 1 is returned unless the locker set an error.
      const int lock_mode = idle < TunableTable::Value(kTunDmDomainAccessforce)
                                ? DbTableLocker::kNoWait
                                : DbTableLocker::kWait;
      if (!w || !writer.LockAll(e, lock_mode)) return e->Failed() ? 0 : 1;
      // Read again under the write lock: the row may have changed since the
      // read lock was dropped, and only the access time is ours to change.
      DomainRow fresh;
      fresh.DOname = row->DOname;
      // If the row vanished in between, nothing is written and 1 is still returned.
      if (w->Get(fresh.Data(), e) == 1 && !e->Failed()) {
        fresh.DOaccess = now;
        w->Put(fresh.Data(), e);
        // The caller's row takes the new time only when the put succeeded.
        if (!e->Failed()) row->DOaccess = now;
      }
      return 1;
    }
  }

  StrBuf checked(name);
  const bool path_like =
      type == 'b' || type == 'l' || type == 's' || type == 'L' || type == 'S';
  // A missing name is validated again under the rule word of its kind, so a badly formed name
  // reports that instead of a missing domain.
  IdentifierValidator(checked).Validate(path_like ? kPathLikeRules : kNameRules,
                                        e);
  // A slashes error is cleared when the name holds "//" and a stash row exists for it; the name
  // then goes on to the messages below like any valid one.
  if (e->Failed() && IsSlashesError(*e) && std::strstr(name.Text(), "//") &&
      StashExists(this, name)) {
    e->Reset();
  }
  if (e->Failed()) return 0;

  // "depot", "typemap" and "@hotfiles" belong to their own types; for example, asking for "depot"
  // as a client reports depot against client.
  const char reserved = Is(name, "depot")       ? 'd'
                        : Is(name, "typemap")   ? 't'
                        : Is(name, "@hotfiles") ? 'h'
                                                : 0;
  if (reserved && type != reserved) {
    e->AddMessage(MsgServer::kDomainWrongType)
        .AddArg(name)
        .AddArgText(NamesOf(reserved).name)
        .AddArgText(NamesOf(type).name);
  } else if (mode == 1) {
    e->AddMessage(MsgServer::kDomainMissing)
        .AddArgText(NamesOf(type).title)
        .AddArg(name);
  } else if (mode == 2) {
    e->AddMessage(MsgServer::kDomainUnknown)
        .AddArgText(NamesOf(type).title)
        .AddArg(name)
        .AddArgText(NamesOf(type).name);
  }
  return 0;
}

// Sets the update time, and the contents when contents is non-null, of a stored domain under a
// write lock; an invalid or unstored name changes nothing, and a missing row adds no error.
void DataManager::TouchDomain(const StrPtr &name, const int32_t *contents,
                              Error *e) {
  DbTableLocker locker(TableSet());
  DbTable *table = locker.GetDb(kTableDomain, DbTable::kWrite);
  if (!table || !locker.LockAll(e)) return;
  DomainRow row;
  row.DOname = name;
  IdentifierValidator(row.DOname).Validate(kKeyRules, e);
  if (e->Failed()) return;
  if (table->Get(row.Data(), e) != 1 || e->Failed()) return;
  DmvTypeDate::SetNow(&row.DOupdate);
  if (contents) row.DOcontents = *contents;
  table->Put(row.Data(), e);
}
