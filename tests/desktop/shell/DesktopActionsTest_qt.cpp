// The desktop window's built-in actions on a main window: the table of
// actions, the edit actions and the keys they leave to an editor, the cache
// clear, the progress panels as drawn, the caption, the tray (with and
// without a notification area), the keyboard-wedge reader, the password
// change, the re-login and the data-server trace level.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyHooks.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/shell/nyDesktopActions.h"
#include "desktop/shell/nyDesktops.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "documents/nyXsl.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/UiFakes.h"
#include "tests/desktop/DesktopTestUtil.h"

namespace ny {
namespace {

// The main window: its close asks CloseAnswer, as the close protocol does.
class Window final : public QMainWindow {
 public:
  // Counts every close the window is asked for, so tests can tell that a close went through
  // closeEvent and how often.
  int CloseQueries = 0;
  // When false, the close is ignored and the window stays shown, as a view that refuses to close
  // would leave it.
  bool CloseAnswer = true;

 protected:
  // Counts the query first and then accepts or ignores, so the count rises even when the close is
  // refused.
  void closeEvent(QCloseEvent* E) override {
    ++CloseQueries;
    if (CloseAnswer)
      E->accept();
    else
      E->ignore();
  }
};

// The tray the actions make, reporting to the test's fake.
class ForwardTray final : public ITrayIcon {
 public:
  // Stores itself in Live at once, so the test reaches the tray the actions made (its context menu
  // and double click) through the fixture's LiveTray.
  explicit ForwardTray(FakeTrayIcon& F, ITrayIcon*& Live) : F_(F), Live_(Live) { Live_ = this; }
  // Hides the fake and clears the live pointer, so freeing the form that owns the tray shows as a
  // hidden tray and no dangling LiveTray is left.
  ~ForwardTray() override {
    F_.hide();
    Live_ = nullptr;
  }
  // Every call is passed straight to the fake, which keeps the state the tests assert on.
  bool available() const override { return F_.available(); }
  void show() override { F_.show(); }
  void hide() override { F_.hide(); }
  bool visible() const override { return F_.visible(); }
  bool setIcon(std::string_view B) override { return F_.setIcon(B); }
  void setToolTip(const std::string& T) override { F_.setToolTip(T); }
  std::string toolTip() const override { return F_.toolTip(); }

 private:
  // The fake and the pointer are fixture members, so they outlive any tray the actions create.
  FakeTrayIcon& F_;
  ITrayIcon*& Live_;
};

class DesktopActionsTest : public ::testing::Test {
 protected:
  // The fakes are put into Services, and Scope is made from it, before the window, form and
  // actions exist, so everything built after that sees the fakes.
  DesktopActionsTest() {
    InitCommonWait();
    Services.Screen = &Screen;
    Services.Input = &Input;
    Services.Dialogs = &Dialogs;
    // Each tray the actions ask for is a new ForwardTray over the same fake, and each one sets
    // LiveTray.
    Services.NewTrayIcon = [this] { return std::make_unique<ForwardTray>(Tray, LiveTray); };
    Scope = std::make_unique<ScopedUiServices>(Services);
    // A 1280 by 800 screen whose work area is 40 pixels shorter.
    Screen.Bounds = {0, 0, 1280, 800};
    Screen.WorkArea = {0, 0, 1280, 760};
    Win = new Window;
    Form = new TNyForm(nullptr, Win);
    // The line edit is the focused widget the edit actions and typed keys act on.
    Win->setCentralWidget(Edit = new QLineEdit);
    // QMainWindow::statusBar creates the bar if there is none, so the actions find one.
    Win->statusBar();
    // This callback returns the server list; the password test expects the re-login to receive
    // exactly "srv:4000".
    Actions = new TNyDesktopActions(Form, {[this] { return std::string("srv:4000"); }, {}});
  }
  // Frees the form unless a test already did and set Form to null, then resets the peer hooks and
  // the title so nothing a test set carries into the next case; InitCommonWait is undone last.
  ~DesktopActionsTest() override {
    if (Form) TObject::Free(Form);
    DesktopPeers() = TNyDesktopPeers();
    nySetApplicationTitle("raZorure");
    Scope.reset();
    test::IdlePasses();
    DoneCommonWait();
  }
  // Returns null for an unknown name, which the table test checks before using the action.
  TAction* A(const char* Name) { return Actions->Find(Name); }
  // Typed keys only reach the edit in an active window with focus; the ASSERT here ends only this
  // helper, not the test that calls it.
  void ShowActive() {
    Win->show();
    Win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Win));
    Edit->setFocus();
  }
  // A state with all four flags set; the full name is converted to Cp1250 because captions are
  // compared in that encoding.
  static TNyAffinityState LoggedIn() {
    TNyAffinityState s;
    s.Exists = s.Active = s.Connected = s.Authenticated = true;
    s.FullName = Utf8ToCp1250("Jan Novák");
    s.LoginName = "jnovak";
    s.Server = "srv:4000";
    return s;
  }

  FakeScreen Screen;
  FakeInputState Input;
  ScriptedDialogs Dialogs;
  FakeTrayIcon Tray;
  ITrayIcon* LiveTray = nullptr;
  UiServices Services;
  std::unique_ptr<ScopedUiServices> Scope;
  QtLoop Loop;
  Window* Win = nullptr;
  TNyForm* Form = nullptr;
  QLineEdit* Edit = nullptr;
  TNyDesktopActions* Actions = nullptr;
};

