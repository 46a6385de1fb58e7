// TNySeScript and TNyDebugExec: compiling, loading, running and calling
// scripts on the engine; breakpoints, profiling and time slices.
#include "scripting/nySeScripts.h"

#include <climits>
#include <cstring>

#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "common/nyHiResTime.h"
#include "documents/nyDocuments.h"
#include "documents/nyLfs.h"
#include "engine/seclassrt.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
#include "engine/seutils.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

// Declarations the compiler gets when a script uses SYSTEM. BindSystemUnit binds a handler to each
// one under the same name in upper case. Each handler finds its single string argument, or its
// result cell, at the last slot of the list it is given.
constexpr const char* kSystemDecls[] = {
    "procedure WriteLn(s: string);", "procedure Write(s: string);", "function EoF: Boolean;",
    "function ReadLn: string;",      "function ReadAll: string;",   "procedure Log(const S: String);",
};

// The "program model" cache: the last successful compilation of a script of
// that name, keyed by its source too.
struct TProgramModel {
  // Source is the expanded text the image was compiled from. UsedUnits holds the unit names, each
  // ended by "\n". Code and DebugInfo are the image and its debug data, which Compile copies back
  // on a cache hit.
  std::string Source, UsedUnits, Code, DebugInfo;
};
// A function-local static, so there is one cache per process, made on first use;
// nyClearProgramModelCache and DoneSeScripts empty it by assigning {}.
TProgramModel& ProgramModel() {
  static TProgramModel m;
  return m;
}
// AnsiSameText ignores case, so "Program Model" uses the cache too.
bool IsProgramModel(const std::string& Name) { return AnsiSameText(Name, "program model"); }

// Saves the current script and makes another one current until the scope ends.
struct TCurrentScriptScope {
  TNyScript* Saved;
  // Saved is read before the new script is set, and the destructor puts it back even while an
  // exception unwinds, so nested scripts leave the outer one current.
  explicit TCurrentScriptScope(TNyScript* S) : Saved(nyCurrentScript()) { nySetCurrentScript(S); }
  ~TCurrentScriptScope() { nySetCurrentScript(Saved); }
};

// Turns every line end into CR LF: a lone CR, a lone LF and a CR LF pair each give one CR LF.
// Example: "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n".
std::string CrLf(const std::string& Text) {
  std::string r;
  r.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r') {
      r += "\r\n";
      // Skips the LF of a CR LF pair, so the pair is not written as two line ends.
      if (i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      r += "\r\n";
    } else {
      r += c;
    }
  }
  return r;
}

// Expands the "{$I name}" directives of Text in place of each directive, the
// included text expanded in turn. A directive without "}", an include of a
// file already being included, or nesting deeper than the limit fails.
constexpr int kMaxIncludeDepth = 16;
std::string ExpandIncludes(const std::string& Text, std::vector<std::string>& Chain) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = Text.find("{$I", from);
    if (at == std::string::npos) break;
    out.append(Text, from, at - from);
    const std::size_t close = Text.find('}', at + 3);
    if (close == std::string::npos) throw Exception("Unterminated include directive {$I");
    // The name is whatever lies between "{$I" and the first "}", trimmed; "{$I  lib.inc }" names
    // "lib.inc".
    const std::string name = nyTrim(Text.substr(at + 3, close - at - 3));
    for (const std::string& n : Chain)
      if (AnsiSameText(n, name)) throw Exception("Recursive include of " + name);
    // The recursion check runs first. With 16 names already on the chain, any further include
    // fails, so at most 16 levels nest.
    if (static_cast<int>(Chain.size()) >= kMaxIncludeDepth) throw Exception("Includes nested too deeply at " + name);
    Chain.push_back(name);
    // nyLoadScriptText does the origin check, so each included file is checked on its own.
    out += ExpandIncludes(CrLf(nyLoadScriptText(name)), Chain);
    Chain.pop_back();
    from = close + 1;
  }
  out.append(Text, from, std::string::npos);
  return out;
}

