/*
 * Represents a date-time as a double whose whole part counts days from 1899-12-30 and whose
 * fraction is the part of the day, built on the clock's civil day conversion shifted by
 * kUnixDelta. DecodeDateTime rounds a value to whole milliseconds and splits it into parts that
 * the formatter, DecodeDate, DecodeTime and DayOfWeek reuse. FormatDateTime walks a pattern letter
 * by letter using the names and separators of a TFormatSettings, and the Try-parsers read text
 * with a small scanner under the same settings. Now, Today and CurrentYear read the process-wide
 * clock, so a test clock controls them and the parser's default years.
 */
#include "platform/core/DateTime.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {
constexpr std::int64_t kMsPerDay = 86400000;
// Day 0 of the clock's civil count is 1970-01-01; day 0 of the program is
// 1899-12-30, 25569 days earlier.
constexpr std::int64_t kUnixDelta = 25569;
}  // namespace

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An invalid month yields 0, so TryEncodeDate's day check then fails for any day.
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days since 1899-12-30; the clock's civil day count starts at 1970-01-01.
std::int64_t DayNumberFromDate(std::int64_t y, unsigned m, unsigned d) {
  // Shifts the civil count to the program's start: (1970, 1, 1) gives 0 + 25569 = 25569.
  return DaysFromCivil(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)) + kUnixDelta;
}

