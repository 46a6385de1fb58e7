// The help window in the real browser: a topic of a small package's "/help"
// volume (a folder served by the local server, read through the document
// cache, transformed by its help.xsl) shown by nyShowHelp; a user's click on
// the link "orders.xml#x" in the browser shows that topic, scrolled to "x".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyHelpSystem.h"
#include "desktop/help/nyHelpView.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"

namespace ny {
namespace {

namespace fs = std::filesystem;

// The stylesheet turns the topic root into a div whose heading has the id "title", which
// WaitForTitle and PageText read. Each link becomes an anchor with its own id and href, so the
// test can find "orders" by id. Each sec becomes a named anchor, the target of the "#x" fragment.
const char* kHelpXsl = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/topic">
<div><h1 id="title"><xsl:value-of select="@title"/></h1>
<xsl:for-each select="link"><a id="{@id}" href="{@href}"><xsl:value-of select="."/></a></xsl:for-each>
<xsl:for-each select="p"><p><xsl:value-of select="."/></p></xsl:for-each>
<xsl:for-each select="sec"><a name="{@name}"><xsl:value-of select="."/></a></xsl:for-each>
</div>
</xsl:template>
</xsl:stylesheet>)";

// A topic long enough to scroll: the link first, the anchor after forty
// paragraphs.
std::string Topic(const std::string& Title, const std::string& Anchor, const std::string& Links = "") {
  // Title and Anchor are pasted unescaped into single-quoted attributes, so neither may contain a
  // quote. The links go right after the opening tag, ahead of the forty paragraphs, so the anchor
  // sits far enough down to need scrolling.
  std::string s = "<?xml version='1.0' encoding='utf-8'?><topic title='" + Title + "'>" + Links;
  for (int i = 0; i < 40; ++i) s += "<p>Odstavec " + std::to_string(i) + "</p>";
  return s + "<sec name='" + Anchor + "'>Kotva</sec></topic>";
}

// Runs a nested event loop for Ms milliseconds, so the browser, the local server and timers keep
// working while the test waits. A plain sleep would stall all of them.
void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

class HelpInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    // The pid in the folder name keeps simultaneous runs from sharing or deleting each other's
    // files.
    Dir = fs::temp_directory_path() / ("nywe-help-" + std::to_string(getpid()));
    fs::create_directories(Dir / "help");
    std::ofstream(Dir / "help" / "help.xsl") << kHelpXsl;
    // desktop.xml links to the anchor "x" in orders.xml, and that anchor comes after forty
    // paragraphs there.
    std::ofstream(Dir / "help" / "desktop.xml")
        << Topic("Plocha", "top", "<link id='orders' href='orders.xml#x'>Objednávky</link>");
    std::ofstream(Dir / "help" / "orders.xml") << Topic("Objednávky", "x");
    // The event loop is installed before forms, documents and the cache are set up. TearDown shuts
    // them down in roughly the reverse order.
    InitCommonWait();
    Loop = std::make_unique<QtLoop>();
    SetMainEventLoop(Loop.get());
    InitForms();
    InitDocuments();
    InitDocCache();
    SetReaderFlags(false, false, false);
    CacheClear();
    // The server takes a port between 47500 and 47600. Any result not above 0 ends the test here.
    ASSERT_GT(StartInternalWs(47500, 47600), 0);
    // The volume list maps the alias "/help" to the temporary folder, given as a "file:" path.
    TNyDocument volumes(NyUnownedOwner);
    volumes.SetXmlString("<desktop><volumes><volume><alias>/help</alias><path>file:" + (Dir / "help").string() +
                         "</path></volume></volumes></desktop>");
    LoadVolumes(&volumes);
    // Every page view the help window asks for is a real WebEnginePageView with nyInternalWs() as
    // its script origin. Parts carries both the widget and the owning pointer to the view.
    SetPageViewFactory([](QWidget* Parent) {
      auto View = std::make_unique<WebEnginePageView>(Parent);
      View->SetScriptOrigin(nyInternalWs());
      TNyPageViewParts Parts;
      Parts.Widget = View->Widget();
      Parts.View = std::move(View);
      return Parts;
    });
    InitHelpSystem();
    InitHelpView();
  }
  void TearDown() override {
    DoneHelpView();
    DoneHelpSystem();
    SetPageViewFactory({});
    StopInternalWs();
    CacheClear();
    DoneDocCache();
    DoneDocuments();
    // Pending work is run several times before the forms are shut down, so events queued by the
    // closed help window run while the forms still exist.
    for (int i = 0; i < 5; ++i) Loop->processPending();
    DoneForms();
    SetMainEventLoop(nullptr);
    Loop.reset();
    DoneCommonWait();
    fs::remove_all(Dir);
  }

  // Null when there is no help form or frame yet, or when the frame's view is not a
  // WebEnginePageView.
  WebEnginePageView* View() {
    TNyHelpViewForm* f = HelpViewForm();
    return f && f->Frame() ? dynamic_cast<WebEnginePageView*>(f->Frame()->View()) : nullptr;
  }
  // Reads the program's own page model, not the browser. It gives "<no window>" when there is no
  // help window and an empty string when no element has that id.
  std::string PageText(const std::string& Id) {
    TNyHelpViewForm* f = HelpViewForm();
    if (!f || !f->Frame()) return "<no window>";
    HtmlNode* e = f->Frame()->Page().ElementById(Id);
    return e ? e->GetInnerText() : std::string();
  }
  // Spins until the browser shows Title in the element "title" (or the time
  // is up); the browser's own text of it.
  std::string WaitForTitle(const std::string& Utf8, int Ms) {
    QElapsedTimer t;
    t.start();
    std::string shown;
    // While the element is missing, the expression evaluates to "null". The last value read is
    // returned even after a timeout, so a failed comparison shows what the browser actually had.
    while (t.elapsed() < Ms) {
      shown = View() ? View()->Evaluate("String(document.getElementById('title') && "
                                        "document.getElementById('title').textContent)")
                     : std::string();
      if (shown == Utf8) break;
      Spin(50);
    }
    return shown;
  }

  fs::path Dir;
  std::unique_ptr<QtLoop> Loop;
};

