// Barcodes: zint encodes the symbology (which modules are bars); the
// drawing, its geometry and the human-readable line are ours. Code 128 in one
// fixed set, which zint does not offer as such, is encoded here.
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "documents/nyImages.h"
#include "documents/nyImagesDraw.h"
#include "platform/text/Cp1250.h"
#include "platform/text/FormatFloat.h"
#include "platform/core/SharedLibrary.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

// Opaque white: the background of every barcode bitmap, and the fill of whatever a turned barcode
// leaves uncovered.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// Code 128 symbol patterns: widths of bar, space, bar, space, bar, space in
// modules; 103 to 105 are the starts A, B and C, 106 the stop (with its
// final bar).
constexpr const char* kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
// The symbol value of FNC1. When a type asks for it, it goes right after the start symbol, so the
// check sum counts it at position 1.
constexpr int kCode128Fnc1 = 102;

// What a type name draws: a zint symbology, or a fixed Code 128 set.
struct BarcodeType {
  const char* Name;
  int Symbology;    // 0 for our own Code 128
  char Set = 0;     // 'A', 'B' or 'C'
  bool Fnc1 = false;
  const char* Prefix = "";  // put in front of a text of PrefixFor digits
  std::size_t PrefixFor = 0;
};

// TypeOf searches this table in order, so when names are equal the first entry wins; a name that
// matches nothing gets entry 0.
const BarcodeType kTypes[] = {
    {"_2_5_interleaved", BARCODE_C25INTER},  // the first: unknown names draw it
    {"_2_5_industrial", BARCODE_C25IND},
    {"_2_5_matrix", BARCODE_C25STANDARD},
    {"39", BARCODE_CODE39},
    {"39Extended", BARCODE_EXCODE39},
    {"128A", 0, 'A'},
    {"128B", BARCODE_CODE128B},
    {"128C", 0, 'C'},
    {"93", BARCODE_CODE93},
    {"93Extended", BARCODE_CODE93},
    {"MSI", BARCODE_MSI_PLESSEY},
    {"PostNet", BARCODE_POSTNET},
    {"Codabar", BARCODE_CODABAR},
    {"EAN8", BARCODE_EANX},
    {"EAN13", BARCODE_EANX},
    {"UPC_A", BARCODE_UPCA},
    {"UPC_E0", BARCODE_UPCE},
    // UPC-E of number system 1: six digits get the system digit.
    {"UPC_E1", BARCODE_UPCE, 0, false, "1", 6},
    {"UPC_Supp2", BARCODE_EANX},
    {"UPC_Supp5", BARCODE_EANX},
    {"EAN128A", 0, 'A', true},
    {"EAN128B", 0, 'B', true},
    {"EAN128C", 0, 'C', true},
};

// Compares names without regard to case, scanning the whole table from the top.
const BarcodeType& TypeOf(const std::string& Name) {
  for (const BarcodeType& t : kTypes)
    if (AnsiSameText(t.Name, Name)) return t;
  return kTypes[0];
}

// The symbol: its rows of modules and each row's share of the height.
struct Symbol {
  // One vector per row, true for a bar module; every row has the same length, so Width can read it
  // from the first row.
  std::vector<std::vector<bool>> Rows;
  // Fractions of the bar height, in row order, that add up to 1.
  std::vector<double> Heights;
  std::size_t Width() const { return Rows.empty() ? 0 : Rows[0].size(); }
};

// Passes Text to zint and copies its module grid out, so the drawing below never uses zint's own
// rendering.
Symbol EncodeWithZint(const BarcodeType& Type, std::string Text) {
  // Example: UPC_E1 turns "123456" into "1123456"; texts of any other length pass unchanged.
  if (Type.PrefixFor && Text.size() == Type.PrefixFor) Text = Type.Prefix + Text;
  // The deleter frees the zint symbol on every exit, including the throws below.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> z(ZBarcode_Create(), ZBarcode_Delete);
  if (!z) throw Exception("Barcode: out of memory");
  z->symbology = Type.Symbology;
  z->input_mode = DATA_MODE;
  if (Type.Symbology == BARCODE_MSI_PLESSEY) z->option_2 = 1;  // modulo-10 check digit
  const int rc = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(Text.data()),
                                 static_cast<int>(Text.size()));
  // Results below ZINT_ERROR are warnings that still give a symbol; errors raise with zint's
  // message text.
  if (rc >= ZINT_ERROR) throw Exception(std::string("Barcode: ") + z->errtxt);
  Symbol s;
  double total = 0;
  // Each row gets its share of the summed row heights; when the total is 0, every row gets an
  // equal share, for example 1/2 each for two rows.
  for (int r = 0; r < z->rows; ++r) total += z->row_height[r];
  for (int r = 0; r < z->rows; ++r) {
    std::vector<bool> row(static_cast<std::size_t>(z->width));
    // Module c of row r is bit c & 7 of byte c >> 3 of zint's encoded data.
    for (int c = 0; c < z->width; ++c) row[static_cast<std::size_t>(c)] = (z->encoded_data[r][c >> 3] >> (c & 7)) & 1;
    s.Rows.push_back(std::move(row));
    s.Heights.push_back(total > 0 ? z->row_height[r] / total : 1.0 / z->rows);
  }
  return s;
}

