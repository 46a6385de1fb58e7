// The native call bridge: registration check, argument and result
// conversion on a hand-made stack, refusals that call nothing, and calls
// from running images.
#include <gtest/gtest.h>

#include <functional>

#include "engine/seconv.h"
#include "engine/senative.h"
#include "tests/engine/ImageBuilder.h"
#include "tests/engine/NativeTestUtil.h"

namespace ny::test {
namespace {

// Bumped by Swap, Number and SetText, so a test can tell whether a native routine really ran;
// tests set it to zero before the calls they count.
int gCalls = 0;

template <class T>
T Swap(T In, T& Io) {
  // Counted before anything else, so a refused call leaves gCalls unchanged while any call that
  // reaches the body shows up.
  ++gCalls;
  // Returns the old Io and stores In in it: with In = 1 and Io = 2 the result is 2, Io becomes 1
  // and In stays 1, which is what RoundTrip checks.
  T old = Io;
  Io = In;
  return old;
}

// Weights the arguments by position, so (1, 2, 3) gives 123 and any reordering shows as another
// number.
std::int32_t Sum3(std::int32_t A, std::int32_t B, std::int32_t C) { return A * 100 + B * 10 + C; }
// More parameters than the call handler lists without the heap; the last is var.
std::int32_t Digits(std::int32_t A, std::int32_t B, std::int32_t C, std::int32_t D, std::int32_t E, std::int32_t F,
                    std::int32_t G, std::int32_t H, std::int32_t I, std::int32_t& Last) {
  // Builds one decimal number from the nine values in order: 1 to 9 gives 123456789.
  const std::int32_t r = (((((((A * 10 + B) * 10 + C) * 10 + D) * 10 + E) * 10 + F) * 10 + G) * 10 + H) * 10 + I;
  // Negating the var argument makes a write-back visible: 10 becomes -10, and a second call would
  // turn it back to 10.
  Last = -Last;
  return r;
}
std::string Greet(const std::string& Name, std::int32_t& Count) {
  ++Count;
  return "Hello " + Name;
}
void Boom(const std::string& Text) { throw EConvertError(Text); }
TSeNativeVariant NoForm() {
  TSeNativeVariant v;
  v.VType = 9;  // an interface: no script form
  return v;
}
// The cast to unsigned char keeps codes above 127 positive, so 0xC8 comes back as 200.
std::int32_t ByChar(char C) { return static_cast<unsigned char>(C); }
void VarChar(char&) {}
std::string Text() { return "t"; }
std::int32_t Number() {
  ++gCalls;
  return 7;
}
void SetText(std::string& S) {
  ++gCalls;
  S = "new";
}

// Add keeps a running total in the object and returns it, so two calls with 5 and 6 on one object
// return 11.
class TCounter : public TObject {
 public:
  std::int32_t Add(std::int32_t X) { return Total += X; }
  std::int32_t Total = 0;
};

// ---------------------------------------------------------------------------

TEST(NativeRegistration, DeclarationIsCheckedAgainstTheCppSignature) {
  struct Case {
    const char* Decl;
    TSeNativeSignature Cpp;
    const char* Error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"function Greet(Name: String; var Count: Integer): String;", SeSignatureOf<&Greet>(), nullptr},
      {"function Sum3(A, B, C: Longint): Integer; stdcall;", SeSignatureOf<&Sum3>(), nullptr},
      {"procedure Boom(const Text: string);", SeSignatureOf<&Boom>(), nullptr},
      {"function Text: String;", SeSignatureOf<&Text>(), nullptr},
      {"function Color(c: TColor): Integer;", SeSignatureOf<&ByChar>(), nullptr},  // host type: on trust
      {"function Sum3(A, B: Integer): Integer;", SeSignatureOf<&Sum3>(),
       "Native routine Sum3: declared with 2 parameters, bound to 3"},
      {"function Greet(Name: String; Count: Integer): String;", SeSignatureOf<&Greet>(),
       "Native routine Greet: parameter 2 is by value but bound as var"},
      {"function Greet(var Name: String; var Count: Integer): String;", SeSignatureOf<&Greet>(),
       "Native routine Greet: parameter 1 is var but bound by value"},
      {"function Sum3(A: Integer; B: Double; C: Integer): Integer;", SeSignatureOf<&Sum3>(),
       "Native routine Sum3: parameter 2 is a float but bound to an ordinal"},
      {"procedure Greet(Name: String; var Count: Integer);", SeSignatureOf<&Greet>(),
       "Native routine Greet: result is no result but bound to a string"},
      {"function Boom(Text: String): Integer;", SeSignatureOf<&Boom>(),
       "Native routine Boom: result is an ordinal but bound to no result"},
      {"procedure VarChar(var C: Char);", SeSignatureOf<&VarChar>(),
       "Native routine VarChar: parameter 1 of this type cannot be a var parameter"},
      {"function Sum3(A, B, C: Integer): Integer; fastcall;", SeSignatureOf<&Sum3>(),
       "Invalid native declaration: function Sum3(A, B, C: Integer): Integer; fastcall;"},
      {"function (A: Integer): Integer;", SeSignatureOf<&Sum3>(),
       "Invalid native declaration: function (A: Integer): Integer;"},
  };
  // Each case gets a fresh executor, so the Sum3 and Greet declarations that repeat across cases
  // never meet an earlier registration of the same name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Decl);
    TSeExec x;
    TSeNativeRec* rec = nullptr;
    try {
      // The thunk is always Sum3's; the check runs against the signature in c.Cpp, so a case can
      // pair any C++ routine with any declaration.
      rec = SeRegisterChecked(&x, nullptr, &NativeThunk<&Sum3>, c.Cpp, c.Decl);
      EXPECT_EQ(c.Error, nullptr) << "accepted";
      EXPECT_NE(rec, nullptr);
    } catch (const ESeNativeRegistration& e) {
      // An unexpected rejection stops the case here and prints the message the registration gave.
      ASSERT_NE(c.Error, nullptr) << e.Message;
      EXPECT_EQ(e.Message, c.Error);
    }
  }
}

