// The Classes unit of the standard imports.
#include "engine/seimport_classes.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "engine/seconv.h"
#include "engine/seevents.h"
#include "engine/seimport_table.h"
#include "platform/core/Bits.h"
#include "platform/core/Collections.h"
#include "platform/core/Parser.h"
#include "platform/core/StringLists.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {

// ---- string lists -------------------------------------------------------------

TDuplicates GetDuplicates(TStringList& Self) { return Self.Duplicates; }
// The check compares unsigned ordinals, so any value past dupError, such as an ordinal of 3
// reached by a cast in the script, raises a range error before it is stored. Negative values
// become large unsigned numbers and are refused the same way.
void SetDuplicates(TStringList& Self, TDuplicates Value) {
  if (static_cast<unsigned>(Value) > static_cast<unsigned>(TDuplicates::dupError))
    throw ERangeError("Range check error");
  Self.Duplicates = Value;
}

// ---- streams --------------------------------------------------------------------
//
// Read, Write, ReadBuffer and WriteBuffer move bytes between the stream and
// a script string. They never go beyond the string's length, and Read
// writes only into the script's own variable (a var parameter).

std::int32_t Clamp(std::int32_t Count, const std::string& Buffer) {
  // The count is widened to 64 bits so the string's size_t length fits the comparison. For a
  // 10-byte string, -5 gives 0, 4 gives 4 and 100 gives 10. The result always fits 32 bits: it is
  // either at most Count or a length smaller than Count.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(Buffer.size())));
}

// Reads into the bytes the string already has and never resizes it. A script must set the string's
// length first: an empty string reads nothing, whatever Count is. The answer is the number of
// bytes the stream delivered.
std::int32_t StreamRead(TStream& Self, std::string& Buffer, std::int32_t Count) {
  return Self.Read(Buffer.data(), Clamp(Count, Buffer));
}

// Writes at most the string's length. A larger Count is cut back silently, so the answer can be
// smaller than the count asked for.
std::int32_t StreamWrite(TStream& Self, const std::string& Buffer, std::int32_t Count) {
  return Self.Write(Buffer.data(), Clamp(Count, Buffer));
}

// Unlike Read, a count that Clamp would change is refused, not shortened. With a 10-byte string,
// Count 20 or -1 raises EReadError before the stream is touched.
void StreamReadBuffer(TStream& Self, std::string& Buffer, std::int32_t Count) {
  if (Count != Clamp(Count, Buffer)) throw EReadError("Stream read error");
  Self.ReadBuffer(Buffer.data(), Count);
}

// Same rule as ReadBuffer: only a count from 0 up to the string's length reaches the stream, and
// any other raises EWriteError.
void StreamWriteBuffer(TStream& Self, const std::string& Buffer, std::int32_t Count) {
  if (Count != Clamp(Count, Buffer)) throw EWriteError("Stream write error");
  Self.WriteBuffer(Buffer.data(), Count);
}

// Positions and sizes are 32-bit for scripts.
std::int32_t Low32(std::int64_t X) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(X)); }

// Origins 0, 1 and 2 are the soFromBeginning, soFromCurrent and soFromEnd constants declared for
// scripts below. Any other origin answers -1 without moving the stream.
std::int32_t StreamSeek(TStream& Self, std::int32_t Offset, std::uint16_t Origin) {
  if (Origin > 2) return -1;
  return Low32(Self.Seek(Offset, static_cast<TSeekOrigin>(Origin)));
}

// The count goes through unchanged, and only the 64-bit answer is cut to its low 32 bits.
std::int32_t StreamCopyFrom(TStream& Self, TStream* Source, std::int32_t Count) {
  return Low32(Self.CopyFrom(Source, Count));
}

