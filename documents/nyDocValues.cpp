// TNyDocument: values by path, attributes, typed accessors, the current
// node's properties and XPath expressions.
#include <libxml/xpathInternals.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "nyDocuments.h"
#include "platform/text/Cp1250.h"

namespace ny {


// ---- path-addressed text and attributes -------------------------------------------

namespace {
// A text's line ends as XML reads them: CR LF and a lone CR each become one
// LF, so that a line a script ended with CR alone stays a line of its own.
std::string LineEndsAsXml(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r') {
      out += Text[i];
      continue;
    }
    // A CR always becomes one LF, and an LF right after it is skipped so that CR LF does not turn
    // into two line ends; for example "a\r\nb\rc" becomes "a\nb\nc".
    out += '\n';
    if (i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
  }
  return out;
}
}  // namespace

std::string TNyDocument::Values(const std::string& Path) {
  // Unlike SetValues, the lookup passes false for both flags and no handle for made nodes, and a
  // path that finds nothing reads as empty text.
  xmlNodePtr e = FindNode(Path, CurrentNode(), false, false);
  if (!e) return {};
  // Text content with entity references and split text nodes read as one
  // text; the tree is left as it is.
  return xml::TextCp(e);
}

void TNyDocument::SetNodeText(xmlNodePtr Node, const std::string& Value) {
  if (!Node) return;
  std::string stripped, converted;
  std::string_view v = Value;
  bool cr = false, ascii = true;
  // One pass decides which copies are needed: an ASCII value with no CR is used as given, with no
  // line-end copy and no UTF-8 conversion.
  for (unsigned char c : v) {
    cr |= c == '\r';
    ascii &= c < 0x80;
  }
  if (cr) v = stripped = LineEndsAsXml(Value);
  if (!ascii) v = converted = xml::ToUtf8(v);
  // Refused before anything changes: the text may replace several nodes.
  xml::CheckCharData(Node, v);
  // Writing the value a node already has must not report a change; with no
  // listener and no bracket open nothing is reported, so the comparison is
  // left out.
  bool quiet = UpdateCount_ == 0 && Listeners_.empty();
  // Compares the node's NUL-ended content with v byte by byte: content "ab" and value "ab" reach
  // c[2] == 0 and match, while value "abc" stops at that NUL and does not. Null content matches
  // only an empty value.
  auto sameData = [&](xmlNodePtr n) {
    // With nothing to notify, the data is always written with no comparison.
    if (quiet) return false;
    const char* c = reinterpret_cast<const char*>(n->content);
    if (!c) return v.empty();
    std::size_t i = 0;
    for (; i < v.size(); ++i)
      if (c[i] != v[i] || c[i] == 0) return false;
    return c[i] == 0;
  };
  switch (Node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // Character data takes the value itself.
      if (!sameData(Node)) xml::SetCharData(Node, v);
      return;
    default:
      break;
  }
  // Only a sole text, CDATA or comment child is rewritten in place; several children, or one
  // element child, go through the replacement below.
  xmlNodePtr first = Node->children;
  if (first && first == Node->last &&
      (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE || first->type == XML_COMMENT_NODE)) {
    if (!sameData(first)) xml::SetCharData(first, v);
    return;
  }
  // The old children are freed and an empty text node appended inside a bracket. Changed_ is false
  // when EndUpdate runs and gets its earlier value back afterwards, on success and on failure
  // alike.
  bool changed = Changed_;
  xmlNodePtr text = nullptr;
  BeginUpdate();
  try {
    while (xmlNodePtr c = Node->children) xml::RemoveAndFree(c);
    // The node's own document is used when this one holds no tree.
    text = xml::NewText(Dom_ ? Dom_ : Node->doc, "");
    xml::AppendChild(Node, text);
  } catch (...) {
    Changed_ = false;
    EndUpdate();
    Changed_ = changed;
    throw;
  }
  Changed_ = false;
  EndUpdate();
  Changed_ = changed;
  // The value goes into the new text node only after the bracket has closed.
  xml::SetCharData(text, v);
}

void TNyDocument::SetValues(const std::string& Path, const std::string& Value) {
  Handle made = kNilHandle;
  try {
    // A missing path is created here, and made records what was created, so that any refusal
    // below, including one from CheckCharData, takes back the new nodes.
    xmlNodePtr e = FindNode(Path, CurrentNode(), true, true, &made);
    if (!e) throw Exception("Cannot write to node " + Path);
    // Only a leaf element can take text; an element with child elements is refused before anything
    // changes.
    if (xml::HasChildElement(e)) throw Exception("Error writing to non-terminal node");
    SetNodeText(e, Value);
  } catch (...) {
    TakeBackMade(made);
    throw;
  }
}

