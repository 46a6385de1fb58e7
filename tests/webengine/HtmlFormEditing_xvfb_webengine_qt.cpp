// The current field of an HTML form view with real keys from xdotool into
// the real browser on a real X server (Xvfb): the type editor (Alt+Down)
// on a date and on a value list, closed by Esc or Enter, with and without a
// window manager, then Tab to the next field; Tab into a field shown as a
// DIV; one Tab out of a field whose checks fail; keys on a check box; the
// view closed under its editor. What the data, the script's handlers and
// the page show after each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTimer>

#include "desktop/frames/nyFrames.h"
#include "desktop/types/nyTypeFrames.h"
#include "tests/support/XvfbShot.h"
#include "tests/support/XvfbWindowManager.h"
#include "tests/webengine/HtmlFormOnX.h"

namespace ny::test {
namespace {

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="padding: 20px">
<input type="text" id="name" NYFIELD="name" NYREF="_1_1"/><br/>
<div id="note" NYFIELD="note" NYREF="_1_2" style="width: 300px; min-height: 20px; border: 1px solid gray"><xsl:value-of select="/data/note"/></div>
<input type="text" id="age" NYFIELD="age" NYREF="_1_3"/><br/>
<input type="text" id="d" NYFIELD="d" NYREF="_1_4"/><br/>
<input type="text" id="u" NYFIELD="u" NYREF="_1_5"/><br/>
<input type="checkbox" id="ok" NYFIELD="ok" NYREF="_1_6"/><br/>
<p>Text of the page that is no field.</p>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

constexpr const char* kData =
    "<data><name>Jan</name><note>old note</note><age>30</age><d>20250115</d><u>ks</u><ok>1</ok></data>";
constexpr const char* kItems =
    "<item match=\"age\"><check><regexp>^[0-9]+$</regexp></check><check><function>CheckAge</function></check></item>"
    "<item match=\"d\"><type>date</type></item>"
    "<item match=\"u\"><type>list</type><values><value><label>Kusy</label><text>ks</text><edit>kus</edit>"
    "<display>kusy</display></value><value><label>Metry</label><text>m</text><edit>metr</edit><display>metry</display>"
    "</value></values></item>"
    "<item match=\"ok\"><type>boolean</type></item>";
constexpr const char* kScript =
    "function On_Form_FieldDeactivate: Boolean; export; begin Log('leave ' + Self.SelectedId); Result := True; end;\n"
    "procedure On_Form_FieldActivate; export; begin if Self.SelectedId <> '' then Log('enter ' + Self.SelectedId); "
    "end;\n"
    "procedure On_Form_FieldChanged(NewValue, OldValue: String); export;\n"
    "begin Log('changed ' + NewValue + ' ' + OldValue); end;\n"
    "function CheckAge(V: String; C, D: TNyDocument): String; export; begin Log('check age'); Result := V; end;\n"
    "procedure On_Form_Close; export; begin Log('close'); end;";

TNyTypeEditForm* OpenEditForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TNyTypeEditForm*>(TNyForm::FromWidget(w)))
      if (w->isVisible()) return f;
  return nullptr;
}

