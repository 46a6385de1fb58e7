// Format settings: the separators, patterns and names that number and date
// texts are written and read with. Every conversion takes one explicitly; the
// process-wide default holds the Czech settings the program was built for.
// Nothing here ever consults the C or C++ locale.
#pragma once

#include <array>
#include <string>

namespace ny {

struct TFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '\xA0';  // non-breaking space
  char DateSeparator = '.';
  char TimeSeparator = ':';
  char ListSeparator = ';';

  // Date-time patterns in the class library's notation (d, m, yyyy, h, nn,
  // ss ...; "/" and ":" stand for the separators above).
  std::string ShortDateFormat = "d.m.yyyy";
  std::string LongDateFormat = "d. mmmm yyyy";
  std::string ShortTimeFormat = "h:nn";
  std::string LongTimeFormat = "h:nn:ss";
  std::string TimeAMString = "dop.";
  std::string TimePMString = "odp.";

  // Currency: symbol, placement of a positive amount (0 "$1", 1 "1$",
  // 2 "$ 1", 3 "1 $"), of a negative one (0 "($1)", 1 "-$1", 2 "$-1",
  // 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1",
  // 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)") and
  // the number of decimals.
  std::string CurrencyString;
  int CurrencyFormat = 3;
  int NegCurrFormat = 8;
  int CurrencyDecimals = 2;

  // Names, Windows-1250, index 0 = January / Sunday.
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;

  // Two-digit years read as this many years back from the current year
  // (0: the current century).
  int TwoDigitYearCenturyWindow = 0;

  // The Czech settings (the constructor gives them).
  TFormatSettings();
};

// The process-wide settings every routine uses when given none. Change them
// only at start-up, before other threads run.
TFormatSettings& DefaultFormatSettings();

}  // namespace ny