std::string TNyDocument::Attrs(const std::string& Path, const std::string& Name) {
  xmlNodePtr e = FindNode(Path, CurrentNode(), false, false);
  if (!e) return {};
  // The name is looked up in UTF-8 and the value is returned in the code page; a missing node
  // gives empty text.
  return xml::AttrCp(e, xml::ToUtf8(Name));
}

void TNyDocument::SetAttrs(const std::string& Path, const std::string& Name, const std::string& Value) {
  Handle made = kNilHandle;
  try {
    xmlNodePtr e = FindNode(Path, CurrentNode(), true, true, &made);
    if (!e) return;
    std::string name = xml::ToUtf8(Name), value = xml::ToUtf8(Value);
    bool found = false;
    // found tells a missing attribute apart from an empty one. Writing an unchanged value returns
    // at once, while an empty value still creates an attribute that is missing.
    if (xml::GetAttr(e, name, &found) == value && found) return;
    // A changed attribute moves to the end of the element's attributes; one
    // that cannot be written is refused before the old one goes.
    xml::CheckAttr(e, name, value);
    // The old attribute is removed inside a bracket with Changed_ put back, so that SetAttr adds
    // the new value at the end of the attribute list.
    if (found) {
      BeginUpdate();
      bool changed = Changed_;
      try {
        xml::RemoveAttr(e, name);
      } catch (...) {
        Changed_ = changed;
        EndUpdate();
        throw;
      }
      Changed_ = changed;
      EndUpdate();
    }
    xml::SetAttr(e, name, value);
  } catch (...) {
    TakeBackMade(made);
    throw;
  }
}

void TNyDocument::XRemoveAttr(const std::string& Names) {
  xmlNodePtr e = CurrentNode();
  if (!e) return;
  std::string rest = Names;
  while (!rest.empty()) {
    // Names are separated by ';' and empty tokens are skipped, so "a;;b" removes a and b from the
    // current node.
    std::string name = nyNextToken(rest, ';');
    if (!name.empty()) xml::RemoveAttr(e, xml::ToUtf8(name));
  }
}

// ---- typed accessors ------------------------------------------------------------------

std::string TNyDocument::ValueT(const std::string& Path, const std::string& Default) {
  std::string v = Values(Path);
  // A missing node and an empty text both give Default.
  return v.empty() ? Default : v;
}

void TNyDocument::SetValueT(const std::string& Path, const std::string& Default, const std::string& Value) {
  SetValues(Path, Value.empty() ? Default : Value);
}

int TNyDocument::ValueI(const std::string& Path, int Default) { return nyToInteger(Values(Path), Default); }

void TNyDocument::SetValueI(const std::string& Path, int Default, int Value) {
  // A Value of INT_MAX writes Default instead, so SetValueI(p, 5, INT_MAX) writes "5".
  SetValues(Path, std::to_string(Value == INT_MAX ? Default : Value));
}

int TNyDocument::ValueD(const std::string& Path, int Default) { return nyToDate(Values(Path), Default); }

void TNyDocument::SetValueD(const std::string& Path, int Default, int Value) {
  // A Value of 0 writes the Default date instead.
  SetValues(Path, nyDateToStr(Value == 0 ? Default : Value));
}

double TNyDocument::ValueF(const std::string& Path, double Default) { return nyToDouble(Values(Path), Default); }

void TNyDocument::SetValueF(const std::string& Path, double Default, double Value) {
  // NaN is stored as the literal text "NaN", whatever Default is.
  if (std::isnan(Value)) return SetValues(Path, "NaN");
  if (std::isnan(Default) || Default == 0) return SetValues(Path, nyDoubleToStr(Value));
  // The second index is a precision pattern: its digits become zeros.
  std::string pattern = nyDoubleToStr(Default);
  for (char& c : pattern) {
    if (c >= '0' && c <= '9') c = '0';
    if (c == ',') c = '.';
  }
  if (!pattern.empty() && pattern[0] == '-') pattern.erase(0, 1);
  std::string text = nyFormatNumber(Value, pattern);
  for (char& c : text)
    if (c == ',') c = '.';
  SetValues(Path, text);
}

bool TNyDocument::ValueB(const std::string& Path, bool Default) { return nyToBoolean(Values(Path), Default); }

