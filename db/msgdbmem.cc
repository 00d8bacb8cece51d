/*
 * Defines the in-memory tables' one message with the bare fatal code.
 */
#include "db/msgdbmem.h"

const MessageId MsgDbMem::kCompareBeforeKeys{
    0x40000000, "DbVarArray::Compare() called before keys set!"};