// Low32 keeps the low 32 bits as a signed number, so a position of 0x80000000 reads as -2147483648
// and one of 0x100000000 as 0.
std::int32_t StreamGetPosition(TStream& Self) { return Low32(Self.GetPosition()); }
void StreamSetPosition(TStream& Self, std::int32_t Pos) { Self.SetPosition(Pos); }
std::int32_t StreamGetSize(TStream& Self) { return Low32(Self.GetSize()); }
void MemoryStreamSetSize(TMemoryStream& Self, std::int32_t NewSize) { Self.SetSize(NewSize); }

// Descriptors of the file streams that scripts opened, with the script
// (its executor's handle) and the stream (its object handle). A script may
// wrap only a descriptor of a file stream it opened itself and that is
// still open; the wrapping stream stops working when that file stream goes.
struct ScriptFiles {
  // The opener's executor handle and the stream's object handle. Handles rather than pointers let
  // a lookup detect a stream that has since been freed.
  struct Entry {
    Handle Exec = kNilHandle;
    Handle Stream = kNilHandle;
  };
  // Guards ByFd, which every script's constructor calls read and change.
  std::mutex Lock;
  // Keyed by the descriptor number. A number can be reused after its file closes, so an entry is
  // only trusted after NewHandleStream checks it against the live stream.
  std::unordered_map<int, Entry> ByFd;
};
ScriptFiles& OpenedFiles() {
  // A function-local static, built on first use and shared by all executors.
  static ScriptFiles f;
  return f;
}

// TFileStream.Create(FileName, Mode): the stream is remembered as the
// calling script's.
bool NewFileStream(TSeInvokeArgs& C) {
  // Any other call shape, such as a var argument, a missing result or a result that is not a class
  // value, answers false before a file is opened.
  if (C.Count != 2 || !C.HasResult || C.VarFlags[0] || C.VarFlags[1] || !SeIsClassValue(C.Result)) return false;
  bool ok = true;
  const std::string name = SeReadText(C.Args[0], ok);
  const std::int64_t mode = SeReadOrdinal(C.Args[1], ok);
  if (!ok) return false;
  // If opening the file throws, nothing has been recorded yet and the table is unchanged.
  auto* s = new TFileStream(name, static_cast<std::uint16_t>(mode));
  {
    ScriptFiles& f = OpenedFiles();
    std::lock_guard<std::mutex> g(f.Lock);
    // Assignment replaces any earlier entry under the same descriptor number, so a reused number
    // now belongs to this script and this stream.
    f.ByFd[s->FileHandle()] = {SeExecHandle(C.Exec), s->GetHandle()};
  }
  SeSetValueObject(C.Result, s);
  return true;
}

// THandleStream.Create(AHandle): only a descriptor of an open file stream
// that this script opened.
bool NewHandleStream(TSeInvokeArgs& C) {
  // Same call-shape check as NewFileStream, for one value argument.
  if (C.Count != 1 || !C.HasResult || C.VarFlags[0] || !SeIsClassValue(C.Result)) return false;
  bool ok = true;
  const std::int64_t fd = SeReadOrdinal(C.Args[0], ok);
  if (!ok) return false;
  TFileStream* owner = nullptr;
  // Values outside 0..INT32_MAX cannot be a recorded descriptor and go straight to the error
  // below. This also keeps the narrowing cast to int exact.
  if (fd >= 0 && fd <= INT32_MAX) {
    ScriptFiles& f = OpenedFiles();
    std::lock_guard<std::mutex> g(f.Lock);
    auto it = f.ByFd.find(static_cast<int>(fd));
    if (it != f.ByFd.end()) {
      // A null answer means the stream behind the entry is gone. A stream whose descriptor no
      // longer matches no longer owns that number. Either way the stale entry is erased.
      owner = ObjectFromHandle<TFileStream>(it->second.Stream);
      if (!owner || owner->FileHandle() != fd) {
        f.ByFd.erase(it);
        owner = nullptr;
      } else if (it->second.Exec != SeExecHandle(C.Exec)) {
        owner = nullptr;
      }
    }
  }
  // Every refusal ends here, whether the number is unknown, stale, another script's or out of
  // range.
  if (!owner) throw EStreamError("Handle " + std::to_string(fd) + " is not a stream this script opened");
  // The owning file stream is handed to the new stream, which stops working once that file stream
  // is freed.
  SeSetValueObject(C.Result, new THandleStream(static_cast<int>(fd), owner));
  return true;
}

