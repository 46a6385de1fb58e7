// What the data-server job benchmarks share: the job texts and a connection
// to a peer on 127.0.0.1.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "documents/nyDocuments.h"

namespace ny::bench {

// A 1 KB job (the text of its one parameter fills it up).
inline std::string Job1K() {
  std::string head = "<request><job _select=\"echo\"><d>";
  std::string tail = "</d></job></request>";
  return head + std::string(1024 - head.size() - tail.size(), 'q') + tail;
}

// The 1 KB job for a request without a login: it names the server itself.
inline std::string NoLoginJob1K(int Port) {
  std::string text = Job1K();
  text.insert(text.find("<job"), "<server>127.0.0.1</server><port>" + std::to_string(Port) + "</port>");
  return text;
}

// A binary job for 100 MB.
inline const char* kBinaryJob100MB =
    "<request><job _select=\"file\" _binary=\"1\"><expected-size>104857600</expected-size></job></request>";

// The 100 MB binary job on K once per iteration, its bytes counted; the
// first failure ends the run with its text.
inline void RunBinaryJobs(benchmark::State& State, TNyKurimo* K) {
  auto* req = new TNyDocument(NyUnownedOwner);
  req->SetXmlString(kBinaryJob100MB);
  req->DocAccessPath("job");
  std::int64_t bytes = 0;
  for (auto _ : State) {
    std::string data;
    std::string r = KurimoRequestBinary(K, "File", "", req, 5000, data);
    if (!r.empty()) {
      State.SkipWithError(r.c_str());
      break;
    }
    bytes += static_cast<std::int64_t>(data.size());
  }
  req->DocRelease();
  TObject::Free(req);
  State.SetBytesProcessed(bytes);
}

// A connection to 127.0.0.1:Port, freed by the caller.
inline TNyKurimo* ConnectKurimo(int Port) {
  auto* k = new TNyKurimo(NyUnownedOwner);
  k->SetAddress("127.0.0.1");
  k->SetPort(std::to_string(Port));
  k->SetActive(true);
  return k;
}

}  // namespace ny::bench
