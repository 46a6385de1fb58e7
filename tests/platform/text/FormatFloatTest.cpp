/*
 * Tests the number texts under default settings, which use a decimal comma and the byte \xA0
 * between digit groups. These cover pattern formatting, the general float text, the readers for
 * float, integer and currency text, and currency output. Each reader is checked on accepted and
 * refused inputs. A table drives the pattern cases, and separate tests cover non-finite values,
 * other separators, round trips of written text, and a process locale with a decimal comma, which
 * must change nothing.
 */
#include "platform/text/FormatFloat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "platform/text/Cp1250.h"

namespace ny {
namespace {

// One row of the pattern table: the pattern, the value, and the text expected under default
// settings.
struct FmtCase {
  const char* format;
  double value;
  const char* expected;
};

const FmtCase kFormatCases[] = {
    // digits, optional digits and ties (exact binary halves round away from zero)
    {"0", 0, "0"},
    {"0", 2.5, "3"},
    {"0", 0.5, "1"},
    {"0", -2.5, "-3"},
    {"0.00", 0.125, "0,13"},
    {"0.00", 2.675, "2,67"},  // 2.675 is stored a little below the half
    {"0.#", 1.25, "1,3"},
    {"#.##", 1, "1"},
    {"#", 0, ""},
    {"000", 7, "007"},
    {"00.00", 1.5, "01,50"},
    {".00", 0.5, ",50"},
    {".00", 12.5, "12,50"},
    {"0.000000000000000000", 0.1, "0,100000000000000006"},
    // grouping: a "," anywhere in the section
    {"#,##0.00", 1234567.891, "1\xA0" "234\xA0" "567,89"},
    {"#,##0", 999.5, "1\xA0" "000"},
    {"#,##0", -1234, "-1\xA0" "234"},
    {"0,0", 1234, "1\xA0" "234"},
    {"#,##0", 12, "12"},
    // sections
    {"0.00;(0.00)", -1.5, "(1,50)"},
    {"0.00;(0.00);'zero'", 0, "zero"},
    {"0.00;;'nula'", -0.001, "nula"},  // rounds to zero: the zero section
    {"0.0", -0.04, "0,0"},             // rounds to zero: no minus sign
    {"0.00;", -1.5, "-1,50"},          // empty negative section: the first one
    // exponents
    {"0.00E+00", 12345, "1,23E+04"},
    {"0.00E-00", 0.00012345, "1,23E-04"},
    {"0.00E-00", 12345, "1,23E04"},
    {"##0.0E+0", 12345, "123,5E+2"},
    {"0.0e+000", 0, "0,0e+000"},
    {"0E+0", 9.6, "1E+1"},
    // literals
    {"\"$\"0.00", 5, "$5,00"},
    {"0' ks'", 3, "3 ks"},
    {"\"a;b\"0", 1, "a;b1"},
    {"0 %", 0.5, "1 %"},
    {"x0x", -2, "-x2x"},
    // the general format for an empty pattern
    {"", 1.5, "1,5"},
};

// Each row is run through the same call; the streamed text names the row that failed.
TEST(FormatFloatTest, Table) {
  for (const auto& c : kFormatCases)
    EXPECT_EQ(FormatFloat(c.format, c.value), c.expected) << "format " << c.format << " value " << c.value;
}

// NaN and the infinities bypass the pattern and print as NAN and INF, keeping a minus sign.
TEST(FormatFloatTest, NonFiniteValues) {
  EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FormatFloat("0.00", -std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
}

// A TFormatSettings passed to the call replaces both separators for that call only.
TEST(FormatFloatTest, OtherSeparators) {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, fs), "1,234.50");
  EXPECT_EQ(FloatToStr(0.25, fs), "0.25");
}

// The general format keeps 15 significant digits, so 0.1+0.2 prints as 0,3 and 1/3 prints as
// fifteen threes. It uses an exponent from 1E15 up and below 0.0001, so 0.0001 stays plain while
// 0.00001 gives 1E-5.
TEST(FloatToStrTest, GeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1,5"},
      {0.1 + 0.2, "0,3"},
      {100, "100"},
      {-2, "-2"},
      {0, "0"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {0.0001, "0,0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1,5E-7"},
      {-1.5e300, "-1,5E300"},
      {123456789012345678.0, "1,23456789012346E17"},
      {1.0 / 3, "0,333333333333333"},
  };
  for (auto [v, s] : cases) EXPECT_EQ(FloatToStr(v), s) << v;
}

// Surrounding spaces, a sign, a leading or trailing comma and leading zeros are accepted. 1e-400
// underflows to 0, but 1e400 fails. "1.5" fails because the dot is not the decimal separator here.
TEST(StrToFloatTest, Reader) {
  const std::pair<const char*, double> good[] = {
      {"1,5", 1.5}, {" -1,5E3 ", -1500}, {"+,5", 0.5}, {"7,", 7}, {"1e-400", 0}, {"0012", 12}, {"2,5e+2", 250},
  };
  for (auto [s, v] : good) {
    double r = -99;
    EXPECT_TRUE(TryStrToFloat(s, r)) << s;
    EXPECT_EQ(r, v) << s;
  }
  for (const char* s : {"", " ", ",", "1.5", "1E", "1e400", "1 000", "abc", "1,5x", "--1", "NaN"}) {
    double r = 0;
    EXPECT_FALSE(TryStrToFloat(s, r)) << s;
  }
}

TEST(StrToFloatTest, LongMantissasBalanceLongExponents) {
  // 0,000...01 with a million zeros, scaled back by an exponent of seven
  // digits: the exponent is read in full, not cut at six digits.
  const std::string zeros(1000000, '0');
  double r = 0;
  ASSERT_TRUE(TryStrToFloat("0," + zeros + "1E+1000000", r));
  EXPECT_DOUBLE_EQ(r, 0.1);
  ASSERT_TRUE(TryStrToFloat("1" + zeros + "E-1000001", r));
  EXPECT_DOUBLE_EQ(r, 0.1);
  Currency c;
  ASSERT_TRUE(TryStrToCurr("0," + zeros + "25E+1000000", c));
  // Raw holds the value times 10000, so 0.25 gives 2500.
  EXPECT_EQ(c.Raw, 2500);
  // Exponents beyond any text still fail or read as zero, as before.
  EXPECT_FALSE(TryStrToFloat("1E99999999999999999999", r));
  ASSERT_TRUE(TryStrToFloat("1E-99999999999999999999", r));
  EXPECT_EQ(r, 0);
}

// Reading back is checked to a relative 1e-14, since FloatToStr keeps only 15 significant digits.
TEST(StrToFloatTest, ReadsBackWhatIsWritten) {
  for (double v : {0.1, 1.0 / 3, 123456.789, 1e-7, 6.02214076e23, -0.5}) {
    double r = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(v), r));
    EXPECT_NEAR(r, v, std::fabs(v) * 1e-14);
  }
}

