// The JSON operations that the code-review rename handlers share. Each
// changes the document it is given in place and answers whether it changed
// anything; names compare byte for byte unless said otherwise.
//
// The JSON library's exceptions pass out (a text member that is no text, a
// list that is no list): the handler that calls them catches them for the
// whole record and keeps the record as it was.
#ifndef QF_TOOL_REVIEW_VETRARENAMES_H_
#define QF_TOOL_REVIEW_VETRARENAMES_H_

#include <nlohmann/json.hpp>
#include <string>

// record[member], when record is an object and the member is there and not
// null, becomes new_name when its text equals old_name (both lower-cased in
// ASCII first when ignore_case).
bool renameTextMember(nlohmann::json *record, const char *member,
                      const std::string &old_name, const std::string &new_name,
                      bool ignore_case);
// renameObjectKey on record[member], when record is an object holding it.
bool renameMemberKey(nlohmann::json *record, const char *member,
                     const std::string &old_name, const std::string &new_name);
// The member old_name of an object moves to new_name, replacing what
// new_name held. Equal names keep the member where it is.
bool renameObjectKey(nlohmann::json *object, const std::string &old_name,
                     const std::string &new_name);
// Every element of a list, or member value of an object, that is the text
// old_name becomes new_name; anything else is left alone.
bool replaceInList(nlohmann::json *list, const std::string &old_name,
                   const std::string &new_name);
// replaceInList on what the pointer addresses inside record, if anything.
bool replaceInListAt(nlohmann::json *record,
                     const nlohmann::json::json_pointer &pointer,
                     const std::string &old_name, const std::string &new_name);
// The texts of record["streams"], each split at its last '-' into a prefix
// and a name: a name equal to old_name becomes new_name when the prefix
// fits the rule type ("user" or "personal" for "user", "group" for
// "group", "project" or "group-vetra-project" for "project").
bool renameStreams(nlohmann::json *record, const std::string &type,
                   const std::string &old_name, const std::string &new_name);
// For type "user": replaceInList on the lists "addedOptional",
// "madeOptional" and "madeRequireOptional" of record's
// "details"/"reviewers".
bool renameOptionalReviewers(nlohmann::json *record, const std::string &type,
                             const std::string &old_name,
                             const std::string &new_name);

// Throws the library's type error unless value is a list or null: the
// handlers and the link walk step through such lists element by element.
void requireList(const nlohmann::json &value);

#endif  // QF_TOOL_REVIEW_VETRARENAMES_H_
