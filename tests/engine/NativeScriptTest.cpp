// Compiled scripts over the native side: built-in routines, registered
// native routines and native classes, from source
// text to the values the script leaves.
#include <gtest/gtest.h>

#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/seevents.h"
#include "engine/senative.h"
#include "engine/setypes.h"

namespace ny::test {
namespace {

// Bumps the caller's counter through the var reference and answers the text doubled: in the first
// test N goes from 1 to 2 and '9' becomes '99'.
std::string Twice(const std::string& S, std::int32_t& N) {
  ++N;
  return S + S;
}
// Throws EConvertError so a script try/except can catch it; the errors test turns it into
// 'Exception: bad input'.
void Fail(const std::string& Text) { throw EConvertError(Text); }
// Changes its var text and answers the by-value one: the script may pass the
// same variable for both (and take the answer into it).
std::string Keep(const std::string& A, std::string& B) {
  // B is changed before the answer is built, so the answer already shows the '!': with A and B
  // both 'ab' the call returns 'ab|ab!', and A still reads 'ab' although it names the same
  // variable.
  B += "!";
  return A + "|" + B;
}

// Native component the scripts create and drive: Describe is virtual so a call through a TLamp
// variable reaches an override, and Level and Caption become script properties through the getters
// and setters registered in StaticClassInfo.
class TLamp : public TComponent {
  NY_CLASS(TLamp)
 public:
  using TComponent::TComponent;
  virtual std::string Describe() const { return "lamp"; }
  // Adds to the stored level and answers the new one: Level 3 with Brighten(4) gives 7.
  std::int32_t Brighten(std::int32_t By) { return Level += By; }
  std::int32_t GetLevel() const { return Level; }
  void SetLevel(std::int32_t L) { Level = L; }
  std::string GetCaption() const { return Caption; }
  void SetCaption(std::string C) { Caption = std::move(C); }
  std::int32_t Level = 0;
  std::string Caption;
};
class TRedLamp : public TLamp {
  NY_CLASS(TRedLamp)
 public:
  using TLamp::TLamp;
  std::string Describe() const override { return "red lamp"; }
};
const ClassInfo& TLamp::StaticClassInfo() {
  static ClassInfo ci("TLamp", &TComponent::StaticClassInfo(), [](TComponent* O) -> TObject* { return new TLamp(O); });
  // A function-local static runs this lambda on the first call only, so the two properties are
  // registered once however often StaticClassInfo is called.
  static bool once = [] {
    ci.AddProperty(MakeProperty("Level", "Integer", &TLamp::GetLevel, &TLamp::SetLevel));
    ci.AddProperty(MakeProperty("Caption", "String", &TLamp::GetCaption, &TLamp::SetCaption));
    return true;
  }();
  (void)once;
  return ci;
}
const ClassInfo& TRedLamp::StaticClassInfo() {
  // TRedLamp registers no properties of its own; its parent info is TLamp's.
  static ClassInfo c("TRedLamp", &TLamp::StaticClassInfo(), [](TComponent* O) -> TObject* { return new TRedLamp(O); });
  return c;
}

// The compile-time side of the two classes, as the host declares them.
TSeNativeClassRef LampRef() {
  TSeNativeClassRef r;
  r.Name = "TLamp";
  r.HasTypeInfo = true;
  // Level and Caption here pair with the two properties TLamp::StaticClassInfo registers; the
  // script's L.Level and L.Caption compile against this list while the runtime reaches the getters
  // and setters.
  r.Published = {{"Level", TSePropKind::Integer, "Integer", true, true},
                 {"Caption", TSePropKind::LongString, "string", true, true}};
  return r;
}

// Bundles compiler, executor and importer for one script: the constructor declares every routine
// and class twice, once for the compiler through OnUses and once for the executor, and the
// signature texts on both sides are the same strings.
struct Script {
  TSePascalCompiler Compiler;
  TSeExec Exec;
  TSeRuntimeClassImporter Importer;
  // Kept as members because AddClass takes their addresses inside OnUses, which runs during
  // Compile, well after the constructor has returned.
  TSeNativeClassRef Lamp = LampRef();
  TSeNativeClassRef RedLamp{"TRedLamp", false, {}};
  std::string Error;

