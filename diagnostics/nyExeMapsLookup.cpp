// The look-up of an address in the linker map (TExeMap). The map is plain
// text that may come from anywhere the package does: every read stays inside
// the text and checks what it reads.
#include <algorithm>
#include <mutex>
#include <string_view>

#include "diagnostics/nyExeMaps.h"
#include "documents/nyDocReader.h"
#include "platform/core/Exceptions.h"

extern "C" [[gnu::noinline]] std::uintptr_t GetDeltaGlobalBase() {
  asm volatile("");
  return reinterpret_cast<std::uintptr_t>(&GetDeltaGlobalBase);
}

namespace ny {

namespace {

using Pos = std::string_view::size_type;
constexpr Pos npos = std::string_view::npos;

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// A whole hexadecimal number of at most 16 digits.
bool ReadHex(std::string_view S, std::uint64_t& Value) {
  if (S.empty() || S.size() > 16) return false;
  std::uint64_t v = 0;
  for (char c : S) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  Value = v;
  return true;
}

// A whole decimal number that fits a 32-bit signed integer.
bool ReadDecimal(std::string_view S, std::int32_t& Value) {
  if (S.empty() || S.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  Value = static_cast<std::int32_t>(v);
  return true;
}

// "seg:offset" of segment 1; the offset must fit 32 bits.
bool ReadAddress(std::string_view S, std::uint32_t& Offset) {
  const Pos colon = S.find(':');
  if (colon == npos) return false;
  std::uint64_t seg = 0, off = 0;
  if (!ReadHex(S.substr(0, colon), seg) || seg != 1 || !ReadHex(S.substr(colon + 1), off) || off > UINT32_MAX)
    return false;
  Offset = static_cast<std::uint32_t>(off);
  return true;
}

// The text of the section whose heading starts at Heading: from the end of
// the heading's line to the line end before End (End itself when there is
// none in between).
std::string_view Section(std::string_view Text, Pos Heading, Pos End) {
  Pos from = Text.find('\n', Heading);
  from = from == npos || from >= End ? End : from + 1;
  const Pos lastLf = End > 0 ? Text.rfind('\n', End - 1) : npos;
  if (lastLf == npos || lastLf < from) return {};
  return Text.substr(from, lastLf - from);
}

// Calls Fn for each line of S (without the line end) until it answers false.
template <class F>
void ForEachLine(std::string_view S, F Fn) {
  while (!S.empty()) {
    const Pos lf = S.find('\n');
    std::string_view line = S.substr(0, lf);
    if (!Fn(line)) return;
    if (lf == npos) return;
    S.remove_prefix(lf + 1);
  }
}

// The next blank-separated token of S from At, npos-safe.
std::string_view NextToken(std::string_view S, Pos& At) {
  while (At < S.size() && IsBlank(S[At])) ++At;
  const Pos start = At;
  while (At < S.size() && !IsBlank(S[At])) ++At;
  return S.substr(start, At - start);
}

std::mutex gReaderLock;
std::function<std::string()> gReader;

}  // namespace

const ClassInfo& TExeMap::StaticClassInfo() {
  static ClassInfo ci("TExeMap", &TComponent::StaticClassInfo(),
                      [](TComponent* O) -> TObject* { return new TExeMap(O); });
  return ci;
}

TExeMap::TExeMap(TComponent* AOwner) : TComponent(AOwner) {}

void TExeMap::SetMapText(std::string Text) {
  FMapText = std::move(Text);
  Target = 0;
  Delta = 0;
  UnitName.clear();
  ProcName.clear();
  ProcAddress = 0;
  LineNumber = 0;
  LineOffset = 0;
}

bool TExeMap::LoadExeMap(std::uint64_t Address) {
  const std::string_view text = FMapText;
  UnitName.clear();
  ProcName.clear();
  ProcAddress = 0;
  LineNumber = 0;
  LineOffset = 0;

  // 1. The base: the offset on the public line of GetDeltaGlobalBase.
  constexpr std::string_view kBaseName = "GetDeltaGlobalBase";
  const Pos name = text.find(kBaseName);
  if (name == npos) return false;
  const Pos colon = text.rfind(':', name);
  std::uint64_t baseOffset = 0;
  if (colon == npos || !ReadHex(Trimmed(text.substr(colon + 1, name - colon - 1)), baseOffset) || baseOffset == 0)
    return false;
  Delta = static_cast<std::int64_t>(GetDeltaGlobalBase() - baseOffset);
  const std::uint64_t target = Address - static_cast<std::uint64_t>(Delta);
  if (Address < static_cast<std::uint64_t>(Delta) || target > UINT32_MAX) return false;
  Target = static_cast<std::uint32_t>(target);

  // 2. Segments: the last code segment of segment 1 that starts at or below
  // Target names the unit.
  const Pos segHead = text.find("Detailed map of segments");
  if (segHead == npos) throw Exception("Bad map 1");
  const Pos byName = text.find("Publics by Name", segHead);
  if (byName == npos) throw Exception("Bad map 2");
  const std::string_view segments = Section(text, segHead, byName);
  if (segments.empty()) throw Exception("Bad map 3");
  ForEachLine(segments, [this](std::string_view Line) {
    Line = Trimmed(Line);
    if (Line.find("C=CODE") == npos) return true;
    Pos at = 0;
    std::uint32_t start = 0;
    if (!ReadAddress(NextToken(Line, at), start)) return true;
    if (start > Target) return false;
    const Pos m = Line.find("M=");
    const Pos acbp = m == npos ? npos : Line.find("ACBP=", m);
    UnitName = m == npos ? std::string() : std::string(Trimmed(Line.substr(m + 2, acbp == npos ? npos : acbp - m - 2)));
    return true;
  });

  // 3. Publics: the last one at or below Target.
  const Pos byValue = text.find("Publics by Value");
  if (byValue == npos) throw Exception("Bad map 4");
  const Pos linesHead = text.find("Line numbers for", byValue);
  if (linesHead == npos) throw Exception("Bad map 5");
  const std::string_view publics = Section(text, byValue, linesHead);
  if (publics.empty()) throw Exception("Bad map 6");
  ForEachLine(publics, [this](std::string_view Line) {
    Line = Trimmed(Line);
    Pos at = 0;
    std::uint32_t offset = 0;
    if (!ReadAddress(NextToken(Line, at), offset)) return true;
    if (offset > Target) return false;
    ProcName = std::string(Trimmed(Line.substr(at)));
    ProcAddress = offset;
    return true;
  });

  // An address before the first code segment belongs to no unit.
  if (UnitName.empty()) return false;

  // 4. Lines: the unit's own section, up to the next unit's or the end.
  const std::string heading = "Line numbers for " + UnitName + "(";
  const Pos unitHead = text.find(heading);
  if (unitHead == npos) throw Exception("Bad map 5");
  const Pos bound = text.find("Bound resource files", unitHead);
  if (bound == npos) throw Exception("Bad map 6");
  if (Section(text, unitHead, bound).empty()) throw Exception("Bad map 7");
  Pos unitEnd = text.find("Line numbers for", unitHead + heading.size());
  if (unitEnd == npos || unitEnd > bound) unitEnd = bound;
  const std::string_view rows = Section(text, unitHead, unitEnd);
  std::int32_t procLine = 0;
  ForEachLine(rows, [&](std::string_view Line) {
    Pos at = 0;
    for (;;) {
      std::int32_t line = 0;
      std::uint32_t offset = 0;
      const std::string_view number = NextToken(Line, at);
      if (number.empty() || !ReadDecimal(number, line) || !ReadAddress(NextToken(Line, at), offset)) return true;
      if (offset > Target) return false;
      if (offset == ProcAddress) procLine = line;
      LineNumber = line;
    }
  });
  LineOffset = procLine != 0 ? LineNumber - procLine : 0;
  return true;
}

std::string TExeMap::AddressText() const {
  return UnitName + "(" + std::to_string(LineNumber) + ") - " + ProcName + "(" + std::to_string(LineOffset) + ")";
}

std::string ReadExeMap() {
  std::function<std::string()> reader;
  {
    std::lock_guard g(gReaderLock);
    reader = gReader;
  }
  std::string text = reader ? reader() : ResolveUrlContent(kExeMapUrl);
  // A package without the map may answer an empty text: that is no map.
  if (text.empty()) throw EDocNotFound("Module self.exe!raZorure.map not found");
  return text;
}

void SetExeMapReader(std::function<std::string()> Reader) {
  std::lock_guard g(gReaderLock);
  gReader = std::move(Reader);
}

bool IsExecutorUnit(const std::string& UnitName) {
  static constexpr std::string_view kUnits[] = {"seexec", "seexec_run", "seops", "senative", "sedebug"};
  return std::find(std::begin(kUnits), std::end(kUnits), UnitName) != std::end(kUnits);
}

}  // namespace ny
