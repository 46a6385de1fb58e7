// Compile-time classes and their "class:" imports.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"

namespace ny {
namespace {

using comptest::MessageLines;
using comptest::U32At;

// Builds a string from byte values, each int becoming one char, so zero bytes inside import
// strings and image data can be spelled out.
std::string Bytes(std::initializer_list<int> B) {
  std::string s;
  for (int b : B) s.push_back(static_cast<char>(b));
  return s;
}

// Base and Foo must outlive C, since the compile-time classes built in Run point at them.
class CompilerClass : public ::testing::Test {
 protected:
  // TObject (by name), TBase (native, parent TObject) and TFoo (native,
  // parent TBase) with a few members; Check runs inside the compilation.
  void Run(const std::function<void(TSePascalCompiler&, TSeNativeClass&)>& Check) {
    Base.Name = "TBase";
    Foo.Name = "TFoo";
    Foo.HasTypeInfo = true;
    Foo.Published = {
        {"Tag", TSePropKind::Integer, "Integer", true, true},
        {"Caption", TSePropKind::LongString, "string", true, false},
        {"Sink", TSePropKind::Integer, "Integer", false, true},
        {"Wide", TSePropKind::WideString, "WideString", true, true},
        {"Hidden", TSePropKind::Integer, "Integer", false, false},
        {"Odd", TSePropKind::Class, "TNotDeclared", true, true},
    };
    // Captures by reference, so Check and the fixture are reached while Run waits in Compile
    // below. The hook runs for every unit but builds classes only for SYSTEM.
    C.OnUses = [&](TSePascalCompiler& Comp, const std::string& Unit) {
      if (Unit != "SYSTEM") return true;
      TSeCompileTimeClass* obj = Comp.AddClassByName(nullptr, "TOBJECT");
      TSeCompileTimeClass* base = Comp.AddClass(obj, &Base);
      EXPECT_TRUE(base->AddMethod("procedure Free;"));
      EXPECT_TRUE(base->AddMethod("function Name: string;"));
      TSeCompileTimeClass* foo = Comp.AddClass(base, &Foo);
      // Adding a record that was already added returns the same class and keeps its parent, even
      // when nullptr is passed.
      EXPECT_EQ(Comp.AddClass(nullptr, &Foo), foo);  // found again, unchanged
      EXPECT_EQ(foo->Parent, base);
      EXPECT_TRUE(foo->AddMethod("function Name(var I: Integer; S: string): string;"));
      EXPECT_TRUE(foo->AddMethod("constructor Create(AOwner: TObject);"));
      // An unknown parameter type makes AddMethod report false.
      EXPECT_FALSE(foo->AddMethod("procedure Broken(x: Nothing);"));
      foo->AddProperty("Items", "string Integer Integer", 0);
      // The third argument 1 makes Count read-only, while 0 leaves Items readable and writable, as
      // PropertyImports shows.
      foo->AddProperty("Count", "Integer", 1);
      // TNothing is undeclared, so this property is dropped; AddProperty gives no result to check.
      foo->AddProperty("Missing", "Integer TNothing", 0);
      foo->AddPublishedProperties();
      // TFoo is looked up by name and its class interface is handed to Check; the type must have
      // ExportName set.
      auto* t = dynamic_cast<TSeClassType*>(Comp.GetType(Comp.FindType("TFoo")));
      EXPECT_NE(t, nullptr);
      EXPECT_TRUE(t && t->ExportName);
      Check(Comp, *static_cast<TSeNativeClass*>(t->ClassInterface.get()));
      return true;
    };
    // Every check runs inside OnUses during this compile of an empty program.
    ASSERT_TRUE(C.Compile("begin end.")) << ::testing::PrintToString(MessageLines(C));
  }

  // Proc numbers index Comp.Procs directly. The entry must be an external procedure, since the
  // cast is not checked.
  static TSeRegProc* Routine(TSePascalCompiler& Comp, int ProcNo) {
    return static_cast<TSeExternalProcedure*>(Comp.Procs[static_cast<std::size_t>(ProcNo)].get())->RegProc;
  }

