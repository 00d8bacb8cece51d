// Readers and rewriters of the numbers inside code-review record values:
// topics and stream names that embed a changelist, review or job number,
// an activity's target text, lists of record ids, and numbers kept either
// as JSON integers or as decimal texts. They read the merger's offsets and
// never write them.
//
// The JSON library's exceptions pass out of relocateIdList, getNumberAt and
// getMemberText: the relocator that calls them catches them for the whole
// record.
#ifndef QF_TOOL_REVIEW_VETRAJSON_H_
#define QF_TOOL_REVIEW_VETRAJSON_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

class VetraMerger;

// "jobs", a separator and a job's name; or a category, a separator (the
// last blank, comma, hyphen or slash followed only by digits) and digits.
// Renumbers jobs as mapJobName does and "changes"/"reviews"/"review"
// topics; warns (306) of any other category but those of groups, users and
// projects.
bool mapTopic(const VetraMerger &merger, std::string *text);
// The job a job topic ("jobs", a separator and a name) names, as the topic
// holds it.
bool jobOfTopic(const std::string &text, std::string *job);
// A right job's name as the job map gives it: "job" and six digits move by
// the job offset; every other name stays (false).
bool mapJobName(const VetraMerger &merger, std::string *name);
// Renumbers the second word of a target unless the first is "project",
// "workflow" or "test"; the words are then joined by single blanks.
bool relocateTargetText(const VetraMerger &merger, std::string *text);
// Moves every integer of record[parent][list] (record[list] with an empty
// parent) by relocateKey of list; the members are created as null when
// missing. True when one moved.
bool relocateIdList(const VetraMerger &merger, nlohmann::json *record,
                    const char *parent, const char *list);
// An integer, or the decimal number at the start of a text, at a JSON
// pointer; false (out untouched) for anything else or nothing there.
bool getNumberAt(const nlohmann::json &record, const char *pointer,
                 int32_t *out);
// A text member; empty for a null or missing member or a record that is no
// object. Another type raises the library's type error.
std::string getMemberText(const nlohmann::json &record, const char *name);

#endif  // QF_TOOL_REVIEW_VETRAJSON_H_
