// nyViewFrames: TNyViewFrame, the frame of every view (the desktop view of
// the main form, the HTML form frame, the graph and text view frames), and
// the gadgets it builds from the "gadget" elements of a view's definition:
// menu items, tool buttons and small edit controls, each bound to an action
// found by name.
//
// Ownership: every gadget made from a view's definition (wherever it is
// placed: the view's own bars, its popup menu, or the main menu of the
// window that holds the view) is owned by the view's GadgetOwner. It is
// freed with the view and by ClearGadgets; a container (tool bar, menu item)
// only shows it. A gadget runs its action through its own link, so the
// action's ActionComponent is the gadget while the action runs.
//
// Several views share the main menu of their window. A command group (the
// item a path makes for a caption that no item has) belongs to every view
// that placed gadgets through it, and leaves the menu with the last of them.
// A view's own item that holds other views' gadgets leaves as a command
// group in its place, so that each view's items go with that view only.
//
// The unit's files: the menu items (nyViewMenus_qt.cpp), the tool bars
// (nyViewBars_qt.cpp), the gadgets (nyViewGadgets_qt.cpp), the frame
// (nyViewFrames_qt.cpp) and what it builds from a definition
// (nyViewFramesLoading_qt.cpp).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"
#include "desktop/views/nyInterfaces.h"
#include "platform/ui/Actions.h"

class QAction;
class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;
class QWidget;
class QWidgetAction;

namespace ny {

class TNyViewFrame;
class TNyGadgetLink;
class TNyGadgetControl;
class TNyToolButton;

// A menu item: a plain item, or the root of a menu (the items of a popup
// menu, of a main menu bar, of a tool button's drop-down menu). An item
// shows its sub-items; it does not own them.
class TMenuItem : public TComponent, public INyHelpMenu {
  NY_CLASS(TMenuItem)
 public:
  explicit TMenuItem(TComponent* AOwner);
  // Leaves its parent; its sub-items are left without a parent.
  ~TMenuItem() override;

  // A root over an existing menu widget (a QMenu or a QMenuBar).
  static TMenuItem* MakeRoot(TComponent* AOwner, QWidget* Menu);

  std::string GetCaption() const { return Caption_; }
  void SetCaption(const std::string& Value);
  std::string GetHint() const { return Hint_; }
  void SetHint(const std::string& Value);
  bool GetEnabled() const { return Enabled_; }
  void SetEnabled(bool Value);
  bool GetVisible() const { return Visible_; }
  void SetVisible(bool Value);
  bool GetChecked() const { return Checked_; }
  void SetChecked(bool Value);
  bool GetDefault() const { return Default_; }
  void SetDefault(bool Value);
  std::int32_t GetImageIndex() const { return ImageIndex_; }
  void SetImageIndex(std::int32_t Value);
  TShortCut GetShortCut() const { return ShortCut_; }
  void SetShortCut(TShortCut Value);
  bool IsSeparator() const { return Caption_ == "-"; }
  bool IsRoot() const { return Root_; }

  TBasicAction* Action() const;
  void SetAction(TBasicAction* Value);

  TMenuItem* Parent() const { return Parent_; }
  int Count() const { return static_cast<int>(Items_.size()); }
  TMenuItem* Items(int Index) const { return Items_.at(Index); }
  int IndexOf(const TMenuItem* Item) const;
  // Takes Item (out of its former parent) at Index (clamped: the end).
  void Insert(int Index, TMenuItem* Item);
  void Add(TMenuItem* Item) { Insert(Count(), Item); }
  void Remove(TMenuItem* Item);
  // The sub-item whose caption matches Caption ("&" and case ignored).
  TMenuItem* Find(const std::string& Caption) const;

  // Runs the item's action through the item's link (the item is the
  // action's ActionComponent meanwhile); an item without one does nothing.
  void Click();

  // The help of the item of this tree (this one included) that shows
  // Action: a view's menu item's "help" setting, else its action's keyword
  // (help type keyword), the first one found from the item up to the root.
  bool HelpKeywordOf(const QAction* Action, std::string& Keyword) override;

