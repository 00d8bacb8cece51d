/*
 * Defines the fatal messages of the B-tree layer, all coded in the database subsystem, and turns a
 * B-tree status number into one of them. Each message code comes from Code, which fixes the
 * severity and subsystem and records how many %name% arguments the text takes. The
 * damaged-table-file messages carry those arguments, while ForStatus serves the plain status
 * messages.
 */
#include "db/msgbt.h"

#include "db/msgdb.h"

namespace {
// Packs fatal severity, the message's argument count and its number within the database subsystem
// into one code; argc defaults to 0 for texts without %name% arguments.
constexpr uint32_t Code(int number, int argc = 0) {
  return MessageCode(kSeverityFatal, argc, 33, MsgDb::kSubsystem, number);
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

// The second argument of Code must equal the number of distinct %name% fields in the text: here
// three (file, size, pageSize), as in each message below.
const MessageId MsgBt::kPageSizeMismatch{
    Code(91, 3),
    "Table file %file% is damaged: its %size% bytes are no whole number of "
    "the %pageSize%-byte pages its header gives."};
const MessageId MsgBt::kTooFewPages{
    Code(92, 2),
    "Table file %file% is damaged: it holds %pages% page(s), too few for a "
    "header and the root of its tree."};
const MessageId MsgBt::kLastPageBeyond{
    Code(93, 3),
    "Table file %file% is damaged: its header has handed out pages up to "
    "page %page%, but the file ends at page %last%."};
const MessageId MsgBt::kFreeRootBeyond{
    Code(94, 3),
    "Table file %file% is damaged: its header puts the tree of its free "
    "pages at page %page%, outside pages 2 to %last%."};
const MessageId MsgBt::kNoRoot{
    Code(95, 2),
    "Table file %file% is damaged: with the %pageSize%-byte pages its header "
    "gives, page 1 holds no root of its tree."};
const MessageId MsgBt::kPageMisplaced{
    Code(96, 3), "Table file %file% is damaged: page %page% holds page %other%."};
const MessageId MsgBt::kChecksumMismatch{
    Code(97, 3),
    "Table file %file% is damaged: its rows do not add up to the checksum "
    "its header keeps (%read% read, %kept% kept)."};

// Status 0 yields nullptr, so a caller must check before reporting; statuses 1 to 6 map in order,
// with 6 giving kLaterVersion.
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
    // Every unsigned status above 6 reports as an internal system failure.
    default:
      return &kSystemFailure;
  }
}
