// The routines every script can call without importing anything: string
// handling, a few numeric functions, Assigned, Variant access, dynamic-array
// length and the routines that raise and inspect run-time errors.
//
// They bind like any native routine: SeRegisterBuiltins registers a native
// handler under each import name of the SYSTEM unit; SeBuiltinRoutine serves
// 39 names told apart by the index in Ext1.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/seexec.h"

namespace ny {

// Registers every built-in routine on Exec (run once per new executor).
void SeRegisterBuiltins(TSeExec* Exec);

// The handlers (TSeNativeHandler).
bool SeBuiltinRoutine(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeBuiltinVarType(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeBuiltinGetArrayLength(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeBuiltinSetArrayLength(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);

// True for a procedure bound to the built-in StrGet(var S, I): Char, which
// the run loop reads on its own where it can (same checks and error).
bool SeIsStrGet(const TSeProcRec* Proc) noexcept;

// The stack entry at Index (a Pointer followed; none gives 0) read as an
// ordinal: U8, Char, U16, WideChar zero-extended; S8, S16 sign-extended;
// U32, S32 the 32 bits; S64 its low 32 bits; a String or WideString of one
// character its code; anything else 0.
std::int32_t SeGetParamOrdinal(const TSeList& List, int Index);

// The scripts' StrToInt rules: optional leading blanks, an optional sign,
// then decimal digits in the 32-bit range or a hexadecimal number after "$",
// "x" or "0x" (at most FFFFFFFF, taken as a 32-bit pattern); nothing after.
// The text counts up to its first character 0. False for anything else.
bool SeStrToInt(std::string_view Text, std::int32_t& Value);
// The scripts' StrToFloat rules: optional leading blanks, an optional sign,
// digits, "." and digits, an exponent, each optional, nothing after; "." is
// the separator whatever the locale. Empty text and "." alone give 0. False
// for text that is not such a number or does not fit.
bool SeStrToFloat(std::string_view Text, long double& Value);

}  // namespace ny
