// Designators and calls on native classes: constructors, methods,
// properties with and without indexes, casts, nil and comparisons, with.
#include <gtest/gtest.h>

#include "CompilerTestUtil.h"

namespace ny {
namespace {

using comptest::CompileAndGetCode;
using comptest::MessageLines;

// Each test gets a new fixture, so C starts with no messages. Base and Foo live as long as C,
// since OnUses hands their addresses to AddClass during a compile.
class CompilerCall : public ::testing::Test {
 protected:
  void SetUp() override {
    Base.Name = "TBase";
    Foo.Name = "TFoo";
    Foo.HasTypeInfo = true;
    // The two flags read as readable and writable, as MemberErrors shows: Tag can be read and
    // written, Caption only read, and Sink only written.
    Foo.Published = {
        {"Tag", TSePropKind::Integer, "Integer", true, true},
        {"Caption", TSePropKind::LongString, "string", true, false},
        {"Sink", TSePropKind::Integer, "Integer", false, true},
    };
    // Runs during Compile for each used unit, and accepts units other than SYSTEM with nothing
    // added. TObject exists only by name, while TBase and TFoo are tied to the native records,
    // with TFoo below TBase so Free is inherited. The lambda captures this, so compilers that copy
    // the hook still fill this fixture's records.
    C.OnUses = [this](TSePascalCompiler& Comp, const std::string& Unit) {
      if (Unit != "SYSTEM") return true;
      TSeCompileTimeClass* obj = Comp.AddClassByName(nullptr, "TOBJECT");
      TSeCompileTimeClass* base = Comp.AddClass(obj, &Base);
      base->AddMethod("procedure Free;");
      TSeCompileTimeClass* foo = Comp.AddClass(base, &Foo);
      foo->AddMethod("function Name(var I: Integer; S: string): string;");
      foo->AddMethod("constructor Create(AOwner: TObject);");
      foo->AddMethod("function Child: TFoo;");
      // The first type is the value and the rest are the two indexes, so f.Items[1, i] reads a
      // string. Access 0 gives both a reader and a writer, as the class tests show.
      foo->AddProperty("Items", "string Integer Integer", 0);
      foo->AddPublishedProperties();
      return true;
    };
  }
  TSeNativeClassRef Base, Foo;
  TSePascalCompiler C;
};

// One program covers a constructor, property reads and writes, a chained call, indexed reads and
// writes, a var argument, an upcast, a downcast, nil tests, Free and with. A nonempty code means
// it compiled; on failure the messages are printed.
TEST_F(CompilerCall, MembersOfObjectsCompileAndVerify) {
  const char* src =
      "var f, g: TFoo; b: TBase; s: string; i: Integer;\n"
      "begin\n"
      "  f := TFoo.Create(nil);\n"
      "  f.Tag := 5;\n"
      "  i := f.Tag + f.Child.Tag;\n"
      "  s := f.Items[1, i];\n"
      "  f.Items[i, 2] := s + 'x';\n"
      "  s := f.Name(i, 'a');\n"
      "  b := f;\n"
      "  g := TFoo(b);\n"
      "  if (f <> nil) and Assigned(g) and (f = g) then f.Free;\n"
      "  with f do begin Tag := Tag + 1; Sink := 2; end;\n"
      "  f := nil;\n"
      "end.";
  std::string code = CompileAndGetCode(C, src);
  EXPECT_FALSE(code.empty()) << ::testing::PrintToString(MessageLines(C));
}

TEST_F(CompilerCall, MemberErrors) {
  struct Case {
    const char* Body;
    const char* Line;
  };
  const Case cases[] = {
      {"f.Caption := 'x';", "[Error] (2:23): Read-only property"},
      {"i := f.Sink;", "[Error] (2:18): Write-only property"},
      {"f.Nothing;", "[Error] (2:9): Unknown identifier 'NOTHING'"},
      {"f := TFoo.Nothing;", "[Error] (2:17): Unknown identifier 'Nothing'"},
      {"s := f.Items[1];", "[Error] (2:21): comma (',') expected"},
      {"s := f.Items;", "[Error] (2:19): Open Block ('[') expected"},
      {"i := Integer(f);", "[Error] (2:21): Type mismatch"},
      {"s := f.Name(1, 'a');", "[Error] (2:19): Identifier expected"},
  };
  for (const Case& k : cases) {
    // A fresh compiler per case keeps each case's messages apart, and the uses hook is shared from
    // C.
    TSePascalCompiler c;
    c.OnUses = C.OnUses;
    std::string src = std::string("var f: TFoo; s: string; i: Integer;\nbegin ") + k.Body + " end.";
    EXPECT_FALSE(c.Compile(src)) << k.Body;
    std::vector<std::string> lines = MessageLines(c);
    // front() is read only when some message exists; an empty list compares as an empty string and
    // so fails.
    EXPECT_EQ(lines.empty() ? std::string() : lines.front(), k.Line) << k.Body;
  }
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

// Only the first message is checked. "p^;" yields just a hint, so dereferencing the raw procedure
// pointer without arguments compiles. "p^(1);" stops at column 10, the 1, because the type takes
// no parameters. Even two variables of the one raw array or class type do not assign, and both
// fail at their semicolon, column 13.
TEST(CompilerCallPlainTypes, HostTypesOfStructuredCodesWithoutTheirParts) {
  // A host may declare a type by a bare code of a procedural type, an array
  // or a class; the compiler treats it as having no parameters, no element
  // type and no class interface.
  struct Case {
    const char* Body;
    const char* Line;  // the first message
  };
  const Case cases[] = {
      {"p^;", "[Hint] (1:33): Variable 'A' never used"},
      {"p^(1);", "[Error] (2:10): Close round expected"},
      {"a := b;", "[Error] (2:13): Type mismatch"},
      {"c := d;", "[Error] (2:13): Type mismatch"},
  };
  for (const Case& k : cases) {
    TSePascalCompiler c;
    c.OnUses = [](TSePascalCompiler& Comp, const std::string&) {
      Comp.AddType("TRawProc", SeCode::ProcPtr);
      Comp.AddType("TRawArray", SeCode::Array);
      Comp.AddType("TRawClass", SeCode::Class);
      return true;
    };
    std::string src = std::string("var p: TRawProc; a, b: TRawArray; c, d: TRawClass;\nbegin ") + k.Body + " end.";
    // The returned code is ignored; the messages are read from c afterwards.
    comptest::CompileAndGetCode(c, src);
    ASSERT_GT(c.MessageCount(), 0) << k.Body;
    EXPECT_EQ(c.GetMessage(0)->FullText(), k.Line) << k.Body;
  }
}

}  // namespace
}  // namespace ny
