// A large Windows-1250 document read from its file and written back:
// TNyDocument::LoadFromFile then SaveToFile, against libxml2 reading and
// writing the same file itself (what xmllint --encode windows-1250 does).
//
//   bench_documents_bigtext --generate=FILE [--mb=N]   writes the document
//   bench_documents_bigtext --load-save IN OUT         one load and save
//   bench_documents_bigtext [benchmark flags]          the benchmarks, on a
//                                                      4 MB document
//
// bench/bigtext.sh runs a 56 MB document through --load-save and through
// xmllint, each in its own process, for the time and the peak memory;
// bench/bigtext_script.sh does the same with a script run by nyscript.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"

using namespace ny;

namespace {

// Records of Czech text in elements and attributes, with a character
// reference and a comment now and then; about Megabytes MB.
std::string BigText(std::size_t Megabytes) {
  static const std::string_view kWords[] = {
      "Příliš"_cp, "žluťoučký"_cp, "kůň"_cp, "úpěl"_cp, "ďábelské"_cp, "ódy"_cp, "čeština"_cp, "řeřicha"_cp,
      "Ústí"_cp, "nad"_cp, "Labem"_cp, "smlouva"_cp, "číslo"_cp, "částka"_cp, "dodavatel"_cp, "odběratel"_cp,
      "Brno"_cp, "Ostrava"_cp, "faktura"_cp, "€"_cp,
  };
  const std::size_t target = Megabytes << 20;
  std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<data>\n";
  s.reserve(target + 4096);
  std::uint32_t seed = 1;
  auto word = [&]() -> std::string_view {
    seed = seed * 1103515245u + 12345u;
    return kWords[(seed >> 8) % (sizeof kWords / sizeof *kWords)];
  };
  for (std::uint64_t n = 1; s.size() < target; ++n) {
    s += "  <zaznam id=\"" + std::to_string(n) + "\" jmeno=\"";
    s += word();
    s += ' ';
    s += word();
    s += "\">\n    <text>";
    for (int i = 0; i < 24; ++i) {
      if (i) s += ' ';
      s += word();
    }
    s += "</text>\n    <castka mena=\"CZK\">" + std::to_string(n * 37 % 100000) + ",50</castka>\n";
    if (n % 16 == 0) s += "    <!-- kontrola "_cp.data() + std::to_string(n) + " -->\n    <pozn>&amp; &lt;&#x2603;&gt;</pozn>\n";
    s += "  </zaznam>\n";
  }
  s += "</data>\n";
  return s;
}

std::string Fixture() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "nybench-bigtext-4.xml").string();
    std::ofstream(p, std::ios::binary) << BigText(4);
    return p;
  }();
  return path;
}

void BM_LoadSave_Document(benchmark::State& State) {
  const std::string in = Fixture(), out = in + ".out";
  for (auto _ : State) {
    TNyDocument d(NyUnownedOwner);
    d.LoadFromFile(in);
    d.SaveToFile(out);
  }
  std::filesystem::remove(out);
}
BENCHMARK(BM_LoadSave_Document)->Unit(benchmark::kMillisecond);

void BM_LoadSave_Libxml2(benchmark::State& State) {
  const std::string in = Fixture(), out = in + ".out";
  for (auto _ : State) {
    xmlDocPtr doc = xmlReadFile(in.c_str(), nullptr, XML_PARSE_NONET);
    xmlSaveFileEnc(out.c_str(), doc, "windows-1250");
    xmlFreeDoc(doc);
  }
  std::filesystem::remove(out);
}
BENCHMARK(BM_LoadSave_Libxml2)->Unit(benchmark::kMillisecond);

// The teardown alone: the document of the 4 MB file freed, against
// libxml2's own document of it. A document's millions of blocks are what a
// large document's end costs, in a script's Free as at the program's exit.
void BM_Free_Document(benchmark::State& State) {
  const std::string in = Fixture();
  for (auto _ : State) {
    State.PauseTiming();
    auto* d = new TNyDocument(NyUnownedOwner);
    d->LoadFromFile(in);
    State.ResumeTiming();
    delete d;
  }
}
BENCHMARK(BM_Free_Document)->Unit(benchmark::kMillisecond);

void BM_Free_Libxml2(benchmark::State& State) {
  const std::string in = Fixture();
  for (auto _ : State) {
    State.PauseTiming();
    xmlDocPtr doc = xmlReadFile(in.c_str(), nullptr, XML_PARSE_NONET);
    State.ResumeTiming();
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_Free_Libxml2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--generate=", 11) == 0) {
    std::size_t mb = 56;
    if (argc >= 3 && std::strncmp(argv[2], "--mb=", 5) == 0) mb = std::stoul(argv[2] + 5);
    std::ofstream(argv[1] + 11, std::ios::binary) << BigText(mb);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--load-save") == 0) {
    TNyDocument d(NyUnownedOwner);
    d.LoadFromFile(argv[2]);
    d.SaveToFile(argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
