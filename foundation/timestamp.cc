#include "foundation/timestamp.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/error.h"
#include "foundation/msgdate.h"
#include "foundation/strbuf.h"

namespace {

// Times are exact epoch seconds from the clock and from file systems, so
// there is nothing to correct between UTC fields and local conversions.
constexpr int64_t kZoneCorrection = 0;

const char *const kDayNames[] = {"Sun", "Mon", "Tue", "Wed",
                                 "Thu", "Fri", "Sat"};
const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AddInvalidDate(Error *e, const char *text) {
  e->AddMessage(MsgDate::kInvalidDate).AddArgText(text);
}

// mktime answers -1 both for failure and for the instant one second before
// 1970 UTC; only a successful conversion normalises the fields so that they
// read back the same.
bool LocalFieldsToSeconds(struct tm *fields, int64_t *out) {
  time_t t = std::mktime(fields);
  if (t == static_cast<time_t>(-1)) {
    struct tm check;
    if (!localtime_r(&t, &check) || check.tm_year != fields->tm_year ||
        check.tm_mon != fields->tm_mon || check.tm_mday != fields->tm_mday ||
        check.tm_hour != fields->tm_hour || check.tm_min != fields->tm_min ||
        check.tm_sec != fields->tm_sec) {
      return false;
    }
  }
  *out = static_cast<int64_t>(t);
  return true;
}

// A calendar field read as a 64-bit number must fit the C library's int.
bool FitsField(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

// Decimal digits at *p into *out, then one character equal to sep1 or sep2
// (0 for none) is skipped. No digit gives 0 and consumes nothing. A value
// past the signed 64-bit range adds the message with the text from the
// digit that overflowed and answers false.
bool ReadNumber(const char **p, char sep1, char sep2, Error *e, int64_t *out) {
  const char *s = *p;
  *out = 0;
  if (!IsDigit(*s)) return true;
  int64_t value = 0;
  while (IsDigit(*s)) {
    int digit = *s - '0';
    if (value > (INT64_MAX - digit) / 10) {
      AddInvalidDate(e, s);
      *p = s;
      return false;
    }
    value = value * 10 + digit;
    ++s;
  }
  if (*s && (*s == sep1 || *s == sep2)) ++s;
  *p = s;
  *out = value;
  return true;
}

bool NameIs(const char *at, const char *name) {
  for (int i = 0; i < 3; ++i) {
    if (FoldChar(static_cast<unsigned char>(at[i])) !=
        FoldChar(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

bool TwoDigits(const char *at, int *out) {
  if (!IsDigit(at[0]) || !IsDigit(at[1])) return false;
  *out = (at[0] - '0') * 10 + (at[1] - '0');
  return true;
}

// Local calendar fields of seconds, or false when they cannot be written
// with a four-digit year.
bool LocalFields(int64_t seconds, struct tm *fields) {
  time_t t = static_cast<time_t>(seconds);
  if (!localtime_r(&t, fields)) return false;
  int64_t year = static_cast<int64_t>(fields->tm_year) + 1900;
  return year >= 0 && year <= 9999;
}

// Room for any int fields, so formatting never truncates; the result is then
// cut to the caller's buffer (a no-op for the field ranges LocalFields lets
// through).
constexpr int kWideEnough = 96;

void CopyCut(char *buf, const char *text, int size) {
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = size - 1;
  std::memcpy(buf, text, n);
  buf[n] = 0;
}

}  // namespace

void Timestamp::Parse(const char *text, Error *e) {
  seconds_ = 0;
  whole_day_ = 0;
  if (!text) return;
  Error scratch;
  if (!e) e = &scratch;

  if (std::strcmp(text, "now") == 0) {
    seconds_ = CurrentSeconds();
    return;
  }

  const char *p = text;
  int64_t first;
  if (!ReadNumber(&p, '/', '-', e, &first) || !*p) {
    seconds_ = first;
    return;
  }

  int64_t second, third;
  if (!ReadNumber(&p, '/', '-', e, &second)) return;
  if (!ReadNumber(&p, ' ', 0, e, &third)) return;
  if (*p == ':') ++p;

  int64_t year, month, day;
  if (third < 32) {
    year = first;
    month = second;
    day = third;
  } else {
    month = first;
    day = second;
    year = third;
  }
  if (year > 1900) year -= 1900;

  int64_t hours = 0, minutes = 0, secs = 0;
  if (!*p) {
    whole_day_ = 1;
  } else {
    if (!ReadNumber(&p, ':', 0, e, &hours)) return;
    if (!ReadNumber(&p, ':', 0, e, &minutes)) return;
    if (!ReadNumber(&p, 0, 0, e, &secs)) return;
  }

  bool has_zone = false;
  int64_t zone_offset = 0;
  if (*p) {
    if (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2]) || !IsDigit(p[3]) ||
        p[4] != ' ') {
      AddInvalidDate(e, text);
      return;
    }
    int hh = (p[0] - '0') * 10 + (p[1] - '0');
    int mm = (p[2] - '0') * 10 + (p[3] - '0');
    zone_offset = (hh * 60 + mm) * 60;
    if (negative) zone_offset = -zone_offset;
    has_zone = true;
  }

  struct tm fields = {};
  int64_t converted = 0;
  bool fits = FitsField(year) && FitsField(month - 1) && FitsField(day) &&
              FitsField(hours) && FitsField(minutes) && FitsField(secs);
  if (fits) {
    fields.tm_year = static_cast<int>(year);
    fields.tm_mon = static_cast<int>(month - 1);
    fields.tm_mday = static_cast<int>(day);
    fields.tm_hour = static_cast<int>(hours);
    fields.tm_min = static_cast<int>(minutes);
    fields.tm_sec = static_cast<int>(secs);
    fields.tm_isdst = -1;  // the conversion decides daylight saving
  }
  if (!fits || !LocalFieldsToSeconds(&fields, &converted)) {
    AddInvalidDate(e, text);
    return;
  }

  seconds_ = converted;
  if (has_zone) seconds_ = converted + LocalOffset() - zone_offset;
  if (seconds_ < 0) AddInvalidDate(e, text);
}

void Timestamp::ParseEpochZone(int64_t *seconds, const char *text, Error *e) {
  *seconds = 0;
  Error scratch;
  if (!e) e = &scratch;
  const char *whole = text ? text : "";
  const char *p = whole;

  int64_t value = 0;
  for (; IsDigit(*p); ++p) {
    int digit = *p - '0';
    if (value > (INT64_MAX - digit) / 10) {
      AddInvalidDate(e, whole);
      return;
    }
    value = value * 10 + digit;
  }
  *seconds = value;

  if (*p++ != ' ') {
    AddInvalidDate(e, whole);
    return;
  }
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2]) || !IsDigit(p[3])) {
    AddInvalidDate(e, whole);
  }
}

