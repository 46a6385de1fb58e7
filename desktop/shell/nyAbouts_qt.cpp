/*
 * Builds the about dialog from Qt layouts, fills its labels from AppInfo(), and runs it either
 * modally (ShowAboutBox) or as a non-modal splash. One function-local SplashState holds the open
 * splash's handle and the WindowProgressHook it replaced; nySplashStart sets both and nySplashEnd
 * puts them back. Boxes are held by Handle and looked up again with ObjectFromHandle after each
 * pass of event processing, so a box freed meanwhile is seen as nullptr rather than used.
 */
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "common/nyVersionInfo.h"
#include "desktop/shell/nyAbouts.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// The dialog's size, given to resize in the constructor and used there to centre it on the screen.
constexpr int kClientWidth = 317;
constexpr int kClientHeight = 208;

// Window is kNilHandle when no splash is open; SavedProgress is the hook nySplashStart replaced,
// kept until nySplashEnd restores it.
struct SplashState {
  Handle Window = kNilHandle;
  TNyProgressEvent SavedProgress;
};

SplashState& Splash() {
  static SplashState s;
  return s;
}

std::string Version() {
  try {
    return nyVersion();
  } catch (const Exception& e) {
    return e.Message;
  }
}

// The main event loop is preferred, Qt's current loop is the fallback, and with neither nothing is
// processed.
void ProcessPending() {
  EventLoop* loop = MainEventLoop();
  if (!loop) loop = QtLoop::current();
  if (loop) loop->processPending();
}

