// The mail sender against a plain SMTP peer (bench/comms_mail_run.sh starts
// it and times Python's smtplib beside it):
//   SendSimpleMail100x10K   100 mails of 10 KB through SendSimpleMail, one
//                           connection each, to NY_BENCH_SMTP_PORT
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "comms/nySimpleMails.h"

namespace {

void SendSimpleMail100x10K(benchmark::State& State) {
  const char* port = std::getenv("NY_BENCH_SMTP_PORT");
  if (!port) {
    State.SkipWithError("NY_BENCH_SMTP_PORT not set");
    return;
  }
  std::string body;
  while (body.size() < 10 * 1024) body += "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1belsk\xE9 \xF3dy.\r\n";
  body.resize(10 * 1024);
  ny::SimpleMail m{"127.0.0.1", "Bench", "r@y", body, "", "f@x"};
  for (auto _ : State)
    for (int i = 0; i < 100; ++i) ny::SendSimpleMail(m, std::atoi(port));
}
BENCHMARK(SendSimpleMail100x10K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
