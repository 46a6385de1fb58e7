// TNyDocument: node operations (the X* operations on the current node and
// the whole-document copies).
//
// Operations that read another document copy what they need before they
// change anything, so they work as well when the other document is this one.
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <memory>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "platform/core/Collation.h"
#include "nyDocuments.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// Closes an update bracket however the block is left.
class UpdateGuard {
 public:
  explicit UpdateGuard(TNyDocument* D) : D_(D) { D_->BeginUpdate(); }
  ~UpdateGuard() noexcept(false) {
    // When an exception is already unwinding (more uncaught than at construction), an error from
    // EndUpdate is swallowed so that it cannot end the program; otherwise the error propagates,
    // which is why the destructor is noexcept(false).
    if (std::uncaught_exceptions() > Uncaught_) {
      try {
        D_->EndUpdate();
      } catch (...) {
      }
    } else {
      D_->EndUpdate();
    }
  }

 private:
  TNyDocument* D_;
  // Counted at construction, so a guard made inside a handler or during unwinding compares against
  // its own starting level.
  int Uncaught_ = std::uncaught_exceptions();
};

// A deep copy that is not linked anywhere, freed unless released.
struct FreeNodeDeleter {
  void operator()(xmlNodePtr N) const { xml::FreeNode(N); }
};
using OwnedNode = std::unique_ptr<xmlNode, FreeNodeDeleter>;

// Depth of nested imports; an import that (through others) imports itself
// stops here instead of recursing without end.
thread_local int gImportDepth = 0;
constexpr int kMaxImportDepth = 32;

}  // namespace

void TNyDocument::AppendCopy(xmlNodePtr Parent, xmlNodePtr Source, xmlNodePtr Before) {
  // The copy stays owned by OwnedNode until it is linked, so a failing insert frees it instead of
  // leaking it.
  OwnedNode copy(xml::ImportNode(Dom_, Source));
  if (Before)
    xml::InsertBefore(Parent, copy.get(), Before);
  else
    xml::AppendChild(Parent, copy.get());
  // Once the copy is linked, the tree owns it.
  copy.release();
}

// ---- deleting ----------------------------------------------------------------------

void TNyDocument::XClear() {
  xmlNodePtr e = CurrentNode();
  if (!e) return;
  while (xmlNodePtr c = e->children) xml::RemoveAndFree(c);
}

void TNyDocument::DeleteNode(xmlNodePtr E) {
  // Whether an outer bracket was already open decides below whether NodeRemoved is called here.
  bool wasOpen = UpdateCount_ > 0;
  UpdateGuard bracket(this);
  if (!E) return;
  if (!xml::ParentElement(E)) throw Exception("Cannot XDelete root element");
  xml::RemoveChild(E);  // inside the bracket: only Changed, the selection cleared silently
  // With no outer bracket, the count is dropped back to the outer level so that NodeRemoved runs
  // as an unbracketed notification, then raised again so the guard's EndUpdate stays balanced;
  // Changed_ is cleared once NodeRemoved has been called for this removal.
  if (!wasOpen) {
    --UpdateCount_;
    try {
      NodeRemoved(E);
    } catch (...) {
      ++UpdateCount_;
      // E is already unlinked, so it is freed here before the rethrow, after the count has been
      // restored for the guard.
      xml::FreeNode(E);
      throw;
    }
    ++UpdateCount_;
    Changed_ = false;
  }
  // E is freed only after the notification, so NodeRemoved can still read the node.
  xml::FreeNode(E);
}

void TNyDocument::XDelete() { DeleteNode(CurrentNode()); }

void TNyDocument::DeletePath(const std::string& XPath) {
  TNyCursorScope found(this, XPath);
  // Index_ is set directly so that XDelete acts on item i; the scope restores the previous cursor
  // afterwards.
  for (int i = 0; i < XCount(); ++i) {
    Index_ = i;
    if (ItemAt(i)) XDelete();  // nil: freed together with an earlier node
  }
}

// ---- copies between documents -------------------------------------------------------------

