// A 20-digit Code 128 as a GIF: ours (zint encodes, we draw and write the
// GIF through giflib, in memory) against zint alone (its own encoding,
// drawing and GIF writer, ZBarcode_Encode_and_Print to a file). Same
// geometry on both sides: one pixel a module, 100 pixels high, no text. The
// goal is at most twice zint's time.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zint.h>

#include <cstdio>
#include <string>

#include "documents/nyImages.h"
#include "platform/core/StringLists.h"

namespace {

const std::string kDigits = "12345678901234567890";

void Ours(benchmark::State& State, const char* Type) {
  ny::TStringList params;
  params.SetTextStr(std::string("type=") + Type + "\nheight=100");
  std::size_t bytes = 0;
  for (auto _ : State) {
    const std::string gif = ny::BarcodeToGif(kDigits, params, 0);
    bytes = gif.size();
    benchmark::DoNotOptimize(gif.data());
  }
  State.counters["gif_bytes"] = static_cast<double>(bytes);
}

void Zint(benchmark::State& State, int Symbology) {
  const std::string file = "/tmp/nybench-barcode-" + std::to_string(::getpid()) + ".gif";
  for (auto _ : State) {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = Symbology;
    s->height = 100;
    s->show_hrt = 0;
    s->output_options = BARCODE_NO_QUIET_ZONES;
    std::snprintf(s->outfile, sizeof s->outfile, "%s", file.c_str());
    const int rc = ZBarcode_Encode_and_Print(s, reinterpret_cast<const unsigned char*>(kDigits.data()),
                                             static_cast<int>(kDigits.size()), 0);
    if (rc >= ZINT_ERROR) State.SkipWithError(s->errtxt);
    ZBarcode_Delete(s);
  }
  std::remove(file.c_str());
}

// Set C: encoded by us; zint's automatic Code 128 picks set C for digits.
void BM_Code128C_Ours(benchmark::State& State) { Ours(State, "128C"); }
void BM_Code128C_Zint(benchmark::State& State) { Zint(State, BARCODE_CODE128); }
// Set B: encoded by zint on both sides.
void BM_Code128B_Ours(benchmark::State& State) { Ours(State, "128B"); }
void BM_Code128B_Zint(benchmark::State& State) { Zint(State, BARCODE_CODE128B); }

BENCHMARK(BM_Code128C_Ours);
BENCHMARK(BM_Code128C_Zint);
BENCHMARK(BM_Code128B_Ours);
BENCHMARK(BM_Code128B_Zint);

}  // namespace
