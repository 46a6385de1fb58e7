// TNyDocument: the universal data object. An XML document (libxml2 under the
// wrapper of nyXml.h) with a node cursor and its stack of saved contexts,
// three ways to address an element (NPath, simple element path, XPath),
// labels, bookmarks, one selected element, an update bracket and change
// notification to connected components; values and XPath expressions; text,
// parsing and files; and the X* node operations.
//
// Every node the document keeps between calls (cursor sets, saved sets,
// label cache, selection) is kept by its handle, so a node freed by any
// change can never be reached through a stale pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"  // nyLoadDocument, the document reader hook
#include "common/nyObjects.h"
#include "documents/nyXml.h"
#include "platform/core/Classes.h"
#include "platform/core/StringLists.h"
#include "platform/core/Event.h"

namespace ny {

class TNyDocument;
class HtmlBodyBuilder;

// An element's identity (its node handle); 0 is none. Stale bookmarks (freed
// elements) resolve to nothing.
using TNyBookmark = std::uint32_t;

// Codes passed to INyDocument::DocumentNotify.
enum TNyDocNotification : std::uint8_t {
  dnDestroyed = 0,
  dnNodeRemoved = 1,
  dnNodeInserted = 2,
  dnContentChanged = 3,
  dnSelectionChanged = 4,
  dnSelectedTextChanged = 5,
  dnDocumentChanged = 6,
};

// Implemented by components that follow a document (views, forms).
class INyDocument {
 public:
  virtual void DocumentNotify(TNyDocument* Document, std::uint8_t Code, xmlNodePtr Param) = 0;

 protected:
  ~INyDocument() = default;
};

// Text or a file that the parser rejects. Message: the parser's message, CR
// LF, the document's DocPath, CR LF, its ErrorMessage.
NY_DECLARE_EXCEPTION(EDomParseError, Exception);

using TNotifyEvent = Event<void(TObject* Sender)>;
// Supplies an external parsed entity: Path is its system identifier resolved
// against the document's DocPath; the handler may set S to a stream (a new
// TMemoryStream it filled), whose bytes from its start become the entity's
// text; the document frees that stream. S left nil gives an empty entity.
using TOnDocExternalEntity = Event<void(TObject* Sender, const std::string& Path, TObject*& S)>;
// Callback of WalkCurrentNode.
using TNyWalkCallback = std::function<void(const std::string& Path, TNyDocument* Document, std::string& Text,
                                           bool Entering, bool Terminal, xmlNodePtr Element)>;

// Resolves a relative path or URL against BaseUri, keeping drive letters,
// blanks and the package form "module!path".
// BaseUri is first resolved against the common unit's base path
// (nyGetBasePath); nyResolveUriAgainst takes that path as BasePath.
std::string nyResolveUri(const std::string& RelUri, const std::string& BaseUri);
std::string nyResolveUriAgainst(const std::string& RelUri, const std::string& BaseUri, const std::string& BasePath);

// The document whose DOM holds the element b; nil for 0 or a stale bookmark.
TNyDocument* nyBookmarkDocument(TNyBookmark b);
// Whether a name path ("a/b/c") or one of its tails matches Pattern
// segment by segment ("*" matches any one name).
bool NamePathMatches(std::string_view Pattern, std::string_view NamePath);

// Named labels of a document (its Labels, a string list for scripts): lines
// of name, "=" and an XPath, each with the element found for it cached until
// a node removal or a change of the list.
class TNyDocLabels : public TStringList {
 public:
  using TStringList::Add;
  void Add(const std::string& Name, const std::string& XPath) { Add(Name + "=" + XPath); }
  // The XPath of Name ("" when absent).
  std::string Value(const std::string& Name) const { return GetValue(Name); }

 protected:
  void Changed() override;

 private:
  friend class TNyDocument;
  // The element cached for each line (by index), cleared with every change.
  std::vector<Handle> Cached_;
};

class TNyDocument : public TNyObject, private xml::DomEvents {
  NY_OBJECT(TNyDocument)

 public:
  // AOwner: the owner, or NyUnownedOwner for a document its creator frees;
  // nil is refused.
  explicit TNyDocument(TComponent* AOwner);
  ~TNyDocument() override;
  // The script unit NyDocument: the type TNyBookmark, the indexed
  // properties, the unit's global functions and the methods, in that order.
  static void RegisterDeclarations(const TNyClassInfo& Class);

