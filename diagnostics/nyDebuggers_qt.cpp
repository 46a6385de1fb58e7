/*
 * Provides a Qt debugger window for one script: an editor holding its source, a message list, a
 * variables/procedures/stack panel, watches and a profile panel. Attach hooks the script's
 * message, stop and profile sinks. A stop enters ShowModal's nested event loop, which the Run and
 * Step actions end with a result that OnScriptStop hands back to the script. FreeLater hides the
 * form and frees it from a zero-delay timer, through SetDebugger(nullptr) when the script still
 * points at it. Callbacks that may outlive the form reach it by handle, and the free functions at
 * the end find, create, show and tear down the forms kept in gDebuggers.
 */
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

#include "common/nyCommonFiles.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/text/nySynEditFrames.h"
#include "diagnostics/nyDebuggers.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/StringLists.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtGuard.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// Registry of live forms. The constructor appends and the destructor erases, so FindDebugger
// returns the oldest form of a script, and DoneDebuggers can loop until the vector empties.
std::vector<TNyDebuggerForm*> gDebuggers;  // oldest first

// Builds a QString from a UTF-8 literal, for the Qt widget texts below.
QString Q(const char* Utf8) { return QString::fromUtf8(Utf8); }
// Converts a UTF-8 literal to Cp1250 for the narrow-string calls here (dlgMessage, dialog fields).
std::string W(const char* Utf8) { return Utf8ToCp1250(Utf8); }

constexpr TShortCut kVkReturn = 0x0D, kVkF5 = 0x74, kVkF7 = 0x76, kVkF8 = 0x77, kVkF9 = 0x78;

// The window: its close box goes to the form.
class DebuggerWindow final : public QMainWindow {
 public:
  // Set by the form's constructor to a handle-guarded lambda, and reset to nullptr by its
  // destructor so a late close event reaches nothing.
  std::function<void()> OnCloseBox;

 protected:
  // The event is always ignored, so Qt itself never closes the window; the form decides (end the
  // modal loop, or ask and free).
  void closeEvent(QCloseEvent* E) override {
    E->ignore();
    if (OnCloseBox) QtGuardedCall(0, [&] {
        OnCloseBox();
        return 0;
      });
  }
};

// The name part of a "name=value" line, trimmed.
std::string NameOfLine(const std::string& Line) {
  // With no '=' find gives npos and the whole line is kept; for "  Count = 3" this yields "  Count
  // " and then "Count".
  std::string name = Line.substr(0, Line.find('='));
  const auto first = name.find_first_not_of(" \t");
  // A blank or whitespace-only name gives an empty string, which the callers treat as "no name".
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(" \t");
  return name.substr(first, last - first + 1);
}

// Copies a TStrings into a vector so it can be iterated with range loops and sorted.
std::vector<std::string> LinesOf(const TStrings& L) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(L.GetCount()));
  for (int i = 0; i < L.GetCount(); ++i) out.push_back(L.Get(i));
  return out;
}

// Strict ordering by AnsiCompareText, used as the comparator of the stable sorts in RefreshViews.
bool LessText(const std::string& A, const std::string& B) { return AnsiCompareText(A, B) < 0; }

// Reads a list widget's row texts back, in row order, for ShowLines and WatchLines.
std::vector<std::string> ListLines(const QListWidget* L) {
  std::vector<std::string> out;
  for (int i = 0; i < L->count(); ++i) out.push_back(FromQt(L->item(i)->text()));
  return out;
}

}  // namespace

// One nested event loop per ShowModal call; EndModal writes Result before exiting it, so ShowModal
// can return it. Loops_ holds pointers to these stack objects only while their exec runs.
struct TNyDebuggerForm::Loop {
  QEventLoop Events;
  int Result = 0;
};

// Class registration whose factory builds a form with the given owner.
const ClassInfo& TNyDebuggerForm::StaticClassInfo() {
  static const ClassInfo info("TNyDebuggerForm", &TNyForm::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyDebuggerForm(Owner); });
  return info;
}

