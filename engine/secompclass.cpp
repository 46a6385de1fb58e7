/*
 * Builds the compiler's picture of host classes and answers the expression compiler's questions
 * about them. TSeCompileTimeClass gathers members: methods and constructors parsed from
 * declaration text, and properties from type names or from the native class's published
 * properties. TSeNativeClass looks those members up by kind along the Parent chain. The first time
 * a member's procedure number is asked for, it registers an unnamed imported procedure whose
 * import string starts with "class:" and names the owning class and the member, and caches the
 * number in the TClassItem so later uses and derived classes reuse it. Nil, cast and compare
 * helpers are cached per TSeNativeClass in the same way.
 */
#include "engine/secompclass.h"

#include "engine/secompiler.h"

namespace ny {

TSeClassType::TSeClassType() : TSeType(SeCode::Class) {}
TSeClassType::~TSeClassType() = default;

// ---------------------------------------------------------------------------
// TSeCompileTimeClass

TSeCompileTimeClass::TSeCompileTimeClass(const TSeNativeClassRef* ANativeClass,
                                         TSePascalCompiler* ACompiler)
    : NativeClass(ANativeClass), Compiler(ACompiler) {
  // The stored name is the upper-cased native name, or empty when no native class is given;
  // NameHash is taken from that upper-cased form so lookups match it.
  Name = SeUpperCase(ANativeClass ? ANativeClass->Name : std::string());
  NameHash = SeNameHash(Name);
}

std::unique_ptr<TSeCompileTimeClass> TSeCompileTimeClass::CreateByName(std::string_view AName,
                                                                       TSePascalCompiler* ACompiler) {
  // The private default constructor leaves Parent and NativeClass null, so a class made by name
  // has no published properties for AddPublishedProperties to add.
  std::unique_ptr<TSeCompileTimeClass> c(new TSeCompileTimeClass());
  c->Name = std::string(AName);
  c->NameHash = SeNameHash(c->Name);
  c->Compiler = ACompiler;
  return c;
}

bool TSeCompileTimeClass::AddMethod(std::string_view Declaration) {
  std::string name;
  TSeDecl decl;
  bool ctor = false;
  // ParseDeclaration checks the text against this class's name and reports whether it declares a
  // constructor; on failure nothing is appended.
  if (!Compiler->ParseDeclaration(Name, Declaration, name, decl, ctor)) return false;
  auto m = std::make_unique<TClassItem>();
  m->Owner = this;
  m->Name = name;
  m->NameHash = SeNameHash(name);
  m->Kind = ctor ? 2 : 0;
  m->Decl = std::move(decl);
  // Members only grow, so a second member with the same name and kind is appended as well;
  // FindMember scans from the back, so the later one shadows the earlier.
  Members.push_back(std::move(m));
  return true;
}

void TSeCompileTimeClass::AddProperty(std::string_view AName, std::string_view TypeNames,
                                      std::uint8_t Access) {
  std::vector<TSeType*> types;
  std::string rest(TypeNames);
  // Each blank-separated word must name a known type: "INTEGER STRING" gives PropTypes {Integer,
  // String}, which is the property type followed by one index type.
  while (!rest.empty()) {
    std::string word = SeTakeFirstWord(rest);
    if (word.empty()) continue;
    int i = Compiler->FindType(word);
    if (i < 0) return;  // not available to scripts
    types.push_back(Compiler->GetType(i));
  }
  // Blank or empty TypeNames add nothing.
  if (types.empty()) return;
  auto m = std::make_unique<TClassItem>();
  m->Owner = this;
  m->Name = SeUpperCase(AName);
  m->NameHash = SeNameHash(m->Name);
  m->Kind = 1;
  m->Access = Access;
  m->PropTypes = std::move(types);
  Members.push_back(std::move(m));
}

void TSeCompileTimeClass::AddPublishedProperties() {
  if (!NativeClass || !NativeClass->HasTypeInfo) return;
  const auto& props = NativeClass->Published;
  // Walking backwards adds the last published property first, so when two share a name, the one
  // declared earlier ends up later in Members and wins the lookup.
  for (auto it = props.rbegin(); it != props.rend(); ++it) {
    // Only these kinds are declared; WChar, WideString, Variant and Other properties are skipped.
    switch (it->Kind) {
      case TSePropKind::Integer:
      case TSePropKind::Char:
      case TSePropKind::Enumeration:
      case TSePropKind::Float:
      case TSePropKind::ShortString:
      case TSePropKind::Set:
      case TSePropKind::Class:
      case TSePropKind::Method:
      case TSePropKind::LongString:
        break;
      default:
        continue;
    }
    std::uint8_t access;
    // Read and write gives 0, read only gives 1, write only gives 2; a property with neither
    // accessor is skipped.
    if (it->CanRead)
      access = it->CanWrite ? 0 : 1;
    else if (it->CanWrite)
      access = 2;
    else
      continue;
    AddProperty(it->Name, it->TypeName, access);
  }
}

// ---------------------------------------------------------------------------
// TSeNativeClass

namespace {

// Appends V as four bytes, low byte first: 3 becomes 03 00 00 00.
void AppendU32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

TSeNativeClass::TSeNativeClass(TSeCompileTimeClass* AClassDef, TSeType* AClassType)
    : TSeExternalClass(AClassDef ? AClassDef->Compiler : nullptr, AClassType), ClassDef(AClassDef) {}

TSeType* TSeNativeClass::SelfType() {
  // The "!SeClass" resource-pointer type is created on first use and then found by name, so every
  // native class shares it.
  int i = Compiler->FindType("!SeClass");
  if (i < 0) {
    auto* rp = static_cast<TSeResourcePtrType*>(Compiler->AddType("!SeClass", SeCode::ResourcePointer));
    rp->ResourceName = "Class";
    i = Compiler->FindType("!SeClass");
  }
  return Compiler->GetType(i);
}

bool TSeNativeClass::FindMember(std::string_view Name, std::uint8_t Kind, TClassItem*& Item) {
  std::uint32_t h = SeNameHash(Name);
  // A class's own members are searched before its parent's, so a member redeclared in a derived
  // class hides the inherited one; a method and a property with the same name do not clash,
  // because Kind must match too.
  for (TSeCompileTimeClass* c = ClassDef; c; c = c->Parent) {
    for (auto it = c->Members.rbegin(); it != c->Members.rend(); ++it) {
      TClassItem* m = it->get();
      if (m->Kind == Kind && m->NameHash == h && m->Name == Name) {
        Item = m;
        return true;
      }
    }
  }
  return false;
}

bool TSeNativeClass::FindConstructor(std::string_view Name, TClassItem*& Item) {
  return FindMember(Name, 2, Item);
}
bool TSeNativeClass::FindMethod(std::string_view Name, TClassItem*& Item) {
  return FindMember(Name, 0, Item);
}
bool TSeNativeClass::FindProperty(std::string_view Name, TClassItem*& Item) {
  return FindMember(Name, 1, Item);
}

bool TSeNativeClass::MemberProcNo(TClassItem* Item, int& ProcNo) {
  if (!Item) return false;
  // The cached number also serves derived classes, since inherited members are the same TClassItem
  // objects; constructors and methods share this field.
  if (Item->ProcNo != -1) {
    ProcNo = Item->ProcNo;
    return true;
  }
  TSeExternalProcedure* ep = nullptr;
  int no = Compiler->AddUsedExternalProc(ep);
  // The placeholder declaration only creates the procedure record; its name is then cleared and
  // its declaration replaced from the member.
  TSeRegProc* rp = Compiler->AddFunction("procedure a;");
  rp->SetName("");
  ep->RegProc = rp;
  // Converts Item->Decl in place before it is copied, so the item keeps the converted form too.
  Compiler->ConvertDeclToTypeNos(Item->Decl);
  rp->Decl = Item->Decl;
  // The member record belongs to the class that declared it, so an inherited
  // member names its parent class.
  std::string imp = "class:" + Item->Owner->Name + "|" + Item->Name + "|";
  imp.push_back('\0');
  // After the name come a zero byte, a byte for whether there is a result, and one byte per
  // parameter that is 1 when its Mode is '!': a function with two parameters, only the first '!',
  // gives "class:TFOO|BAR|" then 00 01 01 00.
  imp.push_back(Item->Decl.HasResult() ? '\1' : '\0');
  for (const TSeDeclParam& p : Item->Decl.Params) imp.push_back(p.Mode == '!' ? '\1' : '\0');
  rp->ImportData = std::move(imp);
  Item->ProcNo = no;
  ProcNo = no;
  return true;
}

bool TSeNativeClass::ConstructorProcNo(TClassItem* Item, int& ProcNo) { return MemberProcNo(Item, ProcNo); }
bool TSeNativeClass::MethodProcNo(TClassItem* Item, int& ProcNo) { return MemberProcNo(Item, ProcNo); }

bool TSeNativeClass::PropertyType(TClassItem* Item, const std::vector<TSeType*>*& Types) {
  if (!Item) return false;
  Types = &Item->PropTypes;
  return true;
}

bool TSeNativeClass::PropertyReadProcNo(TClassItem* Item, int& ProcNo) {
  // Write-only properties and properties without types get no getter; the getter's number is
  // cached in ProcNo.
  if (!Item || Item->Access == 2 || Item->PropTypes.empty()) return false;
  if (Item->ProcNo == -1) {
    TSeExternalProcedure* ep = nullptr;
    int no = Compiler->AddUsedExternalProc(ep);
    TSeRegProc* rp = Compiler->AddFunction("procedure a;");
    rp->SetName("");
    ep->RegProc = rp;
    TSeDecl d;
    // The getter's result is the property type; its import string ends with the count of
    // PropTypes, so a property with one index appends 2.
    d.Result = Item->PropTypes[0];
    Compiler->ConvertDeclToTypeNos(d);
    rp->Decl = d;
    std::string imp = "class:" + Item->Owner->Name + "|" + Item->Name + "|";
    AppendU32(imp, static_cast<std::uint32_t>(Item->PropTypes.size()));
    rp->ImportData = std::move(imp);
    Item->ProcNo = no;
  }
  ProcNo = Item->ProcNo;
  return true;
}

bool TSeNativeClass::PropertyWriteProcNo(TClassItem* Item, int& ProcNo) {
  if (!Item || Item->Access == 1 || Item->PropTypes.empty()) return false;
  // The setter is cached separately in WriteProcNo, and its import name carries "@" after the
  // member name so it differs from the getter's.
  if (Item->WriteProcNo == -1) {
    TSeExternalProcedure* ep = nullptr;
    int no = Compiler->AddUsedExternalProc(ep);
    TSeRegProc* rp = Compiler->AddFunction("procedure a;");
    rp->SetName("");
    ep->RegProc = rp;
    rp->Decl = TSeDecl();
    rp->Decl.Numbered = true;
    std::string imp = "class:" + Item->Owner->Name + "|" + Item->Name + "@|";
    AppendU32(imp, static_cast<std::uint32_t>(Item->PropTypes.size()));
    rp->ImportData = std::move(imp);
    Item->WriteProcNo = no;
  }
  ProcNo = Item->WriteProcNo;
  return true;
}

bool TSeNativeClass::AcceptsClass(TSeExternalClass* Other) {
  auto* o = dynamic_cast<TSeNativeClass*>(Other);
  if (!o || !o->ClassDef) return false;
  // True when Other's class is this class or derives from it: if TB has Parent TA, TA's interface
  // accepts TB but TB's does not accept TA.
  for (TSeCompileTimeClass* c = o->ClassDef; c; c = c->Parent)
    if (c == ClassDef) return true;
  return false;
}

namespace {

// A utility import of a class: empty name, the given declaration, and the
// import string.
int MakeUtilityImport(TSePascalCompiler& C, TSeDecl Decl, std::string_view Import) {
  TSeExternalProcedure* ep = nullptr;
  int no = C.AddUsedExternalProc(ep);
  TSeRegProc* rp = C.AddFunction("procedure a;");
  rp->SetName("");
  ep->RegProc = rp;
  Decl.Numbered = true;
  rp->Decl = std::move(Decl);
  rp->ImportData = std::string(Import);
  return no;
}

bool IsNativeClassType(TSeType* T) {
  auto* ct = dynamic_cast<TSeClassType*>(SeResolveLink(T));
  return ct && dynamic_cast<TSeNativeClass*>(ct->ClassInterface.get());
}

}  // namespace

bool TSeNativeClass::NilProcNo(int& ProcNo) {
  if (FNilProcNo == -1) {
    TSeDecl d;
    // The class type gets a type number before it is used as the parameter type.
    Compiler->GetTypeNo(ClassType);
    d.Params.push_back({'!', "VARNO", ClassType});
    FNilProcNo = MakeUtilityImport(*Compiler, std::move(d), "class:-");
  }
  ProcNo = FNilProcNo;
  return true;
}

bool TSeNativeClass::CastProcNo(TSeType* Target, int& ProcNo) {
  if (!Target || !Target->Used || !IsNativeClassType(Target)) return false;
  // A single helper serves every target, since the procedure takes the target as its U32 TYPENO
  // parameter rather than building it in.
  if (FCastProcNo == -1) {
    TSeDecl d;
    Compiler->GetTypeNo(ClassType);
    TSeType* u32 = Compiler->GetBaseType(SeCode::U32);
    d.Params.push_back({'!', "VARTO", ClassType});
    d.Params.push_back({'!', "TYPENO", u32});
    FCastProcNo = MakeUtilityImport(*Compiler, std::move(d), "class:+");
  }
  ProcNo = FCastProcNo;
  return true;
}

bool TSeNativeClass::CompareProcNo(TSeType* Other, int& ProcNo) {
  // A null Other is accepted; any type that is not a native class is refused.
  if (Other && !IsNativeClassType(Other)) return false;
  if (FCompareProcNo == -1) {
    TSeDecl d;
    d.Result = Compiler->BooleanType;
    Compiler->GetTypeNo(d.Result);
    // Both operands are declared as TOBJECT, found by name, so one Boolean helper compares any two
    // native class values.
    TSeType* tobject = Compiler->FindTypeByName("TOBJECT");
    Compiler->GetTypeNo(tobject);
    d.Params.push_back({'!', "K", tobject});
    d.Params.push_back({'!', "J", tobject});
    FCompareProcNo = MakeUtilityImport(*Compiler, std::move(d), "class:*");
  }
  ProcNo = FCompareProcNo;
  return true;
}

}  // namespace ny
