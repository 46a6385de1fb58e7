// The script API reference writer: the collector's filing of reported
// declarations, the collection through the registry's units, and the
// written XML and HTML (checked with xmllint and xsltproc, which follows the
// XML's style-sheet instruction) with the failures that stop the writing.
#include "diagnostics/nyDumpObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/nyCommonConvert.h"
#include "common/nyHooks.h"
#include "common/nyObjects.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "scripting/nySeScripts.h"
#include "tests/diagnostics/DiagnosticsTestUtil.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

// Makes the probe unit's import fail (a collecting script that does not
// compile).
std::atomic<bool> gProbeFails{false};

// Registered as the script function NyDumpProbeHello; the reference reports only its declaration
// text, so what the body returns is never checked.
std::string ProbeHello(const std::string& S) { return "hello " + S; }

// A unit declaring one of every kind.
class TNyDumpProbe : public TNyObject {
  NY_OBJECT(TNyDumpProbe)
 public:
  explicit TNyDumpProbe(TComponent* AOwner) : TNyObject(AOwner) {}
  // Throws before anything is registered when gProbeFails is set, which is how the failure test
  // makes the collecting script fail. Otherwise it registers one declaration of each kind: integer
  // and double consts, a type, a function, a method, a read-write property and a read-only one.
  // The XML test expects each under the unit NyDumpProbe exactly once.
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    if (gProbeFails) throw Exception("the probe unit failed");
    TNyObject::RegisterDeclarations(Class);
    // The integer const's dcl is written as "42", while the double const comes out with an empty
    // dcl.
    RegisterScriptIntConst(Class, "NyDumpProbeAnswer", 42);
    RegisterScriptDoubleConst(Class, "NyDumpProbeHalf", 0.5);
    RegisterScriptType(Class, "TNyDumpProbeList", "array of Integer");
    RegisterScriptFunction<&ProbeHello>(Class, "NyDumpProbeHello",
                                        "function NyDumpProbeHello(const S: String): String;");
    RegisterScriptMethod<&TNyDumpProbe::Twice>(Class, "function Twice(X: Integer): Integer;");
    // The type string names the value type first and then the index types; "String Integer" is
    // written as "[Integer]: String". The read-only Item below gets the same dcl.
    RegisterScriptProperty<&TNyDumpProbe::GetItem, &TNyDumpProbe::SetItem>(Class, "Items", "String Integer");
    RegisterScriptProperty<&TNyDumpProbe::GetItem, nullptr>(Class, "Item", "String Integer");
  }
  std::int32_t Twice(std::int32_t X) { return 2 * X; }
  std::string GetItem(std::int32_t) const { return {}; }
  void SetItem(std::int32_t, const std::string&) {}
};
// A function-local static, built on the first call, gives the name, the parent's info, the factory
// and the registrar that the registry calls.
const TNyClassInfo& TNyDumpProbe::StaticClassInfo() {
  static TNyClassInfo c("TNyDumpProbe", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDumpProbe>,
                        &TNyDumpProbe::RegisterDeclarations);
  return c;
}

// A registered class that declares nothing.
class TNyDumpSilent : public TNyObject {
  NY_OBJECT(TNyDumpSilent)
 public:
  explicit TNyDumpSilent(TComponent* AOwner) : TNyObject(AOwner) {}
  // Registers nothing, not even the base's declarations, so the writer files no unit for this
  // class.
  static void RegisterDeclarations(const TNyClassInfo&) {}
};
const TNyClassInfo& TNyDumpSilent::StaticClassInfo() {
  static TNyClassInfo c("TNyDumpSilent", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDumpSilent>,
                        &TNyDumpSilent::RegisterDeclarations);
  return c;
}

// A TObjectDump is released through TObject::Free, not delete, so the unique_ptr carries this
// function as its deleter.
void FreeDump(TObjectDump* D) { TObject::Free(D); }
using DumpPtr = std::unique_ptr<TObjectDump, void (*)(TObjectDump*)>;
DumpPtr NewDump() { return DumpPtr(new TObjectDump(nullptr), &FreeDump); }

// Reads the program's shipped files from the source tree at NY_SOURCE_DIR.
std::string SourceFile(const std::string& Name) { return test::ReadRaw(std::string(NY_SOURCE_DIR) + "/" + Name); }

