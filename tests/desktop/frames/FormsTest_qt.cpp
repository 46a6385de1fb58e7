// The form base, the owner of dialogs and the clipboard hooks, offscreen.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "common/nyCommonQt.h"
#include "common/nyCommonSystem.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyForms.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"

namespace ny {
namespace {

// The same sentence twice: as Windows-1250 bytes through _cp, and as UTF-8 for comparing with the
// text Qt holds.
const std::string kCzech(std::string_view("Žluťoučký kůň úpěl ďábelské ódy"_cp));
const char* const kCzechUtf8 = "Žluťoučký kůň úpěl ďábelské ódy";

// The Qt hooks are installed for each test and removed afterwards, so no test sees another test's
// hook table.
struct QtHooks : ::testing::Test {
  QtHooks() { nyInstallQtHooks(); }
  ~QtHooks() override { nyRemoveQtHooks(); }
};

TEST_F(QtHooks, ClipboardTextCrossesAsWindows1250) {
  // Worked trace: the Windows-1250 bytes reach the Qt clipboard as Unicode, the narrow read gives
  // back the same bytes, and the wide read gives their UTF-16 form.
  nyClipboardSetText(kCzech);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(kCzechUtf8));
  EXPECT_EQ(nyClipboardGetText(), kCzech);
  EXPECT_EQ(nyClipboardGetTextW(), Cp1250ToUtf16(kCzech));

  // Unicode text that Windows-1250 lacks reads back as "?".
  nyClipboardSetTextW(u"\u0141\u00f3d\u017a \u20ac \u4e2d");
  // The Qt clipboard keeps every character; only the narrow read loses the one character outside
  // Windows-1250, while Ł, ó, ź and € survive.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"\u0141\u00f3d\u017a \u20ac \u4e2d"));
  EXPECT_EQ(nyClipboardGetText(), "Łódź € ?"_cp);

  // Text placed on the clipboard through Qt directly is converted on reading as well.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("vloženo jinde"));
  EXPECT_EQ(nyClipboardGetText(), "vloženo jinde"_cp);

