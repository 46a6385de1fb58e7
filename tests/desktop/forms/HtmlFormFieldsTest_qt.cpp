// The HTML form view's fields on the headless page view: leaving and
// entering fields with their checks and conversions, read-only fields,
// value lists, check functions, regular-expression checks, the click,
// double-click, check-box and button handlers, and selecting fields.
#include <QDialog>
#include <QTemporaryDir>

#include <fstream>

#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/types/nyTypes.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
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

// Every child of /data is an input bound to it; "c" is a check box; a
// nested block tests the click walk.
constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div>
<xsl:for-each select="/data/*">
<xsl:variable name="ref">_1_<xsl:value-of select="position()"/></xsl:variable>
<xsl:choose>
<xsl:when test="name() = 'c'"><input type="checkbox" id="c" NYFIELD="c" NYREF="{$ref}"/></xsl:when>
<xsl:when test="name() = 'sp'"><span id="sp" NYFIELD="sp" NYREF="{$ref}">?</span></xsl:when>
<xsl:otherwise><input type="text" id="{name()}" NYFIELD="{name()}" NYREF="{$ref}"/></xsl:otherwise>
</xsl:choose>
</xsl:for-each>
<div id="outer" nyRef="_1"><p id="mid"><span id="inner" nyRef="_1_1" NYCLICK="NoSuchAction">in</span></p></div>
<button id="btn" name="go" nyRef="_1_2">Go</button>
<b id="cap" NYREF="_1_1" NYASSIGN="caption" NYTARGET="@title">x</b>
<div><span class="nyhandle" id="h" nyRef="_1_3">+</span><div class="nyhidden">more</div></div>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

// Field definitions: "d" a date, "l" a list with a check, "r" a read-only
// field, "n" digits only, "f" a check function, "p" the backtracking
// expression.
constexpr const char* kDefinitions = R"(<definitions>
<item match="d"><type>date</type><caption>Datum</caption><hint>den</hint></item>
<item match="l"><values><value>ano<abbr>a</abbr></value><value>ne</value><value>aaa1</value><value>aaa2</value></values>
  <check><values/></check></item>
<item match="r"><readonly>true</readonly></item>
<item match="n"><check><regexp>^[0-9]+$</regexp></check></item>
<item match="f"><check><function>CheckF</function></check></item>
<item match="g"><check><function message="vlastn&#237;">CheckG</function></check></item>
<item match="p"><check><regexp>^(a+)+(b|c)$</regexp></check></item>
<item match="two"><check><regexp message="one">^x$</regexp></check><check><regexp message="two">^y$</regexp></check></item>
</definitions>)";

// Every test builds a fresh setup in the constructor. It clears the script log, registers the form
// units together with FormLog (whose Log calls the tests read back from ScriptLog) and initialises
// the types. It also swaps in a file reader hook, writes the stylesheet into a temporary directory
// and builds a data document. The destructor tears these down in roughly the reverse order.
struct HtmlFormFieldsTest : DesktopTest {
  HtmlFormFieldsTest() {
    ScriptLog().clear();
    InitFormViewUnits(Loop, {&FormLog::StaticClassInfo()});
    InitTypes();
    // The previous reader hook is kept so the destructor can put it back.
    SavedReader = ReadDocumentsFromFiles();
    Sheet = WriteTestFile(Dir, "fields.xsl", kSheet);
    Data = new TNyDocument(NyUnownedOwner);
    // The order of these children fixes their NYREF values: d is _1_1, l is _1_2, r is _1_3, n is
    // _1_4, f is _1_5, g is _1_6 and so on. So the button's nyRef _1_2 binds /data/l, and the
    // handle's _1_3 binds /data/r.
    Data->SetXmlString(
        "<data><d>20240115</d><l>ne</l><r>keep</r><n>12</n><f>x</f><g>x</g><p>a</p><c>0</c><two>z</two>"
        "<sp></sp></data>");
  }
  ~HtmlFormFieldsTest() override {
    // The frames go before the data document that they show.
    FreeFormFrames();
    TObject::Free(Data);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    DoneTypes();
    DoneFormViewUnits();
  }
  // Builds a form definition that points at the written stylesheet, adds the shared field
  // definitions, and wraps Body as the declarations of an inline script program. The text is
  // converted to the single-byte code page because the literals are UTF-8. Owned keeps each
  // definition alive until the fixture ends.
  TNyDocument* Definition(const std::string& Body) {
    auto* d = new TNyDocument(NyUnownedOwner);
    Owned.emplace_back(d);
    d->SetXmlString(Utf8ToCp1250("<form><caption>Test</caption><form-options><template>" + Sheet +
                                 "</template><shadow>false</shadow></form-options>" + kDefinitions +
                                 "<inlinescript><!--program V;\nuses NyHtmlForm, NyDocument, FormLog;\n"
                                 "var Self: TNyHtmlForm;\n" +
                                 Body + "\nbegin end.--></inlinescript></form>"));
    return d;
  }
  TNyHtmlFormFrame* Open(const std::string& Body) {
    // The frame is reached as the form's owner. When no form is made, a null frame comes back so
    // that each test's ASSERT_NE stops it.
    TNyHtmlForm* f = nyViewForm("client", Definition(Body), Data);
    auto* frame = f ? dynamic_cast<TNyHtmlFormFrame*>(f->Owner()) : nullptr;
    // Lets the work the opening defers run, so that tests start on a settled page.
    if (frame) IdlePasses();
    return frame;
  }
  // This works only while the frame's view is the headless one; any other view gives null.
  HeadlessPageView* View(TNyHtmlFormFrame* F) { return dynamic_cast<HeadlessPageView*>(F->HtmlFrame->View()); }
  Handle El(TNyHtmlFormFrame* F, const char* Id) {
    HtmlNode* e = F->HtmlFrame->Page().ElementById(Id);
    // An unknown id gives kNilHandle.
    return e ? e->GetHandle() : kNilHandle;
  }
  std::string Value(TNyHtmlFormFrame* F, const char* Id) { return F->HtmlFrame->GetFieldValue(Id); }
  // Goes into a field, replaces its text and leaves it for another. Each
  // is a new attempt of the user (a real view tells it by the key or the
  // mouse button pressed).
  void Enter(TNyHtmlFormFrame* F, const char* Id) {
    // Without this mark, a second leave attempt counts as the same attempt, and the block-once
    // rule in AnUntouchedFailingFieldBlocksOnceWhenItMayBeLeftUnmodified would never let the field
    // go.
    F->FieldState.UserActed();
    View(F)->UserActivate(El(F, Id));
    IdlePasses();
  }
  void TypeInto(TNyHtmlFormFrame* F, const char* Id, const std::string& Text) {
    Enter(F, Id);
    // The field is emptied first because typing appends; KeysGoThroughTheScriptHandler shows "axb"
    // typed after "12" giving "12ab".
    F->HtmlFrame->SetFieldValue(Id, "");
    View(F)->UserTypeText(Text);
  }
  std::string Node(const char* Name) {
    Data->DocAccessPath(std::string("/data/") + Name);
    const std::string t = Data->CurrentNode() ? Data->XText() : "<none>";
    Data->DocRelease();
    return t;
  }

