// The trace window TTraceFrame: a frame that shows the newest trace lines
// (FlushTraceFile hands them over), with a mark, a line limit, clearing and
// closing. There is at most one; closing it frees it, and it gives the
// trace log back the window it replaced (the program's console echo).
//
// The Qt half of the diagnostics: it builds on the desktop's frames, while
// the desktop reaches it only through DesktopPeers() and the hooks.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "desktop/frames/nyFrames.h"
#include "diagnostics/nyTraceFrames.h"

class QAction;
class QPlainTextEdit;
class QSpinBox;
class QToolBar;

namespace ny {

class TTraceFrame : public TNyFrame, public ITraceWindow {
  NY_CLASS(TTraceFrame)
 public:
  // Caption "Trasovací okno"; becomes the trace window (SetTraceWindow).
  explicit TTraceFrame(TComponent* AOwner);
  // Hands the trace log back the window it replaced, then goes.
  ~TTraceFrame() override;

  // ITraceWindow: appends lines, keeping the newest Limit() and showing the
  // newest; empties the text area.
  void AppendTraceLines(const std::vector<std::string>& Lines) override;
  void ClearTraceLines() override;

  // Sets Action to caFree: a closed trace window is freed.
  void DoClose(TCloseAction& Action) override;
  // Closed for good: stops being the trace window at once (it is freed in a
  // later idle pass).
  void Closed() override;

  // How many lines the window keeps (1 .. 4999, 1000 to begin with).
  int Limit() const;
  void SetLimit(int Value);
  // The lines shown (Windows-1250), oldest first.
  std::vector<std::string> Lines() const;

  QPlainTextEdit* TextArea() const { return Area_; }
  QSpinBox* LimitEdit() const { return LimitEdit_; }
  QToolBar* ToolBar() const { return Bar_; }
  QAction* MarkAction() const { return Mark_; }
  QAction* ClearAction() const { return Clear_; }
  QAction* ExitAction() const { return Exit_; }

  // Ctrl+C: in the text area it copies the selection; elsewhere in the
  // window it clears the text area (a copy never wipes the window).
  void CtrlC();

 private:
  void Unregister();

  QToolBar* Bar_ = nullptr;
  QPlainTextEdit* Area_ = nullptr;
  QSpinBox* LimitEdit_ = nullptr;
  QAction* Mark_ = nullptr;
  QAction* Clear_ = nullptr;
  QAction* Exit_ = nullptr;
  ITraceWindow* Replaced_ = nullptr;  // the trace window before this one
  bool Registered_ = false;
};

// The trace window, nullptr when none is open.
TTraceFrame* GetTraceFrame();

// Opens the trace window when none is open (owned by the main form, else
// the application component) and places it by a dock-site string
// (PlaceInDockSite: "client", "right", "left", "[…]", "<…>", anything else
// floats it). An open window is placed anew.
void nyShowTraceAt(const std::string& Place);
// nyShowTraceAt("float").
void nyShowTrace();

// Unit start-up after the Qt start: fills ShowTraceHook and ShowTraceAtHook.
// Unit exit: empties them and frees an open trace window.
void InitTraceWindow();
void DoneTraceWindow();

}  // namespace ny
