#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/frames/nyForms.h"
#include "desktop/tree/nyTreeMenuDlgs.h"
#include "desktop/types/nyTypeFrames.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// TNyTreeMenuFrm: caption "Výběr", the type tree frame over OK and Storno.
class TNyTreeMenuFrm final : public TNyForm {
 public:
  explicit TNyTreeMenuFrm(TComponent* AOwner) : TNyForm(AOwner, new QDialog) {
    auto* dlg = static_cast<QDialog*>(Widget());
    dlg->setObjectName("TreeMenuFrm");
    SetCaption(Utf8ToCp1250("Výběr"));
    dlg->resize(320, 400);
    auto* layout = new QVBoxLayout(dlg);
    layout->setContentsMargins(4, 4, 4, 4);
    NyTypeTreeFrame1 = new TNyTypeTreeFrame(this);
    NyTypeTreeFrame1->SetName("NyTypeTreeFrame1");
    layout->addWidget(NyTypeTreeFrame1->Widget(), 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton("OK", dlg);
    ok->setObjectName("Button1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Storno", dlg);
    cancel->setObjectName("Button2");
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, [dlg] { dlg->done(mrOk); });
    QObject::connect(cancel, &QPushButton::clicked, [dlg] { dlg->done(mrCancel); });
    // The frame handles the double click first (its own connection came
    // first), then the dialog ends with OK.
    QObject::connect(NyTypeTreeFrame1->TreeView1, &QTreeWidget::itemDoubleClicked,
                     [dlg](QTreeWidgetItem*, int) { dlg->done(mrOk); });
  }
  TNyTypeTreeFrame* NyTypeTreeFrame1 = nullptr;
};

}  // namespace

int RunTreeMenuDialog(const std::string& Caption, TNyDocument* Definition, std::string& Value) {
  std::unique_ptr<TNyTreeMenuFrm> dlg(new TNyTreeMenuFrm(ApplicationComponent()));
  dlg->SetCaption(Caption);
  TNyTypeTreeFrame* frame = dlg->NyTypeTreeFrame1;
  frame->Definition = Definition;
  // On activation: the frame fills its tree from the definition's value
  // list and the control it answers gets the focus.
  if (QWidget* focus = frame->BindType()) focus->setFocus();
  const int r = ExecDialog(*static_cast<QDialog*>(dlg->Widget()));
  if (r != mrOk) return r == 0 ? mrCancel : r;
  frame->GetValue(Value);
  return mrOk;
}

}  // namespace ny
