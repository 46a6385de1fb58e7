// The tree built from rules, without widgets: building (defaults, groups of
// leaves, sorting, captions), the update bracket, the selection by Path and
// Value, marks and the selection in context.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/tree/nyTreeFrames.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// The returned pointer is the only owner of a document with no owner component.
std::unique_ptr<TNyDocument> Doc(const std::string& Xml) {
  std::unique_ptr<TNyDocument> d(new TNyDocument(NyUnownedOwner));
  d->SetXmlString(Xml);
  return d;
}

// "caption(children…)" of the whole tree, for comparing shapes.
std::string Shape(const std::vector<std::unique_ptr<TNyTreeNode>>& Nodes) {
  // Siblings are joined by commas, and children follow in parentheses. A branch B holding c(1) and
  // d(2) next to leaf e(3) gives "B(B(c(1),d(2)),e(3))".
  std::string out;
  for (const auto& n : Nodes) {
    if (!out.empty()) out += ",";
    out += n->Caption;
    if (!n->Children.empty()) out += "(" + Shape(n->Children) + ")";
  }
  return out;
}

// The documents are kept next to the model that is given their raw pointers.
struct Built {
  std::unique_ptr<TNyDocument> Params, Data;
  TNyTreeModel Model;
};

// Builds Data by Rules (the "rules" element's children) inside one bracket.
void Build(Built& B, const std::string& Rules, const std::string& Data, const std::string& Path = "",
           const std::string& Value = "") {
  B.Params = Doc("<tree><caption>Katalog</caption><rules>" + Rules + "</rules></tree>");
  B.Data = Doc(Data);
  B.Model.BeginUpdate();
  B.Model.SetParams(B.Params.get());
  B.Model.SetData(B.Data.get());
  B.Model.SetPath(Path);
  B.Model.SetValue(Value);
  B.Model.EndUpdate();
}

// Groups are branches captioned by @name, and items are leaves captioned by @name with @code as
// value.
const char* const kCatalogueRules =
    "<root>group</root><children>item|group</children><is-nonterminal>self::group</is-nonterminal>"
    "<nonterminal-caption>@name</nonterminal-caption><terminal-caption>@name</terminal-caption>"
    "<terminal-value>@code</terminal-value>";

TEST(TreeBuild, RulesAndDataGiveTheExpectedShape) {
  struct Case {
    const char* What;
    std::string Rules, Data, Shape, Error;
  } cases[] = {
      {"defaults: a branch without nonterminal-caption", "", "<a><b><c/></b></a>", "",
       "Missing nonterminal-caption"},
      {"defaults with a caption: childless elements are leaves worth their text",
       "<nonterminal-caption>'B'</nonterminal-caption>", "<a><b><c>1</c><d>2</d></b><e>3</e></a>",
       "B(B(c(1),d(2)),e(3))", ""},
      {"consecutive leaves with one caption share a group", "<root>*</root><terminal-caption>@c</terminal-caption>",
       "<a><i c='A'>1</i><i c='A'>2</i><i c='B'>3</i><i c='A'>4</i></a>", "A(1,2),B(3),A(4)", ""},
      {"an empty caption becomes the node's name", "<root>*</root>", "<a><x>1</x><y>2</y></a>", "x(1),y(2)", ""},
      {"a branch shows its value after the caption",
       "<root>*</root><nonterminal-caption>@n</nonterminal-caption><nonterminal-value>@v</nonterminal-value>",
       "<a><g n='G' v='7'><i>1</i></g><g v='8'><i>2</i></g></a>", "G: 7(i(1)),g: 8(i(2))", ""},
      {"catalogue rules", kCatalogueRules,
       std::string("<cat><group name='Léky'><item name='Aspirin' code='A1'/><group name='Masti'>"
                   "<item name='Ung' code='U1'/></group></group></cat>"_cp),
       std::string("Léky(Aspirin(A1),Masti(Ung(U1)))"_cp), ""},
      {"sorted: Č after C, before D", "<root>*</root><sorted>1</sorted><terminal-caption>@n</terminal-caption>",
       std::string("<a><i n='D'>1</i><i n='Č'>2</i><i n='C'>3</i></a>"_cp), std::string("C(3),Č(2),D(1)"_cp), ""},
      {"a syntax error in a rule reaches the caller", "<root>((</root>", "<a><b/></a>", "", "?"},
  };
  // Error "?" accepts any non-empty message, and "" demands none. A failed build must leave an
  // empty shape. In the grouping case, leaves A, A, B, A give "A(1,2),B(3),A(4)": only neighbours
  // share a group. In the value case, the second group has no n, so its caption falls back to its
  // name, "g: 8".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Built b;
    const std::string err = ErrorOf([&] { Build(b, c.Rules, c.Data); });
    if (c.Error == "?") {
      EXPECT_NE(err, "");
    } else {
      EXPECT_EQ(err, c.Error);
    }
    EXPECT_EQ(Shape(b.Model.Items()), c.Shape);
    EXPECT_EQ(b.Model.UpdateCount(), 0);
  }
}

