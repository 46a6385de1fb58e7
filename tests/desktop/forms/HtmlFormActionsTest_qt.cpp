// The HTML form view's own commands offscreen on the headless page view:
// the action list and its update rules, the popup menu (fixed part, the
// Ctrl-held item, the dynamic context part with the priority action), the
// type editor on a date field, the XML editor and the page saved from the
// e-mail command.
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/types/nyTypes.h"
#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/html/PageViewHeadless.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/desktop/HtmlFormTestEnv.h"

namespace ny::test {
namespace {

// kSheet turns /data into a heading paragraph "One", a zone holding one text input per child of
// /data, and paragraphs "Two" and "Three". Each input's id and NYFIELD are the element's name, and
// its NYREF joins the 1-based positions of the node and its ancestors: /data/a, second child of
// the first root, gives "_1_2", the reference the drag and type-editor tests expect.
constexpr const char* kSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div>
<h1 NYPARA="One">Form</h1>
<div NYACCESS="zone=one">
<xsl:for-each select="/data/*">
<input type="text" id="{name()}" NYFIELD="{name()}"><xsl:attribute name="NYREF"><xsl:for-each
  select="ancestor-or-self::*">_<xsl:value-of select="count(preceding-sibling::*) + 1"/></xsl:for-each></xsl:attribute></input>
</xsl:for-each>
</div>
<p NYPARA="Two">two</p>
<p NYPARA="Three">three</p>
</div>
</xsl:template>
</xsl:stylesheet>
)";

// Answers the first visible type edit window among the top-level widgets, or nullptr when none is
// shown.
TNyTypeEditForm* OpenEditForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TNyTypeEditForm*>(TNyForm::FromWidget(w)))
      if (w->isVisible()) return f;
  return nullptr;
}

// Fixture for one HTML form over Data, which holds d = "20240315" and a = "alpha". It clears the
// script log, starts the form units with FormLog (whose Log calls fill ScriptLog), starts the
// types, makes the active-owner hook answer nullptr, sets the manual clock, swaps in reading
// documents from files and writes the stylesheet to the temporary directory.
struct HtmlFormActionsTest : DesktopTest {
  HtmlFormActionsTest() {
    ScriptLog().clear();
    InitFormViewUnits(Loop, {&FormLog::StaticClassInfo()});
    InitTypes();
    SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>([] { return static_cast<TComponent*>(nullptr); }));
    Clock.setLocalTime({2024, 6, 15, 12, 0, 0, 0});
    // The previous document reader is kept so the destructor can put it back.
    SavedReader = ReadDocumentsFromFiles();
    Sheet = WriteTestFile(Dir, "form.xsl", kSheet);
    Data = new TNyDocument(NyUnownedOwner);
    Data->SetXmlString("<data><d>20240315</d><a>alpha</a></data>");
  }
  // Frames are freed before the data they show; hooks are restored, then types and form units shut
  // down in the reverse order of their start.
  ~HtmlFormActionsTest() override {
    FreeFormFrames();
    TObject::Free(Data);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>());
    DoneTypes();
    DoneFormViewUnits();
  }
  // Builds a form definition: caption "Test", the stylesheet file as template, Extra (actions or
  // type definitions) before the script, and Body inside a program between its uses clause and an
  // empty main block. The document is kept in Owned for the fixture's lifetime.
  TNyDocument* Definition(const std::string& Body, const std::string& Extra = "") {
    auto* d = new TNyDocument(NyUnownedOwner);
    Owned.emplace_back(d);
    d->SetXmlString("<form><caption>Test</caption><form-options><template>" + Sheet + "</template></form-options>" +
                    Extra + "<inlinescript><!--program V;\nuses NyHtmlForm, NyDocument, NyInterface, FormLog;\n" +
                    Body + "\nbegin end.--></inlinescript></form>");
    return d;
  }
  // The frame is the form's owner; waiting for the page makes its fields exist before the test
  // uses them. Answers nullptr when the form or the frame cast fails.
  TNyHtmlFormFrame* Open(const std::string& Body = "", const std::string& Extra = "") {
    TNyHtmlForm* f = nyViewForm("client", Definition(Body, Extra), Data);
    auto* frame = f ? dynamic_cast<TNyHtmlFormFrame*>(f->Owner()) : nullptr;
    if (frame) frame->HtmlFrame->WaitDocumentReady();
    return frame;
  }
  // XPath string() yields "" for a missing node instead of failing.
  std::string Value(const char* Path) { return Data->XString(std::string("string(") + Path + ")"); }

  TNyDocLoadFromURL SavedReader;
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  FakeInputState Input;
  ScriptedDialogs Dialogs;
  // The forms read key states from Input and get their dialogs answered from the answers queued in
  // Dialogs.
  ScopedUiServices Services2{UiServices{&Screen, &Input, &Dialogs, nullptr, nullptr}};
  MainWindow Main;
  QTemporaryDir Dir;
  std::string Sheet;
  TNyDocument* Data;
  std::vector<DocPtr> Owned;
};

