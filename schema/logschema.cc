/*
 * Builds the versioned field lists of the structured log records: a header layout, a command
 * layout, and one layout for each event type, taken from a table in which each step lists only the
 * fields it adds. Build runs once under std::call_once. It fills the header and command layouts
 * first, then gives each event layout the header as parent and, where the table's flag is set, the
 * command layout as linked. AddVersion and Finish then copy pointers to those two layouts'
 * versions into the event layout, so they must already hold every version.
 */
#include "schema/logschema.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "foundation/errorreporter.h"

// The layout table is part of the program: a wrongly ordered table is a
// fault that must stop it, never a condition a caller handles.
const MessageId LogSchema::kNegativeVersion{
    0x40000000, "Can't add a log with negative version number!"};
const MessageId LogSchema::kVersionOrder{
    0x40000000, "Can't add a log out of version order!"};

namespace {

// Adds the message to a new Error and hands it to the process error reporter; the std::exit after
// it keeps the [[noreturn]] promise whatever FailAndExit does.
[[noreturn]] void LayoutFault(const MessageId &id) {
  Error e;
  e.AddMessage(id);
  ProcessErrorReporter().FailAndExit(e);
  std::exit(-1);
}

// One step of an event type's layout: the version and the fields it adds.
struct Step {
  int32_t version;
  std::vector<const char *> added;
};

// command gives the event layout the command layout as its linked layout; retired is -1 for a type
// that is never retired, else the first log version without it.
struct EventLayout {
  bool command;
  int32_t retired;
  std::vector<Step> steps;
};

// Type 24's counters carry the librarian's statistic names ("s3-uploads"
// loses its "-"); a librarian test holds the two lists together.
const std::vector<EventLayout> &EventLayouts() {
  // The vector's index is the event type: Build reads entries 0 to kLogEventTypeCount - 1, so the
  // table needs exactly 27 entries in type order, and the steps of each entry need rising
  // versions.
  static const std::vector<EventLayout> layouts = {
      /* 0 */ {true, -1, {{0, {}}}},
      /* 1 */
      {true,
       -1,
       {{0, {}},
        {58,
         {"f_lapse", "f_peakMemCommand", "f_peakMemProcess", "f_paused"}}}},
      /* 2 */
      {true,
       -1,
       {{0, {}},
        {49, {"f_lapse", "f_reason"}},
        {55, {"f_peakMemCommand", "f_peakMemProcess"}},
        {56, {"f_paused"}}}},
      /* 3 */
      {true, -1, {{0, {"f_severity", "f_subsys", "f_subcode", "f_text"}}}},
      /* 4 */
      {true, -1, {{0, {"f_severity", "f_subsys", "f_subcode", "f_text"}}}},
      /* 5 */
      {true, -1, {{0, {"f_severity", "f_subsys", "f_subcode", "f_text"}}}},
      /* 6 */
      {true,
       -1,
       {{0, {"f_action", "f_file", "f_rev"}}, {49, {"f_filesize"}}}},
      /* 7 */
      {true,
       -1,
       {{0,
         {"f_trackType", "f_timer", "f_utime", "f_stime", "f_io_in",
          "f_io_out", "f_net_in", "f_net_out", "f_maxrss",
          "f_page_faults"}}}},
      /* 8 */
      {true,
       -1,
       {{0,
         {"f_trackType", "f_recvCount", "f_sendCount", "f_recvBytes",
          "f_sendBytes", "f_rpc_hi_mark_fwd", "f_rpc_hi_mark_rev",
          "f_recvTime", "f_sendTime"}},
        {49, {"f_sendError", "f_recvError", "f_duplexFwd", "f_duplexRev"}},
        {55, {}},
        {57,
         {"f_sendDirectFiles", "f_recvDirectFiles", "f_sendDirectBytes",
          "f_recvDirectBytes"}}}},
      /* 9 */
      {true,
       -1,
       {{0,
         {"f_trackType", "f_dbName", "f_pagesIn", "f_pagesOut",
          "f_pagesCached", "f_reorderIntl", "f_reorderLeaf", "f_readLocks",
          "f_writeLocks", "f_gets", "f_positions", "f_scans", "f_puts",
          "f_deletes"}},
        {49,
         {"f_invCache", "f_splitIntl", "f_splitLeaf", "f_totalLockWaitRead",
          "f_totalLockHeldRead", "f_maxLockWaitRead", "f_maxLockHeldRead",
          "f_totalLockWaitWrite", "f_totalLockHeldWrite",
          "f_maxLockWaitWrite", "f_maxLockHeldWrite", "f_peekLocks",
          "f_totalLockWaitPeek", "f_totalLockHeldPeek", "f_maxLockWaitPeek",
          "f_maxLockHeldPeek"}}}},
      /* 10: the user fields are made from "f_arg_" below */
      {true, -1, {{0, {}}}},
      /* 11 */
      {true,
       -1,
       {{0, {"f_triggerAction", "f_triggerData"}},
        {50, {"f_triggerType", "f_triggerLapse"}}}},
      /* 12 */ {false, -1, {{0, {"f_eventCode", "f_eventInfo"}}}},
      /* 13 */ {false, -1, {{0, {"f_action", "f_file", "f_rev"}}}},
      /* 14 */
      {true,
       -1,
       {{0,
         {"f_filesAdded", "f_filesUpdated", "f_filesDeleted", "f_bytesAdded",
          "f_bytesUpdated", "f_bytesDeleted"}}}},
      /* 15 */
      {false,
       -1,
       {{0,
         {"f_integrityEvent", "f_table", "f_file", "f_change", "f_count",
          "f_count2", "f_checkSum", "f_checkSum2", "f_start", "f_end",
          "f_results"}}}},
      /* 16 */
      {false,
       -1,
       {{0, {"f_user", "f_host", "f_method", "f_result", "f_reason"}}}},
      /* 17 */ {true, -1, {{0, {"f_hops", "f_route"}}}},
      /* 18 */
      {true, 49, {{0, {"f_action", "f_file", "f_rev", "f_filesize"}}}},
      /* 19 */
      {false,
       -1,
       {{0,
         {"f_args", "f_type", "f_group", "f_user", "f_action", "f_result",
          "f_reason"}}}},
      /* 20 */
      {false,
       -1,
       {{0, {"f_targettype", "f_targetid", "f_action", "f_context"}}}},
      /* 21 */
      {true,
       -1,
       {{49,
         {"f_trackType", "f_address", "f_pipeTime", "f_pipeProbes",
          "f_pipeRows"}}}},
      /* 22 */
      {true,
       -1,
       {{49,
         {"f_trackType", "f_lockTarget", "f_lockName", "f_lockType",
          "f_totalLockWaitRead", "f_totalLockHeldRead",
          "f_totalLockWaitWrite", "f_totalLockHeldWrite"}}}},
      /* 23 */ {true, -1, {{49, {"f_attempts"}}}},
      /* 24 */
      {true,
       -1,
       {{53,
         {"f_trackType", "f_lbrType", "f_opens", "f_closes", "f_checkins",
          "f_exists", "f_reads", "f_readbytes", "f_writes", "f_writebytes",
          "f_digests", "f_filesizes", "f_modtimes", "f_copies",
          "f_deletes"}},
        {57, {"f_s3uploads", "f_s3downloads", "f_s3deletes", "f_s3stats"}},
        {59, {"f_s3retries"}}}},
      /* 25 */
      {true,
       -1,
       {{57,
         {"f_sendClientFiles", "f_recvClientFiles", "f_sendClientBytes",
          "f_recvClientBytes"}}}},
      /* 26 */
      {true,
       -1,
       {{57,
         {"f_sendCacheFiles", "f_recvCacheFiles", "f_sendCacheBytes",
          "f_recvCacheBytes"}}}},
  };
  return layouts;
}

// Type 10 starts with f_arg_1 to f_arg_25 before its steps, so its single step, version 0 with no
// added fields, holds those 25 fields.
constexpr int kUserEventType = 10;
constexpr int kUserFieldCount = 25;

std::once_flag built;
// Filled only by Build; readers reach it through BuildLogSchemas, so they never see it half
// filled.
LogSchema *event_schemas[kLogEventTypeCount];

void Build() {
  std::vector<std::string> header = {"f_eventtype", "f_timestamp",
                                     "f_timestamp2", "f_date", "f_pid"};
  LogHeaderSchema->AddVersion(0, header);
  header.push_back("f_cmdident");
  header.push_back("f_serverid");
  LogHeaderSchema->AddVersion(50, header);
  // Version 58 repeats the seven fields of 50 unchanged, which gives the header an entry of its
  // own at 58.
  LogHeaderSchema->AddVersion(58, header);

  std::vector<std::string> command = {"f_cmdno", "f_user",    "f_client",
                                      "f_func",  "f_host",    "f_prog",
                                      "f_version", "f_args"};
  LogCommandSchema->AddVersion(0, command);
  command.push_back("f_cmdgroup");
  LogCommandSchema->AddVersion(55, command);

  // The header and command layouts are complete by this point, because each event layout copies
  // pointers to their versions as it is built.
  const std::vector<EventLayout> &layouts = EventLayouts();
  for (int type = 0; type < kLogEventTypeCount; ++type) {
    const EventLayout &layout = layouts[type];
    // Never freed: event layouts, and the header and command versions they point at, live for the
    // whole process.
    LogSchema *schema = new LogSchema(LogHeaderSchema);
    if (layout.command) schema->SetLinked(LogCommandSchema);
    schema->SetRetired(layout.retired);
    std::vector<std::string> fields;
    if (type == kUserEventType) {
      for (int i = 1; i <= kUserFieldCount; ++i) {
        fields.push_back("f_arg_" + std::to_string(i));
      }
    }
    // Each version repeats the fields of the ones before it.
    for (const Step &step : layout.steps) {
      // The list grows step by step; for type 2, version 0 has no fields, 49 has two, 55 four and
      // 56 five.
      fields.insert(fields.end(), step.added.begin(), step.added.end());
      schema->AddVersion(step.version, fields);
    }
    schema->Finish();
    event_schemas[type] = schema;
  }
}

}  // namespace

