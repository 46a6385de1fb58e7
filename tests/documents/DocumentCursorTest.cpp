// The document object: cursor, addressing, labels, bookmarks, selection,
// update bracket and listeners.
#include <gmock/gmock.h>

#include <functional>
#include <optional>

#include "DocTestUtil.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;
using test::RecordingListener;
using ::testing::ElementsAre;

// A document built with no XML holds one empty "dummy" element as its whole current set, reads as
// unchanged with an empty DocPath, and has no pushed context, so StackLevel is zero.
TEST(DocumentCursor, CreatedDocumentIsDummy) {
  TNyDocument d(NyUnownedOwner);
  EXPECT_EQ(Body(d), "<dummy/>");
  EXPECT_EQ(d.XCount(), 1);
  // Both position paths give "_1" here, counting the document element as child 1 of the root,
  // while XNamePath spells the same position with element names.
  EXPECT_EQ(d.XPath(), "_1");
  EXPECT_EQ(d.XNPath(), "_1");
  EXPECT_EQ(d.XNamePath(), "/dummy");
  EXPECT_FALSE(d.Changed());
  EXPECT_EQ(d.DocPath, "");
  EXPECT_EQ(d.StackLevel(), 0);
}

TEST(DocumentCursor, MovesOnThreeNodes) {
  auto d = Doc("<r><a/><a/><a/></r>");
  // Accessing a relative path pushes a context whose set holds the three "a" children; the
  // DocRelease at the end pops it again.
  d->DocAccessPath("a");
  ASSERT_EQ(d->XCount(), 3);
  EXPECT_TRUE(d->Last());
  EXPECT_EQ(d->CurrentIndex(), 2);
  // Moving past either end answers false, and afterwards EoF and BoF both read true, so they
  // report being off the set rather than which end was passed.
  EXPECT_FALSE(d->Next());
  EXPECT_TRUE(d->EoF());
  EXPECT_TRUE(d->BoF());
  EXPECT_TRUE(d->First());
  EXPECT_FALSE(d->Prior());
  EXPECT_TRUE(d->EoF());
  EXPECT_TRUE(d->BoF());
  // MoveBy stops one step outside the set: +10 lands on index 3 (the count) and -10 on -1. From
  // -1, MoveBy(2) lands on index 1, the second "a", which gives "_1_2".
  EXPECT_FALSE(d->MoveBy(10));
  EXPECT_EQ(d->CurrentIndex(), 3);
  EXPECT_FALSE(d->MoveBy(-10));
  EXPECT_EQ(d->CurrentIndex(), -1);
  EXPECT_TRUE(d->MoveBy(2));
  EXPECT_EQ(d->XPath(), "_1_2");
  EXPECT_TRUE(d->MoveBy(-1));
  EXPECT_EQ(d->XPath(), "_1_1");
  d->DocRelease();
}

TEST(DocumentCursor, UnbalancedPopLeavesNoSetUntilReleaseAll) {
  auto d = Doc("<r><a/></r>");
  try {
    // Popping at level zero raises, yet still leaves the current set empty: the count is 0, First
    // fails and EoF holds until DocReleaseAll restores the document element at index 0.
    d->DocRelease();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unbalanced pop operation");
  }
  EXPECT_EQ(d->XCount(), 0);
  EXPECT_FALSE(d->First());
  EXPECT_TRUE(d->EoF());
  d->DocReleaseAll();
  EXPECT_EQ(d->XNamePath(), "/r");
  EXPECT_EQ(d->CurrentIndex(), 0);
}

TEST(DocumentCursor, ReleaseAllRestoresDocumentElementAfterMoves) {
  auto d = Doc("<r><a/><b/></r>");
  // The base set holds only the document element, so one step forward is already past its end.
  d->MoveBy(1);
  EXPECT_TRUE(d->EoF());
  d->DocAccessPath("/r/*");
  d->DocAccessPath("");
  EXPECT_EQ(d->StackLevel(), 2);
  // DocReleaseAll drops both pushed levels at once and brings the index back onto the document
  // element, which is why XPath is "_1" again.
  d->DocReleaseAll();
  EXPECT_EQ(d->StackLevel(), 0);
  EXPECT_EQ(d->XPath(), "_1");
}

