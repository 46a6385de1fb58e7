/*
 * Builds the text that names a script frame: a debug executor's procedure call stack in
 * parentheses, after the package script's name. ScriptFrameText calls the builder held in an
 * atomic pointer and falls back to DebugExecFrameText when none is set. ScriptFrameTextInPlace
 * writes a text of the same form into the caller's buffer through InPlace, walking the executor's
 * stack for return-address values itself instead of calling CallStackLines, so it allocates
 * nothing. The atomic pointer lets SetScriptFrameTextFunc and ScriptFrameText run on different
 * threads.
 */
#include "diagnostics/nyScriptFrames.h"

#include <atomic>
#include <cstring>

#include "engine/sedebug.h"
#include "scripting/nySeScripts.h"

namespace ny {

namespace {
// nullptr selects DebugExecFrameText; the release store and acquire load make a builder stored on
// one thread fully visible to a reader on another.
std::atomic<TScriptFrameTextFunc> gFrameText{nullptr};
}  // namespace

// Example: Name "pkg" with Lines {"a [3]", "b [7]"} gives "pkg(a [3],b [7])"; no lines gives
// "pkg()", and an empty name gives "(a [3],b [7])".
std::string ScriptFrameSymbol(const std::string& Name, const std::vector<std::string>& Lines) {
  std::string s = Name + "(";
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i) s += ',';
    s += Lines[i];
  }
  return s + ")";
}

std::string DebugExecFrameText(TSeExec& Exec) {
  const auto* x = dynamic_cast<const TSeCustomDebugExec*>(&Exec);
  // An executor that is not a debug executor, or has no procedure names, gives "", so the frame
  // stays unnamed.
  if (!x || x->ProcNames().Count() == 0) return {};
  // A package script's executor knows its script's name.
  const auto* nx = dynamic_cast<const TNyDebugExec*>(x);
  return ScriptFrameSymbol(nx && nx->Script ? nx->Script->ScriptName : std::string(), x->CallStackLines(true));
}

namespace {

// Appends to a fixed buffer, dropping what does not fit.
struct InPlace {
  char* Buffer;
  std::size_t Size;
  std::size_t Length = 0;
  void Add(const char* Text, std::size_t N) noexcept {
    if (Size == 0) return;
    // One byte is always kept for the NUL: with Size 8 and Length 5, room is 2, so a 4-byte text
    // adds only 2 bytes. Size 0 writes nothing at all, not even a NUL.
    const std::size_t room = Size - 1 - Length;
    if (N > room) N = room;
    std::memcpy(Buffer + Length, Text, N);
    Length += N;
    Buffer[Length] = '\0';
  }
  void Add(const std::string& Text) noexcept { Add(Text.data(), Text.size()); }
  void Add(const char* Text) noexcept { Add(Text, std::strlen(Text)); }
  void AddNumber(std::uint32_t V) noexcept {
    // Digits are written backwards from the array's end; a 32-bit value has at most 10 of them,
    // and the do-while still writes "0" for zero.
    char digits[12];
    char* p = digits + sizeof digits;
    do {
      *--p = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V);
    Add(p, static_cast<std::size_t>(digits + sizeof digits - p));
  }
};

}  // namespace

std::size_t ScriptFrameTextInPlace(TSeExec& Exec, char* Buffer, std::size_t Size) noexcept {
  InPlace out{Buffer, Size};
  // Every early return below leaves Buffer holding "".
  if (Size) Buffer[0] = '\0';
  auto* x = dynamic_cast<TSeCustomDebugExec*>(&Exec);
  // An executor whose status is isNotLoaded also answers 0.
  if (!x || x->ProcNames().Count() == 0 || x->GetStatus() == isNotLoaded) return 0;
  const auto* nx = dynamic_cast<const TNyDebugExec*>(x);
  if (nx && nx->Script) out.Add(nx->Script->ScriptName);
  out.Add("(");
  // As CallStackLines(true) lists them: the return frames on the stack, then
  // the current procedure.
  bool first = true;
  // An entry is skipped when its procedure is null, its number lies beyond the known names or its
  // name is empty; the comma goes only between written entries.
  auto add = [&](const TSeProcRec* Proc, std::uint32_t Pos, bool AtPos) {
    if (!Proc) return;
    const int no = static_cast<int>(Proc->Number);
    if (no >= x->ProcNames().Count()) return;
    const std::string& name = x->ProcNames().GetItem(no);
    if (name.empty()) return;
    if (!first) out.Add(",");
    first = false;
    out.Add(name);
    out.Add(" [");
    out.AddNumber(x->StatementRow(Proc, Pos, AtPos));
    out.Add("]");
  };
  // Return-address values mark the calling frames; reading the stack from index 0 upward gives
  // them in the order listed.
  TSeTypeRec* const marker = SeReturnAddressType();
  const TSeList& stack = x->Stack();
  for (int i = 0; i < stack.Count(); ++i) {
    const auto* v = static_cast<const TSeValueRec*>(stack.GetItem(i));
    if (v && v->Type == marker && v->Ret.Proc) add(v->Ret.Proc, v->Ret.CodePos, false);
  }
  add(x->CurrentProc, x->CodePos, false);
  out.Add(")");
  return out.Length;
}

std::string ScriptFrameText(TSeExec& Exec) {
  TScriptFrameTextFunc f = gFrameText.load(std::memory_order_acquire);
  return f ? f(Exec) : DebugExecFrameText(Exec);
}

void SetScriptFrameTextFunc(TScriptFrameTextFunc Func) { gFrameText.store(Func, std::memory_order_release); }

}  // namespace ny
