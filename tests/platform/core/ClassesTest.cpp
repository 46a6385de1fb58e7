/*
 * Tests the component framework: owner trees freeing their children, free notifications, names
 * kept unique among siblings, object handles, class info, and properties read and written by name.
 * TProbe stores its label in gLabels when constructed and appends it to gFreed when destroyed.
 * This lets tests check who was removed, and in what order, after the objects are already gone.
 * FreedLog points gFreed at its own vector only for the life of one test. TProbe::StaticClassInfo
 * registers the enum type and the properties once.
 */
#include "platform/core/Classes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace ny;

namespace {

// Null outside a FreedLog's lifetime, so probes destroyed in other tests record nothing.
std::vector<std::string>* gFreed = nullptr;
// Entries are keyed by address and never erased. A later probe built at the same address
// overwrites the label.
std::map<const void*, std::string> gLabels;

enum class TMode { mdOff, mdSlow, mdFast };
// Names are listed in enumerator order, so a value indexes its name: NameOf(2) gives "mdFast".
const EnumTypeInfo kModeType{"TMode", {"mdOff", "mdSlow", "mdFast"}};

// A component that records when it is freed and what it was told.
class TProbe : public TComponent {
  NY_CLASS(TProbe)
 public:
  explicit TProbe(TComponent* Owner, std::string Label = {}) : TComponent(Owner), Label_(std::move(Label)) {
    gLabels[this] = Label_;
  }
  ~TProbe() override {
    if (gFreed) gFreed->push_back(Label_);
  }
  std::vector<std::string> Removed;

  int Count() const { return Count_; }
  void SetCount(int V) { Count_ = V; }
  TMode Mode() const { return Mode_; }
  void SetMode(TMode M) { Mode_ = M; }
  bool Active() const { return Active_; }
  void SetActive(bool A) { Active_ = A; }
  double Ratio() const { return Ratio_; }
  TProbe* Peer() const { return Peer_; }
  void SetPeer(TProbe* P) { Peer_ = P; }
  void SetPassword(const std::string& P) { Password_ = P; }
  const std::string& PasswordForTest() const { return Password_; }

 protected:
  // On removal, besides recording the label, Peer_ is cleared so Peer() never returns the freed
  // object. The base call still runs afterwards.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == TOperation::opRemove) {
      // the dying component is no longer a TProbe here: go by its address
      Removed.push_back(gLabels[AComponent]);
      if (AComponent == Peer_) Peer_ = nullptr;
    }
    TComponent::Notification(AComponent, Operation);
  }

 private:
  std::string Label_;
  int Count_ = 0;
  TMode Mode_ = TMode::mdOff;
  bool Active_ = false;
  // Ratio has no setter and is registered only with a getter, so it is read-only by name and stays
  // at 0.5.
  double Ratio_ = 0.5;
  TProbe* Peer_ = nullptr;
  std::string Password_;
};

const ClassInfo& TProbe::StaticClassInfo() {
  // The inner static is built and filled inside a lambda that runs once, during the outer static's
  // initialization. Later calls return the finished object. The chained Add calls each return the
  // ClassInfo.
  static const ClassInfo& info = []() -> const ClassInfo& {
    static ClassInfo c("TProbe", &TComponent::StaticClassInfo(),
                       [](TComponent* Owner) -> TObject* { return new TProbe(Owner, "made"); });
    c.AddEnumType(kModeType)
        .AddProperty(MakeProperty("Count", "Integer", &TProbe::Count, &TProbe::SetCount))
        .AddProperty(MakeProperty("Mode", "TMode", &TProbe::Mode, &TProbe::SetMode, &kModeType))
        .AddProperty(MakeProperty("Active", "Boolean", &TProbe::Active, &TProbe::SetActive))
        .AddProperty(MakeProperty<TProbe, double>("Ratio", "Double", &TProbe::Ratio))
        .AddProperty(MakeProperty("Peer", "TProbe", &TProbe::Peer, &TProbe::SetPeer))
        .AddProperty(MakeSecretProperty("Password", "String", &TProbe::SetPassword));
    return c;
  }();
  return info;
}

// Sets gFreed on construction and clears it on destruction, so the log covers exactly one test's
// scope.
struct FreedLog {
  std::vector<std::string> Names;
  FreedLog() { gFreed = &Names; }
  ~FreedLog() { gFreed = nullptr; }
};

}  // namespace

// The TProbe destructor body logs "root" before the base frees the children. Children then go
// newest first (b before a), and each subtree finishes before the next sibling starts (a, then a2,
// a1).
TEST(Classes, OwnerFreesChildrenNewestFirstAndDepthFirst) {
  FreedLog log;
  auto* root = new TProbe(nullptr, "root");
  auto* a = new TProbe(root, "a");
  new TProbe(a, "a1");
  new TProbe(a, "a2");
  new TProbe(root, "b");
  auto* c = new TProbe(root, "c");
  // Freeing c takes it off root's list, which leaves 2 and keeps it from being freed a second
  // time.
  TObject::Free(c);  // freed early: leaves its owner's list
  EXPECT_EQ(root->ComponentCount(), 2);
  TObject::Free(root);
  EXPECT_EQ(log.Names, (std::vector<std::string>{"c", "root", "b", "a", "a2", "a1"}));
}

