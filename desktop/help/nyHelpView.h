// nyHelpView: the help window and nyShowHelp.
//
// TNyHelpViewForm ("Nápověda") is a tool window kept on top, at most one,
// holding a browser frame that shows one help topic of the package: the
// topic document "/help/<path>.xml" read through the document cache,
// transformed by "/help/help.xsl", written as the page's body, then
// scrolled to the anchor. Links in the page under the base path show their
// topic in the same window; other links follow the browser frame's rule.
// The window owns its topic document; closing frees both.
//
// The unit's start-up (InitHelpView, after the Qt start) fills the scripts'
// ShowHelpHook with nyShowHelp; DoneHelpView empties it and frees the
// window. The help system reaches nyShowHelp through the desktop's link
// ShowHelp.
//
// Main thread only.
#pragma once

#include <string>

#include "desktop/frames/nyForms.h"

namespace ny {

class TAction;
class TActionList;
class TBasicAction;
class TNyDocument;
class TNyHtmlExFrame;

class TNyHelpViewForm : public TNyForm {
  NY_CLASS(TNyHelpViewForm)
 public:
  explicit TNyHelpViewForm(TComponent* AOwner);
  // Frees the topic document and forgets the instance.
  ~TNyHelpViewForm() override;

  TNyHtmlExFrame* Frame() const;
  TAction* HelpExitAction = nullptr;
  TActionList* HelpActionList = nullptr;
  // The topic shown (nil before the first).
  TNyDocument* Document() const;
  // Shows a topic: "path#anchor" (the path resolved against "/help/");
  // AnchorMode gives the document "id" := anchor before it is transformed.
  // A topic that cannot be read raises an error naming the topic, the path
  // asked for and the reader's error.
  void ShowTopic(const std::string& Path, bool AnchorMode);
  // The window closes and is freed by a later idle pass.
  void CloseWindow();

 private:
  Handle Frame_ = kNilHandle;
  Handle Document_ = kNilHandle;
};

// The one help window, or nullptr.
TNyHelpViewForm* HelpViewForm();

// Shows a help topic ("!" first: anchor mode); an empty path and a call from
// inside a running one do nothing. Errors pass on; the wait cursor and the
// guard are released also then.
void nyShowHelp(const std::string& HelpPath);

// The desktop's "Co je to?" (HelpHelpAction): fired from a menu item (the
// action's ActionComponent is a TMenuItem), the action's help keyword goes to
// the help system; without one (the desktop gives it none) the cursor
// becomes a question mark and the next mouse press shows the help of the
// control under it instead of acting on it (Esc: no help). Fired otherwise
// (a tool button, a key), the context help of the form under the mouse
// cursor (ContextHelpAt).
void nyHelpHelpExecute(TBasicAction* Action);
// Whether "Co je to?" waits for the press on a control.
bool WhatsThisModeActive();

void InitHelpView();
void DoneHelpView();

}  // namespace ny
