// nyFastDocumentString on a loaded 10 000-element document against the same
// XPath evaluated with libxml2 directly (xmlXPathEval from the document
// element, the result cast to a string). Goal: at most 1.5 times the direct
// evaluation. Two paths: one that scans every item (the evaluation
// dominates) and one that picks the first item (the list lookup, the URL
// split and the text conversion dominate).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "bench/documents_texts.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"

using namespace ny;

namespace {

const std::string& TenThousandText() {
  static const std::string text = bench::TenThousandText();
  return text;
}

const char* const kScanPath = "item[id='1234']/name";
const char* const kFirstPath = "item[1]/name";

// The fast document list reads the document once, through this reader.
void InstallReader() {
  SetHook(&NyHooks::DocLoadFromURL,
          TNyDocLoadFromURL([](const std::string&, bool) { return TenThousandText(); }));
}

void FastString(benchmark::State& state, const char* Path) {
  InstallReader();
  const std::string url = std::string("file:bench/fast.xml#") + Path;
  if (nyFastDocumentString(url, "").empty()) state.SkipWithError("no value");
  for (auto _ : state) benchmark::DoNotOptimize(nyFastDocumentString(url, ""));
  ClearFastDocuments();
}

void RawString(benchmark::State& state, const char* Path) {
  const std::string& s = TenThousandText();
  xmlDocPtr doc = xmlReadMemory(s.data(), static_cast<int>(s.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  for (auto _ : state) {
    ctx->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr r = xmlXPathEval(BAD_CAST Path, ctx);
    xmlChar* text = xmlXPathCastToString(r);
    benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(text)));
    xmlFree(text);
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}

void BM_FastStringScan_Document(benchmark::State& state) { FastString(state, kScanPath); }
void BM_FastStringScan_Raw(benchmark::State& state) { RawString(state, kScanPath); }
void BM_FastStringFirst_Document(benchmark::State& state) { FastString(state, kFirstPath); }
void BM_FastStringFirst_Raw(benchmark::State& state) { RawString(state, kFirstPath); }
BENCHMARK(BM_FastStringScan_Document)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastStringScan_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastStringFirst_Document)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastStringFirst_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace
