// The packet reader of a data-server connection, fed bytes as the reader
// thread hands them over: whatever arrives, nothing crashes, no payload above
// the limit is delivered or inflated, the receive buffer never holds more
// than arrived, and (unless the stream was refused as a protocol error) the
// packets delivered do not depend on how the bytes were cut into reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comms/nyKurimos.h"
#include "common/nyCommonTrace.h"
#include "platform/loop/HeadlessLoop.h"

namespace {

struct FeedKurimo : ny::TNyKurimo {
  FeedKurimo() : ny::TNyKurimo(ny::NyUnownedOwner) {}
  using ny::TNyKurimo::DoStatus;
};

struct Delivered {
  int Id;
  bool Last, Binary;
  std::string Result, Error;
  bool operator==(const Delivered&) const = default;
};

constexpr std::int64_t kLimit = 1 << 16;

struct Fixture {
  ny::HeadlessLoop Loop;
  FeedKurimo* K;
  std::vector<Delivered> Got;
  bool Refused = false;
  Fixture() {
    ny::SetMainEventLoop(&Loop);
    K = new FeedKurimo;
    K->MaxPacketSize = kLimit;
    K->OnPacket = [this](ny::TObject*, int Id, bool L, bool B, const std::string& R, const std::string& E) {
      if (static_cast<std::int64_t>(R.size()) > kLimit || static_cast<std::int64_t>(E.size()) > kLimit) std::abort();
      Got.push_back({Id, L, B, R, E});
    };
    ny::SetTraceOutputHook([this](const std::string& Text, int) {
      if (Text.find("refused") != std::string::npos || Text.find("cannot be inflated") != std::string::npos)
        Refused = true;
    });
  }
  // Feeds Data in reads of Chunk bytes (all at once for 0), parsing after
  // each read until a pass changes nothing.
  std::vector<Delivered> Run(const std::string& Data, std::size_t Chunk) {
    Got.clear();
    Refused = false;
    K->DoStatus(ny::TNyKurimoStatus::nyeConnected, "Connected.");  // empties the buffer
    std::size_t fed = 0;
    for (std::size_t at = 0; at < Data.size() || at == 0;) {
      std::size_t n = Chunk == 0 ? Data.size() : std::min(Chunk, Data.size() - at);
      K->DoStatus(ny::TNyKurimoStatus::nyeRead, Data.substr(at, n));
      fed += n;
      at += n;
      for (;;) {
        std::size_t before = K->ReceiveBufferSize();
        K->ProcessPackets();
        if (K->ReceiveBufferSize() > fed) std::abort();
        if (K->ReceiveBufferSize() == before) break;
      }
      if (n == 0) break;
    }
    if (K->ReceiveBufferSize() >= static_cast<std::size_t>(52 + kLimit)) std::abort();
    return Got;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static Fixture* f = new Fixture;
  if (Size == 0) return 0;
  std::size_t chunk = Data[0] % 64 + 1;
  std::string bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  std::vector<Delivered> whole = f->Run(bytes, 0);
  bool refusedWhole = f->Refused;
  std::vector<Delivered> cut = f->Run(bytes, chunk);
  if (!refusedWhole && !f->Refused && whole != cut) std::abort();
  return 0;
}
