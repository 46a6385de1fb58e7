#include "platform/ui/QtApplication.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QThread>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "platform/core/Exceptions.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/QtUiServices.h"

namespace ny {

namespace {

std::atomic<std::uint64_t> gEvents{0};
bool gRunning = false;
bool gBusy = false;

#if defined(__SANITIZE_ADDRESS__)
// A build with the address sanitizer keeps the graphics drivers that the
// application's start loaded (for the shared GL context) until the process
// ends. The display's close unloads them, and what a driver keeps for the
// whole process (Mesa's map of an AMD processor's L3 caches) is then
// referenced only from unmapped memory, which the leak checker reports at
// exit as a leak of the program's own.
void KeepGraphicsDriversLoaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Drivers) {
        const char* name = Info->dlpi_name;
        if (name && std::strstr(name, "/dri/") && std::strstr(name, "_dri.so"))
          static_cast<std::vector<std::string>*>(Drivers)->emplace_back(name);
        return 0;
      },
      &drivers);
  for (const auto& name : drivers) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

// The application: every event it delivers runs inside the last-resort
// guard, and it counts the events of the main thread for the loop.
class NyApplication final : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* Receiver, QEvent* E) override {
    if (QThread::currentThread() == thread()) gEvents.fetch_add(1, std::memory_order_relaxed);
    try {
      return QApplication::notify(Receiver, E);
    } catch (...) {
      HandleQtException(std::current_exception());
      return false;
    }
  }
};

// Whether a window manager runs on the X display: the root window names a
// window of its own, which names itself (a manager that is gone leaves no
// such window).
// The atom of Name on the display, XCB_ATOM_NONE when the server has none.
xcb_atom_t ExistingAtom(xcb_connection_t* C, const char* Name) {
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 1, static_cast<std::uint16_t>(std::strlen(Name)), Name), nullptr);
  const xcb_atom_t a = atom ? atom->atom : XCB_ATOM_NONE;
  std::free(atom);
  return a;
}

bool WindowManagerRuns(xcb_connection_t* C, const xcb_screen_t& Screen) {
  const xcb_atom_t check = ExistingAtom(C, "_NET_SUPPORTING_WM_CHECK");
  if (check == XCB_ATOM_NONE) return false;
  auto named = [&](xcb_window_t W) -> xcb_window_t {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(C, xcb_get_property(C, 0, W, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t w = XCB_WINDOW_NONE;
    if (r && r->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(r) == sizeof(xcb_window_t))
      w = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
    std::free(r);
    return w;
  };
  const xcb_window_t own = named(Screen.root);
  return own != XCB_WINDOW_NONE && named(own) == own;
}

// Gives W's window the keyboard. A window manager does it on the toolkit's
// request. Without one the toolkit sets the X focus itself, but with the time
// of the last event it saw, which the X server ignores when it is older than
// its last change of focus, and a focus set on the window that holds it
// already tells nobody: the toolkit then never hears that the window is
// active again. So the focus goes to the root window and back to the window,
// at the server's own time, and the window is told it has the keyboard.
void ActivateWindow(QWidget* W) {
  W->activateWindow();
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
  if (!screen || WindowManagerRuns(c, *screen)) return;
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, screen->root, XCB_CURRENT_TIME);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(W->window()->winId()), XCB_CURRENT_TIME);
  xcb_flush(c);
}

// Whether the window manager still holds X window W as its client: W carries
// WM_STATE in a state other than withdrawn, or still sits in the manager's
// frame.
bool ManagedByWindowManager(xcb_connection_t* C, xcb_window_t W) {
  const xcb_atom_t state = ExistingAtom(C, "WM_STATE");
  if (state == XCB_ATOM_NONE) return false;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(C, xcb_get_property(C, 0, W, state, XCB_ATOM_ANY, 0, 1), nullptr);
  bool managed = false;
  if (r && xcb_get_property_value_length(r) >= 4)
    managed = *static_cast<std::uint32_t*>(xcb_get_property_value(r)) != 0;
  std::free(r);
  if (managed) return true;
  // Withdrawn, but still inside the manager's frame: not let go yet.
  xcb_query_tree_reply_t* t = xcb_query_tree_reply(C, xcb_query_tree(C, W), nullptr);
  const bool framed = t && t->parent != t->root;
  std::free(t);
  return framed;
}

