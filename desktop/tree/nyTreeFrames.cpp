/*
 * Builds a widget-free tree of nodes from a data document by evaluating the rule expressions, and
 * keeps the selection and the marks on it. SetParams reads the rules inside an update bracket. The
 * outermost EndUpdate calls Rebuild, which compiles each non-empty rule once and walks the levels
 * with Builder, starting from the document's current node. It then sorts if asked, notifies the
 * view and selects the node matching Path and Value again. Matching resolves each node's name path
 * against the document's own element tree, and callbacks tell the view of every change.
 */
#include "desktop/tree/nyTreeFrames.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyUpdateScope.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

// The rules compiled once for one rebuild (an empty rule stays empty).
struct CompiledRules {
  std::optional<xml::CompiledXPath> Root, IsTerminal, IsNonterminal, Children, TerminalCaption, NonterminalCaption,
      TerminalValue, NonterminalValue;
};

// An empty rule gives nullopt instead of a compiled expression, so Level can test each rule for
// presence and fall back to its default behaviour; errors raised by compiling propagate into
// Rebuild's catch.
std::optional<xml::CompiledXPath> CompileRule(TNyDocument* Data, const std::string& Rule) {
  if (Rule.empty()) return std::nullopt;
  return Data->CompileExpression(Rule);
}

// A result that tests false gives an empty string rather than an error, so an empty caption then
// falls back to IdOf.
std::string StringOf(xml::XPathEvaluator& Ev, xmlNodePtr Node, const xml::CompiledXPath& Expr) {
  xml::XPathResult r = Ev.Eval(Node, Expr);
  return r ? xml::ResultString(r.get()) : std::string();
}

bool BooleanOf(xml::XPathEvaluator& Ev, xmlNodePtr Node, const xml::CompiledXPath& Expr) {
  xml::XPathResult r = Ev.Eval(Node, Expr);
  return xml::ResultBoolean(r.get());
}

// The node's name as the cursor's XId gives it (namespace URI and ":" before
// an element's or attribute's name).
std::string IdOf(xmlNodePtr N) {
  // Example: an element item whose namespace URI is urn:x gives "urn:x:item"; a node without a
  // namespace, or of another type, gives just its name.
  std::string name = xml::ToCp(xml::NodeName(N));
  if ((N->type == XML_ELEMENT_NODE || N->type == XML_ATTRIBUTE_NODE) && N->ns && N->ns->href)
    return xml::ToCp(N->ns->href) + ":" + name;
  return name;
}

// Holds references to the rules, the evaluator and the compiled rules of one Rebuild, so it must
// not outlive that call; Level recurses through it for every branch.
class Builder {
 public:
  Builder(TNyDocument* Data, const TNyTreeRules& Rules, xml::XPathEvaluator& Ev, const CompiledRules& C)
      : Data_(Data), Rules_(Rules), Ev_(Ev), C_(C) {}

