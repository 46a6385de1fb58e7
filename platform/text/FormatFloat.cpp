/*
 * Formats doubles as text and parses text into doubles, 32- and 64-bit integers and Currency
 * values. FloatToDecimal turns a double into rounded decimal digits and an exponent from its exact
 * expansion; FloatToStr, FormatFloat and FloatToCurrencyText build their text from those digits,
 * with FormatFloat picking one of up to three ';'-separated pattern sections, ScanSection
 * measuring it and ApplySection writing it. The float and currency readers share ScanFloatText:
 * TryStrToFloat hands a normalised form to std::from_chars, while TryStrToCurr rounds the digits
 * itself. Separators and currency layout come from TFormatSettings.
 */
#include "platform/text/FormatFloat.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <vector>

namespace ny {

namespace {

// Exact decimal expansion of a finite, non-negative double: all digits
// (integer and fraction, no point) and the count of integer digits.
void ExactDigits(double v, std::string& digits, int& intDigits) {
  int e = 0;
  std::frexp(v, &e);
  // The lowest mantissa bit is 2^(e-53); its expansion has 53 - e decimals.
  int frac = std::max(0, 53 - e);
  // A double's integer part has at most 309 digits, so 400 over the decimals leaves room for the
  // whole fixed text; with precision frac to_chars prints the exact value, e.g. 0.75 gives "0.75"
  // followed by 51 zeros.
  std::vector<char> buf(static_cast<std::size_t>(frac) + 400);
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, frac);
  std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  auto dot = text.find('.');
  // With no decimals (frac 0, values of 2^52 and above) the text has no point.
  if (dot == std::string_view::npos) {
    digits.assign(text);
    intDigits = static_cast<int>(text.size());
  } else {
    digits.assign(text.substr(0, dot));
    intDigits = static_cast<int>(dot);
    digits.append(text.substr(dot + 1));
  }
}

}  // namespace

// Precision caps significant digits and Decimals caps digits after the point; keep is the smaller.
// Rounding looks only at the first dropped digit of the exact expansion, so halves round away from
// zero: 123.456 with 18 and 2 gives Digits "12346", Exponent 3, and 0.125 with Decimals 2 gives
// "13", Exponent 0.
TFloatDecimal FloatToDecimal(double Value, int Precision, int Decimals) {
  TFloatDecimal d;
  // The sign is recorded before any early return, so zero, infinity and NaN keep it with empty
  // Digits.
  d.Negative = std::signbit(Value);
  double v = std::fabs(Value);
  if (v == 0 || !std::isfinite(v)) return d;
  std::string all;
  int intDigits = 0;
  ExactDigits(v, all, intDigits);
  // Drop leading zeros: value = 0.all[first..] x 10^exp.
  std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return d;
  int exp = intDigits - static_cast<int>(first);
  std::string sig = all.substr(first);
  long keep = std::min<long>(Precision, static_cast<long>(exp) + Decimals);
  // keep below zero means the value is under a tenth of the last allowed place, so it rounds to
  // zero and Digits stays empty.
  if (keep < 0) return d;
  // keep 0 rounds on the first digit alone: 0.006 with Decimals 2 has exp -2, sig is cut to
  // nothing, and the carry gives "1" with exp -1, i.e. 0.01.
  if (keep < static_cast<long>(sig.size())) {
    bool up = sig[static_cast<std::size_t>(keep)] >= '5';
    sig.resize(static_cast<std::size_t>(keep));
    if (up) {
      int i = static_cast<int>(sig.size()) - 1;
      while (i >= 0 && sig[static_cast<std::size_t>(i)] == '9') sig[static_cast<std::size_t>(i--)] = '0';
      // A carry out of all nines turns "999" into "000", then "1000" with the exponent raised, and
      // the zeros are trimmed below to "1".
      if (i < 0) {
        sig.insert(sig.begin(), '1');
        ++exp;
      } else {
        ++sig[static_cast<std::size_t>(i)];
      }
    }
  }
  while (!sig.empty() && sig.back() == '0') sig.pop_back();
  if (sig.empty()) return d;
  d.Digits = std::move(sig);
  d.Exponent = exp;
  return d;
}

namespace {

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Splits a pattern into its sections at ";" outside quotes.
std::vector<std::string_view> SplitSections(std::string_view f) {
  // At most three sections: after the second ';' the rest, further ';' included, is the third.
  // "a;" gives "a" and an empty second section, and an unclosed quote hides every later ';'.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
      if (out.size() == 2) break;
    }
  }
  if (out.size() < 3) out.push_back(f.substr(start));
  return out;
}

// DigitCount counts '0' and '#' placeholders; DecimalIndex is how many come before the first '.'
// (all of them without one); FirstZero and LastZero are placeholder indices of the first and last
// '0', -1 without any.
struct SectionInfo {
  int DigitCount = 0;
  int DecimalIndex = -1;
  int FirstZero = -1;
  int LastZero = -1;
  bool Thousand = false;
  bool Scientific = false;
};

// 'E' or 'e' is an exponent only when a sign follows, so a bare E in a pattern is literal text.
bool IsExponentAt(std::string_view s, std::size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

SectionInfo ScanSection(std::string_view s) {
  SectionInfo info;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '0':
        if (info.FirstZero < 0) info.FirstZero = info.DigitCount;
        info.LastZero = info.DigitCount;
        ++info.DigitCount;
        break;
      case '#':
        ++info.DigitCount;
        break;
      case '.':
        if (info.DecimalIndex < 0) info.DecimalIndex = info.DigitCount;
        break;
      case ',':
        info.Thousand = true;
        break;
      default:
        // Only the first exponent counts; its zeros set the exponent width in ApplySection and are
        // skipped here so they are not taken as digit placeholders.
        if (!info.Scientific && IsExponentAt(s, i)) {
          info.Scientific = true;
          i += 1;
          while (i + 1 < s.size() && s[i + 1] == '0') ++i;  // exponent digits
        }
        break;
    }
  }
  if (info.DecimalIndex < 0) info.DecimalIndex = info.DigitCount;
  return info;
}

// Writes one section for |value| (the sign is handled by the caller).
// Returns false when the value rounds to zero under this section.
bool ApplySection(std::string_view s, const SectionInfo& info, double value,
                  const TFormatSettings& fs, std::string& out) {
  // For "#,##0.00": P 4, maxFrac 2, minFrac 2 (the last '0' is two places past the point) and
  // minInt 1 (the first '0' is the ones place).
  const int P = info.DecimalIndex;
  const int maxFrac = info.DigitCount - P;
  const int minFrac = info.LastZero >= P ? info.LastZero - P + 1 : 0;
  const int minInt = (info.FirstZero >= 0 && info.FirstZero < P) ? P - info.FirstZero : 0;

  std::string intStr, frac;
  int exp10 = 0;
  if (info.Scientific) {
    // In scientific form every placeholder is a significant digit, capped at 18; the digits are
    // split after P and the exponent shifted by P: "0.00E+00" with 1234.5 gives intStr "1", frac
    // "23" and exp10 3.
    int prec = std::clamp(info.DigitCount, 1, 18);
    TFloatDecimal d = FloatToDecimal(value, prec, 9999);
    if (!d.Digits.empty()) {
      std::string digits = d.Digits;
      if (static_cast<int>(digits.size()) < P) digits.append(static_cast<std::size_t>(P) - digits.size(), '0');
      intStr = digits.substr(0, static_cast<std::size_t>(P));
      frac = digits.substr(static_cast<std::size_t>(P));
      exp10 = d.Exponent - P;
    } else if (value != 0) {
      return false;
    }
  } else {
    // Fixed form rounds to maxFrac decimals; Exponent is the count of digits before the point, and
    // a zero or negative one means leading fractional zeros.
    TFloatDecimal d = FloatToDecimal(value, 18, maxFrac);
    if (d.Digits.empty()) {
      if (value != 0) return false;
    } else if (d.Exponent > 0) {
      std::string digits = d.Digits;
      auto e = static_cast<std::size_t>(d.Exponent);
      if (digits.size() < e) digits.append(e - digits.size(), '0');
      intStr = digits.substr(0, e);
      frac = digits.substr(e);
    } else {
      frac = std::string(static_cast<std::size_t>(-d.Exponent), '0') + d.Digits;
    }
  }
  while (static_cast<int>(frac.size()) > minFrac && frac.back() == '0') frac.pop_back();
  if (static_cast<int>(frac.size()) < minFrac) frac.append(static_cast<std::size_t>(minFrac) - frac.size(), '0');
  if (static_cast<int>(intStr.size()) < minInt) intStr.insert(0, static_cast<std::size_t>(minInt) - intStr.size(), '0');
  (void)maxFrac;

  const bool group = info.Thousand && !info.Scientific;
  const int len = static_cast<int>(intStr.size());
  // Grouping counts positions from the right of the integer digits, so 1234567 gets separators
  // after the 1 and the 4: 1,234,567.
  auto putInt = [&](int idx) {  // idx into intStr
    out.push_back(intStr[static_cast<std::size_t>(idx)]);
    int pos = len - 1 - idx;  // position from the right
    if (group && pos > 0 && pos % 3 == 0) out.push_back(fs.ThousandSeparator);
  };
  bool intDone = false;
  auto putAllInt = [&]() {
    if (intDone) return;
    intDone = true;
    for (int i = 0; i < len; ++i) putInt(i);
  };

  int placeholder = 0;
  bool decimalDone = false;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '0':
      case '#':
        if (placeholder < P) {
          int pos = P - 1 - placeholder;  // digit position this placeholder stands for
          // The first integer placeholder writes every digit at its place or higher, so a number
          // wider than the pattern is never cut; later ones write only their own place, and places
          // beyond the number's length write nothing: "#,##0.00" gives "1,234.50" for 1234.5 and
          // "0.50" for 0.5.
          if (placeholder == 0) {
            intDone = true;
            for (int k = 0; k < len - pos; ++k) putInt(k);  // every digit at pos or above
          } else if (pos < len) {
            putInt(len - 1 - pos);
          }
        } else {
          int j = placeholder - P;
          if (j < static_cast<int>(frac.size())) out.push_back(frac[static_cast<std::size_t>(j)]);
        }
        ++placeholder;
        break;
      case '.':
        if (!decimalDone) {
          decimalDone = true;
          // A pattern whose first placeholder follows the point has no integer placeholder, so the
          // integer digits are written here, before the separator.
          if (P == 0) putAllInt();
          // With no fraction digits left the separator is left out too, so "0.##" writes 2 as "2".
          if (!frac.empty()) out.push_back(fs.DecimalSeparator);
        }
        break;
      case ',':
        break;
      default:
        if (IsExponentAt(s, i)) {
          if (P == 0 && !decimalDone) putAllInt();
          char sign = s[i + 1];
          i += 1;
          int width = 0;
          while (i + 1 < s.size() && s[i + 1] == '0') {
            ++i;
            ++width;
          }
          if (!info.Scientific) break;
          out.push_back(c);
          // A negative exponent always gets '-', while '+' appears only when the pattern asks for
          // it; the pattern's zeros after the sign give the minimum width, at most 4, so "E+00"
          // writes 3 as "E+03".
          if (exp10 < 0) out.push_back('-');
          else if (sign == '+') out.push_back('+');
          std::string e = std::to_string(exp10 < 0 ? -exp10 : exp10);
          if (static_cast<int>(e.size()) < std::min(width, 4)) e.insert(0, static_cast<std::size_t>(std::min(width, 4)) - e.size(), '0');
          out += e;
        } else {
          out.push_back(c);
        }
        break;
    }
  }
  return true;
}

}  // namespace

