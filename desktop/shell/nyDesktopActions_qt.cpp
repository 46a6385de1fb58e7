// The desktop window's built-in actions, status panels, tray icon and
// keyboard-wedge reader on the main form (see nyDesktopActions.h).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

#include "calc/nyCalcs.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyVersionInfo.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyForms.h"
#include "desktop/help/nyHelpView.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDesktopActions.h"
#include "desktop/shell/nyDesktops.h"
#include "desktop/text/nyTextEdits.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "documents/nyXsl.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

TNyDesktopActions* gActions = nullptr;

QColor Rgb(std::uint32_t C) { return QColor((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF); }

// The six frames of the tray animation: a dot going round a ring.
std::string TrayFramePng(int Frame) {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 90, 160), 2));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    static const QPointF dots[6] = {{8, 3}, {12.3, 5.5}, {12.3, 10.5}, {8, 13}, {3.7, 10.5}, {3.7, 5.5}};
    p.setBrush(QColor(230, 120, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(dots[Frame % 6], 2.5, 2.5);
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

void DrawLinkImage(QPainter& P, int X, int Y, int I) {
  // 0 no login (grey), 1 not connected (red), 2..5 traffic: a green lamp
  // with a light that moves round.
  const QRect r(X + 2, Y + 2, 12, 12);
  P.save();
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QColor(60, 60, 60));
  P.setBrush(I == 0 ? QColor(160, 160, 160) : I == 1 ? QColor(200, 30, 30) : QColor(30, 160, 40));
  P.drawEllipse(r);
  if (I >= 2) {
    static const QPoint spots[4] = {{5, 5}, {11, 5}, {11, 11}, {5, 11}};
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(200, 255, 200));
    P.drawEllipse(QPoint(X, Y) + spots[(I - 2) % 4], 2, 2);
  }
  P.restore();
}

void DrawStatusPanel(QPainter& P, const QRect& Rect, int Index, int Count, const std::string& Text, int LinkState,
                     const QColor& ButtonFace) {
  if (Index == Count - 2) {
    DrawLinkImage(P, Rect.left() - 1, Rect.top() - 1, ((LinkState % 6) + 6) % 6);
    return;
  }
  const int percent = ProgressPercent(Text);
  const int filled = Rect.width() * percent / 100;
  const QColor fill = percent >= 100 ? ButtonFace : Rgb(ProgressColor(percent));
  P.fillRect(QRect(Rect.left(), Rect.top(), filled, Rect.height()), fill);
  P.fillRect(QRect(Rect.left() + filled, Rect.top(), Rect.width() - filled, Rect.height()), ButtonFace);
}

