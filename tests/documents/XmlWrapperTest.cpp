// The libxml2 wrapper: node handles die with their nodes, kept nodes never
// dangle, and each change raises its event.
#include <gmock/gmock.h>
#include <sys/mman.h>

#include <cstring>

#include "DocTestUtil.h"
#include "documents/nyXml.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;
using ::testing::ElementsAre;

// Records each DomEvents callback as a short "kind name" string, so a test can compare the whole
// sequence with ElementsAre. N gives "?" for a null node or a node without a name.
struct EventLog : xml::DomEvents {
  std::vector<std::string> Log;
  static std::string N(xmlNodePtr n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : "?"; }
  void AttrModified(xmlNodePtr e) override { Log.push_back("attr " + N(e)); }
  // Logs the parent's name, not the text node's own, so a change to a text under a shows as "data
  // a".
  void CharDataModified(xmlNodePtr n) override { Log.push_back("data " + N(n->parent)); }
  void NodeInserted(xmlNodePtr n) override { Log.push_back("ins " + N(n)); }
  void NodeRemoved(xmlNodePtr n) override { Log.push_back("rem " + N(n)); }
  void NodeRemovedFromDocument(xmlNodePtr n) override { Log.push_back("gone " + N(n)); }
};

TEST(XmlWrapper, EveryChangeRaisesItsEvent) {
  xmlDocPtr doc = xml::NewDocument("r");
  EventLog ev;
  // Events start only with the binding, so the root r that NewDocument made before it never
  // appears as an "ins" entry.
  xml::BindDocument(doc, &ev, nullptr);
  xmlNodePtr r = xmlDocGetRootElement(doc);
  xmlNodePtr a = xml::NewElement(doc, "a");
  xml::SetAttr(a, "k", "1");  // not in the tree yet: no event
  xml::AppendChild(r, a);
  xml::SetAttr(a, "k", "2");
  xml::SetAttr(a, "k", "2");
  xmlNodePtr t = xml::NewText(doc, "x");
  xml::InsertBefore(a, t, nullptr);
  xml::SetCharData(t, "y");
  xml::RemoveAttr(a, "k");
  xml::RemoveAttr(a, "missing");
  xml::RemoveAndFree(a);
  // Traced: SetAttr on the detached a logs nothing; AppendChild gives "ins a"; the first SetAttr
  // to "2" gives "attr a", and the repeat with the same value adds nothing; the text insert gives
  // "ins text"; SetCharData gives "data a"; removing k gives "attr a", and removing the missing
  // attribute adds nothing; RemoveAndFree gives "rem a" and then "gone a".
  EXPECT_THAT(ev.Log, ElementsAre("ins a", "attr a", "ins text", "data a", "attr a", "rem a", "gone a"));
  // A name that starts with a digit throws EDomException. A second element placed directly under
  // the document node, which already holds r, throws as well. That leaves second unattached, so it
  // is freed by hand.
  EXPECT_THROW(xml::NewElement(doc, "1bad"), EDomException);
  xmlNodePtr second = xml::NewElement(doc, "second");
  EXPECT_THROW(xml::AppendChild(reinterpret_cast<xmlNodePtr>(doc), second), EDomException);
  xml::FreeNode(second);
  xml::FreeDocument(doc);
}

TEST(XmlWrapper, HandlesDieWithTheirNodes) {
  xmlDocPtr doc = xml::NewDocument("r");
  xmlNodePtr r = xmlDocGetRootElement(doc);
  xmlNodePtr a = xml::NewElement(doc, "a");
  xml::AppendChild(r, a);
  xmlNodePtr b = xml::NewElement(doc, "b");
  xml::AppendChild(a, b);
  Handle ha = xml::NodeHandle(a), hb = xml::NodeHandle(b);
  // Asking twice for the same node's handle gives the same value, and HandleToNode maps a handle
  // back to its node.
  EXPECT_EQ(xml::NodeHandle(a), ha);
  EXPECT_EQ(xml::HandleToNode(hb), b);
  // A copy does not share its source's handle.
  xmlNodePtr copy = xml::ImportNode(doc, a);
  // ImportNode copies a and its child b. The copy gets a handle of its own, so freeing the copy
  // does not touch ha.
  EXPECT_NE(xml::NodeHandle(copy), ha);
  xml::FreeNode(copy);
  // Removing a frees its subtree, so both ha and hb (b was a's child) now resolve to null instead
  // of a freed node.
  xml::RemoveAndFree(a);
  EXPECT_EQ(xml::HandleToNode(ha), nullptr);
  EXPECT_EQ(xml::HandleToNode(hb), nullptr);
  Handle hr = xml::NodeHandle(r);
  // Freeing the document invalidates the handle of every node in it, the root included.
  xml::FreeDocument(doc);
  EXPECT_EQ(xml::HandleToNode(hr), nullptr);
}