// Checks every built-in action against a table of its Cp1250 caption, hint and shortcut, then the
// window-arrangement actions, the hidden dummy, the debugger-window action and the actions whose
// peers are not set.
TEST_F(DesktopActionsTest, EveryBuiltInActionHasItsCaptionHintAndShortcut) {
  // One row per action: its name, caption and hint as UTF-8 literals, and its shortcut value.
  const struct {
    const char *Name, *Caption, *Hint;
    TShortCut Key;
  } table[] = {
      {"FileExitAction", "Konec", "Ukončit aplikaci", scAlt | 0x73},
      {"EditCutAction", "Vyjmout", "Cut|Cuts the selection and puts it on the Clipboard", scCtrl | 'X'},
      {"EditCopyAction", "Kopírovat", "Copy|Copies the selection and puts it on the Clipboard", scCtrl | 'C'},
      {"EditPasteAction", "Vložit", "Paste|Inserts Clipboard contents", scCtrl | 'V'},
      {"EditSelectAllAction", "Vybrat vše", "Select All|Selects the entire document", scCtrl | 'A'},
      {"EditUndoAction", "Vrátit", "Undo|Reverts the last action", scCtrl | 'Z'},
      {"EditDeleteAction", "Vymazat", "Delete|Erases the selection", 0x2E},
      {"SetupClearCacheAction", "Zapomenout", "Zapomenout vyrovnávací paměť načtených dokumentů",
       scShift | scCtrl | scAlt | 'R'},
      {"HelpAboutAction", "O aplikaci...", "Zobrazit informace o aplikaci", 0},
      {"OperationDummyAction", "Operace", "Další operace a funkce nad daty", 0},
      {"FileCloseAction", "Zavřít", "Zavřít aktivní aplikaci", 0},
      {"WindowDebuggersAction", "Ladící okna", "Zobrazí ladící okna", scShift | scCtrl | scAlt | 'D'},
      {"HelpHelpAction", "Co je to?", "Nápověda k prvku v blizkosti myši", 0},
      {"WindowShowTraceAction", "Trasování", "Zobrazit trasovací okno", 0},
      {"FileLoginAction", "Přihlásit se", "Přihlásti se k serveru", 0},
      {"FileChangePasswordAction", "Změna hesla...", "Změnit heslo", 0},
      {"FileShowRangesAction", "Práva a vlastnosti", "Zobrazit práva a vlastnosti", 0},
      {"WindowHideAction", "Skrýt", "Skýt aplikaci na lištu", 0},
      {"WindowRestoreAction", "Obnovit", "Obnovit zobrazení aplikace", 0},
      {"SetupKurimoTestAction", "Test kurimou", "", 0},
      {"SetupApplicationRestartAction", "Restart aplikace", "Restartovat celou aplikaci", 0},
      {"SetupKurimoCommunicationAction", "Trasování komunikace", "Nastavení úrovně trasování komunikace", 0},
      {"SetupClearServerCacheAction", "Zapomenout na serveru", "Vymazat vyrovnávací paměť na serveru", 0},
      {"HelpInfoAction", "Informace o aplikaci", "Aktuální informace o aplikaci stahované ze serveru", 0},
  };
  // Captions and hints are stored in Cp1250, so each UTF-8 literal is converted before comparing.
  for (const auto& row : table) {
    TAction* a = A(row.Name);
    ASSERT_NE(a, nullptr) << row.Name;
    EXPECT_EQ(a->GetCaption(), Utf8ToCp1250(row.Caption)) << row.Name;
    EXPECT_EQ(a->GetHint(), Utf8ToCp1250(row.Hint)) << row.Name;
    EXPECT_EQ(a->GetShortCut(), row.Key) << row.Name;
  }
  // The actions sit in a list with this fixed name.
  EXPECT_EQ(Actions->ActionList()->Name(), "DesktopActionList");
  // The window-arrangement actions stay disabled after Update in this window.
  for (const char* name : {"WindowClose1", "WindowCascade1", "WindowTileHorizontal1", "WindowTileVertical1",
                           "WindowMinimizeAll1", "WindowArrange1"}) {
    ASSERT_NE(A(name), nullptr) << name;
    A(name)->Update();
    EXPECT_FALSE(A(name)->GetEnabled()) << name;
  }
  // The dummy action stays hidden.
  EXPECT_FALSE(A("OperationDummyAction")->GetVisible());
  // No debugger window: hidden; with two, shown, and it shows them all.
  EXPECT_FALSE(A("WindowDebuggersAction")->GetVisible());
  // Counts the calls made with ShowAll true.
  int shownAll = 0;
  // The hook reports two debugger windows.
  DesktopPeers().DebuggerWindows = [&](bool ShowAll) {
    shownAll += ShowAll;
    return 2;
  };
  // One Execute calls the hook once with ShowAll true and makes the action visible.
  A("WindowDebuggersAction")->Execute();
  EXPECT_TRUE(A("WindowDebuggersAction")->GetVisible());
  EXPECT_EQ(shownAll, 1);
  // Actions whose peers are missing stay disabled.
  for (const char* name : {"SetupKurimoTestAction", "SetupKurimoCommunicationAction", "HelpInfoAction",
                           "WindowShowTraceAction", "FileChangePasswordAction"}) {
    // None of these peers is set here, so Update leaves each one disabled.
    A(name)->Update();
    EXPECT_FALSE(A(name)->GetEnabled()) << name;
  }
}

