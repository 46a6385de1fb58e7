#include "nyXml.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/text/Cp1250.h"

namespace ny::xml {

namespace {

// ---- Windows-1250 codec for libxml2 (our table, not iconv) -----------------

int Cp1250ToUtf8Chunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  if (in == nullptr || inlen == nullptr) {
    *outlen = 0;
    if (inlen) *inlen = 0;
    return 0;
  }
  int i = 0, o = 0;
  const int max = *outlen;
  while (i < *inlen) {
    char32_t cp = cp1250::toUnicode(in[i]);
    if (cp < 0x80) {
      if (o + 1 > max) break;
      out[o++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      if (o + 2 > max) break;
      out[o++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      out[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      if (o + 3 > max) break;
      out[o++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    ++i;
  }
  *inlen = i;
  *outlen = o;
  return o;
}

const std::array<std::int16_t, 0x10000>& ReverseTable() {
  static const auto* table = [] {
    auto* t = new std::array<std::int16_t, 0x10000>;
    t->fill(-1);
    for (int b = 0; b < 256; ++b) {
      char32_t cp = cp1250::toUnicode(static_cast<unsigned char>(b));
      // The five bytes the code page leaves undefined stand for the control
      // characters of their number when read; written, those characters are
      // character references, as no reader of windows-1250 takes the bytes.
      if (b >= 0x80 && b < 0xA0 && cp == static_cast<char32_t>(b)) continue;
      if (cp < 0x10000) (*t)[cp] = static_cast<std::int16_t>(b);
    }
    return t;
  }();
  return *table;
}

int Utf8ToCp1250Chunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  if (in == nullptr || inlen == nullptr) {
    *outlen = 0;
    if (inlen) *inlen = 0;
    return 0;
  }
  const auto& rev = ReverseTable();
  int i = 0, o = 0;
  const int n = *inlen, max = *outlen;
  while (i < n && o < max) {
    unsigned char c = in[i];
    if (c < 0x80) {
      out[o++] = c;
      ++i;
      continue;
    }
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0) {  // not UTF-8: report at this byte
      *inlen = i;
      *outlen = o;
      return -2;
    }
    if (i + len > n) break;  // partial sequence: wait for more input
    char32_t cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (in[i + k] & 0x3F);
    int b = cp < 0x10000 ? rev[cp] : -1;
    if (b < 0) {
      *inlen = i;
      *outlen = o;
      return -2;  // libxml2 writes a character reference and goes on
    }
    out[o++] = static_cast<unsigned char>(b);
    i += len;
  }
  *inlen = i;
  *outlen = o;
  return o;
}

// ---- node handles and the free hook ------------------------------------------

const char kNodeKindTag = 0;
xmlDeregisterNodeFunc gPreviousDeregister = nullptr;
std::atomic<std::uint64_t> gFreeEpoch{1};
std::atomic<std::uint64_t> gTreeEpoch{1};

void TreeChanged() { gTreeEpoch.fetch_add(1, std::memory_order_relaxed); }

Handle PrivateHandle(const xmlNode* N) {
  return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(N->_private));
}

void OnNodeFreed(xmlNodePtr N) {
  TreeChanged();
  if (N->type != XML_DOCUMENT_NODE && N->type != XML_HTML_DOCUMENT_NODE && N->_private) {
    Handle h = PrivateHandle(N);
    if (HandleResolve(h, &kNodeKindTag) == N) {
      HandleRelease(h);
      N->_private = nullptr;
      gFreeEpoch.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (gPreviousDeregister) gPreviousDeregister(N);
}

// Binding kept in a document's private pointer.
struct Binding {
  DomEvents* Events = nullptr;
  void* Owner = nullptr;
  Handle DocHandle = kNilHandle;
};

Binding* BindingOf(xmlDocPtr Doc) { return Doc ? static_cast<Binding*>(Doc->_private) : nullptr; }

// The receiver of N's document when N lies in the tree. Changes other than
// removals are only raised when the receiver follows them at the moment.
DomEvents* EventsFor(xmlNodePtr N, bool Removal = false) {
  if (!N || !N->doc) return nullptr;
  Binding* b = BindingOf(N->doc);
  if (!b || !b->Events) return nullptr;
  if (!Removal && !b->Events->FollowsChanges()) return nullptr;
  return InDocument(N) ? b->Events : nullptr;
}

}  // namespace

void EnsureInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Registers itself with libxml2; found before iconv by name.
    xmlNewCharEncodingHandler("WINDOWS-1250", Cp1250ToUtf8Chunk, Utf8ToCp1250Chunk);
    xmlAddEncodingAlias("WINDOWS-1250", "CP1250");
    xmlAddEncodingAlias("WINDOWS-1250", "X-CP1250");
    gPreviousDeregister = xmlThrDefDeregisterNodeDefault(OnNodeFreed);
    if (gPreviousDeregister == OnNodeFreed) gPreviousDeregister = nullptr;
  });
  // libxml2 keeps the hook per thread.
  thread_local bool hooked = false;
  if (!hooked) {
    xmlDeregisterNodeDefault(OnNodeFreed);
    hooked = true;
  }
}

HandleKind NodeKind() { return &kNodeKindTag; }

Handle NodeHandle(xmlNodePtr N) {
  if (!N || N->type == XML_NAMESPACE_DECL) return kNilHandle;
  if (N->type == XML_DOCUMENT_NODE || N->type == XML_HTML_DOCUMENT_NODE) {
    Binding* b = BindingOf(reinterpret_cast<xmlDocPtr>(N));
    if (!b) return kNilHandle;
    if (!b->DocHandle) b->DocHandle = HandleAlloc(N, &kNodeKindTag);
    return b->DocHandle;
  }
  // Only this wrapper sets the private pointer of a document's nodes
  // (libxml2's copies do not carry it over), and the free hook clears it, so
  // a set pointer is this node's live handle.
  if (N->_private) return PrivateHandle(N);
  EnsureInit();
  Handle h = HandleAlloc(N, &kNodeKindTag);
  N->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(h));
  return h;
}

xmlNodePtr HandleToNode(Handle H) { return static_cast<xmlNodePtr>(HandleResolve(H, &kNodeKindTag)); }

std::uint64_t FreeEpoch() { return gFreeEpoch.load(std::memory_order_relaxed); }
std::uint64_t TreeEpoch() { return gTreeEpoch.load(std::memory_order_relaxed); }

void BindDocument(xmlDocPtr Doc, DomEvents* Events, void* Owner) {
  EnsureInit();
  Binding* b = BindingOf(Doc);
  if (!b) {
    b = new Binding;
    Doc->_private = b;
  }
  b->Events = Events;
  b->Owner = Owner;
}

void* OwnerOf(xmlDocPtr Doc) {
  Binding* b = BindingOf(Doc);
  return b ? b->Owner : nullptr;
}

void MuteDocument(xmlDocPtr Doc) {
  if (Binding* b = BindingOf(Doc)) b->Events = nullptr;
}

void FreeDocument(xmlDocPtr Doc) {
  if (!Doc) return;
  EnsureInit();
  if (Binding* b = BindingOf(Doc)) {
    if (b->DocHandle) gFreeEpoch.fetch_add(1, std::memory_order_relaxed);
    HandleRelease(b->DocHandle);
    delete b;
    Doc->_private = nullptr;
  }
  xmlFreeDoc(Doc);
}

xmlDocPtr NewDocument(std::string_view RootName) {
  EnsureInit();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  std::string name(RootName);
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(name), nullptr);
  xmlDocSetRootElement(doc, root);
  return doc;
}

// ---- text ------------------------------------------------------------------

