// Frames, their close protocol, dock sites and floating hosts, offscreen.
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include "tests/desktop/DesktopTestUtil.h"

namespace ny::test {
namespace {

using Frames = DesktopTest;

// Collects the captions of a site's pages in tab order, so a test can compare the page order with
// a single vector.
std::vector<std::string> Captions(TNyDockFrame* Site) {
  std::vector<std::string> out;
  for (int i = 0; i < Site->PageCount(); ++i) out.push_back(Site->PageFrame(i)->Caption());
  return out;
}

// Frames join FrameList in creation order. A handle resolves to its frame only while the frame
// lives, so after Free the lookup yields nullptr rather than a dangling pointer.
TEST_F(Frames, ListedWhileTheyLiveAndReachableByHandle) {
  auto* a = new TestFrame(nullptr, "A");
  auto* b = new TestFrame(nullptr, "B");
  ASSERT_EQ(FrameList().size(), 2u);
  EXPECT_EQ(FrameList()[0], a);
  EXPECT_EQ(FrameList()[1], b);
  const Handle h = a->GetHandle();
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), a);
  EXPECT_EQ(TNyFrame::FromWidget(a->Widget()), a);
  TObject::Free(a);
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), nullptr);
  ASSERT_EQ(FrameList().size(), 1u);
  TObject::Free(b);
}

// CloseFrame runs the close at once (the "Closed A" call) but only queues the frame in
// DeferredFreeList. The frame stays reachable until nyFreeDeferred drains that list.
TEST_F(Frames, CloseFrameFreesOnlyInALaterIdlePass) {
  auto* f = new TestFrame(nullptr, "A");
  const Handle h = f->GetHandle();
  CloseFrame(f);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Closed A"}));
  // Freeing here would destroy the frame while code inside its own close could still be running.
  ASSERT_EQ(ObjectFromHandle<TNyFrame>(h), f) << "freed while its close was on the stack";
  EXPECT_TRUE(DeferredFreeList()->Contains(f));
  nyFreeDeferred();
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), nullptr);
}

// Start is the action the close hands to OnClose, SetTo is what the handler writes back, and Freed
// is the outcome after the deferred pass. Only caFree ends with the frame gone; caNone, caHide and
// caMinimize keep it listed.
TEST_F(Frames, TheCloseEventDecides) {
  struct Case {
    TCloseAction Start, SetTo;
    bool Freed;
  } cases[] = {
      {TCloseAction::caNone, TCloseAction::caNone, false}, {TCloseAction::caFree, TCloseAction::caHide, false},
      {TCloseAction::caFree, TCloseAction::caMinimize, false}, {TCloseAction::caNone, TCloseAction::caFree, true},
  };
  for (const Case& c : cases) {
    auto* f = new TestFrame(nullptr, "A", c.Start);
    // No case starts with caMinimize, so a handler that never ran leaves a value that fails the
    // check on seen.
    TCloseAction seen = TCloseAction::caMinimize;
    f->OnClose = [&](TObject*, TCloseAction& Action) {
      seen = Action;
      Action = c.SetTo;
    };
    const Handle h = f->GetHandle();
    CloseFrame(f);
    EXPECT_EQ(seen, c.Start);
    nyFreeDeferred();
    EXPECT_EQ(ObjectFromHandle<TNyFrame>(h) == nullptr, c.Freed);
    // A frame that survives must still be in FrameList. It is freed here so each case starts with
    // no frames left from the one before.
    if (auto* left = ObjectFromHandle<TNyFrame>(h)) {
      EXPECT_EQ(std::find(FrameList().begin(), FrameList().end(), left) != FrameList().end(), true);
      TObject::Free(left);
    }
  }
}

