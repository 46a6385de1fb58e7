/*
 * Serves chart GIF images from one folder through the internal web server. A request is answered
 * only when the part after the alias is one plain file name ending in .gif; anything else gets 403
 * with an empty body. EnsureChartImageVolume adds such a volume for the temporary folder, at most
 * once per folder.
 */
#include "desktop/charts/nyGraphVolume.h"

#include <algorithm>
#include <memory>

#include "common/nyCommonFiles.h"
#include "platform/text/Cp1250.h"

namespace ny {

TWsChartImageVolume::TWsChartImageVolume(const std::string& Folder) {
  Path = Folder;
  Alias = Folder;
  while (Alias.size() > 1 && Alias.back() == '/') Alias.pop_back();
  VolumeType = "file";
}

bool TWsChartImageVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                                    THttpServerResponse& Response) {
  // Cuts off as many leading characters as the alias has: "/tmp/a.gif" leaves "/a.gif", and name
  // is "a.gif".
  const std::string rest = Request.Document.substr(std::min(Alias.size(), Request.Document.size()));
  const std::string name = rest.empty() ? rest : rest.substr(1);
  const bool plainName = !rest.empty() && rest[0] == '/' && !name.empty() && name != "." && name != ".." &&
                         name.find_first_of("/\\!") == std::string::npos;
  const bool gif = name.size() > 4 && AnsiSameText(std::string_view(name).substr(name.size() - 4), ".gif");
  if (!plainName || !gif) {
    Response.Status = 403;
    Response.Reason = "Forbidden";
    Body.clear();
    return true;
  }
  // The name is appended to Path directly.
  Body = nyFileToString(Path + name);
  Response.SetHeader("Content-Type", "image/gif");
  return true;
}

void EnsureChartImageVolume() {
  std::shared_ptr<TInternalWs> server = InternalWs();
  if (!server) return;
  const std::string folder = nyTemporary();
  for (const auto& v : server->Volumes())
    if (dynamic_cast<TWsChartImageVolume*>(v.get()) && v->Path == folder) return;
  server->AddVolume(std::make_shared<TWsChartImageVolume>(folder));
}

}  // namespace ny
