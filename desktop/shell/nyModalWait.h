// nyModalWait: the modal wait window that ModalWaitHook shows while the main
// thread waits for something that happens elsewhere (a server reply, an HTTP
// result), so that the user interface stays alive.
//
// ShowModalWait polls once before anything is shown; a wait that is still
// going opens a borderless window off the screen, which moves into view at
// the bottom right once 250 ms have passed, so short waits never flash a
// window. A 10 ms timer of the event loop polls; the window shows a clock
// face that turns once a second, the progress that nyAnimate reports, and
// the button "Storno" (with Esc), which only tells the poll that the user
// asked to abort.
//
// The deadline is kept on the 64-bit clock, so it never wraps.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/nyHooks.h"
#include "desktop/frames/nyForms.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace ny {

class TModalWaitFrm : public TNyForm {
  NY_CLASS(TModalWaitFrm)
 public:
  explicit TModalWaitFrm(TComponent* AOwner);

  // Label1 starts as "Čekání na dokončení probíhající operace".
  QLabel* Label1 = nullptr;
  // "Storno" (hint "Přerušit prováděnou operaci"): sets Aborted.
  QPushButton* Button1 = nullptr;
  // The clock face (index 0..11: one to twelve o'clock).
  QWidget* ClockPanel = nullptr;
  QProgressBar* ProgressBar1 = nullptr;

  // The clock face shown now, -1 before the first.
  int ClockFace() const { return LastGlyph_; }
  bool Aborted() const { return Aborted_; }
  // True once the window has moved into view.
  bool MovedIntoView() const { return MoveTick_ == 0; }

  // Esc presses "Storno" when it is enabled.
  bool FormKeyDown(QKeyEvent* Event) override;

 private:
  friend bool ShowModalWait(const std::string& Text, bool CanCancel, int Timeout, const TNyWaitPoll& Poll);
  void Progress(const std::string& Text, int Percent);
  void Tick();
  void Close(bool Ok);

  TNyWaitPoll Poll_;
  std::int64_t Timeout_ = 0;
  std::int64_t Deadline_ = 0;
  std::int64_t StartTick_ = 0;
  std::int64_t MoveTick_ = 0;  // 0 once moved into view
  int LastGlyph_ = -1;
  bool Aborted_ = false;
  bool Done_ = false;
  bool Result_ = false;
  std::exception_ptr Error_;
};

// The wait (ModalWaitHook). Text goes to the window through nyAnimate;
// CanCancel enables "Storno"; Timeout in ms (negative: ERangeError). True
// when the poll reported done with True; False when it reported False, or
// the deadline passed. What the poll raises is raised again after the
// window has gone.
bool ShowModalWait(const std::string& Text, bool CanCancel, int Timeout, const TNyWaitPoll& Poll);

// The wait window up now, nullptr when none (for tests and the desktop).
TModalWaitFrm* ActiveModalWait();

// The unit's start-up (after the Qt start): fills ModalWaitHook, the splash
// routines and the client call of the standard script unit; and its end,
// which empties them.
void InitDesktopAccessories();
void DoneDesktopAccessories();

}  // namespace ny