  TNyDocLoadFromURL SavedReader;
  MainWindow Main;
  QTemporaryDir Dir;
  std::string Sheet;
  TNyDocument* Data;
  std::vector<DocPtr> Owned;
};

// The form's widget in a shown modal window for the scope, back in its own
// place after.
struct InModalWindow {
  // Widget is declared before Site, so it is set first and Site can read its parent.
  explicit InModalWindow(TNyHtmlFormFrame* F) : Widget(F->Widget()), Site(Widget->parentWidget()) {
    Widget->setParent(&Window);
    Window.setModal(true);
    Window.show();
  }
  ~InModalWindow() {
    // Window is destroyed after this body, by which time the widget has gone back to its own
    // parent. So the dialog never deletes the form's widget as a child.
    Window.hide();
    Widget->setParent(Site);
  }
  QDialog Window;
  QWidget* Widget;
  QWidget* Site;
};

// CheckF answers by its text. A leading "!message!" line fails the check with that message, and
// the line after it becomes the field's new value. So "bad" fails with "wrong" and shows "12".
// "!!" fails with an empty message, "?text?" warns, and anything else passes unchanged. CheckG
// always fails with an empty message.
constexpr const char* kLogging =
    "function On_Form_FieldDeactivate: Boolean; export; begin Log('leave ' + Self.SelectedId); Result := True; end;\n"
    "procedure On_Form_FieldActivate; export; begin Log('enter ' + Self.SelectedId); end;\n"
    "procedure On_Form_FieldChanged(NewValue, OldValue: String); export;\n"
    "begin Log('changed ' + NewValue + ' ' + OldValue); end;\n"
    "function CheckF(V: String; C, D: TNyDocument): String; export;\n"
    "begin if V = 'bad' then Result := '!' + 'wrong' + '!'#13#10 + '12' else if V = 'empty' then Result := '!!'#13#10 + "
    "V else if V = 'warn' then Result := '?careful?'#13#10 + 'w' else Result := V; end;\n"
    "function CheckG(V: String; C, D: TNyDocument): String; export; begin Result := '!!'#13#10 + V; end;";

TEST_F(HtmlFormFieldsTest, ADateIsStoredInDataFormAndShownInDisplayForm) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  // The stored 20240115 is shown as 15.1.2024, and the typed 31.1.2024 is stored back as 20240131.
  EXPECT_EQ(Value(f, "d"), "15.1.2024");
  TypeInto(f, "d", "31.1.2024");
  EXPECT_EQ(f->CurrentFieldId, "d");
  EXPECT_EQ(f->Form->GetLegend(), "Datum: den");
  EXPECT_EQ(f->SelectedOldValue, "20240115") << "the edit form of a date is its stored form";
  Enter(f, "n");
  EXPECT_EQ(Node("d"), "20240131");
  EXPECT_EQ(Value(f, "d"), "31.1.2024");
  EXPECT_EQ(f->CurrentFieldId, "n");
  // The change reports the new value as typed and the old one in its stored form.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"enter d", "leave d", "changed 31.1.2024 20240115", "enter n"}));
}