// A negative value uses the second section when it is non-empty, and that section writes any sign
// itself: "0.00;(0.00)" gives "(1.50)" for -1.5; otherwise the first section is used with '-' in
// front. Zero uses a non-empty third section, and -0.0 is not below zero so it gets no sign.
std::string FormatFloat(std::string_view Format, double Value, const TFormatSettings& Settings) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  if (Format.empty()) return FloatToStr(Value, Settings);
  auto sections = SplitSections(Format);
  auto has = [&](std::size_t k) { return k < sections.size() && !sections[k].empty(); };
  std::size_t index = 0;
  bool minus = false;
  if (Value < 0) {
    if (has(1)) index = 1;
    else minus = true;
  } else if (Value == 0 && has(2)) {
    index = 2;
  }
  // Only the first section can be chosen while empty, as with ";(0)"; the general form is used
  // then.
  if (sections[index].empty()) return FloatToStr(Value, Settings);
  double mag = std::fabs(Value);
  std::string out;
  if (!ApplySection(sections[index], ScanSection(sections[index]), mag, Settings, out)) {
    // Rounds to zero: written as zero, without a sign.
    out.clear();
    // -0.001 with "0.00" rounds to zero in its section, so it comes out as "0.00" from the zero
    // section or the first, never "-0.00".
    std::size_t z = has(2) ? 2 : 0;
    if (sections[z].empty()) return "0";
    ApplySection(sections[z], ScanSection(sections[z]), 0.0, Settings, out);
    return out;
  }
  if (minus) out.insert(out.begin(), '-');
  return out;
}