// ---- parser ---------------------------------------------------------------------

TParser* NewParser(TStream* Stream) { return new TParser(Stream); }
// Cut to 32 bits like the stream positions above.
std::int32_t ParserSourcePos(TParser& Self) { return Low32(Self.SourcePos()); }

// ---- collections ----------------------------------------------------------------

// An item of the collection's item class, put into the collection; a plain
// TCollectionItem without one.
TCollectionItem* NewCollectionItem(TCollection* Collection) {
  // Add makes an item of the collection's item class and inserts it. A nil collection gives a
  // free-standing plain item.
  if (Collection) return Collection->Add();
  return new TCollectionItem;
}

// ---- the tables -----------------------------------------------------------------

const TSeImportClass& StreamTable() {
  // Each table is built once, on its first call, and its address is then stable.
  // ImportClassesUnitCompileTime relies on that when it compares a table's address. In SeProperty
  // the last argument is 1 exactly where no setter is given.
  static const TSeImportClass t{"TStream", "TObject", &TStream::StaticClassInfo, {
      SeVirtualMethod<&StreamRead>("function READ(var BUFFER:STRING;COUNT:LONGINT):LONGINT"),
      SeVirtualMethod<&StreamWrite>("function WRITE(BUFFER:STRING;COUNT:LONGINT):LONGINT"),
      SeVirtualMethod<&StreamSeek>("function SEEK(OFFSET:LONGINT;ORIGIN:WORD):LONGINT"),
      SeMethod<&StreamReadBuffer>("procedure READBUFFER(var BUFFER:STRING;COUNT:LONGINT)"),
      SeMethod<&StreamWriteBuffer>("procedure WRITEBUFFER(BUFFER:STRING;COUNT:LONGINT)"),
      SeMethod<&StreamCopyFrom>("function COPYFROM(SOURCE:TSTREAM;COUNT:LONGINT):LONGINT"),
      SeProperty<&StreamGetPosition, &StreamSetPosition>("POSITION", "LONGINT", 0),
      SeProperty<&StreamGetSize, nullptr>("SIZE", "LONGINT", 1),
  }};
  return t;
}

const TSeImportClass& StringsTable() {
  // In a property's type text the first word is the value type and any further words are index
  // types. So Strings is a String indexed by Integer, Objects a TObject indexed by Integer, and
  // Values a String indexed by a String name.
  static const TSeImportClass t{"TStrings", "TPersistent", &TStrings::StaticClassInfo, {
      SeVirtualMethod<&TStrings::Add>("function Add(S: string): Integer;"),
      SeMethod<&TStrings::Append>("procedure Append(S: string);"),
      SeVirtualMethod<&TStrings::AddStrings>("procedure AddStrings(Strings: TStrings);"),
      SeVirtualMethod<&TStrings::Clear>("procedure Clear;"),
      SeVirtualMethod<&TStrings::Delete>("procedure Delete(Index: Integer);"),
      SeVirtualMethod<&TStrings::IndexOf>("function IndexOf(const S: string): Integer; "),
      SeVirtualMethod<&TStrings::Insert>("procedure Insert(Index: Integer; S: string); "),
      SeProperty<&TStrings::GetCount, nullptr>("Count", "Integer", 1),
      SeProperty<&TStrings::GetTextStr, &TStrings::SetTextStr>("Text", "String", 0),
      SeProperty<&TStrings::GetCommaText, &TStrings::SetCommaText>("CommaText", "String", 0),
      SeVirtualMethod<&TStrings::LoadFromFile>("procedure LoadFromFile(FileName: string); "),
      SeVirtualMethod<&TStrings::SaveToFile>("procedure SaveToFile(FileName: string); "),
      SeProperty<&TStrings::Get, &TStrings::Put>("Strings", "String Integer", 0),
      SeProperty<&TStrings::GetObject, &TStrings::PutObject>("Objects", "TObject Integer", 0),
      SeMethod<&TStrings::BeginUpdate>("procedure BeginUpdate;"),
      SeMethod<&TStrings::EndUpdate>("procedure EndUpdate;"),
      SeMethod<&TStrings::Equals>("function Equals(Strings: TStrings): Boolean;"),
      SeVirtualMethod<&TStrings::Exchange>("procedure Exchange(Index1, Index2: Integer);"),
      SeMethod<&TStrings::IndexOfName>("function IndexOfName(Name: string): Integer;"),
      SeVirtualMethod<&TStrings::LoadFromStream>("procedure LoadFromStream(Stream: TStream); "),
      SeVirtualMethod<&TStrings::Move>("procedure Move(CurIndex, NewIndex: Integer); "),
      SeVirtualMethod<&TStrings::SaveToStream>("procedure SaveToStream(Stream: TStream); "),
      SeVirtualMethod<&TStrings::SetText>("procedure SetText(Text: PChar); "),
      SeProperty<&TStrings::GetName, nullptr>("Names", "String Integer", 1),
      SeProperty<&TStrings::GetValue, &TStrings::SetValue>("Values", "String String", 0),
      SeVirtualMethod<&TStrings::AddObject>("function ADDOBJECT(S:STRING;AOBJECT:TOBJECT):INTEGER"),
      SeMethod<&TStrings::Append>("procedure APPEND(S:STRING)"),
      SeVirtualMethod<&TStrings::GetText>("function GETTEXT:PCHAR"),
      SeMethod<&TStrings::IndexOfObject>("function INDEXOFOBJECT(AOBJECT:TOBJECT):INTEGER"),
      SeMethod<&TStrings::InsertObject>("procedure INSERTOBJECT(INDEX:INTEGER;S:STRING;AOBJECT:TOBJECT)"),
  }};
  return t;
}

const TSeImportClass& StringListTable() {
  // Duplicates goes through the range-checked setter above rather than the field. TDUPLICATES and
  // TNOTIFYEVENT are declared by ImportClassesUnitCompileTime before this table is imported.
  static const TSeImportClass t{"TStringList", "TStrings", &TStringList::StaticClassInfo, {
      SeVirtualMethod<&TStringList::Find>("function FIND(S:STRING;var INDEX:INTEGER):BOOLEAN"),
      SeVirtualMethod<&TStringList::Sort>("procedure SORT"),
      SeProperty<&GetDuplicates, &SetDuplicates>("DUPLICATES", "TDUPLICATES", 0),
      SeProperty<&TStringList::GetSorted, &TStringList::SetSorted>("SORTED", "BOOLEAN", 0),
      SeEventProperty<&TStringList::GetOnChange, &TStringList::SetOnChange>("ONCHANGE", "TNOTIFYEVENT"),
      SeEventProperty<&TStringList::GetOnChanging, &TStringList::SetOnChanging>("ONCHANGING", "TNOTIFYEVENT"),
  }};
  return t;
}

const TSeImportClass& BitsTable() {
  static const TSeImportClass t{"TBits", "TObject", &TBits::StaticClassInfo, {
      SeMethod<&TBits::OpenBit>("function OPENBIT:INTEGER"),
      SeProperty<&TBits::GetBit, &TBits::SetBit>("BITS", "BOOLEAN INTEGER", 0),
      SeProperty<&TBits::Size, &TBits::SetSize>("SIZE", "INTEGER", 0),
  }};
  return t;
}

