/*
 * Maps a word to a boolean by comparing it with AnsiSameText against a fixed true list, then a
 * false list, and otherwise returns Default.
 */
#include "platform/text/TextBoolean.h"

#include "platform/text/Cp1250.h"

namespace ny {

bool TextToBoolean(std::string_view S, bool Default) {
  for (const char* t : {"YES", "TRUE", "Y", "ANO", "A", "1"})
    if (AnsiSameText(S, t)) return true;
  for (const char* f : {"NO", "FALSE", "N", "NE", "0"})
    if (AnsiSameText(S, f)) return false;
  return Default;
}

}  // namespace ny
