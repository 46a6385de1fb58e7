// The script corpus: every tests/engine/scripts/NAME.pas runs through the
// script runner with NAME.in as its input (when present); what it writes must
// equal NAME.out and its messages NAME.err (each empty when the file is
// missing). Files are UTF-8; the scripts see Windows-1250. Every image the
// compiler writes must also pass the loader and the stack-height verifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/secompverify.h"
#include "platform/text/Cp1250.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

namespace fs = std::filesystem;

// Rooted at NY_SOURCE_DIR rather than the working directory.
fs::path ScriptDir() { return fs::path(NY_SOURCE_DIR) / "tests" / "engine" / "scripts"; }

std::string ReadFile(const fs::path& P) {
  std::ifstream f(P, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ScriptDir()))
    if (e.path().extension() == ".pas") names.push_back(e.path().stem().string());
  // Sorted because directory order is not fixed, so the order and names of the cases stay stable.
  std::sort(names.begin(), names.end());
  return names;
}

class ScriptCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptCorpus, RunsAsExpected) {
  const fs::path base = ScriptDir() / GetParam();
  // Files are converted to Windows-1250 before the run and the output back to UTF-8 after it, so
  // every comparison is made in UTF-8.
  const std::string source = Utf8ToCp1250(ReadFile(base.string() + ".pas"));
  const std::string input = Utf8ToCp1250(ReadFile(base.string() + ".in"));
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = GetParam();
  run.In = input;
  TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(Cp1250ToUtf8(r.Out), ReadFile(base.string() + ".out"));
  EXPECT_EQ(Cp1250ToUtf8(r.Err), ReadFile(base.string() + ".err"));
  const std::string err = ReadFile(base.string() + ".err");
  // Exit code from the expected messages: an .err that starts with '[Error]' means 1, one that
  // mentions 'Runtime error' anywhere means 2, anything else 0. rfind from position 0 only tests
  // the prefix.
  const int expectedExit = err.rfind("[Error]", 0) == 0 ? 1 : err.find("Runtime error") != std::string::npos ? 2 : 0;
  EXPECT_EQ(r.ExitCode, expectedExit);
  // The verifier runs only when the runner gave back an image.
  if (!r.Image.empty()) {
    std::string why;
    // The disassembly is printed only when the check fails.
    EXPECT_TRUE(SeVerifyImage(r.Image, why)) << why << "\n" << SeDisassemble(r.Image);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptCorpus, ::testing::ValuesIn(ScriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& I) { return I.param; });

TEST(ScriptRunner, DumpListsTheProcedures) {
  TNyScriptRun run;
  // P is the second procedure, so the dump lists the main program as proc 0 and the call to P as
  // call 1.
  run.Source = "procedure P; begin end; begin P; end.";
  run.ModuleName = "m";
  run.Dump = true;
  TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("proc 0 (main)"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("call 1"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace ny

#include "engine/sebuiltins.h"
#include "engine/secompiler.h"
#include "engine/seexec.h"
#include "engine/setypes.h"

namespace ny {
namespace {

TEST(ScriptRunner, ExportedFunctionIsCalledByTheHost) {
  TSePascalCompiler c;
  ASSERT_TRUE(c.Compile("function Twice(x: Integer; var Log: string): Integer; export;\n"
                        "begin Result := x * 2; Log := Log + 'called'; end;\n"
                        "begin end."));
  std::string image;
  ASSERT_TRUE(c.GetImage(image));
  TSeExec exec;
  SeRegisterBuiltins(&exec);
  ASSERT_TRUE(exec.LoadImage(image));
  // Exported names are looked up upper-cased; a negative number means not found.
  const std::int32_t no = exec.FindExportedProc("TWICE");
  ASSERT_GE(no, 0);
  TSeValueRec* log = SeCreateValue(exec.MemoryManager(), exec.FindBaseType(btString));
  TSeValueRec* x = SeCreateValue(exec.MemoryManager(), exec.FindBaseType(btS32));
  TSeValueRec* result = SeCreateValue(exec.MemoryManager(), exec.FindBaseType(btS32));
  ASSERT_TRUE(log && x && result);
  SeSetParamInteger(x, 21);
  // A var parameter is the caller's value itself.
  TSeList args;
  // Arguments go last first with the result on top, as LayStack lays them: Log, then x, then the
  // result.
  args.Add(log);
  args.Add(x);
  args.Add(result);
  EXPECT_TRUE(exec.CallProcByNumber(&args, static_cast<std::uint32_t>(no)));
  EXPECT_EQ(SeGetParamInteger(result), 42);
  EXPECT_EQ(SeGetParamString(log), "called");
  // These values were made outside any list, so each is released by hand.
  for (TSeValueRec* v : {log, x, result}) SeDisposeValue(v);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

TEST(ScriptRunner, StreamsInputAndOutputAsTheScriptRuns) {
  std::vector<std::string> events;
  // The last line has no break, so ReadAll ends its text with 'tail' and no line end.
  std::vector<std::pair<std::string, bool>> lines = {{"Ann", true}, {"x", true}, {"tail", false}};
  std::size_t next = 0;
  TNyScriptRun run;
  run.Source =
      "var s: string;\n"
      "begin Write('name? '); s := ReadLn; WriteLn('hi ' + s); Log('log'); Write(ReadAll);\n"
      "  if EoF then WriteLn('.'); end.";
  run.ReadLine = [&](std::string& Line, bool& HadBreak) {
    events.push_back("read");
    // Returning false reports end of input; ReadAll and EoF each ask once more and get it.
    if (next >= lines.size()) return false;
    Line = lines[next].first;
    HadBreak = lines[next].second;
    ++next;
    return true;
  };
  run.WriteOut = [&](std::string_view T) { events.push_back("out:" + std::string(T)); };
  run.WriteErr = [&](std::string_view T) { events.push_back("err:" + std::string(T)); };
  TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  // Output written before a read reaches WriteOut ahead of that read, and Log goes to WriteErr;
  // with both callbacks set nothing collects in r.Out.
  EXPECT_EQ(events, (std::vector<std::string>{"out:name? ", "read", "out:hi Ann\n", "err:log\n", "read", "read",
                                              "read", "out:x\ntail", "read", "out:.\n"}));
}

}  // namespace
}  // namespace ny
