// The arithmetic of frames and dock sites, kept apart from the widgets so
// that it builds and is tested without Qt: sizes and places read from a
// "layout" element, border-style names, dock-site strings, the widths of a
// dock site and the page order when a page closes or leaves.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/UiServices.h"

namespace ny {

class TNyDocument;

// A rectangle by its edges (right and bottom exclusive).
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

// A size from its text: a whole number, or a whole number followed by "%"
// (everything from the "%" on dropped) taken as that percentage of Size
// (value × Size div 100). A text that is no whole number gives Default.
// Computed in 64 bits and held to the range of int, so a large percentage
// never overflows.
int SizeFromText(std::string_view Text, int Size, int Default);

// SizeFromText of the text of the child element Name of the document's
// current node; Default when the node has no such child.
int ReadSizeAttribute(TNyDocument* Doc, const std::string& Name, int Size, int Default);

// Places a window inside ParentRect by the "layout" element that is the
// document's current node (children "width", "height", "left", "top").
// Width and height: ReadSizeAttribute against the parent's size, defaults
// from DefaultRect. Left (and Top alike): missing or "center" (any case)
// centres the window; otherwise the value (ReadSizeAttribute against the
// parent's width, default DefaultRect.Left) plus half the width, and when
// that is negative, parent right − width is added. DefaultRect when the
// document has no current node.
TRect PlaceInParent(TNyDocument* Doc, const TRect& ParentRect, const TRect& DefaultRect);

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

// The border style named Name ("bsNone" ... "bsSizeToolWin", without regard
// to case); Default for any other name.
TFormBorderStyle BorderStyleFromName(std::string_view Name, TFormBorderStyle Default);
// The identifier of a border style ("bsSizeable").
const char* BorderStyleName(TFormBorderStyle Style);

// Where a dock-site string puts a frame.
enum class TNyDockPlaceKind { Client, Right, Left, Float };
struct TNyDockPlace {
  TNyDockPlaceKind Kind = TNyDockPlaceKind::Float;
  TRect Rect;               // Float: the floating window's screen rectangle
  bool Borderless = false;  // Float: the window has no border ("<…>")
  bool operator==(const TNyDockPlace&) const = default;
};

// Reads a dock-site string (trimmed first):
// - "client", "right", "left" (any case): that dock site of the main form;
// - "[l,t,r,b]" or "<l,t,r,b>": floats at that screen rectangle, "<…>"
//   borderless. Missing or non-numeric numbers count as 0. When the text
//   right after the comma before r (b) begins with "+" or "-", the screen
//   width (height) is added, so "-10" is 10 pixels inside the right (bottom)
//   edge; "[10, 10, -10, -10]" (blanks after the commas) keeps them plain;
// - anything else: floats 10 pixels inside the bottom-right corner of the
//   screen, at the frame's size.
TNyDockPlace ParseDockSite(std::string_view DockSite, const ScreenRect& Screen, int FrameWidth, int FrameHeight);

// How a control is aligned in its parent (a dock site's side).
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A dock site's width after its pages changed: 4 when no page is left and
// the site is aligned left or right; a third of ScreenWidth when Grow, pages
// remain and that third is at least Width; else Width.
int DockSiteWidth(int PageCount, TAlign Align, int Width, int ScreenWidth, bool Grow);
// A site with pages that is narrower than 31 pixels becomes 400 wide.
int EnsuredPageWidth(int PageCount, int Width);

// The index an active page takes when it closes: one place towards the
// front, the first page to the end, so that the page following it once it
// is gone is its former left neighbour (for the first page, the former
// second). Count > 0.
int PageIndexOnClose(int Active, int Count);
// The page that becomes active when the active page at Removed leaves and
// CountAfter pages remain: the page that followed it, wrapping to the first;
// -1 when none remains.
int ActiveAfterRemoval(int Removed, int CountAfter);

// Whether a point lies strictly inside a client area of W × H (the wheel
// goes to the frame under it), or inside it with its left and top edges
// included (the mouse marks the frame).
bool InsideClientStrict(int X, int Y, int W, int H);
bool InsideClient(int X, int Y, int W, int H);

}  // namespace ny