void TNyDocument::XCloneFrom(TNyDocument* d) {
  UpdateGuard bracket(this);
  xmlNodePtr target = CurrentNode();
  if (!target) return;
  // The source children are copied first: the source may be this very node.
  std::vector<OwnedNode> copies;
  // When d is null or at the end of its set, the target just loses its children.
  if (xmlNodePtr src = d ? d->CurrentNode() : nullptr)
    for (xmlNodePtr c = src->children; c; c = c->next) copies.emplace_back(xml::ImportNode(Dom_, c));
  // A copy that cannot go in is refused before the old children go.
  for (auto& c : copies) xml::CheckInsert(target, c.get());
  while (xmlNodePtr c = target->children) xml::RemoveAndFree(c);
  // After release, each copy is owned by the target.
  for (auto& c : copies) {
    xml::AppendChild(target, c.get());
    c.release();
  }
}

void TNyDocument::XCloneFromChoose(TNyDocument* d, TNyDocument* Data) {
  XCloneFrom(d);
  XStripByChoose(Data);
}

void TNyDocument::XAddChild(TNyDocument* d) {
  UpdateGuard bracket(this);
  xmlNodePtr target = CurrentNode();
  xmlNodePtr src = d ? d->CurrentNode() : nullptr;
  // Does nothing when either cursor is at the end of its set.
  if (!target || !src) return;
  AppendCopy(target, src);
}

void TNyDocument::XAddChildren(TNyDocument* d) {
  if (!d) return;
  // Consumes d's cursor: every node of d's set is appended in order, and d ends at the end of its
  // set.
  while (!d->EoF()) {
    XAddChild(d);
    d->Next();
  }
}

void TNyDocument::XReplaceBy(TNyDocument* d) {
  xmlNodePtr target = CurrentNode();
  // The copies are taken before anything changes, and d's cursor is consumed even when this
  // document has no current node.
  std::vector<OwnedNode> copies;
  if (d) {
    while (!d->EoF()) {
      if (xmlNodePtr src = d->CurrentNode()) copies.emplace_back(xml::ImportNode(Dom_, src));
      d->Next();
    }
  }
  if (!target) return;
  if (!xml::ParentElement(target)) throw Exception("Cannot XDelete root element");
  // Every copy is checked before any is inserted, so a refused copy leaves the parent unchanged.
  for (auto& c : copies) xml::CheckInsert(target->parent, c.get());
  for (auto& c : copies) {
    // Inserting before the target keeps the copies in their source order; the target then goes
    // through DeleteNode so that the removal is notified.
    xml::InsertBefore(target->parent, c.get(), target);
    c.release();
  }
  DeleteNode(target);
}

// Builds a new document whose root has the current node's name and attributes and then receives
// copies of its children: current <a x="1"><b/></a> gives a document <a x="1"><b/></a>.
TNyDocument* TNyDocument::XClone(TComponent* Owner) {
  auto* n = new TNyDocument(Owner);
  try {
    UpdateGuard bracket(n);
    std::string root = "<";
    root += XId();
    root += "/>";
    n->SetXmlString(root);
    if (xmlNodePtr e = CurrentNode())
      for (xmlAttrPtr a = e->properties; a; a = a->next) {
        xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
        n->SetAttrs("", xml::ToCp(xml::NodeName(an)), xml::TextCp(an));
      }
    n->XCloneFrom(this);
  } catch (...) {
    // The new document is freed on any failure before the error passes on.
    delete n;
    throw;
  }
  // The clone is not tied to the source's URL.
  n->DocPath.clear();
  return n;
}

void TNyDocument::CloneFrom(TNyDocument* d) {
  xmlNodePtr src = d ? d->CurrentNode() : nullptr;
  if (!src || !Dom_) return;
  OwnedNode copy(xml::ImportNode(Dom_, src));
  while (xmlNodePtr n = Dom_->children) {
    xml::RemoveChild(n);
    xml::FreeNode(n);
    if (Dom_->children == n) break;
  }
  xml::AppendChild(reinterpret_cast<xmlNodePtr>(Dom_), copy.get());
  copy.release();
  // The saved cursor stacks may point into the freed nodes, so they are emptied before Attach
  // resets the cursor onto the DOM.
  SavedSets_.clear();
  SavedIndexes_.clear();
  Attach(Dom_);
}

