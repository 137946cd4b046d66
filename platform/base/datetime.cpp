/*
 * Converts between calendar parts and the day count by way of a day number from 1970-01-01, which
 * kEpochShift moves to the 1899-12-30 base. Encoding checks the parts, then adds the time as a
 * fraction; decoding splits the fraction off and turns the whole days back into a date. The two
 * clock readers break the system time down with gmtime_r or localtime_r and share one encoding
 * step.
 */
#include "platform/base/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/base/exceptions.h"

namespace quillet {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kEpochShift = -25569;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day comes last and month lengths follow one
  // formula. 1970-01-01 becomes year 1969, day 306, and ends as 719468 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing: the last day of an era, 146096, gives 145999 / 365 =
  // 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year, undoing the March start.
  year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table; TryEncodeDateTime tests it before calling.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

TDateTime FromTimeSpec(const std::tm& t, long nanos) {
  TDateTimeParts p;
  p.Year = t.tm_year + 1900;
  p.Month = t.tm_mon + 1;
  p.Day = t.tm_mday;
  p.Hour = t.tm_hour;
  p.Minute = t.tm_min;
  p.Second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second counts as :59
  p.MilliSecond = static_cast<int>(nanos / 1000000);
  TDateTime result = 0;
  // If the parts are refused, result keeps its 0.
  TryEncodeDateTime(p, result);
  return result;
}

}  // namespace

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& result) {
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month))
    return false;
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
      p.MilliSecond < 0 || p.MilliSecond > 999)
    return false;
  const int64_t days =
      DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
      kEpochShift;
  const int64_t ms = ((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.MilliSecond;
  // Before 1899-12-30 the whole part counts down while the fraction still counts the time
  // of day upwards.
  const double frac = static_cast<double>(ms) / kMsPerDay;
  // 06:00 on 1899-12-29 is day -1 with fraction 0.25, stored as -1.25.
  result = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int milliSecond) {
  TDateTime result = 0;
  if (!TryEncodeDateTime({year, month, day, hour, minute, second, milliSecond}, result))
    throw EConvertError("Invalid argument to date encode");
  return result;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts p;
  // Infinities and NaN cannot be cast to an integer, so they give the default parts, 1899-12-30
  // 00:00.
  if (!std::isfinite(value)) return p;
  double whole = std::trunc(value);
  // The fraction's size is the time of day on either side of zero: -1.25 gives 21600000 ms, 06:00.
  int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    whole += value < 0 ? -1 : 1;
  }
  CivilFromDays(static_cast<int64_t>(whole) + kEpochShift, p.Year, p.Month, p.Day);
  p.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime NowUTC() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  gmtime_r(&ts.tv_sec, &t);
  return FromTimeSpec(t, ts.tv_nsec);
}

TDateTime NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  localtime_r(&ts.tv_sec, &t);
  return FromTimeSpec(t, ts.tv_nsec);
}

}  // namespace quillet
