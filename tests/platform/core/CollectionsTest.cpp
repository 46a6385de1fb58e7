// Collections: items join and leave, IDs are not reused, the order can be
// changed, and nothing outlives what owns it.
#include <gtest/gtest.h>

#include "platform/core/Collections.h"
#include "platform/core/StringLists.h"

namespace ny {
namespace {

// Keeps its display name in Name, so the helper below can show each item's name and ID in order.
class TNamedItem : public TCollectionItem {
  NY_CLASS(TNamedItem)
 public:
  std::string GetDisplayName() const override { return Name; }
  void SetDisplayName(const std::string& V) override { Name = V; }
  std::string Name;
};
// Registers the name, the parent class and the factory a collection calls to make each new item;
// the TComponent argument is not used.
const ClassInfo& TNamedItem::StaticClassInfo() {
  static const ClassInfo c("TNamedItem", &TCollectionItem::StaticClassInfo(),
                           [](TComponent*) -> TObject* { return new TNamedItem; });
  return c;
}

// Lists each item as name then ID, in index order, e.g. "a0 b1 ".
std::string Names(const TCollection& C) {
  std::string r;
  for (int i = 0; i < C.GetCount(); ++i) r += C.GetItem(i)->GetDisplayName() + std::to_string(C.GetItem(i)->ID()) + " ";
  return r;
}

// IDs come from a counter that is never rewound. Inserting d at index 1 gives ID 3. After a0 is
// deleted and c2 freed, the next item gets ID 4, not a freed one.
TEST(Collection, ItemsOfTheItemClassWithIds) {
  TCollection c(TNamedItem::StaticClassInfo());
  for (const char* n : {"a", "b", "c"}) c.Add()->SetDisplayName(n);
  EXPECT_EQ(Names(c), "a0 b1 c2 ");
  c.Insert(1)->SetDisplayName("d");
  EXPECT_EQ(Names(c), "a0 d3 b1 c2 ");
  c.Delete(0);
  TObject::Free(c.FindItemID(2));  // a freed item leaves its collection
  c.Add()->SetDisplayName("e");
  EXPECT_EQ(Names(c), "d3 b1 e4 ");
  // Moving e from index 2 to 0 shifts d and b down one place each.
  c.GetItem(2)->SetIndex(0);
  EXPECT_EQ(Names(c), "e4 d3 b1 ");
  EXPECT_EQ(c.GetItem(1)->GetIndex(), 1);
  EXPECT_EQ(c.FindItemID(0), nullptr);
}

TEST(Collection, IndexErrorsChangeNothing) {
  TCollection c;
  c.Add();
  // Each index outside the collection throws EListError, and the final checks show the count and
  // the item unchanged.
  EXPECT_THROW(c.GetItem(1), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
  EXPECT_THROW(c.Insert(2), EListError);
  EXPECT_THROW(c.GetItem(0)->SetIndex(1), EListError);
  EXPECT_EQ(c.GetCount(), 1);
  // A base item's display name is its class name.
  EXPECT_EQ(c.GetItem(0)->GetDisplayName(), "TCollectionItem");
}

// Items that copy their name, except a name "bad", which they refuse.
class TCopyItem : public TNamedItem {
  NY_CLASS(TCopyItem)
 public:
  // Names other than "bad" are copied. A source that isn't a named item, or is named "bad", goes
  // to the base Assign, which for the "bad" item ends in the EConvertError expected below.
  void Assign(const TPersistent* Source) override {
    const auto* n = dynamic_cast<const TNamedItem*>(Source);
    if (!n || n->Name == "bad") return TCollectionItem::Assign(Source);
    Name = n->Name;
  }
};
const ClassInfo& TCopyItem::StaticClassInfo() {
  static const ClassInfo c("TCopyItem", &TNamedItem::StaticClassInfo(),
                           [](TComponent*) -> TObject* { return new TCopyItem; });
  return c;
}

TEST(Collection, AssignCopiesTheItemsOrKeepsThemWhenOneIsRefused) {
  TCollection src(TCopyItem::StaticClassInfo()), dst(TCopyItem::StaticClassInfo());
  src.Add()->SetDisplayName("a");
  src.Add()->SetDisplayName("b");
  dst.Add()->SetDisplayName("old");
  dst.Assign(&src);
  // The old item is dropped, and the copies get IDs 1 and 2 because dst's counter had already used
  // 0 for "old".
  EXPECT_EQ(Names(dst), "a1 b2 ");
  src.Add()->SetDisplayName("bad");
  EXPECT_THROW(dst.Assign(&src), EConvertError);
  // A refused copy leaves dst's items and IDs as they were, and its update count is back at 0.
  EXPECT_EQ(Names(dst), "a1 b2 ");
  EXPECT_EQ(dst.UpdateCount(), 0);
  // Base items hold nothing: they copy; a string list is no collection.
  TCollection plain, other;
  other.Add();
  plain.Assign(&other);
  EXPECT_EQ(plain.GetCount(), 1);
  TStringList l;
  // A string list is not a collection, so assigning it throws EConvertError.
  EXPECT_THROW(plain.Assign(&l), EConvertError);
}

TEST(Collection, ItemsMoveBetweenCollections) {
  TCollection a, b;
  TCollectionItem* i = a.Add();
  // SetCollection moves the item itself from a to b. With nullptr it belongs to no collection, has
  // index -1, and the test frees it by hand.
  i->SetCollection(&b);
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(b.GetItem(0), i);
  i->SetCollection(nullptr);
  EXPECT_EQ(b.GetCount(), 0);
  EXPECT_EQ(i->GetIndex(), -1);
  TObject::Free(i);
  // The item class must derive from TCollectionItem; a string list's class is refused with
  // EInvalidCast.
  EXPECT_THROW(TCollection bad(TStringList::StaticClassInfo()), EInvalidCast);
}

TEST(Collection, AnOwnerFreedMeanwhileReadsAsNil) {
  auto* owner = new TStringList;
  // The owned collection remembers its owner; once the owner is freed, GetOwner reads nullptr
  // instead of the freed pointer.
  TOwnedCollection c(owner);
  EXPECT_EQ(c.GetOwner(), owner);
  TObject::Free(owner);
  EXPECT_EQ(c.GetOwner(), nullptr);
  TCollection plain;
  EXPECT_EQ(plain.GetOwner(), nullptr);
}

}  // namespace
}  // namespace ny
