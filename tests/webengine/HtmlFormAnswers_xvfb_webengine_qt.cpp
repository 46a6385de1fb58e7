// The HTML form view answers the user at once in the real browser on a real
// X server: a click in a field reaches the form's field event, a right click
// shows the form's popup menu for that field, an action's shortcut pressed
// right after a click runs, and what the program reads of the page (the
// element at a point, the active element, the selection, boxes, the scroll
// position) is the clicked element's, compared with what the page itself
// says. No wait for the page runs out of time over the whole program.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QWidget>
#include <cmath>

#include "tests/support/XvfbShot.h"
#include "tests/webengine/HtmlFormOnX.h"

namespace ny::test {
namespace {

// Every test of this program: no wait of a browser view ran out of time.
class NoTimedOutWaits : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_EQ(WebEnginePageView::TimedOutWaits(), 0); }
};
const auto* const kNoTimedOutWaits = ::testing::AddGlobalTestEnvironment(new NoTimedOutWaits);

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="padding: 20px; font: 16px sans-serif">
<h1>Answers</h1>
<input type="text" id="a" NYFIELD="a" NYREF="_1_1" style="width: 300px"/>
<p><input type="text" id="b" NYFIELD="b" NYREF="_1_2" style="width: 300px"/></p>
<div style="height: 1500px">&#160;</div>
<input type="text" id="c" NYFIELD="c" NYREF="_1_3"/>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

struct Answers : HtmlFormOnX {
  // The element's box in the view's client area as the page itself says.
  PageRect ClientBox(const std::string& Id) {
    const std::string J = View->Evaluate("JSON.stringify(document.getElementById('" + Id +
                                         "').getBoundingClientRect())");
    const QJsonObject R = QJsonDocument::fromJson(QByteArray::fromStdString(J)).object();
    auto At = [&](const char* K) { return static_cast<std::int32_t>(std::lround(R.value(K).toDouble())); };
    return {At("left"), At("top"), At("right"), At("bottom")};
  }
  PagePoint PageScroll() {
    return {std::stoi(View->Evaluate("String(Math.round(window.scrollX))")),
            std::stoi(View->Evaluate("String(Math.round(window.scrollY))"))};
  }
  std::string ScreenArgs(PagePoint Client) {
    const QPoint P = View->Widget()->mapToGlobal(QPoint(Client.X, Client.Y));
    return std::to_string(P.x()) + " " + std::to_string(P.y());
  }
  Handle HandleOf(const std::string& FieldId) {
    return F->HtmlFrame->Page().ElementAt(F->HtmlFrame->Fields().IndexOfField(FieldId))->GetHandle();
  }

  void SetUp() override {
    F = Open(kSheet, "<data><a>one</a><b>two words</b><c>3</c></data>", "");
    ASSERT_NE(F, nullptr);
    View = ViewOf(F);
    ASSERT_NE(View, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return View->IsReady(); }, 30000));
    Window = XvfbFindWindow("raZorure");
    ASSERT_NE(Window, "") << "xdotool or the window is missing";
    X("windowfocus --sync " + Window);
    Spin(300);
  }

  TNyHtmlFormFrame* F = nullptr;
  WebEnginePageView* View = nullptr;
  std::string Window;
};

