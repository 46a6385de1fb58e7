/*
 * Implements script modules. Each `TNyModule` owns a script, its timers and its contexts, is
 * listed globally and found by Id, and is reached from scripts through the properties and methods
 * registered here. A module is set up from an XML document: child modules, the debug flag, a
 * script taken from a file or from inline comments, and timers; then its script runs. Contexts own
 * completions, whose shared state may be closed from any thread. Closing posts an idle pass, in
 * which every module lets its contexts fire finished or timed-out completions into a script
 * handler looked up along the module's parent chain. Objects that script code may free are held by
 * `Handle` and checked again with `Alive` after each call into a script.
 */
#include "scripting/nyModules.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {
// Every module from construction until destruction or `TakeOffDuty`, in creation order. `Module()`
// searches this list and `ProcessModulesIdle` walks it.
std::vector<TNyModule*> gModules;
// Modules taken off duty while their code may still run; freed later.
std::vector<Handle> gOffDuty;
// Supplies the default names "module0", "module1" and so on. It is never reset, so no two modules
// get the same default name.
int gCounter = 0;

bool IsModule(const TComponent* C) { return dynamic_cast<const TNyModule*>(C) != nullptr; }

// Counts '\n' only, so "a\r\nb" counts 1, which is what maps a row of the collected text to a file
// line.
int LineFeeds(std::string_view S) { return static_cast<int>(std::count(S.begin(), S.end(), '\n')); }

// The comment text inside every "inlinescript" element below N, in order;
// Pieces gets, for each comment, the script row it starts at and the line of
// the document's file where its text begins.
void CollectInline(xmlNodePtr N, std::string& Out, std::vector<std::pair<int, int>>& Pieces) {
  // Recurses into every child element, including `inlinescript` elements themselves. Comments from
  // nested elements are collected in document order.
  for (xmlNodePtr c = N ? N->children : nullptr; c; c = c->next) {
    if (xml::IsElement(c) && xml::NodeName(c) == "inlinescript") {
      // The element's line, plus the line ends of what comes before the
      // comment inside it, is the comment's first line (the element keeps
      // its line in a copied document, a comment does not).
      const long line = xml::LineOf(c);
      // Counts the line feeds of every text child met so far in this element, comments included,
      // so a second comment in the same element starts below the first.
      int before = 0;
      for (xmlNodePtr t = c->children; t; t = t->next) {
        if (!t->content) continue;
        const std::string_view text(reinterpret_cast<const char*>(t->content));
        if (t->type == XML_COMMENT_NODE) {
          // The row is the number of line feeds already in `Out` plus one. For example, after a
          // first piece "x\ny" and its "\r\n", `Out` holds 2 line feeds, so the next comment
          // starts at row 3. A piece is recorded only when the element's line is known (positive).
          if (line > 0) Pieces.emplace_back(LineFeeds(Out) + 1, static_cast<int>(line) + before);
          Out += Utf8ToCp1250(text);
        }
        before += LineFeeds(text);
      }
      // Each element ends its text with a line break, even one holding no comment, so the next
      // element's text starts on a fresh row.
      Out += "\r\n";
    }
    if (c->type == XML_ELEMENT_NODE) CollectInline(c, Out, Pieces);
  }
}

// The module behind an object that may be gone.
template <class T>
T* Alive(Handle H) {
  return ObjectFromHandle<T>(H);
}

// `gInPass` and `gPassAgain` guard `ProcessModulesIdle` against re-entry. A nested request only
// sets `gPassAgain`, and the outer pass then loops once more instead of recursing.
bool gInPass = false;
bool gPassAgain = false;
}  // namespace

// ---------------------------------------------------------------------------
// TNyTimer

const ClassInfo& TNyTimer::StaticClassInfo() {
  static const ClassInfo info("TNyTimer", &TComponent::StaticClassInfo());
  return info;
}

TNyTimer::TNyTimer(TNyModule* Module, std::int64_t IntervalMs, std::string Handler)
    : TComponent(nullptr), Module_(Module), Interval_(IntervalMs), Handler_(std::move(Handler)) {}

// Disabling removes the event-loop timer, so no tick can come after the object is gone.
TNyTimer::~TNyTimer() { SetEnabled(false); }

void TNyTimer::SetEnabled(bool On) {
  // A call that does not change the state does nothing, so enabling twice never adds a second loop
  // timer.
  if (On == Enabled()) return;
  if (!On) {
    // The loop timer is removed only while the loop it was added to is still the main loop;
    // otherwise it is only forgotten.
    if (Loop_ && MainEventLoop() == Loop_) Loop_->removeTimer(LoopTimer_);
    LoopTimer_ = 0;
    Loop_ = nullptr;
    return;
  }
  Loop_ = MainEventLoop();
  if (!Loop_) return;  // no loop, no ticks
  const Handle self = GetHandle();
  // The interval is at least 1 ms, so an interval of 0 still ticks. The callback holds a handle
  // rather than `this`, so a tick arriving after the timer is freed does nothing.
  LoopTimer_ = Loop_->addTimer(std::max<std::int64_t>(Interval_, 1), [self] {
    if (auto* t = Alive<TNyTimer>(self)) t->Module_->TimerFired(t);
  });
}

// ---------------------------------------------------------------------------
// TNyCompletionState

bool TNyCompletionState::Close(const std::string& ResultValue, const std::string& ErrorValue, bool Binary) {
  {
    std::lock_guard<std::mutex> g(Lock_);
    // Once the completion object is gone, has timed out or has been delivered, a late `Close`
    // changes nothing and reports false.
    if (Orphaned_ || TimedOut_ || Delivered_) return false;
    ResultValue_ = ResultValue;
    ErrorValue_ = ErrorValue;
    Binary_ = Binary;
    Done_ = true;
  }
  // Posted after the lock is released; the idle pass this posts is where `Fire` delivers the
  // result on the main loop.
  nyPostModulesIdle();
  return true;
}

