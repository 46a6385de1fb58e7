// Documents as a package's script meets them, run by nyscript's runner after
// the program's unit table started: what a script writes into a document
// reads back from its text and its file, or is refused at the write with
// the node and the cause named and the document as it was; a UTF-8 file
// that names no encoding reads as UTF-8; an encoded text with an empty or a
// damaged body; the cached default of a missing rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "tests/support/TestFiles.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

class DocumentsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    nyKeepStartingFolder();
    InitUnits();
  }
  void TearDown() override { DoneUnits(); }

  // Runs Body as the main block with the documents d and e (owned by O,
  // freed at the end) and the variables below; what it wrote, or the
  // runner's errors.
  std::string Run(const std::string& Body, const std::string& Declarations = "") {
    const std::string source = "program Docs;\nuses NyDocument, NyCalc;\n"
                               "var O: TComponent; d, e: TNyDocument; R, S, Before: String; I: Integer;\n" +
                               Declarations + "begin\n  O := TComponent.Create(nil);\n  d := TNyDocument.Create(O);\n" +
                               "  e := TNyDocument.Create(O);\n" + Body + "\n  O.Free;\nend.\n";
    TNyScriptRun run;
    run.Source = source;
    run.ModuleName = "Docs";
    const TNyScriptResult r = NyRunScript(run);
    if (r.ExitCode != 0) return "exit " + std::to_string(r.ExitCode) + ": " + r.Err;
    return r.Out;
  }
  // A string literal of the script for Text.
  static std::string Literal(const std::string& Text) {
    std::string out = "'";
    for (char c : Text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  test::TempFolder Dir;
};

// The lines a script prints for one write: the error it met (or "written"),
// whether the document is as before, and, for a write that went in, whether
// the document's text and its file read back to the same values.
const char* const kWriteCase =
    "  d.DocReleaseAll; d.XmlString := '<r><v a=\"old\">old</v></r>'; Before := d.XmlString;\n"
    "  try\n"
    "    %s;\n"
    "    R := 'written';\n"
    "  except\n"
    "    R := ExceptionParam;\n"
    "  end;\n"
    "  if d.XmlString = Before then R := R + ' | unchanged';\n"
    "  if R = 'written' then begin\n"
    "    e.XmlString := d.XmlString;\n"
    "    if e.XmlString = d.XmlString then R := R + ' | text reads back';\n"
    "    d.SaveToFile(%s);\n"
    "    e.LoadFromFile(%s);\n"
    "    if e.XmlString = d.XmlString then R := R + ' | file reads back';\n"
    "  end;\n"
    "  WriteLn(R);\n";

struct WriteCase {
  const char* Code;
  std::string Outcome;
};

std::string WriteCases(const std::vector<WriteCase>& Cases, const std::string& File) {
  std::string body;
  for (const WriteCase& c : Cases) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, kWriteCase, c.Code, File.c_str(), File.c_str());
    body += buf;
  }
  return body;
}

std::string Outcomes(const std::vector<WriteCase>& Cases) {
  std::string out;
  for (const WriteCase& c : Cases) out += c.Outcome + "\n";
  return out;
}

const std::string kNoControl = ": a document holds no control character other than tab, line feed and carriage return";

// A character XML cannot hold (a control character, NUL among them) never
// reaches the document: the write is refused, naming the node and the
// character, and the old value stays. Tab, line feed and carriage return go
// in and read back from the text and from the file.
TEST_F(DocumentsScript, AControlCharacterIsRefusedAtTheWriteAndTheOldValueStays) {
  const std::vector<WriteCase> cases = {
      {"d.Values['v'] := 'A' + #1 + 'B'", "Cannot write character #1 to the text of element /r/v" + kNoControl +
                                              " | unchanged"},
      // The element the write would have made is not left behind.
      {"d.Values['n'] := 'nul' + #0 + 'lost'",
       "Cannot write character #0 to the text of element /r/n" + kNoControl + " | unchanged"},
      {"d.Values['w/x'] := #27", "Cannot write character #27 to the text of element /r/w/x" + kNoControl +
                                     " | unchanged"},
      {"d.Attrs['v', 'a'] := 'x' + #2 + 'y'",
       "Cannot write character #2 to attribute a of element /r/v" + kNoControl + " | unchanged"},
      {"d.Attrs['v', 'b'] := #0", "Cannot write character #0 to attribute b of element /r/v" + kNoControl +
                                      " | unchanged"},
      {"d.DocAccessPath('v'); d.XText := #31",
       "Cannot write character #31 to the text of element /r/v" + kNoControl + " | unchanged"},
      {"d.Values['a' + #0 + 'b'] := 'x'", "Invalid element name \"a#0b\": it holds character #0 | unchanged"},
      {"d.Attrs['v', 'a' + #0 + 'b'] := 'x'", "Invalid attribute name \"a#0b\": it holds character #0 | unchanged"},
      {"d.Values['v'] := 'tab' + #9 + 'lf' + #10 + 'end'", "written | text reads back | file reads back"},
      {"d.Attrs['v', 'a'] := 'tab' + #9 + 'lf' + #10 + 'cr' + #13 + 'end'",
       "written | text reads back | file reads back"},
  };
  EXPECT_EQ(Run(WriteCases(cases, Literal(Dir / "d.xml"))), Outcomes(cases));
}

