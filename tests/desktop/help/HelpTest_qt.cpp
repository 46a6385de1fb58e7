// Help, offscreen: the help system's one viewer, nyShowHelp over a small
// package whose "/help" volume is a folder (topics read through the local
// server and the document cache, transformed by its help.xsl into a
// HeadlessPageView), links in the page, failures, the help window's exit,
// F1 context help over controls and in menus, "Co je to?", and a script.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyHelpSystem.h"
#include "desktop/help/nyHelpView.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/PageViewHeadless.h"
#include "platform/sys/SysLauncher.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

namespace ny::test {
namespace {

// The package's style sheet: the topic's title, the value "id", its
// paragraphs, its anchors (<sec name>) and its links (<link id href>).
const char* kHelpXsl = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/topic">
<div><h1 id="title"><xsl:value-of select="@title"/></h1>
<span id="shown-id"><xsl:value-of select="id"/></span>
<xsl:for-each select="p"><p><xsl:value-of select="."/></p></xsl:for-each>
<xsl:for-each select="sec"><a name="{@name}"><xsl:value-of select="."/></a></xsl:for-each>
<xsl:for-each select="link"><a id="{@id}" href="{@href}"><xsl:value-of select="."/></a></xsl:for-each>
</div>
</xsl:template>
</xsl:stylesheet>)";

std::string Topic(const std::string& Title, const std::string& Anchor, const std::string& Links = "") {
  std::string s = "<?xml version='1.0' encoding='utf-8'?><topic title='" + Title + "'>";
  for (int i = 0; i < 40; ++i) s += "<p>Odstavec " + std::to_string(i) + "</p>";
  return s + "<sec name='" + Anchor + "'>Kotva</sec>" + Links + "</topic>";
}

struct FakeLauncher : ILauncher {
  std::vector<std::vector<std::string>> Runs;
  LaunchResult Run(const std::vector<std::string>& Argv, const std::string&, bool) override {
    Runs.push_back(Argv);
    return {true, 0, {}};
  }
};

class Help : public DesktopTest {
 protected:
  Help() {
    WriteRaw(Dir / "help/help.xsl", kHelpXsl);
    WriteRaw(Dir / "help/desktop.xml",
             Topic("Plocha", "top",
                   "<link id='orders' href='orders.xml#x'>Objednávky</link>"
                   "<link id='away' href='https://example.org/x'>Jinam</link>"));
    WriteRaw(Dir / "help/orders.xml", Topic("Objednávky", "x"));
    WriteRaw(Dir / "help/broken.xml", "<topic>");
    InitForms();
    InitDocuments();
    InitDocCache();
    SetReaderFlags(false, false, false);
    CacheClear();
    Port = StartInternalWs(47700, 47900);
    auto volumes = std::make_unique<TNyDocument>(NyUnownedOwner);
    volumes->SetXmlString("<desktop><volumes><volume><alias>/help</alias><path>file:" + Dir / "help" +
                          "</path></volume></volumes></desktop>");
    LoadVolumes(volumes.get());
    SetLauncher(&Launcher);
    InitHelpSystem();
    InitHelpView();
    DesktopLinks().ShowHelp = &nyShowHelp;
  }
  ~Help() override {
    DesktopLinks() = {};
    DoneHelpView();
    DoneHelpSystem();
    SetLauncher(nullptr);
    StopInternalWs();
    CacheClear();
    DoneDocCache();
    DoneDocuments();
    IdlePasses();
    DoneForms();
  }

  HeadlessPageView* View() {
    TNyHelpViewForm* f = HelpViewForm();
    return f && f->Frame() ? dynamic_cast<HeadlessPageView*>(f->Frame()->View()) : nullptr;
  }
  // The text of an element of the help page ('' when none).
  std::string PageText(const std::string& Id) {
    TNyHelpViewForm* f = HelpViewForm();
    if (!f || !f->Frame()) return "<no window>";
    HtmlNode* e = f->Frame()->Page().ElementById(Id);
    return e ? e->GetInnerText() : std::string();
  }

