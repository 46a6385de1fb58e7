/*
 * Maps character offsets both ways between text whose line breaks count two and the same text with
 * one-byte LF breaks.
 */
#include "desktop/text/nyTextViewFrames.h"

#include <algorithm>

namespace ny {

int TextViewQtOffset(const std::string& LfText, int TextOffset) {
  int counted = 0;
  const int n = static_cast<int>(LfText.size());
  for (int i = 0; i < n; ++i) {
    const int width = LfText[static_cast<std::size_t>(i)] == '\n' ? 2 : 1;
    // Example: in "a\nb", offset 2 falls inside the break's two units and returns 1, the break's
    // position.
    if (counted + width > TextOffset) return i;
    counted += width;
  }
  return n;
}

int TextViewTextOffset(const std::string& LfText, int QtOffset) {
  const int n = std::clamp(QtOffset, 0, static_cast<int>(LfText.size()));
  return n + static_cast<int>(std::count(LfText.begin(), LfText.begin() + n, '\n'));
}

}  // namespace ny
