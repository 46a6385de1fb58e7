// The script unit NyDocument: one table gives both the declarations scripts
// compile against and the native routines bound to them, checked against
// each other when the unit starts. Also the unit's global functions that act
// on the running script (contexts), Random, and the unit's start-up.
#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyHooks.h"
#include "common/nyScriptEvents.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocCategorizer.h"
#include "documents/nyDocuments.h"
#include "documents/nyXsl.h"
#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/senative.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// ---- the running script's contexts ---------------------------------------------------

TNyDocument* ScriptDocument(TNyScript* Script, TNyScriptDocument Which) {
  // With no script or no Document hook the answer is nullptr, which every caller treats as "no
  // document".
  const TNyScriptContextHooks& h = ScriptContextHooks();
  return Script && h.Document ? h.Document(Script, Which) : nullptr;
}

// Every context call goes through the Context hook with the current script. With no script or no
// hook it answers an empty string and does nothing.
std::string ScriptContext(const std::string& Text) {
  TNyScript* s = nyCurrentScript();
  const TNyScriptContextHooks& h = ScriptContextHooks();
  return s && h.Context ? h.Context(s, Text) : std::string();
}

// "create" goes to the hook as the context text, and the answer is the new context's name.
std::string CreateContext() { return ScriptContext("create"); }
// The hook's answer is dropped; only the switch of the current context matters.
void AccessContext(const std::string& Id) { ScriptContext(Id); }

void DestroyContext() {
  // After destroying, the "context" attribute of the output document's top element is emptied, so
  // the caller no longer holds the name of a gone context.
  ScriptContext("destroy");
  if (TNyDocument* out = ScriptDocument(nyCurrentScript(), TNyScriptDocument::DocOut))
    out->SetAttrs("/*", "context", "");
}

// The caller's context (the input document's "context" attribute) becomes
// current; without one a new context is made, but only when the output
// document can tell the caller its name.
void SetupContext() {
  TNyScript* s = nyCurrentScript();
  if (!s) return;
  TNyDocument* in = ScriptDocument(s, TNyScriptDocument::DocIn);
  TNyDocument* out = ScriptDocument(s, TNyScriptDocument::DocOut);
  // An empty attribute counts as no context.
  std::string name = in ? in->Attrs("/*", "context") : std::string();
  if (!name.empty())
    AccessContext(name);
  else if (out)
    name = CreateContext();
  // The name is written back even when it came from the input, so the caller always sees the
  // current one. Without an output document no context is made and nothing is written.
  if (out) out->SetAttrs("/*", "context", name);
}

TNyDocument* Context() { return ScriptDocument(nyCurrentScript(), TNyScriptDocument::Context); }

std::int32_t Random(std::int32_t n) {
  // Seeded once from random_device on the first call, then kept for the process.
  static std::mt19937 generator{std::random_device{}()};
  if (n <= 0) return 0;
  // n = 6 gives a value from 0 to 5. n of 0 or below gives 0 instead of an empty range.
  return std::uniform_int_distribution<std::int32_t>(0, n - 1)(generator);
}

// ---- property helpers whose C++ form differs from the declared one ----------------------

std::string TransformByS(TNyDocument& d, const std::string& Template) {
  // The document's transform answers UTF-16, but the script declares String, so the result is
  // converted to Cp1250 here. The three helpers below do the same.
  return Utf16ToCp1250(d.TransformBy(Template));
}
std::string XTransformByS(TNyDocument& d, const std::string& Template, const std::string& Mode) {
  return Utf16ToCp1250(d.XTransformBy(Template, Mode));
}
std::string TransformByFileS(TNyDocument& d, const std::string& Path, const std::string& Second) {
  return Utf16ToCp1250(d.TransformByFile(Path, Second));
}
std::string XTransformByFileS(TNyDocument& d, const std::string& Path, const std::string& Mode) {
  return Utf16ToCp1250(d.XTransformByFile(Path, Mode));
}

// ---- the table ------------------------------------------------------------------------------

enum class TApiKind { Type, Property, Function, Method };

// One row of the API table; which fields are set depends on Kind.
struct TApiEntry {
  TApiKind Kind;
  std::string_view Name;  // type, property or function; empty for a method
  // For a property, Text is a space-separated list: the property type first, then one type per
  // index. "Boolean String Boolean" for ValueB is a Boolean indexed by a String and a Boolean.
  std::string_view Text;  // type declaration, type list (property type, then index types) or declaration
  // For functions and methods, Routine is the callable and Signature its native form. For a
  // property they belong to the reader.
  TSeNativeInvoker Routine = nullptr;  // a property's reader
  TNySignatureFn Signature = nullptr;
  TSeNativeInvoker Writer = nullptr;  // a property's writer
  TNySignatureFn WriterSignature = nullptr;
};