  TNyDocument* ThisDocument() { return this; }
  // The DOM becomes <dummy/>; cursor at it, no selection, DocPath empty.
  void Clear();

  // ---- cursor ----
  void DocAccessPath(const std::string& XPath);
  void DocAccessRoot();
  void DocAccessPathSorted(const std::string& XPath, const std::string& SortPath);
  void DocAccessNew(const std::string& Name);
  void DocAccessInsert(const std::string& Name);
  void DocAccessNew2(const std::string& Name);
  void DocAccessLabel(const std::string& Name);
  void DocAccessBookmark(TNyBookmark b);
  void DocAccessSelected();
  void DocRelease();
  void DocReleaseAll();
  bool SeekPath(const std::string& Path);
  bool SeekLabel(const std::string& Name);
  bool SeekBookmark(TNyBookmark b);
  bool First();
  bool Next();
  bool MoveBy(int n);
  bool Last();
  bool Prior();
  bool EoF() const;
  bool BoF() const;
  int XCount() const;
  int StackLevel() const { return static_cast<int>(SavedSets_.size()); }
  std::string XStack() const;
  TNyBookmark XBookmark() const;
  std::string XPath() const;
  std::string XNPath() const { return XPath(); }
  std::string XNamePath() const;
  TNyBookmark NPathToBookmark(const std::string& NPath);
  std::string BookmarkToNPath(TNyBookmark b) const;
  int CurrentIndex() const { return Index_; }

  // The element at the current index (the document element for the document
  // node); nil for other node kinds and outside the set.
  xmlNodePtr CurrentNode() const;
  // The node at the current index, of any kind; nil outside the set.
  xmlNodePtr CurrentItem() const;
  // Create: missing elements of a simple path, or the last step of another
  // one, are made; Made (when given and nil) receives the handle of the
  // first element made, the top of all that were.
  xmlNodePtr FindNode(const std::string& Path, xmlNodePtr Context, bool Strict, bool Create,
                      Handle* Made = nullptr);
  std::string NodeToNPath(xmlNodePtr Node) const;
  xmlNodePtr NPathToNode(const std::string& NPath) const;
  std::string NodeNamePath(xmlNodePtr Node) const;
  xmlNodePtr DocumentElement() const;
  xmlDocPtr Dom() const { return Dom_; }

  TNyDocLabels& Labels();

  // ---- selection ----
  void Select();
  void Unselect();
  void SelectPath(const std::string& Path);
  std::string SelectedPath() const;
  void SetSelectedPath(const std::string& Path) { SelectPath(Path); }
  std::string SelectedNamePath() const;
  bool Selected() const { return SelectedNode() != nullptr; }
  bool XSelected() const;
  void SetXSelected(bool Value);
  void SelectNext();
  void SelectPrior();
  void SelectChild();
  void SelectParent();
  xmlNodePtr SelectedNode() const;

  // ---- updates and listeners ----
  void BeginUpdate() { ++UpdateCount_; }
  void EndUpdate();
  int UpdateCount() const { return UpdateCount_; }
  bool Changed() const { return Changed_; }
  void SetChanged(bool Value);
  void ConnectComponent(TComponent* C);
  void DisconnectComponent(TComponent* C);

  // ---- values and expressions ----
  std::string Values(const std::string& Path);
  void SetValues(const std::string& Path, const std::string& Value);
  std::string ValueT(const std::string& Path, const std::string& Default);
  void SetValueT(const std::string& Path, const std::string& Default, const std::string& Value);
  int ValueI(const std::string& Path, int Default);
  void SetValueI(const std::string& Path, int Default, int Value);
  int ValueD(const std::string& Path, int Default);
  void SetValueD(const std::string& Path, int Default, int Value);
  double ValueF(const std::string& Path, double Default);
  void SetValueF(const std::string& Path, double Default, double Value);
  bool ValueB(const std::string& Path, bool Default);
  void SetValueB(const std::string& Path, bool Default, bool Value);
  std::string Attrs(const std::string& Path, const std::string& Name);
  void SetAttrs(const std::string& Path, const std::string& Name, const std::string& Value);
  void XRemoveAttr(const std::string& Names);
  int Count(const std::string& Path);
  bool IsSpecified(const std::string& Path);
  void SetIsSpecified(const std::string& Path, bool Value);
  bool IsTerminal(const std::string& Path);