// What the parser would refuse to read is refused at the write instead:
// nesting deeper than it reads, an attribute value, a name or a text longer
// than its limits. Up to the limits the document reads back from its file.
TEST_F(DocumentsScript, WhatTheParserWouldNotReadBackIsRefusedAtTheWrite) {
  const std::string deep = "S := ''; for I := 1 to 300 do S := S + 'a/'; d.Values[S + 'x'] := 'deep'";
  const std::string deepest = "S := ''; for I := 1 to 255 do S := S + 'a/'; d.Values[S + 'x'] := 'deep'";
  const std::vector<WriteCase> cases = {
      // The document element is level 1: 257 levels read back, 258 do not.
      {deep.c_str(),
       "Cannot insert element a into element /r/a/.../a/a/a: the document would be 258 levels deep, more than "
       "the parser reads (257) | unchanged"},
      {deepest.c_str(), "written | text reads back | file reads back"},
      {"d.Attrs['v', 'a'] := StringOfChar('x', 10000001)",
       "Cannot write attribute a of element /r/v: a value of 10000001 bytes is larger than the parser's limit of "
       "10000000 bytes | unchanged"},
      // The limit counts the bytes the parser reads: two for a Czech letter.
      {"d.Attrs['v', 'a'] := StringOfChar(#158, 5000001)",
       "Cannot write attribute a of element /r/v: a value of 10000002 bytes is larger than the parser's limit of "
       "10000000 bytes | unchanged"},
      {"d.Attrs['v', 'a'] := StringOfChar(#158, 5000000)", "written | text reads back | file reads back"},
      {"d.Values[StringOfChar('n', 50001)] := 'x'",
       "Invalid element name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...\": 50001 bytes, more than the parser's "
       "limit of 50000 | unchanged"},
      {"d.Values[StringOfChar('n', 50000)] := 'x'", "written | text reads back | file reads back"},
      // A text of ASCII alone is read in one run at any length; one that the
      // parser decodes in places is held to the limit.
      {"d.Values['v'] := StringOfChar('x', 10000001)", "written | text reads back | file reads back"},
      {"d.Values['v'] := StringOfChar('x', 10000000) + #158",
       "Cannot write the text of element /r/v: a text of 10000002 bytes that holds a letter beyond ASCII, \"<\", "
       "\"&\", \">\" or a carriage return is larger than the parser's limit of 10000000 bytes | unchanged"},
      {"d.Values['v'] := StringOfChar('x', 9999999) + '&'", "written | text reads back | file reads back"},
      {"d.Values['v'] := StringOfChar('x', 10000000) + '&'",
       "Cannot write the text of element /r/v: a text of 10000001 bytes that holds a letter beyond ASCII, \"<\", "
       "\"&\", \">\" or a carriage return is larger than the parser's limit of 10000000 bytes | unchanged"},
      // A UTF-8 document of 18 MB whose last element has a long attribute
      // (the parser's window over a text held whole).
      {"S := '<i>0123456789</i>'; for I := 1 to 20 do S := S + S; d.XmlString := '<r>' + S + '<v/></r>';\n"
       "    d.Encoding := 'UTF-8'; d.Attrs['v', 'a'] := StringOfChar('x', 1000)",
       "written | text reads back | file reads back"},
  };
  EXPECT_EQ(Run(WriteCases(cases, Literal(Dir / "d.xml"))), Outcomes(cases));
}

