// The class library's actions: TBasicAction (execute and update events, the
// component that fired it, its client links), TContainedAction (a member of
// an action list, with a category), TCustomAction (caption, hint, enabled,
// visible, checked, image, shortcuts, help; published for every action made
// from it), TAction and TActionList.
//
// A client link (TBasicActionLink) joins an action to whatever shows it: a
// menu item, a tool button, the toolkit's own action object. Freeing an
// action unlinks every client first; freeing a link leaves its action.
//
// The idle update: in every idle pass of every loop, nested ones included,
// the actions that some client shows on a visible window run their update
// (UpdateActionsIdle, installed with InstallActionIdleUpdate); with every
// window hidden nothing is looked at.
//
// Shortcuts are the class library's 16-bit values: a Windows key code in the
// low byte, Shift 0x2000, Ctrl 0x4000, Alt 0x8000.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Event.h"
#include "platform/core/StringLists.h"

namespace ny {

class TBasicAction;
class TActionList;

using TShortCut = std::uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// The menu text of a shortcut ("Ctrl+F4", "Shift+Del"); '' for 0 or a key
// without a name.
std::string ShortCutToText(TShortCut S);
// The shortcut of a menu text; 0 when the text is not one.
TShortCut TextToShortCut(std::string_view Text);

// A client's link to its action.
class TBasicActionLink {
 public:
  explicit TBasicActionLink(TObject* Client = nullptr) : Client_(Client) {}
  // Leaves the action.
  virtual ~TBasicActionLink();
  TBasicActionLink(const TBasicActionLink&) = delete;
  TBasicActionLink& operator=(const TBasicActionLink&) = delete;

  TBasicAction* Action() const { return Action_; }
  // Leaves the old action, joins the new one (nullptr: none) and tells
  // Changed().
  void SetAction(TBasicAction* Value);
  TObject* Client() const { return Client_; }

  // The action's state changed (caption, enabled, ...), or it left.
  virtual void Changed() {}
  // The client shows the action on a visible window: the idle update
  // updates only actions that some client shows.
  virtual bool ShowsAction() const { return false; }
  // A control link: its client is a control (a widget-like gadget).
  virtual bool IsControlLink() const { return false; }
  // Asks the control to take the focus; false when it cannot.
  virtual bool FocusControl() { return false; }
  // Runs the action for the client: the client becomes the action's
  // ActionComponent while it runs.
  bool Execute(TComponent* AComponent = nullptr);

 private:
  friend class TBasicAction;
  TObject* Client_;
  TBasicAction* Action_ = nullptr;
};

using TActionEvent = Event<void(TObject* Sender)>;

class TBasicAction : public TComponent {
  NY_CLASS(TBasicAction)
 public:
  explicit TBasicAction(TComponent* AOwner);
  // Unlinks every client (each is told Changed() with no action).
  ~TBasicAction() override;

  TActionEvent OnExecute;
  TActionEvent OnUpdate;

  // Runs OnExecute with this action as Sender; false when it has none.
  virtual bool Execute();
  // Runs OnUpdate; false when it has none.
  virtual bool Update();

  // The component that fired the action (a menu item, a button); nullptr
  // when none or when it has been freed.
  TComponent* ActionComponent() const { return ActionComponent_; }
  void SetActionComponent(TComponent* Value);

  const std::vector<TBasicActionLink*>& Clients() const { return Clients_; }
  int ClientCount() const { return static_cast<int>(Clients_.size()); }
  // Tells every client that the action changed.
  void Change();

  // Every live action, oldest first.
  static const std::vector<TBasicAction*>& AllActions();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TBasicActionLink;
  std::vector<TBasicActionLink*> Clients_;
  TComponent* ActionComponent_ = nullptr;
};

class TContainedAction : public TBasicAction {
  NY_CLASS(TContainedAction)
 public:
  explicit TContainedAction(TComponent* AOwner) : TBasicAction(AOwner) {}
  ~TContainedAction() override;

  TActionList* ActionList() const { return ActionList_; }
  // Leaves the old list and joins the end of the new one.
  void SetActionList(TActionList* Value);
  int Index() const;
  std::string GetCategory() const { return Category_; }
  void SetCategory(const std::string& Value);

 private:
  friend class TActionList;
  TActionList* ActionList_ = nullptr;
  std::string Category_;
};

enum class THelpType { htKeyword, htContext };

class TCustomAction : public TContainedAction {
  NY_CLASS(TCustomAction)
 public:
  explicit TCustomAction(TComponent* AOwner);

