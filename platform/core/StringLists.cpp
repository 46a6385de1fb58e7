/*
 * Implements the generic TStrings operations on top of the abstract Get, Insert, Delete and
 * GetCount, and TStringList, which owns its items through heap pointers. Multi-step TStrings
 * operations run between BeginUpdate and EndUpdate, and call EndUpdate on the exception path too,
 * so the update count stays balanced. TStringList fires OnChanging before each change and OnChange
 * after it, but only outside an update. A sorted list keeps its items ordered by collation key and
 * searches them with the binary Search. While sorted, FByText maps each text's bytes to its item,
 * so a text the list already holds reuses that item's key.
 */
#include "platform/core/StringLists.h"

#include <algorithm>
#include <memory>

#include "platform/text/Cp1250.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {
// Marked noreturn so that callers can use it as the failing branch of an index check.
[[noreturn]] void ListIndexError(std::int32_t Index) {
  throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}
}  // namespace

// ---- TStrings ---------------------------------------------------------------

const ClassInfo& TStrings::StaticClassInfo() {
  static const ClassInfo info("TStrings", &TPersistent::StaticClassInfo());
  return info;
}

// The new line's index is the count before the insert, e.g. 3 for a list of three.
std::int32_t TStrings::Add(const std::string& S) {
  const std::int32_t i = GetCount();
  Insert(i, S);
  return i;
}

// With the base PutObject, which does nothing, the object is dropped; only an override such as
// TStringList's keeps it.
std::int32_t TStrings::AddObject(const std::string& S, TObject* AObject) {
  const std::int32_t i = Add(S);
  PutObject(i, AObject);
  return i;
}