std::string FloatToStr(double Value, const TFormatSettings& Settings) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  TFloatDecimal d = FloatToDecimal(Value, 15, 9999);
  if (d.Digits.empty()) return "0";
  std::string out;
  if (Value < 0) out.push_back('-');
  int exp = d.Exponent;
  const std::string& g = d.Digits;
  if (exp > 15 || exp < -3) {
    out.push_back(g[0]);
    if (g.size() > 1) {
      out.push_back(Settings.DecimalSeparator);
      out.append(g, 1);
    }
    out.push_back('E');
    int e = exp - 1;
    if (e < 0) out.push_back('-');
    out += std::to_string(e < 0 ? -e : e);
  } else if (exp <= 0) {
    out.push_back('0');
    out.push_back(Settings.DecimalSeparator);
    out.append(static_cast<std::size_t>(-exp), '0');
    out += g;
  } else {
    auto e = static_cast<std::size_t>(exp);
    if (g.size() <= e) {
      out += g;
      out.append(e - g.size(), '0');
    } else {
      out.append(g, 0, e);
      out.push_back(Settings.DecimalSeparator);
      out.append(g, e);
    }
  }
  return out;
}

bool TryFloatToCurr(double Value, Currency& Out) {
  if (!std::isfinite(Value)) return false;
  // Currency holds the value times 10^4; 1.23456 becomes 12346.
  double scaled = std::nearbyint(Value * 10000.0);  // default mode: ties to even
  // The upper bound is exclusive because 2^63 does not fit in int64_t, while -2^63 does.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
  Out.Raw = static_cast<std::int64_t>(scaled);
  return true;
}

namespace {
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string r;
  for (auto p : parts) r.append(p);
  return r;
}
}  // namespace

// The magnitude is formatted once and the sign is taken from formatting the signed value, so a
// negative amount that rounds to zero is shown without a sign. CurrencyFormat 0 to 3 and the
// listed NegCurrFormat codes place the symbol, space and sign; codes not listed, 8 among them,
// give "-n c".
std::string FloatToCurrencyText(double Value, const TFormatSettings& fs) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  std::string pattern = "#,##0";
  if (fs.CurrencyDecimals > 0) {
    pattern.push_back('.');
    pattern.append(static_cast<std::size_t>(fs.CurrencyDecimals), '0');
  }
  std::string n = FormatFloat(pattern, std::fabs(Value), fs);
  bool neg = Value < 0 && FormatFloat(pattern, Value, fs)[0] == '-';
  const std::string& c = fs.CurrencyString;
  if (!neg) {
    switch (fs.CurrencyFormat) {
      case 0: return Cat({c, n});
      case 1: return Cat({n, c});
      case 2: return Cat({c, " ", n});
      default: return Cat({n, " ", c});
    }
  }
  switch (fs.NegCurrFormat) {
    case 0: return Cat({"(", c, n, ")"});
    case 1: return Cat({"-", c, n});
    case 2: return Cat({c, "-", n});
    case 3: return Cat({c, n, "-"});
    case 4: return Cat({"(", n, c, ")"});
    case 5: return Cat({"-", n, c});
    case 6: return Cat({n, "-", c});
    case 7: return Cat({n, c, "-"});
    case 9: return Cat({"-", c, " ", n});
    case 10: return Cat({n, " ", c, "-"});
    case 11: return Cat({c, " ", n, "-"});
    case 12: return Cat({c, " -", n});
    case 13: return Cat({n, "- ", c});
    case 14: return Cat({"(", c, " ", n, ")"});
    case 15: return Cat({"(", n, " ", c, ")"});
    default: return Cat({"-", n, " ", c});
  }
}

namespace {

// The float syntax of the readers: mantissa digits (without point), the
// count of digits before the point and the written exponent.
struct ScannedNumber {
  bool Negative = false;
  std::string Digits;
  long IntDigits = 0;
  long Exponent = 0;
};

// Accepts spaces around the number, an optional sign, digits with at most one decimal separator
// and at least one digit somewhere in them, and an optional exponent that must have digits:
// "1,5e3" with ',' gives Digits "15", IntDigits 1, Exponent 3.
bool ScanFloatText(std::string_view s, char decimal, ScannedNumber& n) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.Negative = s[i++] == '-';
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n.Digits.push_back(s[i++]);
    any = true;
  }
  n.IntDigits = static_cast<long>(n.Digits.size());
  if (i < s.size() && s[i] == decimal) {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      n.Digits.push_back(s[i++]);
      any = true;
    }
  }
  if (!any) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    bool edig = false;
    // Read in full up to far beyond any text's length (a long mantissa can
    // balance a long exponent), then held there.
    constexpr long kExponentCap = 1'000'000'000'000'000;
    long e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (e < kExponentCap) e = e * 10 + (s[i] - '0');
      ++i;
      edig = true;
    }
    if (!edig) return false;
    n.Exponent = eneg ? -e : e;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  return i == s.size();
}

}  // namespace

