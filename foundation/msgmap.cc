/*
 * Defines the view-mapping messages with raw codes rather than MessageCode, as plain const rather
 * than constinit. Four of the texts take the offending pattern as %arg%. The two
 * excess-combination messages take no placeholder.
 */
#include "foundation/msgmap.h"

const MessageId MsgMap::kOnlyThreeDots = {
    0x31011023, "Only three %'...'% permitted in '%arg%'."};
const MessageId MsgMap::kTooManyStars = {0x31011024,
                                         "Too many %'*'%'s in '%arg%'."};
const MessageId MsgMap::kDuplicateWildcards = {
    0x31011025, "Duplicate wildcards in '%arg%'."};
const MessageId MsgMap::kJuxtaposedWildcards = {
    0x3127104a, "Senseless juxtaposition of wildcards in '%arg%'."};
const MessageId MsgMap::kTooManyWildcards = {
    0x3027104f, "Excessive combinations of wildcards in path and maps."};
const MessageId MsgMap::kJoinTooLarge = {
    0x30271049, "Excessive combinations of wildcard %'...'% in path and maps."};