// The edit actions act on the focused line edit, while Del, Ctrl+C and Ctrl+V typed into it are
// handled by the edit and never fire the actions.
TEST_F(DesktopActionsTest, EditActionsFollowTheFocusedEditAndNeverStealItsKeys) {
  ShowActive();
  Edit->setText("abc");
  // With text but no selection, copy is disabled.
  A("EditCopyAction")->Update();
  EXPECT_FALSE(A("EditCopyAction")->GetEnabled());  // nothing selected
  // Select All selects the whole "abc" in the focused edit.
  A("EditSelectAllAction")->Execute();
  EXPECT_EQ(Edit->selectedText(), "abc");
  A("EditCopyAction")->Update();
  EXPECT_TRUE(A("EditCopyAction")->GetEnabled());
  // A read-only edit disables cut even with a selection.
  Edit->setReadOnly(true);
  A("EditCutAction")->Update();
  EXPECT_FALSE(A("EditCutAction")->GetEnabled());
  Edit->setReadOnly(false);
  // Delete removes the selected "abc", leaving an empty text; Undo brings it back.
  A("EditDeleteAction")->Execute();
  EXPECT_EQ(Edit->text(), "");
  A("EditUndoAction")->Execute();
  EXPECT_EQ(Edit->text(), "abc");

  // Ctrl+C, Ctrl+V and Del typed into the edit go to the edit.
  int fired = 0;
  // Counts any trigger of the three actions whose shortcuts an edit also handles.
  for (const char* name : {"EditCopyAction", "EditPasteAction", "EditDeleteAction"})
    QObject::connect(QtActionOf(A(name)), &QAction::triggered, [&] { ++fired; });
  // The cursor is at 0, so Del removes the "x" and leaves "yz"; "yz" is then copied, and pasting
  // at position 2 gives "yzyz".
  Edit->setText("xyz");
  Edit->setCursorPosition(0);
  QTest::keyClick(Edit, Qt::Key_Delete);
  EXPECT_EQ(Edit->text(), "yz");
  Edit->selectAll();
  QTest::keyClick(Edit, Qt::Key_C, Qt::ControlModifier);
  Edit->setCursorPosition(2);
  QTest::keyClick(Edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Edit->text(), "yzyz");
  // Zero triggers: the edit kept every key.
  EXPECT_EQ(fired, 0);
}

