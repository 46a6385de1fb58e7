// The regular-expression matcher over PCRE2 (8-bit, no UTF) with
// Windows-1250 character tables.
#include "platform/core/RegexMatcher.h"

// Must come before pcre2.h so the generic names such as pcre2_compile map to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <charconv>

#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// The modifier bits.
constexpr unsigned kModR = 0x1, kModS = 0x2, kModG = 0x4, kModI = 0x8, kModM = 0x10, kModX = 0x20;

// Limits of one search. The match limit counts the matcher's steps from one
// start position, the depth limit its nested backtracking points, the heap
// limit (KiB) the memory those take.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

// Maps a modifier letter to its bit in Modifiers_. Every modifier getter and setter goes through
// here, so an unknown letter throws in each of them.
unsigned BitOf(char Letter) {
  switch (Letter) {
    case 'r': case 'R': return kModR;
    case 's': case 'S': return kModS;
    case 'g': case 'G': return kModG;
    case 'i': case 'I': return kModI;
    case 'm': case 'M': return kModM;
    case 'x': case 'X': return kModX;
  }
  throw ERegExpr(std::string("Unknown regular expression modifier \"") + Letter + "\"");
}

// ---- character tables ------------------------------------------------------
// The layout PCRE2 reads: 256 bytes of lower case, 256 of flipped case, ten
// 32-byte class bitmaps, then 256 bytes of character types.
constexpr std::size_t kLcc = 0, kFcc = 256, kCbits = 512, kCtypes = 832, kTablesLength = 1088;
enum : std::size_t {
  cbitSpace = 0, cbitXdigit = 32, cbitDigit = 64, cbitUpper = 96, cbitLower = 128,
  cbitWord = 160, cbitGraph = 192, cbitPrint = 224, cbitPunct = 256, cbitCntrl = 288,
};
enum : unsigned char { ctypeSpace = 0x01, ctypeLetter = 0x02, ctypeLcLetter = 0x04, ctypeDigit = 0x08, ctypeWord = 0x10 };

// Built once per process, through RegExprCp1250Tables.
std::array<unsigned char, kTablesLength> BuildTables() {
  std::array<unsigned char, kTablesLength> t{};
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const unsigned char lo = cp1250::lower(c), up = cp1250::upper(c);
    t[kLcc + b] = lo;
    // The flipped case is the upper form when there is one, else the lower form. A byte with no
    // case maps to itself.
    t[kFcc + b] = up != c ? up : lo;
    // The classes are ASCII: what is a letter, digit or blank beyond it is
    // left to the case tables (caseless matching), never to a locale.
    const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    const bool digit = b >= '0' && b <= '9', alpha = upper || lower;
    const bool space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    const bool xdigit = digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    const bool graph = b > 0x20 && b < 0x7F, print = b >= 0x20 && b < 0x7F;
    const bool punct = graph && !alpha && !digit, cntrl = b < 0x20 || b == 0x7F;
    // Sets bit b mod 8 of byte b / 8 in the given 32-byte bitmap, e.g. '0' (48) sets bit 0 of byte
    // 6.
    auto set = [&](std::size_t Map, bool On) {
      if (On) t[kCbits + Map + b / 8] |= static_cast<unsigned char>(1u << (b & 7));
    };
    set(cbitSpace, space);
    set(cbitXdigit, xdigit);
    set(cbitDigit, digit);
    set(cbitUpper, upper);
    set(cbitLower, lower);
    set(cbitWord, alpha || digit || b == '_');
    set(cbitGraph, graph);
    set(cbitPrint, print);
    set(cbitPunct, punct);
    set(cbitCntrl, cntrl);
    // The per-character flags PCRE2 checks for blanks, letters, digits and word characters.
    // Letters here are ASCII only too.
    unsigned char ct = 0;
    if (space) ct |= ctypeSpace;
    if (alpha) ct |= ctypeLetter;
    if (lower) ct |= ctypeLcLetter;
    if (digit) ct |= ctypeDigit;
    if (alpha || digit || b == '_') ct |= ctypeWord;
    t[kCtypes + b] = ct;
  }
  return t;
}

