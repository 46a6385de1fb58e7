// The small built-in font of a barcode's human-readable line: 5 × 7 glyphs
// of the printable ASCII characters; any other byte draws as "?".
#pragma once

#include <cstdint>
#include <string_view>

namespace ny {

struct TNyBitmap;

inline constexpr int kSmallFontHeight = 7;
inline constexpr int kSmallFontAdvance = 6;

int SmallFontTextWidth(std::string_view Text);
// Draws Text with its top-left corner at (X, Y), clipped to the bitmap.
void DrawSmallFontText(TNyBitmap& Bitmap, int X, int Y, std::string_view Text, std::uint32_t Argb);

}  // namespace ny
