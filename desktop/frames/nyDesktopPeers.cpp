/*
 * Gives the one shared peer table, made on first call.
 */
#include "desktop/frames/nyDesktopPeers.h"

namespace ny {

TNyDesktopPeers& DesktopPeers() {
  static TNyDesktopPeers peers;
  return peers;
}

}  // namespace ny