// The window passed to TNyForm is a DebuggerWindow, which is what makes the static_cast of
// Widget() below valid.
TNyDebuggerForm::TNyDebuggerForm(TComponent* AOwner) : TNyForm(AOwner, new DebuggerWindow) {
  auto* win = static_cast<DebuggerWindow*>(Widget());
  win->setObjectName("DebuggerForm");
  win->setWindowTitle(Q("Script source"));
  win->setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  win->resize(1000, 700);
  win->setWindowState(Qt::WindowMaximized);
  const Handle self = GetHandle();
  // Captures the handle, not this: a close box clicked after the form is freed finds no object and
  // does nothing.
  win->OnCloseBox = [self] {
    if (auto* f = ObjectFromHandle<TNyDebuggerForm>(self)) f->Close();
  };

  // ---- actions ----
  FormActionList = new TActionList(this);
  FormActionList->SetName("FormActionList");
  // Every action follows the window's state (UpdateActions).
  MakeActions(
      {.Owner = this, .List = FormActionList, .Update = [this](TAction&) { UpdateActions(); }},
      {
          {.Into = &DebuggerHideAction, .Name = "DebuggerHideAction", .Caption = "Skrýt", .Hint = "Skrýt okno",
           .Key = scCtrl | 'H',
           .Execute = [this] {
             // Only hides: the form stays attached and ShowNonModal or ShowAllDebuggers shows it
             // again. UpdateActions disables this while a loop is modal.
             if (QWidget* w = Widget()) w->hide();
           }},
          {.Into = &SynEditStayOnTopAction, .Name = "SynEditStayOnTopAction", .Caption = "Navrchu",
           .Hint = "Zůstávat vždy navrchu",
           .Execute = [this] {
             QWidget* w = Widget();
             if (!w) return;
             const bool visible = w->isVisible();
             // Changing window flags hides a Qt top-level widget, so a window that was visible is
             // shown again afterwards.
             w->setWindowFlag(Qt::WindowStaysOnTopHint, !(w->windowFlags() & Qt::WindowStaysOnTopHint));
             if (visible) w->show();
             UpdateActions();
           }},
          {.Into = &PriorMessageAction, .Name = "PriorMessageAction", .Caption = "Přechozí zpráva",
           .Hint = "Předchozí zpráva", .Key = scAlt | kVkF7,
           .Execute = [this] { SelectMessage(SelectedMessage() - 1); }},
          {.Into = &NextMessageAction, .Name = "NextMessageAction", .Caption = "Následující zpráva",
           .Hint = "Přechod na následující zprávu", .Key = scAlt | kVkF8,
           .Execute = [this] { SelectMessage(SelectedMessage() + 1); }},
          {.Into = &ClearMessagesAction, .Name = "ClearMessagesAction", .Caption = "Smazat", .Hint = "Smazat zprávy",
           .Key = scShift | scCtrl | kVkF8,
           .Execute = [this] {
             // Clears only the list; positions live in the items, so nothing else needs resetting.
             MessageMemo->clear();
             UpdateActions();
           }},
          {.Into = &DebuggerProfilAction, .Name = "DebuggerProfilAction", .Caption = "Profil",
           .Hint = "Zobrazit profil", .Key = scCtrl | 'P', .Execute = [this] { SetProfiling(!Profiling_); }},
          // Ctrl+A is Animovat's alone: one key on two actions would fire neither.
          {.Into = &DebuggerAnimateAction, .Name = "DebuggerAnimateAction", .Caption = "Animovat",
           .Hint = "Animovat běh scriptu", .Key = scCtrl | 'A',
           .Execute = [this] {
             // With Animate on, empty trace steps reach OnScriptMessage, which then waits and
             // moves the caret on each one.
             Animate_ = !Animate_;
             UpdateActions();
           }},
          {.Into = &DebuggerDebugAction, .Name = "DebuggerDebugAction", .Caption = "Ladit",
           .Hint = "Zapnout ladící funkce pro zvolený skript", .Key = scCtrl | 'D',
           .Execute = [this] {
             if (!Script_) return;
             // Off to on only sets the flag; on to off ends this window, below.
             if (!Script_->GetDebug()) {
               Script_->SetDebug(true);
               UpdateActions();
               return;
             }
             // Switching it off frees this window: never from inside its own
             // action or stop loop.
             if (IsModal()) {
               // ShowModal frees the form once its last loop has ended, and the run result lets
               // the script go on meanwhile.
               DetachAfterLoops_ = true;
               EndModal(kDebuggerRunResult);
             } else {
               FreeLater();
             }
           }},
          {.Into = &DebuggerSaveToFileAction, .Name = "DebuggerSaveToFileAction", .Caption = "Uložit...",
           .Hint = "Uložit do souboru", .Key = scCtrl | 'S', .Execute = [this] { SaveToFile(); }},
          {.Into = &DebuggerApplyAction, .Name = "DebuggerApplyAction", .Caption = "Použít",
           .Hint = "Použít změny ve skriptu", .Execute = [this] { Apply(); }},
          {.Into = &DebuggerBreakpointAction, .Name = "DebuggerBreakpointAction", .Caption = "Breakpoint",
           .Hint = "Nastavit/zrušit ladící bod", .Key = kVkF5,
           .Execute = [this] { ToggleBreakpoint(NySynEditFrame->GetCaretXY().Y); }},
          {.Into = &DebuggerRunAction, .Name = "DebuggerRunAction", .Caption = "Run",
           .Hint = "Pokračovat v provádění skriptu", .Key = kVkF9,
           .Execute = [this] { EndModal(kDebuggerRunResult); }},
          {.Into = &DebuggerStepIntoAction, .Name = "DebuggerStepIntoAction", .Caption = "Step",
           .Hint = "Provést jeden řádek skriptu", .Key = kVkF7,
           .Execute = [this] { EndModal(kDebuggerStepResult); }},
      });
  AttachActionList(FormActionList, win, true);
  // The toggle actions show a check state, which UpdateActions keeps in step with the form.
  for (TAction* a : {SynEditStayOnTopAction, DebuggerProfilAction, DebuggerAnimateAction, DebuggerDebugAction,
                     DebuggerBreakpointAction})
    QtActionOf(a)->setCheckable(true);

  // ---- tool bar ----
  ToolBar1 = new QToolBar(win);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setToolTip(Q("Ovládací panel"));
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ToolBar1->setMovable(false);
  // A nullptr entry in this list becomes a tool bar separator.
  for (TAction* a : {DebuggerHideAction, SynEditStayOnTopAction, static_cast<TAction*>(nullptr), DebuggerApplyAction,
                     DebuggerSaveToFileAction, static_cast<TAction*>(nullptr), DebuggerAnimateAction,
                     DebuggerProfilAction, static_cast<TAction*>(nullptr), DebuggerRunAction}) {
    if (a) ToolBar1->addAction(QtActionOf(a));
    else ToolBar1->addSeparator();
  }
  // A tool button drops a trailing "..." of its action's text: the button
  // reads as the action's caption.
  QtActionOf(DebuggerSaveToFileAction)->setIconText(Q("Uložit..."));
  win->addToolBar(ToolBar1);

  // ---- the middle: profile panel, editor and the right-hand panel ----
  auto* central = new QWidget(win);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Hidden until SetProfiling(true) shows it; the three value labels are the ones
  // RefreshProfileFigures rewrites.
  ProfilePanel = new QWidget(central);
  ProfilePanel->setObjectName("ProfilePanel");
  auto* prof = new QHBoxLayout(ProfilePanel);
  prof->setContentsMargins(4, 2, 4, 2);
  // Adds a label to the panel's row and returns it, so the value labels can be kept as fields
  // while caption labels are left to their parent.
  auto label = [&](const char* Text) {
    auto* l = new QLabel(Q(Text), ProfilePanel);
    prof->addWidget(l);
    return l;
  };
  label("Čas:");
  TimeLabel = label("...");
  TimeLabel->setObjectName("TimeLabel");
  label("Celkem:");
  TotalLabel = label("...");
  TotalLabel->setObjectName("TotalLabel");
  label("Relativně:");
  FactorLabel = label("...");
  FactorLabel->setObjectName("FactorLabel");
  prof->addStretch(1);
  ProfilePanel->hide();
  column->addWidget(ProfilePanel);

  // Editor and right-hand panel sit above, the message list below, sharing height 4:1; the editor
  // and right panel share width 3:1.
  auto* vsplit = new QSplitter(Qt::Vertical, central);
  auto* hsplit = new QSplitter(Qt::Horizontal, vsplit);
  NySynEditFrame = new TNySynEditFrame(this);
  NySynEditFrame->SetName("NySynEditFrame");
  NySynEditFrame->SetExtension("PAS");
  // The window's "Uložit..." owns Ctrl+S.
  NySynEditFrame->SynEditSaveAction->SetShortCut(0);
  hsplit->addWidget(NySynEditFrame->Widget());

  auto* right = new QWidget(hsplit);
  auto* rightCol = new QVBoxLayout(right);
  rightCol->setContentsMargins(0, 0, 0, 0);
  rightCol->setSpacing(2);
  TabControl1 = new QTabBar(right);
  TabControl1->setObjectName("TabControl1");
  TabControl1->setToolTip(Q("Ladící informace"));
  TabControl1->setDrawBase(false);
  // Tab index order matters: DebuggerTabFlag turns the index into the view flags RefreshViews
  // reads.
  for (const char* t : {"&Global", "&Local", "P&roc", "&Param", "&Stack"}) TabControl1->addTab(Q(t));
  rightCol->addWidget(TabControl1);
  ShowList = new QListWidget(right);
  ShowList->setObjectName("ShowList");
  // Show list and watch list share the right column 3:1.
  rightCol->addWidget(ShowList, 3);
  WatchValues = new QListWidget(right);
  WatchValues->setObjectName("WatchValues");
  WatchValues->setToolTip(Q("Sledované hodnoty"));
  rightCol->addWidget(WatchValues, 1);
  hsplit->addWidget(right);
  hsplit->setStretchFactor(0, 3);
  hsplit->setStretchFactor(1, 1);
  vsplit->addWidget(hsplit);

  // Each item keeps its source position packed in Qt::UserRole (AddMessage), read back by
  // MessagePos.
  MessageMemo = new QListWidget(vsplit);
  MessageMemo->setObjectName("MessageMemo");
  MessageMemo->setToolTip(Q("Přehled zpráv"));
  vsplit->addWidget(MessageMemo);
  vsplit->setStretchFactor(0, 4);
  vsplit->setStretchFactor(1, 1);
  column->addWidget(vsplit, 1);
  win->setCentralWidget(central);

  // ---- the message list's popup menu ----
  MessagesPopupMenu = new QMenu(MessageMemo);
  MessagesPopupMenu->setObjectName("MessagesPopupMenu");
  MessagesPopupMenu->addAction(QtActionOf(NextMessageAction));
  MessagesPopupMenu->addAction(QtActionOf(PriorMessageAction));
  // Added to the list widget too, since a QAction's shortcut only works on a widget it belongs to;
  // WidgetShortcut makes Return act only while the list has focus.
  auto* source = new QAction(Q("Zdroj"), MessageMemo);
  source->setObjectName("SourceMenuItem");
  source->setToolTip(Q("Skok do zdrojového kódu"));
  source->setStatusTip(source->toolTip());
  source->setShortcut(ShortCutToKeySequence(kVkReturn));
  source->setShortcutContext(Qt::WidgetShortcut);
  MessageMemo->addAction(source);
  MessagesPopupMenu->addAction(source);
  MessagesPopupMenu->addSeparator();
  MessagesPopupMenu->addAction(QtActionOf(ClearMessagesAction));
  MessageMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  // Actions are updated first so Next, Prior and Clear in the menu match the current row.
  QObject::connect(MessageMemo, &QWidget::customContextMenuRequested, win, [this](const QPoint& P) {
    UpdateActions();
    MessagesPopupMenu->popup(MessageMemo->viewport()->mapToGlobal(P));
  });
  // With no current row, currentRow is -1, which SelectMessage reads as "the last message".
  QObject::connect(source, &QAction::triggered, win, QtGuarded([this] { SelectMessage(MessageMemo->currentRow()); }));
  QObject::connect(MessageMemo, &QListWidget::itemDoubleClicked, win,
                   QtGuarded([this](QListWidgetItem* I) { SelectMessage(MessageMemo->row(I)); }));
  // Releasing the mouse over the list gives the focus back to the editor.
  QObject::connect(MessageMemo, &QListWidget::itemClicked, win, [this](QListWidgetItem*) {
    // A single click keeps the row selected but sends typing back to the editor.
    NySynEditFrame->Editor()->setFocus();
    UpdateActions();
  });

  // ---- views ----
  QObject::connect(TabControl1, &QTabBar::currentChanged, win, QtGuarded([this](int Index) {
                     // Each tab change replaces the flags and rebuilds both lists.
                     ViewFlags_ = DebuggerTabFlag(Index);
                     RefreshViews();
                   }));
  QObject::connect(ShowList, &QListWidget::itemDoubleClicked, win,
                   QtGuarded([this](QListWidgetItem* I) { ShowListDoubleClicked(ShowList->row(I)); }));
  QObject::connect(WatchValues, &QListWidget::itemDoubleClicked, win,
                   QtGuarded([this](QListWidgetItem* I) { WatchValuesDoubleClicked(WatchValues->row(I)); }));

  // ---- the editor ----
  NySynEditFrame->OnLineProfile = [this](TObject*, int Line, int& Percent) {
    // Gutter profile shading for a line, from the accumulated line times and their total.
    Percent = DebuggerLinePercent(LineTimes_, TotalTime_, Line);
  };
  NySynEditFrame->OnLineMark = [this](TObject*, int Line, bool& Marked) {
    // Breakpoint marks come straight from the script, so the gutter follows SetBreakpoint without
    // state of its own.
    Marked = Script_ && Script_->IsBreakpoint(Line);
  };
  NySynEditFrame->OnPositionChange = [this](TObject*) {
    // A caret move changes which line's time the panel shows and whether Breakpoint is checked.
    RefreshProfileFigures();
    UpdateActions();
  };
  NySynEditFrame->OnGutterClick = [this](TObject*, int Line) { ToggleBreakpoint(Line); };
  QObject::connect(NySynEditFrame->Editor(), &QPlainTextEdit::textChanged, win, [this] {
    // Attach sets Loading_ around SetText, so loading the source never counts as an edit.
    if (Loading_) return;
    // Changed_ drives the close question, NotApplied_ the Apply action; an edit sets both.
    Changed_ = NotApplied_ = true;
    UpdateActions();
  });

  // Ticks every 2000 ms into ProfileTick; only SetProfiling(true) starts it.
  Timer1 = new QTimer(win);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(2000);
  QObject::connect(Timer1, &QTimer::timeout, win, QtGuarded([this] { ProfileTick(); }));

  gDebuggers.push_back(this);
  UpdateActions();
}

