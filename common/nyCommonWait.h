// Modal wait, the wait-cursor stack and the deferred free list.
//
// nyModalWait lets the main thread wait for something that happens elsewhere
// (a server reply, an HTTP result) without blocking the event loop: it polls
// until the poll reports done or a time limit passes, in the modal wait window
// (ModalWaitHook) or in a plain polling loop.
//
// The wait-cursor stack counts nested busy sections per level and shows the
// busy cursor while the newest level counts at least one; a modal dialog opens
// a fresh level so that the normal cursor shows while it is up.
//
// DeferredFreeList frees components that may still have code on the call
// stack; each idle pass frees one.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include "common/nyHooks.h"
#include "platform/core/Classes.h"

namespace ny {

// Waits as described above. Timeout in milliseconds (a negative one counts as
// 0). Returns the Result of the last poll. Any thread; only the main thread
// uses the window and processes pending events between polls.
bool nyModalWait(const std::string& Text, bool Abortable, int Timeout, const TNyWaitPoll& Poll);
// Any thread. Wakes the waits in progress so that they poll now: what a
// worker thread sets for a poll to find calls it once it is there. (What
// reaches the main thread as a task of its loop wakes its waits by itself.)
void nyWakeWaits();

// Wait-cursor stack (main thread).
void nyWaitCursorPush();
void nyWaitCursorPop();
void nyWaitCursorOn();
// Raises Exception "Unbalanced nyWaitCursorOn/Off" when the newest level is
// not busy.
void nyWaitCursorOff();
// nyWaitCursorOn now; nyWaitCursorOff once, by Off() (whose error reaches
// the caller) or else at the end of the scope (never raising there).
class TNyWaitCursorScope {
 public:
  TNyWaitCursorScope() { nyWaitCursorOn(); }
  ~TNyWaitCursorScope();
  void Off();
  TNyWaitCursorScope(const TNyWaitCursorScope&) = delete;
  TNyWaitCursorScope& operator=(const TNyWaitCursorScope&) = delete;

 private:
  bool On_ = true;
};
// A fresh wait-cursor level (the normal cursor) for the scope, as a modal
// dialog opens: nyWaitCursorPush now (unless Open is false, then nothing),
// nyWaitCursorPop at the end of the scope, whatever ends it.
class TNyWaitCursorLevel {
 public:
  explicit TNyWaitCursorLevel(bool Open = true) : Open_(Open) {
    if (Open_) nyWaitCursorPush();
  }
  ~TNyWaitCursorLevel() {
    if (Open_) nyWaitCursorPop();
  }
  TNyWaitCursorLevel(const TNyWaitCursorLevel&) = delete;
  TNyWaitCursorLevel& operator=(const TNyWaitCursorLevel&) = delete;

 private:
  bool Open_;
};
// The cursor the stack shows now, and the number of levels (for tests and the
// desktop).
TNyCursor nyWaitCursorCurrent();
int nyWaitCursorDepth();

// Holds components to be freed later; a listed component freed by someone
// else leaves the list by itself.
class TNyDeferredFreeList : public TComponent {
  NY_CLASS(TNyDeferredFreeList)
 public:
  TNyDeferredFreeList() : TComponent(nullptr) {}
  ~TNyDeferredFreeList() override;

  void Add(TComponent* C);
  bool Contains(const TComponent* C) const;
  int Count() const { return static_cast<int>(Items_.size()); }
  // Frees the newest component that is not being destroyed and not held
  // (DeferredFreeHeld); false when none. EvenHeld: held ones too (the end).
  bool FreeOne(bool EvenHeld = false);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::vector<TComponent*> Items_;  // oldest first
};

// The list, nullptr before InitCommonWait and after DoneCommonWait.
TNyDeferredFreeList* DeferredFreeList();

// Lists C for freeing, unless it is listed already or being destroyed. Called
// on another thread than the main one, the request is posted to the main
// event loop (the component must stay alive until then or be freed by its
// owner, which the list notices).
void nyDeferFree(TComponent* C);
// Frees one listed component (main thread; the idle pass calls it).
void nyFreeDeferred();
// Whether a listed component must wait (a script of a module it owns is in
// a call: a handler that waits in a dialog, a message box or the wait
// window, whose nested loop runs idle passes); it stays listed and goes by
// a pass after that call has returned. Set by the script modules; empty:
// none waits.
void SetDeferredFreeHeld(std::function<bool(const TComponent* C)> Held);

// Unit start-up: opens the first wait-cursor level and creates the list.
void InitCommonWait();
// Unit finalisation: frees one deferred component, then the list with the
// rest, and empties the wait-cursor stack.
void DoneCommonWait();

}  // namespace ny
