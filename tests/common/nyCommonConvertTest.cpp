/*
 * Pins the behaviour of the nyCommonConvert routines that read and write numbers, booleans,
 * colours, dates, times, durations, shortcuts and version strings. Most readers take a fallback
 * value and return it when the text does not parse. The case tables record exactly where each
 * reader gives up. Some routines throw the platform's exception classes instead. Date readers that
 * depend on today run in ConvertDateTest, whose ManualClock fixes "now" for each test.
 */
#include "common/nyCommonConvert.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/Classes.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"

namespace ny {
namespace {

TEST(nyCommonConvertTest, NumberReaders) {
  EXPECT_EQ(nyToInteger("12", 0), 12);
  EXPECT_EQ(nyToInteger(" 7", 0), 7);
  // A leading "$" reads the rest as hex, so "$10" is 16.
  EXPECT_EQ(nyToInteger("$10", 0), 16);
  // Leading blanks are skipped, but a trailing blank makes the whole text fail and gives the
  // fallback.
  EXPECT_EQ(nyToInteger("7 ", -1), -1);
  EXPECT_EQ(nyToInteger("x", 5), 5);
  // A value beyond the 32-bit range gives the fallback; it does not wrap.
  EXPECT_EQ(nyToInteger("99999999999", 5), 5);

  // Both a space and the 0xA0 byte are taken as group separators, and either a comma or a dot as
  // the decimal mark.
  EXPECT_EQ(nyToDouble("1 234,5", 0), 1234.5);
  EXPECT_EQ(nyToDouble("1\xA0" "234.5", 0), 1234.5);
  EXPECT_EQ(nyToDouble("-0,5e1", 0), -5);
  EXPECT_TRUE(std::isnan(nyToDouble("nan", 0)));
  EXPECT_EQ(nyToDouble("abc", 7), 7);
  EXPECT_EQ(nyToDouble("", 7), 7);
  // A second decimal mark makes the text fail.
  EXPECT_EQ(nyToDouble("1,2,3", 7), 7);

  // nyExtractDouble picks out the first number inside other text, with its sign and a comma
  // decimal.
  EXPECT_EQ(nyExtractDouble("Temp: -3,5 degrees", 0), -3.5);
  EXPECT_EQ(nyExtractDouble("x 12 y", 0), 12);
  EXPECT_EQ(nyExtractDouble("no digits", 9), 9);

  EXPECT_DOUBLE_EQ(nyToCurrency("1 234,56 " + std::string("Kč"_cp), 0), 1234.56);
  // The value is rounded to four decimals: -12.3456789 becomes -12.3457.
  EXPECT_DOUBLE_EQ(nyToCurrency("-12.3456789", 0), -12.3457);
  EXPECT_EQ(nyToCurrency("abc", 3), 3);

  EXPECT_EQ(nyDotDecimal("1,5"), "1.5");
  EXPECT_EQ(nyDotDecimal("1.5"), "1.5");
  // "a,b" comes back unchanged, so the comma is swapped only in numeric text.
  EXPECT_EQ(nyDotDecimal("a,b"), "a,b");
  EXPECT_EQ(nyDotDecimal("12"), "12");
}

TEST(nyCommonConvertTest, NumberWriters) {
  // The group separator written is the 0xA0 byte, not a plain space.
  EXPECT_EQ(nyFormatNumber(1234.5, "#,##0.00"), "1\xA0" "234.50");
  // 0.25 is exact in binary, yet it rounds up to 0.3, so the half does not go to the even digit.
  EXPECT_EQ(nyFormatNumber(0.25, "0.0"), "0.3");
  EXPECT_EQ(nyDoubleToStr(nyNaN()), "NaN");
  EXPECT_EQ(nyDoubleToStr(1.5), "1.5");
  // In doubles 0.1 + 0.2 is 0.30000000000000004. The writer drops that last-bit error.
  EXPECT_EQ(nyDoubleToStr(0.1 + 0.2), "0.3");
  // The exponent is written with a capital E and no plus sign or leading zeros.
  EXPECT_EQ(nyDoubleToStr(1e20), "1E20");
  EXPECT_EQ(nyDoubleToStr(-2.5e-7), "-2.5E-7");
  EXPECT_EQ(nyCurrencyToStr(1234.5), "1\xA0" "234,50 " + std::string("Kč"_cp));
  bool t = true, f = false;
  EXPECT_EQ(nyDumpBoolean(t), "01");
  EXPECT_EQ(nyDumpBoolean(f), "00");
  EXPECT_EQ(nySwapInt64(0x0102030405060708), 0x0807060504030201);
  // nyNaN has one fixed bit pattern, so NaN bytes that are written out can be compared.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nyNaN()), 0xFFF8000000000000ull);
}

TEST(nyCommonConvertTest, Multiples) {
  struct Case {
    double (*fn)(double, double);
    double d, m, expected;
  };
  // Each row is fn(d, m) == expected, with d taken to a multiple of m. nyRound sends halves to the
  // even multiple (2.5 to 2, 3.5 to 4), while nyRound5 sends them up (2.5 to 3). An m of 0 leaves
  // d as it is.
  const Case cases[] = {
      {nyRound5, 2.5, 1, 3},   {nyRound, 2.5, 1, 2},    {nyRound, 3.5, 1, 4},  {nyTrunc, 7, 0, 7},
      {nyTrunc, -7.9, 2, -6}, {nyFloor, -2.5, 1, -3},  {nyCeil, 2.1, 1, 3},   {nyRound, 7.4, 0.5, 7.5},
      {nyRound5, 0.25, 0.1, 0.30000000000000004},      {nyTrunc, 5, 1e-11, 5},
      // beyond 32 bits: once the quotient overflowed there
      {nyFloor, 3e9 + 0.5, 1, 3e9}, {nyCeil, -3e9 - 0.5, 1, -3e9}, {nyFloor, 1e12, 0.01, 1e12},
      {nyRound, 1e300, 1e-5, 1e300},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.fn(c.d, c.m), c.expected) << c.d << " " << c.m;
  EXPECT_TRUE(std::isnan(nyTrunc(nyNaN(), 1)));
  // A NaN value stays NaN, but a NaN multiple leaves the value unchanged.
  EXPECT_EQ(nyFloor(5, nyNaN()), 5);
  // Magnitudes below a tolerance count as zero; the tolerance lies between 1e-11 and 2e-10 for
  // nyZero and between 1e-11 and 1e-9 for nySign.
  EXPECT_TRUE(nyZero(1e-11));
  EXPECT_FALSE(nyZero(2e-10));
  EXPECT_EQ(nySign(-1e-9), -1);
  EXPECT_EQ(nySign(1e-11), 0);
}

TEST(nyCommonConvertTest, ExponentsAndLogarithms) {
  // NaN passes through without an exception. Inputs outside the domain raise distinct classes:
  // ln(0) raises EZeroDivide, log(-1) EInvalidOp and exp(1000) EOverflow.
  EXPECT_TRUE(std::isnan(nyExp(nyNaN())));
  EXPECT_TRUE(std::isnan(nyLn(nyNaN())));
  EXPECT_DOUBLE_EQ(nyLog(1000), 3);
  EXPECT_DOUBLE_EQ(nyPower10(2), 100);
  EXPECT_DOUBLE_EQ(nyLn(std::exp(2.0)), 2);
  EXPECT_THROW(nyLn(0), EZeroDivide);
  EXPECT_THROW(nyLog(-1), EInvalidOp);
  EXPECT_THROW(nyExp(1000), EOverflow);
}

TEST(nyCommonConvertTest, Booleans) {
  // Case is ignored, and single letters and digits count as well as words.
  for (const char* s : {"YES", "true", "Y", "ano", "A", "1"}) EXPECT_TRUE(nyToBoolean(s, false)) << s;
  for (const char* s : {"no", "FALSE", "n", "Ne", "0"}) EXPECT_FALSE(nyToBoolean(s, true)) << s;
  EXPECT_FALSE(nyToBoolean(" yes", false));  // no trimming
  // Empty text is no boolean and gives the fallback.
  EXPECT_TRUE(nyToBoolean("", true));
  EXPECT_EQ(nyBooleanToStr(true), "1");
  EXPECT_EQ(nyBooleanToStr(false), "0");
}

TEST(nyCommonConvertTest, Colours) {
  // "#RRGGBB" is read with red in the low byte, so "#FF0000" is 255 and "#0000ff" is 0xFF0000.
  EXPECT_EQ(nyToColor("#FF0000", 0), 255u);
  EXPECT_EQ(nyToColor("#0000ff", 0), 0xFF0000u);
  EXPECT_EQ(nyToColor("RGB(0,128,255)", 0), 16744448u);
  EXPECT_EQ(nyToColor(" rgb( 1 , 2 ,3)", 0), 1u + 2 * 256 + 3 * 65536);
  EXPECT_EQ(nyToColor("RGB(5)", 7), 0u);  // "5)" is no number: 0
  // A component above 255 throws; it is not clamped.
  EXPECT_THROW(nyToColor("RGB(300,0,0)", 0), ERangeError);
  EXPECT_EQ(nyToColor("Red", 0), 0xFFu);
  EXPECT_EQ(nyToColor("clBlue", 0), 0xFF0000u);
  EXPECT_EQ(nyToColor("btnface", 0), 0x8000000Fu);
  EXPECT_EQ(nyToColor("123", 0), 123u);
  EXPECT_EQ(nyToColor("xyz", 42), 42u);
  EXPECT_EQ(nyToColor("  ", 42), 42u);
  EXPECT_EQ(nyRgbColor(1, 2, 3), 0x030201u);
  // Writing turns the byte order back: 0x7F123456 has red 0x56, green 0x34 and blue 0x12, giving
  // "#563412". The top byte is ignored as long as bit 31 is clear.
  EXPECT_EQ(nyColorToStr(255), "#FF0000");
  EXPECT_EQ(nyColorToStr(0x7F123456), "#563412");
  EXPECT_THROW(nyColorToStr(std::int64_t{1} << 31), ERangeError);
  // Components are clamped to 0..255 first, so -5 acts like 0. 0 pales to 191, the same 0xBF that
  // nyPaleColor(0) gives per channel.
  EXPECT_EQ(nyPaleComponent(300), 255);
  EXPECT_EQ(nyPaleComponent(-5), 191);
  EXPECT_EQ(nyPaleColor(0), 0xBFBFBFu);
  EXPECT_EQ(nyPaleColor(0x8000000F), 0xFBFBFBu);  // the button face, resolved first
}

// A fixed "now" for the routines that depend on today.
class ConvertDateTest : public ::testing::Test {
 protected:
  // Fixes "now" at 10:00 of the given local day.
  void SetToday(int y, int m, int d) {
    LocalDateTime t;
    t.Year = y;
    t.Month = m;
    t.Day = d;
    t.Hour = 10;
    clock_.setLocalTime(t);
  }
  ManualClock clock_;
  // Declared after clock_, so it is built after the clock it installs and destroyed before it.
  ScopedClock scoped_{clock_};
};

TEST_F(ConvertDateTest, ToDate) {
  SetToday(2024, 3, 15);
  auto D = [](int y, int m, int d) { return static_cast<int>(EncodeDate(y, m, d)); };
  EXPECT_EQ(nyToday(), D(2024, 3, 15));
  // Two-digit years 24 and 26 fall in 20xx, but 27 falls in 1927, so with today in 2024 the
  // century cut lies between 26 and 27. Trailing text, an impossible day or a malformed compact
  // form gives the fallback -1.
  const std::pair<const char*, int> cases[] = {
      {"5.", D(2024, 3, 5)},       {".3.", D(2024, 3, 15)},      {"5..2020", D(2020, 3, 5)},
      {"..2020", D(2020, 3, 1)},   {"14.3.24", D(2024, 3, 14)},  {"14.3.26", D(2026, 3, 14)},
      {"14.3.27", D(1927, 3, 14)}, {"5/3/2024", D(2024, 3, 5)},  {"20240314", D(2024, 3, 14)},
      {"20240314xx", -1},
      {"31.2.2024", -1},           {"abc", -1},                  {"2024031", -1},
      {"2024*314", -1},            {"0.0.0", -1},
  };
  for (auto [s, expected] : cases) EXPECT_EQ(nyToDate(s, -1), expected) << s;
  // "*" fields come from Default, or from today when Default is 0.
  EXPECT_EQ(nyToDate("****0229", 0), D(2024, 2, 29));
  // The "**" month comes from today, March, because Default is 0.
  EXPECT_EQ(nyToDate("2023**01", 0), D(2023, 3, 1));
  EXPECT_EQ(nyToDate("****0101", D(2001, 5, 5)), D(2001, 1, 1));
  EXPECT_EQ(nyToDate("2023**01", D(2001, 5, 5)), D(2023, 5, 1));
  SetToday(2023, 3, 15);
  // With today moved to 2023, February 29 does not exist and the fallback 0 comes back.
  EXPECT_EQ(nyToDate("****0229", 0), 0);
}

TEST_F(ConvertDateTest, ToTimeAndDateTime) {
  SetToday(2024, 3, 15);
  // Hours may pass 24: 26:30 is one day plus 2.5 hours.
  EXPECT_DOUBLE_EQ(nyToTime("26:30", 0), 1 + 2.5 / 24);
  EXPECT_DOUBLE_EQ(nyToTime("263000", 0), 1 + 2.5 / 24);
  // Missing minutes read as zero, whether written as "**" or left empty after the colon.
  EXPECT_DOUBLE_EQ(nyToTime("12**", 0), 0.5);
  EXPECT_DOUBLE_EQ(nyToTime("12:", 0), 0.5);
  // Minute 60, a negative hour, a lone digit and a stray letter all give the fallback.
  EXPECT_EQ(nyToTime("12:60", -1), -1);
  EXPECT_EQ(nyToTime("-1:00", -1), -1);
  EXPECT_EQ(nyToTime("1", -1), -1);
  EXPECT_EQ(nyToTime("1a", -1), -1);

  const double t = EncodeDate(2024, 3, 14) + EncodeTime(12, 30, 15, 250);
  // The second argument sets how much is read: 4 keeps milliseconds and 3 stops at seconds, so the
  // .250 is lost. 2 reads the date only and ignores the " 99" after it.
  EXPECT_DOUBLE_EQ(nyTextToDateTime("2024-03-14 12:30:15.250", 4, 0), t);
  EXPECT_DOUBLE_EQ(nyToDateTime("20240314123015250", 0), t);
  EXPECT_DOUBLE_EQ(nyTextToDateTime("2024-03-14 12:30:15.250", 3, 0), t - 0.25 / 86400);
  EXPECT_EQ(nyTextToDateTime("20240314 99", 2, 0), EncodeDate(2024, 3, 14));
  EXPECT_EQ(nyTextToDateTime("20241314", 2, -1), -1);
  // At precision 3 hour 25 is checked and rejected.
  EXPECT_EQ(nyTextToDateTime("20240314250000", 3, -1), -1);
  EXPECT_EQ(nyTextToDateTime("", 4, -1), -1);
  // Precision 0 reads the dotted day.month.year form with a time.
  EXPECT_DOUBLE_EQ(nyTextToDateTime("14.3.2024 12:30", 0, 0), EncodeDate(2024, 3, 14) + 0.5 + 1.0 / 48);
  EXPECT_EQ(nyTextToDateTime("14.3.2024 x", 0, -1), -1);
}

TEST_F(ConvertDateTest, Texts) {
  const double day = EncodeDate(2024, 3, 14);
  // A zero date prints as question marks in every form.
  EXPECT_EQ(nyDateTimeToText(0, 1), "??.??.????");
  EXPECT_EQ(nyDateTimeToText(0, 0), "??.??.????");
  EXPECT_EQ(nyDateToStr(0), "????????");
  // The time is left out only at exact midnight. Seconds appear only when they are not zero, and
  // 00:00:05 therefore prints its time.
  EXPECT_EQ(nyDateTimeToText(day, 1), "14.03.2024");
  EXPECT_EQ(nyDateTimeToText(day + EncodeTime(14, 30, 0, 0), 1), "14.03.2024, 14:30");
  EXPECT_EQ(nyDateTimeToText(day + EncodeTime(14, 30, 5, 0), 1), "14.03.2024, 14:30:05");
  EXPECT_EQ(nyDateTimeToText(day + EncodeTime(0, 0, 5, 0), 1), "14.03.2024, 00:00:05");
  EXPECT_EQ(nyDateTimeToStr(day), "14.3.2024");
  EXPECT_EQ(nyDateTimeToStr(day + 0.75), "14.3.2024 18:00:00");
  EXPECT_EQ(nyDateToStr(day + 0.75), "20240314");
  EXPECT_EQ(nyDateTimeToStr2(day + 0.75), "20240314180000");
  EXPECT_EQ(nyDateTimeToText(day + EncodeTime(1, 2, 3, 4), 4), "20240314010203004");
  // Day and month names are written in Czech and compared in CP1250.
  EXPECT_EQ(nyFormatDateTime(day, "dddd d. mmmm"), Utf8ToCp1250("čtvrtek 14. březen"));
  // Day 25569.5 gives 43200000 ms, half a day, so day 25569 is the zero point and earlier days go
  // negative.
  EXPECT_EQ(nyDateTimeToUnixMs(25569.5), 43200000);
  EXPECT_EQ(nyDateTimeToUnixMs(25568.5), -43200000);
}

TEST(nyCommonConvertTest, DurationsAndAges) {
  // Whole hours are written without wrapping at a day: 1.5 days is 36:00 and 100 days is 2400:00.
  // Seconds appear only when they are not zero.
  const std::pair<double, const char*> times[] = {
      {0.5, "12:00"},  {1.5, "36:00"},      {1.0 / 96, "00:15"}, {0, "00:00"},
      {8.0 / 24 - 1e-9, "08:00"},  // a hair under eight hours: rounded first
      {61.0 / 86400, "00:01:01"}, {-0.5, "-12:00"}, {100.0, "2400:00"},
  };
  for (auto [t, s] : times) EXPECT_EQ(nyTimeToStr(t), s) << t;
  EXPECT_THROW(nyTimeToStr(1e300), EInvalidOp);
  EXPECT_THROW(nyTimeToStr(nyNaN()), EInvalidOp);
  EXPECT_THROW(nyDateTimeToUnixMs(nyNaN()), EInvalidOp);
  // Months count 30 days and years 365: 45 is 1m15d and 366 is 1r1d. Longer spans drop the
  // smallest unit, so 200 is only 6m, 430 is 1r2m and 1500 is 4r.
  const std::pair<int, const char*> ages[] = {
      {0, "dnes"}, {10, "10d"}, {45, "1m15d"}, {200, "6m"}, {366, "1r1d"},
      {430, "1r2m"}, {1500, "4r"}, {-10, "-10d"}, {30, "30d"}, {31, "1m1d"},
  };
  for (auto [d, s] : ages) EXPECT_EQ(nyDaysToAge(d), s) << d;
}

TEST(nyCommonConvertTest, DateArithmetic) {
  auto D = [](int y, int m, int d) { return static_cast<int>(EncodeDate(y, m, d)); };
  const int jan31 = D(2024, 1, 31);
  // A 0 keeps that field. The day is clamped to the month's length, so January 31 moved to month 2
  // of 2024 becomes February 29.
  EXPECT_EQ(nySetDate(jan31, 0, 2, 0), D(2024, 2, 29));
  EXPECT_EQ(nySetDate(jan31, 0, 13, 0), D(2024, 12, 31));
  EXPECT_EQ(nySetDate(jan31, 2023, 0, 0), D(2023, 1, 31));
  EXPECT_EQ(nySetDate(jan31, 0, 0, 40), D(2024, 1, 31));
  EXPECT_EQ(nySetDate(jan31, 0, 0, 5), D(2024, 1, 5));
  // A year out of range leaves the date unchanged, and so does a date number out of range.
  EXPECT_EQ(nySetDate(jan31, 10000, 0, 0), jan31);
  EXPECT_EQ(nySetDate(100000000, 1, 1, 1), 100000000);
  EXPECT_EQ(nyMoveDate(jan31, 0, 1, 0), D(2024, 2, 29));
  EXPECT_EQ(nyMoveDate(jan31, 0, -2, 0), D(2023, 11, 30));
  EXPECT_EQ(nyMoveDate(jan31, 0, -12, 0), D(2023, 1, 31));
  // January 31 plus 13 months is clamped to February 28, 2025, and the extra day makes it March 1.
  EXPECT_EQ(nyMoveDate(jan31, 0, 13, 1), D(2025, 3, 1));
  // One year forward is January 31, 2025, and 31 days back lands on December 31, 2024.
  EXPECT_EQ(nyMoveDate(jan31, 1, 0, -31), D(2024, 12, 31));
  EXPECT_THROW(nyMoveDate(jan31, 9000, 0, 0), EConvertError);
  // Whole years are counted: the day before the birthday still gives the lower age, and a February
  // 29 birthday is not reached on February 28.
  EXPECT_EQ(nyAge(D(2024, 3, 15), D(2000, 3, 16)), 23);
  EXPECT_EQ(nyAge(D(2024, 3, 15), D(2000, 3, 15)), 24);
  EXPECT_EQ(nyAge(D(2024, 2, 28), D(2000, 2, 29)), 23);
  EXPECT_EQ(nyYear(jan31), 2024);
  EXPECT_EQ(nyMonth(jan31), 1);
  EXPECT_EQ(nyDay(jan31), 31);
  // Month and year boundaries are counted, not full spans. November 30 to March 1 crosses 4 month
  // starts, and December 31 to January 1 crosses 1 year.
  EXPECT_EQ(nyMonthsBetween(D(2024, 3, 1), D(2023, 11, 30)), 4);
  EXPECT_EQ(nyYearsBetween(D(2024, 1, 1), D(2023, 12, 31)), 1);
  EXPECT_EQ(nyDaysBetween(D(2024, 1, 1), D(2023, 12, 31)), 1);
}

TEST(nyCommonConvertTest, ShortCutsAndVersions) {
  EXPECT_EQ(nyTextToShortCut("NONE"), 0);
  EXPECT_EQ(nyTextToShortCut("100"), 100);
  // Ctrl adds 0x4000 and Shift 0x2000 to the key code, which makes 0x6000 with both.
  EXPECT_EQ(nyTextToShortCut("Ctrl+S"), 0x4000 | 'S');
  EXPECT_EQ(nyTextToShortCut("shift+ctrl+F5"), 0x6000 | 0x74);
  EXPECT_EQ(nyTextToShortCut("Del"), 0x2E);
  // A number that fits 16 bits is taken as is, even 65535. Numbers outside that range throw, while
  // unknown words give 0.
  EXPECT_EQ(nyTextToShortCut("65535"), 0);
  EXPECT_EQ(nyTextToShortCut("nonsense"), 0);
  EXPECT_THROW(nyTextToShortCut("70000"), ERangeError);
  EXPECT_THROW(nyTextToShortCut("-1"), ERangeError);
  // The sign gives the order and the size gives the 1-based position of the first differing part.
  // Parts compare as numbers (10 > 9), and a missing part counts as 0.
  EXPECT_EQ(nyCmpVersions("1.10", "1.9"), 2);
  EXPECT_EQ(nyCmpVersions("1.2", "1.2.0"), 0);
  EXPECT_EQ(nyCmpVersions("1.2", "1.3"), -2);
  EXPECT_EQ(nyCmpVersions("2", "1.9"), 1);
  EXPECT_EQ(nyCmpVersions("1.2.3", "1.2.4"), -3);
  EXPECT_EQ(nyCmpVersions("", ""), 0);
}

TEST(nyCommonConvertTest, EnumerationNames) {
  // An index outside the type gives an empty name. Name lookup ignores case, and an unknown name
  // gives the fallback.
  EXPECT_EQ(nyEnumName(kBooleanType, 1), "True");
  EXPECT_EQ(nyEnumName(kBooleanType, 5), "");
  EXPECT_EQ(nyEnumValue(kBooleanType, "false", -1), 0);
  EXPECT_EQ(nyEnumValue(kBooleanType, "maybe", -1), -1);
}

}  // namespace
}  // namespace ny