// Nodes kept by the cursor stack, labels, bookmarks and the selection are
// removed in every way the document offers, inside and outside an update
// bracket; nothing may reach a freed node (run under AddressSanitizer).
TEST(XmlWrapper, KeptNodesNeverDangle) {
  using Op = std::function<void(TNyDocument&)>;
  // Each entry reaches the kept nodes in a different way: deletion, clearing, overwriting with
  // text, sorting, deflating, normalizing, reloading, cloning over the document, and cloning from
  // itself. The name is printed with any failed check.
  std::vector<std::pair<const char*, Op>> removals = {
      {"XDelete", [](TNyDocument& d) { d.DeletePath("//b"); }},
      {"XClear", [](TNyDocument& d) { d.DocAccessPath("/r/a"); d.XClear(); d.DocRelease(); }},
      {"text write", [](TNyDocument& d) { d.DocAccessPath("/r/a"); d.SetXValue("text"); d.DocRelease(); }},
      {"sort", [](TNyDocument& d) { d.DocAccessPath("/r/a"); d.XSort("."); d.DocRelease(); d.DeletePath("/r/a/b"); }},
      {"deflate", [](TNyDocument& d) { d.DocAccessPath("/r"); d.XDeflate(); d.DocRelease(); }},
      {"normalize", [](TNyDocument& d) { d.Normalize(); d.DeletePath("/r/a/b"); }},
      {"reload", [](TNyDocument& d) { d.SetXmlString("<r/>"); }},
      {"clear", [](TNyDocument& d) { d.Clear(); }},
      {"clone", [](TNyDocument& d) { auto o = Doc("<o/>"); d.Clone(o.get()); }},
      {"clone from", [](TNyDocument& d) { d.DocAccessPath("/r/a"); d.CloneFrom(&d); }},
  };
  // The run with bracket true repeats every removal between BeginUpdate and EndUpdate, so removals
  // made while an update is open are covered too.
  for (bool bracket : {false, true}) {
    for (auto& [name, remove] : removals) {
      // Each removal destroys part of the tree, so every case starts from a fresh document. In it
      // the label L names the second b, the bookmark is made from an NPath, and the selection is
      // the first b.
      auto d = Doc("<r><a><b>1</b><b>2</b>t</a><c/></r>");
      d->Labels().Add("L", "a/b[2]");
      d->DocAccessLabel("L");
      d->DocRelease();
      TNyBookmark mark = d->NPathToBookmark("_1_1_1");
      d->SelectPath("a/b[1]");
      d->DocAccessPath("a/b");  // a saved context below
      d->Next();
      d->DocAccessPath("text()");  // and text nodes in the current set
      if (bracket) d->BeginUpdate();
      remove(*d);
      if (bracket) d->EndUpdate();
      // Every kept node is read again.
      d->XValue();
      d->XText();
      d->XStack();
      d->XBookmark();
      d->SelectedPath();
      d->Selected();
      d->BookmarkToNPath(mark);
      d->DocAccessBookmark(mark);
      d->XNamePath();
      d->DocRelease();
      d->DocAccessLabel("L");
      d->DocRelease();
      // A context can still be on the stack after the reads above. In that case one more is
      // released, so the saved context below is read as well.
      if (d->StackLevel() > 0) {
        d->DocRelease();
        d->XPath();
        d->XText();
      }
      d->DocReleaseAll();
      EXPECT_EQ(d->StackLevel(), 0) << name;
      // The bookmark may have lost its document or still point at d. Any other document would be a
      // dangling or foreign one.
      EXPECT_EQ(nyBookmarkDocument(mark) == nullptr || nyBookmarkDocument(mark) == d.get(), true) << name;
    }
  }
}

// A bookmark made in a and given to b is not followed: b ends at EoF. The bookmark still converts
// to its own NPath, and once a is destroyed it reports no document.
TEST(XmlWrapper, BookmarkOfAnotherDocumentIsNotFollowed) {
  auto a = Doc("<a><x/></a>");
  auto b = Doc("<b/>");
  TNyBookmark m = a->NPathToBookmark("_1_1");
  b->DocAccessBookmark(m);
  EXPECT_TRUE(b->EoF());
  b->DocRelease();
  EXPECT_EQ(b->BookmarkToNPath(m), "_1_1");
  EXPECT_EQ(nyBookmarkDocument(m), a.get());
  a.reset();
  EXPECT_EQ(nyBookmarkDocument(m), nullptr);
}

TEST(XmlWrapper, TextsBeyondLibxml2sIntLengthAreRefusedNotCut) {
  // 4 GiB and four bytes of address space, never touched beyond the first
  // page: cut to an int, the length would be 4.
  const std::size_t size = (std::size_t{1} << 32) + 4;
  // A private anonymous mapping with MAP_NORESERVE takes address space without committing memory.
  // Only the first page is written, by the memcpy of "<a/>".
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  std::memcpy(p, "<a/>", 4);
  std::string_view huge(static_cast<const char*>(p), size);
  xml::ParseError last;
  xmlDocPtr parsed = xml::Parse(huge, xml::ParseOptions{}, last);
  // Had the length been cut to an int, the parse would have succeeded on "<a/>". Instead the test
  // expects no document and the message "Document too large".
  EXPECT_EQ(parsed, nullptr);
  EXPECT_EQ(last.Message, "Document too large");
  if (parsed) xmlFreeDoc(parsed);
  xmlDocPtr doc = xml::NewDocument("r");
  xmlNodePtr text = nullptr;
  // NewText is refused for the same oversized view. text stays null, and the if only matters if a
  // node was returned after all.
  EXPECT_THROW(text = xml::NewText(doc, huge), EDomException);
  if (text) xmlFreeNode(text);
  xml::FreeDocument(doc);
  munmap(p, size);
}

}  // namespace
}  // namespace ny
