// Script procedures as native event handlers: native code fires Events that
// refer to script procedures.
#include <gtest/gtest.h>

#include <thread>

#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/seevents.h"
#include "engine/senative.h"
#include "tests/engine/ImageBuilder.h"

namespace ny::test {
namespace {

// Test class with one event property; its getter and setter are what AddEventProperty links to the
// script name OnClick.
class TButton : public TObject {
  NY_CLASS(TButton)
 public:
  const Event<void(TObject*)>& GetOnClick() const { return OnClick; }
  void SetOnClick(Event<void(TObject*)> E) { OnClick = std::move(E); }
  Event<void(TObject*)> OnClick;
};
const ClassInfo& TButton::StaticClassInfo() {
  // The factory lets the runtime class create a TButton; the parent is TObject's class info.
  static ClassInfo c("TButton", &TObject::StaticClassInfo(), [](TComponent*) -> TObject* { return new TButton; });
  return c;
}

// Calls whatever handler it is given with a nil sender, so a script procedure passed from a script
// runs through the native event.
void Fire(Event<void(TObject*)> E) { E(nullptr); }
void Throwing() { throw EConvertError("native trouble"); }

struct EventScript : ::testing::Test {
  ImageBuilder b;
  std::uint32_t s32 = b.Type(btS32);
  std::uint32_t u32 = b.Type(btU32);
  std::uint32_t chr = b.Type(btChar);
  std::uint32_t pchar = b.Type(btPChar);
  std::uint32_t procT = b.Type(btProcPtr);
  std::uint32_t btnT = b.ResourceType(kSeClassResourceKind, "TBUTTON");
  std::uint32_t gCount = b.Var(s32);
  std::uint32_t gSender = b.Var(btnT);
  std::uint32_t gZero = b.Var(s32);
  std::uint32_t onKey, count, divide, fail, badVar, nativeThrow;
  TSeExec x;
  TSeRuntimeClassImporter importer;
  TButton button;

  // Parameter field text: a mode character followed by the type number, '@' for the by-value
  // sender and '!' for var parameters, as the procedures below use them.
  std::string Field(char Mode, std::uint32_t T) { return std::string(1, Mode) + std::to_string(T); }

  void SetUp() override {
    b.Proc("");  // procedure 0 stands for the nil method: no handler lives there
    // function OnKey(Sender: TObject; var Key: Char): Integer  — Key := 'Z'; Result := 7
    onKey = b.Proc(Asm()
                       .Assign(Operand::Global(gSender), Operand::Param(1))
                       .Assign(Operand::Param(2), b.ConstInt(chr, 'Z'))
                       .Assign(Operand::Param(0), b.ConstInt(s32, 7))
                       .Return()
                       .Code(),
                   "ONKEY", std::to_string(s32) + " " + Field('@', btnT) + " " + Field('!', chr));
    // procedure Count(Sender: TObject)  — Count := Count + 1
    count = b.Proc(Asm().Calc(coAdd, Operand::Global(gCount), b.ConstInt(s32, 1)).Return().Code(), "COUNT",
                   "-1 " + Field('@', btnT));
    // procedure Divide(Sender: TObject)  — Count := Count div 0
    divide = b.Proc(Asm().Calc(coDiv, Operand::Global(gCount), Operand::Global(gZero)).Return().Code(), "DIVIDE",
                    "-1 " + Field('@', btnT));
    // procedure Fail(Sender: TObject)  — RaiseException(erCustomError, 'script failure')
    const std::uint32_t raise = b.ExternalProc("RAISEEXCEPTION", std::string("\x00\x00\x00", 3));
    // Pushes the message and then the error code as the two arguments, calls the routine, then
    // pops both so the frame ends empty.
    fail = b.Proc(Asm()
                      .Push(b.ConstStr(b.Type(btString), "script failure"))
                      .Push(b.ConstInt(b.Type(btU8), erCustomError))
                      .Call(raise)
                      .Pop()
                      .Pop()
                      .Return()
                      .Code(),
                  "FAIL", "-1 " + Field('@', btnT));
    // The builtins and the natives below are registered on x in SetUp, so each name the image
    // imports is present when Load calls LoadImage.
    SeRegisterBuiltins(&x);
    // procedure BadVar(var P: PChar)  — Count := Count + 1
    badVar = b.Proc(Asm().Calc(coAdd, Operand::Global(gCount), b.ConstInt(s32, 1)).Return().Code(), "BADVAR",
                    "-1 " + Field('!', pchar));
    // procedure NativeThrow(Sender: TObject)  — calls a native routine that raises
    const std::uint32_t thrower = b.ExternalProc("THROWING", std::string("\x00", 1));
    nativeThrow = b.Proc(Asm().Call(thrower).Return().Code(), "NATIVETHROW", "-1 " + Field('@', btnT));
    SeRegisterNative<&Throwing>(&x, "procedure Throwing;");
    SeRegisterNative<&Fire>(&x, "procedure Fire(E: TNotifyEvent);");
    TSeRuntimeClass* c = importer.AddClass(TButton::StaticClassInfo());
    // Makes OnClick readable and writable from scripts through TButton's getter and setter.
    c->AddEventProperty<&TButton::GetOnClick, &TButton::SetOnClick>("OnClick");
    SeRegisterClassCalls(&x, &importer);
  }

