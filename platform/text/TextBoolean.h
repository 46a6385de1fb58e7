// The program's words for true and false.
#pragma once

#include <string_view>

namespace ny {

// "YES", "TRUE", "Y", "ANO", "A", "1" are true, "NO", "FALSE", "N", "NE", "0"
// false, in any case; anything else is Default.
bool TextToBoolean(std::string_view S, bool Default);

}  // namespace ny