TEST(DocumentCursor, EmptyContextsMustBeReleased) {
  auto d = Doc("<r><a/></r>");
  // An empty path and an unknown label each push a context with no nodes. Each still counts toward
  // StackLevel, so each needs its own DocRelease.
  d->DocAccessPath("");
  EXPECT_TRUE(d->EoF());
  d->DocAccessLabel("nothing");
  EXPECT_TRUE(d->EoF());
  EXPECT_EQ(d->StackLevel(), 2);
  EXPECT_EQ(d->XStack(), "_1;nil");
  d->DocRelease();
  d->DocRelease();
  EXPECT_EQ(d->StackLevel(), 0);
  // A relative path on an empty context pushes no set either.
  d->DocAccessPath("x");
  d->DocAccessPath("a");
  EXPECT_TRUE(d->EoF());
  // Here XStack ends in an empty entry, where the label case above showed "nil".
  EXPECT_EQ(d->XStack(), "_1;");
  d->DocRelease();
  d->DocRelease();
}

TEST(DocumentCursor, NPathConversions) {
  auto d = Doc("<r><a/><b><c/><d/></b></r>");
  // A zero index, an index past the last sibling and a bare underscore all give bookmark 0, and
  // BookmarkToNPath(0) gives an empty string.
  EXPECT_EQ(d->NPathToBookmark("_1_0"), 0u);
  EXPECT_EQ(d->NPathToBookmark("_2"), 0u);
  EXPECT_EQ(d->NPathToBookmark("_"), 0u);
  EXPECT_EQ(d->BookmarkToNPath(0), "");
  TNyBookmark b = d->NPathToBookmark("_1_2_2");
  ASSERT_NE(b, 0u);
  EXPECT_EQ(d->BookmarkToNPath(b), "_1_2_2");
  // Accessing by bookmark pushes a context on the element the bookmark names. nyBookmarkDocument
  // then maps the bookmark back to its owning document, and maps 0 to null.
  d->DocAccessBookmark(b);
  EXPECT_EQ(d->XNamePath(), "/r/b/d");
  d->DocRelease();
  EXPECT_EQ(d->StackLevel(), 0);
  EXPECT_EQ(nyBookmarkDocument(b), d.get());
  EXPECT_EQ(nyBookmarkDocument(0), nullptr);
}

