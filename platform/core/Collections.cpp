/*
 * Keeps the two sides of item membership in step: an item points to its collection and the
 * collection lists its items in order as raw pointers, and only InsertItem and RemoveItem change
 * both. Items are made by the item class's factory, appended, and given the collection's next ID.
 * An item's destructor takes it out again, which is why freeing items from the back empties the
 * list. Each class-info object is built once on first use, naming its parent and a factory.
 */
#include "platform/core/Collections.h"

#include <algorithm>

namespace ny {

namespace {
[[noreturn]] void ListIndexError(std::int32_t Index) {
  throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}
}  // namespace

// ---- TCollectionItem --------------------------------------------------------

const ClassInfo& TCollectionItem::StaticClassInfo() {
  static const ClassInfo info("TCollectionItem", &TPersistent::StaticClassInfo(),
                              [](TComponent*) -> TObject* { return new TCollectionItem; });
  return info;
}

TCollectionItem::TCollectionItem(TCollection* Collection) { SetCollection(Collection); }

TCollectionItem::~TCollectionItem() {
  // Unlinks before destruction so the collection never lists a freed pointer.
  if (FCollection) FCollection->RemoveItem(this);
}

// FCollection is set by RemoveItem (to nullptr) and InsertItem (to the new collection), not here;
// moving into another collection appends the item there with a fresh ID.
void TCollectionItem::SetCollection(TCollection* Value) {
  if (FCollection == Value) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (Value) Value->InsertItem(this);
}

std::int32_t TCollectionItem::GetIndex() const {
  if (!FCollection) return -1;
  const auto& v = FCollection->FItems;
  // Linear search, so each call costs time in proportion to the count.
  const auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<std::int32_t>(it - v.begin());
}

void TCollectionItem::SetIndex(std::int32_t Value) {
  const std::int32_t cur = GetIndex();
  // Outside a collection, or already in place, nothing happens.
  if (cur < 0 || cur == Value) return;
  // Checked against the count before removal: for items [a, b, c], a.SetIndex(2) erases to [b, c]
  // and inserts at 2, giving [b, c, a].
  FCollection->CheckIndex(Value);
  auto& v = FCollection->FItems;
  v.erase(v.begin() + cur);
  v.insert(v.begin() + Value, this);
}

void TCollectionItem::Assign(const TPersistent* Source) {
  const ClassInfo& base = TCollectionItem::StaticClassInfo();
  // Compared by class-info identity, so only two exact base items end here; a descendant on either
  // side goes on to TPersistent::Assign.
  if (Source && &Source->ClassType() == &base && &ClassType() == &base) return;
  TPersistent::Assign(Source);
}

// ---- TCollection ------------------------------------------------------------

const ClassInfo& TCollection::StaticClassInfo() {
  static const ClassInfo info("TCollection", &TPersistent::StaticClassInfo(),
                              [](TComponent*) -> TObject* { return new TCollection; });
  return info;
}

TCollection::TCollection(const ClassInfo& ItemClass) : FItemClass(&ItemClass) {
  // Rejects an item class that does not descend from TCollectionItem at construction, before any
  // Add.
  if (!ItemClass.InheritsFrom(TCollectionItem::StaticClassInfo()))
    throw EInvalidCast("Invalid item class " + ItemClass.ClassName());
}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Add() {
  // The factory can still return an object that is not an item; that one is freed before the
  // error.
  TObject* o = FItemClass->Create(nullptr);
  auto* item = dynamic_cast<TCollectionItem*>(o);
  if (!item) {
    TObject::Free(o);
    throw EInvalidCast("Cannot create an item of class " + FItemClass->ClassName());
  }
  item->SetCollection(this);
  return item;
}

// Each Free takes the last item out of FItems through its destructor, so the loop ends when the
// vector is empty.
void TCollection::Clear() {
  while (!FItems.empty()) TObject::Free(FItems.back());
}

void TCollection::Assign(const TPersistent* Source) {
  const auto* src = dynamic_cast<const TCollection*>(Source);
  if (!src) return TPersistent::Assign(Source);
  // Assigning to itself would append copies to the very list being read.
  if (src == this) return;
  BeginUpdate();
  const std::size_t kept = FItems.size();
  try {
    // The copies go in after the items here, which leave only once every
    // copy has been made.
    const std::vector<TCollectionItem*> from = src->FItems;
    // Iterates a copy of the source's list, so changes to that vector during an item's Assign do
    // not disturb the loop.
    for (TCollectionItem* item : from) Add()->Assign(item);
  } catch (...) {
    while (FItems.size() > kept) TObject::Free(FItems.back());
    // Copies appended after the first kept items have been freed; the update count is lowered
    // before rethrowing so it stays balanced.
    EndUpdate();
    throw;
  }
  // The old items sit in front: with 2 old items and 3 copies, [o1, o2, c1, c2, c3] loses its
  // front twice, leaving [c1, c2, c3].
  for (std::size_t i = 0; i < kept; ++i) TObject::Free(FItems.front());
  EndUpdate();
}

void TCollection::Delete(std::int32_t Index) {
  CheckIndex(Index);
  TObject::Free(FItems[static_cast<std::size_t>(Index)]);
}

// IDs are unique within a collection, so the first match is the only one; nullptr when none
// matches.
TCollectionItem* TCollection::FindItemID(std::int32_t ID) const {
  for (TCollectionItem* i : FItems)
    if (i->FID == ID) return i;
  return nullptr;
}

TCollectionItem* TCollection::Insert(std::int32_t Index) {
  // Count itself is allowed here, unlike CheckIndex; Add appends at Count and SetIndex then moves
  // the item, doing nothing when Index equals the old count.
  if (Index < 0 || Index > GetCount()) ListIndexError(Index);
  TCollectionItem* item = Add();
  item->SetIndex(Index);
  return item;
}

TCollectionItem* TCollection::GetItem(std::int32_t Index) const {
  CheckIndex(Index);
  return FItems[static_cast<std::size_t>(Index)];
}

void TCollection::SetItem(std::int32_t Index, TCollectionItem* Value) { GetItem(Index)->Assign(Value); }

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // FNextID only grows, so this collection never hands out an ID again after its item is deleted.
  Item->FID = FNextID++;
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  const auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it != FItems.end()) FItems.erase(it);
  // Cleared even when the item was not listed.
  Item->FCollection = nullptr;
}

void TCollection::CheckIndex(std::int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
}

// ---- TOwnedCollection -------------------------------------------------------

const ClassInfo& TOwnedCollection::StaticClassInfo() {
  static const ClassInfo info("TOwnedCollection", &TCollection::StaticClassInfo(),
                              [](TComponent*) -> TObject* { return new TOwnedCollection; });
  return info;
}

TOwnedCollection::TOwnedCollection(TPersistent* AOwner, const ClassInfo& ItemClass)
    : TCollection(ItemClass), FOwner(AOwner ? AOwner->GetHandle() : kNilHandle) {}

TPersistent* TOwnedCollection::GetOwner() const { return ObjectFromHandle<TPersistent>(FOwner); }

}  // namespace ny