  // One level: the set of SetRule on Context (whose name path and
  // positional path are ContextName and ContextNPath).
  void Level(xmlNodePtr Context, const std::string& ContextName, const std::string& ContextNPath,
             const xml::CompiledXPath& SetRule, TNyTreeNode* Parent, std::vector<std::unique_ptr<TNyTreeNode>>& Into) {
    xml::XPathResult set = Ev_.Eval(Context, SetRule);
    const std::vector<xmlNodePtr> nodes = xml::NodeList(set.get());
    TNyTreeNode* lastGroup = nullptr;
    std::string lastGroupCaption;
    // With tree selection on, every node built starts at kTreeImageStart (1), so none counts as
    // marked until toggled; otherwise -1 means no image.
    const int image = Rules_.TreeSelection ? kTreeImageStart : -1;
    // Shared by the whole loop so that consecutive child elements continue the position count
    // instead of rescanning their preceding siblings each time.
    Positions pos;
    for (xmlNodePtr n : nodes) {
      // A set is-terminal rule alone decides. Otherwise a node is a leaf unless is-nonterminal
      // holds. With the default "*", an element that has a child element becomes a branch, and one
      // without becomes a leaf.
      const bool leaf = C_.IsTerminal ? BooleanOf(Ev_, n, *C_.IsTerminal)
                                      : !(C_.IsNonterminal && BooleanOf(Ev_, n, *C_.IsNonterminal));
      std::string name, npath;
      PathsOf(n, Context, ContextName, ContextNPath, pos, name, npath);
      if (!leaf) {
        // A branch cannot be captioned without this rule; the exception makes Rebuild clear the
        // whole tree and rethrow.
        if (!C_.NonterminalCaption) throw Exception("Missing nonterminal-caption");
        std::string caption = StringOf(Ev_, n, *C_.NonterminalCaption);
        std::string value = C_.NonterminalValue ? StringOf(Ev_, n, *C_.NonterminalValue) : std::string();
        if (caption.empty()) caption = IdOf(n);
        // Example: caption "Size" and value "5" show as "Size: 5", while Value keeps just "5" for
        // matching and Data().
        if (!value.empty()) caption += ": " + value;
        TNyTreeNode* b = Add(Into, Parent, std::move(caption), name, std::move(value), npath, image);
        // The branch's own paths become the context paths of its children; with an empty children
        // rule a branch has no children.
        if (C_.Children) Level(n, name, npath, *C_.Children, b, b->Children);
        // A terminal met after a branch always opens a new group, even when its caption equals the
        // previous group's.
        lastGroup = nullptr;
        continue;
      }
      std::string caption = C_.TerminalCaption ? StringOf(Ev_, n, *C_.TerminalCaption) : std::string();
      std::string value = C_.TerminalValue ? StringOf(Ev_, n, *C_.TerminalValue) : std::string();
      if (caption.empty()) caption = IdOf(n);
      // Consecutive terminals with the same caption share one group. Example: captions a, a, b, a
      // give groups a (two leaves), b (one) and a (one).
      if (!lastGroup || lastGroupCaption != caption) {
        // The group takes the name path and positional path of its first member, an empty value
        // and a caption shortened to 64 for display.
        lastGroup = Add(Into, Parent, nyStringPreview(caption, 64), name, std::string(), npath, image);
        lastGroup->Group = true;
        // Later terminals are compared with the group's stored caption, not with the first
        // member's raw caption.
        lastGroupCaption = lastGroup->Caption;
      }
      // Under a group each leaf is shown by its value alone; the terminal caption only names the
      // group.
      std::string leafCaption = value;
      Add(lastGroup->Children, lastGroup, std::move(leafCaption), name, std::move(value), npath, image);
    }
  }

 private:
  // The position of the last child element met, to count on from it.
  struct Positions {
    xmlNodePtr Last = nullptr;
    int Index = 0;
  };

  // The name path and positional path of N. A child element of the context
  // (the usual case) extends the context's paths, its position counted on
  // from the previous one; anything else asks the document.
  void PathsOf(xmlNodePtr N, xmlNodePtr Context, const std::string& ContextName, const std::string& ContextNPath,
               Positions& Pos, std::string& Name, std::string& NPath) {
    // Attributes, text, or elements not directly under an element context get both paths from the
    // document instead of from the context's paths.
    if (N->type != XML_ELEMENT_NODE || N->parent != Context || Context->type != XML_ELEMENT_NODE) {
      Name = Data_->NodeNamePath(N);
      NPath = Data_->NodeToNPath(N);
      return;
    }
    int index = 0;
    // The count continues from the previous child element: the loop walks forward from it, adding
    // one per step until it reaches N. Example: Last at index 2, and N two elements later, gives
    // 4.
    if (Pos.Last && Pos.Last->parent == N->parent) {
      index = Pos.Index;
      xmlNodePtr p = Pos.Last;
      while (p && p != N) {
        p = xml::NextElement(p);
        ++index;
      }
      if (!p) index = 0;  // not after the last one: count afresh
    }
    // The count starts afresh at 1 plus one per preceding element sibling of any name. Example:
    // the third child element gives 3.
    if (index == 0) {
      index = 1;
      for (xmlNodePtr p = xml::PrevElement(N); p; p = xml::PrevElement(p)) ++index;
    }
    Pos.Last = N;
    Pos.Index = index;
    // Example: context name "/doc", an element list at index 3 gives the name "/doc/list" and the
    // positional path ContextNPath + "_3".
    Name = ContextName;
    Name += '/';
    Name += xml::ToCp(xml::NodeName(N));
    NPath = ContextNPath;
    NPath += '_';
    NPath += std::to_string(index);
  }

