/*
 * Connects Qt key events to the platform-neutral key filter. Keys are converted to Windows
 * virtual-key codes through ranges for digits, letters and function keys plus one shared table,
 * and modifiers become PageKeyShift bits. A window shortcut is found by comparing each action's
 * key sequences, and TranslateAccelerator ties these together with DocHostTranslateAccelerator.
 */
#include "desktop/browser/nyDocHostUIHandler_qt.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>

namespace ny {

namespace {

struct KeyPair {
  int Qt;
  std::int32_t Vk;
};

constexpr KeyPair kKeys[] = {
    {Qt::Key_Backspace, 8},  {Qt::Key_Tab, 9},        {Qt::Key_Backtab, 9},     {Qt::Key_Clear, 12},
    {Qt::Key_Return, 13},    {Qt::Key_Enter, 13},     {Qt::Key_Shift, 16},      {Qt::Key_Control, 17},
    {Qt::Key_Alt, 18},       {Qt::Key_Pause, 19},     {Qt::Key_CapsLock, 20},   {Qt::Key_Escape, 27},
    {Qt::Key_Space, 32},     {Qt::Key_PageUp, 33},    {Qt::Key_PageDown, 34},   {Qt::Key_End, 35},
    {Qt::Key_Home, 36},      {Qt::Key_Left, 37},      {Qt::Key_Up, 38},         {Qt::Key_Right, 39},
    {Qt::Key_Down, 40},      {Qt::Key_Select, 41},    {Qt::Key_Printer, 42},    {Qt::Key_Execute, 43},
    {Qt::Key_Print, 44},     {Qt::Key_Insert, 45},    {Qt::Key_Delete, 46},     {Qt::Key_Help, 47},
    {Qt::Key_Meta, 91},      {Qt::Key_Menu, 93},      {Qt::Key_ScrollLock, 145}, {Qt::Key_NumLock, 144},
    {Qt::Key_Semicolon, 186}, {Qt::Key_Equal, 187},   {Qt::Key_Plus, 187},      {Qt::Key_Comma, 188},
    {Qt::Key_Minus, 189},    {Qt::Key_Period, 190},   {Qt::Key_Slash, 191},     {Qt::Key_QuoteLeft, 192},
    {Qt::Key_BracketLeft, 219}, {Qt::Key_Backslash, 220}, {Qt::Key_BracketRight, 221}, {Qt::Key_Apostrophe, 222},
};

int QtKeyOf(std::int32_t Vk) {
  // Digits and capital letters have the same codes in both schemes. Codes 112 to 135 map to F1 to
  // F24; for example, 115 gives F4.
  if ((Vk >= '0' && Vk <= '9') || (Vk >= 'A' && Vk <= 'Z')) return Vk;
  if (Vk >= 112 && Vk <= 135) return Qt::Key_F1 + (Vk - 112);
  // The first table entry with the code wins, so 9 gives Tab, 13 gives Return and 187 gives Equal.
  for (const KeyPair& K : kKeys)
    if (K.Vk == Vk) return K.Qt;
  return 0;
}

}  // namespace

std::int32_t TDocHostUIHandler::VirtualKey(int QtKey) {
  // Several Qt keys share a code: Backtab answers 9, Enter 13 and Plus 187. Any key not listed
  // answers 0.
  if ((QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) || (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z)) return QtKey;
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return 112 + (QtKey - Qt::Key_F1);
  for (const KeyPair& K : kKeys)
    if (K.Qt == QtKey) return K.Vk;
  return 0;
}

std::uint8_t TDocHostUIHandler::ShiftState(Qt::KeyboardModifiers M) {
  std::uint8_t S = 0;
  if (M & Qt::ShiftModifier) S |= pkShift;
  if (M & Qt::ControlModifier) S |= pkCtrl;
  // The Meta modifier is not carried over.
  if (M & Qt::AltModifier) S |= pkAlt;
  return S;
}

bool TDocHostUIHandler::RunShortcut(QWidget* Window, std::int32_t Vk, std::uint8_t Shift) {
  if (!Window) return false;
  const int Key = QtKeyOf(Vk);
  if (!Key) return false;
  int Combined = Key;
  if (Shift & pkShift) Combined |= Qt::SHIFT;
  if (Shift & pkCtrl) Combined |= Qt::CTRL;
  if (Shift & pkAlt) Combined |= Qt::ALT;
  const QKeySequence Wanted(Combined);
  // Both nested actions and the window's own actions are searched. Only disabled ones are skipped,
  // and the first match runs.
  QList<QAction*> Actions = Window->findChildren<QAction*>();
  Actions += Window->actions();
  for (QAction* A : Actions) {
    if (!A->isEnabled()) continue;
    for (const QKeySequence& S : A->shortcuts()) {
      if (S == Wanted) {
        A->trigger();
        return true;
      }
    }
  }
  return false;
}

bool TDocHostUIHandler::TranslateAccelerator(const QKeyEvent& Key, IPageSink* Sink) {
  // Without the widget, or for a key release, the page gets the key.
  if (!HostControl || Key.type() != QEvent::KeyPress) return false;
  const std::int32_t Vk = VirtualKey(Key.key());
  // A key with no virtual-key code also goes to the page.
  if (!Vk) return false;
  QWidget* Window = HostControl->window();
  return DocHostTranslateAccelerator(
      Vk, ShiftState(Key.modifiers()),
      [Window](std::int32_t K, std::uint8_t S) { return RunShortcut(Window, K, S); },
      [Sink](std::int32_t K, std::uint8_t S) { return Sink ? Sink->PageKey(K, S) : false; });
}

}  // namespace ny
