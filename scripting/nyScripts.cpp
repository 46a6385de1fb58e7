// TNyScript's own operations, the NyScript unit, ObjectRef and the script
// runners.
#include "scripting/nyScripts.h"

#include <cxxabi.h>

#include <atomic>
#include <memory>
#include <typeinfo>

#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "common/nyQtLinks.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/StringLists.h"

namespace ny {

// ---------------------------------------------------------------------------
// The current script's objects

namespace {
// Each thread has its own ThatScript. It is set through nyThatScriptRef.
thread_local TNyScript* gThatScript = nullptr;
std::atomic<bool> gGlobalDebug{false};

const TNyClassInfo*& EngineClass() {
  // Stays null until nySetScriptEngineClass is called, and nyScriptEngineClass throws while it is
  // null.
  static const TNyClassInfo* c = nullptr;
  return c;
}
}  // namespace

// Returns a reference, so callers can set the value and later restore it.
TNyScript*& nyThatScriptRef() { return gThatScript; }

TComponent* nyScriptTemporary() {
  TNyScript* s = nyCurrentScript();
  if (!s) throw Exception("Temporary allowed in outside procedure call only");
  return s->GetTemporary();
}

TNyScript* nyThisScript() { return nyCurrentScript(); }

// Gives nil whenever there is no current script, even if gThatScript is still set.
TNyScript* nyThatScript() { return nyCurrentScript() ? gThatScript : nullptr; }

bool nyGetGlobalDebug() { return gGlobalDebug.load(); }
void nySetGlobalDebug(bool Flag) { gGlobalDebug = Flag; }

const TNyClassInfo& nyScriptEngineClass() {
  const TNyClassInfo* c = EngineClass();
  if (!c) throw Exception("No script engine registered");
  return *c;
}

void nySetScriptEngineClass(const TNyClassInfo* Class) { EngineClass() = Class; }

TNyScript* nyNewScript(TComponent* Owner, const TNyClassInfo* Class) {
  const TNyClassInfo& c = Class ? *Class : nyScriptEngineClass();
  NyCheckOwner(Owner, c);
  // A class without a factory makes nothing. TNyScript's own class has none, so nyNewScript(o,
  // &TNyScript::StaticClassInfo()) throws.
  TObject* o = c.Factory() ? c.Factory()(Owner) : nullptr;
  auto* s = dynamic_cast<TNyScript*>(o);
  if (!s) {
    // Any object that is not a TNyScript is freed before the error is raised.
    TObject::Free(o);
    throw Exception("No script engine registered");
  }
  return s;
}

// ---------------------------------------------------------------------------
// ObjectRef

TNyVariant ObjectRef(TObject* O) {
  TNyVariant v;
  v.VType = varInt64;
  const std::uint64_t h = O ? O->GetHandle() : 0;
  // The marker fills the high 32 bits and the handle the low 32, so nil gives the marker with
  // handle 0.
  v.Int = static_cast<std::int64_t>((std::uint64_t{kObjectRefMarker} << 32) | h);
  return v;
}

bool nyIsObjectRef(const TNyVariant& V) {
  return V.VType == varInt64 && (static_cast<std::uint64_t>(V.Int) >> 32) == kObjectRefMarker;
}

TObject* ObjectFromRef(const TNyVariant& V) {
  if (!nyIsObjectRef(V)) return nullptr;
  // Only the low 32 bits are taken back as the handle.
  return TObject::FromHandle(static_cast<Handle>(static_cast<std::uint64_t>(V.Int) & 0xFFFFFFFFu));
}

// ---------------------------------------------------------------------------
// The exception suffix

std::string nyExceptionSuffix() {
  // Outside an exception handler there is no suffix.
  if (!std::current_exception()) return {};
  const std::type_info* t = abi::__cxa_current_exception_type();
  const char* name = t ? t->name() : "?";
  // FNV-1a of the exception's type: which kind of fault was being handled.
  std::uint32_t h = 2166136261u;
  // 32-bit FNV-1a over the type_info name of the exception being handled.
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = " [$";
  // Eight uppercase hex digits, most significant first, in the form " [$XXXXXXXX]".
  for (int i = 7; i >= 0; --i) s += kHex[(h >> (4 * i)) & 15];
  return s + "]";
}

// ---------------------------------------------------------------------------
// TNyScript

TNyScript::TNyScript(TComponent* AOwner) : TNyObject(AOwner) { Temporary = new TComponent(this); }

TNyScript::~TNyScript() = default;  // Temporary and the debugger go with the components

const TNyClassInfo& TNyScript::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    // Abstract: scripts are made of the engine class.
    static TNyClassInfo c("TNyScript", TNyObject::StaticClassInfo(), nullptr, &TNyScript::RegisterDeclarations,
                          &TNyScript::RequiredUnits);
    using S = TNyScript;
    c.AddProperty(MakeProperty("ScriptName", "String", &S::GetScriptName, &S::SetScriptName));
    c.AddProperty(MakeProperty("Debug", "Boolean", &S::GetDebug, &S::SetDebug));
    c.AddProperty(MakeProperty("Profiled", "Boolean", &S::GetProfiled, &S::SetProfiled));
    c.AddProperty(MakeProperty("LastExceptionMessage", "String", &S::GetLastExceptionMessage));
    return c;
  }();
  return info;
}