  // Must run after every procedure and variable has been added, because the image is built and
  // loaded here.
  void Load(Asm& Main) {
    b.Main = b.Proc(Main.Return().Code());
    ASSERT_TRUE(x.LoadImage(b.Image())) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  }
  // Reads the Count global's S32 straight from the loaded globals.
  std::int32_t CountValue() { return static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gCount)))->S32; }
};

TEST_F(EventScript, ANativeEventRunsAScriptFunctionWithAVarChar) {
  Asm main;
  Load(main);
  Event<std::int32_t(TObject*, char&)> onKeyEvent = Event<std::int32_t(TObject*, char&)>::Script(SeMakeScriptMethod(&x, onKey));
  char key = 'b';
  // The first call decodes the procedure (its constants stay with the code).
  EXPECT_EQ(onKeyEvent(&button, key), 7);
  key = 'a';
  // Counted after the first call so that the values made while decoding the procedure are not
  // taken as the call's own.
  const std::uint32_t live = x.MemoryManager().LiveCount();
  EXPECT_EQ(onKeyEvent(&button, key), 7);
  // The var Char that the script set to 'Z' is copied back into the native char.
  EXPECT_EQ(key, 'Z');
  // The script stored the sender it got; it must be the button's handle.
  EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gSender)))->Res[0], button.GetHandle());
  EXPECT_EQ(x.MemoryManager().LiveCount(), live);  // the call's values are released
}

TEST_F(EventScript, ReferencesAreEqualOnReuse) {
  Asm main;
  Load(main);
  // Two references to the same procedure must agree in both the executor and the procedure number.
  ScriptProcRef a = SeMakeScriptMethod(&x, count), b2 = SeMakeScriptMethod(&x, count);
  EXPECT_EQ(a.Executor, b2.Executor);
  EXPECT_EQ(a.ProcNo, b2.ProcNo);
  EXPECT_NE(a.Executor, kNilHandle);
  // Procedure 0 stands for the nil method, so it gives number 0.
  EXPECT_EQ(SeMakeScriptMethod(&x, 0).ProcNo, 0);
  EXPECT_EQ(SeScriptMethodProcNo(&x, a), count);
  Event<void(TObject*)> native = [](TObject*) {};
  // A plain native handler is not a script method and gives 0.
  EXPECT_EQ(SeScriptMethodProcNo(&x, native), 0u);
  TSeExec other;
  EXPECT_EQ(SeScriptMethodProcNo(&other, a), 0u);  // not that executor's procedure
}

TEST_F(EventScript, AScriptErrorReachesTheNativeCaller) {
  Asm main;
  Load(main);
  Event<void(TObject*)> e = Event<void(TObject*)>::Script(SeMakeScriptMethod(&x, fail));
  try {
    e(&button);
    ADD_FAILURE() << "no exception";
  } catch (const ESeException& ex) {
    EXPECT_EQ(ex.Message, "script failure");
    // The exception records which procedure raised it and which executor ran it.
    EXPECT_EQ(ex.ProcNo, static_cast<std::int32_t>(fail));
    EXPECT_EQ(SeExecFromHandle(ex.Executor), &x);
    EXPECT_STREQ(ex.ClassName(), "ESeException");
  }
  // An error that carries an exception object raises that object.
  Event<void(TObject*)> d = Event<void(TObject*)>::Script(SeMakeScriptMethod(&x, divide));
  // The division by zero in Divide reaches the caller as EDivByZero, not as ESeException.
  EXPECT_THROW(d(&button), EDivByZero);
  // A native exception inside the script comes out as itself.
  Event<void(TObject*)> t = Event<void(TObject*)>::Script(SeMakeScriptMethod(&x, nativeThrow));
  EXPECT_THROW(
      {
        try {
          t(&button);
        } catch (const EConvertError& ex) {
          EXPECT_EQ(ex.Message, "native trouble");
          throw;
        }
      },
      EConvertError);
  // The native exception was thrown on out of the executor, which no longer holds it.
  EXPECT_EQ(x.ExceptionObject(), nullptr);  // moved out, not kept twice
}

