// The run-time class importer: binding of "class:" imports, and scripts that
// create native objects, call their methods and reach their properties.
#include <gtest/gtest.h>

#include <memory>

#include "engine/seclassrt.h"
#include "engine/seconv.h"
#include "tests/engine/ImageBuilder.h"
#include "tests/engine/NativeTestUtil.h"

namespace ny::test {
namespace {

// Native class the scripts reach. Area throws for a negative scale. Items holds three strings read
// through at(), so any index outside 0..2 throws.
class TShape : public TComponent {
  NY_CLASS(TShape)
 public:
  using TComponent::TComponent;
  virtual std::string Describe() const { return "shape"; }
  std::int32_t Area(std::int32_t Scale) {
    // "negative scale" is the text FailedMethodCallsLeaveTheirReason expects to find in
    // SeLastNativeExceptionMessage.
    if (Scale < 0) throw EConvertError("negative scale");
    return Width * Height * Scale;
  }
  // at() throws std::out_of_range for index 7 in PropertyAccessorErrorsReachTheScriptAsExceptions.
  std::string GetItem(std::int32_t I) const { return Items.at(static_cast<std::size_t>(I)); }
  void SetItem(std::int32_t I, const std::string& V) { Items.at(static_cast<std::size_t>(I)) = V; }
  const Event<void(TObject*)>& GetOnChange() const { return OnChange; }
  void SetOnChange(Event<void(TObject*)> E) { OnChange = std::move(E); }

  std::int32_t GetWidth() const { return Width; }
  void SetWidth(std::int32_t W) { Width = W; }
  std::string GetCaption() const { return Caption; }
  void SetCaption(std::string C) { Caption = std::move(C); }
  double GetRatio() const { return Ratio; }
  void SetRatio(double R) { Ratio = R; }
  // Password has a setter and no getter; it is registered as a secret property below.
  void SetPassword(std::string P) { Password = std::move(P); }
  TShape* GetPeer() const { return Peer; }
  void SetPeer(TShape* P) { Peer = P; }

  // Height starts at 2, so Area is Width * 2 * Scale; Width 6 and Scale 10 give the 120 checked
  // later.
  std::int32_t Width = 0, Height = 2;
  std::string Caption, Password;
  double Ratio = 0;
  TShape* Peer = nullptr;
  std::vector<std::string> Items{"a", "b", "c"};
  Event<void(TObject*)> OnChange;
};

class TSquare : public TShape {
  NY_CLASS(TSquare)
 public:
  using TShape::TShape;
  // The only override; a Describe imported on TShape must answer "square" for a TSquare.
  std::string Describe() const override { return "square"; }
};

// Builds TShape's class info with its name, parent and a factory taking the owner. The lambda held
// by the static once runs a single time, so repeated calls, one per Importer, do not add the
// properties twice.
const ClassInfo& TShape::StaticClassInfo() {
  static ClassInfo ci("TShape", &TComponent::StaticClassInfo(), [](TComponent* O) -> TObject* { return new TShape(O); });
  static bool once = [] {
    ci.AddProperty(MakeProperty("Width", "Integer", &TShape::GetWidth, &TShape::SetWidth));
    ci.AddProperty(MakeProperty("Caption", "String", &TShape::GetCaption, &TShape::SetCaption));
    ci.AddProperty(MakeProperty("Ratio", "Double", &TShape::GetRatio, &TShape::SetRatio));
    ci.AddProperty(MakeProperty("Peer", "TShape", &TShape::GetPeer, &TShape::SetPeer));
    // A property with only a setter; script reads of it fail with "Property Password cannot be
    // read".
    ci.AddProperty(MakeSecretProperty("Password", "String", &TShape::SetPassword));
    return true;
  }();
  (void)once;
  return ci;
}
// TSquare adds no properties of its own. Its published properties come through the parent info, as
// the TSQUARE|WIDTH binding shows.
const ClassInfo& TSquare::StaticClassInfo() {
  static ClassInfo c("TSquare", &TShape::StaticClassInfo(), [](TComponent* O) -> TObject* { return new TSquare(O); });
  return c;
}

// Free function registered as the MAKE constructor. An empty caption throws, and
// ConstructorFailuresSetTheMessage checks that message.
TShape* NewShape(const std::string& Caption) {
  if (Caption.empty()) throw EConvertError("a shape needs a caption");
  auto* s = new TShape(nullptr);
  s->Caption = Caption;
  return s;
}

// Registers both classes and declares each member scripts may import by a declaration string. The
// "class:" import strings in the tests are resolved against these entries.
struct Importer {
  TSeRuntimeClassImporter Classes;
  TSeRuntimeClass* Shape;
  TSeRuntimeClass* Square;
  Importer() {
    Shape = Classes.AddClass(TShape::StaticClassInfo());
    Shape->AddVirtualMethod<&TShape::Describe>("function Describe: String;");
    Shape->AddMethod<&TShape::Area>("function Area(Scale: Integer): Integer;");
    Shape->AddConstructor<&NewShape>("function Make(Caption: String): TShape;");
    Shape->AddVirtualConstructor("Create");
    // An indexed property with a getter and a setter, imported as ITEMS to read and ITEMS@ to
    // write, with a count of 2.
    Shape->AddProperty<&TShape::GetItem, &TShape::SetItem>("Items");
    Shape->AddEventProperty<&TShape::GetOnChange, &TShape::SetOnChange>("OnChange");
    Square = Classes.AddClass(TSquare::StaticClassInfo());
    Square->AddVirtualConstructor("Create");
  }
};

// The four bytes of C in host byte order, appended to property import strings.
std::string Count(std::uint32_t C) { return std::string(reinterpret_cast<const char*>(&C), 4); }

TEST(ClassRtBinding, ImportStringsBindToTheirHandlers) {
  Importer imp;
  // A second name for Area, registered after construction; the block after the table shows it
  // still binds.
  imp.Shape->AddMethod<&TShape::Area>("function Later(Scale: Integer): Integer;");
  struct Case {
    std::string Import;
    TSeNativeHandler Handler;  // nullptr: the binding fails
    std::uintptr_t Ext2;
  };
  // Cast, compare and both kinds of constructor carry the importer's address in Ext2, and the nil
  // call carries 0. Methods and property getters carry 1, and setters (names ending in "@") carry
  // 0.
  const auto importer = reinterpret_cast<std::uintptr_t>(&imp.Classes);
  // Published properties are found through the parent class, but methods are looked up only among
  // the named class's own items. An import with no member part, or with a prefix other than
  // "class:", does not bind.
  const Case cases[] = {
      {"class:-", SeNilClassCall, 0},
      {"class:+", SeCastClassCall, importer},
      {"class:*", SeCompareClassCall, importer},
      // A method of a member function whose import string has its own shape
      // gets its own handler; any other shape or an unknown convention the
      // generic one.
      {"class:TSHAPE|AREA|" + std::string("\x00\x01\x00", 3), SeDirectClassMethod<&TShape::Area>, 1},
      {"class:TSHAPE|AREA|" + std::string("\x03\x01\x00", 3), SeDirectClassMethod<&TShape::Area>, 1},
      {"class:TSHAPE|AREA|" + std::string("\x00\x01\x01", 3), SeCallClassMethod, 1},
      {"class:TSHAPE|AREA|" + std::string("\x00\x00\x00", 3), SeCallClassMethod, 1},
      {"class:TSHAPE|AREA|" + std::string("\x04\x01\x00", 3), SeCallClassMethod, 1},
      {"class:TSHAPE|AREA|" + std::string("\x00\x01\x00\x00", 4), SeCallClassMethod, 1},
      {"class:TSHAPE|DESCRIBE|" + std::string("\x00\x01", 2), SeDirectClassMethod<&TShape::Describe>, 1},
      {"class:TSHAPE|MAKE|" + std::string("\x00\x01\x00", 3), SeCallClassConstructor, importer},
      {"class:TSQUARE|CREATE|" + std::string("\x00\x01", 2), SeCallClassVirtualConstructor, importer},
      {"class:TSHAPE|ITEMS|" + Count(2), SeCallPropertyHelper, 1},
      {"class:TSHAPE|ITEMS@|" + Count(2), SeCallPropertyHelper, 0},
      {"class:TSHAPE|ONCHANGE@|" + Count(1), SeCallEventPropertyHelper, 0},
      {"class:TSHAPE|CAPTION@|" + Count(1), SePublishedPropertyCall, 0},
      {"class:TSQUARE|WIDTH|" + Count(1), SePublishedPropertyCall, 1},  // inherited published property
      {"class:TSQUARE|AREA|" + std::string("\x00\x01\x00", 3), nullptr, 0},  // only the named class's items
      {"class:TCIRCLE|AREA|" + std::string("\x00\x01\x00", 3), nullptr, 0},
      {"class:TSHAPE|NOSUCH|" + Count(1), nullptr, 0},
      {"class:TSHAPE", nullptr, 0},
      {"other:TSHAPE|AREA|", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Import);
    TSeProcRec proc;
    proc.External = true;
    proc.ExportDecl = c.Import;
    // No executor is passed; binding needs only the proc record and the importer.
    const bool bound = SeClassImportHandler(nullptr, &proc, &imp.Classes);
    EXPECT_EQ(bound, c.Handler != nullptr);
    if (!bound) continue;
    EXPECT_EQ(proc.ProcPtr, c.Handler);
    EXPECT_EQ(proc.Ext2, c.Ext2);
  }
  // The later registration of a name binds; the rest of the import string
  // becomes the declaration.
  TSeProcRec proc;
  // Binding strips "class:TSHAPE|LATER|", leaves the trailing bytes as the declaration and stores
  // the class item in Ext1.
  proc.ExportDecl = "class:TSHAPE|LATER|" + std::string("\x00\x01\x00", 3);
  ASSERT_TRUE(SeClassImportHandler(nullptr, &proc, &imp.Classes));
  EXPECT_EQ(proc.ExportDecl, std::string("\x00\x01\x00", 3));
  EXPECT_EQ(reinterpret_cast<TSeRuntimeClass::TClassItem*>(proc.Ext1)->Name, "LATER");
  // A class registered as TShape is found under TSHAPE.
  EXPECT_EQ(imp.Classes.FindClass("TSHAPE"), imp.Shape);
  // Adding a ClassInfo already registered returns the existing entry.
  EXPECT_EQ(imp.Classes.AddClass(TShape::StaticClassInfo()), imp.Shape);
  // A method whose declaration does not match its C++ signature is refused.
  EXPECT_THROW(imp.Shape->AddMethod<&TShape::Area>("function Area(Scale: String): Integer;"), ESeNativeRegistration);
}

// Scripts over the importer: each test builds an image whose main block
// works with one global object.
struct ClassRtScript : ::testing::Test {
  // Members initialize in declaration order, so b exists before the type numbers taken from it,
  // and shapeT before gObj.
  Importer imp;
  ImageBuilder b;
  std::uint32_t u8 = b.Type(btU8);
  std::uint32_t u32 = b.Type(btU32);
  std::uint32_t s32 = b.Type(btS32);
  std::uint32_t str = b.Type(btString);
  std::uint32_t dbl = b.Type(btDouble);
  // The class type serves both as the type of object variables and as the class number pushed
  // before constructor and cast calls.
  std::uint32_t shapeT = b.ResourceType(kSeClassResourceKind, "TSHAPE");
  std::uint32_t squareT = b.ResourceType(kSeClassResourceKind, "TSQUARE");
  std::uint32_t gObj = b.Var(shapeT);
  TSeExec x;
  Asm a;

