// Argument conversions between script values and the native forms that
// registered C++ routines and event handlers see:
//
//   - TSeNativeVariant, the native Variant (kind numbers below, arrays as
//     kVarArray over the element kind), and the two conversions between it
//     and script values (SeValueToVariant, SeVariantToValue);
//   - TSeVarRec, one element of an "array of const";
//   - the scalar readers and writers the thunks of senative.h build on.
//
// Open arrays become std::span<T> over a temporary buffer, dynamic arrays
// std::vector<T>, records a C++ struct described by SeRecordFields<T>; their
// templates are in senative.h. A failed conversion answers false and leaves
// the script value as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/seexec.h"
#include "engine/setypes.h"

namespace ny {

// Kinds of the native Variant.
enum : std::uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varBoolean = 11,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varStrArg = 72,
  varString = 256,
  varArray = 0x2000,
};

// The native Variant. Numbers live in Int (integers, Boolean 0/1, currency
// scaled by 10000) or Real (floats, dates); texts in Str (8-bit) or WStr
// (varOleStr); a variant array (VType = varArray | element kind) holds its
// elements in Items from LowBound up, Dims its dimension count.
struct TSeNativeVariant {
  std::uint16_t VType = varEmpty;
  std::int64_t Int = 0;
  double Real = 0;
  std::string Str;
  std::u16string WStr;
  std::vector<TSeNativeVariant> Items;
  std::int32_t LowBound = 0;
  std::int32_t Dims = 1;

  bool IsArray() const { return (VType & varArray) != 0; }
  static TSeNativeVariant Null() {
    TSeNativeVariant v;
    v.VType = varNull;
    return v;
  }
  static TSeNativeVariant OfInt(std::int32_t X) {
    TSeNativeVariant v;
    v.VType = varInteger;
    v.Int = X;
    return v;
  }
  static TSeNativeVariant OfBool(bool X) {
    TSeNativeVariant v;
    v.VType = varBoolean;
    v.Int = X ? 1 : 0;
    return v;
  }
  static TSeNativeVariant OfString(std::string X) {
    TSeNativeVariant v;
    v.VType = varString;
    v.Str = std::move(X);
    return v;
  }
  bool operator==(const TSeNativeVariant&) const = default;
};

// The process-wide Null variant that "array of const" elements without a
// value point to.
const TSeNativeVariant& SeNullVariant();

// Kinds of "array of const" elements.
enum : std::uint8_t {
  vtInteger = 0,
  vtChar = 2,
  vtExtended = 3,
  vtPChar = 6,
  vtObject = 7,
  vtWideChar = 9,
  vtAnsiString = 11,
  vtVariant = 13,
  vtWideString = 15,
  vtInt64 = 16,
};

class TObject;

// One "array of const" element: VType tells which field holds the value.
// An element the conversion cannot express stays vtInteger 0.
struct TSeVarRec {
  std::uint8_t VType = vtInteger;
  std::int32_t VInteger = 0;
  char VChar = 0;
  char16_t VWideChar = 0;
  long double VExtended = 0;
  std::int64_t VInt64 = 0;
  std::string VString;  // vtAnsiString and vtPChar
  std::u16string VWideString;
  TObject* VObject = nullptr;
  const TSeNativeVariant* VVariant = nullptr;  // vtVariant: the Null variant
};

// ---------------------------------------------------------------------------
// Variants

// Script value (a Variant stands for its inner value) -> native Variant.
// False for codes without a Variant form and for arrays of arrays.
bool SeValueToVariant(TSeExec* Exec, TSeValueRec* Value, TSeNativeVariant& Out);
// The array case of SeValueToVariant.
bool SeArrayToVariantArray(TSeExec* Exec, TSeValueRec* Value, TSeNativeVariant& Out);
// Native Variant -> the inner value of a script Variant (Dest must be a
// Variant value). False for Null, unknown kinds, arrays of more than one
// dimension, or when the loaded image has no type of the needed code; the
// destination then keeps what it held.
bool SeVariantToValue(TSeExec* Exec, const TSeNativeVariant& In, TSeValueRec* Dest);

// "array of const" element from a script Variant value and back.
bool SeValueToVarRec(TSeExec* Exec, TSeValueRec* Value, TSeVarRec& Out);
// Takes the element back into the Variant's inner value (integers, chars,
// floats, Int64, texts, objects); PChar elements take nothing back.
bool SeVarRecToValue(TSeExec* Exec, const TSeVarRec& In, TSeValueRec* Value);

// ---------------------------------------------------------------------------
// Scalars (used by the thunks). Readers follow a Pointer and a Variant; Ok
// is set false when the value has another kind.

inline bool SeIsOrdinalCode(std::uint8_t Code) {
  return Code == btU8 || Code == btS8 || Code == btU16 || Code == btS16 || Code == btU32 || Code == btS32 ||
         Code == btS64;
}
bool SeIsFloatCode(std::uint8_t Code);
// The value's own type code after following a Pointer (255 for none).
std::uint8_t SeCodeOf(TSeValueRec* Value);

std::int64_t SeReadOrdinal(TSeValueRec* Value, bool& Ok);  // U8..S32, S64
bool SeWriteOrdinal(TSeValueRec* Value, std::int64_t X);   // wraps to the value's width
long double SeReadFloat(TSeValueRec* Value, bool& Ok);     // floats and ordinals
bool SeWriteFloat(TSeValueRec* Value, long double X);      // Single, Double, Extended
std::string SeReadText(TSeValueRec* Value, bool& Ok);      // String, PChar, Char, WideString, WideChar
bool SeWriteText(TSeValueRec* Value, const std::string& X);  // String, PChar
std::u16string SeReadWideText(TSeValueRec* Value, bool& Ok);
bool SeWriteWideText(TSeValueRec* Value, const std::u16string& X);  // WideString

// Class values: a ResourcePointer of the "Class" kind.
bool SeIsClassValue(TSeValueRec* Value);
// Stores an object reference (its handle) into a class value, releasing the
// old content first; false for other values.
bool SeSetValueObject(TSeValueRec* Value, TObject* Object);
// The object of a class value: Ok false for other values and for a handle
// that no longer names a live object; nil gives nullptr with Ok true.
TObject* SeGetValueObject(TSeValueRec* Value, bool& Ok);

// Process-wide type records of the engine (never freed while the process
// runs): Variant, array of Variant, U32 and Double.
TSeTypeRec* SeStaticVariantType();
TSeTypeRec* SeStaticVariantArrayType();
TSeTypeRec* SeStaticU32Type();
TSeTypeRec* SeStaticDoubleType();

}  // namespace ny
