// Any text read as a linker map gives a result, no match or "Bad map n":
// every read stays inside the text, and a match names a unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/nyExeMaps.h"
#include "platform/core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The first four bytes choose the offset looked up; the rest is the map.
  std::uint32_t offset = 0x1115;
  if (Size >= 4) {
    std::memcpy(&offset, Data, 4);
    Data += 4;
    Size -= 4;
  }
  ny::TExeMap map;
  map.SetMapText(std::string(reinterpret_cast<const char*>(Data), Size));
  // Around the offset, taken from the base the map gives (0x1000 in the seeds).
  for (std::uint64_t address : {GetDeltaGlobalBase() - 0x1000 + offset, std::uint64_t{offset}, std::uint64_t{0}}) {
    try {
      if (map.LoadExeMap(address) && map.UnitName.empty()) std::abort();
    } catch (const ny::Exception& e) {
      if (e.Message.rfind("Bad map ", 0) != 0) std::abort();
    }
  }
  return 0;
}
