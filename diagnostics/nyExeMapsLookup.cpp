// The look-up of an address in the linker map (TExeMap). The map is plain
// text that may come from anywhere the package does: every read stays inside
// the text and checks what it reads.
#include <algorithm>
#include <map>
#include <vector>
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

// The map's sections, each read once: a look-up scans these lists exactly
// as it would scan the text's lines, so every answer (and every "Bad map")
// is the one the text gives.
struct TExeMap::TIndex {
  bool HasBase = false;
  std::uint64_t BaseOffset = 0;

  int SegmentsError = 0;  // "Bad map n", 0 when the section is sound
  struct Segment {
    std::uint32_t Start;
    std::string Unit;
  };
  std::vector<Segment> Segments;  // in text order

  int PublicsError = 0;
  struct Public {
    std::uint32_t Offset;
    std::string_view Name;
  };
  std::vector<Public> Publics;  // in text order

  // Where "Line numbers for" and "Bound resource files" occur, ascending.
  bool PlacesRead = false;
  std::vector<Pos> LineHeadings;
  std::vector<Pos> Bounds;

  struct Row {
    std::uint32_t Offset;
    std::int32_t Line;
  };
  struct UnitLines {
    int Error = 0;
    std::vector<Row> Rows;  // in text order
  };
  std::map<std::string, UnitLines, std::less<>> Units;
};

TExeMap::TExeMap(TComponent* AOwner) : TComponent(AOwner) {}

TExeMap::~TExeMap() = default;

void TExeMap::SetMapText(std::string Text) {
  FMapText = std::move(Text);
  FIndex.reset();
  Target = 0;
  Delta = 0;
  UnitName.clear();
  ProcName.clear();
  ProcAddress = 0;
  LineNumber = 0;
  LineOffset = 0;
}

namespace {

// 1. The base: the offset on the line of the first "GetDeltaGlobalBase".
void IndexBase(std::string_view Text, bool& Has, std::uint64_t& Offset) {
  constexpr std::string_view kBaseName = "GetDeltaGlobalBase";
  const Pos name = Text.find(kBaseName);
  if (name == npos) return;
  const Pos colon = Text.rfind(':', name);
  if (colon == npos || !ReadHex(Trimmed(Text.substr(colon + 1, name - colon - 1)), Offset) || Offset == 0) return;
  Has = true;
}

}  // namespace

