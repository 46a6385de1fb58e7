// The page of an HTML form view as a user meets it, in the real browser on
// a real X server (Xvfb): the definition's "empty-page-insert" is markup in
// the page's head, Ctrl+P in the page opens the print dialog, and HTML
// copied from the page carries none of the program's own attributes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPrintDialog>
#include <QTimer>
#include <string>

#include "desktop/forms/nyHtmlForms.h"
#include "platform/text/Cp1250.h"
#include "tests/support/XvfbShot.h"
#include "tests/webengine/HtmlFormOnX.h"

namespace ny::test {
namespace {

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="padding: 20px; font: 16px sans-serif">
<h2 id="h">Nadpis</h2>
<p id="p">Odstavec <b id="b">tučně</b> a dál.</p>
<input type="text" id="a" NYFIELD="a" NYREF="_1_1"/>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

struct FormPage : HtmlFormOnX {
  void OpenPage() {
    F = Open(kSheet, "<data><a>one</a></data>", "");
    ASSERT_NE(F, nullptr);
    View = ViewOf(F);
    ASSERT_NE(View, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return View->IsReady(); }, 30000));
    const std::string win = XvfbFindWindow("raZorure");
    ASSERT_NE(win, "") << "xdotool or the window is missing";
    X("windowfocus --sync " + win);
    Spin(300);
  }
  // Where element Id lies on the screen, as xdotool takes it.
  std::string ScreenArgsOf(const std::string& Id) {
    const std::string J =
        View->Evaluate("JSON.stringify(document.getElementById('" + Id + "').getBoundingClientRect())");
    const QJsonObject R = QJsonDocument::fromJson(QByteArray::fromStdString(J)).object();
    const QPoint P = View->Widget()->mapToGlobal(
        QPoint(static_cast<int>(R.value("left").toDouble()) + 5,
               static_cast<int>((R.value("top").toDouble() + R.value("bottom").toDouble()) / 2)));
    return std::to_string(P.x()) + " " + std::to_string(P.y());
  }

  TNyHtmlFormFrame* F = nullptr;
  WebEnginePageView* View = nullptr;
};

TEST_F(FormPage, TheEmptyPageInsertIsMarkupInThePagesHead) {
  MoreOptions = Utf8ToCp1250(
      "<empty-page-insert><style type=\"text/css\">h2 { color: #800000; }</style>"
      "<meta name=\"x\" content=\"y\"/></empty-page-insert>");
  OpenPage();
  // The style applies (after the default style sheet, so it wins) and the
  // meta element is there; no stray text in the head.
  EXPECT_EQ(View->Evaluate("getComputedStyle(document.getElementById('h')).color"), "rgb(128, 0, 0)");
  EXPECT_EQ(View->Evaluate("document.head.querySelector('meta[name=x]').content"), "y");
  EXPECT_EQ(View->Evaluate("String(document.head.querySelectorAll('style').length)"), "1");
}

TEST_F(FormPage, CtrlPInThePageOpensThePrintDialog) {
  OpenPage();
  // The keyboard is in the page.
  ASSERT_EQ(X("mousemove --sync " + ScreenArgsOf("p") + " click 1"), 0);
  Spin(300);
  // What opens is met as a user would: the print dialog is cancelled, any
  // other window (the error report) is noted and closed.
  std::string opened;
  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !opened.empty()) return;
    opened = w->metaObject()->className();
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    else w->close();
  });
  watch.start();
  ASSERT_EQ(X("key ctrl+p"), 0);
  SpinUntil([&] { return !opened.empty(); }, 10000);
  watch.stop();
  EXPECT_EQ(opened, "QPrintDialog");
}

TEST_F(FormPage, HtmlCopiedFromThePageCarriesNoneOfTheProgramsAttributes) {
  OpenPage();
  QGuiApplication::clipboard()->clear();
  // A user selects the paragraph and copies it.
  ASSERT_EQ(X("mousemove --sync " + ScreenArgsOf("b") + " click --repeat 3 --delay 80 1"), 0);
  Spin(300);
  ASSERT_EQ(X("key ctrl+c"), 0);
  ASSERT_TRUE(SpinUntil(
      [] {
        const QMimeData* M = QGuiApplication::clipboard()->mimeData();
        return M && M->hasHtml() && M->html().contains(QString::fromUtf8("tučně"));
      },
      5000))
      << "no HTML on the clipboard";
  Spin(100);
  const QString html = QGuiApplication::clipboard()->mimeData()->html();
  EXPECT_FALSE(html.contains("data-nyh")) << html.toStdString();
  EXPECT_TRUE(html.contains("<b")) << html.toStdString();
  const std::string script = nyClipboardHtml();
  EXPECT_EQ(script.find("data-nyh"), std::string::npos) << script;
  EXPECT_NE(script.find(Utf8ToCp1250("tučně")), std::string::npos) << script;
  // The program's own handles stay in the page.
  EXPECT_EQ(View->Evaluate("String(document.getElementById('p').hasAttribute('data-nyh'))"), "true");
}

}  // namespace
}  // namespace ny::test
