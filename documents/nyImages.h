// Images: the process-wide list of 16 × 16 icons that menus, tool bars,
// trees and pages show by name, icons and barcodes as GIF for the local
// server, and any bitmap written as a one-frame GIF.
//
// Images here are plain RGBA pixels (TNyBitmap); the desktop turns them into
// its own icons. Icon sources, first found wins:
//   the built-in images     "" (image 0, blank), "DEFAULT" (1), "SUBMENU" (2)
//   <program folder>/Icons/NAME.ico
//   <program folder>/Icons/BASE.bmp, a strip of 16 × 16 tiles named BASE.0,
//                           BASE.1 ... from the left
//   the package's /icons/NAME.ico (read through the document reader)
// The program folder is the folder of the program's own file (argument 0),
// not of the start file.
//
// Every reader bounds the sizes it reads before it allocates; damaged bytes
// give EInvalidGraphic. The image list is shared by the main thread and the
// local server's request threads and guarded by one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

class TStrings;
class TStream;

// Bytes that are no valid icon or bitmap, or an image the GIF writer refuses.
NY_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// A colour as the class library writes it: $00BBGGRR.
using TColor = std::uint32_t;

// Pixels 0xAARRGGBB, rows from the top.
struct TNyBitmap {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;

  TNyBitmap() = default;
  TNyBitmap(int W, int H, std::uint32_t Fill = 0);
  std::uint32_t& At(int X, int Y) { return Pixels[static_cast<std::size_t>(Y) * Width + X]; }
  std::uint32_t At(int X, int Y) const { return Pixels[static_cast<std::size_t>(Y) * Width + X]; }
  // Clipped to the bitmap; X1 and Y1 are outside the rectangle.
  void FillRect(int X0, int Y0, int X1, int Y1, std::uint32_t Argb);
  bool operator==(const TNyBitmap&) const = default;
};

// An opaque pixel of a colour and the colour of a pixel (alpha dropped).
std::uint32_t PixelOfColor(TColor C);
TColor ColorOfPixel(std::uint32_t Argb);

// The largest side an icon or bitmap file may declare, and the most pixels.
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = 16 * 1024 * 1024;

// ---- readers ----------------------------------------------------------------------

// Every image of an icon file (bitmap entries with their AND mask, PNG
// entries through libpng), in the file's order.
std::vector<TNyBitmap> ReadIcoImages(std::string_view Bytes);
// The icon's image for a 16 × 16 list: a 16 × 16 entry of the most colours,
// else the largest entry scaled down.
TNyBitmap ReadIcoImage16(std::string_view Bytes);
// An uncompressed Windows bitmap file (1, 4, 8, 16, 24 or 32 bits a pixel),
// every pixel opaque.
TNyBitmap ReadBmpImage(std::string_view Bytes);
// Nearest-pixel scaling.
TNyBitmap ScaleBitmap(const TNyBitmap& Source, int Width, int Height);

// ---- GIF ----------------------------------------------------------------------------

// One frame; the palette holds the bitmap's colours (alpha dropped), reduced
// to a 6 × 6 × 6 colour cube when there are more than 256. A
// TransparentColour other than 0 gets a palette entry (added when absent) that
// the frame marks transparent.
std::string SaveGraphicAsGif(const TNyBitmap& Graphic, TColor TransparentColour);
void SaveGraphicAsGif(const TNyBitmap& Graphic, TStream* Stream, TColor TransparentColour);

// ---- the image server ---------------------------------------------------------------

// The built-in images drawn by the program: "DEFAULT", "SUBMENU" (16 × 16)
// and the application icon (32 × 32 and 16 × 16).
TNyBitmap BuiltInDefaultIcon();
TNyBitmap BuiltInSubmenuIcon();
std::vector<TNyBitmap> BuiltInApplicationIcon();

class TNyImageServer {
 public:
  // Main thread, after the command line was read.
  TNyImageServer();
  TNyImageServer(const TNyImageServer&) = delete;
  TNyImageServer& operator=(const TNyImageServer&) = delete;

