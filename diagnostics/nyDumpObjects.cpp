/*
 * Builds the script API reference as an XML document and writes it out. nyDumpReference takes a
 * lock so that only one run happens at a time, then creates a TObjectDump. It installs
 * CollectorHook, which routes every declaration reported while the collecting script compiles into
 * Collect. It then removes the hook and calls WriteReference. Collect files each report through
 * Child, whose index, keyed by parent node and name, ensures each element is created only once.
 * WriteReference merges the articles file, then writes the XML and its XSL transform; a failure
 * goes to the trace and to the callback set by SetDumpReferenceErrorOutput.
 */
#include "diagnostics/nyDumpObjects.h"

#include <memory>
#include <mutex>
#include <vector>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyObjects.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/text/Markup.h"
#include "scripting/nyScripts.h"

namespace ny {

const ClassInfo& TObjectDump::StaticClassInfo() {
  static const ClassInfo info("TObjectDump", &TComponent::StaticClassInfo());
  return info;
}

// Thread_ records the constructing thread; Collect drops any report whose thread differs from it.
TObjectDump::TObjectDump(TComponent* AOwner) : TComponent(AOwner), Thread_(std::this_thread::get_id()) {
  Doc_ = new TNyDocument(this);
  Doc_->SetXmlString("<reference><articles/><units/></reference>");
  Doc_->SetValueD("datetime", 0, nyToday());
  Doc_->DocAccessPath("/reference/units");
  Units_ = Doc_->CurrentNode();
  // Every unit element hangs under Units_, so construction fails rather than leaving Collect
  // without a root.
  if (!Units_) throw Exception("The reference has no units element");
}

TObjectDump::~TObjectDump() = default;

std::size_t TObjectDump::KeyHash::operator()(const Key& K) const noexcept {
  // Keys with the same name under different parents hash and compare as distinct, since equality
  // checks both fields.
  return std::hash<std::string>()(K.Name) * 31 + std::hash<const void*>()(K.Parent);
}

TObjectDump::Filed& TObjectDump::Child(xmlNodePtr Parent, const std::string& Element, const std::string& Name,
                                       bool Named) {
  // Within one parent the named children share one element name (the items
  // of a group, the units), so the parent and the name find a named child;
  // an unnamed container is found by its element name after a code 0, which
  // no name holds.
  Key key{Parent, Named ? Name : std::string(1, '\0') + Element};
  auto it = Index_.find(key);
  if (it != Index_.end()) return it->second;
  xmlNodePtr e = xml::NewElement(Doc_->Dom(), xml::ToUtf8(Element));
  xml::AppendChild(Parent, e);
  if (Named) xml::SetAttr(e, "name", xml::ToUtf8(Name));
  // Insertion never invalidates references to unordered_map elements, so the returned Filed& stays
  // usable across the nested Child calls in Collect.
  return Index_.emplace(std::move(key), Filed{e, nullptr}).first->second;
}

void TObjectDump::Collect(const std::string& Unit, const std::string& ClassName, const std::string& Kind,
                          const std::string& Name, const std::string& Text, const std::string&) {
  if (std::this_thread::get_id() != Thread_) return;
  // Reports come unit by unit: the last unit's element is kept at hand.
  if (!LastUnit_ || Unit != LastUnitName_) {
    // Reports for units A, A, B, A look up A twice; the fourth finds the existing A through
    // Index_, so no second unit element is made.
    LastUnit_ = Child(Units_, "unit", Unit).Node;
    LastUnitName_ = Unit;
  }
  const bool member = Kind == "property" || Kind == "method";
  xmlNodePtr owner = LastUnit_;
  std::string group;
  if (member) {
    // A member with a class name goes under unit/classes/class[name]; with an empty class name it
    // sits in the unit's own group.
    if (!ClassName.empty()) owner = Child(Child(owner, "classes", "", false).Node, "class", ClassName).Node;
    group = Kind == "property" ? "properties" : "methods";
  } else if (Kind == "class") {
    group = "classes";
  } else {
    // Other kinds are pluralised by appending "s", so "const" files under "consts" and "function"
    // under "functions".
    group = Kind + "s";
  }
  Filed& item = Child(Child(owner, group, "", false).Node, Kind, Name);
  // The dcl element is made once per item; a repeated report only replaces its text.
  if (!item.Dcl) {
    item.Dcl = xml::NewElement(Doc_->Dom(), "dcl");
    // A class's "dcl" comes first, before its member groups.
    xml::InsertBefore(item.Node, item.Dcl, item.Node->children);
  }
  // For example, a property text of "String Integer" becomes "[Integer]: String".
  Doc_->SetNodeText(item.Dcl, Kind == "property" ? nyPropertyDcl(Text) : Text);
}

namespace {

// The reference's XML text with the style-sheet processing instruction in
// its prolog: right after the XML declaration, or first when there is none.
std::string WithStyleSheet(std::string Text, const std::string& Path) {
  const std::string pi = "<?xml-stylesheet href=\"" + nyDumpStyleSheetHref(Path) + "\" type=\"text/xsl\"?>";
  std::size_t at = 0;
  // rfind with position 0 tests only for the prefix "<?xml".
  if (Text.rfind("<?xml", 0) == 0) {
    const std::size_t end = Text.find("?>");
    // If the declaration is unterminated, at stays 0 and the instruction goes before everything.
    if (end != std::string::npos) at = end + 2;
  }
  Text.insert(at, pi);
  return Text;
}

void FreeObject(TObject* O) { TObject::Free(O); }

}  // namespace

namespace {
std::mutex& ErrorOutputLock() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& ErrorOutput() {
  static std::function<void(const std::string&)> output;
  return output;
}
}  // namespace

void SetDumpReferenceErrorOutput(std::function<void(const std::string& Text)> Output) {
  std::lock_guard g(ErrorOutputLock());
  ErrorOutput() = std::move(Output);
}

bool TObjectDump::WriteReference(const std::string& Path) {
  LastError_.clear();
  try {
    // The deleter frees the temporary articles document even when loading or cloning throws.
    std::unique_ptr<TNyDocument, void (*)(TObject*)> articles(new TNyDocument(NyUnownedOwner), &FreeObject);
    articles->LoadFromFile(Path + "-articles.xml");
    {
      TNyCursorScope at(Doc_, "/reference/articles");
      Doc_->XCloneFrom(articles.get());
    }
    nyStringToFile(Path + ".xml", WithStyleSheet(Doc_->XmlString(), Path));
    // The transform's UTF-16 result is converted to Windows-1250; if this step throws, the .xml
    // file already written stays.
    nyStringToFile(Path + ".html", Utf16ToCp1250(Doc_->TransformByFile(Path + ".xsl", "")));
    return true;
  } catch (const std::exception& e) {
    LastError_ = ExceptionMessage(e);
    const std::string text = "The script API reference " + Path + " was not written: " + LastError_;
    nyTrace(text);
    // The callback is copied under the lock and called outside it, so it may itself call
    // SetDumpReferenceErrorOutput without deadlock.
    std::function<void(const std::string&)> output;
    {
      std::lock_guard g(ErrorOutputLock());
      output = ErrorOutput();
    }
    if (output) output(text);
    return false;
  }
}

std::string nyPropertyDcl(const std::string& TypeString) {
  std::string rest = TypeString, type, word, indexes;
  nyNextWord(rest, type);
  while (nyNextWord(rest, word)) {
    if (!indexes.empty()) indexes += ',';
    indexes += word;
  }
  return indexes.empty() ? ": " + type : "[" + indexes + "]: " + type;
}

std::string nyDumpReferenceScript() {
  std::vector<std::string> units;
  auto add = [&units](const std::string& Unit) {
    for (const auto& u : units)
      if (AnsiSameText(u, Unit)) return;
    units.push_back(Unit);
  };
  for (const char* first : {"NyDlg", "NyDocument", "NyCalc"})
    if (nyFindRegisteredClass(std::string("T") + first)) add(first);
  for (const auto& [name, cls] : nyRegistry()) add(cls->UnitName());
  std::string uses;
  for (const auto& u : units) uses += (uses.empty() ? "" : ",") + u;
  // With no registered units, the script is just an empty main block.
  return uses.empty() ? "begin end." : "uses " + uses + ";begin end.";
}

// Escaping keeps the file name valid inside the double-quoted href attribute.
std::string nyDumpStyleSheetHref(const std::string& Path) { return MarkupEscape(nyExtractFileName(Path) + ".xsl"); }

namespace {

std::mutex& DumpLock() {
  static std::mutex m;
  return m;
}

// DeclarationDocHook points at the collector while it lives.
class CollectorHook {
 public:
  explicit CollectorHook(TObjectDump* Dump) {
    SetHook(&NyHooks::DeclarationDocHook,
            TNyDeclarationDocProc([Dump](const std::string& Unit, const std::string& ClassName, const std::string& Kind,
                                         const std::string& Name, const std::string& Text,
                                         const std::string& Extra) {
              Dump->Collect(Unit, ClassName, Kind, Name, Text, Extra);
            }));
  }
  ~CollectorHook() { SetHook(&NyHooks::DeclarationDocHook, TNyDeclarationDocProc()); }
  CollectorHook(const CollectorHook&) = delete;
  CollectorHook& operator=(const CollectorHook&) = delete;
};

}  // namespace

bool nyDumpReference(const std::string& Path) {
  // Held for the whole run, so a second caller waits until this reference has been written.
  std::lock_guard serial(DumpLock());
  std::unique_ptr<TObjectDump, void (*)(TObject*)> dump(new TObjectDump(nullptr), &FreeObject);
  {
    // The hook's scope ends before WriteReference; if the script throws, the hook is still cleared
    // and the unique_ptr frees the dump.
    CollectorHook hook(dump.get());
    std::string output;
    nyRunScriptString(nyDumpReferenceScript(), "", output);
  }
  return dump->WriteReference(Path);
}

void InitDumpObjects() { Hooks().DumpReferenceHook = &nyDumpReference; }

// Clearing the hook means no later caller reaches nyDumpReference after the unit exits.
void DoneDumpObjects() { Hooks().DumpReferenceHook = nullptr; }

}  // namespace ny
