// The text view, offscreen: opened by a script through nyViewText, its
// caption and gadgets, Text / SelStart / SelLength / SelText across the
// CR LF edge, Close, the print answer, the e-mail action, and the frame
// freed when opening fails.
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "desktop/text/nyTextViewFrames.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/sys/SysLauncher.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/ErrorOf.h"

namespace ny::test {
namespace {

// Wraps Extra in a view element. Only when Script is given, an inlinescript is added whose program
// header and uses clause come before Script, inside an XML comment. For example,
// Definition("<caption>Protokol</caption>") gives "<view><caption>Protokol</caption></view>".
std::string Definition(const std::string& Extra, const std::string& Script = "") {
  std::string s = "<view>" + Extra;
  if (!Script.empty()) s += "<inlinescript><!--program tv; uses NyTextView;\n" + Script + "--></inlinescript>";
  return s + "</view>";
}

class TextView : public DesktopTest {
 protected:
  // Registers TNyDocument and starts the subsystems before Opener is built. Opener's script
  // exports the four routines that the tests call through Execute, so each view is opened, filled,
  // selected and closed from the script side.
  TextView() {
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitImages();
    InitProxys();
    InitSeScripts();
    InitModules();
    InitInterfaces();
    InitTextViews();
    Opener = new TNyModule(NyUnownedOwner);
    Opener->SetScriptSource(
        "program opener; uses NyTextView;\n"
        "function OpenView(Site: String; P: TNyDocument): TNyTextView; export;\n"
        "begin Result := nyViewText(Site, P); end;\n"
        "function Pick(V: TNyTextView; S, L: Integer): String; export;\n"
        "begin V.SelStart := S; V.SelLength := L; Result := V.SelText + '|' + IntToStr(V.SelStart) + '|' +"
        " IntToStr(V.SelLength); end;\n"
        "procedure Fill(V: TNyTextView; S: String); export; begin V.Text := S; V.Caption := 'Log'; end;\n"
        "procedure Shut(V: TNyTextView); export; begin V.Close; end;\n"
        "begin end.");
    // Runs the opener program once here, before any test calls Execute on the module.
    Opener->RunScript(true);
  }
  // Frees Opener first, then lets IdlePasses finish pending work before the subsystems are shut
  // down, text views first.
  ~TextView() override {
    TObject::Free(Opener);
    IdlePasses();
    DoneTextViews();
    DoneInterfaces();
    DoneModules();
    DoneSeScripts();
    DoneImages();
  }
  // params lives only for this call. The script's result is turned back into an object, and
  // dynamic_cast yields nullptr when it is not a TNyTextView.
  TNyTextView* Open(const std::string& Site, const std::string& Xml) {
    TNyDocument params(NyUnownedOwner);
    params.SetXmlString(Xml);
    const TNyVariant args[] = {TNyVariant::OfString(Site), ObjectRef(&params)};
    TNyVariant r = Opener->Execute("OpenView", ObjectRef(nullptr), args);
    return dynamic_cast<TNyTextView*>(ObjectFromRef(r));
  }
  // The script sets SelStart before SelLength and then reads all three back. Over "ab\r\ncd",
  // Pick(v, 4, 1) gives "c|4|1".
  std::string Pick(TNyTextView* V, int Start, int Length) {
    const TNyVariant args[] = {ObjectRef(V), TNyVariant::OfInt(Start), TNyVariant::OfInt(Length)};
    return Opener->Execute("Pick", TNyVariant::OfString("?"), args).Str;
  }
  TNyModule* Opener = nullptr;
};

// The offsets between the view's CR LF text and the memo's LF text.
TEST(TextViewOffsets, ALineBreakCountsTwoInTheTextAndOneInTheMemo) {
  // Each CR LF in the view's text is one LF in the memo, so offsets past a break differ by one per
  // break.
  const std::string lf = "ab\ncd";  // the view's text: "ab" CR LF "cd"
  struct Case {
    int Text, Qt;
  };
  // Text offset 3 falls between CR and LF and maps to memo offset 2, the same as 2. Offsets past
  // the end, such as 99, clamp to the memo's length of 5, and -1 clamps to 0.
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{5, 4}, Case{6, 5}, Case{99, 5},
                        Case{-1, 0}})
    EXPECT_EQ(TextViewQtOffset(lf, c.Text), c.Qt) << c.Text;
  // Memo offset 3, just after the LF, maps back to text offset 4, past both CR and LF. Memo offset
  // 99 clamps to the text's length of 6, and -3 clamps to 0.
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{4, 3}, Case{6, 5}, Case{6, 99}, Case{0, -3}})
    EXPECT_EQ(TextViewTextOffset(lf, c.Qt), c.Text) << c.Qt;
  // With two breaks, text offset 4 is the end of CR LF CR LF, which is memo offset 2. The reverse
  // mapping gives 4 again.
  EXPECT_EQ(TextViewQtOffset("\n\n", 4), 2);
  EXPECT_EQ(TextViewTextOffset("\n\n", 2), 4);
}

