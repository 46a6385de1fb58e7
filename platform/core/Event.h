// Method pointers ("procedure of object"): an Event<Sig> holds either a C++
// callable (optionally tied to a TObject, so that a call after the object is
// freed is refused) or a reference to a script procedure (executor handle and
// procedure number) that the script engine runs through ScriptEventHost.
//
// A call is refused cleanly, never undefined behaviour, when the target is
// gone (the object freed, the executor unloaded) or when a script procedure is
// called from a thread other than the one that made the reference: the call
// raises EInvalidOperation, and TryCall() reports why without raising.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Handles.h"

namespace ny {

// One argument (or the result) of an event call as the script side sees it:
// the C++ type, the address of the value and whether the callee may write it
// back (a var parameter, or the result).
struct EventArg {
  const std::type_info* Type = nullptr;
  void* Address = nullptr;
  bool ByRef = false;
};

// A script procedure named by its executor's handle and its number.
struct ScriptProcRef {
  Handle Executor = kNilHandle;
  std::int32_t ProcNo = 0;
};

// What the script engine provides to run script procedures as events.
class ScriptEventHost {
 public:
  virtual ~ScriptEventHost() = default;
  // Runs procedure ProcNo of the executor named by Executor with Args in
  // declaration order and writes the result through Result (nullptr for a
  // procedure) and the var arguments through their addresses. Returns false
  // when the executor is gone or has no such procedure (nothing ran); a
  // script error is raised as an exception.
  virtual bool CallScriptProc(Handle Executor, std::int32_t ProcNo, std::span<const EventArg> Args,
                              const EventArg* Result) = 0;
};

// The engine fills this at start-up. Thread-safe.
void SetScriptEventHost(ScriptEventHost* Host);
ScriptEventHost* GetScriptEventHost();

enum class EventCallStatus {
  Called,
  Unassigned,
  TargetGone,   // the bound object or the script's executor no longer exists
  WrongThread,  // a script procedure called from another thread
  NoHost,       // a script procedure but no script engine registered
};

// The text an EInvalidOperation carries for a refused call.
const char* EventCallStatusText(EventCallStatus S);

template <class Sig>
class Event;

template <class R, class... Args>
class Event<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  Event() = default;
  Event(std::nullptr_t) {}
  // An unbound C++ callable.
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<R, F&, Args...> &&
                                              !std::is_same_v<std::decay_t<F>, Event>>>
  Event(F&& Fn) : Fn_(std::forward<F>(Fn)) {}

  // A method of a TObject: refused once the object is freed.
  template <class T, class M>
  static Event Bind(T* Obj, M Method) {
    static_assert(std::is_base_of_v<TObject, T>, "Bind needs a TObject");
    Event e;
    if (!Obj) return e;
    e.Guard_ = Obj->GetHandle();
    e.Fn_ = [Obj, Method](Args... a) -> R { return (Obj->*Method)(std::forward<Args>(a)...); };
    static_assert(sizeof(M) <= sizeof(e.Method_), "a member function pointer fits the event");
    e.MethodType_ = &typeid(M);
    std::memcpy(e.Method_, &Method, sizeof(M));
    return e;
  }
  // A C++ callable whose target is Obj: refused once Obj is freed.
  template <class F>
  static Event Guarded(const TObject* Obj, F&& Fn) {
    Event e;
    if (!Obj) return e;
    e.Guard_ = Obj->GetHandle();
    e.Fn_ = std::forward<F>(Fn);
    return e;
  }
  // A script procedure; it may be called only on the calling thread.
  static Event Script(ScriptProcRef Ref) {
    Event e;
    if (Ref.ProcNo == 0) return e;  // procedure 0 is the nil method
    e.Script_ = Ref;
    e.Thread_ = std::this_thread::get_id();
    return e;
  }