TEST_F(HtmlFormActionsTest, TheNineteenActionsAndFindActionsOrder) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  ASSERT_NE(a, nullptr);
  struct Row {
    const char* Name;
    const char* Caption;
    const char* Hint;
    const char* Shortcut;
  } rows[] = {
      {"FormOkAction", "OK", "Potvrdit a ukončit", ""},
      {"FormCancelAction", "Storno", "Zamítnout a ukončit", ""},
      {"FormApplyAction", "Použít", "Použít změněná data", ""},
      {"FormRevertAction", "Vrátit", "Vrátit se k původním datům", ""},
      {"FormNextAction", "Následující", "Přechod na následující položku", "Tab"},
      {"FormPriorAction", "Předchozí", "Přechod na předchozí položku", "Shift+Tab"},
      {"FormNextParagraphAction", "Další odstavec", "Přechod na následující odstavec", "PgDn"},
      {"FormPriorParagraphAction", "Předchozí odstavec", "Přechod na předchozí odstavec", "PgUp"},
      {"FormTreeViewAction", "Tree", "Zobrazit jako strom hodnot", "Ctrl+Alt+Shift+T"},
      {"FormShowLegendAction", "Legenda", "Zobrazovat legendu k položkám", ""},
      {"FormUndoAction", "Zpět", "Vrátit pozměněnou hodnotu", "Ctrl+Z"},
      {"FormTypeEditorAction", "Pomůcka", "Případná pomůcka pro vyplění položky", "Alt+Down"},
      {"FormTypeEditor2Action", "Pomůcka", "Otevřít pomůcku pro vyplnění", ""},
      {"FormViewXmlAction", "Xml", "Zobrazit XML data", "Ctrl+Alt+X"},
      {"FormViewHtmlAction", "Html", "Zobrazit HTML data", ""},
      {"FormViewRegularHtmlAction", "Regular HTML", "Zobrazit regularní html", ""},
      {"FormViewParamsAction", "Params", "Zobrazit parametry formuláře", ""},
      {"FormViewSourceAction", "Source", "", ""},
      {"FormLightModalAction", "Odeslat", "Odeslat výsledek do jiné agendy", "Alt+Enter"},
  };
  // The list holds exactly the 19 actions of the table; captions and hints are compared after
  // Utf8ToCp1250, in the encoding the actions hold.
  EXPECT_EQ(a->HtmlFormActionList->ActionCount(), 19);
  for (const Row& r : rows) {
    auto* act = dynamic_cast<TCustomAction*>(f->FindAction(r.Name));
    ASSERT_NE(act, nullptr) << r.Name;
    EXPECT_EQ(act->ActionList(), a->HtmlFormActionList) << r.Name;
    EXPECT_EQ(act->GetCaption(), Utf8ToCp1250(r.Caption)) << r.Name;
    EXPECT_EQ(act->GetHint(), Utf8ToCp1250(r.Hint)) << r.Name;
    // An empty shortcut text in the table means shortcut 0.
    EXPECT_EQ(act->GetShortCut(), *r.Shortcut ? nyTextToShortCut(r.Shortcut) : 0) << r.Name;
  }
  // The XML action carries a second shortcut, Shift+Ctrl+Alt+X, after its main Ctrl+Alt+X.
  std::vector<TShortCut> xml = a->FormViewXmlAction->AllShortCuts();
  ASSERT_EQ(xml.size(), 2u);
  EXPECT_EQ(xml[1], nyTextToShortCut("Shift+Ctrl+Alt+X"));
  // Then the form's own actions, then the frame's inherited list.
  EXPECT_EQ(f->FindAction("formokaction"), a->FormOkAction);
  // FormDebugTest1 is not in the table's 19 but is still found among the form's actions.
  EXPECT_EQ(f->FindAction("FormDebugTest1"), a->FormDebugTest1);
  EXPECT_EQ(f->FindAction("ViewCloseAction"), f->ViewCloseAction);
  // An empty name finds nothing.
  EXPECT_EQ(f->FindAction(""), nullptr);
}

TEST_F(HtmlFormActionsTest, UpdateRules) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  // Docked: OK and Cancel hidden; no shadow copy; no LightModal.
  a->HtmlFormActionList->UpdateActions();
  // Docked frame: OK, Cancel and LightModal are both hidden and disabled.
  for (TAction* x : {a->FormOkAction, a->FormCancelAction, a->FormLightModalAction}) {
    EXPECT_FALSE(x->GetVisible()) << x->Name();
    EXPECT_FALSE(x->GetEnabled()) << x->Name();
  }
  EXPECT_TRUE(a->FormNextParagraphAction->GetVisible());
  EXPECT_TRUE(a->FormPriorParagraphAction->GetEnabled());
  // Once the form has a light-modal agenda the send action is visible and enabled.
  f->Form->SetLightModal("agenda");
  a->HtmlFormActionList->UpdateActions();
  EXPECT_TRUE(a->FormLightModalAction->GetVisible());
  EXPECT_TRUE(a->FormLightModalAction->GetEnabled());
  EXPECT_FALSE(a->FormTreeViewAction->GetChecked());
  // Executing the legend action flips the legend from false to true, and the next update shows it
  // checked.
  f->Form->SetShowLegend(false);
  a->FormShowLegendAction->Execute();
  EXPECT_TRUE(f->Form->GetShowLegend());
  a->HtmlFormActionList->UpdateActions();
  EXPECT_TRUE(a->FormShowLegendAction->GetChecked());

  // In a modal window: shown.
  QWidget* w = f->Widget();
  // The original parent is kept so the widget can go back after the modal test.
  QWidget* site = w->parentWidget();
  {
    QDialog dlg;
    // Inside a shown modal dialog the frame counts as modal, and OK and Cancel appear.
    w->setParent(&dlg);
    dlg.setModal(true);
    dlg.show();
    a->HtmlFormActionList->UpdateActions();
    EXPECT_TRUE(a->FormOkAction->GetVisible());
    EXPECT_TRUE(a->FormCancelAction->GetEnabled());
    dlg.hide();
    // Reparented back before dlg goes out of scope; otherwise the dialog would delete the frame's
    // widget as its child.
    w->setParent(site);
  }
  a->HtmlFormActionList->UpdateActions();
  // Docked again: OK hidden again.
  EXPECT_FALSE(a->FormOkAction->GetVisible());
}

