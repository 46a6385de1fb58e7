/*
 * Tests the date-time layer, where day 0 is 1899-12-30 and the fraction of a day is the time.
 * Every day number from year 1 to 9999 is compared against std::chrono. Dates and times are
 * encoded, decoded and rounded, negative values included. Format tokens are checked to produce
 * Czech names in Windows-1250, whatever the C locale. Date and time strings are parsed back, and
 * invalid ones refused.
 */
#include "platform/core/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>

#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {
namespace {

// Every day number of the years 1 to 9999 against std::chrono's calendar.
TEST(DateTimeTest, EveryDayNumberMatchesChrono) {
  using namespace std::chrono;
  for (int n = MinDateDay; n <= MaxDateDay; ++n) {
    // Subtracting 25569, the day number of 1970-01-01 here, gives chrono's days since its epoch.
    year_month_day ymd{sys_days{days{n - 25569}}};
    int y, m, d;
    DateFromDayNumber(n, y, m, d);
    ASSERT_EQ(y, int(ymd.year())) << n;
    ASSERT_EQ(m, int(unsigned(ymd.month()))) << n;
    ASSERT_EQ(d, int(unsigned(ymd.day()))) << n;
    ASSERT_EQ(DayNumberFromDate(y, unsigned(m), unsigned(d)), n);
    // The same through the checked encoder and the date-time decoder.
    TDateTime e = 0;
    ASSERT_TRUE(TryEncodeDate(y, m, d, e));
    ASSERT_EQ(e, n);
    // Adding half a day to the day number must decode to 12:00 on the same date.
    auto p = DecodeDateTime(ComposeDateTime(n, 0.5));
    ASSERT_EQ(p.Day, d);
    ASSERT_EQ(p.Hour, 12);
    // chrono's c_encoding runs Sunday 0 to Saturday 6; plus 1 gives this layer's Sunday 1 to
    // Saturday 7.
    ASSERT_EQ(p.DayOfWeek, int(weekday(sys_days{days{n - 25569}}).c_encoding()) + 1);
  }
}

TEST(DateTimeTest, EncodeAndDecode) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  // The valid range runs from 0001-01-01 (MinDateDay) to 9999-12-31 (MaxDateDay).
  EXPECT_EQ(EncodeDate(1, 1, 1), MinDateDay);
  EXPECT_EQ(EncodeDate(9999, 12, 31), MaxDateDay);
  EXPECT_EQ(EncodeDate(2024, 2, 29), 45351);
  TDateTime r;
  // The Try forms return false for an invalid part: a non-leap 29 February, year 0 or 10000, month
  // 13, hour 24. EncodeDate throws EConvertError instead.
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, r));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, r));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, r));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);

  auto p = DecodeDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45));
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.Min, 7);
  EXPECT_EQ(p.Sec, 9);
  EXPECT_EQ(p.MSec, 45);
  EXPECT_EQ(p.DayOfWeek, 3);  // Tuesday
  EXPECT_EQ(DayOfWeek(0), 7);  // 30 December 1899 was a Saturday

  // A hair before midnight rounds into the next day.
  p = DecodeDateTime(1.0 - 1e-10);
  // 1e-10 of a day is about 8.6 µs, under half a millisecond, so rounding to milliseconds lands on
  // day 1, 31 December 1899, at 00:00.
  EXPECT_EQ(p.Day, 31);
  EXPECT_EQ(p.Hour, 0);
  // Negative date-times: the fraction is a time after the negative day.
  p = DecodeDateTime(-1.25);
  // Day -1 is 29 December 1899, and the 0.25 fraction is 06:00 of that day.
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
  // For a negative day the time is subtracted: -1 - 0.25 = -1.25.
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
}

struct DtCase {
  const char* format;
  const char* expected;  // UTF-8, compared as Windows-1250
};

