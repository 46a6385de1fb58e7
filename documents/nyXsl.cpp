#include "documents/nyXsl.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/html/HtmlPageBuild.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

constexpr const char* kMsXslNamespace = "urn:schemas-microsoft-com:xslt";
// The one encoding of results.
constexpr const char* kResultEncoding = "windows-1250";
// How many modules one compilation may read (imports that import one another
// in a cycle stop here at the latest).
constexpr int kMaxSheetModules = 256;

// ---- messages ----------------------------------------------------------------------

// The messages of libxml2 and libxslt during one compilation or
// transformation, collected on the thread that runs it. Outside a collection
// they are dropped: nothing reaches standard error.
class Messages {
 public:
  void Add(std::string_view Utf8) {
    for (char c : Utf8) {
      if (c == '\n') {
        Flush();
      } else {
        Pending_ += c;
      }
    }
  }
  void Flush() {
    std::string line = nyTrim(Pending_);
    Pending_.clear();
    if (!line.empty()) Lines_.push_back(std::move(line));
  }
  bool Empty() {
    Flush();
    return Lines_.empty();
  }
  bool Contains(std::string_view Utf8) {
    Flush();
    for (const std::string& line : Lines_)
      if (line.find(Utf8) != std::string::npos) return true;
    return false;
  }
  // The lines in Windows-1250, joined by CR LF, every module named by its URL.
  std::string Text();
  // Takes out the warnings libxslt words like its errors and answers them:
  // the notice that a sheet of a later version runs with 1.1 features only
  // (forwards-compatible mode), with the "compilation error" line that
  // heads it.
  std::vector<std::string> TakeWarnings() {
    Flush();
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < Lines_.size();) {
      if (Lines_[i].rfind("xsl:version: only 1.1 features are supported", 0) != 0) {
        ++i;
        continue;
      }
      std::size_t from = i;
      if (i > 0 && Lines_[i - 1].rfind("compilation error:", 0) == 0) from = i - 1;
      for (std::size_t k = from; k <= i; ++k) warnings.push_back(Lines_[k]);
      Lines_.erase(Lines_.begin() + static_cast<std::ptrdiff_t>(from), Lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      i = from;
    }
    return warnings;
  }

 private:
  std::string Pending_;
  std::vector<std::string> Lines_;
};

thread_local Messages* tMessages = nullptr;
// Modules read by the compilation running on this thread.
thread_local int tSheetModules = 0;

void Note(std::string_view Utf8) {
  if (!tMessages) return;
  tMessages->Add(Utf8);
  tMessages->Flush();
}

void OnGenericError(void*, const char* Format, ...) {
  if (!tMessages) return;
  char small[512];
  va_list ap;
  va_start(ap, Format);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, Format, ap);
  va_end(ap);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    tMessages->Add(std::string_view(small, static_cast<std::size_t>(n)));
  } else if (n > 0) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), Format, again);
    big.resize(static_cast<std::size_t>(n));
    tMessages->Add(big);
  }
  va_end(again);
}

void OnStructuredError(void*, xmlErrorPtr Err) {
  if (!tMessages || !Err || !Err->message) return;
  std::string line = Err->message;
  if (Err->line > 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    line += " (";
    if (Err->file) line += std::string(Err->file) + ", ";
    line += "line " + std::to_string(Err->line) + ")";
  }
  Note(line);
}

// Installs the collector for one compilation or transformation on this
// thread and puts back what was there before.
class MessageScope {
 public:
  MessageScope()
      : Prev_(tMessages),
        PrevStructured_(*__xmlStructuredError()),
        PrevStructuredCtx_(*__xmlStructuredErrorContext()),
        PrevGeneric_(*__xmlGenericError()),
        PrevGenericCtx_(*__xmlGenericErrorContext()) {
    tMessages = &Messages_;
    xmlSetStructuredErrorFunc(nullptr, OnStructuredError);
    xmlSetGenericErrorFunc(nullptr, OnGenericError);
  }
  ~MessageScope() {
    xmlSetStructuredErrorFunc(PrevStructuredCtx_, PrevStructured_);
    xmlSetGenericErrorFunc(PrevGenericCtx_, PrevGeneric_);
    tMessages = Prev_;
  }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;

  // The collected text, or Fallback when nothing was said.
  std::string Text(const std::string& Fallback) { return Messages_.Empty() ? Fallback : Messages_.Text(); }
  bool Contains(std::string_view Utf8) { return Messages_.Contains(Utf8); }
  std::vector<std::string> TakeWarnings() { return Messages_.TakeWarnings(); }

 private:
  Messages Messages_;
  Messages* Prev_;
  xmlStructuredErrorFunc PrevStructured_;
  void* PrevStructuredCtx_;
  xmlGenericErrorFunc PrevGeneric_;
  void* PrevGenericCtx_;
};

// ---- module names -----------------------------------------------------------------
//
// libxslt builds the address of an import or a document() by its own URI
// rules, which know nothing of package paths ("file:self.exe!/x.xsl") and
// refuse blanks and backslashes. Every address it sees is therefore already
// resolved by the program and wrapped as a token: "nyxsl:" + the URL's bytes
// in hexadecimal, an absolute URI that its rules keep as it is. The loader
// and the messages unwrap it.

constexpr std::string_view kTokenScheme = "nyxsl:";