void TNyDocument::SetValueB(const std::string& Path, bool Default, bool Value) {
  SetValues(Path, nyBooleanToStr(Value));
}

// ---- node-set questions ---------------------------------------------------------------

int TNyDocument::Count(const std::string& Path) {
  TNyCursorScope found(this, Path);
  return XCount();
}

bool TNyDocument::IsSpecified(const std::string& Path) { return Count(Path) > 0; }

void TNyDocument::SetIsSpecified(const std::string& Path, bool Value) {
  if (Value) {
    // Only a missing path gets an empty value, so existing text is kept; false deletes the path.
    if (!IsSpecified(Path)) SetValues(Path, "");
    return;
  }
  DeletePath(Path);
}

bool TNyDocument::IsTerminal(const std::string& Path) {
  TNyCursorScope found(this, Path);
  // EoF is checked first, so a path that finds nothing is not terminal.
  return !EoF() && XTerminal();
}

// ---- the current node -------------------------------------------------------------------

std::string TNyDocument::XValue() const { return xml::ToCp(xml::NodeValue(CurrentItem())); }

void TNyDocument::SetXValue(const std::string& Value) {
  xmlNodePtr item = CurrentItem();
  if (!item) throw Exception("Cannot write node value");
  // A document node passes its text on to its document element; with no current item the write
  // throws.
  if (item->type == XML_DOCUMENT_NODE) item = DocumentElement();
  SetNodeText(item, Value);
}

// Recursive: containers join their children's text but leave out comments and processing
// instructions. The five predefined entity references give their character, and any other
// reference gives "[name]", so a reference to nbsp reads "[nbsp]".
std::string TNyDocument::NodeText(xmlNodePtr N) const {
  if (!N) return {};
  switch (N->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ENTITY_NODE: {
      std::string out;
      for (xmlNodePtr c = N->children; c; c = c->next)
        if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) out += NodeText(c);
      return out;
    }
    case XML_DOCUMENT_NODE:
      return NodeText(DocumentElement());
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return xml::TextCp(N);
    case XML_ENTITY_REF_NODE: {
      std::string name = reinterpret_cast<const char*>(N->name);
      if (name == "lt") return "<";
      if (name == "gt") return ">";
      if (name == "amp") return "&";
      if (name == "apos") return "'";
      if (name == "quot") return "\"";
      std::string out(1, '[');
      out += xml::ToCp(name);
      out += ']';
      return out;
    }
    default:
      return {};
  }
}

std::string TNyDocument::XText() const { return NodeText(CurrentItem()); }

std::string TNyDocument::XComment() const {
  std::string out;
  // Only direct child comments are joined, with no separator.
  if (xmlNodePtr e = CurrentNode())
    for (xmlNodePtr c = e->children; c; c = c->next)
      if (c->type == XML_COMMENT_NODE) out += xml::TextCp(c);
  return out;
}

std::string TNyDocument::XId() const {
  xmlNodePtr n = CurrentItem();
  if (!n) return {};
  std::string name = xml::ToCp(xml::NodeName(n));
  // Elements and attributes in a namespace are prefixed with its URI, for example "urn:x:item";
  // any other node gives its name alone.
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->href)
    return xml::ToCp(n->ns->href) + ":" + name;
  return name;
}

bool TNyDocument::XTerminal() const {
  xmlNodePtr e = CurrentNode();
  return e && !xml::HasChildElement(e);
}

namespace {
void LeafTextDigest(xmlNodePtr E, std::string& Text) {
  // Depth-first: each leaf element adds a space and its text. The length is checked only after
  // each child, so the text can pass 250 bytes before the walk stops at every level.
  if (!xml::HasChildElement(E)) {
    Text += ' ';
    Text += xml::TextCp(E);
    return;
  }
  for (xmlNodePtr c = xml::FirstChildElement(E); c; c = xml::NextElement(c)) {
    LeafTextDigest(c, Text);
    if (Text.size() > 250) return;
  }
}
}  // namespace

std::string TNyDocument::XCompile() {
  std::string text;
  ++InternalChange_;
  try {
    // InternalChange_ is raised for the walk and lowered again on both the normal and the
    // exception path.
    if (xmlNodePtr e = CurrentNode()) LeafTextDigest(e, text);
  } catch (...) {
    --InternalChange_;
    throw;
  }
  --InternalChange_;
  // The collected text is cut down by nyStringPreview to 255.
  return nyStringPreview(text, 255);
}

