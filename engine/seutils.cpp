#include "engine/seutils.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ny {

// ---------------------------------------------------------------------------
// Text helpers

std::string SeIntToText(std::int32_t Value) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

std::int32_t SeTextToIntDef(std::string_view Text, std::int32_t Default) {
  if (Text.empty()) return Default;
  bool neg = false;
  std::size_t i = 0;
  if (Text[0] == '+' || Text[0] == '-') {
    neg = Text[0] == '-';
    i = 1;
  }
  if (i >= Text.size()) return Default;
  std::int64_t v = 0;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    if (c < '0' || c > '9') return Default;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return Default;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return Default;
  return static_cast<std::int32_t>(v);
}

std::int32_t SeTextToInt(std::string_view Text) { return SeTextToIntDef(Text, -1); }

std::string SeFirstWord(std::string_view Text) {
  auto p = Text.find(' ');
  return std::string(p == std::string_view::npos ? Text : Text.substr(0, p));
}

std::string SeTakeFirstWord(std::string& Text) {
  auto p = Text.find(' ');
  std::string word;
  if (p == std::string::npos) {
    word.swap(Text);
  } else {
    word = Text.substr(0, p);
    Text.erase(0, p + 1);
  }
  return word;
}

std::string SeUpperCase(std::string_view Text) {
  std::string r(Text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string SeLowerCase(std::string_view Text) {
  std::string r(Text);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// ---------------------------------------------------------------------------
// TSeList

namespace {
constexpr std::uint32_t kListGrowth = 32;
constexpr std::uint32_t kListLongAt = 4096;
constexpr std::uint32_t kListCompactAfter = TSeList::kCompactAfter;

void** AllocItems(std::uint32_t n) {
  auto* p = static_cast<void**>(std::malloc(sizeof(void*) * n));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

TSeList::TSeList() : FItems(AllocItems(16)), FCapacity(16), FCount(0), FChanges(0) {}

TSeList::~TSeList() { std::free(FItems); }

int TSeList::AddSlow(void* Item) {
  if (FCount == FCapacity) {
    // Steps of 32 slots; a long list (the value stack of a deep recursion)
    // grows by half its size, so that filling it costs linear time.
    const std::size_t growth =
        FCapacity < kListLongAt ? kListGrowth : (FCapacity / 2) & ~static_cast<std::size_t>(kListGrowth - 1);
    auto* p = static_cast<void**>(std::realloc(FItems, sizeof(void*) * (FCapacity + growth)));
    if (!p) throw std::bad_alloc();
    FItems = p;
    FCapacity += growth;
  }
  FItems[FCount] = Item;
  int index = static_cast<int>(FCount++);
  if (++FChanges > kListCompactAfter) Compact();
  return index;
}

void TSeList::Delete(int Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FCount) return;
  std::memmove(FItems + Index, FItems + Index + 1, sizeof(void*) * (FCount - Index - 1));
  --FCount;
  if (++FChanges > kListCompactAfter) Compact();
}

void TSeList::Clear() {
  FCount = 0;
  Compact();
}

void TSeList::Compact() {
  std::size_t size = std::max<std::size_t>((FCount + kListGrowth - 1) / kListGrowth * kListGrowth, 64u);
  FChanges = 0;
  // A list used as a stack stays at its size: no new block for nothing.
  if (size == FCapacity) return;
  void** p = AllocItems(size);
  if (FCount) std::memcpy(p, FItems, sizeof(void*) * FCount);
  std::free(FItems);
  FItems = p;
  FCapacity = size;
  FChanges = 0;
}

// ---------------------------------------------------------------------------
// TSeStringList

int TSeStringList::Add(std::string Text) {
  FItems.push_back(std::move(Text));
  return static_cast<int>(FItems.size()) - 1;
}

const std::string& TSeStringList::GetItem(int Index) const noexcept {
  static const std::string empty;
  return (Index >= 0 && static_cast<std::size_t>(Index) < FItems.size()) ? FItems[Index] : empty;
}

void TSeStringList::SetItem(int Index, std::string Text) {
  if (Index >= 0 && static_cast<std::size_t>(Index) < FItems.size()) FItems[Index] = std::move(Text);
}

void TSeStringList::Delete(int Index) {
  if (Index >= 0 && static_cast<std::size_t>(Index) < FItems.size()) FItems.erase(FItems.begin() + Index);
}

// ---------------------------------------------------------------------------
// Reserved words, sorted by byte order for the binary search.

namespace {
struct TRTab {
  std::string_view Word;
  TSePasToken Kind;
};

constexpr TRTab kReserved[] = {
    {"AND", tkAnd},
    {"ARRAY", tkArray},
    {"AS", tkAs},
    {"BEGIN", tkBegin},
    {"BREAK", tkBreak},
    {"CASE", tkCase},
    {"CHR", tkChr},
    {"CLASS", tkClass},
    {"CONST", tkConst},
    {"CONSTRUCTOR", tkConstructor},
    {"CONTINUE", tkContinue},
    {"DESTRUCTOR", tkDestructor},
    {"DIV", tkDiv},
    {"DO", tkDo},
    {"DOWNTO", tkDownto},
    {"ELSE", tkElse},
    {"END", tkEnd},
    {"EXCEPT", tkExcept},
    {"EXIT", tkExit},
    {"EXPORT", tkExport},
    {"EXTERNAL", tkExternal},
    {"FINALLY", tkFinally},
    {"FOR", tkFor},
    {"FORWARD", tkForward},
    {"FUNCTION", tkFunction},
    {"GOTO", tkGoto},
    {"IF", tkIf},
    {"IMPLEMENTATION", tkImplementation},
    {"IN", tkIn},
    {"INHERITED", tkInherited},
    {"INTERFACE", tkInterface},
    {"IS", tkIs},
    {"LABEL", tkLabel},
    {"MOD", tkMod},
    {"NIL", tkNil},
    {"NOT", tkNot},
    {"OF", tkOf},
    {"OR", tkOr},
    {"ORD", tkOrd},
    {"OUT", tkOut},
    {"OVERRIDE", tkOverride},
    {"PRIVATE", tkPrivate},
    {"PROCEDURE", tkProcedure},
    {"PROGRAM", tkProgram},
    {"PROPERTY", tkProperty},
    {"PROTECTED", tkProtected},
    {"PUBLIC", tkPublic},
    {"PUBLISHED", tkPublished},
    {"RECORD", tkRecord},
    {"REPEAT", tkRepeat},
    {"SET", tkSet},
    {"SHL", tkShl},
    {"SHR", tkShr},
    {"THEN", tkThen},
    {"TO", tkTo},
    {"TRY", tkTry},
    {"TYPE", tkType},
    {"UNIT", tkUnit},
    {"UNTIL", tkUntil},
    {"USES", tkUses},
    {"VAR", tkVar},
    {"VIRTUAL", tkVirtual},
    {"WHILE", tkWhile},
    {"WITH", tkWith},
    {"XOR", tkXor},
};
static_assert(std::size(kReserved) == 65);

constexpr bool ReservedSorted() {
  for (std::size_t i = 1; i < std::size(kReserved); ++i)
    if (!(kReserved[i - 1].Word < kReserved[i].Word)) return false;
  return true;
}
static_assert(ReservedSorted());

constexpr bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }
constexpr bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
struct TCharTable {
  bool Is[256];
  constexpr bool operator[](unsigned char c) const { return Is[c]; }
};
constexpr TCharTable MakeIdentCharTable() {
  TCharTable t{};
  for (int c = 0; c < 256; ++c) t.Is[c] = IsIdentChar(static_cast<unsigned char>(c));
  return t;
}
constexpr TCharTable kIdentChar = MakeIdentCharTable();
constexpr TCharTable MakeIdentStartTable() {
  TCharTable t{};
  for (int c = 0; c < 256; ++c) t.Is[c] = IsIdentStart(static_cast<unsigned char>(c));
  return t;
}
constexpr TCharTable kIdentStart = MakeIdentStartTable();

struct TSingleCharTokens {
  TSePasToken Kind[256];
};
constexpr TSingleCharTokens MakeSingleCharTokens() {
  TSingleCharTokens t{};
  for (auto& k : t.Kind) k = tkEof;
  t.Kind[static_cast<unsigned char>(')')] = tkCloseRound;
  t.Kind[static_cast<unsigned char>('[')] = tkOpenBlock;
  t.Kind[static_cast<unsigned char>(']')] = tkCloseBlock;
  t.Kind[static_cast<unsigned char>('=')] = tkEqual;
  t.Kind[static_cast<unsigned char>('+')] = tkPlus;
  t.Kind[static_cast<unsigned char>('-')] = tkMinus;
  t.Kind[static_cast<unsigned char>('*')] = tkMultiply;
  t.Kind[static_cast<unsigned char>(',')] = tkComma;
  t.Kind[static_cast<unsigned char>(';')] = tkSemicolon;
  t.Kind[static_cast<unsigned char>('@')] = tkAddressOf;
  t.Kind[static_cast<unsigned char>('^')] = tkDereference;
  return t;
}
constexpr TSingleCharTokens kSingleCharToken = MakeSingleCharTokens();

// ASCII letters upper-cased, every other byte as it is.
struct TUpperChars {
  char To[256];
};
constexpr TUpperChars MakeUpperChars() {
  TUpperChars t{};
  for (int c = 0; c < 256; ++c)
    t.To[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}
constexpr TUpperChars kUpperChar = MakeUpperChars();

// Blanks: 1 for a space or tab, 2 for a line break character, 0 otherwise.
struct TBlankChars {
  std::uint8_t Kind[256];
};
constexpr TBlankChars MakeBlankChars() {
  TBlankChars t{};
  t.Kind[static_cast<unsigned char>(' ')] = 1;
  t.Kind[static_cast<unsigned char>('\t')] = 1;
  t.Kind[static_cast<unsigned char>('\n')] = 2;
  t.Kind[static_cast<unsigned char>('\r')] = 2;
  return t;
}
constexpr TBlankChars kBlankChar = MakeBlankChars();

// Where each first letter's words start in kReserved (sorted, so the words
// of one letter are together); entry 26 is the end.
struct TLetterStarts {
  std::uint8_t At[27];
  std::uint16_t Lengths[26];  // bit n: a word of n characters starts with the letter
};

constexpr TLetterStarts MakeLetterStarts() {
  TLetterStarts r{};
  std::size_t k = 0;
  for (int letter = 0; letter < 26; ++letter) {
    while (k < std::size(kReserved) && kReserved[k].Word[0] < 'A' + letter) ++k;
    r.At[letter] = static_cast<std::uint8_t>(k);
  }
  r.At[26] = static_cast<std::uint8_t>(std::size(kReserved));
  for (const auto& w : kReserved)
    r.Lengths[w.Word[0] - 'A'] = static_cast<std::uint16_t>(r.Lengths[w.Word[0] - 'A'] | (1u << w.Word.size()));
  return r;
}
constexpr TLetterStarts kLetterStarts = MakeLetterStarts();

// The reserved word of Length upper-case bytes at Word, or tkIdentifier: only
// the few words of the same first letter are compared.
[[gnu::always_inline]] inline TSePasToken LookupReserved(const char* Word, std::size_t Length) noexcept {
  if (Length < 2 || Length > 14) return tkIdentifier;
  const unsigned letter = static_cast<unsigned char>(Word[0]) - 'A';
  if (letter >= 26 || !(kLetterStarts.Lengths[letter] >> Length & 1u)) return tkIdentifier;
  for (std::size_t k = kLetterStarts.At[letter], end = kLetterStarts.At[letter + 1]; k < end; ++k) {
    const std::string_view w = kReserved[k].Word;
    if (w.size() != Length) continue;
    std::size_t i = 1;
    while (i < Length && w[i] == Word[i]) ++i;
    if (i == Length) return kReserved[k].Kind;
  }
  return tkIdentifier;
}

}  // namespace

TSePasToken SeReservedWord(std::string_view UpperWord) noexcept {
  return LookupReserved(UpperWord.data(), UpperWord.size());
}

// ---------------------------------------------------------------------------
// TSePascalParser

void TSePascalParser::SetText(std::string_view Source) {
  auto nul = Source.find('\0');
  Text.assign(nul == std::string_view::npos ? Source : Source.substr(0, nul));
  Position = 0;
  TokenLength = 0;
  TokenKind = tkEof;
  LineStart = 0;
  Row = 1;
  Next();
}

std::uint32_t TSePascalParser::TakeLineBreak(std::uint32_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(Text.c_str());
  unsigned char c = s[i];
  std::uint32_t n = 0;
  if (c == '\r') n = s[i + 1] == '\n' ? 2 : 1;
  else if (c == '\n') n = 1;
  if (n) {
    ++Row;
    LineStart = i + n;
  }
  return n;
}

TSeParserErrorKind TSePascalParser::ScanToken(TSePasToken& Kind, std::uint32_t& Length) {
  // The text ends in a NUL byte (std::string keeps one after its bytes), and
  // no scan reads more than one byte past a byte it has seen that is not NUL.
  const auto* s = reinterpret_cast<const unsigned char*>(Text.c_str());
  const std::uint32_t start = Position;
  std::uint32_t i = start;
  unsigned char c = start < Text.size() ? s[i] : 0;
  auto single = [&](TSePasToken k, std::uint32_t len) {
    Kind = k;
    Length = len;
    return iNoError;
  };
  switch (c) {
    case 0:
      return single(tkEof, 0);
    case '\t': case '\n': case '\r': case ' ': {
      while (true) {
        unsigned char d = s[i];
        if (d == '\r' || d == '\n') i += TakeLineBreak(i);
        else if (d == '\t' || d == ' ') ++i;
        else break;
      }
      return single(tkWhitespace, i - start);
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      bool point = false;
      Kind = tkInteger;
      while (true) {
        unsigned char d = s[i];
        if (IsDigit(d)) {
          ++i;
        } else if (d == '.' && !point) {
          if (s[i + 1] == '.') break;
          point = true;
          Kind = tkReal;
          ++i;
        } else {
          break;
        }
      }
      Length = i - start;
      return iNoError;
    }
    case '$':
      ++i;
      while (IsHexDigit(s[i])) ++i;
      return single(tkHexInteger, i - start);
    case '#':
      ++i;
      if (s[i] == '$') {
        ++i;
        while (IsHexDigit(s[i])) ++i;
      } else {
        while (IsDigit(s[i])) ++i;
        if (IsIdentStart(s[i])) return iCharError;
      }
      return single(tkChar, i - start);
    case '\'':
      ++i;
      while (true) {
        unsigned char d = s[i];
        if (d == 0 || d == '\r' || d == '\n') return iStringError;
        ++i;
        if (d == '\'') break;
      }
      return single(tkString, i - start);
    case '{':
      ++i;
      while (true) {
        unsigned char d = s[i];
        if (d == 0) return iCommentError;
        if (d == '}') { ++i; break; }
        if (d == '\r' || d == '\n') i += TakeLineBreak(i);
        else ++i;
      }
      return single(tkComment, i - start);
    case '(':
      if (s[i + 1] != '*') return single(tkOpenRound, 1);
      i += 2;
      while (true) {
        unsigned char d = s[i];
        if (d == 0) return iCommentError;
        if (d == '*' && s[i + 1] == ')') { i += 2; break; }
        if (d == '\r' || d == '\n') i += TakeLineBreak(i);
        else ++i;
      }
      return single(tkComment, i - start);
    case '/':
      if (s[i + 1] != '/') return single(tkDivide, 1);
      i += 2;
      while (true) {
        unsigned char d = s[i];
        if (d == 0) return iCommentError;
        if (d == '\r' || d == '\n') break;
        ++i;
      }
      return single(tkComment, i - start);
    case ':':
      return s[i + 1] == '=' ? single(tkAssignment, 2) : single(tkColon, 1);
    case '<':
      if (s[i + 1] == '=') return single(tkLessEqual, 2);
      if (s[i + 1] == '>') return single(tkNotEqual, 2);
      return single(tkLess, 1);
    case '>':
      return s[i + 1] == '=' ? single(tkGreaterEqual, 2) : single(tkGreater, 1);
    case '.':
      return s[i + 1] == '.' ? single(tkTwoDots, 2) : single(tkPeriod, 1);
    case ')': return single(tkCloseRound, 1);
    case '[': return single(tkOpenBlock, 1);
    case ']': return single(tkCloseBlock, 1);
    case '=': return single(tkEqual, 1);
    case '+': return single(tkPlus, 1);
    case '-': return single(tkMinus, 1);
    case '*': return single(tkMultiply, 1);
    case ',': return single(tkComma, 1);
    case ';': return single(tkSemicolon, 1);
    case '@': return single(tkAddressOf, 1);
    case '^': return single(tkDereference, 1);
    default:
      break;
  }
  if (IsIdentStart(c)) {
    while (kIdentChar[s[i]]) ++i;
    Length = i - start;
    Kind = tkIdentifier;
    // Reserved words have 2 to 14 characters.
    if (Length >= 2 && Length <= 14) {
      char upper[14];
      for (std::uint32_t k = 0; k < Length; ++k) {
        char ch = Text[start + k];
        upper[k] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
      }
      Kind = LookupReserved(upper, Length);
    }
    return iNoError;
  }
  return iSyntaxError;
}

// Takes the token at Position when it is one of the frequent ones (words,
// one-character tokens, short operators, decimal integers) exactly as
// ScanToken and the reporting below would take it; false leaves everything
// unchanged for them.
[[gnu::always_inline]] inline bool TSePascalParser::TakeFrequent(const unsigned char* s, unsigned char first) {
  // Tokens of one character that never start a longer one.
  if (const TSePasToken single = kSingleCharToken.Kind[first]; single != tkEof) {
    TokenLength = 1;
    TokenKind = single;
    Token.clear();
    return true;
  }
  // Identifiers and reserved words, the most frequent tokens, are taken
  // here as ScanToken would take them.
  if (kIdentStart[first]) {
    // One pass finds the word's end and upper-cases its first bytes (the
    // rest of a long word wraps around in the buffer and is not used).
    char upper[16];
    std::uint32_t i = Position;
    std::uint32_t length = 0;
    unsigned char c = first;
    do {
      upper[length & 15] = kUpperChar.To[c];
      ++length;
      c = s[++i];
    } while (kIdentChar[c]);
    TokenLength = length;
    if (length <= 14) {
      // Reserved words need no copy, the others one.
      TokenKind = LookupReserved(upper, length);
      if (TokenKind != tkIdentifier) Token.clear();
      else Token.assign(upper, length);
      return true;
    }
    Token.assign(reinterpret_cast<const char*>(s) + Position, length);
    for (char& ch : Token)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    TokenKind = tkIdentifier;
    return true;
  }
  // Frequent tokens of up to two characters and decimal integers, taken as
  // ScanToken would take them; anything longer or rarer goes there.
  switch (first) {
    case ':': case '<': case '>': case '(': case '/': {
      const unsigned char second = s[Position + 1];
      TSePasToken kind;
      std::uint32_t length = 2;
      if (first == ':') {
        kind = second == '=' ? tkAssignment : tkColon;
        if (second != '=') length = 1;
      } else if (first == '<') {
        kind = second == '=' ? tkLessEqual : second == '>' ? tkNotEqual : tkLess;
        if (second != '=' && second != '>') length = 1;
      } else if (first == '>') {
        kind = second == '=' ? tkGreaterEqual : tkGreater;
        if (second != '=') length = 1;
      } else if (first == '(') {
        if (second == '*') return false;  // a comment
        kind = tkOpenRound;
        length = 1;
      } else {
        if (second == '/') return false;  // a comment
        kind = tkDivide;
        length = 1;
      }
      TokenLength = length;
      TokenKind = kind;
      Token.clear();
      return true;
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      std::uint32_t i = Position + 1;
      while (IsDigit(s[i])) ++i;
      if (s[i] == '.') return false;  // a real number, or an integer before ".."
      TokenLength = i - Position;
      TokenKind = tkInteger;
      Token.assign(reinterpret_cast<const char*>(s) + Position, TokenLength);
      return true;
    }
    default: break;
  }
  return false;
}

void TSePascalParser::Next() {
  // The frequent case (blanks not reported, a frequent token next) without
  // the general loop; the rest goes there, which takes the same tokens alike.
  if (EnableWhitespace || Text.empty()) return NextScanned();
  const auto* s = reinterpret_cast<const unsigned char*>(Text.c_str());
  // Blanks and line breaks, counted as TakeLineBreak counts them; the
  // text's terminating NUL ends the loop.
  std::uint32_t i = Position + TokenLength;
  while (const std::uint8_t blank = kBlankChar.Kind[s[i]]) {
    if (blank == 1) {
      ++i;
      continue;
    }
    const std::uint32_t n = s[i] == '\r' && s[i + 1] == '\n' ? 2 : 1;
    ++Row;
    LineStart = i + n;
    i += n;
  }
  Position = i;
  TokenLength = 0;
  const unsigned char first = i < Text.size() ? s[i] : 0;
  if (TakeFrequent(s, first)) return;
  NextScanned();
}

void TSePascalParser::NextScanned() {
  if (Text.empty()) {
    TokenKind = tkEof;
    Position = 0;
    TokenLength = 0;
    Token.clear();
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(Text.c_str());
  const std::uint32_t size = static_cast<std::uint32_t>(Text.size());
  while (true) {
    Position += TokenLength;
    TokenLength = 0;
    if (!EnableWhitespace) {
      // Blanks and line breaks not reported are passed here, as the
      // whitespace token would take them.
      // The text ends in its terminating NUL (it holds no other), which
      // ends this loop.
      std::uint32_t i = Position;
      while (const std::uint8_t blank = kBlankChar.Kind[s[i]]) {
        if (blank == 1) ++i;
        else i += TakeLineBreak(i);
      }
      Position = i;
    }
    const unsigned char first = Position < size ? s[Position] : 0;
    if (TakeFrequent(s, first)) return;
    // A failed scan may have counted line breaks of the text it could not
    // take; the row of an error is that of the offending token's start, and
    // rescanning after the error must not count them again.
    const std::int32_t savedRow = Row;
    const std::uint32_t savedLineStart = LineStart;
    TSePasToken kind = tkEof;
    std::uint32_t length = 0;
    TSeParserErrorKind err = ScanToken(kind, length);
    if (err != iNoError) {
      Row = savedRow;
      LineStart = savedLineStart;
      TokenLength = 0;
      TokenKind = tkEof;
      Token.clear();
      if (OnParserError) OnParserError(*this, err);
      return;
    }
    TokenLength = length;
    TokenKind = kind;
    if ((kind == tkComment && !EnableComments) || (kind == tkWhitespace && !EnableWhitespace)) continue;
    switch (kind) {
      case tkIdentifier:
        Token.assign(Text, Position, length);
        for (char& c : Token)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        break;
      case tkComment: case tkWhitespace:
      case tkInteger: case tkReal: case tkString: case tkChar: case tkHexInteger:
        Token.assign(Text, Position, length);
        break;
      default:
        Token.clear();
        break;
    }
    return;
  }
}

}  // namespace ny
