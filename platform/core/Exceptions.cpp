#include "platform/core/Exceptions.h"

#include <new>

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

}  // namespace ny
