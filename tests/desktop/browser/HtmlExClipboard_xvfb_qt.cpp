// The clipboard's HTML as another program offers it on a real X server:
// xclip owns the clipboard with text/html in Czech, and the frame reads it
// as Windows-1250 HTML and as XML.
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/forms/nyHtmlForms.h"
#include "platform/text/Cp1250.h"

namespace ny::test {
namespace {

void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

// Hands Html to xclip as the clipboard's text/html; xclip keeps serving it
// in the background until another owner takes the clipboard.
bool OfferHtml(const std::string& Html) {
  FILE* p = ::popen("xclip -selection clipboard -t text/html -i", "w");
  if (!p) return false;
  std::fwrite(Html.data(), 1, Html.size(), p);
  return ::pclose(p) == 0;
}

bool WaitForHtml() {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 5000) {
    const QMimeData* M = QGuiApplication::clipboard()->mimeData();
    if (M && M->hasFormat("text/html")) return true;
    Spin(50);
  }
  return false;
}

TEST(HtmlExClipboard, AnotherProgramsCzechHtmlBecomesWindows1250HtmlAndXml) {
  if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
  ClipboardHtmlReader() = &TNyHtmlExFrame::GetClipboardHtml;
  ASSERT_TRUE(OfferHtml("Version:0.9\r\nStartHTML:71\r\n<HTML><BODY><P class=\"a\">Příliš žluťoučký kůň</P></BODY></HTML>"));
  ASSERT_TRUE(WaitForHtml());
  EXPECT_EQ(nyClipboardHtml(),
            Utf8ToCp1250("<HTML><BODY><P class=\"a\">Příliš žluťoučký kůň</P></BODY></HTML>"));
  const std::string Xml = nyClipboardXml();
  EXPECT_EQ(Xml.rfind("<?xml version=\"1.0\" encoding=\"windows-1250\"?>", 0), 0u) << Xml;
  EXPECT_NE(Xml.find(Utf8ToCp1250("Příliš žluťoučký kůň")), std::string::npos) << Xml;
  EXPECT_NE(Xml.find("class=\"a\""), std::string::npos) << Xml;

  // Markup in lower case keeps the whole text, the header included.
  ASSERT_TRUE(OfferHtml("Version:0.9\r\n<html><body>malý</body></html>"));
  Spin(200);
  ASSERT_TRUE(WaitForHtml());
  EXPECT_EQ(nyClipboardHtml(), Utf8ToCp1250("Version:0.9\r\n<html><body>malý</body></html>"));

  // Taking the clipboard back ends xclip.
  QGuiApplication::clipboard()->setText("done");
  ClipboardHtmlReader() = nullptr;
}

}  // namespace
}  // namespace ny::test