// ---------------------------------------------------------------------------
// TNyModule

const TNyClassInfo& TNyModule::StaticClassInfo() {
  // The class info is built once, on the first call, with its properties added inside the
  // initialiser.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyModule", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyModule>,
                          &TNyModule::RegisterDeclarations, &TNyModule::RequiredUnits);
    using M = TNyModule;
    // Of these properties only `Debug` and `ScriptSource` have setters; the rest are read-only to
    // scripts.
    c.AddProperty(MakeProperty("Parent", "TNyModule", &M::GetParent));
    c.AddProperty(MakeProperty("Count", "Integer", &M::Count));
    c.AddProperty(MakeProperty("Id", "String", &M::GetId));
    c.AddProperty(MakeProperty("Params", "TNyDocument", &M::Params));
    c.AddProperty(MakeProperty("Script", "TNyScript", &M::Script));
    c.AddProperty(MakeProperty("Debug", "Boolean", &M::GetDebug, &M::SetDebug));
    c.AddProperty(MakeProperty("ScriptSource", "String", &M::GetScriptSource, &M::SetScriptSource));
    c.AddProperty(MakeProperty("RunProcIndex", "Integer", &M::RunProcIndex));
    return c;
  }();
  return info;
}

namespace {
// Free functions that adapt member calls to the form
// `RegisterScriptFunction`/`RegisterScriptMethod` take; each one only forwards its arguments.
TNyModule* ModuleFn(const std::string& Id) { return Module(Id); }
TNyModule* ItemsFn(TNyModule& M, const std::string& Index) { return M.GetItems(Index); }
void GetScriptMessagesFn(TNyModule& M, TNyDocument* d) { M.GetScriptMessages(d); }
TNyCompletion* ModInitCompletionFn(TNyModule& M, const std::string& Id, const std::string& Handler,
                                   const std::string& Ctx, std::uint32_t Timeout) {
  return M.InitCompletion(Id, Handler, Ctx, Timeout);
}
bool ModCloseCompletionFn(TNyModule& M, const std::string& Id, bool Binary, const std::string& R,
                          const std::string& E) {
  return M.CloseCompletion(Id, Binary, R, E);
}
TNyVariant ExecuteFn(TNyModule& M, const std::string& Name, const TNyVariant& D, std::span<const TNyVariant> P) {
  return M.Execute(Name, D, P);
}
TNyVariant ExecuteSafeFn(TNyModule& M, const std::string& Name, const TNyVariant& D, std::span<const TNyVariant> P) {
  return M.ExecuteSafe(Name, D, P);
}
TNyModule* RestartModuleFn(TNyModule& M, const std::string& Id, const std::string& Path) {
  return M.RestartModule(Id, Path);
}
void LoadFromFileFn(TNyModule& M, const std::string& Path) { M.LoadFromFile(Path); }
void LoadFromDocFn(TNyModule& M, TNyDocument* d) { M.LoadFromDoc(d); }
void RunScriptFn(TNyModule& M, bool Wait) { M.RunScript(Wait); }
void SetNameFn(TNyModule& M, const std::string& Name) { M.SetName(Name); }
void SetObjectsFn(TNyModule& M, const std::string& Id, TNyObject* V) { M.SetObjects(Id, V); }
void ProfileStartFn(TNyModule& M) { M.ProfileStart(); }
void ProfileEndFn(TNyModule& M) { M.ProfileEnd(); }
TNyCompletion* CtxInitCompletionFn(TNyContext& C, const std::string& Id, const std::string& Handler,
                                   const std::string& Ctx, std::uint32_t Timeout) {
  return C.InitCompletion(Id, Handler, Ctx, Timeout);
}
bool CtxCloseCompletionFn(TNyContext& C, const std::string& Id, bool Binary, const std::string& R,
                          const std::string& E) {
  return C.CloseCompletion(Id, Binary, R, E);
}
void RunFn(TNyCompletion& C, TNyObject* o) { C.Run(o); }
// A script's Close stores the outcome as text.
void CloseFn(TNyCompletion& C, const std::string& R, const std::string& E) { C.Close(R, E, false); }
}  // namespace

void TNyModule::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  // Declares the record type `TRect` for scripts that use this class.
  RegisterScriptType(Class, "TRect", "record Left, Top, Right, Bottom: Integer; end;");
  RegisterScriptFunction<&ModuleFn>(Class, "Module", "function Module(const Id: String): TNyModule;");
  RegisterScriptProperty<&ItemsFn, nullptr>(Class, "Items", "TNyModule String");
  RegisterScriptMethod<&GetScriptMessagesFn>(Class, "procedure GetScriptMessages(d: TNyDocument);");
  RegisterScriptMethod<&ModInitCompletionFn>(
      Class,
      "function InitCompletion(const Id,Handler,ContextString: String; Timeout: Cardinal): TNyCompletion;");
  RegisterScriptMethod<&ModCloseCompletionFn>(
      Class, "function CloseCompletion(const Id: String; Binary: Boolean; const Result,Error: String): Boolean;");
  RegisterScriptMethod<&ExecuteFn>(
      Class,
      "function Execute(const Name: String; const DefaultValue: Variant; const Params: array of Variant): Variant;");
  RegisterScriptMethod<&ExecuteSafeFn>(Class,
                                       "function ExecuteSafe(const Name: String; const DefaultValue: Variant; "
                                       "const Params: array of Variant): Variant;");
  RegisterScriptMethod<&RestartModuleFn>(Class, "function RestartModule(const Id,Path: String): TNyModule;");
  RegisterScriptMethod<&LoadFromFileFn>(Class, "procedure LoadFromFile(const Path: String);");
  RegisterScriptMethod<&LoadFromDocFn>(Class, "procedure LoadFromDoc(d: TNyDocument);");
  RegisterScriptMethod<&RunScriptFn>(Class, "procedure RunScript(Wait: Boolean);");
  RegisterScriptMethod<&SetNameFn>(Class, "procedure SetName(const Name: String);");
  RegisterScriptMethod<&SetObjectsFn>(Class, "procedure SetObjects(const Id: String; const Value: TNyObject);");
  RegisterScriptMethod<&ProfileStartFn>(Class, "procedure ProfileStart;");
  RegisterScriptMethod<&ProfileEndFn>(Class, "procedure ProfileEnd;");
}

