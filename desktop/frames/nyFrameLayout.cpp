/*
 * Turns layout text into numbers for frames and dock sites: sizes and percentages, a window's
 * place in its parent, border-style names, dock-site strings, dock-site widths and page indices.
 * Arithmetic that may exceed int runs in 64 bits and is narrowed through Clamp. Only PlaceInParent
 * reads the document, through ReadSizeAttribute and SizeFromText; the other functions keep no
 * state.
 */
#include "desktop/frames/nyFrameLayout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "platform/text/FormatFloat.h"

namespace ny {

namespace {

// Narrows a 64-bit result to int, saturating at INT_MIN and INT_MAX instead of wrapping.
int Clamp(std::int64_t V) { return static_cast<int>(std::clamp<std::int64_t>(V, INT_MIN, INT_MAX)); }

// Integer division truncating towards zero, as the layout's "div".
std::int64_t Div(std::int64_t A, std::int64_t B) { return A / B; }

}  // namespace

int SizeFromText(std::string_view Text, int Size, int Default) {
  const std::size_t pct = Text.find('%');
  std::int32_t v;
  if (!TryStrToInt(Text.substr(0, pct), v)) return Default;
  if (pct == std::string_view::npos) return v;
  // Truncates towards zero: "50%" of 801 is 40050 div 100 = 400, and "-50%" of 801 is -400.
  return Clamp(Div(static_cast<std::int64_t>(v) * Size, 100));
}

int ReadSizeAttribute(TNyDocument* Doc, const std::string& Name, int Size, int Default) {
  if (!Doc) return Default;
  xmlNodePtr node = Doc->CurrentNode();
  if (!node || !Doc->FindNode(Name, node, false, false)) return Default;
  return SizeFromText(Doc->Values(Name), Size, Default);
}

TRect PlaceInParent(TNyDocument* Doc, const TRect& ParentRect, const TRect& DefaultRect) {
  if (!Doc || !Doc->CurrentNode()) return DefaultRect;
  const int w = ReadSizeAttribute(Doc, "width", ParentRect.Width(), DefaultRect.Width());
  const int h = ReadSizeAttribute(Doc, "height", ParentRect.Height(), DefaultRect.Height());
  // One axis: the start from Name, the size Extent, the parent's edges.
  auto place = [&](const char* Name, int Extent, int ParentStart, int ParentEnd, int ParentSize, int DefaultStart) {
    xmlNodePtr node = Doc->FindNode(Name, Doc->CurrentNode(), false, false);
    const std::string text = node ? Doc->Values(Name) : std::string("center");
    if (AnsiSameText(nyTrim(text), "center"))
      return Clamp(Div(static_cast<std::int64_t>(ParentStart) + ParentEnd - Extent, 2));
    // A child whose text does not parse takes DefaultStart. With width 200 and parent right 800,
    // "-150" gives −50, negative, so −50 + 800 − 200 = 550; "-20" gives 80 and stays.
    std::int64_t start = static_cast<std::int64_t>(ReadSizeAttribute(Doc, Name, ParentSize, DefaultStart)) + Div(Extent, 2);
    if (start < 0) start += static_cast<std::int64_t>(ParentEnd) - Extent;
    return Clamp(start);
  };
  const int left = place("left", w, ParentRect.Left, ParentRect.Right, ParentRect.Width(), DefaultRect.Left);
  const int top = place("top", h, ParentRect.Top, ParentRect.Bottom, ParentRect.Height(), DefaultRect.Top);
  return {left, top, Clamp(static_cast<std::int64_t>(left) + w), Clamp(static_cast<std::int64_t>(top) + h)};
}

namespace {
constexpr const char* kBorderStyleNames[] = {"bsNone",   "bsSingle",     "bsSizeable",
                                             "bsDialog", "bsToolWindow", "bsSizeToolWin"};
}

TFormBorderStyle BorderStyleFromName(std::string_view Name, TFormBorderStyle Default) {
  // The position in kBorderStyleNames is the enumerator's value, so the array keeps the enum's
  // order.
  for (int i = 0; i < 6; ++i)
    if (AnsiSameText(Name, kBorderStyleNames[i])) return static_cast<TFormBorderStyle>(i);
  return Default;
}

const char* BorderStyleName(TFormBorderStyle Style) { return kBorderStyleNames[static_cast<int>(Style)]; }

TNyDockPlace ParseDockSite(std::string_view DockSite, const ScreenRect& Screen, int FrameWidth, int FrameHeight) {
  const std::string site = nyTrim(DockSite);
  if (AnsiSameText(site, "client")) return {TNyDockPlaceKind::Client, {}, false};
  if (AnsiSameText(site, "right")) return {TNyDockPlaceKind::Right, {}, false};
  if (AnsiSameText(site, "left")) return {TNyDockPlaceKind::Left, {}, false};
  TNyDockPlace place;
  if (!site.empty() && (site[0] == '<' || site[0] == '[')) {
    place.Borderless = site[0] == '<';
    // Drops the first and last characters and trims; a one-character text leaves nothing, so all
    // four numbers are 0.
    std::string rest = site.size() >= 2 ? nyTrim(std::string_view(site).substr(1, site.size() - 2)) : std::string();
    // The next number; Extent (the screen's width or height) is added when
    // the text left before it begins with a sign.
    auto take = [&rest](int Extent) {
      // Only Right and Bottom pass an extent. On a 1920 × 1080 screen "[10,10,-10,-10]" gives
      // right 1910 and bottom 1070.
      const bool fromFarEdge = Extent != 0 && !rest.empty() && (rest[0] == '+' || rest[0] == '-');
      const std::int64_t v = nyToInteger(nyNextToken(rest, ','), 0);
      return Clamp(fromFarEdge ? v + Extent : v);
    };
    place.Rect.Left = take(0);
    place.Rect.Top = take(0);
    place.Rect.Right = take(Screen.Width);
    place.Rect.Bottom = take(Screen.Height);
    return place;
  }
  // A 1920 × 1080 screen and a 300 × 200 frame give {1610, 870, 1910, 1070}; Kind stays Float.
  place.Rect = {Screen.Width - FrameWidth - 10, Screen.Height - FrameHeight - 10, Screen.Width - 10,
                Screen.Height - 10};
  return place;
}

int DockSiteWidth(int PageCount, TAlign Align, int Width, int ScreenWidth, bool Grow) {
  if (PageCount == 0) return (Align == TAlign::alLeft || Align == TAlign::alRight) ? 4 : Width;
  // Integer third: 1920 / 3 = 640 replaces a width of 300, while a width of 700 stays.
  if (Grow && ScreenWidth / 3 >= Width) return ScreenWidth / 3;
  return Width;
}

int EnsuredPageWidth(int PageCount, int Width) { return PageCount > 0 && Width < 31 ? 400 : Width; }

// Count 3: active 2 goes to 1 and active 0 wraps to 2; Count 0 gives 0 without dividing by zero.
int PageIndexOnClose(int Active, int Count) { return Count > 0 ? (Active + Count - 1) % Count : 0; }

int ActiveAfterRemoval(int Removed, int CountAfter) {
  if (CountAfter <= 0) return -1;
  // The page that followed slides into index Removed; when Removed was the last (2 with 2 left),
  // it wraps to 0.
  return Removed >= 0 && Removed < CountAfter ? Removed : 0;
}

bool InsideClientStrict(int X, int Y, int W, int H) { return X > 0 && X < W && Y > 0 && Y < H; }
bool InsideClient(int X, int Y, int W, int H) { return X >= 0 && X < W && Y >= 0 && Y < H; }

}  // namespace ny