// The status bar: one row drawn from the panel model (the desktop
// document's panels, then the connection indicator and the status text),
// each panel its width wide and beveled. The indicator and the progress
// panels are owner-drawn (DrawStatusPanel); the last panel stretches to the
// end of the bar.
class TNyStatusBarPanels final : public QWidget {
 public:
  TNyStatusBarPanels(QWidget* Parent, Handle Actions) : QWidget(Parent), Actions_(Actions) {
    setObjectName("StatusBar1");
    setMinimumHeight(std::max(fontMetrics().height() + 6, 18));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Where panel Index is drawn, its bevel included: a changed panel
  // repaints only there (with a browser view in the window every repaint
  // is composed again, so the bar never asks for more than changed).
  QRect PanelRect(int Index) const {
    auto* a = ObjectFromHandle<TNyDesktopActions>(Actions_);
    return a ? PanelRect(a->StatusPanelList(), Index) : rect();
  }
  QRect PanelRect(TNyStatusPanelList& Panels, int Index) const {
    const int count = Panels.Count();
    int x = 0;
    for (int i = 0; i < count; ++i) {
      int w = std::max(Panels.Items(i).Width, 0);
      if (i == count - 1) w = std::max(w, width() - x);
      if (i == Index) return QRect(x, 0, w, height());
      x += w + 2;
    }
    return {};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto* a = ObjectFromHandle<TNyDesktopActions>(Actions_);
    if (!a) return;
    QPainter p(this);
    TNyStatusPanelList& panels = a->StatusPanelList();
    const QColor face = palette().color(QPalette::Button);
    const int count = panels.Count();
    for (int i = 0; i < count; ++i) {
      TNyStatusPanel& panel = panels.Items(i);
      const QRect r = PanelRect(panels, i);
      if (r.width() <= 0) continue;
      if (panel.Bevel != TStatusPanelBevel::pbNone) {
        const bool raised = panel.Bevel == TStatusPanelBevel::pbRaised;
        p.setPen(palette().color(raised ? QPalette::Light : QPalette::Dark));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(palette().color(raised ? QPalette::Dark : QPalette::Light));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
      }
      const QRect inside = r.adjusted(2, 1, -2, -1);
      p.save();
      p.setClipRect(inside);
      if (panel.OnDraw) {
        panel.OnDraw(p, inside, panel);
      } else if (i == count - 2 || panel.Progress) {
        DrawStatusPanel(p, inside, i, count, panel.Text, a->Link().LinkState, face);
      } else {
        const Qt::Alignment al = panel.Alignment == TAlignment::taRightJustify ? Qt::AlignRight
                                 : panel.Alignment == TAlignment::taCenter     ? Qt::AlignHCenter
                                                                               : Qt::AlignLeft;
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(inside, al | Qt::AlignVCenter, ToQt(panel.Text));
      }
      p.restore();
    }
  }

 private:
  Handle Actions_;
};

// The keyboard-wedge reader and the input tracking: an application-wide
// event filter that only looks.
class TNyWedgeFilter final : public QObject {
 public:
  explicit TNyWedgeFilter(TNyDesktopActions* Owner) : Owner_(Owner) {}
  bool eventFilter(QObject* Watched, QEvent* E) override {
    const QEvent::Type t = E->type();
    if (t == QEvent::KeyPress) {
      // A key reaches the focused widget and then each parent it is passed
      // on to; the reader counts it once.
      auto* k = static_cast<QKeyEvent*>(E);
      if (k != LastEvent_ || k->timestamp() != LastStamp_) {
        LastEvent_ = k;
        LastStamp_ = k->timestamp();
        Key(k);
      }
    } else if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) {
      Owner_->LastInputTick_ = nyTickCount();
    }
    return QObject::eventFilter(Watched, E);
  }

 private:
  void Key(QKeyEvent* K) {
    char ch = 0;
    const int key = K->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
      ch = '\r';
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
      ch = static_cast<char>('0' + (key - Qt::Key_0));
    if (Owner_->Reader_.Key(ch, static_cast<std::uint32_t>(K->timestamp()))) {
      // The code is taken now (keys already queued behind the Enter must not
      // change it) and shown once the key has gone its way.
      const std::string code = std::exchange(Owner_->Reader_.Buffer, std::string());
      const Handle h = Owner_->GetHandle();
      auto done = [h, code] {
        if (auto* a = ObjectFromHandle<TNyDesktopActions>(h)) a->BarcodeDone(code);
      };
      // Through the program's loop, so that a wait that holds the loop's
      // work (a read of the page) never runs the desktop script's handler.
      if (QtLoop* loop = QtLoop::current())
        loop->postTo(this, done);
      else
        QMetaObject::invokeMethod(this, QtGuarded(done), Qt::QueuedConnection);
    }
    Owner_->LastInputTick_ = nyTickCount();
  }
  TNyDesktopActions* Owner_;
  const QKeyEvent* LastEvent_ = nullptr;
  quint64 LastStamp_ = ~quint64{0};
};

struct TNyDesktopActionsQt {
  TNyStatusBarPanels* Panels = nullptr;
  // The panel model shown: the desktop document's (bound) or this own one.
  TNyStatusPanelList OwnList;
  TNyStatusPanelList* List = &OwnList;
  QMenu* TaskBarPopupMenu = nullptr;
  std::unique_ptr<ITrayIcon> Tray;
  std::unique_ptr<TNyWedgeFilter> Filter;
  std::vector<std::string> TrayFrames;
  // The frames as the window's icons, read once: the animation shows one
  // every 50 ms while the window is hidden.
  std::vector<QIcon> TrayIcons;
  // The window's own icon while the tray's animation shows in its place.
  QIcon OwnIcon;
  bool Destroying = false;
};