  // Clearing empties the Qt clipboard and the narrow read alike.
  nyClipboardClear();
  EXPECT_EQ(nyClipboardGetText(), "");
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(QtHooks, ClipboardHooksServeTheClipboardInUse) {
  FakeClipboard fake;
  {
    // Only the fifth service, the clipboard, is supplied, so the hooks write to the fake as UTF-16
    // for the life of this block.
    ScopedUiServices services(UiServices{nullptr, nullptr, nullptr, nullptr, &fake});
    nyClipboardSetText(kCzech);
    EXPECT_EQ(fake.Text, Cp1250ToUtf16(kCzech));
    EXPECT_EQ(nyClipboardGetText(), kCzech);
  }
  // Once the scope ends, the hooks read the system clipboard again, which this test never wrote.
  EXPECT_NE(nyClipboardGetText(), kCzech) << "the system clipboard was not touched";
}

// After removal all four clipboard hooks are empty, and a read throws Exception instead of
// returning empty text.
TEST(ClipboardHooks, EmptyWithoutTheQtHooks) {
  nyInstallQtHooks();
  nyRemoveQtHooks();
  EXPECT_FALSE(Hooks().ClipboardGetTextHook);
  EXPECT_FALSE(Hooks().ClipboardSetTextHook);
  EXPECT_FALSE(Hooks().ClipboardSetTextWHook);
  EXPECT_FALSE(Hooks().ClipboardClearHook);
  EXPECT_THROW(nyClipboardGetText(), Exception);
}

// Shows W and makes it the active window, waiting up to a second; the wait's result is discarded,
// and the tests check the owner afterwards.
void Activate(QWidget* W) {
  W->show();
  QApplication::setActiveWindow(W);
  W->activateWindow();
  (void)QTest::qWaitForWindowActive(W, 1000);
}

// nyActiveOwner falls back from the active form to the main form, then to the application
// component, and throws once DoneForms has removed that.
TEST(ActiveOwner, TheActiveFormThenTheMainFormThenTheApplication) {
  InitForms();
  ASSERT_NE(ApplicationComponent(), nullptr);
  EXPECT_EQ(nyActiveOwner(), ApplicationComponent());

  auto* mainForm = new TNyForm(nullptr);
  SetMainForm(mainForm);
  auto* dialog = new TNyForm(nullptr);
  Activate(dialog->Widget());
  EXPECT_EQ(nyActiveOwner(), dialog);

  // A widget inside a form's window names that form.
  auto* edit = new QLineEdit(dialog->Widget());
  EXPECT_EQ(TNyForm::FromWidget(edit), dialog);

  // processEvents lets pending window events run before the owner is asked again.
  TObject::Free(dialog);
  QApplication::processEvents();
  EXPECT_EQ(nyActiveOwner(), mainForm);

  // A component owned by the application goes with it at the end.
  auto* owned = new TComponent(ApplicationComponent());
  // The handle is kept because the pointer cannot be checked after DoneForms; ObjectFromHandle
  // gives null once the component is gone.
  const Handle ownedHandle = owned->GetHandle();
  TObject::Free(mainForm);
  EXPECT_EQ(MainForm(), nullptr);
  EXPECT_EQ(nyActiveOwner(), ApplicationComponent());
  DoneForms();
  EXPECT_EQ(ObjectFromHandle<TComponent>(ownedHandle), nullptr);
  EXPECT_EQ(ApplicationComponent(), nullptr);
  EXPECT_THROW(nyActiveOwner(), Exception);
}

// Records each key the form sees, adding "+" when the edit already held text at that moment.
class KeyForm : public TNyForm {
 public:
  KeyForm() : TNyForm(nullptr) {
    auto* layout = new QVBoxLayout(Widget());
    Edit = new QLineEdit(Widget());
    layout->addWidget(Edit);
  }
  // Returning true consumes the key, so the edit never receives B.
  bool FormKeyDown(QKeyEvent* E) override {
    Keys.push_back(E->text().toStdString());
    Keys.back() += Edit->text().toStdString().empty() ? "" : "+";
    return E->key() == Qt::Key_B;
  }
  QLineEdit* Edit;
  std::vector<std::string> Keys;
};

TEST(FormKeys, TheFormSeesKeysBeforeTheFocusedControl) {
  auto* form = new KeyForm;
  Activate(form->Widget());
  form->Edit->setFocus();
  QTest::keyClick(form->Edit, Qt::Key_A);
  QTest::keyClick(form->Edit, Qt::Key_B);  // consumed by the form
  QTest::keyClick(form->Edit, Qt::Key_C);
  EXPECT_EQ(form->Edit->text().toStdString(), "ac");
  // Each key once, and before the edit had it ("+": the edit held text).
  EXPECT_EQ(form->Keys, (std::vector<std::string>{"a", "b+", "c+"}));
  TObject::Free(form);
}

// bsNone sets a frameless window, bsDialog a Qt::Dialog with a fixed size, and bsSizeToolWin a
// resizable Qt::Tool.
TEST(FormBorderStyle, MapsToWindowFlags) {
  auto* form = new TNyForm(nullptr);
  form->Widget()->resize(300, 200);
  form->SetBorderStyle(BorderStyleFromName("bsNone", TFormBorderStyle::bsSizeable));
  EXPECT_TRUE(form->Widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
  form->SetBorderStyle(TFormBorderStyle::bsDialog);
  EXPECT_EQ(form->Widget()->windowType(), Qt::Dialog);
  EXPECT_EQ(form->Widget()->minimumSize(), form->Widget()->maximumSize()) << "a dialog keeps its size";
  form->SetBorderStyle(TFormBorderStyle::bsSizeToolWin);
  EXPECT_EQ(form->Widget()->windowType(), Qt::Tool);
  EXPECT_NE(form->Widget()->minimumSize(), form->Widget()->maximumSize());
  // The Windows-1250 caption appears as the Unicode title and reads back as the same bytes.
  form->SetCaption(std::string("Okno č. 1"_cp));
  EXPECT_EQ(form->Widget()->windowTitle(), QString::fromUtf8("Okno č. 1"));
  EXPECT_EQ(form->Caption(), "Okno č. 1"_cp);
  TObject::Free(form);
}

TEST(FormWindow, AWindowDeletedByQtLeavesTheFormWithout) {
  auto* form = new TNyForm(nullptr);
  // Deleting the window through Qt leaves Widget() null, and Free still succeeds afterwards.
  delete form->Widget();
  EXPECT_EQ(form->Widget(), nullptr);
  TObject::Free(form);
}

}  // namespace
}  // namespace ny