// A form looks its fields up by NPath one after another; each lookup must
// answer what a walk from the first child answers, also when the tree
// changed since the one before.
TEST(DocumentCursor, NPathLookupsInAnyOrderAndAfterChanges) {
  auto d = Doc("<r><f>1</f><f>2</f><f>3</f><f>4</f><f>5</f><f>6</f><g><h>a</h><h>b</h></g></r>");
  // The scope enters the NPath and pops it when the lambda returns. When no node is found, the
  // lambda answers "-".
  auto text = [&](const std::string& P) {
    TNyCursorScope at(d.get(), P);
    return d->CurrentNode() ? d->XText() : std::string("-");
  };
  // The fourth character of each path is its index digit, and it equals that f's text, so "_1_4"
  // expects "4". The order jumps back and forth on purpose.
  for (const char* p : {"_1_6", "_1_5", "_1_1", "_1_4", "_1_6", "_1_2", "_1_3"})
    EXPECT_EQ(text(p), std::string(1, p[3])) << p;
  EXPECT_EQ(text("_1_7_2"), "b");
  EXPECT_EQ(text("_1_7_1"), "a");
  // Index 8 is past r's seven children, and "_1_7_3" is past g's two, so both give "-".
  EXPECT_EQ(text("_1_8"), "-");
  EXPECT_EQ(text("_1_7_3"), "-");

  struct Case {
    const char* Name;
    std::function<void(TNyDocument&)> Change;
    const char* Path;
    const char* Want;
  };
  // Deleting the second f moves the sixth to index 5, giving "6". A new first child moves the
  // fourth f to index 5, giving "4". Setting g's text leaves it no h children. The new tree has
  // two f elements.
  const Case cases[] = {
      {"an earlier sibling deleted", [](TNyDocument& x) { TNyCursorScope at(&x, "_1_2"); x.XDelete(); }, "_1_5", "6"},
      {"a first child inserted",
       [](TNyDocument& x) {
         TNyCursorScope at(&x, "_1");
         x.DocAccessInsert("f");
         x.SetXText("0");
       },
       "_1_5", "4"},
      {"the parent's content replaced by text", [](TNyDocument& x) { TNyCursorScope at(&x, "_1_7"); x.SetXText("t"); },
       "_1_7_2", "-"},
      {"the whole document replaced", [](TNyDocument& x) { x.SetXmlString("<r><f>x</f><f>y</f></r>"); }, "_1_2", "y"},
  };
  for (const Case& c : cases) {
    // Each case rebuilds the same tree, so no earlier change carries over.
    d->SetXmlString("<r><f>1</f><f>2</f><f>3</f><f>4</f><f>5</f><f>6</f><g><h>a</h><h>b</h></g></r>");
    // The lookups before the change leave the parent's positions behind.
    text("_1_5");
    text("_1_7_2");
    c.Change(*d);
    EXPECT_EQ(text(c.Path), c.Want) << c.Name;
  }
}

TEST(DocumentCursor, NonNodeSetXPathIsInvalidTypecast) {
  auto d = Doc("<r><a/></r>");
  try {
    // count() yields a number, not a node set, so the access raises EInvalidCast.
    d->DocAccessPath("count(a)");
    FAIL();
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message, "Invalid class typecast");
  }
  EXPECT_EQ(d->StackLevel(), 0);  // a failed access pushes nothing
  EXPECT_THROW(d->Values("count(//a)"), EInvalidCast);
  // A malformed expression raises EXPathException instead, and like the cast failure it leaves no
  // level pushed.
  EXPECT_THROW(d->DocAccessPath("a[["), EXPathException);
  EXPECT_EQ(d->StackLevel(), 0);
}

TEST(DocumentCursor, AccessNewInsertAndNew2) {
  auto d = Doc("<r><p/><q/></r>");
  d->DocAccessNew("a/b");
  d->DocRelease();
  d->DocAccessNew("a/b");
  d->DocRelease();
  // The second DocAccessNew reused the existing "a" but appended another "b", so "a" now holds
  // two.
  EXPECT_EQ(Body(*d), "<r><p/><q/><a><b/><b/></a></r>");
  d->DocAccessNew2("c/d");
  EXPECT_EQ(d->XNamePath(), "/r/c/d");
  d->DocRelease();
  // DocAccessNew2 finds c/d already present and creates nothing, as the Body check below confirms.
  d->DocAccessNew2("c/d");
  d->DocRelease();
  // DocAccessInsert puts the new element before the existing children.
  d->DocAccessInsert("x");
  d->DocRelease();
  EXPECT_EQ(Body(*d), "<r><x/><p/><q/><a><b/><b/></a><c><d/></c></r>");
  d->DocAccessPath("a");
  d->DocAccessNew2("/y");  // from the document element
  EXPECT_EQ(d->XNamePath(), "/r/y");
  // This pops both levels pushed on 277 and 278 together.
  d->DocReleaseAll();
}