// A type row carries no routine. Only its name and declaration are used, for registration.
TApiEntry Type(std::string_view Name, std::string_view Declaration) {
  return {TApiKind::Type, Name, Declaration};
}
template <auto Get, auto Set>
TApiEntry Prop(std::string_view Name, std::string_view Types) {
  // Reader and writer fields come from the same nydetail helpers that methods use, applied to Get
  // and Set.
  return {TApiKind::Property, Name, Types, nydetail::InvokerOf<Get>(), nydetail::SignatureFnOf<Get>(),
          nydetail::InvokerOf<Set>(), nydetail::SignatureFnOf<Set>()};
}
template <auto F>
TApiEntry Fn(std::string_view Name, std::string_view Declaration) {
  // Free functions go through NativeThunk and SeSignatureOf instead of the nydetail helpers that
  // member rows use.
  return {TApiKind::Function, Name, Declaration, &NativeThunk<F>, &SeSignatureOf<F>};
}
template <auto M>
TApiEntry Method(std::string_view Declaration) {
  // A method row has no separate name; registration takes its declaration text alone.
  return {TApiKind::Method, {}, Declaration, nydetail::InvokerOf<M>(), nydetail::SignatureFnOf<M>()};
}

using D = TNyDocument;

// Built once, as a function-local static, and shared by the check and the registration.
// Registration follows table order, so TNyBookmark is declared before the rows that name it.
const std::vector<TApiEntry>& DocumentApi() {
  static const std::vector<TApiEntry> api = {
      Type("TNyBookmark", "Cardinal"),

      Prop<&D::XBookmark, nullptr>("XBookmark", "TNyBookmark"),
      Prop<&D::IsSpecified, &D::SetIsSpecified>("IsSpecified", "Boolean String"),
      Prop<&D::IsTerminal, nullptr>("IsTerminal", "Boolean String"),
      Prop<&D::XIs, nullptr>("XIs", "Boolean String"),
      Prop<&D::XBoolean, nullptr>("XBoolean", "Boolean String"),
      Prop<&D::XDouble, nullptr>("XDouble", "Double String"),
      Prop<&D::XString, nullptr>("XString", "String String"),
      Prop<&D::Count, nullptr>("Count", "Integer String"),
      Prop<&D::Values, &D::SetValues>("Values", "String String"),
      Prop<&D::ValueB, &D::SetValueB>("ValueB", "Boolean String Boolean"),
      Prop<&D::ValueI, &D::SetValueI>("ValueI", "Integer String Integer"),
      Prop<&D::ValueF, &D::SetValueF>("ValueF", "Double String Double"),
      Prop<&D::ValueD, &D::SetValueD>("ValueD", "Integer String Integer"),
      Prop<&D::ValueT, &D::SetValueT>("ValueT", "String String String"),
      Prop<&D::Attrs, &D::SetAttrs>("Attrs", "String String String"),
      Prop<&D::Xml, &D::SetXml>("Xml", "WideString"),
      Prop<&TransformByS, nullptr>("TransformBy", "String String"),
      Prop<&XTransformByS, nullptr>("XTransformBy", "String String String"),
      Prop<&TransformByFileS, nullptr>("TransformByFile", "String String String"),
      Prop<&XTransformByFileS, nullptr>("XTransformByFile", "String String String"),
      // Published wide-text properties, declared here since published
      // properties carry no wide text.
      Prop<&D::XXml, nullptr>("XXml", "WideString"),
      Prop<&D::XXmlContent, nullptr>("XXmlContent", "WideString"),

      Fn<&AccessContext>("AccessContext", "procedure AccessContext(const Id: String);"),
      Fn<&CreateContext>("CreateContext", "function CreateContext: String;"),
      Fn<&DestroyContext>("DestroyContext", "procedure DestroyContext;"),
      Fn<&Context>("Context", "function Context: TNyDocument;"),
      Fn<&SetupContext>("SetupContext", "procedure SetupContext;"),
      Fn<&Random>("Random", "function Random(n: Integer): Integer;"),
      Fn<&nyLoadDocument>("nyLoadDocument", "function nyLoadDocument(const URL: String; FromCache: Boolean): String;"),
      Fn<&nyFastDocumentLoad>("nyFastDocumentLoad", "function nyFastDocumentLoad(const URL: String): TNyDocument;"),
      Fn<&nyFastDocumentString>("nyFastDocumentString",
                                "function nyFastDocumentString(const URL: String; const Default: String): String;"),
      Fn<&nyFastDocumentInteger>("nyFastDocumentInteger",
                                 "function nyFastDocumentInteger(const URL: String; Default: Integer): Integer;"),
      Fn<&nyFastDocumentDouble>("nyFastDocumentDouble",
                                "function nyFastDocumentDouble(const URL: String; Default: Double): Double;"),
      Fn<&nyResolveUri>("nyResolveUri", "function nyResolveUri(const RelUri,BaseUri: String): String;"),
      Fn<&nyBookmarkDocument>("nyBookmarkDocument", "function nyBookmarkDocument(b: TNyBookmark): TNyDocument;"),
      Fn<&nyDocumentLoad>("nyDocumentLoad",
                          "function nyDocumentLoad(Owner: TComponent; const URL: String; FromCache: Boolean): TNyDocument;"),
      Fn<&nyXslTransform>("nyXslTransform",
                          "function nyXslTransform(const Source,Template,Mode: WideString): WideString;"),
      Fn<&nyXslFileTransform>(
          "nyXslFileTransform",
          "function nyXslFileTransform(const Source: WideString; const TemplatePath,Mode: String): WideString;"),
      Fn<&nyXsl>("nyXsl", "function nyXsl(const Source,TemplatePath,Mode: String): String;"),
      Fn<&nyXslString>("nyXslString", "function nyXslString(const Source,Template,Mode: String): String;"),
      Fn<&nyXslCacheClear>("nyXslCacheClear", "procedure nyXslCacheClear;"),

      // cursor
      Method<&D::DocAccessRoot>("procedure DocAccessRoot;"),
      Method<&D::DocAccessBookmark>("procedure DocAccessBookmark(b: TNyBookmark);"),
      Method<&D::DocAccessSelected>("procedure DocAccessSelected;"),
      Method<&D::DocAccessPath>("procedure DocAccessPath(const XPath: String);"),
      Method<&D::DocAccessPathSorted>("procedure DocAccessPathSorted(const XPath,SortPath: String);"),
      Method<&D::DocAccessNew>("procedure DocAccessNew(const Name: String);"),
      Method<&D::DocAccessInsert>("procedure DocAccessInsert(const Name: String);"),
      Method<&D::DocAccessNew2>("procedure DocAccessNew2(const Name: String);"),
      Method<&D::DocAccessLabel>("procedure DocAccessLabel(const Name: String);"),
      Method<&D::DocRelease>("procedure DocRelease;"),
      Method<&D::DocReleaseAll>("procedure DocReleaseAll;"),
      Method<&D::SeekPath>("function SeekPath(const Path: String): Boolean;"),
      Method<&D::SeekBookmark>("function SeekBookmark(Value: TNyBookmark): Boolean;"),
      Method<&D::SeekLabel>("function SeekLabel(const Name: String): Boolean;"),
      Method<&D::First>("function First: Boolean;"),
      Method<&D::Next>("function Next: Boolean;"),
      Method<&D::MoveBy>("function MoveBy(n: Integer): Boolean;"),
      Method<&D::EoF>("function EoF: Boolean;"),
      Method<&D::Last>("function Last: Boolean;"),
      Method<&D::Prior>("function Prior: Boolean;"),
      Method<&D::BoF>("function BoF: Boolean;"),
      Method<&D::NPathToBookmark>("function NPathToBookmark(const NPath: String): TNyBookmark;"),
      Method<&D::BookmarkToNPath>("function BookmarkToNPath(b: TNyBookmark): String;"),
      // selection
      Method<&D::Select>("procedure Select;"),
      Method<&D::SelectNext>("procedure SelectNext;"),
      Method<&D::SelectPrior>("procedure SelectPrior;"),
      Method<&D::SelectParent>("procedure SelectParent;"),
      Method<&D::SelectChild>("procedure SelectChild;"),
      Method<&D::Unselect>("procedure Unselect;"),
      Method<&D::SelectPath>("procedure SelectPath(const Path: String);"),
      // updates
      Method<&D::BeginUpdate>("procedure BeginUpdate;"),
      Method<&D::EndUpdate>("procedure EndUpdate;"),
      // values
      Method<&D::XRemoveAttr>("procedure XRemoveAttr(const Names: String);"),
      Method<&D::XPredicate>("function XPredicate(const Expression: String): Boolean;"),
      // node operations
      Method<&D::XDelete>("procedure XDelete;"),
      Method<&D::DeletePath>("procedure DeletePath(const XPath: String);"),
      Method<&D::XClear>("procedure XClear;"),
      Method<&D::XCloneFrom>("procedure XCloneFrom(d: TNyDocument);"),
      Method<&D::XReplaceBy>("procedure XReplaceBy(d: TNyDocument);"),
      Method<&D::XAddChild>("procedure XAddChild(d: TNyDocument);"),
      Method<&D::XAddChildren>("procedure XAddChildren(d: TNyDocument);"),
      Method<&D::XCloneFromChoose>("procedure XCloneFromChoose(d: TNyDocument; Data: TNyDocument);"),
      Method<&D::XStripByChoose>("procedure XStripByChoose(Data: TNyDocument);"),
      Method<&D::XClone>("function XClone(Owner: TComponent): TNyDocument;"),
      Method<&D::CloneFrom>("procedure CloneFrom(d: TNyDocument);"),
      Method<&D::Clone>("procedure Clone(d: TNyDocument);"),
      Method<&D::XSort>("procedure XSort(const Path: String);"),
      Method<&D::XCompare>("function XCompare(d: TNyDocument): TNyBookmark;"),
      Method<&D::XRestructuralizeBy>("procedure XRestructuralizeBy(d: TNyDocument);"),
      Method<&D::XProcessImports>("function XProcessImports: Boolean;"),
      Method<&D::XInflate>("procedure XInflate(d: TNyDocument);"),
      Method<&D::XInflate2>("procedure XInflate2(d: TNyDocument);"),
      Method<&D::XDeflate>("procedure XDeflate;"),
      Method<&D::XSubstitute>("function XSubstitute(const Template: String): String;"),
      Method<&D::XResolve>("procedure XResolve;"),
      // text and files
      Method<&D::Clear>("procedure Clear;"),
      Method<&D::LoadFromFile>("procedure LoadFromFile(const Path: String);"),
      Method<&D::SaveToFile>("procedure SaveToFile(const Path: String);"),
      Method<&D::LoadFromURL>("procedure LoadFromURL(const URL: String; FromCache: Boolean);"),
      Method<&D::CloneFromXsl>("procedure CloneFromXsl(const Template: String; d: TNyDocument);"),
  };
  return api;
}