  // Adds an external proc whose import string is "class:" plus S and returns its number for Call.
  std::uint32_t Import(const std::string& S) { return b.ExternalProc("", "class:" + S); }
  // Reads the global object variable; the dynamic_cast yields nullptr when the object it holds is
  // not a TShape.
  TShape* Object() {
    auto* v = static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gObj)));
    bool ok = true;
    return dynamic_cast<TShape*>(SeGetValueObject(v, ok));
  }
  // Runs the main block; false with the error text in Error.
  bool Run() {
    a.Return();
    b.Main = b.Proc(a.Code());
    SeRegisterClassCalls(&x, &imp.Classes);
    if (!x.LoadImage(b.Image())) {
      Error = SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
      return false;
    }
    const bool ok = x.Run();
    Error = ok ? "" : SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
    return ok;
  }
  // obj := TSquare.Create(nil) through the virtual constructor.
  void CreateSquare() {
    const std::uint32_t create = Import("TSQUARE|CREATE|" + std::string("\x00\x01\x00", 3));
    a.PushNew(shapeT)  // the owner: nil
        .Push(b.ConstInt(u32, squareT))
        .PushNew(shapeT)
        .Call(create)
        .Assign(Operand::Global(gObj), Operand::Local(2))
        .Pop()
        .Pop()
        .Pop();
  }
  std::string Error;
  // The script created the object with a nil owner, so it is freed here.
  ~ClassRtScript() override {
    if (TShape* o = Object()) TObject::Free(o);
  }
};

