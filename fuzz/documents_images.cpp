// Any bytes read as an icon or as a bitmap file give images or a clean
// EInvalidGraphic: every read stays inside the bytes and the sizes read are
// bounded before anything is allocated. What is read is written as a GIF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "documents/nyImages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view in(reinterpret_cast<const char*>(Data), Size);
  auto check = [](const ny::TNyBitmap& B) {
    if (B.Width <= 0 || B.Height <= 0 || B.Width > ny::kMaxImageSide || B.Height > ny::kMaxImageSide ||
        B.Pixels.size() != static_cast<std::size_t>(B.Width) * B.Height)
      std::abort();
  };
  try {
    for (const ny::TNyBitmap& b : ny::ReadIcoImages(in)) check(b);
    const ny::TNyBitmap small = ny::ReadIcoImage16(in);
    if (small.Width != 16 || small.Height != 16) std::abort();
    ny::SaveGraphicAsGif(small, ny::ColorOfPixel(small.At(0, 0)));
  } catch (const ny::EInvalidGraphic&) {
  }
  try {
    const ny::TNyBitmap b = ny::ReadBmpImage(in);
    check(b);
    if (b.Pixels.size() <= 4096) ny::SaveGraphicAsGif(b, 0);
  } catch (const ny::EInvalidGraphic&) {
  }
  return 0;
}
