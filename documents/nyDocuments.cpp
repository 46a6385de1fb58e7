// TNyDocument: life, cursor and addressing, labels, selection, updates and
// listeners.
#include "nyDocuments.h"

#include "platform/core/Collation.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "common/nyScriptEvents.h"
#include "platform/text/Cp1250.h"

namespace ny {

// ---- class information ---------------------------------------------------------

const TNyClassInfo& TNyDocument::StaticClassInfo() {
  // The lambda runs once, on the first call, because it initialises a function-local static. Later
  // calls return the same reference to the class record built here.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    // The record is itself a static local, so the reference returned outside the lambda stays
    // valid for the life of the program.
    static TNyClassInfo c("TNyDocument", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDocument>,
                          &TNyDocument::RegisterDeclarations, &TNyDocument::RequiredUnits);
    using D = TNyDocument;
    c.AddProperty(MakeProperty("ThisDocument", "TNyDocument", &D::GetThisDocument));
    c.AddProperty(MakeProperty("Changed", "Boolean", &D::Changed, &D::SetChanged));
    c.AddProperty(MakeProperty("DocPath", "String", &D::GetDocPath, &D::SetDocPath));
    c.AddProperty(MakeProperty("Key", "String", &D::GetKey, &D::SetKey));
    c.AddProperty(MakeProperty("ErrorMessage", "String", &D::GetErrorMessage));
    c.AddProperty(MakeProperty("ErrorSeverity", "Byte", &D::GetErrorSeverity));
    c.AddProperty(MakeProperty("Labels", "TStrings", &D::GetLabels));
    // The events: reached through the event helpers bound when the unit is
    // imported (RegisterDeclarations); listed for the compiler.
    c.AddProperty(EventPropInfo("OnError", "TNotifyEvent"));
    c.AddProperty(EventPropInfo("OnExternalEntity", "TOnDocExternalEntity"));
    c.AddProperty(MakeProperty("XCount", "Integer", &D::XCount));
    c.AddProperty(MakeProperty("StackLevel", "Integer", &D::StackLevel));
    c.AddProperty(MakeProperty("XStack", "String", &D::XStack));
    c.AddProperty(MakeProperty("XPath", "String", &D::XPath));
    c.AddProperty(MakeProperty("XNPath", "String", &D::XNPath));
    c.AddProperty(MakeProperty("XNamePath", "String", &D::XNamePath));
    c.AddProperty(MakeProperty("SelectedPath", "String", &D::SelectedPath, &D::SetSelectedPath));
    c.AddProperty(MakeProperty("SelectedNamePath", "String", &D::SelectedNamePath));
    c.AddProperty(MakeProperty("Selected", "Boolean", &D::Selected));
    c.AddProperty(MakeProperty("XSelected", "Boolean", &D::XSelected, &D::SetXSelected));
    c.AddProperty(MakeProperty("XmlString", "String", &D::XmlString, &D::SetXmlString));
    c.AddProperty(MakeProperty("XXmlString", "String", &D::XXmlString));
    c.AddProperty(MakeProperty("XXmlContentString", "String", &D::XXmlContentString));
    c.AddProperty(MakeProperty("XCompile", "String", &D::GetXCompile));
    c.AddProperty(MakeProperty("XmlIndentString", "String", &D::XmlIndentString));
    c.AddProperty(MakeProperty("Encoding", "String", &D::Encoding, &D::SetEncoding));
    c.AddProperty(MakeProperty("XValue", "String", &D::XValue, &D::SetXValue));
    c.AddProperty(MakeProperty("XText", "String", &D::XText, &D::SetXText));
    c.AddProperty(MakeProperty("XComment", "String", &D::XComment));
    c.AddProperty(MakeProperty("XId", "String", &D::XId));
    c.AddProperty(MakeProperty("XTerminal", "Boolean", &D::XTerminal));
    c.AddProperty(MakeProperty("XRoot", "Boolean", &D::XRoot));
    return c;
  }();
  return info;
}

// ---- labels ----------------------------------------------------------------------

void TNyDocLabels::Changed() {
  // Any edit to the list can shift which line sits at which index. The cached node handles are
  // therefore dropped first, and the next DocAccessLabel rebuilds them lazily.
  Cached_.clear();
  TStringList::Changed();
}

// ---- life ------------------------------------------------------------------------

TNyDocument::TNyDocument(TComponent* AOwner) : TNyObject(AOwner) {
  // The XML layer is set up before Clear, because Clear already creates a document through it.
  xml::EnsureInit();
  Clear();
}

TNyDocument::~TNyDocument() {
  // Listeners are told while the DOM is still attached, so they can still read the document during
  // the notice.
  NotifyListeners(dnDestroyed, nullptr);
  // Listeners were told the document is gone: nothing more reaches them.
  for (TComponent* c : Listeners_) RemoveFreeNotification(c);
  Listeners_.clear();
  // The DOM is freed last, after the listener list is empty, so removals during the teardown reach
  // no listener.
  Detach();
}

// Attach detaches and frees the previous DOM before taking the new one, so Clear also resets the
// cursor, the saved stack and the selection.
void TNyDocument::Clear() { Attach(xml::NewDocument("dummy")); }

xml::XPathEvaluator& TNyDocument::Evaluator() {
  // The evaluator is bound to one document. It is rebuilt lazily when none exists yet or when Dom_
  // has been replaced since it was made.
  if (!Eval_ || Eval_->Doc() != Dom_) Eval_ = std::make_unique<xml::XPathEvaluator>(Dom_);
  return *Eval_;
}

xml::XPathResult TNyDocument::Evaluate(xmlNodePtr Context, const std::string& Expression) {
  // The expression is converted to UTF-8 before evaluation, because the DOM works in UTF-8.
  return Evaluator().Eval(Context, xml::ToUtf8(Expression));
}