// ---- inline g and r --------------------------------------------------------
// PCRE2 knows neither (?g) nor (?r): g becomes its ungreedy option the other
// way round ((?g) is (?-U), (?-g) is (?U)), r goes. A group that is left
// with no letter goes too ("(?:" stays for the group form).
std::string RewriteInlineModifiers(std::string_view E) {
  // Walks the pattern once and tracks escapes and character classes, so a "(?" inside them is
  // copied unchanged.
  std::string out;
  out.reserve(E.size());
  std::size_t i = 0;
  bool inClass = false;
  while (i < E.size()) {
    const char c = E[i];
    if (c == '\\') {
      if (i + 1 < E.size() && E[i + 1] == 'Q') {
        // \Q...\E quotes text literally. It is copied as one piece up to and including \E, or to
        // the end when \E is missing.
        const std::size_t end = E.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? E.size() : end + 2;
        out.append(E.substr(i, stop - i));
        i = stop;
        continue;
      }
      // An escape and the character after it are copied together, so an escaped '(' or '[' starts
      // nothing. A trailing backslash is copied alone.
      out.append(E.substr(i, std::min<std::size_t>(2, E.size() - i)));
      i += 2;
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      inClass = true;
      out += c;
      ++i;
      // A "]" right after "[" or "[^" is a member.
      if (i < E.size() && E[i] == '^') out += E[i++];
      if (i < E.size() && E[i] == ']') out += E[i++];
      continue;
    }
    // Only an option group whose letters include g or r is rewritten: (?i-gs) becomes (?iU-s),
    // (?-g) becomes (?U), (?r) disappears and (?r:x) becomes (?:x. Groups such as (?i) or (?<n>
    // are copied as they are.
    if (c == '(' && i + 1 < E.size() && E[i + 1] == '?') {
      std::size_t j = i + 2;
      while (j < E.size() && ((E[j] >= 'a' && E[j] <= 'z') || (E[j] >= 'A' && E[j] <= 'Z') || E[j] == '-')) ++j;
      const std::string_view letters = E.substr(i + 2, j - i - 2);
      if (j < E.size() && (E[j] == ')' || E[j] == ':') && !letters.empty() &&
          letters.find_first_of("gGrR") != std::string_view::npos) {
        std::string on, off;
        bool negative = false;
        for (char l : letters) {
          if (l == '-') negative = true;
          else if (l == 'g' || l == 'G') (negative ? on : off) += 'U';
          else if (l == 'r' || l == 'R') continue;
          else (negative ? off : on) += l;
        }
        // off gets its leading "-" only when it is not empty, so (?ig) yields (?i-U).
        std::string group = on + (off.empty() ? std::string() : "-" + off);
        if (!group.empty()) out += "(?" + group + E[j];
        else if (E[j] == ':') out += "(?:";
        i = j + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string Pcre2Message(int Code) {
  PCRE2_UCHAR buf[256];
  // The call returns the message length or a negative code. On failure a generic word is used
  // instead.
  const int n = pcre2_get_error_message(Code, buf, sizeof buf);
  return n > 0 ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)) : std::string("error");
}

}  // namespace

const unsigned char* RegExprCp1250Tables() {
  // A function-local static is initialized once even with concurrent callers. Compiled patterns
  // refer to these tables, so they live as long as the process.
  static const std::array<unsigned char, kTablesLength> tables = BuildTables();
  return tables.data();
}

// ---- compiled expression ----------------------------------------------------

struct TRegExpr::Compiled {
  pcre2_code* Code = nullptr;
  pcre2_match_data* Data = nullptr;
  pcre2_match_context* Context = nullptr;
  // PCRE2's free functions ignore a null argument, so a Compiled left half-built by Compile can
  // still be destroyed.
  ~Compiled() {
    pcre2_match_context_free(Context);
    pcre2_match_data_free(Data);
    pcre2_code_free(Code);
  }
};

TRegExpr::TRegExpr() = default;
TRegExpr::~TRegExpr() = default;

void TRegExpr::SetExpression(std::string_view E) {
  Expression_.assign(E);
  // Clearing Pairs_ together with Code_ matters: Ov_ points into the match data being freed, and
  // Group reads Ov_ only while Pairs_ is above zero.
  Pairs_ = 0;
  Code_.reset();
}

const std::string& TRegExpr::InputString() const {
  if (!HasInput_) throw ERegExpr("Regular expression has no input text");
  return Input_;
}

void TRegExpr::SetInputString(std::string_view S) {
  Input_.assign(S);
  HasInput_ = true;
  // Offsets of the previous match refer to the old text, so the match is dropped. The compiled
  // code is kept.
  Pairs_ = 0;
}

bool TRegExpr::Modifier(char Letter) const { return (Modifiers_ & BitOf(Letter)) != 0; }

void TRegExpr::SetModifier(char Letter, bool On) {
  const unsigned bit = BitOf(Letter);
  const unsigned now = On ? (Modifiers_ | bit) : (Modifiers_ & ~bit);
  // Setting a modifier to the value it already has keeps both the compiled code and the current
  // match.
  if (now == Modifiers_) return;
  Modifiers_ = now;
  // r changes nothing in the compiled form.
  if (bit != kModR) {
    Pairs_ = 0;
    Code_.reset();
  }
}

void TRegExpr::Compile() {
  // Compiles lazily, once per expression and modifier set. Code_ is set only after every step
  // succeeds, so a failure leaves the matcher uncompiled and the next search tries again.
  if (Code_) return;
  if (Expression_.empty()) throw ERegExpr("No regular expression given");
  const std::string pattern = RewriteInlineModifiers(Expression_);
  std::uint32_t options = 0;
  if (Modifiers_ & kModI) options |= PCRE2_CASELESS;
  if (Modifiers_ & kModM) options |= PCRE2_MULTILINE;
  if (Modifiers_ & kModS) options |= PCRE2_DOTALL;
  if (Modifiers_ & kModX) options |= PCRE2_EXTENDED;
  // g on is PCRE2's default greediness. g off asks for ungreedy quantifiers.
  if (!(Modifiers_ & kModG)) options |= PCRE2_UNGREEDY;
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) throw ERegExpr("Out of memory compiling a regular expression");
  pcre2_set_character_tables(cc, RegExprCp1250Tables());
  // CR, LF and CR LF all end a line for ^, $ and dot, and \R matches the same three.
  pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_bsr(cc, PCRE2_BSR_ANYCRLF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, cc);
  pcre2_compile_context_free(cc);
  if (!code)
    throw ERegExpr("Invalid regular expression \"" + Expression_ + "\": " + Pcre2Message(error) + " at " +
                   std::to_string(offset + 1));
  auto c = std::make_unique<Compiled>();
  c->Code = code;
  // The match data is sized from the pattern, so its vector fits every group.
  c->Data = pcre2_match_data_create_from_pattern(code, nullptr);
  c->Context = pcre2_match_context_create(nullptr);
  if (!c->Data || !c->Context) throw ERegExpr("Out of memory compiling a regular expression");
  pcre2_set_match_limit(c->Context, kMatchLimit);
  pcre2_set_depth_limit(c->Context, kDepthLimit);
  pcre2_set_heap_limit(c->Context, kHeapLimitKiB);
  Code_ = std::move(c);
}