// A file that names no encoding (no declaration, no byte order mark) is
// read as UTF-8 when its bytes are UTF-8, as XML reads it, and saved as
// UTF-8 again; one that is not, and one of ASCII alone, stay Windows-1250.
TEST_F(DocumentsScript, AFileThatNamesNoEncodingIsReadAsUtf8WhenItIsUtf8) {
  test::WriteRaw(Dir / "utf8.xml", "<r><v>žák €</v></r>");
  test::WriteRaw(Dir / "cp1250.xml", "<r><v>" + std::string("žák €"_cp) + "</v></r>");
  test::WriteRaw(Dir / "ascii.xml", "<r><v>zak</v></r>");
  const std::string utf8 = Literal(Dir / "utf8.xml"), saved = Literal(Dir / "saved.xml");
  const std::string out = Run(
      "  d.LoadFromFile(" + utf8 + "); WriteLn(d.Values['v'] + ' ' + d.Encoding);\n"
      "  d.SaveToFile(" + saved + "); e.LoadFromFile(" + saved + "); WriteLn(e.Values['v'] + ' ' + e.Encoding);\n"
      "  e := nyDocumentLoad(O, 'file:' + " + utf8 + ", False); WriteLn(e.Values['v'] + ' ' + e.Encoding);\n"
      "  d.LoadFromFile(" + Literal(Dir / "cp1250.xml") + "); WriteLn(d.Values['v'] + ' ' + d.Encoding);\n"
      "  d.LoadFromFile(" + Literal(Dir / "ascii.xml") + "); WriteLn(d.Values['v'] + ' ' + d.Encoding);\n"
      // The bytes of "ř" in UTF-8, which are "Ĺ™" in Windows-1250.
      "  d.XmlString := " + Literal("<r><v>\xC5\x99</v></r>") + ";\n"
      "  WriteLn(IntToStr(Length(d.Values['v'])) + ' ' + d.Encoding);\n");
  EXPECT_EQ(Cp1250ToUtf8(out),
            "žák € UTF-8\n"
            "žák € UTF-8\n"
            "žák € UTF-8\n"
            "žák € windows-1250\n"
            "zak windows-1250\n"
            // A script's text is Windows-1250 whatever its bytes.
            "2 windows-1250\n");
  EXPECT_EQ(test::ReadRaw(Dir / "saved.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><v>žák €</v></r>\n");
}

// A prefixed name resolves by the document's declarations for reads and
// writes alike: a write finds the element or attribute it made, and reads
// back from the text. A prefix declared nowhere is refused, naming it, and
// the document stays as it was; an attribute xmlns:q declares one.
TEST_F(DocumentsScript, APrefixedNameIsFoundAgain) {
  const std::string out = Run(
      "  d.XmlString := '<r xmlns:p=\"urn:p\"/>';\n"
      "  d.Values['p:x'] := 'v1'; d.Values['p:x'] := 'v2'; d.Values['p:x'] := 'v3';\n"
      "  d.Attrs['', 'p:a'] := 'A'; d.Attrs['', 'p:a'] := 'B';\n"
      "  WriteLn(IntToStr(d.Count['p:x']) + ' ' + d.Values['p:x'] + ' ' + d.Attrs['', 'p:a']);\n"
      "  e.XmlString := d.XmlString;\n"
      "  WriteLn(IntToStr(e.Count['p:x']) + ' ' + e.Values['p:x'] + ' ' + e.Attrs['', 'p:a'] + ' ' +\n"
      "    e.XString['namespace-uri(p:x)'] + ' ' + e.XString['namespace-uri(@p:a)']);\n"
      "  d.XmlString := '<r><v/></r>'; Before := d.XmlString;\n"
      "  try d.Values['q:x'] := 'v'; WriteLn('written'); except WriteLn(ExceptionParam); end;\n"
      "  try d.Attrs['v', 'q:a'] := 'v'; WriteLn('written'); except WriteLn(ExceptionParam); end;\n"
      "  try d.Values['a:b:c'] := 'v'; WriteLn('written'); except WriteLn(ExceptionParam); end;\n"
      "  if d.XmlString = Before then WriteLn('unchanged');\n"
      "  d.Attrs['', 'xmlns:q'] := 'urn:q';\n"
      "  d.Values['q:x'] := 'w'; d.Values['q:x'] := 'w2'; d.Attrs['v', 'q:a'] := 'b';\n"
      "  e.XmlString := d.XmlString;\n"
      "  WriteLn(IntToStr(e.Count['q:x']) + ' ' + e.Values['q:x'] + ' ' + e.Attrs['v', 'q:a'] + ' ' + "
      "e.Attrs['', 'xmlns:q']);\n");
  const std::string declare = " is not declared there (an attribute xmlns:q of that element or of one above it "
                              "declares it)\n";
  EXPECT_EQ(out,
            "1 v3 B\n"
            "1 v3 B urn:p urn:p\n"
            "Cannot write element q:x into element /r: its prefix q" + declare +
            "Cannot write attribute q:a of element /r/v: its prefix q" + declare +
            "Invalid element name \"a:b:c\": a name with a colon is a prefix, the colon and a local name\n"
            "unchanged\n"
            "1 w2 b urn:q\n");
}

// What a script writes reads back: a carriage return alone ends a line as
// XML's line ends do (CR LF and CR become LF), and the five control
// characters Windows-1250 leaves undefined are written as character
// references, which other readers take too.
TEST_F(DocumentsScript, LineEndsAndUndefinedBytesReadBack) {
  const std::string file = Literal(Dir / "d.xml");
  const std::string out = Run(
      "  d.XmlString := '<r/>';\n"
      "  d.Values['t'] := 'one' + #13 + 'two' + #13#10 + 'three' + #13;\n"
      "  d.Values['c'] := 'c1' + #129 + #131 + #136 + #144 + #152;\n"
      "  d.SaveToFile(" + file + "); e.LoadFromFile(" + file + ");\n"
      "  for I := 1 to 2 do begin\n"
      "    if I = 1 then S := d.Values['t'] else S := e.Values['t'];\n"
      "    R := '';\n"
      "    for J := 1 to Length(S) do if Ord(S[J]) < 32 then R := R + '#' + IntToStr(Ord(S[J])) else R := R + S[J];\n"
      "    WriteLn(R);\n"
      "  end;\n"
      "  if e.Values['c'] = d.Values['c'] then WriteLn('c reads back');\n"
      "  e.XmlString := d.XmlString; if e.Values['c'] = d.Values['c'] then WriteLn('c reads back from the text');\n",
      "var J: Integer;\n");
  EXPECT_EQ(out, "one#10two#10three#10\none#10two#10three#10\nc reads back\nc reads back from the text\n");
  EXPECT_NE(test::ReadRaw(Dir / "d.xml").find("c1&#129;&#131;&#136;&#144;&#152;"), std::string::npos)
      << test::ReadRaw(Dir / "d.xml");
  EXPECT_EQ(test::RunProgram({"xmllint", "--noout", Dir / "d.xml"}).first, 0) << "xmllint (scripts/deps.txt)";
}

// A file that names no encoding and holds UTF-8 beside bytes that are not
// (a Windows-1250 byte in a UTF-8 file, a surrogate in UTF-8's form) is
// refused, naming the byte's place, as a reading either way would change
// part of it. Windows-1250 whose letters make UTF-8 here and there reads
// as before.
TEST_F(DocumentsScript, AFileMixingUtf8WithOtherBytesIsRefusedAtItsByte) {
  test::WriteRaw(Dir / "late.xml", "<r>\n<v>žák</v>\n<w>a\x9E" "b</w>\n</r>");
  test::WriteRaw(Dir / "surrogate.xml", "<r>\xED\xA0\x80</r>");
  test::WriteRaw(Dir / "cp1250.xml", "<r>" + std::string("KŘÍŽ měšťan ž"_cp) + "</r>");
  const std::string out = Run(
      "  try d.LoadFromFile(" + Literal(Dir / "late.xml") + "); WriteLn(d.Values['v']);\n"
      "  except WriteLn(ExceptionParam); end;\n"
      "  try d.LoadFromFile(" + Literal(Dir / "surrogate.xml") + "); WriteLn(d.Values['.']);\n"
      "  except WriteLn(ExceptionParam); end;\n"
      "  d.LoadFromFile(" + Literal(Dir / "cp1250.xml") + "); WriteLn(d.Values['.'] + ' ' + d.Encoding);\n");
  const std::string head = "The text names no encoding and is neither UTF-8 nor windows-1250: ";
  const std::string tail = " (a text in another encoding names it in its declaration)";
  EXPECT_NE(out.find(head + "byte 0x9E at line 3, column 5 (byte 21) is not UTF-8, while line 2, column 4 (byte 7) "
                            "holds UTF-8" + tail),
            std::string::npos)
      << Cp1250ToUtf8(out);
  EXPECT_NE(out.find(head + "the bytes at line 1, column 4 (byte 3) are half of a surrogate pair in the form of "
                            "UTF-8" + tail),
            std::string::npos)
      << Cp1250ToUtf8(out);
  EXPECT_NE(Cp1250ToUtf8(out).find("\nKŘÍŽ měšťan ž windows-1250\n"), std::string::npos) << Cp1250ToUtf8(out);
}

// A text the parser cannot read says why: elements nested deeper than it
// reads (the level and the limit), half a surrogate pair in UTF-16 (the
// code unit and its place).
TEST_F(DocumentsScript, AnUnreadableTextNamesItsCause) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<r>")) utf16 += std::string(1, c) + '\0';
  utf16 += std::string("\x00\xD8", 2);
  for (char c : std::string("</r>")) utf16 += std::string(1, c) + '\0';
  test::WriteRaw(Dir / "utf16.xml", std::string(utf16.data(), utf16.size()));
  const std::string out = Run(
      "  S := ''; for I := 1 to 300 do S := S + '<a>'; for I := 1 to 300 do S := S + '</a>';\n"
      "  try d.XmlString := S; except WriteLn(ExceptionParam); end;\n"
      "  try d.LoadFromFile(" + Literal(Dir / "utf16.xml") + "); except WriteLn(ExceptionParam); end;\n");
  EXPECT_NE(out.find("Elements nested too deep: an element at level 258, more than the parser's limit of 257 "
                     "levels"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("XML_PARSE_HUGE"), std::string::npos) << out;
  EXPECT_NE(out.find("The text is not UTF-16: code unit 0xD800 at byte 8 (line 1) is half of a surrogate pair "
                     "without its other half"),
            std::string::npos)
      << out;
}

// An encoded text whose body is empty is the empty text; one whose body
// does not inflate names the document and the encoded form.
TEST_F(DocumentsScript, AnEncodedTextWithAnEmptyOrADamagedBody) {
  test::WriteRaw(Dir / "empty.xml", "ny01ny");
  std::string damaged = EncodeDocument("<r>" + std::string(500, 'x') + "</r>");
  damaged[10] = static_cast<char>(damaged[10] ^ 0x55);
  test::WriteRaw(Dir / "damaged.xml", damaged);
  const std::string out = Run(
      "  WriteLn('[' + nyLoadDocument('file:' + " + Literal(Dir / "empty.xml") + ", False) + ']');\n"
      "  try WriteLn(nyLoadDocument('file:' + " + Literal(Dir / "damaged.xml") + ", False));\n"
      "  except WriteLn(ExceptionParam); end;\n");
  EXPECT_EQ(out, "[]\nThe encoded document file:" + (Dir / "damaged.xml") +
                     " (\"ny01\" ... \"ny\") is damaged: its compressed body does not inflate (data error)\n");
}

// A missing rule's default is cached like any result: a later call of the
// same rule text answers it, whatever its own default.
TEST_F(DocumentsScript, AMissingRulesDefaultIsCachedUnderTheRuleText) {
  const std::string out = Run(
      "  c := TNyCalc.Create(O);\n"
      "  c.Banks['rules'] := '<rules><rule><name>dose</name><item><value>$(1)*2</value></item></rule></rules>';\n"
      "  WriteLn(c.RuleS['nosuch', 'd1'] + ' ' + c.RuleS['nosuch', 'd2'] + ' ' + c.RuleS['nosuch(1)', 'd3']);\n"
      "  WriteLn(c.RuleS['dose(4)', 'x'] + ' ' + c.RuleS['dose(4)', 'y']);\n"
      "  c.CacheReset;\n"
      "  WriteLn(c.RuleS['nosuch', 'd2']);\n",
      "var c: TNyCalc;\n");
  EXPECT_EQ(out, "d1 d1 d3\n4*2 4*2\nd2\n");
}

}  // namespace
}  // namespace ny
