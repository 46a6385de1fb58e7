// The script compiler TSePascalCompiler: turns one script source into a
// compiled image and its debug information.
//
// The host creates a compiler, sets its options and its uses handler, and
// calls Compile. Inside the uses handler (called for "SYSTEM" and for every
// unit of the script's uses clause) the host declares types, constants,
// routines and classes through the registration API; those declarations live
// only while that one compilation runs. Compile errors never throw: they are
// messages, and the first error ends the compilation. Only the registration
// API raises (ESeCompilerException).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/secompclass.h"
#include "engine/secomptypes.h"
#include "engine/seutils.h"

namespace ny {

// ---------------------------------------------------------------------------
// Messages

class TSePascalCompilerMessage {
 public:
  virtual ~TSePascalCompilerMessage() = default;
  virtual std::string KindText() const = 0;
  // "[" + kind + "] " + module + "(" + row + ":" + col + "): " + text.
  virtual std::string FullText() const;
  virtual std::string MessageText() const = 0;
  // Takes position, row and column of the lexer's current token.
  void SetParserPos(const TSePascalParser& Parser);

  std::int32_t Row = 0;
  std::int32_t Col = 0;
  std::string ModuleName;
  std::string Param;
  std::uint32_t Position = 0;
  std::uint8_t Code = 0;
};

class TSePascalCompilerError : public TSePascalCompilerMessage {
 public:
  std::string KindText() const override { return "Error"; }
  std::string MessageText() const override;
};

class TSePascalCompilerHint : public TSePascalCompilerMessage {
 public:
  std::string KindText() const override { return "Hint"; }
  std::string MessageText() const override;
};

class TSePascalCompilerWarning : public TSePascalCompilerMessage {
 public:
  std::string KindText() const override { return "Warning"; }
  std::string MessageText() const override;
};

// Error codes used by the compiler itself.
enum : std::uint8_t {
  ecUnknownIdentifier = 0, ecIdentifierExpected = 1, ecCommentError = 2,
  ecStringError = 3, ecCharError = 4, ecSyntaxError = 5, ecUnexpectedEndOfFile = 6,
  ecSemicolonExpected = 7, ecBeginExpected = 8, ecPeriodExpected = 9,
  ecDuplicateIdentifier = 10, ecColonExpected = 11, ecUnknownType = 12,
  ecCloseRoundExpected = 13, ecTypeMismatch = 14, ecInternalError = 15,
  ecAssignmentExpected = 16, ecThenExpected = 17, ecDoExpected = 18,
  ecNoResult = 19, ecOpenRoundExpected = 20, ecCommaExpected = 21,
  ecToExpected = 22, ecIsExpected = 23, ecOfExpected = 24,
  ecCloseBlockExpected = 25, ecVariableExpected = 26, ecStringExpected = 27,
  ecEndExpected = 28, ecUnSetLabel = 29, ecNotInLoop = 30, ecInvalidJump = 31,
  ecOpenBlockExpected = 32, ecWriteOnlyProperty = 33, ecReadOnlyProperty = 34,
  ecClassTypeExpected = 35, ecCustomError = 36, ecDivideByZero = 37,
  ecMathError = 38, ecUnsatisfiedForward = 39, ecForwardParameterMismatch = 40,
};

class TSePascalCompiler;

// The uses handler: (compiler, upper-case unit name) -> success.
using TSeUsesHandler = std::function<bool(TSePascalCompiler& Compiler, const std::string& UnitName)>;
// A procedure declared external: (compiler, upper-case name, declaration,
// text of the external string) -> the routine to call, or nullptr.
using TSeExternalProcHandler = std::function<std::unique_ptr<TSeRegProc>(
    TSePascalCompiler& Compiler, const std::string& Name, const TSeDecl& Decl, const std::string& External)>;
// The export check after a compilation: (compiler, procedure, readable
// declaration) -> accepted.
using TSeExportCheck = std::function<bool(TSePascalCompiler& Compiler, TSeInternalProcedure& Proc,
                                          const std::string& ReadableDecl)>;

// ---------------------------------------------------------------------------

class TSePascalCompiler {
 public:
  TSePascalCompiler();
  ~TSePascalCompiler();
  TSePascalCompiler(const TSePascalCompiler&) = delete;
  TSePascalCompiler& operator=(const TSePascalCompiler&) = delete;