  TempFolder Dir{"nyhelp"};
  int Port = 0;
  FakeLauncher Launcher;
};

TEST_F(Help, TheProgramsViewerIsTheOnlyOne) {
  // A viewer registered before the program's is released by its start-up.
  DoneHelpSystem();
  struct Other : THelpViewer {};
  auto other = std::make_shared<Other>();
  HelpManager().RegisterViewer(other);
  InitHelpSystem();
  auto viewers = HelpManager().Viewers();
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_EQ(viewers[0]->GetViewerName(), "nyHelp");
  EXPECT_FALSE(viewers[0]->CanShowTableOfContents());
  EXPECT_EQ(viewers[0]->GetHelpStrings("a#b"), std::vector<std::string>{"a#b"});

  ScriptedDialogs dialogs;
  dialogs.expect(DialogKind::Information, "Help: Table of contents", {mrOk, {}, {}});
  {
    ScopedUiServices s{UiServices{&Screen, nullptr, &dialogs, nullptr, nullptr}};
    HelpManager().ShowTableOfContents();
  }
  EXPECT_EQ(dialogs.problems(), "");

  std::vector<std::string> shown;
  auto saved = DesktopLinks().ShowHelp;
  DesktopLinks().ShowHelp = [&](const std::string& K) { shown.push_back(K); };
  EXPECT_TRUE(ApplicationHelpKeyword("orders"));
  EXPECT_FALSE(ApplicationHelpKeyword(""));
  DesktopLinks().ShowHelp = saved;
  EXPECT_EQ(shown, std::vector<std::string>{"orders"});
}

TEST_F(Help, ShowsATopicScrolledToItsAnchorInOneWindowTopRight) {
  ASSERT_GT(Port, 0);
  nyShowHelp("desktop#top");
  TNyHelpViewForm* f = HelpViewForm();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Caption(), Utf8ToCp1250("Nápověda"));
  EXPECT_EQ(PageText("title"), "Plocha");
  EXPECT_EQ(PageText("shown-id"), "");  // not in anchor mode
  ASSERT_NE(View(), nullptr);
  EXPECT_GT(View()->ScrollPos().Y, 0);
  QWidget* w = f->Widget();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w->windowFlags() & Qt::Tool, Qt::Tool);
  EXPECT_EQ(w->x() + w->width(), 1280);
  EXPECT_EQ(w->y(), 0);
  ASSERT_NE(f->Document(), nullptr);
  EXPECT_NE(f->Document()->DocPath.find("/help/desktop.xml"), std::string::npos);
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);

  // Anchor mode: the document gets "id" := the anchor before the transform.
  nyShowHelp("!desktop#top");
  EXPECT_EQ(HelpViewForm(), f);
  EXPECT_EQ(PageText("shown-id"), "top");
  EXPECT_GT(View()->ScrollPos().Y, 0);

  // No extension: ".xml"; no anchor: no scroll.
  const Handle first = f->Document()->GetHandle();
  nyShowHelp("orders");
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky"));
  EXPECT_EQ(ObjectFromHandle<TNyDocument>(first), nullptr);  // the previous topic is freed
  EXPECT_EQ(View()->ScrollPos().Y, 0);

  nyShowHelp("");  // nothing
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky"));
}

TEST_F(Help, LinksInsideTheHelpOpenTopicsOthersLeaveThroughTheBrowserRule) {
  nyShowHelp("desktop");
  HeadlessPageView* v = View();
  ASSERT_NE(v, nullptr);
  HtmlNode* link = HelpViewForm()->Frame()->Page().ElementById("orders");
  ASSERT_NE(link, nullptr);
  v->UserClick(link->GetHandle());
  Loop.processPending();
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky"));
  EXPECT_EQ(PageText("shown-id"), "");
  EXPECT_GT(View()->ScrollPos().Y, 0);  // scrolled to "x"

  // A link outside the package goes to the user's browser, never a topic.
  nyShowHelp("desktop");
  HtmlNode* away = HelpViewForm()->Frame()->Page().ElementById("away");
  ASSERT_NE(away, nullptr);
  View()->UserClick(away->GetHandle());
  Loop.processPending();
  EXPECT_EQ(PageText("title"), "Plocha");
  ASSERT_EQ(Launcher.Runs.size(), 1u);
  EXPECT_EQ(Launcher.Runs[0].back(), "https://example.org/x");
}

