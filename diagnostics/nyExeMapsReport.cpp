// The error report's text: the program's identification, the messages, the
// error's position and every recorded exception's stack named through the
// linker map, and the whole trace file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/nyCommonTrace.h"
#include "diagnostics/nyExeMaps.h"
#include "diagnostics/nyTraceFrames.h"
#include "platform/core/DateTime.h"

namespace ny {

namespace {

constexpr const char* kCrLf = "\r\n";

// The address in hexadecimal, at least 8 digits and never cut.
std::string HexAddress(std::uint64_t V) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(V));
  return buf;
}

bool IsDecimalNumber(const std::string& S) {
  return !S.empty() && S.size() <= 20 && S.find_first_not_of("0123456789") == std::string::npos;
}

std::string Trimmed(const std::string& S) {
  const auto b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return S.substr(b, S.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Rule(int Count) { return std::string(static_cast<std::size_t>(Count), '='); }

// The debug body: the position and each recorded stack; "" when the map
// cannot be read. A malformed map ends the body where it is.
std::string DebugBody(std::uint64_t Address, int MaxFrame) {
  std::string body;
  try {
    TExeMap map;
    map.SetMapText(ReadExeMap());
    body = std::string(kCrLf) + Rule(10) + "Position" + Rule(53) + kCrLf;
    if (map.LoadExeMap(Address)) body += HexAddress(Address) + "=" + map.AddressText();
    const std::vector<std::string> titles = ExceptTitles();
    const std::vector<std::vector<std::string>> stacks = ExceptStacks();
    const std::size_t n = std::min(titles.size(), stacks.size());
    for (std::size_t i = 0; i < n; ++i) {
      body += std::string(kCrLf) + Rule(10) + "Stack frame" + Rule(23) + kCrLf + titles[i];
      const std::vector<std::string>& frames = stacks[i];
      if (MaxFrame < 0 || frames.empty()) continue;
      const std::size_t taken = std::min(frames.size(), static_cast<std::size_t>(MaxFrame) + 1);
      for (std::size_t j = 0; j < taken; ++j) {
        // Each exception's own count of frames after "/".
        const long long percent = (static_cast<long long>(i) * MaxFrame + static_cast<long long>(j)) * 100 /
                                  (static_cast<long long>(n) * MaxFrame + 1);
        nyAnimate("Error Report Frame #" + std::to_string(j + 1) + "/" + std::to_string(taken),
                  static_cast<int>(percent));
        const std::string& line = frames[j];
        const std::string key = line.substr(0, line.find(' '));
        if (!IsDecimalNumber(key)) {
          body += kCrLf + key;
          continue;
        }
        const std::uint64_t address = std::stoull(key);
        if (map.LoadExeMap(address)) body += kCrLf + HexAddress(address) + "=" + map.AddressText();
      }
    }
  } catch (...) {
    // no map, or a malformed one: what was made so far stands
  }
  return body;
}

// The end of the run of digits that starts at I (I itself when none does).
std::size_t DigitsEnd(std::string_view S, std::size_t I) {
  while (I < S.size() && S[I] >= '0' && S[I] <= '9') ++I;
  return I;
}

// "(row/column)" at I: the index after it, or npos.
std::size_t RowColumnEnd(std::string_view S, std::size_t I) {
  if (I >= S.size() || S[I] != '(') return std::string_view::npos;
  const std::size_t slash = DigitsEnd(S, I + 1);
  if (slash == I + 1 || slash >= S.size() || S[slash] != '/') return std::string_view::npos;
  const std::size_t close = DigitsEnd(S, slash + 1);
  if (close == slash + 1 || close >= S.size() || S[close] != ')') return std::string_view::npos;
  return close + 1;
}

// A line a script error starts with: "name(row/column):", or with the file's
// line after it, "name(row/column) file(line):". Read by hand, in one pass:
// a message line may be very long.
bool IsScriptPosition(std::string_view Line) {
  if (Line.size() < 2 || Line.back() != ':') return false;
  Line.remove_suffix(1);
  const std::size_t open = Line.rfind('(');
  if (open == std::string_view::npos || open == 0 || Line.back() != ')') return false;
  if (RowColumnEnd(Line, open) == Line.size()) return true;
  const std::size_t close = Line.size() - 1;
  if (close == open + 1 || DigitsEnd(Line, open + 1) != close) return false;
  for (std::size_t at = Line.find('(', 1); at < open; at = Line.find('(', at + 1)) {
    const std::size_t end = RowColumnEnd(Line, at);
    if (end != std::string_view::npos && end + 1 < open && Line[end] == ' ') return true;
  }
  return false;
}

// The script positions among the messages, each once, in order.
std::vector<std::string> ScriptPositions(const std::string& Messages) {
  std::vector<std::string> found;
  std::size_t from = 0;
  while (from <= Messages.size()) {
    std::size_t end = Messages.find('\n', from);
    if (end == std::string::npos) end = Messages.size();
    const std::string line = Trimmed(Messages.substr(from, end - from));
    if (IsScriptPosition(line) && std::find(found.begin(), found.end(), line) == found.end())
      found.push_back(line);
    from = end + 1;
  }
  return found;
}

std::function<TErrorReportInfo()>& InfoSource() {
  static std::function<TErrorReportInfo()> source;
  return source;
}

}  // namespace

void SetErrorReportInfoSource(std::function<TErrorReportInfo()> Source) { InfoSource() = std::move(Source); }

TErrorReportInfo ErrorReportInfoNow() { return InfoSource() ? InfoSource()() : TErrorReportInfo(); }

std::string ErrorReportText(std::uint64_t Address, int MaxFrame, const std::string& Messages, double Time,
                            const TErrorReportInfo& Info) {
  std::string body = DebugBody(Address, MaxFrame);
  if (body.empty()) body = "no debug info";
  std::string r;
  r += "ERROR REPORT " + FormatDateTime("dd.mm.yyyy, hh:nn:ss.zzz", Time) + kCrLf;
  r += Info.Project + " " + Info.Module + " " + Info.Description + " " + Info.Version + " " + Info.Copyright + kCrLf +
       Info.Company + " " + Info.User;
  r += std::string(kCrLf) + Rule(5) + "Error message" + Rule(35) + kCrLf;
  r += Trimmed(Messages);
  r += std::string(kCrLf) + Rule(10) + kCrLf;
  // Where a script failed, the machine's position says little: the script's
  // own position (and its file's line) stands before it.
  if (const std::vector<std::string> scripts = ScriptPositions(Messages); !scripts.empty()) {
    r += Rule(10) + "Script position" + Rule(46);
    for (const std::string& p : scripts) r += kCrLf + p;
    r += kCrLf;
  }
  r += body;
  r += std::string(kCrLf) + Rule(5) + "Trace file content" + Rule(26) + kCrLf;
  r += TraceFileText();
  r += std::string(kCrLf) + Rule(5) + "EoF" + Rule(45) + kCrLf;
  return r;
}

}  // namespace ny