bool TryStrToFloat(std::string_view S, double& Out, const TFormatSettings& Settings) {
  ScannedNumber n;
  if (!ScanFloatText(S, Settings.DecimalSeparator, n)) return false;
  std::size_t first = n.Digits.find_first_not_of('0');
  if (first == std::string::npos) {
    // An all-zero mantissa is zero whatever its exponent, and keeps the written sign.
    Out = n.Negative ? -0.0 : 0.0;
    return true;
  }
  // Normalise to 0.digits x 10^exp and hand it to from_chars in plain form.
  long exp = n.IntDigits - static_cast<long>(first) + n.Exponent;
  std::string digits = n.Digits.substr(first);
  // exp counts the integer digits once leading zeros are gone: "001.5e2" gives digits "15" and exp
  // 3, i.e. 0.15e3. Above 400 the value is at least 10^399 and overflows; below -400 it is under
  // the smallest subnormal and becomes a signed zero.
  if (exp > 400) return false;
  if (exp < -400) {
    Out = n.Negative ? -0.0 : 0.0;
    return true;
  }
  std::string text = "0." + digits + "e" + std::to_string(exp);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::scientific);
  // from_chars leaves v untouched when out of range, so underflow sets zero itself and overflow
  // fails.
  if (r.ec == std::errc::result_out_of_range) {
    if (exp > 0) return false;
    v = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  Out = n.Negative ? -v : v;
  return true;
}

bool TryStrToCurr(std::string_view S, Currency& Out, const TFormatSettings& Settings) {
  ScannedNumber n;
  if (!ScanFloatText(S, Settings.DecimalSeparator, n)) return false;
  // Place of the point after scaling by 10^4.
  long point = n.IntDigits + n.Exponent + 4;
  std::string digits = n.Digits;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    Out.Raw = 0;
    return true;
  }
  digits.erase(0, first);
  point -= static_cast<long>(first);
  // More than 19 integer digits after scaling cannot fit in int64_t. The digits before index point
  // form the scaled value, missing places read as zeros: "12.34567" gives point 6 and 123456.
  if (point > 19) return false;
  unsigned __int128 whole = 0;
  long i = 0;
  for (; i < point; ++i) whole = whole * 10 + (i < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(i)] - '0' : 0);
  // Rounding: ties to even on the exact remainder.
  if (point >= 0 && point < static_cast<long>(digits.size())) {
    char next = digits[static_cast<std::size_t>(point)];
    bool rest = digits.find_first_not_of('0', static_cast<std::size_t>(point) + 1) != std::string::npos;
    // Ties look at every later digit: "12.34567" rounds on 7 to 123457; "0.00005" leaves point 0
    // on a lone "5" with whole 0 even, giving 0, while "0.00015" gives 2.
    if (next > '5' || (next == '5' && (rest || (whole & 1)))) ++whole;
  }  // a point before the first digit: the value is below half of the last place
  // A negative value may reach 2^63, the magnitude of the int64_t minimum.
  unsigned __int128 limit = n.Negative ? (static_cast<unsigned __int128>(1) << 63) : ((static_cast<unsigned __int128>(1) << 63) - 1);
  if (whole > limit) return false;
  Out.Raw = n.Negative ? static_cast<std::int64_t>(-static_cast<__int128>(whole)) : static_cast<std::int64_t>(whole);
  return true;
}

namespace {

// U is the unsigned type of T's width, so the magnitude of T's minimum fits while digits are read.
// A hex prefix is "$", "x", "X" or "0x"; only spaces before the number are skipped, and anything
// after the last digit fails.
template <typename T, typename U>
bool ValInteger(std::string_view s, T& out) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  U v = 0;
  const U umax = std::numeric_limits<U>::max();
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    U base = hex ? 16 : 10;
    // Stops before v * base + d could pass U's maximum.
    if (v > (umax - static_cast<U>(d)) / base) return false;
    v = v * base + static_cast<U>(d);
  }
  // Decimal text must fit T, one more allowed when negative for T's minimum; hex text only has to
  // fit U and its bits are taken as they are, so for int32 "$FFFFFFFF" gives -1.
  if (!hex) {
    U limit = static_cast<U>(std::numeric_limits<T>::max()) + (neg ? 1u : 0u);
    if (v > limit) return false;
  }
  // Negation in unsigned arithmetic gives the two's-complement pattern that the cast to T reads
  // back.
  U r = neg ? static_cast<U>(0u - v) : v;
  out = static_cast<T>(r);
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view S, std::int32_t& Out) { return ValInteger<std::int32_t, std::uint32_t>(S, Out); }

bool TryStrToInt64(std::string_view S, std::int64_t& Out) { return ValInteger<std::int64_t, std::uint64_t>(S, Out); }

}  // namespace ny
