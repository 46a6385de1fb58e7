#include "desktop/tree/nyTreeDlgs.h"

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "platform/core/Exceptions.h"

namespace ny {

int nyTreeDialog(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                 TNyModule* Context) {
  const auto& show = DesktopLinks().TreeDialog;
  if (!show) throw Exception("Tree dialogs are not available");
  return show(Params, Data, Path, Value, Context);
}

int dlgModalTree(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value) {
  TNyWaitCursorLevel level;
  return nyTreeDialog(Params, Data, Path, Value, nullptr);
}

int dlgModalTreeWithin(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                       TNyModule* Context) {
  TNyWaitCursorLevel level;
  return nyTreeDialog(Params, Data, Path, Value, Context);
}

}  // namespace ny