  // Into owns the node, and Parent is only a back pointer. The returned pointer stays valid when
  // Into reallocates, because the node itself lives on the heap.
  TNyTreeNode* Add(std::vector<std::unique_ptr<TNyTreeNode>>& Into, TNyTreeNode* Parent, std::string Caption,
                   const std::string& Name, std::string Value, const std::string& NPath, int Image) {
    auto node = std::make_unique<TNyTreeNode>();
    node->Caption = std::move(Caption);
    node->NamePath = Name;
    node->Value = std::move(Value);
    node->NPath = NPath;
    node->ImageIndex = node->SelectedIndex = Image;
    node->Parent = Parent;
    Into.push_back(std::move(node));
    return Into.back().get();
  }

  TNyDocument* Data_;
  const TNyTreeRules& Rules_;
  xml::XPathEvaluator& Ev_;
  const CompiledRules& C_;
};

void SortLevel(std::vector<std::unique_ptr<TNyTreeNode>>& Nodes) {
  // Stable, so nodes whose captions compare equal keep document order.
  std::stable_sort(Nodes.begin(), Nodes.end(), [](const auto& A, const auto& B) {
    return LocaleCompareText(A->Caption, B->Caption) < 0;
  });
  // Every level is sorted, including the leaves inside groups.
  for (auto& n : Nodes) SortLevel(n->Children);
}

// Appends in depth-first preorder: each node before its children.
void Collect(const std::vector<std::unique_ptr<TNyTreeNode>>& Nodes, std::vector<TNyTreeNode*>& Out) {
  for (const auto& n : Nodes) {
    Out.push_back(n.get());
    Collect(n->Children, Out);
  }
}

// Whether an element with the name path Steps[I..] exists below Parent: the
// document's own tree walked name by name (no expression is built from the
// document's names).
bool NamePathExists(xmlNodePtr Parent, const std::vector<std::string>& Steps, std::size_t I) {
  // All steps were matched by a chain of elements.
  if (I == Steps.size()) return true;
  // A same-named sibling that fails deeper does not end the search; the next one with that name is
  // tried.
  for (xmlNodePtr c = Parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xml::ToCp(xml::NodeName(c)) == Steps[I] && NamePathExists(c, Steps, I + 1))
      return true;
  return false;
}

// The name path itself when an element has it, else ''.
std::string LookUpNamePath(TNyDocument* Data, const std::string& NamePath) {
  // Only an absolute path with at least one step is looked up; a document without a DOM gives ''.
  if (NamePath.size() < 2 || NamePath[0] != '/' || !Data->Dom()) return {};
  std::vector<std::string> steps;
  std::size_t at = 1;
  // Example: "/a/b" gives the steps a and b. An empty step, as in "/a//b" or the trailing one in
  // "/a/", makes the whole lookup ''.
  while (at <= NamePath.size()) {
    const std::size_t end = std::min(NamePath.find('/', at), NamePath.size());
    if (end == at) return {};
    steps.push_back(NamePath.substr(at, end - at));
    at = end + 1;
  }
  // The walk starts at the document node itself, so the first step must name the root element.
  return NamePathExists(reinterpret_cast<xmlNodePtr>(Data->Dom()), steps, 0) ? NamePath : std::string();
}

// Whether Path names an absolute place under Base: Base itself or below it.
bool UnderBase(const std::string& Path, const std::string& Base) {
  // Example with Base "/a/b": "/a/b" and "/a/b/c" are under it, "/a/bc" is not, and an empty Base
  // matches nothing.
  if (Base.empty() || Path.size() < Base.size() || Path.compare(0, Base.size(), Base) != 0) return false;
  return Path.size() == Base.size() || Path[Base.size()] == '/';
}

}  // namespace

// ---- update bracket ---------------------------------------------------------

void TNyTreeModel::BeginUpdate() {
  // Only the outermost BeginUpdate tells the view, which then holds back painting until the
  // rebuild.
  if (++UpdateCount_ == 1 && OnBeginItemsUpdate) OnBeginItemsUpdate();
}

