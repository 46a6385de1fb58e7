// The plain rules of the debugger window (nyDebuggers.h).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "diagnostics/nyDebuggers.h"
#include "platform/text/Cp1250.h"
#include "platform/text/FormatFloat.h"

namespace ny {

namespace {

// Times arrive in days; this factor, 86,400,000, turns them into milliseconds.
constexpr double kMsPerDay = 24.0 * 60 * 60 * 1000;

const TFormatSettings& Czech() {
  static const TFormatSettings settings;  // the Czech settings
  return settings;
}

// Clamping keeps each half within 16 bits, so the line cannot spill past bit 31 and the column
// cannot reach the line's bits.
std::uint32_t Clamp16(int V) { return static_cast<std::uint32_t>(std::clamp(V, 0, 0xFFFF)); }

}  // namespace

std::uint32_t DebuggerPackPos(int Line, int Column) { return Clamp16(Line) << 16 | Clamp16(Column); }

std::string DebuggerMessageLine(std::uint8_t Kind, const std::string& Text) {
  switch (Kind) {
    case 0: return "Compiler: " + Text;
    case 1: return "Error: " + Text;
    default: return "Trace: " + Text;
  }
}

int DebuggerAnimateWait(bool Ctrl, bool Shift) {
  if (Ctrl && Shift) return 1000;
  if (Ctrl) return 300;
  if (Shift) return 100;
  return 0;
}

int DebuggerLinePercent(const std::vector<double>& LineTimes, double TotalTime, int Line) {
  if (Line < 1 || Line > static_cast<int>(LineTimes.size()) || TotalTime == 0) return 0;
  const double t = LineTimes[static_cast<std::size_t>(Line - 1)];
  if (t == 0) return 0;
  // Negative figures (a clock that went back) count as none rather than NaN.
  if (t < 0 || TotalTime < 0) return 0;
  // The square roots lift small shares: a time of 0.01 of the total gives √0.01 × 100 = 10
  // percent, and a quarter gives 50.
  const double p = std::trunc(std::sqrt(t) * 100 / std::sqrt(TotalTime));
  // The 1e9 cap keeps the int cast from overflowing when a line's time far exceeds the total; at
  // least 1 keeps any nonzero time visible.
  return std::max(1, static_cast<int>(std::min(p, 1e9)));
}

// Example: 1e-6 days is 86.4 ms, shown with a decimal comma.
std::string DebuggerFormatMs(double Days) { return FormatFloat("0.000 ms", Days * kMsPerDay, Czech()); }

std::string DebuggerFormatPercent(double Time, double Total) {
  return FormatFloat("0.000 %", Total != 0 ? Time / Total * 100 : 0.0, Czech());
}

std::vector<std::string> DebuggerProcTimesList(const std::vector<std::string>& Names,
                                               const std::vector<double>& Times) {
  struct Entry {
    std::string Name;
    bool HasTime;
    double Time;
  };
  std::vector<Entry> entries;
  entries.reserve(Names.size());
  for (std::size_t i = 0; i < Names.size(); ++i) {
    const bool has = i < Times.size();
    entries.push_back({Names[i], has, has ? Times[i] : 0.0});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& A, const Entry& B) {
    // Entries with a time come before those without; equal times, and entries without a time, are
    // ordered by name without case, and the stable sort keeps the input order of equal names.
    if (A.HasTime != B.HasTime) return A.HasTime;
    if (A.HasTime && A.Time != B.Time) return A.Time > B.Time;
    return AnsiCompareText(A.Name, B.Name) < 0;
  });
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const Entry& e : entries)
    lines.push_back(e.HasTime && e.Time > 1e-10 ? e.Name + "    " + DebuggerFormatMs(e.Time) : e.Name);
  return lines;
}

int DebuggerTabFlag(int Index) {
  static constexpr int kFlags[] = {dvGlobals, dvLocals, dvProcs, dvParams, dvStack};
  // Any index outside 0 .. 4 gives 0.
  return Index >= 0 && Index < 5 ? kFlags[Index] : 0;
}

std::uint8_t DebuggerAnswerOf(int ModalResult) {
  switch (ModalResult) {
    // kDebuggerStepResult (1001) answers 1; kDebuggerRunResult (1000) falls to the default and
    // answers 0.
    case 1001: return 1;
    case 1002: return 2;
    case 1003: return 3;
    default: return 0;
  }
}

}  // namespace ny