std::string Token(std::string_view Url) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(kTokenScheme);
  out.reserve(kTokenScheme.size() + 2 * Url.size());
  for (unsigned char c : Url) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the hexadecimal run at the start of S (an even count).
std::size_t HexRun(std::string_view S) {
  std::size_t n = 0;
  while (n < S.size() && HexValue(S[n]) >= 0) ++n;
  return n & ~std::size_t{1};
}

std::string Unhex(std::string_view Hex) {
  std::string out;
  out.reserve(Hex.size() / 2);
  for (std::size_t i = 0; i + 1 < Hex.size(); i += 2)
    out += static_cast<char>(HexValue(Hex[i]) * 16 + HexValue(Hex[i + 1]));
  return out;
}

bool FromToken(std::string_view Uri, std::string& Url) {
  if (Uri.substr(0, kTokenScheme.size()) != kTokenScheme) return false;
  std::string_view hex = Uri.substr(kTokenScheme.size());
  if (HexRun(hex) != hex.size()) return false;
  Url = Unhex(hex);
  return true;
}

// The URL a document was read from ("" for one parsed from a text).
std::string UrlOfDoc(const xmlDoc* Doc) {
  if (!Doc || !Doc->URL) return {};
  std::string_view uri(reinterpret_cast<const char*>(Doc->URL));
  std::string url;
  if (FromToken(uri, url)) return url;
  return xml::ToCp(uri);
}

std::string Messages::Text() {
  Flush();
  std::string out;
  for (const std::string& line : Lines_) {
    std::string cp = xml::ToCp(line);
    // Tokens back to the URLs they stand for.
    for (std::size_t p = 0; (p = cp.find(kTokenScheme, p)) != std::string::npos;) {
      std::size_t n = HexRun(std::string_view(cp).substr(p + kTokenScheme.size()));
      std::string url = Unhex(std::string_view(cp).substr(p + kTokenScheme.size(), n));
      cp.replace(p, kTokenScheme.size() + n, url);
      p += url.size();
    }
    if (!out.empty()) out += "\r\n";
    out += cp;
  }
  return out;
}