bool TRegExpr::Search(std::size_t Offset) {
  // The match is dropped first, so a failed or throwing search leaves no current match.
  Pairs_ = 0;
  if (!HasInput_) throw ERegExpr("Regular expression has no input text");
  Compile();
  // An offset equal to the length is allowed, so an empty match at the end of the text can be
  // found. Anything past it is no match.
  if (Offset > Input_.size()) return false;
  const int rc = pcre2_match(Code_->Code, reinterpret_cast<PCRE2_SPTR>(Input_.data()), Input_.size(), Offset, 0,
                             Code_->Data, Code_->Context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    throw ERegExpr("Regular expression \"" + Expression_ + "\" gave up: " + Pcre2Message(rc));
  if (rc < 0) throw ERegExpr("Regular expression \"" + Expression_ + "\" failed: " + Pcre2Message(rc));
  // rc is the highest group that took part + 1 (0 only when the vector is
  // too small, which cannot happen with a vector made for the pattern).
  Ov_ = pcre2_get_ovector_pointer(Code_->Data);
  // For (a)|(b) matching "b", rc is 3, so Pairs_ is 3, and group 1 reads PCRE2_UNSET.
  Pairs_ = rc == 0 ? static_cast<int>(pcre2_get_ovector_count(Code_->Data)) : rc;
  return true;
}

bool TRegExpr::Group(int I, std::size_t& Start, std::size_t& End) const {
  // PCRE2_UNSET marks a group that took no part in the match.
  if (I < 0 || I >= Pairs_ || Ov_[2 * I] == PCRE2_UNSET) return false;
  Start = Ov_[2 * I];
  End = Ov_[2 * I + 1];
  return true;
}

bool TRegExpr::Exec() { return Search(0); }

bool TRegExpr::Exec(std::string_view Input) {
  SetInputString(Input);
  return Search(0);
}

bool TRegExpr::ExecNext() {
  std::size_t start = 0, end = 0;
  if (!Group(0, start, end)) return false;
  // After an empty match at 0-based 3 the next search starts at 4, so a loop over ExecNext moves
  // on. An empty match at the very end gives an offset past the text, which Search answers with
  // False.
  return Search(end == start ? end + 1 : end);
}

bool TRegExpr::ExecPos(int Pos) {
  // Pos 1 is offset 0, and length + 1 is the end of the text. A larger Pos is refused by Search.
  if (Pos < 1) {
    Pairs_ = 0;
    return false;
  }
  return Search(static_cast<std::size_t>(Pos - 1));
}

// With no match Pairs_ is 0, which gives -1.
int TRegExpr::SubExprMatchCount() const { return Pairs_ - 1; }

int TRegExpr::MatchPos(int I) const {
  std::size_t start = 0, end = 0;
  // The + 1 turns PCRE2's 0-based offset into the 1-based position.
  return Group(I, start, end) ? static_cast<int>(start) + 1 : -1;
}

int TRegExpr::MatchLen(int I) const {
  std::size_t start = 0, end = 0;
  return Group(I, start, end) ? static_cast<int>(end - start) : -1;
}

std::string TRegExpr::Match(int I) const {
  std::size_t start = 0, end = 0;
  return Group(I, start, end) ? Input_.substr(start, end - start) : std::string();
}

std::string TRegExpr::Substitute(std::string_view T) const {
  std::string out;
  out.reserve(T.size());
  for (std::size_t i = 0; i < T.size(); ++i) {
    const char c = T[i];
    // The template is scanned left to right: "$10" is group 1 followed by "0", while "${10}" is
    // group 10.
    if (c == '\\' && i + 1 < T.size() && T[i + 1] == '$') {
      out += '$';
      ++i;
    } else if (c == '$' && i + 1 < T.size() && T[i + 1] >= '0' && T[i + 1] <= '9') {
      out += Match(T[i + 1] - '0');
      ++i;
    } else if (c == '$' && i + 2 < T.size() && T[i + 1] == '{') {
      const std::size_t close = T.find('}', i + 2);
      int g = -1;
      const char* first = T.data() + i + 2;
      const char* last = close == std::string_view::npos ? first : T.data() + close;
      auto [p, ec] = std::from_chars(first, last, g);
      // An unclosed brace, a non-number or an empty "${}" leaves the '$' as plain text, and
      // scanning resumes at '{'.
      if (close == std::string_view::npos || ec != std::errc() || p != last || first == last) {
        out += c;
        continue;
      }
      out += Match(g);
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- functions of the unit --------------------------------------------------

bool ExecRegExpr(std::string_view Expression, std::string_view S) {
  TRegExpr r;
  r.SetExpression(Expression);
  return r.Exec(S);
}

std::vector<std::string> RegExprSubExpressions(std::string_view E, bool Extended) {
  // Uses the same escape and class tracking as RewriteInlineModifiers. A stack of open parentheses
  // pairs each ')' with its '(', and each capturing slot is made at its '(', so items follow
  // opening order. "(a(?:b)(c))" gives "a(?:b)(c)" and "c".
  std::vector<std::string> items;
  struct Open {
    int Item;           // index in items, -1 for a group that does not capture
    std::size_t Start;  // first character inside the parentheses
  };
  std::vector<Open> open;
  bool inClass = false;
  std::size_t i = 0;
  while (i < E.size()) {
    const char c = E[i];
    if (c == '\\') {
      if (i + 1 < E.size() && E[i + 1] == 'Q') {
        const std::size_t end = E.find("\\E", i + 2);
        i = end == std::string_view::npos ? E.size() : end + 2;
      } else {
        i += 2;
      }
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      ++i;
      continue;
    }
    if (c == '[') {
      inClass = true;
      ++i;
      if (i < E.size() && E[i] == '^') ++i;
      if (i < E.size() && E[i] == ']') ++i;
      continue;
    }
    if (Extended && c == '#') {
      while (i < E.size() && E[i] != '\n' && E[i] != '\r') ++i;
      continue;
    }
    if (c == '(') {
      const std::string_view rest = E.substr(i + 1);
      if (rest.starts_with("?#")) {  // a comment: up to its first ")"
        const std::size_t close = E.find(')', i);
        i = close == std::string_view::npos ? E.size() : close + 1;
        continue;
      }
      const bool named = (rest.starts_with("?<") && !rest.starts_with("?<=") && !rest.starts_with("?<!")) ||
                         rest.starts_with("?'") || rest.starts_with("?P<");
      // Every other "(?" or "(*" form, such as a look-around or a (*VERB) item, does not capture.
      // It is still pushed, so its ')' pops the right entry.
      const bool capturing = named || !(rest.starts_with("?") || rest.starts_with("*"));
      if (capturing) items.emplace_back();
      open.push_back({capturing ? static_cast<int>(items.size()) - 1 : -1, i + 1});
      ++i;
      continue;
    }
    // A ')' with nothing open is skipped.
    if (c == ')' && !open.empty()) {
      const Open o = open.back();
      open.pop_back();
      if (o.Item >= 0) items[static_cast<std::size_t>(o.Item)] = std::string(E.substr(o.Start, i - o.Start));
    }
    ++i;
  }
  // Groups left open run to the end.
  for (const Open& o : open)
    if (o.Item >= 0) items[static_cast<std::size_t>(o.Item)] = std::string(E.substr(o.Start));
  return items;
}

}  // namespace ny
