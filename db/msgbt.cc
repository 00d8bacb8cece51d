#include "db/msgbt.h"

#include "db/msgdb.h"

namespace {
constexpr uint32_t Code(int number) {
  return MessageCode(kSeverityFatal, 0, 33, MsgDb::kSubsystem, number);
}
}  // namespace

const MessageId MsgBt::kCorrupt{Code(66), "BTree is corrupt!"};
const MessageId MsgBt::kOpenCreate{Code(67),
                                   "BTree could not be opened or created!"};
const MessageId MsgBt::kInternalUsage{Code(68),
                                      "Internal BTree usage is not supported!"};
const MessageId MsgBt::kAllocation{Code(69), "Allocation failure in db!"};
const MessageId MsgBt::kVariation{Code(70),
                                  "BTree variation is not supported!"};
const MessageId MsgBt::kSystemFailure{Code(71),
                                      "Internal BTree system failure!"};
const MessageId MsgBt::kLaterVersion{
    Code(87),
    "BTree has already been accessed by a later version of the Quillmar "
    "server!"};

const MessageId *MsgBt::ForStatus(unsigned status) {
  switch (status) {
    case 0:
      return nullptr;
    case 1:
      return &kCorrupt;
    case 2:
      return &kOpenCreate;
    case 3:
      return &kInternalUsage;
    case 4:
      return &kAllocation;
    case 5:
      return &kVariation;
    case 6:
      return &kLaterVersion;
    default:
      return &kSystemFailure;
  }
}
