/*
 * Gives the one shared link table, made on first call.
 */
#include "desktop/frames/nyDesktopLinks.h"

namespace ny {

TNyDesktopLinks& DesktopLinks() {
  static TNyDesktopLinks links;
  return links;
}

}  // namespace ny