TNyModule::TNyModule(TComponent* AOwner) : TNyObject(AOwner) {
  // `Params_` is a document not owned by the module; the destructor frees it explicitly.
  Params_ = new TNyDocument(NyUnownedOwner);
  // Each new module gets a fresh default name and joins `gModules` at the end, so the list stays
  // in creation order.
  SetName("module" + std::to_string(gCounter++));
  gModules.push_back(this);
}

TNyModule::~TNyModule() {
  Destroying();
  ClearScript();
  // Iterates over a copy, because each context's destructor erases itself from `Contexts_`.
  for (TNyContext* c : std::vector<TNyContext*>(Contexts_)) TObject::Free(c);
  Contexts_.clear();
  for (TNyTimer* t : Timers_) TObject::Free(t);
  Timers_.clear();
  TObject::Free(Params_);
  Params_ = nullptr;
  // The module leaves the global list last, after its script, contexts, timers and parameters are
  // gone.
  std::erase(gModules, this);
}

TNyModule* TNyModule::GetParent() const {
  // Walks up through the owners, skipping any that are not modules, and returns the nearest
  // module, or null at the top.
  for (TComponent* o = Owner(); o; o = o->Owner())
    if (auto* m = dynamic_cast<TNyModule*>(o)) return m;
  return nullptr;
}

void TNyModule::SetDebug(bool Value) {
  Debug_ = Value;
  if (Script_) Script_->SetDebug(Value);
}

void TNyModule::ProfileStart() {
  // Acts only when the script has a debugger and the `RestartProfile` link is set; otherwise it
  // does nothing.
  if (Script_ && Script_->Debugger())
    if (const auto& restart = QtLinks().RestartProfile) restart(Script_);
}

void TNyModule::ProfileEnd() {
  if (Script_ && Script_->Debugger()) Script_->ConnectDebugger(true, true);
}

std::string TNyModule::GetScriptSource() const { return Script_ ? Script_->GetSource() : std::string(); }

void TNyModule::SetScriptSource(const std::string& Text) { SetScriptSourceOfClass(Text, nullptr); }

void TNyModule::SetScriptSourceOfClass(const std::string& Text, const TNyClassInfo* Engine) {
  if (Script_) {
    TNyScript* s = Script_;
    // `Script_` is cleared before the old script is freed, so nothing reached during the free sees
    // a half-destroyed script.
    Script_ = nullptr;
    if (s->InCall()) {
      // Its code is on the stack: it goes once the call has returned.
      RemoveComponent(s);
      // The script is taken out of this module's components first and freed later, once its
      // running call has returned.
      nyDeferFree(s);
    } else {
      TObject::Free(s);
    }
  }
  // Empty text leaves the module with no script; `RunScript`, `Execute` and the rest then do
  // nothing or return their defaults.
  if (Text.empty()) return;
  Script_ = nyNewScript(this, Engine);
  const Handle self = GetHandle();
  // The context hook holds the module's handle, so a script that outlives its module never calls
  // into a freed module.
  Script_->OnContext = [self](TNyScript* Sender, std::string& Text) {
    if (auto* m = Alive<TNyModule>(self)) m->ContextEvent(Sender, Text);
  };
  Script_->SetSource(Text);
}

int TNyModule::Count() const {
  int n = 0;
  // Counts direct children that are modules; other components are ignored.
  for (int i = 0; i < ComponentCount(); ++i) n += IsModule(Components(i));
  return n;
}

TNyModule* TNyModule::GetItems(const std::string& Index) const {
  const std::int32_t n = nyToInteger(Index, -1);
  // An index made only of digits and spaces, with a non-negative value, counts module children in
  // order. For example, "1" gives the second module child, skipping other components, and an index
  // past the end gives null. Any other text is looked up as a component name, and the result is
  // null if that component is not a module.
  if (n >= 0 && !Index.empty() && Index.find_first_not_of("0123456789 ") == std::string::npos) {
    int k = 0;
    for (int i = 0; i < ComponentCount(); ++i)
      if (auto* m = dynamic_cast<TNyModule*>(Components(i))) {
        if (k == n) return m;
        ++k;
      }
    return nullptr;
  }
  return dynamic_cast<TNyModule*>(FindComponent(Index));
}

void TNyModule::GetScriptMessages(TNyDocument* d) {
  if (!Script_ || !d) return;
  for (const TNyScriptMessage& m : Script_->Messages()) {
    TNyCursorScope message(d, TNyCursorEntry::New, "message");
    d->SetValues("text", m.Text);
    d->SetValues("line", std::to_string(m.Pos & 0xFFFF));
    d->SetValues("column", std::to_string(m.Pos >> 16));
  }
}

