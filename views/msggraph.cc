/*
 * Defines the graph subsystem's message ids. Each pairs a MessageCode (a severity, the number of
 * %field% arguments the text takes, a further number, the subsystem and a unique number) with a
 * text whose placeholders take the arguments callers add. All are constinit, so they are set
 * before any dynamic initialisation runs.
 */
#include "views/msggraph.h"

constinit const MessageId MsgGraph::kEmailStartNotFound = {
    MessageCode(kSeverityError, 1, 33, MsgGraph::kSubsystem, 43),
    "Commit object syntax error: email start not found in %line%."};
constinit const MessageId MsgGraph::kEmailEndNotFound = {
    MessageCode(kSeverityError, 1, 33, MsgGraph::kSubsystem, 44),
    "Commit object syntax error: email end not found in %line%."};
constinit const MessageId MsgGraph::kDateNotFound = {
    MessageCode(kSeverityError, 1, 33, MsgGraph::kSubsystem, 45),
    "Commit object syntax error: date not found in %line%."};
// The tree parse errors take two arguments, the tree id and the offset, which is why 2 follows the
// severity.
constinit const MessageId MsgGraph::kTreeEofMode = {
    MessageCode(kSeverityError, 2, 33, MsgGraph::kSubsystem, 46),
    "Tree parse error on %sha%: eof during mode parse at offset %offset%."};
constinit const MessageId MsgGraph::kTreeEofName = {
    MessageCode(kSeverityError, 2, 33, MsgGraph::kSubsystem, 47),
    "Tree parse error on %sha%: eof during name parse at offset %offset%."};
constinit const MessageId MsgGraph::kTreeEofSha = {
    MessageCode(kSeverityError, 2, 33, MsgGraph::kSubsystem, 48),
    "Tree parse error on %sha%: eof during sha parse at offset %offset%."};
// No number of its own: the check guards against damaged rows only.
constinit const MessageId MsgGraph::kTreeContainsItself = {
    MessageCode(kSeverityError, 1, 33, 0, 0), "Tree %sha% contains itself."};
// The three prefix messages differ only in their unique number and in the object kind named in the
// text.
constinit const MessageId MsgGraph::kCommitPrefixNotUnique = {
    MessageCode(kSeverityError, 1, 1, MsgGraph::kSubsystem, 42),
    "Commit sha prefix %sha% is not unique. Please specify a longer prefix."};
constinit const MessageId MsgGraph::kTreePrefixNotUnique = {
    MessageCode(kSeverityError, 1, 1, MsgGraph::kSubsystem, 57),
    "Tree sha prefix %sha% is not unique. Please specify a longer prefix."};
constinit const MessageId MsgGraph::kTagPrefixNotUnique = {
    MessageCode(kSeverityError, 1, 1, MsgGraph::kSubsystem, 79),
    "Tag sha prefix %sha% is not unique. Please specify a longer prefix."};
constinit const MessageId MsgGraph::kNoSuchObject = {
    MessageCode(kSeverityError, 1, 1, MsgGraph::kSubsystem, 15),
    "No such object %sha%"};
// Takes one argument, %state%.
constinit const MessageId MsgGraph::kRefcountInProgress = {
    MessageCode(kSeverityError, 1, 0, MsgGraph::kSubsystem, 399),
    "Refcounting is in progress(state:%state%). Please retry later."};