// A second CloseFrame from inside the frame's own OnClose does nothing, so events stays 1. The
// caFree written afterwards still only defers the free to the next nyFreeDeferred.
TEST_F(Frames, AFrameClosingItselfInItsOwnCloseEventIsFreedLater) {
  auto* f = new TestFrame(nullptr, "A", TCloseAction::caNone);
  const Handle h = f->GetHandle();
  int events = 0;
  f->OnClose = [&](TObject* Sender, TCloseAction& Action) {
    ++events;
    CloseFrame(static_cast<TNyFrame*>(Sender));  // nothing while its close runs
    Action = TCloseAction::caFree;
  };
  CloseFrame(f);
  EXPECT_EQ(events, 1);
  ASSERT_EQ(ObjectFromHandle<TNyFrame>(h), f);
  nyFreeDeferred();
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), nullptr);
}

// Frames are asked newest first: C, then B. B refuses, so A is never asked. Passing true shows up
// as "app" in the recorded calls.
TEST_F(Frames, CanCloseAllFramesAsksTheNewestFirstAndStopsAtTheFirstRefusal) {
  auto* a = new TestFrame(nullptr, "A");
  auto* b = new TestFrame(nullptr, "B");
  auto* c = new TestFrame(nullptr, "C");
  b->MayClose = false;
  EXPECT_FALSE(CanCloseAllFrames(true));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CanClose C app", "CanClose B app"}));
  Calls().clear();
  b->MayClose = true;
  // With B agreeing and false passed, all three are asked in the same newest-first order, with no
  // "app" suffix.
  EXPECT_TRUE(CanCloseAllFrames(false));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CanClose C", "CanClose B", "CanClose A"}));
  Calls().clear();
  // CloseAllFrames closes in the same order but frees nothing, so the test frees the three frames
  // itself.
  CloseAllFrames();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Closed C", "Closed B", "Closed A"}));
  EXPECT_EQ(FrameList().size(), 3u) << "CloseAllFrames frees nothing";
  for (auto* f : {c, b, a}) TObject::Free(f);
}

// A declines the wheel (only B has HandlesWheel set), so the step goes on to the mouse frame B.
// Passing true as the second argument records WheelDown.
TEST_F(Frames, TheWheelGoesToTheMouseFrameWhenTheFrameUnderItDeclines) {
  auto* a = new TestFrame(nullptr, "A");
  auto* b = new TestFrame(nullptr, "B");
  a->Widget()->setGeometry(100, 100, 200, 100);
  b->Widget()->setGeometry(400, 100, 200, 100);
  a->Widget()->show();
  b->Widget()->show();
  b->HandlesWheel = true;
  // Moving the mouse over B makes B the mouse frame, which catches wheel steps that the frame
  // under the pointer declines.
  b->MouseMovedTo(QPoint(5, 5));
  ASSERT_EQ(MouseFrame(), b);
  const QPoint inA = a->Widget()->mapToGlobal(QPoint(50, 50));
  EXPECT_TRUE(a->RouteMouseWheel(inA, true, 0));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"WheelDown A", "WheelDown B"}));

  // The same through a wheel event that Qt delivers to A's widget.
  Calls().clear();
  // An angle delta of (0, 120) is one notch away from the user, recorded as WheelUp. The global
  // point lies inside A, so A is asked first, as with the direct call.
  QWheelEvent up(QPointF(50, 50), QPointF(inA), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(a->Widget(), &up);
  // The event counts as accepted because B, the mouse frame, took the step.
  EXPECT_TRUE(up.isAccepted());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"WheelUp A", "WheelUp B"}));

  // Outside A's client area A is not asked; a mouse frame that declines too
  // leaves the step unhandled.
  Calls().clear();
  b->HandlesWheel = false;
  a->MouseMovedTo(QPoint(0, 0));
  EXPECT_EQ(MouseFrame(), a);
  // The single "WheelUp A" comes from A being asked as the mouse frame. Since A declines too, the
  // route returns false.
  EXPECT_FALSE(a->RouteMouseWheel(a->Widget()->mapToGlobal(QPoint(0, 50)), false, 0));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"WheelUp A"}));
  // Freeing the mouse frame clears MouseFrame, so later wheel steps do not reach a freed frame.
  TObject::Free(a);
  EXPECT_EQ(MouseFrame(), nullptr);
  TObject::Free(b);
}

