// The handler of one data-server job fed arbitrary packets, then the reply
// classification of both job kinds: whatever arrives, nothing crashes, a
// finished handler stays finished, and a binary job answers its bytes only
// when the last packet came on the binary channel.
//
// Input: one byte of set-up (bit 0: a binary job, bit 1: an expected size,
// bit 2: acknowledgements go to the connection), then packets, each a flags
// byte (the packet flags: pfLast, pfBinary, pfError), a length byte and that
// many payload bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"

namespace {

struct Fixture {
  ny::HeadlessLoop Loop;
  Fixture() {
    ny::SetMainEventLoop(&Loop);
    ny::SetTraceOutputHook([](const std::string&, int) {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static Fixture* f = new Fixture;
  (void)f;
  if (Size == 0) return 0;
  const std::uint8_t setup = Data[0];
  // Unconnected: acknowledgements only queue (a fresh connection each input).
  auto* k = new ny::TNyKurimo(ny::NyUnownedOwner);
  auto* r = new ny::TSimpleRequest(k, 7, {}, -1);
  r->BinaryRequest = (setup & 1) != 0;
  if (setup & 2) r->ExpectedSize = 1000;
  ny::TNyKurimo* sender = (setup & 4) ? k : nullptr;
  bool wasDone = false;
  for (std::size_t at = 1; at + 2 <= Size;) {
    const std::uint8_t flags = Data[at];
    std::size_t n = Data[at + 1];
    at += 2;
    if (n > Size - at) n = Size - at;
    std::string payload(reinterpret_cast<const char*>(Data) + at, n);
    at += n;
    const bool last = (flags & ny::pfLast) != 0, binary = (flags & ny::pfBinary) != 0;
    if (flags & ny::pfError) r->HandlePacket(sender, 7, last, binary, std::string(), payload);
    else r->HandlePacket(sender, 7, last, binary, payload, std::string());
    // A binary job that has finished is not reopened by another XML answer.
    if (wasDone && r->BinaryRequest && !binary && !r->Done) std::abort();
    wasDone = r->Done;
  }
  // Both classifications of what the handler holds.
  std::string errors;
  auto* reply = new ny::TNyDocument(ny::NyUnownedOwner);
  std::string xml = ny::KurimoXmlReplyResult(*r, "C", reply, errors);
  if (xml.empty() && (r->Binary || !r->Error.empty())) std::abort();
  ny::TObject::Free(reply);
  const bool binary = r->Binary;
  const std::string held = r->Result;
  std::string bytes = "x";
  std::string result = ny::KurimoBinaryReplyResult(*r, "C", bytes);
  if (result.empty() && (!binary || bytes != held)) std::abort();
  if (!result.empty() && !bytes.empty()) std::abort();
  ny::TObject::Free(k);  // frees the handler too
  return 0;
}
