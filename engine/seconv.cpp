// Conversions between script values and native Variants, "array of const"
// elements and the scalar forms of the thunks.
#include "engine/seconv.h"

#include <utility>

#include "platform/core/Classes.h"

namespace ny {

namespace {

// Null-tolerant wrapper: a null value stays null instead of reaching SeDerefPointer.
TSeValueRec* Deref(TSeValueRec* V) { return V ? SeDerefPointer(V) : nullptr; }

// Follows a Pointer and a Variant to the value that holds the data.
TSeValueRec* DataOf(TSeValueRec* V) {
  V = Deref(V);
  if (V && V->Type && V->Type->BaseType == btVariant) V = V->Inner;
  return V;
}

// Looks up the script's TDATETIME type by name. A negative index means the script has none, which
// gives nullptr.
TSeTypeRec* DateTimeType(TSeExec* Exec) {
  std::int32_t i = Exec->FindTypeByName("TDATETIME");
  return i < 0 ? nullptr : Exec->GetTypeNo(static_cast<std::uint32_t>(i));
}

// Prefers the script's first array-of-Variant type, so converted arrays carry a type the script
// knows. Without one, the shared static type is used.
TSeTypeRec* VariantArrayType(TSeExec* Exec) {
  for (int i = 0; i < Exec->TypeCount(); ++i) {
    TSeTypeRec* t = Exec->GetTypeNo(static_cast<std::uint32_t>(i));
    if (t && t->BaseType == btArray && t->ElementType && t->ElementType->BaseType == btVariant) return t;
  }
  return SeStaticVariantArrayType();
}

// Converts In into the inner value of the Variant value Var (which must be
// a fresh Variant: on failure its content is undefined).
bool VariantInto(TSeExec* Exec, const TSeNativeVariant& In, TSeValueRec* Var) {
  TSeValueRec* inner = Var->Inner;
  // Only one-dimensional arrays convert. The inner value is retyped to an array of Variant and
  // sized, and then each element is filled recursively.
  if (In.IsArray()) {
    if (In.Dims != 1) return false;
    if (!SeChangeValueType(inner, VariantArrayType(Exec))) return false;
    if (!SeSetArrayLength(Exec, inner, static_cast<std::int32_t>(In.Items.size()))) return false;
    for (std::size_t i = 0; i < In.Items.size(); ++i) {
      TSeValueRec* item = inner->Block.Items[i];
      // Each element must be a Variant, so that the recursive call has an Inner to fill.
      if (!item->Type || item->Type->BaseType != btVariant) return false;
      if (!VariantInto(Exec, In.Items[i], item)) return false;
    }
    return true;
  }
  std::uint8_t code;
  TSeTypeRec* type = nullptr;
  // This first switch picks the script base type. The second switch, after the retype, stores the
  // payload.
  switch (In.VType) {
    // Empty and Null are both the variant without a value, which reads
    // back as Null.
    case varEmpty:
    case varNull:
      SeChangeValueType(inner, nullptr);
      return true;
    case varSmallint: code = btS16; break;
    case varInteger: code = btS32; break;
    case varSingle: code = btSingle; break;
    case varDouble:
    case varCurrency: code = btDouble; break;
    // Dates keep their double value but take the TDATETIME type when the script has one, which
    // SeValueToVariant turns back into varDate. Without it they become a plain double.
    case varDate:
      code = btDouble;
      type = DateTimeType(Exec);
      break;
    case varOleStr: code = btWideString; break;
    case varBoolean: code = btU8; break;
    case varShortInt: code = btS8; break;
    case varByte: code = btU8; break;
    // A Word keeps its value: it becomes an unsigned 16-bit number.
    case varWord: code = btU16; break;
    case varLongWord: code = btU32; break;
    case varInt64: code = btS64; break;
    case varStrArg:
    case varString: code = btString; break;
    default: return false;  // kinds without a script form
  }
  if (!type) type = Exec->FindBaseType(code);
  if (!type || !SeChangeValueType(inner, type)) return false;
  switch (In.VType) {
    case varSmallint: inner->S16 = static_cast<std::int16_t>(In.Int); break;
    case varInteger: inner->S32 = static_cast<std::int32_t>(In.Int); break;
    case varSingle: inner->Single = static_cast<float>(In.Real); break;
    case varDouble:
    case varDate: inner->Double = In.Real; break;
    // Currency is fixed-point, scaled by 10000: Int 12345 becomes 1.2345.
    case varCurrency: inner->Double = static_cast<double>(In.Int) / 10000.0; break;
    case varOleStr: inner->WStr = In.WStr; break;
    // Any nonzero Boolean is stored as 1.
    case varBoolean: inner->U8 = In.Int != 0 ? 1 : 0; break;
    case varShortInt: inner->S8 = static_cast<std::int8_t>(In.Int); break;
    case varByte: inner->U8 = static_cast<std::uint8_t>(In.Int); break;
    case varWord: inner->U16 = static_cast<std::uint16_t>(In.Int); break;
    case varLongWord: inner->U32 = static_cast<std::uint32_t>(In.Int); break;
    case varInt64: inner->S64 = In.Int; break;
    // Only varString and varStrArg reach this branch.
    default: inner->Str = In.Str; break;
  }
  return true;
}

}  // namespace

// One shared Null, so a TSeVarRec can keep pointing at it after the call returns.
const TSeNativeVariant& SeNullVariant() {
  static const TSeNativeVariant null = TSeNativeVariant::Null();
  return null;
}

// ---------------------------------------------------------------------------
// Static types

TSeTypeRec* SeStaticVariantType() {
  // Each static type is created on the first call, and that same pointer is returned to every
  // later caller.
  static TSeTypeRec* t = SeNewType(btVariant);
  return t;
}
TSeTypeRec* SeStaticVariantArrayType() {
  static TSeTypeRec* t = SeNewArrayType(SeStaticVariantType());
  return t;
}
TSeTypeRec* SeStaticU32Type() {
  static TSeTypeRec* t = SeNewType(btU32);
  return t;
}
TSeTypeRec* SeStaticDoubleType() {
  static TSeTypeRec* t = SeNewType(btDouble);
  return t;
}

// ---------------------------------------------------------------------------
// Variants

bool SeValueToVariant(TSeExec* Exec, TSeValueRec* Value, TSeNativeVariant& Out) {
  // Follows a Pointer, then unwraps one Variant level. A Variant without a value, or an untyped
  // value, gives varNull.
  TSeValueRec* v = Deref(Value);
  if (!v) return false;
  if (v->Type && v->Type->BaseType == btVariant) v = v->Inner;
  Out = TSeNativeVariant();
  if (!v || !v->Type) {
    Out.VType = varNull;
    return true;
  }
  switch (v->Type->BaseType) {
    case btU8: Out.VType = varByte; Out.Int = v->U8; return true;
    case btS8: Out.VType = varShortInt; Out.Int = v->S8; return true;
    case btU16:
    case btWideChar: Out.VType = varWord; Out.Int = v->U16; return true;
    case btS16: Out.VType = varSmallint; Out.Int = v->S16; return true;
    // Both become a 32-bit signed number: U32 values from 2^31 up wrap.
    case btU32:
    case btS32: Out.VType = varInteger; Out.Int = static_cast<std::int32_t>(v->U32); return true;
    case btSingle: Out.VType = varDouble; Out.Real = v->Single; return true;
    case btExtended: Out.VType = varDouble; Out.Real = static_cast<double>(v->Ext); return true;
    case btDouble:
      // A double whose type is exported as TDATETIME becomes a date, which round-trips through
      // VariantInto.
      Out.VType = v->Type->ExportName == "TDATETIME" ? varDate : varDouble;
      Out.Real = v->Double;
      return true;
    case btString:
    case btPChar: Out.VType = varString; Out.Str = v->Str; return true;
    case btChar: Out.VType = varString; Out.Str = std::string(1, static_cast<char>(v->U8)); return true;
    case btWideString: Out.VType = varOleStr; Out.WStr = v->WStr; return true;
    case btS64: Out.VType = varInt64; Out.Int = v->S64; return true;
    case btArray:
    case btStaticArray: return SeArrayToVariantArray(Exec, v, Out);
    // Other base types have no Variant form, and Out is left reset.
    default: return false;
  }
}

// Builds a one-dimensional array of Variant from a dynamic or static array, converting elements
// from the last down to the first. A missing item block gives an empty array.
bool SeArrayToVariantArray(TSeExec* Exec, TSeValueRec* Value, TSeNativeVariant& Out) {
  TSeValueRec* v = Deref(Value);
  if (!v || !v->Type || (v->Type->BaseType != btArray && v->Type->BaseType != btStaticArray)) return false;
  std::uint32_t n = v->Block.Items ? v->Block.Count : 0;
  TSeNativeVariant r;
  // The varArray flag combined with 12, the Variant element code.
  r.VType = varArray | 12;  // array of Variant
  r.Items.resize(n);
  for (std::uint32_t i = n; i-- > 0;) {
    if (!SeValueToVariant(Exec, v->Block.Items[i], r.Items[i])) return false;
    // Nested arrays are refused, matching VariantInto, which accepts only one dimension.
    if (r.Items[i].IsArray()) return false;
  }
  // Out is replaced only after every element has converted.
  Out = std::move(r);
  return true;
}

bool SeVariantToValue(TSeExec* Exec, const TSeNativeVariant& In, TSeValueRec* Dest) {
  TSeValueRec* d = Deref(Dest);
  if (!Exec || !d || !d->Type || d->Type->BaseType != btVariant) return false;
  // Built aside and swapped in, so that a failure leaves Dest untouched.
  TSeValueRec* tmp = SeCreateValue(Exec->MemoryManager(), SeStaticVariantType());
  bool ok = VariantInto(Exec, In, tmp);
  // After the swap, tmp holds Dest's previous inner value and is then passed to SeDisposeValue.
  if (ok) std::swap(d->Inner, tmp->Inner);
  SeDisposeValue(tmp);
  return ok;
}

// ---------------------------------------------------------------------------
// "array of const"

bool SeValueToVarRec(TSeExec* Exec, TSeValueRec* Value, TSeVarRec& Out) {
  (void)Exec;
  // Reset first, so cases that set only VInteger keep the default type, and an untyped value
  // returns that default.
  Out = TSeVarRec();
  TSeValueRec* v = Deref(Value);
  if (!v) return false;
  if (v->Type && v->Type->BaseType == btVariant) {
    v = v->Inner;
    // A Variant without a value maps to the shared Null variant rather than to an integer.
    if (!v || !v->Type) {
      Out.VType = vtVariant;
      Out.VVariant = &SeNullVariant();
      return true;
    }
  }
  if (!v->Type) return true;
  switch (v->Type->BaseType) {
    case btU8: Out.VInteger = v->U8; break;
    case btU16: Out.VInteger = v->U16; break;
    case btS8: Out.VInteger = v->S8; break;
    case btS16: Out.VInteger = v->S16; break;
    case btU32:
    // U32 is read through the signed field, so 4294967295 arrives as -1.
    case btS32: Out.VInteger = v->S32; break;
    case btSingle: Out.VType = vtExtended; Out.VExtended = v->Single; break;
    case btDouble: Out.VType = vtExtended; Out.VExtended = v->Double; break;
    case btExtended: Out.VType = vtExtended; Out.VExtended = v->Ext; break;
    case btString: Out.VType = vtAnsiString; Out.VString = v->Str; break;
    case btPChar: Out.VType = vtPChar; Out.VString = v->Str; break;
    case btS64: Out.VType = vtInt64; Out.VInt64 = v->S64; break;
    case btChar: Out.VType = vtChar; Out.VChar = static_cast<char>(v->U8); break;
    case btWideString: Out.VType = vtWideString; Out.VWideString = v->WStr; break;
    case btWideChar: Out.VType = vtWideChar; Out.VWideChar = static_cast<char16_t>(v->U16); break;
    // A class value becomes vtObject only when its handle resolves; otherwise Out keeps its
    // default.
    case btResourcePointer: {
      bool ok = true;
      TObject* o = SeGetValueObject(v, ok);
      if (ok) {
        Out.VType = vtObject;
        Out.VObject = o;
      }
      break;
    }
    default: break;  // left as the integer 0
  }
  return true;
}

bool SeVarRecToValue(TSeExec* Exec, const TSeVarRec& In, TSeValueRec* Value) {
  (void)Exec;
  // Writes into the value's existing type without retyping it, looking through a Pointer and a
  // Variant. A Variant with no value has no type, so the call fails.
  TSeValueRec* v = DataOf(Value);
  if (!v || !v->Type) return false;
  switch (v->Type->BaseType) {
    case btU8:
    // Signed and unsigned types share storage here: VInteger -1 stored into either gives the byte
    // 255.
    case btS8: v->U8 = static_cast<std::uint8_t>(In.VInteger); return true;
    case btU16:
    case btS16: v->U16 = static_cast<std::uint16_t>(In.VInteger); return true;
    case btU32:
    case btS32: v->S32 = In.VInteger; return true;
    case btChar: v->U8 = static_cast<std::uint8_t>(In.VChar); return true;
    case btWideChar: v->U16 = static_cast<std::uint16_t>(In.VWideChar); return true;
    case btSingle: v->Single = static_cast<float>(In.VExtended); return true;
    case btDouble: v->Double = static_cast<double>(In.VExtended); return true;
    case btExtended: v->Ext = In.VExtended; return true;
    case btS64: v->S64 = In.VInt64; return true;
    case btString: v->Str = In.VString; return true;
    case btWideString: v->WStr = In.VWideString; return true;
    case btResourcePointer: return SeSetValueObject(v, In.VObject);
    default: return false;  // PChar and the rest take nothing back
  }
}

// ---------------------------------------------------------------------------
// Scalars

bool SeIsFloatCode(std::uint8_t Code) { return Code == btSingle || Code == btDouble || Code == btExtended; }

// 255 stands for a null or untyped value.
std::uint8_t SeCodeOf(TSeValueRec* Value) {
  TSeValueRec* v = Deref(Value);
  return v && v->Type ? v->Type->BaseType : 255;
}

// Ok is only ever cleared, never set, so the caller must start it at true. A failure returns 0.
std::int64_t SeReadOrdinal(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = DataOf(Value);
  if (!v || !v->Type) {
    Ok = false;
    return 0;
  }
  switch (v->Type->BaseType) {
    case btU8: return v->U8;
    case btS8: return v->S8;
    case btU16: return v->U16;
    case btS16: return v->S16;
    case btU32: return v->U32;
    case btS32: return v->S32;
    case btS64: return v->S64;
    default: Ok = false; return 0;
  }
}

// Uses Deref rather than DataOf, so no Variant unwrapping happens before the type switch.
bool SeWriteOrdinal(TSeValueRec* Value, std::int64_t X) {
  TSeValueRec* v = Deref(Value);
  if (!v || !v->Type) return false;
  switch (v->Type->BaseType) {
    case btU8: v->U8 = static_cast<std::uint8_t>(X); return true;
    case btS8: v->S8 = static_cast<std::int8_t>(X); return true;
    case btU16: v->U16 = static_cast<std::uint16_t>(X); return true;
    case btS16: v->S16 = static_cast<std::int16_t>(X); return true;
    case btU32: v->U32 = static_cast<std::uint32_t>(X); return true;
    // Converting through uint32 keeps the low 32 bits: X = 0x100000005 stores 5.
    case btS32: v->S32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(X)); return true;
    case btS64: v->S64 = X; return true;
    default: return false;
  }
}

