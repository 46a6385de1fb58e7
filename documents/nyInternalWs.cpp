#include "documents/nyInternalWs.h"

namespace ny {

// No local server runs yet, so no volume covers any path.
std::string InternalGet(const std::string&) { return {}; }

std::string nyInternalWs() { return "http://127.0.0.1:" + std::to_string(nyInternalWsPort()); }
int nyInternalWsPort() { return 0; }

}  // namespace ny
