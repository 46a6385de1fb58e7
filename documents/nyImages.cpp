/*
 * Builds 32-bit ARGB bitmaps, encodes them as GIF bytes with giflib, and serves named 16×16 icons.
 * SaveGraphicAsGif builds a palette from the pixels and falls back to a 6×6×6 colour cube, then
 * writes one GIF89a frame into a string. TNyImageServer keeps a list of images and a list of names
 * under one mutex. GetImageIndex reads a missing name from the Icons folder or from the package
 * root, adds it, and falls back to DEFAULT. ImageServerGif and the volume functions turn an icon
 * or barcode into GIF bytes; InitImages must run before ImageServer answers anything but nil.
 */
#include "documents/nyImages.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "documents/nyDocReader.h"
#include "platform/text/Cp1250.h"
#include "platform/core/FileSystem.h"
#include "platform/text/FormatFloat.h"
#include "platform/core/SharedLibrary.h"
#include "platform/core/Streams.h"
#include "platform/core/StringLists.h"

namespace ny {

// ---- bitmaps -----------------------------------------------------------------------

TNyBitmap::TNyBitmap(int W, int H, std::uint32_t Fill)
    : Width(std::max(W, 0)), Height(std::max(H, 0)), Pixels(static_cast<std::size_t>(Width) * Height, Fill) {}

// Clamps the rectangle to the bitmap, with the right and bottom edges exclusive; an empty or
// inverted rectangle fills nothing because of the max with 0.
void TNyBitmap::FillRect(int X0, int Y0, int X1, int Y1, std::uint32_t Argb) {
  X0 = std::max(X0, 0);
  Y0 = std::max(Y0, 0);
  X1 = std::min(X1, Width);
  Y1 = std::min(Y1, Height);
  for (int y = Y0; y < Y1; ++y) std::fill_n(&At(X0, y), std::max(X1 - X0, 0), Argb);
}

// TColor keeps red in its low byte, so red and blue swap and alpha becomes opaque: TColor 0x0000FF
// (red) gives 0xFFFF0000.
std::uint32_t PixelOfColor(TColor C) {
  return 0xFF000000u | ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF);
}

// The inverse of PixelOfColor; alpha is dropped.
TColor ColorOfPixel(std::uint32_t Argb) { return ((Argb >> 16) & 0xFF) | (Argb & 0xFF00) | ((Argb & 0xFF) << 16); }

// ---- GIF ------------------------------------------------------------------------------

namespace {

// giflib's output callback: UserData is the string handed to EGifOpen, and answering Length
// reports that every byte was taken.
int WriteToString(GifFileType* Gif, const GifByteType* Data, int Length) {
  static_cast<std::string*>(Gif->UserData)->append(reinterpret_cast<const char*>(Data), static_cast<std::size_t>(Length));
  return Length;
}

[[noreturn]] void GifFailed(int Error) {
  const char* text = GifErrorString(Error);
  throw EInvalidGraphic(std::string("GIF writing failed: ") + (text ? text : "unknown error"));
}

// The 6 × 6 × 6 cube index of a pixel.
std::uint8_t CubeIndex(std::uint32_t P) {
  auto level = [](std::uint32_t c) { return (c * 5 + 127) / 255; };
  return static_cast<std::uint8_t>(level((P >> 16) & 0xFF) * 36 + level((P >> 8) & 0xFF) * 6 + level(P & 0xFF));
}

}  // namespace

