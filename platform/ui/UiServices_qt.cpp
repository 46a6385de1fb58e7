#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/QtUiServices.h"

namespace ny {

namespace {

ScreenRect ToRect(const QRect& R) { return {R.x(), R.y(), R.width(), R.height()}; }

class QtScreen final : public IScreen {
 public:
  ScreenRect bounds() const override {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? ToRect(s->geometry()) : ScreenRect{};
  }
  ScreenRect workArea() const override {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? ToRect(s->availableGeometry()) : ScreenRect{};
  }
};

// Qt asks the window system for the modifiers held now; for Esc, which is no
// modifier, the state follows the key events the application receives.
class QtInputState final : public IInputState, public QObject {
 public:
  QtInputState() { qApp->installEventFilter(this); }
  ~QtInputState() override {
    if (qApp) qApp->removeEventFilter(this);
  }

  bool isDown(InputKey K) const override {
    switch (K) {
      case InputKey::Shift: return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
      case InputKey::Control: return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
      case InputKey::Alt: return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
      case InputKey::Escape: return EscDown_;
      case InputKey::LeftButton: return QGuiApplication::mouseButtons() & Qt::LeftButton;
      case InputKey::RightButton: return QGuiApplication::mouseButtons() & Qt::RightButton;
      case InputKey::MiddleButton: return QGuiApplication::mouseButtons() & Qt::MiddleButton;
    }
    return false;
  }

  bool eventFilter(QObject*, QEvent* E) override {
    switch (E->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(E);
        if (k->key() == Qt::Key_Escape && !k->isAutoRepeat()) EscDown_ = E->type() == QEvent::KeyPress;
        break;
      }
      case QEvent::ApplicationDeactivate:
        EscDown_ = false;  // the release goes to another program
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool EscDown_ = false;
};

QMessageBox::Icon IconOf(DialogKind K) {
  switch (K) {
    case DialogKind::Warning: return QMessageBox::Warning;
    case DialogKind::Error: return QMessageBox::Critical;
    case DialogKind::Confirmation: return QMessageBox::Question;
    default: return QMessageBox::Information;
  }
}

std::map<DialogKind, DialogView>& Views() {
  static std::map<DialogKind, DialogView> v;
  return v;
}

class QtDialogs final : public IDialogs {
 private:
  // A maximized plain-text editor; editable when Cancel is offered.
  static DialogAnswer ShowText(const DialogRequest& R, QWidget* Parent) {
    DialogAnswer answer;
    QDialog box(Parent);
    box.setWindowTitle(ToQt(R.Caption));
    auto* layout = new QVBoxLayout(&box);
    auto* edit = new QPlainTextEdit(&box);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setPlainText(ToQt(R.Value));
    const bool editable = (R.Buttons & mbCancel) != 0;
    edit->setReadOnly(!editable);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(
        editable ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    box.setWindowState(box.windowState() | Qt::WindowMaximized);
    answer.Result = ModalHost::run([&] { return box.exec() == QDialog::Accepted ? mrOk : mrCancel; });
    if (answer.Result == mrOk && editable) {
      // Line breaks as the program's text has them.
      std::string text = FromQt(edit->toPlainText());
      std::string crlf;
      crlf.reserve(text.size());
      for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      answer.Value = std::move(crlf);
    }
    return answer;
  }

 public:
  DialogAnswer show(const DialogRequest& R) override {
    // The core's own boxes (and the text window) are built here; the
    // script dialogs come from the view table the desktop fills.
    if (R.Kind > DialogKind::Input && R.Kind != DialogKind::Text) {
      auto it = Views().find(R.Kind);
      if (it == Views().end()) throw Exception(std::string("No view for the dialog ") + DialogKindName(R.Kind));
      return it->second(R);
    }
    DialogAnswer answer;
    QWidget* parent = QApplication::activeWindow();
    if (R.Kind == DialogKind::Input) {
      QInputDialog box(parent);
      box.setWindowTitle(ToQt(R.Caption));
      box.setLabelText(ToQt(R.Text));
      box.setTextValue(ToQt(R.Value));
      answer.Result = ModalHost::run([&] { return box.exec() == QDialog::Accepted ? mrOk : mrCancel; });
      if (answer.Result == mrOk) answer.Value = FromQt(box.textValue());
      return answer;
    }
    if (R.Kind == DialogKind::Text) return ShowText(R, parent);
    QMessageBox box(IconOf(R.Kind), ToQt(R.Caption), ToQt(R.Text), QMessageBox::NoButton, parent);
    static const struct {
      unsigned Button;
      QMessageBox::StandardButton Qt;
      int Result;
    } kButtons[] = {{mbYes, QMessageBox::Yes, mrYes},
                    {mbNo, QMessageBox::No, mrNo},
                    {mbOK, QMessageBox::Ok, mrOk},
                    {mbCancel, QMessageBox::Cancel, mrCancel}};
    for (const auto& b : kButtons)
      if (R.Buttons & b.Button) box.addButton(b.Qt);
    if (!(R.Buttons & (mbYes | mbNo | mbOK | mbCancel))) box.addButton(QMessageBox::Ok);
    answer.Result = ModalHost::run([&] {
      box.exec();
      auto pressed = box.standardButton(box.clickedButton());
      for (const auto& b : kButtons)
        if (pressed == b.Qt) return b.Result;
      return static_cast<int>(mrCancel);  // closed without a button
    });
    return answer;
  }
};

class QtTrayIcon final : public ITrayIcon {
 public:
  QtTrayIcon() {
    QObject::connect(&Icon_, &QSystemTrayIcon::activated, &Icon_,
                     QtGuarded([this](QSystemTrayIcon::ActivationReason Reason) {
                       if (Reason == QSystemTrayIcon::DoubleClick && OnDoubleClick) OnDoubleClick();
                       if (Reason == QSystemTrayIcon::Context && OnContextMenu) {
                         QPoint p = QCursor::pos();
                         OnContextMenu(p.x(), p.y());
                       }
                     }));
  }
  bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void show() override { Icon_.show(); }
  void hide() override { Icon_.hide(); }
  bool visible() const override { return Icon_.isVisible(); }
  // An animation shows the same few images over and over: the last ones
  // read are kept.
  bool setIcon(std::string_view ImageBytes) override {
    auto known = std::find_if(Read_.begin(), Read_.end(), [&](const auto& R) { return R.first == ImageBytes; });
    if (known == Read_.end()) {
      QPixmap p;
      if (!p.loadFromData(reinterpret_cast<const uchar*>(ImageBytes.data()), static_cast<uint>(ImageBytes.size())))
        return false;
      if (Read_.size() >= kKept) Read_.erase(Read_.begin());
      known = Read_.insert(Read_.end(), {std::string(ImageBytes), QIcon(p)});
    }
    Icon_.setIcon(known->second);
    return true;
  }
  void setToolTip(const std::string& Text) override { Icon_.setToolTip(ToQt(Text)); }
  std::string toolTip() const override { return FromQt(Icon_.toolTip()); }

