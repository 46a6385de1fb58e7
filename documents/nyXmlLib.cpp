/*
 * Loads libxml2 once through function-local statics and publishes the bound table in gXmlApi, so
 * later XmlLib calls skip LoadXml.
 */
#include "documents/nyXmlLib.h"

namespace ny {

std::atomic<const XmlApi*> gXmlApi{nullptr};

XmlApi::XmlApi(SystemLibrary& Lib) {
  NY_XML_FUNCTIONS(NY_LIBRARY_BIND)
  xmlStringText = static_cast<const xmlChar*>(Lib.Address("xmlStringText"));
  FreeFunc = static_cast<xmlFreeFunc*>(Lib.Address("xmlFree"));
}

const XmlApi& LoadXml() {
  // If loading throws, the static stays uninitialized and the next call tries again.
  static SystemLibrary lib(NY_LIBXML2_SONAME);
  static const XmlApi api(lib);
  gXmlApi.store(&api, std::memory_order_release);
  return api;
}

}  // namespace ny
