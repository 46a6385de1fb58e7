// The trace log's entry points. nyTrace turns a one-character prefix of the
// text into a nesting level and hands the text to TraceOutputHook; the log
// itself (buffer, window, file) belongs to the diagnostics, which fill the
// hook at start-up. Without the hook tracing does nothing.
//
// Prefixes: "+" opens a nested step, "-" closes it, ESC (27) clears the log.
// Program texts open a step with "+" and what it does ("+Finding desktop")
// and close it with "-" and its result ("-desktop found").
#pragma once

#include <climits>
#include <string>

#include "common/nyHooks.h"

namespace ny {

// The level that clears the whole log.
constexpr int kTraceClear = INT_MAX;

// Any thread.
void nyTrace(const std::string& Message);
// Open / close a nested step even for an empty Message. Any thread.
void nyTraceBegin(const std::string& Message);
void nyTraceEnd(const std::string& Message);
// Traces S, then passes S and Percent to WindowProgressHook and
// DesktopProgressHook (each when set). Main thread.
void nyAnimate(const std::string& S, int Percent);

// Installs or clears (empty Proc) the trace target.
void SetTraceOutputHook(TNyTraceProc Proc);

// Opens a nested step for the lifetime of the guard: "+" + Begin on entry,
// "-" + End on leaving (also by an exception).
class TraceStep {
 public:
  TraceStep(const std::string& Begin, std::string End);
  ~TraceStep();
  TraceStep(const TraceStep&) = delete;
  TraceStep& operator=(const TraceStep&) = delete;

 private:
  std::string End_;
};

}  // namespace ny
