#include "app/nyQtLinks.h"

#include "common/nyQtLinks.h"
#include "diagnostics/nyDebuggers.h"
#include "platform/ui/UiServices.h"

namespace ny {

void BindQtLinks() {
  TNyQtLinks& l = QtLinks();
  // The script modules: the debugger window.
  l.ShowDebugger = &ShowScriptDebugger;
  l.RestartProfile = &RestartDebuggerProfile;
  // The data-server client: Shift, Ctrl and Alt held together.
  l.KurimoTraceKeys = [] {
    const IInputState* in = Ui().Input;
    return in && in->isDown(InputKey::Shift) && in->isDown(InputKey::Control) && in->isDown(InputKey::Alt);
  };
}

void UnbindQtLinks() {
  TNyQtLinks& l = QtLinks();
  l.ShowDebugger = nullptr;
  l.RestartProfile = nullptr;
  l.KurimoTraceKeys = nullptr;
}

}  // namespace ny