class DumpObjects : public ::testing::Test {
 protected:
  // The two test classes are registered after the documents, cache and scripts are up. TearDown
  // undoes these steps in reverse order and first resets gProbeFails, so a failing test cannot
  // leave the probe failing for the next one.
  void SetUp() override {
    InitDocuments();
    InitDocCache();
    InitSeScripts();
    RegisterNyClasses({&TNyDumpProbe::StaticClassInfo(), &TNyDumpSilent::StaticClassInfo()});
  }
  void TearDown() override {
    gProbeFails = false;
    DoneSeScripts();
    DoneDocCache();
    DoneDocuments();
  }
  // The program's own sheet and articles beside Dir/Name.
  static void ShipFiles(const test::TempFolder& Dir, const std::string& Name = "api") {
    // The files take their names from Name, so the href derived from the output path ("api" gives
    // "api.xsl") finds this sheet beside the XML.
    test::WriteRaw(Dir / (Name + ".xsl"), SourceFile("diagnostics/nyDumpObjects.xsl"));
    test::WriteRaw(Dir / (Name + "-articles.xml"), SourceFile("diagnostics/nyDumpObjects-articles.xml"));
  }
};

// The first word is the value type and the rest are index types, joined by commas inside brackets.
// A single type has no index part, and surplus spaces are dropped.
TEST(DumpObjectsText, PropertyDeclarations) {
  const std::pair<const char*, const char*> cases[] = {
      {"String Integer", "[Integer]: String"},
      {"Boolean String Integer", "[String,Integer]: Boolean"},
      {"Integer", ": Integer"},
      {"  Double   Integer ", "[Integer]: Double"},
  };
  for (const auto& [types, dcl] : cases) EXPECT_EQ(nyPropertyDcl(types), dcl) << types;
}

// Only the last path component counts, after either kind of slash. It is XML-escaped and gets
// ".xsl" appended.
TEST(DumpObjectsText, StyleSheetHrefIsTheEscapedFileName) {
  EXPECT_EQ(nyDumpStyleSheetHref("dir/api"), "api.xsl");
  EXPECT_EQ(nyDumpStyleSheetHref("C:\\doc\\api"), "api.xsl");
  EXPECT_EQ(nyDumpStyleSheetHref("/tmp/a&b\"c<d>"), "a&amp;b&quot;c&lt;d&gt;.xsl");
}

// The arguments of Collect are unit, class, kind, name, declaration and access. Within each unit
// the output is ordered classes, consts, types, functions and events, whatever the order of the
// reports, and units follow their first report. Repeated reports are filed once with the last text
// ("Int64" wins). A property added later, such as Count, is appended after Items. The access
// column does not appear in the XML.
TEST_F(DumpObjects, FilesEachReportUnderItsUnitByKind) {
  DumpPtr dump = NewDump();
  TNyDocument* doc = dump->Document();
  EXPECT_EQ(xml::NodeName(doc->CurrentNode()), "units");
  EXPECT_EQ(doc->Values("/reference/datetime"), nyDateToStr(nyToday()));

  // The dcl is stored as the bytes given, so the Cp1250 text must come back unchanged.
  const std::string accented = Utf8ToCp1250("function Kc(const S: String = 'Kč'): String;");
  const std::vector<std::vector<std::string>> reports = {
      {"NyProbe", "TNyProbe", "class", "TNyProbe", "TNyObject", ""},
      {"NyProbe", "", "const", "Answer", "42", ""},
      {"NyProbe", "", "const", "Half", "", ""},
      {"NyProbe", "", "type", "TColour", "(cRed,cBlue)", ""},
      {"NyProbe", "", "function", "F", "function F: Integer;", ""},
      {"NyProbe", "TNyProbe", "property", "Items", "String Integer", "RW"},
      {"NyProbe", "TNyProbe", "method", "Twice", "function Twice(X: Integer): Integer;", ""},
      {"NyProbe", "", "event", "OnPing", "procedure OnPing;", ""},
      {"NyOther", "", "function", "Kc", accented, ""},
      // The same declarations again (the load pass): filed once, the last
      // text kept.
      {"NyProbe", "", "function", "F", "function F: Int64;", ""},
      {"NyProbe", "TNyProbe", "property", "Items", "String Integer", "RW"},
      {"NyProbe", "TNyProbe", "property", "Count", "Integer", "R"},
      {"NyProbe", "TNyProbe", "class", "TNyProbe", "TNyObject", ""},
  };
  for (const auto& r : reports) dump->Collect(r[0], r[1], r[2], r[3], r[4], r[5]);
  EXPECT_EQ(doc->XXmlString(),
            "<units>"
            "<unit name=\"NyProbe\">"
            "<classes><class name=\"TNyProbe\"><dcl>TNyObject</dcl>"
            "<properties><property name=\"Items\"><dcl>[Integer]: String</dcl></property>"
            "<property name=\"Count\"><dcl>: Integer</dcl></property></properties>"
            "<methods><method name=\"Twice\"><dcl>function Twice(X: Integer): Integer;</dcl></method></methods>"
            "</class></classes>"
            "<consts><const name=\"Answer\"><dcl>42</dcl></const><const name=\"Half\"><dcl></dcl></const></consts>"
            "<types><type name=\"TColour\"><dcl>(cRed,cBlue)</dcl></type></types>"
            "<functions><function name=\"F\"><dcl>function F: Int64;</dcl></function></functions>"
            "<events><event name=\"OnPing\"><dcl>procedure OnPing;</dcl></event></events>"
            "</unit>"
            "<unit name=\"NyOther\"><functions><function name=\"Kc\"><dcl>" +
                accented +
                "</dcl></function></functions></unit>"
                "</units>");
}

