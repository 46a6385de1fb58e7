/*
 * A tree frame sits above a row of buttons bound to four actions whose enabled state follows the
 * frame's model and the form's add and next permissions. RunTreeDialog drives the form: it loads
 * rules and data into the frame, then applies layout and permissions and restores Path and Value.
 * It then runs the open script, shows the form modally and copies the selection back unless the
 * dialog was cancelled. Every button and shortcut ends the dialog through dlg->done with 1, 2, 4
 * or 10.
 */
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "common/nyCommonConvert.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyViewDlgs.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeFrames.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

constexpr TShortCut kVkReturn = 0x0D, kVkSpace = 0x20;

// Asks the input service whether the key is held right now, not what the triggering event carried.
bool KeyDown(InputKey K) { return Ui().Input->isDown(K); }

}  // namespace

const ClassInfo& TNyTreeForm::StaticClassInfo() {
  static const ClassInfo info("TNyTreeForm", &TNyForm::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyTreeForm(Owner); });
  return info;
}

TNyTreeForm::TNyTreeForm(TComponent* AOwner) : TNyForm(AOwner, new QDialog) {
  auto* dlg = static_cast<QDialog*>(Widget());
  dlg->setObjectName("TreeForm");
  dlg->resize(420, 460);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  // Centred on the screen; the rules' "layout" may place it elsewhere.
  const ScreenRect screen = Ui().Screen->bounds();
  // Example: a 1920 by 1080 screen at 0,0 puts the 420 by 460 dialog at 750,310.
  dlg->move(screen.Left + (screen.Width - dlg->width()) / 2, screen.Top + (screen.Height - dlg->height()) / 2);
  auto* layout = new QVBoxLayout(dlg);
  layout->setContentsMargins(4, 4, 4, 4);
  TreeFormFrame = new TNyTreeFormFrame(this);
  TreeFormFrame->SetName("TreeFormFrame");
  layout->addWidget(TreeFormFrame->Widget(), 1);

  ActionList1 = new TActionList(this);
  // The Update lambdas capture m by reference, so each update reads the model as it is at that
  // moment.
  TNyTreeModel& m = TreeFormFrame->Model();
  MakeActions(
      {this, ActionList1},
      {
          {.Into = &OkAction, .Name = "OkAction", .Caption = "OK", .Hint = "Potvrdit a ukončit", .Key = kVkReturn,
           .Execute = [this, dlg] {
             // The keys held now decide, as for a double click.
             UpdateActions();
             // Ctrl wins over Shift when both are held; a held key whose action is disabled falls
             // through to plain OK.
             if (KeyDown(InputKey::Control) && NextAction->GetEnabled()) dlg->done(4);
             else if (KeyDown(InputKey::Shift) && AddAction->GetEnabled()) dlg->done(10);
             else dlg->done(mrOk);
           },
           .Update = EnabledWhen([&m] { return !m.Value().empty(); })},
          {.Into = &AddAction, .Name = "AddAction", .Caption = "&Přidat", .Hint = "Přidat vybranou položku",
           .Key = scShift | kVkReturn, .Execute = [dlg] { dlg->done(10); },
           .Update = EnabledWhen([this, &m] { return AddAllowed && !m.Value().empty(); })},
          {.Into = &NextAction, .Name = "NextAction", .Caption = "Další...", .Hint = "Zadat a hned další",
           .Key = scCtrl | kVkReturn, .Execute = [dlg] { dlg->done(4); },
           .Update = EnabledWhen([this, &m] { return NextAllowed && !m.Value().empty(); })},
          {.Into = &SelectAction, .Name = "SelectAction", .Caption = "Vybrat", .Hint = "Vybrat danou položku",
           .Key = kVkSpace,
           .Execute = [this] {
             // The actions and buttons are refreshed right after the toggle, so their enabled
             // state matches the new mark.
             TreeFormFrame->ToggleMark();
             UpdateActions();
           },
           .Update = EnabledWhen([&m] { return m.TreeSelection(); })},
      });
  AttachActionList(ActionList1, dlg, true);

  auto* panel = new QWidget(dlg);
  panel->setObjectName("Panel1");
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->addStretch(1);
  auto button = [&](const char* Name, TAction* A, const char* Caption) {
    // A button with an action takes the action's caption; Storno has none and uses its own
    // caption, converted like the others.
    auto* b = new QPushButton(ToQt(A ? A->GetCaption() : Utf8ToCp1250(Caption)), panel);
    b->setObjectName(Name);
    // Auto-default is off on every button, so only Button1, made default below, acts as the
    // dialog's default button.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    // A click runs the action's Execute, so a button and its shortcut end the dialog the same way.
    if (A) QObject::connect(b, &QPushButton::clicked, [A] { A->Execute(); });
    return b;
  };
  button("Button1", OkAction, nullptr)->setDefault(true);
  QPushButton* storno = button("Button2", nullptr, "Storno");
  // Storno goes around the action list and ends the dialog with mrCancel directly.
  QObject::connect(storno, &QPushButton::clicked, [dlg] { dlg->done(mrCancel); });
  button("Button3", AddAction, nullptr);
  button("Button4", NextAction, nullptr);
  layout->addWidget(panel);

  QTreeWidget* tree = TreeFormFrame->TreeView1;
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is rebuilt for each request after the actions are refreshed, so its items show the
  // current enabled state; exec blocks until the menu closes, and the menu is destroyed when the
  // lambda returns.
  QObject::connect(tree, &QWidget::customContextMenuRequested, [this, tree](const QPoint& At) {
    UpdateActions();
    QMenu menu(tree);
    menu.setObjectName("PopupMenu1");
    for (TAction* a : {OkAction, AddAction, NextAction, SelectAction}) menu.addAction(QtActionOf(a));
    menu.exec(tree->viewport()->mapToGlobal(At));
  });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem*, int) { TreeDoubleClick(); });
  // Moving the current item updates every action, since OK, Add and Next depend on the model's
  // value.
  QObject::connect(tree, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem*, QTreeWidgetItem*) {
    UpdateActions();
  });
}