TEST_F(HtmlFormFieldsTest, ABadDateKeepsTheFieldWithItsMessage) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  // February has no 31st, so the date conversion refuses the value.
  TypeInto(f, "d", "31.2.2024");
  Enter(f, "n");
  EXPECT_EQ(f->Form->GetMessageText(), "Chybn\xE9 datum (RRRRMMDD)");
  EXPECT_EQ(f->CurrentFieldId, "d");
  EXPECT_EQ(f->HtmlFrame->GetActiveFieldName(), "d");
  // Nothing reaches the data, and the view keeps its focus on the field.
  EXPECT_EQ(Node("d"), "20240115");
}

TEST_F(HtmlFormFieldsTest, AnUntouchedFailingFieldBlocksOnceWhenItMayBeLeftUnmodified) {
  // The stored value fails the digits-only check before the user ever touches the field.
  Data->SetValueT("/data/n", "", "12a");
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->Form->CanLeaveUnmodified);
  Enter(f, "n");
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "n") << "the new message blocks the first attempt";
  EXPECT_EQ(f->Form->GetMessageText(), "Nevyhovuje podm\xEDnce \"^[0-9]+$\"!");
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "f") << "the second attempt goes";
  EXPECT_EQ(f->Form->GetMessageText(), "");
  // Modified, it stays however often.
  f->Form->CanLeaveUnmodified = true;
  TypeInto(f, "n", "1b");
  Enter(f, "f");
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "n");
}

TEST_F(HtmlFormFieldsTest, AReadOnlyFieldRefusesKeysAndDropsEdits) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  Enter(f, "r");
  // The keys are refused, so the field keeps "keep".
  View(f)->UserTypeText("zz");
  EXPECT_EQ(Value(f, "r"), "keep");
  // A value set without the keys is also dropped on leaving, and both the data and the field end
  // with the stored text.
  f->HtmlFrame->SetFieldValue("r", "script edit");
  Enter(f, "n");
  EXPECT_EQ(Node("r"), "keep");
  EXPECT_EQ(Value(f, "r"), "keep");
}

TEST_F(HtmlFormFieldsTest, AValueListAcceptsAbbreviationsAndNearValues) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* Input;
    const char* Stored;
    bool Passes;
  } cases[] = {{"A", "ano", true}, {"anoo", "ano", true}, {"NE", "ne", true}, {"aaa", "ne", false}};
  for (const Case& c : cases) {
    // Each case starts from the same stored value and an empty message.
    Data->SetValueT("/data/l", "", "ne");
    f->Form->SetMessageText("");
    TypeInto(f, "l", c.Input);
    Enter(f, "n");
    EXPECT_EQ(Node("l"), c.Stored) << c.Input;
    if (c.Passes) {
      EXPECT_EQ(f->CurrentFieldId, "n") << c.Input;
    } else {
      EXPECT_EQ(f->CurrentFieldId, "l") << c.Input;
      EXPECT_EQ(f->Form->GetMessageText(), std::string("Nezn\xE1m\xE1 hodnota \"") + c.Input + "\"!");
      // After a refused case, the field is put back to the stored value and left, so the next case
      // enters "l" from "n" like the first.
      f->Form->CanLeaveUnmodified = true;
      f->HtmlFrame->SetFieldValue("l", "ne");
      Enter(f, "n");
    }
  }
}

TEST_F(HtmlFormFieldsTest, CheckFunctionsRewriteFailAndWarn) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  TypeInto(f, "f", "bad");
  Enter(f, "n");
  EXPECT_EQ(f->Form->GetMessageText(), "wrong");
  // The rewrite from the check's second line replaces the typed text, even though the check
  // failed.
  EXPECT_EQ(Value(f, "f"), "12");
  EXPECT_EQ(f->CurrentFieldId, "f");

  f->Form->SetMessageText("");
  TypeInto(f, "f", "empty");
  Enter(f, "n");
  // An empty message from the function gives the generic text with the function's name in
  // brackets.
  EXPECT_EQ(f->Form->GetMessageText(), "Chybn\xEC vypln\xEC" "n\xE1 polo\x9Eka [CheckF]");

  // The element's own message stands in for an empty text.
  f->Form->SetMessageText("");
  // "x" passes CheckF, so leaving "f" succeeds before "g" is tried.
  f->HtmlFrame->SetFieldValue("f", "x");
  Enter(f, "n");
  TypeInto(f, "g", "1");
  Enter(f, "n");
  EXPECT_EQ(f->Form->GetMessageText(), "vlastn\xED");
}

TEST_F(HtmlFormFieldsTest, RegexpChecksFailWithTheirTextsAndNeverHang) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  TypeInto(f, "n", "12a");
  Enter(f, "f");
  EXPECT_EQ(f->Form->GetMessageText(), "Nevyhovuje podm\xEDnce \"^[0-9]+$\"!");
  EXPECT_EQ(f->CurrentFieldId, "n");
  f->HtmlFrame->SetFieldValue("n", "7");
  f->Form->SetMessageText("");
  Enter(f, "f");
  ASSERT_EQ(f->CurrentFieldId, "f");

  // Thirty a's with no final b or c give the nested repetition a huge number of ways to split the
  // text. The check stops and reports a message containing "gave up" instead of searching on.
  TypeInto(f, "p", std::string(30, 'a'));
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "p");
  const std::string message = f->Form->GetMessageText();
  EXPECT_NE(message.find("gave up"), std::string::npos) << message;
  // The window still answers.
  f->HtmlFrame->SetFieldValue("p", "ab");
  f->Form->SetMessageText("");
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "f");
  EXPECT_EQ(Node("p"), "ab");
}

