// nyFrames: the frame base TNyFrame, the list of live frames with their close
// protocol, the routing of mouse-wheel steps between frames, and (plain, in
// nyFrameLayout.h) the layout arithmetic the dialogs use.
//
// A frame is a component (listed while it lives, freed through its owner or
// the deferred free list, named by a handle) with one widget. The component
// is the one owner of record: freeing it deletes the widget; a Qt parent only
// places the widget (in a dock site's pages, a floating host, a form). A
// frame closed for good (CloseFrame with caFree) is handed to nyDeferFree, so
// it is freed by a later idle pass and never while its own handlers run.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "desktop/frames/nyFrameLayout.h"
#include "platform/core/Classes.h"
#include "platform/core/Event.h"

class QPoint;
class QWidget;

namespace ny {

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// (Sender, var Action).
using TCloseEvent = Event<void(TObject* Sender, TCloseAction& Action)>;

class TNyDockFrame;
class TNyDockForm;
class TNyFrameWidget;

class TNyFrame : public TComponent {
  NY_CLASS(TNyFrame)
 public:
  // Makes the frame's widget (320 × 240, the system font) and lists the
  // frame in FrameList.
  explicit TNyFrame(TComponent* AOwner);
  // Leaves FrameList (and MouseFrame), frees what the frame owns, leaves its
  // dock site (which re-lays itself out in a posted update that is dropped
  // when the site is gone first) and deletes the widget.
  ~TNyFrame() override;

  // The frame's widget; nullptr once something else deleted it.
  QWidget* Widget() const;
  // The caption text (the widget's window title, Windows-1250): a docked
  // frame's page caption and its floating window's title.
  std::string Caption() const;
  void SetCaption(const std::string& Text);
  int Width() const;
  int Height() const;
  // Resizes the widget; inside a splitter, the splitter gives it that width.
  void SetWidth(int Value);

  // Fired by DoClose.
  TCloseEvent OnClose;
  // The action CloseFrame starts with; views the user may close set caFree.
  TCloseAction CloseAction = TCloseAction::caNone;

  // The frame is closed for good (the main form closes, or CloseFrame ended
  // with caFree). Empty here.
  virtual void Closed();
  // The widget that holds the frame's content; the frame's widget here.
  virtual QWidget* ClientControl();
  // One wheel step; true when handled. False here.
  virtual bool MouseWheel(bool Down, TShiftState Shift);
  // May the frame close now? AppClosing: the application is ending (else a
  // single view closes). True here.
  virtual bool CanClose(bool AppClosing);
  // Runs OnClose; when Action is then not caNone and the frame is the
  // active page of its site, its page moves one place towards the front
  // (the first page to the end), so that the page that takes its place once
  // it has gone is its former left neighbour (for the first, the second).
  virtual void DoClose(TCloseAction& Action);
  // The frame's page became the active page of its dock site. Empty here.
  virtual void Activated();

  // The dock site the frame is docked in, or nullptr.
  TNyDockFrame* DockSite() const;
  // The floating window that holds the frame, or nullptr.
  TNyDockForm* FloatingHost() const;

  // One wheel step at a screen position: the frame's own MouseWheel when the
  // position is strictly inside its client area, else (or when that did not
  // handle it) MouseFrame's. True when handled.
  bool RouteMouseWheel(const QPoint& GlobalPos, bool Down, TShiftState Shift);
  // The mouse moved to a position of the widget: inside the client area the
  // frame becomes MouseFrame.
  void MouseMovedTo(const QPoint& LocalPos);

  // The frame of a widget (the frame's own widget, or any widget inside it,
  // nearest frame first); nullptr when none.
  static TNyFrame* FromWidget(const QWidget* W);

 private:
  friend class TNyFrameWidget;
  friend class TNyDockFrame;
  friend class TNyDockForm;
  friend void CloseFrame(TNyFrame* Frame);
  friend void CloseAllFrames();
  friend void DetachFrameWidgets(QWidget* Host);
  void WidgetGone();
  // Closed, the first time only: a frame is closed for good once, however
  // many ends reach it (its own close, the program's).
  void CloseForGood();

  TNyFrameWidget* Widget_ = nullptr;  // cleared by the widget's destructor
  Handle Site_ = kNilHandle;          // the dock site docked in
  Handle Host_ = kNilHandle;          // the floating host
  bool Closing_ = false;              // inside CloseFrame
  bool ClosedOnce_ = false;           // CloseForGood ran
};

// Every live frame, oldest first.
const std::vector<TNyFrame*>& FrameList();
// The frame last seen under the mouse inside its client area, or nullptr.
TNyFrame* MouseFrame();

// Closes a frame the program's way: Action := CloseAction, DoClose(Action);
// with caFree the frame's Closed runs and the frame goes to nyDeferFree (a
// later idle pass frees it). Any other action leaves it alive and visible.
// A CloseFrame of a frame from inside its own close does nothing.
void CloseFrame(TNyFrame* Frame);
// Closed of every listed frame, newest first, each frame once however
// often the frames are closed (CloseFrame's too); nothing is freed.
void CloseAllFrames();
// CanClose(AppClosing) of every listed frame, newest first; false at the
// first refusal (older frames are not asked), else true.
bool CanCloseAllFrames(bool AppClosing);

// Takes every frame widget inside Host out of it (the frames stay alive,
// hidden and parentless, owned by their components). A host window calls it
// before its widget goes, so that Qt never deletes a frame's widget.
void DetachFrameWidgets(QWidget* Host);

}  // namespace ny