// True for a URL with a scheme of two or more letters ("file:", "http:"); a
// plain path (with or without a drive letter) has none.
bool HasScheme(std::string_view S) {
  std::size_t colon = S.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(S[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The reader's URL for a sheet path: a URL as it is, a path on disk as a
// "file:" URL.
std::string ReaderUrl(const std::string& Path) { return HasScheme(Path) ? Path : "file:" + Path; }

// Ref resolved against the module at Base; against the common base path for
// a module without an address (a sheet given as text).
std::string ResolveAgainst(const std::string& Ref, const std::string& Base) {
  if (!Base.empty()) return nyResolveUri(Ref, Base);
  const std::string base = nyGetBasePath();
  return base.empty() ? Ref : nyResolveUri(Ref, base);
}

// ---- parsing -----------------------------------------------------------------------

bool IsUtf8(std::string_view S) {
  std::size_t i = 0;
  const std::size_t n = S.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || c == 0xC0 || c == 0xC1 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(S[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

struct DocFree {
  void operator()(xmlDocPtr D) const { xmlFreeDoc(D); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parses a module (a sheet, a source, a document of document()). Encoding
// forces the text's encoding; without it a text that declares none is read
// as UTF-8 when it is valid UTF-8 and as Windows-1250 otherwise. Url (the
// reader's URL, "" for a text) becomes the document's address as a token.
DocPtr ParseModule(std::string_view Text, const char* Encoding, const std::string& Url, xmlDictPtr Dict) {
  xml::ParseOptions opts;
  if (Encoding) {
    opts.DefaultEncoding = Encoding;
    opts.ForceEncoding = true;
  } else {
    opts.DefaultEncoding = IsUtf8(Text) ? nullptr : "windows-1250";
  }
  if (!Url.empty()) opts.Url = Token(Url);
  opts.Dict = Dict;
  xml::ParseError last;
  DocPtr doc(xml::Parse(Text, opts, last));
  if (!doc) {
    std::string where;
    if (!Url.empty()) where = Url;
    if (last.Line > 0) {
      if (!where.empty()) where += ", ";
      where += "line " + std::to_string(last.Line) + ", column " + std::to_string(last.Column);
    }
    throw Exception(where.empty() ? last.Message : last.Message + " (" + where + ")");
  }
  return doc;
}

bool IsBlank(const xmlChar* S) {
  if (!S) return true;
  for (; *S; ++S)
    if (*S != ' ' && *S != '\t' && *S != '\r' && *S != '\n') return false;
  return true;
}

// The element's own xml:space: 1 preserve, 0 default, -1 none.
int XmlSpace(xmlNodePtr E) {
  for (xmlAttrPtr a = E->properties; a; a = a->next) {
    if (!a->ns || !xmlStrEqual(a->name, BAD_CAST "space") || !xmlStrEqual(a->ns->href, XML_XML_NAMESPACE)) continue;
    const xmlNode* v = a->children;
    if (v && v->content && xmlStrEqual(v->content, BAD_CAST "preserve")) return 1;
    if (v && v->content && xmlStrEqual(v->content, BAD_CAST "default")) return 0;
  }
  return -1;
}

// Drops the whitespace-only text nodes below Parent, except where an
// xml:space="preserve" is in force.
void StripBlanks(xmlNodePtr Parent, bool Preserve) {
  for (xmlNodePtr c = Parent->children; c;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_TEXT_NODE) {
      if (!Preserve && IsBlank(c->content)) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      }
    } else if (c->type == XML_ELEMENT_NODE && c->children) {
      const int space = c->properties ? XmlSpace(c) : -1;
      StripBlanks(c, space < 0 ? Preserve : space == 1);
    }
    c = next;
  }
}

void StripBlanks(xmlDocPtr Doc) { StripBlanks(reinterpret_cast<xmlNodePtr>(Doc), false); }

bool IsXslElement(const xmlNode* N, const char* Name) {
  return N->type == XML_ELEMENT_NODE && N->ns && xmlStrEqual(N->ns->href, XSLT_NAMESPACE) &&
         xmlStrEqual(N->name, BAD_CAST Name);
}

// Makes a parsed module ready for libxslt: a script block is refused; CDATA
// sections become text (as libxslt's own loader reads them); the addresses of
// xsl:import and xsl:include are resolved against the module's URL and
// wrapped as tokens.
void PrepareSheet(xmlDocPtr Doc, const std::string& Url) {
  xmlNodePtr root = xmlDocGetRootElement(Doc);
  if (!root) return;
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || !c->ns) continue;
    if (xmlStrEqual(c->name, BAD_CAST "script") &&
        (xmlStrEqual(c->ns->href, BAD_CAST kMsXslNamespace) || xmlStrEqual(c->ns->href, XSLT_NAMESPACE)))
      throw Exception("Script blocks are not supported in style sheets (" + xml::ToCp(xml::NodeName(c)) +
                      (Url.empty() ? std::string() : " in " + Url) + ")");
    if (IsXslElement(c, "import") || IsXslElement(c, "include")) {
      xmlChar* href = xmlGetNsProp(c, BAD_CAST "href", nullptr);
      if (!href) continue;
      const std::string ref = xml::ToCp(href);
      xmlFree(href);
      xmlSetNsProp(c, nullptr, BAD_CAST "href", xml::X(Token(ResolveAgainst(ref, Url))));
    }
  }
  for (xmlNodePtr n = root; n;) {
    if (n->type == XML_CDATA_SECTION_NODE) {
      n->type = XML_TEXT_NODE;
      n->name = xmlStringText;
    }
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && !n->next && n != root) n = n->parent;
    n = (n == root || !n) ? nullptr : n->next;
  }
}

// ---- libxslt's hooks -----------------------------------------------------------------

// Every module libxslt asks for (xsl:import, xsl:include, document()) is read
// through the document reader. Errors become messages and a nil answer: no
// exception crosses libxslt.
xmlDocPtr LoadModule(const xmlChar* URI, xmlDictPtr Dict, int, void*, xsltLoadType Type) {
  if (!URI) return nullptr;
  std::string url;
  if (!FromToken(reinterpret_cast<const char*>(URI), url)) url = xml::ToCp(URI);
  try {
    if (Type != XSLT_LOAD_DOCUMENT && ++tSheetModules > kMaxSheetModules)
      throw Exception("Too many style-sheet modules (" + std::to_string(kMaxSheetModules) + "): " + url);
    // document() reads only from where scripts may come from: never plain
    // http: to another host.
    if (Type == XSLT_LOAD_DOCUMENT && !nyIsTrustedOrigin(url)) throw Exception("Document source refused: " + url);
    // The modules of a sheet are read afresh (a sheet is compiled once per
    // path until nyXslCacheClear, which must see changed files); documents
    // read by document() come through the document cache.
    const std::string text = nyLoadDocument(url, Type == XSLT_LOAD_DOCUMENT);
    DocPtr doc = ParseModule(text, nullptr, url, Dict);
    if (Type == XSLT_LOAD_DOCUMENT) {
      StripBlanks(doc.get());
    } else {
      PrepareSheet(doc.get(), url);
    }
    return doc.release();
  } catch (const std::exception& e) {
    Note(xml::ToUtf8(ExceptionMessage(e)));
  } catch (...) {
    Note("Cannot read " + xml::ToUtf8(url));
  }
  return nullptr;
}

// The URL that the current instruction's module was read from; the common
// base path for a sheet given as text.
std::string SheetBase(xsltTransformContextPtr T) {
  const xmlDoc* doc = T->inst ? T->inst->doc : (T->style ? T->style->doc : nullptr);
  std::string url = UrlOfDoc(doc);
  return url.empty() ? nyGetBasePath() : url;
}

// document(object, node-set?): every address is resolved by the program
// (against the second argument's document, the node's own document, or the
// sheet's module) and read through the loader; an address that cannot be
// read stops the transformation with the reader's message.
void DocumentFunction(xmlXPathParserContextPtr Ctxt, int NArgs) {
  if (NArgs < 1 || NArgs > 2) {
    xmlXPathErr(Ctxt, XPATH_INVALID_ARITY);
    return;
  }
  xsltTransformContextPtr t = xsltXPathGetTransformContext(Ctxt);
  if (!t) {
    xmlXPathErr(Ctxt, XPATH_INVALID_CTXT);
    return;
  }
  bool explicitBase = false;
  std::string base2;
  if (NArgs == 2) {
    if (!Ctxt->value || (Ctxt->value->type != XPATH_NODESET && Ctxt->value->type != XPATH_XSLT_TREE)) {
      xmlXPathErr(Ctxt, XPATH_INVALID_TYPE);
      return;
    }
    xmlXPathObjectPtr b = valuePop(Ctxt);
    if (b->nodesetval && b->nodesetval->nodeNr > 0) {
      xmlXPathNodeSetSort(b->nodesetval);
      base2 = UrlOfDoc(b->nodesetval->nodeTab[0]->doc);
    }
    explicitBase = true;
    xmlXPathFreeObject(b);
  }
  xmlXPathObjectPtr arg = valuePop(Ctxt);
  if (!arg) {
    xmlXPathErr(Ctxt, XPATH_STACK_ERROR);
    return;
  }
  xmlNodeSetPtr result = xmlXPathNodeSetCreate(nullptr);
  try {
    std::vector<std::pair<std::string, std::string>> refs;  // address, base
    const std::string sheetBase = SheetBase(t);
    auto take = [](xmlChar* S) {
      std::string s = xml::ToCp(S);
      xmlFree(S);
      return s;
    };
    if (arg->type == XPATH_NODESET || arg->type == XPATH_XSLT_TREE) {
      if (arg->nodesetval)
        for (int i = 0; i < arg->nodesetval->nodeNr; ++i) {
          xmlNodePtr n = arg->nodesetval->nodeTab[i];
          std::string base = explicitBase ? base2 : UrlOfDoc(n->doc);
          refs.emplace_back(take(xmlXPathCastNodeToString(n)), base.empty() ? sheetBase : base);
        }
    } else {
      refs.emplace_back(take(xmlXPathCastToString(arg)), explicitBase ? base2 : std::string());
    }
    for (const auto& [ref, base] : refs) {
      xmlDocPtr found = nullptr;
      if (ref.empty() && !explicitBase) {
        // The sheet's own module.
        found = t->inst ? t->inst->doc : t->style->doc;
      } else {
        const std::string url = ResolveAgainst(ref, base.empty() ? sheetBase : base);
        xsltDocumentPtr d = xsltLoadDocument(t, xml::X(Token(url)));
        if (!d) {
          Note("document(): cannot read " + xml::ToUtf8(url));
          t->state = XSLT_STATE_STOPPED;
          break;
        }
        found = d->doc;
      }
      if (found) xmlXPathNodeSetAdd(result, reinterpret_cast<xmlNodePtr>(found));
    }
  } catch (const std::exception& e) {
    Note(xml::ToUtf8(ExceptionMessage(e)));
    t->state = XSLT_STATE_STOPPED;
  }
  xmlXPathFreeObject(arg);
  valuePush(Ctxt, xmlXPathWrapNodeSet(result));
}

// What a sheet may do: read through the loader; write no file, make no
// folder, write nothing to the network.
xsltSecurityPrefsPtr SecurityPrefs() {
  static xsltSecurityPrefsPtr prefs = [] {
    xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    return p;
  }();
  return prefs;
}

void EnsureXslInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    xml::EnsureInit();
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, OnGenericError);
    xsltSetLoaderFunc(LoadModule);
    xsltSetDefaultSecurityPrefs(SecurityPrefs());
    xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST kMsXslNamespace, xsltFunctionNodeSet);
  });
}

