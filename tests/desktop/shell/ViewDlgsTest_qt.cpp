// The tree dialog, the form dialog and the tree-menu dialog offscreen: the
// endings and their results (keys held from the input state), marks, the
// layout, the view that refuses to open, the context, and that an error in
// the rules leaves no window and the cursor as it was.
#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>
#include <functional>

#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeFrames.h"
#include "desktop/tree/nyTreeMenuDlgs.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/desktop/HtmlFormTestEnv.h"
#include "tests/support/ErrorOf.h"

namespace ny::test {
namespace {

// The sheet renders /data/a into a div. The fixture writes it into the temporary directory, and
// each form built by Form names that file in its template element.
constexpr const char* kSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><div><xsl:value-of select="/data/a"/></div></xsl:template>
</xsl:stylesheet>
)";

DocPtr Doc(const std::string& Xml) {
  DocPtr d(new TNyDocument(NyUnownedOwner));
  d->SetXmlString(Xml);
  return d;
}

// The fixture sets up the form-view units (with FormLog, so scripts can call Log), the view
// dialogs and the forms, then writes the sheet file. The destructor undoes these steps in reverse
// order and puts the document reader hook back.
struct ViewDlgsTest : DesktopTest {
  ViewDlgsTest() {
    ScriptLog().clear();
    InitFormViewUnits(Loop, {&FormLog::StaticClassInfo()});
    InitViewDialogs();
    InitForms();
    // The value kept here is what the destructor restores into NyHooks::DocLoadFromURL.
    SavedReader = ReadDocumentsFromFiles();
    Sheet = WriteTestFile(Dir, "form.xsl", kSheet);
    // Only the start of a modal run counts. Tests that expect Shown == 0 use this to show that no
    // modal dialog was begun.
    ModalHost::setObserver([this](bool Begin) { Shown += Begin ? 1 : 0; });
  }
  ~ViewDlgsTest() override {
    // The observer is cleared first, so no callback can reach the fixture while it is being torn
    // down.
    ModalHost::setObserver(nullptr);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    DoneForms();
    DoneViewDialogs();
    DoneFormViewUnits();
  }
  // Runs Act on the modal dialog once it is up.
  static void WhenUp(std::function<void(QWidget*)> Act) {
    // A zero-delay single shot queues Act, which runs once the dialog's own modal loop handles
    // events, so the dialog is then the active modal widget. ASSERT_NE leaves only this lambda,
    // not the test.
    QTimer::singleShot(0, qApp, [Act] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      Act(w);
    });
  }
  DocPtr Form(const std::string& Script, const std::string& Extra = "") {
    // The caption is converted to CP1250. Extra lands after form-options, and Script sits inside
    // an inline program that declares a Context global for the handlers to read.
    return Doc("<form><caption>" + Utf8ToCp1250("Formulář") + "</caption><form-options><template>" + Sheet + "</template></form-options>" +
               Extra +
               "<inlinescript><!--program V;\nuses NyHtmlForm, NyDocument, NyModule, FormLog;\n"
               "var Context: TNyModule;\n" +
               Script + "\nbegin end.--></inlinescript></form>");
  }

  // Tests press and release modifier keys on this fake, and the tree dialog reads the held keys
  // when it ends. InputServices installs it beside the Screen that DesktopTest provides.
  FakeInputState Input;
  ScopedUiServices InputServices{UiServices{&Screen, &Input, nullptr, nullptr, nullptr}};
  TNyDocLoadFromURL SavedReader;
  QTemporaryDir Dir;
  std::string Sheet;
  int Shown = 0;
};

// Two groups of items: Masti holds a single item, Ung, with code U1. The text goes through
// Utf8ToCp1250 before loading because of the accented group name.
const char* const kCatalogue =
    "<cat><group name='Léky'><item name='Aspirin' code='A1'/><item name='Ibuprofen' code='I2'/></group>"
    "<group name='Masti'><item name='Ung' code='U1'/></group></cat>";

