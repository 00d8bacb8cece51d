/*
 * Gives the interface its out-of-line destructor and gives the disabled locks bodies that do
 * nothing.
 */
#include "db/entitylocks.h"

EntityLocks::~EntityLocks() = default;

void EntityLocksDisabled::ListLocks(StrBuf *) {}

void EntityLocksDisabled::Lock(const StrPtr &, const StrPtr &, int, Error *) {}

void EntityLocksDisabled::Unlock(const StrPtr &, const StrPtr &, int, Error *) {
}

void EntityLocksDisabled::Retain(const StrPtr &, const StrPtr &, Error *) {}