// A trimmed text without a line feed keeps the Current name. Otherwise the first line is taken, a
// leading "//" is dropped, and only letters, digits, spaces, dots and underscores are kept.
// Example: "// My script-1.pas\n..." gives "My script1.pas". A first line with none of those
// characters gives an empty name.
std::string NameFromFirstLine(const std::string& Text, const std::string& Current) {
  const std::string t = nyTrim(Text);
  const std::size_t lf = t.find('\n');
  if (lf == std::string::npos) return Current;
  std::string line = nyTrim(t.substr(0, lf + 1));
  if (line.rfind("//", 0) == 0) line = nyTrim(line.substr(2));
  std::string name;
  for (char c : line)
    if (c == ' ' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      name += c;
  return name;
}

// One note shared by every script and procedure, in HiResNow's unit. ProfileEnter sets it and
// ProfileLeave reports the time since it, then sets it again.
double ProfileNote = 0;  // the time ProfileEnter noted (main thread)

// The text of a run-time error. A native call that failed names why below
// its first line: "Could not call proc:" CRLF and the reason (the message
// the native code raised).
std::string ErrorText(TSeException Code, const std::string& Param) {
  // Only this code with a reason gets the two-line form; every other code, and this one without a
  // reason, gets the engine's text for the code.
  if (Code == erCouldNotCallProc && !Param.empty()) return "Could not call proc:\r\n" + Param;
  return SeErrorCodeText(Code, Param);
}

// ---- the SYSTEM unit's routines --------------------------------------------

TNySeScript* ScriptOf(TSeExec* Exec) { return static_cast<TNyDebugExec*>(Exec)->Script; }

// When SystemUnitHost is set, it takes all output and its answer becomes the handler's answer.
// Without it, the line plus CR LF goes to StdOut. With no StdOut the line is dropped and the call
// still succeeds.
bool SysWriteLn(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  TNySeScript* s = ScriptOf(Exec);
  if (s->SystemUnitHost) return s->SystemUnitHost->WriteLn(SeGetParamString(S, S.Count() - 1));
  const std::string text = SeGetParamString(S, S.Count() - 1) + "\r\n";
  if (s->StdOut) s->StdOut->WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  return true;
}

// Writes without a line end. Unlike SysWriteLn, having no StdOut answers false, so the native call
// counts as failed.
bool SysWrite(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  TNySeScript* s = ScriptOf(Exec);
  if (s->SystemUnitHost) return s->SystemUnitHost->Write(SeGetParamString(S, S.Count() - 1));
  if (!s->StdOut) return false;
  const std::string text = SeGetParamString(S, S.Count() - 1);
  s->StdOut->WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  return true;
}

// Reads one byte at a time up to a LF or the end of the stream. It drops every CR and keeps no LF.
// Example: "ab\r\ncd" gives "ab", then "cd". At the end of the stream it answers an empty line and
// still succeeds.
bool SysReadLn(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  TNySeScript* s = ScriptOf(Exec);
  if (s->SystemUnitHost) {
    std::string line;
    if (!s->SystemUnitHost->ReadLn(line)) return false;
    SeSetParamString(S, S.Count() - 1, line);
    return true;
  }
  if (!s->StdIn) return false;
  std::string line;
  char c;
  while (s->StdIn->Read(&c, 1) == 1 && c != '\n')
    if (c != '\r') line += c;
  SeSetParamString(S, S.Count() - 1, line);
  return true;
}

// Reads 4096-byte blocks from the stream's current position until Read answers 0 or less, and
// answers all of them as one string.
bool SysReadAll(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  TNySeScript* s = ScriptOf(Exec);
  if (s->SystemUnitHost) {
    std::string all;
    if (!s->SystemUnitHost->ReadAll(all)) return false;
    SeSetParamString(S, S.Count() - 1, all);
    return true;
  }
  if (!s->StdIn) return false;
  std::string all;
  char buf[4096];
  for (std::int32_t n; (n = s->StdIn->Read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  SeSetParamString(S, S.Count() - 1, all);
  return true;
}

// The result cell is the last slot, and U8 1 means end of input. A host that leaves atEnd alone
// reports the end. With no StdIn the call reports the end and fails. A stream is at its end once
// its position reaches its size. A null result cell is tolerated.
bool SysEoF(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  TNySeScript* s = ScriptOf(Exec);
  auto* res = static_cast<TSeValueRec*>(S.GetItem(S.Count() - 1));
  if (s->SystemUnitHost) {
    bool atEnd = true;
    const bool ok = s->SystemUnitHost->EoF(atEnd);
    if (res) res->U8 = atEnd ? 1 : 0;
    return ok;
  }
  if (!s->StdIn) {
    if (res) res->U8 = 1;
    return false;
  }
  if (res) res->U8 = s->StdIn->GetPosition() >= s->StdIn->GetSize() ? 1 : 0;
  return true;
}

// Goes to the host's Log or to the trace; it always succeeds.
bool SysLog(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& S) {
  TNySeScript* s = ScriptOf(Exec);
  if (s->SystemUnitHost) s->SystemUnitHost->Log(SeGetParamString(S, S.Count() - 1));
  else nyTrace(SeGetParamString(S, S.Count() - 1));
  return true;
}

// ---- Variants and script values ----------------------------------------------

[[noreturn]] void CannotMake() { throw Exception("Cannot make variant parameter..."); }

}  // namespace

// Caches the executor's answer for each code, a null one included: the known flag is set either
// way, so a missing type is not asked for again. FreeExec resets every flag, since the types
// belong to the executor it frees.
TSeTypeRec* TNySeScript::FindBaseType(std::uint8_t Code) {
  FBaseTypes[Code] = FExec->FindBaseType(Code);
  FBaseTypeKnown[Code] = true;
  return FBaseTypes[Code];
}

namespace {

// Makes the argument cells of CallFunction. A cell of a plain type reuses one that ReleaseArgs
// kept; any other type is allocated through the executor's memory manager. A base type that does
// not exist raises "Cannot make variant parameter...".
struct TValueMaker {
  TNySeScript& S;
  TSeExec& X;
  TNySpareCells& Spare;
  [[gnu::always_inline]] TSeValueRec* operator()(std::uint8_t Code) const {
    TSeTypeRec* t = S.BaseType(Code);
    // Strings and other non-plain types always get a fresh cell; a kept cell cannot take them.
    if (t && Spare.Count && SeIsPlainType(t)) return Take(t);
    return Make(t);
  }
  // For a base type that is a number (its type, when there is one, is plain).
  [[gnu::always_inline]] TSeValueRec* Number(std::uint8_t Code) const {
    TSeTypeRec* t = S.BaseType(Code);
    // Skips the plainness test, since number types are plain.
    if (t && Spare.Count) return Take(t);
    return Make(t);
  }
  // A kept cell is as the allocator gives one: no type, zero data.
  [[gnu::always_inline]] TSeValueRec* Take(TSeTypeRec* T) const {
    // Takes the newest kept cell. Only the type needs setting, because ReleaseArgs zeroed the
    // data.
    TSeValueRec* v = Spare.Items[--Spare.Count];
    v->Type = T;
    return v;
  }
  TSeValueRec* Make(TSeTypeRec* T) const {
    if (!T) CannotMake();
    return SeCreateValue(X.MemoryManager(), T);
  }
};

// Gives back the argument cells of a host call: number cells nobody else
// holds are kept (typeless, zeroed) for the next call, the rest released.
[[gnu::always_inline]] inline void ReleaseArgs(TSeList& Args, TNySpareCells& Spare) noexcept {
  // Walks the list from its end, popping as it goes. A cell is kept only when nothing else refers
  // to it (RefCount 0), the spare store has room (fewer than kMax) and it has a plain type. It
  // loses its type and its first sizeof(long double) bytes, the widest number field Ext, are
  // zeroed. Every other cell is disposed.
  for (int i = Args.Count(); i-- > 0;) {
    // Off the list before it goes: releasing may run a host call that
    // takes this list again.
    auto* v = static_cast<TSeValueRec*>(Args.Items()[i]);
    Args.Pop();
    if (v && v->RefCount == 0 && Spare.Count < Spare.kMax && v->Type && SeIsPlainType(v->Type)) {
      v->Type = nullptr;
      std::memset(static_cast<void*>(&v->Ext), 0, sizeof(long double));
      Spare.Items[Spare.Count++] = v;
    } else {
      SeDisposeValue(v);
    }
  }
}

// Maps each Variant kind to the engine base type of the same width and sign. A Boolean becomes U8
// 0 or 1. An OleStr is converted from UTF-16 to CP1250 into a String. An Int64 carrying an
// ObjectRef becomes a resource-pointer cell holding the live object; any other Int64 becomes S64.
// Every other kind, Null included, raises "Cannot make variant parameter...".
TSeValueRec* VariantToValue(const TValueMaker& MakeValue, const TNyVariant& V) {
  TSeValueRec* r = nullptr;
  switch (V.VType) {
    case varSmallint: (r = MakeValue(btS16))->S16 = static_cast<std::int16_t>(V.Int); break;
    case varInteger: (r = MakeValue(btS32))->S32 = static_cast<std::int32_t>(V.Int); break;
    case varSingle: (r = MakeValue(btSingle))->Single = static_cast<float>(V.Real); break;
    case varDouble: (r = MakeValue(btDouble))->Double = V.Real; break;
    case varOleStr: SeSetParamString(r = MakeValue(btString), Utf16ToCp1250(V.WStr)); break;
    case varBoolean: (r = MakeValue(btU8))->U8 = V.Int != 0 ? 1 : 0; break;
    case varShortInt: (r = MakeValue(btS8))->S8 = static_cast<std::int8_t>(V.Int); break;
    case varByte: (r = MakeValue(btU8))->U8 = static_cast<std::uint8_t>(V.Int); break;
    case varWord: (r = MakeValue(btU16))->U16 = static_cast<std::uint16_t>(V.Int); break;
    case varLongWord: (r = MakeValue(btU32))->U32 = static_cast<std::uint32_t>(V.Int); break;
    case varInt64:
      if (nyIsObjectRef(V)) {
        r = MakeValue(btResourcePointer);
        // A cell that cannot take the object is freed before raising, so it does not stay unowned.
        if (!SeSetValueObject(r, ObjectFromRef(V))) {
          SeDisposeValue(r);
          CannotMake();
        }
      } else {
        (r = MakeValue(btS64))->S64 = V.Int;
      }
      break;
    case varString: SeSetParamString(r = MakeValue(btString), V.Str); break;
    default: CannotMake();
  }
  return r;
}

// The caller's default in a result cell of a Variant or Int64 function.
bool WideDefault(TSeExec* X, const TNyVariant& V, TSeValueRec* Cell) {
  // A Variant cell gets the whole Variant through SeVariantToValue. An Int64 cell takes any
  // integer kind widened to S64, so varWord 7 becomes 7. Strings and reals answer false, and the
  // caller raises.
  if (Cell->Type->BaseType == btVariant) return SeVariantToValue(X, V, Cell);
  switch (V.VType) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      Cell->S64 = V.Int;
      return true;
    default: return false;
  }
}

// Equal texts, compared in place (names are short: no library call).
inline bool SameBytes(const std::string& A, const std::string& B) noexcept {
  // Exact and case-sensitive, so "Foo" and "FOO" are different names for the last-export shortcut.
  if (A.size() != B.size()) return false;
  const char* a = A.data();
  const char* b = B.data();
  for (std::size_t i = 0, n = A.size(); i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// VariantToValue with the usual Integer argument made inline.
[[gnu::always_inline]] inline TSeValueRec* MakeArgument(const TValueMaker& MakeValue, const TNyVariant& V) {
  // An Integer argument skips VariantToValue's switch and takes a number cell directly; every
  // other kind goes through the switch.
  if (V.VType != varInteger) return VariantToValue(MakeValue, V);
  TSeValueRec* r = MakeValue.Number(btS32);
  r->S32 = static_cast<std::int32_t>(V.Int);
  return r;
}

// The kind the caller left in V chooses the target, and the cell is converted to it. integer()
// reads any integer or char cell widened to 64 bits; real() reads float cells and falls back to
// integer(). The casts then narrow: an S32 cell holding 300 read into varByte gives 44. A Boolean
// comes back as varByte 0 or 1. Strings come only from String or PChar cells.
void ValueToVariant(TSeValueRec* R, TNyVariant& V) {
  auto fail = [] { throw Exception("Cannot restore variant parameter..."); };
  if (!R || !R->Type) fail();
  auto integer = [&]() -> std::int64_t {
    switch (R->Type->BaseType) {
      case btU8: case btChar: return R->U8;
      case btS8: return R->S8;
      case btU16: case btWideChar: return R->U16;
      case btS16: return R->S16;
      case btU32: return R->U32;
      case btS32: return R->S32;
      case btS64: return R->S64;
      default: fail();
    }
    // Reached only to satisfy the return type, since fail throws.
    return 0;
  };
  auto real = [&]() -> double {
    switch (R->Type->BaseType) {
      case btSingle: return R->Single;
      case btDouble: return R->Double;
      case btExtended: return static_cast<double>(R->Ext);
      default: return static_cast<double>(integer());
    }
  };
  switch (V.VType) {
    case varSmallint: V.Int = static_cast<std::int16_t>(integer()); break;
    case varShortInt: V.Int = static_cast<std::int8_t>(integer()); break;
    case varInteger: V.Int = static_cast<std::int32_t>(integer()); break;
    case varByte: V.Int = static_cast<std::uint8_t>(integer()); break;
    case varWord: V.Int = static_cast<std::uint16_t>(integer()); break;
    case varLongWord: V.Int = static_cast<std::uint32_t>(integer()); break;
    case varSingle: V.Real = static_cast<float>(real()); break;
    case varDouble: V.Real = real(); break;
    case varOleStr:
    case varString:
      if (R->Type->BaseType != btString && R->Type->BaseType != btPChar) fail();
      V = TNyVariant::OfString(R->Str);
      break;
    case varBoolean:
      V.VType = varByte;
      V.Int = integer() != 0 ? 1 : 0;
      break;
    case varInt64:
      // An object reference comes back from a class value; a 64-bit number
      // (an ObjectRef a Variant carried) as it is.
      if (nyIsObjectRef(V) && SeIsClassValue(R)) {
        bool ok = true;
        TObject* o = SeGetValueObject(R, ok);
        V = ObjectRef(ok ? o : nullptr);
      } else {
        V.Int = integer();
      }
      break;
    default: fail();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TNyDebugExec

namespace {
// 86,400,000,000 microseconds per day. Clock differences are divided by it to get the day unit
// that OnProfile's Elapsed uses; 864,000 µs gives 0.00001.
constexpr double kMicrosPerDay = 24.0 * 60 * 60 * 1e6;
}  // namespace

TNyDebugExec::TNyDebugExec(TNySeScript* AScript) : Script(AScript) {
  // Stays false until UpdateHookNeed has seen what the script needs.
  FHookAlways = false;
  OnSourceLine = [this](TSeDebugExec*, std::uint32_t, std::uint32_t Row, std::uint32_t Col) {
    // One trace message with empty text for each source line reached, placed at (Col, Row).
    Script->SendMessage({static_cast<int>(Col), static_cast<int>(Row)}, smkTrace, "");
  };
  // The executor counts as paused while the debugger is asked, whether a
  // breakpoint or a step stopped it.
  OnIdle = [this](TSeDebugExec*) {
    // The destructor restores the status even when OnIdleAsk raises, for example on "Debug mode?".
    struct Restore {
      TNyDebugExec& X;
      TSeExecStatus Was;
      ~Restore() { X.Status = Was; }
    } restore{*this, Status};
    Status = isPaused;
    Script->OnIdleAsk();
  };
}

// The hook is needed for any of these: a time-slice deadline, a debugger, debug mode, profiling,
// any breakpoint, or a step mode. Whatever changes one of these calls this again: Load, Resume,
// RunFor's cleanup, CallFunction and DebugStateChanged.
void TNyDebugExec::UpdateHookNeed() {
  FHookAlways = Deadline != 0 || Script->Debugger() || Script->GetDebug() || Script->Profiled ||
                !Script->Breakpoints().empty() || DebugMode != dmRun;
}

void TNyDebugExec::InstructionHook() {
  TNySeScript& s = *Script;
  // This branch order means profiling wins: while Profiled, stepping and breakpoints are not
  // handled here.
  if (s.Debugger() || s.GetDebug() || s.Profiled) {
    if (s.Profiled) {
      // The program clock's microseconds: the same time as HiResNow without
      // its lock and date arithmetic, twice per instruction.
      const std::int64_t now = CurrentClock().nowMicros();
      TSeDebugExec::InstructionHook();
      if (s.LastLineMicros != 0)
        s.SendProfile(CurrentProcIndex(), static_cast<int>(CurrentRow),
                      static_cast<double>(now - s.LastLineMicros) / kMicrosPerDay);
    } else if (DebugMode == dmStepInto || DebugMode == dmStepOver) {
      // A step stops at the start of the next statement (of this procedure
      // or its callers for step over), wherever that is.
      TSeDebugExec::InstructionHook();
    } else if (!s.Breakpoints().empty() || DebugMode != dmRun) {
      // A breakpoint stops once each time execution reaches the start of a
      // statement on its row, not before every instruction of it.
      const std::uint32_t row = StatementRow(CurrentProc, CodePos, true);
      if (row && s.IsBreakpoint(static_cast<int>(row)) && StatementAtCodePos() >= 0) {
        // Pause marks the executor paused before the base hook runs. Status is then set back to
        // running, so execution goes on from the breakpoint.
        Pause();
        TSeDebugExec::InstructionHook();
        Status = isRunning;
      }
    }
  }
  // Cleared at every instruction, so TimedOut is true only when this very instruction ended the
  // slice.
  TimedOut = false;
  // A slice ends only at top level (CallDepth 0, not inside a host's CallFunction) and only while
  // running.
  if (Deadline != 0 && CurrentClock().now() >= Deadline && CallDepth == 0 && Status == isRunning) {
    TNyDocument* env = EnvDocumentIfMade();
    // While the environment document is inside an update (UpdateCount above 0), the slice runs on
    // until the update ends.
    if (!env || env->UpdateCount() == 0) {
      Status = isPaused;
      TimedOut = true;
    }
  }
  // Noted after the hook's own work, so hook time is not charged to the next instruction.
  if (s.Profiled) s.LastLineMicros = CurrentClock().nowMicros();
}

void TNyDebugExec::HandleError(std::int32_t ProcNo, std::int32_t Pos, std::exception_ptr ExceptionObject,
                               const std::string& Param, TSeException Code) {
  // The base records the error first. A message goes out only for a real error, and only when
  // someone listens to OnMessage.
  TSeDebugExec::HandleError(ProcNo, Pos, ExceptionObject, Param, Code);
  if (Code == ErNoError || !Script->OnMessage) return;
  const TSeProcRec* proc = ProcNo >= 0 ? GetProcNo(static_cast<std::uint32_t>(ProcNo)) : nullptr;
  // An error is raised while its instruction runs, after its start: the
  // statement holding the instruction before Pos failed, not the one that
  // starts at Pos.
  const std::uint32_t row = StatementRow(proc, static_cast<std::uint32_t>(Pos), false);
  // The row only, column 0. Without a reason the engine's text for the code is used, with "?" as
  // its parameter.
  Script->SendMessage({0, static_cast<int>(row)}, smkRuntimeError,
                      (Param.empty() ? SeErrorCodeText(Code, "?") : ErrorText(Code, Param)) + nyExceptionSuffix());
}

void TNyDebugExec::Pause() {
  TSeDebugExec::Pause();
  // Sets the paused status directly, so the status is paused when this call returns.
  Status = isPaused;
}

void TNyDebugExec::ProfileEnter(int) {
  // The procedure index is not used; only the time is noted.
  if (Script->Profiled) ProfileNote = HiResNow();
}

void TNyDebugExec::ProfileLeave(int ProcIndex) {
  if (!Script->Profiled) return;
  // Row 0 marks a whole procedure, where instruction reports carry a row. Because the note is
  // shared and reset here, nested calls split the time. Example: enter A at t0, enter B at t1,
  // leave B at t2 reports t2-t1, leave A at t3 reports t3-t2.
  Script->SendProfile(ProcIndex, 0, HiResNow() - ProfileNote);
  ProfileNote = HiResNow();
}

// ---------------------------------------------------------------------------
// TNySeScript

const TNyClassInfo& TNySeScript::StaticClassInfo() {
  // Names the class "TNySeScript", makes TNyScript its parent and gives a factory; InitSeScripts
  // registers it as the engine class for nyNewScript.
  static TNyClassInfo c("TNySeScript", TNyScript::StaticClassInfo(), &NyObjectFactory<TNySeScript>);
  return c;
}

TNySeScript::TNySeScript(TComponent* AOwner) : TNyScript(AOwner) {}

TNySeScript::~TNySeScript() {
  // Reset may raise; a destructor must not let that through, so it is swallowed.
  try {
    Reset();
  } catch (...) {
  }
}

void TNySeScript::FreeExec() {
  while (FSpareCells.Count) SeDisposeValue(FSpareCells.Items[--FSpareCells.Count]);
  FExec.reset();
  FLoaded = false;
  // The export cache, the last export, the known base types and the argument lists all refer to
  // this executor, so they go with it.
  FExportCache.clear();
  FLastExportName.clear();
  FLastExport = {};
  FBaseTypeKnown.fill(false);
  FArgLists.clear();
}

void TNySeScript::DebugStateChanged() {
  // Without an executor there is nothing to update; Load computes the hook need when it makes one.
  if (FExec) FExec->UpdateHookNeed();
}

void TNySeScript::SetSource(const std::string& Text) {
  // The same text with no pending include error changes nothing. After an include failed, setting
  // the same text again retries the includes.
  if (Text == FSource && FIncludeError.empty()) return;
  FIncludeError.clear();
  try {
    std::vector<std::string> chain;
    FSource = ExpandIncludes(Text, chain);
    // True when expansion changed the text. PositionLine then leaves out the file's line, because
    // rows have moved.
    FIncluded = FSource != Text;
  } catch (const std::exception& e) {
    // Reported when the script is compiled, as a compile error.
    FSource = Text;
    // The unexpanded text is kept, and Compile reports this error instead of compiling.
    FIncludeError = ExceptionMessage(e);
  }
  // The name comes from the first line of the text as given, not of the expanded text.
  ScriptName = NameFromFirstLine(Text, ScriptName);
  Reset();
}

void TNySeScript::Reset() {
  // Temporary components, code, debug data, executor and compiler are dropped. The source, used
  // units, breakpoints and messages stay.
  Temporary->DestroyComponents();
  FCode.clear();
  FDebugInfo.clear();
  FreeExec();
  FCompiler.reset();
}

// Gives "Name(row/column):" plus CR LF. When the script came from a file and no include took part,
// the file and its line are added, e.g. "calc(3/5) page.xml(40):" when OriginLine(3) is 40.
std::string TNySeScript::PositionLine(int Pos) const {
  const TTextPoint p = nyPosToPoint(FSource, Pos);
  std::string at = ScriptName + "(" + std::to_string(p.Y) + "/" + std::to_string(p.X) + ")";
  // A script out of a document: the line an editor of that file shows too.
  // Rows move with included texts, so then only the script's own row.
  if (const int line = OriginLine(p.Y); line > 0 && !FOrigin.File.empty() && FIncludeError.empty() && !FIncluded)
    at += " " + FOrigin.File + "(" + std::to_string(line) + ")";
  return at + ":\r\n";
}

int TNySeScript::ErrorPos() const {
  // 0 when there is no executor, and also when no statement row is found.
  if (!FExec) return 0;
  const std::int32_t no = FExec->ExceptionProcNo();
  const TSeProcRec* proc = no >= 0 ? FExec->GetProcNo(static_cast<std::uint32_t>(no)) : nullptr;
  // As in TNyDebugExec::HandleError: the statement of the failing instruction.
  const std::uint32_t row = FExec->StatementRow(proc, static_cast<std::uint32_t>(FExec->ExceptionPos()), false);
  if (!row) return 0;
  // The statement's row; the column of that row's end.
  return nyRowColToPos(FSource, {INT_MAX, static_cast<int>(row)});
}

void TNySeScript::Compile(bool Compiled) {
  // No work when the compiled state already matches. Compile(false) just resets and forgets the
  // used units.
  if (IsCompiled() == Compiled) return;
  const std::string name = ScriptName;
  nyTrace("+Compiling " + name);
  struct End {
    std::string Name;
    ~End() { nyTrace("-compiling " + Name); }
  } end{name};
  Reset();
  FUsedUnits.clear();
  if (!Compiled) return;
  if (FExec || FCompiler) throw Exception("Internal error");
  // The executor is made before compiling, because CompilerUses hands it to nyUsesRegisteredUnit
  // while the compiler runs.
  FExec = std::make_unique<TNyDebugExec>(this);
  TProgramModel& cache = ProgramModel();
  // A hit needs cached code and the same expanded source. FCompiler then stays null, and Load
  // reads that as the sign to register the units' run-time parts itself.
  if (IsProgramModel(ScriptName) && !cache.Code.empty() && cache.Source == FSource) {
    FCode = cache.Code;
    FDebugInfo = cache.DebugInfo;
    FUsedUnits.clear();
    std::string units = cache.UsedUnits, unit;
    // Splits the "\n"-ended list: "A\nB\n" gives A, then B. Each pass erases a name and its line
    // feed.
    while (!units.empty()) {
      const std::size_t lf = units.find('\n');
      FUsedUnits.push_back(units.substr(0, lf));
      units.erase(0, lf == std::string::npos ? units.size() : lf + 1);
    }
    nyTrace("retrieving from cache");
    return;
  }
  FCompiler = std::make_unique<TSePascalCompiler>();
  // The compiler accepts a script without begin and end, and sends unit requests to CompilerUses.
  FCompiler->AllowNoBegin = true;
  FCompiler->AllowNoEnd = true;
  FCompiler->UserData = this;
  FCompiler->OnUses = [this](TSePascalCompiler& C, const std::string& Unit) { return CompilerUses(C, Unit); };
  const double started = HiResNow();
  // Messages are cleared only when the compiler actually runs, not on a cache hit.
  ClearMessages();
  bool ok = false;
  std::string last;
  int lastPos = 0;
  if (!FIncludeError.empty()) {
    // An include failure is reported at row 1, column 1, as a compile error. ok stays false, so
    // the failure path below runs.
    last = ScriptName + "(1/1):\r\n" + FIncludeError;
  } else {
    ok = FCompiler->Compile(FSource);
    // In debug mode a debugger is connected, hidden and not modal, before any messages are sent.
    if (GetDebug()) ConnectDebugger(false, false);
    for (int i = 0; i < FCompiler->MessageCount(); ++i) {
      TSePascalCompilerMessage* m = FCompiler->GetMessage(i);
      if (OnCompilerMessage) OnCompilerMessage(*m);
      lastPos = static_cast<int>(m->Position);
      // Only the last message is kept for the raised error. Every message still goes to
      // OnCompilerMessage and, in debug mode, to the message sink at its place.
      last = PositionLine(lastPos) + m->MessageText();
      if (GetDebug()) SendMessage(nyPosToPoint(FSource, lastPos), smkCompiler, last);
    }
  }
  // Success needs both a clean compile and an image; a failed GetImage takes the failure path with
  // the last message.
  if (ok && FCompiler->GetImage(FCode)) {
    FCompiler->GetDebugInfo(FDebugInfo);
    if (IsProgramModel(ScriptName)) {
      std::string units;
      for (const std::string& u : FUsedUnits) units += u + "\n";
      cache = {FSource, units, FCode, FDebugInfo};
    }
    // HiResNow is in days, so ×86400 gives seconds, rounded to milliseconds. Seconds are shown
    // modulo 60. Example: 1.2345 s gives ms 1235 and "compiled [1.235sec. 2 message(s).]" with two
    // messages.
    const double secs = (HiResNow() - started) * 86400.0;
    const long ms = static_cast<long>(secs * 1000.0 + 0.5);
    char z[4] = {static_cast<char>('0' + ms % 1000 / 100), static_cast<char>('0' + ms % 100 / 10),
                 static_cast<char>('0' + ms % 10), 0};
    const std::string summary = "compiled [" + std::to_string(ms / 1000 % 60) + "." + z + "sec. " +
                                std::to_string(FCompiler->MessageCount()) + " message(s).]";
    nyTrace(summary);
    if (GetDebug()) SendMessage({1, 1}, smkTrace, summary);
    return;
  }
  // A failed compilation leaves nothing behind, so compiling again works.
  FCode.clear();
  FreeExec();
  FCompiler.reset();
  // The error is added to the message list, the debugger is shown modal in debug mode, and then
  // "Cannot compile <name>" is raised with the last message.
  AddMessage(last, lastPos);
  if (GetDebug()) ConnectDebugger(true, true);
  throw EScriptError("Cannot compile " + ScriptName + "\r\n" + last);
}

bool TNySeScript::CompilerUses(TSePascalCompiler& C, const std::string& UnitName) {
  // The script stays current while units register. Every requested name is recorded in order; Load
  // goes through the list again when no fresh compile happened.
  TCurrentScriptScope current(this);
  FUsedUnits.push_back(UnitName);
  // Exact, upper-case names. SYSTEM also gets the six native declarations. Both units register
  // their compile-time and run-time imports, the latter under the importer lock.
  if (UnitName == "SYSTEM" || UnitName == "CLASSES") {
    if (UnitName == "SYSTEM")
      for (const char* d : kSystemDecls) C.AddNativeFunction(d);
    SeRegisterStandardImports(C, UnitName);
    auto lock = nyLockRuntimeImporter();
    SeRegisterStandardImportsRunTime(nyRuntimeImporter(), UnitName);
    return true;
  }
  return nyUsesRegisteredUnit(C, UnitName, FExec.get());
}

void TNySeScript::BindSystemUnit() {
  // Called by Load before the image loads.
  FExec->AddNativeHandler("WRITELN", &SysWriteLn);
  FExec->AddNativeHandler("WRITE", &SysWrite);
  FExec->AddNativeHandler("EOF", &SysEoF);
  FExec->AddNativeHandler("READLN", &SysReadLn);
  FExec->AddNativeHandler("READALL", &SysReadAll);
  FExec->AddNativeHandler("LOG", &SysLog);
}

void TNySeScript::Load(bool Loaded) {
  // Load(false) is Reset.
  if (IsLoaded() == Loaded) return;
  if (!Loaded) {
    Reset();
    return;
  }
  // Load(true) always starts from a new executor. freeCompiler drops the compiler on every exit,
  // since it is needed only until the image is loaded.
  FreeExec();
  FCompiler.reset();
  struct FreeCompiler {
    TNySeScript* S;
    ~FreeCompiler() {
      try {
        S->FCompiler.reset();
      } catch (...) {
      }
    }
  } freeCompiler{this};
  Recompile();
  if (!FExec) FExec = std::make_unique<TNyDebugExec>(this);
  nyTrace("+Supporting RTS");
  struct End {
    ~End() { nyTrace("-supporting RTS"); }
  } end;
  try {
    BindSystemUnit();
    {
      TCurrentScriptScope current(this);
      auto lock = nyLockRuntimeImporter();
      // Units get their run-time parts registered here only when no fresh compile ran in this
      // call, because the image was already compiled or came from the cache. A fresh compile
      // registered them through CompilerUses.
      if (!FCompiler)
        for (const std::string& u : FUsedUnits)
          if (!AnsiSameText(u, "SYSTEM") && !AnsiSameText(u, "CLASSES") && !HandleScriptUses(u, nullptr, FExec.get()))
            throw Exception("Cannot register unit run-time:" + u);
      SeRegisterClassCalls(FExec.get(), &nyRuntimeImporter());
      if (!FExec->LoadImage(FCode)) throw Exception("Cannot load data:" + FExec->ExceptionString());
    }
    FExec->LoadDebugInfo(FDebugInfo);
    // FLoaded must be set before SetGlobal, since GlobalValue answers nothing until the script is
    // loaded. Globals the script does not declare are skipped.
    FLoaded = true;
    SetGlobal("Self", Owner());
    SetGlobal("Script", this);
    SetGlobal("DocIn", DocIn);
    SetGlobal("DocOut", DocOut);
    SetGlobal("DocTmp", DocTmp);
    // HasGlobal is checked first, so the environment document is asked for only when the script
    // declares DocEnv.
    if (HasGlobal("DocEnv")) SetGlobal("DocEnv", EnvDocument());
    SetGlobal("StdIn", StdIn);
    SetGlobal("StdOut", StdOut);
    FExec->UpdateHookNeed();
  } catch (...) {
    // Any failure frees the executor and rethrows; the compiled code stays.
    FreeExec();
    throw;
  }
}

bool TNySeScript::HasGlobal(const std::string& Name) const {
  // Case-insensitive, and usable once an executor exists, even before loading.
  if (!FExec) return false;
  const TSeStringList& names = FExec->GlobalVarNames();
  for (int i = 0; i < names.Count(); ++i)
    if (AnsiSameText(names.GetItem(i), Name)) return true;
  return false;
}

TSeValueRec* TNySeScript::GlobalValue(const std::string& Name) {
  // A linear, case-insensitive search that takes the first match; it answers nothing until the
  // script is loaded.
  if (!FExec || !FLoaded) return nullptr;
  const TSeStringList& names = FExec->GlobalVarNames();
  for (int i = 0; i < names.Count(); ++i)
    if (AnsiSameText(names.GetItem(i), Name)) return FExec->GetGlobalVar(i);
  return nullptr;
}

TObject* TNySeScript::GetGlobal(const std::string& Name) {
  TSeValueRec* v = GlobalValue(Name);
  if (!v) return nullptr;
  bool ok = true;
  TObject* o = SeGetValueObject(v, ok);
  // Nil when the global is missing or does not hold an object.
  return ok ? o : nullptr;
}

void TNySeScript::SetGlobal(const std::string& Name, TObject* Object) {
  // Unknown names, or an unloaded script, are ignored without error.
  if (TSeValueRec* v = GlobalValue(Name)) SeSetValueObject(v, Object);
}

// Answers the executor's current row, not a character offset; 0 without a loaded executor.
int TNySeScript::CurrentSourcePos() { return FExec && FLoaded ? static_cast<int>(FExec->CurrentRow) : 0; }

int TNySeScript::CurrentProcIndex() { return FExec && FLoaded ? FExec->CurrentProcIndex() : 0; }

const std::string& TNySeScript::GetDebugInfo() {
  // Compiles on demand, so this may raise EScriptError.
  Compile(true);
  return FDebugInfo;
}

const std::string& TNySeScript::GetCode() {
  Compile(true);
  return FCode;
}

TNyScriptState TNySeScript::GetState() const {
  // Without a loaded executor, the state tells only whether code exists.
  if (!FExec || !FLoaded) return IsCompiled() ? ssCompiled : ssNoCode;
  switch (FExec->GetStatus()) {
    case isRunning: return ssRunning;
    // A pause counts only when a time slice ended or the debugger is being asked. Any other pause,
    // and any other status, reads as loaded, which RunFor takes as finished.
    case isPaused: return FExec->TimedOut || FInDebugger ? ssPaused : ssLoaded;
    default: return ssLoaded;
  }
}

std::string TNySeScript::GetLastExceptionMessage() const {
  std::string lines;
  for (const TNyScriptMessage& m : FMessages) lines += m.Text + "\r\n";
  // The executor's exception text comes first, then each message with its own CR LF. If the
  // trimmed result is empty, the last native exception message is used.
  const std::string s = nyTrim((FExec ? FExec->ExceptionString() : std::string()) + "\r\n" + lines);
  return s.empty() ? SeLastNativeExceptionMessage() : s;
}

void TNySeScript::Resume() {
  // Nothing happens while the debugger is being asked, so an OnDebug handler cannot restart the
  // run.
  if (FInDebugger) return;
  Prepare();
  TCurrentScriptScope current(this);
  LastLineMicros = 0;
  FExec->TimedOut = false;
  FExec->UpdateHookNeed();
  struct EnvCheck {
    // noexcept(false) lets this destructor raise. It skips raising while another exception
    // unwinds, and releases the environment document either way.
    ~EnvCheck() noexcept(false) {
      TNyDocument* env = EnvDocumentIfMade();
      if (!env) return;
      const bool nested = env->StackLevel() > 0;
      env->DocReleaseAll();
      if (nested && !std::uncaught_exceptions()) throw Exception("DocEnv not at zero level");
    }
  } envCheck;
  SeLastNativeExceptionMessage().clear();
  FExec->Run();
  const TSeException code = FExec->ExceptionCode();
  if (code == ErNoError) return;
  // A failed native call names why; the reason rides with the error, else
  // (a native routine that kept it only there) the last one noted.
  const std::string& why = FExec->ExceptionString();
  std::string message = code == erCouldNotCallProc
                            ? "Could not call proc:\r\n" + (why.empty() ? SeLastNativeExceptionMessage() : why)
                            : SeErrorCodeText(code, why) + nyExceptionSuffix();
  // Raising and catching here makes an exception be in handling, so the nyExceptionSuffix call
  // below answers the suffix of EScriptError.
  try {
    throw EScriptError(message);
  } catch (const EScriptError&) {
    // The error position is read before the executor is stopped. The full line goes to the message
    // list, and the debugger is shown modal in debug mode.
    const int pos = ErrorPos();
    FExec->Stop();
    message += nyExceptionSuffix();
    const std::string line = PositionLine(pos) + message;
    AddMessage(line, pos);
    if (GetDebug()) ConnectDebugger(true, true);
    throw EScriptError(line);
  }
}

bool TNySeScript::RunFor(int Milliseconds) {
  Prepare();
  if (!FExec) return true;
  // 0 means no deadline: a slice of 0 ms ends at once all the same.
  FExec->Deadline = std::max<std::int64_t>(1, CurrentClock().now() + Milliseconds);
  struct Clear {
    TNySeScript* S;
    ~Clear() {
      // Runs on every exit, errors included, so no deadline is left behind for later runs.
      if (S->FExec) {
        S->FExec->Deadline = 0;
        S->FExec->UpdateHookNeed();
      }
    }
  } clear{this};
  Resume();
  // True once the main block has finished. A timeout or a debugger pause gives ssPaused, so false.
  return GetState() == ssLoaded;
}

void TNySeScript::Stop() {
  if (FExec) FExec->Stop();
}

TNySeScript::TExport TNySeScript::FindExport(const std::string& Name) {
  TExport e;
  // Exported names are looked up in upper case.
  e.Proc = FExec->FindExportedProc(SeUpperCase(Name));
  if (e.Proc < 0) return e;
  // The export declaration starts with the result's type number (-1 for a
  // procedure).
  const TSeProcRec* p = FExec->GetProcNo(static_cast<std::uint32_t>(e.Proc));
  std::string decl = p ? p->ExportDecl : std::string();
  // Example: a declaration starting "7" makes a function whose result is type number 7; "-1", or
  // no number, makes a procedure.
  const std::int32_t type = SeTextToIntDef(SeTakeFirstWord(decl), -1);
  TSeTypeRec* t = type >= 0 ? FExec->GetTypeNo(static_cast<std::uint32_t>(type)) : nullptr;
  e.Function = type >= 0;
  e.ResultType = t;
  // WideResult is set only for Variant and Int64 results, which need a cell of their own type.
  if (t && (t->BaseType == btVariant || t->BaseType == btS64)) e.WideResult = t;
  return e;
}

int TNySeScript::CallFunction(const std::string& Name, TNyVariant& Result, std::span<const TNyVariant> Params) {
  // Answers -2 when not loaded, -1 when not exported, and otherwise the procedure number.
  if (!IsLoaded()) return -2;
  TExport found;
  // The fast path needs a valid last export and exactly the same bytes.
  if (FLastExport.Proc >= 0 && SameBytes(Name, FLastExportName)) {
    found = FLastExport;
  } else if (auto it = FExportCache.find(Name); it != FExportCache.end()) {
    found = it->second;
  } else {
    found = FindExport(Name);
    // Misses are cached too, so asking again for a missing name skips the lookup.
    FExportCache.emplace(Name, found);
  }
  const std::int32_t proc = found.Proc;
  if (proc < 0) return -1;
  if (proc != FLastExport.Proc) {
    FLastExportName = Name;
    FLastExport = found;
  }
  // Each call depth has its argument list, kept for the next call.
  const std::size_t depth = static_cast<std::size_t>(FExec->CallDepth);
  if (FArgLists.size() <= depth) FArgLists.resize(depth + 1);
  if (!FArgLists[depth]) FArgLists[depth] = std::make_unique<TSeList>();
  TSeList& args = *FArgLists[depth];
  TNyScript* saved = nyCurrentScript();
  TNyScript*& that = nyThatScriptRef();
  TNyScript* savedThat = that;
  // The caller becomes "that" script for the duration. The Restore guard puts back the current
  // script, "that" script and the argument cells on every exit.
  that = saved;
  nySetCurrentScript(this);
  struct Restore {
    TNyScript* Saved;
    TNyScript*& That;
    TNyScript* SavedThat;
    TSeList& Args;
    TNySpareCells& Spare;
    ~Restore() {
      nySetCurrentScript(Saved);
      // The outer host call keeps its own caller.
      That = SavedThat;
      ReleaseArgs(Args, Spare);
    }
  } restore{saved, that, savedThat, args, FSpareCells};
  // The result's cell goes to a function only: a procedure called for a
  // result leaves the caller's default, and a function called for none
  // gets a cell of its own result type, dropped afterwards. A handler may
  // be written either way.
  const bool hasResult = Result.VType != varNull && found.Function;
  const bool dropResult = Result.VType == varNull && found.Function;
  ++FExec->CallDepth;
  try {
    struct Depth {
      TNySeScript* S;
      ~Depth() {
        // Temporary components made during a call live until the outermost call ends.
        if (S->FExec && --S->FExec->CallDepth == 0 && S->Temporary->ComponentCount() > 0)
          S->Temporary->DestroyComponents();
      }
    } depth{this};
    const TValueMaker make{*this, *FExec, FSpareCells};
    // Arguments are pushed last to first, so the first parameter ends up last, just before any
    // result cell.
    for (std::size_t i = Params.size(); i-- > 0;) args.Push(MakeArgument(make, Params[i]));
    if (hasResult) {
      if (found.WideResult) {
        // A function that answers a Variant or an Int64 gets a cell of that
        // type holding the caller's default: a cell of the default's kind
        // (an ObjectRef's class value, an Integer) cannot take what native
        // functions answer there, and they refuse to write it.
        TSeValueRec* cell = SeCreateValue(FExec->MemoryManager(), found.WideResult);
        if (!cell) CannotMake();
        // The cell is pushed before its default is set, so a failing WideDefault still leaves it
        // for ReleaseArgs to free.
        args.Push(cell);
        if (!WideDefault(FExec.get(), Result, cell)) CannotMake();
      } else {
        args.Push(MakeArgument(make, Result));
      }
    } else if (dropResult) {
      // Dropped afterwards with the other arguments.
      TSeValueRec* cell = found.ResultType ? SeCreateValue(FExec->MemoryManager(), found.ResultType) : nullptr;
      if (!cell) CannotMake();
      args.Push(cell);
    }
    FExec->UpdateHookNeed();
    // A call fails when it answers false or leaves an error code; the error line names the failing
    // statement's row.
    if (!FExec->CallProcByNumber(&args, static_cast<std::uint32_t>(proc)) || FExec->ExceptionCode() != ErNoError) {
      const TSeException code = FExec->ExceptionCode();
      const std::string line = PositionLine(ErrorPos()) + ErrorText(code, FExec->ExceptionString()) +
                               nyExceptionSuffix();
      nyTrace(line);
      throw EScriptError(line);
    }
  } catch (const std::exception& e) {
    const std::string text = ExceptionMessage(e);
    // The error is reported here; left in the executor, it would be put back
    // after every later successful call and fail that call too.
    if (FExec) FExec->TSeExec::HandleError(-1, -1, nullptr, std::string(), ErNoError);
    nyTrace(text);
    // Wraps any error, its own included, as "Error running proc <Name>:" plus CR LF and the text.
    throw EScriptError("Error running proc " + Name + ":\r\n" + text);
  }
  if (hasResult) {
    // The result cell is the last slot of the list.
    auto* r = static_cast<TSeValueRec*>(args.GetItem(args.Count() - 1));
    // The usual Integer result the short way; the rest as ValueToVariant says.
    if (Result.VType == varInteger && r && r->Type && r->Type->BaseType == btS32) {
      Result.Int = r->S32;
    } else if (found.WideResult && r && r->Type && r->Type->BaseType == btVariant) {
      // What the Variant holds, in the caller's kind; an empty one (the
      // script cleared it) leaves the caller's default.
      if (r->Inner && r->Inner->Type) ValueToVariant(r->Inner, Result);
    } else {
      ValueToVariant(r, Result);
    }
  }
  return proc;
}

void TNySeScript::OnIdleAsk() {
  // Without OnDebug the answer stays 0, and the run goes on.
  std::uint8_t answer = 0;
  if (OnDebug) {
    FInDebugger = true;
    struct Clear {
      bool& F;
      ~Clear() { F = false; }
    } clear{FInDebugger};
    OnDebug(this, answer);
  }
  switch (answer) {
    case 0: FExec->SetModeRun(); break;
    case 1: FExec->SetModeStepInto(); break;
    case 2: FExec->SetModeStepOver(); break;
    // Any answer above 2 raises; OnIdle still puts back the executor's status.
    default: throw Exception("Debug mode?");
  }
}

// ---- breakpoints and texts ------------------------------------------------------

bool TNySeScript::IsBreakpoint(int Row) const {
  // A linear search.
  for (int r : FBreakpoints)
    if (r == Row) return true;
  return false;
}

void TNySeScript::SetBreakpoint(int Row, bool On) {
  // A row is never stored twice, and DebugStateChanged runs only on a real change.
  if (IsBreakpoint(Row) == On) return;
  if (On) {
    FBreakpoints.push_back(Row);
  } else {
    for (std::size_t i = 0; i < FBreakpoints.size(); ++i)
      if (FBreakpoints[i] == Row) {
        // Removing moves the last row into the gap, so the list's order is not kept.
        FBreakpoints[i] = FBreakpoints.back();
        FBreakpoints.pop_back();
        break;
      }
  }
  DebugStateChanged();
}

void TNySeScript::ClearBreakpoints() {
  FBreakpoints.clear();
  DebugStateChanged();
}

namespace {
void AddNamedValues(TStrings& Lines, const TSeStringList* Names, TSeValueRec* (TSeCustomDebugExec::*Get)(std::int32_t),
                    TSeCustomDebugExec& X) {
  // The i-th name is paired with the i-th value read through Get, one "name=value" line each. A
  // null list, as when no procedure is current, adds nothing.
  if (!Names) return;
  for (int i = 0; i < Names->Count(); ++i) Lines.Add(Names->GetItem(i) + "=" + SeValueToText((X.*Get)(i)));
}
}  // namespace

void TNySeScript::GetGlobalsText(TStrings& Lines) {
  if (!FExec) return;
  // Lines are appended, not replaced. BeginUpdate and EndUpdate group the additions into one
  // change.
  Lines.BeginUpdate();
  AddNamedValues(Lines, &FExec->GlobalVarNames(), &TSeCustomDebugExec::GetGlobalVar, *FExec);
  Lines.EndUpdate();
}

void TNySeScript::GetLocalsText(TStrings& Lines) {
  if (!FExec) return;
  Lines.BeginUpdate();
  AddNamedValues(Lines, FExec->CurrentVarNames(), &TSeCustomDebugExec::GetProcVar, *FExec);
  Lines.EndUpdate();
}

void TNySeScript::GetParamsText(TStrings& Lines) {
  if (!FExec) return;
  Lines.BeginUpdate();
  AddNamedValues(Lines, FExec->CurrentParamNames(), &TSeCustomDebugExec::GetProcParam, *FExec);
  Lines.EndUpdate();
}

void TNySeScript::GetWatches(TStrings& Lines, const TStrings& Names) {
  // Nothing is added when there are no names or no executor.
  if (!FExec || Names.GetCount() == 0) return;
  TStringList all;
  GetParamsText(all);
  GetLocalsText(all);
  // Parameters come first, then locals, then globals. The first match wins, so a parameter or
  // local hides a global of the same name.
  GetGlobalsText(all);
  Lines.BeginUpdate();
  for (int n = 0; n < Names.GetCount(); ++n) {
    const std::string want = Names.Get(n);
    std::string found;
    for (int i = 0; i < all.GetCount() && found.empty(); ++i) {
      const std::string line = all.Get(i);
      if (AnsiSameText(line.substr(0, line.find('=')), want)) found = line;
    }
    // A name matched by no line gives "name=?".
    Lines.Add(found.empty() ? want + "=?" : found);
  }
  Lines.EndUpdate();
}

void TNySeScript::GetProcList(TStrings& Lines, bool WithRows) {
  // Unlike the other text routines, the list is replaced.
  Lines.Clear();
  if (!FExec) return;
  Lines.BeginUpdate();
  const TSeStringList& names = FExec->ProcNames();
  for (int no = 0; no < names.Count(); ++no) {
    std::string name = names.GetItem(no);
    const TSeProcRec* proc = FExec->GetProcNo(static_cast<std::uint32_t>(no));
    if (name.empty() && proc) {
      name = nyTrim(proc->ExportDecl);
      if (name.find("class:") != std::string::npos) {
        // Drops the first six characters and the last one, and turns each '|' into '.'. A trailing
        // '@' becomes "_put"; otherwise "_get" is added. Example: "class:TA|N@;" gives "TA.N_put".
        // A text of seven characters or fewer gives an empty name.
        name = name.size() > 7 ? name.substr(6, name.size() - 7) : std::string();
        for (char& c : name)
          if (c == '|') c = '.';
        if (!name.empty() && name.back() == '@') name.back() = '_', name += "put";
        else name += "_get";
      }
    }
    // Names still empty become "zzz" plus the number, e.g. "zzz12", so the entries stay in line
    // with GetProcRows.
    if (name.empty()) name = "zzz" + std::to_string(no);
    // The string list keeps objects by handle, so a row cannot ride along
    // as an object: GetProcRows answers the rows.
    (void)WithRows;
    Lines.Add(name);
  }
  Lines.EndUpdate();
}

std::vector<int> TNySeScript::GetProcRows() {
  std::vector<int> rows;
  if (!FExec) return rows;
  // Gives one entry per procedure number, in GetProcList's order: the row of the first debug
  // position, or 0 when there is none.
  const int count = FExec->ProcNames().Count();
  for (int no = 0; no < count; ++no) {
    const TSeProcRec* proc = FExec->GetProcNo(static_cast<std::uint32_t>(no));
    const TSeProcDebugInfo* info = proc ? FExec->DebugInfoOf(proc) : nullptr;
    rows.push_back(info && !info->Positions.empty() ? static_cast<int>(info->Positions.front().Row) : 0);
  }
  return rows;
}

void TNySeScript::GetCallStack(TStrings& Lines) {
  if (!FExec) return;
  Lines.BeginUpdate();
  for (const std::string& line : FExec->CallStackLines(false)) Lines.Add(line);
  Lines.EndUpdate();
}

// ---------------------------------------------------------------------------

void InitSeScripts() {
  RegisterNyClass(TNyScript::StaticClassInfo());
  // TNySeScript becomes the class nyNewScript makes by default; the context hooks are installed
  // last.
  nySetScriptEngineClass(&TNySeScript::StaticClassInfo());
  InitScriptContextHooks();
}

void DoneSeScripts() {
  // Undoes InitSeScripts in reverse order and empties the program model cache.
  DoneScriptContextHooks();
  nySetScriptEngineClass(nullptr);
  ProgramModel() = {};
}

// The next "program model" compile then runs the compiler again.
void nyClearProgramModelCache() { ProgramModel() = {}; }

}  // namespace ny