namespace {
// These free-function wrappers give registration plain functions and methods taking the script as
// TNyScript&.
TComponent* TemporaryFn() { return nyScriptTemporary(); }
TNyScript* ThisScriptFn() { return nyThisScript(); }
TNyScript* ThatScriptFn() { return nyThatScript(); }
TNyVariant ObjectRefFn(TObject* O) { return ObjectRef(O); }
std::string CallScriptFn(const std::string& URL, TNyDocument* Params, TNyDocument* Data) {
  return CallScript(URL, Params, Data);
}
TNyVariant ExecuteFn(TNyScript& S, const std::string& Name, const TNyVariant& Default,
                     std::span<const TNyVariant> Params) {
  return S.Execute(Name, Default, Params);
}
TNyVariant ExecuteSaveFn(TNyScript& S, const std::string& Name, const TNyVariant& Default,
                         std::span<const TNyVariant> Params) {
  return S.ExecuteSave(Name, Default, Params);
}
void ConnectDebuggerFn(TNyScript& S, bool Visible, bool Modal) { S.ConnectDebugger(Visible, Modal); }
}  // namespace

void TNyScript::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&ExecuteFn>(
      Class,
      "function Execute(const Name: String; const DefaultValue: Variant; const Params: array of Variant): Variant;");
  RegisterScriptMethod<&ExecuteSaveFn>(Class,
                                       "function ExecuteSave(const Name: String; const DefaultValue: Variant; "
                                       "const Params: array of Variant): Variant;");
  RegisterScriptFunction<&CallScriptFn>(
      Class, "CallScript", "function CallScript(const URL: String; const Params: TNyDocument; Data: TNyDocument): String;");
  RegisterScriptFunction<&TemporaryFn>(Class, "Temporary", "function Temporary: TComponent;");
  RegisterScriptFunction<&ThisScriptFn>(Class, "ThisScript", "function ThisScript: TNyScript;");
  RegisterScriptFunction<&ThatScriptFn>(Class, "ThatScript", "function ThatScript: TNyScript;");
  RegisterScriptMethod<&ConnectDebuggerFn>(Class, "procedure ConnectDebugger(Visible,Modal: Boolean);");
  RegisterScriptFunction<&ObjectRefFn>(Class, "ObjectRef", "function ObjectRef(o: TObject): Variant;");
}

void TNyScript::Changed() {
  if (OnChange) OnChange(this);
}

bool TNyScript::Prepare() {
  // Reports whether the script was loaded before this call. The load is forced either way.
  const bool was = IsLoaded();
  Load(true);
  return was;
}

void TNyScript::Run() {
  RunToEnd();
  Reset();
}

void TNyScript::RunToEnd() {
  // Resumes until the script is back at ssLoaded or ssNoCode, or until a debugger holds it.
  do {
    Resume();
  } while (GetState() != ssLoaded && GetState() != ssNoCode && !InDebugger());
}

TNyVariant TNyScript::Execute(const std::string& Name, const TNyVariant& DefaultValue,
                              std::span<const TNyVariant> Params) {
  TNyVariant result = DefaultValue;
  // A negative result means the function was not found, and the error names the owner, or "?"
  // without one. ExecuteSave returns the default instead of throwing.
  if (CallFunction(Name, result, Params) < 0) {
    const TComponent* o = Owner();
    throw Exception("Cannot find exported function \"" + (o ? o->Name() : std::string("?")) + "." + Name + "\"");
  }
  return result;
}

