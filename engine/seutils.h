// The bottom layer of the script engine: the name hash that every symbol
// table of the compiler and of the virtual machine uses, a few text helpers,
// the engine's pointer and string lists and the Pascal lexer.
//
// All texts are 8-bit (Windows-1250) byte strings. Names in the engine are
// case-insensitive: they are stored in their ASCII upper-case form together
// with their SeNameHash, and a lookup compares the hash before the name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ny {

// ---------------------------------------------------------------------------
// Name hash and text helpers

// 32-bit hash of a name: start with 0, for each byte rotate left by 7 and add
// the byte (mod 2^32). Callers hash the upper-case form of a name.
constexpr std::uint32_t SeNameHash(std::string_view Name) noexcept {
  std::uint32_t h = 0;
  for (unsigned char c : Name) h = ((h << 7) | (h >> 25)) + c;
  return h;
}

// Decimal text of Value ("-" for negatives).
std::string SeIntToText(std::int32_t Value);
// Value of a decimal text with an optional sign; -1 when the text is not a
// valid 32-bit integer.
std::int32_t SeTextToInt(std::string_view Text);
// As SeTextToInt, Default when the text is not valid.
std::int32_t SeTextToIntDef(std::string_view Text, std::int32_t Default);
// The characters before the first blank (the whole text without a blank).
std::string SeFirstWord(std::string_view Text);
// Removes and returns the characters before the first blank together with that
// blank; without a blank returns all of Text and leaves it empty.
std::string SeTakeFirstWord(std::string& Text);
// Copies with only the ASCII letters changed; bytes 128..255 stay as they are.
std::string SeUpperCase(std::string_view Text);
std::string SeLowerCase(std::string_view Text);

// ---------------------------------------------------------------------------
// TSeList: a list of untyped pointers that never owns its items. Bad indexes
// never fail: reads give nullptr, writes and deletes are ignored.
class TSeList {
 public:
  TSeList();
  virtual ~TSeList();
  TSeList(const TSeList&) = delete;
  TSeList& operator=(const TSeList&) = delete;

  // The list is compacted after this many changes.
  static constexpr std::uint32_t kCompactAfter = 128;

  // Appends Item and returns its index. Inline while there is room and no
  // compaction is due (every push of the executor comes here).
  int Add(void* Item) {
    if (FCount < FCapacity && FChanges < kCompactAfter) {
      ++FChanges;
      FItems[FCount] = Item;
      return static_cast<int>(FCount++);
    }
    return AddSlow(Item);
  }
  // Add for a list used as a stack: not counted as a change (compaction
  // only ever keeps such a list at its size).
  int Push(void* Item) {
    if (FCount < FCapacity) {
      FItems[FCount] = Item;
      return static_cast<int>(FCount++);
    }
    return AddSlow(Item);
  }
  // Room for N more items without growing, and pushes into that room (in
  // order, the count and the item block read once).
  bool HasRoom(std::size_t N) const noexcept { return FCapacity - FCount >= N; }
  template <typename... T>
  void PushInRoom(T*... Items) noexcept {
    void** at = FItems + FCount;
    FCount += sizeof...(Items);
    ((*at++ = Items), ...);
  }
  void* GetItem(int Index) const noexcept {
    return (Index >= 0 && static_cast<std::size_t>(Index) < FCount) ? FItems[Index] : nullptr;
  }
  void SetItem(int Index, void* Item) noexcept {
    if (Index >= 0 && static_cast<std::size_t>(Index) < FCount) FItems[Index] = Item;
  }
  // Removes the item and moves the later ones down by one.
  void Delete(int Index);
  // Removes every item (the items themselves are not freed) and compacts.
  virtual void Clear();

  int Count() const noexcept { return static_cast<int>(FCount); }
  int Capacity() const noexcept { return static_cast<int>(FCapacity); }
  // Direct access to the item block for hot loops (valid up to the next
  // change of the list).
  void** Items() const noexcept { return FItems; }

  // Removes the last item without releasing anything (no compaction), for
  // stack-like use. Ignored on an empty list.
  __attribute__((always_inline)) void Pop() noexcept {
    if (FCount) --FCount;
  }
  // Pop down to Count items, for a caller that has just read the count and
  // knows Count is not above it (nothing is checked or released).
  __attribute__((always_inline)) void PopTo(std::size_t Count) noexcept { FCount = Count; }

 private:
  int AddSlow(void* Item);
  void Compact();
  void** FItems;
  // Not 32 bits wide: a store of a script number (a 32-bit value written
  // through a pointer) then cannot alias the count, and hot code need not
  // read it again after one.
  std::size_t FCapacity;
  std::size_t FCount;
  std::uint32_t FChanges;
};

