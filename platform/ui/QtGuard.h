// Every entry from Qt into the program's code (a slot, an event override, a
// callback of a Qt object) runs inside a guard, so that no exception ever
// unwinds through Qt's own frames: what the code raises goes to the
// exception handler of the running Qt loop (QtLoop::setExceptionHandler),
// where the desktop puts its application exception handler. The
// application's notify() is the last net for an entry that forgot its guard.
#pragma once

#include <concepts>
#include <exception>
#include <utility>

namespace ny {

// Hands E to the running QtLoop's exception handler (standard error when
// there is none). Loop thread.
void HandleQtException(std::exception_ptr E) noexcept;

// Wraps Fn for connect(): the returned callable takes the signal's
// arguments (or the first of them that Fn takes), runs Fn and hands what it raises to HandleQtException.
template <class F>
auto QtGuarded(F Fn) {
  // Constrained, so that connect() finds how many of the signal's
  // arguments Fn takes.
  return [Fn = std::move(Fn)](auto&&... Args) mutable requires std::invocable<F&, decltype(Args)...> {
    try {
      Fn(std::forward<decltype(Args)>(Args)...);
    } catch (...) {
      HandleQtException(std::current_exception());
    }
  };
}

// Runs Fn inside an event override; returns its result, or Fallback when it
// raised.
template <class R, class F>
R QtGuardedCall(R Fallback, F&& Fn) {
  try {
    return std::forward<F>(Fn)();
  } catch (...) {
    HandleQtException(std::current_exception());
    return Fallback;
  }
}

}  // namespace ny
