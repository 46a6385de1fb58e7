// The script side of views and actions: the unit NyInterface, and the class
// library's TAction with the properties a view's scripts read.
#include "desktop/views/nyInterfaces.h"
#include "common/nyQtLinks.h"
#include "documents/nyImages.h"
#include "engine/seutils.h"

namespace ny {

namespace {

// ---- TAction, for any action made from TCustomAction ----

TNyAction* AsNy(TCustomAction& A) { return dynamic_cast<TNyAction*>(&A); }

// Each Act wrapper takes the action as a reference and backs one script member of TAction. Members
// that only a TNyAction carries read as empty, nil or 0 on other actions, and writes to them are
// dropped.
bool ActExecute(TBasicAction& A) { return A.Execute(); }
bool ActUpdate(TBasicAction& A) { return A.Update(); }
TComponent* ActActionComponent(TBasicAction& A) { return A.ActionComponent(); }
TNyDocument* ActDocument(TCustomAction& A) { return ActionDocument(&A); }
std::string ActDocumentPath(TCustomAction& A) { return ActionDocumentPath(&A); }
// NyInterface is nil for any action that is not a TNyAction, even when ActionView could find a
// view through its owner chain.
TNyObject* ActNyInterface(TCustomAction& A) { return AsNy(A) ? ActionView(&A) : nullptr; }
// Image is write-only: the name is looked up in the image server, and with no image server the
// index becomes -1 (no image).
void ActSetImage(TCustomAction& A, const std::string& Name) {
  A.SetImageIndex(ImageServer() ? ImageServer()->GetImageIndex(Name) : -1);
}
std::string ActParam(TCustomAction& A) { return ActionParam(&A); }
// Reading Param goes through ActionParam, so a non-empty gadget parameter wins over the value
// written here. On a non-TNyAction the write is ignored.
void ActSetParam(TCustomAction& A, const std::string& V) {
  if (auto* n = AsNy(A)) n->SetParam(V);
}
std::string ActHandler(TCustomAction& A) { return AsNy(A) ? AsNy(A)->Handler : std::string(); }
void ActSetHandler(TCustomAction& A, const std::string& V) {
  if (auto* n = AsNy(A)) n->Handler = V;
}
// Priority exists only on TPriorityAction and its descendants such as TNyAction; on other actions
// it reads 0 and writes are dropped.
std::uint16_t ActPriority(TCustomAction& A) {
  auto* p = dynamic_cast<TPriorityAction*>(&A);
  return p ? p->GetPriority() : 0;
}
void ActSetPriority(TCustomAction& A, std::uint16_t V) {
  if (auto* p = dynamic_cast<TPriorityAction*>(&A)) p->SetPriority(V);
}
std::string ActWhy(TCustomAction& A) { return AsNy(A) ? AsNy(A)->Why : std::string(); }
// A gadget's caption wins over the action's own, so reading Caption right after setting it can
// return a different text when a gadget is in the ActionComponent chain.
std::string ActCaption(TCustomAction& A) {
  if (INyGadget* g = ActionGadget(&A)) return g->GetCaption();
  return A.GetCaption();
}
void ActSetCaption(TCustomAction& A, const std::string& V) { A.SetCaption(V); }
// AccessNames and AccessValues answer only for a TNyAction whose view can be found; otherwise they
// give ''.
std::string ActAccessName(TCustomAction& A, const std::string& Name) {
  TNyInterface* v = AsNy(A) ? ActionView(&A) : nullptr;
  return v ? v->GetAccessName(Name) : std::string();
}
std::string ActAccessValue(TCustomAction& A, const std::string& Name) {
  TNyInterface* v = AsNy(A) ? ActionView(&A) : nullptr;
  return v ? v->GetAccessValue(Name) : std::string();
}
// Unlike NyInterface, View comes from the gadget's GetView rather than the owner chain, and it
// works for any kind of action.
TNyObject* ActView(TCustomAction& A) {
  INyGadget* g = ActionGadget(&A);
  return g ? g->GetView() : nullptr;
}

// A method of a native class that is not a TNyObject class (compile-time
// pass only; the class must be declared already).
void DeclareNativeMethod(const ClassInfo& Native, std::string_view Declaration, TSeNativeInvoker Routine) {
  // Outside compilation there is no compiler and nothing is done. A class that is missing, or a
  // declaration it rejects, throws.
  TSePascalCompiler* c = nyCurrentCompiler();
  if (!c) return;
  TSeCompileTimeClass* ct = c->FindClass(SeUpperCase(Native.ClassName()));
  if (!ct || !ct->AddMethod(Declaration)) throw Exception("Cannot compile " + std::string(Declaration));
  // The runtime item is keyed by the upper-cased member name. The routine is added only when that
  // name is absent or bound to another invoker, so repeated compilations do not stack duplicates.
  const std::string name = SeUpperCase(ParseScriptDeclaration(Declaration).Member);
  TSeRuntimeClass* rc = nyRuntimeImporter().AddClass(Native);
  const TSeRuntimeClass::TClassItem* i = rc->FindItem(name);
  if (!i || i->Invoker != Routine) rc->AddMethod(Routine, name);
}

// A nullptr Get or Set makes the property write-only or read-only. Every property is placed on
// TAction's class info, so all actions made from it share these properties.
template <auto Get, auto Set>
void ActionProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view Types) {
  DeclareScriptProperty(Class, TAction::StaticClassInfo(), Name, Types, sedetail::ThunkOf<Get>(),
                        sedetail::ThunkOf<Set>());
}

// Declares the class library's action for scripts, with what a view adds.
void DeclareActions(const TNyClassInfo& Class) {
  // TCustomAction and TAction are registered before any method is added, because
  // DeclareNativeMethod needs the compile-time class to exist already.
  if (!nyCurrentCompiler()) return;
  RegisterScriptClass(Class, TCustomAction::StaticClassInfo());
  RegisterScriptClass(Class, TAction::StaticClassInfo());
  const ClassInfo& a = TAction::StaticClassInfo();
  DeclareNativeMethod(a, "function Execute: Boolean;", &SelfFnThunk<&ActExecute>);
  DeclareNativeMethod(a, "function Update: Boolean;", &SelfFnThunk<&ActUpdate>);
  // In the type text, the first type is the property's value and any further types are its index,
  // so AccessNames is a String indexed by a String.
  ActionProperty<&ActActionComponent, nullptr>(Class, "ActionComponent", "TComponent");
  ActionProperty<&ActDocument, nullptr>(Class, "Document", "TNyDocument");
  ActionProperty<&ActNyInterface, nullptr>(Class, "NyInterface", "TNyInterface");
  ActionProperty<&ActDocumentPath, nullptr>(Class, "DocumentPath", "String");
  ActionProperty<nullptr, &ActSetImage>(Class, "Image", "String");
  ActionProperty<&ActParam, &ActSetParam>(Class, "Param", "String");
  ActionProperty<&ActHandler, &ActSetHandler>(Class, "Handler", "String");
  ActionProperty<&ActPriority, &ActSetPriority>(Class, "Priority", "Word");
  ActionProperty<&ActWhy, nullptr>(Class, "Why", "String");
  ActionProperty<&ActCaption, &ActSetCaption>(Class, "Caption", "String");
  ActionProperty<&ActCaption, nullptr>(Class, "ComponentCaption", "String");
  ActionProperty<&ActAccessName, nullptr>(Class, "AccessNames", "String String");
  ActionProperty<&ActAccessValue, nullptr>(Class, "AccessValues", "String String");
  ActionProperty<&ActView, nullptr>(Class, "View", "TNyObject");
}

// ---- TNyInterface ----

TBasicAction* FindActionFn(TNyInterface& V, const std::string& S) { return V.FindAction(S); }
// These forward to the view's virtual methods, so a subclass's overrides apply when scripts call
// them. Access reads through HasAccess but writes through SetAccess.
bool ExecuteActionFn(TNyInterface& V, const std::string& S) { return V.ExecuteAction(S); }
bool AccessGet(TNyInterface& V, const std::string& N) { return V.HasAccess(N); }
void AccessSet(TNyInterface& V, const std::string& N, bool B) { V.SetAccess(N, B); }
std::string AccessNameGet(TNyInterface& V, const std::string& N) { return V.GetAccessName(N); }
std::string AccessValueGet(TNyInterface& V, const std::string& N) { return V.GetAccessValue(N); }
void AccessValueSet(TNyInterface& V, const std::string& N, const std::string& S) { V.SetAccessValue(N, S); }

// Holds the ViewModule factory that was in place before InitInterfaces, so DoneInterfaces can put
// it back.
std::function<TNyModule*(TNyModule* Owner)> gOldFactory;

}  // namespace

