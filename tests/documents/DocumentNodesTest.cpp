// Document node operations: small XML in, small XML out.
#include <gmock/gmock.h>

#include <map>

#include "DocTestUtil.h"
#include "common/nyHooks.h"
#include "platform/text/Cp1250.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;
using test::RecordingListener;
using ::testing::ElementsAre;

// Runs Op on a document made from In with its cursor on Path ("" for the
// document element) and compares the result with Out.
struct NodeCase {
  // Used only as the message streamed into the failing EXPECT_EQ, so a failure names its row of
  // the table.
  const char* name;
  const char* in;
  // Only the first character is tested: an empty string leaves the cursor on the document element,
  // and anything else goes to DocAccessPath before op runs.
  const char* path;
  // Lambdas capture template or data documents by reference. Those documents are locals of the
  // calling test, so they outlive the RunCases call.
  std::function<void(TNyDocument&)> op;
  const char* out;
};

// Each case builds a fresh document with Doc, so cases share no tree. DocReleaseAll runs after the
// op and before Body, whether or not a path was accessed.
void RunCases(const std::vector<NodeCase>& cases) {
  for (const auto& c : cases) {
    auto d = Doc(c.in);
    if (*c.path) d->DocAccessPath(c.path);
    c.op(*d);
    d->DocReleaseAll();
    EXPECT_EQ(Body(*d), c.out) << c.name;
  }
}

TEST(DocumentNodes, InflateDeflateSortAndResolve) {
  // MINCNT, NEWCNT and NEWDEFAULT in the template drive XInflate. The expected text shows several
  // things. The missing a is appended. The single b gets c added and two more b copies, giving
  // three. The n elements, absent from the input, appear three times, each holding D, the value of
  // /r/@d. z with MINCNT 0 stays <z/> without y.
  auto tmpl = Doc(
      "<t><a/><b MINCNT=\"3\"><c/></b><n NEWCNT=\"2\" NEWDEFAULT=\"string(/r/@d)\"/>"
      "<z MINCNT=\"0\"><y/></z></t>");
  RunCases({
      {"inflate fills what is missing", "<r d=\"D\"><b><x/></b><z/></r>", "",
       [&](TNyDocument& d) { d.XInflate(tmpl.get()); },
       "<r d=\"D\"><b><x/><c/></b><z/><a/><b><c/></b><b><c/></b><n>D</n><n>D</n><n>D</n></r>"},
      {"inflate of nil does nothing", "<r/>", "", [&](TNyDocument& d) { d.XInflate(nullptr); }, "<r/>"},
      {"deflate", "<r><a> </a><b k=\"1\"/><c><d>x</d><e/></c><f><g><h/></g></f></r>", "",
       [](TNyDocument& d) { d.XDeflate(); }, "<r><c><d>x</d></c></r>"},
      {"sort is text order", "<r><i>10</i>t<i>9</i><i>100</i></r>", "",
       [](TNyDocument& d) { d.XSort("."); }, "<r>t<i>10</i><i>100</i><i>9</i></r>"},
      {"sort in Czech order without regard to case",
       "<r><i>ch</i><i>H</i><i>\xE8</i><i>c</i><i>I</i><i>b</i><i>A</i></r>", "",
       [](TNyDocument& d) { d.XSort("."); },
       "<r><i>A</i><i>b</i><i>c</i><i>\xE8</i><i>H</i><i>ch</i><i>I</i></r>"},
      {"sort by two keys", "<r><i a=\"2\" b=\"x\"/><i a=\"1\" b=\"z\"/><i a=\"1\" b=\"y\"/></r>", "",
       [](TNyDocument& d) { d.XSort("@a; @b"); },
       "<r><i a=\"1\" b=\"y\"/><i a=\"1\" b=\"z\"/><i a=\"2\" b=\"x\"/></r>"},
      {"resolve", "<r v=\"$(@w)!\" w=\"1\"><a>$(/r/@w) of $(../@v)</a><b><c>$(1+1</c></b></r>", "",
       [](TNyDocument& d) { d.XResolve(); },
       "<r v=\"1!\" w=\"1\"><a>1 of 1!</a><b><c>2</c></b></r>"},
      {"clear", "<r><a>t<b/></a></r>", "a", [](TNyDocument& d) { d.XClear(); }, "<r><a/></r>"},
  });
}

