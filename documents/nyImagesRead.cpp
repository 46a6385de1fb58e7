// The icon and bitmap file readers. Every offset and size read from the
// bytes is checked against the buffer and bounded before anything is
// allocated.
#include <png.h>

#include <algorithm>
#include <cstring>

#include "documents/nyImages.h"
#include "platform/core/SharedLibrary.h"

namespace ny {

namespace {

// Every reader failure goes through here, so callers see only EInvalidGraphic.
[[noreturn]] void Invalid(const std::string& What) { throw EInvalidGraphic(What); }

// Little-endian reads inside Bytes; a read past the end is invalid.
struct Reader {
  std::string_view B;
  std::uint32_t U8(std::size_t At) const {
    // The single byte-level bounds check; U16 and U32 are built on it, so a value that straddles
    // the end also fails.
    if (At >= B.size()) Invalid("Truncated image");
    return static_cast<unsigned char>(B[At]);
  }
  // Little-endian: the bytes 0x34 0x12 read as 0x1234.
  std::uint32_t U16(std::size_t At) const { return U8(At) | (U8(At + 1) << 8); }
  std::uint32_t U32(std::size_t At) const { return U16(At) | (U16(At + 2) << 16); }
  std::int32_t I32(std::size_t At) const { return static_cast<std::int32_t>(U32(At)); }
  // That [At, At + Size) lies inside the bytes.
  void Need(std::uint64_t At, std::uint64_t Size) const {
    // Testing Size against B.size() - At, after checking At, keeps a huge offset plus size from
    // wrapping around.
    if (At > B.size() || Size > B.size() - At) Invalid("Truncated image");
  }
};

void CheckSize(std::int64_t W, std::int64_t H) {
  // The product is taken in 64 bits: 4096 × 4096, exactly kMaxImagePixels, passes, while 8192 ×
  // 4096 fails.
  if (W <= 0 || H <= 0 || W > kMaxImageSide || H > kMaxImageSide || W * H > kMaxImagePixels)
    Invalid("Invalid image size " + std::to_string(W) + " x " + std::to_string(H));
}

// Row length in bytes of a DIB row, padded to 32 bits.
std::uint64_t Stride(std::int64_t W, int Bits) { return ((static_cast<std::uint64_t>(W) * Bits + 31) / 32) * 4; }

// The value of a channel under a bit mask, scaled to 8 bits.
std::uint32_t MaskedChannel(std::uint32_t V, std::uint32_t Mask) {
  // A zero mask gives 0 for that channel; without this check, the shift loop below would never
  // end.
  if (Mask == 0) return 0;
  int shift = 0;
  while (!((Mask >> shift) & 1)) ++shift;
  const std::uint32_t m = Mask >> shift;
  const std::uint64_t v = (V & Mask) >> shift;
  // Scales the masked value from 0..m to 0..255 with rounding. For mask 0x7C00 (m = 31), a value
  // of 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
  return static_cast<std::uint32_t>((v * 255 + m / 2) / m);
}

// The pixels of a device-independent bitmap: the info header at Info, the
// colour table after it, the pixels at Bits (rows bottom-up unless TopDown).
struct DibLayout {
  // After ReadDibHeader, Height is positive; TopDown records that the header gave it as negative.
  std::int64_t Width = 0, Height = 0;
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = 0;
  std::size_t Palette = 0;     // offset of the colour table
  int PaletteEntry = 4;        // bytes per colour table entry
  std::uint32_t PaletteCount = 0;
  // The red, green, blue and alpha masks; the defaults are the 8-bit channels of a 32-bit pixel,
  // with no alpha mask.
  std::uint32_t Masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  std::size_t HeaderEnd = 0;   // where the colour table ends
};

// Reads the info header at At. HeightDivisor 2 for icon entries (colour and
// mask stacked).
DibLayout ReadDibHeader(const Reader& R, std::size_t At, int HeightDivisor) {
  DibLayout d;
  const std::uint32_t size = R.U32(At);
  // A 12-byte core header: 16-bit unsigned sizes, no compression field, and 3-byte colour table
  // entries.
  if (size == 12) {
    d.Width = R.U16(At + 4);
    d.Height = R.U16(At + 6);
    d.BitCount = static_cast<int>(R.U16(At + 10));
    d.PaletteEntry = 3;
  } else if (size >= 40 && size <= 256) {
    d.Width = R.I32(At + 4);
    d.Height = R.I32(At + 8);
    d.BitCount = static_cast<int>(R.U16(At + 14));
    d.Compression = R.U32(At + 16);
    d.PaletteCount = R.U32(At + 32);
  } else {
    Invalid("Unknown bitmap header size " + std::to_string(size));
  }
  if (d.Height < 0) {
    d.TopDown = true;
    d.Height = -d.Height;
  }
  // Icon entries stack colour and mask, so a 16 × 16 entry declares height 32 and becomes 16 here,
  // before the size check.
  d.Height /= HeightDivisor;
  CheckSize(d.Width, d.Height);
  switch (d.BitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: Invalid("Unsupported bit count " + std::to_string(d.BitCount));
  }
  std::size_t after = At + size;
  if (d.Compression == 3 && (d.BitCount == 16 || d.BitCount == 32)) {
    // Bit fields: in the header from version 4 on, else three masks after it.
    std::size_t masks = At + 40;
    // With a 40-byte header, the three masks follow the header and move the colour table 12 bytes
    // on; longer headers hold the masks inside.
    if (size == 40) after += 12;
    for (int i = 0; i < 3; ++i) d.Masks[i] = R.U32(masks + 4 * i);
    d.Masks[3] = size >= 56 ? R.U32(masks + 12) : 0;
  } else if (d.Compression != 0) {
    Invalid("Unsupported bitmap compression " + std::to_string(d.Compression));
  } else if (d.BitCount == 16) {
    d.Masks[0] = 0x7C00;
    d.Masks[1] = 0x03E0;
    d.Masks[2] = 0x001F;
  }
  if (d.BitCount <= 8) {
    const std::uint32_t full = 1u << d.BitCount;
    // A count of 0, or more than 2 to the bit count, means the full table: 256 entries for 8 bits.
    if (d.PaletteCount == 0 || d.PaletteCount > full) d.PaletteCount = full;
  } else {
    // Any colour table of a true-colour bitmap is ignored.
    d.PaletteCount = 0;
  }
  d.Palette = after;
  // The whole colour table must lie inside the bytes before any entry is read.
  R.Need(d.Palette, static_cast<std::uint64_t>(d.PaletteCount) * d.PaletteEntry);
  d.HeaderEnd = d.Palette + static_cast<std::size_t>(d.PaletteCount) * d.PaletteEntry;
  return d;
}

// Decodes the colour pixels at Bits; alpha 255 except for 32-bit pixels with
// UseAlpha, which keep theirs.
TNyBitmap DecodeDib(const Reader& R, const DibLayout& d, std::size_t Bits, bool UseAlpha) {
  // The pixel rows are checked up front with Need, so the loops below read them through a raw
  // pointer without further checks.
  const std::uint64_t stride = Stride(d.Width, d.BitCount);
  R.Need(Bits, stride * static_cast<std::uint64_t>(d.Height));
  std::vector<std::uint32_t> palette(d.PaletteCount);
  for (std::uint32_t i = 0; i < d.PaletteCount; ++i) {
    const std::size_t p = d.Palette + static_cast<std::size_t>(i) * d.PaletteEntry;
    palette[i] = 0xFF000000u | (R.U8(p + 2) << 16) | (R.U8(p + 1) << 8) | R.U8(p);
  }
  TNyBitmap out(static_cast<int>(d.Width), static_cast<int>(d.Height));
  const auto* base = reinterpret_cast<const unsigned char*>(R.B.data()) + Bits;
  for (int y = 0; y < out.Height; ++y) {
    // Bottom-up files store the last row first, so row y is read from stored row Height - 1 - y.
    const unsigned char* row = base + stride * static_cast<std::uint64_t>(d.TopDown ? y : out.Height - 1 - y);
    for (int x = 0; x < out.Width; ++x) {
      std::uint32_t px = 0;
      switch (d.BitCount) {
        case 1: case 4: case 8: {
          const int bit = x * d.BitCount;
          // Pixels are packed from the high bits: with 4 bits, x = 3 starts at bit 12, which is
          // the low nibble of byte 1.
          const unsigned v = (row[bit / 8] >> (8 - d.BitCount - bit % 8)) & ((1u << d.BitCount) - 1);
          // An index past the colour table gives opaque black.
          px = v < palette.size() ? palette[v] : 0xFF000000u;
          break;
        }
        case 24:
          // Stored in the order blue, green, red.
          px = 0xFF000000u | (std::uint32_t(row[3 * x + 2]) << 16) | (std::uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
          break;
        case 16: case 32: {
          // 16-bit pixels use two bytes; 32-bit pixels add the upper two, so the masks see the
          // whole little-endian word.
          std::uint32_t v = row[x * d.BitCount / 8] | (std::uint32_t(row[x * d.BitCount / 8 + 1]) << 8);
          if (d.BitCount == 32)
            v |= (std::uint32_t(row[4 * x + 2]) << 16) | (std::uint32_t(row[4 * x + 3]) << 24);
          px = (MaskedChannel(v, d.Masks[0]) << 16) | (MaskedChannel(v, d.Masks[1]) << 8) |
               MaskedChannel(v, d.Masks[2]);
          std::uint32_t alpha = 255;
          // With no alpha mask, the top byte is the alpha.
          if (UseAlpha && d.BitCount == 32) alpha = d.Masks[3] ? MaskedChannel(v, d.Masks[3]) : v >> 24;
          px |= alpha << 24;
          break;
        }
      }
      out.At(x, y) = px;
    }
  }
  return out;
}

// An icon image is at most 256 pixels a side; this leaves room and keeps a
// small compressed entry from asking for much memory.
constexpr int kMaxIconSide = 1024;

// Applied together with CheckSize, so icon entries must meet both limits.
void CheckIconSize(std::int64_t W, std::int64_t H) {
  if (W > kMaxIconSide || H > kMaxIconSide)
    Invalid("Invalid icon size " + std::to_string(W) + " x " + std::to_string(H));
}

// The 8-byte PNG file signature tells PNG entries apart from bitmap entries.
bool IsPng(std::string_view B) { return B.size() >= 8 && std::memcmp(B.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

TNyBitmap DecodePng(std::string_view B) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // begin_read reads only the header, so the size checks below run before any pixel is decoded or
  // the bitmap is allocated.
  if (!png_image_begin_read_from_memory(&image, B.data(), B.size()))
    Invalid(std::string("Invalid PNG image: ") + image.message);
  struct Free {
    png_image* I;
    ~Free() { png_image_free(I); }
  } guard{&image};
  CheckSize(image.width, image.height);
  CheckIconSize(image.width, image.height);
  image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB
  TNyBitmap out(static_cast<int>(image.width), static_cast<int>(image.height));
  // A row stride of 0 means rows packed at width × 4 bytes, which is exactly the layout of Pixels.
  if (!png_image_finish_read(&image, nullptr, out.Pixels.data(), 0, nullptr))
    Invalid(std::string("Invalid PNG image: ") + image.message);
  return out;
}

// One bitmap entry of an icon: colour pixels, then the AND mask (1 =
// transparent). 32-bit entries carry alpha; when all of it is 0 the mask
// decides.
TNyBitmap DecodeIconDib(std::string_view B, int& BitCount) {
  const Reader r{B};
  // The header starts the entry, and its height covers both colour and mask, hence divisor 2.
  const DibLayout d = ReadDibHeader(r, 0, 2);
  CheckIconSize(d.Width, d.Height);
  BitCount = d.BitCount;
  // The colour pixels start right after the colour table.
  TNyBitmap out = DecodeDib(r, d, d.HeaderEnd, true);
  const std::size_t maskAt = d.HeaderEnd + Stride(d.Width, d.BitCount) * static_cast<std::uint64_t>(d.Height);
  const std::uint64_t maskStride = Stride(d.Width, 1);
  // A mask that is missing or cut short is tolerated; every pixel then stays opaque.
  const bool hasMask = maskAt <= B.size() && maskStride * static_cast<std::uint64_t>(d.Height) <= B.size() - maskAt;
  bool anyAlpha = false;
  if (d.BitCount == 32)
    anyAlpha = std::any_of(out.Pixels.begin(), out.Pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
  // A 32-bit entry with any nonzero alpha keeps its alpha and ignores the mask.
  if (anyAlpha) return out;
  for (int y = 0; y < out.Height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(B.data()) + maskAt +
                      maskStride * static_cast<std::uint64_t>(d.TopDown ? y : out.Height - 1 - y);
    for (int x = 0; x < out.Width; ++x) {
      // Mask bits run from the high bit; a set bit gives a fully transparent 0, and a clear bit
      // forces the pixel opaque.
      const bool clear = hasMask && ((row[x / 8] >> (7 - x % 8)) & 1);
      out.At(x, y) = clear ? 0 : (out.At(x, y) | 0xFF000000u);
    }
  }
  return out;
}

struct IcoEntry {
  TNyBitmap Image;
  int BitCount = 0;
};

std::vector<IcoEntry> ReadIcoEntries(std::string_view B) {
  const Reader r{B};
  // The header holds a reserved 0, the type (1 for icons, 2 for cursors) and the image count.
  if (B.size() < 6 || r.U16(0) != 0 || (r.U16(2) != 1 && r.U16(2) != 2)) Invalid("Invalid icon");
  const std::uint32_t count = r.U16(4);
  if (count == 0) Invalid("Invalid icon: no images");
  // 16-byte directory entries follow the 6-byte header, and all of them must fit before any is
  // read.
  r.Need(6, 16ull * count);
  std::vector<IcoEntry> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * static_cast<std::size_t>(i);
    // Only each entry's byte size (at 8) and offset (at 12) are read; the image data itself
    // decides size and depth.
    const std::uint32_t size = r.U32(e + 8), offset = r.U32(e + 12);
    r.Need(offset, size);
    const std::string_view data = B.substr(offset, size);
    IcoEntry entry;
    if (IsPng(data)) {
      entry.Image = DecodePng(data);
      // A PNG entry counts as 32 bits when ReadIcoImage16 compares colour depths.
      entry.BitCount = 32;
    } else {
      entry.Image = DecodeIconDib(data, entry.BitCount);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<TNyBitmap> ReadIcoImages(std::string_view Bytes) {
  std::vector<TNyBitmap> out;
  for (IcoEntry& e : ReadIcoEntries(Bytes)) out.push_back(std::move(e.Image));
  return out;
}

TNyBitmap ReadIcoImage16(std::string_view Bytes) {
  std::vector<IcoEntry> entries = ReadIcoEntries(Bytes);
  const IcoEntry* best = nullptr;
  for (const IcoEntry& e : entries) {
    // The strict comparison keeps the first of several equally deep 16 × 16 entries.
    if (e.Image.Width == 16 && e.Image.Height == 16 && (!best || e.BitCount > best->BitCount)) best = &e;
  }
  if (best) return best->Image;
  // With no 16 × 16 entry, the largest entry by area is scaled; best cannot be null here, because
  // ReadIcoEntries raises on an icon with no images.
  for (const IcoEntry& e : entries) {
    if (!best || std::int64_t(e.Image.Width) * e.Image.Height > std::int64_t(best->Image.Width) * best->Image.Height)
      best = &e;
  }
  return ScaleBitmap(best->Image, 16, 16);
}

TNyBitmap ReadBmpImage(std::string_view Bytes) {
  const Reader r{Bytes};
  // A 14-byte file header starting with "BM"; the offset of the pixels is at byte 10, and the info
  // header follows at 14.
  if (Bytes.size() < 14 || Bytes[0] != 'B' || Bytes[1] != 'M') Invalid("Invalid bitmap");
  const std::uint32_t bits = r.U32(10);
  DibLayout d = ReadDibHeader(r, 14, 1);
  // UseAlpha is false, so every pixel is opaque, 32-bit pixels included.
  TNyBitmap out = DecodeDib(r, d, bits, false);
  return out;
}

TNyBitmap ScaleBitmap(const TNyBitmap& Source, int Width, int Height) {
  // Equal sizes return an unchanged copy.
  if (Source.Width == Width && Source.Height == Height) return Source;
  TNyBitmap out(Width, Height);
  // An empty source gives a fully transparent (zero) bitmap of the requested size.
  if (Source.Width <= 0 || Source.Height <= 0) return out;
  for (int y = 0; y < Height; ++y) {
    // Each output pixel copies the source pixel under its centre: scaling 32 to 16, x = 0 takes
    // source pixel 1 and x = 1 takes 3.
    const int sy = static_cast<int>((2LL * y + 1) * Source.Height / (2LL * Height));
    for (int x = 0; x < Width; ++x) {
      const int sx = static_cast<int>((2LL * x + 1) * Source.Width / (2LL * Width));
      out.At(x, y) = Source.At(sx, sy);
    }
  }
  return out;
}

}  // namespace ny
