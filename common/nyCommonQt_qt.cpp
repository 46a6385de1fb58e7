#include "nyCommonQt.h"

#include "nyHooks.h"
#include "platform/ui/QtApplication.h"

namespace ny {

void nyInstallQtHooks() {
  Hooks().CursorHook = [](TNyCursor C) { QtShowBusyCursor(C == TNyCursor::crAppStart); };
}

void nyRemoveQtHooks() {
  Hooks().CursorHook = nullptr;
  QtShowBusyCursor(false);
}

}  // namespace ny
