// nyInterfaces: TNyInterface, the script-side object of every view. A module
// (through TNyProxy) with named access rights, actions built from the view's
// XML definition (TNyAction) and the view's current context (context values
// and context nodes) against which context-sensitive actions are enabled.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "documents/nyDocuments.h"
#include "platform/core/StringLists.h"
#include "platform/ui/Actions.h"
#include "scripting/nyProxys.h"
#include "scripting/nyScripts.h"

namespace ny {

class TNyInterface;

// Implemented by every gadget control and by the view frame.
class INyGadget {
 public:
  virtual std::string GetDocumentPath() = 0;
  virtual TNyDocument* GetDocument() = 0;
  virtual std::string GetParam() = 0;
  virtual std::string GetCaption() = 0;
  virtual void SetParam(const std::string& S) = 0;
  virtual TNyInterface* GetView() = 0;

 protected:
  ~INyGadget() = default;
};

// Implemented by windows that stand for a view (the main form, the HTML form
// frame, the graph and text view frames).
class INyInterfaceHost {
 public:
  virtual TNyInterface* GetNyInterface() = 0;

 protected:
  ~INyInterfaceHost() = default;
};

enum TNyActionAccess : std::uint8_t {
  aaNone,
  aaRequires,
  aaIsValid,
  aaDisable,
  aaEnable,
  aaShow,
  aaHide,
  aaCheck,
  aaUncheck,
  aaTest,
};
extern const EnumTypeInfo kNyActionAccessType;

// One node of the view's current context.
class TNyContextElement : public TObject {
 public:
  TNyContextElement(std::string AName, TNyBookmark ABookmark, TNyDocument* ADocument);
  std::string Name;
  TNyBookmark Bookmark = 0;
  // The document, nil once it has been freed (it is not owned).
  TNyDocument* Document() const { return ObjectFromHandle<TNyDocument>(Document_); }

 private:
  Handle Document_ = kNilHandle;
};

class TPriorityAction : public TCustomAction {
  NY_CLASS(TPriorityAction)
 public:
  explicit TPriorityAction(TComponent* AOwner) : TCustomAction(AOwner) {}
  std::uint16_t GetPriority() const { return Priority_; }
  void SetPriority(std::uint16_t Value) { Priority_ = Value; }

 private:
  std::uint16_t Priority_ = 0;
};

class TNyAction : public TPriorityAction {
  NY_CLASS(TNyAction)
 public:
  explicit TNyAction(TComponent* AOwner);
  ~TNyAction() override;

  // The rules: kind and argument, in document order.
  std::vector<std::pair<TNyActionAccess, std::string>> Rules;
  std::vector<std::string> Matches;
  std::string Handler;
  std::string Why;

  const std::string& GetParam() const { return Param_; }
  // Param, passed on to every gadget that shows the action.
  void SetParam(const std::string& Value);
  std::string GetHandler() const { return Handler; }
  void SetHandler(const std::string& Value) { Handler = Value; }
  std::string GetWhy() const { return Why; }
  TNyContextElement* Context() const { return Context_; }
  void SetContext(TNyContextElement* E) { Context_ = E; }

  // Installed as OnExecute.
  virtual void ExecuteHandler(TObject* Sender);
  // Installed as OnUpdate.
  virtual void UpdateAccess(TObject* Sender);
  // Reads the action element that is Doc's current node.
  virtual void Load(TNyDocument* Doc);

  // The owning view (the owner as a TNyInterface; EInvalidCast otherwise).
  TNyInterface* OwnerView() const;

