// Argument conversions: Variants both ways, open arrays (typed, of Variant,
// array of const), records and dynamic arrays with their copy-back.
#include <gtest/gtest.h>

#include "engine/seconv.h"
#include "engine/senative.h"
#include "tests/engine/ImageBuilder.h"
#include "tests/engine/NativeTestUtil.h"
#include "tests/support/ErrorOf.h"

namespace ny {

// Plain struct whose three fields the SeRecordFields specialisation below maps, in order, onto the
// three items of a script record.
struct TRec {
  std::uint8_t B = 0;
  std::int32_t I = 0;
  std::string S;
};
template <>
struct SeRecordFields<TRec> {
  // The tuple order must match the script record's item order: U8, then S32, then string, as
  // ConvRecords builds it.
  static constexpr auto Fields = std::make_tuple(&TRec::B, &TRec::I, &TRec::S);
};

}  // namespace ny

namespace ny::test {
namespace {

std::int32_t SumBump(std::span<std::int32_t> A) {
  std::int32_t s = 0;
  // Adds each element before bumping it, so {1,2,3} gives 6 and leaves {2,3,4} for the copy-back
  // to find.
  for (auto& x : A) s += x++;
  return s;
}
std::int32_t SumConst(std::span<const std::int32_t> A) {
  std::int32_t s = 0;
  for (auto x : A) s += x;
  return s;
}
void Bump64(std::span<std::int64_t> A) {
  // Adds 2^33, which no 32-bit element could hold, so the check shows that all 64 bits travel both
  // ways.
  for (auto& x : A) x += std::int64_t{1} << 33;
}
// Writes "type:value " for each element and shows only the integer, string, extended and variant
// kinds; a variant element prints "null" when it points at the shared null variant.
std::string Kinds(std::span<const TSeVarRec> A) {
  std::string r;
  for (const auto& e : A) {
    r += std::to_string(e.VType) + ":";
    if (e.VType == vtInteger) r += std::to_string(e.VInteger);
    if (e.VType == vtAnsiString) r += e.VString;
    if (e.VType == vtExtended) r += std::to_string(static_cast<double>(e.VExtended));
    if (e.VType == vtVariant) r += e.VVariant == &SeNullVariant() ? "null" : "?";
    r += " ";
  }
  return r;
}
// Writes both an integer and a string into every element; the test checks that each element keeps
// only the field of its own kind.
void SetConst(std::span<TSeVarRec> A) {
  for (auto& e : A) {
    e.VInteger = 42;
    e.VString = "new";
  }
}
std::string VariantKinds(std::span<const TSeNativeVariant> A) {
  std::string r;
  for (const auto& v : A) r += std::to_string(v.VType) + " ";
  return r;
}
void BumpRec(TRec& R) {
  R.B += 1;
  R.I *= 2;
  R.S += "!";
}
// Takes the record by value, so no copy-back is wanted; B=1, I=20, S="abc" gives 1+20+3 = 24.
std::int32_t RecSum(TRec R) { return R.B + R.I + static_cast<std::int32_t>(R.S.size()); }
// Lengthens the vector to five and fills the new slots with 9, so the copy-back must carry the new
// length as well as the elements.
void Grow(std::vector<std::int32_t>& A) { A.resize(5, 9); }
// Values a script value of the wrong shape cannot take.
int gRan = 0;
// Builds a variant that holds only a kind code and no value.
TSeNativeVariant Kind(std::uint16_t K) {
  TSeNativeVariant v;
  v.VType = K;
  return v;
}
// Each routine below counts its runs in gRan, so the write-back tests can show the routine ran
// exactly once before the error.
TSeNativeVariant NoForm() { return ++gRan, Kind(9); }  // an interface: no script form
TSeNativeVariant NullValue() { return ++gRan, Kind(varNull); }
// Sets the first var parameter normally and the second to a kind that cannot be written, so the
// error comes at parameter 2.
void NoFormVar(std::int32_t& N, TSeNativeVariant& V) {
  ++gRan;
  N = 5;
  V = Kind(9);
}
TRec MakeRec() { return ++gRan, TRec{1, 2, "x"}; }
// A list of strings that the tests write into an array of S32, which cannot take it.
std::vector<std::string> Names() { return ++gRan, std::vector<std::string>{"a"}; }
// Returns 0 for an empty vector instead of reading past its end.
float FirstSingle(std::vector<float> A) { return A.empty() ? 0 : A[0]; }
std::int32_t Sum32(const std::vector<std::int32_t>& A) {
  std::int32_t s = 0;
  for (auto x : A) s += x;
  return s;
}

// ValueKit with helpers that build script arrays and call a native routine through the register
// calling convention.
struct ConvKit : ValueKit {
  TSeValueRec* Array(TSeTypeCode Element, std::initializer_list<std::int64_t> Items) {
    // The array type is made from the element's type code, and the value is then sized to hold
    // every item.
    TSeValueRec* a = New(Type(SeNewArrayType(Type(Element))));
    SeSetArrayLength(&Exec, a, static_cast<std::int32_t>(Items.size()));
    std::uint32_t i = 0;
    for (std::int64_t x : Items) {
      TSeValueRec* item = a->Block.Items[i++];
      // Single elements store half the given integer, so a script array can hold a fraction such
      // as 3 -> 1.5.
      if (Element == btSingle) item->Single = static_cast<float>(x) / 2;
      else SeWriteOrdinal(item, x);
    }
    return a;
  }
  bool Call(TSeNativeInvoker F, const std::string& Flags, std::vector<TSeValueRec*> Args, TSeValueRec* Result) {
    // The last argument says whether a result is wanted; passing nullptr as Result calls the
    // routine as a procedure.
    return SeInvokeNative(&Exec, nullptr, F, ccRegister, Args, Flags, Result, Result != nullptr);
  }
};

// Reads every element back as an int64, whatever its ordinal width, so that checks can compare
// whole lists.
std::vector<std::int64_t> Items(TSeValueRec* A) {
  std::vector<std::int64_t> r;
  for (std::uint32_t i = 0; i < SeGetArrayLength(A); ++i) {
    bool ok = true;
    r.push_back(SeReadOrdinal(A->Block.Items[i], ok));
  }
  return r;
}

TEST(ConvOpenArrays, TypedElementsAreCopiedBackOnlyForVar) {
  ConvKit k;
  TSeValueRec* a = k.Array(btS32, {1, 2, 3});
  TSeValueRec* r = k.New(btS32);
  // One flag character per argument; "\x01" marks the argument as var, so the elements are copied
  // back after the call.
  ASSERT_TRUE(k.Call(&NativeThunk<&SumBump>, std::string("\x01", 1), {a}, r));
  EXPECT_EQ(r->S32, 6);
  EXPECT_EQ(Items(a), (std::vector<std::int64_t>{2, 3, 4}));
  // Flag "\x00" passes the array by value; it still holds {2,3,4} from the previous call, so the
  // sum is 9 and nothing is written back.
  ASSERT_TRUE(k.Call(&NativeThunk<&SumConst>, std::string("\x00", 1), {a}, r));
  EXPECT_EQ(r->S32, 9);
  // Int64 elements travel in and back like the other numbers.
  TSeValueRec* big = k.Array(btS64, {-1, 5});
  ASSERT_TRUE(k.Call(&NativeThunk<&Bump64>, std::string("\x01", 1), {big}, nullptr));
  // -1 + 2^33 and 5 + 2^33, each beyond 32 bits, so the values must have kept their full width in
  // both directions.
  EXPECT_EQ(Items(big), (std::vector<std::int64_t>{(std::int64_t{1} << 33) - 1, (std::int64_t{1} << 33) + 5}));
  // A number is not an open array.
  EXPECT_FALSE(k.Call(&NativeThunk<&SumConst>, std::string("\x00", 1), {k.Int(1)}, r));
}

TEST(ConvOpenArrays, ArrayOfConstAndOfVariant) {
  ConvKit k;
  TSeTypeRec* variant = k.Type(btVariant);
  // Four Variant elements; the first three get a type and a value below, and the fourth keeps no
  // type, so it stands for Null.
  TSeValueRec* a = k.New(k.Type(SeNewArrayType(variant)));
  SeSetArrayLength(&k.Exec, a, 4);
  SeChangeValueType(a->Block.Items[0]->Inner, k.Type(btS32));
  a->Block.Items[0]->Inner->S32 = 5;
  SeChangeValueType(a->Block.Items[1]->Inner, k.Type(btString));
  a->Block.Items[1]->Inner->Str = "ab";
  SeChangeValueType(a->Block.Items[2]->Inner, k.Type(btDouble));
  a->Block.Items[2]->Inner->Double = 1.5;
  TSeValueRec* r = k.New(btString);
  ASSERT_TRUE(k.Call(&NativeThunk<&Kinds>, std::string("\x00", 1), {a}, r));
  // The expected type codes are those the routine prints: 0 for the integer, 11 for the string, 3
  // for the double, and 13 with "null" for the untyped fourth element.
  EXPECT_EQ(r->Str, "0:5 11:ab 3:1.500000 13:null ");
  ASSERT_TRUE(k.Call(&NativeThunk<&VariantKinds>, std::string("\x00", 1), {a}, r));
  EXPECT_EQ(r->Str, "3 256 5 1 ");  // integer, string, double, Null
  // Var: numbers and texts come back; a Null element stays Null.
  ASSERT_TRUE(k.Call(&NativeThunk<&SetConst>, std::string("\x01", 1), {a}, nullptr));
  EXPECT_EQ(a->Block.Items[0]->Inner->S32, 42);
  EXPECT_EQ(a->Block.Items[1]->Inner->Str, "new");
  // The Null element keeps no type even though SetConst wrote 42 and "new" into its record.
  EXPECT_EQ(a->Block.Items[3]->Inner->Type, nullptr);
}

TEST(ConvRecords, FieldsTravelInOrderAndComeBackForVar) {
  ConvKit k;
  // Same field order as TRec's mapping, so the record converts field by field.
  TSeTypeRec* recT = k.Type(SeNewRecordType({k.Type(btU8), k.Type(btS32), k.Type(btString)}));
  TSeValueRec* rec = k.New(recT);
  rec->Block.Items[0]->U8 = 1;
  rec->Block.Items[1]->S32 = 20;
  rec->Block.Items[2]->Str = "abc";
  TSeValueRec* r = k.New(btS32);
  ASSERT_TRUE(k.Call(&NativeThunk<&RecSum>, std::string("\x00", 1), {rec}, r));
  EXPECT_EQ(r->S32, 24);
  ASSERT_TRUE(k.Call(&NativeThunk<&BumpRec>, std::string("\x01", 1), {rec}, nullptr));
  EXPECT_EQ(rec->Block.Items[0]->U8, 2);
  // BumpRec turns 1,20,"abc" into 2,40,"abc!"; all three fields come back because the flag marks
  // the record as var.
  EXPECT_EQ(rec->Block.Items[1]->S32, 40);
  EXPECT_EQ(rec->Block.Items[2]->Str, "abc!");
  // A record of another shape is refused.
  TSeValueRec* small = k.New(k.Type(SeNewRecordType({k.Type(btU8)})));
  // A one-field record does not match TRec's three fields, so the call is refused.
  EXPECT_FALSE(k.Call(&NativeThunk<&RecSum>, std::string("\x00", 1), {small}, r));
}

// A value the routine gave that its script value cannot take is an error
// after the call, never a call that looks done with the value unset.
TEST(ConvWriteBack, AValueThatCannotBeWrittenIsAnErrorAfterTheCall) {
  ConvKit k;
  TSeValueRec* variant = k.New(btVariant);
  TSeValueRec* num = k.Int(1);
  // Matches TRec in its first two fields, but its third is a double where TRec returns a string,
  // so writing the result back fails.
  TSeValueRec* recWithDouble = k.New(k.Type(SeNewRecordType({k.Type(btU8), k.Type(btS32), k.Type(btDouble)})));
  // An S32 array that the string list from Names cannot fill.
  TSeValueRec* numbers = k.Array(btS32, {7});
  struct Case {
    const char* Name;
    TSeNativeInvoker F;
    std::string Flags;
    std::vector<TSeValueRec*> Args;
    TSeValueRec* Result;
    const char* Error;
  };
  const Case cases[] = {
      {"variant of a kind without a script form", &NativeThunk<&NoForm>, "", {}, variant,
       "Native call: the result could not be written back"},
      {"var parameter", &NativeThunk<&NoFormVar>, std::string("\x01\x01", 2), {num, variant}, nullptr,
       "Native call: var parameter 2 could not be written back"},
      {"record field", &NativeThunk<&MakeRec>, "", {}, recWithDouble,
       "Native call: the result could not be written back"},
      {"array element", &NativeThunk<&Names>, "", {}, numbers, "Native call: the result could not be written back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gRan = 0;
    // The message is the one the call raises; gRan being 1 shows the routine ran once before the
    // write-back failed.
    EXPECT_EQ(ErrorOf([&] { k.Call(c.F, c.Flags, c.Args, c.Result); }), c.Error);
    EXPECT_EQ(gRan, 1);
  }
  // NoFormVar set N to 5, and that write-back happened before parameter 2 failed.
  EXPECT_EQ(num->S32, 5) << "the var parameters before the one that failed are written";
  // Null is the variant without a value: written, it clears what was there.
  SeChangeValueType(variant->Inner, k.Type(btS32));
  ASSERT_TRUE(k.Call(&NativeThunk<&NullValue>, "", {}, variant));
  EXPECT_EQ(variant->Inner->Type, nullptr);
}

TEST(ConvDynArrays, ElementsAndLengthComeBack) {
  ConvKit k;
  // 300 - 2 = 298; by value, the vector arrives as a copy and nothing is written back.
  TSeValueRec* a = k.Array(btS32, {300, -2});
  TSeValueRec* r = k.New(btS32);
  ASSERT_TRUE(k.Call(&NativeThunk<&Sum32>, std::string("\x00", 1), {a}, r));
  EXPECT_EQ(r->S32, 298);
  ASSERT_TRUE(k.Call(&NativeThunk<&Grow>, std::string("\x01", 1), {a}, nullptr));
  // The two old elements stay, and the three 9s that Grow added come back with the new length of
  // 5.
  EXPECT_EQ(Items(a), (std::vector<std::int64_t>{300, -2, 9, 9, 9}));
  // Array halves Single items, so 3 is stored as 1.5, and FirstSingle must return exactly that.
  TSeValueRec* f = k.Array(btSingle, {3});
  TSeValueRec* fr = k.New(btSingle);
  ASSERT_TRUE(k.Call(&NativeThunk<&FirstSingle>, std::string("\x00", 1), {f}, fr));
  EXPECT_EQ(fr->Single, 1.5f);
}

TEST(ConvVariants, ScriptValuesToVariants) {
  ConvKit k;
  struct Case {
    const char* Name;
    std::function<TSeValueRec*(ConvKit&)> Make;
    // The value is only a marker for the loop; no variant kind uses it here.
    std::uint16_t Kind;  // 0xFFFF: the conversion fails
    std::int64_t Int;
    std::string Str;
  };
  // Builds a maker for a value of type C holding X; char types also get X in U16, where the
  // conversion reads their code.
  auto val = [](TSeTypeCode C, std::int64_t X) {
    return [C, X](ConvKit& K) {
      TSeValueRec* v = K.New(C);
      SeWriteOrdinal(v, X);
      if (C == btChar || C == btWideChar) v->U16 = static_cast<std::uint16_t>(X);
      return v;
    };
  };
  const Case cases[] = {
      {"U8", val(btU8, 200), varByte, 200, ""},
      {"S8", val(btS8, -5), varShortInt, -5, ""},
      {"U16", val(btU16, 60000), varWord, 60000, ""},
      {"S16", val(btS16, -300), varSmallint, -300, ""},
      {"U32 from 2^31 wraps", val(btU32, 4000000000), varInteger, -294967296, ""},
      {"S32", val(btS32, -7), varInteger, -7, ""},
      {"S64", val(btS64, std::int64_t{1} << 40), varInt64, std::int64_t{1} << 40, ""},
      {"WideChar", val(btWideChar, 0x10C), varWord, 0x10C, ""},
      {"Char", val(btChar, 'q'), varString, 0, "q"},
      {"String", [](ConvKit& K) { return K.Str("\xE8"); }, varString, 0, "\xE8"},
      {"Null variant", [](ConvKit& K) { return K.New(btVariant); }, varNull, 0, ""},
      {"Record", [](ConvKit& K) { return K.New(K.Type(SeNewRecordType({K.Type(btU8)}))); }, 0xFFFF, 0, ""},
      {"Set", [](ConvKit& K) { return K.New(K.Type(SeNewSetType(8))); }, 0xFFFF, 0, ""},
  };
  // For a conversion that fails, only the result is checked, since v's fields then mean nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TSeNativeVariant v;
    const bool ok = SeValueToVariant(&k.Exec, c.Make(k), v);
    EXPECT_EQ(ok, c.Kind != 0xFFFF);
    if (!ok) continue;
    EXPECT_EQ(v.VType, c.Kind);
    EXPECT_EQ(v.Int, c.Int);
    EXPECT_EQ(v.Str, c.Str);
  }
  // Doubles: a TDateTime is a date.
  TSeValueRec* d = k.New(k.Type(btDouble, "TDATETIME"));
  // Both kinds carry the double unchanged; only the type name TDATETIME decides between a date and
  // a plain double.
  d->Double = 45000.5;
  TSeNativeVariant v;
  ASSERT_TRUE(SeValueToVariant(&k.Exec, d, v));
  EXPECT_EQ(v.VType, varDate);
  EXPECT_EQ(v.Real, 45000.5);
  TSeValueRec* plain = k.New(btDouble);
  ASSERT_TRUE(SeValueToVariant(&k.Exec, plain, v));
  EXPECT_EQ(v.VType, varDouble);
  // Arrays become variant arrays of Variants; an array of arrays does not.
  ASSERT_TRUE(SeValueToVariant(&k.Exec, k.Array(btS32, {1, 2}), v));
  EXPECT_EQ(v.VType, varArray | 12);
  ASSERT_EQ(v.Items.size(), 2u);
  EXPECT_EQ(v.Items[1].Int, 2);
  // An array whose elements are arrays; with one element it cannot become a flat variant array, so
  // the conversion fails.
  TSeValueRec* nested = k.New(k.Type(SeNewArrayType(k.Type(SeNewArrayType(k.Type(btS32))))));
  SeSetArrayLength(&k.Exec, nested, 1);
  EXPECT_FALSE(SeValueToVariant(&k.Exec, nested, v));
}

TEST(ConvVariants, VariantsToScriptValues) {
  // The conversion takes its types from the loaded image.
  ImageBuilder b;
  // The image declares the types that the conversion looks up when it turns a variant into a
  // script value.
  for (TSeTypeCode c : {btU8, btS8, btU16, btS16, btU32, btS32, btS64, btSingle, btDouble, btString, btWideString})
    b.Type(c);
  const std::uint32_t dt = b.Type(btDouble, "TDATETIME");
  const std::uint32_t varT = b.Type(btVariant);
  const std::uint32_t gVar = b.Var(varT);
  const std::uint32_t s32T = b.Type(btS32);
  const std::uint32_t gInt = b.Var(s32T);
  // An empty main procedure so the image loads; no code runs here.
  b.Main = b.Proc("");
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  // The global Variant that every case below writes into.
  TSeValueRec* dest = static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gVar)));
  auto variant = [](std::uint16_t Kind, std::int64_t I, double R = 0, std::string S = {}) {
    TSeNativeVariant v;
    v.VType = Kind;
    v.Int = I;
    v.Real = R;
    v.Str = std::move(S);
    return v;
  };
  struct Case {
    const char* Name;
    TSeNativeVariant In;
    // -1 means the conversion fails and -2 means the Variant ends up with no content; any other
    // value is the expected base type code.
    int Code;  // -1: fails, -2: holds nothing
    std::string Text;
  };
  const Case cases[] = {
      {"smallint", variant(varSmallint, -3), btS16, "-3"},
      {"integer", variant(varInteger, -70000), btS32, "-70000"},
      {"byte", variant(varByte, 250), btU8, "250"},
      {"shortint", variant(varShortInt, -100), btS8, "-100"},
      {"word keeps its value", variant(varWord, 40000), btU16, "40000"},
      {"longword", variant(varLongWord, 4000000000), btU32, "4000000000"},
      {"int64", variant(varInt64, -(std::int64_t{1} << 40)), btS64, "-1099511627776"},
      {"boolean", variant(varBoolean, -1), btU8, "1"},
      {"string", variant(varString, 0, 0, "\xE8"), btString, "'\xE8'"},
      {"currency", variant(varCurrency, 15000), btDouble, " 1.50000000000000E+0000"},
      {"empty", variant(varEmpty, 0), -2, ""},
      {"null", variant(varNull, 0), -2, ""},
      {"unknown kind", variant(99, 0), -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reset to S32 before each case, so a failure can be seen to leave it untouched and Empty or
    // Null to clear it.
    SeChangeValueType(dest->Inner, x.GetTypeNo(s32T));  // a known content before
    const bool ok = SeVariantToValue(&x, c.In, dest);
    EXPECT_EQ(ok, c.Code != -1);
    if (c.Code == -1) {
      EXPECT_EQ(dest->Inner->Type->BaseType, btS32);  // left as it was
    } else if (c.Code == -2) {
      EXPECT_EQ(dest->Inner->Type, nullptr);
    } else {
      EXPECT_EQ(dest->Inner->Type->BaseType, c.Code);
      // Text form of the stored value: booleans become 1, currency 15000 becomes 1.5, and strings
      // come back quoted.
      EXPECT_EQ(SeValueToText(dest->Inner), c.Text);
    }
  }
  // A date takes the image's TDateTime type.
  ASSERT_TRUE(SeVariantToValue(&x, variant(varDate, 0, 45000.25), dest));
  // The date must take the image's own TDATETIME type number, not a new double type.
  EXPECT_EQ(dest->Inner->Type, x.GetTypeNo(dt));
  // A one-dimensional variant array becomes an array of Variants.
  TSeNativeVariant arr;
  arr.VType = varArray | 12;
  arr.Items = {TSeNativeVariant::OfInt(1), TSeNativeVariant::OfString("x")};
  ASSERT_TRUE(SeVariantToValue(&x, arr, dest));
  ASSERT_EQ(SeGetArrayLength(dest), 2u);
  EXPECT_EQ(dest->Inner->Block.Items[1]->Inner->Str, "x");
  arr.Dims = 2;
  // The same items with two dimensions are refused.
  EXPECT_FALSE(SeVariantToValue(&x, arr, dest));
  // Only a Variant takes a Variant.
  EXPECT_FALSE(SeVariantToValue(&x, variant(varInteger, 1), static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(gInt)))));
  x.Unload();
  // After Unload, no value made during these conversions may still be live.
  EXPECT_EQ(x.MemoryManager().LiveCount(), 0u);
}

}  // namespace
}  // namespace ny::test