// A scope enters its own context by each way, and gives back exactly what
// was pushed since it began (never the caller's own context), whether its
// body ends or raises, and also what the body pushed and left.
TEST(DocumentCursor, CursorScopeEntersAndGivesBack) {
  using Scope = std::optional<TNyCursorScope>;
  // Enter fills the optional with a scope. Inside is the name path expected right after entry, and
  // Body is the text expected once the scope has ended.
  struct Case {
    const char* What;
    std::function<void(TNyDocument&, Scope&)> Enter;
    const char *Inside, *Body;
  };
  // The "new" and "insert" entries create their element under the caller's current p, so the
  // created element remains inside p after the scope ends.
  const Case cases[] = {
      {"plain", [](TNyDocument& d, Scope& s) { s.emplace(&d); }, "/r/p", "<r><p/><q/></r>"},
      {"path", [](TNyDocument& d, Scope& s) { s.emplace(&d, "/r/q"); }, "/r/q", "<r><p/><q/></r>"},
      {"node", [](TNyDocument& d, Scope& s) { s.emplace(&d, xml::FirstChildNamed(d.DocumentElement(), "q")); },
       "/r/q", "<r><p/><q/></r>"},
      {"bookmark", [](TNyDocument& d, Scope& s) { s.emplace(&d, d.NPathToBookmark("_1_2")); }, "/r/q",
       "<r><p/><q/></r>"},
      {"new", [](TNyDocument& d, Scope& s) { s.emplace(&d, TNyCursorEntry::New, "n"); }, "/r/p/n",
       "<r><p><n/></p><q/></r>"},
      {"insert", [](TNyDocument& d, Scope& s) { s.emplace(&d, TNyCursorEntry::Insert, "i"); }, "/r/p/i",
       "<r><p><i/></p><q/></r>"},
  };
  for (const Case& c : cases) {
    for (bool raise : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (raise ? ", raising" : ""));
      auto d = Doc("<r><p/><q/></r>");
      d->DocAccessPath("p");  // the caller's own context
      try {
        // The scope is declared inside the try, so its destructor runs during unwinding, before
        // the catch is reached.
        Scope scope;
        c.Enter(*d, scope);
        EXPECT_EQ(d->XNamePath(), c.Inside);
        d->DocAccessPath("..");  // left pushed by the body
        if (raise) throw Exception("body");
      } catch (const Exception&) {
      }
      // In all twelve runs (six entries, each with and without raising), only the caller's one
      // level remains and the cursor is back on p.
      EXPECT_EQ(d->StackLevel(), 1);
      EXPECT_EQ(d->XNamePath(), "/r/p");
      EXPECT_EQ(Body(*d), std::string(c.Body));
    }
  }
}

TEST(DocumentCursor, CursorScopeEntryThatRaisesReleaseAndAGoneDocument) {
  auto d = Doc("<r><p/></r>");
  // An entry that raises pushes nothing, so there is nothing left for the scope to pop.
  EXPECT_THROW(TNyCursorScope(d.get(), "p[["), EXPathException);
  EXPECT_EQ(d->StackLevel(), 0);
  {
    TNyCursorScope scope(d.get(), "p");
    // Release pops the scope's level early, and the destructor then pops nothing more, so the push
    // on 333 is still there at 335.
    scope.Release();
    EXPECT_EQ(d->StackLevel(), 0);
    d->DocAccessPath("p");  // after Release: the caller's own
  }
  EXPECT_EQ(d->StackLevel(), 1);
  {
    TNyCursorScope scope(d.get(), "p");
    d.reset();  // the document goes first: the scope's end does nothing
  }
}

TEST(DocumentCursor, FindNodeSimplePathsAndXPath) {
  auto d = Doc("<r><a.b>dot</a.b><x>1</x><x>2</x><k a=\"v\"/></r>");
  // A simple name reads the text of the first matching child.
  EXPECT_EQ(d->Values("a.b"), "dot");                 // a dot goes through XPath
  EXPECT_EQ(d->Values("x"), "1");                     // first match
  EXPECT_EQ(d->Values("@a"), "");                     // a child element named "@a"
  // With these flags, a bare name reaches the same node as x[1].
  EXPECT_EQ(d->FindNode("x", nullptr, true, false), d->FindNode("x[1]", nullptr, true, false));
  try {
    // This predicate matches both x elements, so FindNode raises an error rather than choosing
    // one.
    d->FindNode("x[. > 0]", nullptr, true, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "An ambiguous element path");
  }
  // An absolute path and the relative name reach the same x, and an empty path gives the document
  // element.
  EXPECT_EQ(d->FindNode("/r/x", nullptr, false, false), d->FindNode("x", nullptr, false, false));
  EXPECT_EQ(d->FindNode("", nullptr, false, false), d->DocumentElement());
}