TEST(FormatDateTimeTest, Tokens) {
  // Every case formats 5 March 2024 14:07:09.045.
  const TDateTime v = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  const DtCase cases[] = {
      {"dd.mm.yyyy", "05.03.2024"},
      {"d/m/yy", "5.3.24"},
      {"hh:mm", "14:07"},       // m after h is minutes
      {"h:m:s", "14:7:9"},
      {"hh mm", "14 07"},       // a blank between does not matter
      {"hh dd mm", "14 05 03"}, // another letter token does
      {"mm", "03"},
      {"HH:NN:SS.ZZZ", "14:07:09.045"},
      {"z", "45"},
      {"ddd dddd", "út úterý"},
      {"mmm mmmm", "bře březen"},
      {"ddddd", "5.3.2024"},
      {"dddddd", "5. březen 2024"},
      {"c", "5.3.2024 14:07:09"},
      {"t", "14:07"},
      {"tt", "14:07:09"},
      {"h am/pm", "2 pm"},
      {"hh AM/PM", "02 PM"},
      {"h a/p", "2 p"},
      {"hh ampm", "02 odp."},
      {"'hh' hh \"yy\"", "hh 14 yy"},
      {"yyyymmddhhnnsszzz", "20240305140709045"},
      {"", "5.3.2024 14:07:09"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, v), Utf8ToCp1250(c.expected)) << c.format;
  // "c" leaves out the time when the value has no time part.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "5.3.2024");
  // yyyy pads the year to four digits.
  EXPECT_EQ(FormatDateTime("yyyy", EncodeDate(1, 1, 1)), "0001");
  // Hour 0 in 12-hour form reads 12 am.
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 30, 0, 0)), "12 am");
  TFormatSettings fs;
  fs.DateSeparator = '-';
  fs.TimeSeparator = '.';
  // In the format, '/' is replaced by the DateSeparator and ':' by the TimeSeparator.
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", v, fs), "2024-03-05 14.07");
}

TEST(FormatDateTimeTest, IndependentOfProcessLocale) {
  // Saves the C locale and switches to any other installed one. The old locale is put back before
  // the check, so a failure does not leave it changed.
  std::string old = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "en_US.UTF-8", "cs_CZ.UTF-8"})
    if (std::setlocale(LC_ALL, n)) {
      found = n;
      break;
    }
  if (!found) GTEST_SKIP() << "no other locale installed";
  std::string s = FormatDateTime("dddd c", EncodeDate(2024, 3, 5) + 0.5);
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_EQ(s, Utf8ToCp1250("úterý 5.3.2024 12:00:00"));
}

TEST(StrToDateTimeTest, Reader) {
  TDateTime r = 0;
  // Parsing accepts d.m.yyyy with or without leading zeros, and a time alone gives just the day
  // fraction.
  ASSERT_TRUE(TryStrToDateTime("5.3.2024 14:07:09", r));
  EXPECT_DOUBLE_EQ(r, EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
  ASSERT_TRUE(TryStrToDateTime("05.03.2024", r));
  EXPECT_EQ(r, EncodeDate(2024, 3, 5));
  ASSERT_TRUE(TryStrToDateTime("14:30", r));
  EXPECT_DOUBLE_EQ(r, EncodeTime(14, 30, 0, 0));
  // "odp." is read as the afternoon marker, so 2:30 becomes 14:30.
  ASSERT_TRUE(TryStrToTime("2:30 odp.", r));
  EXPECT_DOUBLE_EQ(r, EncodeTime(14, 30, 0, 0));
  // A date without a year takes the current year.
  ASSERT_TRUE(TryStrToDate("5.3.", r));
  EXPECT_EQ(DecodeDateTime(r).Year, CurrentYear());
  for (const char* bad : {"", "31.2.2024", "5", "5.3.2024 25:00", "5.3.2024 x", "14:61", "abc"})
    EXPECT_FALSE(TryStrToDateTime(bad, r)) << bad;
  ASSERT_TRUE(TryStrToDate("5.3.24", r));
  // A two-digit year is put in the current century, e.g. 24 in 2026 gives 2000 + 24.
  EXPECT_EQ(DecodeDateTime(r).Year, CurrentYear() / 100 * 100 + 24);
}

}  // namespace
}  // namespace ny