void TNyDocument::Attach(xmlDocPtr Doc) {
  // DocPath is cleared even when Doc is null or is the document already attached.
  DocPath.clear();
  // Re-attaching the same document keeps it, and keeps the saved cursor stack. Only the current
  // set is reset to the root further down.
  if (Doc != Dom_) Detach();
  if (!Doc) return;
  // The XML declaration, style-sheet instructions and the DOCTYPE are not kept.
  for (xmlNodePtr n = Doc->children; n;) {
    // The next sibling is taken before the node is unlinked, because unlinking breaks the sibling
    // chain the loop walks.
    xmlNodePtr next = n->next;
    if (n->type == XML_PI_NODE) {
      xml::UnlinkQuiet(n);
      xml::FreeNode(n);
    } else if (n->type == XML_DTD_NODE) {
      xml::UnlinkQuiet(n);  // stays owned by the document, never written
    }
    n = next;
  }
  // Binding makes this object the document's owner, which is what nyBookmarkDocument reads back
  // through xml::OwnerOf.
  xml::BindDocument(Doc, this, this);
  Dom_ = Doc;
  Eval_.reset();
  // After attaching, the cursor holds exactly one item, the root element, at index 0. It holds an
  // empty set when the document has no root element.
  Set_ = NodeSet{};
  if (xmlNodePtr root = DocumentElement()) Set_->push_back(MakeItem(root));
  Index_ = 0;
}

void TNyDocument::Detach() {
  // The cursor, the saved stack, the selection and the evaluator are all cleared before the DOM is
  // touched. Nothing then refers to nodes that are about to be freed.
  Set_.reset();
  Index_ = 0;
  Selected_ = kNilHandle;
  SavedSets_.clear();
  SavedIndexes_.clear();
  Eval_.reset();
  if (!Dom_) return;
  // Top-level children are removed one at a time until the document node has none left.
  while (xmlNodePtr n = Dom_->children) {
    xml::RemoveChild(n);  // removal handling: code 1 outside a bracket
    if (n->type == XML_DTD_NODE) {
      // left owned by the document
    } else {
      xml::FreeNode(n);
    }
    // If removal left the node in place, the loop stops rather than spinning forever on the same
    // child.
    if (Dom_->children == n) break;  // could not be removed
  }
  xmlDocPtr doc = Dom_;
  // Dom_ is nulled before the document is freed, so code reached during the free sees no attached
  // document.
  Dom_ = nullptr;
  xml::FreeDocument(doc);
}

xmlNodePtr TNyDocument::DocumentElement() const { return Dom_ ? xmlDocGetRootElement(Dom_) : nullptr; }

// ---- cursor ----------------------------------------------------------------------

TNyDocument::SetItem TNyDocument::MakeItem(xmlNodePtr N) {
  // The item keeps a handle, which stays valid across frees, and a raw pointer cached together
  // with the free epoch it was taken in.
  SetItem i;
  i.H = xml::NodeHandle(N);
  i.P = N;
  i.Epoch = xml::FreeEpoch();
  return i;
}

xmlNodePtr TNyDocument::SetItem::Node() const {
  std::uint64_t now = xml::FreeEpoch();
  // The cached pointer is trusted only while no node has been freed since it was stored. Otherwise
  // it is looked up again from the handle, which gives null for a node that is gone.
  if (Epoch != now) {
    P = xml::HandleToNode(H);
    Epoch = now;
  }
  return P;
}

xmlNodePtr TNyDocument::ItemAt(int Index) const {
  // A missing set, a negative index and an index past the end all give null. So does an index
  // sitting on EoF.
  if (!Set_ || Index < 0 || Index >= static_cast<int>(Set_->size())) return nullptr;
  return (*Set_)[Index].Node();
}

xmlNodePtr TNyDocument::CurrentItem() const { return Dom_ ? ItemAt(Index_) : nullptr; }

xmlNodePtr TNyDocument::CurrentNode() const {
  xmlNodePtr n = CurrentItem();
  if (!n) return nullptr;
  // A document node in a set stands for its root element. Attribute, text and other non-element
  // items give null here.
  if (n->type == XML_DOCUMENT_NODE) return DocumentElement();
  return n->type == XML_ELEMENT_NODE ? n : nullptr;
}

// Each push saves the current set, which may be "no set", together with its index, on parallel
// stacks. The new set starts at index 0, and each push needs exactly one DocRelease.
void TNyDocument::PushNodeSet(std::optional<NodeSet> Set) {
  SavedSets_.push_back(std::move(Set_));
  SavedIndexes_.push_back(Index_);
  Set_ = std::move(Set);
  Index_ = 0;
}

void TNyDocument::PushNode(xmlNodePtr Node) {
  NodeSet s;
  // A null node pushes an empty set rather than "no set". Either way EoF is true.
  if (Node) s.push_back(MakeItem(Node));
  PushNodeSet(std::move(s));
}

std::optional<TNyDocument::NodeSet> TNyDocument::EvalSet(xmlNodePtr Context, const std::string& Path) {
  xml::XPathResult r = Evaluate(Context, Path);
  // Only node-set results become cursor sets. A number, string or boolean expression throws an
  // invalid cast.
  if (r->type != XPATH_NODESET && r->type != XPATH_XSLT_TREE) throw EInvalidCast("Invalid class typecast");
  NodeSet s;
  // An empty result may have no node-set record at all, which counts as zero nodes.
  int n = r->nodesetval ? r->nodesetval->nodeNr : 0;
  s.reserve(n);
  std::uint64_t epoch = xml::FreeEpoch();
  for (int i = 0; i < n; ++i) {
    xmlNodePtr node = r->nodesetval->nodeTab[i];
    // libxml2 returns namespace nodes as xmlNs records, not xmlNode. They cannot be used as nodes,
    // so they are left out.
    if (!node || node->type == XML_NAMESPACE_DECL) continue;  // namespace nodes are not kept
    s.push_back(SetItem{xml::NodeHandle(node), node, epoch});
  }
  return s;
}

