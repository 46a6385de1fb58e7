// The one Qt start, for the program and for the Qt test programs.
//
// - The QApplication gets a one-element argv (the program path only), so the
//   package's own switches ("-style...", "-platform...", "-reverse") never
//   reach Qt's parser and cannot change the program; the switches are read
//   from the real command line by the program itself.
// - The platform plugin comes from QT_QPA_PLATFORM (offscreen in the tests).
// - LC_NUMERIC is set back to "C" afterwards: Qt takes the locale from the
//   environment, and the C library and libxml2 would then write "1,5".
// - The application stays up when its last window closes; the desktop has
//   its own close protocol.
// - When a modal window closes, the window it was over is activated again
//   (QtActivateWindow: as a window manager does; without one nothing would
//   give it the keyboard back). A window that is no longer shown by then (a
//   modal window closed just before this one opened) stands for the window
//   it was over in turn.
// - Qt Quick (which draws the browser view) uses its software renderer
//   unless the environment names another: a repaint then sends only the
//   changed place instead of composing the whole window anew.
// - The Qt UI services (UiServices.h) are installed for its lifetime, and
//   every event Qt delivers runs inside the last-resort guard (QtGuard.h).
#pragma once

#include <cstdint>
#include <memory>

class QWidget;

namespace ny {

class QtApplication {
 public:
  explicit QtApplication(const char* Argv0);
  ~QtApplication();
  QtApplication(const QtApplication&) = delete;
  QtApplication& operator=(const QtApplication&) = delete;

  // True while a QtApplication exists.
  static bool running();

 private:
  struct Impl;
  std::unique_ptr<Impl> D_;
};

// Activates Window's window so that it holds the keyboard: through the
// window manager, or, on an X display without one, by setting the X focus
// at the server's time (the toolkit's own request can come too late there).
void QtActivateWindow(QWidget* Window);

// Hides Window's window (when it is shown) so that it can be shown again at
// once (with another modality): under a window manager it waits, up to two
// seconds, until the manager has let the hidden window go, also when the
// window was hidden a moment before. Shown again before that, the window can
// stay unmapped for good while the toolkit counts it as shown (a modal
// window nobody sees, blocking every other).
void QtHideForReshow(QWidget* Window);

// Qt's own texts (the standard buttons, the viewers' "Copy" and "Select All",
// the file and print-preview dialogs) in the program's language: Qt's Czech
// translations from the system's Qt translation folder, installed for the
// running application. False when the system has none (Qt stays English).
// Qt's default locale becomes Czech in either case, so that the widgets name
// months and days in Czech; the C locale is left alone.
bool QtInstallCzechTranslations();

// Events the application delivered on the main thread so far (the loop tells
// a burst of events from a quiet wake-up by it).
std::uint64_t QtEventsDelivered();

// Shows the busy cursor (arrow with hourglass) over the whole application,
// or takes it away again. Pushes at most one override cursor of its own on
// Qt's stack and pops exactly that one.
void QtShowBusyCursor(bool Busy);
bool QtBusyCursorShown();

}  // namespace ny
