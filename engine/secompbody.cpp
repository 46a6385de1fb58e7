// Procedure bodies and statements: the block compiler and one compiler per
// statement form (assignment and call, if, while, repeat, for, case, with,
// try, goto and labels, break, continue, exit).
#include "engine/secompexpr.h"
#include "engine/seimage.h"

namespace ny {

namespace {

using Fixups = std::vector<std::uint32_t>;

// Installs fresh break and continue lists for one loop body and puts the
// enclosing loop's lists back when it goes.
class TLoopScope {
 public:
  // Saves the enclosing loop's break and continue lists, its temporary count and its try depth,
  // then installs this loop's own lists. LoopTryDepth takes the current TryDepth, so a break
  // inside a try statement nested in this loop sees TryDepth > LoopTryDepth and is refused.
  explicit TLoopScope(TSePascalCompiler& C)
      : FC(C), FBreak(C.BreakFixups), FContinue(C.ContinueFixups), FVarCount(C.LoopVarCount),
        FTryDepth(C.LoopTryDepth) {
    C.BreakFixups = &Breaks;
    C.ContinueFixups = &Continues;
    C.LoopTryDepth = C.TryDepth;
  }
  // Puts the enclosing loop's state back on every way out of the compiler that made the scope,
  // failures included. Without it, a break after the loop would land in a dead list.
  ~TLoopScope() {
    FC.BreakFixups = FBreak;
    FC.ContinueFixups = FContinue;
    FC.LoopVarCount = FVarCount;
    FC.LoopTryDepth = FTryDepth;
  }
  // The temporaries alive where the body begins.
  void MarkBody() { FC.LoopVarCount = FC.CurBlock->Proc->ProcVars.size(); }
  // Each recorded position is the end of a jump instruction, and its 32-bit offset sits in the 4
  // bytes before it. So at - 4 is the operand and at is the base the offset counts from. For
  // example, an entry of 120 patches bytes 116..119 relative to 120.
  void Patch(std::uint32_t BreakTarget, std::uint32_t ContinueTarget) {
    for (std::uint32_t at : Breaks) SePatchJump(FC, at - 4, at, BreakTarget);
    for (std::uint32_t at : Continues) SePatchJump(FC, at - 4, at, ContinueTarget);
  }
  // End positions of the jumps written by break statements in this loop's body.
  Fixups Breaks;
  Fixups Continues;

