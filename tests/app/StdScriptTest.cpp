// Every routine of the standard script unit called from a script, run by
// nyscript's runner and by the program's script adapter after the program's
// unit table started: each line of the script's output equals what the same
// call gives natively (or the effect the call must have). Outside programs are
// stubs first on PATH; the routines that end, restart or suspend the program
// run in a child process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "../common/CommonTestUtil.h"
#include "../support/TestFiles.h"
#include "app/nyUnits.h"
#include "common/Crypto.h"
#include "common/R_WGS84.h"
#include "common/md5unit.h"
#include "common/nyCommon.h"
#include "common/nyHooks.h"
#include "common/nyVersionInfo.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "documents/nyLfs.h"
#include "platform/text/Cp1250.h"
#include "platform/core/FileSystem.h"
#include "platform/sys/SysLauncher.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyRegExps.h"
#include "scripting/nyScripts.h"
#include "scripting/nyStds.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

// One call: Code leaves its outcome in the String R; Expected is what it
// must be.
struct Call {
  // Pascal statements spliced into the script between a reset of R and a WriteLn of it; they may
  // use any variable that Source declares.
  std::string Code;
  // The exact text that the line printed for this call must hold, without its line end.
  std::string Expected;
};

// Formats with the program's own nyDoubleToStr, so an expected number reads exactly as the
// script's nyDoubleToStr prints it.
std::string D(double V) { return nyDoubleToStr(V); }
std::string I(long long V) { return std::to_string(V); }
template <class F>
std::string Outcome(F Fn, const std::string& Done) {
  try {
    Fn();
    return Done;
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  }
}

// Records each sound request as "event:" or "file:" plus its name, appended in order, so a test
// can see what the script's sound routines passed on.
struct Player : ISoundPlayer {
  std::string Played;
  void PlayEvent(const std::string& E) override { Played += "event:" + E; }
  void PlayFile(const std::string& P) override { Played += "file:" + P; }
};

class StdScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub folder goes first on PATH, so stub programs shadow system ones of the same name;
    // /usr/bin and /bin stay after it for /bin/sh and the other tools.
    Stubs = Dir / "bin";
    std::filesystem::create_directories(Stubs);
    Env.Set("PATH", Stubs + ":/usr/bin:/bin");
    // The XDG folders point into the test's temporary folder, so settings and data that the
    // routines write stay inside it.
    Env.Set("XDG_CONFIG_HOME", Dir / "config");
    Env.Set("XDG_DATA_HOME", Dir / "data");
    Env.Set("XDG_DATA_DIRS", Dir / "sys");
    nyKeepStartingFolder();
    // The unit table starts only after the environment is set; TearDown stops it.
    InitUnits();
  }
  void TearDown() override { DoneUnits(); }
  // A stub program that records its arguments in <Name>.args and exits
  // with Code.
  void Stub(const std::string& Name, int Code) {
    // The stub is a shell script that writes its arguments, space-separated on one line, to
    // Dir/<Name>.args (beside the bin folder, not in it) and exits with Code; chmod 0700 makes it
    // runnable.
    const std::string path = Stubs + "/" + Name;
    test::WriteRaw(path, "#!/bin/sh\necho \"$@\" > '" + Dir / Name + ".args'\nexit " + std::to_string(Code) + "\n");
    ::chmod(path.c_str(), 0700);
  }
  // The script of the calls; P is the test's folder with a final "/".
  std::string Source(const std::vector<Call>& Calls, const std::string& Uses = "Classes, NyStd") const {
    // Every call shares these variables; P is written in CP1250, the encoding the script source is
    // in, like the other non-ASCII literals of these tests.
    std::string s = "program StdCalls;\nuses " + Uses +
                    ";\nvar R, S, T, P: String; I, J, K: Integer; B: Boolean; X, Y, Lo, La: Double;\n"
                    "  L: TStringList; C: TCharSet;\nbegin\n  P := '" + Utf8ToCp1250(Dir.Path) + "/';\n";
    // Clearing R before each call makes a call that never sets R print an empty line instead of
    // the previous call's result; one WriteLn per call keeps output lines and calls in step.
    for (const Call& c : Calls) s += "  R := ''; " + c.Code + ";\n  WriteLn(R);\n";
    return s + "end.\n";
  }
  // nyscript ends a line with LF, the program with CR LF.
  static std::string Expected(const std::vector<Call>& Calls, const char* Eol) {
    std::string out;
    for (const Call& c : Calls) out += c.Expected + Eol;
    return out;
  }
  // Runs the calls through nyscript's runner and the program's adapter.
  void Check(const std::function<std::vector<Call>()>& Calls) {
    {
      // Calls is invoked once per run, so the native expectations and the per-run resets inside it
      // (such as clearing the recorded sounds) are made anew just before each run.
      const std::vector<Call> calls = Calls();
      const std::string source = Source(calls);
      TNyScriptRun run;
      run.Source = source;
      run.ModuleName = "StdCalls";
      const TNyScriptResult r = NyRunScript(run);
      // Only "[Error]" entries fail this check; other text on Err is allowed.
      EXPECT_EQ(r.Err.find("[Error]"), std::string::npos) << r.Err;
      EXPECT_EQ(r.Out, Expected(calls, "\n")) << "nyscript";
    }
    {
      const std::vector<Call> calls = Calls();
      std::string out;
      // The program's adapter gets the same source, with an empty second argument, and collects
      // the script's output in out.
      nyRunScriptString(Source(calls), "", out);
      EXPECT_EQ(out, Expected(calls, "\r\n")) << "program";
    }
  }
  test::TempFolder Dir{"nystd"};
  nytest::EnvGuard Env;
  std::string Stubs;
};