  std::string XValue() const;
  void SetXValue(const std::string& Value);
  std::string XText() const;
  void SetXText(const std::string& Value) { SetXValue(Value); }
  std::string XComment() const;
  std::string XId() const;
  bool XTerminal() const;
  bool XRoot() const { return CurrentNode() == nullptr; }
  std::string XCompile();
  std::string NamePathAt(const std::string& Path);

  std::string XString(const std::string& Expression);
  // An expression compiled once for evaluating on many current nodes
  // (XCompiledString); a syntax error raises here.
  xml::CompiledXPath CompileExpression(const std::string& Expression);
  std::string XCompiledString(const xml::CompiledXPath& Expression);
  bool XBoolean(const std::string& Expression);
  double XDouble(const std::string& Expression);
  bool XPredicate(const std::string& Expression);
  bool XIs(const std::string& Pattern);

  // Replaces a node's content by Value (CR removed).
  void SetNodeText(xmlNodePtr Node, const std::string& Value);

  // ---- text and files ----
  std::string XmlString() const;
  void SetXmlString(const std::string& Text);
  std::u16string Xml() const;
  void SetXml(const std::u16string& Text);
  std::u16string XXml() const;
  std::string XXmlString() const;
  std::u16string XXmlContent() const;
  std::string XXmlContentString() const;
  std::string XmlIndentString() const;
  std::string Encoding() const;
  void SetEncoding(const std::string& Name);
  void LoadFromFile(const std::string& Path);
  void SaveToFile(const std::string& Path);
  void LoadFromURL(const std::string& URL, bool FromCache);

  // ---- style-sheet shortcuts ----
  std::u16string TransformBy(const std::string& Template) const;
  std::u16string XTransformBy(const std::string& Template, const std::string& Mode) const;
  // The second index is accepted and not used; the mode is the text "empty".
  std::u16string TransformByFile(const std::string& Path, const std::string& Second) const;
  std::u16string XTransformByFile(const std::string& Path, const std::string& Mode) const;
  // TransformByFile for a page's body: built straight into Body (true), or
  // its text in Windows-1250 (TXslTransformer::TransformToBody).
  bool TransformByFileToBody(const std::string& Path, HtmlBodyBuilder& Body, std::string& Text) const;
  // This document becomes d's TransformBy[Template], its encoding the default.
  void CloneFromXsl(const std::string& Template, TNyDocument* d);

  // ---- node operations ----
  void XClear();
  void XDelete();
  void DeletePath(const std::string& XPath);
  void XCloneFrom(TNyDocument* d);
  void XCloneFromChoose(TNyDocument* d, TNyDocument* Data);
  void XStripByChoose(TNyDocument* Data);
  void XAddChild(TNyDocument* d);
  void XAddChildren(TNyDocument* d);
  void XReplaceBy(TNyDocument* d);
  TNyDocument* XClone(TComponent* Owner);
  void CloneFrom(TNyDocument* d);
  void Clone(TNyDocument* d);
  void XSort(const std::string& Path);
  TNyBookmark XCompare(TNyDocument* d);
  void XRestructuralizeBy(TNyDocument* d);
  bool XProcessImports();
  void XInflate(TNyDocument* d);
  void XInflate2(TNyDocument* d) { XInflate(d); }
  void XDeflate();
  std::string XSubstitute(const std::string& Template);
  void XResolve();
  void Normalize();
  void WalkCurrentNode(std::string& Text, const TNyWalkCallback& Callback);

  // ---- published fields ----
  std::string DocPath;
  std::string Key;
  TNotifyEvent OnError;
  TOnDocExternalEntity OnExternalEntity;
  std::uint8_t ErrorSeverity = 0;
  std::string ErrorMessage;
  int ErrorStartLine = 0, ErrorStartColumn = 0, ErrorEndLine = 0, ErrorEndColumn = 0;