struct TransformContextFree {
  void operator()(xsltTransformContextPtr T) const { xsltFreeTransformContext(T); }
};

}  // namespace

// ---- the transformer ----------------------------------------------------------------

struct TXslTransformer::Sheet {
  explicit Sheet(xsltStylesheetPtr S) : Style(S) {}
  ~Sheet() { xsltFreeStylesheet(Style); }
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;
  xsltStylesheetPtr Style;
};

TXslTransformer::TXslTransformer() = default;
TXslTransformer::~TXslTransformer() = default;

bool TXslTransformer::Compiled() const { return Sheet_ != nullptr; }

void TXslTransformer::LoadFromFile(const std::string& Path) {
  const std::string key = nyTrim(Path);
  Load(key, ReaderUrl(key), std::string(), nullptr);
}

void TXslTransformer::LoadFromText(const std::u16string& Text) {
  std::u16string_view t = Text;
  if (!t.empty() && t[0] == 0xFEFF) t.remove_prefix(1);
  const std::string utf8 = Utf16ToUtf8(t);
  Load(nyTrim(utf8), std::string(), utf8, "UTF-8");
}

void TXslTransformer::LoadFromText(const std::string& Text) {
  Load(Utf16ToUtf8(Cp1250ToUtf16(nyTrim(Text))), std::string(), Text, "windows-1250");
}

void TXslTransformer::Load(const std::string& Key, const std::string& Url, const std::string& Text,
                           const char* Encoding) {
  std::lock_guard guard(Lock_);
  if (Key == Key_ && (Sheet_ || Key.empty())) return;
  Sheet_.reset();
  Key_.clear();
  ModeSet_ = ParamPassed_ = false;
  Param_.clear();
  if (Key.empty()) return;
  EnsureXslInit();
  MessageScope messages;
  tSheetModules = 0;
  // Read afresh, not through the document cache: after nyXslCacheClear the
  // next compilation of a path sees the file as it is now.
  const std::string read = Url.empty() ? std::string() : nyLoadDocument(Url, false);
  DocPtr doc = ParseModule(Url.empty() ? Text : read, Encoding, Url, nullptr);
  PrepareSheet(doc.get(), Url);
  xsltStylesheetPtr style = xsltParseStylesheetDoc(doc.get());
  if (!style) throw Exception(messages.Text("Cannot compile the style sheet " + Url));
  // The sheet owns the document from here on.
  doc.release();
  auto sheet = std::make_unique<Sheet>(style);
  // libxslt reports some faults of a sheet (an unknown xsl: element, a
  // misplaced instruction) without counting them and would run the sheet
  // without those parts; they fail the compilation here.
  // Warnings go to the trace; only errors stop the compilation.
  for (const std::string& w : messages.TakeWarnings()) nyTrace("XSL " + Url + ": " + xml::ToCp(w));
  if (style->errors || messages.Contains("compilation error"))
    throw Exception(messages.Text("Cannot compile the style sheet " + Url));
  // Results are written in the program's code page whatever xsl:output says,
  // so that a declaration in them never names another encoding.
  if (style->encoding) xmlFree(style->encoding);
  style->encoding = xmlStrdup(BAD_CAST kResultEncoding);
  Sheet_ = std::move(sheet);
  Key_ = Key;
}