void TNyTreeForm::UpdateActions() {
  // The actions update first, so the buttons below copy their fresh enabled state.
  for (TAction* a : {OkAction, AddAction, NextAction, SelectAction}) a->Update();
  auto* dlg = Widget();
  if (!dlg) return;
  const struct {
    const char* Name;
    TAction* A;
  } bound[] = {{"Button1", OkAction}, {"Button3", AddAction}, {"Button4", NextAction}};
  for (const auto& b : bound)
    if (auto* w = dlg->findChild<QPushButton*>(b.Name)) w->setEnabled(b.A->GetEnabled());
}

void TNyTreeForm::TreeDoubleClick() {
  UpdateActions();
  if (KeyDown(InputKey::Control) && NextAction->GetEnabled()) NextAction->Execute();
  else if (KeyDown(InputKey::Shift) && AddAction->GetEnabled()) AddAction->Execute();
  else if (OkAction->GetEnabled()) OkAction->Execute();
}

bool TNyTreeForm::FormKeyDown(QKeyEvent* Event) {
  // Only Space without Ctrl or Alt is handled, so Shift+Space still counts; returning false leaves
  // every other key to normal handling.
  if (Event->key() != Qt::Key_Space || (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
  UpdateActions();
  if (SelectAction->GetEnabled()) SelectAction->Execute();
  // With tree selection off the key does nothing at all.
  return true;
}

int TNyTreeForm::ShowModal() {
  auto* dlg = static_cast<QDialog*>(Widget());
  UpdateActions();
  TreeFormFrame->TreeView1->setFocus();
  const int r = ExecDialog(*dlg);
  // Closed without a button (Esc, the close box): cancelled.
  return r == 0 ? mrCancel : r;
}

// ---- the dialog routine ------------------------------------------------------

int RunTreeDialog(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value, TNyModule* Context) {
  // Declared first, the dialog is destroyed last, after the closer and the wait scope declared
  // below.
  std::unique_ptr<TNyTreeForm> dlg(new TNyTreeForm(nyActiveOwner()));
  dlg->SetName("");
  // Whatever leaves the routine early, the frame is closed, the dialog freed
  // and the busy cursor level closed again.
  TNyWaitCursorScope busy;
  FrameCloser closer(dlg->TreeFormFrame);
  TNyTreeFormFrame* frame = dlg->TreeFormFrame;
  frame->BeginUpdate();
  frame->SetParams(Params);
  frame->SetData(Data);
  dlg->SetCaption(frame->Model().Caption());
  frame->View()->SetObjects("Context", Context);
  frame->SetContext(Context);
  // When ready is false the form is never shown and the result is 0, yet Path and Value are still
  // copied back below, because 0 differs from mrCancel.
  const bool ready = frame->OpenTree();
  if (ready && Params) PlaceByLayout(*dlg, Params);
  if (Params) {
    // Missing or unreadable values default to false, so Add and Next stay disabled unless the
    // rules allow them.
    dlg->AddAllowed = nyToBoolean(Params->ValueT("add-allowed", ""), false);
    dlg->NextAllowed = nyToBoolean(Params->ValueT("next-allowed", ""), false);
  }
  frame->SetPath(Path);
  frame->SetValue(Value);
  frame->EndUpdate();
  // The open script runs after EndUpdate, so it sees the fully loaded tree with Path and Value
  // applied.
  frame->View()->ExecuteSafe("On_Form_Open2", TNyVariant::Null(), {});
  // The busy cursor ends before the modal loop, so the user picks with the normal cursor.
  busy.Off();
  const int result = ready ? dlg->ShowModal() : 0;
  // Results 1, 4, 10 and 0 all copy the frame's path and value back; only Storno keeps the
  // caller's strings.
  if (result != mrCancel) {
    Path = frame->Path();
    Value = frame->Value();
  }
  closer.Close();
  return result;
}

}  // namespace ny
