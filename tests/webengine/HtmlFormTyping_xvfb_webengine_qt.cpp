// Typed input in the HTML form view reaches the data, with real keys from
// xdotool into the real browser on a real X server (Xvfb): a memo left by
// Tab out of the page, a name followed at once by a command's shortcut, and
// a refused age left by a click on another field, then corrected.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "tests/support/XvfbShot.h"
#include "tests/webengine/HtmlFormOnX.h"

namespace ny::test {
namespace {

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="padding: 20px">
<input type="text" id="name" NYFIELD="name" NYREF="_1_1"/><br/>
<input type="text" id="age" NYFIELD="age" NYREF="_1_2"/><br/>
<input type="text" id="d" NYFIELD="d" NYREF="_1_4"/><br/>
<textarea id="m" NYFIELD="m" NYREF="_1_3" rows="3" cols="30"></textarea>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

constexpr const char* kData = "<data><name>Jan</name><age>30</age><m>old</m><d>20240115</d></data>";
constexpr const char* kItems =
    "<item match=\"age\"><check><regexp>^[0-9]+$</regexp></check></item><item match=\"d\"><type>date</type></item>";

struct HtmlFormTypingOnX : HtmlFormOnX {
  std::string Node(const char* Name) { return Data->XString(std::string("string(/data/") + Name + ")"); }
  // The form open and shown, the window focused, the focus in field Id.
  TNyHtmlFormFrame* OpenIn(const char* Id) {
    TNyHtmlFormFrame* f = Open(kSheet, kData, kItems);
    if (!f) return nullptr;
    Win = XvfbFindWindow("raZorure");
    if (Win.empty()) return nullptr;
    X("windowfocus --sync " + Win);
    Spin(500);
    Form->SelectField(std::string("/data/") + Id);
    if (!SpinUntil([&] { return f->CurrentFieldId == Id; }, 15000)) return nullptr;
    Spin(300);
    return f;
  }
  std::string Win;
};

TEST_F(HtmlFormTypingOnX, AMemoLeftByTabOutOfThePageIsStored) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("m");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  X("key End");
  ASSERT_EQ(X("type --delay 40 ' and new'"), 0);
  Spin(300);
  X("key Tab");
  EXPECT_TRUE(SpinUntil([&] { return Node("m") == "old and new"; }, 10000)) << Node("m");
  EXPECT_EQ(Form->GetMessageText(), "");
}

TEST_F(HtmlFormTypingOnX, ACommandByItsShortcutSeesTheTypedName) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("name");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  TActionList list(nullptr);
  TAction save(nullptr);
  save.SetCaption("Save");
  save.SetShortCut(scCtrl | scShift | 'S');
  save.SetActionList(&list);
  std::vector<std::string> seen;
  save.OnExecute = [&](TObject*) { seen.push_back(Node("name")); };
  AttachActionList(&list, Main.Form->Widget(), true);
  X("key ctrl+a");
  ASSERT_EQ(X("type --delay 40 'Novak'"), 0);
  Spin(300);
  X("key ctrl+shift+s");
  EXPECT_TRUE(SpinUntil([&] { return !seen.empty(); }, 10000));
  EXPECT_EQ(seen, (std::vector<std::string>{"Novak"}));
  EXPECT_EQ(f->CurrentFieldId, "name");
  DetachActionList(&list);
}

TEST_F(HtmlFormTypingOnX, ARefusedAgeLeftByAClickKeepsTheFocusAndNothingIsLost) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("age");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  X("key ctrl+a");
  ASSERT_EQ(X("type --delay 40 'abc'"), 0);
  Spin(300);
  // A click on the name field.
  auto& pf = f->HtmlFrame->Fields();
  const PageRect r = pf.ElementRect(pf.IndexOfField("name"));
  QWidget* page = f->HtmlFrame->Widget();
  const QPoint at = page->mapTo(page->window(), QPoint(r.Left + 5, r.Top + 5));
  X("windowraise " + Win);
  X("mousemove --window " + Win + " --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()));
  Spin(200);
  X("click 1");
  ASSERT_TRUE(SpinUntil([&] { return !Form->GetMessageText().empty(); }, 10000))
      << "current " << f->CurrentFieldId << " active " << f->HtmlFrame->GetActiveFieldName() << " age shows "
      << f->HtmlFrame->GetFieldValue("age") << " data " << Node("age") << " at " << at.x() << "," << at.y();
  Spin(1000);
  EXPECT_EQ(f->CurrentFieldId, "age");
  EXPECT_TRUE(SpinUntil([&] { return f->HtmlFrame->GetActiveFieldName() == "age"; }, 5000))
      << f->HtmlFrame->GetActiveFieldName();
  // What is typed now goes into the refused field, as the screen shows.
  X("key ctrl+a");
  X("type --delay 40 '42'");
  Spin(300);
  X("key Tab");
  EXPECT_TRUE(SpinUntil([&] { return Node("age") == "42"; }, 10000)) << Node("age");
  EXPECT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 10000)) << f->CurrentFieldId;
  X("key shift+Tab");
  X("key shift+Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "name"; }, 10000)) << f->CurrentFieldId;
  Spin(300);
  X("key ctrl+a");
  X("type --delay 40 'Novak'");
  Spin(300);
  X("key Tab");
  EXPECT_TRUE(SpinUntil([&] { return Node("name") == "Novak"; }, 10000)) << Node("name");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("name"), "Novak");
  EXPECT_EQ(Form->GetMessageText(), "");
}

// Tab into a date selects its text (its stored form, which replaced the
// shown date) as in every other field: what is typed replaces it, and is
// stored in the data form and shown as a date.
TEST_F(HtmlFormTypingOnX, TabIntoADateSelectsItsText) {
  ASSERT_GT(Port, 0);
  TNyHtmlFormFrame* f = OpenIn("age");
  ASSERT_NE(f, nullptr) << "the form, the window or xdotool is missing";
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 10000)) << f->CurrentFieldId;
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "20240115");
  Spin(300);
  ASSERT_EQ(X("type --delay 40 '14.12.2026'"), 0);
  Spin(300);
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "14.12.2026");
  X("key Tab");
  EXPECT_TRUE(SpinUntil([&] { return Node("d") == "20261214"; }, 10000)) << Node("d");
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "14.12.2026");
  EXPECT_EQ(Form->GetMessageText(), "");
}

}  // namespace
}  // namespace ny::test
