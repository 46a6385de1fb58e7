// What shows an HTML page and what hears from it. The page itself is the
// model (HtmlPage); a view displays it, applies its patches in order, answers
// geometry, focus and selection, and reports what the user does to a sink.
// Elements are named by their handles. Text crossing these interfaces is
// Windows-1250, except the patches, which carry the page's own text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Handles.h"
#include "platform/html/HtmlPage.h"

namespace ny {

struct PagePoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  bool operator==(const PagePoint&) const = default;
};

struct PageRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool operator==(const PageRect&) const = default;
};

// One event of the page as the sink sees it.
struct PageEvent {
  // "click", "dblclick", "mousedown", "mouseup", "beforeactivate",
  // "beforedeactivate", "activate", "deactivate", "change", "keypress" ...
  std::string Type;
  Handle Source = kNilHandle;  // the element the event happened on
  // The key code; for "keypress" the typed character's Unicode code point.
  std::int32_t KeyCode = 0;
  bool AltKey = false;
  bool CtrlKey = false;
  bool ShiftKey = false;
  std::int32_t OffsetX = 0;  // mouse position relative to the source element
  std::int32_t OffsetY = 0;
};

enum PageKeyShift : std::uint8_t { pkShift = 1, pkCtrl = 2, pkAlt = 4 };

enum class PagePrint : std::uint8_t { Prompt, NoPrompt, Preview, PageSetup };

// How a printout looks and where it goes. Margins in inches; the header and
// footer are printed at the top and bottom of every page, each as up to
// three parts separated by TAB (left, centre, right). Text is
// Windows-1250.
struct PagePrintSetup {
  double MarginLeft = 0.75;
  double MarginTop = 0.75;
  double MarginRight = 0.75;
  double MarginBottom = 0.75;
  std::string Header;
  std::string Footer;
  // A PDF file to print into instead of a printer ('' = the printer).
  std::string PdfFile;
  // The printer by name ('' = the default printer).
  std::string Printer;
  bool operator==(const PagePrintSetup&) const = default;
};

class IPageSink {
 public:
  virtual ~IPageSink() = default;
  // An event of the page; the answer becomes its return value, false
  // cancelling the default action (a typed character is not typed ...).
  virtual bool PageEvent(const PageEvent& Event) = 0;
  // The user changed the value or text of an element; the page already
  // holds the change.
  virtual void PageUserEdit(Handle Element) = 0;
  // The page asks to go to Url (absolute, or a "#" fragment); true lets it
  // go on. UserClick: the user clicked a link (else the page itself, a
  // script or a refresh, asks).
  virtual bool PageNavigate(const std::string& Url, bool UserClick) = 0;
  // The user asked for a context menu at a screen point; true when the
  // sink has shown its own.
  virtual bool PageContextMenu(PagePoint Screen) = 0;
  // A key with shift state (PageKeyShift bits) before the page gets it;
  // true when the sink took it (accelerators).
  virtual bool PageKey(std::int32_t Key, std::uint8_t Shift) = 0;
  // The page became ready.
  virtual void PageReady() = 0;
};

class IPageView {
 public:
  virtual ~IPageView() = default;

  virtual void SetSink(IPageSink* Sink) = 0;
  // Shows Page (not owned; nullptr for none). The view takes the page's
  // patches from here on, in their order. The page outlives the view, or
  // the view is given nullptr before the page goes.
  virtual void ShowPage(HtmlPage* Page) = 0;
  virtual void ApplyPatch(const PagePatch& Patch) = 0;
  // The page is shown and complete enough to work on.
  virtual bool IsReady() = 0;

  // The element's box in page coordinates (its offsets summed over its
  // offset parents, and its size); all zero for no element.
  virtual PageRect ElementBox(Handle Element) = 0;
  virtual PagePoint ClientToScreen(PagePoint Client) = 0;
  // The element at a point of the view's client area; nil for none.
  virtual Handle ElementAtPoint(PagePoint Client) = 0;
  virtual PagePoint ScrollPos() = 0;
  virtual void ScrollTo(PagePoint P) = 0;
  virtual void ScrollIntoView(Handle Element, bool AlignTop) = 0;

  // The view itself taking the keyboard focus.
  virtual bool CanFocus() = 0;
  virtual void TakeFocus() = 0;
  virtual Handle ActiveElement() = 0;
  // Makes the element the active one (nil: the body) as the program's
  // focus does in a browser: beforeactivate (a false answer stops there),
  // beforedeactivate and deactivate of the active element, activate of the
  // new one; nothing is raised when it is already the active element.
  virtual void FocusElement(Handle Element) = 0;

  // Selection: the element as a control, all of the active element's
  // content, Length characters of an element's text from Start.
  virtual void SelectElement(Handle Element) = 0;
  virtual void SelectAll() = 0;
  virtual bool SelectText(Handle Element, std::int32_t Start, std::int32_t Length) = 0;
  virtual void ClearSelection() = 0;
  // "None", "Text" or "Control".
  virtual std::string SelectionType() = 0;
  virtual std::string SelectedText() = 0;
  virtual void ReplaceSelection(const std::string& Text) = 0;

  virtual void RunScript(const std::string& Script, const std::string& Language) = 0;
  // Prompt: the print dialog, then the printout; NoPrompt: straight to the
  // printer (or PdfFile); Preview: the print preview; PageSetup: the
  // page-setup dialog, whose choices are written back into Setup. Returns
  // when the printout is done; failures raise.
  virtual void Print(PagePrint Kind, PagePrintSetup& Setup) = 0;
  void Print(PagePrint Kind) {
    PagePrintSetup Setup;
    Print(Kind, Setup);
  }
};

}  // namespace ny