 private:
  static constexpr std::size_t kKept = 8;
  QSystemTrayIcon Icon_;
  std::vector<std::pair<std::string, QIcon>> Read_;
};

// The system clipboard through QClipboard; text crosses through ToQt/FromQt.
class QtClipboard final : public IClipboard {
 public:
  std::string text() const override {
    QClipboard* c = QGuiApplication::clipboard();
    return c ? FromQt(c->text()) : std::string();
  }
  void setText(const std::string& Text) override {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(ToQt(Text));
  }
  void setTextW(const std::u16string& Text) override {
    if (QClipboard* c = QGuiApplication::clipboard())
      c->setText(QString(reinterpret_cast<const QChar*>(Text.data()), static_cast<qsizetype>(Text.size())));
  }
  void clear() override {
    if (QClipboard* c = QGuiApplication::clipboard()) c->clear();
  }
};

struct Installed {
  QtScreen Screen;
  QtInputState Input;
  QtDialogs Dialogs;
  QtClipboard Clipboard;
  UiServices Before;
};
std::optional<Installed> gInstalled;

}  // namespace

void SetDialogView(DialogKind Kind, DialogView View) {
  if (View) Views()[Kind] = std::move(View);
  else Views().erase(Kind);
}

std::unique_ptr<ITrayIcon> NewQtTrayIcon() { return std::make_unique<QtTrayIcon>(); }

void InstallQtUiServices() {
  if (gInstalled) return;
  gInstalled.emplace();
  gInstalled->Before = Ui();
  SetUiServices({&gInstalled->Screen, &gInstalled->Input, &gInstalled->Dialogs, &NewQtTrayIcon,
                 &gInstalled->Clipboard});
}

void RemoveQtUiServices() {
  if (!gInstalled) return;
  SetUiServices(gInstalled->Before);
  gInstalled.reset();
}

}  // namespace ny
