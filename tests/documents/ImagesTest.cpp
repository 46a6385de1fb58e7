// Images: the icon list and its sources, the icon and bitmap readers, GIF
// output and barcodes. Pillow (tests/documents/data/images_tool.py) makes the
// icon and bitmap fixtures and reads every GIF back; zbarimg reads the
// barcodes. Both are independent of the code under test.
#include "documents/nyImages.h"

#include <gmock/gmock.h>

#include <memory>
#include <sstream>
#include <thread>

#include "common/Crypto.h"
#include "common/nyCommonSwitches.h"
#include "documents/nyDocReader.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/core/StringLists.h"
#include "tests/support/TestFiles.h"

namespace ny {

// Size and pixels in hexadecimal, for failure messages.
void PrintTo(const TNyBitmap& B, std::ostream* Out) {
  *Out << B.Width << "x" << B.Height << std::hex;
  for (int y = 0; y < B.Height && y < 40; ++y) {
    *Out << "\n";
    for (int x = 0; x < B.Width && x < 40; ++x) *Out << " " << B.At(x, y);
  }
  *Out << std::dec;
}

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::ReadRaw;
using test::RunProgram;
using test::TempFolder;
using test::WriteRaw;

const std::string kTool = std::string(NY_TEST_DATA) + "/images_tool.py";
// The system's Python, which the Debian Pillow package serves.
constexpr const char* kPython = "/usr/bin/python3";

void Tool(const std::vector<std::string>& Args) {
  std::vector<std::string> argv{kPython, kTool};
  argv.insert(argv.end(), Args.begin(), Args.end());
  auto [code, out] = RunProgram(argv);
  ASSERT_EQ(code, 0) << out;
}

// An image as Pillow reads it: RGBA pixels, every fully transparent pixel 0.
struct Seen {
  int Frames = 0;
  std::string Transparency;
  TNyBitmap Image;
};

Seen PillowReads(const std::string& File) {
  auto [code, out] = RunProgram({kPython, kTool, "pixels", File});
  EXPECT_EQ(code, 0) << out;
  std::istringstream in(out);
  Seen s;
  std::string word;
  in >> word;
  if (word == "frames") {
    in >> s.Frames >> word >> s.Transparency;
  } else {
    in.seekg(0);
  }
  int w = 0, h = 0;
  in >> w >> h;
  s.Image = TNyBitmap(w, h);
  for (std::uint32_t& p : s.Image.Pixels) {
    in >> word;
    const std::uint32_t rgba = static_cast<std::uint32_t>(std::stoul(word, nullptr, 16));
    p = (rgba & 0xFF) ? (rgba >> 8) | (rgba << 24) : 0;
  }
  return s;
}

Seen PillowReadsBytes(const std::string& Bytes, const std::string& Name = "image.gif") {
  TempFolder dir("nyimg-read");
  WriteRaw(dir / Name, Bytes);
  return PillowReads(dir / Name);
}

// Fully transparent pixels read as 0; the others as they are.
TNyBitmap Normalised(TNyBitmap B) {
  for (std::uint32_t& p : B.Pixels)
    if ((p >> 24) == 0) p = 0;
  return B;
}

// What zbarimg reads in a GIF shown on a white page ("TYPE:text" lines), ""
// when nothing.
std::string Zbar(const std::string& Gif) {
  TempFolder dir("nyimg-zbar");
  WriteRaw(dir / "code.gif", Gif);
  Tool({"page", dir / "code.gif", dir / "page.png"});
  auto [code, out] = RunProgram({"zbarimg", "--quiet", dir / "page.png"});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The parameters of a query, one name=value a line.
std::unique_ptr<TStringList> Params(const std::string& Query) {
  auto p = std::make_unique<TStringList>();
  p->SetTextStr(Query);
  return p;
}

// A fresh image server, the program in Dir ("Dir/prog") and package icons
// read from Dir/package/icons through a file URL.
class ImageServerTest : public ::testing::Test {
 protected:
  ImageServerTest() {
    nyParseCommandLine({Dir / "prog"}, Dir.Path);
    InitImages();
    ImageServer()->SetPackageIconRoot("file:" + Dir.Path + "/package/icons/");
  }
  ~ImageServerTest() override {
    DoneImages();
    nyParseCommandLine({"prog"}, "/");
  }
  TempFolder Dir{"nyimages"};
};

TEST_F(ImageServerTest, BuiltInImagesComeFirst) {
  TNyImageServer& s = *ImageServer();
  EXPECT_EQ(s.GetImageIndex("default"), 1);
  EXPECT_EQ(s.GetImageIndex("SubMenu"), 2);
  EXPECT_THAT(s.GetImageNames(), ::testing::ElementsAre("DEFAULT", "SUBMENU", "DEFAULT", "SUBMENU"));
  EXPECT_EQ(s.SmallImage(0), TNyBitmap(16, 16));
  EXPECT_EQ(s.SmallImage(1), BuiltInDefaultIcon());
  // Found nowhere (names that would climb out of the folders are not even
  // looked for): the default icon.
  for (const char* name : {"nothere", "../prog", "a/b", "..\\x", ""}) EXPECT_EQ(s.GetImageIndex(name), 1) << name;
  EXPECT_EQ(s.ImageCount(), 5);
}

TEST_F(ImageServerTest, PackageIconServedAsGif) {
  Tool({"ico", Dir / "package/icons/printer.ico"});
  const TNyBitmap expected = Normalised(ReadIcoImage16(ReadRaw(Dir / "package/icons/printer.ico")));
  EXPECT_EQ(expected, Normalised(PillowReads(Dir / "package/icons/printer.ico").Image));

  // /BUILTINIMG/printer.gif: the volume gets the path after its alias.
  const Seen printer = PillowReadsBytes(ImageVolumeGif("/printer.GIF"));
  EXPECT_EQ(printer.Frames, 1);
  EXPECT_NE(printer.Transparency, "-");
  EXPECT_EQ(printer.Image, expected);
  EXPECT_EQ(ImageServer()->GetImageIndex("PRINTER"), 5);

  // An unknown name shows the default icon.
  EXPECT_EQ(PillowReadsBytes(ImageVolumeGif("/nothere.gif")).Image, Normalised(BuiltInDefaultIcon()));
  EXPECT_EQ(ImageVolumeGif("/printer.png"), "");

  // The icon folder beside the program comes before the package.
  Tool({"ico", Dir / "Icons/printer2.ico"});
  WriteRaw(Dir / "package/icons/printer2.ico", "not an icon");
  EXPECT_EQ(ImageServer()->SmallImage(ImageServer()->GetImageIndex("printer2")), ReadIcoImage16(ReadRaw(Dir / "Icons/printer2.ico")));
  // A package icon that is read but no icon raises.
  WriteRaw(Dir / "package/icons/broken.ico", "not an icon");
  EXPECT_THROW(ImageServer()->GetImageIndex("broken"), EInvalidGraphic);
}

TEST_F(ImageServerTest, BitmapStrips) {
  Tool({"strip", Dir / "Icons/arrows.bmp", "64", "16"});
  TNyImageServer& s = *ImageServer();
  const int third = s.GetImageIndex("arrows.2");
  TNyBitmap tile(16, 16, 0xFF000000u | (80u << 16) | (175u << 8) | 90u);
  tile.At(0, 0) = 0;  // the top-left pixel's colour is see-through
  EXPECT_EQ(s.SmallImage(third), tile);
  // Every tile is in the list now: the file is not read again.
  ::unlink((Dir / "Icons/arrows.bmp").c_str());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.GetImageIndex("Arrows." + std::to_string(i)), third - 2 + i);
  // Names not in the list look for the file again.
  EXPECT_EQ(s.GetImageIndex("arrows.x"), 1);

  Tool({"strip", Dir / "Icons/tall.bmp", "64", "20"});
  Tool({"strip", Dir / "Icons/wide.bmp", "40", "16"});
  const int count = s.ImageCount();
  struct Case {
    const char* Name;
    const char* Message;
  };
  for (const Case& c : {Case{"tall.2", "Illegal icon(s) height tall.2"}, Case{"wide.0", "Illegal icon(s) width wide.0"}}) {
    try {
      s.GetImageIndex(c.Name);
      ADD_FAILURE() << c.Name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
  EXPECT_EQ(s.ImageCount(), count);
}

TEST_F(ImageServerTest, RequestThreadsShareTheList) {
  Tool({"strip", Dir / "Icons/arrows.bmp", "64", "16"});
  Tool({"ico", Dir / "package/icons/printer.ico"});
  std::vector<std::thread> threads;
  std::vector<std::string> gifs(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        ImageServer()->GetImageIndex("arrows." + std::to_string((t + i) % 4));
        gifs[t] = ImageVolumeGif("/printer.gif");
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& g : gifs) EXPECT_EQ(g, gifs[0]);
  // Each name resolves to its first copy.
  const int printer = ImageServer()->GetImageIndex("printer");
  EXPECT_EQ(ImageServer()->SmallImage(printer), ReadIcoImage16(ReadRaw(Dir / "package/icons/printer.ico")));
  EXPECT_EQ(ImageServer()->GetImageIndex("arrows.1"), ImageServer()->GetImageIndex("arrows.0") + 1);
}

// The application icon: the package's, else the program folder's, else the
// built-in one.
TEST_F(ImageServerTest, ApplicationIcon) {
  TempFolder temp("nyimages-tmp");
  Tool({"ico", Dir / "one.ico"});
  const std::string ico = ReadRaw(Dir / "one.ico");
  const std::string archive = "[application.ico|" + std::to_string(ico.size()) + "|" + ico + "]";
  std::string start = "IMAGE";
  start += AppendedBlockBytes(start.size(), kPackageArchiveBlock, CompressString(archive));
  start += AppendedBlockBytes(start.size(), kPackageDigestBlock, nyMd5(archive));
  WriteRaw(Dir / "start.exe", start);
  WriteRaw(Dir / "empty.exe", "IMAGE");
  SetPackageTempFolder(temp.Path);
  struct Reset {
    ~Reset() {
      SetPackageStartFile("");
      SetPackageTempFolder("");
      ResetPackage();
    }
  } reset;

  SetPackageStartFile(Dir / "start.exe");
  ResetPackage();
  auto icon = LoadApplicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(*icon, ReadIcoImages(ico));

  SetPackageStartFile(Dir / "empty.exe");
  ResetPackage();
  icon = LoadApplicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(*icon, BuiltInApplicationIcon());

  Tool({"ico", Dir / "application.ico"});
  icon = LoadApplicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(*icon, ReadIcoImages(ReadRaw(Dir / "application.ico")));

  WriteRaw(Dir / "application.ico", "no icon");
  EXPECT_FALSE(LoadApplicationIcon());
}

// ---- readers ----------------------------------------------------------------------

std::string Le16(unsigned V) { return {static_cast<char>(V), static_cast<char>(V >> 8)}; }
std::string Le32(unsigned V) { return Le16(V & 0xFFFF) + Le16(V >> 16); }

// A one-image 16 × 16 icon whose bitmap entry has Bits bits a pixel and an
// AND mask.
std::string BitmapIcon(int Bits) {
  std::string dib = Le32(40) + Le32(16) + Le32(32) + Le16(1) + Le16(Bits) + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                    Le32(0) + Le32(0);
  if (Bits <= 8)
    for (int i = 0; i < (1 << Bits); ++i) dib += Le32((i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (i * 13 % 256));
  const int stride = (16 * Bits + 31) / 32 * 4;
  for (int y = 15; y >= 0; --y) {
    std::string row(static_cast<std::size_t>(stride), '\0');
    for (int x = 0; x < 16; ++x) {
      if (Bits <= 8) {
        const int v = (x + 3 * y) % (1 << Bits), bit = x * Bits;
        row[bit / 8] = static_cast<char>(row[bit / 8] | v << (8 - Bits - bit % 8));
      } else {
        const int b = Bits / 8;
        row[x * b] = static_cast<char>(77);
        row[x * b + 1] = static_cast<char>(16 * y);
        row[x * b + 2] = static_cast<char>(16 * x);
        if (b == 4) row[x * b + 3] = static_cast<char>(x * 17);
      }
    }
    dib += row;
  }
  for (int y = 15; y >= 0; --y) {
    std::string row(4, '\0');
    for (int x = 0; x < 16; ++x)
      if ((x + y) % 5 == 0) row[x / 8] = static_cast<char>(row[x / 8] | 0x80 >> (x % 8));
    dib += row;
  }
  return Le16(0) + Le16(1) + Le16(1) + std::string("\x10\x10\0\0", 4) + Le16(1) + Le16(Bits) + Le32(dib.size()) +
         Le32(22) + dib;
}

TEST(ImageReaders, AgreeWithPillow) {
  TempFolder dir("nyimg-readers");
  for (int bits : {1, 4, 8, 24, 32}) {
    const std::string file = dir / ("b" + std::to_string(bits) + ".ico");
    WriteRaw(file, BitmapIcon(bits));
    const std::vector<TNyBitmap> ours = ReadIcoImages(ReadRaw(file));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(Normalised(ours[0]), PillowReads(file).Image) << bits << " bits";
  }
  for (const char* mode : {"1", "P", "RGB"}) {
    const std::string file = dir / (std::string("m") + mode + ".bmp");
    Tool({"bmp", file, mode});
    EXPECT_EQ(ReadBmpImage(ReadRaw(file)), PillowReads(file).Image) << mode;
  }
}

TEST(ImageReaders, DamagedBytesGiveAnError) {
  TempFolder dir("nyimg-damaged");
  Tool({"ico", dir / "png.ico"});
  Tool({"bmp", dir / "p.bmp", "P"});
  const std::string sources[] = {BitmapIcon(4), BitmapIcon(32), ReadRaw(dir / "png.ico")};
  for (const std::string& ico : sources) {
    for (std::size_t n = 0; n < ico.size(); n += 7)
      EXPECT_THROW(ReadIcoImages(ico.substr(0, n)), EInvalidGraphic) << n;
  }
  const std::string bmp = ReadRaw(dir / "p.bmp");
  for (std::size_t n = 0; n < bmp.size(); n += 5) EXPECT_THROW(ReadBmpImage(bmp.substr(0, n)), EInvalidGraphic) << n;

  // Sizes are refused before anything is allocated.
  std::string huge = bmp;
  huge.replace(18, 8, Le32(1000000) + Le32(1000000));
  EXPECT_THROW(ReadBmpImage(huge), EInvalidGraphic);
  std::string offset = BitmapIcon(8);
  offset.replace(18, 4, Le32(0xFFFFFFF0u));
  EXPECT_THROW(ReadIcoImages(offset), EInvalidGraphic);
}

// ---- GIF ---------------------------------------------------------------------------

TEST(Gif, PaletteTransparencyAndReduction) {
  TNyBitmap b(40, 30, 0xFF102030u);
  b.FillRect(5, 5, 20, 10, PixelOfColor(0x0000FF));  // red
  Seen plain = PillowReadsBytes(SaveGraphicAsGif(b, 0));
  EXPECT_EQ(plain.Frames, 1);
  EXPECT_EQ(plain.Transparency, "-");
  EXPECT_EQ(plain.Image, b);

  // The transparent colour marks its pixels; a colour absent from the image
  // gets an entry of its own.
  TNyBitmap see = b;
  see.FillRect(5, 5, 20, 10, 0);
  EXPECT_EQ(PillowReadsBytes(SaveGraphicAsGif(b, 0x0000FF)).Image, see);
  EXPECT_NE(PillowReadsBytes(SaveGraphicAsGif(b, 0x00FF00)).Transparency, "-");

  // More than 256 colours: a reduced palette, every pixel close to its own.
  TNyBitmap many(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) many.At(x, y) = 0xFF000000u | std::uint32_t(x * 4) << 16 | std::uint32_t(y * 4) << 8 | 128;
  const Seen reduced = PillowReadsBytes(SaveGraphicAsGif(many, 0));
  ASSERT_EQ(reduced.Image.Pixels.size(), many.Pixels.size());
  for (std::size_t i = 0; i < many.Pixels.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const int a = (many.Pixels[i] >> shift) & 0xFF, c = (reduced.Image.Pixels[i] >> shift) & 0xFF;
      ASSERT_LE(std::abs(a - c), 26) << i;
    }
  }
  EXPECT_THROW(SaveGraphicAsGif(TNyBitmap(), 0), EInvalidGraphic);
}

// ---- barcodes ----------------------------------------------------------------------

TEST(Barcodes, ZbarReadsWhatTheVolumeDraws) {
  struct Case {
    std::string Path, Query, Read;
  };
  const Case cases[] = {
      {"/12345.gif", "type=128B\nhuman=1", "CODE-128:12345"},
      {"/x.gif", "text=ABC\ntype=39", "CODE-39:ABC"},
      {"/123456.gif", "type=bogus", "I2/5:123456"},
      {"/123456.gif", "", "I2/5:123456"},
      {"/HELLO_12.gif", "type=128a\nmodul=2\nleft=10", "CODE-128:HELLO_12"},
      {"/123456.gif", "type=128C\nhuman=1\nleft=20", "CODE-128:123456"},
      {"/Code-93.gif", "type=93Extended", "CODE-93:Code-93"},
      {"/400123456789.gif", "type=EAN13", "EAN-13:4001234567891"},
      {"/1234567.gif", "type=EAN8", "EAN-8:12345670"},
      {"/01234567890.gif", "type=UPC_A", "EAN-13:0012345678905"},
      {"/A1234B.gif", "type=Codabar\nmodul=2", "Codabar:A1234B"},
      {"/a/b.GIF", "type=128B\nangle=180\nleft=10\nmodul=2", "CODE-128:a/b"},
      // FNC1 after the start: zbar reads the data without it
      {"/0112345678901231.gif", "type=EAN128C\nmodul=2", "CODE-128:0112345678901231"},
      {"/AB12.gif", "type=ean128b\nmodul=2", "CODE-128:AB12"},
      {"/123456.gif", "type=UPC_E0\nmodul=2", "EAN-13:0012345000065"},
      // zbar shows the shift pairs of extended Code 39 as they are
      {"/ab.gif", "type=39Extended\nmodul=2", "CODE-39:+A+B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Zbar(BarcodeVolumeGif(c.Path, *Params(c.Query))), c.Read) << c.Path << " " << c.Query;
  }
  EXPECT_EQ(BarcodeVolumeGif("/12345.png", *Params("")), "");

  // The types zbar does not read still draw bars.
  struct Drawn {
    const char* Type;
    const char* Text;
  };
  for (const Drawn& d : {Drawn{"_2_5_industrial", "1234"}, Drawn{"_2_5_matrix", "1234"}, Drawn{"MSI", "1234"},
                         Drawn{"PostNet", "12345"}, Drawn{"UPC_E1", "123456"}, Drawn{"UPC_Supp2", "12"},
                         Drawn{"UPC_Supp5", "12345"}, Drawn{"EAN128A", "AB"}}) {
    const TNyBitmap b = DrawBarcode(d.Text, *Params(std::string("type=") + d.Type));
    EXPECT_GT(std::count(b.Pixels.begin(), b.Pixels.end(), 0xFF000000u), 100) << d.Type;
  }
}

TEST(Barcodes, Geometry) {
  const auto none = Params("");
  const TNyBitmap plain = DrawBarcode("12345678", *none);
  EXPECT_EQ(plain.Height, 100);
  // Interleaved 2 of 5: start (4), four pairs of 18 modules, stop (5).
  EXPECT_EQ(plain.Width, 4 + 4 * 18 + 5);
  const Seen gif = PillowReadsBytes(BarcodeVolumeGif("/12345678.gif", *none));
  EXPECT_EQ(gif.Image, plain);

  struct Case {
    std::string Query;
    int Width, Height;
  };
  const Case cases[] = {
      {"height=60\nleft=5", 81 + 10, 70},  // "left" is the vertical margin too
      {"modul=3", 3 * 81, 100},
      {"width=300\nheight=20", 300, 20},
      {"height=abc\nmodul=\nleft=-4", 81, 100},
      // Sizes from the URL are bounded.
      {"height=999999999\nmodul=100000\nleft=99999", kMaxBarcodeSide, kMaxBarcodeSide},
      {"width=-5\nheight=-5", 81, 1},
  };
  for (const Case& c : cases) {
    const TNyBitmap b = DrawBarcode("12345678", *Params(c.Query));
    EXPECT_EQ(b.Width, c.Width) << c.Query;
    EXPECT_EQ(b.Height, c.Height) << c.Query;
  }
  EXPECT_THROW(DrawBarcode(std::string(kMaxBarcodeText + 1, '1'), *none), Exception);
  EXPECT_THROW(DrawBarcode("12A", *Params("type=128C")), Exception);

  // Bars on plain white: every pixel is black or white; the bars start at
  // (left, top) and the rows below them stay white.
  const TNyBitmap b = DrawBarcode("12345678", *Params("height=60\nleft=5\ntop=3"));
  for (std::uint32_t p : b.Pixels) ASSERT_TRUE(p == 0xFFFFFFFFu || p == 0xFF000000u);
  EXPECT_EQ(b.At(5, 3), 0xFF000000u);
  EXPECT_EQ(b.At(5, 2), 0xFFFFFFFFu);
  EXPECT_EQ(b.At(4, 10), 0xFFFFFFFFu);
  EXPECT_EQ(b.At(5, 62), 0xFF000000u);
  EXPECT_EQ(b.At(5, 63), 0xFFFFFFFFu);

  // Half a turn about the code's centre mirrors the picture.
  const TNyBitmap up = DrawBarcode("1234", *Params("type=128B\nhuman=1")), down = DrawBarcode("1234", *Params("type=128B\nhuman=1\nangle=180"));
  ASSERT_EQ(up.Pixels.size(), down.Pixels.size());
  for (int y = 0; y < up.Height; ++y)
    for (int x = 0; x < up.Width; ++x) ASSERT_EQ(up.At(x, y), down.At(up.Width - 1 - x, up.Height - 1 - y));
}

TEST(Barcodes, FixedCode128SetsMatchZint) {
  // zint's own Code 128 in set B checks our symbol table for every value a
  // set-B character takes, the start B, the check symbol and the stop.
  std::string all;
  for (int c = 32; c < 127; ++c) all += static_cast<char>(c);
  for (std::size_t at = 0; at < all.size(); at += 19) {
    const std::string text = all.substr(at, 19);
    const TNyBitmap zint = DrawBarcode(text, *Params("type=128B\nheight=1"));
    const std::vector<bool> ours = Code128FixedSet(text, 'B', false);
    ASSERT_EQ(static_cast<std::size_t>(zint.Width), ours.size()) << text;
    for (std::size_t x = 0; x < ours.size(); ++x) ASSERT_EQ(zint.At(static_cast<int>(x), 0) == 0xFF000000u, ours[x]) << text;
  }
  struct Case {
    std::string Text;
    char Set;
  };
  for (const Case& c : {Case{"a", 'A'}, Case{"\x80", 'B'}, Case{"123", 'C'}, Case{"1a", 'C'}})
    EXPECT_THROW(Code128FixedSet(c.Text, c.Set, false), Exception) << c.Text;
  // Set A holds the control characters.
  EXPECT_EQ(Code128FixedSet("\x01" "A", 'A', false).size(), 11u * 4 + 13);
}

}  // namespace
}  // namespace ny