  // The toolkit's side: the item's entry in its parent menu (nullptr for a
  // root) and the menu that shows its sub-items (made on first use).
  QAction* QtAction() const;
  QWidget* MenuWidget();

 protected:
  // The displayed state from the item's own settings and its action.
  virtual void Refresh();

 private:
  friend class TMenuItemLink;
  // The item of this tree (this one included) that shows Action.
  TMenuItem* FindShowing(const QAction* Action);
  std::string Caption_, Hint_;
  bool Enabled_ = true, Visible_ = true, Checked_ = false, Default_ = false;
  std::int32_t ImageIndex_ = -1;
  TShortCut ShortCut_ = 0;
  bool Root_ = false;
  TMenuItem* Parent_ = nullptr;
  std::vector<TMenuItem*> Items_;
  TBasicActionLink* Link_ = nullptr;
  struct QtPart;
  QtPart* Q_ = nullptr;
};

// A tool bar of a view frame. It shows its buttons and controls; it does
// not own them.
class TToolBar : public TComponent {
  NY_CLASS(TToolBar)
 public:
  TToolBar(TComponent* AOwner, QToolBar* Bar);
  // Its controls are left without a bar.
  ~TToolBar() override;

  QToolBar* Bar() const;
  int ControlCount() const { return static_cast<int>(Controls_.size()); }
  TNyGadgetControl* Controls(int Index) const { return Controls_.at(Index); }
  // How many of its controls are TNyToolButtons.
  int ButtonCount() const;
  // The tool button whose caption matches ("&" and case ignored).
  TNyToolButton* FindButton(const std::string& Caption) const;
  // Takes Control at the front or at the end.
  void Place(TNyGadgetControl* Control, bool AtFront);
  void Remove(TNyGadgetControl* Control);

  // List style: text beside the icon.
  bool GetList() const { return List_; }
  void SetList(bool Value);
  bool GetShowCaptions() const { return ShowCaptions_; }
  void SetShowCaptions(bool Value);
  bool GetShowImages() const { return ShowImages_; }
  void SetShowImages(bool Value);
  bool GetWrapable() const { return Wrapable_; }
  void SetWrapable(bool Value) { Wrapable_ = Value; }
  std::string HelpKeyword;
  bool GetVisible() const;
  void SetVisible(bool Value);
  // Visible exactly when it holds a tool button.
  void ShowWhenFilled();

 private:
  void ApplyStyle();
  QToolBar* Bar_;  // guarded through Guard_
  struct QtPart;
  QtPart* Q_ = nullptr;
  std::vector<TNyGadgetControl*> Controls_;
  bool List_ = true, ShowCaptions_ = true, ShowImages_ = true, Wrapable_ = false;
};

// What every gadget keeps: its view (by handle) and document path.
class TNyGadgetBase : public INyGadget {
 public:
  TNyViewFrame* View() const;
  void SetView(TNyViewFrame* V);
  std::string DocumentPath;

  std::string GetDocumentPath() override;
  TNyDocument* GetDocument() override;
  TNyInterface* GetView() override;

 protected:
  ~TNyGadgetBase() = default;

 private:
  Handle View_ = kNilHandle;
};

// A menu item made from a gadget element.
class TNyMenuItem : public TMenuItem, public TNyGadgetBase {
  NY_CLASS(TNyMenuItem)
 public:
  explicit TNyMenuItem(TComponent* AOwner) : TMenuItem(AOwner) {}
  std::string Param;
  std::string Help;

  std::string GetParam() override;
  void SetParam(const std::string& S) override { Param = S; }
  std::string GetCaption() override;
  std::string GetParamProp() const { return Param; }
  std::string GetDocumentPathProp() const { return DocumentPath; }
};

// A control placed on a tool bar (button, edit, combo, date, track bar).
class TNyGadgetControl : public TComponent, public TNyGadgetBase {
  NY_CLASS(TNyGadgetControl)
 public:
  explicit TNyGadgetControl(TComponent* AOwner);
  // Leaves its bar and its action; deletes its widget.
  ~TNyGadgetControl() override;

  TToolBar* Bar() const { return Bar_; }
  QWidget* Control() const;
  QAction* BarAction() const;