TEST(NativeRegistration, NamesConventionsAndTheImportString) {
  TSeExec x;
  TSeNativeRec* rec = SeRegisterNative<&Sum3>(&x, "function Sum3(A, B, C: Integer): Integer; cdecl;");
  ASSERT_NE(rec, nullptr);
  // The stored name is upper case, which is how it is looked up later (ResolveImport is asked for
  // "SUM3").
  EXPECT_EQ(rec->Name, "SUM3");
  // The routine's own handler for its convention.
  EXPECT_EQ(rec->Handler, (&SeDirectNativeCall<&Sum3, &NativeThunk<&Sum3>, ccCdecl>));
  // Ext1 holds the thunk address and Ext2 stays 0 for a plain function; a method registration puts
  // its object's handle there.
  EXPECT_EQ(rec->Ext1, reinterpret_cast<std::uintptr_t>(&NativeThunk<&Sum3>));
  EXPECT_EQ(rec->Ext2, 0u);
  // The first registration of a name stays.
  EXPECT_EQ(SeRegisterNative<&Sum3>(&x, "function Sum3(A, B, C: Integer): Integer;"), nullptr);
  // A convention above 3 registers nothing.
  EXPECT_EQ(SeRegisterNativeFunction(&x, &NativeThunk<&Sum3>, "OTHER", 4), nullptr);
  // A refused registration leaves no handler behind under its name.
  EXPECT_EQ(x.FindNativeHandler("OTHER"), nullptr);

  TSeNativeSignature sig;
  ASSERT_TRUE(SeParseNativeDeclaration("function F(a: Integer; var b, c: String; const d: array of const): Byte;", sig));
  // As this string shows, the import string starts with a byte for the Byte result, then one byte
  // per parameter: a gives 0, the var parameters b and c give 1 each, and the const parameter d
  // gives 0.
  EXPECT_EQ(SeImportDeclOf(sig), std::string("\x01\x00\x01\x01\x00", 5));
  EXPECT_EQ(sig.Params[3].Class, TSeTypeClass::ConstArray);
}

// ---------------------------------------------------------------------------
// Calls on a hand-made stack

// Calls the thunk through the generic handler as the executor would, with
// the import string Decl.
bool CallThunk(ValueKit& K, TSeNativeInvoker Invoker, const std::string& Decl, const std::vector<TSeValueRec*>& Args,
               TSeValueRec* Result, TObject* Self = nullptr) {
  // Builds only the fields the call reads: the import string, the thunk in Ext1 and the object
  // handle in Ext2, which is 0 for a plain function.
  TSeProcRec proc;
  proc.External = true;
  proc.ExportDecl = Decl;
  proc.Ext1 = reinterpret_cast<std::uintptr_t>(Invoker);
  proc.Ext2 = Self ? Self->GetHandle() : 0;
  TSeList stack;
  LayStack(stack, Args, Result);
  // Every call here goes through the register convention of the generic handler.
  return SeCallNative(&K.Exec, &proc, K.Exec.Globals(), stack, ccRegister);
}

