// The host registration API: declaration parsers, internal declaration
// strings, import bytes, import on first use, the standard declarations, and
// the type model behind them.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"
#include "engine/seexec.h"

namespace ny {
namespace {

using comptest::MessageLines;
using comptest::U32At;

// Compiles Source with Register run from the uses handler for SYSTEM.
bool CompileWith(TSePascalCompiler& C, const std::function<void(TSePascalCompiler&)>& Register,
                 std::string_view Source = "begin end.") {
  // The lambda holds Register by reference, so it may only run while this call's Compile is
  // running. Registering only for SYSTEM keeps every call inside the OnUses event, where the API
  // allows it.
  C.OnUses = [&](TSePascalCompiler& Comp, const std::string& Unit) {
    if (Unit == "SYSTEM") Register(Comp);
    return true;
  };
  return C.Compile(Source);
}

// Declared-type indices of the standard types.
constexpr int kLongInt = 8, kInteger = 10, kCardinal = 11, kString = 12;

// A declaration string is the result type index (-1 for none), then for each parameter '!' for var
// or '@' otherwise, its upper-cased name and its type index.
TEST(CompilerRegistration, DeclarationTextsGiveInternalStrings) {
  struct Case {
    const char* Text;
    std::string Name;
    std::string Decl;
  };
  const std::string L = std::to_string(kLongInt), S = std::to_string(kString);
  const Case cases[] = {
      {"procedure X;", "X", "-1"},
      {"function F: Longint;", "F", L},
      {"procedure P(var a, b: Longint; c: string);", "P", "-1 !A " + L + " !B " + L + " @C " + S},
      {"function copy(s: string; ifrom, icount: Longint): string;", "COPY",
       S + " @S " + S + " @IFROM " + L + " @ICOUNT " + L},
      {"Function Padl(s : string;I : longInt) : string;", "PADL", S + " @S " + S + " @I " + L},
      {"function Q(const x: Integer): Cardinal; stdcall;", "Q",
       std::to_string(kCardinal) + " @X " + std::to_string(kInteger)},
      {"procedure E();", "E", "-1"},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    TSeRegProc* rp = nullptr;
    ASSERT_TRUE(CompileWith(c, [&](TSePascalCompiler& Comp) {
      rp = Comp.AddFunction(k.Text);
      EXPECT_EQ(rp->Name, k.Name) << k.Text;
      EXPECT_EQ(rp->Decl.Text(), k.Decl) << k.Text;
      EXPECT_TRUE(rp->NameInImage);
      EXPECT_TRUE(rp->ImportData.empty());
    })) << ::testing::PrintToString(MessageLines(c));
  }
}

// In these cases the first import byte is 1 for a function and 0 for a procedure, followed by one
// byte per parameter: 1 for var, 0 otherwise.
TEST(CompilerRegistration, NativeDeclarationsGiveImportBytes) {
  struct Case {
    const char* Text;
    std::string Import;
  };
  const Case cases[] = {
      {"function F(var a: Longint; b: string): Longint;", std::string("\1\1\0", 3)},
      {"procedure P;", std::string("\0", 1)},
      {"procedure P(const a: Byte; var b, c: Double);", std::string("\0\0\1\1", 4)},
      {"function F(a: array of const): Integer;", std::string("\1\0", 2)},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    ASSERT_TRUE(CompileWith(c, [&](TSePascalCompiler& Comp) {
      TSeRegProc* rp = Comp.AddNativeFunction(k.Text);
      EXPECT_EQ(rp->ImportData, k.Import) << k.Text;
    }));
  }
}

// Array of Longint and array of Integer resolve to one shared open array type, made once and
// marked for export; array of const gets its own.
TEST(CompilerRegistration, OpenArrayTypesAreMadeOnceAndExported) {
  TSePascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [&](TSePascalCompiler& Comp) {
    TSeRegProc* a = Comp.AddNativeFunction("procedure A(x: array of Longint);");
    TSeRegProc* b = Comp.AddNativeFunction("procedure B(var y: array of Integer);");
    TSeRegProc* k = Comp.AddNativeFunction("procedure K(z: array of const);");
    int s32 = Comp.FindType("!OPENARRAYOFS32");
    ASSERT_GE(s32, 0);
    EXPECT_EQ(a->Decl.Text(), "-1 @X " + std::to_string(s32));
    EXPECT_EQ(b->Decl.Text(), "-1 !Y " + std::to_string(s32));
    EXPECT_TRUE(Comp.GetType(s32)->ExportName);
    int count = 0;
    for (auto& t : Comp.Types) count += t->Name == "!OPENARRAYOFS32";
    EXPECT_EQ(count, 1);
    EXPECT_EQ(k->Decl.Text(), "-1 @Z " + std::to_string(Comp.FindType("!OPENARRAYOFCONST")));
    // Used, the open array is written with its name after its element type.
    Comp.FindProc("A");
  }));
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  // Type 15: array of LongInt (6), exported as "!OPENARRAYOFS32".
  EXPECT_EQ(U32At(img, 8), 16u);
  // The open array type record is 5 bytes at offset 43; its name follows at 48 as a 32-bit length,
  // 15, and the 15 letters of "!OPENARRAYOFS32".
  EXPECT_EQ(img.substr(43, 5), std::string("\x8C\x06\0\0\0", 5));
  EXPECT_EQ(img.substr(48, 4 + 15), std::string("\x0F\0\0\0!OPENARRAYOFS32", 19));
}

