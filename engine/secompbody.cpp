// Procedure bodies and statements: the block compiler.
//
// This file holds the block structure only (begin, end, empty statements,
// nested blocks, exit and the end of the main block and of procedure
// bodies). The statement forms (assignments, calls, if, while, repeat, for,
// case, with, try, goto, break, continue) come with the expression and
// statement compiler, which replaces CompileStatement below; until then a
// statement is reported as an internal error.
#include "engine/secompiler.h"
#include "engine/seimage.h"

namespace ny {

namespace {

// One statement other than the block structure; the expression and statement
// compiler fills this in.
bool CompileStatement(TSePascalCompiler& C, TSeBlockInfo&) {
  C.AddError("", ecInternalError, "statement");
  return false;
}

}  // namespace

bool TSePascalCompiler::CompileBlock(TSeBlockInfo& Block) {
  const std::uint8_t kind = Block.SubType;
  TSeNestingGuard guard(*this);
  if (guard.TooDeep()) return false;
  if (kind <= 2) Parser.Next();  // begin
  for (;;) {
    switch (Parser.TokenKind) {
      case tkSemicolon:
        Parser.Next();
        continue;
      case tkBegin: {
        TSeBlockInfo inner(&Block, 2);
        if (!CompileBlock(inner)) return false;
        Parser.Next();  // its end
        break;
      }
      case tkExit:
        AddDebugPositionRecord(Block.ProcNo, Block.Proc);
        Block.Proc->Data.push_back(static_cast<char>(ocReturn));
        Parser.Next();
        continue;
      case tkEnd:
        if (kind == 5 || kind == 6) {
          AddError("", ecIdentifierExpected, "");
          return false;
        }
        if (kind == 0 || kind == 1) {
          AddDebugPositionRecord(Block.ProcNo, Block.Proc);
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
        if (kind == 6 || kind == 7) return true;
        AddError("", ecEndExpected, "");
        return false;
      case tkUntil:
        AddDebugPositionRecord(Block.ProcNo, Block.Proc);
        if (kind == 5) return true;
        AddError("", ecIdentifierExpected, "");
        return false;
      case tkElse:
        if (kind == 4) return true;
        AddError("", ecIdentifierExpected, "");
        return false;
      default:
        if (!CompileStatement(*this, Block)) return false;
        break;
    }
    if (kind == 3 || kind == 4) return true;
  }
}

}  // namespace ny