TNyCompletion* TNyModule::InitCompletion(const std::string& Id, const std::string& Handler,
                                         const std::string& ContextString, std::uint32_t Timeout) {
  // Each call creates a new context owned by this module. That context is freed in `Idle` once its
  // completions have fired, unless it is kept alive.
  auto* c = new TNyContext(this);
  return c->InitCompletion(Id, Handler, ContextString, Timeout);
}

bool TNyModule::CloseCompletion(const std::string& Id, bool Binary, const std::string& Result,
                                const std::string& Error) {
  // Iterates over a copy of the list; the first context holding a completion with this Id closes
  // it and ends the search.
  for (TNyContext* c : std::vector<TNyContext*>(Contexts_))
    if (c->CloseCompletion(Id, Binary, Result, Error)) return true;
  return false;
}

namespace {
// Splits "id.proc" (a name without "." is a procedure of "Self").
void SplitName(const std::string& Name, std::string& Id, std::string& Proc) {
  // A name without a dot calls a procedure of this module. With a dot, the trimmed first token is
  // the module id and `Proc` keeps what `nyNextToken` leaves, untrimmed.
  if (Name.find('.') == std::string::npos) {
    Id = "Self";
    Proc = nyTrim(Name);
    return;
  }
  std::string rest = Name;
  Id = nyTrim(nyNextToken(rest, '.'));
  Proc = rest;
}
}  // namespace

static TNyModule* FindTarget(TNyModule* M, const std::string& Id) {
  // An empty Id or "Self" (in any case) means `M` itself. Otherwise the Id is looked up as given,
  // then again with "${Self}" replaced by `M`'s name; for a module named "main", "${Self}_child"
  // is looked up as "main_child".
  if (Id.empty() || AnsiSameText(Id, "Self")) return M;
  if (TNyModule* t = Module(Id)) return t;
  return Module(nyReplaceText(Id, "${Self}", M->Name()));
}

TNyVariant TNyModule::Execute(const std::string& Name, const TNyVariant& DefaultValue,
                              std::span<const TNyVariant> Params) {
  RunProcIndex_ = -1;
  std::string id, proc;
  SplitName(Name, id, proc);
  TNyModule* target = FindTarget(this, id);
  // A missing target, or a target without a loaded script, yields `DefaultValue` without an error.
  if (!target || !target->Script_ || !target->Script_->IsLoaded()) return DefaultValue;
  return target->Script_->Execute(proc, DefaultValue, Params);
}

TNyVariant TNyModule::ExecuteSafe(const std::string& Name, const TNyVariant& DefaultValue,
                                  std::span<const TNyVariant> Params) {
  // Unlike `Execute`, the name is not split at a dot: only this module's own script is asked.
  if (!Script_ || !Script_->IsLoaded()) return DefaultValue;
  return Script_->ExecuteSave(Name, DefaultValue, Params);
}

void TNyModule::ExecuteInChain(const std::string& Name, const TNyVariant& DefaultValue, TNyVariant& Result,
                               std::span<const TNyVariant> Params) {
  RunProcIndex_ = -1;
  std::string id, proc;
  SplitName(Name, id, proc);
  // `Result` starts as `DefaultValue` and is passed to each `CallFunction` in turn, so it keeps
  // the default when no module has the function.
  Result = DefaultValue;
  const Handle self = GetHandle();
  // Tries the target, then each of its parents, until a script has the function (index >= 0). The
  // caller's `RunProcIndex_` ends at that index, or at -1 when none has it. Both handles are
  // checked again after each call, because the script may free either module.
  for (TNyModule* m = FindTarget(this, id); m;) {
    const Handle mh = m->GetHandle();
    int index = -1;
    if (m->Script_) index = m->Script_->CallFunction(proc, Result, Params);
    TNyModule* me = Alive<TNyModule>(self);
    if (me) me->RunProcIndex_ = index;
    if (index >= 0) return;
    m = Alive<TNyModule>(mh);
    m = m ? m->GetParent() : nullptr;
  }
}

void TNyModule::TakeOffDuty() {
  // Stops the timers, leaves `gModules` so `Module()` no longer finds it, and leaves its owner.
  // The handle is kept so `DoneModules` can free it if the deferred free has not yet done so.
  for (TNyTimer* t : Timers_) t->SetEnabled(false);
  std::erase(gModules, this);
  if (Owner()) Owner()->RemoveComponent(this);
  gOffDuty.push_back(GetHandle());
  nyDeferFree(this);
}

TNyModule* TNyModule::RestartModule(const std::string& Id, const std::string& Path) {
  if (TNyModule* old = Module(Id)) {
    // The caller itself or one of its ancestors may be running its script now.
    bool busy = old->Script_ && old->Script_->InCall();
    // The old module counts as busy if its script is in a call, or if the caller is the old module
    // or one of its descendants.
    for (TNyModule* m = this; m && !busy; m = m->GetParent()) busy = m == old;
    if (busy) old->TakeOffDuty();
    else TObject::Free(old);
  }
  const auto& viewModule = QtLinks().ViewModule;
  // The `ViewModule` link, when set, creates the module; otherwise it is a plain module owned by
  // this one.
  TNyModule* m = viewModule ? viewModule(this) : new TNyModule(this);
  const Handle mh = m->GetHandle();
  // If setting up the new module fails, it is freed (if still alive) and the error passes on. The
  // old module with that Id is already gone at this point.
  try {
    if (!Id.empty()) m->SetName(Id);
    nyCheckScriptOrigin(Path);
    auto* d = new TNyDocument(NyUnownedOwner);
    try {
      // `SetParams` copies the loaded document into the module's own `Params_`, so the temporary
      // document is freed on both paths.
      d->LoadFromURL(Path, true);
      m->SetParams(d);
    } catch (...) {
      TObject::Free(d);
      throw;
    }
    TObject::Free(d);
  } catch (...) {
    if (auto* alive = Alive<TNyModule>(mh)) TObject::Free(alive);
    throw;
  }
  return m;
}