TEST_F(StdScript, ErrorsTraceProgramAndInput) {
  FakeScreen screen;
  // The fake screen's bounds give the "1600x900" that the script must read.
  screen.Bounds = {0, 0, 1600, 900};
  FakeInputState input;
  // With only Shift and the left button held, the six flags in the order Escape, Shift, Alt,
  // Control, left button, right button read "010010".
  input.press(InputKey::Shift);
  input.press(InputKey::LeftButton);
  ScopedUiServices ui({&screen, &input});
  Player player;
  SetSoundPlayer(&player);
  Check([&] {
    // Cleared on each run, so after both runs Played holds only the second run's sound.
    player.Played.clear();
    std::vector<Call> c = {
        {"try nyError(' bad  '); except R := ExceptionParam; end", "bad"},
        {"nyBreak; R := 'went on'", "went on"},
        {"try nyCheck('op', 'E1'); except R := ExceptionParam; end; nyCheck('op', ' ')", "Error on operation op:\r\nE1"},
        {"nyTrace('+a'); nyTrace('b'); nyTrace('-c'); nyAnimate('step', 50); R := 'traced'", "traced"},
        {"B := True; R := nyDumpBoolean(B)", "01"},
        {"R := nyVersion + ' ' + IntToStr(nyCmpVersions('1.2.3', '1.10'))", nyVersion() + " " + I(nyCmpVersions("1.2.3", "1.10"))},
        {"R := nyDoubleToStr(nyExeDateTime) + ' ' + IntToStr(nyExeSize) + ' ' + nyExeFile + ' ' + nySelfPath",
         D(nyExeDateTime()) + " " + I(nyExeSize()) + " " + nyExeFile() + " " + nySelfPath()},
        {"R := nyBooleanToStr(nyMemorySize >= 0)", "1"},
        {"R := nyInternalWs + ' ' + IntToStr(nyInternalWsPort)", nyInternalWs() + " " + I(nyInternalWsPort())},
        {"nySleep(1); I := nyTickCount; R := 'slept'", "slept"},
        {"nyWaitCursorOn; nyWaitCursorOff; try nyWaitCursorOff; except R := ExceptionParam; end",
         "Unbalanced nyWaitCursorOn/Off"},
        {"nyGetScreenSize(I, J); R := IntToStr(I) + 'x' + IntToStr(J)", "1600x900"},
        {"R := nyUserName + '@' + nyComputerName", nyUserName() + "@" + nyComputerName()},
        {"R := IntToStr(nyParamCount) + ' ' + nyParamItem(0)", I(nyParamCount()) + " " + nyParamItem(0)},
        {"R := nyBooleanToStr(nyKeyEscape) + nyBooleanToStr(nyKeyShift) + nyBooleanToStr(nyKeyAlt) + "
         "nyBooleanToStr(nyKeyControl) + nyBooleanToStr(nyButtonLeft) + nyBooleanToStr(nyButtonRight)",
         "010010"},
        {"nyPlaySound('SystemHand'); R := 'played'", "played"},
        // The reference writer is linked; without its articles it writes
        // nothing and answers False.
        {"R := nyBooleanToStr(nyDumpReference('/nonexistent-reference-folder/api'))", "0"},
        // The command client is linked too: no program listens on that name.
        {"R := nyBooleanToStr(nyDdeClientCall('nobody-listens-here', '', '', 'd', False))", "0"},
    };
    // The routines whose owners come later raise until their hook is filled.
    const std::pair<const char*, const char*> hooked[] = {
        {"nyShowTrace", "nyShowTrace"},
        {"nyShowTraceAt", "nyShowTraceAt('Left')"},
        {"nyShowHelp", "nyShowHelp('x')"},
        {"nySplashStart", "nySplashStart"},
        {"nySplashEnd", "nySplashEnd"},
    };
    // The label (name) and the call (code) differ, so the expected message names the routine
    // without its arguments, e.g. "Method nyShowTraceAt not implemented/linked".
    for (const auto& [name, code] : hooked)
      c.push_back({"try " + std::string(code) + "; except R := ExceptionParam; end",
                   "Method " + std::string(name) + " not implemented/linked"});
    // The stack texts are linked by the unit table; without the throw
    // interposer (not linked here) no watcher starts and they are empty.
    c.push_back({"R := nyBugStackFrame + nyBugScriptStackFrame + '.'", "."});
    return c;
  });
  // The player is unregistered before the local object goes out of scope.
  SetSoundPlayer(nullptr);
  // The last run's single 'SystemHand' request reached the player as this event.
  EXPECT_EQ(player.Played, "event:dialog-error");
}

