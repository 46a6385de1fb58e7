/*
 * Builds the NyStd unit's registration table and hands it to the script run time. Each entry pairs
 * a registered name and its script declaration with a native invoker that Fn makes from a C++
 * function. Routines whose parameters already fit are used directly; the rest go through a small
 * adapter here that clamps 32-bit cardinals, passes grid coordinates, copies a TStrings into a
 * vector or fetches a hook. TNyStd::RegisterDeclarations registers, in order, the base class's
 * declarations, a set type, two double constants, the TStrings class and then every table entry.
 * nyStdsInit puts TNyStd's class info into the registry.
 */
#include "scripting/nyStds.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
#include "platform/core/Exceptions.h"
#include "platform/core/StringLists.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyRegExps.h"

namespace ny {

namespace {

// The script sees a routine through a C++ function whose parameters the
// native bridge can fill: a text parameter read as std::string_view is
// handed over as a const std::string&.
template <class T>
struct ScriptParam {
  using Type = T;
};
// Only std::string_view is remapped. Every other parameter type, including the references that
// carry var parameters such as double& or bool&, passes through unchanged. A routine that reads
// text as a view therefore receives a view of the bridge's std::string argument.
template <>
struct ScriptParam<std::string_view> {
  using Type = const std::string&;
};

// The primary template is left undefined, so only a plain function pointer matching the partial
// specialization below can be bridged. A member pointer, a lambda object or a noexcept function
// pointer has no definition here and fails to compile.
template <auto F, class Sig = decltype(F)>
struct Bridge;
template <auto F, class R, class... P>
struct Bridge<F, R (*)(P...)> {
  // Call keeps the routine's return type but uses the script-side parameter types. It forwards
  // each argument as an lvalue to F, so a const std::string& converts implicitly where F takes a
  // std::string_view, and a double& reaches F's reference parameter as the same object.
  static R Call(typename ScriptParam<P>::Type... Args) { return F(Args...); }
};

// Fn makes one table entry at compile time. NativeThunk and SeSignatureOf are instantiated on
// Bridge's Call rather than on F, so the invoker and the signature record both describe Call's
// parameter list, not F's. The four values follow TNyStdFunction's field order: name, declaration,
// routine, signature.
template <auto F>
constexpr TNyStdFunction Fn(const char* Name, const char* Declaration) {
  using B = Bridge<F>;
  return {Name, Declaration, &NativeThunk<&B::Call>, &SeSignatureOf<&B::Call>};
}

// Cardinal results and parameters: the script's 32 bits.
std::uint32_t MemorySize() {
  // nyMemorySize's result is clamped as a 64-bit integer into the Cardinal range before narrowing.
  // A negative value becomes 0, and anything larger saturates: 6442450944 (6 GiB) reads as
  // 4294967295 in the script instead of wrapping to 2147483648.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(nyMemorySize(), 0, UINT32_MAX));
}
// Narrows a script Cardinal to the int32 the common routines take, saturating instead of wrapping.
// 3000000000 becomes 2147483647 rather than a negative count, while any value up to 2147483647
// passes unchanged.
std::int32_t ToInt(std::uint32_t V) { return static_cast<std::int32_t>(std::min<std::uint32_t>(V, INT32_MAX)); }
// A sleep requested above INT32_MAX milliseconds sleeps INT32_MAX milliseconds.
void Sleep(std::uint32_t Ms) { nySleep(ToInt(Ms)); }
// Days and Count saturate through ToInt in the same way, and the path is passed through as given.
void CleanupDir(const std::string& Path, std::uint32_t Days, std::uint32_t Count) {
  nyCleanupDir(Path, ToInt(Days), ToInt(Count));
}
// The wrapper gives the bridge a uint32_t parameter, matching the declaration's Cardinal.
std::string ColorToStr(std::uint32_t Value) { return nyColorToStr(Value); }
// Taken by reference so that the bridged signature matches the declaration's var X: Boolean.
std::string DumpBoolean(bool& X) { return nyDumpBoolean(X); }

// The national grid's x and y are the Křovák X and Y.
void Jtsk2Wgs(double X, double Y, double& Lo, double& La) {
  // Only X and Y of the grid point are set before the conversion. La goes in LocalGridToWgs's
  // second argument and Lo in its third, which is the reverse of the script's lo,la order.
  TGridPoint g;
  g.X = X;
  g.Y = Y;
  LocalGridToWgs(g, La, Lo);
}
// All four parameters are var in the declaration. La and Lo are handed to WgsToLocalGrid, again
// latitude first, and X and Y are then written from the grid point that call filled.
void Wgs2Jtsk(double& X, double& Y, double& Lo, double& La) {
  TGridPoint g;
  WgsToLocalGrid(La, Lo, g);
  X = g.X;
  Y = g.Y;
}

// A script may pass nil for Rules; then nySubstitute is called with an empty vector. Otherwise
// every line of the TStrings is copied in index order, 0 to GetCount()-1, so the rules keep their
// order.
std::string Substitute(const std::string& S, TStrings* Rules) {
  std::vector<std::string> rules;
  if (Rules)
    for (std::int32_t i = 0; i < Rules->GetCount(); ++i) rules.push_back(Rules->Get(i));
  return nySubstitute(S, rules);
}

// The routines of later subsystems, through their hooks.
[[noreturn]] void NotLinked(const char* Routine) {
  throw Exception(std::string("Method ") + Routine + " not implemented/linked");
}
template <class F>
F Linked(F NyHooks::*Member, const char* Routine) {
  F hook = Hooks().*Member;  // a copy: the call may change the hook
  if (!hook) NotLinked(Routine);
  return hook;
}
// Each wrapper below fetches its hook and calls it at once with the script's arguments. The string
// passed to Linked is the routine's script name used in the error message, not the hook member's
// name.
void ShowHelp(const std::string& HelpPath) { Linked(&NyHooks::ShowHelpHook, "nyShowHelp")(HelpPath); }
void SplashStart() { Linked(&NyHooks::SplashStartHook, "nySplashStart")(); }
void SplashEnd() { Linked(&NyHooks::SplashEndHook, "nySplashEnd")(); }
bool DdeClientCall(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                   const std::string& Message, bool Wait) {
  // All five arguments, including Wait, go to the hook unchanged, and its Boolean result is
  // returned to the script.
  return Linked(&NyHooks::DdeClientCallHook, "nyDdeClientCall")(ServiceName, Path, Params, Message, Wait);
}
bool DumpReference(const std::string& Path) { return Linked(&NyHooks::DumpReferenceHook, "nyDumpReference")(Path); }
void ShowTrace() { Linked(&NyHooks::ShowTraceHook, "nyShowTrace")(); }
void ShowTraceAt(const std::string& Place) { Linked(&NyHooks::ShowTraceAtHook, "nyShowTraceAt")(Place); }
// Returns the hook's string. With no hook filled it throws instead of returning an empty frame, so
// a script cannot tell an empty frame from a missing hook by the result.
std::string BugStackFrame() { return Linked(&NyHooks::BugStackFrameHook, "nyBugStackFrame")(); }
std::string BugScriptStackFrame() {
  return Linked(&NyHooks::BugScriptStackFrameHook, "nyBugScriptStackFrame")();
}

// The unit's functions in registration order. nyTraceBegin and nyTraceEnd
// carry nyTrace's declaration (scripts call nyTrace; the run time also knows
// the two under their own names), nyExtractFileExt comes twice and
// nyClipboardClear's declaration has no final ";": packages rely on the
// unit's API reference listing them so.
const TNyStdFunction kFunctions[] = {
    Fn<&nyError>("nyError", "procedure nyError(const S: String);"),
    Fn<&nyBreak>("nyBreak", "procedure nyBreak;"),
    Fn<&nyCheck>("nyCheck", "procedure nyCheck(const Legend,ErrorCode: String);"),
    Fn<&nyVersion>("nyVersion", "function nyVersion: String;"),
    Fn<&nyCmpVersions>("nyCmpVersions", "function nyCmpVersions(const v1,v2: String): Integer;"),
    Fn<&nyExeDateTime>("nyExeDateTime", "function nyExeDateTime: Double;"),
    Fn<&nyExeSize>("nyExeSize", "function nyExeSize: Integer;"),
    Fn<&nyExeFile>("nyExeFile", "function nyExeFile: String;"),
    Fn<&MemorySize>("nyMemorySize", "function nyMemorySize: Cardinal;"),
    Fn<&nyInternalWs>("nyInternalWs", "function nyInternalWs: String;"),
    Fn<&nyAppTerminate>("nyAppTerminate", "procedure nyAppTerminate;"),
    Fn<&nyInternalWsPort>("nyInternalWsPort", "function nyInternalWsPort: Integer;"),
    Fn<&nyTrace>("nyTrace", "procedure nyTrace(const Message: String);"),
    Fn<&nyTraceBegin>("nyTraceBegin", "procedure nyTrace(const Message: String);"),
    Fn<&nyTraceEnd>("nyTraceEnd", "procedure nyTrace(const Message: String);"),
    Fn<&Sleep>("nySleep", "procedure nySleep(ms: Cardinal);"),
    Fn<&nyWaitCursorOff>("nyWaitCursorOff", "procedure nyWaitCursorOff;"),
    Fn<&nyWaitCursorOn>("nyWaitCursorOn", "procedure nyWaitCursorOn;"),
    Fn<&nyTrunc>("nyTrunc", "function nyTrunc(d,Modulus: Double): Double;"),
    Fn<&nyFloor>("nyFloor", "function nyFloor(d,Modulus: Double): Double;"),
    Fn<&nyRound>("nyRound", "function nyRound(d,Modulus: Double): Double;"),
    Fn<&nyRound5>("nyRound5", "function nyRound5(d,Modulus: Double): Double;"),
    Fn<&nyCeil>("nyCeil", "function nyCeil(d,Modulus: Double): Double;"),
    Fn<&nySign>("nySign", "function nySign(d: Double): Integer;"),
    Fn<&nyZero>("nyZero", "function nyZero(d: Double): Boolean;"),
    Fn<&nyIsNan>("nyIsNan", "function nyIsNan(d: Double): Boolean;"),
    Fn<&nyExp>("nyExp", "function nyExp(d: Double): Double;"),
    Fn<&nyLog>("nyLog", "function nyLog(d: Double): Double;"),
    Fn<&nyLn>("nyLn", "function nyLn(d: Double): Double;"),
    Fn<&nyPower10>("nyPower10", "function nyPower10(d: Double): Double;"),
    Fn<&Jtsk2Wgs>("nyJtsk2WGS", "procedure nyJtsk2WGS(x,y: Double; var lo,la: Double);"),
    Fn<&Wgs2Jtsk>("nyWgs2Jtsk", "procedure nyWgs2Jtsk(var x,y: Double; var lo,la: Double);"),
    Fn<&nyTimeToStr>("nyTimeToStr", "function nyTimeToStr(const t: Double): String;"),
    Fn<&nyDateToStr>("nyDateToStr", "function nyDateToStr(const t: Double): String;"),
    Fn<&nySpecFile>("nySpecFile", "function nySpecFile(const Id: String): String;"),
    Fn<&nySelfPath>("nySelfPath", "function nySelfPath: String;"),
    Fn<&CleanupDir>("nyCleanupDir", "procedure nyCleanupDir(Path: String; Days: Cardinal; Count: Cardinal);"),
    Fn<&nyPreparePath>("nyPreparePath", "procedure nyPreparePath(Path: String);"),
    Fn<&nyFileExists>("nyFileExists", "function nyFileExists(const Path: String): Boolean;"),
    Fn<&nyFileCanCreate>("nyFileCanCreate", "function nyFileCanCreate(const Path: String): Boolean;"),
    Fn<&nyFileCanWrite>("nyFileCanWrite", "function nyFileCanWrite(const Path: String): Boolean;"),
    Fn<&nyTemporary>("nyTemporary", "function nyTemporary: String;"),
    Fn<&nyTemporaryFileName>("nyTemporaryFileName", "function nyTemporaryFileName(const AppPrefix,Extension: String): String;"),
    Fn<&nyDocEnvLoad>("nyDocEnvLoad", "function nyDocEnvLoad(const Path: String): Boolean;"),
    Fn<&nyDocEnvSave>("nyDocEnvSave", "function nyDocEnvSave(const Path: String): Boolean;"),
    Fn<&nyCacheSet>("nyCacheSet", "procedure nyCacheSet(const DocPath: String; const Value: String; Expiration: Integer);"),
    Fn<&nyFileSetAge>("nyFileSetAge", "procedure nyFileSetAge(const Path: String; t: Double);"),
    Fn<&nyFileAge>("nyFileAge", "function nyFileAge(const Path: String): Double;"),
    Fn<&nyFileSize>("nyFileSize", "function nyFileSize(const Path: String): Cardinal;"),
    Fn<&nyExtractFileName>("nyExtractFileName", "function nyExtractFileName(const Path: String): String;"),
    Fn<&nyExtractFilePath>("nyExtractFilePath", "function nyExtractFilePath(const Path: String): String;"),
    Fn<&nyExtractFileExt>("nyExtractFileExt", "function nyExtractFileExt(const Path: String): String;"),
    Fn<&nyChangeFileExt>("nyChangeFileExt", "function nyChangeFileExt(const Path,Ext: String): String;"),
    Fn<&nyGetDirList>("nyGetDirList", "function nyGetDirList(const Path: String; const Mask: String): String;"),
    Fn<&nySpecDir>("nySpecDir", "function nySpecDir(const Id: String): String;"),
    Fn<&nyResolvePath>("nyResolvePath", "function nyResolvePath(const Path: String): String;"),
    Fn<&nyStringToFile>("nyStringToFile", "procedure nyStringToFile(const Path,Value: String);"),
    Fn<&nyStringToFile2>("nyStringToFile2", "procedure nyStringToFile2(const Path,Value: String);"),
    Fn<&nyFileToString>("nyFileToString", "function nyFileToString(const Path: String): String;"),
    Fn<&nyToInteger>("nyToInteger", "function nyToInteger(const S: String; Default: Integer): Integer;"),
    Fn<&nyToDouble>("nyToDouble", "function nyToDouble(const S: String; Default: Double): Double;"),
    Fn<&nyExtractDouble>("nyExtractDouble", "function nyExtractDouble(const S: String; Default: Double): Double;"),
    Fn<&nyToCurrency>("nyToCurrency", "function nyToCurrency(const S: String; Default: Double): Double;"),
    Fn<&nyToDate>("nyToDate", "function nyToDate(const d: String; Default: Integer): Integer;"),
    Fn<&nyToTime>("nyToTime", "function nyToTime(const d: String; Default: Double): Double;"),
    Fn<&nyToDateTime>("nyToDateTime", "function nyToDateTime(const d: String; Default: Double): Double;"),
    Fn<&nyToBoolean>("nyToBoolean", "function nyToBoolean(const d: String; Default: Boolean): Boolean;"),
    Fn<&nyToColor>("nyToColor", "function nyToColor(const d: String; Default: Cardinal): Cardinal;"),
    Fn<&nyRgbColor>("nyRgbColor", "function nyRgbColor(r,g,b: Byte): Cardinal;"),
    Fn<&nyDateTimeToStr>("nyDateTimeToStr", "function nyDateTimeToStr(const t: Double): String;"),
    Fn<&nyDateTimeToStr2>("nyDateTimeToStr2", "function nyDateTimeToStr2(const t: Double): String;"),
    Fn<&nyFormatDateTime>("nyFormatDateTime", "function nyFormatDateTime(const t: Double; const Format: String): String;"),
    Fn<&nyFormatNumber>("nyFormatNumber", "function nyFormatNumber(const t: Double; const Format: String): String;"),
    Fn<&nyCurrencyToStr>("nyCurrencyToStr", "function nyCurrencyToStr(d: Double): String;"),
    Fn<&nyDoubleToStr>("nyDoubleToStr", "function nyDoubleToStr(const d: Double): String;"),
    Fn<&nyBooleanToStr>("nyBooleanToStr", "function nyBooleanToStr(const b: Boolean): String;"),
    Fn<&ColorToStr>("nyColorToStr", "function nyColorToStr(const Value: Cardinal): String;"),
    Fn<&nyToday>("nyToday", "function nyToday: Integer;"),
    Fn<&nyTickCount>("nyTickCount", "function nyTickCount: Cardinal;"),
    Fn<&nyNow>("nyNow", "function nyNow: Double;"),
    Fn<&nyTime>("nyTime", "function nyTime: Double;"),
    Fn<&nyMoveDate>("nyMoveDate", "function nyMoveDate(Value,dy,dm,dd: Integer): Integer;"),
    Fn<&nySetDate>("nySetDate", "function nySetDate(Value,dy,dm,dd: Integer): Integer;"),
    Fn<&nyYear>("nyYear", "function nyYear(Value: Integer): Integer;"),
    Fn<&nyMonth>("nyMonth", "function nyMonth(Value: Integer): Integer;"),
    Fn<&nyDay>("nyDay", "function nyDay(Value: Integer): Integer;"),
    Fn<&nyDaysBetween>("nyDaysBetween", "function nyDaysBetween(d1,d2: Integer): Integer;"),
    Fn<&nyDaysToAge>("nyDaysToAge", "function nyDaysToAge(d: Integer): String;"),
    Fn<&nyMonthsBetween>("nyMonthsBetween", "function nyMonthsBetween(d1,d2: Integer): Integer;"),
    Fn<&nyYearsBetween>("nyYearsBetween", "function nyYearsBetween(d1,d2: Integer): Integer;"),
    Fn<&nyYearOf>("nyYearOf", "function nyYearOf(d: Integer): Integer;"),
    Fn<&nyMonthOf>("nyMonthOf", "function nyMonthOf(d: Integer): Integer;"),
    Fn<&nyAge>("nyAge", "function nyAge(d1,d2: Integer): Integer;"),
    Fn<&Substitute>("nySubstitute", "function nySubstitute(const S: String; const Rules: TStrings): String;"),
    Fn<&nyFilterChars>("nyFilterChars", "function nyFilterChars(const S: String; c: TCharSet): String;"),
    Fn<&nyGetScreenSize>("nyGetScreenSize", "procedure nyGetScreenSize(var w,h: Integer);"),
    Fn<&nyUserName>("nyUserName", "function nyUserName: String;"),
    Fn<&nyComputerName>("nyComputerName", "function nyComputerName: String;"),
    Fn<&DumpBoolean>("nyDumpBoolean", "function nyDumpBoolean(var X: Boolean): String;"),
    Fn<&nyLowerCase>("nyLowerCase", "function nyLowerCase(const S: String): String;"),
    Fn<&nyUpperCase>("nyUpperCase", "function nyUpperCase(const S: String): String;"),
    Fn<&nyTrim>("nyTrim", "function nyTrim(const S: String): String;"),
    Fn<&nyUnCzech>("nyUnCzech", "function nyUnCzech(const S: String): String;"),
    Fn<&nyMakeIdentifier>("nyMakeIdentifier", "function nyMakeIdentifier(const S: String): String;"),
    Fn<&AnsiSameText>("nySameText", "function nySameText(const S1, S2: String): Boolean;"),
    Fn<&nyReplaceText>("nyReplaceText", "function nyReplaceText(const S1,S2,S3: String): String;"),
    Fn<&nyAdjustSpaces>("nyAdjustSpaces", "function nyAdjustSpaces(const S1: String): String;"),
    Fn<&nyNormalizeSpaces>("nyNormalizeSpaces", "function nyNormalizeSpaces(const S: String): String;"),
    Fn<&nyStringPreview>("nyStringPreview", "function nyStringPreview(const S: String; MaxLength: Integer): String;"),
    Fn<&nyStartsWith>("nyStartsWith", "function nyStartsWith(const S,Mask: String): Boolean;"),
    Fn<&nyEndsWith>("nyEndsWith", "function nyEndsWith(const S,Mask: String): Boolean;"),
    Fn<&nyClipboardGetText>("nyClipboardGetText", "function nyClipboardGetText: String;"),
    Fn<&nyClipboardSetText>("nyClipboardSetText", "procedure nyClipboardSetText(const S: String);"),
    Fn<&nyClipboardGetTextW>("nyClipboardGetTextW", "function nyClipboardGetTextW: WideString;"),
    Fn<&nyClipboardSetTextW>("nyClipboardSetTextW", "procedure nyClipboardSetTextW(const S: WideString);"),
    Fn<&nyClipboardClear>("nyClipboardClear", "procedure nyClipboardClear"),
    Fn<&nyUtf8ToAnsi>("nyUtf8ToAnsi", "function nyUtf8ToAnsi(const S: String): String;"),
    Fn<&nyExtractFileExt>("nyExtractFileExt", "function nyExtractFileExt(const Path: String): String;"),
    Fn<&nyRegExpSusbtitute>("nyRegExp", "function nyRegExp(const S,Expression,Template: String): String;"),
    Fn<&nyRegExpMatch>("nyRegExpMatch", "function nyRegExpMatch(const S,Expression: String): Boolean;"),
    Fn<&nyMd5>("nyMd5", "function nyMd5(const S: String): String;"),
    Fn<&nyComputeMd5Crypt>("nyComputeMd5Crypt", "function nyComputeMd5Crypt(const Salt,Password: String): String;"),
    Fn<&nyMd5File>("nyMd5File", "function nyMd5File(const Path: String): String;"),
    Fn<&nyParamCount>("nyParamCount", "function nyParamCount: Integer;"),
    Fn<&nyParamItem>("nyParamItem", "function nyParamItem(n: Integer): String;"),
    Fn<&nyNextToken>("nyNextToken", "function nyNextToken(var S: String; Separator: Char): String;"),
    Fn<&nySemicolonValue>("nySemicolonValue", "function nySemicolonValue(Name,S: String): String;"),
    Fn<&nyExec>("nyExec", "function nyExec(const Application,CommandLine: String; Suspended: Boolean): Integer;"),
    Fn<&nyExecResume>("nyExecResume", "function nyExecResume(h: Cardinal): Boolean;"),
    Fn<&nyExecCmd>("nyExecCmd", "function nyExecCmd(const CommandLine: String; var Pid: Integer): Integer;"),
    Fn<&nyWaitCmd>("nyWaitCmd", "function nyWaitCmd(Pid: Integer; var ExitCode: Integer): Boolean;"),
    Fn<&nyRestartApp>("nyRestartApp", "function nyRestartApp: Boolean;"),
    Fn<&nyUpgrade>("nyUpgrade", "procedure nyUpgrade(const NewFileName,BackupFileName,RefreshPath: String);"),
    Fn<&nyKeyEscape>("nyKeyEscape", "function nyKeyEscape: Boolean;"),
    Fn<&nyKeyShift>("nyKeyShift", "function nyKeyShift: Boolean;"),
    Fn<&nyKeyAlt>("nyKeyAlt", "function nyKeyAlt: Boolean;"),
    Fn<&nyKeyControl>("nyKeyControl", "function nyKeyControl: Boolean;"),
    Fn<&nyButtonLeft>("nyButtonLeft", "function nyButtonLeft: Boolean;"),
    Fn<&nyButtonRight>("nyButtonRight", "function nyButtonRight: Boolean;"),
    Fn<&nyExecuteFile>("nyExecuteFile", "function nyExecuteFile(const Path, Verb: String; ShowCommand: Integer): Integer;"),
    Fn<&nyExecuteFile2>("nyExecuteFile2", "function nyExecuteFile2(const Path, Params, Wd: String; ShowCommand: Integer): Integer;"),
    Fn<&ShowHelp>("nyShowHelp", "procedure nyShowHelp(const HelpPath: String);"),
    Fn<&DumpReference>("nyDumpReference", "function nyDumpReference(const Path: String): Boolean;"),
    Fn<&nyPlaySound>("nyPlaySound", "procedure nyPlaySound(const Name: String);"),
    Fn<&nySendMail>("nySendMail", "function nySendMail(const Subject,Text,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): Boolean;"),
    Fn<&nyMakeCall>("nyMakeCall", "function nyMakeCall(const Address: String): Boolean;"),
    Fn<&nyMail>("nyMail", "function nyMail(const Subject,Text,ContentType,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): Boolean;"),
    Fn<&ShowTrace>("nyShowTrace", "procedure nyShowTrace;"),
    Fn<&ShowTraceAt>("nyShowTraceAt", "procedure nyShowTraceAt(const Place: String);"),
    Fn<&SplashStart>("nySplashStart", "procedure nySplashStart;"),
    Fn<&SplashEnd>("nySplashEnd", "procedure nySplashEnd;"),
    Fn<&nyAnimate>("nyAnimate", "procedure nyAnimate(const S: String; Percent: Integer);"),
    Fn<&nyPowerSave>("nyPowerSave", "function nyPowerSave(RamAlive,Query: Boolean): Boolean;"),
    Fn<&nyLfsCheck>("nyLfsCheck", "procedure nyLfsCheck;"),
    Fn<&nyGetAssociate>("nyGetAssociate", "procedure nyGetAssociate(const Ext: String; var ClassName,Command: String);"),
    Fn<&nySetAssociate>("nySetAssociate", "procedure nySetAssociate(const Ext,ClassName,Command: String);"),
    Fn<&BugStackFrame>("nyBugStackFrame", "function nyBugStackFrame: String;"),
    Fn<&BugScriptStackFrame>("nyBugScriptStackFrame", "function nyBugScriptStackFrame: String;"),
    Fn<&DdeClientCall>("nyDdeClientCall", "function nyDdeClientCall(const ServiceName,Path,Params,Message: String; Wait: Boolean): Boolean;"),
    Fn<&nyUnTag>("nyUnTag", "function nyUnTag(const S: String): String;"),
    Fn<&nyClearAllCache>("nyClearAllCache", "procedure nyClearAllCache;"),
    Fn<&crEncode>("crEncode", "function crEncode(const S,Token: String): String;"),
    Fn<&crDecode>("crDecode", "function crDecode(const S,Token: String): String;"),
    Fn<&crHide>("crHide", "function crHide(const S,Token: String): String;"),
    Fn<&crAdviceToken>("crAdviceToken", "function crAdviceToken(const Token: String): String;"),
};

}  // namespace

// Each byte is cast to unsigned char before the set lookup, so bytes above 127 test as 128 to 255
// rather than as negative values. The kept characters stay in their original order, and an empty S
// or an empty set gives an empty string.
std::string nyFilterChars(const std::string& S, const TSeSet& Chars) {
  std::string out;
  for (char c : S)
    if (Chars.Has(static_cast<unsigned char>(c))) out += c;
  return out;
}

// Returns a view of the static table, valid for the program's lifetime. It lists the entries in
// the same order RegisterDeclarations uses, duplicates included.
std::span<const TNyStdFunction> nyStdFunctions() { return kFunctions; }

// The base class's declarations come first. TCharSet, the constants and TStrings are registered
// before the function loop, because the declarations of nyFilterChars and nySubstitute name
// TCharSet and TStrings.
void TNyStd::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptType(Class, "TCharSet", "set of Char");
  // The constants are built from their fixed bit patterns with std::bit_cast, so the script sees
  // exactly those doubles rather than the result of parsing a decimal literal.
  RegisterScriptDoubleConst(Class, "nyEpsilon", std::bit_cast<double>(kNyEpsilonBits));
  RegisterScriptDoubleConst(Class, "nyNan", std::bit_cast<double>(kNyNanBits));
  // nySubstitute names TStrings: a script that does not use Classes gets the
  // bare class, which a later import of Classes completes.
  RegisterScriptClass(Class, TStrings::StaticClassInfo());
  // No filtering or de-duplication is done here. Each entry's four fields go straight to
  // RegisterScriptFunction in table order.
  for (const TNyStdFunction& f : kFunctions)
    RegisterScriptFunction(Class, f.Name, f.Declaration, f.Routine, f.Signature);
}

// The class info is a function-local static, built on the first call and shared afterwards, so
// every call returns the same object. Its parent is TNyObject's class info, its factory makes a
// TNyStd, and its declaration hook is RegisterDeclarations.
const TNyClassInfo& TNyStd::StaticClassInfo() {
  static TNyClassInfo c("TNyStd", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyStd>, &TNyStd::RegisterDeclarations);
  return c;
}

// Registers the object StaticClassInfo returns, building it if no earlier call did.
void nyStdsInit() { RegisterNyClass(TNyStd::StaticClassInfo()); }

}  // namespace ny