// Each failure throws ESeCompilerException, caught inside the handler so the compilation goes on.
// Where the text was parsed the message carries the routine's name; a native registration that
// fails carries its whole text.
TEST(CompilerRegistration, FailuresRaiseWithTheirTexts) {
  struct Case {
    std::function<void(TSePascalCompiler&)> Call;
    const char* Text;
  };
  const Case cases[] = {
      {[](TSePascalCompiler& C) { C.AddFunction("procedure P(x: Unknown);"); },
       "Unable to register function P"},
      {[](TSePascalCompiler& C) { C.AddFunction("foo"); }, "Unable to register function "},
      {[](TSePascalCompiler& C) { C.AddFunction("function F;"); }, "Unable to register function F"},
      {[](TSePascalCompiler& C) { C.AddFunction("procedure P(a: array of Byte);"); },
       "Unable to register function P"},
      {[](TSePascalCompiler& C) { C.AddFunction("procedure P(var: Byte);"); },
       "Unable to register function P"},
      {[](TSePascalCompiler& C) { C.AddFunction("procedure P(a Byte);"); },
       "Unable to register function P"},
      {[](TSePascalCompiler& C) { C.AddFunction("procedure P(a: Byte"); },
       "Unable to register function P"},
      {[](TSePascalCompiler& C) {
         C.AddTypeDecl("TRec", "record a: Byte; end");
         C.AddNativeFunction("procedure P(a: array of TRec);");
       },
       "Unable to register function procedure P(a: array of TRec);"},
      {[](TSePascalCompiler& C) { C.AddNativeFunction("constructor Create;"); },
       "Unable to register function constructor Create;"},
      {[](TSePascalCompiler& C) { C.AddTypeDecl("TBad", "class end"); }, "Unable to register type TBad"},
      {[](TSePascalCompiler& C) { C.AddTypeCopyN("TX", "Nothing"); }, "Unable to register type TX"},
      {[](TSePascalCompiler& C) { C.AddConstant("Pi2", "Nothing"); }, "Unable to register constant Pi2"},
      {[](TSePascalCompiler& C) { C.NewConstant("Pi2", 100000); }, "Unable to register constant Pi2"},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    std::string caught;
    CompileWith(c, [&](TSePascalCompiler& Comp) {
      try {
        k.Call(Comp);
      } catch (const ESeCompilerException& e) {
        caught = e.Message;
      }
    });
    EXPECT_EQ(caught, k.Text);
  }
  // A type registered after the routine is not found by it.
  TSePascalCompiler c;
  std::string caught;
  CompileWith(c, [&](TSePascalCompiler& Comp) {
    try {
      Comp.AddFunction("procedure Late(x: TLate);");
    } catch (const ESeCompilerException& e) {
      caught = e.Message;
    }
    // Lookups at registration time see only types that already exist.
    Comp.AddType("TLate", SeCode::S32);
  });
  EXPECT_EQ(caught, "Unable to register function LATE");
}