// ---- the check of the table -----------------------------------------------------------------

// The unit's own type names by their class; other names as the engine
// classifies them.
TSeTypeClass ClassOfTypeName(std::string_view Name) {
  // The unit's own names are classified before the engine's lookup. TNyBookmark is declared as
  // Cardinal, so it counts as an ordinal.
  if (AnsiSameText(Name, "TNyBookmark")) return TSeTypeClass::Ordinal;
  if (AnsiSameText(Name, "TNyDocument")) return TSeTypeClass::Object;
  return SeTypeClassOfName(Name);
}

// Only classes the parser left Unknown are filled in from their type names; classes it set are
// kept.
void Reclassify(TSeNativeSignature& S) {
  for (TSeNativeParam& p : S.Params)
    if (p.Class == TSeTypeClass::Unknown) p.Class = ClassOfTypeName(p.TypeName);
  if (S.Result == TSeTypeClass::Unknown) S.Result = ClassOfTypeName(S.ResultTypeName);
}

}  // namespace

// The reader's and the writer's declared forms of a property: the reader
// takes the indexes and answers the property type, the writer takes the
// indexes and then a value of that type.
void nyCheckScriptPropertyTypes(std::string_view Name, std::string_view Types, TNySignatureFn Reader,
                                TNySignatureFn Writer) {
  // Example: "Integer String Integer" for ValueI gives a reader (String, Integer) answering
  // Integer and a writer (String, Integer, Integer).
  std::vector<std::string> types;
  std::string list(Types), word;
  while (nyNextWord(list, word)) types.push_back(word);
  // An empty list has no property type, so it is refused.
  if (types.empty()) throw ESeNativeRegistration("Property " + std::string(Name) + " has no type");
  TSeNativeSignature read;
  read.Name = "property " + std::string(Name);
  auto param = [](TSeTypeClass Class) {
    TSeNativeParam p;
    p.Class = Class;
    return p;
  };
  // Every word after the first is an index type.
  for (std::size_t i = 1; i < types.size(); ++i) read.Params.push_back(param(ClassOfTypeName(types[i])));
  // The writer is copied before the result is set, so it gets the indexes but keeps the default
  // result.
  TSeNativeSignature write = read;
  read.Result = ClassOfTypeName(types[0]);
  // The writer then gets its value parameter, of the property's type, after the indexes.
  write.Params.push_back(param(read.Result));
  // A side whose signature function is null is not checked.
  if (Reader) SeCheckNativeSignature(read, Reader());
  if (Writer) SeCheckNativeSignature(write, Writer());
}