TEST_F(HtmlFormActionsTest, NextParagraphWrapsToTheFirst) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  // At least three tabs, one for each NYPARA paragraph of the stylesheet.
  const int n = static_cast<int>(f->Tabs.size());
  ASSERT_GE(n, 3);
  QTabBar* tabs = f->TabControl1;
  // From the last tab, next wraps to 0 and prior wraps back to n - 1; two nexts from n - 1 then
  // give 0 and 1.
  tabs->setCurrentIndex(n - 1);
  f->Actions->FormNextParagraphAction->Execute();
  EXPECT_EQ(tabs->currentIndex(), 0);
  f->Actions->FormPriorParagraphAction->Execute();
  EXPECT_EQ(tabs->currentIndex(), n - 1);
  f->Actions->FormNextParagraphAction->Execute();
  f->Actions->FormNextParagraphAction->Execute();
  EXPECT_EQ(tabs->currentIndex(), 1);
  // A tab choice selects a field; entering that field keeps the chosen tab
  // (it does not follow the field a second time) ...
  tabs->setCurrentIndex(n - 1);
  // Choosing the last tab selected field "d", yet the tab stays at n - 1.
  EXPECT_EQ(f->CurrentFieldId, "d");
  EXPECT_EQ(tabs->currentIndex(), n - 1);
  // ... but a field entered otherwise takes its paragraph's tab along.
  f->HtmlFrame->SelectField("a");
  ASSERT_EQ(f->CurrentFieldId, "a");
  EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST_F(HtmlFormActionsTest, PopupMenuFixedPartAndTheCtrlItem) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  TMenuItem* popup = f->ViewPopupMenu;
  // DynamicContextDelim separates the context items above it from the fixed part below.
  const int delim = popup->IndexOf(a->DynamicContextDelim);
  ASSERT_GE(delim, 0);
  EXPECT_TRUE(a->DynamicContextDelim->IsSeparator());
  EXPECT_EQ(popup->Items(delim + 1), a->LightModalItem);
  // The item right after the delimiter is LightModalItem with tag 747.
  EXPECT_EQ(a->LightModalItem->Tag, 747);
  // Next comes the "Formulář" submenu, then the Apply item.
  TMenuItem* form = popup->Items(delim + 2);
  EXPECT_EQ(form->GetCaption(), Utf8ToCp1250("Formulář"));
  EXPECT_EQ(form->GetHint(), Utf8ToCp1250("Obecné funkce nad formulářem"));
  EXPECT_EQ(popup->Items(delim + 3)->Action(), a->FormApplyAction);
  EXPECT_EQ(form->Items(0)->Action(), a->FormShowLegendAction);
  EXPECT_EQ(form->Items(0)->GetShortCut(), nyTextToShortCut("Alt+Shift+L"));
  TMenuItem* nav = form->Find("Navigace");
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(nav->GetHint(), Utf8ToCp1250("Navigace v rámci formuláře"));
  // Navigation holds five items: next first, a separator at 2, prior paragraph last.
  ASSERT_EQ(nav->Count(), 5);
  EXPECT_EQ(nav->Items(0)->Action(), a->FormNextAction);
  EXPECT_TRUE(nav->Items(2)->IsSeparator());
  EXPECT_EQ(nav->Items(4)->Action(), a->FormPriorParagraphAction);
  TMenuItem* print = form->Find("Tisk");
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->GetHint(), Utf8ToCp1250("Tiskové funkce"));
  // The browser frame's print commands stand around the view's.
  ASSERT_EQ(print->Count(), 3);
  EXPECT_EQ(print->Items(1)->Action(), f->ViewPrintAction);
  TMenuItem* edit = form->Find("Editace");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Items(0)->Action(), a->FormOkAction);
  EXPECT_EQ(edit->Items(3)->Action(), a->FormRevertAction);
  TMenuItem* special = form->Find(Utf8ToCp1250("Speciální"));
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(special->GetHint(), Utf8ToCp1250("Další zvláštní funkce"));
  // Special holds six items, from the tree view to the source viewer.
  ASSERT_EQ(special->Count(), 6);
  EXPECT_EQ(special->Items(0)->Action(), a->FormTreeViewAction);
  EXPECT_EQ(special->Items(5)->Action(), a->FormViewSourceAction);

  // The tag-747 item follows Ctrl when the menu opens.
  Input.press(InputKey::Control);
  a->ViewPopupMenuPopup(false);
  EXPECT_TRUE(a->LightModalItem->GetEnabled());
  Input.release(InputKey::Control);
  a->ViewPopupMenuPopup(false);
  EXPECT_FALSE(a->LightModalItem->GetEnabled());

  // A click on the message line clears it.
  f->Form->SetMessageText("Chyba");
  // Every visible label in the HTML frame's widget gets a click, the message line among them.
  for (QLabel* l : f->HtmlFrame->Widget()->findChildren<QLabel*>())
    if (!l->isHidden()) QTest::mouseClick(l, Qt::LeftButton);
  EXPECT_EQ(f->Form->GetMessageText(), "");
}