TEST(TreeBuild, LongCaptionsGroupByTheirShortenedText) {
  // Two leaves with the same 70-character caption must come out as two groups of one leaf each,
  // and each group caption must be shorter than 70.
  const std::string longCaption(70, 'x');
  Built b;
  Build(b, "<root>*</root><terminal-caption>@c</terminal-caption>",
        "<a><i c='" + longCaption + "'>1</i><i c='" + longCaption + "'>2</i></a>");
  ASSERT_EQ(b.Model.Items().size(), 2u);
  for (const auto& g : b.Model.Items()) {
    EXPECT_TRUE(g->Group);
    EXPECT_LT(g->Caption.size(), longCaption.size());
    EXPECT_EQ(g->Children.size(), 1u);
  }
}

TEST(TreeBuild, NodesCarryNamePathValueAndPositionalPath) {
  Built b;
  // Data() joins NamePath, Value and NPath with "|". NPath counts positions from 1 level by level:
  // _1 for cat, _1 for the first group, _1 for the first item.
  Build(b, kCatalogueRules, "<cat><group name='G'><item name='I' code='A|1'/></group></cat>");
  ASSERT_EQ(b.Model.Items().size(), 1u);
  const TNyTreeNode& g = *b.Model.Items()[0];
  EXPECT_EQ(g.Data(), "/cat/group||_1_1");
  const TNyTreeNode& group = *g.Children[0];
  // The leaf group captioned "I" carries its leaf's name path and NPath, but an empty value.
  EXPECT_TRUE(group.Group);
  EXPECT_EQ(group.Data(), "/cat/group/item||_1_1_1");
  EXPECT_EQ(group.Children[0]->Data(), "/cat/group/item|A|1|_1_1_1");
  // The value keeps its "|": the fields are held apart.
  EXPECT_EQ(group.Children[0]->Value, "A|1");
}

TEST(TreeBuild, CaptionsAreDocumentTextNeverExpressions) {
  // A caption that reads like XPath stays text, and nothing of it is
  // evaluated.
  Built b;
  Build(b, "<root>*</root><terminal-caption>@c</terminal-caption><terminal-value>@c</terminal-value>",
        "<a><i c=\"count(//*)\"/><i c=\"&lt;b&gt;x\"/></a>");
  EXPECT_EQ(Shape(b.Model.Items()), "count(//*)(count(//*)),<b>x(<b>x)");
}

TEST(TreeBuild, UpdateBracketRebuildsOnceAndRefusesAnExtraEnd) {
  Built b;
  Build(b, "<root>*</root>", "<a><x>1</x></a>");
  int rebuilt = 0;
  b.Model.OnRebuilt = [&] { ++rebuilt; };
  // The inner EndUpdate must not rebuild; only the outermost does.
  b.Model.BeginUpdate();
  b.Model.BeginUpdate();
  b.Model.SetData(b.Data.get());
  b.Model.EndUpdate();
  EXPECT_EQ(rebuilt, 0);
  b.Model.EndUpdate();
  EXPECT_EQ(rebuilt, 1);
  // A third EndUpdate raises "Unbalance Begin/EndUpdate" and leaves the count at 0 rather than
  // below it.
  EXPECT_EQ(ErrorOf([&] { b.Model.EndUpdate(); }), "Unbalance Begin/EndUpdate");
  EXPECT_EQ(b.Model.UpdateCount(), 0);
}

TEST(TreeBuild, WithoutDataTheTreeIsEmpty) {
  Built b;
  b.Params = Doc("<tree><rules><root>*</root></rules></tree>");
  b.Model.BeginUpdate();
  b.Model.SetParams(b.Params.get());
  // With no data, the items, base path and caption all stay empty.
  b.Model.SetData(nullptr);
  b.Model.EndUpdate();
  EXPECT_TRUE(b.Model.Items().empty());
  EXPECT_EQ(b.Model.BasePath(), "");
  EXPECT_EQ(b.Model.Caption(), "");
}

// ---- selection ---------------------------------------------------------------------

const char* const kSelData =
    "<cat><group name='G'><item name='A' code='1'/><item name='B' code='2'/></group>"
    "<other name='O'><deep name='D' code='9'/></other></cat>";
