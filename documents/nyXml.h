// The wrapper over libxml2 under TNyDocument.
//
// Every change of a document's tree goes through the functions here, which
// perform it and raise the document's change events (attribute modified,
// character data modified, node inserted, node removed, node removed from
// the document). Nodes that are kept between calls (cursor sets, labels,
// bookmarks, the selection) are named by handles from the process-wide handle
// table: a node's handle lives in its private pointer and is released by the
// free hook when libxml2 frees the node, so a kept handle of a freed node
// resolves to nil instead of dangling.
//
// Text passed in and out of the functions named *Cp is Windows-1250; the
// other functions take and give libxml2's UTF-8.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Handles.h"

namespace ny {

// Errors of the tree (an invalid element name, a node inserted where the tree
// does not allow it).
NY_DECLARE_EXCEPTION(EDomException, Exception);
// Syntax and evaluation errors of an XPath expression.
NY_DECLARE_EXCEPTION(EXPathException, Exception);

namespace xml {

// Registers the Windows-1250 codec and the node free hook (once per process,
// and the hook once per thread). Every other function calls it as needed.
void EnsureInit();

// Receiver of the five change events of one document's tree.
class DomEvents {
 public:
  virtual void AttrModified(xmlNodePtr Element) = 0;
  virtual void CharDataModified(xmlNodePtr Node) = 0;
  virtual void NodeInserted(xmlNodePtr Node) = 0;
  virtual void NodeRemoved(xmlNodePtr Node) = 0;
  virtual void NodeRemovedFromDocument(xmlNodePtr Node) = 0;
  // False while nothing would come of the events other than removals (no
  // one to tell, no change to record): they are then not raised.
  virtual bool FollowsChanges() const { return true; }