// Calls the virtual Describe, sets three properties, then reads Width back, calls Area(10) and
// writes and reads Items[1], checking both the native object and the script's globals.
TEST_F(ClassRtScript, AScriptCreatesAnObjectAndReachesItsMembers) {
  CreateSquare();
  const std::uint32_t gText = b.Var(str), gWidth = b.Var(s32), gItem = b.Var(str), gArea = b.Var(s32);
  const std::uint32_t describe = Import("TSHAPE|DESCRIBE|" + std::string("\x00\x01", 2));
  const std::uint32_t area = Import("TSHAPE|AREA|" + std::string("\x00\x01\x00", 3));
  const std::uint32_t setWidth = Import("TSHAPE|WIDTH@|" + Count(1));
  const std::uint32_t getWidth = Import("TSHAPE|WIDTH|" + Count(1));
  const std::uint32_t setCaption = Import("TSHAPE|CAPTION@|" + Count(1));
  const std::uint32_t setRatio = Import("TSHAPE|RATIO@|" + Count(1));
  const std::uint32_t setItem = Import("TSHAPE|ITEMS@|" + Count(2));
  const std::uint32_t getItem = Import("TSHAPE|ITEMS|" + Count(2));
  // Text := obj.Describe (a virtual method: the override runs)
  a.Push(Operand::Global(gObj)).PushNew(str).Call(describe).Assign(Operand::Global(gText), Operand::Local(1)).Pop().Pop();
  // obj.Width := 6; obj.Caption := 'Čtverec'; obj.Ratio := 0.5
  a.Push(b.ConstInt(s32, 6)).Push(Operand::Global(gObj)).Call(setWidth).Pop().Pop();
  // A property setter takes the value before the object on the stack.
  a.Push(b.ConstStr(str, "\xC8tverec")).Push(Operand::Global(gObj)).Call(setCaption).Pop().Pop();
  a.Push(b.ConstFloat(dbl, 0.5)).Push(Operand::Global(gObj)).Call(setRatio).Pop().Pop();
  // Width := obj.Width; Area := obj.Area(10)
  a.Push(Operand::Global(gObj)).PushNew(s32).Call(getWidth).Assign(Operand::Global(gWidth), Operand::Local(1)).Pop().Pop();
  a.Push(b.ConstInt(s32, 10)).Push(Operand::Global(gObj)).PushNew(s32).Call(area)
      .Assign(Operand::Global(gArea), Operand::Local(2)).Pop().Pop().Pop();
  // obj.Items[1] := 'x'; Item := obj.Items[1]
  a.Push(b.ConstStr(str, "x")).Push(b.ConstInt(s32, 1)).Push(Operand::Global(gObj)).Call(setItem).Pop().Pop().Pop();
  a.Push(b.ConstInt(s32, 1)).Push(Operand::Global(gObj)).PushNew(str).Call(getItem)
      .Assign(Operand::Global(gItem), Operand::Local(2)).Pop().Pop().Pop();
  ASSERT_TRUE(Run()) << Error;
  TShape* o = Object();
  ASSERT_NE(dynamic_cast<TSquare*>(o), nullptr);
  EXPECT_EQ(o->Width, 6);
  EXPECT_EQ(o->Caption, "\xC8tverec");
  EXPECT_EQ(o->Ratio, 0.5);
  EXPECT_EQ(o->Items[1], "x");
  auto global = [&](std::uint32_t G) { return static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(G))); };
  EXPECT_EQ(global(gText)->Str, "square");
  EXPECT_EQ(global(gWidth)->S32, 6);
  EXPECT_EQ(global(gArea)->S32, 120);
  EXPECT_EQ(global(gItem)->Str, "x");
}

// Three procs each call Area: on a nil global, with a negative scale, and normally. They are
// called one by one after Run has loaded the image. The native message keeps its last failure text
// across a later success.
TEST_F(ClassRtScript, FailedMethodCallsLeaveTheirReason) {
  CreateSquare();
  const std::uint32_t area = Import("TSHAPE|AREA|" + std::string("\x00\x01\x00", 3));
  const std::uint32_t gNil = b.Var(shapeT);
  auto callArea = [&](std::uint32_t Obj, std::int32_t Scale) {
    return Asm().Push(b.ConstInt(s32, Scale)).Push(Operand::Global(Obj)).PushNew(s32).Call(area).Pop().Pop().Pop()
        .Return().Code();
  };
  const std::uint32_t onNil = b.Proc(callArea(gNil, 1), "ONNIL");
  const std::uint32_t raising = b.Proc(callArea(gObj, -1), "RAISING");
  const std::uint32_t fine = b.Proc(callArea(gObj, 1), "FINE");
  ASSERT_TRUE(Run()) << Error;
  struct Step {
    std::uint32_t Proc;
    bool Ok;
    const char* Message;
  };
  // Preset so the steps show that each failure replaces the message.
  SeLastNativeExceptionMessage() = "an older, unrelated message";
  const Step steps[] = {
      {onNil, false, "Method TSHAPE.AREA called on a nil object"},
      {raising, false, "negative scale"},
      {fine, true, "negative scale"},  // a success leaves the message
  };
  for (const Step& st : steps) {
    EXPECT_EQ(x.CallProcByNumber(nullptr, st.Proc), st.Ok);
    if (!st.Ok) {
      // A failing native method makes the proc call fail with erCouldNotCallProc.
      EXPECT_EQ(x.ExceptionCode(), erCouldNotCallProc);
    }
    EXPECT_EQ(SeLastNativeExceptionMessage(), st.Message);
  }
}