void Timestamp::ParseMailDate(int64_t *seconds, const char *text, Error *e) {
  *seconds = 0;
  Error scratch;
  if (!e) e = &scratch;
  const char *t = text ? text : "";

  // Fixed positions: "Sun, 06 Nov 1994 08:49:37".
  bool ok = std::strlen(t) >= 25;
  int day_name = -1, month = -1;
  if (ok) {
    for (int i = 0; i < 7 && day_name < 0; ++i) {
      if (NameIs(t, kDayNames[i])) day_name = i;
    }
    for (int i = 0; i < 12 && month < 0; ++i) {
      if (NameIs(t + 8, kMonthNames[i])) month = i;
    }
  }
  int mday = 0, century = 0, year_low = 0, hour = 0, minute = 0, second = 0;
  ok = ok && day_name >= 0 && t[3] == ',' && t[4] == ' ' &&
       TwoDigits(t + 5, &mday) && t[7] == ' ' && month >= 0 && t[11] == ' ' &&
       TwoDigits(t + 12, &century) && TwoDigits(t + 14, &year_low) &&
       t[16] == ' ' && TwoDigits(t + 17, &hour) && t[19] == ':' &&
       TwoDigits(t + 20, &minute) && t[22] == ':' && TwoDigits(t + 23, &second);
  if (!ok) {
    AddInvalidDate(e, t);
    return;
  }

  int year = century * 100 + year_low;
  if (year > 1900) year -= 1900;
  struct tm fields = {};
  fields.tm_year = year;
  fields.tm_mon = month;
  fields.tm_mday = mday;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  int64_t converted = 0;
  if (!LocalFieldsToSeconds(&fields, &converted) || converted < 0) {
    AddInvalidDate(e, t);
    return;
  }
  *seconds = converted;
}

int64_t Timestamp::CurrentSeconds() {
  // The same clock as PreciseTimestamp::SetToNow: time() reads a coarse
  // clock that can still show the previous second a few milliseconds after
  // the precise one has moved on, so the two could disagree on "now".
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

void Timestamp::FormatSeconds(int64_t seconds, char *buf) {
  struct tm f;
  if (!LocalFields(seconds, &f)) {
    CopyCut(buf, "1970/01/01", kFormatSize);
    return;
  }
  char text[kWideEnough];
  std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d",
                f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min,
                f.tm_sec);
  CopyCut(buf, text, kFormatSize);
}

int Timestamp::LocalOffset(int *is_dst) const {
  if (is_dst) *is_dst = 0;
  time_t t = static_cast<time_t>(seconds_);
  struct tm local, utc;
  if (!localtime_r(&t, &local) || !gmtime_r(&t, &utc)) return 0;
  // The UTC fields read as local time under the instant's own daylight
  // saving flag land exactly one offset before the instant.
  utc.tm_isdst = local.tm_isdst;
  int64_t back;
  if (!LocalFieldsToSeconds(&utc, &back)) return 0;
  if (is_dst) *is_dst = local.tm_isdst > 0 ? 1 : 0;
  return static_cast<int>(seconds_ - back);
}

void PreciseTimestamp::SetToNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  seconds_ = static_cast<int64_t>(now.tv_sec);
  nanoseconds_ = static_cast<int32_t>(now.tv_nsec / 1000000 * 1000000);
}

void PreciseTimestamp::Format(char *buf) const {
  struct tm f;
  if (!LocalFields(seconds_, &f)) {
    CopyCut(buf, "1970/01/01", kFormatSize);
    return;
  }
  char text[kWideEnough];
  std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d %09d",
                f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min,
                f.tm_sec, nanoseconds_);
  CopyCut(buf, text, kFormatSize);
}

int64_t AddZoneCorrection(int64_t seconds) { return seconds + kZoneCorrection; }

int64_t SubtractZoneCorrection(int64_t seconds) {
  return seconds - kZoneCorrection;
}
