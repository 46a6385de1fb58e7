// The trace window on the real trace log: FlushTraceFile fills it, its
// tool bar marks, limits, clears and closes, and closing it gives the log
// back the window it replaced.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyDockFrames.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"
#include "tests/diagnostics/DiagnosticsQtTestUtil.h"
#include "tests/diagnostics/DiagnosticsTestUtil.h"

namespace fs = std::filesystem;

namespace ny::test {
namespace {

bool EndsWith(const std::string& S, const std::string& End) {
  return S.size() >= End.size() && S.compare(S.size() - End.size(), End.size(), End) == 0;
}

// The texts of the lines (what follows the time stamp's ":" and marker).
std::vector<std::string> Texts(const TTraceFrame& F) {
  std::vector<std::string> out;
  for (const std::string& L : F.Lines()) {
    const std::size_t colon = L.find(':', L.find('.'));
    out.push_back(colon == std::string::npos ? L : L.substr(colon + 2));
  }
  return out;
}

// Records what the trace log hands the window it stands for.
struct RecordingWindow final : ITraceWindow {
  std::vector<std::string> Lines;
  void AppendTraceLines(const std::vector<std::string>& L) override { Lines.insert(Lines.end(), L.begin(), L.end()); }
  void ClearTraceLines() override { Lines.clear(); }
};

struct TraceFolder {
  fs::path Dir = fs::temp_directory_path() / ("ny-tracewin-" + std::to_string(getpid()));
  TraceFolder() { fs::create_directories(Dir); }
  ~TraceFolder() { fs::remove_all(Dir); }
};

using TraceWindow = DiagnosticsWidgetTest;

TEST_F(TraceWindow, ShowsFlushedLinesKeepsItsLimitMarksAndClearsOnlyItself) {
  TraceFolder folder;
  SetTraceFileName(folder.Dir.string());
  ASSERT_TRUE(TraceFileOpen());
  nyShowTrace();
  TTraceFrame* w = GetTraceFrame();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Caption(), Utf8ToCp1250("Trasovací okno"));
  EXPECT_EQ(GetTraceWindow(), w);
  EXPECT_EQ(w->Limit(), 1000);
  EXPECT_NE(w->FloatingHost(), nullptr);

  nyTrace("first");
  nyTrace("second");
  EXPECT_TRUE(w->Lines().empty()) << "lines wait for the flush";
  FlushTraceFile();
  EXPECT_EQ(Texts(*w), (std::vector<std::string>{"first", "second"}));
  // The newest line is shown: the caret sits at the end.
  EXPECT_TRUE(w->TextArea()->textCursor().atEnd());

  // Limit 3 keeps the newest three (also across one flush of many).
  w->LimitEdit()->setValue(3);
  for (int i = 0; i < 5; ++i) nyTrace("line " + std::to_string(i));
  FlushTraceFile();
  EXPECT_EQ(Texts(*w), (std::vector<std::string>{"line 2", "line 3", "line 4"}));
  // The limit's bounds.
  w->LimitEdit()->setValue(0);
  EXPECT_EQ(w->Limit(), 1);
  w->LimitEdit()->setValue(100000);
  EXPECT_EQ(w->Limit(), 4999);
  w->SetLimit(3);

  // Označit traces the mark: it shows after the next flush.
  w->MarkAction()->trigger();
  FlushTraceFile();
  ASSERT_FALSE(w->Lines().empty());
  EXPECT_TRUE(EndsWith(w->Lines().back(), "---------")) << w->Lines().back();

  // Smazat empties the window; the trace file keeps every line.
  w->ClearAction()->trigger();
  EXPECT_TRUE(w->Lines().empty());
  const std::string file = ReadFile(fs::path(TraceFileSystemPath()));
  for (const char* t : {"first", "second", "line 0", "line 4", "---------"})
    EXPECT_NE(file.find(t), std::string::npos) << t;

  // The escape character traced clears the window at the next flush.
  nyTrace("kept until ESC");
  FlushTraceFile();
  EXPECT_EQ(w->Lines().size(), 1u);
  nyTrace("\x1b");
  FlushTraceFile();
  EXPECT_TRUE(w->Lines().empty());
}

TEST_F(TraceWindow, AfterKonecWithoutATraceFileLaterLinesAreDroppedAndTheLogGetsItsWindowBack) {
  FlushTraceFile();  // the first flush: no trace file
  ASSERT_FALSE(TraceFileOpen());
  RecordingWindow console;
  SetTraceWindow(&console);
  nyShowTrace();
  TTraceFrame* w = GetTraceFrame();
  ASSERT_NE(w, nullptr);
  nyTrace("to the window");
  FlushTraceFile();
  EXPECT_EQ(Texts(*w), (std::vector<std::string>{"to the window"}));
  EXPECT_TRUE(console.Lines.empty());

  w->ExitAction()->trigger();
  EXPECT_EQ(GetTraceFrame(), nullptr);
  EXPECT_EQ(GetTraceWindow(), &console);
  IdlePasses();
  EXPECT_TRUE(FrameList().empty()) << "a closed trace window is freed";
  nyTrace("back to the console");
  FlushTraceFile();
  ASSERT_EQ(console.Lines.size(), 1u);
  EXPECT_TRUE(EndsWith(console.Lines[0], "back to the console"));

  // Without the console too, lines are dropped (not even buffered).
  SetTraceWindow(nullptr);
  nyTrace("dropped");
  EXPECT_TRUE(TraceBuffer().empty());
  // A window opened later shows only newer lines.
  nyShowTrace();
  nyTrace("newer");
  FlushTraceFile();
  EXPECT_EQ(Texts(*GetTraceFrame()), (std::vector<std::string>{"newer"}));
  // Closing it through its host's close protocol frees it as well.
  CloseFrame(GetTraceFrame());
  EXPECT_EQ(GetTraceWindow(), nullptr);
  IdlePasses();
  EXPECT_TRUE(FrameList().empty());
}

TEST_F(TraceWindow, CtrlCInTheTextAreaCopiesAndNeverWipesTheWindow) {
  FlushTraceFile();
  nyShowTraceAt("[10,10,600,400]");
  TTraceFrame* w = GetTraceFrame();
  ASSERT_NE(w, nullptr);
  QWidget* top = w->Widget()->window();
  top->show();
  top->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(top));
  nyTrace("copy me");
  FlushTraceFile();
  QApplication::clipboard()->clear();