  // Getters of the published properties.
  TNyDocument* GetThisDocument() const { return const_cast<TNyDocument*>(this); }
  std::string GetXCompile() const { return const_cast<TNyDocument*>(this)->XCompile(); }
  std::string GetDocPath() const { return DocPath; }
  void SetDocPath(const std::string& V) { DocPath = V; }
  std::string GetKey() const { return Key; }
  void SetKey(const std::string& V) { Key = V; }
  std::string GetErrorMessage() const { return ErrorMessage; }
  int GetErrorSeverity() const { return ErrorSeverity; }
  TStrings* GetLabels() const { return &const_cast<TNyDocument*>(this)->Labels(); }
  const TNotifyEvent& GetOnError() const { return OnError; }
  void SetOnError(const TNotifyEvent& E) { OnError = E; }
  const TOnDocExternalEntity& GetOnExternalEntity() const { return OnExternalEntity; }
  void SetOnExternalEntity(const TOnDocExternalEntity& E) { OnExternalEntity = E; }
  // Scripts that use the document use the Classes unit's types (TStrings,
  // TStream, TNotifyEvent) too.
  static std::string RequiredUnits() { return "Classes"; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // A node of a cursor set: its handle, with the node pointer looked up
  // through it kept while no node with a handle has been freed since.
  struct SetItem {
    Handle H = kNilHandle;
    mutable xmlNodePtr P = nullptr;
    mutable std::uint64_t Epoch = 0;
    xmlNodePtr Node() const;
  };
  static SetItem MakeItem(xmlNodePtr N);
  using NodeSet = std::vector<SetItem>;

  // DomEvents
  void AttrModified(xmlNodePtr Element) override;
  void CharDataModified(xmlNodePtr Node) override;
  void NodeInserted(xmlNodePtr Node) override;
  void NodeRemoved(xmlNodePtr Node) override;
  void NodeRemovedFromDocument(xmlNodePtr Node) override;
  bool FollowsChanges() const override { return UpdateCount_ > 0 || !Listeners_.empty(); }
  void ContentChanged(xmlNodePtr Node);
  void SelectionDone();
  void NotifyListeners(std::uint8_t Code, xmlNodePtr Param);
  bool SelectedWithin(xmlNodePtr Node) const;
  void SetSelection(xmlNodePtr Node);

  void Attach(xmlDocPtr Doc);
  void Detach();
  // FromOutside: the text of a file or a URL, read as UTF-8 when it names no
  // encoding and its bytes are UTF-8 (xml::ParseOptions::Utf8WhenValid).
  void ParseText(std::string_view Bytes, const char* ForceEncoding, bool FromOutside = false);
  // The text in Bytes, or read by Read when given (ReadAgain: the whole
  // text once more, see xml::Parse).
  void ParseInto(std::string_view Bytes, const char* ForceEncoding, bool FromOutside,
                 const xml::TextReader* Read = nullptr, const std::function<std::string()>& ReadAgain = {});
  xml::XPathEvaluator& Evaluator();
  xml::XPathResult Evaluate(xmlNodePtr Context, const std::string& Expression);
  std::optional<NodeSet> EvalSet(xmlNodePtr Context, const std::string& Path);
  void PushNodeSet(std::optional<NodeSet> Set);
  void PushNode(xmlNodePtr Node);
  void WalkNew(const std::string& Name, bool Insert);
  xmlNodePtr WalkSimplePath(const std::string& Path, xmlNodePtr Context, bool Create, Handle* Made);
  // A write that made elements on its way and then failed takes them back
  // (Made: the first of them, see FindNode), so that a refused write leaves
  // the document as it was.
  void TakeBackMade(Handle Made) noexcept;
  // A new element NameUtf8 linked under Parent before Before (nil: as its
  // last child); Made as for FindNode.
  xmlNodePtr NewChild(xmlNodePtr Parent, std::string_view NameUtf8, Handle* Made, xmlNodePtr Before = nullptr);
  xmlNodePtr ItemAt(int Index) const;
  std::string NodeText(xmlNodePtr Node) const;
  xml::XPathResult EvalOnCurrent(const std::string& Expression);

  void DeleteNode(xmlNodePtr E);
  void ImportIntoCurrent(const std::string& Url);
  void AppendCopy(xmlNodePtr Parent, xmlNodePtr Source, xmlNodePtr Before = nullptr);

  int UpdateCount_ = 0;
  int InternalChange_ = 0;
  Handle Selected_ = kNilHandle;
  xmlDocPtr Dom_ = nullptr;
  std::unique_ptr<xml::XPathEvaluator> Eval_;
  bool Changed_ = false;
  std::optional<NodeSet> Set_;
  int Index_ = 0;
  std::vector<std::optional<NodeSet>> SavedSets_;
  std::vector<int> SavedIndexes_;
  std::vector<TComponent*> Listeners_;
  std::unique_ptr<TNyDocLabels, void (*)(TObject*)> Labels_{nullptr, &TObject::Free};
  bool LabelsStale_ = false;
};

// Gives back, when the scope ends, the cursor contexts pushed on a document
// since the scope began (never the caller's own ones); nothing when the
// document is gone by then or was nil. The scope may first enter a context
// of its own: a node or a bookmark (DocAccessBookmark), a path
// (DocAccessPath), or a new element made at the current node
// (DocAccessNew, or DocAccessInsert as its first child). Entering needs a
// document; what the entering raises passes on, with nothing left pushed.
enum class TNyCursorEntry { Path, New, Insert };

class TNyCursorScope {
 public:
  explicit TNyCursorScope(TNyDocument* Doc);
  TNyCursorScope(TNyDocument* Doc, xmlNodePtr Node);
  TNyCursorScope(TNyDocument* Doc, TNyBookmark Bookmark);
  TNyCursorScope(TNyDocument* Doc, const std::string& Path) : TNyCursorScope(Doc, TNyCursorEntry::Path, Path) {}
  TNyCursorScope(TNyDocument* Doc, TNyCursorEntry How, const std::string& Text);
  ~TNyCursorScope() { Release(); }
  TNyCursorScope(const TNyCursorScope&) = delete;
  TNyCursorScope& operator=(const TNyCursorScope&) = delete;

