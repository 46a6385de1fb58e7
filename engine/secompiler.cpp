// The compiler object, its messages, the symbol-model operations, the
// registration API, the program-level driver and the image writer.
#include "engine/secompiler.h"

#include <algorithm>

#include "engine/secompconst.h"
#include "engine/seimage.h"

namespace ny {

namespace {

// The text CheckRunning throws when a registration call comes while FRunning is false, that is,
// before CreateModel or after FreeModel.
constexpr const char* kOnlyInside = "This function can only be called from within the OnUses event";
// The code of a procedure without code: one return instruction.
constexpr char kEmptyCodeBytes[] = {static_cast<char>(ocReturn)};
// The view is given its length of 1 explicitly, so it holds the return byte whatever its value,
// even a zero byte.
constexpr std::string_view kEmptyCode(kEmptyCodeBytes, 1);

// Appends one byte. PutU32 appends a 32-bit value through SeAppendLong; PatchU32 below overwrites
// one in place.
void PutU8(std::string& s, std::uint8_t v) { s.push_back(static_cast<char>(v)); }
void PutU32(std::string& s, std::uint32_t v) { SeAppendLong(s, v); }
// Writes the four bytes of v low byte first over bytes at..at+3, which must already exist. For
// example, 0x12345678 becomes 78 56 34 12. WriteImage uses it to fill placeholders written earlier
// by PutU32.
void PatchU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The same little-endian patch on a procedure's code buffer, used by ResolveLabels for jump
// operands.
void PatchU32(TSeCodeBuffer& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// A 32-bit length followed by the bytes, with no terminator. For example, "Class" gives the length
// 5 and then five bytes.
void PutText32(std::string& s, std::string_view t) {
  PutU32(s, static_cast<std::uint32_t>(t.size()));
  s.append(t);
}

// The compiler's own routine declarations, registered after Assigned.
// Rows 34 and 37 are types; rows 8 and 9 get untyped parameters appended.
const char* const kStandardDecls[] = {
    "function inttostr(i: Longint): string;",
    "function strtoint(s: string): Longint;",
    "function strtointdef(s: string; def: Longint): Longint;",
    "function copy(s: string; ifrom, icount: Longint): string;",
    "function pos(substr, s: string): Longint;",
    "procedure delete(var s: string; ifrom, icount: Longint);",
    "procedure insert(s: string; var s2: string; ipos: Longint);",
    "function getarraylength: integer;",
    "procedure setarraylength;",
    "Function StrGet(var S : String; I : Integer) : Char;",
    "procedure StrSet(c : Char; I : Integer; var s : String);",
    "Function AnsiUppercase(s : string) : string;",
    "Function AnsiLowercase(s : string) : string;",
    "Function Uppercase(s : string) : string;",
    "Function Lowercase(s : string) : string;",
    "Function Trim(s : string) : string;",
    "Function Length(s : String) : Longint;",
    "procedure SetLength(var S: String; L: Longint);",
    "Function Sin(e : Extended) : Extended;",
    "Function Cos(e : Extended) : Extended;",
    "Function Sqrt(e : Extended) : Extended;",
    "Function Round(e : Extended) : Longint;",
    "Function Trunc(e : Extended) : Longint;",
    "Function Int(e : Extended) : Extended;",
    "Function Pi : Extended;",
    "Function Abs(e : Extended) : Extended;",
    "function StrToFloat(s: string): Extended;",
    "Function FloatToStr(e : Extended) : String;",
    "Function Padl(s : string;I : longInt) : string;",
    "Function Padr(s : string;I : longInt) : string;",
    "Function Padz(s : string;I : longInt) : string;",
    "Function Replicate(c : char;I : longInt) : string;",
    "Function StringOfChar(c : char;I : longInt) : string;",
    "type TVarType",
    "function VarGetType(x: Variant): TVarType;",
    "function Null: Variant;",
    "type TSeException",
    "procedure RaiseLastException;",
    "procedure RaiseException(Ex: TSeException; Param: string);",
    "function ExceptionType: TSeException;",
    "function ExceptionParam: string;",
    "function ExceptionProc: Cardinal;",
    "function ExceptionPos: Cardinal;",
    "function ExceptionToString(er: TSeException; Param: string): string;",
};
// The count is checked at compile time, so adding or removing a row breaks the build until the
// count and the row numbers in the comment above are brought into line.
static_assert(std::size(kStandardDecls) == 44);

// The type text DeclareStandard passes to AddTypeDecl when it meets the "type TVarType" row; the
// names are read in the order listed.
constexpr const char* kVarTypeDecl =
    "(vtNull, vtString, vtU64, vtS32, vtU32, vtS16, vtU16, vtS8, vtU8, vtSingle, vtDouble, "
    "vtExtended, vtResourcePointer, vtArray, vtRecord, vtChar, vtWideString, vtWideChar)";
// The type text used for the "type TSeException" row, read in the same way as the one above.
constexpr const char* kSeExceptionDecl =
    "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, "
    "erInvalidOpcode, erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, "
    "erOutOfProcRange, ErOutOfRange, erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, "
    "erVersionError, ErDivideByZero, ErMathError,erCouldNotCallProc, erOutofRecordRange, "
    "erOutOfMemory, erException, erNullPointerException, erNullVariantError, erCustomError)";

// The large texts of a compilation (source copy, image, debug records) are
// handed on from a finished compiler to the next one of the same thread, so
// their memory stays mapped instead of being returned and faulted in again
// page by page. A few are kept, none larger than kSpareMaxSize.
constexpr std::size_t kSpareCount = 4;
// Rooms under 64 KiB are not worth keeping. Rooms over 4 MiB are not held by a thread between
// compilations.
constexpr std::size_t kSpareMinSize = 64 * 1024;
constexpr std::size_t kSpareMaxSize = 4 * 1024 * 1024;
// The kept rooms of one thread. A slot is told apart from the others only by its capacity, and its
// content is never read.
struct TSpareTexts {
  std::string Texts[kSpareCount];
};
// Trivially destructible, so compilers destroyed late at thread exit still
// see it; the texts are freed by a thread-exit releaser that sets Closed.
struct TSpareHolder {
  // Null until Spares() first runs on the thread, and null again once the releaser has run.
  TSpareTexts* Spares;
  // Set by the releaser at thread exit, so Spares() makes no new set that nothing would free.
  bool Closed;
};
// Constant-initialized to null and false, so it needs no construction and can be read from any
// destructor on the thread, including late ones.
thread_local constinit TSpareHolder tSpareHolder = {};

struct TSpareReleaser {
  // Runs at thread exit. It frees the spare set and sets Closed, after which KeepSpareText keeps
  // nothing and TakeSpareText finds nothing.
  ~TSpareReleaser() {
    delete tSpareHolder.Spares;
    tSpareHolder.Spares = nullptr;
    tSpareHolder.Closed = true;
  }
};

// Makes the spare set on first use. The releaser is a function-local thread_local, so it is
// constructed, and its destructor registered, only on threads that do make a set.
TSpareTexts* Spares() {
  TSpareHolder& h = tSpareHolder;
  if (!h.Spares && !h.Closed) {
    // Declaring it here, before the set is made, ensures its destructor is registered to free the
    // set.
    thread_local TSpareReleaser releaser;
    (void)releaser;
    // Can throw std::bad_alloc; KeepSpareText catches that because it is noexcept.
    h.Spares = new TSpareTexts;
  }
  return h.Spares;
}

// Keeps the room of Text (its content is dropped) in place of a smaller spare.
void KeepSpareText(std::string& Text) noexcept {
  // Called from the destructor, so nothing here may throw. Both ends of the range are checked
  // first: a 32 KiB or an 8 MiB room is dropped as usual.
  const std::size_t cap = Text.capacity();
  if (cap < kSpareMinSize || cap > kSpareMaxSize) return;
  // Spares() allocates on first use; a failed allocation only means nothing is kept.
  TSpareTexts* spares = nullptr;
  try {
    spares = Spares();
  } catch (...) {
    return;
  }
  // nullptr after thread-exit cleanup; the room is then freed with Text.
  if (!spares) return;
  // Picks the slot with the smallest room. For example, with rooms of 0, 0, 200K and 1M and cap
  // 300K, the first empty slot is chosen.
  std::string* smallest = &spares->Texts[0];
  for (std::string& t : spares->Texts)
    if (t.capacity() < smallest->capacity()) smallest = &t;
  // When even the smallest kept room is at least as big, swapping would gain nothing.
  if (smallest->capacity() >= cap) return;
  // The content goes first, so the slot holds an empty string. Text leaves with the smaller room,
  // which is freed when Text is.
  Text.clear();
  smallest->swap(Text);
}

// Gives Text (emptied) the smallest spare room of at least Size bytes when
// its own is smaller.
void TakeSpareText(std::string& Text, std::size_t Size) noexcept {
  // Reads the holder directly instead of calling Spares(), so taking never makes the spare set. It
  // does nothing when Text is already big enough or the request is under the minimum.
  if (Text.capacity() >= Size || Size < kSpareMinSize || !tSpareHolder.Spares) return;
  // Best fit: the smallest room that still holds Size. For example, needing 100K with rooms of
  // 80K, 150K and 1M picks the 150K room.
  std::string* best = nullptr;
  for (std::string& t : tSpareHolder.Spares->Texts)
    if (t.capacity() >= Size && (!best || t.capacity() < best->capacity())) best = &t;
  if (!best) return;
  // Text is emptied before the swap, so the slot gets Text's former, smaller room without any
  // content.
  Text.clear();
  best->swap(Text);
  // Keeps the slot empty after the swap. The slot now holds Text's old room, which a later
  // KeepSpareText may replace.
  best->clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

std::string TSePascalCompilerMessage::FullText() const {
  // Gives "[" + KindText() + "] " + module + "(row:col): " + text. For example, Row 3 and Col 5
  // appear as "(3:5)".
  return "[" + KindText() + "] " + ModuleName + "(" + std::to_string(Row) + ":" +
         std::to_string(Col) + "): " + MessageText();
}

// AddMessage calls this for every message, so a message points at the parser's current token
// unless the caller moves it afterwards, as AddErrorAt and Finish do.
void TSePascalCompilerMessage::SetParserPos(const TSePascalParser& P) {
  Position = P.Position;
  Row = P.Row;
  Col = P.GetCol();
}

// Maps error codes 0 to 40 to texts, putting Param in where a name or detail is shown. Code 36
// returns Param as the whole text, and any code outside the list gives "Unknown error".
std::string TSePascalCompilerError::MessageText() const {
  const std::string& P = Param;
  switch (Code) {
    case 0: return "Unknown identifier '" + P + "'";
    // An empty Param leaves out the colon and the detail.
    case 1: return P.empty() ? std::string("Identifier expected") : "Identifier expected: " + P;
    case 2: return "Comment error";
    case 3: return "String error";
    case 4: return "Char error";
    case 5: return "Syntax error";
    case 6: return "Unexpected end of file";
    case 7: return "Semicolon (';') expected";
    case 8: return "'BEGIN' expected";
    case 9: return "period ('.') expected";
    case 10: return "Duplicate identifier '" + P + "'";
    case 11: return "colon (':') expected";
    case 12: return "Unknown type '" + P + "'";
    case 13: return "Close round expected";
    case 14: return "Type mismatch";
    case 15: return "Internal error (" + P + ")";
    case 16: return "Assignment expected";
    case 17: return "'THEN' expected";
    case 18: return "'DO' expected";
    case 19: return "No result";
    case 20: return "open round ('(')expected";
    case 21: return "comma (',') expected";
    case 22: return "'TO' expected";
    case 23: return "is ('=') expected";
    case 24: return "'OF' expected";
    case 25: return "Close block(']') expected";
    case 26: return "Variable Expected";
    case 27: return "String Expected";
    case 28: return "'END' expected";
    case 29: return "Label '" + P + "' not set";
    case 30: return "Not in a loop";
    case 31: return "Invalid jump";
    case 32: return "Open Block ('[') expected";
    case 33: return "Write-only property";
    case 34: return "Read-only property";
    case 35: return "Class type expected";
    case 36: return P;
    case 37: return "Divide by Zero";
    case 38: return "Math Error";
    case 39: return "Unsatisfied Forward " + P;
    case 40: return "Forward Parameter Mismatch";
    default: return "Unknown error";
  }
}

// Hint code 0 is the one Finish adds for global variables that were never used. Code 2 takes its
// whole text from Param.
std::string TSePascalCompilerHint::MessageText() const {
  switch (Code) {
    case 0: return "Variable '" + Param + "' never used";
    case 1: return "Function '" + Param + "' never used";
    case 2: return Param;
    default: return "Unknown hint";
  }
}

// Warning texts, with code 2 taking its whole text from Param, as for hints.
std::string TSePascalCompilerWarning::MessageText() const {
  switch (Code) {
    case 0: return "Calculation always evaluates to " + Param;
    case 1: return Param + " is not needed";
    case 2: return Param;
    default: return "Unknown warning";
  }
}

// ---------------------------------------------------------------------------
// Creation and the host's reading side

TSePascalCompiler::TSePascalCompiler() {
  // The lexer reports through this callback. Comment, string and char faults keep their own codes,
  // and any other kind becomes a syntax error. AddError counts each one, which the end-of-file
  // check in ProgramLoop relies on.
  Parser.OnParserError = [this](TSePascalParser&, TSeParserErrorKind Kind) {
    std::uint8_t code = ecSyntaxError;
    switch (Kind) {
      case iCommentError: code = ecCommentError; break;
      case iStringError: code = ecStringError; break;
      case iCharError: code = ecCharError; break;
      default: break;
    }
    AddError("", code, "");
  };
}

TSePascalCompiler::~TSePascalCompiler() {
  // Reset only empties the strings. Their rooms stay allocated and are handed to the thread's
  // spares below for the next compiler.
  Reset();
  FreeModel();
  KeepSpareText(Output);
  KeepSpareText(DebugOutput);
  KeepSpareText(Parser.Text);
}

// Empties the outputs and messages but leaves FErrorCount alone; Compile zeroes it separately.
void TSePascalCompiler::Reset() {
  Output.clear();
  DebugOutput.clear();
  Messages.clear();
}

// A copy of the image. It returns false when none exists, as after a failed Compile, which clears
// Output.
bool TSePascalCompiler::GetImage(std::string& Image) const {
  Image = Output;
  return !Output.empty();
}

// A copy of the debug records, and false when there are none.
bool TSePascalCompiler::GetDebugInfo(std::string& Info) const {
  Info = DebugOutput;
  return !DebugOutput.empty();
}

// An index outside 0..MessageCount()-1 gives nullptr. The pointer is owned by Messages and goes
// away with Reset.
TSePascalCompilerMessage* TSePascalCompiler::GetMessage(int Index) const {
  if (Index < 0 || Index >= MessageCount()) return nullptr;
  return Messages[static_cast<std::size_t>(Index)].get();
}

// Fills in module, code and parameter and positions the message at the parser's current token. The
// raw pointer is returned so callers can still change the position.
TSePascalCompilerMessage* TSePascalCompiler::AddMessage(std::unique_ptr<TSePascalCompilerMessage> Msg,
                                                        std::string_view Module, std::uint8_t Code,
                                                        std::string_view Param) {
  Msg->ModuleName = std::string(Module);
  Msg->Code = Code;
  Msg->Param = std::string(Param);
  Msg->SetParserPos(Parser);
  Messages.push_back(std::move(Msg));
  return Messages.back().get();
}

// Consumes the token only when it matches. On a mismatch the error is placed at the offending
// token and the parser stays there.
bool TSePascalCompiler::ExpectToken(TSePascalParser& L, TSePasToken Kind, std::uint8_t Code) {
  if (L.TokenKind != Kind) {
    AddError("", Code, "");
    return false;
  }
  L.Next();
  return true;
}

TSePascalCompilerMessage* TSePascalCompiler::AddError(std::string_view Module, std::uint8_t Code,
                                                      std::string_view Param) {
  // Only errors are counted. Finish and the end-of-file check judge success by this count, so
  // hints and warnings never fail a compilation.
  ++FErrorCount;
  return AddMessage(std::make_unique<TSePascalCompilerError>(), Module, Code, Param);
}

TSePascalCompilerMessage* TSePascalCompiler::AddHint(std::string_view Module, std::uint8_t Code,
                                                     std::string_view Param) {
  return AddMessage(std::make_unique<TSePascalCompilerHint>(), Module, Code, Param);
}

TSePascalCompilerMessage* TSePascalCompiler::AddWarning(std::string_view Module, std::uint8_t Code,
                                                        std::string_view Param) {
  return AddMessage(std::make_unique<TSePascalCompilerWarning>(), Module, Code, Param);
}

// For errors found away from the current token: the saved place of a declaration replaces the
// parser position set by AddMessage.
TSePascalCompilerMessage* TSePascalCompiler::AddErrorAt(std::uint8_t Code, std::string_view Param,
                                                        std::uint32_t Pos, std::int32_t Row,
                                                        std::int32_t Col) {
  TSePascalCompilerMessage* m = AddError("", Code, Param);
  m->Position = Pos;
  m->Row = Row;
  m->Col = Col;
  return m;
}

// Guards the registration API, which works only between CreateModel and FreeModel.
void TSePascalCompiler::CheckRunning() const {
  if (!FRunning) throw ESeCompilerException(kOnlyInside);
}

// ---------------------------------------------------------------------------
// The symbol model

void TSePascalCompiler::CreateModel() {
  // Any earlier model is dropped first, so CreateModel can be called on a used compiler.
  FreeModel();
  FRunning = true;
}

void TSePascalCompiler::FreeModel() {
  // Cleared first so that registration calls are rejected while and after the model is torn down.
  FRunning = false;
  GlobalBlock.reset();
  Procs.clear();
  Vars.clear();
  Constants.clear();
  RegProcs.clear();
  Classes.clear();
  UsedTypes.clear();
  Types.clear();
  // BooleanType and the FBaseTypes cache point into Types, so they must be cleared with it or they
  // would point at freed types.
  BooleanType = nullptr;
  FProcNames.Clear();
  FProcNamesCount = 0;
  FProcsWithoutRoutine.clear();
  // The name filters hold hashes of the dropped lists and are rebuilt from nothing on the next
  // lookup.
  ResetNameFilters();
  std::fill(std::begin(FBaseTypes), std::end(FBaseTypes), nullptr);
}

// DeclaredIndex is the type's position in Types. GetType and ResolveTypeLink index Types by it,
// which holds because types are only ever appended until FreeModel.
TSeType* TSePascalCompiler::AppendType(std::unique_ptr<TSeType> Type, std::string_view Name) {
  Type->SetName(Name);
  Type->DeclaredName = std::string(Name);
  Type->DeclaredIndex = static_cast<int>(Types.size());
  Types.push_back(std::move(Type));
  return Types.back().get();
}

// A type that already has a number returns it at once. Otherwise the types it refers to are
// numbered first, and then it takes the next number, which is its index in UsedTypes.
int TSePascalCompiler::NumberType(TSeType* Type) {
  if (!Type) return -1;
  if (Type->Used) return Type->TypeNo;
  // What the type refers to is numbered first, so the image lists a type
  // after the types it names.
  if (auto* p = dynamic_cast<TSeProceduralType*>(Type)) {
    // For a procedural type, the result and parameter types of its declaration are numbered first.
    ConvertDeclToTypeNos(p->ProcDecl);
  } else if (auto* r = dynamic_cast<TSeRecordType*>(Type)) {
    // Each record field type goes through GetTypeNo before the record takes its own number.
    for (TSeRecordFieldTypeDef& f : r->Fields) GetTypeNo(f.FieldType);
  } else if (auto* a = dynamic_cast<TSeArrayType*>(Type)) {
    if (a->ElementType) GetTypeNo(a->ElementType);
  }
  // Marked used before the number is assigned, and pushed in the same order, so TypeNo always
  // equals the type's index in UsedTypes.
  Type->Use();
  Type->TypeNo = static_cast<int>(UsedTypes.size());
  UsedTypes.push_back(Type);
  return Type->TypeNo;
}

TSeType* TSePascalCompiler::GetBaseType(std::uint8_t Code) {
  // The answer never changes within a compilation: numbered types stay in
  // UsedTypes in their order, and a type found or made here is numbered.
  if (TSeType* known = FBaseTypes[Code]) return known;
  // Prefers a plain type that already has a number, so no new number is spent.
  TSeType* found = nullptr;
  for (TSeType* t : UsedTypes)
    if (t->IsPlain() && t->BaseType == Code) {
      found = t;
      break;
    }
  // Next, a declared plain type of that code, which is numbered here.
  if (!found)
    for (auto& t : Types)
      if (t->IsPlain() && t->BaseType == Code) {
        GetTypeNo(t.get());
        found = t.get();
        break;
      }
  // Otherwise it makes an unnamed plain type and numbers it.
  if (!found) {
    found = NewType<TSeType>("", Code);
    GetTypeNo(found);
  }
  // Cached per code until FreeModel, so later calls skip every scan.
  FBaseTypes[Code] = found;
  return found;
}

// Unlike GetBaseType, this numbers nothing and caches nothing. When no plain type of the code is
// declared, each call appends a new unnamed type.
TSeType* TSePascalCompiler::GetDeclaredBaseType(std::uint8_t Code) {
  for (auto& t : Types)
    if (t->IsPlain() && t->BaseType == Code) return t.get();
  return NewType<TSeType>("", Code);
}

void TSePascalCompiler::ConvertDeclToTypeNos(TSeDecl& Decl) {
  // Numbered marks a declaration already done, so calling this again on it costs nothing.
  if (Decl.Numbered) return;
  if (Decl.Result) GetTypeNo(Decl.Result);
  for (TSeDeclParam& p : Decl.Params)
    if (p.Type) GetTypeNo(p.Type);
  Decl.Numbered = true;
}

// Empties both filters and their counts. The next TypeOrConstMayExist then adds every type and
// constant name again.
void TSePascalCompiler::ResetNameFilters() const {
  FTypeNames = {};
  FConstNames = {};
  FTypeNamesCount = 0;
  FConstNamesCount = 0;
}

// The filters grow with the lists: only entries added since the last call are hashed in. They are
// rebuilt when SeTypeConstNamings reports a change or when a list has shrunk below its count.
bool TSePascalCompiler::TypeOrConstMayExist(std::uint32_t Hash, bool Constant) const {
  const std::uint64_t namings = SeTypeConstNamings();
  if (namings != FNamesNamings || Types.size() < FTypeNamesCount || Constants.size() < FConstNamesCount) {
    ResetNameFilters();
    FNamesNamings = namings;
  }
  // A false answer lets the caller skip its scan. A true answer still needs the full comparison,
  // since the callers below compare hash and name.
  if (Constant) {
    for (; FConstNamesCount < Constants.size(); ++FConstNamesCount)
      FConstNames.Add(Constants[FConstNamesCount]->NameHash);
    return FConstNames.MayHave(Hash);
  }
  for (; FTypeNamesCount < Types.size(); ++FTypeNamesCount) FTypeNames.Add(Types[FTypeNamesCount]->NameHash);
  return FTypeNames.MayHave(Hash);
}

// The first type in declaration order with that uppercase name wins; the hash is compared before
// the string.
TSeType* TSePascalCompiler::FindTypeByName(std::string_view UpperName) const {
  std::uint32_t h = SeNameHash(UpperName);
  if (!TypeOrConstMayExist(h, false)) return nullptr;
  for (auto& t : Types)
    if (t->NameHash == h && t->Name == UpperName) return t.get();
  return nullptr;
}

// Scans from the newest constant, so when two constants share a name the later one is found.
TSeConstant* TSePascalCompiler::FindConstant(std::string_view UpperName) const {
  std::uint32_t h = SeNameHash(UpperName);
  if (!TypeOrConstMayExist(h, true)) return nullptr;
  for (auto it = Constants.rbegin(); it != Constants.rend(); ++it)
    if ((*it)->NameHash == h && (*it)->Name == UpperName) return it->get();
  return nullptr;
}

// Script procedures and routines already in use are found by FindProcName.
int TSePascalCompiler::FindProc(std::string_view UpperName) {
  std::uint32_t h = SeNameHash(UpperName);
  if (int i = FindProcName(h, UpperName); i >= 0) return i;
  // On first use, a registered routine gets an external procedure entry with its declaration
  // numbered. Later lookups then find that entry, so only the routines a script uses enter Procs
  // and the image.
  for (auto& rp : RegProcs) {
    if (rp->NameHash != h || rp->Name != UpperName) continue;
    auto ep = std::make_unique<TSeExternalProcedure>();
    ep->RegProc = rp.get();
    ConvertDeclToTypeNos(rp->Decl);
    Procs.push_back(std::move(ep));
    return static_cast<int>(Procs.size() - 1);
  }
  return -1;
}

// Keeps the procedure-name filter up to date. SeProcRenamedSince feeds the hashes of renamed
// procedures through take; when it cannot, or when Procs has shrunk, the filter is rebuilt from
// nothing.
bool TSePascalCompiler::ProcNameMayExist(std::uint32_t Hash) const {
  auto take = [](void* Filter, std::uint32_t Renamed) { static_cast<TNameFilter*>(Filter)->Add(Renamed); };
  if (!SeProcRenamedSince(FProcNamesRenames, take, &FProcNames) || Procs.size() < FProcNamesCount) {
    FProcNames.Clear();
    FProcNamesCount = 0;
    FProcsWithoutRoutine.clear();
  }
  // Adds only the procedures appended since the last call.
  for (; FProcNamesCount < Procs.size(); ++FProcNamesCount) {
    TSeProcedure* p = Procs[FProcNamesCount].get();
    if (auto* ip = SeAsInternal(p)) {
      FProcNames.Add(ip->NameHash);
    } else if (auto* ep = SeAsExternal(p)) {
      // An external entry whose RegProc is not yet set (see AddUsedExternalProc) cannot enter the
      // filter, so its index is remembered and checked directly below on every call.
      if (ep->RegProc) FProcNames.Add(ep->RegProc->NameHash);
      else FProcsWithoutRoutine.push_back(FProcNamesCount);
    }
  }
  if (FProcNames.MayHave(Hash)) return true;
  for (std::size_t i : FProcsWithoutRoutine) {
    auto* ep = SeAsExternal(Procs[i].get());
    if (ep && ep->RegProc && ep->RegProc->NameHash == Hash) return true;
  }
  return false;
}

// A linear scan. The first index whose script name, or registered routine name, matches both hash
// and text wins.
int TSePascalCompiler::FindProcName(std::uint32_t Hash, std::string_view UpperName) const {
  if (!ProcNameMayExist(Hash)) return -1;
  for (std::size_t i = 0; i < Procs.size(); ++i) {
    TSeProcedure* p = Procs[i].get();
    if (auto* ip = SeAsInternal(p)) {
      if (ip->NameHash == Hash && ip->Name == UpperName) return static_cast<int>(i);
    } else if (auto* ep = SeAsExternal(p)) {
      if (ep->RegProc && ep->RegProc->NameHash == Hash && ep->RegProc->Name == UpperName)
        return static_cast<int>(i);
    }
  }
  return -1;
}

bool TSePascalCompiler::IsDuplicate(std::string_view UpperName) const {
  // RESULT is always taken, whatever has been declared.
  if (UpperName == "RESULT") return true;
  std::uint32_t h = SeNameHash(UpperName);
  if (FindTypeByName(UpperName)) return true;
  if (FindProcName(h, UpperName) >= 0) return true;
  // Only global variables are checked here.
  for (auto& v : Vars)
    if (v->NameHash == h && v->Name == UpperName) return true;
  return FindConstant(UpperName) != nullptr;
}

// ---------------------------------------------------------------------------
// Registration API

TSeRegProc* TSePascalCompiler::AddFunction(std::string_view Declaration) {
  // Throws when the declaration cannot be read. The routine is appended to RegProcs and enters
  // Procs only when FindProc first finds it.
  CheckRunning();
  std::string name;
  TSeDecl decl;
  if (!ParseShortDeclaration(Declaration, name, decl))
    throw ESeCompilerException("Unable to register function " + name);
  auto rp = std::make_unique<TSeRegProc>();
  rp->SetName(name);
  rp->Decl = std::move(decl);
  rp->NameInImage = true;
  RegProcs.push_back(std::move(rp));
  return RegProcs.back().get();
}

// Like AddFunction, but it also builds ImportData while the declaration is still in hand, before
// it is moved into the routine.
TSeRegProc* TSePascalCompiler::AddNativeFunction(std::string_view Declaration) {
  CheckRunning();
  std::string name;
  TSeDecl decl;
  bool ctor = false;
  if (!ParseDeclaration("", Declaration, name, decl, ctor))
    throw ESeCompilerException("Unable to register function " + std::string(Declaration));
  auto rp = std::make_unique<TSeRegProc>();
  rp->SetName(name);
  rp->NameInImage = true;
  // One byte for the result, then one per parameter, 1 where the mode is '!'. For example, a
  // function whose second of two parameters is '!' gives 1, 0, 1.
  rp->ImportData.push_back(decl.HasResult() ? '\1' : '\0');
  for (const TSeDeclParam& p : decl.Params) rp->ImportData.push_back(p.Mode == '!' ? '\1' : '\0');
  rp->Decl = std::move(decl);
  RegProcs.push_back(std::move(rp));
  return RegProcs.back().get();
}

// Picks the type class for the code; any other code gets a plain type carrying that code.
TSeType* TSePascalCompiler::AddType(std::string_view Name, std::uint8_t Code) {
  CheckRunning();
  TSeType* t;
  switch (Code) {
    case SeCode::Record: t = NewType<TSeRecordType>(Name); break;
    case SeCode::Array: t = NewType<TSeArrayType>(Name); break;
    case SeCode::ResourcePointer: t = NewType<TSeResourcePtrType>(Name); break;
    case SeCode::ProcPtr: t = NewType<TSeProceduralType>(Name); break;
    case SeCode::StaticArray: t = NewType<TSeStaticArrayType>(Name); break;
    case SeCode::Class: t = NewType<TSeClassType>(Name); break;
    case SeCode::TypeLink: t = NewType<TSeTypeLink>(Name); break;
    default: t = NewType<TSeType>(Name, Code); break;
  }
  // A DeclarePosition of -1 and row and column 0 mark a type registered by the host rather than
  // declared in the source.
  t->DeclarePosition = -1;
  t->DeclareRow = 0;
  t->DeclareCol = 0;
  return t;
}

// Reads the type text with a lexer of its own, so the main parser's position and token are
// untouched.
TSeType* TSePascalCompiler::AddTypeDecl(std::string_view Name, std::string_view TypeText) {
  if (!FRunning) throw ESeCompilerException("Unable to register type " + std::string(Name));
  TSePascalParser lexer;
  lexer.SetText(TypeText);
  TSeType* t = ReadType(Name, lexer);
  if (!t) throw ESeCompilerException("Unable to register type " + std::string(Name));
  return t;
}

// The target is resolved through its links first, so the new link always points at a final type
// and never at another link. For example, Integer links straight to LongInt.
TSeType* TSePascalCompiler::AddTypeCopy(std::string_view Name, int DeclaredIndex) {
  CheckRunning();
  TSeType* target = GetType(DeclaredIndex);
  if (!target) throw ESeCompilerException("Unable to register type " + std::string(Name));
  target = SeResolveLink(target);
  auto* link = static_cast<TSeTypeLink*>(AddType(Name, SeCode::TypeLink));
  link->LinkTarget = target;
  return link;
}

TSeType* TSePascalCompiler::AddTypeCopyN(std::string_view Name, std::string_view ExistingName) {
  // -1 when the name is unknown or no model exists; either way it ends in an exception.
  int i = FindType(ExistingName);
  if (i < 0) throw ESeCompilerException("Unable to register type " + std::string(Name));
  return AddTypeCopy(Name, i);
}

TSeConstant* TSePascalCompiler::AddConstant(std::string_view Name, std::string_view TypeName) {
  int i = FindType(TypeName);
  if (i < 0) throw ESeCompilerException("Unable to register constant " + std::string(Name));
  return NewConstant(Name, i);
}

// The constant's value starts as the default of the resolved type's base code.
TSeConstant* TSePascalCompiler::NewConstant(std::string_view Name, int DeclaredIndex) {
  CheckRunning();
  int r = ResolveTypeLink(DeclaredIndex);
  if (r < 0) throw ESeCompilerException("Unable to register constant " + std::string(Name));
  TSeType* t = Types[static_cast<std::size_t>(r)].get();
  auto c = std::make_unique<TSeConstant>();
  c->SetName(Name);
  c->Value = NewConstValue(t, t->BaseType);
  Constants.push_back(std::move(c));
  return Constants.back().get();
}

TSeCompileTimeClass* TSePascalCompiler::AddClass(TSeCompileTimeClass* Parent,
                                                 const TSeNativeClassRef* NativeClass) {
  CheckRunning();
  if (!NativeClass) throw ESeCompilerException("Unable to register class");
  // An already registered class of the same name is returned as it is, and the Parent given here
  // is ignored.
  if (TSeCompileTimeClass* c = FindClass(NativeClass->Name)) return c;
  auto ct = std::make_unique<TSeCompileTimeClass>(NativeClass, this);
  ct->Parent = Parent;
  TSeCompileTimeClass* c = ct.get();
  Classes.push_back(std::move(ct));
  // Each class also gets a class type of the same name. ExportName makes WriteTypeRecord write
  // that name into the image.
  auto* type = static_cast<TSeClassType*>(AddType(c->Name, SeCode::Class));
  type->ClassInterface = std::make_unique<TSeNativeClass>(c, type);
  type->ExportName = true;
  return c;
}

TSeCompileTimeClass* TSePascalCompiler::AddClassByName(TSeCompileTimeClass* Parent,
                                                       std::string_view Name) {
  CheckRunning();
  // The same as AddClass, but by name only; an existing class is likewise returned with Parent
  // ignored.
  if (TSeCompileTimeClass* c = FindClass(Name)) return c;
  auto ct = TSeCompileTimeClass::CreateByName(Name, this);
  ct->Parent = Parent;
  TSeCompileTimeClass* c = ct.get();
  Classes.push_back(std::move(ct));
  auto* type = static_cast<TSeClassType*>(AddType(c->Name, SeCode::Class));
  type->ClassInterface = std::make_unique<TSeNativeClass>(c, type);
  type->ExportName = true;
  return c;
}

TSeCompileTimeClass* TSePascalCompiler::FindClass(std::string_view Name) const {
  // Names are compared in uppercase, so the lookup ignores case.
  std::string u = SeUpperCase(Name);
  std::uint32_t h = SeNameHash(u);
  for (auto& c : Classes)
    if (c->NameHash == h && c->Name == u) return c.get();
  return nullptr;
}

int TSePascalCompiler::FindType(std::string_view Name) const {
  // Returns -1, rather than throwing, when no model exists.
  if (!FRunning) return -1;
  TSeType* t = FindTypeByName(SeUpperCase(Name));
  return t ? t->DeclaredIndex : -1;
}

TSeType* TSePascalCompiler::GetType(int DeclaredIndex) const {
  CheckRunning();
  if (DeclaredIndex < 0 || static_cast<std::size_t>(DeclaredIndex) >= Types.size()) return nullptr;
  return Types[static_cast<std::size_t>(DeclaredIndex)].get();
}

// -1 for an index outside Types or a link that resolves to nothing.
int TSePascalCompiler::ResolveTypeLink(int DeclaredIndex) const {
  if (DeclaredIndex < 0 || static_cast<std::size_t>(DeclaredIndex) >= Types.size()) return -1;
  TSeType* t = SeResolveLink(Types[static_cast<std::size_t>(DeclaredIndex)].get());
  return t ? t->DeclaredIndex : -1;
}

// Hands out the new entry with RegProc still null. Until the caller sets it, ProcNameMayExist
// tracks the entry apart from the name filter.
int TSePascalCompiler::AddUsedExternalProc(TSeExternalProcedure*& Proc) {
  CheckRunning();
  auto ep = std::make_unique<TSeExternalProcedure>();
  Proc = ep.get();
  Procs.push_back(std::move(ep));
  return static_cast<int>(Procs.size() - 1);
}

// ---------------------------------------------------------------------------
// Compile

void TSePascalCompiler::DeclareStandard() {
  // The order matters: each type must exist before any AddTypeCopyN or declaration that names it.
  AddType("Byte", SeCode::U8);
  BooleanType = AddTypeDecl("Boolean", "(False, True)");
  AddType("Char", SeCode::Char);
  AddType("WideChar", SeCode::WideChar);
  AddType("WideString", SeCode::WideString);
  AddType("ShortInt", SeCode::S8);
  AddType("Word", SeCode::U16);
  AddType("SmallInt", SeCode::S16);
  AddType("LongInt", SeCode::S32);
  AddType("LongWord", SeCode::U32);
  // Placed after LongInt and LongWord, which FindType must already find.
  AddTypeCopyN("Integer", "LONGINT");
  AddTypeCopyN("Cardinal", "LONGWORD");
  AddType("string", SeCode::String);
  AddType("Int64", SeCode::S64);
  AddType("Single", SeCode::Single);
  AddType("Double", SeCode::Double);
  AddType("Extended", SeCode::Extended);
  // Every image starts with these types, numbered from the last declared.
  for (std::size_t i = Types.size(); i-- > 0;) GetTypeNo(Types[i].get());
  // These are declared after the loop, so they get numbers only when used.
  AddType("PChar", SeCode::PChar);
  AddType("Variant", SeCode::Variant);
  AddTypeDecl("TVariantArray", "array of Variant");

  // Registered first and renamed afterwards, so a FindProc for the source name ASSIGNED does not
  // match it.
  AddFunction("function Assigned(I: Longint): Boolean;")->SetName("!ASSIGNED");
  for (const char* d : kStandardDecls) {
    std::string_view s = d;
    // These rows are not routines but markers for type declarations, made at this point in the
    // list.
    if (s == "type TVarType") {
      AddTypeDecl("TVarType", kVarTypeDecl);
      continue;
    }
    if (s == "type TSeException") {
      AddTypeDecl("TSeException", kSeExceptionDecl);
      continue;
    }
    TSeRegProc* rp = AddFunction(s);
    // Both array routines get an untyped '!' parameter V added after reading, plus a LENGTH
    // parameter of Integer for setarraylength. Integer is found because it was declared above.
    if (rp->Name == "GETARRAYLENGTH") {
      rp->Decl.Params.push_back({'!', "V", nullptr});
    } else if (rp->Name == "SETARRAYLENGTH") {
      rp->Decl.Params.push_back({'!', "V", nullptr});
      rp->Decl.Params.push_back({'@', "LENGTH", FindTypeByName("INTEGER")});
    }
  }
}

// With no handler every unit is accepted. A handler that throws gets a custom error carrying the
// exception's text, and the unit then counts as refused.
bool TSePascalCompiler::CallUses(const std::string& UnitName) {
  if (!OnUses) return true;
  try {
    return OnUses(*this, UnitName);
  } catch (const std::exception& e) {
    AddError("", ecCustomError, ExceptionMessage(e));
  } catch (...) {
    AddError("", ecCustomError, "");
  }
  return false;
}

bool TSePascalCompiler::Compile(std::string_view Source) {
  IsUnit = false;
  Reset();
  FreeModel();
  FErrorCount = 0;
  // Gives the parser's text a spare room of at least Source.size() + 1 bytes before the copy, when
  // a spare that large is kept.
  TakeSpareText(Parser.Text, Source.size() + 1);
  Parser.SetText(Source);
  // A statement's position record (21 bytes) is about as long as a short
  // line; room that stays unused costs no memory pages.
  TakeSpareText(DebugOutput, Source.size());
  DebugOutput.reserve(Source.size());
  // Must run before DeclareStandard, whose registration calls check FRunning.
  CreateModel();

  bool ok = false;
  try {
    // The main procedure is Procs[0] with number 0. WriteImage finds it again by the name !MAIN.
    GlobalBlock = std::make_unique<TSeBlockInfo>(nullptr, 0);
    auto main = std::make_unique<TSeInternalProcedure>();
    main->SetName("!MAIN");
    main->DeclaredName = "Main Proc";
    main->Decl.Numbered = true;
    main->DeclarePosition = static_cast<std::int32_t>(Parser.Position);
    main->DeclareRow = Parser.Row;
    main->DeclareCol = Parser.GetCol();
    GlobalBlock->Proc = main.get();
    GlobalBlock->ProcNo = 0;
    Procs.push_back(std::move(main));

    DeclareStandard();
    // Short-circuits: SYSTEM is offered to the host before any source is read, and a refusal or
    // parse error stops everything after it.
    ok = CallUses("SYSTEM") && ProgramLoop() && Finish();
    if (ok) {
      WriteGlobalDebugNames();
      WriteImage();
    }
  } catch (const std::exception& e) {
    // A fault inside the compiler itself: reported, never passed on.
    AddError("", ecInternalError, ExceptionMessage(e));
    ok = false;
  }
  // A failed compile leaves no image, so GetImage returns false. Messages and debug records
  // remain.
  if (!ok) Output.clear();
  // Called on both paths, so after Compile the registration API throws until the next model is
  // made.
  FreeModel();
  return ok;
}

// state tracks where the reader is: 0 start, 1 after the program header, 2 after the unit header,
// 3 among declarations, 4 in interface, 5 after a uses clause in interface, 6 after
// implementation. A token not allowed in the current state falls through to "BEGIN expected". For
// example, "unit U; interface uses A; implementation … end." goes 0→2→4→5→6 and ends at end.
bool TSePascalCompiler::ProgramLoop() {
  std::uint8_t state = 0;
  TSeInternalProcedure* main = GlobalBlock->Proc;
  for (;;) {
    switch (Parser.TokenKind) {
      case tkEof:
        // A lexer error also ends the text; it must not pass as success.
        if (FErrorCount) return false;
        if (AllowNoEnd) return true;
        AddError("", ecUnexpectedEndOfFile, "");
        return false;
      case tkProgram:
        if (state != 0) break;
        state = 1;
        Parser.Next();
        if (!ExpectToken(Parser, tkIdentifier, ecIdentifierExpected)) return false;
        if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
        continue;
      case tkImplementation:
        if (state != 4 && state != 5) break;
        state = 6;
        Parser.Next();
        continue;
      case tkInterface:
        if (state != 2) break;
        state = 4;
        Parser.Next();
        continue;
      case tkUnit:
        if (state != 0 || !AllowUnit) break;
        state = 2;
        IsUnit = true;
        Parser.Next();
        if (!ExpectToken(Parser, tkIdentifier, ecIdentifierExpected)) return false;
        if (!ExpectToken(Parser, tkSemicolon, ecSemicolonExpected)) return false;
        continue;
      case tkUses:
        if (state != 0 && state != 1 && state != 2 && state != 4) break;
        state = state == 4 ? 5 : 3;
        if (!ProcessUses()) return false;
        continue;
      case tkProcedure:
      case tkFunction:
        // Routines met in the interface part are processed with true and leave state at 4 or 5;
        // anywhere else they move state to 3.
        if (state == 4 || state == 5) {
          if (!ProcessFunction(true)) return false;
        } else {
          state = 3;
          if (!ProcessFunction(false)) return false;
        }
        continue;
      case tkLabel:
        state = 3;
        if (!ProcessLabel(main)) return false;
        continue;
      case tkVar:
        state = 3;
        if (!ProcessVar(nullptr)) return false;
        continue;
      case tkConst:
        state = 3;
        if (!ProcessConst()) return false;
        continue;
      case tkType:
        state = 3;
        if (!ProcessType()) return false;
        continue;
      case tkBegin: {
        const int before = FErrorCount;
        if (!CompileBlock(*GlobalBlock)) return false;
        // The first token after the final period is read but never compiled:
        // a lexer complaint about it stays a message and fails nothing.
        FErrorCount = before;
        return true;
      }
      case tkEnd:
        // A bare end is allowed only for units or when AllowNoBegin is set, and must be followed
        // by a period.
        if (!AllowNoBegin && !IsUnit) break;
        Parser.Next();
        if (Parser.TokenKind != tkPeriod) {
          AddError("", ecPeriodExpected, "");
          return false;
        }
        return true;
      default:
        break;
    }
    AddError("", ecBeginExpected, "");
    return false;
  }
}

bool TSePascalCompiler::ProcessUses() {
  // SYSTEM is listed beforehand, so naming it again in uses is reported as a duplicate.
  std::vector<std::string> units{"SYSTEM"};
  Parser.Next();
  for (;;) {
    if (Parser.TokenKind != tkIdentifier) {
      AddError("", ecIdentifierExpected, "");
      return false;
    }
    std::string name = Parser.Token;
    if (std::find(units.begin(), units.end(), name) != units.end()) {
      AddError("", ecDuplicateIdentifier, name);
      return false;
    }
    units.push_back(name);
    // Each unit goes to the host before the next token is read, so what the host registers is
    // visible to the rest of the source.
    if (!CallUses(name)) return false;
    Parser.Next();
    if (Parser.TokenKind == tkSemicolon) {
      Parser.Next();
      return true;
    }
    // A missing comma between names is reported as a missing semicolon.
    if (!ExpectToken(Parser, tkComma, ecSemicolonExpected)) return false;
  }
}

bool TSePascalCompiler::ProcessConst() {
  Parser.Next();
  // A const section needs at least one name. The loop then ends at the first token that is not an
  // identifier.
  if (Parser.TokenKind != tkIdentifier) {
    AddError("", ecIdentifierExpected, "");
    return false;
  }
  while (Parser.TokenKind == tkIdentifier) {
    std::string name = Parser.Token;
    if (IsDuplicate(name)) {
      AddError("", ecDuplicateIdentifier, Parser.RawToken());
      return false;
    }
    Parser.Next();
    if (!ExpectToken(Parser, tkEqual, ecIsExpected)) return false;
    // Reads the value up to the semicolon; on failure it returns null, leaving its own error
    // message.
    std::unique_ptr<TSeConstValue> v = ReadConstant(*this, Parser, tkSemicolon);
    if (!v) return false;
    if (Parser.TokenKind != tkSemicolon) {
      AddError("", ecSemicolonExpected, "");
      return false;
    }
    auto c = std::make_unique<TSeConstant>();
    c->SetName(name);
    c->Value = std::move(v);
    Constants.push_back(std::move(c));
    Parser.Next();
  }
  return true;
}

bool TSePascalCompiler::ResolveLabels(TSeInternalProcedure& Proc) {
  // A label still at 0xFFFFFFFF was declared but never placed, which is an error.
  for (const TSeLabel& l : Proc.Labels)
    if (l.Position == 0xFFFFFFFFu) {
      AddError("", ecUnSetLabel, l.Name);
      return false;
    }
  // Position is the code offset just after a goto's 4-byte operand, and the operand gets Target -
  // Position. For example, an operand ending at 120 with its label at 40 gets 40 - 120, stored as
  // 0xFFFFFFB0. Entries with an unknown label or an offset outside the code are skipped.
  for (auto it = Proc.Gotos.rbegin(); it != Proc.Gotos.rend(); ++it) {
    if (it->LabelIndex >= Proc.Labels.size() || it->Position < 4 || it->Position > Proc.Data.size())
      continue;
    std::uint32_t target = Proc.Labels[it->LabelIndex].Position;
    PatchU32(Proc.Data, it->Position - 4, target - it->Position);
  }
  return true;
}

bool TSePascalCompiler::Finish() {
  // Resolves the labels of the main procedure.
  if (!ResolveLabels(*GlobalBlock->Proc)) return false;
  for (auto& p : Procs) {
    auto* ip = SeAsInternal(p.get());
    // A forward declaration never given a body fails the compile, reported at its declaration.
    if (ip && ip->Forwarded) {
      AddErrorAt(ecUnsatisfiedForward, ip->Name, static_cast<std::uint32_t>(ip->DeclarePosition),
                 ip->DeclareRow, ip->DeclareCol);
      return false;
    }
  }
  if (OnExportCheck) {
    for (auto& p : Procs) {
      auto* ip = SeAsInternal(p.get());
      // The host sees every script procedure with its readable declaration; a false answer stops
      // the compile.
      if (ip && !OnExportCheck(*this, *ip, ip->Decl.ReadableText())) return false;
    }
  }
  // Each unused global variable gets hint 0 at its declaration. Hints do not count as errors.
  for (auto& v : Vars) {
    if (v->Used) continue;
    TSePascalCompilerMessage* m = AddHint("", 0, v->Name);
    m->Position = static_cast<std::uint32_t>(v->DeclarePosition);
    m->Row = v->DeclareRow;
    m->Col = v->DeclareCol;
  }
  return FErrorCount == 0;
}

// Appends 21 bytes: tag 4 and then five 32-bit values. With no procedure the code position is 0.
void TSePascalCompiler::AddDebugPositionRecord(int ProcNo, TSeInternalProcedure* Proc) {
  // Record 4: procedure, code position, source position, row, column.
  const std::uint32_t v[5] = {static_cast<std::uint32_t>(ProcNo),
                              static_cast<std::uint32_t>(Proc ? Proc->Data.size() : 0), Parser.Position,
                              static_cast<std::uint32_t>(Parser.Row),
                              static_cast<std::uint32_t>(Parser.GetCol())};
  DebugOutput.push_back('\4');
  // On little-endian hosts the array's bytes already have the image's byte order and are appended
  // in one step; other hosts store each value through SeStoreLong.
  if constexpr (std::endian::native == std::endian::little) {
    // The values' own bytes, copied once (a record assembled on the stack
    // first would be read back before its parts are stored).
    DebugOutput.append(reinterpret_cast<const char*>(v), sizeof v);
  } else {
    char rec[20];
    for (int k = 0; k < 5; ++k) SeStoreLong(rec + 4 * k, v[k]);
    DebugOutput.append(rec, sizeof rec);
  }
}

// Writes a 0, then one name and a byte 1 for each entry of Procs in order. Main and externals
// without a routine get an empty name, so the i-th name still belongs to procedure i. Then come 0,
// 1, each global's name with a 1, and a closing 0.
void TSePascalCompiler::WriteGlobalDebugNames() {
  PutU8(DebugOutput, 0);
  for (auto& p : Procs) {
    if (auto* ep = SeAsExternal(p.get())) {
      if (ep->RegProc) DebugOutput += ep->RegProc->Name;
    } else if (auto* ip = SeAsInternal(p.get())) {
      if (ip != GlobalBlock->Proc) DebugOutput += ip->Name;
    }
    PutU8(DebugOutput, 1);
  }
  PutU8(DebugOutput, 0);
  PutU8(DebugOutput, 1);
  for (auto& v : Vars) {
    DebugOutput += v->Name;
    PutU8(DebugOutput, 1);
  }
  PutU8(DebugOutput, 0);
}

// One code byte, with the export flag OR'd in, then any fields for the kind, and the name when the
// type is exported.
void TSePascalCompiler::WriteTypeRecord(TSeType* Type) {
  std::uint8_t flag = Type->ExportName ? kSeExportedTypeFlag : 0;
  switch (Type->BaseType) {
    case SeCode::Class: {
      // Every class value is one resource pointer of the kind "Class".
      auto* ct = dynamic_cast<TSeClassType*>(Type);
      // A class is written as a resource pointer, named after its self type's resource when that
      // exists and "Class" otherwise.
      TSeType* self = ct && ct->ClassInterface ? SeResolveLink(ct->ClassInterface->SelfType()) : nullptr;
      auto* rp = dynamic_cast<TSeResourcePtrType*>(self);
      PutU8(Output, SeCode::ResourcePointer | flag);
      PutText32(Output, rp ? std::string_view(rp->ResourceName) : std::string_view("Class"));
      break;
    }
    case SeCode::Enum: {
      auto* e = dynamic_cast<TSeEnumType*>(Type);
      std::int32_t high = e ? e->HighValue : 0;
      // The smallest unsigned code that holds the highest value. For example, a HighValue of 1
      // gives U8 and one of 300 gives U16.
      std::uint8_t code = high <= 255 ? SeCode::U8 : high <= 65535 ? SeCode::U16 : SeCode::U32;
      PutU8(Output, code | flag);
      break;
    }
    case SeCode::ResourcePointer: {
      auto* rp = dynamic_cast<TSeResourcePtrType*>(Type);
      PutU8(Output, SeCode::ResourcePointer | flag);
      PutText32(Output, rp ? std::string_view(rp->ResourceName) : std::string_view());
      break;
    }
    case SeCode::Set: {
      auto* s = dynamic_cast<TSeSetType*>(Type);
      PutU8(Output, SeCode::Set | flag);
      PutU32(Output, static_cast<std::uint32_t>(s ? s->BitSize() : 0));
      break;
    }
    case SeCode::Array:
    case SeCode::StaticArray: {
      auto* a = dynamic_cast<TSeArrayType*>(Type);
      PutU8(Output, Type->BaseType | flag);
      // The element's type number, which NumberType has already given it; -1 when there is no
      // element type. A static array also carries its length, 0 when the type is not a
      // static-array object.
      PutU32(Output, static_cast<std::uint32_t>(a && a->ElementType ? GetTypeNo(a->ElementType) : -1));
      if (auto* sa = dynamic_cast<TSeStaticArrayType*>(Type)) PutU32(Output, sa->Length);
      else if (Type->BaseType == SeCode::StaticArray) PutU32(Output, 0);
      break;
    }
    case SeCode::Record: {
      auto* r = dynamic_cast<TSeRecordType*>(Type);
      PutU8(Output, SeCode::Record | flag);
      // The field count, followed by each field's type number.
      PutU32(Output, static_cast<std::uint32_t>(r ? r->Fields.size() : 0));
      if (r)
        for (TSeRecordFieldTypeDef& f : r->Fields) PutU32(Output, static_cast<std::uint32_t>(GetTypeNo(f.FieldType)));
      break;
    }
    default:
      PutU8(Output, Type->BaseType | flag);
      break;
  }
  if (flag) PutText32(Output, Type->Name);
}

void TSePascalCompiler::WriteImage() {
  Output.clear();
  // Room for the whole image at once (the estimate is generous for the
  // tables; the code sizes are known).
  std::size_t estimate = 64 + 64 * (UsedTypes.size() + Procs.size()) + 8 * Vars.size();
  for (TSeType* t : UsedTypes) estimate += t->Name.size() + 4 * (t->BaseType == SeCode::Record ? 64 : 0);
  for (auto& p : Procs)
    if (auto* ip = SeAsInternal(p.get())) estimate += ip->Data.size() + 2 * ip->Name.size();
  TakeSpareText(Output, estimate);
  Output.reserve(estimate);
  // Stays kSeNoProc when no procedure is named !MAIN.
  std::uint32_t mainNo = kSeNoProc;
  for (std::size_t i = 0; i < Procs.size(); ++i) {
    auto* ip = SeAsInternal(Procs[i].get());
    if (ip && std::string_view(ip->Name) == "!MAIN") {
      mainNo = static_cast<std::uint32_t>(i);
      break;
    }
  }
  // The header is seven 32-bit words: magic, build, the counts of types, procedures and variables,
  // the main procedure's index, and 0.
  PutU32(Output, kSeImageMagic);
  PutU32(Output, kSeImageBuild);
  PutU32(Output, static_cast<std::uint32_t>(UsedTypes.size()));
  PutU32(Output, static_cast<std::uint32_t>(Procs.size()));
  PutU32(Output, static_cast<std::uint32_t>(Vars.size()));
  PutU32(Output, mainNo);
  PutU32(Output, 0);

  // size() is read on every pass, so a type numbered while writing a record is still written.
  for (std::size_t i = 0; i < UsedTypes.size(); ++i) WriteTypeRecord(UsedTypes[i]);

  for (auto& p : Procs) {
    if (auto* ep = SeAsExternal(p.get())) {
      TSeRegProc* rp = ep->RegProc;
      // The name is written when the routine asks for it or has no import data; otherwise an empty
      // name is written. It is cut to 255 bytes to fit its one-byte length.
      std::string name = rp && (rp->NameInImage || rp->ImportData.empty()) ? rp->Name : std::string();
      if (name.size() > 255) name.resize(255);
      bool withImport = rp && !rp->ImportData.empty();
      PutU8(Output, withImport ? kSeProcExternal | kSeProcExported : kSeProcExternal);
      PutU8(Output, static_cast<std::uint8_t>(name.size()));
      Output += name;
      if (withImport) PutText32(Output, rp->ImportData);
    } else if (auto* ip = SeAsInternal(p.get())) {
      // Two zero words hold the places of the code offset and length. They are patched at
      // OutputDeclPosition + 1 and + 5 once the code is appended below.
      ip->OutputDeclPosition = static_cast<std::uint32_t>(Output.size());
      PutU8(Output, ip->ExportMode ? kSeProcExported : 0);
      PutU32(Output, 0);
      PutU32(Output, 0);
      if (ip->ExportMode) {
        // An exported procedure also carries its name.
        PutText32(Output, ip->Name);
        // Every export carries its declaration: native callers make the
        // result cell of the declared type from it.
        PutText32(Output, ip->Decl.ExportText());
      }
    }
  }

  for (auto& v : Vars) {
    // Each global variable's type number followed by a zero byte.
    PutU32(Output, static_cast<std::uint32_t>(v->VarTypeNo()));
    PutU8(Output, 0);
  }

  for (auto& p : Procs) {
    auto* ip = SeAsInternal(p.get());
    if (!ip) continue;
    // A procedure without code gets the single return byte, so every entry has code to run.
    std::string_view code = ip->Data.empty() ? kEmptyCode : std::string_view(ip->Data);
    // The offset is absolute within Output and points at where this procedure's code is appended
    // next.
    PatchU32(Output, ip->OutputDeclPosition + 1, static_cast<std::uint32_t>(Output.size()));
    PatchU32(Output, ip->OutputDeclPosition + 5, static_cast<std::uint32_t>(code.size()));
    Output.append(code);
  }
}

}  // namespace ny
