// The text view: TNyTextViewFrame, a dockable view frame with a plain memo
// (Memo1) and an e-mail action, and TNyTextView, its script-side view (unit
// NyTextView); nyViewText opens one. InitTextViews registers the unit.
//
// The view's Text carries CR LF line ends, so SelStart and SelLength count a
// line break as two characters; the memo counts one. The conversion happens
// at the edge (TextViewQtOffset / TextViewTextOffset over the memo's text).
//
// Main thread only.
#pragma once

#include <string>

#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"

class QPlainTextEdit;

namespace ny {

class TNyTextViewFrame;

// Offsets between the view's text (CR LF line ends) and the memo's text
// (LfText: LF line ends, one character per byte). An offset inside a CR LF
// pair maps to the position before the break; offsets are clamped to the
// text.
int TextViewQtOffset(const std::string& LfText, int TextOffset);
int TextViewTextOffset(const std::string& LfText, int QtOffset);

class TNyTextView : public TNyInterface {
  NY_OBJECT(TNyTextView)
 public:
  explicit TNyTextView(TComponent* AOwner);
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyObject,NyDocument"; }

  // The frame that owns the view; nil for a view made without one.
  TNyTextViewFrame* Frame() const;

  std::string GetText() const;
  void SetText(const std::string& Value);
  int GetSelStart() const;
  // Also scrolls the caret into view; past the end puts it at the end.
  void SetSelStart(int Value);
  int GetSelLength() const;
  void SetSelLength(int Value);
  std::string GetSelText() const;
  void SetSelText(const std::string& Value);
  std::string GetCaption() const;
  void SetCaption(const std::string& Value);
  // The frame's DoClose with its close action; with caFree the frame's
  // Closed runs and the frame goes to nyDeferFree.
  void Close();
  void BeginUpdate() {}
  void EndUpdate() {}

  // After the view's own setup: bars and popup menu emptied, caption :=
  // "caption" ("Text" when none), every "gui" element builds gadgets.
  void SetupFromDoc(TNyDocument* Doc) override;
};

class TNyTextViewFrame : public TNyViewFrame, public INyInterfaceHost {
  NY_CLASS(TNyTextViewFrame)
 public:
  explicit TNyTextViewFrame(TComponent* AOwner);
  ~TNyTextViewFrame() override;

  TNyTextView* View() const;
  QPlainTextEdit* Memo1() const;
  TAction* ViewEmailAction = nullptr;

  // The memo's text with CR LF line ends (Windows-1250).
  std::string GetText() const;
  // Every CR is dropped; the LFs are the memo's lines.
  void SetText(const std::string& S);
  int GetSelStart() const;
  void SetSelStart(int Value);
  int GetSelLength() const;
  void SetSelLength(int Value);
  std::string GetSelText() const;
  void SetSelText(const std::string& Value);

  // Only asked: True exactly when the text is not empty; otherwise as the
  // base view frame prints.
  bool Print(bool TestOnly) override;
  TNyInterface* GetNyInterface() override;
  bool CanClose(bool) override { return true; }
  // nyMail with the caption as subject and the text as body.
  void MailText();

 private:
  Handle View_ = kNilHandle;
  struct QtPart;
  QtPart* Q_ = nullptr;
};

// Opens a text view placed by DockSite (as PlaceInDockSite), loaded from
// Params. When anything fails the frame is freed and the error passes on.
TNyTextView* nyViewText(const std::string& DockSite, TNyDocument* Params);

// After the Qt start: registers the unit NyTextView. DoneTextViews undoes
// nothing yet (kept for symmetry with the other views).
void InitTextViews();
void DoneTextViews();

}  // namespace ny