void TNyDocument::Clone(TNyDocument* d) {
  // The other document's text is taken first: it may be this one.
  std::string text, path;
  if (d) {
    text = d->XmlString();
    path = d->DocPath;
  }
  UpdateGuard bracket(this);
  SetSelection(nullptr);
  // With d null, the document is left holding only the document made by NewDocument.
  Attach(xml::NewDocument("dummy"));
  if (d) {
    SetXmlString(text);
    DocPath = path;
  }
  DocReleaseAll();
}

// ---- choose ---------------------------------------------------------------------------

void TNyDocument::XStripByChoose(TNyDocument* Data) {
  // Each pass handles the first choose still in the tree and the loop ends when none remains; the
  // tree changes after each pass, so the set is searched again every time.
  while (true) {
    TNyCursorScope choose(this, "//choose");
    if (EoF()) return;
    xmlNodePtr c = CurrentNode();
    xmlNodePtr w = nullptr;
    {
      TNyCursorScope when(this, "when");
      for (int i = 0; i < XCount() && !w; ++i) {
        Index_ = i;
        xmlNodePtr e = CurrentNode();
        if (!e) continue;
        std::string test = xml::AttrCp(e, "test");
        // The first when with an empty or missing test is chosen unconditionally; one with a test
        // is chosen only when Data exists and the test holds on Data.
        if (test.empty() || (Data && Data->XPredicate(test))) w = e;
      }
    }
    if (w) {
      xml::RemoveChild(w);
      // OwnedNode frees the unlinked when once its children have moved out.
      OwnedNode chosen(w);
      while (xmlNodePtr k = c->children) xml::RemoveAndFree(k);
      xmlNodePtr parent = c->parent;
      while (xmlNodePtr k = w->children) {
        xml::UnlinkQuiet(k);
        // The chosen when's children are appended at the end of the choose's parent; the emptied
        // choose stays, is found again on the next pass and, having no when left, is deleted
        // there.
        xml::AppendChild(parent, k);
      }
    } else {
      // The when scope has closed, so the current node is the choose itself, and it is removed
      // together with its content.
      XDelete();
    }
  }
}

// ---- sorting ---------------------------------------------------------------------------

void TNyDocument::XSort(const std::string& Path) {
  // Path is split at ';' into XPath keys: "name;@date" gives each child the key " "+name+" "+date,
  // turned into a locale collation key.
  std::vector<std::string> keys;
  std::string rest = Path;
  while (!rest.empty()) {
    std::string k = nyNextToken(rest, ';');
    if (!k.empty()) keys.push_back(k);
  }
  xmlNodePtr parent = CurrentNode();
  if (!parent) return;
  std::vector<std::pair<std::string, xmlNodePtr>> items;
  {
    TNyCursorScope children(this, "*");
    for (int i = 0; i < XCount(); ++i) {
      Index_ = i;
      std::string key;
      for (const auto& k : keys) {
        key += ' ';
        key += XString(k);
      }
      items.emplace_back(LocaleCollationKey(key), CurrentNode());
    }
  }
  // The stable sort keeps children with equal keys in document order.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The bracket is opened only for the moves, after every key has been read.
  UpdateGuard bracket(this);
  // Every element child is unlinked before any is appended, so they come back in sorted order
  // after the parent's non-element children.
  for (auto& it : items) xml::RemoveChild(it.second);
  for (auto& it : items) xml::AppendChild(parent, it.second);
}

// ---- comparing ---------------------------------------------------------------------------

