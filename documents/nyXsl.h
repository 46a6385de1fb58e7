// The style-sheet transformer: compiled sheets, the process-wide list of
// sheets compiled from paths, and the script functions over them.
//
// Sheets are compiled by libxslt, but everything a sheet reads comes through
// the program's document reader (nyLoadDocument): the sheet itself, its
// xsl:import and xsl:include and the documents of document(), each resolved
// against the module that names it with nyResolveUri, so package paths
// ("file:self.exe!/xsls/form.xsl" importing "common.xsl"), override folders
// and the document cache work for them as for any other document. Nothing is
// read from the network or the disk by libxslt or libxml2 themselves; no DTD
// or external entity is loaded; a sheet can write no file, make no folder and
// write nothing to the network.
//
// Closer to the processor the packages were written for than to plain XSLT:
// - whitespace-only text nodes of a source (and of the documents of
//   document()) are dropped unless an xml:space="preserve" is in force;
// - node-set() is there in the namespace "urn:schemas-microsoft-com:xslt";
// - a script block (msxsl:script) is refused with a clear error;
// - "nymode" is a top-level string parameter whose value sticks to the
//   transformer (TXslTransformer::Transform).
//
// Results are Windows-1250 text (characters outside it as numeric character
// references; a CDATA section is split around them, so its content reads
// back); an XML declaration in a result names "windows-1250". A text result
// (method "text") holds characters, not markup: a wide one carries every
// character as itself, and one the Windows-1250 text cannot hold is refused
// with its place. Parse,
// compile and run-time messages are collected and raised as the error text;
// nothing is written to standard error.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

struct _xmlDoc;

namespace ny {

class HtmlBodyBuilder;

// One compiled style sheet.
class TXslTransformer {
 public:
  TXslTransformer();
  ~TXslTransformer();
  TXslTransformer(const TXslTransformer&) = delete;
  TXslTransformer& operator=(const TXslTransformer&) = delete;

  // Compiles the sheet at Path: a URL of the document reader, or a path on
  // disk (read as "file:" + Path). Nothing happens when the trimmed Path is
  // the Key already; an empty Path leaves nothing compiled. On an error the
  // transformer has nothing compiled and the error passes on.
  void LoadFromFile(const std::string& Path);
  // Compiles the sheet given as text (its relative imports resolve against
  // the common base path). The Windows-1250 form is read as that code page
  // whatever its declaration says.
  void LoadFromText(const std::u16string& Text);
  void LoadFromText(const std::string& Text);

  // Source transformed; Source itself when nothing is compiled. The wide
  // Source is read as Unicode, the Windows-1250 one as that code page,
  // whatever a declaration in them says. Mode sets "nymode": a mode is
  // passed as given; the first empty mode after one passes the empty text;
  // a parameter once passed stays for the following transformations, so the
  // sheet sees its own default only until the first mode.
  std::u16string Transform(const std::u16string& Source, const std::string& Mode);
  std::string Transform(const std::string& Source, const std::string& Mode);
  // The same for a document already in memory: its tree is copied, never
  // written out as text and read again, and the result is the one its text
  // would give. Source itself is not changed; its text when nothing is
  // compiled; a nil Source is an empty text, one without a root element
  // its text.
  std::u16string Transform(const _xmlDoc* Source, const std::string& Mode);
  // The same for a page's body. When the sheet writes HTML, its result goes
  // straight into Body as the nodes the page would make of the HTML text,
  // and the answer is true. Otherwise (other output, or a result the body
  // builder gives up on) Body has given up and Text holds the result's text
  // in Windows-1250 (what Transform gives).
  bool TransformToBody(const _xmlDoc* Source, const std::string& Mode, HtmlBodyBuilder& Body, std::string& Text);

  // The trimmed path (Windows-1250) or the trimmed text (UTF-8) compiled
  // from; empty when nothing is compiled.
  const std::string& Key() const { return Key_; }
  bool Compiled() const;
  // True after a transformation that passed a mode.
  bool ModeSet() const { return ModeSet_; }

 private:
  struct Sheet;
  void Load(const std::string& Key, const std::string& Url, const std::string& Text, const char* Encoding);
  // The result as Windows-1250 text; with Wide, put there instead (and "" answered).
  std::string TransformBytes(const std::string& Bytes, const char* Encoding, const std::string& ModeUtf8,
                             std::u16string* Wide = nullptr);
  std::string TransformSource(_xmlDoc* Source, const std::string& ModeUtf8, std::u16string* Wide = nullptr);
  struct ResultFree {
    void operator()(_xmlDoc* Doc) const;
  };
  std::unique_ptr<_xmlDoc, ResultFree> ApplySheet(_xmlDoc* Source, const std::string& ModeUtf8);
  std::string WriteResult(_xmlDoc* Result);
  std::u16string WriteWideResult(_xmlDoc* Result);

  std::string Key_;
  std::unique_ptr<Sheet> Sheet_;
  bool ModeSet_ = false;
  bool ParamPassed_ = false;
  std::string Param_;  // UTF-8, the value of "nymode" while ParamPassed_
  std::mutex Lock_;    // one transformation at a time
};

// Source transformed by the sheet at TemplatePath, compiled once per trimmed
// path (letter case aside) and kept in the process-wide list until
// nyXslCacheClear. A sheet that does not compile is not listed.
std::u16string TransformXml(const std::u16string& Source, const std::string& TemplatePath,
                            const std::string& Mode);
std::u16string TransformXml(const _xmlDoc* Source, const std::string& TemplatePath, const std::string& Mode);
// The same for a page's body (TXslTransformer::TransformToBody).
bool TransformXmlToBody(const _xmlDoc* Source, const std::string& TemplatePath, const std::string& Mode,
                        HtmlBodyBuilder& Body, std::string& Text);

std::string nyXsl(const std::string& Source, const std::string& TemplatePath, const std::string& Mode);
std::u16string nyXslFileTransform(const std::u16string& Source, const std::string& TemplatePath,
                                  const std::string& Mode);
// Template is a style-sheet text compiled for this call only; an empty
// Template gives Source back.
std::u16string nyXslTransform(const std::u16string& Source, const std::u16string& Template,
                              const std::u16string& Mode);
std::string nyXslString(const std::string& Source, const std::string& Template, const std::string& Mode);
// Frees every transformer of the list.
void nyXslCacheClear();
// How many sheets the list holds (tests, diagnostics).
std::size_t nyXslCacheCount();

}  // namespace ny