// kActions: three actions match field "a" and OffAction only "zzz". PrioAction and OtherAction
// share a category spelt "Grp" and "grp", shown as one group "Grp"; PrioAction has priority 5 and
// the handler DoPrio.
constexpr const char* kActions =
    "<interface><actions>"
    "<action id='PrioAction' handler='DoPrio'><caption>Prio</caption><category>Grp</category>"
    "<priority>5</priority><match>a</match></action>"
    "<action id='OtherAction'><caption>Other</caption><category>grp</category><match>a</match></action>"
    "<action id='PlainAction'><caption>Plain</caption><match>a</match></action>"
    "<action id='OffAction'><caption>Off</caption><category>Zed</category><match>zzz</match></action>"
    "</actions></interface>";
// kPopupScript logs "prio" from DoPrio and the flag passed to On_Form_PopupMenu, so ScriptLog
// shows the order of the calls.
constexpr const char* kPopupScript =
    "procedure DoPrio(A: TAction); export; begin Log('prio'); end;\n"
    "procedure On_Form_PopupMenu(Popup: Boolean); export;\n"
    "begin if Popup then Log('popup true') else Log('popup false'); end;";

TEST_F(HtmlFormActionsTest, DynamicPartWithTheBoldPriorityAction) {
  TNyHtmlFormFrame* f = Open(kPopupScript, kActions);
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  TMenuItem* popup = f->ViewPopupMenu;
  // No field entered yet: nothing stands above the delimiter.
  EXPECT_EQ(popup->IndexOf(a->DynamicContextDelim), 0);
  // Entering a field runs the same context request: the dynamic part for
  // the field and one "On_Form_PopupMenu"(False).
  ScriptLog().clear();
  f->HtmlFrame->SelectField("a");
  ASSERT_EQ(f->HtmlFrame->GetActiveFieldName(), "a");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"popup false"}));
  // After entering "a" two items stand above the delimiter: the group and the plain action.
  EXPECT_EQ(popup->IndexOf(a->DynamicContextDelim), 2);
  ScriptLog().clear();
  // The priority run repeats the context request (the logged false) before calling DoPrio, and
  // answers true because a priority action was found.
  EXPECT_TRUE(a->ExecutePriorityAction(false));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"popup false", "prio"}));

  // PopupElementIndex records the field the context was built for.
  EXPECT_EQ(f->Form->PopupElementIndex, f->HtmlFrame->Fields().IndexOfField("a"));

  // In front of the delimiter: the plain action, then the group "Grp"
  // (its two actions sorted, the priority one bold); the disabled one is
  // left out.
  ASSERT_EQ(popup->IndexOf(a->DynamicContextDelim), 2);
  TMenuItem* group = popup->Items(0);
  EXPECT_EQ(group->GetCaption(), "Grp");
  EXPECT_EQ(group->GetHint(), Utf8ToCp1250("Skupina příkazů"));
  EXPECT_TRUE(group->GetDefault());
  ASSERT_EQ(group->Count(), 2);
  EXPECT_EQ(group->Items(0)->Action()->Name(), "OtherAction");
  EXPECT_FALSE(group->Items(0)->GetDefault());
  EXPECT_EQ(group->Items(1)->Action()->Name(), "PrioAction");
  EXPECT_TRUE(group->Items(1)->GetDefault());
  EXPECT_EQ(popup->Items(1)->Action()->Name(), "PlainAction");
  // The priority action's component is the form.
  EXPECT_EQ(group->Items(1)->Action()->ActionComponent(), f->Form);

  // The menu opening: rebuilt (not doubled), the handler with True.
  ScriptLog().clear();
  // Opening the menu rebuilds the dynamic part: the delimiter stays at index 2, so nothing was
  // added twice, and the handler gets true.
  a->ViewPopupMenuPopup(false);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"popup true"}));
  EXPECT_EQ(popup->IndexOf(a->DynamicContextDelim), 2);
}