namespace {
// Answers the first node of a that differs from b, or null when they match: name, trimmed value,
// attributes both ways (order ignored), number of child elements, children pairwise, then trimmed
// full text. A null a answers null.
xmlNodePtr XCompareNodes(xmlNodePtr a, xmlNodePtr b) {
  if (!a || !b) return a;
  if (xml::NodeName(a) != xml::NodeName(b)) return a;
  if (nyTrim(xml::NodeValue(a)) != nyTrim(xml::NodeValue(b))) return a;
  auto attrsCovered = [](xmlNodePtr x, xmlNodePtr y) {
    for (xmlAttrPtr at = x->properties; at; at = at->next) {
      xmlNodePtr an = reinterpret_cast<xmlNodePtr>(at);
      bool found = false;
      std::string other = xml::GetAttr(y, xml::NodeName(an), &found);
      if (!found || nyTrim(other) != nyTrim(xml::TextContent(an))) return false;
    }
    return true;
  };
  if (a->type == XML_ELEMENT_NODE && b->type == XML_ELEMENT_NODE) {
    // Both directions are checked, so an attribute present only in b also counts as a difference.
    if (!attrsCovered(a, b) || !attrsCovered(b, a)) return a;
  }
  std::vector<xmlNodePtr> ca = xml::ChildElements(a), cb = xml::ChildElements(b);
  // <a><b/></a> against <a><b/><c/></a> answers a here.
  if (ca.size() != cb.size()) return a;
  for (std::size_t i = 0; i < ca.size(); ++i)
    if (xmlNodePtr d = XCompareNodes(ca[i], cb[i])) return d;
  // Catches differences in text outside child elements, such as mixed content.
  if (nyTrim(xml::TextContent(a)) != nyTrim(xml::TextContent(b))) return a;
  return nullptr;
}
}  // namespace

TNyBookmark TNyDocument::XCompare(TNyDocument* d) {
  xmlNodePtr diff = XCompareNodes(CurrentNode(), d ? d->CurrentNode() : nullptr);
  // 0 when the nodes match; otherwise the handle of the differing node in this document.
  return diff ? xml::NodeHandle(diff) : 0;
}

// ---- restructuring -----------------------------------------------------------------------

namespace {
// Adds the template's attributes that Target lacks (values already present stay), then matches
// template children against a cursor over Target's children. Target <r><b/><a/></r> with template
// <r><a/><b/></r>: for a, the a after cursor b moves before b; for b, the cursor matches. Target
// elements with other names stay.
void Restructure(xmlDocPtr Dom, xmlNodePtr Target, xmlNodePtr Template) {
  for (xmlAttrPtr a = Template->properties; a; a = a->next) {
    xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
    std::string name = xml::NodeName(an);
    bool found = false;
    xml::GetAttr(Target, name, &found);
    if (!found) xml::SetAttr(Target, name, xml::TextContent(an));
  }
  xmlNodePtr c = xml::FirstChildElement(Target);
  for (xmlNodePtr t = xml::FirstChildElement(Template); t; t = xml::NextElement(t)) {
    std::string name = xml::NodeName(t);
    if (!c) {
      OwnedNode copy(xml::ImportNode(Dom, t));
      xml::AppendChild(Target, copy.get());
      c = copy.release();
      Restructure(Dom, c, t);
      continue;
    }
    if (xml::NodeName(c) == name) {
      // A run of same-named target children is each shaped by the same template child.
      while (c && xml::NodeName(c) == name) {
        Restructure(Dom, c, t);
        c = xml::NextElement(c);
      }
      continue;
    }
    for (xmlNodePtr s = xml::NextElement(c); s;) {
      xmlNodePtr next = xml::NextElement(s);
      if (xml::NodeName(s) == name) {
        xml::RemoveChild(s);
        xml::InsertBefore(Target, s, c);
        Restructure(Dom, s, t);
      }
      s = next;
    }
  }
}
}  // namespace

void TNyDocument::XRestructuralizeBy(TNyDocument* d) {
  xmlNodePtr target = CurrentNode();
  xmlNodePtr tmpl = d ? d->CurrentNode() : nullptr;
  if (!target || !tmpl) return;
  UpdateGuard bracket(this);
  // A template inside this document is read from a copy of itself.
  OwnedNode snapshot;
  // When the template lies in this document, a copy is read instead, so changes to the target
  // cannot alter the template while it is walked.
  if (tmpl->doc == Dom_) {
    snapshot.reset(xml::ImportNode(Dom_, tmpl));
    tmpl = snapshot.get();
  }
  Restructure(Dom_, target, tmpl);
}

// ---- imports -------------------------------------------------------------------------------

