// Dates and times as seconds since 1970-01-01 00:00:00 UTC.
//
// Timestamp carries the seconds with a whole-day flag and reads the textual
// forms of dates that reach the system: the database's date text (with an
// optional time and zone), epoch seconds with a zone, and mail/HTTP dates.
// PreciseTimestamp adds nanoseconds; it serves the trace prefix and file
// times.
//
// Calendar conversions use the C library's local-time functions, so the
// process's TZ decides what "local" means. The clock and file times are
// exact epoch seconds: the zone correction applied to file times is 0.
//
// Parse failures add "Invalid date '%date%'." to the caller's Error and
// leave the partial result; the formatters never fail (an instant that
// cannot be shown prints as "1970/01/01").
//
// Thread rules: values belong to one thread at a time; the static functions
// may be called from any thread.
#ifndef QF_FOUNDATION_TIMESTAMP_H_
#define QF_FOUNDATION_TIMESTAMP_H_

#include <cstdint>

class Error;

class Timestamp {
 public:
  // Bytes FormatSeconds needs: "yyyy/mm/dd hh:mm:ss" and a NUL.
  static constexpr int kFormatSize = 20;

  Timestamp() = default;
  explicit Timestamp(int64_t seconds) : seconds_(seconds) {}

  int64_t Seconds() const { return seconds_; }
  void SetSeconds(int64_t seconds) {
    seconds_ = seconds;
    whole_day_ = 0;
  }
  // Set by Parse when the text had a date and no time of day.
  bool IsWholeDay() const { return whole_day_ != 0; }

  // Reads "now", a number of seconds, or a date: yyyy/mm/dd or mm/dd/yyyy
  // ("-" may stand for "/"), optionally followed by " hh:mm:ss" or
  // ":hh:mm:ss" and then by a zone " [-]hhmm " (the blank after the digits
  // is required). The date is local calendar time unless a zone is given.
  // A null text leaves 0 and adds nothing.
  void Parse(const char *text, Error *e);

  // Decimal seconds, a blank, an optional "+" or "-" and four digits; the
  // zone is checked, not applied.
  static void ParseEpochZone(int64_t *seconds, const char *text, Error *e);

  // "Day, dd Mon yyyy hh:mm:ss" (what follows, a zone name, is not read),
  // taken as local calendar time.
  static void ParseMailDate(int64_t *seconds, const char *text, Error *e);

  // The system clock's seconds since 1970.
  static int64_t CurrentSeconds();

  // Writes the local date and time as "yyyy/mm/dd hh:mm:ss" into buf (at
  // least kFormatSize bytes), or "1970/01/01" when the seconds cannot be
  // shown that way.
  static void FormatSeconds(int64_t seconds, char *buf);

  // The local zone's offset from UTC in seconds at this instant, daylight
  // saving included (east of UTC is positive); 0 when the instant cannot be
  // converted. *is_dst (when given) receives the daylight-saving flag.
  int LocalOffset(int *is_dst = nullptr) const;

 private:
  int64_t seconds_ = 0;
  int32_t whole_day_ = 0;
};

class PreciseTimestamp {
 public:
  // Bytes Format needs: "yyyy/mm/dd hh:mm:ss nnnnnnnnn" and a NUL.
  static constexpr int kFormatSize = 30;

  PreciseTimestamp() = default;
  PreciseTimestamp(int64_t seconds, int32_t nanoseconds)
      : seconds_(seconds), nanoseconds_(nanoseconds) {}

  // The clock's current time at millisecond resolution.
  void SetToNow();

  int64_t Seconds() const { return seconds_; }
  int32_t Nanoseconds() const { return nanoseconds_; }

  // As Timestamp::FormatSeconds, followed by a blank and the nanoseconds as
  // nine digits; buf holds at least kFormatSize bytes.
  void Format(char *buf) const;

  // True when this instant is later than other.
  bool IsLater(const PreciseTimestamp &other) const {
    return seconds_ > other.seconds_ ||
           (seconds_ == other.seconds_ && nanoseconds_ > other.nanoseconds_);
  }

 private:
  int64_t seconds_ = 0;
  int32_t nanoseconds_ = 0;  // 0 to 999999999
};

// File times converted from UTC calendar fields go through these. Times are
// exact epoch seconds, so the correction is 0 and both return their input.
int64_t AddZoneCorrection(int64_t seconds);
int64_t SubtractZoneCorrection(int64_t seconds);

#endif  // QF_FOUNDATION_TIMESTAMP_H_