  // Gives the contexts back now; the end of the scope then does nothing.
  void Release();

 private:
  Handle H_ = kNilHandle;
  int Level_ = 0;
};

// Checks a script property's type list (the property type, then its index
// types) against the C++ signatures of its reader and writer (either may be
// nil): the reader takes the indexes and answers the property type, the
// writer takes the indexes and then the value. Raises ESeNativeRegistration
// naming the property and the first difference. The unit's start-up checks
// every declaration of its script API this way.
void nyCheckScriptPropertyTypes(std::string_view Name, std::string_view Types, TNySignatureFn Reader,
                                TNySignatureFn Writer);

// The unit's start-up and exit. Start-up checks the script API's bindings
// against their declarations, registers TNyDocument and TNyDocCategorizer
// (the script units NyDocument and NyDocCategorizer) and installs
// nyResolveUri as the common unit's URI resolver. Exit frees the fast
// documents and empties the resolver hook.
void InitDocuments();
void DoneDocuments();

// Empties the document cache, the style-sheet cache and the fast documents.
void nyClearAllCache();

// ---- documents for scripts ----------------------------------------------------------

// A new document owned by Owner (NyUnownedOwner: by the caller) holding the
// text at URL. "Method DocLoadFromURL not implemented/linked" before the
// reader is installed; a nil Owner raises "nil owned object TNyDocument". Its
// DocPath is URL with a password masked. On any error the document is freed
// and the error passes on.
TNyDocument* nyDocumentLoad(TComponent* Owner, const std::string& URL, bool FromCache);

// The fast documents: small documents read many times, loaded once per run
// (or until nyClearAllCache) and owned by the list. URL: the document's URL,
// optionally "#" and an XPath. A URL that failed to load answers nil (and the
// value functions Default) until the list is cleared.
TNyDocument* nyFastDocumentLoad(const std::string& URL);
std::string nyFastDocumentString(const std::string& URL, const std::string& Default);
double nyFastDocumentDouble(const std::string& URL, double Default);
// The double value rounded to the nearest integer, halves to even;
// ERangeError outside the Integer range.
std::int32_t nyFastDocumentInteger(const std::string& URL, std::int32_t Default);
// Takes every fast document off the list and frees it.
void ClearFastDocuments();
// The URLs of the list, most recently requested first (tests, diagnostics).
std::vector<std::string> FastDocumentUrls();

}  // namespace ny