 private:
  TSePascalCompiler& FC;
  Fixups* FBreak;
  Fixups* FContinue;
  // The LoopVarCount of the enclosing loop; MarkBody overwrites the live value for this loop.
  std::size_t FVarCount;
  int FTryDepth;
};

// A jump whose 32-bit operand is patched later.
struct TJump {
  std::uint32_t At = 0;   // position of the offset
  std::uint32_t End = 0;  // end of the instruction
};

// Writes an unconditional jump with a 0xFFFFFFFF placeholder offset. If the code position is 100,
// the opcode goes at 100, At is 101 and End is 105. The caller patches the offset once the target
// is known.
TJump EmitJump(TSePascalCompiler& C) {
  WriteCodeByte(C, ocJump);
  TJump j{SeCodePos(C), 0};
  WriteCodeLong(C, 0xFFFFFFFFu);
  j.End = SeCodePos(C);
  return j;
}

// The conditional jump is the opcode, the 4-byte offset and then the operand, so End lies after
// the operand and the offset counts from the end of the whole instruction. On an operand failure,
// J.End stays unset and ErrorParam goes into the internal error.
bool EmitCondJump(TSePascalCompiler& C, std::uint8_t Opcode, const TSeValue* Operand, const char* ErrorParam,
                  TJump& J) {
  WriteCodeByte(C, Opcode);
  J.At = SeCodePos(C);
  WriteCodeLong(C, 0xFFFFFFFFu);
  if (!EmitOperand(C, Operand, false)) {
    C.AddError("", ecInternalError, ErrorParam);
    return false;
  }
  J.End = SeCodePos(C);
  return true;
}

// The target is the position where the next instruction will be written.
void PatchHere(TSePascalCompiler& C, const TJump& J) { SePatchJump(C, J.At, J.End, SeCodePos(C)); }

// The type is returned after SeResolveLink, so callers can compare it by pointer with other
// resolved types, as CompileIf does.
TSeType* BoolType(TSePascalCompiler& C) {
  C.GetTypeNo(C.BooleanType);
  return SeResolveLink(C.BooleanType);
}

// Compares the hash first and the name only on a hash match; the first match wins. Returns -1 for
// a name that is not declared as a label.
int FindLabel(TSeInternalProcedure& P, const std::string& Name) {
  std::uint32_t h = SeNameHash(Name);
  for (std::size_t i = 0; i < P.Labels.size(); ++i)
    if (P.Labels[i].NameHash == h && P.Labels[i].Name == Name) return static_cast<int>(i);
  return -1;
}

// True (and error 31) when a jump crosses the border of [First, Last].
bool CheckJumpsAcrossRegion(TSePascalCompiler& C, std::uint32_t First, std::uint32_t Last) {
  // The region is also kept in JumpRegions, so the outermost block can check it again at its end
  // against gotos written later. A label not yet placed counts as outside every region. Example:
  // with region [100, 200], a goto ending at 150 that targets a label at 300 gives from = true and
  // to = false, so error 31.
  C.JumpRegions.emplace_back(First, Last);
  TSeInternalProcedure& p = *C.CurBlock->Proc;
  for (const TSeGoto& g : p.Gotos) {
    std::uint32_t target = g.LabelIndex < p.Labels.size() ? p.Labels[g.LabelIndex].Position : 0xFFFFFFFFu;
    bool from = g.Position >= First && g.Position <= Last;
    bool to = target != 0xFFFFFFFFu && target >= First && target <= Last;
    if (from != to) {
      C.AddError("", ecInvalidJump, "");
      return true;
    }
  }
  return false;
}

// Result = Left (operator) Right with the compare instruction.
bool EmitCompare(TSePascalCompiler& C, std::uint8_t SubCode, TSeValuePtr& Result, TSeValuePtr& Left,
                 TSeValuePtr& Right) {
  // The operands are prepared as Result, Left, Right and released in the reverse order, on the
  // failure paths too. Result is written, so EmitOperand gets false for it; the two compared
  // values are read, so they get true.
  if (!PrepareOperand(C, Result, nullptr)) return false;
  bool ok = false;
  if (PrepareOperand(C, Left, nullptr)) {
    if (PrepareOperand(C, Right, nullptr)) {
      WriteCodeByte(C, ocCompare);
      WriteCodeByte(C, SubCode);
      ok = EmitOperand(C, Result.get(), false) && EmitOperand(C, Left.get(), true) &&
           EmitOperand(C, Right.get(), true);
      ReleaseOperand(Right);
    }
    ReleaseOperand(Left);
  }
  ReleaseOperand(Result);
  return ok;
}

// Only checks the token; the caller consumes it with Parser.Next.
bool ExpectToken(TSePascalCompiler& C, TSePasToken T, std::uint8_t Error) {
  if (C.Parser.TokenKind == T) return true;
  C.AddError("", Error, "");
  return false;
}

// --- statements ------------------------------------------------------------

bool CompileAssignmentOrCall(TSePascalCompiler& C) {
  WriteDebugPosition(C);
  TSeValuePtr v = ReadIdentifier(C, 2);
  if (!v) return false;
  // A variable must be followed by := and an expression up to the semicolon.
  if (v->IsVar()) {
    if (!ExpectToken(C, tkAssignment, ecAssignmentExpected)) return false;
    C.Parser.Next();
    TSeValuePtr source = ParseExpression(C, tkSemicolon);
    if (!source) return false;
    return EmitAssign(C, source, v);
  }
  // A plain call as a statement: any result is discarded (no destination).
  if (v->IsCall()) return EmitCall(C, *v, nullptr);
  // A constructor called as a statement (TFoo.Create(...);): the call is
  // made and the new object is not kept.
  if (v->Kind == TSeValueKind::UnOp && v->Operator == uoConvert && v->Left && v->Left->IsCall())
    return EmitCall(C, *v->Left, nullptr);
  // Any other designator cannot stand as a statement.
  C.AddError("", ecInternalError, "20");
  return false;
}

bool CompileIf(TSePascalCompiler& C, TSeBlockInfo& Block) {
  WriteDebugPosition(C);
  C.Parser.Next();
  TSeValuePtr cond = ParseExpression(C, tkThen);
  if (!cond) return false;
  if (!ExpectToken(C, tkThen, ecThenExpected)) return false;
  C.Parser.Next();
  TSeType* bt = BoolType(C);
  // Only an untyped-cast Boolean variable qualifies: TypeOverride would give it another type, and
  // any other expression first needs a Boolean temporary.
  if (cond->IsVar() && !cond->TypeOverride && SeResolveLink(SeValueType(C, cond.get())) == bt) {
    // A Boolean variable sets the flag itself, without a copy.
    if (!PrepareOperand(C, cond, nullptr)) return false;
    WriteCodeByte(C, ocSetFlag);
    const bool ok = EmitOperand(C, cond.get(), false);
    // Both branches give ocSetFlag the same form: an operand followed by the byte 1.
    WriteCodeByte(C, 1);
    ReleaseOperand(cond);
    cond.reset();
    if (!ok) {
      C.AddError("", ecInternalError, "00018");
      return false;
    }
  } else {
    // The condition is evaluated into a Boolean temporary, which then sets the flag.
    TSeValuePtr t = AllocTempVar(C, bt);
    if (!EmitAssign(C, cond, t)) return false;
    cond.reset();
    WriteCodeByte(C, ocSetFlag);
    if (!EmitOperand(C, t.get(), true)) {
      C.AddError("", ecInternalError, "00018");
      return false;
    }
    WriteCodeByte(C, 1);
  }
  // This jump skips the then branch; its offset is patched once the end of that branch is known.
  WriteCodeByte(C, ocJumpIfFlag);
  TJump skipThen{SeCodePos(C), 0};
  WriteCodeLong(C, 0xFFFFFFFFu);
  skipThen.End = SeCodePos(C);
  {
    // Kind 4 compiles one statement and may stop at else without error.
    TSeBlockInfo b(&Block, 4);
    if (!C.CompileBlock(b)) return false;
  }
  // Without else, the skip lands right after the then branch.
  if (C.Parser.TokenKind != tkElse) {
    PatchHere(C, skipThen);
    return true;
  }
  // With else, the then branch ends with a jump over the else branch, and the skip lands at the
  // start of the else branch.
  TJump skipElse = EmitJump(C);
  PatchHere(C, skipThen);
  C.Parser.Next();
  TSeBlockInfo b(&Block, 3);
  if (!C.CompileBlock(b)) return false;
  PatchHere(C, skipElse);
  return true;
}

bool CompileWhile(TSePascalCompiler& C, TSeBlockInfo& Block) {
  WriteDebugPosition(C);
  C.Parser.Next();
  TSeValuePtr cond = ParseExpression(C, tkDo);
  if (!cond) return false;
  if (!ExpectToken(C, tkDo, ecDoExpected)) return false;
  // The condition temporary is made before MarkBody, so break does not pop it.
  TSeValuePtr t = AllocTempVar(C, BoolType(C));
  // The loop starts at the condition, so every pass re-evaluates it; continue also jumps here.
  const std::uint32_t loop = SeCodePos(C);
  TLoopScope scope(C);
  if (!EmitAssign(C, cond, t)) return false;
  cond.reset();
  // Consumes "do" only after the condition code is written.
  C.Parser.Next();
  TJump exit;
  if (!EmitCondJump(C, ocJumpIfFalse, t.get(), "00017", exit)) return false;
  const std::uint32_t first = SeCodePos(C);
  scope.MarkBody();
  {
    TSeBlockInfo b(&Block, 3);
    if (!C.CompileBlock(b)) return false;
  }
  WriteDebugPosition(C);
  TJump back = EmitJump(C);
  SePatchJump(C, back.At, back.End, loop);
  PatchHere(C, exit);
  // A break lands after the loop, and a continue lands on the condition test at loop.
  scope.Patch(SeCodePos(C), loop);
  t.reset();
  // A goto into or out of the body, from the first body byte to the loop end, is error 31.
  return !CheckJumpsAcrossRegion(C, first, SeCodePos(C));
}

bool CompileRepeat(TSePascalCompiler& C, TSeBlockInfo& Block) {
  WriteDebugPosition(C);
  C.Parser.Next();
  TLoopScope scope(C);
  // The temporary is made after the scope but before MarkBody, so break and continue leave it on
  // the stack.
  TSeValuePtr t = AllocTempVar(C, BoolType(C));
  const std::uint32_t loop = SeCodePos(C);
  scope.MarkBody();
  {
    // Kind 5 compiles statements until "until".
    TSeBlockInfo b(&Block, 5);
    if (!C.CompileBlock(b)) return false;
  }
  // A continue goes to the until test.
  const std::uint32_t test = SeCodePos(C);
  C.Parser.Next();
  TSeValuePtr cond = ParseExpression(C, tkSemicolon);
  if (!cond) return false;
  if (!EmitAssign(C, cond, t)) return false;
  cond.reset();
  TJump back;
  // The loop goes back to its start while the condition is false, and ends when it is true.
  if (!EmitCondJump(C, ocJumpIfFalse, t.get(), "00016", back)) return false;
  SePatchJump(C, back.At, back.End, loop);
  scope.Patch(SeCodePos(C), test);
  t.reset();
  return !CheckJumpsAcrossRegion(C, loop, SeCodePos(C));
}

bool CompileFor(TSePascalCompiler& C, TSeBlockInfo& Block) {
  WriteDebugPosition(C);
  C.Parser.Next();
  if (!ExpectToken(C, tkIdentifier, ecIdentifierExpected)) return false;
  TSeValuePtr v = ReadIdentifier(C, 2, true);
  if (!v) return false;
  TSeType* vt = v->IsVar() ? SeValueType(C, v.get()) : nullptr;
  const std::uint8_t code = vt ? vt->BaseType : 0;
  // Only the base types from U8 to S32 are accepted as loop variables; anything else, including a
  // non-variable, is a type mismatch.
  if (code < SeCode::U8 || code > SeCode::S32) {
    C.AddError("", ecTypeMismatch, "");
    return false;
  }
  if (!ExpectToken(C, tkAssignment, ecAssignmentExpected)) return false;
  C.Parser.Next();
  // Parsing stops at "downto"; "to" is accepted on the next line as well.
  TSeValuePtr start = ParseExpression(C, tkDownto);
  if (!start) return false;
  if (C.Parser.TokenKind != tkTo && C.Parser.TokenKind != tkDownto) {
    C.AddError("", ecToExpected, "");
    return false;
  }
  const bool down = C.Parser.TokenKind == tkDownto;
  C.Parser.Next();
  TSeValuePtr end = ParseExpression(C, tkDo);
  if (!end) return false;
  if (!ExpectToken(C, tkDo, ecDoExpected)) return false;
  // Checks that the variable and the end value can be compared.
  if (!BinaryResultType(C, v.get(), end.get(), opLessEqual)) {
    C.AddError("", ecTypeMismatch, "");
    return false;
  }
  C.Parser.Next();
  if (!EmitAssign(C, start, v)) return false;
  start.reset();
  TSeValuePtr t = AllocTempVar(C, BoolType(C));
  // Entry test: start <= end (to) or start >= end (downto).
  if (!EmitCompare(C, down ? cmGreaterEqual : cmLessEqual, t, v, end)) return false;
  TJump exit;
  if (!EmitCondJump(C, ocJumpIfFalse, t.get(), "00017", exit)) return false;
  const std::uint32_t body = SeCodePos(C);
  TLoopScope scope(C);
  scope.MarkBody();
  {
    TSeBlockInfo b(&Block, 3);
    if (!C.CompileBlock(b)) return false;
  }
  // The loop ends when the variable has reached the end value, before it
  // steps: a step past the end of the variable's range would wrap around.
  const std::uint32_t step = SeCodePos(C);
  if (!EmitCompare(C, down ? cmLessEqual : cmGreaterEqual, t, v, end)) return false;
  TJump done;
  if (!EmitCondJump(C, ocJumpIfTrue, t.get(), "00017", done)) return false;
  auto one = NewConstValue(vt, code);
  // The constant 1 is stored in the field whose width matches the variable's base type.
  switch (code) {
    case SeCode::U8: case SeCode::S8: one->U8 = 1; break;
    case SeCode::U16: case SeCode::S16: one->U16 = 1; break;
    default: one->U32 = 1; break;
  }
  TSeValuePtr oneNode = SeNewData(C, std::move(one));
  if (!PrepareOperand(C, v, nullptr)) return false;
  // The variable is both the destination (written) and the left operand of the add or subtract;
  // the constant is read.
  WriteCodeByte(C, ocCalculate);
  WriteCodeByte(C, down ? coSub : coAdd);
  bool ok = EmitOperand(C, v.get(), false) && EmitOperand(C, oneNode.get(), true);
  ReleaseOperand(v);
  if (!ok) {
    C.AddError("", ecInternalError, "00019");
    return false;
  }
  TJump back = EmitJump(C);
  SePatchJump(C, back.At, back.End, body);
  // The loop ends at this position whether the entry test failed or the step test found the end.
  PatchHere(C, exit);
  PatchHere(C, done);
  // Continue goes to the step test, so it also stops at the end value instead of stepping past it.
  scope.Patch(SeCodePos(C), step);
  t.reset();
  return !CheckJumpsAcrossRegion(C, body, SeCodePos(C));
}

bool CompileCase(TSePascalCompiler& C, TSeBlockInfo& Block) {
  WriteDebugPosition(C);
  C.Parser.Next();
  TSeValuePtr x = ParseExpression(C, tkOf);
  if (!x) return false;
  if (!ExpectToken(C, tkOf, ecOfExpected)) return false;
  C.Parser.Next();
  TSeType* st = SeValueType(C, x.get());
  if (!st) {
    C.AddError("", ecTypeMismatch, "");
    return false;
  }
  // The selector is copied into a temporary once, so an expression with side effects is evaluated
  // one time for all labels.
  TSeValuePtr s = AllocTempVar(C, st);
  if (!EmitAssign(C, x, s)) return false;
  x.reset();
  TSeValuePtr t = AllocTempVar(C, BoolType(C));
  const std::uint32_t first = SeCodePos(C);
  std::vector<TJump> ends;
  for (;;) {
    if (C.Parser.TokenKind == tkElse) {
      C.Parser.Next();
      // The else part is compiled as a kind 3 block; an optional semicolon may follow before
      // "end".
      TSeBlockInfo b(&Block, 3);
      if (!C.CompileBlock(b)) return false;
      if (C.Parser.TokenKind == tkSemicolon) C.Parser.Next();
      if (!ExpectToken(C, tkEnd, ecEndExpected)) return false;
      break;
    }
    if (C.Parser.TokenKind == tkEnd) break;
    if (C.Parser.TokenKind == tkEof) {
      C.AddError("", ecUnexpectedEndOfFile, "");
      return false;
    }
    // Each label is one expression compared with the selector for equality.
    TSeValuePtr label = ParseExpression(C, tkColon);
    if (!label) return false;
    if (!ExpectToken(C, tkColon, ecColonExpected)) return false;
    C.Parser.Next();
    auto cmp = std::make_unique<TSeValue>(TSeValueKind::BinOp);
    cmp->SetParserPos(C.Parser);
    cmp->Operator = opEqual;
    cmp->Right = SeVarRef(s.get());
    // The result type is computed while label is still owned here; it is moved into the node only
    // afterwards.
    cmp->ResultType = BinaryResultType(C, label.get(), cmp->Right.get(), opEqual);
    cmp->Left = std::move(label);
    if (!cmp->ResultType) {
      C.AddError("", ecTypeMismatch, "");
      return false;
    }
    if (!EmitBinaryOp(C, *cmp, t)) return false;
    cmp.reset();
    TJump next;
    // When this label does not match, control falls to the next label's test or, after the last
    // one, into the else part.
    if (!EmitCondJump(C, ocJumpIfFalse, t.get(), "00017", next)) return false;
    {
      TSeBlockInfo b(&Block, 4);
      if (!C.CompileBlock(b)) return false;
    }
    // A matched branch jumps past the remaining labels; all these jumps are patched after "end".
    ends.push_back(EmitJump(C));
    PatchHere(C, next);
    if (C.Parser.TokenKind == tkSemicolon) C.Parser.Next();
  }
  // Consumes "end" before the branch-end jumps are patched.
  C.Parser.Next();
  for (const TJump& j : ends) PatchHere(C, j);
  t.reset();
  s.reset();
  return !CheckJumpsAcrossRegion(C, first, SeCodePos(C));
}

bool CompileWith(TSePascalCompiler& C, TSeBlockInfo& Block) {
  // Kind 3: the with statement governs exactly one statement, which sees the with values through
  // wb.
  TSeBlockInfo wb(&Block, 3);
  C.Parser.Next();
  std::vector<TSeValuePtr> entries;
  auto freeEntries = [&entries] {
    while (!entries.empty()) entries.pop_back();
  };
  for (;;) {
    if (!ExpectToken(C, tkIdentifier, ecIdentifierExpected)) return false;
    // A later designator sees the fields of the earlier ones.
    C.CurBlock = &wb;
    TSeValuePtr v = ReadIdentifier(C, 0);
    C.CurBlock = &Block;
    if (!v) return false;
    TSeType* vt = SeValueType(C, v.get());
    const std::uint8_t code = vt ? vt->BaseType : 0;
    if (code != SeCode::Record && code != SeCode::Class) {
      C.AddError("", ecClassTypeExpected, "");
      return false;
    }
    // The with value refers to the designated variable: changes of its
    // fields inside the statement reach the variable itself.
    TSeValuePtr p = AllocTempVar(C, C.GetBaseType(SeCode::Pointer));
    if (!PrepareOperand(C, v, nullptr)) return false;
    WriteCodeByte(C, ocSetPointer);
    bool ok = EmitOperand(C, p.get(), false) && EmitOperand(C, v.get(), false);
    ReleaseOperand(v);
    if (!ok) {
      C.AddError("", ecClassTypeExpected, "");
      return false;
    }
    p->TypeOverride = vt;
    auto entry = std::make_unique<TSeValue>(TSeValueKind::Replace);
    // The entry owns the replaced designator and the pointer temporary; wb.WithValues only holds
    // raw pointers into entries.
    entry->OwnsReplaced = true;
    entry->Replaced = v.release();
    entry->Replacement = std::move(p);
    wb.WithValues.push_back(entry.get());
    entries.push_back(std::move(entry));
    if (C.Parser.TokenKind == tkComma) {
      C.Parser.Next();
      continue;
    }
    if (!ExpectToken(C, tkDo, ecDoExpected)) return false;
    C.Parser.Next();
    break;
  }
  const std::uint32_t first = SeCodePos(C);
  if (!C.CompileBlock(wb)) return false;
  // The raw pointers are dropped before the entries they point to are freed; freeEntries pops from
  // the back, so entries go in the reverse order of their making.
  wb.WithValues.clear();
  freeEntries();
  return !CheckJumpsAcrossRegion(C, first, SeCodePos(C));
}

bool CompileTry(TSePascalCompiler& C, TSeBlockInfo& Block) {
  C.Parser.Next();
  const std::uint32_t first = SeCodePos(C);
  // After ocEnterTry come four 32-bit offsets, relative to base. They give the first part after
  // the try body (finally in try..finally), the except part, the finally part following except,
  // and the end of the statement. Slots not used keep 0xFFFFFFFF.
  WriteCodeByte(C, ocEnterTry);
  const std::uint32_t offsets = SeCodePos(C);
  for (int i = 0; i < 4; ++i) WriteCodeLong(C, 0xFFFFFFFFu);
  const std::uint32_t base = SeCodePos(C);
  auto setOffset = [&](int Index) { SePatchJump(C, offsets + 4u * static_cast<std::uint32_t>(Index), base, SeCodePos(C)); };
  auto part = [&](std::uint8_t EndCode) {
    C.Parser.Next();
    TSeBlockInfo b(&Block, 7);
    if (!C.CompileBlock(b)) return false;
    WriteCodeByte(C, ocEndTry);
    WriteCodeByte(C, EndCode);
    return true;
  };
  // Depth decrements TryDepth on every return, so a failing part does not leave the counter
  // raised.
  ++C.TryDepth;
  struct Depth {
    TSePascalCompiler& C;
    ~Depth() { --C.TryDepth; }
  } depth{C};
  {
    // Kind 6 must stop at except or finally; an "end" here, as in a try with neither part, is an
    // error.
    TSeBlockInfo b(&Block, 6);
    if (!C.CompileBlock(b)) return false;
  }
  WriteCodeByte(C, ocEndTry);
  // The byte after each ocEndTry tells which part ended: 0 the try body, 1 a first finally, 2 an
  // except, 3 a finally after except.
  WriteCodeByte(C, 0);
  if (C.Parser.TokenKind == tkExcept) {
    setOffset(1);
    if (!part(2)) return false;
    if (C.Parser.TokenKind == tkFinally) {
      setOffset(2);
      if (!part(3)) return false;
    }
  } else {
    setOffset(0);
    if (!part(1)) return false;
    if (C.Parser.TokenKind == tkExcept) {
      setOffset(1);
      if (!part(2)) return false;
    }
  }
  if (!ExpectToken(C, tkEnd, ecEndExpected)) return false;
  C.Parser.Next();
  // Set after the final "end" is consumed, so the end offset points past the whole statement.
  setOffset(3);
  // A goto out of or into a try statement would leave its frame behind.
  return !CheckJumpsAcrossRegion(C, first, SeCodePos(C));
}

bool CompileGoto(TSePascalCompiler& C) {
  WriteDebugPosition(C);
  C.Parser.Next();
  TSeInternalProcedure& p = *C.CurBlock->Proc;
  // Only a label declared in the current procedure is accepted; anything else reports the raw
  // token as unknown.
  int label = C.Parser.TokenKind == tkIdentifier ? FindLabel(p, C.Parser.Token) : -1;
  if (label < 0) {
    C.AddError("", ecUnknownIdentifier, C.Parser.RawToken());
    return false;
  }
  C.Parser.Next();
  TJump j = EmitJump(C);
  // The goto is recorded with the end of its jump as its position; the region checks use this
  // position.
  p.Gotos.push_back(TSeGoto{j.End, static_cast<std::uint32_t>(label)});
  return true;
}

// 0 failure, 1 label placed, 2 not a label.
int PlaceLabel(TSePascalCompiler& C) {
  TSeInternalProcedure& p = *C.CurBlock->Proc;
  int label = FindLabel(p, C.Parser.Token);
  // An identifier that is not a declared label returns 2, so the caller compiles it as an
  // assignment or call.
  if (label < 0) return 2;
  // A label placed twice keeps only its last position.
  p.Labels[static_cast<std::size_t>(label)].Position = SeCodePos(C);
  C.Parser.Next();
  if (!ExpectToken(C, tkColon, ecColonExpected)) return 0;
  C.Parser.Next();
  return 1;
}

// break and continue: the temporaries of the statements between the jump and
// its loop are popped first; a jump out of a try statement is refused, as it
// would leave the try frame behind and skip its finally part.
bool CompileLoopJump(TSePascalCompiler& C, Fixups* List) {
  // The list is null outside any loop: the outermost block resets it, and TLoopScope restores the
  // enclosing null.
  if (!List) {
    C.AddError("", ecNotInLoop, "");
    return false;
  }
  if (C.TryDepth > C.LoopTryDepth) {
    C.AddError("", ecInvalidJump, "");
    return false;
  }
  std::size_t alive = C.CurBlock->Proc->ProcVars.size();
  // Example: LoopVarCount 3 and 5 live temporaries give two ocPop before the jump.
  for (std::size_t i = C.LoopVarCount; i < alive; ++i) WriteCodeByte(C, ocPop);
  TJump j = EmitJump(C);
  // The jump end is recorded; TLoopScope::Patch finds its offset in the 4 bytes before it.
  List->push_back(j.End);
  C.Parser.Next();
  return true;
}

}  // namespace

bool TSePascalCompiler::CompileBlock(TSeBlockInfo& Block) {
  const std::uint8_t kind = Block.SubType;
  // TooDeep returns false once nesting exceeds the guard's limit.
  TSeNestingGuard guard(*this);
  if (guard.TooDeep()) return false;
  struct Current {
    TSePascalCompiler& C;
    TSeBlockInfo* Saved;
    // Restores the caller's current block on every return.
    ~Current() { C.CurBlock = Saved; }
  } current{*this, CurBlock};
  CurBlock = &Block;
  // Kinds 0 and 1 are outermost blocks (ended by "end." and "end;"), so the per-procedure loop,
  // try and jump-region state starts fresh.
  if (kind <= 1) {
    BreakFixups = nullptr;
    ContinueFixups = nullptr;
    LoopVarCount = 0;
    LoopTryDepth = 0;
    TryDepth = 0;
    JumpRegions.clear();
  }
  // Kinds 0 to 2 start at "begin", which is consumed here.
  if (kind <= 2) Parser.Next();  // begin
  for (;;) {
    // Statement compilers such as CompileWith change CurBlock, so it is set back before each
    // statement.
    CurBlock = &Block;
    switch (Parser.TokenKind) {
      case tkSemicolon: Parser.Next(); break;
      case tkBreak:
        if (!CompileLoopJump(*this, BreakFixups)) return false;
        break;
      case tkContinue:
        if (!CompileLoopJump(*this, ContinueFixups)) return false;
        break;
      case tkGoto:
        if (!CompileGoto(*this)) return false;
        break;
      case tkWith:
        if (!CompileWith(*this, Block)) return false;
        break;
      case tkTry:
        if (!CompileTry(*this, Block)) return false;
        break;
      case tkBegin: {
        TSeBlockInfo inner(&Block, 2);
        if (!CompileBlock(inner)) return false;
        // An inner kind 2 block returns at "end" without consuming it.
        Parser.Next();  // its end
        break;
      }
      case tkIf:
        if (!CompileIf(*this, Block)) return false;
        break;
      case tkWhile:
        if (!CompileWhile(*this, Block)) return false;
        break;
      case tkRepeat:
        if (!CompileRepeat(*this, Block)) return false;
        break;
      case tkFor:
        if (!CompileFor(*this, Block)) return false;
        break;
      case tkCase:
        if (!CompileCase(*this, Block)) return false;
        break;
      case tkExit:
        AddDebugPositionRecord(Block.ProcNo, Block.Proc);
        Block.Proc->Data.push_back(static_cast<char>(ocReturn));
        Parser.Next();
        continue;
      case tkIdentifier: {
        int placed = PlaceLabel(*this);
        if (placed == 0) return false;
        if (placed == 1) continue;
        if (!CompileAssignmentOrCall(*this)) return false;
        break;
      }
      case tkEnd:
        if (kind == 5 || kind == 6) {
          AddError("", ecIdentifierExpected, "");
          return false;
        }
        if (kind == 0 || kind == 1) {
          // A goto written after a statement may still jump into it.
          std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
          // CheckJumpsAcrossRegion appends to JumpRegions, so the list is moved out first rather
          // than walked while it grows.
          regions.swap(JumpRegions);
          for (const auto& r : regions)
            if (CheckJumpsAcrossRegion(*this, r.first, r.second)) return false;
          AddDebugPositionRecord(Block.ProcNo, Block.Proc);
          // The outermost block always ends with ocReturn.
          Block.Proc->Data.push_back(static_cast<char>(ocReturn));
          Parser.Next();
          if (kind == 0 && Parser.TokenKind != tkPeriod) {
            AddError("", ecPeriodExpected, "");
            return false;
          }
          if (kind == 1 && Parser.TokenKind != tkSemicolon) {
            AddError("", ecSemicolonExpected, "");
            return false;
          }
          Parser.Next();
        }
        return true;
      case tkEof:
        AddError("", ecUnexpectedEndOfFile, "");
        return false;
      case tkExcept:
      case tkFinally:
        // Only try bodies (6) and their parts (7) may end at except or finally.
        if (kind == 6 || kind == 7) return true;
        AddError("", ecEndExpected, "");
        return false;
      case tkUntil:
        // The debug record is written before the kind is checked, so it is also written when
        // "until" turns out to be an error.
        AddDebugPositionRecord(Block.ProcNo, Block.Proc);
        if (kind == 5) return true;
        AddError("", ecIdentifierExpected, "");
        return false;
      case tkElse:
        if (kind == 4) return true;
        AddError("", ecIdentifierExpected, "");
        return false;
      default:
        AddError("", ecIdentifierExpected, "");
        return false;
    }
    // Kinds 3 and 4 hold a single statement, and a lone semicolon counts as an empty one.
    if (kind == 3 || kind == 4) return true;
  }
}

}  // namespace ny