 protected:
  ~DomEvents() = default;
};

// Binds a libxml2 document to its holder: Events receives the change events,
// Owner is what OwnerOf answers (the TNyDocument). The binding lives in the
// document's private pointer until FreeDocument.
void BindDocument(xmlDocPtr Doc, DomEvents* Events, void* Owner);
void* OwnerOf(xmlDocPtr Doc);
// Detaches the events (the tree changes silently from then on).
void MuteDocument(xmlDocPtr Doc);
// Frees a document made or parsed here, with its binding.
void FreeDocument(xmlDocPtr Doc);
// A new document whose document element is RootName (UTF-8).
xmlDocPtr NewDocument(std::string_view RootName);

// Handles of nodes. NodeHandle allocates one on first use (0 for nil and for
// namespace nodes); HandleToNode gives nil for a freed node.
Handle NodeHandle(xmlNodePtr Node);
xmlNodePtr HandleToNode(Handle H);
// The handle kind of nodes.
HandleKind NodeKind();
// Grows whenever a node that has a handle is freed (in any document), so a
// node pointer looked up through a handle stays valid while it is unchanged.
std::uint64_t FreeEpoch();
// Grows whenever any tree changes its structure (a node linked, unlinked or
// freed, in any document): a node found by its position stays at that
// position while it is unchanged.
std::uint64_t TreeEpoch();

// Text conversion at the edge.
std::string ToCp(const xmlChar* Utf8);
std::string ToCp(std::string_view Utf8);
std::string ToUtf8(std::string_view Cp);
inline const xmlChar* X(const std::string& Utf8) { return reinterpret_cast<const xmlChar*>(Utf8.c_str()); }

// Navigation.
bool IsElement(const xmlNode* N);
xmlNodePtr FirstChildElement(xmlNodePtr N);
xmlNodePtr LastChildElement(xmlNodePtr N);
xmlNodePtr NextElement(xmlNodePtr N);
xmlNodePtr PrevElement(xmlNodePtr N);
xmlNodePtr ParentElement(xmlNodePtr N);
// First child element / next sibling element named Name (UTF-8, exact).
xmlNodePtr FirstChildNamed(xmlNodePtr N, std::string_view Name);
xmlNodePtr NextNamed(xmlNodePtr N, std::string_view Name);
bool HasChildElement(xmlNodePtr N);
// True when N lies in its document's tree (walks up to the document node).
bool InDocument(xmlNodePtr N);

// The element's qualified name in UTF-8.
std::string NodeName(const xmlNode* N);
// Text content (descendant text, comments and processing instructions
// excluded), UTF-8.
std::string TextContent(xmlNodePtr N);
// The node value: an attribute's value, character data; empty for elements.
std::string NodeValue(xmlNodePtr N);
// Attribute without namespace; Found tells whether it exists.
std::string GetAttr(xmlNodePtr Element, std::string_view Name, bool* Found = nullptr);

// Element readers: how a unit reads its definitions from a document's
// elements, in the program's text. Names are qualified names as for
// FirstChildNamed; a nil node reads as one without children, text or
// attributes.
// N's child elements in order: all of them, or those named Name.
std::vector<xmlNodePtr> ChildElements(xmlNodePtr N);
std::vector<xmlNodePtr> ChildrenNamed(xmlNodePtr N, std::string_view Name);
// N's text content (as TextContent); '' for nil.
std::string TextCp(xmlNodePtr N);
// The text of N's first child element Name; Default when there is none.
std::string ChildTextCp(xmlNodePtr N, std::string_view Name, std::string_view Default = {});
// N's attribute Name (as GetAttr); Default when N has no such attribute.
std::string AttrCp(xmlNodePtr N, std::string_view Name, std::string_view Default = {});

// What a document holds must read back from the text it is written as. The
// changes below refuse, with EDomException and nothing changed, what the
// parser would not read again (its own guards against hostile input stay):
// - a character XML cannot hold: NUL and the control characters other than
//   tab, line feed and carriage return, in a text, an attribute value, a
//   comment, a processing instruction or a name;
// - an attribute value, a comment, a CDATA section or a processing
//   instruction of more than MaxValueBytes bytes (UTF-8), a name of more
//   than MaxNameBytes; a text of more than MaxValueBytes unless it is ASCII
//   without "<", "&", ">" and carriage returns (which the parser reads in
//   one run at any length);
// - a comment holding "--" or ending in "-", a processing instruction
//   holding "?>";
// - an element deeper than MaxDepth levels (the document element is level 1).
// Each message names the node (by its path of element names) and the cause.
// Writes of more than one step (a text that replaces several nodes, an
// attribute that moves to the end) ask the Check functions before their
// first step.
inline constexpr std::size_t MaxValueBytes = 10'000'000;  // the parser's XML_MAX_TEXT_LENGTH
inline constexpr std::size_t MaxNameBytes = 50'000;       // its XML_MAX_NAME_LENGTH
// The deepest element the parser reads: one more than its depth limit.
int MaxDepth();
// Value (UTF-8) as the character data of Node: a text, CDATA, comment or
// processing-instruction node, or an element whose text it becomes.
void CheckCharData(xmlNodePtr Node, std::string_view Value);
// Name and Value (UTF-8) as an attribute of Element.
void CheckAttr(xmlNodePtr Element, std::string_view Name, std::string_view Value);
// Child (with all it holds) linked under Parent; the errors of AppendChild.
void CheckInsert(xmlNodePtr Parent, xmlNodePtr Child);

// Changes. Each raises the matching event of the node's document when the
// node lies in the document's tree.
// A new prefixed attribute (p:a) takes the namespace its prefix is declared
// with at Element, a prefix declared nowhere there is refused; xmlns:p
// declares the prefix p on Element (GetAttr reads the declaration back).
void SetAttr(xmlNodePtr Element, std::string_view Name, std::string_view Value);
bool RemoveAttr(xmlNodePtr Element, std::string_view Name);
// Replaces the data of a text, CDATA or comment node.
void SetCharData(xmlNodePtr Node, std::string_view Value);
// Links an unlinked Child as last child of Parent / before Ref. Adjacent text
// nodes are not merged. Raises node inserted.
void AppendChild(xmlNodePtr Parent, xmlNodePtr Child);
void InsertBefore(xmlNodePtr Parent, xmlNodePtr Child, xmlNodePtr Ref);
// Unlinks Node from its parent, raising node removed first.
void RemoveChild(xmlNodePtr Node);
// Frees an unlinked node with its sub-tree (handles in it die).
void FreeNode(xmlNodePtr Node);
inline void RemoveAndFree(xmlNodePtr Node) { RemoveChild(Node); FreeNode(Node); }
// Unlinks without events (for trees the document is about to free).
void UnlinkQuiet(xmlNodePtr Node);

// New nodes owned by Doc, not yet linked. An invalid name (or one the
// parser would not read back) and a text with a character XML cannot hold
// raise EDomException. A prefixed element name (p:x) takes the namespace
// its prefix is declared with where the element goes (Parent, an element,
// or nil for the top of the document); a prefix declared nowhere there is
// refused.
xmlNodePtr NewElement(xmlDocPtr Doc, std::string_view Name, xmlNodePtr Parent = nullptr);
xmlNodePtr NewText(xmlDocPtr Doc, std::string_view Value);
// Deep copy of Source (any document) for Doc.
xmlNodePtr ImportNode(xmlDocPtr Doc, xmlNodePtr Source);
// Merges adjacent text nodes and expands entity references below Node,
// quietly (no events).
void NormalizeQuiet(xmlNodePtr Node);

// XPath evaluation on Context (a node of Doc or Doc itself). Syntax errors
// raise EXPathException.
struct XPathFree {
  void operator()(xmlXPathObjectPtr P) const { xmlXPathFreeObject(P); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathFree>;

// An expression compiled once, for evaluating on many context nodes
// (XPathEvaluator::Compile). It belongs to no document.
class CompiledXPath {
 public:
  const std::string& Text() const { return Text_; }  // UTF-8

 private:
  friend class XPathEvaluator;
  struct Free {
    void operator()(xmlXPathCompExprPtr P) const { xmlXPathFreeCompExpr(P); }
  };
  std::string Text_;
  std::unique_ptr<xmlXPathCompExpr, Free> Comp_;
};

class XPathEvaluator {
 public:
  explicit XPathEvaluator(xmlDocPtr Doc);
  ~XPathEvaluator();
  XPathEvaluator(const XPathEvaluator&) = delete;
  XPathEvaluator& operator=(const XPathEvaluator&) = delete;
  XPathResult Eval(xmlNodePtr Context, std::string_view ExprUtf8);
  // The same with an expression compiled before; a syntax error raises at
  // Compile, an evaluation error at Eval, as for the text form.
  CompiledXPath Compile(std::string_view ExprUtf8);
  XPathResult Eval(xmlNodePtr Context, const CompiledXPath& Expr);
  xmlDocPtr Doc() const { return Doc_; }

 private:
  xmlDocPtr Doc_;
  xmlXPathContextPtr Ctx_;
  std::string Error_;
  static void OnError(void* Data, xmlErrorPtr Err);
  // Sets the context up for Context (with its namespaces when Expr names a
  // prefix), runs Run, and raises when it gave no result.
  template <class F>
  XPathResult Run(xmlNodePtr Context, std::string_view ExprUtf8, F Run);
};

// The nodes of a node-set result in document order (namespace nodes left
// out); empty for a nil result. Raises EInvalidCast "Invalid class typecast"
// when the result is not a node set.
std::vector<xmlNodePtr> NodeList(xmlXPathObjectPtr R);
// A number as XPath's string() writes it where libxml2 writes an exponent
// ("9.9999e+09"): in plain decimal ("9999900000"), with the 15 significant
// digits libxml2 keeps, without trailing zeros ("-0.0000001").
std::string PlainNumberText(double V);
// A result as the XPath functions string() and boolean() give it (the text
// in Windows-1250); "" and false for a nil result. A number is never written
// with an exponent.
inline std::string ResultString(xmlXPathObjectPtr R) {
  xmlChar* s = xmlXPathCastToString(R);
  std::string out = ToCp(s);
  xmlFree(s);
  if (R && R->type == XPATH_NUMBER && out.find('e') != std::string::npos) return PlainNumberText(R->floatval);
  return out;
}
inline bool ResultBoolean(xmlXPathObjectPtr R) { return R && xmlXPathCastToBoolean(R); }
// The line of the document's text where the node began; 0 or less when it
// is not known.
inline long LineOf(const xmlNode* N) { return xmlGetLineNo(N); }

// Parsing. The parser never touches the network and loads no DTD or external
// entity: an external entity is asked of Resolver (given its system
// identifier), which supplies its content or refuses.
struct ParseError {
  int Level = 0;  // libxml2's level: 1 warning, 2 error, 3 fatal
  std::string Message;  // Windows-1250
  int Line = 0, Column = 0;
};
struct ParseOptions {
  // Encoding forced on a text without an encoding declaration (nullptr:
  // libxml2's own detection).
  const char* DefaultEncoding = "windows-1250";
  // Use DefaultEncoding even when the text declares another one.
  bool ForceEncoding = false;
  // A text that names no encoding (no byte order mark, no declaration) is
  // read as UTF-8, XML's own default, when its bytes are UTF-8 and not all
  // ASCII; DefaultEncoding stays for the rest. For texts from outside (a
  // file), not for the program's own texts, which are Windows-1250.
  bool Utf8WhenValid = false;
  std::string Url;  // base URL of the text (UTF-8)
  std::function<bool(const std::string& SystemId, std::string& Content)> Resolver;
  std::function<void(const ParseError&)> OnError;
  // The dictionary the document's names go into (nil: a new one). The
  // style-sheet transformer parses every module of a sheet into the sheet's.
  xmlDictPtr Dict = nullptr;
};
// The parsed document, or nil when the text is not well-formed (the last
// error in LastError).
xmlDocPtr Parse(std::string_view Bytes, const ParseOptions& Options, ParseError& LastError);
// A text read in pieces: fills Buffer with at most Size bytes and answers
// how many, 0 at the end of the text; raises when the text cannot be read.
using TextReader = std::function<std::size_t(char* Buffer, std::size_t Size)>;
// The same for a text read in pieces (a file), never held whole. ReadAgain
// answers the whole text once more: a text that turns out not to be
// well-formed is parsed again whole, so that its errors are worded as for a
// text in memory.
xmlDocPtr Parse(const TextReader& Read, const std::function<std::string()>& ReadAgain, const ParseOptions& Options,
                ParseError& LastError);

// Writing. Whole document with an XML declaration naming Encoding (the text
// is in that encoding; characters outside it become character references);
// Encoding nullptr: the document's own.
std::string WriteDocument(xmlDocPtr Doc, const char* Encoding);
// The same text handed to Write piece by piece as it is made (a file then
// never holds the text whole in memory). Write raises to stop the writing.
using TextWriter = std::function<void(std::string_view Piece)>;
void WriteDocument(xmlDocPtr Doc, const char* Encoding, const TextWriter& Write);
// One node, without a declaration.
std::string WriteNode(xmlDocPtr Doc, xmlNodePtr Node, const char* Encoding);

}  // namespace xml
}  // namespace ny
