#include "documents/nyXsl.h"

#include "common/nyCommonErrors.h"

namespace ny {

// Until the transformer is built every transformation but the empty one
// fails plainly.
namespace {
[[noreturn]] void NotLinked(const char* Name) {
  throw Exception(std::string("Method ") + Name + " not implemented/linked");
}
}  // namespace

std::u16string TransformXml(const std::u16string&, const std::string&, const std::string&) {
  NotLinked("TransformXml");
}
std::string nyXsl(const std::string&, const std::string&, const std::string&) { NotLinked("nyXsl"); }
std::u16string nyXslFileTransform(const std::u16string&, const std::string&, const std::string&) {
  NotLinked("nyXslFileTransform");
}
std::u16string nyXslTransform(const std::u16string& Source, const std::u16string& Template,
                              const std::u16string&) {
  if (Template.empty()) return Source;
  NotLinked("nyXslTransform");
}
std::string nyXslString(const std::string& Source, const std::string& Template, const std::string&) {
  if (Template.empty()) return Source;
  NotLinked("nyXslString");
}
void nyXslCacheClear() {}

}  // namespace ny