TEST_F(HtmlFormActionsTest, WithoutPriorityActionAndEditorThePopupHandlerRunsAndTheAnswerIsFalse) {
  TNyHtmlFormFrame* f = Open(kPopupScript);
  ASSERT_NE(f, nullptr);
  // With no field entered there is neither a priority action nor an editor: the popup handler
  // still runs, the answer is false and Data's cursor level is unchanged.
  f->HtmlFrame->SelectField("");
  ScriptLog().clear();
  const int level = Data->StackLevel();
  EXPECT_FALSE(f->Actions->ExecutePriorityAction(false));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"popup false"}));
  EXPECT_EQ(Data->StackLevel(), level);
  EXPECT_EQ(f->ViewPopupMenu->IndexOf(f->Actions->DynamicContextDelim), 0);
  // Through the script method too.
  TNyVariant r;
  // The script-facing FormExecutePriorityAction gives the same false answer.
  EXPECT_FALSE(DesktopLinks().FormExecutePriorityAction(*f->Form, false));
}

// ---- the type editor ------------------------------------------------------

// "d" is a date: stored and edited "20240315", shown "15.3.2024".
constexpr const char* kDateDefinition = "<definitions><item match=\"d\"><type>date</type></item></definitions>";

// TypeEditorTest drives the date editor opened by the type-editor action on field "d" and keeps
// the frame in F for the checks after Run.
struct TypeEditorTest : HtmlFormActionsTest {
  // Opens the form, enters the date field and runs Alt+Down's action with
  // Act in the edit window; answers where the window was.
  QPoint Run(const std::function<void(TNyTypeEditForm&)>& Act) {
    // The date definition makes "d" a date field.
    F = Open("", kDateDefinition);
    EXPECT_NE(F, nullptr);
    if (!F) return {};
    // The stored value is read before and after entering the field: entering does not rewrite it.
    EXPECT_EQ(Value("/data/d"), "20240315");
    F->HtmlFrame->SelectField("d");
    EXPECT_EQ(Value("/data/d"), "20240315");
    EXPECT_EQ(F->HtmlFrame->GetActiveFieldName(), "d");
    // The field's page rectangle, against which the editor window's position is checked.
    FieldRect = F->HtmlFrame->Fields().ElementRect(F->HtmlFrame->Fields().IndexOfField("d"));
    QPoint at;
    bool ran = false;
    // Posted so Act runs inside the editor's modal loop; the [&] captures are used while Execute
    // below blocks, before Run returns.
    QTimer::singleShot(0, [&] {
      TNyTypeEditForm* w = OpenEditForm();
      ASSERT_NE(w, nullptr);
      ran = true;
      at = w->Dialog()->pos();
      Act(*w);
    });
    // Update first, so the enabled state reflects the date field just entered.
    F->Actions->FormTypeEditorAction->Update();
    EXPECT_TRUE(F->Actions->FormTypeEditorAction->GetEnabled());
    const int level = Data->StackLevel();
    F->Actions->FormTypeEditorAction->Execute();
    // The data cursor level is back where it was and no modal window is left.
    EXPECT_EQ(Data->StackLevel(), level);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ModalHost::count(), 0);
    return at;
  }
  // Keys go to the focused widget only if it belongs to the edit window; otherwise to the window
  // itself, never to the form behind.
  static void Key(TNyTypeEditForm& W, Qt::Key K) {
    QWidget* t = QApplication::focusWidget();
    if (!t || t->window() != W.Dialog()) t = W.Dialog();
    QTest::keyClick(t, K);
  }
  TNyHtmlFormFrame* F = nullptr;
  PageRect FieldRect;
};

TEST_F(TypeEditorTest, AltDownOpensTheDateEditorBelowTheFieldAndEnterStores) {
  // F is still null here because Run has not opened the form yet.
  EXPECT_EQ(F, nullptr);
  // Right moves the picked day one forward and Return stores it: 20240315 becomes 20240316.
  const QPoint at = Run([](TNyTypeEditForm& W) {
    Key(W, Qt::Key_Right);
    Key(W, Qt::Key_Return);
  });
  // The window's top-left is the field's bottom-left corner, so it opens just below the field.
  EXPECT_EQ(at, QPoint(FieldRect.Left, FieldRect.Bottom));
  EXPECT_GT(FieldRect.Bottom, FieldRect.Top);
  EXPECT_EQ(Value("/data/d"), "20240316");
  EXPECT_EQ(F->HtmlFrame->GetFieldValue("d"), "20240316") << "the field is entered again: its edit form";
  EXPECT_EQ(F->CurrentFieldId, "d");
  EXPECT_EQ(F->HtmlFrame->GetActiveFieldName(), "d");
}

// Tab stores the picked 20240316 and then moves to the next field, "a".
TEST_F(TypeEditorTest, TabStoresAndMovesToTheNextField) {
  Run([](TNyTypeEditForm& W) {
    Key(W, Qt::Key_Right);
    Key(W, Qt::Key_Tab);
  });
  EXPECT_EQ(Value("/data/d"), "20240316");
  EXPECT_EQ(F->HtmlFrame->GetActiveFieldName(), "a");
}

// kLogging logs the new and old values each time a field change reaches the script.
constexpr const char* kLogging =
    "procedure On_Form_FieldChanged(NewValue, OldValue: String); export;\n"
    "begin Log('changed ' + NewValue + ' ' + OldValue); end;";