TNyDebuggerForm::~TNyDebuggerForm() {
  // A loop still running (its script went) ends; ShowModal notices the
  // window is gone.
  for (Loop* l : Loops_) l->Events.exit(0);
  Loops_.clear();
  std::erase(gDebuggers, this);
  // The widgets outlive this part of the form: nothing of theirs may call
  // back into it.
  if (QWidget* w = Widget()) {
    static_cast<DebuggerWindow*>(w)->OnCloseBox = nullptr;
    // Disconnects every child's connection whose receiver is the window; the lambdas connected
    // with win as context capture this.
    for (QObject* o : w->findChildren<QObject*>()) QObject::disconnect(o, nullptr, w, nullptr);
    Timer1->stop();
  }
  // The editor's callbacks capture this and are cleared so the surviving frame cannot call into a
  // freed form.
  if (NySynEditFrame) {
    NySynEditFrame->OnLineProfile.Clear();
    NySynEditFrame->OnLineMark.Clear();
    NySynEditFrame->OnPositionChange.Clear();
    NySynEditFrame->OnGutterClick.Clear();
  }
  // Detaches only while the script still names this form; its stop sink and profiling are switched
  // off only once no debugger is left on it.
  if (Script_ && !Script_->IsDestroying()) {
    if (Script_->Debugger() == this) Script_->SetDebugger(nullptr);
    if (!Script_->Debugger()) {
      Script_->OnDebug = nullptr;
      // Profiling switched on here ends with the window.
      if (Profiling_) Script_->SetProfiled(false);
    }
  }
}