std::string TreeParams(const std::string& Extra, const std::string& RulesExtra = "") {
  // Rules: groups are nonterminals and items their children, captions come from @name and values
  // from @code. RulesExtra goes inside rules, Extra after them.
  return "<tree><caption>Katalog</caption><rules><root>group</root><children>item</children>"
         "<is-nonterminal>self::group</is-nonterminal><nonterminal-caption>@name</nonterminal-caption>"
         "<terminal-caption>@name</terminal-caption><terminal-value>@code</terminal-value>" +
         RulesExtra + "</rules>" + Extra + "</tree>";
}

// ---- the tree dialog ------------------------------------------------------------------

TEST_F(ViewDlgsTest, TreeDialogEndingsFollowTheKeysHeld) {
  // Held is pressed only when UseHeld is set. The Alt row therefore gives a plain Enter, which is
  // expected to yield 1, while Control yields 4 and Shift yields 10.
  struct Case {
    const char* What;
    InputKey Held;
    bool UseHeld;
    int Expected;
  } cases[] = {
      {"Enter", InputKey::Alt, false, 1},
      {"Ctrl+Enter with next allowed", InputKey::Control, true, 4},
      {"Shift+Enter with add allowed", InputKey::Shift, true, 10},
  };
  auto params = Doc(std::string(TreeParams("<add-allowed>1</add-allowed><next-allowed>1</next-allowed>")));
  auto data = Doc(std::string(Utf8ToCp1250(kCatalogue)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The key is pressed before the dialog opens and released after the case, so the next case
    // starts with nothing held.
    if (c.UseHeld) Input.press(c.Held);
    std::string path = "/cat/group/item", value = "I2";
    std::string caption;
    WhenUp([&](QWidget* w) {
      caption = w->windowTitle().toStdString();
      QTest::keyClick(w, Qt::Key_Return);
    });
    // Enter confirms the node that path and value select beforehand, so both come back exactly as
    // they were passed in.
    EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), c.Expected);
    Input.release(c.Held);
    EXPECT_EQ(caption, "Katalog");
    EXPECT_EQ(path, "/cat/group/item");
    EXPECT_EQ(value, "I2");
  }
  IdlePasses();
}

TEST_F(ViewDlgsTest, TreeDialogKeysOfNotAllowedEndingsGiveOk) {
  // Without add-allowed and next-allowed the keys held do not matter.
  auto params = Doc(TreeParams(""));
  auto data = Doc(std::string(Utf8ToCp1250(kCatalogue)));
  // Both modifiers are held, yet the result is still 1, because neither ending is allowed in these
  // parameters.
  Input.press(InputKey::Control);
  Input.press(InputKey::Shift);
  std::string path = "/cat/group/item", value = "U1";
  WhenUp([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
  EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), 1);
  EXPECT_EQ(value, "U1");
}

TEST_F(ViewDlgsTest, TreeDialogStornoLeavesPathAndValue) {
  auto params = Doc(TreeParams(""));
  auto data = Doc(std::string(Utf8ToCp1250(kCatalogue)));
  for (bool byButton : {true, false}) {
    // Storno must leave path and value untouched. That holds even for this path without a leading
    // slash, and even after another node was made current.
    std::string path = "group/item", value = "I2";
    WhenUp([byButton](QWidget* w) {
      // Another node is chosen first: Storno must not take it.
      auto* tree = w->findChild<QTreeWidget*>("TreeView1");
      ASSERT_NE(tree, nullptr);
      tree->setCurrentItem(tree->topLevelItem(1));
      if (byButton) w->findChild<QPushButton*>("Button2")->click();
      else QTest::keyClick(w, Qt::Key_Escape);
    });
    // The Button2 click and Escape both end the dialog with 2.
    EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), 2);
    EXPECT_EQ(path, "group/item");
    EXPECT_EQ(value, "I2");
  }
}

