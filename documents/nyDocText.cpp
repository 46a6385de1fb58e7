// TNyDocument: text, parsing, writing and files.
#include <libxml/uri.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "documents/nyDocReader.h"
#include "nyDocuments.h"
#include "documents/nyXsl.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {

// The document whose load is running, innermost first. A load started from
// within a load (an entity handler that loads another document) nests.
thread_local std::vector<TNyDocument*> gParseStack;

struct ParserScope {
  explicit ParserScope(TNyDocument* D) { gParseStack.push_back(D); }
  ~ParserScope() { gParseStack.pop_back(); }
};

}  // namespace

// ---- URI resolution ------------------------------------------------------------------

namespace {
// What URI resolution does not understand is protected around it: a drive
// letter and its colon become "/ThIsIsCoLoN" + the letter, and every byte
// the resolver refuses (blanks, control characters, Windows-1250 letters)
// becomes "~" + two hexadecimal digits, "~" itself included, so that no
// other character of the text ("+" among them) changes on the way back.
bool NeedsEscape(unsigned char c) { return c <= ' ' || c == '~' || c >= 0x7F; }

std::string ProtectUri(const std::string& T) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < T.size(); ++i) {
    const auto c = static_cast<unsigned char>(T[i]);
    if (c == ':' && i - runStart == 1 && std::isalpha(static_cast<unsigned char>(T[i - 1]))) {
      out.pop_back();
      out += "/ThIsIsCoLoN";
      out += T[i - 1];
      runStart = i + 1;
      continue;
    }
    if (NeedsEscape(c)) {
      out += '~';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    if (c == '/' || c == '\\' || c == ':') runStart = i + 1;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UnprotectUri(const std::string& R) {
  std::string out;
  for (std::size_t i = 0; i < R.size(); ++i) {
    if (R.compare(i, 12, "/ThIsIsCoLoN") == 0) {
      if (i + 12 < R.size()) {
        out += R[i + 12];
        out += ':';
        i += 12;
      } else {
        i += 11;
      }
      continue;
    }
    if (R[i] == '~' && i + 2 < R.size() && HexDigit(R[i + 1]) >= 0 && HexDigit(R[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(R[i + 1]) * 16 + HexDigit(R[i + 2]));
      i += 2;
      continue;
    }
    out += R[i];
  }
  return out;
}

bool Resolve(const std::string& Rel, const std::string& Base, std::string& Out) {
  xmlChar* r = xmlBuildURI(reinterpret_cast<const xmlChar*>(Rel.c_str()), reinterpret_cast<const xmlChar*>(Base.c_str()));
  if (!r) return false;
  Out = reinterpret_cast<const char*>(r);
  xmlFree(r);
  return true;
}
}  // namespace

std::string nyResolveUriAgainst(const std::string& RelUri, const std::string& BaseUri, const std::string& BasePath) {
  std::string base = ProtectUri(BaseUri);
  if (std::string b; !BasePath.empty() && Resolve(base, ProtectUri(BasePath), b)) base = b;
  const std::string rel = ProtectUri(RelUri);
  std::string result;
  const std::size_t bang = base.find('!');
  if (bang != std::string::npos) {
    // A package path "module!path": the path part is resolved on its own and
    // the module put back in front, unless the relative path is a URL of
    // its own.
    std::string module = base.substr(0, bang + 1), inner = base.substr(bang + 1);
    const bool rooted = !inner.empty() && inner[0] == '/';
    if (!rooted) inner.insert(0, 1, '/');
    if (!Resolve(rel, inner, result)) return RelUri;
    const std::size_t colon = result.find(':'), slash = result.find('/');
    const bool ownUrl = colon != std::string::npos && (slash == std::string::npos || colon < slash);
    if (!ownUrl) {
      if (!rooted && !result.empty() && result[0] == '/') result.erase(0, 1);
      result.insert(0, module);
    }
  } else if (!Resolve(rel, base, result)) {
    return RelUri;
  }
  return UnprotectUri(result);
}

std::string nyResolveUri(const std::string& RelUri, const std::string& BaseUri) {
  return nyResolveUriAgainst(RelUri, BaseUri, nyGetBasePath());
}

// ---- parsing --------------------------------------------------------------------------

void TNyDocument::ParseInto(std::string_view Bytes, const char* ForceEncoding, bool FromOutside,
                            const xml::TextReader* Read, const std::function<std::string()>& ReadAgain) {
  ParserScope scope(this);
  xml::ParseOptions opts;
  if (ForceEncoding) {
    opts.DefaultEncoding = ForceEncoding;
    opts.ForceEncoding = true;
  }
  opts.Utf8WhenValid = FromOutside;
  opts.Url = xml::ToUtf8(DocPath);
  opts.OnError = [this](const xml::ParseError& e) {
    ErrorMessage = e.Message;
    ErrorSeverity = static_cast<std::uint8_t>(e.Level);
    ErrorStartLine = ErrorEndLine = e.Line;
    ErrorStartColumn = ErrorEndColumn = e.Column;
    if (OnError) OnError(this);
  };
  if (OnExternalEntity) {
    std::string base = DocPath;
    opts.Resolver = [this, base](const std::string& SystemId, std::string& Content) {
      std::string path = nyResolveUri(xml::ToCp(SystemId), base);
      Content.clear();
      TObject* given = nullptr;
      OnExternalEntity(this, path, given);
      // The stream handed back is read from its start and freed here.
      if (given) {
        struct Free {
          TObject* O;
          ~Free() { TObject::Free(O); }
        } free{given};
        auto* stream = dynamic_cast<TStream*>(given);
        if (!stream) throw Exception("The external entity " + path + " is not a stream");
        stream->SetPosition(0);
        const std::int64_t size = stream->GetSize();
        Content.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
        if (!Content.empty()) stream->ReadBuffer(Content.data(), static_cast<std::int32_t>(Content.size()));
      }
      return true;
    };
  }
  xml::ParseError last;
  xmlDocPtr doc = Read ? xml::Parse(*Read, ReadAgain, opts, last) : xml::Parse(Bytes, opts, last);
  if (!doc) {
    // The document's error is the one that made the text unreadable (the
    // parser's first of its highest level), not what it reported after it.
    if (last.Level > 0) {
      ErrorMessage = last.Message;
      ErrorSeverity = static_cast<std::uint8_t>(last.Level);
      ErrorStartLine = ErrorEndLine = last.Line;
      ErrorStartColumn = ErrorEndColumn = last.Column;
    }
    std::string where = last.Line > 0 ? " (line " + std::to_string(last.Line) + ", column " +
                                            std::to_string(last.Column) + ")"
                                      : std::string();
    throw Exception("Invalid XML document" + where);
  }
  Attach(doc);
}

void TNyDocument::ParseText(std::string_view Bytes, const char* ForceEncoding, bool FromOutside) {
  Detach();
  BeginUpdate();
  Selected_ = kNilHandle;
  try {
    ParseInto(Bytes, ForceEncoding, FromOutside);
  } catch (const Exception& e) {
    Changed_ = true;
    EndUpdate();
    throw EDomParseError(e.Message + "\r\n" + DocPath + "\r\n" + ErrorMessage);
  } catch (...) {
    Changed_ = true;
    EndUpdate();
    throw;
  }
  Changed_ = true;
  EndUpdate();
}

void TNyDocument::SetXmlString(const std::string& Text) { ParseText(Text, nullptr); }

void TNyDocument::SetXml(const std::u16string& Text) {
  std::u16string_view t = Text;
  if (!t.empty() && t[0] == 0xFEFF) t.remove_prefix(1);
  ParseText(Utf16ToUtf8(t), "UTF-8");
  // The wide text was read as such; the encoding kept is the one it declares.
  if (Dom_) {
    std::string decl;
    if (t.substr(0, 5) == u"<?xml") {
      std::size_t end = t.find(u"?>");
      decl = Utf16ToUtf8(t.substr(0, end == std::u16string_view::npos ? 0 : end));
    }
    std::string name;
    std::size_t p = decl.find("encoding");
    if (p != std::string::npos) {
      std::size_t q = decl.find_first_of("\"'", p);
      if (q != std::string::npos) {
        std::size_t r = decl.find(decl[q], q + 1);
        if (r != std::string::npos) name = decl.substr(q + 1, r - q - 1);
      }
    }
    SetEncoding(xml::ToCp(name));
  }
}

void TNyDocument::LoadFromFile(const std::string& Path) {
  // The file is opened before the old tree goes: a file that cannot be
  // opened leaves the document as it was. It is then read in pieces, never
  // held whole beside the tree.
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(Path, fmOpenRead);
  } catch (const Exception& e) {
    throw EDomParseError(e.Message + "\r\n" + Path + "\r\n" + ErrorMessage);
  }
  const xml::TextReader read = [&file](char* Buffer, std::size_t Size) {
    return static_cast<std::size_t>(
        file->Read(Buffer, static_cast<std::int32_t>(std::min<std::size_t>(Size, std::size_t{1} << 30))));
  };
  BeginUpdate();
  Selected_ = kNilHandle;
  try {
    Detach();
    DocPath = Path;
    ParseInto({}, nullptr, true, &read, [&Path] { return ReadWholeFile(Path); });
    DocPath = Path;
  } catch (const Exception& e) {
    Changed_ = true;
    EndUpdate();
    throw EDomParseError(e.Message + "\r\n" + DocPath + "\r\n" + ErrorMessage);
  }
  Changed_ = true;
  EndUpdate();
}

void TNyDocument::LoadFromURL(const std::string& URL, bool FromCache) {
  BeginUpdate();
  try {
    SetSelection(nullptr);
    // A db URL's password stays out of the shown path.
    DocPath = nyMaskUrlPassword(URL);
    std::string text = nyLoadDocument(URL, FromCache);
    // Parsed as XmlString, but as the text of a file: one in UTF-8 that
    // names no encoding reads as such.
    ParseText(text, nullptr, true);
    DocPath = nyMaskUrlPassword(URL);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- style-sheet shortcuts ---------------------------------------------------------------

std::u16string TNyDocument::TransformBy(const std::string& Template) const {
  return nyXslTransform(Xml(), Cp1250ToUtf16(Template), u"");
}

std::u16string TNyDocument::XTransformBy(const std::string& Template, const std::string& Mode) const {
  // The node's XML as Unicode: its text in the document's own encoding is not
  // Windows-1250 when the document declares another one.
  return nyXslTransform(XXml(), Cp1250ToUtf16(Template), Cp1250ToUtf16(Mode));
}

std::u16string TNyDocument::TransformByFile(const std::string& Path, const std::string&) const {
  // The tree itself, not its text read back.
  return TransformXml(Dom_, Path, "empty");
}

bool TNyDocument::TransformByFileToBody(const std::string& Path, HtmlBodyBuilder& Body, std::string& Text) const {
  return TransformXmlToBody(Dom_, Path, "empty", Body, Text);
}

std::u16string TNyDocument::XTransformByFile(const std::string& Path, const std::string& Mode) const {
  return TransformXml(XXml(), Path, Mode);
}

void TNyDocument::CloneFromXsl(const std::string& Template, TNyDocument* d) {
  if (d == nullptr) throw Exception("CloneFromXsl: nil document");
  SetXml(d->TransformBy(Template));
  SetEncoding("");
}

// ---- writing ---------------------------------------------------------------------------

std::string TNyDocument::Encoding() const {
  if (Dom_ && Dom_->encoding && *Dom_->encoding) return xml::ToCp(Dom_->encoding);
  return "windows-1250";
}

void TNyDocument::SetEncoding(const std::string& Name) {
  if (!Dom_) return;
  if (Dom_->encoding) xmlFree(const_cast<xmlChar*>(Dom_->encoding));
  Dom_->encoding = Name.empty() ? nullptr : xmlStrdup(xml::X(Name));
}

std::string TNyDocument::XmlString() const {
  if (!Dom_) return {};
  return xml::WriteDocument(Dom_, "windows-1250");
}

std::u16string TNyDocument::Xml() const {
  if (!Dom_) return {};
  return Utf8ToUtf16(xml::WriteDocument(Dom_, "UTF-8"));
}

std::u16string TNyDocument::XXml() const {
  xmlNodePtr n = CurrentNode();
  if (!n) return {};
  std::u16string out(1, u'\xFEFF');
  out += Utf8ToUtf16(xml::WriteNode(Dom_, n, "UTF-8"));
  return out;
}

std::string TNyDocument::XXmlString() const {
  xmlNodePtr n = CurrentNode();
  if (!n) return {};
  return xml::WriteNode(Dom_, n, Encoding().c_str());
}

std::string TNyDocument::XXmlContentString() const {
  xmlNodePtr n = CurrentNode();
  if (!n) return {};
  if (!xml::HasChildElement(n)) return XText();
  std::string enc = Encoding(), out;
  for (xmlNodePtr c = xml::FirstChildElement(n); c; c = xml::NextElement(c)) out += xml::WriteNode(Dom_, c, enc.c_str());
  return out;
}

std::u16string TNyDocument::XXmlContent() const {
  xmlNodePtr n = CurrentNode();
  if (!n) return {};
  if (!xml::HasChildElement(n)) return Cp1250ToUtf16(XText());
  std::string out;
  for (xmlNodePtr c = xml::FirstChildElement(n); c; c = xml::NextElement(c)) out += xml::WriteNode(Dom_, c, "UTF-8");
  return Utf8ToUtf16(out);
}

std::string TNyDocument::XmlIndentString() const {
  return "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n" + XXmlString();
}

void TNyDocument::SaveToFile(const std::string& Path) {
  if (!Dom_) return WriteFileAtomic(Path, std::string_view());
  // Written as it is made: the text is never held whole.
  const std::string encoding = Encoding();
  WriteFileAtomic(Path, [&](const FilePieceWriter& Write) { xml::WriteDocument(Dom_, encoding.c_str(), Write); });
}

}  // namespace ny