LogSchema *LogHeaderSchema = nullptr;
LogSchema *LogCommandSchema = nullptr;

namespace {

// Made after the schema's keys and never freed, so that they outlive every
// user; the header first.
struct BaseSchemas {
  BaseSchemas() {
    LogHeaderSchema = new LogSchema(nullptr);
    LogCommandSchema = new LogSchema(nullptr);
  }
};
// init_priority 2400 builds these before any static without a priority, so the two pointers are
// set before ordinary static initialisers run.
[[gnu::init_priority(2400)]] const BaseSchemas base_schemas;

}  // namespace

LogSchema::LogSchema(LogSchema *parent) : parent_(parent) {}

const LogVersion *LogSchema::Find(int32_t v) const {
  for (const LogVersion *entry : versions_) {
    if (entry->version == v) return entry;
  }
  return nullptr;
}

// Callers must leave versions_ non-empty. Each entry is compared with the last entry at that
// moment, so a linked version below one just taken from the parent is skipped here and left for
// Finish.
void LogSchema::TakeBetween(const LogSchema *from, int32_t v) {
  if (!from) return;
  for (const LogVersion *entry : from->versions_) {
    if (entry->version > versions_.back()->version && entry->version < v) {
      versions_.push_back(entry);
    }
  }
}

void LogSchema::AddVersion(int32_t v, const std::vector<std::string> &fields) {
  if (v < 0) LayoutFault(kNegativeVersion);
  if (!versions_.empty()) {
    if (versions_.back()->version >= v) LayoutFault(kVersionOrder);
    // Only a gap of more than one can hide versions: after version 49, adding 50 takes nothing,
    // while adding 55 takes the header's 50.
    if (versions_.back()->version < v - 1) {
      TakeBetween(parent_, v);
      TakeBetween(linked_, v);
    }
  }
  // own_ owns the entries this layout creates; versions_ also points at entries owned by the
  // parent and linked layouts.
  own_.push_back(std::make_unique<LogVersion>(LogVersion{v, fields}));
  versions_.push_back(own_.back().get());
}