TEST_F(Help, ACallFromInsideReturnsAtOnce) {
  // The reader is asked while the first call runs; a help request there
  // (as a script or the page might make) does nothing.
  auto saved = ReadHook(&NyHooks::DocLoadFromURL);
  int inner = 0;
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([&](const std::string& URL, bool FromCache) {
            if (URL.find("desktop.xml") != std::string::npos) {
              ++inner;
              nyShowHelp("orders");
            }
            return saved(URL, FromCache);
          }));
  nyShowHelp("desktop");
  SetHook(&NyHooks::DocLoadFromURL, saved);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(PageText("title"), "Plocha");
}

TEST_F(Help, AnUnreadableTopicRaisesToTheCallerAndLeavesNothingHeld) {
  for (const char* bad : {"missing", "broken"}) {
    EXPECT_NE(ErrorOf([&] { nyShowHelp(bad); }), "") << bad;
    EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault) << bad;
  }
  // The error names the topic and the path it was asked at, then the cause
  // (the local server's answer naming the file).
  EXPECT_EQ(ErrorOf([&] { nyShowHelp("missing#top"); }),
            "Cannot read the help topic \"missing\" (http://127.0.0.1:" + std::to_string(Port) +
                "/help/missing.xml):\r\nHTTP/1.1 400 Error reading \"/help/missing.xml\": \"Cannot open file " +
                (Dir / "help/missing.xml") + "\"");
  // Through the help system too.
  EXPECT_NE(ErrorOf([&] { ApplicationHelpKeyword("missing"); }), "");
  nyShowHelp("orders");
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky"));
}

TEST_F(Help, ExitClosesTheWindowAndTheNextCallMakesANewOne) {
  nyShowHelp("orders");
  TNyHelpViewForm* f = HelpViewForm();
  ASSERT_NE(f, nullptr);
  const Handle fh = f->GetHandle(), dh = f->Document()->GetHandle();
  EXPECT_EQ(f->HelpExitAction->GetCaption(), "Konec");
  QAction* qa = QtActionOf(f->HelpExitAction);
  ASSERT_NE(qa, nullptr);
  const QList<QKeySequence> keys = qa->shortcuts();
  EXPECT_TRUE(keys.contains(QKeySequence(Qt::Key_Escape)));
  EXPECT_TRUE(keys.contains(QKeySequence(Qt::Key_Return)) || keys.contains(QKeySequence(Qt::Key_Enter)));
  f->Widget()->activateWindow();
  QTest::keyClick(f->Widget(), Qt::Key_Escape);
  if (HelpViewForm()) f->HelpExitAction->Execute();  // no active window offscreen
  EXPECT_EQ(HelpViewForm(), nullptr);
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyHelpViewForm>(fh), nullptr);
  EXPECT_EQ(ObjectFromHandle<TNyDocument>(dh), nullptr);
  nyShowHelp("orders");
  ASSERT_NE(HelpViewForm(), nullptr);
  EXPECT_NE(HelpViewForm()->GetHandle(), fh);

  // The close box closes it as well.
  HelpViewForm()->Widget()->close();
  EXPECT_EQ(HelpViewForm(), nullptr);
}

TEST_F(Help, AScriptShowsATopic) {
  nyStdsInit();
  InitSeScripts();
  std::string out;
  const std::string e =
      ErrorOf([&] { nyRunScriptString("program T;\nuses NyStd;\nbegin\n  nyShowHelp('orders');\nend.", "", out); });
  DoneSeScripts();
  EXPECT_EQ(e, "");
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky"));
}

