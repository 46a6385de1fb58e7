// TParser: reads the tokens of a form text from a stream: symbols
// (identifiers), strings ('quoted' parts and #nn characters in sequence),
// integers (decimal, or hexadecimal after "$"), floats (with a type suffix
// c, d or s) and single characters. Token() answers toEOF, toSymbol,
// toString, toInteger, toFloat or the character itself.
//
// The parser reads the stream's rest when it is made; when the parser is
// freed the stream is put back at the start of the current token (a stream
// freed meanwhile is left alone).
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Classes.h"

namespace ny {

class TStream;

NY_DECLARE_EXCEPTION(EParserError, Exception);

constexpr char toEOF = 0;
constexpr char toSymbol = 1;
constexpr char toString = 2;
constexpr char toInteger = 3;
constexpr char toFloat = 4;

class TParser : public TObject {
  NY_CLASS(TParser)
 public:
  // EParserError for a nil stream.
  explicit TParser(TStream* Stream);
  ~TParser() override;

  // Errors raise EParserError with the text and " on line " + line.
  void CheckToken(char T);
  void CheckTokenSymbol(const std::string& S);
  void Error(std::int32_t Ident);
  [[noreturn]] void ErrorStr(const std::string& Message);
  // Hexadecimal digit pairs up to "}" written to Stream; then the next token.
  void HexToBinary(TStream* Stream);
  char NextToken();
  std::int64_t SourcePos() const { return FOrigin + static_cast<std::int64_t>(FTokenPos); }
  // Symbols joined by dots ("Form1.Button1").
  std::string TokenComponentIdent();
  long double TokenFloat();
  std::int32_t TokenInt();
  std::string TokenString() const;
  bool TokenSymbolIs(const std::string& S) const;
  std::int32_t SourceLine() const { return FSourceLine; }
  char Token() const { return FToken; }

 private:
  char At(std::size_t P) const { return P < FText.size() ? FText[P] : '\0'; }
  void SkipBlanks();
  Handle FStream = kNilHandle;
  std::string FText;
  std::int64_t FOrigin = 0;
  std::size_t FPos = 0;       // where the next token starts to be looked for
  std::size_t FTokenPos = 0;  // start of the current token
  std::string FString;        // the value of a string token
  char FToken = toEOF;
  char FFloatType = 0;
  std::int32_t FSourceLine = 1;
};

}  // namespace ny