TEST(Classes, FreeNotificationWorksBothWaysAndAcrossOwners) {
  TProbe watcher(nullptr, "watcher");
  auto* other = new TProbe(nullptr, "other");
  // Neither object owns the other. The link alone makes the watcher hear of other's removal.
  watcher.FreeNotification(other);
  watcher.SetPeer(other);
  TObject::Free(other);
  EXPECT_EQ(watcher.Removed, (std::vector<std::string>{"other"}));
  EXPECT_EQ(watcher.Peer(), nullptr);

  // the watched one is told when the watcher goes first, and is then
  // no longer linked to it
  TProbe target(nullptr, "target");
  {
    // When shortLived is destroyed at the end of the block, target hears of it. Target's own
    // destructor later must not reach the dead object.
    TProbe shortLived(nullptr, "short");
    shortLived.FreeNotification(&target);
  }
  EXPECT_EQ(target.Removed, (std::vector<std::string>{"short"}));
}

TEST(Classes, SiblingsAreToldWhenAComponentLeavesTheirOwner) {
  TProbe owner(nullptr, "owner");
  auto* a = new TProbe(&owner, "a");
  auto* b = new TProbe(&owner, "b");
  // Freeing an owned component tells both the owner and each remaining sibling.
  TObject::Free(b);
  EXPECT_EQ(owner.Removed, (std::vector<std::string>{"b"}));
  EXPECT_EQ(a->Removed, (std::vector<std::string>{"b"}));
}

TEST(Classes, NamesAreUniqueAmongSiblingsWithoutRegardToCase) {
  TComponent owner;
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Button1");
  try {
    // Names are compared without regard to case, and the refused rename leaves b's name empty.
    b->SetName("BUTTON1");
    FAIL() << "duplicate accepted";
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message, "A component named BUTTON1 already exists");
  }
  EXPECT_EQ(b->Name(), "");
  // The clash check skips the component itself, so a case-only rename is accepted.
  a->SetName("button1");  // renaming itself by case is fine
  b->SetName("Button2");
  EXPECT_EQ(owner.FindComponent("BUTTON2"), b);
  EXPECT_EQ(owner.FindComponent("nothing"), nullptr);
  TComponent elsewhere;
  TComponent sameName(&elsewhere);
  sameName.SetName("Button1");  // another owner: no clash
  // Names must be identifiers: one starting with a digit or containing a space is refused.
  EXPECT_THROW(b->SetName("2nd"), EComponentError);
  EXPECT_THROW(b->SetName("a b"), EComponentError);
  // moving a component to an owner that has its name is refused
  auto* c = new TComponent(&elsewhere);
  c->SetName("button2");
  // c's "button2" matches b's "Button2" under owner, so the move fails.
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  EXPECT_EQ(c->Owner(), &elsewhere);  // a refused move leaves it where it was
}

TEST(Classes, AFreedObjectsHandleResolvesToNil) {
  auto* p = new TProbe(nullptr, "p");
  // Repeated calls give the same handle. FromHandle also resolves through base-class views such as
  // TPersistent.
  Handle h = p->GetHandle();
  EXPECT_EQ(h, p->GetHandle());
  EXPECT_EQ(TObject::FromHandle(h), p);
  EXPECT_EQ(ObjectFromHandle<TProbe>(h), p);
  EXPECT_EQ(ObjectFromHandle<TPersistent>(h), p);
  auto before = HandleLiveCount();
  TObject::Free(p);
  EXPECT_EQ(TObject::FromHandle(h), nullptr);
  // Freeing the object releases its handle.
  EXPECT_EQ(HandleLiveCount(), before - 1);
  // a handle of another kind never resolves as an object
  static int otherKind;
  int x = 0;
  Handle foreign = HandleAlloc(&x, &otherKind);
  EXPECT_EQ(TObject::FromHandle(foreign), nullptr);
  HandleRelease(foreign);
}