// ---- F1 ---------------------------------------------------------------------------------

class ContextHelp : public Help {
 protected:
  ContextHelp() {
    Main = new TNyForm(nullptr);
    SetMainForm(Main);
    QWidget* w = Main->Widget();
    w->resize(400, 300);
    auto* layout = new QVBoxLayout(w);
    Bar = new QMenuBar(w);
    layout->setMenuBar(Bar);
    Panel = new QWidget(w);
    Panel->setMinimumSize(200, 100);
    layout->addWidget(Panel);
    Button = new QPushButton("Objednávky", w);
    layout->addWidget(Button);
    Action = new TAction(Main);
    Action->SetHelpType(THelpType::htKeyword);
    Action->SetHelpKeyword("orders");
    SetControlHelpAction(Button, Action);
    Button->setEnabled(false);
    w->show();
    QApplication::processEvents();

    // The main menu: File (help "orders") with Open (help "desktop#top")
    // and Close (none).
    Root = TMenuItem::MakeRoot(Main, Bar);
    Main->SetMainMenu(Root);
    File = new TNyMenuItem(Main);
    File->SetCaption("Soubor");
    File->Help = "orders";
    Root->Add(File);
    Open = new TNyMenuItem(Main);
    Open->SetCaption("Otevřít");
    Open->Help = "desktop#top";
    File->Add(Open);
    Close = new TNyMenuItem(Main);
    Close->SetCaption("Zavřít");
    File->Add(Close);
  }
  ~ContextHelp() override {
    SetMainForm(nullptr);
    TObject::Free(Main);
  }
  static QPoint Centre(QWidget* W) { return W->mapToGlobal(W->rect().center()); }
  // The keywords the help viewer is asked to show meanwhile.
  std::vector<std::string> Recorded(const std::function<void()>& Fn) {
    std::vector<std::string> shown;
    auto saved = DesktopLinks().ShowHelp;
    DesktopLinks().ShowHelp = [&](const std::string& K) { shown.push_back(K); };
    Fn();
    DesktopLinks().ShowHelp = saved;
    return shown;
  }
  // F1 in File's open menu with Item highlighted.
  std::vector<std::string> F1InMenu(QMenu* Menu, QAction* Item) {
    return Recorded([&] {
      Menu->popup(Centre(Panel));
      QApplication::processEvents();
      Menu->setActiveAction(Item);
      QTest::keyClick(Menu, Qt::Key_F1);
      Menu->hide();
    });
  }

  TNyForm* Main = nullptr;
  QMenuBar* Bar = nullptr;
  QWidget* Panel = nullptr;
  QPushButton* Button = nullptr;
  TAction* Action = nullptr;
  TMenuItem* Root = nullptr;
  TNyMenuItem *File = nullptr, *Open = nullptr, *Close = nullptr;
};

TEST_F(ContextHelp, OverControlsTheFirstKeywordUpTheChain) {
  EXPECT_EQ(Main->HelpKeyword, "desktop#top");  // the main form's
  // A disabled button answers its action's keyword: the topic shows.
  EXPECT_TRUE(Main->ContextHelpAt(Centre(Button)));
  EXPECT_EQ(PageText("title"), Utf8ToCp1250("Objednávky"));
  // A plain panel: nothing up to the main window, whose keyword counts.
  EXPECT_EQ(Recorded([&] { Main->ContextHelpAt(Centre(Panel)); }), std::vector<std::string>{"desktop#top"});
  // A control's own keyword wins over its action's.
  SetControlHelpKeyword(Button, "own");
  EXPECT_EQ(Recorded([&] { Main->ContextHelpAt(Centre(Button)); }), std::vector<std::string>{"own"});
  // An action whose help type is not keyword does not count.
  SetControlHelpKeyword(Button, "");
  Action->SetHelpType(THelpType::htContext);
  EXPECT_EQ(Recorded([&] { Main->ContextHelpAt(Centre(Button)); }), std::vector<std::string>{"desktop#top"});
}

