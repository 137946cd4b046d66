// Date-times as the engine counts them: days since 1899-12-30 00:00 as a double, the
// fraction being the time of day. 0 is therefore 1899-12-30T00:00:00.
#pragma once

#include <cstdint>

namespace quillet {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

/// False when a part is out of range (month 13, 31 February, hour 24, minute 60 ...).
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& result);
/// Raises EConvertError "Invalid argument to date encode" on a bad part.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int milliSecond = 0);
/// Splits a date-time, milliseconds rounded to the nearest.
TDateTimeParts DecodeDateTime(TDateTime value);

/// The current date-time in UTC, and in the local time zone.
TDateTime NowUTC();
TDateTime NowLocal();

}  // namespace quillet