void TNyDebuggerForm::Attach(TNyScript* S) {
  // S must be non-null: it is dereferenced at once.
  Script_ = S;
  S->SetDebugger(this);
  const Handle h = GetHandle();
  // The message and profile sinks run at every statement or instruction:
  // they hold the window itself, which is safe because the window's
  // destructor detaches it (SetDebugger(nil) empties both) before anything
  // of it goes. The stop sink, which SetDebugger leaves, goes by handle.
  S->OnMessage = [this](TNyScript* Sender, TTextPoint Pos, std::uint8_t Kind, const std::string& Text) {
    // An empty trace is a plain statement step; it is dropped unless animating, so normal runs
    // don't wait or redraw on every line.
    if (Kind == smkTrace && Text.empty() && !Animate_) return;  // a plain statement step
    OnScriptMessage(Sender, Pos, Kind, Text);
  };
  S->OnDebug = [h](TNyScript* Sender, std::uint8_t& Answer) {
    // Zeroed first, so a stop after the form is gone answers 0.
    Answer = 0;
    if (auto* f = ObjectFromHandle<TNyDebuggerForm>(h)) f->OnScriptStop(Sender, Answer);
  };
  S->OnProfile = [this](TNyScript* Sender, int ProcNo, int Line, double Time) {
    OnScriptProfile(Sender, ProcNo, Line, Time);
  };
  Loading_ = true;
  NySynEditFrame->SetText(S->GetSource());
  Loading_ = false;
  // The caption names the script; Changed_ and NotApplied_ start false for the newly loaded text.
  SetCaption("Script: " + S->GetScriptName());
  Changed_ = NotApplied_ = false;
  UpdateActions();
}

// ---- sinks ----------------------------------------------------------------------------

void TNyDebuggerForm::OnScriptMessage(TNyScript*, TTextPoint Pos, std::uint8_t Kind, const std::string& Text) {
  // After FreeLater, messages are dropped.
  if (Closing_) return;
  // For kind 3, or a trace while animating, the wait comes first, then the caret moves and the
  // views show the new state.
  if (Kind == 3 || (Kind == smkTrace && Animate_)) {
    AnimateWait();
    MoveTo(Pos.Y, Pos.X);
    RefreshViews();
  }
  if (!Text.empty()) {
    // Only messages with text are listed, each remembering its line and column.
    AddMessage(DebuggerMessageLine(Kind, Text), DebuggerPackPos(Pos.Y, Pos.X));
    // A compiler message also moves the editor to the error.
    if (Kind == smkCompiler) MoveTo(Pos.Y, Pos.X);
  }
}

void TNyDebuggerForm::OnScriptStop(TNyScript*, std::uint8_t& Answer) {
  Answer = 0;
  // A closing or unattached form answers 0 without showing anything.
  if (Closing_ || !Script_) return;
  // Every stop shows where it stopped and what the variables hold now.
  MoveTo(Script_->CurrentSourcePos(), 1);
  RefreshViews();
  // The nested loop's result is the Run or Step result, or 0 from Close or the destructor, turned
  // into the script's answer.
  Answer = DebuggerAnswerOf(ShowModal());
}

