// The standard script unit through the program's script adapter: what the
// unit declares, its constants, the var parameters, and the routines whose
// owners fill hooks later.
#include "scripting/nyStds.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/R_WGS84.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nySeScripts.h"
#include "tests/engine/NativeTestUtil.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// The unit's registrations as package scripts and the API reference see them.
const std::pair<const char*, const char*> kDeclared[] = {
    {"nyError", "procedure nyError(const S: String);"},
    {"nyBreak", "procedure nyBreak;"},
    {"nyCheck", "procedure nyCheck(const Legend,ErrorCode: String);"},
    {"nyVersion", "function nyVersion: String;"},
    {"nyCmpVersions", "function nyCmpVersions(const v1,v2: String): Integer;"},
    {"nyExeDateTime", "function nyExeDateTime: Double;"},
    {"nyExeSize", "function nyExeSize: Integer;"},
    {"nyExeFile", "function nyExeFile: String;"},
    {"nyMemorySize", "function nyMemorySize: Cardinal;"},
    {"nyInternalWs", "function nyInternalWs: String;"},
    {"nyAppTerminate", "procedure nyAppTerminate;"},
    {"nyInternalWsPort", "function nyInternalWsPort: Integer;"},
    {"nyTrace", "procedure nyTrace(const Message: String);"},
    {"nyTraceBegin", "procedure nyTrace(const Message: String);"},
    {"nyTraceEnd", "procedure nyTrace(const Message: String);"},
    {"nySleep", "procedure nySleep(ms: Cardinal);"},
    {"nyWaitCursorOff", "procedure nyWaitCursorOff;"},
    {"nyWaitCursorOn", "procedure nyWaitCursorOn;"},
    {"nyTrunc", "function nyTrunc(d,Modulus: Double): Double;"},
    {"nyFloor", "function nyFloor(d,Modulus: Double): Double;"},
    {"nyRound", "function nyRound(d,Modulus: Double): Double;"},
    {"nyRound5", "function nyRound5(d,Modulus: Double): Double;"},
    {"nyCeil", "function nyCeil(d,Modulus: Double): Double;"},
    {"nySign", "function nySign(d: Double): Integer;"},
    {"nyZero", "function nyZero(d: Double): Boolean;"},
    {"nyIsNan", "function nyIsNan(d: Double): Boolean;"},
    {"nyExp", "function nyExp(d: Double): Double;"},
    {"nyLog", "function nyLog(d: Double): Double;"},
    {"nyLn", "function nyLn(d: Double): Double;"},
    {"nyPower10", "function nyPower10(d: Double): Double;"},
    {"nyJtsk2WGS", "procedure nyJtsk2WGS(x,y: Double; var lo,la: Double);"},
    {"nyWgs2Jtsk", "procedure nyWgs2Jtsk(var x,y: Double; var lo,la: Double);"},
    {"nyTimeToStr", "function nyTimeToStr(const t: Double): String;"},
    {"nyDateToStr", "function nyDateToStr(const t: Double): String;"},
    {"nySpecFile", "function nySpecFile(const Id: String): String;"},
    {"nySelfPath", "function nySelfPath: String;"},
    {"nyCleanupDir", "procedure nyCleanupDir(Path: String; Days: Cardinal; Count: Cardinal);"},
    {"nyPreparePath", "procedure nyPreparePath(Path: String);"},
    {"nyFileExists", "function nyFileExists(const Path: String): Boolean;"},
    {"nyFileCanCreate", "function nyFileCanCreate(const Path: String): Boolean;"},
    {"nyFileCanWrite", "function nyFileCanWrite(const Path: String): Boolean;"},
    {"nyTemporary", "function nyTemporary: String;"},
    {"nyTemporaryFileName", "function nyTemporaryFileName(const AppPrefix,Extension: String): String;"},
    {"nyDocEnvLoad", "function nyDocEnvLoad(const Path: String): Boolean;"},
    {"nyDocEnvSave", "function nyDocEnvSave(const Path: String): Boolean;"},
    {"nyCacheSet", "procedure nyCacheSet(const DocPath: String; const Value: String; Expiration: Integer);"},
    {"nyFileSetAge", "procedure nyFileSetAge(const Path: String; t: Double);"},
    {"nyFileAge", "function nyFileAge(const Path: String): Double;"},
    {"nyFileSize", "function nyFileSize(const Path: String): Cardinal;"},
    {"nyExtractFileName", "function nyExtractFileName(const Path: String): String;"},
    {"nyExtractFilePath", "function nyExtractFilePath(const Path: String): String;"},
    {"nyExtractFileExt", "function nyExtractFileExt(const Path: String): String;"},
    {"nyChangeFileExt", "function nyChangeFileExt(const Path,Ext: String): String;"},
    {"nyGetDirList", "function nyGetDirList(const Path: String; const Mask: String): String;"},
    {"nySpecDir", "function nySpecDir(const Id: String): String;"},
    {"nyResolvePath", "function nyResolvePath(const Path: String): String;"},
    {"nyStringToFile", "procedure nyStringToFile(const Path,Value: String);"},
    {"nyStringToFile2", "procedure nyStringToFile2(const Path,Value: String);"},
    {"nyFileToString", "function nyFileToString(const Path: String): String;"},
    {"nyToInteger", "function nyToInteger(const S: String; Default: Integer): Integer;"},
    {"nyToDouble", "function nyToDouble(const S: String; Default: Double): Double;"},
    {"nyExtractDouble", "function nyExtractDouble(const S: String; Default: Double): Double;"},
    {"nyToCurrency", "function nyToCurrency(const S: String; Default: Double): Double;"},
    {"nyToDate", "function nyToDate(const d: String; Default: Integer): Integer;"},
    {"nyToTime", "function nyToTime(const d: String; Default: Double): Double;"},
    {"nyToDateTime", "function nyToDateTime(const d: String; Default: Double): Double;"},
    {"nyToBoolean", "function nyToBoolean(const d: String; Default: Boolean): Boolean;"},
    {"nyToColor", "function nyToColor(const d: String; Default: Cardinal): Cardinal;"},
    {"nyRgbColor", "function nyRgbColor(r,g,b: Byte): Cardinal;"},
    {"nyDateTimeToStr", "function nyDateTimeToStr(const t: Double): String;"},
    {"nyDateTimeToStr2", "function nyDateTimeToStr2(const t: Double): String;"},
    {"nyFormatDateTime", "function nyFormatDateTime(const t: Double; const Format: String): String;"},
    {"nyFormatNumber", "function nyFormatNumber(const t: Double; const Format: String): String;"},
    {"nyCurrencyToStr", "function nyCurrencyToStr(d: Double): String;"},
    {"nyDoubleToStr", "function nyDoubleToStr(const d: Double): String;"},
    {"nyBooleanToStr", "function nyBooleanToStr(const b: Boolean): String;"},
    {"nyColorToStr", "function nyColorToStr(const Value: Cardinal): String;"},
    {"nyToday", "function nyToday: Integer;"},
    {"nyTickCount", "function nyTickCount: Cardinal;"},
    {"nyNow", "function nyNow: Double;"},
    {"nyTime", "function nyTime: Double;"},
    {"nyMoveDate", "function nyMoveDate(Value,dy,dm,dd: Integer): Integer;"},
    {"nySetDate", "function nySetDate(Value,dy,dm,dd: Integer): Integer;"},
    {"nyYear", "function nyYear(Value: Integer): Integer;"},
    {"nyMonth", "function nyMonth(Value: Integer): Integer;"},
    {"nyDay", "function nyDay(Value: Integer): Integer;"},
    {"nyDaysBetween", "function nyDaysBetween(d1,d2: Integer): Integer;"},
    {"nyDaysToAge", "function nyDaysToAge(d: Integer): String;"},
    {"nyMonthsBetween", "function nyMonthsBetween(d1,d2: Integer): Integer;"},
    {"nyYearsBetween", "function nyYearsBetween(d1,d2: Integer): Integer;"},
    {"nyYearOf", "function nyYearOf(d: Integer): Integer;"},
    {"nyMonthOf", "function nyMonthOf(d: Integer): Integer;"},
    {"nyAge", "function nyAge(d1,d2: Integer): Integer;"},
    {"nySubstitute", "function nySubstitute(const S: String; const Rules: TStrings): String;"},
    {"nyFilterChars", "function nyFilterChars(const S: String; c: TCharSet): String;"},
    {"nyGetScreenSize", "procedure nyGetScreenSize(var w,h: Integer);"},
    {"nyUserName", "function nyUserName: String;"},
    {"nyComputerName", "function nyComputerName: String;"},
    {"nyDumpBoolean", "function nyDumpBoolean(var X: Boolean): String;"},
    {"nyLowerCase", "function nyLowerCase(const S: String): String;"},
    {"nyUpperCase", "function nyUpperCase(const S: String): String;"},
    {"nyTrim", "function nyTrim(const S: String): String;"},
    {"nyUnCzech", "function nyUnCzech(const S: String): String;"},
    {"nyMakeIdentifier", "function nyMakeIdentifier(const S: String): String;"},
    {"nySameText", "function nySameText(const S1, S2: String): Boolean;"},
    {"nyReplaceText", "function nyReplaceText(const S1,S2,S3: String): String;"},
    {"nyAdjustSpaces", "function nyAdjustSpaces(const S1: String): String;"},
    {"nyNormalizeSpaces", "function nyNormalizeSpaces(const S: String): String;"},
    {"nyStringPreview", "function nyStringPreview(const S: String; MaxLength: Integer): String;"},
    {"nyStartsWith", "function nyStartsWith(const S,Mask: String): Boolean;"},
    {"nyEndsWith", "function nyEndsWith(const S,Mask: String): Boolean;"},
    {"nyClipboardGetText", "function nyClipboardGetText: String;"},
    {"nyClipboardSetText", "procedure nyClipboardSetText(const S: String);"},
    {"nyClipboardGetTextW", "function nyClipboardGetTextW: WideString;"},
    {"nyClipboardSetTextW", "procedure nyClipboardSetTextW(const S: WideString);"},
    {"nyClipboardClear", "procedure nyClipboardClear"},
    {"nyUtf8ToAnsi", "function nyUtf8ToAnsi(const S: String): String;"},
    {"nyExtractFileExt", "function nyExtractFileExt(const Path: String): String;"},
    {"nyRegExp", "function nyRegExp(const S,Expression,Template: String): String;"},
    {"nyRegExpMatch", "function nyRegExpMatch(const S,Expression: String): Boolean;"},
    {"nyMd5", "function nyMd5(const S: String): String;"},
    {"nyComputeMd5Crypt", "function nyComputeMd5Crypt(const Salt,Password: String): String;"},
    {"nyMd5File", "function nyMd5File(const Path: String): String;"},
    {"nyParamCount", "function nyParamCount: Integer;"},
    {"nyParamItem", "function nyParamItem(n: Integer): String;"},
    {"nyNextToken", "function nyNextToken(var S: String; Separator: Char): String;"},
    {"nySemicolonValue", "function nySemicolonValue(Name,S: String): String;"},
    {"nyExec", "function nyExec(const Application,CommandLine: String; Suspended: Boolean): Integer;"},
    {"nyExecResume", "function nyExecResume(h: Cardinal): Boolean;"},
    {"nyExecCmd", "function nyExecCmd(const CommandLine: String; var Pid: Integer): Integer;"},
    {"nyWaitCmd", "function nyWaitCmd(Pid: Integer; var ExitCode: Integer): Boolean;"},
    {"nyRestartApp", "function nyRestartApp: Boolean;"},
    {"nyUpgrade", "procedure nyUpgrade(const NewFileName,BackupFileName,RefreshPath: String);"},
    {"nyKeyEscape", "function nyKeyEscape: Boolean;"},
    {"nyKeyShift", "function nyKeyShift: Boolean;"},
    {"nyKeyAlt", "function nyKeyAlt: Boolean;"},
    {"nyKeyControl", "function nyKeyControl: Boolean;"},
    {"nyButtonLeft", "function nyButtonLeft: Boolean;"},
    {"nyButtonRight", "function nyButtonRight: Boolean;"},
    {"nyExecuteFile", "function nyExecuteFile(const Path, Verb: String; ShowCommand: Integer): Integer;"},
    {"nyExecuteFile2", "function nyExecuteFile2(const Path, Params, Wd: String; ShowCommand: Integer): Integer;"},
    {"nyShowHelp", "procedure nyShowHelp(const HelpPath: String);"},
    {"nyDumpReference", "function nyDumpReference(const Path: String): Boolean;"},
    {"nyPlaySound", "procedure nyPlaySound(const Name: String);"},
    {"nySendMail", "function nySendMail(const Subject,Text,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): Boolean;"},
    {"nyMakeCall", "function nyMakeCall(const Address: String): Boolean;"},
    {"nyMail", "function nyMail(const Subject,Text,ContentType,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): Boolean;"},
    {"nyShowTrace", "procedure nyShowTrace;"},
    {"nyShowTraceAt", "procedure nyShowTraceAt(const Place: String);"},
    {"nySplashStart", "procedure nySplashStart;"},
    {"nySplashEnd", "procedure nySplashEnd;"},
    {"nyAnimate", "procedure nyAnimate(const S: String; Percent: Integer);"},
    {"nyPowerSave", "function nyPowerSave(RamAlive,Query: Boolean): Boolean;"},
    {"nyLfsCheck", "procedure nyLfsCheck;"},
    {"nyGetAssociate", "procedure nyGetAssociate(const Ext: String; var ClassName,Command: String);"},
    {"nySetAssociate", "procedure nySetAssociate(const Ext,ClassName,Command: String);"},
    {"nyBugStackFrame", "function nyBugStackFrame: String;"},
    {"nyBugScriptStackFrame", "function nyBugScriptStackFrame: String;"},
    {"nyDdeClientCall", "function nyDdeClientCall(const ServiceName,Path,Params,Message: String; Wait: Boolean): Boolean;"},
    {"nyUnTag", "function nyUnTag(const S: String): String;"},
    {"nyClearAllCache", "procedure nyClearAllCache;"},
    {"crEncode", "function crEncode(const S,Token: String): String;"},
    {"crDecode", "function crDecode(const S,Token: String): String;"},
    {"crHide", "function crHide(const S,Token: String): String;"},
    {"crAdviceToken", "function crAdviceToken(const Token: String): String;"},
};

