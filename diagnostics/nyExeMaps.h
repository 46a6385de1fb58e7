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

#include <string>
#include <vector>

#include "diagnostics/qxExWatcher.h"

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
void StartExceptWatcher();
// The watcher, nullptr before StartExceptWatcher.
TNyExceptWatcher* ExceptWatcher();

std::vector<std::string> ExceptTitles();
std::vector<std::vector<std::string>> ExceptStacks();
void ClearExceptStacks();

// One recorded frame as a line (see above).
std::string ExceptFrameLine(const TqxStackFrame& Frame);

// Unit start-up: the trace file's opening starts the watcher. Unit exit:
// frees the watcher and the recorded stacks.
void InitExeMaps();
void DoneExeMaps();

}  // namespace ny