void TNyModule::SetupFromDoc(TNyDocument* Doc) {
  // Setup reads from the document's current node, or from its root element when no node is
  // current.
  xmlNodePtr me = Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement();
  // Child modules are started, and their scripts run, before this module's own script is loaded.
  for (xmlNodePtr n : xml::ChildrenNamed(xml::FirstChildNamed(me, "modules"), "module"))
    RestartModule(xml::AttrCp(n, "id"), nyResolveUrl(xml::AttrCp(n, "path"), Doc->DocPath));
  Debug_ = nyToBoolean(xml::ChildTextCp(me, "debug"), false);
  if (xmlNodePtr s = xml::FirstChildNamed(me, "script")) {
    const std::string path = xml::AttrCp(s, "path");
    if (!path.empty()) {
      // Its rows are the file's lines: a message names the file and line.
      const std::string url = nyResolveUrl(path, Doc->DocPath);
      SetScriptSource(nyLoadScriptText(url));
      if (Script_) Script_->SetSourceOrigin({url, {{1, 1}}});
    }
  } else {
    std::string text;
    TNyScript::TSourceOrigin origin;
    // Without a `script` element, the script is the text of all `inlinescript` comments, with each
    // piece recording where it came from in the document's file.
    CollectInline(me, text, origin.Pieces);
    SetScriptSource(text);
    if (Script_ && !origin.Pieces.empty()) {
      origin.File = Doc->DocPath;
      Script_->SetSourceOrigin(std::move(origin));
    }
  }
  for (xmlNodePtr n : xml::ChildrenNamed(xml::FirstChildNamed(me, "timers"), "timer")) {
    std::string id = xml::AttrCp(n, "id");
    // The shown name only builds the default handler name. For example, an unnamed timer after two
    // others becomes "timer2", with the handler "On_timer2_Tick".
    const std::string shown = id.empty() ? "timer" + std::to_string(Timers_.size()) : id;
    const std::string intervalText = xml::ChildTextCp(n, "interval");
    // An empty interval means 1000 ms; otherwise the value comes from `nyToInteger` with 1000 as
    // its fallback.
    const std::int32_t interval = intervalText.empty() ? 1000 : nyToInteger(nyTrim(intervalText), 1000);
    std::string handler = nyTrim(xml::ChildTextCp(n, "handler"));
    if (handler.empty()) handler = "On_" + shown + "_Tick";
    auto* t = new TNyTimer(this, interval, handler);
    try {
      // A negative interval, or a failing `SetName`, frees this timer and stops the loop. Timers
      // created before it stay in `Timers_` and keep running.
      if (interval < 0) throw ERangeError("Range check error");
      t->SetName(id);
    } catch (...) {
      TObject::Free(t);
      throw;
    }
    Timers_.push_back(t);
    // The timer is started only after it is in `Timers_`, so the destructor frees every timer that
    // might tick.
    t->SetEnabled(true);
  }
}

void TNyModule::LoadFromDoc(TNyDocument* d) {
  ClearScript();
  SetupFromDoc(d);
  if (!Script_) return;
  const std::string name = Script_->ScriptName;
  // Every "+Running" notice is matched by "-... run" on both the normal and the error path.
  nyAnimate("+Running " + name, 0);
  try {
    RunScript(true);
  } catch (...) {
    nyAnimate("-" + name + " run", 0);
    throw;
  }
  nyAnimate("-" + name + " run", 0);
}

void TNyModule::SetParams(TNyDocument* Doc) {
  if (Doc) {
    // `Params_` is reset to a root element named by the document's `XId`, then filled from the
    // document. Without a document it becomes "<dummy/>". Either way, imports are processed and
    // the result is loaded as this module's setup.
    Params_->SetXmlString("<" + Doc->XId() + "/>");
    Params_->XCloneFrom(Doc);
    Params_->DocPath = Doc->DocPath;
  } else {
    Params_->SetXmlString("<dummy/>");
  }
  Params_->XProcessImports();
  LoadFromDoc(Params_);
}

void TNyModule::LoadFromFile(const std::string& Path) {
  // A ".NYS" file (in any case) is raw script text and runs at once; any other path is loaded as
  // an XML document.
  if (AnsiSameText(nyExtractFileExt(Path), ".NYS")) {
    ClearScript();
    SetScriptSource(nyLoadScriptText(nyResolveUrl(Path, "")));
    if (!Script_) return;
    const std::string name = Script_->ScriptName;
    nyAnimate("+Running " + name, 0);
    try {
      RunScript(true);
    } catch (...) {
      nyAnimate("-" + name + " run", 0);
      throw;
    }
    nyAnimate("-" + name + " run", 0);
    return;
  }
  auto* d = new TNyDocument(NyUnownedOwner);
  try {
    d->LoadFromURL(Path, false);
    LoadFromDoc(d);
  } catch (...) {
    TObject::Free(d);
    throw;
  }
  TObject::Free(d);
}

void TNyModule::RunScript(bool Wait) {
  if (!Script_) return;
  Script_->SetDebug(Debug_);
  // With `Wait` the script runs to its end before returning; otherwise `Run` is called instead.
  if (Wait) Script_->RunToEnd();
  else Script_->Run();
}

void TNyModule::SetObjects(const std::string& Id, TNyObject* Value) {
  if (Script_) Script_->SetGlobal(Id, Value);
}

TNyContext* TNyModule::CurrentContext() const { return Alive<TNyContext>(CurrentContext_); }

