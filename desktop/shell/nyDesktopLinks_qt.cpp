#include "desktop/shell/nyDesktopLinks.h"

#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/charts/nyGraphRender.h"
#include "desktop/charts/nyGraphViewFrames.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyFrames.h"
#include "desktop/help/nyHelpView.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeMenuDlgs.h"

namespace ny {

void BindDesktopLinks(TNyPageViewFactory PageViews) {
  TNyDesktopLinks& l = DesktopLinks();
  // The browser frames: the program's browser view.
  l.PageViews = std::move(PageViews);
  // The help system: the help window.
  l.ShowHelp = &nyShowHelp;
  l.CanCloseViews = &CanCloseAllFrames;
  l.CloseViews = &CloseAllFrames;
  // The HTML form view: its frame, the clipboard's HTML, inline charts.
  l.HtmlFormView = &OpenHtmlForm;
  l.ClipboardHtml = &TNyHtmlExFrame::GetClipboardHtml;
  l.InlineGraphTag = &InlineGraphImgTag;
  l.FormAdviseCurrent = &AdviseCurrentOfForm;
  l.FormExecutePriorityAction = &ExecutePriorityActionOfForm;
  // The chart model: the renderer.
  l.GraphRenderer = &WriteGraphGif;
  // The dialog routines: their windows.
  l.TreeDialog = &RunTreeDialog;
  l.TreeMenu = &RunTreeMenuDialog;
  l.FormDialog = &RunFormDialog;
  // The application information: a form dialog without the wait cursor.
  l.AppInfoForm = [](TNyDocument* Definition, TNyDocument* Data) { nyFormDialog(Definition, Data, nullptr); };
}

void UnbindDesktopLinks() { DesktopLinks() = {}; }

}  // namespace ny