TNyVariant TNyScript::ExecuteSave(const std::string& Name, const TNyVariant& DefaultValue,
                                  std::span<const TNyVariant> Params) {
  TNyVariant result = DefaultValue;
  if (CallFunction(Name, result, Params) < 0) return DefaultValue;
  return result;
}

void TNyScript::AddMessage(const std::string& Text, int Pos) {
  const TTextPoint p = nyPosToPoint(GetSource(), Pos);
  // With a debugger the message is passed on as a trace and not kept.
  if (FDebugger) {
    SendMessage(p, smkTrace, Text);
    return;
  }
  const LocalDateTime t = CurrentClock().localNow();
  auto two = [](int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
  // Example: day 5 at 09:07:03.042 gives "05, 09:07:03.042 ". The millisecond hundreds digit comes
  // first, then two(42).
  std::string line = two(t.Day) + ", " + two(t.Hour) + ":" + two(t.Minute) + ":" + two(t.Second) + "." +
                     static_cast<char>('0' + t.Millisecond / 100) + two(t.Millisecond % 100) + " ";
  // Control characters become "~", so a message stays on one line.
  for (char c : Text) line += static_cast<unsigned char>(c) < 32 ? '~' : c;
  const std::uint32_t packed =
      Pos > 0 ? (static_cast<std::uint32_t>(p.X) << 16) | (static_cast<std::uint32_t>(p.Y) & 0xFFFF) : 0;
  // The newest message is first, and the oldest are dropped beyond MessageLimit.
  FMessages.push_front({std::move(line), packed});
  while (static_cast<int>(FMessages.size()) > MessageLimit) FMessages.pop_back();
  Changed();
}

std::string TNyScript::GetMessagesText() const {
  std::string s;
  for (std::size_t i = 0; i < FMessages.size(); ++i) {
    if (i) s += "\r\n";
    s += FMessages[i].Text;
    if (const std::uint32_t p = FMessages[i].Pos)
      s += " <" + std::to_string(p & 0xFFFF) + "/" + std::to_string(p >> 16) + ">";
  }
  return s;
}

std::string TNyScript::ContextCreate() {
  std::string text = "create";
  // Without a handler the result is ''. With one, the handler may replace "create", and the
  // replaced text is returned.
  if (!OnContext) return {};
  OnContext(this, text);
  return text;
}

void TNyScript::ContextSelect(const std::string& Name) {
  if (!OnContext) return;
  std::string text = Name;
  // Whatever the handler writes back is discarded.
  OnContext(this, text);
}

void TNyScript::ContextDestroy() {
  if (!OnContext) return;
  std::string text = "destroy";
  OnContext(this, text);
}

void InitScriptContextHooks() {
  TNyScriptContextHooks& h = ScriptContextHooks();
  h.Document = [](TNyScript* Script, TNyScriptDocument Which) -> TNyDocument* {
    switch (Which) {
      case TNyScriptDocument::DocIn: return Script->DocIn;
      case TNyScriptDocument::DocOut: return Script->DocOut;
      case TNyScriptDocument::Context: return Script->ContextDocument;
    }
    return nullptr;
  };
  // "create" and "destroy" are taken as commands, so neither can be selected as a name. Only
  // "create" returns text.
  h.Context = [](TNyScript* Script, const std::string& Text) -> std::string {
    if (Text == "create") return Script->ContextCreate();
    if (Text == "destroy") Script->ContextDestroy();
    else Script->ContextSelect(Text);
    return {};
  };
}

void DoneScriptContextHooks() { ScriptContextHooks() = {}; }

void TNyScript::ConnectDebugger(bool Visible, bool Modal) {
  // Does nothing when no ShowDebugger link is set.
  if (const auto& show = QtLinks().ShowDebugger) show(this, Visible, Modal);
}

void TNyScript::SetDebugger(TComponent* D) {
  // Setting the same debugger again keeps its breakpoints and handlers.
  if (D == FDebugger) return;
  TComponent* old = FDebugger;
  // FDebugger is cleared and the notification is removed before freeing, so freeing the old
  // debugger does not reach back into this script. A debugger that is already being destroyed is
  // not freed a second time.
  FDebugger = nullptr;
  if (old) {
    old->RemoveFreeNotification(this);
    if (!old->IsDestroying()) TObject::Free(old);
  }
  ClearBreakpoints();
  OnMessage = nullptr;
  OnProfile = nullptr;
  FDebugger = D;
  if (D) D->FreeNotification(this);
  // FDebug follows whether a debugger is now set.
  FDebug = D != nullptr;
  DebugStateChanged();
}

void TNyScript::Notification(TComponent* AComponent, TOperation Operation) {
  TNyObject::Notification(AComponent, Operation);
  // Forgets a debugger destroyed elsewhere. FDebug keeps its value.
  if (Operation == TOperation::opRemove && AComponent == FDebugger) FDebugger = nullptr;
}

bool TNyScript::GetDebug() const { return FDebug || nyGetGlobalDebug(); }

void TNyScript::SetDebug(bool Value) {
  // While global debug is on, SetDebug(True) does nothing, and SetDebug(False) drops the debugger
  // but GetDebug stays True.
  if (GetDebug() == Value) return;
  FDebug = Value;
  if (Value) ConnectDebugger(false, false);
  else SetDebugger(nullptr);
  DebugStateChanged();
}

int TNyScript::OriginLine(int Row) const {
  int line = 0;
  // The last piece in the list that starts at or before Row wins. Example: pieces (0,10) and
  // (5,100) give 13 for Row 3 and 102 for Row 7. A Row before every piece gives 0.
  for (const auto& [first, fileLine] : FOrigin.Pieces)
    if (Row >= first) line = fileLine + (Row - first);
  return line;
}

void TNyScript::SetProfiled(bool P) {
  Profiled = P;
  DebugStateChanged();
}

void TNyScript::SendMessage(TTextPoint Pos, std::uint8_t Kind, const std::string& Text) {
  if (OnMessage) OnMessage(this, Pos, Kind, Text);
}

void TNyScript::SendProfile(int ProcIndex, int Row, double Elapsed) {
  if (OnProfile) OnProfile(this, ProcIndex, Row, Elapsed);
}

// ---------------------------------------------------------------------------
// Runners

void nyRunScriptStreams(const std::string& Source, TStream* Input, TStream* Output) {
  // The unowned script is freed on every way out.
  std::unique_ptr<TNyScript, void (*)(TNyScript*)> s(nyNewScript(NyUnownedOwner),
                                                      [](TNyScript* S) { TObject::Free(S); });
  s->SetSource(Source);
  s->StdIn = Input;
  s->StdOut = Output;
  try {
    s->Run();
  } catch (const std::exception& e) {
    throw Exception(ExceptionMessage(e) + "\r\n" + s->GetMessagesText());
  }
}

void nyRunScriptString(const std::string& Source, const std::string& InputText, std::string& OutputText) {
  TMemoryStream in, out;
  if (!InputText.empty()) in.Write(InputText.data(), static_cast<std::int32_t>(InputText.size()));
  // Rewinds, so the script reads the input from its start.
  in.SetPosition(0);
  try {
    nyRunScriptStreams(Source, &in, &out);
  } catch (...) {
    // The output written before the failure is still handed back.
    OutputText = out.Memory();
    throw;
  }
  OutputText = out.Memory();
}

void nyCheckScriptOrigin(const std::string& URL) {
  if (!nyIsTrustedOrigin(URL)) throw Exception("Script source refused: " + URL);
}

std::string nyLoadScriptText(const std::string& URL) {
  // The origin is checked before anything is loaded.
  nyCheckScriptOrigin(URL);
  nyTrace("script text from " + URL);
  return nyLoadDocument(URL, true);
}

std::string CallScript(const std::string& URL, TNyDocument* Params, TNyDocument* Data) {
  std::unique_ptr<TNyScript, void (*)(TNyScript*)> s(nyNewScript(NyUnownedOwner),
                                                      [](TNyScript* S) { TObject::Free(S); });
  TMemoryStream out;
  try {
    // Loading happens inside the try, so a refused origin or a failed load is reported with the
    // URL as well.
    s->SetSource(nyLoadScriptText(URL));
    s->DocIn = Params;
    s->DocOut = Data;
    s->StdOut = &out;
    s->Run();
  } catch (const std::exception& e) {
    throw Exception("Error running " + URL + ":\r\n" + ExceptionMessage(e) + "\r\n" + s->GetMessagesText());
  }
  return out.Memory();
}

}  // namespace ny