  // The index of the named image (names compare without regard to case; the
  // first of equal names wins), loading it on first use; the index of
  // "Default" when it is found nowhere, -1 when that is missing too. A name
  // that failed to load is searched for again next time.
  int GetImageIndex(const std::string& Name);
  // The names in the order they were added.
  std::vector<std::string> GetImageNames() const;
  // SmallImages: how many and a copy of one (an empty bitmap outside).
  int ImageCount() const;
  TNyBitmap SmallImage(int Index) const;

  // Where package icons are read: PackageIconRoot + name + ".ico" (the local
  // server's "/icons/" volume unless set otherwise).
  std::string PackageIconRoot() const;
  void SetPackageIconRoot(const std::string& Root);

 private:
  // Index of Name, or -1; under the lock.
  int FindLocked(const std::string& Name) const;
  int AddLocked(const std::string& Name, TNyBitmap Image);
  // The names and images of a lookup that found something, or nothing.
  std::vector<std::pair<std::string, TNyBitmap>> LoadFromSources(const std::string& Name) const;

  // Taken at creation on the main thread: the command line is the main
  // thread's, and request threads look up icons too.
  const std::string ProgramFolder_;
  mutable std::mutex Lock_;
  std::vector<TNyBitmap> SmallImages_;
  std::vector<std::pair<std::string, int>> Names_;
  std::string PackageIconRoot_ = "/icons/";
};

// The one image server of the process: nullptr before InitImages and after
// DoneImages.
TNyImageServer* ImageServer();
void InitImages();
void DoneImages();

// The program folder ("/"-form, ending in "/"): the folder of argument 0, or
// of the running program file before the command line was read.
std::string ImageProgramFolder();

// The named icon (the default icon when it is found nowhere) as a GIF whose
// transparent colour is the top-left pixel's.
std::string ImageServerGif(const std::string& Name);

// The main window's icon: the package's application.ico, else
// application.ico in the program folder, else the built-in one. Nothing when
// the one found does not load.
std::optional<std::vector<TNyBitmap>> LoadApplicationIcon();

// ---- barcodes -----------------------------------------------------------------------

// The longest barcode text drawn, and the largest bitmap side.
inline constexpr std::size_t kMaxBarcodeText = 256;
inline constexpr int kMaxBarcodeSide = 2048;

// The barcode of Text drawn on white from name=value Parameters: "type"
// (the symbology; an unknown name gives Interleaved 2 of 5), "modul" (module
// width, 1), "height" (100), "width" (0: as wide as the code), "left" (0, the
// margin on both sides and on both the top and bottom), "top" (0), "angle"
// (0, whole degrees about the code's centre), "human" (0; 1 or more shows the
// text below the bars). Numbers that are missing or no number take their
// default; every size is clamped so that no side exceeds kMaxBarcodeSide.
// A text the symbology cannot encode raises.
TNyBitmap DrawBarcode(const std::string& Text, const TStrings& Parameters);
std::string BarcodeToGif(const std::string& Text, const TStrings& Parameters, TColor TransparentColour);
void BarcodeToGif(const std::string& Text, const TStrings& Parameters, TStream* Stream, TColor TransparentColour);

// The modules of one row of a fixed-set Code 128 (Set 'A', 'B' or 'C'),
// optionally with FNC1 after the start: true for a bar module, quiet zones
// not included. Raises for a character the set cannot hold.
std::vector<bool> Code128FixedSet(const std::string& Text, char Set, bool Fnc1);

// ---- the local server's image and barcode volumes ----------------------------------

// Path: the request path with the volume's alias removed ("/printer.gif").
// Both answer the GIF for a path ending in ".gif" (any case) and the empty
// text (no stream) for any other.
// /builtinimg: the icon named by the path's file name without extension.
std::string ImageVolumeGif(const std::string& Path);
// /barcode: the text is the parameter "text", or, when that is empty, the
// path after its first character without extension; no transparency.
std::string BarcodeVolumeGif(const std::string& Path, const TStrings& Params);

}  // namespace ny