TEST_F(HtmlFormFieldsTest, EveryCheckRunsAndNoMessageRepeats) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  TypeInto(f, "two", "q");
  Enter(f, "n");
  // "q" fails both regexp checks. Their messages are joined with CRLF in definition order.
  EXPECT_EQ(f->Form->GetMessageText(), "one\r\ntwo");
}

TEST_F(HtmlFormFieldsTest, ADeactivationThatRaisesKeepsTheField) {
  TNyHtmlFormFrame* f =
      Open("function On_Form_FieldDeactivate: Boolean; export; begin RaiseException(erCustomError, 'no way'); end;");
  ASSERT_NE(f, nullptr);
  // The first Enter has no field to leave, so the handler first runs on leaving "n".
  Enter(f, "n");
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "n");
  // The exception's text reaches the message, and the field stays current.
  EXPECT_NE(f->Form->GetMessageText().find("no way"), std::string::npos) << f->Form->GetMessageText();
}

TEST_F(HtmlFormFieldsTest, EmptyDisplayValuesKeepTheirHeightOutsideInputs) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  // The empty span gets a one-character placeholder rather than nothing.
  EXPECT_EQ(Value(f, "sp"), "\xA0");
  std::string v;
  // Clearing the type name keeps the date conversion out of the direct Convert calls.
  f->Form->AdviseTypeName("");
  // Index -1 is not an input, yet the empty value still converts to empty here.
  EXPECT_TRUE(f->Form->Convert(-1, "", v, nullptr, Data, dcmDataToDisplay));
  EXPECT_EQ(v, "");
  // An input element keeps its empty value empty.
  const std::int32_t input = f->HtmlFrame->Fields().IndexOfField("n");
  EXPECT_TRUE(f->Form->Convert(input, "n", v, nullptr, Data, dcmDataToDisplay));
  EXPECT_EQ(v, "");
}

TEST_F(HtmlFormFieldsTest, AConversionScriptAnsweringFalseLeavesItsValue) {
  // Mode 0 is used here for the data-to-display conversion. The script wraps the value and answers
  // False.
  TNyHtmlFormFrame* f = Open(
      "function On_Form_Conversion(Mode: Integer): Boolean; export;\n"
      "begin if Mode = 0 then begin Self.DisplayValue := '<' + Self.DisplayValue + '>'; Result := False; end\n"
      "else Result := True; end;");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Value(f, "n"), "<12>");
  // The wrapped stored form shows, so the date form 15.1.2024 is never produced.
  EXPECT_EQ(Value(f, "d"), "<20240115>") << "the script's answer stops the typed value";
}

TEST_F(HtmlFormFieldsTest, DefinitionsComeFromTheScriptFirstThenByMatch) {
  // The handler sets no result, so the lookup falls back to matching definitions.
  TNyHtmlFormFrame* f = Open(
      "function On_Form_FieldDefinition: Variant; export; begin Log('asked ' + Self.Content.XNamePath); end;");
  ASSERT_NE(f, nullptr);
  TNyDocument* c = f->Content();
  c->DocAccessPath("/data/l");
  f->Form->LookupDefinition();
  c->DocRelease();
  ASSERT_NE(f->Form->FieldDefinition(), nullptr);
  EXPECT_EQ(xml::GetAttr(f->Form->FieldDefinition()->CurrentNode(), "match"), "l");
  // FindDefinition matches on the last step of the path, so "x/y/d" finds the item for d.
  EXPECT_TRUE(f->Form->FindDefinition("x/y/d"));
  EXPECT_EQ(xml::GetAttr(f->Form->FieldDefinition()->CurrentNode(), "match"), "d");
  EXPECT_FALSE(f->Form->FindDefinition("x/zz"));
  // A failed find clears the current definition rather than leaving the previous one.
  EXPECT_EQ(f->Form->FieldDefinition(), nullptr);
  EXPECT_EQ(ScriptLog().back(), "asked /data/l") << "the script is asked first";
}

// A script answers a definition item by its node: the item's bookmark packed
// like an object reference (marker $747A707B in the high word).
constexpr const char* kDefinitionByNode =
    "function On_Form_FieldDefinition: Variant; export;\n"
    "var D: TNyDocument; B: TNyBookmark;\n"
    "begin\n"
    "  if Self.Content.XNamePath = '/data/f' then begin\n"
    "    D := Self.Params;\n"
    "    D.DocAccessPath('/form/definitions/item[@match=\"n\"]');\n"
    "    B := D.XBookmark;\n"
    "    D.DocRelease;\n"
    "    Log('answered ' + IntToStr(B));\n"
    "    Result := (Int64($747A707B) shl 32) or B;\n"
    "  end;\n"
    "end;";

