#include "documents/nyInternalWs.h"

namespace ny {

// No local server runs yet, so no volume covers any path.
std::string InternalGet(const std::string&) { return {}; }

}  // namespace ny