TEST(DocumentCursor, SortedAccess) {
  auto d = Doc("<r><i n=\"b\"/><i n=\"C\"/><i n=\"a\"/></r>");
  d->DocAccessPathSorted("i", "@n");
  std::string order;
  for (bool ok = d->First(); ok; ok = d->Next()) order += d->Attrs(".", "n");
  // "a" before "b" before "C" shows the sort does not use byte order, which would put "C" first.
  EXPECT_EQ(order, "abC");
  d->DocRelease();
  // A leading "!" reverses the order.
  d->DocAccessPathSorted("i", "!@n");
  order.clear();
  for (bool ok = d->First(); ok; ok = d->Next()) order += d->Attrs(".", "n");
  EXPECT_EQ(order, "Cba");
  d->DocRelease();
  // Numbers compare as numbers, node sets by their text.
  d->SetXmlString("<r><i>10</i><i>9</i><i>100</i></r>");
  d->DocAccessPathSorted("i", "number(.)");
  order.clear();
  for (bool ok = d->First(); ok; ok = d->Next()) order += d->Values(".") + ",";
  EXPECT_EQ(order, "9,10,100,");
  d->DocRelease();
  d->DocAccessPathSorted("i", ".");
  order.clear();
  for (bool ok = d->First(); ok; ok = d->Next()) order += d->Values(".") + ",";
  // Sorting on "." compares the text as strings, so "10" < "100" < "9".
  EXPECT_EQ(order, "10,100,9,");
  d->DocRelease();
}

TEST(DocumentCursor, LabelsCacheUntilRemoval) {
  auto d = Doc("<r><a/><a/></r>");
  d->Labels().Add("First", "a[1]");
  // Label names match regardless of case.
  d->DocAccessLabel("first");
  TNyBookmark b1 = d->XBookmark();
  d->DocRelease();
  // Inserting keeps the cached element even though a[1] is now another one.
  d->DocAccessInsert("a");
  d->DocRelease();
  d->DocAccessLabel("FIRST");
  // The label still gives its cached element, even though a[1] now names the inserted one.
  EXPECT_EQ(d->XBookmark(), b1);
  d->DocRelease();
  // Any removal makes the label search again.
  d->DeletePath("a[3]");
  d->DocAccessLabel("First");
  EXPECT_NE(d->XBookmark(), b1);
  // After the removal the label searches again and finds the inserted element at "_1_1".
  EXPECT_EQ(d->XPath(), "_1_1");
  d->DocRelease();
  // SeekLabel leaves its context pushed at level 1.
  EXPECT_TRUE(d->SeekLabel("First"));
  EXPECT_EQ(d->StackLevel(), 1);
}

TEST(DocumentCursor, SelectionMoves) {
  auto d = Doc("<r><a><b/></a><c/></r>");
  RecordingListener l;
  d->ConnectComponent(&l);
  d->SelectPath("a/b");
  EXPECT_EQ(d->SelectedPath(), "_1_1_1");
  EXPECT_EQ(d->SelectedNamePath(), "/r/a/b");
  // SelectNext follows document order: b has no next sibling, so selection moves to c, the next
  // sibling of b's parent.
  d->SelectNext();  // climbs to a's next sibling
  EXPECT_EQ(d->SelectedNamePath(), "/r/c");
  l.Log.clear();
  d->SelectNext();  // last in document order: nothing, no code
  EXPECT_EQ(d->SelectedNamePath(), "/r/c");
  EXPECT_TRUE(l.Log.empty());
  d->SelectPath("/r");
  l.Log.clear();
  d->SelectPrior();  // the document element again, with code 4
  EXPECT_EQ(d->SelectedNamePath(), "/r");
  EXPECT_THAT(l.Log, ElementsAre("4:r"));
  d->SelectChild();
  EXPECT_EQ(d->SelectedNamePath(), "/r/a");
  d->SelectParent();
  d->SelectParent();
  // Climbing above the document element leaves nothing selected, and so does an empty path.
  EXPECT_FALSE(d->Selected());
  d->SelectPath("");
  EXPECT_FALSE(d->Selected());
  d->SelectPath("c");
  d->DocAccessPath("c");
  // XSelected is true while the cursor's current node is the selected one, and false again once
  // the context is popped.
  EXPECT_TRUE(d->XSelected());
  d->DocRelease();
  EXPECT_FALSE(d->XSelected());
  d->DisconnectComponent(&l);
}