void DateFromDayNumber(std::int64_t z, int& Year, int& Month, int& Day) {
  CivilFromDays(z - kUnixDelta, Year, Month, Day);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Out) {
  // Only years 1 to 9999 pass, and February 29 only in leap years.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    return false;
  Out = static_cast<double>(DayNumberFromDate(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)));
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime r;
  if (!TryEncodeDate(Year, Month, Day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Out) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
  // The fraction of a day: 12:00:00.000 is 43200000 ms of 86400000, so 0.5; the largest time,
  // 23:59:59.999, still fits an int.
  Out = static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / static_cast<double>(kMsPerDay);
  return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime r;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

// Before day 0 the fraction counts away from zero, so the time is subtracted: date -1 with time
// 0.25 gives -1.25, which DecodeDateTime reads back as day -1 at 06:00.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) { return Date < 0 ? Date - Time : Date + Time; }

TDateTimeParts DecodeDateTime(TDateTime Value) {
  TDateTimeParts p;
  // Written as a negated check so that NaN, failing every comparison, also returns the default
  // parts.
  if (!(Value >= MinDateDay - 1.0 && Value < MaxDateDay + 1.0)) return p;
  std::int64_t day, ms;
  if (Value >= 0) {
    // Rounds to the nearest millisecond before splitting, so a value just short of a day boundary
    // lands on the next day at 00:00:00.000; 1.5 gives total 129600000, day 1, ms 43200000.
    std::int64_t total = std::llround(Value * static_cast<double>(kMsPerDay));
    day = total / kMsPerDay;
    ms = total % kMsPerDay;
  } else {
    double whole = std::trunc(Value);
    day = static_cast<std::int64_t>(whole);
    ms = std::llround(std::fabs(Value - whole) * static_cast<double>(kMsPerDay));
    // Rounding can reach a whole day; day holds the truncated negative value, so the carry moves
    // it one further from zero.
    if (ms >= kMsPerDay) {
      ms -= kMsPerDay;
      --day;
    }
  }
  // Checked again because rounding can step one day past the limits.
  if (day < MinDateDay || day > MaxDateDay) return p;
  DateFromDayNumber(day, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Min = static_cast<int>(ms / 60000 % 60);
  p.Sec = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  // 1899-12-30 was a Saturday (7); Sunday is 1.
  p.DayOfWeek = static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
  return p;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  auto p = DecodeDateTime(Value);
  Year = p.Year;
  Month = p.Month;
  Day = p.Day;
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  auto p = DecodeDateTime(Value);
  Hour = p.Hour;
  Min = p.Min;
  Sec = p.Sec;
  MSec = p.MSec;
}

int DayOfWeek(TDateTime Value) { return DecodeDateTime(Value).DayOfWeek; }

namespace {

void AppendNumber(std::string& out, int v, int width) {
  std::string s = std::to_string(v);
  // Pads with zeros up to width but never cuts: 5 at width 2 is 05, 123 at width 2 stays 123.
  if (static_cast<int>(s.size()) < width) out.append(static_cast<std::size_t>(width) - s.size(), '0');
  out += s;
}

bool StartsWithNoCase(std::string_view s, std::size_t i, std::string_view what) {
  // Compares without regard to case; a rest of the pattern shorter than what is no match.
  if (s.size() - i < what.size()) return false;
  return AnsiSameText(s.substr(i, what.size()), what);
}

// ASCII letters only; other bytes pass unchanged.
char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

class DateFormatter {
 public:
  DateFormatter(const TFormatSettings& fs, TDateTime value)
      : fs_(fs), p_(DecodeDateTime(value)) {}

  void Append(std::string_view f, int level, std::string& out) {
    if (level >= 3) return;  // patterns naming patterns: a small depth is plenty
    char last = ' ';
    std::size_t i = 0;
    while (i < f.size()) {
      char starter = f[i];
      char token = Up(starter);
      ++i;
      if (token >= 'A' && token <= 'Z') {
        // An M run right after an hour letter means minutes, so hh:mm shows minutes while mm/dd
        // shows the month; last tracks only letters, so separators in between do not reset it.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
      }
      auto count = [&]() {
        int n = 1;
        // Counts the run of the starting letter in either case, the starting one included, and
        // moves i past it; it compares with starter, so a remapped M still counts m letters.
        while (i < f.size() && Up(f[i]) == Up(starter)) {
          ++i;
          ++n;
        }
        return n;
      };
      switch (token) {
        case 'Y': {
          int n = count();
          // One or two Y give the year modulo 100 padded to 2, three or more give 4 digits: 1999
          // shows as 99 or 1999.
          if (n <= 2) AppendNumber(out, p_.Year % 100, 2);
          else AppendNumber(out, p_.Year, 4);
          break;
        }
        case 'M': {
          int n = count();
          // One letter unpadded, two padded, three the short name, four or more the long name;
          // names are indexed by Month - 1.
          if (n <= 2) AppendNumber(out, p_.Month, n);
          else if (n == 3) out += fs_.ShortMonthNames[static_cast<std::size_t>(p_.Month - 1)];
          else out += fs_.LongMonthNames[static_cast<std::size_t>(p_.Month - 1)];
          break;
        }
        case 'D': {
          int n = count();
          // d and dd print the day, ddd and dddd the weekday name, ddddd and longer expand the
          // short or long date pattern one level deeper.
          if (n <= 2) AppendNumber(out, p_.Day, n);
          else if (n == 3) out += fs_.ShortDayNames[static_cast<std::size_t>(p_.DayOfWeek - 1)];
          else if (n == 4) out += fs_.LongDayNames[static_cast<std::size_t>(p_.DayOfWeek - 1)];
          else if (n == 5) Append(fs_.ShortDateFormat, level + 1, out);
          else Append(fs_.LongDateFormat, level + 1, out);
          break;
        }
        case 'H': {
          int n = count();
          int h = p_.Hour;
          // 12-hour form only when an am/pm marker follows later in the pattern: hour 0 shows as
          // 12, 13 as 1.
          if (HasAmPm(f, i)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendNumber(out, h, n >= 2 ? 2 : 1);
          break;
        }
        case 'N': {
          int n = count();
          AppendNumber(out, p_.Min, n >= 2 ? 2 : 1);
          break;
        }
        case 'S': {
          int n = count();
          AppendNumber(out, p_.Sec, n >= 2 ? 2 : 1);
          break;
        }
        case 'Z': {
          int n = count();
          // Milliseconds are padded to 3 only for three or more letters.
          AppendNumber(out, p_.MSec, n >= 3 ? 3 : 1);
          break;
        }
        case 'T': {
          int n = count();
          // One t gives the short time pattern, two or more the long one.
          Append(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1, out);
          break;
        }
        case 'C':
          // The whole run of c letters is consumed; the time is left out at exact midnight,
          // milliseconds not counted.
          count();
          Append(fs_.ShortDateFormat, level + 1, out);
          if (p_.Hour != 0 || p_.Min != 0 || p_.Sec != 0) {
            out.push_back(' ');
            Append(fs_.LongTimeFormat, level + 1, out);
          }
          break;
        case 'A': {
          // i already points past the A; at is its position.
          std::size_t at = i - 1;
          bool pm = p_.Hour >= 12;
          if (StartsWithNoCase(f, at, "AM/PM")) {
            // AM/PM copies the pattern's own spelling: in the afternoon it takes the two letters
            // after the slash, so am/pm prints pm and AM/PM prints PM.
            std::string_view src = f.substr(pm ? at + 3 : at, 2);
            out += src;
            i = at + 5;
          } else if (StartsWithNoCase(f, at, "A/P")) {
            // A/P prints the single letter before or after the slash.
            out.push_back(f[pm ? at + 2 : at]);
            i = at + 3;
          } else if (StartsWithNoCase(f, at, "AMPM")) {
            // AMPM, tested only after AM/PM and A/P, takes the strings from the settings.
            out += pm ? fs_.TimePMString : fs_.TimeAMString;
            i = at + 4;
          } else {
            // Any other A is printed as written, and only that one letter is consumed.
            out.push_back(starter);
          }
          break;
        }
        case '/':
          // / and : stand for the separators of the settings, not for themselves.
          out.push_back(fs_.DateSeparator);
          break;
        case ':':
          out.push_back(fs_.TimeSeparator);
          break;
        case '\'':
        case '"': {
          while (i < f.size() && f[i] != starter) out.push_back(f[i++]);
          // Quoted text is copied as it stands up to the matching quote; an unclosed quote runs to
          // the end of the pattern.
          if (i < f.size()) ++i;
          break;
        }
        default:
          // Any other character, letters with no meaning included, is copied one at a time.
          out.push_back(starter);
          break;
      }
    }
  }

 private:
  // Whether an am/pm marker follows in the pattern (outside quoted text).
  static bool HasAmPm(std::string_view f, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < f.size(); ++i) {
      if (quote) {
        if (f[i] == quote) quote = 0;
        continue;
      }
      if (f[i] == '\'' || f[i] == '"') {
        quote = f[i];
        continue;
      }
      // Markers inside quotes are skipped, so quoted am text does not switch hours to the 12-hour
      // form.
      if (StartsWithNoCase(f, i, "AM/PM") || StartsWithNoCase(f, i, "A/P") || StartsWithNoCase(f, i, "AMPM"))
        return true;
    }
    return false;
  }

  const TFormatSettings& fs_;
  TDateTimeParts p_;
};

}  // namespace

std::string FormatDateTime(std::string_view Format, TDateTime Value, const TFormatSettings& Settings) {
  std::string out;
  DateFormatter f(Settings, Value);
  // An empty pattern means c: the short date, plus the long time when not midnight.
  f.Append(Format.empty() ? std::string_view("c") : Format, 0, out);
  return out;
}

namespace {

// Each reader first skips spaces, so 1 . 2 . 2000 reads like 1.2.2000; a reader that fails still
// leaves i after the skipped spaces.
struct Scanner {
  std::string_view s;
  std::size_t i = 0;
  void Blanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  bool Number(int& v, int& digits) {
    Blanks();
    std::size_t start = i;
    long n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) n = n * 10 + (s[i++] - '0');
    // At most 9 digits are read so the value fits an int; further digits remain for the next read.
    digits = static_cast<int>(i - start);
    if (digits == 0) return false;
    v = static_cast<int>(n);
    return true;
  }
  bool Char(char c) {
    Blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool Text(std::string_view t) {
    Blanks();
    // An empty text never matches, so an empty AM or PM string in the settings is not counted as
    // found.
    if (!t.empty() && s.size() - i >= t.size() && AnsiSameText(s.substr(i, t.size()), t)) {
      i += t.size();
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Blanks();
    return i >= s.size();
  }
};

// 0 day-month-year, 1 month-day-year, 2 year-month-day.
int DateOrder(std::string_view f) {
  // The first D, M or Y in the short date pattern decides the order; none of them means
  // day-month-year.
  for (char c : f) {
    char u = Up(c);
    if (u == 'D') return 0;
    if (u == 'M') return 1;
    if (u == 'Y') return 2;
  }
  return 0;
}

bool ScanDate(Scanner& sc, TDateTime& out, const TFormatSettings& fs) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  // Only this first failure rewinds; later reads may leave the position moved.
  std::size_t save = sc.i;
  if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2)) {
    sc.i = save;
    return false;
  }
  bool three = false;
  // A trailing separator without a year is consumed, so 5.3. reads as a two-part date.
  if (sc.Char(fs.DateSeparator) && sc.Number(n3, l3)) three = true;  // "5.3." has no year
  int y, m, d, yl;
  int order = DateOrder(fs.ShortDateFormat);
  if (!three) {
    // Without a year the current one is used, marked as 4 digits so that no century window
    // applies.
    y = CurrentYear();
    yl = 4;
    if (order == 1) m = n1, d = n2;
    else d = n1, m = n2;  // day-month for the other orders
  } else if (order == 0) {
    d = n1, m = n2, y = n3, yl = l3;
  } else if (order == 1) {
    m = n1, d = n2, y = n3, yl = l3;
  } else {
    y = n1, yl = l1, m = n2, d = n3;
  }
  // One or two year digits take a century: with a window the year falls in the hundred years from
  // current year minus the window, so current 2030 and window 50 give pivot 1980, turning 25 into
  // 2025 and 85 into 1985; without a window the current century is added.
  if (yl <= 2) {
    int cur = CurrentYear();
    if (fs.TwoDigitYearCenturyWindow > 0) {
      int pivot = cur - fs.TwoDigitYearCenturyWindow;
      y += pivot / 100 * 100;
      if (y < pivot) y += 100;
    } else {
      y += cur / 100 * 100;
    }
  }
  // Range and month-length checks are left to TryEncodeDate, so 31.2. fails here.
  return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, TDateTime& out, const TFormatSettings& fs) {
  int h, m = 0, s = 0, ms = 0, l;
  // Accepts h:m, h:m:s and h:m:s with the decimal separator and milliseconds, each optionally with
  // AM or PM; a number alone counts only with AM or PM.
  if (!sc.Number(h, l)) return false;
  bool sep = false;
  if (sc.Char(fs.TimeSeparator)) {
    sep = true;
    if (!sc.Number(m, l)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, l)) return false;
      if (sc.Char(fs.DecimalSeparator)) {
        if (!sc.Number(ms, l)) return false;
      }
    }
  }
  int ampm = -1;
  // The settings' strings are tried first, then literal AM and PM, all without regard to case.
  if (sc.Text(fs.TimeAMString) || sc.Text("AM")) ampm = 0;
  else if (sc.Text(fs.TimePMString) || sc.Text("PM")) ampm = 1;
  if (!sep && ampm < 0) return false;
  if (ampm >= 0) {
    // With a marker the hour must be 1..12: 12 AM becomes 0, 12 PM stays 12, 5 PM becomes 17.
    if (h < 1 || h > 12) return false;
    h %= 12;
    if (ampm == 1) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, out);
}

}  // namespace

