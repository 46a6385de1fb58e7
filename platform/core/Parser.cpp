/*
 * Tokenizes a form text that is read whole from a stream when the parser is built. NextToken skips
 * blanks, records where the token starts and sorts it into a kind. The Token* methods then read
 * again the text between FTokenPos and FPos. The parser holds only a handle to its stream, so its
 * destructor can check that the stream still exists before seeking it back to SourcePos. Every
 * error goes through ErrorStr, which adds the line that SkipBlanks counts.
 */
#include "platform/core/Parser.h"

#include <charconv>

#include "platform/text/Cp1250.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsHex(char C) { return IsDigit(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }
bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || IsDigit(C); }
// (C | 0x20) folds 'A'..'F' onto 'a'..'f'. Callers check IsHex first, e.g. 'B' becomes 'b' and
// gives 11.
int HexValue(char C) { return IsDigit(C) ? C - '0' : (C | 0x20) - 'a' + 10; }
}  // namespace

const ClassInfo& TParser::StaticClassInfo() {
  static const ClassInfo info("TParser", &TObject::StaticClassInfo());
  return info;
}

TParser::TParser(TStream* Stream) {
  if (!Stream) throw EParserError("Cannot parse a nil stream");
  FStream = Stream->GetHandle();
  // FOrigin is the stream offset of FText[0], so SourcePos can map token positions back to the
  // stream.
  FOrigin = Stream->GetPosition();
  FText = Stream->ReadRest();
  // Reads the first token, so Token() is valid as soon as the parser exists.
  NextToken();
}

TParser::~TParser() {
  if (auto* s = ObjectFromHandle<TStream>(FStream)) {
    // SetPosition may throw, and an exception leaving a destructor would end the program, so any
    // failure is swallowed.
    try {
      s->SetPosition(SourcePos());
    } catch (...) {
      // A stream that cannot seek back stays where it is.
    }
  }
}

void TParser::ErrorStr(const std::string& Message) {
  throw EParserError(Message + " on line " + std::to_string(FSourceLine));
}

void TParser::Error(std::int32_t Ident) { ErrorStr("Error " + std::to_string(Ident)); }

void TParser::CheckToken(char T) {
  if (FToken == T) return;
  // ErrorStr never returns, so the cases need no break. toInteger and toFloat share one message.
  switch (T) {
    case toSymbol: ErrorStr("Identifier expected");
    case toString: ErrorStr("String expected");
    case toInteger:
    case toFloat: ErrorStr("Number expected");
    default: ErrorStr("'" + std::string(1, T) + "' expected");
  }
}

void TParser::CheckTokenSymbol(const std::string& S) {
  if (!TokenSymbolIs(S)) ErrorStr(S + " expected");
}

void TParser::SkipBlanks() {
  for (;;) {
    const char c = At(FPos);
    // Any byte up to space other than the zero byte is a blank. The unsigned cast keeps bytes from
    // 0x80 up (negative as char) from counting as blanks. Only LF advances the line count.
    if (c == '\0' || static_cast<unsigned char>(c) > ' ') return;
    if (c == '\n') ++FSourceLine;
    ++FPos;
  }
}

char TParser::NextToken() {
  SkipBlanks();
  std::size_t p = FPos;
  FTokenPos = p;
  FFloatType = 0;
  const char c = At(p);
  char result;
  if (IsIdentStart(c)) {
    ++p;
    while (IsIdentChar(At(p))) ++p;
    result = toSymbol;
  } else if (c == '#' || c == '\'') {
    FString.clear();
    for (;;) {
      if (At(p) == '#') {
        ++p;
        unsigned v = 0;
        while (IsDigit(At(p))) v = v * 10 + static_cast<unsigned>(At(p++) - '0');
        // Only the low byte is kept: #300 gives 44.
        FString += static_cast<char>(v & 0xFF);
      } else if (At(p) == '\'') {
        ++p;
        for (;;) {
          const char d = At(p);
          // A quoted part may not run past its line or the text. FPos is left at that character
          // when ErrorStr throws.
          if (d == '\0' || d == '\n' || d == '\r') {
            FPos = p;
            ErrorStr("Invalid string constant");
          }
          if (d == '\'') {
            ++p;
            if (At(p) != '\'') break;
          }
          FString += At(p++);
        }
      } else {
        break;
      }
    }
    result = toString;
  } else if (c == '$') {
    ++p;
    while (IsHex(At(p))) ++p;
    result = toInteger;
  } else if (c == '-' || IsDigit(c)) {
    ++p;
    while (IsDigit(At(p))) ++p;
    result = toInteger;
    while (IsDigit(At(p)) || At(p) == '.' || At(p) == 'e' || At(p) == 'E' || At(p) == '+' || At(p) == '-') {
      ++p;
      result = toFloat;
    }
    const char s = At(p);
    // A suffix letter records the float type and makes even "12d" a float. TokenString drops the
    // suffix later.
    if (s == 'c' || s == 'C' || s == 'd' || s == 'D' || s == 's' || s == 'S') {
      result = toFloat;
      FFloatType = s;
      ++p;
    }
  } else if (c == '\0') {
    result = toEOF;  // the end of the text, or a zero byte in it
  } else {
    result = c;
    ++p;
  }
  FPos = p;
  FToken = result;
  return result;
}

