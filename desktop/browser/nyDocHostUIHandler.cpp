/*
 * Decides, for the browser host, whether a key stops before reaching the page. The blocked set is
 * a 256-bit table built once from fixed ranges of virtual-key codes. DocHostTranslateAccelerator
 * tries the window's shortcut first, then the frame, then that table.
 */
#include "desktop/browser/nyDocHostUIHandler.h"

#include <bitset>

#include "platform/html/PageView.h"

namespace ny {

namespace {

constexpr std::int32_t kVkReturn = 13, kVkInsert = 45, kVkC = 67, kVkLeft = 37, kVkDown = 40;

const std::bitset<256>& Blocked() {
  static const std::bitset<256> Set = [] {
    std::bitset<256> B;
    auto Range = [&B](int From, int To) {
      for (int K = From; K <= To; ++K) B.set(static_cast<std::size_t>(K));
    };
    Range(1, 4);
    Range(12, 13);
    Range(16, 21);
    Range(23, 25);
    Range(28, 28);
    Range(30, 31);
    Range(33, 34);
    Range(41, 44);
    Range(47, 47);
    Range(91, 93);
    Range(108, 108);
    Range(112, 126);
    Range(128, 135);
    Range(145, 145);
    Range(160, 165);
    Range(229, 229);
    Range(246, 254);
    return B;
  }();
  return Set;
}

}  // namespace

bool DocHostBlockedKey(std::int32_t VirtualKey) {
  // Codes outside 0 to 255 are never blocked, and the range check keeps test() from throwing.
  return VirtualKey >= 0 && VirtualKey < 256 && Blocked().test(static_cast<std::size_t>(VirtualKey));
}

bool DocHostTranslateAccelerator(std::int32_t VirtualKey, std::uint8_t Shift,
                                 const std::function<bool(std::int32_t, std::uint8_t)>& FormShortcut,
                                 const std::function<bool(std::int32_t, std::uint8_t)>& FrameKey) {
  // This applies only to exactly Ctrl, so Ctrl+Shift+Insert stays as it is.
  if (VirtualKey == kVkInsert && Shift == pkCtrl) VirtualKey = kVkC;
  if (FormShortcut && FormShortcut(VirtualKey, Shift)) return true;
  // Shift+Enter and the arrow keys reach the page unless a window shortcut has taken them, even
  // though plain Enter is in the blocked set.
  if ((VirtualKey == kVkReturn && (Shift & pkShift)) || (VirtualKey >= kVkLeft && VirtualKey <= kVkDown))
    return false;
  if (FrameKey && FrameKey(VirtualKey, Shift)) return true;
  return DocHostBlockedKey(VirtualKey);
}

}  // namespace ny