// The chosen when's children stay in the output and the choose element goes. In the first case the
// expected text puts b and c after q, not at the choose's place. A when without test acts as the
// default.
TEST(DocumentNodes, ChooseKeepsTheFirstMatchingBranch) {
  auto data = Doc("<data><x>1</x></data>");
  RunCases({
      {"false then default", "<r><p/><choose><when test=\"x = 2\"><a/></when><when><b/><c/></when></choose><q/></r>",
       "", [&](TNyDocument& d) { d.XStripByChoose(data.get()); }, "<r><p/><q/><b/><c/></r>"},
      {"true first", "<r><choose><when test=\"x = 1\"><a/></when><when><b/></when></choose></r>", "",
       [&](TNyDocument& d) { d.XStripByChoose(data.get()); }, "<r><a/></r>"},
      {"nothing matches", "<r><choose><when test=\"x = 3\"><a/></when></choose></r>", "",
       [&](TNyDocument& d) { d.XStripByChoose(data.get()); }, "<r/>"},
      {"nested", "<r><choose><when><choose><when test=\"x\"><n/></when></choose></when></choose></r>", "",
       [&](TNyDocument& d) { d.XStripByChoose(data.get()); }, "<r><n/></r>"},
  });
  // A choose whose test is count(x) is expected to raise Exception rather than pick a branch.
  auto d = Doc("<r><choose><when test=\"count(x)\"><a/></when></choose></r>");
  EXPECT_THROW(d->XStripByChoose(data.get()), Exception);
}

// The steps share src and d, so each expectation depends on the tree the previous step left. Every
// DocAccessPath is released before the next step.
TEST(DocumentNodes, CopiesBetweenDocuments) {
  auto src = Doc("<s><i>1</i><i>2</i><i>3</i></s>");
  auto d = Doc("<r><a><old/></a><b/></r>");
  d->DocAccessPath("a");
  src->DocAccessPath("/s");
  // XCloneFrom replaces a's children (old) with the children of the source context node s.
  d->XCloneFrom(src.get());
  src->DocRelease();
  d->DocRelease();
  EXPECT_EQ(Body(*d), "<r><a><i>1</i><i>2</i><i>3</i></a><b/></r>");

  src->DocAccessPath("i");
  d->DocAccessPath("b");
  // With src positioned on the set of three i, XAddChildren appends all of them to b. It also
  // leaves src at EoF, so it walks the source set.
  d->XAddChildren(src.get());
  EXPECT_TRUE(src->EoF());
  d->DocRelease();
  src->DocRelease();
  EXPECT_EQ(Body(*d), "<r><a><i>1</i><i>2</i><i>3</i></a><b><i>1</i><i>2</i><i>3</i></b></r>");

  src->DocAccessPath("i[position() > 1]");
  d->DocAccessPath("a");
  // a is replaced in place, before b, by the two nodes the predicate selects (positions 2 and 3).
  d->XReplaceBy(src.get());
  d->DocRelease();
  src->DocRelease();
  EXPECT_EQ(Body(*d), "<r><i>2</i><i>3</i><b><i>1</i><i>2</i><i>3</i></b></r>");

  src->DocAccessPath("none");
  d->DocAccessPath("b");
  d->XReplaceBy(src.get());  // an empty set simply deletes
  d->DocRelease();
  src->DocRelease();
  EXPECT_EQ(Body(*d), "<r><i>2</i><i>3</i></r>");
}

