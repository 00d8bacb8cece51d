// ServerLocks: the server's entity locks (lock files in the server's lock
// directory), as the database engine sees them.
//
// The engine takes one kind of entity lock itself: before it locks a
// partitioned table, its table locker locks the entity of type "db-pt"
// named after the table's list name, so that other processes working on the
// same partition wait for it. The server layer owns the lock files and fills
// this interface in; the engine only calls it through the table set, which
// holds one when its owner hands it one and otherwise takes no entity locks.
//
// Until the server layer's own locks exist, ServerLocksDisabled stands in:
// every operation does nothing, adds nothing to the error and prints
// nothing, exactly as a server running with its locks disabled.
//
// Ownership: the owner of the table set (the server layer) makes, keeps and
// deletes the object; the engine only borrows it.
//
// Thread rules: an object belongs to the thread of its table set.
#ifndef QF_DB_SERVERLOCKS_H_
#define QF_DB_SERVERLOCKS_H_

#include "foundation/strbuf.h"

class Error;

class ServerLocks {
 public:
  // The entity type that guards a partitioned table.
  static constexpr const char *kPartitionedTable = "db-pt";

  ServerLocks() = default;
  ServerLocks(const ServerLocks &) = delete;
  ServerLocks &operator=(const ServerLocks &) = delete;
  virtual ~ServerLocks();

  // Takes the lock of the entity (type, name): exclusive when exclusive is
  // 1, shared otherwise. A lock this object already holds on a partitioned
  // table (or on a client or label entity) is entered again, one hold more.
  // Failures are added to *e.
  virtual void Lock(const StrPtr &type, const StrPtr &name, int exclusive,
                    Error *e) = 0;
  // Releases one hold of the entity's lock. flag is the server layer's own;
  // the table locker passes 0. Failures are added to *e.
  virtual void Unlock(const StrPtr &type, const StrPtr &name, int flag,
                      Error *e) = 0;
  // Takes the entity's lock, or finds it held, and marks it kept: releasing
  // this object's unkept locks leaves it held. Failures are added to *e, or
  // dropped when e is null.
  virtual void Retain(const StrPtr &type, const StrPtr &name, Error *e) = 0;
};

// Server locks switched off: nothing is locked, released or reported.
class ServerLocksDisabled final : public ServerLocks {
 public:
  ServerLocksDisabled() = default;

  void Lock(const StrPtr &type, const StrPtr &name, int exclusive,
            Error *e) override;
  void Unlock(const StrPtr &type, const StrPtr &name, int flag,
              Error *e) override;
  void Retain(const StrPtr &type, const StrPtr &name, Error *e) override;
};

#endif  // QF_DB_SERVERLOCKS_H_