void TNyModule::ContextEvent(TNyScript* Sender, std::string& Text) {
  TNyContext* current = nullptr;
  // "create" makes a keep-alive context with a new unique name and hands that name back through
  // `Text`.
  if (Text == "create") {
    static std::uint64_t counter = 0;
    current = new TNyContext(this);
    current->SetName("context" + std::to_string(++counter));
    current->SetKeepAlive(true);
    Text = current->Name();
  } else if (Text == "destroy") {
    // "destroy" only drops the keep-alive flag, so the context is freed in `Idle` after its
    // completions have fired.
    if (TNyContext* c = CurrentContext()) c->SetKeepAlive(false);
  } else {
    // Any other text selects a context by name; empty text never matches, and with equal names the
    // last one wins.
    for (TNyContext* c : Contexts_)
      if (!Text.empty() && c->Name() == Text) current = c;
    if (!current) nyTrace("Context " + Text + " not found");
  }
  // The current context becomes null when none was found, and also after "destroy".
  CurrentContext_ = current ? current->GetHandle() : kNilHandle;
  if (!Sender) return;
  Sender->ContextDocument = current ? current->Document() : nullptr;
  const Handle sh = Sender->GetHandle();
  // Dead scripts are pruned and the sender is listed once, so that `~TNyContext` can clear every
  // listed script's `ContextDocument`.
  std::erase_if(ContextUsers_, [](Handle h) { return !Alive<TNyScript>(h); });
  if (std::find(ContextUsers_.begin(), ContextUsers_.end(), sh) == ContextUsers_.end()) ContextUsers_.push_back(sh);
}

void TNyModule::TimerFired(TNyTimer* Timer) {
  // A tick arriving while the module is being destroyed stops the timer instead of running script.
  if (IsDestroying()) {
    Timer->SetEnabled(false);
    return;
  }
  const Handle th = Timer->GetHandle();
  try {
    const TNyVariant args[1];
    // The handler is called with no arguments and a default of false, through `Execute`, so a name
    // of the form "id.proc" targets another module.
    Execute(Timer->Handler(), TNyVariant::OfBool(false), std::span<const TNyVariant>(args, 0));
  } catch (const std::exception& e) {
    if (auto* t = Alive<TNyTimer>(th)) t->SetEnabled(false);
    nyTrace("Timer aborted due to error:\r\n" + ExceptionMessage(e));
  }
}

void TNyModule::Idle() {
  const Handle self = GetHandle();
  std::vector<Handle> contexts;
  // The contexts are held by handle, because firing completions runs script that may free contexts
  // or this module.
  for (TNyContext* c : Contexts_) contexts.push_back(c->GetHandle());
  for (Handle h : contexts) {
    TNyContext* c = Alive<TNyContext>(h);
    if (!c || !Alive<TNyModule>(self)) continue;
    // A context is freed once `FireCompletions` reports it finished.
    if (c->FireCompletions()) {
      if ((c = Alive<TNyContext>(h))) TObject::Free(c);
    }
  }
  // `On_Idle` is skipped while it is already running for this module (`IdleDepth_`), and for good
  // once a call found no such function.
  if (!Alive<TNyModule>(self) || IdleDepth_ != 0 || !CallOnIdle_) return;
  ++IdleDepth_;
  try {
    if (Script_) {
      TNyVariant r = TNyVariant::Null();
      const bool found = Script_->CallFunction("On_Idle", r, {}) >= 0;
      if (Alive<TNyModule>(self)) CallOnIdle_ = found;
    } else {
      CallOnIdle_ = false;
    }
  } catch (...) {
    // The depth is restored on failure too, but only while the module still exists.
    if (Alive<TNyModule>(self)) --IdleDepth_;
    throw;
  }
  if (Alive<TNyModule>(self)) --IdleDepth_;
}

// ---------------------------------------------------------------------------
// TNyContext

const TNyClassInfo& TNyContext::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyContext", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyContext>,
                          &TNyContext::RegisterDeclarations, &TNyContext::RequiredUnits);
    using C = TNyContext;
    c.AddProperty(MakeProperty("Document", "TNyDocument", &C::Document));
    c.AddProperty(MakeProperty("KeepAlive", "Boolean", &C::GetKeepAlive, &C::SetKeepAlive));
    c.AddProperty(MakeProperty("Module", "TNyModule", &C::Module));
    return c;
  }();
  return info;
}

void TNyContext::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&CtxInitCompletionFn>(
      Class,
      "function InitCompletion(const Id,Handler,ContextString: String; Timeout: Cardinal): TNyCompletion;");
  RegisterScriptMethod<&CtxCloseCompletionFn>(
      Class, "function CloseCompletion(const Id: String; Binary: Boolean; const Result,Error: String): Boolean;");
}

TNyContext::TNyContext(TComponent* AOwner) : TNyObject(AOwner) {
  auto* m = dynamic_cast<TNyModule*>(AOwner);
  // A context must be owned by a module. Otherwise it leaves its owner and the constructor raises.
  if (!m) {
    if (AOwner && AOwner != NyUnownedOwner) AOwner->RemoveComponent(this);
    throw Exception("TNyContext out of TNyModule");
  }
  // The context's document is owned by the context.
  Document_ = new TNyDocument(this);
  m->Contexts_.push_back(this);
}

TNyContext::~TNyContext() {
  if (auto* m = dynamic_cast<TNyModule*>(Owner())) {
    std::erase(m->Contexts_, this);
    // No script keeps pointing at this context's document.
    for (Handle h : m->ContextUsers_)
      if (auto* s = Alive<TNyScript>(h); s && s->ContextDocument == Document_) s->ContextDocument = nullptr;
  }
}

