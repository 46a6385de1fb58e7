#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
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

// The tray icon's own window on X (the toolkit draws the icon in a window of
// its own, embedded in the notification area); nullptr when the icon is not
// drawn so (a notification service draws it).
QWidget* TrayIconWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) return w;
  return nullptr;
}

// The major opcode of the X input extension on the display, 0 without it.
std::uint8_t InputExtensionOpcode() {
  static const std::uint8_t opcode = [] {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::uint8_t{0};
    static constexpr char kName[] = "XInputExtension";
    xcb_query_extension_reply_t* r =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kName - 1, kName), nullptr);
    const std::uint8_t o = r && r->present ? r->major_opcode : 0;
    std::free(r);
    return o;
  }();
  return opcode;
}

// A mouse button pressed over an X window, as the core protocol or the
// input extension (which the toolkit asks for) tells it.
struct ButtonPress {
  xcb_window_t Window = 0;
  std::uint32_t Button = 0;
  xcb_timestamp_t Time = 0;
  int X = 0, Y = 0;  // on the screen
};

bool ButtonPressOf(const xcb_generic_event_t* E, ButtonPress& B) {
  const std::uint8_t kind = E->response_type & 0x7f;
  if (kind == XCB_BUTTON_PRESS) {
    const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(E);
    B = {b->event, b->detail, b->time, b->root_x, b->root_y};
    return true;
  }
  if (kind != XCB_GE_GENERIC) return false;
  const auto* g = reinterpret_cast<const xcb_ge_generic_event_t*>(E);
  constexpr std::uint16_t kXiButtonPress = 4;
  if (g->extension != InputExtensionOpcode() || g->event_type != kXiButtonPress) return false;
  // The device event as the connection lays it out: the wire's first 32
  // bytes, the connection's own full sequence number, then the rest.
  const auto* bytes = reinterpret_cast<const unsigned char*>(E);
  auto u32 = [bytes](std::size_t At) {
    std::uint32_t v;
    std::memcpy(&v, bytes + At, sizeof v);
    return v;
  };
  B.Time = u32(12);
  B.Button = u32(16);
  B.Window = u32(24);
  // Root co-ordinates in 16.16 fixed point.
  B.X = static_cast<std::int32_t>(u32(36)) >> 16;
  B.Y = static_cast<std::int32_t>(u32(40)) >> 16;
  return true;
}

// While a modal window is open the toolkit drops every click on the
// program's other windows, the tray icon's too: the hidden window could not
// come back over the tray while a dialog waits. The icon's clicks are taken
// off the X connection then, before the toolkit drops them: a double click
// and the right button act as they do otherwise.
class TrayClicksWhileModal final : public QAbstractNativeEventFilter {
 public:
  std::function<void()> OnDoubleClick;
  std::function<void(int X, int Y)> OnContextMenu;
  bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
    if (Type != "xcb_generic_event_t" || !QGuiApplication::modalWindow()) return false;
    ButtonPress b;
    if (!ButtonPressOf(static_cast<const xcb_generic_event_t*>(Message), b)) return false;
    QWidget* tray = TrayIconWindow();
    if (!tray || !tray->isVisible() || b.Window != static_cast<xcb_window_t>(tray->winId())) return false;
    if (b.Button == 1) {
      const auto interval = static_cast<xcb_timestamp_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
      const bool second = LastPress_ != 0 && b.Time - LastPress_ <= interval;
      LastPress_ = second ? 0 : b.Time;
      if (second && OnDoubleClick) QtGuarded([this] { OnDoubleClick(); })();
    } else if (b.Button == 3 && OnContextMenu) {
      QtGuarded([this, b] { OnContextMenu(b.X, b.Y); })();
    }
    return true;
  }

 private:
  xcb_timestamp_t LastPress_ = 0;
};

class QtTrayIcon final : public ITrayIcon {
 public:
  ~QtTrayIcon() override {
    if (qApp) qApp->removeNativeEventFilter(&WhileModal_);
  }
  QtTrayIcon() {
    WhileModal_.OnDoubleClick = [this] {
      if (OnDoubleClick) OnDoubleClick();
    };
    WhileModal_.OnContextMenu = [this](int X, int Y) {
      if (OnContextMenu) OnContextMenu(X, Y);
    };
    if (qApp) qApp->installNativeEventFilter(&WhileModal_);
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
  TrayClicksWhileModal WhileModal_;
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