// Shows a Double's bits to the scripts.
class TNyBitsProbe : public TNyObject {
  // The macro supplies the class-info plumbing that StaticClassInfo below defines, so a script
  // naming the unit NyBitsProbe can call Bits.
  NY_OBJECT(TNyBitsProbe)
 public:
  // The owner is passed straight to TNyObject; the probe keeps no state of its own, and Bits is
  // static.
  explicit TNyBitsProbe(TComponent* AOwner) : TNyObject(AOwner) {}
  // Reinterprets the Double's 64 bits as an unsigned integer and prints them as 16 upper-case hex
  // digits, so tests can compare exact bit patterns rather than rounded text; for example 1.0
  // gives 3FF0000000000000.
  static std::string Bits(double D) {
    // Sixteen hex digits plus the terminating NUL, so snprintf never truncates a 64-bit value.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(D)));
    return buf;
  }
  // Registers the base class's declarations first, then adds Bits under the script declaration
  // text that scripts compile against.
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Bits>(Class, "Bits", "function Bits(d: Double): String;");
  }
};
// The function-local static builds the class info once, linking it to TNyObject's info as parent,
// the factory that creates probes and the registration callback above.
const TNyClassInfo& TNyBitsProbe::StaticClassInfo() {
  static TNyClassInfo c("TNyBitsProbe", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyBitsProbe>,
                        &TNyBitsProbe::RegisterDeclarations);
  return c;
}