TEST_F(ClassRtScript, ConstructorFailuresSetTheMessage) {
  SeLastNativeExceptionMessage() = "an older, unrelated message";
  const std::uint32_t make = Import("TSHAPE|MAKE|" + std::string("\x00\x01\x00", 3));
  // The empty caption makes NewShape throw; the class number goes on the stack as a u32 constant
  // before the result slot.
  a.Push(b.ConstStr(str, "")).Push(b.ConstInt(u32, shapeT)).PushNew(shapeT).Call(make).Pop().Pop().Pop();
  ASSERT_FALSE(Run());
  EXPECT_EQ(Error, "Could not call proc");
  EXPECT_EQ(SeLastNativeExceptionMessage(), "a shape needs a caption");
}

// Casts obj to TShape, compares the two references, clears Other through the nil call on a
// reference (PushRef), and compares again.
TEST_F(ClassRtScript, CastCompareAndNil) {
  CreateSquare();
  const std::uint32_t gOther = b.Var(shapeT), gSame = b.Var(u8), gDiff = b.Var(u8);
  const std::uint32_t cast = Import("+"), compare = Import("*"), nil = Import("-");
  // Other := TShape(obj); Same := obj = Other; Other := nil; Diff := obj = Other
  a.Push(b.ConstInt(u32, shapeT)).Push(Operand::Global(gObj)).PushNew(shapeT).Call(cast)
      .Assign(Operand::Global(gOther), Operand::Local(2)).Pop().Pop().Pop();
  a.Push(Operand::Global(gOther)).Push(Operand::Global(gObj)).PushNew(u8).Call(compare)
      .Assign(Operand::Global(gSame), Operand::Local(2)).Pop().Pop().Pop();
  a.PushRef(Operand::Global(gOther)).Call(nil).Pop();
  a.Push(Operand::Global(gOther)).Push(Operand::Global(gObj)).PushNew(u8).Call(compare)
      .Assign(Operand::Global(gDiff), Operand::Local(2)).Pop().Pop().Pop();
  ASSERT_TRUE(Run()) << Error;
  auto global = [&](std::uint32_t G) { return static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(G))); };
  EXPECT_EQ(global(gSame)->U8, 1);
  EXPECT_EQ(global(gDiff)->U8, 0);
  // Res[0] holds the object's handle, as the Peer test shows; the nil call sets it to 0.
  EXPECT_EQ(global(gOther)->Res[0], 0u);
}

// The object is created as a plain TShape, so the cast to TSquare fails with "Invalid class
// typecast" and leaves the object unchanged.
TEST_F(ClassRtScript, CastToAClassTheObjectIsNotFails) {
  // obj := TShape.Create(nil); TSquare(obj)
  const std::uint32_t create = Import("TSHAPE|CREATE|" + std::string("\x00\x01\x00", 3));
  a.PushNew(shapeT).Push(b.ConstInt(u32, shapeT)).PushNew(shapeT).Call(create)
      .Assign(Operand::Global(gObj), Operand::Local(2)).Pop().Pop().Pop();
  const std::uint32_t cast = Import("+");
  a.Push(b.ConstInt(u32, squareT)).Push(Operand::Global(gObj)).PushNew(shapeT).Call(cast).Pop().Pop().Pop();
  ASSERT_FALSE(Run());
  EXPECT_EQ(Error, "Could not call proc");
  EXPECT_EQ(SeLastNativeExceptionMessage(), "Invalid class typecast");
  EXPECT_EQ(typeid(*Object()), typeid(TShape));
}

TEST_F(ClassRtScript, ASecretPropertyCannotBeReadButCanBeWritten) {
  CreateSquare();
  const std::uint32_t setPw = Import("TSHAPE|PASSWORD@|" + Count(1));
  const std::uint32_t getPw = Import("TSHAPE|PASSWORD|" + Count(1));
  // The write runs before the failing read, so Password holds the value even though Run fails.
  a.Push(b.ConstStr(str, "s3cret")).Push(Operand::Global(gObj)).Call(setPw).Pop().Pop();
  a.Push(Operand::Global(gObj)).PushNew(str).Call(getPw).Pop().Pop();
  ASSERT_FALSE(Run());
  EXPECT_EQ(Object()->Password, "s3cret");
  EXPECT_EQ(Error, "Could not call proc");
  EXPECT_EQ(SeLastNativeExceptionMessage(), "Property Password cannot be read");
}

