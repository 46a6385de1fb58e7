// nyDockFrames: the dock site TNyDockFrame (a frame that holds docked frames
// as the pages of a tab control), the floating host TNyDockForm, and the
// placing of a frame by a dock-site string.
//
// A page is the docked frame's own widget: docking, floating and docking
// again move that one widget, never make it anew, so what it shows (a loaded
// page) stays. A page dragged out by its tab floats; a floating frame dragged
// by its window's own title strip and dropped on a site docks there (moving
// the window through the window manager never docks). A floating window is
// a tool window of the main window, so it stays above it; the sites' popup
// menu lists the floating frames and shows a hidden one again.
//
// Main thread only.
#pragma once

#include <string>

#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"

class QTabWidget;
class QMenu;
class QPoint;

namespace ny {

class TNyPageControl;
class TNyDockForm;
TNyDockForm* FloatFrame(TNyFrame* Frame, const TRect& ScreenRect, bool Borderless);
bool ShowFloatingFrame(TNyFrame* Frame);

class TNyDockFrame : public TNyFrame {
  NY_CLASS(TNyDockFrame)
 public:
  explicit TNyDockFrame(TComponent* AOwner);
  // Takes its pages out (their frames stay alive, hidden) before its widget
  // goes.
  ~TNyDockFrame() override;

  // The tab control of the pages: tabs on the left (SetTabsOnTop for the
  // main form's sites), minimum width 15, its tool tip the active page's
  // caption ("Pořadač pohledů" until the first update).
  QTabWidget* DockPageControl() const;
  // The popup menu of the tabs, with its one item "Zavřít".
  QMenu* DockPopupMenu() const;
  void SetTabsOnTop(bool OnTop);

  // The side of its parent the site keeps to (the main form's sites set it).
  TAlign Align = TAlign::alNone;

  int PageCount() const;
  // The frame of page Index, or nullptr.
  TNyFrame* PageFrame(int Index) const;
  // The active page's index, -1 without pages; and its frame.
  int ActivePageIndex() const;
  TNyFrame* ActiveFrame() const;
  void SetActivePageIndex(int Index);

  // Keeps captions, tool tip and width in step with the pages: every page's
  // caption from its frame, the active caption as the tool tip; no page left
  // on a left or right site: width 4; with Grow and pages, a site narrower
  // than a third of the screen grows to that third. Skipped while the site
  // is being destroyed.
  void UpdatePages(bool Grow);
  // With pages, a site narrower than 31 pixels becomes 400 wide.
  void EnsurePageWidth();

  // Whether Frame may be dropped here: a frame from anywhere but this site.
  bool AcceptsDrop(const TNyFrame* Frame) const;
  // Docks Frame as the last page (from a site, a floating host or nowhere)
  // and makes it active; then UpdatePages(true) and EnsurePageWidth.
  void Dock(TNyFrame* Frame);
  // Takes a page's frame out to float at a screen rectangle; the site
  // re-lays itself out in a posted update.
  TNyDockForm* FloatPage(TNyFrame* Frame, const TRect& ScreenRect, bool Borderless = false);

  // Closes the active page's frame with CloseFrame (the popup item
  // "Zavřít"); nothing without pages.
  void CloseActivePage();
  // Fills the popup menu below "Zavřít" (after a separator) with the
  // floating frames (hidden ones too, unchecked), each showing its window
  // again when picked; done each time the menu opens. Without floating
  // frames "Zavřít" is the only item.
  void ListFloatingFrames();

  // The dock site whose page control covers a screen position and may take
  // Frame, or nullptr.
  static TNyDockFrame* SiteAt(const QPoint& GlobalPos, const TNyFrame* Frame);

 private:
  friend class TNyFrame;
  friend class TNyPageControl;
  friend void DetachFrameWidgets(QWidget* Host);
  friend void CloseFrame(TNyFrame* Frame);
  friend TNyDockForm* FloatFrame(TNyFrame* Frame, const TRect& ScreenRect, bool Borderless);
  // Removes Frame's page; the page that followed it becomes active (the
  // first after the last). Frame's widget is left parentless.
  void RemovePage(TNyFrame* Frame);
  // Posts UpdatePages(false) to the site's widget (dropped when it is gone);
  // while one is pending, no second one is posted.
  void PostDeferredUpdate();
  void PageChanged(int Index);
  void TabPressed(int Index);

  TNyPageControl* Pages_ = nullptr;
  QMenu* Popup_ = nullptr;
  bool Removing_ = false;
  bool UpdatePosted_ = false;  // one posted update serves every change before it
};

// The floating host of a frame: a window whose client is the frame's widget
// under a title strip of its own (dragging that strip onto a dock site docks
// the frame). Owned by its frame. Closing the window runs the frame's
// DoClose with the window's action (caHide to begin with), so the frame's
// close event decides: caNone keeps the window, caHide hides it,
// caMinimize minimizes it, caFree frees the frame (and the window with it)
// in a later idle pass.
class TNyDockForm : public TNyForm {
  NY_CLASS(TNyDockForm)
 public:
  explicit TNyDockForm(TNyFrame* Frame);
  ~TNyDockForm() override;

  TNyFrame* Frame() const;
  // The strip the frame is dragged by.
  QWidget* TitleStrip() const;
  // The window's title and the strip's text from the frame's caption.
  void SyncCaption();

  // The window's close, as the title bar's close button runs it: true when
  // the window may close.
  bool QueryClose();
  // A drag of the title strip ended at a screen position: docks the frame
  // into the site there (the window then goes in a later idle pass). True
  // when it docked.
  bool DropAt(const QPoint& GlobalPos);

 private:
  friend class TNyFrame;
  friend class TNyDockFrame;
  Handle Frame_ = kNilHandle;
  QWidget* Strip_ = nullptr;
};

// The main form's three dock sites, which PlaceInDockSite docks into.
struct TNyDockSites {
  TNyDockFrame* Client = nullptr;
  TNyDockFrame* Right = nullptr;
  TNyDockFrame* Left = nullptr;
};
// Sets the sites (the main form, at its creation); a site freed later is
// forgotten by itself.
void SetMainDockSites(const TNyDockSites& Sites);
TNyDockSites MainDockSites();

// Docks Frame into DockFrame as a page; a non-empty Caption becomes the
// frame's caption. Then UpdatePages(true) and EnsurePageWidth.
void AddPage(TNyDockFrame* DockFrame, TNyFrame* Frame, const std::string& Caption);

// Places Frame by a dock-site string (ParseDockSite): "client", "right",
// "left" add it as a page of that main dock site with its caption; "[…]"
// floats it framed at the rectangle, "<…>" borderless; anything else floats
// it 10 pixels inside the bottom-right corner of Ui().Screen. A named site
// that does not exist floats it as "anything else" does.
void PlaceInDockSite(const std::string& DockSite, TNyFrame* Frame);

// Floats Frame in a new TNyDockForm at a screen rectangle (moving its widget
// out of wherever it is) and shows it on top. While a main form exists the
// floating window is a tool window of it: it stays above the main window.
TNyDockForm* FloatFrame(TNyFrame* Frame, const TRect& ScreenRect, bool Borderless);
// Shows a floating frame's window again (also a hidden or minimised one),
// above the main window and active; false when the frame does not float.
bool ShowFloatingFrame(TNyFrame* Frame);

}  // namespace ny
