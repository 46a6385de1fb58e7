#include "desktop/tree/nyTreeMenuDlgs.h"

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "platform/core/Exceptions.h"

namespace ny {

bool dlgTreeSelect(const std::string& Caption, TNyDocument* Definition, std::string& Value) {
  const auto& show = DesktopLinks().TreeMenu;
  if (!show) throw Exception("Tree dialogs are not available");
  TNyWaitCursorLevel level;
  std::string chosen;
  if (show(Caption, Definition, chosen) != 1) return false;
  Value = chosen;
  return true;
}

}  // namespace ny
