// Collections of the class library: TCollection holds items of one item
// class (a TCollectionItem or a descendant); an item belongs to at most one
// collection, numbered there by an ID that is never reused. Freeing an item
// takes it out of its collection; freeing the collection frees its items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Classes.h"

namespace ny {

class TCollection;

class TCollectionItem : public TPersistent {
  NY_CLASS(TCollectionItem)
 public:
  explicit TCollectionItem(TCollection* Collection = nullptr);
  ~TCollectionItem() override;

  TCollection* GetCollection() const { return FCollection; }
  // Moves the item into Value (nil takes it out of its collection).
  virtual void SetCollection(TCollection* Value);
  std::int32_t ID() const { return FID; }
  // The position in the collection, -1 outside one.
  std::int32_t GetIndex() const;
  // EListError "List index out of bounds (n)" outside 0 .. Count - 1.
  virtual void SetIndex(std::int32_t Value);
  // The base has no name of its own: its class name.
  virtual std::string GetDisplayName() const { return ClassName(); }
  virtual void SetDisplayName(const std::string&) {}
  // The base item holds nothing of its own: another base item is copied by
  // doing nothing. Anything else: TPersistent's error.
  void Assign(const TPersistent* Source) override;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  std::int32_t FID = 0;
};

class TCollection : public TPersistent {
  NY_CLASS(TCollection)
 public:
  // Items of ItemClass (TCollectionItem or a descendant with a factory).
  explicit TCollection(const ClassInfo& ItemClass = TCollectionItem::StaticClassInfo());
  ~TCollection() override;

  // The owner; nil for a plain collection.
  virtual TPersistent* GetOwner() const { return nullptr; }
  TCollectionItem* Add();
  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  void Clear();
  // From another TCollection: its items, each assigned to a new item of
  // this collection, replace the items here, as one update. When an item
  // cannot be assigned the collection keeps its own items. Other sources:
  // TPersistent's error.
  void Assign(const TPersistent* Source) override;
  void Delete(std::int32_t Index);
  TCollectionItem* FindItemID(std::int32_t ID) const;
  TCollectionItem* Insert(std::int32_t Index);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(FItems.size()); }
  const ClassInfo& ItemClass() const { return *FItemClass; }
  TCollectionItem* GetItem(std::int32_t Index) const;
  // Assigns Value to the item at Index (TPersistent.Assign).
  void SetItem(std::int32_t Index, TCollectionItem* Value);
  std::int32_t UpdateCount() const { return FUpdateCount; }

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);
  void CheckIndex(std::int32_t Index) const;
  const ClassInfo* FItemClass;
  std::vector<TCollectionItem*> FItems;
  std::int32_t FNextID = 0;
  std::int32_t FUpdateCount = 0;
};

// A collection with an owner, held by its handle: an owner freed meanwhile
// reads as nil.
class TOwnedCollection : public TCollection {
  NY_CLASS(TOwnedCollection)
 public:
  explicit TOwnedCollection(TPersistent* AOwner = nullptr,
                            const ClassInfo& ItemClass = TCollectionItem::StaticClassInfo());
  TPersistent* GetOwner() const override;

 private:
  Handle FOwner = kNilHandle;
};

}  // namespace ny