TEST_F(StdScript, NumbersDatesAndColours) {
  TGridPoint grid;
  // The native round trip from WGS to the local grid and back gives the four numbers that the
  // script's nyWgs2Jtsk and nyJtsk2WGS must match.
  WgsToLocalGrid(49.5, 16.25, grid);
  double la = 0, lo = 0;
  LocalGridToWgs(grid, la, lo);
  Check([&] {
    return std::vector<Call>{
        {"R := nyDoubleToStr(nyTrunc(-7.5, 2)) + ' ' + nyDoubleToStr(nyFloor(-7.5, 2)) + ' ' + "
         "nyDoubleToStr(nyRound(5, 2)) + ' ' + nyDoubleToStr(nyRound5(5, 2)) + ' ' + nyDoubleToStr(nyCeil(7.1, 0.5))",
         D(nyTrunc(-7.5, 2)) + " " + D(nyFloor(-7.5, 2)) + " " + D(nyRound(5, 2)) + " " + D(nyRound5(5, 2)) + " " +
             D(nyCeil(7.1, 0.5))},
        {"R := IntToStr(nySign(-0.5)) + IntToStr(nySign(nyEpsilon)) + nyBooleanToStr(nyZero(0.00000000001)) + "
         "nyBooleanToStr(nyIsNan(nyNan)) + nyBooleanToStr(nyIsNan(1))",
         "-1" + I(nySign(1e-10)) + "110"},
        {"R := nyDoubleToStr(nyExp(1)) + ' ' + nyDoubleToStr(nyLog(1000)) + ' ' + nyDoubleToStr(nyLn(nyExp(2))) + ' ' + "
         "nyDoubleToStr(nyPower10(3))",
         D(nyExp(1)) + " " + D(nyLog(1000)) + " " + D(nyLn(nyExp(2))) + " " + D(nyPower10(3))},
        {"Lo := 16.25; La := 49.5; nyWgs2Jtsk(X, Y, Lo, La); Lo := 0; La := 0; nyJtsk2WGS(X, Y, Lo, La); "
         "R := nyDoubleToStr(X) + ' ' + nyDoubleToStr(Y) + ' ' + nyDoubleToStr(Lo) + ' ' + nyDoubleToStr(La)",
         D(grid.X) + " " + D(grid.Y) + " " + D(lo) + " " + D(la)},
        {"R := IntToStr(nyToInteger('12', 0)) + ' ' + IntToStr(nyToInteger('x', 7)) + ' ' + "
         "nyDoubleToStr(nyToDouble('1,5', 0)) + ' ' + nyDoubleToStr(nyExtractDouble('ab 3.25 x', 0)) + ' ' + "
         "nyDoubleToStr(nyToCurrency('12,34', 0)) + ' ' + nyBooleanToStr(nyToBoolean('ANO', False))",
         "12 7 " + D(nyToDouble("1,5", 0)) + " " + D(nyExtractDouble("ab 3.25 x", 0)) + " " +
             D(nyToCurrency("12,34", 0)) + " 1"},
        {"R := IntToStr(nyToColor('#102030', 0)) + ' ' + IntToStr(nyRgbColor(1, 2, 3)) + ' ' + nyColorToStr($123456)",
         I(nyToColor("#102030", 0)) + " " + I(nyRgbColor(1, 2, 3)) + " " + nyColorToStr(0x123456)},
        {"R := nyFormatNumber(1234.5, '0.00') + ' ' + nyCurrencyToStr(12.5) + ' ' + nyDoubleToStr(0.25) + ' ' + "
         "nyBooleanToStr(False)",
         nyFormatNumber(1234.5, "0.00") + " " + nyCurrencyToStr(12.5) + " 0.25 0"},
        {"R := nyTimeToStr(0.75) + ' ' + nyDateToStr(45000) + ' ' + IntToStr(nyToDate('1.2.2023', 0)) + ' ' + "
         "nyDoubleToStr(nyToTime('12:30', 0)) + ' ' + nyDoubleToStr(nyToDateTime('20230102030405000', 0))",
         nyTimeToStr(0.75) + " " + nyDateToStr(45000) + " " + I(nyToDate("1.2.2023", 0)) + " " +
             D(nyToTime("12:30", 0)) + " " + D(nyToDateTime("20230102030405000", 0))},
        {"R := nyDateTimeToStr(45000.5) + ' ' + nyDateTimeToStr2(45000.5) + ' ' + "
         "nyFormatDateTime(45000.5, 'yyyy-mm-dd hh:nn')",
         nyDateTimeToStr(45000.5) + " " + nyDateTimeToStr2(45000.5) + " " + nyFormatDateTime(45000.5, "yyyy-mm-dd hh:nn")},
        {"R := IntToStr(nyToday - Trunc(nyNow)) + ' ' + nyBooleanToStr((nyTime >= 0) and (nyTime < 1))", "0 1"},
        {"R := IntToStr(nyMoveDate(45000, 1, 1, 1)) + ' ' + IntToStr(nySetDate(45000, 2020, 0, 0)) + ' ' + "
         "IntToStr(nyYear(45000)) + ' ' + IntToStr(nyMonth(45000)) + ' ' + IntToStr(nyDay(45000))",
         I(nyMoveDate(45000, 1, 1, 1)) + " " + I(nySetDate(45000, 2020, 0, 0)) + " 2023 3 15"},
        {"R := IntToStr(nyDaysBetween(45010, 45000)) + ' ' + nyDaysToAge(400) + ' ' + nyDaysToAge(0) + ' ' + "
         "IntToStr(nyMonthsBetween(45100, 45000)) + ' ' + IntToStr(nyYearsBetween(46000, 45000)) + ' ' + "
         "IntToStr(nyYearOf(45000)) + ' ' + IntToStr(nyMonthOf(45000)) + ' ' + IntToStr(nyAge(45000, 30000))",
         "10 " + nyDaysToAge(400) + " dnes " + I(nyMonthsBetween(45100, 45000)) + " " +
             I(nyYearsBetween(46000, 45000)) + " " + I(nyYearOf(45000)) + " " + I(nyMonthOf(45000)) + " " +
             I(nyAge(45000, 30000))},
    };
  });
}

