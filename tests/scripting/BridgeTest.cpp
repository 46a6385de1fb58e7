// The bridge between native code and scripts, by value kind: 64-bit results
// of native functions (Int64, a Variant holding an Int64 or an ObjectRef)
// and published Char properties, read and written by a script.
#include <gtest/gtest.h>

#include <string>

#include "documents/nyDocuments.h"
#include "platform/core/Classes.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// A host object with 64-bit native functions and Char properties.
class TNyBridgeHost : public TNyObject {
  NY_OBJECT(TNyBridgeHost)
 public:
  explicit TNyBridgeHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Wide>(Class, "HostInt64", "function HostInt64(High, Low: Integer): Int64;");
    RegisterScriptFunction<&WideVariant>(Class, "HostVariant64",
                                         "function HostVariant64(High, Low: Integer): Variant;");
    RegisterScriptFunction<&Text64>(Class, "HostText64", "function HostText64(X: Int64): String;");
    RegisterScriptFunction<&VariantText>(Class, "HostVariantText", "function HostVariantText(V: Variant): String;");
    // A Char read through a script property, as views do for key characters.
    RegisterScriptProperty<&ScriptLetter, nullptr>(Class, "ScriptLetter", "Char");
  }
  static std::int64_t Wide(std::int32_t High, std::int32_t Low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(High)) << 32) |
                                     static_cast<std::uint32_t>(Low));
  }
  static TNyVariant WideVariant(std::int32_t High, std::int32_t Low) {
    TNyVariant v;
    v.VType = varInt64;
    v.Int = Wide(High, Low);
    return v;
  }
  static std::string Text64(std::int64_t X) { return std::to_string(X); }
  // What native code sees of a Variant a script hands it.
  static std::string VariantText(const TNyVariant& V) {
    if (nyIsObjectRef(V)) {
      TObject* o = ObjectFromRef(V);
      auto* c = dynamic_cast<TComponent*>(o);
      return "ref " + (c ? c->Name() : std::string(o ? "?" : "nil"));
    }
    if (V.VType == varString) return "string " + V.Str;
    return std::to_string(V.VType) + " " + std::to_string(V.Int);
  }
  static char ScriptLetter(TNyBridgeHost& H) { return H.Letter_; }

  char GetLetter() const { return Letter_; }
  void SetLetter(char C) { Letter_ = C; }

 private:
  char Letter_ = 'a';
};
const TNyClassInfo& TNyBridgeHost::StaticClassInfo() {
  static TNyClassInfo& c = []() -> TNyClassInfo& {
    static TNyClassInfo k("TNyBridgeHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyBridgeHost>,
                          &TNyBridgeHost::RegisterDeclarations);
    k.AddProperty(MakeProperty("Letter", "Char", &TNyBridgeHost::GetLetter, &TNyBridgeHost::SetLetter));
    return k;
  }();
  return c;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyBridgeHost::StaticClassInfo()});
    InitSeScripts();
    Owner = new TComponent(nullptr);
    Owner->SetName("Module1");
    Host = new TNyBridgeHost(Owner);
    Host->SetName("Host1");
  }
  void TearDown() override {
    TObject::Free(Owner);
    DoneSeScripts();
  }
  // A script whose exported Probe (with the local variables Vars) answers
  // Body's Result; Host is bound.
  TNySeScript* Load(const std::string& Vars, const std::string& Body) {
    auto* s = static_cast<TNySeScript*>(nyNewScript(Owner));
    s->SetSource(
        "program Probe;\nuses NyScript, NyBridgeHost;\nvar Host: TNyBridgeHost;\n"
        "function Probe: String; export;\n" + (Vars.empty() ? "" : "var " + Vars + "\n") + "begin\n" +
        Body + "\nend;\nbegin end.");
    s->RunToEnd();
    s->SetGlobal("Host", Host);
    return s;
  }
  std::string Probe(const std::string& Vars, const std::string& Body) {
    TNySeScript* s = Load(Vars, Body);
    TNyVariant r = TNyVariant::OfString("");
    s->CallFunction("Probe", r, {});
    return r.Str;
  }
  TComponent* Owner = nullptr;
  TNyBridgeHost* Host = nullptr;
};

