// The text that names a script frame in a recorded stack: the script's name,
// "(", its call stack (outermost procedure first, each "name [row]") joined
// by ",", and ")". The exception watcher asks for it at the throw, while the
// executor still stands where the exception came from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ny {

class TSeExec;
class TSeCustomDebugExec;

// The one place that builds the text for a running executor; "" when the
// executor carries no debug information (the frame then stays unnamed).
// Called inside the watcher's recording, which contains any exception.
using TScriptFrameTextFunc = std::string (*)(TSeExec& Exec);
std::string ScriptFrameText(TSeExec& Exec);
// Replaces the builder (nullptr: back to DebugExecFrameText).
void SetScriptFrameTextFunc(TScriptFrameTextFunc Func);

// The default builder: a debug executor's call stack
// (TSeCustomDebugExec::CallStackLines) under its script's name (empty for an
// executor that runs no package script).
std::string DebugExecFrameText(TSeExec& Exec);
// The default builder's text written into Buffer without allocating (for
// the fault handler): script name and procedure names are read in place and
// the text is cut to Size - 1 bytes and NUL-ended. Answers its length, 0 when
// the executor carries no debug information (Buffer then holds "").
std::size_t ScriptFrameTextInPlace(TSeExec& Exec, char* Buffer, std::size_t Size) noexcept;
// Name + "(" + Lines joined by "," + ")".
std::string ScriptFrameSymbol(const std::string& Name, const std::vector<std::string>& Lines);

}  // namespace ny
