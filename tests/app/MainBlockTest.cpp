// The headless host: a desktop document from switch D runs its script, its
// timers and its completions until nyAppTerminate; an "On_Form_Open" that
// answers False, or a desktop that cannot be read, ends start-up with the
// fatal start-up error and exit code 1.
#include <gtest/gtest.h>

#include "app/nyMainBlock.h"
#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

const char* kDesktop =
    "<desktop><timers><timer id=\"t\"><interval>10</interval></timer></timers>"
    "<inlinescript><!--\nprogram D;\nuses NyModule, NyStd;\nvar N: Integer;\n"
    "function On_Form_Open: Boolean; export; begin Module('self').InitCompletion('c', 'Done', '', 0); "
    "Result := %s; end;\n"
    "function On_t_Tick: Boolean; export; begin N := N + 1; "
    "if N = 2 then Module('self').CloseCompletion('c', False, 'ok', ''); Result := True; end;\n"
    "procedure Done(Id: String; B: Boolean; C: TNyContext; X: TNyCompletion); export;\n"
    "begin nyTrace('done ' + Id + ' ' + X.ResultValue); nyAppTerminate; end;\n"
    "begin end.\n--></inlinescript></desktop>";

// Runs the main block on a desktop whose "On_Form_Open" answers Answer;
// the exit code and what went to standard error.
std::pair<int, std::string> RunDesktop(const std::string& DesktopUrl) {
  nyKeepStartingFolder();
  InitUnits();
  nyParseCommandLine({"razorure", "-D" + DesktopUrl}, "/");
  int code = -1;
  testing::internal::CaptureStderr();
  {
    HeadlessLoop loop;
    SetMainEventLoop(&loop);
    code = nyMainBlock(loop);
    EXPECT_TRUE(nyModuleList().empty());
    SetMainEventLoop(nullptr);
  }
  std::string err = testing::internal::GetCapturedStderr();
  nyParseCommandLine({"razorure"}, "/");
  DoneUnits();
  return {code, err};
}

std::string DesktopText(const char* Answer) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, kDesktop, Answer);
  return buf;
}

TEST(MainBlock, RunsTheDesktopUntilTerminated) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml", DesktopText("True"));
  const auto [code, err] = RunDesktop("file:" + (dir / "desktop.xml"));
  EXPECT_EQ(code, 0) << err;
}

TEST(MainBlock, StartUpErrorsEndWithCodeOne) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml", DesktopText("False"));
  {
    const auto [code, err] = RunDesktop("file:" + (dir / "desktop.xml"));
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Chyba při spouštění - program bude ukončen!\nCannot open desktop\n"), std::string::npos) << err;
  }
  {
    const auto [code, err] = RunDesktop("file:" + (dir / "missing.xml"));
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Cannot open desktop file:" + (dir / "missing.xml")), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace ny
