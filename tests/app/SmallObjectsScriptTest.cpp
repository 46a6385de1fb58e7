// The name-value list, the interest calculator and the time-weighted average
// from a script run by the program's unit table: the script's results equal
// those of the same calls made natively.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/nyUnits.h"
#include "common/nyAverages.h"
#include "common/nyCommonSwitches.h"
#include "common/nyInterests.h"
#include "scripting/nyMultiEqus.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

// What tests/app/data/SmallObjects.pas prints, made by native calls.
std::string NativeResults() {
  // r gathers each result as a name=value line for comparison with the script's output; m is the
  // list the calls work on.
  TNyMultiEqu r(NyUnownedOwner), m(NyUnownedOwner);
  // The text mixes CR LF and LF line ends and holds both "a" and "A"; the check "a=1" below shows
  // that looking up "A" gives the first line's value.
  m.SetText("a=1\r\nb=x\nA=2");
  r.SetValueS("a", m.ValueS("A"));
  // The check "a2=2" below is what looking up "a" must give after this empty entry is added.
  m.Add("a=");
  r.SetValueS("a2", m.ValueS("a"));
  m.SetValueF("half", 0.5, 2);
  m.SetValueF("hundred", 100, 2);
  r.SetValueI("count", 0, m.Count());
  r.SetValueS("first", m.Names(0));
  r.SetValueS("half", m.ValueS("half"));
  r.SetValueS("hundred", m.ValueS("hundred"));
  r.SetValueS("default", m.ValueT("missing", "dflt"));

  TNyInterest i(NyUnownedOwner);
  i.Add(44957, 1000);
  r.SetValueF("amount", 0, i.Amount(44986, 0.12));
  // The same call made twice gives the same value, so the checked line is "same=0".
  r.SetValueI("same", 0, i.Add(44957, 0) - i.Add(44957, 0));
  // The interest of the amount that a rate of 0.0375 produces must give that rate back, checked as
  // "rate=0.0375".
  r.SetValueF("rate", 0, i.Interest(45292, i.Amount(45292, 0.0375)));
  r.SetValueF("yield", 0, i.Yield(45292, 0.1));
  double mean, lo, hi;
  // mean, lo and hi are outputs of the call.
  i.YieldStandardDeviation(45292, 0.1, 0.02, mean, lo, hi);
  r.SetValueF("mean", 0, mean);
  r.SetValueF("low", 0, lo);
  r.SetValueF("high", 0, hi);
  TNyInterest b(NyUnownedOwner);
  b.Add(44927, 100);
  b.Add(45017, -300);
  r.SetValueF("balanced", 0, b.BalancedAmount(45292, 0, 0.1, 0.2));
  r.SetValueF("saldo", 0, b.Saldo(45017));
  r.SetValueF("dates1", 0, b.Dates(1));

  TNyAverage a(NyUnownedOwner);
  a.SetScope(10);
  a.Add(100, 10);
  a.Add(120, 10);
  r.SetValueF("peak", 0, a.AverageValue(100));
  a.Delete(1);
  r.SetValueF("single", 0, a.AverageValue(100));
  r.SetValueF("lowtime", 0, a.LowTime());
  r.SetValueF("hightime", 0, a.HighTime());
  // This text is the whole expected output; its lines end with CR LF, as the checks below show.
  return r.GetText();
}

TEST(SmallObjectsScript, PrintsWhatTheNativeCallsGive) {
  nyKeepStartingFolder();
  InitUnits();
  // Binary mode keeps the script's bytes and line ends as they are.
  std::ifstream f(std::string(NY_TEST_DATA) + "/SmallObjects.pas", std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(source.empty());
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "SmallObjects";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  const std::string expected = NativeResults();
  // The script must print exactly the native text, line for line.
  EXPECT_EQ(r.Out, expected);
  // The checks of the native tests, seen through the script.
  for (const char* line : {"a=1\r\n", "a2=2\r\n", "half=2.0\r\n", "hundred=002\r\n", "default=dflt\r\n",
                           "amount=10.3\r\n", "same=0\r\n", "rate=0.0375\r\n", "balanced=-27.5\r\n"})
    EXPECT_NE(r.Out.find(line), std::string::npos) << line;
  DoneUnits();
}

TEST(SmallObjectsScript, BadIndexesReachTheScriptAsErrors) {
  nyKeepStartingFolder();
  InitUnits();
  struct Case {
    const char* Statement;
    const char* Message;
  };
  const Case cases[] = {
      {"WriteLn(FloatToStr(I.Values[0]));", "Index out of bounds"},
      {"I.Dates[-1] := 3;", "Index out of bounds"},
      {"A.Delete(0);", "List index out of bounds (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Statement);
    const std::string source =
        "uses NyInterest, NyAverage;\nvar O: TComponent; I: TNyInterest; A: TNyAverage;\nbegin\n"
        "O := TComponent.Create(nil); I := TNyInterest.Create(O); A := TNyAverage.Create(O);\n"
        "try " + std::string(c.Statement) + " finally O.Free; end;\nend.";
    TNyScriptRun run;
    run.Source = source;
    run.ModuleName = "bad";
    const TNyScriptResult r = NyRunScript(run);
    // An error that no script handler caught ends the run with exit code 2, with its message in
    // Err.
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  DoneUnits();
}

}  // namespace
}  // namespace ny