// Each run builds three fresh pages and closes one: index 1, then 0, then 2. The close only takes
// effect in IdlePasses. The page control's tooltip follows the caption of the new active page.
TEST_F(Frames, ClosingTheActivePageLeavesItsLeftNeighbourActive) {
  MainWindow main;
  for (int closing : {1, 0, 2}) {
    std::vector<TestFrame*> f;
    for (const char* c : {"A", "B", "C"}) {
      f.push_back(new TestFrame(main.Form, c));
      AddPage(main.Client, f.back(), "");
    }
    main.Client->SetActivePageIndex(closing);
    Calls().clear();
    CloseFrame(f[closing]);
    IdlePasses();
    // Active afterwards, by the page closed: the second for the first, else
    // the left neighbour.
    const char* want[] = {"B", "A", "B"};
    ASSERT_EQ(main.Client->PageCount(), 2);
    EXPECT_EQ(main.Client->ActiveFrame()->Caption(), want[closing]) << "closing page " << closing;
    EXPECT_EQ(main.Client->DockPageControl()->toolTip().toStdString(), want[closing]);
    for (int i = 0; i < 3; ++i)
      if (i != closing) TObject::Free(f[i]);
  }
}

// Freeing the active last page C wraps to the first page, A, and fires exactly one activation.
// Freeing A at index 0 then activates the page that follows it, B.
TEST_F(Frames, ThePageThatFollowsARemovedPageBecomesActiveWrappingToTheFirst) {
  MainWindow main;
  std::vector<TestFrame*> f;
  for (const char* c : {"A", "B", "C"}) {
    f.push_back(new TestFrame(main.Form, c));
    AddPage(main.Client, f.back(), "");
  }
  EXPECT_EQ(Captions(main.Client), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(main.Client->ActiveFrame(), f[2]) << "a new page is the active page";
  Calls().clear();
  TObject::Free(f[2]);  // the last, active page: Qt alone would pick its left neighbour
  EXPECT_EQ(main.Client->ActiveFrame(), f[0]);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Activated A"}));
  main.Client->SetActivePageIndex(0);
  TObject::Free(f[0]);
  EXPECT_EQ(main.Client->ActiveFrame(), f[1]);
  TObject::Free(f[1]);
}

// A non-empty caption passed to AddPage renames the frame; an empty one keeps the frame's own. Tab
// text and tooltip pick up a rename only when UpdatePages runs.
TEST_F(Frames, APageChangeActivatesItsFrameAndSetsTheHint) {
  MainWindow main;
  auto* a = new TestFrame(main.Form, "A");
  auto* b = new TestFrame(main.Form, "B");
  AddPage(main.Client, a, "");
  AddPage(main.Client, b, "Second");
  EXPECT_EQ(b->Caption(), "Second");
  Calls().clear();
  main.Client->SetActivePageIndex(0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Activated A"}));
  main.Client->UpdatePages(false);
  EXPECT_EQ(main.Client->DockPageControl()->toolTip().toStdString(), "A");
  a->SetCaption("Renamed");
  main.Client->UpdatePages(false);
  EXPECT_EQ(main.Client->DockPageControl()->tabText(0).toStdString(), "Renamed");
  EXPECT_EQ(main.Client->DockPageControl()->toolTip().toStdString(), "Renamed");
}

// On a 1280-pixel-wide screen, the first page widens the left site to 426, which is 1280 / 3
// truncated. When the last page leaves, the site shrinks to 4. Clicking a tab while the width is
// 20, below 31, restores it to 400.
TEST_F(Frames, SiteWidthsFollowThePages) {
  auto* site = new TNyDockFrame(nullptr);
  site->Align = TAlign::alLeft;
  site->Widget()->resize(300, 400);
  site->Widget()->show();
  EXPECT_EQ(site->DockPageControl()->toolTip(), QString::fromUtf8("Pořadač pohledů"));
  auto* a = new TestFrame(nullptr, "A");
  AddPage(site, a, "");
  EXPECT_EQ(site->Width(), 426) << "narrower than a third of 1280";
  site->SetWidth(300);
  CloseFrame(a);
  IdlePasses();
  EXPECT_EQ(site->PageCount(), 0);
  EXPECT_EQ(site->Width(), 4) << "the last page left a left site";

  auto* b = new TestFrame(nullptr, "B");
  AddPage(site, b, "");
  EXPECT_EQ(site->Width(), 426);

  site->SetWidth(20);
  QTabBar* bar = site->DockPageControl()->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
  EXPECT_EQ(site->Width(), 400) << "a tab click on a site narrower than 31";
  TObject::Free(b);
  TObject::Free(site);
}

// FloatPage moves the very same widget into a floating host and clears DockSite. The site keeps
// its width of 500 until the posted update runs during IdlePasses, and only then shrinks to 4.
TEST_F(Frames, AnUndockReLaysTheSiteOutInAPostedUpdate) {
  auto* site = new TNyDockFrame(nullptr);
  site->Align = TAlign::alRight;
  site->Widget()->resize(500, 300);
  auto* a = new TestFrame(nullptr, "A");
  AddPage(site, a, "");
  QWidget* w = a->Widget();
  TNyDockForm* host = site->FloatPage(a, {100, 100, 400, 300});
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(a->Widget(), w) << "the same widget floats";
  EXPECT_EQ(a->FloatingHost(), host);
  EXPECT_EQ(a->DockSite(), nullptr);
  EXPECT_EQ(site->Width(), 500) << "not before the handlers have returned";
  IdlePasses();
  EXPECT_EQ(site->Width(), 4);
  TObject::Free(a);
  TObject::Free(site);
}

// Freeing A posts an update to the site. Freeing the site first takes B out, leaving a parentless
// widget without freeing it, and the idle pass must drop the stale update.
TEST_F(Frames, AnUpdatePostedToASiteThatIsGoneIsDropped) {
  auto* site = new TNyDockFrame(nullptr);
  auto* a = new TestFrame(nullptr, "A");
  auto* b = new TestFrame(nullptr, "B");
  AddPage(site, a, "");
  AddPage(site, b, "");
  TObject::Free(a);  // posts the site's update
  TObject::Free(site);  // the site goes before the update runs; B is taken out, not freed
  EXPECT_EQ(b->DockSite(), nullptr);
  ASSERT_NE(b->Widget(), nullptr);
  EXPECT_EQ(b->Widget()->parentWidget(), nullptr);
  IdlePasses();
  TObject::Free(b);
}

// A drop is refused for a frame already on this site, for null, and for a site itself. Dock moves
// A from Left to Client, leaving Left empty.
TEST_F(Frames, ADropIsAcceptedOnlyForAFrameFromAnotherSite) {
  MainWindow main;
  auto* a = new TestFrame(main.Form, "A");
  AddPage(main.Left, a, "");
  EXPECT_FALSE(main.Left->AcceptsDrop(a));
  EXPECT_TRUE(main.Client->AcceptsDrop(a));
  EXPECT_FALSE(main.Client->AcceptsDrop(nullptr));
  EXPECT_FALSE(main.Client->AcceptsDrop(main.Client));
  main.Client->Dock(a);
  EXPECT_EQ(a->DockSite(), main.Client);
  EXPECT_EQ(main.Left->PageCount(), 0);
}

// The popup holds a single action that closes the active page. With no page it does nothing; with
// a page it runs the frame's close, and the idle pass frees the frame.
TEST_F(Frames, ThePopupItemClosesTheActivePage) {
  MainWindow main;
  QMenu* menu = main.Client->DockPopupMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("Zavřít"));
  menu->actions()[0]->trigger();  // no page: nothing happens
  auto* a = new TestFrame(main.Form, "A");
  AddPage(main.Client, a, "");
  const Handle h = a->GetHandle();
  menu->actions()[0]->trigger();
  EXPECT_EQ(Calls().back(), "Closed A");
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), nullptr);
}