namespace {
bool IsNPath(const std::string& P) {
  // Examples: "_1_3_2" is an NPath; "_1a" and "1_2" are not. A bare "_" passes here, but
  // NPathToNode rejects its empty number.
  if (P.empty() || P[0] != '_') return false;
  for (char c : P)
    if (c != '_' && (c < '0' || c > '9')) return false;
  return true;
}

bool IsSimplePath(const std::string& P) {
  for (std::size_t i = 0; i < P.size(); ++i) {
    char c = P[i];
    // Predicates, wildcards, dots and "//" need the XPath engine. For example, "a/b" walks by
    // name, while "./a" and "a//b" are evaluated.
    if (c == '[' || c == '*' || c == '.' || (c == '/' && i + 1 < P.size() && P[i + 1] == '/')) return false;
  }
  return true;
}

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

// The UTF-8 form of a Windows-1250 name without a copy when it is ASCII.
std::string_view Utf8View(std::string_view Cp, std::string& Buffer) {
  for (unsigned char c : Cp)
    if (c >= 0x80) {
      // The returned view points into Buffer, which must outlive it. Pure ASCII needs no
      // conversion because it is the same in both encodings.
      Buffer = xml::ToUtf8(Cp);
      return Buffer;
    }
  return Cp;
}
}  // namespace

void TNyDocument::DocAccessPath(const std::string& Path) {
  // The checks run in this order: an empty path pushes "no set"; an NPath is resolved by position;
  // with no DOM, "no set" is pushed. Then the path goes to XPath.
  if (Path.empty()) return PushNodeSet(std::nullopt);
  if (IsNPath(Path)) {
    NodeSet s;
    if (xmlNodePtr n = NPathToNode(Path)) s.push_back(MakeItem(n));
    return PushNodeSet(std::move(s));
  }
  if (!Dom_) return PushNodeSet(std::nullopt);
  // A relative path is evaluated from the current item when a set exists. With no set, or with a
  // leading '/', the document node is the context.
  if (Set_ && Path[0] != '/') {
    xmlNodePtr ctx = CurrentItem();
    // If the current set is past its end, there is no context, and "no set" is pushed.
    if (!ctx) return PushNodeSet(std::nullopt);
    return PushNodeSet(EvalSet(ctx, Path));
  }
  PushNodeSet(EvalSet(reinterpret_cast<xmlNodePtr>(Dom_), Path));
}

void TNyDocument::DocAccessRoot() { DocAccessPath("/*"); }

// The context rules are those of DocAccessPath, but there is no NPath case here. No DOM, or no
// current item, pushes "no set".
void TNyDocument::DocAccessPathSorted(const std::string& Path, const std::string& SortPath) {
  std::optional<NodeSet> set;
  if (Dom_) {
    if (Set_) {
      if (xmlNodePtr ctx = CurrentItem()) set = EvalSet(ctx, Path);
    } else {
      set = EvalSet(reinterpret_cast<xmlNodePtr>(Dom_), Path);
    }
  }
  if (set && set->size() > 1) {
    int direction = 1;
    std::string sortKeyPath = SortPath;
    // A leading '!' reverses the order. For example, "!@date" sorts descending by the value of the
    // date attribute.
    if (!sortKeyPath.empty() && sortKeyPath[0] == '!') {
      sortKeyPath.erase(0, 1);
      direction = -1;
    }
    // Keys are evaluated once per node, then compared.
    struct Key {
      // Kind -1 is a missing key: a freed node or an evaluation that returned nothing. Missing
      // keys sort first when ascending and last when descending.
      int Kind = -1;  // -1 missing, else the XPath result type
      bool B = false;
      double N = 0;
      std::string S;
    };
    std::vector<std::pair<Key, SetItem>> keyed;
    std::string keyUtf8 = xml::ToUtf8(sortKeyPath);
    for (const SetItem& h : *set) {
      Key k;
      xmlNodePtr n = h.Node();
      if (n) {
        xml::XPathResult r = Evaluator().Eval(n, keyUtf8);
        if (r) {
          switch (r->type) {
            case XPATH_BOOLEAN: k.Kind = 1; k.B = r->boolval; break;
            case XPATH_NUMBER: k.Kind = 2; k.N = r->floatval; break;
            // Strings are compared through locale collation keys, so a plain byte compare of the
            // keys gives the locale order.
            case XPATH_STRING: k.Kind = 3; k.S = LocaleCollationKey(xml::ToCp(r->stringval)); break;
            case XPATH_NODESET:
              k.Kind = 4;
              // For a node-set key, the text of the first node is used. An empty node-set gives
              // the collation key of an empty string.
              if (r->nodesetval && r->nodesetval->nodeNr > 0)
                k.S = xml::TextCp(r->nodesetval->nodeTab[0]);
              k.S = LocaleCollationKey(k.S);
              break;
            default: k.Kind = 0; break;
          }
        }
      }
      keyed.emplace_back(std::move(k), h);
    }
    auto cmp = [](const Key& a, const Key& b) -> int {
      if (a.Kind < 0) return b.Kind >= 0 ? -1 : 0;
      if (b.Kind < 0) return 1;
      // Keys of different kinds compare as equal, so a mix of, say, numbers and strings is not
      // ordered across the two kinds.
      if (a.Kind != b.Kind) return 0;
      switch (a.Kind) {
        case 1: return a.B == b.B ? 0 : (a.B ? 1 : -1);
        case 2: return a.N < b.N ? -1 : a.N > b.N ? 1 : 0;
        case 3:
        case 4: return a.S.compare(b.S);
        default: return 0;
      }
    };
    // The sort is stable, so nodes with equal keys keep the document order the XPath result had.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
      int c = cmp(x.first, y.first);
      // The comparison is first reduced to -1, 0 or 1, so multiplying by the direction only flips
      // the sign.
      c = c < 0 ? -1 : c > 0 ? 1 : 0;
      return c * direction < 0;
    });
    // Only the order changes. The same items are written back into the set in sorted order.
    for (std::size_t i = 0; i < keyed.size(); ++i) (*set)[i] = keyed[i].second;
  }
  PushNodeSet(std::move(set));
}