void TNyDebuggerForm::OnScriptProfile(TNyScript*, int ProcNo, int Line, double Time) {
  if (Line > 0) {
    if (LineTimes_.size() < static_cast<std::size_t>(Line)) LineTimes_.resize(static_cast<std::size_t>(Line), 0.0);
    LineTimes_[static_cast<std::size_t>(Line - 1)] += Time;
  }
  // A record outside any procedure (-1) has no procedure entry.
  if (ProcNo < 0) return;
  // ProcNo 2 on an empty vector grows it to size 3 and adds to index 2.
  if (ProcTimes_.size() < static_cast<std::size_t>(ProcNo) + 1)
    ProcTimes_.resize(static_cast<std::size_t>(ProcNo) + 1, 0.0);
  ProcTimes_[static_cast<std::size_t>(ProcNo)] += Time;
}

void TNyDebuggerForm::AnimateWait() {
  // The delay comes from DebuggerAnimateWait with the Control and Shift states; 0 or less means no
  // pause.
  const int ms = DebuggerAnimateWait(Ui().Input->isDown(InputKey::Control), Ui().Input->isDown(InputKey::Shift));
  if (ms > 0) CurrentClock().sleepFor(ms);
}

// ---- showing -----------------------------------------------------------------------

int TNyDebuggerForm::ShowModal() {
  QWidget* w = Widget();
  // Returns 0 at once with no window or once closing, so a stop then answers 0.
  if (!w || Closing_) return 0;
  Loop loop;
  const Handle self = GetHandle();
  // The modality changes only while the window is hidden; shown again
  // before the window manager has let it go, it could stay unmapped, and
  // its modality would block every window with none to be seen.
  QtHideForReshow(w);
  w->setWindowModality(Qt::ApplicationModal);
  // Each nested stop pushes its own loop; EndModal ends only the newest, so the inner stop returns
  // first.
  Loops_.push_back(&loop);
  UpdateActions();
  w->show();
  w->raise();
  QtActivateWindow(w);
  ModalHost::run([&] {
    loop.Events.exec();
    return loop.Result;
  });
  // The form may have been freed while the loop ran; comparing via the handle avoids touching a
  // freed this.
  auto* f = ObjectFromHandle<TNyDebuggerForm>(self);
  if (f != this) return loop.Result;  // the window went meanwhile
  std::erase(Loops_, &loop);
  // Only when the outermost loop has ended is the window hidden and its modality dropped; outer
  // loops keep it modal.
  if (Loops_.empty()) {
    if (QWidget* ww = Widget()) {
      ww->hide();
      ww->setWindowModality(Qt::NonModal);
    }
    // Debug switched off while stopped: the free is done here, after every loop has returned.
    if (DetachAfterLoops_) {
      DetachAfterLoops_ = false;
      FreeLater();
    }
  }
  UpdateActions();
  return loop.Result;
}

void TNyDebuggerForm::EndModal(int Result) {
  // With no loop running this is a no-op, so Run or Step out of a stop does nothing.
  if (Loops_.empty()) return;
  Loops_.back()->Result = Result;
  Loops_.back()->Events.exit(Result);
}

void TNyDebuggerForm::ShowNonModal() {
  QWidget* w = Widget();
  if (!w || Closing_) return;
  // Shows without modality or a loop; the script keeps running.
  w->show();
  w->raise();
  w->activateWindow();
  UpdateActions();
}

void TNyDebuggerForm::Close() {
  if (Closing_) return;
  // A modal window does not ask or free: it ends its loop with 0 and stays attached.
  if (IsModal()) {
    // A modal window is hidden: its loop answers 0 (run on).
    EndModal(0);
    return;
  }
  // Not modal: the form is freed only if CloseQuery agrees.
  if (!CloseQuery()) return;
  FreeLater();
}

bool TNyDebuggerForm::CloseQuery() {
  // With nothing changed since loading or the last save, closing needs no question.
  if (!Changed_) return true;
  return dlgMessage(W("Text skriptu byl změněn, opravdu skončit?"), dtConfirmation, dbYes | dbNo) == dbYes;
}

void TNyDebuggerForm::FreeLater() {
  // Closing_ makes this idempotent and turns the sinks, ShowModal and ShowNonModal into no-ops;
  // GetScriptDebugger replaces such a form.
  if (Closing_) return;
  Closing_ = true;
  if (QWidget* w = Widget()) {
    w->hide();
    Timer1->stop();  // a child of the window
  }
  const Handle self = GetHandle();
  // Runs after the current action or call has unwound, and resolves the handle again since the
  // form may already be gone.
  QTimer::singleShot(0, qApp, [self] {
    auto* f = ObjectFromHandle<TNyDebuggerForm>(self);
    // A form whose loop still runs is left alone here.
    if (!f || f->IsModal()) return;
    TNyScript* s = f->Script_;
    // Freeing via SetDebugger keeps the script from holding a freed pointer.
    if (s && !s->IsDestroying() && s->Debugger() == f) s->SetDebugger(nullptr);  // frees f
    else TObject::Free(f);
  });
}

// ---- messages ------------------------------------------------------------------------

void TNyDebuggerForm::AddMessage(const std::string& Line, std::uint32_t Packed) {
  auto* item = new QListWidgetItem(ToQt(Line));
  // The packed position is stored as an unsigned int in the item's user data.
  item->setData(Qt::UserRole, static_cast<uint>(Packed));
  MessageMemo->addItem(item);
  // The newest message becomes current, so Prior steps back from it.
  MessageMemo->setCurrentRow(MessageMemo->count() - 1);
  UpdateActions();
}

int TNyDebuggerForm::MessageCount() const { return MessageMemo->count(); }

std::string TNyDebuggerForm::MessageText(int Index) const {
  const QListWidgetItem* i = MessageMemo->item(Index);
  return i ? FromQt(i->text()) : std::string();
}