std::string TXslTransformer::TransformBytes(const std::string& Bytes, const char* Encoding,
                                            const std::string& ModeUtf8, std::u16string* Wide) {
  MessageScope messages;
  DocPtr source = ParseModule(Bytes, Encoding, std::string(), nullptr);
  return TransformSource(source.get(), ModeUtf8, Wide);
}

namespace {

Exception TransformFailure(const char* Fallback) {
  return Exception(tMessages && !tMessages->Empty() ? tMessages->Text() : std::string(Fallback));
}

}  // namespace

void TXslTransformer::ResultFree::operator()(xmlDoc* Doc) const { xmlFreeDoc(Doc); }

std::string TXslTransformer::TransformSource(xmlDoc* Source, const std::string& ModeUtf8, std::u16string* Wide) {
  std::unique_ptr<xmlDoc, ResultFree> result = ApplySheet(Source, ModeUtf8);
  if (!Wide) return WriteResult(result.get());
  *Wide = WriteWideResult(result.get());
  return {};
}

std::unique_ptr<xmlDoc, TXslTransformer::ResultFree> TXslTransformer::ApplySheet(xmlDoc* Source,
                                                                                 const std::string& ModeUtf8) {
  // Runs inside the caller's message scope (which also saw the source read).
  StripBlanks(Source);
  xsltStylesheetPtr style = Sheet_->Style;
  std::unique_ptr<xsltTransformContext, TransformContextFree> ctxt(xsltNewTransformContext(style, Source));
  if (!ctxt) throw TransformFailure("Cannot start the transformation");
  xsltSetCtxtSecurityPrefs(SecurityPrefs(), ctxt.get());
  // document() reads through the program's resolution and reader.
  xmlXPathRegisterFunc(ctxt->xpathCtxt, BAD_CAST "document", nullptr);
  xmlXPathRegisterFunc(ctxt->xpathCtxt, BAD_CAST "document", DocumentFunction);
  if (!ModeUtf8.empty()) {
    Param_ = ModeUtf8;
    ParamPassed_ = ModeSet_ = true;
  } else if (ModeSet_) {
    Param_.clear();
    ModeSet_ = false;
  }
  // A string value, never read as an expression.
  if (ParamPassed_) xsltQuoteOneUserParam(ctxt.get(), BAD_CAST "nymode", xml::X(Param_));
  std::unique_ptr<xmlDoc, ResultFree> result(
      xsltApplyStylesheetUser(style, Source, nullptr, nullptr, nullptr, ctxt.get()));
  if (!result || ctxt->state != XSLT_STATE_OK) throw TransformFailure("The transformation failed");
  return result;
}

namespace {

// A character the result's encoding writes as itself (the code page's own
// characters, without the five control characters it leaves undefined).
bool InCodePage(char32_t C) {
  if (C < 0x80) return true;
  const int b = cp1250::fromUnicode(C);
  return b >= 0 && !(b < 0xA0 && static_cast<char32_t>(b) == C);
}

// The result is written as text (xsl:output method="text").
bool WrittenAsText(xsltStylesheetPtr Style) {
  if (Style->methodURI) return false;
  const xmlChar* method = nullptr;
  XSLT_GET_IMPORT_PTR(method, Style, method)
  return method && xmlStrEqual(method, BAD_CAST "text");
}

// A text result: the text nodes of the tree in document order, UTF-8, as
// the text output method writes them.
std::string ResultText(const xmlDoc* Result) {
  std::string out;
  const xmlNode* n = Result->children;
  while (n) {
    if (n->type == XML_TEXT_NODE && n->content) out += reinterpret_cast<const char*>(n->content);
    if (n->children && n->type != XML_ENTITY_REF_NODE) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n == reinterpret_cast<const xmlNode*>(Result)) n = nullptr;
    }
    if (n) n = n->next;
  }
  return out;
}

