// nyForms: TNyForm, the base of every top-level window (the main form, the
// dialogs, the error form, the debugger, the help window ...), the main
// form's registration and the owner of dialogs (ActiveOwnerHook).
//
// A form is a component with one window widget; freeing the component
// frees what it owns, takes out the frames of other owners that its window
// still holds, and deletes the window. The form sees the keys of its window
// before the focused control does, and uses the system's font.
//
// Main thread only.
#pragma once

#include <string>

#include "desktop/frames/nyFrameLayout.h"
#include "platform/core/Classes.h"

class QAction;
class QKeyEvent;
class QMenu;
class QPoint;
class QWidget;

namespace ny {

class TBasicAction;

// A menu that knows the help of its entries (the view frames' menu items):
// F1 in an open menu of a form's main menu asks it.
class INyHelpMenu {
 public:
  // True when Action (nullptr: none) shows an entry of this menu's tree;
  // Keyword then holds the entry's keyword, else its parent entry's and so
  // on up to the root ('' when none has one).
  virtual bool HelpKeywordOf(const QAction* Action, std::string& Keyword) = 0;

 protected:
  ~INyHelpMenu() = default;
};

class TNyForm : public TComponent {
  NY_CLASS(TNyForm)
 public:
  // Takes Window (a QWidget, QDialog or QMainWindow made for the form, made
  // a window here) or, when nullptr, makes a plain window.
  explicit TNyForm(TComponent* AOwner, QWidget* Window = nullptr);
  ~TNyForm() override;

  // The window; nullptr once something else deleted it.
  QWidget* Widget() const;
  std::string Caption() const;
  void SetCaption(const std::string& Text);
  // The window's frame by a border style (bsNone frameless, bsDialog a
  // dialog, bsToolWindow and bsSizeToolWin tool windows; bsSingle, bsDialog
  // and bsToolWindow fixed in size at the current size).
  void SetBorderStyle(TFormBorderStyle Style);
  TFormBorderStyle BorderStyle() const { return BorderStyle_; }

  // A key of the form's window, before the focused control sees it; true
  // consumes it. False here.
  virtual bool FormKeyDown(QKeyEvent* Event);
  virtual bool FormKeyUp(QKeyEvent* Event);

  // The form of a window (or of any widget inside it), nullptr when none.
  static TNyForm* FromWidget(const QWidget* W);

  // ---- context help (F1; X11 title bars have no help button)
  // The form's own keyword: the last link of its controls' chain (the main
  // form's is "desktop#top", set by SetMainForm when empty).
  std::string HelpKeyword;
  // The root menu item (a TMenuItem, which answers INyHelpMenu) of the
  // form's main menu; F1 in one of its open menus asks for the highlighted
  // item's keyword.
  void SetMainMenu(TComponent* Root);
  TComponent* MainMenu() const;
  // The deepest control at a screen position (disabled ones included), then
  // up its parents to the first keyword (ControlHelpKeyword), the form's own
  // last; a found keyword goes to ApplicationHelpKeyword. True when one did.
  bool ContextHelpAt(const QPoint& GlobalPos);
  // F1 inside an open menu: the highlighted item's keyword, up through its
  // parent items (a TNyMenuItem's own help, else its action's); none found:
  // ContextHelpAt (the cursor). A menu that is not of the form's main menu
  // does nothing.
  void MenuHelp(QMenu* Menu);

 private:
  QWidget* Window_ = nullptr;  // guarded: see Widget()
  TFormBorderStyle BorderStyle_ = TFormBorderStyle::bsSizeable;
  Handle MainMenu_ = kNilHandle;
};

// The help a plain widget carries: its own keyword (help type keyword) and
// its action, whose keyword counts when the action's help type is keyword.
void SetControlHelpKeyword(QWidget* W, const std::string& Keyword);
void SetControlHelpAction(QWidget* W, TBasicAction* Action);
// The keyword of an action (help type keyword, not empty), else ''.
std::string ActionHelpKeyword(TBasicAction* Action);
// The keyword of one control: its own, else its action's; a view's gadget
// control and tool bar answer their "help" setting, else the action's; a
// form's window answers the form's HelpKeyword. '' when none.
std::string ControlHelpKeyword(const QWidget* W);

// The main form while it exists (the desktop sets it), else nullptr.
TNyForm* MainForm();
void SetMainForm(TNyForm* Form);

// The application component: made by InitForms, freed by DoneForms with
// what it still owns; nullptr outside.
TComponent* ApplicationComponent();

// The owner of dialogs: the form of Qt's active window, else the main form,
// else the application component (what ActiveOwnerHook answers).
TComponent* ActiveOwner();

// The unit's start-up after the Qt start: makes the application component
// and fills ActiveOwnerHook; and its end, which empties the hook and frees
// the application component.
void InitForms();
void DoneForms();

}  // namespace ny
