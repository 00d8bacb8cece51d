/*
 * Defines the gzip stream's messages and the translation messages of the text files. The coder
 * failures and the bad magic are fatal; they share the third and fourth MessageCode fields and
 * differ only in the last. The end-of-file message carries nothing but its error severity.
 */
#include "foundation/msggzip.h"

// Constant-initialised: static initialisers elsewhere may add these messages.
constinit const MessageId MsgGzip::kDeflateInitFailed = {
    MessageCode(kSeverityFatal, 0, 33, 1, 18), "DeflateInit failed!"};
constinit const MessageId MsgGzip::kDeflateFailed = {
    MessageCode(kSeverityFatal, 0, 33, 1, 16), "Deflate failed!"};
constinit const MessageId MsgGzip::kDeflateEndFailed = {
    MessageCode(kSeverityFatal, 0, 33, 1, 17), "DeflateEnd failed!"};
constinit const MessageId MsgGzip::kInflateInitFailed = {
    MessageCode(kSeverityFatal, 0, 33, 1, 20), "InflateInit failed!"};
constinit const MessageId MsgGzip::kInflateFailed = {
    MessageCode(kSeverityFatal, 0, 33, 1, 19), "Inflate failed!"};
constinit const MessageId MsgGzip::kBadMagic = {
    MessageCode(kSeverityFatal, 0, 33, 1, 21), "Gzip magic header wrong!"};
constinit const MessageId MsgGzip::kUnexpectedEof = {
    MessageCode(kSeverityError, 0, 0, 0, 0), "Unexpected end of file"};
constinit const MessageId MsgGzip::kTrailerMismatch = {
    MessageCode(kSeverityError, 1, 33, 1, 24),
    "Compressed data[ of %file%] do not match their CRC-32 and length."};

// A warning with two placeholders: the line counter as %arg% and the path as %name%.
constinit const MessageId MsgGzip::kTranslationFailed = {
    MessageCode(kSeverityWarning, 2, 0, 1, 460),
    "Translation of file content failed near line %arg%[ file %name%]"};
constinit const MessageId MsgGzip::kPartialCharacter = {
    MessageCode(kSeverityInfo, 0, 0, 1, 461),
    "Partial character in translation"};

// Pins the bad-magic code and the bare error code used by kUnexpectedEof, so a change to
// MessageCode's packing fails the build.
static_assert(MessageCode(kSeverityFatal, 0, 33, 1, 21) == 0x40210415);
static_assert(MessageCode(kSeverityError, 0, 0, 0, 0) == 0x30000000);