void TNyDocument::ImportIntoCurrent(const std::string& Url) {
  // "doc.xml#/root/part" loads doc.xml through the cache, processes its own imports and replaces
  // the current node with copies of /root/part; without a path, "*" is used.
  std::size_t hash = Url.find('#');
  std::string docUrl = nyTrim(Url.substr(0, hash));
  std::string path = hash == std::string::npos ? std::string() : Url.substr(hash + 1);
  if (path.empty()) path.assign(1, '*');
  // The depth counter is per thread and is lowered on both paths; import chains 32 deep throw.
  if (gImportDepth >= kMaxImportDepth) throw Exception("Imports nested too deeply at " + docUrl);
  ++gImportDepth;
  try {
    std::unique_ptr<TNyDocument> tmp(new TNyDocument(NyUnownedOwner));
    tmp->LoadFromURL(docUrl, true);
    tmp->XProcessImports();
    TNyCursorScope part(tmp.get(), path);
    // The copies are made into this document before tmp is freed at the end of the block.
    XReplaceBy(tmp.get());
  } catch (...) {
    --gImportDepth;
    throw;
  }
  --gImportDepth;
}

bool TNyDocument::XProcessImports() {
  bool result = false;
  UpdateGuard bracket(this);
  {
    TNyCursorScope imports(this, "//import");
    for (int i = 0; i < XCount(); ++i) {
      Index_ = i;
      xmlNodePtr e = CurrentNode();
      // Skips items already detached by an earlier replacement in this loop.
      if (!e || !xml::InDocument(e)) continue;
      // The path is resolved against this document's own DocPath.
      std::string url = nyResolveUri(xml::AttrCp(e, "path"), DocPath);
      ImportIntoCurrent(url);
      result = true;
    }
  }
  TNyCursorScope imports(this, "//*[@_import]");
  for (int i = 0; i < XCount(); ++i) {
    Index_ = i;
    xmlNodePtr e = CurrentNode();
    if (!e || !xml::InDocument(e)) continue;
    std::string p = xml::AttrCp(e, "_import");
    // The attribute is emptied before the import, and an empty value is skipped, so a later pass
    // does not import it again.
    xml::SetAttr(e, "_import", "");
    if (p.empty()) continue;
    if (nyToInteger(xml::AttrCp(e, "_import_as_text"), 0) != 0) {
      // A text import sets the element's text and does not count toward the result.
      SetXText(nyLoadDocument(nyResolveUri(p, DocPath), true));
    } else {
      // The scope's New entry makes a "handle" element current, and the import replaces that
      // element rather than the one carrying _import.
      TNyCursorScope handle(this, TNyCursorEntry::New, "handle");
      ImportIntoCurrent(nyResolveUri(p, DocPath));
      result = true;
    }
  }
  // True when at least one node was replaced by imported content.
  return result;
}

// ---- inflating and deflating ------------------------------------------------------------------

namespace {
struct InflateContext {
  TNyDocument* Doc;
  xmlDocPtr Dom;
};

void StripTemplateAttrs(xmlNodePtr N) {
  xml::RemoveAttr(N, "NEWCNT");
  xml::RemoveAttr(N, "MINCNT");
  xml::RemoveAttr(N, "NEWDEFAULT");
}

void ApplyTemplateInflate(const InflateContext& X, xmlNodePtr Target, xmlNodePtr Template) {
  auto setDefault = [&](xmlNodePtr c, const std::string& def) {
    if (def.empty()) return;
    try {
      // The default is an XPath read with XString on this document; its result becomes the
      // element's text.
      X.Doc->SetNodeText(c, X.Doc->XString(def));
    } catch (const std::exception&) {
      // an unreadable default leaves the element without text
    }
  };
  for (xmlNodePtr t : xml::ChildElements(Template)) {
    std::string name = xml::NodeName(t);
    // MINCNT (default 1) is the number of same-named children the target must end with; existing
    // ones are reused in order and missing ones are appended.
    int min = nyToInteger(xml::AttrCp(t, "MINCNT"), 1);
    // NEWCNT (default 0) copies are appended on top: one existing item under a template item with
    // MINCNT 2 and NEWCNT 1 ends as three items.
    int add = nyToInteger(xml::AttrCp(t, "NEWCNT"), 0);
    std::string def = xml::AttrCp(t, "NEWDEFAULT");
    xmlNodePtr c = xml::FirstChildNamed(Target, name);
    for (int i = 0; i < min; ++i) {
      if (!c) {
        OwnedNode copy(xml::ImportNode(X.Dom, t));
        StripTemplateAttrs(copy.get());
        xml::AppendChild(Target, copy.get());
        c = copy.release();
        setDefault(c, def);
      }
      ApplyTemplateInflate(X, c, t);
      c = xml::NextNamed(c, name);
    }
    for (int i = 0; i < add; ++i) {
      OwnedNode copy(xml::ImportNode(X.Dom, t));
      xmlNodePtr n = copy.get();
      xml::AppendChild(Target, n);
      copy.release();
      setDefault(n, def);
      StripTemplateAttrs(n);
      ApplyTemplateInflate(X, n, t);
    }
  }
}

void RemoveEmptyElements(xmlNodePtr Node) {
  // Children are cleaned first, so a parent that holds only empty children becomes empty itself;
  // next is taken before c may be freed.
  for (xmlNodePtr c = xml::FirstChildElement(Node); c;) {
    xmlNodePtr next = xml::NextElement(c);
    RemoveEmptyElements(c);
    // An element counts as empty by its trimmed text alone, so its attributes do not keep it; the
    // starting node itself is never removed.
    if (nyTrim(xml::TextContent(c)).empty()) xml::RemoveAndFree(c);
    c = next;
  }
}
}  // namespace

