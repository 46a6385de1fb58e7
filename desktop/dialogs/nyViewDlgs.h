// What the tree dialog and the form dialog share: the busy-cursor level of
// the set-up, the frame closed whatever happens, and the placing of a dialog
// by a "layout" element.
//
// Main thread only.
#pragma once

#include "desktop/frames/nyFrames.h"
#include "platform/core/Classes.h"

namespace ny {

class TNyDocument;
class TNyForm;

// Closes the frame (CloseFrame): Close() on the normal way out (its errors
// reach the caller), else at the end of the scope when the frame still
// lives (an error then is dropped: another one is on its way).
class FrameCloser {
 public:
  explicit FrameCloser(TNyFrame* Frame) : Frame_(Frame->GetHandle()) {}
  ~FrameCloser();
  void Close();
  FrameCloser(const FrameCloser&) = delete;
  FrameCloser& operator=(const FrameCloser&) = delete;

 private:
  Handle Frame_;
};

// Enters "layout" of Doc's current node: the form's border style by its
// "border" (the current style when no name matches), its bounds by
// PlaceInParent within the screen; leaves "layout" again.
void PlaceByLayout(TNyForm& Form, TNyDocument* Doc);

}  // namespace ny
