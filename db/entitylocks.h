// EntityLocks: the server's entity locks (lock files in the server's lock
// directory), as the database engine sees them.
//
// The engine takes one kind of entity lock itself: before it locks a
// partitioned table, its table locker locks the entity of type "db-pt"
// named after the table's list name, so that other processes working on the
// same partition wait for it. The server layer owns the lock files and fills
// this interface in (its ServerLocks); the engine only calls it through the
// table set, which holds one when its owner hands it one and otherwise takes
// no entity locks.
//
// EntityLocksDisabled stands in where no server locks are wanted: every
// operation does nothing, adds nothing to the error and prints nothing,
// exactly as a server running with its locks disabled.
//
// Ownership: the owner of the table set (the server layer) makes, keeps and
// deletes the object; the engine only borrows it.
//
// Thread rules: an object belongs to the thread of its table set.
#ifndef QF_DB_ENTITYLOCKS_H_
#define QF_DB_ENTITYLOCKS_H_

#include "foundation/strbuf.h"

class Error;

class EntityLocks {
 public:
  // The entity type that guards a partitioned table.
  static constexpr const char *kPartitionedTable = "db-pt";

  // Modes of Lock.
  enum Mode : int {
    kShared = 0,
    kExclusive = 1,
    kSharedNoWait = 2,
    kExclusiveNoWait = 3,
  };

  EntityLocks() = default;
  EntityLocks(const EntityLocks &) = delete;
  EntityLocks &operator=(const EntityLocks &) = delete;
  virtual ~EntityLocks();

  // Appends a description of every held lock to *out (the server layer's
  // format; nothing when none is held).
  virtual void ListLocks(StrBuf *out) = 0;
  // Takes the lock of the entity (type, name) in mode (see Mode). A lock
  // this object already holds on a partitioned table (or on a client or
  // label entity) is entered again, one hold more. Failures are added to *e.
  virtual void Lock(const StrPtr &type, const StrPtr &name, int mode,
                    Error *e) = 0;
  // Releases one hold of the entity's lock; with remove set the lock file
  // goes too. The table locker passes 0. Failures are added to *e.
  virtual void Unlock(const StrPtr &type, const StrPtr &name, int remove,
                      Error *e) = 0;
  // Marks a lock this object holds as kept: releasing this object's unkept
  // locks leaves it held. A lock not held is reported into *e, or dropped
  // when e is null.
  virtual void Retain(const StrPtr &type, const StrPtr &name, Error *e) = 0;
};

// Entity locks switched off: nothing is locked, released or reported.
class EntityLocksDisabled final : public EntityLocks {
 public:
  EntityLocksDisabled() = default;

  void ListLocks(StrBuf *out) override;
  void Lock(const StrPtr &type, const StrPtr &name, int mode,
            Error *e) override;
  void Unlock(const StrPtr &type, const StrPtr &name, int remove,
              Error *e) override;
  void Retain(const StrPtr &type, const StrPtr &name, Error *e) override;
};

#endif  // QF_DB_ENTITYLOCKS_H_
