// The one place where the links from the plain half up to the Qt half
// (common/nyQtLinks.h) are filled.
#pragma once

namespace ny {

// Fills every Qt link of QtLinks(); after the Qt start, before the units
// need their windows.
void BindQtLinks();
// Empties them again, before the windows' units end.
void UnbindQtLinks();

}  // namespace ny