const std::string kSwapDecl("\x01\x00\x01", 3);

template <class T>
void RoundTrip(TSeTypeCode Code, std::function<void(TSeValueRec*, int)> Set, std::function<bool(TSeValueRec*, int)> Is) {
  SCOPED_TRACE(static_cast<int>(Code));
  ValueKit k;
  // The executor knows a script's number type, as one that runs a script
  // does: a variant's value takes its type from there.
  ImageBuilder image;
  image.Type(btDouble);
  image.Main = image.Proc(Asm().Return().Code());
  ASSERT_TRUE(k.Exec.LoadImage(image.Image()));
  // A set needs a type built for its size, while every other code has a ready type.
  TSeTypeRec* type = Code == btSet ? k.Type(SeNewSetType(40)) : k.Type(Code);
  TSeValueRec* in = k.New(type);
  TSeValueRec* io = k.New(type);
  TSeValueRec* result = k.New(type);
  Set(in, 1);
  Set(io, 2);
  gCalls = 0;
  // The result cell comes after the arguments on the stack, as LayStack lays them out.
  ASSERT_TRUE(CallThunk(k, &NativeThunk<&Swap<T>>, kSwapDecl, {in, io}, result));
  EXPECT_EQ(gCalls, 1);
  EXPECT_TRUE(Is(result, 2)) << "result";
  EXPECT_TRUE(Is(io, 1)) << "var written back";
  EXPECT_TRUE(Is(in, 1)) << "value untouched";
}

TEST(NativeCall, EveryScalarRoundTripsByValueAndByVar) {
  // For bool, 1 stands for true and 2 for false, so the swap must move the truth values across.
  RoundTrip<bool>(btU8, [](TSeValueRec* v, int i) { v->U8 = i == 1; }, [](TSeValueRec* v, int i) { return v->U8 == (i == 1); });
  RoundTrip<std::uint8_t>(btU8, [](TSeValueRec* v, int i) { v->U8 = 200 + i; }, [](TSeValueRec* v, int i) { return v->U8 == 200 + i; });
  RoundTrip<std::int8_t>(btS8, [](TSeValueRec* v, int i) { v->S8 = -100 - i; }, [](TSeValueRec* v, int i) { return v->S8 == -100 - i; });
  RoundTrip<std::uint16_t>(btU16, [](TSeValueRec* v, int i) { v->U16 = 60000 + i; }, [](TSeValueRec* v, int i) { return v->U16 == 60000 + i; });
  RoundTrip<std::int16_t>(btS16, [](TSeValueRec* v, int i) { v->S16 = -30000 - i; }, [](TSeValueRec* v, int i) { return v->S16 == -30000 - i; });
  RoundTrip<std::uint32_t>(btU32, [](TSeValueRec* v, int i) { v->U32 = 4000000000u + i; }, [](TSeValueRec* v, int i) { return v->U32 == 4000000000u + i; });
  RoundTrip<std::int32_t>(btS32, [](TSeValueRec* v, int i) { v->S32 = -2000000000 - i; }, [](TSeValueRec* v, int i) { return v->S32 == -2000000000 - i; });
  RoundTrip<std::int64_t>(btS64, [](TSeValueRec* v, int i) { v->S64 = (std::int64_t{1} << 40) + i; }, [](TSeValueRec* v, int i) { return v->S64 == (std::int64_t{1} << 40) + i; });
  RoundTrip<float>(btSingle, [](TSeValueRec* v, int i) { v->Single = 1.5f * i; }, [](TSeValueRec* v, int i) { return v->Single == 1.5f * i; });
  RoundTrip<double>(btDouble, [](TSeValueRec* v, int i) { v->Double = 0.1 * i; }, [](TSeValueRec* v, int i) { return v->Double == 0.1 * i; });
  RoundTrip<long double>(btExtended, [](TSeValueRec* v, int i) { v->Ext = 0.1L * i; }, [](TSeValueRec* v, int i) { return v->Ext == 0.1L * i; });
  // The explicit length of 4 keeps the embedded zero byte, so the round trip fails if any step
  // cuts a string at its first zero.
  RoundTrip<std::string>(btString, [](TSeValueRec* v, int i) { v->Str = std::string("P\xF8\x00x", 4) + char('0' + i); },
                         [](TSeValueRec* v, int i) { return v->Str == std::string("P\xF8\x00x", 4) + char('0' + i); });
  RoundTrip<char16_t>(btWideChar, [](TSeValueRec* v, int i) { v->U16 = 0x10C + i; }, [](TSeValueRec* v, int i) { return v->U16 == 0x10C + i; });
  RoundTrip<std::u16string>(btWideString, [](TSeValueRec* v, int i) { v->WStr = u"\u010C" + std::u16string(i, u'x'); },
                            [](TSeValueRec* v, int i) { return v->WStr == u"\u010C" + std::u16string(i, u'x'); });
  RoundTrip<TSeSet>(
      btSet, [](TSeValueRec* v, int i) { v->SetBytes[0] = static_cast<std::uint8_t>(i); v->SetBytes[4] = 0x80; },
      [](TSeValueRec* v, int i) { return v->SetBytes[0] == i && v->SetBytes[4] == 0x80; });
  // A variant holding a number of its own in each place: the value that
  // comes back is seen, not an empty variant that every place starts with.
  RoundTrip<TSeNativeVariant>(
      btVariant,
      [](TSeValueRec* v, int i) {
        SeChangeValueType(v->Inner, SeStaticDoubleType());
        v->Inner->Double = 0.5 * i;
      },
      [](TSeValueRec* v, int i) {
        return v->Inner->Type && v->Inner->Type->BaseType == btDouble && v->Inner->Double == 0.5 * i;
      });
}