TEST_F(ClassRtScript, PropertyAccessorErrorsReachTheScriptAsExceptions) {
  CreateSquare();
  const std::uint32_t getItem = Import("TSHAPE|ITEMS|" + Count(2));
  // Index 7 makes Items.at throw. The script sees erException, not the erCouldNotCallProc that
  // method failures give.
  a.Push(b.ConstInt(s32, 7)).Push(Operand::Global(gObj)).PushNew(str).Call(getItem).Pop().Pop().Pop();
  ASSERT_FALSE(Run());
  EXPECT_EQ(x.ExceptionCode(), erException);
}

TEST_F(ClassRtScript, AnObjectPropertyTakesAnotherObject) {
  CreateSquare();
  const std::uint32_t setPeer = Import("TSHAPE|PEER@|" + Count(1));
  const std::uint32_t getPeer = Import("TSHAPE|PEER|" + Count(1));
  const std::uint32_t gPeer = b.Var(shapeT);
  // obj.Peer := obj; Peer := obj.Peer
  a.Push(Operand::Global(gObj)).Push(Operand::Global(gObj)).Call(setPeer).Pop().Pop();
  a.Push(Operand::Global(gObj)).PushNew(shapeT).Call(getPeer).Assign(Operand::Global(gPeer), Operand::Local(1)).Pop().Pop();
  ASSERT_TRUE(Run()) << Error;
  EXPECT_EQ(Object()->Peer, Object());
  EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gPeer)))->Res[0], Object()->GetHandle());
}

// A member the class does not declare fails LoadImage with erCannotImport before any code runs.
TEST_F(ClassRtScript, AnUnknownMemberFailsTheLoad) {
  Import("TSHAPE|NOSUCH|" + Count(1));
  EXPECT_FALSE(Run());
  EXPECT_EQ(x.ExceptionCode(), erCannotImport);
}

// ---------------------------------------------------------------------------
// Published properties read through their direct ordinal getter give what
// the general getter gives: values, wrapping, conversions and errors.

enum class TGaugeMode { gmOff, gmLow, gmHigh };

// Getters with fixed values chosen to cross widths: 200 in a byte, 2^40 + 3, a char above 0x7F, a
// mask with the top bit set, and a getter that throws.
class TGauge : public TObject {
  NY_CLASS(TGauge)
 public:
  std::int32_t GetLevel() const { return Level; }
  void SetLevel(std::int32_t L) { Level = L; }
  std::uint8_t GetSmall() const { return 200; }
  std::int64_t GetBig() const { return (std::int64_t{1} << 40) + 3; }
  bool GetOn() const { return true; }
  TGaugeMode GetMode() const { return TGaugeMode::gmHigh; }
  // Read into S32 this gives -56, the value the table expects from a signed char.
  char GetLetter() const { return '\xC8'; }
  std::uint32_t GetMask() const { return 0x80000005u; }
  std::string GetCaption() const { return "G"; }
  std::int32_t GetBroken() const { throw EConvertError("gauge broken"); }
  std::int32_t GetTwice() const { return Level * 2; }
  std::int32_t Level = -5;
};

// No factory and no properties; the properties live in the GaugeProps classes.
const ClassInfo& TGauge::StaticClassInfo() {
  static ClassInfo c("TGauge", &TObject::StaticClassInfo());
  return c;
}

// The properties as a class holds them (AddProperty checks each direct
// getter); one class per property, so that variants of one name can be read.
struct GaugeProps {
  // unique_ptr keeps each ClassInfo at a fixed address, so the PropInfo references handed out stay
  // valid as the vector grows.
  std::vector<std::unique_ptr<ClassInfo>> Classes;
  // Adds P to a new class, whose AddProperty checks the direct getter, and returns the copy the
  // class stores. That copy, not P, shows whether GetOrdinal was kept.
  const PropInfo& InClass(PropInfo P) {
    Classes.push_back(std::make_unique<ClassInfo>("TGaugeProps", &TGauge::StaticClassInfo()));
    Classes.back()->AddProperty(std::move(P));
    return Classes.back()->OwnProperties().back();
  }
  // Initialized after Classes, which is declared first and so already exists.
  const PropInfo& Level = InClass(MakeProperty("Level", "Integer", &TGauge::GetLevel, &TGauge::SetLevel));
  const PropInfo& Small = InClass(MakeProperty("Small", "Byte", &TGauge::GetSmall));
  const PropInfo& Big = InClass(MakeProperty("Big", "Int64", &TGauge::GetBig));
  const PropInfo& On = InClass(MakeProperty("On", "Boolean", &TGauge::GetOn));
  const PropInfo& Mode = InClass(MakeProperty("Mode", "TGaugeMode", &TGauge::GetMode));
  const PropInfo& Letter = InClass(MakeProperty("Letter", "Char", &TGauge::GetLetter));
  const PropInfo& Mask = InClass(MakeProperty("Mask", "Cardinal", &TGauge::GetMask));
  const PropInfo& Caption = InClass(MakeProperty("Caption", "String", &TGauge::GetCaption));
  const PropInfo& Broken = InClass(MakeProperty("Broken", "Integer", &TGauge::GetBroken));
};