struct HtmlFormEditingOnX : HtmlFormOnX {
  // The edit window's owner, as the program's desktop gives it.
  HtmlFormEditingOnX() {
    SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>([] { return static_cast<TComponent*>(nullptr); }));
  }
  ~HtmlFormEditingOnX() override { SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>()); }
  std::string Node(const char* Name) { return Data->XString(std::string("string(/data/") + Name + ")"); }
  // The form open and shown, the window focused, the focus in field Id.
  TNyHtmlFormFrame* OpenIn(const char* Id) {
    TNyHtmlFormFrame* f = Open(kSheet, kData, kItems, kScript);
    if (!f) return nullptr;
    // Fields that are no controls are edited in the page.
    Form->SetFormFields(true);
    Win = XvfbFindWindow("raZorure");
    if (Win.empty()) return nullptr;
    X("windowfocus --sync " + Win);
    Spin(500);
    Form->SelectField(std::string("/data/") + Id);
    if (!SpinUntil([&] { return f->CurrentFieldId == Id; }, 15000)) {
      ADD_FAILURE() << "current '" << f->CurrentFieldId << "' active '" << f->HtmlFrame->GetActiveFieldName()
                    << "' message '" << Form->GetMessageText() << "' log " << ::testing::PrintToString(ScriptLog())
                    << " trace " << ::testing::PrintToString(Traced) << " page "
                    << f->HtmlFrame->Page().DocumentElement()->GetOuterHtml();
      return nullptr;
    }
    Spin(300);
    return f;
  }
  // Alt+Down in the current field: the edit window opens; Check looks at it,
  // then Key closes it. False when it did not open. The window is modal:
  // what is done in it runs from a timer inside its own loop.
  bool RunEditor(const std::string& Key, const std::function<void(TNyTypeEditForm*)>& Check = {}) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      TNyTypeEditForm* e = seen ? nullptr : OpenEditForm();
      if (!e) return;
      seen = true;
      Spin(300);
      if (Check) Check(e);
      X("key " + Key);
    });
    poll.start();
    X("key alt+Down");
    SpinUntil([&] { return seen && OpenEditForm() == nullptr; }, 15000);
    poll.stop();
    return seen && OpenEditForm() == nullptr;
  }
  // The editor on the date closed by Key, then the keys typed next: they go
  // into the date field again; Tab then leaves it for the next field.
  void EditorOnTheDate(TNyHtmlFormFrame* F, const std::string& Key, const std::string& Typed) {
    SCOPED_TRACE("the editor closed by " + Key);
    ScriptLog().clear();
    ASSERT_TRUE(RunEditor(Key));
    ASSERT_TRUE(SpinUntil([&] { return ScriptLog().size() >= 2; }, 10000));
    Spin(500);
    EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave d", "enter d"}))
        << "nothing typed, nothing changed; the field is entered again";
    EXPECT_EQ(Node("d"), "20250115");
    EXPECT_EQ(F->CurrentFieldId, "d");
    EXPECT_EQ(F->HtmlFrame->GetFieldValue("d"), "20250115");
    EXPECT_TRUE(SpinUntil([&] { return F->HtmlFrame->GetActiveFieldName() == "d"; }, 5000));
    // The keyboard is in the field: what is typed now replaces its text.
    X("key ctrl+a");
    ASSERT_EQ(X("type --delay 40 '" + Typed + "'"), 0);
    Spin(300);
    EXPECT_EQ(F->HtmlFrame->GetFieldValue("d"), Typed);
    // Back to what it was, for the next round.
    X("key ctrl+a");
    X("type --delay 40 '20250115'");
    Spin(300);
    // Tab leaves the field for the next one, as the page shows.
    ScriptLog().clear();
    X("key Tab");
    EXPECT_TRUE(SpinUntil([&] { return F->CurrentFieldId == "u"; }, 10000))
        << F->CurrentFieldId << " active " << F->HtmlFrame->GetActiveFieldName();
    Spin(300);
    EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave d", "enter u"}));
    EXPECT_EQ(F->HtmlFrame->GetActiveFieldName(), "u");
    X("key shift+Tab");
    ASSERT_TRUE(SpinUntil([&] { return F->CurrentFieldId == "d"; }, 10000)) << F->CurrentFieldId;
    Spin(300);
  }
  // A click of the mouse into field Id (its box is in screen coordinates).
  void ClickOn(TNyHtmlFormFrame* F, const std::string& Id) {
    auto& pf = F->HtmlFrame->Fields();
    const PageRect r = pf.ElementRect(pf.IndexOfField(Id));
    X("windowraise " + Win);
    X("mousemove --sync " + std::to_string(r.Left + 5) + " " + std::to_string(r.Top + 5));
    Spin(200);
    X("click 1");
    Spin(300);
  }
  std::string Win;
};

// Alt+Down on a date, closed by Esc or by Enter (the same date): the data
// keeps its value and no change is told; the field is left and entered
// again, and the keyboard is back in it, without a window manager and with
// one.
TEST_F(HtmlFormEditingOnX, TheDateEditorChangesNothingAndGivesTheKeyboardBackToTheField) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("d");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "20250115") << "a current date shows its stored form";
  EditorOnTheDate(f, "Escape", "20250116");
  EditorOnTheDate(f, "Return", "20250117");

  XvfbWindowManager wm([] { Spin(50); });
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  X("windowactivate --sync " + Win);
  Spin(500);
  {
    SCOPED_TRACE("with a window manager");
    EditorOnTheDate(f, "Escape", "20250118");
    EditorOnTheDate(f, "Return", "20250119");
  }
}

// Alt+Down on a value list whose edit texts are not its stored texts: the
// list shows its values without an extra line, Esc changes nothing.
TEST_F(HtmlFormEditingOnX, TheListEditorShowsNoExtraLineAndChangesNothing) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("u");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("u"), "kus");
  ScriptLog().clear();
  std::vector<std::string> lines;
  ASSERT_TRUE(RunEditor("Escape", [&](TNyTypeEditForm* e) {
    if (auto* l = dynamic_cast<TNyTypeListFrame*>(e->Frame))
      for (int i = 0; i < l->ListBox1->count(); ++i) lines.push_back(l->ListBox1->item(i)->text().toStdString());
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Kusy", "Metry"}));
  ASSERT_TRUE(SpinUntil([&] { return ScriptLog().size() >= 2; }, 10000));
  Spin(300);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"leave u", "enter u"}));
  EXPECT_EQ(Node("u"), "ks");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("u"), "kus");
}