TEST(NativeCall, ArgumentsComeInDeclarationOrderAndMethodsGetSelf) {
  ValueKit k;
  TSeValueRec* r = k.New(btS32);
  // (1, 2, 3) giving 123 shows the three values reach Sum3 in declaration order.
  ASSERT_TRUE(CallThunk(k, &NativeThunk<&Sum3>, std::string("\x01\x00\x00\x00", 4), {k.Int(1), k.Int(2), k.Int(3)}, r));
  EXPECT_EQ(r->S32, 123);
  std::vector<TSeValueRec*> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(k.Int(i));
  const std::string tenDecl = "\x01" + std::string(9, '\0') + "\x01";  // a result, nine values, a var
  ASSERT_TRUE(CallThunk(k, &NativeThunk<&Digits>, tenDecl, ten, r));
  EXPECT_EQ(r->S32, 123456789);
  EXPECT_EQ(ten[9]->S32, -10);
  // With a missing value at position 4, the call must fail before Digits runs; ten[9] still
  // holding -10 from the first call proves it was not negated again.
  ten[3] = nullptr;  // a Pointer without target among many arguments
  EXPECT_FALSE(CallThunk(k, &NativeThunk<&Digits>, tenDecl, ten, r));
  EXPECT_EQ(ten[9]->S32, -10);
  // Char by value: the character code.
  TSeValueRec* c = k.New(btChar);
  c->U8 = 0xC8;
  ASSERT_TRUE(CallThunk(k, &NativeThunk<&ByChar>, std::string("\x01\x00", 2), {c}, r));
  EXPECT_EQ(r->S32, 0xC8);

  TCounter counter;
  // The counter's handle goes in Ext2; both calls hit the same object, so the second returns 5 + 6
  // = 11.
  ASSERT_TRUE(CallThunk(k, &MethodThunk<&TCounter::Add>, std::string("\x01\x00", 2), {k.Int(5)}, r, &counter));
  ASSERT_TRUE(CallThunk(k, &MethodThunk<&TCounter::Add>, std::string("\x01\x00", 2), {k.Int(6)}, r, &counter));
  EXPECT_EQ(r->S32, 11);
  // A method without an object of its class calls nothing.
  TObject other;
  // A plain TObject is not a TCounter, so the call is refused and the total stays 11.
  EXPECT_FALSE(CallThunk(k, &MethodThunk<&TCounter::Add>, std::string("\x01\x00", 2), {k.Int(5)}, r, &other));
  EXPECT_EQ(counter.Total, 11);
}