bool IsDecimal(char C) { return C >= '0' && C <= '9'; }

// A missing or non-numeric value falls back to Default before clamping, so "modul=abc" gives 1 and
// "modul=500" gives 100.
int IntParam(const TStrings& P, const char* Name, int Default, int Low, int High) {
  std::int32_t v = Default;
  if (!TryStrToInt(P.GetValue(Name), v)) v = Default;
  return std::clamp(v, Low, High);
}

}  // namespace

// Collects the symbol values (start, optional FNC1, data, check, stop), then expands each value's
// width pattern into modules, starting with a bar.
std::vector<bool> Code128FixedSet(const std::string& Text, char Set, bool Fnc1) {
  std::vector<int> values{Set == 'A' ? 103 : Set == 'B' ? 104 : 105};
  if (Fnc1) values.push_back(kCode128Fnc1);
  auto refuse = [&](std::string_view What) {
    std::string message = "Barcode: ";
    message.append(What);
    message += " cannot be encoded in Code 128 set ";
    message += Set;
    throw Exception(message);
  };
  // Set C packs two digits per symbol, so "1234" gives values 12 and 34; an odd length or a
  // non-digit pair raises before anything is drawn.
  if (Set == 'C') {
    if (Text.size() % 2) refuse("an odd number of digits");
    for (std::size_t i = 0; i < Text.size(); i += 2) {
      if (!IsDecimal(Text[i]) || !IsDecimal(Text[i + 1])) refuse(std::string_view(Text).substr(i, 2));
      values.push_back((Text[i] - '0') * 10 + (Text[i + 1] - '0'));
    }
  } else {
    for (std::size_t i = 0; i < Text.size(); ++i) {
      const auto c = static_cast<unsigned char>(Text[i]);
      // Set A holds control bytes 0 to 31 as values 64 to 95 (tab, 9, becomes 73) and bytes 32 to
      // 95 as 0 to 63; set B holds bytes 32 to 127 as 0 to 95; any other byte raises.
      if (Set == 'A' && c < 32) values.push_back(c + 64);
      else if (c >= 32 && c < (Set == 'A' ? 96 : 128)) values.push_back(c - 32);
      else refuse(std::string_view(Text).substr(i, 1));
    }
  }
  // The check value is the start value plus each later value times its position, modulo 103.
  // Example: set B "A" gives 104 + 1 × 33 = 137, and 137 mod 103 = 34.
  long sum = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
  values.push_back(static_cast<int>(sum % 103));
  values.push_back(106);
  std::vector<bool> modules;
  for (int v : values) {
    bool bar = true;
    // Each digit of a pattern is a run width, and runs alternate bar and space; data symbols add
    // 11 modules and the stop adds 13, so set B "A" gives 46 modules.
    for (const char* w = kCode128[v]; *w; ++w, bar = !bar) modules.insert(modules.end(), *w - '0', bar);
  }
  return modules;
}

