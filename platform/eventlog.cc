#include "platform/eventlog.h"

#include <syslog.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace {
std::atomic<EventSink> event_sink{nullptr};
// openlog keeps the identity pointer, so the identity is set, used and
// dropped under one lock per event.
std::mutex syslog_lock;

int PriorityOf(EventType type) {
  switch (type) {
    case kEventError:
      return LOG_ERR;
    case kEventWarning:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}
}  // namespace

void ReportEvent(const char *source, EventType type, const char *text,
                 size_t length) {
  if (!source || !*source) source = "Error";
  if (!text) {
    text = "";
    length = 0;
  }
  if (EventSink sink = event_sink.load()) {
    sink(source, type, text, length);
    return;
  }
  int n = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  std::lock_guard<std::mutex> hold(syslog_lock);
  openlog(source, LOG_PID, LOG_USER);
  syslog(PriorityOf(type), "%.*s", n, text);
  closelog();
}

void SetEventSink(EventSink sink) { event_sink.store(sink); }
