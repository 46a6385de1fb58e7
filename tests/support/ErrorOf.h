// The message of the exception a call raises, for tests that compare error
// texts.
#pragma once

#include <exception>
#include <string>

#include "platform/core/Exceptions.h"

namespace ny::test {

// The message of the exception Fn raises; "" when it raises none.
template <class F>
std::string ErrorOf(F Fn) {
  try {
    Fn();
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  }
  return {};
}

}  // namespace ny::test
