// The event log: the system log (syslog) in place of the Windows event log.
//
// Each event is written under a source name (the syslog identity) with a type
// mapped to a syslog priority. An event that cannot be written is dropped;
// nothing is reported to the caller.
//
// Thread rules: safe from any thread (syslog serialises its own writes).
#ifndef QF_PLATFORM_EVENTLOG_H_
#define QF_PLATFORM_EVENTLOG_H_

#include <cstddef>

enum EventType : int {
  kEventError = 1,        // LOG_ERR
  kEventWarning = 2,      // LOG_WARNING
  kEventInformation = 4,  // LOG_INFO
};

// Writes one event of type under source (null or empty: "Error"). The text is
// the event's single string; length bytes of it are written.
void ReportEvent(const char *source, EventType type, const char *text,
                 size_t length);

// Tests route events here instead of syslog; null restores syslog.
using EventSink = void (*)(const char *source, EventType type, const char *text,
                           size_t length);
void SetEventSink(EventSink sink);

#endif  // QF_PLATFORM_EVENTLOG_H_