std::uint32_t TNyDebuggerForm::MessagePos(int Index) const {
  const QListWidgetItem* i = MessageMemo->item(Index);
  return i ? static_cast<std::uint32_t>(i->data(Qt::UserRole).toUInt()) : 0;
}

int TNyDebuggerForm::SelectedMessage() const { return MessageMemo->currentRow(); }

void TNyDebuggerForm::SelectMessage(int Index) {
  const int count = MessageMemo->count();
  // -1 stands for the last row: with 4 messages it becomes 3; with none it becomes -1 and returns.
  // SelectedMessage()-1 from row 0 also gives -1.
  if (Index == -1) Index = count - 1;
  if (Index < 0 || Index >= count) return;
  MessageMemo->setCurrentRow(Index);
  const std::uint32_t p = MessagePos(Index);
  // Unpacks the stored position into line and column.
  MoveTo(DebuggerPosLine(p), DebuggerPosColumn(p));
  NySynEditFrame->Editor()->setFocus();
  UpdateActions();
}

void TNyDebuggerForm::MoveTo(int Line, int Column) {
  // Lines below 1 are ignored, and columns are clamped to at least 1.
  if (Line < 1) return;
  NySynEditFrame->SetExecutionLine(Line);
  NySynEditFrame->SetCaretXY({std::max(1, Column), Line});
}

// ---- views ---------------------------------------------------------------------------

void TNyDebuggerForm::SelectTab(int Index) {
  // setCurrentIndex emits currentChanged, whose slot refreshes; reselecting the same tab emits
  // nothing, so the refresh is done here.
  if (TabControl1->currentIndex() != Index) TabControl1->setCurrentIndex(Index);  // refreshes
  else {
    ViewFlags_ = DebuggerTabFlag(Index);
    RefreshViews();
  }
}

void TNyDebuggerForm::RefreshViews() {
  // ShowRows_ stays parallel to ShowList's rows, so both are cleared and filled together.
  ShowList->clear();
  ShowRows_.clear();
  WatchValues->clear();
  if (!Script_) return;
  std::vector<std::pair<std::string, int>> entries;
  // The stack view shows only the call stack, in the script's order and unsorted.
  if (ViewFlags_ & dvStack) {
    TStringList stack;
    Script_->GetCallStack(stack);
    for (const std::string& s : LinesOf(stack)) entries.emplace_back(s, 0);
  } else {
    if (ViewFlags_ & dvProcs) {
      TStringList procs;
      Script_->GetProcList(procs, true);
      const std::vector<int> rows = Script_->GetProcRows();
      for (int i = 0; i < procs.GetCount(); ++i)
        entries.emplace_back(procs.Get(i), static_cast<std::size_t>(i) < rows.size() ? rows[i] : 0);
    }
    TStringList values;
    // Flags can combine; each kind appends to the same list.
    if (ViewFlags_ & dvGlobals) Script_->GetGlobalsText(values);
    if (ViewFlags_ & dvLocals) Script_->GetLocalsText(values);
    if (ViewFlags_ & dvParams) Script_->GetParamsText(values);
    for (const std::string& s : LinesOf(values)) entries.emplace_back(s, 0);
    // Procedures and values are sorted together; rows travel with their text because pairs are
    // sorted, and stable_sort keeps equal texts in their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& A, const auto& B) { return LessText(A.first, B.first); });
  }
  for (const auto& [text, row] : entries) {
    ShowList->addItem(ToQt(text));
    ShowRows_.push_back(row);
  }
  // Watch values are fetched only when some names are watched, then sorted by text.
  if (!WatchNames_.empty()) {
    TStringList names, watches;
    for (const std::string& n : WatchNames_) names.Add(n);
    Script_->GetWatches(watches, names);
    std::vector<std::string> lines = LinesOf(watches);
    std::stable_sort(lines.begin(), lines.end(), LessText);
    for (const std::string& s : lines) WatchValues->addItem(ToQt(s));
  }
}

std::vector<std::string> TNyDebuggerForm::ShowLines() const { return ListLines(ShowList); }
std::vector<std::string> TNyDebuggerForm::WatchLines() const { return ListLines(WatchValues); }

void TNyDebuggerForm::ShowListDoubleClicked(int Row) {
  if (Row < 0 || Row >= ShowList->count()) return;
  const std::string line = FromQt(ShowList->item(Row)->text());
  // Switches on the exact flags, so combined flags fall to default and do nothing.
  switch (ViewFlags_) {
    case dvGlobals:
    case dvLocals:
    case dvParams: {
      // "Count = 3" adds the watch "Count", unless a watch of that name (by AnsiCompareText) is
      // already there.
      const std::string name = NameOfLine(line);
      if (name.empty()) return;
      for (const std::string& n : WatchNames_)
        if (AnsiCompareText(n, name) == 0) return;
      WatchNames_.push_back(name);
      RefreshViews();
      break;
    }
    case dvProcs:
      // Entries of the profile's list carry times, not rows: they lead nowhere.
      if (static_cast<std::size_t>(Row) < ShowRows_.size() && ShowRows_[static_cast<std::size_t>(Row)] > 0) {
        NySynEditFrame->SetCaretXY({1, ShowRows_[static_cast<std::size_t>(Row)]});
        NySynEditFrame->Editor()->setFocus();
      }
      break;
    default: break;
  }
}

void TNyDebuggerForm::WatchValuesDoubleClicked(int Row) {
  if (Row < 0 || Row >= WatchValues->count()) return;
  const std::string name = NameOfLine(FromQt(WatchValues->item(Row)->text()));
  const auto before = WatchNames_.size();
  // Removes every watch whose name matches the clicked line's name; the lists are rebuilt only if
  // one was removed.
  std::erase_if(WatchNames_, [&](const std::string& n) { return AnsiCompareText(n, name) == 0; });
  if (WatchNames_.size() != before) RefreshViews();
}

// ---- profile -------------------------------------------------------------------------

