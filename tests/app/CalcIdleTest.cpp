// The program's idle pass runs the live calculations: a calculation made by
// the desktop script runs its slices and ends the program; without slices a
// timer ends it instead and the calculation's note is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/nyMainBlock.h"
#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "common/nyObjects.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

// Collects the HostNote texts from the calculation's script in call order. The test clears it
// first, so only this run's notes count.
std::vector<std::string> gNotes;

class TNyIdleTestHost : public TNyObject {
  NY_OBJECT(TNyIdleTestHost)
 public:
  explicit TNyIdleTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    // HostNote is the one routine the host adds. The calculation's script calls it once per loop
    // pass with IntToStr(I).
    RegisterScriptFunction<&Note>(Class, "HostNote", "procedure HostNote(const S: String);");
  }
  static void Note(const std::string& S) { gNotes.push_back(S); }
};
const TNyClassInfo& TNyIdleTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyIdleTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyIdleTestHost>,
                        &TNyIdleTestHost::RegisterDeclarations);
  return c;
}

// The timer fires every 10 ms and ends the program on its 500th tick. If no calculation slice ever
// runs, the test still ends, but with gNotes empty.
const char* kDesktop =
    "<desktop><timers><timer id=\"t\"><interval>10</interval></timer></timers>"
    "<inlinescript><!--\nprogram D;\nuses NyCalc, NyStd;\nvar Self: TComponent; C: TNyCalc; N: Integer;\n"
    "function On_Form_Open: Boolean; export;\n"
    "begin C := TNyCalc.Create(Self);\n"
    "  C.Source := 'uses NyIdleTestHost, NyStd; var I: Integer; begin for I := 1 to 3 do HostNote(IntToStr(I)); "
    "nyAppTerminate; end.';\n"
    "  C.Process; Result := True; end;\n"
    "function On_t_Tick: Boolean; export; begin N := N + 1; if N = 500 then nyAppTerminate; Result := True; end;\n"
    "begin end.\n--></inlinescript></desktop>";

TEST(CalcIdle, TheMainLoopsIdlePassRunsTheCalculations) {
  gNotes.clear();
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml", kDesktop);
  nyKeepStartingFolder();
  InitUnits();
  RegisterNyClass(TNyIdleTestHost::StaticClassInfo());
  nyParseCommandLine({"razorure", "-Dfile:" + (dir / "desktop.xml")}, "/");
  int code = -1;
  {
    HeadlessLoop loop;
    SetMainEventLoop(&loop);
    code = nyMainBlock(loop);
    // Detaches the loop before it is destroyed at the closing brace.
    SetMainEventLoop(nullptr);
  }
  // Resets the command line to the bare program name, so later tests in this program do not see
  // the desktop file.
  nyParseCommandLine({"razorure"}, "/");
  DoneUnits();
  EXPECT_EQ(code, 0);
  // Exactly "1", "2", "3" in order: all three loop passes ran before the calculation's own
  // nyAppTerminate ended the program.
  EXPECT_EQ(gNotes, (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace ny