  TBasicAction* Action() const;
  void SetAction(TBasicAction* Value);
  std::string Hint;
  std::string HelpKeyword;
  // The "visible" setting (shown only when the action is visible too).
  bool GetVisible() const { return Visible_; }
  void SetVisible(bool Value);
  // Runs the action through the gadget's link.
  bool RunAction();

  std::string GetParamProp() { return GetParam(); }
  void SetParamProp(const std::string& S) { SetParam(S); }
  std::string GetDocumentPathProp() const { return DocumentPath; }

  // The action changed (or left).
  virtual void ActionChanged();
  // Takes the focus; false when it cannot (not a windowed control, hidden
  // or disabled).
  virtual bool FocusControl();

 protected:
  // Takes the control's widget (deleted with the gadget).
  void SetControl(QWidget* W);
  void SetSeparatorControl();

 private:
  friend class TToolBar;
  TToolBar* Bar_ = nullptr;
  TNyGadgetLink* Link_ = nullptr;
  bool Visible_ = true;
  struct QtPart;
  QtPart* Q_ = nullptr;
};

class TNyToolButton : public TNyGadgetControl {
  NY_CLASS(TNyToolButton)
 public:
  // Separator: a "-" button.
  TNyToolButton(TComponent* AOwner, bool Separator);
  ~TNyToolButton() override;
  std::string Param;

  QToolButton* Button() const;
  bool IsSeparator() const { return Separator_; }
  std::string GetCaptionText() const { return Caption_; }
  void SetCaptionText(const std::string& Value);
  std::int32_t ImageIndex = -1;
  void SetImage(std::int32_t Index);
  void SetAutoSize(bool Value) { AutoSize_ = Value; }
  // The drop-down menu's items, made on first use.
  TMenuItem* DropdownMenu();
  TMenuItem* DropdownMenuIfAny() const { return Dropdown_; }

  std::string GetParam() override;
  void SetParam(const std::string& S) override { Param = S; }
  std::string GetCaption() override { return Caption_; }
  void ActionChanged() override;

 private:
  bool Separator_;
  bool AutoSize_ = false;
  std::string Caption_;
  TMenuItem* Dropdown_ = nullptr;
};

class TNyEditButton : public TNyGadgetControl {
  NY_CLASS(TNyEditButton)
 public:
  explicit TNyEditButton(TComponent* AOwner);
  ~TNyEditButton() override;
  std::string Text() const;
  std::string GetParam() override { return Text(); }
  void SetParam(const std::string& S) override;
  std::string GetCaption() override { return {}; }
  void ActionChanged() override;
  bool FocusControl() override;
  // The user changed the text / left the control.
  void TextEdited();
  void Left();
};

class TNyComboButton : public TNyGadgetControl {
  NY_CLASS(TNyComboButton)
 public:
  explicit TNyComboButton(TComponent* AOwner);
  int ItemCount() const;
  std::string ItemText(int Index) const;
  int ItemObject(int Index) const;
  int ItemIndex() const;
  void SetItemIndex(int Index);
  std::string GetParam() override;
  void SetParam(const std::string& S) override;
  std::string GetCaption() override { return {}; }
  bool FocusControl() override;
};

class TNyDateButton : public TNyGadgetControl {
  NY_CLASS(TNyDateButton)
 public:
  explicit TNyDateButton(TComponent* AOwner);
  // The date as a day number (0 = 30 Dec 1899).
  int Date() const;
  void SetDate(int Day);
  int LastDate = 0;
  std::string Caption;
  std::string GetParam() override;
  void SetParam(const std::string& S) override;
  std::string GetCaption() override { return Caption; }
  bool FocusControl() override;
  // Light red before today, light green after, the window colour today.
  void Recolour();
  // The calendar opened / closed.
  void DroppedDown();
  void ClosedUp();
};

class TNyTrackBar : public TNyGadgetControl {
  NY_CLASS(TNyTrackBar)
 public:
  explicit TNyTrackBar(TComponent* AOwner);
  int Position() const;
  int Min() const;
  int Max() const;
  int Width() const;
  std::string Caption;
  std::string GetParam() override;
  void SetParam(const std::string& S) override;
  std::string GetCaption() override { return Caption; }
  bool FocusControl() override;
  // The user moved it.
  void Moved();
};

// (Sender, Name, var Action).
using TNyFindActionEvent = Event<void(TObject* Sender, const std::string& Name, TBasicAction*& Action)>;

// The printer Print uses: the default printer; nullptr when there is none.
// Tests print to a file through their own.
using TNyPrinterFactory = std::function<QPrinter*()>;
TNyPrinterFactory& ViewPrinterFactory();

// How deep ExpandGadget follows "Terminals" before it gives up.
constexpr int kExpandGadgetDepthLimit = 64;

class TNyViewFrame : public TNyFrame, public INyGadget {
  NY_CLASS(TNyViewFrame)
 public:
  explicit TNyViewFrame(TComponent* AOwner);
  ~TNyViewFrame() override;