  // Asks the hooks added with AddBeforeActionExecute, updates, then runs
  // OnExecute when the action is enabled.
  bool Execute() override;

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
  std::int32_t GetImageIndex() const { return ImageIndex_; }
  void SetImageIndex(std::int32_t Value);
  std::int32_t GetShortCut() const { return ShortCut_; }
  void SetShortCut(std::int32_t Value);
  // The further shortcuts, one menu text a line.
  TStringList& SecondaryShortCuts() { return Secondary_; }
  const TStringList& SecondaryShortCuts() const { return Secondary_; }
  // The shortcut and the secondary ones, as values (unreadable texts left
  // out).
  std::vector<TShortCut> AllShortCuts() const;
  std::string GetHelpKeyword() const { return HelpKeyword_; }
  void SetHelpKeyword(const std::string& Value);
  THelpType GetHelpType() const { return HelpType_; }
  void SetHelpType(THelpType Value);

 private:
  std::string Caption_, Hint_, HelpKeyword_;
  bool Enabled_ = true, Visible_ = true, Checked_ = false;
  std::int32_t ImageIndex_ = -1;
  std::int32_t ShortCut_ = 0;
  TStringList Secondary_;
  THelpType HelpType_ = THelpType::htContext;
};

// Called before any custom action runs (a menu item, a tool button, a
// shortcut, a popup, a script): each answers whether the action may run.
// The HTML form views write the field being edited back here, so that the
// command sees what is on screen (a value the field refuses stays unstored;
// the command runs).
using TBeforeActionExecute = std::function<bool(TBasicAction* Action)>;
// Adds one; the answer is its key for RemoveBeforeActionExecute.
int AddBeforeActionExecute(TBeforeActionExecute Hook);
void RemoveBeforeActionExecute(int Key);

class TAction : public TCustomAction {
  NY_CLASS(TAction)
 public:
  explicit TAction(TComponent* AOwner) : TCustomAction(AOwner) {}
};

// What a list tells its watchers (the toolkit's peer): an action joined or
// left the list.
class TActionListWatcher {
 public:
  virtual void ActionAdded(TContainedAction* A) = 0;
  virtual void ActionRemoved(TContainedAction* A) = 0;
  // The list is being freed (its actions still in it); the watcher must
  // leave it now.
  virtual void ListFreed(TActionList* List) = 0;

 protected:
  ~TActionListWatcher() = default;
};

class TActionList : public TComponent {
  NY_CLASS(TActionList)
 public:
  explicit TActionList(TComponent* AOwner);
  // The actions leave the list; they are not freed (their owners free them).
  ~TActionList() override;

  int ActionCount() const { return static_cast<int>(Actions_.size()); }
  TContainedAction* Actions(int Index) const { return Actions_.at(Index); }
  const std::vector<TContainedAction*>& ActionsList() const { return Actions_; }
  // The action named Name (without regard to case), nullptr when none.
  TContainedAction* FindAction(std::string_view Name) const;
  // Runs Update of every action of the list, in list order.
  void UpdateActions();

  void AddWatcher(TActionListWatcher* W);
  void RemoveWatcher(TActionListWatcher* W);

 private:
  friend class TContainedAction;
  void AddAction(TContainedAction* A);
  void RemoveAction(TContainedAction* A);
  std::vector<TContainedAction*> Actions_;
  std::vector<TActionListWatcher*> Watchers_;
};

// The idle update: Update of every action that some client shows
// (TBasicActionLink::ShowsAction), each once, oldest action first. An
// action freed by another's update is skipped. Errors go to the loop's
// exception handler like any other idle error. While no window that shows
// actions is shown (SetActionWindowsShown), the pass looks at no action: a
// program hidden to the tray spends nothing on it, and the first pass after
// a window is shown again brings every action it shows up to date. An
// action that runs (a shortcut, a script) updates itself first all the same
// (TCustomAction::Execute).
void UpdateActionsIdle();
// Answers whether some window that can show actions is shown now; the
// toolkit's peer sets it. Without it (nullptr) every pass looks.
void SetActionWindowsShown(std::function<bool()> Shown);
// Adds UpdateActionsIdle to every idle pass of every loop (nested ones
// included); a second call changes nothing. Remove takes it away.
void InstallActionIdleUpdate();
void RemoveActionIdleUpdate();

}  // namespace ny