// Each test gets a fresh script subsystem: SetUp registers the standard unit and the probe, and
// TearDown shuts scripting down again.
class Stds : public ::testing::Test {
 protected:
  // The standard unit and the probe class are registered before InitSeScripts runs, and that order
  // is kept here.
  void SetUp() override {
    nyStdsInit();
    RegisterNyClass(TNyBitsProbe::StaticClassInfo());
    InitSeScripts();
  }
  // Pairs with InitSeScripts in SetUp, so hooks and registrations seen by one test start from the
  // same setup in the next.
  void TearDown() override { DoneSeScripts(); }
  // What a script that uses NyStd writes; Body is the main block's content.
  static std::string Run(const std::string& Body, const std::string& Uses = "NyStd", const std::string& Decls = "") {
    std::string out;
    // The empty second argument is passed unchanged for every run; all output the script writes is
    // collected in out and returned.
    nyRunScriptString("program T;\nuses " + Uses + ";\n" + Decls + "\nvar S, T: String; I, J: Integer; B: Boolean;\n"
                      "  X, Y, Lo, La: Double;\nbegin\n" + Body + "\nend.",
                      "", out);
    return out;
  }
};

// The NyStd declarations must arrive in exactly this order and with exactly this text, so adding
// or moving a registration in the unit means changing kDeclared in step.
TEST_F(Stds, DeclaresTheTypeTheConstantsAndEveryFunctionInOrder) {
  // One tuple per declaration reported for NyStd: its kind, name and declaration text.
  std::vector<std::tuple<std::string, std::string, std::string>> seen;  // kind, name, text
  // The hook filters on the unit name, so declarations reported by other units during the same
  // compile are ignored.
  SetHook(&NyHooks::DeclarationDocHook,
          TNyDeclarationDocProc([&](const std::string& Unit, const std::string&, const std::string& Kind,
                                    const std::string& Name, const std::string& Text, const std::string&) {
            // Only the unit, kind, name and text are kept; the other two strings the hook receives
            // are unused here.
            if (Unit == "NyStd") seen.emplace_back(Kind, Name, Text);
          }));
  // Compiling a script with an empty body is enough to report the unit's declarations; it writes
  // nothing.
  EXPECT_EQ(Run(""), "");
  // Resetting the hook to an empty callback drops the lambda that captures the local vector before
  // it goes out of scope.
  SetHook(&NyHooks::DeclarationDocHook, TNyDeclarationDocProc());

  // After what every script unit reports (the class, TAsyncMethod and
  // Breakpoint): the type, the two constants, then the functions.
  ASSERT_GE(seen.size(), 6u);
  // The first entry is the unit's class; entries 1 and 2 are the other items every unit reports
  // and are not checked.
  EXPECT_EQ(std::get<0>(seen[0]), "class");
  // The type and the two constants come before any function; the constants are reported with empty
  // text.
  const std::vector<std::tuple<std::string, std::string, std::string>> head = {
      {"type", "TCharSet", "set of Char"}, {"const", "nyEpsilon", ""}, {"const", "nyNan", ""}};
  // Entries 3 to 5 must match head exactly, which the ASSERT_GE above makes safe to slice.
  EXPECT_EQ(std::vector(seen.begin() + 3, seen.begin() + 6), head);
  std::vector<std::tuple<std::string, std::string, std::string>> expected;
  // Every function is reported with kind "function", and the whole tail must equal kDeclared,
  // duplicates included.
  for (const auto& [name, text] : kDeclared) expected.emplace_back("function", name, text);
  EXPECT_EQ(std::vector(seen.begin() + 6, seen.end()), expected);
  // Counts the distinct names, so a name listed twice in kDeclared, such as nyExtractFileExt,
  // counts once toward 164.
  std::vector<std::string> names;
  for (const auto& [name, text] : kDeclared) names.push_back(name);
  // std::unique removes only adjacent repeats, so sorting first is what makes the count correct.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()) - names.begin(), 164);
}