// Esc discards the Right move: 20240315 stays stored and "d" stays active.
TEST_F(TypeEditorTest, EscChangesNothing) {
  Run([](TNyTypeEditForm& W) {
    Key(W, Qt::Key_Right);
    Key(W, Qt::Key_Escape);
  });
  EXPECT_EQ(Value("/data/d"), "20240315");
  EXPECT_EQ(F->HtmlFrame->GetActiveFieldName(), "d");
}

TEST_F(HtmlFormActionsTest, ApplyingAResultThroughTheFrame) {
  TNyHtmlFormFrame* f = Open(kLogging, kDateDefinition);
  ASSERT_NE(f, nullptr);
  // A result without a path is the field's value, as if typed: Undo takes
  // it back; leaving the field stores it through the field's conversion
  // and tells the change to the script.
  f->HtmlFrame->SelectField("d");
  ASSERT_EQ(f->CurrentFieldId, "d");
  ScriptLog().clear();
  // A result without "~" is trimmed and goes only into the field text; the data keeps 20240315
  // until the field is left.
  f->Actions->ApplyResult(" 16.3.2024 ");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "16.3.2024");
  EXPECT_EQ(Value("/data/d"), "20240315");
  f->Actions->FormUndoAction->Update();
  EXPECT_TRUE(f->Actions->FormUndoAction->GetEnabled());
  // Undo puts back the stored form "20240315" and then has nothing more to undo.
  f->Actions->FormUndoAction->Execute();
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "20240315");
  f->Actions->FormUndoAction->Update();
  EXPECT_FALSE(f->Actions->FormUndoAction->GetEnabled());
  f->Actions->ApplyResult(" 16.3.2024 ");
  // Leaving "d" converts the shown "16.3.2024" through the date type to 20240316 and tells one
  // change, new shown text then old stored value.
  f->HtmlFrame->SelectField("a");
  EXPECT_EQ(Value("/data/d"), "20240316");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"changed 16.3.2024 20240315"}));

  // With the data cursor at /data/a the result goes to field "a"; $(_DATE_) expands from the
  // manual clock to 20240615.
  Data->DocAccessPath("/data/a");
  f->Actions->ApplyResult("$(_DATE_)");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("a"), "20240615");
  Data->DocRelease();
  // A path result replaces the a children of /data with the one given: one a left, holding "1".
  f->Actions->ApplyResult("/data~<a>1</a>");
  EXPECT_EQ(Data->XString("count(/data/a)"), "1");
  EXPECT_EQ(Value("/data/a"), "1");
}

// A wrong date typed, the field refused with its message; the editor
// opens on the stored date (the refused text is not stored unchecked), and
// the date picked there clears the message at once, reaches the data with
// one change told, and the field is entered again in its edit form.
TEST_F(HtmlFormActionsTest, APickedDateClearsTheErrorAndIsStoredOnce) {
  TNyHtmlFormFrame* f = Open(kLogging, kDateDefinition);
  ASSERT_NE(f, nullptr);
  f->HtmlFrame->SelectField("d");
  ASSERT_EQ(f->CurrentFieldId, "d");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "20240315") << "a current date shows its stored form";
  // "31.2.2024" is no valid date; leaving the field refuses it, keeps "d" current and shows the
  // message.
  f->HtmlFrame->SetFieldValue("d", "31.2.2024");
  f->HtmlFrame->SelectField("a");
  // Idle passes let the deferred refusal happen before it is checked.
  IdlePasses();
  ASSERT_EQ(f->CurrentFieldId, "d");
  ASSERT_EQ(f->Form->GetMessageText(), "Chybn\xE9 datum (RRRRMMDD)");
  ScriptLog().clear();
  bool ran = false;
  QTimer::singleShot(0, [&] {
    TNyTypeEditForm* w = OpenEditForm();
    ASSERT_NE(w, nullptr);
    ran = true;
    // While the editor is open the data still holds the valid 20240315.
    EXPECT_EQ(Value("/data/d"), "20240315");
    QWidget* t = QApplication::focusWidget();
    if (!t || t->window() != w->Dialog()) t = w->Dialog();
    QTest::keyClick(t, Qt::Key_Right);
    QTest::keyClick(t, Qt::Key_Return);
  });
  f->Actions->FormTypeEditorAction->Update();
  f->Actions->FormTypeEditorAction->Execute();
  EXPECT_TRUE(ran);
  // The message is gone, the data holds 20240316 and one change was told.
  EXPECT_EQ(f->Form->GetMessageText(), "");
  EXPECT_EQ(Value("/data/d"), "20240316");
  EXPECT_EQ(f->CurrentFieldId, "d");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "20240316");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"changed 16.3.2024 20240315"}));
  // Leaving now tells no second change.
  f->HtmlFrame->SelectField("a");
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "a");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"changed 16.3.2024 20240315"}));
}

// ---- the data as XML ------------------------------------------------------