TEST_F(ViewDlgsTest, TreeDialogReturnsTheChosenNodeAndADoubleClickEndsIt) {
  auto params = Doc(TreeParams("<next-allowed>1</next-allowed>"));
  auto data = Doc(std::string(Utf8ToCp1250(kCatalogue)));
  // Path and value start empty, so nothing is selected beforehand. Control is held and next is
  // allowed, so the double click ends the dialog with 4.
  std::string path, value;
  Input.press(InputKey::Control);
  WhenUp([](QWidget* w) {
    auto* tree = w->findChild<QTreeWidget*>("TreeView1");
    QTreeWidgetItem* masti = tree->topLevelItem(1);
    // The leaf reached this way is the one whose code, U1, the test expects back, together with
    // the path in its "/cat/group/item" form.
    QTreeWidgetItem* leaf = masti->child(0)->child(0);
    tree->setCurrentItem(leaf);
    // The signal is emitted directly, with no mouse event, after making the leaf current, so the
    // dialog takes that item.
    emit tree->itemDoubleClicked(leaf, 0);
  });
  EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), 4);
  EXPECT_EQ(path, "/cat/group/item");
  EXPECT_EQ(value, "U1");
}

// Space marks the current node, and shows an icon on it, only when the rules contain
// tree-selection. Both runs then cancel with Button2, so each gives 2.
TEST_F(ViewDlgsTest, SpaceMarksOnlyWithTreeSelection) {
  for (bool selection : {false, true}) {
    SCOPED_TRACE(selection);
    auto params = Doc(TreeParams("", selection ? "<tree-selection>1</tree-selection>" : ""));
    auto data = Doc(std::string(Utf8ToCp1250(kCatalogue)));
    std::string path = "/cat/group/item", value = "A1";
    bool marked = false, iconShown = false;
    WhenUp([&](QWidget* w) {
      auto* tree = w->findChild<QTreeWidget*>("TreeView1");
      QTest::keyClick(w, Qt::Key_Space);
      // FromWidget finds the frame behind the tree widget. If no frame is found, marked stays
      // false.
      auto* frame = dynamic_cast<TNyTreeFormFrame*>(TNyFrame::FromWidget(tree));
      marked = frame && frame->IsMarked();
      iconShown = tree->currentItem() && !tree->currentItem()->icon(0).isNull();
      w->findChild<QPushButton*>("Button2")->click();
    });
    EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), 2);
    EXPECT_EQ(marked, selection);
    EXPECT_EQ(iconShown, selection);
  }
}

