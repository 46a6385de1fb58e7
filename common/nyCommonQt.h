// The hooks of the common units that the Qt user interface serves. The
// program fills them after the Qt start (QtApplication.h).
#pragma once

namespace ny {

// CursorHook: the wait-cursor stack (nyCommonWait.h) shows the busy cursor
// as one override cursor of Qt's, pushed when the stack turns busy and popped
// exactly when it turns normal again. The clipboard hooks: the clipboard of
// the UI services (Ui().Clipboard), text through ToQt/FromQt.
void nyInstallQtHooks();
// Empties the hooks again and takes a busy cursor away.
void nyRemoveQtHooks();

}  // namespace ny
