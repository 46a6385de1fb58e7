/*
 * Implements the common unit's Windows-1250 text routines as free functions over string views.
 * Each call returns a new string or fills a caller's list, and the calls share no state except the
 * constant accent table built at compile time. Trimming goes through one private view helper, and
 * case-insensitive work goes through the code page's case functions. Splitting ";" lists, decoding
 * queries and expanding macros all walk their input with find from a moving start. nySubstitute is
 * nyExpandMacros that drops unknown names, and nyPosToPoint wraps nyPosToRowCol.
 */
#include "common/nyCommonText.h"

#include <array>
#include <iterator>
#include <unordered_map>

#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// The cast makes bytes above 127 count as non-blank, so a Windows-1250 letter or the non-breaking
// space (160) is never trimmed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Every byte starts mapped to itself and only the listed pairs are overwritten, so unlisted bytes
// pass through nyUnCzechChar unchanged.
constexpr std::array<unsigned char, 256> MakeUnCzechTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  constexpr std::pair<int, char> kMap[] = {
      {138, 'S'}, {141, 'T'}, {142, 'Z'}, {154, 's'}, {157, 't'}, {158, 'z'}, {188, 'L'}, {197, 'L'},
      {190, 'l'}, {229, 'l'}, {192, 'R'}, {216, 'R'}, {193, 'A'}, {200, 'C'}, {201, 'E'}, {204, 'E'},
      {205, 'I'}, {207, 'D'}, {210, 'N'}, {211, 'O'}, {217, 'U'}, {218, 'U'}, {221, 'Y'}, {224, 'r'},
      {248, 'r'}, {225, 'a'}, {232, 'c'}, {233, 'e'}, {236, 'e'}, {237, 'i'}, {239, 'd'}, {242, 'n'},
      {243, 'o'}, {249, 'u'}, {250, 'u'}, {253, 'y'}};
  for (auto [from, to] : kMap) t[static_cast<std::size_t>(from)] = static_cast<unsigned char>(to);
  return t;
}
constexpr auto kUnCzech = MakeUnCzechTable();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string nyLowerCase(std::string_view S) { return AnsiLowerCase(S); }
std::string nyUpperCase(std::string_view S) { return AnsiUpperCase(S); }
std::string nyTrim(std::string_view S) { return std::string(TrimView(S)); }
std::string_view nyTrimView(std::string_view S) { return TrimView(S); }
bool nyStartsWith(std::string_view S, std::string_view Mask) {
  // The length test comes first, so substr never asks for more than S has.
  return S.size() >= Mask.size() && AnsiSameText(S.substr(0, Mask.size()), Mask);
}

bool nyEndsWith(std::string_view S, std::string_view Mask) {
  // Without the length test, S.size() - Mask.size() would wrap around as an unsigned value.
  return S.size() >= Mask.size() && AnsiSameText(S.substr(S.size() - Mask.size()), Mask);
}

std::string nyReplaceText(std::string_view S1, std::string_view S2, std::string_view S3) {
  // An empty pattern would match at the same place forever, so the text is returned unchanged.
  if (S2.empty()) return std::string(S1);
  // Matches are found in upper-cased copies, and the code page has one byte per character, so
  // their offsets are offsets into S1: "aXbx" with "x" and "-" gives "a-b-".
  std::string up1 = AnsiUpperCase(S1), up2 = AnsiUpperCase(S2);
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = up1.find(up2, from);
    if (at == std::string::npos) break;
    out.append(S1.substr(from, at - from));
    out.append(S3);
    // The search resumes after the match, so inserted text is never searched again.
    from = at + S2.size();
  }
  out.append(S1.substr(from));
  return out;
}

char nyUnCzechChar(char C) { return static_cast<char>(kUnCzech[static_cast<unsigned char>(C)]); }

std::string nyUnCzech(std::string_view S) {
  std::string out(S);
  for (char& c : out) c = nyUnCzechChar(c);
  return out;
}