const ClassInfo& TNyDesktopActions::StaticClassInfo() {
  static const ClassInfo info("TNyDesktopActions", &TComponent::StaticClassInfo(), nullptr);
  return info;
}

TNyDesktopActions* DesktopActions() { return gActions; }

namespace {

// The focused text editor, one of three kinds.
struct FocusedEdit {
  QLineEdit* Line = nullptr;
  QTextEdit* Text = nullptr;
  QPlainTextEdit* Plain = nullptr;
  FocusedEdit() {
    QWidget* f = QApplication::focusWidget();
    Line = qobject_cast<QLineEdit*>(f);
    Text = qobject_cast<QTextEdit*>(f);
    Plain = qobject_cast<QPlainTextEdit*>(f);
  }
  bool Any() const { return Line || Text || Plain; }
  bool ReadOnly() const {
    return Line ? Line->isReadOnly() : Text ? Text->isReadOnly() : Plain ? Plain->isReadOnly() : true;
  }
  bool HasSelection() const {
    return Line ? Line->hasSelectedText()
                : Text ? Text->textCursor().hasSelection() : Plain ? Plain->textCursor().hasSelection() : false;
  }
  bool HasText() const {
    return Line ? !Line->text().isEmpty()
                : Text ? !Text->document()->isEmpty() : Plain ? !Plain->document()->isEmpty() : false;
  }
  bool CanUndo() const {
    return Line ? Line->isUndoAvailable()
                : Text ? Text->document()->isUndoAvailable() : Plain ? Plain->document()->isUndoAvailable() : false;
  }
};

bool ClipboardHasText() {
  const QClipboard* c = QGuiApplication::clipboard();
  return c && !c->text().isEmpty();
}

// The edit actions' commands, on the focused editor.
enum EditCommand { kEditCut, kEditCopy, kEditPaste, kEditSelectAll, kEditUndo, kEditDelete };

bool EditCommandEnabled(EditCommand C) {
  const FocusedEdit f;
  if (!f.Any()) return false;
  switch (C) {
    case kEditCut: return f.HasSelection() && !f.ReadOnly();
    case kEditCopy: return f.HasSelection();
    case kEditPaste: return !f.ReadOnly() && ClipboardHasText();
    case kEditSelectAll: return f.HasText();
    case kEditUndo: return !f.ReadOnly() && f.CanUndo();
    case kEditDelete: return f.HasSelection() && !f.ReadOnly();
  }
  return false;
}

void RunEditCommand(EditCommand C) {
  const FocusedEdit f;
  if (f.Line) {
    switch (C) {
      case kEditCut: f.Line->cut(); break;
      case kEditCopy: f.Line->copy(); break;
      case kEditPaste: f.Line->paste(); break;
      case kEditSelectAll: f.Line->selectAll(); break;
      case kEditUndo: f.Line->undo(); break;
      case kEditDelete: f.Line->del(); break;
    }
  } else if (f.Text || f.Plain) {
    auto run = [C](auto* E) {
      switch (C) {
        case kEditCut: E->cut(); break;
        case kEditCopy: E->copy(); break;
        case kEditPaste: E->paste(); break;
        case kEditSelectAll: E->selectAll(); break;
        case kEditUndo: E->undo(); break;
        case kEditDelete: {
          QTextCursor c = E->textCursor();
          c.removeSelectedText();
          E->setTextCursor(c);
          break;
        }
      }
    };
    if (f.Text)
      run(f.Text);
    else
      run(f.Plain);
  }
}

}  // namespace