void TStrings::AddStrings(TStrings* Strings) {
  if (!Strings) return;
  BeginUpdate();
  try {
    // Adding a list to itself adds its lines once.
    const std::int32_t n = Strings->GetCount();
    for (std::int32_t i = 0; i < n; ++i) AddObject(Strings->Get(i), Strings->GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Both lists are copied before anything changes. If refilling fails, the old lines are put back,
// any error of that restore is swallowed, and the first exception goes on.
void TStrings::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TStrings*>(Source);
  if (!src) return TPersistent::Assign(Source);
  if (src == this) return;
  using Lines = std::vector<std::pair<std::string, TObject*>>;
  auto linesOf = [](const TStrings& L) {
    Lines r;
    const std::int32_t n = L.GetCount();
    r.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) r.emplace_back(L.Get(i), L.GetObject(i));
    return r;
  };
  auto fill = [this](const Lines& L) {
    Clear();
    for (const auto& [s, o] : L) AddObject(s, o);
  };
  const Lines incoming = linesOf(*src);
  const Lines before = linesOf(*this);
  BeginUpdate();
  try {
    fill(incoming);
  } catch (...) {
    try {
      fill(before);
    } catch (...) {
    }
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// A linear scan that calls GetCount on each pass.
std::int32_t TStrings::IndexOf(const std::string& S) {
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (AnsiCompareText(Get(i), S) == 0) return i;
  return -1;
}

// Every line gets its own CR LF, e.g. ["a","b"] gives "a\r\nb\r\n"; an empty list gives "".
std::string TStrings::GetTextStr() const {
  std::string r;
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    r += Get(i);
    r += "\r\n";
  }
  return r;
}

// Only CR followed by LF counts as one line end. "a\n\nb" gives "a","","b", and "a\n\r" gives
// "a","" because the LF and the CR end separate lines.
void TStrings::SetTextStr(const std::string& Value) {
  BeginUpdate();
  try {
    Clear();
    std::size_t p = 0;
    while (p < Value.size()) {
      std::size_t e = Value.find_first_of("\r\n", p);
      if (e == std::string::npos) e = Value.size();
      Add(Value.substr(p, e - p));
      p = e;
      if (p < Value.size() && Value[p] == '\r') ++p;
      if (p < Value.size() && Value[p] == '\n') ++p;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Items are quoted when they hold a byte at or below space, a quote or a comma, with inner quotes
// doubled. For example, he"y becomes "he""y" and ["a b","x"] becomes "a b",x.
std::string TStrings::GetCommaText() const {
  const std::int32_t n = GetCount();
  std::string r;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::string s = Get(i);
    // An empty item is quoted too, so that reading the text back keeps it
    // (a trailing empty item would otherwise be lost).
    const bool quote = s.empty() || std::any_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (i) r += ',';
    if (!quote) {
      r += s;
      continue;
    }
    r += '"';
    for (char c : s) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

// Blanks and commas both separate unquoted items, so "a b,c" gives "a","b","c". An empty field
// makes an empty item: "a, ,b" gives "a","","b". A NUL byte outside quotes ends the parse, and a
// trailing comma adds nothing.
void TStrings::SetCommaText(const std::string& Value) {
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  BeginUpdate();
  try {
    Clear();
    std::size_t p = 0;
    const std::size_t n = Value.size();
    while (p < n && blank(Value[p])) ++p;
    while (p < n) {
      std::string s;
      if (Value[p] == '"') {
        // A quoted item: doubled quotes stand for one; an item without its
        // closing quote runs to the end.
        ++p;
        while (p < n) {
          if (Value[p] == '"') {
            if (p + 1 < n && Value[p + 1] == '"') {
              s += '"';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += Value[p++];
        }
      } else {
        const std::size_t b = p;
        while (p < n && static_cast<unsigned char>(Value[p]) > ' ' && Value[p] != ',') ++p;
        s = Value.substr(b, p - b);
      }
      Add(s);
      while (p < n && blank(Value[p])) ++p;
      if (p < n && Value[p] == ',') {
        do ++p;
        while (p < n && blank(Value[p]));
      } else if (p < n && Value[p] == '\0') {
        break;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The file is read whole with ReadWholeFile's default MaxBytes.
void TStrings::LoadFromFile(const std::string& FileName) { SetTextStr(ReadWholeFile(FileName)); }

void TStrings::SaveToFile(const std::string& FileName) { WriteFileAtomic(FileName, GetTextStr()); }

void TStrings::LoadFromStream(TStream* Stream) {
  if (!Stream) throw EStreamError("Cannot load from a nil stream");
  SetTextStr(Stream->ReadRest());
}

// WriteBuffer takes a 32-bit count, so the text goes out in pieces of at most 1 GiB. A 3 GiB text
// therefore takes three writes, and a short write raises from WriteBuffer.
void TStrings::SaveToStream(TStream* Stream) {
  if (!Stream) throw EStreamError("Cannot save to a nil stream");
  const std::string s = GetTextStr();
  std::size_t done = 0;
  while (done < s.size()) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - done, 1u << 30));
    Stream->WriteBuffer(s.data() + done, n);
    done += static_cast<std::size_t>(n);
  }
}

// The base replaces a line by deleting and reinserting it, carrying over whatever GetObject
// returns.
void TStrings::Put(std::int32_t Index, const std::string& S) {
  TObject* o = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, o);
}

TObject* TStrings::GetObject(std::int32_t) const { return nullptr; }

void TStrings::PutObject(std::int32_t, TObject*) {}

// SetUpdateState(true) runs on the first level only, before the count rises. EndUpdate calls
// SetUpdateState(false) only when the count falls to zero, and an EndUpdate at zero is ignored.
void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

// Lines are compared byte for byte and case-sensitively, and the objects are not compared.
bool TStrings::Equals(TStrings* Strings) const {
  if (!Strings) return false;
  const std::int32_t n = GetCount();
  if (n != Strings->GetCount()) return false;
  for (std::int32_t i = 0; i < n; ++i)
    if (Get(i) != Strings->Get(i)) return false;
  return true;
}

void TStrings::Exchange(std::int32_t Index1, std::int32_t Index2) {
  BeginUpdate();
  try {
    const std::string s = Get(Index1);
    TObject* o = GetObject(Index1);
    Put(Index1, Get(Index2));
    PutObject(Index1, GetObject(Index2));
    Put(Index2, s);
    PutObject(Index2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// For [a,b,c,d], Move(1,3) inserts b at index 4 and deletes index 1, giving a,c,d,b. Move(3,1)
// inserts d at index 1 and deletes index 4, giving a,d,b,c. CurIndex is checked by Get.
void TStrings::Move(std::int32_t CurIndex, std::int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  BeginUpdate();
  try {
    const std::string s = Get(CurIndex);
    TObject* o = GetObject(CurIndex);
    if (NewIndex < 0 || NewIndex >= GetCount()) ListIndexError(NewIndex);
    // The copy goes in first: a list that refuses insertion (a sorted one)
    // then raises before anything has been taken out.
    if (NewIndex < CurIndex) {
      InsertObject(NewIndex, s, o);
      Delete(CurIndex + 1);
    } else {
      InsertObject(NewIndex + 1, s, o);
      Delete(CurIndex);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Only lines that contain "=" can match.
std::int32_t TStrings::IndexOfName(const std::string& Name) const {
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const std::string s = Get(i);
    const std::size_t eq = s.find('=');
    if (eq != std::string::npos && AnsiCompareText(std::string_view(s).substr(0, eq), Name) == 0) return i;
  }
  return -1;
}

std::string TStrings::GetName(std::int32_t Index) const {
  const std::string s = Get(Index);
  const std::size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

// A missing name and an empty value both give "".
std::string TStrings::GetValue(const std::string& Name) const {
  const std::int32_t i = IndexOfName(Name);
  if (i < 0) return {};
  const std::string s = Get(i);
  return s.substr(s.find('=') + 1);
}

// For a name not yet present, an empty line is appended first and then overwritten through Put.
void TStrings::SetValue(const std::string& Name, const std::string& Value) {
  std::int32_t i = IndexOfName(Name);
  if (!Value.empty()) {
    if (i < 0) i = Add(std::string());
    Put(i, Name + "=" + Value);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::int32_t TStrings::IndexOfObject(TObject* AObject) const {
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

void TStrings::InsertObject(std::int32_t Index, const std::string& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

// ---- TStringList ------------------------------------------------------------

const ClassInfo& TStringList::StaticClassInfo() {
  static const ClassInfo info("TStringList", &TStrings::StaticClassInfo(),
                              [](TComponent*) -> TObject* { return new TStringList; });
  return info;
}

TStringList::~TStringList() { FreeItems(); }

// The map is cleared first because its keys are views into the strings of the items being deleted.
void TStringList::FreeItems() {
  FByText.clear();
  for (Item* item : FList) delete item;
  FList.clear();
}

// FByText is filled only while the list is sorted, so an unsorted list always gets nullptr here.
const TStringList::Item* TStringList::Known(const std::string& S) const {
  const auto it = FByText.find(S);
  return it == FByText.end() ? nullptr : it->second;
}

void TStringList::CheckIndex(std::int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
}

// FEventDepth makes InEvent true while the handler runs, and it is restored when the handler
// throws.
void TStringList::Fire(const TNotifyEvent& E) {
  if (!E) return;
  ++FEventDepth;
  try {
    E(this);
  } catch (...) {
    --FEventDepth;
    throw;
  }
  --FEventDepth;
}

// During an update these fire nothing; SetUpdateState fires once for the whole update.
void TStringList::Changed() {
  if (FUpdateCount == 0) Fire(OnChange);
}

void TStringList::Changing() {
  if (FUpdateCount == 0) Fire(OnChanging);
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating) Changing();
  else Changed();
}

std::int32_t TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

// Unsorted lists append. A sorted list reuses a known text's key or collates a new one. When an
// equal key is found, dupIgnore returns that index without adding, dupError raises, and dupAccept
// inserts at the index the search gave.
std::int32_t TStringList::AddObject(const std::string& S, TObject* AObject) {
  if (!FSorted) {
    const std::int32_t i = GetCount();
    InsertItem(i, S, AObject);
    return i;
  }
  const Item* known = Known(S);
  std::string key = known ? std::string() : LocaleCollationKey(S);
  std::int32_t i;
  if (FindKey(known ? known->Key : key, i)) {
    if (Duplicates == TDuplicates::dupIgnore) return i;
    if (Duplicates == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
  }
  InsertItem(i, S, AObject, known ? known->Key : std::move(key));
  return i;
}

// The unique_ptr frees the item if inserting into the vector throws. try_emplace keeps the first
// item for duplicate texts.
void TStringList::InsertItem(std::int32_t Index, const std::string& S, TObject* AObject, std::string Key) {
  Changing();
  auto item = std::make_unique<Item>(Item{S, AObject ? AObject->GetHandle() : kNilHandle, {}, 0});
  item->SetKey(std::move(Key));
  FList.insert(FList.begin() + Index, item.get());
  if (FSorted) FByText.try_emplace(item->S, item.get());
  item.release();
  Changed();
}

// Clearing an empty list fires no events.
void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  FreeItems();
  Changed();
}

// The map entry is removed only when it points to this item, since with duplicates it names the
// first one inserted. It must be removed before the delete, because its key views this item's
// string.
void TStringList::Delete(std::int32_t Index) {
  CheckIndex(Index);
  Changing();
  Item* item = FList[static_cast<std::size_t>(Index)];
  if (const auto it = FByText.find(item->S); it != FByText.end() && it->second == item) FByText.erase(it);
  delete item;
  FList.erase(FList.begin() + Index);
  Changed();
}

void TStringList::Exchange(std::int32_t Index1, std::int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(FList[static_cast<std::size_t>(Index1)], FList[static_cast<std::size_t>(Index2)]);
  Changed();
}

bool TStringList::Find(const std::string& S, std::int32_t& Index) const {
  if (FSorted) {
    if (const Item* known = Known(S)) return FindKey(known->Key, Index);
    return FindKey(LocaleCollationKey(S), Index);
  }
  // An unsorted list is searched as it stands, comparing the texts.
  return Search([&](const Item& A) { return LocaleCompareText(A.S, S); }, Index);
}

// A binary search whose l ends at the insertion point. For keys [a,c,e] and a search for d: i=1
// gives c<0 so l=2, then i=2 gives c>0 so h=1, and Index is 2 with false returned.
template <class Compare>
bool TStringList::Search(const Compare& CompareWith, std::int32_t& Index) const {
  bool found = false;
  std::int32_t l = 0, h = GetCount() - 1;
  while (l <= h) {
    const std::int32_t i = l + (h - l) / 2;
    const int c = CompareWith(*FList[static_cast<std::size_t>(i)]);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        // The first of equal strings, unless duplicates are accepted.
        if (Duplicates != TDuplicates::dupAccept) l = i;
      }
    }
  }
  Index = l;
  return found;
}

namespace {
// The first eight bytes are packed high byte first and padded with zeros, so comparing heads as
// numbers matches comparing those bytes as unsigned. For example, "ab" gives 0x6162000000000000.
// Keys with equal heads fall back to a full compare.
std::uint64_t HeadOf(std::string_view Key) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < 8; ++i) h = h << 8 | (i < Key.size() ? static_cast<unsigned char>(Key[i]) : 0u);
  return h;
}
}  // namespace

void TStringList::Item::SetKey(std::string K) {
  Key = std::move(K);
  Head = HeadOf(Key);
}

bool TStringList::FindKey(const std::string& Key, std::int32_t& Index) const {
  const std::uint64_t head = HeadOf(Key);
  return Search(
      [&](const Item& A) { return A.Head != head ? (A.Head < head ? -1 : 1) : A.Key.compare(Key); }, Index);
}

// A sorted list looks the string up through Find and its collation keys, not through the base's
// case-insensitive scan.
std::int32_t TStringList::IndexOf(const std::string& S) {
  if (!FSorted) return TStrings::IndexOf(S);
  std::int32_t i;
  return Find(S, i) ? i : -1;
}

// Index may equal the count, which appends. A sorted list refuses because the position would break
// the order.
void TStringList::Insert(std::int32_t Index, const std::string& S) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted string list");
  if (Index < 0 || Index > GetCount()) ListIndexError(Index);
  InsertItem(Index, S, nullptr);
}

std::string TStringList::Get(std::int32_t Index) const {
  CheckIndex(Index);
  return FList[static_cast<std::size_t>(Index)]->S;
}

// A sorted list refuses, because its key and the FByText entry would no longer match the text.
void TStringList::Put(std::int32_t Index, const std::string& S) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted string list");
  CheckIndex(Index);
  Changing();
  FList[static_cast<std::size_t>(Index)]->S = S;
  Changed();
}

TObject* TStringList::GetObject(std::int32_t Index) const {
  CheckIndex(Index);
  return TObject::FromHandle(FList[static_cast<std::size_t>(Index)]->Object);
}

// Only the handle is kept, so an object that is freed later reads back as nil.
void TStringList::PutObject(std::int32_t Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  FList[static_cast<std::size_t>(Index)]->Object = AObject ? AObject->GetHandle() : kNilHandle;
  Changed();
}

// Keys are set even for lists of zero or one item, so that later sorted searches find them.
// Shorter lists fire no events. std::string's operator< orders the keys by their bytes.
void TStringList::Sort() {
  if (FSorted) return;
  // Keyed first: the keys order the sort and then the searches of the
  // sorted list (the same order as comparing the texts).
  for (Item* item : FList) item->SetKey(LocaleCollationKey(item->S));
  if (FList.size() < 2) return;
  Changing();
  std::stable_sort(FList.begin(), FList.end(), [](const Item* A, const Item* B) { return A->Key < B->Key; });
  Changed();
}

// FSorted is set only after Sort, which returns early once FSorted is true. try_emplace maps
// duplicate texts to their first item.
void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  if (Value) {
    Sort();
    FByText.reserve(FList.size());
    for (const Item* item : FList) FByText.try_emplace(item->S, item);
  } else {
    // Unsorted, the strings may change: the keys would go stale.
    FByText.clear();
    for (Item* item : FList) item->SetKey({});
  }
  FSorted = Value;
}

}  // namespace ny