TEST(DocumentCursor, BracketSendsOneCodeSix) {
  auto d = Doc("<r><a/></r>");
  RecordingListener l;
  d->ConnectComponent(&l);
  d->BeginUpdate();
  d->SetValues("a", "x");
  d->SetAttrs("a", "k", "v");
  d->DocAccessNew("b");
  d->DocRelease();
  d->DeletePath("b");
  d->SetChanged(true);
  // Inside the bracket, neither the mutations nor writing Changed send any code.
  EXPECT_TRUE(l.Log.empty());
  d->EndUpdate();
  // The outermost EndUpdate sends a single code 6 with a nil parameter.
  EXPECT_THAT(l.Log, ElementsAre("6:-"));
  try {
    // An EndUpdate with no open bracket raises.
    d->EndUpdate();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unbalanced begin end update");
  }
  l.Log.clear();
  d->SetChanged(true);
  EXPECT_THAT(l.Log, ElementsAre("6:-"));
  EXPECT_TRUE(d->Changed());
}

// Writing Changed stores the value; True outside a bracket is reported at
// once, inside one by the outermost EndUpdate, which clears it.
TEST(DocumentCursor, WritingChangedStoresItAndReportsTrue) {
  struct Step {
    const char* Do;  // "B" BeginUpdate, "E" EndUpdate, "T"/"F" write True/False
    bool Reads;
    std::vector<std::string> Codes;
  };
  // Trace: True outside a bracket sends 6 at once. An inner EndUpdate (step 8) neither reports nor
  // clears. An outermost EndUpdate reports 6 and clears only when Changed is true (steps 4 and
  // 13); at step 10 it is false, so nothing is sent.
  const std::vector<Step> steps = {
      {"T", true, {"6:-"}},  {"F", false, {}},      {"T", true, {"6:-"}}, {"B", true, {}},
      {"E", false, {"6:-"}}, {"B", false, {}},      {"T", true, {}},      {"B", true, {}},
      {"E", true, {}},       {"F", false, {}},      {"E", false, {}},     {"B", false, {}},
      {"T", true, {}},       {"E", false, {"6:-"}}, {"F", false, {}},
  };
  auto d = Doc("<r/>");
  RecordingListener l;
  d->ConnectComponent(&l);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    l.Log.clear();
    switch (steps[i].Do[0]) {
      case 'B': d->BeginUpdate(); break;
      case 'E': d->EndUpdate(); break;
      default: d->SetChanged(steps[i].Do[0] == 'T'); break;
    }
    EXPECT_EQ(d->Changed(), steps[i].Reads);
    EXPECT_EQ(l.Log, steps[i].Codes);
  }
}

