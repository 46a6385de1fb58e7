/*
 * Turns one import table into both halves of a class's import. The compile-time half declares the
 * class under its named parent and hands each member's text to the compiler. The run-time half
 * adds the class to the importer and skips Declared members. For each other member it derives the
 * upper-case name from the declaration, checking it first against the C++ signature, and adds the
 * binding only when an identical item is not already there. The name is computed before any Add
 * call, so a mismatched declaration throws before that member is bound.
 */
#include "engine/seimport_table.h"

#include "engine/seutils.h"

namespace ny {

TSeCompileTimeClass* SeImportCompileTime(TSePascalCompiler& C, const TSeImportClass& K) {
  TSeCompileTimeClass* parent = K.Parent.empty() ? nullptr : C.FindClass(K.Parent);
  TSeCompileTimeClass* cls = C.AddClassByName(parent, SeUpperCase(K.Name));
  for (const TSeImportMember& m : K.Members) {
    if (m.IsProperty) cls->AddProperty(m.Decl, m.Types, m.Access);
    else cls->AddMethod(m.Decl);  // a member that does not parse is left out
  }
  return cls;
}

namespace {

// The identifier after the leading word (function, procedure, constructor).
std::string DeclaredName(std::string_view Decl) {
  std::size_t p = 0;
  auto isIdent = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (p < Decl.size() && !isIdent(Decl[p])) ++p;
  while (p < Decl.size() && isIdent(Decl[p])) ++p;
  while (p < Decl.size() && !isIdent(Decl[p])) ++p;
  // For "function Bar(X: Integer): Integer;" the first loop stops at 'f', the second passes
  // "function", and the third skips the blank, so b lands on 'B' and the result is "BAR".
  const std::size_t b = p;
  while (p < Decl.size() && isIdent(Decl[p])) ++p;
  return SeUpperCase(Decl.substr(b, p - b));
}

// The upper-case member name of a declaration, after checking it against
// the C++ signature when there is one.
std::string MemberName(const TSeImportClass& K, const TSeImportMember& M) {
  // Property entries hold the bare name in Decl, so that text is the member name.
  if (M.IsProperty) return SeUpperCase(M.Decl);
  if (M.Signature) {
    TSeNativeSignature decl;
    if (!SeParseNativeDeclaration(M.Decl, decl))
      throw ESeNativeRegistration("Invalid native declaration: " + std::string(M.Decl));
    // The class prefix only shapes the messages SeCheckNativeSignature throws.
    decl.Name = std::string(K.Name) + "." + decl.Name;
    TSeNativeSignature cpp = M.Signature();
    // A constructor's result is the new object, whatever the declaration says.
    if (decl.IsConstructor) decl.Result = cpp.Result;
    SeCheckNativeSignature(decl, cpp);
  }
  return DeclaredName(M.Decl);
}

// An item counts as present only when name, kind and all four bindings match; a same-named item
// with other bindings fails the test, so the Add call runs for it as well.
bool Present(const TSeRuntimeClass& Rc, const std::string& Name, TSeClassItemKind Kind, const TSeImportMember& M) {
  const TSeRuntimeClass::TClassItem* i = Rc.FindItem(Name);
  return i && i->Kind == Kind && i->Invoker == M.Invoker && i->Writer == M.Writer && i->EventGet == M.EventGet &&
         i->EventSet == M.EventSet;
}

// A method of a member function gets its own call handler.
void WithDirect(TSeRuntimeClass::TClassItem* Item, const TSeImportMember& M) {
  // The shape string gives the result flag, then one by-reference flag per parameter, taken from
  // the C++ signature.
  if (!M.Direct || !M.Signature) return;
  Item->Direct = M.Direct;
  Item->DirectShape = SeImportDeclOf(M.Signature());
}

}  // namespace

TSeRuntimeClass* SeImportRunTime(TSeRuntimeClassImporter& I, const TSeImportClass& K) {
  TSeRuntimeClass* rc = I.AddClass(K.Native());
  for (const TSeImportMember& m : K.Members) {
    if (m.Kind == TSeImportKind::Declared) continue;
    const std::string name = MemberName(K, m);
    switch (m.Kind) {
      case TSeImportKind::Method:
        if (!Present(*rc, name, ikMethod, m)) WithDirect(rc->AddMethod(m.Invoker, name), m);
        break;
      case TSeImportKind::VirtualMethod:
        if (!Present(*rc, name, ikVirtualMethod, m)) WithDirect(rc->AddVirtualMethod(m.Invoker, name), m);
        break;
      case TSeImportKind::Constructor:
        if (!Present(*rc, name, ikConstructor, m)) rc->AddConstructor(m.Invoker, name);
        break;
      case TSeImportKind::VirtualConstructor:
        // A virtual constructor carries no invoker; only its name is bound.
        if (!Present(*rc, name, ikVirtualConstructor, m)) rc->AddVirtualConstructor(name);
        break;
      case TSeImportKind::Property:
        if (!Present(*rc, name, ikPropertyHelper, m)) rc->AddPropertyHelper(m.Invoker, m.Writer, name);
        break;
      case TSeImportKind::EventProperty:
        if (!Present(*rc, name, ikEventPropertyHelper, m)) rc->AddEventPropertyHelper(m.EventGet, m.EventSet, name);
        break;
      case TSeImportKind::Declared: break;
    }
  }
  return rc;
}

}  // namespace ny