TEST_F(EventScript, RefusedCallsRunNothing) {
  Asm main;
  Load(main);
  // A var PChar cannot be written back: refused before the call.
  Event<void(std::string&)> bad = Event<void(std::string&)>::Script(SeMakeScriptMethod(&x, badVar));
  std::string s = "x";
  // The call fails with an exception before the script runs, so Count stays 0.
  EXPECT_THROW(bad(s), ESeException);
  // A parameter list that does not match the procedure.
  Event<void(std::int32_t)> wrong = Event<void(std::int32_t)>::Script(SeMakeScriptMethod(&x, count));
  // One int32 argument does not match Count's sender parameter.
  EXPECT_THROW(wrong(5), ESeException);
  EXPECT_EQ(CountValue(), 0);

  // From another thread.
  ScriptProcRef ref = SeMakeScriptMethod(&x, count);
  TObject* sender = &button;
  EventArg arg{&typeid(TObject*), &sender, false};
  std::string error;
  std::thread([&] {
    try {
      // The handler is called directly with one TObject* argument and no result, but from a thread
      // other than the executor's.
      SeScriptEventHandler(ref.Executor, ref.ProcNo, std::span<const EventArg>(&arg, 1), nullptr);
    } catch (const ESeException& e) {
      error = e.Message;
    }
  }).join();
  EXPECT_EQ(error, "Script event handler called from another thread");
  // The refused call from the other thread did not run Count either.
  EXPECT_EQ(CountValue(), 0);

  // After the script is unloaded the reference is dead.
  Event<void(TObject*)> e = Event<void(TObject*)>::Script(ref);
  x.Unload();
  // Once the executor is unloaded, the event finds no target instead of calling into freed code.
  EXPECT_EQ(e.TryCall(nullptr, &button), EventCallStatus::TargetGone);
  EXPECT_THROW(SeScriptEventHandler(ref.Executor, ref.ProcNo, std::span<const EventArg>(&arg, 1), nullptr),
               ESeException);
}

TEST_F(EventScript, AScriptHandsItsProcedureToNativeCode) {
  // button.OnClick := Count; Fire(Count); Got := button.OnClick
  const std::uint32_t gBtn = b.Var(btnT), gGot = b.Var(u32);
  // Property access by name; the text after "ONCLICK" tells the setter ("@") from the getter.
  const std::uint32_t setClick = b.ExternalProc("", "class:TBUTTON|ONCLICK@|" + std::string("\x01\x00\x00\x00", 4));
  const std::uint32_t getClick = b.ExternalProc("", "class:TBUTTON|ONCLICK|" + std::string("\x01\x00\x00\x00", 4));
  const std::uint32_t fire = b.ExternalProc("FIRE", std::string("\x00\x00", 2));
  Asm main;
  // Pushes the procedure number as a procedure value, then the button, and calls the setter; both
  // pushes are popped after.
  main.Push(b.ConstInt(procT, count)).Push(Operand::Global(gBtn)).Call(setClick).Pop().Pop();
  main.Push(b.ConstInt(procT, count)).Call(fire).Pop();
  // Local(0) is the pushed button and Local(1) the new U32 the getter fills, which is then copied
  // to Got.
  main.Push(Operand::Global(gBtn)).PushNew(u32).Call(getClick).Assign(Operand::Global(gGot), Operand::Local(1)).Pop().Pop();
  Load(main);
  // The button object is attached to the script variable after loading and before the run.
  SeSetValueObject(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gBtn))), &button);
  ASSERT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(CountValue(), 1);  // through Fire
  // Reading the property back gives the procedure number of Count.
  EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gGot)))->U32, count);
  // The property now holds a script event, so calling it from native code runs Count again.
  button.OnClick(&button);
  EXPECT_EQ(CountValue(), 2);
  // A native handler reads back as 0.
  button.OnClick = [](TObject*) {};
  // The run assigns OnClick := Count again and fires Count once, so the total goes from 2 to 3.
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(CountValue(), 3);
}

}  // namespace
}  // namespace ny::test