// TSeStringList: a list of 8-bit strings that owns its strings. Out-of-range
// reads give the empty text; out-of-range writes and deletes are ignored.
class TSeStringList {
 public:
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  int Add(std::string Text);
  const std::string& GetItem(int Index) const noexcept;
  void SetItem(int Index, std::string Text);
  void Delete(int Index);
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::string> FItems;
};

// ---------------------------------------------------------------------------
// The Pascal lexer

enum TSePasToken : std::uint8_t {
  tkEof = 0, tkComment, tkWhitespace, tkIdentifier, tkSemicolon, tkComma,
  tkPeriod, tkColon, tkOpenRound, tkCloseRound, tkOpenBlock, tkCloseBlock,
  tkAssignment, tkEqual, tkNotEqual, tkGreater, tkGreaterEqual, tkLess,
  tkLessEqual, tkPlus, tkMinus, tkDivide, tkMultiply, tkInteger, tkReal,
  tkString, tkChar, tkHexInteger, tkAddressOf, tkDereference, tkTwoDots,
  // reserved words, 31..95
  tkAnd, tkArray, tkBegin, tkCase, tkConst, tkDiv, tkDo, tkDownto, tkElse,
  tkEnd, tkFor, tkFunction, tkIf, tkIn, tkMod, tkNot, tkOf, tkOr, tkProcedure,
  tkProgram, tkRepeat, tkRecord, tkSet, tkShl, tkShr, tkThen, tkTo, tkType,
  tkUntil, tkUses, tkVar, tkWhile, tkWith, tkXor, tkExit, tkBreak, tkClass,
  tkConstructor, tkDestructor, tkInherited, tkPrivate, tkPublic, tkPublished,
  tkProtected, tkProperty, tkVirtual, tkOverride, tkAs, tkIs, tkUnit,
  tkContinue, tkTry, tkExcept, tkFinally, tkExternal, tkForward, tkExport,
  tkLabel, tkGoto, tkChr, tkOrd, tkInterface, tkImplementation, tkOut, tkNil,
};
static_assert(tkTwoDots == 30 && tkAnd == 31 && tkNil == 95);

// Token kind of a reserved word given in upper case; tkIdentifier when the
// word is not reserved.
TSePasToken SeReservedWord(std::string_view UpperWord) noexcept;

enum TSeParserErrorKind : std::uint8_t {
  iNoError = 0,
  iCommentError = 1,      // unterminated comment
  iStringError = 2,       // unterminated string
  iCharError = 3,         // bad character code
  iSyntaxError = 4,       // invalid character
};

class TSePascalParser;
using TSeParserErrorEvent = std::function<void(TSePascalParser& Parser, TSeParserErrorKind Kind)>;

// Turns a script source (or a declaration string) into tokens. SetText makes
// the first token current; Next advances. The lexer raises nothing: an error
// makes the token tkEof, calls OnParserError, and leaves the position at the
// start of the offending text, so the next call reports the same error again.
class TSePascalParser {
 public:
  // Stores the text (up to its first NUL byte) and makes the first token
  // current.
  void SetText(std::string_view Source);
  void Next();
  // 1-based column of the current token.
  int GetCol() const noexcept { return static_cast<int>(Position - LineStart) + 1; }

  std::string Text;
  std::uint32_t LineStart = 0;   // offset of the first character of the row
  std::int32_t Row = 1;          // 1-based row of the current position
  std::uint32_t Position = 0;    // offset of the current token
  std::uint32_t TokenLength = 0;
  TSePasToken TokenKind = tkEof;
  std::string Token;             // upper-cased for identifiers
  // The current token as written: identifiers, numbers, texts, character
  // codes, and comments and blanks when reported; empty for the others.
  // A view into Text, valid until SetText.
  std::string_view RawToken() const noexcept {
    switch (TokenKind) {
      case tkIdentifier: case tkComment: case tkWhitespace: case tkInteger: case tkReal:
      case tkString: case tkChar: case tkHexInteger:
        return Position <= Text.size() ? std::string_view(Text).substr(Position, TokenLength)
                                       : std::string_view();
      default: return {};
    }
  }
  TSeParserErrorEvent OnParserError;
  bool EnableComments = false;
  bool EnableWhitespace = false;

 private:
  // Scans one token at Position; returns its kind and sets Length, or
  // reports an error kind.
  TSeParserErrorKind ScanToken(TSePasToken& Kind, std::uint32_t& Length);
  // Next's general loop (every token, blanks and comments when reported,
  // errors), and its take of the frequent tokens at Position.
  void NextScanned();
  bool TakeFrequent(const unsigned char* s, unsigned char first);
  unsigned char At(std::uint32_t i) const noexcept {
    return i < Text.size() ? static_cast<unsigned char>(Text[i]) : 0;
  }
  // Counts a line break at i (CR, CR LF or LF); returns the characters taken.
  std::uint32_t TakeLineBreak(std::uint32_t i);
};

}  // namespace ny
