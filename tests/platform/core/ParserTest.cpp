// TParser: the tokens of a form text, its errors with line numbers, binary
// data and the stream's position afterwards.
#include <gtest/gtest.h>

#include "platform/core/Parser.h"
#include "platform/core/Streams.h"

namespace ny {
namespace {

// Returns a new stream rewound to 0. The caller owns it and either wraps it in a unique_ptr or
// frees it.
TMemoryStream* StreamOf(const std::string& Text) {
  auto* m = new TMemoryStream;
  m->WriteBuffer(Text.data(), static_cast<std::int32_t>(Text.size()));
  m->SetPosition(0);
  return m;
}

TEST(Parser, TokensOfAFormText) {
  // The text covers a negative integer, a quoted string with a doubled quote and #13#10 character
  // codes, a $ hex integer, and a float with a trailing d.
  std::unique_ptr<TMemoryStream> m(StreamOf(
      "object Form1: TForm\n"
      "  Left = -12\n"
      "  Caption = 'It''s'#13#10'ok'\n"
      "  Width = $1F\n"
      "  Scale = 1.5e2d\n"
      "  Font.Name = x\n"
      "end"));
  TParser p(m.get());
  const struct {
    char Token;
    std::string Text;
  } kTokens[] = {
      {toSymbol, "object"}, {toSymbol, "Form1"}, {':', ":"},         {toSymbol, "TForm"},
      {toSymbol, "Left"},   {'=', "="},          {toInteger, "-12"}, {toSymbol, "Caption"},
      {'=', "="},           {toString, "It's\r\nok"}, {toSymbol, "Width"}, {'=', "="},
      {toInteger, "$1F"},   {toSymbol, "Scale"}, {'=', "="},         {toFloat, "1.5e2"},
  };
  for (const auto& t : kTokens) {
    EXPECT_EQ(p.Token(), t.Token) << t.Text;
    EXPECT_EQ(p.TokenString(), t.Text);
    if (t.Token == toInteger) {
      EXPECT_EQ(p.TokenInt(), t.Text == "$1F" ? 31 : -12);
    }
    if (t.Token == toFloat) {
      // 1.5e2 = 150.
      EXPECT_EQ(p.TokenFloat(), 150.0L);
    }
    p.NextToken();
  }
  EXPECT_EQ(p.SourceLine(), 6);
  // Joins the dotted name into one identifier; the next token is then '='.
  EXPECT_EQ(p.TokenComponentIdent(), "Font.Name");
  p.NextToken();
  p.CheckToken('=');
  p.NextToken();
  p.NextToken();
  // TokenSymbolIs matches "END" against "end", so the comparison ignores case.
  EXPECT_TRUE(p.TokenSymbolIs("END"));
  EXPECT_EQ(p.NextToken(), toEOF);
  // At the end of input, NextToken keeps returning toEOF.
  EXPECT_EQ(p.NextToken(), toEOF);
}

// Each message ends with " on line N" for the line of the current token.
TEST(Parser, ErrorsNameTheLine) {
  const struct {
    std::string Text;
    std::function<void(TParser&)> Act;
    std::string Message;
  } kCases[] = {
      {"a\n'open", [](TParser& p) { p.NextToken(); }, "Invalid string constant on line 2"},
      {"x", [](TParser& p) { p.CheckToken(toString); }, "String expected on line 1"},
      {"1", [](TParser& p) { p.CheckToken(toSymbol); }, "Identifier expected on line 1"},
      {"x", [](TParser& p) { p.CheckToken(toFloat); }, "Number expected on line 1"},
      {"x", [](TParser& p) { p.CheckToken('='); }, "'=' expected on line 1"},
      {"\n\nx", [](TParser& p) { p.CheckTokenSymbol("end"); }, "end expected on line 3"},
      {"x", [](TParser& p) { p.ErrorStr("Bad"); }, "Bad on line 1"},
      {"a.1", [](TParser& p) { p.TokenComponentIdent(); }, "Identifier expected on line 1"},
      {"{ 0A1 }", [](TParser& p) {
         TMemoryStream out;
         p.HexToBinary(&out);
       }, "Invalid binary value on line 1"},
  };
  for (const auto& c : kCases) {
    std::unique_ptr<TMemoryStream> m(StreamOf(c.Text));
    try {
      TParser p(m.get());
      c.Act(p);
      ADD_FAILURE() << c.Text;
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message, c.Message) << c.Text;
    }
  }
  std::unique_ptr<TMemoryStream> m(StreamOf("99999999999 1x"));
  TParser p(m.get());
  // 99999999999 is too large for TokenInt, which throws EConvertError.
  EXPECT_THROW(p.TokenInt(), EConvertError);
  EXPECT_THROW(TParser(nullptr), EParserError);
}

TEST(Parser, BinaryDataAndTheStreamAfterwards) {
  std::unique_ptr<TMemoryStream> m(StreamOf("xx Data = {\n 48 65\n 6C6C6F } rest"));
  // Starts parsing after "xx ", so positions are counted from the stream's start, not from where
  // the parser began.
  m->SetPosition(3);
  TMemoryStream out;
  {
    TParser p(m.get());
    p.NextToken();
    p.NextToken();
    // Reads the hex pairs across line breaks up to '}', five bytes in all.
    p.HexToBinary(&out);
    EXPECT_EQ(p.Token(), '}');
    p.NextToken();
    // "rest" starts at offset 29 of the whole text.
    EXPECT_EQ(p.SourcePos(), 29);  // "rest"
  }
  EXPECT_EQ(out.Memory(), "Hello");
  // Destroying the parser leaves the stream positioned at the current token.
  EXPECT_EQ(m->GetPosition(), 29);  // back at the current token
  // A stream freed before the parser is left alone.
  auto* s = StreamOf("a b");
  auto* p = new TParser(s);
  TObject::Free(s);
  TObject::Free(p);
}

}  // namespace
}  // namespace ny