// A script without NyStd in its uses clause must fail to compile on any of the unit's names.
TEST_F(Stds, OnlyScriptsThatUseTheUnitSeeIt) {
  std::string out;
  // ErrorOf runs the lambda and returns the text of the error it raised, for the search below.
  const std::string e = ErrorOf([&] { nyRunScriptString("program N;\nbegin WriteLn(nyTrim(' x ')); end.", "", out); });
  EXPECT_NE(e.find("Unknown identifier"), std::string::npos) << e;
  // The unit before or after Classes; TStrings reaches nySubstitute either way.
  for (const char* uses : {"NyStd, Classes", "Classes, NyStd"}) {
    // With L holding only a=1, $(a) becomes 1 and $(b) becomes empty, giving "1-".
    EXPECT_EQ(Run("L := TStringList.Create; L.Add('a=1'); WriteLn(nySubstitute('$(a)-$(b)', L)); L.Free;", uses,
                  "var L: TStringList;"),
              "1-\r\n")
        << uses;
  }
}

// The two constants are checked bit for bit through the probe, and nyIsNan(nyNan) must print 1.
TEST_F(Stds, ConstantsTraceAndCase) {
  EXPECT_EQ(Run("WriteLn(Bits(nyEpsilon) + ' ' + Bits(nyNan) + ' ' + nyBooleanToStr(nyIsNan(nyNan)));",
                "NyStd, NyBitsProbe"),
            "3DDB7CDFD9D7BDBB FFF8000000000000 1\r\n");
  // nyEpsilon folds into constant expressions.
  EXPECT_EQ(Run("WriteLn(nyDoubleToStr(E) + ' ' + nyBooleanToStr(Small));", "NyStd",
                "const E = nyEpsilon * 10; Small = nyEpsilon < 0.000000001;"),
            "1E-9 1\r\n");
  // Each trace call is recorded as its text and the level number the hook receives.
  std::vector<std::pair<std::string, int>> trace;
  // The hook sees the message with a leading + or - removed and turned into the level: '+x' gives
  // 1, 'y' gives 0 and '-z' gives -1.
  SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([&](const std::string& T, int L) { trace.emplace_back(T, L); }));
  // Run's output is ignored here; only the trace lines matter.
  Run("nyTrace('+x'); nyTrace('y'); nyTrace('-z');");
  // Cleared before the local vector goes out of scope.
  SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
  // (the adapter's own compile lines come first)
  ASSERT_GE(trace.size(), 3u);
  // Only the last three lines are compared, because the adapter's compile lines are traced first.
  EXPECT_EQ(std::vector(trace.end() - 3, trace.end()),
            (std::vector<std::pair<std::string, int>>{{"x", 1}, {"y", 0}, {"z", -1}}));
  // The script text is in code page 1250, so upper-casing must map the Czech letters within that
  // code page rather than only ASCII.
  EXPECT_EQ(Run("WriteLn(nyUpperCase('" + Utf8ToCp1250("příliš") + "'));"), Utf8ToCp1250("PŘÍLIŠ") + "\r\n");
  // A set literal passed as TCharSet keeps only the listed characters, in their original order,
  // and drops the rest.
  EXPECT_EQ(Run("WriteLn(nyFilterChars('a1b2-c3', ['1', '2', '3', '-']));"), "12-3\r\n");
}

