// The text editor frame and the text dialog offscreen: text at the edge,
// highlighters, line colours read from grab(), the status bar, the gutter,
// the actions (save and open through ScriptedDialogs, e-mail through a fake
// launcher, the clipboard through a fake) and the dialog's OK and Storno.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyForms.h"
#include "desktop/text/nySynEditFrames.h"
#include "desktop/text/nyTextEdits.h"
#include "platform/sys/SysLauncher.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtUiServices.h"
#include "platform/ui/UiFakes.h"

namespace ny {
namespace {

// Walks the editor document's blocks in order and converts each with FromQt, so a test compares
// lines without any line-end characters. Text that ends with a newline yields a last, empty block.
std::vector<std::string> Lines(TNySynEditFrame& F) {
  std::vector<std::string> out;
  for (QTextBlock b = F.Editor()->document()->firstBlock(); b.isValid(); b = b.next()) out.push_back(FromQt(b.text()));
  return out;
}

// Resizes the frame to 400 by 300 and shows it for the life of this object, then hides it on
// destruction. Tests that read painted pixels or gutter geometry need a laid-out, painted
// viewport, and processEvents lets the show and resize take effect before the first check.
struct Shown {
  explicit Shown(TNySynEditFrame& F) : Frame(F) {
    F.Widget()->resize(400, 300);
    F.Widget()->show();
    QApplication::processEvents();
  }
  ~Shown() { Frame.Widget()->hide(); }
  // The colour of the viewport's right edge in the middle of a line.
  QColor LineColour(int Line) {
    // Pending repaints from a just-changed mark, execution line or profile must be processed
    // first, or the grab would show the old colours.
    QApplication::processEvents();
    const QImage img = Frame.Editor()->viewport()->grab().toImage();
    const QRect r = Frame.LineRect(Line);
    // An empty rectangle means the line has no on-screen geometry; the failure reports which line
    // it was.
    EXPECT_FALSE(r.isEmpty()) << Line;
    // Reads the pixel three columns in from the grabbed image's right edge, at the vertical centre
    // of the line's rectangle.
    return img.pixelColor(img.width() - 3, r.center().y());
  }
  TNySynEditFrame& Frame;
};

// SetText removes every CR, whether it pairs with an LF or stands alone, so "b\rc" becomes the one
// line "bc". GetText joins blocks with CRLF, so a trailing LF returns as a trailing CRLF. Text
// without a final line end comes back without one.
TEST(SynEditFrame, SetTextDropsEveryCrAndGetTextJoinsWithCrLf) {
  TNySynEditFrame f(nullptr);
  f.SetText("a\r\nb\rc\n");
  EXPECT_EQ(Lines(f), (std::vector<std::string>{"a", "bc", ""}));
  EXPECT_EQ(f.GetText(), "a\r\nbc\r\n");
  f.SetText("one\r\ntwo");
  EXPECT_EQ(f.GetText(), "one\r\ntwo");
}

// Each byte from 0x20 to 0xFF is set and read back alone, before a line end and across one, so the
// conversion to and from Qt must keep every byte. Then Ω, typed straight into the editor, has no
// such byte and reads back as '?', while ž keeps its byte.
TEST(SynEditFrame, EveryByteSurvivesTheRoundTripAndAForeignCharacterReadsAsQuestionMark) {
  TNySynEditFrame f(nullptr);
  std::string all;
  for (int c = 0x20; c <= 0xFF; ++c) all += static_cast<char>(c);
  for (const std::string& s : {all, all + "\r\n", all + "\r\n" + all}) {
    f.SetText(s);
    EXPECT_EQ(f.GetText(), s);
  }
  f.SetText("x");
  QTextCursor c = f.Editor()->textCursor();
  c.movePosition(QTextCursor::End);
  c.insertText(QString::fromUtf8("Ωž"));
  EXPECT_EQ(f.GetText(), std::string("x?ž"_cp));
}

// A new frame starts with the Pascal highlighter attached. Panel three shows the extension
// upper-cased as given, so "xsl" shows "XSL" and ".txt" shows ".TXT". Both "txt" and ".txt" detach
// the highlighter entirely (null), rather than leaving one attached that marks nothing.
TEST(SynEditFrame, ExtensionChoosesTheHighlighterAndShowsInPanelThree) {
  TNySynEditFrame f(nullptr);
  EXPECT_EQ(f.Highlighter(), TNyHighlighter::Pascal);
  EXPECT_NE(f.SyntaxHighlighter(), nullptr);
  f.SetExtension("xsl");
  EXPECT_EQ(f.Highlighter(), TNyHighlighter::Xml);
  EXPECT_NE(f.SyntaxHighlighter(), nullptr);
  EXPECT_EQ(f.StatusText(3), "XSL");
  for (const char* none : {"txt", ".txt"}) {
    f.SetExtension(none);
    EXPECT_EQ(f.Highlighter(), TNyHighlighter::None);
    EXPECT_EQ(f.SyntaxHighlighter(), nullptr);
  }
  EXPECT_EQ(f.StatusText(3), ".TXT");
}

TEST(SynEditFrame, PascalKeywordsAreMaroonBoldItalicAndLiteralsNavyItalic) {
  TNySynEditFrame f(nullptr);
  f.SetExtension("pas");
  f.SetText("begin x := 'ab' + 12; { note } end;");
  // Rehighlighting directly puts the formats into the block layout without showing the widget.
  f.SyntaxHighlighter()->rehighlight();
  const QTextBlock b = f.Editor()->document()->firstBlock();
  // Returns the format of the first layout range that covers Pos, or a default format when none
  // does; the plain identifier is expected to carry no foreground brush.
  auto formatAt = [&](int Pos) {
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
      if (Pos >= r.start && Pos < r.start + r.length) return r.format;
    return QTextCharFormat();
  };
  // Offsets into "begin x := 'ab' + 12; { note } end;": 0 is "begin", 6 is "x", 12 is inside 'ab'
  // and 18 is the "1" of 12.
  const QTextCharFormat kw = formatAt(0), str = formatAt(12), num = formatAt(18), x = formatAt(6);
  EXPECT_EQ(kw.foreground().color(), QColor(128, 0, 0));
  EXPECT_EQ(kw.fontWeight(), QFont::Bold);
  EXPECT_TRUE(kw.fontItalic());
  EXPECT_EQ(str.foreground().color(), QColor(0, 0, 128));
  EXPECT_TRUE(str.fontItalic());
  EXPECT_EQ(num.foreground().color(), QColor(0, 0, 128));
  EXPECT_FALSE(x.hasProperty(QTextFormat::ForegroundBrush));
  // Offset 31 lies past the closing brace at 29, so this also checks that the brace comment ends
  // there.
  EXPECT_EQ(formatAt(31).foreground().color(), QColor(128, 0, 0));  // "end" after the comment
}

TEST(SynEditFrame, LineColoursAreThePaintedBackgrounds) {
  TNySynEditFrame f(nullptr);
  f.SetText("one\ntwo\nthree\nfour\n");
  Shown s(f);
  // Lines here are numbered from 1; an unmarked line shows the palette's Base colour.
  EXPECT_EQ(s.LineColour(1), f.Editor()->palette().color(QPalette::Base));
  f.SetExecutionLine(1);
  EXPECT_EQ(s.LineColour(1), QColor(128, 0, 0));
  std::vector<int> asked;
  f.OnLineMark = [&](TObject*, int Line, bool& Marked) {
    asked.push_back(Line);
    Marked = Line == 2;
  };
  f.InvalidateLines();
  EXPECT_EQ(s.LineColour(2), QColor(255, 100, 100));
  EXPECT_EQ(s.LineColour(1), QColor(128, 0, 0));  // the execution line wins
  EXPECT_FALSE(asked.empty());
  // The four lines plus the empty block after the last LF make five lines.
  for (int l : asked) EXPECT_LE(l, 5);  // visible lines only

  int percent = 1;
  f.OnLineProfile = [&](TObject*, int Line, int& P) { P = Line == 3 ? percent : 0; };
  f.SetProfiled(true);
  EXPECT_EQ(f.GutterLeftOffset(), 17);
  EXPECT_EQ(s.LineColour(3), QColor(255, 222, 222));
  EXPECT_EQ(s.LineColour(2), QColor(255, 255, 255));  // profiled: marks are not asked
  percent = 150;
  f.InvalidateLine(3);
  // 150 percent is clamped to 100 and paints pure red.
  EXPECT_EQ(s.LineColour(3), QColor(255, 0, 0));
  f.SetProfiled(false);
  EXPECT_EQ(f.GutterLeftOffset(), 16);
  f.SetText("x\ny");
  // Setting new text resets the execution line to 0.
  EXPECT_EQ(f.GetExecutionLine(), 0);
}

TEST(SynEditFrame, StatusBarShowsCaretModeAndAccess) {
  TNySynEditFrame f(nullptr);
  // Panels are 0 for the line, 1 for the column, 2 for insert or overwrite mode, and 4 for
  // read-write access.
  EXPECT_EQ(f.StatusText(2), "INS");
  EXPECT_EQ(f.StatusText(4), "RW");
  f.SetText("abc\ndef");
  // The caret pair is {column, line}, both counted from 1, so {3, 2} puts the caret on "def"
  // before "f".
  f.SetCaretXY({3, 2});
  EXPECT_EQ(f.StatusText(0), "2");
  EXPECT_EQ(f.StatusText(1), "3");
  EXPECT_EQ(f.GetCaretXY(), (TNyCaretXY{3, 2}));
  f.SetCaretXY({99, 99});
  // An out-of-range caret is clamped to the last line and one past its last character: "def" has
  // three characters, so the column is 4.
  EXPECT_EQ(f.GetCaretXY(), (TNyCaretXY{4, 2}));
  QTest::keyClick(f.Editor(), Qt::Key_Insert);
  EXPECT_TRUE(f.Editor()->overwriteMode());
  EXPECT_EQ(f.StatusText(2), "OVR");
  QTest::keyClick(f.Editor(), Qt::Key_Insert);
  EXPECT_EQ(f.StatusText(2), "INS");
  f.SetReadOnly(true);
  EXPECT_EQ(f.StatusText(4), "RO");
  // Read-only also disables the Open action, since loading would replace the text.
  EXPECT_FALSE(f.SynEditOpenAction->GetEnabled());
}

TEST(SynEditFrame, PositionChangeFiresWhenTheCaretMoves) {
  TNySynEditFrame f(nullptr);
  f.SetText("abc\ndef");
  int fired = 0;
  f.OnPositionChange = [&](TObject*) { ++fired; };
  // The first move fires once; setting the same position again does not fire, and only a real
  // move, such as the Left key, fires again.
  f.SetCaretXY({2, 2});
  EXPECT_EQ(fired, 1);
  f.SetCaretXY({2, 2});
  EXPECT_EQ(fired, 1);
  QTest::keyClick(f.Editor(), Qt::Key_Left);
  EXPECT_EQ(fired, 2);
}

// "Čísla" looks pressed exactly while numbers are on screen; with the gutter
// hidden one press shows them.
TEST(SynEditFrame, NumbersButtonShowsWhetherNumbersAreOnScreen) {
  TNySynEditFrame f(nullptr);
  Shown s(f);
  f.SetText("a\nb\nc");
  // Numbers count as on screen only when the gutter is wider than its left offset. A hidden gutter
  // has width 0, and a gutter without numbers is exactly as wide as the offset.
  auto onScreen = [&] { return f.GutterWidth() > f.GutterLeftOffset(); };
  auto agree = [&](const char* Step) {
    // UpdateActions runs before each read, so the checked state reflects the gutter as it is now.
    f.FrameActionList->UpdateActions();
    EXPECT_EQ(f.SynEditShowNumbersAction->GetChecked(), onScreen()) << Step;
  };
  agree("at the start");
  EXPECT_FALSE(onScreen());
  f.SynEditShowNumbersAction->Execute();
  EXPECT_TRUE(onScreen()) << "one press shows the numbers";
  agree("after the first press");
  f.SynEditShowGutterAction->Execute();  // gutter off: the numbers go with it
  agree("gutter hidden");
  f.SynEditShowGutterAction->Execute();
  agree("gutter shown again");
  f.SynEditShowNumbersAction->Execute();
  EXPECT_FALSE(onScreen());
  agree("after the second press");
}

TEST(SynEditFrame, GutterStartsHiddenAndTheActionsToggleIt) {
  TNySynEditFrame f(nullptr);
  Shown s(f);
  EXPECT_FALSE(f.GutterVisible());
  EXPECT_EQ(f.GutterWidth(), 0);
  // With the gutter hidden, the width is 0 but the left offset is still 12.
  EXPECT_EQ(f.GutterLeftOffset(), 12);
  f.SynEditShowGutterAction->Execute();
  EXPECT_TRUE(f.GutterVisible());
  EXPECT_TRUE(f.SynEditShowGutterAction->GetChecked());
  EXPECT_GT(f.GutterWidth(), 12);
  f.SynEditShowNumbersAction->Execute();  // numbers off
  EXPECT_FALSE(f.LineNumbersVisible());
  // Without numbers, the visible gutter is only as wide as its left offset.
  EXPECT_EQ(f.GutterWidth(), 12);
  f.SynEditShowGutterAction->Execute();  // gutter off
  f.SynEditShowNumbersAction->Execute();  // numbers on shows the gutter
  EXPECT_TRUE(f.LineNumbersVisible());
  EXPECT_TRUE(f.GutterVisible());

  f.SetText("a\nb\nc");
  QApplication::processEvents();
  std::vector<int> clicked;
  f.OnGutterClick = [&](TObject*, int Line) { clicked.push_back(Line); };
  // The gutter is found as a child widget by its object name.
  QWidget* gutter = f.Editor()->findChild<QWidget*>("Gutter");
  ASSERT_NE(gutter, nullptr);
  QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(4, f.LineRect(2).center().y()));
  EXPECT_EQ(clicked, std::vector<int>{2});
}

TEST(SynEditFrame, ActionsCarryTheirTextsAndAnOwnerCanTakeTheSaveShortcut) {
  TNySynEditFrame f(nullptr);
  const struct {
    TAction* A;
    const char* Caption;
    const char* Hint;
  } cases[] = {{f.SynEditShowNumbersAction, "Čísla", "Zobrazit čísla řádků"},
               {f.SynEditShowGutterAction, "Záložky", "Zobrazit záložky"},
               {f.SynEditSaveAction, "Uložit", "Uložit data do souboru"},
               {f.SynEditOpenAction, "Načíst", "Načíst soubor"},
               {f.SynEditEmailAction, "Email", "Odelsat obsah okna elektronickou poštou"},
               {f.SynEditClipboardAction, "Schránka", "Vložit celý obsah okna do schránky"}};
  for (const auto& c : cases) {
    // Captions and hints are compared after Utf8ToCp1250, so the actions hold their texts in that
    // encoding.
    EXPECT_EQ(c.A->GetCaption(), Utf8ToCp1250(c.Caption));
    EXPECT_EQ(c.A->GetHint(), Utf8ToCp1250(c.Hint));
  }
  EXPECT_EQ(QtActionOf(f.SynEditSaveAction)->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(QtActionOf(f.SynEditOpenAction)->shortcut(), QKeySequence("Ctrl+O"));
  // A shortcut of 0 leaves the Qt action with no shortcut at all, freeing Ctrl+S for an owner.
  f.SynEditSaveAction->SetShortCut(0);
  EXPECT_TRUE(QtActionOf(f.SynEditSaveAction)->shortcut().isEmpty());
}

// ScopedUiServices installs the scripted dialogs and fake clipboard for each test. Both are
// declared before Services, so they are built before it and destroyed after it. Dir is named by
// the process id and is created in SetUp and removed in TearDown.
class SynEditDialogs : public ::testing::Test {
 protected:
  static UiServices With(IDialogs* D, IClipboard* C) {
    UiServices s;
    s.Dialogs = D;
    s.Clipboard = C;
    return s;
  }
  ScriptedDialogs Dialogs;
  FakeClipboard Clipboard;
  ScopedUiServices Services{With(&Dialogs, &Clipboard)};
  std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("synedit-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(Dir); }
  void TearDown() override { std::filesystem::remove_all(Dir); }
};

TEST_F(SynEditDialogs, SaveOffersTheFiltersAndWritesExactlyTheText) {
  TNySynEditFrame f(nullptr);
  f.SetText(std::string("line 1\nž 2\n"_cp));
  const std::string path = (Dir / "out.txt").string();
  // The scripted answer returns one file name: a count of 1 and filename.0.
  Dialogs.expect(DialogKind::SaveFile, "", {mrOk, "", {{"count", "1"}, {"filename.0", path}}});
  f.SynEditSaveAction->Execute();
  ASSERT_EQ(Dialogs.problems(), "");
  const DialogRequest& r = Dialogs.shown().at(0);
  EXPECT_EQ(r.Caption, std::string("Uložit"_cp));
  EXPECT_EQ(FieldOf(r.Fields, "filter"), std::string("Soubor typu TXT (*.txt);;Všechny soubory (*)"_cp));
  // The file receives GetText's CRLF-joined form, byte for byte.
  EXPECT_EQ(nyFileToString(path), f.GetText());

  Dialogs.expect(DialogKind::OpenFile, "", {mrOk, "", {{"count", "1"}, {"filename.0", path}}});
  f.SetText("other");
  f.SynEditOpenAction->Execute();
  EXPECT_EQ(f.GetText(), "line 1\r\nž 2\r\n"_cp);
  Dialogs.expect(DialogKind::OpenFile, "", {mrOk, "", {{"count", "1"}, {"filename.0", (Dir / "missing").string()}}});
  // OpenFromFile is called directly so the error from the missing file reaches the test as an
  // exception.
  EXPECT_ANY_THROW(f.OpenFromFile());
  EXPECT_EQ(f.GetText(), "line 1\r\nž 2\r\n"_cp);  // a failed load changes nothing
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(SynEditDialogs, ClipboardTakesTheWholeText) {
  TNySynEditFrame f(nullptr);
  f.SetText("a\nb");
  f.SynEditClipboardAction->Execute();
  EXPECT_EQ(Clipboard.text(), "a\r\nb");
}

// Records each command line and reports success with exit code 0 without running anything.
struct FakeLauncher : ILauncher {
  std::vector<std::vector<std::string>> Runs;
  LaunchResult Run(const std::vector<std::string>& Argv, const std::string&, bool) override {
    Runs.push_back(Argv);
    return {true, 0, ""};
  }
};

TEST_F(SynEditDialogs, EmailSendsTheTextWithTheWindowCaptionAsSubject) {
  FakeLauncher launcher;
  // The launcher is reset right after the action, before the local fake goes out of scope.
  SetLauncher(&launcher);
  TNySynEditFrame f(nullptr);
  f.Widget()->setWindowTitle(QString::fromUtf8("Chyba v modulu"));
  f.SetText("body");
  f.SynEditEmailAction->Execute();
  SetLauncher(nullptr);
  ASSERT_EQ(launcher.Runs.size(), 1u);
  const auto& argv = launcher.Runs[0];
  EXPECT_EQ(argv.at(0), "xdg-email");
  // The subject is the argument that follows "--subject", taken from the frame widget's window
  // title.
  auto subject = std::find(argv.begin(), argv.end(), "--subject");
  ASSERT_NE(subject, argv.end());
  EXPECT_EQ(*(subject + 1), "Chyba v modulu");
}

class TextDialogView : public ::testing::Test {
 protected:
  // Installs the real Qt services and text-edit view before forms start; TearDown undoes these in
  // the reverse order.
  void SetUp() override {
    InstallQtUiServices();
    InstallTextEditView();
    InitForms();
  }
  void TearDown() override {
    DoneForms();
    RemoveTextEditView();
  }
  // Runs Step on the dialog once it is up.
  static void WhenUp(std::function<void(TNyTextEditForm&)> Step) {
    // dlgEditString blocks in the dialog's modal loop, so Step is queued on a zero-delay timer
    // that fires inside that loop once the dialog is the active modal widget.
    QTimer::singleShot(0, qApp, [Step] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_NE(w, nullptr);
      auto* form = dynamic_cast<TNyTextEditForm*>(TNyForm::FromWidget(w));
      ASSERT_NE(form, nullptr);
      w->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(w, 2000));
      Step(*form);
      // A dialog that the step did not end fails the test, not the run.
      QTimer::singleShot(200, qApp, [w = QPointer<QWidget>(w)] {
        if (w && w->isVisible()) {
          ADD_FAILURE() << "the dialog stayed open";
          static_cast<QDialog*>(w.data())->done(mrCancel);
        }
      });
    });
  }
};

TEST_F(TextDialogView, OkGivesTheEditedTextAndStornoNothing) {
  std::string s = "abc\r\n";
  WhenUp([](TNyTextEditForm& F) {
    EXPECT_TRUE(F.NySynEditFrame1->SynEditOpenAction->GetEnabled());
    EXPECT_EQ(F.Caption(), "Edit");
    EXPECT_TRUE(F.Widget()->isMaximized());
    EXPECT_TRUE(F.NySynEditFrame1->GetWordWrap());
    F.NySynEditFrame1->Editor()->moveCursor(QTextCursor::End);
    F.NySynEditFrame1->Editor()->insertPlainText("x");
    // Ctrl+Return accepts the dialog, so the edit is given back and the call answers true.
    QTest::keyClick(F.NySynEditFrame1->Editor(), Qt::Key_Return, Qt::ControlModifier);
  });
  // nyefMaximized and nyefWordWrap make the dialog open maximised with word wrap, as the step
  // checks.
  EXPECT_TRUE(dlgEditString("Edit", s, "pas", nyefMaximized | nyefWordWrap));
  EXPECT_EQ(s, "abc\r\nx");

  WhenUp([](TNyTextEditForm& F) {
    F.NySynEditFrame1->Editor()->insertPlainText("y");
    // Escape cancels, so the call answers false and the inserted "y" is dropped.
    QTest::keyClick(F.NySynEditFrame1->Editor(), Qt::Key_Escape);
  });
  EXPECT_FALSE(dlgEditString("Edit", s, "pas", 0));
  EXPECT_EQ(s, "abc\r\nx");
}

TEST_F(TextDialogView, ReadOnlyDialogDisablesLoadingAndAnswersTrue) {
  WhenUp([](TNyTextEditForm& F) {
    EXPECT_FALSE(F.NySynEditFrame1->SynEditOpenAction->GetEnabled());
    EXPECT_TRUE(F.NySynEditFrame1->GetReadOnly());
    EXPECT_EQ(F.NySynEditFrame1->GetText(), "report");
    // OK in a view-only dialog still makes the call answer true.
    F.SynEditOkAction->Execute();
  });
  EXPECT_TRUE(dlgViewString("View", "report", "", 0));
}

}  // namespace
}  // namespace ny
