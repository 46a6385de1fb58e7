// Number, date, Boolean and colour conversions of the common unit. Reading
// is forgiving: unreadable text gives the caller's Default. Numbers and
// dates go through the process-wide TFormatSettings (Czech by default),
// never through the process locale; routines that write numbers for data
// always use "." as the decimal point.
//
// A date is a day number (whole days since 30 December 1899); a date-time a
// double whose fraction is the time of day.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ny {

struct EnumTypeInfo;

constexpr double nyEpsilon = 1e-10;
// The quiet NaN FFF8000000000000.
double nyNaN();

// Numbers.
std::int32_t nyToInteger(std::string_view S, std::int32_t Default);
// "NaN" (any case) is NaN; "," and "." both count as the decimal point;
// blanks and non-breaking spaces are ignored.
double nyToDouble(std::string_view S, double Default);
// The first number inside a text ("Temp: -3,5 degrees" gives -3.5).
double nyExtractDouble(std::string_view S, double Default);
// A currency amount (four decimals) read from S, as a double.
double nyToCurrency(std::string_view S, double Default);
// S with "," made "." when it contains "," or "." and reads as a number in
// the settings' format; S unchanged otherwise.
std::string nyDotDecimal(std::string_view S);
// T by a FormatFloat pattern, every "," of the result made ".". An invalid
// pattern never raises: unknown characters are copied.
std::string nyFormatNumber(double T, std::string_view Format);
// "NaN" for NaN; else the general float format with "." as the point.
std::string nyDoubleToStr(double D);
// D as the settings' currency text ("1 234,50 Kč").
std::string nyCurrencyToStr(double D);
bool nyIsNan(double D);
bool nyZero(double D);
int nySign(double D);
// D made a whole multiple of Modulus (cut toward zero, floor, nearest with
// ties to even, nearest with halves up, ceiling); D unchanged when D or
// Modulus is NaN or Modulus is not above 1e-10.
double nyTrunc(double D, double Modulus);
double nyFloor(double D, double Modulus);
double nyRound(double D, double Modulus);
double nyRound5(double D, double Modulus);
double nyCeil(double D, double Modulus);
// NaN for a NaN argument; a logarithm of zero or less and an overflow raise
// the class library's floating-point errors.
double nyExp(double D);
double nyLn(double D);
double nyLog(double D);
double nyPower10(double D);
std::int64_t nySwapInt64(std::int64_t V);
// The byte that holds X as two upper-case hexadecimal digits.
std::string nyDumpBoolean(const bool& X);

// Booleans: YES TRUE Y ANO A 1 / NO FALSE N NE 0, whole text, any case, no
// trimming; Default otherwise.
bool nyToBoolean(std::string_view S, bool Default);
std::string nyBooleanToStr(bool B);

// Colours: red in the low byte, green, blue; the high byte 0 for an
// explicit colour. System colours have the high bit set and the system
// colour index in the low byte.
std::uint32_t nyRgbColor(int R, int G, int B);
// "#RRGGBB"; raises ERangeError for a value of 2^31 or more.
std::string nyColorToStr(std::int64_t Value);
// "#RRGGBB", "RGB(r,g,b)" (ERangeError for a component above 255), a colour
// constant name ("clRed" or "Red") or a number; Default otherwise.
std::uint32_t nyToColor(std::string_view S, std::uint32_t Default);
int nyPaleComponent(int C);
// The colour resolved to red, green and blue, each component made paler.
std::uint32_t nyPaleColor(std::uint32_t Color);
// The red-green-blue value of a colour (system colours by their usual
// values).
std::uint32_t nyColorToRGB(std::uint32_t Color);

// Dates and times.
int nyToday();
double nyNow();
double nyTime();
std::uint32_t nyTickCount();
int nyYear(int Value);
int nyMonth(int Value);
int nyDay(int Value);
int nyYearOf(int D);
int nyMonthOf(int D);
// Year, month and day replaced where dy, dm, dd are above 0 (a month above
// 12 becomes 12, a day beyond the month its last day); Value unchanged on
// any failure.
int nySetDate(int Value, int dy, int dm, int dd);
// dy years and dm months added (the day cut to the new month), then dd
// days; an impossible year raises EConvertError.
int nyMoveDate(int Value, int dy, int dm, int dd);
int nyDaysBetween(int D1, int D2);
int nyYearsBetween(int D1, int D2);
int nyMonthsBetween(int D1, int D2);
// Whole years from D2 (a birth date) to D1 (today when D1 is 0).
int nyAge(int D1, int D2);
// Short Czech age text of a number of days ("dnes", "10d", "1m15d", "1r2m").
std::string nyDaysToAge(int D);
// A duration in days as hours and minutes ("12:00", "36:00", "00:15"),
// seconds shown when not whole minutes; rounded to whole seconds; a negative
// duration gets a leading "-". EInvalidOp for NaN or 2^31 hours or more.
std::string nyTimeToStr(double T);
std::string nyDateToStr(double T);
std::string nyDateTimeToStr(double T);
std::string nyDateTimeToStr2(double T);
std::string nyFormatDateTime(double T, std::string_view Format);
// Styles: 0 the short date and long time (time left out at midnight);
// 1 "dd.mm.yyyy, hh:nn:ss" without ":00" seconds and without ", 00:00";
// 2 "yyyymmdd"; 3 "yyyymmddhhnnss"; 4 "yyyymmddhhnnsszzz". T exactly 0
// shows every digit as "?".
std::string nyDateTimeToText(double T, int Style);
int nyToDate(std::string_view S, int Default);
double nyToTime(std::string_view S, double Default);
double nyToDateTime(std::string_view S, double Default);
double nyTextToDateTime(std::string_view S, int Style, double Default);
// (T - 1 January 1970) in milliseconds, cut toward zero; EInvalidOp when it
// does not fit in 64 bits.
std::int64_t nyDateTimeToUnixMs(double T);
// "none" 0; a decimal number 0..65534 itself; else a menu shortcut text such
// as "Ctrl+S" (0 when not one). A number outside 0..65535 raises
// ERangeError.
int nyTextToShortCut(std::string_view S);

// The name of an enumeration value ("" when out of range) and the value of a
// name (without regard to case; Default when the type has no such name).
std::string nyEnumName(const EnumTypeInfo& TypeInfo, int Value);
int nyEnumValue(const EnumTypeInfo& TypeInfo, std::string_view Name, int Default);

// Compares two dotted versions part by part: the sign of the first
// differing part times its number (1.10 vs 1.9 gives 2); 0 when equal.
int nyCmpVersions(std::string_view V1, std::string_view V2);

}  // namespace ny