// Each var parameter must carry the routine's write back into the script variable.
TEST_F(Stds, VarParametersWriteBack) {
  FakeScreen screen;
  screen.Bounds = {0, 0, 1920, 1080};
  // The fake stays installed only while ui is in scope, that is, for this test.
  ScopedUiServices ui({&screen});
  // The expected coordinates come from the native converters, so the test pins agreement with them
  // rather than fixed numbers.
  TGridPoint grid;
  // The native call takes latitude then longitude (50.1, 14.4), while the script passes Lo := 14.4
  // and La := 50.1 by name.
  ASSERT_TRUE(WgsToLocalGrid(50.1, 14.4, grid));
  // Starting from zero means la and lo hold only what LocalGridToWgs writes.
  double la = 0, lo = 0;
  // The script converts the X and Y it got from nyWgs2Jtsk back, so its Lo and La should equal
  // this round trip.
  ASSERT_TRUE(LocalGridToWgs(grid, la, lo));
  // nyNextToken returns 'a' trimmed and leaves S as ' b;c', still untrimmed, after the first
  // separator, as the expected "a| b;c" shows.
  const std::string out = Run(
      "S := ' a ; b;c'; T := nyNextToken(S, ';'); WriteLn(T + '|' + S);\n"
      "nyGetScreenSize(I, J); WriteLn(IntToStr(I) + 'x' + IntToStr(J));\n"
      "Lo := 14.4; La := 50.1; nyWgs2Jtsk(X, Y, Lo, La); WriteLn(nyDoubleToStr(X) + ' ' + nyDoubleToStr(Y));\n"
      "Lo := 0; La := 0; nyJtsk2WGS(X, Y, Lo, La); WriteLn(nyDoubleToStr(Lo) + ' ' + nyDoubleToStr(La));");
  // Both sides format their numbers with nyDoubleToStr, so the comparison does not depend on how
  // the numbers are printed.
  EXPECT_EQ(out, "a| b;c\r\n1920x1080\r\n" + nyDoubleToStr(grid.X) + " " + nyDoubleToStr(grid.Y) + "\r\n" +
                     nyDoubleToStr(lo) + " " + nyDoubleToStr(la) + "\r\n");
}