void TNyTreeModel::EndUpdate() {
  if (UpdateCount_ < 1) throw Exception("Unbalance Begin/EndUpdate");
  // Only the EndUpdate that closes the outermost bracket rebuilds, so nested changes cost one
  // rebuild.
  if (--UpdateCount_ == 0) Rebuild();
}

// ---- rules and documents ------------------------------------------------------

void TNyTreeModel::SetParams(TNyDocument* Params) {
  // The scope brackets all rule changes, so a rebuild happens at most once, when update.End()
  // closes the bracket (or later, inside an outer bracket).
  TNyUpdateScope update(*this);
  Params_ = Params ? Params->GetHandle() : kNilHandle;
  if (Params) {
    TNyTreeRules r;
    r.Caption = Params->Values("caption");
    // The caption is read at the params' current node; all later values are read while the "rules"
    // cursor scope is in effect.
    TNyCursorScope rules(Params, "rules");
    r.Sorted = nyToBoolean(Params->ValueT("sorted", ""), false);
    r.Root = Params->ValueT("root", ".");
    r.IsTerminal = Params->ValueT("is-terminal", "");
    r.IsNonterminal = Params->ValueT("is-nonterminal", "*");
    r.Children = Params->ValueT("children", "*");
    r.TerminalCaption = Params->ValueT("terminal-caption", "");
    r.NonterminalCaption = Params->ValueT("nonterminal-caption", "");
    r.TerminalValue = Params->ValueT("terminal-value", ".");
    r.NonterminalValue = Params->ValueT("nonterminal-value", "");
    r.TreeSelectionInContext = nyToBoolean(Params->ValueT("tree-selection-in-context", ""), false);
    const bool treeSelection = nyToBoolean(Params->ValueT("tree-selection", ""), false);
    // The old flag is carried over so that SetTreeSelection compares against it and tells the view
    // only when the flag really changes.
    r.TreeSelection = Rules_.TreeSelection;
    Rules_ = std::move(r);
    SetTreeSelection(treeSelection);
  }
  update.End();
}

TNyDocument* TNyTreeModel::Params() const { return ObjectFromHandle<TNyDocument>(Params_); }

void TNyTreeModel::SetData(TNyDocument* Data) {
  // Both documents are held by handle and resolved on each access. The base path is taken now, so
  // later moves of the data document's cursor leave it unchanged.
  Data_ = Data ? Data->GetHandle() : kNilHandle;
  BasePath_ = Data ? Data->XNamePath() : std::string();
}

TNyDocument* TNyTreeModel::Data() const { return ObjectFromHandle<TNyDocument>(Data_); }

void TNyTreeModel::SetPath(const std::string& Path) {
  Path_ = Path;
  // Inside an update the selection waits for Rebuild, which calls SelectMatching after the new
  // tree exists.
  if (UpdateCount_ == 0) SelectMatching();
}

void TNyTreeModel::SetValue(const std::string& Value) {
  Value_ = Value;
  if (UpdateCount_ == 0) SelectMatching();
}

void TNyTreeModel::SetTreeSelection(bool Value) {
  if (Rules_.TreeSelection == Value) return;
  Rules_.TreeSelection = Value;
  if (OnTreeSelectionChanged) OnTreeSelectionChanged(Value);
}

void TNyTreeModel::SetContext(TNyModule* Context) { Context_ = Context ? Context->GetHandle() : kNilHandle; }

TNyModule* TNyTreeModel::Context() const { return ObjectFromHandle<TNyModule>(Context_); }

// ---- building ---------------------------------------------------------------------