std::string nyMakeIdentifier(std::string_view S) {
  std::string out;
  for (char c : S) {
    char p = nyUnCzechChar(c);
    // Letters are tested after nyUnCzechChar, so a Czech letter counts as its plain form, and
    // checking out.back() merges a run of other characters: "Čas 12:00" becomes "Cas_12_00".
    bool ok = (p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z') || (p >= '0' && p <= '9');
    if (ok) out.push_back(p);
    else if (out.empty() || out.back() != '_') out.push_back('_');
  }
  return nyTrim(out);
}

std::string nyUnTag(std::string_view S) {
  std::string out;
  std::size_t i = 0;
  while (i < S.size()) {
    char c = S[i];
    // Example: "a<b>c>d" gives "a cd"; the tag becomes one blank and the stray ">" is dropped.
    if (c == '<') {
      std::size_t close = S.find('>', i + 1);
      // With no ">" after this "<", the rest of the text is copied unchanged and the scan stops.
      if (close == std::string_view::npos) {
        out.append(S.substr(i));
        break;
      }
      out.push_back(' ');
      i = close + 1;
    } else {
      if (c != '>') out.push_back(c);
      ++i;
    }
  }
  return out;
}

// One pass with the output as a stack: each rule deletes one character next
// to another, so a character either joins the output or removes what the
// rules delete before it. The randomised test holds it to the rewriting
// rules applied until nothing changes.
std::string nyNormalizeSpaces(std::string_view S) {
  std::string_view t = TrimView(S);
  std::string out;
  out.reserve(t.size());
  auto top = [&]() { return out.empty() ? '\0' : out.back(); };
  for (char raw : t) {
    auto u = static_cast<unsigned char>(raw);
    // From here on, bytes below 33 and the non-breaking space (160) are all handled as a plain
    // blank.
    char c = (u < 33 || u == 160) ? ' ' : raw;
    switch (c) {
      case ' ':
        // A blank is pushed only after a non-blank that is not an opening bracket, so leading
        // blanks and runs collapse. A blank that turns out to precede ",", a bracket or ";" is
        // popped again by those cases.
        if (!out.empty() && top() != ' ' && top() != '(' && top() != '[') out.push_back(' ');
        break;
      case ',':
        while (top() == ' ') out.pop_back();
        // Popping blanks first lets "a , ,b" become "a,b": the second comma finds the first on top
        // and is not added.
        if (top() != ',') out.push_back(',');
        break;
      case '(':
      case ')':
      case '[':
      case ']':
        while (top() == ' ') out.pop_back();
        out.push_back(c);
        break;
      case ';':
        while (top() == ' ' || top() == '.') out.pop_back();
        out.push_back(';');
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  // Trailing blanks and commas are peeled off in turn until neither is on top, so "a, ," ends as
  // "a".
  for (;;) {
    while (top() == ' ') out.pop_back();
    if (top() != ',') break;
    out.pop_back();
  }
  return out;
}

std::string nyAdjustSpaces(std::string_view S) {
  std::string out(S);
  // prev starts as a non-blank, so a blank at the very start is kept.
  char prev = 'x';
  for (char& c : out) {
    char orig = c;
    // prev takes the original byte, so in "a   b" the second and third blanks both become 160.
    if (c == ' ' && (prev == ' ' || prev == '\n')) c = '\xA0';
    prev = orig;
  }
  return out;
}

std::string nyStringPreview(std::string_view S, int MaxLength) {
  std::string_view t = TrimView(S);
  // The sign of MaxLength picks the line-break mode, and its absolute value is the limit.
  const bool pilcrow = MaxLength > 0;
  const long limit = MaxLength < 0 ? -static_cast<long>(MaxLength) : MaxLength;
  std::string out;
  out.reserve(t.size());
  auto putBlank = [&]() {
    if (out.empty() || out.back() != ' ') out.push_back(' ');
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      // The CR of a CR LF pair was skipped above, so each line break gives one pilcrow.
      if (pilcrow) out.push_back('\xB6');
      else putBlank();  // CR LF as two blanks, merged into one
    } else if (static_cast<unsigned char>(c) < 32 || c == ' ') {
      putBlank();
    } else {
      out.push_back(c);
    }
  }
  // Example: MaxLength 10 on "Hello wonderful world" (21 bytes) keeps 7 bytes and returns "Hello
  // w...". With MaxLength 0, keep is negative, so any non-empty text becomes just "...".
  if (static_cast<long>(out.size()) > limit) {
    std::string_view cut = TrimView(out);
    long keep = limit - 3;
    std::string r(cut.substr(0, keep > 0 ? static_cast<std::size_t>(keep) : 0));
    return r + "...";
  }
  return out;
}

std::string nyStripCR(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (char c : S)
    if (c != '\r') out.push_back(c);
  return out;
}

std::string nyUtf8ToAnsi(std::string_view S) { return Utf8ToCp1250(S); }

std::string nyNextToken(std::string& S, char Separator) {
  // Example: S "a ; b;c" with ';' returns "a" and leaves " b;c" in S; the next call trims its
  // blanks.
  std::size_t at = S.find(Separator);
  std::string token;
  if (at == std::string::npos) {
    token = nyTrim(S);
    S.clear();
  } else {
    token = nyTrim(std::string_view(S).substr(0, at));
    S.erase(0, at + 1);
  }
  return token;
}

std::string nySemicolonValue(std::string_view Name, std::string_view S) {
  std::string prefix = std::string(Name) + "=";
  std::size_t from = 0;
  // The prefix test is case-sensitive: for Name "Port", the text "Host=x; Port=80" gives "80", but
  // "port=80" gives nothing.
  while (from <= S.size()) {
    std::size_t at = S.find(';', from);
    std::string_view part = TrimView(S.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (part.substr(0, prefix.size()) == prefix) return std::string(part.substr(prefix.size()));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return {};
}

void nySplitToStrings(std::string_view Text, std::vector<std::string>& List) {
  List.clear();
  std::size_t from = 0;
  while (from <= Text.size()) {
    std::size_t at = Text.find(';', from);
    std::string_view part = TrimView(Text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    // Empty parts, such as those between ";;" or after a final ";", are skipped.
    if (!part.empty()) List.emplace_back(part);
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
}

// The rest of the text is kept as a stack of pieces rather than one string,
// so that putting a value in front of it costs nothing; each piece carries
// how deep in nested values it lies.
std::string nyExpandMacros(std::string_view S, const std::vector<std::string>& Rules, bool KeepUnknown) {
  std::unordered_map<std::string, std::size_t> index;  // upper-cased name -> first rule
  for (std::size_t i = 0; i < Rules.size(); ++i) {
    std::string_view line = Rules[i];
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace does not overwrite, so the first rule with a name wins over later duplicates; a line
    // without "=" is ignored.
    index.emplace(AnsiUpperCase(line.substr(0, eq)), i);
  }
  struct Piece {
    std::string_view text;
    int depth;
  };
  std::vector<Piece> rest{{S, 0}};
  std::string result;
  int expansions = 0;
  while (!rest.empty()) {
    Piece& p = rest.back();
    std::size_t at = p.text.find("$(");
    if (at == std::string_view::npos) {
      result.append(p.text);
      rest.pop_back();
      continue;
    }
    // Text before "$(" goes straight to the result; the piece's depth is kept for the value that
    // replaces the reference.
    result.append(p.text.substr(0, at));
    int depth = p.depth;
    p.text.remove_prefix(at + 2);
    // The name runs to the next ")", which may lie in a later piece.
    std::string name;
    while (!rest.empty()) {
      Piece& q = rest.back();
      std::size_t close = q.text.find(')');
      if (close == std::string_view::npos) {
        name.append(q.text);
        rest.pop_back();
        continue;
      }
      name.append(q.text.substr(0, close));
      q.text.remove_prefix(close + 1);
      if (q.text.empty()) rest.pop_back();
      break;
    }
    auto found = index.find(AnsiUpperCase(name));
    if (found != index.end()) {
      if (depth < nyMacroDepthLimit && expansions < nyMacroExpansionLimit) {
        ++expansions;
        std::string_view line = Rules[found->second];
        // The value is pushed on top, so its own references are expanded before the text after the
        // reference. With the rule "A=x$(A)", "$(A)" nests to depth 32 and yields 32 "x" followed
        // by a literal "$(A)".
        rest.push_back({line.substr(line.find('=') + 1), depth + 1});
      } else {
        result += "$(" + name + ")";
      }
    } else if (KeepUnknown) {
      result += "$(" + name + ")";
    }
  }
  return result;
}

std::string nySubstitute(std::string_view S, const std::vector<std::string>& Rules) {
  return nyExpandMacros(S, Rules, false);
}

void nyDecodeQuery(std::string_view Query, std::vector<std::string>& List) {
  List.clear();
  // An empty query gives one empty entry rather than none.
  if (Query.empty()) {
    List.emplace_back();
    return;
  }
  std::size_t from = 0;
  for (;;) {
    std::size_t at = Query.find('&', from);
    if (at == std::string_view::npos) {
      // The check on from leaves out the empty part after a final "&", but an empty part before a
      // "&" is still added: "&x" gives "" and "x".
      if (from < Query.size()) List.push_back(nyUrlDecode(Query.substr(from)));
      break;
    }
    List.push_back(nyUrlDecode(Query.substr(from, at - from)));
    from = at + 1;
  }
}

std::string nyUrlDecode(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    char c = S[i];
    // Only a "%" followed by two hexadecimal digits is decoded, so "a%2Bb" gives "a+b"; any other
    // "%" is copied as is.
    if (c == '%' && i + 2 < S.size() && HexValue(S[i + 1]) >= 0 && HexValue(S[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(S[i + 1]) * 16 + HexValue(S[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::int32_t nyHexToInt(std::string_view S) {
  std::uint32_t v = 0;
  for (char c : S) v = v * 16u + static_cast<std::uint32_t>(HexValue(c));  // -1 wraps like the original
  return static_cast<std::int32_t>(v);
}

std::string nyNonEmpty(const std::string& A, const std::string& B) { return A.empty() ? B : A; }

std::string nyStreamToString(std::istream& Stream) {
  return std::string(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

void nyPosToRowCol(std::string_view Text, int Pos, int& Row, int& Col) {
  Row = 1;
  Col = 1;
  // Example: in "ab\ncd", Pos 4 passes a, b, the line feed and c, giving row 2, column 2.
  std::size_t n = Pos < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(Pos), Text.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (Text[i] == '\n') {
      ++Row;
      Col = 1;
    } else {
      ++Col;
    }
  }
}

TTextPoint nyPosToPoint(std::string_view Text, int Pos) {
  TTextPoint p;
  nyPosToRowCol(Text, Pos, p.Y, p.X);
  return p;
}

int nyRowColToPos(std::string_view Text, TTextPoint Point) {
  std::size_t start = 0;
  // Each row before Point.Y skips past one line feed; running out of them means the row lies
  // beyond the text.
  for (int row = 1; row < Point.Y; ++row) {
    std::size_t lf = Text.find('\n', start);
    if (lf == std::string_view::npos) return static_cast<int>(Text.size());
    start = lf + 1;
  }
  std::size_t end = Text.find('\n', start);
  if (end == std::string_view::npos) end = Text.size();
  std::size_t col = Point.X < 1 ? 0 : static_cast<std::size_t>(Point.X) - 1;
  // Example: (X 2, Y 2) in "ab\ncd" starts at 3 and adds 1, giving 4, which reverses the
  // nyPosToRowCol example.
  return static_cast<int>(start + std::min(col, end - start));
}

}  // namespace ny
