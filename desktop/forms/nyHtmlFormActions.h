// The HTML form view's own commands: the action list of its frame
// (HtmlFormActionList), the popup menu with its fixed part and the dynamic
// context part, the priority action, the type editor that opens a field's
// edit window beside the field, and the viewers and the editor of the data
// as XML text.
//
// This header builds without Qt: the text helpers (macro expansion, the
// application of an editor result, the checked replacement of a document's
// XML) and the script methods AdviseCurrent and ExecutePriorityAction, which
// reach the frame's actions through HtmlFormActionHooks (filled by the Qt
// start). THtmlFormActions itself lives in nyHtmlFormActions_qt.cpp.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/core/StringLists.h"
#include "platform/html/PageView.h"

namespace ny {

class TNyClassInfo;
class TNyDocument;
class TNyHtmlForm;
class PageFields;

// "$(" name ")" macros of an editor result, expanded until none is left:
// "_DATE_" is Now's date as "yyyymmdd", "_DATETIME_" as "yyyymmddhhnnss"
// (names without case), any other name ''. A "$(" without a ")" after it
// ends the expansion and stays as written.
std::string ExpandEditorMacros(std::string R, double Now);

// Applies an expanded editor result to Content: "path~XML" replaces, under
// the node at path, every child element named like each element of XML by
// a copy of it (inside Content's update bracket); a result without "~" goes
// to SetValue trimmed. A path that finds no node changes nothing. XML that
// does not parse raises and changes nothing.
void ApplyEditorResult(TNyDocument* Content, const std::string& R,
                       const std::function<void(const std::string&)>& SetValue);

// Replaces Content's whole XML by Text only when Text parses; otherwise
// raises EConvertError "Neplatná XML data: " + the parser's message and
// Content stays as it was.
void ReplaceDocumentXml(TNyDocument* Content, const std::string& Text);

// What a drop on the page carries: filled from the element at the drop
// point outward, the first non-empty "NYREF" (Ref) with the name path of
// its node in Content (NamePath), and every non-empty ";"-part of every
// element's "NYACCESS" (Access).
class THtmlDragObject {
 public:
  std::string Ref;
  std::string NamePath;
  TStringList Access;
  void Fill(PageFields& Fields, TNyDocument* Content, PagePoint At);
};

// The frame's side of the two script methods (filled by the Qt start; while
// empty both answer False).
struct THtmlFormActionHooks {
  std::function<bool(TNyHtmlForm&)> AdviseCurrent;
  std::function<bool(TNyHtmlForm&, bool FromMouse)> ExecutePriorityAction;
};
THtmlFormActionHooks& HtmlFormActionHooks();

// "function AdviseCurrent: Boolean;" and
// "function ExecutePriorityAction(FromMouse: Boolean): Boolean;".
void RegisterHtmlFormActionMethods(const TNyClassInfo& Class);

// Fills and empties HtmlFormActionHooks (nyHtmlFormActions_qt.cpp).
void InitHtmlFormActions();
void DoneHtmlFormActions();

}  // namespace ny