const TSeImportClass& HandleStreamTable() {
  // The constructor is built by hand so its invoker gets the raw call arguments. NewHandleStream
  // needs them to learn the calling executor. The lambda runs once, while the static is
  // initialised.
  static const TSeImportClass t{"THandleStream", "TStream", &THandleStream::StaticClassInfo, [] {
    TSeImportMember create;
    create.Kind = TSeImportKind::Constructor;
    create.Decl = "constructor CREATE(AHANDLE:INTEGER)";
    create.Invoker = &NewHandleStream;
    return std::vector<TSeImportMember>{
        create,
        SeProperty<&THandleStream::FileHandle, nullptr>("HANDLE", "INTEGER", 1),
    };
  }()};
  return t;
}

const TSeImportClass& FileStreamTable() {
  // Built the same way, so NewFileStream can record the opening executor. Only the constructor is
  // listed: Handle and the stream methods come from the ancestor tables.
  static const TSeImportClass t{"TFileStream", "THandleStream", &TFileStream::StaticClassInfo, [] {
    TSeImportMember create;
    create.Kind = TSeImportKind::Constructor;
    create.Decl = "constructor CREATE(FILENAME:STRING;MODE:WORD)";
    create.Invoker = &NewFileStream;
    return std::vector<TSeImportMember>{create};
  }()};
  return t;
}

const TSeImportClass& CustomMemoryStreamTable() {
  // Both saves work on the memory block held by the stream, whatever its position.
  static const TSeImportClass t{"TCustomMemoryStream", "TStream", &TCustomMemoryStream::StaticClassInfo, {
      SeMethod<&TCustomMemoryStream::SaveToStream>("procedure SAVETOSTREAM(STREAM:TSTREAM)"),
      SeMethod<&TCustomMemoryStream::SaveToFile>("procedure SAVETOFILE(FILENAME:STRING)"),
  }};
  return t;
}

const TSeImportClass& MemoryStreamTable() {
  // SetSize goes through MemoryStreamSetSize, so scripts pass a 32-bit size.
  static const TSeImportClass t{"TMemoryStream", "TCustomMemoryStream", &TMemoryStream::StaticClassInfo, {
      SeMethod<&TMemoryStream::Clear>("procedure CLEAR"),
      SeMethod<&TMemoryStream::LoadFromStream>("procedure LOADFROMSTREAM(STREAM:TSTREAM)"),
      SeMethod<&TMemoryStream::LoadFromFile>("procedure LOADFROMFILE(FILENAME:STRING)"),
      SeMethod<&MemoryStreamSetSize>("procedure SETSIZE(NEWSIZE:LONGINT)"),
  }};
  return t;
}

// No module resources here: the constructors name the undeclared type
// THANDLE, so scripts never see them, and nothing is bound.
const TSeImportClass& ResourceStreamTable() {
  static const TSeImportClass t{"TResourceStream", "TCustomMemoryStream", &TResourceStream::StaticClassInfo, {
      SeDeclared("constructor CREATE(INSTANCE:THANDLE;RESNAME:STRING;RESTYPE:PCHAR)"),
      SeDeclared("constructor CREATEFROMID(INSTANCE:THANDLE;RESID:INTEGER;RESTYPE:PCHAR)"),
  }};
  return t;
}

