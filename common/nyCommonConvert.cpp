/*
 * Converts text to and from numbers, Booleans, colours, dates, times, menu shortcuts and dotted
 * versions. Readers first normalise their text, for example turning ',' or '.' into the settings'
 * decimal separator. They then call the library's Try routines with the shared settings from Fs
 * and give the caller's Default when those fail. Writers format through the same settings and then
 * turn ',' into '.'. Date routines decode day numbers into a Ymd triple through DecodeDay, which
 * keeps the day-zero triple for values outside the library's range. Only a few routines raise
 * errors, and they use the class library's exception types.
 */
#include "common/nyCommonConvert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/nyCommonText.h"
#include "platform/core/Classes.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/text/FormatFloat.h"
#include "platform/text/TextBoolean.h"

namespace ny {

namespace {

// Every routine in this file reads and writes through this one settings object, so changing its
// separators changes them all at once.
const TFormatSettings& Fs() { return DefaultFormatSettings(); }

// The string is taken by value and changed in place, and every occurrence of from becomes to.
std::string Replace(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// Raised by nyColorToStr, nyToColor and nyTextToShortCut when a value is outside their range.
[[noreturn]] void RangeError() { throw ERangeError("Range check error"); }

}  // namespace

double nyNaN() { return std::bit_cast<double>(0xFFF8000000000000ull); }

// ---------------------------------------------------------------- numbers

std::int32_t nyToInteger(std::string_view S, std::int32_t Default) {
  // v is read only after TryStrToInt succeeds, so it needs no initial value.
  std::int32_t v;
  return TryStrToInt(S, v) ? v : Default;
}

double nyToDouble(std::string_view S, double Default) {
  // "NaN" in any case is matched before the rewrite and never reaches the float reader.
  if (AnsiSameText(S, "NaN")) return nyNaN();
  // Both marks become the settings' separator. With ',' settings, "1 234.5" becomes "1234,5" and
  // reads as 1234.5, while "1.234,5" becomes "1,234,5" and gives Default.
  const char sep = Fs().DecimalSeparator;
  std::string t;
  t.reserve(S.size());
  for (char c : S) {
    if (c == ' ' || c == '\xA0') continue;
    t.push_back(c == ',' || c == '.' ? sep : c);
  }
  double v;
  return TryStrToFloat(t, v, Fs()) ? v : Default;
}

double nyExtractDouble(std::string_view S, double Default) {
  // The text starts at the first '-' or digit (or at its start when there is none) and ends after
  // the last digit. So "Price 12,50 CZK" is cut to "12,50".
  std::size_t first = S.find_first_of("-0123456789");
  if (first == std::string_view::npos) first = 0;
  std::string_view t = S.substr(first);
  std::size_t last = t.find_last_of("0123456789");
  t = last == std::string_view::npos ? std::string_view() : t.substr(0, last + 1);
  std::string kept;
  for (char c : t) {
    // Commas become dots here, and nyToDouble then maps both marks to the settings' separator.
    // Signs, dots and digits are kept and everything else is dropped.
    if (c == ',') kept.push_back('.');
    else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) kept.push_back(c);
  }
  return nyToDouble(kept, Default);
}

double nyToCurrency(std::string_view S, double Default) {
  // Every character that cannot belong to an amount becomes a blank. Trimming then removes the
  // outer blanks, and the loop below drops the inner ones. So "CZK 1 234,50" becomes "1234,50"
  // under ',' settings and reads as 1234.5.
  std::string t(S);
  for (char& c : t)
    if (!(c == '+' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) c = ' ';
  std::string u;
  for (char c : nyTrim(t)) {
    if (c == ' ' || c == '\xA0') continue;
    u.push_back(c == ',' || c == '.' ? Fs().DecimalSeparator : c);
  }
  Currency cur;
  // The amount is read as a Currency and handed back as a double.
  return TryStrToCurr(u, cur, Fs()) ? cur.ToDouble() : Default;
}

std::string nyDotDecimal(std::string_view S) {
  double v;
  // The text is rewritten only when it has a mark and reads as a number under the settings. So
  // with ',' settings "3,5" becomes "3.5", while "a,b" is returned unchanged.
  if (S.find_first_of(",.") != std::string_view::npos && TryStrToFloat(S, v, Fs()))
    return Replace(std::string(S), ',', '.');
  return std::string(S);
}

std::string nyFormatNumber(double T, std::string_view Format) { return Replace(FormatFloat(Format, T, Fs()), ',', '.'); }

std::string nyDoubleToStr(double D) {
  // NaN is handled before FloatToStr, so its text is always "NaN" whatever the library would
  // write.
  if (std::isnan(D)) return "NaN";
  return Replace(FloatToStr(D, Fs()), ',', '.');
}

std::string nyCurrencyToStr(double D) { return FloatToCurrencyText(D, Fs()); }

bool nyIsNan(double D) { return std::isnan(D); }
// The tolerance is nyEpsilon either side of zero, so nyZero(5e-11) is true and nySign(5e-11) is 0.
bool nyZero(double D) { return std::fabs(D) <= nyEpsilon; }
int nySign(double D) { return D < -nyEpsilon ? -1 : (D > nyEpsilon ? 1 : 0); }

// The multiple is computed in floating point: a quotient beyond the range
// of a machine integer is already whole, so nothing is lost and nothing
// overflows.
namespace {
// whole is the rounding rule applied to the quotient. For example, nyFloor(-7, 2) gives -3.5,
// floored to -4, so -8.
template <typename F>
double Multiple(double D, double Modulus, F whole) {
  if (std::isnan(D) || std::isnan(Modulus) || nySign(Modulus) != 1) return D;
  return whole(D / Modulus) * Modulus;
}
}  // namespace

double nyTrunc(double D, double M) { return Multiple(D, M, [](double q) { return std::trunc(q); }); }
double nyFloor(double D, double M) { return Multiple(D, M, [](double q) { return std::floor(q); }); }
double nyCeil(double D, double M) { return Multiple(D, M, [](double q) { return std::ceil(q); }); }
// nearbyint follows the current rounding mode, which is round-to-nearest-even by default. So
// nyRound(5, 2) gives 2.5, rounded to 2, so 4.
double nyRound(double D, double M) { return Multiple(D, M, [](double q) { return std::nearbyint(q); }); }

double nyRound5(double D, double M) {
  if (std::isnan(D) || std::isnan(M) || nySign(M) != 1) return D;
  // The quotient is taken in tenths of M and nudged by 1e-10 so that exact halves go up. For D=5
  // and M=2 this gives 25, then 2.50000000001, rounded to 3, so 6. For D=-5 it gives
  // -2.49999999999, rounded to -2, so -4, which means halves move toward plus infinity.
  return std::nearbyint((D / (M / 10) + 1e-10) / 10) * M;
}

namespace {
double CheckResult(double r) {
  // An infinite result raises EOverflow; nyExp(1000) is one example.
  if (std::isinf(r)) throw EOverflow("Floating point overflow");
  return r;
}
double LogArgument(double D) {
  // NaN is filtered out by the callers before this point. Zero raises EZeroDivide and a negative
  // argument raises EInvalidOp.
  if (D == 0) throw EZeroDivide("Floating point division by zero");
  if (D < 0) throw EInvalidOp("Invalid floating point operation");
  return D;
}
}  // namespace

double nyExp(double D) { return std::isnan(D) ? D : CheckResult(std::exp(D)); }
double nyLn(double D) { return std::isnan(D) ? D : std::log(LogArgument(D)); }
double nyLog(double D) { return std::isnan(D) ? D : std::log10(LogArgument(D)); }
double nyPower10(double D) { return std::isnan(D) ? D : CheckResult(std::pow(10.0, D)); }

std::int64_t nySwapInt64(std::int64_t V) {
  auto u = static_cast<std::uint64_t>(V);
  std::uint64_t r = 0;
  // Byte i of the input becomes byte 7-i of the result, so 0x0102030405060708 gives
  // 0x0807060504030201.
  for (int i = 0; i < 8; ++i) r = (r << 8) | ((u >> (8 * i)) & 0xFF);
  return static_cast<std::int64_t>(r);
}

std::string nyDumpBoolean(const bool& X) {
  unsigned char b;
  // The bool's storage byte is copied rather than its converted value, so the text shows the byte
  // as it sits in memory, high nibble first.
  std::memcpy(&b, &X, 1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[b >> 4], kHex[b & 15]};
}

// --------------------------------------------------------------- Booleans

bool nyToBoolean(std::string_view S, bool Default) { return TextToBoolean(S, Default); }

std::string nyBooleanToStr(bool B) { return B ? "1" : "0"; }

// ---------------------------------------------------------------- colours

namespace {

struct ColorName {
  const char* name;
  std::uint32_t value;
};

// The class library's colour constants.
constexpr ColorName kColors[] = {
    {"clBlack", 0x000000},     {"clMaroon", 0x000080},   {"clGreen", 0x008000},
    {"clOlive", 0x008080},     {"clNavy", 0x800000},     {"clPurple", 0x800080},
    {"clTeal", 0x808000},      {"clGray", 0x808080},     {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},       {"clLime", 0x00FF00},     {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},      {"clFuchsia", 0xFF00FF},  {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},     {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},     {"clMedGray", 0xA4A0A0},  {"clNone", 0x1FFFFFFF},
    {"clDefault", 0x20000000},
    {"clScrollBar", 0x80000000}, {"clBackground", 0x80000001}, {"clActiveCaption", 0x80000002},
    {"clInactiveCaption", 0x80000003}, {"clMenu", 0x80000004}, {"clWindow", 0x80000005},
    {"clWindowFrame", 0x80000006}, {"clMenuText", 0x80000007}, {"clWindowText", 0x80000008},
    {"clCaptionText", 0x80000009}, {"clActiveBorder", 0x8000000A}, {"clInactiveBorder", 0x8000000B},
    {"clAppWorkSpace", 0x8000000C}, {"clHighlight", 0x8000000D}, {"clHighlightText", 0x8000000E},
    {"clBtnFace", 0x8000000F}, {"clBtnShadow", 0x80000010}, {"clGrayText", 0x80000011},
    {"clBtnText", 0x80000012}, {"clInactiveCaptionText", 0x80000013}, {"clBtnHighlight", 0x80000014},
    {"cl3DDkShadow", 0x80000015}, {"cl3DLight", 0x80000016}, {"clInfoText", 0x80000017},
    {"clInfoBk", 0x80000018}, {"clHotLight", 0x8000001A}, {"clGradientActiveCaption", 0x8000001B},
    {"clGradientInactiveCaption", 0x8000001C}, {"clMenuHighlight", 0x8000001D}, {"clMenuBar", 0x8000001E},
};

// Usual values of the system colours, by index.
constexpr std::uint32_t kSystemColors[31] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

// The class library's colour reader: a constant name or an integer.
bool ReadColor(std::string_view s, std::uint32_t& out) {
  // A case-insensitive linear search through the constant names, tried before the integer reading.
  for (const auto& c : kColors)
    if (AnsiSameText(s, c.name)) {
      out = c.value;
      return true;
    }
  std::int32_t v;
  if (TryStrToInt(s, v)) {
    // A negative integer wraps when cast, so "-1" gives 0xFFFFFFFF.
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  return false;
}

}  // namespace

std::uint32_t nyRgbColor(int R, int G, int B) {
  // The components are added without masking, so each is meant to lie in 0..255. A larger one
  // spills into the next byte; nyToColor raises for a component above 255.
  return static_cast<std::uint32_t>(R) + static_cast<std::uint32_t>(G) * 256u + static_cast<std::uint32_t>(B) * 65536u;
}

std::string nyColorToStr(std::int64_t Value) {
  // Values of 2^31 or more raise an error. A negative value passes and is cast to unsigned.
  if (Value >= (std::int64_t{1} << 31)) RangeError();
  auto v = static_cast<std::uint32_t>(Value);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  // Red is taken first from the low byte, so 0x0000FF is written as "#FF0000".
  for (int shift : {0, 8, 16}) {
    unsigned b = (v >> shift) & 0xFF;
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::uint32_t nyToColor(std::string_view S, std::uint32_t Default) {
  // This branch is tested before trimming, so a '#' preceded by blanks is not read as hexadecimal.
  if (!S.empty() && S[0] == '#') {
    auto rgb = static_cast<std::uint32_t>(nyHexToInt(S.substr(1)));
    // The first and third bytes are swapped back into the stored order, so "#FF0000" gives
    // 0x0000FF.
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  }
  std::string t = nyTrim(S);
  if (t.empty()) return Default;
  std::string up = AnsiUpperCase(t);
  // The prefix is checked on an upper-cased copy, but the components are read from the original
  // text.
  if (up.rfind("RGB(", 0) == 0) {
    std::string rest = t.substr(4);
    auto part = [&](char sep) {
      // A component that does not read as an integer counts as 0. Only values above 255 are
      // rejected; negative ones pass.
      std::int32_t v = nyToInteger(nyNextToken(rest, sep), 0);
      if (v > 255) RangeError();
      return v;
    };
    // The declarators of one declaration are sequenced left to right, so r, g and b take their
    // tokens in order.
    int r = part(','), g = part(','), b = part(')');
    return nyRgbColor(r, g, b);
  }
  std::uint32_t v;
  // Each attempt is case-insensitive. The text is tried as given and then with "cl" in front, so
  // "Red", "clred" and "255" all succeed.
  if (ReadColor(t, v) || ReadColor("cl" + t, v)) return v;
  return Default;
}

int nyPaleComponent(int C) {
  if (C < 0) C = 0;
  if (C > 255) C = 255;
  // The value is clamped and then moved three quarters of the way toward 255. So 0 gives 191, 100
  // gives 216, and 255 stays 255.
  return (C + 765) / 4;
}

std::uint32_t nyColorToRGB(std::uint32_t Color) {
  if (Color & 0x80000000u) {
    // A system colour's index is its low byte. An index past the table gives 0.
    std::uint32_t index = Color & 0xFF;
    return index < std::size(kSystemColors) ? kSystemColors[index] : 0;
  }
  // Any other value keeps only its low three bytes.
  return Color & 0xFFFFFF;
}

std::uint32_t nyPaleColor(std::uint32_t Color) {
  std::uint32_t c = nyColorToRGB(Color);
  return nyRgbColor(nyPaleComponent(static_cast<int>(c & 0xFF)), nyPaleComponent(static_cast<int>((c >> 8) & 0xFF)),
                    nyPaleComponent(static_cast<int>((c >> 16) & 0xFF)));
}

// ------------------------------------------------------- dates and times

int nyToday() { return Today(); }
double nyNow() { return Now(); }
double nyTime() {
  double n = Now();
  // Subtracting the floor of Now leaves just the time of day, at least 0 and below 1.
  return n - std::floor(n);
}

std::uint32_t nyTickCount() { return TickCount32(); }

namespace {
struct Ymd {
  // These defaults are the date of day 0, and they remain whenever decoding fails.
  int y = 1899, m = 12, d = 30;
};
bool DecodeDay(int value, Ymd& out) {
  // A value outside the library's date range leaves out untouched and gives false.
  if (value < MinDateDay || value > MaxDateDay) return false;
  DateFromDayNumber(value, out.y, out.m, out.d);
  return true;
}
// An out-of-range value silently decodes as day 0, so for example nyYear of it gives 1899.
Ymd Decode(int value) {
  Ymd r;
  DecodeDay(value, r);
  return r;
}
}  // namespace

int nyYear(int Value) { return Decode(Value).y; }
int nyMonth(int Value) { return Decode(Value).m; }
int nyDay(int Value) { return Decode(Value).d; }
int nyYearOf(int D) { return nyYear(D); }
int nyMonthOf(int D) { return nyMonth(D); }

int nySetDate(int Value, int dy, int dm, int dd) {
  Ymd d;
  // An undecodable Value is returned unchanged.
  if (!DecodeDay(Value, d)) return Value;
  if (dy > 0) d.y = dy;
  if (dm > 0) d.m = dm > 12 ? 12 : dm;
  if (dd > 0) d.d = dd;
  // The year is checked before DaysInMonth is asked about it.
  if (d.y > 9999) return Value;
  int last = DaysInMonth(d.y, d.m);
  // For example, 31 January 2024 with dm=2 becomes 29 February 2024.
  if (d.d > last) d.d = last;
  TDateTime r;
  return TryEncodeDate(d.y, d.m, d.d, r) ? static_cast<int>(r) : Value;
}

int nyMoveDate(int Value, int dy, int dm, int dd) {
  Ymd d = Decode(Value);
  long y = static_cast<long>(d.y) + dy;
  long m = static_cast<long>(d.m) + dm;
  // The month sum is carried into the year with floor division for negatives. For m=14 the year
  // rises by 1 and the month becomes 2. For m=0 the year falls by 1 and the month becomes 12. For
  // m=-11 the year falls by 1 and the month becomes 1.
  y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
  m = ((m - 1) % 12 + 12) % 12 + 1;
  if (y < 1 || y > 9999) throw EConvertError("Invalid argument to date encode");
  int last = DaysInMonth(static_cast<int>(y), static_cast<int>(m));
  int day = d.d > last ? last : d.d;
  // Days are added after encoding, so they carry across months and years. The final sum is not
  // checked against the date range.
  return static_cast<int>(EncodeDate(static_cast<int>(y), static_cast<int>(m), day)) + dd;
}

int nyDaysBetween(int D1, int D2) { return D1 - D2; }
// Only calendar years count, so 31 December 2023 to 1 January 2024 gives 1.
int nyYearsBetween(int D1, int D2) { return nyYear(D1) - nyYear(D2); }
int nyMonthsBetween(int D1, int D2) {
  Ymd a = Decode(D1), b = Decode(D2);
  // Days of the month are ignored, so 31 January to 1 February counts as 1 month.
  return (a.y - b.y) * 12 + a.m - b.m;
}

int nyAge(int D1, int D2) {
  if (D1 == 0) D1 = nyToday();
  Ymd a = Decode(D1), b = Decode(D2);
  int years = a.y - b.y;
  // One year is taken off until the anniversary is reached. Born 15 March 2000 and measured on 14
  // March 2024, the age is 23.
  if (a.m < b.m || (a.m == b.m && a.d < b.d)) --years;
  return years;
}

std::string nyDaysToAge(int D) {
  if (D == 0) return "dnes";
  std::string out;
  // The value is widened before negating, so the most negative int does not overflow.
  long long v = D;
  if (v < 0) {
    out = "-";
    v = -v;
  }
  bool unit = false;
  // For D=400 this gives 1 year, written "1r". Then v becomes 35, which is 1 month, written "1m".
  // The function returns at that point because a year was already written, so the result is
  // "1r1m". More than three years returns after the years alone, and more than three months after
  // the months alone.
  auto years = static_cast<long long>(static_cast<double>(v) / 365.25);
  if (years > 0) {
    out += std::to_string(years) + "r";
    if (years > 3) return out;
    v -= static_cast<long long>(static_cast<double>(years) * 365.25);
    unit = true;
  }
  auto months = static_cast<long long>(static_cast<double>(v) / 30.4375);
  if (months > 0) {
    out += std::to_string(months) + "m";
    if (months > 3 || unit) return out;
    v -= static_cast<long long>(static_cast<double>(months) * 30.4375);
  }
  if (v > 0) out += std::to_string(v) + "d";
  return out;
}

std::string nyTimeToStr(double T) {
  // The hours are a 32-bit count, as they always were: beyond it (or for
  // NaN) the conversion fails like any float-to-integer conversion.
  if (!(std::fabs(T) * 24 < 2147483648.0)) throw EInvalidOp("Invalid floating point operation");
  // Whole seconds first, so that a hair under eight hours shows 08:00.
  long long secs = std::llround(std::fabs(T) * 86400.0);
  // Hours are not wrapped at 24, so 1.5 days shows as "36:00".
  long long hours = secs / 3600;
  long long rest = secs % 3600;
  // The sign is written only when something remains after rounding, so -0.000001 shows "00:00".
  // For T=-1/96 the 900 seconds give "-00:15".
  std::string out = T < 0 && secs != 0 ? "-" : "";
  if (hours < 10) out += "0";
  out += std::to_string(hours);
  char buf[8];
  buf[0] = Fs().TimeSeparator;
  buf[1] = static_cast<char>('0' + rest / 60 / 10);
  buf[2] = static_cast<char>('0' + rest / 60 % 10);
  buf[3] = Fs().TimeSeparator;
  buf[4] = static_cast<char>('0' + rest % 60 / 10);
  buf[5] = static_cast<char>('0' + rest % 10);
  out.append(buf, 6);
  // The seconds are dropped only when the text ends in ":00", which requires the settings'
  // TimeSeparator to be ':'. For example, 0.5 gives "12:00:00", shortened to "12:00".
  if (nyEndsWith(out, ":00")) out.resize(out.size() - 3);
  return out;
}

std::string nyDateToStr(double T) { return nyDateTimeToText(T, 2); }
std::string nyDateTimeToStr(double T) { return nyDateTimeToText(T, 0); }
std::string nyDateTimeToStr2(double T) { return nyDateTimeToText(T, 3); }
std::string nyFormatDateTime(double T, std::string_view Format) { return FormatDateTime(Format, T, Fs()); }

std::string nyDateTimeToText(double T, int Style) {
  std::string out;
  switch (Style) {
    case 1:
      out = FormatDateTime("dd.mm.yyyy, hh:nn:ss", T, Fs());
      // The order matters. "01.02.2024, 00:00:00" first loses ":00" to become "01.02.2024, 00:00",
      // and then loses ", 00:00", leaving only the date.
      if (nyEndsWith(out, ":00")) out.resize(out.size() - 3);
      if (nyEndsWith(out, ", 00:00")) out.resize(out.size() - 7);
      break;
    case 2:
      out = FormatDateTime("yyyymmdd", T, Fs());
      break;
    case 3:
      out = FormatDateTime("yyyymmddhhnnss", T, Fs());
      break;
    case 4:
      out = FormatDateTime("yyyymmddhhnnsszzz", T, Fs());
      break;
    default:
      // A whole-day value uses the date pattern alone, so midnight shows no time.
      out = FormatDateTime(T - std::trunc(T) == 0 ? "ddddd" : "ddddd tt", T, Fs());
      break;
  }
  if (T == 0)
    for (char& c : out)
      if (c >= '0' && c <= '9') c = '?';
  return out;
}

namespace {

// A part read as an integer; false when absent or unreadable.
bool ReadPart(const std::string& part, int& v) {
  std::int32_t n;
  // v is untouched on failure, so the caller's earlier value or later default stands.
  if (part.empty() || !TryStrToInt(part, n)) return false;
  v = n;
  return true;
}

// A compact field: digits, or "*" only (taken from the fallback); false
// when unreadable.
bool CompactField(std::string_view f, int fallback, int& v) {
  // An empty field also has no non-'*' character, so it takes the fallback too; a substr past a
  // short text can produce one.
  if (f.find_first_not_of('*') == std::string_view::npos) {
    v = fallback;
    return true;
  }
  std::int32_t n;
  // A field that mixes '*' with digits is rejected instead of half-filled.
  if (f.find('*') != std::string_view::npos || !TryStrToInt(f, n)) return false;
  v = n;
  return true;
}

}  // namespace

int nyToDate(std::string_view S, int Default) {
  int y = 0, m = 0, d = 0;
  const int today = nyToday();
  Ymd now = Decode(today);
  // '.' takes precedence over '/'; without either, the text must be in the compact yyyymmdd form.
  char sep = S.find('.') != std::string_view::npos ? '.' : (S.find('/') != std::string_view::npos ? '/' : 0);
  if (sep) {
    std::string rest(S);
    bool hasD = ReadPart(nyNextToken(rest, sep), d);
    bool hasM = ReadPart(nyNextToken(rest, sep), m);
    bool hasY = ReadPart(nyNextToken(rest, sep), y);
    // Missing parts come from today. A missing day becomes 1 when a year is given, so ".3.2024" is
    // 1 March 2024.
    if (!hasD) d = hasY ? 1 : now.d;
    if (!hasY) y = now.y;
    if (!hasM) m = now.m;
  } else {
    // The compact form needs at least eight digits or '*'. Only the first eight are read, and a
    // '*' field is taken from Default, or from today when Default is 0.
    if (S.size() < 8) return Default;
    for (char c : S)
      if (!((c >= '0' && c <= '9') || c == '*')) return Default;
    Ymd base = Decode(Default != 0 ? Default : today);
    if (!CompactField(S.substr(0, 4), base.y, y) || !CompactField(S.substr(4, 2), base.m, m) ||
        !CompactField(S.substr(6, 2), base.d, d))
      return Default;
  }
  // Two-digit years land within two years ahead of today. In 2024, "30" becomes 1930 and "25"
  // becomes 2025.
  if (y >= 0 && y <= 99) {
    y += 2000;
    if (y > now.y + 2) y -= 100;
  }
  if (y == 0 || m == 0 || d == 0) return Default;
  TDateTime r;
  return TryEncodeDate(y, m, d, r) ? static_cast<int>(r) : Default;
}

double nyToTime(std::string_view S, double Default) {
  int h = 0, m = 0, s = 0;
  if (S.find(':') != std::string_view::npos) {
    std::string rest(S);
    // In the colon form, missing or unreadable parts are 0, so "8:" is 8:00:00.
    if (!ReadPart(nyNextToken(rest, ':'), h)) h = 0;
    if (!ReadPart(nyNextToken(rest, ':'), m)) m = 0;
    if (!ReadPart(nyNextToken(rest, ':'), s)) s = 0;
  } else {
    // The compact form reads the pairs hh, mm and ss. A pair of '*' counts as 0, and pairs past
    // the end stay at 0.
    if (S.size() < 2) return Default;
    for (char c : S)
      if (!((c >= '0' && c <= '9') || c == '*')) return Default;
    auto field = [&](std::size_t at, int& v) {
      if (at >= S.size()) return;
      std::string_view f = S.substr(at, 2);
      if (!CompactField(f, 0, v)) v = 0;
    };
    field(0, h);
    field(2, m);
    field(4, s);
  }
  // Minutes and seconds must be below 60. A negative part gives Default.
  if (h < 0 || m < 0 || s < 0 || m >= 60 || s >= 60) return Default;
  TDateTime t;
  if (!TryEncodeTime(h % 24, m, s, 0, t)) return Default;
  // Hours past 23 add whole days. For example, "25:30" gives 1 + 1:30, which is 1.0625.
  return static_cast<double>(h / 24) + t;
}

double nyToDateTime(std::string_view S, double Default) { return nyTextToDateTime(S, 4, Default); }

double nyTextToDateTime(std::string_view S, int Style, double Default) {
  if (Style == 2 || Style == 3 || Style == 4) {
    // Styles 2 to 4 read only the digits, at fixed positions yyyy mm dd hh nn ss zzz. So
    // "2024-03-15 08:30" in style 3 gives 15 March 2024, 08:30:00, and a date with missing digits
    // fails and gives Default.
    std::string digits;
    for (char c : S)
      if (c >= '0' && c <= '9') digits.push_back(c);
    auto field = [&](std::size_t at, std::size_t len) {
      if (at >= digits.size()) return 0;
      int v = 0;
      for (std::size_t i = at; i < std::min(digits.size(), at + len); ++i) v = v * 10 + (digits[i] - '0');
      return v;
    };
    int y = field(0, 4), mo = field(4, 2), d = field(6, 2);
    int h = 0, mi = 0, s = 0, ms = 0;
    if (Style >= 3) {
      h = field(8, 2);
      mi = field(10, 2);
      s = field(12, 2);
    }
    if (Style == 4) ms = field(14, 3);
    TDateTime date, time;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, ms, time)) return Default;
    return ComposeDateTime(date, time);
  }
  TDateTime r;
  // All other styles go to the library's general reader under the shared settings.
  return TryStrToDateTime(S, r, Fs()) ? r : Default;
}

std::int64_t nyDateTimeToUnixMs(double T) {
  double ms = (T - 25569.0) * 86400000.0;
  // The bounds sit just inside the 64-bit range, so the cast is defined. NaN fails both
  // comparisons and raises.
  if (!(ms > -9.2e18 && ms < 9.2e18)) throw EInvalidOp("Invalid floating point operation");
  return static_cast<std::int64_t>(ms);
}

namespace {

// The class library's menu shortcut text: modifiers, then a key name.
int TextToShortCut(std::string_view s) {
  int mods = 0;
  for (;;) {
    // The modifier prefixes may come in any order and are matched with case; the key names that
    // follow are matched without case.
    if (nyStartsWith(s, "Shift+")) mods |= 0x2000, s.remove_prefix(6);
    else if (nyStartsWith(s, "Ctrl+")) mods |= 0x4000, s.remove_prefix(5);
    else if (nyStartsWith(s, "Alt+")) mods |= 0x8000, s.remove_prefix(4);
    else break;
  }
  static constexpr std::pair<const char*, int> kKeys[] = {
      {"BkSp", 0x08}, {"Tab", 0x09}, {"Esc", 0x1B}, {"Enter", 0x0D}, {"Space", 0x20}, {"PgUp", 0x21},
      {"PgDn", 0x22}, {"End", 0x23}, {"Home", 0x24}, {"Left", 0x25}, {"Up", 0x26}, {"Right", 0x27},
      {"Down", 0x28}, {"Ins", 0x2D}, {"Del", 0x2E}};
  for (auto [name, key] : kKeys)
    if (AnsiSameText(s, name)) return mods | key;
  // "F1" to "F24" map to 0x70 to 0x87. "F0" and "F25" fall through and give 0.
  if (s.size() >= 2 && s.size() <= 3 && (s[0] == 'F' || s[0] == 'f') &&
      s.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    int n = s[1] - '0';
    if (s.size() == 3) n = n * 10 + (s[2] - '0');
    if (n >= 1 && n <= 24) return mods | (0x6F + n);
  }
  if (s.size() == 1) {
    unsigned char c = static_cast<unsigned char>(AnsiUpperCase(s)[0]);
    // A single letter or digit becomes its upper-case character code, so "Ctrl+s" gives 0x4000 |
    // 'S', which is 0x4053.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return mods | c;
  }
  return 0;
}

}  // namespace

int nyTextToShortCut(std::string_view S) {
  // "none" is matched in any case and gives 0.
  if (AnsiSameText(S, "none")) return 0;
  std::int64_t n;
  if (TryStrToInt64(S, n)) {
    if (n < 0 || n > 65535) RangeError();
    // 65535 is not returned directly. It goes on to the text reader, which does not recognise
    // "65535", so the result is 0.
    if (n < 65535) return static_cast<int>(n);
  }
  return TextToShortCut(S);
}

std::string nyEnumName(const EnumTypeInfo& TypeInfo, int Value) { return TypeInfo.NameOf(Value); }

int nyEnumValue(const EnumTypeInfo& TypeInfo, std::string_view Name, int Default) {
  std::int64_t v = TypeInfo.ValueOf(Name);
  // A negative ValueOf means the name was not found.
  return v < 0 ? Default : static_cast<int>(v);
}

int nyCmpVersions(std::string_view V1, std::string_view V2) {
  std::string a(V1), b(V2);
  for (int i = 1;; ++i) {
    int x = 0, y = 0;
    if (!ReadPart(nyNextToken(a, '.'), x)) x = 0;
    if (!ReadPart(nyNextToken(b, '.'), y)) y = 0;
    int r = (x > y) - (x < y);
    // i counts the parts compared so far, so the sign is multiplied by the position of the first
    // part that differs. A missing or unreadable part counts as 0, so "1.0" and "1" compare equal.
    if (r != 0) return r * i;
    if (a.empty() && b.empty()) return 0;
  }
}

}  // namespace ny
