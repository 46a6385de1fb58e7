// Script procedures as native event handlers.
//
// Native objects announce events through Event<Sig>. A script hands one of
// its procedures to such an object by assigning it to an event property or
// passing it where a native routine takes an Event: the Event then holds a
// reference to the procedure (the executor's handle and the procedure
// number). Calling the Event runs the procedure through the script event
// host installed here: the native arguments become script values by the
// procedure's export declaration, the procedure runs, the result and the
// var parameters go back, and a script error is raised in the native caller
// as ESeException (or as the exception object the script error carries).
//
// The reference holds the executor weakly: its handle is released when the
// executor unloads its image, after which a call is refused. A call from a
// thread other than the one that made the reference is refused too.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/seexec.h"
#include "platform/core/Event.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Handles.h"

namespace ny {

// A script error surfacing in native code.
class ESeException : public Exception {
 public:
  ESeException(std::string Message, Handle Executor, std::int32_t ProcNo, std::int32_t Position)
      : Exception(std::move(Message)), Executor(Executor), ProcNo(ProcNo), Position(Position) {}
  explicit ESeException(std::string Message) : Exception(std::move(Message)) {}
  static constexpr const char* kClassName = "ESeException";
  const char* ClassName() const noexcept override { return kClassName; }
  const char* ParentClassName() const noexcept override { return Exception::kClassName; }
  [[noreturn]] void Raise() const override { throw *this; }

  Handle Executor = kNilHandle;  // resolves to the executor while it stays loaded
  std::int32_t ProcNo = -1;
  std::int32_t Position = -1;
};

// The handle that names Exec in script references while its image stays
// loaded; made on first use and released when the image unloads. Nil when
// the executor has no image.
Handle SeExecHandle(TSeExec* Exec);
// The executor a handle names, nullptr once it has unloaded.
TSeExec* SeExecFromHandle(Handle H);

// One record per (executor, procedure), kept as an executor resource and
// reused, so every reference made for the same procedure is equal.
struct TSeMethodData {
  TSeExec* Exec = nullptr;
  std::uint32_t ProcNo = 0;
};
TSeMethodData* SeGetMethodData(TSeExec* Exec, std::uint32_t ProcNo);
void SeFreeMethodData(TSeExec* Exec, void* Data);

// The reference for procedure ProcNo of Exec; procedure 0 (or an executor
// without an image) gives the nil reference.
ScriptProcRef SeMakeScriptMethod(TSeExec* Exec, std::uint32_t ProcNo);
// The procedure number an event holds when it refers to a procedure of
// Exec; 0 for a native handler, none, or another executor's procedure.
std::uint32_t SeScriptMethodProcNo(TSeExec* Exec, const ScriptProcRef& Ref);
template <class Sig>
std::uint32_t SeScriptMethodProcNo(TSeExec* Exec, const Event<Sig>& E) {
  return E.IsScript() ? SeScriptMethodProcNo(Exec, E.ScriptRef()) : 0;
}

// Runs a script procedure with native arguments (the work behind every
// Event call of a script procedure). Raises ESeException when the executor
// is gone, the call comes from another thread, the procedure does not exist
// or a parameter has no native form (nothing runs then), and for script
// errors; the exception object a script error carries is raised as itself.
void SeScriptEventHandler(Handle Executor, std::int32_t ProcNo, std::span<const EventArg> Args,
                          const EventArg* Result);

// Installs the script event host (done on first use of SeMakeScriptMethod).
void SeInstallScriptEventHost();

}  // namespace ny
