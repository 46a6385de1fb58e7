// NyDebuggers: the script debugger window TNyDebuggerForm. Each script has
// at most one; it shows the script's source in the text editor frame,
// collects the script's compiler, error and trace messages, stops at
// breakpoints and single steps (a nested modal loop inside the script's
// run), shows globals, locals, parameters, procedures and the call stack,
// keeps watch expressions, profiles time per line and per procedure, and
// lets the user edit the source, apply it and save it.
//
// The script reaches the window only through the links ShowDebugger and
// RestartProfile (common/nyQtLinks.h), filled with ShowScriptDebugger and
// RestartDebuggerProfile.
//
// The plain rules (positions, profile figures, the procedure list with
// times) build without Qt (nyDebuggers.cpp); the window is in
// nyDebuggers_qt.cpp.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "desktop/frames/nyForms.h"
#include "scripting/nyScripts.h"

class QEventLoop;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTabBar;
class QTimer;
class QToolBar;
class QWidget;

namespace ny {

class TAction;
class TActionList;
class TNySynEditFrame;
class TStringList;

// ---- plain rules --------------------------------------------------------------------

// A message's source position packed as one integer: line × 65536 + column,
// each clamped to 0 .. 65535.
std::uint32_t DebuggerPackPos(int Line, int Column);
inline int DebuggerPosLine(std::uint32_t Packed) { return static_cast<int>(Packed >> 16); }
inline int DebuggerPosColumn(std::uint32_t Packed) { return static_cast<int>(Packed & 0xFFFF); }

// The message list's line of a script message: "Compiler: " (kind 0),
// "Error: " (kind 1) or "Trace: " (kinds 2 and 3) + Text.
std::string DebuggerMessageLine(std::uint8_t Kind, const std::string& Text);

// The wait of an animated step by the keys held: Ctrl alone 300 ms, Shift
// alone 100 ms, both 1000 ms, neither 0.
int DebuggerAnimateWait(bool Ctrl, bool Shift);

// A line's profile colour percent: 0 unless 1 <= Line <= size, Total != 0
// and the line's time != 0; else trunc(√time × 100 / √Total), at least 1.
int DebuggerLinePercent(const std::vector<double>& LineTimes, double TotalTime, int Line);

// Days as "0.000 ms" with the Czech settings (decimal comma).
std::string DebuggerFormatMs(double Days);
// Time / Total × 100 as "0.000 %" (0 when Total is 0).
std::string DebuggerFormatPercent(double Time, double Total);

// The procedure list with times: Names[i] carries Times[i] when i is below
// its size; sorted by time, largest first, entries without a time last,
// equal times by name without regard to case; an entry whose time exceeds
// 1e-10 days reads name + four blanks + the time as "0.000 ms".
std::vector<std::string> DebuggerProcTimesList(const std::vector<std::string>& Names,
                                               const std::vector<double>& Times);

// View flags: the bit of each tab (Global, Local, Proc, Param, Stack).
enum : int { dvGlobals = 1, dvLocals = 2, dvProcs = 4, dvParams = 8, dvStack = 16 };
// The flag of tab Index (0 .. 4), 0 for none.
int DebuggerTabFlag(int Index);

// Modal results of the stop loop.
enum : int { kDebuggerRunResult = 1000, kDebuggerStepResult = 1001 };
// The stop's answer of a modal result: 1001 → 1, 1002 → 2, 1003 → 3, any
// other → 0.
std::uint8_t DebuggerAnswerOf(int ModalResult);

// ---- the window ---------------------------------------------------------------------

class TNyDebuggerForm : public TNyForm {
  NY_CLASS(TNyDebuggerForm)
 public:
  // Owned by its script (Owner); see GetScriptDebugger.
  explicit TNyDebuggerForm(TComponent* AOwner);
  // Leaves the window list and detaches from the script.
  ~TNyDebuggerForm() override;

  TNyScript* Script() const { return Script_; }

  // ---- sinks of the script ----
  void OnScriptMessage(TNyScript* Sender, TTextPoint Pos, std::uint8_t Kind, const std::string& Text);
  void OnScriptStop(TNyScript* Sender, std::uint8_t& Answer);
  void OnScriptProfile(TNyScript* Sender, int ProcNo, int Line, double Time);

  // ---- showing ----
  // Hides the window and shows it modally until an action ends the loop
  // (EndModal) or the close box does (0); answers the modal result. Loops
  // nest: a stop inside a stop runs a loop of its own.
  int ShowModal();
  // Ends the innermost modal loop with Result; nothing when none runs.
  void EndModal(int Result);
  bool IsModal() const { return !Loops_.empty(); }
  int ModalDepth() const { return static_cast<int>(Loops_.size()); }
  // Shows the window without a loop and brings it to the front.
  void ShowNonModal();
  // What the close box does: a modal window is hidden (its loop answers
  // 0); a non-modal one asks CloseQuery and is then freed later.
  void Close();
  // True when the window may close: unchanged, or the user said yes.
  bool CloseQuery();

  // ---- messages ----
  int MessageCount() const;
  std::string MessageText(int Index) const;
  std::uint32_t MessagePos(int Index) const;
  int SelectedMessage() const;
  // Selects message Index (−1: the last): execution line and caret to its
  // place, the focus to the editor.
  void SelectMessage(int Index);