// The routines that the desktop, the diagnostics and the mail client fill:
// without their hook each raises; a fake in the hook gets the script's
// arguments and its answer reaches the script.
TEST_F(Stds, HookedRoutinesRaiseUntilFilledThenReachTheirHook) {
  // Each fake writes what it received into got, which is then compared with the case's Got.
  std::string got;
  // Fields are assigned directly on the shared hooks object, so every case must clear its hook
  // again.
  NyHooks& h = Hooks();
  // Routine is the name expected in the error message, Code is the script body, Install fills or
  // clears the hook, and Got and Out are the fake's record and the script's output.
  const struct {
    const char* Routine;
    const char* Code;
    // Install(false) sets the hook to nullptr; Install(true) sets a fake built from the hook's own
    // type.
    std::function<void(bool Fill)> Install;
    const char* Got;
    const char* Out;
  } cases[] = {
      {"nyShowHelp", "nyShowHelp('!topic#a');",
       [&](bool F) { h.ShowHelpHook = F ? decltype(h.ShowHelpHook)([&](const std::string& P) { got = P; }) : nullptr; },
       "!topic#a", ""},
      {"nySplashStart", "nySplashStart;",
       [&](bool F) { h.SplashStartHook = F ? decltype(h.SplashStartHook)([&] { got = "start"; }) : nullptr; },
       "start", ""},
      {"nySplashEnd", "nySplashEnd;",
       [&](bool F) { h.SplashEndHook = F ? decltype(h.SplashEndHook)([&] { got = "end"; }) : nullptr; }, "end", ""},
      {"nyDdeClientCall", "WriteLn(nyBooleanToStr(nyDdeClientCall('svc', '/opt/p', '-x', '[Open]', True)));",
       [&](bool F) {
         // The five arguments are joined with '|', and Wait = True becomes "wait"; returning true
         // makes the script print 1.
         h.DdeClientCallHook = F ? decltype(h.DdeClientCallHook)([&](const std::string& S, const std::string& P,
                                                                     const std::string& A, const std::string& M,
                                                                     bool W) {
           // A false Wait would add an empty field, so the expected string tells the two cases
           // apart.
           got = S + "|" + P + "|" + A + "|" + M + "|" + (W ? "wait" : "");
           // The hook's true result is what nyBooleanToStr prints as 1.
           return true;
         })
                                 : nullptr;
       },
       "svc|/opt/p|-x|[Open]|wait", "1\r\n"},
      {"nyDumpReference", "WriteLn(nyBooleanToStr(nyDumpReference('/tmp/api.xml')));",
       [&](bool F) {
         // Returning false, so the script prints 0, shows that the hook's answer reaches the
         // script rather than a fixed value.
         h.DumpReferenceHook = F ? decltype(h.DumpReferenceHook)([&](const std::string& P) {
           // Records the path exactly as the script passed it.
           got = P;
           // False here yields the expected "0\r\n".
           return false;
         })
                                 : nullptr;
       },
       "/tmp/api.xml", "0\r\n"},
      {"nyShowTrace", "nyShowTrace;",
       [&](bool F) { h.ShowTraceHook = F ? decltype(h.ShowTraceHook)([&] { got = "float"; }) : nullptr; }, "float",
       ""},
      {"nyShowTraceAt", "nyShowTraceAt('Bottom');",
       [&](bool F) {
         // Records the place string as passed, 'Bottom'.
         h.ShowTraceAtHook = F ? decltype(h.ShowTraceAtHook)([&](const std::string& P) { got = P; }) : nullptr;
       },
       "Bottom", ""},
      {"nyBugStackFrame", "WriteLn(nyBugStackFrame);",
       [&](bool F) {
         // Assigning to got and returning the same string records the call and supplies the text
         // the script prints.
         h.BugStackFrameHook = F ? decltype(h.BugStackFrameHook)([&] { return got = "native frames"; }) : nullptr;
       },
       "native frames", "native frames\r\n"},
      {"nyBugScriptStackFrame", "WriteLn(nyBugScriptStackFrame);",
       [&](bool F) {
         // Same pattern as the native frames case, checking that the script's stack text also
         // comes from its hook.
         h.BugScriptStackFrameHook =
             F ? decltype(h.BugScriptStackFrameHook)([&] { return got = "script frames"; }) : nullptr;
       },
       "script frames", "script frames\r\n"},
      {"nyClipboardGetText", "WriteLn(nyClipboardGetText);",
       [&](bool F) {
         // The script writes back whatever the hook returns, here "clip".
         h.ClipboardGetTextHook = F ? decltype(h.ClipboardGetTextHook)([&] { return got = "clip"; }) : nullptr;
       },
       "clip", "clip\r\n"},
      {"nyClipboardSetText", "nyClipboardSetText('put');",
       [&](bool F) {
         // Records the text the script placed on the clipboard.
         h.ClipboardSetTextHook =
             F ? decltype(h.ClipboardSetTextHook)([&](const std::string& T) { got = T; }) : nullptr;
       },
       "put", ""},
      {"nyClipboardClear", "nyClipboardClear;",
       [&](bool F) { h.ClipboardClearHook = F ? decltype(h.ClipboardClearHook)([&] { got = "clear"; }) : nullptr; },
       "clear", ""},
      // (the mail client's own hook names itself)
      {"SendSimpleMail", "WriteLn(nyBooleanToStr(nySendMail('smtp.local', 'Subj', 'Body', 'a@b', 'c@d', 'text/plain')));",
       [&](bool F) {
         // The script's six arguments reach the hook as Host, Subject, To, From, Type and Body:
         // 'smtp.local', 'Subj', 'c@d', 'a@b', 'text/plain' and 'Body'. The hook returns nothing,
         // yet the script still prints 1.
         h.SendSimpleMailHook =
             F ? TNySendSimpleMailProc([&](const std::string& Host, const std::string& Subject, const std::string& To,
                                           const std::string& From, const std::string& Type, const std::string& Body) {
               // Joined in the hook's parameter order, which differs from the script's argument
               // order, so a swapped field breaks the match.
               got = Host + "|" + Subject + "|" + To + "|" + From + "|" + Type + "|" + Body;
             })
               : nullptr;
       },
       "smtp.local|Subj|c@d|a@b|text/plain|Body", "1\r\n"},
  };
  // Each case runs three steps: hook cleared and the routine raises, hook filled and the output
  // and record match, then cleared again for the next case.
  for (const auto& c : cases) {
    // Failures name the routine that failed.
    SCOPED_TRACE(c.Routine);
    // Clears any hook left from an earlier case or test before checking the error.
    c.Install(false);
    // Run must raise here; ErrorOf returns the error text.
    const std::string e = ErrorOf([&] { Run(c.Code); });
    // The error names the routine, which for the mail case is SendSimpleMail rather than
    // nySendMail.
    EXPECT_NE(e.find(std::string("Method ") + c.Routine + " not implemented/linked"), std::string::npos) << e;
    // Cleared after the failing run so a value left by an earlier case cannot satisfy the check
    // below.
    got.clear();
    // Only now is the fake installed, so the run below must reach it.
    c.Install(true);
    // Out is empty for procedures and the printed result for functions.
    EXPECT_EQ(Run(c.Code), c.Out);
    EXPECT_EQ(got, c.Got);
    // Leaves the hook empty so later cases and tests start without it.
    c.Install(false);
  }
}