  Script() {
    Compiler.OnUses = [this](TSePascalCompiler& C, const std::string& Unit) {
      // Only SYSTEM receives the declarations; any other unit name is accepted with nothing added.
      if (Unit != "SYSTEM") return true;
      C.AddNativeFunction("function Twice(S: String; var N: Integer): String;");
      C.AddNativeFunction("procedure Fail(Text: String);");
      C.AddNativeFunction("function Keep(A: String; var B: String): String;");
      TSeCompileTimeClass* obj = C.AddClassByName(nullptr, "TOBJECT");
      TSeCompileTimeClass* lamp = C.AddClass(obj, &Lamp);
      lamp->AddMethod("constructor Create(AOwner: TObject);");
      lamp->AddMethod("function Describe: string;");
      lamp->AddMethod("function Brighten(By: Integer): Integer;");
      lamp->AddPublishedProperties();
      // TRedLamp derives from the compile-time lamp class, which lets a TLamp variable hold a
      // TRedLamp.
      TSeCompileTimeClass* red = C.AddClass(lamp, &RedLamp);
      red->AddMethod("constructor Create(AOwner: TObject);");
      return true;
    };
    // The runtime side of the three routines, bound by the same declaration texts the compiler was
    // given.
    SeRegisterNative<&Twice>(&Exec, "function Twice(S: String; var N: Integer): String;");
    SeRegisterNative<&Fail>(&Exec, "procedure Fail(Text: String);");
    SeRegisterNative<&Keep>(&Exec, "function Keep(A: String; var B: String): String;");
    TSeRuntimeClass* lamp = Importer.AddClass(TLamp::StaticClassInfo());
    // Constructors and Describe are added as virtual so TRedLamp.Create builds a TRedLamp and
    // L.Describe answers 'red lamp' through a TLamp variable.
    lamp->AddVirtualConstructor("Create");
    lamp->AddVirtualMethod<&TLamp::Describe>("function Describe: String;");
    lamp->AddMethod<&TLamp::Brighten>("function Brighten(By: Integer): Integer;");
    Importer.AddClass(TRedLamp::StaticClassInfo())->AddVirtualConstructor("Create");
    // Called once both classes are in the importer.
    SeRegisterClassCalls(&Exec, &Importer);
  }