TNyDesktopActions::TNyDesktopActions(TNyForm* Form, TNyDesktopActionsHost Host)
    : TComponent(Form), Form_(Form), Host_(std::move(Host)), Q_(new TNyDesktopActionsQt) {
  SetName("DesktopActions");
  List_ = new TActionList(this);
  List_->SetName("DesktopActionList");
  MakeActions();
  QWidget* w = Form_->Widget();
  AttachActionList(List_, w, true);

  for (int i = 0; i < 6; ++i) {
    Q_->TrayFrames.push_back(TrayFramePng(i));
    QPixmap p;
    p.loadFromData(reinterpret_cast<const uchar*>(Q_->TrayFrames.back().data()),
                   static_cast<uint>(Q_->TrayFrames.back().size()));
    Q_->TrayIcons.emplace_back(p);
  }

  // The pop-up menu of the tray icon.
  Q_->TaskBarPopupMenu = new QMenu(w);
  Q_->TaskBarPopupMenu->setObjectName("TaskBarPopupMenu");
  for (const char* name : {"WindowRestoreAction", "WindowHideAction", "SetupApplicationRestartAction", "",
                           "HelpAboutAction", "", "FileExitAction"}) {
    if (!*name)
      Q_->TaskBarPopupMenu->addSeparator();
    else
      Q_->TaskBarPopupMenu->addAction(QtActionOf(Find(name)));
  }

  // The status bar (the desktop document puts its panels in front of the
  // indicator and the status text).
  if (auto* main = qobject_cast<QMainWindow*>(w)) {
    Q_->Panels = new TNyStatusBarPanels(main->statusBar(), GetHandle());
    main->statusBar()->addWidget(Q_->Panels, 1);
  }
  SetStatusPanelList(nullptr);

  if (Ui().NewTrayIcon) Q_->Tray = Ui().NewTrayIcon();
  if (Q_->Tray) {
    const Handle h = GetHandle();
    Q_->Tray->OnDoubleClick = [h] {
      auto* a = ObjectFromHandle<TNyDesktopActions>(h);
      if (!a) return;
      QWidget* win = a->Form_->Widget();
      a->Find(win && win->isVisible() ? "WindowHideAction" : "WindowRestoreAction")->Execute();
    };
    Q_->Tray->OnContextMenu = [h](int X, int Y) {
      if (auto* a = ObjectFromHandle<TNyDesktopActions>(h)) a->Q_->TaskBarPopupMenu->popup(QPoint(X, Y));
    };
  }

  Q_->Filter = std::make_unique<TNyWedgeFilter>(this);
  if (qApp) qApp->installEventFilter(Q_->Filter.get());
  LastInputTick_ = nyTickCount();
  gActions = this;
}

TNyDesktopActions::~TNyDesktopActions() {
  Q_->Destroying = true;
  if (gActions == this) gActions = nullptr;
  if (qApp && Q_->Filter) qApp->removeEventFilter(Q_->Filter.get());
  if (Q_->Tray) {
    Q_->Tray->hide();
    Q_->Tray->OnDoubleClick = nullptr;
    Q_->Tray->OnContextMenu = nullptr;
  }
  DetachActionList(List_);
  delete Q_;
}

TAction* TNyDesktopActions::Find(const std::string& Name) const {
  return dynamic_cast<TAction*>(List_->FindAction(Name));
}

TNyAffinityState TNyDesktopActions::State() const {
  return DesktopPeers().AffinityState ? DesktopPeers().AffinityState() : TNyAffinityState();
}

