/*
 * Provides the parts of the HTML form actions that work without Qt: editor macro expansion,
 * applying an editor's "path~XML" result to a document, XML replacement that checks the text
 * first, filling a drop's drag object from the page's elements, and registering two script
 * methods. The script methods forward to the desktop links when those are set and answer false
 * otherwise. Temporary documents are held in DocPtr, which frees them through TObject::Free.
 */
#include "desktop/forms/nyHtmlFormActions.h"

#include <memory>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyObjects.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "common/nyUpdateScope.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/html/PageFields.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// The deleter for DocPtr, which frees the document through TObject::Free.
struct FreeDoc {
  void operator()(TNyDocument* D) const { TObject::Free(D); }
};
using DocPtr = std::unique_ptr<TNyDocument, FreeDoc>;

// Names are compared without case; any other name expands to an empty string.
std::string MacroValue(const std::string& Name, double Now) {
  if (AnsiSameText(Name, "_DATE_")) return nyFormatDateTime(Now, "yyyymmdd");
  if (AnsiSameText(Name, "_DATETIME_")) return nyFormatDateTime(Now, "yyyymmddhhnnss");
  return {};
}

// Answers false while the desktop link is unset.
bool AdviseCurrentFn(TNyHtmlForm& F) {
  auto& link = DesktopLinks().FormAdviseCurrent;
  return link ? link(F) : false;
}
bool ExecutePriorityActionFn(TNyHtmlForm& F, bool FromMouse) {
  auto& link = DesktopLinks().FormExecutePriorityAction;
  return link ? link(F, FromMouse) : false;
}

}  // namespace

// Each pass searches again from the start of the string and replaces one macro. For example,
// "x$(FOO)y" becomes "xy".
std::string ExpandEditorMacros(std::string R, double Now) {
  for (;;) {
    const std::size_t open = R.find("$(");
    if (open == std::string::npos) break;
    const std::size_t close = R.find(')', open + 2);
    if (close == std::string::npos) break;
    R.replace(open, close - open + 1, MacroValue(R.substr(open + 2, close - open - 2), Now));
  }
  return R;
}

void ApplyEditorResult(TNyDocument* Content, const std::string& R,
                       const std::function<void(const std::string&)>& SetValue) {
  std::string rest = R;
  // Everything before the first "~" is the path; when nothing follows it, the whole result is a
  // plain value.
  const std::string path = nyNextToken(rest, '~');
  if (rest.empty()) {
    if (SetValue) SetValue(path);
    return;
  }
  if (!Content) return;
  // The new elements are read first: text that does not parse changes
  // nothing in the data.
  DocPtr t(new TNyDocument(NyUnownedOwner));
  // The dummy root lets several sibling elements parse as one document, read as Windows-1250.
  t->SetXmlString("<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?><dummy>" + rest + "</dummy>");
  // The update bracket is ended explicitly, after both cursor scopes have restored their
  // positions.
  TNyUpdateScope update(*Content);
  {
    TNyCursorScope level(Content);
    Content->DocAccessPath(path);
    if (Content->CurrentNode()) {
      TNyCursorScope tl(t.get());
      t->DocAccessPath("/dummy/*");
      if (t->CurrentNode() && t->First()) do {
          // The existing child named like the new element is deleted first, then a copy of the new
          // element is added, so repeated names replace each other instead of piling up.
          Content->DeletePath(t->XId());
          Content->XAddChild(t.get());
        } while (t->Next());
    }
  }
  update.End();
}

void ReplaceDocumentXml(TNyDocument* Content, const std::string& Text) {
  if (!Content) return;
  DocPtr t(new TNyDocument(NyUnownedOwner));
  // The text is parsed into a throwaway document first, so a parse error leaves Content untouched
  // and comes back as EConvertError carrying the parser's message.
  try {
    t->SetXmlString(Text);
  } catch (const Exception& e) {
    throw EConvertError(Utf8ToCp1250("Neplatná XML data, nic nebylo změněno: ") + e.Message);
  }
  Content->SetXmlString(Text);
}

void THtmlDragObject::Fill(PageFields& Fields, TNyDocument* Content, PagePoint At) {
  Ref.clear();
  NamePath.clear();
  Access.Clear();
  const std::int32_t count = Fields.ElementCount();
  // Walks from the element at the drop point up through its parents until -1. The guard stops the
  // walk after count+1 steps.
  for (std::int32_t i = Fields.ElementIndexAt(At), guard = 0; i >= 0 && guard <= count;
       i = Fields.ParentIndex(i), ++guard) {
    if (Ref.empty()) {
      Ref = Fields.GetElementAttr(i, "NYREF");
      if (!Ref.empty() && Content) {
        TNyCursorScope level(Content);
        // A reference starting with "_" is resolved to a node and bookmarked to read its name
        // path; any other reference is looked up with NamePathAt.
        if (Ref[0] == '_') {
          if (xmlNodePtr n = Content->NPathToNode(Ref)) {
            Content->DocAccessBookmark(xml::NodeHandle(n));
            NamePath = Content->XNamePath();
          }
        } else {
          NamePath = Content->NamePathAt(Ref);
        }
      }
    }
    // The access parts of every element on the walk are collected, and empty parts are skipped.
    std::string access = Fields.GetElementAttr(i, "NYACCESS");
    while (!access.empty()) {
      const std::string part = nyNextToken(access, ';');
      if (!part.empty()) Access.Add(part);
    }
  }
}

void RegisterHtmlFormActionMethods(const TNyClassInfo& Class) {
  // Each method is registered with its script signature.
  RegisterScriptMethod<&AdviseCurrentFn>(Class, "function AdviseCurrent: Boolean;");
  RegisterScriptMethod<&ExecutePriorityActionFn>(Class, "function ExecutePriorityAction(FromMouse: Boolean): Boolean;");
}

}  // namespace ny
