// The script unit NyRegExp: the regex object and its plain functions as
// scripts see them, the rule-driven extractor and the section analyser.
#include <gtest/gtest.h>

#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyRegExps.h"
#include "tests/support/ErrorOf.h"
#include "scripting/nySeScripts.h"

namespace ny {
namespace {

using test::ErrorOf;

// Each test starts the script engine and the regex unit afresh; documents made by Doc are kept in
// Docs and freed in TearDown before the units shut down, in the reverse of the order SetUp started
// them.
class RegExps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The document class is registered before the engine starts, since the scripts in
    // ScriptsRunProcessAndTheAnalyser create TNyDocument objects.
    RegisterNyClass(TNyDocument::StaticClassInfo());
    InitSeScripts();
    InitRegExps();
  }
  void TearDown() override {
    // The documents are freed first, while the units are still running; DoneRegExps and then
    // DoneSeScripts undo InitRegExps and InitSeScripts in reverse order.
    for (TNyDocument* d : Docs) TObject::Free(d);
    DoneRegExps();
    DoneSeScripts();
  }
  // Runs Body with R a new TNyRegExp and answers what it wrote, or the error.
  static std::string Run(const std::string& Body) {
    // Body is placed after R is made with the Temporary owner, so each case gets a fresh object
    // and needs no Free; S, Q and D are declared for the cases that use them.
    const std::string source =
        "program RegExpCase;\nuses NyRegExp, NyScript;\nvar R: TNyRegExp; S: String; Q, D: TNyDocument;\nbegin\n"
        "R := TNyRegExp.Create(Temporary);\n" +
        Body + "\nend.";
    std::string out;
    // ErrorOf gives an empty text when nothing was raised, so a failed run drops whatever it wrote
    // before the error and answers only "error: " and the message.
    const std::string err = ErrorOf([&] { nyRunScriptString(source, "", out); });
    return err.empty() ? out : "error: " + err;
  }
  TNyDocument* Doc(const std::string& Xml) {
    // The document has no owner component; only the fixture's Docs list frees it.
    auto* d = new TNyDocument(NyUnownedOwner);
    d->SetXmlString(Xml);
    Docs.push_back(d);
    return d;
  }
  // The document's root element as XML text without the declaration.
  static std::string Body(TNyDocument* D) {
    std::string x = D->XmlString();
    // Everything up to and including the end of the declaration is cut, then line breaks at both
    // ends, so "<?xml ...?>\r\n<r/>\r\n" becomes "<r/>"; text without a declaration keeps its
    // start.
    const std::size_t start = x.find("?>");
    if (start != std::string::npos) x.erase(0, start + 2);
    while (!x.empty() && (x.front() == '\r' || x.front() == '\n')) x.erase(0, 1);
    while (!x.empty() && (x.back() == '\r' || x.back() == '\n')) x.pop_back();
    return x;
  }
  std::vector<TNyDocument*> Docs;
};