namespace {
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

std::string ToCp(const xmlChar* Utf8) {
  if (!Utf8) return {};
  return ToCp(std::string_view(reinterpret_cast<const char*>(Utf8)));
}

std::string ToCp(std::string_view Utf8) {
  if (IsAscii(Utf8)) return std::string(Utf8);
  return Utf8ToCp1250(Utf8);
}

std::string ToUtf8(std::string_view Cp) {
  if (IsAscii(Cp)) return std::string(Cp);
  return Cp1250ToUtf8(Cp);
}

// ---- navigation --------------------------------------------------------------

bool IsElement(const xmlNode* N) { return N && N->type == XML_ELEMENT_NODE; }

xmlNodePtr FirstChildElement(xmlNodePtr N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE || N->type == XML_ENTITY_REF_NODE) return nullptr;
  for (xmlNodePtr c = N->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr LastChildElement(xmlNodePtr N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE || N->type == XML_ENTITY_REF_NODE) return nullptr;
  for (xmlNodePtr c = N->last; c; c = c->prev)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr NextElement(xmlNodePtr N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE) return nullptr;
  for (xmlNodePtr c = N->next; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr PrevElement(xmlNodePtr N) {
  if (!N || N->type == XML_ATTRIBUTE_NODE) return nullptr;
  for (xmlNodePtr c = N->prev; c; c = c->prev)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr ParentElement(xmlNodePtr N) {
  if (!N) return nullptr;
  for (xmlNodePtr p = N->parent; p; p = p->parent)
    if (p->type == XML_ELEMENT_NODE) return p;
  return nullptr;
}

namespace {
// Short names: a plain loop beats a library call.
std::size_t FindColon(std::string_view Name) {
  for (std::size_t i = 0; i < Name.size(); ++i)
    if (Name[i] == ':') return i;
  return std::string_view::npos;
}

bool LocalIs(const char* Local, std::string_view Name) {
  // Stops at Local's terminator: a NUL in Name never matches it.
  std::size_t i = 0;
  for (; i < Name.size(); ++i)
    if (Local[i] != Name[i] || Local[i] == 0) return false;
  return Local[i] == 0;
}

// The qualified name is prefix:local when the element has a prefix. The
// local name is compared first, so that children of another name are passed
// over without touching their namespace.
// An element whose prefix was declared nowhere (the parser keeps such a
// name whole, without a namespace) is found by its whole name.
bool NameIs(const xmlNode* N, std::string_view Name, std::size_t colon) {
  const char* local = reinterpret_cast<const char*>(N->name);
  if (colon == std::string_view::npos) return LocalIs(local, Name) && !(N->ns && N->ns->prefix);
  if (!N->ns) return LocalIs(local, Name);
  if (!LocalIs(local, Name.substr(colon + 1)) || !N->ns->prefix) return false;
  return LocalIs(reinterpret_cast<const char*>(N->ns->prefix), Name.substr(0, colon));
}
}  // namespace

xmlNodePtr FirstChildNamed(xmlNodePtr N, std::string_view Name) {
  if (!N || N->type == XML_ATTRIBUTE_NODE || N->type == XML_ENTITY_REF_NODE) return nullptr;
  std::size_t colon = FindColon(Name);
  for (xmlNodePtr c = N->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && NameIs(c, Name, colon)) return c;
  return nullptr;
}

xmlNodePtr NextNamed(xmlNodePtr N, std::string_view Name) {
  if (!N) return nullptr;
  std::size_t colon = FindColon(Name);
  for (xmlNodePtr c = N->next; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && NameIs(c, Name, colon)) return c;
  return nullptr;
}

bool HasChildElement(xmlNodePtr N) { return FirstChildElement(N) != nullptr; }

bool InDocument(xmlNodePtr N) {
  xmlNodePtr p = N;
  while (p->parent) p = p->parent;
  return p->type == XML_DOCUMENT_NODE || p->type == XML_HTML_DOCUMENT_NODE;
}

std::string NodeName(const xmlNode* N) {
  if (!N || !N->name) return {};
  std::string out;
  if ((N->type == XML_ELEMENT_NODE || N->type == XML_ATTRIBUTE_NODE) && N->ns && N->ns->prefix) {
    out = reinterpret_cast<const char*>(N->ns->prefix);
    out += ':';
  }
  out += reinterpret_cast<const char*>(N->name);
  return out;
}

std::string TextContent(xmlNodePtr N) {
  if (!N) return {};
  // The common case, an element with one text child, without a copy through
  // libxml2's buffer.
  if (N->type == XML_ELEMENT_NODE) {
    xmlNodePtr c = N->children;
    if (!c) return {};
    if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
      return c->content ? std::string(reinterpret_cast<const char*>(c->content)) : std::string();
  }
  xmlChar* s = xmlNodeGetContent(N);
  std::string out = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return out;
}

std::string NodeValue(xmlNodePtr N) {
  if (!N) return {};
  switch (N->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return TextContent(N);
    default:
      return {};
  }
}

namespace {
xmlAttrPtr FindAttr(xmlNodePtr Element, std::string_view Name) {
  if (!IsElement(Element)) return nullptr;
  for (xmlAttrPtr a = Element->properties; a; a = a->next) {
    if (a->ns) {
      if (NodeName(reinterpret_cast<xmlNodePtr>(a)) == Name) return a;
    } else if (Name == reinterpret_cast<const char*>(a->name)) {
      return a;
    }
  }
  return nullptr;
}

std::string AttrValue(xmlAttrPtr A) {
  xmlNodePtr c = A->children;
  if (!c) return {};
  if (!c->next && c->type == XML_TEXT_NODE && c->content) return reinterpret_cast<const char*>(c->content);
  xmlChar* s = xmlNodeListGetString(A->doc, c, 1);
  std::string out = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return out;
}
}  // namespace

namespace {
// The declaration of prefix P that Element itself holds (xmlns:P), or nil.
xmlNsPtr OwnDeclaration(xmlNodePtr Element, std::string_view P) {
  if (!IsElement(Element)) return nullptr;
  for (xmlNsPtr ns = Element->nsDef; ns; ns = ns->next)
    if (ns->prefix && P == reinterpret_cast<const char*>(ns->prefix)) return ns;
  return nullptr;
}

constexpr std::string_view kXmlns = "xmlns:";

bool IsDeclarationName(std::string_view Name) { return Name.substr(0, kXmlns.size()) == kXmlns; }
}  // namespace

std::string GetAttr(xmlNodePtr Element, std::string_view Name, bool* Found) {
  xmlAttrPtr a = FindAttr(Element, Name);
  if (!a && IsDeclarationName(Name))
    if (xmlNsPtr ns = OwnDeclaration(Element, Name.substr(kXmlns.size()))) {
      if (Found) *Found = true;
      return ns->href ? reinterpret_cast<const char*>(ns->href) : "";
    }
  if (Found) *Found = a != nullptr;
  return a ? AttrValue(a) : std::string();
}

// ---- element readers -----------------------------------------------------------

std::vector<xmlNodePtr> ChildElements(xmlNodePtr N) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = FirstChildElement(N); c; c = NextElement(c)) out.push_back(c);
  return out;
}

std::vector<xmlNodePtr> ChildrenNamed(xmlNodePtr N, std::string_view Name) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = FirstChildNamed(N, Name); c; c = NextNamed(c, Name)) out.push_back(c);
  return out;
}

std::string TextCp(xmlNodePtr N) { return ToCp(TextContent(N)); }

std::string ChildTextCp(xmlNodePtr N, std::string_view Name, std::string_view Default) {
  xmlNodePtr c = FirstChildNamed(N, Name);
  return c ? TextCp(c) : std::string(Default);
}

std::string AttrCp(xmlNodePtr N, std::string_view Name, std::string_view Default) {
  bool found = false;
  std::string v = GetAttr(N, Name, &found);
  return found ? ToCp(v) : std::string(Default);
}

// ---- what a document can hold ---------------------------------------------------