// Site names match regardless of letter case and surrounding spaces, as " Client", "RIGHT" and
// "left" show. A caption set after docking reaches the tab only after IdlePasses.
TEST_F(Frames, PlaceInDockSiteDocksOrFloats) {
  MainWindow main;
  auto* c = new TestFrame(main.Form, "C");
  auto* r = new TestFrame(main.Form, "R");
  auto* l = new TestFrame(main.Form, "L");
  PlaceInDockSite(" Client", c);
  PlaceInDockSite("RIGHT", r);
  PlaceInDockSite("left", l);
  EXPECT_EQ(c->DockSite(), main.Client);
  EXPECT_EQ(r->DockSite(), main.Right);
  EXPECT_EQ(l->DockSite(), main.Left);
  EXPECT_EQ(main.Right->DockPageControl()->tabText(0).toStdString(), "R");
  // A caption set after docking reaches the page's tab.
  r->SetCaption("Data");
  IdlePasses();
  EXPECT_EQ(main.Right->DockPageControl()->tabText(0).toStdString(), "Data");

  // In [l,t,r,b], a negative right or bottom counts back from the 1280x800 screen edge, so -10
  // gives 1270 and 790 (QRect's inclusive corner is 1269, 789). The angle-bracket form adds a
  // frameless window. An unknown name like "x" floats at the frame's own 320x240 size, 10 px in
  // from the bottom right, at 950, 550.
  struct Case {
    const char* Site;
    QRect Want;
    bool Frameless;
  } cases[] = {
      {"[10,10,-10,-10]", QRect(QPoint(10, 10), QPoint(1269, 789)), false},
      {"<10,10,-10,-10>", QRect(QPoint(10, 10), QPoint(1269, 789)), true},
      {"x", QRect(1280 - 320 - 10, 800 - 240 - 10, 320, 240), false},
  };
  for (const Case& k : cases) {
    auto* f = new TestFrame(main.Form, "F");
    f->Widget()->resize(320, 240);
    PlaceInDockSite(k.Site, f);
    TNyDockForm* host = f->FloatingHost();
    ASSERT_NE(host, nullptr) << k.Site;
    EXPECT_EQ(host->Widget()->geometry(), k.Want) << k.Site;
    EXPECT_EQ(host->Widget()->windowFlags().testFlag(Qt::FramelessWindowHint), k.Frameless) << k.Site;
    EXPECT_TRUE(host->Widget()->isVisible());
    EXPECT_EQ(host->Caption(), "F");
    TObject::Free(f);
  }
}