// CDATA sections of the result split around the characters the result's
// encoding cannot hold: those go between the sections as text, which the
// writer gives as character references, so the section's content reads back
// as it was (a reference inside a section would be text of its own).
void SplitCdataSections(xmlNodePtr Top) {
  for (xmlNodePtr c = Top->children; c;) {
    // The node after c in document order (c's own children only when it
    // is an element), found before c may go.
    xmlNodePtr next = nullptr;
    if (c->type == XML_ELEMENT_NODE && c->children) {
      next = c->children;
    } else {
      xmlNodePtr n = c;
      while (n != Top && !n->next) n = n->parent;
      if (n != Top) next = n->next;
    }
    if (c->type == XML_CDATA_SECTION_NODE && c->content) {
      const std::string content = reinterpret_cast<const char*>(c->content);
      std::vector<std::pair<bool, std::string>> runs;  // (held by the encoding, text)
      for (std::size_t i = 0; i < content.size();) {
        const std::size_t from = i;
        const bool held = InCodePage(utf8Next(content, i));
        if (runs.empty() || runs.back().first != held) runs.emplace_back(held, std::string());
        runs.back().second.append(content, from, i - from);
      }
      if (runs.size() > 1 || (runs.size() == 1 && !runs[0].first)) {
        for (const auto& [held, text] : runs) {
          const xmlChar* t = BAD_CAST text.c_str();
          xmlNodePtr piece = held ? xmlNewCDataBlock(c->doc, t, static_cast<int>(text.size()))
                                  : xmlNewDocTextLen(c->doc, t, static_cast<int>(text.size()));
          xmlAddPrevSibling(c, piece);
        }
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      }
    }
    c = next;
  }
}

// A text result as a Windows-1250 string. A character the code page lacks
// is refused, naming its place: a reference in its stead would be text the
// result does not hold.
std::string TextInCodePage(const std::string& Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  int line = 1, column = 1;
  for (std::size_t i = 0; i < Utf8.size();) {
    const char32_t c = utf8Next(Utf8, i);
    if (!InCodePage(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      throw Exception("The text the style sheet wrote cannot be a windows-1250 string: character " +
                      std::string(code) + " at line " + std::to_string(line) + ", column " +
                      std::to_string(column) + " is not in that code page (a wide result holds it)");
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += static_cast<char>(cp1250::fromUnicode(c));
  }
  return out;
}

}  // namespace

std::u16string TXslTransformer::WriteWideResult(xmlDoc* Result) {
  if (WrittenAsText(Sheet_->Style)) return Utf8ToUtf16(ResultText(Result));
  return Cp1250ToUtf16(WriteResult(Result));
}

std::string TXslTransformer::WriteResult(xmlDoc* Result) {
  if (WrittenAsText(Sheet_->Style)) return TextInCodePage(ResultText(Result));
  SplitCdataSections(reinterpret_cast<xmlNodePtr>(Result));
  xmlChar* text = nullptr;
  int length = 0;
  if (xsltSaveResultToString(&text, &length, Result, Sheet_->Style) < 0) {
    xmlFree(text);
    throw TransformFailure("Cannot write the result of the transformation");
  }
  std::string out = text && length > 0 ? std::string(reinterpret_cast<const char*>(text), length) : std::string();
  xmlFree(text);
  return out;
}

std::u16string TXslTransformer::Transform(const std::u16string& Source, const std::string& Mode) {
  std::lock_guard guard(Lock_);
  if (!Sheet_) return Source;
  std::u16string_view s = Source;
  if (!s.empty() && s[0] == 0xFEFF) s.remove_prefix(1);
  std::u16string out;
  TransformBytes(Utf16ToUtf8(s), "UTF-8", xml::ToUtf8(Mode), &out);
  return out;
}

namespace {

// Merges neighbouring text nodes below Parent and drops empty ones, as a
// text written out and read back would have them.
void MergeTexts(xmlNodePtr Parent) {
  for (xmlNodePtr c = Parent->children; c;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_TEXT_NODE) {
      while (next && next->type == XML_TEXT_NODE) {
        xmlNodePtr after = next->next;
        xmlNodeAddContent(c, next->content);
        xmlUnlinkNode(next);
        xmlFreeNode(next);
        next = after;
      }
      if (!c->content || !*c->content) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      }
    } else if (c->type == XML_ELEMENT_NODE && c->children) {
      MergeTexts(c);
    }
    c = next;
  }
}

// The source tree for one transformation: a copy of Doc (libxslt numbers
// and may strip the source's nodes), without an address, as if read from
// its own text.
DocPtr CopySource(const xmlDoc* Doc) {
  DocPtr copy(xmlCopyDoc(const_cast<xmlDocPtr>(Doc), 1));
  if (!copy) throw Exception("Cannot copy the document for the transformation");
  if (copy->URL) {
    xmlFree(const_cast<xmlChar*>(copy->URL));
    copy->URL = nullptr;
  }
  if (copy->encoding) xmlFree(const_cast<xmlChar*>(copy->encoding));
  copy->encoding = xmlStrdup(BAD_CAST "UTF-8");
  MergeTexts(reinterpret_cast<xmlNodePtr>(copy.get()));
  return copy;
}

}  // namespace

std::u16string TXslTransformer::Transform(const xmlDoc* Source, const std::string& Mode) {
  // A document without a root element goes the way of its text (which does
  // not parse).
  if (!Source) return Transform(std::u16string(), Mode);
  if (!xmlDocGetRootElement(Source))
    return Transform(Utf8ToUtf16(xml::WriteDocument(const_cast<xmlDocPtr>(Source), "UTF-8")), Mode);
  std::lock_guard guard(Lock_);
  if (!Sheet_) return Utf8ToUtf16(xml::WriteDocument(const_cast<xmlDocPtr>(Source), "UTF-8"));
  MessageScope messages;
  DocPtr source = CopySource(Source);
  std::u16string out;
  TransformSource(source.get(), xml::ToUtf8(Mode), &out);
  return out;
}

