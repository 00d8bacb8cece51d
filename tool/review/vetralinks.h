// Links between code-review records and the server entities they name,
// collected as label pairs while records pass the key merge (only when the
// merger's link switch is on, which the program never sets).
//
// A record's label is its kind name, ':' and its number text without
// leading zeros ('review:1234', 'project:web'); a target's label is a kind
// word, ':' and a number or name ('change:1240', 'project:web/main').
#ifndef QF_TOOL_REVIEW_VETRALINKS_H_
#define QF_TOOL_REVIEW_VETRALINKS_H_

class StrPtr;
class VetraMerger;
struct VetraKeyKind;

// Hands every link of one record to merger.addXref, in the order of the
// record's members. Nothing is reported and the record is not changed: a
// value that is not JSON gives no link, and one whose shape the walk cannot
// read keeps the links found before the fault.
void collectLinks(VetraMerger &merger, const VetraKeyKind &kind,
                  const StrPtr &kind_name, const StrPtr &number_text,
                  const StrPtr &value);

#endif  // QF_TOOL_REVIEW_VETRALINKS_H_
