// Compile-time constants: folding one binary operator over two constant
// values (PreCalc), the operand readers and set operations it uses, and the
// constant-expression reader of const declarations and static array bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/secomptypes.h"
#include "engine/seutils.h"

namespace ny {

class TSePascalCompiler;

// Operator codes shared with the expression compiler.
enum : std::uint8_t {
  opAdd = 0, opSub = 1, opMul = 2, opDiv = 3, opMod = 4, opShl = 5, opShr = 6,
  opAnd = 7, opOr = 8, opXor = 9, opGreaterEqual = 10, opLessEqual = 11,
  opGreater = 12, opLess = 13, opEqual = 14, opNotEqual = 15, opIs = 16, opAs = 17,
  opIn = 18,
};

// Operand readers; Ok turns False (and the result is 0 or empty) when the
// value's code cannot be read that way.
std::uint32_t ConstAsUInt(const TSeConstValue& V, bool& Ok);
std::int32_t ConstAsInt(const TSeConstValue& V, bool& Ok);
std::int64_t ConstAsInt64(const TSeConstValue& V, bool& Ok);
long double ConstAsReal(const TSeConstValue& V, bool& Ok);
std::string ConstAsString(const TSeConstValue& V, bool& Ok);
std::u16string ConstAsWideString(const TSeConstValue& V, bool& Ok);

// Set operations over byte strings of one length; bit n is bit (n mod 8) of
// byte n div 8. Bits beyond the string read as clear and are not written.
void SetUnion(std::string& A, const std::string& B);
void SetDifference(std::string& A, const std::string& B);
void SetIntersection(std::string& A, const std::string& B);
bool SetIsSubset(const std::string& A, const std::string& B);  // A within B
bool SetEquals(const std::string& A, const std::string& B);
bool SetBitTest(const std::string& S, std::uint32_t Bit);
void SetBitSet(std::string& S, std::uint32_t Bit);

// Folds Left := Left (Op) Right. UsedList is True when folding for code (the
// types a result gets are then numbered: Boolean, String, WideString) and
// False for declarations, where nothing is numbered. On failure an error has
// been added (type mismatch at Pos/Row/Col; arithmetic faults at the lexer's
// position) and Left is to be discarded.
bool PreCalc(TSePascalCompiler& Compiler, bool UsedList, std::uint32_t Pos, std::int32_t Row,
             std::int32_t Col, std::uint8_t Op, const TSeConstValue& Right, TSeConstValue& Left);

// Appends a constant in the form of a constant operand: u32 type number (the
// value's type is numbered here), then the payload by its code.
void WriteConstValue(TSePascalCompiler& Compiler, std::string& Code, const TSeConstValue& Value);
void WriteConstValue(TSePascalCompiler& Compiler, TSeCodeBuffer& Code, const TSeConstValue& Value);

// Constant expression tree.
class TConstOperation {
 public:
  virtual ~TConstOperation() = default;
  void SetParserPos(const TSePascalParser& Lexer);
  std::uint32_t Pos = 0;
  std::int32_t Row = 0;
  std::int32_t Col = 0;
};

class TConstData : public TConstOperation {
 public:
  std::unique_ptr<TSeConstValue> Value;
};

class TUnConstOperation : public TConstOperation {
 public:
  std::uint8_t Operator = 0;  // 0 not, 1 negate
  std::unique_ptr<TConstOperation> Operand;
};

class TBinConstOperation : public TConstOperation {
 public:
  std::uint8_t Operator = 0;
  std::unique_ptr<TConstOperation> Left;
  std::unique_ptr<TConstOperation> Right;
};

// Reads a constant expression starting at the current token of Lexer and
// ending before EndToken (or ";", ",", ")", "]", else, end, to), and
// evaluates it. Nullptr after an error has been reported.
std::unique_ptr<TSeConstValue> ReadConstant(TSePascalCompiler& Compiler, TSePascalParser& Lexer,
                                            TSePasToken EndToken);

}  // namespace ny