// Outside Compile, registration calls and GetType throw the "only from within OnUses" text,
// AddConstant and AddTypeDecl throw their own failure texts, and the lookups return -1 or null
// instead of throwing.
TEST(CompilerRegistration, OutsideACompilation) {
  TSePascalCompiler c;
  const std::string only = "This function can only be called from within the OnUses event";
  auto text = [](auto&& F) {
    try {
      F();
    } catch (const ESeCompilerException& e) {
      return e.Message;
    }
    return std::string("no exception");
  };
  EXPECT_EQ(text([&] { c.AddType("T", SeCode::U8); }), only);
  EXPECT_EQ(text([&] { c.AddFunction("procedure X;"); }), only);
  EXPECT_EQ(text([&] { c.AddNativeFunction("procedure X;"); }), only);
  EXPECT_EQ(text([&] { c.AddTypeCopy("T", 0); }), only);
  EXPECT_EQ(text([&] { c.GetType(0); }), only);
  EXPECT_EQ(text([&] { c.AddClassByName(nullptr, "TOBJECT"); }), only);
  EXPECT_EQ(text([&] { c.AddConstant("K", "Integer"); }), "Unable to register constant K");
  EXPECT_EQ(text([&] { c.AddTypeDecl("T", "(a)"); }), "Unable to register type T");
  EXPECT_EQ(c.FindType("Integer"), -1);
  EXPECT_EQ(c.FindClass("TOBJECT"), nullptr);
}

// The standard routines must stay in this order: their positions in RegProcs are checked by index
// below.
TEST(CompilerRegistration, StandardDeclarationsInOrder) {
  TSePascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [&](TSePascalCompiler& Comp) {
    std::vector<std::string> names;
    for (auto& rp : Comp.RegProcs) names.push_back(rp->Name);
    const std::vector<std::string> expect = {
        "!ASSIGNED", "INTTOSTR", "STRTOINT", "STRTOINTDEF", "COPY", "POS", "DELETE", "INSERT",
        "GETARRAYLENGTH", "SETARRAYLENGTH", "STRGET", "STRSET", "ANSIUPPERCASE", "ANSILOWERCASE",
        "UPPERCASE", "LOWERCASE", "TRIM", "LENGTH", "SETLENGTH", "SIN", "COS", "SQRT", "ROUND",
        "TRUNC", "INT", "PI", "ABS", "STRTOFLOAT", "FLOATTOSTR", "PADL", "PADR", "PADZ",
        "REPLICATE", "STRINGOFCHAR", "VARGETTYPE", "NULL", "RAISELASTEXCEPTION", "RAISEEXCEPTION",
        "EXCEPTIONTYPE", "EXCEPTIONPARAM", "EXCEPTIONPROC", "EXCEPTIONPOS", "EXCEPTIONTOSTRING"};
    EXPECT_EQ(names, expect);
    EXPECT_EQ(Comp.RegProcs[0]->Decl.Text(), "1 @I 8");  // Boolean, LongInt
    EXPECT_EQ(Comp.RegProcs[8]->Decl.Text(), "10 !V -1");
    EXPECT_EQ(Comp.RegProcs[9]->Decl.Text(), "-1 !V -1 @LENGTH 10");
    // The standard types by declared index; the enumerations' names are
    // constants with their ordinals.
    const char* types[] = {"BYTE", "BOOLEAN", "CHAR", "WIDECHAR", "WIDESTRING", "SHORTINT", "WORD",
                           "SMALLINT", "LONGINT", "LONGWORD", "INTEGER", "CARDINAL", "STRING",
                           "INT64", "SINGLE", "DOUBLE", "EXTENDED", "PCHAR", "VARIANT", "TVARIANTARRAY"};
    // The standard types hold declared indices 0 to 19 in this order.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Comp.FindType(types[i]), i) << types[i];
    EXPECT_EQ(Comp.BooleanType, Comp.GetType(1));
    EXPECT_EQ(Comp.FindConstant("TRUE")->Value->U32, 1u);
    EXPECT_EQ(Comp.FindConstant("VTWIDECHAR")->Value->U32, 17u);
    EXPECT_EQ(Comp.FindConstant("ERCUSTOMERROR")->Value->U32, 23u);
    EXPECT_EQ(Comp.FindConstant("ERMATHERROR")->Value->Type->Name, "TSEEXCEPTION");
    // Integer and LongInt share one type number; a link never gets its own.
    EXPECT_EQ(Comp.GetTypeNo(Comp.GetType(kInteger)), 6);
    EXPECT_EQ(Comp.GetType(kInteger)->TypeNo, -1);
    EXPECT_EQ(Comp.ResolveTypeLink(kInteger), kLongInt);
    EXPECT_EQ(Comp.ResolveTypeLink(999), -1);
  }));
}