// Source and target are the same document. Clone, replace, restructure and whole-clone leave the
// tree unchanged. Adding a as its own child nests one copy, not an endless one. Inflating by
// itself adds one a without the NEWCNT attribute. CloneFrom with the cursor on a makes a the whole
// document.
TEST(DocumentNodes, OperationsOnTheSameDocument) {
  RunCases({
      {"clone from itself", "<r><a><b/></a></r>", "a", [](TNyDocument& d) { d.XCloneFrom(&d); },
       "<r><a><b/></a></r>"},
      {"add itself as child", "<r><a><b/></a></r>", "a", [](TNyDocument& d) { d.XAddChild(&d); },
       "<r><a><b/><a><b/></a></a></r>"},
      {"replace by itself", "<r><a/><b/></r>", "a", [](TNyDocument& d) { d.XReplaceBy(&d); }, "<r><a/><b/></r>"},
      {"inflate by itself", "<r><a NEWCNT=\"1\"/></r>", "", [](TNyDocument& d) { d.XInflate(&d); },
       "<r><a NEWCNT=\"1\"/><a/></r>"},
      {"restructure by itself", "<r><a k=\"1\"/></r>", "", [](TNyDocument& d) { d.XRestructuralizeBy(&d); },
       "<r><a k=\"1\"/></r>"},
      {"whole clone of itself", "<r><a/></r>", "", [](TNyDocument& d) { d.Clone(&d); }, "<r><a/></r>"},
      {"clone from own child", "<r><a><b/></a></r>", "a", [](TNyDocument& d) { d.CloneFrom(&d); },
       "<a><b/></a>"},
  });
}

// 0 means no difference; " 1 " equals "1", so surrounding blanks in attribute values are ignored.
// Otherwise the result is a bookmark that BookmarkToNPath turns into 1-based child indices. For
// example, "_1_2_1" is root, then its second child y, then y's first child z. An extra child under
// y reports y; a different root attribute, or a nil argument, reports the root.
TEST(DocumentNodes, CompareReturnsFirstDifference) {
  auto a = Doc("<r k=\"1\"><x>t</x><y><z>u</z></y></r>");
  EXPECT_EQ(a->XCompare(a.get()), 0u);
  auto b = Doc("<r k=\" 1 \"><x>t</x><y><z>u</z></y></r>");
  EXPECT_EQ(a->XCompare(b.get()), 0u);
  b->SetValues("y/z", "v");
  EXPECT_EQ(a->BookmarkToNPath(a->XCompare(b.get())), "_1_2_1");
  auto c = Doc("<r k=\"1\"><x>t</x><y><z>u</z><w/></y></r>");
  EXPECT_EQ(a->BookmarkToNPath(a->XCompare(c.get())), "_1_2");
  auto e = Doc("<r k=\"2\"><x>t</x><y><z>u</z></y></r>");
  EXPECT_EQ(a->BookmarkToNPath(a->XCompare(e.get())), "_1");
  EXPECT_EQ(a->BookmarkToNPath(a->XCompare(nullptr)), "_1");
}

// The expected text shows children reordered to the template's order p, q, s. Both q gain k="1", s
// is added, and the existing root attribute keeps its own value. An empty r gains the template's
// attribute but only p.
TEST(DocumentNodes, RestructureFollowsTemplate) {
  auto t = Doc("<t a=\"x\"><p/><q k=\"1\"/><s/></t>");
  RunCases({
      {"moves and adds", "<r a=\"keep\"><q/><p/><q/></r>", "", [&](TNyDocument& d) { d.XRestructuralizeBy(t.get()); },
       "<r a=\"keep\"><p/><q k=\"1\"/><q k=\"1\"/><s/></r>"},
      {"adds missing", "<r/>", "", [&](TNyDocument& d) { d.XRestructuralizeBy(t.get()); },
       "<r a=\"x\"><p/></r>"},
  });
}