// Encodes the text, paints the bars into a white bitmap, adds the text line, and resamples the
// whole bitmap only when an angle is given.
TNyBitmap DrawBarcode(const std::string& Text, const TStrings& Parameters) {
  // Checked before any parameter is read, so an overlong text raises whatever the type.
  if (Text.size() > kMaxBarcodeText)
    throw Exception("Barcode text longer than " + std::to_string(kMaxBarcodeText) + " characters");
  const int modul = IntParam(Parameters, "modul", 1, 1, 100);
  const int height = IntParam(Parameters, "height", 100, 1, kMaxBarcodeSide);
  const int width = IntParam(Parameters, "width", 0, 0, kMaxBarcodeSide);
  const int left = IntParam(Parameters, "left", 0, 0, kMaxBarcodeSide);
  const int top = IntParam(Parameters, "top", 0, -kMaxBarcodeSide, kMaxBarcodeSide);
  // The remainder keeps its sign: -450 gives -90.
  const int angle = IntParam(Parameters, "angle", 0, -36000, 36000) % 360;
  // Clamping to -1..1 turns any number of 1 or more into 1, which is the only value that shows the
  // text.
  const bool human = IntParam(Parameters, "human", 0, -1, 1) >= 1;

  const BarcodeType& type = TypeOf(Parameters.GetValue("type"));
  Symbol symbol;
  // Types with Symbology 0 are encoded here in one fixed Code 128 set; all others go through zint.
  if (type.Symbology) {
    symbol = EncodeWithZint(type, Text);
  } else {
    symbol.Rows.push_back(Code128FixedSet(Text, type.Set, type.Fnc1));
    symbol.Heights.push_back(1.0);
  }

  // The code is as wide as its modules; the bitmap adds "left" on both
  // sides, and "left" again above and below (not "top").
  const std::int64_t codeWidth = static_cast<std::int64_t>(symbol.Width()) * modul;
  // Example: 46 modules with modul 2, left 10 and width 0 give 92 + 20 = 112 pixels, and height
  // 100 gives 120. The clamp keeps each side within 1..kMaxBarcodeSide.
  const std::int64_t bitmapWidth = width ? width : codeWidth + 2LL * left;
  const std::int64_t bitmapHeight = height + 2LL * left;
  TNyBitmap b(static_cast<int>(std::clamp<std::int64_t>(bitmapWidth, 1, kMaxBarcodeSide)),
              static_cast<int>(std::clamp<std::int64_t>(bitmapHeight, 1, kMaxBarcodeSide)), kWhite);

  // The bars from (left, top), shortened by the text line when it is shown.
  constexpr int kTextGap = 2;
  int barsHeight = height;
  // With height 100 and the text shown, the bars take 91 pixels, leaving a 2-pixel gap above the
  // 7-pixel text; a height of 9 or less keeps the bars full and the text overlaps them.
  if (human && height > kSmallFontHeight + kTextGap) barsHeight = height - kSmallFontHeight - kTextGap;
  const int x0 = std::min<std::int64_t>(left, kMaxBarcodeSide), y0 = top;
  double from = 0;
  for (std::size_t r = 0; r < symbol.Rows.size(); ++r) {
    // Row edges come from the running sum of the shares, so neighbouring rows meet on the same
    // rounded line, with no gap and no overlap.
    const int ya = y0 + static_cast<int>(std::lround(from * barsHeight));
    from += symbol.Heights[r];
    const int yb = y0 + static_cast<int>(std::lround(from * barsHeight));
    const std::vector<bool>& row = symbol.Rows[r];
    for (std::size_t c = 0; c < row.size();) {
      if (!row[c]) {
        ++c;
        continue;
      }
      // e moves over the whole run of bar modules, so each run is filled as one rectangle.
      std::size_t e = c;
      while (e < row.size() && row[e]) ++e;
      const std::int64_t xa = x0 + static_cast<std::int64_t>(c) * modul, xb = x0 + static_cast<std::int64_t>(e) * modul;
      // Runs only move to the right, so once one starts beyond the bitmap every later one does
      // too.
      if (xa >= b.Width) break;
      // ya and yb can lie outside the bitmap when top is negative or large; FillRect clips them.
      b.FillRect(static_cast<int>(xa), ya, static_cast<int>(std::min<std::int64_t>(xb, b.Width)), yb, kBlack);
      c = e;
    }
  }
  if (human) {
    // Centred under the code's modules, not the bitmap: a code 92 pixels wide with text 30 wide
    // puts the text 31 pixels right of x0.
    const std::int64_t tx = x0 + (codeWidth - SmallFontTextWidth(Text)) / 2;
    DrawSmallFontText(b, static_cast<int>(std::clamp<std::int64_t>(tx, -kMaxBarcodeSide, kMaxBarcodeSide)),
                      y0 + height - kSmallFontHeight, Text, kBlack);
  }
  if (angle == 0) return b;

  // Turned counter-clockwise about the code's centre; what leaves the bitmap
  // is cut off.
  TNyBitmap turned(b.Width, b.Height, kWhite);
  // The angle in radians; ca and sa are computed once and reused for every pixel.
  const double a = angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
  // The centre of the code rather than of the bitmap: half the code width right of x0, and half of
  // height below top.
  const double cx = x0 + static_cast<double>(std::min<std::int64_t>(codeWidth, kMaxBarcodeSide)) / 2,
               cy = y0 + height / 2.0;
  for (int y = 0; y < b.Height; ++y) {
    for (int x = 0; x < b.Width; ++x) {
      // Each output pixel's centre is rotated about (cx, cy) to find the source pixel it copies; a
      // source outside the bitmap leaves the white fill.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double sx = cx + dx * ca - dy * sa, sy = cy + dx * sa + dy * ca;
      const long ix = std::lround(std::floor(sx)), iy = std::lround(std::floor(sy));
      if (ix >= 0 && iy >= 0 && ix < b.Width && iy < b.Height) turned.At(x, y) = b.At(static_cast<int>(ix), static_cast<int>(iy));
    }
  }
  return turned;
}

// Draws the same barcode and returns the GIF bytes instead of writing them to a stream.
std::string BarcodeToGif(const std::string& Text, const TStrings& Parameters, TColor TransparentColour) {
  return SaveGraphicAsGif(DrawBarcode(Text, Parameters), TransparentColour);
}

void BarcodeToGif(const std::string& Text, const TStrings& Parameters, TStream* Stream, TColor TransparentColour) {
  SaveGraphicAsGif(DrawBarcode(Text, Parameters), Stream, TransparentColour);
}

}  // namespace ny
