// Date-times as the program keeps them: a double counting days since
// 30 December 1899 (day 0), the fraction being the time of day. A negative
// value's fraction is still a time of day after its (negative) whole day.
// Valid for the years 1 to 9999. Texts are written and read through an
// explicit TFormatSettings, never through the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/FormatSettings.h"

namespace ny {

using TDateTime = double;

constexpr int MinDateDay = -693593;  // 1 January 0001
constexpr int MaxDateDay = 2958465;  // 31 December 9999

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// Day number (days since 1899-12-30) of a proleptic Gregorian date, no
// range check, and back.
std::int64_t DayNumberFromDate(std::int64_t Year, unsigned Month, unsigned Day);
void DateFromDayNumber(std::int64_t Days, int& Year, int& Month, int& Day);

// Day numbers of valid dates (years 1..9999); Encode* raise EConvertError
// with the class library's texts.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Out);
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Out);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
// Date plus time of day, the sign rule of negative date-times kept.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);

// Decoding rounds the date-time to whole milliseconds first, so a time a
// hair before midnight belongs to the next day. Values outside the years
// 1..9999 (or NaN) decode as 30 December 1899, 00:00.
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Min = 0, Sec = 0, MSec = 0;
  int DayOfWeek = 7;  // 1 = Sunday .. 7 = Saturday
};
TDateTimeParts DecodeDateTime(TDateTime Value);
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
int DayOfWeek(TDateTime Value);

// Formats a date-time with the class library's pattern tokens (case does not
// matter): d dd ddd dddd ddddd dddddd, m mm mmm mmmm (m and mm directly after
// an h token are minutes), yy yyyy, h hh (12-hour with am/pm, a/p or ampm
// present), n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, "/" the date
// separator, ":" the time separator, '...' and "..." literal text. An empty
// pattern means "c".
std::string FormatDateTime(std::string_view Format, TDateTime Value,
                           const TFormatSettings& Settings = DefaultFormatSettings());

// Reads a date (in the order of ShortDateFormat, with DateSeparator), a time
// (with TimeSeparator, optional seconds, milliseconds and am/pm) or a date
// followed by a time. False on any other text or an impossible value.
bool TryStrToDate(std::string_view S, TDateTime& Out, const TFormatSettings& Settings = DefaultFormatSettings());
bool TryStrToTime(std::string_view S, TDateTime& Out, const TFormatSettings& Settings = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view S, TDateTime& Out, const TFormatSettings& Settings = DefaultFormatSettings());

// The local date and time now, from the process-wide clock (platform/core/Clock.h).
TDateTime Now();
// Today's day number.
int Today();
// The local year now (for two-digit year windows).
int CurrentYear();

}  // namespace ny