std::string SaveGraphicAsGif(const TNyBitmap& Graphic, TColor TransparentColour) {
  // GIF's screen and image descriptors hold 16-bit sizes, so anything outside 1..65535 is refused.
  if (Graphic.Width <= 0 || Graphic.Height <= 0 || Graphic.Width > 0xFFFF || Graphic.Height > 0xFFFF)
    throw EInvalidGraphic("Invalid image size for GIF");
  // A zero colour means no transparency, so black can never be the see-through colour.
  const bool transparent = TransparentColour != 0;
  const std::uint32_t key = PixelOfColor(TransparentColour) & 0xFFFFFF;

  // The palette: the colours in the order met; a cube when there are too many.
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> indices(Graphic.Pixels.size());
  {
    std::unordered_map<std::uint32_t, std::uint8_t> seen;
    // Masked colours never have the top byte set, so the first pixel always goes through the map
    // lookup.
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint8_t lastIndex = 0;
    bool reduced = false;
    for (std::size_t i = 0; i < Graphic.Pixels.size(); ++i) {
      const std::uint32_t c = Graphic.Pixels[i] & 0xFFFFFF;
      if (c == last) {
        indices[i] = lastIndex;
        continue;
      }
      auto it = seen.find(c);
      if (it == seen.end()) {
        // The 257th distinct colour stops the scan, and the whole image is mapped to the cube
        // instead.
        if (palette.size() == 256) {
          reduced = true;
          break;
        }
        it = seen.emplace(c, static_cast<std::uint8_t>(palette.size())).first;
        palette.push_back(c);
      }
      last = c;
      lastIndex = indices[i] = it->second;
    }
    // With 256 colours and the key not among them, there is no free slot for the key, so the cube
    // is used here too.
    if (transparent && !reduced && !seen.count(key) && palette.size() == 256) reduced = true;
    if (reduced) {
      palette.clear();
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) palette.push_back(std::uint32_t(r * 51) << 16 | std::uint32_t(g * 51) << 8 | b * 51);
      // The key goes right after the 216 cube colours, at index 216, so 217 entries still fit in
      // 256.
      const auto keyIndex = static_cast<std::uint8_t>(palette.size());
      if (transparent) palette.push_back(key);
      for (std::size_t i = 0; i < Graphic.Pixels.size(); ++i) {
        const std::uint32_t c = Graphic.Pixels[i] & 0xFFFFFF;
        indices[i] = transparent && c == key ? keyIndex : CubeIndex(c);
      }
    }
  }
  int transparentIndex = -1;
  if (transparent) {
    auto it = std::find(palette.begin(), palette.end(), key);
    // Without the cube, the palette has at most 255 colours at this point, so the appended key
    // stays within 256.
    if (it == palette.end()) {
      palette.push_back(key);
      it = palette.end() - 1;
    }
    transparentIndex = std::min<int>(static_cast<int>(it - palette.begin()), 255);
  }

  // giflib needs a map of a power-of-two size of at least 2. For example, 217 entries give 256 and
  // 8 bits, and 3 entries give 4 and 2 bits.
  int size = 2;
  int bits = 1;
  while (size < static_cast<int>(palette.size())) {
    size *= 2;
    ++bits;
  }
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(size, nullptr),
                                                                  GifFreeMapObject);
  if (!map) throw EInvalidGraphic("GIF writing failed: no colour map");
  // Slots beyond the palette are filled with black.
  for (int i = 0; i < size; ++i) {
    const std::uint32_t c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
    map->Colors[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                  static_cast<GifByteType>(c)};
  }

  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteToString, &error);
  if (!gif) GifFailed(error);
  // The error code is read before EGifCloseFile, which frees gif.
  auto fail = [&] {
    const int e = gif->Error;
    EGifCloseFile(gif, &error);
    GifFailed(e);
  };
  // The graphics control extension that carries transparency needs the GIF89a header.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, Graphic.Width, Graphic.Height, bits, 0, map.get()) == GIF_ERROR) fail();
  if (transparentIndex >= 0) {
    // The flag byte 0x01 marks the transparent index as present; the delay is 0.
    const GifByteType gce[4] = {0x01, 0, 0, static_cast<GifByteType>(transparentIndex)};
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_ERROR) fail();
  }
  // The frame is not interlaced and has no local map, so the global map applies.
  if (EGifPutImageDesc(gif, 0, 0, Graphic.Width, Graphic.Height, false, nullptr) == GIF_ERROR) fail();
  for (int y = 0; y < Graphic.Height; ++y) {
    if (EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * Graphic.Width, Graphic.Width) == GIF_ERROR)
      fail();
  }
  // Closing writes the trailer; only then does out hold a complete file.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) GifFailed(error);
  return out;
}

void SaveGraphicAsGif(const TNyBitmap& Graphic, TStream* Stream, TColor TransparentColour) {
  const std::string gif = SaveGraphicAsGif(Graphic, TransparentColour);
  // WriteBuffer takes a 32-bit count.
  Stream->WriteBuffer(gif.data(), static_cast<std::int32_t>(gif.size()));
}

// ---- the image server -------------------------------------------------------------------

namespace {

// A name that may become part of a file or package path: no folder steps.
bool SafeIconName(const std::string& Name) {
  // The rejected set holds four characters, NUL among them; together with the ban on "..", no name
  // can step out of the Icons folder or the package root.
  return !Name.empty() && Name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos &&
         Name.find("..") == std::string::npos;
}

bool ReadDiskFile(const std::string& Path, std::string& Out) {
  FsInfo info;
  // Missing paths and non-regular entries such as folders answer false.
  if (!FsStat(Path, info) || !info.IsRegular) return false;
  Out = nyFileToString(Path);
  return true;
}

// A package file's bytes, empty when it cannot be read.
std::string ReadPackageFile(const std::string& URL) {
  try {
    return ResolveUrlContent(URL);
  } catch (const std::exception&) {
    return {};
  }
}

// Pixels equal to the top-left one become transparent.
TNyBitmap MaskedTile(const TNyBitmap& Strip, int Tile) {
  TNyBitmap out(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) out.At(x, y) = Strip.At(Tile * 16 + x, y);
  const std::uint32_t key = out.At(0, 0);
  for (std::uint32_t& p : out.Pixels)
    if (p == key) p = 0;
  return out;
}

}  // namespace

