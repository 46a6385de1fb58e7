// The local HTTP server's in-process road: package paths and every URL
// without a scheme are mapped through its volume table.
#pragma once

#include <string>

namespace ny {

// The text behind Path mapped through the longest matching volume alias and
// read through the document cache; the empty text when no server runs or no
// volume covers Path. Never raises for an unmapped path.
std::string InternalGet(const std::string& Path);

// "http://127.0.0.1:" + the bound port; port 0 when no server runs.
std::string nyInternalWs();
int nyInternalWsPort();

}  // namespace ny