std::string TNyDocument::NamePathAt(const std::string& Path) {
  // An empty path gives empty text at once, before any cursor scope is made.
  if (Path.empty()) return {};
  TNyCursorScope found(this, Path);
  return EoF() ? std::string() : XNamePath();
}

// ---- XPath expressions ------------------------------------------------------------------

xml::XPathResult TNyDocument::EvalOnCurrent(const std::string& Expression) {
  xmlNodePtr n = CurrentNode();
  // With no current node or no tree the result is null; XString then gives empty text, XDouble NaN
  // and XPredicate false.
  if (!n || !Dom_) return nullptr;
  return Evaluate(n, Expression);
}

std::string TNyDocument::XString(const std::string& Expression) {
  xml::XPathResult r = EvalOnCurrent(Expression);
  return r ? xml::ResultString(r.get()) : std::string();
}

xml::CompiledXPath TNyDocument::CompileExpression(const std::string& Expression) {
  // The expression is compiled once from UTF-8, and XCompiledString then evaluates it against the
  // current node without parsing it again.
  return Evaluator().Compile(xml::ToUtf8(Expression));
}

std::string TNyDocument::XCompiledString(const xml::CompiledXPath& Expression) {
  xmlNodePtr n = CurrentNode();
  if (!n || !Dom_) return {};
  xml::XPathResult r = Evaluator().Eval(n, Expression);
  return xml::ResultString(r.get());
}

bool TNyDocument::XBoolean(const std::string& Expression) {
  xml::XPathResult r = EvalOnCurrent(Expression);
  return xml::ResultBoolean(r.get());
}

double TNyDocument::XDouble(const std::string& Expression) {
  xml::XPathResult r = EvalOnCurrent(Expression);
  return r ? xmlXPathCastToNumber(r.get()) : nyNaN();
}

bool TNyDocument::XPredicate(const std::string& Expression) {
  xml::XPathResult r = EvalOnCurrent(Expression);
  if (!r) return false;
  // A boolean result is used as it is and a node set counts as true when it is not empty; a number
  // or a string throws.
  switch (r->type) {
    case XPATH_BOOLEAN:
      return r->boolval != 0;
    case XPATH_NODESET:
    case XPATH_XSLT_TREE:
      return r->nodesetval && r->nodesetval->nodeNr > 0;
    default:
      throw Exception("Not a boolean expression");
  }
}

namespace {
// One try: pattern and text run out of segments together, segment by segment
// equal or "*" on either side.
bool SegmentsMatch(std::string_view P, std::string_view T) {
  while (true) {
    if (P == T) return true;
    std::size_t ps = P.find('/'), ts = T.find('/');
    std::string_view pf = P.substr(0, ps), tf = T.substr(0, ts);
    if (!(pf == tf || pf == "*" || tf == "*")) return false;
    if (ps == std::string_view::npos || ts == std::string_view::npos)
      return ps == std::string_view::npos && ts == std::string_view::npos;
    P = P.substr(ps + 1);
    T = T.substr(ts + 1);
  }
}

}  // namespace

// The pattern is tried against N and then against each tail left after dropping leading segments,
// so it matches the end of the path: "b/c" fails on "a/b/c" and then matches "b/c". A trailing '/'
// that leaves an empty tail gives false.
bool NamePathMatches(std::string_view Pattern, std::string_view N) {
  while (true) {
    if (SegmentsMatch(Pattern, N)) return true;
    std::size_t s = N.find('/');
    if (s == std::string_view::npos) return false;
    N = N.substr(s + 1);
    if (N.empty()) return false;
  }
}

bool TNyDocument::XIs(const std::string& Pattern) {
  // The pattern is split at the first '[' and the first ']' after it, and a missing ']' takes the
  // rest. For "item[@id='3']" the name path must end in "item", and then "@id='3'" is evaluated on
  // the current node.
  std::string name = Pattern, predicate;
  std::size_t lb = Pattern.find('[');
  bool hasPredicate = lb != std::string::npos;
  if (hasPredicate) {
    name = Pattern.substr(0, lb);
    std::size_t rb = Pattern.find(']', lb + 1);
    predicate = Pattern.substr(lb + 1, rb == std::string::npos ? std::string::npos : rb - lb - 1);
  }
  std::string n = XNamePath();
  if (n.empty() || !NamePathMatches(name, n)) return false;
  return hasPredicate ? XPredicate(predicate) : true;
}

}  // namespace ny
