// nyscript's runner runs a script as the program runs a module's script:
// the main block has the program's owners, and a failing method names its
// cause wherever the error goes. (The runner's database and temporary files
// are tested through the nyscript command, tests/tools.)
#include <gtest/gtest.h>

#include <string>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/text/Cp1250.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    nyKeepStartingFolder();
    SetMainEventLoop(&Loop);
    InitUnits();
  }
  void TearDown() override {
    DoneUnits();
    SetMainEventLoop(nullptr);
  }
  // The script (UTF-8 here) through the runner.
  static TNyScriptResult Run(const std::string& Source) {
    const std::string source = Utf8ToCp1250(Source);
    TNyScriptRun run;
    run.Source = source;
    run.ModuleName = "t";
    TNyScriptResult r = NyRunScript(run);
    r.Out = Cp1250ToUtf8(r.Out);
    r.Err = Cp1250ToUtf8(r.Err);
    return r;
  }

  HeadlessLoop Loop;
};

TEST_F(ScriptRun, TheMainBlockHasTheProgramsOwners) {
  const TNyScriptResult r = Run(
      "uses NyStd, NyModule;\n"
      "var Self: TNyModule; Script: TNyScript; d: TNyDocument;\n"
      "begin\n"
      "  WriteLn(nyBooleanToStr(ThisScript = Script) + nyBooleanToStr(Self.Script = Script) +\n"
      "    nyBooleanToStr(Self = Module('self')));\n"
      "  d := TNyDocument.Create(Temporary);\n"
      "  d.XmlString := '<a>x</a>';\n"
      "  WriteLn(d.Values['/a']);\n"
      "end.");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "111\nx\n");
  EXPECT_EQ(r.ExitCode, 0);
}

// A method that raises: the script's ExceptionParam holds its message, and
// the error of a handler that lets it pass names it below the first line.
TEST_F(ScriptRun, AFailingMethodNamesItsCause) {
  const struct {
    const char* Call;
    const char* Cause;
  } cases[] = {
      {"d.LoadFromFile('/nonexistent/x.xml')", "Cannot open file /nonexistent/x.xml"},
      {"d.EndUpdate", "Unbalanced begin end update"},
      {"n.LoadFromFile('x.xml')", "Method TNYDOCUMENT.LOADFROMFILE called on a nil object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    const TNyScriptResult r = Run(
        std::string("uses NyModule;\n"
                    "var d, n: TNyDocument;\n"
                    "procedure Fail; export;\nbegin\n  ") +
        c.Call +
        ";\nend;\n"
        "begin\n"
        "  d := TNyDocument.Create(Temporary);\n"
        "  try Fail; except WriteLn('param: ' + ExceptionParam); end;\n"
        "  try ThisScript.Execute('Fail', Null, []); except WriteLn('handler: ' + ExceptionParam); end;\n"
        "end.");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind(std::string("param: ") + c.Cause, 0), 0u) << r.Out;
    const std::string handler = "handler: Error running proc Fail:\r\nt(5/";
    const std::size_t at = r.Out.find(handler);
    ASSERT_NE(at, std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(std::string("):\r\nCould not call proc:\r\n") + c.Cause, at), std::string::npos) << r.Out;
  }
}

}  // namespace
}  // namespace ny