TEST_F(ContextHelp, F1KeyOverTheWindowAsksTheControlUnderTheMouse) {
  QCursor::setPos(Centre(Button));
  Panel->setFocusPolicy(Qt::StrongFocus);
  Panel->setFocus();
  QApplication::processEvents();
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Main->Widget();
  const auto shown = Recorded([&] { QTest::keyClick(target, Qt::Key_F1); });
  if (QCursor::pos() != Centre(Button)) GTEST_SKIP() << "the platform does not move the cursor";
  EXPECT_EQ(shown, std::vector<std::string>{"orders"});
}

TEST_F(ContextHelp, F1InAMenuTakesTheItemThenItsParents) {
  auto* menu = qobject_cast<QMenu*>(File->MenuWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(F1InMenu(menu, Open->QtAction()), std::vector<std::string>{"desktop#top"});
  EXPECT_EQ(F1InMenu(menu, Close->QtAction()), std::vector<std::string>{"orders"});
  // An action's keyword counts for an item without its own.
  Close->SetAction(Action);
  Action->SetHelpKeyword("desktop");
  EXPECT_EQ(F1InMenu(menu, Close->QtAction()), std::vector<std::string>{"desktop"});

  // A menu that is not the form's main menu: nothing.
  QMenu other;
  QAction* foreign = other.addAction("Cizí");
  EXPECT_TRUE(F1InMenu(&other, foreign).empty());
}

TEST_F(ContextHelp, WhatIsThisActionFromAMenuItemOrAtTheCursor) {
  TAction help(Main);
  help.SetHelpKeyword("orders");
  help.OnExecute = [&](TObject*) { nyHelpHelpExecute(&help); };
  // From a menu item: the action's keyword.
  auto* item = new TMenuItem(Main);
  item->SetAction(&help);
  Root->Add(item);
  EXPECT_EQ(Recorded([&] { item->Click(); }), std::vector<std::string>{"orders"});
  // Elsewhere: the help of the control under the cursor.
  QCursor::setPos(Centre(Panel));
  if (QCursor::pos() != Centre(Panel)) GTEST_SKIP() << "the platform does not move the cursor";
  EXPECT_EQ(Recorded([&] { help.Execute(); }), std::vector<std::string>{"desktop#top"});
}

// "Co je to?" from a menu item whose action has no topic of its own: the
// next click on a control shows that control's topic and does not act on it.
TEST_F(ContextHelp, WhatIsThisFromAMenuWaitsForTheClickOnAControl) {
  TAction help(Main);
  help.OnExecute = [&](TObject*) { nyHelpHelpExecute(&help); };
  auto* item = new TMenuItem(Main);
  item->SetAction(&help);
  Root->Add(item);
  auto* go = new QPushButton("Odeslat", Main->Widget());
  Main->Widget()->layout()->addWidget(go);
  SetControlHelpKeyword(go, "send-topic");
  int pressed = 0;
  QObject::connect(go, &QPushButton::clicked, [&] { ++pressed; });
  QApplication::processEvents();

  EXPECT_TRUE(Recorded([&] { item->Click(); }).empty());
  EXPECT_TRUE(WhatsThisModeActive());
  EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
            Qt::WhatsThisCursor);
  EXPECT_EQ(Recorded([&] { QTest::mouseClick(go, Qt::LeftButton); }), std::vector<std::string>{"send-topic"});
  EXPECT_EQ(pressed, 0);
  EXPECT_FALSE(WhatsThisModeActive());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The mode is over: the next click presses the button.
  EXPECT_TRUE(Recorded([&] { QTest::mouseClick(go, Qt::LeftButton); }).empty());
  EXPECT_EQ(pressed, 1);

  // Esc leaves the mode without help.
  item->Click();
  EXPECT_TRUE(WhatsThisModeActive());
  EXPECT_TRUE(Recorded([&] { QTest::keyClick(Main->Widget(), Qt::Key_Escape); }).empty());
  EXPECT_FALSE(WhatsThisModeActive());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace ny::test
