#include "app/nyStandIns.h"

#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyObjects.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"

namespace ny {

std::string nyDiskDocLoadFromURL(const std::string& URL, bool) {
  std::string path = URL;
  if (path.size() >= 5 && nySameText(path.substr(0, 5), "file:")) path.erase(0, 5);
  // Another scheme ("http:", "db:", ...) or a package path (module + "!").
  const std::size_t colon = path.find(':');
  const bool scheme = colon != std::string::npos && path.find('/') > colon;
  if (path.empty() || scheme || path.find('!') != std::string::npos)
    throw Exception("Method DocLoadFromURL not implemented/linked");
  return nyFileToString(path);
}

void nyAppTerminate() {
  if (EventLoop* loop = MainEventLoop()) loop->quit(0);
}

namespace {
class TNyStd : public TNyObject {
  NY_OBJECT(TNyStd)
 public:
  explicit TNyStd(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Trace(const std::string& S) { nyTrace(S); }
  static void Terminate() { nyAppTerminate(); }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Terminate>(Class, "nyAppTerminate", "procedure nyAppTerminate;");
    RegisterScriptFunction<&Trace>(Class, "nyTrace", "procedure nyTrace(const S: String);");
  }
};
}  // namespace

const TNyClassInfo& TNyStd::StaticClassInfo() {
  static TNyClassInfo c("TNyStd", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyStd>, &TNyStd::RegisterDeclarations);
  return c;
}

void InitStdStandIn() { RegisterNyClass(TNyStd::StaticClassInfo()); }

}  // namespace ny