TEST(NativeCall, RefusalsCallNothing) {
  ValueKit k;
  gCalls = 0;
  TSeValueRec* s32 = k.New(btS32);
  // The string cell doubles as a witness: one case names it as Number's result, and it must still
  // read "old" afterwards.
  TSeValueRec* str = k.Str("old");
  TSeValueRec* pchar = k.New(btPChar);
  TSeValueRec* chr = k.New(btChar);
  // Direct: the handler the registration gives the routine, which must
  // refuse alike.
  struct Case {
    const char* Name;
    TSeNativeInvoker Invoker;
    std::string Decl;
    std::vector<TSeValueRec*> Args;
    TSeValueRec* Result;
    TSeNativeHandler Direct;
  };
  // The table holds one handler per convention and is indexed by it; register is picked to match
  // the ccRegister passed to SeCallNative.
  constexpr TSeNativeHandler number = kSeDirectNativeCalls<&Number, &NativeThunk<&Number>>[ccRegister];
  constexpr TSeNativeHandler swap =
      kSeDirectNativeCalls<&Swap<std::int32_t>, &NativeThunk<&Swap<std::int32_t>>>[ccRegister];
  constexpr TSeNativeHandler setText = kSeDirectNativeCalls<&SetText, &NativeThunk<&SetText>>[ccRegister];
  const Case cases[] = {
      {"empty import string", &NativeThunk<&Number>, "", {}, s32, number},
      {"result no conversion claims", &NativeThunk<&Number>, std::string("\x01", 1), {}, str, number},
      {"import string without the result", &NativeThunk<&Number>, std::string("\x00", 1), {}, nullptr, number},
      {"import string with another count", &NativeThunk<&Number>, std::string("\x01\x00", 2), {s32}, s32, number},
      {"var flag the routine does not have", &NativeThunk<&Swap<std::int32_t>>, std::string("\x01\x01\x01", 3), {s32, s32}, s32, swap},
      {"var PChar", &NativeThunk<&SetText>, std::string("\x00\x01", 2), {pchar}, nullptr, setText},
      {"var of another type", &NativeThunk<&Swap<std::int32_t>>, kSwapDecl, {s32, chr}, s32, swap},
      {"missing argument value", &NativeThunk<&SetText>, std::string("\x00\x01", 2), {nullptr}, nullptr, setText},
      {"fewer values than the import string names", &NativeThunk<&Swap<std::int32_t>>, kSwapDecl, {}, s32, swap},
      {"no thunk", nullptr, std::string("\x01", 1), {}, s32, number},
  };
  // Each case is tried twice on the same stack, through the generic handler and through the
  // routine's own one; gCalls still at 0 afterwards shows that neither reached the routine.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSeProcRec proc;
    proc.ExportDecl = c.Decl;
    proc.Ext1 = reinterpret_cast<std::uintptr_t>(c.Invoker);
    TSeList stack;
    LayStack(stack, c.Args, c.Result);
    EXPECT_FALSE(SeCallNative(&k.Exec, &proc, k.Exec.Globals(), stack, ccRegister));
    EXPECT_FALSE(c.Direct(&k.Exec, &proc, k.Exec.Globals(), stack));
    EXPECT_EQ(gCalls, 0);
  }
  EXPECT_EQ(str->Str, "old");
  // A convention above 3 fails without calling as well.
  EXPECT_FALSE(SeInvokeNative(&k.Exec, nullptr, &NativeThunk<&Number>, 4, {}, "", s32, true));
  EXPECT_EQ(gCalls, 0);
}