TEST_F(RegExps, ObjectAndFunctionsFromScripts) {
  struct Case {
    const char* What;
    std::string Body, Want;
  } cases[] = {
      {"two digit runs with Next, then EoF",
       "R.Input := 'ab12c345'; R.Expression := '\\d+'; WriteLn(R.Values['$0']); R.Next; WriteLn(R.Values['[$0]']);"
       "R.Next; if R.EoF then WriteLn('eof');",
       "12\r\n[345]\r\neof\r\n"},
      {"Input after Expression keeps EoF until Expression is set again",
       "R.Input := 'a1'; R.Expression := '\\d'; if not R.EoF then WriteLn('found'); R.Input := 'b2';"
       "if R.EoF then WriteLn('eof ' + R.Input); R.Expression := '\\d'; WriteLn(R.Values['$0']);",
       "found\r\neof b2\r\n2\r\n"},
      {"nyRegSplit three times, then ''",
       "S := 'a,b,c'; WriteLn(nyRegSplit(S, ',') + '|' + S); WriteLn(nyRegSplit(S, ',') + '|' + S);"
       "WriteLn(nyRegSplit(S, ',') + '|' + S); WriteLn('[' + nyRegSplit(S, ',') + ']' + S);",
       "a|b,c\r\nb|c\r\nc|\r\n[]\r\n"},
      {"nyRegSplit passes over an empty match at the start",
       "S := 'ab'; while S <> '' do WriteLn(nyRegSplit(S, ',?'));", "a\r\nb\r\n"},
      {"nyRegExpSusbtitute fills from the first match only, '' without one",
       "WriteLn(nyRegExpSusbtitute('x1 y2', '(\\w)(\\d)', '$2$1')); WriteLn('[' + nyRegExpSusbtitute('abc', '\\d', '$0') + ']');",
       "1x\r\n[]\r\n"},
      {"a new object has m on, s and r off",
       "if R.ModifierM and not R.ModifierS and not R.ModifierR and R.ModifierG and not R.ModifierI and not R.ModifierX "
       "then WriteLn('ok');",
       "ok\r\n"},
      {"MatchCount counts the groups of the match",
       "R.Input := 'ab'; R.Expression := '(a)(b)(c)?'; WriteLn(IntToStr(R.MatchCount)); R.ModifierI := True;"
       "R.Input := 'xAB'; R.Expression := '(a)(b)'; WriteLn(IntToStr(R.MatchCount) + R.Values['$2$1'] + R.Expression);",
       "2\r\n2BA(a)(b)\r\n"},
      {"Czech letters fold with i", std::string("R.ModifierI := True; R.Input := 'ŘEKA'; R.Expression := 'řeka'; WriteLn(R.Values['$0']);"_cp),
       std::string("ŘEKA\r\n"_cp)},
      {"Expression without Input raises the matcher's error", "R.Expression := 'a';",
       "error: Regular expression has no input text"},
      {"a bad expression raises", "R.Input := 'a'; R.Expression := 'a(';", "error: Invalid regular expression"},
  };
  // A want that begins with "error: " only has to appear in the output, and substr(7) drops the
  // seven-character prefix, so text around the engine's message does not matter; every other want
  // must equal the output exactly, including the CR LF from each WriteLn.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string got = Run(c.Body);
    if (c.Want.rfind("error: ", 0) == 0) {
      EXPECT_NE(got.find(c.Want.substr(7)), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.Want);
    }
  }
}

TEST_F(RegExps, WhitespaceMarks) {
  struct Case {
    const char *E, *Want;
  } cases[] = {
      {"a~b", "a\\s+b"}, {"~a", "\\s+a"}, {"a\\~b", "a\\~b"}, {"~~", "\\s+\\s+"}, {"a", "a"},
  };
  // "~" turns into "\s+" and a backslash keeps it literal, so "~~" gives two runs and a text
  // without marks stays as it is.
  for (const Case& c : cases) EXPECT_EQ(nyReplaceWhitespaceMarks(c.E), c.Want) << c.E;
  // The pattern becomes x\s+y\~z, which matches the whole input, so $0 gives it back; in the next
  // line \s+ needs at least one blank and "xy" has none, so the answer is ''.
  EXPECT_EQ(nyRegExpSusbtitute("x  y~z", nyReplaceWhitespaceMarks("x~y\\~z"), "$0"), "x  y~z");
  EXPECT_EQ(nyRegExpSusbtitute("xy", nyReplaceWhitespaceMarks("x~y"), "$0"), "");
}