  // Compiles, loads the image and runs it; on any failure Error gets the first compiler message or
  // the executor's exception text, which the tests print.
  bool Run(std::string_view Source) {
    if (!Compiler.Compile(Source)) {
      Error = Compiler.MessageCount() ? Compiler.GetMessage(0)->FullText() : "compile failed";
      return false;
    }
    std::string image;
    Compiler.GetImage(image);
    if (!Exec.LoadImage(image) || !Exec.Run()) {
      Error = SeErrorCodeText(Exec.ExceptionCode(), Exec.ExceptionString());
      return false;
    }
    return true;
  }
  // Globals are numbered in declaration order: in the first test S is 0, N 1 and F 2.
  TSeValueRec* Global(int I) { return static_cast<TSeValueRec*>(Exec.Globals().GetItem(I)); }
  std::string Text(int I) {
    bool ok = true;
    return SeGetString(Global(I), ok);
  }
};

TEST(NativeScript, BuiltinsAndNativeRoutines) {
  Script s;
  // Traced: StrToIntDef('12a', 7) falls back to 7 and Round(2.5) gives 2, so Twice gets '9', makes
  // '99' and raises N to 2; Copy past the end stops at 'bc'; F is -125 + 4 = -121.
  ASSERT_TRUE(s.Run("var S: string; N: Integer; F: Extended; begin"
                    "  N := 1;"
                    "  S := Twice(IntToStr(StrToIntDef('12a', 7) + Round(2.5)), N) + Copy('abc', 2, 5);"
                    "  F := StrToFloat('-1.25e2') + Sqrt(16);"
                    "end."))
      << s.Error;
  EXPECT_EQ(s.Text(0), "99bc");
  EXPECT_EQ(s.Global(1)->S32, 2);
  EXPECT_EQ(s.Global(2)->Ext, -121.0L);
}

// A text variable handed by value to a host routine is read in place, never
// copied: the routine still sees the value as it was at the call, also when
// the same variable is its var argument or takes its result.
TEST(NativeScript, ByValueTextsReadInPlaceKeepTheirValue) {
  Script s;
  // Traced: Keep(S, S) sets S to 'ab!' and T to 'ab|ab!'; Keep(U, T) reads 'xy', makes T 'ab|ab!!'
  // and U 'xy|ab|ab!!'; V still reads ' 12 ' after Twice, giving '1212 12 '.
  ASSERT_TRUE(s.Run("var S, T, U, V: string; N: Integer; begin"
                    "  S := 'ab'; T := Keep(S, S);"
                    "  U := 'xy'; U := Keep(U, T);"
                    "  V := ' 12 '; N := 0; V := Twice(Trim(V), N) + V;"
                    "end."))
      << s.Error;
  EXPECT_EQ(s.Text(0), "ab!");
  EXPECT_EQ(s.Text(1), "ab|ab!!");
  EXPECT_EQ(s.Text(2), "xy|ab|ab!!");
  EXPECT_EQ(s.Text(3), "1212 12 ");
}

TEST(NativeScript, ErrorsOfBuiltinsAndNativesCanBeHandled) {
  Script s;
  // StrToFloat rejects the comma, Fail's EConvertError becomes its class-prefixed text, and
  // Sqrt(-1) raises the floating point error.
  ASSERT_TRUE(s.Run("var A, B, C: string; X: Extended; begin"
                    "  try X := StrToFloat('1,5'); except A := ExceptionParam; end;"
                    "  try Fail('bad input'); except B := ExceptionToString(ExceptionType, ExceptionParam); end;"
                    "  try X := Sqrt(-1); except C := ExceptionParam; end;"
                    "end."))
      << s.Error;
  EXPECT_EQ(s.Text(0), "'1,5' is not a valid floating point value");
  EXPECT_EQ(s.Text(1), "Exception: bad input");
  EXPECT_EQ(s.Text(2), "Floating Point Exception");
}

// A native that fails inside a loop: each error is handled where it
// happens and the loop goes on with its values and its own native calls.
TEST(NativeScript, ALoopGoesOnAfterEachHandledNativeError) {
  Script s;
  ASSERT_TRUE(s.Run("var A: string; N, I, K: Integer; begin"
                    "  N := 0; K := 0;"
                    "  for I := 1 to 6 do begin"
                    "    A := Twice(IntToStr(I), N);"
                    "    try if I mod 2 = 0 then Fail('even ' + A); K := K + I; except K := K + 100; end;"
                    "  end;"
                    "  A := A + ExceptionParam;"
                    "end."))
      << s.Error;
  EXPECT_EQ(s.Text(0), "66");
  EXPECT_EQ(s.Global(1)->S32, 6);
  EXPECT_EQ(s.Global(3)->S32, 1 + 3 + 5 + 300);
}

TEST(NativeScript, ScriptsCreateNativeObjectsAndUseThem) {
  Script s;
  ASSERT_TRUE(s.Run("var L: TLamp; D: string; N, M: Integer; begin"
                    "  L := TRedLamp.Create(nil);"
                    "  D := L.Describe;"
                    "  L.Level := 3;"
                    "  N := L.Brighten(4);"
                    "  L.Caption := 'on';"
                    "  M := L.Level;"
                    "end."))
      << s.Error;
  bool ok = true;
  auto* lamp = dynamic_cast<TLamp*>(SeGetValueObject(s.Global(0), ok));
  ASSERT_NE(lamp, nullptr);
  // The dynamic type is checked because the script only sees the object as a TLamp.
  EXPECT_EQ(typeid(*lamp), typeid(TRedLamp));
  EXPECT_EQ(s.Text(1), "red lamp");
  EXPECT_EQ(s.Global(2)->S32, 7);
  // M reads Level back through the property getter, after Brighten raised it from 3 to 7.
  EXPECT_EQ(s.Global(3)->S32, 7);
  EXPECT_EQ(lamp->Caption, "on");
  // The lamp was made with a nil owner and the script never frees it, so it is freed here.
  TObject::Free(lamp);
}

TEST(NativeScript, AMethodOnNilFailsWithItsReason) {
  Script s;
  // L is a global that was never assigned, so the method is called on nil.
  EXPECT_FALSE(s.Run("var L: TLamp; N: Integer; begin N := L.Brighten(1); end."));
  EXPECT_EQ(s.Error, "Could not call proc");
  // Run only reports the generic text; the reason is kept apart, with the names upper-cased.
  EXPECT_EQ(SeLastNativeExceptionMessage(), "Method TLAMP.BRIGHTEN called on a nil object");
}

}  // namespace
}  // namespace ny::test