// Scripts reach only nyTrace, but the executor also binds the routines that
// open and close a trace level under their own names.
TEST_F(Stds, TraceBeginAndEndAreBoundUnderTheirOwnNames) {
  // The kit supplies an executor and helpers to build script values without compiling a program.
  test::ValueKit k;
  // Binding the unit directly into the executor makes its native handlers available for lookup by
  // name.
  ASSERT_TRUE(HandleScriptUses("NyStd", nullptr, &k.Exec));
  // Records each trace line as text and level.
  std::vector<std::pair<std::string, int>> trace;
  SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([&](const std::string& T, int L) { trace.emplace_back(T, L); }));
  // Handlers are looked up by upper-case name, and the begin and end routines must be found even
  // though no script declaration names them.
  for (const char* name : {"NYTRACEBEGIN", "NYTRACE", "NYTRACEEND"}) {
    // A null result means the name was never bound, which the assertion reports with the name.
    const TSeNativeRec* rec = k.Exec.FindNativeHandler(name);
    ASSERT_NE(rec, nullptr) << name;
    // Each handler is called with one string argument "step", using the invoker stored in the
    // record's Ext1.
    EXPECT_TRUE(SeInvokeNative(&k.Exec, nullptr, reinterpret_cast<TSeNativeInvoker>(rec->Ext1), 0,
                               {k.Str("step")}, std::string(1, '\0'), nullptr, false))
        << name;
  }
  // Cleared before the local vector goes out of scope.
  SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
  // Begin opens a level at 1, plain trace stays at 0, and end closes with -1, all with the same
  // text.
  EXPECT_EQ(trace, (std::vector<std::pair<std::string, int>>{{"step", 1}, {"step", 0}, {"step", -1}}));
}

}  // namespace
}  // namespace ny