// The names hold quotes, brackets, a pipe and a leading slash. An XPath predicate built from them
// would select other nodes or fail to parse. The count of 3 shows that no report was misfiled or
// doubled. Function 1 holding "again …" shows that each second report found its own entry by exact
// name.
TEST_F(DumpObjects, NamesAreNeverReadAsPaths) {
  DumpPtr dump = NewDump();
  // Names that an XPath built from them would misread.
  const std::string names[] = {"a']|//*|x['", "b\"c", "/reference"};
  for (const auto& n : names) dump->Collect("NyOdd", "", "function", n, "function " + n, "");
  for (const auto& n : names) dump->Collect("NyOdd", "", "function", n, "again " + n, "");
  TNyDocument* doc = dump->Document();
  EXPECT_EQ(doc->Count("/reference/units/unit/functions/function"), 3);
  EXPECT_EQ(doc->XString("string(/reference/units/unit/functions/function[2]/@name)"), "b\"c");
  EXPECT_EQ(doc->XString("string(/reference/units/unit/functions/function[1]/dcl)"), "again a']|//*|x['");
}

// A report made on a thread other than the test's is not filed, so only NyHere becomes a unit.
TEST_F(DumpObjects, ReportsOfOtherThreadsAreLeftOut) {
  DumpPtr dump = NewDump();
  std::thread other([&] { dump->Collect("NyElsewhere", "", "function", "F", "function F: Integer;", ""); });
  other.join();
  dump->Collect("NyHere", "", "function", "F", "function F: Integer;", "");
  TNyDocument* doc = dump->Document();
  EXPECT_EQ(doc->Count("/reference/units/unit"), 1);
  EXPECT_EQ(doc->Attrs("/reference/units/unit", "name"), "NyHere");
}

// The script has the form "uses A,B,C;begin end." and the names lie between the five characters of
// "uses " and the first ';'.
TEST_F(DumpObjects, TheCollectingScriptNamesEveryRegisteredUnitOnce) {
  const std::string script = nyDumpReferenceScript();
  ASSERT_EQ(script.rfind("uses ", 0), 0u) << script;
  const std::size_t end = script.find(';');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(script.substr(end), ";begin end.");
  std::vector<std::string> named;
  std::string list = script.substr(5, end - 5);
  // The loop runs while at <= size so that the name after the last comma is taken. std::min turns
  // the npos of a missing comma into the end of the list. For "A,B" the comma at 1 gives "A" and
  // at becomes 2; the search then gives npos, clamped to 3, which gives "B", and at becomes 4,
  // which ends the loop.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    named.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  // NyDlg, NyDocument and NyCalc lead, those of them that are registered;
  // then the registry's order.
  std::vector<std::string> expected;
  // A leading unit is expected only when its class, "T" plus the unit name, is registered. The
  // registry's order then follows, skipping units already listed, so a unit shared by several
  // classes is named once.
  for (const char* first : {"NyDlg", "NyDocument", "NyCalc"})
    if (nyFindRegisteredClass(std::string("T") + first)) expected.push_back(first);
  ASSERT_FALSE(expected.empty());
  for (const auto& [name, cls] : nyRegistry())
    if (std::find(expected.begin(), expected.end(), cls->UnitName()) == expected.end())
      expected.push_back(cls->UnitName());
  EXPECT_EQ(named, expected);
}

