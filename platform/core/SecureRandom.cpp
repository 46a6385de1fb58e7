/*
 * Fills the buffer from getrandom, calling again for the remainder after a short read; a call
 * giving zero bytes or failing returns false.
 */
#include "platform/core/SecureRandom.h"

#include <sys/random.h>

namespace ny {

bool SecureRandomBytes(void* Out, std::size_t Count) {
  auto* b = static_cast<unsigned char*>(Out);
  std::size_t got = 0;
  while (got < Count) {
    const ssize_t n = getrandom(b + got, Count - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace ny