TEST_F(HtmlFormActionsTest, XmlViewerAndEditorWithItsQuestion) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  const std::string before = Data->XmlString();
  // The confirmation text the scripted dialogs match, in the encoding the dialogs receive.
  const std::string question = Utf8ToCp1250("Opravdu uložit pozměněná data?");

  // Without Shift: the read-only viewer.
  Dialogs.expect(DialogKind::TextEdit, "", DialogAnswer{mrOk, "", {}});
  a->FormViewXmlAction->Execute();
  ASSERT_EQ(Dialogs.shown().size(), 1u);
  EXPECT_EQ(FieldOf(Dialogs.shown()[0].Fields, "read-only"), "1");
  EXPECT_NE(FieldOf(Dialogs.shown()[0].Fields, "text").find("alpha"), std::string::npos);

  // With Shift held the text can be edited, and changed text asks the question before saving.
  Input.press(InputKey::Shift);
  // "No" keeps the data.
  Dialogs.expect(DialogKind::TextEdit, "", DialogAnswer{mrOk, "", {{"text", "<data><x/></data>"}}});
  Dialogs.expect(DialogKind::Confirmation, question, DialogAnswer{mrNo, "", {}});
  a->FormViewXmlAction->Execute();
  EXPECT_EQ(Data->XmlString(), before);
  // "Yes" with text that does not parse: a clear error, the data unchanged.
  Dialogs.expect(DialogKind::TextEdit, "", DialogAnswer{mrOk, "", {{"text", "<data><x></data>"}}});
  Dialogs.expect(DialogKind::Confirmation, question, DialogAnswer{mrYes, "", {}});
  // Text that fails to parse shows an error dialog containing "XML" and leaves the data unchanged.
  Dialogs.expect(DialogKind::Error, "XML", DialogAnswer{mrOk, "", {}});
  a->FormViewXmlAction->Execute();
  EXPECT_EQ(Data->XmlString(), before);
  EXPECT_EQ(Data->XString("string(/data/a)"), "alpha");
  // "Yes" with good text replaces the data.
  Dialogs.expect(DialogKind::TextEdit, "", DialogAnswer{mrOk, "", {{"text", "<data><a>new</a></data>"}}});
  Dialogs.expect(DialogKind::Confirmation, question, DialogAnswer{mrYes, "", {}});
  a->FormViewXmlAction->Execute();
  EXPECT_EQ(Data->XString("string(/data/a)"), "new");
  // Unchanged text asks nothing.
  Dialogs.expect(DialogKind::TextEdit, "", DialogAnswer{mrOk, "", {}});
  a->FormViewXmlAction->Execute();
  Input.release(InputKey::Shift);
  // No problems reported: the scripted dialogs saw what they expected.
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(HtmlFormActionsTest, TheOtherViewers) {
  TNyHtmlFormFrame* f = Open("procedure Nothing; begin end;");
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  // One answer is queued for each of the four viewers.
  for (int i = 0; i < 4; ++i) Dialogs.expect(DialogKind::TextEdit, "", DialogAnswer{mrOk, "", {}});
  a->FormViewHtmlAction->Execute();
  a->FormViewRegularHtmlAction->Execute();
  a->FormViewParamsAction->Execute();
  a->FormViewSourceAction->Execute();
  ASSERT_EQ(Dialogs.shown().size(), 4u);
  struct Row {
    const char* Ext;
    const char* Part;
  } rows[] = {{"HTML", "nyfield"}, {"XML", "<"}, {"XML", "<form-options>"}, {"PAS", "procedure Nothing"}};
  for (int i = 0; i < 4; ++i) {
    // Each viewer is captioned with the form caption "Test".
    EXPECT_EQ(Dialogs.shown()[i].Caption, "Test");
    EXPECT_TRUE(AnsiSameText(FieldOf(Dialogs.shown()[i].Fields, "extension"), rows[i].Ext)) << i;
    EXPECT_NE(FieldOf(Dialogs.shown()[i].Fields, "text").find(rows[i].Part), std::string::npos)
        << i << ": " << FieldOf(Dialogs.shown()[i].Fields, "text");
  }
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(HtmlFormActionsTest, EmailWithShiftSavesThePage) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  bool own = false;
  // Without Shift the supplied handler is called.
  f->Actions->EmailPage([&] { own = true; });
  EXPECT_TRUE(own);
  own = false;
  Input.press(InputKey::Shift);
  const std::string path = Dir.filePath("page.htm").toStdString();
  // The answer gives one file name, under "filename.0", as the save dialog reports it.
  Dialogs.expect(DialogKind::SaveFile, "", DialogAnswer{mrOk, "", {{"count", "1"}, {"filename.0", path}}});
  f->Actions->EmailPage([&] { own = true; });
  Input.release(InputKey::Shift);
  // With Shift the page was saved instead: the handler was not called and the file holds the
  // page's "nyfield" markup.
  EXPECT_FALSE(own);
  ASSERT_EQ(Dialogs.shown().size(), 1u);
  // The dialog's default name lies in the personal folder.
  EXPECT_EQ(FieldOf(Dialogs.shown()[0].Fields, "filename"), nySpecDir("Personal") + "Vitalogik.htm");
  EXPECT_NE(nyFileToString(path).find("nyfield"), std::string::npos);
}

