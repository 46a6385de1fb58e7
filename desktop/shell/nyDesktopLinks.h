// The one place where the desktop's links (desktop/frames/nyDesktopLinks.h)
// are filled: the shell stands above every room that answers one.
#pragma once

#include "desktop/frames/nyDesktopLinks.h"

namespace ny {

// Fills every link of DesktopLinks() after the Qt start; PageViews is the
// browser view the program chose for its browser frames (empty: the page
// model's own view).
void BindDesktopLinks(TNyPageViewFactory PageViews);
// Empties them again, before the frames still open are freed: nothing new
// opens while the program ends.
void UnbindDesktopLinks();

}  // namespace ny