void TNyDocument::WalkNew(const std::string& Name, bool Insert) {
  xmlNodePtr node = CurrentNode();
  // Creation needs an element cursor, so an attribute item, a text item or EoF throws.
  if (!node) throw Exception("No current node to create " + Name + " in");
  std::string rest = Name;
  Handle made = kNilHandle;
  try {
    while (true) {
      // A leading "./" is stripped before each segment. For example, "./a/./b" yields the segments
      // a and b.
      if (rest.rfind("./", 0) == 0) rest.erase(0, 2);
      std::size_t slash = rest.find('/');
      std::string seg = rest.substr(0, slash);
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      bool last = rest.empty();
      std::string segUtf8 = xml::ToUtf8(seg);
      // Intermediate segments reuse the first existing child with that name. The last segment
      // always gets a new element, even when a sibling with the same name exists.
      xmlNodePtr next = last ? nullptr : xml::FirstChildNamed(node, segUtf8);
      // With Insert set, the new element goes before the first child element, at the front.
      // Otherwise the null position is passed through to xml::InsertBefore.
      if (!next) next = NewChild(node, segUtf8, &made, Insert ? xml::FirstChildElement(node) : nullptr);
      node = next;
      if (last) break;
    }
  } catch (...) {
    // On any failure, the first element this walk created is removed, taking every later one, its
    // descendants, with it. The exception is then raised again.
    TakeBackMade(made);
    throw;
  }
  PushNode(node);
}

void TNyDocument::DocAccessNew(const std::string& Name) { WalkNew(Name, false); }
void TNyDocument::DocAccessInsert(const std::string& Name) { WalkNew(Name, true); }

void TNyDocument::DocAccessNew2(const std::string& Name) {
  // Name is first tried as a lookup. If it finds anything, that set stays pushed and nothing is
  // created.
  DocAccessPath(Name);
  if (!EoF()) return;
  // The empty lookup set is popped again before the creating walk pushes its own result.
  DocRelease();
  std::string path = Trim(Name);
  xmlNodePtr node;
  // A leading '/' starts from the root element, not the document node. Any other path starts from
  // the current element.
  if (!path.empty() && path[0] == '/') {
    path.erase(0, 1);
    node = DocumentElement();
  } else {
    node = CurrentNode();
  }
  if (!node) throw Exception("No current node to create " + Name + " in");
  Handle made = kNilHandle;
  try {
    // Unlike WalkNew, every segment here, the last included, reuses an existing child of that
    // name. An empty segment ends the walk early.
    while (!path.empty()) {
      std::size_t slash = path.find('/');
      std::string seg = Trim(path.substr(0, slash));
      path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
      if (seg.empty()) break;
      std::string segUtf8 = xml::ToUtf8(seg);
      xmlNodePtr next = xml::FirstChildNamed(node, segUtf8);
      if (!next) next = NewChild(node, segUtf8, &made);
      node = next;
    }
  } catch (...) {
    TakeBackMade(made);
    throw;
  }
  // The cursor is left on the last element reached or made.
  PushNode(node);
}

TNyDocLabels& TNyDocument::Labels() {
  // The label list is made on first use.
  if (!Labels_) Labels_.reset(new TNyDocLabels());
  return *Labels_;
}

void TNyDocument::DocAccessLabel(const std::string& Name) {
  TNyDocLabels& labels = Labels();
  // NodeRemoved sets LabelsStale_, because a removed node may be one of the cached ones. All
  // cached handles are then dropped together.
  if (LabelsStale_) {
    labels.Cached_.clear();
    LabelsStale_ = false;
  }
  // Labels are "name=path" lines. A name that is not in the list pushes "no set".
  const int i = labels.IndexOfName(Name);
  if (i < 0) return PushNodeSet(std::nullopt);
  // Cached_ runs parallel to the lines and is grown to the line count. New slots start as the nil
  // handle, meaning not looked up yet.
  labels.Cached_.resize(static_cast<std::size_t>(labels.GetCount()), kNilHandle);
  xmlNodePtr cached = xml::HandleToNode(labels.Cached_[static_cast<std::size_t>(i)]);  // nil once freed
  if (!cached) {
    const std::string line = labels.Get(i);
    const std::size_t eq = line.find('=');
    // On a cache miss, the label's path is evaluated like DocAccessPath, so a relative path
    // resolves against the cursor of this first access. The result is then kept.
    DocAccessPath(eq == std::string::npos ? std::string() : line.substr(eq + 1));
    if (!EoF()) {
      // Only the first node of the result is cached, and only if it is an element. Any other item
      // caches null.
      cached = CurrentNode();
      // The path may have changed the list (a label added by a listener):
      // the cache is sized again.
      labels.Cached_.resize(static_cast<std::size_t>(labels.GetCount()), kNilHandle);
      if (i < labels.GetCount()) labels.Cached_[static_cast<std::size_t>(i)] = xml::NodeHandle(cached);
    }
    DocRelease();
  }
  // A label whose path found nothing pushes an empty set.
  PushNode(cached);
}

void TNyDocument::DocAccessBookmark(TNyBookmark b) {
  xmlNodePtr n = b ? xml::HandleToNode(b) : nullptr;
  // A handle can resolve to a node of another document. Such a node is treated as not found.
  if (n && n->doc != Dom_) n = nullptr;  // an element of another document
  PushNode(n);
}

void TNyDocument::DocAccessSelected() { PushNode(SelectedNode()); }

TNyCursorScope::TNyCursorScope(TNyDocument* Doc) {
  if (!Doc) return;
  // The scope keeps the document's handle rather than a pointer, so Release does nothing if the
  // document has been freed in the meantime.
  H_ = Doc->GetHandle();
  // The stack depth is recorded before entering, so Release pops everything entered after that
  // point.
  Level_ = Doc->StackLevel();
}

TNyCursorScope::TNyCursorScope(TNyDocument* Doc, xmlNodePtr Node) : TNyCursorScope(Doc, xml::NodeHandle(Node)) {}

// The scope counts as made once the delegated constructor is done: when the
// entering raises, the destructor gives back what it pushed.
TNyCursorScope::TNyCursorScope(TNyDocument* Doc, TNyBookmark Bookmark) : TNyCursorScope(Doc) {
  Doc->DocAccessBookmark(Bookmark);
}

TNyCursorScope::TNyCursorScope(TNyDocument* Doc, TNyCursorEntry How, const std::string& Text)
    : TNyCursorScope(Doc) {
  switch (How) {
    case TNyCursorEntry::Path: Doc->DocAccessPath(Text); break;
    case TNyCursorEntry::New: Doc->DocAccessNew(Text); break;
    case TNyCursorEntry::Insert: Doc->DocAccessInsert(Text); break;
  }
}

void TNyCursorScope::Release() {
  if (auto* d = ObjectFromHandle<TNyDocument>(H_))
    while (d->StackLevel() > Level_) d->DocRelease();
  H_ = kNilHandle;
}

void TNyDocument::DocRelease() {
  // The current set is discarded, and the saved set and index from the matching push are restored.
  Set_.reset();
  if (SavedSets_.empty()) throw Exception("Unbalanced pop operation");
  Set_ = std::move(SavedSets_.back());
  Index_ = SavedIndexes_.back();
  SavedSets_.pop_back();
  SavedIndexes_.pop_back();
}

void TNyDocument::DocReleaseAll() {
  while (!SavedSets_.empty()) DocRelease();
  Set_.reset();
  Set_ = NodeSet{};
  if (xmlNodePtr root = DocumentElement()) Set_->push_back(MakeItem(root));
  Index_ = 0;
}

bool TNyDocument::SeekPath(const std::string& Path) {
  // Each seek drops the whole stack first. So after a seek the stack holds one saved level, and a
  // single DocRelease restores the root cursor.
  DocReleaseAll();
  DocAccessPath(Path);
  return !EoF();
}

bool TNyDocument::SeekLabel(const std::string& Name) {
  DocReleaseAll();
  DocAccessLabel(Name);
  return !EoF();
}

bool TNyDocument::SeekBookmark(TNyBookmark b) {
  DocReleaseAll();
  DocAccessBookmark(b);
  return !EoF();
}

bool TNyDocument::First() {
  Index_ = 0;
  // First moves to index 0 even on an empty set or with no set. The result says whether that index
  // holds an item.
  return Set_ && !Set_->empty();
}

bool TNyDocument::Next() {
  if (!Set_) return false;
  int len = static_cast<int>(Set_->size());
  // The index can reach the size, which is EoF, but goes no further. For a set of 2: index 0 to 1
  // returns true, 1 to 2 returns false, and it stays at 2 after that.
  if (Index_ < len) ++Index_;
  return Index_ >= 0 && Index_ < len;
}

bool TNyDocument::MoveBy(int n) {
  if (!Set_) return false;
  long long len = static_cast<long long>(Set_->size());
  long long i = static_cast<long long>(Index_) + n;
  // The sum is computed in 64 bits so a large n cannot overflow. It is then clamped to [-1, size].
  // For a set of 3 at index 1, MoveBy(-5) lands on -1 and returns false.
  i = std::max(-1LL, std::min(i, len));
  Index_ = static_cast<int>(i);
  return i >= 0 && i < len;
}

bool TNyDocument::Last() {
  if (Set_ && !Set_->empty()) {
    Index_ = static_cast<int>(Set_->size()) - 1;
    return true;
  }
  // On an empty set or with no set, the index is reset to 0.
  Index_ = 0;
  return false;
}

bool TNyDocument::Prior() {
  // Prior stops at -1, the position before the first item.
  if (!Set_ || Index_ < 0) return false;
  --Index_;
  return Index_ >= 0 && Index_ < static_cast<int>(Set_->size());
}

bool TNyDocument::EoF() const { return !Set_ || Index_ < 0 || Index_ >= static_cast<int>(Set_->size()); }
// Both ends count as off the set, so BoF gives the same answer as EoF.
bool TNyDocument::BoF() const { return EoF(); }
int TNyDocument::XCount() const { return Set_ ? static_cast<int>(Set_->size()) : 0; }

std::string TNyDocument::XStack() const {
  // The saved levels are listed oldest first, separated by ';'. A level with no set shows as
  // "nil", and an index off its set shows as empty. The current level is not included.
  std::string out;
  for (std::size_t i = 0; i < SavedSets_.size(); ++i) {
    if (i) out += ';';
    const auto& s = SavedSets_[i];
    if (!s) {
      out += "nil";
      continue;
    }
    int idx = SavedIndexes_[i];
    if (idx >= 0 && idx < static_cast<int>(s->size())) out += NodeToNPath((*s)[idx].Node());
  }
  return out;
}

TNyBookmark TNyDocument::XBookmark() const {
  xmlNodePtr n = CurrentNode();
  // The bookmark is 0 when the cursor is not on an element.
  return n ? xml::NodeHandle(n) : 0;
}

std::string TNyDocument::XPath() const { return NodeToNPath(CurrentNode()); }

std::string TNyDocument::NodeNamePath(xmlNodePtr Node) const {
  std::string out;
  // The path is built upward from the node and prepended step by step, so "/root/a/b" reads from
  // the top. A null or non-element node gives an empty string.
  for (xmlNodePtr n = Node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    std::string step(1, '/');
    step += xml::ToCp(xml::NodeName(n));
    out.insert(0, step);
  }
  return out;
}

std::string TNyDocument::XNamePath() const { return NodeNamePath(CurrentNode()); }

TNyBookmark TNyDocument::NPathToBookmark(const std::string& NPath) {
  // The bookmark is read before the scope is destroyed, so the pop happens after the result is
  // taken.
  TNyCursorScope found(this, NPath);
  return XBookmark();
}

std::string TNyDocument::BookmarkToNPath(TNyBookmark b) const {
  // A zero bookmark gives an empty path. A handle to a freed node gives an empty path too, via a
  // null node.
  if (!b) return {};
  return NodeToNPath(xml::HandleToNode(b));
}

std::string TNyDocument::NodeToNPath(xmlNodePtr Node) const {
  std::string out;
  // Each step is the node's 1-based position among its element siblings. For example, the third
  // child element of the second child of the root gives "_1_2_3". A null node gives "".
  for (xmlNodePtr n = Node; n && n->type != XML_DOCUMENT_NODE; n = n->parent) {
    int pos = 1;
    for (xmlNodePtr p = xml::PrevElement(n); p; p = xml::PrevElement(p)) ++pos;
    std::string step(1, '_');
    step += std::to_string(pos);
    out.insert(0, step);
    // An attribute contributes a single step, and its owner element is not walked.
    if (n->type == XML_ATTRIBUTE_NODE) break;
  }
  return out;
}

namespace {

// The element each step of the last NPath looked up reached, by depth: a
// form looks its fields up in page order, so the next lookup under the same
// parent starts from there instead of from the first child. Valid while no
// tree changed (xml::TreeEpoch), which also covers the document itself.
struct NPathStep {
  // This is the parent whose children the step counted. The cached child is only reused under this
  // same parent.
  xmlNodePtr Parent = nullptr;
  int Position = 0;
  xmlNodePtr Child = nullptr;
};
struct NPathMemo {
  std::vector<NPathStep> Steps;
  std::uint64_t Epoch = 0;
};
thread_local NPathMemo tNPathMemo;

}  // namespace

xmlNodePtr TNyDocument::NPathToNode(const std::string& NPath) const {
  if (!Dom_ || NPath.empty()) return nullptr;
  std::vector<NPathStep>& memo = tNPathMemo.Steps;
  // Any change to a tree since the memo was filled invalidates every cached pointer, so the memo
  // is emptied.
  if (tNPathMemo.Epoch != xml::TreeEpoch()) {
    memo.clear();
    tNPathMemo.Epoch = xml::TreeEpoch();
  }
  xmlNodePtr node = reinterpret_cast<xmlNodePtr>(Dom_);
  // The leading '_' is optional, so "1_2" resolves the same as "_1_2".
  std::size_t i = NPath[0] == '_' ? 1 : 0;
  for (std::size_t depth = 0;; ++depth) {
    std::size_t end = NPath.find('_', i);
    std::string_view num(NPath.data() + i, (end == std::string::npos ? NPath.size() : end) - i);
    int k = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), k);
    // Each number must be all digits and at least 1. An empty step (as in "_1__2"), a sign or an
    // overflowing number gives null.
    if (ec != std::errc() || p != num.data() + num.size() || k < 1) return nullptr;
    // From the first child, or from where the last path left this parent
    // when that is nearer.
    xmlNodePtr c = nullptr;
    int from = 1;
    // Walking from the first child costs k-1 steps, so the cached child is used only when it is
    // strictly nearer. For example, after "_1_5_7", a lookup of "_1_5_8" starts from child 7 at
    // depth 2 and takes one step.
    if (depth < memo.size() && memo[depth].Parent == node && std::abs(k - memo[depth].Position) < k - 1) {
      c = memo[depth].Child;
      from = memo[depth].Position;
    } else {
      c = xml::FirstChildElement(node);
    }
    for (; c && from < k; ++from) c = xml::NextElement(c);
    // When the cached child lies past the target, the walk goes backward.
    for (; c && from > k; --from) c = xml::PrevElement(c);
    if (!c) return nullptr;
    if (memo.size() <= depth) memo.resize(depth + 1);
    // The memo is updated at every depth. Deeper entries left over from an earlier path remain,
    // but the Parent check skips them.
    memo[depth] = {node, k, c};
    node = c;
    if (end == std::string::npos) return node;
    i = end + 1;
  }
}

xmlNodePtr TNyDocument::NewChild(xmlNodePtr Parent, std::string_view NameUtf8, Handle* Made, xmlNodePtr Before) {
  xmlNodePtr e = xml::NewElement(Dom_, NameUtf8, Parent);
  try {
    // If the insertion throws, the unlinked element is freed before the error goes on.
    xml::InsertBefore(Parent, e, Before);
  } catch (...) {
    xml::FreeNode(e);
    throw;
  }
  // Only the first element made is recorded. Later ones sit under it, so removing it takes them
  // back too.
  if (Made && !*Made) *Made = xml::NodeHandle(e);
  return e;
}

void TNyDocument::TakeBackMade(Handle Made) noexcept {
  xmlNodePtr n = xml::HandleToNode(Made);
  // A freed node, or one that was never linked in, needs no removal.
  if (!n || !n->parent) return;
  try {
    // Errors raised during removal are swallowed. This keeps the function noexcept and lets the
    // original error be the one that propagates.
    xml::RemoveAndFree(n);
  } catch (...) {
    // a listener's error is not the write's
  }
}

xmlNodePtr TNyDocument::WalkSimplePath(const std::string& Path, xmlNodePtr Context, bool Create, Handle* Made) {
  xmlNodePtr node = Context;
  std::size_t i = 0;
  if (!Path.empty() && Path[0] == '/') {
    // A leading '/' starts from the document node, so the first segment must match the root
    // element's name.
    node = reinterpret_cast<xmlNodePtr>(Dom_);
    i = 1;
  }
  bool first = true;
  // The loop runs while i is at most the size, so the segment after the last '/' is still read.
  // For example, "a/b" (size 3) reads a, then b, and ends with i at 4.
  while (i <= Path.size()) {
    std::size_t end = i;
    while (end < Path.size() && Path[end] != '/') ++end;
    std::string_view seg = TrimView(std::string_view(Path).substr(i, end - i));
    // An empty segment at the start, as in "/", gives null. Later on it ends the walk at the node
    // reached, so "a/" returns a.
    if (seg.empty()) return first ? nullptr : node;
    std::string buffer;
    std::string_view segUtf8 = Utf8View(seg, buffer);
    xmlNodePtr next = xml::FirstChildNamed(node, segUtf8);
    if (!next) {
      if (!Create) return nullptr;
      next = NewChild(node, segUtf8, Made);
    }
    node = next;
    first = false;
    i = end + 1;
  }
  return node;
}

