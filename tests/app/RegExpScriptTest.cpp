// The program's unit table gives nyscript the unit NyRegExp: a script builds
// its documents and runs Process and the analyser on them.
#include <gtest/gtest.h>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

TEST(ProgramUnits, ScriptsUseRegularExpressions) {
  // The starting folder is kept and the units set up before any script runs; DoneUnits at the end
  // pairs with this InitUnits.
  nyKeepStartingFolder();
  InitUnits();
  // Lines end in CR LF, and the doubled backslashes reach the script as \w and \d. The pattern
  // matches each name=number pair of 'a=1, b=22', so D gets one result per pair: a/1, then b/22.
  const std::string source =
      "program P;\r\nuses NyRegExp;\r\nvar O: TComponent; Q, D: TNyDocument; R: TNyRegExp; S: String;\r\n"
      "begin\r\n"
      "  O := TComponent.Create(nil);\r\n"
      "  Q := TNyDocument.Create(O); D := TNyDocument.Create(O); R := TNyRegExp.Create(O);\r\n"
      "  Q.XmlString := '<regexp><pattern><k>\\w+</k>=<v>\\d+</v></pattern></regexp>';\r\n"
      "  D.XmlString := '<data/>';\r\n"
      "  R.Input := 'a=1, b=22';\r\n"
      "  R.Process(Q, D);\r\n"
      "  WriteLn(D.XXmlString);\r\n"
      "  Q.XmlString := '<rules><rule><a repeat=\"*\">;</a></rule></rules>'; D.XmlString := '<r/>';\r\n"
      "  if nyReAnalyze(Q, D, 'x;y;z') then WriteLn(D.XXmlString);\r\n"
      "  S := 'p q'; WriteLn(nyRegSplit(S, '\\s') + '|' + S);\r\n"
      "  O.Free;\r\n"
      "end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "regexp";
  const TNyScriptResult r = NyRunScript(run);
  // An empty Err and exit code 0 mean the script compiled with NyRegExp in its uses clause and ran
  // to its end.
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  // In the third line, nyRegSplit on 'p q' returned 'p' and left 'q' in S.
  EXPECT_EQ(r.Out,
            "<data><result><k>a</k><v>1</v></result><result><k>b</k><v>22</v></result></data>\n"
            "<r><a>x</a><a>y</a></r>\n"
            "p|q\n");
  DoneUnits();
}

}  // namespace
}  // namespace ny