TEST_F(HtmlFormFieldsTest, AScriptAnsweringADefinitionNodeGivesTheFieldThatItemsChecks) {
  // The handler answers only for /data/f, with the bookmark of the item that matches n.
  TNyHtmlFormFrame* f = Open(kDefinitionByNode);
  ASSERT_NE(f, nullptr);
  TNyDocument* c = f->Content();
  c->DocAccessPath("/data/f");
  f->Form->LookupDefinition();
  c->DocRelease();
  ASSERT_NE(f->Form->FieldDefinition(), nullptr);
  // The answered node is taken inside the view's own definition document.
  EXPECT_EQ(f->Form->FieldDefinition(), f->Form->ViewDefinition());
  EXPECT_EQ(xml::GetAttr(f->Form->FieldDefinition()->CurrentNode(), "match"), "n");
  ASSERT_FALSE(ScriptLog().empty());
  EXPECT_EQ(ScriptLog().back().rfind("answered ", 0), 0u);
  // A zero bookmark would mean that no item was found, so the test needs a real one.
  EXPECT_NE(ScriptLog().back(), "answered 0");

  // "f" now takes the digits-only check of "n" instead of its own.
  TypeInto(f, "f", "12a");
  Enter(f, "n");
  EXPECT_EQ(f->CurrentFieldId, "f");
  EXPECT_EQ(f->Form->GetMessageText(), "Nevyhovuje podm\xEDnce \"^[0-9]+$\"!");
  // The refused value is not stored, and f keeps "x".
  EXPECT_EQ(Node("f"), "x");
  f->HtmlFrame->SetFieldValue("f", "34");
  f->Form->SetMessageText("");
  Enter(f, "n");
  EXPECT_EQ(f->CurrentFieldId, "n");
  EXPECT_EQ(Node("f"), "34");
  // Other nodes still find their item by match.
  c->DocAccessPath("/data/d");
  f->Form->LookupDefinition();
  c->DocRelease();
  ASSERT_NE(f->Form->FieldDefinition(), nullptr);
  EXPECT_EQ(xml::GetAttr(f->Form->FieldDefinition()->CurrentNode(), "match"), "d");
}

TEST_F(HtmlFormFieldsTest, NyAssignWritesTheDefinitionsValueIntoTheTarget) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  // The element "cap" is bound to /data/d (_1_1). Its NYASSIGN copies that definition's caption
  // into the title attribute named by NYTARGET.
  const std::int32_t cap = f->FindAction("x") ? -1 : f->Form->FindElement("cap");
  ASSERT_GE(cap, 0);
  EXPECT_EQ(f->Form->GetAttribute(cap, "title"), "Datum");
}

constexpr const char* kClicks =
    "function On_Click: Boolean; export; begin Log('click ' + Self.Content.XNamePath + ' ' + Self.Content.XText);\n"
    "  Result := Self.Content.XNamePath = '/data/d'; end;\n"
    "function On_ButtonClick(Name: String): Boolean; export; begin Log('button ' + Name + ' ' + "
    "Self.Content.XNamePath); Result := True; end;\n"
    "procedure On_Form_PopupMenu(Popup: Boolean); export; begin end;";

TEST_F(HtmlFormFieldsTest, ClicksBubbleFromTheInnermostBoundElement) {
  TNyHtmlFormFrame* f = Open(kClicks);
  ASSERT_NE(f, nullptr);
  ScriptLog().clear();
  // "inner" is bound to _1_1, which is /data/d. The click's coordinates are kept as the form's
  // mouse rectangle.
  View(f)->UserClick(El(f, "inner"), 3, 4);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"click /data/d 20240115"}))
      << "the unknown NYCLICK action falls back to On_Click, whose True stops the walk";
  TNyMouseRect r = f->Form->MouseClickRect;
  EXPECT_EQ(r.Left, 3);
  EXPECT_EQ(r.Top, 4);
  ScriptLog().clear();
  // "mid" has no binding of its own, so the walk reaches "outer" at _1. XText of /data joins every
  // child's text: 20240115, ne, keep, 12, x, x, a, 0, z and the empty sp.
  View(f)->UserClick(El(f, "mid"));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"click /data 20240115nekeep12xxa0z"})) << "the walk goes on to the outer element";
  ScriptLog().clear();
  // The button's nyRef _1_2 is /data/l, and On_ButtonClick gets the element's name "go".
  View(f)->UserClick(El(f, "btn"));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"button go /data/l"}));
}

TEST_F(HtmlFormFieldsTest, ACheckBoxWritesItsNodeBeforeOnClick) {
  TNyHtmlFormFrame* f = Open(kClicks);
  ASSERT_NE(f, nullptr);
  Enter(f, "c");
  ScriptLog().clear();
  // The box's new state is set, then the click is fired. On_Click reads the node already holding
  // that state.
  f->HtmlFrame->SetFieldValue("c", "1");
  View(f)->Fire("click", El(f, "c"));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"click /data/c 1"}));
  f->HtmlFrame->SetFieldValue("c", "0");
  ScriptLog().clear();
  View(f)->Fire("click", El(f, "c"));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"click /data/c 0"}));
}

