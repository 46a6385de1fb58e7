/*
 * Carries out the frame closing and the layout placement that the tree dialog and the form dialog
 * share.
 */
#include <QWidget>

#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyViewDlgs.h"
#include "desktop/frames/nyForms.h"
#include "documents/nyDocuments.h"
#include "platform/ui/UiServices.h"

namespace ny {

void FrameCloser::Close() {
  // A frame that no longer exists resolves to null here and is not closed.
  TNyFrame* f = ObjectFromHandle<TNyFrame>(Frame_);
  // The handle is cleared before closing, so a later call, such as the destructor's, does nothing.
  Frame_ = kNilHandle;
  if (f) CloseFrame(f);
}

FrameCloser::~FrameCloser() {
  try {
    Close();
  } catch (...) {
    // The frame goes with its dialog in any case.
  }
}

void PlaceByLayout(TNyForm& Form, TNyDocument* Doc) {
  QWidget* w = Form.Widget();
  if (!Doc || !w) return;
  TNyCursorScope layout(Doc, "layout");
  const TFormBorderStyle style = BorderStyleFromName(Doc->Values("border"), Form.BorderStyle());
  Form.SetBorderStyle(style);
  const ScreenRect s = Ui().Screen->bounds();
  const QRect g = w->geometry();
  const TRect r = PlaceInParent(Doc, TRect{0, 0, s.Width, s.Height},
                                TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  // Lifting the size limits keeps setGeometry from clamping the placed size to an earlier fixed
  // size.
  w->setMinimumSize(0, 0);
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  w->setGeometry(r.Left, r.Top, r.Width(), r.Height());
  // A fixed border keeps the new size.
  Form.SetBorderStyle(style);
}

}  // namespace ny