// Unused is never looked up, so it gets no record and its Double needs no type number: the image
// has 15 + 2 = 17 types.
TEST(CompilerRegistration, RoutinesAreImportedOnFirstUse) {
  TSePascalCompiler c;
  std::string before, after;
  ASSERT_TRUE(CompileWith(c, [&](TSePascalCompiler& Comp) {
    Comp.AddFunction("function Unused(x: Double): Double;");
    TSeRegProc* rp = Comp.AddFunction("function Twice(p: PChar; v: Variant): Variant;");
    Comp.AddFunction("procedure Twice;");  // a second registration: the first wins
    before = rp->Decl.Text();
    // The first lookup imports TWICE as procedure 1, after the main block; the same name again
    // gives the same number.
    int n = Comp.FindProc("TWICE");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Comp.FindProc("TWICE"), 1);
    EXPECT_EQ(Comp.FindProc("NOSUCH"), -1);
    after = rp->Decl.Text();
    // The native one carries its import bytes into the image.
    Comp.AddNativeFunction("procedure Put(var s: string);");
    EXPECT_EQ(Comp.FindProc("PUT"), 2);
  }));
  // Variant (the result) and PChar are numbered at the first use: 15, 16.
  EXPECT_EQ(before, "18 @P 17 @V 18");
  EXPECT_EQ(after, "15 @P 16 @V 15");
  std::string img;
  ASSERT_TRUE(c.GetImage(img));
  comptest::ExpectVerified(img);
  EXPECT_EQ(U32At(img, 8), 17u);
  EXPECT_EQ(U32At(img, 12), 3u);
  // 28 + 17 + 9 = 54: the header, 17 type bytes and the main procedure's record.
  std::size_t p = 28 + 17 + 9;  // after the types and the main procedure
  EXPECT_EQ(img.substr(p, 7), std::string("\x01\x05TWICE", 7));
  // PUT's record is 11 bytes: a flag, a name length of 3, the name, then 4 + 2 bytes.
  EXPECT_EQ(img.substr(p + 7, 1 + 1 + 3 + 4 + 2), std::string("\x03\x03PUT\x02\0\0\0\0\1", 11));
  std::string dbg;
  ASSERT_TRUE(c.GetDebugInfo(dbg));
  // The debug names list the imported routines in the order they were imported.
  EXPECT_NE(dbg.find(std::string("\x00\x01TWICE\x01PUT\x01\x00", 13)), std::string::npos);
}

// A routine renamed after its first use goes by its new name only, also
// when many other renamings came between (the compiler's index of procedure
// names learns of every renaming).
TEST(CompilerRegistration, RoutinesRenamedAfterTheirFirstUse) {
  struct Case {
    const char* Source;
    int OtherRenamings;
    bool Compiles;
    std::string Message;
  };
  const Case cases[] = {
      {"begin Bar; end.", 0, true, ""},
      {"begin Bar; end.", 5000, true, ""},
      {"begin Foo; end.", 0, false, "Unknown identifier 'Foo'"},
      {"var Bar: Integer; begin end.", 0, false, "Duplicate identifier 'Bar'"},
      {"var Bar: Integer; begin end.", 5000, false, "Duplicate identifier 'Bar'"},
      {"procedure Bar; begin end; begin end.", 0, false, "Duplicate identifier 'BAR'"},
      {"procedure P(Bar: Integer); begin end; begin end.", 5000, false, "Duplicate identifier 'BAR'"},
      {"procedure Foo; begin end; begin Foo; end.", 0, true, ""},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    const bool ok = CompileWith(
        c,
        [&](TSePascalCompiler& Comp) {
          // Foo is imported as procedure 1 and then renamed, so the script must use Bar, and Foo
          // is free again for a script procedure.
          TSeRegProc* rp = Comp.AddFunction("procedure Foo;");
          TSeRegProc* other = Comp.AddFunction("procedure Other;");
          EXPECT_EQ(Comp.FindProc("FOO"), 1);
          // Before the renaming the name Bar is free.
          EXPECT_FALSE(Comp.IsDuplicate("BAR"));
          rp->SetName("Bar");
          // Up to 5000 extra renamings of another routine must leave the index of names consistent
          // for Bar.
          for (int i = 0; i < k.OtherRenamings; ++i) other->SetName(i % 2 ? "Other" : "Another");
        },
        k.Source);
    EXPECT_EQ(ok, k.Compiles) << k.Source << " " << ::testing::PrintToString(MessageLines(c));
    if (!k.Message.empty()) {
      ASSERT_GE(c.MessageCount(), 1) << k.Source;
      EXPECT_EQ(c.GetMessage(0)->MessageText(), k.Message) << k.Source;
    }
  }
}

