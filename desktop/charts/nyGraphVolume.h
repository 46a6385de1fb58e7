// The local server's volume of chart images: the alias is the temporary
// folder (nyTemporary), so that the src of a temporary image tag (the file's
// path) loads through the page's own server. It serves only the ".gif"
// files directly in that folder; any other name is refused (403).
#pragma once

#include <string>

#include "documents/nyInternalWs.h"

namespace ny {

class TWsChartImageVolume : public TWsFileVolume {
 public:
  // Folder: the temporary folder, ending in "/".
  explicit TWsChartImageVolume(const std::string& Folder);
  bool InProcess() const override { return false; }
  bool GetStream(TInternalWs& Server, const TWsRequest& Request, std::string& Body,
                 THttpServerResponse& Response) override;
};

// Adds the volume to the running server unless it has it; nothing when no
// server runs. Any thread.
void EnsureChartImageVolume();

}  // namespace ny