// Float types are read directly. Anything else is read as an ordinal, so an S32 holding 7 gives
// 7.0. Ok is cleared only when both reads fail.
long double SeReadFloat(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = DataOf(Value);
  if (v && v->Type) {
    switch (v->Type->BaseType) {
      case btSingle: return v->Single;
      case btDouble: return v->Double;
      case btExtended: return v->Ext;
      default: break;
    }
  }
  bool ok = true;
  std::int64_t i = SeReadOrdinal(Value, ok);
  if (!ok) Ok = false;
  return static_cast<long double>(i);
}

bool SeWriteFloat(TSeValueRec* Value, long double X) {
  TSeValueRec* v = Deref(Value);
  if (!v || !v->Type) return false;
  switch (v->Type->BaseType) {
    case btSingle: v->Single = static_cast<float>(X); return true;
    case btDouble: v->Double = static_cast<double>(X); return true;
    case btExtended: v->Ext = X; return true;
    default: return false;
  }
}

// Narrow strings and chars are returned directly. Wide ones go through SeGetString, and its
// failure clears Ok.
std::string SeReadText(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = DataOf(Value);
  if (v && v->Type) {
    switch (v->Type->BaseType) {
      case btString:
      case btPChar: return v->Str;
      case btChar: return std::string(1, static_cast<char>(v->U8));
      case btWideString:
      case btWideChar: {
        bool ok = true;
        std::string s = SeGetString(v, ok);
        if (ok) return s;
        break;
      }
      default: break;
    }
  }
  Ok = false;
  return {};
}

