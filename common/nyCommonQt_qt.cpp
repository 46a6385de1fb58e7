#include "nyCommonQt.h"

#include "nyHooks.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/UiServices.h"

namespace ny {

void nyInstallQtHooks() {
  Hooks().CursorHook = [](TNyCursor C) { QtShowBusyCursor(C == TNyCursor::crAppStart); };
  // The clipboard of the UI services in use at the call (QClipboard's after
  // the Qt start, a test's fake when one is installed).
  Hooks().ClipboardGetTextHook = [] { return Ui().Clipboard->text(); };
  Hooks().ClipboardSetTextHook = [](const std::string& Text) { Ui().Clipboard->setText(Text); };
  Hooks().ClipboardSetTextWHook = [](const std::u16string& Text) { Ui().Clipboard->setTextW(Text); };
  Hooks().ClipboardClearHook = [] { Ui().Clipboard->clear(); };
}

void nyRemoveQtHooks() {
  Hooks().CursorHook = nullptr;
  Hooks().ClipboardGetTextHook = nullptr;
  Hooks().ClipboardSetTextHook = nullptr;
  Hooks().ClipboardSetTextWHook = nullptr;
  Hooks().ClipboardClearHook = nullptr;
  QtShowBusyCursor(false);
}

}  // namespace ny
