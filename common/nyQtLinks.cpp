#include "common/nyQtLinks.h"

namespace ny {

TNyQtLinks& QtLinks() {
  static TNyQtLinks* links = new TNyQtLinks;  // never destroyed: read while units end
  return *links;
}

}  // namespace ny
