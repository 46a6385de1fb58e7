/*
 * Helpers shared by the view files: they compare captions without their "&" marks or case, split
 * and parse the small texts of gadget settings, turn the image server's bitmaps into cached icons,
 * and free components through the deferred free list when one exists. The functions keep no state
 * between calls except the icon cache, which maps an image index to the icon built for it.
 */
#include "desktop/views/nyViewShared_qt.h"

#include <QImage>
#include <QPixmap>

#include <charconv>
#include <map>

#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"

namespace ny::viewshared {

std::string StripAmp(std::string_view S) {
  std::string out;
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '&') {
      // "&&" yields one "&" and other "&"s vanish: "&&Save &As" → "&Save As"; a trailing lone "&"
      // is dropped.
      if (i + 1 < S.size() && S[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += S[i];
  }
  return out;
}

bool SameCaption(std::string_view A, std::string_view B) { return AnsiSameText(StripAmp(A), StripAmp(B)); }

std::vector<std::string> Split(std::string_view S, char Sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = S.find(Sep, start);
    // Empty parts are kept: Split("a,,b", ',') gives "a", "", "b", and "a," gives "a", "".
    out.emplace_back(S.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::optional<int> IntOf(std::string_view S) {
  const std::string t = nyTrim(S);
  if (t.empty()) return std::nullopt;
  int v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  // A leading "+" is skipped because from_chars does not accept it.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  // Trailing characters and overflow both give nullopt: "4x" stops before "x", so p != e.
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

QIcon IconOf(int Index) {
  static std::map<int, QIcon> cache;
  TNyImageServer* server = ImageServer();
  // The range is checked against the current ImageCount before the cache is consulted; a missing
  // server or an out-of-range index yields a null icon.
  if (!server || Index < 0 || Index >= server->ImageCount()) return {};
  auto it = cache.find(Index);
  if (it != cache.end()) return it->second;
  const TNyBitmap b = server->SmallImage(Index);
  // An empty bitmap gives a null icon, which is not cached.
  if (b.Width <= 0 || b.Height <= 0) return {};
  QImage img(b.Width, b.Height, QImage::Format_ARGB32);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) img.setPixel(x, y, b.At(x, y));
  QIcon icon(QPixmap::fromImage(img));
  cache[Index] = icon;
  return icon;
}

int ImageIndexOf(const std::string& Name) {
  TNyImageServer* server = ImageServer();
  return server ? server->GetImageIndex(Name) : -1;
}

void FreeLater(TComponent* C) {
  // The component leaves its owner first, so the owner no longer holds it when it is freed.
  if (C->Owner()) C->Owner()->RemoveComponent(C);
  if (DeferredFreeList()) nyDeferFree(C);
  else TObject::Free(C);
}

}  // namespace ny::viewshared