  bool Assigned() const { return static_cast<bool>(Fn_) || Script_.ProcNo != 0; }
  explicit operator bool() const { return Assigned(); }
  bool IsScript() const { return Script_.ProcNo != 0; }
  // The script procedure, {nil, 0} for a C++ target.
  ScriptProcRef ScriptRef() const { return Script_; }
  void Clear() { *this = Event(); }
  // The handle of the object a bound method or guarded callable belongs to,
  // kNilHandle for other targets.
  Handle TargetHandle() const { return Guard_; }
  // True when both name the same method of the same object (Bind) or the
  // same script procedure; other callables are never the same.
  bool SameMethod(const Event& Other) const {
    if (Script_.ProcNo != 0 || Other.Script_.ProcNo != 0)
      return Script_.ProcNo == Other.Script_.ProcNo && Script_.Executor == Other.Script_.Executor;
    return MethodType_ && MethodType_ == Other.MethodType_ && Guard_ == Other.Guard_ &&
           std::memcmp(Method_, Other.Method_, sizeof Method_) == 0;
  }

  // Calls the target. With a non-void R the result goes to *Result (when not
  // null). Reports why a call was refused instead of raising.
  EventCallStatus TryCall(std::conditional_t<std::is_void_v<R>, void, R>* Result, Args... a) const {
    if (Script_.ProcNo != 0) return CallScript(Result, a...);
    if (!Fn_) return EventCallStatus::Unassigned;
    if (Guard_ != kNilHandle && !TObject::FromHandle(Guard_)) return EventCallStatus::TargetGone;
    if constexpr (std::is_void_v<R>) {
      Fn_(std::forward<Args>(a)...);
    } else {
      if (Result) *Result = Fn_(std::forward<Args>(a)...);
      else Fn_(std::forward<Args>(a)...);
    }
    return EventCallStatus::Called;
  }

  // Calls the target; an unassigned event does nothing (R's default), a
  // refused call raises EInvalidOperation.
  R operator()(Args... a) const {
    if constexpr (std::is_void_v<R>) {
      Check(TryCall(nullptr, a...));
    } else {
      R r{};
      Check(TryCall(&r, a...));
      return r;
    }
  }

 private:
  static void Check(EventCallStatus S) {
    if (S != EventCallStatus::Called && S != EventCallStatus::Unassigned)
      throw EInvalidOperation(EventCallStatusText(S));
  }

  EventCallStatus CallScript(std::conditional_t<std::is_void_v<R>, void, R>* Result, Args&... a) const {
    if (std::this_thread::get_id() != Thread_) return EventCallStatus::WrongThread;
    if (!HandleResolve(Script_.Executor)) return EventCallStatus::TargetGone;
    ScriptEventHost* host = GetScriptEventHost();
    if (!host) return EventCallStatus::NoHost;
    EventArg args[sizeof...(Args) + 1] = {ArgOfParam<Args>(a)..., EventArg{}};
    std::span<const EventArg> list(args, sizeof...(Args));
    bool ran;
    if constexpr (std::is_void_v<R>) {
      ran = host->CallScriptProc(Script_.Executor, Script_.ProcNo, list, nullptr);
    } else {
      R r{};
      EventArg res{&typeid(R), &r, true};
      ran = host->CallScriptProc(Script_.Executor, Script_.ProcNo, list, &res);
      if (ran && Result) *Result = std::move(r);
    }
    return ran ? EventCallStatus::Called : EventCallStatus::TargetGone;
  }

  // Keeps the declared parameter type (a non-const reference is a var
  // parameter) while taking the address of the actual argument.
  template <class P, class A>
  static EventArg ArgOfParam(A& v) {
    using U = std::remove_cvref_t<P>;
    constexpr bool byRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
    return EventArg{&typeid(U), const_cast<U*>(static_cast<const U*>(&v)), byRef};
  }

  Function Fn_;
  Handle Guard_ = kNilHandle;
  // The member function a Bind event calls, kept to tell methods apart.
  const std::type_info* MethodType_ = nullptr;
  alignas(void*) unsigned char Method_[2 * sizeof(void*)] = {};
  ScriptProcRef Script_;
  std::thread::id Thread_;
};

}  // namespace ny
