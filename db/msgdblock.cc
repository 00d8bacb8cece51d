/*
 * Defines the table locker's two messages; the local Code supplies what they share, so each entry
 * gives only its argument count and number.
 */
#include "db/msgdblock.h"

#include "db/msgdb.h"

namespace {
constexpr uint32_t Code(int argc, int number) {
  return MessageCode(kSeverityFatal, argc, 33, MsgDb::kSubsystem, number);
}
}  // namespace

const MessageId MsgDbLock::kLockedAfter{
    Code(2, 320), "Locking failure: %table% locked after %table2%!"};
const MessageId MsgDbLock::kNoUpgrade{
    Code(1, 321), "Locking failure: no upgrading %table%'s lock!"};
