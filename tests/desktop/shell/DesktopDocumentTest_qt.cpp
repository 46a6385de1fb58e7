// The desktop document applied to the desktop object in the running window:
// fallbacks, the trace file, status panels, volumes and connections, the
// information refresh, a failing candidate before a good one. ("Zavřít" is
// tried on a real X server: DesktopCloseTest_xvfb_qt.cpp.)
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include "tests/desktop/shell/DesktopDocumentFixture.h"

namespace ny {
namespace {

using test::DesktopDocumentTest;
using test::DesktopXml;
using test::Cp;
using test::gLog;


// With no elements, the caption falls back to the application title and the hint to a fixed text.
// The caption also becomes the application title, so " Demo " gives both the title and the caption
// "Demo". A visible value of 0 keeps the window hidden after the start.
TEST_F(DesktopDocumentTest, MissingElementsFallBackAndVisibleZeroKeepsTheWindowUnmapped) {
  struct Case {
    std::string Body;
    std::string Caption, Hint;
    bool Visible;
  };
  const std::vector<Case> cases = {
      {"", "Tester", Cp("Hlavní okno aplikace"), true},
      {"<caption> Demo </caption><hint>Nápověda</hint><visible>1</visible>", "Demo", Cp("Nápověda"), true},
      {"<caption>Skrytý</caption><visible>0</visible>", Cp("Skrytý"), Cp("Hlavní okno aplikace"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    // Reset on each pass, because the previous case's caption replaced the application title.
    nySetApplicationTitle("Tester");
    std::string caption, hint;
    // Starts at the opposite of the expected value, so the check fails if AfterStart never ran.
    bool visible = !c.Visible;
    AfterStart = [&] {
      caption = FromQt(Window()->windowTitle());
      hint = FromQt(Window()->whatsThis());
      visible = Window()->isVisible();
    };
    EXPECT_EQ(Run(DesktopXml(c.Body)), 0);
    EXPECT_EQ(caption, c.Caption);
    EXPECT_EQ(hint, c.Hint);
    EXPECT_EQ(visible, c.Visible);
    EXPECT_EQ(nyApplicationTitle(), c.Caption);
    EXPECT_EQ(Dialogs.problems(), "");
  }
}

// After the GUI has loaded, each built-in action carries the index of its named image.
// FileShowRangesAction shares the "password" image with FileChangePasswordAction.
TEST_F(DesktopDocumentTest, TheLoadedGuiGivesTheBuiltInActionsTheirImages) {
  const char* const actions[][2] = {{"SetupApplicationRestartAction", "restart"},
                                    {"FileLoginAction", "login"},
                                    {"FileChangePasswordAction", "password"},
                                    {"FileShowRangesAction", "password"},
                                    {"WindowHideAction", "hideapp"}};
  std::vector<int> got, want;
  AfterStart = [&] {
    ASSERT_NE(DesktopActions(), nullptr);
    ASSERT_NE(ImageServer(), nullptr);
    for (const auto& [action, image] : actions) {
      got.push_back(DesktopActions()->Find(action)->GetImageIndex());
      want.push_back(ImageServer()->GetImageIndex(image));
    }
  };
  EXPECT_EQ(Run(DesktopXml("")), 0);
  // Each action was looked at (an empty pair of lists would pass unseen).
  ASSERT_EQ(got.size(), std::size(actions));
  EXPECT_EQ(got, want);
  // Every index must be non-negative, so the comparison above cannot be passed by two equal
  // negative results.
  for (int i : got) EXPECT_GE(i, 0);
}

// ChooseTraceFile is checked on its own, then through a run. "$" asks for a temporary file, and so
// does a missing folder when Temporary is 1. An empty element with Temporary 0 gives an empty
// path. A switch, when given, wins over the element in both directions.
TEST_F(DesktopDocumentTest, TheTraceFileFollowsSwitchXElseTheElement) {
  const std::string folder = Dir.Path;
  struct Case {
    bool Switch;
    std::string SwitchValue, Element;
    int Temporary;
    bool WantTemporary;
    std::string WantPath;  // when not temporary
  };
  const std::vector<Case> cases = {
      {false, "", "$", 0, true, ""},
      {false, "", folder, 0, false, folder},
      {false, "", folder + "/missing", 1, true, ""},
      {false, "", "", 1, true, ""},
      {false, "", "", 0, false, ""},
      {false, "", folder, 1, false, folder},
      {true, folder, "$", 0, false, folder},
      {true, "$", folder, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SwitchValue + "|" + c.Element + "|" + std::to_string(c.Temporary));
    // A null pointer means switch X was not given at all.
    const TNyTraceFileChoice r = ChooseTraceFile(c.Switch ? &c.SwitchValue : nullptr, c.Element, c.Temporary, "Tester");
    EXPECT_EQ(r.Temporary, c.WantTemporary);
    if (c.WantTemporary) {
      // In the private temporary folder, named after the title, ".txt".
      EXPECT_EQ(r.Path.rfind(nyTemporary(), 0), 0u) << r.Path;
      EXPECT_NE(r.Path.find("NYTester"), std::string::npos) << r.Path;
      EXPECT_EQ(r.Path.substr(r.Path.size() - 4), ".txt");
    } else {
      EXPECT_EQ(r.Path, c.WantPath);
    }
  }
  // Through the document, and switch X over it.
  EXPECT_EQ(Run(DesktopXml("<trace-file-path>$</trace-file-path>")), 0);
  EXPECT_TRUE(TraceTemporary);
  EXPECT_NE(TracePath.find("NYTester"), std::string::npos);
  // The same document again, but with -X naming the folder; the peer records the folder, not a
  // temporary file.
  EXPECT_EQ(Run(DesktopXml("<trace-file-path>$</trace-file-path>"), {"-X" + folder}), 0);
  EXPECT_FALSE(TraceTemporary);
  EXPECT_EQ(TracePath, folder);
}

// Only the last statusbar counts. A width of "abc" falls back to 80 and an unknown alignment to
// taLeftJustify. After the three document panels, two unnamed ones (widths 20 and 50) follow, and
// those are not raised. The script writes and reads panels by id: an unknown id or one from the
// earlier bar reads as empty, and writing '40' to the progress panel sets its Percent.
TEST_F(DesktopDocumentTest, StatusPanelsComeFromTheLastStatusBarAndTheScriptReachesThemById) {
  const std::string body =
      "<statusbar><panel id='old'><width>10</width></panel></statusbar>"
      "<statusbar>"
      "<panel id='a'><width>abc</width><alignment>taSideways</alignment></panel>"
      "<panel id='b'><width>120</width><alignment>taCenter</alignment></panel>"
      "<panel id='p'><width>60</width><type>PROGRESS</type></panel>"
      "</statusbar>";
  const std::string open =
      "  Desktop.StatusBars['a'] := 'first';\n"
      "  Desktop.StatusBars['p'] := '40';\n"
      "  Desktop.StatusBars['nope'] := 'lost';\n"
      "  Log('[' + Desktop.StatusBars['a'] + '][' + Desktop.StatusBars['nope'] + '][' + "
      "Desktop.StatusBars['old'] + ']');\n";
  std::vector<std::string> ids;
  std::vector<int> widths;
  std::vector<TAlignment> alignments;
  std::vector<bool> raised, progress;
  int percent = -1;
  AfterStart = [&] {
    TNyStatusPanelList& panels = Desktop()->StatusPanels();
    for (int i = 0; i < panels.Count(); ++i) {
      TNyStatusPanel& p = panels.Items(i);
      ids.push_back(p.Id);
      widths.push_back(p.Width);
      alignments.push_back(p.Alignment);
      raised.push_back(p.Bevel == TStatusPanelBevel::pbRaised);
      progress.push_back(p.Progress);
    }
    percent = panels.Find("p")->Percent;
    // StatusPanelIds lists only the ids the document declared, not the two unnamed panels.
    EXPECT_EQ(Desktop()->StatusPanelIds, (std::vector<std::string>{"a", "b", "p"}));
    // The status handler writes into the last panel.
    nyAnimate("Working", 0);
    EXPECT_EQ(panels.StatusText().Text, "Working");
  };
  EXPECT_EQ(Run(DesktopXml(body, open)), 0);
  // 'first' was stored, 'nope' matched no panel, and 'old' is gone with the first bar.
  EXPECT_EQ(gLog, (std::vector<std::string>{"[first][][]"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "p", "", ""}));
  EXPECT_EQ(widths, (std::vector<int>{80, 120, 60, 20, 50}));
  EXPECT_EQ(alignments, (std::vector<TAlignment>{TAlignment::taLeftJustify, TAlignment::taCenter,
                                                 TAlignment::taLeftJustify, TAlignment::taLeftJustify,
                                                 TAlignment::taLeftJustify}));
  EXPECT_EQ(raised, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(progress, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(percent, 40);
}

// A volume maps the alias /demovol to a folder, so InternalGet reads a file through it during the
// run. The connections reach the peer but their password never appears in any trace, and each
// loading step is traced after the one before it.
TEST_F(DesktopDocumentTest, StepsRunInOrderAndConnectionsAreNeverTraced) {
  test::WriteRaw(Dir.Path + "/vol/hello.txt", "hello from the volume");
  const std::string body =
      "<dde-server></dde-server>"
      "<info><module>Modul</module><version>1.2.3</version></info>"
      "<statusbar><panel id='s'/></statusbar>"
      "<connections><connection name='db1'><password>Tajne-Heslo-42</password></connection></connections>"
      "<volumes><volume><alias>/demovol</alias><path>file:" +
      Dir.Path + "/vol</path></volume></volumes>";
  std::string got;
  AfterStart = [&] {
    got = InternalGet("/demovol/hello.txt");
    EXPECT_EQ(Desktop()->GetApplicationVersion(), "1.2.3");
    EXPECT_EQ(AppInfo().Module, "Modul");
  };
  EXPECT_EQ(Run(DesktopXml(body)), 0);
  EXPECT_EQ(got, "hello from the volume");
  ASSERT_EQ(Connections.size(), 1u);
  EXPECT_NE(Connections[0].find("db1"), std::string::npos);
  // Every recorded trace is searched, whatever its level.
  for (const std::string& t : Traces) EXPECT_EQ(t.find("Tajne-Heslo-42"), std::string::npos) << t;
  // The steps' traces, in order.
  const std::vector<std::string> steps = {"+Loading info", "+Loading statusbar", "+Loading connections",
                                          "+Loading volumes", "+Loading GUI", "-gui loaded"};
  int last = -1;
  // Each step's first exact match must come after the previous step's. A missing step gives -1 and
  // fails its check.
  for (const std::string& s : steps) {
    int at = -1;
    for (std::size_t i = 0; i < Traces.size() && at < 0; ++i)
      if (Traces[i] == s) at = static_cast<int>(i);
    EXPECT_GT(at, last) << s;
    last = at;
  }
  // The window's end clears the script: every connection is dropped.
  EXPECT_GE(Drops, 1);
}

// A command reaches the desktop script's "On_Dde_Message" whether it is
// written as a procedure or as a function.
TEST_F(DesktopDocumentTest, ACommandReachesOnDdeMessageAsAProcedureOrAFunction) {
  // Each handler goes in the More text, so it sits before On_Form_Open in the same program.
  const std::pair<const char*, const char*> handlers[] = {
      {"procedure", "procedure On_Dde_Message(Command: String); export;\nbegin\n  Log('dde ' + Command);\nend;\n"},
      {"function",
       "function On_Dde_Message(Command: String): Boolean; export;\nbegin\n  Log('dde ' + Command);\n"
       "  Result := True;\nend;\n"},
  };
  for (const auto& [form, handler] : handlers) {
    gLog.clear();
    // The command is posted during On_Form_Open, and the handler only logs it later.
    OnOpen = [] { DesktopPostCommand("GOTO 7"); };
    EXPECT_EQ(Run(DesktopXml("", "", handler)), 0) << form;
    EXPECT_EQ(gLog, (std::vector<std::string>{"dde GOTO 7"})) << form;
    // The Boolean-returning form must not cause a type mismatch when it is called as a handler.
    EXPECT_FALSE(Traced("Type Mismatch")) << form;
  }
}

// The script changes the module value in Params and calls RefreshInfo. OnOpen runs right after
// On_Form_Open, while the splash is still open, so its label must already show the new text.
TEST_F(DesktopDocumentTest, RefreshInfoShowsTheScriptsNewTextsInTheOpenSplash) {
  const std::string open =
      "  Desktop.Params.Values['/*/info/module'] := 'Changed';\n"
      "  Desktop.RefreshInfo;\n";
  std::string module, label;
  OnOpen = [&] {
    module = AppInfo().Module;
    // With no splash window the label stays empty, and the check below fails.
    if (TAboutBox* s = SplashWindow()) label = FromQt(s->Label1->text());
  };
  EXPECT_EQ(Run(DesktopXml("<info><module>Original</module></info>", open)), 0);
  EXPECT_EQ(module, "Changed");
  EXPECT_EQ(label, "Changed");
}

// One action whose handler is On_Act, placed both under the menu's "Soubor" and on the top
// toolbar. Any document using it must export On_Act.
const char* kGui =
    "<interface><actions><action id='act1' caption='Akce' handler='On_Act'/></actions></interface>"
    "<gui><gadget path='menu/Soubor'><gadget action='act1'/></gadget>"
    "<gadget path='top'><gadget action='act1' caption='Tlačítko'/></gadget></gui>";

// Load first loads the bad document and records what is left behind, then loads the real
// candidate. After the failure only the hidden first menu item and the two panels found after the
// good start remain, with no toolbar button and no action owned by the desktop.
TEST_F(DesktopDocumentTest, AFailedCandidateLeavesNothingBehindForTheNextOne) {
  // The bad one's script does not compile; that shows after its GUI was
  // built (the script runs once the document is applied).
  const std::string badText =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><desktop>" + std::string(kGui) +
      "<statusbar><panel id='x'/></statusbar>"
      "<inlinescript><!--\nprogram D;\nuses NyDesktop;\nprocedure On_Act(Sender: TObject); export;\nbegin\nend;\n"
      "begin\n  NoSuchProcedure('broken');\nend.\n--></inlinescript></desktop>";
  const std::string badPath = Write("bad.xml", badText);
  TNyDesktopDocumentSeam def = DefaultDesktopDocumentSeam();
  bool badLoaded = true;
  int leftItems = -1, leftButtons = -1, leftPanels = -1, leftActions = -1;
  Load = [&](const std::string& URL) {
    // It fails with its error, which the start-up keeps for its report.
    try {
      // A load that returns false and one that throws both count as a failure.
      badLoaded = def.Load("file:" + badPath);
    } catch (const std::exception&) {
      badLoaded = false;
    }
    // What the failed apply made is gone before the next candidate.
    leftItems = MainMenuRoot()->Count();
    leftButtons = TNyViewFrame::DesktopView()->TopToolBar->ControlCount();
    leftPanels = Desktop()->StatusPanels().Count();
    // The desktop's own actions (the built-in ones stay in the list).
    leftActions = 0;
    // Each comparison adds 1 for an action owned by the desktop, so the result counts only those
    // actions.
    for (TContainedAction* a : DesktopActionList()->ActionsList()) leftActions += a->Owner() == Desktop();
    return def.Load(URL);
  };
  int menuItems = -1, buttons = -1, panels = -1;
  AfterStart = [&] {
    TMenuItem* root = MainMenuRoot();
    ASSERT_NE(root, nullptr);
    menuItems = root->Count();
    buttons = TNyViewFrame::DesktopView()->TopToolBar->ControlCount();
    panels = Desktop()->StatusPanels().Count();
  };
  // The good document exports On_Act through the More text, the handler kGui names.
  EXPECT_EQ(Run(DesktopXml(kGui, "", "procedure On_Act(Sender: TObject); export;\nbegin\nend;\n")), 0);
  EXPECT_FALSE(badLoaded);
  EXPECT_TRUE(Traced("Cannot compile program D"));
  EXPECT_EQ(leftItems, 1);
  EXPECT_EQ(leftButtons, 0);
  EXPECT_EQ(leftPanels, 2);
  EXPECT_EQ(leftActions, 0);
  EXPECT_EQ(menuItems, 2);  // the hidden first item and one "Soubor"
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(panels, 2);
}

// A desktop document that cannot start ends in the start-up error dialog
// whose text goes down the chain of causes to the parser's or compiler's
// message with its place, and the program ends with a non-zero status.
TEST_F(DesktopDocumentTest, AStartThatFailsTellsEveryCauseAndEndsWithAnError) {
  const std::string fatal = Cp("Chyba při spouštění - program bude ukončen!");
  const std::string malformed =
      Write("malformed.xml", "<?xml version=\"1.0\"?>\n<desktop>\n  <toolbar>\n    <gadget id=\"a\">\n  </toolbar>\n"
                             "</desktop>\n");
  // X is never declared, so the script does not compile.
  const std::string compile = Write(
      "compile.xml", "<desktop>\n<inlinescript><!--\nprogram Bad;\nbegin\n  X := 1;\nend.\n--></inlinescript>\n</desktop>\n");
  const std::string module =
      Write("module.xml", "<desktop><modules><module id=\"m\" path=\"missing.xml\"/></modules></desktop>");
  struct Case {
    std::string Switch;
    std::vector<std::string> Lines;
  };
  // The last case gives a bare path without "file:". The error text then says that a file on disk
  // needs that prefix.
  const Case cases[] = {
      {"file:" + malformed,
       {"Cannot open desktop file:" + malformed, "Invalid XML document (line 5, column 13)",
        "Opening and ending tag mismatch: gadget line 4 and toolbar"}},
      {"file:" + compile,
       // The script's row, then the file and the line an editor shows.
       {"Cannot open desktop file:" + compile, "Cannot compile program Bad",
        "program Bad(4/3) file:" + compile + "(5):",
        "Unknown identifier 'X'"}},
      {"file:" + module, {"Cannot open desktop file:" + module, "missing.xml"}},
      {compile,
       {"Cannot open desktop " + compile,
        "A file on disk is named with \"file:\" in front of its path: file:" + compile}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Switch);
    // Each case has its own dialog fake, expecting exactly one error that starts with the fatal
    // text.
    ScriptedDialogs dialogs;
    dialogs.expect(DialogKind::Error, fatal, {});
    UiServices s = services;
    s.Dialogs = &dialogs;
    ScopedUiServices scoped(s);
    nyParseCommandLine({"razorure", "-D" + c.Switch}, "/");
    QtLoop loop;
    SetMainEventLoop(&loop);
    // Called directly with the default seam, because Run would wait for an On_Form_Open that a
    // failed start never reaches. A failed start returns 1.
    EXPECT_EQ(nyDesktopFormRun(loop, DefaultDesktopDocumentSeam()), 1);
    SetMainEventLoop(nullptr);
    EXPECT_EQ(dialogs.problems(), "");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    // The fatal error first, then its causes in order.
    const std::string text = dialogs.shown()[0].Text;
    // A prefix test: the fatal text, then a newline.
    EXPECT_EQ(text.rfind(fatal + "\n", 0), 0u) << text;
    std::size_t at = 0;
    // The lines must appear in order, each found after the end of the previous match. A line that
    // is missing leaves the position where it was, so the lines after it are still checked.
    for (const std::string& line : c.Lines) {
      const std::size_t next = text.find(line, at);
      EXPECT_NE(next, std::string::npos) << line << " in\n" << text;
      if (next != std::string::npos) at = next + line.size();
    }
  }
}

}  // namespace
}  // namespace ny