// Tab into a field shown as a DIV selects its own text, not the page's;
// what is typed replaces it and reaches the data when the field is left.
TEST_F(HtmlFormEditingOnX, TabIntoADivFieldSelectsItsTextAndTypedKeysReachTheData) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("name");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  auto& pf = f->HtmlFrame->Fields();
  ASSERT_EQ(pf.ElementAt(pf.IndexOfField("note"))->GetClassName(), "nyfield_a");
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "note"; }, 10000)) << f->CurrentFieldId;
  Spin(500);
  EXPECT_EQ(f->HtmlFrame->View()->SelectedText(), "old note");
  ASSERT_EQ(X("type --delay 40 'new text'"), 0);
  Spin(500);
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("note"), "new text");
  X("key Tab");
  EXPECT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "age"; }, 10000)) << f->CurrentFieldId;
  EXPECT_TRUE(SpinUntil([&] { return Node("note") == "new text"; }, 10000)) << Node("note");
  EXPECT_EQ(Node("name"), "Jan");
}

// One Tab out of a field whose checks fail: the checks and the script's
// deactivation run once, whatever events the page sends; a second Tab is a
// second attempt (where the message is no longer new and the script's
// deactivation lets the field go).
TEST_F(HtmlFormEditingOnX, OneTabOutOfARefusedFieldRunsTheChecksOnce) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("age");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  X("key ctrl+a");
  ASSERT_EQ(X("type --delay 40 'abc'"), 0);
  Spin(300);
  ScriptLog().clear();
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return !Form->GetMessageText().empty(); }, 10000));
  Spin(1500);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"check age", "leave age"}));
  EXPECT_EQ(f->CurrentFieldId, "age");
  EXPECT_TRUE(SpinUntil([&] { return f->HtmlFrame->GetActiveFieldName() == "age"; }, 5000));
  EXPECT_EQ(Node("age"), "30");
  X("key Tab");
  EXPECT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 10000)) << f->CurrentFieldId;
  Spin(1000);
  EXPECT_EQ(ScriptLog(),
            (std::vector<std::string>{"check age", "leave age", "check age", "leave age", "changed abc 30", "enter d"}));
  EXPECT_EQ(Node("age"), "abc");
}

// The view closed while its type editor is open (the program ends on a
// signal): "On_Form_Close" is the last handler the view runs; the editor's
// answer enters no field again.
TEST_F(HtmlFormEditingOnX, AViewClosedUnderItsEditorRunsNoHandlerAfterItsClose) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("d");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  ScriptLog().clear();
  ASSERT_TRUE(RunEditor("Escape", [](TNyTypeEditForm*) { CloseAllFrames(); }));
  Spin(1000);
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"close"}));
  EXPECT_EQ(Node("d"), "20250115");
}

// Keys pressed on a check box stay with it: space toggles it once (as a
// click does, stored at once), another character does nothing; neither
// moves the focus nor reaches the text field edited before.
TEST_F(HtmlFormEditingOnX, KeysOnACheckBoxStayWithIt) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("age");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  // A click into a text field, then one on the check box.
  for (const char* id : {"u", "ok"}) {
    ClickOn(f, id);
    ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == id; }, 10000))
        << "'" << f->CurrentFieldId << "' " << ::testing::PrintToString(ScriptLog());
  }
  Spin(300);
  ScriptLog().clear();
  struct Key {
    const char* Typed;
    const char* Stored;
  };
  ASSERT_TRUE(SpinUntil([&] { return Node("ok") == "0"; }, 5000)) << "the click unchecks it";
  for (const Key& k : {Key{"space", "1"}, Key{"x", "1"}, Key{"space", "0"}, Key{"space", "1"}}) {
    SCOPED_TRACE(k.Typed);
    X(std::string("key ") + k.Typed);
    EXPECT_TRUE(SpinUntil([&] { return Node("ok") == k.Stored; }, 5000)) << Node("ok");
    Spin(700);
    EXPECT_EQ(f->CurrentFieldId, "ok");
    EXPECT_EQ(f->HtmlFrame->GetActiveFieldName(), "ok");
    EXPECT_EQ(f->HtmlFrame->GetFieldValue("u"), "kusy");
    EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "15.1.2025");
  }
  EXPECT_EQ(ScriptLog(), std::vector<std::string>{});
  EXPECT_EQ(Node("u"), "ks");
  EXPECT_EQ(Node("d"), "20250115");
}

}  // namespace
}  // namespace ny::test
