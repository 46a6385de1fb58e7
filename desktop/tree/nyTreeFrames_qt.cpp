/*
 * Shows a tree model in a QTreeWidget and keeps the two in step. The constructor wires the model's
 * callbacks: a starting update stops painting, and a rebuild mirrors the nodes into widget items
 * and resumes painting. Selection, image and tree-selection changes update the items. Each item
 * stores its node's pointer and ItemMap_ maps nodes back; both hold only until the next Mirror,
 * since each rebuild replaces every node. Syncing_ keeps changes made by the model from coming
 * back through currentItemChanged into Select.
 */
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unordered_map>

#include "common/nyCommonConvert.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/tree/nyTreeFrames.h"
#include "documents/nyDocuments.h"
#include "platform/html/PageFields.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

// The item role that carries the node's raw pointer; NodeOf reads it back.
constexpr int kNodeRole = Qt::UserRole + 1;

// ImageList1: 1 the start state, 2 unmarked, 3 marked (a ticked box).
QIcon TreeImage(int Index) {
  // Drawn once per index on first use and cached; slot 0 stays unused, and any index outside 1 to
  // 3, such as -1, gives an empty icon.
  static QIcon icons[4];
  if (Index < 1 || Index > 3) return {};
  if (icons[Index].isNull()) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Index == 1 ? QColor(150, 150, 150) : QColor(40, 40, 40), 1));
    g.setBrush(Index == 1 ? QColor(235, 235, 235) : QColor(255, 255, 255));
    g.drawRect(2, 2, 11, 11);
    if (Index == 3) {
      g.setPen(QPen(QColor(0, 120, 0), 2));
      g.drawLine(4, 8, 7, 11);
      g.drawLine(7, 11, 12, 4);
    }
    g.end();
    icons[Index] = QIcon(p);
  }
  return icons[Index];
}

// The selection in context for an HTML form view: the field bound to the
// data node becomes the form's current field.
class HtmlFormContextTarget final : public INyTreeContextTarget {
 public:
  // The form is held by handle and resolved on each call, so a form that has gone makes the call
  // do nothing.
  explicit HtmlFormContextTarget(TNyHtmlForm* Form) : Form_(Form->GetHandle()) {}
  void SelectDataNode(const std::string& NPath) override {
    auto* form = ObjectFromHandle<TNyHtmlForm>(Form_);
    // Only a form owned by an HTML form frame with content and an HTML frame can follow the
    // selection.
    auto* frame = form ? dynamic_cast<TNyHtmlFormFrame*>(form->Owner()) : nullptr;
    TNyDocument* content = frame ? frame->Content() : nullptr;
    if (!content || !frame->HtmlFrame) return;
    xmlNodePtr node = content->NPathToNode(NPath);
    if (!node) return;
    // The node's positional path is taken again from the content document, so NYREF is compared
    // with the document's own spelling; the match ignores case.
    const std::string ref = content->NodeToNPath(node);
    PageFields& fields = frame->HtmlFrame->Fields();
    const std::int32_t count = fields.ElementCount();
    for (std::int32_t i = 0; i < count; ++i) {
      HtmlNode* e = fields.ElementAt(i);
      if (!e || !AnsiSameText(PageFields::GetAttr(e, "NYREF", ""), ref)) continue;
      // The first element with a matching NYREF and a non-empty NYFIELD names the field that
      // becomes current.
      const std::string id = PageFields::GetAttr(e, "NYFIELD", "");
      if (id.empty()) continue;
      frame->HtmlFrame->SelectField(id);
      return;
    }
  }

 private:
  Handle Form_;
};

}  // namespace

const ClassInfo& TNyTreeFormFrame::StaticClassInfo() {
  // Registers the class under its name with TNyFrame as parent and a factory that creates the
  // frame for an owner.
  static const ClassInfo info("TNyTreeFormFrame", &TNyFrame::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyTreeFormFrame(Owner); });
  return info;
}

TNyTreeFormFrame::TNyTreeFormFrame(TComponent* AOwner) : TNyFrame(AOwner) {
  auto* layout = new QVBoxLayout(Widget());
  layout->setContentsMargins(0, 0, 0, 0);
  TreeView1 = new QTreeWidget(Widget());
  TreeView1->setObjectName("TreeView1");
  TreeView1->setHeaderHidden(true);
  // ShowRoot False: no lines or buttons at the top level; a node opens when
  // it is selected (AutoExpand).
  TreeView1->setRootIsDecorated(false);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setUniformRowHeights(true);
  layout->addWidget(TreeView1);
  View_ = new nyTreeFrames::TNyTreeForm(this);

  // Painting stops from the first BeginUpdate until OnRebuilt, even when the rebuild throws.
  Model_.OnBeginItemsUpdate = [this] { TreeView1->setUpdatesEnabled(false); };
  Model_.OnRebuilt = [this] {
    Mirror();
    TreeView1->setUpdatesEnabled(true);
  };
  Model_.OnSelectionSet = [this](TNyTreeNode* N) { ShowSelection(N); };
  Model_.OnImageChanged = [this](TNyTreeNode* N) { ShowImage(N); };
  Model_.OnTreeSelectionChanged = [this](bool On) { ShowImages(On); };
  // The current item is always expanded, but only a change the user makes reaches the model.
  QObject::connect(TreeView1, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem* Current, QTreeWidgetItem*) {
    if (Current) Current->setExpanded(true);
    if (Syncing_) return;
    Model_.Select(NodeOf(Current));
  });
}