void TNyDocument::XInflate(TNyDocument* d) {
  if (!d) return;
  UpdateGuard bracket(this);
  xmlNodePtr target = CurrentNode();
  xmlNodePtr tmpl = d->CurrentNode();
  if (!target || !tmpl) return;
  // A template inside this document is read from a copy of itself, so the
  // copies made from it never feed the walk.
  OwnedNode snapshot;
  if (tmpl->doc == Dom_) {
    snapshot.reset(xml::ImportNode(Dom_, tmpl));
    tmpl = snapshot.get();
  }
  ApplyTemplateInflate({this, Dom_}, target, tmpl);
}

void TNyDocument::XDeflate() {
  UpdateGuard bracket(this);
  if (xmlNodePtr e = CurrentNode()) RemoveEmptyElements(e);
}

// ---- placeholders ---------------------------------------------------------------------------

std::string TNyDocument::XSubstitute(const std::string& Template) {
  // Replaces each "$(name)" with Values(name): "a$(x)b" with x = "1" gives "a1b". An unterminated
  // "$(" or an empty "$()" copies the rest unchanged and stops.
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t open = Template.find("$(", i);
    if (open == std::string::npos) {
      out.append(Template, i, std::string::npos);
      return out;
    }
    out.append(Template, i, open - i);
    std::size_t close = Template.find(')', open + 2);
    if (close == std::string::npos || close == open + 2) {
      out.append(Template, open, std::string::npos);
      return out;
    }
    out += Values(Template.substr(open + 2, close - open - 2));
    i = close + 1;
  }
}

namespace {
// Unlike XSubstitute, each placeholder is an XPath evaluated against Node and converted to UTF-8;
// answers true only when something was expanded and Text was replaced.
bool ExpandPlaceholders(TNyDocument* D, std::string& Text, xmlNodePtr Node) {
  if (Text.find("$(") == std::string::npos) return false;
  std::string out;
  std::size_t i = 0;
  bool any = false;
  while (true) {
    std::size_t open = Text.find("$(", i);
    if (open == std::string::npos) {
      out.append(Text, i, std::string::npos);
      break;
    }
    out.append(Text, i, open - i);
    std::size_t close = Text.find(')', open + 2);
    std::string expr = Text.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
    xml::XPathEvaluator eval(Node->doc);
    xml::XPathResult r = eval.Eval(Node, xml::ToUtf8(expr));
    out += xml::ResultString(r.get());
    any = true;
    if (close == std::string::npos) break;
    i = close + 1;
  }
  (void)D;
  Text = out;
  return any;
}

void ResolveElement(TNyDocument* D, xmlNodePtr E) {
  // Attribute changes are collected and written after the loop, so SetAttr does not alter the
  // property list being walked.
  std::vector<std::pair<std::string, std::string>> changed;
  for (xmlAttrPtr a = E->properties; a; a = a->next) {
    xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
    std::string v = xml::TextCp(an);
    if (ExpandPlaceholders(D, v, E)) changed.emplace_back(xml::NodeName(an), xml::ToUtf8(v));
  }
  for (auto& [name, value] : changed) xml::SetAttr(E, name, value);
  // Only leaf elements have their text expanded; an element with child elements recurses into them
  // and keeps its own text as it is.
  if (!xml::HasChildElement(E)) {
    std::string text = xml::TextCp(E);
    if (ExpandPlaceholders(D, text, E)) D->SetNodeText(E, text);
    return;
  }
  for (xmlNodePtr c : xml::ChildElements(E)) ResolveElement(D, c);
}
}  // namespace