void TNyDesktopActions::MakeActions() {
  constexpr TShortCut kDel = 0x2E, kF4 = 0x73;
  // The edit actions act on the focused editor. An editor that handles a key
  // itself keeps it: the toolkit asks it before any window shortcut.
  auto edit = [](EditCommand C, const char* Name, const char* Caption, const char* Hint, TShortCut Key) {
    return TNyActionDef{.Name = Name, .Caption = Caption, .Hint = Hint, .Key = Key, .Category = "Edit",
                        .Execute = [C] { RunEditCommand(C); },
                        .Update = EnabledWhen([C] { return EditCommandEnabled(C); })};
  };
  // The class library's window actions, kept disabled.
  auto window = [](const char* Name, const char* Caption, const char* Hint) {
    return TNyActionDef{.Name = Name, .Caption = Caption, .Hint = Hint, .Category = "Window", .Enabled = false,
                        .Update = EnabledWhen([] { return false; })};
  };
  // The table builder (this member of the same name hides it).
  ny::MakeActions(
      {this, List_},
      {
          {.Name = "FileExitAction", .Caption = "Konec", .Hint = "Ukončit aplikaci", .Key = scAlt | kF4,
           .Execute = [this] { Close(); }},
          edit(kEditCut, "EditCutAction", "Vyjmout", "Cut|Cuts the selection and puts it on the Clipboard",
               scCtrl | 'X'),
          edit(kEditCopy, "EditCopyAction", "Kopírovat", "Copy|Copies the selection and puts it on the Clipboard",
               scCtrl | 'C'),
          edit(kEditPaste, "EditPasteAction", "Vložit", "Paste|Inserts Clipboard contents", scCtrl | 'V'),
          edit(kEditSelectAll, "EditSelectAllAction", "Vybrat vše", "Select All|Selects the entire document",
               scCtrl | 'A'),
          edit(kEditUndo, "EditUndoAction", "Vrátit", "Undo|Reverts the last action", scCtrl | 'Z'),
          edit(kEditDelete, "EditDeleteAction", "Vymazat", "Delete|Erases the selection", kDel),
          window("WindowClose1", "C&lose", "Close"),
          window("WindowCascade1", "&Cascade", "Cascade"),
          window("WindowTileHorizontal1", "Tile &Horizontally", "Tile Horizontal"),
          window("WindowTileVertical1", "&Tile Vertically", "Tile Vertical"),
          window("WindowMinimizeAll1", "&Minimize All", "Minimize All"),
          window("WindowArrange1", "&Arrange", "Arrange"),
          {.Name = "SetupClearCacheAction", .Caption = "Zapomenout",
           .Hint = "Zapomenout vyrovnávací paměť načtených dokumentů", .Key = scShift | scCtrl | scAlt | 'R',
           .Execute = [] {
             nyTrace("Clearing the document cache");
             CacheClear();
             nyXslCacheClear();
             ClearFastDocuments();
           }},
          {.Name = "HelpAboutAction", .Caption = "O aplikaci...", .Hint = "Zobrazit informace o aplikaci",
           .Execute = [] { ShowAboutBox(); }},
          {.Name = "OperationDummyAction", .Caption = "Operace", .Hint = "Další operace a funkce nad daty",
           .Visible = false},
          {.Name = "FileCloseAction", .Caption = "Zavřít", .Hint = "Zavřít aktivní aplikaci",
           .Execute = [this] {
             if (Host_.ClearDesktop) Host_.ClearDesktop();
           }},
          {.Name = "WindowDebuggersAction", .Caption = "Ladící okna", .Hint = "Zobrazí ladící okna",
           .Key = scShift | scCtrl | scAlt | 'D',
           .Execute = [] {
             if (DesktopPeers().DebuggerWindows) DesktopPeers().DebuggerWindows(true);
           },
           .Update = ShownWhen([] {
             return (DesktopPeers().DebuggerWindows ? DesktopPeers().DebuggerWindows(false) : 0) > 0;
           })},
          // From a menu item: the help of the item's action; else the context
          // help of the window under the mouse.
          {.Name = "HelpHelpAction", .Caption = "Co je to?", .Hint = "Nápověda k prvku v blizkosti myši",
           .Execute = [this] { nyHelpHelpExecute(Find("HelpHelpAction")); },
           .Update = EnabledWhen([] { return static_cast<bool>(Hooks().ShowHelpHook); })},
          {.Name = "WindowShowTraceAction", .Caption = "Trasování", .Hint = "Zobrazit trasovací okno",
           .Execute = [] {
             if (Hooks().ShowTraceHook) Hooks().ShowTraceHook();
           },
           .Update = [](TAction& A) {
             A.SetEnabled(static_cast<bool>(Hooks().ShowTraceHook));
             A.SetChecked(DesktopPeers().TraceWindowOpen && DesktopPeers().TraceWindowOpen());
           }},
          {.Name = "FileLoginAction", .Caption = "Přihlásit se", .Hint = "Přihlásti se k serveru",
           .Execute = [this] { Relogin(); },
           .Update = CheckedWhen([this] {
             const TNyAffinityState s = State();
             return s.Exists && s.Authenticated;
           })},
          {.Name = "FileChangePasswordAction", .Caption = "Změna hesla...", .Hint = "Změnit heslo",
           .Execute = [this] { ChangePassword(""); },
           .Update = [this, shownOdd = -1](TAction& A) mutable {
             const TNyAffinityState s = State();
             A.SetEnabled(s.Exists && s.Authenticated && DesktopPeers().ChangePassword);
             A.SetChecked(s.Exists);
             if (s.Exists && s.Expirating) {
               // The image blinks while the password is about to expire
               // (looked up once a second, not at every update).
               const int odd = static_cast<int>((nyTickCount() / 1000) % 2);
               if (odd != shownOdd) {
                 shownOdd = odd;
                 if (TNyImageServer* images = ImageServer())
                   A.SetImageIndex(images->GetImageIndex(odd ? "password" : "password2"));
               }
             }
           }},
          {.Name = "FileShowRangesAction", .Caption = "Práva a vlastnosti", .Hint = "Zobrazit práva a vlastnosti",
           .Execute = [this] {
             const TNyAffinityState s = State();
             if (!s.Exists) return;
             DialogRequest r;
             r.Kind = DialogKind::Information;
             r.Caption = nyApplicationTitle();
             r.Text = RightsText(s);
             Ui().Dialogs->show(r);
           }},
          {.Name = "WindowHideAction", .Caption = "Skrýt", .Hint = "Skýt aplikaci na lištu",
           .Execute = [this] { Hide(); }},
          {.Name = "WindowRestoreAction", .Caption = "Obnovit", .Hint = "Obnovit zobrazení aplikace",
           .Execute = [this] { RestoreTray(); }},
          {.Name = "SetupKurimoTestAction", .Caption = "Test kurimou",
           .Execute = [] {
             const std::string file = DebugRequestFile();
             std::string text;
             try {
               if (file.empty()) throw Exception("no private folder");
               text = ReadWholeFile(file);
             } catch (const std::exception&) {
               text = DefaultDebugRequest();
             }
             if (!dlgEditString("Kurimo request:", text, "xml", 0)) return;
             if (!file.empty()) {
               WriteFileAtomic(file, text, 0600, true);
             }
             std::string reply;
             const std::string result = DesktopPeers().KurimoRequest(text, reply);
             dlgViewString("Result=" + result, reply, "xml", 3);
           },
           .Update = EnabledWhen([] {
             TNyDesktop* d = Desktop();
             return DesktopPeers().KurimoRequest && d && d->HasAccess("debug");
           })},
          {.Name = "SetupApplicationRestartAction", .Caption = "Restart aplikace",
           .Hint = "Restartovat celou aplikaci", .Execute = [] { nyRestartApp(); }},
          {.Name = "SetupKurimoCommunicationAction", .Caption = "Trasování komunikace",
           .Hint = "Nastavení úrovně trasování komunikace",
           .Execute = [] {
             const int current = DesktopPeers().TraceLevel();
             if (current < 0) return;
             std::string value = std::to_string(current);
             if (!dlgInputQuery(Utf8ToCp1250("Úroveň trasování:"), value)) return;
             const int n = nyToInteger(nyTrim(value), -1);
             if (n >= 0) DesktopPeers().SetTraceLevel(n);
           },
           .Update = EnabledWhen([] { return DesktopPeers().TraceLevel && DesktopPeers().SetTraceLevel; })},
          {.Name = "SetupClearServerCacheAction", .Caption = "Zapomenout na serveru",
           .Hint = "Vymazat vyrovnávací paměť na serveru"},
          {.Name = "HelpInfoAction", .Caption = "Informace o aplikaci",
           .Hint = "Aktuální informace o aplikaci stahované ze serveru", .Execute = [this] { ShowAppInfo(true); },
           .Update = EnabledWhen([] { return static_cast<bool>(DesktopLinks().AppInfoForm); })},
      });

  // Every action starts in its updated state.
  List_->UpdateActions();
}