xmlNodePtr TNyDocument::FindNode(const std::string& Path, xmlNodePtr Context, bool Strict, bool Create,
                                 Handle* Made) {
  if (!Dom_) return nullptr;
  // The order is: NPath by position; an empty path gives the context (the root element by
  // default); a plain name walk; and finally XPath.
  if (IsNPath(Path)) return NPathToNode(Path);
  xmlNodePtr ctx = Context ? Context : DocumentElement();
  if (Path.empty()) return ctx;
  if (IsSimplePath(Path)) return WalkSimplePath(Path, ctx, Create, Made);
  xml::XPathResult r = Evaluate(ctx, Path);
  if (r->type != XPATH_NODESET) throw EInvalidCast("Invalid class typecast");
  int n = r->nodesetval ? r->nodesetval->nodeNr : 0;
  // In strict mode, two or more matches throw instead of the first one being taken.
  if (Strict && n >= 2) throw Exception("An ambiguous element path");
  if (n >= 1) {
    xmlNodePtr first = r->nodesetval->nodeTab[0];
    // A path that matches an attribute or a text node throws rather than returning a non-element.
    if (first->type != XML_ELEMENT_NODE) throw EInvalidCast("Invalid class typecast");
    return first;
  }
  if (!Create) return nullptr;
  // A path with no match is split at its last '/'. The parent is found or created recursively, and
  // only the last name is created. For example, "a[1]/b" creates b under the first a.
  std::size_t slash = Path.rfind('/');
  std::string parentPath = slash == std::string::npos ? std::string() : Path.substr(0, slash);
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  xmlNodePtr parent = FindNode(parentPath, Context, Strict, Create, Made);
  // If the parent cannot be found and is not created, nothing is made and null is returned.
  if (!xml::IsElement(parent)) return nullptr;
  return NewChild(parent, xml::ToUtf8(name), Made);
}

// ---- selection -------------------------------------------------------------------

xmlNodePtr TNyDocument::SelectedNode() const {
  xmlNodePtr n = xml::HandleToNode(Selected_);
  // A handle that points to a freed node, or to a node of another document, gives no selection.
  return n && n->doc == Dom_ ? n : nullptr;
}

void TNyDocument::SetSelection(xmlNodePtr Node) { Selected_ = Node ? xml::NodeHandle(Node) : kNilHandle; }

void TNyDocument::SelectionDone() {
  // Inside an update bracket, the selection change is folded into Changed_. It is then reported
  // only as dnDocumentChanged at the outermost EndUpdate.
  if (UpdateCount_ > 0)
    Changed_ = true;
  else
    NotifyListeners(dnSelectionChanged, SelectedNode());
}

void TNyDocument::Select() {
  SetSelection(CurrentNode());
  SelectionDone();
}

void TNyDocument::Unselect() {
  SetSelection(nullptr);
  SelectionDone();
}

void TNyDocument::SelectPath(const std::string& Path) {
  // A blank path clears the selection. Otherwise the path is looked up in a temporary cursor
  // level, which is popped when the scope ends.
  if (Trim(Path).empty()) return Unselect();
  TNyCursorScope found(this, Path);
  if (!EoF())
    Select();
  else
    Unselect();
}

std::string TNyDocument::SelectedPath() const { return NodeToNPath(SelectedNode()); }
std::string TNyDocument::SelectedNamePath() const { return NodeNamePath(SelectedNode()); }

bool TNyDocument::XSelected() const {
  xmlNodePtr s = SelectedNode();
  return s && s == CurrentNode();
}

void TNyDocument::SetXSelected(bool Value) {
  // Only True has a meaning: it selects the current node.
  if (Value) Select();
}

void TNyDocument::SelectNext() {
  xmlNodePtr s = SelectedNode();
  if (!s) {
    // With nothing selected, the root element is selected.
    SetSelection(DocumentElement());
    return SelectionDone();
  }
  // The move goes to the next sibling element of the selected node or of its nearest ancestor that
  // has one, skipping the node's own children. For example, the last child of B moves to B's next
  // sibling C.
  for (xmlNodePtr n = s; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    if (xmlNodePtr next = xml::NextElement(n)) {
      SetSelection(next);
      return SelectionDone();
    }
  }
  // the last element in document order: nothing changes
}

void TNyDocument::SelectPrior() {
  xmlNodePtr s = SelectedNode();
  xmlNodePtr found = nullptr;
  // The previous sibling element of the selected node or of its nearest ancestor is chosen. If
  // there is none, or nothing is selected, the root element is chosen, and a notice is always
  // sent.
  for (xmlNodePtr n = s; n && n->type == XML_ELEMENT_NODE && !found; n = n->parent) found = xml::PrevElement(n);
  SetSelection(found ? found : DocumentElement());
  SelectionDone();
}

void TNyDocument::SelectChild() {
  xmlNodePtr s = SelectedNode();
  // A selected element with no child elements stays selected, but SelectionDone is still called.
  if (!s)
    SetSelection(DocumentElement());
  else if (xmlNodePtr c = xml::FirstChildElement(s))
    SetSelection(c);
  SelectionDone();
}

void TNyDocument::SelectParent() {
  xmlNodePtr s = SelectedNode();
  // A null parent clears the selection.
  SetSelection(s ? xml::ParentElement(s) : DocumentElement());
  SelectionDone();
}