// The handler a registration gives its routine takes the arguments as the
// generic one does: declaration order, var parameters written back, a
// Pointer followed, many parameters, a method's object, an exception passed
// on; a thunk other than its own in Ext1 is called the generic way.
TEST(NativeCall, ARoutinesOwnHandlerCallsAsTheGenericOne) {
  ValueKit k;
  TSeExec& x = k.Exec;
  // Calls the record's own handler; a nonzero Ext1 replaces the registered thunk, to show that a
  // foreign thunk is still called the generic way.
  auto call = [&](TSeNativeRec* Rec, const std::string& Decl, const std::vector<TSeValueRec*>& Args,
                  TSeValueRec* Result, std::uintptr_t Ext1 = 0) {
    TSeProcRec proc;
    proc.External = true;
    proc.ExportDecl = Decl;
    proc.Ext1 = Ext1 ? Ext1 : Rec->Ext1;
    proc.Ext2 = Rec->Ext2;
    TSeList stack;
    LayStack(stack, Args, Result);
    return Rec->Handler(&x, &proc, x.Globals(), stack);
  };
  TSeValueRec* r = k.New(btS32);
  TSeNativeRec* sum3 = SeRegisterNative<&Sum3>(&x, "function Sum3(A, B, C: Integer): Integer; stdcall;");
  ASSERT_NE(sum3, nullptr);
  const std::string sumDecl("\x01\x00\x00\x00", 4);
  ASSERT_TRUE(call(sum3, sumDecl, {k.Int(1), k.Int(2), k.Int(3)}, r));
  EXPECT_EQ(r->S32, 123);
  // An argument and the result through Pointers (a var argument of the
  // caller passed on, a result cell referred to).
  TSeValueRec* target = k.Int(9);
  TSeValueRec* ptr = k.New(btPointer);
  // The middle argument is a Pointer to a cell holding 9, so (4, 9, 6) gives 496, written into r
  // through resultPtr.
  SeSetPointer(ptr, target);
  TSeValueRec* resultPtr = k.New(btPointer);
  SeSetPointer(resultPtr, r);
  ASSERT_TRUE(call(sum3, sumDecl, {k.Int(4), ptr, k.Int(6)}, resultPtr));
  EXPECT_EQ(r->S32, 496);
  // A Byte argument converts as in the generic way.
  TSeValueRec* byte = k.New(btU8);
  byte->U8 = 200;
  // A Byte of 200 in the last place gives 0 * 100 + 0 * 10 + 200 = 200, so it is widened and not
  // truncated.
  ASSERT_TRUE(call(sum3, sumDecl, {k.Int(0), k.Int(0), byte}, r));
  EXPECT_EQ(r->S32, 200);
  // Another routine's thunk in Ext1: that routine runs, the generic way.
  TSeValueRec* s = k.New(btString);
  TSeValueRec* count = k.Int(1);
  // Sum3's record with Greet's thunk runs Greet: the count goes from 1 to 2 and the greeting is
  // built.
  ASSERT_TRUE(call(sum3, std::string("\x01\x00\x01", 3), {k.Str("Ann"), count}, s,
                   reinterpret_cast<std::uintptr_t>(&NativeThunk<&Greet>)));
  EXPECT_EQ(s->Str, "Hello Ann");
  EXPECT_EQ(count->S32, 2);

  TSeNativeRec* digits = SeRegisterNative<&Digits>(
      &x, "function Digits(A, B, C, D, E, F, G, H, I: Integer; var Last: Integer): Integer;");
  ASSERT_NE(digits, nullptr);
  std::vector<TSeValueRec*> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(k.Int(i));
  const std::string tenDecl = "\x01" + std::string(9, '\0') + "\x01";
  ASSERT_TRUE(call(digits, tenDecl, ten, r));
  EXPECT_EQ(r->S32, 123456789);
  EXPECT_EQ(ten[9]->S32, -10);
  ten[3] = nullptr;
  // The same missing value as in the generic test: refused before Digits runs, so ten[9] stays
  // -10.
  EXPECT_FALSE(call(digits, tenDecl, ten, r));
  EXPECT_EQ(ten[9]->S32, -10);

  TSeNativeRec* greet = SeRegisterNative<&Greet>(&x, "function Greet(Name: String; var Count: Integer): String;");
  ASSERT_NE(greet, nullptr);
  // The count cell is reused, so it goes from 2 to 3.
  ASSERT_TRUE(call(greet, std::string("\x01\x00\x01", 3), {k.Str("Bo"), count}, s));
  EXPECT_EQ(s->Str, "Hello Bo");
  EXPECT_EQ(count->S32, 3);

  TSeNativeRec* boom = SeRegisterNative<&Boom>(&x, "procedure Boom(Text: String);");
  ASSERT_NE(boom, nullptr);
  // Boom's exception comes out of the handler itself, not as a false result.
  EXPECT_THROW(call(boom, std::string("\x00\x00", 2), {k.Str("bad")}, nullptr), EConvertError);

  TCounter counter;
  TSeNativeRec* add = SeRegisterNativeMethod<&TCounter::Add>(&x, &counter, "function Add(X: Integer): Integer;");
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(call(add, std::string("\x01\x00", 2), {k.Int(5)}, r));
  EXPECT_EQ(r->S32, 5);
  // Registered with an object of another class: nothing is called.
  TObject other;
  TSeNativeRec* wrong = SeRegisterNativeMethod<&TCounter::Add>(&x, &other, "function Add2(X: Integer): Integer;");
  ASSERT_NE(wrong, nullptr);
  // The record is created, but its handler refuses to call Add on an object that is not a
  // TCounter, so the total stays 5.
  EXPECT_FALSE(call(wrong, std::string("\x01\x00", 2), {k.Int(5)}, r));
  EXPECT_EQ(counter.Total, 5);
}