TEST_F(StdScript, TextDigestsAndScrambling) {
  // The Czech text goes into the script as CP1250 bytes and the native calls get the same bytes,
  // so both sides work on equal input.
  const std::string cz = Utf8ToCp1250("Žluťoučký kůň");
  Check([&] {
    return std::vector<Call>{
        {"L := TStringList.Create; L.Add('a=x'); R := nySubstitute('$(a)$(b)!', L); L.Free", "x!"},
        {"C := ['a', 'c']; R := nyFilterChars('abcabc', C)", "acac"},
        {"R := nyLowerCase('" + cz + "') + '|' + nyUpperCase('" + cz + "') + '|' + nyUnCzech('" + cz + "')",
         nyLowerCase(cz) + "|" + nyUpperCase(cz) + "|" + nyUnCzech(cz)},
        {"R := '[' + nyTrim(#9' a b '#13) + '] ' + nyMakeIdentifier('" + cz + "')", "[a b] " + nyMakeIdentifier(cz)},
        {"R := nyBooleanToStr(nySameText('abc', 'ABC')) + nyReplaceText('aXbxc', 'x', '-') + "
         "nyBooleanToStr(nyStartsWith('Hello', 'he')) + nyBooleanToStr(nyEndsWith('Hello', 'LO'))",
         "1a-b-c11"},
        {"R := nyAdjustSpaces('a  b') + '|' + nyNormalizeSpaces('a ,b') + '|' + nyStringPreview('abcdefghij', 6)",
         nyAdjustSpaces("a  b") + "|" + nyNormalizeSpaces("a ,b") + "|" + nyStringPreview("abcdefghij", 6)},
        {"R := nyUtf8ToAnsi('" + std::string("\xC5\xBE") + "') + nyUnTag('<b>x</b>y')", Utf8ToCp1250("ž") + nyUnTag("<b>x</b>y")},
        {"R := nyRegExp('ab12cd', '([a-z]+)([0-9]+)', '$2-$1') + ' ' + nyBooleanToStr(nyRegExpMatch('ab12', '\\d+'))",
         nyRegExpSusbtitute("ab12cd", "([a-z]+)([0-9]+)", "$2-$1") + " 1"},
        {"R := nyMd5('abc') + ' ' + nyComputeMd5Crypt('saltsalt', 'pw')",
         "900150983cd24fb0d6963f7d28e17f72 " + nyComputeMd5Crypt("saltsalt", "pw")},
        {"S := ' a ;b'; T := nyNextToken(S, ';'); R := T + '|' + S + '|' + nySemicolonValue('k', 'a=1;k=v;z=2')",
         "a|b|v"},
        {"R := crEncode('secret', 'tok') + '|' + crDecode(crEncode('secret', 'tok'), 'tok') + '|' + "
         "crHide('secret', 'tok') + '|' + crAdviceToken('tok')",
         crEncode("secret", "tok") + "|secret|" + crHide("secret", "tok") + "|" + crAdviceToken("tok")},
    };
  });
}