// FindLocked answers the first match, so DEFAULT is index 1 and SUBMENU index 2; their second
// copies are 3 and 4.
TNyImageServer::TNyImageServer() : ProgramFolder_(ImageProgramFolder()) {
  // Image 0 is the unnamed blank; the built-in icons follow, DEFAULT and
  // SUBMENU once more as the full enumeration adds them again.
  SmallImages_.emplace_back(16, 16);
  for (int pass = 0; pass < 2; ++pass) {
    AddLocked("DEFAULT", BuiltInDefaultIcon());
    AddLocked("SUBMENU", BuiltInSubmenuIcon());
  }
}

// A linear, case-insensitive search; the caller holds Lock_.
int TNyImageServer::FindLocked(const std::string& Name) const {
  for (const auto& [name, index] : Names_)
    if (AnsiSameText(name, Name)) return index;
  return -1;
}

// Duplicates are not checked; the returned index is the image's position in SmallImages_.
int TNyImageServer::AddLocked(const std::string& Name, TNyBitmap Image) {
  SmallImages_.push_back(std::move(Image));
  const int index = static_cast<int>(SmallImages_.size()) - 1;
  Names_.emplace_back(Name, index);
  return index;
}

// The order is Icons/Name.ico, then for dotted names the strip Icons/base.bmp, then the package's
// Name.ico. For example, "tools.3" with a 64-wide tools.bmp gives tools.0 to tools.3. This runs
// without Lock_ held, since PackageIconRoot takes it.
std::vector<std::pair<std::string, TNyBitmap>> TNyImageServer::LoadFromSources(const std::string& Name) const {
  std::vector<std::pair<std::string, TNyBitmap>> out;
  if (!SafeIconName(Name)) return out;
  const std::string icons = ProgramFolder_ + "Icons/";
  std::string bytes;
  if (ReadDiskFile(icons + Name + ".ico", bytes)) {
    out.emplace_back(Name, ReadIcoImage16(bytes));
    return out;
  }
  const std::size_t dot = Name.rfind('.');
  if (dot != std::string::npos) {
    const std::string base = Name.substr(0, dot);
    if (ReadDiskFile(icons + base + ".bmp", bytes)) {
      const TNyBitmap strip = ReadBmpImage(bytes);
      if (strip.Height != 16) throw Exception("Illegal icon(s) height " + Name);
      if (strip.Width % 16 != 0) throw Exception("Illegal icon(s) width " + Name);
      for (int i = 0; i < strip.Width / 16; ++i) out.emplace_back(base + "." + std::to_string(i), MaskedTile(strip, i));
      return out;
    }
  }
  bytes = ReadPackageFile(PackageIconRoot() + Name + ".ico");
  if (!bytes.empty()) out.emplace_back(Name, ReadIcoImage16(bytes));
  return out;
}

int TNyImageServer::GetImageIndex(const std::string& Name) {
  {
    std::lock_guard<std::mutex> lock(Lock_);
    const int found = FindLocked(Name);
    if (found >= 0) return found;
  }
  // Files are read without the lock; another thread may add the same name
  // meanwhile, and the first copy wins either way.
  auto loaded = LoadFromSources(Name);
  std::lock_guard<std::mutex> lock(Lock_);
  for (auto& [name, image] : loaded) AddLocked(name, std::move(image));
  int found = FindLocked(Name);
  // For example, "tools.x" loads tools.bmp, and the text after the first dot is not a number, so
  // "tools.0" is used; "tools.7" with four tiles finds nothing and falls to DEFAULT.
  if (found < 0) {
    // A strip's tile number is the number after the first "." (0 when none).
    const std::size_t first = Name.find('.'), last = Name.rfind('.');
    if (!loaded.empty() && first != std::string::npos) {
      std::int32_t tile = 0;
      if (!TryStrToInt(Name.substr(first + 1), tile)) tile = 0;
      found = FindLocked(Name.substr(0, last) + "." + std::to_string(tile));
    }
  }
  // "Default" finds DEFAULT through the case-insensitive compare. A name that loads nothing is not
  // stored, so each request for it reads the sources again.
  return found >= 0 ? found : FindLocked("Default");
}

