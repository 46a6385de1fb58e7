// The script API reference of the program's own units, as a user gets it:
// a script calling nyDumpReference, and the program started with switch z.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/nyMainBlock.h"
#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyObjects.h"
#include "diagnostics/nyDumpObjects.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "tests/support/TestFiles.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

// The program's own sheet and articles beside Dir/api.
void ShipFiles(const test::TempFolder& Dir) {
  // The sheet and the articles are copied from the source tree's diagnostics folder; the second
  // test shows that, without them beside the path, nothing is written and the error names
  // api-articles.xml.
  const std::string src = std::string(NY_SOURCE_DIR) + "/diagnostics/";
  test::WriteRaw(Dir / "api.xsl", test::ReadRaw(src + "nyDumpObjects.xsl"));
  test::WriteRaw(Dir / "api-articles.xml", test::ReadRaw(src + "nyDumpObjects-articles.xml"));
}

// Each test runs between InitUnits and DoneUnits, with the starting folder kept, so the registry
// it reads holds the program's units.
class DumpReference : public ::testing::Test {
 protected:
  void SetUp() override {
    nyKeepStartingFolder();
    InitUnits();
  }
  void TearDown() override { DoneUnits(); }
};

TEST_F(DumpReference, AScriptWritesTheReferenceOfEveryUnit) {
  test::TempFolder dir;
  ShipFiles(dir);
  const std::string path = dir / "api";
  // nyBooleanToStr turns the dump's result into the line checked below: "1" when the reference was
  // written, "0" when it was not.
  const std::string source = "uses NyStd; begin WriteLn(nyBooleanToStr(nyDumpReference('" + path + "'))); end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "dump";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "1\n");
  // The dump adds only api.xml and api.html beside the two shipped files.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"api-articles.xml", "api.html", "api.xml", "api.xsl"}));
  // The dump leaves no DeclarationDocHook in place once it returns.
  EXPECT_FALSE(ReadHook(&NyHooks::DeclarationDocHook));

  // The document has NyUnownedOwner, so the deleter frees it with TObject::Free when the test
  // ends, even after a failed assertion.
  std::unique_ptr<TNyDocument, void (*)(TNyDocument*)> doc(new TNyDocument(NyUnownedOwner),
                                                           [](TNyDocument* d) { TObject::Free(d); });
  doc->LoadFromFile(path + ".xml");
  // Every unit the program registers declares at least its class.
  ASSERT_FALSE(nyRegistry().empty());
  // Each registered class's unit appears exactly once, and the count below equals the registry's
  // size, so the reference has no unit beyond those the registry names.
  for (const auto& [name, cls] : nyRegistry())
    EXPECT_EQ(doc->Count("/reference/units/unit[@name='" + cls->UnitName() + "']"), 1) << name;
  EXPECT_EQ(doc->Count("/reference/units/unit"), static_cast<int>(nyRegistry().size()));
  for (const char* unit : {"NyStd", "NyRegExp", "NyDocument", "NyCalc"})
    EXPECT_EQ(doc->Count(std::string("/reference/units/unit[@name='") + unit + "']"), 1) << unit;
  EXPECT_EQ(doc->XString("string(/reference/units/unit[@name='NyStd']/functions/function[@name='nyDumpReference']/dcl)"),
            "function nyDumpReference(const Path: String): Boolean;");
  EXPECT_EQ(doc->XString("string(/reference/units/unit[@name='NyDocument']/classes/class[@name='TNyDocument']/"
                         "properties/property[@name='XIs']/dcl)"),
            "[String]: Boolean");

  // The HTML the program wrote must match, byte for byte, what xsltproc makes of the same XML.
  const auto [code, html] = test::RunProgram({"xsltproc", path + ".xml"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(html, test::ReadRaw(path + ".html"));
  EXPECT_NE(html.find("<a href=\"#unit-NyStd\">NyStd</a>"), std::string::npos);
}

TEST_F(DumpReference, AReferenceNotWrittenSaysWhy) {
  // Without the articles and the style sheet beside the path.
  test::TempFolder bare;
  const std::string path = bare / "api";
  std::vector<std::string> traced, shown;
  // Both hooks capture into locals; they are cleared before any assertion, so a failing ASSERT
  // cannot leave them pointing at freed vectors.
  SetTraceOutputHook([&](const std::string& Text, int) { traced.push_back(Text); });
  SetDumpReferenceErrorOutput([&](const std::string& Text) { shown.push_back(Text); });
  const std::string source = "uses NyStd; begin WriteLn(nyBooleanToStr(nyDumpReference('" + path + "'))); end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "dump";
  const TNyScriptResult r = NyRunScript(run);
  SetDumpReferenceErrorOutput({});
  SetTraceOutputHook({});
  EXPECT_EQ(r.Out, "0\n");
  const std::string why = "The script API reference " + path + " was not written: ";
  ASSERT_EQ(shown.size(), 1u);
  // rfind with position 0 is a starts-with check: the message opens with the path and "was not
  // written".
  EXPECT_EQ(shown[0].rfind(why, 0), 0u) << shown[0];
  EXPECT_NE(shown[0].find("api-articles.xml"), std::string::npos) << shown[0];
  EXPECT_NE(std::find(traced.begin(), traced.end(), shown[0]), traced.end()) << "the same line reaches the trace";
  // A refused dump leaves no partial api.xml or api.html behind.
  EXPECT_TRUE(bare.Entries().empty());
}

// The main block with switch z: the exit code, nothing else started.
int RunWithSwitchZ(const std::string& Path) {
  // Switch z carries the path glued to it; the command line is parsed again at the end with no
  // switches, so later tests do not see z.
  nyParseCommandLine({"razorure", "-z" + Path}, "/");
  int code = -1;
  {
    HeadlessLoop loop;
    // The loop is unset before it leaves scope, and no module may have started: switch z ends the
    // block after the dump.
    SetMainEventLoop(&loop);
    code = nyMainBlock(loop);
    EXPECT_TRUE(nyModuleList().empty());
    SetMainEventLoop(nullptr);
  }
  nyParseCommandLine({"razorure"}, "/");
  return code;
}

TEST_F(DumpReference, SwitchZWritesTheReferenceAndEnds) {
  test::TempFolder dir;
  ShipFiles(dir);
  EXPECT_EQ(RunWithSwitchZ(dir / "api"), 0);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"api-articles.xml", "api.html", "api.xml", "api.xsl"}));
  // Without the articles nothing is written and the exit code says so.
  test::TempFolder bare;
  // Without the articles the exit code is 1 and the folder stays empty.
  EXPECT_EQ(RunWithSwitchZ(bare / "api"), 1);
  EXPECT_TRUE(bare.Entries().empty());
}

}  // namespace
}  // namespace ny