TEST_F(HtmlFormFieldsTest, DoubleClicksWithoutHandlersAnswerFalseAndKeepTheCallersCursor) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  TNyDocument* c = f->Content();
  c->DocAccessPath("/data/n");
  // The stack level before the double click is kept, to show that the dispatch restores the
  // caller's cursor.
  const int level = c->StackLevel();
  EXPECT_FALSE(View(f)->Fire("dblclick", El(f, "inner")));
  EXPECT_EQ(c->StackLevel(), level);
  EXPECT_EQ(c->XNamePath(), "/data/n");
  c->DocRelease();
}

TEST_F(HtmlFormFieldsTest, SelectFieldTakesXPathsNPathsAndWaitsForTheOpening) {
  // The selection asked during On_Form_Open is kept until the opening ends.
  TNyHtmlFormFrame* f = Open(
      "function On_Form_Open: Boolean; export; begin Self.SelectField('/data/n'); Result := True; end;");
  ASSERT_NE(f, nullptr);
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "n") << "the selection asked during the opening happens after it";
  // A NYREF is accepted too: _1_5 is /data/f. This call answers false even though the selection
  // follows after the idle passes.
  EXPECT_FALSE(f->Form->SelectField("_1_5"));
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "f");
  EXPECT_TRUE(f->Form->SelectField("/data/l"));
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "l");
  // An unknown path answers false and leaves no field current.
  EXPECT_FALSE(f->Form->SelectField("/data/nothing"));
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "");
  // Inside an update, the selection waits in PendingSelect and is made after EndUpdate.
  f->Form->BeginUpdate();
  EXPECT_FALSE(f->Form->SelectField("/data/d"));
  EXPECT_EQ(f->Form->PendingSelect, "/data/d");
  f->Form->Change();
  f->Form->EndUpdate();
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "d");
}

TEST_F(HtmlFormFieldsTest, SelectNextAndPriorDoNotWrap) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  f->Form->SelectField("/data/d");
  IdlePasses();
  ASSERT_EQ(f->CurrentFieldId, "d");
  // d's next field is l, following the data order.
  f->Form->SelectNext();
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "l");
  f->Form->SelectPrior();
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "d");
  // There is nothing before d, so no field becomes current instead of wrapping to the last one.
  f->Form->SelectPrior();
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "");
  EXPECT_EQ(f->Form->NextSelectableOf("d"), "l");
}

TEST_F(HtmlFormFieldsTest, UpdateSelectedAndClearFieldsWriteTheData) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  Enter(f, "d");
  f->HtmlFrame->SetFieldValue("d", "1.2.2025");
  ScriptLog().clear();
  // This writes the current field without leaving it. The date conversion turns 1.2.2025 into
  // 20250201, and the change is reported in stored form.
  f->Form->UpdateSelected();
  EXPECT_EQ(Node("d"), "20250201");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"changed 20250201 20240115"}));
  // Every bound node is emptied, the date as well.
  f->Form->ClearFields();
  IdlePasses();
  EXPECT_EQ(Node("n"), "");
  EXPECT_EQ(Node("d"), "");
}

TEST_F(HtmlFormFieldsTest, KeysGoThroughTheScriptHandler) {
  TNyHtmlFormFrame* f = Open(
      "function On_Form_KeyPress: Boolean; export; begin Log('key ' + IntToStr(Self.KeyCode) + Self.KeyChar); "
      "Result := Self.KeyChar <> 'x'; end;");
  ASSERT_NE(f, nullptr);
  // Enter without TypeInto keeps "12", so the typed keys are appended.
  Enter(f, "n");
  ScriptLog().clear();
  View(f)->UserTypeText("axb");
  EXPECT_EQ(Value(f, "n"), "12ab");
  // Each key reaches the handler with its code and character. Only 'x' (120) is refused.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"key 97a", "key 120x", "key 98b"}));
}

TEST_F(HtmlFormFieldsTest, HandlesRaiseTheirHandlersOnTheirNode) {
  TNyHtmlFormFrame* f = Open(
      "function On_HandleExpand: Boolean; export; begin Log('expand ' + Self.Content.XNamePath); Result := True; end;\n"
      "function On_HandleCollapse: Boolean; export; begin Log('collapse ' + Self.Content.XNamePath); Result := True; "
      "end;");
  ASSERT_NE(f, nullptr);
  ScriptLog().clear();
  // The handle h is bound to _1_3, which is /data/r. The first click expands and the second
  // collapses.
  View(f)->Fire("click", El(f, "h"));
  View(f)->Fire("click", El(f, "h"));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"expand /data/r", "collapse /data/r"}));
}

TEST_F(HtmlFormFieldsTest, ARefusedLeaveFromAFieldThatHasGoneEntersTheNewFieldFully) {
  TNyHtmlFormFrame* f = Open(
      "function On_Form_FieldDeactivate: Boolean; export; begin Result := False; end;\n"
      "procedure On_Form_FieldActivate; export; begin Log('enter ' + Self.SelectedId); end;");
  ASSERT_NE(f, nullptr);
  Enter(f, "n");
  // With this flag off, the refusing handler keeps n on every attempt.
  f->Form->CanLeaveUnmodified = false;
  Enter(f, "f");
  EXPECT_EQ(f->CurrentFieldId, "n") << "refused while the field is there";
  // Without NYFIELD, n is no longer a field, so the refused leave cannot keep it.
  f->HtmlFrame->Page().ElementById("n")->RemoveAttribute("NYFIELD");
  ScriptLog().clear();
  Enter(f, "g");
  EXPECT_EQ(f->CurrentFieldId, "g");
  // "x" is g's own stored value, not the value of the field that is gone.
  EXPECT_EQ(f->SelectedOldValue, "x") << "the new field's own value";
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"enter g"}));
}