TEST_F(Bridge, ValuesCrossByKind) {
  // Vars: Probe's local variables. A script that names no Int64 anywhere
  // still takes 64-bit results.
  struct Case {
    const char* Vars;
    const char* Body;
    const char* Expected;
  };
  const Case cases[] = {
      // Int64 results keep all 64 bits, both signs.
      {"I: Int64;", "I := HostInt64(3, 5); Result := HostText64(I);", "12884901893"},
      {"", "Result := HostText64(HostInt64(-1, -2));", "-2"},
      {"", "Result := HostText64(HostInt64(-2147483648, 0));", "-9223372036854775808"},
      {"V: Variant;", "V := HostInt64(0, 9); Result := HostVariantText(V);", "20 9"},
      // A Variant holding an Int64, into an Int64 and back out as a Variant.
      {"I: Int64; V: Variant;", "V := HostVariant64(1, 0); I := V; Result := HostText64(I);", "4294967296"},
      {"", "Result := HostVariantText(HostVariant64(2, 7));", "20 8589934599"},
      {"V: Variant;", "V := HostVariant64(-1, -1); Result := HostVariantText(V);", "20 -1"},
      // ObjectRef: a Variant a script keeps and hands back to native code.
      {"V: Variant;", "V := ObjectRef(Host); Result := HostVariantText(V);", "ref Host1"},
      {"", "Result := HostVariantText(ObjectRef(nil));", "ref nil"},
      // A published Char property, read and written.
      {"", "Result := Host.Letter;", "a"},
      {"C: Char;", "Host.Letter := 'z'; C := Host.Letter; Result := C + Host.Letter;", "zz"},
      {"", "Host.Letter := #0; Result := IntToStr(Ord(Host.Letter));", "0"},
      {"", "Host.Letter := #200; Result := IntToStr(Ord(Host.Letter));", "200"},
      {"V: Variant;", "V := Host.Letter; Result := HostVariantText(V);", "string a"},
      // A Char script property.
      {"", "Host.Letter := 'q'; Result := Host.ScriptLetter;", "q"},
  };
  for (const Case& c : cases) {
    Host->SetLetter('a');
    std::string got;
    const std::string err = ErrorOf([&] { got = Probe(c.Vars, c.Body); });
    EXPECT_EQ(err, "") << c.Body;
    EXPECT_EQ(got, c.Expected) << c.Body;
  }
}

// Native code calls a script that answers with a 64-bit value it got from
// a native function: the form a view asks a field definition in.
TEST_F(Bridge, ScriptsAnswerNativeCallersWith64BitValues) {
  auto* s = static_cast<TNySeScript*>(nyNewScript(Owner));
  s->SetSource(
      "program Answers;\nuses NyScript, NyBridgeHost;\nvar Self: TComponent;\n"
      "function RefOfSelf: Variant; export; begin Result := ObjectRef(Self); end;\n"
      "function RefKept: Variant; export; var V: Variant; begin V := ObjectRef(Self); Result := V; end;\n"
      "function RefOfNil: Variant; export; begin Result := ObjectRef(nil); end;\n"
      "function Wide: Variant; export; begin Result := HostInt64(1, 2); end;\n"
      "function WideInt64: Int64; export; begin Result := HostInt64(-3, 4); end;\n"
      "function Cleared: Variant; export; var Empty: Variant; begin Result := Empty; end;\n"
      "begin end.");
  s->RunToEnd();
  for (const char* name : {"RefOfSelf", "RefKept"}) {
    TNyVariant r = ObjectRef(nullptr);
    EXPECT_EQ(ErrorOf([&] { s->CallFunction(name, r, {}); }), "") << name;
    EXPECT_TRUE(nyIsObjectRef(r)) << name;
    EXPECT_EQ(ObjectFromRef(r), Owner) << name;
  }
  TNyVariant r = ObjectRef(Owner);
  EXPECT_EQ(ErrorOf([&] { s->CallFunction("RefOfNil", r, {}); }), "");
  EXPECT_TRUE(nyIsObjectRef(r));
  EXPECT_EQ(ObjectFromRef(r), nullptr);
  // Int64 answers, through a Variant or as Int64, whatever the caller's default.
  for (const char* name : {"Wide", "WideInt64"}) {
    TNyVariant w;
    w.VType = varInt64;
    TNyVariant ref = ObjectRef(nullptr);
    EXPECT_EQ(ErrorOf([&] { s->CallFunction(name, w, {}); }), "") << name;
    EXPECT_EQ(ErrorOf([&] { s->CallFunction(name, ref, {}); }), "") << name;
    const std::int64_t expected = std::string(name) == "Wide" ? TNyBridgeHost::Wide(1, 2) : TNyBridgeHost::Wide(-3, 4);
    EXPECT_EQ(w.Int, expected) << name;
    EXPECT_EQ(ref.Int, expected) << name;
    EXPECT_FALSE(nyIsObjectRef(ref)) << name;
  }
  // A script that names nothing 64-bit itself.
  auto* bare = static_cast<TNySeScript*>(nyNewScript(Owner));
  bare->SetSource(
      "program Bare;\nuses NyScript;\nvar Self: TComponent;\n"
      "function Ref: Variant; export; begin Result := ObjectRef(Self); end;\n"
      "function Nothing: Variant; export; begin end;\n"
      "begin end.");
  bare->RunToEnd();
  for (const char* name : {"Ref", "Nothing"}) {
    TNyVariant b = ObjectRef(nullptr);
    EXPECT_EQ(ErrorOf([&] { bare->CallFunction(name, b, {}); }), "") << name;
    EXPECT_TRUE(nyIsObjectRef(b)) << name;
    EXPECT_EQ(ObjectFromRef(b), std::string(name) == "Ref" ? Owner : nullptr) << name;
  }
  // A Variant the script left empty keeps the caller's default.
  TNyVariant d = ObjectRef(Owner);
  EXPECT_EQ(ErrorOf([&] { s->CallFunction("Cleared", d, {}); }), "");
  EXPECT_EQ(ObjectFromRef(d), Owner);
}

}  // namespace
}  // namespace ny