bool TExeMap::LoadExeMap(std::uint64_t Address) {
  const std::string_view text = FMapText;
  UnitName.clear();
  ProcName.clear();
  ProcAddress = 0;
  LineNumber = 0;
  LineOffset = 0;
  if (!FIndex) {
    FIndex = std::make_unique<TIndex>();
    IndexBase(text, FIndex->HasBase, FIndex->BaseOffset);
  }
  TIndex& ix = *FIndex;

  // 1. The base.
  if (!ix.HasBase) return false;
  Delta = static_cast<std::int64_t>(GetDeltaGlobalBase() - ix.BaseOffset);
  const std::uint64_t target = Address - static_cast<std::uint64_t>(Delta);
  if (Address < static_cast<std::uint64_t>(Delta) || target > UINT32_MAX) return false;
  Target = static_cast<std::uint32_t>(target);

  // 2. Segments: the last code segment of segment 1 that starts at or below
  // Target names the unit.
  if (ix.SegmentsError == 0 && ix.Segments.empty()) {
    const Pos segHead = text.find("Detailed map of segments");
    const Pos byName = segHead == npos ? npos : text.find("Publics by Name", segHead);
    const std::string_view segments = byName == npos ? std::string_view() : Section(text, segHead, byName);
    ix.SegmentsError = segHead == npos ? 1 : byName == npos ? 2 : segments.empty() ? 3 : 0;
    ForEachLine(segments, [&ix](std::string_view Line) {
      Line = Trimmed(Line);
      if (Line.find("C=CODE") == npos) return true;
      Pos at = 0;
      std::uint32_t start = 0;
      if (!ReadAddress(NextToken(Line, at), start)) return true;
      const Pos m = Line.find("M=");
      const Pos acbp = m == npos ? npos : Line.find("ACBP=", m);
      ix.Segments.push_back(
          {start, m == npos ? std::string() : std::string(Trimmed(Line.substr(m + 2, acbp == npos ? npos : acbp - m - 2)))});
      return true;
    });
    if (ix.SegmentsError == 0 && ix.Segments.empty()) ix.Segments.push_back({UINT32_MAX, {}});  // none: read once
  }
  if (ix.SegmentsError) throw Exception("Bad map " + std::to_string(ix.SegmentsError));
  for (const TIndex::Segment& seg : ix.Segments) {
    if (seg.Start > Target) break;
    UnitName = seg.Unit;
  }

  // 3. Publics: the last one at or below Target.
  if (ix.PublicsError == 0 && ix.Publics.empty()) {
    const Pos byValue = text.find("Publics by Value");
    const Pos linesHead = byValue == npos ? npos : text.find("Line numbers for", byValue);
    const std::string_view publics = linesHead == npos ? std::string_view() : Section(text, byValue, linesHead);
    ix.PublicsError = byValue == npos ? 4 : linesHead == npos ? 5 : publics.empty() ? 6 : 0;
    ForEachLine(publics, [&ix](std::string_view Line) {
      Line = Trimmed(Line);
      Pos at = 0;
      std::uint32_t offset = 0;
      if (!ReadAddress(NextToken(Line, at), offset)) return true;
      ix.Publics.push_back({offset, Trimmed(Line.substr(at))});
      return true;
    });
    if (ix.PublicsError == 0 && ix.Publics.empty()) ix.Publics.push_back({UINT32_MAX, {}});
  }
  if (ix.PublicsError) throw Exception("Bad map " + std::to_string(ix.PublicsError));
  for (const TIndex::Public& pub : ix.Publics) {
    if (pub.Offset > Target) break;
    ProcName = std::string(pub.Name);
    ProcAddress = pub.Offset;
  }

  // An address before the first code segment belongs to no unit.
  if (UnitName.empty()) return false;

  // 4. Lines: the unit's own section, up to the next unit's or the end.
  if (!ix.PlacesRead) {
    ix.PlacesRead = true;
    for (Pos at = text.find("Line numbers for"); at != npos; at = text.find("Line numbers for", at + 1))
      ix.LineHeadings.push_back(at);
    for (Pos at = text.find("Bound resource files"); at != npos; at = text.find("Bound resource files", at + 1))
      ix.Bounds.push_back(at);
  }
  auto unit = ix.Units.find(UnitName);
  if (unit == ix.Units.end()) {
    TIndex::UnitLines u;
    // The first "Line numbers for " + UnitName + "(" is the first of the
    // headings that goes on so.
    const std::string heading = "Line numbers for " + UnitName + "(";
    Pos unitHead = npos;
    std::size_t k = 0;
    for (; k < ix.LineHeadings.size(); ++k)
      if (text.substr(ix.LineHeadings[k], heading.size()) == heading) {
        unitHead = ix.LineHeadings[k];
        break;
      }
    auto firstFrom = [](const std::vector<Pos>& Places, Pos From) {
      auto it = std::lower_bound(Places.begin(), Places.end(), From);
      return it == Places.end() ? npos : *it;
    };
    const Pos bound = unitHead == npos ? npos : firstFrom(ix.Bounds, unitHead);
    u.Error = unitHead == npos ? 5 : bound == npos ? 6 : Section(text, unitHead, bound).empty() ? 7 : 0;
    if (u.Error == 0) {
      Pos unitEnd = firstFrom(ix.LineHeadings, unitHead + heading.size());
      if (unitEnd == npos || unitEnd > bound) unitEnd = bound;
      ForEachLine(Section(text, unitHead, unitEnd), [&u](std::string_view Line) {
        Pos at = 0;
        for (;;) {
          std::int32_t line = 0;
          std::uint32_t offset = 0;
          const std::string_view number = NextToken(Line, at);
          if (number.empty() || !ReadDecimal(number, line) || !ReadAddress(NextToken(Line, at), offset)) return true;
          u.Rows.push_back({offset, line});
        }
      });
    }
    unit = ix.Units.emplace(UnitName, std::move(u)).first;
  }
  if (unit->second.Error) throw Exception("Bad map " + std::to_string(unit->second.Error));
  std::int32_t procLine = 0;
  for (const TIndex::Row& row : unit->second.Rows) {
    if (row.Offset > Target) break;
    if (row.Offset == ProcAddress) procLine = row.Line;
    LineNumber = row.Line;
  }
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