// What one read through SePublishedPropertyCall did.
struct PropRead {
  bool Ok = false;
  std::string Message;  // the failure's reason or the exception's message
  std::string Value;    // the destination afterwards
  // The defaulted comparison checks success, message and value together, so both read paths must
  // agree on all three.
  bool operator==(const PropRead&) const = default;
};

std::ostream& operator<<(std::ostream& O, const PropRead& R) {
  return O << (R.Ok ? "ok" : "failed") << " [" << R.Message << "] " << R.Value;
}

// Text of a destination by its type: a set shows its first two bytes, a resource pointer its
// handle, and other types read as an ordinal.
std::string ValueText(TSeValueRec* V) {
  bool ok = true;
  switch (SeCodeOf(V)) {
    case btDouble: return std::to_string(SeReadFloat(V, ok));
    case btString: return "'" + V->Str + "'";
    case btSet: return std::to_string(V->SetBytes[0]) + "," + std::to_string(V->SetBytes[1]);
    case btResourcePointer: return "handle " + std::to_string(V->Res[0]);
    default: return std::to_string(SeReadOrdinal(V, ok));
  }
}

struct PropReader {
  ValueKit Kit;
  TSeTypeRec* ClassT = Kit.ClassType();
  // A two-byte set type, so a set destination has the two bytes ValueText prints.
  TSeTypeRec* SetT = [this] {
    TSeTypeRec* t = Kit.Type(btSet);
    t->SetBytes = 2;
    return t;
  }();

  TSeValueRec* Dest(TSeTypeCode Code) { return Code == btSet ? Kit.New(SetT) : Kit.New(Code); }
  TSeValueRec* ClassValue(TObject* O) {
    TSeValueRec* v = Kit.New(ClassT);
    SeSetValueObject(v, O);
    return v;
  }
  // Reads P of Self into a new value of Code (read twice: once as bound,
  // once through the general getter only); both must agree.
  PropRead Read(const PropInfo& P, TSeValueRec* Self, TSeTypeCode Code) {
    PropInfo general = P;
    general.GetOrdinal = nullptr;
    PropRead r = ReadOnce(P, Self, Code);
    EXPECT_EQ(r, ReadOnce(general, Self, Code)) << P.Name << " into type " << int(Code);
    return r;
  }
  PropRead ReadOnce(const PropInfo& P, TSeValueRec* Self, TSeTypeCode Code) {
    TSeValueRec* dest = Dest(Code);
    TSeProcRec proc;
    // Ext1 carries the PropInfo's address, and Ext2 1 asks for a read, as with the getters bound
    // above.
    proc.Ext1 = reinterpret_cast<std::uintptr_t>(&P);
    proc.Ext2 = 1;
    TSeList stack;
    // Self, then the destination; the same list is passed for both list parameters.
    stack.Add(Self);
    stack.Add(dest);
    // Cleared so Message holds only this read's failure text.
    SeLastNativeExceptionMessage().clear();
    PropRead r;
    try {
      r.Ok = SePublishedPropertyCall(&Kit.Exec, &proc, stack, stack);
      r.Message = SeLastNativeExceptionMessage();
    } catch (const Exception& e) {
      // An exception that leaves the call is recorded with a "raised: " prefix.
      r.Message = "raised: " + e.Message;
    }
    // The destination is recorded even after a failure; the secret case expects "0".
    r.Value = ValueText(dest);
    return r;
  }
};