namespace {

// Parses the declaration into a signature, reclassifies the unit's own types, then compares it
// with the routine's signature. A text that cannot be parsed is a registration error.
void CheckDeclaration(const TApiEntry& E) {
  TSeNativeSignature declared;
  if (!SeParseNativeDeclaration(E.Text, declared))
    throw ESeNativeRegistration("Cannot parse " + std::string(E.Text));
  Reclassify(declared);
  SeCheckNativeSignature(declared, E.Signature());
}

// Every entry of the table against its routine, once per process when the
// unit is first imported: a process whose scripts never use documents does
// not pay for it at start.
void CheckDocumentApi() {
  // Concurrent first imports wait for the single check. If the check throws, the flag stays unset
  // and the next import checks again.
  static std::once_flag once;
  std::call_once(once, [] {
    for (const TApiEntry& e : DocumentApi()) {
      // Type rows have no routine, so they are not checked.
      if (e.Kind == TApiKind::Property) nyCheckScriptPropertyTypes(e.Name, e.Text, e.Signature, e.WriterSignature);
      else if (e.Kind != TApiKind::Type) CheckDeclaration(e);
    }
  });
}

}  // namespace

namespace {
// The event properties OnError and OnExternalEntity: their types and
// properties for the compiler (OnExternalEntity's type names TStream, so it
// is declared here, after the Classes unit came in), and their helpers for
// the run time.
void RegisterDocumentEvents(const TNyClassInfo& Class) {
  using D = TNyDocument;
  // FindType answers a negative index for a missing type, so the event type is registered at most
  // once per compiler. Without a current compiler it is not registered here.
  if (TSePascalCompiler* compiler = nyCurrentCompiler(); compiler && compiler->FindType("TONDOCEXTERNALENTITY") < 0)
    RegisterScriptType(Class, "TOnDocExternalEntity", "procedure (Sender: TObject; const Path: string; var S: TStream)");
  // OnError takes the standard TNotifyEvent.
  RegisterScriptEventProperty<&D::GetOnError, &D::SetOnError>(Class, "OnError", "TNotifyEvent");
  RegisterScriptEventProperty<&D::GetOnExternalEntity, &D::SetOnExternalEntity>(Class, "OnExternalEntity",
                                                                                 "TOnDocExternalEntity");
}
}  // namespace