bool TryStrToDate(std::string_view S, TDateTime& Out, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime d;
  // Only trailing spaces may follow the date.
  if (!ScanDate(sc, d, Settings) || !sc.AtEnd()) return false;
  Out = d;
  return true;
}

bool TryStrToTime(std::string_view S, TDateTime& Out, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime t;
  if (!ScanTime(sc, t, Settings) || !sc.AtEnd()) return false;
  Out = t;
  return true;
}

bool TryStrToDateTime(std::string_view S, TDateTime& Out, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime d, t = 0;
  if (ScanDate(sc, d, Settings)) {
    // A date alone is accepted with time 0; anything after it must be a complete time.
    if (!sc.AtEnd() && (!ScanTime(sc, t, Settings) || !sc.AtEnd())) return false;
    Out = ComposeDateTime(d, t);
    return true;
  }
  // When no date starts the text, all of it is read as a time, giving a value on day 0.
  return TryStrToTime(S, Out, Settings);
}

TDateTime Now() {
  LocalDateTime t = CurrentClock().localNow();
  // Seconds are capped at 59, so a leap second reported by the clock does not spill into the next
  // minute.
  return static_cast<double>(DayNumberFromDate(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day))) +
         static_cast<double>(((t.Hour * 60 + t.Minute) * 60 + std::min(t.Second, 59)) * 1000 + t.Millisecond) /
             static_cast<double>(kMsPerDay);
}

int Today() {
  LocalDateTime t = CurrentClock().localNow();
  // The whole day number, without the time of day.
  return static_cast<int>(DayNumberFromDate(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)));
}

// Also the year that ScanDate fills in and the base of its two-digit years.
int CurrentYear() { return CurrentClock().localNow().Year; }

}  // namespace ny
