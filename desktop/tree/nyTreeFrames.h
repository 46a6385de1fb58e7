// nyTreeFrames: the tree view built from rules. A rules document says how a
// data document becomes a tree (which nodes are the top-level items, which
// are branches, what each one is captioned and worth); TNyTreeModel builds
// that tree without any widget, keeps the selection (Path and Value) and the
// marks, and TNyTreeFormFrame (nyTreeFrames_qt.cpp) shows the model in a
// tree widget.
//
// Every node carries its name path, value and positional path; Data()
// joins them as "namepath|value|npath" (a group node: "namepath||npath" of
// its first member).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/frames/nyFrames.h"
#include "desktop/views/nyInterfaces.h"
#include "platform/core/Classes.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ny {

class TNyDocument;
class TNyModule;

// Images of a node while tree selection is on.
enum : int { kTreeImageStart = 1, kTreeImageUnmarked = 2, kTreeImageMarked = 3 };

struct TNyTreeNode {
  std::string Caption;
  std::string NamePath;
  std::string Value;
  std::string NPath;
  bool Group = false;
  int ImageIndex = -1;  // -1: no image (tree selection off)
  int SelectedIndex = -1;
  TNyTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TNyTreeNode>> Children;
  // "namepath|value|npath".
  std::string Data() const { return NamePath + "|" + Value + "|" + NPath; }
};

// The rules read from the rules document, with their defaults.
struct TNyTreeRules {
  std::string Caption;
  bool Sorted = false;
  std::string Root = ".";
  std::string IsTerminal;
  std::string IsNonterminal = "*";
  std::string Children = "*";
  std::string TerminalCaption;
  std::string NonterminalCaption;
  std::string TerminalValue = ".";
  std::string NonterminalValue;
  bool TreeSelection = false;
  bool TreeSelectionInContext = false;
};

// What the selection in context moves: the calling form's current field to
// the field bound to a data node. One method, implemented by the form view's
// side (an HTML form view as the context).
class INyTreeContextTarget {
 public:
  // The tree's selected node stands for the data node at NPath of the
  // form's data document.
  virtual void SelectDataNode(const std::string& NPath) = 0;
  virtual ~INyTreeContextTarget() = default;
};

class TNyTreeModel {
 public:
  TNyTreeModel() = default;
  TNyTreeModel(const TNyTreeModel&) = delete;
  TNyTreeModel& operator=(const TNyTreeModel&) = delete;

  // The update bracket: the tree is rebuilt (and the node for Path and Value
  // selected) when the outermost EndUpdate comes. EndUpdate without a
  // BeginUpdate raises "Unbalance Begin/EndUpdate".
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return UpdateCount_; }

  // Reads the rules from the current node of Params (not owned; nil keeps
  // the rules as they are), inside its own update bracket.
  void SetParams(TNyDocument* Params);
  TNyDocument* Params() const;
  // The document shown (not owned); its current node's name path becomes
  // the base path ('' for nil).
  void SetData(TNyDocument* Data);
  TNyDocument* Data() const;
  const std::string& BasePath() const { return BasePath_; }

  // Outside an update each selects the matching node at once.
  void SetPath(const std::string& Path);
  void SetValue(const std::string& Value);
  const std::string& Path() const { return Path_; }
  const std::string& Value() const { return Value_; }

  TNyTreeRules& Rules() { return Rules_; }
  const TNyTreeRules& Rules() const { return Rules_; }
  const std::string& Caption() const { return Rules_.Caption; }
  void SetTreeSelection(bool Value);
  bool TreeSelection() const { return Rules_.TreeSelection; }

  const std::vector<std::unique_ptr<TNyTreeNode>>& Items() const { return Items_; }
  // Every node in tree order (depth first).
  std::vector<TNyTreeNode*> AllNodes() const;
  TNyTreeNode* Selected() const { return Selected_; }

  // The selection changed to Node (nil: none): Path and Value follow it,
  // and with selection in context the context target follows too.
  void Select(TNyTreeNode* Node);
  // The node for Path and Value: an exact match (name path and value), else
  // the first node with the path, else the node whose name path is the
  // longest prefix of the path; nil when none.
  TNyTreeNode* FindMatching();
  // Selects FindMatching() (nothing changes when it is nil).
  void SelectMatching();

  bool IsMarked() const;
  // With tree selection on and a node selected: 3 becomes 2, anything else 3.
  void ToggleMark();

  // The module that called the dialog (held by handle), and what the
  // selection in context moves (not owned; nil: nothing).
  void SetContext(TNyModule* Context);
  TNyModule* Context() const;
  INyTreeContextTarget* ContextTarget = nullptr;

  // Told to the view: the items begin an update; the tree was rebuilt; the
  // selection was set by the model; a node's image changed.
  std::function<void()> OnBeginItemsUpdate;
  std::function<void()> OnRebuilt;
  std::function<void(TNyTreeNode*)> OnSelectionSet;
  std::function<void(TNyTreeNode*)> OnImageChanged;
  std::function<void(bool)> OnTreeSelectionChanged;

  // Rebuilds the tree from Data now (what the outermost EndUpdate does).
  void Rebuild();

 private:
  Handle Params_ = kNilHandle;
  Handle Data_ = kNilHandle;
  Handle Context_ = kNilHandle;
  int UpdateCount_ = 0;
  TNyTreeRules Rules_;
  std::string BasePath_, Path_, Value_;
  std::vector<std::unique_ptr<TNyTreeNode>> Items_;
  TNyTreeNode* Selected_ = nullptr;
};

