// The browser host UI handler of a browser view's widget: keys before the
// page (the window's actions first, then the frame through the sink's
// PageKey, then the blocked keys swallowed).
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "desktop/browser/nyDocHostUIHandler.h"
#include "platform/html/PageView.h"

class QKeyEvent;

namespace ny {

class TDocHostUIHandler {
 public:
  explicit TDocHostUIHandler(QWidget* HostControl) : HostControl(HostControl) {}
  // The browser's widget; without it every key goes to the page.
  QPointer<QWidget> HostControl;

  // True: the key is handled and the page must not get it.
  bool TranslateAccelerator(const QKeyEvent& Key, IPageSink* Sink);

  // The Windows virtual-key code of a Qt key (0 for none) and its shift
  // state as PageKeyShift bits.
  static std::int32_t VirtualKey(int QtKey);
  static std::uint8_t ShiftState(Qt::KeyboardModifiers Modifiers);
  // Runs the enabled action of Window whose shortcut is the key; true when
  // one ran.
  static bool RunShortcut(QWidget* Window, std::int32_t VirtualKey, std::uint8_t Shift);
};

}  // namespace ny
