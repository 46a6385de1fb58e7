#include "platform/core/Exceptions.h"

#include <cstring>
#include <new>
#include <typeinfo>

namespace ny {

std::string ExceptionClassName(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e)) return x->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

std::string ExceptionMessage(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e)) return x->Message;
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "Out of memory";
  return e.what();
}

const std::exception* ExceptionObjectOf(const std::exception_ptr& P) noexcept {
  if (!P) return nullptr;
  // libstdc++ keeps one pointer to the thrown object in an exception_ptr.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&P), sizeof object);
  const std::type_info* type = P.__cxa_exception_type();
  if (!object || !type) return nullptr;
  // The run time's own catch test: does a handler for std::exception take
  // this type? It also moves the pointer to that base.
  void* base = object;
  if (!typeid(std::exception).__do_catch(type, &base, 1)) return nullptr;
  return static_cast<const std::exception*>(base);
}

}  // namespace ny