// ---- timer, tray, reader ---------------------------------------------------------

void TNyDesktopActions::TrayStep() {
  if (Q_->Destroying) return;
  TrayFrame_ = (TrayFrame_ + 1) % 6;
  if (!Hidden_ || !Q_->Tray) return;
  const auto frame = static_cast<std::size_t>(TrayFrame_);
  // The frame becomes the icon the window system knows for the window; the
  // widgets inside are not told each time (telling every widget of the
  // window twenty times a second was most of what a hidden program did).
  if (QWidget* w = Form_->Widget(); w && w->windowHandle()) w->windowHandle()->setIcon(Q_->TrayIcons[frame]);
  Q_->Tray->setIcon(Q_->TrayFrames[frame]);
  const std::string tip = TrayTip(Form_->Caption());
  if (Q_->Tray->toolTip() != tip) Q_->Tray->setToolTip(tip);
}

void TNyDesktopActions::Timer() {
  TrayStep();
  IdleAllCalcs();
  const TNyAffinityState s = State();
  const int Shown = Link_.LinkState;
  Link_.Step(s.Exists ? &s : nullptr);
  // Repainted only when the indicator moved: a repaint of the window is
  // costly (with a browser view in it the window is composed by the
  // graphics library), and the panels' texts repaint on their own change.
  if (Q_->Panels && Link_.LinkState != Shown) Q_->Panels->update(Q_->Panels->PanelRect(PanelCount() - 2));
  // The shortcuts of actions no menu shows follow their state too (a
  // disabled action leaves its key alone): updated every half second while
  // the window is shown (a hidden window takes no key, and an action brings
  // itself up to date before it runs).
  if (++UpdateTicks_ >= 10) {
    UpdateTicks_ = 0;
    if (QWidget* w = Form_->Widget(); w && w->isVisible()) List_->UpdateActions();
  }
}