TEST_F(ViewDlgsTest, TreeDialogAppliesTheLayout) {
  // A sizeable border with a width and height given; the dialog's size, read while it is up, must
  // be 500 × 300.
  auto params = Doc(TreeParams("<layout><border>bsSizeable</border><width>500</width><height>300</height></layout>"));
  auto data = Doc(std::string(Utf8ToCp1250(kCatalogue)));
  std::string path, value;
  QSize size;
  WhenUp([&](QWidget* w) {
    size = w->size();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_EQ(dlgModalTree(params.get(), data.get(), path, value), 2);
  EXPECT_EQ(size, QSize(500, 300));
}

TEST_F(ViewDlgsTest, RulesErrorLeavesNoWindowAndTheCursorAsItWas) {
  // Without rules the dialog reports the missing nonterminal-caption. It raises before any modal
  // run begins, since Shown stays 0, and the cursor depth is restored.
  auto params = Doc("<tree><caption>Katalog</caption></tree>");
  auto data = Doc("<a><b><c/></b></a>");
  const int depth = nyWaitCursorDepth();
  std::string path, value;
  EXPECT_EQ(ErrorOf([&] { dlgModalTree(params.get(), data.get(), path, value); }), "Missing nonterminal-caption");
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  EXPECT_EQ(Shown, 0);
  // Idle passes run before checking that no frame remains and that no top-level widget is still
  // visible.
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

// Without data, OK is disabled. Return therefore changes nothing, Escape gives 2, and path keeps
// its "p".
TEST_F(ViewDlgsTest, TreeDialogWithoutDataCanOnlyBeCancelled) {
  auto params = Doc(TreeParams(""));
  std::string path = "p", value;
  bool okEnabled = true;
  WhenUp([&](QWidget* w) {
    okEnabled = w->findChild<QPushButton*>("Button1")->isEnabled();
    QTest::keyClick(w, Qt::Key_Return);  // OK is disabled: nothing happens
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_EQ(dlgModalTree(params.get(), nullptr, path, value), 2);
  EXPECT_FALSE(okEnabled);
  EXPECT_EQ(path, "p");
}

// ---- the form dialog ------------------------------------------------------------------

TEST_F(ViewDlgsTest, FormThatRefusesToOpenGivesZeroButOpen2Runs) {
  // On_Form_Open returns False, so dlgModalForm gives 0 and no modal run starts. On_Form_Open2
  // still runs, and it sees a nil Context because dlgModalForm passes none.
  auto form = Form(
      "function On_Form_Open: Boolean; export; begin Log('open'); Result := False; end;\n"
      "procedure On_Form_Open2; export; begin if Context = nil then Log('open2 nil') else Log('open2'); end;");
  auto data = Doc("<data><a>alpha</a></data>");
  const int depth = nyWaitCursorDepth();
  EXPECT_EQ(dlgModalForm(form.get(), data.get()), 0);
  EXPECT_EQ(Shown, 0);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"open", "open2 nil"}));
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  // dlgForm opens the same refusing form and answers False.
  EXPECT_FALSE(dlgForm(form.get(), data.get()));
}

TEST_F(ViewDlgsTest, FormOkGivesOneWithTheLayoutAndTheContext) {
  auto form = Form(
      "function On_Form_Open: Boolean; export; begin Result := True; end;\n"
      "procedure On_Form_Open2; export; begin if Context = nil then Log('nil') else Log(Context.Name); end;\n"
      "function On_Form_CloseQuery(AppClosing: Boolean): Boolean; export; begin Log('query'); Result := True; end;\n"
      "procedure On_Form_Close; export; begin Log('close'); end;",
      "<layout><border>bsSizeable</border><width>600</width><height>400</height></layout>");
  auto data = Doc("<data><a>alpha</a></data>");
  auto* context = new TNyModule(NyUnownedOwner);
  context->SetName("Caller");
  QSize size;
  std::string caption;
  WhenUp([&](QWidget* w) {
    size = w->size();
    caption = FromQt(w->windowTitle());
    // done(1) ends the modal with 1, which dlgModalFormWithin returns. The log shows Open2 seeing
    // the Caller context, then CloseQuery and Close on the way out.
    static_cast<QDialog*>(w)->done(1);
  });
  EXPECT_EQ(dlgModalFormWithin(form.get(), data.get(), context), 1);
  EXPECT_EQ(size, QSize(600, 400));
  // The caption was stored in CP1250 by Form; FromQt gives it back in the same encoding as the _cp
  // literal.
  EXPECT_EQ(caption, std::string("Formulář"_cp));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"Caller", "query", "close"}));
  TObject::Free(context);
}

TEST_F(ViewDlgsTest, FormCloseQueryCanKeepTheDialogOpen) {
  auto form = Form(
      "var N: Integer;\n"
      "function On_Form_Open: Boolean; export; begin Result := True; end;\n"
      "function On_Form_CloseQuery(AppClosing: Boolean): Boolean; export;\n"
      "begin N := N + 1; Log('query'); Result := N > 1; end;");
  auto data = Doc("<data><a>alpha</a></data>");
  bool stillUp = false;
  // The first Escape runs CloseQuery with N = 1, which answers False, so the dialog stays visible.
  // The second, with N = 2, answers True, and the dialog closes with 2.
  WhenUp([&](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Escape);
    stillUp = w->isVisible();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_EQ(nyFormDialog(form.get(), data.get(), nullptr), 2);
  EXPECT_TRUE(stillUp);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"query", "query"}));
}

