// The links inside the desktop from a lower room, or from a room's plain
// half, up to the windows of a higher room (or of the program): every link
// of that kind is a member of this one table, with who reads it and what an
// empty link means. The table stands in the lowest room, so that every room
// reaches it; it names the rooms' types only by declaration.
//
// BindDesktopLinks (desktop/shell/nyDesktopLinks_qt.cpp) fills them in one
// place at the program's Qt start, and UnbindDesktopLinks empties them
// again. A test fills only the links its case needs and puts an empty table
// back (DesktopLinks() = {}). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace ny {

class TNyDocument;
class TNyGraph;
class TNyHtmlForm;
class TNyModule;
struct TNyPageViewParts;

// Makes the page view of a browser frame (desktop/browser/nyHtmlExFrames.h).
using TNyPageViewFactory = std::function<TNyPageViewParts(QWidget* Parent)>;

struct TNyDesktopLinks {
  // ---- read by the browser frame (browser) ----
  // The page view of every browser frame: the program's browser view.
  // Empty: frames show their page in a HeadlessPageView (tests, tools, the
  // program without a display).
  TNyPageViewFactory PageViews;

  // ---- read by the help system (frames) ----
  // Shows a help keyword: the help window's nyShowHelp (help). Empty:
  // nothing is shown.
  std::function<void(const std::string& HelpString)> ShowHelp;

  // ---- read by the desktop object and the run without a window ----
  // Asks every view whether it may close as the program ends: the frames'
  // CanCloseAllFrames(AppClosing) (frames). Empty: they agree.
  std::function<bool(bool AppClosing)> CanCloseViews;
  // Closes every view for good as the program ends (each "On_Form_Close"
  // once): CloseAllFrames (frames). Empty: nothing.
  std::function<void()> CloseViews;

  // ---- read by the HTML form view's plain half (forms) ----
  // Makes, docks, loads and opens a view for nyViewForm: the form frame's
  // OpenHtmlForm (forms); nil when the view refuses. Empty: nyViewForm
  // raises "HTML form views are not available".
  std::function<TNyHtmlForm*(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document)> HtmlFormView;
  // The clipboard's HTML text (Windows-1250, from "<HTML" on when present):
  // the browser frame's GetClipboardHtml (browser). Empty: ''.
  std::function<std::string()> ClipboardHtml;
  // The image tag of a chart built from a preprocess element named
  // "inlinegraph" (the element's "graph" child over the data document):
  // the graph view's InlineGraphImgTag (charts). The image must be served
  // by the local server: the view loads nothing from file:. Empty: the
  // element is replaced by ''.
  std::function<std::string(TNyDocument* Element, TNyDocument* Content)> InlineGraphTag;
  // The frame's side of the form's script methods AdviseCurrent and
  // ExecutePriorityAction: AdviseCurrentOfForm and
  // ExecutePriorityActionOfForm (forms, Qt half). Empty: both answer False.
  std::function<bool(TNyHtmlForm& Form)> FormAdviseCurrent;
  std::function<bool(TNyHtmlForm& Form, bool FromMouse)> FormExecutePriorityAction;

  // ---- read by the chart model (charts) ----
  // Writes Graph as a GIF file at Path with TransparentColor as the
  // transparent colour: the renderer's WriteGraphGif (charts, Qt half).
  // Empty: SaveToGif raises "Method SaveToGif not implemented/linked".
  std::function<void(TNyGraph& Graph, const std::string& Path, std::uint32_t TransparentColor)> GraphRenderer;

  // ---- read by the dialog routines of the tree room (tree) ----
  // Shows the tree dialog: RunTreeDialog (tree, Qt half). Empty: the
  // routines raise "Tree dialogs are not available".
  std::function<int(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                    TNyModule* Context)>
      TreeDialog;
  // Shows the tree-menu dialog (the modal result; Value the chosen value):
  // RunTreeMenuDialog (tree, Qt half). Empty: dlgTreeSelect raises "Tree
  // dialogs are not available".
  std::function<int(const std::string& Caption, TNyDocument* Definition, std::string& Value)> TreeMenu;

  // ---- read by the shell ----
  // Shows the form dialog: RunFormDialog (shell, Qt half). Empty: the
  // routines raise "Form dialogs are not available".
  std::function<int(TNyDocument* Form, TNyDocument* Data, TNyModule* Context)> FormDialog;
  // Shows the application information (definition, data) as a form dialog
  // without the wait cursor: nyFormDialog with no context. Empty: the
  // desktop's HelpInfoAction stays disabled.
  std::function<void(TNyDocument* Definition, TNyDocument* Data)> AppInfoForm;
};

TNyDesktopLinks& DesktopLinks();

}  // namespace ny
