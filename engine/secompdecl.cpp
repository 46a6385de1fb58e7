// Declarations: the two routine declaration parsers of the registration API,
// the type reader (also behind AddTypeDecl) and the type, var and label
// sections.
#include <utility>

#include "engine/secompconst.h"
#include "engine/secompiler.h"
#include "engine/seimage.h"

namespace ny {

namespace {

// Stamps T with the lexer's current position, row and column as its declaration place. Callers
// call it at different points, so the place is wherever the lexer stands at that moment.
void SetTypePos(TSeType* T, const TSePascalParser& L) {
  T->DeclarePosition = static_cast<std::int32_t>(L.Position);
  T->DeclareRow = L.Row;
  T->DeclareCol = L.GetCol();
}

// The longest name the image can carry for an imported routine.
constexpr std::size_t kMaxImportName = 255;

// Reports nothing about a malformed parameter list.
inline bool NoReport(std::uint8_t) { return false; }

// The parameter list of a routine declaration, when there is one:
// "(" [const|var] names ":" type {";" ...} ")". ReadParamType reads the type
// at the current token and moves past it; Report(code) is told what was
// expected where the list goes wrong and answers false.
template <typename ReadParamType, typename ReportFn = bool (*)(std::uint8_t)>
bool ParseParamList(TSePascalParser& p, TSeDecl& Decl, ReadParamType&& ReadParamTypeFn, ReportFn&& Report = NoReport) {
  // With no "(" there are no parameters, and the current token is left for the caller. "()" is an
  // empty list.
  if (p.TokenKind != tkOpenRound) return true;
  p.Next();
  if (p.TokenKind == tkCloseRound) {
    p.Next();
    return true;
  }
  for (;;) {
    // '@' marks a by-value parameter and '!' a var one. A leading const is consumed but keeps '@',
    // so const and plain parameters look the same in Decl.
    char mode = '@';
    if (p.TokenKind == tkConst) {
      p.Next();
    } else if (p.TokenKind == tkVar) {
      mode = '!';
      p.Next();
    }
    // names gathers "A, B, C" so that every one of them gets the single type read after the colon.
    std::vector<std::string> names;
    for (;;) {
      if (p.TokenKind != tkIdentifier) return Report(ecIdentifierExpected);
      names.push_back(p.Token);
      p.Next();
      if (p.TokenKind != tkComma) break;
      p.Next();
    }
    if (p.TokenKind != tkColon) return Report(ecColonExpected);
    p.Next();
    TSeType* t = nullptr;
    // ReadParamTypeFn reports its own failures; Report is not called for them.
    if (!ReadParamTypeFn(t)) return false;
    // Each name becomes its own parameter, in source order: "(var A, B: T)" gives two '!'
    // parameters of type T.
    for (std::string& n : names) Decl.Params.push_back({mode, std::move(n), t});
    if (p.TokenKind == tkCloseRound) {
      p.Next();
      return true;
    }
    // ")" ends the list and ";" starts the next group; anything else goes to Report.
    if (p.TokenKind != tkSemicolon) return Report(ecSemicolonExpected);
    p.Next();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Routine declarations

bool TSePascalCompiler::ParseShortDeclaration(std::string_view Text, std::string& Name, TSeDecl& Decl) {
  // Parses a registration text such as "function F(A: Integer): Integer" on a lexer of its own and
  // reports nothing. Any problem gives false, with Name and Decl possibly partly filled.
  TSePascalParser p;
  p.SetText(Text);
  Name.clear();
  Decl = TSeDecl();
  if (p.TokenKind != tkFunction && p.TokenKind != tkProcedure) return false;
  bool isFunction = p.TokenKind == tkFunction;
  p.Next();
  if (p.TokenKind != tkIdentifier) return false;
  Name = p.Token;
  // Names longer than the image can carry are refused.
  if (Name.size() > kMaxImportName) return false;
  p.Next();
  // Parameter types here are plain type names looked up by name; "array of" parameters are
  // accepted only by ParseDeclaration.
  auto readTypeName = [&](TSeType*& T) {
    if (p.TokenKind != tkIdentifier) return false;
    T = FindTypeByName(p.Token);
    if (!T) return false;
    p.Next();
    return true;
  };
  // Without a Report argument, ParseParamList falls back on NoReport, so a malformed list returns
  // false silently.
  if (!ParseParamList(p, Decl, readTypeName)) return false;
  // A procedure keeps Decl.Result at its default; a function needs ": TypeName" naming a known
  // type.
  if (isFunction) {
    if (p.TokenKind != tkColon) return false;
    p.Next();
    if (p.TokenKind != tkIdentifier) return false;
    TSeType* t = FindTypeByName(p.Token);
    if (!t) return false;
    Decl.Result = t;
  }
  return true;
}

// Finds or declares the shared open-array parameter type for an element type, so that each
// supported element type maps to one named type.
TSeType* TSePascalCompiler::OpenArrayType(TSeType* Element) {
  struct Row {
    std::uint8_t Code;
    const char* Name;
    const char* Text;
  };
  static const Row kRows[] = {
      {SeCode::U8, "!OPENARRAYOFU8", "array of byte"},
      {SeCode::S8, "!OPENARRAYOFS8", "array of ShortInt"},
      {SeCode::U16, "!OPENARRAYOFU16", "array of Word"},
      {SeCode::S16, "!OPENARRAYOFS16", "array of SmallInt"},
      {SeCode::U32, "!OPENARRAYOFU32", "array of Cardinal"},
      {SeCode::S32, "!OPENARRAYOFS32", "array of Longint"},
      {SeCode::Single, "!OPENARRAYOFSINGLE", "array of Single"},
      {SeCode::Double, "!OPENARRAYOFDOUBLE", "array of Double"},
      {SeCode::Extended, "!OPENARRAYOFEXTENDED", "array of Extended"},
      {SeCode::String, "!OPENARRAYOFSTRING", "array of String"},
      {SeCode::PChar, "!OPENARRAYOFPCHAR", "array of PChar"},
      {SeCode::Variant, "!OPENARRAYOFVARIANT", "array of variant"},
      {SeCode::S64, "!OPENARRAYOFS64", "array of Int64"},
      {SeCode::Char, "!OPENARRAYOFCHAR", "array of Char"},
      {SeCode::WideString, "!OPENARRAYOFWIDESTRING", "array of WideString"},
      {SeCode::WideChar, "!OPENARRAYOFWIDECHAR", "array of WideChar"},
  };
  // name is the lookup key of the shared type and text the declaration it is built from. Both stay
  // null when no rule matches.
  const char* name = nullptr;
  const char* text = nullptr;
  // A null Element stands for "array of const". It is built like an array of variant but under its
  // own name.
  if (!Element) {  // array of const
    name = "!OPENARRAYOFCONST";
    text = "array of variant";
  } else if (Element->BaseType == SeCode::Class) {
    auto* ct = dynamic_cast<TSeClassType*>(Element);
    if (!ct || !dynamic_cast<TSeNativeClass*>(ct->ClassInterface.get())) return nullptr;
    name = "!OPENARRAYOFTOBJECT";
    text = "array of TObject";
  } else {
    for (const Row& r : kRows)
      if (r.Code == Element->BaseType) {
        name = r.Name;
        text = r.Text;
        break;
      }
  }
  // An element whose code has no row in kRows gives nullptr.
  if (!name) return nullptr;
  // The first request declares the type and later ones find it by name, so parameters with the
  // same element type share one type.
  if (TSeType* t = FindTypeByName(name)) return t;
  // AddTypeDecl signals failure by throwing ESeCompilerException, which becomes nullptr for the
  // caller.
  try {
    TSeType* t = AddTypeDecl(name, text);
    t->ExportName = true;
    return t;
  } catch (const ESeCompilerException&) {
    return nullptr;
  }
}

// Works like ParseShortDeclaration, reporting nothing and answering false on any problem. It also
// takes constructors, which need ClassTypeName, and open-array parameters.
bool TSePascalCompiler::ParseDeclaration(std::string_view ClassTypeName, std::string_view Text,
                                         std::string& Name, TSeDecl& Decl, bool& IsConstructor) {
  TSePascalParser p;
  p.SetText(Text);
  Name.clear();
  Decl = TSeDecl();
  IsConstructor = false;
  bool isFunction = false;
  if (p.TokenKind == tkFunction) {
    isFunction = true;
  } else if (p.TokenKind == tkConstructor) {
    // A constructor is refused when no class is given.
    if (ClassTypeName.empty()) return false;
    IsConstructor = true;
  } else if (p.TokenKind != tkProcedure) {
    return false;
  }
  p.Next();
  if (p.TokenKind != tkIdentifier) return false;
  Name = p.Token;
  if (Name.size() > kMaxImportName) return false;
  p.Next();
  // Reads a parameter type: a type name, "array of const" or "array of T".
  auto readParamType = [&](TSeType*& T) -> bool {
    if (p.TokenKind == tkArray) {
      p.Next();
      if (p.TokenKind != tkOf) return false;
      p.Next();
      if (p.TokenKind == tkConst) {
        T = OpenArrayType(nullptr);
      } else {
        if (p.TokenKind != tkIdentifier) return false;
        int i = FindType(p.Token);
        if (i < 0) return false;
        // The element type is resolved through links first, so an alias maps to the same
        // open-array type as the type it names.
        T = OpenArrayType(SeResolveLink(Types[static_cast<std::size_t>(i)].get()));
      }
      p.Next();
      // OpenArrayType answers nullptr for unsupported element types, and that fails the parameter.
      return T != nullptr;
    }
    if (p.TokenKind != tkIdentifier) return false;
    int i = FindType(p.Token);
    if (i < 0) return false;
    // A plain parameter type is kept exactly as found in Types; links are not resolved here.
    T = Types[static_cast<std::size_t>(i)].get();
    p.Next();
    return true;
  };
  if (!ParseParamList(p, Decl, readParamType)) return false;
  // A constructor's result is the class type itself, found through ClassTypeName, and no ": type"
  // is read.
  if (IsConstructor) {
    int i = FindType(ClassTypeName);
    if (i < 0) return false;
    Decl.Result = Types[static_cast<std::size_t>(i)].get();
  } else if (isFunction) {
    if (p.TokenKind != tkColon) return false;
    p.Next();
    if (p.TokenKind != tkIdentifier) return false;
    int i = FindType(p.Token);
    if (i < 0) return false;
    Decl.Result = Types[static_cast<std::size_t>(i)].get();
  }
  return true;
}

// ---------------------------------------------------------------------------
// The type reader

TSeType* TSePascalCompiler::ReadType(std::string_view Name, TSePascalParser& L) {
  // Errors go to the compiler's message list only when L is the compiler's own Parser. With any
  // other lexer the caller just gets nullptr and decides what to report.
  const bool own = &L == &Parser;
  auto err = [&](std::uint8_t Code, std::string_view Param = {}) -> TSeType* {
    if (own) AddError("", Code, Param);
    return nullptr;
  };
  // The guard bounds recursion through nested types such as array of array or record fields,
  // giving nullptr once the nesting is too deep.
  TSeNestingGuard guard(*this);
  if (guard.TooDeep()) return nullptr;
  switch (L.TokenKind) {
    case tkFunction:
    case tkProcedure:
      return ReadProcType(Name, L, own);
    case tkOpenRound: {
      L.Next();
      // Each enum identifier becomes a constant of the new type holding its ordinal: "(Red, Green,
      // Blue)" gives 0, 1 and 2, and HighValue 2.
      auto* e = NewType<TSeEnumType>(Name);
      SetTypePos(e, L);
      std::int32_t n = 0;
      for (;;) {
        // An empty "()" fails here, because a name must come first.
        if (L.TokenKind != tkIdentifier) return err(ecIdentifierExpected);
        std::string upper = L.Token;
        if (IsDuplicate(upper)) return err(ecDuplicateIdentifier, upper);
        auto c = std::make_unique<TSeConstant>();
        c->SetName(upper);
        c->Value = NewConstValue(e, SeCode::Enum);
        c->Value->U32 = static_cast<std::uint32_t>(n++);
        Constants.push_back(std::move(c));
        L.Next();
        if (L.TokenKind == tkCloseRound) break;
        // After each name only "," or ")" may follow, hence the close-round message.
        if (L.TokenKind != tkComma) return err(ecCloseRoundExpected);
        L.Next();
      }
      L.Next();
      e->HighValue = n - 1;
      return e;
    }
    case tkArray:
      return ReadArrayType(Name, L, own);
    case tkRecord:
      return ReadRecordType(Name, L, own);
    case tkSet:
      return ReadSetType(Name, L, own);
    // Links are resolved first, so a new alias points straight at the final type and never at
    // another link. Without a name, as in "var X: T", the target itself is returned and no type is
    // created.
    case tkIdentifier: {
      TSeType* t = FindTypeByName(L.Token);
      if (!t) return err(ecUnknownType, L.RawToken());
      L.Next();
      t = SeResolveLink(t);
      if (Name.empty()) return t;
      auto* link = NewType<TSeTypeLink>(Name);
      SetTypePos(link, L);
      link->LinkTarget = t;
      return link;
    }
    default:
      return err(ecIdentifierExpected);
  }
}

// Reads "procedure(...)" or "function(...): T" starting at the keyword. Own works as in ReadType.
TSeType* TSePascalCompiler::ReadProcType(std::string_view Name, TSePascalParser& L, bool Own) {
  auto err = [&](std::uint8_t Code, std::string_view Param = {}) -> TSeType* {
    if (Own) AddError("", Code, Param);
    return nullptr;
  };
  bool isFunction = L.TokenKind == tkFunction;
  L.Next();
  TSeDecl d;
  // report adapts err to the bool that ParseParamList wants, so list errors are reported only when
  // Own is set.
  auto report = [&](std::uint8_t Code) {
    err(Code);
    return false;
  };
  // Parameter and result types are plain type names. An unknown one reports ecUnknownIdentifier
  // with its written spelling.
  auto readTypeName = [&](TSeType*& T) {
    if (L.TokenKind != tkIdentifier) return report(ecIdentifierExpected);
    T = FindTypeByName(L.Token);
    if (!T) {
      err(ecUnknownIdentifier, L.RawToken());
      return false;
    }
    L.Next();
    return true;
  };
  if (!ParseParamList(L, d, readTypeName, report)) return nullptr;
  if (isFunction) {
    if (L.TokenKind != tkColon) return err(ecColonExpected);
    L.Next();
    if (!readTypeName(d.Result)) return nullptr;
  }
  auto* p = NewType<TSeProceduralType>(Name);
  SetTypePos(p, L);
  p->ProcDecl = std::move(d);
  return p;
}

// Reads "array [lo..hi] of T" (static) or "array of T" (dynamic), starting at "array".
TSeType* TSePascalCompiler::ReadArrayType(std::string_view Name, TSePascalParser& L, bool Own) {
  L.Next();
  bool isStatic = false;
  std::int64_t low = 0, length = 0;
  if (L.TokenKind == tkOpenBlock) {
    // The bound errors are reported whichever lexer reads the type.
    isStatic = true;
    L.Next();
    bool ok = true;
    // ReadConstant stops before "..", evaluates the bound and returns null after it has reported
    // an error.
    auto lo = ReadConstant(*this, L, tkTwoDots);
    if (!lo) return nullptr;
    if (!SeIsIntegerCode(lo->BaseType)) {
      AddError("", ecTypeMismatch, "");
      return nullptr;
    }
    if (!ExpectToken(L, tkTwoDots, ecPeriodExpected)) return nullptr;
    auto hi = ReadConstant(*this, L, tkCloseBlock);
    if (!hi) return nullptr;
    if (!SeIsIntegerCode(hi->BaseType)) {
      AddError("", ecTypeMismatch, "");
      return nullptr;
    }
    low = ConstAsInt64(*lo, ok);
    std::int64_t high = ConstAsInt64(*hi, ok);
    // Computed in 128 bits so that extreme bounds cannot overflow.
    __int128 len = static_cast<__int128>(high) - low + 1;
    // Length is hi - lo + 1. [1..10] gives 10; [5..4] gives 0 and is accepted; [5..3] gives -1 and
    // is refused, as is any length of 2^29 (536870912) elements or more.
    if (len < 0 || len >= (1 << 29)) {
      AddError("", ecTypeMismatch, "");
      return nullptr;
    }
    length = static_cast<std::int64_t>(len);
    if (!ExpectToken(L, tkCloseBlock, ecCloseBlockExpected)) return nullptr;
  }
  if (L.TokenKind != tkOf) {
    if (Own) AddError("", ecOfExpected, "");
    return nullptr;
  }
  L.Next();
  // The element is read as an unnamed type, so it may be a type name, another array, a record, a
  // set or a procedural type.
  TSeType* element = ReadType("", L);
  if (!element) {
    if (Own) AddError("", ecUnknownIdentifier, "");
    return nullptr;
  }
  // Unnamed dynamic arrays are reused, looked up first among UsedTypes and then among unused
  // Types, so two "var A: array of T" share one type. Static and named arrays are always created
  // anew.
  if (!isStatic && Name.empty()) {
    // An anonymous "array of T" is one type per element type.
    for (TSeType* t : UsedTypes) {
      auto* a = dynamic_cast<TSeArrayType*>(t);
      if (a && t->BaseType == SeCode::Array && a->ElementType == element && t->Name.empty()) return t;
    }
    for (auto& t : Types) {
      auto* a = dynamic_cast<TSeArrayType*>(t.get());
      if (a && !t->Used && t->BaseType == SeCode::Array && a->ElementType == element && t->Name.empty())
        return t.get();
    }
  }
  TSeArrayType* a;
  if (isStatic) {
    // StartOffset keeps the low bound: [5..7] has Length 3 and StartOffset 5.
    auto* sa = NewType<TSeStaticArrayType>(Name);
    sa->StartOffset = low;
    sa->Length = static_cast<std::uint32_t>(length);
    a = sa;
  } else {
    a = NewType<TSeArrayType>(Name);
  }
  SetTypePos(a, L);
  a->ElementType = element;
  return a;
}

// Reads "record a, b: T; c: U; end". Every group ends with ";" and "end" follows the last one.
TSeType* TSePascalCompiler::ReadRecordType(std::string_view Name, TSePascalParser& L, bool Own) {
  auto err = [&](std::uint8_t Code, std::string_view Param = {}) -> TSeType* {
    if (Own) AddError("", Code, Param);
    return nullptr;
  };
  L.Next();
  std::vector<std::pair<std::string, TSeType*>> fields;
  for (;;) {
    std::vector<std::string> group;
    for (;;) {
      if (L.TokenKind != tkIdentifier) return err(ecIdentifierExpected);
      std::string upper = L.Token;
      // A name equal to a field collected from an earlier group fails with ecDuplicateIdentifier.
      for (auto& f : fields)
        if (f.first == upper) return err(ecDuplicateIdentifier, upper);
      group.push_back(upper);
      L.Next();
      if (L.TokenKind == tkColon) break;
      if (L.TokenKind != tkComma) return err(ecColonExpected);
      L.Next();
    }
    L.Next();
    TSeType* t = ReadType("", L);
    if (!t) return nullptr;
    // Field types are stored resolved, so a field never refers to a link type.
    t = SeResolveLink(t);
    if (L.TokenKind != tkSemicolon) return err(ecSemicolonExpected);
    L.Next();
    for (std::string& n : group) fields.emplace_back(std::move(n), t);
    if (L.TokenKind == tkEnd) {
      L.Next();
      break;
    }
    // After ";" either "end" or another group's name must come, so "record end" fails at the first
    // name.
    if (L.TokenKind != tkIdentifier) return err(ecIdentifierExpected);
  }
  // The record type is created only after every field has parsed.
  auto* r = NewType<TSeRecordType>(Name);
  SetTypePos(r, L);
  for (auto& f : fields) {
    TSeRecordFieldTypeDef& d = r->AddField();
    d.SetFieldName(f.first);
    d.FieldType = f.second;
  }
  return r;
}

// Reads "set of Name". Own is ignored because set errors are always reported.
TSeType* TSePascalCompiler::ReadSetType(std::string_view Name, TSePascalParser& L, bool) {
  // The set errors are reported whichever lexer reads the type.
  L.Next();
  if (!ExpectToken(L, tkOf, ecOfExpected)) return nullptr;
  if (L.TokenKind != tkIdentifier) {
    AddError("", ecIdentifierExpected, "");
    return nullptr;
  }
  TSeType* element = FindTypeByName(L.Token);
  if (!element) {
    AddError("", ecUnknownIdentifier, "");
    return nullptr;
  }
  // Only named enum, Char or U8 types can be elements; an inline "set of (A, B)" fails earlier
  // because an identifier is required.
  if (element->BaseType != SeCode::Enum && element->BaseType != SeCode::Char &&
      element->BaseType != SeCode::U8) {
    AddError("", ecTypeMismatch, "");
    return nullptr;
  }
  L.Next();
  auto* s = NewType<TSeSetType>(Name);
  SetTypePos(s, L);
  s->SetElementType = element;
  return s;
}

// ---------------------------------------------------------------------------
// Sections

bool TSePascalCompiler::ProcessType() {
  // Called on "type". It reads "Name = type;" entries for as long as an identifier follows, and a
  // section with no entry is an error.
  Parser.Next();
  if (Parser.TokenKind != tkIdentifier) {
    AddError("", ecIdentifierExpected, "");
    return false;
  }
  while (Parser.TokenKind == tkIdentifier) {
    // The written spelling becomes the type name, while the normalized Token is used for the
    // duplicate check.
    std::string raw(Parser.RawToken());
    if (IsDuplicate(Parser.Token)) {
      AddError("", ecDuplicateIdentifier, raw);
      return false;
    }
    Parser.Next();
    if (!ExpectToken(Parser, tkEqual, ecIsExpected)) return false;
    if (!ReadType(raw, Parser)) return false;
    if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
  }
  return true;
}

// Reads a "var" section into Proc's locals, or into the global Vars when Proc is null.
bool TSePascalCompiler::ProcessVar(TSeInternalProcedure* Proc) {
  // A name clashes with "RESULT", any type, constant or routine name, a name earlier in the same
  // group, or a variable already in the same scope. Locals are not checked against globals.
  auto duplicate = [&](const std::string& Upper, const std::vector<std::string>& Earlier) {
    if (std::string_view(Upper) == "RESULT" || FindTypeByName(Upper) || FindConstant(Upper)) return true;
    std::uint32_t h = SeNameHash(Upper);
    if (FindProcName(h, Upper) >= 0) return true;
    for (const std::string& e : Earlier)
      if (e == Upper) return true;
    if (Proc) {
      for (auto& v : Proc->ProcVars)
        if (v->NameHash == h && v->Name == Upper) return true;
    } else {
      for (auto& v : Vars)
        if (v->NameHash == h && v->Name == Upper) return true;
    }
    return false;
  };
  Parser.Next();
  if (Parser.TokenKind != tkIdentifier) {
    AddError("", ecIdentifierExpected, "");
    return false;
  }
  while (Parser.TokenKind == tkIdentifier) {
    std::vector<std::string> names;
    for (;;) {
      if (Parser.TokenKind != tkIdentifier) {
        AddError("", ecIdentifierExpected, "");
        return false;
      }
      if (duplicate(Parser.Token, names)) {
        AddError("", ecDuplicateIdentifier, Parser.RawToken());
        return false;
      }
      names.push_back(Parser.Token);
      Parser.Next();
      if (Parser.TokenKind != tkComma) break;
      Parser.Next();
    }
    if (!ExpectToken(Parser, tkColon, ecColonExpected)) return false;
    TSeType* t = ReadType("", Parser);
    // The type must have a type number; a negative GetTypeNo ends the section with false.
    if (!t || GetTypeNo(t) < 0) return false;
    t = SeResolveLink(t);
    for (const std::string& n : names) {
      if (Proc) {
        auto v = std::make_unique<TSeProcVar>();
        v->SetName(n);
        v->VarType = t;
        // Every name of a group gets the position after its type and before ";", which is where
        // unused-variable hints later point.
        v->DeclarePosition = static_cast<std::int32_t>(Parser.Position);
        v->DeclareRow = Parser.Row;
        v->DeclareCol = Parser.GetCol();
        Proc->ProcVars.push_back(std::move(v));
      } else {
        auto v = std::make_unique<TSeVar>();
        v->SetName(n);
        v->VarType = t;
        v->DeclarePosition = static_cast<std::int32_t>(Parser.Position);
        v->DeclareRow = Parser.Row;
        v->DeclareCol = Parser.GetCol();
        Vars.push_back(std::move(v));
      }
    }
    if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
  }
  return true;
}

// Reads "label A, B;" for Proc. Proc must be non-null, since its name, parameters, locals and
// labels are all read.
bool TSePascalCompiler::ProcessLabel(TSeInternalProcedure* Proc) {
  Parser.Next();
  for (;;) {
    if (Parser.TokenKind != tkIdentifier) {
      AddError("", ecIdentifierExpected, "");
      return false;
    }
    std::string upper = Parser.Token;
    std::uint32_t h = SeNameHash(upper);
    // A label may not repeat a declared name, the routine's name, a parameter, a local or an
    // earlier label.
    bool clash = IsDuplicate(upper) || upper == Proc->Name;
    for (const TSeDeclParam& p : Proc->Decl.Params) clash = clash || p.Name == upper;
    for (auto& v : Proc->ProcVars) clash = clash || (v->NameHash == h && v->Name == upper);
    for (const TSeLabel& l : Proc->Labels) clash = clash || (l.NameHash == h && l.Name == upper);
    if (clash) {
      AddError("", ecDuplicateIdentifier, "");
      return false;
    }
    Parser.Next();
    // A label is stored with its hash and name; ResolveLabels checks the labels after the body has
    // been compiled.
    Proc->Labels.push_back({0xFFFFFFFFu, h, upper});
    if (Parser.TokenKind == tkSemicolon) {
      Parser.Next();
      return true;
    }
    if (!ExpectToken(Parser, tkComma, ecCommaExpected)) return false;
  }
}

// ---------------------------------------------------------------------------
// Procedure and function declarations

bool TSePascalCompiler::ReadProcHeading(bool IsFunction, const std::string& UpperName, TSeDecl& Decl) {
  // Reads the parameters and the result of a script routine from the compiler's Parser, into a
  // reset Decl marked Numbered.
  Decl = TSeDecl();
  Decl.Numbered = true;
  if (Parser.TokenKind == tkOpenRound) {
    Parser.Next();
    if (Parser.TokenKind == tkCloseRound) {
      Parser.Next();
    } else {
      for (;;) {
        char mode = '@';
        if (Parser.TokenKind == tkVar) {
          mode = '!';
          Parser.Next();
        } else if (Parser.TokenKind == tkConst) {
          // Declarations of the program's own routines have them; a script's
          // procedures do not, and the writer is told so here.
          AddError("", ecIdentifierExpected, "a script procedure takes no const parameters (leave out const, or write var)");
          return false;
        }
        std::vector<std::string> group;
        for (;;) {
          if (Parser.TokenKind != tkIdentifier) {
            AddError("", ecIdentifierExpected, "");
            return false;
          }
          const std::string& n = Parser.Token;
          // A parameter may not be named Result, share the routine's name or any declared name, or
          // repeat an earlier parameter.
          bool clash = std::string_view(n) == "RESULT" || n == UpperName || IsDuplicate(n);
          for (const TSeDeclParam& p : Decl.Params) clash = clash || p.Name == n;
          for (const std::string& g : group) clash = clash || g == n;
          if (clash) {
            AddError("", ecDuplicateIdentifier, n);
            return false;
          }
          group.push_back(n);
          Parser.Next();
          if (Parser.TokenKind != tkComma) break;
          Parser.Next();
        }
        if (!ExpectToken(Parser, tkColon, ecColonExpected)) return false;
        TSeType* t = ReadType("", Parser);
        // Each parameter type must have a type number, and it is stored resolved through links.
        if (!t || GetTypeNo(t) < 0) return false;
        for (std::string& n : group) Decl.Params.push_back({mode, std::move(n), SeResolveLink(t)});
        if (Parser.TokenKind == tkCloseRound) {
          Parser.Next();
          break;
        }
        if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
      }
    }
  }
  if (IsFunction) {
    if (!ExpectToken(Parser, tkColon, ecColonExpected)) return false;
    TSeType* t = ReadType("", Parser);
    if (!t || GetTypeNo(t) < 0) return false;
    Decl.Result = SeResolveLink(t);
  }
  return true;
}

// Parses one script routine from its keyword: the heading, then external, forward, or local
// sections and a body. With DeclarationOnly the heading is kept as a forward.
bool TSePascalCompiler::ProcessFunction(bool DeclarationOnly) {
  const bool isFunction = Parser.TokenKind == tkFunction;
  Parser.Next();
  if (Parser.TokenKind != tkIdentifier) {
    AddError("", ecIdentifierExpected, "");
    return false;
  }
  // upper is used for lookups and written keeps the spelling for DeclaredName. The name's place is
  // saved now, for hints about an unused Result.
  const std::string upper = Parser.Token, written(Parser.RawToken());
  const auto pos = static_cast<std::int32_t>(Parser.Position);
  const std::int32_t row = Parser.Row, col = Parser.GetCol();

  TSeInternalProcedure* forward = nullptr;
  int forwardNo = -1;
  const std::uint32_t h = SeNameHash(upper);
  // ProcNameMayExist is a quick check on the hash; when it is false the search runs zero times.
  const std::size_t procCount = ProcNameMayExist(h) ? Procs.size() : 0;
  for (std::size_t i = 0; i < procCount; ++i) {
    auto* ip = SeAsInternal(Procs[i].get());
    if (ip && ip->Forwarded && ip->NameHash == h && ip->Name == upper) {
      forward = ip;
      forwardNo = static_cast<int>(i);
      break;
    }
  }
  // A pending forward of this name is completed below, so only names without one get the duplicate
  // check.
  if (!forward && IsDuplicate(upper)) {
    AddError("", ecDuplicateIdentifier, upper);
    return false;
  }
  Parser.Next();
  TSeDecl decl;
  if (!ReadProcHeading(isFunction, upper, decl)) return false;
  if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;

  auto newProc = [&](bool Forwarded) {
    auto p = std::make_unique<TSeInternalProcedure>();
    p->SetName(upper);
    p->DeclaredName = written;
    p->Decl = decl;
    p->Forwarded = Forwarded;
    p->DeclarePosition = pos;
    p->DeclareRow = row;
    p->DeclareCol = col;
    Procs.push_back(std::move(p));
    return static_cast<TSeInternalProcedure*>(Procs.back().get());
  };

  // "external 'text'" passes the string without its quotes ('abc' gives abc) to OnExternalProc. A
  // missing callback or a null result gives ecCustomError. With a pending forward, external is not
  // taken here, and the local-section loop then reports ecBeginExpected.
  if (Parser.TokenKind == tkExternal && !forward) {
    Parser.Next();
    if (Parser.TokenKind != tkString) {
      AddError("", ecStringExpected, "");
      return false;
    }
    std::string raw(Parser.RawToken());
    std::string text = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string();
    Parser.Next();
    if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
    std::unique_ptr<TSeRegProc> rp = OnExternalProc ? OnExternalProc(*this, upper, decl, text) : nullptr;
    if (!rp) {
      AddError("", ecCustomError, "");
      return false;
    }
    auto ep = std::make_unique<TSeExternalProcedure>();
    // RegProcs owns the registration, and the external procedure keeps a raw pointer to it.
    ep->RegProc = rp.get();
    RegProcs.push_back(std::move(rp));
    Procs.push_back(std::move(ep));
    return true;
  }

  // Forwarding a name that already has a pending forward fails with ecBeginExpected.
  if (Parser.TokenKind == tkForward || DeclarationOnly) {
    if (forward) {
      AddError("", ecBeginExpected, "");
      return false;
    }
    if (Parser.TokenKind == tkForward) {
      Parser.Next();
      if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
    }
    newProc(true);
    return true;
  }

  TSeInternalProcedure* proc;
  int procNo;
  if (forward) {
    // The body's heading must match the forward's as text. The forward entry keeps its index, so
    // code already compiled against that number stays valid.
    if (forward->Decl.Text() != decl.Text()) {
      AddError("", ecForwardParameterMismatch, "");
      return false;
    }
    forward->Forwarded = false;
    proc = forward;
    procNo = forwardNo;
  } else {
    proc = newProc(false);
    // A new routine's index is the last one, since newProc has just appended it.
    procNo = static_cast<int>(Procs.size() - 1);
  }

  if (Parser.TokenKind == tkExport) {
    Parser.Next();
    if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
    proc->ExportMode = 1;
  }

  // Local sections up to the body.
  while (Parser.TokenKind != tkBegin) {
    if (Parser.TokenKind == tkVar) {
      if (!ProcessVar(proc)) return false;
    } else if (Parser.TokenKind == tkLabel) {
      if (!ProcessLabel(proc)) return false;
    } else {
      AddError("", ecBeginExpected, "");
      return false;
    }
  }

  // Debug names: the parameters (the result first) and the locals.
  auto putU32 = [&](std::uint32_t v) { SeAppendLong(DebugOutput, v); };
  // The debug records are '\2', the number, then the names each ending in '\1', then '\0'.
  // "function F(A, B: T): T" gives "RESULT\1A\1B\1\0". A '\3' record lists the locals the same
  // way.
  DebugOutput.push_back('\2');
  putU32(static_cast<std::uint32_t>(procNo));
  if (proc->Decl.HasResult()) DebugOutput += std::string("RESULT\1");
  for (const TSeDeclParam& p : proc->Decl.Params) DebugOutput += p.Name + '\1';
  DebugOutput.push_back('\0');
  DebugOutput.push_back('\3');
  putU32(static_cast<std::uint32_t>(procNo));
  for (auto& v : proc->ProcVars) DebugOutput += v->Name + '\1';
  DebugOutput.push_back('\0');

  // The locals occupy the stack slots above the frame.
  for (auto& v : proc->ProcVars) {
    // Each local gets an ocPushNew with its type number, in declaration order, so the n-th local
    // occupies the n-th slot pushed.
    proc->Data.push_back(static_cast<char>(ocPushNew));
    proc->Data.AppendLong(static_cast<std::uint32_t>(v->VarTypeNo()));
  }

  // The body is compiled in a block under the global block, carrying the procedure and its index.
  TSeBlockInfo block(GlobalBlock.get(), 1);
  block.Proc = proc;
  block.ProcNo = procNo;
  if (!CompileBlock(block)) return false;

  // Hints with code 0 are added for each unused named local at its declaration place, and for an
  // unused Result at the routine's name.
  for (auto& v : proc->ProcVars) {
    if (v->Used || v->Name.empty()) continue;
    TSePascalCompilerMessage* m = AddHint("", 0, v->Name);
    m->Position = static_cast<std::uint32_t>(v->DeclarePosition);
    m->Row = v->DeclareRow;
    m->Col = v->DeclareCol;
  }
  if (proc->Decl.HasResult() && !proc->ResultUsed) {
    TSePascalCompilerMessage* m = AddHint("", 0, "Result");
    m->Position = static_cast<std::uint32_t>(proc->DeclarePosition);
    m->Row = proc->DeclareRow;
    m->Col = proc->DeclareCol;
  }
  // Labels are resolved last, after the body has placed them, and their result is the routine's
  // result.
  return ResolveLabels(*proc);
}

}  // namespace ny
