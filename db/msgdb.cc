/*
 * Defines the engine's messages and its fatal path. The IntV message carries a code built by
 * MessageCode, each schema fault shares the bare fatal code 0x40000000, and DbFailAndExit passes
 * the process-wide Error to the process reporter.
 */
#include "db/msgdb.h"

#include <cstdlib>

#include "foundation/errorreporter.h"
#include "foundation/interrupthooks.h"

const MessageId MsgDb::kIntVHighBit{
    MessageCode(kSeverityError, 0, 35, MsgDb::kSubsystem, 200),
    "High order bit set in IntV database field."};

const MessageId MsgDb::kTooManyFields{0x40000000, "Too many fields!"};
const MessageId MsgDb::kBadTypeAttr{0x40000000, "Bad type attr %attr%!"};
const MessageId MsgDb::kRecordSize{
    0x40000000, "DbRecord %trace% size %size% vs %dataSize%!"};
const MessageId MsgDb::kRecordAttributes{
    0x40000000, "DbRecord %trace% attributes %found% >= %other%!"};
const MessageId MsgDb::kBadAttrOrder{
    0x40000000, "Bad attr order for %trace% at %d %attr% vs %other%!"};

Error *DbFatalError() { return &ProcessError(); }

void DbFailAndExit(Error *e) {
  ProcessErrorReporter().FailAndExit(*e);
  // Only reached when e held no failure: a fatal path never returns.
  std::exit(-1);
}
