// The interception of C++ throws for the exception watcher. This file
// defines __cxa_throw, __cxa_rethrow and std::rethrow_exception in the
// program itself, which therefore comes before the C++ run time (and before a
// sanitizer's own interceptors) in the dynamic linker's search order. Each
// tells the watcher and then forwards to the next definition, found with
// dlsym(RTLD_NEXT). std::rethrow_exception needs its own entry because
// libstdc++ raises the stored exception without going through the other two.
//
// It is an object library that a program links on purpose: a static library
// would leave these definitions out, as nothing in the program calls them by
// name. The watcher tells whether it is linked through qxInterposerLinked.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "diagnostics/qxExWatcher.h"

namespace ny {
bool qxInterposerLinked() { return true; }
}  // namespace ny

namespace {

template <class F>
F NextDefinition(const char* Name) {
  void* p = dlsym(RTLD_NEXT, Name);
  if (!p) {
    std::fprintf(stderr, "exception watcher: %s not found after the program\n", Name);
    std::abort();
  }
  F f;
  std::memcpy(&f, &p, sizeof f);
  return f;
}

using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));
using RethrowFn = void (*)();
using RethrowPtrFn = void (*)(std::exception_ptr);

// Resolved at the first use: a throw may come during static initialisation,
// before this file's own variables are set.
ThrowFn NextThrow() {
  static const ThrowFn f = NextDefinition<ThrowFn>("__cxa_throw");
  return f;
}
RethrowFn NextRethrow() {
  static const RethrowFn f = NextDefinition<RethrowFn>("__cxa_rethrow");
  return f;
}
RethrowPtrFn NextRethrowPtr() {
  static const RethrowPtrFn f =
      NextDefinition<RethrowPtrFn>("_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE");
  return f;
}

}  // namespace

namespace ny {
void qxPlainThrow(void* Object, std::type_info* Type, void (*Destructor)(void*)) {
  NextThrow()(Object, Type, Destructor);
  __builtin_unreachable();
}
}  // namespace ny

extern "C" {

// The compiler's own declaration gives the type as void*.
[[noreturn]] void __cxa_throw(void* Object, void* Type, void (*Destructor)(void*)) {
  auto* type = static_cast<std::type_info*>(Type);
  ny::qxWatchThrow(ny::TqxThrowKind::Throw, Object, type, __builtin_return_address(0));
  NextThrow()(Object, type, Destructor);
  __builtin_unreachable();
}

[[noreturn]] void __cxa_rethrow() {
  ny::qxWatchThrow(ny::TqxThrowKind::Rethrow, nullptr, nullptr, __builtin_return_address(0));
  NextRethrow()();
  __builtin_unreachable();
}

}  // extern "C"

namespace std {

void rethrow_exception(exception_ptr P) {  // declared [[noreturn]] by <exception>
  static_assert(sizeof(exception_ptr) == sizeof(void*), "libstdc++ keeps one pointer to the thrown object");
  void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&P), sizeof object);
  ny::qxWatchThrow(ny::TqxThrowKind::RethrowStored, object, P.__cxa_exception_type(), __builtin_return_address(0));
  NextRethrowPtr()(std::move(P));
  __builtin_unreachable();
}

}  // namespace std