TEST_F(StdScript, FilesPathsAndCaches) {
  const std::string dir = Utf8ToCp1250(Dir.Path);
  for (const char* f : {"list/a.txt", "list/b.txt", "list/c.log", "old/1.log", "old/2.log"})
    test::WriteRaw(Dir / f, "x");
  nyFileSetAge(dir + "/old/1.log", nyNow() - 2);
  nyFileSetAge(dir + "/old/2.log", nyNow() - 1);
  Check([&] {
    return std::vector<Call>{
        {"R := nySpecFile('ExeFile') + '|' + nySpecDir('ExeDir') + '|' + nyResolvePath('$(ExeDir)x/y')",
         nySpecFile("ExeFile") + "|" + nySpecDir("ExeDir") + "|" + nyResolvePath("$(ExeDir)x/y")},
        {"nyPreparePath(P + 'a/b/c.txt'); R := nyBooleanToStr(nyFileCanCreate(P + 'a/b/c.txt')) + "
         "nyBooleanToStr(nyFileExists(P + 'a/b/c.txt'))",
         "10"},
        {"nyStringToFile(P + 'f.txt', 'abc'); nyStringToFile2(P + 'g.txt', 'xyz'); "
         "R := nyFileToString(P + 'f.txt') + nyFileToString(P + 'g.txt') + IntToStr(nyFileSize(P + 'g.txt')) + "
         "nyBooleanToStr(nyFileCanWrite(P + 'f.txt')) + nyBooleanToStr(nyFileExists('FILE:' + P + 'f.txt')) + "
         "nyMd5File(P + 'f.txt')",
         "abcxyz311" + nyMd5("abc")},
        {"nyFileSetAge(P + 'f.txt', 45000.5); R := nyDoubleToStr(nyFileAge(P + 'f.txt'))", "45000.5"},
        {"R := nyExtractFileName(P + 'f.txt') + '|' + nyExtractFilePath('http://h/a/b.xml') + '|' + "
         "nyExtractFileExt('a.tar.gz') + '|' + nyChangeFileExt('a.txt', '.xml')",
         "f.txt|" + nyExtractFilePath("http://h/a/b.xml") + "|gz|" + nyChangeFileExt("a.txt", ".xml")},
        {"R := nyGetDirList(P + 'list/', '*.txt')", nyGetDirList(dir + "/list/", "*.txt")},
        {"nyCleanupDir(P + 'old/*.log', 1000, 1); R := nyGetDirList(P + 'old/', '*.log')", "2.log"},
        {"R := nyBooleanToStr(nyStartsWith(nyTemporaryFileName('ny', 'txt'), nyTemporary))", "1"},
        {"R := nyBooleanToStr(nyDocEnvSave(P + 'e.env')) + nyBooleanToStr(nyDocEnvLoad(P + 'e.env'))", "11"},
        {"nyCacheSet('file:/cached.xml', 'cached', 60); R := 'set'", "set"},
        {"try nyLfsCheck; R := 'checked'; except R := ExceptionParam; end",
         Outcome([] { nyLfsCheck(); }, "checked")},
        {"nyClearAllCache; R := 'cleared'", "cleared"},
    };
  });
  // nyPreparePath in the script must have made the folders of a/b/c.txt without making the file
  // itself, hence the "10" above.
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "a/b"));
  // The environment that the script saved is a file holding a "<persist" element.
  EXPECT_NE(test::ReadRaw(Dir / "e.env").find("<persist"), std::string::npos);
  // After the script's nyClearAllCache, a cache entry set natively can still be stored and read
  // back.
  nyCacheSet("file:/other.xml", "kept", 60);
  EXPECT_EQ(CacheGet("file:/other.xml", 60), "kept");
}

