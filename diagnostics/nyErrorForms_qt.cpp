#include "diagnostics/nyErrorForms.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "diagnostics/nyExeMaps.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

QString Q(const char* Utf8) { return QString::fromUtf8(Utf8); }
QString FromCp(const std::string& S) { return QString::fromStdString(Cp1250ToUtf8(S)); }

struct TErrorFormState {
  bool ReportActive = false;
  TNyErrorForm* Current = nullptr;
  TNyReportViewer Viewer;
};

TErrorFormState& State() {
  static TErrorFormState s;
  return s;
}

}  // namespace

std::string ApplicationTitle() {
  // The desktop names the application through Qt's display name; until
  // then the display name is only the program file's name.
  const QString display = QGuiApplication::applicationDisplayName();
  if (!display.isEmpty() && display != QCoreApplication::applicationName())
    return Utf8ToCp1250(display.toStdString());
  return "raZorure";
}

const ClassInfo& TNyErrorForm::StaticClassInfo() {
  static const ClassInfo info("TNyErrorForm", &TNyForm::StaticClassInfo());
  return info;
}

TNyErrorForm::TNyErrorForm(TComponent* AOwner, std::exception_ptr E, double Time, const std::string& Title)
    : TNyForm(AOwner, new QDialog), E_(std::move(E)), Time_(Time), Title_(Title) {
  // The levels, read from the object in place (no rethrow: that would
  // record this handler's stack as one more exception).
  const std::exception* object = ExceptionObjectOf(E_);
  if (auto* ny = dynamic_cast<const NyException*>(object)) {
    const int n = ny->LevelCount();
    for (int i = 0; i < n; ++i) {
      Levels_.push_back(std::to_string(n - i) + " - " + ny->LevelClassName(i));
      LevelMessages_.push_back(ny->LevelMessage(i));
    }
  } else if (object) {
    Levels_.push_back(ExceptionClassName(*object));
    LevelMessages_.push_back(ExceptionMessage(*object));
  } else {
    Levels_.push_back("Exception");
    LevelMessages_.push_back("Unknown exception");
  }

  QWidget* w = Widget();
  w->resize(740, 220);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  // A dialog box without border icons.
  w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetCaption(Title_);

  auto* outer = new QVBoxLayout(w);
  auto* upper = new QHBoxLayout;
  auto* image = new QLabel(w);
  image->setFixedWidth(64);
  image->setAlignment(Qt::AlignCenter);
  image->setPixmap(w->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
  upper->addWidget(image);
  Label_ = new QLabel(w);
  // A message is plain text: "<…>" in it must never be read as markup.
  Label_->setTextFormat(Qt::PlainText);
  Label_->setWordWrap(true);
  Label_->setAlignment(Qt::AlignCenter);
  Label_->setToolTip(Q("Text chybového hlášení"));
  Label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  upper->addWidget(Label_, 1);
  outer->addLayout(upper, 1);

  auto* lower = new QHBoxLayout;
  Ok_ = new QPushButton(Q("OK"), w);
  Ok_->setDefault(true);
  Ok_->setAutoDefault(true);
  Box_ = new QComboBox(w);
  for (const auto& L : Levels_) Box_->addItem(FromCp(L));
  Box_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  Terminate_ = new QPushButton(Q("Ukončit"), w);
  Terminate_->setToolTip(Q("Ukončit program"));
  Terminate_->setAutoDefault(false);
  Report_ = new QPushButton(Q("Report"), w);
  Report_->setObjectName(Q("BitBtn1"));
  Report_->setToolTip(Q("Vytvořit Email s potřebnými údaji"));
  Report_->setAutoDefault(false);
  lower->addWidget(Ok_);
  lower->addWidget(Box_, 1);
  lower->addWidget(Terminate_);
  lower->addWidget(Report_);
  outer->addLayout(lower);

  auto* dialog = static_cast<QDialog*>(w);
  QObject::connect(Ok_, &QPushButton::clicked, dialog, [dialog] { dialog->done(kErrorFormOk); });
  QObject::connect(Terminate_, &QPushButton::clicked, dialog, [dialog] { dialog->done(kErrorFormTerminate); });
  QObject::connect(Report_, &QPushButton::clicked, dialog, [this] {
    try {
      Report();
    } catch (...) {
      // A report that failed leaves the dialog as it was.
    }
  });
  QObject::connect(Box_, &QComboBox::currentIndexChanged, dialog, [this](int Index) { SelectLevel(Index); });

  Timer_ = new QTimer(w);
  Timer_->setInterval(1000);
  QObject::connect(Timer_, &QTimer::timeout, dialog, [w] {
    // Not over a window it opened itself (the report's viewer).
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != w) return;
    w->raise();
    w->activateWindow();
  });
  Timer_->start();

  SelectLevel(0);
  Box_->setFocus();
}

TNyErrorForm::~TNyErrorForm() {
  if (State().Current == this) State().Current = nullptr;
}