// Dragging a tab 300 px down floats B with the same widget and leaves A on Left. Dragging the
// host's title strip onto the client page control docks B there, and the now empty host is freed
// during IdlePasses.
TEST_F(Frames, APageDraggedOutByItsTabFloatsAndDocksAgainByTheTitleStrip) {
  MainWindow main;
  main.Form->Widget()->setGeometry(0, 0, 1200, 700);
  main.Form->Widget()->show();
  auto* a = new TestFrame(main.Form, "A");
  auto* b = new TestFrame(main.Form, "B");
  AddPage(main.Left, a, "");
  AddPage(main.Left, b, "");
  QWidget* w = b->Widget();
  QTabBar* bar = main.Left->DockPageControl()->tabBar();
  const QPoint tab = bar->tabRect(1).center();
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, tab);
  QTest::mouseMove(bar, tab + QPoint(0, 300));
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, tab + QPoint(0, 300));
  TNyDockForm* host = b->FloatingHost();
  ASSERT_NE(host, nullptr) << "the page did not float";
  EXPECT_EQ(b->Widget(), w);
  EXPECT_EQ(main.Left->PageCount(), 1);

  // Dragged by its title strip onto the client site, it docks there.
  QWidget* strip = host->TitleStrip();
  const QPoint onClient = main.Client->DockPageControl()->mapToGlobal(QPoint(50, 50));
  QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseMove(strip, strip->mapFromGlobal(onClient));
  QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, strip->mapFromGlobal(onClient));
  EXPECT_EQ(b->DockSite(), main.Client);
  EXPECT_EQ(b->Widget(), w) << "the same widget docks";
  EXPECT_EQ(b->FloatingHost(), nullptr);
  const Handle hostHandle = host->GetHandle();
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyDockForm>(hostHandle), nullptr) << "the empty floating window went";

  // A window-manager move never docks: only the strip's drag does.
  host = FloatFrame(a, {600, 100, 900, 300}, false);
  host->Widget()->move(main.Client->DockPageControl()->mapToGlobal(QPoint(10, 10)));
  QApplication::processEvents();
  EXPECT_EQ(a->DockSite(), nullptr);
  EXPECT_FALSE(host->DropAt(QPoint(5000, 5000)));
}

