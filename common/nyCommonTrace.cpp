/*
 * Routes trace text and progress reports to the hooks held in NyHooks. nyTrace maps a text's first
 * character to a level, and TraceStep pairs a begin with an end.
 */
#include "nyCommonTrace.h"

namespace ny {

namespace {
void CallTrace(const std::string& Text, int Level) {
  TNyTraceProc hook = ReadHook(&NyHooks::TraceOutputHook);
  if (hook) hook(Text, Level);
}
}  // namespace

void SetTraceOutputHook(TNyTraceProc Proc) { SetHook(&NyHooks::TraceOutputHook, std::move(Proc)); }

void nyTrace(const std::string& Message) {
  if (Message.empty()) return;
  TNyTraceProc hook = ReadHook(&NyHooks::TraceOutputHook);
  if (!hook) return;
  // Only the first character is read as a prefix and stripped, and after ESC the rest of the text
  // is discarded. Empty messages return earlier, whereas nyTraceBegin and nyTraceEnd reach the
  // hook even for empty text.
  switch (Message[0]) {
    case '\x1B': hook(std::string(), kTraceClear); break;
    case '+': hook(Message.substr(1), 1); break;
    case '-': hook(Message.substr(1), -1); break;
    default: hook(Message, 0); break;
  }
}

void nyTraceBegin(const std::string& Message) { CallTrace(Message, 1); }
void nyTraceEnd(const std::string& Message) { CallTrace(Message, -1); }

void nyAnimate(const std::string& S, int Percent) {
  nyTrace(S);
  // Copies: a target may change the hooks (a window that closes).
  TNyProgressEvent window = Hooks().WindowProgressHook;
  if (window) window(S, Percent);
  TNyProgressEvent desktop = Hooks().DesktopProgressHook;
  if (desktop) desktop(S, Percent);
}

TraceStep::TraceStep(const std::string& Begin, std::string End) : End_(std::move(End)) {
  nyTraceBegin(Begin);
}

TraceStep::~TraceStep() {
  try {
    nyTraceEnd(End_);
  } catch (...) {
    // a failing trace target must not turn unwinding into termination
  }
}

}  // namespace ny
