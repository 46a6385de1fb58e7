// Collections: items join and leave, IDs are not reused, the order can be
// changed, and nothing outlives what owns it.
#include <gtest/gtest.h>

#include "platform/Collections.h"
#include "platform/StringLists.h"

namespace ny {
namespace {

class TNamedItem : public TCollectionItem {
  NY_CLASS(TNamedItem)
 public:
  std::string GetDisplayName() const override { return Name; }
  void SetDisplayName(const std::string& V) override { Name = V; }
  std::string Name;
};
// The factory ignores its component argument. A collection constructed with this ClassInfo makes
// its items through it.
const ClassInfo& TNamedItem::StaticClassInfo() {
  static const ClassInfo c("TNamedItem", &TCollectionItem::StaticClassInfo(),
                           [](TComponent*) -> TObject* { return new TNamedItem; });
  return c;
}

// Joins each item's name and ID in list order, each followed by a space, e.g. "a0 b1 ", so a
// single comparison checks both the order and the IDs.
std::string Names(const TCollection& C) {
  std::string r;
  for (int i = 0; i < C.GetCount(); ++i) r += C.GetItem(i)->GetDisplayName() + std::to_string(C.GetItem(i)->ID()) + " ";
  return r;
}

TEST(Collection, ItemsOfTheItemClassWithIds) {
  TCollection c(TNamedItem::StaticClassInfo());
  for (const char* n : {"a", "b", "c"}) c.Add()->SetDisplayName(n);
  EXPECT_EQ(Names(c), "a0 b1 c2 ");
  // The inserted item takes the next unused ID, 3, even though it sits at index 1: IDs follow
  // creation, not position.
  c.Insert(1)->SetDisplayName("d");
  EXPECT_EQ(Names(c), "a0 d3 b1 c2 ");
  c.Delete(0);
  // With a0 and c2 gone, the next item gets ID 4, so neither freed ID is reused.
  TObject::Free(c.FindItemID(2));  // a freed item leaves its collection
  c.Add()->SetDisplayName("e");
  EXPECT_EQ(Names(c), "d3 b1 e4 ");
  // Moving e4 from index 2 to index 0 shifts the others down: "d3 b1 e4" becomes "e4 d3 b1".
  c.GetItem(2)->SetIndex(0);
  EXPECT_EQ(Names(c), "e4 d3 b1 ");
  EXPECT_EQ(c.GetItem(1)->GetIndex(), 1);
  EXPECT_EQ(c.FindItemID(0), nullptr);
}

// With one item, GetItem accepts only 0 and Insert only 0 or 1. Every out-of-range call throws and
// leaves the count and the item unchanged.
TEST(Collection, IndexErrorsChangeNothing) {
  TCollection c;
  c.Add();
  EXPECT_THROW(c.GetItem(1), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
  EXPECT_THROW(c.Insert(2), EListError);
  EXPECT_THROW(c.GetItem(0)->SetIndex(1), EListError);
  EXPECT_EQ(c.GetCount(), 1);
  EXPECT_EQ(c.GetItem(0)->GetDisplayName(), "TCollectionItem");
}

TEST(Collection, ItemsMoveBetweenCollections) {
  TCollection a, b;
  TCollectionItem* i = a.Add();
  i->SetCollection(&b);
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(b.GetItem(0), i);
  // Detaching leaves the item in no collection with index -1, so the test has to free it itself.
  i->SetCollection(nullptr);
  EXPECT_EQ(b.GetCount(), 0);
  EXPECT_EQ(i->GetIndex(), -1);
  TObject::Free(i);
  // A class that does not derive from TCollectionItem is refused when the collection is
  // constructed.
  EXPECT_THROW(TCollection bad(TStringList::StaticClassInfo()), EInvalidCast);
}

TEST(Collection, AnOwnerFreedMeanwhileReadsAsNil) {
  auto* owner = new TStringList;
  TOwnedCollection c(owner);
  EXPECT_EQ(c.GetOwner(), owner);
  // The collection outlives its owner, and GetOwner then yields nullptr instead of the freed
  // pointer.
  TObject::Free(owner);
  EXPECT_EQ(c.GetOwner(), nullptr);
  TCollection plain;
  EXPECT_EQ(plain.GetOwner(), nullptr);
}

}  // namespace
}  // namespace ny
