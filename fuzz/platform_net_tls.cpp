// A client handshake over memory fed arbitrary bytes as the server's
// records: whatever arrives, nothing crashes, and the handshake ends in a
// clean failure once the input ends (no server can be verified without a
// certificate chain to a trusted root).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/net/SocketsTls.h"

namespace {

std::shared_ptr<ny::TlsClientContext> Context() {
  static std::shared_ptr<ny::TlsClientContext> context = [] {
    ny::TlsClientOptions o;
    o.SystemTrust = true;
    return ny::TlsClientContext::Make(o);
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The first byte sets how the rest is cut into reads (1..256 bytes each).
  const std::size_t slice = Size > 0 ? static_cast<std::size_t>(Data[0]) + 1 : 1;
  std::string_view input(reinterpret_cast<const char*>(Data), Size);
  if (!input.empty()) input.remove_prefix(1);
  ny::TlsSession session(Context(), "fuzz.invalid");
  std::string error;
  ny::TlsSession::Progress p = session.Handshake(error);
  if (p != ny::TlsSession::Progress::WantInput) std::abort();
  while (!input.empty() && p == ny::TlsSession::Progress::WantInput) {
    session.ConsumeOutput(session.Output().size());
    const std::size_t n = std::min(slice, input.size());
    session.PutInput(input.substr(0, n));
    input.remove_prefix(n);
    p = session.Handshake(error);
  }
  if (p == ny::TlsSession::Progress::WantInput) {
    session.InputEnd();
    p = session.Handshake(error);
  }
  if (p != ny::TlsSession::Progress::Failed || error.empty()) std::abort();
  return 0;
}