TEST(CompilerRegistration, TypeCopiesAndConstants) {
  TSePascalCompiler c;
  ASSERT_TRUE(CompileWith(c, [&](TSePascalCompiler& Comp) {
    // A copy of a link resolves to the link's target, so TCount copies LongInt directly.
    TSeType* a = Comp.AddTypeCopyN("TCount", "integer");  // Integer is itself a link
    EXPECT_EQ(static_cast<TSeTypeLink*>(a)->LinkTarget, Comp.GetType(kLongInt));
    TSeType* s = Comp.AddTypeDecl("TSmall", "set of Char");
    // A set of Char has 256 elements, which take 256 / 8 = 32 bytes.
    EXPECT_EQ(static_cast<TSeSetType*>(s)->ByteSize(), 32);
    TSeConstant* k = Comp.AddConstant("Letters", "tsmall");
    EXPECT_EQ(k->Name, "LETTERS");
    // A new constant of a set type starts with all 32 bytes zero.
    EXPECT_EQ(k->Value->Str, std::string(32, '\0'));
    TSeConstant* n = Comp.AddConstant("Answer", "TCount");
    EXPECT_EQ(n->Value->Type, Comp.GetType(kLongInt));
    // A constant of the copied type carries LongInt as its type and S32 as its base type.
    EXPECT_EQ(n->Value->BaseType, SeCode::S32);
    // A later type of a taken name is found after the first one.
    Comp.AddType("TCount", SeCode::U8);
    EXPECT_EQ(Comp.FindType("TCOUNT"), a->DeclaredIndex);
  }));
}

// Each failing case is checked against its first message only.
TEST(CompilerRegistration, ScriptTypeDeclarations) {
  struct Case {
    const char* Source;
    const char* Error;  // nullptr: compiles
  };
  const Case cases[] = {
      {"type R = record a: Integer; b: string end; begin end.", "Semicolon (';') expected"},
      {"type R = record end; begin end.", "Identifier expected"},
      {"type R = record a, b: Integer; a: Byte; end; begin end.", "Duplicate identifier 'A'"},
      {"type E = (x, y, z); var x: Integer; begin end.", "Duplicate identifier 'x'"},
      {"type E = (); begin end.", "Identifier expected"},
      {"type A = array[1..0] of Byte; begin end.", nullptr},
      {"type A = array[5..1] of Byte; begin end.", "Type mismatch"},
      {"type A = array['a'..'z'] of Byte; begin end.", "Type mismatch"},
      {"type A = array[1..2) of Byte; begin end.", "Close block(']') expected"},
      {"type A = array[1..2 of Byte; begin end.", "Syntax error"},
      {"type A = array[1 2] of Byte; begin end.", "Syntax error"},
      {"type A = array of Nothing; begin end.", "Unknown type 'Nothing'"},
      {"type S = set of 0..7; begin end.", "Identifier expected"},
      {"type S = set of Integer; begin end.", "Type mismatch"},
      {"type S = set of Nothing; begin end.", "Unknown identifier ''"},
      {"type C = class end; begin end.", "Identifier expected"},
      {"type P = ^Integer; begin end.", "Identifier expected"},
      {"type X = Nothing; begin end.", "Unknown type 'Nothing'"},
      {"type X = Integer; X = Byte; begin end.", "Duplicate identifier 'X'"},
      {"type Result = Integer; begin end.", "Duplicate identifier 'Result'"},
      {"type F = function(var a: Integer; const b: string): Boolean; begin end.", nullptr},
      {"type F = procedure(a: Nothing); begin end.", "Unknown identifier 'Nothing'"},
      {"type X Integer; begin end.", "is ('=') expected"},
      {"type X = Integer begin end.", "Semicolon (';') expected"},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    bool ok = c.Compile(k.Source);
    if (!k.Error) {
      EXPECT_TRUE(ok) << k.Source << ::testing::PrintToString(MessageLines(c));
    } else {
      EXPECT_FALSE(ok) << k.Source;
      ASSERT_GE(c.MessageCount(), 1) << k.Source;
      EXPECT_EQ(c.GetMessage(0)->MessageText(), k.Error) << k.Source;
    }
  }
}

