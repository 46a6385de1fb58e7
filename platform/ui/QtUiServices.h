// The Qt implementations of the user-interface services (UiServices.h). The
// Qt start installs them; a test may make its own.
#pragma once

#include <memory>

#include "platform/ui/UiServices.h"

namespace ny {

// Installs the Qt screen, input state, dialogs and tray icons as the services
// in use; RemoveQtUiServices() restores what was there before.
void InstallQtUiServices();
void RemoveQtUiServices();

std::unique_ptr<ITrayIcon> NewQtTrayIcon();

// The view the Qt dialogs use for Kind (one of the script dialog kinds);
// an empty view takes it out. A kind without a view raises
// "No view for the dialog " + kind name when shown.
void SetDialogView(DialogKind Kind, DialogView View);

}  // namespace ny