// $, 0x and a bare x all start a hex number. A hex value is taken as 32 bits, so $FFFFFFFF is -1,
// while the decimal 2147483648 and the nine-digit $100000000 fail.
TEST(StrToIntTest, Reader) {
  const std::pair<const char*, std::int32_t> good[] = {
      {"12", 12}, {" 12", 12}, {"-7", -7}, {"+7", 7}, {"$FF", 255}, {"0x10", 16}, {"x1f", 31},
      {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"$FFFFFFFF", -1},
  };
  for (auto [s, v] : good) {
    std::int32_t r = 0;
    EXPECT_TRUE(TryStrToInt(s, r)) << s;
    EXPECT_EQ(r, v) << s;
  }
  for (const char* s : {"", "-", "$", "12 ", "1.0", "2147483648", "-2147483649", "$100000000", "1a"}) {
    std::int32_t r = 0;
    EXPECT_FALSE(TryStrToInt(s, r)) << s;
  }
  std::int64_t big = 0;
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
}

// Raw is the value times 10000 rounded half to even: 1,23455 gives 12345.5, which becomes 12346,
// and 1,23445 gives 12344.5, which becomes 12344.
TEST(CurrencyTest, ReaderRoundsToFourDecimalsTiesToEven) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"1,23455", 12346}, {"1,23445", 12344}, {"-1,5", -15000}, {"0,00004", 0}, {"1E2", 1000000},
      {"922337203685477,5807", INT64_MAX}, {"-922337203685477,5808", INT64_MIN},
  };
  for (auto [s, raw] : good) {
    Currency c;
    EXPECT_TRUE(TryStrToCurr(s, c)) << s;
    EXPECT_EQ(c.Raw, raw) << s;
  }
  Currency c;
  EXPECT_FALSE(TryStrToCurr("922337203685477,5808", c));
  EXPECT_FALSE(TryStrToCurr("1e30", c));
  EXPECT_FALSE(TryStrToCurr("abc", c));
  EXPECT_TRUE(TryFloatToCurr(0.00005, c));
  EXPECT_EQ(c.Raw, 0);  // half of the last place: ties to even
  EXPECT_FALSE(TryFloatToCurr(1e300, c));
}

// The default currency text puts the currency string after two decimals. With format 0, negative
// format 0 and 0 decimals, the string goes first and a negative amount goes in parentheses, and
// 5.4 rounds to 5.
TEST(CurrencyTest, Text) {
  EXPECT_EQ(FloatToCurrencyText(1234.5), "1\xA0" "234,50 " + std::string("Kč"_cp));
  EXPECT_EQ(FloatToCurrencyText(-3), "-3,00 " + std::string("Kč"_cp));
  TFormatSettings fs;
  fs.CurrencyString = "$";
  fs.CurrencyFormat = 0;
  fs.NegCurrFormat = 0;
  fs.CurrencyDecimals = 0;
  EXPECT_EQ(FloatToCurrencyText(5.4, fs), "$5");
  EXPECT_EQ(FloatToCurrencyText(-5.4, fs), "($5)");
}

// The texts must not depend on the process locale. A locale with a decimal
// comma changes what printf and strtod do; ours stay as they were.
TEST(FormatFloatTest, IndependentOfProcessLocale) {
  // Candidate locales with a decimal comma; the first one setlocale accepts is used.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "cs_CZ.UTF-8", "cs_CZ.utf8", "fr_FR.UTF-8"};
  std::string old = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* n : names)
    if (std::setlocale(LC_ALL, n)) {
      found = n;
      break;
    }
  // The skip happens before any locale was changed, since every setlocale call failed.
  if (!found) GTEST_SKIP() << "no locale with a decimal comma installed";
  std::string a = FormatFloat("#,##0.00", 1234.5), b = FloatToStr(0.25);
  double r = 0;
  bool read = TryStrToFloat("2,5", r);
  // The results were kept in locals so the old locale comes back before the checks, and the rest
  // of the test run keeps the original locale.
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_EQ(a, "1\xA0" "234,50");
  EXPECT_EQ(b, "0,25");
  EXPECT_TRUE(read);
  EXPECT_EQ(r, 2.5);
}

}  // namespace
}  // namespace ny