// First checks that the ordinal properties got a direct getter and the String one did not. Then it
// reads every property into every destination type through both paths.
TEST(ClassRtPublished, OrdinalPropertiesReadAlikeOnBothPaths) {
  PropReader rd;
  GaugeProps g;
  TGauge gauge;
  TSeValueRec* self = rd.ClassValue(&gauge);
  for (const PropInfo* p : {&g.Level, &g.Small, &g.Big, &g.On, &g.Mode, &g.Letter, &g.Mask})
    EXPECT_NE(p->GetOrdinal, nullptr) << p->Name;
  EXPECT_EQ(g.Caption.GetOrdinal, nullptr);
  for (const PropInfo* p : {&g.Level, &g.Small, &g.Big, &g.On, &g.Mode, &g.Letter, &g.Mask, &g.Caption})
    for (TSeTypeCode code : {btU8, btS8, btU16, btS16, btU32, btS32, btS64, btDouble, btString, btSet, btResourcePointer})
      rd.Read(*p, self, code);
  // What the values are (wrapped to the destination's width).
  const struct {
    const PropInfo* Prop;
    TSeTypeCode Code;
    std::string Value;
  } cases[] = {
      {&g.Level, btS32, "-5"},          {&g.Level, btU8, "251"},     {&g.Big, btS32, "3"},
      {&g.Big, btS64, "1099511627779"}, {&g.Mask, btS64, "2147483653"}, {&g.Mask, btS32, "-2147483643"},
      {&g.Letter, btS32, "-56"},        {&g.On, btU8, "1"},           {&g.Mode, btU8, "2"},
      {&g.Small, btDouble, "200.000000"}, {&g.Level, btSet, "251,255"},
  };
  for (const auto& c : cases) {
    const PropRead r = rd.Read(*c.Prop, self, c.Code);
    EXPECT_TRUE(r.Ok) << c.Prop->Name << ": " << r;
    EXPECT_EQ(r.Value, c.Value) << c.Prop->Name << " into type " << int(c.Code);
  }
  // A number into a String destination, or a String into an ordinal one, fails with a message
  // naming the property.
  EXPECT_EQ(rd.Read(g.Level, self, btString).Message, "Property Level: not a text");
  EXPECT_EQ(rd.Read(g.Caption, self, btS32).Message, "Property Caption: not an ordinal");
}

TEST(ClassRtPublished, OrdinalReadErrorsAreTheSameOnBothPaths) {
  PropReader rd;
  GaugeProps g;
  TGauge gauge;
  // The value is made before the Free, so it refers to an object that no longer exists.
  auto* freed = new TGauge;
  TSeValueRec* live = rd.ClassValue(&gauge);
  TSeValueRec* stale = rd.ClassValue(freed);
  TObject::Free(freed);
  TSeValueRec* nil = rd.ClassValue(nullptr);
  TSeValueRec* number = rd.Kit.Int(1);
  TSeValueRec* pointer = rd.Kit.New(btPointer);
  // A pointer to a class value is followed: reading Level through it gives -5.
  SeSetPointer(pointer, live);
  PropInfo variant = g.Level;
  variant.Secret = true;
  // A secret copy of Level in its own class; reading it fails and leaves the destination 0.
  const PropInfo& secret = g.InClass(variant);
  // A getter put in after MakeProperty is the one that reads.
  variant = MakeProperty("Level", "Integer", &TGauge::GetLevel);
  // A Get replaced after MakeProperty drops the direct getter, so the replacement (77) is what
  // reads.
  variant.Get = [](const TObject&) { return PropValue(std::int64_t{77}); };
  const PropInfo& replaced = g.InClass(variant);
  EXPECT_EQ(replaced.GetOrdinal, nullptr);
  // Even a replacement from a getter of the same kind drops GetOrdinal, while g.Level keeps its
  // own.
  variant.Get = MakeProperty("Level", "Integer", &TGauge::GetTwice).Get;  // a getter of the same kind
  const PropInfo& twice = g.InClass(variant);
  EXPECT_EQ(twice.GetOrdinal, nullptr);
  EXPECT_NE(g.Level.GetOrdinal, nullptr);
  variant = g.Level;
  // Marking the copy as a method kind makes it an event, which the published-property call
  // refuses.
  variant.Kind = TypeKind::tkMethod;
  const PropInfo& event = g.InClass(variant);
  // Every property, object reference and destination type is read through both paths, so every
  // error must match between them.
  for (const PropInfo* p : {&g.Level, &secret, &replaced, &twice, &event, &g.Broken})
    for (TSeValueRec* self : {live, stale, nil, number, pointer})
      for (TSeTypeCode code : {btS32, btU8, btString}) rd.Read(*p, self, code);
  EXPECT_EQ(rd.Read(g.Level, pointer, btS32).Value, "-5");
  EXPECT_EQ(rd.Read(replaced, live, btS32).Value, "77");
  EXPECT_EQ(rd.Read(twice, live, btS32).Value, "-10");
  EXPECT_EQ(rd.Read(secret, live, btS32), (PropRead{false, "Property Level cannot be read", "0"}));
  EXPECT_EQ(rd.Read(g.Level, stale, btS32).Message, "Property Level called on a freed object");
  EXPECT_EQ(rd.Read(g.Level, nil, btS32).Message, "Property Level called on a nil object");
  EXPECT_EQ(rd.Read(g.Level, number, btS32).Message, "Property Level: no object reference");
  EXPECT_EQ(rd.Read(event, live, btS32).Message, "Property Level: events are reached through event helpers");
  EXPECT_EQ(rd.Read(g.Broken, live, btS32).Message, "raised: gauge broken");
}

}  // namespace
}  // namespace ny::test