  // --- host side ---------------------------------------------------------

  // Compiles Source; True when an image was written.
  bool Compile(std::string_view Source);
  bool GetImage(std::string& Image) const;
  bool GetDebugInfo(std::string& Info) const;
  int MessageCount() const { return static_cast<int>(Messages.size()); }
  TSePascalCompilerMessage* GetMessage(int Index) const;

  void* UserData = nullptr;
  TSeExportCheck OnExportCheck;
  TSeUsesHandler OnUses;
  TSeExternalProcHandler OnExternalProc;
  bool IsUnit = false;
  bool AllowNoBegin = false;
  bool AllowNoEnd = false;
  bool AllowUnit = false;

  // --- registration API (only while a compilation runs) -----------------

  // "function name(params): type;" in the short form; types must exist.
  TSeRegProc* AddFunction(std::string_view Declaration);
  // The full form (open arrays allowed) with the native import bytes.
  TSeRegProc* AddNativeFunction(std::string_view Declaration);
  TSeType* AddType(std::string_view Name, std::uint8_t Code);
  // Declares Name from a Pascal type text ("(a, b)", "array of Byte" ...).
  TSeType* AddTypeDecl(std::string_view Name, std::string_view TypeText);
  TSeType* AddTypeCopy(std::string_view Name, int DeclaredIndex);
  TSeType* AddTypeCopyN(std::string_view Name, std::string_view ExistingName);
  // A constant of the named type, zero; the caller stores the value.
  TSeConstant* AddConstant(std::string_view Name, std::string_view TypeName);
  TSeCompileTimeClass* AddClass(TSeCompileTimeClass* Parent, const TSeNativeClassRef* NativeClass);
  TSeCompileTimeClass* AddClassByName(TSeCompileTimeClass* Parent, std::string_view Name);
  TSeCompileTimeClass* FindClass(std::string_view Name) const;
  // Declared-type index of the first type of that name; -1 when none or when
  // no compilation runs.
  int FindType(std::string_view Name) const;
  TSeType* GetType(int DeclaredIndex) const;
  int ResolveTypeLink(int DeclaredIndex) const;
  int AddUsedExternalProc(TSeExternalProcedure*& Proc);
  TSePascalCompilerMessage* AddError(std::string_view Module, std::uint8_t Code, std::string_view Param);
  // When L's current token is Kind, moves past it and answers true; else
  // adds the error Code (without a parameter) and answers false.
  bool ExpectToken(TSePascalParser& L, TSePasToken Kind, std::uint8_t Code);
  TSePascalCompilerMessage* AddHint(std::string_view Module, std::uint8_t Code, std::string_view Param);
  TSePascalCompilerMessage* AddWarning(std::string_view Module, std::uint8_t Code, std::string_view Param);
  TSeConstant* NewConstant(std::string_view Name, int DeclaredIndex);

  // --- inside the compiler ------------------------------------------------

  bool InCompile() const { return FRunning; }
  // Depth of the recursive readers (types, constant expressions, blocks);
  // a source nested deeper than kMaxNesting is refused rather than allowed
  // to exhaust the stack.
  static constexpr int kMaxNesting = 1000;
  int NestingDepth = 0;
  // The full declaration parser (class name given for class members).
  bool ParseDeclaration(std::string_view ClassTypeName, std::string_view Text, std::string& Name,
                        TSeDecl& Decl, bool& IsConstructor);
  // Type number of a type, numbering it (and first what it refers to) at its
  // first use; -1 for nullptr. A link gives its target's number.
  int GetTypeNo(TSeType* Type) {
    Type = SeResolveLink(Type);
    if (Type && Type->Used) return Type->TypeNo;
    return NumberType(Type);
  }
  // The unnamed plain type of a code, numbered.
  TSeType* GetBaseType(std::uint8_t Code);
  int GetBaseTypeNo(std::uint8_t Code) { return GetBaseType(Code)->TypeNo; }
  // A plain declared type of a code, made when missing; not numbered.
  TSeType* GetDeclaredBaseType(std::uint8_t Code);
  // The first type of that upper-case name, or nullptr.
  TSeType* FindTypeByName(std::string_view UpperName) const;
  void ConvertDeclToTypeNos(TSeDecl& Decl);
  // Procedure number for an upper-case name: script procedures first, then
  // registered routines, imported on first use; -1 when none.
  int FindProc(std::string_view UpperName);
  TSeConstant* FindConstant(std::string_view UpperName) const;
  bool IsDuplicate(std::string_view UpperName) const;
  // False when no procedure of Procs has a name of that hash (the scans of
  // Procs are skipped then); true when one may have.
  bool ProcNameMayExist(std::uint32_t Hash) const;
  // Index of the first procedure of Procs of that name (and its hash); -1
  // when none.
  int FindProcName(std::uint32_t Hash, std::string_view UpperName) const;
  // Reads a type from Lexer; Name is the name being declared or empty.
  TSeType* ReadType(std::string_view Name, TSePascalParser& Lexer);
  // Appends a type object to the declared-type pool.
  template <class T>
  T* NewType(std::string_view Name, std::uint8_t Code = 0);
  TSePascalCompilerMessage* AddErrorAt(std::uint8_t Code, std::string_view Param, std::uint32_t Pos,
                                       std::int32_t Row, std::int32_t Col);
  void AddDebugPositionRecord(int ProcNo, TSeInternalProcedure* Proc);

