// Any bytes read as an HTTP request by the local server's handler, without a
// socket: an answer always comes back, and its header block is never split
// by what the request carried (no bare CR or LF, one status line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "documents/nyInternalWs.h"

namespace {

ny::TInternalWs& Server() {
  static ny::TInternalWs* ws = [] {
    auto* s = new ny::TInternalWs();
    s->AddBuiltinVolumes();
    auto root = std::make_shared<ny::TWsFileVolume>();
    root->Alias = "/";
    root->Path = "file:self.exe!";
    s->AddVolume(root);
    auto tunnel = std::make_shared<ny::TWsTunnelVolume>();
    tunnel->Alias = "/tunnel";
    tunnel->Path = "x:";
    s->AddVolume(tunnel);
    // Tunnels answer at once.
    ny::SetTunnelWaitMs(5);
    ny::SetTunnelProducerHook([](const std::shared_ptr<ny::TTunnelStream>& T) { T->Finish(T->Path); });
    return s;
  }();
  return *ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view in(reinterpret_cast<const char*>(Data), Size);
  ny::TInternalWs& ws = Server();
  const std::string answer = ny::HttpAnswerRaw(
      in, [&](const ny::THttpServerRequest& R, ny::THttpServerResponse& A) { ws.CommandGet(R, A); });
  if (answer.rfind("HTTP/1.", 0) != 0) std::abort();
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) std::abort();
  for (std::size_t i = 0; i < end; ++i) {
    if (answer[i] == '\n' && (i == 0 || answer[i - 1] != '\r')) std::abort();
    if (answer[i] == '\r' && answer[i + 1] != '\n') std::abort();
  }
  return 0;
}