bool TNyDocument::SelectedWithin(xmlNodePtr Node) const {
  // This is true when Node is the selected node or any ancestor of it, the document node included.
  for (xmlNodePtr s = SelectedNode(); s; s = s->parent)
    if (s == Node) return true;
  return false;
}

// ---- updates and listeners ---------------------------------------------------------

void TNyDocument::EndUpdate() {
  // Only the outermost EndUpdate reports, and only if something set Changed_ while the bracket was
  // open. Under InternalChange_, the flag is cleared without any report.
  if (UpdateCount_ < 1) throw Exception("Unbalanced begin end update");
  if (--UpdateCount_ == 0 && Changed_) {
    Changed_ = false;
    if (InternalChange_ == 0) NotifyListeners(dnDocumentChanged, nullptr);
  }
}

void TNyDocument::SetChanged(bool Value) {
  // The value is stored; True outside a bracket is also reported at once
  // (the flag stays set until the next outermost EndUpdate reports it).
  Changed_ = Value;
  // False only clears the flag and tells no one.
  if (Value && UpdateCount_ == 0) NotifyListeners(dnDocumentChanged, nullptr);
}

void TNyDocument::ConnectComponent(TComponent* C) {
  // A component can be connected once. It must implement INyDocument, because notices reach it
  // only through that interface.
  if (std::find(Listeners_.begin(), Listeners_.end(), C) != Listeners_.end())
    throw Exception("Component already connected to document");
  if (!dynamic_cast<INyDocument*>(C)) throw Exception("Component doesnot support document INyDocument");
  Listeners_.push_back(C);
  // The free notification makes Notification remove the component from the list when it is freed.
  FreeNotification(C);
}

void TNyDocument::DisconnectComponent(TComponent* C) {
  auto it = std::find(Listeners_.begin(), Listeners_.end(), C);
  if (it == Listeners_.end()) return;
  Listeners_.erase(it);
  RemoveFreeNotification(C);
}

void TNyDocument::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // A listener being freed is dropped from the list, so later rounds never call it.
  if (Operation == TOperation::opRemove) {
    auto it = std::find(Listeners_.begin(), Listeners_.end(), AComponent);
    if (it != Listeners_.end()) Listeners_.erase(it);
  }
}

void TNyDocument::NotifyListeners(std::uint8_t Code, xmlNodePtr Param) {
  if (Listeners_.empty()) return;
  // The newest listener first; one that leaves during the round (or is freed)
  // is skipped, every other one is called exactly once.
  std::vector<TComponent*> round = Listeners_;
  for (auto it = round.rbegin(); it != round.rend(); ++it) {
    if (std::find(Listeners_.begin(), Listeners_.end(), *it) == Listeners_.end()) continue;
    if (auto* l = dynamic_cast<INyDocument*>(*it)) l->DocumentNotify(this, Code, Param);
  }
}

// ---- change handling ---------------------------------------------------------------

void TNyDocument::ContentChanged(xmlNodePtr Node) {
  // Changes the document makes itself are not reported.
  if (InternalChange_ > 0) return;
  if (UpdateCount_ > 0) {
    Changed_ = true;
    return;
  }
  // A null node means the whole document changed. Otherwise the element above the changed node is
  // reported; for example, a text node inside <p> reports <p>.
  if (!Node) return NotifyListeners(dnDocumentChanged, nullptr);
  xmlNodePtr above = xml::ParentElement(Node);
  NotifyListeners(dnContentChanged, above);
}

void TNyDocument::AttrModified(xmlNodePtr Element) {
  // The element itself is the nearest element above its attribute.
  if (InternalChange_ > 0 || (UpdateCount_ == 0 && Listeners_.empty())) return;
  if (UpdateCount_ > 0) {
    Changed_ = true;
    return;
  }
  NotifyListeners(dnContentChanged, Element);
}

void TNyDocument::CharDataModified(xmlNodePtr Node) {
  // With no bracket open and no listeners, there is nothing to defer and nobody to tell.
  if (UpdateCount_ == 0 && Listeners_.empty()) return;  // nobody to tell, nothing to keep
  xmlNodePtr s = Selected_ ? SelectedNode() : nullptr;
  // Text directly inside the selected element is reported as a selected-text change rather than a
  // general content change.
  if (s && Node->parent == s) {
    if (UpdateCount_ > 0)
      Changed_ = true;
    else
      NotifyListeners(dnSelectedTextChanged, s);
    return;
  }
  ContentChanged(Node);
}

void TNyDocument::NodeInserted(xmlNodePtr Node) {
  // Inside an update bracket, the insertion only marks the document changed.
  if (UpdateCount_ > 0)
    Changed_ = true;
  else
    NotifyListeners(dnNodeInserted, Node);
}

void TNyDocument::NodeRemoved(xmlNodePtr Node) {
  // The selection is cleared when it lay inside the removed subtree. This happens even for
  // internal removals, so it never points into freed nodes.
  if (SelectedWithin(Node)) {
    Selected_ = kNilHandle;
    if (UpdateCount_ > 0)
      Changed_ = true;
    else
      NotifyListeners(dnSelectionChanged, nullptr);
  }
  if (InternalChange_ > 0) return;
  // Any removal may have taken a labelled node, so the label cache is rebuilt on its next use.
  LabelsStale_ = true;
  if (UpdateCount_ > 0)
    Changed_ = true;
  else
    NotifyListeners(dnNodeRemoved, Node);
}

void TNyDocument::NodeRemovedFromDocument(xmlNodePtr) {
  // Follows NodeRemoved for the same node, which has done the work.
}

// ---- bookmarks -----------------------------------------------------------------

TNyDocument* nyBookmarkDocument(TNyBookmark b) {
  // A zero bookmark, a freed node and a node outside any document all give null.
  if (!b) return nullptr;
  xmlNodePtr n = xml::HandleToNode(b);
  if (!n || !n->doc) return nullptr;
  // The owner is the object Attach bound to the document with xml::BindDocument.
  return static_cast<TNyDocument*>(xml::OwnerOf(n->doc));
}


}  // namespace ny