// For type 2 (own 0, 49, 55, 56 and header 0, 50, 58), AddVersion has already taken the header's
// 50, Finish adds 58, and sorting gives 0, 49, 50, 55, 56, 58.
void LogSchema::Finish() {
  if (versions_.empty()) return;
  const int32_t first = versions_.front()->version;
  for (const LogSchema *from : {parent_, linked_}) {
    if (!from) continue;
    for (const LogVersion *entry : from->versions_) {
      // Find stops a version from being added twice, and versions at or below the first own
      // version are never taken in.
      if (entry->version > first && !Find(entry->version)) {
        versions_.push_back(entry);
      }
    }
  }
  std::stable_sort(versions_.begin(), versions_.end(),
                   [](const LogVersion *a, const LogVersion *b) {
                     return a->version < b->version;
                   });
}

void BuildLogSchemas() { std::call_once(built, Build); }

const LogSchema *LogEventSchema(int type) {
  // The range is checked before building, so a bad type never starts the build.
  if (type < 0 || type >= kLogEventTypeCount) return nullptr;
  BuildLogSchemas();
  return event_schemas[type];
}

bool LogEventUnavailable(int type, int log_version) {
  BuildLogSchemas();
  // The cast turns a negative type into a large unsigned value, so a single comparison rejects
  // both ends.
  if (static_cast<unsigned>(type) >= kLogEventTypeCount) return true;
  const int32_t retired = event_schemas[type]->Retired();
  if (retired == -1) return false;
  // Type 18 is retired at 49: log version 48 can still capture it, while 49, 50 and -1 (the
  // newest) cannot.
  return log_version == -1 || log_version >= retired;
}