TEST_F(TextView, ScriptOpensAViewAndSelectsAcrossLineBreaks) {
  TNyTextView* v = Open("[10,10,410,310]", Definition("<caption>Protokol</caption>"));
  ASSERT_NE(v, nullptr);
  TNyTextViewFrame* f = v->Frame();
  ASSERT_NE(f, nullptr);
  // The opened frame sits in a floating host, and its interface leads back to the same view
  // object.
  EXPECT_NE(f->FloatingHost(), nullptr);
  EXPECT_EQ(f->GetNyInterface(), v);
  EXPECT_EQ(v->GetCaption(), "Protokol");
  ASSERT_NE(f->Memo1(), nullptr);

  const TNyVariant fill[] = {ObjectRef(v), TNyVariant::OfString("ab\r\ncd")};
  Opener->Execute("Fill", TNyVariant::Null(), fill);
  EXPECT_EQ(v->GetText(), "ab\r\ncd");
  EXPECT_EQ(v->GetCaption(), "Log");
  // The text holds one line break, so the memo holds two blocks.
  EXPECT_EQ(f->Memo1()->blockCount(), 2);
  // Text offset 4 is just after CR LF, so one character from there is "c".
  EXPECT_EQ(Pick(v, 4, 1), "c|4|1");
  EXPECT_EQ(Pick(v, 1, 3), "b\r\n|1|3");   // a selection over the break counts it as two
  EXPECT_EQ(Pick(v, 50, 0), "|6|0");       // past the end: the caret at the end
  // The text caret at 6 is memo position 5, because the memo counts the break once.
  EXPECT_EQ(f->Memo1()->textCursor().position(), 5);

  // Replacing the selection keeps CR LF on the script's side.
  v->SetSelStart(2);
  // Start 2 with length 2 selects exactly the CR LF. Replacing it with "X\r\nY" gives "ab" +
  // "X\r\nY" + "cd".
  v->SetSelLength(2);
  v->SetSelText("X\r\nY");
  EXPECT_EQ(v->GetText(), "abX\r\nYcd");
  // Characters beyond ASCII and a no-break space survive the edge.
  const std::string s = Utf8ToCp1250("Žluťoučký\xC2\xA0kůň\r\n");
  // The string set here is in code page 1250, and the view must hand back the same bytes after
  // passing through the memo.
  v->SetText(s);
  EXPECT_EQ(v->GetText(), s);
  CloseFrame(f);
}

