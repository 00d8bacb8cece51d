/*
 * Keeps each thread's debug-level overrides and debug hook in thread-local storage, and routes
 * trace text. DebugPrint formats into the installed hook's buffer, growing it through Reserve, and
 * calls Output once the buffer ends in a newline; without a hook it prints straight to standard
 * output. Output prefers the callback, then the reporter, then standard output.
 */
#include "foundation/debug.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "foundation/errorreporter.h"
#include "foundation/timestamp.h"

// Constant-initialised, so each new thread sees every override at -1 before any code runs on it.
thread_local constinit std::array<int32_t, kDebugAreaCount>
    DebugOverrides::levels_ = DebugOverrides::None();

namespace {
thread_local constinit ZQDebugConfig *current_hook = nullptr;
}  // namespace

void FormatDebugPrefix(StrBuf *out) {
  PreciseTimestamp now;
  now.SetToNow();
  char stamp[PreciseTimestamp::kFormatSize];
  now.Format(stamp);
  char prefix[PreciseTimestamp::kFormatSize + 32];
  // The number printed after "pid" is the calling thread's id from gettid.
  std::snprintf(prefix, sizeof(prefix), "%s pid %d: ", stamp,
                static_cast<int>(gettid()));
  out->AssignText(prefix);
}

void TunableTable::DebugPrint(const char *format, ...) {
  // Saved and restored so that tracing never changes the errno a caller is about to read.
  int saved_errno = errno;
  va_list args;
  va_start(args, format);
  ZQDebugConfig *hook = current_hook;
  if (hook) {
    StrBuf *buf = hook->Buffer();
    uint32_t start = buf->Length();
    // The buffer is grown to the whole space the hook offers, so the limit
    // handed to the formatter never passes the storage.
    int space = hook->Reserve(80);
    buf->SetLengthGrow(start + static_cast<uint32_t>(space));
    va_list again;
    // The first vsnprintf consumes args; the copy serves the second attempt.
    va_copy(again, args);
    int needed = std::vsnprintf(buf->Data() + start, static_cast<size_t>(space),
                                format, args);
    if (needed < 0) needed = 0;
    // A result of space or more means the text was cut, so the reservation is redone for needed
    // plus the terminating NUL and the text is formatted again: 200 bytes needed with 80 offered
    // reserves 201.
    if (needed >= space) {
      buf->SetLength(start);
      space = hook->Reserve(needed + 1);
      buf->SetLengthGrow(start + static_cast<uint32_t>(space));
      std::vsnprintf(buf->Data() + start, static_cast<size_t>(space), format,
                     again);
    }
    va_end(again);
    buf->SetLength(start + static_cast<uint32_t>(needed));
    buf->NulTerminate();
    // Only a finished line is handed on; the buffer is then emptied, while the high-water mark
    // keeps the space for the next line.
    if (buf->Length() > 0 && buf->Text()[buf->Length() - 1] == '\n') {
      hook->Output();
      buf->SetLength(0);
    }
  } else {
    std::vprintf(format, args);
  }
  va_end(args);
  errno = saved_errno;
}

void TunableTable::DebugPrintPrefix() {
  StrBuf prefix;
  FormatDebugPrefix(&prefix);
  DebugPrint("%s", prefix.Text());
}

ZQDebugConfig::~ZQDebugConfig() {
  if (current_hook == this) current_hook = nullptr;
  delete buffer_;
  if (owns_reporter_) delete reporter_;
}

void ZQDebugConfig::Output() {
  if (!buffer_) return;
  if (callback_) {
    callback_(context_, buffer_);
    return;
  }
  StrBuf text;
  if (DebugLevel(kDebugTime) > 0) FormatDebugPrefix(&text);
  text.AppendStr(*buffer_);
  if (reporter_) {
    reporter_->WriteText(text, false);
  } else {
    std::fwrite(text.Text(), 1, text.Length(), stdout);
  }
}

StrBuf *ZQDebugConfig::Buffer() {
  if (!buffer_) buffer_ = new StrBuf;
  return buffer_;
}

int ZQDebugConfig::Reserve(int n) {
  int length = buffer_ ? static_cast<int>(buffer_->Length()) : 0;
  if (length + n > high_water_) high_water_ = length + n;
  return high_water_ - length;
}

ZQDebugConfig *ZQDebugConfig::Clone() {
  ZQDebugConfig *copy = new ZQDebugConfig;
  if (reporter_) copy->SetReporter(new ErrorReporter(*reporter_), true);
  return copy;
}

void ZQDebugConfig::SetReporter(ErrorReporter *reporter, bool owned) {
  // Setting the current reporter again does not delete it; only the ownership flag changes.
  if (owns_reporter_ && reporter_ != reporter) delete reporter_;
  reporter_ = reporter;
  owns_reporter_ = owned;
}

ZQDebugConfig *ZQDebugConfig::Current() { return current_hook; }

void ZQDebugConfig::Install(ZQDebugConfig *hook) { current_hook = hook; }
