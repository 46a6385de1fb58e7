// The desktop window: the program's main form. It is made hidden, runs the
// real start-up in its first idle pass (local web server, switches, the
// desktop document and its "On_Form_Open"), drives every later idle pass
// (deferred frees, calculations, modules, data-server packets, the pending
// command) and owns the close protocol and the loop's error handler.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/views/nyInterfaces.h"
#include "platform/loop/EventLoop.h"

class QPainter;
class QRect;

namespace ny {

class TNyDesktopForm;
class TNyModule;
class TNyDocument;

// The alignment of a status panel's text.
enum class TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
extern const EnumTypeInfo kAlignmentType;
enum class TStatusPanelBevel : std::uint8_t { pbNone, pbLowered, pbRaised };

// One panel of the desktop's status bar.
struct TNyStatusPanel {
  // The document's id; '' for the built-in panels.
  std::string Id;
  int Width = 50;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TStatusPanelBevel Bevel = TStatusPanelBevel::pbLowered;
  std::string Text;
  // A progress panel: owner-drawn by the status bar from its Text as a
  // percentage (DrawStatusPanel: no number is 100), unless OnDraw paints
  // it; Percent is the text's number (0 when none), limited to 0..100.
  bool Progress = false;
  int Percent = 0;
  // Owner-drawn: paints the panel's inside (R, already beveled) instead of
  // the text.
  std::function<void(QPainter& P, const QRect& R, const TNyStatusPanel& Panel)> OnDraw;
};

// The status bar's panels, left to right. The last two are built in and
// always stay: the connection indicator (20 px) and the status text (50 px,
// stretched to the end of the bar). The document's panels go in front of
// them. Panels keep their address while they exist. The built-in actions'
// status bar (TNyDesktopActions::StatusPanels) draws the list it is bound to.
class TNyStatusPanelList {
 public:
  TNyStatusPanelList();
  int Count() const { return static_cast<int>(Items_.size()); }
  TNyStatusPanel& Items(int Index) { return *Items_.at(Index); }
  // The panel of a document id; nullptr for '' and for an id not listed.
  TNyStatusPanel* Find(const std::string& Id);
  // A new panel at Index (clamped to the front of the built-in ones).
  TNyStatusPanel& Insert(int Index);
  // Deletes a document panel; the built-in ones stay.
  void Delete(int Index);
  TNyStatusPanel& Indicator() { return *Items_[Items_.size() - 2]; }
  TNyStatusPanel& StatusText() { return *Items_.back(); }
  // Asks the bar to show the panels again (after changing any of them).
  void Changed() {
    if (OnChange) OnChange(-1);
  }
  // Asks the bar to show panel Index again (only its text or value changed).
  void PanelChanged(int Index) {
    if (OnChange) OnChange(Index);
  }
  // Sets panel Index's text; tells the bar only when the text differs (a
  // progress panel's value, which follows the text, is the caller's).
  void SetText(int Index, const std::string& Text);
  int IndexOf(const TNyStatusPanel* Panel) const;
  // The panel that changed, or -1 for all of them.
  std::function<void(int Index)> OnChange;

 private:
  std::vector<std::unique_ptr<TNyStatusPanel>> Items_;
};

// What the desktop object asks of its window. The desktop form implements
// it; without a window (headless, tests) the object does these without it.
class INyDesktopWindow {
 public:
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& Caption) = 0;
  virtual void SetHint(const std::string& Hint) = 0;
  // The application information of Doc's current node (an "info" element;
  // nil clears it), shown in the splash window when it is open.
  virtual void LoadAppInfo(TNyDocument* Doc) = 0;
  virtual void DdeServerInit(const std::string& Service) = 0;
  // Frees every gadget of the desktop view (its bars, its popup menu and
  // the main menu's items) and hides the empty bars.
  virtual void EmptyGui() = 0;
  // One "gui" element (Doc's current node) into the desktop view.
  virtual void LoadGui(TNyDocument* Doc) = 0;
  // After the last "gui": the menu bar is rebuilt, the images are set.
  virtual void GuiLoaded() = 0;
  virtual void ExpandGadget(TNyDocument* D, const std::string& GadgetPath, const std::string& ActionName,
                            const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) = 0;
  virtual void Close() = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual bool Minimized() = 0;
  virtual void Restore() = 0;
  virtual void BringToFront() = 0;
  // The input tracking and the keyboard-wedge reader: the tick of the last
  // key or mouse button (0: none) and the digits collected so far.
  virtual std::uint32_t LastInputTick() { return 0; }
  virtual std::string Barcode() { return {}; }

 protected:
  ~INyDesktopWindow() = default;
};

// The script-visible desktop object (script unit "NyDesktop"), a view whose
// window is the desktop form. It applies the desktop document: SetParams
// takes its "info" first, then the module's SetParams copies it into Params
// and runs SetupFromDoc (trace file, DDE server, info, status bar,
// connections, volumes, the interface's own set-up, the GUI, "visible") and
// the script once. A failed apply is cleared again (actions, script,
// panels, connections, gadgets), so the next candidate starts clean.
class TNyDesktop : public TNyInterface {
  NY_OBJECT(TNyDesktop)
 public:
  explicit TNyDesktop(TComponent* AOwner);
  // Errors while it goes are swallowed.
  ~TNyDesktop() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyProxy,NyDocument"; }