TEST_F(StdScript, ProcessesClipboardMailAndAssociations) {
  // nystub exits with 3, which is the J that nyWaitCmd reports in "0 1 3"; the xdg-open and
  // xdg-email stubs succeed.
  Stub("nystub", 3);
  Stub("xdg-open", 0);
  Stub("xdg-email", 0);
  test::WriteRaw(Dir / "f.txt", "f");
  std::string clip;
  NyHooks& h = Hooks();
  // The clipboard hooks stand in for the system clipboard: a read always gives "clip", and each
  // write or clear is appended to clip.
  h.ClipboardGetTextHook = [] { return std::string("clip"); };
  h.ClipboardSetTextHook = [&](const std::string& T) { clip += "set:" + T; };
  h.ClipboardSetTextWHook = [&](const std::u16string& T) { clip += "setw:" + Utf16ToCp1250(T); };
  h.ClipboardClearHook = [&] { clip += "clear"; };
  std::string mail;
  // The mail hook keeps three of its arguments; after the script's nySendMail('smtp', 'Subj',
  // 'Body', 'a@b', 'c@d', '') they read "smtp Subj c@d".
  h.SendSimpleMailHook = [&](const std::string& Host, const std::string& Subject, const std::string& To,
                             const std::string&, const std::string&, const std::string&) {
    mail = Host + " " + Subject + " " + To;
  };
  Check([&] {
    // Cleared on each run, so the check after Check sees only the second run's clipboard writes.
    clip.clear();
    std::string cls, cmd;
    // The association is read natively just before each run, so the expectation follows whatever
    // an earlier run's nySetAssociate left; the script also reads it before setting it.
    nyGetAssociate(".nyzz", cls, cmd);
    return std::vector<Call>{
        {"nyClipboardSetText('a'); nyClipboardSetTextW('b'); nyClipboardClear; "
         "R := nyClipboardGetText + '|' + nyClipboardGetTextW",
         "clip|clip"},
        {"R := nyBooleanToStr(nyExec('', 'nystub exec', False) <> 0) + nyBooleanToStr(nyExecResume(0))", "10"},
        {"K := nyExecCmd('nystub cmd', I); while nyWaitCmd(I, J) do nySleep(5); "
         "R := IntToStr(K) + ' ' + nyBooleanToStr(I > 0) + ' ' + IntToStr(J)",
         "0 1 3"},
        {"R := IntToStr(nyExecuteFile(P + 'f.txt', 'open', 1)) + ' ' + IntToStr(nyExecuteFile2(P + 'f.txt', '', P, 1))",
         I(kShellOk) + " " + I(kShellOk)},
        {"R := nyBooleanToStr(nyMakeCall('123')) + nyBooleanToStr(nyMail('S', 'T', '', '', 'a@b', '', '')) + "
         "nyBooleanToStr(nySendMail('smtp', 'Subj', 'Body', 'a@b', 'c@d', ''))",
         "111"},
        {"nyGetAssociate('.nyzz', S, T); nySetAssociate('.nyzz', 'c', 'cmd'); R := '[' + S + '|' + T + ']'",
         "[" + cls + "|" + cmd + "]"},
    };
  });
  EXPECT_EQ(clip, "set:asetw:bclear");
  EXPECT_EQ(mail, "smtp Subj c@d");
  // The mail routine started the xdg-email stub with "--utf8" as its first argument.
  EXPECT_EQ(test::ReadRaw(Dir / "xdg-email.args").find("--utf8"), 0u);
  // The hooks are cleared so that later tests run without them.
  h.ClipboardGetTextHook = nullptr;
  h.ClipboardSetTextHook = nullptr;
  h.ClipboardSetTextWHook = nullptr;
  h.ClipboardClearHook = nullptr;
  h.SendSimpleMailHook = nullptr;
}

