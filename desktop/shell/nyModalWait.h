// nyModalWait: the modal wait window that ModalWaitHook shows while the main
// thread waits for something that happens elsewhere (a server reply, an HTTP
// result), so that the user interface stays alive.
//
// ShowModalWait polls once before anything is shown. A wait that is still
// going shuts the user's input out of every other window at once, and shows
// the borderless window at the bottom right of the screen only once 250 ms
// have passed, so short waits never flash a window and cost no more than the
// polls. The window is made by the first such wait and kept, hidden, for the
// next. It polls whenever the event loop has handled something, so an answer
// a reader thread hands over ends the wait at once, and on a 10 ms timer of
// the loop; it shows a clock face that turns once a second, the progress
// that nyAnimate reports, and the button "Storno" (with Esc, which works
// before the window shows as well), which only tells the poll that the user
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

  // Label1 starts as "Čekání na dokončení probíhající operace". A text wider
  // than the label shows its start and its end with "…" between them; the
  // whole text is its tool tip.
  QLabel* Label1 = nullptr;
  // "Storno" (hint "Přerušit prováděnou operaci"): sets Aborted.
  QPushButton* Button1 = nullptr;
  // The clock face (index 0..11: one to twelve o'clock).
  QWidget* ClockPanel = nullptr;
  QProgressBar* ProgressBar1 = nullptr;

  // The clock face shown now, -1 before the first.
  int ClockFace() const { return LastGlyph_; }
  bool Aborted() const { return Aborted_; }
  // True once the window has come into view (before, it stays hidden off
  // the screen).
  bool MovedIntoView() const { return MoveTick_ == 0; }

  // Esc presses "Storno" when it is enabled.
  bool FormKeyDown(QKeyEvent* Event) override;

 private:
  friend bool ShowModalWait(const std::string& Text, bool CanCancel, int Timeout, const TNyWaitPoll& Poll);
  void Progress(const std::string& Text, int Percent);
  // Sets the window up for a wait (off the screen, hidden) and, at its end,
  // hides it and lets the poll go.
  void Begin(bool CanCancel, int Timeout, const TNyWaitPoll& Poll);
  void End();
  void Tick();
  void Close(bool Ok);

  TNyWaitPoll Poll_;
  std::int64_t Timeout_ = 0;
  std::int64_t Deadline_ = 0;
  std::int64_t StartTick_ = 0;
  std::int64_t MoveTick_ = 0;  // 0 once moved into view
  int ModalLevel_ = 0;         // the modal windows open when the wait began
  int LastGlyph_ = -1;
  bool Aborted_ = false;
  bool Done_ = false;
  bool Polling_ = false;
  bool Result_ = false;
  std::exception_ptr Error_;
};

// The wait (ModalWaitHook). Text goes to the window through nyAnimate;
// CanCancel enables "Storno"; Timeout in ms (negative: ERangeError). True
// when the poll reported done with True; False when it reported False, or
// the deadline passed. What the poll raises is raised again after the
// window has gone.
bool ShowModalWait(const std::string& Text, bool CanCancel, int Timeout, const TNyWaitPoll& Poll);

// The window of the wait running now (hidden until it comes into view),
// nullptr when none (for tests and the desktop).
TModalWaitFrm* ActiveModalWait();

// The unit's start-up (after the Qt start): fills ModalWaitHook, the splash
// routines and the client call of the standard script unit; and its end,
// which empties them.
void InitDesktopAccessories();
void DoneDesktopAccessories();

}  // namespace ny