TEST_F(Answers, AClickedFieldIsWhatThePageReadsAndARightClickShowsItsPopupAtOnce) {
  const PageRect B = ClientBox("b");
  ASSERT_GT(B.Right, B.Left);
  const PagePoint At{B.Left + 10, (B.Top + B.Bottom) / 2};
  ASSERT_EQ(X("mousemove --sync " + ScreenArgs(At) + " click 1"), 0);
  ASSERT_TRUE(SpinUntil([&] { return F->CurrentFieldId == "b"; }, 2000)) << F->CurrentFieldId;

  // Each read against the clicked field.
  const Handle Hb = HandleOf("b");
  EXPECT_EQ(View->ActiveElement(), Hb);
  EXPECT_EQ(View->ElementAtPoint(At), Hb);
  const PagePoint S = PageScroll();
  EXPECT_EQ(View->ScrollPos(), S);
  EXPECT_EQ(View->ElementBox(Hb), (PageRect{B.Left + S.X, B.Top + S.Y, B.Right + S.X, B.Bottom + S.Y}));
  EXPECT_EQ(F->HtmlFrame->Fields().GetActiveFieldName(), "b");

  // A double click selects in the field: the selection the page holds.
  ASSERT_EQ(X("click --repeat 2 --delay 80 1"), 0);
  ASSERT_TRUE(SpinUntil([&] { return View->SelectionType() == "Text"; }, 2000));
  const std::string Selected =
      View->Evaluate("(function (e) { return e.value.substring(e.selectionStart, e.selectionEnd); })(document.activeElement)");
  EXPECT_NE(Selected, "");
  EXPECT_EQ(View->SelectedText(), Selected);
  EXPECT_EQ(View->ActiveElement(), Hb);

  // The popup menu, for the field under the mouse.
  ASSERT_EQ(X("click 3"), 0);
  EXPECT_TRUE(SpinUntil([] { return QApplication::activePopupWidget() != nullptr; }, 10000))
      << "no popup menu after the right click";
  EXPECT_EQ(Form->GetPopupElementIndex(), F->HtmlFrame->Fields().IndexOfField("b"));
  if (QWidget* Popup = QApplication::activePopupWidget()) Popup->close();
  Spin(100);

  // A right click on another field: the field's event comes first, then
  // the popup menu for that field.
  const PageRect A = ClientBox("a");
  ASSERT_EQ(X("mousemove --sync " + ScreenArgs({A.Left + 10, (A.Top + A.Bottom) / 2}) + " click 3"), 0);
  EXPECT_TRUE(SpinUntil([] { return QApplication::activePopupWidget() != nullptr; }, 10000))
      << "no popup menu after the right click";
  EXPECT_EQ(Form->GetPopupElementIndex(), F->HtmlFrame->Fields().IndexOfField("a"));
  EXPECT_EQ(F->CurrentFieldId, "a");
  if (QWidget* Popup = QApplication::activePopupWidget()) Popup->close();
  Spin(100);

  // Scrolled by the user with the wheel until the last field is whole in
  // the view (the page's end brings it there): the position, the boxes and
  // the element at a point follow.
  ASSERT_EQ(X("mousemove --sync " + ScreenArgs({View->Widget()->width() / 2, View->Widget()->height() / 2})), 0);
  const auto WholeInView = [&](const PageRect& R) { return R.Top > 0 && R.Bottom < View->Widget()->height(); };
  for (int Turns = 0; Turns < 20 && !WholeInView(ClientBox("c")); ++Turns) {
    const int Before = PageScroll().Y;
    ASSERT_EQ(X("click --repeat 5 --delay 30 5"), 0);
    SpinUntil([&] { return PageScroll().Y != Before; }, 3000);
  }
  // The wheel's last turn has come to rest.
  ASSERT_TRUE(SpinUntil(
      [&] {
        const int Y = PageScroll().Y;
        Spin(300);
        return PageScroll().Y == Y;
      },
      5000));
  const PageRect C = ClientBox("c");
  ASSERT_TRUE(WholeInView(C)) << "the wheel did not bring the last field into the view: its box " << C.Top << ".."
                              << C.Bottom << ", the view " << View->Widget()->height() << " high, scrolled to "
                              << PageScroll().Y;
  ASSERT_TRUE(SpinUntil([&] { return View->ScrollPos() == PageScroll(); }, 1000))
      << View->ScrollPos().Y << " against " << PageScroll().Y;
  const PagePoint S2 = PageScroll();
  EXPECT_GT(S2.Y, 0);
  EXPECT_EQ(View->ElementBox(HandleOf("c")), (PageRect{C.Left + S2.X, C.Top + S2.Y, C.Right + S2.X, C.Bottom + S2.Y}));
  EXPECT_EQ(View->ElementAtPoint({C.Left + 3, (C.Top + C.Bottom) / 2}), HandleOf("c"));

  EXPECT_EQ(WebEnginePageView::TimedOutWaits(), 0);
  for (const std::string& L : Traced) EXPECT_EQ(L.find("did not answer"), std::string::npos) << L;
}

TEST_F(Answers, AShortcutPressedRightAfterAClickRunsAtOnce) {
  QAction Save(Main.Form->Widget());
  Save.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  int Ran = 0;
  QObject::connect(&Save, &QAction::triggered, [&] { ++Ran; });
  Main.Form->Widget()->addAction(&Save);

  // The key comes 300 ms after the click, while the program handles it, as
  // a quick hand presses it. It runs; that it runs at once, with no wait
  // of the view running out of time meanwhile, the count of such waits
  // tells below.
  const PageRect A = ClientBox("a");
  ASSERT_EQ(X("mousemove --sync " + ScreenArgs({A.Left + 10, (A.Top + A.Bottom) / 2}) + " click 1"), 0);
  ASSERT_EQ(std::system("(sleep 0.3; xdotool key ctrl+shift+s) >/dev/null 2>&1 &"), 0);
  EXPECT_TRUE(SpinUntil([&] { return Ran > 0; }, 10000)) << "the shortcut did not run after the click";
  EXPECT_TRUE(SpinUntil([&] { return F->CurrentFieldId == "a"; }, 2000)) << F->CurrentFieldId;
  EXPECT_EQ(View->ActiveElement(), HandleOf("a"));
  EXPECT_EQ(Ran, 1);
  Main.Form->Widget()->removeAction(&Save);
  EXPECT_EQ(WebEnginePageView::TimedOutWaits(), 0);
}

}  // namespace
}  // namespace ny::test
