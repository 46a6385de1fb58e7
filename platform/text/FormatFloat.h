// Number texts in the class library's notation, written and read through an
// explicit TFormatSettings: the pattern formatter (FormatFloat), the general
// float output (FloatToStr), currency texts and the tolerant readers. None of
// these consults the process locale, printf or strtod.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/FormatSettings.h"

namespace ny {

// A decimal rounding of a double: value = 0.Digits x 10^Exponent. Digits has
// no leading or trailing zeros; an empty Digits is zero.
struct TFloatDecimal {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};

// Rounds |Value| (taken exactly, as the binary value it is) to at most
// Precision significant digits and at most Decimals digits after the point;
// an exact half rounds away from zero. Value must be finite.
TFloatDecimal FloatToDecimal(double Value, int Precision, int Decimals);

// Formats Value with a pattern: up to three sections separated by ";"
// (positive; negative; zero), "0" a digit always written, "#" a digit
// written when significant, the first "." the decimal point, "," anywhere in
// the section turns on thousand grouping, "E+", "E-", "e+", "e-" followed by
// up to four "0" the exponent, text in '...' or "..." and every other
// character copied as it stands. A value that rounds to zero is formatted by
// the zero section (or the first one) without a minus sign. An empty pattern
// gives FloatToStr. NaN and infinities give "NAN", "INF" and "-INF".
std::string FormatFloat(std::string_view Format, double Value,
                        const TFormatSettings& Settings = DefaultFormatSettings());

// The general float format: 15 significant digits, trailing zeros dropped,
// the exponent form ("1,5E20", "1E-5") when the decimal exponent is above 15
// or below -3.
std::string FloatToStr(double Value, const TFormatSettings& Settings = DefaultFormatSettings());

// Currency: an int64 count of ten-thousandths.
struct Currency {
  std::int64_t Raw = 0;
  static Currency FromRaw(std::int64_t raw) { return Currency{raw}; }
  double ToDouble() const { return static_cast<double>(Raw) / 10000.0; }
  friend bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
};

// Value rounded to whole ten-thousandths (ties to even); false when it is
// NaN or outside the currency range.
bool TryFloatToCurr(double Value, Currency& Out);

// Value written as the settings' currency text: symbol, grouping and
// CurrencyDecimals decimals placed by CurrencyFormat / NegCurrFormat.
std::string FloatToCurrencyText(double Value, const TFormatSettings& Settings = DefaultFormatSettings());

// Reads a float: optional blanks, sign, digits, the settings' decimal
// separator and digits, an optional exponent ("E", sign, digits), optional
// blanks, nothing else. Grouping characters are not accepted. False on any
// other text or on overflow (an underflow reads as zero).
bool TryStrToFloat(std::string_view S, double& Out, const TFormatSettings& Settings = DefaultFormatSettings());

// Reads a currency value with the syntax of TryStrToFloat, rounded to four
// decimals (ties to even); false outside the currency range.
bool TryStrToCurr(std::string_view S, Currency& Out, const TFormatSettings& Settings = DefaultFormatSettings());

// The class library's integer reader: optional leading blanks, a sign, then
// decimal digits or hexadecimal ones after "$", "x", "X", "0x" or "0X";
// nothing may follow. Decimal values outside the type's range fail;
// hexadecimal ones may use the full unsigned width and wrap.
bool TryStrToInt(std::string_view S, std::int32_t& Out);
bool TryStrToInt64(std::string_view S, std::int64_t& Out);

}  // namespace ny