 private:
  // Traces an update error once per text.
  void TraceUpdateError(const std::string& Text);
  std::string Param_;
  TNyContextElement* Context_ = nullptr;
  std::set<std::string> TracedErrors_;
};

// The view of an action: from its ActionComponent (the action itself when
// none) up the owner chain, the first TNyInterface or INyInterfaceHost that
// gives one; nil when none.
TNyInterface* ActionView(TBasicAction* A);
// The gadget of an action's ActionComponent chain; nil when none.
INyGadget* ActionGadget(TBasicAction* A);
// The action's document: the gadget's, else (a TNyAction owned by a module)
// the document of the window the module stands for; nil when none.
TNyDocument* ActionDocument(TBasicAction* A);
std::string ActionDocumentPath(TBasicAction* A);
// The gadget's parameter when not empty, else a TNyAction's own Param.
std::string ActionParam(TBasicAction* A);

class TNyInterface : public TNyProxy {
  NY_OBJECT(TNyInterface)
 public:
  explicit TNyInterface(TComponent* AOwner);
  ~TNyInterface() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyProxy"; }

  // Name=value lines; access keywords have the value "true".
  TStringList AccessList;
  TStringList ContextValues;
  // Module ids whose actions this view can find too.
  TStringList Links;
  const std::vector<std::unique_ptr<TNyContextElement>>& ContextElements() const { return ContextElements_; }
  const std::vector<TNyAction*>& ContextActions() const { return ContextActions_; }

  // The seven operations of a view, in this order.
  virtual TBasicAction* FindAction(const std::string& S);
  virtual bool HasAccess(const std::string& Name);
  virtual bool IsValid(const std::string& Name);
  virtual std::string GetAccessName(const std::string& Name);
  virtual std::string GetAccessValue(const std::string& Name);
  virtual void SetAccessValue(const std::string& Name, const std::string& Value);
  virtual void ContextChanged();

  TActionList* ActionList() const { return ActionList_; }
  void SetActionList(TActionList* List);
  void SetupFromDoc(TNyDocument* Doc) override;
  void ClearScript() override;
  void SetAccess(const std::string& Name, bool Value);
  void ApplyAccessSwitch(const std::string& Text);
  void AddContextValues(const std::string& Text);
  void AddContextElement(const std::string& Name, TNyBookmark Bookmark, TNyDocument* Document);
  void ClearContext();
  void ListContextActions(TStrings* Strings);
  // Update of every action in ActionList.
  void UpdateActions();
  // The script's ExecuteAction: False when there is no such action.
  bool ExecuteAction(const std::string& S);

  void LoadAccess(TNyDocument* Doc);
  void LoadActions(TNyDocument* Doc);
  // Frees every action of ActionList that this view owns.
  void ClearOwnActions();

  // Used by TNyAction.
  void AddContextAction(TNyAction* A);
  void RemoveContextAction(TNyAction* A);

  TStringList* GetAccessList() const { return const_cast<TStringList*>(&AccessList); }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TActionList* ActionList_ = nullptr;
  std::vector<std::unique_ptr<TNyContextElement>> ContextElements_;
  std::vector<TNyAction*> ContextActions_;
};

// Query matches EntryName: a Query ending in "*" matches every name that
// begins with the rest (upper case); otherwise equal without regard to case.
bool AccessNameMatches(const std::string& Query, const std::string& EntryName);

// The desktop's view; nil until the desktop window sets it.
TNyInterface* nyDesktopInterface();
void SetDesktopInterface(TNyInterface* View);

// A view script's handler answers (a Boolean argument or start value is
// TNyVariant::OfBool): an answer read as a Boolean (the text "true" in any
// case, else a non-zero number; '', Empty and Null are false); an answer as
// text (a string, a whole number written out, else '').
bool VTrue(const TNyVariant& V);
std::string VText(const TNyVariant& V);

// The script functions of the unit.
bool nyActionActivate(TObject* A);
void nySetParam(TObject* A, const std::string& Param);
std::string nyGetParam(TObject* A);

// Unit start-up: registers TNyInterface, makes view modules TNyInterfaces
// (the link QtLinks().ViewModule) and installs the idle action update; the end undoes it.
void InitInterfaces();
void DoneInterfaces();

}  // namespace ny