std::vector<std::string> TNyImageServer::GetImageNames() const {
  std::lock_guard<std::mutex> lock(Lock_);
  std::vector<std::string> out;
  for (const auto& n : Names_) out.push_back(n.first);
  return out;
}

int TNyImageServer::ImageCount() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return static_cast<int>(SmallImages_.size());
}

TNyBitmap TNyImageServer::SmallImage(int Index) const {
  std::lock_guard<std::mutex> lock(Lock_);
  // An index outside the list gives a default-constructed bitmap; every other index gives a copy.
  if (Index < 0 || Index >= static_cast<int>(SmallImages_.size())) return {};
  return SmallImages_[static_cast<std::size_t>(Index)];
}

std::string TNyImageServer::PackageIconRoot() const {
  std::lock_guard<std::mutex> lock(Lock_);
  return PackageIconRoot_;
}

void TNyImageServer::SetPackageIconRoot(const std::string& Root) {
  std::lock_guard<std::mutex> lock(Lock_);
  PackageIconRoot_ = Root;
}

namespace {
// Nil before InitImages and after DoneImages.
std::unique_ptr<TNyImageServer> gImageServer;
}

TNyImageServer* ImageServer() { return gImageServer.get(); }
void InitImages() { gImageServer = std::make_unique<TNyImageServer>(); }
void DoneImages() { gImageServer.reset(); }

// The folder of the program path, taken from the first parameter or from the running executable,
// ends with a slash; it is empty when the path has none.
std::string ImageProgramFolder() {
  const std::string program = nyParamCount() > 0 ? nyParamItem(0) : FsSelfExe();
  std::string folder = nySlashPath(program);
  const std::size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

std::string ImageServerGif(const std::string& Name) {
  TNyImageServer* server = ImageServer();
  if (!server) throw Exception("No image server");
  int index = server->GetImageIndex(Name);
  // Index 1 is the DEFAULT icon.
  if (index < 0) index = 1;
  const TNyBitmap image = server->SmallImage(index);
  // Copied onto a bitmap: the see-through pixels take a colour the image
  // does not use, so that the top-left pixel's colour marks them alone.
  std::uint32_t background = 0xFFFF00FFu;
  auto used = [&](std::uint32_t c) {
    return std::any_of(image.Pixels.begin(), image.Pixels.end(),
                       [&](std::uint32_t p) { return (p >> 24) >= 128 && (p & 0xFFFFFF) == (c & 0xFFFFFF); });
  };
  while (used(background)) background -= 0x010001;
  TNyBitmap bitmap(image.Width, image.Height);
  // Pixels with alpha of at least 128 become opaque; all others take the background colour.
  for (std::size_t i = 0; i < image.Pixels.size(); ++i)
    bitmap.Pixels[i] = (image.Pixels[i] >> 24) >= 128 ? image.Pixels[i] | 0xFF000000u : background;
  return SaveGraphicAsGif(bitmap, ColorOfPixel(bitmap.At(0, 0)));
}

// The order is the package, then application.ico beside the program, then the built-in icon; any
// exception gives nullopt.
std::optional<std::vector<TNyBitmap>> LoadApplicationIcon() {
  try {
    const std::string package = ReadPackageFile("file:self.exe!application.ico");
    if (!package.empty()) return ReadIcoImages(package);
    std::string bytes;
    if (ReadDiskFile(ImageProgramFolder() + "application.ico", bytes)) return ReadIcoImages(bytes);
    return BuiltInApplicationIcon();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- the volumes ------------------------------------------------------------------------

namespace {
bool IsGifPath(const std::string& Path) { return AnsiSameText(nyExtractFileExt(Path), "GIF"); }
}  // namespace

// A path that is not .gif gives empty bytes; otherwise the icon name is the file name without its
// folder and extension, for example "/img/tools.3.gif" gives "tools.3".
std::string ImageVolumeGif(const std::string& Path) {
  if (!IsGifPath(Path)) return {};
  return ImageServerGif(nyChangeFileExt(nyExtractFileName(Path), ""));
}

std::string BarcodeVolumeGif(const std::string& Path, const TStrings& Params) {
  if (!IsGifPath(Path)) return {};
  std::string text = Params.GetValue("text");
  // Without a text parameter, the path minus its first character and extension is used, for
  // example "/12345.gif" gives "12345".
  if (text.empty()) text = nyChangeFileExt(Path.size() > 1 ? Path.substr(1) : std::string(), "");
  return BarcodeToGif(text, Params, 0);
}

}  // namespace ny
