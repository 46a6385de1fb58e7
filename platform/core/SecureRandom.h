// Bytes from the system's secure random source.
#pragma once

#include <cstddef>

namespace ny {

// Fills Count bytes at Out; false when the source gives none (the caller
// raises its own error then).
bool SecureRandomBytes(void* Out, std::size_t Count);

}  // namespace ny