// The selection in context: with an HTML form view as the context, the field
// bound to the selected node becomes the form's current field.
TEST_F(ViewDlgsTest, SelectionInContextMovesTheFormsCurrentField) {
  const std::string sheet = Dir.filePath("fields.xsl").toStdString();
  // Each child element of data gets an input whose id and NYFIELD are its name, and whose NYREF is
  // "_1_" plus its 1-based position: a gets _1_1, b _1_2, c _1_3.
  std::ofstream(sheet) << R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><div><xsl:for-each select="/data/*">
<input id="{name()}" NYFIELD="{name()}"><xsl:attribute name="NYREF">_1_<xsl:value-of
 select="count(preceding-sibling::*) + 1"/></xsl:attribute></input></xsl:for-each></div></xsl:template>
</xsl:stylesheet>
)";
  auto def = Doc("<form><caption>F</caption><form-options><template>" + sheet +
                 "</template><shadow>false</shadow></form-options></form>");
  auto data = Doc("<data><a>alpha</a><b>beta</b><c>gamma</c></data>");
  auto* view = new TNyHtmlFormFrame(nullptr);
  // The HTML form view is built without a dialog: document and params are set inside one update
  // bracket, then the HTML is rendered and the view opened.
  view->Form->BeginUpdate();
  view->SetDocument(data.get());
  view->Form->SetParams(def.get());
  view->Form->EndUpdate();
  view->RefreshHtml();
  ASSERT_TRUE(view->Open());
  // With tree-selection-in-context, selecting a node moves the context form's current field to the
  // field bound to that node.
  auto params = Doc(
      "<tree><rules><root>*</root><terminal-caption>name()</terminal-caption>"
      "<tree-selection-in-context>1</tree-selection-in-context></rules></tree>");
  auto* tree = new TNyTreeFormFrame(nullptr);
  tree->SetContext(view->Form);
  tree->BeginUpdate();
  tree->SetParams(params.get());
  tree->SetData(data.get());
  tree->EndUpdate();
  // The three items follow a, b and c in order. Selecting the child of item 1 makes field b
  // current, and the child of item 2 makes field c current.
  ASSERT_EQ(tree->Model().Items().size(), 3u);
  tree->Model().Select(tree->Model().Items()[1]->Children[0].get());
  EXPECT_EQ(view->HtmlFrame->Fields().GetActiveFieldName(), "b");
  tree->Model().Select(tree->Model().Items()[2]->Children[0].get());
  EXPECT_EQ(view->HtmlFrame->Fields().GetActiveFieldName(), "c");
  // The tree, which holds the view's form as its context, is freed before the view.
  TObject::Free(tree);
  TObject::Free(view);
}

// ---- the tree-menu dialog ---------------------------------------------------------------

TEST_F(ViewDlgsTest, TreeSelectAnswersTheChosenValueOnOk) {
  auto def = Doc(
      "<field><type>Tree</type><values><value><caption>A</caption><value>a</value></value>"
      "<value><caption>B</caption><value>b</value></value></values></field>");
  std::string value = "old";
  WhenUp([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QString("Volba"));
    // Button2 cancels: dlgTreeSelect answers False and value keeps "old".
    w->findChild<QPushButton*>("Button2")->click();
  });
  EXPECT_FALSE(dlgTreeSelect("Volba", def.get(), value));
  EXPECT_EQ(value, "old");
  // Button1 confirms with no node selected: the answer is True and value is overwritten with an
  // empty string.
  WhenUp([](QWidget* w) { w->findChild<QPushButton*>("Button1")->click(); });
  EXPECT_TRUE(dlgTreeSelect("Volba", def.get(), value));
  EXPECT_EQ(value, "");  // nothing selected
}

}  // namespace
}  // namespace ny::test