// Plain text, so an information text that contains '<' is shown as it is and not read as rich
// text.
QLabel* NewLabel(QWidget* Parent, const char* Name) {
  auto* l = new QLabel(Parent);
  l->setObjectName(Name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

const ClassInfo& TAboutBox::StaticClassInfo() {
  static const ClassInfo info("TAboutBox", &TNyForm::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TAboutBox(Owner); });
  return info;
}

// Icon column on the left, label column on the right, and a bottom row with status text, progress
// bar and OK. The centring divides with ints: on a 1920 × 1080 screen at (0, 0) the box goes to
// ((1920 − 317) / 2, (1080 − 208) / 2) = (801, 436).
TAboutBox::TAboutBox(TComponent* AOwner) : TNyForm(AOwner, new QDialog) {
  QDialog* d = Dialog();
  d->setObjectName("AboutBox");
  SetCaption("O aplikaci ...");
  auto* outer = new QVBoxLayout(d);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* top = new QHBoxLayout;
  Image1 = new QLabel(d);
  Image1->setObjectName("Image1");
  QIcon icon = QApplication::windowIcon();
  // Without an application window icon, the style's standard computer icon is shown instead.
  if (icon.isNull()) icon = d->style()->standardIcon(QStyle::SP_ComputerIcon);
  Image1->setPixmap(icon.pixmap(48, 48));
  Image1->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  top->addWidget(Image1);
  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  Label1 = NewLabel(d, "Label1");
  QFont big = Label1->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  Label1->setFont(big);
  QPalette maroon = Label1->palette();
  maroon.setColor(QPalette::WindowText, QColor(0x80, 0, 0));
  Label1->setPalette(maroon);
  right->addWidget(Label1);
  Bevel1 = new QFrame(d);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  right->addWidget(Bevel1);
  Label2 = NewLabel(d, "Label2");
  Label2->setWordWrap(true);
  right->addWidget(Label2);
  Label3 = NewLabel(d, "Label3");
  right->addWidget(Label3);
  Label5 = NewLabel(d, "Label5");
  right->addWidget(Label5);
  Label7 = NewLabel(d, "Label7");
  right->addWidget(Label7);
  Label8 = NewLabel(d, "Label8");
  QFont larger = Label8->font();
  larger.setPointSizeF(larger.pointSizeF() * 1.25);
  Label8->setFont(larger);
  right->addWidget(Label8);
  Label4 = NewLabel(d, "Label4");
  right->addWidget(Label4);
  right->addStretch(1);
  top->addLayout(right, 1);
  outer->addLayout(top, 1);
  auto* bottom = new QHBoxLayout;
  auto* status = new QVBoxLayout;
  Panel5 = NewLabel(d, "Panel5");
  QPalette grey = Panel5->palette();
  grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  Panel5->setPalette(grey);
  status->addWidget(Panel5);
  ProgressBar1 = new QProgressBar(d);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(8);
  // Hidden until Progress gets a Percent of 1 or more.
  ProgressBar1->hide();
  status->addWidget(ProgressBar1);
  bottom->addLayout(status, 1);
  Button1 = new QPushButton(QStringLiteral("OK"), d);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  Button1->setAutoDefault(true);
  QObject::connect(Button1, &QPushButton::clicked, d, QtGuarded([d] { d->accept(); }));
  bottom->addWidget(Button1);
  outer->addLayout(bottom);
  // Esc is the dialog's own reject; Enter its default button.
  d->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  d->resize(kClientWidth, kClientHeight);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  // The stay-on-top hint is set again after the border style, so the dialog ends up with it
  // whatever that step does to the flags.
  d->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const ScreenRect s = Ui().Screen->bounds();
  d->move(s.Left + (s.Width - d->width()) / 2, s.Top + (s.Height - d->height()) / 2);
}

QDialog* TAboutBox::Dialog() const { return static_cast<QDialog*>(Widget()); }

void TAboutBox::Fill() {
  const TNyAppInfo& i = AppInfo();
  Label8->setText(ToQt(i.Project));
  Label1->setText(ToQt(i.Module));
  Label2->setText(ToQt(i.Description));
  Label7->setText(ToQt("Copyright: " + i.Copyright));
  Label3->setText(ToQt("Verze: " + i.Version + " (" + Version() + ")"));
  Label5->setText(ToQt(i.Company));
  Label4->setText(ToQt(i.User));
  // Each label is resized to fit its new text.
  for (QLabel* l : {Label1, Label2, Label3, Label5, Label7, Label8, Label4}) l->adjustSize();
  Widget()->update();
}

// The handle is taken before ProcessPending because pending events may free the box, for example
// through nySplashEnd; after that the box's members must not be touched. Percent 150 shows a full
// bar, while 0 or less hides it.
void TAboutBox::Progress(const std::string& Text, int Percent) {
  Panel5->setText(ToQt(Text));
  const Handle h = GetHandle();
  ProcessPending();
  if (!ObjectFromHandle<TAboutBox>(h)) return;  // closed meanwhile
  ProgressBar1->setVisible(Percent >= 1);
  if (Percent >= 1) ProgressBar1->setValue(std::min(Percent, 100));
  Widget()->update();
}

// Starts from an empty struct, so a nil Doc clears every text. SetAppInfoTexts comes before Fill
// because Fill reads AppInfo().
void LoadAppInfo(TNyDocument* Doc) {
  TNyAppInfo info;
  if (Doc) {
    auto v = [Doc](const char* Name) { return ExpandInfoMacros(Doc->Values(Name)); };
    info.Project = v("project");
    info.Module = v("module");
    info.Description = v("description");
    info.Version = v("version");
    info.Copyright = v("copyright");
    info.Company = v("company");
    info.User = v("user");
  }
  SetAppInfoTexts(info);
  if (TAboutBox* s = SplashWindow()) s->Fill();
}

// A stale or nil handle gives nullptr.
TAboutBox* SplashWindow() { return ObjectFromHandle<TAboutBox>(Splash().Window); }

void ShowAboutBox() {
  if (SplashWindow()) throw Exception("About box already active");
  auto* box = new TAboutBox(ApplicationComponent());
  const Handle h = box->GetHandle();
  // Frees the box when ShowAboutBox leaves, whether exec returns or throws; the handle lookup
  // keeps a box freed elsewhere from being freed twice.
  struct Release {
    Handle H;
    ~Release() {
      if (auto* b = ObjectFromHandle<TAboutBox>(H)) TObject::Free(b);
    }
  } release{h};
  box->Fill();
  // The box shows the normal cursor, even inside a busy stretch.
  TNyWaitCursorLevel level;
  ModalHost::run([h] {
    auto* b = ObjectFromHandle<TAboutBox>(h);
    // Gives 0 when the box is gone before the modal run starts.
    return b ? b->Dialog()->exec() : 0;
  });
}

void nySplashStart() {
  SplashState& s = Splash();
  if (SplashWindow()) throw Exception("About box already active");
  auto* box = new TAboutBox(ApplicationComponent());
  const Handle h = box->GetHandle();
  s.Window = h;
  s.SavedProgress = Hooks().WindowProgressHook;
  // The hook captures the handle, not the pointer, so a call that comes after the box is freed
  // does nothing.
  Hooks().WindowProgressHook = [h](const std::string& Text, int Percent) {
    if (auto* b = ObjectFromHandle<TAboutBox>(h)) b->Progress(Text, Percent);
  };
  box->Fill();
  box->Button1->setEnabled(false);
  box->Widget()->show();
  // Raising is skipped on the offscreen platform.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) box->Widget()->raise();
  ProcessPending();
}

// A second call finds kNilHandle and leaves the hook alone. Window is cleared before Free, so
// SplashWindow() is nullptr while the box is torn down.
void nySplashEnd() {
  SplashState& s = Splash();
  if (s.Window == kNilHandle) return;
  Hooks().WindowProgressHook = std::move(s.SavedProgress);
  s.SavedProgress = nullptr;
  TAboutBox* box = SplashWindow();
  s.Window = kNilHandle;
  if (box) TObject::Free(box);
}

}  // namespace ny