void TNyTreeModel::Rebuild() {
  // Selected_ points into Items_, so it is cleared before the nodes go.
  Selected_ = nullptr;
  Items_.clear();
  TNyDocument* data = Data();
  // Without a document, a DOM or a current node, the tree stays empty; the view is still told, and
  // the matching below finds nothing.
  if (data && data->Dom() && data->CurrentNode()) {
    try {
      // Compiled once per rebuild, through the document so that a syntax
      // error reads as any other expression's.
      CompiledRules c;
      c.Root = CompileRule(data, Rules_.Root);
      c.IsTerminal = CompileRule(data, Rules_.IsTerminal);
      c.IsNonterminal = CompileRule(data, Rules_.IsNonterminal);
      c.Children = CompileRule(data, Rules_.Children);
      c.TerminalCaption = CompileRule(data, Rules_.TerminalCaption);
      c.NonterminalCaption = CompileRule(data, Rules_.NonterminalCaption);
      c.TerminalValue = CompileRule(data, Rules_.TerminalValue);
      c.NonterminalValue = CompileRule(data, Rules_.NonterminalValue);
      xml::XPathEvaluator ev(data->Dom());
      Builder b(data, Rules_, ev, c);
      xmlNodePtr start = data->CurrentNode();
      // An empty root rule leaves the tree empty; the level's parent is nil for top-level items.
      if (c.Root) b.Level(start, data->NodeNamePath(start), data->NodeToNPath(start), *c.Root, nullptr, Items_);
      if (Rules_.Sorted) SortLevel(Items_);
    } catch (...) {
      // No half-built tree is left behind.
      Items_.clear();
      // The view is told even on failure, so that it mirrors the emptied tree instead of stale
      // nodes.
      if (OnRebuilt) OnRebuilt();
      throw;
    }
  }
  if (OnRebuilt) OnRebuilt();
  // The node for Path and Value is selected again in the new tree.
  SelectMatching();
}

std::vector<TNyTreeNode*> TNyTreeModel::AllNodes() const {
  std::vector<TNyTreeNode*> out;
  Collect(Items_, out);
  return out;
}

// ---- selection ------------------------------------------------------------------

TNyTreeNode* TNyTreeModel::FindMatching() {
  TNyDocument* data = Data();
  if (!data) return nullptr;
  // A Path the dialog returned is absolute already; anything else is below
  // the base path.
  const std::string target = UnderBase(Path_, BasePath_) ? Path_ : BasePath_ + Path_;
  // Each name path is looked up once, however many nodes share it.
  std::map<std::string, std::string> found;
  // The first node whose looked-up path equals target is kept as a fallback, along with the node
  // with the longest name path that prefixes target.
  TNyTreeNode* pathMatch = nullptr;
  TNyTreeNode* prefixMatch = nullptr;
  std::size_t longest = 0;
  for (TNyTreeNode* n : AllNodes()) {
    auto it = found.find(n->NamePath);
    if (it == found.end()) {
      it = found.emplace(n->NamePath, LookUpNamePath(data, n->NamePath)).first;
    }
    // The first exact match of path and value in depth-first order wins at once.
    if (it->second == target) {
      if (n->Value == Value_) return n;
      if (!pathMatch) pathMatch = n;
    } else if (!n->NamePath.empty() && target.compare(0, n->NamePath.size(), n->NamePath) == 0 &&
               n->NamePath.size() > longest) {
      // The prefix test is on characters, and only a strictly longer prefix replaces the previous
      // one, so the earliest node among equal lengths stays.
      prefixMatch = n;
      longest = n->NamePath.size();
    }
  }
  return pathMatch ? pathMatch : prefixMatch;
}

void TNyTreeModel::SelectMatching() {
  // Without a match, nothing is selected and the view is not told.
  if (TNyTreeNode* n = FindMatching()) {
    Select(n);
    if (OnSelectionSet) OnSelectionSet(n);
  }
}

void TNyTreeModel::Select(TNyTreeNode* Node) {
  Selected_ = Node;
  // Path and Value are overwritten from the node, so a later SelectMatching finds this node again;
  // nil clears both.
  Path_ = Node ? Node->NamePath : std::string();
  Value_ = Node ? Node->Value : std::string();
  // The context target follows only when selection in context is on and a target is set.
  if (Node && Rules_.TreeSelectionInContext && ContextTarget) ContextTarget->SelectDataNode(Node->NPath);
}

// ---- marks ------------------------------------------------------------------------

bool TNyTreeModel::IsMarked() const { return Selected_ && Selected_->ImageIndex == kTreeImageMarked; }

void TNyTreeModel::ToggleMark() {
  if (!Rules_.TreeSelection || !Selected_) return;
  // Example: the start image 1 and unmarked 2 both become 3; marked 3 becomes 2.
  const int image = Selected_->ImageIndex == kTreeImageMarked ? kTreeImageUnmarked : kTreeImageMarked;
  Selected_->ImageIndex = Selected_->SelectedIndex = image;
  if (OnImageChanged) OnImageChanged(Selected_);
}

}  // namespace ny
