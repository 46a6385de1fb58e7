// The program's use of the exception watcher: StartExceptWatcher starts one
// watcher on the main thread (when the trace file opens), and every exception
// it sees adds a title and a stack to the recorded lists that the error
// report and the stack-text script functions read. Nothing is written to the
// trace log.
//
// The newest 64 exceptions are kept. A stack's frame lines are made when the
// stacks are read, innermost frame first:
//   a frame in the program: its address in decimal, for a script frame
//     followed by " @" and the script's name with its call stack;
//   a frame in another module: the module's path, " - " and the symbol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/qxExWatcher.h"

// The routine whose public line in the linker map ties the map's offsets to
// run-time addresses: its own start address. A C name, so that the map
// lists it as it is written, and never inlined.
extern "C" [[gnu::noinline]] std::uintptr_t GetDeltaGlobalBase();

namespace ny {

// The title texts; each is followed by the exception's message, if any.
inline constexpr const char* kNativeExceptionTitle = "Native exception: ";
inline constexpr const char* kSystemExceptionTitle = "System exception: ";
inline constexpr const char* kNativeSafeCallExceptionTitle = "Native safe call exception: ";
inline constexpr const char* kSystemSafeCallExceptionTitle = "System safe call exception: ";

// How many recorded exceptions are kept (the oldest go first).
inline constexpr std::size_t kMaxExceptStacks = 64;

class TNyExceptWatcher : public TqxExceptWatcher {
  NY_CLASS(TNyExceptWatcher)
 public:
  // Active on the calling thread, its events connected to the recording.
  explicit TNyExceptWatcher(TComponent* AOwner = nullptr);
};

// Starts the watcher on the calling thread when the interposer is linked
// and no watcher exists yet; otherwise does nothing. A fault on this thread
// then also leaves its title and addresses in the open trace file.
// (Every fault, watched or not, is told on standard error: see InitExeMaps.)
void StartExceptWatcher();
// The watcher, nullptr before StartExceptWatcher.
TNyExceptWatcher* ExceptWatcher();

std::vector<std::string> ExceptTitles();
std::vector<std::vector<std::string>> ExceptStacks();
void ClearExceptStacks();

// One recorded frame as a line (see above).
std::string ExceptFrameLine(const TqxStackFrame& Frame);

// The address the watcher recorded for the thrown object Object (the newest
// entry that carries it: its throw or its std::rethrow_exception), 0 when
// none. Object may be the thrown object itself or, caught by reference, the
// std::exception it holds.
std::uint64_t ExceptAddressOf(const void* Object);

// ---- The linker map ----------------------------------------------------------
// The package may carry the program's linker map (tools/nymap writes it) as
// "/self.exe!raZorure.map". An address is named by the map's code segments
// (the unit), its publics (the routine) and its line numbers; its text is
// Unit + "(" + line + ") - " + routine + "(" + lines from the routine's first
// line + ")". The map's offsets are turned into run-time addresses through
// the public GetDeltaGlobalBase: the first place its name occurs in the map
// must be its own public line.
//
// Reading is bounds-checked throughout: any text gives a result, no match or
// "Bad map 1".."Bad map 7".

class TExeMap : public TComponent {
  NY_CLASS(TExeMap)
 public:
  explicit TExeMap(TComponent* AOwner = nullptr);
  ~TExeMap() override;

  const std::string& MapText() const noexcept { return FMapText; }
  // Sets the map text and clears the other fields.
  void SetMapText(std::string Text);

  // Looks Address (a run-time address) up; False when the map has no
  // "GetDeltaGlobalBase", the address lies outside the map's 32-bit range
  // or before its first code segment. Raises "Bad map 1".."Bad map 7" for a
  // malformed map.
  bool LoadExeMap(std::uint64_t Address);
  // After a successful look-up: "Unit(line) - Proc(offset)".
  std::string AddressText() const;

  std::uint32_t Target = 0;  // the address as an offset of the map
  std::int64_t Delta = 0;    // run-time address minus map offset
  std::string UnitName;
  std::string ProcName;
  std::uint32_t ProcAddress = 0;
  std::int32_t LineNumber = 0;
  // LineNumber minus the line at ProcAddress; 0 when ProcAddress has none.
  std::int32_t LineOffset = 0;

 private:
  // What the look-ups of one map text share (its sections found and read
  // once); made by the first look-up, dropped with the text.
  struct TIndex;
  std::string FMapText;
  std::unique_ptr<TIndex> FIndex;
};

// The map's package path.
inline constexpr const char* kExeMapUrl = "/self.exe!raZorure.map";
// The map text: ResolveUrlContent(kExeMapUrl), or what the reader set by
// SetExeMapReader answers. Raises when there is none (an empty text is
// none: EDocNotFound "Module self.exe!raZorure.map not found").
std::string ReadExeMap();
// Replaces where the map comes from (tests hand in their own program's
// map); an empty reader goes back to the package.
void SetExeMapReader(std::function<std::string()> Reader);

// The units of the script engine's executor: a frame in one of them is the
// engine's own work, left out of the script stack text.
bool IsExecutorUnit(const std::string& UnitName);

// ---- Stack texts and the error report ---------------------------------------------

// The current machine stack, outermost frame first: per frame of the
// program the text of its address (and " @" + the script's frame text for
// a script interpreter frame), per frame of another module its path. The
// recorded exceptions are set aside for the call and put back after it.
// Raises when there is no map; "" when the watcher cannot be started.
std::string nyBugStackFrame();
// The current stack, innermost first, down to the first script interpreter
// frame (the engine's own frames left out, an address the map cannot name
// as "<" + address + ">"), then each script frame's text.
std::string nyBugScriptStackFrame();

// The seven values of the desktop's "info" element that head a report.
struct TErrorReportInfo {
  std::string Project, Module, Description, Version, Copyright, Company, User;
};

// Where the report's identification comes from when the report is made
// (the program binds the desktop document's "info"); empty: none.
void SetErrorReportInfoSource(std::function<TErrorReportInfo()> Source);
// The source's values now; all empty without a source.
TErrorReportInfo ErrorReportInfoNow();

// The error report's text for an error raised at Address (0: unknown) at
// Time, with Messages (one per level of the exception): the program's
// identification, the messages, the script positions among them (a
// "Script position" section), the error's position and each recorded
// exception's stack (at most MaxFrame + 1 frames each) named through the
// map ("no debug info" without one), then the whole trace file. Progress
// goes through nyAnimate. Never raises for a missing or malformed map.
std::string ErrorReportText(std::uint64_t Address, int MaxFrame, const std::string& Messages, double Time,
                            const TErrorReportInfo& Info);

// Unit start-up: the fault handler is installed (the calling thread gets
// its alternate stack), so that a fault (a stack overflow among them) never
// ends the program without a word: "System exception: signal 11
// (SIGSEGV)" (with ", stack overflow" when the stack ran over) and the
// fault's addresses go to standard error, trace file or not. The trace
// file's opening starts the watcher; the stack
// texts fill BugStackFrameHook and BugScriptStackFrameHook. Unit exit: frees
// the watcher and the recorded stacks, empties the hooks.
void InitExeMaps();
void DoneExeMaps();

}  // namespace ny