TEST_F(TextView, PrintAnswerEmailAndPopup) {
  TNyTextView* v = Open("[10,10,410,310]", Definition(""));
  ASSERT_NE(v, nullptr);
  TNyTextViewFrame* f = v->Frame();
  // An empty definition leaves the caption at "Text".
  EXPECT_EQ(v->GetCaption(), "Text");
  // Print answers false while the text is empty and true once it holds "x".
  EXPECT_FALSE(f->Print(true));
  v->SetText("x");
  EXPECT_TRUE(f->Print(true));

  // The popup: close, a separator, print, e-mail.
  ASSERT_EQ(f->ViewPopupMenu->Count(), 4);
  EXPECT_TRUE(f->ViewPopupMenu->Items(1)->IsSeparator());
  EXPECT_EQ(f->ViewPopupMenu->Items(2)->Action(), f->ViewPrintAction);
  EXPECT_EQ(f->ViewPopupMenu->Items(3)->Action(), f->ViewEmailAction);
  EXPECT_EQ(f->ViewEmailAction->GetHint(), Utf8ToCp1250("Odeslat obsah okna elektronickou poštou"));
  EXPECT_EQ(f->ViewEmailAction->GetCaption(), "Email");

  // Records each argv and reports success without starting any process, so the e-mail action can
  // be checked offline.
  struct FakeLauncher : ILauncher {
    std::vector<std::vector<std::string>> Runs;
    LaunchResult Run(const std::vector<std::string>& Argv, const std::string&, bool) override {
      Runs.push_back(Argv);
      return {true, 0, ""};
    }
  } launcher;
  // The fake is installed only around Execute and reset to nullptr afterwards, because it is a
  // local that goes out of scope at the end of the test.
  SetLauncher(&launcher);
  v->SetCaption("Zprava");
  f->ViewEmailAction->Execute();
  SetLauncher(nullptr);
  ASSERT_EQ(launcher.Runs.size(), 1u);
  const auto& argv = launcher.Runs[0];
  // The action runs xdg-email, and the argument after "--subject" is the caption set just before,
  // "Zprava".
  EXPECT_EQ(argv.at(0), "xdg-email");
  auto subject = std::find(argv.begin(), argv.end(), "--subject");
  ASSERT_NE(subject, argv.end());
  EXPECT_EQ(*(subject + 1), "Zprava");
  CloseFrame(f);
}

// Close from a script frees the frame and its view by the idle pass; the
// definition's gadgets reach the view's actions.
TEST_F(TextView, GuiAndCloseFromTheScript) {
  // The definition declares action 'go', binds a gadget under path 'top' to it, and supplies the
  // script handler On_go_Execute for it.
  TNyTextView* v = Open("[10,10,410,310]",
                        Definition("<interface><actions><action id='go' caption='Jdi'/></actions></interface>"
                                   "<gui><gadget path='top'><gadget action='go' caption='Jdi'/></gadget></gui>",
                                   "procedure On_go_Execute(A: TObject); export; begin end;\nbegin end."));
  ASSERT_NE(v, nullptr);
  TNyTextViewFrame* f = v->Frame();
  // The gadget shows up as a button captioned "Jdi" on TopToolBar.
  EXPECT_NE(f->TopToolBar->FindButton("Jdi"), nullptr);
  // Handles are taken before closing, because the raw pointers may dangle once the objects are
  // freed.
  const Handle vh = v->GetHandle(), fh = f->GetHandle();
  Opener->Execute("Shut", TNyVariant::Null(), std::array{ObjectRef(v)});
  // Until the idle passes run, both objects may still exist; afterwards each handle must resolve
  // to nullptr.
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyTextView>(vh), nullptr);
  EXPECT_EQ(ObjectFromHandle<TNyTextViewFrame>(fh), nullptr);
}

TEST_F(TextView, FailedOpeningFreesTheFrame) {
  TNyDocument params(NyUnownedOwner);
  // The inline script raises as it runs, so the open must fail.
  params.SetXmlString(Definition("", "begin raise Exception.Create('broken view'); end."));
  // Called directly, nyViewText must report an error and leave no frame behind.
  EXPECT_NE(ErrorOf([&] { nyViewText("[10,10,410,310]", &params); }), "");
  EXPECT_TRUE(FrameList().empty());
  // The same failure through the script, with site "float", must also surface as an error and
  // leave FrameList empty.
  const TNyVariant args[] = {TNyVariant::OfString("float"), ObjectRef(&params)};
  EXPECT_NE(ErrorOf([&] { Opener->Execute("OpenView", ObjectRef(nullptr), args); }), "");
  EXPECT_TRUE(FrameList().empty());
}

}  // namespace
}  // namespace ny::test