namespace {

// ---- a result written straight into a page's body ------------------------------------

// The result is written by the HTML writer; Indent is its indentation flag.
bool WrittenAsHtml(const xmlDoc* Result, xsltStylesheetPtr Style, int& Indent) {
  if (Style->methodURI || Result->type != XML_HTML_DOCUMENT_NODE) return false;
  const xmlChar* method = nullptr;
  XSLT_GET_IMPORT_PTR(method, Style, method)
  XSLT_GET_IMPORT_INT(Indent, Style, indent)
  if (Indent == -1) Indent = 1;
  return !method || xmlStrEqual(method, BAD_CAST "html");
}

// Whether the text is written as it is in the result's encoding (no
// character reference, which a comment would keep as such).
bool InResultEncoding(std::string_view Utf8) {
  for (std::size_t i = 0; i < Utf8.size();) {
    const char32_t c = utf8Next(Utf8, i);
    if (cp1250::fromUnicode(c) < 0) return false;  // U+FFFD (also for bytes that are not UTF-8) is not there
  }
  return true;
}

bool IsTextLike(const xmlNode* N) { return N && (N->type == XML_TEXT_NODE || N->type == XML_ENTITY_REF_NODE); }

// An attribute's value as the page reads it back from the HTML writer's text:
// boolean attributes without value, link attributes URI-escaped.
bool AttributeValue(const xmlAttr* A, std::string& Value) {
  Value.clear();
  if (A->ns) return false;
  if (!A->children || htmlIsBooleanAttr(A->name)) return true;
  for (const xmlNode* c = A->children; c; c = c->next) {
    if (c->type != XML_TEXT_NODE) return false;
    if (c->content) Value += reinterpret_cast<const char*>(c->content);
  }
  // The writer passes "&{" and "<!--" through unescaped.
  if (Value.find("&{") != std::string::npos || Value.find("<!--") != std::string::npos) return false;
  const xmlNode* e = A->parent;
  const bool link = xmlStrcasecmp(A->name, BAD_CAST "href") == 0 || xmlStrcasecmp(A->name, BAD_CAST "action") == 0 ||
                    xmlStrcasecmp(A->name, BAD_CAST "src") == 0 ||
                    (xmlStrcasecmp(A->name, BAD_CAST "name") == 0 && e && xmlStrcasecmp(e->name, BAD_CAST "a") == 0);
  if (link && e && !e->ns) {
    std::size_t from = 0;
    while (from < Value.size() && (Value[from] == ' ' || Value[from] == '\t' || Value[from] == '\n' ||
                                   Value[from] == '\r'))
      ++from;
    xmlChar* escaped = xmlURIEscapeStr(xml::X(Value.substr(from)), BAD_CAST "@/:=?;#%&,+<>");
    if (!escaped) return false;
    Value = reinterpret_cast<const char*>(escaped);
    xmlFree(escaped);
  }
  return true;
}

// The whitespace the HTML writer puts between blocks when it indents: after
// a start tag, before an end tag and after an element.
bool LineAfterStart(const xmlNode* E, const htmlElemDesc* Info) {
  return Info && !Info->isinline && !IsTextLike(E->children) && E->children != E->last && E->name[0] != 'p';
}
bool LineBeforeEnd(const xmlNode* E, const htmlElemDesc* Info) {
  return Info && !Info->isinline && !IsTextLike(E->last) && E->children != E->last && E->name[0] != 'p';
}
bool LineAfter(const xmlNode* E, const htmlElemDesc* Info) {
  const xmlNode* parent = E->parent;
  return Info && !Info->isinline && E->next && !IsTextLike(E->next) && parent && parent->name &&
         parent->name[0] != 'p';
}

// Feeds the result into Body in the order the HTML writer writes it; false
// where the writer's text would not say the same (the builder decides what
// the page's parser makes of it).
bool WriteToBody(xmlDocPtr Result, bool Indent, HtmlBodyBuilder& Body) {
  if (!Result->children) return true;  // written as nothing at all
  if (Result->intSubset) return false;
  const xmlNode* root = reinterpret_cast<xmlNodePtr>(Result);
  const xmlNode* cur = Result->children;
  std::string value;
  for (;;) {
    bool descend = false;
    switch (cur->type) {
      case XML_ELEMENT_NODE: {
        if (cur->ns || cur->nsDef) return false;
        const htmlElemDesc* info = htmlTagLookup(cur->name);
        if (!Body.StartElement(reinterpret_cast<const char*>(cur->name))) return false;
        for (const xmlAttr* a = cur->properties; a; a = a->next)
          if (!AttributeValue(a, value) || !Body.Attribute(reinterpret_cast<const char*>(a->name), value)) return false;
        if (info && info->empty) {
          if (cur->children) return false;  // never written
          if (!Body.EndElement(false)) return false;
        } else if (!cur->children) {
          const bool endTag = !(info && info->saveEndTag && xmlStrcmp(BAD_CAST info->name, BAD_CAST "html") &&
                                xmlStrcmp(BAD_CAST info->name, BAD_CAST "body"));
          if (!Body.EndElement(endTag)) return false;
        } else {
          if (Indent && LineAfterStart(cur, info) && !Body.Text("\n")) return false;
          descend = true;
        }
        if (!descend && Indent && LineAfter(cur, info) && !Body.Text("\n")) return false;
        break;
      }
      case XML_TEXT_NODE:
        if (cur->name == xmlStringTextNoenc) return false;  // written unescaped
        if (cur->content && !Body.Text(reinterpret_cast<const char*>(cur->content))) return false;
        break;
      case XML_COMMENT_NODE:
        if (cur->content) {
          const char* text = reinterpret_cast<const char*>(cur->content);
          if (!InResultEncoding(text) || !Body.Comment(text)) return false;
        }
        break;
      default:
        return false;
    }
    if (descend) {
      cur = cur->children;
      continue;
    }
    // The next node: a sibling, or the ends of the elements done.
    while (!cur->next) {
      cur = cur->parent;
      if (cur == root) return Body.Text("\n");  // the writer ends the document with a line
      const htmlElemDesc* info = htmlTagLookup(cur->name);
      if (Indent && LineBeforeEnd(cur, info) && !Body.Text("\n")) return false;
      if (!Body.EndElement(true)) return false;
      if (Indent && LineAfter(cur, info) && !Body.Text("\n")) return false;
    }
    cur = cur->next;
  }
}

}  // namespace