  QWidget* ClientControl() override;

  QWidget* ClientArea() const;
  TToolBar* MenuToolBar = nullptr;
  TToolBar* TopToolBar = nullptr;
  TToolBar* LeftToolBar = nullptr;
  TToolBar* BottomToolBar = nullptr;
  TToolBar* RightToolBar = nullptr;
  // The items of the view's popup menu.
  TMenuItem* ViewPopupMenu = nullptr;
  TActionList* ViewActionList = nullptr;
  TAction* ViewCloseAction = nullptr;
  TAction* ViewPrintAction = nullptr;
  TAction* ViewDummyAction = nullptr;
  TComponent* GadgetOwner = nullptr;
  std::string Param;
  int UpdateCount = 0;
  TNyFindActionEvent OnFindAction;

  // The view's operations, in this order.
  virtual TBasicAction* FindAction(const std::string& Name);
  virtual void ClearGadgets();
  std::string GetDocumentPath() override;
  TNyDocument* GetDocument() override;
  std::string GetParam() override;
  void SetParam(const std::string& S) override;
  virtual bool Condition(const std::string& S);
  virtual bool Print(bool TestOnly);
  virtual TNyInterface* GetNyInterface();
  // The frame's caption (also the gadget caption of the frame).
  std::string GetCaption() override;
  // Hides TNyFrame's SetCaption.
  virtual void SetCaption(const std::string& S);
  virtual void RunCommand(const std::string& Command);
  virtual void LoadGui(TNyDocument* Doc);

  TNyInterface* GetView() override { return nullptr; }

  void BeginUpdate();
  void EndUpdate();
  // Frees every gadget of the view and shows each bar only while it holds a
  // button (before a definition is applied again).
  void EmptyBars();
  // With ClearBefore the target first loses what this view placed in it
  // (other views' items and the built-in ones stay).
  void ExpandGadget(TNyDocument* D, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore);

  // Made for the gadgets.
  struct GadgetParent {
    TComponent* Container = nullptr;  // a TToolBar, a TMenuItem or a TNyToolButton
    bool InsertMode = false;
    bool BarMode = false;
  };
  GadgetParent FindGadgetParent(const std::string& Path);
  // One gadget element (Elem) or settings list (Params, when Elem is nil).
  void LoadGadget(TComponent* Parent, const std::string& DocumentPath, bool InsertMode, bool BarMode,
                  xmlNodePtr Elem, const TStringList* Params);

  // The main form's desktop view, when it is one (then FindAction does not
  // ask it again).
  static TNyViewFrame* DesktopView();
  static void SetDesktopView(TNyViewFrame* V);

 private:
  void ShowBarsWhenFilled();
  // The view takes part in a command group (FindGadgetParent walked it).
  void UseGroup(TMenuItem* Group);
  // One of the view's own gadgets leaves its container.
  void LeaveContainer(TComponent* Gadget);
  // The view lets go of its command groups (those below Below, or all for
  // nullptr); a group no view uses leaves its menu.
  void ReleaseGroups(TMenuItem* Below);
  void ExpandNodes(TNyDocument* D, TComponent* Parent, const std::string& ActionName,
                   const std::string& Terminals, const std::string& Nonterminals, int Depth);
  struct QtPart;
  QtPart* Q_ = nullptr;
};

}  // namespace ny