bool SeWriteText(TSeValueRec* Value, const std::string& X) {
  TSeValueRec* v = Deref(Value);
  if (!v || !v->Type || (v->Type->BaseType != btString && v->Type->BaseType != btPChar)) return false;
  v->Str = X;
  return true;
}

// Wide types are returned directly. Any other typed value is handed to SeGetWideString.
std::u16string SeReadWideText(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = DataOf(Value);
  if (v && v->Type) {
    if (v->Type->BaseType == btWideString) return v->WStr;
    if (v->Type->BaseType == btWideChar) return std::u16string(1, static_cast<char16_t>(v->U16));
    bool ok = true;
    std::u16string s = SeGetWideString(v, ok);
    if (ok) return s;
  }
  Ok = false;
  return {};
}

bool SeWriteWideText(TSeValueRec* Value, const std::u16string& X) {
  TSeValueRec* v = Deref(Value);
  if (!v || !v->Type || v->Type->BaseType != btWideString) return false;
  v->WStr = X;
  return true;
}

bool SeIsClassValue(TSeValueRec* Value) {
  TSeValueRec* v = Deref(Value);
  return v && SeIsClassType(v->Type);
}

// Calls the type's Handler with code 0 on the value before overwriting its slots. It then stores
// the object's handle, or kNilHandle for nullptr, and clears the second resource slot.
bool SeSetValueObject(TSeValueRec* Value, TObject* Object) {
  TSeValueRec* v = Deref(Value);
  if (!SeIsClassValue(v)) return false;
  v->Type->Handler(0, v, nullptr);
  v->Res[0] = Object ? Object->GetHandle() : kNilHandle;
  v->Res[1] = 0;
  return true;
}

TObject* SeGetValueObject(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = Deref(Value);
  if (!SeIsClassValue(v)) {
    Ok = false;
    return nullptr;
  }
  // A nil handle is a valid empty reference: it returns nullptr and leaves Ok untouched.
  if (v->Res[0] == kNilHandle) return nullptr;
  TObject* o = TObject::FromHandle(v->Res[0]);
  if (!o) Ok = false;  // a stale or forged handle
  return o;
}

}  // namespace ny