// Every close of the floating host starts the frame's close with caHide, even though the frame was
// built with caNone. An answer of caNone cancels the close, caHide only hides the host and keeps
// it attached, and caFree frees the frame after IdlePasses.
TEST_F(Frames, ClosingAFloatingWindowRunsTheFramesClose) {
  auto* f = new TestFrame(nullptr, "A", TCloseAction::caNone);
  TNyDockForm* host = FloatFrame(f, {10, 10, 300, 200}, false);
  std::vector<TCloseAction> seen;
  TCloseAction answer = TCloseAction::caNone;
  f->OnClose = [&](TObject*, TCloseAction& Action) {
    seen.push_back(Action);
    Action = answer;
  };
  EXPECT_FALSE(host->Widget()->close()) << "caNone keeps the window";
  EXPECT_TRUE(host->Widget()->isVisible());
  answer = TCloseAction::caHide;
  EXPECT_TRUE(host->Widget()->close());
  EXPECT_FALSE(host->Widget()->isVisible());
  EXPECT_EQ(f->FloatingHost(), host) << "hidden, not freed";
  host->Widget()->show();
  answer = TCloseAction::caFree;
  const Handle h = f->GetHandle();
  EXPECT_TRUE(host->Widget()->close());
  EXPECT_EQ(seen, (std::vector<TCloseAction>{TCloseAction::caHide, TCloseAction::caHide, TCloseAction::caHide}));
  ASSERT_EQ(ObjectFromHandle<TNyFrame>(h), f);
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), nullptr);
}

// Deleting the main window frees each owned frame once, including the closed one, which leaves
// DeferredFreeList empty instead of being freed a second time. The frame with no owner is only
// undocked. MainForm and the main dock sites are cleared.
TEST_F(Frames, FreeingTheMainWindowFreesItsFramesOnce) {
  auto* main = new MainWindow;
  main->Form->Widget()->show();
  auto* docked = new TestFrame(main->Form, "Docked");
  auto* left = new TestFrame(main->Form, "Left");
  auto* floating = new TestFrame(main->Form, "Floating");
  auto* closed = new TestFrame(main->Form, "Closed");
  PlaceInDockSite("client", docked);
  PlaceInDockSite("left", left);
  PlaceInDockSite("[10,10,300,300]", floating);
  PlaceInDockSite("client", closed);
  CloseFrame(closed);
  ASSERT_TRUE(DeferredFreeList()->Contains(closed));
  // A frame of another owner inside the window is taken out, not freed.
  auto* other = new TestFrame(nullptr, "Other");
  PlaceInDockSite("right", other);
  delete main;
  ASSERT_EQ(FrameList().size(), 1u);
  EXPECT_EQ(FrameList()[0], other);
  EXPECT_EQ(other->DockSite(), nullptr);
  EXPECT_EQ(DeferredFreeList()->Count(), 0);
  EXPECT_EQ(MainForm(), nullptr);
  EXPECT_EQ(MainDockSites().Client, nullptr);
  IdlePasses();
  TObject::Free(other);
}

// When Qt deletes the widget directly, Widget() returns nullptr at once, and the frame itself is
// freed in a later idle pass.
TEST_F(Frames, AFrameWidgetDeletedByQtTakesItsFrameAlongLater) {
  auto* f = new TestFrame(nullptr, "A");
  const Handle h = f->GetHandle();
  delete f->Widget();
  EXPECT_EQ(f->Widget(), nullptr);
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyFrame>(h), nullptr);
}

}  // namespace
}  // namespace ny::test