void TNyDocument::RegisterDeclarations(const TNyClassInfo& Class) {
  // The check runs before anything is registered, so a mismatched table throws while the class
  // still has no declarations.
  CheckDocumentApi();
  // The base class's declarations come first, then the events, then the table rows in order.
  TNyObject::RegisterDeclarations(Class);
  RegisterDocumentEvents(Class);
  for (const TApiEntry& e : DocumentApi()) {
    switch (e.Kind) {
      case TApiKind::Type: RegisterScriptType(Class, e.Name, e.Text); break;
      case TApiKind::Property: RegisterScriptProperty(Class, e.Name, e.Text, e.Routine, e.Writer); break;
      case TApiKind::Function: RegisterScriptFunction(Class, e.Name, e.Text, e.Routine, e.Signature); break;
      case TApiKind::Method: RegisterScriptMethod(Class, e.Text, e.Routine, e.Signature); break;
    }
  }
}

// ---- the unit ---------------------------------------------------------------------------------

void InitDocuments() {
  // Both classes are registered in one call. The URI hook then points at nyResolveUri.
  RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyDocCategorizer::StaticClassInfo()});
  SetHook(&NyHooks::ResolveUriHook, TNyResolveUriProc(nyResolveUri));
}

void DoneDocuments() {
  // Undoes InitDocuments: the fast documents are cleared and the URI hook is reset to empty.
  ClearFastDocuments();
  SetHook(&NyHooks::ResolveUriHook, TNyResolveUriProc());
}

void nyClearAllCache() {
  // Empties the document cache, the XSL cache and the fast documents together.
  CacheClear();
  nyXslCacheClear();
  ClearFastDocuments();
}

}  // namespace ny