TEST_F(HelpInBrowser, ClickingALinkToAnotherTopicShowsThatTopicAtItsAnchor) {
  nyShowHelp("desktop");
  ASSERT_NE(View(), nullptr) << "the help window shows its page in the browser";
  ASSERT_TRUE(View()->WaitReady(30000));
  ASSERT_EQ(WaitForTitle("Plocha", 10000), "Plocha");
  // The window is activated and the test waits for that, so the synthetic mouse events reach an
  // active window.
  QWidget* window = HelpViewForm()->Frame()->Widget()->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  (void)QTest::qWaitForWindowActive(window, 2000);
  // The engine takes input once its first frame is shown.
  Spin(500);

  HtmlNode* link = HelpViewForm()->Frame()->Page().ElementById("orders");
  ASSERT_NE(link, nullptr);
  // The click point is the centre of the element's box. For example, Left 10 and Right 110 give x
  // = 60.
  const PageRect box = View()->ElementBox(link->GetHandle());
  const QPoint at((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
  // Events go to the focus proxy when the view has one, otherwise to the view widget itself.
  QWidget* input = View()->Widget()->focusProxy() ? View()->Widget()->focusProxy() : View()->Widget();
  // A user's click: the mouse moves there first, as a real one does.
  QTest::mouseMove(input, at);
  Spin(30);
  QTest::mouseClick(input, Qt::LeftButton, {}, at);

  EXPECT_EQ(WaitForTitle("Objednávky", 10000), "Objednávky");
  // The model holds its text in Cp1250, so the expected title is converted before comparing.
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky")) << "the model holds the new topic";
  EXPECT_EQ(PageText("orders"), "") << "the old topic's link is gone";
  ASSERT_NE(View(), nullptr);
  // Settle runs before the scroll position is read, so the jump to the anchor has already been
  // applied.
  View()->Settle();
  EXPECT_GT(View()->ScrollPos().Y, 0) << "scrolled to \"x\"";
}

}  // namespace
}  // namespace ny