  TSeNativeClassRef Base, Foo;
  TSePascalCompiler C;
};

TEST_F(CompilerClass, MethodImportsAreMadeOnceAndNameTheDeclaringClass) {
  Run([](TSePascalCompiler& Comp, TSeNativeClass& foo) {
    TClassItem* m = nullptr;
    int n = -1, again = -1;
    // Free is inherited: its import names TBASE.
    ASSERT_TRUE(foo.FindMethod("FREE", m));
    EXPECT_EQ(m->Owner->Name, "TBASE");
    // The first MethodProcNo makes the import, numbered 1 after the main procedure. Asking again
    // returns the same number without a second import.
    ASSERT_TRUE(foo.MethodProcNo(m, n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(foo.MethodProcNo(m, again));
    EXPECT_EQ(again, n);
    EXPECT_EQ(Routine(Comp, n)->ImportData, "class:TBASE|FREE|" + Bytes({0, 0}));
    EXPECT_EQ(Routine(Comp, n)->Name, "");
    // Decl text starts with the result's type number, or -1 when there is none. For Name below, 4
    // is STRING's number, and each parameter follows as a marked name and a type number.
    EXPECT_EQ(Routine(Comp, n)->Decl.Text(), "-1");
    // Name is declared in both; the class's own is found first.
    ASSERT_TRUE(foo.FindMethod("NAME", m));
    EXPECT_EQ(m->Owner->Name, "TFOO");
    ASSERT_TRUE(foo.MethodProcNo(m, n));
    EXPECT_EQ(Routine(Comp, n)->ImportData, "class:TFOO|NAME|" + Bytes({0, 1, 1, 0}));
    EXPECT_EQ(Routine(Comp, n)->Decl.Text(), "4 !I 6 @S 4");
    ASSERT_TRUE(foo.FindConstructor("CREATE", m));
    // Create is found only as a constructor, not as a method.
    EXPECT_FALSE(foo.FindMethod("CREATE", m));
    ASSERT_TRUE(foo.FindConstructor("CREATE", m));
    ASSERT_TRUE(foo.ConstructorProcNo(m, n));
    EXPECT_EQ(Routine(Comp, n)->ImportData, "class:TFOO|CREATE|" + Bytes({0, 1, 0}));
    // The constructor's result is the class type, numbered at first use;
    // TObject's class type is numbered for the parameter.
    EXPECT_EQ(Comp.GetTypeNo(m->Decl.Result), std::stoi(Routine(Comp, n)->Decl.Text()));
    EXPECT_FALSE(foo.FindMethod("NOSUCH", m));
  });
  // Procedures: main, Free, Name, Create; names in the image empty, each with
  // its import string.
  std::string img;
  ASSERT_TRUE(C.GetImage(img));
  comptest::ExpectVerified(img);
  // The image is checked raw: the 4 read at offset 12 matches the four procedures, and Free's
  // import string follows the bytes given.
  EXPECT_EQ(U32At(img, 12), 4u);
  EXPECT_NE(img.find(Bytes({3, 0, 19, 0, 0, 0}) + "class:TBASE|FREE|" + Bytes({0, 0})), std::string::npos);
  std::string dbg;
  ASSERT_TRUE(C.GetDebugInfo(dbg));
  // The last eight bytes of the debug info are compared raw.
  EXPECT_EQ(dbg.substr(dbg.size() - 8), Bytes({0, 1, 1, 1, 1, 0, 1, 0}));
}

TEST_F(CompilerClass, PropertyImports) {
  Run([](TSePascalCompiler& Comp, TSeNativeClass& foo) {
    TClassItem* p = nullptr;
    int r = -1, w = -1;
    ASSERT_TRUE(foo.FindProperty("ITEMS", p));
    const std::vector<TSeType*>* types = nullptr;
    // The type list holds the value type followed by both index types, three in all.
    ASSERT_TRUE(foo.PropertyType(p, types));
    EXPECT_EQ(types->size(), 3u);
    ASSERT_TRUE(foo.PropertyReadProcNo(p, r));
    ASSERT_TRUE(foo.PropertyWriteProcNo(p, w));
    EXPECT_NE(r, w);
    // Items is indexed, so its reader and writer are two imports. The writer's name carries @ and
    // it has no result (-1), while the reader returns type 4, STRING.
    EXPECT_EQ(Routine(Comp, r)->ImportData, "class:TFOO|ITEMS|" + Bytes({3, 0, 0, 0}));
    EXPECT_EQ(Routine(Comp, w)->ImportData, "class:TFOO|ITEMS@|" + Bytes({3, 0, 0, 0}));
    EXPECT_EQ(Routine(Comp, r)->Decl.Text(), "4");
    EXPECT_EQ(Routine(Comp, w)->Decl.Text(), "-1");
    int again = -1;
    ASSERT_TRUE(foo.PropertyReadProcNo(p, again));
    EXPECT_EQ(again, r);

    ASSERT_TRUE(foo.FindProperty("COUNT", p));  // read-only
    EXPECT_TRUE(foo.PropertyReadProcNo(p, r));
    EXPECT_FALSE(foo.PropertyWriteProcNo(p, w));
    EXPECT_FALSE(foo.FindProperty("MISSING", p));  // an undeclared type drops it
    // Published: Tag read/write, Caption read-only, Sink write-only; a wide
    // string, one without accessors and one of an undeclared type are left
    // out.
    ASSERT_TRUE(foo.FindProperty("TAG", p));
    // Access 0, 1 and 2 mark read/write, read-only and write-only. The write-only Sink has no read
    // import.
    EXPECT_EQ(p->Access, 0);
    ASSERT_TRUE(foo.FindProperty("CAPTION", p));
    EXPECT_EQ(p->Access, 1);
    ASSERT_TRUE(foo.FindProperty("SINK", p));
    EXPECT_EQ(p->Access, 2);
    EXPECT_FALSE(foo.PropertyReadProcNo(p, r));
    EXPECT_FALSE(foo.FindProperty("WIDE", p));
    EXPECT_FALSE(foo.FindProperty("HIDDEN", p));
    EXPECT_FALSE(foo.FindProperty("ODD", p));
  });
}

TEST_F(CompilerClass, NilCastAndCompareImports) {
  Run([](TSePascalCompiler& Comp, TSeNativeClass& foo) {
    TSeType* fooType = foo.ClassType;
    TSeType* objType = Comp.GetType(Comp.FindType("TOBJECT"));
    int n = -1, k = -1, q = -1, again = -1;
    // NilProcNo gives TFoo its type number, 15, and declares the nil import with that type;
    // repeated calls reuse it.
    ASSERT_TRUE(foo.NilProcNo(n));
    int fooNo = fooType->TypeNo;
    EXPECT_EQ(fooNo, 15);
    EXPECT_EQ(Routine(Comp, n)->Decl.Text(), "-1 !VARNO 15");
    EXPECT_EQ(Routine(Comp, n)->ImportData, "class:-");
    ASSERT_TRUE(foo.NilProcNo(again));
    EXPECT_EQ(again, n);

    // A cast needs its target numbered first, so the lookup fails until GetTypeNo(objType) gives
    // TObject 16. A Boolean target fails.
    EXPECT_FALSE(foo.CastProcNo(objType, k));  // not used yet
    Comp.GetTypeNo(objType);                   // 16
    EXPECT_FALSE(foo.CastProcNo(Comp.BooleanType, k));
    ASSERT_TRUE(foo.CastProcNo(objType, k));
    EXPECT_EQ(Routine(Comp, k)->Decl.Text(), "-1 !VARTO 15 !TYPENO 5");
    EXPECT_EQ(Routine(Comp, k)->ImportData, "class:+");

    // The compare import takes nullptr, not Boolean, and compares two values of TObject's type 16.
    // The three import strings differ only by their symbol: - for nil, + for cast, * for compare.
    EXPECT_FALSE(foo.CompareProcNo(Comp.BooleanType, q));
    ASSERT_TRUE(foo.CompareProcNo(nullptr, q));
    EXPECT_EQ(Routine(Comp, q)->Decl.Text(), "13 !K 16 !J 16");
    EXPECT_EQ(Routine(Comp, q)->ImportData, "class:*");

    TSeNativeClass* obj = static_cast<TSeNativeClass*>(static_cast<TSeClassType*>(objType)->ClassInterface.get());
    // An ancestor accepts its descendant and a class accepts itself, but TFoo does not accept
    // TObject.
    EXPECT_TRUE(obj->AcceptsClass(&foo));
    EXPECT_FALSE(foo.AcceptsClass(obj));
    EXPECT_TRUE(foo.AcceptsClass(&foo));
  });
  // Class types are written as the one resource pointer kind "Class",
  // followed by their own names.
  std::string img;
  ASSERT_TRUE(C.GetImage(img));
  comptest::ExpectVerified(img);
  // TFoo's entry is 1+4+5+4+4 = 18 bytes, so TObject's entry starts at p + 18. Both carry the same
  // kind "Class" and differ only in their name.
  std::size_t p = 28 + 15;
  EXPECT_EQ(img.substr(p, 1 + 4 + 5 + 4 + 4), Bytes({0x8F, 5, 0, 0, 0}) + "Class" + Bytes({4, 0, 0, 0}) + "TFOO");
  EXPECT_EQ(img.substr(p + 18, 1 + 4 + 5 + 4 + 7),
            Bytes({0x8F, 5, 0, 0, 0}) + "Class" + Bytes({7, 0, 0, 0}) + "TOBJECT");
}

TEST_F(CompilerClass, SelfTypeIsDeclaredOnce) {
  Run([](TSePascalCompiler& Comp, TSeNativeClass& foo) {
    // !SeClass is not declared until the first SelfType call; later calls return the same type,
    // whose name is upper-cased.
    EXPECT_EQ(Comp.FindType("!SeClass"), -1);
    TSeType* a = foo.SelfType();
    TSeType* b = foo.SelfType();
    EXPECT_EQ(a, b);
    auto* rp = dynamic_cast<TSeResourcePtrType*>(a);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->ResourceName, "Class");
    EXPECT_EQ(rp->Name, "!SECLASS");
  });
}

// A class added by name has no native record, so AddPublishedProperties adds no members. FindClass
// matches names in any case and returns nullptr for unknown ones. This hook ignores the unit name.
TEST(CompilerClassByName, HasNoPublishedProperties) {
  TSePascalCompiler c;
  c.OnUses = [](TSePascalCompiler& Comp, const std::string&) {
    TSeCompileTimeClass* k = Comp.AddClassByName(nullptr, "TPERSISTENT");
    k->AddPublishedProperties();
    EXPECT_TRUE(k->Members.empty());
    EXPECT_EQ(Comp.FindClass("tpersistent"), k);
    EXPECT_EQ(Comp.FindClass("TOther"), nullptr);
    return true;
  };
  ASSERT_TRUE(c.Compile("begin end."));
}

}  // namespace
}  // namespace ny