// Fills the document, fast-document and XSL caches, changes a file on disk, then presses
// Shift+Ctrl+Alt+R and checks that every cache is empty and the file is read again.
TEST_F(DesktopActionsTest, ShiftCtrlAltREmptiesTheCachesAndEachIsReadAnew) {
  // A unique directory under TMPDIR, or /tmp when it is unset.
  const std::string dir = FsMakeUniqueDir(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/dcc-");
  ASSERT_FALSE(dir.empty());
  // Paired with DoneDocCache at the end of the test.
  InitDocCache();
  nyXslCacheClear();  // sheets that earlier cases of this program left
  const std::string xml = dir + "/fast.xml", xsl = dir + "/t.xsl";
  WriteFileAtomic(xml, "<a><b>one</b></a>");
  WriteFileAtomic(xsl,
                  "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                  "<xsl:output method=\"text\"/><xsl:template match=\"/\">T</xsl:template></xsl:stylesheet>");
  // One entry put straight into the document cache.
  nyCacheSet("/some/doc.xml", "<x/>", 300);
  // The fragment after # is a path into the file, so "/a/b" reads "one", and the URL is recorded
  // among the fast documents.
  EXPECT_EQ(nyFastDocumentString("file:" + xml + "#/a/b", ""), "one");
  // Running a transform caches its sheet; the count of one below relies on the earlier clear.
  nyXsl("<a/>", xsl, "");
  EXPECT_GT(DocCache().Count(), 0u);
  EXPECT_EQ(nyXslCacheCount(), 1u);
  EXPECT_FALSE(FastDocumentUrls().empty());
  // A cached read would still give "one", so the "two" read after the chord shows the cache was
  // dropped.
  WriteFileAtomic(xml, "<a><b>two</b></a>");

  ShowActive();
  // The chord matches the shortcut of SetupClearCacheAction in the table.
  QTest::keyClick(Edit, Qt::Key_R, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(DocCache().Count(), 0u);
  EXPECT_EQ(nyXslCacheCount(), 0u);
  EXPECT_TRUE(FastDocumentUrls().empty());
  EXPECT_EQ(nyFastDocumentString("file:" + xml + "#/a/b", ""), "two");
  // Cleans up the fast document read after the clear and the cache started above, then removes the
  // directory.
  ClearFastDocuments();
  DoneDocCache();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(DesktopActionsTest, ProgressPanelFillsItsPercentInTheColourOfItsProgress) {
  // A progress panel with width 100 and text "30" at index 0; together with the actions' own two
  // panels that makes three.
  Actions->InsertProgressPanel(0, 100, "30");
  EXPECT_EQ(Actions->PanelCount(), 3);
  QWidget* panels = Actions->StatusPanels();
  panels->resize(400, 20);
  // The unfilled part of a progress panel is drawn in the palette's button colour.
  const QColor face = panels->palette().color(QPalette::Button);
  QImage img = panels->grab().toImage();
  // The first panel's inside starts two pixels in (after its bevel) and is
  // 96 pixels wide: 30 % of it is 28 pixels.
  for (int x : {2, 15, 29}) EXPECT_EQ(img.pixelColor(x, 10), QColor(179, 76, 0)) << x;
  // The fill ends at 2 + 28 = 30, so x = 31 and beyond show the button colour.
  for (int x : {31, 60, 97}) EXPECT_EQ(img.pixelColor(x, 10), face) << x;
  // At "100" no fill is drawn: the whole inside is the button colour.
  Actions->SetPanelText(0, "100");
  img = panels->grab().toImage();
  for (int x : {2, 50, 97}) EXPECT_EQ(img.pixelColor(x, 10), face) << x;
  // A second progress panel goes in front of the indicator too.
  Actions->InsertProgressPanel(5, 40, "0");
  // A second progress panel raises the count to four.
  EXPECT_EQ(Actions->PanelCount(), 4);
}

TEST_F(DesktopActionsTest, ABoundPanelListIsTheOneStatusBarWithTheDocumentsPanelsFirst) {
  // The document's panels as the desktop's loader makes them: a text panel
  // and a progress panel in front of the indicator and the status text.
  TNyStatusPanelList doc;
  // Insert returns a reference to the new panel, which is filled in place.
  TNyStatusPanel& text = doc.Insert(0);
  text.Id = "t";
  text.Width = 60;
  text.Text = "doc";
  text.Bevel = TStatusPanelBevel::pbRaised;
  TNyStatusPanel& progress = doc.Insert(1);
  progress.Id = "p";
  progress.Width = 100;
  progress.Progress = true;
  progress.Text = "30";
  progress.Bevel = TStatusPanelBevel::pbRaised;
  // Binding adds the indicator and the status text to the document's two panels: four in all.
  Actions->SetStatusPanelList(&doc);
  EXPECT_EQ(&Actions->StatusPanelList(), &doc);
  EXPECT_EQ(Actions->PanelCount(), 4);
  // One bar in the window: the actions' own panels are not shown beside it.
  EXPECT_EQ(Win->statusBar()->findChildren<QWidget*>("StatusBar1").size(), 1);

  // Drawn in the same 400 by 20 size as in the previous test.
  QWidget* panels = Actions->StatusPanels();
  panels->resize(400, 20);
  const QColor face = panels->palette().color(QPalette::Button);
  QImage img = panels->grab().toImage();
  // The progress panel starts after the 60-pixel text panel and its gap.
  const int left = 62 + 2;
  // 30 % of the 96-pixel inside is 28 pixels, so x = 64 and 84 lie in the fill, while 94 and 154
  // are past it.
  for (int x : {left, left + 20}) EXPECT_EQ(img.pixelColor(x, 10), QColor(179, 76, 0)) << x;
  for (int x : {left + 30, left + 90}) EXPECT_EQ(img.pixelColor(x, 10), face) << x;
  // An empty progress text is 100: all button colour.
  Actions->SetPanelText(1, "");
  // After the empty text the first inside pixel is the button colour, as at 100.
  img = panels->grab().toImage();
  EXPECT_EQ(img.pixelColor(left, 10), face);

  // The status text goes into the last panel of the bound list.
  Actions->SetPanelText(Actions->PanelCount() - 1, "Hotovo");
  // The text lands in the bound list's status panel, not as a QStatusBar message.
  EXPECT_EQ(doc.StatusText().Text, "Hotovo");
  EXPECT_EQ(Win->statusBar()->currentMessage(), "");

  // Unbound, the actions show their own two panels again and leave the
  // document's list alone.
  Actions->SetStatusPanelList(nullptr);
  // Unbinding brings back the actions' own indicator and status text.
  EXPECT_EQ(Actions->PanelCount(), 2);
  // Its change handler is cleared, so later edits to the list no longer reach the actions.
  EXPECT_FALSE(doc.OnChange);
  // The two panels added on binding stay in the document's list: 2 + 2 = 4.
  EXPECT_EQ(doc.Count(), 4);
}

// Records the regions the status bar paints.
class PaintLog final : public QObject {
 public:
  // Records the region of each paint and returns false, so the painting itself still happens.
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::Paint) Regions.push_back(static_cast<QPaintEvent*>(E)->region());
    return false;
  }
  std::vector<QRegion> Regions;
};

// A window holding a browser view is composed anew for every repaint: a
// panel whose text changes repaints only itself, and setting the text it
// already shows (the clock, a progress value) repaints nothing.
TEST_F(DesktopActionsTest, AChangedPanelRepaintsOnlyItselfAndTheSameTextNothing) {
  // A clock panel 60 wide and a progress panel 100 wide, laid out as in the previous test.
  TNyStatusPanelList doc;
  TNyStatusPanel& clock = doc.Insert(0);
  clock.Width = 60;
  clock.Text = "10:00:00";
  TNyStatusPanel& progress = doc.Insert(1);
  progress.Width = 100;
  progress.Progress = true;
  progress.Text = "30";
  Actions->SetStatusPanelList(&doc);
  // 800 pixels wide, so the panels are wider than the 300 the assert below needs.
  Win->resize(800, 300);
  ShowActive();
  QWidget* panels = Actions->StatusPanels();
  // Lets the first layout and paints finish before the filter starts recording.
  QApplication::processEvents();
  ASSERT_TRUE(panels->isVisible());
  ASSERT_GT(panels->width(), 300);
  PaintLog log;
  panels->installEventFilter(&log);
  const int h = panels->height();
  // One text change and the single rectangle it must repaint.
  struct Case {
    int Index;
    const char* Text;
    QRect Painted;  // empty: nothing painted
  } cases[] = {
      {0, "10:00:01", QRect(0, 0, 60, h)},
      {1, "40", QRect(62, 0, 100, h)},
      {1, "40", QRect()},
      {0, "10:00:01", QRect()},
      {doc.Count() - 1, "Hotovo", QRect(62 + 102 + 22, 0, panels->width() - (62 + 102 + 22), h)},
  };
  // Left to right: 0 to 60 is the clock, 62 to 162 the progress panel, and the status panel starts
  // at 62 + 102 + 22 = 186 and runs to the right edge.
  for (const Case& c : cases) {
    // Labels any failure with the case's index and text.
    SCOPED_TRACE(std::to_string(c.Index) + " " + c.Text);
    log.Regions.clear();
    Actions->SetPanelText(c.Index, c.Text);
    // Gives the queued repaint time to arrive.
    QTest::qWait(50);
    // A default QRect is null, which marks the cases that must paint nothing.
    if (c.Painted.isNull()) {
      EXPECT_TRUE(log.Regions.empty());
      continue;
    }
    // Exactly one paint, covering just the changed panel.
    ASSERT_EQ(log.Regions.size(), 1u);
    EXPECT_EQ(log.Regions[0].boundingRect(), c.Painted);
  }
  // The progress panel's Percent follows its text "40".
  EXPECT_EQ(doc.Items(1).Percent, 40);
  // Unbinds so the fixture's teardown does not touch the local list.
  panels->removeEventFilter(&log);
  Actions->SetStatusPanelList(nullptr);
}

TEST_F(DesktopActionsTest, CaptionNamesTheLoginWhileAuthenticated) {
  // Only the part before " - " survives: with a login the caption becomes "Jednotka - Jan Novák
  // (jnovak@srv:4000)", and without one just "Jednotka".
  Form->SetCaption(Utf8ToCp1250("Jednotka - stará"));
  TNyAffinityState s = LoggedIn();
  DesktopPeers().AffinityState = [&] { return s; };
  Actions->UpdateDesktopCaption();
  EXPECT_EQ(Form->Caption(), Utf8ToCp1250("Jednotka - Jan Novák (jnovak@srv:4000)"));
  // The application title is the login name, a colon and the caption's first part.
  EXPECT_EQ(nyApplicationTitle(), "jnovak: Jednotka");
  s.Authenticated = false;
  Actions->UpdateDesktopCaption();
  EXPECT_EQ(Form->Caption(), "Jednotka");
}

TEST_F(DesktopActionsTest, WithoutANotificationAreaHidingMinimises) {
  // With no notification area, hiding minimises the window, which stays visible, and no tray icon
  // is shown.
  Tray.Available = false;
  Win->show();
  A("WindowHideAction")->Execute();
  EXPECT_TRUE(Actions->Minimized());
  EXPECT_TRUE(Win->isVisible());
  EXPECT_FALSE(Tray.visible());
}

TEST_F(DesktopActionsTest, HidingDocksAnIconThatAnimatesAndADoubleClickRestores) {
  // The tip is the title when the icon is added; each animation step
  // renews it from the caption; both are cut to 62 characters.
  nySetApplicationTitle("raZorure");
  // A 70-character caption; the tip is expected as only its first 62 characters.
  Form->SetCaption(std::string(70, 'c'));
  // A red 16 by 16 icon whose cache key is compared with the window's icon after restoring.
  QPixmap own(16, 16);
  own.fill(Qt::red);
  Win->setWindowIcon(QIcon(own));
  const qint64 ownKey = Win->windowIcon().cacheKey();
  Win->show();
  A("WindowHideAction")->Execute();
  ASSERT_NE(Win->windowHandle(), nullptr);
  // While docked, the window handle shows an animation frame instead of the window's own icon.
  EXPECT_NE(Win->windowHandle()->icon().cacheKey(), ownKey) << "the animation shows in the window's icon";
  EXPECT_TRUE(Tray.visible());
  EXPECT_EQ(Tray.toolTip(), std::string(62, 'c'));
  EXPECT_FALSE(Win->isVisible());
  // Hiding shows frame 1; each Timer call moves to the next frame and changes the icon data.
  EXPECT_EQ(Actions->TrayFrame(), 1);
  const std::string first = Tray.Icon;
  Actions->Timer();
  EXPECT_EQ(Actions->TrayFrame(), 2);
  EXPECT_NE(Tray.Icon, first);
  // The next tick copies the new caption into the tip.
  Form->SetCaption("Desktop");
  Actions->Timer();
  EXPECT_EQ(Tray.toolTip(), "Desktop");
  // The context menu is the task bar menu.
  ASSERT_NE(LiveTray, nullptr);
  // The tray's context menu opens the TaskBarPopupMenu with its seven actions.
  LiveTray->OnContextMenu(10, 10);
  auto* menu = Win->findChild<QMenu*>("TaskBarPopupMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->actions().size(), 7);
  menu->close();
  // A double click restores the window and hides the tray icon.
  LiveTray->OnDoubleClick();
  EXPECT_TRUE(Win->isVisible());
  EXPECT_FALSE(Tray.visible());
  // Restored, the window has its own icon back, not the animation's frame.
  EXPECT_EQ(Win->windowIcon().cacheKey(), ownKey);
  EXPECT_EQ(Win->windowHandle()->icon().cacheKey(), ownKey);
  // A double click on a shown window hides it; the form's end takes the
  // icon away.
  LiveTray->OnDoubleClick();
  EXPECT_FALSE(Win->isVisible());
  EXPECT_TRUE(Tray.visible());
  // Form is set to null so the fixture's teardown does not free it again.
  TObject::Free(Form);
  Form = nullptr;
  EXPECT_FALSE(Tray.visible());
}

// Keys typed quickly and ended by Enter make a barcode shown as an Information box; a long gap, a
// letter or slow typing yield none.
TEST_F(DesktopActionsTest, WedgeReaderShowsOneCodePerFastEnter) {
  ShowActive();
  // Sends a press and a release 1 ms later, with timestamps set explicitly so the test chooses
  // every gap.
  auto key = [&](Qt::Key K, const QString& Text, ulong Time) {
    QKeyEvent press(QEvent::KeyPress, K, Qt::NoModifier, Text);
    press.setTimestamp(Time);
    QApplication::sendEvent(Edit, &press);
    QKeyEvent release(QEvent::KeyRelease, K, Qt::NoModifier, Text);
    release.setTimestamp(Time + 1);
    QApplication::sendEvent(Edit, &release);
  };
  // Types one key per character, Step milliseconds apart; '\r' is Return, digits and lowercase
  // letters are their own keys.
  auto type = [&](const std::string& Keys, ulong Start, ulong Step) {
    ulong t = Start;
    for (char c : Keys) {
      if (c == '\r')
        key(Qt::Key_Return, "\r", t);
      else if (c >= '0' && c <= '9')
        key(static_cast<Qt::Key>(Qt::Key_0 + (c - '0')), QString(QChar(c)), t);
      else
        key(static_cast<Qt::Key>(Qt::Key_A + (c - 'a')), QString(QChar(c)), t);
      t += Step;
    }
  };
  Dialogs.expect(DialogKind::Information, "BARCODE: 1234", {mrOk, "", {}});
  // Four digits 10 ms apart, then Enter, give "BARCODE: 1234".
  type("1234\r", 100000, 10);
  QApplication::processEvents();
  EXPECT_EQ(Dialogs.problems(), "");
  EXPECT_EQ(Edit->text(), "1234");  // the keys still reach the edit
  // A 40 ms gap starts anew; a letter clears.
  Dialogs.expect(DialogKind::Information, "BARCODE: 56", {mrOk, "", {}});
  // "99" ends at 200010 and "56" starts at 200050, a gap of 40 ms, so only "56" is reported.
  type("99", 200000, 10);
  type("56\r", 200050, 10);
  // The letter clears the code, so "78a" followed by Enter shows nothing.
  type("78a\r", 300000, 10);
  QApplication::processEvents();
  EXPECT_EQ(Dialogs.problems(), "");
  EXPECT_EQ(Dialogs.shown().size(), 2u);
  // Slow typing never completes a code.
  type("12\r", 400000, 100);
  QApplication::processEvents();
  EXPECT_EQ(Dialogs.shown().size(), 2u);
}

TEST_F(DesktopActionsTest, SuccessfulPasswordChangeShowsTheNoticeThenLogsInAgain) {
  std::vector<std::string> calls;
  TNyAffinityState s = LoggedIn();
  DesktopPeers().AffinityState = [&] { return s; };
  // Records the old password it is given and reports success.
  DesktopPeers().ChangePassword = [&](const std::string& Old) {
    calls.push_back("change " + Old);
    return true;
  };
  DesktopPeers().DropDefaultLogin = [&] { calls.push_back("drop"); };
  DesktopPeers().DefaultLogout = [&] { calls.push_back("logout"); };
  DesktopPeers().DefaultLogin = [&](const std::string& List) {
    calls.push_back("login " + List);
    return true;
  };
  std::string pending = "stare";
  // std::exchange hands out "stare" once and leaves it empty, so the second idle call finds
  // nothing pending.
  DesktopPeers().PendingPasswordChange = [&] { return std::exchange(pending, std::string()); };
  Dialogs.expect(DialogKind::TimedOk, Utf8ToCp1250("Heslo bylo změno. Můžete se s ním nyní přihlásit..."),
                 {mrOk, "", {}});
  Actions->IdlePasswordChange();
  Actions->IdlePasswordChange();  // nothing pending any more
  EXPECT_EQ(Dialogs.problems(), "");
  ASSERT_EQ(Dialogs.shown().size(), 1u);
  // The notice closes itself after a 5000 timeout.
  EXPECT_EQ(FieldOf(Dialogs.shown()[0].Fields, "timeout"), "5000");
  // After the change comes logout, dropping the default login, then a new login with the server
  // list from the constructor's callback.
  EXPECT_EQ(calls, (std::vector<std::string>{"change stare", "logout", "drop", "login srv:4000"}));
  // The action changes with an empty old password; logged out it does nothing.
  A("FileChangePasswordAction")->Update();
  EXPECT_TRUE(A("FileChangePasswordAction")->GetEnabled());
  // Not authenticated, ChangePassword calls no peer.
  s.Authenticated = false;
  calls.clear();
  Actions->ChangePassword("");
  EXPECT_TRUE(calls.empty());
}

// A failed re-login closes the window through closeEvent; a refusal keeps it open, while the exit
// action closes it through the same path.
TEST_F(DesktopActionsTest, CancelledReloginEndsThroughTheCloseProtocol) {
  Win->show();
  // Each login attempt fails.
  DesktopPeers().DefaultLogin = [](const std::string&) { return false; };
  Win->CloseAnswer = false;  // a view refuses: the program stays, logged out
  A("FileLoginAction")->Execute();
  // The failed login asked for one close, which was refused.
  EXPECT_EQ(Win->CloseQueries, 1);
  EXPECT_TRUE(Win->isVisible());
  // Alt+F4 is the exit action, which closes through the same protocol.
  EXPECT_EQ(QtActionOf(A("FileExitAction"))->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
  Win->CloseAnswer = true;
  // Exit asks again, and this time the window closes.
  A("FileExitAction")->Execute();
  EXPECT_EQ(Win->CloseQueries, 2);
  EXPECT_FALSE(Win->isVisible());
}

// The trace-level dialog offers the current level; only the OK answer "5" is stored, while -1,
// "abc" and the cancelled "7" are not.
TEST_F(DesktopActionsTest, TraceLevelIsAskedAndOnlyANonNegativeNumberIsStored) {
  // The current level, which the first dialog offers as "2".
  int level = 2;
  std::vector<int> set;
  DesktopPeers().TraceLevel = [&] { return level; };
  DesktopPeers().SetTraceLevel = [&](int L) { set.push_back(L); };
  // Four answers: "5" with OK, "-1", "abc", then "7" with Cancel.
  Dialogs.expect(DialogKind::Input, Utf8ToCp1250("Úroveň trasování:"), {mrOk, "5", {}});
  Dialogs.expect(DialogKind::Input, "", {mrOk, "-1", {}});
  Dialogs.expect(DialogKind::Input, "", {mrOk, "abc", {}});
  Dialogs.expect(DialogKind::Input, "", {mrCancel, "7", {}});
  for (int i = 0; i < 4; ++i) A("SetupKurimoCommunicationAction")->Execute();
  EXPECT_EQ(Dialogs.problems(), "");
  EXPECT_EQ(Dialogs.shown()[0].Value, "2");
  // Only the first answer reaches SetTraceLevel.
  EXPECT_EQ(set, std::vector<int>{5});
}

// The rights box shows each keyword as its caption, a slash, then name=value after a leading
// newline.
TEST_F(DesktopActionsTest, RightsBoxListsTheKeywords) {
  TNyAffinityState s = LoggedIn();
  s.Keywords = {{"debug", "1", Utf8ToCp1250("Ladění")}};
  DesktopPeers().AffinityState = [&] { return s; };
  Dialogs.expect(DialogKind::Information, Utf8ToCp1250("\nLadění/debug=1"), {mrOk, "", {}});
  A("FileShowRangesAction")->Execute();
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(DesktopActionsTest, IndicatorFollowsTheLoginOnEachTick) {
  TNyAffinityState s = LoggedIn();
  DesktopPeers().AffinityState = [&] { return s; };
  // The first tick gives a baseline; the next tick, after RxBytes rises to 20, shows link state 2.
  Actions->Timer();
  s.RxBytes = 20;
  Actions->Timer();
  EXPECT_EQ(Actions->Link().LinkState, 2);
  // An inactive login drops the state to 0.
  s.Active = false;
  Actions->Timer();
  EXPECT_EQ(Actions->Link().LinkState, 0);
  // Actions no menu shows follow their state within half a second while
  // the window is shown, so the debugger windows' shortcut works once one
  // exists; a hidden window takes no key, and its actions wait.
  EXPECT_FALSE(QtActionOf(A("WindowDebuggersAction"))->isEnabled());
  // One debugger window now exists.
  DesktopPeers().DebuggerWindows = [](bool) { return 1; };
  // Ten ticks while hidden leave the Qt action disabled.
  for (int i = 0; i < 10; ++i) Actions->Timer();
  EXPECT_FALSE(QtActionOf(A("WindowDebuggersAction"))->isEnabled()) << "the window is hidden";
  Win->show();
  // Once the window is shown, ten ticks are enough to enable it.
  for (int i = 0; i < 10; ++i) Actions->Timer();
  EXPECT_TRUE(QtActionOf(A("WindowDebuggersAction"))->isEnabled());
}

TEST_F(DesktopActionsTest, AppInfoShowsTheDefinitionWithHardAndVersionAndSwallowsErrors) {
  std::vector<std::string> loaded;
  // Records each URL as fresh or cached and throws for any URL other than the definition's.
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([&](const std::string& URL, bool FromCache) {
            loaded.push_back(URL + (FromCache ? " cached" : " fresh"));
            if (URL != "/app-info/app-info.xml") throw Exception("not found");
            return std::string("<form/>");
          }));
  std::vector<std::string> shown;
  A("HelpInfoAction")->Update();
  // Without an AppInfoForm hook, Update disables the action.
  EXPECT_FALSE(A("HelpInfoAction")->GetEnabled());  // no form dialog yet
  // Records the definition's XML, the data's hard value and whether a version is present.
  DesktopLinks().AppInfoForm = [&](TNyDocument* Def, TNyDocument* Data) {
    shown.push_back(Def->XmlString() + "|" + Data->Values("/*/custom/hard") + "|" +
                    (Data->Values("/*/custom/version").empty() ? "no version" : "version"));
  };
  A("HelpInfoAction")->Update();
  EXPECT_TRUE(A("HelpInfoAction")->GetEnabled());
  std::string info;
  // An empty string means no information, so Execute shows nothing.
  DesktopPeers().AppInfo = [&] { return info; };
  A("HelpInfoAction")->Execute();
  EXPECT_TRUE(shown.empty());  // no information: nothing
  info = "<app-info><custom/></app-info>";
  // Execute shows hard = 1, while ShowAppInfo(false) shows hard = 0; both add a version.
  A("HelpInfoAction")->Execute();
  Actions->ShowAppInfo(false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("|1|version"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("|0|version"), std::string::npos) << shown[1];
  // The first load of the definition bypasses the cache.
  EXPECT_EQ(loaded[0], "/app-info/app-info.xml fresh");
  // A broken information document is swallowed.
  info = "<app-info";
  // Unclosed XML does not throw out of ShowAppInfo and shows nothing.
  EXPECT_NO_THROW(Actions->ShowAppInfo(true));
  EXPECT_EQ(shown.size(), 2u);
  // Clears both hooks so later tests see none.
  DesktopLinks().AppInfoForm = nullptr;
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
}

// The test request needs the debug access, is saved with mode 0600 under XDG_CONFIG_HOME and is
// offered again the next time.
TEST_F(DesktopActionsTest, TestRequestNeedsDebugAccessAndIsKeptPrivately) {
  const std::string base =
      FsMakeUniqueDir(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kreq-");
  ASSERT_FALSE(base.empty());
  // The old value is kept so it can be restored at the end.
  const std::string oldXdg = FsGetEnv("XDG_CONFIG_HOME");
  // Points the configuration directory at the temporary one, where the saved request file is read
  // back below.
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  std::vector<std::string> sent;
  // Records each sent text, gives "<reply/>" and reports "OK".
  DesktopPeers().KurimoRequest = [&](const std::string& Text, std::string& Reply) {
    sent.push_back(Text);
    Reply = "<reply/>";
    return std::string("OK");
  };
  // The desktop owns no access until the debug keyword is set.
  auto* desk = new TNyDesktop(Form);
  SetDesktop(desk);
  A("SetupKurimoTestAction")->Update();
  EXPECT_FALSE(A("SetupKurimoTestAction")->GetEnabled());  // no debug keyword
  desk->SetAccess("debug", true);
  A("SetupKurimoTestAction")->Update();
  EXPECT_TRUE(A("SetupKurimoTestAction")->GetEnabled());

  // The answer to the first edit dialog: OK with "<req/>" as the edited text.
  DialogAnswer edited{mrOk, "", {}};
  edited.Fields["text"] = "<req/>";
  Dialogs.expect(DialogKind::TextEdit, "Kurimo request:", edited);
  Dialogs.expect(DialogKind::TextEdit, "Result=OK", {mrOk, "", {}});
  // The second time the saved request is offered; a cancel sends nothing.
  Dialogs.expect(DialogKind::TextEdit, "Kurimo request:", {mrCancel, "", {}});
  // The first run offers a template containing "test-request", sends "<req/>" and shows
  // "Result=OK" with the reply and flags "3".
  A("SetupKurimoTestAction")->Execute();
  // The second run offers the saved "<req/>"; cancelling it sends nothing.
  A("SetupKurimoTestAction")->Execute();
  EXPECT_EQ(Dialogs.problems(), "");
  ASSERT_EQ(Dialogs.shown().size(), 3u);
  EXPECT_NE(FieldOf(Dialogs.shown()[0].Fields, "text").find("test-request"), std::string::npos);
  EXPECT_NE(FieldOf(Dialogs.shown()[1].Fields, "text").find("<reply/>"), std::string::npos);
  EXPECT_EQ(FieldOf(Dialogs.shown()[1].Fields, "flags"), "3");
  EXPECT_EQ(FieldOf(Dialogs.shown()[2].Fields, "text"), "<req/>");
  EXPECT_EQ(sent, std::vector<std::string>{"<req/>"});
  const std::string file = base + "/raZorure/debugrequest.xml";
  EXPECT_EQ(ReadWholeFile(file), "<req/>");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner can read and write the saved request.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Unsets the desktop, restores or unsets the variable, then removes the directory.
  SetDesktop(nullptr);
  if (oldXdg.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
}  // namespace ny