TEST_F(RegExps, ProcessFillsTheDataDocument) {
  // Child elements of a pattern name the groups of the data they write; "~" is a whitespace run;
  // kids carries name="kids", so its matched text goes through the kids rule; name="." puts total
  // beside the person elements instead of in a new one; the comment adds nothing to the
  // expression.
  TNyDocument* rules = Doc(
      "<rules>"
      "<regexp name=\"person\">"
      "<pattern><name>[A-Za-z]+</name>~<age>\\d+</age>(?:~<kids name=\"kids\">\\([^)]*\\)</kids>)?;</pattern>"
      "<pattern name=\".\">total:<total>\\d+</total></pattern>"
      "<pattern>\\#\\w+ <!-- a comment adds nothing --></pattern>"
      "</regexp>"
      "<regexp name=\"kids\"><pattern>\n  <n>\\w+</n>\n</pattern></regexp>"
      "</rules>");
  TNyDocument* data = Doc("<data/>");
  // Process begins at the rule the rules document has selected, so person is selected first; this
  // selection is the one stack level the test expects afterwards.
  rules->DocAccessPath("/rules/regexp[@name='person']");
  auto* r = new TNyRegExp(NyUnownedOwner);
  r->SetInput("Jan 40 (Eva, Petr); Ola 7; total:2 #done");
  r->Process(rules, data);
  // Traced: "(Eva, Petr)" is cut by the kids rule into one kids element for each \w+ match; Ola
  // has no kids group; "total:2" lands directly under data; "#done" matches the pattern that has
  // no child tags and becomes the text of a person element.
  EXPECT_EQ(Body(data),
            "<data><person><name>Jan</name><age>40</age><kids><n>Eva</n></kids><kids><n>Petr</n></kids></person>"
            "<person><name>Ola</name><age>7</age></person><total>2</total><person>#done</person></data>");
  EXPECT_TRUE(r->GetModifierX());
  // The TNyRegExp objects made for nested rules such as kids are freed before Process returns.
  EXPECT_EQ(r->ComponentCount(), 0);  // the nested objects are gone
  EXPECT_EQ(rules->StackLevel(), 1);  // only our own selection is left
  EXPECT_EQ(data->StackLevel(), 0);
  TObject::Free(r);
}

TEST_F(RegExps, ProcessStopsOnEmptyMatchesAndEndlessRules) {
  TNyDocument* rules = Doc(
      "<rules><regexp name=\"opt\"><pattern>x*</pattern></regexp>"
      "<regexp name=\"loop\"><pattern><again name=\"loop\">.+</again></pattern></regexp></rules>");
  TNyDocument* data = Doc("<data/>");
  auto* r = new TNyRegExp(NyUnownedOwner);
  r->SetInput("abc");
  rules->DocAccessPath("/rules/regexp[@name='opt']");
  // x* matches the empty text at the start of "abc"; the single empty opt element shows the rule
  // stops there instead of matching the empty text again and again.
  r->Process(rules, data);
  // Releasing the selection first keeps the stack at one level once the loop rule is selected.
  rules->DocRelease();
  EXPECT_EQ(Body(data), "<data><opt></opt></data>");
  rules->DocAccessPath("/rules/regexp[@name='loop']");
  // The loop rule applies itself to its own .+ match, which matches again each time, so nesting
  // grows until the 64-level limit raises; the selection and the nested objects are still cleaned
  // up, as the next checks show.
  EXPECT_EQ(ErrorOf([&] { r->Process(rules, data); }),
            "Regular expression rules nested deeper than 64 levels at rule \"loop\"");
  EXPECT_EQ(rules->StackLevel(), 1);
  EXPECT_EQ(r->ComponentCount(), 0);
  TObject::Free(r);
}

TEST_F(RegExps, AnalyserCutsSections) {
  TNyDocument* rules = Doc(
      "<rules>"
      "<rule name=\"top\"><head>\\r\\n</head><item repeat=\"3\">;</item><rest repeat=\"*\">\\.</rest></rule>"
      "<rule name=\"item\"><key> = </key></rule>"
      "</rules>");
  TNyDocument* result = Doc("<r/>");
  // Each child of the top rule is a separator expression, and the text before its match becomes
  // that element; repeat="3" takes three items, repeat="*" repeats until no match is left, so
  // "tail" after the last "." is not written; each item's text also gets a key child from the rule
  // named item.
  EXPECT_TRUE(nyReAnalyze(rules, result, "Title\na=1;b=2;c=3;d=4;x.y.tail"));
  EXPECT_EQ(Body(result),
            "<r><head>Title</head><item>a=1<key>a</key></item><item>b=2<key>b</key></item>"
            "<item>c=3<key>c</key></item><rest>d=4;x</rest><rest>y</rest></r>");
  // The analyser leaves no selection behind on either document.
  EXPECT_EQ(rules->StackLevel(), 0);
  EXPECT_EQ(result->StackLevel(), 0);
}