// XClone gives a new document rooted at the cursor node, with an empty DocPath; unique_ptr deletes
// it at the end of the test. Clone copies the whole document, DocPath included. It sends the
// listener exactly one "6:-", and that is the last entry.
TEST(DocumentNodes, CloneAndWholeDocumentCopies) {
  auto d = Doc("<r><a k=\"v\" m=\"w\"><b>t</b></a></r>");
  d->DocPath = "doc.xml";
  d->DocAccessPath("a");
  std::unique_ptr<TNyDocument> c(d->XClone(NyUnownedOwner));
  d->DocRelease();
  EXPECT_EQ(Body(*c), "<a k=\"v\" m=\"w\"><b>t</b></a>");
  EXPECT_EQ(c->DocPath, "");
  TNyDocument e(NyUnownedOwner);
  RecordingListener l;
  e.ConnectComponent(&l);
  e.Clone(d.get());
  EXPECT_EQ(Body(e), Body(*d));
  EXPECT_EQ(e.DocPath, "doc.xml");
  EXPECT_EQ(l.Log.back(), "6:-");
  EXPECT_EQ(std::count(l.Log.begin(), l.Log.end(), "6:-"), 1);
  e.DisconnectComponent(&l);
}

// $(path) is replaced by the node's value. An unterminated "$(y" stays literal. After an empty
// "$()" the following $(x) is also left unreplaced.
TEST(DocumentNodes, SubstituteAndWalk) {
  auto d = Doc("<r><x>X</x><y><z>Z</z></y></r>");
  EXPECT_EQ(d->XSubstitute("a$(x)b$(y/z)c"), "aXbZc");
  EXPECT_EQ(d->XSubstitute("[$(x)]$(y"), "[X]$(y");
  EXPECT_EQ(d->XSubstitute("$()$(x)"), "$()$(x)");
  std::vector<std::string> calls;
  std::string text;
  // The callback runs on entering and on leaving each element, with a path relative to ".".
  // terminal marks elements without element children. The piece it sets is written there, around
  // the element text, which gives "<<X><<Z>>>".
  d->WalkCurrentNode(text, [&](const std::string& path, TNyDocument*, std::string& piece, bool entering,
                               bool terminal, xmlNodePtr) {
    calls.push_back((entering ? "+" : "-") + path + (terminal ? "!" : ""));
    piece = entering ? "<" : ">";
  });
  EXPECT_EQ(text, "<<X><<Z>>>");
  EXPECT_THAT(calls, ElementsAre("+.", "+./x!", "-./x!", "+./y", "+./y/z!", "-./y/z!", "-./y", "-."));
}

// The URL reader hook is swapped for a lookup in files and restored at the end. Keys are the
// absolute URLs the importer resolves, e.g. sub/deep.xml's "../part.xml" becomes
// file:/pkg/part.xml. The "#i[2]" fragment selects the second i.
TEST(DocumentNodes, ImportsExpandOnceThroughTheReader) {
  auto saved = ReadHook(&NyHooks::DocLoadFromURL);
  std::map<std::string, std::string> files = {
      {"file:/pkg/main.xml", ""},
      {"file:/pkg/part.xml", "<p><i>1</i><i>2</i></p>"},
      {"file:/pkg/sub/deep.xml", "<d><import path=\"../part.xml#i[2]\"/></d>"},
      {"file:/pkg/text.txt", "plain text"},
      {"file:/pkg/loop.xml", "<l><import path=\"loop.xml\"/></l>"},
  };
  std::vector<std::string> reads;
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([&](const std::string& url, bool) {
    reads.push_back(url);
    auto it = files.find(url);
    if (it == files.end()) throw EFOpenError("not found " + url);
    return it->second;
  }));
  auto d = Doc(
      "<r><import path=\"part.xml\"/><e _import=\"sub/deep.xml\"/><t _import=\"text.txt\" "
      "_import_as_text=\"1\"/></r>");
  d->DocPath = "file:/pkg/main.xml";
  // import elements are replaced by the root's children. An _import attribute fills its element
  // and is then emptied, and _import_as_text inserts plain text. The second call returns false
  // because nothing is left to import.
  EXPECT_TRUE(d->XProcessImports());
  EXPECT_EQ(Body(*d),
            "<r><i>1</i><i>2</i><e _import=\"\"><i>2</i></e>"
            "<t _import=\"\" _import_as_text=\"1\">plain text</t></r>");
  EXPECT_FALSE(d->XProcessImports());
  EXPECT_EQ(d->DocPath, "file:/pkg/main.xml");

  auto loop = Doc("<r><import path=\"loop.xml\"/></r>");
  loop->DocPath = "file:/pkg/main.xml";
  // loop.xml imports itself, so processing raises. StackLevel back at 0 shows no context is left
  // pushed after the throw.
  EXPECT_THROW(loop->XProcessImports(), Exception);
  EXPECT_EQ(loop->StackLevel(), 0);
  SetHook(&NyHooks::DocLoadFromURL, saved);
}

