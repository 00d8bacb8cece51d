/*
 * Defines the interface's destructor; each disabled operation ignores its arguments and does
 * nothing.
 */
#include "db/serverlocks.h"

ServerLocks::~ServerLocks() = default;

void ServerLocksDisabled::Lock(const StrPtr &, const StrPtr &, int, Error *) {}

void ServerLocksDisabled::Unlock(const StrPtr &, const StrPtr &, int, Error *) {
}

void ServerLocksDisabled::Retain(const StrPtr &, const StrPtr &, Error *) {}