std::string TParser::TokenString() const {
  if (FToken == toString) return FString;
  std::size_t len = FPos - FTokenPos;
  // Drops the one-letter type suffix: "2.5s" gives "2.5".
  if (FToken == toFloat && FFloatType != 0 && len > 0) --len;
  return FText.substr(FTokenPos, len);
}

bool TParser::TokenSymbolIs(const std::string& S) const { return FToken == toSymbol && AnsiSameText(S, TokenString()); }

std::string TParser::TokenComponentIdent() {
  CheckToken(toSymbol);
  std::size_t p = FPos;
  // Extends the current symbol from FPos over ".Ident" parts. For Form1.Button1 the token was
  // Form1 and FPos moves past Button1, while the token kind stays toSymbol.
  while (At(p) == '.') {
    std::size_t q = p + 1;
    // A dot not followed by an identifier start is an error, raised with FPos just past the dot.
    if (!IsIdentStart(At(q))) {
      FPos = q;
      ErrorStr("Identifier expected");
    }
    ++q;
    while (IsIdentChar(At(q))) ++q;
    p = q;
  }
  FPos = p;
  return FText.substr(FTokenPos, FPos - FTokenPos);
}

long double TParser::TokenFloat() {
  const std::string s = TokenString();
  long double v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  // std::from_chars rejects a leading '+', so it is skipped here. The whole string must be used
  // up, so "1.2.3" fails.
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) throw EConvertError("'" + s + "' is not a valid floating point value");
  return v;
}

std::int32_t TParser::TokenInt() {
  const std::string s = TokenString();
  std::int64_t v = 0;
  std::from_chars_result r{};
  if (!s.empty() && s[0] == '$') {
    std::uint64_t u = 0;
    r = std::from_chars(s.data() + 1, s.data() + s.size(), u, 16);
    // Hex is read as 32-bit unsigned and reinterpreted as signed: $FFFFFFFF gives -1, and
    // $100000000 is rejected.
    if (r.ec == std::errc() && u <= 0xFFFFFFFFull) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    else r.ec = std::errc::invalid_argument;
  } else {
    r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Decimal text is parsed into 64 bits and then checked against the int32 range.
    if (r.ec == std::errc() && (v < INT32_MIN || v > INT32_MAX)) r.ec = std::errc::result_out_of_range;
  }
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw EConvertError("'" + s + "' is not a valid integer value");
  return static_cast<std::int32_t>(v);
}

void TParser::HexToBinary(TStream* Stream) {
  if (!Stream) throw EParserError("Cannot write to a nil stream");
  SkipBlanks();
  while (At(FPos) != '}') {
    std::string bytes;
    // Digits are taken in pairs. A lone hex digit, or any other character before '}', leaves bytes
    // empty and raises an error. Blanks, line breaks included, may separate runs, and each run is
    // written as soon as it is read.
    while (IsHex(At(FPos)) && IsHex(At(FPos + 1))) {
      bytes += static_cast<char>(HexValue(At(FPos)) * 16 + HexValue(At(FPos + 1)));
      FPos += 2;
    }
    if (bytes.empty()) ErrorStr("Invalid binary value");
    Stream->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    SkipBlanks();
  }
  // The '}' is still at FPos, so NextToken returns it as the current token.
  NextToken();
}

}  // namespace ny