TEST(CompilerRegistration, AnonymousDynamicArraysAreShared) {
  TSePascalCompiler c;
  comptest::OnceAtFinish(c, [](TSePascalCompiler& Comp) {
    // The checks run once the script is compiled, while the declarations still exist; Vars follow
    // declaration order.
    TSeType* a = Comp.Vars[0]->VarType;
    TSeType* b = Comp.Vars[1]->VarType;
    TSeType* ta = Comp.GetType(Comp.FindType("TA"));
    // Integer links to LongInt, so both anonymous dynamic arrays resolve to one shared type, kept
    // apart from the named TA.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, ta);
    EXPECT_NE(Comp.Vars[2]->VarType, a);  // a static array is always new
  });
  ASSERT_TRUE(c.Compile(
      "type TA = array of Integer; var a: array of Integer; b: array of LongInt; "
      "s: array[0..1] of Integer; begin end."));
}

TEST(CompilerRegistration, ProceduralTypeIsNumberedAfterItsParameterTypes) {
  TSePascalCompiler c;
  comptest::OnceAtFinish(c, [](TSePascalCompiler& Comp) {
    auto* f = dynamic_cast<TSeProceduralType*>(Comp.Vars[0]->VarType);
    ASSERT_NE(f, nullptr);
    // The declaration uses type numbers, not declared indices.
    EXPECT_EQ(f->ProcDecl.Text(), "13 !A 6 @B 15");  // Boolean, LongInt, PChar
    // The procedural type is numbered 16, after the 15 given to PChar, its parameter's type.
    EXPECT_EQ(f->TypeNo, 16);
  });
  ASSERT_TRUE(c.Compile("type F = function(var a: Integer; b: PChar): Boolean; var v: F; begin end."));
}


// Type and constant lookups answer for names added or renamed after an
// earlier lookup missed them, and a script sees them.
TEST(CompilerRegistration, LookupsSeeLaterAndRenamedTypesAndConstants) {
  TSePascalCompiler c;
  ASSERT_TRUE(CompileWith(
      c,
      [](TSePascalCompiler& Comp) {
        // Each lookup misses first, so the indexes must learn of names added or renamed later.
        EXPECT_EQ(Comp.FindTypeByName("TLATE"), nullptr);
        EXPECT_EQ(Comp.FindConstant("CLATE"), nullptr);
        EXPECT_EQ(Comp.FindConstant("CRENAMED"), nullptr);
        EXPECT_EQ(Comp.FindTypeByName("TRENAMED"), nullptr);
        TSeType* late = Comp.AddType("TLATE", SeCode::S32);
        TSeConstant* k = Comp.AddConstant("CLATE", "Integer");
        k->Value->U32 = 7;
        EXPECT_EQ(Comp.FindTypeByName("TLATE"), late);
        EXPECT_EQ(Comp.FindConstant("CLATE"), k);
        TSeConstant* other = Comp.AddConstant("CFIRST", "Integer");
        EXPECT_EQ(Comp.FindConstant("CFIRST"), other);
        other->SetName("CRENAMED");
        EXPECT_EQ(Comp.FindConstant("CRENAMED"), other);
        // After a renaming the old name no longer finds the constant, nor the type below.
        EXPECT_EQ(Comp.FindConstant("CFIRST"), nullptr);
        TSeType* t = Comp.AddType("TFIRST", SeCode::S32);
        EXPECT_EQ(Comp.FindTypeByName("TFIRST"), t);
        t->SetName("TRENAMED");
        EXPECT_EQ(Comp.FindTypeByName("TRENAMED"), t);
        EXPECT_EQ(Comp.FindTypeByName("TFIRST"), nullptr);
      },
      "var a: TLate; b: TRenamed; begin a := CLate; b := CRenamed; end."))
      << testing::PrintToString(MessageLines(c));
}

}  // namespace
}  // namespace ny