TEST_F(HtmlFormFieldsTest, AFieldChangedThatRaisesShowsItsMessage) {
  TNyHtmlFormFrame* f =
      Open("procedure On_Form_FieldChanged(NewValue, OldValue: String); export; begin "
           "RaiseException(erCustomError, 'boom'); end;");
  ASSERT_NE(f, nullptr);
  TypeInto(f, "n", "77");
  Enter(f, "f");
  // The store happens before the change handler, so its exception does not undo the value or keep
  // the field.
  EXPECT_EQ(Node("n"), "77");
  EXPECT_EQ(f->CurrentFieldId, "f");
  EXPECT_NE(f->Form->GetMessageText().find("boom"), std::string::npos) << f->Form->GetMessageText();
}

TEST_F(HtmlFormFieldsTest, CloseQueryAndResizeReachTheScript) {
  TNyHtmlFormFrame* f = Open(
      "function On_Form_CloseQuery(AppClosing: Boolean): Boolean; export; begin Log('query'); Result := AppClosing; "
      "end;\n"
      "procedure On_Form_Resize(Width, Height: Integer); export; begin Log('resize'); end;");
  ASSERT_NE(f, nullptr);
  ScriptLog().clear();
  // The handler answers its AppClosing argument, so the close is refused only when the application
  // is not closing.
  EXPECT_FALSE(f->CanClose(false));
  EXPECT_TRUE(f->CanClose(true));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"query", "query"}));
  ScriptLog().clear();
  f->Resized();
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"resize"}));
}

TEST_F(HtmlFormFieldsTest, AContextRequestMarksTheHighestPriorityActionAsDefault) {
  TNyHtmlFormFrame* f = Open("");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->ViewPopupMenu, nullptr);
  // Each item gets an action with the given priority and is added to the view's popup menu.
  auto item = [&](std::uint16_t Priority) {
    auto* a = new TPriorityAction(f);
    a->SetPriority(Priority);
    auto* m = new TMenuItem(f);
    m->SetAction(a);
    f->ViewPopupMenu->Add(m);
    return m;
  };
  TMenuItem* low = item(3);
  TMenuItem* high = item(7);
  TMenuItem* none = item(0);
  // Priority 7 is the highest, so only its item becomes the default. Priority 0 never does.
  f->ContextRequest(false, false);
  EXPECT_FALSE(low->GetDefault());
  EXPECT_TRUE(high->GetDefault());
  EXPECT_FALSE(none->GetDefault());
}

// ---- typed input is never lost ----------------------------------------------

// The focus leaves the last field for the page's tab strip (the browser
// deactivates the field and activates nothing): the text reaches the data.
TEST_F(HtmlFormFieldsTest, TextIsStoredWhenTheFocusLeavesThePage) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  // "f" passes CheckF unchanged.
  TypeInto(f, "f", "a longer note");
  ScriptLog().clear();
  // The leave is fired on its own, with no field activated after it.
  View(f)->Fire("beforedeactivate", El(f, "f"));
  View(f)->Fire("deactivate", El(f, "f"));
  EXPECT_EQ(Node("f"), "a longer note");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave f", "changed a longer note x"}));
  // No field is current until the next one is entered.
  EXPECT_EQ(f->CurrentFieldId, "");
  // The next field entered is entered only: the memo was left already.
  Enter(f, "n");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave f", "changed a longer note x", "enter n"}));
}

// A command (a menu item, a tool button, a shortcut: every action) runs
// after the field being edited is written back, and sees the typed text.
TEST_F(HtmlFormFieldsTest, ACommandSeesTheTypedValue) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  // The value is typed but the field is not left.
  TypeInto(f, "n", "77");
  std::string seen;
  TAction command(nullptr);
  command.OnExecute = [&](TObject*) { seen = Node("n"); };
  ScriptLog().clear();
  // Executing the action writes the field back first. The handler then sees the stored value while
  // the field stays current.
  EXPECT_TRUE(command.Execute());
  EXPECT_EQ(seen, "77");
  EXPECT_EQ(f->CurrentFieldId, "n");
  // Leaving afterwards is no second change.
  Enter(f, "f");
  // The first "leave n" and "changed" come from the command. The later leave runs the deactivation
  // again but reports no change, because the stored value already matches.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave n", "changed 77 12", "leave n", "enter f"}));
  // A refused value does not stop the command: it sees what the data holds,
  // the refused text stays in its field with the message, unstored.
  TypeInto(f, "n", "7x");
  seen.clear();
  EXPECT_TRUE(command.Execute());
  // The command still runs and reads the last stored value.
  EXPECT_EQ(seen, "77");
  EXPECT_EQ(f->Form->GetMessageText(), "Nevyhovuje podm\xEDnce \"^[0-9]+$\"!");
  EXPECT_EQ(f->CurrentFieldId, "n");
  EXPECT_EQ(Value(f, "n"), "7x");
  EXPECT_EQ(Node("n"), "77");
}