// Binding settles the import string once: a procedure whose import string
// is the routine's own gets the handler that does not look at it again, any
// other acceptable one the checking handler, and a routine whose handler the
// host replaced keeps the host's. Each answers as the generic way does.
TEST(NativeCall, BindingSettlesTheRoutinesOwnImportString) {
  ValueKit k;
  TSeExec& x = k.Exec;
  TSeNativeRec* sum3 = SeRegisterNative<&Sum3>(&x, "function Sum3(A, B, C: Integer): Integer; stdcall;");
  ASSERT_NE(sum3, nullptr);
  constexpr TSeNativeHandler settled = kSeSettledNativeCalls<&Sum3, &NativeThunk<&Sum3>>[ccStdcall];
  constexpr TSeNativeHandler checking = kSeDirectNativeCalls<&Sum3, &NativeThunk<&Sum3>>[ccStdcall];
  struct Case {
    const char* Name;
    std::string Decl;
    std::uintptr_t Ext1;  // 0: the routine's own thunk
    TSeNativeHandler Bound;
    bool Calls;
  };
  const Case cases[] = {
      {"its own import string", std::string("\x01\x00\x00\x00", 4), 0, settled, true},
      {"another result byte", std::string("\x02\x00\x00\x00", 4), 0, checking, true},
      {"another count", std::string("\x01\x00\x00", 3), 0, checking, false},
      {"a var flag it does not have", std::string("\x01\x00\x01\x00", 4), 0, checking, false},
      {"another thunk", std::string("\x01\x00\x00\x00", 4), reinterpret_cast<std::uintptr_t>(&NativeThunk<&Number>),
       settled, false},
  };
  // Each case binds a fresh procedure, checks which handler binding chose, then runs that handler
  // and the generic one on two identical stacks; both the success flag and the result must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSeProcRec proc;
    proc.External = true;
    proc.ExportDecl = c.Decl;
    // Binding fills ProcPtr from the registered SUM3 record and the procedure's own import string.
    ASSERT_TRUE(x.ResolveImport("SUM3", &proc));
    EXPECT_EQ(proc.ProcPtr, c.Bound);
    // Ext1 is swapped only after binding, so binding has already picked the settled handler before
    // the foreign thunk is seen.
    if (c.Ext1) proc.Ext1 = c.Ext1;
    // New cells each case, so a result of 123 can only come from this case's call.
    TSeValueRec* r = k.New(btS32);
    TSeValueRec* generic = k.New(btS32);
    TSeList stack, stack2;
    LayStack(stack, {k.Int(1), k.Int(2), k.Int(3)}, r);
    LayStack(stack2, {k.Int(1), k.Int(2), k.Int(3)}, generic);
    EXPECT_EQ(proc.ProcPtr(&x, &proc, x.Globals(), stack), SeCallNative(&x, &proc, x.Globals(), stack2, ccStdcall));
    EXPECT_EQ(r->S32, generic->S32);
    EXPECT_EQ(r->S32 == 123, c.Calls);
  }
  // A handler the host put in place after registering stays.
  sum3->Handler = SeCallNativeStdcall;
  TSeProcRec proc;
  proc.External = true;
  proc.ExportDecl = std::string("\x01\x00\x00\x00", 4);
  ASSERT_TRUE(x.ResolveImport("SUM3", &proc));
  EXPECT_EQ(proc.ProcPtr, SeCallNativeStdcall);
}

TEST(NativeCall, AMethodOfAFreedObjectIsRefused) {
  ValueKit k;
  auto* counter = new TCounter;
  TSeNativeRec* rec = SeRegisterNativeMethod<&TCounter::Add>(&k.Exec, counter, "function Add(X: Integer): Integer;");
  ASSERT_NE(rec, nullptr);
  TSeProcRec proc;
  proc.ExportDecl = std::string("\x01\x00", 2);
  proc.Ext1 = rec->Ext1;
  proc.Ext2 = rec->Ext2;
  TSeValueRec* r = k.New(btS32);
  TSeList stack;
  LayStack(stack, {k.Int(4)}, r);
  // The first call adds 4 to a total of 0 and returns 4.
  ASSERT_TRUE(rec->Handler(&k.Exec, &proc, k.Exec.Globals(), stack));
  EXPECT_EQ(r->S32, 4);
  TObject::Free(counter);
  // The same record and stack after Free: the handle kept in Ext2 no longer leads to a TCounter,
  // so nothing is called.
  EXPECT_FALSE(rec->Handler(&k.Exec, &proc, k.Exec.Globals(), stack));
}