const TSeImportClass& ParserTable() {
  // The parser reads the stream given to Create. SourcePos goes through ParserSourcePos for its
  // 32-bit cut.
  static const TSeImportClass t{"TParser", "TObject", &TParser::StaticClassInfo, {
      SeConstructor<&NewParser>("constructor CREATE(STREAM:TSTREAM)"),
      SeMethod<&TParser::CheckToken>("procedure CHECKTOKEN(T:CHAR)"),
      SeMethod<&TParser::CheckTokenSymbol>("procedure CHECKTOKENSYMBOL(S:STRING)"),
      SeMethod<&TParser::Error>("procedure ERROR(IDENT:INTEGER)"),
      SeMethod<&TParser::ErrorStr>("procedure ERRORSTR(MESSAGE:STRING)"),
      SeMethod<&TParser::HexToBinary>("procedure HEXTOBINARY(STREAM:TSTREAM)"),
      SeMethod<&TParser::NextToken>("function NEXTTOKEN:CHAR"),
      SeMethod<&ParserSourcePos>("function SOURCEPOS:LONGINT"),
      SeMethod<&TParser::TokenComponentIdent>("function TOKENCOMPONENTIDENT:STRING"),
      SeMethod<&TParser::TokenFloat>("function TOKENFLOAT:EXTENDED"),
      SeMethod<&TParser::TokenInt>("function TOKENINT:LONGINT"),
      SeMethod<&TParser::TokenString>("function TOKENSTRING:STRING"),
      SeMethod<&TParser::TokenSymbolIs>("function TOKENSYMBOLIS(S:STRING):BOOLEAN"),
      SeProperty<&TParser::SourceLine, nullptr>("SOURCELINE", "INTEGER", 1),
      SeProperty<&TParser::Token, nullptr>("TOKEN", "CHAR", 1),
  }};
  return t;
}

const TSeImportClass& CollectionItemTable() {
  // Create goes through NewCollectionItem, so an item made with a collection is already one of its
  // items.
  static const TSeImportClass t{"TCollectionItem", "TPersistent", &TCollectionItem::StaticClassInfo, {
      SeConstructor<&NewCollectionItem>("Constructor CREATE( COLLECTION : TCOLLECTION)"),
      SeProperty<&TCollectionItem::GetCollection, &TCollectionItem::SetCollection>("COLLECTION", "TCOLLECTION", 0),
      SeProperty<&TCollectionItem::ID, nullptr>("ID", "INTEGER", 1),
      SeProperty<&TCollectionItem::GetIndex, &TCollectionItem::SetIndex>("INDEX", "INTEGER", 0),
      SeProperty<&TCollectionItem::GetDisplayName, &TCollectionItem::SetDisplayName>("DISPLAYNAME", "STRING", 0),
  }};
  return t;
}

const TSeImportClass& CollectionTable() {
  static const TSeImportClass t{"TCollection", "TPersistent", &TCollection::StaticClassInfo, {
      // The item class is a class reference, which scripts have no type for:
      // scripts make collections of TCollectionItem with the inherited Create.
      SeDeclared("Constructor CREATE( ITEMCLASS : TCOLLECTIONITEMCLASS)"),
      SeMethod<&TCollection::GetOwner>("Function OWNER : TPERSISTENT"),
      SeMethod<&TCollection::Add>("Function ADD : TCOLLECTIONITEM"),
      SeVirtualMethod<&TCollection::BeginUpdate>("Procedure BEGINUPDATE"),
      SeMethod<&TCollection::Clear>("Procedure CLEAR"),
      SeMethod<&TCollection::Delete>("Procedure DELETE( INDEX : INTEGER)"),
      SeVirtualMethod<&TCollection::EndUpdate>("Procedure ENDUPDATE"),
      SeMethod<&TCollection::FindItemID>("Function FINDITEMID( ID : INTEGER) : TCOLLECTIONITEM"),
      SeMethod<&TCollection::Insert>("Function INSERT( INDEX : INTEGER) : TCOLLECTIONITEM"),
      SeProperty<&TCollection::GetCount, nullptr>("COUNT", "INTEGER", 1),
      SeDeclaredProperty("ITEMCLASS", "TCOLLECTIONITEMCLASS", 1),
      SeProperty<&TCollection::GetItem, &TCollection::SetItem>("ITEMS", "TCOLLECTIONITEM INTEGER", 0),
  }};
  return t;
}

const TSeImportClass& OwnedCollectionTable() {
  // Only declared: like TCollection's Create, this constructor takes an item class that scripts
  // cannot name.
  static const TSeImportClass t{"TOwnedCollection", "TCollection", &TOwnedCollection::StaticClassInfo, {
      SeDeclared("Constructor CREATE( AOWNER : TPERSISTENT; ITEMCLASS : TCOLLECTIONITEMCLASS)"),
  }};
  return t;
}

// Char constants are stored as one byte and every other type as a signed 32-bit value, so a Char
// value above 255 keeps only its low byte.
void AddConstant(TSePascalCompiler& C, const char* Name, const char* Type, std::int32_t Value) {
  TSeConstValue& v = *C.AddConstant(Name, Type)->Value;
  if (std::string_view(Type) == "Char") v.U8 = static_cast<std::uint8_t>(Value);
  else v.S32 = Value;
}

}  // namespace

// Every class in the list comes after its parent, or has a parent from the System additions, such
// as TObject or TPersistent. The run-time import walks this same list, so both halves see the
// classes in one order.
const std::vector<const TSeImportClass*>& ClassesUnitImportClasses() {
  static const std::vector<const TSeImportClass*> t{
      &StreamTable(),       &StringsTable(),        &StringListTable(),     &BitsTable(),
      &HandleStreamTable(), &FileStreamTable(),     &CustomMemoryStreamTable(), &MemoryStreamTable(),
      &ResourceStreamTable(), &ParserTable(),       &CollectionItemTable(), &CollectionTable(),
      &OwnedCollectionTable(),
  };
  return t;
}

void ImportClassesUnitCompileTime(TSePascalCompiler& C) {
  // The stream and token values come from the class library's own constants, so script code and
  // the C++ classes agree on them. Only the seek origins and the time figures are written out.
  static const struct {
    const char* Name;
    const char* Type;
    std::int32_t Value;
  } kConstants[] = {
      {"soFromBeginning", "Longint", 0}, {"soFromCurrent", "Longint", 1}, {"soFromEnd", "Longint", 2},
      {"toEOF", "Char", toEOF},          {"toSymbol", "Char", toSymbol},  {"toString", "Char", toString},
      {"toInteger", "Char", toInteger},  {"toFloat", "Char", toFloat},    {"fmCreate", "Longint", fmCreate},
      {"fmOpenRead", "Longint", fmOpenRead},     {"fmOpenWrite", "Longint", fmOpenWrite},
      {"fmOpenReadWrite", "Longint", fmOpenReadWrite}, {"fmShareCompat", "Longint", fmShareCompat},
      {"fmShareExclusive", "Longint", fmShareExclusive}, {"fmShareDenyWrite", "Longint", fmShareDenyWrite},
      {"SecsPerDay", "Longint", 86400},  {"MSecPerDay", "Longint", 86400000}, {"DateDelta", "Longint", 693594},
  };
  for (const auto& k : kConstants) AddConstant(C, k.Name, k.Type, k.Value);
  // The types come before the class tables because members name them: TStringList's Duplicates and
  // OnChange use TDuplicates and TNotifyEvent.
  C.AddTypeDecl("TAlignment", "(taLeftJustify, taRightJustify, taCenter)");
  C.AddTypeDecl("THelpEvent", "function (Command: Word; Data: Longint; var CallHelp: Boolean): Boolean");
  C.AddTypeDecl("TGetStrProc", "procedure(const S: string)");
  // The three names give ordinals 0, 1 and 2, the same range SetDuplicates accepts.
  C.AddTypeDecl("TDuplicates", "(dupIgnore, dupAccept, dupError)");
  C.AddTypeDecl("TOperation", "(opInsert, opRemove)");
  C.AddTypeDecl("TNotifyEvent", "procedure (Sender: TObject)");

  for (const TSeImportClass* k : ClassesUnitImportClasses()) {
    // The item's members name TCollection, declared after it.
    if (k == &CollectionItemTable()) C.AddClassByName(C.FindClass("TPERSISTENT"), "TCOLLECTION");
    // Declares the class, its parent and its members to the compiler, one table at a time in list
    // order.
    SeImportCompileTime(C, *k);
  }
}

}  // namespace ny