// The base module's declarations come first, then the action declarations, since the Actions
// property and FindAction return TAction. Actions and FindAction share one lookup.
void TNyInterface::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyModule::RegisterDeclarations(Class);
  DeclareActions(Class);
  RegisterScriptProperty<&AccessGet, &AccessSet>(Class, "Access", "Boolean String");
  RegisterScriptProperty<&AccessNameGet, nullptr>(Class, "AccessNames", "String String");
  RegisterScriptProperty<&AccessValueGet, &AccessValueSet>(Class, "AccessValues", "String String");
  RegisterScriptProperty<&FindActionFn, nullptr>(Class, "Actions", "TAction String");
  RegisterScriptMethod<&ExecuteActionFn>(Class, "function ExecuteAction(const S: String): Boolean;");
  RegisterScriptMethod<&FindActionFn>(Class, "function FindAction(const S: String): TAction;");
  RegisterScriptFunction<&nyActionActivate>(Class, "nyActionActivate", "function nyActionActivate(a: TObject): Boolean;");
  RegisterScriptFunction<&nySetParam>(Class, "nySetParam", "procedure nySetParam(a: TObject; const Param: String);");
  RegisterScriptFunction<&nyGetParam>(Class, "nyGetParam", "function nyGetParam(a: TObject): String;");
}

// The function-local static builds the class info once, with TNyProxy as its parent and AccessList
// published as a property.
const TNyClassInfo& TNyInterface::StaticClassInfo() {
  static TNyClassInfo& c = []() -> TNyClassInfo& {
    static TNyClassInfo k("TNyInterface", TNyProxy::StaticClassInfo(), &NyObjectFactory<TNyInterface>,
                          &TNyInterface::RegisterDeclarations, &TNyInterface::RequiredUnits);
    k.AddProperty(MakeProperty("AccessList", "TStringList", &TNyInterface::GetAccessList));
    return k;
  }();
  return c;
}

void InitInterfaces() {
  RegisterNyClasses({&TNyInterface::StaticClassInfo()});
  gOldFactory = QtLinks().ViewModule;
  // From here on, every view module the link creates is a TNyInterface owned by the given module.
  QtLinks().ViewModule = [](TNyModule* Owner) -> TNyModule* { return new TNyInterface(Owner); };
  InstallActionIdleUpdate();
}

// This undoes InitInterfaces in reverse order, then clears the desktop view so nyDesktopInterface
// gives nil afterwards.
void DoneInterfaces() {
  RemoveActionIdleUpdate();
  QtLinks().ViewModule = gOldFactory;
  gOldFactory = nullptr;
  SetDesktopInterface(nullptr);
}

}  // namespace ny