  // Section parsers of the program level.
  bool ProcessUses();
  bool ProcessConst();
  bool ProcessType();
  bool ProcessVar(TSeInternalProcedure* Proc);
  bool ProcessLabel(TSeInternalProcedure* Proc);
  // One procedure or function declaration (with its body unless it is a
  // forward or interface declaration).
  bool ProcessFunction(bool DeclarationOnly);
  // Parameter list and result of a procedure heading.
  bool ReadProcHeading(bool IsFunction, const std::string& UpperName, TSeDecl& Decl);
  // Compiles statements of a block until its end.
  bool CompileBlock(TSeBlockInfo& Block);
  // Checks and patches the labels and jumps of a procedure.
  bool ResolveLabels(TSeInternalProcedure& Proc);

  // State of the body being compiled (statements and expressions).
  TSeBlockInfo* CurBlock = nullptr;
  // Positions just after the operands of the break and continue jumps of the
  // innermost loop; nullptr outside loops.
  std::vector<std::uint32_t>* BreakFixups = nullptr;
  std::vector<std::uint32_t>* ContinueFixups = nullptr;
  // Temporaries and try statements alive where the innermost loop's body
  // begins: a break or continue pops the temporaries made since, and is
  // refused inside a try statement of the loop body.
  std::size_t LoopVarCount = 0;
  int LoopTryDepth = 0;
  int TryDepth = 0;
  // Code ranges of the loops, case, with and try statements of the body so
  // far; at its end every goto is checked against all of them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> JumpRegions;

  // The symbol model (alive only during Compile).
  std::vector<std::unique_ptr<TSeType>> Types;  // declared-type pool
  std::vector<TSeType*> UsedTypes;              // type numbers
  std::vector<std::unique_ptr<TSeRegProc>> RegProcs;
  std::vector<std::unique_ptr<TSeConstant>> Constants;
  std::vector<std::unique_ptr<TSeProcedure>> Procs;
  std::vector<std::unique_ptr<TSeVar>> Vars;
  std::vector<std::unique_ptr<TSeCompileTimeClass>> Classes;
  std::unique_ptr<TSeBlockInfo> GlobalBlock;
  TSeType* BooleanType = nullptr;

  std::string Output;
  std::string DebugOutput;
  TSePascalParser Parser;
  std::vector<std::unique_ptr<TSePascalCompilerMessage>> Messages;

 private:
  void Reset();
  void CreateModel();
  void FreeModel();
  void DeclareStandard();
  bool CallUses(const std::string& UnitName);
  bool ProgramLoop();
  bool Finish();
  void WriteGlobalDebugNames();
  void WriteImage();
  void WriteTypeRecord(TSeType* Type);
  TSeType* AppendType(std::unique_ptr<TSeType> Type, std::string_view Name);
  TSePascalCompilerMessage* AddMessage(std::unique_ptr<TSePascalCompilerMessage> Msg,
                                       std::string_view Module, std::uint8_t Code, std::string_view Param);
  // The short-form parser of AddFunction.
  bool ParseShortDeclaration(std::string_view Text, std::string& Name, TSeDecl& Decl);
  TSeType* OpenArrayType(TSeType* Element);
  TSeType* ReadProcType(std::string_view Name, TSePascalParser& Lexer, bool Own);
  TSeType* ReadArrayType(std::string_view Name, TSePascalParser& Lexer, bool Own);
  TSeType* ReadRecordType(std::string_view Name, TSePascalParser& Lexer, bool Own);
  TSeType* ReadSetType(std::string_view Name, TSePascalParser& Lexer, bool Own);
  void CheckRunning() const;
  // GetTypeNo of a type not numbered yet (or nullptr).
  int NumberType(TSeType* Type);

