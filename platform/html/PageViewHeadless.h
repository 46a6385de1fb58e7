// A page view without a display, for tests: a fixed, predictable layout (so
// offsets, element rectangles, hit tests and scrolling answer), focus,
// selection, typed characters applied to the focused field, and a way to
// raise every event a user or the page can raise.
//
// Layout: every element is a box LineHeight high for its own line (text of
// its own, or a control, image or line break) plus the boxes of its
// children, stacked top to bottom; each level is indented by Indent on both
// sides of the view's width. What a browser does not show (head, scripts,
// styles, class "nyhidden") takes no room.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/html/PageView.h"

namespace ny {

class HeadlessPageView : public IPageView {
 public:
  static constexpr std::int32_t LineHeight = 20;
  static constexpr std::int32_t Indent = 8;

  HeadlessPageView(std::int32_t Width = 800, std::int32_t Height = 600);
  ~HeadlessPageView() override;

  void SetSink(IPageSink* Sink) override { Sink_ = Sink; }
  void ShowPage(HtmlPage* Page) override;
  void ApplyPatch(const PagePatch& Patch) override;
  bool IsReady() override;

  PageRect ElementBox(Handle Element) override;
  PagePoint ClientToScreen(PagePoint Client) override;
  Handle ElementAtPoint(PagePoint Client) override;
  PagePoint ScrollPos() override { return Scroll_; }
  void ScrollTo(PagePoint P) override;
  void ScrollIntoView(Handle Element, bool AlignTop) override;

  bool CanFocus() override { return Visible; }
  void TakeFocus() override { HasFocus_ = true; }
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
  void Print(PagePrint Kind, PagePrintSetup& Setup) override;

  // --- what a test sees and does
  bool Visible = true;             // whether the view can take the focus
  PagePoint ScreenOrigin{100, 50};  // the client area's top left on the screen
  bool HasFocus() const { return HasFocus_; }
  // Readiness the page view reports; becoming ready tells the sink.
  void SetReady(bool Ready);
  std::int32_t ContentHeight();
  // The page's newest changes, oldest first: at most KeptPatches, so a view
  // that lives long (a help window, a form refreshed again and again) does
  // not grow without end.
  static constexpr std::size_t KeptPatches = 4096;
  const std::vector<PagePatch>& Patches() const { return Patches_; }
  const std::vector<std::string>& Scripts() const { return Scripts_; }
  const std::vector<PagePrint>& Prints() const { return Prints_; }
  // The setup each print was given, in order.
  const std::vector<PagePrintSetup>& PrintSetups() const { return PrintSetups_; }
  // Called by each print after it is recorded: stands in for the printer
  // and the dialogs (it may change Setup as the page-setup dialog does, or
  // raise as a failed print does).
  std::function<void(PagePrint Kind, PagePrintSetup& Setup)> OnPrint;

  // Raises Event at the sink and answers its answer (true without a sink).
  bool Fire(const PageEvent& Event);
  bool Fire(const std::string& Type, Handle Source);
  // The user activates an element: beforeactivate (a false answer stops
  // here), then beforedeactivate and deactivate of the old one, activate
  // of the new one.
  void UserActivate(Handle Element);
  // The user clicks an element: mousedown, activation, mouseup, click; a
  // check box whose click is not cancelled changes its state, and a link
  // (the element or an enclosing A with an href) whose click is not
  // cancelled is followed (PageNavigate with UserClick).
  void UserClick(Handle Element, std::int32_t OffsetX = 1, std::int32_t OffsetY = 1);
  void UserDblClick(Handle Element);
  // The user types a character: keypress at the active element; when not
  // cancelled the character goes into the focused field (a text input or
  // text area, else an editable element), replacing a whole selection.
  void UserType(char Char);
  void UserTypeText(std::string_view Text);
  bool UserKey(std::int32_t Key, std::uint8_t Shift) { return Sink_ ? Sink_->PageKey(Key, Shift) : false; }
  // A navigation to Url: a clicked link (UserClick) or the page's own.
  bool UserNavigate(const std::string& Url, bool UserClick = true) {
    return Sink_ ? Sink_->PageNavigate(Url, UserClick) : true;
  }
  // The address a link's href leads to: absolute and "#" hrefs as they
  // are, others resolved against the page's BASE element.
  std::string LinkAddress(const std::string& Href) const;
  bool UserContextMenu(PagePoint Client) { return Sink_ ? Sink_->PageContextMenu(ClientToScreen(Client)) : false; }

 private:
  HtmlNode* Node(Handle H) const { return Page_ ? Page_->NodeOf(H) : nullptr; }
  void Layout();
  bool IsEditableText(HtmlNode* E) const;
  std::string EditText(HtmlNode* E) const;
  void SetEditText(HtmlNode* E, const std::string& Text);

  HtmlPage* Page_ = nullptr;
  IPageSink* Sink_ = nullptr;
  std::int32_t Width_, Height_;
  PagePoint Scroll_;
  bool Ready_ = true;
  bool HasFocus_ = false;
  Handle Active_ = kNilHandle;
  // Selection
  std::string SelType_ = "None";
  Handle SelElement_ = kNilHandle;
  std::int32_t SelStart_ = 0, SelLength_ = 0;
  bool SelWhole_ = false;
  // Layout, made again after a change
  bool LayoutValid_ = false;
  std::unordered_map<const HtmlNode*, PageRect> Boxes_;
  std::vector<const HtmlNode*> Order_;
  std::int32_t ContentHeight_ = 0;
  std::vector<PagePatch> Patches_;
  std::vector<std::string> Scripts_;
  std::vector<PagePrint> Prints_;
  std::vector<PagePrintSetup> PrintSetups_;
};

}  // namespace ny