TNyCompletion* TNyContext::InitCompletion(const std::string& Id, const std::string& Handler,
                                          const std::string& ContextString, std::uint32_t Timeout) {
  // The timeout must fit a signed 32-bit value; for example, 3000000000 raises.
  if (Timeout > 2147483647u) throw ERangeError("Range check error");
  auto* c = new TNyCompletion(this);
  c->SetId(Id);
  std::string h = Handler;
  // A leading '?' turns on the debug trace and is stripped, so "?OnDone" stores the handler
  // "OnDone".
  if (!h.empty() && h[0] == '?') {
    c->SetDebug(true);
    h.erase(0, 1);
  }
  c->SetHandler(h);
  c->SetContextString(ContextString);
  // A timeout of 0 sets no deadline.
  c->SetTimeout(static_cast<std::int32_t>(Timeout));
  return c;
}

bool TNyContext::CloseCompletion(const std::string& Id, bool Binary, const std::string& Result,
                                 const std::string& Error) {
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TNyCompletion*>(Components(i)); c && c->GetId() == Id) {
      c->Close(Result, Error, Binary);
      return true;
    }
  return false;
}

bool TNyContext::FireCompletions() {
  const Handle self = GetHandle();
  std::vector<Handle> items;
  // Completions are held by handle, because each `Fire` frees its completion and runs script.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TNyCompletion*>(Components(i))) items.push_back(c->GetHandle());
  for (Handle h : items)
    if (auto* c = Alive<TNyCompletion>(h)) c->Fire();
  TNyContext* me = Alive<TNyContext>(self);
  // The context is finished when it is not kept alive and at most one component, such as its
  // document, remains.
  return me && !me->KeepAlive_ && me->ComponentCount() <= 1;
}

// ---------------------------------------------------------------------------
// TNyCompletion

const TNyClassInfo& TNyCompletion::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyCompletion", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyCompletion>,
                          &TNyCompletion::RegisterDeclarations);
    using C = TNyCompletion;
    c.AddProperty(MakeProperty("Id", "String", &C::GetId, &C::SetId));
    c.AddProperty(MakeProperty("Handler", "String", &C::GetHandler, &C::SetHandler));
    c.AddProperty(MakeProperty("ResultValue", "String", &C::GetResultValue, &C::SetResultValue));
    c.AddProperty(MakeProperty("ErrorValue", "String", &C::GetErrorValue, &C::SetErrorValue));
    c.AddProperty(MakeProperty("Debug", "Boolean", &C::GetDebug, &C::SetDebug));
    c.AddProperty(MakeProperty("Done", "Boolean", &C::GetDone));
    c.AddProperty(MakeProperty("Binary", "Boolean", &C::GetBinary));
    c.AddProperty(MakeProperty("ContextString", "String", &C::GetContextString));
    c.AddProperty(MakeProperty("Start", "Integer", &C::GetStart));
    c.AddProperty(MakeProperty("Context", "TNyContext", &C::Context));
    c.AddProperty(MakeProperty("Document", "TNyDocument", &C::Document));
    c.AddProperty(MakeProperty("Timeout", "Integer", &C::GetTimeout, &C::SetTimeout));
    return c;
  }();
  return info;
}

void TNyCompletion::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&RunFn>(Class, "procedure Run(o: TNyObject);");
  RegisterScriptMethod<&CloseFn>(Class, "procedure Close(const ResultValue, ErrorValue: String);");
}

TNyCompletion::TNyCompletion(TComponent* AOwner)
    : TNyObject(AOwner), State_(std::make_shared<TNyCompletionState>()) {
  if (!dynamic_cast<TNyContext*>(AOwner)) {
    if (AOwner && AOwner != NyUnownedOwner) AOwner->RemoveComponent(this);
    throw Exception("TNyCompletion out of TNyContext");
  }
  // The start tick is used only for the elapsed time in the debug trace.
  Start_ = static_cast<std::int32_t>(TickCount32());
}

TNyCompletion::~TNyCompletion() {
  std::lock_guard<std::mutex> g(State_->Lock_);
  State_->Orphaned_ = true;
}

std::string TNyCompletion::GetResultValue() const { return State_->Read(&TNyCompletionState::ResultValue_); }
void TNyCompletion::SetResultValue(const std::string& V) {
  State_->Write(&TNyCompletionState::ResultValue_, V);
}
std::string TNyCompletion::GetErrorValue() const { return State_->Read(&TNyCompletionState::ErrorValue_); }
void TNyCompletion::SetErrorValue(const std::string& V) { State_->Write(&TNyCompletionState::ErrorValue_, V); }
bool TNyCompletion::GetDone() const { return State_->Read(&TNyCompletionState::Done_); }
bool TNyCompletion::GetBinary() const { return State_->Read(&TNyCompletionState::Binary_); }

std::int32_t TNyCompletion::GetTimeout() const {
  // Returns 0 when no deadline is set, otherwise the milliseconds left, which turn negative once
  // the deadline has passed and are clamped to the 32-bit range.
  if (!Deadline_) return 0;
  const std::int64_t left = Deadline_ - NowMs();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX));
}

void TNyCompletion::SetTimeout(std::int32_t Value) {
  {
    std::lock_guard<std::mutex> g(State_->Lock_);
    // Setting a timeout re-arms the completion: it is no longer done or timed out, and the
    // deadline counts from now.
    State_->Done_ = false;
    State_->TimedOut_ = false;
  }
  Deadline_ = Value == 0 ? 0 : NowMs() + Value;
}

void TNyCompletion::Close(const std::string& ResultValue, const std::string& ErrorValue, bool Binary) {
  State_->Close(ResultValue, ErrorValue, Binary);
}

