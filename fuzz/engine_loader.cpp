// Any byte string given to the image loader either loads or is refused with
// an error on the executor; it never crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/seexec.h"
#include "engine/seimage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  ny::TSeExec exec;
  std::string image(reinterpret_cast<const char*>(Data), Size);
  if (exec.LoadImage(image)) {
    ny::TSeDebugInfo info;
    ny::SeReadDebugInfo(exec, image, info);
  }
  exec.Unload();
  return 0;
}