void TNyDebuggerForm::SetProfiling(bool On) {
  // Editor gutter, panel and script follow the same switch.
  Profiling_ = On;
  NySynEditFrame->SetProfiled(On);
  ProfilePanel->setVisible(On);
  if (Script_) Script_->SetProfiled(On);
  if (!On) {
    // Switching off drops the accumulated times; RestartDebuggerProfile relies on off-then-on to
    // start the figures afresh.
    LineTimes_.clear();
    ProcTimes_.clear();
    TotalTime_ = 0.001;
    Timer1->stop();
  } else if (!Closing_) {
    Timer1->start();
  }
  NySynEditFrame->InvalidateLines();
  RefreshProfileFigures();
  UpdateActions();
}

void TNyDebuggerForm::ProfileTick() {
  if (!Profiling_) return;
  // The total is the sum of line times: {2, 0, 3} gives 5.
  TotalTime_ = std::accumulate(LineTimes_.begin(), LineTimes_.end(), 0.0);
  // On the procedure tab the list is replaced by per-procedure times, with row 0 for each entry.
  if ((ViewFlags_ & dvProcs) && Script_) {
    TStringList procs;
    Script_->GetProcList(procs, false);
    ShowList->clear();
    ShowRows_.clear();
    for (const std::string& s : DebuggerProcTimesList(LinesOf(procs), ProcTimes_)) {
      ShowList->addItem(ToQt(s));
      ShowRows_.push_back(0);
    }
  }
  NySynEditFrame->InvalidateLines();
  RefreshProfileFigures();
}

void TNyDebuggerForm::RefreshProfileFigures() {
  const int line = NySynEditFrame->GetCaretXY().Y;
  double t = 0;
  // A caret line outside the recorded lines, or profiling off, shows a time of 0.
  if (Profiling_ && line >= 1 && line <= static_cast<int>(LineTimes_.size()))
    t = LineTimes_[static_cast<std::size_t>(line - 1)];
  TimeLabel->setText(ToQt(DebuggerFormatMs(t)));
  TotalLabel->setText(ToQt(DebuggerFormatMs(TotalTime_)));
  FactorLabel->setText(ToQt(DebuggerFormatPercent(t, TotalTime_)));
}

std::string TNyDebuggerForm::TimeText() const { return FromQt(TimeLabel->text()); }
std::string TNyDebuggerForm::TotalText() const { return FromQt(TotalLabel->text()); }
std::string TNyDebuggerForm::FactorText() const { return FromQt(FactorLabel->text()); }

// ---- editing -------------------------------------------------------------------------

namespace {
// The source may be replaced only while the script runs nothing: a new
// source frees the executor that a stop or a call is still inside.
bool CanApply(TNyScript* S) { return S && !S->InDebugger() && !S->InCall() && S->GetState() != ssRunning; }
}  // namespace

namespace {
// The script of a trial compile: no debugger window is made for it.
Handle gTrialScript = kNilHandle;

// Compiles Text on a script of its own; '' when it compiles, else the
// compiler's error, its place in Pos (column X, row Y).
std::string TrialCompile(const std::string& Text, TTextPoint& Pos) {
  TNyScript* trial = nyNewScript(NyUnownedOwner);
  // The previous handle is saved and restored afterwards, so a nested trial compile leaves the
  // outer one marked.
  const Handle saved = std::exchange(gTrialScript, trial->GetHandle());
  std::string error;
  try {
    trial->SetSource(Text);
    trial->Compile(true);
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
    // A message position of 0 leaves Pos as the caller set it; otherwise the high 16 bits go to
    // the first field and the low to the second: (7 << 16) | 12 gives {7, 12}.
    if (!trial->Messages().empty())
      if (const std::uint32_t p = trial->Messages().front().Pos)
        Pos = {static_cast<int>(p >> 16), static_cast<int>(p & 0xFFFF)};
  }
  gTrialScript = saved;
  TObject::Free(trial);
  return error;
}
}  // namespace

void TNyDebuggerForm::Apply() {
  // Does nothing without unapplied text or while the script is stopped, in a call or running.
  if (!NotApplied_ || !CanApply(Script_)) return;
  const std::string text = NySynEditFrame->GetText();
  // A source that does not compile is refused: the script keeps running
  // the source it has, and the compiler's message tells why.
  TTextPoint at{1, 1};
  if (const std::string error = TrialCompile(text, at); !error.empty()) {
    OnScriptMessage(Script_, at, smkCompiler, error);
    UpdateActions();
    return;
  }
  // The new source replaces the script's code; its main block runs again
  // (its globals start anew), so its exported handlers answer as after
  // the script's start.
  const Handle self = GetHandle();
  // Keeps Applying_ set for the whole run, cleared even when an exception leaves the block;
  // ShowScriptDebugger checks it.
  struct Running {
    bool& Flag;
    explicit Running(bool& F) : Flag(F) { Flag = true; }
    ~Running() { Flag = false; }
  };
  try {
    Running running(Applying_);
    Script_->SetSource(text);
    // Cleared once SetSource succeeds, even if the main block then fails.
    NotApplied_ = false;
    Script_->RunToEnd();
  } catch (const std::exception& e) {
    // If the run freed this form, the error is passed on, since nothing of the form may be
    // touched.
    if (!ObjectFromHandle<TNyDebuggerForm>(self)) throw;
    OnScriptMessage(Script_, {1, 1}, smkRuntimeError, ExceptionMessage(e));
  }
  UpdateActions();
}

void TNyDebuggerForm::SaveToFile() {
  if (!Script_) return;
  DialogRequest r;
  r.Kind = DialogKind::SaveFile;
  r.Caption = r.Text = W("Uložit do souboru");
  std::string suffix;
  // QtFilterOf also yields the default suffix for the dialog.
  r.Fields["filter"] = QtFilterOf({{"NyScript", "*.nys"}, {W("Všechny soubory"), "*.*"}}, &suffix);
  r.Fields["default-suffix"] = suffix;
  // The last saved name is offered again.
  if (!SaveFileName_.empty()) r.Fields["filename"] = SaveFileName_;
  const DialogAnswer a = Ui().Dialogs->show(r);
  if (a.Result != mrOk) return;
  // The dialog answers with the first chosen file under "filename.0"; an empty name cancels.
  const std::string name = FieldOf(a.Fields, "filename.0");
  if (name.empty()) return;
  SaveFileName_ = name;
  // What was last applied, not the editor's unapplied text; replaced
  // atomically, so a failed write keeps the old file.
  nyStringToFile(name, Script_->GetSource());
  // Nothing is lost on closing when the editor holds what was saved.
  if (!NotApplied_) Changed_ = false;
}