void TNyCompletion::Run(TNyObject* o) {
  if (!o) return;
  const TAsyncMethod& m = o->GetAsyncMethod();
  if (!m.Assigned()) return;
  // Script procedures are refused; any other async method runs on a detached thread, which may
  // report back through `Close`.
  if (m.IsScript())
    throw Exception("TNyCompletion.Run: a script procedure cannot run on a worker thread");
  std::thread([m] { m(); }).detach();
}

bool TNyCompletion::Fire() {
  {
    std::lock_guard<std::mutex> g(State_->Lock_);
    if (State_->Delivered_) return false;
    // A passed deadline turns an unfinished completion into a done one carrying the timeout error,
    // so the handler still runs once.
    if (!State_->Done_ && Deadline_ && NowMs() >= Deadline_) {
      State_->Done_ = true;
      State_->TimedOut_ = true;
      State_->ErrorValue_ = "ERROR: Timeout on completion";
    }
    if (!State_->Done_) return false;
    // Once delivered, later `Close` calls are refused and `Fire` returns false.
    State_->Delivered_ = true;
  }
  const Handle self = GetHandle();
  TNyModule* module = Context()->Module();
  std::exception_ptr error;
  if (!Handler_.empty()) {
    const std::int64_t started = NowMs();
    if (Debug_)
      nyTraceBegin("completion: " + module->Name() + "." + Handler_ + " + " +
                   std::to_string(static_cast<std::int32_t>(TickCount32()) - Start_) + "ms");
    const std::string handler = Handler_;
    try {
      // The handler receives the Id, the binary flag, the context and this completion.
      const TNyVariant args[] = {TNyVariant::OfString(Id_), TNyVariant::OfBool(GetBinary()), ObjectRef(Context()),
                                 ObjectRef(this)};
      TNyVariant result = TNyVariant::Null();
      const Handle mh = module->GetHandle();
      module->ExecuteInChain(handler, TNyVariant::Null(), result, args);
      // A `RunProcIndex` below zero means no module in the chain had the handler.
      if (auto* m = Alive<TNyModule>(mh); m && m->RunProcIndex() < 0)
        nyTrace("Completion handler not found \"" + handler + "\"");
    } catch (...) {
      // The error is held so that the completion is still freed before the exception passes on.
      error = std::current_exception();
    }
    if (Debug_ && Alive<TNyCompletion>(self)) nyTraceEnd("endc " + std::to_string(NowMs() - started) + "ms");
  }
  // The completion is freed after delivery, whether or not its handler succeeded.
  if (auto* me = Alive<TNyCompletion>(self)) TObject::Free(me);
  if (error) std::rethrow_exception(error);
  return true;
}

// ---------------------------------------------------------------------------
// The unit

const std::vector<TNyModule*>& nyModuleList() { return gModules; }

TNyModule* Module(const std::string& Id) {
  // "self" (in any case) means the module that owns the script running now. Otherwise the first
  // module whose Id matches, ignoring case, is returned.
  if (AnsiSameText(Id, "self")) {
    TNyScript* s = nyCurrentScript();
    return s ? dynamic_cast<TNyModule*>(s->Owner()) : nullptr;
  }
  for (TNyModule* m : gModules)
    if (AnsiSameText(m->GetId(), Id)) return m;
  return nullptr;
}

void ProcessModulesIdle() {
  if (gInPass) {
    gPassAgain = true;
    return;
  }
  gInPass = true;
  try {
    do {
      gPassAgain = false;
      std::vector<Handle> modules;
      for (TNyModule* m : gModules) modules.push_back(m->GetHandle());
      // Modules are visited from the newest to the oldest. Each one is checked again for life and
      // for membership in `gModules`, so freed and off-duty modules are skipped.
      for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        TNyModule* m = Alive<TNyModule>(*it);
        if (m && std::find(gModules.begin(), gModules.end(), m) != gModules.end()) m->Idle();
      }
    } while (gPassAgain);
  } catch (...) {
    gInPass = false;
    // After a failure, a pass that was requested during this one is posted to run later, not lost.
    if (gPassAgain) nyPostModulesIdle();
    throw;
  }
  gInPass = false;
}

void nyPostModulesIdle() {
  // Without a main loop nothing is posted and no idle pass runs.
  if (EventLoop* loop = MainEventLoop()) loop->post([] { ProcessModulesIdle(); });
}

void InitModules() {
  RegisterNyClasses({&TNyModule::StaticClassInfo(), &TNyContext::StaticClassInfo(),
                     &TNyCompletion::StaticClassInfo()});
  // A component handed to the deferred free list waits while a script runs
  // that it is, or that belongs to a module it owns (a view closed while
  // its handler waits in a dialog): it goes once that call has returned.
  SetDeferredFreeHeld([](const TComponent* C) {
    if (const auto* s = dynamic_cast<const TNyScript*>(C); s && s->InCall()) return true;
    for (const TNyModule* m : gModules) {
      if (!m->Script() || !m->Script()->InCall()) continue;
      // Holds `C` when it is the module whose script is in a call, or any of that module's owners.
      for (const TComponent* o = m; o; o = o->Owner())
        if (o == C) return true;
    }
    return false;
  });
}

void DoneModules() {
  // The hold is removed first, so frees are not deferred. Each destructor erases its module from
  // `gModules`, which ends the loop; off-duty modules still alive are freed after that.
  SetDeferredFreeHeld({});
  while (!gModules.empty()) TObject::Free(gModules.back());
  for (Handle h : gOffDuty)
    if (auto* m = Alive<TNyModule>(h)) TObject::Free(m);
  gOffDuty.clear();
}

}  // namespace ny