bool TXslTransformer::TransformToBody(const xmlDoc* Source, const std::string& Mode, HtmlBodyBuilder& Body,
                                      std::string& Text) {
  Text.clear();
  std::unique_lock guard(Lock_);
  if (!Source || !xmlDocGetRootElement(Source) || !Sheet_) {
    // Read as text: no tree of HTML to take.
    guard.unlock();
    Body.GiveUp();
    Text = Utf16ToCp1250(Transform(Source, Mode));
    return false;
  }
  MessageScope messages;
  DocPtr source = CopySource(Source);
  std::unique_ptr<xmlDoc, ResultFree> result = ApplySheet(source.get(), xml::ToUtf8(Mode));
  int indent = -1;
  if (WrittenAsHtml(result.get(), Sheet_->Style, indent) && WriteToBody(result.get(), indent != 0, Body) &&
      !Body.Failed())
    return true;
  Body.GiveUp();
  Text = WriteResult(result.get());
  return false;
}

std::string TXslTransformer::Transform(const std::string& Source, const std::string& Mode) {
  std::lock_guard guard(Lock_);
  if (!Sheet_) return Source;
  return TransformBytes(Source, "windows-1250", xml::ToUtf8(Mode));
}

// ---- the list of sheets compiled from paths ----------------------------------------------

namespace {

struct SheetList {
  std::mutex Lock;
  std::vector<std::shared_ptr<TXslTransformer>> Items;

  std::shared_ptr<TXslTransformer> Find(const std::string& Key) {
    std::lock_guard guard(Lock);
    for (const auto& t : Items)
      if (AnsiSameText(t->Key(), Key)) return t;
    return nullptr;
  }
};

// Kept for the whole run (a transformation in progress holds its own
// reference, so clearing the list never frees a sheet in use).
SheetList& Sheets() {
  static SheetList* list = new SheetList;
  return *list;
}

// The listed transformer for Path, compiled and appended when missing.
std::shared_ptr<TXslTransformer> SheetFor(const std::string& Path) {
  const std::string key = nyTrim(Path);
  SheetList& list = Sheets();
  if (auto t = list.Find(key)) return t;
  auto t = std::make_shared<TXslTransformer>();
  t->LoadFromFile(key);
  std::lock_guard guard(list.Lock);
  for (const auto& other : list.Items)
    if (AnsiSameText(other->Key(), key)) return other;
  list.Items.push_back(t);
  return t;
}

}  // namespace

std::u16string TransformXml(const std::u16string& Source, const std::string& TemplatePath, const std::string& Mode) {
  return SheetFor(TemplatePath)->Transform(Source, Mode);
}

std::u16string TransformXml(const xmlDoc* Source, const std::string& TemplatePath, const std::string& Mode) {
  return SheetFor(TemplatePath)->Transform(Source, Mode);
}

bool TransformXmlToBody(const xmlDoc* Source, const std::string& TemplatePath, const std::string& Mode,
                        HtmlBodyBuilder& Body, std::string& Text) {
  return SheetFor(TemplatePath)->TransformToBody(Source, Mode, Body, Text);
}

std::string nyXsl(const std::string& Source, const std::string& TemplatePath, const std::string& Mode) {
  return SheetFor(TemplatePath)->Transform(Source, Mode);
}

std::u16string nyXslFileTransform(const std::u16string& Source, const std::string& TemplatePath,
                                  const std::string& Mode) {
  return TransformXml(Source, TemplatePath, Mode);
}

std::u16string nyXslTransform(const std::u16string& Source, const std::u16string& Template,
                              const std::u16string& Mode) {
  if (Template.empty()) return Source;
  TXslTransformer t;
  t.LoadFromText(Template);
  return t.Transform(Source, Utf16ToCp1250(Mode));
}

std::string nyXslString(const std::string& Source, const std::string& Template, const std::string& Mode) {
  if (Template.empty()) return Source;
  TXslTransformer t;
  t.LoadFromText(Template);
  return t.Transform(Source, Mode);
}

void nyXslCacheClear() {
  std::vector<std::shared_ptr<TXslTransformer>> gone;
  SheetList& list = Sheets();
  std::lock_guard guard(list.Lock);
  gone.swap(list.Items);
}

std::size_t nyXslCacheCount() {
  SheetList& list = Sheets();
  std::lock_guard guard(list.Lock);
  return list.Items.size();
}

}  // namespace ny