// When a modal window closes, the window it was over is activated anew, so
// that it holds the keyboard again. A window manager does that itself.
// Without one the X focus falls to the root window while the toolkit still
// counts the window it was over as active: keys reach that window (as the
// window under the pointer), but a page inside it hears of no focus change
// (Tab moved the page's caret past every handler of a form's fields).
// Activating it asks the window system for the focus.
class KeyboardAfterModal final : public QObject {
 public:
  bool eventFilter(QObject* O, QEvent* E) override {
    if ((E->type() != QEvent::Show && E->type() != QEvent::Hide) || !O->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(O);
    if (!w->isWindow() || !w->isModal()) return false;
    std::erase_if(Under_, [](const auto& U) { return !U.first; });
    if (E->type() == QEvent::Show) {
      // Shown, not yet active: the active window is the one it is over.
      Under_.emplace_back(w, QApplication::activeWindow());
      return false;
    }
    std::erase_if(Closed_, [](const auto& U) { return !U.first; });
    QPointer<QWidget> under;
    for (auto it = Under_.begin(); it != Under_.end(); ++it) {
      if (it->first != w) continue;
      under = it->second;
      Closed_.push_back(*it);
      Under_.erase(it);
      break;
    }
    if (Closed_.size() > 16) Closed_.erase(Closed_.begin());
    if (!under && w->parentWidget()) under = w->parentWidget()->window();
    // A window that is no longer shown, or none (the keyboard was nowhere
    // when this one came up), stands for the window under the modal window
    // that closed last: a modal window closed just before this one opened
    // (the wait window before an error box) leaves the keyboard to no one.
    for (int hops = 0; hops < 16 && (!under || !under->isVisible()); ++hops) {
      QPointer<QWidget> next;
      for (auto c = Closed_.rbegin(); c != Closed_.rend(); ++c)
        if (c->first != w && (!under || c->first == under)) {
          next = c->second;
          break;
        }
      if (!next && under && under->parentWidget()) next = under->parentWidget()->window();
      if (!next || next == under) break;
      under = next;
    }
    if (!under) return false;
    // Once the close has run its course (another modal window may have
    // opened meanwhile: that one keeps the keyboard).
    QTimer::singleShot(0, under, [under] {
      if (!under || !under->isVisible() || under->isMinimized()) return;
      if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != under) return;
      ActivateWindow(under);
    });
    return false;
  }

 private:
  // Each modal window shown and the window it was shown over.
  std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> Under_;
  // The same of the modal windows closed last, newest last.
  std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> Closed_;
};

}  // namespace

struct QtApplication::Impl {
  std::string Arg0;
  int Argc = 1;
  char* Argv[2] = {nullptr, nullptr};
  std::unique_ptr<NyApplication> App;
  std::unique_ptr<KeyboardAfterModal> Keyboard;
};

QtApplication::QtApplication(const char* Argv0) : D_(std::make_unique<Impl>()) {
  if (gRunning || QCoreApplication::instance()) throw Exception("The Qt application is already running");
  D_->Arg0 = Argv0 && *Argv0 ? Argv0 : "razorure";
  // Only the program path: the program's own switches stay away from Qt.
  D_->Argv[0] = D_->Arg0.data();
  // The browser view (QtWebEngine) needs shared OpenGL contexts, set
  // before the application exists; harmless without it.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The browser view draws through Qt Quick. With its graphics-library
  // renderer a window that holds a browser view is composed whole by the
  // graphics library on every repaint, however small the changed place (a
  // status panel, a caret); with no graphics card that is the processor's
  // work. Qt Quick's software renderer paints the view into the window like
  // any widget, and a repaint sends only the changed place. The user's own
  // choice (QT_QUICK_BACKEND, QSG_RHI_BACKEND) stands.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
    qputenv("QT_QUICK_BACKEND", "software");
  D_->App = std::make_unique<NyApplication>(D_->Argc, D_->Argv);
#if defined(__SANITIZE_ADDRESS__)
  KeepGraphicsDriversLoaded();
#endif
  // Qt set the locale from the environment; numbers are written with "."
  // by the C library and libxml2 only under the "C" numeric locale.
  std::setlocale(LC_NUMERIC, "C");
  QGuiApplication::setQuitOnLastWindowClosed(false);
  D_->Keyboard = std::make_unique<KeyboardAfterModal>();
  D_->App->installEventFilter(D_->Keyboard.get());
  InstallQtUiServices();
  gRunning = true;
}

QtApplication::~QtApplication() {
  QtShowBusyCursor(false);
  RemoveQtUiServices();
  D_->App->removeEventFilter(D_->Keyboard.get());
  D_->Keyboard.reset();
  D_->App.reset();
  gRunning = false;
}

bool QtApplication::running() { return gRunning; }

void QtActivateWindow(QWidget* Window) {
  if (Window) ActivateWindow(Window->window());
}

void QtHideForReshow(QWidget* Window) {
  if (!Window) return;
  QWidget* w = Window->window();
  w->hide();
  // Also a window hidden a moment ago (the end of the last stop) may not
  // have been let go yet.
  if (!w->windowHandle()) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
  if (!screen || !WindowManagerRuns(c, *screen)) return;
  xcb_flush(c);
  // Until the manager has let the window go, within a bound: a manager
  // that never answers holds the window no longer than that.
  const auto id = static_cast<xcb_window_t>(w->winId());
  QElapsedTimer waited;
  waited.start();
  while (ManagedByWindowManager(c, id) && waited.elapsed() < 2000) QThread::msleep(5);
}

bool QtInstallCzechTranslations() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // The widgets' own names of months and days (the calendars, the date
  // editors) follow Qt's default locale. Only Qt's: the process's C locale
  // stays as it is, and the program's numbers and dates go through its
  // format settings.
  QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
  // "qt_cs" pulls in the modules' catalogues (qtbase_cs and the others the
  // system has); the translator lives as long as the application.
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qt_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

std::uint64_t QtEventsDelivered() { return gEvents.load(std::memory_order_relaxed); }

void QtShowBusyCursor(bool Busy) {
  if (Busy == gBusy || !QGuiApplication::instance()) return;
  if (Busy)
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  else
    QGuiApplication::restoreOverrideCursor();
  gBusy = Busy;
}

bool QtBusyCursorShown() { return gBusy; }

}  // namespace ny