  w->TextArea()->setFocus();
  w->TextArea()->selectAll();
  QTest::keyClick(w->TextArea(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(w->Lines().size(), 1u) << "a copy never wipes the window";
  EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("copy me")))
      << QApplication::clipboard()->text().toStdString();

  // Elsewhere in the window Ctrl+C is Smazat's key.
  w->LimitEdit()->clearFocus();
  w->ToolBar()->setFocusPolicy(Qt::StrongFocus);
  w->ToolBar()->setFocus();
  ASSERT_FALSE(w->TextArea()->hasFocus());
  QTest::keyClick(w->ToolBar(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(w->Lines().empty());

  // Ctrl+M marks from anywhere in the window.
  QTest::keyClick(w->TextArea(), Qt::Key_M, Qt::ControlModifier);
  FlushTraceFile();
  ASSERT_EQ(w->Lines().size(), 1u);
  EXPECT_TRUE(EndsWith(w->Lines()[0], "---------"));
}

TEST_F(TraceWindow, TheToolBarCarriesItsCaptionsHintsAndKeys) {
  nyShowTraceAt("right");  // no main dock sites: it floats
  TTraceFrame* w = GetTraceFrame();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ToolBar()->toolTip(), QString::fromUtf8("Ovládací lišta"));
  EXPECT_EQ(w->ToolBar()->toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_EQ(w->MarkAction()->text(), QString::fromUtf8("Označit"));
  EXPECT_EQ(w->MarkAction()->toolTip(), QString::fromUtf8("Označit aktuální okamžik"));
  EXPECT_EQ(w->MarkAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
  EXPECT_EQ(w->ClearAction()->text(), QString::fromUtf8("Smazat"));
  EXPECT_EQ(w->ClearAction()->toolTip(), QString::fromUtf8("Smazat obsah okna"));
  EXPECT_EQ(w->ExitAction()->text(), QString::fromUtf8("Konec"));
  EXPECT_EQ(w->ExitAction()->toolTip(), QString::fromUtf8("Ukončit trasování"));
  EXPECT_TRUE(w->ExitAction()->shortcut().isEmpty());
  EXPECT_EQ(w->LimitEdit()->toolTip(), QString::fromUtf8("Maximální počet řádek"));
  EXPECT_EQ(w->LimitEdit()->minimum(), 1);
  EXPECT_EQ(w->LimitEdit()->maximum(), 4999);
  EXPECT_TRUE(w->TextArea()->isReadOnly());
  EXPECT_EQ(w->TextArea()->lineWrapMode(), QPlainTextEdit::NoWrap);
  // Every character as wide as any other. (Not the font's fixed-pitch flag:
  // monospaced look-alikes that font configuration picks for "Courier New",
  // such as Nimbus Mono PS, leave it unset.)
  const QFontMetrics metrics(w->TextArea()->font());
  EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
  // The hooks the standard script unit calls are filled.
  EXPECT_TRUE(Hooks().ShowTraceHook);
  EXPECT_TRUE(Hooks().ShowTraceAtHook);
}

TEST_F(TraceWindow, ADockSiteTakesItAsAPage) {
  TNyForm main(nullptr);
  auto* client = new TNyDockFrame(&main);
  SetMainDockSites({client, nullptr, nullptr});
  nyShowTraceAt("client");
  ASSERT_NE(GetTraceFrame(), nullptr);
  EXPECT_EQ(GetTraceFrame()->DockSite(), client);
  EXPECT_EQ(client->PageCount(), 1);
  SetMainDockSites({});
}

struct TraceWindowScripts : DiagnosticsWidgetTest {
  TraceWindowScripts() {
    nyStdsInit();
    InitSeScripts();
  }
  ~TraceWindowScripts() override { DoneSeScripts(); }
};

TEST_F(TraceWindowScripts, NyShowTraceTwiceOpensOneWindow) {
  std::string out;
  nyRunScriptString("program T;\nuses NyStd;\nbegin\n  nyShowTrace;\n  nyShowTrace;\n  nyTrace('from the script');\nend.",
                    "", out);
  ASSERT_NE(GetTraceFrame(), nullptr);
  int traceFrames = 0;
  for (TNyFrame* f : FrameList())
    if (dynamic_cast<TTraceFrame*>(f)) ++traceFrames;
  EXPECT_EQ(traceFrames, 1);
  FlushTraceFile();
  ASSERT_FALSE(GetTraceFrame()->Lines().empty());
  EXPECT_EQ(Texts(*GetTraceFrame()).back(), "from the script");
}

}  // namespace
}  // namespace ny::test