void TNyDesktopActions::Hide() {
  QWidget* w = Form_->Widget();
  if (!w) return;
  if (!Q_->Tray || !Q_->Tray->available()) {
    // Without a notification area a hidden window could not come back.
    nyTrace("No system tray: the window is minimised instead of hidden");
    Minimize();
    return;
  }
  Q_->Tray->setIcon(Q_->TrayFrames[static_cast<std::size_t>(TrayFrame_)]);
  Q_->Tray->setToolTip(TrayTip(nyApplicationTitle()));
  Q_->Tray->show();
  if (!Hidden_) Q_->OwnIcon = w->windowIcon();
  Hidden_ = true;
  TrayStep();
  w->hide();
}

void TNyDesktopActions::RestoreTray() {
  QWidget* w = Form_->Widget();
  if (Hidden_) {
    if (Q_->Tray) Q_->Tray->hide();
    Hidden_ = false;
    // The animation's last frame goes with the tray: the window shows its
    // own icon again.
    if (w) {
      w->setWindowIcon(Q_->OwnIcon);
      if (QWindow* h = w->windowHandle()) h->setIcon(Q_->OwnIcon);
    }
  }
  if (!w) return;
  w->show();
  Restore();
  // A modal window that opened while the window was hidden stays over it,
  // with the keyboard.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != w) {
    modal->raise();
    QtActivateWindow(modal);
  }
}

void TNyDesktopActions::BarcodeDone(const std::string& Code) {
  if (Code.empty()) return;
  const std::string code = Code;
  DialogRequest r;
  r.Kind = DialogKind::Information;
  r.Caption = nyApplicationTitle();
  r.Text = "BARCODE: " + code;
  Ui().Dialogs->show(r);
}

// ---- login, password, caption ----------------------------------------------------

void TNyDesktopActions::Relogin() {
  // The old session ends on the server before its login goes, so its token
  // is no longer good for anything.
  if (DesktopPeers().DefaultLogout) {
    try {
      DesktopPeers().DefaultLogout();
    } catch (const std::exception& e) {
      nyTrace("Logout before a new login failed: " + ExceptionMessage(e));
    }
  }
  if (DesktopPeers().DropDefaultLogin) DesktopPeers().DropDefaultLogin();
  UpdateDesktopCaption();
  const std::string list = Host_.ServerList ? Host_.ServerList() : std::string();
  const bool ok = DesktopPeers().DefaultLogin && DesktopPeers().DefaultLogin(list);
  UpdateDesktopCaption();
  if (!ok) {
    // No login: the program ends through the close protocol, so every view
    // is asked; one that refuses keeps the program open, logged out.
    nyTrace("Login cancelled: closing the desktop");
    Close();
  }
}

void TNyDesktopActions::ChangePassword(const std::string& Old) {
  const TNyAffinityState s = State();
  if (!s.Exists || !s.Authenticated || !DesktopPeers().ChangePassword) return;
  if (!DesktopPeers().ChangePassword(Old)) return;
  dlgTimedOk(Utf8ToCp1250("Heslo bylo změno. Můžete se s ním nyní přihlásit..."), 5000);
  Find("FileLoginAction")->Execute();
}