// A value refused on leaving: the click elsewhere does not take the page's
// focus away for good, the checks run once, and once it is corrected both
// it and what is typed next reach the data.
TEST_F(HtmlFormFieldsTest, ARefusedValueKeepsThePagesFocusUntilCorrected) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  TypeInto(f, "n", "abc");
  ScriptLog().clear();
  // The click on "f" tries to leave "n" and is refused, so the page's focus comes back to "n".
  View(f)->UserClick(El(f, "f"));
  IdlePasses();
  EXPECT_EQ(f->CurrentFieldId, "n");
  EXPECT_EQ(f->HtmlFrame->GetActiveFieldName(), "n");
  // The checks ran once: there is one leave and no change.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave n"}));
  EXPECT_EQ(Value(f, "n"), "abc");
  f->HtmlFrame->SetFieldValue("n", "");
  View(f)->UserTypeText("5");
  // With "5" typed, the click on "f" now leaves "n" and stores it.
  View(f)->UserClick(El(f, "f"));
  IdlePasses();
  f->HtmlFrame->SetFieldValue("f", "");
  View(f)->UserTypeText("Novak");
  // Leaving "f" for "l" stores what was typed into "f".
  Enter(f, "l");
  EXPECT_EQ(Node("n"), "5");
  EXPECT_EQ(Node("f"), "Novak");
}

// OK of a form in a modal window with a refused value: the window stays
// open on the field with the message, and nothing is applied.
TEST_F(HtmlFormFieldsTest, OkInADialogWithARefusedValueStaysOpen) {
  TNyHtmlFormFrame* f = Open(kLogging);
  ASSERT_NE(f, nullptr);
  InModalWindow modal(f);
  QDialog& dlg = modal.Window;
  TypeInto(f, "n", "abc");
  // The action list is updated so that the OK action's state reflects the form before it runs.
  f->Actions->HtmlFormActionList->UpdateActions();
  f->Actions->FormOkAction->Execute();
  IdlePasses();
  EXPECT_TRUE(dlg.isVisible());
  // A result of 0 means the dialog has not ended.
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_EQ(f->Form->GetMessageText(), "Nevyhovuje podm\xEDnce \"^[0-9]+$\"!");
  EXPECT_EQ(f->CurrentFieldId, "n");
  EXPECT_EQ(f->HtmlFrame->GetActiveFieldName(), "n");
  {
    // Closing it asks whether the refused value may go; No keeps it open.
    ScriptedDialogs dialogs;
    // The confirmation is answered No, so the close is refused and the field is kept.
    dialogs.expect(DialogKind::Confirmation, "nelze ulo\x9Eit", {mrNo});
    ScopedUiServices ui{UiServices{&Screen, nullptr, &dialogs}};
    EXPECT_FALSE(f->CanClose(false));
    EXPECT_EQ(dialogs.problems(), "");
    EXPECT_EQ(f->CurrentFieldId, "n");
  }
  // Corrected, OK ends the window with the value in the data.
  f->HtmlFrame->SetFieldValue("n", "");
  View(f)->UserTypeText("42");
  f->Actions->FormOkAction->Execute();
  // OK now stores 42 and ends the dialog with result 1.
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(Node("n"), "42");
}

// OK of a form in a modal window leaves the field once: the checks, the
// script's deactivation, the store and the change, in that order. A
// deactivation that refuses (a check across fields) keeps the window open
// with nothing stored.
TEST_F(HtmlFormFieldsTest, OkLeavesTheFieldOnceAndTheDeactivationCanStopIt) {
  TNyHtmlFormFrame* f = Open(
      "function On_Form_FieldDeactivate: Boolean; export;\n"
      "begin Log('leave ' + Self.SelectedId); Result := Self.SelectedValue <> '99'; end;\n"
      "procedure On_Form_FieldChanged(NewValue, OldValue: String); export;\n"
      "begin Log('changed ' + NewValue + ' ' + OldValue); end;\n"
      "function CheckF(V: String; C, D: TNyDocument): String; export; begin Log('check ' + V); Result := V; end;");
  ASSERT_NE(f, nullptr);
  InModalWindow modal(f);
  QDialog& dlg = modal.Window;
  TypeInto(f, "f", "99");
  f->Actions->HtmlFormActionList->UpdateActions();
  ScriptLog().clear();
  f->Actions->FormOkAction->Execute();
  IdlePasses();
  // The check runs before the deactivation. A refusal stops there, with no store and no change,
  // and the dialog stays open.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"check 99", "leave f"}));
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_EQ(f->CurrentFieldId, "f");
  EXPECT_EQ(Node("f"), "x");
  // Another value: one run of each step, then the window ends.
  f->HtmlFrame->SetFieldValue("f", "");
  View(f)->UserTypeText("42");
  ScriptLog().clear();
  f->Actions->FormOkAction->Execute();
  // With "42", each step runs once, the dialog ends and the value is stored.
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"check 42", "leave f", "changed 42 x"}));
  EXPECT_EQ(dlg.result(), 1);
  EXPECT_EQ(Node("f"), "42");
}

}  // namespace
}  // namespace ny::test