TEST_F(DumpObjects, WritesTheXmlAndTheHtmlOfTheStyleSheet) {
  test::TempFolder dir;
  ShipFiles(dir);
  const std::string path = dir / "api";
  // Writes api.xml and api.html beside the shipped files. The sorted listing must hold exactly
  // these four files, and the declaration hook is cleared afterwards.
  ASSERT_TRUE(nyDumpReference(path));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"api-articles.xml", "api.html", "api.xml", "api.xsl"}));
  EXPECT_FALSE(ReadHook(&NyHooks::DeclarationDocHook));

  const std::string xmlText = test::ReadRaw(path + ".xml");
  EXPECT_EQ(xmlText.rfind("<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
                          "<?xml-stylesheet href=\"api.xsl\" type=\"text/xsl\"?>",
                          0),
            0u)
      << xmlText.substr(0, 200);
  // xmllint --noout exits with 0 only when the written XML is well formed.
  EXPECT_EQ(test::RunProgram({"xmllint", "--noout", path + ".xml"}).first, 0);

  // Every registered unit that declares something, with its items; the
  // silent class adds no unit.
  auto doc = std::unique_ptr<TNyDocument, void (*)(TNyDocument*)>(new TNyDocument(NyUnownedOwner),
                                                                   [](TNyDocument* d) { TObject::Free(d); });
  doc->LoadFromFile(path + ".xml");
  for (const auto& [name, cls] : nyRegistry()) {
    // Each unit appears once even when several registered classes share it; only the silent class
    // contributes none.
    const int expected = cls == &TNyDumpSilent::StaticClassInfo() ? 0 : 1;
    EXPECT_EQ(doc->Count("/reference/units/unit[@name='" + cls->UnitName() + "']"), expected) << name;
  }
  const std::string probe = "/reference/units/unit[@name='NyDumpProbe']/";
  const std::pair<std::string, std::string> items[] = {
      {"consts/const[@name='NyDumpProbeAnswer']/dcl", "42"},
      {"consts/const[@name='NyDumpProbeHalf']/dcl", ""},
      {"types/type[@name='TNyDumpProbeList']/dcl", "array of Integer"},
      {"functions/function[@name='NyDumpProbeHello']/dcl", "function NyDumpProbeHello(const S: String): String;"},
      {"classes/class[@name='TNyDumpProbe']/dcl", "TNyObject"},
      {"classes/class/methods/method[@name='Twice']/dcl", "function Twice(X: Integer): Integer;"},
      {"classes/class/properties/property[@name='Items']/dcl", "[Integer]: String"},
      {"classes/class/properties/property[@name='Item']/dcl", "[Integer]: String"},
  };
  for (const auto& [p, dcl] : items) {
    EXPECT_EQ(doc->Count(probe + p), 1) << p;
    EXPECT_EQ(doc->XString("string(" + probe + p + ")"), dcl) << p;
  }
  // The articles' root children, in order.
  EXPECT_EQ(doc->Count("/reference/articles/article"), 2);
  EXPECT_EQ(doc->Count("/reference/articles/articles"), 0);

  // xsltproc follows the instruction to the same sheet and gives the same
  // HTML.
  const std::string html = test::ReadRaw(path + ".html");
  EXPECT_NE(html.find("<a href=\"#unit-NyDumpProbe\">NyDumpProbe</a>"), std::string::npos);
  EXPECT_NE(html.find("[Integer]: String"), std::string::npos);
  // RunProgram returns the exit code and the output. Given only the XML, xsltproc applies the
  // sheet named by the stylesheet instruction, and its result must match the written HTML byte for
  // byte.
  const auto [code, viaXsltproc] = test::RunProgram({"xsltproc", path + ".xml"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(viaXsltproc, html);
}

// Articles and Sheet say whether each shipped file is kept, and the texts overwrite them. Entries
// lists what must appear besides the kept inputs. Bad articles stop the run before any XML is
// written, while a bad sheet leaves api.xml without api.html.
TEST_F(DumpObjects, FailuresAnswerFalseAndKeepWhatWasWritten) {
  struct Case {
    const char* Name;
    bool Articles, Sheet;
    const char* ArticlesText;
    const char* SheetText;
    std::vector<std::string> Entries;  // beside the two given files
  };
  // A null text keeps the shipped file as copied by ShipFiles.
  const char* goodSheet = nullptr;  // the program's own
  const Case cases[] = {
      {"missing articles", false, true, nullptr, goodSheet, {}},
      {"articles that do not parse", true, true, "<articles><article>", goodSheet, {}},
      {"missing sheet", true, false, nullptr, nullptr, {"api.xml"}},
      {"sheet that does not compile", true, true, nullptr, "<xsl:stylesheet/>", {"api.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempFolder dir;
    ShipFiles(dir);
    std::vector<std::string> entries = c.Entries;
    if (!c.Articles)
      std::filesystem::remove(dir / "api-articles.xml");
    else
      entries.push_back("api-articles.xml");
    if (c.ArticlesText) test::WriteRaw(dir / "api-articles.xml", c.ArticlesText);
    if (!c.Sheet)
      std::filesystem::remove(dir / "api.xsl");
    else
      entries.push_back("api.xsl");
    if (c.SheetText) test::WriteRaw(dir / "api.xsl", c.SheetText);
    // The expected list is put in sorted order, matching the order of the listing it is compared
    // with.
    std::sort(entries.begin(), entries.end());
    EXPECT_FALSE(nyDumpReference(dir / "api"));
    EXPECT_EQ(dir.Entries(), entries);
    EXPECT_FALSE(ReadHook(&NyHooks::DeclarationDocHook));
  }
  // A folder that does not exist: nothing to read, nothing written.
  EXPECT_FALSE(nyDumpReference("/nonexistent-folder-of-the-reference/api"));
}

TEST_F(DumpObjects, AnOldFileIsReplacedWhole) {
  test::TempFolder dir;
  ShipFiles(dir);
  // The old HTML is far longer than the new one. If the new text were written over the old in
  // place, a tail of x's would be left behind.
  test::WriteRaw(dir / "api.html", std::string(200000, 'x'));
  ASSERT_TRUE(nyDumpReference(dir / "api"));
  const std::string html = test::ReadRaw(dir / "api.html");
  // No run of 101 x's remains and the file begins with the doctype, so the file was replaced as a
  // whole.
  EXPECT_EQ(html.find('x' + std::string(100, 'x')), std::string::npos);
  EXPECT_EQ(html.rfind("<!DOCTYPE", 0), 0u);
}

TEST_F(DumpObjects, ACollectingScriptThatFailsPassesItsErrorOnAndClearsTheHook) {
  test::TempFolder dir;
  ShipFiles(dir);
  // The probe's registration throws while the collecting script is being prepared, and
  // nyDumpReference passes the exception on instead of answering false.
  gProbeFails = true;
  try {
    nyDumpReference(dir / "api");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message.find("the probe unit failed"), std::string::npos) << e.Message;
  }
  // The hook is cleared even on the exception path, and neither output file exists.
  EXPECT_FALSE(ReadHook(&NyHooks::DeclarationDocHook));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"api-articles.xml", "api.xsl"}));
  // Nothing of the failed collection is left behind: the next one works.
  gProbeFails = false;
  EXPECT_TRUE(nyDumpReference(dir / "api"));
}

TEST_F(DumpObjects, TheInstructionNamesAnEscapedFileName) {
  test::TempFolder dir;
  // Both & and ' must be escaped in the instruction, as &amp; and &#39;; xmllint then checks that
  // the escaped instruction still parses.
  const std::string name = "a&b'c";
  ShipFiles(dir, name);
  ASSERT_TRUE(nyDumpReference(dir / name));
  const std::string xmlText = test::ReadRaw(dir / (name + ".xml"));
  EXPECT_NE(xmlText.find("<?xml-stylesheet href=\"a&amp;b&#39;c.xsl\" type=\"text/xsl\"?>"), std::string::npos)
      << xmlText.substr(0, 200);
  EXPECT_EQ(test::RunProgram({"xmllint", "--noout", dir / (name + ".xml")}).first, 0);
}

}  // namespace
}  // namespace ny