// ---------------------------------------------------------------------------
// From a running image

struct NativeImageTest : ::testing::Test {
  ImageBuilder b;
  // These members are set up in declaration order, so b already exists when s32 and str register
  // their types with it.
  std::uint32_t s32 = b.Type(btS32);
  std::uint32_t str = b.Type(btString);
};

TEST_F(NativeImageTest, AScriptCallsANativeFunctionWithAVarParameter) {
  const std::uint32_t gName = b.Var(str), gCount = b.Var(s32), gOut = b.Var(str);
  // GREET is resolved by name against the executor, which registers Greet before loading the
  // image.
  const std::uint32_t greet = b.ExternalProc("GREET", std::string("\x01\x00\x01", 3));
  Asm a;
  // Pushes the var count by reference, then the name, then a new cell for the result; Local(2)
  // reads that result cell, and the three Pops clear all three slots.
  a.Assign(Operand::Global(gName), b.ConstStr(str, "Eva"))
      .Assign(Operand::Global(gCount), b.ConstInt(s32, 41))
      .PushRef(Operand::Global(gCount))
      .Push(Operand::Global(gName))
      .PushNew(str)
      .Call(greet)
      .Assign(Operand::Global(gOut), Operand::Local(2))
      .Pop()
      .Pop()
      .Pop()
      .Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_NE(SeRegisterNative<&Greet>(&x, "function Greet(Name: String; var Count: Integer): String;"), nullptr);
  ASSERT_TRUE(x.LoadImage(b.Image()));
  // On failure, the executor's error code and text are printed.
  ASSERT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(gOut))->Str, "Hello Eva");
  // The script's 41 comes back as 42 through the var parameter.
  EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(gCount))->S32, 42);
}

TEST_F(NativeImageTest, NativeExceptionsAndRefusalsBecomeScriptErrors) {
  const std::uint32_t boom = b.ExternalProc("BOOM", std::string("\x00\x00", 2));
  Asm a;
  a.Push(b.ConstStr(str, "bad number")).Call(boom).Pop().Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  // The return value is not needed; the image run below is what shows the call.
  SeRegisterNative<&Boom>(&x, "procedure Boom(Text: String);");
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(x.ExceptionCode(), erException);
  // The native EConvertError becomes a script exception that keeps its message.
  EXPECT_EQ(SeErrorCodeText(x.ExceptionCode(), x.ExceptionString()), "Exception: bad number");

  // The same routine imported as a function: the thunk refuses it.
  ImageBuilder b2;
  const std::uint32_t str2 = b2.Type(btString);
  // The executor and its Boom registration are reused with a new image; this import string
  // declares a result that Boom does not have.
  const std::uint32_t boom2 = b2.ExternalProc("BOOM", std::string("\x01\x00", 2));
  Asm a2;
  a2.Push(b2.ConstStr(str2, "x")).PushNew(str2).Call(boom2).Pop().Pop().Return();
  b2.Main = b2.Proc(a2.Code());
  ASSERT_TRUE(x.LoadImage(b2.Image()));
  EXPECT_FALSE(x.Run());
  // A refusal by the thunk is reported as a failed call, not as an exception.
  EXPECT_EQ(x.ExceptionCode(), erCouldNotCallProc);

  // A result its script value cannot take.
  ImageBuilder b3;
  const std::uint32_t var3 = b3.Type(btVariant);
  const std::uint32_t noForm = b3.ExternalProc("NOFORM", std::string("\x01", 1));
  Asm a3;
  a3.PushNew(var3).Call(noForm).Pop().Return();
  b3.Main = b3.Proc(a3.Code());
  // The executor keeps Boom and adds NoForm; the variant it returns holds a type with no script
  // form, so writing the result back fails and the run stops.
  SeRegisterNative<&NoForm>(&x, "function NoForm: Variant;");
  ASSERT_TRUE(x.LoadImage(b3.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(SeErrorCodeText(x.ExceptionCode(), x.ExceptionString()),
            "Exception: Native call: the result could not be written back");
}

}  // namespace
}  // namespace ny::test