TEST_F(RegExps, AnalyserFailuresKeepWhatWasMade) {
  struct Case {
    const char *What, *Rules, *Data;
    bool Want;
    const char* Result;
  } cases[] = {
      {"+ without a match", "<rules><rule><a>,</a><b repeat=\"+\">\\|</b></rule></rules>", "x,y", false,
       "<r><a>x</a></r>"},
      {"an empty expression", "<rules><rule><a>,</a><b> </b></rule></rules>", "x,y", false, "<r><a>x</a></r>"},
      {"no rule at all", "<rules/>", "x", false, "<r/>"},
      {"a count of 0 ends the rule", "<rules><rule><a>,</a><b repeat=\"0\">,</b><c>,</c></rule></rules>", "x,y,z",
       true, "<r><a>x</a></r>"},
      {"a missing required match", "<rules><rule><a>;</a></rule></rules>", "x,y", false, "<r/>"},
      {"* without a match", "<rules><rule><a repeat=\"*\">;</a><b>,</b></rule></rules>", "x,y", true,
       "<r><b>x</b></r>"},
      {"an empty match ends the repetition", "<rules><rule><e repeat=\"*\">x*</e></rule></rules>", "abc", true,
       "<r><e></e></r>"},
  };
  // Each case checks both the answer and the partial result: the elements written before a failure
  // stay, a count of 0 ends the rule with success before c is reached, "*" with no match adds
  // nothing and goes on, and an empty match ends the repetition after one empty element.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TNyDocument* rules = Doc(c.Rules);
    TNyDocument* result = Doc("<r/>");
    EXPECT_EQ(nyReAnalyze(rules, result, c.Data), c.Want);
    EXPECT_EQ(Body(result), c.Result);
    EXPECT_EQ(rules->StackLevel(), 0);
  }
  // A rule reached again from its own text stops at the depth limit.
  TNyDocument* rules = Doc("<rules><rule name=\"loop\"><loop>$</loop></rule></rules>");
  TNyDocument* result = Doc("<r/>");
  // The self-referring rule is named in the message by the relative path the analyser used to
  // reach it, not by its name attribute alone.
  EXPECT_EQ(ErrorOf([&] { nyReAnalyze(rules, result, "abc"); }),
            "Regular expression rules nested deeper than 64 levels at rule \"../../rule[@name=\"loop\"]\"");
  EXPECT_EQ(rules->StackLevel(), 0);
  EXPECT_EQ(result->StackLevel(), 0);
}

TEST_F(RegExps, ScriptsRunProcessAndTheAnalyser) {
  // The same Process and nyReAnalyze run from a script; XXmlString prints the documents without a
  // declaration, one WriteLn each.
  EXPECT_EQ(Run("Q := TNyDocument.Create(Temporary); D := TNyDocument.Create(Temporary);\n"
                "Q.XmlString := '<regexp name=\"item\"><pattern><k>\\w+</k>=<v>\\d+</v></pattern></regexp>';\n"
                "D.XmlString := '<data/>'; R.Input := 'a=1, b=22'; R.Process(Q, D); WriteLn(D.XXmlString);\n"
                "Q.XmlString := '<rules><rule><a repeat=\"+\">,</a></rule></rules>'; D.XmlString := '<r/>';\n"
                "if nyReAnalyze(Q, D, 'x,y,z') then WriteLn(D.XXmlString);"),
            "<data><item><k>a</k><v>1</v></item><item><k>b</k><v>22</v></item></data>\r\n<r><a>x</a><a>y</a></r>\r\n");
}

}  // namespace
}  // namespace ny
