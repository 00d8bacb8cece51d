/*
 * Defines the table and cursor messages. The local Code fixes what they all share (fatal severity,
 * generic code 33 and the engine's subsystem), so each entry supplies only its argument count and
 * its number.
 */
#include "db/msgdbtable.h"

#include "db/msgdb.h"

namespace {
// argc is the number of %name% arguments in the entry's text, checked entry by entry: 0 for
// kErrorAlreadySet, 1 for each message naming only %table%, 3 for kFormatUnsupported's %op%,
// %table% and %level%.
constexpr uint32_t Code(int argc, int number) {
  return MessageCode(kSeverityFatal, argc, 33, MsgDb::kSubsystem, number);
}
}  // namespace

const MessageId MsgDbTable::kErrorAlreadySet{
    Code(0, 100), "Error object passed to database already set with an error"};
const MessageId MsgDbTable::kOpenError{Code(1, 101),
                                       "Database open error on %table%!"};
const MessageId MsgDbTable::kCaseOrderMismatch{
    Code(0, 102), "BTree Case Order Mismatch! Check %'zqd -Cx'% flag usage."};
const MessageId MsgDbTable::kRecursiveLock{
    Code(1, 103), "Recursive database lock detected on %table%!"};
const MessageId MsgDbTable::kLockError{Code(1, 104),
                                       "Database locking error on %table%!"};
const MessageId MsgDbTable::kGetNoReadLock{Code(1, 105),
                                           "dbget %table%: no read lock!"};
const MessageId MsgDbTable::kGenerationRepeated{
    Code(0, 106),
    "Generation number on page repeatedly newer than generation number on "
    "metapage."};
const MessageId MsgDbTable::kGetError{Code(1, 107),
                                      "Database get error on %table%!"};
const MessageId MsgDbTable::kFormatRange{
    Code(0, 108), "Database must be 98.1 through 2026.1 format."};
const MessageId MsgDbTable::kFormatUnsupported{
    Code(3, 109), "db%op%: %table% record format %level% unsupported!"};
const MessageId MsgDbTable::kPutNoWriteLock{Code(1, 110),
                                            "dbput %table%: no write lock!"};
const MessageId MsgDbTable::kKeyTooLong{Code(0, 111),
                                        "Record key exceeds max size!"};
const MessageId MsgDbTable::kWriteError{Code(1, 112),
                                        "Database write error on %table%!"};
const MessageId MsgDbTable::kDelNoWriteLock{Code(1, 113),
                                            "dbdel %table%: no write lock!"};
const MessageId MsgDbTable::kDeleteError{Code(1, 114),
                                         "Database delete error on %table%!"};
const MessageId MsgDbTable::kScanNoReadLock{Code(1, 115),
                                            "dbscan %table%: no read lock!"};
const MessageId MsgDbTable::kScanError{Code(1, 116),
                                       "Database scan error on %table%!"};
// Takes the same %op% word as kFormatUnsupported, so a damaged row and an unknown version byte
// report the operation alike.
const MessageId MsgDbTable::kRecordDamaged{
    Code(2, 117), "db%op%: %table% record is damaged!"};
const MessageId MsgDbTable::kScanRetries{
    Code(2, 118),
    "dbscan %table%: page generation still newer than the metapage after "
    "%retries% retries!"};
// Numbers come from the second argument, not from the order of the entries: kPutNoFile is 120
// although it stands before kBadCaseStamp at 119. Logs match on these codes, so a number once
// given does not move.
const MessageId MsgDbTable::kPutNoFile{
    Code(1, 120), "dbput %table%: the table has no file to hold the row!"};
const MessageId MsgDbTable::kBadCaseStamp{
    Code(2, 119), "Table %table% has a bad case order stamp %stamp%!"};
