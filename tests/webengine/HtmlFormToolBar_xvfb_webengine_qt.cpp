// Every command of the HTML form view on the view's own tool bar and in its
// popup menu, in the real browser on a real X server (Xvfb): the view opens,
// the idle passes update the commands while the page answers, the focus
// moves through the commands, and the view closes. No read of the page ever
// runs inside another one's wait (the idle pass and the commands' enabled
// tests used to read the page inside each read, without end, until the
// stack ran over).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cstdio>
#include <string>

#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/views/nyViewFrames.h"
#include "platform/ui/Actions.h"
#include "tests/support/XvfbShot.h"
#include "tests/webengine/HtmlFormOnX.h"

namespace ny::test {
namespace {

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="padding: 20px">
<input type="text" id="a" NYFIELD="a" NYREF="_1_1"/><br/>
<input type="text" id="b" NYFIELD="b" NYREF="_1_2"/><br/>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

// The view's commands, each row of the frame's action list.
constexpr const char* kFormActions[] = {
    "FormOkAction",           "FormCancelAction",         "FormApplyAction",      "FormRevertAction",
    "FormNextAction",         "FormPriorAction",          "FormNextParagraphAction", "FormPriorParagraphAction",
    "FormTreeViewAction",     "FormShowLegendAction",     "FormUndoAction",       "FormTypeEditorAction",
    "FormTypeEditor2Action",  "FormViewXmlAction",        "FormViewHtmlAction",   "FormViewRegularHtmlAction",
    "FormViewParamsAction",   "FormViewSourceAction",     "FormLightModalAction"};

std::string EveryActionOn(const char* Path) {
  std::string g = std::string("<gadget path=\"") + Path + "\">";
  for (const char* a : kFormActions) g += std::string("<gadget action=\"") + a + "\"/>";
  return g + "</gadget>";
}

// The view without commands on its bar, then with every command on the
// bar and in the popup: each opens (the time it took is printed, to compare
// the two), answers, moves between fields by a command and closes.
TEST_F(HtmlFormOnX, EveryFormCommandOnTheToolBarAndInThePopupOpensAnswersAndCloses) {
  ASSERT_GT(Port, 0);
  struct Case {
    const char* Name;
    std::string Gui;
    int Buttons;
  };
  const Case cases[] = {
      {"no commands", "", 0},
      {"every command on the bar and in the popup", "<gui>" + EveryActionOn("top") + EveryActionOn("popup") + "</gui>",
       static_cast<int>(std::size(kFormActions))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int timedOut = WebEnginePageView::TimedOutWaits();
    QElapsedTimer opening;
    opening.start();
    TNyHtmlFormFrame* f = Open(kSheet, "<data><a>1</a><b>2</b></data>", "", {}, c.Gui);
    ASSERT_NE(f, nullptr);
    WebEnginePageView* view = ViewOf(f);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return view->IsReady(); }, 15000));
    std::fprintf(stderr, "%s: opened and shown in %lld ms\n", c.Name, static_cast<long long>(opening.elapsed()));
    // Every command is on the bar (a missing one would leave the bar short).
    ASSERT_EQ(f->TopToolBar->ControlCount(), c.Buttons);

    const std::string win = XvfbFindWindow("raZorure");
    ASSERT_NE(win, "") << "xdotool or the window is missing";
    X("windowfocus --sync " + win);
    // Idle passes, each updating the commands on the bar, while the page
    // reports and is read.
    Spin(500);
    Form->SelectField("/data/a");
    ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "a"; }, 15000)) << f->CurrentFieldId;
    Spin(300);
    // The type editor's command knows the current field without asking
    // the page.
    UpdateActionsIdle();
    f->Actions->FormTypeEditorAction->Update();
    EXPECT_TRUE(f->Actions->FormTypeEditorAction->GetEnabled());
    // A command works: the next field.
    ASSERT_TRUE(f->Actions->FormNextAction->Execute());
    EXPECT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "b"; }, 15000)) << f->CurrentFieldId;
    Spin(300);
    EXPECT_EQ(view->Evaluate("document.activeElement.id"), "b");

    EXPECT_EQ(WebEnginePageView::ReadNestingPeak(), 1);
    EXPECT_EQ(WebEnginePageView::TimedOutWaits(), timedOut);

    const Handle frame = f->GetHandle();
    Form->Close();
    Form = nullptr;
    EXPECT_TRUE(SpinUntil(
        [&] {
          IdlePasses();
          return !ObjectFromHandle<TNyHtmlFormFrame>(frame);
        },
        10000));
    EXPECT_EQ(WebEnginePageView::ReadNestingPeak(), 1);
    TObject::Free(Data);
    TObject::Free(Definition);
    Data = Definition = nullptr;
  }
}

}  // namespace
}  // namespace ny::test
