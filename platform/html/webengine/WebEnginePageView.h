// The page in a real browser (QtWebEngine). The view shows a small shell
// page, renders the model into it and then applies the model's patches in
// order. A bridge script in the application world (pages cannot reach it)
// marks every element with a private id attribute, reports the user's events
// over a web channel and hands every DOM change the view did not make back to
// the model, so the model stays the authority.
//
// Events are reported after the browser acted, so answers are mapped onto
// the page: typed characters are held back and re-typed only when the
// keypress is allowed, a refused check-box click is undone, a link click is
// never followed by the browser but handed to the sink's PageNavigate when
// the click is allowed. Navigation happens only for the view's own loads and
// "about:".
//
// Focus and keys: only the page's own focus moving is reported (activate,
// deactivate). The view losing the keyboard to another window (a dialog, a
// message box, the window hidden) leaves the focused element the page's
// active one, as a browser control does: no deactivation, and none of the
// activation when the keyboard comes back to it. When the window becomes
// active again, the keyboard goes back into the view that had it. A key
// that is a shortcut of one of the window's commands is taken when it is
// offered as a shortcut, before the engine can claim it as an editing key
// (and then run that editing command with the next key typed). The element
// the program focuses is the active one until the page reports otherwise.
//
// The engine hands the page's reports and its own requests (the context
// menu, a navigation, the page rendered) to the view inside its own tasks,
// where no other answer of the page can arrive; they are queued and handled
// from a timer, so the model may ask the page while it handles them. The
// user's events are handled one at a time: those that come while the
// handlers of one run (a message box they show runs the loop) wait until
// they have returned. What
// the program reads most (the active element, the selection, the scroll
// position) comes with the reports; after the view changed the page itself
// it is asked for once. A read waits at most a second (the user's input
// held back meanwhile); one that runs out of time is traced as an error.
// A read whose wait sees the program told to end (its loops quit) ends at
// once, unanswered: Qt runs no loop again until the outermost one returned.
// While a read waits nothing of the program runs: the loop's work is held
// (HoldLoopWork: no task, timer or idle pass, so no action update) and no
// view dispatches a page event; all of it runs after the read, in order.
//
// Scripts: the shell's content security policy lets scripts come only from
// the script origin (the local server), never inline; a script that arrives
// by a patch never runs. RunScript runs in the page's world.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/html/PageView.h"

class QDialog;
class QPrinter;
class QWidget;
class QKeyEvent;

namespace ny {

// The print dialog a page's print with a prompt shows: the toolkit's, except
// that an output file in a folder that does not exist is refused with a
// message that names the folder.
std::unique_ptr<QDialog> NewPagePrintDialog(QPrinter* Printer, QWidget* Parent);

class WebEnginePageView : public IPageView {
 public:
  explicit WebEnginePageView(QWidget* Parent = nullptr);
  ~WebEnginePageView() override;
  WebEnginePageView(const WebEnginePageView&) = delete;
  WebEnginePageView& operator=(const WebEnginePageView&) = delete;

  // The widget that shows the page (owned by the view unless its parent
  // deletes it first).
  QWidget* Widget() const;
  // The origin ("http://127.0.0.1:<port>") whose scripts may run and
  // against which relative addresses resolve; empty: no scripts at all.
  // Takes effect at the next ShowPage.
  void SetScriptOrigin(const std::string& Origin);
  // Asked for the origin at every ShowPage instead, when set (the local
  // server may start after the view).
  std::function<std::string()> ScriptOriginSource;
  // Keys before the page gets them; true swallows the key. Unset: every
  // key goes to the page.
  std::function<bool(IPageSink* Sink, const QKeyEvent& Key)> KeyFilter;
  // Where the view's notes go (Windows-1250 text; Level 0 info, 1 warning,
  // 2 error): the page's console lines and the waits for the page that ran
  // out of time. Unset: dropped.
  std::function<void(int Level, const std::string& Text)> Trace;

  void SetSink(IPageSink* Sink) override;
  void ShowPage(HtmlPage* Page) override;
  void ApplyPatch(const PagePatch& Patch) override;
  bool IsReady() override;

  PageRect ElementBox(Handle Element) override;
  PagePoint ClientToScreen(PagePoint Client) override;
  Handle ElementAtPoint(PagePoint Client) override;
  PagePoint ScrollPos() override;
  void ScrollTo(PagePoint P) override;
  void ScrollIntoView(Handle Element, bool AlignTop) override;

  bool CanFocus() override;
  void TakeFocus() override;
  Handle ActiveElement() override;
  void FocusElement(Handle Element) override;

  void SelectElement(Handle Element) override;
  void SelectAll() override;
  bool SelectText(Handle Element, std::int32_t Start, std::int32_t Length) override;
  void ClearSelection() override;
  std::string SelectionType() override;
  std::string SelectedText() override;
  void ReplaceSelection(const std::string& Text) override;

  void RunScript(const std::string& Script, const std::string& Language) override;
  using IPageView::Print;
  // The page laid out with Setup's margins, its header and footer on every
  // page (bands added to the page only while it prints, unseen by the
  // model). NoPrompt into a PDF file uses the browser's own PDF.
  void Print(PagePrint Kind, PagePrintSetup& Setup) override;

  // Waits (running the loop) until the page is ready or Ms pass.
  bool WaitReady(int Ms);
  // Evaluates a JavaScript expression in the page's own world and answers
  // its value as UTF-8 text (tests and tools).
  std::string Evaluate(const std::string& Expression);
  // Runs the loop until every report the bridge sent so far is handled.
  void Settle();
  // How many waits for a page ran out of time, over all views since the
  // program started (a page answers in milliseconds; one that does not has
  // hung).
  static int TimedOutWaits();
  // The deepest nesting of synchronous reads of a page asked for since the
  // program started, over all views: 1 once a read ran. A read is never
  // asked for inside another one's wait (nothing of the program runs
  // there); one that is anyway is refused, and this says so.
  static int ReadNestingPeak();

 private:
  struct Impl;
  std::unique_ptr<Impl> D_;
};

}  // namespace ny