TNyTreeFormFrame::~TNyTreeFormFrame() {
  // The widget goes with the frame: no signal reaches the model meanwhile.
  Syncing_ = true;
  ItemMap_.clear();
  if (TreeView1) QObject::disconnect(TreeView1, nullptr, nullptr, nullptr);
  Model_.ContextTarget = nullptr;
}

void TNyTreeFormFrame::SetContext(TNyModule* Context) {
  Model_.SetContext(Context);
  // The target is detached before the adapter is destroyed, so the model never holds a pointer to
  // a freed adapter.
  Model_.ContextTarget = nullptr;
  ContextAdapter_.reset();
  // Only an HTML form as the context gets an adapter; any other module leaves the target nil.
  if (auto* form = dynamic_cast<TNyHtmlForm*>(Context)) {
    ContextAdapter_ = std::make_unique<HtmlFormContextTarget>(form);
    Model_.ContextTarget = ContextAdapter_.get();
  }
}

void TNyTreeFormFrame::Closed() { TNyFrame::Closed(); }

bool TNyTreeFormFrame::OpenTree() { return true; }

QTreeWidgetItem* TNyTreeFormFrame::ItemOf(const TNyTreeNode* Node) const {
  auto it = ItemMap_.find(Node);
  return it == ItemMap_.end() ? nullptr : it->second;
}

TNyTreeNode* TNyTreeFormFrame::NodeOf(QTreeWidgetItem* Item) const {
  return Item ? static_cast<TNyTreeNode*>(Item->data(0, kNodeRole).value<void*>()) : nullptr;
}

void TNyTreeFormFrame::Mirror() {
  // Clearing the widget changes the current item; Syncing_ keeps that from reaching the model.
  Syncing_ = true;
  TreeView1->clear();
  ItemMap_.clear();
  const bool images = Model_.TreeSelection();
  std::function<void(QTreeWidgetItem*, const std::vector<std::unique_ptr<TNyTreeNode>>&)> add =
      [&](QTreeWidgetItem* Parent, const std::vector<std::unique_ptr<TNyTreeNode>>& Nodes) {
        for (const auto& n : Nodes) {
          // Captions are document text: shown as plain text, never as markup.
          auto* it = new QTreeWidgetItem(QStringList{ToQt(n->Caption)});
          it->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(n.get())));
          // Icons appear only while tree selection is on; ShowImages adds or removes them later.
          if (images) it->setIcon(0, TreeImage(n->ImageIndex));
          Parent->addChild(it);
          ItemMap_[n.get()] = it;
          add(it, n->Children);
        }
      };
  add(TreeView1->invisibleRootItem(), Model_.Items());
  Syncing_ = false;
}

void TNyTreeFormFrame::ShowSelection(TNyTreeNode* Node) {
  QTreeWidgetItem* it = ItemOf(Node);
  if (!it) return;
  Syncing_ = true;
  // Every ancestor is opened so the item is visible; setCurrentItem then fires currentItemChanged,
  // which Syncing_ stops.
  for (QTreeWidgetItem* p = it->parent(); p; p = p->parent()) p->setExpanded(true);
  TreeView1->setCurrentItem(it);
  TreeView1->scrollToItem(it);
  Syncing_ = false;
}

void TNyTreeFormFrame::ShowImage(TNyTreeNode* Node) {
  if (QTreeWidgetItem* it = ItemOf(Node)) it->setIcon(0, Model_.TreeSelection() ? TreeImage(Node->ImageIndex) : QIcon());
}

void TNyTreeFormFrame::ShowImages(bool On) {
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* P) {
    for (int i = 0; i < P->childCount(); ++i) {
      QTreeWidgetItem* c = P->child(i);
      TNyTreeNode* n = NodeOf(c);
      // Off, or an item without a node, clears the icon; on, the icon follows the node's current
      // image.
      c->setIcon(0, On && n ? TreeImage(n->ImageIndex) : QIcon());
      walk(c);
    }
  };
  walk(TreeView1->invisibleRootItem());
}

}  // namespace ny