void TNyDesktopActions::IdlePasswordChange() {
  if (!DesktopPeers().PendingPasswordChange) return;
  const std::string pending = DesktopPeers().PendingPasswordChange();
  if (!pending.empty()) ChangePassword(pending);
}

void TNyDesktopActions::UpdateDesktopCaption() {
  std::string title;
  const std::string caption = DesktopCaptionFor(Form_->Caption(), State(), title);
  Form_->SetCaption(caption);
  if (!title.empty()) {
    nySetApplicationTitle(title);
    QApplication::setApplicationDisplayName(ToQt(title));
  }
}

void TNyDesktopActions::ShowAppInfo(bool Hard) {
  const auto& show = DesktopLinks().AppInfoForm;
  if (!show || !DesktopPeers().AppInfo) return;
  TNyDocument* def = nullptr;
  TNyDocument* data = nullptr;
  try {
    const std::string info = DesktopPeers().AppInfo();
    if (!info.empty()) {
      def = new TNyDocument(NyUnownedOwner);
      def->SetXmlString(nyLoadDocument("/app-info/app-info.xml", false));
      data = new TNyDocument(NyUnownedOwner);
      data->SetXmlString(info);
      data->SetValues("/*/custom/hard", Hard ? "1" : "0");
      data->SetValues("/*/custom/version", nyVersion());
      show(def, data);
    }
  } catch (const std::exception& e) {
    // The information is a courtesy: its failure never stops the desktop.
    nyTrace("Application information not shown: " + ExceptionMessage(e));
  } catch (...) {
  }
  if (def) TObject::Free(def);
  if (data) TObject::Free(data);
}

// ---- window operations -----------------------------------------------------------

void TNyDesktopActions::Maximize() {
  if (QWidget* w = Form_->Widget()) {
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    w->show();
  }
}

void TNyDesktopActions::Minimize() {
  if (QWidget* w = Form_->Widget()) w->setWindowState(w->windowState() | Qt::WindowMinimized);
}

bool TNyDesktopActions::Minimized() const {
  QWidget* w = Form_->Widget();
  return w && (w->windowState() & Qt::WindowMinimized);
}

void TNyDesktopActions::Restore() {
  if (QWidget* w = Form_->Widget()) {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    BringToFront();
  }
}

void TNyDesktopActions::BringToFront() {
  if (QWidget* w = Form_->Widget()) {
    w->raise();
    w->activateWindow();
  }
}

void TNyDesktopActions::Close() {
  if (QWidget* w = Form_->Widget()) w->close();
}

// ---- status panels ---------------------------------------------------------------

TNyStatusPanelList& TNyDesktopActions::StatusPanelList() const { return *Q_->List; }

void TNyDesktopActions::SetStatusPanelList(TNyStatusPanelList* List) {
  if (Q_->List != &Q_->OwnList) Q_->List->OnChange = nullptr;
  Q_->List = List ? List : &Q_->OwnList;
  QPointer<TNyStatusBarPanels> w = Q_->Panels;
  Q_->List->OnChange = [w](int Index) {
    if (!w) return;
    if (Index < 0) w->update();
    else w->update(w->PanelRect(Index));
  };
  if (w) w->update();
}

int TNyDesktopActions::PanelCount() const { return Q_->List->Count(); }

void TNyDesktopActions::InsertProgressPanel(int Index, int Width, const std::string& Text) {
  TNyStatusPanel& p = Q_->List->Insert(Index);
  p.Width = Width;
  p.Bevel = TStatusPanelBevel::pbRaised;
  p.Progress = true;
  p.Text = Text;
  p.Percent = ProgressPercent(Text);
  Q_->List->Changed();
}

void TNyDesktopActions::SetPanelText(int Index, const std::string& Text) {
  if (Index < 0 || Index >= PanelCount()) return;
  TNyStatusPanel& p = Q_->List->Items(Index);
  if (p.Progress) p.Percent = ProgressPercent(Text);
  Q_->List->SetText(Index, Text);
}

QWidget* TNyDesktopActions::StatusPanels() const { return Q_->Panels; }

}  // namespace ny