  void SetParams(TNyDocument* Doc) override;
  void SetupFromDoc(TNyDocument* Doc) override;
  // The interface's own (actions, script), then the document's panels and
  // every database connection. Logins and built-in actions stay.
  void ClearScript() override;
  // "Zavřít": ClearScript, and the desktop view's menus and tool bars go
  // with the script whose actions they showed.
  void ClearDesktop();

  // The window (nil: none). Not owned.
  INyDesktopWindow* Window = nullptr;

  // Published.
  std::string GetCaption() const;
  void SetCaption(const std::string& Value);
  std::string GetApplicationVersion() const { return DesktopVersion; }
  std::string GetEngineVersion() const;
  std::uint32_t GetLastTraffic() const;
  std::string GetBarcode() const { return Window ? Window->Barcode() : Barcode; }
  int GetModalCount() const { return ModalCount; }

  // Script API. Without a window (headless) what only the window can do
  // does nothing and the trace says so once for each operation; Minimized
  // answers True (nothing is on the screen), and Close ends the run when
  // "On_CloseQuery" agrees.
  void RefreshInfo();
  void Close();
  void Maximize();
  void Minimize();
  bool Minimized();
  void Restore();
  void BringToFront();
  void DdeServerInit(const std::string& Service);
  void ExpandGadget(TNyDocument* d, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore);
  // The text of the document panel Id; '' (reading) or nothing (writing)
  // for an id that is not listed.
  std::string GetStatusBars(const std::string& Id);
  void SetStatusBars(const std::string& Id, const std::string& Text);

  TNyStatusPanelList& StatusPanels() { return Panels_; }
  // The document's panel ids, in panel order.
  std::vector<std::string> StatusPanelIds;

  // "info/version" of the document.
  std::string DesktopVersion;
  // From "visible" (default True): whether the window shows after start-up.
  bool FormVisible = true;
  // Modal windows open now (counted once the start-up succeeded).
  int ModalCount = 0;
  // Without a window: the digits of the keyboard-wedge reader and the
  // nyTickCount of the last key or mouse button (0: none).
  std::string Barcode;
  std::uint32_t LastInputTick = 0;

 private:
  void LoadStatusBar(TNyDocument* Doc);
  void RemoveDocumentPanels();
  void LoadDesktopGui(TNyDocument* Doc);
  // True with a window; without one, traces once that What needs it and
  // what it did instead (Outcome).
  bool HasWindow(const char* What, const char* Outcome = "nothing done");
  std::vector<std::string> ToldNoWindow_;
  std::string Caption_;
  TNyStatusPanelList Panels_;
};

// The desktop object the desktop document was applied to: the running
// form's, or the headless host's (without a window); nil outside them.
// Scripts read it as the function "Desktop".
TNyDesktop* Desktop();
void SetDesktop(TNyDesktop* D);

// Unit start-up: registers TNyDesktop (and the script function Desktop).
void InitDesktops();
void DoneDesktops();

// The desktop document's loading, the one seam between the window and the
// desktop object: Load(URL) reads the document and applies it (true when
// both succeeded; false, or the error that stopped it, so the next candidate
// is tried and the error is told when none loads); Execute(Name,
// Default, Command) runs a handler of the desktop script in its chain and
// answers whether the result is True (Command non-empty: one text argument);
// Clear drops the script. The defaults read the document into the desktop
// object (Target, else Desktop()) and run its handlers there.
struct TNyDesktopDocumentSeam {
  std::function<bool(const std::string& URL)> Load;
  std::function<bool(const std::string& Name, bool Default, const std::string* Command)> Execute;
  std::function<void()> Clear;
};
TNyDesktopDocumentSeam DefaultDesktopDocumentSeam(TNyDesktop* Target = nullptr);

// The form of this run, nullptr outside nyDesktopFormRun.
TNyDesktopForm* DesktopForm();
// The form's action list (DesktopActionList): the built-in actions and the
// desktop document's; nullptr outside nyDesktopFormRun.
TActionList* DesktopActionList();

// The main form's runner: makes the form hidden with the title "raZorure",
// sets Loop's idle hook and exception handler, runs Loop and answers its
// exit code; the form's destroy clears what its creation set.
int nyDesktopFormRun(EventLoop& Loop, TNyDesktopDocumentSeam Seam = DefaultDesktopDocumentSeam());

// The program is asked from outside to end (a signal): the close protocol's
// ending without its questions, so nothing refuses and no dialog waits for
// an answer: the login "default" logs out, every frame's Closed runs, and
// the loop ends (modal windows with it) with ExitCode. False when no
// desktop form runs.
bool nyDesktopFormEnd(int ExitCode);

// The text of every level of E, outermost first, one a line.
std::string DesktopErrorText(const std::exception& E);

// A command for the desktop script's "On_Dde_Message" (the command server's
// handler): kept, delivered by the next outer idle pass; a later command
// before that replaces it. Trimmed; an empty one is dropped.
void DesktopPostCommand(const std::string& Command);
// The command waiting for delivery, taken ('' when none).
std::string DesktopTakeCommand();
void DesktopClearCommand();

// The trace file the desktop document asks for: Switch (the value of switch
// X, when given) else Element ("trace-file-path"); "$", or an empty path or
// one that is not an existing folder while Temporary ("temporary-trace-file")
// is not 0, gives a temporary file named after Title with ".txt" in the
// instance's private folder. Answers the path and whether it is temporary.
struct TNyTraceFileChoice {
  std::string Path;
  bool Temporary = false;
};
TNyTraceFileChoice ChooseTraceFile(const std::string* Switch, const std::string& Element, int Temporary,
                                   const std::string& Title);

}  // namespace ny