TEST(Classes, ClassInfoNamesParentsAndFactories) {
  const ClassInfo& ci = TProbe::StaticClassInfo();
  EXPECT_EQ(ci.ClassName(), "TProbe");
  EXPECT_EQ(ci.ClassParent(), &TComponent::StaticClassInfo());
  EXPECT_TRUE(ci.InheritsFrom(TPersistent::StaticClassInfo()));
  EXPECT_FALSE(TPersistent::StaticClassInfo().InheritsFrom(ci));
  TComponent owner;
  // The factory receives the owner and builds a TProbe labelled "made".
  TObject* made = ci.Create(&owner);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassName(), "TProbe");
  EXPECT_EQ(static_cast<TComponent*>(made)->Owner(), &owner);
  // TPersistent has no factory, so Create yields nullptr.
  EXPECT_EQ(TPersistent::StaticClassInfo().Create(), nullptr);  // abstract
  // Lookups ignore case. An unknown name gives -1 and an out-of-range value gives "".
  EXPECT_EQ(ci.FindEnumType("tmode"), &kModeType);
  EXPECT_EQ(kModeType.NameOf(2), "mdFast");
  EXPECT_EQ(kModeType.ValueOf("MDSLOW"), 1);
  EXPECT_EQ(kModeType.ValueOf("mdNone"), -1);
  EXPECT_EQ(kModeType.NameOf(3), "");
}

TEST(Classes, PublishedPropertiesReadAndWriteByName) {
  TProbe p(nullptr, "p");
  TProbe peer(nullptr, "peer");
  // Property names match without regard to case, and the inherited Name and Tag are found too.
  // Enum and Boolean properties take integers: 2 sets mdFast and 1 sets true.
  SetPublishedProp(p, "count", std::int64_t{42});
  SetPublishedProp(p, "Mode", std::int64_t{2});
  SetPublishedProp(p, "ACTIVE", std::int64_t{1});
  SetPublishedProp(p, "Peer", static_cast<TObject*>(&peer));
  SetPublishedProp(p, "Name", std::string("Probe1"));
  SetPublishedProp(p, "Tag", std::int64_t{-7});
  EXPECT_EQ(std::get<std::int64_t>(GetPublishedProp(p, "Count")), 42);
  EXPECT_EQ(p.Mode(), TMode::mdFast);
  EXPECT_TRUE(p.Active());
  EXPECT_EQ(std::get<TObject*>(GetPublishedProp(p, "peer")), &peer);
  EXPECT_EQ(std::get<std::string>(GetPublishedProp(p, "name")), "Probe1");
  EXPECT_EQ(std::get<std::int64_t>(GetPublishedProp(p, "Tag")), -7);
  // A double property reads back as a long double.
  EXPECT_EQ(std::get<long double>(GetPublishedProp(p, "Ratio")), 0.5L);

  const PropInfo* mode = p.ClassType().FindProperty("mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->Kind, TypeKind::tkEnumeration);
  EXPECT_EQ(mode->Enum->NameOf(std::get<std::int64_t>(mode->Get(p))), "mdFast");
  EXPECT_EQ(p.ClassType().FindProperty("Active")->Enum, &kBooleanType);
  EXPECT_EQ(p.ClassType().FindProperty("Peer")->PropClass(), &TProbe::StaticClassInfo());

  // Each row is applied separately below, and only the nil Peer is accepted.
  struct Bad { const char* name; PropValue value; } bad[] = {
      {"Missing", std::int64_t{1}},               // unknown
      {"Ratio", 1.0L},                            // read-only
      {"Count", std::string("x")},                // wrong kind
      {"Peer", static_cast<TObject*>(nullptr)},  // fine: nil
  };
  EXPECT_THROW(SetPublishedProp(p, bad[0].name, bad[0].value), EPropertyError);
  EXPECT_THROW(SetPublishedProp(p, bad[1].name, bad[1].value), EPropertyError);
  EXPECT_THROW(SetPublishedProp(p, bad[2].name, bad[2].value), EPropertyError);
  EXPECT_NO_THROW(SetPublishedProp(p, bad[3].name, bad[3].value));
  // The nil write cleared the peer set earlier.
  EXPECT_EQ(p.Peer(), nullptr);
  // an object of the wrong class is refused
  TComponent plain;
  // The value must be of the property's class, and a plain TComponent is not a TProbe.
  EXPECT_THROW(SetPublishedProp(p, "Peer", static_cast<TObject*>(&plain)), EPropertyError);
}

TEST(Classes, SecretPropertiesAreWritableButNeverReadOrListed) {
  TProbe p(nullptr, "p");
  SetPublishedProp(p, "Password", std::string("s3cret"));
  EXPECT_EQ(p.PasswordForTest(), "s3cret");
  try {
    GetPublishedProp(p, "password");
    FAIL() << "secret read";
  } catch (const EPropertyError& e) {
    // The error raised by the read must not echo the stored value.
    EXPECT_EQ(e.Message.find("s3cret"), std::string::npos);
  }
  std::vector<std::string> visible;
  for (const PropInfo* q : p.ClassType().VisibleProperties()) visible.push_back(q->Name);
  // Inherited properties come first, then TProbe's in registration order. Password is left out
  // even though Properties holds all 8.
  EXPECT_EQ(visible, (std::vector<std::string>{"Name", "Tag", "Count", "Mode", "Active", "Ratio", "Peer"}));
  EXPECT_EQ(p.ClassType().Properties().size(), 8u);
}
