// The record layouts of the structured server logs.
//
// A LogSchema is the layout of one kind of log record as a list of
// versions, each naming the record's fields of that version in order. The
// base layout (LogHeaderSchema) holds the fields every record carries, the
// command layout (LogCommandSchema) those of records written for a command;
// each of the 27 event types has a layout whose parent is the base layout
// and, for most types, whose linked layout is the command layout. An event
// type's version list holds its own versions together with the later
// versions of its parent and linked layouts, so that a log of any version
// finds the layout it writes.
//
// The two base layouts exist, empty, before the entry point runs;
// BuildLogSchemas fills them and builds the event types once, on first use.
// Layouts are never freed.
//
// Thread rules: BuildLogSchemas (and LogEventUnavailable, which calls it)
// may be called from any thread; once built the layouts are read only.
#ifndef QF_SCHEMA_LOGSCHEMA_H_
#define QF_SCHEMA_LOGSCHEMA_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"

// One version of a layout: its number (0 or more) and its fields.
struct LogVersion {
  int32_t version = 0;
  std::vector<std::string> fields;
};

class LogSchema {
 public:
  // No versions, no linked layout, never retired.
  explicit LogSchema(LogSchema *parent);
  LogSchema(const LogSchema &) = delete;
  LogSchema &operator=(const LogSchema &) = delete;

  // Adds version v with fields, after first taking in the versions of the
  // parent and then of the linked layout that lie strictly between the
  // last version and v. A negative v, or one not above the last version,
  // is a fault of the layout table: the process ends with status -1.
  void AddVersion(int32_t v, const std::vector<std::string> &fields);
  // Takes in every version of the parent and linked layouts above the
  // first version that the list lacks, and sorts the list by version.
  void Finish();

  void SetLinked(LogSchema *linked) { linked_ = linked; }
  void SetRetired(int32_t version) { retired_ = version; }

  // Own and inherited versions, by rising version number.
  const std::vector<const LogVersion *> &Versions() const { return versions_; }
  // The entry of version v, or null.
  const LogVersion *Find(int32_t v) const;
  LogSchema *Parent() const { return parent_; }
  LogSchema *Linked() const { return linked_; }
  // -1 when never retired, else the first log version without this kind.
  int32_t Retired() const { return retired_; }

  // Fatal messages.
  static const MessageId kNegativeVersion;
  static const MessageId kVersionOrder;

 private:
  // Appends the versions of from lying strictly between the last version
  // and v.
  void TakeBetween(const LogSchema *from, int32_t v);

  std::vector<std::unique_ptr<LogVersion>> own_;
  std::vector<const LogVersion *> versions_;
  LogSchema *parent_;
  LogSchema *linked_ = nullptr;
  int32_t retired_ = -1;
};

// The number of event types (0 to 26).
constexpr int kLogEventTypeCount = 27;

// The base and command layouts: made before the entry point, filled by
// BuildLogSchemas.
extern LogSchema *LogHeaderSchema;
extern LogSchema *LogCommandSchema;

// Fills the base and command layouts and builds the event types' layouts;
// only the first call does anything.
void BuildLogSchemas();

// The layout of event type (built on demand); null outside 0-26.
const LogSchema *LogEventSchema(int type);

// Whether a log of version log_version (-1: the newest) cannot capture
// event type: true for a type outside 0-26, false for a type never
// retired, otherwise true for the newest version and for versions at or
// above the one the type was retired in.
bool LogEventUnavailable(int type, int log_version);

#endif  // QF_SCHEMA_LOGSCHEMA_H_
