// The built-in spec types: every kind of server specification with its
// default form definition (a descriptor text, see specform.h) and the range
// of field codes it owns.
//
// A row's index is a fixed identifier that callers use (11 is the job type,
// 21 the stream type); index 14 names no row. Codes of a type run from its
// first code; default fields carry codes up to the start code, automatic
// codes continue after it up to the last code, and beyond that come from
// the process-wide space above 10000. Default fields with a code up to the
// built-in limit must be present in every definition of the type.
//
// The table is constant and may be read from any thread.
#ifndef QF_SERVER_SPECTYPE_H_
#define QF_SERVER_SPECTYPE_H_

#include "foundation/error.h"
#include "foundation/strbuf.h"

struct SpecTypeEntry {
  int index;
  const char *name;
  // The base name shared by the variants of one kind ("client" for
  // "client041").
  const char *kind;
  const char *descriptor;
  // The form's explanatory comment (lines beginning with "#").
  const MessageId *comment;
  int first_code;
  int last_code;
  int builtin_limit;
  int start_code;
};

// The row carrying index; null (and "Unknown spec type %type%." with the
// index, when e is given) for any other index.
const SpecTypeEntry *SpecTypeByIndex(int index, Error *e);
// The first row whose name equals name exactly; null (and "Unknown spec
// type %type%." with the name, when e is given) when none does.
const SpecTypeEntry *SpecTypeByName(const StrPtr &name, Error *e);

#endif  // QF_SERVER_SPECTYPE_H_