std::string TNyErrorForm::LevelMessage(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(LevelMessages_.size())) return "";
  return LevelMessages_[static_cast<std::size_t>(Index)];
}

std::string TNyErrorForm::Messages() const {
  std::string text;
  for (std::size_t i = 0; i < LevelMessages_.size(); ++i) {
    if (i) text += "\r\n";
    text += LevelMessages_[i];
  }
  return nyTrim(text);
}

void TNyErrorForm::SelectLevel(int Index) {
  if (Index < 0 || Index >= static_cast<int>(Levels_.size())) return;
  if (Box_->currentIndex() != Index) Box_->setCurrentIndex(Index);  // comes back here
  Label_->setText(FromCp(LabelText(Index)));
}

std::string TNyErrorForm::LabelText(int Index) const {
  // A level that wraps others ("Chyba při spouštění ...", "Cannot open
  // desktop ...") says little by itself: the deepest cause (the parser's or
  // the compiler's message with its place) follows at once, and the levels
  // between, one line each, say how it came to this; no trip through the
  // list of class names is needed. A level that only repeats the one
  // before it is told once.
  std::vector<std::string> below;
  std::string last = nyTrim(LevelMessage(Index));
  for (int i = Index + 1; i < static_cast<int>(LevelMessages_.size()); ++i) {
    std::string m = nyTrim(LevelMessage(i));
    if (m.empty() || m == last) continue;
    below.push_back(m);
    last = std::move(m);
  }
  std::string text = nyTrim(LevelMessage(Index));
  for (std::size_t i = 0; i < below.size(); ++i) {
    std::string m = nyReplaceText(below[i], "\r\n", "\n");
    if (i + 1 < below.size()) {
      // Between: its first line, at most kBriefLength characters.
      constexpr std::size_t kBriefLength = 160;
      if (const std::size_t end = m.find('\n'); end != std::string::npos) m.erase(end);
      if (m.size() > kBriefLength) m = m.substr(0, kBriefLength) + "...";
    }
    text += "\n" + m;
  }
  return nyReplaceText(text, "\r\n", "\n");
}

std::string TNyErrorForm::MessageText() const { return Utf8ToCp1250(Label_->text().toStdString()); }

void TNyErrorForm::Report() {
  WriteErrorReport(ExceptAddressOf(ExceptionObjectOf(E_)), 16, Messages(), Time_);
}

TNyErrorForm* CurrentErrorForm() { return State().Current; }

bool ErrorReportActive() { return State().ReportActive; }

void WriteErrorReport(std::uint64_t Address, int MaxFrame, const std::string& Messages, double Time) {
  TErrorFormState& s = State();
  // Cleared on every way out, a report that raised included: otherwise no
  // error dialog would open again.
  struct Active {
    bool& Flag;
    explicit Active(bool& F) : Flag(F) { Flag = true; }
    ~Active() { Flag = false; }
  } active(s.ReportActive);
  std::string report;
  nyWaitCursorOn();
  try {
    report = ErrorReportText(Address, MaxFrame, Messages, Time, ErrorReportInfoNow());
  } catch (...) {
    nyWaitCursorOff();
    throw;
  }
  nyWaitCursorOff();
  const std::string caption = Utf8ToCp1250("Informace o chybě [") + ApplicationTitle() + "]";
  if (s.Viewer)
    s.Viewer(caption, report);
  else
    ViewReportText(caption, report);
}

void SetErrorReportViewer(TNyReportViewer Viewer) { State().Viewer = std::move(Viewer); }

void ViewReportText(const std::string& Caption, const std::string& Text) {
  QDialog dialog;
  dialog.setWindowTitle(FromCp(Caption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* area = new QPlainTextEdit(&dialog);
  area->setReadOnly(true);
  area->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font(Q("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  area->setFont(font);
  area->setPlainText(FromCp(Text));
  layout->addWidget(area, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.setWindowState(Qt::WindowMaximized);
  ModalHost::run([&dialog] { return dialog.exec(); });
}

void ShowErrorForm(std::exception_ptr E) {
  TErrorFormState& s = State();
  if (!E || s.ReportActive) return;
  TNyErrorForm* const outer = s.Current;
  try {
    TNyErrorForm* form = new TNyErrorForm(ApplicationComponent(), std::move(E), nyNow(), ApplicationTitle());
    s.Current = form;
    int result = 0;
    try {
      auto* dialog = static_cast<QDialog*>(form->Widget());
      result = ModalHost::run([dialog] { return dialog->exec(); });
    } catch (...) {
      TObject::Free(form);
      throw;
    }
    TObject::Free(form);
    s.Current = outer;
    if (result == kErrorFormTerminate) nyAppTerminate();
  } catch (...) {
    // The error dialog is the last stop of an error: it never raises.
    s.Current = outer;
  }
}

void InitErrorForms() {
  State().ReportActive = false;
}

void DoneErrorForms() {
  State().Viewer = nullptr;
  State().ReportActive = false;
}

}  // namespace ny