namespace nyTreeFrames {

// The tree's view object: a view with nothing of its own (the dialog class
// of nyTreeDlgs carries the same name, hence the namespace).
class TNyTreeForm : public TNyInterface {
 public:
  explicit TNyTreeForm(TComponent* AOwner) : TNyInterface(AOwner) {}
};

}  // namespace nyTreeFrames

// The tree frame: TreeView1 (read-only, root lines hidden, indent 19) over
// the whole frame, showing the model.
class TNyTreeFormFrame : public TNyFrame {
  NY_CLASS(TNyTreeFormFrame)
 public:
  explicit TNyTreeFormFrame(TComponent* AOwner);
  ~TNyTreeFormFrame() override;

  TNyTreeModel& Model() { return Model_; }
  QTreeWidget* TreeView1 = nullptr;

  void BeginUpdate() { Model_.BeginUpdate(); }
  void EndUpdate() { Model_.EndUpdate(); }
  void SetParams(TNyDocument* Params) { Model_.SetParams(Params); }
  void SetData(TNyDocument* Data) { Model_.SetData(Data); }
  void SetPath(const std::string& Path) { Model_.SetPath(Path); }
  void SetValue(const std::string& Value) { Model_.SetValue(Value); }
  void SetTreeSelection(bool Value) { Model_.SetTreeSelection(Value); }
  bool IsMarked() const { return Model_.IsMarked(); }
  void ToggleMark() { Model_.ToggleMark(); }
  const std::string& Path() const { return Model_.Path(); }
  const std::string& Value() const { return Model_.Value(); }
  TNyDocument* Params() const { return Model_.Params(); }
  // The calling module; an HTML form view as the context makes the
  // selection in context move its current field.
  void SetContext(TNyModule* Context);
  nyTreeFrames::TNyTreeForm* View() const { return View_; }

  void Closed() override;
  // True: the tree is always ready to be shown.
  virtual bool OpenTree();

  // The widget item of a node, and the node of an item (nil when none).
  QTreeWidgetItem* ItemOf(const TNyTreeNode* Node) const;
  TNyTreeNode* NodeOf(QTreeWidgetItem* Item) const;

 private:
  void Mirror();
  void ShowSelection(TNyTreeNode* Node);
  void ShowImage(TNyTreeNode* Node);
  void ShowImages(bool On);
  TNyTreeModel Model_;
  nyTreeFrames::TNyTreeForm* View_ = nullptr;
  std::unique_ptr<INyTreeContextTarget> ContextAdapter_;
  std::unordered_map<const TNyTreeNode*, QTreeWidgetItem*> ItemMap_;
  bool Syncing_ = false;
};

}  // namespace ny
