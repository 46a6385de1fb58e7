// Room for a large block of bytes that is about to be filled.
#pragma once

#include <cstddef>
#include <string>

namespace ny {

// Reserves room for Bytes in S (S keeps its content). When the room is
// large (several MB), the system is asked to back it with huge pages: the
// first write to each fresh page costs a page fault, and on a virtual machine
// a fault costs microseconds, so filling 100 MB of small pages takes longer
// than receiving them. Advice the system does not follow changes nothing.
void ReserveLarge(std::string& S, std::size_t Bytes);

}  // namespace ny