namespace {

// The first character of Text that XML cannot hold, or -1. The control
// characters are the same bytes in UTF-8 and in the code page.
int ForbiddenChar(std::string_view Text) {
  for (unsigned char c : Text)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return c;
  return -1;
}

// The parser hands the text of an element to the tree in one run, whatever
// its length, only while it meets no character it must decode: a letter
// beyond ASCII, an escaped "<", "&" or ">", a carriage return (written as a
// reference). A text with one of them reaches the tree in runs, and their
// sum is held to its limit of MaxValueBytes.
bool ReadsInOneRun(std::string_view Text) {
  for (unsigned char c : Text)
    if (!(c == '\t' || c == '\n' || (c >= 0x20 && c < 0x80 && c != '<' && c != '&' && c != '>'))) return false;
  return true;
}

// A text for a message: control characters as "#" and their code, a long
// text cut short.
std::string Shown(std::string_view Utf8) {
  constexpr std::size_t kShown = 40;
  std::size_t cut = Utf8.size();
  if (cut > kShown) {
    cut = kShown;  // not in the middle of a character
    while (cut > 0 && (static_cast<unsigned char>(Utf8[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string out;
  for (std::size_t i = 0; i < cut; ++i) {
    const auto c = static_cast<unsigned char>(Utf8[i]);
    if (c < 0x20)
      out += "#" + std::to_string(c);
    else
      out += static_cast<char>(c);
  }
  if (cut < Utf8.size()) out += "...";
  return ToCp(out);
}

// An element as messages name it: "element " and its path of names from
// the document element ("/r/a/v"), of which a long one keeps its first two
// and last three names; an element in no document tree by its own names.
std::string ElementWhere(xmlNodePtr E) {
  std::vector<std::string> names;
  xmlNodePtr p = E;
  for (; p && p->type == XML_ELEMENT_NODE; p = p->parent) names.push_back(NodeName(p));
  const bool rooted = p && (p->type == XML_DOCUMENT_NODE || p->type == XML_HTML_DOCUMENT_NODE);
  std::string path;
  for (std::size_t i = names.size(); i-- > 0;) {
    const std::size_t fromTop = names.size() - 1 - i;
    if (names.size() > 8 && fromTop >= 2 && i >= 3) {
      if (fromTop == 2) path += "/...";
      continue;
    }
    if (!path.empty() || rooted) path += '/';
    path += names[i];
  }
  return "element " + ToCp(path);
}

// Where character data of Node stands, for messages.
std::string CharDataWhere(xmlNodePtr N) {
  xmlNodePtr parent = N->type == XML_ELEMENT_NODE ? N : N->parent;
  const std::string in = IsElement(parent) ? " in " + ElementWhere(parent) : std::string();
  switch (N->type) {
    case XML_COMMENT_NODE: return "a comment" + in;
    case XML_PI_NODE: return "processing instruction " + Shown(NodeName(N)) + in;
    default: return IsElement(parent) ? "the text of " + ElementWhere(parent) : "a text";
  }
}

[[noreturn]] void RefuseChar(int C, const std::string& Where) {
  throw EDomException("Cannot write character #" + std::to_string(C) + " to " + Where +
                      ": a document holds no control character other than tab, line feed and carriage return");
}

[[noreturn]] void RefuseLength(std::size_t Bytes, const std::string& Where) {
  throw EDomException("Cannot write " + Where + ": a value of " + std::to_string(Bytes) +
                      " bytes is larger than the parser's limit of " + std::to_string(MaxValueBytes) + " bytes");
}

// A name of an element or an attribute (What) the parser reads back: no NUL
// (which would cut it short) and no longer than the parser's limit.
// Whether it is a well-formed name is libxml2's xmlValidateName's to say.
void CheckName(std::string_view What, std::string_view Name) {
  if (const int c = ForbiddenChar(Name); c >= 0)
    throw EDomException("Invalid " + std::string(What) + " name \"" + Shown(Name) + "\": it holds character #" +
                        std::to_string(c));
  if (Name.size() > MaxNameBytes)
    throw EDomException("Invalid " + std::string(What) + " name \"" + Shown(Name) + "\": " +
                        std::to_string(Name.size()) + " bytes, more than the parser's limit of " +
                        std::to_string(MaxNameBytes));
}

// The parts of a prefixed name (Prefix empty for a name without a colon).
// A name holds at most one colon, between a prefix and a local name: the
// parser reads no other.
void SplitQName(std::string_view What, std::string_view Name, std::string_view& Prefix, std::string_view& Local) {
  const std::size_t colon = FindColon(Name);
  Prefix = {};
  Local = Name;
  if (colon == std::string_view::npos) return;
  const std::string n(Name);
  if (xmlValidateQName(X(n), 0) != 0)
    throw EDomException("Invalid " + std::string(What) + " name \"" + Shown(Name) +
                        "\": a name with a colon is a prefix, the colon and a local name");
  Prefix = Name.substr(0, colon);
  Local = Name.substr(colon + 1);
}

// The namespace Prefix is bound to where Scope stands (an element; nil for
// the top of the document, where none is). A name whose prefix is declared
// nowhere would not read back (the parser refuses it), so it is refused
// here, naming what was written (Where).
xmlNsPtr DeclaredPrefix(xmlNodePtr Scope, std::string_view Prefix, const std::string& Where) {
  const std::string p(Prefix);
  xmlNsPtr ns = IsElement(Scope) ? xmlSearchNs(Scope->doc, Scope, X(p)) : nullptr;
  if (!ns)
    throw EDomException("Cannot write " + Where + ": its prefix " + ToCp(p) +
                        " is not declared there (an attribute xmlns:" + ToCp(p) +
                        " of that element or of one above it declares it)");
  return ns;
}

// Levels of elements from the top of N's tree down to N (0 for a document
// node).
int DepthOf(xmlNodePtr N) {
  int level = 0;
  for (xmlNodePtr p = N; p && p->type == XML_ELEMENT_NODE; p = p->parent) ++level;
  return level;
}

// Levels of elements in the tree below and at Top (0 when it is no element).
int HeightOf(xmlNodePtr Top) {
  if (!IsElement(Top)) return 0;
  int level = 1, best = 1;
  xmlNodePtr n = Top;
  for (;;) {
    if (xmlNodePtr c = FirstChildElement(n)) {
      n = c;
      best = std::max(best, ++level);
      continue;
    }
    while (n != Top && !NextElement(n)) {
      n = n->parent;
      --level;
    }
    if (n == Top) return best;
    n = NextElement(n);
  }
}

}  // namespace

int MaxDepth() { return static_cast<int>(xmlParserMaxDepth) + 1; }

void CheckCharData(xmlNodePtr N, std::string_view Value) {
  if (!N) return;
  if (const int c = ForbiddenChar(Value); c >= 0) RefuseChar(c, CharDataWhere(N));
  switch (N->type) {
    case XML_COMMENT_NODE:
      if (Value.find("--") != std::string_view::npos || (!Value.empty() && Value.back() == '-'))
        throw EDomException("Cannot write " + CharDataWhere(N) + ": a comment cannot hold \"--\" or end in \"-\"");
      break;
    case XML_PI_NODE:
      if (Value.find("?>") != std::string_view::npos)
        throw EDomException("Cannot write " + CharDataWhere(N) + ": it cannot hold \"?>\"");
      break;
    default:
      break;
  }
  if (Value.size() <= MaxValueBytes) return;
  // A text the parser reads in one run is read back at any length; any
  // other value only up to the limit.
  if (N->type != XML_ELEMENT_NODE && N->type != XML_TEXT_NODE) RefuseLength(Value.size(), CharDataWhere(N));
  if (!ReadsInOneRun(Value))
    throw EDomException("Cannot write " + CharDataWhere(N) + ": a text of " + std::to_string(Value.size()) +
                        " bytes that holds a letter beyond ASCII, \"<\", \"&\", \">\" or a carriage return is "
                        "larger than the parser's limit of " + std::to_string(MaxValueBytes) + " bytes");
}

void CheckAttr(xmlNodePtr Element, std::string_view Name, std::string_view Value) {
  if (!IsElement(Element)) return;
  CheckName("attribute", Name);
  auto where = [&] { return "attribute " + Shown(Name) + " of " + ElementWhere(Element); };
  if (const int c = ForbiddenChar(Value); c >= 0) RefuseChar(c, where());
  if (Value.size() > MaxValueBytes) RefuseLength(Value.size(), where());
  std::string_view prefix, local;
  SplitQName("attribute", Name, prefix, local);
  if (prefix == "xmlns") {
    // A declaration of the prefix Local.
    if (Value.empty())
      throw EDomException("Cannot write " + where() + ": a prefix cannot be declared with an empty namespace name");
    if (local == "xml" || local == "xmlns")
      throw EDomException("Cannot write " + where() + ": the prefix " + ToCp(std::string(local)) +
                          " is XML's own");
    const xmlNsPtr own = OwnDeclaration(Element, local);
    if (own && own->href && Value != reinterpret_cast<const char*>(own->href))
      throw EDomException("Cannot write " + where() + ": the element declares the prefix already, as " +
                          ToCp(reinterpret_cast<const char*>(own->href)));
  } else if (!prefix.empty()) {
    DeclaredPrefix(Element, prefix, where());
  }
}

void CheckInsert(xmlNodePtr Parent, xmlNodePtr Child) {
  if (!Parent || !Child) throw EDomException("Cannot insert a nil node");
  if (Child->type == XML_ATTRIBUTE_NODE || Child->type == XML_DOCUMENT_NODE ||
      Child->type == XML_NAMESPACE_DECL)
    throw EDomException("Node type cannot be inserted here");
  if (Parent->type == XML_DOCUMENT_NODE) {
    if (Child->type == XML_TEXT_NODE || Child->type == XML_CDATA_SECTION_NODE ||
        Child->type == XML_ENTITY_REF_NODE)
      throw EDomException("Text cannot be inserted at document level");
    if (Child->type == XML_ELEMENT_NODE && FirstChildElement(Parent))
      throw EDomException("The document already has a document element");
  } else if (Parent->type != XML_ELEMENT_NODE) {
    throw EDomException("Node cannot have children");
  }
  for (xmlNodePtr p = Parent; p; p = p->parent)
    if (p == Child) throw EDomException("Cannot insert a node into itself");
  if (IsElement(Child)) {
    const int depth = DepthOf(Parent) + HeightOf(Child);
    if (depth > MaxDepth())
      throw EDomException("Cannot insert element " + Shown(NodeName(Child)) + " into " + ElementWhere(Parent) +
                          ": the document would be " + std::to_string(depth) +
                          " levels deep, more than the parser reads (" + std::to_string(MaxDepth()) + ")");
  }
}

// ---- changes -----------------------------------------------------------------

void SetAttr(xmlNodePtr Element, std::string_view Name, std::string_view Value) {
  if (!IsElement(Element)) return;
  EnsureInit();  // nodes may be freed below: the free hook must be on for this thread
  xmlAttrPtr a = FindAttr(Element, Name);
  if (a && AttrValue(a) == Value) return;
  std::string n(Name), v(Value);
  if (!a && IsDeclarationName(Name)) {
    // xmlns:p declares p on the element (it is no attribute of its own).
    CheckAttr(Element, Name, Value);  // refuses another value for a prefix the element declares
    if (OwnDeclaration(Element, Name.substr(kXmlns.size()))) return;
    xmlNewNs(Element, X(v), X(n.substr(kXmlns.size())));
    if (DomEvents* e = EventsFor(Element)) e->AttrModified(Element);
    return;
  }
  CheckAttr(Element, Name, Value);
  if (a) {
    // The value changes in place: the attribute keeps its position.
    xmlNodePtr text = xmlNewDocText(Element->doc, X(v));
    while (xmlNodePtr c = a->children) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    a->children = a->last = text;
    text->parent = reinterpret_cast<xmlNodePtr>(a);
  } else {
    if (xmlValidateName(X(n), 0) != 0) throw EDomException("Invalid attribute name \"" + ToCp(n) + "\"");
    std::string_view prefix, local;
    SplitQName("attribute", Name, prefix, local);
    if (prefix.empty())
      xmlNewProp(Element, X(n), X(v));
    else
      xmlNewNsProp(Element,
                   DeclaredPrefix(Element, prefix, "attribute " + Shown(Name) + " of " + ElementWhere(Element)),
                   X(std::string(local)), X(v));
  }
  if (DomEvents* e = EventsFor(Element)) e->AttrModified(Element);
}

bool RemoveAttr(xmlNodePtr Element, std::string_view Name) {
  xmlAttrPtr a = FindAttr(Element, Name);
  if (!a) return false;
  EnsureInit();
  xmlRemoveProp(a);
  if (DomEvents* e = EventsFor(Element)) e->AttrModified(Element);
  return true;
}

namespace {
// libxml2 counts lengths in int: a longer text is refused rather than cut.
int TextLength(std::string_view Value) {
  if (Value.size() > static_cast<std::size_t>(INT_MAX)) throw EDomException("Text too long for a document");
  return static_cast<int>(Value.size());
}
}  // namespace

void SetCharData(xmlNodePtr N, std::string_view Value) {
  if (!N) return;
  CheckCharData(N, Value);
  TreeChanged();
  xmlNodeSetContentLen(N, reinterpret_cast<const xmlChar*>(Value.data()), TextLength(Value));
  if (DomEvents* e = EventsFor(N)) e->CharDataModified(N);
}

void AppendChild(xmlNodePtr Parent, xmlNodePtr Child) {
  CheckInsert(Parent, Child);
  if (Child->doc != Parent->doc) xmlSetTreeDoc(Child, Parent->doc);
  TreeChanged();
  if (Child->parent || Child->prev || Child->next) xmlUnlinkNode(Child);
  Child->parent = Parent;
  Child->prev = Parent->last;
  Child->next = nullptr;
  if (Parent->last)
    Parent->last->next = Child;
  else
    Parent->children = Child;
  Parent->last = Child;
  if (DomEvents* e = EventsFor(Child)) e->NodeInserted(Child);
}

void InsertBefore(xmlNodePtr Parent, xmlNodePtr Child, xmlNodePtr Ref) {
  if (!Ref) return AppendChild(Parent, Child);
  if (Ref->parent != Parent) throw EDomException("Reference node is not a child");
  CheckInsert(Parent, Child);
  if (Child->doc != Parent->doc) xmlSetTreeDoc(Child, Parent->doc);
  if (Child == Ref) return;
  TreeChanged();
  if (Child->parent || Child->prev || Child->next) xmlUnlinkNode(Child);
  Child->parent = Parent;
  Child->next = Ref;
  Child->prev = Ref->prev;
  if (Ref->prev)
    Ref->prev->next = Child;
  else
    Parent->children = Child;
  Ref->prev = Child;
  if (DomEvents* e = EventsFor(Child)) e->NodeInserted(Child);
}

void RemoveChild(xmlNodePtr N) {
  if (!N || !N->parent) return;
  TreeChanged();
  DomEvents* e = EventsFor(N, true);
  if (e) e->NodeRemoved(N);
  UnlinkQuiet(N);
  // Follows node removed for the same node; the document acts on the first.
  if (e) e->NodeRemovedFromDocument(N);
}

void UnlinkQuiet(xmlNodePtr N) {
  TreeChanged();
  if (N->type == XML_DTD_NODE) {
    // Unlinked by hand so that the document keeps owning it (entity
    // references of the tree point into it).
    if (N->prev) N->prev->next = N->next;
    if (N->next) N->next->prev = N->prev;
    if (N->parent) {
      if (N->parent->children == N) N->parent->children = N->next;
      if (N->parent->last == N) N->parent->last = N->prev;
    }
    N->parent = nullptr;
    N->prev = N->next = nullptr;
    return;
  }
  xmlUnlinkNode(N);
}

void FreeNode(xmlNodePtr N) {
  if (!N) return;
  EnsureInit();
  if (N->type == XML_DTD_NODE) return;  // owned by its document
  if (N->type == XML_ATTRIBUTE_NODE)
    xmlFreeProp(reinterpret_cast<xmlAttrPtr>(N));
  else
    xmlFreeNode(N);
}

xmlNodePtr NewElement(xmlDocPtr Doc, std::string_view Name, xmlNodePtr Parent) {
  CheckName("element", Name);
  std::string n(Name);
  if (n.empty() || xmlValidateName(X(n), 0) != 0)
    throw EDomException("Invalid element name \"" + ToCp(n) + "\"");
  std::string_view prefix, local;
  SplitQName("element", Name, prefix, local);
  if (prefix.empty()) return xmlNewDocNode(Doc, nullptr, X(n), nullptr);
  xmlNsPtr ns = DeclaredPrefix(Parent, prefix,
                               "element " + Shown(Name) + " into " +
                                   (IsElement(Parent) ? ElementWhere(Parent) : std::string("the document")));
  return xmlNewDocNode(Doc, ns, X(std::string(local)), nullptr);
}

xmlNodePtr NewText(xmlDocPtr Doc, std::string_view Value) {
  if (const int c = ForbiddenChar(Value); c >= 0) RefuseChar(c, "a text");
  return xmlNewDocTextLen(Doc, reinterpret_cast<const xmlChar*>(Value.data()), TextLength(Value));
}

xmlNodePtr ImportNode(xmlDocPtr Doc, xmlNodePtr Source) {
  if (!Source) return nullptr;
  EnsureInit();
  xmlNodePtr copy = xmlDocCopyNode(Source, Doc, 1);
  if (!copy) throw EDomException("Cannot copy node");
  // A copy never shares its source's handles.
  for (xmlNodePtr n = copy; n;) {
    if (n->_private && HandleResolve(PrivateHandle(n), &kNodeKindTag) != n) n->_private = nullptr;
    if (n->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (a->_private && HandleResolve(PrivateHandle(reinterpret_cast<xmlNodePtr>(a)), &kNodeKindTag) !=
                               reinterpret_cast<xmlNodePtr>(a))
          a->_private = nullptr;
    if (n->children && n->type != XML_ENTITY_REF_NODE) {
      n = n->children;
      continue;
    }
    while (n && n != copy && !n->next) n = n->parent;
    if (!n || n == copy) break;
    n = n->next;
  }
  return copy;
}

void NormalizeQuiet(xmlNodePtr N) {
  if (!N) return;
  TreeChanged();
  EnsureInit();
  for (xmlNodePtr c = N->children; c;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr ent = xmlGetDocEntity(c->doc, c->name);
      std::string text;
      if (ent && ent->content) {
        text = reinterpret_cast<const char*>(ent->content);
      } else {
        xmlChar* s = xmlNodeGetContent(c);
        if (s) text = reinterpret_cast<const char*>(s);
        xmlFree(s);
      }
      xmlNodePtr t = NewText(c->doc, text);
      xmlReplaceNode(c, t);
      xmlFreeNode(c);
      c = t;
    }
    if (c->type == XML_TEXT_NODE) {
      while (next && (next->type == XML_TEXT_NODE || next->type == XML_ENTITY_REF_NODE)) {
        xmlNodePtr after = next->next;
        xmlChar* s = xmlNodeGetContent(next);
        if (s) xmlNodeAddContent(c, s);
        xmlFree(s);
        xmlUnlinkNode(next);
        xmlFreeNode(next);
        next = after;
      }
    } else if (c->type == XML_ELEMENT_NODE) {
      NormalizeQuiet(c);
    }
    c = next;
  }
}

// ---- XPath -------------------------------------------------------------------

XPathEvaluator::XPathEvaluator(xmlDocPtr Doc) : Doc_(Doc), Ctx_(xmlXPathNewContext(Doc)) {
  if (!Ctx_) throw EOutOfMemory("Cannot create XPath context");
  Ctx_->error = &XPathEvaluator::OnError;
  Ctx_->userData = this;
}

XPathEvaluator::~XPathEvaluator() { xmlXPathFreeContext(Ctx_); }

void XPathEvaluator::OnError(void* Data, xmlErrorPtr Err) {
  auto* self = static_cast<XPathEvaluator*>(Data);
  if (self->Error_.empty() && Err && Err->message) {
    std::string m = Err->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    self->Error_ = m;
  }
}

template <class F>
XPathResult XPathEvaluator::Run(xmlNodePtr Context, std::string_view ExprUtf8, F Evaluate) {
  Ctx_->node = Context ? Context : reinterpret_cast<xmlNodePtr>(Doc_);
  Ctx_->contextSize = -1;
  Ctx_->proximityPosition = -1;
  xmlNsPtr* nsList = nullptr;
  int nsNr = 0;
  if (ExprUtf8.find(':') != std::string_view::npos && Context && Context->type == XML_ELEMENT_NODE) {
    nsList = xmlGetNsList(Doc_, Context);
    if (nsList)
      while (nsList[nsNr]) ++nsNr;
  }
  Ctx_->namespaces = nsList;
  Ctx_->nsNr = nsNr;
  Error_.clear();
  xmlResetError(&Ctx_->lastError);
  xmlXPathObjectPtr r = Evaluate();
  Ctx_->namespaces = nullptr;
  Ctx_->nsNr = 0;
  xmlFree(nsList);
  if (!r) {
    std::string m = Error_.empty() ? std::string("Invalid expression") : Error_;
    throw EXPathException(ToCp(m) + ": " + ToCp(ExprUtf8));
  }
  return XPathResult(r);
}

XPathResult XPathEvaluator::Eval(xmlNodePtr Context, std::string_view ExprUtf8) {
  std::string expr(ExprUtf8);
  return Run(Context, expr, [&] { return xmlXPathEvalExpression(X(expr), Ctx_); });
}

CompiledXPath XPathEvaluator::Compile(std::string_view ExprUtf8) {
  CompiledXPath c;
  c.Text_ = std::string(ExprUtf8);
  Error_.clear();
  xmlResetError(&Ctx_->lastError);
  c.Comp_.reset(xmlXPathCtxtCompile(Ctx_, X(c.Text_)));
  if (!c.Comp_) {
    std::string m = Error_.empty() ? std::string("Invalid expression") : Error_;
    throw EXPathException(ToCp(m) + ": " + ToCp(c.Text_));
  }
  return c;
}

XPathResult XPathEvaluator::Eval(xmlNodePtr Context, const CompiledXPath& Expr) {
  return Run(Context, Expr.Text(), [&] { return xmlXPathCompiledEval(Expr.Comp_.get(), Ctx_); });
}

std::string PlainNumberText(double V) {
  if (std::isnan(V)) return "NaN";
  if (std::isinf(V)) return V < 0 ? "-Infinity" : "Infinity";
  if (V == 0) return "0";
  // d.dddddddddddddde[+-]x: 15 significant digits and the exponent.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(V), std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = text.find('e');
  std::string digits = std::string(text.substr(0, 1)) + std::string(text.substr(2, e - 2));
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The point stands after digit exponent + 1.
  const int point = exponent + 1;
  std::string out = V < 0 ? "-" : "";
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::vector<xmlNodePtr> NodeList(xmlXPathObjectPtr R) {
  std::vector<xmlNodePtr> out;
  if (!R) return out;
  if (R->type != XPATH_NODESET && R->type != XPATH_XSLT_TREE) throw EInvalidCast("Invalid class typecast");
  if (!R->nodesetval) return out;
  out.reserve(R->nodesetval->nodeNr);
  for (int i = 0; i < R->nodesetval->nodeNr; ++i) {
    xmlNodePtr n = R->nodesetval->nodeTab[i];
    if (n && n->type != XML_NAMESPACE_DECL) out.push_back(n);
  }
  return out;
}

// ---- parsing -------------------------------------------------------------------

namespace {

struct ParseState {
  const ParseOptions* Options;
  ParseError* Last;
  // An exception of the error handler, raised again once libxml2 has
  // returned (it must not cross libxml2's C frames).
  std::exception_ptr Failure;
};

// The parser's size limits (without XML_PARSE_HUGE, which the program never
// sets: what it reads from outside stays bounded). libxml2 words a value that
// reaches one as a fault of the markup and then reports the confusion that
// follows ("Extra content at the end of the document"), so these are told
// by their own words and the limit, and count as the cause. The push parser
// meets the text limit where the parser of a whole text does not, and then
// cuts the text short and calls the document well-formed: a limit always
// makes the text not well-formed, so that it is read again whole.
struct SizeLimit {
  std::string_view Said;  // what libxml2's message holds
  std::string_view What;
  long Limit;
};
constexpr SizeLimit kSizeLimits[] = {
    {"AttValue length too long", "Attribute value", XML_MAX_TEXT_LENGTH},
    {"xmlSAX2Characters: huge text node", "Text", XML_MAX_TEXT_LENGTH},
    {"CData section too big found", "CDATA section", XML_MAX_TEXT_LENGTH},
    {"Comment too big found", "Comment", XML_MAX_TEXT_LENGTH},
    {"Huge input lookup", "Markup", XML_MAX_LOOKUP_LIMIT},
};

// "<What> larger than the parser's limit of N bytes" for a message that
// tells a size limit, else "".
std::string SizeLimitMessage(std::string_view Message) {
  for (const SizeLimit& l : kSizeLimits)
    if (Message.find(l.Said) != std::string_view::npos)
      return std::string(l.What) + " larger than the parser's limit of " + std::to_string(l.Limit) + " bytes";
  return {};
}

void OnParseError(void* /*Data*/, xmlErrorPtr Err) {
  if (!Err || !Err->ctxt) return;
  auto* ctxt = static_cast<xmlParserCtxtPtr>(Err->ctxt);
  auto* st = static_cast<ParseState*>(ctxt->_private);
  if (!st) return;
  ParseError e;
  e.Level = Err->level;
  std::string m = Err->message ? Err->message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  if (std::string limit = SizeLimitMessage(m); !limit.empty()) {
    m = std::move(limit);
    e.Level = XML_ERR_FATAL;
    ctxt->wellFormed = 0;
  } else if (m.find("Excessive depth in document") != std::string::npos) {
    // libxml2 names an option of its own, which no text can set.
    m = "Elements nested too deep: an element at level " + std::to_string(MaxDepth() + 1) +
        ", more than the parser's limit of " + std::to_string(MaxDepth()) + " levels";
    e.Level = XML_ERR_FATAL;
    ctxt->wellFormed = 0;
  }
  e.Message = ToCp(m);
  e.Line = Err->line;
  e.Column = Err->int2;
  // The cause is the first error of the highest level: libxml2 goes on past
  // a fatal error, and what it reports then follows from the first one (an
  // unclosed element on line 4 is told again as "Premature end of data" at
  // the end of the text).
  if (e.Level > st->Last->Level) *st->Last = e;
  if (st->Options->OnError && !st->Failure) {
    try {
      st->Options->OnError(e);
    } catch (...) {
      st->Failure = std::current_exception();
      xmlStopParser(ctxt);
    }
  }
}

xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// True when the text starts with a byte order mark.
bool HasByteOrderMark(std::string_view s) {
  if (s.size() >= 2 && ((unsigned char)s[0] == 0xFE && (unsigned char)s[1] == 0xFF)) return true;
  if (s.size() >= 2 && ((unsigned char)s[0] == 0xFF && (unsigned char)s[1] == 0xFE)) return true;
  return s.size() >= 3 && (unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB && (unsigned char)s[2] == 0xBF;
}

// The encoding the text's declaration names, as written ("" when none; a
// declaration that names one without a quoted value gives "?").
std::string DeclaredEncoding(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  if (s.substr(i, 5) != "<?xml") return {};
  std::size_t end = s.find("?>", i);
  std::string_view decl = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
  std::size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return {};
  std::size_t q = decl.find_first_of("\"'", p);
  if (q == std::string_view::npos) return "?";
  std::size_t r = decl.find(decl[q], q + 1);
  if (r == std::string_view::npos || r == q + 1) return "?";
  return std::string(decl.substr(q + 1, r - q - 1));
}

// True when the text names its encoding (BOM or declaration).
bool DeclaresEncoding(std::string_view s) { return HasByteOrderMark(s) || !DeclaredEncoding(s).empty(); }

// UTF-16 without a byte order mark, told by its first character: "<" or
// white space with a zero byte after it (little-endian) or before it
// (big-endian). No other encoding the program reads has a zero byte there.
// Answers "UTF-16LE", "UTF-16BE" or nullptr.
const char* Utf16WithoutMark(std::string_view s) {
  if (s.size() < 2 || HasByteOrderMark(s)) return nullptr;
  auto lead = [](char c) { return c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (lead(s[0]) && s[1] == '\0') return "UTF-16LE";
  if (s[0] == '\0' && lead(s[1])) return "UTF-16BE";
  return nullptr;
}

// For a UTF-16 text (a byte order mark, or the zero bytes of its first
// character, tell it) with a code unit that is half of a surrogate pair
// without its other half: what is wrong and where. "" for any other text.
std::string LoneSurrogate(std::string_view s) {
  bool little;
  std::size_t i = 0;
  if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFF && static_cast<unsigned char>(s[1]) == 0xFE) {
    little = true;
    i = 2;
  } else if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFE && static_cast<unsigned char>(s[1]) == 0xFF) {
    little = false;
    i = 2;
  } else if (const char* utf16 = Utf16WithoutMark(s)) {
    little = utf16[6] == 'L';
  } else {
    return {};
  }
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
    return static_cast<unsigned>(little ? a | (b << 8) : (a << 8) | b);
  };
  long line = 1;
  for (; i + 1 < s.size(); i += 2) {
    const unsigned u = unit(i);
    if (u == '\n') ++line;
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (u <= 0xDBFF && i + 3 < s.size()) {
      const unsigned next = unit(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 2;
        continue;
      }
    }
    char code[8];
    std::snprintf(code, sizeof code, "%04X", u);
    return "The text is not UTF-16: code unit 0x" + std::string(code) + " at byte " + std::to_string(i) +
           " (line " + std::to_string(line) + ") is half of a surrogate pair without its other half";
  }
  return {};
}

// The low bytes of the first characters of a UTF-16 text: enough of it, in
// ASCII, to read its declaration.
std::string Utf16Head(std::string_view s, bool LittleEndian) {
  std::string head;
  for (std::size_t i = LittleEndian ? 0 : 1; i < s.size() && head.size() < 256; i += 2) head += s[i];
  return head;
}

// True for the names under which the program's own code page is registered.
bool IsCodePageName(std::string_view Name) {
  std::string n(Name);
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return n == "WINDOWS-1250" || n == "CP1250" || n == "X-CP1250";
}

// What a copied subtree costs the expansion budget: one per node and one per
// byte of text, so that a few nodes holding long texts count as much as
// many small ones.
std::size_t CopyCost(xmlNodePtr N) {
  std::size_t cost = 1;
  if (N->content) cost += static_cast<std::size_t>(xmlStrlen(N->content));
  if (N->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = N->properties; a; a = a->next)
      for (xmlNodePtr c = a->children; c; c = c->next) cost += CopyCost(c);
  if (N->type != XML_ENTITY_REF_NODE)
    for (xmlNodePtr c = N->children; c; c = c->next) cost += CopyCost(c);
  return cost;
}

// Replaces entity references by their content: internal entities from their
// declaration, external ones only through the resolver. The nodes and text
// created are bounded, so nested entities cannot blow the tree up.
void ExpandEntities(xmlDocPtr Doc, const ParseOptions& Options, std::size_t& Budget, int Depth) {
  // Without declared general entities the tree holds no references (the
  // predefined ones are always replaced by the parser).
  if (!Doc->intSubset || !Doc->intSubset->entities) return;
  std::vector<xmlNodePtr> refs;
  for (xmlNodePtr n = Doc->children; n;) {
    if (n->type == XML_ENTITY_REF_NODE) refs.push_back(n);
    // References in attribute values too: a value written back with the
    // reference but without its declaration would not read again.
    if (n->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = n->properties; a; a = a->next)
        for (xmlNodePtr c = a->children; c; c = c->next)
          if (c->type == XML_ENTITY_REF_NODE) refs.push_back(c);
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n && n->type == XML_DOCUMENT_NODE) n = nullptr;
    }
    if (n) n = n->next;
  }
  if (refs.empty()) return;
  if (Depth > 20) throw EDomException("Entity expansion too deep");
  bool expanded = false;
  for (xmlNodePtr ref : refs) {
    xmlEntityPtr ent = xmlGetDocEntity(Doc, ref->name);
    if (!ent) continue;
    xmlNodePtr list = nullptr;
    if (ent->etype == XML_INTERNAL_GENERAL_ENTITY) {
      for (xmlNodePtr c = ent->children; c; c = c->next) {
        const std::size_t cost = CopyCost(c);
        if (cost > Budget) {
          xmlFreeNodeList(list);
          throw EDomException("Entity expansion limit exceeded");
        }
        Budget -= cost;
        xmlNodePtr copy = xmlDocCopyNode(c, Doc, 1);
        if (!copy) continue;
        if (!list) {
          list = copy;
        } else {
          xmlNodePtr last = list;
          while (last->next) last = last->next;
          last->next = copy;
          copy->prev = last;
        }
      }
    } else if (ent->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY && Options.Resolver && ent->SystemID) {
      std::string content;
      if (!Options.Resolver(reinterpret_cast<const char*>(ent->SystemID), content)) continue;
      if (content.size() > Budget) throw EDomException("Entity expansion limit exceeded");
      Budget -= content.size();
      std::string utf8 = DeclaresEncoding(content) ? content : ToUtf8(content);
      // A text declaration at the start of an external entity is skipped.
      if (utf8.rfind("<?xml", 0) == 0) {
        std::size_t e = utf8.find("?>");
        if (e != std::string::npos) utf8.erase(0, e + 2);
      }
      if (xmlParseBalancedChunkMemory(Doc, nullptr, nullptr, 0, X(utf8), &list) != 0) {
        xmlFreeNodeList(list);
        throw EDomException("Invalid external entity " + ToCp(reinterpret_cast<const char*>(ent->SystemID)));
      }
    } else {
      continue;
    }
    std::size_t count = 0;
    for (xmlNodePtr c = list; c; c = c->next) ++count;
    if (count > Budget) {
      xmlFreeNodeList(list);
      throw EDomException("Entity expansion limit exceeded");
    }
    Budget -= count + 1;
    xmlNodePtr parent = ref->parent;
    for (xmlNodePtr c = list; c;) {
      xmlNodePtr next = c->next;
      c->next = c->prev = nullptr;
      c->parent = nullptr;
      TreeChanged();
      xmlAddPrevSibling(ref, c);  // may merge text into a neighbour
      c = next;
    }
    (void)parent;
    xmlUnlinkNode(ref);
    xmlFreeNode(ref);
    expanded = true;
  }
  // Entities inside the expanded content; references left (refused external
  // entities) stay as they are.
  if (expanded) ExpandEntities(Doc, Options, Budget, Depth + 1);
}

// Names are text of the program, which is Windows-1250: a name with a
// character outside the code page could be neither addressed nor written back
// (a character reference is not allowed in a name). Answers the first such
// name, or nullptr.
const xmlChar* NameOutsideCodePage(xmlDocPtr Doc) {
  auto bad = [](const xmlChar* Name) {
    if (!Name) return false;
    std::string_view n(reinterpret_cast<const char*>(Name));
    for (unsigned char c : n)
      if (c >= 0x80) return Utf8ToCp1250(n).find('?') != std::string::npos;
    return false;
  };
  xmlNodePtr node = Doc->children;
  while (node) {
    if (node->type == XML_ELEMENT_NODE || node->type == XML_PI_NODE || node->type == XML_ENTITY_REF_NODE) {
      if (bad(node->name)) return node->name;
      if (node->type == XML_ELEMENT_NODE) {
        if (node->ns && bad(node->ns->prefix)) return node->ns->prefix;
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
          if (bad(a->name)) return a->name;
          if (a->ns && bad(a->ns->prefix)) return a->ns->prefix;
        }
        for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
          if (bad(ns->prefix)) return ns->prefix;
      }
    }
    if (node->type == XML_ELEMENT_NODE && node->children) {
      node = node->children;
      continue;
    }
    while (node && !node->next) {
      node = node->parent;
      if (node == reinterpret_cast<xmlNodePtr>(Doc)) node = nullptr;
    }
    if (node) node = node->next;
  }
  return nullptr;
}

}  // namespace

namespace {

// The length of the UTF-8 character that starts at S (its first byte is not
// ASCII): its length when S holds it whole and it is well-formed (shortest
// form, no surrogate, at most U+10FFFF), 0 when S ends inside one that may
// still be well-formed, -1 when it is not UTF-8.
int Utf8CharLength(const unsigned char* S, std::size_t Size) {
  const unsigned char c = S[0];
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (static_cast<std::size_t>(k) >= Size) return 0;
    const unsigned char b = S[k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return -1;
  }
  return len;
}

// True when Text is UTF-8 from start to end.
bool IsUtf8(std::string_view Text) {
  const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
  for (std::size_t i = 0; i < Text.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int len = Utf8CharLength(p + i, Text.size() - i);
    if (len <= 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// What a text that names no encoding holds, looked at as it is read: the
// first character that only UTF-8 explains and the first byte that is not
// UTF-8. Only UTF-8 explains the bytes of characters that, read as
// windows-1250, make no word: the Latin-1 signs and the letters of Central
// Europe (first bytes C2 to C5), Cyrillic (D0, D1), punctuation and
// currency signs (E2), a surrogate (ED A0 to BF, itself no character) and
// the characters beyond the first plane (F0 to F4). The other pairs that
// are UTF-8, such as an upper-case Czech letter followed by "Š" or "ž",
// are common enough in windows-1250 to prove nothing.
class UndeclaredScan {
 public:
  // The next bytes of the text; Last after its last ones.
  void Feed(std::string_view Bytes, bool Last) {
    std::string joined;
    std::string_view data = Bytes;
    if (!Carry_.empty()) {
      joined = Carry_ + std::string(Bytes);
      data = joined;
      Carry_.clear();
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t i = 0; i < data.size() && !(Utf8_.Set && Other_.Set);) {
      const unsigned char c = p[i];
      if (c < 0x80) {
        Step(c);
        ++i;
        continue;
      }
      const int len = Utf8CharLength(p + i, data.size() - i);
      if (len == 0 && !Last) {
        Carry_.assign(data.substr(i));
        return;
      }
      if (len > 0) {
        if (len == 4 || (len == 2 && (c <= 0xC5 || c == 0xD0 || c == 0xD1)) || (len == 3 && c == 0xE2)) Mark(Utf8_);
        for (int k = 0; k < len; ++k) Step(p[i + static_cast<std::size_t>(k)]);
        i += static_cast<std::size_t>(len);
        continue;
      }
      if (c == 0xED && i + 2 < data.size() && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF && (p[i + 2] & 0xC0) == 0x80) {
        Mark(Utf8_);
        if (!Other_.Set) Surrogate_ = true;
      }
      if (!Other_.Set) Byte_ = c;
      Mark(Other_);
      Step(c);
      ++i;
    }
  }
  // The refusal of a text that holds both, naming the byte; "" otherwise.
  std::string Refusal() const {
    if (!(Utf8_.Set && Other_.Set)) return {};
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02X", Byte_);
    const std::string head = "The text names no encoding and is neither UTF-8 nor windows-1250: ";
    const std::string tail = " (a text in another encoding names it in its declaration)";
    if (Surrogate_ && Utf8_.Offset == Other_.Offset)
      return head + "the bytes at " + Where(Other_) + " are half of a surrogate pair in the form of UTF-8" + tail;
    return head + "byte 0x" + byte + " at " + Where(Other_) + " is not UTF-8, while " + Where(Utf8_) +
           " holds UTF-8" + tail;
  }
  long Line() const { return Other_.Line; }
  long Column() const { return Other_.Column; }

 private:
  struct Place {
    bool Set = false;
    std::size_t Offset = 0;
    long Line = 0, Column = 0;
  };
  void Mark(Place& P) {
    if (!P.Set) P = {true, Offset_, Line_, Column_};
  }
  void Step(unsigned char C) {
    ++Offset_;
    if (C == '\n') {
      ++Line_;
      Column_ = 1;
    } else {
      ++Column_;
    }
  }
  static std::string Where(const Place& P) {
    return "line " + std::to_string(P.Line) + ", column " + std::to_string(P.Column) + " (byte " +
           std::to_string(P.Offset) + ")";
  }
  std::string Carry_;
  std::size_t Offset_ = 0;
  long Line_ = 1, Column_ = 1;
  Place Utf8_, Other_;
  bool Surrogate_ = false;
  unsigned char Byte_ = 0;
};

// A text handed to libxml2 in pieces of UTF-8: the head already read, then
// what More reads (nothing when More is empty), a piece at a time, so that
// the text is never held whole. The text is in the program's code page, or,
// for a text that names no encoding (Sniff), in UTF-8 when its bytes are
// UTF-8 and not all ASCII, as XML reads such a text. Such a text goes on as
// it is while it is ASCII (the same in both); its first other character
// decides: the bytes of UTF-8 are passed on, anything else makes the rest
// of the text the code page's. A text taken for UTF-8 that turns out not to
// be ends the pieces early with NotUtf8 set: it is then read again whole, in
// the code page.
class Utf8Pieces {
 public:
  Utf8Pieces(std::string_view Head, const TextReader* More, bool Sniff)
      : Sniff_(Sniff), Head_(Head), More_(More), Mode_(Sniff ? kAscii : kCodePage) {}

  // The next piece (empty at the end of the text).
  std::string_view Next() {
    if (NotUtf8_) return {};
    const std::size_t n = ReadRaw();
    const auto* raw = reinterpret_cast<const unsigned char*>(Raw_);
    std::size_t i = 0;
    if (Mode_ != kCodePage) {
      while (i < n) {
        if (raw[i] < 0x80) {
          ++i;
          continue;
        }
        const int len = Utf8CharLength(raw + i, n - i);
        if (len > 0) {
          Mode_ = kUtf8;
          i += static_cast<std::size_t>(len);
          continue;
        }
        if (len == 0 && !AtEnd()) {
          // Cut at the end of the piece: it goes at the front of the next.
          Carry_ = n - i;
          return std::string_view(Raw_, i);
        }
        if (Mode_ == kUtf8) {
          NotUtf8_ = true;
          return {};
        }
        Mode_ = kCodePage;
        break;
      }
      if (Mode_ != kCodePage) return std::string_view(Raw_, n);
    }
    // ASCII up to i, the code page from there.
    std::memcpy(Out_, Raw_, i);
    int inLen = static_cast<int>(n - i), outLen = static_cast<int>(sizeof Out_ - i);
    Cp1250ToUtf8Chunk(Out_ + i, &outLen, raw + i, &inLen);
    return std::string_view(reinterpret_cast<const char*>(Out_), i + static_cast<std::size_t>(outLen));
  }

  // At the end: the text was read as UTF-8, and was UTF-8 to its end.
  bool ReadAsUtf8() const { return Mode_ == kUtf8 && !NotUtf8_; }
  bool NotUtf8() const { return NotUtf8_; }
  // What a text that names no encoding held, once the pieces ran to its end.
  const UndeclaredScan& Scan() const { return Scan_; }

 private:
  enum Mode { kCodePage, kAscii, kUtf8 };

  bool AtEnd() const { return Used_ >= Head_.size() && (Ended_ || !More_ || !*More_); }

  std::size_t ReadRaw() {
    // The bytes of a character cut at the end of the last piece first.
    std::size_t n = Carry_;
    if (Carry_) std::memmove(Raw_, Raw_ + Last_ - Carry_, Carry_);
    Carry_ = 0;
    const std::size_t fresh = n;  // the bytes before it were looked at already
    if (Used_ < Head_.size()) {
      const std::size_t k = std::min(sizeof Raw_ - n, Head_.size() - Used_);
      std::memcpy(Raw_ + n, Head_.data() + Used_, k);
      Used_ += k;
      n += k;
    }
    while (n < sizeof Raw_ && !Ended_ && More_ && *More_) {
      const std::size_t got = (*More_)(Raw_ + n, sizeof Raw_ - n);
      if (got == 0) Ended_ = true;
      n += got;
    }
    if (Sniff_) Scan_.Feed(std::string_view(Raw_ + fresh, n - fresh), AtEnd());
    Last_ = n;
    return n;
  }

  bool Sniff_;
  UndeclaredScan Scan_;
  std::string_view Head_;
  const TextReader* More_;
  Mode Mode_;
  bool NotUtf8_ = false;
  std::size_t Used_ = 0;  // of Head_
  bool Ended_ = false;
  std::size_t Carry_ = 0, Last_ = 0;
  char Raw_[16 * 1024];
  // A byte of the code page is at most three bytes of UTF-8.
  unsigned char Out_[3 * sizeof Raw_];
};

// Feeds the pieces to libxml2's push parser, which takes a start tag, a
// processing instruction and so on only once it holds the whole of it (its
// names are never cut between two pieces). Answers the document it made.
xmlDocPtr PushPieces(xmlParserCtxtPtr Ctxt, Utf8Pieces& Pieces, ParseState& State, const char* Url, int Options) {
  if (xmlCtxtResetPush(Ctxt, nullptr, 0, Url, nullptr) != 0) {
    State.Failure = std::make_exception_ptr(EOutOfMemory("Cannot create XML parser"));
    return nullptr;
  }
  xmlCtxtUseOptions(Ctxt, Options);
  for (;;) {
    std::string_view piece;
    try {
      piece = Pieces.Next();
    } catch (...) {
      // The text could not be read: no document.
      State.Failure = std::current_exception();
      break;
    }
    const bool last = piece.empty();
    xmlParseChunk(Ctxt, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0);
    if (last || State.Failure || Ctxt->instate == XML_PARSER_EOF || (Ctxt->disableSAX && !Ctxt->recovery)) break;
  }
  xmlDocPtr doc = Ctxt->myDoc;
  Ctxt->myDoc = nullptr;
  return doc;
}

// What the parser reports, held back (Quiet takes the place of the caller's
// options while it reads) until it is known which reading stands, then told
// to the caller's handler.
struct HeldReports {
  std::vector<ParseError> Heard;
  ParseOptions Quiet;
  explicit HeldReports(const ParseOptions& Given) : Quiet(Given) {
    Quiet.OnError = [this](const ParseError& E) { Heard.push_back(E); };
  }
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
  // Tells Given's handler what was heard; what it raises becomes State's
  // failure.
  void Tell(const ParseOptions& Given, ParseState& State) const {
    if (!Given.OnError || State.Failure) return;
    try {
      for (const ParseError& e : Heard) Given.OnError(e);
    } catch (...) {
      State.Failure = std::current_exception();
    }
  }
};

// Reads Text, held whole, as libxml2 reads a text in memory. Such a text's
// window never moves on, so in a text over the parser's lookup limit a
// start tag or another piece of markup that reaches into the last few
// hundred bytes counts as a lookup over that limit ("Huge input lookup"),
// however short it is: a large document whose last element has a long
// attribute did not read. A text refused so is read again as a stream, whose
// window moves on; when that refuses it too, what the first reading
// reported stands.
xmlDocPtr ReadWhole(xmlParserCtxtPtr Ctxt, ParseState& State, std::string_view Text, const char* Url,
                    const char* Encoding, int Options) {
  if (Text.size() <= XML_MAX_LOOKUP_LIMIT)
    return xmlCtxtReadMemory(Ctxt, Text.data(), TextLength(Text), Url, Encoding, Options);
  const ParseOptions* given = State.Options;
  HeldReports held(*given);
  State.Options = &held.Quiet;
  xmlDocPtr doc = xmlCtxtReadMemory(Ctxt, Text.data(), TextLength(Text), Url, Encoding, Options);
  if (!(doc && Ctxt->wellFormed) && !State.Failure &&
      State.Last->Message == SizeLimitMessage("Huge input lookup")) {
    if (doc) xmlFreeDoc(doc);
    const ParseError first = *State.Last;
    std::vector<ParseError> firstHeard = std::exchange(held.Heard, {});
    *State.Last = ParseError{};
    struct Stream {
      std::string_view Rest;
      static int Read(void* Context, char* Buffer, int Len) {
        auto* s = static_cast<Stream*>(Context);
        const std::size_t n = std::min(s->Rest.size(), static_cast<std::size_t>(Len));
        std::memcpy(Buffer, s->Rest.data(), n);
        s->Rest.remove_prefix(n);
        return static_cast<int>(n);
      }
    } stream{Text};
    doc = xmlCtxtReadIO(Ctxt, Stream::Read, nullptr, &stream, Url, Encoding, Options);
    if (!(doc && Ctxt->wellFormed) && !State.Failure) {
      if (doc) xmlFreeDoc(doc);
      doc = nullptr;
      *State.Last = first;
      held.Heard = std::move(firstHeard);
    }
  }
  State.Options = given;
  held.Tell(*given, State);
  return doc;
}

// Head: the text, or its first bytes when More reads the rest; ReadAgain
// then answers the whole text once more.
xmlDocPtr ParseText(std::string_view Head, const TextReader* More, const std::function<std::string()>* ReadAgain,
                    const ParseOptions& Options, ParseError& LastError) {
  EnsureInit();
  LastError = ParseError{};
  if (Head.size() > static_cast<std::size_t>(INT_MAX)) {
    // libxml2 takes an int length: a longer text would be read cut short.
    LastError.Level = XML_ERR_FATAL;
    LastError.Message = "Document too large";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw EOutOfMemory("Cannot create XML parser");
  if (Options.Dict) {
    // The parser takes the names of the context's dictionary when it starts.
    xmlDictFree(ctxt->dict);
    ctxt->dict = Options.Dict;
    xmlDictReference(ctxt->dict);
  }
  ParseState st{&Options, &LastError, nullptr};
  ctxt->_private = &st;
  ctxt->sax->serror = OnParseError;
  ctxt->sax->initialized = XML_SAX2_MAGIC;
  // Nothing outside the text is ever read by the parser itself.
  ctxt->sax->resolveEntity = RefuseEntity;
  ctxt->sax->externalSubset = nullptr;
  const std::string_view Bytes = Head;  // what the encoding is told from
  const char* encoding = nullptr;
  const std::string declared = HasByteOrderMark(Bytes) ? std::string() : DeclaredEncoding(Bytes);
  if (Options.DefaultEncoding && (Options.ForceEncoding || (declared.empty() && !HasByteOrderMark(Bytes))))
    encoding = Options.DefaultEncoding;
  int options = XML_PARSE_NONET;
  // libxml2 decodes a text in another encoding in pieces, and its name
  // scanner loses its place when a long name of multi-byte characters spans
  // two pieces (a processing instruction target of a hundred such letters
  // then reads as cut short), so a document could not read back what it
  // wrote. Text in the program's own code page is therefore turned into
  // UTF-8 here, piece by piece, and read as UTF-8; the encoding recorded for
  // the document stays the one the text names or was read with.
  bool pieces = false, sniff = false;
  // The text went to the parser from the code page: its names are in it.
  bool inCodePage = false;
  std::string recorded;
  if (const char* utf16 = Utf16WithoutMark(Bytes); utf16 && !Options.ForceEncoding) {
    // Read as what its bytes are; the declaration (readable only once the
    // bytes are known to be UTF-16) is kept as the document's encoding.
    recorded = DeclaredEncoding(Utf16Head(Bytes, utf16[6] == 'L'));
    encoding = utf16;
    options |= XML_PARSE_IGNORE_ENC;
  } else if (!HasByteOrderMark(Bytes) &&
             IsCodePageName(encoding ? std::string_view(encoding) : std::string_view(declared))) {
    pieces = true;
    sniff = Options.Utf8WhenValid && !Options.ForceEncoding && declared.empty();
    recorded = encoding ? std::string(encoding) : declared;
    encoding = nullptr;
    options |= XML_PARSE_IGNORE_ENC;
  }
  const char* url = Options.Url.empty() ? nullptr : Options.Url.c_str();
  xmlDocPtr doc = nullptr;
  if (pieces) {
    // What the parser reports is held back until the text has proved
    // well-formed; a text that is not is parsed again whole, in one piece,
    // so that its errors are the ones the parser gives for the whole text
    // (the push parser words some of them otherwise).
    HeldReports held(Options);
    st.Options = &held.Quiet;
    auto utf8 = std::make_unique<Utf8Pieces>(Head, More, sniff);  // its buffers are large for the stack
    doc = PushPieces(ctxt, *utf8, st, url, options);
    bool asUtf8 = utf8->ReadAsUtf8();
    const bool notUtf8 = utf8->NotUtf8();
    // A text that names no encoding and holds both UTF-8 and bytes that
    // are not is refused: read either way, part of it would be wrong.
    UndeclaredScan scan = utf8->Scan();
    utf8.reset();
    st.Options = &Options;
    if (st.Failure) {
      // The text could not be read.
    } else if (doc && ctxt->wellFormed && !notUtf8) {
      if (scan.Refusal().empty()) held.Tell(Options, st);
    } else {
      if (doc) xmlFreeDoc(doc);
      LastError = ParseError{};
      std::string whole;
      try {
        std::string again;
        if (More && ReadAgain) again = (*ReadAgain)();
        const std::string_view text = More && ReadAgain ? std::string_view(again) : Head;
        // As the pieces read it: UTF-8 as it is (the pieces may have
        // stopped before its end), the code page turned into UTF-8.
        asUtf8 = asUtf8 && IsUtf8(text);
        whole = asUtf8 ? std::string(text) : Cp1250ToUtf8(text);
        if (sniff) {
          scan = UndeclaredScan();
          scan.Feed(text, true);
        }
      } catch (...) {
        xmlFreeParserCtxt(ctxt);
        throw;
      }
      doc = scan.Refusal().empty() ? ReadWhole(ctxt, st, whole, url, nullptr, options) : nullptr;
    }
    if (const std::string refusal = scan.Refusal(); !refusal.empty() && !st.Failure) {
      if (doc) xmlFreeDoc(doc);
      doc = nullptr;
      LastError.Level = XML_ERR_FATAL;
      LastError.Message = refusal;
      LastError.Line = static_cast<int>(scan.Line());
      LastError.Column = static_cast<int>(scan.Column());
    }
    if (asUtf8) recorded = "UTF-8";
    inCodePage = !asUtf8;
  } else {
    // Other encodings are read whole, in memory, as libxml2 decodes them.
    std::string whole;
    if (More && *More) {
      try {
        whole.assign(Head);
        char buffer[64 * 1024];
        while (const std::size_t got = (*More)(buffer, sizeof buffer)) whole.append(buffer, got);
      } catch (...) {
        xmlFreeParserCtxt(ctxt);
        throw;
      }
      if (whole.size() > static_cast<std::size_t>(INT_MAX)) {
        xmlFreeParserCtxt(ctxt);
        LastError.Level = XML_ERR_FATAL;
        LastError.Message = "Document too large";
        return nullptr;
      }
    }
    const std::string_view text = More && *More ? std::string_view(whole) : Bytes;
    // libxml2 meets half a surrogate pair as the end of the data.
    if (const std::string lone = LoneSurrogate(text); !lone.empty()) {
      xmlFreeParserCtxt(ctxt);
      LastError.Level = XML_ERR_FATAL;
      LastError.Message = lone;
      return nullptr;
    }
    doc = ReadWhole(ctxt, st, text, url, encoding, options);
  }
  if (doc && !recorded.empty() && !doc->encoding) doc->encoding = xmlStrdup(X(recorded));
  bool ok = doc && ctxt->wellFormed;
  ctxt->_private = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (st.Failure) {
    if (doc) xmlFreeDoc(doc);
    std::rethrow_exception(st.Failure);
  }
  if (!ok) {
    if (doc) xmlFreeDoc(doc);
    if (LastError.Level == 0) {
      LastError.Level = XML_ERR_FATAL;
      LastError.Message = "Document is empty";
    }
    return nullptr;
  }
  try {
    std::size_t budget = 4'000'000;
    // Names are looked at where they may be outside the code page: in a
    // text in another encoding, and in markup an entity made of character
    // references (which a name cannot hold itself). The walk over every
    // node is spared for the rest.
    const bool entities = doc->intSubset && doc->intSubset->entities;
    ExpandEntities(doc, Options, budget, 0);
    if (const xmlChar* name = inCodePage && !entities ? nullptr : NameOutsideCodePage(doc))
      throw Exception("Name outside the windows-1250 code page: " +
                      Utf8ToCp1250(reinterpret_cast<const char*>(name)));
  } catch (const Exception& e) {
    xmlFreeDoc(doc);
    LastError.Level = XML_ERR_FATAL;
    LastError.Message = e.Message;
    return nullptr;
  }
  return doc;
}

}  // namespace

xmlDocPtr Parse(std::string_view Bytes, const ParseOptions& Options, ParseError& LastError) {
  return ParseText(Bytes, nullptr, nullptr, Options, LastError);
}

xmlDocPtr Parse(const TextReader& Read, const std::function<std::string()>& ReadAgain, const ParseOptions& Options,
                ParseError& LastError) {
  // The head: enough to tell the encoding from a mark or the declaration.
  std::string head(64 * 1024, '\0');
  std::size_t n = 0;
  while (n < head.size()) {
    const std::size_t got = Read(head.data() + n, head.size() - n);
    if (got == 0) break;
    n += got;
  }
  head.resize(n);
  return ParseText(head, n < 64 * 1024 ? nullptr : &Read, &ReadAgain, Options, LastError);
}

// ---- writing -------------------------------------------------------------------

void WriteDocument(xmlDocPtr Doc, const char* Encoding, const TextWriter& Write) {
  EnsureInit();
  auto refused = [Encoding] {
    // Nothing written is never passed off as the document's text.
    return EDomException(std::string("Cannot write the document in encoding ") + (Encoding ? Encoding : ""));
  };
  if (!Doc) throw refused();
  const char* encoding = Encoding ? Encoding : reinterpret_cast<const char*>(Doc->encoding);
  xmlCharEncodingHandlerPtr handler = nullptr;
  if (encoding && !(handler = xmlFindCharEncodingHandler(encoding))) throw refused();
  struct Sink {
    const TextWriter* Write;
    std::size_t Written = 0;
    // Raised again once libxml2 has returned (not through its C frames).
    std::exception_ptr Failure;
    static int Put(void* Context, const char* Buffer, int Len) {
      auto* s = static_cast<Sink*>(Context);
      if (s->Failure) return -1;
      try {
        (*s->Write)(std::string_view(Buffer, static_cast<std::size_t>(Len)));
      } catch (...) {
        s->Failure = std::current_exception();
        return -1;
      }
      s->Written += static_cast<std::size_t>(Len);
      return Len;
    }
  } sink{&Write};
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Sink::Put, nullptr, &sink, handler);
  if (!out) {
    xmlCharEncCloseFunc(handler);
    throw EOutOfMemory("Cannot create the document's writer");
  }
  // Closes the buffer (and the handler with it).
  const int r = xmlSaveFormatFileTo(out, Doc, encoding, 0);
  if (sink.Failure) std::rethrow_exception(sink.Failure);
  if (r < 0 || sink.Written == 0) throw refused();
}

std::string WriteDocument(xmlDocPtr Doc, const char* Encoding) {
  std::string out;
  WriteDocument(Doc, Encoding, [&out](std::string_view Piece) { out += Piece; });
  return out;
}

std::string WriteNode(xmlDocPtr Doc, xmlNodePtr Node, const char* Encoding) {
  EnsureInit();
  if (!Node) return {};
  xmlBufferPtr buf = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, Encoding, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (!save) {
    xmlBufferFree(buf);
    throw EDomException(std::string("Unknown encoding ") + (Encoding ? Encoding : ""));
  }
  xmlSaveTree(save, Node);
  xmlSaveClose(save);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  (void)Doc;
  return out;
}

}  // namespace ny::xml