TEST(DocumentCursor, EachMutationFiresOneMatchingCode) {
  auto d = Doc("<r><a>t</a><b><c/></b></r>");
  RecordingListener l;
  d->ConnectComponent(&l);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> expected;
  };
  // Codes: 2 for a new element, 3 for a changed text or attribute, and 1 for a removal. Writing an
  // unchanged value sends nothing, and removing a list with an absent name still sends one 3.
  std::vector<Case> cases = {
      {"new element", [&] { d->DocAccessNew("n"); d->DocRelease(); }, {"2:n"}},
      {"text of a", [&] { d->SetValues("a", "u"); }, {"3:a"}},
      {"attribute", [&] { d->SetAttrs("a", "k", "v"); }, {"3:a"}},
      {"same attribute value", [&] { d->SetAttrs("a", "k", "v"); }, {}},
      {"same text", [&] { d->SetValues("a", "u"); }, {}},
      {"delete", [&] { d->DeletePath("n"); }, {"1:n"}},
      {"remove attr", [&] { d->DocAccessPath("a"); d->XRemoveAttr("k; x"); d->DocRelease(); }, {"3:a"}},
  };
  for (auto& c : cases) {
    l.Log.clear();
    c.act();
    EXPECT_EQ(l.Log, c.expected) << c.name;
  }
  // The selected element's own text: code 5.
  d->SelectPath("a");
  l.Log.clear();
  // Changing the selected element's own text sends 5 in place of 3.
  d->SetValues("a", "w");
  EXPECT_THAT(l.Log, ElementsAre("5:a"));
  // Removing the selected element's parent: code 4 with nil, then code 1.
  d->SelectPath("b/c");
  l.Log.clear();
  d->DocAccessPath("b");
  // Clearing b removes the selected c, so the lost selection is reported with 4 and nil before the
  // removal code.
  d->XClear();
  d->DocRelease();
  EXPECT_THAT(l.Log, ElementsAre("4:-", "1:c"));
  // XDelete on the selected element: code 1 only.
  d->SelectPath("a");
  l.Log.clear();
  // Deleting the selected element itself sends only 1, yet the selection is still cleared.
  d->DeletePath("a");
  EXPECT_THAT(l.Log, ElementsAre("1:a"));
  EXPECT_FALSE(d->Selected());
  d->DisconnectComponent(&l);
}

TEST(DocumentCursor, ListenersNewestFirstAndMayLeaveDuringCall) {
  auto d = Doc("<r/>");
  std::vector<std::string> order;
  RecordingListener l1, l2, l3;
  l1.OnNotify = [&](TNyDocument*, std::uint8_t) { order.push_back("1"); };
  l2.OnNotify = [&](TNyDocument* doc, std::uint8_t) {
    order.push_back("2");
    doc->DisconnectComponent(&l2);
  };
  l3.OnNotify = [&](TNyDocument*, std::uint8_t) { order.push_back("3"); };
  d->ConnectComponent(&l1);
  d->ConnectComponent(&l2);
  d->ConnectComponent(&l3);
  // Listeners are called newest first. l2 leaves during its own call, and l1 still gets this
  // round.
  d->SetChanged(true);
  EXPECT_THAT(order, ElementsAre("3", "2", "1"));
  order.clear();
  d->SetChanged(true);
  EXPECT_THAT(order, ElementsAre("3", "1"));
  try {
    // Connecting a listener twice raises, and so does connecting a component without INyDocument.
    d->ConnectComponent(&l1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Component already connected to document");
  }
  TComponent plain(nullptr);
  try {
    d->ConnectComponent(&plain);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Component doesnot support document INyDocument");
  }
}

TEST(DocumentCursor, DestroyedListenerLeavesAndDestroyedDocumentSaysSo) {
  auto d = Doc("<r/>");
  auto gone = std::make_unique<RecordingListener>();
  RecordingListener stays;
  d->ConnectComponent(gone.get());
  d->ConnectComponent(&stays);
  // Destroying a connected listener removes it from the document, so the next code reaches only
  // "stays".
  gone.reset();
  d->SetChanged(true);
  EXPECT_THAT(stays.Log, ElementsAre("6:-"));
  stays.Log.clear();
  // Destroying the document sends code 0 with nil to the listeners still connected.
  d.reset();
  EXPECT_THAT(stays.Log, ElementsAre("0:-"));
}

}  // namespace
}  // namespace ny