  bool FRunning = false;
  int FErrorCount = 0;

  // The name hashes of Procs[0, FProcNamesCount), and of every renaming
  // logged up to FProcNamesRenames, as a bit filter (names are only ever
  // added, so a hash not in it is no procedure's); the external procedures
  // that had no routine yet are checked each time.
  struct TNameFilter {
    static constexpr std::uint32_t kBits = 1u << 14;
    std::vector<std::uint64_t> Bits = std::vector<std::uint64_t>(kBits / 64);
    static std::uint32_t Slot(std::uint32_t Hash) { return (Hash * 0x9E3779B1u) >> 18; }
    void Add(std::uint32_t Hash) { Bits[Slot(Hash) / 64] |= std::uint64_t{1} << (Slot(Hash) % 64); }
    bool MayHave(std::uint32_t Hash) const { return (Bits[Slot(Hash) / 64] >> (Slot(Hash) % 64)) & 1; }
    void Clear() { std::fill(Bits.begin(), Bits.end(), 0); }
  };
  mutable TNameFilter FProcNames;
  // The name hashes of Types[0, FTypeNamesCount) and of
  // Constants[0, FConstNamesCount) as bit filters, valid while no type or
  // constant was named since FNamesNamings (see SeTypeConstNamings).
  struct TSmallNameFilter {
    std::uint64_t Bits[16] = {};
    static std::uint32_t Slot(std::uint32_t Hash) { return (Hash * 0x9E3779B1u) >> 22; }
    void Add(std::uint32_t Hash) { Bits[Slot(Hash) / 64] |= std::uint64_t{1} << (Slot(Hash) % 64); }
    bool MayHave(std::uint32_t Hash) const { return (Bits[Slot(Hash) / 64] >> (Slot(Hash) % 64)) & 1; }
  };
  mutable TSmallNameFilter FTypeNames;
  mutable TSmallNameFilter FConstNames;
  mutable std::size_t FTypeNamesCount = 0;
  mutable std::size_t FConstNamesCount = 0;
  mutable std::uint64_t FNamesNamings = 0;
  void ResetNameFilters() const;
  bool TypeOrConstMayExist(std::uint32_t Hash, bool Constant) const;
  mutable std::size_t FProcNamesCount = 0;
  mutable std::uint64_t FProcNamesRenames = 0;
  mutable std::vector<std::size_t> FProcsWithoutRoutine;
  // GetBaseType's answers of this compilation, by code.
  TSeType* FBaseTypes[256] = {};
};

// Counts one level of nesting while it lives; TooDeep reports (once, at the
// innermost level) a source nested beyond the limit.
class TSeNestingGuard {
 public:
  explicit TSeNestingGuard(TSePascalCompiler& C) : FC(C) { ++FC.NestingDepth; }
  ~TSeNestingGuard() { --FC.NestingDepth; }
  TSeNestingGuard(const TSeNestingGuard&) = delete;
  TSeNestingGuard& operator=(const TSeNestingGuard&) = delete;
  bool TooDeep() {
    if (FC.NestingDepth <= TSePascalCompiler::kMaxNesting) return false;
    FC.AddError("", ecInternalError, "too deeply nested");
    return true;
  }

 private:
  TSePascalCompiler& FC;
};

template <class T>
T* TSePascalCompiler::NewType(std::string_view Name, std::uint8_t Code) {
  std::unique_ptr<T> t;
  if constexpr (std::is_same_v<T, TSeType>)
    t = std::make_unique<T>(Code);
  else
    t = std::make_unique<T>();
  return static_cast<T*>(AppendType(std::move(t), Name));
}

}  // namespace ny