// What a script writes under nyscript's runner.
std::string RunScript(const std::string& Body) {
  // Wraps Body in a Child program that uses NyStd, and returns only what it printed.
  const std::string source = "program Child;\nuses NyStd;\nbegin\n" + Body + "\nend.\n";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "Child";
  return NyRunScript(run).Out;
}

bool WaitForFile(const std::string& Path) {
  // Polls up to 2000 times, 10 ms apart (about 20 seconds), for the file to exist with some
  // content.
  for (int i = 0; i < 2000; ++i) {
    if (std::filesystem::exists(Path) && std::filesystem::file_size(Path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The routines that end, restart or suspend the program, each in a child.
TEST_F(StdScript, EndRestartUpgradeAndSuspendInAChild) {
  // The fast style forks the test process and runs each statement in the child directly, so the
  // child keeps the fixture's PATH, stubs and started unit table.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child exits 7 only when the script's nyAppTerminate set the terminate request; the script
  // itself must not end the process.
  EXPECT_EXIT(
      {
        RunScript("nyAppTerminate;");
        std::_Exit(nyAppTerminateRequested() ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");

  Stub("systemctl", 0);
  // With the systemctl stub succeeding, nyPowerSave(True, False) must answer True and call it with
  // "suspend" alone, as the args file then shows.
  EXPECT_EXIT(std::_Exit(RunScript("WriteLn(nyBooleanToStr(nyPowerSave(True, False)));") == "1\n" ? 7 : 8),
              ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(test::ReadRaw(Dir / "systemctl.args"), "suspend\n");

  // The new instance is this test program again, told to run no test and
  // to leave its report where the test looks.
  const std::string report = Dir / "restarted.xml";
  // The child's command line names this test executable with a filter that matches no test and an
  // XML report path, so the restarted instance runs nothing and writes the report; the restart
  // must also request the child's termination.
  EXPECT_EXIT(
      {
        nyParseCommandLine({FsSelfExe(), "--gtest_filter=None.None", "--gtest_output=xml:" + report}, Dir.Path);
        const bool restarted = RunScript("WriteLn(nyBooleanToStr(nyRestartApp));") == "1\n";
        DoneUnits();  // lets the held instance go
        std::_Exit(restarted && nyAppTerminateRequested() ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
  // The report appearing shows that the new instance did start.
  EXPECT_TRUE(WaitForFile(report));

  // start is the running program's file, named by -Sstart; new is its replacement.
  test::WriteRaw(Dir / "start", "old program");
  test::WriteRaw(Dir / "new", "new program");
  ::chmod((Dir / "new").c_str(), 0600);
  Stub("agent", 0);
  // nyUpgrade must end the child itself: its exit code 747 reaches the parent as 747 & 0xFF, and
  // std::_Exit(8) is reached only if it does not.
  EXPECT_EXIT(
      {
        nyParseCommandLine({Dir / "prog", "-Sstart"}, Dir.Path);
        RunScript("nyUpgrade('" + Dir / "new" + "', '" + Dir / "backup" + "', '" + Stubs + "/agent');");
        std::_Exit(8);
      },
      ::testing::ExitedWithCode(747 & 0xFF), "");  // the system keeps 8 bits of it
  // The old program was copied to the backup path.
  EXPECT_EQ(test::ReadRaw(Dir / "backup"), "old program");
  ASSERT_TRUE(WaitForFile(Dir / "agent.args"));
  // The agent gets the new file, the program's file and the program's own arguments; it may write
  // its args after the child has ended, hence the wait.
  EXPECT_EQ(test::ReadRaw(Dir / "agent.args"), Dir / "new" + " " + Dir / "start" + " -Sstart\n");

  // A new file that is not there: the script is told which, and goes on.
  EXPECT_EXIT(
      {
        nyParseCommandLine({Dir / "prog", "-Sstart"}, Dir.Path);
        const std::string out =
            RunScript("try nyUpgrade('" + Dir / "gone" + "', '" + Dir / "backup" + "', '" + Stubs +
                      "/agent'); except WriteLn(ExceptionParam); end; WriteLn('on');");
        std::_Exit(out == "Cannot start refreshing agent:\r\nThe new program file " + Dir / "gone" +
                              " does not exist\non\n" ? 9 : 8);
      },
      ::testing::ExitedWithCode(9), "");
}

// Every routine the unit declares is called by a script of this file.
TEST(StdScriptCoverage, EveryDeclaredRoutineIsCalled) {
  // The test reads its own source file and looks for each routine's name in it.
  std::ifstream f(std::string(NY_SOURCE_DIR) + "/tests/app/StdScriptTest.cpp", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // nyStdFunctions lists the routines that the unit declares.
  for (const TNyStdFunction& fn : nyStdFunctions()) {
    const std::string name = fn.Name;
    // nyTraceBegin and nyTraceEnd carry nyTrace's declaration: scripts reach
    // them as nyTrace.
    if (name == "nyTraceBegin" || name == "nyTraceEnd") continue;
    // an occurrence inside a string literal of a script, not a label
    bool called = false;
    // Each occurrence of the name is tried until one counts as a call.
    for (std::size_t at = text.find(name); at != std::string::npos && !called; at = text.find(name, at + 1)) {
      // The character after the name, or a space when the name ends the text.
      const char next = at + name.size() < text.size() ? text[at + name.size()] : ' ';
      // Start of the occurrence's line; rfind's npos plus one gives 0 on the first line.
      const std::size_t line = text.rfind('\n', at) + 1;
      // An odd count of double quotes before the name on its line puts it inside a C++ string
      // literal, which is where the scripts are written.
      const auto quotes = std::count(text.begin() + static_cast<std::ptrdiff_t>(line),
                                     text.begin() + static_cast<std::ptrdiff_t>(at), '"');
      // A name between {" and " is a label like those of the hooked list, not a call.
      const bool label = text.compare(at - 2, 2, "{\"") == 0 && next == '"';
      // A following letter or digit rejects a longer name: nyShowTraceAt('Left') does not count as
      // a call of nyShowTrace.
      called = quotes % 2 == 1 && !label && !std::isalnum(static_cast<unsigned char>(next));
    }
    EXPECT_TRUE(called) << name;
  }
}

}  // namespace
}  // namespace ny