// With these rules over kSelData, the NPaths are cat _1, group _1_1, items _1_1_1 and _1_1_2,
// other _1_2, deep _1_2_1.
const char* const kSelRules =
    "<root>*</root><children>*</children><is-nonterminal>*</is-nonterminal>"
    "<nonterminal-caption>@name</nonterminal-caption><terminal-caption>@name</terminal-caption>"
    "<terminal-value>@code</terminal-value>";

// The order of choice is: a node with the same path and value, else the first node with the path,
// else the node with the longest prefix of the path, else none. "/cat/group/zzz" falls back to
// "/cat/group", _1_1.
TEST(TreeSelection, ExactThenPathThenLongestPrefix) {
  struct Case {
    const char* What;
    std::string Path, Value, SelectedData;
  } cases[] = {
      {"exact match beats an earlier node with the same path", "/cat/group/item", "2", "/cat/group/item|2|_1_1_2"},
      {"path match without the value: the first node with the path", "/cat/group/item", "7",
       "/cat/group/item||_1_1_1"},
      {"no node with the path: the longest prefix", "/cat/other/deep/none", "", "/cat/other/deep||_1_2_1"},
      {"shorter prefix only", "/cat/group/zzz", "", "/cat/group||_1_1"},
      {"nothing matches", "/x", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Built b;
    Build(b, kSelRules, kSelData, c.Path, c.Value);
    TNyTreeNode* s = b.Model.Selected();
    EXPECT_EQ(s ? s->Data() : std::string(), c.SelectedData);
    // With a selection, Path and Value report the selected node, so a requested "7" comes back as
    // the node's own empty value. With none, the model keeps what it was given.
    if (s) {
      EXPECT_EQ(b.Model.Path(), s->NamePath);
      EXPECT_EQ(b.Model.Value(), s->Value);
    } else {
      EXPECT_EQ(b.Model.Path(), c.Path);
      EXPECT_EQ(b.Model.Value(), c.Value);
    }
  }
}

TEST(TreeSelection, ReturnedPathSelectsTheSameNodeWithABasePath) {
  auto params = Doc(std::string("<tree><rules>") + kSelRules + "</rules></tree>");
  auto data = Doc(kSelData);
  // Sets "/cat" as the data's base path, paired with DocRelease at the end. The path given to the
  // model is relative to it.
  data->DocAccessPath("/cat");
  TNyTreeModel m;
  m.BeginUpdate();
  m.SetParams(params.get());
  m.SetData(data.get());
  m.SetPath("/group/item");
  m.SetValue("2");
  m.EndUpdate();
  EXPECT_EQ(m.BasePath(), "/cat");
  ASSERT_NE(m.Selected(), nullptr);
  EXPECT_EQ(m.Selected()->Data(), "/cat/group/item|2|_1_1_2");
  const std::string path = m.Path(), value = m.Value();
  // Path returns the absolute form. Giving it back under the same base must select the same node.
  EXPECT_EQ(path, "/cat/group/item");

  // The returned (absolute) path given back with the same base.
  TNyTreeModel again;
  again.BeginUpdate();
  again.SetParams(params.get());
  again.SetData(data.get());
  again.SetPath(path);
  again.SetValue(value);
  again.EndUpdate();
  ASSERT_NE(again.Selected(), nullptr);
  EXPECT_EQ(again.Selected()->Data(), "/cat/group/item|2|_1_1_2");
  data->DocRelease();
}

TEST(TreeSelection, PathAndValueOutsideAnUpdateSelectAtOnce) {
  Built b;
  Build(b, kSelRules, kSelData);
  // Outside a bracket each setter selects at once: the path alone picks the first item, and adding
  // the value picks the exact one.
  b.Model.SetPath("/cat/group/item");
  EXPECT_EQ(b.Model.Selected()->Data(), "/cat/group/item||_1_1_1");
  b.Model.SetPath("/cat/group/item");
  b.Model.SetValue("2");
  EXPECT_EQ(b.Model.Selected()->Data(), "/cat/group/item|2|_1_1_2");
}

TEST(TreeSelection, ManyNodesWithOnePathStillFindTheExactOne) {
  std::string data = "<cat>";
  for (int i = 0; i < 500; ++i) data += "<item name='n" + std::to_string(i) + "' code='" + std::to_string(i) + "'/>";
  data += "</cat>";
  Built b;
  Build(b, "<root>*</root><terminal-caption>@name</terminal-caption><terminal-value>@code</terminal-value>", data,
        "/cat/item", "499");
  ASSERT_NE(b.Model.Selected(), nullptr);
  // All 500 items share one name path. Code 499 is the 500th item, since positions count from 1.
  EXPECT_EQ(b.Model.Selected()->NPath, "_1_500");
}

struct RecordingTarget final : INyTreeContextTarget {
  std::vector<std::string> Paths;
  // Records each NPath the model asks the target to select.
  void SelectDataNode(const std::string& NPath) override { Paths.push_back(NPath); }
};

TEST(TreeSelection, InContextTheTargetFollowsOnlyWhenTheRuleSaysSo) {
  for (bool inContext : {false, true}) {
    Built b;
    RecordingTarget target;
    // The target is set before Build, so the selection made while building is reported as well.
    b.Model.ContextTarget = &target;
    Build(b, std::string(kSelRules) + "<tree-selection-in-context>" + (inContext ? "1" : "0") +
                 "</tree-selection-in-context>",
          kSelData, "/cat/other/deep", "9");
    b.Model.Select(b.Model.Items()[0].get());
    if (inContext) {
      // "_1_2_1" comes from the built selection of deep, and "_1_1" from selecting the first top
      // item, group G.
      EXPECT_EQ(target.Paths, (std::vector<std::string>{"_1_2_1", "_1_1"}));
    } else {
      EXPECT_TRUE(target.Paths.empty());
    }
  }
}

// ---- marks --------------------------------------------------------------------------

TEST(TreeMarks, ImagesStartAtOneAndToggleBetweenThreeAndTwo) {
  Built b;
  // tree-selection 1 turns marks on. Toggling the selected node twice marks it and then unmarks
  // it.
  Build(b, std::string(kSelRules) + "<tree-selection>1</tree-selection>", kSelData, "/cat/group/item", "1");
  EXPECT_TRUE(b.Model.TreeSelection());
  for (TNyTreeNode* n : b.Model.AllNodes()) EXPECT_EQ(n->ImageIndex, kTreeImageStart);
  EXPECT_FALSE(b.Model.IsMarked());
  b.Model.ToggleMark();
  EXPECT_TRUE(b.Model.IsMarked());
  EXPECT_EQ(b.Model.Selected()->SelectedIndex, kTreeImageMarked);
  b.Model.ToggleMark();
  EXPECT_FALSE(b.Model.IsMarked());
  EXPECT_EQ(b.Model.Selected()->ImageIndex, kTreeImageUnmarked);
}

TEST(TreeMarks, WithoutTreeSelectionNothingToggles) {
  Built b;
  Build(b, kSelRules, kSelData, "/cat/group/item", "1");
  ASSERT_NE(b.Model.Selected(), nullptr);
  // Without tree-selection every image index stays -1, and ToggleMark changes nothing.
  for (TNyTreeNode* n : b.Model.AllNodes()) EXPECT_EQ(n->ImageIndex, -1);
  b.Model.ToggleMark();
  EXPECT_FALSE(b.Model.IsMarked());
  EXPECT_EQ(b.Model.Selected()->ImageIndex, -1);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

TEST(TreeBuild, PathsMatchTheDocumentsForChildrenAndOtherNodes) {
  // Children of the context (paths extended level by level, positions
  // counted on) and a set of descendants in another order (paths asked of
  // the document) carry the document's own paths.
  for (const std::string root : {std::string("*"), std::string("//i[@k]"), std::string("x/i[2] | x/i[1]")}) {
    SCOPED_TRACE(root);
    Built b;
    Build(b, "<root>" + root + "</root><children>i</children><is-terminal>not(i)</is-terminal>"
               "<nonterminal-caption>'b'</nonterminal-caption><terminal-caption>@k</terminal-caption>",
          "<a><y/><x><z/><i k='1'/><q/><i k='2'><i k='3'/></i></x><i k='4'/></a>");
    ASSERT_FALSE(b.Model.Items().empty());
    for (TNyTreeNode* n : b.Model.AllNodes()) {
      // Every node's NPath must resolve in the document, map back to itself, and carry the
      // document's own name path.
      xmlNodePtr node = b.Data->NPathToNode(n->NPath);
      ASSERT_NE(node, nullptr) << n->NPath;
      EXPECT_EQ(b.Data->NodeToNPath(node), n->NPath);
      EXPECT_EQ(b.Data->NodeNamePath(node), n->NamePath);
    }
  }
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

TEST(TreeSelection, NamePathFoundUnderALaterParentOfTheSameName) {
  // The first "g" has no "i": the path is still there under the second one.
  Built b;
  // The first g has no i. The selected node is cat _1, the second g _2, the second i _2, giving
  // "_1_2_2".
  Build(b, "<root>g/i</root><terminal-value>@v</terminal-value>",
        "<cat><g><x/></g><g><i v='1'/><i v='2'/></g></cat>", "/cat/g/i", "2");
  ASSERT_NE(b.Model.Selected(), nullptr);
  EXPECT_EQ(b.Model.Selected()->Data(), "/cat/g/i|2|_1_2_2");
}

}  // namespace
}  // namespace ny
