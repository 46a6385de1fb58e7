// A chart built by a script through NyGraph, as nyscript runs it with the
// program's unit table: the values it reads back are the chart's.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

TEST(ChartScript, BuildsAChartAndReadsItBack) {
  nyKeepStartingFolder();
  InitUnits();
  std::ifstream f(std::string(NY_TEST_DATA) + "/Chart.pas", std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(source.empty());
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "Chart";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  // Points in ascending X, their Y normalised between the norms and read
  // back in the series' own units; a definition's running sum.
  EXPECT_EQ(r.Out,
            "series 1, legend 1\n"
            "points 1:380 3:370\n"
            "lownorm 36, caption Pacient\r\n\n"  // the caption reads as lines
            "bars 1 3 6, index 0\n");
}

}  // namespace
}  // namespace ny