  // ---- views and watches ----
  // Selects a tab (0 Global .. 4 Stack) and refreshes.
  void SelectTab(int Index);
  int ViewFlags() const { return ViewFlags_; }
  void RefreshViews();
  std::vector<std::string> ShowLines() const;
  std::vector<std::string> WatchLines() const;
  const std::vector<std::string>& WatchNames() const { return WatchNames_; }
  // A double click on a line of ShowList or WatchValues.
  void ShowListDoubleClicked(int Row);
  void WatchValuesDoubleClicked(int Row);

  // ---- profile ----
  void SetProfiling(bool On);
  bool Profiling() const { return Profiling_; }
  const std::vector<double>& LineTimes() const { return LineTimes_; }
  const std::vector<double>& ProcTimes() const { return ProcTimes_; }
  double TotalTime() const { return TotalTime_; }
  // The 2000 ms timer's work.
  void ProfileTick();
  // The profile labels now shown.
  std::string TimeText() const;
  std::string TotalText() const;
  std::string FactorText() const;
  void RefreshProfileFigures();

  // ---- editing ----
  bool Changed() const { return Changed_; }
  bool NotApplied() const { return NotApplied_; }
  // "Použít": a source that compiles replaces the script's and its main
  // block runs again, so the exported handlers answer; one that does not
  // compile is refused, the compiler's message in the list, and the script
  // keeps what it had.
  void Apply();
  void SaveToFile();
  const std::string& SaveFileName() const { return SaveFileName_; }

  bool Animate() const { return Animate_; }
  // Enables and ticks the actions by the window's state.
  void UpdateActions();
  // Ctrl+A reaches "Animovat" also while the editor has the focus.
  bool FormKeyDown(QKeyEvent* Event) override;

  TNySynEditFrame* NySynEditFrame = nullptr;
  QToolBar* ToolBar1 = nullptr;
  QListWidget* MessageMemo = nullptr;
  QMenu* MessagesPopupMenu = nullptr;
  QWidget* ProfilePanel = nullptr;
  QLabel* TimeLabel = nullptr;
  QLabel* TotalLabel = nullptr;
  QLabel* FactorLabel = nullptr;
  QTabBar* TabControl1 = nullptr;
  QListWidget* ShowList = nullptr;
  QListWidget* WatchValues = nullptr;
  QTimer* Timer1 = nullptr;

  TActionList* FormActionList = nullptr;
  TAction* DebuggerHideAction = nullptr;
  TAction* SynEditStayOnTopAction = nullptr;
  TAction* PriorMessageAction = nullptr;
  TAction* NextMessageAction = nullptr;
  TAction* ClearMessagesAction = nullptr;
  TAction* DebuggerProfilAction = nullptr;
  TAction* DebuggerAnimateAction = nullptr;
  TAction* DebuggerDebugAction = nullptr;
  TAction* DebuggerSaveToFileAction = nullptr;
  TAction* DebuggerApplyAction = nullptr;
  TAction* DebuggerBreakpointAction = nullptr;
  TAction* DebuggerRunAction = nullptr;
  TAction* DebuggerStepIntoAction = nullptr;

 private:
  friend TNyDebuggerForm* GetScriptDebugger(TNyScript* Script);
  friend void ShowScriptDebugger(TNyScript* Script, bool Visible, bool Modal);
  friend void DoneDebuggers();
  void Attach(TNyScript* S);
  void AddMessage(const std::string& Line, std::uint32_t Packed);
  void MoveTo(int Line, int Column);
  void ToggleBreakpoint(int Line);
  void AnimateWait();
  // Frees the window later (the close box of a non-modal window, "Ladit"
  // switched off): it stops being the script's debugger then.
  void FreeLater();

  TNyScript* Script_ = nullptr;  // the owner
  std::vector<std::string> WatchNames_;
  std::vector<double> LineTimes_;
  std::vector<double> ProcTimes_;
  double TotalTime_ = 0.001;
  bool Animate_ = false;
  bool Profiling_ = false;
  int ViewFlags_ = dvGlobals;
  std::string SaveFileName_;
  bool Changed_ = false;
  bool NotApplied_ = false;
  // "Použít" runs the new main block now.
  bool Applying_ = false;
  bool Loading_ = false;
  // A close or "Ladit" off asked for the window to go; it answers stops
  // with 0 and never runs a loop again.
  bool Closing_ = false;
  // "Ladit" switched off while a stop loop ran: debugging ends once the
  // outermost loop has ended.
  bool DetachAfterLoops_ = false;
  struct Loop;
  std::vector<Loop*> Loops_;  // innermost last
  // Proc-tab lines carry their procedure's first row (0 for none).
  std::vector<int> ShowRows_;
};

// ---- the unit -----------------------------------------------------------------------

// The script's debugger window, created and attached when it has none; nil
// for nil and for a script whose debugger is something else.
TNyDebuggerForm* GetScriptDebugger(TNyScript* Script);
// The link ShowDebugger: gets the window; with Visible selects the last
// message and shows it, modally with Modal.
void ShowScriptDebugger(TNyScript* Script, bool Visible, bool Modal);
// The open window of Script, nil when none.
TNyDebuggerForm* FindDebugger(TNyScript* Script);
int DebuggerCount();
TNyDebuggerForm* GetDebugger(int Index);
// Shows every window and brings each to the front.
void ShowAllDebuggers();

// The link RestartProfile: switches the profiling of Script's window off and
// on.
void RestartDebuggerProfile(TNyScript* Script);

// The unit's end: frees every window.
void DoneDebuggers();

}  // namespace ny