// Whitespace text, the comment, and the text "t" beside element c are dropped. The text-only a
// keeps "x". The listener gets a single "6:-".
TEST(DocumentNodes, NormalizeDropsTextBesideElements) {
  auto d = Doc("<r>\n  <a>x</a>\n  <!--c--><b><c/>t</b></r>");
  RecordingListener l;
  d->ConnectComponent(&l);
  d->Normalize();
  EXPECT_EQ(Body(*d), "<r><a>x</a><b><c/></b></r>");
  EXPECT_THAT(l.Log, ElementsAre("6:-"));
  d->DisconnectComponent(&l);
}

// Refusing the delete leaves the tree as it was and UpdateCount at 0.
TEST(DocumentNodes, DeleteRootIsRefused) {
  auto d = Doc("<r><a/></r>");
  try {
    d->XDelete();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Cannot XDelete root element");
  }
  EXPECT_EQ(Body(*d), "<r><a/></r>");
  EXPECT_EQ(d->UpdateCount(), 0);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

TEST(DocumentImports, ResolveUriKeepsDriveLettersModulesAndBlanks) {
  const std::string czechDir = std::string("file:/data/Příjem/"_cp);
  struct Case {
    std::string rel, base, basePath, expected;
  } cases[] = {
      {"b.xml", "file:/pkg/a.xml", "", "file:/pkg/b.xml"},
      {"../x/b.xml", "file:/pkg/sub/a.xml", "", "file:/pkg/x/b.xml"},
      {"b.xml", "file:C:/data/a.xml", "", "file:C:/data/b.xml"},
      {"b.xml", "C:/data/a.xml", "", "C:/data/b.xml"},
      {"b.xml", "self.exe!/dir/a.xml", "", "self.exe!/dir/b.xml"},
      {"my file.xml", "file:/pkg/a.xml", "", "file:/pkg/my file.xml"},
      {"http://h/x.xml", "file:/pkg/a.xml", "", "http://h/x.xml"},
      // "+" stays itself; blanks, "~" and Czech letters survive in either part
      {"a+b.xml", "file:/pkg/a.xml", "", "file:/pkg/a+b.xml"},
      {"b.xml", "file:/pkg/my dir+x/a.xml", "", "file:/pkg/my dir+x/b.xml"},
      {"x~20y.xml", "file:/p/a.xml", "", "file:/p/x~20y.xml"},
      {"b.xml", czechDir + "a.xml", "", czechDir + "b.xml"},
      // the base is resolved against the base path first
      {"b.xml", "", "http://127.0.0.1:10999/pkg/", "http://127.0.0.1:10999/pkg/b.xml"},
      {"b.xml", "sub/a.xml", "http://127.0.0.1:10999/pkg/", "http://127.0.0.1:10999/pkg/sub/b.xml"},
      {"b.xml", "file:/abs/a.xml", "http://127.0.0.1:10999/pkg/", "file:/abs/b.xml"},
      {"b.xml", "self.exe!/dir/a.xml", "http://127.0.0.1:10999", "http://127.0.0.1:10999/self.exe!/dir/b.xml"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nyResolveUriAgainst(c.rel, c.base, c.basePath), c.expected)
        << c.rel << " against " << c.base << " under " << c.basePath;
  // Without a base path set, nyResolveUri is the same resolution.
  if (nyGetBasePath().empty()) {
    // Only checked when no global base path is set, since one would change the result.
    EXPECT_EQ(nyResolveUri("a+b.xml", "file:/pkg/a.xml"), "file:/pkg/a+b.xml");
  }
}

}  // namespace
}  // namespace ny