TEST_F(HtmlFormActionsTest, TheBrowserFramesActionsComeSecondAndItsMailIsBound) {
  // The browser frame's own commands, as its action list holds them.
  auto* frame = new TNyHtmlFormFrame(nullptr);
  TActionList* list = frame->HtmlFrame->HtmlActionList;
  ASSERT_NE(list, nullptr);
  bool ownMail = false;
  // The browser frame's e-mail action gets a handler of its own before the form actions are built
  // anew.
  list->FindAction("HtmlEmailAction")->OnExecute = [&](TObject*) { ownMail = true; };
  // The frame's actions are rebuilt so the new set is made over the browser list as it stands now.
  TObject::Free(frame->Actions);
  frame->Actions = new THtmlFormActions(frame);
  THtmlFormActions* a = frame->Actions;
  // The browser list's actions are still found through the frame, after the form's own.
  EXPECT_EQ(frame->FindAction("HtmlCopyAction"), list->FindAction("HtmlCopyAction"));
  EXPECT_EQ(frame->FindAction("FormOkAction"), a->FormOkAction);
  TMenuItem* form = frame->ViewPopupMenu->Find(Utf8ToCp1250("Formulář"));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Items(2)->Action()->Name(), "HtmlFormFieldsAction");
  TMenuItem* print = form->Find("Tisk");
  ASSERT_EQ(print->Count(), 3);
  EXPECT_EQ(print->Items(0)->Action()->Name(), "HtmlPrintPreviewAction");
  EXPECT_EQ(print->Items(2)->Action()->Name(), "HtmlPageSetupAction");
  // The Editace submenu holds ten items.
  EXPECT_EQ(form->Find("Editace")->Count(), 10);
  // E-mail: its own handler without Shift, the save dialog with it.
  list->FindAction("HtmlEmailAction")->Execute();
  EXPECT_TRUE(ownMail);
  ownMail = false;
  Input.press(InputKey::Shift);
  // A cancelled save dialog neither saves nor calls the e-mail handler.
  Dialogs.expect(DialogKind::SaveFile, "", DialogAnswer{mrCancel, "", {}});
  list->FindAction("HtmlEmailAction")->Execute();
  Input.release(InputKey::Shift);
  EXPECT_FALSE(ownMail);
  EXPECT_EQ(Dialogs.problems(), "");
  TObject::Free(frame);
}

TEST_F(HtmlFormActionsTest, DebugTest1TakesTheClipboardAsXml) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  // The clipboard link is kept and restored after the run.
  auto saved = DesktopLinks().ClipboardHtml;
  DesktopLinks().ClipboardHtml = [] { return std::string("<html><body><p>z</p></body></html>"); };
  f->Actions->FormDebugTest1->Execute();
  // The clipboard HTML is loaded into Data as XML; the paragraph is found as //P, so its element
  // names come out upper-case.
  EXPECT_EQ(Data->XString("normalize-space(//P)"), "z");
  DesktopLinks().ClipboardHtml = saved;
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(HtmlFormActionsTest, TheDragObjectIsFilledFromTheDropPoint) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  auto& pf = f->HtmlFrame->Fields();
  const std::int32_t a = pf.IndexOfField("a");
  // The parent's NYACCESS holds an empty entry and a trailing space; the field's own holds "own".
  pf.SetElementAttr(pf.ParentIndex(a), "NYACCESS", "x=1;;y=2; ");
  pf.SetElementAttr(a, "NYACCESS", "own");
  auto* view = dynamic_cast<HeadlessPageView*>(f->HtmlFrame->View());
  ASSERT_NE(view, nullptr);
  // A point one pixel inside field "a"'s box.
  const PageRect box = view->ElementBox(pf.ElementAt(a)->GetHandle());
  THtmlDragObject drag;
  // A stale entry that Fill must clear.
  drag.Access.Add("stale");
  const int level = Data->StackLevel();
  drag.Fill(pf, Data, PagePoint{box.Left + 1, box.Top + 1});
  // Ref "_1_2" and path /data/a; Access lists the field's own entry first, then the parent's x=1
  // and y=2, empty entries dropped.
  EXPECT_EQ(drag.Ref, "_1_2");
  EXPECT_EQ(drag.NamePath, "/data/a");
  EXPECT_EQ(drag.Access.GetCommaText(), "own,x=1,y=2");
  EXPECT_EQ(Data->StackLevel(), level);
  // Outside every element with a reference: all three empty.
  drag.Fill(pf, Data, PagePoint{-50, -50});
  EXPECT_EQ(drag.Ref, "");
  EXPECT_EQ(drag.NamePath, "");
  EXPECT_EQ(drag.Access.GetCount(), 0);
}

TEST_F(HtmlFormActionsTest, TypeEditor2SelectsTheFieldOfTheCurrentNodeLater) {
  TNyHtmlFormFrame* f = Open();
  ASSERT_NE(f, nullptr);
  THtmlFormActions* a = f->Actions;
  // The data cursor stands at /data/a while the action runs.
  Data->DocAccessPath("/data/a");
  a->FormTypeEditor2Action->Update();
  EXPECT_TRUE(a->FormTypeEditor2Action->GetEnabled());
  a->FormTypeEditor2Action->Execute();
  Data->DocRelease();
  // The field bound to /data/a ("_1_2") with the action to run there.
  EXPECT_EQ(f->HtmlFrame->SelectedFieldId(), "_1_2!FormTypeEditorAction");
}

}  // namespace
}  // namespace ny::test
