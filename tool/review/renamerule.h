// One rule of the code-review merger's rename list: a user, group or
// project name of the code-review product and the name it becomes. The
// program supplies no rule of its own; the list stays empty in a run.
#ifndef QF_TOOL_REVIEW_RENAMERULE_H_
#define QF_TOOL_REVIEW_RENAMERULE_H_

#include <cstdint>

#include "foundation/strbuf.h"

struct RenameRule {
  StrBuf type;      // "user", "group" or "project"
  StrBuf old_name;
  StrBuf new_name;
  int32_t hits = 0;  // records the rule changed
};

#endif  // QF_TOOL_REVIEW_RENAMERULE_H_