void TNyDocument::XResolve() {
  if (xmlNodePtr e = CurrentNode()) ResolveElement(this, e);
}

// ---- normalising and walking --------------------------------------------------------------

void TNyDocument::Normalize() {
  if (!Dom_) return;
  UpdateGuard bracket(this);
  // InternalChange_ stays raised for the whole pass and is lowered on success and on failure.
  ++InternalChange_;
  try {
    xml::NormalizeQuiet(reinterpret_cast<xmlNodePtr>(Dom_));
    // After adjacent texts are merged, an iterative walk drops every non-element, non-DTD child of
    // any node that has child elements: <a> <b>x</b> </a> becomes <a><b>x</b></a>, while the text
    // of leaf elements stays.
    std::vector<xmlNodePtr> work{reinterpret_cast<xmlNodePtr>(Dom_)};
    while (!work.empty()) {
      xmlNodePtr n = work.back();
      work.pop_back();
      if (xml::HasChildElement(n)) {
        // next is taken before c may be freed.
        for (xmlNodePtr c = n->children; c;) {
          xmlNodePtr next = c->next;
          if (c->type != XML_ELEMENT_NODE && c->type != XML_DTD_NODE) xml::RemoveAndFree(c);
          c = next;
        }
      }
      for (xmlNodePtr c = xml::FirstChildElement(n); c; c = xml::NextElement(c)) work.push_back(c);
    }
  } catch (...) {
    --InternalChange_;
    throw;
  }
  // Changed_ is set only after the whole pass has succeeded.
  Changed_ = true;
  --InternalChange_;
}

namespace {
// Depth-first walk: Callback runs on entering (true) and leaving (false) each element, with
// terminal meaning no child elements, and whatever it writes to piece is appended to Text. Text
// nodes add their own text. A child's path is Path plus "/" and its name, such as "./a/#text".
void WalkNode(TNyDocument* D, xmlNodePtr N, const std::string& Path, std::string& Text,
              const TNyWalkCallback& Callback) {
  bool element = N->type == XML_ELEMENT_NODE;
  bool terminal = element && !xml::HasChildElement(N);
  if (element) {
    std::string piece;
    Callback(Path, D, piece, true, terminal, N);
    Text += piece;
  } else if (N->type == XML_TEXT_NODE) {
    Text += xml::TextCp(N);
  }
  // Children of entity references are not walked, and comment and CDATA nodes are visited without
  // adding text.
  if (N->type != XML_ENTITY_REF_NODE)
    for (xmlNodePtr c = N->children; c; c = c->next) {
      std::string name = c->type == XML_TEXT_NODE   ? "#text"
                         : c->type == XML_COMMENT_NODE ? "#comment"
                         : c->type == XML_CDATA_SECTION_NODE ? "#cdata-section"
                                                            : xml::ToCp(xml::NodeName(c));
      WalkNode(D, c, Path + "/" + name, Text, Callback);
    }
  if (element) {
    std::string piece;
    Callback(Path, D, piece, false, terminal, N);
    Text += piece;
  }
}
}  // namespace

void TNyDocument::WalkCurrentNode(std::string& Text, const TNyWalkCallback& Callback) {
  // Text is emptied first, so it stays empty when there is no current node.
  Text.clear();
  if (xmlNodePtr e = CurrentNode()) WalkNode(this, e, ".", Text, Callback);
}

}  // namespace ny