// ---- actions ---------------------------------------------------------------------------

void TNyDebuggerForm::ToggleBreakpoint(int Line) {
  // Needs a script and a line of at least 1; the line is repainted so its gutter mark follows.
  if (!Script_ || Line < 1) return;
  Script_->SetBreakpoint(Line, !Script_->IsBreakpoint(Line));
  NySynEditFrame->InvalidateLine(Line);
  UpdateActions();
}

void TNyDebuggerForm::UpdateActions() {
  QWidget* w = Widget();
  const int count = MessageMemo ? MessageMemo->count() : 0;
  const int sel = MessageMemo ? MessageMemo->currentRow() : -1;
  // Run and Step are enabled only in a modal stop of a script that is not running.
  const bool stopped = IsModal() && Script_ && Script_->GetState() != ssRunning;
  DebuggerHideAction->SetEnabled(!IsModal());
  SynEditStayOnTopAction->SetChecked(w && (w->windowFlags() & Qt::WindowStaysOnTopHint));
  PriorMessageAction->SetEnabled(sel > 0);
  // With 3 messages and row 1 current it is enabled; with none, -1 < -1 is false.
  NextMessageAction->SetEnabled(sel < count - 1);
  ClearMessagesAction->SetEnabled(count > 0);
  DebuggerProfilAction->SetChecked(Profiling_);
  DebuggerAnimateAction->SetChecked(Animate_);
  DebuggerDebugAction->SetEnabled(Script_ != nullptr);
  DebuggerDebugAction->SetChecked(Script_ && Script_->GetDebug());
  DebuggerSaveToFileAction->SetEnabled(Script_ != nullptr);
  // Apply needs both unapplied text and a script that can take a new source.
  DebuggerApplyAction->SetEnabled(NotApplied_ && CanApply(Script_));
  DebuggerBreakpointAction->SetEnabled(Script_ != nullptr);
  DebuggerBreakpointAction->SetChecked(Script_ && NySynEditFrame &&
                                       Script_->IsBreakpoint(NySynEditFrame->GetCaretXY().Y));
  DebuggerRunAction->SetEnabled(stopped);
  DebuggerStepIntoAction->SetEnabled(stopped);
}

bool TNyDebuggerForm::FormKeyDown(QKeyEvent* Event) {
  // The editor takes Ctrl+A for itself (select all) before a shortcut can
  // see it: the window's key preview gives it to "Animovat".
  if (Event->key() == Qt::Key_A && (Event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
    DebuggerAnimateAction->Execute();
    return true;
  }
  return false;
}

// ---- the unit ------------------------------------------------------------------------

TNyDebuggerForm* GetScriptDebugger(TNyScript* Script) {
  // A null script or the trial-compile script gets no window.
  if (!Script || Script->GetHandle() == gTrialScript) return nullptr;
  if (TComponent* d = Script->Debugger()) {
    auto* f = dynamic_cast<TNyDebuggerForm*>(d);
    // A debugger of another class is left in place and no form is made.
    if (!f) return nullptr;
    if (!f->Closing_) return f;
    // A closed window still waiting to go: it goes now, a new one comes.
    Script->SetDebugger(nullptr);
  }
  // The new form is owned by its script.
  auto* f = new TNyDebuggerForm(Script);
  f->Attach(Script);
  return f;
}

void ShowScriptDebugger(TNyScript* Script, bool Visible, bool Modal) {
  TNyDebuggerForm* f = GetScriptDebugger(Script);
  if (!f || !Visible) return;
  // Selecting -1 moves the editor to the last message's position.
  f->SelectMessage(-1);
  // An error of the main block that "Použít" runs is told in the window's
  // list; the window does not turn modal inside its own command.
  if (f->Applying_) return;
  if (Modal) f->ShowModal();
  else f->ShowNonModal();
}

TNyDebuggerForm* FindDebugger(TNyScript* Script) {
  // The oldest form of the script is returned.
  for (TNyDebuggerForm* f : gDebuggers)
    if (f->Script() == Script) return f;
  return nullptr;
}

int DebuggerCount() { return static_cast<int>(gDebuggers.size()); }

TNyDebuggerForm* GetDebugger(int Index) {
  // Out-of-range indexes give nullptr.
  return Index >= 0 && Index < DebuggerCount() ? gDebuggers[static_cast<std::size_t>(Index)] : nullptr;
}

void ShowAllDebuggers() {
  // Iterates a copy so changes to the registry during the calls cannot disturb the loop; modal
  // windows are only raised.
  const std::vector<TNyDebuggerForm*> all = gDebuggers;
  for (TNyDebuggerForm* f : all)
    if (!f->IsModal()) f->ShowNonModal();
    else if (QWidget* w = f->Widget()) w->raise();
}

void RestartDebuggerProfile(TNyScript* Script) {
  if (TNyDebuggerForm* f = FindDebugger(Script)) {
    f->SetProfiling(false);
    f->SetProfiling(true);
  }
}

void DoneDebuggers() {
  // Each pass frees the newest form; the destructor's erase shrinks the vector, which is what ends
  // the loop.
  while (!gDebuggers.empty()) {
    TNyDebuggerForm* f = gDebuggers.back();
    TNyScript* s = f->Script_;
    if (s && !s->IsDestroying() && s->Debugger() == f) s->SetDebugger(nullptr);  // frees f
    else TObject::Free(f);
  }
}

}  // namespace ny
